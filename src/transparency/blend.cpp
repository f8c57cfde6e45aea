// The blend modes and compositing arithmetic of blend.h.
#include "transparency/blend.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/lib_ctx.h"
#include "color/icc_cms.h"
#include "color/icc_link.h"
#include "transparency/buffer_convert.h"

namespace {

// a * b / 255 rounded, for bytes.
inline int mul8(int a, int b)
{
    // Divides by 255 without a division; adding t >> 8 corrects for shifting by 256. For 128 *
    // 128, t is 16512, t >> 8 is 64, and 16576 >> 8 gives 64 (exactly 64.25). A factor of 255
    // returns the other factor unchanged.
    const int t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}
// The same for a signed first factor (arithmetic shifts: may be negative).
inline int mul8s(int d, int b)
{
    // For d = -100 and b = 128, t is -12672, t >> 8 is -50, and -12722 >> 8 gives -50. The shifts
    // must round down for negative values; a division, which truncates towards zero, would give
    // other results.
    const int t = d * b + 128;
    return (t + (t >> 8)) >> 8;
}
// The union of two coverages, a + b - ab, computed through the complements: 128 with 128 gives 255
// - 63 = 192. The result is not below either input.
inline int union8(int a, int b) { return 255 - mul8(255 - a, 255 - b); }

// One channel of a separable mode (0 to 11).
int blend_separable(int b, int s, int mode)
{
    // b is the backdrop and s the source, both 0 to 255. The formulas are not all symmetric, so
    // swapping the two changes modes such as ColorDodge and SoftLight.
    switch (mode) {
    case BLEND_MODE_Multiply:
        return mul8(b, s);
    case BLEND_MODE_Screen:
        return 255 - mul8(255 - b, 255 - s);
    case BLEND_MODE_Difference:
        return std::abs(b - s);
    case BLEND_MODE_Darken:
        return std::min(b, s);
    case BLEND_MODE_Lighten:
        return std::max(b, s);
    case BLEND_MODE_ColorDodge: {
        // Black stays black even under a full source, so this test comes before the division.
        // Below, b < d also guarantees that d is not 0. The quotient is 255 * b / d rounded: b =
        // 50 and s = 155 give d = 100 and 25600 / 200 = 128.
        if (b == 0)
            return 0;
        const int d = 255 - s;
        return b < d ? (510 * b + d) / (2 * d) : 255;
    }
    case BLEND_MODE_ColorBurn: {
        // The mirror image of ColorDodge: white stays white, and e < s keeps the divisor above 0.
        // For b = 205 and s = 100, e is 50 and the result is 255 - 128 = 127.
        if (b == 255)
            return 255;
        const int e = 255 - b;
        return e < s ? 255 - (510 * e + s) / (2 * s) : 0;
    }
    case BLEND_MODE_Exclusion: {
        // Both products are summed before the one rounding step, so no error builds up between
        // them. Two full inputs cancel out to 0.
        const int t = (255 - b) * s + b * (255 - s) + 128;
        return (t + (t >> 8)) >> 8;
    }
    case BLEND_MODE_HardLight:
    case BLEND_MODE_Overlay: {
        // The two modes share one formula that is symmetric in b and s; they differ just in which
        // operand picks the half. Both halves stay within 0 to 65025: at most 2 * 127 * 255 =
        // 64770 below 128, and at least 65025 - 2 * 127 * 255 = 255 from 128 up.
        const int test = mode == BLEND_MODE_HardLight ? s : b;
        const int t = test >= 128 ? 65025 - 2 * (255 - b) * (255 - s) : 2 * b * s;
        const int t1 = t + 128;
        return (t1 + (t1 >> 8)) >> 8;
    }
    case BLEND_MODE_SoftLight:
        // A dark source lowers the backdrop and a light one raises it, each by a table entry for b
        // weighted by the distance of s from the middle. For b = 128 and s = 0 the entry is 16384,
        // so 255 * 16384 + 32768 shifted by 16 is 64 and the result is 64.
        if (s < 128)
            return b - (((255 - 2 * s) * art_blend_sq_diff_8[b] + 32768) >> 16);
        return b + mul8s(2 * s - 255, art_blend_soft_light_8[b]);
    default:  // Normal, Compatible
        return s;
    }
}

// Luminosity of three additive channels.
inline int lum_rgb(const byte *x) { return (77 * x[0] + 151 * x[1] + 28 * x[2] + 128) >> 8; }

}  // namespace

