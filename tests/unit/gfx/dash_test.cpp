// Dash expansion: dashes along lines and round closed subpaths, adaptation,
// dash segments for pieces under half a pixel, and zero-length segments;
// periods passed over outside a visible box.
#include <sstream>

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
    EXPECT_EQ(expand("m 0 0 l 2560 0", {3, 2}, 0), "moveto 0 0\nlineto 768 0 /8\n"
                                                   "moveto 1280 0\nlineto 2048 0 /12\n"
                                                   "moveto 2560 0\nlineto 2560 0 /4\n");
}

TEST_F(DashTest, OffsetStartsInsideThePattern)
{
    // Offset 4 starts one unit into the gap of [3 2]: ink from 1 to 4 and 6 to 9.
    EXPECT_EQ(expand("m 0 0 l 2560 0", {3, 2}, 4), "moveto 256 0\nlineto 1024 0 /12\n"
                                                   "moveto 1536 0\nlineto 2304 0 /12\n"
                                                   "moveto 2560 0\n");
}

TEST_F(DashTest, ClosedSubpathStartingInInkRunsThroughTheStart)
{
    // Square of side 10, [20 20] offset 5: one dash from the middle of the
    // fourth side through the start corner to the middle of the second.
    const std::string text = expand("m 0 0 l 2560 0 l 2560 2560 l 0 2560 z", {20, 20}, 5);
    EXPECT_EQ(text, "moveto 0 1280\nlineto 0 0 /12\nlineto 2560 0 /12\nlineto 2560 1280 /12\n"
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
    EXPECT_EQ(expand("m 0 0 l 2304 0", {2, 2}, 0), "moveto 0 0\nlineto 384 0 /8\n"
                                                   "moveto 768 0\nlineto 1152 0 /12\n"
                                                   "moveto 1536 0\nlineto 1920 0 /12\n"
                                                   "moveto 2304 0\nlineto 2304 0 /4\n");
}

TEST_F(DashTest, DashesUnderHalfAPixelBecomeDashSegments)
{
    // [0.25 0.75] on 2 units: the quarter-unit dashes (64 units) carry the
    // line's direction as their tangent; the gap ending at the end leaves a
    // dot there, a line since it is measured from the last boundary.
    EXPECT_EQ(expand("m 0 0 l 512 0", {0.25f, 0.75f}, 0), "moveto 0 0\ndash 64 0 512 0 /8\n"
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

// The subpaths of a path's text, each from its moveto on.
std::vector<std::string> subpaths_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("moveto", 0) == 0 || out.empty())
            out.emplace_back();
        out.back() += line + "\n";
    }
    return out;
}

// A point of the subpath's text lies in the box.
bool reaches(const std::string &sub, const qm_fixed_rect &box)
{
    std::istringstream in(sub);
    std::string op;
    long x, y;
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        if (l >> op >> x >> y && x >= box.p.x && x <= box.q.x && y >= box.p.y && y <= box.q.y)
            return true;
    }
    return false;
}

TEST_F(DashTest, PeriodsOutsideAVisibleBoxArePassedOverKeepingThePhase)
{
    // Each path is tens of thousands of dashes long and the box holds a few;
    // with the box the expansion must hold the same dashes there, at the same
    // places, and far fewer dashes overall, every one of them also one of
    // the full expansion.
    struct Case {
        const char *name, *script;
        std::vector<float> pattern;
        double offset;
        bool adapt;
        qm_fixed_rect box;
    };
    const Case cases[] = {
        {"slanted line, four elements",
         "m -2560000 100 l 2560000 900",
         {0.7f, 0.3f, 0.2f, 0.5f},
         0.3,
         false,
         {{-2560, -2560}, {2560, 2560}}},
        {"closed square starting in ink, odd count",
         "m -2560000 -2560000 l 2560000 -2560000 l 2560000 2560000 l -2560000 2560000 z",
         {3.42f},
         1,
         false,
         {{-2560, -2562560}, {2560, -2557440}}},
        {"box near the end",
         "m -2560000 0 l 2560000 0",
         {2, 1},
         0,
         false,
         {{2550000, -256}, {2560000, 256}}},
        {"adapted", "m 0 0 l 5120000 3", {2, 2}, 0, true, {{2555000, -256}, {2565000, 256}}},
        {"line passing the box",
         "m -2560000 5000 l 2560000 5000",
         {1, 1},
         0,
         false,
         {{-2560, -2560}, {2560, 2560}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qm_setdashadapt(pgs, c.adapt);
        ASSERT_EQ(qm_setdash(pgs, c.pattern.data(), (uint)c.pattern.size(), c.offset), 0);
        qx_path_new(&src);
        qx_path_new(&dst);
        ASSERT_EQ(qm_test_path_build(&src, c.script), 0);
        ASSERT_EQ(qx_path_add_dash_expansion(&src, &dst, pgs), 0);
        const std::vector<std::string> full = subpaths_of(qm_test_path_text(&dst));
        qx_path_new(&dst);
        ASSERT_EQ(qx_path_add_dash_expansion(&src, &dst, pgs, &c.box), 0);
        const std::vector<std::string> part = subpaths_of(qm_test_path_text(&dst));
        EXPECT_GT(full.size(), 4000u);
        EXPECT_LT(part.size(), 2000u);
        size_t i = 0, seen = 0;
        for (const std::string &sub : full) {
            const bool in_box = reaches(sub, c.box);
            if (i < part.size() && part[i] == sub) {
                ++i;
                seen += in_box;
            } else {
                EXPECT_FALSE(in_box) << "missing: " << sub;
            }
        }
        EXPECT_EQ(i, part.size()) << "not among the full dashes: "
                                  << part[std::min(i, part.size() - 1)];
        if (std::string(c.name) != "line passing the box")
            EXPECT_GT(seen, 2u);
    }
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
