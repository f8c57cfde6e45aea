// Path and clip operations of the graphics state: user points into the
// current path, the current point, initclip, clip, clippath and the cached
// effective clip.
#include "device/mem_device.h"
#include "gfx/gstate_fixture.h"
#include "support/clip_rects.h"
#include "support/path_text.h"

namespace {

using gfxtest::GstateTest;

// Drives the path and clip operators on pgs and compares what they leave behind: path segments as
// text in 1/256 pixel units, clips as rectangles in whole pixels. Path operators append to
// pgs->path and move the unrounded current point kept beside it, so both are checked together,
// also after a refused call. Clip operators work on pgs->clip_path, whose result can be read back
// as a path through qm_clippath. The ViewClipTest cases add a second clip, the view clip, and
// follow how the effective clip is chosen, cached and worked out again as states are saved, copied
// and set back.
TEST_F(GstateTest, SegmentsAndTheCurrentPoint)
{
    set_matrix(1, 0, 0, 1, 0, 0);
    qm_point pt;
    EXPECT_EQ(qm_currentpoint(pgs, &pt), qm_error_nocurrentpoint);
    EXPECT_EQ(qm_rmoveto(pgs, 1, 1), qm_error_nocurrentpoint);
    EXPECT_EQ(qm_rlineto(pgs, 1, 1), qm_error_nocurrentpoint);

    ASSERT_EQ(qm_moveto(pgs, 5, 5), 0);
    ASSERT_EQ(qm_lineto(pgs, 10.4, 10.6), 0);
    EXPECT_FLOAT_EQ(pgs->current_point.x, 10.4f) << "kept unrounded";
    EXPECT_FLOAT_EQ(pgs->current_point.y, 10.6f);
    // The path stores fixed point with 8 fraction bits, rounded to nearest: 10.4 * 256 = 2662.4
    // gives 2662 and 10.6 * 256 = 2713.6 gives 2714.
    EXPECT_EQ(pgs->path->position.x, 2662);
    EXPECT_EQ(pgs->path->position.y, 2714);

    ASSERT_EQ(qm_newpath(pgs), 0);
    EXPECT_EQ(pgs->current_point_valid, 0);
    ASSERT_EQ(qm_moveto(pgs, 100, 100), 0);
    // The three offsets are not chained: from (100, 100) they give (110, 100), (110, 110) and
    // (100, 110).
    ASSERT_EQ(qm_rcurveto(pgs, 10, 0, 10, 10, 0, 10), 0);
    EXPECT_EQ(qm_test_path_text(pgs->path),
              "moveto 25600 25600\ncurveto 28160 25600 28160 28160 25600 28160\n")
        << "every point relative to the current point";
    // Moves the current point to (105, 110), so that both coordinates differ from the subpath
    // start that closepath must bring back.
    ASSERT_EQ(qm_rlineto(pgs, 5, 0), 0);
    ASSERT_EQ(qm_closepath(pgs), 0);
    ASSERT_EQ(qm_currentpoint(pgs, &pt), 0);
    EXPECT_DOUBLE_EQ(pt.x, 100) << "closepath returns to the subpath start";
    EXPECT_DOUBLE_EQ(pt.y, 100);

    // A control point out of range adds nothing; with clamping it is clamped.
    ASSERT_EQ(qm_newpath(pgs), 0);
    ASSERT_EQ(qm_moveto(pgs, 0, 0), 0);
    // Only the second control point's x is bad: 9e6 * 256 is about 2.3e9, past the 32-bit maximum
    // of 2147483647. The whole curve is refused and the current point stays put.
    EXPECT_EQ(qm_curveto(pgs, 1, 1, 9e6, 2, 3, 3), qm_error_limitcheck);
    EXPECT_EQ(qm_test_path_text(pgs->path), "moveto 0 0\n");
    EXPECT_DOUBLE_EQ(pgs->current_point.x, 0);
    qm_setlimitclamp(pgs, true);
    ASSERT_EQ(qm_curveto(pgs, 1, 1, 9e6, 2, 3, 3), 0);
    // The clamped x is 2147483647 - 256000, which is 1000 pixels below the largest fixed value.
    // The other five coordinates come through unchanged.
    EXPECT_EQ(qm_test_path_text(pgs->path), "moveto 0 0\ncurveto 256 256 2147227647 512 768 768\n");
}

TEST_F(GstateTest, UpmergeMovesSubpathsToTheSavedState)
{
    set_matrix(1, 0, 0, 1, 0, 0);
    EXPECT_LT(qm_upmergepath(pgs), 0) << "nothing saved";
    ASSERT_EQ(qm_moveto(pgs, 1, 1), 0);
    ASSERT_EQ(qm_gsave(pgs), 0);
    // Drops the current state's copy of the (1, 1) moveto, so only the segments added from here on
    // are merged upward.
    ASSERT_EQ(qm_newpath(pgs), 0);
    ASSERT_EQ(qm_moveto(pgs, 2, 2), 0);
    ASSERT_EQ(qm_lineto(pgs, 3, 2), 0);
    ASSERT_EQ(qm_upmergepath(pgs), 0);
    // The saved state's own lone moveto at 256 256 is gone: the moveto that is merged in takes its
    // place instead of following it.
    EXPECT_EQ(qm_test_path_text(pgs->saved->path), "moveto 512 512\nlineto 768 512\n");
    EXPECT_DOUBLE_EQ(pgs->saved->current_point.x, 3);
    ASSERT_EQ(qm_grestore(pgs), 0);
    qm_point pt;
    ASSERT_EQ(qm_currentpoint(pgs, &pt), 0);
    EXPECT_DOUBLE_EQ(pt.x, 3);
}

TEST_F(GstateTest, InitclipWithHardwareMargins)
{
    qmtest::RecordingDevice *dev =
        qmtest::make_recording_device(mem, &log, 612, 792, qx_dci_gray(8));
    ASSERT_NE(dev, nullptr);
    // With 18 on each side, the 612 by 792 page leaves a clip from 18 to 594 across and from 18 to
    // 774 down.
    for (float &m : dev->HWMargins)
        m = 18;
    ASSERT_GE(qm_setdevice_no_erase(pgs, dev), 0);
    qx_device_retain(dev, false);
    qm_matrix m;
    qm_currentmatrix(pgs, &m);
    // The default matrix flips y, so device y is 792 minus user y. The ImagingBBox result further
    // down depends on this.
    EXPECT_FLOAT_EQ(m.yy, -1);
    EXPECT_FLOAT_EQ(m.ty, 792);
    ASSERT_EQ(qm_initclip(pgs), 0);
    qm_fixed_rect box;
    EXPECT_EQ(qx_cpath_inner_box(pgs->clip_path, &box), 1);
    EXPECT_EQ(box.p.x, int2fixed(18));
    EXPECT_EQ(box.p.y, int2fixed(18));
    EXPECT_EQ(box.q.x, int2fixed(594));
    EXPECT_EQ(box.q.y, int2fixed(774));
    EXPECT_EQ(qmtest_clip_rects_text(pgs->clip_path), "18 18 594 774\n");

    // The ImagingBBox, in default user space, wins over the margins.
    dev->ImagingBBox_set = true;
    dev->ImagingBBox[0] = 100, dev->ImagingBBox[1] = 200;
    dev->ImagingBBox[2] = 300, dev->ImagingBBox[3] = 400.6f;
    ASSERT_EQ(qm_initclip(pgs), 0);
    // The flip swaps top and bottom: user y 400.6 becomes 391.4, cut to pixel row 391, and user y
    // 200 becomes 592. The x values pass through unchanged.
    EXPECT_EQ(qmtest_clip_rects_text(pgs->clip_path), "100 391 300 592\n");
}

TEST_F(GstateTest, ClipAndClippath)
{
    set_recorder(100, 100);
    set_matrix(1, 0, 0, 1, 0, 0);
    ASSERT_EQ(qm_moveto(pgs, 10, 20), 0);
    ASSERT_EQ(qm_lineto(pgs, 30, 20), 0);
    ASSERT_EQ(qm_lineto(pgs, 30, 40), 0);
    ASSERT_EQ(qm_lineto(pgs, 10, 40), 0);
    ASSERT_EQ(qm_closepath(pgs), 0);
    ASSERT_EQ(qm_eoclip(pgs), 0);
    EXPECT_EQ(pgs->clip_path->rule, 1);
    EXPECT_EQ(qmtest_clip_rects_text(pgs->clip_path), "10 20 30 40\n");
    EXPECT_FALSE(qx_path_is_null(pgs->path)) << "clip keeps the path";

    // Without this the square drawn above would still be in the path, and the text below could not
    // show that clippath built it from the clip.
    ASSERT_EQ(qm_newpath(pgs), 0);
    ASSERT_EQ(qm_clippath(pgs), 0);
    EXPECT_EQ(qm_test_path_text(pgs->path),
              "moveto 2560 5120\nlineto 7680 5120\nlineto 7680 10240\nlineto 2560 10240\n"
              "closepath\n");
    EXPECT_EQ(pgs->current_point_valid, 1);
    qm_fixed_rect bbox;
    ASSERT_EQ(qx_path_bbox(pgs->path, &bbox), 0);
    EXPECT_EQ(bbox.q.y, 10240);

    // clip to the path's box, then by the path itself.
    ASSERT_EQ(qm_newpath(pgs), 0);
    ASSERT_EQ(qm_moveto(pgs, 15, 25), 0);
    ASSERT_EQ(qm_lineto(pgs, 50, 25), 0);
    ASSERT_EQ(qm_lineto(pgs, 50, 35), 0);
    ASSERT_EQ(qm_lineto(pgs, 15, 35), 0);
    // This replaces the clip and does not intersect with it: the old clip ended at x = 30, yet the
    // result reaches 50. The subpath was left open, and it still clips as a closed box.
    ASSERT_EQ(qx_clip_to_path(pgs), 0);
    EXPECT_EQ(qmtest_clip_rects_text(pgs->clip_path), "15 25 50 35\n");
}

// Starts each test with a clip of (10, 10) to (90, 90) on a 100 by 100 recorder, so a view clip
// can be placed inside that box or across its edge.
struct ViewClipTest : GstateTest {
    void SetUp() override
    {
        GstateTest::SetUp();
        set_recorder(100, 100);
        qm_fixed_rect box = {{int2fixed(10), int2fixed(10)}, {int2fixed(90), int2fixed(90)}};
        ASSERT_EQ(qx_clip_to_rectangle(pgs, &box), 0);
    }
    void set_view(int x0, int y0, int x1, int y1)
    {
        qm_fixed_rect box = {{int2fixed(x0), int2fixed(y0)}, {int2fixed(x1), int2fixed(y1)}};
        ASSERT_EQ(qx_cpath_from_rectangle(pgs->view_clip, &box), 0);
        // The rule doubles as the switch: a nonzero value makes the view clip count, and 0 takes
        // it out again whatever rectangle it holds.
        pgs->view_clip->rule = -1;
    }
    std::string effective()
    {
        qx_clip_path *pcpath = nullptr;
        EXPECT_EQ(qx_effective_clip_path(pgs, &pcpath), 0);
        return pcpath ? qmtest_clip_rects_text(pcpath) : "none";
    }
};

TEST_F(ViewClipTest, EffectiveClipFollowsTheViewClip)
{
    qx_clip_path *eff = nullptr;
    ASSERT_EQ(qx_effective_clip_path(pgs, &eff), 0);
    EXPECT_EQ(eff, pgs->clip_path) << "inactive view clip";

    set_view(20, 20, 30, 30);
    ASSERT_EQ(qx_effective_clip_path(pgs, &eff), 0);
    EXPECT_EQ(eff, pgs->view_clip) << "inside the clip: the view clip itself";

    // This box crosses the clip's edge, so neither path can serve as the answer. The overlap of
    // 50..200 by 0..60 with 10..90 by 10..90 is 50..90 by 10..60, held in a path of its own.
    set_view(50, 0, 200, 60);
    ASSERT_EQ(qx_effective_clip_path(pgs, &eff), 0);
    EXPECT_NE(eff, pgs->clip_path);
    EXPECT_NE(eff, pgs->view_clip);
    EXPECT_EQ(pgs->effective_clip_shared, 0);
    EXPECT_EQ(qmtest_clip_rects_text(eff), "50 10 90 60\n");
    // Kept by value because both calls return the same pointer; a result rebuilt in place would
    // show only as a changed id.
    const unsigned long id = eff->id;
    qx_clip_path *again = nullptr;
    ASSERT_EQ(qx_effective_clip_path(pgs, &again), 0);
    EXPECT_EQ(again, eff);
    EXPECT_EQ(again->id, id) << "not recomputed";

    // The field is changed directly, with no call to announce it, so the next request has to
    // notice that its cached answer no longer holds.
    pgs->view_clip->rule = 0;
    ASSERT_EQ(qx_effective_clip_path(pgs, &eff), 0);
    EXPECT_EQ(eff, pgs->clip_path);
}

TEST_F(ViewClipTest, MemoryDevicesDrawWithoutTheViewClip)
{
    set_view(20, 20, 30, 30);
    qx_device_memory *mdev = nullptr;
    ASSERT_EQ(qm_make_mem_mono_device_with_copydevice(&mdev, mem, nullptr), 0);
    mdev->width = mdev->height = 8;
    mdev->bitmap_memory = mem;
    const int code = qm_setdevice_no_erase(pgs, mdev);
    qx_device_retain(mdev, false);
    // Checked only after the retain call, because a failed ASSERT leaves the test at once and
    // would skip that call.
    ASSERT_GE(code, 0);
    qx_clip_path *eff = nullptr;
    ASSERT_EQ(qx_effective_clip_path(pgs, &eff), 0);
    EXPECT_EQ(eff, pgs->clip_path);
}

TEST_F(ViewClipTest, CopiesKeepPaintingInsideTheViewClip)
{
    set_view(20, 20, 30, 30);
    // Fills the cache first, so the steps below would show a stale effective clip being carried
    // along.
    ASSERT_EQ(effective(), "20 20 30 30\n");
    // After gsave the current state has fresh parts; the view clip still rules.
    ASSERT_EQ(qm_gsave(pgs), 0);
    EXPECT_EQ(effective(), "20 20 30 30\n");
    ASSERT_EQ(qm_grestore(pgs), 0);
    EXPECT_EQ(effective(), "20 20 30 30\n");

    // A gstate object made now, set back into the state.
    qm_state *obj = qm_gstate(pgs);
    ASSERT_NE(obj, nullptr);
    // A gstate object has no view clip, so its effective clip is simply its own clip path. Setting
    // it back must not bring that null or that cached answer into pgs.
    EXPECT_EQ(obj->view_clip, nullptr);
    EXPECT_EQ(obj->effective_clip_path, obj->clip_path);
    ASSERT_EQ(qm_setgstate(pgs, obj), 0);
    EXPECT_EQ(effective(), "20 20 30 30\n");
    ASSERT_EQ(qm_currentgstate(obj, pgs), 0);
    EXPECT_EQ(obj->view_clip, nullptr);
    ASSERT_EQ(qm_setgstate(pgs, obj), 0);
    EXPECT_EQ(effective(), "20 20 30 30\n");
    qm_state_free(obj);
}

}  // namespace
