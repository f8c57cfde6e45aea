// Rectangle operations: the winding of appended rectangles, rectclip and its
// error path, setbbox checks and unions, and the hit detector.
#include "gfx/gstate_fixture.h"
#include "gfx/rect_ops.h"
#include "support/clip_rects.h"
#include "support/path_text.h"

namespace {

struct RectOpsTest : gfxtest::GstateTest {
    void SetUp() override {
        GstateTest::SetUp();
        set_recorder(100, 100);
        set_matrix(1, 0, 0, 1, 0, 0);
        log.clear();
    }
    std::string path() { return qm_test_path_text(pgs->path); }
};

TEST_F(RectOpsTest, RectanglesRunCounterclockwise) {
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

TEST_F(RectOpsTest, RectclipIntersectsAndEmptiesThePath) {
    ASSERT_EQ(qm_moveto(pgs, 5, 5), 0);
    const qm_rect rect = {{30, 30}, {10, 10}};
    EXPECT_EQ(qm_rectclip(pgs, &rect, 1), 0);
    EXPECT_EQ(path(), "");
    EXPECT_FALSE(pgs->current_point_valid);
    EXPECT_EQ(qmtest_clip_rects_text(pgs->clip_path), "10 10 30 30\n");
}

TEST_F(RectOpsTest, RectclipErrorKeepsThePath) {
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

TEST_F(RectOpsTest, SetbboxChecksAndWidens) {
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

TEST_F(RectOpsTest, HitDetector) {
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
