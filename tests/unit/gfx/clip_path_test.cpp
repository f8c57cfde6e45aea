// Clip paths: rectangles, sharing and assignment, the outline traced from the
// rectangle list, intersection with rectangles and scaling.
#include <climits>

#include "base/errors.h"
#include "gfx/clip_fixture.h"
#include "gfx/clip_path.h"
#include "gfx/gstate.h"
#include "support/clip_rects.h"
#include "support/path_text.h"

namespace {

using gfxtest::GfxTest;

// Checks clip paths from set-up to release: building them from boxes, querying and tracing their
// rectangle lists, sharing, copying, intersecting and scaling. px_box turns pixel coordinates into
// the fixed-point boxes the library takes. A clip lives either in a record the test owns or in an
// allocated one, and the difference decides whether its rectangles can be shared. Results are
// mostly compared as text, one line of xmin ymin xmax ymax per rectangle. Clips and paths have to
// be freed before a test ends, because the fixture's TearDown fails on a block that is still live.
qm_fixed_rect px_box(double x0, double y0, double x1, double y1)
{
    return {{float2fixed(x0), float2fixed(y0)}, {float2fixed(x1), float2fixed(y1)}};
}

struct ClipPathTest : GfxTest {
    // An imager state with what intersection reads.
    qm_imager_state is{};
    void SetUp() override
    {
        // Comes first, because the base creates the heap and gives mem its library context.
        GfxTest::SetUp();
        // Points the state at the failure-injecting allocator, so that whatever is allocated
        // through it falls under the leak check.
        is.memory = mem;
        is.flatness = 1.0f;
        is.ctm = {};
        // With the rest cleared, ones on the diagonal make this the identity matrix.
        is.ctm.xx = is.ctm.yy = 1.0f;
    }
};

TEST_F(ClipPathTest, ResetAndRectangles)
{
    qx_clip_path cp;
    ASSERT_EQ(qx_cpath_init_local(&cp, mem), 0);
    ASSERT_EQ(qx_cpath_reset(&cp), 0);
    qm_fixed_rect box;
    EXPECT_EQ(qx_cpath_inner_box(&cp, &box), 1);
    // The OR is zero only if all four coordinates are.
    EXPECT_EQ(box.p.x | box.p.y | box.q.x | box.q.y, 0);
    // A reset clip holds one rectangle of zero size, not an empty list.
    EXPECT_EQ(qx_cpath_list(&cp)->count, 1);
    EXPECT_EQ(qmtest_clip_rects_text(&cp), "0 0 0 0\n");

    struct {
        qm_fixed_rect box;
        const char *rects;
    } cases[] = {
        {px_box(10.5, 20.25, 30.0, 40.75), "10 20 30 41\n"},  // rounded outward
        {px_box(30.0, 40.75, 10.5, 20.25), "10 20 30 41\n"},  // corners in any order
        {px_box(7.5, 1, 7.5, 3), "7 1 7 3\n"},                // zero width keeps xmax = xmin
        {px_box(1, 2.5, 4, 2.5), "1 2 4 2\n"},
    };
    // One clip goes through all the cases, so each call also has to replace the rectangle before
    // it.
    for (auto &c : cases) {
        unsigned long old_id = cp.id;
        qm_fixed_rect b = c.box;
        ASSERT_EQ(qx_cpath_from_rectangle(&cp, &b), 0);
        EXPECT_EQ(qmtest_clip_rects_text(&cp), c.rects);
        EXPECT_NE(cp.id, old_id) << "every change gives a fresh id";
        // Holds for the swapped corners too: they are put in order before being stored.
        EXPECT_LE(cp.inner_box.p.x, cp.inner_box.q.x);
        // The outer box is the inner one widened to whole pixels, down at the low corner and up at
        // the high one.
        EXPECT_EQ(cp.outer_box.p.x, fixed_floor(cp.inner_box.p.x));
        EXPECT_EQ(cp.outer_box.q.y, fixed_ceiling(cp.inner_box.q.y));
    }
    qx_cpath_free(&cp, "test");
}

TEST_F(ClipPathTest, QueriesOnLists)
{
    qx_clip_path *cp = qx_cpath_alloc(mem, "test");
    ASSERT_NE(cp, nullptr);
    ASSERT_EQ(qmtest_clip_set_rects(cp, {{0, 0, 2, 2}, {4, 0, 6, 2}}), 0);
    qm_fixed_rect box;
    // A 0 says that the box alone does not describe the clip.
    EXPECT_EQ(qx_cpath_inner_box(cp, &box), 0) << "two rectangles";
    // The answer is cautious: a 0 here means that inclusion could not be shown from the inner box,
    // not that the area is outside.
    EXPECT_EQ(qx_cpath_includes_rectangle(cp, 0, 0, 1, 1), 0) << "the inner box is empty";
    // The rectangles end at x = 2 and start again at x = 4. gap stays at x = 3 and meets neither,
    // touching begins on the edge at 2, and far begins beyond 6.
    qm_int_rect gap = {{3, 0}, {3, 1}}, touching = {{2, 1}, {3, 1}}, far = {{7, 3}, {9, 9}};
    qm_int_rect in_gap = {{3, 0}, {3, 1}};
    EXPECT_EQ(qx_cpath_rect_visible(cp, &in_gap), 0);
    EXPECT_EQ(qx_cpath_rect_visible(cp, &gap), 0);
    EXPECT_EQ(qx_cpath_rect_visible(cp, &touching), 1) << "touching counts";
    EXPECT_EQ(qx_cpath_rect_visible(cp, &far), 0);
    // Reuses the clip, so the helper has to drop the two earlier rectangles.
    ASSERT_EQ(qmtest_clip_set_rects(cp, {}), 0);
    EXPECT_EQ(qx_cpath_rect_visible(cp, &touching), 0) << "empty list";
    qx_cpath_free(cp, "test");
}

TEST_F(ClipPathTest, OutlineTracedFromRectangles)
{
    // Each outline starts at the corner of least x and y, follows the left side to the greatest y
    // and comes back down the right. An edge running through several bands is one line: the L goes
    // from 0 0 straight to 0 10 with no stop at y = 5. An empty list gives a bare moveto, with
    // nothing to close.
    struct {
        std::initializer_list<qmtest_rect> rects;
        const char *outline;
    } cases[] = {
        {{}, "moveto 0 0\n"},
        {{{1, 2, 5, 7}}, "moveto 1 2\nlineto 1 7\nlineto 5 7\nlineto 5 2\nclosepath\n"},
        // An L: the left edge runs straight up through both bands.
        {{{0, 0, 10, 5}, {0, 5, 5, 10}},
         "moveto 0 0\nlineto 0 10\nlineto 5 10\nlineto 5 5\nlineto 10 5\nlineto 10 0\n"
         "closepath\n"},
        // Two pieces of one band: two subpaths.
        {{{0, 0, 2, 2}, {4, 0, 6, 2}},
         "moveto 0 0\nlineto 0 2\nlineto 2 2\nlineto 2 0\nclosepath\n"
         "moveto 4 0\nlineto 4 2\nlineto 6 2\nlineto 6 0\nclosepath\n"},
        // A U: two posts on a base; the outline goes round the notch.
        {{{0, 0, 6, 2}, {0, 2, 2, 4}, {4, 2, 6, 4}},
         "moveto 0 0\nlineto 0 4\nlineto 2 4\nlineto 2 2\nlineto 4 2\nlineto 4 4\n"
         "lineto 6 4\nlineto 6 0\nclosepath\n"},
    };
    for (auto &c : cases) {
        qx_clip_path *cp = qx_cpath_alloc(mem, "test");
        ASSERT_NE(cp, nullptr);
        ASSERT_EQ(qmtest_clip_set_rects(cp, c.rects), 0);
        // Asked for before a path is made, so this outline is traced from the rectangles; the
        // second request below finds the kept path.
        EXPECT_EQ(qmtest_clip_outline_text(cp), c.outline);

        // The outline as a path, synthesised once and then kept.
        qx_path p;
        qx_path_init_local(&p, mem);
        ASSERT_EQ(qx_cpath_to_path(cp, &p), 0);
        EXPECT_TRUE(cp->path_valid);
        qm_fixed_rect bb;
        // The outline of an empty clip has no lines, so the boxes are compared only where there
        // are rectangles.
        if (c.rects.size() != 0) {
            ASSERT_EQ(qx_path_bbox(&p, &bb), 0);
            EXPECT_EQ(bb.p.x, cp->path.bbox.p.x) << "the copy's box is its own";
            EXPECT_EQ(bb.q.y, cp->path.bbox.q.y);
        }
        EXPECT_EQ(qmtest_clip_outline_text(cp), c.outline) << "the kept outline enumerates alike";
        qx_path_free(&p, "test");
        qx_cpath_free(cp, "test");
    }
}

TEST_F(ClipPathTest, SharingAndFreeing)
{
    qx_clip_path *a = qx_cpath_alloc(mem, "a");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(qmtest_clip_set_rects(a, {{0, 0, 2, 2}, {4, 0, 6, 2}, {0, 2, 6, 3}}), 0);
    qx_clip_path *b = qx_cpath_alloc_shared(a, mem, "b");
    ASSERT_NE(b, nullptr);
    // Both clips point at one counted holder, so the rectangles themselves are not copied.
    EXPECT_EQ(a->rect_list, b->rect_list);
    EXPECT_EQ(a->rect_list->rc.ref_count, 2);
    EXPECT_EQ(b->id, a->id) << "sharing keeps the id";
    // Freeing the clip that was there first only drops its reference; b goes on using the same
    // holder.
    qx_cpath_free(a, "a");
    EXPECT_EQ(qmtest_clip_rects_text(b), "0 0 2 2\n4 0 6 2\n0 2 6 3\n");
    EXPECT_EQ(b->rect_list->rc.ref_count, 1);
    qx_cpath_free(b, "b");  // the rectangles go once; the fixture checks

    // A clip that keeps its rectangles in its own record cannot be shared.
    qx_clip_path local;
    ASSERT_EQ(qx_cpath_init_local(&local, mem), 0);
    qx_clip_path other;
    // The count governs the life of a holder, not of a record on the stack, so a shared pointer
    // into local could outlive it. The call refuses and writes to the error output, which the
    // fixture collects in err.
    EXPECT_EQ(qx_cpath_init_local_shared(&other, &local, mem), qm_error_Fatal);
    EXPECT_NE(err.find("Attempt to share (local) segments of clip path!"), std::string::npos)
        << err;
    // This form returns a pointer and has no room for a code, so the refusal shows as null.
    EXPECT_EQ(qx_cpath_alloc_shared(&local, mem, "c"), nullptr);
    qx_cpath_free(&local, "test");
}

TEST_F(ClipPathTest, AssignMovesALocalListAndReleasesTheOldChain)
{
    qx_clip_path *to = qx_cpath_alloc(mem, "to");
    ASSERT_NE(to, nullptr);
    qx_path p;
    qx_path_init_local(&p, mem);
    // Coordinates in the text are fixed-point, 256 to a pixel, so the legs are one pixel long.
    ASSERT_EQ(qm_test_path_build(&p, "m 0 0 l 256 0 l 0 256 z"), 0);
    // to has a history link; the assignment must release it.
    ASSERT_EQ(qx_cpath_path_list_new(mem, nullptr, -1, &p, nullptr, &to->path_list), 0);

    qx_clip_path from;
    ASSERT_EQ(qx_cpath_init_local(&from, mem), 0);
    ASSERT_EQ(qmtest_clip_set_rects(&from, {{0, 0, 1, 1}, {0, 1, 2, 2}}), 0);
    ASSERT_EQ(qx_cpath_assign_free(to, &from), 0);
    EXPECT_EQ(to->path_list, nullptr);
    // The rectangles of from sit in its own record, so they have to move to an allocated holder
    // before to can keep them.
    EXPECT_NE(to->rect_list, &to->local_list);
    // The assignment also frees from, which is why the test does not free it again; a count of 2
    // would mean that its reference was left behind.
    EXPECT_EQ(to->rect_list->rc.ref_count, 1) << "from has been freed";
    EXPECT_EQ(qmtest_clip_rects_text(to), "0 0 1 1\n0 1 2 2\n");
    qx_path_free(&p, "test");
    qx_cpath_free(to, "to");
}

TEST_F(ClipPathTest, CopyAndUnshareGiveSeparateRectangles)
{
    qx_clip_path *a = qx_cpath_alloc(mem, "a");
    qx_clip_path *b = qx_cpath_alloc(mem, "b");
    ASSERT_TRUE(a && b);
    ASSERT_EQ(qmtest_clip_set_rects(a, {{0, 0, 2, 2}, {4, 0, 6, 2}}), 0);
    // Gives b more rectangles than a, so that anything left over from the old list would show in
    // the text.
    ASSERT_EQ(qmtest_clip_set_rects(b, {{9, 9, 10, 10}, {11, 9, 12, 10}, {9, 10, 12, 11}}), 0);
    // The copy replaces what the target held instead of appending to it.
    ASSERT_EQ(qx_cpath_copy(a, b), 0);
    EXPECT_EQ(qmtest_clip_rects_text(b), "0 0 2 2\n4 0 6 2\n");
    // Different heads show that the nodes were copied; equal text alone would also fit a shared
    // list.
    EXPECT_NE(qx_cpath_list(b)->head, qx_cpath_list(a)->head);
    EXPECT_EQ(qmtest_clip_outline_text(b), qmtest_clip_outline_text(a));

    // Unsharing gives a holder of its own with the same rectangles.
    qx_clip_path *c = qx_cpath_alloc_shared(a, mem, "c");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(qx_cpath_unshare(c), 0);
    EXPECT_NE(c->rect_list, a->rect_list);
    // Unsharing has to give back the reference to the old holder, or a would never reach zero.
    EXPECT_EQ(a->rect_list->rc.ref_count, 1);
    EXPECT_EQ(qmtest_clip_rects_text(c), "0 0 2 2\n4 0 6 2\n");
    // Frees the source first, so the check after it reads nodes that belong to c alone.
    qx_cpath_free(a, "a");
    EXPECT_EQ(qmtest_clip_rects_text(c), "0 0 2 2\n4 0 6 2\n");
    qx_cpath_free(b, "b");
    qx_cpath_free(c, "c");
}

TEST_F(ClipPathTest, RectangleIntersections)
{
    // Also initialises p, so each case must free it before the next one.
    auto rect_path = [&](qx_path *p, double x0, double y0, double x1, double y1) {
        qx_path_init_local(p, mem);
        fixed a = float2fixed(x0), b = float2fixed(y0), c = float2fixed(x1), d = float2fixed(y1);
        ASSERT_EQ(qx_path_add_rectangle(p, a, b, c, d), 0);
    };
    // A code of 0 with the old id means nothing changed; 1 means the box was replaced. The outline
    // is valid at once only when the new rectangle lies inside the clip, as the path then
    // describes the result. For the overlap, the larger minima 15 and 10 and the smaller maxima 20
    // and 15 give the box. For the disjoint case the minima of 30 pass the maxima of 20, and the
    // box collapses onto 20 20.
    struct {
        double x0, y0, x1, y1;  // the new rectangle in pixels
        int code;
        const char *rects;
        bool path_valid;
        bool same_id;
    } cases[] = {
        {-5, -5, 50, 50, 0, "10 10 20 20\n", false, true},    // contains the clip
        {12, 12, 15.5, 18, 1, "12 12 16 18\n", true, false},  // inside it
        {15, 5, 30, 15, 1, "15 10 20 15\n", false, false},    // overlaps
        {30, 30, 40, 40, 1, "20 20 20 20\n", false, false},   // disjoint: empty at (20, 20)
    };
    for (auto &c : cases) {
        qx_clip_path *cp = qx_cpath_alloc(mem, "test");
        ASSERT_NE(cp, nullptr);
        qm_fixed_rect box = px_box(10, 10, 20, 20);
        ASSERT_EQ(qx_cpath_from_rectangle(cp, &box), 0);
        unsigned long id = cp->id;
        qx_path p;
        rect_path(&p, c.x0, c.y0, c.x1, c.y1);
        // Taken before the call to show that clipping leaves the path alone: in the overlapping
        // case its right edge must stay at 30 and not become 20.
        qm_fixed_rect before;
        ASSERT_EQ(qx_path_bbox(&p, &before), 0);
        EXPECT_EQ(qx_cpath_intersect(cp, &p, -1, &is), c.code) << c.x0;
        EXPECT_EQ(qmtest_clip_rects_text(cp), c.rects) << c.x0;
        EXPECT_EQ(cp->path_valid, c.path_valid) << c.x0;
        EXPECT_EQ(cp->id == id, c.same_id) << c.x0;
        qm_fixed_rect after;
        ASSERT_EQ(qx_path_bbox(&p, &after), 0);
        EXPECT_EQ(after.q.x, before.q.x) << "the path keeps its own box";
        EXPECT_EQ(after.p.y, before.p.y);
        qx_path_free(&p, "test");
        qx_cpath_free(cp, "test");
    }
}

TEST_F(ClipPathTest, FillAdjustRoundsRectangleCorners)
{
    // With an adjustment the low corner moves down and the high one up before rounding to the
    // nearest boundary: 2.4 becomes 1.9 and then 2, and 3.5 becomes 4. Without one, 20.5 and 3.5
    // fall to 20 and 3. The plain intersection differs from both and rounds outward, taking 15.5
    // to 16.
    struct {
        fixed adjust;
        const char *rects;
    } cases[] = {
        {128, "10 2 21 4\n"},  // a half pixel: x 10.5 is 10 below, 20.5 is 21 above
        {-1, "10 2 20 3\n"},   // no adjust: nearest boundary, halves down
        {0, "10 2 20 3\n"},
    };
    for (auto &c : cases) {
        qx_clip_path *cp = qx_cpath_alloc(mem, "test");
        ASSERT_NE(cp, nullptr);
        qm_fixed_rect box = px_box(0, 0, 100, 100);
        ASSERT_EQ(qx_cpath_from_rectangle(cp, &box), 0);
        qx_path p;
        qx_path_init_local(&p, mem);
        ASSERT_EQ(qx_path_add_rectangle(&p, float2fixed(10.5), float2fixed(2.4), float2fixed(20.5),
                                        float2fixed(3.5)),
                  0);
        qx_fill_params params = {-1, {c.adjust, c.adjust}, 1.0f};
        EXPECT_EQ(qx_cpath_intersect_with_params(cp, &p, -1, &is, &params), 1);
        EXPECT_EQ(qmtest_clip_rects_text(cp), c.rects) << c.adjust;
        qx_path_free(&p, "test");
        qx_cpath_free(cp, "test");
    }
}

TEST_F(ClipPathTest, VoidPathAndOtherPaths)
{
    qx_clip_path *cp = qx_cpath_alloc(mem, "test");
    ASSERT_NE(cp, nullptr);
    qm_fixed_rect box = px_box(0, 0, 100, 100);
    ASSERT_EQ(qx_cpath_from_rectangle(cp, &box), 0);

    // A path of a moveto only clips to an empty box at its point.
    qx_path p;
    qx_path_init_local(&p, mem);
    ASSERT_EQ(qx_path_add_point(&p, int2fixed(7), int2fixed(9)), 0);
    EXPECT_EQ(qx_cpath_intersect(cp, &p, -1, &is), 0);
    EXPECT_EQ(qmtest_clip_rects_text(cp), "7 9 7 9\n");
    qx_path_free(&p, "test");

    // A triangle goes through the accumulator: one rectangle per row.
    ASSERT_EQ(qx_cpath_from_rectangle(cp, &box), 0);
    unsigned long id = cp->id;
    qx_path_init_local(&p, mem);
    // A right triangle with legs of ten pixels. The row starting at y is filled up to x = 9 - y,
    // which fits pixel centres: at y = 8.5 the slanted side is at 1.5 and one pixel remains. At y
    // = 9.5 it is at 0.5, no centre lies inside, and so there are nine rows and not ten.
    ASSERT_EQ(qm_test_path_build(&p, "m 0 0 l 2560 0 l 0 2560 z"), 0);
    EXPECT_EQ(qx_cpath_intersect(cp, &p, -1, &is), 0);
    EXPECT_NE(cp->id, id);
    EXPECT_EQ(qmtest_clip_rects_text(cp), "0 0 9 1\n0 1 8 2\n0 2 7 3\n0 3 6 4\n0 4 5 5\n"
                                          "0 5 4 6\n0 6 3 7\n0 7 2 8\n0 8 1 9\n");
    qx_path_free(&p, "test");
    qx_cpath_free(cp, "test");
}

TEST_F(ClipPathTest, ScalingKeepsExtremes)
{
    qx_clip_path *cp = qx_cpath_alloc(mem, "test");
    ASSERT_NE(cp, nullptr);
    // INT_MAX stands for an edge without limit; multiplying it would overflow, so scaling has to
    // pass it by.
    ASSERT_EQ(qmtest_clip_set_rects(cp, {{1, 2, 3, 4}, {5, 2, INT_MAX, 4}}), 0);
    // The factors are powers of two given as exponents: x times 4 and y times 2, so 1 2 3 4
    // becomes 4 4 12 8.
    ASSERT_EQ(qx_cpath_scale_exp2_shared(cp, 2, 1, false, false), 0);
    EXPECT_EQ(qmtest_clip_rects_text(cp), "4 4 12 8\n20 4 2147483647 8\n");
    const clip_list *l = qx_cpath_list(cp);
    EXPECT_EQ(l->head->xmin, INT_MIN) << "sentinels untouched";
    EXPECT_EQ(l->tail->ymax, INT_MAX);
    // The negative exponents undo the first scaling exactly, as each finite edge is a multiple of
    // its divisor.
    ASSERT_EQ(qx_cpath_scale_exp2_shared(cp, -2, -1, false, false), 0);
    EXPECT_EQ(qmtest_clip_rects_text(cp), "1 2 3 4\n5 2 2147483647 4\n");
    qx_cpath_free(cp, "test");
}

TEST_F(ClipPathTest, AllocationFailuresLeaveNothingBehind)
{
    for (long n = 0; n < 4; ++n) {
        memory.fail_at(n);
        qx_clip_path *cp = qx_cpath_alloc(mem, "test");
        memory.fail_at(-1);
        // A refusal part of the way through must give back the pieces already obtained, as the
        // caller gets only null. If n is beyond the last allocation the clip is whole and is freed
        // here.
        if (cp)
            qx_cpath_free(cp, "test");
        EXPECT_EQ(memory.live(), 0) << n;
    }
    qx_clip_path *a = qx_cpath_alloc(mem, "a");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(qmtest_clip_set_rects(a, {{0, 0, 2, 2}, {4, 0, 6, 2}}), 0);
    qx_clip_path *c = qx_cpath_alloc_shared(a, mem, "c");
    ASSERT_NE(c, nullptr);
    memory.fail_at(2);  // the second copied rectangle
    // The failure comes when part of the copy already exists. That part has to be released and c
    // left on the old holder, so that both clips can still be freed in the usual way.
    EXPECT_EQ(qx_cpath_unshare(c), qm_error_VMerror);
    memory.fail_at(-1);
    EXPECT_EQ(c->rect_list, a->rect_list) << "still sharing";
    qx_cpath_free(a, "a");
    qx_cpath_free(c, "c");
}

}  // namespace
