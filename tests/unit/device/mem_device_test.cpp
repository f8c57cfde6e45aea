// The memory-device base: prototypes and the depth tables, row layout and
// sizes, opening and closing, polarity and palette mapping, and reading
// back through the memory devices' own procedures.
#include <gtest/gtest.h>

#include <cstring>

#include "device/device_fixture.h"
#include "device/mem_device.h"
#include "support/failing_memory.h"
#include "support/mem_text.h"

namespace {

using devtest::DeviceTest;

struct MemDeviceTest : DeviceTest {
    qx_device_memory dev{};
    bool opened = false;
    void open(const qx_device_memory *proto, int w, int h)
    {
        ASSERT_GE(qmtest::open_mem_device(&dev, proto, mem(), w, h), 0);
        opened = true;
    }
    void TearDown() override
    {
        if (opened)
            qmtest::close_mem_device(&dev);
        DeviceTest::TearDown();
    }
};

TEST(MemDeviceTables, PrototypesByDepth)
{
    EXPECT_EQ(qdev_mem_device_for_bits(1), &mem_mono_device);
    EXPECT_EQ(qdev_mem_device_for_bits(24), &mem_true24_device);
    EXPECT_EQ(qdev_mem_device_for_bits(64), &mem_true64_device);
    for (int d : {0, 3, 12, 65, 1000, -1})
        EXPECT_EQ(qdev_mem_device_for_bits(d), nullptr) << d;
    EXPECT_EQ(qdev_mem_word_device_for_bits(16), nullptr);
    EXPECT_EQ(qdev_mem_word_device_for_bits(1), &mem_mono_device);
    EXPECT_EQ(qdev_mem_word_device_for_bits(32), &mem_true32_word_device);
    EXPECT_STREQ(mem_mapped4_word_device.dname, "image4w");
    EXPECT_STREQ(mem_mapped4_device.color_info.cm_name, "DeviceCMYK");
    EXPECT_STREQ(mem_mapped4_word_device.color_info.cm_name, "DeviceRGB");
    for (int d = 0; d <= 64; ++d) {
        if (const qx_device_memory *p = qdev_mem_device_for_bits(d)) {
            EXPECT_EQ(p->color_info.depth, d);
            EXPECT_EQ(qm_device_is_memory(p), 1);
        }
    }
}

TEST_F(MemDeviceTest, RowLayoutAndSizes)
{
    open(&mem_mono_device, 1, 3);
    EXPECT_EQ(dev.raster, 4u);
    EXPECT_EQ(dev.line_ptrs[1] - dev.line_ptrs[0], 4);
    // Line pointers follow the bitmap in the one block, aligned for pointers.
    EXPECT_EQ((byte *)dev.line_ptrs, dev.base + 16);
    qmtest::close_mem_device(&dev);
    opened = false;

    open(&mem_true24_device, 10, 2);
    EXPECT_EQ(dev.raster, 32u);

    std::uint32_t size = 0;
    ASSERT_EQ(qdev_mem_bits_size(&dev, 10, 0, &size), 0);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(qdev_mem_data_size(&dev, 10, 7, &size), 0);
    EXPECT_EQ(size, 32u * 7 + 7 * sizeof(byte *));
    // Past the 32-bit limit is VMerror, not a wrapped size.
    EXPECT_EQ(qdev_mem_bits_size(&dev, 1 << 20, 2000, &size), qm_error_VMerror);
    EXPECT_EQ(qdev_mem_bits_size(&dev, 1 << 20, 1 << 12, &size), qm_error_VMerror);
    // A data size that only the pointers push over the limit.
    qx_device_memory mono = mem_mono_device;
    ASSERT_EQ(qdev_mem_bits_size(&mono, 32, 1 << 29, &size), 0);
    EXPECT_EQ(qdev_mem_data_size(&mono, 32, 1 << 29, &size), qm_error_VMerror);

    // Largest height: the data of the answer fits, one more row does not.
    const std::uint32_t budget = 100000;
    const int hmax = qdev_mem_max_height(&dev, 10, budget, false);
    ASSERT_EQ(qdev_mem_data_size(&dev, 10, hmax, &size), 0);
    EXPECT_LE(size, budget);
    ASSERT_EQ(qdev_mem_data_size(&dev, 10, hmax + 1, &size), 0);
    EXPECT_GT(size, budget);
    // With transparency 15 more bytes a pixel, not refined.
    EXPECT_EQ(qdev_mem_max_height(&dev, 10, budget, true),
              (int)(budget / (sizeof(byte *) + ((10 * (24 + 120) + 31) / 32) * 4)));
}

TEST_F(MemDeviceTest, OpeningAndClosing)
{
    qm_make_mem_device(&dev, &mem_mapped8_device, mem(), -1, nullptr);
    dev.width = 8;
    dev.height = 4;
    dev.bitmap_memory = mem();
    EXPECT_EQ(qdev_mem_open_scan_lines(&dev, 5), qm_error_rangecheck);
    EXPECT_EQ(dev.base, nullptr);
    ASSERT_EQ(qdev_mem_open_scan_lines(&dev, 0), 0);
    EXPECT_FALSE(dev.foreign_bits);
    EXPECT_EQ(mem_close(&dev), 0);
    EXPECT_EQ(dev.base, nullptr);
    EXPECT_EQ(used(), baseline);

    // A planar device cannot be opened this way.
    dev.num_planes = 2;
    EXPECT_EQ(mem_open(&dev), qm_error_rangecheck);
    dev.num_planes = 0;

    // A client block without allocators holds bitmap and pointers.
    std::vector<byte> block(8 * 4 + 4 * sizeof(byte *));
    dev.bitmap_memory = nullptr;
    dev.base = block.data();
    ASSERT_EQ(mem_open(&dev), 0);
    EXPECT_EQ((byte *)dev.line_ptrs, block.data() + 32);
    EXPECT_EQ(dev.line_ptrs[3], block.data() + 24);
    EXPECT_EQ(mem_close(&dev), 0);
    EXPECT_EQ(dev.base, block.data());  // not the device's to free

    // Only the pointer table from an allocator.
    dev.line_pointer_memory = mem();
    ASSERT_EQ(mem_open(&dev), 0);
    EXPECT_FALSE(dev.foreign_line_pointers);
    EXPECT_EQ(dev.line_ptrs[2], block.data() + 16);
    EXPECT_EQ(mem_close(&dev), 0);
    EXPECT_EQ(used(), baseline);
}

TEST_F(MemDeviceTest, AllocationFailureLeavesTheDeviceOwningNothing)
{
    qm_test_failing_memory fm;
    fm.fail_all(true);
    qm_make_mem_device(&dev, &mem_true24_device, mem(), -1, nullptr);
    dev.width = 16;
    dev.height = 16;
    dev.bitmap_memory = fm.mem();
    EXPECT_EQ(qm_opendevice(&dev), qm_error_VMerror);
    EXPECT_FALSE(dev.is_open);
    EXPECT_EQ(dev.base, nullptr);
    EXPECT_TRUE(dev.foreign_bits);
}

TEST_F(MemDeviceTest, PolarityOfOneBitDevices)
{
    // Without a target: inverted, index 0 white.
    qm_make_mem_device(&dev, &mem_mono_device, mem(), -1, nullptr);
    qx_color_value rgb[3];
    ASSERT_EQ(dev.procs.map_color_rgb(&dev, 1, rgb), 0);
    EXPECT_EQ(rgb[0], 0);
    ASSERT_EQ(dev.procs.map_color_rgb(&dev, 0, rgb), 0);
    EXPECT_EQ(rgb[0], 0xffff);
    const qx_color_value half[3] = {32767, 32767, 32767};
    EXPECT_EQ(dev.procs.map_rgb_color(&dev, half), 1u);  // the dark index
    EXPECT_EQ(dev.cached_colors.black, 1u);
    EXPECT_EQ(dev.cached_colors.white, 0u);

    // Over a target whose black maps to index 0: the black-is-0 palette.
    auto *target = recorder(10, 10, qx_dci_black_and_white());
    ASSERT_GE(qm_opendevice(target), 0);
    qx_device_memory over{};
    qm_make_mem_device(&over, &mem_mono_device, mem(), -1, target);
    EXPECT_EQ(over.palette.data, mem_mono_w_b_palette.data);
    qdev_mem_mono_set_inverted(&over, false);
    ASSERT_EQ(mem_mono_map_color_rgb(&over, 1, rgb), 0);
    EXPECT_EQ(rgb[0], 0xffff);
    EXPECT_EQ(mem_mono_map_rgb_color(&over, half), 0u);
    qx_device_free_local(&over);
    qx_device_retain(target, false);
    EXPECT_EQ(used(), baseline);
}

TEST_F(MemDeviceTest, MakingWithCopydeviceAndMono)
{
    qx_device_memory *copy = nullptr;
    EXPECT_EQ(qm_make_mem_device_with_copydevice(&copy, &mem_true32_device, nullptr, -1, nullptr),
              qm_error_unknownerror);
    ASSERT_EQ(qm_make_mem_device_with_copydevice(&copy, &mem_true32_device, mem(), 1, nullptr), 0);
    EXPECT_EQ(copy->procs.get_page_device(copy), copy);
    EXPECT_EQ(copy->stype, &st_device_memory);
    copy->width = 3;
    copy->height = 2;
    copy->bitmap_memory = mem();
    ASSERT_GE(qm_opendevice(copy), 0);
    EXPECT_EQ(copy->procs.fill_rectangle(copy, 0, 0, 3, 2, 0x01020304), 0);
    EXPECT_EQ(qmtest::mem_text(copy), "01020304 01020304 01020304\n01020304 01020304 01020304\n");
    qx_device_retain(copy, false);
    EXPECT_EQ(used(), baseline);

    qm_make_mem_mono_device(&dev, mem(), nullptr);
    EXPECT_EQ(dev.procs.get_page_device(&dev), nullptr);
    EXPECT_EQ(dev.palette.data, mem_mono_b_w_palette.data);
    EXPECT_EQ(dev.procs.map_rgb_color, mem_mono_map_rgb_color);
    EXPECT_EQ(dev.cached_colors.black, qx_no_color_index);
}

TEST_F(MemDeviceTest, NearestPaletteColour)
{
    qm_make_mem_device(&dev, &mem_mapped8_device, mem(), -1, nullptr);
    // Entries 1 and 2 are equally near to (10, 10, 10); entry 3 is exact.
    static const byte pal[] = {200, 200, 200, 0, 0, 20, 20, 0, 0, 50, 60, 70, 50, 60, 70};
    dev.palette = {pal, sizeof pal};
    const qx_color_value tie[3] = {10 << 8, 10 << 8, 10 << 8};
    EXPECT_EQ(mem_mapped_map_rgb_color(&dev, tie), 1u);
    const qx_color_value exact[3] = {50 << 8, 60 << 8, 70 << 8};
    EXPECT_EQ(mem_mapped_map_rgb_color(&dev, exact), 3u);
    qx_color_value rgb[3];
    ASSERT_EQ(mem_mapped_map_color_rgb(&dev, 3, rgb), 0);
    EXPECT_EQ(rgb[0], 50 * 257);
    EXPECT_EQ(rgb[2], 70 * 257);
    EXPECT_EQ(mem_mapped_map_color_rgb(&dev, 5, rgb), qm_error_rangecheck);
    dev.palette = {pal, 2};
    EXPECT_EQ(mem_mapped_map_rgb_color(&dev, exact), 0u);
}

TEST_F(MemDeviceTest, ReadingBack)
{
    open(&mem_mapped8_device, 6, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            dev.line_ptrs[y][x] = (byte)(16 * y + x);
    qx_get_bits_params p{};
    qm_int_rect r = {{0, 0}, {6, 3}};
    EXPECT_EQ(dev.procs.get_bits_rectangle(&dev, &r, &p, nullptr), qm_error_rangecheck);
    EXPECT_NE(p.options & QX_GB_RETURN_POINTER, 0u);
    p.options = QX_GB_COLORS_NATIVE | QX_GB_PACKING_CHUNKY | QX_GB_RETURN_COPY |
                QX_GB_ALIGN_STANDARD | QX_GB_OFFSET_0 | QX_GB_RASTER_STANDARD;
    qm_int_rect empty = {{0, 0}, {0, 5}};
    EXPECT_EQ(dev.procs.get_bits_rectangle(&dev, &empty, &p, nullptr), 0);
    qm_int_rect past = {{1, 0}, {7, 1}};
    EXPECT_EQ(dev.procs.get_bits_rectangle(&dev, &past, &p, nullptr), qm_error_rangecheck);

    // A copy of part of two rows at offset 0, standard raster.
    byte buf[2 * 4] = {};
    p.data[0] = buf;
    qm_int_rect part = {{2, 1}, {5, 3}};
    ASSERT_EQ(dev.procs.get_bits_rectangle(&dev, &part, &p, nullptr), 0);
    EXPECT_EQ(std::vector<byte>(buf, buf + 8),
              (std::vector<byte>{0x12, 0x13, 0x14, 0, 0x22, 0x23, 0x24, 0}));
    EXPECT_NE(p.options & QX_GB_RETURN_COPY, 0u);

    // A pointer answer points into the device's rows.
    qx_get_bits_params q{};
    q.options = QX_GB_COLORS_NATIVE | QX_GB_PACKING_CHUNKY | QX_GB_RETURN_POINTER |
                QX_GB_ALIGN_ANY | QX_GB_OFFSET_ANY | QX_GB_RASTER_ANY;
    ASSERT_EQ(dev.procs.get_bits_rectangle(&dev, &part, &q, nullptr), 0);
    EXPECT_EQ(q.data[0], dev.line_ptrs[1]);
    EXPECT_EQ(q.x_offset, 2);
    EXPECT_NE(q.options & QX_GB_RETURN_POINTER, 0u);
    // A specified offset moves the pointer by whole bytes and says where x lies.
    q.options = QX_GB_COLORS_NATIVE | QX_GB_PACKING_CHUNKY | QX_GB_RETURN_POINTER |
                QX_GB_ALIGN_ANY | QX_GB_OFFSET_SPECIFIED | QX_GB_RASTER_ANY;
    q.x_offset = 1;
    ASSERT_EQ(dev.procs.get_bits_rectangle(&dev, &part, &q, nullptr), 0);
    EXPECT_EQ(q.data[0][q.x_offset], 0x12);

    // The default get_bits reads a whole row through the rectangle read.
    byte row[8] = {};
    byte *actual = nullptr;
    ASSERT_EQ(qx_default_get_bits(&dev, 2, row, &actual), 0);
    EXPECT_EQ(actual, dev.line_ptrs[2]);
    ASSERT_EQ(qx_default_get_bits(&dev, 2, row, nullptr), 0);
    EXPECT_EQ(row[5], 0x25);
}

TEST_F(MemDeviceTest, WordOrderReadsCopyAndLeaveTheBytes)
{
    open(&mem_true24_word_device, 4, 2);
    ASSERT_EQ(dev.procs.fill_rectangle(&dev, 0, 0, 4, 2, 0x102030), 0);
    ASSERT_EQ(dev.procs.fill_rectangle(&dev, 1, 1, 1, 1, 0xa0b0c0), 0);
    std::vector<byte> before(dev.base, dev.base + 2 * dev.raster);
    qx_get_bits_params p{};
    byte buf[12] = {};
    p.data[0] = buf;
    p.options = QX_GB_COLORS_NATIVE | QX_GB_PACKING_CHUNKY | QX_GB_RETURN_ALL | QX_GB_ALIGN_ANY |
                QX_GB_OFFSET_ALL | QX_GB_RASTER_ALL;
    qm_int_rect r = {{0, 1}, {4, 2}};
    ASSERT_EQ(dev.procs.get_bits_rectangle(&dev, &r, &p, nullptr), 0);
    // Never a pointer: the rows go back to word order after the call.
    EXPECT_EQ(p.data[0], buf);
    EXPECT_NE(p.options & QX_GB_RETURN_COPY, 0u);
    EXPECT_EQ(std::vector<byte>(buf, buf + 6),
              (std::vector<byte>{0x10, 0x20, 0x30, 0xa0, 0xb0, 0xc0}));
    EXPECT_EQ(std::vector<byte>(dev.base, dev.base + 2 * dev.raster), before);
    // A request that only takes a pointer cannot be served.
    p.options = QX_GB_COLORS_NATIVE | QX_GB_PACKING_CHUNKY | QX_GB_RETURN_POINTER |
                QX_GB_ALIGN_ANY | QX_GB_OFFSET_ANY | QX_GB_RASTER_ANY;
    EXPECT_EQ(dev.procs.get_bits_rectangle(&dev, &r, &p, nullptr), qm_error_rangecheck);
    EXPECT_EQ(std::vector<byte>(dev.base, dev.base + 2 * dev.raster), before);
}

// A collector that moves one block.
struct MovingGc {
    gc_state_t st;
    gc_procs_common_t procs;
    const void *from = nullptr;
    void *to = nullptr;
    static void *reloc(const void *obj, gc_state_t *gcst)
    {
        MovingGc *g = reinterpret_cast<MovingGc *>(gcst);
        return obj == g->from ? g->to : const_cast<void *>(obj);
    }
    static void reloc_string(qm_string *, gc_state_t *) {}
    static void reloc_const_string(qm_const_string *, gc_state_t *) {}
    MovingGc() : procs{reloc, reloc_string, reloc_const_string} { st.procs = &procs; }
};

TEST_F(MemDeviceTest, CollectorSeesAndMovesTheOwnedBlock)
{
    open(&mem_mapped8_device, 4, 3);
    enum_ptr_t e{};
    const qm_memory_struct_type_t *st = dev.stype;
    ASSERT_EQ(st, &st_device_memory);
    ASSERT_NE(st->enum_ptrs(mem(), &dev, st->ssize, 0, &e, st, nullptr), nullptr);
    EXPECT_EQ(e.ptr, dev.base);
    ASSERT_NE(st->enum_ptrs(mem(), &dev, st->ssize, 1, &e, st, nullptr), nullptr);
    EXPECT_EQ(e.ptr, nullptr);  // the table is inside the block
    EXPECT_EQ(st->enum_ptrs(mem(), &dev, st->ssize, 4, &e, st, nullptr), nullptr);

    // Move the block: relocation first, then the collector moves the bytes.
    // The base, the table pointer and every entry follow.
    std::uint32_t size = 0;
    ASSERT_EQ(qdev_mem_data_size(&dev, 4, 3, &size), 0);
    std::vector<byte> moved(size);
    byte *const original = dev.base;
    MovingGc gc;
    gc.from = original;
    gc.to = moved.data();
    st->reloc_ptrs(&dev, st->ssize, st, &gc.st);
    std::memcpy(moved.data(), original, size);
    EXPECT_EQ(dev.base, moved.data());
    EXPECT_GE((byte *)dev.line_ptrs, moved.data());
    EXPECT_LT((byte *)dev.line_ptrs, moved.data() + size);
    EXPECT_EQ(dev.line_ptrs[2], moved.data() + 2 * dev.raster);
    // And back, so that closing frees the real block.
    gc.from = moved.data();
    gc.to = original;
    st->reloc_ptrs(&dev, st->ssize, st, &gc.st);
    std::memcpy(original, moved.data(), size);
    EXPECT_EQ(dev.base, original);
    EXPECT_EQ(dev.line_ptrs[1], original + dev.raster);
}

TEST(MemDeviceSwap, EdgeWordsOnlyWithStore)
{
    byte row[16];
    for (int i = 0; i < 16; ++i)
        row[i] = (byte)i;
    // Bits 40 .. 119: with store only words 1 and 3 (the partial ones).
    mem_swap_byte_rect(row, 16, 40, 80, 1, true);
    EXPECT_EQ(std::vector<byte>(row, row + 16),
              (std::vector<byte>{0, 1, 2, 3, 7, 6, 5, 4, 8, 9, 10, 11, 15, 14, 13, 12}));
    // Without store every word from the first to the last.
    mem_swap_byte_rect(row, 16, 40, 80, 1, false);
    EXPECT_EQ(std::vector<byte>(row, row + 16),
              (std::vector<byte>{0, 1, 2, 3, 4, 5, 6, 7, 11, 10, 9, 8, 12, 13, 14, 15}));
}

}  // namespace
