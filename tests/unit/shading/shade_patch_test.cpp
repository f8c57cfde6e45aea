// The patch engine: patch data, wedges and edge bands, triangles,
// quadrangles and patch subdivision, on the recording device (which here
// also logs linear-colour triangles and the coverage paths it is given) and
// the counting allocator.
#include <cmath>
#include <random>
#include <set>

#include "shading/shade_fixture.h"
#include "shading/shade_patch.h"

namespace {

using shadetest::ShadeTest;

// What the device's linear-colour triangle answers; the state whose inside
// flag the log shows.
int triangle_answer = 1;
// While this is null, log_triangle leaves out the inside suffix. It points at a fixture's own
// state, so a value left over from an earlier test would dangle; SetUp clears it.
const patch_fill_state_t *watched = nullptr;

// The line holds the three points, then each vertex's components in hex after a bar. It is noted
// before the answer is returned, so an offer that is declined is logged too, and counting "tri"
// lines counts offers, not painted triangles. Tests set the answer to 1 for a device that paints
// and to 0 for one that declines and so forces division.
int log_triangle(qx_device *dev, const qm_fill_attributes *, const qm_fixed_point *p0,
                 const qm_fixed_point *p1, const qm_fixed_point *p2, const frac31 *c0,
                 const frac31 *c1, const frac31 *c2)
{
    char line[300];
    int n = std::snprintf(line, sizeof(line), "tri (%d,%d) (%d,%d) (%d,%d)", p0->x, p0->y, p1->x,
                          p1->y, p2->x, p2->y);
    for (const frac31 *c : {c0, c1, c2}) {
        n += std::snprintf(line + n, sizeof(line) - n, " |");
        for (int i = 0; i < dev->color_info.num_components; ++i)
            n += std::snprintf(line + n, sizeof(line) - n, " %x", (unsigned)c[i]);
    }
    if (watched != nullptr)
        std::snprintf(line + n, sizeof(line) - n, " inside %d", watched->inside);
    shadetest::note(dev, line);
    return triangle_answer;
}

// A path as its points and the sign of its area (+1 anticlockwise in
// device space with y up, -1 the other way, 0 none).
int log_path(qx_device *dev, const qm_imager_state *, qx_path *ppath, const qx_fill_params *,
             const qx_device_color *, const qx_clip_path *)
{
    std::vector<qm_fixed_point> pts;
    // A path without segments gives a null start, which leaves pts empty and logs "path 0 0", the
    // line the folded patch test expects.
    const qx_subpath *sub = ppath->segments != nullptr ? ppath->segments->subpath_first : nullptr;
    // Closing segments are skipped because they only lead back to the start: a closed triangle is
    // logged with 3 points. A curve counts as its end point alone, so its control points affect
    // neither the count nor the sign.
    for (const qx_segment *s = sub; s != nullptr; s = s->next)
        if (s->type != s_line_close)
            pts.push_back(s->pt);
    // The shoelace sum gives twice the signed area; only its sign is used, so it is not halved.
    // For (0,0), (256,0), (0,256) the terms are 0, 65536 and 0, which logs 1. The products are
    // taken in double because two fixed coordinates multiplied can exceed an int.
    double area = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        const qm_fixed_point &a = pts[i], &b = pts[(i + 1) % pts.size()];
        area += (double)a.x * b.y - (double)b.x * a.y;
    }
    char line[64];
    std::snprintf(line, sizeof(line), "path %zu %d", pts.size(), area > 0 ? 1 : area < 0 ? -1 : 0);
    shadetest::note(dev, line);
    return 0;
}

// Base fixture for the patch tests. The usual order is dev(), then start(), then the calls under
// test on pfs, then finish(); stack_at_base() checks before finish() that the colours reserved on
// the way were released.
struct Patch : ShadeTest {
    void SetUp() override
    {
        ShadeTest::SetUp();
        // Both globals outlive a fixture and several tests change them, so each test begins from
        // an accepting device and no watched state.
        triangle_answer = 1;
        watched = nullptr;
    }
    qx_device *dev(int w = 64, int h = 64)
    {
        // Two procs are replaced so that linear-colour triangles and coverage paths reach the log
        // in the formats above. The "trap" and "linear" lines that tests look for are written by
        // the recording device itself.
        qx_device *d = rgb_device(w, h);
        d->procs.fill_linear_color_triangle = log_triangle;
        d->procs.fill_path = log_path;
        return d;
    }
    size_t count(const char *prefix) const
    {
        size_t n = 0;
        // Searching backwards from position 0 can match only at the start of the line, so this
        // adds 1 for each line that begins with the prefix.
        for (const std::string &l : log)
            n += l.rfind(prefix, 0) == 0;
        return n;
    }
    bool stack_at_base() const { return pfs.color_stack_ptr == pfs.color_stack; }
    // Fills the colour stack; returns the base to release to.
    byte *fill_stack()
    {
        // The pointer is saved before the loop moves it. One record is reserved at a time until
        // none is left, so afterwards even a request for a single colour fails. Callers hand the
        // saved pointer to release_colors before they go on to finish().
        byte *base = pfs.color_stack_ptr;
        patch_color_rec_t *slot[1];
        while (reserve_colors(&pfs, slot, 1) != nullptr) {
        }
        return base;
    }
    // A patch with straight sides between the corners k[0..3], controls at
    // the thirds, corner colours g[0..3] (grey levels on RGB).
    static void straight_patch(mesh_curve_t c[4], const qm_fixed_point k[4], const float g[4])
    {
        // Curve i runs from k[i] to k[i+1], and the mask takes the last curve back to k[0], so the
        // four sides form a closed loop. Each curve stores only its starting corner; its end is
        // the next curve's vertex.
        for (int i = 0; i < 4; ++i) {
            const qm_fixed_point &a = k[i], &b = k[(i + 1) & 3];
            c[i] = mesh_curve_t{};
            c[i].vertex.p = a;
            c[i].vertex.cc[0] = c[i].vertex.cc[1] = c[i].vertex.cc[2] = g[i];
            // The difference is taken in 64 bits because corners at min_fixed and max_fixed, which
            // a later test uses, lie further apart than a fixed can hold. The division truncates:
            // from 0 to 1001 the thirds are 333 and 667.
            auto at = [](fixed u, fixed w, int n) { return (fixed)(u + n * ((int64_t)w - u) / 3); };
            c[i].control[0] = {at(a.x, b.x, 1), at(a.y, b.y, 1)};
            c[i].control[1] = {at(a.x, b.x, 2), at(a.y, b.y, 2)};
        }
    }
};

// ---- Patch data ---------------------------------------------------------------------------

