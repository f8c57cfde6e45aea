// Rewriting the current path (a failure leaves it as it was), its box in
// user space, the user-space enumerator, and the clipsave stack.
#include "gfx/clip_stack.h"
#include "gfx/gstate_fixture.h"
#include "gfx/path_rewrite.h"
#include "gfx/rect_ops.h"
#include "support/clip_rects.h"
#include "support/path_text.h"

namespace {

using gfxtest::GstateTest;

void curve_path(qm_state *pgs)
{
    ASSERT_EQ(qm_moveto(pgs, 0, 0), 0);
    ASSERT_EQ(qm_curveto(pgs, 0, 10, 10, 10, 10, 0), 0);
    ASSERT_EQ(qm_lineto(pgs, 20, 0), 0);
}

TEST_F(GstateTest, RewritesLeaveThePathOnFailure)
{
    set_matrix(1, 0, 0, 1, 0, 0);
    curve_path(pgs);
    const std::string before = qm_test_path_text(pgs->path);
    const float dash[2] = {2, 2};
    ASSERT_EQ(qm_setdash(pgs, dash, 2, 0), 0);
    for (int (*rewrite)(qm_state *) : {qm_flattenpath, qm_dashpath, qm_reversepath}) {
        memory.fail_all(true);
        EXPECT_EQ(rewrite(pgs), qm_error_VMerror);
        memory.fail_all(false);
        EXPECT_EQ(qm_test_path_text(pgs->path), before);
    }
    ASSERT_EQ(qm_flattenpath(pgs), 0);
    EXPECT_FALSE(qx_path_has_curves(pgs->path));
    ASSERT_EQ(qm_setdash(pgs, dash, 0, 0), 0);
    const std::string flat = qm_test_path_text(pgs->path);
    EXPECT_EQ(qm_flattenpath(pgs), 0) << "nothing to flatten";
    EXPECT_EQ(qm_dashpath(pgs), 0) << "no dash";
    EXPECT_EQ(qm_test_path_text(pgs->path), flat);
}

TEST_F(GstateTest, ReversalMovesTheCurrentPoint)
{
    set_matrix(1, 0, 0, 1, 0, 0);
    ASSERT_EQ(qm_moveto(pgs, 1, 2), 0);
    ASSERT_EQ(qm_lineto(pgs, 5, 2), 0);
    ASSERT_EQ(qm_lineto(pgs, 5, 7), 0);
    ASSERT_EQ(qm_reversepath(pgs), 0);
    EXPECT_EQ(qm_test_path_text(pgs->path), "moveto 1280 1792\nlineto 1280 512\nlineto 256 512\n");
    qm_point pt;
    ASSERT_EQ(qm_currentpoint(pgs, &pt), 0);
    EXPECT_DOUBLE_EQ(pt.x, 1);
    EXPECT_DOUBLE_EQ(pt.y, 2);
}

TEST_F(GstateTest, UserSpaceBoxes)
{
    set_matrix(2, 0, 0, 2, 100, 100);
    qm_rect box;
    EXPECT_EQ(qm_upathbbox(pgs, &box, false), qm_error_nocurrentpoint);
    ASSERT_EQ(qm_moveto(pgs, 0, 0), 0);
    ASSERT_EQ(qm_lineto(pgs, 10, 5), 0);
    ASSERT_EQ(qm_moveto(pgs, 30, 40), 0);
    ASSERT_EQ(qm_upathbbox(pgs, &box, false), 0);
    EXPECT_DOUBLE_EQ(box.q.x, 10);
    EXPECT_DOUBLE_EQ(box.q.y, 5);
    ASSERT_EQ(qm_upathbbox(pgs, &box, true), 0);
    EXPECT_DOUBLE_EQ(box.q.x, 30);
    EXPECT_DOUBLE_EQ(box.q.y, 40);
    EXPECT_DOUBLE_EQ(box.p.x, 0);
}

// The enumerator reads its own copy, in the matrix of its start.
TEST_F(GstateTest, EnumerationOfACopy)
{
    set_matrix(2, 0, 0, 2, 0, 0);
    curve_path(pgs);
    qm_path_enum *penum = qm_path_enum_alloc(mem, "test");
    ASSERT_NE(penum, nullptr);
    ASSERT_EQ(qm_path_enum_copy_init(penum, pgs, true), 0);
    ASSERT_EQ(qm_newpath(pgs), 0);
    set_matrix(5, 0, 0, 5, 0, 0);
    qm_point p[3];
    std::string got;
    int pe;
    while ((pe = qm_path_enum_next(penum, p)) > 0) {
        got += std::to_string(pe);
        const int n = pe == qs_pe_curveto ? 3 : pe == qs_pe_closepath ? 0 : 1;
        for (int i = 0; i < n; ++i)
            got += " " + std::to_string(int(p[i].x)) + "," + std::to_string(int(p[i].y));
        got += ";";
    }
    EXPECT_EQ(pe, qs_pe_done);
    EXPECT_EQ(got, "1 0,0;3 0,10 10,10 10,0;2 20,0;");
    qm_path_enum_cleanup(penum);
    qm_free_object(mem, penum, "test");
}

TEST_F(GstateTest, ClipsaveAndCliprestore)
{
    set_recorder(100, 100);
    set_matrix(1, 0, 0, 1, 0, 0);
    // A level above the bottom, as the interpreter keeps: a grestore that
    // reaches the bottom saves again, and a gsave starts an empty stack.
    ASSERT_EQ(qm_gsave(pgs), 0);
    const std::string full = qmtest_clip_rects_text(pgs->clip_path);
    ASSERT_EQ(qm_clipsave(pgs), 0);
    const qm_rect r = {{10, 10}, {20, 30}};
    ASSERT_EQ(qm_rectclip(pgs, &r, 1), 0);
    EXPECT_EQ(qmtest_clip_rects_text(pgs->clip_path), "10 10 20 30\n");
    EXPECT_EQ(qmtest_clip_rects_text(pgs->clip_stack->clip_path), full);
    // gsave keeps the stack with the saved state and starts the current one
    // empty: a cliprestore inside takes the saved state's clip.
    ASSERT_EQ(qm_gsave(pgs), 0);
    EXPECT_EQ(pgs->clip_stack, nullptr);
    ASSERT_EQ(qm_rectclip(pgs, &r, 1), 0);
    ASSERT_EQ(qm_cliprestore(pgs), 0);
    EXPECT_EQ(qmtest_clip_rects_text(pgs->clip_path), "10 10 20 30\n");
    ASSERT_EQ(qm_grestore(pgs), 0);
    ASSERT_NE(pgs->clip_stack, nullptr);
    EXPECT_EQ(qmtest_clip_rects_text(pgs->clip_path), "10 10 20 30\n");
    ASSERT_EQ(qm_cliprestore(pgs), 0);
    EXPECT_EQ(qmtest_clip_rects_text(pgs->clip_path), full);
    EXPECT_EQ(pgs->clip_stack, nullptr);
    // An element pushed inside a gsave goes with the grestore.
    ASSERT_EQ(qm_gsave(pgs), 0);
    ASSERT_EQ(qm_clipsave(pgs), 0);
    ASSERT_EQ(qm_grestore(pgs), 0);
    EXPECT_EQ(pgs->clip_stack, nullptr);
    // Without an element the clip of the saved state comes back.
    ASSERT_EQ(qm_gsave(pgs), 0);
    ASSERT_EQ(qm_rectclip(pgs, &r, 1), 0);
    ASSERT_EQ(qm_cliprestore(pgs), 0);
    EXPECT_EQ(qmtest_clip_rects_text(pgs->clip_path), full);
    ASSERT_EQ(qm_grestore(pgs), 0);
    // Two states sharing an element: the first cliprestore shares its clip,
    // the second frees it.
    ASSERT_EQ(qm_clipsave(pgs), 0);
    qm_state *copy = qm_state_copy(pgs, mem);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->clip_stack, pgs->clip_stack);
    EXPECT_EQ(pgs->clip_stack->rc.ref_count, 2);
    ASSERT_EQ(qm_cliprestore(copy), 0);
    EXPECT_EQ(pgs->clip_stack->rc.ref_count, 1);
    ASSERT_EQ(qm_cliprestore(pgs), 0);
    EXPECT_EQ(pgs->clip_stack, nullptr);
    qm_state_free(copy);
    // A failed clipsave pushes nothing and keeps nothing.
    memory.fail_at(1);
    EXPECT_EQ(qm_clipsave(pgs), qm_error_VMerror);
    memory.fail_all(false);
    EXPECT_EQ(pgs->clip_stack, nullptr);
}

}  // namespace
