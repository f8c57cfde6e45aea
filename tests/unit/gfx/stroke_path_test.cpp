// The stroker on a device and into paths: the fast parallelogram form, thin
// lines, joins, stroke adjustment, degenerate subpaths, the traditional and
// current strokepath outlines, clipping, and strokes under a logical
// operation that must not paint overlaps twice.
#include <cstdio>
#include <cstdlib>

#include <algorithm>

#include "device/alpha_buffer.h"
#include "device/dcolor.h"
#include "gfx/stroke_fixture.h"
#include "support/retry_space.h"

namespace {

using stroketest::count_subpaths;
using stroketest::StrokeTest;

// The first words of a log line, for lines that end in a colour index.
std::string head(const std::string &line, int words)
{
    size_t pos = 0;
    // The loop stops as soon as find fails, because pos + 1 would wrap npos round to 0 and start
    // again at the front. A line with fewer words is then returned whole, since substr(0, npos)
    // takes everything.
    for (int i = 0; i < words && pos != std::string::npos; ++i)
        pos = line.find(' ', pos + 1);
    return line.substr(0, pos);
}

// A width of 1 about y 5.5 covers y 5 to 6, and x runs from 2 to 10, hence the rectangle 2 5 8 1.
// Two kinds of log line come from one piece: the fixture logs the parallelogram, then hands it to
// the default, which calls fill_rectangle on the same device.
TEST_F(StrokeTest, ButtLineIsOneParallelogramAndOneRectangle)
{
    ASSERT_EQ(qm_setlinewidth(pgs, 1), 0);
    path({{'m', {2, 5.5}}, {'l', {10, 5.5}}});
    ASSERT_EQ(qm_stroke(pgs), 0);
    ASSERT_EQ(calls("fill_parallelogram").size(), 1u);
    const auto rects = calls("fill_rectangle");
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(head(rects[0], 5), "fill_rectangle 2 5 8 1");
    EXPECT_TRUE(calls("fill_path").empty());
    EXPECT_TRUE(qx_path_is_void(pgs->path)) << "the path is emptied";
}

// The fixture sets the fill adjustment to 0, which is what lets the other tests see
// parallelograms. Here 0.3 pixel is 76.8 in fixed units of 1/256 pixel, logged as 76. The
// fixture's fill_path only logs, so no rectangles follow.
TEST_F(StrokeTest, FillAdjustSendsThePieceThroughThePath)
{
    ASSERT_EQ(qm_setfilladjust(pgs, 0.3, 0.3), 0);
    ASSERT_EQ(qm_setlinewidth(pgs, 2), 0);
    path({{'m', {10, 10}}, {'l', {20, 10}}});
    ASSERT_EQ(qm_stroke(pgs), 0);
    EXPECT_TRUE(calls("fill_parallelogram").empty());
    ASSERT_EQ(calls("fill_path").size(), 1u);
    EXPECT_EQ(head(calls("fill_path")[0], 3), "fill_path -1 76");
}

TEST_F(StrokeTest, HalfWidthUnderHalfAPixelIsAThinLine)
{
    ASSERT_EQ(qm_setlinewidth(pgs, 0.9), 0);
    path({{'m', {10, 10}}, {'l', {20, 10}}});
    ASSERT_EQ(qm_stroke(pgs), 0);
    // Stroke adjustment puts the one-pixel line on the pixel centre.
    EXPECT_EQ(stroketest::log_of(dev)->size(), 1u);
    EXPECT_EQ(calls("draw_thin_line"),
              std::vector<std::string>{"draw_thin_line 2560 2688 5120 2688"});
}

TEST_F(StrokeTest, RightAngleJoinMiterOrBevelByTheLimit)
{
    ASSERT_EQ(qm_setlinewidth(pgs, 2), 0);
    // Limit 10 allows the miter of a right angle: the first piece with its
    // miter point goes to the path.
    path({{'m', {10, 10}}, {'l', {20, 10}}, {'l', {20, 20}}});
    ASSERT_EQ(qm_stroke(pgs), 0);
    ASSERT_EQ(calls("fill_path").size(), 1u);
    // In pixels the outline is (10,9), (10,11), (20,11), (20,10), (21,10), (21,9). The last point
    // is the miter, where the outer edges y = 9 and x = 21 meet.
    EXPECT_EQ(calls("fill_path")[0],
              "fill_path -1 0 box 2560 2304 5376 2816\n"
              "moveto 2560 2304\nlineto 2560 2816\nlineto 5120 2816\nlineto 5120 2560\n"
              "lineto 5376 2560\nlineto 5376 2304\nclosepath\n");
    EXPECT_TRUE(calls("fill_triangle").empty());

    // 1.4 is below the miter ratio of a right angle (1.414): a bevel
    // triangle between the outer corners, and two parallelograms.
    log.clear();
    ASSERT_EQ(qm_setmiterlimit(pgs, 1.4), 0);
    path({{'m', {10, 10}}, {'l', {20, 10}}, {'l', {20, 20}}});
    ASSERT_EQ(qm_stroke(pgs), 0);
    EXPECT_TRUE(calls("fill_path").empty());
    // A point and two vectors from it: the joint (20,10), then one pixel right to (21,10) and one
    // pixel towards smaller y to (20,9). Those two ends are the outer corners of the pieces, so
    // the triangle fills just the notch between them.
    EXPECT_EQ(calls("fill_triangle"),
              std::vector<std::string>{"fill_triangle 5120 2560 256 0 0 -256"});
    // Each entry is a corner, the width vector and the length vector. The first starts at (10,11),
    // goes 2 pixels back in y and 10 along x; the second starts at (19,10), goes 2 along x and 10
    // along y.
    EXPECT_EQ(calls("fill_parallelogram"),
              (std::vector<std::string>{"fill_parallelogram 2560 2816 0 -512 2560 0",
                                        "fill_parallelogram 4864 2560 512 0 0 2560"}));
}

// Endpoints are in user space, which equals device pixels here because the fixture sets the
// identity matrix.
struct AdjustCase {
    const char *name;
    double width;
    double x0, y0, x1, y1;
    // Holds the first five words only; the colour index that ends the logged line is cut off by
    // head before the comparison.
    const char *rect;  // the rectangle painted
};

// Traced for the 3 pixel case: y 10.9 lies in pixel 10, whose centre is 10.5, so the edges land on
// 9 and 12 and the rectangle starts at y 9 with height 3.
TEST_F(StrokeTest, StrokeAdjustmentPutsEdgesOnPixelBoundaries)
{
    const AdjustCase cases[] = {
        // Odd width: centred on a pixel centre (10.5).
        {"1px vertical at 10.3", 1, 10.3, 20, 10.3, 40, "fill_rectangle 10 20 1 20"},
        // Even width: centred on a pixel boundary (10.0).
        {"2px horizontal at 10.3", 2, 20, 10.3, 40, 10.3, "fill_rectangle 20 9 20 2"},
        {"3px horizontal at 10.9", 3, 20, 10.9, 40, 10.9, "fill_rectangle 20 9 20 3"},
    };
    for (const AdjustCase &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // The device remembers the last adjusted piece, and a butt neighbour may be shifted to
        // abut it. Forgetting it keeps each case independent of the one before, which matters for
        // the two horizontal lines close together.
        dev->sgr.stored = 0;
        ASSERT_EQ(qm_setlinewidth(pgs, c.width), 0);
        path({{'m', {c.x0, c.y0}}, {'l', {c.x1, c.y1}}});
        ASSERT_EQ(qm_stroke(pgs), 0);
        ASSERT_EQ(calls("fill_rectangle").size(), 1u);
        EXPECT_EQ(head(calls("fill_rectangle")[0], 5), c.rect);
    }
}

TEST_F(StrokeTest, DegenerateSubpathIsNothingOrADot)
{
    ASSERT_EQ(qm_setlinewidth(pgs, 4), 0);
    // The point given with 'z' is a placeholder that path() ignores.
    path({{'m', {10, 10}}, {'z', {0, 0}}});
    ASSERT_EQ(qm_stroke(pgs), 0);
    EXPECT_TRUE(log.empty()) << "butt caps and no dot length draw nothing";

    ASSERT_EQ(qm_setlinecap(pgs, qm_cap_round), 0);
    path({{'m', {10, 10}}, {'z', {0, 0}}});
    ASSERT_EQ(qm_stroke(pgs), 0);
    ASSERT_EQ(calls("fill_path").size(), 1u);
    // A circle of the line width around the point.
    const std::string line = calls("fill_path")[0];
    // The box is 8 to 12 pixels both ways, a radius of 2 about (10,10). Only the first line of the
    // entry is compared, so the curve points of the circle stay out of the test.
    EXPECT_EQ(line.substr(0, line.find('\n')), "fill_path -1 0 box 2048 2048 3072 3072");
}

// The dot length 0.1 is far below a pixel, so the piece is widened to the whole pixel column 10,
// while the line width of 4 gives y 8 to 12.
TEST_F(StrokeTest, ZeroLengthLineWithDotLengthIsAtLeastAPixelLong)
{
    ASSERT_EQ(qm_setlinewidth(pgs, 4), 0);
    ASSERT_EQ(qm_setdotlength(pgs, 0.1, false), 0);
    path({{'m', {10, 10}}, {'l', {10, 10}}});
    ASSERT_EQ(qm_stroke(pgs), 0);
    ASSERT_EQ(calls("fill_rectangle").size(), 1u);
    EXPECT_EQ(head(calls("fill_rectangle")[0], 5), "fill_rectangle 10 8 1 4");
}

// Square caps lengthen both ends by the half width, 1 pixel: the first segment covers x 9 to 21,
// the second y 9 to 21. The two rectangles overlap at the corner, which stands in for a join.
TEST_F(StrokeTest, JoinNoneDrawsEverySegmentWithItsCaps)
{
    ASSERT_EQ(qm_setlinewidth(pgs, 2), 0);
    ASSERT_EQ(qm_setlinecap(pgs, qm_cap_square), 0);
    ASSERT_EQ(qm_setlinejoin(pgs, qm_join_none), 0);
    path({{'m', {10, 10}}, {'l', {20, 10}}, {'l', {20, 20}}});
    ASSERT_EQ(qm_stroke(pgs), 0);
    EXPECT_TRUE(calls("fill_triangle").empty());
    const auto rects = calls("fill_rectangle");
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(head(rects[0], 5), "fill_rectangle 9 9 12 2");
    EXPECT_EQ(head(rects[1], 5), "fill_rectangle 19 9 2 12");
}

TEST_F(StrokeTest, TraditionalStrokepathIsOnePolygonPerSegmentJoinAndCap)
{
    ASSERT_EQ(qm_setlinewidth(pgs, 2), 0);
    ASSERT_EQ(qm_setlinecap(pgs, qm_cap_square), 0);
    path({{'m', {10, 10}}, {'l', {20, 10}}, {'l', {20, 20}}});
    ASSERT_EQ(qm_strokepath(pgs), 0);
    int all, closed;
    // Five polygons for two segments: two bodies, one join between them and two caps. Comparing
    // the closed count with the total shows that no polygon was left open.
    count_subpaths(pgs->path, &all, &closed);
    EXPECT_EQ(all, 5);
    EXPECT_EQ(closed, 5);
    EXPECT_EQ(
        qm_test_path_text(pgs->path),
        // body, join (with the miter point), body, end cap, start cap
        "moveto 2560 2816\nlineto 5120 2816\nlineto 5120 2304\nlineto 2560 2304\nclosepath\n"
        "moveto 5120 2304\nlineto 5120 2560\nlineto 5376 2560\nlineto 5376 2304\nclosepath\n"
        "moveto 4864 2560\nlineto 4864 5120\nlineto 5376 5120\nlineto 5376 2560\nclosepath\n"
        "moveto 5376 5120\nlineto 4864 5120\nlineto 4864 5376\nlineto 5376 5376\nclosepath\n"
        "moveto 2560 2304\nlineto 2304 2304\nlineto 2304 2816\nlineto 2560 2816\nclosepath\n");
    EXPECT_TRUE(log.empty()) << "strokepath paints nothing";
}

TEST_F(StrokeTest, CurrentStrokepathIsOneOutline)
{
    ASSERT_EQ(qm_setlinewidth(pgs, 2), 0);
    ASSERT_EQ(qm_setlinecap(pgs, qm_cap_square), 0);
    path({{'m', {10, 10}}, {'l', {20, 10}}, {'l', {20, 20}}});
    ASSERT_EQ(qm_strokepath2(pgs), 0);
    // On the inner side of the bend the outline runs through the joint (20,10), from (20,11) to
    // (19,10), instead of cutting across at the inner corner (19,11). The outer side passes
    // through the miter point (21,9).
    EXPECT_EQ(qm_test_path_text(pgs->path),
              "moveto 2304 2304\nlineto 2304 2816\nlineto 5120 2816\nlineto 5120 2560\n"
              "lineto 4864 2560\nlineto 4864 5120\nlineto 4864 5376\nlineto 5376 5376\n"
              "lineto 5376 5120\nlineto 5376 2560\nlineto 5376 2304\nlineto 5120 2304\n"
              "lineto 2560 2304\nclosepath\n");
    // The current point follows the end of the outline.
    qm_point cp;
    ASSERT_EQ(qm_currentpoint(pgs, &cp), 0);
    // Closing the outline brings the current point back to its start, 2304 / 256 = 9, and the
    // identity matrix leaves that unchanged in user space.
    EXPECT_DOUBLE_EQ(cp.x, 9);
    EXPECT_DOUBLE_EQ(cp.y, 9);
}

TEST_F(StrokeTest, RoundStartCapInTheFastOutlineIsTwoQuarterArcs)
{
    ASSERT_EQ(qm_setlinewidth(pgs, 2), 0);
    ASSERT_EQ(qm_setlinecap(pgs, qm_cap_round), 0);
    path({{'m', {10, 10}}, {'l', {20, 10}}});
    ASSERT_EQ(qm_strokepath2(pgs), 0);
    const std::string text = qm_test_path_text(pgs->path);
    // From o.co round the back of the start to o.ce.
    EXPECT_EQ(text.substr(0, text.find("lineto")),
              "moveto 2560 2304\ncurveto 2419 2304 2304 2419 2304 2560 /2\n"
              "curveto 2304 2701 2419 2816 2560 2816 /2\n");
}

TEST_F(StrokeTest, NonIdempotentLogicalOperationFillsTheOutlineOnce)
{
    ASSERT_EQ(qm_setlinewidth(pgs, 4), 0);
    ASSERT_EQ(qm_setlinejoin(pgs, qm_join_round), 0);
    // An ASSERT that fails in here returns from the lambda alone, so the test body carries on
    // after the failure is recorded.
    const auto stroke_zigzag = [&] {
        log.clear();
        path({{'m', {10, 10}}, {'l', {30, 10}}, {'l', {30, 30}}, {'l', {50, 30}}});
        ASSERT_EQ(qm_stroke(pgs), 0);
    };
    stroke_zigzag();
    EXPECT_EQ(calls("fill_path").size(), 3u) << "idempotent: piece by piece";
    // Under xor a pixel painted twice returns to its old value, so overlapping pieces would leave
    // holes at the joins. The stroker must therefore gather the three pieces into one outline and
    // fill it once.
    pgs->logical_op = 0x66;  // source xor destination
    stroke_zigzag();
    EXPECT_EQ(calls("fill_path").size(), 1u) << "xor: the whole outline at once";
    EXPECT_TRUE(calls("fill_parallelogram").empty());
}

TEST_F(StrokeTest, ClippingCutsTheStrokeOrSkipsIt)
{
    ASSERT_EQ(qm_setlinewidth(pgs, 2), 0);
    qm_fixed_rect box = {{0, 0}, {int2fixed(15), int2fixed(100)}};
    // The clip ends at x 15, so of the line from 10 to 20 only 5 columns reach the recorder.
    ASSERT_EQ(qx_clip_to_rectangle(pgs, &box), 0);
    path({{'m', {10, 10}}, {'l', {20, 10}}});
    ASSERT_EQ(qm_stroke(pgs), 0);
    ASSERT_EQ(calls("fill_rectangle").size(), 1u);
    EXPECT_EQ(head(calls("fill_rectangle")[0], 5), "fill_rectangle 10 9 5 2");
    EXPECT_TRUE(calls("fill_parallelogram").empty()) << "drawn through the clipping device";

    log.clear();
    path({{'m', {40, 10}}, {'l', {60, 10}}});
    ASSERT_EQ(qm_stroke(pgs), 0);
    EXPECT_TRUE(log.empty()) << "entirely outside the clip";
}

TEST_F(StrokeTest, RotatedCtmStrokesThroughTheInverse)
{
    // A non-uniform rotated CTM: widths come through the inverse CTM.
    set_matrix(0.8f, 0.6f, -1.2f, 1.6f, 0, 0);
    ASSERT_EQ(qm_setlinewidth(pgs, 2), 0);
    path({{'m', {20, 10}}, {'l', {40, 10}}});
    ASSERT_EQ(qm_stroke(pgs), 0);
    ASSERT_EQ(calls("fill_parallelogram").size(), 1u);
    // The width vector is perpendicular to the line in user space: along
    // user y, which the CTM maps to (-1.2, 1.6) per unit; the line is 2
    // units wide.
    long px, py, ax, ay, bx, by;
    ASSERT_EQ(std::sscanf(calls("fill_parallelogram")[0].c_str(),
                          "fill_parallelogram %ld %ld %ld %ld %ld %ld", &px, &py, &ax, &ay, &bx,
                          &by),
              6);
    // Two units of user y map to (-2.4, 3.2) pixels. The absolute values accept the width vector
    // in either direction, and the negative product below still demands that x and y have opposite
    // signs. The tolerance of 2 fixed units allows for rounding.
    EXPECT_NEAR(std::abs(ax), 2 * 1.2 * 256, 2);
    EXPECT_NEAR(std::abs(ay), 2 * 1.6 * 256, 2);
    EXPECT_LT(ax * ay, 0);
    // The line is 20 units along user x, which maps to (16, 12) pixels.
    EXPECT_NEAR(bx, 20 * 0.8 * 256, 2);
    EXPECT_NEAR(by, 20 * 0.6 * 256, 2);
}

// Moves the failure point n one step further on each pass until a stroke completes. Every failing
// pass must return VMerror and leave the path text as it was, so the outline may replace the path
// only after all of it has been built.
TEST_F(StrokeTest, AllocationFailuresReturnVMerrorAndLeaveThePath)
{
    ASSERT_EQ(qm_setlinewidth(pgs, 3), 0);
    const float dash[] = {2, 1};
    ASSERT_EQ(qm_setdash(pgs, dash, 2, 0), 0);
    ASSERT_EQ(qm_setlinejoin(pgs, qm_join_round), 0);
    bool done = false;
    for (long n = 0; n < 2000 && !done; ++n) {
        path({{'m', {10, 10}}, {'l', {20, 10}}, {'l', {20, 20}}, {'z', {0, 0}}});
        ASSERT_EQ(qm_curveto(pgs, 30, 30, 40, 10, 50, 20), 0);
        const std::string before = qm_test_path_text(pgs->path);
        memory.fail_at(n);
        const int code = qm_strokepath2(pgs);
        // Switched off before the checks, so that reading the path back and building the next one
        // cannot meet the failure.
        memory.fail_at(-1);
        if (code == 0) {
            done = true;
            break;
        }
        ASSERT_EQ(code, qm_error_VMerror) << n;
        EXPECT_EQ(qm_test_path_text(pgs->path), before) << n;
    }
    // Reaching the bound of 2000 without a success also fails the test.
    EXPECT_TRUE(done);
}

TEST_F(StrokeTest, ExpansionIsExactForRectilinearPathsAndAllowsForJoins)
{
    ASSERT_EQ(qm_setlinewidth(pgs, 2), 0);
    ASSERT_EQ(qm_setlinecap(pgs, qm_cap_round), 0);
    qm_fixed_point e;
    path({{'m', {10, 10}}, {'l', {20, 10}}, {'l', {20, 20}}});
    // The result 0 goes with an exact expansion, here the half width of one pixel, 256. The
    // slanted path below gets 1, an allowance: the half width times the miter limit, 256 * 10 =
    // 2560.
    EXPECT_EQ(qx_stroke_path_expansion(pgs, pgs->path, &e), 0);
    EXPECT_EQ(e.x, 256);
    EXPECT_EQ(e.y, 256);
    // A slanted two-segment path: the miter limit (10) is allowed for.
    path({{'m', {10, 10}}, {'l', {20, 12}}, {'l', {10, 14}}});
    EXPECT_EQ(qx_stroke_path_expansion(pgs, pgs->path, &e), 1);
    EXPECT_EQ(e.x, 2560);
    // Beyond the fixed range.
    ASSERT_EQ(qm_setlinewidth(pgs, 1e7), 0);
    EXPECT_EQ(qx_stroke_path_expansion(pgs, pgs->path, &e), qm_error_limitcheck);
}

}  // namespace

