// The clip-path accumulator: the rectangle list it builds keeps its
// invariants (bands sorted and disjoint, rectangles sorted, disjoint and not
// touching within a band) and covers exactly the pixels painted into it;
// ending and discarding; the general clip intersection through it.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <set>
#include <utility>

#include "base/errors.h"
#include "gfx/clip_accum.h"
#include "gfx/fill_fixture.h"
#include "support/clip_rects.h"
#include "support/path_text.h"

namespace {

using gfxtest::FillTest;

// Drives the accumulator by handing rectangles to its fill procedure and inspecting the list that
// grows in adev, which the helpers and the tests share. A test calls begin, adds rectangles, looks
// at the list and then either discards it or ends it into a clip path. Invariants are checked by
// walking the list, and coverage by comparing pixel sets. The later tests reach the accumulator
// indirectly, by intersecting a clip with paths that are not rectangles.
struct AccumTest : FillTest {
    qx_device_cpath_accum adev{};
    void begin() { ASSERT_EQ(qx_cpath_accum_begin(&adev, mem), 0); }
    // Takes a width and a height, while the list stores edges with the maximum excluded: add(8,
    // -3, 5, 5) offers x 8 to 13 and y -3 to 2.
    int add(int x, int y, int w, int h) { return adev.procs.fill_rectangle(&adev, x, y, w, h, 1); }
    const clip_list &list() const { return adev.list; }

