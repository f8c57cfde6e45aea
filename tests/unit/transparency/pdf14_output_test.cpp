// Colour encoding of the compositing device, the DeviceN parameters that
// carry its spots, and the put of the composited page onto targets: a memory
// device, a target whose put_image declines once, and a recording target for
// the pixel-by-pixel paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/param_list_c.h"
#include "color/color_fixture.h"
#include "color/icc_profile.h"
#include "device/mem_device.h"
#include "transparency/pdf14.h"

namespace {

// Drives the last stage of compositing without a full device: a hand-made device record gets a
// context, test pixels are written straight into its page buffer, and the put functions send the
// result to a target whose calls or memory are then compared. Colour encoding, soft mask profiles
// and group conversion run on the same record. The parameter tests add a list that is first
// written, then switched to reading, and then handed to the code that fills the DeviceN
// parameters. What the record holds at the end is freed with it, so borrowed data must be taken
// out before.
qm_int_rect rect(int x0, int y0, int x1, int y1) { return {{x0, y0}, {x1, y1}}; }

// A compositing-device record over a context, as the device keeps them.
struct OutputTest : colortest::ColorTest {
    pdf14_device *pdev = nullptr;
    void SetUp() override
    {
        ColorTest::SetUp();
        // Value initialisation leaves the context, colour lists and separation names null or zero,
        // which is what the checks in TearDown and the tests that expect a null list rely on.
        pdev = new pdf14_device{};
        pdev->memory = mem;
    }
    void TearDown() override
    {
        pdf14_ctx_free(pdev->ctx);
        // The lists and names have to go back to the allocator they came from, so tests that build
        // colour lists by hand also ask devn_memory for it.
        qm_memory_t *dm = devn_memory(pdev);
        if (pdev->devn_params.compressed_color_list != nullptr)
            free_compressed_color_list(dm, pdev->devn_params.compressed_color_list);
        if (pdev->devn_params.pdf14_compressed_color_list != nullptr)
            free_compressed_color_list(dm, pdev->devn_params.pdf14_compressed_color_list);
        free_separation_names(dm, &pdev->devn_params.pdf14_separations);
        free_separation_names(dm, &pdev->devn_params.separations);
        delete pdev;
        ColorTest::TearDown();
    }
    // Builds a context covering the whole device and returns its page buffer, the bottom of the
    // stack on which groups are later pushed. The component count leaves out alpha, so a page of 3
    // components takes four values per pixel in paint.
    pdf14_buf *open(int ncomp, bool additive, int w = 4, int h = 2)
    {
        pdev->width = w;
        pdev->height = h;
        pdev->color_info.num_components = ncomp;
        const qm_int_rect r = rect(0, 0, w, h);
        pdev->ctx = pdf14_ctx_new(&r, ncomp, {.additive = additive}, mem);
        EXPECT_NE(pdev->ctx, nullptr);
        return pdev->ctx->stack;
    }
    // Stores one pixel, px holding the colour planes in order and then alpha. The offset uses x
    // and y as they are, which is right only for buffers whose rectangle starts at 0, 0, as those
    // in these tests do.
    static void paint(pdf14_buf *buf, int x, int y, const std::vector<byte> &px)
    {
        for (size_t k = 0; k < px.size(); ++k)
            buf->data[k * buf->planestride + (size_t)y * buf->rowstride + x] = px[k];
        // The dirty rectangle is grown by hand because the put functions send only that area;
        // without this a painted page would count as empty. Its q corner is exclusive: painting x
        // = 2 moves q.x to 3.
        buf->dirty.p.x = std::min(buf->dirty.p.x, x);
        buf->dirty.p.y = std::min(buf->dirty.p.y, y);
        buf->dirty.q.x = std::max(buf->dirty.q.x, x + 1);
        buf->dirty.q.y = std::max(buf->dirty.q.y, y + 1);
    }
};

// ---- Encoding -------------------------------------------------------------------------------

TEST_F(OutputTest, EncodeAndDecodeRgb)
{
    pdev->color_info.num_components = 3;
    const qx_color_value cv[3] = {65535, 0, 32768};
    // Each component keeps its high byte, the first one topmost: 65535, 0 and 32768 become ff, 00
    // and 80.
    const qx_color_index color = pdf14_encode_color(pdev, cv);
    EXPECT_EQ(color, 0xff0080u);
    qx_color_value out[3];
    EXPECT_EQ(pdf14_decode_color(pdev, color, out), 0);
    EXPECT_EQ(out[0], 65535);
    EXPECT_EQ(out[1], 0);
    // Decoding repeats the byte in both halves, so 0x80 comes back as 0x8080 = 32896 and not as
    // the 32768 that went in. Only this way does 0xff return to full 65535.
    EXPECT_EQ(out[2], 32896);
    byte bytes[3];
    pdf14_unpack_additive(3, color, pdev, bytes);
    EXPECT_EQ(std::vector<byte>(bytes, bytes + 3), (std::vector<byte>{255, 0, 128}));
    // The same index unpacked for a subtractive device gives complements: 255 - 128 = 127.
    pdf14_unpack_subtractive(3, color, pdev, bytes);
    EXPECT_EQ(std::vector<byte>(bytes, bytes + 3), (std::vector<byte>{0, 255, 127}));
    // The all-ones index is never produced.
    pdev->color_info.num_components = 8;
    // Eight components of eight bits fill a 64-bit index, so full values everywhere would equal
    // the index reserved for no colour. The encoder steps down by one, a change in the lowest
    // component only.
    qx_color_value white[8];
    std::fill(white, white + 8, 65535);
    EXPECT_EQ(pdf14_encode_color(pdev, white), qx_no_color_index - 1);
}

TEST_F(OutputTest, CmykAndSpotMapsClearTheSpots)
{
    pdev->color_info.num_components = 6;
    frac out[6];
    // The 99s make a spot component that a mapping leaves unwritten visible; the fill is repeated
    // before the RGB mapping for the same reason.
    std::fill(out, out + 6, (frac)99);
    pdf14_gray_cs_to_cmyk_cm(pdev, frac_1 / 4, out);
    EXPECT_EQ(std::vector<frac>(out, out + 6),
              (std::vector<frac>{0, 0, 0, frac_1 - frac_1 / 4, 0, 0}));
    std::fill(out, out + 6, (frac)99);
    pdf14_rgb_cs_to_cmyk_cm(pdev, nullptr, frac_1, 0, 0, out);
    EXPECT_EQ(std::vector<frac>(out, out + 6), (std::vector<frac>{0, frac_1, frac_1, 0, 0, 0}));
    pdf14_cmyk_cs_to_cmyk_cm(pdev, 1, 2, 3, 4, out);
    EXPECT_EQ(std::vector<frac>(out, out + 6), (std::vector<frac>{1, 2, 3, 4, 0, 0}));
    EXPECT_EQ(pdf14_cmykspot_get_color_mapping_procs(pdev), &pdf14_DeviceCMYKspot_procs);
}

TEST_F(OutputTest, CompressedAndCustomIndicesUnpackToAdditiveBytes)
{
    // Six components, CMYK and two spots: ink values in, no-ink bytes out.
    pdev->color_info.num_components = 6;
    // Full cyan, about half yellow and a full second spot. Only three of the six colorants are in
    // use, which the index records by way of the device's colour list.
    const qx_color_value cv[6] = {0xffff, 0, 0x8000, 0, 0, 0xffff};
    const qx_color_index index = pdf14_compressed_encode_color(pdev, cv);
    // The list was null before, so the first encoding has to create it; TearDown frees it.
    ASSERT_NE(pdev->devn_params.compressed_color_list, nullptr);
    qx_color_value back[6];
    EXPECT_EQ(pdf14_compressed_decode_color(pdev, index, back), 0);
    EXPECT_EQ(back[0], 0xffff);
    EXPECT_EQ(back[1], 0);
    EXPECT_EQ(back[5], 0xffff);
    byte out[6];
    pdf14_unpack_compressed(6, index, pdev, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 255);
    // The partial ink goes through the reduced precision of the compressed index, so the check
    // allows a step of one around 127, while full and absent inks must come out exact.
    EXPECT_NEAR(out[2], 127, 1);
    EXPECT_EQ(out[5], 0);
    // The custom model decodes through the target.
    qmtest::RecordingDevice *rec =
        qmtest::make_recording_device(mem, &log, 2, 1, qx_dci_rgb(24, 255, 256));
    ASSERT_NE(rec, nullptr);
    rec->procs.decode_color = pdf14_decode_color;
    rec->color_info.num_components = 3;
    // The record only borrows the target here. The pointer is cleared again before the target is
    // released, so that nothing reaches a freed device through it.
    pdev->target = rec;
    pdf14_unpack_custom(3, 0xff0080, pdev, out);
    EXPECT_EQ(std::vector<byte>(out, out + 3), (std::vector<byte>{0, 255, 127}));
    pdev->target = nullptr;
    qx_device_retain(rec, false);
}

TEST_F(OutputTest, TheImagePathRefusesChannelCountsWithoutAColourSpace)
{
    pdf14_buf *page = open(2, true, 2, 1);
    // One painted pixel makes the dirty area non-empty; otherwise the put would return 0 before it
    // came to the channel count.
    paint(page, 0, 0, {1, 2, 255});
    qmtest::RecordingDevice *rec =
        qmtest::make_recording_device(mem, &log, 2, 1, qx_dci_rgb(24, 255, 256));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(pdf14_put_image(pdev, pgs, rec), qm_error_rangecheck);
    qx_device_retain(rec, false);
}

TEST_F(OutputTest, SoftMaskColourSwapsTheDefaultProfilesWhileOn)
{
    qmicc_manager *m = pgs->icc_manager;
    ASSERT_NE(m, nullptr);
    qmicc_profile_t *gray = m->default_gray, *rgb = m->default_rgb, *cmyk = m->default_cmyk;
    // The first increment creates the counter and swaps the profiles, and a nested one only raises
    // the count to 2. The profiles therefore stay swapped after the first decrement and return
    // with the last, which also drops the counter.
    ASSERT_EQ(pdf14_increment_smask_color(pgs, pdev), 0);
    ASSERT_NE(pdev->smaskcolor, nullptr);
    ASSERT_NE(m->smask_profiles, nullptr);
    EXPECT_EQ(m->default_gray, m->smask_profiles->smask_gray);
    EXPECT_EQ(m->default_rgb, m->smask_profiles->smask_rgb);
    EXPECT_EQ(pdf14_increment_smask_color(pgs, pdev), 0);
    EXPECT_EQ(pdev->smaskcolor->ref_count, 2);
    EXPECT_EQ(pdf14_decrement_smask_color(pgs, pdev), 0);
    EXPECT_EQ(m->default_rgb, m->smask_profiles->smask_rgb);
    EXPECT_EQ(pdf14_decrement_smask_color(pgs, pdev), 0);
    EXPECT_EQ(pdev->smaskcolor, nullptr);
    EXPECT_EQ(m->default_gray, gray);
    EXPECT_EQ(m->default_rgb, rgb);
    EXPECT_EQ(m->default_cmyk, cmyk);
    // A decrement with nothing switched on must succeed and change nothing, so callers need not
    // check first.
    EXPECT_EQ(pdf14_decrement_smask_color(pgs, pdev), 0);
}

TEST_F(OutputTest, GroupColourAndLuminosityMasksThroughIccLinks)
{
    auto load = [this](const char *name) {
        return qmicc_get_profile_handle_file(name, (int)std::strlen(name), mem);
    };
    qmicc_profile *rgb = load("default_rgb.icc"), *cmyk = load("default_cmyk.icc"),
                  *gray = load("default_gray.icc");
    ASSERT_NE(rgb, nullptr);
    ASSERT_NE(cmyk, nullptr);
    ASSERT_NE(gray, nullptr);
    pdf14_buf *page = open(4, false, 4, 2);
    pdf14_ctx *ctx = pdev->ctx;
    // An RGB group on a CMYK page whose saved set-up holds the CMYK profile.
    ASSERT_EQ(pdf14_push_transparency_group(ctx, &ctx->rect, {.isolated = true}, 3), 0);
    // This record sits on the page buffer, below the group just pushed, and tells the pop which
    // colours to convert the group into. Three group components against four here, with a profile
    // on each side, lead to the ICC conversion.
    pdf14_parent_color_t *clr = page->parent_color_info_procs;
    clr->num_components = 4;
    clr->isadditive = false;
    clr->parent_color_mapping_procs = pdf14_cmykspot_get_color_mapping_procs;
    clr->parent_blending_procs = &cmyk_blending_procs;
    // The record gets a reference of its own, apart from the one that load returned; it is given
    // back by hand when the profile is exchanged for the mask part below.
    qmicc_profile_reference(cmyk, 1);
    clr->icc_profile = cmyk;
    paint(ctx->stack, 0, 0, {255, 255, 255, 255});  // white
    paint(ctx->stack, 1, 0, {0, 0, 0, 255});        // black
    ASSERT_EQ(pdf14_pop_transparency_group(pgs, ctx, &rgb_blending_procs, 3, rgb, pdev), 0);
    // White needs no ink; black needs a lot, most of all in black.
    for (int k = 0; k < 4; ++k)
        EXPECT_LE(page->data[k * page->planestride], 2) << k;
    // Bounds are used instead of exact bytes because the result depends on the profiles' tables.
    // Plane 3 is black and plane 4 alpha, and the added 1 selects the second pixel.
    EXPECT_GT(page->data[3 * page->planestride + 1], 200);
    EXPECT_EQ(page->data[4 * page->planestride + 1], 255);

    // A luminosity mask drawn in RGB, made gray through the link from the
    // saved profile to the current one.
    clr->icc_profile = nullptr;
    qmicc_profile_reference(cmyk, -1);
    qmicc_profile_reference(rgb, 1);
    clr->icc_profile = rgb;
    // An identity transfer table leaves the luminosity as it is, so the mask bytes checked below
    // show the colour conversion alone.
    byte identity[256];
    for (int i = 0; i < 256; ++i)
        identity[i] = (byte)i;
    ASSERT_EQ(pdf14_push_transparency_mask(ctx, &ctx->rect, identity, false, 1,
                                           TRANSPARENCY_MASK_Luminosity, 3, 0, 0.0f),
              0);
    paint(ctx->stack, 0, 0, {255, 255, 255, 255});
    paint(ctx->stack, 1, 0, {0, 0, 0, 255});
    ASSERT_EQ(pdf14_pop_transparency_mask(ctx, pgs, pdev, gray), 0);
    // The pop moves the finished mask from the group stack to the mask stack, from where it would
    // apply to later painting. White must let nearly everything through and black nearly nothing.
    pdf14_buf *mask = ctx->mask_stack->rc_mask->mask_buf;
    EXPECT_GE(mask->data[0], 253);
    EXPECT_LE(mask->data[1], 2);
    // Gives back the references that the three load calls returned.
    for (qmicc_profile *p : {rgb, cmyk, gray})
        qmicc_profile_reference(p, -1);
}

// ---- Blending onto the background -----------------------------------------------------------

TEST_F(OutputTest, BlendedRowsAndBuffers)
{
    // Three pixels, one gray plane and alpha: opaque, half, transparent.
    const std::vector<byte> planes = {0, 0, 77, 0, /*alpha*/ 255, 128, 0, 0};
    byte row[3];
    // Rows are 4 bytes apart for 3 pixels, so the fourth byte is padding. Over white the half
    // pixel gives 0 + 255 * 127 / 255 = 127, and the transparent one becomes 255 whatever its
    // colour of 77.
    qx_build_blended_image_row(planes.data(), 4, 3, 1, 255, row);
    EXPECT_EQ(std::vector<byte>(row, row + 3), (std::vector<byte>{0, 127, 255}));
    std::vector<byte> buf = planes;
    // This variant blends in place, here over a background of 0, so the leftover 77 under alpha 0
    // must be replaced by 0.
    qx_blend_image_buffer(buf.data(), 3, 1, 4, 4, 1, 0);
    EXPECT_EQ(std::vector<byte>(buf.begin(), buf.begin() + 3), (std::vector<byte>{0, 0, 0}));
}

TEST_F(OutputTest, AnEmptyDirtyRectangleTouchesNoTarget)
{
    // Nothing is painted after opening, so the dirty rectangle is still empty and all three put
    // functions have to report success without a call to the target.
    open(3, true);
    qmtest::RecordingDevice *rec =
        qmtest::make_recording_device(mem, &log, 4, 2, qx_dci_rgb(24, 255, 256));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(pdf14_put_image(pdev, pgs, rec), 0);
    EXPECT_EQ(pdf14_cmykspot_put_image(pdev, pgs, rec), 0);
    EXPECT_EQ(pdf14_custom_put_image(pdev, pgs, rec), 0);
    EXPECT_TRUE(log.empty()) << qmtest::joined(log);
    qx_device_retain(rec, false);
}

// A put_image that declines the first offer and then takes one row a call.
struct PutRecord {
    std::vector<std::string> calls;
    int offers = 0;
};
// A device procedure has no argument for test data, so the record is reached through this global.
// It points at a local of the test and is set only around the one put call.
PutRecord *g_put = nullptr;
int declining_put_image(qx_device *, const byte **buffers, int num_chan, int x, int y, int width,
                        int height, int row_stride, int plane_stride, int alpha_plane_index,
                        int tag_plane_index)
{
    char line[200];
    // The first byte of each of three planes is logged, which tells blended data from raw data;
    // the page must therefore have at least three colour planes.
    std::snprintf(line, sizeof line, "%d %d %d %d %d %d %d alpha %d tag %d first %d %d %d",
                  num_chan, x, y, width, height, row_stride, plane_stride, alpha_plane_index,
                  tag_plane_index, buffers[0][0], buffers[1][0], buffers[2][0]);
    g_put->calls.push_back(line);
    // A return of 0 declines the offer and a positive value is the number of rows taken. The
    // post-increment makes only the first offer fail.
    return g_put->offers++ == 0 ? 0 : 1;
}

TEST_F(OutputTest, ADecliningPutImageGetsTheAreaBlendedAndOfferedAgain)
{
    pdf14_buf *page = open(3, true, 4, 3);
    // The two pixels span x 1 to 3 and y 0 to 2, so the offered area is 2 by 2 and starts at a
    // painted pixel in the first row but an unpainted one in the second.
    paint(page, 1, 0, {0, 0, 0, 128});
    paint(page, 2, 1, {10, 20, 30, 255});
    qmtest::RecordingDevice *rec =
        qmtest::make_recording_device(mem, &log, 4, 3, qx_dci_rgb(24, 255, 256));
    ASSERT_NE(rec, nullptr);
    rec->procs.put_image = declining_put_image;
    PutRecord put;
    g_put = &put;
    EXPECT_EQ(pdf14_put_image(pdev, pgs, rec), 0);
    g_put = nullptr;
    // The first offer carries raw data with alpha as plane 3. After the refusal the area is
    // blended over white, 0 at alpha 128 giving 127, and offered without alpha. As each call then
    // takes one row, the third starts at y = 1 with height 1. Plane stride 12 is 4 bytes times 3
    // rows.
    const std::vector<std::string> expected = {
        "3 1 0 2 2 4 12 alpha 3 tag 0 first 0 0 0",
        "3 1 0 2 2 4 12 alpha 0 tag 0 first 127 127 127",
        "3 1 1 2 1 4 12 alpha 0 tag 0 first 255 255 255",
    };
    EXPECT_EQ(put.calls, expected);
    EXPECT_TRUE(log.empty()) << qmtest::joined(log);
    qx_device_retain(rec, false);
}

TEST_F(OutputTest, WithoutPutImageThePageGoesAsAnImage)
{
    pdf14_buf *page = open(3, true, 4, 2);
    paint(page, 0, 0, {0, 0, 0, 128});
    paint(page, 3, 1, {255, 0, 0, 255});
    qx_device_memory target{};
    qm_make_mem_device(&target, &mem_true24_device, mem, -1, nullptr);
    target.width = 4;
    target.height = 2;
    target.bitmap_memory = mem;
    ASSERT_GE(qm_opendevice(&target), 0);
    for (int y = 0; y < 2; ++y)
        std::memset(qdev_mem_scan_line(&target, y), 0x11, 12);
    const qm_matrix id = {1, 0, 0, 1, 0, 0};
    ASSERT_GE(qm_setmatrix(pgs, &id), 0);
    EXPECT_EQ(pdf14_put_image(pdev, pgs, &target), 0);
    const byte *r0 = qdev_mem_scan_line(&target, 0);
    const byte *r1 = qdev_mem_scan_line(&target, 1);
    // Black at alpha 128 over white; the unpainted pixels inside the area white.
    EXPECT_EQ(std::vector<byte>(r0, r0 + 12),
              (std::vector<byte>{127, 127, 127, 255, 255, 255, 255, 255, 255, 255, 255, 255}));
    // Pixel 3 is opaque red and takes bytes 9 to 11; the nine before it belong to unpainted
    // pixels.
    EXPECT_EQ(std::vector<byte>(r1, r1 + 12),
              (std::vector<byte>{255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0}));
    EXPECT_EQ(qm_closedevice(&target), 0);
    // The output profile the image attached to the target.
    if (target.device_icc_profile != nullptr)
        qmicc_profile_reference(qmicc_prof(target.device_icc_profile), -1);
}

// ---- Pixel by pixel -------------------------------------------------------------------------

// A target that knows Cyan, Magenta, Yellow, Black and Orange (components 0
// to 4) and encodes the high bytes of its five components.
int five_comp_index(qx_device *, const char *pname, int size, int)
{
    static const char *const names[] = {"Cyan", "Magenta", "Yellow", "Black", "Orange"};
    // The length is compared as well as the bytes because the name comes as pointer and size, and
    // a mere prefix must not match.
    for (int i = 0; i < 5; ++i)
        if ((int)std::strlen(names[i]) == size && std::memcmp(names[i], pname, (size_t)size) == 0)
            return i;
    return -1;
}
qx_color_index five_comp_encode(qx_device *, const qx_color_value cv[])
{
    qx_color_index c = 0;
    // Component 0 ends up in the highest of five bytes, so a logged colour reads from left to
    // right as Cyan, Magenta, Yellow, Black, Orange.
    for (int i = 0; i < 5; ++i)
        c = (c << 8) | (cv[i] >> 8);
    return c;
}

// Points the entry at the caller's string without copying it. A test that uses this on the device
// record has to empty the separations before TearDown, which would otherwise free a string
// literal.
void set_spot(qx_devn_separations *seps, int i, const char *name)
{
    seps->names[i].size = (int)std::strlen(name);
    seps->names[i].data = (byte *)const_cast<char *>(name);
}

TEST_F(OutputTest, CmykSpotOutputDropsSeparationsTheTargetDoesNotKnow)
{
    pdf14_buf *page = open(6, false, 2, 1);
    // C M Y K, then separations Green (unknown to the target) and Orange.
    paint(page, 0, 0, {10, 20, 30, 40, 50, 60, 255});
    paint(page, 1, 0, {200, 0, 0, 0, 200, 200, 0});
    pdev->devn_params.separations.num_separations = 2;
    set_spot(&pdev->devn_params.separations, 0, "Green");
    set_spot(&pdev->devn_params.separations, 1, "Orange");
    qmtest::RecordingDevice *rec =
        qmtest::make_recording_device(mem, &log, 2, 1, qx_dci_rgb(24, 255, 256));
    ASSERT_NE(rec, nullptr);
    rec->procs.get_color_comp_index = five_comp_index;
    rec->procs.encode_color = five_comp_encode;
    EXPECT_EQ(pdf14_cmykspot_put_image(pdev, pgs, rec), 0);
    // The bytes are 0a 14 1e 28 3c, or 10, 20, 30, 40 and 60, with the leading zero not printed:
    // Green's 50 is gone and Orange's 60 moves to component 4. The second pixel has alpha 0 and
    // becomes paper, no ink at all.
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 0 0 1 1 a141e283c\n"
                                   "fill_rectangle 1 0 1 1 0\n");
    // The names are the test's: not the device's to free.
    pdev->devn_params.separations = {};
    qx_device_retain(rec, false);
}

