// Random polygons against a direct centre-sampling reference: every pixel
// whose centre is inside by the winding rule is painted, and no other, except
// where a centre lies within a unit or two of an edge (where the rounding of
// crossings may go either way). Both sweeps are checked: trapezoids for the
// polygon, scan lines when one edge is given as a straight curve.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "gfx/fill_fixture.h"

namespace {

using gfxtest::FillTest;

struct Pt {
    fixed x, y;
};

// Winding number of the pixel centre (cx, cy) under the polygon, counting an
// edge when the centre row lies in [ymin, ymax) and the centre is at or right
// of the edge.
int winding(const std::vector<Pt> &poly, std::int64_t cx, std::int64_t cy, bool *near)
{
    int w = 0;
    const size_t n = poly.size();
    for (size_t i = 0; i < n; ++i) {
        const Pt a = poly[i], b = poly[(i + 1) % n];
        if (a.y == b.y)
            continue;
        const bool up = b.y > a.y;
        const Pt lo = up ? a : b, hi = up ? b : a;
        if (cy < lo.y || cy >= hi.y) {
            if (std::llabs(cy - lo.y) <= 1 || std::llabs(cy - hi.y) <= 1)
                *near = true;
            continue;
        }
        // x of the edge at cy, exactly as a fraction.
        const std::int64_t num = (std::int64_t)(hi.x - lo.x) * (cy - lo.y);
        const std::int64_t den = hi.y - lo.y;
        const double xe = lo.x + (double)num / (double)den;
        if (std::abs((double)cx - xe) <= 2.0)
            *near = true;
        if ((double)cx >= xe)
            w += up ? 1 : -1;
    }
    return w;
}

void check_random(FillTest &t, bool scan_lines, unsigned seed)
{
    std::mt19937 rng(seed);
    for (int round = 0; round < 60; ++round) {
        const int n = 3 + (int)(rng() % 7);
        std::vector<Pt> poly;
        for (int i = 0; i < n; ++i)
            poly.push_back({(fixed)(rng() % (30 * 256)), (fixed)(rng() % (30 * 256))});
        const int rule = rng() % 2 ? -1 : 1;
        t.open(32, 32);
        t.new_path();
        ASSERT_EQ(qx_path_add_point(&t.path, poly[0].x, poly[0].y), 0);
        for (int i = 1; i < n; ++i) {
            if (scan_lines && i == 1) {
                // A straight curve: the path counts as curved.
                const Pt a = poly[0], b = poly[1];
                ASSERT_EQ(qx_path_add_curve(&t.path, a.x + (b.x - a.x) / 3, a.y + (b.y - a.y) / 3,
                                            a.x + 2 * (b.x - a.x) / 3, a.y + 2 * (b.y - a.y) / 3,
                                            b.x, b.y),
                          0);
            } else {
                ASSERT_EQ(qx_path_add_line(&t.path, poly[i].x, poly[i].y), 0);
            }
        }
        ASSERT_EQ(qx_path_close_subpath(&t.path), 0);
        ASSERT_EQ(t.fill(rule, 0, 0, scan_lines ? 0.5f : 1.0f), 0);
        const std::string got = t.text();
        int bad = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                bool near = false;
                const int w = winding(poly, 256 * x + 128, 256 * y + 128, &near);
                const bool want = (w & rule) != 0;
                const bool have = got[(size_t)y * 33 + x] == '#';
                if (want != have && !near)
                    ++bad;
            }
        }
        EXPECT_EQ(bad, 0) << "seed " << seed << " round " << round << " rule " << rule << "\n"
                          << got;
        if (bad)
            return;
    }
}

TEST_F(FillTest, RandomPolygonsByTrapezoidsMatchCentreSampling) { check_random(*this, false, 5); }

TEST_F(FillTest, RandomPolygonsByScanLinesMatchCentreSampling) { check_random(*this, true, 9); }

}  // namespace

