// Reading bits back: conversions between native pixels and standard
// samples, plane extraction, and the two slot defaults built on each other.
#include <gtest/gtest.h>

#include <cstring>

#include "device/device_fixture.h"
#include "device/get_bits.h"
#include "device/mem_device.h"
#include "support/mem_text.h"

namespace {

using devtest::DeviceTest;

// The common part of a request for a copy into the caller's buffer. It says nothing of colours,
// alpha or depth, so the tests add what they need of these.
constexpr qx_get_bits_options_t copy_std = QX_GB_PACKING_CHUNKY | QX_GB_RETURN_COPY |
                                           QX_GB_ALIGN_STANDARD | QX_GB_OFFSET_0 |
                                           QX_GB_RASTER_STANDARD;

// A memory device read through its own slots. A test calls open first, then may write rows through
// line_ptrs or replace slots in dev.procs; read uses whatever the slot holds at that moment.
struct GetBitsTest : DeviceTest {
    qx_device_memory dev{};
    bool opened = false;
    void open(const qx_device_memory *proto, int w, int h)
    {
        ASSERT_GE(qmtest::open_mem_device(&dev, proto, mem(), w, h), 0);
        // Reached only if the ASSERT passed, so TearDown does not close a device that failed to
        // open.
        opened = true;
    }
    void TearDown() override
    {
        if (opened)
            qmtest::close_mem_device(&dev);
        DeviceTest::TearDown();
    }
    int read(int x0, int y0, int x1, int y1, qx_get_bits_params *p)
    {
        // The second corner is exclusive: read(1, 1, 4, 2, &p) takes pixels 1 to 3 of row 1.
        const qm_int_rect r = {{x0, y0}, {x1, y1}};
        return dev.procs.get_bits_rectangle(&dev, &r, p, nullptr);
    }
};

TEST_F(GetBitsTest, RgbFromOneBitCmyk)
{
    open(&mem_mapped4_device, 4, 1);
    dev.procs.map_cmyk_color = cmyk_1bit_map_cmyk_color;
    dev.line_ptrs[0][0] = 0x18;  // K, C
    dev.line_ptrs[0][1] = 0x06;  // none, M + Y
    qx_get_bits_params p{};
    byte buf[12] = {};
    p.data[0] = buf;
    p.options = QX_GB_COLORS_RGB | QX_GB_ALPHA_NONE | QX_GB_DEPTH_8 | copy_std;
    ASSERT_EQ(read(0, 0, 4, 1, &p), 0);
    // Each half byte is a pixel, high half first, with C = 8, M = 4, Y = 2 and K = 1. So 0x18 0x06
    // holds 1, 8, 0, 6, which are black, cyan, white and red as RGB.
    EXPECT_EQ(std::vector<byte>(buf, buf + 12),
              (std::vector<byte>{0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0}));
    // The options go both ways: on return they describe what was delivered, so a further read
    // needs them set again.
    EXPECT_EQ(p.options & QX_GB_COLORS_ALL, QX_GB_COLORS_RGB);
    EXPECT_NE(p.options & QX_GB_DEPTH_8, 0u);
}

TEST_F(GetBitsTest, StandardSamplesFromTrueColour)
{
    open(&mem_true24_device, 3, 1);
    ASSERT_EQ(dev.procs.fill_rectangle(&dev, 0, 0, 1, 1, 0xff0000), 0);
    ASSERT_EQ(dev.procs.fill_rectangle(&dev, 1, 0, 1, 1, 0xffffff), 0);
    ASSERT_EQ(dev.procs.fill_rectangle(&dev, 2, 0, 1, 1, 0x000000), 0);
    qx_get_bits_params p{};
    byte buf[16] = {};
    p.data[0] = buf;
    p.options = QX_GB_COLORS_GRAY | QX_GB_ALPHA_NONE | QX_GB_DEPTH_8 | copy_std;
    ASSERT_EQ(read(0, 0, 3, 1, &p), 0);
    EXPECT_EQ(buf[0], 76);
    EXPECT_EQ(buf[1], 255);
    EXPECT_EQ(buf[2], 0);
    p.options = QX_GB_COLORS_CMYK | QX_GB_ALPHA_NONE | QX_GB_DEPTH_8 | copy_std;
    ASSERT_EQ(read(0, 0, 1, 1, &p), 0);
    EXPECT_EQ(std::vector<byte>(buf, buf + 4), (std::vector<byte>{0, 255, 255, 0}));
    // Alpha first, at an x offset of 1 with any alignment.
    std::memset(buf, 0xee, sizeof buf);
    p.options = QX_GB_COLORS_RGB | QX_GB_ALPHA_FIRST | QX_GB_DEPTH_8 | QX_GB_PACKING_CHUNKY |
                QX_GB_RETURN_COPY | QX_GB_ALIGN_ANY | QX_GB_OFFSET_SPECIFIED |
                QX_GB_RASTER_STANDARD;
    p.x_offset = 1;
    ASSERT_EQ(read(0, 0, 1, 1, &p), 0);
    // The offset counts pixels, here of 4 bytes, so bytes 0 to 3 keep the 0xee marker. Then come
    // alpha 255 and red, and byte 8 shows that nothing is written past the pixel.
    EXPECT_EQ(std::vector<byte>(buf, buf + 9),
              (std::vector<byte>{0xee, 0xee, 0xee, 0xee, 255, 255, 0, 0, 0xee}));
    EXPECT_NE(p.options & QX_GB_ALPHA_FIRST, 0u);
    EXPECT_NE(p.options & QX_GB_OFFSET_SPECIFIED, 0u);
    // Standard samples need depth 8.
    p.options = QX_GB_COLORS_RGB | QX_GB_ALPHA_NONE | QX_GB_DEPTH_4 | copy_std;
    EXPECT_EQ(read(0, 0, 1, 1, &p), qm_error_rangecheck);
}

TEST_F(GetBitsTest, NativeFromStandardSamples)
{
    open(&mem_true24_device, 2, 1);
    const byte rgb[6] = {0x10, 0x80, 0xff, 0, 0, 0};
    qx_get_bits_params stored{};
    // stored describes the bytes handed in and p the form wanted. The pixels come from rgb, not
    // from the device's rows; the device supplies the native format.
    stored.options = QX_GB_COLORS_RGB | QX_GB_ALPHA_NONE | QX_GB_DEPTH_8 | QX_GB_PACKING_CHUNKY;
    qx_get_bits_params p{};
    byte out[8] = {};
    p.data[0] = out;
    p.options = QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE | copy_std;
    ASSERT_EQ(qx_get_bits_copy(&dev, 0, 2, 1, &p, &stored, rgb, 6), 0);
    EXPECT_EQ(std::vector<byte>(out, out + 6), (std::vector<byte>{0x10, 0x80, 0xff, 0, 0, 0}));
    EXPECT_EQ(p.options & QX_GB_COLORS_ALL, QX_GB_COLORS_NATIVE);
}

TEST_F(GetBitsTest, OnePlaneOfAChunkyDevice)
{
    open(&mem_true32_device, 3, 2);
    ASSERT_EQ(dev.procs.fill_rectangle(&dev, 0, 0, 3, 2, 0x11223344), 0);
    ASSERT_EQ(dev.procs.fill_rectangle(&dev, 1, 1, 1, 1, 0xaabbccdd), 0);
    qx_get_bits_params p{};
    byte plane[2 * 4] = {};
    // A plane is selected by its non-null pointer. Plane 1 is the second byte of a pixel: 0x22 of
    // 0x11223344 and 0xbb of 0xaabbccdd. Its rows of 3 bytes are padded to 4.
    p.data[1] = plane;
    p.options = QX_GB_COLORS_NATIVE | QX_GB_PACKING_PLANAR | QX_GB_SELECT_PLANES |
                QX_GB_RETURN_COPY | QX_GB_ALIGN_STANDARD | QX_GB_OFFSET_0 | QX_GB_RASTER_STANDARD;
    ASSERT_EQ(read(0, 0, 3, 2, &p), 0);
    EXPECT_EQ(std::vector<byte>(plane, plane + 8),
              (std::vector<byte>{0x22, 0x22, 0x22, 0, 0x22, 0xbb, 0x22, 0}));
    byte other[8];
    // data[1] is still set, so two planes are now selected, which is refused.
    p.data[2] = other;
    p.options = QX_GB_COLORS_NATIVE | QX_GB_PACKING_PLANAR | QX_GB_SELECT_PLANES |
                QX_GB_RETURN_COPY | QX_GB_ALIGN_STANDARD | QX_GB_OFFSET_0 | QX_GB_RASTER_STANDARD;
    EXPECT_EQ(read(0, 0, 3, 2, &p), qm_error_rangecheck);
}

// A device with get_bits only: its rows, answered by pointer when asked.
int row_get_bits(qx_device *dev, int y, byte *data, byte **actual)
{
    qx_device_memory *mdev = (qx_device_memory *)dev;
    if (y < 0 || y >= dev->height)
        return qm_error_rangecheck;
    if (actual) {
        *actual = mdev->line_ptrs[y];
        return 0;
    }
    // Copies a whole row, so data must have room for one even if the caller needs part of it.
    std::memcpy(data, mdev->line_ptrs[y], qx_device_raster(dev, false));
    return 0;
}

TEST_F(GetBitsTest, DefaultRectangleThroughGetBits)
{
    open(&mem_mapped4_device, 6, 3);
    // The rows are 10 21 32, 20 31 42 and 30 41 52 in hexadecimal. No two bytes are equal, so a
    // wrong row or start shows.
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < 3; ++i)
            dev.line_ptrs[y][i] = (byte)(0x10 * (y + 1) + 0x11 * i);
    dev.procs.get_bits = row_get_bits;
    dev.procs.get_bits_rectangle = qx_default_get_bits_rectangle;

