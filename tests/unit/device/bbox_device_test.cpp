// The bounding-box device: the page report of the free-standing device, what
// counts as a mark, parameters, forwarding to a target, and images in bands.
#include <cstdio>

#include "device/bbox_device.h"
#include "device/dcolor.h"
#include "device/device_fixture.h"
#include "device/image_enum.h"
#include "gfx/clip_path.h"
#include "gfx/gstate.h"
#include "support/clip_rects.h"

namespace {

using devtest::DeviceTest;
using devtest::Params;

// Holds the device under test and reads its result through the box procedures. Derived fixtures
// can point bdev at a device of their own.
struct BboxTest : DeviceTest {
    qx_device_bbox *bdev = nullptr;

    void TearDown() override
    {
        // Dropping the last hold frees a heap device. The memory check has to follow this and come
        // before the base fixture is taken down.
        if (bdev != nullptr)
            qx_device_retain(bdev, false);
        EXPECT_EQ(used(), baseline);
        DeviceTest::TearDown();
    }
    // The user-selected "bbox" device, opened.
    void free_standing()
    {
        // The prototype is copied, so a test can change procedures, parameters and box without
        // affecting the next one.
        qx_device *dev = nullptr;
        ASSERT_EQ(qm_copydevice(&dev, &qm_bbox_device, mem()), 0);
        bdev = static_cast<qx_device_bbox *>(dev);
        ASSERT_GE(qm_opendevice(bdev), 0);
    }
    // The box in fixed device coordinates as "x0 y0 x1 y1".
    std::string box()
    {
        qm_fixed_rect r;
        bdev->box_procs.get_box(bdev->box_proc_data, &r);
        // An empty box is stored inside out, with its lower corner beyond its upper one, so that
        // the first mark sets both.
        if (r.p.x > r.q.x || r.p.y > r.q.y)
            return "empty";
        char s[80];
        std::snprintf(s, sizeof s, "%d %d %d %d", r.p.x, r.p.y, r.q.x, r.q.y);
        return s;
    }
    std::string page()
    {
        // Clears earlier output, so the text returned is the report of this page alone.
        err.clear();
        EXPECT_EQ(bdev->procs.output_page(bdev, 1, 1), 0);
        return err;
    }
};

TEST_F(BboxTest, PageReportWithoutMarks)
{
    free_standing();
    EXPECT_EQ(page(), "%%BoundingBox: 0 0 0 0\n"
                      "%%HiResBoundingBox: 0.000000 0.000000 0.000000 0.000000\n");
}

TEST_F(BboxTest, PageReportOfAnInchSquare)
{
    free_standing();
    EXPECT_EQ(bdev->width, 8387607);
    // At 4000 / 72 pixels per point, 4000 pixels are one inch, or 72 points.
    EXPECT_EQ(bdev->procs.fill_rectangle(bdev, 0, 0, 4000, 4000, bdev->black), 0);
    // 4000 pixels through the inverse of the float matrix 4000 / 72.
    EXPECT_EQ(page(), "%%BoundingBox: 0 0 72 72\n"
                      "%%HiResBoundingBox: 0.000000 0.000000 71.999998 71.999998\n");
    // The box lasts until the page is erased.
    EXPECT_EQ(box(), "0 0 1024000 1024000");
    qx_device_color white;
    set_nonclient_dev_color(&white, bdev->white);
    // Filling the page with white is an erase and empties the box, unlike a fill_rectangle, which
    // can only widen it.
    EXPECT_EQ(bdev->procs.fillpage(bdev, nullptr, &white), 0);
    EXPECT_EQ(box(), "empty");
    EXPECT_EQ(bdev->procs.fill_rectangle(bdev, 40, 50, 2, 3, 0), 0);
    // 40 * 256 = 10240 and 50 * 256 = 12800; the far corner is (42, 53), giving 10752 and 13568.
    EXPECT_EQ(box(), "10240 12800 10752 13568");
}

TEST_F(BboxTest, WhiteCountsOnlyWhenOpaque)
{
    free_standing();
    EXPECT_EQ(bdev->black, 0u);
    EXPECT_EQ(bdev->white, 255u);
    EXPECT_EQ(bdev->procs.fill_rectangle(bdev, 1, 1, 5, 5, 255), 0);
    // White is taken for bare paper until WhiteIsOpaque is set, so this fill leaves no mark.
    EXPECT_EQ(box(), "empty");
    Params p(mem());
    p.b("WhiteIsOpaque", true);
    EXPECT_EQ(qm_putdeviceparams(bdev, p.read()), 0);
    EXPECT_TRUE(bdev->white_is_opaque);
    // The colour regarded as leaving no mark becomes one that no drawing uses, so white now counts
    // like any other.
    EXPECT_EQ(bdev->transparent, qx_no_color_index);
    EXPECT_EQ(bdev->procs.fill_rectangle(bdev, 1, 1, 5, 5, 255), 0);
    EXPECT_EQ(box(), "256 256 1536 1536");
}

TEST_F(BboxTest, CopyMonoCountsVisibleColoursOnly)
{
    free_standing();
    // The eight bits copied are ones, yet the case with zero = 0 and no colour for the ones still
    // marks: the colours decide, not the bits.
    const byte bits[4] = {0xff};
    struct Case {
        qx_color_index zero, one;
        bool marks;
    } cases[] = {
        {qx_no_color_index, 255, false}, {255, qx_no_color_index, false}, {255, 255, false},
        {qx_no_color_index, 0, true},    {0, qx_no_color_index, true},
    };
    for (const Case &c : cases) {
        bdev->box_procs.init_box(bdev->box_proc_data);
        EXPECT_EQ(
            bdev->procs.copy_mono(bdev, bits, 0, 4, qx_no_bitmap_id, 3, 4, 8, 1, c.zero, c.one), 0);
        // The 8 by 1 area at (3, 4) runs to (11, 5): 768, 1024, 2816, 1280.
        EXPECT_EQ(box(), c.marks ? "768 1024 2816 1280" : "empty") << c.zero << " " << c.one;
    }
}

TEST_F(BboxTest, PageBoundingBoxParameter)
{
    free_standing();
    {
        Params p(mem());
        p.floats("PageBoundingBox", {1, 2, 3});
        // Three numbers do not make a box. The call is refused and the box stays as it was.
        EXPECT_EQ(qm_putdeviceparams(bdev, p.read()), qm_error_rangecheck);
        EXPECT_EQ(box(), "empty");
    }
    {
        Params p(mem());
        p.floats("PageBoundingBox", {1, 2, 3.5f, 4});
        EXPECT_EQ(qm_putdeviceparams(bdev, p.read()), 0);
        // The parameter is in device pixels and may be fractional: 3.5 * 256 = 896.
        EXPECT_EQ(box(), "256 512 896 1024");
    }
    Params out(mem());
    EXPECT_EQ(qm_getdeviceparams(bdev, out.pl()), 0);
    qm_param_list *in = out.read();
    qm_param_float_array a{};
    ASSERT_EQ(param_read_float_array(in, "PageBoundingBox", &a), 0);
    ASSERT_EQ(a.size, 4u);
    EXPECT_EQ(a.data[0], 1.0f);
    EXPECT_EQ(a.data[2], 3.5f);
    // Starts as true so that a read which left it alone would be noticed.
    bool wio = true;
    EXPECT_EQ(param_read_bool(in, "WhiteIsOpaque", &wio), 0);
    EXPECT_FALSE(wio);
}

// Puts a bounding-box device, held in the fixture itself, in front of a logging target. The
// target's log shows what is forwarded, while box() shows what is recorded, through bdev.
struct BboxTargetTest : BboxTest {
    qmtest::RecordingDevice *target = nullptr;
    qx_device_bbox local;