// Indexed by the backdrop byte and used by SoftLight for s of 128 and up. The first and last
// entries are 0, so black and white backdrops come through unchanged.
const byte art_blend_soft_light_8[256] = {
    0,  3,  6,  9,  11, 14, 16, 19, 21, 23, 26, 28, 30, 32, 33, 35, 37, 39, 40, 42, 43, 45, 46, 47,
    48, 49, 51, 52, 53, 53, 54, 55, 56, 57, 57, 58, 58, 59, 60, 60, 60, 61, 61, 62, 62, 62, 62, 63,
    63, 63, 63, 63, 63, 63, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64,
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 62, 62, 62, 62, 62, 62, 62, 61, 61, 61, 61, 61, 61,
    60, 60, 60, 60, 60, 59, 59, 59, 59, 59, 58, 58, 58, 58, 57, 57, 57, 57, 56, 56, 56, 56, 55, 55,
    55, 55, 54, 54, 54, 54, 53, 53, 53, 52, 52, 52, 51, 51, 51, 51, 50, 50, 50, 49, 49, 49, 48, 48,
    48, 47, 47, 47, 46, 46, 46, 45, 45, 45, 44, 44, 43, 43, 43, 42, 42, 42, 41, 41, 40, 40, 40, 39,
    39, 39, 38, 38, 37, 37, 37, 36, 36, 35, 35, 35, 34, 34, 33, 33, 33, 32, 32, 31, 31, 31, 30, 30,
    29, 29, 28, 28, 28, 27, 27, 26, 26, 25, 25, 25, 24, 24, 23, 23, 22, 22, 21, 21, 21, 20, 20, 19,
    19, 18, 18, 17, 17, 16, 16, 15, 15, 15, 14, 14, 13, 13, 12, 12, 11, 11, 10, 10, 9,  9,  8,  8,
    7,  7,  6,  6,  5,  5,  4,  4,  3,  3,  2,  2,  1,  1,  0,  0,
};

// Indexed by the backdrop byte and used by SoftLight for s below 128. Entries reach 16384, which
// is why they are int and not byte; the caller shifts the weighted product down by 16.
const int art_blend_sq_diff_8[256] = {
    0,     256,   510,   762,   1012,  1260,  1506,  1750,  1992,  2231,  2469,  2705,  2939,
    3171,  3401,  3628,  3854,  4078,  4300,  4519,  4737,  4953,  5166,  5378,  5588,  5795,
    6001,  6204,  6406,  6606,  6803,  6999,  7192,  7384,  7573,  7761,  7946,  8129,  8311,
    8490,  8668,  8843,  9016,  9188,  9357,  9524,  9690,  9853,  10014, 10173, 10331, 10486,
    10639, 10790, 10939, 11086, 11232, 11375, 11516, 11655, 11792, 11927, 12060, 12191, 12320,
    12447, 12572, 12695, 12816, 12935, 13052, 13167, 13280, 13390, 13499, 13606, 13711, 13814,
    13914, 14013, 14110, 14205, 14297, 14388, 14477, 14564, 14648, 14731, 14811, 14890, 14967,
    15041, 15114, 15184, 15253, 15319, 15384, 15446, 15507, 15565, 15622, 15676, 15729, 15779,
    15827, 15874, 15918, 15960, 16001, 16039, 16075, 16110, 16142, 16172, 16200, 16227, 16251,
    16273, 16293, 16311, 16327, 16341, 16354, 16364, 16372, 16378, 16382, 16384, 16384, 16382,
    16378, 16372, 16364, 16354, 16341, 16327, 16311, 16293, 16273, 16251, 16227, 16200, 16172,
    16142, 16110, 16075, 16039, 16001, 15960, 15918, 15874, 15827, 15779, 15729, 15676, 15622,
    15565, 15507, 15446, 15384, 15319, 15253, 15184, 15114, 15041, 14967, 14890, 14811, 14731,
    14648, 14564, 14477, 14388, 14297, 14205, 14110, 14013, 13914, 13814, 13711, 13606, 13499,
    13390, 13280, 13167, 13052, 12935, 12816, 12695, 12572, 12447, 12320, 12191, 12060, 11927,
    11792, 11655, 11516, 11375, 11232, 11086, 10939, 10790, 10639, 10486, 10331, 10173, 10014,
    9853,  9690,  9524,  9357,  9188,  9016,  8843,  8668,  8490,  8311,  8129,  7946,  7761,
    7573,  7384,  7192,  6999,  6803,  6606,  6406,  6204,  6001,  5795,  5588,  5378,  5166,
    4953,  4737,  4519,  4300,  4078,  3854,  3628,  3401,  3171,  2939,  2705,  2469,  2231,
    1992,  1750,  1506,  1260,  1012,  762,   510,   256,   0,
};

// ---- Non-separable modes ----------------------------------------------------------------