// The CMYK-and-spot put composites each plane over the background in 16
// bits: 257 (bg + (v - bg) a / 255), rounded; the exact values of a few
// alphas over paper (bg 0) and over a full background (bg 255).
qx_color_value g_cv[5];
// Keeps the full 16-bit components, because an encoded index holds only their high bytes and would
// hide rounding differences.
qx_color_index five_comp_keep(qx_device *, const qx_color_value cv[])
{
    std::copy(cv, cv + 5, g_cv);
    return 0;
}
TEST_F(OutputTest, CmykSpotOutputCompositesInSixteenBitsOverTheBackground)
{
    struct Case {
        int v, a, bg;
        qx_color_value want;
    };
    // The case of 128 at alpha 128 over 0 shows why precision matters: 257 * 128 * 128 / 255 is
    // 16512.5 and a little, rounded to 16513. Rounding to a byte first would give 64 * 257 =
    // 16448.
    const Case cases[] = {
        {255, 128, 0, 32896}, {255, 1, 0, 257},     {128, 128, 0, 16513}, {1, 254, 0, 256},
        {200, 255, 0, 51400}, {200, 0, 0, 0},       {0, 128, 255, 32639}, {100, 64, 255, 55537},
        {255, 0, 255, 65535}, {37, 255, 255, 9509},
    };
    qmtest::RecordingDevice *rec =
        qmtest::make_recording_device(mem, &log, 1, 1, qx_dci_rgb(24, 255, 256));
    ASSERT_NE(rec, nullptr);
    rec->procs.get_color_comp_index = five_comp_index;
    rec->procs.encode_color = five_comp_keep;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.v << " at " << c.a << " over " << c.bg);
        // One pixel: the value in the black plane, alpha after the four planes.
        const byte planes[5] = {(byte)c.bg, (byte)c.bg, (byte)c.bg, (byte)c.v, (byte)c.a};
        // Starts from 1 so that the final 0 for Orange proves the component was written, not
        // merely left over from the previous case.
        std::fill(std::begin(g_cv), std::end(g_cv), (qx_color_value)1);
        ASSERT_EQ(
            qx_put_blended_image_cmykspot(rec, planes, 1, 1, 0, 0, 1, 1, 4, (byte)c.bg, nullptr),
            0);
        EXPECT_EQ(g_cv[3], c.want);
        // The first three planes equal the background, so blending must return it unchanged at
        // whatever alpha, widened by 257.
        EXPECT_EQ(g_cv[0], (qx_color_value)(c.bg * 257));
        EXPECT_EQ(g_cv[4], 0);  // no separations: Orange stays 0
    }
    qx_device_retain(rec, false);
}

