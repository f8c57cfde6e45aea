#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "gfx/path.h"
#include "support/failing_memory.h"
#include "support/path_text.h"

namespace {

// Every test frees its paths; the allocator then must hold nothing.
class PathTest : public ::testing::Test {
  protected:
    qm_test_failing_memory memory;
    qm_memory_t *mem = memory.mem();

    void TearDown() override
    {
        EXPECT_EQ(memory.live(), 0) << memory.live_names();
        EXPECT_EQ(memory.bad_frees(), 0);
    }
};

TEST_F(PathTest, BuildingStatesAndSubpaths)
{
    struct {
        const char *script;
        int code;
        int subpaths;
        std::uint8_t flags;
        const char *text;
    } cases[] = {
        {"m 0 0 m 10 20 l 30 40", 0, 1, psf_last_draw, "moveto 10 20\nlineto 30 40\n"},
        {"m 5 5 z", 0, 1, psf_last_closepath, "moveto 5 5\nclosepath\n"},
        {"m 0 0 l 1 1 z z", 0, 1, psf_last_closepath, "moveto 0 0\nlineto 1 1\nclosepath\n"},
        {"z", 0, 0, 0, ""},
        {"l 1 1", qm_error_nocurrentpoint, 0, 0, ""},
        {"c 1 1 2 2 3 3", qm_error_nocurrentpoint, 0, 0, ""},
        {"m 0 0 l 1 0 z l 2 2", 0, 2, psf_last_draw,
         "moveto 0 0\nlineto 1 0\nclosepath\nmoveto 0 0\nlineto 2 2\n"},
        {"m 0 0 l 1 0 m 7 8", 0, 1, psf_last_moveto, "moveto 0 0\nlineto 1 0\nmoveto 7 8\n"},
    };
    for (auto &c : cases) {
        qx_path path;
        qx_path_init_local(&path, mem);
        EXPECT_EQ(qm_test_path_build(&path, c.script), c.code) << c.script;
        EXPECT_EQ(path.subpath_count, c.subpaths) << c.script;
        EXPECT_EQ(path.state_flags, c.flags) << c.script;
        EXPECT_EQ(qm_test_path_text(&path), c.text) << c.script;
        qx_path_free(&path, "test");
    }
}

TEST_F(PathTest, CurveCountsAndDash)
{
    qx_path path;
    qx_path_init_local(&path, mem);
    ASSERT_EQ(qm_test_path_build(&path, "m 0 0 c 1 2 3 4 5 6 m 9 9 c 1 1 2 2 3 3"), 0);
    EXPECT_EQ(path.curve_count, 2);
    EXPECT_EQ(qx_path_current_subpath(&path)->curve_count, 1);
    EXPECT_TRUE(qx_path_has_curves(&path));
    ASSERT_EQ(qx_path_add_dash_notes(&path, 4, 4, 1, 0, sn_dash_head), 0);
    EXPECT_EQ(qm_test_path_text(&path), "moveto 0 0\ncurveto 1 2 3 4 5 6\n"
                                        "moveto 9 9\ncurveto 1 1 2 2 3 3\ndash 4 4 1 0 /4\n");
    qx_path_free(&path, "test");
}

TEST_F(PathTest, BboxSetRefusesPointsOutside)
{
    qx_path path;
    qx_path_init_local(&path, mem);
    path.bbox_set = 1;
    path.bbox = {{0, 0}, {100, 100}};
    EXPECT_EQ(qx_path_add_point(&path, 101, 0), qm_error_rangecheck);
    EXPECT_EQ(path.state_flags, 0);
    ASSERT_EQ(qx_path_add_point(&path, 0, 0), 0);
    // Only the first control point lies outside.
    EXPECT_EQ(qx_path_add_curve_notes(&path, -1, 50, 50, 50, 100, 100, sn_none),
              qm_error_rangecheck);
    EXPECT_EQ(qx_path_add_curve_notes(&path, 0, 50, 50, 50, 100, 100, sn_none), 0);
    EXPECT_EQ(qx_path_add_relative_point(&path, 1, 0), qm_error_rangecheck);
    qx_path_free(&path, "test");
}

TEST_F(PathTest, RelativeMoveto)
{
    qx_path path;
    qx_path_init_local(&path, mem);
    EXPECT_EQ(qx_path_add_relative_point(&path, 1, 1), qm_error_nocurrentpoint);
    ASSERT_EQ(qx_path_add_point(&path, max_fixed - 255, 0), 0);
    EXPECT_EQ(qx_path_add_relative_point(&path, 256, 0), qm_error_limitcheck);
    EXPECT_EQ(qx_path_add_relative_point(&path, -255, 7), 0);
    EXPECT_EQ(path.position.x, max_fixed - 510);
    EXPECT_EQ(path.position.y, 7);
    path.state_flags |= psf_position_outside;
    EXPECT_EQ(qx_path_add_relative_point(&path, 1, 1), qm_error_limitcheck);
    qx_path_free(&path, "test");
}

TEST_F(PathTest, LinesKeepWhatWasAddedBeforeAFailure)
{
    qm_fixed_point pts[] = {{10, 0}, {10, 10}, {500, 500}, {0, 10}};
    qx_path path;
    qx_path_init_local(&path, mem);
    path.bbox_set = 1;
    path.bbox = {{0, 0}, {100, 100}};
    ASSERT_EQ(qx_path_add_point(&path, 0, 0), 0);
    EXPECT_EQ(qx_path_add_lines_notes(&path, pts, 4, sn_not_first), qm_error_rangecheck);
    EXPECT_EQ(qm_test_path_text(&path), "moveto 0 0\nlineto 10 0 /1\nlineto 10 10 /1\n");
    EXPECT_EQ(path.position.x, 10);
    EXPECT_EQ(path.position.y, 10);
    EXPECT_EQ(path.state_flags, psf_last_draw);
    qx_path_free(&path, "test");

    // An allocation failure on the third line.
    qx_path_init_local(&path, mem);
    ASSERT_EQ(qx_path_add_point(&path, 0, 0), 0);
    memory.fail_at(3);  // the subpath start, then two lines
    EXPECT_EQ(qx_path_add_lines_notes(&path, pts, 4, sn_none), qm_error_VMerror);
    EXPECT_EQ(qm_test_path_text(&path), "moveto 0 0\nlineto 10 0\nlineto 10 10\n");
    memory.fail_at(-1);
    qx_path_free(&path, "test");
}

TEST_F(PathTest, OutOfMemoryKeepsThePath)
{
    qx_path path;
    qx_path_init_local(&path, mem);
    ASSERT_EQ(qm_test_path_build(&path, "m 0 0 l 1 0"), 0);
    memory.fail_all(true);
    EXPECT_EQ(qx_path_add_line_notes(&path, 2, 2, sn_none), qm_error_VMerror);
    EXPECT_EQ(qx_path_add_curve_notes(&path, 2, 2, 3, 3, 4, 4, sn_none), qm_error_VMerror);
    EXPECT_EQ(qx_path_close_subpath_notes(&path, sn_none), qm_error_VMerror);
    EXPECT_EQ(qx_path_add_dash_notes(&path, 2, 2, 1, 0, sn_none), qm_error_VMerror);
    EXPECT_EQ(qx_path_alloc(mem, "test"), nullptr);
    memory.fail_all(false);
    EXPECT_EQ(qm_test_path_text(&path), "moveto 0 0\nlineto 1 0\n");
    EXPECT_EQ(path.position.x, 1);
    qx_path_free(&path, "test");
}

TEST_F(PathTest, SharedSegmentsAreCopiedOnWrite)
{
    qx_path *a = qx_path_alloc(mem, "test");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(qm_test_path_build(a, "m 0 0 l 10 0 l 10 10"), 0);
    qx_path b;
    ASSERT_EQ(qx_path_init_local_shared(&b, a, mem), 0);
    EXPECT_EQ(a->segments, b.segments);
    EXPECT_EQ(a->segments->rc.ref_count, 2);
    qm_fixed_point pts[] = {{0, 10}};
    ASSERT_EQ(qx_path_add_lines_notes(&b, pts, 1, sn_none), 0);
    ASSERT_EQ(qx_path_close_subpath_notes(&b, sn_none), 0);
    EXPECT_NE(a->segments, b.segments);
    EXPECT_EQ(a->segments->rc.ref_count, 1);
    EXPECT_EQ(qm_test_path_text(a), "moveto 0 0\nlineto 10 0\nlineto 10 10\n");
    EXPECT_EQ(qm_test_path_text(&b),
              "moveto 0 0\nlineto 10 0\nlineto 10 10\nlineto 0 10\nclosepath\n");
    // Emptying one of two sharers gives it a fresh holder.
    qx_path c;
    ASSERT_EQ(qx_path_init_contained_shared(&c, a, mem, "test"), 0);
    ASSERT_EQ(qx_path_new(&c), 0);
    EXPECT_TRUE(qx_path_is_null(&c));
    EXPECT_EQ(qm_test_path_text(a), "moveto 0 0\nlineto 10 0\nlineto 10 10\n");
    qx_path_free(&c, "test");
    qx_path_free(&b, "test");
    qx_path_free(a, "test");
}

TEST_F(PathTest, LocalSegmentsAreNeverShared)
{
    qx_path local, other;
    qx_path_init_local(&local, mem);
    ASSERT_EQ(qm_test_path_build(&local, "m 0 0 l 5 5"), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(qx_path_init_local_shared(&other, &local, mem), qm_error_Fatal);
    EXPECT_EQ(qx_path_alloc_shared(&local, mem, "test"), nullptr);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Attempt to share (local) segments of path!"), std::string::npos) << err;
    qx_path_free(&local, "test");
}

TEST_F(PathTest, AssignmentSharesOrMovesSegments)
{
    // Preserve: the local segments move into a heap holder that both use.
    qx_path from, to;
    qx_path_init_local(&from, mem);
    qx_path_init_local(&to, mem);
    ASSERT_EQ(qm_test_path_build(&from, "m 1 1 l 2 2"), 0);
    ASSERT_EQ(qm_test_path_build(&to, "m 9 9 l 8 8"), 0);
    ASSERT_EQ(qx_path_assign_preserve(&to, &from), 0);
    EXPECT_EQ(to.segments, from.segments);
    EXPECT_EQ(from.segments->rc.ref_count, 2);
    EXPECT_EQ(qm_test_path_text(&to), "moveto 1 1\nlineto 2 2\n");
    ASSERT_EQ(qx_path_add_line_notes(&from, 3, 3, sn_none), 0);
    EXPECT_EQ(qm_test_path_text(&to), "moveto 1 1\nlineto 2 2\n");
    qx_path_free(&from, "test");
    qx_path_free(&to, "test");

    // Free between two local paths: the chain moves without allocating.
    qx_path_init_local(&from, mem);
    qx_path_init_local(&to, mem);
    ASSERT_EQ(qm_test_path_build(&from, "m 1 1 l 2 2 z"), 0);
    ASSERT_EQ(qm_test_path_build(&to, "m 9 9 l 8 8"), 0);
    long before = memory.allocations();
    ASSERT_EQ(qx_path_assign_free(&to, &from), 0);
    EXPECT_EQ(memory.allocations(), before);
    EXPECT_EQ(to.segments, &to.local_segments);
    EXPECT_EQ(qm_test_path_text(&to), "moveto 1 1\nlineto 2 2\nclosepath\n");
    ASSERT_EQ(qx_path_add_line_notes(&to, 4, 4, sn_none), 0);
    qx_path_free(&to, "test");
}

TEST_F(PathTest, PopCloseAndRectangle)
{
    qx_path path;
    qx_path_init_local(&path, mem);
    EXPECT_EQ(qx_path_pop_close_notes(&path, sn_none), qm_error_unknownerror);
    ASSERT_EQ(qm_test_path_build(&path, "m 0 0 l 10 0 l 10 10 l 0 0"), 0);
    qm_fixed_rect box;
    ASSERT_EQ(qx_path_bbox(&path, &box), 0);  // caches the box through the popped line
    ASSERT_EQ(qx_path_pop_close_notes(&path, sn_none), 0);
    EXPECT_EQ(qm_test_path_text(&path), "moveto 0 0\nlineto 10 0\nlineto 10 10\nclosepath\n");
    ASSERT_EQ(qx_path_bbox(&path, &box), 0);
    EXPECT_EQ(box.q.x, 10);
    EXPECT_EQ(qx_path_pop_close_notes(&path, sn_none), qm_error_unknownerror);
    ASSERT_EQ(qx_path_add_rectangle(&path, 20, 30, 40, 50), 0);
    EXPECT_EQ(qm_test_path_text(&path),
              "moveto 0 0\nlineto 10 0\nlineto 10 10\nclosepath\n"
              "moveto 20 30\nlineto 20 50\nlineto 40 50\nlineto 40 30\nclosepath\n");
    qx_path_free(&path, "test");
}

TEST_F(PathTest, PartialArc)
{
    qx_path path;
    qx_path_init_local(&path, mem);
    ASSERT_EQ(qx_path_add_point(&path, 25600, 0), 0);
    ASSERT_EQ(
        qx_path_add_partial_arc_notes(&path, 0, 25600, 25600, 25600, 0.5522847498307933, sn_none),
        0);
    // 25600 x 0.5522847... = 14138.49: truncated.
    EXPECT_EQ(qm_test_path_text(&path),
              "moveto 25600 0\ncurveto 25600 14138 14138 25600 0 25600 /2\n");
    qx_path_free(&path, "test");
}

TEST_F(PathTest, CharPathModes)
{
    struct {
        int mode;
        const char *to;
        bool from_emptied;
    } cases[] = {
        {0, "", true},
        {1, "moveto 30 40\n", false},
        {2, "moveto 0 0\nlineto 10 20\ncurveto 50 -5 0 0 30 40\n", true},
        {4, "moveto 0 -5\nlineto 50 40\n", true},
        {5, "moveto 0 -5\nlineto 0 40\nlineto 50 40\nlineto 50 -5\nclosepath\n", true},
        {6, "", true},
    };
    for (auto &c : cases) {
        qx_path from, to;
        qx_path_init_local(&from, mem);
        qx_path_init_local(&to, mem);
        ASSERT_EQ(qm_test_path_build(&from, "m 0 0 l 10 20 c 50 -5 0 0 30 40"), 0);
        EXPECT_EQ(qx_path_add_char_path(&to, &from, c.mode), 0) << c.mode;
        EXPECT_EQ(qm_test_path_text(&to), c.to) << c.mode;
        EXPECT_EQ(qx_path_is_null(&from), c.from_emptied) << c.mode;
        qx_path_free(&from, "test");
        qx_path_free(&to, "test");
    }
    // Mode 1 without a current point reports it.
    qx_path from, to;
    qx_path_init_local(&from, mem);
    qx_path_init_local(&to, mem);
    EXPECT_EQ(qx_path_add_char_path(&to, &from, 1), qm_error_nocurrentpoint);
    EXPECT_EQ(qx_path_add_char_path(&to, &from, 4), qm_error_nocurrentpoint);
    qx_path_free(&from, "test");
    qx_path_free(&to, "test");
}

TEST_F(PathTest, AddPathMovesSubpathsAndKeepsTheBoxCache)
{
    qx_path to, from;
    qx_path_init_local(&to, mem);
    qx_path_init_local(&from, mem);
    ASSERT_EQ(qm_test_path_build(&to, "m 0 0 l 10 10"), 0);
    ASSERT_EQ(qm_test_path_build(&from, "m 20 20 c 30 -30 40 40 50 50 z m 60 60"), 0);
    qm_fixed_rect box;
    ASSERT_EQ(qx_path_bbox(&to, &box), 0);
    ASSERT_EQ(qx_path_add_path(&to, &from), 0);
    EXPECT_EQ(to.subpath_count, 2);
    EXPECT_EQ(to.curve_count, 1);
    EXPECT_EQ(qm_test_path_text(&to), "moveto 0 0\nlineto 10 10\nmoveto 20 20\n"
                                      "curveto 30 -30 40 40 50 50\nclosepath\nmoveto 60 60\n");
    EXPECT_TRUE(qx_path_is_void(&from));
    ASSERT_EQ(qx_path_bbox(&to, &box), 0);
    EXPECT_EQ(box.p.y, -30);
    EXPECT_EQ(box.q.x, 50);
    qx_path_free(&from, "test");
    qx_path_free(&to, "test");
}

TEST_F(PathTest, BboxAccumulator)
{
    qx_path acc;
    qx_path_init_bbox_accumulator(&acc);
    ASSERT_EQ(qm_test_path_build(&acc, "m -100 -100 l 10 20 c 5 -7 3 3 0 0 z"), 0);
    qm_fixed_point pts[] = {{40, 1}};
    ASSERT_EQ(qx_path_add_lines_notes(&acc, pts, 1, sn_none), 0);
    qm_fixed_rect box;
    ASSERT_EQ(qx_path_bbox(&acc, &box), 0);
    // The moveto point is not folded in.
    EXPECT_EQ(box.p.x, 0);
    EXPECT_EQ(box.p.y, -7);
    EXPECT_EQ(box.q.x, 40);
    EXPECT_EQ(box.q.y, 20);
    EXPECT_EQ(acc.position.x, 40);
    qx_path_free(&acc, "test");
}

}  // namespace