void art_blend_luminosity_rgb_8(int, byte *dst, const byte *backdrop, const byte *src)
{
    // The backdrop is read into locals first, so dst may be the backdrop itself.
    const int c0 = backdrop[0], c1 = backdrop[1], c2 = backdrop[2];
    // The weights add up to 256, so a grey difference passes through exactly. Adding the same
    // delta to all three channels moves the luminosity to that of src and keeps the differences
    // between the channels.
    const int delta = ((src[0] - c0) * 77 + (src[1] - c1) * 151 + (src[2] - c2) * 28 + 128) >> 8;
    int r[3] = {c0 + delta, c1 + delta, c2 + delta};
    // Each sum lies in -255 to 510. In that range bit 8 is set both for values above 255 and, in
    // two's complement, for negative ones, so one test finds both kinds of overflow.
    if (((r[0] | r[1] | r[2]) & 0x100) == 0) {
        for (int i = 0; i < 3; ++i)
            dst[i] = (byte)r[i];
        return;
    }
    // Out of range: scale about the target luminosity so the extreme lands on 0 or 255.
    const int y = lum_rgb(src);
    std::int64_t scale;
    // A positive delta can overflow just at the top and a negative one just at the bottom, so the
    // divisor is above 0 in either branch. Backdrop (200, 100, 50) with a grey source of 200 has
    // delta 75 and sums (275, 175, 125); scaling about 200 by 55/75 gives (255, 182, 145).
    if (delta > 0)
        scale = (std::int64_t(255 - y) << 16) / (std::max({r[0], r[1], r[2]}) - y);
    else
        scale = (std::int64_t(y) << 16) / (y - std::min({r[0], r[1], r[2]}));
    for (int i = 0; i < 3; ++i)
        dst[i] = (byte)(y + ((scale * (r[i] - y) + 32768) >> 16));
}

void art_blend_luminosity_cmyk_8(int n_chan, byte *dst, const byte *backdrop, const byte *src)
{
    art_blend_luminosity_rgb_8(3, dst, backdrop, src);
    // Channels from the fourth on come from src. When art_blend_pixel_8 swaps the operands for the
    // Color mode, they therefore come from the real backdrop.
    for (int i = 3; i < n_chan; ++i)
        dst[i] = src[i];
}

void art_blend_luminosity_custom_8(int n_chan, byte *dst, const byte *backdrop, const byte *src)
{
    if (n_chan <= 0)
        return;
    int sum = 0;
    for (int i = 0; i < n_chan; ++i)
        sum += src[i] - backdrop[i];
    // Here the plain mean of the channels stands for luminosity, since the meaning of the channels
    // is not known. n_chan must not exceed ART_MAX_CHAN, the size of r.
    const int delta = (sum + n_chan / 2) / n_chan;
    int r[ART_MAX_CHAN];
    int any = 0, rmin = 1 << 30, rmax = -(1 << 30);
    for (int i = 0; i < n_chan; ++i) {
        r[i] = backdrop[i] + delta;
        any |= r[i];
        rmin = std::min(rmin, r[i]);
        rmax = std::max(rmax, r[i]);
    }
    // As in the RGB version, bit 8 catches sums below 0 and above 255. The sign of delta then
    // tells which end overflowed, and the values are pulled in towards the mean y of src.
    if (any & 0x100) {
        int ysum = 0;
        for (int i = 0; i < n_chan; ++i)
            ysum += src[i];
        const int y = (ysum + n_chan / 2) / n_chan;
        std::int64_t scale;
        if (delta <= 0)
            scale = (std::int64_t(y) << 16) / (y - rmin);
        else
            scale = (std::int64_t(255 - y) << 16) / (rmax - y);
        for (int i = 0; i < n_chan; ++i)
            r[i] = (int)(((scale * (r[i] - y) + 32768) >> 16) + y);
    }
    for (int i = 0; i < n_chan; ++i)
        dst[i] = (byte)r[i];
}

