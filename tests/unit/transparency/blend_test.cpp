// The blend modes and the compositing arithmetic: exact bytes for tables of
// cases.
#include <gtest/gtest.h>

#include <vector>

#include "gfx/clip_fixture.h"
#include "transparency/blend.h"

namespace {

byte blend1(int mode, int b, int s)
{
    const byte bb = (byte)b, ss = (byte)s;
    byte out = 0;
    art_blend_pixel_8(&out, &bb, &ss, 1, (qm_blend_mode_t)mode, &gray_blending_procs);
    return out;
}

struct BlendCase {
    int mode, backdrop, source, result;
};

TEST(Blend, SeparableModesGiveExactBytes)
{
    const BlendCase cases[] = {
        {BLEND_MODE_Normal, 10, 200, 200},     {BLEND_MODE_Compatible, 10, 200, 200},
        {BLEND_MODE_Multiply, 255, 255, 255},  {BLEND_MODE_Multiply, 128, 128, 64},
        {BLEND_MODE_Multiply, 0, 255, 0},      {BLEND_MODE_Screen, 0, 0, 0},
        {BLEND_MODE_Screen, 128, 128, 192},    {BLEND_MODE_Difference, 30, 200, 170},
        {BLEND_MODE_Darken, 30, 200, 30},      {BLEND_MODE_Lighten, 30, 200, 200},
        {BLEND_MODE_ColorDodge, 0, 255, 0},    {BLEND_MODE_ColorDodge, 10, 255, 255},
        {BLEND_MODE_ColorDodge, 100, 55, 128}, {BLEND_MODE_ColorBurn, 255, 0, 255},
        {BLEND_MODE_ColorBurn, 0, 10, 0},      {BLEND_MODE_ColorBurn, 200, 100, 115},
        {BLEND_MODE_Exclusion, 255, 255, 0},   {BLEND_MODE_Exclusion, 0, 255, 255},
        {BLEND_MODE_HardLight, 0, 128, 1},     {BLEND_MODE_HardLight, 200, 0, 0},
        {BLEND_MODE_Overlay, 128, 0, 1},       {BLEND_MODE_Overlay, 0, 200, 0},
        {BLEND_MODE_SoftLight, 0, 0, 0},       {BLEND_MODE_SoftLight, 128, 0, 64},
        {BLEND_MODE_SoftLight, 64, 255, 128},
    };
    for (const BlendCase &c : cases)
        EXPECT_EQ(blend1(c.mode, c.backdrop, c.source), c.result)
            << "mode " << c.mode << " b " << c.backdrop << " s " << c.source;
}

TEST(Blend, SoftLightWithSource128LeavesEveryBackdrop)
{
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(blend1(BLEND_MODE_SoftLight, b, 128), b) << b;
}

TEST(Blend, TablesHoldTheirKnownEntries)
{
    EXPECT_EQ(art_blend_soft_light_8[0], 0);
    for (int i = 54; i <= 71; ++i)
        EXPECT_EQ(art_blend_soft_light_8[i], 64) << i;
    EXPECT_EQ(art_blend_soft_light_8[254], 0);
    EXPECT_EQ(art_blend_soft_light_8[255], 0);
    EXPECT_EQ(art_blend_sq_diff_8[1], 256);
    EXPECT_EQ(art_blend_sq_diff_8[127], 16384);
    EXPECT_EQ(art_blend_sq_diff_8[128], 16384);
    EXPECT_EQ(art_blend_sq_diff_8[255], 0);
    for (int i = 0; i < 256; ++i) {
        EXPECT_LE(art_blend_soft_light_8[i], 64) << i;
        EXPECT_LE(art_blend_sq_diff_8[i], 16384) << i;
    }
}

struct BlendMessageTest : gfxtest::GfxTest {};

TEST_F(BlendMessageTest, UnknownModePrintsAndCopiesTheSource)
{
    const byte b[3] = {1, 2, 3}, s[3] = {40, 50, 60};
    byte out[3] = {};
    art_blend_pixel_8(out, b, s, 3, (qm_blend_mode_t)17, &rgb_blending_procs);
    EXPECT_EQ(err, "art_blend_pixel_8: blend mode 17 not implemented\n");
    EXPECT_EQ(std::vector<byte>(out, out + 3), std::vector<byte>(s, s + 3));

    err.clear();
    const qx_color_value b16[1] = {1000}, s16[1] = {2000};
    qx_color_value o16[1] = {};
    art_blend_pixel(o16, b16, s16, 1, BLEND_MODE_SoftLight);
    EXPECT_EQ(err, "art_blend_pixel: blend mode 11 not implemented\n");
    EXPECT_EQ(o16[0], 2000);
}

TEST(Blend, SixteenBitModes)
{
    const qx_color_value b[3] = {65535, 32768, 0}, s[3] = {65535, 32768, 65535};
    qx_color_value out[3];
    art_blend_pixel(out, b, s, 3, BLEND_MODE_Multiply);
    EXPECT_EQ(out[0], 65535);
    EXPECT_EQ(out[1], 16384);
    EXPECT_EQ(out[2], 0);
    art_blend_pixel(out, b, s, 3, BLEND_MODE_Difference);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 65535);
}

