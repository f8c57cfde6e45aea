/*
 * Turns curves into lines in three stages: a level k is chosen from the flatness, an iterator
 * walks the 2^k pieces forward or back, and subdivision appends the pieces to a path. The iterator
 * needs the start point, the curve and the level before its first step; a step then returns 1
 * while more pieces follow, 0 for the last one and an error beyond it. Subdivision is compared
 * with those same steps. Where the iterator refuses the level or the range, the curve is halved
 * and tried again one level lower.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/errors.h"
#include "gfx/path.h"
#include "support/failing_memory.h"
#include "support/path_text.h"

namespace {

// The start point is not part of the segment, so callers pass it separately or set it as the
// current point of the path. The empty braces zero the fields that are not assigned here.
qx_curve_segment curve(fixed x1, fixed y1, fixed x2, fixed y2, fixed x3, fixed y3)
{
    qx_curve_segment c{};
    c.type = s_curve;
    c.p1 = {x1, y1};
    c.p2 = {x2, y2};
    c.pt = {x3, y3};
    return c;
}

TEST(CurveLevel, FromFlatness)
{
    // One more level halves the pieces and quarters their deviation, so q is divided by 4,
    // rounding up, until it reaches 1, and the number of divisions is k. In the last row d = 3/4 x
    // 2 x 4096 = 6144 and q = 6144 / 2048 = 3, which takes one division.
    struct {
        fixed x0, y0;
        qx_curve_segment c;
        fixed flat;
        int k;
    } cases[] = {
        // Control points on the chord at the thirds: straight, one piece.
        {0, 0, curve(3000, 1000, 6000, 2000, 9000, 3000), 51, 0},
        // Flatness 0: by the chord alone, 300 > 256 and 150 <= 256.
        {0, 0, curve(100, 0, 200, 0, 300, 0), 0, 2},
        {0, 0, curve(0, 0, 0, 0, 256, 0), 0, 1},
        // d = 3/4 x 2 x 25600 = 38400: q = 38400 / 256 = 150, 38, 10, 3, 1.
        {0, 0, curve(0, 25600, 25600, 25600, 25600, 0), 256, 4},
        // Under 16 pixels the flatness is halved: q = 768 / 128 = 6, 2, 1.
        {0, 0, curve(0, 512, 512, 512, 512, 0), 256, 2},
        // The same shape 8 times larger at 8 times the flatness: not halved.
        {0, 0, curve(0, 4096, 4096, 4096, 4096, 0), 2048, 1},
    };
    for (auto &c : cases)
        EXPECT_EQ(qx_curve_log2_samples(c.x0, c.y0, &c.c, c.flat), c.k) << c.c.pt.x;
}

TEST(CurveLevel, CoefficientRange)
{
    fixed ax, bx, cx, ay, by, cy;
    // For x, c = 3 * (100 - 0) = 300, b = 3 * (200 - 100) - 300 = 0 and a = 400 - 0 - 300 = 100.
    // The same small values pass at level 10 and fail at 11, so the answer depends on the level as
    // well as on the coefficients.
    EXPECT_TRUE(
        curve_coeffs_ranged(0, 100, 200, 400, 0, 0, 0, 0, &ax, &bx, &cx, &ay, &by, &cy, 10));
    EXPECT_EQ(cx, 300);
    EXPECT_EQ(bx, 0);
    EXPECT_EQ(ax, 100);
    EXPECT_FALSE(
        curve_coeffs_ranged(0, 100, 200, 400, 0, 0, 0, 0, &ax, &bx, &cx, &ay, &by, &cy, 11));
    // c = 3 x 119304646 = 357913938 lies inside the limit, 3 x 119304647 one past it.
    EXPECT_TRUE(curve_coeffs_ranged(0, 0, 0, 0, 0, 119304646, 119304646, 0, &ax, &bx, &cx, &ay, &by,
                                    &cy, 0));
    EXPECT_EQ(cy, 357913938);
    EXPECT_EQ(by, -357913938);
    EXPECT_FALSE(curve_coeffs_ranged(0, 0, 0, 0, 0, 119304647, 119304647, 119304647, &ax, &bx, &cx,
                                     &ay, &by, &cy, 0));
    // Wraparound does not bring a coefficient back into range.
    EXPECT_FALSE(curve_coeffs_ranged(min_fixed, max_fixed, min_fixed, max_fixed, 0, 0, 0, 0, &ax,
                                     &bx, &cx, &ay, &by, &cy, 0));
}

struct walk_case {
    fixed x0, y0;
    qx_curve_segment c;
    int k;
};

TEST(FlattenedIterator, ForwardAndBackReproduceThePoints)
{
    walk_case cases[] = {
        {0, 0, curve(0, 25600, 25600, 25600, 25600, 0), 1},
        {0, 0, curve(0, 25600, 25600, 25600, 25600, 0), 2},
        {-1000, 7, curve(-300000, 90000, 500000, -123457, 3, 999), 5},
        {123, -456, curve(1000, 100, -77, 3333, 20000, 1), 10},
        {0, 0, curve(1, 1, 2, 2, 3, 3), 0},
    };
    for (auto &c : cases) {
        qx_flattened_iterator it;
        ASSERT_TRUE(qx_flattened_iterator__init(&it, c.x0, c.y0, &c.c, c.k));
        std::vector<qm_fixed_point> starts, ends;
        int code;
        // A step that returns 0 still delivers a piece, the last one, so the body has to run
        // before the test in order to collect it.
        do {
            code = qx_flattened_iterator__next(&it);
            ASSERT_GE(code, 0);
            starts.push_back({it.lx0, it.ly0});
            ends.push_back({it.lx1, it.ly1});
        } while (code > 0);
        ASSERT_EQ(ends.size(), size_t(1) << c.k);
        EXPECT_EQ(ends.back().x, c.c.pt.x);
        EXPECT_EQ(ends.back().y, c.c.pt.y);
        EXPECT_EQ(starts.front().x, c.x0);
        EXPECT_EQ(qx_flattened_iterator__next(&it), qm_error_unregistered);
        if (c.k == 0)
            continue;
        // Walking back yields the pieces before the last one, in reverse.
        for (size_t i = ends.size() - 1; i-- > 0;) {
            code = qx_flattened_iterator__prev(&it);
            ASSERT_EQ(code, i == 0 ? 0 : 1) << i;
            EXPECT_EQ(it.lx0, starts[i].x) << i;
            EXPECT_EQ(it.ly0, starts[i].y) << i;
            EXPECT_EQ(it.lx1, ends[i].x) << i;
            EXPECT_EQ(it.ly1, ends[i].y) << i;
        }
        EXPECT_EQ(qx_flattened_iterator__prev(&it), qm_error_unregistered);
    }
}

TEST(FlattenedIterator, LevelOneMidpointAndSwitchingDirection)
{
    qx_curve_segment c = curve(0, 25600, 25600, 25600, 25600, 0);
    qx_flattened_iterator it;
    ASSERT_TRUE(qx_flattened_iterator__init(&it, 0, 0, &c, 1));
    EXPECT_EQ(qx_flattened_iterator__next(&it), 1);
    // At t = 1/2 the curve is at x = (3 * 25600 + 25600) / 8 = 12800 and y = (3 * 25600 + 3 *
    // 25600) / 8 = 19200.
    EXPECT_EQ(it.lx1, 12800);
    EXPECT_EQ(it.ly1, 19200);
    EXPECT_EQ(qx_flattened_iterator__next(&it), 0);
    EXPECT_EQ(it.lx1, 25600);
    EXPECT_EQ(it.ly1, 0);

    // Stopping half way and turning round gives the piece before the last one.
    ASSERT_TRUE(qx_flattened_iterator__init(&it, 0, 0, &c, 3));
    std::vector<qm_fixed_point> ends;
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(qx_flattened_iterator__next(&it), 1);
        ends.push_back({it.lx1, it.ly1});
    }
    // Five of the eight pieces have been delivered. After the switch the first step back gives the
    // fourth, not the fifth again. A walk that has run to its end, as in the test above, goes back
    // without this call.
    qx_flattened_iterator__switch_to_backscan(&it, true);
    for (int i = 3; i >= 0; i--) {
        ASSERT_EQ(qx_flattened_iterator__prev(&it), i == 0 ? 0 : 1);
        EXPECT_EQ(it.lx1, ends[i].x) << i;
        EXPECT_EQ(it.ly1, ends[i].y) << i;
    }
}

TEST(FlattenedIterator, LongLineInFourSteps)
{
    qx_flattened_iterator it;
    // The line spans 2^31 units, one more than a signed 32-bit difference can hold. Level 2 cuts
    // it into four steps of 2^29.
    ASSERT_TRUE(qx_flattened_iterator__init_line(&it, -(1 << 30), 0, 1 << 30, 0));
    EXPECT_EQ(it.k, 2);
    fixed want[] = {-(1 << 29), 0, 1 << 29, 1 << 30};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(qx_flattened_iterator__next(&it), i < 3 ? 1 : 0);
        EXPECT_EQ(it.lx1, want[i]) << i;
        EXPECT_EQ(it.ly1, 0);
    }
    ASSERT_TRUE(qx_flattened_iterator__init_line(&it, min_fixed, max_fixed, max_fixed, min_fixed));
    int code;
    while ((code = qx_flattened_iterator__next(&it)) > 0) {
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(it.lx1, max_fixed);
    EXPECT_EQ(it.ly1, min_fixed);
    ASSERT_TRUE(qx_flattened_iterator__init_line(&it, 5, 6, 7, 8));
    EXPECT_EQ(qx_flattened_iterator__next(&it), 0);
    EXPECT_EQ(it.lx1, 7);
}

// The path is a member and not a heap object, so SetUp ties it to the allocator, and TearDown
// frees it before the live blocks are counted.
class Subdivide : public ::testing::Test {
  protected:
    qm_test_failing_memory memory;
    qx_path path;
    void SetUp() override { qx_path_init_local(&path, memory.mem()); }
    void TearDown() override
    {
        qx_path_free(&path, "test");
        EXPECT_EQ(memory.live(), 0) << memory.live_names();
    }
    // Every segment after the first subpath start, in order.
    std::vector<const qx_segment *> segments()
    {
        // The pointers lead into the path itself, so the list has to be fetched again after
        // qx_path_new.
        std::vector<const qx_segment *> v;
        const qx_subpath *sub = qx_path_first_subpath(&path);
        for (const qx_segment *s = sub ? sub->next : nullptr; s; s = s->next)
            v.push_back(s);
        return v;
    }
};

TEST_F(Subdivide, PiecesMatchTheIteratorAndCarryNotes)
{
    for (int k : {0, 5, 6}) {
        qx_path_new(&path);
        qx_curve_segment c = curve(0, 51200, 51200, 51200, 51200, 0);
        ASSERT_EQ(qx_path_add_point(&path, 0, 0), 0);
        ASSERT_EQ(qx_subdivide_curve(&path, k, &c, sn_dash_head), 0);
        auto segs = segments();
        ASSERT_EQ(segs.size(), size_t(1) << k) << k;
        qx_flattened_iterator it;
        ASSERT_TRUE(qx_flattened_iterator__init(&it, 0, 0, &c, k));
        for (size_t i = 0; i < segs.size(); i++) {
            qx_flattened_iterator__next(&it);
            EXPECT_EQ(segs[i]->type, s_line);
            EXPECT_EQ(segs[i]->pt.x, it.lx1) << k << " " << i;
            EXPECT_EQ(segs[i]->pt.y, it.ly1) << k << " " << i;
            // The notes of the caller go on every line, and the not-first bit joins them from the
            // second line on, marking these as continuations of one curve.
            EXPECT_EQ(segs[i]->notes, i == 0 ? sn_dash_head : sn_dash_head | sn_not_first) << i;
        }
    }
}

TEST_F(Subdivide, OutOfRangePiecesAreSplitThenKeptAsCurves)
{
    // Level 12 is refused by the iterator: the curve is split in halves until
    // level 10, giving 4096 lines in all.
    qx_curve_segment c = curve(0, 51200, 51200, 51200, 51200, 0);
    ASSERT_EQ(qx_path_add_point(&path, 0, 0), 0);
    ASSERT_EQ(qx_subdivide_curve(&path, 12, &c, sn_none), 0);
    auto segs = segments();
    EXPECT_EQ(segs.size(), 4096u);
    EXPECT_EQ(segs.back()->pt.x, 51200);
    EXPECT_EQ(segs[1]->notes, sn_not_first);

    // Coordinates near the limits: out of range even after halving down to
    // level -1, so the pieces stay curves and the splitting stops there.
    qx_path_new(&path);
    fixed lo = min_fixed + 16, hi = max_fixed - 16;
    qx_curve_segment wild = curve(hi, lo, lo, hi, hi, lo);
    ASSERT_EQ(qx_path_add_point(&path, lo, hi), 0);
    ASSERT_EQ(qx_subdivide_curve(&path, 0, &wild, sn_none), 0);
    segs = segments();
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[0]->type, s_curve);
    EXPECT_EQ(segs[1]->type, s_curve);
    EXPECT_EQ(segs[1]->notes, sn_not_first);
    EXPECT_EQ(segs[1]->pt.x, hi);
    EXPECT_EQ(segs[1]->pt.y, lo);

    // The same curve from its level: finishes, and ends at the end point.
    qx_path_new(&path);
    ASSERT_EQ(qx_path_add_point(&path, lo, hi), 0);
    // This level is beyond what the iterator takes, so the halving has more rounds to go than in
    // the case before. The number of pieces is left open, but the end position must still be
    // exact.
    int k = qx_curve_log2_samples(lo, hi, &wild, 51);
    EXPECT_GT(k, 10);
    ASSERT_EQ(qx_subdivide_curve(&path, k, &wild, sn_none), 0);
    EXPECT_EQ(path.position.x, hi);
    EXPECT_EQ(path.position.y, lo);
}

TEST_F(Subdivide, AllocationFailureStopsWithWhatWasAdded)
{
    qx_curve_segment c = curve(0, 51200, 51200, 51200, 51200, 0);
    ASSERT_EQ(qx_path_add_point(&path, 0, 0), 0);
    // The failure is armed after the moveto, so the count covers the lines alone: nine are added
    // and the tenth fails. Those nine stay in the path, and a caller that wants none of them has
    // to discard them.
    memory.fail_at(10);
    EXPECT_EQ(qx_subdivide_curve(&path, 6, &c, sn_none), qm_error_VMerror);
    memory.fail_at(-1);
    EXPECT_EQ(segments().size(), 9u);
}

}  // namespace
