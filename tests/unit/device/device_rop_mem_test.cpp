// RasterOp on memory devices and through the default strip_copy_rop: the
// 1-bit engine with polarity, the gray 2- and 4-bit path, the 8- and 24-bit
// engine and the standard-depth path.
#include "device/draw_fixture.h"

#include <cstring>

#include "device/device_rop.h"
#include "device/mem_device.h"
#include "device/rop.h"
#include "support/mem_text.h"

namespace {

using devtest::DrawTest;
using qmtest::mem_text;

struct MemRopTest : DrawTest {
    std::vector<qx_device_memory *> mems;
    void TearDown() override
    {
        for (qx_device_memory *d : mems) {
            qmtest::close_mem_device(d);
            delete d;
        }
        mems.clear();
        DrawTest::TearDown();
    }
    qx_device_memory *open_mem(int depth, int w, int h)
    {
        qx_device_memory *d = new qx_device_memory;
        mems.push_back(d);
        EXPECT_GE(qmtest::open_mem_device(d, qdev_mem_device_for_bits(depth), mem(), w, h), 0);
        return d;
    }
    static int rop(qx_device *d, const byte *sdata, int sourcex, uint sraster,
                   const qx_color_index *scolors, const qx_strip_bitmap *textures,
                   const qx_color_index *tcolors, int x, int y, int w, int h, int px, int py,
                   qm_logical_op_t lop)
    {
        return d->procs.strip_copy_rop(d, sdata, sourcex, sraster, qx_no_bitmap_id, scolors,
                                       textures, tcolors, x, y, w, h, px, py, lop);
    }
};

// The 4-bit CMYK device of one bit per colorant.
qx_device_memory *make_cmyk4(MemRopTest &t, int w, int h)
{
    qx_device_memory *d = t.open_mem(4, w, h);
    d->color_info = qx_dci_cmyk(4, 1, 2);
    d->procs.map_cmyk_color = cmyk_1bit_map_cmyk_color;
    d->procs.map_color_rgb = cmyk_1bit_map_color_rgb;
    return d;
}

TEST_F(MemRopTest, CmykFourBitSourceThroughTheStandardPath)
{
    qx_device_memory *d = make_cmyk4(*this, 4, 2);
    // Black, red (magenta and yellow), cyan, white at the device's depth.
    const byte native[4] = {0x16, 0x80};
    ASSERT_EQ(rop(d, native, 0, 4, nullptr, nullptr, nullptr, 0, 0, 4, 1, 0, 0, 0xcc), 0);
    // A one-bit source mapped through black and red.
    const byte bits[4] = {0x50};
    const qx_color_index pair[2] = {1, 6};
    ASSERT_EQ(rop(d, bits, 0, 4, pair, nullptr, nullptr, 0, 1, 4, 1, 0, 0, 0xcc), 0);
    EXPECT_EQ(mem_text(d), "1680\n1616\n");
}

TEST_F(MemRopTest, SourceCopyReadsNoDestinationAndMakesNoRowBuffer)
{
    // A 24-bit device taken as any device: 1000 pixels, 3000-byte rows.
    qx_device_memory *d = open_mem(24, 1000, 2);
    d->procs.draw_thin_line = qx_default_draw_thin_line;  // not recognised as memory
    d->procs.fill_rectangle(d, 0, 0, 1000, 2, 0);
    std::vector<byte> src(3000);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = (byte)(i * 7 + 1);
    auto peak = [&](int y, qm_logical_op_t code) {
        heap->max_used = heap->used;
        const long base = heap->used;
        EXPECT_EQ(qx_default_strip_copy_rop(d, src.data(), 0, 3000, 0, nullptr, nullptr, nullptr, 0,
                                            y, 1000, 1, 0, 0, code),
                  0);
        return heap->max_used - base;
    };
    const long copy_peak = peak(0, 0xcc), xor_peak = peak(1, 0x66);
    EXPECT_GE(xor_peak - copy_peak, 3000) << "only a code that uses D needs the row buffer";
    EXPECT_EQ(std::memcmp(d->line_ptrs[0], src.data(), 3000), 0);
    EXPECT_EQ(std::memcmp(d->line_ptrs[1], src.data(), 3000), 0) << "0 xor S is S";
}

TEST_F(MemRopTest, DefaultBandsGiveTheSamePixelsAsTheDevicesOwnRasterOp)
{
    const int w = 20, h = 40;  // 24 bits: 60-byte rows, 16-row bands
    qx_device_memory *own = open_mem(24, w, h);
    qx_device_memory *banded = open_mem(24, w, h);
    banded->procs.draw_thin_line = qx_default_draw_thin_line;
    std::vector<byte> src(w * 3 * h), tile(3 * 3 * 2);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = (byte)(i * 7 + 3);
    for (size_t i = 0; i < tile.size(); ++i)
        tile[i] = (byte)(i * 29 + 11);
    for (qx_device_memory *d : {own, banded})
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < w * 3; ++i)
                d->line_ptrs[y][i] = (byte)(y * 13 + i);
    qx_strip_bitmap tex{};
    tex.data = tile.data();
    tex.raster = 9;
    tex.size = {3, 2};
    tex.rep_width = 3;
    tex.rep_height = 2;
    const qm_logical_op_t code = 0xe8;  // uses D, S and T
    ASSERT_EQ(mem_gray8_rgb24_strip_copy_rop(own, src.data() + 6, 0, w * 3, 0, nullptr, &tex,
                                             nullptr, 2, 0, 17, h, 3, 5, code),
              0);
    ASSERT_EQ(qx_default_strip_copy_rop(banded, src.data() + 6, 0, w * 3, 0, nullptr, &tex, nullptr,
                                        2, 0, 17, h, 3, 5, code),
              0);
    EXPECT_EQ(mem_text(banded), mem_text(own));
}

