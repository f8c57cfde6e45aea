// The plane extraction device: the marks rule, colour reduction, bitmaps
// moved through the small buffer, reading the plane back, and plane buffer
// devices of printers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/draw_fixture.h"
#include "device/imager_head.h"
#include "device/mem_device.h"
#include "device/plane_device.h"
#include "device/prn_device.h"
#include "gfx/gstate.h"
#include "image/image_type1.h"

namespace {

using qmtest::joined;
// Passed to copy_mono in place of a colour, it marks the bits that are to be left unpainted. The
// log shows it as sixteen f digits when it reaches the plane device.
constexpr qx_color_index none = qx_no_color_index;

// The fixture owns what its two helpers create. Memory devices and extraction devices sit in
// separate lists because they are freed in a fixed order, while recording devices made by a test
// go into the base fixture's devices list instead.
struct PlaneTest : devtest::DrawTest {
    std::vector<qx_device_memory *> mems;
    std::vector<qx_device_plane_extract *> edevs;
    void TearDown() override
    {
        // Extraction devices go first, since each was set up over a plane device that may be in
        // mems or in the base fixture's list. The base teardown runs last, after both lists are
        // empty.
        for (qx_device_plane_extract *e : edevs) {
            qx_device_free_local(e);
            delete e;
        }
        for (qx_device_memory *m : mems) {
            qx_device_free_local(m);
            delete m;
        }
        edevs.clear();
        mems.clear();
        DrawTest::TearDown();
    }
    // An open memory device of the depth with its own storage.
    qx_device_memory *memdev(int depth, int w, int h)
    {
        qx_device_memory *d = new qx_device_memory{};
        mems.push_back(d);
        qm_make_mem_device(d, qdev_mem_device_for_bits(depth), mem(), -1, nullptr);
        d->width = w;
        d->height = h;
        // The memory device is given an allocator rather than a bitmap, so its rows are allocated
        // when it is opened. Width and height must be set before that, as they decide the size.
        d->bitmap_memory = mem();
        // Opening a memory device reports 1 on success, not 0, so a comparison with 0 would fail
        // here.
        EXPECT_EQ(qm_opendevice(d), 1);
        return d;
    }
    // Sets up an extraction device that passes one plane of the target's colours on to plane_dev.
    // The result is null when plane_device_init refuses, and the error code is then available only
    // through pcode. A successful device belongs to the fixture.
    qx_device_plane_extract *extract(qx_device *target, qx_device *plane_dev, int depth, int shift,
                                     int index, bool clear, int *pcode = nullptr)
    {
        qx_device_plane_extract *e = new qx_device_plane_extract{};
        // A plane is the group of depth bits that starts at bit shift of a colour. With depth 8
        // and shift 8, colour 0x12ff34 reduces to 0xff.
        const qx_render_plane_t plane = {depth, shift, index};
        const int code = plane_device_init(e, target, plane_dev, &plane, clear);
        if (pcode != nullptr)
            *pcode = code;
        if (code < 0) {
            // A refused device never enters edevs, so it is deleted here and TearDown does not see
            // it.
            delete e;
            return nullptr;
        }
        edevs.push_back(e);
        return e;
    }
};

TEST_F(PlaneTest, APlaneDeeperThanThePlaneDeviceIsRefused)
{
    qx_device *target = open_recorder(8, 8, qx_dci_rgb(24, 255, 256));
    qx_device_memory *one_bit = memdev(1, 8, 8);
    int code = 0;
    EXPECT_EQ(extract(target, one_bit, 4, 0, 0, false, &code), nullptr);
    EXPECT_EQ(code, qm_error_rangecheck);
}

TEST_F(PlaneTest, WhiteBeforeTheFirstMarkCostsNothing)
{
    qx_device *target = open_recorder(8, 8, qx_dci_rgb(24, 255, 256));
    std::vector<std::string> plane_log;
    // The flag makes the recorder log copy_mono as a call of its own, which lets the test tell a
    // real bitmap copy from one that was turned into a rectangle fill.
    qmtest::RecordingDevice *plane = qmtest::make_recording_device(
        mem(), &plane_log, 8, 8, qx_dci_gray(8), qmtest::rec_copy_mono);
    devices.push_back(plane);
    ASSERT_GE(qm_opendevice(plane), 0);
    qx_device_plane_extract *e = extract(target, plane, 8, 8, 1, false);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->plane_white, 0xffu);
    EXPECT_FALSE(e->plane_dev_is_memory);

