// Rectangle operations: the winding of appended rectangles, rectfill's pixel
// rules and its fall-back to path filling, rectstroke, rectclip and its error
// path, setbbox checks and unions, and the hit detector.
#include "color/color_parts.h"
#include "color/color_space.h"
#include "gfx/gstate_fixture.h"
#include "gfx/gstate_paint.h"
#include "gfx/path_stroke.h"
#include "gfx/rect_ops.h"
#include "support/clip_rects.h"
#include "support/path_text.h"

namespace {

struct RectOpsTest : gfxtest::GstateTest {
    void SetUp() override
    {
        GstateTest::SetUp();
        set_recorder(100, 100);
        set_matrix(1, 0, 0, 1, 0, 0);
        log.clear();
    }
    std::string path() { return qm_test_path_text(pgs->path); }
    void target_alpha_bits(int bits) { pgs->device->color_info.anti_alias.graphics_bits = bits; }
};

TEST_F(RectOpsTest, RectanglesRunCounterclockwise)
{
    // Every sign of width and height gives the same path.
    const std::string expected =
        "moveto 0 2560\nlineto 2560 2560\nlineto 2560 5120\nlineto 0 5120\nclosepath\n";
    const qm_rect rects[] = {{{10, 10}, {0, 20}}, {{0, 10}, {10, 20}}, {{10, 20}, {0, 10}}};
    for (const qm_rect &r : rects) {
        ASSERT_EQ(qm_newpath(pgs), 0);
        EXPECT_EQ(qm_rectappend(pgs, &r, 1), 0);
        const std::string p = path();
        if (r.p.y == 20) {
            // Both flipped: starts at the other corner, still counterclockwise.
            EXPECT_EQ(p, "moveto 2560 5120\nlineto 0 5120\nlineto 0 2560\nlineto 2560 2560\n"
                         "closepath\n");
        } else {
            EXPECT_EQ(p, expected) << r.p.x;
        }
    }
    // The first error stops: a corner outside the fixed range.
    ASSERT_EQ(qm_newpath(pgs), 0);
    const qm_rect two[] = {{{1, 1}, {2, 2}}, {{1, 1}, {1e9, 2}}};
    EXPECT_EQ(qm_rectappend(pgs, two, 2), qm_error_limitcheck);
    EXPECT_EQ(path().substr(0, 30), "moveto 256 256\nlineto 512 256\n") << "the first stays";
}

struct RectfillTest : RectOpsTest {
    void SetUp() override
    {
        RectOpsTest::SetUp();
        ASSERT_EQ(qm_setgray(pgs, 0.0), 0);
    }
    std::string fill(std::initializer_list<qm_rect> rects)
    {
        std::vector<qm_rect> v(rects);
        log.clear();
        EXPECT_EQ(qm_rectfill(pgs, v.data(), (uint)v.size()), 0);
        return qmtest::joined(log);
    }
};

TEST_F(RectfillTest, ZeroAdjustFillsPixelsWhoseCentresAreInside)
{
    ASSERT_EQ(qm_setfilladjust(pgs, 0, 0), 0);
    EXPECT_EQ(fill({{{0.4, 0.4}, {2.6, 1.6}}}), "fill_rectangle 0 0 3 2 0\n");
    EXPECT_EQ(fill({{{2.4, 1.4}, {0.6, 0.6}}}), "fill_rectangle 1 1 1 0 0\n")
        << "no centre inside: an empty rectangle";
    EXPECT_EQ(fill({{{10, 10}, {12, 13}}, {{95, 95}, {120, 120}}}), "fill_rectangle 10 10 2 3 0\n"
                                                                    "fill_rectangle 95 95 5 5 0\n")
        << "cut to the clip";
    EXPECT_EQ(fill({}), "");
}

TEST_F(RectfillTest, AdjustFillsEveryTouchedPixel)
{
    ASSERT_EQ(qm_setfilladjust(pgs, 0.5, 0.5), 0);
    EXPECT_EQ(fill({{{0.4, 0.4}, {2.6, 1.6}}}), "fill_rectangle 0 0 3 2 0\n");
    // Zero height on the boundary y paints row y - 1; zero width on the
    // boundary x paints column x.
    EXPECT_EQ(fill({{{1, 5}, {3, 5}}}), "fill_rectangle 1 4 2 1 0\n");
    EXPECT_EQ(fill({{{4, 1}, {4, 3}}}), "fill_rectangle 4 1 1 2 0\n");
    // Not below the clip: the row under y = 0 lies outside the page.
    EXPECT_EQ(fill({{{1, 0}, {3, 0}}}), "fill_rectangle 1 0 2 0 0\n") << "empty";
}

TEST_F(RectfillTest, OtherCasesFillAPathAndKeepTheCurrentOne)
{
    ASSERT_EQ(qm_moveto(pgs, 1, 1), 0);
    ASSERT_EQ(qm_lineto(pgs, 3, 1), 0);
    const std::string before = path();
    // A CTM that is not orthogonal.
    set_matrix(0.8f, 0.6f, -0.6f, 0.8f, 50, 10);
    const std::string rotated = fill({{{0, 0}, {10, 10}}});
    EXPECT_NE(rotated, "");
    EXPECT_NE(rotated.find("fill_rectangle"), std::string::npos);
    EXPECT_EQ(path(), before);
    // The same filled through a path under the plain CTM gives the fast result.
    set_matrix(1, 0, 0, 1, 0, 0);
    ASSERT_EQ(qm_newpath(pgs), 0);
    EXPECT_EQ(fill({{{10, 10}, {20, 30}}}), "fill_rectangle 10 10 10 20 0\n");
    // A device wanting alpha bits is filled through the alpha buffer.
    qmtest::RecordingDevice *aa =
        qmtest::make_recording_device(mem, &log, 100, 100, qx_dci_gray(8), qmtest::rec_copy_alpha);
    ASSERT_GE(qm_setdevice_no_erase(pgs, aa), 0);
    qx_device_retain(aa, false);
    set_matrix(1, 0, 0, 1, 0, 0);
    target_alpha_bits(4);
    ASSERT_EQ(qm_setgray(pgs, 0.0), 0);
    const std::string slow = fill({{{10, 10}, {12, 11}}});
    EXPECT_EQ(slow, "copy_alpha 0 4 10 10 2 1 0 4\n") << "row 10, pixels 10 and 11";
}

TEST_F(RectfillTest, OverflowingCornerGoesToThePathFill)
{
    const qm_rect rects[] = {{{1, 1}, {2, 2}}, {{1, 1}, {1e9, 2}}};
    log.clear();
    EXPECT_EQ(qm_rectfill(pgs, rects, 2), qm_error_limitcheck);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 1 1 1 1 0\n");
    EXPECT_EQ(path(), "");
}

TEST_F(RectfillTest, RectstrokeStrokesUnderTheGivenMatrix)
{
    ASSERT_EQ(qm_setlinewidth(pgs, 2), 0);
    ASSERT_EQ(qm_moveto(pgs, 1, 1), 0);
    const std::string before = path();
    const qm_rect r = {{10, 10}, {30, 20}};
    log.clear();
    EXPECT_EQ(qm_rectstroke(pgs, &r, 1, nullptr), 0);
    const std::string plain = qmtest::joined(log);
    EXPECT_NE(plain, "");
    EXPECT_EQ(path(), before);
    // Scaling the pen by 2 only widens the lines; the rectangle stays where it is.
    const qm_matrix twice = {2, 0, 0, 2, 0, 0};
    log.clear();
    EXPECT_EQ(qm_rectstroke(pgs, &r, 1, &twice), 0);
    const std::string wide = qmtest::joined(log);
    EXPECT_NE(wide, plain);
    qm_matrix m;
    ASSERT_EQ(qm_currentmatrix(pgs, &m), 0);
    EXPECT_EQ(m.xx, 1.0f);
    EXPECT_EQ(path(), before);
    // Without a matrix and with an empty path no gsave is needed.
    ASSERT_EQ(qm_newpath(pgs), 0);
    log.clear();
    EXPECT_EQ(qm_rectstroke(pgs, &r, 1, nullptr), 0);
    EXPECT_EQ(qmtest::joined(log), plain);
    EXPECT_EQ(path(), "");
}

TEST_F(RectOpsTest, RectclipIntersectsAndEmptiesThePath)
{
    ASSERT_EQ(qm_moveto(pgs, 5, 5), 0);
    const qm_rect rect = {{30, 30}, {10, 10}};
    EXPECT_EQ(qm_rectclip(pgs, &rect, 1), 0);
    EXPECT_EQ(path(), "");
    EXPECT_FALSE(pgs->current_point_valid);
    EXPECT_EQ(qmtest_clip_rects_text(pgs->clip_path), "10 10 30 30\n");
}

TEST_F(RectOpsTest, RectclipErrorKeepsThePath)
{
    ASSERT_EQ(qm_moveto(pgs, 5, 5), 0);
    ASSERT_EQ(qm_lineto(pgs, 50, 7), 0);
    const std::string before = path();
    const std::string clip_before = qmtest_clip_rects_text(pgs->clip_path);
    const qm_rect bad = {{0, 0}, {1e9, 1}};
    EXPECT_EQ(qm_rectclip(pgs, &bad, 1), qm_error_limitcheck);
    EXPECT_EQ(path(), before);
    EXPECT_TRUE(pgs->current_point_valid);
    EXPECT_EQ(pgs->current_point.x, 50);
    EXPECT_EQ(qmtest_clip_rects_text(pgs->clip_path), clip_before);
    // Running out of memory while clipping does the same.
    const qm_rect rect = {{10, 10}, {20, 30}};
    memory.fail_all(true);
    EXPECT_EQ(qm_rectclip(pgs, &rect, 1), qm_error_VMerror);
    memory.fail_all(false);
    EXPECT_EQ(path(), before);
}

TEST_F(RectOpsTest, SetbboxChecksAndWidens)
{
    EXPECT_EQ(qm_setbbox(pgs, 10, 10, 5, 20), qm_error_rangecheck);
    EXPECT_FALSE(pgs->path->bbox_set);
    EXPECT_EQ(qm_setbbox(pgs, 0, 0, 1e7, 1), qm_error_limitcheck);
    EXPECT_EQ(qm_setbbox(pgs, 1, 2, 3, 4), 0);
    EXPECT_TRUE(pgs->path->bbox_set);
    qm_fixed_rect b = pgs->path->bbox;
    EXPECT_EQ(b.p.x, 256 - 3);
    EXPECT_EQ(b.p.y, 512 - 3);
    EXPECT_EQ(b.q.x, 768 + 3);
    EXPECT_EQ(b.q.y, 1024 + 3);
    // A second box is added to the first.
    EXPECT_EQ(qm_setbbox(pgs, 2, 0.5, 5, 3), 0);
    b = pgs->path->bbox;
    EXPECT_EQ(b.p.x, 256 - 3);
    EXPECT_EQ(b.p.y, 128 - 3);
    EXPECT_EQ(b.q.x, 1280 + 3);
    EXPECT_EQ(b.q.y, 1024 + 3);
    // Points outside the box are refused by path construction.
    EXPECT_EQ(qm_moveto(pgs, 2, 2), 0);
    EXPECT_EQ(qm_lineto(pgs, 9, 2), qm_error_rangecheck);
    // Under the CTM: the box is transformed first.
    ASSERT_EQ(qm_newpath(pgs), 0);
    set_matrix(2, 0, 0, -2, 100, 100);
    EXPECT_EQ(qm_setbbox(pgs, 0, 0, 10, 10), 0);
    b = pgs->path->bbox;
    EXPECT_EQ(b.p.x, 100 * 256 - 3);
    EXPECT_EQ(b.p.y, 80 * 256 - 3);
    EXPECT_EQ(b.q.y, 100 * 256 + 3);
}

TEST_F(RectOpsTest, HitDetector)
{
    EXPECT_STREQ(qm_hit_device.dname, "hit detector");
    EXPECT_EQ(qm_hit_device.HWResolution[0], 1.0f);
    struct Case {
        int w, h, result;
    } cases[] = {{0, 1, 0}, {1, 0, 0}, {-3, 5, 0}, {1, 1, qm_hit_detected}, {40, 2, -99}};
    for (const Case &c : cases)
        EXPECT_EQ(hit_fill_rectangle(nullptr, 3, 4, c.w, c.h, 1), c.result) << c.w << "x" << c.h;
    EXPECT_EQ(qm_hit_device.procs.fill_rectangle, hit_fill_rectangle);
}

}  // namespace
