/*
 * Copies paths plainly, flattened, split at their turning points or reversed, and merges contours
 * that touch. A script string or direct add calls build the source, the copy usually goes into an
 * empty path, and the result is judged by its text form or by walking the linked segments. The
 * paths draw on an allocator that counts blocks and can be told to fail, so running out of memory
 * is covered too, and leaks show at the end of a test. Coordinates are raw fixed units, 256 to a
 * pixel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/errors.h"
#include "gfx/gstate.h"
#include "gfx/path.h"
#include "support/failing_memory.h"
#include "support/path_text.h"

namespace {

// The fixture owns the allocator and the paths. mem is initialised from memory, so memory has to
// be declared first.
class PathCopy : public ::testing::Test {
  protected:
    qm_test_failing_memory memory;
    qm_memory_t *mem = memory.mem();
    std::vector<qx_path *> paths;

    // The check is an EXPECT, so a path whose script fails still gets into the list and is freed
    // by TearDown. Callers must not free the result themselves.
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
        EXPECT_EQ(memory.bad_frees(), 0);
    }
};

TEST_F(PathCopy, PlainCopyReproducesEverySegment)
{
    qx_path *from = make("m 0 0");
    // These segments are added by calls because the calls take notes. A different note on each
    // would expose a copy that mixes them up: /4 is the dash head, /1 not first, /8 the dash tail
    // and /2 the from-arc bit.
    ASSERT_EQ(qx_path_add_line_notes(from, 10, 0, sn_dash_head), 0);
    ASSERT_EQ(qx_path_add_curve_notes(from, 1, 2, 3, 4, 5, 6, sn_not_first), 0);
    ASSERT_EQ(qx_path_add_dash_notes(from, 5, 6, 1, -1, sn_dash_tail), 0);
    ASSERT_EQ(qx_path_close_subpath_notes(from, sn_from_arc), 0);
    ASSERT_EQ(qx_path_add_point(from, 70, 80), 0);
    qx_path *to = make("");
    ASSERT_EQ(qx_path_copy(from, to), 0);
    // Close segments lose their notes.
    EXPECT_EQ(qm_test_path_text(to), "moveto 0 0\nlineto 10 0 /4\ncurveto 1 2 3 4 5 6 /1\n"
                                     "dash 5 6 1 -1 /8\nclosepath\nmoveto 70 80\n");
    EXPECT_EQ(qm_test_path_text(from), "moveto 0 0\nlineto 10 0 /4\ncurveto 1 2 3 4 5 6 /1\n"
                                       "dash 5 6 1 -1 /8\nclosepath /2\nmoveto 70 80\n");
}

TEST_F(PathCopy, LongLinesGoThroughTheirMidpoint)
{
    // From -2147483638 to 2147483638 is 4294967276 units, more than a signed 32-bit difference can
    // hold, while either half fits. In the second subpath the closing line is just as long, so it
    // gets a lineto 0 0 of its own ahead of the closepath.
    qx_path *from =
        make("m -2147483638 0 l 2147483638 0 m 2147483600 2147483600 l -2147483600 -2147483600 z");
    qx_path *to = make("");
    ASSERT_EQ(qx_path_copy(from, to), 0);
    EXPECT_EQ(qm_test_path_text(to), "moveto -2147483638 0\nlineto 0 0\nlineto 2147483638 0\n"
                                     "moveto 2147483600 2147483600\nlineto 0 0\n"
                                     "lineto -2147483600 -2147483600\nlineto 0 0\nclosepath\n");
}

TEST_F(PathCopy, FailureEmptiesTheTarget)
{
    qx_path *from = make("m 0 0 l 1 1 l 2 2 l 3 3 z");
    qx_path *to = make("m 9 9 l 8 8");
    // The target has content and the allocation fails part way through the copy. Neither the old
    // segments nor a half-made copy may remain.
    memory.fail_at(2);
    EXPECT_EQ(qx_path_copy(from, to), qm_error_VMerror);
    memory.fail_at(-1);
    EXPECT_TRUE(qx_path_is_null(to));
}

TEST_F(PathCopy, UnsharingFailureLeavesBothPaths)
{
    qx_path *a = make("m 0 0 l 1 1");
    qx_path *b = qx_path_alloc_shared(a, mem, "test");
    ASSERT_NE(b, nullptr);
    paths.push_back(b);
    // b shares the segments of a, so adding to b first needs a private copy of them. That copy
    // cannot be made now, and the two must go on sharing one unchanged list.
    memory.fail_all(true);
    EXPECT_EQ(qx_path_add_line_notes(b, 5, 5, sn_none), qm_error_VMerror);
    memory.fail_all(false);
    EXPECT_EQ(qm_test_path_text(a), "moveto 0 0\nlineto 1 1\n");
    EXPECT_EQ(qm_test_path_text(b), "moveto 0 0\nlineto 1 1\n");
    EXPECT_EQ(a->segments, b->segments);
}

TEST_F(PathCopy, FlattenedCopy)
{
    qx_path *from = make("m 0 0 c 0 25600 25600 25600 25600 0 l 0 0");
    qx_path *to = make("");
    ASSERT_EQ(qx_path_copy_reducing(from, to, 256, nullptr, pco_none), 0);
    EXPECT_EQ(to->curve_count, 0);
    EXPECT_EQ(to->subpath_count, 1);
    // Level 4: 16 pieces, then the line.
    int lines = 0;
    for (const qx_segment *s = qx_path_first_subpath(to)->next; s; s = s->next)
        lines += s->type == s_line;
    EXPECT_EQ(lines, 17);
    EXPECT_EQ(to->position.x, 0);
}

TEST_F(PathCopy, AccurateCurvesStartAlongTheirTangent)
{
    qx_path *from = make("m 0 0 c 1000 3000 25600 25600 25600 0");
    qx_path *to = make("");
    ASSERT_EQ(qx_path_copy_reducing(from, to, 256, nullptr, pco_accurate), 0);
    const qx_segment *first = qx_path_first_subpath(to)->next;
    ASSERT_EQ(first->type, s_line);
    // The first segment runs from the start towards the first control point.
    EXPECT_GT(first->pt.x, 0);
    EXPECT_NEAR(std::atan2(first->pt.y, first->pt.x), std::atan2(3000, 1000), 0.02)
        << first->pt.x << " " << first->pt.y;
    // The last one runs along the end tangent into the end point.
    const qx_segment *last = qx_path_current_subpath(to)->last;
    EXPECT_EQ(last->pt.x, 25600);
    EXPECT_EQ(last->pt.y, 0);
    // The second control point has the same x as the end point, so the end tangent is vertical and
    // the point before the last must also lie at x = 25600.
    EXPECT_EQ(last->prev->pt.x, 25600);
    EXPECT_GT(last->prev->pt.y, 0);
    EXPECT_EQ(last->notes, sn_not_first);
}

TEST_F(PathCopy, StrokeAwareFlatnessRefinesSmallCurves)
{
    qx_path *from = make("m 0 0 c 0 2560 2560 2560 2560 0");
    qm_imager_state wide{};
    // Under the identity matrix this is 50 pixels, against a curve 10 pixels wide. The edges of
    // such a stroke swing much wider than its centre line, so the same flatness demands more
    // pieces. The plain copy gets no state and so knows no width.
    wide.line_params.half_width = 50;
    static_cast<qm_matrix &>(wide.ctm) = {1, 0, 0, 1, 0, 0};
    qx_path *plain = make(""), *stroked = make("");
    ASSERT_EQ(qx_path_copy_reducing(from, plain, 256, nullptr, pco_for_stroke), 0);
    ASSERT_EQ(qx_path_copy_reducing(from, stroked, 256, &wide, pco_for_stroke), 0);
    EXPECT_GT(stroked->subpath_count, 0);
    auto count = [](const qx_path *p) {
        int n = 0;
        for (const qx_segment *s = qx_path_first_subpath(p)->next; s; s = s->next)
            n++;
        return n;
    };
    EXPECT_GT(count(stroked), count(plain));
}

TEST_F(PathCopy, MonotonicPoints)
{
    struct {
        fixed v0, v1, v2, v3;
        std::vector<double> roots;
    } cases[] = {
        {0, 100, 100, 0, {0.5}},
        {0, 100, 200, 300, {}},
        {0, 0, 0, 0, {}},
        {0, 300, -200, 100, {0.25, 0.75}},
        {0, 100, 0, 0, {1.0 / 3}},
        {0, -100, 100, 0, {0.5 - std::sqrt(3.0) / 6, 0.5 + std::sqrt(3.0) / 6}},
        {0, 100, -100, 0, {0.5 - std::sqrt(3.0) / 6, 0.5 + std::sqrt(3.0) / 6}},
        {0, 0, 100, 100, {}},
    };
    // The roots are where the derivative vanishes strictly between 0 and 1, in rising order. For
    // 0, 300, -200, 100 it is proportional to 16t^2 - 16t + 3, giving 0.25 and 0.75. For 0, 100,
    // 0, 0 it is 3t^2 - 4t + 1, whose second root, 1, is an end and is left out.
    for (auto &c : cases) {
        double t[2] = {-1, -1};
        int n = qx_curve_monotonic_points(c.v0, c.v1, c.v2, c.v3, t);
        ASSERT_EQ(n, (int)c.roots.size()) << c.v1 << " " << c.v2 << " " << c.v3;
        for (int i = 0; i < n; i++)
            EXPECT_NEAR(t[i], c.roots[i], 1e-12) << c.v1 << " " << c.v2 << " " << i;
    }
}

TEST_F(PathCopy, MonotonizeSplitsAtTheExtremum)
{
    qx_path *from = make("m 0 0 c 0 100 100 100 100 0");
    qx_path *to = make("");
    // y peaks at t = 0.5 and x does not turn, so one split in the middle, at (50, 75), is enough.
    // Exact halving would put the last control point at (100, 50); the 49 is one unit of rounding,
    // and the expected text depends on it.
    ASSERT_EQ(qx_path_copy_reducing(from, to, max_fixed, nullptr, pco_monotonize), 0);
    EXPECT_EQ(qm_test_path_text(to), "moveto 0 0\ncurveto 0 50 25 75 50 75\n"
                                     "curveto 75 75 100 49 100 0 /1\n");
    // Already monotonic: unchanged.
    qx_path *mono = make("m 0 0 c 10 20 30 40 50 60");
    qx_path *to2 = make("");
    ASSERT_EQ(qx_path_copy_reducing(mono, to2, max_fixed, nullptr, pco_monotonize), 0);
    EXPECT_EQ(qm_test_path_text(to2), "moveto 0 0\ncurveto 10 20 30 40 50 60\n");
}

TEST_F(PathCopy, MonotonizedPiecesAreMonotonic)
{
    // Both coordinates turn twice inside this curve: x near t = 0.19 and 0.68, y near 0.25 and
    // 0.80. Two turns of one coordinate already call for three pieces, the least that the count
    // below accepts.
    qx_path *from = make("m 0 0 c 30000 90000 -40000 -60000 20000 10000");
    qx_path *to = make("");
    ASSERT_EQ(qx_path_copy_reducing(from, to, max_fixed, nullptr, pco_monotonize), 0);
    EXPECT_EQ(qx_path__check_curves(from, pco_check_monotonic, 0), 0);
    // Rounding of split points may leave tiny extrema; none is left of any size.
    qm_fixed_point prev = {0, 0};
    int pieces = 0;
    for (const qx_segment *s = qx_path_first_subpath(to)->next; s; s = s->next, pieces++) {
        ASSERT_EQ(s->type, s_curve);
        auto *pc = static_cast<const qx_curve_segment *>(s);
        double t[2];
        int nx = qx_curve_monotonic_points(prev.x, pc->p1.x, pc->p2.x, pc->pt.x, t);
        for (int i = 0; i < nx; i++)
            EXPECT_TRUE(t[i] < 0.01 || t[i] > 0.99) << pieces << " " << t[i];
        prev = pc->pt;
    }
    EXPECT_GE(pieces, 3);
    EXPECT_EQ(prev.x, 20000);
    EXPECT_EQ(prev.y, 10000);
}

TEST_F(PathCopy, CheckCurves)
{
    struct {
        const char *script;
        int options;
        fixed flat;
        int ok;
    } cases[] = {
        {"", pco_check_monotonic, 0, 1},
        // A subpath without curves is not looked at.
        {"m 0 0 l 2000000000 0 l -2000000000 0", pco_check_monotonic, 0, 1},
        {"m 0 0 l 2000000000 0 l -2000000000 0 c 1 1 2 2 3 3", pco_check_monotonic, 0, 0},
        {"m 0 0 l 2000000000 0 l -2000000000 0 z m 0 0 c 1 1 2 2 3 3", pco_check_monotonic, 0, 1},
        {"m 0 0 c 0 100 100 100 100 0", pco_check_monotonic, 0, 0},
        {"m 0 0 c 0 100 100 100 100 0", pco_check_small_curves, 256, 1},
        {"m 0 0 c 0 200000000 200000000 200000000 200000000 0", pco_check_small_curves, 256, 0},
        {"m 0 0 c 10 20 30 40 50 60", pco_check_monotonic | pco_check_small_curves, 256, 1},
    };
    // The line from 2000000000 to -2000000000 is too long. It fails the check when a curve shares
    // its subpath and is passed over when the curve sits in the next one. The arch of height 100
    // is not monotonic but is small enough, so the two options give opposite answers for it.
    for (auto &c : cases)
        EXPECT_EQ(qx_path__check_curves(make(c.script), c.options, c.flat), c.ok) << c.script;
}

TEST_F(PathCopy, TouchingSquaresMerge)
{
    // The squares run along x = 256 in opposite directions, so the second contour can be spliced
    // into the first in place of the shared edge. The repeated points in the text are the joints
    // of the splice: 256 0 on the way in and 256 256 on the way back.
    qx_path *p = make("m 0 0 l 256 0 l 256 256 l 0 256 z "
                      "m 256 256 l 256 0 l 512 0 l 512 256 z");
    ASSERT_EQ(qx_path_merge_contacting_contours(p), 0);
    EXPECT_EQ(p->subpath_count, 1);
    EXPECT_EQ(qm_test_path_text(p), "moveto 0 0\nlineto 256 0\nlineto 256 0\nlineto 512 0\n"
                                    "lineto 512 256\nlineto 256 256\nlineto 256 256\n"
                                    "lineto 0 256\nclosepath\n");
    qm_fixed_rect box;
    ASSERT_EQ(qx_path_bbox(p, &box), 0);
    EXPECT_EQ(box.q.x, 512);

    // The right square's shared edge is its close: no pair of lines.
    qx_path *q = make("m 0 0 l 256 0 l 256 256 l 0 256 z "
                      "m 256 0 l 512 0 l 512 256 l 256 256 z");
    ASSERT_EQ(qx_path_merge_contacting_contours(q), 0);
    EXPECT_EQ(q->subpath_count, 2);

    // An open contour whose start differs from its end gets its start as a line.
    qx_path *r = make("m 0 0 l 256 0 l 256 256 l 0 256 z "
                      "m 256 256 l 256 0 l 512 0 l 512 256");
    ASSERT_EQ(qx_path_merge_contacting_contours(r), 0);
    EXPECT_EQ(r->subpath_count, 1);
    EXPECT_EQ(qm_test_path_text(r), "moveto 0 0\nlineto 256 0\nlineto 256 0\nlineto 512 0\n"
                                    "lineto 512 256\nlineto 256 256\nlineto 256 256\n"
                                    "lineto 0 256\nclosepath\n");
    // New segments still go to the end of the path.
    ASSERT_EQ(qm_test_path_build(r, "m 5 5 l 6 6"), 0);
    EXPECT_EQ(r->subpath_count, 2);
}

}  // namespace

namespace {

// Curves and lines anywhere in the fixed range go through every reduction
// without undefined arithmetic, and the copies end where the source does.
TEST_F(PathCopy, ExtremeCoordinatesAreHandled)
{
    std::uint32_t seed = 7;
    // The constant seed gives the same paths on each run. The unsigned sum wraps by definition,
    // and the cast yields negative as well as positive coordinates.
    auto rnd = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (fixed)seed;
    };
    qx_path *from = make("");
    for (int i = 0; i < 12; i++) {
        ASSERT_EQ(qx_path_add_point(from, rnd(), rnd()), 0);
        ASSERT_EQ(qx_path_add_curve_notes(from, rnd(), rnd(), rnd(), rnd(), rnd(), rnd(), sn_none),
                  0);
        ASSERT_EQ(qx_path_add_line_notes(from, rnd(), rnd(), sn_none), 0);
        // Closing one group in three leaves a mix of open and closed subpaths. The last group, i =
        // 11, stays open, so the end position is that of its final line.
        if (i % 3 == 0) {
            ASSERT_EQ(qx_path_close_subpath_notes(from, sn_none), 0);
        }
    }
    qm_imager_state info{};
    info.line_params.half_width = 1e9f;
    static_cast<qm_matrix &>(info.ctm) = {1e6f, 0, 0, -1e6f, 0, 0};
    struct {
        fixed flat;
        int options;
    } cases[] = {
        {256 * 256, pco_none},       {256 * 1024, pco_accurate}, {256 * 256, pco_for_stroke},
        {max_fixed, pco_monotonize}, {max_fixed, pco_none},
    };
    for (auto &c : cases) {
        qx_path *to = make("");
        ASSERT_EQ(qx_path_copy_reducing(from, to, c.flat, &info, c.options), 0) << c.options;
        qm_fixed_rect box;
        EXPECT_EQ(qx_path_bbox(to, &box), 0);
        EXPECT_EQ(to->position.x, from->position.x) << c.options;
        EXPECT_EQ(to->position.y, from->position.y) << c.options;
        qx_path *rev = make("");
        EXPECT_EQ(qx_path_copy_reversed(to, rev), 0);
        // The results are ignored, as random contours have no answer known beforehand. Merging
        // rewrites its argument, so it comes after the position checks and the reversed copy.
        qx_path_merge_contacting_contours(to);
        qx_path__check_curves(to, pco_check_monotonic | pco_check_small_curves, c.flat);
    }
}

}  // namespace