TEST_F(OutputTest, CustomOutputCompositesOverTheBackground)
{
    pdf14_buf *page = open(3, true, 2, 1);
    paint(page, 0, 0, {0, 100, 255, 128});
    qmtest::RecordingDevice *rec =
        qmtest::make_recording_device(mem, &log, 2, 1, qx_dci_rgb(24, 255, 256));
    ASSERT_NE(rec, nullptr);
    rec->procs.encode_color = five_comp_encode;
    EXPECT_EQ(pdf14_custom_put_image(pdev, pgs, rec), 0);
    // 0 over white at 128 is 127 (0x7f); 100 gives 177 (0xb1); 255 stays.
    EXPECT_EQ(qmtest::joined(log), "fill_rectangle 0 0 1 1 7fb1ff0000\n");
    // A failing fill stops the put with its error.
    log.clear();
    // Set to the number of calls made so far, which makes the next one fail. The page is still
    // dirty after the first put, so the second one attempts the same fill.
    rec->fail_at = rec->calls;
    rec->fail_code = qm_error_ioerror;
    EXPECT_EQ(pdf14_custom_put_image(pdev, pgs, rec), qm_error_ioerror);
    qx_device_retain(rec, false);
}

// ---- DeviceN parameters -------------------------------------------------------------------

struct ParamTest : OutputTest {
    // Starts each test in writing mode. Tests add their values, switch the list to reading with
    // qm_c_param_list_read and only then call the code under test; restart goes back to writing
    // for another round.
    qm_c_param_list *plist = nullptr;
    void SetUp() override
    {
        OutputTest::SetUp();
        plist = qm_c_param_list_alloc(mem, "param test");
        ASSERT_NE(plist, nullptr);
        qm_c_param_list_write(plist, mem);
    }
    void TearDown() override
    {
        // The contents go first, then the list object, and last the base fixture that the
        // allocator belongs to.
        qm_c_param_list_release(plist);
        qm_free_object(mem, plist, "param test");
        OutputTest::TearDown();
    }
    // An empty writing list again.
    void restart()
    {
        qm_c_param_list_release(plist);
        qm_c_param_list_write(plist, mem);
    }
    void put_string(const char *key, const std::vector<byte> &bytes)
    {
        qm_param_string s{bytes.data(), (unsigned)bytes.size(), false};
        ASSERT_EQ(param_write_string(plist, key, &s), 0);
    }
    void put_int(const char *key, int v) { ASSERT_EQ(param_write_int(plist, key, &v), 0); }
    // Works only after the list was switched to reading. A missing key is reported under its name
    // and gives an empty vector.
    std::vector<byte> read_string(const char *key)
    {
        qm_param_string s{};
        EXPECT_EQ(param_read_string(plist, key, &s), 0) << key;
        return std::vector<byte>(s.data, s.data + s.size);
    }
};

