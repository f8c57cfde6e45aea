// The default linear-colour trapezoid, triangle and scan-line fills.
#include "device/draw_fixture.h"

#include <climits>

namespace {

using devtest::DrawTest;
using devtest::painted;

// The largest frac31, used as full scale. It is 2^31 - 1 and not 2^31, so a half or a 32nd of it
// falls just short of the round value, and the expected indices below depend on that.
constexpr frac31 full = INT32_MAX;

// fa holds the address of clip, so a test that assigns a new rectangle to clip changes the bounds
// the fills see without touching fa. Coordinates are in 1/256 pixel: 64 * 256 is the far side of a
// 64-pixel device.
struct LinearTest : DrawTest {
    qm_fixed_rect clip{{0, 0}, {64 * 256, 64 * 256}};
    qm_fill_attributes fa{&clip, 0, nullptr, 0xfc, 0, 64 * 256, nullptr};
};

TEST_F(LinearTest, ThreePixelGradientAtOneBitSwitchesAtHalfScale)
{
    qmtest::RecordingDevice *dev = open_recorder(64, 64, qx_dci_black_and_white());
    log.clear();
    const frac31 c[1] = {0};
    // Pixel i gets c + (f + i * num) / den. With den 2, pixel 1 gets 2147483647 / 2 = 0x3fffffff,
    // whose top bit of 31 is clear, so pixels 0 and 1 share index 0 and come out as one rectangle
    // two wide.
    const std::int32_t f[1] = {0}, num[1] = {full};
    // Pixel 1 gets full / 2, just below half scale; pixel 2 full scale.
    EXPECT_EQ(qx_default_fill_linear_color_scanline(dev, &fa, 5, 7, 3, c, f, num, 2), 0);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 5 7 2 1 0\n"
                                   "fill_rectangle 7 7 1 1 1\n");
}

TEST_F(LinearTest, ConstantScanLineIsOneClippedRectangle)
{
    qmtest::RecordingDevice *dev = open_recorder(64, 64, qx_dci_gray(8));
    // The 8-bit index is the top 8 of the 31 bits: 0x40000000 >> 23 is 0x80, the 80 that ends the
    // expected lines. A num of 0 keeps the colour constant along the span.
    const frac31 c[1] = {0x40000000};
    const std::int32_t f[1] = {0}, num[1] = {0};
    struct Case {
        int x, y, w;
        int swap;
        const char *expect;
    };
    // The left side, 2 * 256 + 10, rounds down to column 2 and the right side, 20 * 256 + 10,
    // rounds up to 21, so a partly covered column still counts: 21 - 2 gives the width 19.
    clip = {{2 * 256 + 10, 3 * 256}, {20 * 256 + 10, 9 * 256 + 1}};
    const Case cases[] = {
        {0, 5, 40, 0, "fill_rectangle 2 5 19 1 80\n"},    // cut to the clip's pixels
        {0, 10, 40, 0, "fill_rectangle 2 10 19 1 80\n"},  // the row at clip.q.y rounded up
        {0, 11, 40, 0, ""},
        {0, 2, 40, 0, ""},
        {4, 5, 3, 1, "fill_rectangle 5 4 1 3 80\n"},  // swapped axes
        {4, 5, -3, 0, ""},                            // a reversed span is empty
    };
    for (const Case &k : cases) {
        log.clear();
        fa.swap_axes = k.swap;
        EXPECT_EQ(qx_default_fill_linear_color_scanline(dev, &fa, k.x, k.y, k.w, c, f, num, 1), 0);
        EXPECT_EQ(qmtest::joined(log), k.expect) << k.x << " " << k.y << " " << k.w;
    }
}

