// The alpha buffer device: oversampled blocks compressed to alpha rows for
// the target, the sliding window, the accepted copy_mono form, and the alpha
// memory device's colour maps and copy_alpha.
#include <algorithm>
#include <string>
#include <vector>

#include "device/alpha_buffer.h"
#include "device/device_fixture.h"
#include "gfx/gstate.h"
#include "gfx/gstate_alpha.h"

namespace {

using devtest::DeviceTest;

// Logs each row given to copy_alpha as "x y w color depth: a a a".
int capture_copy_alpha(qx_device *dev, const byte *data, int data_x, int, qx_bitmap_id, int x,
                       int y, int w, int h, qx_color_index color, int depth)
{
    auto *rdev = static_cast<qmtest::RecordingDevice *>(dev);
    std::string s = "alpha " + std::to_string(x) + " " + std::to_string(y) + " " +
                    std::to_string(w) + "x" + std::to_string(h) + " c" +
                    std::to_string((unsigned long long)color) + " d" + std::to_string(depth) + ":";
    for (int i = 0; i < w; ++i) {
        const int bit = (data_x + i) * depth;
        const int v = (data[bit >> 3] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
        s += " " + std::to_string(v);
    }
    rdev->log->push_back(s);
    return 0;
}

struct AlphaBufferTest : DeviceTest {
    qmtest::RecordingDevice *target = nullptr;
    qx_device_memory abuf;
    bool made = false;

    void SetUp() override
    {
        DeviceTest::SetUp();
        target = recorder(100, 100, qx_dci_gray(8));
        ASSERT_NE(target, nullptr);
        ASSERT_GE(qm_opendevice(target), 0);
        target->procs.copy_alpha = capture_copy_alpha;
    }
    void TearDown() override
    {
        if (made) {
            qm_closedevice(&abuf);
            qx_device_set_target(&abuf, nullptr);
        }
        qx_device_retain(target, false);
        EXPECT_EQ(used(), baseline);
        DeviceTest::TearDown();
    }
    // A 4x4 oversampled, 4-bit buffer of width_px device pixels and
    // blocks rows of blocks.
    void make(int width_px, int blocks, int origin_x = 0, int scale = 2, int bits = 4)
    {
        const qm_log2_scale_point s{scale, scale};
        qm_make_mem_abuf_device(&abuf, mem(), target, &s, bits, origin_x);
        made = true;
        abuf.width = width_px << scale;
        abuf.height = blocks << scale;
        abuf.bitmap_memory = mem();
        ASSERT_GE(qm_opendevice(&abuf), 0);
    }
    int fill(int x, int y, int w, int h) { return abuf.procs.fill_rectangle(&abuf, x, y, w, h, 7); }
    std::string take()
    {
        std::string s = qmtest::joined(log);
        log.clear();
        return s;
    }
};

TEST_F(AlphaBufferTest, BlockBecomesOneAlphaPerPixel)
{
    make(16, 2);
    EXPECT_TRUE(qm_device_is_abuf(&abuf));
    EXPECT_EQ(abuf.max_fill_band, 4);
    EXPECT_EQ(abuf.color_info.anti_alias.graphics_bits, 4);
    // Pixel 1 fully covered, pixel 2 covered in its left half.
    EXPECT_EQ(fill(4, 0, 6, 4), 0);
    EXPECT_EQ(take(), "") << "a block inside the window waits";
    EXPECT_EQ(qm_closedevice(&abuf), 0);
    const int half = compress_4_4[8];
    EXPECT_EQ(take(), "alpha 0 0 4x1 c7 d4: 0 15 " + std::to_string(half) + " 0\n");
}

TEST_F(AlphaBufferTest, WindowSlidesAndRestarts)
{
    make(8, 2, 0);
    // Rows 0 to 15: blocks 0 and 1 fill the ring, 2 and 3 push them out.
    EXPECT_EQ(fill(0, 0, 4, 16), 0);
    EXPECT_EQ(take(), "alpha 0 0 2x1 c7 d4: 15 0\n"
                      "alpha 0 1 2x1 c7 d4: 15 0\n");
    // A request above the window flushes all of it and starts over at row 0.
    EXPECT_EQ(fill(4, 1, 4, 2), 0);
    EXPECT_EQ(take(), "alpha 0 2 2x1 c7 d4: 15 0\n"
                      "alpha 0 3 2x1 c7 d4: 15 0\n");
    EXPECT_EQ(abuf.window_y, 0);
    EXPECT_EQ(abuf.window_height, 4);
    // A gap below the window flushes as well; the new window starts at the
    // block holding row 21.
    EXPECT_EQ(fill(0, 21, 4, 1), 0);
    EXPECT_EQ(abuf.window_y, 20);
    EXPECT_EQ(qm_closedevice(&abuf), 0);
    const int half = compress_4_4[8];  // rows 1 and 2 of 4, all columns of pixel 1
    const int one_row = compress_4_4[4];
    EXPECT_EQ(take(), "alpha 0 0 2x1 c7 d4: 0 " + std::to_string(half) +
                          "\n"
                          "alpha 0 5 2x1 c7 d4: " +
                          std::to_string(one_row) + " 0\n");
}

// Rectangles filled row by row and in runs, in the window, at its edges,
// across the ring's end, above and below it, give the target the rows the
// same rectangles give through copy_mono (ones of an all-set bitmap), which
// always goes through the window's transfer.
TEST_F(AlphaBufferTest, FillsInAndOutOfTheWindowAsCopyMono)
{
    std::uint32_t seed = 6677;
    auto rnd = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    const std::vector<byte> ones(8 * 16, 0xff);  // 16 rows of 64 bits
    for (int blocks : {1, 3}) {
        struct Rect {
            int x, y, w, h;
        };
        std::vector<Rect> rects;
        int y = 0;
        for (int i = 0; i < 400; ++i) {
            // Mostly rows going down a row or two at a time, sometimes runs
            // of rows, jumps back and gaps.
            const unsigned k = rnd() % 16;
            if (k == 0)
                y = std::max(0, y - 1 - (int)(rnd() % 12));
            else if (k == 1)
                y += 5 + (int)(rnd() % 20);
            else
                y += (int)(rnd() % 3);
            // Runs from a few rows back, over the window's end or the ring's.
            const int back = k < 5 ? (int)(rnd() % 8) : 0;
            const int h = k < 5 ? 1 + (int)(rnd() % 10) : 1;
            const int x = (int)(rnd() % 60), w = 1 + (int)(rnd() % 40);
            rects.push_back({x, std::max(0, y - back), w, h});
        }
        std::string want, got;
        for (bool through_fill : {true, false}) {
            make(16, blocks);
            for (const Rect &r : rects) {
                if (through_fill)
                    ASSERT_EQ(fill(r.x, r.y, r.w, r.h), 0);
                else
                    ASSERT_EQ(abuf.procs.copy_mono(&abuf, ones.data(), 0, 8, qx_no_bitmap_id, r.x,
                                                   r.y, r.w, r.h, qx_no_color_index, 7),
                              0);
            }
            ASSERT_EQ(qm_closedevice(&abuf), 0);
            qx_device_set_target(&abuf, nullptr);
            made = false;
            (through_fill ? got : want) = take();
        }
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(got, want) << blocks << " blocks";
    }
}

TEST_F(AlphaBufferTest, EmptyBlocksOriginAndCuts)
{
    make(8, 2, 16);
    const byte zeros[4 * 9] = {};
    EXPECT_EQ(abuf.procs.copy_mono(&abuf, zeros, 0, 4, qx_no_bitmap_id, 16, 0, 8, 8,
                                   qx_no_color_index, 9),
              0);
    // x is relative to the origin: sample 16 is the buffer's column 0; what
    // lies left of it is cut away.
    EXPECT_EQ(fill(12, 8, 8, 4), 0);
    // The block pushed out is flushed in the colour of the call that pushed it.
    EXPECT_EQ(take(), "alpha 4 0 0x1 c7 d4:\n");
    EXPECT_EQ(qm_closedevice(&abuf), 0);
    EXPECT_EQ(take(), "alpha 4 1 0x1 c7 d4:\n"
                      "alpha 4 2 2x1 c7 d4: 15 0\n");
}

TEST_F(AlphaBufferTest, CopyMonoFormAndBits)
{
    make(8, 1);
    const byte bits[4] = {0xf0, 0, 0, 0};
    EXPECT_EQ(abuf.procs.copy_mono(&abuf, bits, 0, 1, qx_no_bitmap_id, 0, 0, 8, 1, 0, 5),
              qm_error_undefinedresult);
    EXPECT_EQ(
        abuf.procs.copy_mono(&abuf, bits, 0, 1, qx_no_bitmap_id, 0, 0, 8, 1, 5, qx_no_color_index),
        qm_error_undefinedresult);
    // Four rows of the same bitmap row: pixel 0 full.
    byte rows[4 * 6] = {};
    for (int r = 0; r < 5; ++r)
        rows[4 * r] = 0xf0;
    EXPECT_EQ(
        abuf.procs.copy_mono(&abuf, rows, 0, 4, qx_no_bitmap_id, 0, -1, 8, 5, qx_no_color_index, 5),
        0);
    EXPECT_EQ(qm_closedevice(&abuf), 0);
    EXPECT_EQ(take(), "alpha 0 0 2x1 c5 d4: 15 0\n");
}

TEST_F(AlphaBufferTest, ClippingBoxInSamples)
{
    make(8, 1, 0, 1, 2);
    qm_fixed_rect box;
    abuf.procs.get_clipping_box(&abuf, &box);
    EXPECT_EQ(box.p.x, 0);
    EXPECT_EQ(box.q.x, int2fixed(200));
    EXPECT_EQ(box.q.y, int2fixed(200));
}

TEST_F(AlphaBufferTest, AbufTestComparesTheNameItself)
{
    make(8, 1);
    qx_device_memory other;
    qm_make_mem_device(&other, &mem_mono_device, mem(), 0, nullptr);
    static const char same_text[] = "image(alpha buffer)";
    other.dname = same_text;
    EXPECT_FALSE(qm_device_is_abuf(&other));
    EXPECT_FALSE(qm_device_is_abuf(target));

    qm_state *pgs = qm_state_alloc(mem());
    ASSERT_NE(pgs, nullptr);
    target->color_info.anti_alias = {2, 4};
    ASSERT_EQ(qm_setdevice_no_init(pgs, target), 0);
    EXPECT_EQ(alpha_buffer_bits(pgs), 4);
    pgs->cache_device_state = 1;
    EXPECT_EQ(alpha_buffer_bits(pgs), 2);
    rc_increment(static_cast<qx_device *>(&abuf));  // the buffer lives on the stack
    qx_set_device_only(pgs, &abuf);
    EXPECT_EQ(alpha_buffer_bits(pgs), 0) << "never nested";
    qx_set_device_only(pgs, target);
    qm_state_free(pgs);
}

struct AlphaMemTest : DeviceTest {};

TEST_F(AlphaMemTest, ColourMapsUseTheWholeAlphaDepth)
{
    qmtest::RecordingDevice *gray = recorder(10, 10, qx_dci_gray(8));
    ASSERT_GE(qm_opendevice(gray), 0);
    for (int bits : {1, 2, 4, 8}) {
        qx_device_memory adev;
        qm_make_mem_alpha_device(&adev, mem(), gray, bits);
        EXPECT_EQ(adev.color_info.depth, bits);
        EXPECT_EQ(1 << adev.alpha_log2, bits);
        const qx_color_value black[3] = {0, 0, 0}, white[3] = {65535, 65535, 65535};
        EXPECT_EQ(adev.procs.map_rgb_color(&adev, black), 0u);
        EXPECT_EQ(adev.procs.map_rgb_color(&adev, white), (1u << bits) - 1) << bits;
        EXPECT_EQ(adev.procs.map_rgb_alpha_color(&adev, 65535, 65535, 65535, 0x8000),
                  1u << (bits - 1));
        EXPECT_EQ(adev.procs.map_rgb_alpha_color(&adev, 0, 0, 0, 0x8000), 0u);
        qx_device_set_target(&adev, nullptr);
    }
    qx_device_retain(gray, false);
}

TEST_F(AlphaMemTest, CopyAlphaStoresTheSamples)
{
    qx_device_memory adev;
    qm_make_mem_alpha_device(&adev, mem(), nullptr, 4);
    adev.width = 4;
    adev.height = 2;
    adev.bitmap_memory = mem();
    ASSERT_GE(qm_opendevice(&adev), 0);
    const byte row[4] = {0x3c, 0xf1};
    EXPECT_EQ(adev.procs.copy_alpha(&adev, row, 0, 4, qx_no_bitmap_id, 0, 1, 4, 1, 1, 4), 0);
    EXPECT_EQ(adev.line_ptrs[1][0], 0x3c);
    EXPECT_EQ(adev.line_ptrs[1][1], 0xf1);
    EXPECT_EQ(adev.procs.copy_alpha(&adev, row, 0, 4, qx_no_bitmap_id, 1, 1, 2, 1, 0, 4), 0);
    EXPECT_EQ(adev.line_ptrs[1][0], 0x30) << "colour 0 clears";
    EXPECT_EQ(adev.line_ptrs[1][1], 0x01);
    EXPECT_EQ(adev.procs.copy_alpha(&adev, row, 0, 4, qx_no_bitmap_id, 0, 0, 4, 1, 1, 2),
              qm_error_rangecheck);
    qm_closedevice(&adev);
}

}  // namespace