namespace {

// Rescales r (about y) into 0..255 when any of its n values left that range.
void clip_saturation(int n_chan, int *r, int y)
{
    int any = 0, rmin = 1 << 30, rmax = -(1 << 30);
    for (int i = 0; i < n_chan; ++i) {
        any |= r[i];
        rmin = std::min(rmin, r[i]);
        rmax = std::max(rmax, r[i]);
    }
    if ((any & 0x100) == 0)
        return;
    // Stretching about y can overshoot at both ends at once, so a factor is worked out for each
    // end (65536 means 1) and the smaller one is applied to all channels. With y = 100 and a
    // lowest value of -100, lower is 32768 and that channel lands on 0.
    const std::int64_t lower = rmin < 0 ? std::int64_t(y) * 65536 / (y - rmin) : 65536;
    const std::int64_t upper = rmax > 255 ? (std::int64_t(255 - y) << 16) / (rmax - y) : 65536;
    const std::int64_t k = std::min(lower, upper);
    for (int i = 0; i < n_chan; ++i)
        r[i] = (int)(y + (((r[i] - y) * k + 32768) >> 16));
}

// Saturation over n channels with the luminosity y of the colour.
void saturation_n(int n_chan, byte *dst, const byte *c, const byte *s, int y)
{
    int cmin = 255, cmax = 0, smin = 255, smax = 0;
    for (int i = 0; i < n_chan; ++i) {
        cmin = std::min<int>(cmin, c[i]);
        cmax = std::max<int>(cmax, c[i]);
        smin = std::min<int>(smin, s[i]);
        smax = std::max<int>(smax, s[i]);
    }
    // A colour with equal channels has no spread to stretch, and the division below would be by 0.
    // memmove allows dst to be c.
    if (cmin == cmax) {
        std::memmove(dst, c, (size_t)n_chan);
        return;
    }
    // Saturation is the spread between the largest and smallest channel. The scale, in 16.16 fixed
    // point, turns the spread of c into that of s while distances are measured from y, which keeps
    // the luminosity. A spread of 100 against 50 halves each distance.
    const std::int64_t scale = (std::int64_t(smax - smin) << 16) / (cmax - cmin);
    int r[ART_MAX_CHAN];
    for (int i = 0; i < n_chan; ++i)
        r[i] = (int)(y + ((scale * (c[i] - y) + 32768) >> 16));
    clip_saturation(n_chan, r, y);
    for (int i = 0; i < n_chan; ++i)
        dst[i] = (byte)r[i];
}

}  // namespace

void art_blend_saturation_rgb_8(int, byte *dst, const byte *backdrop, const byte *src)
{
    saturation_n(3, dst, backdrop, src, lum_rgb(backdrop));
}

void art_blend_saturation_cmyk_8(int n_chan, byte *dst, const byte *backdrop, const byte *src)
{
    byte keep[ART_MAX_CHAN];
    std::memcpy(keep, backdrop, (size_t)n_chan);  // dst may be the colour
    art_blend_saturation_rgb_8(3, dst, keep, src);
    // The remaining channels keep the backdrop's values, unlike the luminosity version, which
    // takes them from src.
    for (int i = 3; i < n_chan; ++i)
        dst[i] = keep[i];
}

void art_blend_saturation_custom_8(int n_chan, byte *dst, const byte *backdrop, const byte *src)
{
    // A single channel has no saturation to replace, so the backdrop value stands.
    if (n_chan <= 1) {
        if (n_chan == 1)
            dst[0] = backdrop[0];
        return;
    }
    int sum = 0;
    for (int i = 0; i < n_chan; ++i)
        sum += backdrop[i];
    saturation_n(n_chan, dst, backdrop, src, (sum + n_chan / 2) / n_chan);
}

// These procedures ignore n_chan and handle exactly three channels, so pixels with another channel
// count need one of the other tables.
const pdf14_blending_procs_t rgb_blending_procs = {art_blend_luminosity_rgb_8,
                                                   art_blend_saturation_rgb_8};
const pdf14_blending_procs_t cmyk_blending_procs = {art_blend_luminosity_cmyk_8,
                                                    art_blend_saturation_cmyk_8};
// With one channel, the custom luminosity yields the source value and the custom saturation the
// backdrop value.
const pdf14_blending_procs_t gray_blending_procs = {art_blend_luminosity_custom_8,
                                                    art_blend_saturation_custom_8};
const pdf14_blending_procs_t custom_blending_procs = {art_blend_luminosity_custom_8,
                                                      art_blend_saturation_custom_8};

// ---- Blending a pixel -------------------------------------------------------------------

void art_blend_pixel_8(byte *dst, const byte *backdrop, const byte *src, int n_chan,
                       qm_blend_mode_t blend_mode, const pdf14_blending_procs_t *pblend_procs)
{
    const int mode = (int)blend_mode;
    if (mode < 0 || mode > MAX_BLEND_MODE) {
        // An unknown mode is reported and then treated as Normal, so the caller still gets a
        // defined pixel.
        errprintf_nomem("art_blend_pixel_8: blend mode %d not implemented\n", mode);
        std::memmove(dst, src, (size_t)n_chan);
        return;
    }
    switch (mode) {
    case BLEND_MODE_Luminosity:
        pblend_procs->blend_luminosity(n_chan, dst, backdrop, src);
        return;
    case BLEND_MODE_Color:
        // Color is Luminosity with the operands exchanged: the source colour is moved to the
        // backdrop's luminosity.
        pblend_procs->blend_luminosity(n_chan, dst, src, backdrop);
        return;
    case BLEND_MODE_Saturation:
        pblend_procs->blend_saturation(n_chan, dst, backdrop, src);
        return;
    case BLEND_MODE_Hue: {
        byte tmp[ART_MAX_CHAN];
        // Hue takes two steps: the source colour is given the backdrop's luminosity, then the
        // backdrop's saturation. The temporary keeps the backdrop intact for the second step when
        // dst is the same pixel.
        pblend_procs->blend_luminosity(n_chan, tmp, src, backdrop);
        pblend_procs->blend_saturation(n_chan, dst, tmp, backdrop);
        return;
    }
    default:
        for (int i = 0; i < n_chan; ++i)
            dst[i] = (byte)blend_separable(backdrop[i], src[i], mode);
    }
}