    // Green 0xff is this plane's white: skipped until something else is drawn.
    EXPECT_EQ(e->procs.fill_rectangle(e, 0, 0, 2, 2, 0x12ff34), 0);
    EXPECT_EQ(joined(plane_log), "");
    // The green byte of 0x120034 is 0, which differs from the plane's white, so this fill is sent
    // on and sets any_marks. From then on white has to be painted too, because it may cover an
    // earlier mark.
    EXPECT_EQ(e->procs.fill_rectangle(e, 1, 1, 3, 3, 0x120034), 0);
    EXPECT_TRUE(e->any_marks);
    EXPECT_EQ(e->procs.fill_rectangle(e, 0, 0, 2, 2, 0x12ff34), 0);
    EXPECT_EQ(joined(plane_log), "fill_rectangle 1 1 3 3 0\nfill_rectangle 0 0 2 2 ff\n");
    EXPECT_EQ(joined(log), "") << "nothing reaches the full-colour target";

    // Two colours with the same plane value become one fill.
    plane_log.clear();
    const byte bits[2] = {0xa0, 0};
    // Both colours have 0x40 as their green byte, so the bitmap no longer matters and the copy
    // becomes a plain fill. With one side unpainted the bitmap is still needed, and with both
    // sides unpainted nothing is sent at all.
    EXPECT_EQ(e->procs.copy_mono(e, bits, 0, 2, qx_no_bitmap_id, 0, 0, 4, 1, 0x004000, 0xff40ff),
              0);
    EXPECT_EQ(e->procs.copy_mono(e, bits, 0, 2, qx_no_bitmap_id, 0, 0, 4, 1, none, 0x001100), 0);
    EXPECT_EQ(e->procs.copy_mono(e, bits, 0, 2, qx_no_bitmap_id, 0, 0, 4, 1, none, none), 0);
    EXPECT_EQ(joined(plane_log),
              "fill_rectangle 0 0 4 1 40\ncopy_mono 0 2 0 0 4 1 ffffffffffffffff 11\n");
}

TEST_F(PlaneTest, AllZeroBitsOnAPlaneWhoseWhiteIsZeroCountAsWhite)
{
    qx_device *target = open_recorder(8, 8, qx_dci_rgb(24, 255, 256));
    qx_device_memory *plane = memdev(1, 8, 8);  // inverted: index 0 is white
    // The bitmap gets a pattern that is neither all 0 nor all 1, so that a skipped fill can be
    // told from one that wrote either value.
    std::memset(plane->base, 0x5a, plane->raster * 8);
    // Shift 23 with depth 1 selects the top bit of the red byte. Colour 0x7fffff gives 0, this
    // plane's white, and is skipped although its other bits are all set; 0x800000 gives 1 and is
    // painted.
    qx_device_plane_extract *e = extract(target, plane, 1, 23, 0, false);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->plane_white, 0u);
    EXPECT_EQ(e->procs.fill_rectangle(e, 0, 0, 8, 8, 0x7fffff), 0);
    EXPECT_EQ(plane->line_ptrs[0][0], 0x5a) << "untouched";
    EXPECT_EQ(e->procs.fill_rectangle(e, 0, 0, 8, 1, 0x800000), 0);
    EXPECT_EQ(plane->line_ptrs[0][0], 0xff);
}