TEST_F(Patch, SplitCurveRoundsEachHalvingUp)
{
    // The exact middle of this curve is 0.5. With every halving rounded up, the first level is 0,
    // 1, 1, the second 1, 1 and the middle 1; rounding down would give 0. Both halves must hold
    // the same middle point, or a gap would open where they meet.
    const qm_fixed_point pole[4] = {{0, 0}, {0, 0}, {1, 1}, {1, 1}};
    qm_fixed_point q0[4], q1[4];
    split_curve(pole, q0, q1);
    EXPECT_EQ(q0[3].x, 1);
    EXPECT_EQ(q0[3].y, 1);
    EXPECT_EQ(q1[0].x, 1);
    EXPECT_EQ(q0[0].x, 0);
    EXPECT_EQ(q1[3].y, 1);
    // Near the ends of the fixed range nothing overflows.
    const qm_fixed_point big[4] = {{max_fixed, max_fixed},
                                   {max_fixed, min_fixed},
                                   {min_fixed, max_fixed},
                                   {max_fixed, max_fixed}};
    // Adding two neighbouring max_fixed poles before halving would leave the range of fixed. The
    // expected values show that the last pole is kept exactly and that the inner poles stay in
    // range.
    split_curve(big, q0, q1);
    EXPECT_EQ(q1[3].x, max_fixed);
    EXPECT_GE(q0[1].y, min_fixed);
}

TEST_F(Patch, ACoonsPatchWithStraightSidesGetsItsInteriorPolesAtTheThirds)
{
    dev();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    // 900 divides exactly by three, while 1001 and 12290 each leave a remainder of 2. The rounding
    // in the thirds and in the derived interior poles is why the comparison below allows a
    // difference of 2.
    for (const int side : {900, 1001, 3 * 4096 + 2}) {
        // The first side runs along y, so in the resulting grid y grows with the first pole index
        // and x with the second. The checks below depend on this corner order.
        const qm_fixed_point k[4] = {{0, 0}, {0, side}, {side, side}, {side, 0}};
        const float g[4] = {0, 0.25f, 0.5f, 1};
        mesh_curve_t c[4];
        straight_patch(c, k, g);
        patch_color_rec_t col[4];
        tensor_patch_rec_t p;
        // The patch holds pointers to its corner colours, not the colours themselves. They must
        // point at storage before make_tensor_patch is called, which writes the corner colours
        // through them.
        p.c[0][0] = &col[0];
        p.c[0][1] = &col[1];
        p.c[1][0] = &col[2];
        p.c[1][1] = &col[3];
        ASSERT_EQ(make_tensor_patch(&pfs, &p, c, nullptr), 0);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                EXPECT_NEAR(p.pole[i][j].x, j * side / 3.0, 2) << side << " " << i << j;
                EXPECT_NEAR(p.pole[i][j].y, i * side / 3.0, 2) << side << " " << i << j;
            }
        // Corner colours: curve 0's at c00, curve 1's at c10, 2's at c11, 3's at c01.
        EXPECT_EQ(p.c[0][0]->cc.paint_values[0], 0);
        EXPECT_EQ(p.c[1][0]->cc.paint_values[0], 0.25f);
        EXPECT_EQ(p.c[1][1]->cc.paint_values[0], 0.5f);
        EXPECT_EQ(p.c[0][1]->cc.paint_values[0], 1);
        EXPECT_FALSE(is_x_bended(&p));
        // One interior pole across its row's line bends the patch.
        p.pole[1][1].y = -side;
        EXPECT_TRUE(is_x_bended(&p));
    }
    EXPECT_EQ(finish(), 0);
}

// A Function that fails ends the patch with its error.
int failing_evaluate(const qm_function_t *, const float *, float *)
{
    return qm_error_undefinedresult;
}

TEST_F(Patch, AFailingFunctionEndsThePatch)
{
    dev();
    qm_function_t *fn = ramp({0, 0, 0}, {1, 1, 1});
    ASSERT_NE(fn, nullptr);
    // Only the copy's evaluate is replaced, so the ramp itself stays usable. start() accepts the
    // copy; the error shows up only when patch_fill needs a colour.
    qm_function_t bad = *fn;
    bad.head.procs.evaluate = failing_evaluate;
    ASSERT_EQ(start(rgb, 0, 0, 64, 64, &bad), 0);
    const qm_fixed_point k[4] = {{256, 256}, {256, 4096}, {4096, 4096}, {4096, 256}};
    const float g[4] = {0, 0.5f, 1, 0.5f};
    mesh_curve_t c[4];
    straight_patch(c, k, g);
    EXPECT_EQ(patch_fill(&pfs, c, nullptr), qm_error_undefinedresult);
    // The error has to arrive before anything is painted, so a failing Function leaves no partly
    // drawn patch behind.
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(finish(), 0);
}

// Feeds shade_next_patch from an array of floats in place of encoded stream data. numbers() must
// be called before each fresh sequence of reads, since it rebuilds both the parameters and the
// reader state.
struct PatchReader : Patch {
    qm_shading_mesh_params_t params{};
    shade_data_stream_t cs;
    // The data source is handed a pointer into this vector. As a member it outlives the call to
    // numbers(), so the reads that come later still find the data.
    std::vector<float> values;
    void numbers(const std::vector<float> &v)
    {
        qm_shading_free_form_params_t p;
        qm_shading_free_form_params_init(&p);
        // The free-form initialiser supplies the defaults, and the fields that matter here are
        // then overwritten. shade_next_init comes last because it takes the finished parameters.
        // With the identity matrix a coordinate n arrives as n * 256 in fixed.
        params = p;
        params.ColorSpace = rgb;
        set_matrix(1, 0, 0, 1, 0, 0);
        values = v;
        data_source_init_floats(&params.DataSource, values.data(), uint(values.size()));
        shade_next_init(&cs, &params, pgs);
    }
    // A patch's numbers: its flag, npoints points numbered from first (x = y
    // = the number), ncolors RGB colours numbered likewise (r = g = b =
    // number / 100).
    static void add(std::vector<float> &v, int flag, int first, int npoints, int ncolors)
    {
        // The order is flag, points, colours, as the reader consumes them. A full patch with 12
        // points and 4 colours takes 1 + 24 + 12 = 37 numbers.
        v.push_back((float)flag);
        for (int i = 0; i < npoints; ++i) {
            v.push_back((float)(first + i));
            v.push_back((float)(first + i));
        }
        for (int i = 0; i < ncolors; ++i)
            for (int j = 0; j < 3; ++j)
                v.push_back((float)(first + i) / 100);
    }
};

