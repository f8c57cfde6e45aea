// Halftoned device colours: DeviceN halftoning of fracs, painting binary and
// coloured halftones on devices, and their band-data forms.
#include "halftone/ht_fixture.h"

#include <climits>
#include <string>

#include "base/errors.h"
#include "base/memory_heap.h"
#include "color/color_map.h"
#include "color/color_space.h"
#include "device/mem_device.h"
#include "device/plane_device.h"
#include "device/prn_device_buf.h"
#include "device/rop.h"
#include "gfx/clip_path.h"
#include "gfx/gstate_paint.h"
#include "gfx/rect_ops.h"
#include "halftone/pattern_cache.h"
#include "support/recording_device.h"

namespace {

using httest::HtTest;
using httest::TestDevice;

std::string hex(const byte *p, uint n)
{
    std::string s;
    char b[4];
    for (uint i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

// A device halftone on the stack whose n orders have the given level count;
// only the levels and tile periods matter to the colour procedures.
struct StackHalftone {
    qx_device_halftone dht{};
    qx_ht_order_component comps[4]{};
    StackHalftone(uint n, uint levels, int w, int h)
    {
        for (uint i = 0; i < n; ++i) {
            comps[i].corder.num_levels = levels;
            comps[i].comp_number = (int)i;
        }
        dht.components = comps;
        dht.num_comp = dht.num_dev_comp = n;
        dht.lcm_width = w;
        dht.lcm_height = h;
    }
};

struct DeviceNHalftoning : ::testing::Test {};

TEST_F(DeviceNHalftoning, PureColoursOnLevels)
{
    TestDevice gray;
    httest::init_test_device(&gray, qx_dci_black_and_white(), 1);
    qx_device_color dc{};
    const qm_int_point phase{0, 0};
    // Two levels and no halftone: half gray truncates to the lower level.
    frac f1[1] = {16380};
    EXPECT_EQ(qx_render_device_DeviceN(f1, &dc, &gray, nullptr, &phase), 0);
    ASSERT_TRUE(qx_dc_is_pure(&dc));
    EXPECT_EQ(dc.colors.pure, 0u);
    // 256 device levels under a 64-level halftone: 1.0 is exactly base 255.
    TestDevice gray8;
    httest::init_test_device(&gray8, qx_dci_gray(8), 8);
    StackHalftone ht(1, 64, 4, 4);
    frac f2[1] = {frac_1};
    EXPECT_EQ(qx_render_device_DeviceN(f2, &dc, &gray8, &ht.dht, &phase), 0);
    ASSERT_TRUE(qx_dc_is_pure(&dc));
    EXPECT_EQ(dc.colors.pure, 255u);
    // A component of 256 levels is never halftoned when the others land on levels.
    TestDevice cmyk;
    qx_device_color_info ci = qx_dci_cmyk(4, 1, 2);
    ci.dither_grays = 256;  // black, the gray component
    httest::init_test_device(&cmyk, ci, 1);
    StackHalftone ht4(4, 16, 16, 8);
    frac f3[4] = {0, 0, 0, 100};
    EXPECT_EQ(qx_render_device_DeviceN(f3, &dc, &cmyk, &ht4.dht, &phase), 0);
    EXPECT_TRUE(qx_dc_is_pure(&dc));
}

TEST_F(DeviceNHalftoning, BinaryAndColouredHalftones)
{
    StackHalftone ht(4, 16, 16, 8);
    const qm_int_point phase{3, 2};
    struct Case {
        qx_device_color_info ci;
        frac f[4];
        int result;
        int serial;
        qx_color_index c0, c1;
        int b_level, b_index;
    } cases[] = {
        // One component between levels: frac 8190 is n = 4 of 17 steps.
        {qx_dci_rgb(3, 1, 2), {0, 8190, 0, 0}, 1, 4, 0, 2, 4, 1},
        // Subtractive: colours swapped, the level counted from the other end.
        {qx_dci_cmyk(4, 1, 2), {8190, 0, 0, 0}, 1, 4, 8, 0, 12, 0},
        // Two components: a coloured halftone.
        {qx_dci_cmyk(4, 1, 2), {8190, 0, 16380, 0}, 1, 5, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        TestDevice dev;
        httest::init_test_device(&dev, c.ci, 1);
        qx_device_color dc{};
        frac f[4] = {c.f[0], c.f[1], c.f[2], c.f[3]};
        ASSERT_EQ(qx_render_device_DeviceN(f, &dc, &dev, &ht.dht, &phase), c.result);
        ASSERT_EQ(qx_get_dc_type_index(&dc), c.serial);
        EXPECT_EQ(dc.phase.x, 13);
        EXPECT_EQ(dc.phase.y, 6);
        if (c.serial == 4) {
            EXPECT_EQ(dc.colors.binary.color[0], c.c0);
            EXPECT_EQ(dc.colors.binary.color[1], c.c1);
            EXPECT_EQ(dc.colors.binary.b_level, c.b_level);
            EXPECT_EQ(dc.colors.binary.b_index, c.b_index);
            EXPECT_EQ(dc.colors.binary.b_ht, &ht.dht);
        } else {
            EXPECT_EQ(dc.colors.colored.plane_mask, 0b101u);
            EXPECT_EQ(dc.colors.colored.c_level[0], 4u);
            EXPECT_EQ(dc.colors.colored.c_level[2], 8u);
            EXPECT_EQ(dc.colors.colored.c_base[2], 0);
            EXPECT_EQ(dc.colors.colored.num_components, 4);
        }
    }
}

TEST_F(DeviceNHalftoning, ExtremePhasesStayInTheTilePeriod)
{
    StackHalftone ht(4, 16, 16, 8);
    TestDevice dev;
    httest::init_test_device(&dev, qx_dci_cmyk(4, 1, 2), 1);
    const qm_int_point phase{INT_MIN, INT_MAX};
    qx_device_color dc{};
    frac f[4] = {8190, 0, 0, 0};
    ASSERT_EQ(qx_render_device_DeviceN(f, &dc, &dev, &ht.dht, &phase), 1);
    EXPECT_EQ(dc.phase.x, 0);
    EXPECT_EQ(dc.phase.y, 1);
    EXPECT_EQ(qx_ht_phase(5, 0), 0);
}

TEST_F(DeviceNHalftoning, LevelValues)
{
    // 4 levels above 0 from the table, 30 by the formula (halves upwards).
    const qx_color_value four[] = {0, 16384, 32768, 49151, 65535};
    for (uint b = 0; b <= 4; ++b)
        EXPECT_EQ(qx_ht_level_value(b, 4), four[b]);
    EXPECT_EQ(qx_ht_level_value(1, 30), 2185);
    EXPECT_EQ(qx_ht_level_value(30, 30), 65535);
}

// The table of serialisable types is each instance's own: registering it in
// one library context leaves another as it was, and every type it holds
// carries its own serial number.
TEST(DeviceColourTypeTable, EachInstanceHasItsOwn)
{
    qm_malloc_memory_t *a = qm_malloc_init();
    qm_malloc_memory_t *b = qm_malloc_init();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(qm_halftone_parts_init(a), 0);
    const qx_device_color_type *const expected[qx_dc_type_table_size] = {
        &qx_dc_type_data_none, &qx_dc_type_data_null,      &qx_dc_type_data_pure,
        &qx_dc_pattern,        &qx_dc_type_data_ht_binary, &qx_dc_type_data_ht_colored,
        &qx_dc_type_data_wts};
    for (int n = 0; n < qx_dc_type_table_size; ++n) {
        const qx_device_color_type *t = qx_get_dc_type_from_index(a, n);
        ASSERT_EQ(t, expected[n]) << n;
        EXPECT_EQ(t->serial, n);
        qx_device_color dc{};
        dc.type = t;
        EXPECT_EQ(qx_get_dc_type_index(&dc), n);
        // The other instance has only the device layer's own types until it registers.
        EXPECT_EQ(qx_get_dc_type_from_index(b, n), n < 3 ? expected[n] : nullptr) << n;
    }
    ASSERT_EQ(qm_halftone_parts_init(b), 0);
    qm_malloc_release(a);
    EXPECT_EQ(qx_get_dc_type_from_index(b, 5), &qx_dc_type_data_ht_colored);
    // Types that never go into band data carry no number.
    for (const qx_device_color_type *t :
         {&qx_dc_pattern_trans, &qx_dc_pure_masked, &qx_dc_binary_masked, &qx_dc_colored_masked}) {
        qx_device_color dc{};
        dc.type = t;
        EXPECT_EQ(qx_get_dc_type_index(&dc), -1);
    }
    qm_malloc_release(b);
}

// A 1-bit gray memory device of 8 x 2 pixels, current in the state.
struct MonoTest : HtTest {
    qx_device_memory *mdev = nullptr;
    void SetUp() override
    {
        HtTest::SetUp();
        ASSERT_EQ(qm_make_mem_device_with_copydevice(&mdev, &mem_mono_device, mem, 0, nullptr), 0);
        mdev->width = 8;
        mdev->height = 2;
        mdev->bitmap_memory = mem;
        qdev_mem_mono_set_inverted(mdev, false);  // 1 is white
        const int code = qm_setdevice_no_erase(pgs, mdev);
        qx_device_retain(mdev, false);
        ASSERT_GE(code, 0);
        set_matrix(1, 0, 0, 1, 0, 0);
        qm_fixed_rect box = {{0, 0}, {8 << 8, 2 << 8}};
        ASSERT_EQ(qx_cpath_from_rectangle(pgs->clip_path, &box), 0);
        qx_ht_order o = threshold_order(2, 2, {32, 96, 160, 224});
        ASSERT_EQ(install({}, 1, &o), 0);
        clear(0);
    }
    void clear(qx_color_index c) { ASSERT_EQ(mdev->procs.fill_rectangle(mdev, 0, 0, 8, 2, c), 0); }
    std::string rows() { return hex(mdev->line_ptrs[0], 1) + " " + hex(mdev->line_ptrs[1], 1); }
};

TEST_F(MonoTest, HalfGrayPaintsTheLevelTile)
{
    ASSERT_EQ(qm_setgray(pgs, 0.5), 0);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    const qx_device_color *pdc = pgs->color[0].device_color;
    ASSERT_EQ(qx_get_dc_type_index(pdc), 4);
    EXPECT_EQ(pdc->colors.binary.b_level, 128);
    EXPECT_EQ(pdc->colors.binary.color[0], 0u);
    EXPECT_EQ(pdc->colors.binary.color[1], 1u);
    ASSERT_EQ(pdc->type->fill_rectangle(pdc, 0, 0, 4, 2, mdev, lop_default, nullptr), 0);
    EXPECT_EQ(rows(), "F0 00");
    // rectfill takes its fast path with the halftone.
    clear(0);
    const qm_rect r = {{0, 0}, {6, 2}};
    ASSERT_EQ(qm_rectfill(pgs, &r, 1), 0);
    EXPECT_EQ(rows(), "FC 00");
    // The phase moves the tile: one row down.
    ASSERT_EQ(qm_setscreenphase(pgs, 0, 1, 0), 0);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    clear(0);
    ASSERT_EQ(qm_rectfill(pgs, &r, 1), 0);
    EXPECT_EQ(rows(), "00 FC");
}

TEST_F(MonoTest, NoColourKeepsTheDestination)
{
    ASSERT_EQ(qm_setgray(pgs, 0.5), 0);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    qx_device_color dc = *pgs->color[0].device_color;
    dc.colors.binary.color[0] = 1;
    dc.colors.binary.color[1] = qx_no_color_index;
    ASSERT_EQ(dc.type->fill_rectangle(&dc, 0, 0, 8, 2, mdev, lop_default, nullptr), 0);
    EXPECT_EQ(rows(), "00 FF");
}

TEST_F(MonoTest, MasksPaintThroughTheTile)
{
    ASSERT_EQ(qm_setgray(pgs, 0.5), 0);
    ASSERT_EQ(qx_remap_color(pgs), 0);
    const qx_device_color *pdc = pgs->color[0].device_color;
    clear(1);
    const byte mask[2] = {0x3c, 0x3c};
    ASSERT_EQ(pdc->type->fill_masked(pdc, mask, 0, 1, qx_no_bitmap_id, 0, 0, 8, 2, mdev,
                                     lop_default, false),
              0);
    EXPECT_EQ(rows(), "FF C3");
}

// The cell painted by a coloured fill, captured from strip_tile_rectangle.
struct TileCapture {
    int calls = 0;
    int x = 0, y = 0, w = 0, h = 0, px = 0, py = 0;
    int tw = 0, th = 0;
    uint raster = 0;
    std::vector<byte> data;
};
TileCapture capture;
int capture_tile(qx_device *, const qx_strip_bitmap *t, int x, int y, int w, int h,
                 qx_color_index c0, qx_color_index c1, int px, int py)
{
    ++capture.calls;
    capture.x = x, capture.y = y, capture.w = w, capture.h = h, capture.px = px, capture.py = py;
    capture.tw = t->size.x, capture.th = t->size.y, capture.raster = t->raster;
    capture.data.assign(t->data, t->data + (size_t)t->raster * t->size.y);
    EXPECT_EQ(c0, qx_no_color_index);
    EXPECT_EQ(c1, qx_no_color_index);
    return 0;
}
int encode_calls = 0;
qx_color_index counting_encode(qx_device *dev, const qx_color_value cv[])
{
    ++encode_calls;
    return qx_default_encode_color(dev, cv);
}

struct ColouredTest : HtTest {
    qmtest::RecordingDevice *dev = nullptr;
    void use_device(qx_device_color_info ci)
    {
        ci.separable_and_linear = QX_CINFO_SEP_LIN;  // the default encoding
        dev = qmtest::make_recording_device(mem, &log, 200, 200, ci);
        ASSERT_NE(dev, nullptr);
        set_linear_color_bits_mask_shift(dev);
        ASSERT_GE(qm_setdevice_no_erase(pgs, dev), 0);
        qx_device_retain(dev, false);
        // Pixel i of the 8 x 8 cell turns on at level 4i + 1 in every component.
        std::vector<byte> t(64);
        for (int i = 0; i < 64; ++i)
            t[i] = (byte)(4 * i + 1);
        std::vector<qx_ht_order> orders;
        for (int i = 0; i < ci.num_components; ++i)
            orders.push_back(threshold_order(8, 8, t));
        ASSERT_EQ(install(orders, (uint)ci.num_components), 0);
        log.clear();
    }
    qx_device_color coloured(std::initializer_list<std::uint32_t> levels)
    {
        qx_device_color dc{};
        int i = 0;
        for (std::uint32_t l : levels)
            dc.colors.colored.c_level[i++] = l;
        qx_complete_halftone(&dc, dev->color_info.num_components, pgs->device_halftone);
        return dc;
    }
};

TEST_F(ColouredTest, OneCellTiledOnA4BitCmykDevice)
{
    use_device(qx_dci_cmyk(4, 1, 2));
    dev->procs.strip_tile_rectangle = capture_tile;
    capture = {};
    qx_device_color dc = coloured({100, 50, 0, 0});
    ASSERT_EQ(qx_get_dc_type_index(&dc), 5);
    dc.colors.colored.c_base[3] = 1;  // solid black
    ASSERT_EQ(dc.type->fill_rectangle(&dc, 0, 0, 100, 100, dev, lop_default, nullptr), 0);
    ASSERT_EQ(capture.calls, 1);
    EXPECT_EQ(capture.w, 100);
    EXPECT_EQ(capture.h, 100);
    EXPECT_EQ(capture.tw, 8);
    EXPECT_EQ(capture.th, 8);
    EXPECT_EQ(capture.raster, 4u);
    // Cyan inks the pixels off in its level-156 tile (i >= 39), magenta off
    // in its level-206 tile (i >= 52); black is everywhere.
    auto pixel = [&](int i) {
        const byte b = capture.data[(i / 8) * 4 + (i % 8) / 2];
        return i % 2 ? b & 15 : b >> 4;
    };
    EXPECT_EQ(pixel(0), 0x1);
    EXPECT_EQ(pixel(38), 0x1);
    EXPECT_EQ(pixel(39), 0x9);
    EXPECT_EQ(pixel(51), 0x9);
    EXPECT_EQ(pixel(52), 0xd);
    EXPECT_EQ(pixel(63), 0xd);
    EXPECT_TRUE(log.empty()) << qmtest::joined(log);
}

TEST_F(ColouredTest, SmallFillsTakeTheBandPath)
{
    use_device(qx_dci_cmyk(4, 1, 2));
    qx_device_color dc = coloured({100, 50, 0, 0});
    // Not larger than the cell: painted by copy_color, which the default
    // turns into rectangles.
    ASSERT_EQ(dc.type->fill_rectangle(&dc, 38, 4, 3, 1, dev, lop_default, nullptr), 0);
    // Tile positions 38..40 of row 4 are cell pixels 38, 39 and 32 + 0 = 32.
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 38 4 1 1 0\n"
                                   "fill_rectangle 39 4 1 1 8\n"
                                   "fill_rectangle 40 4 1 1 0\n");
}

TEST_F(ColouredTest, OnlySubsetsOfThePlaneMaskAreEncoded)
{
    use_device(qx_dci_cmyk(8, 3, 4));
    dev->procs.encode_color = counting_encode;
    qx_device_color dc = coloured({10, 0, 20, 0});
    ASSERT_EQ(dc.colors.colored.plane_mask, 0b0101u);
    encode_calls = 0;
    ASSERT_EQ(dc.type->fill_rectangle(&dc, 0, 0, 1, 1, dev, lop_default, nullptr), 0);
    EXPECT_EQ(encode_calls, 4) << "entries 0, 1, 4 and 5";
}

TEST_F(ColouredTest, OneAndTwoComponentDevicesGetATable)
{
    // Two components of 2 bits: the four combinations are encoded and
    // painted (the table the fill once left unset).
    qx_device_color_info ci = qx_dci_values(2, 4, 3, 3, 4, 4, QX_CINFO_POLARITY_ADDITIVE,
                                            QX_CINFO_NO_GRAY_INDEX, "DeviceN");
    use_device(ci);
    dev->procs.encode_color = counting_encode;
    qx_device_color dc = coloured({256 - 4 * 39, 256 - 4 * 52});
    dc.colors.colored.c_base[0] = 1;
    encode_calls = 0;
    ASSERT_EQ(dc.type->fill_rectangle(&dc, 0, 5, 1, 1, dev, lop_default, nullptr), 0);
    EXPECT_EQ(encode_calls, 4);
    // Pixel 40 has both tile bits clear: component 0 (the high 2 bits) at
    // base 1, component 1 at 0.
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 0 5 1 1 4\n");
}

TEST_F(ColouredTest, RasterOpBandsCarryTheirOwnPhase)
{
    use_device(qx_dci_cmyk(8, 3, 4));
    // A lop that uses the destination: painted by strip_copy_rop per band.
    dev->procs.strip_copy_rop = [](qx_device *, const byte *, int, uint, qx_bitmap_id,
                                   const qx_color_index *, const qx_strip_bitmap *t,
                                   const qx_color_index *, int x, int y, int w, int h, int px,
                                   int py, qm_logical_op_t) {
        // The band's first pixel must take the buffer's first pixel.
        EXPECT_EQ((x + px) % t->rep_width, 0);
        EXPECT_EQ((y + py) % t->rep_height, 0);
        EXPECT_LE(w, t->rep_width);
        EXPECT_LE(h, t->rep_height);
        return 0;
    };
    qx_device_color dc = coloured({100, 50, 0, 0});
    ASSERT_EQ(dc.type->fill_rectangle(&dc, 3, 5, 7, 6, dev, 0xee, nullptr), 0);
}

TEST_F(ColouredTest, DeeperThan32BitsIsARangeError)
{
    qx_device_color_info ci = qx_dci_values(4, 64, 3, 3, 4, 4, QX_CINFO_POLARITY_ADDITIVE,
                                            QX_CINFO_NO_GRAY_INDEX, "DeviceN");
    use_device(ci);
    qx_device_color dc = coloured({100, 50, 0, 0});
    EXPECT_EQ(dc.type->fill_rectangle(&dc, 0, 0, 4, 4, dev, lop_default, nullptr),
              qm_error_rangecheck);
}

TEST_F(ColouredTest, DefaultFillPathPaintsThroughAClip)
{
    use_device(qx_dci_cmyk(4, 1, 2));
    dev->procs.strip_tile_rectangle = capture_tile;
    capture = {};
    qx_device_color dc = coloured({100, 50, 0, 0});
    *pgs->color[0].device_color = dc;
    ASSERT_EQ(qm_moveto(pgs, 10, 10), 0);
    ASSERT_EQ(qm_lineto(pgs, 60, 10), 0);
    ASSERT_EQ(qm_lineto(pgs, 60, 40), 0);
    ASSERT_EQ(qm_closepath(pgs), 0);
    ASSERT_EQ(qm_fill(pgs), 0);
    // The path's box went to the colour whole: the clip device cut the cell
    // tiling into one rectangle per row of the triangle (rows 160 to 189 of
    // the flipped device). Spans of the general filler narrower than the
    // cell would have taken the band path and logged fill_rectangle calls.
    EXPECT_EQ(capture.calls, 30);
    EXPECT_EQ(capture.y, 189);
    EXPECT_EQ(capture.x, 10);
    EXPECT_EQ(capture.w, 50);
    EXPECT_TRUE(log.empty()) << qmtest::joined(log);
}

// ---- band data --------------------------------------------------------------

TEST_F(HtTest, BinaryBandForm)
{
    qx_ht_order o = threshold_order(2, 2, {32, 96, 160, 224});
    ASSERT_EQ(install({}, 1, &o), 0);
    qx_device_color dc{};
    dc.type = &qx_dc_type_data_ht_binary;
    dc.colors.binary = {pgs->device_halftone, {0, 1}, 200, 0, nullptr};
    qx_saved_dc saved{};
    dc.type->save_dc(&dc, &saved);
    byte buf[32];
    uint size = sizeof buf;
    EXPECT_EQ(dc.type->write(&dc, &saved, pgs->device, 0, buf, &size), 1);
    EXPECT_EQ(size, 0u);
    saved.colors.binary.b_level = 5;
    size = 1;
    EXPECT_EQ(dc.type->write(&dc, &saved, pgs->device, 0, buf, &size), qm_error_rangecheck);
    EXPECT_EQ(size, 3u);
    size = sizeof buf;
    ASSERT_EQ(dc.type->write(&dc, &saved, pgs->device, 0, buf, &size), 0);
    EXPECT_EQ(hex(buf, size), "04 C8 01");
    size = sizeof buf;
    EXPECT_EQ(dc.type->write(&dc, &saved, pgs->device, 1, buf, &size), qm_error_unregistered);
    ASSERT_EQ(dc.type->write(&dc, nullptr, pgs->device, 0, buf, &size), 0);
    EXPECT_EQ(hex(buf, size), "0F 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 C8 01 00");

    // Reading flags 04 over a binary prior keeps its colours and component.
    qx_device_color prior{};
    prior.type = &qx_dc_type_data_ht_binary;
    prior.colors.binary = {nullptr, {7, 9}, 3, 2, nullptr};
    ASSERT_EQ(qm_setscreenphase(pgs, 3, 1, 0), 0);
    qx_device_color out{};
    const byte level[] = {0x04, 0xC8, 0x01};
    ASSERT_EQ(dc.type->read(&out, pgs, &prior, pgs->device, 0, level, 3, mem), 3);
    EXPECT_EQ(out.colors.binary.color[0], 7u);
    EXPECT_EQ(out.colors.binary.color[1], 9u);
    EXPECT_EQ(out.colors.binary.b_index, 2);
    EXPECT_EQ(out.colors.binary.b_level, 200);
    EXPECT_EQ(out.colors.binary.b_ht, pgs->device_halftone);
    EXPECT_EQ(out.phase.x, 1);
    EXPECT_EQ(out.phase.y, 1);
    // The whole form read back over nothing.
    ASSERT_EQ(dc.type->read(&out, pgs, nullptr, pgs->device, 0, buf, size, mem), (int)size);
    EXPECT_EQ(out.colors.binary.color[0], 0u);
    EXPECT_EQ(out.colors.binary.color[1], 1u);
    EXPECT_EQ(out.colors.binary.b_level, 200);
    EXPECT_EQ(out.colors.binary.b_index, 0);
    // Short or empty data, and a state without a halftone.
    EXPECT_EQ(dc.type->read(&out, pgs, nullptr, pgs->device, 0, level, 2, mem),
              qm_error_rangecheck);
    EXPECT_EQ(dc.type->read(&out, pgs, nullptr, pgs->device, 0, level, 0, mem),
              qm_error_rangecheck);
    qx_device_halftone *pdht = pgs->device_halftone;
    pgs->device_halftone = nullptr;
    EXPECT_EQ(dc.type->read(&out, pgs, nullptr, pgs->device, 0, level, 3, mem),
              qm_error_unregistered);
    pgs->device_halftone = pdht;
}

TEST_F(HtTest, ColouredBandForm)
{
    // 40 components: the plane mask takes two integers, low word first.
    TestDevice dev;
    qx_device_color_info ci = qx_dci_values(40, 80, 1, 1, 2, 2, QX_CINFO_POLARITY_ADDITIVE,
                                            QX_CINFO_NO_GRAY_INDEX, "DeviceN");
    httest::init_test_device(&dev, ci, 2);
    qx_ht_order o = threshold_order(2, 2, {32, 96, 160, 224});
    ASSERT_EQ(install({}, 1, &o), 0);
    qx_device_color dc{};
    dc.colors.colored.c_level[3] = 5;
    dc.colors.colored.c_level[35] = 300;
    dc.colors.colored.c_base[39] = 1;
    qx_complete_halftone(&dc, 40, pgs->device_halftone);
    ASSERT_EQ(dc.colors.colored.plane_mask, (1ull << 35) | 8u);
    byte buf[80];
    uint size = sizeof buf;
    ASSERT_EQ(dc.type->write(&dc, nullptr, &dev, 0, buf, &size), 0);
    ASSERT_EQ(size, 1u + 40 + 5);
    EXPECT_EQ(buf[0], 0x0B);
    EXPECT_EQ(buf[40], 1);
    EXPECT_EQ(hex(buf + 41, 5), "08 08 05 AC 02");
    qx_device_color out{};
    ASSERT_EQ(dc.type->read(&out, pgs, nullptr, &dev, 0, buf, size, mem), (int)size);
    EXPECT_EQ(out.colors.colored.plane_mask, dc.colors.colored.plane_mask);
    EXPECT_EQ(out.colors.colored.c_level[35], 300u);
    EXPECT_EQ(out.colors.colored.c_level[3], 5u);
    EXPECT_EQ(out.colors.colored.c_base[39], 1);
    EXPECT_EQ(out.colors.colored.alpha, 0xffff);
    qx_saved_dc saved{};
    dc.type->save_dc(&dc, &saved);
    size = sizeof buf;
    EXPECT_EQ(dc.type->write(&dc, &saved, &dev, 0, buf, &size), 1);
    EXPECT_EQ(size, 0u);
    qx_color_index nonzero = 0;
    ASSERT_EQ(dc.type->get_nonzero_comps(&dc, &dev, &nonzero), 0);
    EXPECT_EQ(nonzero, (1ull << 39) | (1ull << 35) | 8u);
    // A component count other than the device's is not written.
    dc.colors.colored.num_components = 4;
    EXPECT_EQ(dc.type->write(&dc, nullptr, &dev, 0, buf, &size), qm_error_unregistered);
    // Truncated levels.
    EXPECT_EQ(dc.type->read(&out, pgs, nullptr, &dev, 0, buf, 44, mem), qm_error_rangecheck);
    // A plane mask naming a component past the device's (bit 40; the
    // painters would look up a level tile for it) is refused.
    const byte past[] = {0x02, 0x00, 0x80, 0x02};
    EXPECT_EQ(dc.type->read(&out, pgs, nullptr, &dev, 0, past, sizeof past, mem),
              qm_error_rangecheck);
}

TEST_F(HtTest, ColouredBasesAsBits)
{
    // One bit per component: the bases are a little-endian bit string.
    TestDevice dev;
    httest::init_test_device(&dev, qx_dci_cmyk(4, 1, 2), 1);
    qx_ht_order o = threshold_order(2, 2, {32, 96, 160, 224});
    ASSERT_EQ(install({}, 1, &o), 0);
    qx_device_color dc{};
    dc.colors.colored.c_base[0] = dc.colors.colored.c_base[2] = dc.colors.colored.c_base[3] = 1;
    dc.colors.colored.c_level[1] = 2;
    qx_complete_halftone(&dc, 4, pgs->device_halftone);
    byte buf[16];
    uint size = sizeof buf;
    ASSERT_EQ(dc.type->write(&dc, nullptr, &dev, 0, buf, &size), 0);
    EXPECT_EQ(hex(buf, size), "0B 0D 02 02");
    qx_device_color out{};
    ASSERT_EQ(dc.type->read(&out, pgs, nullptr, &dev, 0, buf, size, mem), (int)size);
    EXPECT_TRUE(dc.type->equal(&out, &dc));
}

}  // namespace

namespace {

// Halftones drawn through the plane-extraction device reach the plane as
// halftones of plane values.
struct PlaneHalftoneTest : HtTest {
    std::vector<std::string> plane_log;
    qmtest::RecordingDevice *target = nullptr, *plane = nullptr;
    qx_device_plane_extract edev{};
    void SetUp() override
    {
        HtTest::SetUp();
        qx_device_color_info ci = qx_dci_cmyk(32, 255, 256);
        ci.separable_and_linear = QX_CINFO_SEP_LIN;
        target = qmtest::make_recording_device(mem, &log, 16, 16, ci);
        ASSERT_NE(target, nullptr);
        set_linear_color_bits_mask_shift(target);
        ASSERT_GE(qm_setdevice_no_erase(pgs, target), 0);
        qx_device_retain(target, false);
        plane = qmtest::make_recording_device(mem, &plane_log, 16, 16, qx_dci_gray(8),
                                              qmtest::rec_strip_tile_rectangle);
        ASSERT_NE(plane, nullptr);
        ASSERT_GE(qm_opendevice(plane), 0);
        std::vector<qx_ht_order> orders;
        for (int i = 0; i < 4; ++i)
            orders.push_back(threshold_order(2, 2, {32, 96, 160, 224}));
        ASSERT_EQ(install(orders, 4), 0);
        // The cyan plane: 8 bits at shift 24.
        const qx_render_plane_t rp = {8, 24, 0};
        ASSERT_EQ(plane_device_init(&edev, target, plane, &rp, false), 0);
    }
    void TearDown() override
    {
        qx_device_free_local(&edev);
        qx_device_retain(plane, false);
        HtTest::TearDown();
    }
};

TEST_F(PlaneHalftoneTest, BinaryHalftonesKeepTheirTileWithPlaneValues)
{
    qx_device_color dc{};
    dc.type = &qx_dc_type_data_ht_binary;
    dc.colors.binary = {pgs->device_halftone, {0x40000000, 0x80000000}, 2, 0, nullptr};
    ASSERT_EQ(dc.type->load(&dc, pgs, target, 0), 0);
    ASSERT_EQ(edev.procs.fill_parallelogram(&edev, 0, 0, 4 << 8, 0, 0, 2 << 8, &dc, 0xf0), 0);
    ASSERT_FALSE(plane_log.empty());
    EXPECT_NE(plane_log[0].find("strip_tile_rectangle"), std::string::npos) << plane_log[0];
    EXPECT_NE(plane_log[0].find(" 40 80 "), std::string::npos) << plane_log[0];
    // Both colours with one plane value: a pure colour of it.
    plane_log.clear();
    dc.colors.binary.color[1] = 0x40ffffff;
    ASSERT_EQ(edev.procs.fill_parallelogram(&edev, 0, 0, 4 << 8, 0, 0, 2 << 8, &dc, 0xf0), 0);
    ASSERT_FALSE(plane_log.empty());
    for (const std::string &line : plane_log)
        EXPECT_EQ(line.substr(0, 15) + line.substr(line.size() - 3), "fill_rectangle  40") << line;
}

TEST_F(PlaneHalftoneTest, ColouredHalftonesReduceToThePlanesComponent)
{
    qx_device_color dc{};
    dc.colors.colored.c_base[0] = 10;
    dc.colors.colored.c_level[0] = 2;
    dc.colors.colored.c_level[1] = 3;  // magenta varies too, but not on this plane
    qx_complete_halftone(&dc, 4, pgs->device_halftone);
    ASSERT_EQ(qx_get_dc_type_index(&dc), 5);
    ASSERT_EQ(edev.procs.fill_parallelogram(&edev, 0, 0, 4 << 8, 0, 0, 2 << 8, &dc, 0xf0), 0);
    ASSERT_FALSE(plane_log.empty());
    // Subtractive: the upper cyan value (11) where the level-254 tile is 0.
    EXPECT_NE(plane_log[0].find("strip_tile_rectangle"), std::string::npos) << plane_log[0];
    EXPECT_NE(plane_log[0].find(" b a "), std::string::npos) << plane_log[0];
}

}  // namespace