TEST_F(PlaneTest, PathFillsTakeTheReducedColour)
{
    qx_device *target = open_recorder(8, 8, qx_dci_rgb(24, 255, 256));
    std::vector<std::string> plane_log;
    qmtest::RecordingDevice *plane =
        qmtest::make_recording_device(mem(), &plane_log, 8, 8, qx_dci_gray(8));
    devices.push_back(plane);
    ASSERT_GE(qm_opendevice(plane), 0);
    qx_device_plane_extract *e = extract(target, plane, 8, 0, 2, false);
    ASSERT_NE(e, nullptr);
    // The plane is the low byte, so blue reduces to 0xc0 and white to 0xff. Only the second counts
    // as white before the first mark.
    const qx_device_color blue = pure(0x0000c0), white = pure(0xffffff);
    EXPECT_EQ(e->procs.fill_parallelogram(e, 0, 0, 512, 0, 0, 512, &white, 0xf0), 0);
    EXPECT_EQ(joined(plane_log), "") << "white before any mark";
    EXPECT_EQ(e->procs.fill_parallelogram(e, 0, 0, 512, 0, 0, 512, &blue, 0xf0), 0);
    // The default parallelogram fill paints rectangles of the plane's value.
    ASSERT_FALSE(plane_log.empty());
    // A logged fill_rectangle ends with its colour, so the last three characters are enough to
    // check the value without fixing how the shape is cut into rectangles.
    for (const std::string &line : plane_log)
        EXPECT_EQ(line.substr(line.size() - 3), " c0") << line;
}

// What the plane device's fill_path was handed.
qm_logical_op_t plane_fill_lop;
const qm_imager_state *plane_fill_pis;
// Stands in for the plane device's fill_path. It draws nothing and keeps the logical operation and
// the address of the state it was given. These go into variables outside the fixture because a
// device procedure is a plain function with no access to the test object.
int plane_fill_path(qx_device *, const qm_imager_state *pis, qx_path *, const qx_fill_params *,
                    const qx_device_color *, const qx_clip_path *)
{
    plane_fill_lop = qx_imager(pis)->logical_op;
    plane_fill_pis = pis;
    return 0;
}

TEST_F(PlaneTest, PathFillsReachThePlaneDeviceWithTheLogicalOperationTheReductionChose)
{
    qx_device *target = open_recorder(8, 8, qx_dci_rgb(24, 255, 256));
    std::vector<std::string> plane_log;
    qmtest::RecordingDevice *plane =
        qmtest::make_recording_device(mem(), &plane_log, 8, 8, qx_dci_gray(8));
    devices.push_back(plane);
    ASSERT_GE(qm_opendevice(plane), 0);
    plane->procs.fill_path = plane_fill_path;
    qx_device_plane_extract *e = extract(target, plane, 8, 0, 2, false);
    ASSERT_NE(e, nullptr);
    qm_state *gsp = qm_state_alloc(mem());
    ASSERT_NE(gsp, nullptr);
    const qx_fill_params params = {qx_rule_winding_number, {0, 0}, 1.0f};
    const qx_device_color blue = pure(0x0000c0);
    qx_path *const no_path = nullptr;  // the plane device's fill reads none
    // Each case puts lop into the caller's state. The plane device must then see expect, and
    // same_state says whether it is handed the caller's state itself or a different one.
    struct Case {
        const char *what;
        qm_logical_op_t lop;
        qm_logical_op_t expect;
        bool same_state;
    };
    const Case cases[] = {
        {"an unchanged operation passes the caller's state", 0xf0, 0xf0, true},
        {"a colour that is no longer white drops texture transparency", 0xf0 | lop_T_transparent,
         0xf0, false},
    };
    for (const Case &c : cases) {
        gsp->logical_op = c.lop;
        // Cleared before each call so that the address kept from the previous case cannot pass for
        // this one.
        plane_fill_pis = nullptr;
        EXPECT_EQ(e->procs.fill_path(e, gsp, no_path, &params, &blue, nullptr), 0) << c.what;
        EXPECT_EQ(plane_fill_lop, c.expect) << c.what;
        // Only the addresses are compared. A state made for the duration of the call may be gone
        // by now, so plane_fill_pis must not be dereferenced here.
        EXPECT_EQ(plane_fill_pis == gsp, c.same_state) << c.what;
        EXPECT_EQ(gsp->logical_op, c.lop) << c.what << ": the caller's state is left as it was";
    }
    qm_state_free(gsp);
}

