// The mask clipping device: rectangles and bitmaps reach the target only
// under the mask's 1 bits, in bands of the buffer's rows; runs of the mask
// merge into rectangles; a mask too wide for the buffer is VMerror.
#include <map>
#include <utility>

#include "image/image_fixture.h"
#include "image/image_mask_clip.h"

namespace {

using imagetest::ImageTest;
using Bytes = std::vector<byte>;
// The all-ones index stands for a transparent colour here: paint_copy_mono records nothing for a
// bit that maps to it, so an unpainted pixel is a missing map entry rather than a pixel of colour
// 0.
constexpr qx_color_index none = ~(qx_color_index)0;

// Device pixels the target's copy_mono set, and the calls.
std::map<std::pair<int, int>, qx_color_index> *g_pixels = nullptr;
// A device procedure is a plain function with no test object to hand, so the count and the pixel
// map are globals that SetUp points at the current test and resets.
int g_calls = 0;
int paint_copy_mono(qx_device *, const byte *data, int data_x, int raster, qx_bitmap_id, int x,
                    int y, int w, int h, qx_color_index zero, qx_color_index one)
{
    ++g_calls;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            // Bits run from the high end of each byte. With data_x 3 and i 6, b is 9: byte 1 of
            // the row, shifted right by 6, which is its second bit from the left.
            const int b = data_x + i;
            const int bit = (data[(std::size_t)j * raster + (b >> 3)] >> (7 - (b & 7))) & 1;
            const qx_color_index c = bit ? one : zero;
            if (c != none)
                (*g_pixels)[{x + i, y + j}] = c;
        }
    return 0;
}

struct MaskClipTest : ImageTest {
    qx_device *target = nullptr;
    std::map<std::pair<int, int>, qx_color_index> pixels;
    qx_device_mask_clip *cdev = nullptr;
    void SetUp() override
    {
        ImageTest::SetUp();
        target = set_gray_device(64, 64);
        // Only copy_mono is replaced, so the map shows just what the clipping device sends on
        // through that procedure, fills included.
        target->procs.copy_mono = paint_copy_mono;
        g_pixels = &pixels;
        g_calls = 0;
        cdev = new qx_device_mask_clip;
    }
    void TearDown() override
    {
        // The device was initialised with the base fixture's mem, so it must be finished before
        // ImageTest::TearDown runs.
        qx_mask_clip_finish(cdev);
        delete cdev;
        ImageTest::TearDown();
    }
    int init(const Bytes &mask, uint raster, int w, int h, int tx, int ty)
    {
        return qx_mask_clip_initialize(cdev, &qm_mask_clip_device, mask.data(), raster, w, h,
                                       target, tx, ty, mem);
    }
};

// A 4 x 3 mask: rows 1100, 0110, 0110.
const Bytes small_mask{0xc0, 0x60, 0x60};

TEST_F(MaskClipTest, FillPaintsOnlyUnderTheMask)
{
    ASSERT_EQ(init(small_mask, 1, 4, 3, 10, 20), 0);
    EXPECT_EQ(cdev->procs.fill_rectangle(cdev, 0, 0, 64, 64, 7), 0);
    // Mask pixel (0, 0) lands on (10, 20). Row 1100 gives x 10 and 11 at y 20; the two rows 0110
    // give x 11 and 12 at y 21 and 22.
    std::map<std::pair<int, int>, qx_color_index> want{{{10, 20}, 7}, {{11, 20}, 7}, {{11, 21}, 7},
                                                       {{12, 21}, 7}, {{11, 22}, 7}, {{12, 22}, 7}};
    EXPECT_EQ(pixels, want);
    g_calls = 0;
    EXPECT_EQ(cdev->procs.fill_rectangle(cdev, 30, 30, 5, 5, 7), 0);
    EXPECT_EQ(g_calls, 0) << "a rectangle outside the mask paints nothing";
}

TEST_F(MaskClipTest, CopyMonoPaintsColour0UnderTheMaskThenColour1WhereTheSourceIsSet)
{
    ASSERT_EQ(init(small_mask, 1, 4, 3, 0, 0), 0);
    const Bytes src{0xa0, 0xa0, 0xa0};  // 1010 on every row
    EXPECT_EQ(cdev->procs.copy_mono(cdev, src.data(), 0, 1, qx_no_bitmap_id, 0, 0, 4, 3, 1, 2), 0);
    // On row 0 the mask leaves x 0 and 1, where the source bits 1 and 0 give colours 2 and 1. On
    // the other rows it leaves x 1 and 2, with bits 0 and 1. The map keeps the last colour written
    // to a pixel.
    std::map<std::pair<int, int>, qx_color_index> want{{{0, 0}, 2}, {{1, 0}, 1}, {{1, 1}, 1},
                                                       {{2, 1}, 2}, {{1, 2}, 1}, {{2, 2}, 2}};
    EXPECT_EQ(pixels, want);
    pixels.clear();
    // Colour 1 transparent: the 0 bits paint colour 0.
    EXPECT_EQ(cdev->procs.copy_mono(cdev, src.data(), 0, 1, qx_no_bitmap_id, 0, 0, 4, 3, 5, none),
              0);
    // The source's 0 bits are columns 1 and 3, and the mask covers only column 1 of these on each
    // row.
    std::map<std::pair<int, int>, qx_color_index> inverted{{{1, 0}, 5}, {{1, 1}, 5}, {{1, 2}, 5}};
    EXPECT_EQ(pixels, inverted);
    pixels.clear();
    EXPECT_EQ(
        cdev->procs.copy_mono(cdev, src.data(), 0, 1, qx_no_bitmap_id, 0, 0, 4, 3, none, none), 0);
    EXPECT_TRUE(pixels.empty());
}