namespace {

TEST_F(FillTest, RandomGlyphsCoverEveryCentreInside)
{
    std::mt19937 rng(23);
    for (int round = 0; round < 200; ++round) {
        const int n = 3 + (int)(rng() % 6);
        std::vector<Pt> poly;
        for (int i = 0; i < n; ++i)
            poly.push_back({(fixed)(256 + rng() % (20 * 256)), (fixed)(256 + rng() % (20 * 256))});
        open(24, 24);
        new_path();
        ASSERT_EQ(qx_path_add_point(&path, poly[0].x, poly[0].y), 0);
        for (int i = 1; i < n; ++i)
            ASSERT_EQ(qx_path_add_line(&path, poly[i].x, poly[i].y), 0);
        ASSERT_EQ(qx_path_close_subpath(&path), 0);
        ASSERT_EQ(fill(-1, -1, -1), 0) << round;
        const std::string got = text();
        for (int y = 0; y < 24; ++y) {
            for (int x = 0; x < 24; ++x) {
                bool near = false;
                if (winding(poly, 256 * x + 128, 256 * y + 128, &near) != 0 && !near) {
                    ASSERT_EQ(got[(size_t)y * 25 + x], '#') << round << " " << x << "," << y << "\n"
                                                            << got;
                }
            }
        }
    }
}

// Lazily flattened curves (edges step along the curve as the sweep climbs)
// against the same path flattened into a copy first.
TEST_F(FillTest, RandomCurvesMatchTheirFlattenedCopies)
{
    std::mt19937 rng(31);
    auto r = [&] { return (fixed)(256 + rng() % (36 * 256)); };
    for (int round = 0; round < 60; ++round) {
        open(40, 40);
        new_path();
        ASSERT_EQ(qx_path_add_point(&path, r(), r()), 0);
        const int n = 1 + (int)(rng() % 3);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(qx_path_add_curve(&path, r(), r(), r(), r(), r(), r()), 0);
        ASSERT_EQ(qx_path_close_subpath(&path), 0);
        for (int rule : {-1, 1}) {
            open(40, 40);
            ASSERT_EQ(fill(rule, 0, 0, 1.0f), 0);
            const std::string lazy = text();
            qx_path flat;
            qx_path_init_local(&flat, mem);
            ASSERT_EQ(qx_path_copy_reducing(&path, &flat, 256, nullptr, pco_none), 0);
            open(40, 40);
            const qx_fill_params params = {rule, {0, 0}, 1.0f};
            ASSERT_EQ(dev.procs.fill_path(&dev, &is, &flat, &params, &black, nullptr), 0);
            qx_path_free(&flat, "test");
            const std::string copied = text();
            int diff = 0, painted = 0;
            for (size_t i = 0; i < lazy.size(); ++i) {
                diff += lazy[i] != copied[i];
                painted += lazy[i] == '#';
            }
            EXPECT_LE(diff, 8 + painted / 20) << round << " rule " << rule << "\n"
                                              << lazy << "\n"
                                              << copied;
            // The same curves as a glyph and with fill adjust fill without error.
            ASSERT_EQ(fill(rule, -1, -1), 0);
            ASSERT_EQ(fill(rule, 77, 77, 0.5f), 0);
        }
    }
}

}  // namespace

namespace {

TEST_F(FillTest, ExtremeCoordinatesFillWithoutOverflow)
{
    const fixed big = 0x7ff00000, small = -0x7ff00000;
    struct Case {
        fixed ax, ay;
        float flat;
    };
    for (const Case &c :
         {Case{0, 0, 1.0f}, Case{128, 128, 1.0f}, Case{-1, -1, 1.0f}, Case{77, 77, 0.5f}}) {
        open(32, 32);
        new_path();
        ASSERT_EQ(qx_path_add_point(&path, small, small), 0);
        ASSERT_EQ(qx_path_add_line(&path, big, small + 1000), 0);
        ASSERT_EQ(qx_path_add_curve(&path, big, big, 2000, big, 1000, 3000), 0);
        ASSERT_EQ(qx_path_add_line(&path, small, big), 0);
        ASSERT_EQ(qx_path_close_subpath(&path), 0);
        is.logical_op = c.flat < 1 ? 0x66 : qm_lop_default;
        EXPECT_GE(fill(-1, c.ax, c.ay, c.flat), 0);
        is.logical_op = qm_lop_default;
    }
}

// Points at the very ends of the fixed range: a line whose x difference
// overflows while both of its y values sit at the bottom (split at its
// midpoint when a curved path is copied), and a path starting at min_fixed
// (the sweep's first band below it), filled as paths and as glyphs.
TEST_F(FillTest, PointsAtTheFixedLimitsFillWithoutOverflow)
{
    struct Case {
        fixed adjust;
        float flat;
        bool curve;
    };
    for (const Case &c : {Case{0, 1.0f, false}, Case{0, 1.0f, true}, Case{-1, 1.0f, false},
                          Case{-1, 1.0f, true}, Case{128, 0.5f, true}}) {
        open(32, 32);
        new_path();
        ASSERT_EQ(qx_path_add_point(&path, max_fixed, min_fixed + 1), 0);
        ASSERT_EQ(qx_path_add_line(&path, min_fixed, min_fixed), 0);
        if (c.curve) {
            ASSERT_EQ(qx_path_add_curve(&path, min_fixed, max_fixed, 4096, max_fixed, 2048, 8192),
                      0);
        } else {
            ASSERT_EQ(qx_path_add_line(&path, 2048, 8192), 0);
        }
        ASSERT_EQ(qx_path_close_subpath(&path), 0);
        EXPECT_GE(fill(-1, c.adjust, c.adjust, c.flat), 0);
        // The triangle's lower corners lie far left and right below the
        // device, so the middle rows near its bottom are covered.
        EXPECT_GT(row_count(0), 0) << c.adjust << " " << c.curve;
    }
}
}  // namespace