void art_blend_pixel(qx_color_value *dst, const qx_color_value *backdrop, const qx_color_value *src,
                     int n_chan, qm_blend_mode_t blend_mode)
{
    const int mode = (int)blend_mode;
    auto mul16 = [](std::int64_t a, std::int64_t b) {
        // The 16-bit counterpart of mul8, dividing by 65535 with rounding. The product of two full
        // values is 4294836225, too large for a 32-bit int, hence the 64-bit arithmetic.
        const std::int64_t t = a * b + 32768;
        return (t + (t >> 16)) >> 16;
    };
    // SoftLight and the range from Luminosity to Color have no 16-bit arithmetic here; like
    // unknown modes they are reported and the source is copied.
    if (mode == BLEND_MODE_SoftLight ||
        (mode >= BLEND_MODE_Luminosity && mode <= BLEND_MODE_Color) || mode < 0 ||
        mode > MAX_BLEND_MODE) {
        errprintf_nomem("art_blend_pixel: blend mode %d not implemented\n", mode);
        std::memmove(dst, src, sizeof(qx_color_value) * (size_t)n_chan);
        return;
    }
    for (int i = 0; i < n_chan; ++i) {
        const std::int64_t b = backdrop[i], s = src[i];
        std::int64_t r;
        switch (mode) {
        case BLEND_MODE_Multiply:
            r = mul16(b, s);
            break;
        case BLEND_MODE_Screen:
            r = 65535 - mul16(65535 - b, 65535 - s);
            break;
        case BLEND_MODE_Difference:
            r = b > s ? b - s : s - b;
            break;
        case BLEND_MODE_Darken:
            r = std::min(b, s);
            break;
        case BLEND_MODE_Lighten:
            r = std::max(b, s);
            break;
        case BLEND_MODE_ColorDodge: {
            const std::int64_t d = 65535 - s;
            // The guards match the 8-bit version: b < d implies d > 0 here, and e < s implies s >
            // 0 in ColorBurn. 131070 is 2 * 65535, so the quotient is rounded to nearest.
            r = b == 0 ? 0 : b < d ? (131070 * b + d) / (2 * d) : 65535;
            break;
        }
        case BLEND_MODE_ColorBurn: {
            const std::int64_t e = 65535 - b;
            r = b == 65535 ? 65535 : e < s ? 65535 - (131070 * e + s) / (2 * s) : 0;
            break;
        }
        case BLEND_MODE_Exclusion: {
            const std::int64_t t = (65535 - b) * s + b * (65535 - s) + 32768;
            r = (t + (t >> 16)) >> 16;
            break;
        }
        case BLEND_MODE_HardLight:
        case BLEND_MODE_Overlay: {
            const std::int64_t test = mode == BLEND_MODE_HardLight ? s : b;
            const std::int64_t t = test >= 32768
                                       ? std::int64_t(65535) * 65535 - 2 * (65535 - b) * (65535 - s)
                                       : 2 * b * s;
            const std::int64_t t1 = t + 32768;
            r = (t1 + (t1 >> 16)) >> 16;
            break;
        }
        default:
            r = s;
        }
        dst[i] = (qx_color_value)r;
    }
}

// ---- Compositing ------------------------------------------------------------------------

byte art_pdf_union_8(byte alpha1, byte alpha2) { return (byte)union8(alpha1, alpha2); }

byte art_pdf_union_mul_8(byte alpha1, byte alpha2, byte alpha_mask)
{
    // A shortcut with the same result as below, because mul8 by 255 changes nothing.
    if (alpha_mask == 255)
        return (byte)union8(alpha1, alpha2);
    return (byte)union8(alpha1, mul8(alpha2, alpha_mask));
}