TEST_F(MaskClipTest, TallMasksGoInBands)
{
    const int h = 5000;
    Bytes mask((size_t)h, 0x80);
    ASSERT_EQ(init(mask, 1, 8, h, 0, 0), 0);
    const int band = cdev->mdev.height;
    EXPECT_GT(band, 0);
    EXPECT_LE(band, qx_mask_clip_band_rows(1));
    // Integer division gives 3276 rows at most for a one-byte raster, so 5000 rows need at least
    // two bands.
    EXPECT_EQ(qx_mask_clip_band_rows(1), 16384 / 5);
    // The fixture's target is 64 rows high; it is raised so that the last row, y 4999, lies inside
    // it.
    target->height = h;
    Bytes src((size_t)h, 0xff);
    EXPECT_EQ(cdev->procs.copy_mono(cdev, src.data(), 0, 1, qx_no_bitmap_id, 0, 0, 8, h, none, 3),
              0);
    // One call per band, rounded up: a band of 3276 rows would give (5000 + 3275) / 3276 = 2.
    EXPECT_EQ(g_calls, (h + band - 1) / band);
    EXPECT_EQ(pixels.size(), (size_t)h) << "column 0 of every row";
    EXPECT_EQ(pixels.count({0, h - 1}), 1u);
}

TEST_F(MaskClipTest, MaskTooWideForTheBufferIsVMerror)
{
    const uint raster = 16381;
    Bytes mask(raster, 0xff);
    EXPECT_EQ(init(mask, raster, (int)raster * 8, 1, 0, 0), qm_error_VMerror);
    EXPECT_EQ(qm_error_VMerror, -25);
    EXPECT_EQ(cdev->mdev.base, nullptr);
    // copy_mono falls back to painting through fill_rectangle.
    const byte src = 0x80;
    // The device must stay usable after the failed init: only the buffer is absent, while the mask
    // and target still serve this call.
    EXPECT_EQ(cdev->procs.copy_mono(cdev, &src, 0, 1, qx_no_bitmap_id, 0, 0, 1, 1, none, 4), 0);
    EXPECT_EQ(pixels[std::make_pair(0, 0)], 4u);
}

TEST_F(MaskClipTest, IdenticalRunsOnSuccessiveRowsMerge)
{
    const Bytes mask{0x66, 0x66, 0x60};  // 0110 0110 twice, then 0110 0000
    ASSERT_EQ(init(mask, 1, 8, 3, 0, 0), 0);
    std::vector<std::string> rects;
    // The lambda captures nothing, so it converts to a function pointer, and the result vector
    // travels through ctx.
    auto proc = [](void *ctx, int x, int y, int w, int h) {
        static_cast<std::vector<std::string> *>(ctx)->push_back(
            std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
            std::to_string(h));
        return 0;
    };
    EXPECT_EQ(clip_runs_enumerate(cdev, 0, 0, 8, 3, proc, &rects), 0);
    EXPECT_EQ(rects,
              (std::vector<std::string>{"1 0 2 1", "5 0 2 1", "1 1 2 1", "5 1 2 1", "1 2 2 1"}))
        << "only the pending rectangle (the row's last run) can grow, and a second run "
           "intervenes";
    rects.clear();
    // The same device is initialised a second time, so the first mask is finished here; TearDown
    // finishes the second.
    qx_mask_clip_finish(cdev);
    const Bytes same{0x3c, 0x3c};
    ASSERT_EQ(init(same, 1, 8, 2, 4, 4), 0);
    EXPECT_EQ(clip_runs_enumerate(cdev, 0, 0, 64, 64, proc, &rects), 0);
    // 0x3c sets columns 2 to 5. The offset of 4 turns them into x 6, width 4, and the two equal
    // rows join into height 2 from y 4.
    EXPECT_EQ(rects, (std::vector<std::string>{"6 4 4 2"})) << "one rectangle of height 2";
}

}  // namespace
