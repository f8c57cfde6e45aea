// The clipping device: requests cut to the rectangles of a clip list, the
// cursor, the clipping box and errors of the target.
#include <climits>

#include "device/clip_device.h"
#include "device/dcolor.h"
#include "device/device_fixture.h"
#include "support/clip_rects.h"

namespace {

using devtest::DeviceTest;

// Each test sends requests to cdev and compares the calls that reach target, one text line per
// call, with the pieces worked out by hand from the clip rectangles.
struct ClipDeviceTest : DeviceTest {
    qmtest::RecordingDevice *target = nullptr;
    qx_clip_path *cpath = nullptr;
    // Held by value and only set up in clip_to, so a test has to call clip_to before fill or any
    // use of cdev.procs.
    qx_device_clip cdev;

    void SetUp() override
    {
        DeviceTest::SetUp();
        target = recorder(100, 100, qx_dci_gray(8));
        ASSERT_NE(target, nullptr);
        ASSERT_GE(qm_opendevice(target), 0);
        cpath = qx_cpath_alloc(mem(), "test");
        ASSERT_NE(cpath, nullptr);
    }
    void TearDown() override
    {
        // The clip path and the target have to be released before used() is compared with
        // baseline, so a leak in any test shows up here.
        qx_cpath_free(cpath, "test");
        qx_device_retain(target, false);
        EXPECT_EQ(used(), baseline);
        DeviceTest::TearDown();
    }
    // Replaces the whole clip list and builds cdev anew over it, so a test can call this
    // repeatedly to change the clip.
    void clip_to(std::initializer_list<qmtest_rect> rects)
    {
        ASSERT_EQ(qmtest_clip_set_rects(cpath, rects), 0);
        qx_make_clip_device_on_stack(&cdev, cpath, target);
    }
    // The colour index is always 1, which is the last number in the expected fill_rectangle lines.
    int fill(int x, int y, int w, int h) { return cdev.procs.fill_rectangle(&cdev, x, y, w, h, 1); }
    // Empties the log as it reads it, so each expectation covers only the calls made since the
    // previous take().
    std::string take()
    {
        std::string s = qmtest::joined(log);
        log.clear();
        return s;
    }
};

TEST_F(ClipDeviceTest, EmptyRequestsAndEmptyLists)
{
    clip_to({{0, 0, 10, 10}});
    EXPECT_EQ(fill(2, 2, 0, 5), 0);
    EXPECT_EQ(fill(2, 2, 5, -1), 0);
    EXPECT_EQ(take(), "") << "no target call";
    clip_to({});
    // The request covers the 100 by 100 target and 50 pixels beyond it on every side, so only the
    // empty list can account for the missing calls.
    EXPECT_EQ(fill(-50, -50, 200, 200), 0);
    byte bits[8] = {};
    EXPECT_EQ(cdev.procs.copy_mono(&cdev, bits, 0, 1, 7, 0, 0, 8, 8, 0, 1), 0);
    EXPECT_EQ(take(), "") << "an empty list draws nothing";
}

TEST_F(ClipDeviceTest, OneRectangle)
{
    clip_to({{10, 10, 20, 20}});
    EXPECT_EQ(fill(12, 12, 3, 3), 0);
    EXPECT_EQ(fill(5, 15, 30, 2), 0);
    EXPECT_EQ(fill(5, 5, 30, 30), 0);
    // Starts at x 30, right of the clip's edge at 20: it succeeds but adds no line, hence three
    // lines for four fills.
    EXPECT_EQ(fill(30, 12, 5, 5), 0);
    EXPECT_EQ(take(), "fill_rectangle 12 12 3 3 1\n"
                      "fill_rectangle 10 15 10 2 1\n"
                      "fill_rectangle 10 10 10 10 1\n");
}

TEST_F(ClipDeviceTest, PiecesBandByBandLeftToRight)
{
    clip_to({{0, 0, 30, 10}, {0, 10, 10, 20}, {20, 10, 30, 20}, {0, 20, 30, 30}});
    // The request spans 5 to 25 both ways. In the middle band it meets 0 to 10 and 20 to 30,
    // leaving two pieces 5 wide with the gap undrawn.
    EXPECT_EQ(fill(5, 5, 20, 20), 0);
    EXPECT_EQ(take(), "fill_rectangle 5 5 20 5 1\n"
                      "fill_rectangle 5 10 5 10 1\n"
                      "fill_rectangle 20 10 5 10 1\n"
                      "fill_rectangle 5 20 20 5 1\n");
    // A target error in the second piece is returned; the first stays drawn.
    target->fail_at = target->calls + 1;
    target->fail_code = qm_error_ioerror;
    EXPECT_EQ(fill(5, 5, 20, 20), qm_error_ioerror);
    // The failing call is itself logged, while the third and fourth pieces are missing because the
    // error ends the walk.
    EXPECT_EQ(take(), "fill_rectangle 5 5 20 5 1\nfill_rectangle 5 10 5 10 1\n");
}

TEST_F(ClipDeviceTest, StackedFullWidthBandsMakeOnePiece)
{
    clip_to({{0, 0, 10, 10}, {20, 0, 30, 10}, {0, 10, 30, 20}, {0, 20, 30, 30}});
    // Rows 12 to 30 cross two bands, both covering x 2 to 22 and both used to their lower edge, so
    // they join into one piece 18 high.
    EXPECT_EQ(fill(2, 12, 20, 18), 0);
    EXPECT_EQ(take(), "fill_rectangle 2 12 20 18 1\n");
    EXPECT_EQ(fill(2, 5, 20, 25), 0);
    EXPECT_EQ(take(), "fill_rectangle 2 5 8 5 1\nfill_rectangle 20 5 2 5 1\n"
                      "fill_rectangle 2 10 20 20 1\n");
    // A band above that reaches past the request is a piece of its own.
    EXPECT_EQ(fill(2, 12, 20, 15), 0);
    // Row 27 lies inside the band from 20 to 30, so the pieces are 8 rows up to 20 and 7 rows
    // after it.
    EXPECT_EQ(take(), "fill_rectangle 2 12 20 8 1\nfill_rectangle 2 20 20 7 1\n");
}

TEST_F(ClipDeviceTest, CursorWalksBothWays)
{
    clip_to({{0, 0, 10, 10}, {0, 10, 5, 20}, {6, 10, 10, 20}});
    EXPECT_EQ(fill(0, 50, 10, 10), 0);
    EXPECT_EQ(cdev.current, qx_cpath_list(cpath)->tail) << "beyond the last band";
    EXPECT_EQ(fill(0, 2, 20, 3), 0);
    EXPECT_EQ(take(), "fill_rectangle 0 2 10 3 1\n") << "found by walking back";
    // The list's head is an entry before the first rectangle, so head->next is the one for rows 0
    // to 10.
    EXPECT_EQ(cdev.current, qx_cpath_list(cpath)->head->next);
    EXPECT_EQ(fill(1, 12, 8, 2), 0);
    EXPECT_EQ(take(), "fill_rectangle 1 12 4 2 1\nfill_rectangle 6 12 3 2 1\n");
}

// copy_mono with its id logged: the id is kept for a whole request and
// dropped for pieces, whose source moves with them.
std::vector<std::string> *mono_log;
int log_mono(qx_device *, const byte *data, int data_x, int raster, qx_bitmap_id id, int x, int y,
             int w, int h, qx_color_index, qx_color_index)
{
    // Offsets are counted from the data pointer of the very first call, which therefore has to
    // pass the unmoved start of the bitmap.
    static const byte *base = nullptr;
    if (!base)
        base = data;
    char line[128];
    std::snprintf(line, sizeof line, "copy_mono +%d %d %d id %lu at %d %d %d %d",
                  (int)(data - base), data_x, raster, id, x, y, w, h);
    mono_log->push_back(line);
    return 0;
}

TEST_F(ClipDeviceTest, BitmapPiecesMoveTheirSource)
{
    // log_mono is a plain function and reaches the fixture's log only through this pointer, so it
    // is set before any copy.
    mono_log = &log;
    target->procs.copy_mono = log_mono;
    byte bits[64] = {};
    clip_to({{10, 10, 20, 20}, {10, 20, 15, 30}, {17, 20, 20, 30}});
    // The first call finds the rectangle (a piece); the second is inside the cursor.
    EXPECT_EQ(cdev.procs.copy_mono(&cdev, bits, 3, 4, 99, 11, 11, 5, 5, 0, 1), 0);
    EXPECT_EQ(cdev.procs.copy_mono(&cdev, bits, 3, 4, 99, 11, 11, 5, 5, 0, 1), 0);
    // Covers x 12 to 18 and y 18 to 22. Pieces from row 20 skip two source rows of 4 bytes (+8);
    // the one at x 17 also moves data_x by 5, from 3 to 8.
    EXPECT_EQ(cdev.procs.copy_mono(&cdev, bits, 3, 4, 99, 12, 18, 6, 4, 0, 1), 0);
    EXPECT_EQ(take(), "copy_mono +0 3 4 id 0 at 11 11 5 5\n"
                      "copy_mono +0 3 4 id 99 at 11 11 5 5\n"
                      "copy_mono +0 3 4 id 0 at 12 18 6 2\n"
                      "copy_mono +8 3 4 id 0 at 12 20 3 2\n"
                      "copy_mono +8 8 4 id 0 at 17 20 1 2\n");
}

TEST_F(ClipDeviceTest, DefaultProceduresPaintThroughTheClip)
{
    clip_to({{0, 0, 4, 10}, {6, 0, 10, 10}});
    qx_device_color black;
    set_nonclient_dev_color(&black, 0);
    // Both edges are vertical, so the trapezoid is the rectangle from x 1 to 8 and y 2 to 4, and
    // the clip's gap from 4 to 6 splits it.
    const qm_fixed_edge left = {{int2fixed(1), int2fixed(2)}, {int2fixed(1), int2fixed(4)}};
    const qm_fixed_edge right = {{int2fixed(8), int2fixed(2)}, {int2fixed(8), int2fixed(4)}};
    EXPECT_EQ(cdev.procs.fill_trapezoid(&cdev, &left, &right, int2fixed(2), int2fixed(4), false,
                                        &black, 0xf0),
              0);
    EXPECT_EQ(take(), "fill_rectangle 1 2 3 2 0\nfill_rectangle 6 2 2 2 0\n");
}

TEST_F(ClipDeviceTest, ClippingBox)
{
    clip_to({{10, 5, 20, 8}, {4, 8, 12, 30}});
    qm_fixed_rect box;
    cdev.procs.get_clipping_box(&cdev, &box);
    // The box encloses both rectangles, taking its left and bottom from the second and its top and
    // right from the first.
    EXPECT_EQ(box.p.x, int2fixed(4));
    EXPECT_EQ(box.p.y, int2fixed(5));
    EXPECT_EQ(box.q.x, int2fixed(20));
    EXPECT_EQ(box.q.y, int2fixed(30));
    clip_to({{-10, -10, 500, 500}});
    cdev.procs.get_clipping_box(&cdev, &box);
    EXPECT_EQ(box.p.x, 0) << "cut to the target's box";
    EXPECT_EQ(box.q.y, int2fixed(100));
}

TEST_F(ClipDeviceTest, HeapDeviceHoldsItsTarget)
{
    ASSERT_EQ(qmtest_clip_set_rects(cpath, {{0, 0, 5, 5}}), 0);
    auto *hdev = (qx_device_clip *)qm_alloc_struct_immovable(mem(), &st_device_clip, "test");
    ASSERT_NE(hdev, nullptr);
    const int before = target->rc.ref_count;
    qx_make_clip_device_in_heap(hdev, cpath, target, mem());
    EXPECT_EQ(target->rc.ref_count, before + 1);
    EXPECT_TRUE(hdev->is_open);
    EXPECT_EQ(hdev->procs.fill_rectangle(hdev, 3, 3, 5, 5, 1), 0);
    EXPECT_EQ(take(), "fill_rectangle 3 3 2 2 1\n");
    // Releasing the device must also free its own memory, since TearDown compares used() with
    // baseline afterwards.
    qx_device_retain(hdev, false);
    EXPECT_EQ(target->rc.ref_count, before) << "the release drops the target";
}

}  // namespace