    void SetUp() override
    {
        BboxTest::SetUp();
        target =
            qmtest::make_recording_device(mem(), &log, 100, 100, qx_dci_gray(8), qmtest::rec_all);
        ASSERT_NE(target, nullptr);
        // The target is opened before the front device is set up on it.
        ASSERT_GE(qm_opendevice(target), 0);
        qx_device_bbox_init(&local, target, mem());
        ASSERT_GE(qm_opendevice(&local), 0);
        bdev = &local;
    }
    void TearDown() override
    {
        qm_closedevice(&local);
        qx_device_bbox_release(&local);
        // The device is a member, not a heap object, and has been released already. Left set, the
        // base TearDown would release it a second time.
        bdev = nullptr;
        // The target goes before the base TearDown, which expects the memory in use to be back at
        // the baseline.
        qx_device_retain(target, false);
        BboxTest::TearDown();
    }
};

TEST_F(BboxTargetTest, ForwardsAndWidens)
{
    EXPECT_FALSE(local.free_standing);
    EXPECT_EQ(local.white, 255u);
    // Covers (2, 3) to (6, 8), so the box is 512 768 1536 2048.
    EXPECT_EQ(local.procs.fill_rectangle(&local, 2, 3, 4, 5, 7), 0);
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 2 3 4 5 7\n");
    EXPECT_EQ(box(), "512 768 1536 2048");
    // The target's error comes back; the box still grows.
    target->fail_at = target->calls;
    target->fail_code = qm_error_ioerror;
    EXPECT_EQ(local.procs.fill_rectangle(&local, 50, 50, 1, 1, 7), qm_error_ioerror);
    // The box joins both rectangles: the old lower corner and the new upper one, 51 * 256 = 13056.
    EXPECT_EQ(box(), "512 768 13056 13056");
}

TEST_F(BboxTargetTest, AreasOfTheFixedProcedures)
{
    qx_device_color black, white;
    set_nonclient_dev_color(&black, 0);
    set_nonclient_dev_color(&white, 255);
    // Coordinates are already in fixed units, so the expected boxes are plain corner arithmetic.
    // Black must give the exact extent and white must leave the box empty, for each shape.
    struct Case {
        const char *what;
        const qx_device_color *color;
        const char *box;
    } cases[] = {
        {"trapezoid", &black, "150 1000 900 2000"},
        {"trapezoid swapped", &black, "1000 150 2000 900"},
        {"parallelogram", &black, "-50 300 460 1300"},
        {"triangle", &black, "200 -100 700 900"},
        {"thin line", &black, "30 10 300 400"},
        {"trapezoid", &white, "empty"},
        {"parallelogram", &white, "empty"},
        {"triangle", &white, "empty"},
        {"thin line", &white, "empty"},
    };
    for (const Case &c : cases) {
        // Each case starts from an empty box; otherwise the areas would pile up.
        local.box_procs.init_box(local.box_proc_data);
        const std::string w = c.what;
        int code = 0;
        // A prefix test, so that it takes the swapped case too. Swapping exchanges x and y,
        // turning 150 1000 900 2000 into 1000 150 2000 900.
        if (w.rfind("trapezoid", 0) == 0) {
            // Left edge from (100, 0) to (300, 4000): x 150 at 1000 and 200 at 2000.
            const qm_fixed_edge left{{100, 0}, {300, 4000}};
            const qm_fixed_edge right{{900, 1000}, {700, 2000}};
            code = local.procs.fill_trapezoid(&local, &left, &right, 1000, 2000,
                                              w == "trapezoid swapped", c.color, 0xfc);
        } else if (w == "parallelogram") {
            // The corners are (10, 300), that plus (-60, 1000), that plus (450, 0), and the sum of
            // all three: x runs from -50 to 460 and y from 300 to 1300.
            code =
                local.procs.fill_parallelogram(&local, 10, 300, -60, 1000, 450, 0, c.color, 0xfc);
        } else if (w == "triangle") {
            // The last two pairs are offsets from (200, 0), giving the corners (700, -100) and
            // (300, 900).
            code = local.procs.fill_triangle(&local, 200, 0, 500, -100, 100, 900, c.color, 0xfc);
        } else {
            // The line runs from right to left, so the ends have to be put in order for the box.
            code = local.procs.draw_thin_line(&local, 300, 10, 30, 400, c.color, 0xfc, 0, 0);
        }
        EXPECT_EQ(code, 0) << w;
        EXPECT_EQ(box(), c.box) << w;
    }
}

TEST_F(BboxTargetTest, ShadingFillWithoutPathAddsTheClipBox)
{
    qx_clip_path *cpath = qx_cpath_alloc(mem(), "test");
    ASSERT_NE(cpath, nullptr);
    ASSERT_EQ(qmtest_clip_set_rects(cpath, {{1, 2, 3, 4}}), 0);
    qx_device_color black;
    set_nonclient_dev_color(&black, 0);
    // The adjustment widens the clip box on each side: 256 - 10 = 246, 512 - 20 = 492, 768 + 10 =
    // 778, 1024 + 20 = 1044.
    const qx_fill_params params{-1, {10, 20}, 1.0f};
    log.clear();
    EXPECT_EQ(local.procs.fill_path(&local, nullptr, nullptr, &params, &black, cpath), 0);
    EXPECT_EQ(box(), "246 492 778 1044");
    EXPECT_EQ(qmtest::joined(log), "") << "nothing is drawn";
    qx_cpath_free(cpath, "test");
}

TEST_F(BboxTargetTest, PathCutByTheClipCountsOnlyWhatIsVisible)
{
    qx_clip_path *cpath = qx_cpath_alloc(mem(), "test");
    ASSERT_NE(cpath, nullptr);
    ASSERT_EQ(qmtest_clip_set_rects(cpath, {{0, 0, 30, 30}}), 0);
    qx_path path;
    qx_path_init_local(&path, mem());
    ASSERT_EQ(
        qx_path_add_rectangle(&path, int2fixed(10), int2fixed(10), int2fixed(50), int2fixed(50)),
        0);
    qx_device_color black;
    set_nonclient_dev_color(&black, 0);
    qm_imager_state is{};
    is.memory = mem();
    is.logical_op = 0xfc;
    const qx_fill_params params{-1, {0, 0}, 1.0f};
    // The target fills paths itself: it gets the path, the box is found by
    // filling again with the target detached.
    log.clear();
    EXPECT_EQ(local.procs.fill_path(&local, &is, &path, &params, &black, cpath), 0);
    // One entry shows that the second filling, which measures the box, did not reach the target.
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("fill_path", 0), 0u);
    // The path runs from 10 to 50 but the clip ends at 30: 10 * 256 = 2560 and 30 * 256 = 7680.
    EXPECT_EQ(box(), "2560 2560 7680 7680");
    // A path inside the box already found only reaches the target.
    log.clear();
    ASSERT_EQ(qx_path_new(&path), 0);
    ASSERT_EQ(
        qx_path_add_rectangle(&path, int2fixed(12), int2fixed(12), int2fixed(20), int2fixed(20)),
        0);
    EXPECT_EQ(local.procs.fill_path(&local, &is, &path, &params, &black, cpath), 0);
    EXPECT_EQ(log.size(), 1u);
    // A target with the default filler receives the pieces through this device.
    local.box_procs.init_box(local.box_proc_data);
    // The default filler breaks a path into simpler shapes. These have to pass through the front
    // device to be counted.
    target->procs.fill_path = qx_default_fill_path;
    local.procs.fill_path = bbox_fill_path;
    log.clear();
    ASSERT_EQ(qx_path_new(&path), 0);
    ASSERT_EQ(
        qx_path_add_rectangle(&path, int2fixed(20), int2fixed(25), int2fixed(40), int2fixed(45)),
        0);
    EXPECT_EQ(local.procs.fill_path(&local, &is, &path, &params, &black, cpath), 0);
    // The visible part is (20, 25) to (30, 30).
    EXPECT_EQ(box(), "5120 6400 7680 7680");
    EXPECT_FALSE(log.empty());
    // The first entry is a piece such as a rectangle, not the whole path.
    EXPECT_EQ(log[0].rfind("fill_path", 0), std::string::npos) << log[0];
    qx_path_free(&path, "test");
    qx_cpath_free(cpath, "test");
}

