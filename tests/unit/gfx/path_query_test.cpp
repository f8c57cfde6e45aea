/*
 * Asks paths about their bounding box, rectangular shape, elements, current point and long
 * segments, and also reverses, moves and scales them. Scripts build the paths, and tables pair
 * them with the expected answers. Two pieces of state link the calls. A path keeps its last
 * bounding box together with the segment it reaches to, which a later query extends and a
 * translation has to shift. An enumerator keeps its place in the path, so it must be initialised
 * before the first step and again for another walk.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "gfx/path.h"
#include "support/failing_memory.h"
#include "support/path_text.h"

namespace {

class PathQuery : public ::testing::Test {
  protected:
    qm_test_failing_memory memory;
    qm_memory_t *mem = memory.mem();
    std::vector<qx_path *> paths;

    qx_path *make(const char *script)
    {
        qx_path *p = qx_path_alloc(mem, "test");
        EXPECT_EQ(qm_test_path_build(p, script), 0) << script;
        paths.push_back(p);
        return p;
    }
    void TearDown() override
    {
        for (qx_path *p : paths)
            qx_path_free(p, "test");
        EXPECT_EQ(memory.live(), 0) << memory.live_names();
    }
};

TEST_F(PathQuery, BoundingBoxes)
{
    struct {
        const char *script;
        int code;
        qm_fixed_rect box;
    } cases[] = {
        {"", qm_error_nocurrentpoint, {{0, 0}, {0, 0}}},
        {"m 7 -3", 0, {{7, -3}, {7, -3}}},
        {"m 0 0 l 10 10 m 100 100", 0, {{0, 0}, {10, 10}}},
        {"m 0 0 c -20 50 70 -30 10 10", 0, {{-20, -30}, {70, 50}}},
    };
    for (auto &c : cases) {
        qx_path *p = make(c.script);
        // The 9s show that the box is written even when the call fails, since the empty path
        // expects zeros. In the table a trailing moveto does not widen the box, and a curve counts
        // with its control points, so x runs from -20 to 70 although the curve itself stays inside
        // that.
        qm_fixed_rect box = {{9, 9}, {9, 9}};
        EXPECT_EQ(qx_path_bbox(p, &box), c.code) << c.script;
        EXPECT_EQ(box.p.x, c.box.p.x) << c.script;
        EXPECT_EQ(box.p.y, c.box.p.y) << c.script;
        EXPECT_EQ(box.q.x, c.box.q.x) << c.script;
        EXPECT_EQ(box.q.y, c.box.q.y) << c.script;
    }
}

TEST_F(PathQuery, BoxIsExtendedWithoutRescanning)
{
    qx_path *p = make("m 0 0 l 10 10");
    qm_fixed_rect box;
    ASSERT_EQ(qx_path_bbox(p, &box), 0);
    EXPECT_EQ(p->box_last, p->segments->subpath_current->last);
    // Tampering with a covered segment shows that it is not looked at again.
    p->segments->subpath_first->next->pt.x = 1000;
    ASSERT_EQ(qm_test_path_build(p, "l 20 -5"), 0);
    // A full scan would report 1000 as the right edge. The scan resumes after box_last instead and
    // takes in just the new line to (20, -5).
    ASSERT_EQ(qx_path_bbox(p, &box), 0);
    EXPECT_EQ(box.q.x, 20);
    EXPECT_EQ(box.p.y, -5);
}

TEST_F(PathQuery, RectangleKinds)
{
    struct {
        const char *script;
        int kind;
    } cases[] = {
        {"m 0 0 l 0 10 l 10 10 l 10 0 z", prt_closed},
        {"m 0 0 l 0 10 l 10 10 l 10 0", prt_open},
        {"m 0 0 l 0 10 l 10 10 l 10 0 l 0 0", prt_fake_closed},
        {"m 0 0 l 0 10 l 10 10 l 10 0 l 0 0 z", prt_closed},
        {"m 0 0 l 10 0 l 10 10 l 0 10 z", prt_closed},
        {"m 0 0 l 0 10 l 10 10 l 10 0 l 0 1", prt_none},
        {"m 0 0 l 0 10 l 10 10 l 10 0 l 0 0 l 5 5", prt_none},
        {"m 0 0 l 0 10 l 11 10 l 10 0 z", prt_none},
        {"m 0 0 l 0 10 l 10 10", prt_none},
        {"m 0 0 c 0 10 10 10 10 10 l 10 0 l 0 0 z", prt_none},
        {"m 0 0 l 0 10 l 10 10 l 10 0 z m 20 20 l 30 30", prt_none},
    };
    // Coming back to the start by a line counts as fake closed, and as closed once a z follows. A
    // point one unit off, a further line, a curve or a second subpath rules the shape out. The
    // rows that pass share the same corners, so the constants 0 and 10 serve for them.
    for (auto &c : cases) {
        qx_path *p = make(c.script);
        qm_fixed_rect box = {{9, 9}, {9, 9}};
        EXPECT_EQ(qx_path_is_rectangular(p, &box), c.kind) << c.script;
        if (c.kind) {
            EXPECT_EQ(box.p.x, 0);
            EXPECT_EQ(box.q.y, 10);
        }
    }
    // The subpath form reports where the next subpath starts.
    qx_path *two = make("m 0 0 l 0 10 l 10 10 l 10 0 z m 20 20 l 20 30 l 30 30 l 30 20");
    qm_fixed_rect box;
    const qx_subpath *next = nullptr;
    EXPECT_EQ(qx_subpath_is_rectangular(qx_path_first_subpath(two), &box, &next), prt_closed);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->pt.x, 20);
    // The argument is read before the call overwrites next, so the same variable can serve as
    // input and output. Null then says that no subpath follows.
    EXPECT_EQ(qx_subpath_is_rectangular(next, &box, &next), prt_open);
    EXPECT_EQ(next, nullptr);
}

TEST_F(PathQuery, Reversal)
{
    struct {
        const char *script;
        const char *copied;
        const char *appended;
    } cases[] = {
        {"m 1 1 l 2 2 l 3 3 z", "moveto 3 3\nlineto 2 2\nlineto 1 1\nclosepath\n",
         "moveto 0 0\nlineto 9 9\nclosepath\nmoveto 3 3\nlineto 2 2\nlineto 1 1\nclosepath\n"},
        {"m 1 1 l 2 2 c 3 3 4 4 5 5", "moveto 5 5\ncurveto 4 4 3 3 2 2\nlineto 1 1\n",
         "moveto 0 0\nlineto 9 9\nclosepath\nmoveto 0 0\nlineto 5 5\ncurveto 4 4 3 3 2 2\nlineto 1 "
         "1\n"},
        {"m 1 1 l 2 2 m 5 5 l 6 6 m 8 8", "moveto 6 6\nlineto 5 5\nmoveto 2 2\nlineto 1 1\n",
         nullptr},
        {"m 4 4", "moveto 4 4\n", nullptr},
        {"", "", nullptr},
    };
    // A closed subpath starts at its old last point and keeps its close. Appending an open one
    // draws a line from the current point, here (0, 0) after the close, instead of a moveto. With
    // several subpaths their order turns round as well, and the trailing m 8 8 is dropped, while a
    // lone m 4 4 survives.
    for (auto &c : cases) {
        qx_path *from = make(c.script);
        qx_path *to = make("");
        EXPECT_EQ(qx_path_copy_reversed(from, to), 0) << c.script;
        EXPECT_EQ(qm_test_path_text(to), c.copied) << c.script;
        if (c.appended) {
            qx_path *target = make("m 0 0 l 9 9 z");
            EXPECT_EQ(qx_path_append_reversed(from, target), 0) << c.script;
            EXPECT_EQ(qm_test_path_text(target), c.appended) << c.script;
        }
    }
}

TEST_F(PathQuery, ReversalCarriesTheSmoothJoinNotes)
{
    qx_path *from = make("m 0 0");
    ASSERT_EQ(qx_path_add_line_notes(from, 10, 0, sn_none), 0);
    ASSERT_EQ(qx_path_add_line_notes(from, 20, 0, sn_not_first | sn_dash_tail), 0);
    ASSERT_EQ(qx_path_add_line_notes(from, 30, 0, sn_dash_head), 0);
    qx_path *to = make("");
    // The not-first bit belongs to the join with the segment before, and in reverse that join
    // falls to the neighbour. The second source line has bits 1 and 8: the 8 stays with it,
    // printed as /8, and the 1 passes to the first source line, which now comes last, as /1.
    ASSERT_EQ(qx_path_copy_reversed(from, to), 0);
    // Each element takes bit 1 from the segment after it in the source.
    EXPECT_EQ(qm_test_path_text(to),
              "moveto 30 0\nlineto 20 0 /4\nlineto 10 0 /8\nlineto 0 0 /1\n");
}

TEST_F(PathQuery, ReversalRefusesDashes)
{
    qx_path *from = make("m 0 0 l 1 1");
    ASSERT_EQ(qx_path_add_dash_notes(from, 2, 2, 1, 0, sn_none), 0);
    qx_path *to = make("");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(qx_path_copy_reversed(from, to), qm_error_Fatal);
    // The enumerator hands out the moveto and the line ahead of the dash before it fails, so a
    // caller may already have used part of the path when the error arrives.
    qm_path_enum e;
    qx_path_enum_init(&e, from);
    qm_fixed_point pts[3];
    EXPECT_EQ(qx_path_enum_next(&e, pts), qs_pe_moveto);
    EXPECT_EQ(qx_path_enum_next(&e, pts), qs_pe_lineto);
    EXPECT_EQ(qx_path_enum_next(&e, pts), qm_error_Fatal);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("bad type 4 in qx_path_enum_next!"), std::string::npos) << err;
}

TEST_F(PathQuery, EnumerationAndBackup)
{
    qx_path *p = make("m 1 1 l 2 2 m 3 3");
    qm_path_enum *e = qm_path_enum_alloc(mem, "test");
    ASSERT_NE(e, nullptr);
    qx_path_enum_init(e, p);
    qm_fixed_point pts[3];
    EXPECT_EQ(qx_path_enum_next(e, pts), qs_pe_moveto);
    EXPECT_EQ(pts[0].x, 1);
    EXPECT_EQ(qx_path_enum_next(e, pts), qs_pe_lineto);
    EXPECT_EQ(pts[0].x, 2);
    EXPECT_EQ(qx_path_enum_next(e, pts), qs_pe_moveto);
    EXPECT_EQ(pts[0].x, 3);
    EXPECT_EQ(qx_path_enum_next(e, pts), qs_pe_done);
    // Backing up un-reports the trailing moveto, then the last segment.
    EXPECT_EQ(qx_path_enum_backup(e), 1);
    EXPECT_EQ(qx_path_enum_next(e, pts), qs_pe_moveto);
    EXPECT_EQ(pts[0].x, 3);
    EXPECT_EQ(qx_path_enum_backup(e), 1);
    EXPECT_EQ(qx_path_enum_backup(e), 1);
    EXPECT_EQ(qx_path_enum_next(e, pts), qs_pe_lineto);
    qx_path_enum_init(e, p);
    EXPECT_EQ(qx_path_enum_backup(e), 0);

    qx_path *q = make("m 0 0 c 1 2 3 4 5 6 z");
    // No moveto follows the z, so this line opens a new subpath at the old start, and the
    // enumeration reports a moveto that was not added by a call.
    ASSERT_EQ(qx_path_add_line_notes(q, 7, 7, sn_from_arc), 0);
    qx_path_enum_init(e, q);
    EXPECT_EQ(qx_path_enum_next(e, pts), qs_pe_moveto);
    EXPECT_EQ(qx_path_enum_next(e, pts), qs_pe_curveto);
    EXPECT_EQ(pts[1].y, 4);
    EXPECT_EQ(pts[2].x, 5);
    EXPECT_EQ(qx_path_enum_next(e, pts), qs_pe_closepath);
    EXPECT_EQ(pts[0].x, 0);
    EXPECT_EQ(qx_path_enum_next(e, pts), qs_pe_moveto);
    EXPECT_EQ(qx_path_enum_next(e, pts), qs_pe_lineto);
    EXPECT_EQ(qx_path_enum_notes(e), sn_from_arc);
    EXPECT_EQ(qx_path_enum_next(e, pts), qs_pe_done);
    // This enumerator was allocated from mem, so TearDown would count it as a leak if it were not
    // freed here.
    qm_free_object(mem, e, "test");
}

TEST_F(PathQuery, PointsAndEmptiness)
{
    qx_path *empty = make("");
    qm_fixed_point pt;
    EXPECT_EQ(qx_path_current_point(empty, &pt), qm_error_nocurrentpoint);
    EXPECT_EQ(qx_path_subpath_start_point(empty, &pt), qm_error_nocurrentpoint);
    // A null path has no current point either, whereas a void one merely has nothing drawn. A lone
    // moveto is therefore void but not null.
    EXPECT_TRUE(qx_path_is_null(empty));
    qx_path *moved = make("m 3 4");
    EXPECT_TRUE(qx_path_is_void(moved));
    EXPECT_FALSE(qx_path_is_null(moved));
    qx_path *p = make("m 1 2 l 5 6");
    EXPECT_EQ(qx_path_current_point(p, &pt), 0);
    EXPECT_EQ(pt.x, 5);
    EXPECT_EQ(qx_path_subpath_start_point(p, &pt), 0);
    EXPECT_EQ(pt.y, 2);
    EXPECT_FALSE(qx_path_is_void(p));
}

TEST_F(PathQuery, TranslateAndScale)
{
    qx_path *p = make("m 0 0 c 1 2 3 4 5 6 l -8 8");
    qm_fixed_rect box;
    ASSERT_EQ(qx_path_bbox(p, &box), 0);
    // The box was worked out before the move, so the stored copy has to shift along with the
    // points: its left edge goes from -8 to 92.
    ASSERT_EQ(qx_path_translate(p, 100, -100), 0);
    EXPECT_EQ(qm_test_path_text(p),
              "moveto 100 -100\ncurveto 101 -98 103 -96 105 -94\nlineto 92 -92\n");
    EXPECT_EQ(p->bbox.p.x, 92);
    EXPECT_EQ(p->position.x, 92);
    ASSERT_EQ(qx_path_scale_exp2_shared(p, 1, -1, false), 0);
    EXPECT_EQ(qm_test_path_text(p),
              "moveto 200 -50\ncurveto 202 -49 206 -48 210 -47\nlineto 184 -46\n");

    struct {
        fixed v;
        int e;
        fixed want;
    } cases[] = {
        {1 << 30, 2, (2147227647 >> 2) << 2},
        {-(1 << 30), 2, -((2147227647 >> 2) << 2)},
        {-5, -1, -3},
        {100, 3, 800},
        {max_fixed, 0, max_fixed},
    };
    // A result beyond the range is held at a limit, cut to a multiple of the factor: 2^30 times 4
    // becomes 2147227644 instead of overflowing. Negative exponents round down, so -5 halves to
    // -3. Exponent 0 leaves max_fixed as it is, although it lies above that limit.
    for (auto &c : cases) {
        qm_fixed_point pt = {c.v, c.v};
        qx_point_scale_exp2(&pt, c.e, c.e);
        EXPECT_EQ(pt.x, c.want) << c.v << " " << c.e;
        EXPECT_EQ(pt.y, c.want) << c.v << " " << c.e;
    }
}

TEST_F(PathQuery, LongSegments)
{
    // The second line covers 2100000000 units, which still fits a signed 32-bit difference, while
    // the 4000000000 of the next path does not. In the curve, neighbouring control points are at
    // most 2000000000 apart, so the distance from start to end is what makes it long.
    EXPECT_FALSE(qx_path_has_long_segments(make("m 0 0 l 2000000000 0 l -100000000 5")));
    EXPECT_TRUE(qx_path_has_long_segments(make("m -2000000000 0 l 2000000000 0")));
    EXPECT_TRUE(qx_path_has_long_segments(make("m 0 -2000000000 c 0 0 0 0 0 2000000000")));
}

}  // namespace