TEST_F(PlaneTest, CopyColorIntoAMemoryPlaneClipsTheSource)
{
    qx_device *target = open_recorder(10, 4, qx_dci_rgb(24, 255, 256));
    qx_device_memory *plane = memdev(8, 10, 4);
    // The plane starts at 0, a value the source never supplies, so column 7 shows whether the copy
    // went too far.
    ASSERT_EQ(plane->procs.fill_rectangle(plane, 0, 0, 10, 4, 0), 0);
    qx_device_plane_extract *e = extract(target, plane, 8, 16, 0, false);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->plane_dev_is_memory);
    byte src[30];
    for (int i = 0; i < 10; ++i) {
        src[3 * i] = (byte)(0x10 + i);  // the red byte is this plane
        src[3 * i + 1] = 0xee;
        src[3 * i + 2] = 0xdd;
    }
    // The copy starts at x = -3, so source pixels 0 to 2 fall off the left edge. Pixel 3, with red
    // 0x13, lands at x = 0 and pixel 9, with 0x19, at x = 6, which leaves column 7 untouched.
    ASSERT_EQ(e->procs.copy_color(e, src, 0, 30, qx_no_bitmap_id, -3, 1, 10, 1), 0);
    for (int x = 0; x < 7; ++x)
        EXPECT_EQ(plane->line_ptrs[1][x], 0x13 + x) << x;
    EXPECT_EQ(plane->line_ptrs[1][7], 0);
    EXPECT_TRUE(e->any_marks);
}

TEST_F(PlaneTest, CopyColorReportsAPlaneItCannotExtract)
{
    // A 16-bit plane cannot be extracted: the error comes back, not success.
    qx_device_memory *target = memdev(48, 4, 1);
    qx_device_memory *plane = memdev(16, 4, 1);
    // Setting up a 16-bit plane succeeds, because the plane device is just as deep. The refusal
    // comes later, from copy_color, when pixels have to be extracted.
    qx_device_plane_extract *e = extract(target, plane, 16, 16, 1, false);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->plane_dev_is_memory);
    // Four pixels of 48 bits take 24 bytes, which is also the raster passed below.
    byte src[24] = {};
    EXPECT_EQ(e->procs.copy_color(e, src, 0, 24, qx_no_bitmap_id, 0, 0, 4, 1), qm_error_rangecheck);
}