    // Part of a row: the bits from p.x x depth land at bit 0.
    qx_get_bits_params p{};
    byte buf[12] = {};
    p.data[0] = buf;
    p.options = QX_GB_COLORS_NATIVE | copy_std;
    ASSERT_EQ(read(1, 1, 4, 2, &p), 0);
    // Pixels 1 to 3 are 0, 3, 1: an odd start, so the half bytes move by one place. The low half
    // of buf[1] lies past the third pixel and is masked out of the check.
    EXPECT_EQ(buf[0], 0x03);  // row 1 is 2 0 3 1 4 2
    EXPECT_EQ(buf[1] & 0xf0, 0x10);
    EXPECT_EQ(p.data[0], buf);
    // Part of a row from x = 0 with a pointer allowed: the pointer answers.
    p.options = QX_GB_COLORS_NATIVE | copy_std | QX_GB_RETURN_POINTER;
    ASSERT_EQ(read(0, 2, 3, 3, &p), 0);
    EXPECT_EQ(p.data[0], dev.line_ptrs[2]);
    EXPECT_NE(p.options & QX_GB_RETURN_POINTER, 0u);
    // Several rows go row by row through the default itself.
    std::memset(buf, 0, sizeof buf);
    // The pointer answer above replaced data[0], so it has to be aimed at buf again.
    p.data[0] = buf;
    p.options = QX_GB_COLORS_NATIVE | copy_std;
    ASSERT_EQ(read(2, 0, 6, 3, &p), 0);
    // Pixels 2 to 5 start at byte 1 of each row: 2 bytes of data, then 2 of padding up to the
    // 4-byte raster.
    EXPECT_EQ(std::vector<byte>(buf, buf + 12),
              (std::vector<byte>{0x21, 0x32, 0, 0, 0x31, 0x42, 0, 0, 0x41, 0x52, 0, 0}));
    EXPECT_EQ(dev.procs.get_bits_rectangle, qx_default_get_bits_rectangle);
    EXPECT_EQ(dev.procs.get_bits, row_get_bits);
}

