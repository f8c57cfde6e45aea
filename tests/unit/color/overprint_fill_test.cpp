// Overprint rectangle fills on memory devices: the separable fills with
// their masks, the generic fill through decode and encode, clipping, and the
// line pack and unpack routines.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "color/overprint_fill.h"
#include "device/device_fixture.h"
#include "device/mem_device.h"
#include "support/failing_memory.h"
#include "support/mem_text.h"

namespace {

using qmtest::mem_text;

// Runs overprint fills on small memory devices and compares the whole raster as text, so pixels
// outside the rectangle are checked too. The fixture's open_mem puts a counting wrapper over the
// device's read procedure, which lets a test show that a fill read nothing. The separable fills
// work on raw pixel bits under a mask of bits to keep, while the generic fill decodes, merges and
// encodes components, here with a two-nibble pixel. The last test packs and unpacks scan lines
// without a device.
int g_reads = 0;
// One slot serves whichever device was opened last. A test that opened a second device would send
// the first one's reads to the second's procedure.
qx_proc_get_bits_rectangle *g_real_get_bits = nullptr;

int counting_get_bits(qx_device *dev, const qm_int_rect *prect, qx_get_bits_params *params,
                      qm_int_rect **unread)
{
    ++g_reads;
    return g_real_get_bits(dev, prect, params, unread);
}

// Two 4-bit components in one byte: component 0 in the high nibble.
qx_color_index nibble_encode(qx_device *, const qx_color_value cv[])
{
    return (qx_color_index)(((cv[0] >> 12) << 4) | (cv[1] >> 12));
}
int nibble_decode(qx_device *, qx_color_index c, qx_color_value cv[])
{
    // This one pixel value stands for a decode failure, so a test that expects success must keep
    // 0xEE out of its raster and its colour.
    if (c == 0xEE)
        return -1;
    // Multiplying by 0x1111 spreads a nibble over 16 bits: 9 becomes 0x9999, and the encoder's
    // shift by 12 gives 9 back, so a round trip changes nothing.
    cv[0] = (qx_color_value)(((c >> 4) & 0xf) * 0x1111);
    cv[1] = (qx_color_value)((c & 0xf) * 0x1111);
    return 0;
}

struct OverprintFillTest : devtest::DeviceTest {
    std::vector<qx_device_memory *> mems;
    void TearDown() override
    {
        // The devices must be closed before the memory check below, or their buffers would still
        // be counted as in use.
        for (qx_device_memory *d : mems) {
            qmtest::close_mem_device(d);
            delete d;
        }
        mems.clear();
        EXPECT_EQ(used(), baseline) << "buffers freed";
        DeviceTest::TearDown();
    }
    qx_device_memory *nibble_device_for_alloc()
    {
        qx_device_memory *d = open_mem(8, 2, 1, 0x00);
        d->procs.encode_color = nibble_encode;
        d->procs.decode_color = nibble_decode;
        return d;
    }
    qx_device_memory *open_mem(int depth, int w, int h, byte fill)
    {
        auto *d = new qx_device_memory;
        mems.push_back(d);
        EXPECT_GE(qmtest::open_mem_device(d, qdev_mem_device_for_bits(depth), mem(), w, h), 0);
        // Row bytes are rounded up: 5 pixels of 4 bits take (20 + 7) / 8 = 3 bytes.
        for (int y = 0; y < h; ++y)
            std::memset(qdev_mem_scan_line(d, y), fill, (size_t)(w * depth + 7) / 8);
        // Saved only after opening, so the wrapper forwards to the procedure the opened device
        // really has.
        g_real_get_bits = d->procs.get_bits_rectangle;
        d->procs.get_bits_rectangle = counting_get_bits;
        g_reads = 0;
        return d;
    }
};

TEST_F(OverprintFillTest, EightBitSeparableKeepsMaskBitsAndTakesTheRestFromTheColour)
{
    qx_device_memory *d = open_mem(8, 4, 2, 0xC3);
    ASSERT_EQ(qx_overprint_sep_fill_rectangle_1(d, 0x0F, 1, 0, 2, 2, 0x5A, mem()), 0);
    // (0xC3 AND 0x0F) OR (0x5A AND 0xF0) = 0x53; the colour's bits under the mask are ignored.
    EXPECT_EQ(mem_text(d), "c3 53 53 c3\nc3 53 53 c3\n");
    // Two rows, one read for each.
    EXPECT_EQ(g_reads, 2);
}

TEST_F(OverprintFillTest, OneBitColourOneFillsEveryBitWithMaskZero)
{
    EXPECT_EQ(replicate_color(1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(replicate_color(1, 0), 0u);
    qx_device_memory *d = open_mem(1, 40, 1, 0x00);
    // Pixels 3 to 37 start and end inside a byte and cross a 32-bit boundary, so both partial
    // edges and the step between words are covered.
    ASSERT_EQ(qx_overprint_sep_fill_rectangle_1(d, 0, 3, 0, 35, 1, 1, mem()), 0);
    EXPECT_EQ(mem_text(d), "...###################################..\n");
}

TEST_F(OverprintFillTest, ReplicateColourByDepth)
{
    struct Case {
        int depth;
        std::uint32_t v, want;
    } cases[] = {
        {2, 1, 0x55555555u},    {2, 2, 0xAAAAAAAAu},       {4, 0x9, 0x99999999u},
        {8, 0x5A, 0x5A5A5A5Au}, {16, 0x1234, 0x12341234u}, {32, 0xDEADBEEF, 0xDEADBEEFu},
    };
    // The pixel is repeated until 32 bits are full: at depth 2 the value 1 gives 01010101, or
    // 0x55, in each byte. At depth 32 it passes unchanged.
    for (const Case &c : cases)
        EXPECT_EQ(replicate_color(c.depth, c.v), c.want) << c.depth;
}

TEST_F(OverprintFillTest, FourBitSeparableKeepsTheNeighbouringPixelsOfAByte)
{
    qx_device_memory *d = open_mem(4, 5, 1, 0x77);
    // Pixels 1..3 take colour 0xA except the low bit, which is retained (1).
    ASSERT_EQ(qx_overprint_sep_fill_rectangle_1(d, 0x1, 1, 0, 3, 1, 0xA, mem()), 0);
    // Each drawn pixel is (7 AND 1) OR (0xA AND 0xE) = 0xB. Pixel 0 shares its byte with pixel 1
    // and must survive.
    EXPECT_EQ(mem_text(d), "7bbb7\n");
}

TEST_F(OverprintFillTest, TwentyFourBitReplacesOnlyTheMiddleByte)
{
    qx_device_memory *d = open_mem(24, 3, 1, 0x11);
    // Colour (00 FF 00) and mask (FF 00 FF) in raster byte order.
    ASSERT_EQ(qx_overprint_sep_fill_rectangle_2(d, 0xFF00FF, 0, 0, 2, 1, 0x00FF00, mem()), 0);
    EXPECT_EQ(mem_text(d), "11ff11 11ff11 111111\n");
}

TEST_F(OverprintFillTest, TwentyFourBitBytesFollowMemoryOrder)
{
    // The values are not symmetric, so a swapped byte order would show: the colour's low byte AB
    // comes first in memory.
    qx_device_memory *d = open_mem(24, 1, 1, 0x00);
    // Byte 0 in memory is the pixel's first raster byte.
    ASSERT_EQ(qx_overprint_sep_fill_rectangle_2(d, 0, 0, 0, 1, 1, 0x0302AB, mem()), 0);
    EXPECT_EQ(mem_text(d), "ab0203\n");
}

TEST_F(OverprintFillTest, RectanglesOffTheDeviceReadNothing)
{
    qx_device_memory *d = open_mem(8, 4, 4, 0x10);
    // In turn: right of the device, below it, ending at its left edge, ending at its top edge,
    // zero width and negative height. Each is a successful fill of nothing, not an error.
    const int rects[][4] = {{4, 0, 2, 2},  {0, 4, 2, 2}, {-3, 0, 3, 2},
                            {0, -5, 2, 5}, {1, 1, 0, 2}, {1, 1, 2, -1}};
    for (const auto &r : rects) {
        EXPECT_EQ(qx_overprint_sep_fill_rectangle_1(d, 0, r[0], r[1], r[2], r[3], 0xFF, mem()), 0);
        EXPECT_EQ(qx_overprint_sep_fill_rectangle_2(d, 0, r[0], r[1], r[2], r[3], 0xFF, mem()), 0);
        EXPECT_EQ(qx_overprint_generic_fill_rectangle(d, 1, r[0], r[1], r[2], r[3], 0xFF, mem()),
                  0);
    }
    EXPECT_EQ(g_reads, 0);
    EXPECT_EQ(mem_text(d), "10 10 10 10\n10 10 10 10\n10 10 10 10\n10 10 10 10\n");
}

TEST_F(OverprintFillTest, ClippingKeepsThePartOnTheDevice)
{
    qx_device_memory *d = open_mem(8, 3, 2, 0x00);
    // Columns -2 to 1 are cut to 0 and 1, and rows 1 to 5 to row 1.
    ASSERT_EQ(qx_overprint_sep_fill_rectangle_1(d, 0, -2, 1, 4, 5, 0x42, mem()), 0);
    EXPECT_EQ(mem_text(d), "00 00 00\n42 42 00\n");
}

// Gives the generic fill a one-row device of nibble pixels with a chosen width and fill.
struct GenericFill : OverprintFillTest {
    qx_device_memory *nibble_device(int w, byte fill)
    {
        qx_device_memory *d = open_mem(8, w, 1, fill);
        d->procs.encode_color = nibble_encode;
        d->procs.decode_color = nibble_decode;
        return d;
    }
};

TEST_F(GenericFill, DrawnComponentsTakeTheColourOthersStay)
{
    qx_device_memory *d = nibble_device(3, 0x35);
    // A set bit here means a component is drawn, the reverse of the separable mask, where set bits
    // are kept. Bit 1 is the low nibble, so 0x35 with colour 0x9C becomes 0x3C.
    ASSERT_EQ(qx_overprint_generic_fill_rectangle(d, 0x2, 0, 0, 2, 1, 0x9C, mem()), 0);
    EXPECT_EQ(mem_text(d), "3c 3c 35\n");
    ASSERT_EQ(qx_overprint_generic_fill_rectangle(d, 0x1, 1, 0, 2, 1, 0x9C, mem()), 0);
    EXPECT_EQ(mem_text(d), "3c 9c 95\n");
    // Drawn mask 0 rewrites every pixel with its own value.
    ASSERT_EQ(qx_overprint_generic_fill_rectangle(d, 0, 0, 0, 3, 1, 0x00, mem()), 0);
    EXPECT_EQ(mem_text(d), "3c 9c 95\n");
}

TEST_F(GenericFill, APixelDecodeErrorIsReturned)
{
    qx_device_memory *d = nibble_device(3, 0x11);
    qdev_mem_scan_line(d, 0)[1] = 0xEE;
    EXPECT_EQ(qx_overprint_generic_fill_rectangle(d, 0x3, 0, 0, 3, 1, 0x22, mem()), -1);
    // The pixel before the bad one was changed, the ones from it on were not.
    EXPECT_EQ(mem_text(d), "22 ee 11\n");
}

TEST_F(GenericFill, TheNewColourThatCannotBeDecodedIsAnError)
{
    qx_device_memory *d = nibble_device(2, 0x11);
    EXPECT_EQ(qx_overprint_generic_fill_rectangle(d, 0x3, 0, 0, 2, 1, 0xEE, mem()), -1);
    // The colour is decoded before the first row is read, so a bad one leaves the raster
    // untouched.
    EXPECT_EQ(g_reads, 0);
}

TEST_F(GenericFill, SubBytePixelsOnATwoBitDevice)
{
    qx_device_memory *d = open_mem(2, 6, 1, 0x00);
    // One component of two bits: decode and encode are the identity.
    d->procs.encode_color = [](qx_device *, const qx_color_value cv[]) -> qx_color_index {
        return cv[0] >> 14;
    };
    d->procs.decode_color = [](qx_device *, qx_color_index c, qx_color_value cv[]) {
        // 0x5555 spreads two bits over 16: 2 becomes 0xAAAA, and shifting by 14 gives 2 again.
        cv[0] = (qx_color_value)(c * 0x5555);
        return 0;
    };
    ASSERT_EQ(qx_overprint_generic_fill_rectangle(d, 1, 1, 0, 4, 1, 3, mem()), 0);
    EXPECT_EQ(mem_text(d), "033330\n");
}

TEST_F(OverprintFillTest, AllocationFailureIsVMerrorAndFreesWhatWasMade)
{
    qx_device_memory *d = nibble_device_for_alloc();
    // The generic fill needs more than one allocation. Failing the second shows that the first is
    // given back.
    for (long n : {0L, 1L}) {
        qm_test_failing_memory fm;
        fm.fail_at(n);
        EXPECT_EQ(qx_overprint_generic_fill_rectangle(d, 1, 0, 0, 2, 1, 0x11, fm.mem()), -25) << n;
        EXPECT_EQ(fm.live(), 0) << n;
        // Armed again before each call, so that the call's first allocation fails.
        fm.fail_at(0);
        EXPECT_EQ(qx_overprint_sep_fill_rectangle_1(d, 0, 0, 0, 2, 1, 0x11, fm.mem()), -25);
        fm.fail_at(0);
        EXPECT_EQ(qx_overprint_sep_fill_rectangle_2(d, 0, 0, 0, 2, 1, 0x11, fm.mem()), -25);
        EXPECT_EQ(fm.live(), 0) << n;
    }
    // The buffers are obtained before any pixel is read.
    EXPECT_EQ(g_reads, 0);
}

TEST(OverprintScanlines, PackAndUnpackRoundTrip)
{
    for (int depth : {1, 2, 4, 8, 16, 24, 32, 40, 64}) {
        // An odd width leaves the last byte partly used at depths 1, 2 and 4.
        const int w = 7;
        std::vector<qx_color_index> in(w), out(w);
        // Shifting a 64-bit value by 64 is undefined in C++, so the full mask is written out for
        // that depth.
        const qx_color_index top = depth == 64 ? ~0ull : ((1ull << depth) - 1);
        for (int i = 0; i < w; ++i)
            in[i] = (0x9E3779B97F4A7C15ull * (i + 1)) & top;
        // Eight spare bytes of a known pattern follow the row, so a write just past its end shows.
        std::vector<byte> buf((size_t)(w * depth + 7) / 8 + 8, 0xA5);
        const std::vector<byte> before = buf;
        if (depth < 8) {
            pack_scanline_lt8(in.data(), buf.data(), 0, w, depth);
            unpack_scanline_lt8(out.data(), buf.data(), 0, w, depth);
            // Bits past the last pixel keep their value.
            const int used_bits = w * depth;
            if (used_bits % 8) {
                // Depth 2 uses 14 bits, 6 of them in the last byte, so keep is (1 << 2) - 1 = 3,
                // the two low bits.
                const byte keep = (byte)((1u << (8 - used_bits % 8)) - 1);
                EXPECT_EQ(buf[used_bits / 8] & keep, before[used_bits / 8] & keep) << depth;
            }
        } else {
            pack_scanline_ge8(in.data(), buf.data(), 0, w, depth);
            unpack_scanline_ge8(out.data(), buf.data(), 0, w, depth);
        }
        EXPECT_EQ(in, out) << depth;
        EXPECT_EQ(buf[(size_t)(w * depth + 7) / 8], 0xA5) << depth;
    }
    // Whole-byte pixels are stored most significant byte first.
    const qx_color_index px = 0x123456;
    byte b[3];
    pack_scanline_ge8(&px, b, 0, 1, 24);
    EXPECT_EQ(b[0], 0x12);
    EXPECT_EQ(b[2], 0x56);
}

}  // namespace