void art_pdf_composite_pixel_alpha_8(byte *dst, const byte *src, int n_chan,
                                     qm_blend_mode_t blend_mode,
                                     const pdf14_blending_procs_t *pblend_procs)
{
    // The alpha byte follows the n_chan colour bytes, and the colours are not premultiplied. A
    // transparent source leaves dst untouched.
    const int a_s = src[n_chan];
    if (a_s == 0)
        return;
    const int a_b = dst[n_chan];
    // With nothing underneath, the blend mode has no backdrop to work on, so the source pixel is
    // copied together with its alpha.
    if (a_b == 0) {
        std::memcpy(dst, src, (size_t)n_chan + 1);
        return;
    }
    // a_r is the union of the two alphas and at least a_s, so it is not 0 and src_scale does not
    // exceed 65536. With both alphas 128, a_r is 192 and src_scale 43691, about two thirds; a
    // source of 255 over 0 then gives 170.
    const int a_r = 255 - mul8(255 - a_b, 255 - a_s);
    const int src_scale = (int)((((unsigned)a_s << 16) + (unsigned)(a_r >> 1)) / (unsigned)a_r);
    if (blend_mode == BLEND_MODE_Normal) {
        for (int i = 0; i < n_chan; ++i) {
            const int d = dst[i];
            dst[i] = (byte)(((d << 16) + (src[i] - d) * src_scale + 32768) >> 16);
        }
    } else {
        byte blend[ART_MAX_CHAN];
        art_blend_pixel_8(blend, dst, src, n_chan, blend_mode, pblend_procs);
        for (int i = 0; i < n_chan; ++i) {
            // The blended colour counts in proportion to the backdrop's alpha; where the backdrop
            // is thin, the plain source colour shows instead. The result is then mixed into dst
            // like a Normal source.
            const int mixed = src[i] + mul8s(blend[i] - src[i], a_b);
            const int d = dst[i];
            dst[i] = (byte)(((d << 16) + (mixed - d) * src_scale + 32768) >> 16);
        }
    }
    dst[n_chan] = (byte)a_r;
}

void art_pdf_composite_group_8(byte *dst, byte *dst_alpha_g, const byte *src, int n_chan,
                               byte alpha, qm_blend_mode_t blend_mode,
                               const pdf14_blending_procs_t *pblend_procs)
{
    if (alpha == 255) {
        art_pdf_composite_pixel_alpha_8(dst, src, n_chan, blend_mode, pblend_procs);
        if (dst_alpha_g != nullptr)
            *dst_alpha_g = (byte)union8(*dst_alpha_g, src[n_chan]);
        return;
    }
    if (src[n_chan] == 0)
        return;
    // src is const, so the alpha scaled by the group's is put into a copy. The group alpha of dst
    // grows by this scaled value, not by the one in src.
    byte tmp[ART_MAX_CHAN + 1];
    std::memcpy(tmp, src, (size_t)n_chan);
    tmp[n_chan] = (byte)mul8(src[n_chan], alpha);
    art_pdf_composite_pixel_alpha_8(dst, tmp, n_chan, blend_mode, pblend_procs);
    if (dst_alpha_g != nullptr)
        *dst_alpha_g = (byte)union8(*dst_alpha_g, tmp[n_chan]);
}

namespace {

// The group pixel with the backdrop bg (which the group buffer began as)
// taken out, by the group's alpha_g: n colour bytes into w.
void remove_backdrop(byte *w, const byte *src, const byte *bg, int alpha_g, int n_chan)
{
    // In both cases k below would come out as 0: a fully opaque group hides its backdrop, and an
    // empty backdrop added nothing.
    if (alpha_g == 255 || bg[n_chan] == 0) {
        std::memcpy(w, src, (size_t)n_chan);
        return;
    }
    const int a_b = bg[n_chan];
    // k is a_b * (255 / alpha_g - 1), rounded, and pushes the colour away from the backdrop by the
    // share the backdrop had in it. For a_b = 255 and alpha_g = 128, k is 253; a source of 150
    // over a backdrop of 100 becomes 200, of which 150 was the even mix. alpha_g must not be 0,
    // and both callers return early in that case.
    const int k = (a_b * 510 + alpha_g) / (2 * alpha_g) - a_b;
    for (int i = 0; i < n_chan; ++i) {
        const int v = src[i] + mul8s(src[i] - bg[i], k);
        // The extrapolation can leave the byte range, so it is clamped rather than allowed to
        // wrap.
        w[i] = (byte)std::clamp(v, 0, 255);
    }
}

}  // namespace