TEST_F(GetBitsTest, NeitherProcedureFailsWithoutLooping)
{
    auto *rec = recorder(8, 2, qx_dci_gray(8));
    ASSERT_GE(qm_opendevice(rec), 0);
    // Each default relies on the other slot, so a device with neither procedure of its own could
    // recurse without end. The asserts make sure that the recorder is such a device.
    ASSERT_EQ(rec->procs.get_bits, qx_default_get_bits);
    ASSERT_EQ(rec->procs.get_bits_rectangle, qx_default_get_bits_rectangle);
    qx_get_bits_params p{};
    byte buf[16];
    p.data[0] = buf;
    p.options = QX_GB_COLORS_NATIVE | copy_std;
    const qm_int_rect r = {{0, 0}, {8, 2}};
    EXPECT_EQ(rec->procs.get_bits_rectangle(rec, &r, &p, nullptr), qm_error_unknownerror);
    EXPECT_EQ(rec->procs.get_bits(rec, 0, buf, nullptr), qm_error_unknownerror);
    EXPECT_EQ(rec->procs.get_bits, qx_default_get_bits);
    EXPECT_EQ(rec->procs.get_bits_rectangle, qx_default_get_bits_rectangle);
    // Released here, as TearDown closes dev and does not know of this recorder.
    qx_device_retain(rec, false);
}

}  // namespace
