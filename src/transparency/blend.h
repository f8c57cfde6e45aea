// The pixel arithmetic of the transparency model at 8 bits a component: the
// seventeen blend modes, compositing one pixel onto another with alpha and
// shape, the union of alphas, composing a finished group pixel onto its
// parent, and turning a finished soft-mask group into a one-plane mask.
//
// All values are additive bytes (255 = full light); the callers complement
// subtractive colours on the way in and out. A pixel is n colour bytes then
// its alpha (n <= 64). Products a * b / 255 round as t = a * b + 128,
// (t + (t >> 8)) >> 8, so that results are exact to the byte.
#pragma once

#include <cstdint>

#include "base/memory.h"
#include "device/device_color.h"

struct qmiccmanage_link;

// Blend modes, numbered as the transparency operators accept them.
enum qm_blend_mode_t : int {
    BLEND_MODE_Normal = 0,
    BLEND_MODE_Multiply = 1,
    BLEND_MODE_Screen = 2,
    BLEND_MODE_Difference = 3,
    BLEND_MODE_Darken = 4,
    BLEND_MODE_Lighten = 5,
    BLEND_MODE_ColorDodge = 6,
    BLEND_MODE_ColorBurn = 7,
    BLEND_MODE_Exclusion = 8,
    BLEND_MODE_HardLight = 9,
    BLEND_MODE_Overlay = 10,
    BLEND_MODE_SoftLight = 11,
    BLEND_MODE_Luminosity = 12,
    BLEND_MODE_Hue = 13,
    BLEND_MODE_Saturation = 14,
    BLEND_MODE_Color = 15,
    BLEND_MODE_Compatible = 16,  // behaves as Normal
};
inline constexpr int MAX_BLEND_MODE = BLEND_MODE_Compatible;

// Colour bytes of a pixel work array; a pixel is these and its alpha.
inline constexpr int ART_MAX_CHAN = 64;

// The non-separable modes of a colour model: (n, destination, colour, other).
struct pdf14_blending_procs_s {
    // Destination: hue and saturation of the colour, luminosity of the other.
    void (*blend_luminosity)(int n_chan, byte *dst, const byte *backdrop, const byte *src);
    // Destination: the colour rescaled to the other's saturation.
    void (*blend_saturation)(int n_chan, byte *dst, const byte *backdrop, const byte *src);
};
typedef pdf14_blending_procs_s pdf14_blending_procs_t;

extern const pdf14_blending_procs_t rgb_blending_procs;
extern const pdf14_blending_procs_t cmyk_blending_procs;
extern const pdf14_blending_procs_t gray_blending_procs;
extern const pdf14_blending_procs_t custom_blending_procs;

// 255 * (D(x) - x) for the backdrop x = b / 255 of SoftLight, and
// 65536 * x * (1 - x).
extern const byte art_blend_soft_light_8[256];
extern const int art_blend_sq_diff_8[256];

// The blended colour B(backdrop, src) of n channels (alpha not involved). A
// mode above 16 prints a message and copies the source.
void art_blend_pixel_8(byte *dst, const byte *backdrop, const byte *src, int n_chan,
                       qm_blend_mode_t blend_mode, const pdf14_blending_procs_t *pblend_procs);
// The same on 16-bit components for the separable modes (no SoftLight, no
// non-separable modes: those print a message and copy the source).
void art_blend_pixel(qx_color_value *dst, const qx_color_value *backdrop, const qx_color_value *src,
                     int n_chan, qm_blend_mode_t blend_mode);

void art_blend_luminosity_rgb_8(int n_chan, byte *dst, const byte *backdrop, const byte *src);
void art_blend_luminosity_cmyk_8(int n_chan, byte *dst, const byte *backdrop, const byte *src);
void art_blend_luminosity_custom_8(int n_chan, byte *dst, const byte *backdrop, const byte *src);
void art_blend_saturation_rgb_8(int n_chan, byte *dst, const byte *backdrop, const byte *src);
void art_blend_saturation_cmyk_8(int n_chan, byte *dst, const byte *backdrop, const byte *src);
void art_blend_saturation_custom_8(int n_chan, byte *dst, const byte *backdrop, const byte *src);

// a or b: 255 - (255 - a)(255 - b) / 255; the second scaled by mask first.
byte art_pdf_union_8(byte alpha1, byte alpha2);
byte art_pdf_union_mul_8(byte alpha1, byte alpha2, byte alpha_mask);

// Composites src over dst in place with src's alpha and the blend mode.
void art_pdf_composite_pixel_alpha_8(byte *dst, const byte *src, int n_chan,
                                     qm_blend_mode_t blend_mode,
                                     const pdf14_blending_procs_t *pblend_procs);
// An isolated group pixel onto its parent with the group alpha; the
// parent's alpha_g (or none) gains the composed alpha.
void art_pdf_composite_group_8(byte *dst, byte *dst_alpha_g, const byte *src, int n_chan,
                               byte alpha, qm_blend_mode_t blend_mode,
                               const pdf14_blending_procs_t *pblend_procs);
// A non-isolated group pixel (its buffer began as the backdrop) onto its
// parent: the backdrop is taken out again with src_alpha_g first.
void art_pdf_recomposite_group_8(byte *dst, byte *dst_alpha_g, const byte *src, byte src_alpha_g,
                                 int n_chan, byte alpha, qm_blend_mode_t blend_mode,
                                 const pdf14_blending_procs_t *pblend_procs);
// dst gets the group pixel with the backdrop taken out, alpha src_alpha_g.
void art_pdf_uncomposite_group_8(byte *dst, const byte *src_bg, const byte *src, byte src_alpha_g,
                                 int n_chan);
// src replaces dst where src has alpha.
void art_pdf_knockoutisolated_group_8(byte *dst, const byte *src, int n_chan);
// A source whose alpha byte is its shape, painted with opacity into a
// knockout group; the tag arguments are accepted and not used.
void art_pdf_composite_knockout_simple_8(byte *dst, byte *dst_shape, byte *dst_tag, const byte *src,
                                         byte tag, int n_chan, byte opacity);
// An isolated knockout group pixel with its shape onto the parent.
void art_pdf_composite_knockout_isolated_8(byte *dst, byte *dst_shape, byte *dst_tag,
                                           const byte *src, int n_chan, byte shape, byte tag,
                                           byte alpha_mask, byte shape_mask);

// Mask subtypes of a soft-mask buffer.
enum : int {
    TRANSPARENCY_MASK_Alpha = 0,
    TRANSPARENCY_MASK_Luminosity = 1,
};

// One plane of mask values from the planar source (n_chan planes, alpha
// last): subtype 0 copies the alpha plane; Luminosity (and any other
// subtype) computes the luminosity where the alpha is not 0, leaving dst
// elsewhere.
void smask_luminosity_mapping(int num_rows, int num_cols, int n_chan, int row_stride,
                              int plane_stride, const byte *src, byte *dst, bool isadditive,
                              int SMask_SubType);
// Plane 0 times plane 1 (the alpha), in place.
void smask_blend(byte *src, int width, int height, int rowstride, int planestride);
// Rows of width bytes from src to dst.
void smask_copy(int num_rows, int num_cols, int row_stride, const byte *src, byte *dst);
// The n_chan - 1 colour planes of src to one gray plane through the link.
void smask_icc(int num_rows, int num_cols, int n_chan, int row_stride, int plane_stride,
               const byte *src, byte *des, qmiccmanage_link *icclink);