TEST(Blend, RgbLuminosityOutOfRangeLandsOnTheExtremes)
{
    // Colour: saturated red; luminosity source white: the shift takes red
    // above 255, so the channels are rescaled and red lands on 255.
    const byte red[3] = {255, 0, 0}, white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
    byte out[3];
    art_blend_luminosity_rgb_8(3, out, red, white);
    EXPECT_EQ(out[0], 255);
    EXPECT_GT(out[1], 0);
    EXPECT_EQ(out[1], out[2]);
    // Towards black: the smallest lands on 0.
    const byte cyan[3] = {0, 255, 255};
    art_blend_luminosity_rgb_8(3, out, cyan, black);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(std::min(out[1], out[2]), out[1]);
    // In range: a plain shift.
    const byte mid[3] = {100, 100, 100}, lum[3] = {120, 120, 120};
    art_blend_luminosity_rgb_8(3, out, mid, lum);
    EXPECT_EQ(std::vector<byte>(out, out + 3), (std::vector<byte>{120, 120, 120}));
    // Through the mode number with the RGB procedures.
    art_blend_pixel_8(out, red, white, 3, BLEND_MODE_Luminosity, &rgb_blending_procs);
    EXPECT_EQ(out[0], 255);
}

TEST(Blend, NonSeparableModesOfOtherModels)
{
    byte out[5];
    // One channel: luminosity gives the luminosity source, saturation the colour.
    const byte g1 = 40, g2 = 200;
    art_blend_luminosity_custom_8(1, out, &g1, &g2);
    EXPECT_EQ(out[0], 200);
    art_blend_saturation_custom_8(1, out, &g1, &g2);
    EXPECT_EQ(out[0], 40);
    // CMYK keeps channel 3 of the luminosity source, or of the colour for saturation.
    const byte c[4] = {10, 20, 30, 40}, l[4] = {50, 60, 70, 80};
    art_blend_luminosity_cmyk_8(4, out, c, l);
    EXPECT_EQ(out[3], 80);
    art_blend_saturation_cmyk_8(4, out, c, l);
    EXPECT_EQ(out[3], 40);
    // Saturation of a gray colour is the colour.
    const byte gray[3] = {90, 90, 90}, sat[3] = {0, 255, 0};
    art_blend_saturation_rgb_8(3, out, gray, sat);
    EXPECT_EQ(std::vector<byte>(out, out + 3), (std::vector<byte>{90, 90, 90}));
    // Hue and Color run both procedures without reading past n channels.
    art_blend_pixel_8(out, c, l, 3, BLEND_MODE_Hue, &rgb_blending_procs);
    art_blend_pixel_8(out, c, l, 3, BLEND_MODE_Color, &rgb_blending_procs);
    art_blend_pixel_8(out, c, l, 3, BLEND_MODE_Saturation, &rgb_blending_procs);
}

// ---- Compositing ----------------------------------------------------------------------

struct PixelCase {
    int mode;
    std::vector<byte> dst, src, result;
};

TEST(Composite, PixelAlphaCases)
{
    const PixelCase cases[] = {
        // Source alpha 0 leaves the destination.
        {BLEND_MODE_Normal, {1, 2, 3, 200}, {9, 9, 9, 0}, {1, 2, 3, 200}},
        // Destination alpha 0 takes the source.
        {BLEND_MODE_Multiply, {1, 2, 3, 0}, {9, 8, 7, 100}, {9, 8, 7, 100}},
        {BLEND_MODE_Normal, {255, 0, 0, 255}, {0, 0, 255, 128}, {127, 0, 128, 255}},
        {BLEND_MODE_Normal, {10, 20, 30, 255}, {200, 100, 50, 255}, {200, 100, 50, 255}},
        {BLEND_MODE_Difference, {255, 255, 0, 255}, {255, 255, 255, 255}, {0, 0, 255, 255}},
        {BLEND_MODE_Multiply, {128, 255, 0, 255}, {128, 128, 255, 255}, {64, 128, 0, 255}},
        // Alphas combine as a union: 128 over 128 gives 192.
        {BLEND_MODE_Normal, {0, 0, 0, 128}, {255, 255, 255, 128}, {170, 170, 170, 192}},
    };
    for (const PixelCase &c : cases) {
        std::vector<byte> d = c.dst;
        art_pdf_composite_pixel_alpha_8(d.data(), c.src.data(), 3, (qm_blend_mode_t)c.mode,
                                        &rgb_blending_procs);
        EXPECT_EQ(d, c.result) << "mode " << c.mode;
    }
}