TEST_F(ParamTest, BitMapsSerialiseIn13Or21Bytes)
{
    qm_memory_t *dm = devn_memory(pdev);
    // The root is made for 7 components and its sub-level for 6, one fewer per step down.
    // Sub-level pointers fill the table from entry 0 upwards, while bit maps run from
    // first_bit_map to entry 255.
    compressed_color_list_t *top = alloc_compressed_color_list_elem(dm, 7);
    compressed_color_list_t *sub = alloc_compressed_color_list_elem(dm, 6);
    ASSERT_NE(top, nullptr);
    ASSERT_NE(sub, nullptr);
    top->num_sub_level_ptrs = 1;
    top->u[0].sub_level_ptrs = sub;
    top->first_bit_map = 254;
    top->u[254].comp_data = {3, 3, false, 0x7, 0};   // equal counts: 13 bytes
    top->u[255].comp_data = {4, 2, true, 0xf, 0x5};  // 21 bytes
    sub->first_bit_map = 255;
    sub->u[255].comp_data = {1, 1, false, 0x10, 0};
    keyname_link_list_t *names = nullptr;
    ASSERT_EQ(
        get_param_compressed_color_list_elem(pdev, plist, top, "PDF14CompressedColorList", &names),
        0);
    qm_c_param_list_read(plist);
    const std::vector<byte> s = read_string("PDF14CompressedColorList");
    // A header of two 16-bit values, low byte first, holds the number of sub-levels and the first
    // bit map. Each map takes two counts, a flag and an 8-byte colorant set, 13 bytes; when the
    // counts differ, 8 more hold the solid colorants.
    EXPECT_EQ(s.size(), 4u + 13 + 21);
    EXPECT_EQ(std::vector<byte>(s.begin(), s.begin() + 4), (std::vector<byte>{1, 0, 254, 0}));
    // A sub-level is a parameter of its own, named after its parent plus an underscore and its
    // index.
    EXPECT_EQ(read_string("PDF14CompressedColorList_0").size(), 4u + 13);

    // Read back through the parameters: the same tree.
    devn_params_t params{};
    // Reads into a separate parameter record that TearDown does not know, so the rebuilt tree is
    // freed by hand below.
    ASSERT_EQ(pdf14_put_devn_params(pdev, &params, plist), 0);
    compressed_color_list_t *back = params.pdf14_compressed_color_list;
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->num_sub_level_ptrs, 1);
    EXPECT_EQ(back->first_bit_map, 254);
    EXPECT_EQ(back->u[255].comp_data.solid_colorants, 0x5u);
    EXPECT_TRUE(back->u[255].comp_data.solid_not_100);
    EXPECT_EQ(back->u[254].comp_data.colorants, 0x7u);
    ASSERT_NE(back->u[0].sub_level_ptrs, nullptr);
    EXPECT_EQ(back->u[0].sub_level_ptrs->u[255].comp_data.colorants, 0x10u);
    EXPECT_EQ(back->u[0].sub_level_ptrs->level_num_comp, 6);
    free_compressed_color_list(dm, back);
    free_compressed_color_list(dm, top);
    // The generated key names are collected in this chain and the list refers to them, so they are
    // freed only when all reading is done.
    free_temp_keyname_list(dm, names);
}