TEST_F(PlaneTest, BitmapsLargerThanTheBufferGoInTiles)
{
    qx_device *target = open_recorder(64, 32, qx_dci_rgb(24, 255, 256));
    std::vector<std::string> plane_log;
    qmtest::RecordingDevice *plane =
        qmtest::make_recording_device(mem(), &plane_log, 64, 32, qx_dci_gray(8),
                                      qmtest::rec_copy_color | qmtest::rec_strip_copy_rop);
    devices.push_back(plane);
    ASSERT_GE(qm_opendevice(plane), 0);
    qx_device_plane_extract *e = extract(target, plane, 8, 8, 1, false);
    ASSERT_NE(e, nullptr);
    // The size is that of the widest use, 40 pixels of 3 bytes over 20 rows. Both copies below
    // read from it with their own raster, 30 and then 120 bytes.
    std::vector<byte> src(40 * 3 * 20, 0x33);

    // 10 x 20 pixels, 12 bytes a plane row: eight rows a tile.
    ASSERT_EQ(e->procs.copy_color(e, src.data(), 0, 30, qx_no_bitmap_id, -3, 2, 10, 20), 0);
    EXPECT_EQ(joined(plane_log), "copy_color 0 12 -3 2 10 8\n"
                                 "copy_color 0 12 -3 10 10 8\n"
                                 "copy_color 0 12 -3 18 10 4\n");

    // A 40 x 5 source of 40-byte plane rows: two rows a tile.
    plane_log.clear();
    // Two rows of 40 bytes take 80 bytes and a third would make 120, so the five rows go as 2, 2
    // and 1, at y 6, 8 and 10.
    ASSERT_EQ(e->procs.strip_copy_rop(e, src.data(), 0, 120, qx_no_bitmap_id, nullptr, nullptr,
                                      nullptr, 4, 6, 40, 5, 0, 0, 0xcc),
              0);
    ASSERT_EQ(plane_log.size(), 3u) << joined(plane_log);
    // A match at position 0 is a test for the start of the line. The arguments after the height
    // are left open.
    EXPECT_EQ(plane_log[0].rfind("strip_copy_rop 0 40 4 6 40 2 ", 0), 0u) << plane_log[0];
    EXPECT_EQ(plane_log[1].rfind("strip_copy_rop 0 40 4 8 40 2 ", 0), 0u) << plane_log[1];
    EXPECT_EQ(plane_log[2].rfind("strip_copy_rop 0 40 4 10 40 1 ", 0), 0u) << plane_log[2];

    // A rop that ignores the source sends none.
    plane_log.clear();
    const qx_color_index t[2] = {0x00ff00, 0x00ff00};
    ASSERT_EQ(e->procs.strip_copy_rop(e, src.data(), 0, 120, qx_no_bitmap_id, nullptr, nullptr, t,
                                      0, 0, 8, 8, 0, 0, 0xf0),
              0);
    // With no source to move through the buffer there is nothing to cut into tiles, so the whole 8
    // x 8 area goes in one call.
    ASSERT_EQ(plane_log.size(), 1u);
}

TEST_F(PlaneTest, ReadingThePlaneBack)
{
    qx_device *target = open_recorder(6, 2, qx_dci_rgb(24, 255, 256));
    qx_device_memory *plane = memdev(8, 6, 2);
    for (int x = 0; x < 6; ++x)
        plane->procs.fill_rectangle(plane, x, 0, 1, 2, (qx_color_index)(0x40 + x));
    qx_device_plane_extract *e = extract(target, plane, 8, 8, 1, false);
    ASSERT_NE(e, nullptr);

    // The plane alone, in planar form: the plane device's bytes.
    byte buf[64] = {};
    qx_get_bits_params params{};
    params.options = QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE | QX_GB_PACKING_PLANAR |
                     QX_GB_SELECT_PLANES | QX_GB_RETURN_COPY | QX_GB_ALIGN_STANDARD |
                     QX_GB_OFFSET_0 | QX_GB_RASTER_STANDARD;
    // Only the entry for plane 1 is set, which is how QX_GB_SELECT_PLANES learns what to return.
    // Entries 0 and 2 stay null from the initialisation, and must still be null afterwards.
    params.data[1] = buf;
    const qm_int_rect rect = {{0, 0}, {6, 2}};
    ASSERT_EQ(e->procs.get_bits_rectangle(e, &rect, &params, nullptr), 0);
    EXPECT_EQ(params.data[0], nullptr);
    EXPECT_EQ(params.data[2], nullptr);
    EXPECT_EQ(params.data[1], buf);
    EXPECT_EQ(std::memcmp(buf, plane->line_ptrs[0], 6), 0);

    // Full pixels: the plane's value in its place, the other bits 0.
    byte full[2 * 20];
    // The buffer is filled with a nonzero value so that the zeros expected for red and blue must
    // have been written by the call.
    std::memset(full, 0x77, sizeof full);
    qx_get_bits_params fp{};
    fp.options = QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE | QX_GB_PACKING_CHUNKY | QX_GB_RETURN_COPY |
                 QX_GB_ALIGN_STANDARD | QX_GB_OFFSET_0 | QX_GB_RASTER_STANDARD;
    fp.data[0] = full;
    ASSERT_EQ(e->procs.get_bits_rectangle(e, &rect, &fp, nullptr), 0);
    // Six pixels of 3 bytes make 18 bytes, and the standard raster pads a row to 20. The call
    // reports that spacing in raster.
    EXPECT_EQ(fp.raster, 20u);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) {
            const byte *p = full + y * 20 + 3 * x;
            EXPECT_EQ(p[0], 0);
            EXPECT_EQ(p[1], 0x40 + x);
            EXPECT_EQ(p[2], 0);
        }
    EXPECT_NE(fp.options & QX_GB_RETURN_COPY, 0u);
}