TEST_F(PatchReader, FlagsSayHowManyPointsAndColoursFollow)
{
    dev();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    struct Case {
        int flag;
        bool tensor;
        // Expected corner point numbers of curves 0 to 3 for the second patch
        // (the first one's corners are 1, 4, 7, 10).
        int corner[4];
    } cases[] = {
        {1, false, {4, 7, 20, 23}},   // shares P1-P2
        {2, false, {7, 10, 20, 23}},  // shares P2-P3
        {3, false, {10, 1, 20, 23}},  // shares P3-P0
        {5, false, {4, 7, 20, 23}},   // only the low bits count
        {2, true, {7, 10, 20, 23}},
    };
    for (const Case &c : cases) {
        std::vector<float> v;
        // A tensor patch carries its four interior points after the twelve boundary points, in the
        // second patch as well as in the first. In the first patch they are numbers 13 to 16.
        const int extra = c.tensor ? 4 : 0;
        add(v, 0, 1, 12 + extra, 4);
        // The numbering starts again at 18, so a new point cannot be mistaken for an old one. With
        // flag 1 the shared side brings corners 4 and 7; then 18 and 19 are controls, 20 is the
        // corner of curve 2, 21 and 22 are controls, 23 is the corner of curve 3, and 24 and 25
        // close the loop.
        add(v, c.flag, 18, 8 + extra, 2);
        numbers(v);
        mesh_curve_t curve[4];
        qm_fixed_point interior[4];
        qm_fixed_point *in = c.tensor ? interior : nullptr;
        ASSERT_EQ(shade_next_patch(&cs, 8, curve, in), 0);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(curve[i].vertex.p.x, (1 + 3 * i) * 256) << i;
        // Point 12 is the last boundary point. Finding it here shows that the fourth curve got
        // both its controls and that the interior points were not read too early.
        EXPECT_EQ(curve[3].control[1].x, 12 * 256);
        if (c.tensor)
            EXPECT_EQ(interior[3].x, 16 * 256);
        EXPECT_FLOAT_EQ(curve[3].vertex.cc[0], 0.04f);
        // The same curve array goes back in, still holding the first patch, because the second
        // patch takes one of its sides from there. Clearing it between the calls would lose the
        // shared corners.
        ASSERT_EQ(shade_next_patch(&cs, 8, curve, in), 0) << c.flag;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(curve[i].vertex.p.x, c.corner[i] * 256) << c.flag << " curve " << i;
        // The two new colours belong to curves 2 and 3.
        EXPECT_FLOAT_EQ(curve[2].vertex.cc[0], 0.18f);
        EXPECT_FLOAT_EQ(curve[3].vertex.cc[0], 0.19f);
        // Both patches used all their numbers: the data ends here.
        EXPECT_EQ(shade_next_patch(&cs, 8, curve, in), 1) << c.flag;
    }
    EXPECT_EQ(finish(), 0);
}

TEST_F(PatchReader, AFirstPatchCannotShareASide)
{
    dev();
    for (const int flag : {1, 2, 3}) {
        std::vector<float> v;
        add(v, flag, 1, 8, 2);
        numbers(v);
        // There is no earlier patch to share with, so a nonzero flag must be refused and not read
        // as a side made of these zeros.
        mesh_curve_t curve[4] = {};
        EXPECT_EQ(shade_next_patch(&cs, 2, curve, nullptr), qm_error_rangecheck) << flag;
    }
    // A patch cut short is the reader's rangecheck.
    std::vector<float> v;
    add(v, 0, 1, 12, 4);
    // This removes two of the 37 numbers, so the last colour has only its first component. The
    // data ends inside a patch, which must be an error and not the normal end that the previous
    // test sees as 1.
    v.resize(v.size() - 2);
    numbers(v);
    mesh_curve_t curve[4] = {};
    EXPECT_EQ(shade_next_patch(&cs, 2, curve, nullptr), qm_error_rangecheck);
}

// ---- Wedges -------------------------------------------------------------------------------

TEST_F(Patch, WedgesThatCoverNoPixelPaintNothing)
{
    dev();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    patch_color_rec_t c0 = color({0, 0, 0}), c1 = color({1, 1, 1}), c2 = color({0.5f, 0, 1});
    // A point on the segment: no area.
    const color_vertex_t q0 = {{0, 0}, &c0}, q1 = {{2560, 5120}, &c1}, q2 = {{1280, 2560}, &c2};
    EXPECT_EQ(fill_thin_triangle(&pfs, &q0, &q1, &q2), 0);
    // Between two pixel-centre rows.
    const qm_fixed_point q[4] = {{0, 0}, {0, 200}, {2560, 0}, {2560, 200}};
    // Pixel centres lie at 128 plus multiples of 256, so the span from y = 10 to y = 100 contains
    // none, although the wedge is 2560 units wide.
    EXPECT_EQ(wedge_trap_decompose(&pfs, q, 10, 100, &c0, &c1, false, false), 0);
    EXPECT_TRUE(log.empty()) << qmtest::joined(log);
    // A point off the segment paints.
    const color_vertex_t q3 = {{2560, 2560}, &c2};
    EXPECT_EQ(fill_thin_triangle(&pfs, &q0, &q1, &q3), 0);
    EXPECT_FALSE(log.empty());
    EXPECT_TRUE(stack_at_base());
    EXPECT_EQ(finish(), 0);
}

TEST_F(Patch, AnEdgeBandIsOnePixelWideAndHalfAPixelLongerAtEachEnd)
{
    dev();
    // The rectangle begins at -64, below and left of the side at 0, so the part of the band before
    // the origin is not cut off by the rectangle's edge.
    ASSERT_EQ(start(rgb, -64, -64, 64, 64), 0);
    patch_color_rec_t c0 = color({0, 0, 0}), c1 = color({1, 1, 1});
    const qm_fixed_point a = {0, 0}, b = {2560, 0};
    for (const bool reversed : {false, true}) {
        log.clear();
        // Reversing swaps the points together with their colours, so both calls describe the same
        // side. The output must not depend on the direction, since neighbouring patches walk a
        // shared side in opposite ways.
        ASSERT_EQ(reversed ? mesh_padding(&pfs, &b, &a, &c1, &c0)
                           : mesh_padding(&pfs, &a, &b, &c0, &c1),
                  0);
        // Axes swapped: the band runs along the (exchanged) y from -128 to 2688.
        ASSERT_EQ(log.size(), 1u) << qmtest::joined(log);
        // Along the side, 0 to 2560 grows by half a pixel, 128, at each end to -128 and 2688.
        // Across it the band runs from -128 to 129, which is 257 units, one more than the 256 of a
        // pixel.
        EXPECT_EQ(log[0].rfind("linear (-128,-128)-(-128,2688) (129,-128)-(129,2688)", 0), 0u)
            << log[0];
        EXPECT_NE(log[0].find("y -128 2688"), std::string::npos) << log[0];
        EXPECT_NE(log[0].find("| 0 0 0 | 7f800000 7f800000 7f800000"), std::string::npos) << log[0];
    }
    EXPECT_EQ(finish(), 0);
}