TEST_F(ParamTest, SpotNamesAndTheirCount)
{
    put_int("PDF14NumSpotColors", 2);
    put_string("PDF14SpotName_0", {'R', 'e', 'd'});
    put_string("PDF14SpotName_1", {'B', 'l', 'u', 'e'});
    qm_c_param_list_read(plist);
    // Stores into the device's own parameters, so the names are freed in TearDown.
    ASSERT_EQ(pdf14_put_devn_params(pdev, &pdev->devn_params, plist), 0);
    const qx_devn_separations &seps = pdev->devn_params.pdf14_separations;
    EXPECT_EQ(seps.num_separations, 2);
    EXPECT_EQ(std::string((const char *)seps.names[1].data, (size_t)seps.names[1].size), "Blue");
    EXPECT_EQ(pdev->devn_params.pdf14_compressed_color_list, nullptr);
}

TEST_F(ParamTest, SpotCountsOutsideOneTo64AreRangechecks)
{
    for (int n : {0, 65, -1}) {
        restart();
        put_int("PDF14NumSpotColors", n);
        qm_c_param_list_read(plist);
        EXPECT_EQ(pdf14_put_devn_params(pdev, &pdev->devn_params, plist), qm_error_rangecheck) << n;
        // A refused count must leave the stored one alone, or later code would look for names that
        // were never read.
        EXPECT_EQ(pdev->devn_params.pdf14_separations.num_separations, 0);
    }
}