namespace {

TEST_F(StrokeTest, AntiAliasedStrokeGoesThroughTheAlphaBuffer)
{
    dev->color_info.anti_alias.graphics_bits = 4;
    // A lambda without captures converts to the plain function pointer of the procs table, which
    // is why it finds the log through the device argument.
    dev->procs.copy_alpha = [](qx_device *d, const byte *, int, int, qx_bitmap_id, int x, int y,
                               int w, int h, qx_color_index, int depth) {
        stroketest::log_of(d)->push_back("copy_alpha " + std::to_string(x) + " " +
                                         std::to_string(y) + " " + std::to_string(w) + " " +
                                         std::to_string(h) + " " + std::to_string(depth));
        return 0;
    };
    ASSERT_EQ(qm_setlinewidth(pgs, 2), 0);
    // Dashes of 5 on and 5 off paint x 10 to 15 and 20 to 25, and the last gap runs to the end at
    // 30. That is why the coverage ends near 25.
    const float pattern[] = {5, 5};
    ASSERT_EQ(qm_setdash(pgs, pattern, 2, 0), 0);
    path({{'m', {10, 10}}, {'l', {30, 10}}});
    ASSERT_EQ(qm_stroke(pgs), 0);
    const auto rows = calls("copy_alpha");
    ASSERT_FALSE(rows.empty());
    // Two rows of coverage (y 9 and 10) from x 10 to 25.
    int ymin = 1000, ymax = -1, xmin = 1000, xmax = -1;
    for (const std::string &r : rows) {
        int x, y, w, h, depth;
        ASSERT_EQ(std::sscanf(r.c_str(), "copy_alpha %d %d %d %d %d", &x, &y, &w, &h, &depth), 5);
        EXPECT_EQ(depth, 4);
        // The ends are kept as the last row and column covered, hence the - 1.
        ymin = std::min(ymin, y), ymax = std::max(ymax, y + h - 1);
        xmin = std::min(xmin, x), xmax = std::max(xmax, x + w - 1);
    }
    EXPECT_EQ(ymin, 9);
    EXPECT_EQ(ymax, 10);
    EXPECT_LE(xmin, 10);
    EXPECT_GE(xmax, 24);
    EXPECT_LE(xmax, 25);
    // Width and dash are as they were.
    EXPECT_DOUBLE_EQ(qm_currentlinewidth(pgs), 2);
    EXPECT_FLOAT_EQ(qm_currentdash_pattern(pgs)[0], 5);
    EXPECT_TRUE(qx_path_is_void(pgs->path));
    // The alpha buffer is in place only during the stroke; the state must have its own device back
    // afterwards.
    EXPECT_FALSE(qm_device_is_abuf(pgs->device));
}

}  // namespace

