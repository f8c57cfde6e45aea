// The drawing procedures of the memory devices by depth: byte-exact fills,
// copy_mono with opaque and transparent colours, copy_color, clipping, the
// 24-bit alpha copy, colour mapping, the 1-bit raster-operation engine and
// its tiling, and the equivalence of word-order and byte-order devices.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "device/device_fixture.h"
#include "device/mem_device.h"
#include "device/rop.h"
#include "device/tile_bitmap.h"
#include "support/mem_text.h"

namespace {

using devtest::DeviceTest;
constexpr qx_color_index none = qx_no_color_index;

struct MemDepthTest : DeviceTest {
    qx_device_memory dev{};
    bool opened = false;
    void open(const qx_device_memory *proto, int w, int h)
    {
        ASSERT_GE(qmtest::open_mem_device(&dev, proto, mem(), w, h), 0);
        opened = true;
    }
    void close()
    {
        if (opened)
            qmtest::close_mem_device(&dev);
        opened = false;
    }
    void TearDown() override
    {
        close();
        DeviceTest::TearDown();
    }
    int fill(int x, int y, int w, int h, qx_color_index c)
    {
        return dev.procs.fill_rectangle(&dev, x, y, w, h, c);
    }
    int mono(const byte *data, int dx, int raster, int x, int y, int w, int h, qx_color_index z,
             qx_color_index o)
    {
        return dev.procs.copy_mono(&dev, data, dx, raster, 0, x, y, w, h, z, o);
    }
    std::string text() { return qmtest::mem_text(&dev); }
};

TEST_F(MemDepthTest, TwentyFourBitFillWritesExactlyThePixels)
{
    for (int x : {1, 2, 3}) {
        for (qx_color_index c : {(qx_color_index)0x123456, (qx_color_index)0x777777}) {
            open(&mem_true24_device, 12, 3);
            std::memset(dev.base, 0xee, (size_t)dev.raster * 3);
            ASSERT_EQ(fill(x, 1, 5, 1, c), 0);
            const byte *row = dev.line_ptrs[1];
            for (int i = 0; i < (int)dev.raster; ++i) {
                const int px = i / 3;
                const bool inside = px >= x && px < x + 5;
                const byte want = inside ? (byte)(c >> (8 * (2 - i % 3))) : 0xee;
                ASSERT_EQ(row[i], want) << "x " << x << " byte " << i;
            }
            for (int i = 0; i < (int)dev.raster; ++i) {
                ASSERT_EQ(dev.line_ptrs[0][i], 0xee);
                ASSERT_EQ(dev.line_ptrs[2][i], 0xee);
            }
            EXPECT_EQ(dev.color24.key, c == 0x777777 ? none : c);  // gray takes the memset path
            close();
        }
    }
}

TEST_F(MemDepthTest, WideFillsAtEveryTrueDepth)
{
    // Widths across the word-group boundaries, each pixel checked.
    for (int depth : {16, 24, 32, 40, 48, 56, 64}) {
        for (int x = 0; x < 5; ++x) {
            for (int w : {1, 4, 5, 7, 9, 13}) {
                open(qdev_mem_device_for_bits(depth), 24, 1);
                std::memset(dev.base, 0, dev.raster);
                const qx_color_index c = 0x0123456789abcdefull &
                                         (depth == 64 ? ~0ull : ((1ull << depth) - 1));
                ASSERT_EQ(fill(x, 0, w, 1, c), 0);
                for (int px = 0; px < 24; ++px) {
                    const std::uint64_t v =
                        bits_get_field(dev.line_ptrs[0], (std::uint64_t)px * depth, depth);
                    ASSERT_EQ(v, px >= x && px < x + w ? c : 0u) << depth << " " << x << " " << w;
                }
                close();
            }
        }
    }
}

TEST_F(MemDepthTest, SixteenBitColourMapping)
{
    qx_color_value rgb[3];
    ASSERT_EQ(mem_true16_map_color_rgb(nullptr, 0xffff, rgb), 0);
    EXPECT_EQ(rgb[0], 65535);
    EXPECT_EQ(rgb[1], 65535);
    EXPECT_EQ(rgb[2], 65535);
    ASSERT_EQ(mem_true16_map_color_rgb(nullptr, 0x0821, rgb), 0);
    EXPECT_EQ(rgb[0], 2114);
    EXPECT_EQ(rgb[1], 1040);
    EXPECT_EQ(rgb[2], 2114);
    const qx_color_value white[3] = {65535, 65535, 65535};
    EXPECT_EQ(mem_true16_map_rgb_color(nullptr, white), 0xffffu);
}

TEST_F(MemDepthTest, OneBitCopyMonoInvertsOrsAndAnds)
{
    const byte src[2] = {0xc8, 0x00};  // ##..#...
    struct Case {
        qx_color_index zero, one;
        const char *expect;  // destination starts as .#.#.#.#
    } cases[] = {
        {1, 0, "..##.###\n"},        // inverts
        {none, 1, "##.###.#\n"},     // ORs
        {0, none, ".#......\n"},     // ANDs
        {none, none, ".#.#.#.#\n"},  // nothing
        {0, 1, "##..#...\n"},
    };
    for (const Case &c : cases) {
        open(&mem_mono_device, 8, 1);
        dev.line_ptrs[0][0] = 0x55;
        ASSERT_EQ(mono(src, 0, 2, 0, 0, 8, 1, c.zero, c.one), 0);
        EXPECT_EQ(text(), c.expect) << c.zero << " " << c.one;
        close();
    }
}

TEST_F(MemDepthTest, CopyMonoClipsAndKeepsTheSourceAligned)
{
    // Source rows: row 0 "#......." row 1 ".#......" row 2 "..#.....".
    const byte src[3 * 4] = {0x80, 0, 0, 0, 0x40, 0, 0, 0, 0x20, 0, 0, 0};
    for (int depth : {1, 2, 4, 8, 24, 32}) {
        open(qdev_mem_device_for_bits(depth), 4, 3);
        ASSERT_EQ(fill(0, 0, 4, 3, 0), 0);
        // Placed at (-1, -1): source row 1 lands on row 0, column 1 on column 0.
        ASSERT_EQ(mono(src, 0, 4, -1, -1, 8, 3, none, 1), 0);
        std::string want = depth == 1   ? "#...\n.#..\n....\n"
                           : depth <= 4 ? "1000\n0100\n0000\n"
                                        : "";
        if (depth == 8)
            want = "01 00 00 00\n00 01 00 00\n00 00 00 00\n";
        if (depth == 24)
            want = "000001 000000 000000 000000\n000000 000001 000000 000000\n"
                   "000000 000000 000000 000000\n";
        if (depth == 32)
            want = "00000001 00000000 00000000 00000000\n00000000 00000001 00000000 00000000\n"
                   "00000000 00000000 00000000 00000000\n";
        EXPECT_EQ(text(), want) << depth;
        // Wholly outside: nothing.
        ASSERT_EQ(mono(src, 0, 4, 4, 0, 4, 3, 1, 1), 0);
        ASSERT_EQ(mono(src, 0, 4, 0, -3, 4, 3, 1, 1), 0);
        EXPECT_EQ(text(), want) << depth;
        close();
    }
}

TEST_F(MemDepthTest, CopyColorAtPackedAndByteDepths)
{
    // Four 4-bit pixels 1 2 3 4, copied from pixel 1 to x = 2.
    const byte src4[2] = {0x12, 0x34};
    open(&mem_mapped4_device, 6, 1);
    ASSERT_EQ(fill(0, 0, 6, 1, 0xf), 0);
    ASSERT_EQ(dev.procs.copy_color(&dev, src4, 1, 2, 0, 2, 0, 3, 1), 0);
    EXPECT_EQ(text(), "ff234f\n");
    EXPECT_EQ(dev.width, 6);
    close();
    const byte src2[1] = {0x1b};  // 0 1 2 3
    open(&mem_mapped2_device, 5, 1);
    ASSERT_EQ(fill(0, 0, 5, 1, 0), 0);
    ASSERT_EQ(dev.procs.copy_color(&dev, src2, 0, 1, 0, -1, 0, 4, 1), 0);
    EXPECT_EQ(text(), "12300\n");
    close();
    const byte src24[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    open(&mem_true24_device, 3, 1);
    ASSERT_EQ(fill(0, 0, 3, 1, 0), 0);
    ASSERT_EQ(dev.procs.copy_color(&dev, src24, 1, 9, 0, 1, 0, 5, 1), 0);
    EXPECT_EQ(text(), "000000 040506 070809\n");
}

TEST_F(MemDepthTest, TwentyFourBitCopyAlpha)
{
    open(&mem_true24_device, 4, 1);
    ASSERT_EQ(fill(0, 0, 4, 1, 0x000000), 0);
    // 2-bit alpha 0, 1, 2, 3 (0, 5, 10, 15 of 15).
    const byte a2[1] = {0x1b};
    ASSERT_EQ(dev.procs.copy_alpha(&dev, a2, 0, 1, 0, 0, 0, 4, 1, 0xff3000, 2), 0);
    EXPECT_EQ(text(), "000000 551000 aa2000 ff3000\n");
    // 4-bit alpha; the blend truncates toward the old value.
    ASSERT_EQ(fill(0, 0, 4, 1, 0xffffff), 0);
    const byte a4[2] = {0x0f, 0x71};
    ASSERT_EQ(dev.procs.copy_alpha(&dev, a4, 0, 2, 0, 0, 0, 4, 1, 0x000000, 4), 0);
    EXPECT_EQ(text(), "ffffff 000000 888888 eeeeee\n");
}

// The 24-bit 4-bit alpha copy, which skips and paints runs of empty and full
// source bytes at once, blends every pixel as one pixel at a time would:
// every start within the source bytes, widths that end inside a byte or a
// run, runs of 0x00 and 0xff bytes beside bytes with both nibbles and with
// one of them full or empty, on grounds of many colours.
TEST_F(MemDepthTest, TwentyFourBitFourBitAlphaRunsBlendAsPixels)
{
    std::mt19937 rng(2467);
    const int W = 70, R = 40;
    open(&mem_true24_device, W, 2);
    int cases = 0;
    for (int data_x = 0; data_x < 6; ++data_x)
        for (int w : {1, 2, 3, 15, 16, 17, 31, 32, 33, 47, 60})
            for (int x : {0, 5}) {
                byte alpha[2 * R];
                for (int i = 0; i < 2 * R;) {
                    // Runs of 0x00 or 0xff of up to 20 bytes, or a byte of
                    // any value.
                    const int kind = int(rng() % 4), len = 1 + int(rng() % 20);
                    for (int k = 0; k < (kind < 2 ? len : 1) && i < 2 * R; ++k, ++i)
                        alpha[i] = kind == 0 ? 0x00 : kind == 1 ? 0xff : byte(rng());
                }
                byte ground[2][3 * W];
                for (int yy = 0; yy < 2; ++yy)
                    for (int xx = 0; xx < W; ++xx) {
                        const qx_color_index g = rng() & 0xffffff;
                        ASSERT_EQ(fill(xx, yy, 1, 1, g), 0);
                        for (int k = 0; k < 3; ++k)
                            ground[yy][3 * xx + k] = byte(g >> (8 * (2 - k)));
                    }
                const qx_color_index colour = rng() & 0xffffff;
                ASSERT_EQ(dev.procs.copy_alpha(&dev, alpha, data_x, R, 0, x, 0, w, 2, colour, 4),
                          0);
                for (int yy = 0; yy < 2; ++yy)
                    for (int xx = 0; xx < W; ++xx)
                        for (int k = 0; k < 3; ++k) {
                            const int g = ground[yy][3 * xx + k];
                            int want = g;
                            if (xx >= x && xx < x + w) {
                                const int col = data_x + xx - x;
                                const byte b = alpha[yy * R + col / 2];
                                const int a = col % 2 ? b & 15 : b >> 4;
                                const int c = int(colour >> (8 * (2 - k))) & 0xff;
                                want = a == 15 ? c : byte(g + (c - g) * a / 15);
                            }
                            ASSERT_EQ(dev.line_ptrs[yy][3 * xx + k], want)
                                << "data_x " << data_x << ", width " << w << ", x " << x
                                << ", pixel " << xx << ", row " << yy;
                        }
                ++cases;
            }
    EXPECT_EQ(cases, 6 * 11 * 2);
}

TEST_F(MemDepthTest, OneBitEngine)
{
    open(&mem_mono_device, 16, 4);
    ASSERT_EQ(fill(0, 0, 16, 4, 0), 0);
    // 0xff and 0x00 fill through fill_rectangle; 0xaa changes nothing.
    ASSERT_EQ(mem_mono_strip_copy_rop_dev(&dev, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, 2, 1,
                                          3, 2, 0, 0, 0xff),
              0);
    ASSERT_EQ(mem_mono_strip_copy_rop_dev(&dev, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, 3, 2,
                                          1, 1, 0, 0, 0x00),
              0);
    ASSERT_EQ(mem_mono_strip_copy_rop_dev(&dev, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0,
                                          16, 4, 0, 0, rop3_D),
              0);
    EXPECT_EQ(text(), "................\n..###...........\n..#.#...........\n................\n");
    // Not D over part of it.
    ASSERT_EQ(mem_mono_strip_copy_rop_dev(&dev, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, 1, 1,
                                          3, 1, 0, 0, rop3_not_D),
              0);
    EXPECT_EQ(text(), "................\n.#..#...........\n..#.#...........\n................\n");
    // A source through a colour pair (1 for 0 bits, 0 for 1 bits) inverts it.
    const byte src[4] = {0xf0, 0, 0, 0};
    const qx_color_index pair[2] = {1, 0};
    ASSERT_EQ(mem_mono_strip_copy_rop_dev(&dev, src, 0, 4, 0, pair, nullptr, nullptr, 8, 3, 8, 1, 0,
                                          0, rop3_S),
              0);
    EXPECT_EQ(qmtest::mem_text(&dev, 3, 4), "............####\n");
}

TEST_F(MemDepthTest, OneBitTilingWithShift)
{
    open(&mem_mono_device, 12, 4);
    ASSERT_EQ(fill(0, 0, 12, 4, 0), 0);
    // A 4 x 1 tile "#..." repeated, moved by 1 pixel every row.
    byte tile_bits[4] = {0x80, 0, 0, 0};
    qx_strip_bitmap tile{};
    tile.data = tile_bits;
    tile.raster = 4;
    tile.size.x = 4;
    tile.size.y = 1;
    tile.rep_width = 4;
    tile.rep_height = 1;
    tile.rep_shift = 1;
    ASSERT_EQ(dev.procs.strip_tile_rectangle(&dev, &tile, 0, 0, 12, 4, 0, 1, 0, 0), 0);
    EXPECT_EQ(text(), "#...#...#...\n...#...#...#\n..#...#...#.\n.#...#...#..\n");
    // Transparent zero: the tile is ORed in; phase moves it.
    ASSERT_EQ(fill(0, 0, 12, 4, 0), 0);
    tile.rep_shift = 0;
    ASSERT_EQ(dev.procs.strip_tile_rectangle(&dev, &tile, 1, 1, 10, 1, none, 1, 1, 0), 0);
    EXPECT_EQ(qmtest::mem_text(&dev, 1, 2), "...#...#....\n");
    // Both colours transparent: a tile of device pixels, through the default.
    byte pixels[4] = {0xa5, 0, 0, 0};
    qx_strip_bitmap device_tile = tile;
    device_tile.data = pixels;
    device_tile.size.x = 8;
    device_tile.rep_width = 8;
    device_tile.rep_shift = 0;
    ASSERT_EQ(dev.procs.strip_tile_rectangle(&dev, &device_tile, 0, 3, 12, 1, none, none, 0, 0), 0);
    EXPECT_EQ(qmtest::mem_text(&dev, 3, 4), "#.#..#.##.#.\n");
    // A zero-period tile is refused instead of dividing by zero.
    tile.rep_width = 0;
    EXPECT_EQ(dev.procs.strip_tile_rectangle(&dev, &tile, 0, 0, 4, 1, 0, 1, 0, 0),
              qm_error_rangecheck);
}

// The same random fills and copies on a byte-order and a word-order device of
// one depth leave bitmaps that differ by reversing every 4-byte group.
TEST_F(MemDepthTest, WordOrderMatchesByteOrder)
{
    std::mt19937 rng(14);
    byte src[1024];
    for (byte &b : src)
        b = (byte)rng();
    for (int depth : {1, 2, 4, 8, 24, 32, 40, 48, 56, 64}) {
        const qx_device_memory *bp = qdev_mem_device_for_bits(depth);
        const qx_device_memory *wp = depth == 1 ? &mem_mono_word_device
                                                : qdev_mem_word_device_for_bits(depth);
        ASSERT_NE(wp, nullptr);
        qx_device_memory b{}, w{};
        ASSERT_GE(qmtest::open_mem_device(&b, bp, mem(), 37, 9), 0);
        ASSERT_GE(qmtest::open_mem_device(&w, wp, mem(), 37, 9), 0);
        std::memset(b.base, 0, (size_t)b.raster * 9);
        std::memset(w.base, 0, (size_t)w.raster * 9);
        const qx_color_index mask = depth == 64 ? ~0ull : ((1ull << depth) - 1);
        std::uniform_int_distribution<int> coord(-5, 40);
        for (int step = 0; step < 60; ++step) {
            const int x = coord(rng), y = coord(rng) % 10, ww = coord(rng), hh = coord(rng) % 6;
            const qx_color_index c0 = ((qx_color_index)rng() << 32 | rng()) & mask;
            const qx_color_index c1 = ((qx_color_index)rng() << 32 | rng()) & mask;
            const int kind = step % 4;
            for (qx_device_memory *d : {&b, &w}) {
                int code = 0;
                if (kind == 0)
                    code = d->procs.fill_rectangle(d, x, y, ww, hh, c0);
                else if (kind == 1)
                    code = d->procs.copy_mono(d, src, step % 7, 8, 0, x, y, ww, hh, c0, c1);
                else if (kind == 2)
                    code = d->procs.copy_mono(d, src, step % 5, 8, 0, x, y, ww, hh, none, c1);
                else if (depth % 8 == 0 || depth <= 4)
                    code = d->procs.copy_color(d, src, step % 3, 96, 0, x, y, std::min(ww, 8),
                                               std::min(hh, 5));
                ASSERT_EQ(code, 0);
            }
        }
        const size_t n = (size_t)b.raster * 9;
        ASSERT_EQ(b.raster, w.raster);
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(b.base[i], w.base[(i & ~(size_t)3) + 3 - (i & 3)])
                << "depth " << depth << " byte " << i;
        qmtest::close_mem_device(&b);
        qmtest::close_mem_device(&w);
    }
}

}  // namespace

namespace {

// Reads a row as qx_default_get_bits does; a device with it copies alpha
// through a row buffer, pixel by pixel, instead of in its own rows.
int get_bits_through_buffer(qx_device *dev, int y, byte *data, byte **actual)
{
    return qx_default_get_bits(dev, y, data, actual);
}

// A byte-a-pixel memory device blends 2- and 4-bit alpha in its own rows,
// skipping the source bytes of alpha 0, exactly as the pixel-by-pixel path
// through a row buffer does: every start within a source byte, widths that
// end inside one, grounds and alphas at random (with zero bytes among them).
TEST_F(MemDepthTest, ByteDeviceCopiesAlphaInPlaceAsPixelByPixel)
{
    std::mt19937 rng(67);
    qx_device_memory ref{};
    ASSERT_GE(qmtest::open_mem_device(&ref, &mem_mapped8_device, mem(), 40, 2), 0);
    open(&mem_mapped8_device, 40, 2);
    ASSERT_EQ(dev.procs.get_bits, qx_default_get_bits);
    ASSERT_EQ(dev.procs.copy_alpha, qx_default_copy_alpha);
    ref.procs.get_bits = get_bits_through_buffer;
    int cases = 0;
    for (int depth : {2, 4})
        for (int data_x = 0; data_x < 8; ++data_x)
            for (int w : {1, 2, 3, 4, 5, 7, 8, 13, 30})
                for (int x : {0, 3}) {
                    byte alpha[2 * 24];
                    for (byte &b : alpha)
                        b = rng() % 3 == 0 ? 0 : byte(rng());
                    for (qx_device_memory *d : {&dev, &ref})
                        for (int yy = 0; yy < 2; ++yy)
                            for (int xx = 0; xx < 40; ++xx)
                                ASSERT_EQ(d->procs.fill_rectangle(d, xx, yy, 1, 1, xx * 37 % 256),
                                          0);
                    const qx_color_index colour = cases % 3 == 0 ? 0 : cases % 3 == 1 ? 0xff : 0x37;
                    ASSERT_EQ(
                        dev.procs.copy_alpha(&dev, alpha, data_x, 24, 0, x, 0, w, 2, colour, depth),
                        0);
                    ASSERT_EQ(
                        ref.procs.copy_alpha(&ref, alpha, data_x, 24, 0, x, 0, w, 2, colour, depth),
                        0);
                    ASSERT_EQ(text(), qmtest::mem_text(&ref))
                        << "depth " << depth << ", data_x " << data_x << ", width " << w << ", x "
                        << x;
                    ++cases;
                }
    qmtest::close_mem_device(&ref);
    EXPECT_EQ(cases, 2 * 8 * 9 * 2);
}

}  // namespace