    // The real rectangles in list order.
    std::vector<clip_rect> rects() const
    {
        std::vector<clip_rect> v;
        const clip_list &l = adev.list;
        // A null head marks the short form: a lone rectangle sits in single, and a count of 0
        // gives an empty vector.
        if (!l.head) {
            if (l.count == 1)
                v.push_back(l.single);
            return v;
        }
        // In the long form head and tail are sentinels, so the walk starts after the one and stops
        // at the other.
        for (const clip_rect *r = l.head->next; r != l.tail; r = r->next)
            v.push_back(*r);
        return v;
    }
    // Checks the list's invariants; returns the covered pixels.
    std::set<std::pair<int, int>> check() const
    {
        const clip_list &l = adev.list;
        const std::vector<clip_rect> v = rects();
        EXPECT_EQ((int)v.size(), l.count);
        if (l.count <= 1) {
            EXPECT_EQ(l.head, nullptr);
            EXPECT_EQ(l.tail, nullptr);
        } else {
            EXPECT_EQ(l.head->prev, nullptr);
            EXPECT_EQ(l.tail->next, nullptr);
            // Starting at the head sentinel covers the back links of the first rectangle and of
            // the tail as well.
            for (const clip_rect *r = l.head; r->next; r = r->next)
                EXPECT_EQ(r->next->prev, r);
        }
        // The set swallows duplicates, so an overlap would not show in it; disjointness rests on
        // the comparisons of neighbours below.
        std::set<std::pair<int, int>> px;
        for (size_t i = 0; i < v.size(); ++i) {
            const clip_rect &r = v[i];
            EXPECT_LT(r.xmin, r.xmax);
            EXPECT_LT(r.ymin, r.ymax);
            if (i > 0) {
                const clip_rect &p = v[i - 1];
                // Equal ymin and ymax mean the same band; otherwise r has to lie in a later one.
                // Bands 0 to 5 and 3 to 8 would fail, since 5 <= 3 is false. Bands may touch, but
                // rectangles within a band may not: 0 to 4 beside 4 to 8 belongs in one rectangle.
                if (p.ymin == r.ymin && p.ymax == r.ymax)
                    EXPECT_LT(p.xmax, r.xmin) << "sorted, disjoint, not touching in a band";
                else
                    EXPECT_LE(p.ymax, r.ymin) << "bands sorted and disjoint";
            }
            for (int y = r.ymin; y < r.ymax; ++y)
                for (int x = r.xmin; x < r.xmax; ++x)
                    px.insert({x, y});
        }
        return px;
    }
};

TEST_F(AccumTest, RectanglesOutsideTheClipBoxAreIgnored)
{
    begin();
    const qm_fixed_rect cbox = {{int2fixed(0), int2fixed(0)}, {int2fixed(10), int2fixed(10)}};
    qx_cpath_accum_set_cbox(&adev, &cbox);
    ASSERT_EQ(add(20, 20, 5, 5), 0);
    // Spans x -5 to 0, so it meets the box's left edge only; with xmax excluded they have no pixel
    // in common.
    ASSERT_EQ(add(-5, -5, 5, 20), 0);
    EXPECT_EQ(list().count, 0);
    // The box's minimum still holds its starting extreme, so ignored rectangles leave the bounding
    // box alone too.
    EXPECT_EQ(adev.bbox.p.x, INT_MAX);
    // Offers x 8 to 13 and y -3 to 2, which is trimmed on two sides to 8 to 10 and 0 to 2.
    ASSERT_EQ(add(8, -3, 5, 5), 0);
    EXPECT_EQ(list().count, 1);
    EXPECT_EQ(list().single.xmin, 8);
    EXPECT_EQ(list().single.xmax, 10);
    EXPECT_EQ(list().single.ymin, 0);
    EXPECT_EQ(list().single.ymax, 2);
    qx_cpath_accum_discard(&adev);
}

TEST_F(AccumTest, ListFormsFollowTheCount)
{
    begin();
    ASSERT_EQ(add(2, 2, 4, 2), 0);
    ASSERT_EQ(add(2, 4, 4, 3), 0);  // touches below, same columns: one rectangle
    EXPECT_EQ(list().count, 1);
    EXPECT_EQ(list().single.ymax, 7);
    ASSERT_EQ(add(10, 2, 2, 5), 0);  // beside it: sentinel form
    EXPECT_EQ(list().count, 2);
    ASSERT_NE(list().head, nullptr);
    // The sentinels carry the integer extremes, so real rectangles compare as lying between them.
    EXPECT_EQ(list().head->xmin, INT_MIN);
    EXPECT_EQ(list().tail->xmax, INT_MAX);
    // Covering both and the gap merges everything back into one.
    ASSERT_EQ(add(4, 2, 7, 5), 0);
    // x 4 to 11 overlaps both 2 to 6 and 10 to 12, giving 2 to 12; with one rectangle left the
    // list returns to the short form.
    EXPECT_EQ(list().count, 1);
    EXPECT_EQ(list().head, nullptr);
    EXPECT_EQ(list().single.xmin, 2);
    EXPECT_EQ(list().single.xmax, 12);
    check();
    qx_cpath_accum_discard(&adev);
}

TEST_F(AccumTest, MergingAcrossAGapDropsTheCountByTwo)
{
    begin();
    ASSERT_EQ(add(0, 0, 2, 1), 0);
    ASSERT_EQ(add(4, 0, 2, 1), 0);
    ASSERT_EQ(add(8, 0, 2, 1), 0);
    ASSERT_EQ(add(12, 0, 2, 1), 0);
    EXPECT_EQ(list().count, 4);
    // 5 to 9 overlaps 4 to 6 and 8 to 10, so those two become 4 to 10 and the count falls by one.
    ASSERT_EQ(add(5, 0, 4, 1), 0);
    EXPECT_EQ(list().count, 3);
    // 1 to 13 reaches all three that are left, 0 to 2, 4 to 10 and 12 to 14, and joins them in a
    // single step.
    ASSERT_EQ(add(1, 0, 12, 1), 0);
    EXPECT_EQ(list().count, 1);
    EXPECT_EQ(list().single.xmin, 0);
    EXPECT_EQ(list().single.xmax, 14);
    qx_cpath_accum_discard(&adev);
}

TEST_F(AccumTest, StraddlingRectanglesSplitBands)
{
    begin();
    ASSERT_EQ(add(0, 10, 4, 10), 0);
    ASSERT_EQ(add(8, 10, 4, 10), 0);
    // Straddles the band's top: a part in the band and a band of its own below.
    ASSERT_EQ(add(20, 5, 2, 10), 0);
    // Straddles its bottom: the band's rectangles are split at y = 18.
    ASSERT_EQ(add(5, 18, 2, 6), 0);
    // Has to run before the accumulator is ended, because it reads the list in adev.
    const auto px = check();
    qx_clip_path *cp = qx_cpath_alloc(mem, "test");
    ASSERT_NE(cp, nullptr);
    ASSERT_EQ(qx_cpath_accum_end(&adev, cp), 0);
    // Each line is xmin ymin xmax ymax. The edges at y 10, 15, 18 and 20 cut the area into five
    // bands, and a rectangle crossing a cut appears once in each band: 0 to 4 is listed three
    // times.
    EXPECT_EQ(qmtest_clip_rects_text(cp), "20 5 22 10\n"
                                          "0 10 4 15\n8 10 12 15\n20 10 22 15\n"
                                          "0 15 4 18\n8 15 12 18\n"
                                          "0 18 4 20\n5 18 7 20\n8 18 12 20\n"
                                          "5 20 7 24\n");
    // The four rectangles do not overlap, so the union is the sum of their areas: 4 x 10, 4 x 10,
    // 2 x 10 and 2 x 6.
    EXPECT_EQ(px.size(), 40u + 40u + 20u + 12u);
    qx_cpath_free(cp, "test");
    (void)px;
}

TEST_F(AccumTest, RandomRectanglesKeepTheInvariantsAndCoverTheirUnion)
{
    // A fixed seed and plain remainders give the same rectangles on each run and with each
    // standard library, which the library's distributions would not promise.
    std::mt19937 rng(17);
    for (int round = 0; round < 40; ++round) {
        begin();
        std::set<std::pair<int, int>> want;
        const int n = 1 + (int)(rng() % 30);
        // Mostly in increasing y, as a filler delivers them, with stragglers.
        int ybase = 0;
        for (int i = 0; i < n; ++i) {
            const int x = (int)(rng() % 30), w = 1 + (int)(rng() % 8);
            const int y = rng() % 4 == 0 ? (int)(rng() % 30) : ybase + (int)(rng() % 3);
            const int h = 1 + (int)(rng() % 4);
            // A straggler moves the base as well: after a jump from 12 back to 3, the next
            // ordinary rectangle starts at 3 to 5.
            ybase = y;
            ASSERT_EQ(add(x, y, w, h), 0);
            // The expected cover is built pixel by pixel, independently of any merging or
            // splitting in the list.
            for (int yy = y; yy < y + h; ++yy)
                for (int xx = x; xx < x + w; ++xx)
                    want.insert({xx, yy});
        }
        EXPECT_EQ(check(), want) << "round " << round;
        qx_cpath_accum_discard(&adev);
    }
}

TEST_F(AccumTest, EndingWithNothingGivesAnEmptyClip)
{
    begin();
    qx_clip_path *cp = qx_cpath_alloc(mem, "test");
    ASSERT_NE(cp, nullptr);
    ASSERT_EQ(qx_cpath_accum_end(&adev, cp), 0);
    const clip_list *l = qx_cpath_list(cp);
    EXPECT_EQ(l->count, 0);
    qm_fixed_rect box;
    // An empty list still counts as a plain box for this query, and that box is all zeros.
    EXPECT_EQ(qx_cpath_inner_box(cp, &box), 1);
    EXPECT_EQ(box.p.x, 0);
    EXPECT_EQ(box.q.x, 0);
    EXPECT_EQ(box.q.y, 0);
    qx_cpath_free(cp, "test");
}

TEST_F(AccumTest, RefusedRectangleIsVMerrorAndDiscardFreesEverything)
{
    for (long n = 0; n < 8; ++n) {
        begin();
        ASSERT_EQ(add(0, 0, 2, 2), 0);
        // Set after the first rectangle is in, so the refusal strikes while the list grows. Each
        // round moves it one allocation later.
        memory.fail_at(n, true);
        int code = 0;
        // The columns 3 to 4, 7 to 9, 11 to 12 and so on never touch, and the tops cycle through
        // 0, 1 and 2, so rectangles cannot merge away and bands have to split. The loop stops at
        // the first error.
        for (int i = 0; i < 6 && code >= 0; ++i)
            code = add(4 * i + 3, i % 3, 1 + i % 2, 3);
        memory.fail_all(false);
        // In the later rounds the refusal may come after the last allocation, so plain success is
        // accepted too.
        EXPECT_TRUE(code == 0 || code == qm_error_VMerror) << code;
        qx_cpath_accum_discard(&adev);
        EXPECT_EQ(memory.live(), 0) << n;
    }
}

// ---- Intersection through the accumulator -----------------------------------

TEST_F(FillTest, ClipToTriangleThenFillPageEqualsFillingTheTriangle)
{
    open(24, 20);
    new_path();
    poly({{1.5, 1.2}, {21.3, 4.7}, {9.1, 18.6}});
    ASSERT_EQ(fill(), 0);
    const std::string want = text();

    qx_clip_path *cp = qx_cpath_alloc(mem, "test");
    ASSERT_NE(cp, nullptr);
    qm_fixed_rect page = {{0, 0}, {int2fixed(24), int2fixed(20)}};
    ASSERT_EQ(qx_cpath_from_rectangle(cp, &page), 0);
    is.flatness = 1.0f;
    ASSERT_EQ(qx_cpath_intersect(cp, &path, -1, &is), 0);
    // The list keeps its invariants.
    const clip_list *l = qx_cpath_list(cp);
    // The slanting sides change the extent from row to row, so rows seldom merge and the list
    // becomes long.
    EXPECT_GT(l->count, 10);
    ASSERT_NE(l->head, nullptr);
    int count = 0;
    for (const clip_rect *r = l->head->next; r != l->tail; r = r->next, ++count) {
        EXPECT_LT(r->xmin, r->xmax);
        EXPECT_LT(r->ymin, r->ymax);
        const clip_rect *p = r->prev;
        // The first rectangle has only the sentinel before it, so there is no neighbour to
        // compare; the loop header still counts it.
        if (p == l->head)
            continue;
        if (p->ymin == r->ymin && p->ymax == r->ymax)
            EXPECT_LT(p->xmax, r->xmin) << "sorted, disjoint and not touching in a band";
        else
            EXPECT_LE(p->ymax, r->ymin) << "bands sorted and disjoint";
    }
    EXPECT_EQ(count, l->count);

    // Starts a new page, so that the text compared below comes from the clipped fill alone.
    open(24, 20);
    new_path();
    rect(0, 0, 24, 20);
    ASSERT_EQ(fill(-1, 0, 0, 1.0f, cp), 0);
    EXPECT_EQ(text(), want);
    qx_cpath_free(cp, "test");
}

TEST_F(FillTest, IntersectingWithAPathOutsideTheClipEmptiesIt)
{
    qx_clip_path *cp = qx_cpath_alloc(mem, "test");
    ASSERT_NE(cp, nullptr);
    qm_fixed_rect box = {{0, 0}, {int2fixed(10), int2fixed(10)}};
    ASSERT_EQ(qx_cpath_from_rectangle(cp, &box), 0);
    new_path();
    poly({{20, 20}, {30, 20}, {25, 28}});
    ASSERT_EQ(qx_cpath_intersect(cp, &path, -1, &is), 0);
    // Unlike a disjoint rectangle, which leaves one rectangle of zero size, a disjoint triangle
    // leaves no rectangle at all.
    EXPECT_EQ(qx_cpath_list(cp)->count, 0);
    // Filling through the empty clip paints nothing.
    open(12, 12);
    new_path();
    rect(0, 0, 12, 12);
    ASSERT_EQ(fill(-1, 0, 0, 1.0f, cp), 0);
    EXPECT_EQ(total(), 0);
    qx_cpath_free(cp, "test");
}

TEST_F(FillTest, FailedIntersectionKeepsTheClip)
{
    qx_clip_path *cp = qx_cpath_alloc(mem, "test");
    ASSERT_NE(cp, nullptr);
    qm_fixed_rect box = {{0, 0}, {int2fixed(40), int2fixed(40)}};
    ASSERT_EQ(qx_cpath_from_rectangle(cp, &box), 0);
    new_path();
    // Many rows of two rectangles each: the accumulator needs memory.
    poly({{1, 1}, {39, 1}, {20, 38}});
    // Lies wholly inside the first triangle, so its rows have a gap in the middle: at y = 5 the
    // outer one runs from about 3 to 37 and the inner from 10 to 30.
    poly({{10, 5}, {30, 5}, {20, 30}});
    int code = 0;
    // Lets the refusal come later each time until an intersection gets through. After each failure
    // the same clip is used again, so it must have kept both its id and its rectangle.
    for (long n = 0; n < 60; ++n) {
        const unsigned long id = cp->id;
        memory.fail_at(n, true);
        code = qx_cpath_intersect(cp, &path, 1, &is);
        memory.fail_all(false);
        if (code >= 0)
            break;
        EXPECT_EQ(cp->id, id);
        EXPECT_EQ(qmtest_clip_rects_text(cp), "0 0 40 40\n");
    }
    // Also fails if 60 tries were not enough, since code would then hold the last error.
    EXPECT_EQ(code, 0);
    EXPECT_GT(qx_cpath_list(cp)->count, 20);
    qx_cpath_free(cp, "test");
}

}  // namespace