void art_pdf_recomposite_group_8(byte *dst, byte *dst_alpha_g, const byte *src, byte src_alpha_g,
                                 int n_chan, byte alpha, qm_blend_mode_t blend_mode,
                                 const pdf14_blending_procs_t *pblend_procs)
{
    if (src_alpha_g == 0)
        return;
    // The group buffer began as this backdrop, so with Normal and full alpha it already holds the
    // finished pixel. Taking the backdrop out and compositing again would just add rounding
    // errors.
    if (blend_mode == BLEND_MODE_Normal && alpha == 255) {
        std::memcpy(dst, src, (size_t)n_chan + 1);
        if (dst_alpha_g != nullptr)
            *dst_alpha_g = (byte)union8(*dst_alpha_g, src_alpha_g);
        return;
    }
    byte w[ART_MAX_CHAN + 1];
    // dst must still hold the original backdrop here, so this comes before the compositing call
    // that overwrites it.
    remove_backdrop(w, src, dst, src_alpha_g, n_chan);
    w[n_chan] = (byte)mul8(alpha, src_alpha_g);
    if (dst_alpha_g != nullptr)
        *dst_alpha_g = (byte)union8(*dst_alpha_g, w[n_chan]);
    art_pdf_composite_pixel_alpha_8(dst, w, n_chan, blend_mode, pblend_procs);
}

void art_pdf_uncomposite_group_8(byte *dst, const byte *src_bg, const byte *src, byte src_alpha_g,
                                 int n_chan)
{
    // The alpha is stored even when it is 0, and the colour bytes are then left as they were.
    // Because this write precedes the read of the backdrop's alpha, dst must not be the same pixel
    // as src_bg.
    dst[n_chan] = src_alpha_g;
    if (src_alpha_g == 0)
        return;
    byte w[ART_MAX_CHAN];
    remove_backdrop(w, src, src_bg, src_alpha_g, n_chan);
    std::memcpy(dst, w, (size_t)n_chan);
}

void art_pdf_knockoutisolated_group_8(byte *dst, const byte *src, int n_chan)
{
    // In a knockout a later pixel replaces the earlier one whole, alpha included, with no mixing;
    // a transparent one leaves dst alone.
    if (src[n_chan] != 0)
        std::memcpy(dst, src, (size_t)n_chan + 1);
}

void art_pdf_composite_knockout_simple_8(byte *dst, byte *dst_shape, byte * /*dst_tag*/,
                                         const byte *src, byte /*tag*/, int n_chan, byte opacity)
{
    // The byte after the colours is read as shape, meaning coverage, while opacity gives the
    // alpha. Full shape therefore replaces the pixel even when opacity is low.
    const int sh = src[n_chan];
    if (sh == 0)
        return;
    if (sh == 255) {
        std::memcpy(dst, src, (size_t)n_chan);
        dst[n_chan] = opacity;
        if (dst_shape != nullptr)
            *dst_shape = 255;
        return;
    }
    const int a_b = dst[n_chan];
    // Alpha moves from the old value towards opacity by the share sh. It may reach 0, and the
    // colour division below is then skipped.
    const int a_r = (a_b + mul8s(opacity - a_b, sh)) & 0xff;
    if (a_r != 0) {
        // Old and new colour are weighted by alpha times coverage and divided by the resulting
        // alpha; a_r * 128 rounds the quotient. For an opaque dst of 0, a source of 255, opacity
        // 255 and sh = 128, this gives 8355840 / 65025 = 128.
        for (int i = 0; i < n_chan; ++i)
            dst[i] = (byte)((dst[i] * a_b * (255 - sh) + src[i] * opacity * sh + a_r * 128) /
                            (a_r * 255));
    }
    dst[n_chan] = (byte)a_r;
    if (dst_shape != nullptr)
        *dst_shape = (byte)union8(*dst_shape, sh);
}

void art_pdf_composite_knockout_isolated_8(byte *dst, byte *dst_shape, byte *dst_tag,
                                           const byte *src, int n_chan, byte shape, byte tag,
                                           byte alpha_mask, byte shape_mask)
{
    if (shape == 0)
        return;
    // Full coverage must hold for both the shape and its mask. The source alpha has no part in
    // this test, so a transparent source with full shape still knocks out what was there.
    if (shape == 255 && shape_mask == 255) {
        std::memcpy(dst, src, (size_t)n_chan);
        dst[n_chan] = (byte)mul8(src[n_chan], alpha_mask);
        if (dst_shape != nullptr)
            *dst_shape = 255;
        if (dst_tag != nullptr)
            *dst_tag = tag;
        return;
    }
    // alpha_mask acts on the alpha and shape_mask on the coverage; the two are kept apart because
    // coverage decides how much of the old pixel survives.
    const int src_alpha = mul8(src[n_chan], alpha_mask);
    const int src_shape = mul8(shape, shape_mask);
    const int a_b = dst[n_chan];
    const int a_r = (a_b + mul8s(src_alpha - a_b, src_shape)) & 0xff;
    if (a_r != 0) {
        for (int i = 0; i < n_chan; ++i)
            dst[i] = (byte)((dst[i] * a_b * (255 - src_shape) + src[i] * src_alpha * src_shape +
                             a_r * 128) /
                            (a_r * 255));
    }
    dst[n_chan] = (byte)a_r;
    if (dst_shape != nullptr)
        *dst_shape = (byte)union8(*dst_shape, src_shape);
    // A partly covered pixel belongs to both objects, so the tags are merged, and the bit of value
    // 16 is cleared from the result. Full coverage above stores the new tag unchanged.
    if (dst_tag != nullptr)
        *dst_tag = (byte)((tag | *dst_tag) & ~16);
}