TEST_F(LinearTest, LongGradientPaintsTheRunsOfThePixelByPixelColour)
{
    qmtest::RecordingDevice *dev = open_recorder(2000, 4, qx_dci_gray(8));
    clip = {{0, 0}, {2000 * 256, 4 * 256}};
    struct Case {
        frac31 c;
        std::int32_t f, num, den;
        int w;
    };
    // The first two gradients land exactly on their end values: pixel 999 gets full and pixel 1499
    // gets 0. The last falls by about 14.4 million a pixel from 0x7000000, reaches index 0 at
    // pixel 8 and is below zero from pixel 9 on, so it needs the clamp.
    const Case cases[] = {
        {0, 0, full, 999, 1000},
        {full, 0, -full, 1499, 1500},
        {0x12345678, 17, 0x2000000, 33, 700},
        {0x7000000, 5, -0x6000000, 7, 1900},
    };
    for (const Case &k : cases) {
        log.clear();
        const frac31 c[1] = {k.c};
        const std::int32_t f[1] = {k.f}, num[1] = {k.num};
        ASSERT_EQ(qx_default_fill_linear_color_scanline(dev, &fa, 0, 1, k.w, c, f, num, k.den), 0);
        std::string expect;
        int b = 0;
        // Works out one pixel's index directly, in 64 bits because px * num outgrows 32. C++
        // division truncates toward zero, so a negative numerator is rounded down by hand: -1 over
        // 33 becomes -((1 + 32) / 33) = -1, not 0.
        auto index = [&](int px) {
            const long long v =
                k.c + (long long)((k.f + (long long)px * k.num) >= 0
                                      ? (k.f + (long long)px * k.num) / k.den
                                      : -((-(k.f + (long long)px * k.num) + k.den - 1) / k.den));
            return (int)(std::clamp<long long>(v, 0, INT32_MAX) >> 23);
        };
        // b is the first pixel of the open run. px goes one past the last pixel so that the final
        // run is written too.
        for (int px = 1; px <= k.w; ++px)
            if (px == k.w || index(px) != index(b)) {
                char line[64];
                std::snprintf(line, sizeof line, "fill_rectangle %d 1 %d 1 %x\n", b, px - b,
                              index(b));
                expect += line;
                b = px;
            }
        EXPECT_EQ(qmtest::joined(log), expect) << k.c << " " << k.num;
    }
}

TEST_F(LinearTest, TrapezoidWithColourOnOneEdgePaintsThatEdgesColourPerRow)
{
    qmtest::RecordingDevice *dev = open_recorder(64, 64, qx_dci_gray(8));
    log.clear();
    // Left edge from black at y 0 to white at y 16 pixels; the right edge has
    // no colour, so the colour runs over the fill's y range (0 .. 16 pixels).
    fa.ystart = 0;
    fa.yend = 16 * 256;
    const qm_fixed_point p0{256, 0}, p1{256, 16 * 256}, p2{2048, 0}, p3{2048, 16 * 256};
    const frac31 black[1] = {0}, white[1] = {full};
    EXPECT_EQ(qx_default_fill_linear_color_trapezoid(dev, &fa, &p0, &p1, &p2, &p3, black, white,
                                                     nullptr, nullptr),
              1);
    // The count must hold before the loop reads log[row].
    ASSERT_EQ(log.size(), 16u);
    for (int row = 0; row < 16; ++row) {
        // A row takes the colour at its centre, 128 units down. Row 0 gets full / 32, just under 8
        // << 23, hence index 7; row 15 gets 31/32 of full, index f7.
        const long long v = (long long)full * (256 * row + 128) / (16 * 256);
        char line[64];
        std::snprintf(line, sizeof line, "fill_rectangle 1 %d 7 1 %llx", row, (v >> 23) & 0xff);
        EXPECT_EQ(log[row], line);
    }
}

TEST_F(LinearTest, TwoColouredEdgesInterpolateAcrossTheRow)
{
    qmtest::RecordingDevice *dev = open_recorder(64, 64, qx_dci_gray(8));
    log.clear();
    // Black on the left, white on the right, both along the whole height.
    const qm_fixed_point p0{0, 0}, p1{0, 512}, p2{256 * 32, 0}, p3{256 * 32, 512};
    const frac31 black[1] = {0}, white[1] = {full};
    EXPECT_EQ(qx_default_fill_linear_color_trapezoid(dev, &fa, &p0, &p1, &p2, &p3, black, black,
                                                     white, white),
              1);
    // Two rows, each 32 pixels from near black to near white, increasing.
    int rows[2] = {0, 0};
    // last_row starts at -1 so that the first rectangle counts as the start of a row. Within a row
    // the index must rise strictly, since neighbours of equal index belong in one rectangle. One
    // pixel spans 256 / 32 = 8 indices, which is why a row has to start below 8.
    int last_index = -1, last_row = -1;
    for (const std::string &line : log) {
        int x, y, w, h, c;
        ASSERT_EQ(std::sscanf(line.c_str(), "fill_rectangle %d %d %d %d %x", &x, &y, &w, &h, &c),
                  5);
        ASSERT_LT(y, 2);
        rows[y] += w;
        if (y == last_row)
            EXPECT_GT(c, last_index) << line;
        else
            EXPECT_LT(c, 8) << "starts near black: " << line;
        last_row = y;
        last_index = c;
    }
    EXPECT_GT(last_index, 0xf0) << "ends near white";
    EXPECT_EQ(rows[0], 32);
    EXPECT_EQ(rows[1], 32);
}