TEST_F(ParamTest, BadColourListsAreRangechecksThatReadNothingPastTheString)
{
    // The smallest sound list: no sub-levels, one bit map at entry 255, and 4 + 13 = 17 bytes. The
    // bad ones below mostly vary a single part of it.
    const std::vector<byte> one_map = {0, 0, 255, 0, 3, 0, 3, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<std::vector<byte>> bad = {
        {},                                                        // no header
        {0, 0},                                                    // half a header
        {0, 0, 255, 0, 3, 0, 3, 0},                                // a truncated bit map
        {0, 0, 255, 0, 4, 0, 2, 0, 1, 15, 0, 0, 0, 0, 0, 0, 0},    // solid set missing
        {0, 0, 1, 1},                                              // first index 257
        {3, 0, 2, 0},                                              // sub-levels over the maps
        {1, 0, 255, 0, 3, 0, 3, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0},     // sub-level not given
        {0, 0, 255, 0, 3, 0, 9, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0},     // more non-solid than colorants
        {0, 0, 255, 0, 3, 0, 3, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0},  // a byte too many
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        restart();
        put_string("PDF14CompressedColorList", bad[i]);
        qm_c_param_list_read(plist);
        EXPECT_EQ(pdf14_put_devn_params(pdev, &pdev->devn_params, plist), qm_error_rangecheck) << i;
        // A refusal must also leave no partly built tree behind in the device's parameters.
        EXPECT_EQ(pdev->devn_params.pdf14_compressed_color_list, nullptr) << i;
    }
    // A chain of sub-levels deeper than seven levels is refused.
    restart();
    std::vector<std::string> keys = {"PDF14CompressedColorList"};  // the list keeps the keys
    // One root key and eight derived ones make nine. Without the reserve, growing the vector could
    // move the strings and invalidate the key pointers already given to the list.
    keys.reserve(9);
    for (int level = 0; level < 8; ++level) {
        const std::vector<byte> node = {1, 0, 255, 0, 3, 0, 3, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0};
        put_string(keys.back().c_str(), node);
        // The derived name is where the node just written expects its one sub-level, so each pass
        // adds a further step to the chain.
        keys.push_back(keys.back() + "_0");
    }
    qm_c_param_list_read(plist);
    EXPECT_EQ(pdf14_put_devn_params(pdev, &pdev->devn_params, plist), qm_error_rangecheck);
    // A sound one is taken.
    restart();
    put_string("PDF14CompressedColorList", one_map);
    qm_c_param_list_read(plist);
    // The same device record is used again after all the refusals, which shows that they leave it
    // able to take a valid list.
    EXPECT_EQ(pdf14_put_devn_params(pdev, &pdev->devn_params, plist), 0);
    ASSERT_NE(pdev->devn_params.pdf14_compressed_color_list, nullptr);
    EXPECT_EQ(pdev->devn_params.pdf14_compressed_color_list->u[255].comp_data.num_comp, 3);
}

}  // namespace