TEST_F(PlaneTest, PrinterPlaneBufferDevice)
{
    qx_device *target = open_recorder(12, 3, qx_dci_rgb(24, 255, 256));
    qx_render_plane_t blue;
    ASSERT_EQ(qx_render_plane_init(&blue, target, 2), 0);
    qx_device_buf_space_t space{};
    ASSERT_EQ(qx_default_size_buf_device(&space, target, &blue, 3, true), 0);
    // The space is sized for the one 8-bit plane: 12 pixels give 12 bytes a row, not the 36 that
    // full colour would take.
    EXPECT_EQ(space.raster, 12u);
    qx_device *bdev = nullptr;
    ASSERT_EQ(qx_default_create_buf_device(&bdev, target, 0, &blue, mem(), nullptr), 0);
    ASSERT_TRUE(qx_device_is_plane_extract(bdev));
    std::vector<byte> bits(space.bits);
    // The device draws straight into bits, which stays owned by the test and has to outlive the
    // drawing.
    ASSERT_EQ(qx_default_setup_buf_device(bdev, bits.data(), (int)space.raster, nullptr, 0, 3, 3),
              0);
    ASSERT_EQ(bdev->procs.fill_rectangle(bdev, 0, 0, 12, 3, 0xffffff), 0);
    ASSERT_EQ(bdev->procs.fill_rectangle(bdev, 2, 1, 3, 1, 0x123456), 0);
    // The low byte of 0x123456 is 0x56. Row 1 starts at byte 12 and the rectangle at x = 2, so
    // byte 14 holds the mark and byte 13 still the white.
    EXPECT_EQ(bits[12 + 2], 0x56);
    EXPECT_EQ(bits[12 + 1], 0xff);
    qx_default_destroy_buf_device(bdev);
}