TEST_F(LinearTest, TriangleCoversTheSamePixelsAsTheFlatTriangleFill)
{
    qmtest::RecordingDevice *dev = open_recorder(64, 64, qx_dci_gray(8));
    const frac31 g[1] = {0x40000000};
    struct Case {
        qm_fixed_point a, b, c;
    };
    const Case cases[] = {
        {{300, 200}, {5300, 1700}, {1500, 6200}},  // no horizontal side
        {{300, 200}, {5300, 200}, {1500, 6200}},   // horizontal bottom
        {{300, 6200}, {5300, 6200}, {1500, 200}},  // horizontal top
        {{5300, 1700}, {1500, 6200}, {300, 200}},  // the other orientation
    };
    for (const Case &k : cases) {
        log.clear();
        EXPECT_EQ(qx_default_fill_linear_color_triangle(dev, &fa, &k.a, &k.b, &k.c, g, g, g), 1);
        // painted() gives pixel positions, so the two fills may cut the triangle into different
        // rectangles and still agree.
        const auto lc = painted(log);
        log.clear();
        qx_device_color dc = pure(0x80);
        // The flat fill takes one vertex and the two sides leaving it as vectors, hence the
        // subtractions: the first case passes (300, 200), (5000, 1500) and (1200, 6000). It
        // returns 0 on success where the linear fill returns 1.
        EXPECT_EQ(qx_default_fill_triangle(dev, k.a.x, k.a.y, k.b.x - k.a.x, k.b.y - k.a.y,
                                           k.c.x - k.a.x, k.c.y - k.a.y, &dc, 0xf0),
                  0);
        EXPECT_EQ(lc, painted(log)) << k.a.x << "," << k.a.y;
        // Two empty results would compare equal, so an empty one has to fail here.
        EXPECT_FALSE(lc.empty());
    }
}

TEST_F(LinearTest, SpansTooWideForTheArithmeticAreDeclinedUntouched)
{
    qmtest::RecordingDevice *dev = open_recorder(64, 64, qx_dci_gray(8));
    // The clip is opened to the whole range in x so that it cannot narrow the span. The edges lie
    // 0xffffffe0 apart, more than a signed 32-bit difference can hold; the fills answer 0 and
    // leave the log empty.
    clip = {{INT32_MIN, 0}, {INT32_MAX, 256 * 4}};
    log.clear();
    const frac31 black[1] = {0}, white[1] = {full};
    const qm_fixed_point p0{-0x7ffffff0, 0}, p1{-0x7ffffff0, 512}, p2{0x7ffffff0, 0},
        p3{0x7ffffff0, 512};
    EXPECT_EQ(qx_default_fill_linear_color_trapezoid(dev, &fa, &p0, &p1, &p2, &p3, black, black,
                                                     white, white),
              0);
    EXPECT_EQ(qx_default_fill_linear_color_triangle(dev, &fa, &p0, &p2, &p3, black, white, white),
              0);
    EXPECT_TRUE(log.empty());
}

TEST_F(LinearTest, ScanLineErrorsEndTheTrapezoid)
{
    qmtest::RecordingDevice *dev = open_recorder(64, 64, qx_dci_gray(8));
    // Calls count from 0 and the failing one is logged too, so failing call 2 leaves three lines.
    // The constant colour makes one rectangle per row, so the error comes in the third of ten
    // rows.
    dev->fail_at = 2;
    dev->fail_code = qm_error_ioerror;
    log.clear();
    const qm_fixed_point p0{0, 0}, p1{0, 2560}, p2{2560, 0}, p3{2560, 2560};
    const frac31 g[1] = {0x40000000};
    EXPECT_EQ(qx_default_fill_linear_color_trapezoid(dev, &fa, &p0, &p1, &p2, &p3, g, g, g, g),
              qm_error_ioerror);
    EXPECT_EQ(log.size(), 3u);
}

}  // namespace
