// The default thin-line and line procedures.
#include "device/draw_fixture.h"

#include <map>

namespace {

using devtest::DrawTest;
using devtest::painted;

// Every test starts with a 1-bit recorder and a log cleared after opening, so the log holds the
// line's own calls and nothing else. The colour is index 1, the last number of the expected
// rectangles.
struct LineTest : DrawTest {
    qmtest::RecordingDevice *dev = nullptr;
    qx_device_color black = pure(1);
    void SetUp() override
    {
        DrawTest::SetUp();
        dev = open_recorder(64, 64, qx_dci_black_and_white());
        log.clear();
    }
    // Draws on dev unless another device is given. The one adjust value is used for both x and y.
    int line(fixed x0, fixed y0, fixed x1, fixed y1, fixed adjust, qx_device *d = nullptr)
    {
        return qx_default_draw_thin_line(d ? d : dev, x0, y0, x1, y1, &black, 0xf0, adjust, adjust);
    }
};

TEST_F(LineTest, HorizontalLineInOneRowIsOneCall)
{
    // x-major, one pixel row: columns 1 to 3 (centres in [300, 1000)) in row 1.
    EXPECT_EQ(line(300, 500, 1000, 500, 0), 0);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 1 1 3 1 1\n");
}

TEST_F(LineTest, VerticalLineOnAPixelBoundaryFallsBeforeItOnlyWithoutAdjustment)
{
    // x 512 is the border of columns 1 and 2, and the adjustment decides between them. Rows 0 to 3
    // are painted because their centres 128, 384, 640 and 896 lie between y 100 and y 1000.
    EXPECT_EQ(line(512, 100, 512, 1000, 0), 0);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 1 0 1 4 1\n");
    log.clear();
    EXPECT_EQ(line(512, 100, 512, 1000, 64), 0);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 2 0 1 4 1\n");
}

TEST_F(LineTest, FortyFiveDegreesPaintsOnePixelPerRow)
{
    EXPECT_EQ(line(100, 100, 2660, 2660, 0), 0);
    std::map<int, int> per_row;
    for (auto [x, y] : painted(log))
        per_row[y]++;
    // The centres of rows 0 to 9 lie between the ends. Row 10 has its centre at 2688, beyond 2660,
    // and gets its pixel as the line's far end.
    ASSERT_EQ(per_row.size(), 11u) << qmtest::joined(log);
    for (auto [row, n] : per_row)
        EXPECT_EQ(n, 1) << "row " << row;
}

TEST_F(LineTest, ShallowAndSteepLinesPaintOnePixelAcrossTheMajorAxis)
{
    struct Case {
        fixed x0, y0, x1, y1;
        bool xmajor;
    };
    // Each slope is drawn in both directions, since swapping the ends must not change the
    // one-pixel rule.
    const Case cases[] = {
        {200, 300, 5000, 1900, true},
        {5000, 1900, 200, 300, true},
        {300, 200, 1900, 5000, false},
        {1900, 5000, 300, 200, false},
    };
    for (const Case &c : cases) {
        log.clear();
        EXPECT_EQ(line(c.x0, c.y0, c.x1, c.y1, 0), 0);
        std::map<int, int> per_line;
        for (auto [x, y] : painted(log))
            per_line[c.xmajor ? x : y]++;
        for (auto [k, n] : per_line)
            EXPECT_EQ(n, 1) << "one pixel in line " << k << " of " << c.x0 << "," << c.y0;
        // From 200 to 5000 the line passes 19 pixel centres, 384 to 4992, on its major axis; 17
        // leaves some room at the ends.
        EXPECT_GE(per_line.size(), 17u);
    }
}

TEST_F(LineTest, TheBodyGoesThroughTheDevicesTrapezoidFill)
{
    qmtest::RecordingDevice *tdev =
        open_recorder(64, 64, qx_dci_black_and_white(), qmtest::rec_fill_trapezoid);
    log.clear();
    // x-major: the band is given swapped, (x, y) as (y, x), with h = 1.
    EXPECT_EQ(line(400, 300, 2000, 900, 0, tdev), 0);
    // The band is 256 wide across the minor axis: y 300 gives 172 and 428, y 900 gives 772 and
    // 1028. The near end, x 400, is past the centre 384 of column 1, so that pixel is painted on
    // its own; it is 16 + 84 = 100 from the centre, inside the diamond's 128.
    EXPECT_EQ(qmtest::joined(log),
              "fill_rectangle 1 1 1 1 1\n"  // near end past its pixel's centre, in its diamond
              "fill_trapezoid (172,400)-(772,2000) (428,400)-(1028,2000) 400 2000 1 f0\n");
}

TEST_F(LineTest, EndPixelsAndZeroLength)
{
    struct Case {
        const char *what;
        fixed x0, y0, x1, y1;
        const char *expect;
    };
    // Pixel 2 has its centre at 640. In the last case the far end (520, 610) is 120 + 30 = 150
    // from that centre, outside the diamond's 128, so row 2 stays empty and just row 1, whose
    // centre the line crosses, is painted.
    const Case cases[] = {
        {"zero length before the centre: the far end's pixel", 600, 600, 600, 600,
         "fill_rectangle 2 2 1 1 1\n"},
        {"zero length past the centre: the near end's pixel", 600, 650, 600, 650,
         "fill_rectangle 2 2 1 1 1\n"},
        {"zero length on the centre: nothing", 640, 640, 640, 640, ""},
        {"far end outside its pixel's diamond", 520, 300, 520, 610, "fill_rectangle 2 1 1 1 1\n"},
    };
    for (const Case &c : cases) {
        log.clear();
        EXPECT_EQ(line(c.x0, c.y0, c.x1, c.y1, 0), 0);
        EXPECT_EQ(qmtest::joined(log), c.expect) << c.what;
    }
}

TEST_F(LineTest, ErrorsEndTheLineAndDrawLineIsUnsupported)
{
    // Call 0 is the end pixel of the zero-length line, its one paint call, so its error must come
    // back as the line's result.
    dev->fail_at = 0;
    dev->fail_code = qm_error_VMerror;
    EXPECT_EQ(line(600, 600, 600, 600, 0), qm_error_VMerror);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(qx_default_draw_line(dev, 0, 0, 5, 5, 1), qm_error_unknownerror);
}

}  // namespace