TEST_F(Patch, ASideDividedByBothPiecesHasNoWedgeByOneAThinTriangle)
{
    dev();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    patch_color_rec_t c0 = color({0, 0, 0}), c1 = color({1, 1, 1});
    const qm_fixed_point p0 = {0, 0}, p1 = {2560, 2560};
    struct Case {
        qm_fixed_point pm;
        bool both;
        bool paints;
    } cases[] = {
        {{1280, 600}, true, false},
        {{1280, 600}, false, true},
        {{1280, 1280}, false, false},  // on the chord
    };
    for (const Case &c : cases) {
        log.clear();
        wedge_vertex_list_t l = {0, nullptr, nullptr}, s{}, s2{};
        // Dividing an empty list creates three elements: the first, the median and the last. Asked
        // for the first half, the call sets s to run from the list's first element to the median.
        ASSERT_EQ(make_wedge_median(&pfs, &s, &l, true, &p0, &p1, &c.pm), 0);
        EXPECT_EQ(s.beg, l.beg);
        EXPECT_EQ(s.end, l.beg->next);
        EXPECT_EQ(l.beg->next->divide_count, 1);
        if (c.both) {
            // The neighbour walks the side the other way.
            l.last_side = 1;
            ASSERT_EQ(make_wedge_median(&pfs, &s2, &l, true, &p1, &p0, &c.pm), 0);
            EXPECT_EQ(l.beg->next->divide_count, 2);
            // A second division elsewhere does not match.
            const qm_fixed_point off = {1000, 600};
            EXPECT_EQ(make_wedge_median(&pfs, &s2, &l, true, &p1, &p0, &off),
                      qm_error_unregistered);
            // The colours go in as c1, c0 because this list was last walked from p1 to p0. Both
            // neighbours now have a vertex at the median, so no gap remains, and closing takes the
            // median out and joins the ends.
            ASSERT_EQ(close_wedge_vertex_list(&pfs, &l, &c1, &c0), 0);
            EXPECT_EQ(l.beg->next, l.end);
        }
        // When only one side was divided, the median is still in the list and the thin triangle
        // between it and the chord is painted to hide the gap. A median exactly on the chord, such
        // as (1280,1280), has no area and paints nothing. The list is empty afterwards.
        ASSERT_EQ(terminate_wedge_vertex_list(&pfs, &l, &c0, &c1), 0);
        EXPECT_EQ(l.beg, nullptr);
        EXPECT_EQ(!log.empty(), c.paints) << qmtest::joined(log);
        EXPECT_TRUE(stack_at_base());
    }
    // The elements came back: the pool hands out the same ones again.
    const int handed = pfs.wedge_vertex_list_elem_count;
    wedge_vertex_list_t l = {0, nullptr, nullptr}, s{};
    const qm_fixed_point pm = {1280, 600};
    // Asked for the second half this time, the call sets s to run from the median to the last
    // element.
    ASSERT_EQ(make_wedge_median(&pfs, &s, &l, false, &p0, &p1, &pm), 0);
    EXPECT_EQ(s.beg, l.beg->next);
    EXPECT_EQ(s.end, l.end);
    EXPECT_EQ(pfs.wedge_vertex_list_elem_count, handed);
    // A median outside the side's box fails.
    wedge_vertex_list_t l2 = {0, nullptr, nullptr};
    const qm_fixed_point outside = {3000, 600};
    // x = 3000 lies beyond the side's range of 0 to 2560. A true division point is always within
    // the box of its two ends, so such a point is reported as an internal error.
    EXPECT_EQ(make_wedge_median(&pfs, &s, &l2, true, &p0, &p1, &outside), qm_error_unregistered);
    EXPECT_EQ(finish(), 0);
}