// ---- Soft masks -------------------------------------------------------------------------

void smask_luminosity_mapping(int num_rows, int num_cols, int n_chan, int row_stride,
                              int plane_stride, const byte *src, byte *dst, bool isadditive,
                              int SMask_SubType)
{
    if (SMask_SubType == TRANSPARENCY_MASK_Alpha) {
        smask_copy(num_rows, num_cols, row_stride, src + (size_t)(n_chan - 1) * plane_stride, dst);
        return;
    }
    const byte *alpha = src + (size_t)(n_chan - 1) * plane_stride;
    for (int y = 0; y < num_rows; ++y) {
        for (int x = 0; x < num_cols; ++x) {
            const size_t o = (size_t)y * row_stride + x;
            // Fully transparent pixels are skipped, so dst keeps what it held before; the caller
            // must have filled it with the value wanted there.
            if (alpha[o] == 0)
                continue;
            // Two planes are one value and alpha, so the value already is the luminosity.
            // Otherwise planes 0 to 2 are read for additive data and 0 to 3 for subtractive data.
            if (n_chan == 2) {
                dst[o] = src[o];
            } else if (isadditive) {
                const int r = src[o], g = src[o + plane_stride],
                          b = src[o + 2 * (size_t)plane_stride];
                float lum = (float)(0.3 * r + 0.59 * g + 0.11 * b);
                // The factor is 1/255 and brings the weighted sum, whose weights add up to 1, into
                // the range 0 to 1.
                lum = (float)(lum * 0.00392156862745098);
                dst[o] = lum_to_byte(lum);
            } else {
                const int c = src[o], m = src[o + plane_stride],
                          yy = src[o + 2 * (size_t)plane_stride],
                          k = src[o + 3 * (size_t)plane_stride];
                float lum =
                    (float)(((255 - c) * 0.3 + (255 - m) * 0.59 + (255 - yy) * 0.11) * (255 - k));
                // The product of the weighted complements and 255 - k reaches 65025, and the
                // factor is 1/65025. With no ink at all, lum is therefore 1.
                lum = (float)(lum * 1.5378700499807768e-05);
                dst[o] = lum_to_byte(lum);
            }
        }
    }
}

void smask_blend(byte *src, int width, int height, int rowstride, int planestride)
{
    for (int y = 0; y < height; ++y) {
        byte *v = src + (size_t)y * rowstride;
        const byte *a = v + planestride;
        for (int x = 0; x < width; ++x) {
            if (a[x] == 0) {
                v[x] = 0;
            } else if (a[x] != 255) {
                // Computes v * a / 255 in place, which amounts to laying the value over black, by
                // subtracting the share that alpha leaves out. For v = 200 and a = 128, e is
                // -25272 and the step is -100, giving 100. Alpha 0 gives 0, and alpha 255 needs no
                // change.
                const int e = 128 - v[x] * (255 - a[x]);
                v[x] = (byte)(v[x] + ((e + (e >> 8)) >> 8));
            }
        }
    }
}

void smask_copy(int num_rows, int num_cols, int row_stride, const byte *src, byte *dst)
{
    // Each row is moved separately, so bytes between num_cols and row_stride stay untouched in
    // dst. Both buffers share the same stride.
    for (int y = 0; y < num_rows; ++y)
        std::memmove(dst + (size_t)y * row_stride, src + (size_t)y * row_stride, (size_t)num_cols);
}

void smask_icc(int num_rows, int num_cols, int n_chan, int row_stride, int plane_stride,
               const byte *src, byte *des, qmiccmanage_link *icclink)
{
    qmicc_buffer_descriptor input, output;
    // The input is described with n_chan - 1 channels, which leaves the last plane, the alpha, out
    // of the transform.
    qmicc_init_buffer(&input, n_chan - 1, 1, false, false, true, plane_stride, row_stride, num_rows,
                      num_cols);
    // The output is a single channel with the same strides and size as the input, so des must be
    // laid out like one plane of src.
    qmicc_init_buffer(&output, 1, 1, false, false, true, plane_stride, row_stride, num_rows,
                      num_cols);
    qmcms_transform_color_buffer(icclink->link_handle, &input, &output, src, des);
}
