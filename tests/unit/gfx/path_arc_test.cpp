// Arcs in device space: the fast quadrants under a uniform scale, the
// general fraction under a rotation, the pieces of partial arcs, tangent
// arcs, and the quarter circle of smooth shadings.
#include <cmath>

#include "gfx/gstate_fixture.h"
#include "gfx/path_arc.h"
#include "support/path_text.h"

namespace {

using gfxtest::GstateTest;

TEST_F(GstateTest, QuadrantsUnderAUniformScaleUseTheControlOffset)
{
    // The negative factor flips the y axis, and the scale of 2 turns radius 10 into 20 pixels, or
    // 5120 fixed units. The arc therefore starts at (5120, 0) and ends at (0, -5120).
    set_matrix(2, 0, 0, -2, 0, 0);
    ASSERT_EQ(qm_arc(pgs, 0, 0, 10, 0, 90), 0);
    // The offset: trunc(2 * 10 * 0.5522847498 * 256) = 2827 units from the
    // end points toward the corner, on the axis where they differ; /2 is
    // the from-arc note.
    EXPECT_EQ(qm_test_path_text(pgs->path),
              "moveto 5120 0\ncurveto 5120 -2827 2827 -5120 0 -5120 /2\n");
    qm_point pt;
    // The current point comes back in user space, so flip and scale must be undone: device (0,
    // -5120) reads as (0, 10).
    ASSERT_EQ(qm_currentpoint(pgs, &pt), 0);
    EXPECT_NEAR(pt.x, 0, 1e-9);
    EXPECT_NEAR(pt.y, 10, 1e-9);
}

TEST_F(GstateTest, QuadrantsUnderARotationUseTheFraction)
{
    // After a turn of 30 degrees the start and the corner differ in both coordinates, so an offset
    // along one axis no longer serves. The start is near (2217, 1280) and the corner near (937,
    // 3497): x moves by -1280 * 0.5522847498, cut to -706.
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    set_matrix(float(c), float(s), float(-s), float(c), 0, 0);
    ASSERT_EQ(qm_arc(pgs, 0, 0, 10, 0, 90), 0);
    qm_path_enum penum{};
    qx_path_enum_init(&penum, pgs->path);
    qm_fixed_point p[3];
    ASSERT_EQ(qx_path_enum_next(&penum, p), qs_pe_moveto);
    const qm_fixed_point p0 = p[0];
    ASSERT_EQ(qx_path_enum_next(&penum, p), qs_pe_curveto);
    // c1 = p0 + trunc((corner - p0) * 0.5522847498) per coordinate; the
    // corner (10, 10) in user space.
    qm_fixed_point corner;
    ASSERT_EQ(qm_point_transform2fixed_rounding(&pgs->ctm, 10, 10, &corner), 0);
    EXPECT_EQ(p[0].x, p0.x + fixed((corner.x - p0.x) * qm_quarter_arc_fraction));
    EXPECT_EQ(p[0].y, p0.y + fixed((corner.y - p0.y) * qm_quarter_arc_fraction));
    EXPECT_EQ(qx_path_enum_next(&penum, p), qs_pe_done);
}

TEST_F(GstateTest, ArcPiecesAndTheirNotes)
{
    set_matrix(1, 0, 0, 1, 0, 0);
    struct {
        bool clockwise;
        double a1, a2;
        int curves;
    } cases[] = {
        {false, 0, 90, 1},   {false, 45, 45, 1},  {true, 45, 45, 1},  {false, 0, 360, 4},
        {false, -90, 0, 1},  {false, 30, 120, 2}, {true, 0, 90, 3},   {false, 10, 20, 1},
        {false, 10, 370, 5}, {true, 720, 0, 8},   {false, 0, 720, 8},
    };
    // Pieces break at multiples of 90 degrees: 30 to 120 breaks at 90 and gives 2, while 10 to 370
    // breaks at 90, 180, 270 and 360 and gives 5. Clockwise from 0 to 90 goes the long way,
    // through 270 degrees, hence 3. Equal angles still give one curve.
    for (const auto &c : cases) {
        ASSERT_EQ(qm_newpath(pgs), 0);
        ASSERT_EQ(qm_arc_add(pgs, c.clockwise, 0, 0, 10, c.a1, c.a2, true), 0);
        qm_path_enum penum{};
        qx_path_enum_init(&penum, pgs->path);
        qm_fixed_point p[3];
        int curves = 0, moves = 0, pe;
        while ((pe = qx_path_enum_next(&penum, p)) != qs_pe_done) {
            if (pe == qs_pe_moveto)
                ++moves;
            if (pe == qs_pe_curveto) {
                const segment_notes notes = qx_path_enum_notes(&penum);
                EXPECT_TRUE(notes & sn_from_arc);
                EXPECT_EQ(bool(notes & sn_not_first), curves > 0) << c.a1 << " " << c.a2;
                ++curves;
            }
        }
        EXPECT_EQ(moves, 1) << c.a1 << " " << c.a2;
        EXPECT_EQ(curves, c.curves) << c.clockwise << " " << c.a1 << " " << c.a2;
    }
    // Absurd angles are refused instead of looping.
    EXPECT_EQ(qm_arc(pgs, 0, 0, 10, 0, 1e30), qm_error_rangecheck);
    EXPECT_EQ(qm_arc(pgs, 0, 0, NAN, 0, 90), qm_error_rangecheck);
}

TEST_F(GstateTest, TangentArcs)
{
    set_matrix(1, 0, 0, 1, 0, 0);
    float t[4];
    EXPECT_EQ(qm_arcto(pgs, 1, 1, 2, 2, 1, t), qm_error_nocurrentpoint);
    ASSERT_EQ(qm_moveto(pgs, 0, 0), 0);
    // The corner equals the current point, so the incoming line has no direction. In the next call
    // the two given points coincide and the outgoing line has none.
    EXPECT_EQ(qm_arcto(pgs, 0, 0, 10, 10, 5, t), qm_error_undefinedresult);
    EXPECT_EQ(qm_arcto(pgs, 10, 10, 10, 10, 5, t), qm_error_undefinedresult);
    // The failed calls left the current point at (0, 0). At a right angle the tangent points lie
    // one radius from the corner (10, 0), at (5, 0) and (10, 5). The first control point is at
    // 1280 + trunc(1280 * 0.5522847498) = 1986.
    ASSERT_EQ(qm_arcto(pgs, 10, 0, 10, 10, 5, t), 0);
    EXPECT_FLOAT_EQ(t[0], 5);
    EXPECT_FLOAT_EQ(t[1], 0);
    EXPECT_FLOAT_EQ(t[2], 10);
    EXPECT_FLOAT_EQ(t[3], 5);
    EXPECT_EQ(qm_test_path_text(pgs->path),
              "moveto 0 0\nlineto 1280 0\ncurveto 1986 0 2560 574 2560 1280 /2\n");
    qm_point pt;
    ASSERT_EQ(qm_currentpoint(pgs, &pt), 0);
    EXPECT_DOUBLE_EQ(pt.x, 10);
    EXPECT_DOUBLE_EQ(pt.y, 5);
    // Collinear: a line to the corner, which is both tangent point.
    ASSERT_EQ(qm_arcto(pgs, 10, 20, 10, 30, 5, t), 0);
    EXPECT_FLOAT_EQ(t[1], 20);
    EXPECT_FLOAT_EQ(t[3], 20);
}

TEST(QuadrantArc, ThePointsOfAQuarterCircle)
{
    const qm_point c = {1, 2}, d0 = {1, 0}, d1 = {0, 1};
    qm_point p[4];
    // The ends are the centre plus the radius times d0 and d1: (3, 2) and (1, 4). The inner points
    // move away from them by k, about 1.105, along the other direction, which keeps the curve
    // tangent to the circle at both ends.
    make_quadrant_arc(p, &c, &d0, &d1, 2);
    const double k = qm_quarter_arc_fraction * 2;
    EXPECT_DOUBLE_EQ(p[0].x, 3);
    EXPECT_DOUBLE_EQ(p[0].y, 2);
    EXPECT_DOUBLE_EQ(p[1].x, 3);
    EXPECT_DOUBLE_EQ(p[1].y, 2 + k);
    EXPECT_DOUBLE_EQ(p[2].x, 1 + k);
    EXPECT_DOUBLE_EQ(p[2].y, 4);
    EXPECT_DOUBLE_EQ(p[3].x, 1);
    EXPECT_DOUBLE_EQ(p[3].y, 4);
}

}  // namespace