TEST_F(Patch, FillWedgesWithEqualCountsPaintsOnlyTheBandWhenAsked)
{
    dev();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    patch_color_rec_t c0 = color({0, 0, 0}), c1 = color({1, 1, 1});
    const qm_fixed_point pole[4] = {{256, 256}, {1024, 4096}, {3072, 4096}, {4096, 256}};
    // With equal counts both neighbours cut the curve at the same places, so there is no wedge
    // between them. The interpatch flag in the next call adds the band along the side, and that is
    // independent of the counts.
    EXPECT_EQ(fill_wedges(&pfs, 1, 1, pole, 1, &c0, &c1, QX_WEDGE_INTERIOR), 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(fill_wedges(&pfs, 1, 1, pole, 1, &c0, &c1, QX_WEDGE_INTERPATCH | QX_WEDGE_INTERIOR),
              0);
    EXPECT_EQ(log.size(), 1u);
    // Swapped: the band runs along x from 128 to 4224.
    EXPECT_EQ(log[0].rfind("linear (128,128)-(128,4224) (385,128)-(385,4224)", 0), 0u) << log[0];
    // Different counts paint the wedges between the curve and its chords.
    log.clear();
    // One neighbour keeps the single chord and the other follows four pieces of the curve, so the
    // area between the two outlines belongs to neither and has to be filled.
    EXPECT_EQ(fill_wedges(&pfs, 1, 4, pole, 1, &c0, &c1, QX_WEDGE_INTERIOR), 0);
    EXPECT_FALSE(log.empty());
    EXPECT_TRUE(stack_at_base());
    EXPECT_EQ(finish(), 0);
}

TEST_F(Patch, AListWithOnlyALastElementIsEmptyToTerminateAndBrokenToDivide)
{
    dev();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    patch_color_rec_t c0 = color({0, 0, 0}), c1 = color({1, 1, 1});
    wedge_vertex_list_elem_t e = {{0, 0}, 0, 0, nullptr, nullptr};
    // Termination looks for a first element and finds none, so there is nothing to do. Division
    // may start a list only when both ends are null; with just one of them set it must fail and
    // not build on half a list.
    wedge_vertex_list_t l = {0, nullptr, &e}, s{};
    EXPECT_EQ(terminate_wedge_vertex_list(&pfs, &l, &c0, &c1), 0);
    const qm_fixed_point p0 = {0, 0}, p1 = {256, 256}, pm = {128, 128};
    EXPECT_EQ(make_wedge_median(&pfs, &s, &l, true, &p0, &p1, &pm), qm_error_unregistered);
    // A first element without a last one is inconsistent.
    wedge_vertex_list_t l2 = {0, &e, nullptr};
    EXPECT_EQ(terminate_wedge_vertex_list(&pfs, &l2, &c0, &c1), qm_error_unregistered);
    EXPECT_EQ(finish(), 0);
}

TEST_F(Patch, AnExhaustedPoolOrColourStackIsUnregistered)
{
    dev();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    patch_color_rec_t c0 = color({0, 0, 0}), c1 = color({1, 1, 1});
    // One element is left, while starting a list takes three, so the pool runs out partway through
    // the call. That has to come back as an error code.
    pfs.wedge_vertex_list_elem_count = pfs.wedge_vertex_list_elem_count_max - 1;
    wedge_vertex_list_t l = {0, nullptr, nullptr}, s{};
    const qm_fixed_point p0 = {0, 0}, p1 = {256, 256}, pm = {128, 128};
    EXPECT_EQ(make_wedge_median(&pfs, &s, &l, true, &p0, &p1, &pm), qm_error_unregistered);
    byte *base = fill_stack();
    const qm_fixed_point pole[4] = {{256, 256}, {1024, 4096}, {3072, 4096}, {4096, 256}};
    // The wedge needs a colour for the point where it divides the curve, and the full stack cannot
    // supply one.
    EXPECT_EQ(wedge_by_triangles(&pfs, 2, pole, &c0, &c1), qm_error_unregistered);
    release_colors(&pfs, base, 0);
    EXPECT_EQ(finish(), 0);
}

// ---- Triangles ----------------------------------------------------------------------------

TEST_F(Patch, ATriangleOutsideTheRectangleReservesNothingAndCallsNothing)
{
    dev();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    patch_color_rec_t c0 = color({0, 0, 0}), c1 = color({1, 1, 1}), c2 = color({1, 0, 0});
    const color_vertex_t p0 = {{100 * 256, 0}, &c0}, p1 = {{120 * 256, 0}, &c1},
                         p2 = {{110 * 256, 2560}, &c2};
    // With the stack full, any attempt to reserve a colour would fail and return an error. The
    // result 0 therefore shows that the test against the rectangle comes before the first
    // reservation. The triangle lies between x = 100 and 120 pixels, the rectangle ends at 64.
    byte *base = fill_stack();
    wedge_vertex_list_t l[3];
    init_wedge_vertex_list(l, 3);
    EXPECT_EQ(fill_triangle(&pfs, &p0, &p1, &p2, &l[0], &l[1], &l[2]), 0);
    EXPECT_TRUE(log.empty());
    release_colors(&pfs, base, 0);
    EXPECT_EQ(finish(), 0);
}

TEST_F(Patch, ATriangleWhollyInsideSetsTheInsideFlagForItsChildren)
{
    dev();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    watched = &pfs;
    // The device has to decline, or the first offer would be painted whole and there would be no
    // children to look at.
    triangle_answer = 0;
    // The triangle measures 2048, above the limit, and its halves 1024, just below it. That gives
    // one parent offer and four child offers, the five lines counted below.
    pfs.decomposition_limit = 1025;  // one division
    patch_color_rec_t c0 = color({0, 0, 0}), c1 = color({1, 1, 1}), c2 = color({1, 0, 0});
    const color_vertex_t p0 = {{256, 256}, &c0}, p1 = {{2304, 256}, &c1}, p2 = {{256, 2304}, &c2};
    ASSERT_EQ(small_mesh_triangle(&pfs, &p0, &p1, &p2), 0);
    ASSERT_EQ(count("tri"), 5u) << qmtest::joined(log);
    // The parent is offered before the flag is set, so its own line still shows 0. The flag must
    // be put back afterwards, or the next triangle would skip its test against the rectangle.
    EXPECT_NE(log[0].find("inside 0"), std::string::npos) << log[0];
    size_t children = 0;
    for (const std::string &l : log)
        children += l.rfind("tri", 0) == 0 && l.find("inside 1") != std::string::npos;
    EXPECT_EQ(children, 4u);
    EXPECT_EQ(pfs.inside, 0);
    EXPECT_TRUE(stack_at_base());
    EXPECT_EQ(finish(), 0);
}

TEST_F(Patch, ADecliningDeviceGetsDivisionToTheLimitAndConstantFillsBelow)
{
    dev();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    triangle_answer = 0;
    patch_color_rec_t c0 = color({0, 0, 0}), c1 = color({1, 1, 1}), c2 = color({1, 0, 0});
    const color_vertex_t p0 = {{256, 256}, &c0}, p1 = {{2304, 256}, &c1}, p2 = {{256, 2304}, &c2};
    // Taken after start(), so only the painting is measured. Painting works from the element pool
    // and the colour stack, and that holds even when division goes all the way down.
    const long allocations = memory.allocations();
    ASSERT_EQ(small_mesh_triangle(&pfs, &p0, &p1, &p2), 0);
    EXPECT_EQ(memory.allocations(), allocations);
    // Sizes 2048, 1024, 512 and 256 are divided; the 256 pieces of 128 are
    // offered and then painted in constant colour.
    EXPECT_EQ(count("tri"), 1u + 4 + 16 + 64 + 256);
    // This is a lower bound because one constant triangle can take more than one trapezoid.
    EXPECT_GE(count("trap"), 256u);
    EXPECT_EQ(count("linear"), 0u);
    EXPECT_TRUE(stack_at_base());
    EXPECT_EQ(finish(), 0);
}

TEST_F(Patch, AConstantTrianglePaintsOncePerLowestVertex)
{
    dev();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    patch_color_rec_t c0 = color({0, 0, 0}), c1 = color({1, 1, 1}), c2 = color({1, 0, 0});
    // The third number is how many vertices share the lowest y. The first triangle has two at y =
    // 0, the flat one has all three and the last has one; each such vertex starts its own
    // trapezoids.
    struct Case {
        qm_fixed_point a, b, c;
        size_t apexes;
    } cases[] = {
        {{0, 0}, {2560, 0}, {1280, 2560}, 2},
        {{0, 0}, {2560, 0}, {1280, 0}, 3},
        {{0, 0}, {2560, 512}, {1280, 2560}, 1},
    };
    for (const Case &c : cases) {
        log.clear();
        const color_vertex_t p0 = {c.a, &c0}, p1 = {c.b, &c1}, p2 = {c.c, &c2};
        ASSERT_EQ(constant_color_triangle(&pfs, &p0, &p1, &p2), 0);
        std::set<std::string> starts, colours;
        for (const std::string &l : log) {
            ASSERT_EQ(l.rfind("trap (", 0), 0u) << l;
            // Cuts out the first point with its brackets. In "trap (0,0)-..." the closing bracket
            // is at index 9, so 5 characters from index 5 give "(0,0)". The set then counts
            // distinct starting points.
            starts.insert(l.substr(5, l.find(')') - 4));
            int a[10];
            unsigned long long col = 0;
            std::sscanf(l.c_str(), "trap (%d,%d)-(%d,%d) (%d,%d)-(%d,%d) %d %d %llx", &a[0], &a[1],
                        &a[2], &a[3], &a[4], &a[5], &a[6], &a[7], &a[8], &a[9], &col);
            colours.insert(std::to_string(col));
        }
        EXPECT_EQ(starts.size(), c.apexes) << qmtest::joined(log);
        // A quarter each of the first two vertices, half of the third.
        ASSERT_EQ(colours.size(), 1u);
        // Black and white count a quarter each and red a half. Red is 0.25 + 0.5 = 0.75, which is
        // bf in eight bits, and green and blue are 0.25, which is 3f.
        EXPECT_EQ(*colours.begin(), std::to_string(0xbf3f3full)) << qmtest::joined(log);
    }
    EXPECT_EQ(finish(), 0);
}

TEST_F(Patch, CommandListTrianglesCarryTheirFractionsThroughAFloat)
{
    qx_device *d = dev();
    patch_fill_state_t st{};
    ASSERT_EQ(qx_init_patch_fill_state_for_clist(d, &st, mem), 0);
    // This state is set up without start(), so the rectangle is filled in by hand. The attributes
    // point at both the rectangle and the state, which must therefore outlive the fill calls, and
    // the state is ended by its own call instead of finish().
    st.rect = {{0, 0}, {64 * 256, 64 * 256}};
    const qm_fill_attributes fa = {&st.rect, 0, nullptr, 0, 0, 0, &st};
    const qm_fixed_point p0 = {256, 256}, p1 = {2304, 256}, p2 = {256, 2304};
    // A float keeps 24 significant bits. 0x12345679 needs 29, so it is rounded to a multiple of 32
    // and comes out as 0x12345680. 0x100 and 0x7fffff fit and pass unchanged.
    const int c0[3] = {0x12345679, 0x100, 0x7fffff}, c1[3] = {0, 0, 0}, c2[3] = {0x40000000, 0, 0};
    ASSERT_EQ(qx_fill_triangle_small(d, &fa, &p0, &p1, &p2, c0, c1, c2), 0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0],
              "tri (256,256) (2304,256) (256,2304) | 12345680 100 7fffff | 0 0 0 | 40000000 0 0");
    // A declining device gets constant pieces in the device's encoding.
    log.clear();
    triangle_answer = 0;
    ASSERT_EQ(qx_fill_triangle_small(d, &fa, &p0, &p1, &p2, c2, c2, c2), 0);
    EXPECT_GT(count("trap"), 0u);
    // 0x40000000 is half of the 31-bit fraction range, so red becomes 80 in the device's eight
    // bits while the other two components stay 0.
    EXPECT_NE(log.back().find(" 800000 lop fc"), std::string::npos) << log.back();
    EXPECT_EQ(term_patch_fill_state(&st), 0);
}