namespace {

using qmtest::retry_type;
using qmtest::RetrySpace;

TEST_F(StrokeTest, RemapRetryKeepsThePathAndARetryStrokes)
{
    RetrySpace space;
    space.rc = {};
    space.rc.ref_count = 1000;  // never freed through the state
    space.type = &retry_type;
    qm_color_space *old = pgs->color[0].color_space;
    pgs->color[0].color_space = &space;
    // Without a device colour the stroke has to map the current colour again, which brings in the
    // retrying space.
    qx_unset_dev_color(pgs);
    path({{'m', {2, 5.5}}, {'l', {10, 5.5}}});
    EXPECT_EQ(qm_stroke(pgs), -103);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(qx_path_is_void(pgs->path)) << "the path stays for the retry";
    // Strokes again without rebuilding the path, which works only because the failed call kept it.
    EXPECT_EQ(qm_stroke(pgs), 0);
    ASSERT_EQ(calls("fill_rectangle").size(), 1u);
    EXPECT_EQ(calls("fill_rectangle")[0], "fill_rectangle 2 5 8 1 42");
    EXPECT_TRUE(qx_path_is_void(pgs->path));
    // The space is a local variable, so the state must stop pointing to it before the test returns
    // and the fixture tears down.
    pgs->color[0].color_space = old;
}

TEST_F(StrokeTest, CharpathModeThreeStrokesIntoTheShowPath)
{
    qm_state *show = qm_state_alloc(mem);
    ASSERT_NE(show, nullptr);
    pgs->show_state = show;
    pgs->charpath_mode = 3;
    ASSERT_EQ(qm_setlinewidth(pgs, 2), 0);
    path({{'m', {10, 10}}, {'l', {20, 10}}});
    ASSERT_EQ(qm_stroke(pgs), 0);
    // The outline of the stroke, one body polygon, went to the show path.
    int all, closed;
    count_subpaths(show->path, &all, &closed);
    // One segment with butt caps has neither joins nor cap polygons, so only its body remains.
    EXPECT_EQ(all, 1);
    EXPECT_EQ(closed, 1);
    // Unlinked before the free so that pgs never holds a pointer to a released state.
    pgs->show_state = nullptr;
    pgs->charpath_mode = 0;
    qm_state_free(show);
}

TEST_F(StrokeTest, RoundCappedLineThroughTheFiller)
{
    // Replaces the logging procedure with the real filler, so the round outline arrives in the log
    // as rectangles that can be measured.
    dev->procs.fill_path = qx_default_fill_path;
    ASSERT_EQ(qm_setlinewidth(pgs, 4), 0);
    ASSERT_EQ(qm_setlinecap(pgs, qm_cap_round), 0);
    path({{'m', {10, 10}}, {'l', {30, 10}}});
    ASSERT_EQ(qm_stroke(pgs), 0);
    int xmin = 1000, ymin = 1000, xmax = -1, ymax = -1;
    long area = 0;
    for (const std::string &r : calls("fill_rectangle")) {
        int x, y, w, h;
        ASSERT_EQ(std::sscanf(r.c_str(), "fill_rectangle %d %d %d %d", &x, &y, &w, &h), 4);
        xmin = std::min(xmin, x), ymin = std::min(ymin, y);
        xmax = std::max(xmax, x + w), ymax = std::max(ymax, y + h);
        // Summing sizes counts an overlapped pixel twice, so the area check below would also show
        // a body or cap painted twice over.
        area += (long)w * h;
    }
    EXPECT_EQ(xmin, 8);
    EXPECT_EQ(xmax, 32);
    EXPECT_EQ(ymin, 8);
    EXPECT_EQ(ymax, 12);
    // The body (20 x 4) and two half discs of radius 2 (about 12.6 pixels).
    EXPECT_NEAR(area, 80 + 12.6, 6);
}

}  // namespace