TEST_F(BboxTargetTest, StrokeWidensByTheLineOrByTheVisiblePieces)
{
    qm_state *pgs = qm_state_alloc(mem());
    ASSERT_NE(pgs, nullptr);
    ASSERT_EQ(qm_setlinewidth(pgs, 4), 0);
    // With the identity matrix the line width of 4 is 4 pixels, 2 on each side of y = 10.
    const qm_matrix ident = {1, 0, 0, 1, 0, 0};
    ASSERT_EQ(qm_setmatrix(pgs, &ident), 0);
    qx_path path;
    qx_path_init_local(&path, mem());
    ASSERT_EQ(qx_path_add_point(&path, int2fixed(10), int2fixed(10)), 0);
    ASSERT_EQ(qx_path_add_line(&path, int2fixed(30), int2fixed(10)), 0);
    qx_device_color black;
    set_nonclient_dev_color(&black, 0);
    const qx_stroke_params params{1.0f, 0};
    EXPECT_EQ(local.procs.stroke_path(&local, pgs, &path, &params, &black, nullptr), 0);
    qm_fixed_rect r;
    local.box_procs.get_box(local.box_proc_data, &r);
    // Without a clip the box is an estimate from the path and line width. It may be larger than
    // the stroke but must contain it, hence inequalities.
    EXPECT_LE(r.p.x, int2fixed(10));
    EXPECT_GE(r.q.x, int2fixed(30));
    EXPECT_LE(r.p.y, int2fixed(8));
    EXPECT_GE(r.q.y, int2fixed(12));
    // A clip that cuts the stroke: the pieces inside it count.
    qx_clip_path *cpath = qx_cpath_alloc(mem(), "test");
    ASSERT_NE(cpath, nullptr);
    ASSERT_EQ(qmtest_clip_set_rects(cpath, {{0, 0, 20, 20}}), 0);
    local.box_procs.init_box(local.box_proc_data);
    EXPECT_EQ(local.procs.stroke_path(&local, pgs, &path, &params, &black, cpath), 0);
    // Here the box is exact, from the pieces drawn: x 10 to 20, where the clip cuts, and y 8 to
    // 12.
    EXPECT_EQ(box(), "2560 2048 5120 3072");
    // White strokes leave no mark.
    local.box_procs.init_box(local.box_proc_data);
    qx_device_color white;
    set_nonclient_dev_color(&white, 255);
    EXPECT_EQ(local.procs.stroke_path(&local, pgs, &path, &params, &white, nullptr), 0);
    EXPECT_EQ(box(), "empty");
    qx_cpath_free(cpath, "test");
    qx_path_free(&path, "test");
    qm_state_free(pgs);
}