TEST_F(Patch, MeshTrianglesGiveTheirAreaOnlyToADeviceThatAsks)
{
    dev();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    patch_color_rec_t c0 = color({0, 0, 0}), c1 = color({1, 1, 1}), c2 = color({1, 0, 0});
    const color_vertex_t p0 = {{256, 256}, &c0}, p1 = {{2304, 256}, &c1}, p2 = {{256, 2304}, &c2};
    const long allocations = memory.allocations();
    ASSERT_EQ(mesh_triangle(&pfs, &p0, &p1, &p2), 0);
    EXPECT_EQ(memory.allocations(), allocations);
    EXPECT_EQ(count("path"), 0u);
    EXPECT_EQ(count("tri"), 1u);
    // Asked, both windings give a path of one orientation.
    shadetest::manage_answer[0] = 1;
    log.clear();
    ASSERT_EQ(mesh_triangle(&pfs, &p0, &p1, &p2), 0);
    ASSERT_EQ(mesh_triangle(&pfs, &p0, &p2, &p1), 0);
    ASSERT_EQ(count("path"), 2u);
    EXPECT_EQ(log[0], log[2]);
    EXPECT_EQ(log[0].rfind("path 3 ", 0), 0u) << log[0];
    EXPECT_EQ(finish(), 0);
}

// ---- Quadrangles --------------------------------------------------------------------------

struct Quad : Patch {
    // q points into v and l, and v points into c, so all of them are members that stay valid
    // between quad() and fill(). Calling quad() again overwrites the previous quadrangle.
    patch_color_rec_t c[4];
    color_vertex_t v[4];
    wedge_vertex_list_t l[4];
    quad_patch_t q{};
    // A quadrangle with corners at p00 = (x0, y0) and side s (fixed), its
    // corner colours grey levels g00, g01, g10, g11 (t = the same values).
    quad_patch_t &quad(fixed x0, fixed y0, fixed s, float g00, float g01, float g10, float g11)
    {
        const float g[4] = {g00, g01, g10, g11};
        // Bit 0 of the index selects the right-hand corner and bit 1 the upper y, so the order is
        // p00, p01, p10, p11, matching the rows of q.
        const qm_fixed_point pt[4] = {{x0, y0}, {x0 + s, y0}, {x0, y0 + s}, {x0 + s, y0 + s}};
        for (int i = 0; i < 4; ++i) {
            c[i] = color({g[i], g[i], g[i]}, g[i], 0);
            v[i] = {pt[i], &c[i]};
        }
        init_wedge_vertex_list(l, 4);
        q = {{{&v[0], &v[1]}, {&v[2], &v[3]}}, &l[0], &l[1], &l[2], &l[3]};
        return q;
    }
    int fill(bool big = true)
    {
        int code = fill_quadrangle(&pfs, &q, big);
        // The four wedge lists go round the quadrangle: 0 to 1, 1 to 3, 3 to 2 and 2 to 0. Each
        // pair of end colours must follow the direction of its list, or the colours of a wedge
        // would be reversed.
        const patch_color_rec_t *ends[4][2] = {
            {&c[0], &c[1]}, {&c[1], &c[3]}, {&c[3], &c[2]}, {&c[2], &c[0]}};
        // No neighbouring patch will use these sides, so the lists are ended here, which paints
        // any wedge left over and returns the elements to the pool. The first error stops the loop
        // and is the result.
        for (int i = 0; i < 4 && code >= 0; ++i)
            code = terminate_wedge_vertex_list(&pfs, &l[i], ends[i][0], ends[i][1]);
        return code;
    }
};

TEST_F(Quad, ASmallQuadrangleIsPaintedAtOnce)
{
    dev();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    quad(256, 256, 200, 0, 1, 0, 1);
    ASSERT_EQ(fill(), 0);
    EXPECT_EQ(count("tri"), 4u);  // may self-intersect: four triangles
    log.clear();
    pfs.maybe_self_intersecting = 0;
    // The lists were emptied when the first fill() ended, so the same quadrangle can be filled
    // again without another quad() call.
    ASSERT_EQ(fill(), 0);
    EXPECT_EQ(count("tri"), 0u);
    EXPECT_GT(count("trap"), 0u);
    // Outside the rectangle nothing is called.
    log.clear();
    quad(100 * 256, 0, 200, 0, 1, 0, 1);
    ASSERT_EQ(fill(), 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(finish(), 0);
}

TEST_F(Quad, TheColourAnalysisChoosesOneColourTwoOrFourTriangles)
{
    dev();
    struct Case {
        float g[4];
        size_t tris;
        const char *first;  // the first triangle's corners, if any
    } cases[] = {
        {{0.5f, 0.501f, 0.5005f, 0.5f}, 0, nullptr},                         // one colour
        {{0, 0, 1, 1}, 2, "tri (256,256) (4352,256) (4352,4352)"},           // along v only
        {{0, 1, 0, 1}, 2, "tri (256,256) (4352,256) (4352,4352)"},           // along u only
        {{0, 0.1f, 0.1f, 0.2f}, 4, "tri (256,256) (4352,256) (2304,2304)"},  // bilinear
    };
    for (const Case &c : cases) {
        log.clear();
        ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
        pfs.maybe_self_intersecting = 0;
        quad(256, 256, 4096, c.g[0], c.g[1], c.g[2], c.g[3]);
        ASSERT_EQ(fill(), 0);
        EXPECT_EQ(count("tri"), c.tris) << qmtest::joined(log);
        if (c.first != nullptr) {
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log[0].rfind(c.first, 0), 0u) << log[0];
        } else {
            std::set<std::string> colours;
            // The six hex digits directly before " lop" are the colour. All pieces must agree on
            // it, whatever shapes they have.
            for (const std::string &l : log)
                colours.insert(l.substr(l.rfind(" lop") - 6, 6));
            EXPECT_EQ(colours.size(), 1u) << qmtest::joined(log);
        }
        EXPECT_EQ(pfs.linear_color, 0);
        EXPECT_TRUE(stack_at_base());
        EXPECT_EQ(finish(), 0);
    }
}

