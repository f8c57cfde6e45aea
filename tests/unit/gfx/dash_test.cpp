// Dash expansion: dashes along lines and round closed subpaths, adaptation,
// dash segments for pieces under half a pixel, and zero-length segments.
#include "gfx/stroke_fixture.h"

namespace {

using stroketest::count_subpaths;

struct DashTest : gfxtest::GstateTest {
    qx_path src{}, dst{};
    void SetUp() override
    {
        GstateTest::SetUp();
        set_matrix(1, 0, 0, 1, 0, 0);
        qx_path_init_local(&src, mem);
        qx_path_init_local(&dst, mem);
    }
    void TearDown() override
    {
        qx_path_free(&src, "DashTest");
        qx_path_free(&dst, "DashTest");
        GstateTest::TearDown();
    }
    // Expands the script (fixed units) under the pattern; the result as text.
    std::string expand(const char *script, std::initializer_list<float> pattern, double offset)
    {
        std::vector<float> v(pattern);
        EXPECT_EQ(qm_setdash(pgs, v.data(), (uint)v.size(), offset), 0);
        EXPECT_EQ(qm_test_path_build(&src, script), 0);
        EXPECT_EQ(qx_path_add_dash_expansion(&src, &dst, pgs), 0);
        return qm_test_path_text(&dst);
    }
};

TEST_F(DashTest, LineWithGapEndingAtItsEndGetsAZeroLengthPiece)
{
    // 10 units with [3 2]: dashes 0-3 and 5-8, and a zero-length piece at 10.
    EXPECT_EQ(expand("m 0 0 l 2560 0", {3, 2}, 0),
              "moveto 0 0\nlineto 768 0 /8\n"
              "moveto 1280 0\nlineto 2048 0 /12\n"
              "moveto 2560 0\nlineto 2560 0 /4\n");
}

TEST_F(DashTest, OffsetStartsInsideThePattern)
{
    // Offset 4 starts one unit into the gap of [3 2]: ink from 1 to 4 and 6 to 9.
    EXPECT_EQ(expand("m 0 0 l 2560 0", {3, 2}, 4),
              "moveto 256 0\nlineto 1024 0 /12\n"
              "moveto 1536 0\nlineto 2304 0 /12\n"
              "moveto 2560 0\n");
}

TEST_F(DashTest, ClosedSubpathStartingInInkRunsThroughTheStart)
{
    // Square of side 10, [20 20] offset 5: one dash from the middle of the
    // fourth side through the start corner to the middle of the second.
    const std::string text =
        expand("m 0 0 l 2560 0 l 2560 2560 l 0 2560 z", {20, 20}, 5);
    EXPECT_EQ(text,
              "moveto 0 1280\nlineto 0 0 /12\nlineto 2560 0 /12\nlineto 2560 1280 /12\n"
              "moveto 2560 2560\n");
    int all, closed;
    count_subpaths(&dst, &all, &closed);
    EXPECT_EQ(all, 1);
}

TEST_F(DashTest, ClosedSubpathAllInInkStaysClosed)
{
    expand("m 0 0 l 2560 0 l 2560 2560 l 0 2560 z", {1000, 1}, 0);
    int all, closed;
    count_subpaths(&dst, &all, &closed);
    EXPECT_EQ(all, 1);
    EXPECT_EQ(closed, 1);
}

TEST_F(DashTest, AdaptationFitsWholeRepetitionsIntoASegment)
{
    // Length 9 with pattern length 4: scale 9/4/3 = 0.75, three repetitions
    // of 1.5 on and 1.5 off.
    qm_setdashadapt(pgs, true);
    EXPECT_EQ(expand("m 0 0 l 2304 0", {2, 2}, 0),
              "moveto 0 0\nlineto 384 0 /8\n"
              "moveto 768 0\nlineto 1152 0 /12\n"
              "moveto 1536 0\nlineto 1920 0 /12\n"
              "moveto 2304 0\nlineto 2304 0 /4\n");
}

TEST_F(DashTest, DashesUnderHalfAPixelBecomeDashSegments)
{
    // [0.25 0.75] on 2 units: the quarter-unit dashes (64 units) carry the
    // line's direction as their tangent; the gap ending at the end leaves a
    // dot there, a line since it is measured from the last boundary.
    EXPECT_EQ(expand("m 0 0 l 512 0", {0.25f, 0.75f}, 0),
              "moveto 0 0\ndash 64 0 512 0 /8\n"
              "moveto 256 0\ndash 320 0 512 0 /12\n"
              "moveto 512 0\nlineto 512 0 /4\n");
}

TEST_F(DashTest, ZeroLengthSegmentsAreSkippedUnlessRoundCapsOrDots)
{
    EXPECT_EQ(expand("m 0 0 l 0 0", {3, 2}, 0), "moveto 0 0\n") << "no subpath";
    qx_path_new(&src);
    qx_path_new(&dst);
    ASSERT_EQ(qm_setlinecap(pgs, qm_cap_round), 0);
    EXPECT_EQ(expand("m 0 0 l 0 0", {3, 2}, 0), "moveto 0 0\nlineto 0 0\n");
}

TEST_F(DashTest, WithoutAPatternThePathIsCopied)
{
    ASSERT_EQ(qm_test_path_build(&src, "m 0 0 l 2560 0 l 2560 2560"), 0);
    ASSERT_EQ(qx_path_add_dash_expansion(&src, &dst, pgs), 0);
    EXPECT_EQ(qm_test_path_text(&dst), qm_test_path_text(&src));
}

TEST_F(DashTest, StrokedDashesOfALine)
{
    // Through the stroker: the two dashes are two parallelograms, the
    // zero-length piece at the end draws nothing with butt caps.
    std::vector<std::string> &lg = log;
    qmtest::RecordingDevice *dev = set_recorder(100, 100);
    dev->procs.fill_parallelogram = stroketest::log_parallelogram;
    set_matrix(1, 0, 0, 1, 0, 0);
    ASSERT_EQ(qm_setfilladjust(pgs, 0, 0), 0);
    ASSERT_EQ(qm_setlinewidth(pgs, 2), 0);
    const float pattern[] = {3, 2};
    ASSERT_EQ(qm_setdash(pgs, pattern, 2, 0), 0);
    ASSERT_EQ(qm_moveto(pgs, 10, 10), 0);
    ASSERT_EQ(qm_lineto(pgs, 20, 10), 0);
    ASSERT_EQ(qm_stroke(pgs), 0);
    int parallelograms = 0;
    for (auto &l : lg)
        parallelograms += l.rfind("fill_parallelogram", 0) == 0;
    EXPECT_EQ(parallelograms, 2);
}

}  // namespace