TEST(Composite, UnionsOfAlphas)
{
    EXPECT_EQ(art_pdf_union_8(0, 0), 0);
    EXPECT_EQ(art_pdf_union_8(255, 0), 255);
    EXPECT_EQ(art_pdf_union_8(128, 128), 192);
    EXPECT_EQ(art_pdf_union_mul_8(0, 255, 255), 255);
    EXPECT_EQ(art_pdf_union_mul_8(0, 255, 128), 128);
    EXPECT_EQ(art_pdf_union_mul_8(0, 200, 0), 0);
}

TEST(Composite, GroupAlphaScalesTheSourceAndGrowsAlphaG)
{
    std::vector<byte> d = {0, 0, 0, 255};
    const std::vector<byte> s = {255, 255, 255, 255};
    byte alpha_g = 0;
    art_pdf_composite_group_8(d.data(), &alpha_g, s.data(), 3, 128, BLEND_MODE_Normal,
                              &rgb_blending_procs);
    EXPECT_EQ(d, (std::vector<byte>{128, 128, 128, 255}));
    EXPECT_EQ(alpha_g, 128);
    // Full group alpha composites directly.
    d = {0, 0, 0, 255};
    alpha_g = 0;
    art_pdf_composite_group_8(d.data(), &alpha_g, s.data(), 3, 255, BLEND_MODE_Normal,
                              &rgb_blending_procs);
    EXPECT_EQ(d, s);
    EXPECT_EQ(alpha_g, 255);
}

TEST(Composite, RecomposeOfAnUnchangedBackdropLeavesTheParent)
{
    // A non-isolated group that painted nothing has alpha_g 0: nothing happens.
    std::vector<byte> d = {10, 20, 30, 200};
    const std::vector<byte> s = {10, 20, 30, 200};
    art_pdf_recomposite_group_8(d.data(), nullptr, s.data(), 0, 3, 128, BLEND_MODE_Multiply,
                                &rgb_blending_procs);
    EXPECT_EQ(d, (std::vector<byte>{10, 20, 30, 200}));
    // Normal at full opacity copies the group pixel.
    const std::vector<byte> s2 = {50, 60, 70, 220};
    byte alpha_g = 0;
    art_pdf_recomposite_group_8(d.data(), &alpha_g, s2.data(), 100, 3, 255, BLEND_MODE_Normal,
                                &rgb_blending_procs);
    EXPECT_EQ(d, s2);
    EXPECT_EQ(alpha_g, 100);
}

TEST(Composite, UncompositeRemovesTheBackdrop)
{
    // Backdrop black at alpha 255, group painted white at alpha_g 128 over it:
    // the buffer holds 128; taking the backdrop out gives white.
    const std::vector<byte> bg = {0, 0, 0, 255}, src = {128, 128, 128, 255};
    std::vector<byte> d(4);
    art_pdf_uncomposite_group_8(d.data(), bg.data(), src.data(), 128, 3);
    EXPECT_EQ(d, (std::vector<byte>{255, 255, 255, 128}));
    art_pdf_uncomposite_group_8(d.data(), bg.data(), src.data(), 0, 3);
    EXPECT_EQ(d[3], 0);
}

TEST(Composite, KnockoutCases)
{
    // Knockout simple: shape 255 replaces whatever the destination alpha.
    for (int a_b : {0, 77, 255}) {
        std::vector<byte> d = {1, 2, 3, (byte)a_b};
        const std::vector<byte> s = {100, 110, 120, 255};
        byte shape = 0;
        art_pdf_composite_knockout_simple_8(d.data(), &shape, nullptr, s.data(), 0, 3, 200);
        EXPECT_EQ(d, (std::vector<byte>{100, 110, 120, 200})) << a_b;
        EXPECT_EQ(shape, 255);
    }
    // Shape 0 does nothing; a partial shape mixes by the shape.
    std::vector<byte> d = {0, 0, 0, 255};
    const std::vector<byte> none = {255, 255, 255, 0}, half = {255, 255, 255, 128};
    art_pdf_composite_knockout_simple_8(d.data(), nullptr, nullptr, none.data(), 0, 3, 255);
    EXPECT_EQ(d, (std::vector<byte>{0, 0, 0, 255}));
    art_pdf_composite_knockout_simple_8(d.data(), nullptr, nullptr, half.data(), 0, 3, 255);
    EXPECT_EQ(d, (std::vector<byte>{128, 128, 128, 255}));

    // Knockout isolated: full shapes copy with the masked alpha and the tag.
    d = {0, 0, 0, 255};
    byte shape = 0, tag = 16;
    const std::vector<byte> s = {90, 80, 70, 255};
    art_pdf_composite_knockout_isolated_8(d.data(), &shape, &tag, s.data(), 3, 255, 2, 128, 255);
    EXPECT_EQ(d, (std::vector<byte>{90, 80, 70, 128}));
    EXPECT_EQ(shape, 255);
    EXPECT_EQ(tag, 2);
    // A partial shape mixes and clears the untouched bit of the tag.
    d = {0, 0, 0, 255};
    shape = 0;
    tag = 16 | 1;
    art_pdf_composite_knockout_isolated_8(d.data(), &shape, &tag, s.data(), 3, 128, 4, 255, 255);
    EXPECT_EQ(d[3], 255);
    EXPECT_EQ(d[0], 45);
    EXPECT_EQ(shape, 128);
    EXPECT_EQ(tag, 5);
    // Group shape 0: nothing.
    art_pdf_composite_knockout_isolated_8(d.data(), &shape, &tag, s.data(), 3, 0, 4, 255, 255);
    EXPECT_EQ(d[0], 45);
    // Knockout between isolated groups: alpha decides.
    std::vector<byte> k = {1, 1, 1, 1};
    art_pdf_knockoutisolated_group_8(k.data(), none.data(), 3);
    EXPECT_EQ(k, (std::vector<byte>{1, 1, 1, 1}));
    art_pdf_knockoutisolated_group_8(k.data(), half.data(), 3);
    EXPECT_EQ(k, half);
}