// The device that fake_create_compositor hands out. A test sets it before the call and clears it
// afterwards.
qx_device *fake_compositor = nullptr;
int fake_create_compositor(qx_device *, qx_device **pcdev, const qm_composite_t *,
                           qm_imager_state *, qm_memory_t *, qx_device *)
{
    *pcdev = fake_compositor;
    return 0;
}

TEST_F(BboxTargetTest, CompositorFrontDeviceWidensTheOriginalBox)
{
    // A separate log keeps what the compositor receives apart from the calls of the target.
    std::vector<std::string> clog;
    qmtest::RecordingDevice *comp =
        qmtest::make_recording_device(mem(), &clog, 100, 100, qx_dci_gray(8));
    ASSERT_GE(qm_opendevice(comp), 0);
    fake_compositor = comp;
    // The front device asks its target for the compositor, so replacing the target's procedure is
    // enough.
    target->procs.create_compositor = fake_create_compositor;
    qx_device *front = nullptr;
    EXPECT_EQ(local.procs.create_compositor(&local, &front, nullptr, nullptr, mem(), nullptr), 0);
    ASSERT_NE(front, nullptr);
    ASSERT_NE(front, &local);
    EXPECT_EQ(static_cast<qx_device_bbox *>(front)->target, comp);
    rc_increment(front);  // as a user of the compositor would
    // The rectangle (3, 4) to (8, 10) goes to the compositor and into the box of the first device,
    // not only that of the new one.
    EXPECT_EQ(front->procs.fill_rectangle(front, 3, 4, 5, 6, 0), 0);
    EXPECT_EQ(qmtest::joined(clog), "fill_rectangle 3 4 5 6 0\n");
    EXPECT_EQ(box(), "768 1024 2048 2560") << "the front device widens this device's box";
    // A compositor that is the target itself needs no front device.
    fake_compositor = target;
    qx_device *same = nullptr;
    EXPECT_EQ(local.procs.create_compositor(&local, &same, nullptr, nullptr, mem(), nullptr), 0);
    EXPECT_EQ(same, &local);
    rc_decrement(front, "test");  // freed with its hold on the compositor
    // The remaining hold is the test's own, dropped next.
    EXPECT_EQ(comp->rc.ref_count, 1);
    qx_device_retain(comp, false);
    fake_compositor = nullptr;
}

