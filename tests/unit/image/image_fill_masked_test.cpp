// Masked fills: a mask painted with an ordinary colour goes straight to the
// device's fill_mask; with a colour that cannot paint through a mask it is
// accumulated into a clip list and the colour fills that clip once.
#include "device/draw_fixture.h"

#include "base/lib_ctx.h"
#include "gfx/gstate_parts.h"
#include "image/image_clues.h"

namespace {

using devtest::DrawTest;

// A pattern-like colour: each fill paints index 1 on the device it is given
// and notes the rectangle it was asked for.
std::vector<std::string> *g_colour_log = nullptr;
int tile_fill(const qx_device_color *, int x, int y, int w, int h, qx_device *dev,
              qm_logical_op_t lop, const qx_rop_source_t *)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "colour %d %d %d %d %x", x, y, w, h, lop);
    g_colour_log->push_back(buf);
    return dev->procs.fill_rectangle(dev, x, y, w, h, 1);
}
const qx_device_color_type tile_type = {
    &st_bytes, qx_dc_no_save_dc, qx_dc_no_get_dev_halftone, qx_dc_no_get_phase,
    nullptr,   tile_fill,        qx_dc_default_fill_masked, nullptr,
    nullptr,   nullptr,          qx_dc_no_get_nonzero_comps};

bool is_tile_colour(const qx_device_color *pdevc) { return pdevc->type == &tile_type; }

struct FillMaskedTest : DrawTest {
    std::vector<std::string> colour_log;
    qx_gstate_halftone_procs procs{};
    const qx_gstate_halftone_procs *saved = nullptr;
    void SetUp() override
    {
        DrawTest::SetUp();
        g_colour_log = &colour_log;
        // Tiling colours held as a command list do not exist yet: this test
        // makes its own colour count as one.
        qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem());
        saved = ctx->gstate_halftone;
        procs = *saved;
        procs.dc_is_pattern1_color_clist_based = is_tile_colour;
        ctx->gstate_halftone = &procs;
    }
    void TearDown() override
    {
        qm_lib_ctx_get_interp_instance(mem())->gstate_halftone = saved;
        DrawTest::TearDown();
    }
};

// Two rows of an 8-pixel mask: pixels 0-3 of row 0 and 2-5 of row 1.
const byte mask[2] = {0xf0, 0x3c};

TEST_F(FillMaskedTest, OrdinaryColourGoesToTheDevicesFillMask)
{
    qmtest::RecordingDevice *dev = open_recorder(16, 8, qx_dci_gray(8), qmtest::rec_fill_mask);
    log.clear();
    const qx_device_color black = pure(0);
    EXPECT_EQ(qx_image_fill_masked(dev, mask, 0, 1, qx_no_bitmap_id, 3, 4, 8, 2, &black, 1, 0xf0,
                                   nullptr),
              0);
    EXPECT_EQ(qmtest::joined(log), "fill_mask 0 1 3 4 8 2 1 f0\n");
    EXPECT_TRUE(colour_log.empty());
}

TEST_F(FillMaskedTest, PatternColourPaintsThroughTheAccumulatedClipOnce)
{
    qmtest::RecordingDevice *dev = open_recorder(16, 8, qx_dci_gray(8));
    log.clear();
    qx_device_color tile{};
    tile.type = &tile_type;
    const long before = used();
    EXPECT_EQ(
        qx_image_fill_masked(dev, mask, 0, 1, qx_no_bitmap_id, 3, 4, 8, 2, &tile, 1, 0xf0, nullptr),
        0);
    // The mask's runs went to the accumulator; the target sees only the
    // colour's one fill of the accumulated box, cut to the mask's pixels.
    ASSERT_FALSE(colour_log.empty());
    EXPECT_EQ(colour_log.back(), "colour 3 4 6 2 fc");
    const std::multiset<std::pair<int, int>> want = {{3, 4}, {4, 4}, {5, 4}, {6, 4},
                                                     {5, 5}, {6, 5}, {7, 5}, {8, 5}};
    EXPECT_EQ(devtest::painted(log), want);
    EXPECT_EQ(used(), before) << "the accumulator and its clip freed";
}

TEST_F(FillMaskedTest, DeviceThatAccumulatesPatternsItselfTakesTheMaskDirectly)
{
    qmtest::RecordingDevice *dev = open_recorder(16, 8, qx_dci_gray(8), qmtest::rec_fill_mask);
    dev->procs.pattern_manage = [](qx_device *, qx_bitmap_id, qm_pattern_instance_t *, int q) {
        return q == 0 ? 1 : 0;
    };
    log.clear();
    qx_device_color tile{};
    tile.type = &tile_type;
    qx_device *out = nullptr;
    EXPECT_EQ(qx_image_fill_masked_start(dev, &tile, nullptr, mem(), &out), 0);
    EXPECT_EQ(out, dev);
}

TEST_F(FillMaskedTest, FailedAccumulationReleasesTheAccumulator)
{
    qmtest::RecordingDevice *dev = open_recorder(16, 8, qx_dci_gray(8));
    qx_device_color tile{};
    tile.type = &tile_type;
    qx_device *out = nullptr;
    const long before = used();
    ASSERT_EQ(qx_image_fill_masked_start(dev, &tile, nullptr, mem(), &out), 0);
    ASSERT_NE(out, dev);
    out->procs.fill_mask = [](qx_device *, const byte *, int, int, qx_bitmap_id, int, int, int, int,
                              const qx_device_color *, int, qm_logical_op_t,
                              const qx_clip_path *) { return (int)qm_error_ioerror; };
    // The same steps as qx_image_fill_masked, with the mask failing.
    const int code =
        out->procs.fill_mask(out, mask, 0, 1, qx_no_bitmap_id, 0, 0, 8, 2, &tile, 1, 0xf0, nullptr);
    EXPECT_EQ(code, qm_error_ioerror);
    EXPECT_EQ(qx_image_fill_masked_end(out, dev, &tile), 0)
        << "nothing accumulated, nothing painted";
    EXPECT_TRUE(colour_log.empty());
    EXPECT_EQ(used(), before);
}

}  // namespace