TEST_F(MemRopTest, TwentyFourBitsTransparencyAndConstants)
{
    qx_device_memory *d = open_mem(24, 3, 3);
    d->procs.fill_rectangle(d, 0, 0, 3, 3, 0x102030);
    // Source transparency: white source pixels leave the destination.
    const byte src[9] = {0xff, 0xff, 0xff, 0x00, 0x00, 0xff, 0xff, 0xff, 0xfe};
    ASSERT_EQ(rop(d, src, 0, 9, nullptr, nullptr, nullptr, 0, 0, 3, 1, 0, 0, 0xcc | 0x100), 0);
    // S or T with S black and T pure green, both constant.
    const qx_color_index black[2] = {0, 0}, green[2] = {0x00ff00, 0x00ff00};
    ASSERT_EQ(rop(d, nullptr, 0, 0, black, nullptr, green, 0, 1, 3, 1, 0, 0, 0xfc), 0);
    // A constant white source under source transparency changes nothing.
    const qx_color_index white[2] = {0xffffff, 0xffffff};
    ASSERT_EQ(rop(d, nullptr, 0, 0, white, nullptr, green, 0, 2, 3, 1, 0, 0, 0xcc | 0x100), 0);
    EXPECT_EQ(mem_text(d), "102030 0000ff fffffe\n"
                           "00ff00 00ff00 00ff00\n"
                           "102030 102030 102030\n");
}

TEST_F(MemRopTest, EightBitPaletteDeviceCopiesIndicesHere)
{
    qx_device_memory *d = open_mem(8, 4, 1);  // "image8": a palette device
    d->procs.fill_rectangle(d, 0, 0, 4, 1, 0);
    // Code 0xcc is a copy of indices: done here, the indices unchanged.
    const byte src[4] = {3, 7, 11, 250};
    ASSERT_EQ(rop(d, src, 0, 4, nullptr, nullptr, nullptr, 0, 0, 4, 1, 0, 0, 0xcc), 0);
    EXPECT_EQ(mem_text(d), "03 07 0b fa\n");
}

TEST_F(MemRopTest, OneBitPolarityAndTransparency)
{
    // Index 0 white: S or T with S black, T white is white, index 0.
    qx_device_memory *inv = open_mem(1, 8, 1);
    qdev_mem_mono_set_inverted(inv, true);
    inv->procs.fill_rectangle(inv, 0, 0, 8, 1, 1);
    const qx_color_index s_black[2] = {1, 1}, t_white[2] = {0, 0};
    ASSERT_EQ(rop(inv, nullptr, 0, 0, s_black, nullptr, t_white, 0, 0, 8, 1, 0, 0, 0xfc), 0);
    EXPECT_EQ(mem_text(inv), "........\n");

    // Index 0 black: source transparency with code S gives 0x88, so source
    // 1 bits (white) leave the destination and 0 bits store 0.
    qx_device_memory *d = open_mem(1, 8, 1);
    qdev_mem_mono_set_inverted(d, false);
    d->procs.fill_rectangle(d, 0, 0, 8, 1, 0);
    d->procs.fill_rectangle(d, 0, 0, 4, 1, 1);
    const byte src[4] = {0x3c};  // ..####..
    ASSERT_EQ(rop(d, src, 0, 4, nullptr, nullptr, nullptr, 0, 0, 8, 1, 0, 0, 0xcc | 0x100), 0);
    EXPECT_EQ(mem_text(d), "..##....\n");
}

