// The general path filler on a 1-bit memory device: pixel coverage by the
// centre rule, winding rules, open subpaths, clipping, fill adjust,
// non-idempotent raster operations and the calls a device receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "gfx/fill_fixture.h"
#include "support/path_text.h"
#include "support/recording_device.h"

namespace {

using gfxtest::FillTest;

TEST_F(FillTest, TriangleCoversPixelCentresOnly)
{
    open(10, 9);
    new_path();
    poly({{0, 0}, {8, 0}, {0, 8}});
    ASSERT_EQ(fill(), 0);
    EXPECT_EQ(text(), "#######...\n"
                      "######....\n"
                      "#####.....\n"
                      "####......\n"
                      "###.......\n"
                      "##........\n"
                      "#.........\n"
                      "..........\n"
                      "..........\n");
}

TEST_F(FillTest, EmptyPathPaintsNothing)
{
    open(8, 8);
    new_path();
    EXPECT_EQ(fill(), 0);
    ASSERT_EQ(qx_path_add_point(&path, 256, 256), 0);
    EXPECT_EQ(fill(), 0);
    EXPECT_EQ(total(), 0);
}

TEST_F(FillTest, StarCentreDependsOnRule)
{
    open(20, 20);
    new_path();
    // A five-pointed star drawn in one stroke: its centre winds twice.
    poly({{10, 1}, {15.3, 17.3}, {1.4, 7.2}, {18.6, 7.2}, {4.7, 17.3}});
    ASSERT_EQ(fill(-1), 0);
    EXPECT_EQ(text(10, 11).substr(9, 2), "##");
    const int nonzero = total();
    open(20, 20);
    ASSERT_EQ(fill(1), 0);
    EXPECT_EQ(text(10, 11).substr(9, 2), "..");
    EXPECT_LT(total(), nonzero);
    // The points of the star are painted under both rules.
    EXPECT_EQ(text(3, 4).substr(10, 1), "#");
}

TEST_F(FillTest, OpenSubpathFillsAsClosedAndPathIsUnchanged)
{
    open(12, 12);
    new_path();
    poly({{1, 1}, {9, 1}, {9, 9}, {1, 9}}, false);
    const std::string before = qm_test_path_text(&path);
    ASSERT_EQ(fill(), 0);
    EXPECT_EQ(qm_test_path_text(&path), before);
    EXPECT_EQ(total(), 64);
    EXPECT_EQ(row_count(1), 8);
    EXPECT_EQ(row_count(8), 8);
    // The path can be extended afterwards as if nothing had happened.
    ASSERT_EQ(qx_path_add_line(&path, 256, 512), 0);
    EXPECT_EQ(qx_path_current_subpath(&path)->last->pt.y, 512);
}

TEST_F(FillTest, SquareIsOneRectangle)
{
    std::vector<std::string> log;
    qmtest::RecordingDevice *rd =
        qmtest::make_recording_device(mem, &log, 40, 40, qx_dci_black_and_white());
    ASSERT_NE(rd, nullptr);
    ASSERT_GE(qm_opendevice(rd), 0);
    new_path();
    rect(10, 10, 20, 20);
    ASSERT_EQ(fill(-1, 0, 0, 1.0f, nullptr, rd), 0);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 10 10 10 10 1\n");
    qx_device_retain(rd, false);
}

TEST_F(FillTest, BandMaskCutsTrapezoids)
{
    std::vector<std::string> log;
    qmtest::RecordingDevice *rd = qmtest::make_recording_device(
        mem, &log, 64, 64, qx_dci_black_and_white(), qmtest::rec_fill_trapezoid);
    ASSERT_NE(rd, nullptr);
    ASSERT_GE(qm_opendevice(rd), 0);
    rd->max_fill_band = 16;
    new_path();
    poly({{2, 2}, {40, 30}, {5, 40}});
    ASSERT_EQ(fill(-1, 0, 0, 1.0f, nullptr, rd), 0);
    // No trapezoid crosses y = 16 pixels (4096) or 32 pixels.
    int traps = 0;
    for (const std::string &line : log) {
        if (line.rfind("fill_trapezoid", 0) != 0)
            continue;
        ++traps;
        // "fill_trapezoid (x,y)-(x,y) (x,y)-(x,y) ybot ytop ..."
        long ybot = 0, ytop = 0;
        char l[64], r[64];
        ASSERT_EQ(std::sscanf(line.c_str(), "fill_trapezoid %63s %63s %ld %ld", l, r, &ybot, &ytop),
                  4)
            << line;
        EXPECT_FALSE(ybot < 4096 && ytop > 4096) << line;
        EXPECT_FALSE(ybot < 8192 && ytop > 8192) << line;
    }
    EXPECT_GE(traps, 3);
    qx_device_retain(rd, false);
}

TEST_F(FillTest, BowTieIsCutAtTheCrossing)
{
    open(12, 12);
    new_path();
    poly({{0, 0}, {10, 10}, {10, 0}, {0, 10}});
    ASSERT_EQ(fill(), 0);
    // Two triangles meeting at (5, 5), on the left and the right side.
    EXPECT_EQ(text(), ".........#..\n"
                      "#.......##..\n"
                      "##.....###..\n"
                      "###...####..\n"
                      "####.#####..\n"
                      "####.#####..\n"
                      "###...####..\n"
                      "##.....###..\n"
                      "#.......##..\n"
                      ".........#..\n"
                      "............\n"
                      "............\n");
}

TEST_F(FillTest, HalfPixelAdjustWidensByOnePixelOnTheLowerSides)
{
    open(10, 10);
    new_path();
    rect(2, 2, 5, 5);
    ASSERT_EQ(fill(-1, 128, 128), 0);
    // 127 on the left and lower sides, 128 on the right and upper ones.
    EXPECT_EQ(text(0, 6), "..........\n"
                          "..........\n"
                          "..###.....\n"
                          "..###.....\n"
                          "..###.....\n"
                          "..........\n");
}

TEST_F(FillTest, ThinShapeBetweenCentresPaintsNothingWithoutAdjust)
{
    open(10, 14);
    new_path();
    rect(2, 10.2, 8, 10.4);
    ASSERT_EQ(fill(), 0);
    EXPECT_EQ(total(), 0);
    // An adjust of 0.3 pixel reaches the row centre.
    ASSERT_EQ(fill(-1, 77, 77), 0);
    EXPECT_EQ(row_count(10), 6);
    EXPECT_EQ(total(), 6);
}

TEST_F(FillTest, ShapeOutsideTheDeviceDrawsNothing)
{
    open(10, 10);
    new_path();
    rect(20, 20, 30, 30);
    EXPECT_EQ(fill(), 0);
    rect(-30, 2, -20, 8);
    EXPECT_EQ(fill(), 0);
    EXPECT_EQ(total(), 0);
}

TEST_F(FillTest, XorWithAdjustPaintsEveryPixelOnce)
{
    open(24, 24);
    new_path();
    poly({{1.3, 2.2}, {20.7, 5.1}, {12.2, 21.6}, {6.1, 12.4}});
    is.logical_op = 0x55;  // inverts the destination
    ASSERT_EQ(fill(-1, 77, 77), 0);
    const int once = total();
    EXPECT_GT(once, 100);
    ASSERT_EQ(fill(-1, 77, 77), 0);
    EXPECT_EQ(total(), 0);
    // The same pixels as an ordinary fill with the same adjust.
    is.logical_op = 0x55;  // inverts the destination
    ASSERT_EQ(fill(-1, 77, 77), 0);
    const std::string xored = text();
    open(24, 24);
    is.logical_op = qm_lop_default;
    ASSERT_EQ(fill(-1, 77, 77), 0);
    EXPECT_EQ(text(), xored);
}

TEST_F(FillTest, HorizontalOnlyAdjustWidensSlantedSpans)
{
    // Adjust in x alone: the trapezoids are widened as the scan lines are.
    for (fixed ax : {77, 128}) {
        open(24, 24);
        new_path();
        poly({{1.3, 2.2}, {20.7, 5.1}, {12.2, 21.6}, {6.1, 12.4}});
        is.logical_op = 0x55;  // inverts the destination
        ASSERT_EQ(fill(-1, ax, 0), 0);
        const std::string xored = text();
        open(24, 24);
        is.logical_op = qm_lop_default;
        ASSERT_EQ(fill(-1, ax, 0), 0);
        EXPECT_EQ(text(), xored) << ax;
        open(24, 24);
        ASSERT_EQ(fill(), 0);
        EXPECT_LT(total(), (int)std::count(xored.begin(), xored.end(), '#')) << ax;
    }
}

TEST_F(FillTest, XorRectangleIsOneAdjustedRectangle)
{
    open(12, 12);
    new_path();
    rect(2.2, 3.4, 7.6, 8.1);
    is.logical_op = 0x55;  // inverts the destination
    ASSERT_EQ(fill(-1, 128, 128), 0);
    EXPECT_EQ(total(), 6 * 6);
    EXPECT_EQ(text(3, 4), "..######....\n");
    ASSERT_EQ(fill(-1, 128, 128), 0);
    EXPECT_EQ(total(), 0);
}

TEST_F(FillTest, CurvedPathAtFineFlatnessUsesScanLines)
{
    open(40, 40);
    new_path();
    // A circle of radius 15 about (20, 20) from four quarter arcs.
    const double k = 0.5522847498 * 15;
    ASSERT_EQ(qx_path_add_point(&path, fx(35), fx(20)), 0);
    ASSERT_EQ(qx_path_add_curve(&path, fx(35), fx(20 + k), fx(20 + k), fx(35), fx(20), fx(35)), 0);
    ASSERT_EQ(qx_path_add_curve(&path, fx(20 - k), fx(35), fx(5), fx(20 + k), fx(5), fx(20)), 0);
    ASSERT_EQ(qx_path_add_curve(&path, fx(5), fx(20 - k), fx(20 - k), fx(5), fx(20), fx(5)), 0);
    ASSERT_EQ(qx_path_add_curve(&path, fx(20 + k), fx(5), fx(35), fx(20 - k), fx(35), fx(20)), 0);
    ASSERT_EQ(qx_path_close_subpath(&path), 0);
    ASSERT_EQ(fill(-1, 0, 0, 0.5f), 0);
    const std::string scan = text();
    const int n = total();
    EXPECT_NEAR(n, 707, 20);  // pi r^2
    EXPECT_EQ(row_count(20), 30);
    open(40, 40);
    ASSERT_EQ(fill(-1, 0, 0, 1.0f), 0);
    EXPECT_NEAR(total(), n, 8);
    EXPECT_EQ(row_count(20), 30);
}

TEST_F(FillTest, ScanLinesTakeAnEdgeAtTheLowerEndOfARowAsTrapezoidsDo)
{
    // A left edge climbing two fixed units of x a unit of y sits, at the
    // lower end of every row's reach (its centre less the adjust above), one
    // unit left of a pixel centre once the adjust left is taken off; one unit
    // higher it is a unit right of it. Both sweeps must take the edge at the
    // lower end itself, and a clip starting at any row must not move it.
    const int W = 40, H = 16;
    struct Case {
        fixed ax, ay;
    };
    for (const Case c : {Case{0, 128}, Case{0, 64}, Case{128, 128}, Case{64, 64}}) {
        SCOPED_TRACE("adjust " + std::to_string(c.ax) + " " + std::to_string(c.ay));
        const fixed adjust_left = c.ax == 128 ? 127 : c.ax;
        const fixed low5 = 5 * 256 + 128 - c.ay;            // row 5's lower end
        const fixed x5 = 10 * 256 + 128 - 1 + adjust_left;  // the edge there
        auto shape = [&](bool curved) {
            new_path();
            ASSERT_EQ(qx_path_add_point(&path, x5 - 2 * (low5 - 256), 256), 0);
            ASSERT_EQ(qx_path_add_line(&path, x5 + 2 * (12 * 256 - low5), 12 * 256), 0);
            ASSERT_EQ(qx_path_add_line(&path, fx(37.75), fx(12)), 0);
            if (curved) {
                // Straight, but a curve: a fine flatness then takes scan lines.
                ASSERT_EQ(
                    qx_path_add_curve(&path, fx(37.75), fx(9), fx(37.75), fx(4), fx(37.75), fx(1)),
                    0);
            } else {
                ASSERT_EQ(qx_path_add_line(&path, fx(37.75), fx(1)), 0);
            }
            ASSERT_EQ(qx_path_close_subpath(&path), 0);
        };
        open(W, H);
        shape(false);
        ASSERT_EQ(fill(-1, c.ax, c.ay, 1.0f), 0);
        const std::string traps = text();
        // Row 5 reaches the pixel whose centre the edge passes at its lower end.
        EXPECT_EQ(text(5, 6).find('#'), 10u) << traps;
        open(W, H);
        shape(true);
        ASSERT_EQ(fill(-1, c.ax, c.ay, 0.3f), 0);
        EXPECT_EQ(text(), traps);
        for (int top : {3, 5, 6}) {
            SCOPED_TRACE("clip from row " + std::to_string(top));
            qx_clip_path clip;
            ASSERT_EQ(qx_cpath_init_local(&clip, mem), 0);
            qm_fixed_rect box = {{0, fx(top)}, {fx(W), fx(H)}};
            ASSERT_EQ(qx_cpath_from_rectangle(&clip, &box), 0);
            for (bool curved : {false, true}) {
                open(W, H);
                shape(curved);
                ASSERT_EQ(fill(-1, c.ax, c.ay, curved ? 0.3f : 1.0f, &clip), 0);
                EXPECT_EQ(text(top, H), traps.substr((size_t)top * (W + 1))) << curved;
            }
            qx_cpath_free(&clip, "FillTest");
        }
    }
}

TEST_F(FillTest, ScanLinesLeaveARowWhoseLowerEndAShapeOnlyTouches)
{
    // Shapes ending (flat or in a peak) or starting at a pixel boundary,
    // under an adjust of half a pixel above: the row whose reach starts at
    // the boundary gets the shapes that start there, not those that end there.
    for (int peak = 0; peak < 2; ++peak) {
        SCOPED_TRACE(peak ? "peak" : "flat");
        auto shape = [&](bool curved) {
            new_path();
            ASSERT_EQ(qx_path_add_point(&path, fx(2), fx(2)), 0);
            ASSERT_EQ(qx_path_add_line(&path, peak ? fx(6) : fx(2), fx(5)), 0);
            if (!peak) {
                ASSERT_EQ(qx_path_add_line(&path, fx(10), fx(5)), 0);
            }
            if (curved) {
                // Straight, its control points on the chord.
                const double x4 = peak ? 6 + 4.0 / 3 : 10, x3 = peak ? 6 + 8.0 / 3 : 10;
                ASSERT_EQ(qx_path_add_curve(&path, fx(x4), fx(4), fx(x3), fx(3), fx(10), fx(2)), 0);
            } else {
                ASSERT_EQ(qx_path_add_line(&path, fx(10), fx(2)), 0);
            }
            ASSERT_EQ(qx_path_close_subpath(&path), 0);
        };
        open(12, 8);
        shape(false);
        ASSERT_EQ(fill(-1, 0, 128, 1.0f), 0);
        const std::string traps = text();
        EXPECT_EQ(row_count(1), 0);
        EXPECT_GT(row_count(2), 0);
        EXPECT_GT(row_count(4), 0);
        EXPECT_EQ(row_count(5), 0);
        open(12, 8);
        shape(true);
        ASSERT_EQ(fill(-1, 0, 128, 0.3f), 0);
        EXPECT_EQ(text(), traps);
    }
}

}  // namespace