// ---- Soft-mask planes -------------------------------------------------------------------

TEST(SoftMaskPlanes, MappingBlendAndCopy)
{
    // 2 x 1 pixels, 4-byte rows, RGB and alpha planes.
    const int rs = 4, ps = 4;
    std::vector<byte> src = {255,       0, 0, 0, /*g*/ 255, 10, 0, 0, /*b*/ 255, 0, 0, 0,
                             /*a*/ 255, 0, 0, 0};
    std::vector<byte> dst(4, 7);
    // Luminosity maps the colour by the formula where the alpha is not 0.
    smask_luminosity_mapping(1, 2, 4, rs, ps, src.data(), dst.data(), true,
                             TRANSPARENCY_MASK_Luminosity);
    EXPECT_EQ(dst[0], 255);
    EXPECT_EQ(dst[1], 7);
    {
        // Opaque colours: green, a mixture, and CMYK cyan and half black.
        std::vector<byte> rgb = {0,         40,  0, 0, /*g*/ 255, 200, 0, 0, /*b*/ 0, 90, 0, 0,
                                 /*a*/ 255, 255, 0, 0};
        std::vector<byte> out(4, 7);
        smask_luminosity_mapping(1, 2, 4, rs, ps, rgb.data(), out.data(), true,
                                 TRANSPARENCY_MASK_Luminosity);
        EXPECT_EQ(out, (std::vector<byte>{150, 139, 7, 7}));  // (int)(L * 255)
        std::vector<byte> cmyk = {255, 0, 0, 0,   0, 0, 0,   0,   0, 0,
                                  0,   0, 0, 127, 0, 0, 255, 255, 0, 0};
        smask_luminosity_mapping(1, 2, 5, rs, ps, cmyk.data(), out.data(), false,
                                 TRANSPARENCY_MASK_Luminosity);
        EXPECT_EQ(out, (std::vector<byte>{178, 128, 7, 7}));
    }
    smask_luminosity_mapping(1, 2, 4, rs, ps, src.data(), dst.data(), true,
                             TRANSPARENCY_MASK_Alpha);
    EXPECT_EQ(dst[0], 255);
    EXPECT_EQ(dst[1], 0);
    // Computed luminosity: white gives 255; where alpha is 0 the byte stays.
    dst.assign(4, 7);
    smask_luminosity_mapping(1, 2, 4, rs, ps, src.data(), dst.data(), true, 2);
    EXPECT_EQ(dst[0], 255);
    EXPECT_EQ(dst[1], 7);
    // Subtractive: no ink gives 255, full black 0.
    std::vector<byte> cmyk = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0};
    smask_luminosity_mapping(1, 2, 5, rs, ps, cmyk.data(), dst.data(), false, 2);
    EXPECT_EQ(dst[0], 255);
    EXPECT_EQ(dst[1], 0);

    std::vector<byte> planes = {200, 200, 200, 0, /*alpha*/ 0, 255, 128, 0};
    smask_blend(planes.data(), 3, 1, rs, ps);
    EXPECT_EQ(planes[0], 0);
    EXPECT_EQ(planes[1], 200);
    EXPECT_EQ(planes[2], 100);
    std::vector<byte> out(4, 0);
    smask_copy(1, 3, rs, planes.data(), out.data());
    EXPECT_EQ(out, (std::vector<byte>{0, 200, 100, 0}));
}

}  // namespace