// A fake image type whose enumerator logs the rows it is given.
struct FakeEnum : qx_image_enum_common_t {
    // Kept so that fake_end can give the enumerator back to the memory it came from.
    qm_memory_t *mem;
    std::vector<std::string> *log;
};
int fake_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *, int height,
                    int *rows_used)
{
    FakeEnum *e = static_cast<FakeEnum *>(info);
    e->log->push_back("rows " + std::to_string(height));
    *rows_used = height;
    return 0;
}
// Frees the enumerator, so it must not be used after this call.
int fake_end(qx_image_enum_common_t *info, bool)
{
    FakeEnum *e = static_cast<FakeEnum *>(info);
    e->log->push_back("end");
    qm_free_object(e->mem, e, "fake");
    return 0;
}
// The order is plane data, then end; the two optional procedures are left null.
const qx_image_enum_procs_t fake_procs = {fake_plane_data, fake_end, nullptr, nullptr};
// Where new enumerators write their log. The begin procedure has no argument for it, so it must be
// set before an image is begun.
std::vector<std::string> *fake_log = nullptr;
int fake_begin(qx_device *dev, const qm_imager_state *, const qm_matrix *,
               const qm_image_common_t *pim, const qm_int_rect *, const qx_device_color *,
               const qx_clip_path *, qm_memory_t *memory, qx_image_enum_common_t **pinfo)
{
    // Raw bytes without a constructor call; the assignment below gives the fields their initial
    // values before they are filled in.
    FakeEnum *e = (FakeEnum *)qm_alloc_bytes(memory, sizeof(FakeEnum), "fake");
    if (e == nullptr)
        return qm_error_VMerror;
    *e = FakeEnum{};
    e->image_type = pim->type;
    e->procs = &fake_procs;
    e->dev = dev;
    e->num_planes = 1;
    e->mem = memory;
    e->log = fake_log;
    *pinfo = e;
    return 0;
}
// The image is 10 samples wide and 20 rows high, whatever the arguments. The device needs this to
// turn rows into an area.
int fake_size(const qm_imager_state *, const qm_image_common_t *, qm_int_point *psize)
{
    *psize = {10, 20};
    return 0;
}
const qm_image_type fake_type = {nullptr, fake_begin, fake_size, nullptr, nullptr, nullptr, 99};