// A 2-bit device of four grays.
qx_device_memory *make_gray2(MemRopTest &t, int w, int h)
{
    static const byte palette[12] = {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255};
    qx_device_memory *d = t.open_mem(2, w, h);
    d->color_info = qx_dci_gray(2);
    d->palette = {palette, 12};
    return d;
}

TEST_F(MemRopTest, TwoBitGrayThroughTheOneBitEngineAndTheStandardPath)
{
    qx_device_memory *d = make_gray2(*this, 6, 3);
    // Texture colours (1, 1) with code T: the same as filling with level 1.
    const qx_color_index level1[2] = {1, 1};
    ASSERT_EQ(rop(d, nullptr, 0, 0, nullptr, nullptr, level1, 0, 0, 6, 1, 0, 0, 0xf0), 0);
    // Source colours (0, 3): two colours, the standard path.
    const byte bits[4] = {0xa8};  // #.#.#.
    const qx_color_index bw[2] = {0, 3};
    ASSERT_EQ(rop(d, bits, 0, 4, bw, nullptr, nullptr, 0, 1, 6, 1, 0, 0, 0xcc), 0);
    // Source colours (3, 3): a white constant, the 1-bit engine.
    const qx_color_index white[2] = {3, 3};
    ASSERT_EQ(rop(d, bits, 0, 4, white, nullptr, nullptr, 0, 2, 6, 1, 0, 0, 0xcc), 0);
    EXPECT_EQ(mem_text(d), "111111\n303030\n333333\n");
    EXPECT_EQ(d->width, 6) << "restored after the 1-bit view";
    EXPECT_EQ(d->procs.fill_rectangle, mem_mapped2_fill_rectangle);
}

TEST_F(MemRopTest, DeeperDevicesRoundTripTheirColoursThroughTheStandardPath)
{
    // 16-bit 5-6-5: code D reads every pixel into the standard format and
    // stores it back as the same index.
    struct Case {
        int depth;
        std::vector<qx_color_index> pixels;
    };
    const Case cases[] = {
        {16, {0x0000, 0xffff, 0xf800, 0x07e0, 0x001f, 0x0821}},
    };
    for (const Case &c : cases) {
        qx_device_memory *d = open_mem(c.depth, (int)c.pixels.size(), 1);
        for (size_t i = 0; i < c.pixels.size(); ++i)
            d->procs.fill_rectangle(d, (int)i, 0, 1, 1, c.pixels[i]);
        const std::string before = mem_text(d);
        ASSERT_EQ(mem_default_strip_copy_rop(d, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0,
                                             (int)c.pixels.size(), 1, 0, 0, 0xaa),
                  0);
        EXPECT_EQ(mem_text(d), before) << c.depth << " bits";
    }
}

TEST_F(MemRopTest, TexturePhaseOnTheStandardPath)
{
    // A 16-bit device tiled through code T with a 2 x 2 texture at phase (1, 1).
    qx_device_memory *d = open_mem(16, 4, 3);
    const byte tile[8] = {0xf8, 0x00, 0x07, 0xe0,
                          0x00, 0x1f, 0xff, 0xff};  // red green / blue white
    qx_strip_bitmap tex{};
    tex.data = const_cast<byte *>(tile);
    tex.raster = 4;
    tex.size = {2, 2};
    tex.rep_width = 2;
    tex.rep_height = 2;
    ASSERT_EQ(rop(d, nullptr, 0, 0, nullptr, &tex, nullptr, 0, 0, 4, 3, 1, 1, 0xf0), 0);
    EXPECT_EQ(mem_text(d), "ffff 001f ffff 001f\n"
                           "07e0 f800 07e0 f800\n"
                           "ffff 001f ffff 001f\n");
}

}  // namespace
