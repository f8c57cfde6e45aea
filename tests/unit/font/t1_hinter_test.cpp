/*
 * Feeds glyphs to the hinter call by call and checks both its inner state and the path calls it
 * makes. A fixture test opens a glyph, mostly with start, adds hints and contours, and ends it
 * with endglyph, which draws the outline and releases the hinter's arrays; the fixture's teardown
 * then fails on memory still held. State such as poles, hints and zones has to be read before
 * endglyph, the recorded path after it. Some tests call a single stage directly on poles or hints
 * set by hand. Unless a test says otherwise the scale is 0.012 pixel per unit, so one pixel is
 * 83.3 units.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "base/errors.h"
#include "t1_hinter_fixture.h"

namespace {

// The plain transform of a glyph point (units) to fixed, as a reference.
fixed plain(double g, double m, double origin_px)
{
    // For example 200 units at 0.012 with origin 0 are 2.4 pixels, 614.4 in 1/256 pixel, and give
    // 614.
    return (fixed)std::lround((g * m + origin_px) * 256);
}

// ---- Mapping -------------------------------------------------------------------

TEST_F(HinterTest, MappingOfTwelvePpem)
{
    // The matrix is held as integers over a power of two: 0.012 * 2^25 is 402653.18, stored as
    // 402653. The pixel sizes are the inverse, 83.33 units or 21333 in 1/256 unit.
    start(0.012, 0, 0, 0.012);
    EXPECT_EQ(h.ctmf.xx, 402653);
    EXPECT_EQ(h.ctmf.yy, 402653);
    EXPECT_EQ(h.ctmf.xy, 0);
    EXPECT_EQ(h.ctmf.denominator, 1 << 25);
    EXPECT_EQ(h.g2o_fraction_bits, 21);
    EXPECT_FALSE(h.pass_through);
    EXPECT_TRUE(h.keep_stem_width);
    EXPECT_TRUE(h.grid_fit_x && h.grid_fit_y);
    // One pixel is 1000/12 units.
    EXPECT_NEAR(h.pixel_gh / 256.0, 1000.0 / 12, 0.01);
    EXPECT_NEAR(h.pixel_gw / 256.0, 1000.0 / 12, 0.01);
    EXPECT_EQ(t1_hinter__endglyph(&h), 0);
}

// Extreme and singular matrices draw the outline plainly transformed.
TEST_F(HinterTest, ExtremeMatricesPassThrough)
{
    struct {
        double xx, xy, yx, yy;
    } cases[] = {
        {5, 0, 0, 5},              // row sum above 4
        {3, 2, 0, 1},              // a row sum of 5
        {0.0005, 0, 0, 0.0005},    // below 1/1024
        {0.01, 0.01, 0.01, 0.01},  // singular
        {200000, 0, 0, 200000},    // beyond the fraction arithmetic
        {0, 0, 0, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.xx);
        // start leaves the recorded calls of the previous case in place, and the checks below
        // index from 0.
        out.ops.clear();
        start(c.xx, c.xy, c.yx, c.yy, 10, 20);
        EXPECT_TRUE(h.pass_through);
        // The hint must have no effect here: the expected points below are computed from the
        // matrix alone.
        ASSERT_EQ(t1_hinter__hstem(&h, 0, U(50)), 0);
        ASSERT_EQ(t1_hinter__rmoveto(&h, U(100), U(0)), 0);
        ASSERT_EQ(t1_hinter__rlineto(&h, U(300), U(0)), 0);
        ASSERT_EQ(t1_hinter__rcurveto(&h, U(0), U(100), U(-50), U(100), U(-100), U(100)), 0);
        ASSERT_EQ(t1_hinter__closepath(&h), 0);
        ASSERT_EQ(t1_hinter__endglyph(&h), 0);
        // Absolute points of the calls above: the move, the line end, the curve's three points and
        // last the advance width 600, which endglyph emits as a closing move. The curve's deltas
        // add up from (400, 0): (400, 100), (350, 200), (250, 300).
        double pts[][2] = {{100, 0}, {400, 0}, {400, 100}, {350, 200}, {250, 300}, {600, 0}};
        std::vector<fixed> want;
        for (auto &p : pts) {
            double x = p[0] * c.xx + p[1] * c.yx + 10, y = p[0] * c.xy + p[1] * c.yy + 20;
            // Coordinates too large for fixed are expected at plus or minus 2^30. At scale 200000,
            // x = 100 units is 20000000 pixels or 5.12e9 in 1/256 pixel, so it is clamped, while y
            // = 0 still gives the origin's 20 * 256.
            want.push_back(
                (fixed)std::clamp(std::lround(x * 256), (long)INT32_MIN / 2, (long)INT32_MAX / 2));
            want.push_back(
                (fixed)std::clamp(std::lround(y * 256), (long)INT32_MIN / 2, (long)INT32_MAX / 2));
        }
        ASSERT_EQ(out.ops.size(), 5u) << out.text();
        const char ops[] = "mlczm";
        // Index in want of each call's first coordinate: two for the move, two for the line, six
        // for the curve, none for the close, so the last move starts at 10.
        const int first[] = {0, 2, 4, -1, 10};
        for (int i = 0; i < 5; i++) {
            EXPECT_EQ(out.ops[i].op, ops[i]);
            int n = ops[i] == 'c' ? 6 : ops[i] == 'z' ? 0 : 2;
            for (int k = 0; k < n; k++)
                EXPECT_NEAR(out.ops[i].v[k], want[first[i] + k], 1) << out.text();
        }
    }
}

TEST_F(HinterTest, LargeCoordinatesDropMatrixBits)
{
    // Large coordinates times a 25-bit matrix would need too many bits, so the hinter trades
    // matrix precision for range while points arrive. The matrix and g2o_fraction_bits shrink
    // together: after one bit xx is 402653 / 2, rounded to 201327.
    start(0.012, 0, 0, 0.012);
    // 2^24 in 1/256 units: one bit less; 2^26: three.
    ASSERT_EQ(t1_hinter__rmoveto(&h, 1 << 24, 0), 0);
    EXPECT_EQ(h.g2o_fraction_bits, 20);
    EXPECT_EQ(h.ctmf.xx, 201327);
    // Ten short of 2^26 this costs one further bit, two in all, from 21 to 19.
    ASSERT_EQ(t1_hinter__rlineto(&h, 0, (1 << 26) - 10), 0);
    EXPECT_EQ(h.g2o_fraction_bits, 19);
    ASSERT_EQ(t1_hinter__rlineto(&h, -(1 << 24), 0), 0);
    ASSERT_EQ(t1_hinter__closepath(&h), 0);
    ASSERT_EQ(t1_hinter__endglyph(&h), 0);
    ASSERT_GE(out.ops.size(), 4u);
    // 65536 units at 0.012 are 786.432 pixels; 262144 units 3145.728.
    EXPECT_NEAR(px(out.ops[0].v[0]), 786.432, 0.01);
    // With two bits gone xx is near 100663, and one unit of it is worth about 0.031 pixel at this
    // length, against 0.004 for the first point. The tolerance is wider for that reason.
    EXPECT_NEAR(px(out.ops[1].v[1]), 3145.728, 0.03);
}

// ---- Collection ----------------------------------------------------------------

TEST_F(HinterTest, CollectionDropsEmptyPieces)
{
    start(0.012, 0, 0, 0.012);
    ASSERT_EQ(t1_hinter__rmoveto(&h, U(10), U(10)), 0);
    // A move straight after a move replaces it: (10, 10) plus (90, -10) leaves one pole at (100,
    // 0).
    ASSERT_EQ(t1_hinter__rmoveto(&h, U(90), U(-10)), 0);
    ASSERT_EQ(h.pole_count, 1);
    EXPECT_EQ(h.pole[0].type, moveto);
    EXPECT_EQ(h.pole[0].gx, U(100));
    ASSERT_EQ(t1_hinter__rlineto(&h, 0, 0), 0);
    EXPECT_EQ(h.pole_count, 1);
    ASSERT_EQ(t1_hinter__rcurveto(&h, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(h.pole_count, 1);
    ASSERT_EQ(t1_hinter__rlineto(&h, U(100), 0), 0);
    ASSERT_EQ(t1_hinter__rlineto(&h, 0, U(100)), 0);
    // This line returns to (100, 0), the start of the contour, so closepath below can retype the
    // pole instead of adding one. contour[1] is then 4, the index at which the next contour
    // begins.
    ASSERT_EQ(t1_hinter__rlineto(&h, U(-100), U(-100)), 0);
    EXPECT_EQ(h.pole_count, 4);
    // The current point is the start: the last pole closes the contour.
    ASSERT_EQ(t1_hinter__closepath(&h), 0);
    EXPECT_EQ(h.pole_count, 4);
    EXPECT_EQ(h.pole[3].type, closepath);
    EXPECT_EQ(h.contour_count, 1);
    EXPECT_EQ(h.contour[1], 4);
    // Away from the start a closing pole is added.
    ASSERT_EQ(t1_hinter__rmoveto(&h, U(300), 0), 0);
    ASSERT_EQ(t1_hinter__rlineto(&h, U(50), 0), 0);
    ASSERT_EQ(t1_hinter__closepath(&h), 0);
    // Four poles of the first contour, then the move to 400, the line to 450 and a closing pole
    // back at 400.
    EXPECT_EQ(h.pole_count, 7);
    EXPECT_EQ(h.pole[6].type, closepath);
    EXPECT_EQ(h.pole[6].gx, U(400));
    ASSERT_EQ(t1_hinter__endglyph(&h), 0);
}

TEST_F(HinterTest, MisplacedFlexCallsAreInvalidFont)
{
    start(0.012, 0, 0, 0.012);
    // Neither call is legal before flex_beg, and a second flex_beg is refused while the first flex
    // is open.
    EXPECT_EQ(t1_hinter__flex_point(&h), qm_error_invalidfont);
    EXPECT_EQ(t1_hinter__flex_end(&h, U(50)), qm_error_invalidfont);
    ASSERT_EQ(t1_hinter__flex_beg(&h), 0);
    EXPECT_EQ(t1_hinter__flex_beg(&h), qm_error_invalidfont);
    for (int i = 0; i < 6; i++) {
        ASSERT_EQ(t1_hinter__rmoveto(&h, U(10), 0), 0);
        ASSERT_EQ(t1_hinter__flex_point(&h), 0);
    }
    // A flex takes seven points, the reference point and six curve points. Six are too few, and
    // the refused flex_end leaves the flex open, which is what makes endglyph fail next. The
    // arrays are released on that error as well, or the teardown would report them.
    EXPECT_EQ(t1_hinter__flex_end(&h, U(50)), qm_error_invalidfont);
    // An unfinished flex at the glyph's end is a bad font too.
    EXPECT_EQ(t1_hinter__endglyph(&h), qm_error_invalidfont);
}

// Runs a flex from (0, 0) whose joint is dy units above the reference point.
static void run_flex(t1_hinter *h, double dy)
{
    ASSERT_EQ(t1_hinter__rmoveto(h, 0, 0), 0);
    ASSERT_EQ(t1_hinter__flex_beg(h), 0);
    // The first entry is the reference point, the next three end the first curve at the joint
    // (100, dy), the last three end the second at (200, 0). Each move is relative to the entry
    // before it, reference point included, so the second one goes from x = 100 back to 30.
    const double pts[7][2] = {{100, 0},  {30, 0},  {60, dy}, {100, dy},
                              {140, dy}, {170, 0}, {200, 0}};
    double x = 0, y = 0;
    for (auto &p : pts) {
        ASSERT_EQ(t1_hinter__rmoveto(h, U(p[0] - x), U(p[1] - y)), 0);
        ASSERT_EQ(t1_hinter__flex_point(h), 0);
        x = p[0];
        y = p[1];
    }
    // The flex height counts in hundredths of a pixel, so 50 sets the limit at half a pixel.
    ASSERT_EQ(t1_hinter__flex_end(h, U(50)), 0);
}

TEST_F(HinterTest, FlexBecomesLineOrTwoCurves)
{
    // Half a pixel at 12 ppem is 41.7 units: a joint 30 units up is flat.
    for (double dy : {30.0, 60.0}) {
        SCOPED_TRACE(dy);
        // At 0.012 a joint 30 units up is 0.36 pixel, under the limit, and one line pole to (200,
        // 0) remains. At 60 units it is 0.72 pixel, and both curves are kept as six poles after
        // the move.
        start(0.012, 0, 0, 0.012);
        run_flex(&h, dy);
        if (dy < 40) {
            ASSERT_EQ(h.pole_count, 2);
            EXPECT_EQ(h.pole[1].type, oncurve);
            EXPECT_EQ(h.pole[1].gx, U(200));
        } else {
            ASSERT_EQ(h.pole_count, 7);
            const int types[] = {offcurve, offcurve, oncurve, offcurve, offcurve, oncurve};
            for (int i = 0; i < 6; i++)
                EXPECT_EQ(h.pole[1 + i].type, types[i]);
            EXPECT_EQ(h.pole[3].gy, U(dy));
        }
        ASSERT_EQ(t1_hinter__endglyph(&h), 0);
    }
    // In pass-through (no grid fitting) the same with the path calls.
    for (double dy : {30.0, 60.0}) {
        out.ops.clear();
        start(0.012, 0, 0, 0.012, 0, 0, false, 600, true);
        ASSERT_TRUE(h.pass_through);
        run_flex(&h, dy);
        ASSERT_EQ(t1_hinter__endglyph(&h), 0);
        std::string ops;
        for (auto &o : out.ops)
            ops += o.op;
        // No closepath was called: the z comes from endglyph, which closes the open contour, and
        // the last m is the advance point.
        EXPECT_EQ(ops, dy < 40 ? "mlzm" : "mcczm") << out.text();
        // The end of the flex is x = 200 in both forms: the first coordinate of the line, or the
        // fifth of the second curve.
        EXPECT_NEAR(out.ops[dy < 40 ? 1 : 2].v[dy < 40 ? 0 : 4], plain(200, 0.012, 0), 1);
    }
    // Under a matrix beyond the fraction arithmetic the joint is far off.
    out.ops.clear();
    start(1e7, 0, 0, 1e7);
    ASSERT_TRUE(h.float_pass);
    run_flex(&h, 30);
    ASSERT_EQ(t1_hinter__endglyph(&h), 0);
    std::string ops;
    for (auto &o : out.ops)
        ops += o.op;
    EXPECT_EQ(ops, "mcczm") << out.text();
}

TEST_F(HinterTest, HintMasksExtendRanges)
{
    start(0.012, 0, 0, 0.012);
    ASSERT_EQ(t1_hinter__hstem(&h, 0, U(50)), 0);
    ASSERT_EQ(t1_hinter__hstem(&h, U(300), U(50)), 0);
    ASSERT_EQ(h.hint_range_count, 2);
    ASSERT_EQ(t1_hinter__rmoveto(&h, U(10), 0), 0);
    // Mask bits run from the high end: 0x80 is the first declared stem, 0x40 the second. So 0xC0
    // keeps both active and 0x80 switches the second off.
    const std::uint8_t both = 0xC0, first = 0x80;
    ASSERT_EQ(t1_hinter__hint_mask(&h, &both, 1), 0);
    EXPECT_EQ(h.hint_range_count, 2);  // still open: extended
    ASSERT_EQ(t1_hinter__rlineto(&h, U(10), 0), 0);
    ASSERT_EQ(t1_hinter__hint_mask(&h, &first, 1), 0);
    // Ranges are measured in poles. The move and one line make two poles, so the second stem's
    // range ends at 2. An end_pole of -1 marks a range that is still open.
    EXPECT_EQ(h.hint_range[1].end_pole, 2);
    // Closed at this very pole count: reopened.
    ASSERT_EQ(t1_hinter__hint_mask(&h, &both, 1), 0);
    EXPECT_EQ(h.hint_range_count, 2);
    EXPECT_EQ(h.hint_range[1].end_pole, -1);
    ASSERT_EQ(t1_hinter__hint_mask(&h, &first, 1), 0);
    // The extra line raises the pole count to 3, past the end of the closed range. Reopening that
    // range would cover a pole drawn while the stem was off, so a new one is needed.
    ASSERT_EQ(t1_hinter__rlineto(&h, U(10), 0), 0);
    // Closed earlier: a new range.
    ASSERT_EQ(t1_hinter__hint_mask(&h, &both, 1), 0);
    EXPECT_EQ(h.hint_range_count, 3);
    EXPECT_EQ(h.hint[1].range_index, 2);
    EXPECT_EQ(h.hint_range[2].beg_pole, 3);
    // A stem points at its newest range, and next leads back to the older one: 2, then 1.
    EXPECT_EQ(h.hint_range[2].next, 1);
    // Type 1 replacement: the primary count is kept, every range ends.
    ASSERT_EQ(t1_hinter__drop_hints(&h), 0);
    // The expected 3 equals the number of ranges, while two stems were declared.
    EXPECT_EQ(h.primary_hint_count, 3);
    EXPECT_EQ(h.hint_range[0].end_pole, 3);
    ASSERT_EQ(t1_hinter__endglyph(&h), 0);
}

// A bottom edge bulging 20 units into the glyph over 600 units, within half a
// pixel (41.7 units) at 12 ppem, is flattened; the hint edge on it follows.
TEST_F(HinterTest, HiddenFlexIsFlattened)
{
    start(0.012, 0, 0, 0.012);
    // The lower edge is declared at 20, on the top of the bulge, not at the corners' height.
    // Flattening has to take it down to 0 with the poles, or the stem would match no pole; the
    // upper edge 20 + 480 = 500 stays.
    ASSERT_EQ(t1_hinter__hstem(&h, U(20), U(480)), 0);
    polygon({{0, 0},
             {100, 10},
             {200, 20},
             {300, 20},
             {400, 10},
             {600, 0},
             {600, 250},
             {600, 500},
             {0, 500}});
    // Nine points and the closing pole. The flattening happens at the next move, not at closepath,
    // so the count is still complete here.
    ASSERT_EQ(h.pole_count, 10);
    ASSERT_EQ(t1_hinter__rmoveto(&h, 0, 0), 0);  // closes the search
    // The four bulge poles are gone, 10 - 4 = 6, and the new move is the seventh. The contour
    // table has to shrink with them, so contour[1] is 6.
    ASSERT_EQ(h.pole_count, 7);
    EXPECT_EQ(h.pole[1].gx, U(600));
    EXPECT_EQ(h.pole[1].gy, 0);
    EXPECT_EQ(h.contour[1], 6);
    EXPECT_EQ(h.hint[0].g0, 0);
    EXPECT_EQ(h.hint[0].ag0, 0);
    EXPECT_EQ(h.hint[0].g1, U(500));
    ASSERT_EQ(t1_hinter__endglyph(&h), 0);

    // Bulging out of the glyph, or deeper than half a pixel, it stays.
    for (double d : {-20.0, 45.0}) {
        // At -20 the bulge is shallow enough but points outward; at 45 it points inward but
        // exceeds 41.7 units. Either way all ten poles stay, and the move makes eleven.
        start(0.012, 0, 0, 0.012);
        polygon({{0, 0},
                 {100, d / 2},
                 {200, d},
                 {300, d},
                 {400, d / 2},
                 {600, 0},
                 {600, 250},
                 {600, 500},
                 {0, 500}});
        ASSERT_EQ(t1_hinter__rmoveto(&h, 0, 0), 0);
        EXPECT_EQ(h.pole_count, 11) << d;
        ASSERT_EQ(t1_hinter__endglyph(&h), 0);
    }
}

// ---- Stems and zones -----------------------------------------------------------

TEST_F(HinterTest, StemWidthsRoundToWholePixels)
{
    start(0.012, 0, 0, 0.012);
    t1_glyph_space_coord P = h.pixel_gh;
    ASSERT_EQ(P, 21333);
    // The hint is made by hand and handed straight to align_stem_width, without entering the
    // hinter's list.
    t1_hint stem{};
    stem.type = hstem;
    stem.stem_snap_index0 = -1;
    struct {
        // In units of a pixel P the widths are 0.6, 1.4, 1.5, 0.1 and 3. They round to the nearest
        // whole pixel but not below one, so even 0.1 becomes P. The half case is 21333 + 10666 =
        // 31999, and is expected to go up to 42666.
        t1_glyph_space_coord w, want;
    } cases[] = {
        {P * 6 / 10, P}, {P * 14 / 10, P}, {P + P / 2, 2 * P}, {P / 10, P}, {3 * P, 3 * P},
    };
    for (auto &c : cases) {
        t1_glyph_space_coord w = c.w;
        t1_hinter__align_stem_width(&h, &w, &stem);
        EXPECT_EQ(w, c.want) << c.w;
    }
    // Without keep stem width nothing changes.
    h.keep_stem_width = false;
    t1_glyph_space_coord w = P * 14 / 10;
    t1_hinter__align_stem_width(&h, &w, &stem);
    EXPECT_EQ(w, P * 14 / 10);
    ASSERT_EQ(t1_hinter__endglyph(&h), 0);
}

TEST_F(HinterTest, StemSnapWithinOnePixelKeepsStandardWidth)
{
    data.StdHW = {1, {80}};
    data.StemSnapH = {2, {78, 100}};
    data.StdVW = {1, {90}};
    data.StemSnapV = {2, {60, 200}};
    start(0.012, 0, 0, 0.012);
    // Index 0 holds horizontal stems, 1 vertical ones. 78 and 100 lie 22 units apart, under one
    // pixel of 83.3, and StdHW's 80 is all that remains. 60 and 200 lie 140 apart, so both stay,
    // and StdVW's 90 is not among them.
    ASSERT_EQ(h.stem_snap_count[0], 1);
    EXPECT_EQ(h.stem_snap[0][0], U(80));
    ASSERT_EQ(h.stem_snap_count[1], 2);
    EXPECT_EQ(h.stem_snap[1][0], U(60));
    EXPECT_EQ(h.stem_snap[1][1], U(200));
    ASSERT_EQ(t1_hinter__endglyph(&h), 0);
}

// A rectangle 100..200 wide whose top at 700 + d has an hstem edge, under
// the top zone 700..810; returns the device y of its top.
static fixed zone_top(HinterTest *t, t1_hinter &h, recording_path &out, double d)
{
    (void)t;
    // The stem reaches from 650 + d to 700 + d, so its upper edge lies on the rectangle's top.
    // Checks in here are EXPECT because a fatal ASSERT needs a function returning void.
    EXPECT_EQ(t1_hinter__hstem(&h, U(650 + d), U(50)), 0);
    double top = 700 + d;
    double x = 0, y = 0;
    const double pts[][2] = {{100, 0}, {200, 0}, {200, top}, {100, top}};
    for (int i = 0; i < 4; i++) {
        if (i == 0)
            EXPECT_EQ(t1_hinter__rmoveto(&h, U(pts[i][0] - x), U(pts[i][1] - y)), 0);
        else
            EXPECT_EQ(t1_hinter__rlineto(&h, U(pts[i][0] - x), U(pts[i][1] - y)), 0);
        x = pts[i][0];
        y = pts[i][1];
    }
    EXPECT_EQ(t1_hinter__closepath(&h), 0);
    EXPECT_EQ(t1_hinter__endglyph(&h), 0);
    EXPECT_GE(out.ops.size(), 3u) << out.text();
    // The third call is the line to (200, top). A shorter record gives 0, so a failure shows as a
    // wrong height and not as a read past the end.
    return out.ops.size() >= 3 ? out.ops[2].v[1] : 0;
}

TEST_F(HinterTest, OvershootRules)
{
    data.BlueValues = {4, {-15, 0, 700, 810}};
    struct {
        float blue_scale;
        double d;
        double want_px;
    } cases[] = {
        // Suppressed at 12 ppem (BlueScale above 0.012): always the flat 8.4 -> 8.
        {0.039625f, 0, 8},
        {0.039625f, 20, 8},
        {0.039625f, 60, 8},
        {0.039625f, 100, 8},
        // Below half a pixel flat, up to a pixel exactly one pixel more, beyond kept.
        {0.005f, 0, 8},
        {0.005f, 20, 8},
        {0.005f, 60, 9},
        {0.005f, 100, 10},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.blue_scale << " " << c.d);
        data.BlueScale = c.blue_scale;
        out.ops.clear();
        start(0.012, 0, 0, 0.012);
        // The scale is 0.012 in all rows: a BlueScale of 0.039625 lies above it and suppresses
        // overshoots, 0.005 lies below and does not.
        EXPECT_EQ(h.suppress_overshoots, c.blue_scale > 0.01f);
        EXPECT_NEAR(px(zone_top(this, h, out, c.d)), c.want_px, 1.0 / 256);
    }
}

TEST_F(HinterTest, FamilyZonesReplaceOnlyMatchingZones)
{
    data.BlueValues = {4, {-15, 0, 700, 715}};
    data.FamilyBlues = {4, {-15, 0, 700.3f, 715.3f}};
    start(0.012, 0, 0, 0.012);
    ASSERT_EQ(h.zone_count, 2);
    // The zone value is expected truncated, not rounded as U would do: 700.3 * 256 is 179276.8 and
    // gives 179276, where U gives 179277.
    EXPECT_EQ(h.zone[1].y, (int)(700.3f * 256));
    EXPECT_EQ(h.zone[1].overshoot_y, (int)(715.3f * 256));
    EXPECT_EQ(h.zone[1].type, t1_zone_top);
    ASSERT_EQ(t1_hinter__endglyph(&h), 0);

    // These family zones are 5 and 10 units away from the font's own, too far to replace them
    // although both distances are well under a pixel. The extra family zone at -250 is not added
    // either, so the count stays 2.
    data.FamilyBlues = {4, {-20, 0, 690, 705}};
    data.FamilyOtherBlues = {2, {-250, -240}};
    start(0.012, 0, 0, 0.012);
    ASSERT_EQ(h.zone_count, 2);
    EXPECT_EQ(h.zone[0].y, 0);
    // In a bottom zone the upper value 0 is the flat edge and the lower one the overshoot; in a
    // top zone it is the other way round.
    EXPECT_EQ(h.zone[0].overshoot_y, U(-15));
    EXPECT_EQ(h.zone[1].y, U(700));
    ASSERT_EQ(t1_hinter__endglyph(&h), 0);
}

TEST_F(HinterTest, HstemsSharingAnEdgeGetOneValue)
{
    start(0.012, 0, 0, 0.012);
    t1_hint a{}, b{};
    a.type = b.type = hstem;
    // Both stems start at 300, but a was aligned to 301 and b to 296. Left so, poles on the shared
    // edge would have two targets. The value from the zone wins over the merely aligned one.
    a.g0 = b.g0 = U(300);
    a.g1 = U(350);
    b.g1 = U(380);
    a.ag0 = U(301);
    a.ag1 = U(351);
    a.aligned0 = a.aligned1 = aligned;
    b.ag0 = U(296);
    b.ag1 = U(377);
    b.aligned0 = topzone;
    b.aligned1 = aligned;
    h.hint[0] = a;
    h.hint[1] = b;
    h.hint_count = 2;
    t1_hinter__align_common_edges(&h);
    EXPECT_EQ(h.hint[0].ag0, U(296));
    EXPECT_EQ(h.hint[1].ag0, U(296));
    EXPECT_EQ(h.hint[0].aligned0, topzone);
    // The lower edge of a moved by 5 units while its upper edge stayed, so that upper edge is
    // downgraded to weak.
    EXPECT_EQ(h.hint[0].aligned1, weak);
    // The stems were written straight into the array, without ranges, so they are taken out again
    // before endglyph works through the hints.
    h.hint_count = 0;
    ASSERT_EQ(t1_hinter__endglyph(&h), 0);
}

// ---- Glyph end -----------------------------------------------------------------

TEST_F(HinterTest, UnhintedGlyphsKeepTheirCoordinates)
{
    // No hints; then hints under a 45-degree rotation (no axis fitted).
    const double c = 0.012 * std::sqrt(0.5);
    // The stems lie exactly on the square's edges, and 101 * 0.012 = 1.212 is far from a whole
    // pixel. If an axis were fitted, the points would visibly move.
    struct {
        double xx, xy, yx, yy;
        bool hints;
    } cases[] = {{0.012, 0, 0, 0.012, false}, {c, c, -c, c, true}};
    for (auto &k : cases) {
        out.ops.clear();
        start(k.xx, k.xy, k.yx, k.yy, 10, 20, false, 650);
        EXPECT_FALSE(h.pass_through);
        if (k.hints) {
            EXPECT_FALSE(h.grid_fit_x || h.grid_fit_y);
            ASSERT_EQ(t1_hinter__vstem(&h, U(101), U(53)), 0);
            ASSERT_EQ(t1_hinter__hstem(&h, 0, U(53)), 0);
        }
        polygon({{101, 0}, {154, 0}, {154, 53}, {101, 53}});
        ASSERT_EQ(t1_hinter__endglyph(&h), 0);
        const double pts[][2] = {{101, 0}, {154, 0}, {154, 53}, {101, 53}, {650, 0}};
        ASSERT_EQ(out.ops.size(), 6u) << out.text();
        // Calls 0 to 3 are the corners and 4 the close, which has no coordinates, so the advance
        // point is read from 5.
        const int at[] = {0, 1, 2, 3, 5};
        for (int i = 0; i < 5; i++) {
            double x = pts[i][0] * k.xx + pts[i][1] * k.yx + 10;
            double y = pts[i][0] * k.xy + pts[i][1] * k.yy + 20;
            EXPECT_NEAR(px(out.ops[at[i]].v[0]), x, 1.0 / 256) << out.text();
            EXPECT_NEAR(px(out.ops[at[i]].v[1]), y, 1.0 / 256) << out.text();
        }
        EXPECT_EQ(out.ops[4].op, 'z');
        EXPECT_EQ(out.ops.back().op, 'm');  // the advance point, last
    }
}

// A 12 ppem "H": two vstems, a crossbar hstem and the baseline and cap zones.
TEST_F(HinterTest, TwelvePpemH)
{
    data.BlueValues = {4, {-15, 0, 662, 677}};
    data.StdHW = {1, {70}};
    data.StdVW = {1, {80}};
    start(0.012, 0, 0, 0.012, 100.3, 200.7);
    ASSERT_EQ(t1_hinter__hstem(&h, U(300), U(70)), 0);
    ASSERT_EQ(t1_hinter__vstem(&h, U(50), U(80)), 0);
    ASSERT_EQ(t1_hinter__vstem(&h, U(470), U(80)), 0);
    const std::vector<std::pair<double, double>> pts = {
        {50, 0},    {130, 0},   {130, 300}, {470, 300}, {470, 0},   {550, 0},
        {550, 662}, {470, 662}, {470, 370}, {130, 370}, {130, 662}, {50, 662}};
    polygon(pts);
    ASSERT_EQ(t1_hinter__endglyph(&h), 0);
    // Twelve points give one move and eleven lines, followed by the close and the advance move.
    ASSERT_EQ(out.ops.size(), pts.size() + 2) << out.text();
    // The device origin is rounded to (100, 201) pixels.
    auto X = [&](int i) { return px(out.ops[i].v[0]) - 100; };
    auto Y = [&](int i) { return px(out.ops[i].v[1]) - 201; };
    auto whole = [](double v) { return std::fabs(v - std::round(v)) <= 1.0 / 256; };
    // The x values 50, 130, 470 and 550 are all edges of a vstem, so every x must be whole. In y
    // just 300 and 370 lie on a stem, the crossbar.
    for (std::size_t i = 0; i < pts.size(); i++) {
        EXPECT_TRUE(whole(X((int)i))) << i << "\n" << out.text();
        if (pts[i].second == 300 || pts[i].second == 370) {
            EXPECT_TRUE(whole(Y((int)i))) << i << "\n" << out.text();
        }
    }
    // Stem widths: 80 units (0.96 px) and the crossbar 70 units (0.84 px) become one pixel.
    EXPECT_NEAR(X(1) - X(0), 1, 1.0 / 256);
    EXPECT_NEAR(X(5) - X(4), 1, 1.0 / 256);
    EXPECT_NEAR(Y(9) - Y(2), 1, 1.0 / 256);
    // The baseline and the top (unaligned extremes, no stem there) stay.
    EXPECT_NEAR(Y(0), 0, 1.0 / 256);
    // The cap height is 7.944 pixels and stays there: its zone alone does not pull poles to the
    // grid when no stem edge lies on them.
    EXPECT_NEAR(Y(6), 662 * 0.012, 1.0 / 256);
}

// An "i": a stem with a dot section whose centre lies within a unit of the
// stem's aligned centre (125 units, 1.5 px), and an isolated dot.
TEST_F(HinterTest, DotSections)
{
    start(0.012, 0, 0, 0.012);
    // The stem is 0.96 pixel wide and becomes one pixel, centred at 1.5 pixels or 125 units.
    ASSERT_EQ(t1_hinter__vstem(&h, U(100), U(80)), 0);
    polygon({{100, 0}, {180, 0}, {180, 450}, {100, 450}});
    ASSERT_EQ(t1_hinter__rmoveto(&h, 0, 0), 0);
    ASSERT_EQ(t1_hinter__dotsection(&h), 0);
    // The dot's centre is (102.5 + 149.25) / 2 = 125.875 units, less than one unit from the
    // stem's, so its x must not change. dotsection works as a switch: the first call opens the
    // section and the second ends it.
    polygon({{102.5, 550}, {149.25, 550}, {149.25, 630}, {102.5, 630}});
    ASSERT_EQ(t1_hinter__dotsection(&h), 0);
    ASSERT_EQ(t1_hinter__endglyph(&h), 0);
    // Five calls for the stem (0 to 4), five for the dot (5 to 9) and the advance point. The extra
    // move before the dot merges with the dot's own move.
    ASSERT_EQ(out.ops.size(), 11u) << out.text();
    EXPECT_EQ(px(out.ops[1].v[0]) - px(out.ops[0].v[0]), 1) << out.text();
    // x kept (centre 125.875 units): 102.5 units is 1.23 px, 149.25 units 1.791 px.
    EXPECT_NEAR(px(out.ops[5].v[0]), 102.5 * 0.012, 1.0 / 256) << out.text();
    EXPECT_NEAR(px(out.ops[6].v[0]), 149.25 * 0.012, 1.0 / 256) << out.text();
    // The stem itself was not touched by the dot.
    EXPECT_NEAR(px(out.ops[0].v[1]), 0, 1.0 / 256) << out.text();
    // y has no aligned pole at the dot: centred on the half-pixel grid.
    double dot_y = (px(out.ops[5].v[1]) + px(out.ops[7].v[1])) / 2;
    EXPECT_NEAR(dot_y * 2, std::round(dot_y * 2), 1.0 / 64) << out.text();
    EXPECT_NEAR(px(out.ops[7].v[1]) - px(out.ops[5].v[1]), 80 * 0.012, 1.0 / 128);

    // An isolated dot is centred on the half-pixel grid in both axes.
    out.ops.clear();
    start(0.012, 0, 0, 0.012);
    ASSERT_EQ(t1_hinter__rmoveto(&h, U(233), U(517)), 0);
    ASSERT_EQ(t1_hinter__dotsection(&h), 0);
    polygon({{233, 517}, {301, 517}, {301, 585}, {233, 585}});
    ASSERT_EQ(t1_hinter__dotsection(&h), 0);
    ASSERT_EQ(t1_hinter__endglyph(&h), 0);
    ASSERT_EQ(out.ops.size(), 6u) << out.text();
    // The centre is (267, 551) units, or (3.204, 6.612) pixels, and the nearest half-pixel point
    // is (3, 6.5). That is a shift of 0.204 in x, well beyond the 1/64 checked below.
    double cx = (px(out.ops[0].v[0]) + px(out.ops[1].v[0])) / 2;
    double cy = (px(out.ops[0].v[1]) + px(out.ops[2].v[1])) / 2;
    EXPECT_NEAR(cx * 2, std::round(cx * 2), 1.0 / 64) << out.text();
    EXPECT_NEAR(cy * 2, std::round(cy * 2), 1.0 / 64) << out.text();
    EXPECT_GT(std::fabs(cx - 267 * 0.012), 1.0 / 64);  // it did move
    EXPECT_NEAR(px(out.ops[1].v[0]) - px(out.ops[0].v[0]), 68 * 0.012, 1.0 / 128);
}

TEST_F(HinterTest, InterpolationBetweenAlignedPoles)
{
    start(0.012, 0, 0, 0.012);
    // Contour 0: poles 0 and 2 aligned in x (0 -> 10, 200 -> 230); pole 1 lies
    // beyond pole 0, pole 3 between them. Contour 1 has no aligned pole.
    const double pts[][2] = {{0, 0}, {-20, 500}, {200, 1000}, {100, 1100}};
    polygon({{0, 0}, {-20, 500}, {200, 1000}, {100, 1100}});
    polygon({{800, 0}, {900, 0}, {900, 100}});
    (void)pts;
    // Four points and a closing pole make poles 0 to 4, three points and a closing pole 5 to 8.
    ASSERT_EQ(h.pole_count, 9);
    // interpolate_other_poles is called directly here, outside endglyph, so contour starts are
    // first turned into ordinary on-curve poles by hand.
    for (int i = 0; i < h.pole_count; i++)
        if (h.pole[i].type == moveto)
            h.pole[i].type = oncurve;
    h.pole[0].ax = U(10);
    h.pole[0].aligned_x = aligned;
    h.pole[2].ax = U(230);
    h.pole[2].aligned_x = aligned;
    h.pole[6].ax = U(777);  // kept as it is
    t1_hinter__interpolate_other_poles(&h);
    EXPECT_EQ(h.pole[0].ax, U(10));
    // Pole 1 is at -20, outside the aligned span 0 to 200, so it takes over pole 0's shift of +10.
    EXPECT_EQ(h.pole[1].ax, U(-10));  // beyond pole 0: moves with it
    EXPECT_EQ(h.pole[2].ax, U(230));
    // Pole 3 is at 100, inside the span, which grows from 200 to 220: 10 + 100 * 220 / 200 = 120.
    // The tolerance of 8 is in 1/256 unit and covers the rounded ratio.
    EXPECT_NEAR(h.pole[3].ax, U(120), 8);  // between: proportionally (20.12 ratio)
    // With no aligned pole in the contour nothing is computed: ax stays as it was, be it the 777
    // set above or the original 900.
    EXPECT_EQ(h.pole[6].ax, U(777));
    EXPECT_EQ(h.pole[7].ax, U(900));
    // y has no aligned pole at all.
    for (int i = 0; i < h.pole_count; i++)
        EXPECT_EQ(h.pole[i].ay, h.pole[i].gy);
    ASSERT_EQ(t1_hinter__endglyph(&h), 0);
}

// ---- Contour directions --------------------------------------------------------

// The signed area of recorded subpaths (lines and curve end points only).
std::vector<double> subpath_areas(const recording_path &out)
{
    std::vector<double> areas;
    std::vector<std::pair<double, double>> pts;
    // Adds the shoelace sum of the points so far, positive for counter-clockwise. The index wraps
    // round, so the closing side needs no point of its own. Fewer than three points are dropped,
    // which keeps the final advance move out of the result.
    auto flush = [&] {
        if (pts.size() > 2) {
            double a = 0;
            for (std::size_t i = 0; i < pts.size(); i++) {
                auto &p = pts[i];
                auto &q = pts[(i + 1) % pts.size()];
                a += p.first * q.second - p.second * q.first;
            }
            areas.push_back(a / 2);
        }
        pts.clear();
    };
    for (const recorded_op &o : out.ops) {
        if (o.op == 'm') {
            flush();
            pts.push_back({o.v[0] / 256.0, o.v[1] / 256.0});
        } else if (o.op == 'l') {
            pts.push_back({o.v[0] / 256.0, o.v[1] / 256.0});
        } else if (o.op == 'c') {
            // Control points are added as well, so the value is the area of the control polygon.
            // The tests compare its sign, not its size.
            pts.push_back({o.v[0] / 256.0, o.v[1] / 256.0});
            pts.push_back({o.v[2] / 256.0, o.v[3] / 256.0});
            pts.push_back({o.v[4] / 256.0, o.v[5] / 256.0});
        }
    }
    flush();
    return areas;
}

// A circle-like contour of four curves, counter-clockwise unless cw.
void ring(t1_hinter *h, double cx, double cy, double r, bool cw)
{
    // 0.5523 of the radius is the usual handle length for a quarter circle drawn as one cubic. For
    // r = 250 the handles are 138 units. dir runs the angle backwards for a clockwise ring.
    const double k = 0.5523 * r, dir = cw ? -1 : 1;
    auto P = [&](int i) {
        double a = dir * i * M_PI / 2;
        return std::pair{cx + r * std::cos(a), cy + r * std::sin(a)};
    };
    // Unit tangent at P(i) in the direction of travel. The handle after a point goes along it, the
    // handle before the next point against it.
    auto T = [&](int i) {
        double a = dir * i * M_PI / 2;
        return std::pair{-dir * std::sin(a), dir * std::cos(a)};
    };
    double x = h->cx / 256.0, y = h->cy / 256.0;
    // Absolute points are rounded to whole units before the difference is taken, so rounding does
    // not build up from call to call and the fourth curve ends exactly on the start.
    auto rel = [&](double nx, double ny, t1_glyph_space_coord *dx, t1_glyph_space_coord *dy) {
        *dx = U(std::round(nx) - x);
        *dy = U(std::round(ny) - y);
        x = std::round(nx);
        y = std::round(ny);
    };
    t1_glyph_space_coord d[6];
    rel(P(0).first, P(0).second, &d[0], &d[1]);
    ASSERT_EQ(t1_hinter__rmoveto(h, d[0], d[1]), 0);
    for (int i = 0; i < 4; i++) {
        rel(P(i).first + k * T(i).first, P(i).second + k * T(i).second, &d[0], &d[1]);
        rel(P(i + 1).first - k * T(i + 1).first, P(i + 1).second - k * T(i + 1).second, &d[2],
            &d[3]);
        rel(P(i + 1).first, P(i + 1).second, &d[4], &d[5]);
        ASSERT_EQ(t1_hinter__rcurveto(h, d[0], d[1], d[2], d[3], d[4], d[5]), 0);
    }
    ASSERT_EQ(t1_hinter__closepath(h), 0);
}

TEST_F(HinterTest, LetterOInnerContourReversed)
{
    for (bool inner_cw : {false, true}) {
        SCOPED_TRACE(inner_cw);
        out.ops.clear();
        // fix_signs makes start declare the font as not a resource, which turns on the contour
        // direction repair.
        start(0.012, 0, 0, 0.012, 0, 0, true);
        ASSERT_TRUE(h.fix_contour_sign);
        // The outer ring is counter-clockwise in both passes. The inner one must come out
        // clockwise whether it has to be reversed or was right already.
        ring(&h, 300, 300, 250, false);
        ring(&h, 300, 300, 150, inner_cw);
        ASSERT_EQ(t1_hinter__endglyph(&h), 0);
        auto a = subpath_areas(out);
        ASSERT_EQ(a.size(), 2u) << out.text();
        EXPECT_GT(a[0], 0);
        EXPECT_LT(a[1], 0);
    }
}

// Rings crossing a ring or a square edge: curve-curve and curve-line
// crossings leave the directions alone; the same ring well inside is fixed.
TEST_F(HinterTest, CurvedContoursCrossing)
{
    // The first ring reaches x = 570, past the outer ring's 550. The second spans -20 to 180 and
    // cuts the square's left and bottom sides. The last two lie wholly inside with the wrong
    // direction, so they alone are turned.
    struct {
        const char *name;
        bool square;       // outer contour a square 0..500, else a ring r 250 at (300, 300)
        double cx, cy, r;  // inner ring, counter-clockwise
        bool reversed;
    } cases[] = {
        {"ring crossing ring", false, 420, 300, 150, false},
        {"ring crossing square", true, 80, 80, 100, false},
        {"ring inside square", true, 250, 250, 100, true},
        {"ring inside ring", false, 300, 300, 100, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        out.ops.clear();
        start(0.012, 0, 0, 0.012, 0, 0, true);
        if (c.square)
            polygon({{0, 0}, {500, 0}, {500, 500}, {0, 500}});
        else
            ring(&h, 300, 300, 250, false);
        ring(&h, c.cx, c.cy, c.r, false);
        ASSERT_EQ(t1_hinter__endglyph(&h), 0);
        auto a = subpath_areas(out);
        ASSERT_EQ(a.size(), 2u) << out.text();
        EXPECT_GT(a[0], 0);
        EXPECT_EQ(a[1] < 0, c.reversed);
    }
}

TEST(HinterCurves, WindingAndCrossingHelpers)
{
    // A quarter of a circle of radius 1000 (in 1/256 units) around the origin
    // sweeps pi/2; seen from outside it sweeps little; through the origin it
    // is undefined.
    const std::int64_t r = 1000 * 256, k = 552 * 256;
    double a = curve_winding_angle_rec(6, r, 0, r, k, k, r, 0, r);
    EXPECT_NEAR(a, M_PI / 2, 1e-3);
    // The same arc moved five radii along x: from (6r, 0) to (5r, r) the angle is atan(1/5), about
    // 0.197.
    double b = curve_winding_angle_rec(6, r + 5 * r, 0, r + 5 * r, k, k + 5 * r, r, 5 * r, r);
    EXPECT_LT(std::fabs(b), 0.3);
    // A flat curve along the x axis from -r to r meets the origin, where no angle exists; -100000
    // is the return value for that.
    EXPECT_EQ(curve_winding_angle_rec(6, -r, 0, -r / 2, 0, r / 2, 0, r, 0), -100000);
    // A length below one unit (256) gets no sample, one unit gets one, and sides of 4 and 3 units
    // get three.
    EXPECT_EQ(bar_samples(255, 0), 0);
    EXPECT_EQ(bar_samples(256, 0), 1);
    EXPECT_EQ(bar_samples(4 * 256, 3 * 256), 3);
}

TEST_F(HinterTest, UnclearNestingsAreLeftAlone)
{
    using poly = std::vector<std::pair<double, double>>;
    auto square = [](double x, double y, double s, bool cw) {
        poly p = {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}};
        // Reversing all but the first point flips the direction while the contour keeps its
        // starting corner.
        if (cw)
            std::reverse(p.begin() + 1, p.end());
        return p;
    };
    struct {
        const char *name;
        std::vector<poly> contours;
        int parts;
    } cases[] = {
        {"touching", {square(0, 0, 500, false), {{0, 0}, {200, 100}, {100, 200}}}, 1},
        {"crossing", {square(0, 0, 300, false), square(200, 200, 300, false)}, 1},
        {"six",
         {square(0, 0, 1200, false), square(100, 100, 1000, false), square(200, 200, 800, false),
          square(300, 300, 600, false), square(400, 400, 400, false), square(500, 500, 200, false)},
         1},
        {"three parts", {square(0, 0, 500, false), square(100, 100, 300, false)}, 3},
        {"side by side", {square(0, 0, 100, true), square(300, 0, 100, true)}, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        out.ops.clear();
        start(0.012, 0, 0, 0.012, 0, 0, true);
        std::vector<double> want;
        for (auto &p : c.contours) {
            polygon(p);
            double a = 0;
            for (std::size_t i = 0; i < p.size(); i++)
                a += p[i].first * p[(i + 1) % p.size()].second -
                     p[i].second * p[(i + 1) % p.size()].first;
            want.push_back(a);
        }
        // With parts = 3 the subglyph is ended twice after the contours, and endglyph ends the
        // last one.
        for (int i = 1; i < c.parts; i++)
            ASSERT_EQ(t1_hinter__end_subglyph(&h), 0);
        ASSERT_EQ(t1_hinter__endglyph(&h), 0);
        auto got = subpath_areas(out);
        ASSERT_EQ(got.size(), want.size()) << out.text();
        // Want holds doubled areas, which does no harm as the signs alone are compared.
        for (std::size_t i = 0; i < got.size(); i++)
            EXPECT_EQ(got[i] > 0, want[i] > 0) << i;
    }
}

// ---- Memory --------------------------------------------------------------------

TEST_F(HinterTest, FailingAllocatorGivesVMerror)
{
    for (int grown : {0, 1}) {
        SCOPED_TRACE(grown);
        start(0.012, 0, 0, 0.012);
        ASSERT_EQ(t1_hinter__rmoveto(&h, U(1), 0), 0);
        // The refusal comes with at least 101 poles collected in one pass and at least 201 in the
        // other. The lines zigzag by one unit, so none is empty and each adds a pole.
        int n = grown ? 200 : 100;
        for (int i = 0; i < n; i++)
            ASSERT_EQ(t1_hinter__rlineto(&h, U(1), U(i % 2 ? 1 : -1)), 0);
        for (int i = 0; i < 40; i++)
            ASSERT_EQ(t1_hinter__hstem(&h, U(i), U(10)), 0);
        memory.fail_all(true);
        int code = 0;
        // The arrays may still have free room, so lines are added until one needs a larger array;
        // the loop ends at the first error.
        for (int i = 0; i < 400 && code == 0; i++)
            code = t1_hinter__rlineto(&h, U(1), U(i % 2 ? 1 : -1));
        EXPECT_EQ(code, qm_error_VMerror);
        memory.fail_all(false);
        // A refused growth must leave the old poles intact: with the allocator working again, the
        // glyph still ends normally and gives everything back.
        EXPECT_EQ(t1_hinter__endglyph(&h), 0);
        EXPECT_EQ(h.pole, nullptr);
        EXPECT_EQ(memory.live(), 0) << memory.live_names();
    }
}

// 130 poles on one stem edge: the application list (120 in the record) must
// grow at the glyph's end; refused, the glyph ends with VMerror, unexported.
TEST_F(HinterTest, ApplicationListGrowthFailure)
{
    start(0.012, 0, 0, 0.012);
    ASSERT_EQ(t1_hinter__hstem(&h, 0, U(40)), 0);
    ASSERT_EQ(t1_hinter__rmoveto(&h, 0, 0), 0);
    // The 130 lines stay on y = 0, the stem's lower edge, and run to x = 260, from where the
    // contour goes up to 40 and back.
    for (int i = 0; i < 130; i++)
        ASSERT_EQ(t1_hinter__rlineto(&h, U(2), 0), 0);
    ASSERT_EQ(t1_hinter__rlineto(&h, 0, U(40)), 0);
    ASSERT_EQ(t1_hinter__rlineto(&h, U(-260), 0), 0);
    ASSERT_EQ(t1_hinter__closepath(&h), 0);
    // Failing starts after the poles are collected, so the refusal can just hit allocations made
    // inside endglyph.
    memory.fail_all(true);
    EXPECT_EQ(t1_hinter__endglyph(&h), qm_error_VMerror);
    memory.fail_all(false);
    // Drawing comes after alignment, so an error there leaves the path without a single call, not
    // with half a glyph.
    EXPECT_TRUE(out.ops.empty()) << out.text();
    EXPECT_EQ(memory.live(), 0) << memory.live_names();
}

// The TrueType grid fitter's use: no zones, stems from its stem finder with
// side masks; the edges land on the pixel grid.
TEST_F(HinterTest, TrueTypeStemsWithSideMasks)
{
    t1_hinter__init(&h, &out.path);
    qm_matrix m{0.024f, 0, 0, 0.024f, 0, 0}, id{1, 0, 0, 1, 0, 0};
    ASSERT_EQ(t1_hinter__set_mapping(&h, &m, &id, &id, 0, 0, 0, 0, 0, 0, true), 0);
    ASSERT_EQ(t1_hinter__set_font42_data(&h, 1, nullptr, false), 0);
    EXPECT_TRUE(h.autohinting);
    EXPECT_EQ(h.zone_count, 0);
    ASSERT_EQ(t1_hinter__sbw(&h, 0, 0, U(500), 0), 0);
    // A negative width measures downwards: the stem lies between 690 and 660.
    ASSERT_EQ(t1_hinter__overall_hstem(&h, U(690), U(-30), 2), 0);
    ASSERT_EQ(t1_hinter__vstem(&h, U(110), U(70)), 0);
    polygon({{110, 0}, {180, 0}, {180, 660}, {400, 660}, {400, 690}, {110, 690}});
    ASSERT_EQ(t1_hinter__endglyph(&h), 0);
    ASSERT_EQ(out.ops.size(), 8u) << out.text();
    // These four calls have x = 110 or 180, the vstem's edges. Call 3 at x = 400 lies on no vstem
    // and keeps its 9.6 pixels.
    for (int i : {0, 1, 2, 5})  // the vstem's poles
        EXPECT_EQ(out.ops[i].v[0] % 256, 0) << i << "\n" << out.text();
    EXPECT_NEAR(px(out.ops[3].v[0]), 400 * 0.024, 1.0 / 256) << out.text();
    // 690 * 0.024 is 16.56 pixels, rounded to 17. The stem's 30 units are 0.72 pixel and become
    // one pixel, which puts its lower edge at 16.
    EXPECT_NEAR(px(out.ops[4].v[1]), std::round(690 * 0.024), 1.0 / 256) << out.text();
    EXPECT_NEAR(px(out.ops[4].v[1]) - px(out.ops[3].v[1]), 1, 1.0 / 256) << out.text();
}

TEST_F(HinterTest, PathErrorsAreReturned)
{
    start(0.012, 0, 0, 0.012);
    polygon({{0, 0}, {100, 0}, {100, 100}});
    // The move is accepted and the first line refused, so endglyph has to pass on the path's own
    // code -12 unchanged.
    out.fail_at = 1;
    EXPECT_EQ(t1_hinter__endglyph(&h), -12);
    EXPECT_EQ(out.ops.size(), 1u);
}

}  // namespace

namespace {

// Random call sequences with random matrices, extreme values and misplaced
// calls: every glyph ends with 0 or an error, never a sanitizer report, and
// the arrays are released.
TEST_F(HinterTest, RandomCallSequencesEndCleanly)
{
    std::uint32_t seed = 12345;
    // A fixed seed makes a failing run repeatable. The low eight bits are dropped because in a
    // generator modulo 2^32 they repeat after short periods. Calls with several value() arguments
    // draw them in an order C++ leaves open, so another compiler may produce other sequences.
    auto rnd = [&seed](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    // Half the values lie within 100 units of zero, like real glyph steps. The others are 0,
    // anything up to 2^29 either way, or the limits of the integer type, to strain sums and
    // products.
    auto value = [&]() -> t1_glyph_space_coord {
        switch (rnd(6)) {
        case 0:
            return 0;
        case 1:
            return (t1_glyph_space_coord)rnd(1 << 30) - (1 << 29);
        case 2:
            return rnd(2) ? INT32_MAX : INT32_MIN;
        default:
            return (t1_glyph_space_coord)rnd(200 * 256) - 100 * 256;
        }
    };
    // A mix of ordinary scales, 3.9 just under the row sum limit of 4, and values that force
    // pass-through, down to the zero matrix. The skew added below can push 3.9 over the limit: 3.9
    // + 1.3 = 5.2.
    const double scales[] = {0.012, 0.05, 1e-4, 3.9, 7, 1e6, 0};
    long written = 0, errors = 0;
    for (int g = 0; g < 1500; g++) {
        out.ops.clear();
        double s = scales[rnd(7)];
        data.BlueValues = {4, {-15, 0, 700, 720}};
        data.StemSnapH = {3, {30, 80, 200}};
        data.StemSnapV = {2, {40, 90}};
        start(s, rnd(3) ? 0 : s / 3, rnd(4) ? 0 : -s / 2, rnd(5) ? s : -s, rnd(100), rnd(100),
              rnd(2) == 0);
        for (int n = (int)rnd(60); n > 0; n--) {
            const std::uint8_t mask[2] = {(std::uint8_t)rnd(256), (std::uint8_t)rnd(256)};
            // Results are ignored on purpose in the cases below: many of these calls are misplaced
            // and may well fail, and the hinter has to stay usable afterwards.
            switch (rnd(16)) {
            case 0:
                t1_hinter__rmoveto(&h, value(), value());
                break;
            case 1:
            case 2:
                t1_hinter__rlineto(&h, value(), value());
                break;
            case 3:
                t1_hinter__rcurveto(&h, value(), value(), value(), value(), value(), value());
                break;
            case 4:
                t1_hinter__closepath(&h);
                break;
            case 5:
                t1_hinter__hstem(&h, value(), value());
                break;
            case 6:
                t1_hinter__vstem(&h, value(), value());
                break;
            case 7:
                // The length 0 to 2 does not exceed the two bytes of mask.
                t1_hinter__hint_mask(&h, mask, (int)rnd(3));
                break;
            case 8:
                t1_hinter__drop_hints(&h);
                break;
            case 9:
                t1_hinter__dotsection(&h);
                break;
            case 10:
                // Taken one time in three, since an open flex changes how the following moves are
                // treated.
                if (rnd(3) == 0)
                    t1_hinter__flex_beg(&h);
                break;
            case 11:
                t1_hinter__flex_point(&h);
                break;
            case 12:
                t1_hinter__flex_end(&h, value());
                break;
            case 13:
                t1_hinter__end_subglyph(&h);
                break;
            case 14:
                t1_hinter__sbw_seac(&h, value(), value());
                break;
            default:
                t1_hinter__setcurrentpoint(&h, value(), value());
                break;
            }
        }
        // Most flexes are finished with moves, as fonts do.
        if (h.flex_count != 0 && rnd(4) != 0) {
            while (h.flex_count < 8) {
                t1_hinter__rmoveto(&h, value(), value());
                t1_hinter__flex_point(&h);
            }
            // Earlier stray flex_point calls may leave too few points: -10.
            EXPECT_LE(t1_hinter__flex_end(&h, value()), 0);
        }
        int code = t1_hinter__endglyph(&h);
        EXPECT_LE(code, 0);
        errors += code < 0;
        written += (long)out.ops.size();
        // Holds for refused glyphs as well as for good ones. The next line is an ASSERT, so a leak
        // stops the run at the glyph that caused it.
        EXPECT_EQ(h.pole, nullptr);
        ASSERT_EQ(memory.live(), 0) << memory.live_names();
    }
    // The sequences did reach the path, and some were refused.
    EXPECT_GT(written, 10000);
    // Without these two lower bounds the test would also pass if the sequences drew nothing or met
    // no error.
    EXPECT_GT(errors, 10);
}

}  // namespace