TEST_F(BboxTargetTest, ImageRowsInBands)
{
    fake_log = &log;
    qm_image_common_t im{&fake_type, {1, 0, 0, 1, 0, 0}};
    // Device space: 2 pixels per image sample, moved by (100, 50).
    const qm_matrix pmat{2, 0, 0, 2, 100, 50};
    const qm_int_rect band{{0, 5}, {10, 9}};
    // The null rectangle stands for the whole image, with rows counted from 0 instead of 5.
    for (const qm_int_rect *prect : {&band, (const qm_int_rect *)nullptr}) {
        log.clear();
        local.box_procs.init_box(local.box_proc_data);
        qx_image_enum_common_t *info = nullptr;
        ASSERT_EQ(local.procs.begin_typed_image(&local, nullptr, &pmat, &im, prect, nullptr,
                                                nullptr, mem(), &info),
                  0);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->num_planes, 1);
        // Placeholder data: fake_plane_data looks only at the number of rows.
        const byte row[2] = {};
        const byte *planes[1] = {row};
        // Three rows of a band that starts at row 5 are rows 5 to 7: y from 50 + 2 * 5 = 60 to 50
        // + 2 * 8 = 66, and x from 100 to 100 + 2 * 10 = 120.
        EXPECT_EQ(qx_image_data(info, planes, 0, 2, 3), 0);
        if (prect != nullptr) {
            // Rows 5 to 8 only, however many the caller hands over.
            EXPECT_EQ(box(), std::to_string(100 * 256) + " " + std::to_string(60 * 256) + " " +
                                 std::to_string(120 * 256) + " " + std::to_string(66 * 256));
            // Five more rows would lead to row 13, but the band ends before row 9: 50 + 2 * 9 =
            // 68, and 68 * 256 = 17408.
            EXPECT_EQ(qx_image_data(info, planes, 0, 2, 5), 0);
            EXPECT_EQ(box(), "25600 15360 30720 17408");
        } else {
            // Rows 0 to 2 lie between y 50 and 56, which is 12800 to 14336.
            EXPECT_EQ(box(), "25600 12800 30720 14336");
        }
        EXPECT_EQ(qx_image_end(info, true), 0);
        // The row counts are passed on unchanged; the limit of the band applies to the box alone.
        EXPECT_EQ(qmtest::joined(log),
                  prect != nullptr ? "rows 3\nrows 5\nend\n" : "rows 3\nend\n");
    }
    fake_log = nullptr;
}

}  // namespace