// A Function of two inputs whose non-monotonic mask the test sets, logging
// the boxes it is asked about.
uint32_t mono_mask = 0;
std::vector<std::string> mono_calls;
// Only the first input affects the colour; the second one matters here just through the boxes
// passed to masked_monotonic.
int grey_of_t(const qm_function_t *, const float *in, float *out)
{
    out[0] = out[1] = out[2] = std::clamp(in[0], 0.0f, 1.0f);
    return 0;
}
// Bit 0 of the mask stands for the first input and bit 1 for the second; a mask of 0 means
// monotonic in both. The answer is the same for any box, so with a nonzero mask halving never
// makes a piece monotonic, and the size limit has to end the division.
int masked_monotonic(const qm_function_t *, const float *lo, const float *hi, uint32_t *mask)
{
    char line[80];
    std::snprintf(line, sizeof(line), "%g %g - %g %g", lo[0], lo[1], hi[0], hi[1]);
    mono_calls.push_back(line);
    *mask = mono_mask;
    return mono_mask == 0;
}

TEST_F(Quad, AFunctionNotMonotonicDividesAlongItsInput)
{
    dev();
    qm_function_t *base = ramp({0, 0, 0}, {1, 1, 1});
    ASSERT_NE(base, nullptr);
    qm_function_t fn = *base;
    fn.head.procs.evaluate = grey_of_t;
    fn.head.procs.is_monotonic = masked_monotonic;
    struct Case {
        uint32_t mask;
        int shift;
        const char *second;  // the first half's box
    } cases[] = {
        {1, 0, "0 0 - 0.5 1"},  // across u
        {2, 0, "0 0 - 1 0.5"},  // across v
        {3, 0, "0 0 - 1 0.5"},  // both asked: v first
        {1, 1, "0 0 - 1 0.5"},  // one input shifted to v
    };
    for (const Case &c : cases) {
        log.clear();
        mono_calls.clear();
        mono_mask = c.mask;
        ASSERT_EQ(start(rgb, 0, 0, 64, 64, &fn), 0);
        // With a shift of 1 the Function's single input is the one that runs along v, so bit 0 of
        // its mask has to divide v. The last row expects the same half as a mask of 2 without a
        // shift.
        pfs.function_arg_shift = c.shift;
        quad(256, 256, 1024, 0, 1, 0, 1);
        // quad() leaves the second parameter at 0. Setting it to 0 and 1 along v makes the whole
        // quadrangle cover the box from (0,0) to (1,1). The loop variable hides the member c,
        // hence this->.
        this->c[0].t[1] = this->c[1].t[1] = 0;
        this->c[2].t[1] = this->c[3].t[1] = 1;
        ASSERT_EQ(fill(), 0);
        ASSERT_GE(mono_calls.size(), 2u);
        EXPECT_EQ(mono_calls[0], "0 0 - 1 1");
        // The first call asks about the whole box and the second about the first half, so the
        // second box shows which input was divided.
        EXPECT_EQ(mono_calls[1], c.second) << c.mask << " " << c.shift;
        EXPECT_EQ(pfs.monotonic_color, 0);
        EXPECT_TRUE(stack_at_base());
        EXPECT_EQ(finish(), 0);
    }
    mono_mask = 0;
}

// ---- Patches ------------------------------------------------------------------------------

TEST_F(Patch, ALongStraightSideIsCutByItsLength)
{
    dev();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    pfs.fixed_flat = 256;
    struct Case {
        fixed length;
        int pieces;
    } cases[] = {{1000 * 256, 2}, {200 * 256, 1}, {2100 * 256, 8}};
    for (const Case &c : cases) {
        // The controls lie evenly on the line, so there is no bend to flatten and any count above
        // 1 comes from the length alone. The counts are powers of two because sides are divided by
        // halving.
        const qm_fixed_point pole[4] = {
            {0, 0}, {c.length / 3, 0}, {2 * (c.length / 3), 0}, {c.length, 0}};
        EXPECT_EQ(patch_curve_samples(&pfs, pole, 1), c.pieces) << c.length;
    }
    EXPECT_EQ(finish(), 0);
}

TEST_F(Patch, CoveragePathsHaveOneOrientationAndAFoldedPatchGetsAnEmptyOne)
{
    dev();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    shadetest::manage_answer[0] = 1;
    const float g[4] = {0, 0.5f, 1, 0.5f};
    const qm_fixed_point ccw[4] = {{256, 256}, {4096, 256}, {4096, 4096}, {256, 4096}};
    const qm_fixed_point cw[4] = {{256, 256}, {256, 4096}, {4096, 4096}, {4096, 256}};
    std::string first;
    for (const qm_fixed_point *k : {ccw, cw}) {
        log.clear();
        mesh_curve_t c[4];
        straight_patch(c, k, g);
        ASSERT_EQ(patch_fill(&pfs, c, nullptr), 0);
        ASSERT_FALSE(log.empty());
        // Five points are the start and the ends of the four sides. The first winding's line is
        // kept, and the opposite winding must give the same one, sign included.
        EXPECT_EQ(log[0].rfind("path 5 ", 0), 0u) << log[0];
        if (first.empty())
            first = log[0];
        EXPECT_EQ(log[0], first);
        EXPECT_GT(log.size(), 1u);
    }
    // Folded over itself: an empty path, and still painted.
    log.clear();
    mesh_curve_t c[4];
    straight_patch(c, ccw, g);
    // The side runs from x = 256 to 4096, but its controls lie at 8192 and then -4096, so the
    // curve overshoots and turns back across itself. Its outline no longer describes a simple
    // area, so an empty path is given in its place.
    c[0].control[0] = {8192, 2000};
    c[0].control[1] = {-4096, 3000};
    ASSERT_EQ(patch_fill(&pfs, c, nullptr), 0);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "path 0 0");
    EXPECT_GT(log.size(), 1u);
    EXPECT_TRUE(stack_at_base());
    EXPECT_EQ(finish(), 0);
}

TEST_F(Patch, APatchOutsideTheRectangleCallsNothing)
{
    dev();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    const float g[4] = {0, 0.5f, 1, 0.5f};
    const qm_fixed_point k[4] = {
        {100 * 256, 0}, {100 * 256, 4096}, {140 * 256, 4096}, {140 * 256, 0}};
    mesh_curve_t c[4];
    straight_patch(c, k, g);
    ASSERT_EQ(patch_fill(&pfs, c, nullptr), 0);
    EXPECT_TRUE(log.empty()) << qmtest::joined(log);
    // The same patch inside paints, with no allocation.
    const qm_fixed_point in[4] = {{256, 0}, {256, 4096}, {40 * 256, 4096}, {40 * 256, 0}};
    straight_patch(c, in, g);
    const long allocations = memory.allocations();
    ASSERT_EQ(patch_fill(&pfs, c, nullptr), 0);
    EXPECT_EQ(memory.allocations(), allocations);
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(finish(), 0);
}

