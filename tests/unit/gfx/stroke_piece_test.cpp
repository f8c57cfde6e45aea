// Stroke pieces: thin widths, cap points, line intersection, join points
// with the miter test, the round join, and stroke adjustment including the
// neighbour shift through the device's stroke memo.
#include <algorithm>

#include "gfx/stroke_fixture.h"
#include "gfx/stroke_piece.h"

namespace {

using gfxtest::GstateTest;

stroke_piece make(fixed x0, fixed y0, fixed x1, fixed y1, fixed wx, fixed wy)
{
    stroke_piece p{};
    p.o.p = {x0, y0};
    p.e.p = {x1, y1};
    p.vector = {x1 - x0, y1 - y0};
    p.width = {wx, wy};
    // The cap vector is the width turned back along the segment.
    p.e.cdelta = {wy, -wx};
    compute_caps(&p);
    return p;
}

TEST(StrokePiece, ThinWidthsAreHalfAPixelAcrossTheLongerAxis)
{
    struct Case {
        fixed dx, dy;
        qm_fixed_point width, cdelta;
    } cases[] = {
        {1000, 0, {0, 128}, {128, 0}},   {-1000, 10, {0, -128}, {-128, 0}},
        {10, 1000, {-128, 0}, {0, 128}}, {0, -5, {128, 0}, {0, -128}},
        {0, 0, {-128, 0}, {0, 128}},
    };
    for (const Case &c : cases) {
        stroke_piece p{};
        p.e.p = {c.dx, c.dy};
        set_thin_widths(&p);
        EXPECT_EQ(p.width.x, c.width.x) << c.dx << "," << c.dy;
        EXPECT_EQ(p.width.y, c.width.y) << c.dx << "," << c.dy;
        EXPECT_EQ(p.e.cdelta.x, c.cdelta.x);
        EXPECT_EQ(p.e.cdelta.y, c.cdelta.y);
    }
}

TEST(StrokePiece, CapPoints)
{
    const stroke_piece p = make(0, 0, 2560, 0, 0, 256);
    qm_fixed_point pts[3];
    ASSERT_EQ(cap_points(qm_cap_butt, &p.e, pts), 2);
    EXPECT_EQ(pts[0].y, -256);  // e.co = p - width
    EXPECT_EQ(pts[1].y, 256);
    ASSERT_EQ(cap_points(qm_cap_square, &p.e, pts), 2);
    EXPECT_EQ(pts[0].x, 2560 + 256);
    ASSERT_EQ(cap_points(qm_cap_triangle, &p.e, pts), 3);
    EXPECT_EQ(pts[1].x, 2816);
    EXPECT_EQ(pts[1].y, 0);
    EXPECT_EQ(cap_points(qm_cap_round, &p.e, pts), qm_error_unregistered);
}

TEST(StrokePiece, LineIntersection)
{
    qm_fixed_point p1{0, 0}, d1{256, 0}, p2{1000, -500}, d2{0, 256}, m{};
    EXPECT_EQ(line_intersect(&p1, &d1, &p2, &d2, &m), 0);
    EXPECT_EQ(m.x, 1000);
    EXPECT_EQ(m.y, 0);
    // Behind the first point: stored, but 1.
    qm_fixed_point p3{-1000, -500};
    EXPECT_EQ(line_intersect(&p1, &d1, &p3, &d2, &m), 1);
    EXPECT_EQ(m.x, -1000);
    // Parallel: nothing.
    m = {7, 7};
    EXPECT_EQ(line_intersect(&p1, &d1, &p2, &d1, &m), -1);
    EXPECT_EQ(m.x, 7);
}

struct JoinTest : GstateTest {};

TEST_F(JoinTest, MiterPointDependsOnTheLimit)
{
    // (0,0)-(2560,0) then up to (2560,2560), half width 256, not reflected.
    const stroke_piece a = make(0, 0, 2560, 0, 0, 256);
    const stroke_piece b = make(2560, 0, 2560, 2560, -256, 0);
    qm_fixed_point jp[5];
    ASSERT_EQ(qm_setmiterlimit(pgs, 10), 0);
    ASSERT_EQ(line_join_points(&pgs->line_params, &a, &b, jp, nullptr, qm_join_miter, false), 4);
    // The outer corner e.co = (2560, -256) becomes the miter point (2816, -256).
    EXPECT_EQ(jp[0].x, 2816);
    EXPECT_EQ(jp[0].y, -256);
    ASSERT_EQ(qm_setmiterlimit(pgs, 1.4), 0);
    ASSERT_EQ(line_join_points(&pgs->line_params, &a, &b, jp, nullptr, qm_join_miter, false), 4);
    EXPECT_EQ(jp[0].x, 2560) << "bevel: the corner stays";
    EXPECT_EQ(jp[0].y, -256);
    // The triangle join adds its tip.
    ASSERT_EQ(line_join_points(&pgs->line_params, &a, &b, jp, nullptr, qm_join_triangle, false), 5);
    EXPECT_EQ(jp[1].x, 2816);
    EXPECT_EQ(jp[1].y, -256);
}

TEST_F(JoinTest, CornersInTheSameHalfPixelGetNoMiterTest)
{
    // A slight bend: the outer corners lie within one half pixel.
    const stroke_piece a = make(0, 0, 2560, 0, 0, 256);
    const stroke_piece b = make(2560, 0, 5120, 10, -1, 256);
    qm_fixed_point jp[5];
    ASSERT_EQ(line_join_points(&pgs->line_params, &a, &b, jp, nullptr, qm_join_miter, false), 4);
    EXPECT_EQ(jp[3].x, a.e.ce.x);
    EXPECT_EQ(jp[3].y, a.e.ce.y);
}

TEST_F(JoinTest, CollinearRoundJoinIsAPieCapWithTheCapFlag)
{
    const stroke_piece a = make(0, 0, 2560, 0, 0, 256);
    const stroke_piece b = make(2560, 0, 5120, 0, 0, 256);
    qx_path p;
    qx_path_init_local(&p, mem);
    ASSERT_EQ(qx_path_add_point(&p, a.e.co.x, a.e.co.y), 0);
    ASSERT_EQ(add_pie_join(&p, &a, &b, false, true), 0);
    EXPECT_EQ(qm_test_path_text(&p), "moveto 2560 -256\ncurveto 2701 -256 2816 -141 2816 0 /2\n"
                                     "curveto 2816 141 2701 256 2560 256 /2\nlineto 2560 256\n");
    qx_path_new(&p);
    ASSERT_EQ(qx_path_add_point(&p, a.e.co.x, a.e.co.y), 0);
    ASSERT_EQ(add_pie_join(&p, &a, &b, false, false), 0);
    EXPECT_EQ(qm_test_path_text(&p), "moveto 2560 -256\nlineto 2560 256\n");
    qx_path_free(&p, "test");
}

struct AdjustTest : GstateTest {
    qmtest::RecordingDevice *dev = nullptr;
    void SetUp() override
    {
        GstateTest::SetUp();
        dev = set_recorder(100, 100);
        ASSERT_EQ(qm_setfilladjust(pgs, 0, 0), 0);
    }
};

TEST_F(AdjustTest, ZeroLengthButtPieceCoversThePixelOfItsPoint)
{
    stroke_piece p = make(2600, 2700, 2600, 2700, 0, 128);
    adjust_stroke(dev, &p, pgs, false, true, 0);
    // y on the pixel centre, x the whole pixel 10 around the point.
    EXPECT_EQ(p.o.p.y, 2688);
    EXPECT_EQ(std::min(p.o.p.x, p.e.p.x), 2560);
    EXPECT_EQ(std::max(p.o.p.x, p.e.p.x), 2816);
}

TEST_F(AdjustTest, SlantedPiecesAreLeftAloneWithoutStrokeAdjustment)
{
    ASSERT_EQ(qm_setstrokeadjust(pgs, false), 0);
    stroke_piece p = make(100, 100, 2000, 1000, -50, 100);
    const stroke_piece before = p;
    dev->sgr.stored = 1;
    adjust_stroke(dev, &p, pgs, false, false, 0);
    EXPECT_EQ(p.o.p.x, before.o.p.x);
    EXPECT_EQ(p.o.p.y, before.o.p.y);
    EXPECT_EQ(dev->sgr.stored, 0) << "the memo is forgotten";
}

TEST_F(AdjustTest, ButtNeighbourIsShiftedToAbutThePreviousPiece)
{
    // Two one-pixel horizontal lines one pixel apart, both on pixel
    // boundaries: the first moves up half a pixel, the one below follows
    // with its upper edge, so that no gap opens between them.
    dev->sgr.stored = 0;
    stroke_piece a = make(0, 2560, 5120, 2560, 0, 128);
    adjust_stroke(dev, &a, pgs, false, false, 0);
    EXPECT_EQ(a.o.p.y, 2688);
    ASSERT_EQ(dev->sgr.stored, 1);
    stroke_piece b = make(0, 2304, 5120, 2304, 0, 128);
    adjust_stroke(dev, &b, pgs, false, false, 0);
    // b's upper edge (y + width) meets a's lower edge (2688 - 128).
    EXPECT_EQ(b.o.p.y + b.width.y, 2560);
    EXPECT_EQ(b.e.p.y + b.width.y, 2560);
    // With round caps there is no neighbour: the ordinary rounding.
    ASSERT_EQ(qm_setlinecap(pgs, qm_cap_round), 0);
    stroke_piece c = make(0, 2304, 5120, 2304, 0, 128);
    adjust_stroke(dev, &c, pgs, false, false, 0);
    EXPECT_EQ(c.o.p.y, 2432);
    EXPECT_EQ(dev->sgr.stored, 0);
}

}  // namespace