namespace {

// Two nearly flat lines so far apart where the sweep starts that their x
// difference does not fit a fixed, crossing near the middle of the device
// (at several heights): every pixel is painted as centre sampling says,
// but for centres within a unit or two of an edge.
TEST_F(FillTest, FarApartLinesCrossWhereTheyMeet)
{
    const std::int64_t b = 0x7ff00000, c = 16 * 256, h = 24 * 256;
    struct Case {
        std::int64_t e[2][4];  // the bowtie's two slanted edges, bottom to top
    };
    std::vector<Case> cases;
    for (std::int64_t off : {0, 256, 2560, 5000, 9000})
        cases.push_back({{{c - b, c - h, c + b, c + h}, {c + b, c - h + off, c - b, c + h}}});
    // Each edge narrower than the fixed range, both together nearly twice it.
    const std::int64_t w = 1800000000, v = 100000000, t = 4324;
    for (std::int64_t off : {0, 300, 1000})
        cases.push_back({{{c - w, 0, c + v, t + off}, {c + w, 0, c - v, t}}});
    // As tall as wide too: the band's height does not fit a fixed either.
    const std::int64_t yb = c - 2084210526, yt = c + 115789474;
    for (std::int64_t off : {0, 300, 100000})
        cases.push_back({{{c - w, yb, c + v, yt + off}, {c + w, yb, c - v, yt}}});
    for (int rule : {-1, 1})
        for (const Case &k : cases) {
            const auto &e = k.e;
            open(32, 32);
            new_path();
            ASSERT_EQ(qx_path_add_point(&path, fixed(e[0][0]), fixed(e[0][1])), 0);
            ASSERT_EQ(qx_path_add_line(&path, fixed(e[0][2]), fixed(e[0][3])), 0);
            ASSERT_EQ(qx_path_add_line(&path, fixed(e[1][2]), fixed(e[1][3])), 0);
            ASSERT_EQ(qx_path_add_line(&path, fixed(e[1][0]), fixed(e[1][1])), 0);
            ASSERT_EQ(qx_path_close_subpath(&path), 0);
            ASSERT_GE(fill(rule, 0, 0), 0);
            const std::string got = text();
            int bad = 0;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x) {
                    const double cx = 256.0 * x + 128, cy = 256.0 * y + 128;
                    // The edges' x at the centre row; the horizontal edges lie outside the device.
                    double xe[2];
                    bool in_range = true;
                    for (int k = 0; k < 2; ++k) {
                        const double t = (cy - e[k][1]) / double(e[k][3] - e[k][1]);
                        in_range = in_range && t >= 0 && t < 1;
                        xe[k] = e[k][0] + t * double(e[k][2] - e[k][0]);
                    }
                    if (!in_range || std::abs(cx - xe[0]) <= 2 || std::abs(cx - xe[1]) <= 2)
                        continue;
                    // Between the two edges, by either rule.
                    const bool want = (cx >= xe[0]) != (cx >= xe[1]);
                    bad += want != (got[size_t(y) * 33 + size_t(x)] == '#');
                }
            EXPECT_EQ(bad, 0) << "rule " << rule << " case " << (&k - cases.data()) << "\n" << got;
        }
}

}  // namespace
