// Fills with a transparent tile on the compositing device: one group for
// the whole fill whatever the clip, the tile composited where the clip and
// the path (or a mask's set pixels) meet, and the tile procedures on their own.
#include <gtest/gtest.h>

#include <vector>

#include "gfx/clip_path.h"
#include "gfx/gstate_fixture.h"
#include "halftone/pattern_cache.h"
#include "support/clip_rects.h"
#include "transparency/pdf14.h"
#include "transparency/pdf14trans.h"

namespace {

struct PatternFillTest : gfxtest::GstateTest {
    pdf14_device *pdev = nullptr;
    // A 2 x 1 gray tile: black opaque, then nothing.
    byte tile_bytes[4] = {0, 0, 255, 0};
    qx_pattern_trans tt{};
    qx_color_tile tile{};
    qx_device_color dc{};
    void SetUp() override
    {
        GstateTest::SetUp();
        qx_device *target = set_recorder(8, 1);
        qx_device *dev = nullptr;
        ASSERT_EQ(qm_pdf14_device_push(mem, pgs, &dev, target, 0), 0);
        pdev = static_cast<pdf14_device *>(dev);
        qx_device_retain(dev, true);
        tt.transbytes = tile_bytes;
        tt.rowstride = 2;
        tt.planestride = 2;
        tt.n_chan = 2;
        tt.width = 2;
        tt.height = 1;
        tt.rect = {0, 0, 2, 1};
        tile.ttrans = &tt;
        tile.step_matrix = {1, 0, 0, 1, 0, 0};
        tile.is_simple = 1;
        dc.type = &qx_dc_pattern;
        dc.colors.pattern.p_tile = &tile;
    }
    void TearDown() override
    {
        qx_device_retain(pdev, false);
        GstateTest::TearDown();
    }
    // Fills 0..8 x 0..1 through a clip of the given rectangles: 0 or an error.
    int fill(std::initializer_list<qmtest_rect> rects)
    {
        qx_clip_path *clip = qx_cpath_alloc(mem, "test clip");
        EXPECT_NE(clip, nullptr);
        EXPECT_EQ(qmtest_clip_set_rects(clip, rects), 0);
        qx_path path;
        EXPECT_EQ(qx_path_init_local(&path, mem), 0);
        EXPECT_EQ(qx_path_add_rectangle(&path, 0, 0, int2fixed(8), int2fixed(1)), 0);
        const qx_fill_params params{qx_rule_winding_number, {0, 0}, 1.0f};
        const int code = pdev->procs.fill_path(pdev, pgs, &path, &params, &dc, clip);
        qx_path_free(&path, "test path");
        qx_cpath_free(clip, "test clip");
        return code;
    }
    // The page buffer's gray and alpha, pixel by pixel.
    std::vector<int> page(int plane)
    {
        std::vector<int> out;
        const pdf14_buf *buf = pdev->ctx->stack;
        for (int x = 0; x < 8; ++x)
            out.push_back(buf->data[(size_t)plane * buf->planestride + x]);
        return out;
    }
};

TEST_F(PatternFillTest, OneGroupWhateverTheClipRectangles)
{
    ASSERT_TRUE(pdf14_is_transparent_tile_color(&dc));
    const pdf14_buf *page_buf = pdev->ctx->stack;
    const long before = memory.allocations_named("pdf14_buf_new");
    ASSERT_EQ(fill({{0, 0, 8, 1}}), 0);
    const long one = memory.allocations_named("pdf14_buf_new") - before;
    EXPECT_EQ(pdev->ctx->stack, page_buf);
    EXPECT_EQ(page(1), (std::vector<int>{255, 0, 255, 0, 255, 0, 255, 0}));
    EXPECT_GT(one, 0);

    pdf14_ctx_free(pdev->ctx);
    const qm_int_rect r{{0, 0}, {8, 1}};
    pdev->ctx = pdf14_ctx_new(&r, 1, {.additive = true}, mem);
    ASSERT_NE(pdev->ctx, nullptr);
    page_buf = pdev->ctx->stack;
    const long mid = memory.allocations_named("pdf14_buf_new");
    ASSERT_EQ(fill({{0, 0, 1, 1}, {3, 0, 5, 1}, {6, 0, 7, 1}}), 0);
    EXPECT_EQ(memory.allocations_named("pdf14_buf_new") - mid, one);
    EXPECT_EQ(pdev->ctx->stack, page_buf);
    EXPECT_EQ(page(1), (std::vector<int>{255, 0, 0, 0, 255, 0, 255, 0}));
    EXPECT_EQ(page(0), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(PatternFillTest, AMaskFillsItsSetPixelsInOneGroup)
{
    // Bits 1101 1111 at x = 0: the tile's black where the bit and the tile
    // are set (even pixels), through a clip of pixels 0 to 6.
    const byte mask[1] = {0xdf};
    qx_clip_path *clip = qx_cpath_alloc(mem, "test clip");
    ASSERT_NE(clip, nullptr);
    ASSERT_EQ(qmtest_clip_set_rects(clip, {{0, 0, 6, 1}}), 0);
    const long before = memory.allocations_named("pdf14_buf_new");
    ASSERT_EQ(
        pdev->procs.fill_mask(pdev, mask, 0, 1, qx_no_bitmap_id, 0, 0, 8, 1, &dc, 1, 0xfc, clip),
        0);
    qx_cpath_free(clip, "test clip");
    EXPECT_EQ(page(1), (std::vector<int>{255, 0, 0, 0, 255, 0, 0, 0}));
    const long one = memory.allocations_named("pdf14_buf_new") - before;
    EXPECT_GT(one, 0);
    // An empty mask rectangle pushes nothing.
    ASSERT_EQ(
        pdev->procs.fill_mask(pdev, mask, 0, 1, qx_no_bitmap_id, 0, 0, 0, 1, &dc, 1, 0xfc, nullptr),
        0);
    EXPECT_EQ(memory.allocations_named("pdf14_buf_new") - before, one);
}

TEST_F(PatternFillTest, AnAlphaMaskScalesTheTilesAlphaByItsCoverage)
{
    // 4 bits a pixel: F F 0 F 8 8 4 F over the tile's black at even pixels.
    const byte mask4[4] = {0xff, 0x0f, 0x88, 0x4f};
    const long before = memory.allocations_named("pdf14_buf_new");
    ASSERT_EQ(pdev->procs.fill_mask(pdev, mask4, 0, 4, qx_no_bitmap_id, 0, 0, 8, 1, &dc, 4, 0xfc,
                                    nullptr),
              0);
    const long one = memory.allocations_named("pdf14_buf_new") - before;
    EXPECT_GT(one, 0);
    EXPECT_EQ(page(1), (std::vector<int>{255, 0, 0, 0, 136, 0, 68, 0}));
    EXPECT_EQ(page(0), (std::vector<int>(8, 0)));

    // 2 bits a pixel, 3 3 2 1 3 3 3 3, through a clip of pixels 0 to 4: one
    // group again.
    pdf14_ctx_free(pdev->ctx);
    const qm_int_rect r{{0, 0}, {8, 1}};
    pdev->ctx = pdf14_ctx_new(&r, 1, {.additive = true}, mem);
    ASSERT_NE(pdev->ctx, nullptr);
    const byte mask2[2] = {0xf9, 0xff};
    qx_clip_path *clip = qx_cpath_alloc(mem, "test clip");
    ASSERT_NE(clip, nullptr);
    ASSERT_EQ(qmtest_clip_set_rects(clip, {{0, 0, 4, 1}}), 0);
    const long mid = memory.allocations_named("pdf14_buf_new");
    ASSERT_EQ(
        pdev->procs.fill_mask(pdev, mask2, 0, 2, qx_no_bitmap_id, 0, 0, 8, 1, &dc, 2, 0xfc, clip),
        0);
    qx_cpath_free(clip, "test clip");
    EXPECT_EQ(memory.allocations_named("pdf14_buf_new") - mid, one);
    EXPECT_EQ(page(1), (std::vector<int>{255, 0, 170, 0, 0, 0, 0, 0}));
}

TEST_F(PatternFillTest, AnUncolouredTilePaintsItsAlphaInTheColour)
{
    // The same tile as an uncoloured pattern's in white: the tile's alpha,
    // the colour's gray.
    qx_device_color masked{};
    masked.type = &qx_dc_pure_masked;
    masked.colors.pure = 0xff;
    masked.mask.m_tile = &tile;
    EXPECT_TRUE(pdf14_is_uncoloured_transparent_tile(&masked));
    EXPECT_FALSE(pdf14_is_uncoloured_transparent_tile(&dc));
    EXPECT_FALSE(pdf14_is_transparent_tile_color(&masked));
    qx_path path;
    ASSERT_EQ(qx_path_init_local(&path, mem), 0);
    ASSERT_EQ(qx_path_add_rectangle(&path, 0, 0, int2fixed(8), int2fixed(1)), 0);
    const qx_fill_params params{qx_rule_winding_number, {0, 0}, 1.0f};
    ASSERT_EQ(pdev->procs.fill_path(pdev, pgs, &path, &params, &masked, nullptr), 0);
    qx_path_free(&path, "test path");
    EXPECT_EQ(page(1), (std::vector<int>{255, 0, 255, 0, 255, 0, 255, 0}));
    EXPECT_EQ(page(0), (std::vector<int>{255, 0, 255, 0, 255, 0, 255, 0}));
    // The tile itself is untouched: its colour plane stays black.
    EXPECT_EQ(tile_bytes[0], 0);
    // An alpha mask with the uncoloured tile: coverage 8 of 15 at pixel 0.
    const byte mask4[4] = {0x80, 0x00, 0x00, 0x00};
    pdf14_ctx_free(pdev->ctx);
    const qm_int_rect r{{0, 0}, {8, 1}};
    pdev->ctx = pdf14_ctx_new(&r, 1, {.additive = true}, mem);
    ASSERT_NE(pdev->ctx, nullptr);
    ASSERT_EQ(pdev->procs.fill_mask(pdev, mask4, 0, 4, qx_no_bitmap_id, 0, 0, 8, 1, &masked, 4,
                                    0xfc, nullptr),
              0);
    EXPECT_EQ(page(1), (std::vector<int>{136, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(page(0)[0], 255);
    // A masked colour whose tile is no transparency buffer is left alone.
    tile.ttrans = nullptr;
    EXPECT_FALSE(pdf14_is_uncoloured_transparent_tile(&masked));
}

TEST_F(PatternFillTest, AClipOutsideThePathPushesNothing)
{
    const long before = memory.allocations_named("pdf14_buf_new");
    ASSERT_EQ(fill({{9, 0, 12, 1}}), 0);
    EXPECT_EQ(memory.allocations_named("pdf14_buf_new"), before);
    EXPECT_EQ(page(1), (std::vector<int>(8, 0)));
}

TEST_F(PatternFillTest, TilesOfAnotherChannelCountOrWithoutBytesPaintNothing)
{
    tt.n_chan = 4;
    EXPECT_EQ(fill({{0, 0, 8, 1}}), 0);
    tt.n_chan = 2;
    tt.transbytes = nullptr;
    EXPECT_EQ(fill({{0, 0, 8, 1}}), 0);
    EXPECT_EQ(page(1), (std::vector<int>(8, 0)));
}

TEST_F(PatternFillTest, TheBlendingProcedureCompositesEachCopy)
{
    // Two tile pixels of half-opaque white over a destination of half-opaque
    // black: Normal gives alpha 192 and gray 170.
    byte src[4] = {255, 255, 128, 128};
    byte dst_bytes[4] = {0, 0, 128, 128};
    qx_pattern_trans s{}, d{};
    s.transbytes = src;
    s.rowstride = s.planestride = s.width = 2;
    s.height = 1;
    s.n_chan = 2;
    s.blending_procs = &rgb_blending_procs;
    s.blending_mode = BLEND_MODE_Normal;
    d = s;
    d.transbytes = dst_bytes;
    qx_color_tile t{};
    t.ttrans = &s;
    ASSERT_EQ(tile_rect_trans_blend(0, 0, 2, 1, 0, 0, &t, &d), 0);
    EXPECT_EQ(dst_bytes[2], 192);
    EXPECT_EQ(dst_bytes[3], 192);
    EXPECT_EQ(dst_bytes[0], 170);
    EXPECT_EQ(dst_bytes[1], 170);
}

}  // namespace