namespace {

// The first segment is 16760000 pixels long, twice the largest coordinate, so the difference of
// its ends needs more range than the ends themselves. The second segment lies far off the page and
// must add nothing.
TEST_F(StrokeTest, LinesNearTheFixedLimitsPaintOnlyThePage)
{
    dev->procs.fill_path = qx_default_fill_path;
    ASSERT_EQ(qm_setlinewidth(pgs, 10), 0);
    // The gap never falls on the page. Its left edge is 8380000 along the line; 83 periods of
    // 100003 take up 8300249, leaving 79751, well inside a dash of 100000. Both passes therefore
    // expect the same area.
    const float dash[] = {100000, 3};
    for (int dashed = 0; dashed < 2; ++dashed) {
        SCOPED_TRACE(dashed);
        log.clear();
        // A count of 0 turns dashing off for the first pass.
        ASSERT_EQ(qm_setdash(pgs, dash, dashed ? 2 : 0, 0), 0);
        path({{'m', {-8380000, 50}}, {'l', {8380000, 50}}, {'l', {8380000, -8380000}}});
        ASSERT_EQ(qm_stroke(pgs), 0);
        long area = 0;
        for (const std::string &r : calls("fill_rectangle")) {
            int x, y, w, h;
            ASSERT_EQ(std::sscanf(r.c_str(), "fill_rectangle %d %d %d %d", &x, &y, &w, &h), 4);
            EXPECT_GE(x, 0);
            EXPECT_LE(x + w, 100);
            EXPECT_GE(y, 0);
            EXPECT_LE(y + h, 100);
            area += (long)w * h;
        }
        EXPECT_EQ(area, 1000) << "rows 45 to 54 across the page";
    }
}

}  // namespace