// A plane buffer device is set up over memory that held other data (a band
// buffer reused, the command list's own bytes): the first white fill must
// reach it, whatever the plane's white is.
TEST_F(PlaneTest, APlaneBufferOverOldDataTakesTheWhiteFill)
{
    // white and mark are full colours of the target, while plane_white and plane_mark are the
    // bytes they reduce to. For 0x12345678, component 0 is the top byte 0x12 and component 3 the
    // low byte 0x78.
    const struct {
        const char *name;
        qx_device_color_info ci;
        int index;
        qx_color_index white, mark;
        byte plane_white, plane_mark;
    } cases[] = {
        {"cmyk plane 0", qx_dci_cmyk(32, 255, 256), 0, 0, 0x12345678, 0x00, 0x12},
        {"cmyk plane 3", qx_dci_cmyk(32, 255, 256), 3, 0, 0x12345678, 0x00, 0x78},
        {"rgb plane 1", qx_dci_rgb(24, 255, 256), 1, 0xffffff, 0x123456, 0xff, 0x34},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Colours map through the linear encoder, so the plane's white is
        // the plane bits of the target's white.
        qx_device *target = open_recorder(12, 3, c.ci);
        set_linear_color_bits_mask_shift(target);
        target->procs.encode_color = qx_default_encode_color;
        target->procs.decode_color = qx_default_decode_color;
        qx_render_plane_t rp;
        ASSERT_EQ(qx_render_plane_init(&rp, target, c.index), 0);
        qx_device_buf_space_t space{};
        ASSERT_EQ(qx_default_size_buf_device(&space, target, &rp, 3, true), 0);
        qx_device *bdev = nullptr;
        ASSERT_EQ(qx_default_create_buf_device(&bdev, target, 0, &rp, mem(), nullptr), 0);
        ASSERT_TRUE(qx_device_is_plane_extract(bdev));
        // Old data, neither white nor the mark.
        std::vector<byte> bits(space.bits, 0xa5);
        ASSERT_EQ(
            qx_default_setup_buf_device(bdev, bits.data(), (int)space.raster, nullptr, 0, 3, 3), 0);
        // This is the fill that the marks rule would skip on a plain extraction device, since
        // nothing has been drawn yet. Here it has to be carried out, or the old 0xa5 bytes would
        // show around the mark.
        ASSERT_EQ(bdev->procs.fill_rectangle(bdev, 0, 0, 12, 3, c.white), 0);
        ASSERT_EQ(bdev->procs.fill_rectangle(bdev, 2, 1, 3, 1, c.mark), 0);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 12; ++x)
                EXPECT_EQ(bits[y * space.raster + x],
                          y == 1 && x >= 2 && x < 5 ? c.plane_mark : c.plane_white)
                    << "x " << x << " y " << y;
        qx_default_destroy_buf_device(bdev);
    }
}

}  // namespace

namespace {

TEST_F(PlaneTest, MasksAreDrawnByThePlaneDeviceInTheReducedColour)
{
    qx_device *target = open_recorder(16, 4, qx_dci_rgb(24, 255, 256));
    std::vector<std::string> plane_log;
    qmtest::RecordingDevice *plane =
        qmtest::make_recording_device(mem(), &plane_log, 16, 4, qx_dci_gray(8));
    devices.push_back(plane);
    ASSERT_GE(qm_opendevice(plane), 0);
    qx_device_plane_extract *e = extract(target, plane, 8, 0, 2, false);
    ASSERT_NE(e, nullptr);
    qm_state *gsp = qm_state_alloc(mem());
    ASSERT_NE(gsp, nullptr);
    qm_image1_t im;
    // The structure is cleared first so that fields the initialiser does not set have a known
    // value.
    std::memset(static_cast<void *>(&im), 0, sizeof im);
    qm_image_t_init_mask_adjust(&im, true, false);
    im.Width = 8;
    im.Height = 1;
    // The same matrix serves as image matrix and as the matrix of the drawing, so one mask pixel
    // covers one device pixel.
    const qm_matrix m{1, 0, 0, 1, 0, 0};
    im.ImageMatrix = m;
    const qx_device_color blue = pure(0x0000c0);
    qx_image_enum_common_t *info = nullptr;
    ASSERT_EQ(e->procs.begin_typed_image(e, gsp, &m, &im, nullptr, &blue, nullptr, mem(), &info),
              0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->dev, e) << "the extraction device's own enumerator";
    const byte row[1] = {0xf0};
    const byte *planes[1] = {row};
    // The mask has a single row, so this call supplies all of its data and returns 1 for a
    // finished image. The enumerator still has to be ended to be released.
    EXPECT_EQ(qx_image_data(info, planes, 0, 1, 1), 1);
    EXPECT_EQ(qx_image_end(info, true), 0);
    // The 1 bits of the mask are the painted ones. Row 0xf0 has four of them at the left, which
    // become a single rectangle 4 pixels wide.
    EXPECT_EQ(joined(plane_log), "fill_rectangle 0 0 4 1 c0\n");
    EXPECT_EQ(joined(log).find("fill_rectangle"), std::string::npos) << "nothing on the target";
    qm_state_free(gsp);
}

}  // namespace