TEST_F(Patch, PolesAtTheEdgeOfTheRangeNanColoursAndPointPatchesEndCleanly)
{
    // Logging is switched off because pieces this large and colours that are not numbers can
    // produce a great many lines, and only the codes and counters are checked here.
    static_cast<qmtest::RecordingDevice *>(dev())->log = nullptr;
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    const float nan = std::nanf(""), g[4] = {nan, 1e30f, -1e30f, 0.5f};
    struct Case {
        qm_fixed_point k[4];
    } cases[] = {
        {{{min_fixed, min_fixed},
          {min_fixed, max_fixed},
          {max_fixed, max_fixed},
          {max_fixed, min_fixed}}},
        {{{max_fixed, max_fixed}, {min_fixed, 0}, {max_fixed, min_fixed}, {0, max_fixed}}},
        {{{4096, 4096}, {4096, 4096}, {4096, 4096}, {4096, 4096}}},  // folded onto a point
    };
    const long allocations = memory.allocations();
    for (const Case &c : cases) {
        mesh_curve_t m[4];
        straight_patch(m, c.k, g);
        const int code = patch_fill(&pfs, m, nullptr);
        // Either outcome is accepted, since coordinates at the limit may be refused. What must
        // hold in both is that the colour stack is back at its base, on the error path too.
        EXPECT_TRUE(code == 0 || code == qm_error_unregistered) << code;
        EXPECT_TRUE(stack_at_base());
        patch_color_rec_t tc[3] = {color({nan, 0, 1}), color({1e30f, 0, 0}), color({0, 0, 0})};
        const color_vertex_t v0 = {c.k[0], &tc[0]}, v1 = {c.k[1], &tc[1]}, v2 = {c.k[2], &tc[2]};
        const int tcode = mesh_triangle(&pfs, &v0, &v1, &v2);
        EXPECT_TRUE(tcode == 0 || tcode == qm_error_unregistered) << tcode;
        EXPECT_TRUE(stack_at_base());
    }
    EXPECT_EQ(memory.allocations(), allocations);
    EXPECT_EQ(finish(), 0);
}

TEST_F(Patch, ALongBandMostlyOutsideTheRectangleIsCutOnlyWhereItMeetsIt)
{
    dev();
    make_halftoned();
    ASSERT_EQ(start(rgb, 0, 0, 64, 64), 0);
    // A colour span no halving brings within the smoothness: the band is
    // halved to the decomposition limit.
    patch_color_rec_t c0 = color({0, 0, 0}), c1 = color({1e30f, 1e30f, 1e30f});
    // The side is 2^28 units long, which is 2^20 or 1048576 pixel rows, against the 64 rows of the
    // rectangle.
    const qm_fixed_point a = {256, 0}, b = {256, 1 << 28};
    ASSERT_EQ(mesh_padding(&pfs, &a, &b, &c0, &c1), 0);
    // Only the pieces in the rectangle's 64 rows are cut that fine; the
    // halves beyond it are dropped whole.
    EXPECT_GT(log.size(), 0u);
    // Cutting the whole length to the limit would give far more pieces than this bound allows, so
    // it fails if the halves outside the rectangle are divided as well.
    EXPECT_LT(log.size(), 200u) << log.size();
    EXPECT_TRUE(stack_at_base());
    EXPECT_EQ(finish(), 0);
}

// ---- Random pieces ------------------------------------------------------------------------

TEST_F(Quad, RandomPatchesTrianglesAndQuadranglesKeepTheStackAndAllocateNothing)
{
    static_cast<qmtest::RecordingDevice *>(dev())->log = nullptr;  // only the counts matter
    // The seed is fixed so that a failing run can be repeated with the same build.
    std::mt19937 rng(74);
    // Coordinates run from -8 to 40 pixels against a rectangle of 32, so pieces fall inside,
    // outside and across its edges.
    std::uniform_int_distribution<int> coord(-8 * 256, 40 * 256), grey(0, 100), pick(0, 3);
    qm_function_t *fn = ramp({0, 0, 0}, {1, 1, 1});
    ASSERT_NE(fn, nullptr);
    for (int round = 0; round < 4; ++round) {
        // The four rounds cover each pairing: 0 and 2 use direct colours, 1 and 3 the Function; 0
        // and 1 have a device that accepts triangles, 2 and 3 one that declines.
        const bool with_function = round & 1;
        triangle_answer = round >= 2 ? 0 : 1;
        ASSERT_EQ(start(rgb, 0, 0, 32, 32, with_function ? fn : nullptr), 0);
        pfs.decomposition_limit = 4 * 256;  // coarser pieces keep the test short
        // Read again in each round after start(), so that allocations made in setting up are not
        // charged to the painting.
        const long allocations = memory.allocations();
        auto pt = [&] { return qm_fixed_point{coord(rng), coord(rng)}; };
        auto g = [&] { return grey(rng) / 100.0f; };
        for (int i = 0; i < 12; ++i) {
            mesh_curve_t c[4];
            for (mesh_curve_t &m : c) {
                m = mesh_curve_t{};
                m.vertex.p = pt();
                m.vertex.cc[0] = m.vertex.cc[1] = m.vertex.cc[2] = g();
                m.control[0] = pt();
                m.control[1] = pt();
                // About one side in four is marked straight while its controls stay random, so the
                // flag and the controls may disagree. The fill must still return 0 and release its
                // colours.
                m.straight = pick(rng) == 0;
            }
            qm_fixed_point interior[4] = {pt(), pt(), pt(), pt()};
            // About half the patches pass interior points and take the tensor path; the others
            // have their interior poles derived from the sides.
            const int code = patch_fill(&pfs, c, pick(rng) & 1 ? interior : nullptr);
            EXPECT_EQ(code, 0) << i;
            ASSERT_TRUE(stack_at_base()) << i;
        }
        for (int i = 0; i < 20; ++i) {
            patch_color_rec_t tc[3];
            color_vertex_t tv[3];
            for (int j = 0; j < 3; ++j) {
                const float v = g();
                tc[j] = color({v, 1 - v, v}, v, 0);
                tv[j] = {pt(), &tc[j]};
            }
            ASSERT_EQ(mesh_triangle(&pfs, &tv[0], &tv[1], &tv[2]), 0);
            ASSERT_TRUE(stack_at_base());
        }
        for (int i = 0; i < 12; ++i) {
            // Half a coordinate lies between -1024 and 5120, so the side is between 4976 and 11120
            // and always positive, well above the limit of 1024 that leads to division.
            quad(coord(rng), coord(rng), coord(rng) / 2 + 6000, g(), g(), g(), g());
            ASSERT_EQ(fill(), 0);
            ASSERT_TRUE(stack_at_base());
        }
        EXPECT_EQ(memory.allocations(), allocations);
        EXPECT_EQ(finish(), 0);
    }
}

}  // namespace
