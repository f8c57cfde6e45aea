// The default trapezoid, parallelogram and triangle fills.
#include "device/draw_fixture.h"

#include <limits>
#include <random>

#include "base/utils.h"

namespace {

using devtest::DrawTest;
using devtest::painted;
using Pixels = std::multiset<std::pair<int, int>>;

qm_fixed_edge edge(fixed x0, fixed y0, fixed x1, fixed y1) { return {{x0, y0}, {x1, y1}}; }

struct FillTest : DrawTest {
    qmtest::RecordingDevice *dev = nullptr;
    qx_device_color black = pure(1);
    void SetUp() override
    {
        DrawTest::SetUp();
        dev = open_recorder(64, 64, qx_dci_black_and_white());
        log.clear();
    }
    int trap(const qm_fixed_edge &l, const qm_fixed_edge &r, fixed ybot, fixed ytop,
             bool swap = false)
    {
        return qx_default_fill_trapezoid(dev, &l, &r, ybot, ytop, swap, &black, 0xf0);
    }
};

TEST_F(FillTest, PixelRuleAtRowAndColumnBoundaries)
{
    struct Case {
        const char *what;
        fixed lx, rx, ybot, ytop;
        const char *expect;
    };
    const Case cases[] = {
        {"row 2's centre 640 is ytop: only row 1", 0, 1024, 300, 640, "fill_rectangle 0 1 4 1 1\n"},
        {"left edge on column 1's centre includes it", 384, 1024, 256, 512,
         "fill_rectangle 1 1 3 1 1\n"},
        {"right edge on column 1's centre excludes it", 0, 384, 256, 512,
         "fill_rectangle 0 1 1 1 1\n"},
        {"between two row centres", 0, 1024, 400, 600, ""},
        {"zero height", 0, 1024, 384, 384, ""},
    };
    for (const Case &c : cases) {
        log.clear();
        EXPECT_EQ(trap(edge(c.lx, 0, c.lx, 4096), edge(c.rx, 0, c.rx, 4096), c.ybot, c.ytop), 0);
        EXPECT_EQ(qmtest::joined(log), c.expect) << c.what;
    }
}

TEST_F(FillTest, UnchangedColumnsAreOneRectangleAndExactCentresFollowTheRule)
{
    // Slanted edges that never reach another pixel centre: one call for 10 rows.
    EXPECT_EQ(trap(edge(300, 0, 310, 2560), edge(900, 0, 905, 2560), 0, 2560), 0);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 1 0 3 10 1\n");

    // x = y passes exactly through the centre of column j on row j: the left
    // edge includes that pixel, the right edge (two columns on) excludes it.
    log.clear();
    EXPECT_EQ(trap(edge(0, 0, 2560, 2560), edge(512, 0, 3072, 2560), 0, 2560), 0);
    std::string expect;
    for (int j = 0; j < 10; ++j)
        expect += "fill_rectangle " + std::to_string(j) + " " + std::to_string(j) + " 2 1 1\n";
    EXPECT_EQ(qmtest::joined(log), expect);
}

// The pixels the pixel rule paints, computed exactly: centre (xc, yc) with
// ybot <= yc < ytop and xl(yc) <= xc < xr(yc).
Pixels oracle(const qm_fixed_edge &l, const qm_fixed_edge &r, fixed ybot, fixed ytop, int size)
{
    auto at_or_left = [](const qm_fixed_edge &e, long long xc, long long yc) {
        // X(yc) <= xc, with X on the line through the edge's points.
        const long long h = (long long)e.end.y - e.start.y;
        const long long dx = (long long)e.end.x - e.start.x;
        return (long long)e.start.x * h + (yc - e.start.y) * dx <= xc * h;
    };
    Pixels px;
    for (int j = -4; j < size; ++j) {
        const long long yc = 256LL * j + 128;
        if (yc < ybot || yc >= ytop)
            continue;
        for (int i = -4; i < size; ++i) {
            const long long xc = 256LL * i + 128;
            if (at_or_left(l, xc, yc) && !at_or_left(r, xc, yc))
                px.insert({i, j});
        }
    }
    return px;
}

TEST_F(FillTest, RandomTrapezoidsPaintExactlyThePixelRule)
{
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> coord(-600, 9000);
    for (int n = 0; n < 400; ++n) {
        // Edges spanning the whole y range, so every sample lies on the segment.
        fixed y0 = coord(rng), y1 = coord(rng);
        if (y0 > y1)
            std::swap(y0, y1);
        const fixed ebot = y0 - (fixed)(rng() % 700), etop = y1 + (fixed)(rng() % 700) + 1;
        const qm_fixed_edge l = edge(coord(rng), ebot, coord(rng), etop);
        const qm_fixed_edge r = edge(coord(rng), ebot, coord(rng), etop);
        const bool vertical_l = ((l.start.x + 127) & ~255) == ((l.end.x + 127) & ~255);
        const bool vertical_r = ((r.start.x + 127) & ~255) == ((r.end.x + 127) & ~255);
        if (vertical_l || vertical_r)
            continue;  // those are taken as vertical at their start; covered above
        log.clear();
        ASSERT_EQ(trap(l, r, y0, y1), 0);
        EXPECT_EQ(painted(log), oracle(l, r, y0, y1, 40))
            << "case " << n << ": (" << l.start.x << "," << l.start.y << ")-(" << l.end.x << ","
            << l.end.y << ") (" << r.start.x << "," << r.start.y << ")-(" << r.end.x << ","
            << r.end.y << ") " << y0 << " " << y1;
    }
}

// The pixel rule with products in 128 bits, for edges of any fixed points.
Pixels oracle_wide(const qm_fixed_edge &l, const qm_fixed_edge &r, fixed ybot, fixed ytop, int size)
{
    auto at_or_left = [](const qm_fixed_edge &e, long long xc, long long yc) {
        const __int128 h = (__int128)e.end.y - e.start.y;
        const __int128 dx = (__int128)e.end.x - e.start.x;
        return (__int128)e.start.x * h + (yc - e.start.y) * dx <= xc * h;
    };
    Pixels px;
    for (int j = -4; j < size; ++j) {
        const long long yc = 256LL * j + 128;
        if (yc < ybot || yc >= ytop)
            continue;
        for (int i = -4; i < size; ++i) {
            const long long xc = 256LL * i + 128;
            if (at_or_left(l, xc, yc) && !at_or_left(r, xc, yc))
                px.insert({i, j});
        }
    }
    return px;
}

TEST_F(FillTest, FarAndSteepEdgesPaintExactlyThePixelRule)
{
    // Edges from the ends of the fixed range through the device, so that the
    // distance from an edge's start to the first row, and the whole part of
    // its slope, fall on both sides of 2^31 (edges are stepped in 64 bits
    // below it and in 128 bits beyond).
    std::mt19937 rng(6631);
    const fixed lo = std::numeric_limits<fixed>::min(), hi = std::numeric_limits<fixed>::max();
    int cases = 0;
    for (int n = 0; n < 300; ++n) {
        qm_fixed_edge l, r;
        fixed y0, y1;
        if (n % 3 == 2) {
            // Edges of small whole slopes p / q through pixel centres, from
            // near (up to 2^17 away), from just under 2^31 away, or from the
            // bottom of the range (over 2^31 from the rows): X meets a
            // column's centre exactly every few rows.
            auto exact = [&](fixed xc0, fixed yc0) {
                const long long q = 1 + rng() % 4, kind = rng() % 3;
                const long long p = kind == 0 ? (long long)(rng() % 7) - 3
                                              : (long long)(rng() % (2 * q - 1)) - (q - 1);
                const long long t = kind == 0   ? 1 + rng() % (1u << 17) / q
                                    : kind == 1 ? (2147483648LL - 20000) / q
                                                : (2147483648LL + yc0) / q;
                const long long u = 1 + rng() % 20000;
                return edge((fixed)(xc0 - p * t), (fixed)(yc0 - q * t), (fixed)(xc0 + p * u),
                            (fixed)(yc0 + q * u));
            };
            l = exact(256 * (fixed)(4 + rng() % 8) + 128, 256 * (fixed)(rng() % 20) + 128);
            r = exact(256 * (fixed)(24 + rng() % 8) + 128, 256 * (fixed)(rng() % 20) + 128);
            y0 = (fixed)(rng() % 3000);
            y1 = y0 + 1 + (fixed)(rng() % 5000);
        } else if (n % 2 == 0) {
            // Long edges from near the bottom of the range to near its top,
            // through the device near y = 0.
            const fixed starts[] = {lo, lo + 100, lo + 500, -2147483000, -2147483500, -2147482000};
            const fixed sy = starts[rng() % 6], ey = hi - (fixed)(rng() % 2000);
            const fixed cl = 1000 + (fixed)(rng() % 2000), cr = 6000 + (fixed)(rng() % 3000);
            const fixed dl = (fixed)(rng() % (1u << 28)), dr = (fixed)(rng() % (1u << 28));
            l = edge(cl - dl, sy, cl + dl, ey);
            r = edge(cr + dr, sy, cr - dr, ey);
            y0 = (fixed)(rng() % 5000);
            y1 = y0 + 1 + (fixed)(rng() % 5000);
        } else {
            // Edges one or two units high crossing row j's centre in the
            // device, one end far off to a side: whole slopes up to 2^32.
            const int j = (int)(rng() % 30);
            const fixed yc = 256 * j + 128;
            auto steep = [&](fixed target) {
                if (rng() % 2) {
                    // h = 1: from anywhere left, to the edge's x at the centre.
                    const fixed far = rng() % 2 ? lo + (fixed)(rng() % 4000)
                                                : -(fixed)(rng() % (1u << 31));
                    return edge(far, yc - 1, target, yc);
                }
                // h = 2: the centre halfway, the far end within half the range.
                const fixed far = -(fixed)(rng() % (1u << 30));
                return edge(far, yc - 1, (fixed)(2LL * target - far), yc + 1);
            };
            l = steep(1000 + (fixed)(rng() % 2000));
            r = steep(6000 + (fixed)(rng() % 3000));
            y0 = yc - 1;
            y1 = yc + 1;
        }
        log.clear();
        ASSERT_EQ(trap(l, r, y0, y1), 0);
        // The pixels the oracle looks at (edges that pass the window's sides
        // paint beyond it).
        Pixels seen;
        for (const auto &px : painted(log))
            if (px.first >= -4 && px.first < 40 && px.second >= -4 && px.second < 40)
                seen.insert(px);
        EXPECT_EQ(seen, oracle_wide(l, r, y0, y1, 40))
            << "case " << n << ": (" << l.start.x << "," << l.start.y << ")-(" << l.end.x << ","
            << l.end.y << ") (" << r.start.x << "," << r.start.y << ")-(" << r.end.x << ","
            << r.end.y << ") " << y0 << " " << y1;
        ++cases;
    }
    EXPECT_EQ(cases, 300);
}

TEST_F(FillTest, SwappedAxesExchangeTheRectangle)
{
    EXPECT_EQ(trap(edge(300, 0, 310, 2560), edge(900, 0, 905, 2560), 0, 2560, true), 0);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 0 1 10 3 1\n");
}

TEST_F(FillTest, DirectOnlyForAPureColourWhoseCodeGivesTheTexture)
{
    qmtest::RecordingDevice *rdev =
        open_recorder(64, 64, qx_dci_black_and_white(), qmtest::rec_strip_copy_rop);
    qx_device_color lc = devtest::LoggingColor::make(&log);
    const qm_fixed_edge l = edge(0, 0, 0, 4096), r = edge(512, 0, 512, 4096);
    struct Case {
        const qx_device_color *color;
        qm_logical_op_t lop;
        const char *expect;
    };
    const Case cases[] = {
        {&black, 0xf0 | 0x100, "fill_rectangle 0 0 2 1 1\n"},  // no source: its flag is moot
        {&black, 0xfc, "fill_rectangle 0 0 2 1 1\n"},          // S or T with S = 0 is T
        {&lc, 0xf0, "dc_fill 0 0 2 1 f0\n"},                   // not a pure colour
        // Texture transparency: a RasterOp of the pure colour.
        {&black, 0xf0 | 0x200, "strip_copy_rop 0 0 0 0 2 1 0 0 2f0\n"},
    };
    for (const Case &c : cases) {
        log.clear();
        EXPECT_EQ(qx_default_fill_trapezoid(rdev, &l, &r, 0, 256, false, c.color, c.lop), 0);
        EXPECT_EQ(qmtest::joined(log), c.expect) << std::hex << c.lop;
    }
}

TEST_F(FillTest, TheFirstFailingRectangleEndsTheFill)
{
    dev->fail_at = 1;
    dev->fail_code = qm_error_ioerror;
    EXPECT_EQ(trap(edge(0, 0, 2560, 2560), edge(512, 0, 3072, 2560), 0, 2560), qm_error_ioerror);
    EXPECT_EQ(log.size(), 2u) << "rows painted before the failure stay, none after";
}

TEST_F(FillTest, ContiguousVariantKeepsOnePixelAndJoinsRows)
{
    // A sliver 40 units wide in column 2 (centre 640): one pixel per row, in
    // the column that holds the middle of the span.
    const qm_fixed_edge sl = edge(600, 0, 600, 4096), sr = edge(640, 0, 640, 4096);
    EXPECT_EQ(qx_fill_trapezoid_cf_fd(dev, &sl, &sr, 0, 1024, 0, &black, 0xf0), 0);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 2 0 1 4 1\n");

    // A thin line steep enough that consecutive rows' pixels do not touch:
    // x = 3y over y 0..1024, 100 units wide.
    log.clear();
    const qm_fixed_edge l = edge(0, 0, 3072, 1024), r = edge(100, 0, 3172, 1024);
    EXPECT_EQ(qx_fill_trapezoid_cf_fd(dev, &l, &r, 0, 1024, 0, &black, 0xf0), 0);
    Pixels got = painted(log);
    for (int row = 0; row < 3; ++row) {
        int right_of_row = -1, left_of_next = 1 << 30;
        for (auto [x, y] : got) {
            if (y == row)
                right_of_row = std::max(right_of_row, x);
            if (y == row + 1)
                left_of_next = std::min(left_of_next, x);
        }
        EXPECT_GE(right_of_row + 1, left_of_next) << "row " << row << " reaches the next row";
    }
    // Plain fill of the same: rows of 1 pixel or none, with gaps.
    log.clear();
    EXPECT_EQ(trap(l, r, 0, 1024), 0);
    EXPECT_LT(painted(log).size(), got.size());

    // A bottom peak exempts the row within half a pixel of it.
    log.clear();
    const qm_fixed_edge pl = edge(600, 100, 560, 1124), pr = edge(600, 100, 660, 1124);
    EXPECT_EQ(qx_fill_trapezoid_cf_fd(dev, &pl, &pr, 100, 1124, QX_FTRAP_BOTTOM_PEAK, &black, 0xf0),
              0);
    for (auto [x, y] : painted(log))
        EXPECT_NE(y, 0) << "row 0 (centre 128) is within half a pixel of the peak at 100";
    EXPECT_FALSE(painted(log).empty());
}

TEST_F(FillTest, FixedMultRemIsExactAcrossOverflow)
{
    const fixed a = 1 << 20, b = 1 << 20, c = 4097;
    EXPECT_EQ(fixed_mult_rem(a, b, c), (fixed)((1LL << 40) % 4097)) << "a * b overflows 32 bits";
    EXPECT_EQ(fixed_mult_rem(1000, 255, 7), 1000 * 255 % 7);
}

TEST_F(FillTest, ParallelogramRectanglesAndPieces)
{
    qx_device_color lc = devtest::LoggingColor::make(&log);
    // ax = by = 0 (and ay = bx = 0): one rectangle, corners rounded by (v + 127) >> 8.
    EXPECT_EQ(qx_default_fill_parallelogram(dev, 1000, 1000, 0, -600, -500, 0, &lc, 0xf0), 0);
    EXPECT_EQ(qx_default_fill_parallelogram(dev, 100, 200, 700, 0, 0, 500, &lc, 0xf0), 0);
    EXPECT_EQ(qmtest::joined(log), "dc_fill 2 2 2 2 f0\n"
                                   "dc_fill 0 1 3 2 f0\n");

    // A slanted one: three trapezoid pieces through the device's slot, sides
    // pointing down with a the left one.
    qmtest::RecordingDevice *tdev =
        open_recorder(64, 64, qx_dci_black_and_white(), qmtest::rec_fill_trapezoid);
    log.clear();
    EXPECT_EQ(qx_default_fill_parallelogram(tdev, 1000, 1000, 500, 2000, -800, 600, &black, 0xf0),
              0);
    EXPECT_EQ(qmtest::joined(log),
              "fill_trapezoid (1000,1000)-(200,1600) (1000,1000)-(1500,3000) 1000 1600 0 f0\n"
              "fill_trapezoid (200,1600)-(700,3600) (1000,1000)-(1500,3000) 1600 3000 0 f0\n"
              "fill_trapezoid (200,1600)-(700,3600) (1500,3000)-(700,3600) 3000 3600 0 f0\n");
}

TEST_F(FillTest, TriangleWithAHorizontalSideIsOneTrapezoid)
{
    qmtest::RecordingDevice *tdev =
        open_recorder(64, 64, qx_dci_black_and_white(), qmtest::rec_fill_trapezoid);
    struct Case {
        const char *what;
        fixed px, py, ax, ay, bx, by;
        size_t calls;
    };
    const Case cases[] = {
        {"flat bottom", 1000, 1000, 800, 0, 300, 900, 1},
        {"flat bottom, a pointing left", 1000, 1000, -800, 0, 300, 900, 1},
        {"flat top", 1000, 1000, 800, 900, -300, 900, 1},
        {"flat top given upside down", 1000, 1900, 800, 0, 300, -900, 1},
        {"no horizontal side", 1000, 1000, 800, 400, 300, 900, 2},
        {"no horizontal side, b on the left", 1000, 1000, 800, 900, 300, 400, 2},
    };
    for (const Case &c : cases) {
        log.clear();
        EXPECT_EQ(qx_default_fill_triangle(tdev, c.px, c.py, c.ax, c.ay, c.bx, c.by, &black, 0xf0),
                  0);
        EXPECT_EQ(log.size(), c.calls) << c.what << "\n" << qmtest::joined(log);
    }
    // Pieces of a general triangle share the middle vertex's height.
    log.clear();
    EXPECT_EQ(qx_default_fill_triangle(tdev, 1000, 1000, 800, 400, 300, 900, &black, 0xf0), 0);
    EXPECT_EQ(qmtest::joined(log),
              "fill_trapezoid (1000,1000)-(1300,1900) (1000,1000)-(1800,1400) 1000 1400 0 f0\n"
              "fill_trapezoid (1000,1000)-(1300,1900) (1800,1400)-(1300,1900) 1400 1900 0 f0\n");
}

TEST_F(FillTest, TriangleCoversThePixelsOfItsInside)
{
    // Through the default trapezoid fill: every pixel centre strictly inside
    // is painted, none outside, none twice.
    const fixed px = 300, py = 200, ax = 5000, ay = 1500, bx = 1200, by = 6000;
    ASSERT_EQ(qx_default_fill_triangle(dev, px, py, ax, ay, bx, by, &black, 0xf0), 0);
    Pixels got = painted(log);
    auto side = [](double x0, double y0, double x1, double y1, double x, double y) {
        return (x1 - x0) * (y - y0) - (y1 - y0) * (x - x0);
    };
    for (int j = 0; j < 40; ++j)
        for (int i = 0; i < 40; ++i) {
            const double x = 256.0 * i + 128, y = 256.0 * j + 128;
            const double s1 = side(px, py, px + ax, py + ay, x, y);
            const double s2 = side(px + ax, py + ay, px + bx, py + by, x, y);
            const double s3 = side(px + bx, py + by, px, py, x, y);
            const bool inside = (s1 > 0 && s2 > 0 && s3 > 0) || (s1 < 0 && s2 < 0 && s3 < 0);
            const bool outside = (s1 > 0 || s2 > 0 || s3 > 0) && (s1 < 0 || s2 < 0 || s3 < 0);
            if (inside) {
                EXPECT_EQ(got.count({i, j}), 1u) << i << "," << j;
            }
            if (outside) {
                EXPECT_EQ(got.count({i, j}), 0u) << i << "," << j;
            }
        }
}

}  // namespace
