// Setting up and releasing the alpha buffer of an anti-aliased painting: the
// device and path scaling, the fallback when no buffer can be had, and the
// release putting everything back even when flushing fails.
#include "color/color_parts.h"
#include "color/color_space.h"
#include "device/alpha_buffer.h"
#include "device/dcolor.h"
#include "gfx/gstate_alpha.h"
#include "gfx/gstate_fixture.h"
#include "gfx/gstate_paint.h"
#include "gfx/path_fill.h"
#include "gfx/rect_ops.h"
#include "support/path_text.h"

namespace {

// Starts each test with a square path and an identity matrix on a target that logs its drawing
// calls, so user units are device pixels. Expected boxes are in fixed units, 256 to a pixel.
struct AlphaPaintTest : gfxtest::GstateTest {
    qmtest::RecordingDevice *target = nullptr;

    void SetUp() override
    {
        GstateTest::SetUp();
        target = qmtest::make_recording_device(mem, &log, 64, 64, qx_dci_gray(8),
                                               qmtest::rec_copy_alpha);
        ASSERT_NE(target, nullptr);
        // The 4 is what alpha_buffer_bits answers for this target; without it there would be no
        // buffer to test.
        target->color_info.anti_alias = {1, 4};
        ASSERT_GE(qm_setdevice_no_erase(pgs, target), 0);
        // The graphics state now holds the target, so the fixture's own hold is dropped. The
        // reference count is 1 from here on.
        qx_device_retain(target, false);
        set_matrix(1, 0, 0, 1, 0, 0);
        // The square (2, 2)-(6, 6).
        ASSERT_EQ(qm_moveto(pgs, 2, 2), 0);
        ASSERT_EQ(qm_lineto(pgs, 6, 2), 0);
        ASSERT_EQ(qm_lineto(pgs, 6, 6), 0);
        ASSERT_EQ(qm_lineto(pgs, 2, 6), 0);
        ASSERT_EQ(qm_closepath(pgs), 0);
        log.clear();
    }
    std::string path_box()
    {
        qm_fixed_rect b;
        EXPECT_EQ(qx_path_bbox(pgs->path, &b), 0);
        return std::to_string(b.p.x) + " " + std::to_string(b.p.y) + " " + std::to_string(b.q.x) +
               " " + std::to_string(b.q.y);
    }
    // Gives only the upper corner: the clip starts at the origin, which scaling leaves in place.
    std::string clip_box()
    {
        qm_fixed_rect b;
        qx_cpath_inner_box(pgs->clip_path, &b);
        return std::to_string(b.q.x) + " " + std::to_string(b.q.y);
    }
    // Paints on whatever device is current, the alpha buffer or the target. The zero adjustment
    // keeps the square from growing.
    int paint()
    {
        qx_device_color black;
        set_nonclient_dev_color(&black, 0);
        const qx_fill_params params{-1, {0, 0}, 1.0f};
        return qx_general_fill_path(pgs->device, pgs, pgs->path, &params, &black, nullptr);
    }
};

TEST_F(AlphaPaintTest, BufferScalesThePathsAndFlushesToTheTarget)
{
    EXPECT_EQ(alpha_buffer_bits(pgs), 4);
    const std::string clip = clip_box();
    // The result 1 means a buffer was installed; 0 means painting goes on without one.
    ASSERT_EQ(alpha_buffer_init(pgs, 0, 0, 4), 1);
    ASSERT_TRUE(qm_device_is_abuf(pgs->device));
    // The buffer itself offers no alpha bits, which keeps a second buffer from being put on top of
    // it.
    EXPECT_EQ(alpha_buffer_bits(pgs), 0);
    const auto *abuf = static_cast<const qx_device_memory *>(pgs->device);
    EXPECT_EQ(abuf->oversample_log2.x, 2);
    // Four samples per pixel: the path starts at pixel 2, one pixel less is 1, and 1 * 4 = 4. The
    // width of 24 samples covers pixels 1 to 6, a spare one on each side.
    EXPECT_EQ(abuf->origin_x, 4) << "one pixel left of the path, in samples";
    EXPECT_EQ(abuf->width, 24);
    EXPECT_EQ(abuf->height % 4, 0);
    // 2 * 256 * 4 = 2048 and 6 * 256 * 4 = 6144.
    EXPECT_EQ(path_box(), "2048 2048 6144 6144");
    EXPECT_EQ(clip_box(), std::to_string(64 * 4 * 256) + " " + std::to_string(64 * 4 * 256));
    ASSERT_EQ(paint(), 0);
    // The path is about to be emptied: only the clip goes back.
    EXPECT_EQ(alpha_buffer_release(pgs, true), 0);
    EXPECT_EQ(pgs->device, target);
    EXPECT_EQ(clip_box(), clip);
    EXPECT_EQ(path_box(), "2048 2048 6144 6144");
    // Rows 2 to 5, pixels 2 to 5 fully covered, in 4-bit alpha.
    EXPECT_EQ(qmtest::joined(log), "copy_alpha 0 4 1 2 6 1 0 4\n"
                                   "copy_alpha 0 4 1 3 6 1 0 4\n"
                                   "copy_alpha 0 4 1 4 6 1 0 4\n"
                                   "copy_alpha 0 4 1 5 6 1 0 4\n");
}

TEST_F(AlphaPaintTest, AFailedPaintingKeepsThePath)
{
    const std::string before = qm_test_path_text(pgs->path);
    ASSERT_EQ(alpha_buffer_init(pgs, 128, 128, 2), 1);
    // Two bits of alpha need 2 samples each way, hence a log2 of 1.
    EXPECT_EQ(static_cast<const qx_device_memory *>(pgs->device)->oversample_log2.y, 1);
    // With false the path is scaled back as well, so that it can be used again.
    EXPECT_EQ(alpha_buffer_release(pgs, false), 0);
    EXPECT_EQ(qm_test_path_text(pgs->path), before);
}

TEST_F(AlphaPaintTest, FillPaintsThroughTheBufferOrAtDeviceResolution)
{
    ASSERT_EQ(qm_setgray(pgs, 0.0), 0);
    // Without this the fill would widen the square and the rows logged would differ.
    ASSERT_EQ(qm_setfilladjust(pgs, 0, 0), 0);
    EXPECT_EQ(qm_fill(pgs), 0);
    EXPECT_EQ(qmtest::joined(log), "copy_alpha 0 4 1 2 6 1 0 4\n"
                                   "copy_alpha 0 4 1 3 6 1 0 4\n"
                                   "copy_alpha 0 4 1 4 6 1 0 4\n"
                                   "copy_alpha 0 4 1 5 6 1 0 4\n");
    EXPECT_EQ(pgs->device, target);
    // No memory for the buffer: the same fill at device resolution, no error.
    const qm_rect sq = {{2, 2}, {6, 6}};
    ASSERT_EQ(qm_rectappend(pgs, &sq, 1), 0);
    log.clear();
    // Refuses just the next allocation, the one for the buffer; -1 turns refusals off again.
    memory.fail_at(0);
    EXPECT_EQ(qm_fill(pgs), 0);
    memory.fail_at(-1);
    EXPECT_EQ(memory.refusals(), 1);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 2 2 4 4 0\n");
    EXPECT_EQ(pgs->device, target);
}

TEST_F(AlphaPaintTest, NoBufferWithoutMemory)
{
    memory.fail_all(true);
    EXPECT_EQ(alpha_buffer_init(pgs, 0, 0, 4), 0);
    memory.fail_all(false);
    EXPECT_EQ(pgs->device, target);
    EXPECT_EQ(path_box(), "512 512 1536 1536");
    // The bitmap itself refused: the device record is given back too.
    memory.fail_at(1);
    // Allocation 0, the device record, succeeds and allocation 1, the bitmap, is refused.
    EXPECT_EQ(alpha_buffer_init(pgs, 0, 0, 4), 0);
    memory.fail_at(-1);
    EXPECT_EQ(pgs->device, target);
    // Only the graphics state's hold is left, so the abandoned buffer did not keep one on the
    // target.
    EXPECT_EQ(target->rc.ref_count, 1);
}

TEST_F(AlphaPaintTest, FailedFlushStillRestoresTheState)
{
    const std::string clip = clip_box();
    const std::string before = qm_test_path_text(pgs->path);
    ASSERT_EQ(alpha_buffer_init(pgs, 0, 0, 4), 1);
    ASSERT_EQ(paint(), 0);
    // The number of calls so far is the index of the next one, so the first copy_alpha of the
    // flush fails.
    target->fail_at = target->calls;
    target->fail_code = qm_error_ioerror;
    // The flush error is returned, but only after device, clip and path have been put back.
    EXPECT_EQ(alpha_buffer_release(pgs, false), qm_error_ioerror);
    EXPECT_EQ(pgs->device, target);
    EXPECT_EQ(clip_box(), clip);
    EXPECT_EQ(qm_test_path_text(pgs->path), before);
}

}  // namespace
