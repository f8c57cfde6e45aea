// Reading bits back: the format test, the answer by pointer, the converting
// copy, and the defaults of get_bits and get_bits_rectangle, each built on
// the other with its own slot stubbed out for the duration of the call.
#include "device/get_bits.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/utils.h"
#include "device/bitmap.h"
#include "device/rop.h"

namespace {

// Indexed by bit position above QX_GB_DEPTH_1, so the order must follow the option constants:
// QX_GB_DEPTH_12 is four places up and gives entry 4, which is 12.
constexpr int depth_of_bit[6] = {1, 2, 4, 8, 12, 16};

// Copies nbits bits from bit sbit of src to bit dbit of dst, leaving the
// other bits of dst, as the 1-bit copy does.
void copy_bit_run(byte *dst, long dbit, const byte *src, long sbit, long nbits)
{
    // An empty run returns before the operation is set up, so there is nothing to release.
    if (nbits <= 0)
        return;
    rop_run_op op{};
    // The operation copies the source alone, so the texture is a dummy constant. Source and
    // texture are set before the run, and the release comes last.
    rop_get_run_op(&op, rop3_S, 1, rop_t_constant);
    rop_set_t_constant(&op, 0);
    // A bit position splits into a byte address and a remainder from 0 to 7: bit 13 becomes byte
    // 1, bit 5.
    rop_set_s_bitmap_subbyte(&op, src + (sbit >> 3), (int)(sbit & 7));
    rop_run_subbyte(&op, dst + (dbit >> 3), (int)(dbit & 7), (int)nbits);
    rop_release_run_op(&op);
}

inline uint std_raster(long bits, bool align_standard)
{
    // 33 bits take 8 bytes when rows are padded to 32-bit words, and 5 bytes when they only end on
    // a byte.
    return align_standard ? (uint)(((bits + 31) >> 5) << 2) : (uint)((bits + 7) >> 3);
}

}  // namespace

int qx_gb_options_max_depth(qx_get_bits_options_t options)
{
    // Scans from the deepest bit down, so the first hit is the largest: a request with
    // QX_GB_DEPTH_1 and QX_GB_DEPTH_8 gives 8.
    for (int i = 5; i >= 0; --i)
        if (options & (QX_GB_DEPTH_1 << i))
            return depth_of_bit[i];
    return 0;
}

// A description carries one depth bit, so the largest is the only one. Given a request with
// several bits, this returns the deepest.
int qx_gb_options_depth(qx_get_bits_options_t options) { return qx_gb_options_max_depth(options); }

// Also serves as the stub that qx_default_get_bits puts in the get_bits slot, so that a rectangle
// procedure calling back gets an error instead of recursing.
int qx_no_get_bits(qx_device *, int, byte *, byte **) { qm_return_error(qm_error_unknownerror); }

// The matching stub for the rectangle slot, installed by qx_default_get_bits_rectangle while it
// works.
int qx_no_get_bits_rectangle(qx_device *, const qm_int_rect *, qx_get_bits_params *, qm_int_rect **)
{
    qm_return_error(qm_error_unknownerror);
}

bool requested_includes_stored(const qx_device *dev, const qx_get_bits_params *requested,
                               const qx_get_bits_params *stored)
{
    // An aspect agrees when the two words share a bit in its group. Without a shared packing
    // nothing else matters.
    const qx_get_bits_options_t both = requested->options & stored->options;
    if (!(both & QX_GB_PACKING_ALL))
        return false;
    // With only some planes stored, the request must also select planes and take native colours,
    // and each plane it asks for, marked by a non-null pointer, must be present. A stored plane
    // that was not requested does no harm.
    if (stored->options & QX_GB_SELECT_PLANES) {
        if (!(requested->options & QX_GB_SELECT_PLANES) || !(both & QX_GB_COLORS_NATIVE))
            return false;
        // Bit-planar data has one plane per bit of depth, planar data one per component. The cap
        // keeps the index inside the data arrays.
        const int n = std::min((stored->options & QX_GB_PACKING_BIT_PLANAR)
                                   ? (int)dev->color_info.depth
                                   : dev->color_info.num_components,
                               QX_GB_MAX_PLANES);
        for (int i = 0; i < n; ++i)
            if (requested->data[i] != nullptr && stored->data[i] == nullptr)
                return false;
        return true;
    }
    // Native pixels have no separate sample depth or alpha position to compare, so a shared native
    // bit settles it.
    if (both & QX_GB_COLORS_NATIVE)
        return true;
    // Standard samples must agree in colour model, alpha placement and sample depth together,
    // since a difference in one of them changes the layout of the bits.
    return (both & QX_GB_COLORS_STANDARD_ALL) && (both & QX_GB_ALPHA_ALL) &&
           (both & QX_GB_DEPTH_ALL);
}

int qx_get_bits_return_pointer(qx_device *dev, int x, int h, qx_get_bits_params *params,
                               const qx_get_bits_params *stored, byte *stored_base)
{
    const qx_get_bits_options_t ropts = params->options, sopts = stored->options;
    // The returns of -1 all come before the first write to params, so the caller still holds its
    // original request and can pass it on to the copying routine.
    if (!(ropts & QX_GB_RETURN_POINTER) || !requested_includes_stored(dev, params, stored))
        return -1;
    const int depth = dev->color_info.depth;
    // At least 1, because the planar raster below divides by it.
    const int ncomp = std::max(dev->color_info.num_components, 1);
    // Bytes per row as the device stores them. For planar data with depth 24, 3 components and
    // width 5, a plane row is 40 bits, rounded up to 8 bytes; a bit-planar row of the same width
    // takes 4.
    uint dev_raster = 0;
    if (sopts & QX_GB_PACKING_CHUNKY)
        dev_raster = qx_device_raster(dev, true);
    else if (sopts & QX_GB_PACKING_PLANAR)
        dev_raster = (uint)((((long)(depth / ncomp) * dev->width + 31) >> 5) << 2);
    else if (sopts & QX_GB_PACKING_BIT_PLANAR)
        dev_raster = (uint)((((long)dev->width + 31) >> 5) << 2);
    // A request for the standard or any raster takes the device's own; otherwise the caller's
    // specified value has to match it.
    const uint raster = (ropts & (QX_GB_RASTER_STANDARD | QX_GB_RASTER_ANY)) ? dev_raster
                                                                             : params->raster;
    // With a single row there is no step to a next one, so a differing raster does not matter.
    if (h > 1 && raster != dev_raster)
        return -1;

    byte *p = stored_base;
    int x_offset = x;
    if (!(ropts & QX_GB_OFFSET_ANY)) {
        // QX_GB_OFFSET_0 takes precedence over a specified offset when both bits are set.
        const int want = (ropts & QX_GB_OFFSET_0) ? 0 : params->x_offset;
        if (want != x) {
            // Distance in bits from the row start to the place where the data must begin for pixel
            // x to land at the wanted offset. It cannot be negative, as that would point before
            // the row, and must fall on a byte, or on a 32-bit word unless any alignment is
            // accepted.
            const long b = ((long)x - want) * depth;
            const long a = (ropts & QX_GB_ALIGN_ANY) ? 8 : 32;
            if (b < 0 || b % a != 0)
                return -1;
            long m;
            // The pointer may move only by whole pixels and whole alignment units. For a
            // power-of-two depth the larger of the two is a multiple of both, so masking is
            // enough: depth 8, x 4, wanted 0 gives b = 32, m = 32 and a pointer 4 bytes on.
            if ((depth & (depth - 1)) == 0)
                m = b & ~(long)(std::max<long>(depth, a) - 1);
            else {
                // For other depths the step is the least common multiple. Depth 24 with 32-bit
                // alignment gives 24 / 8 * 32 = 96 bits, so x 4 with wanted offset 0 moves the
                // pointer 12 bytes.
                const long step = (long)(depth / igcd(depth, (int)a)) * a;
                m = (b / step) * step;
            }
            p = stored_base + m / 8;
            // Pixel x lies (b - m) / depth pixels past the wanted offset.
            x_offset = want + (int)((b - m) / depth);
        }
    }
    qx_get_bits_options_t packing;
    if ((ropts & sopts) & QX_GB_PACKING_CHUNKY)
        packing = QX_GB_PACKING_CHUNKY;
    else if (sopts & QX_GB_PACKING_BIT_PLANAR)
        packing = QX_GB_PACKING_BIT_PLANAR;
    else
        packing = QX_GB_PACKING_PLANAR;
    // From here the request is overwritten by the description of what is delivered. Colours, alpha
    // and depth come from the stored format, not from the request, which may list several.
    params->options =
        (sopts & (QX_GB_COLORS_ALL | QX_GB_ALPHA_ALL | QX_GB_DEPTH_ALL | QX_GB_SELECT_PLANES)) |
        packing | QX_GB_ALIGN_STANDARD | QX_GB_RETURN_POINTER | QX_GB_RASTER_STANDARD |
        (x_offset == 0 ? QX_GB_OFFSET_0 : QX_GB_OFFSET_SPECIFIED);
    params->x_offset = x_offset;
    params->raster = dev_raster;
    if (packing == QX_GB_PACKING_CHUNKY) {
        params->data[0] = p;
    } else {
        const int n =
            std::min(packing == QX_GB_PACKING_BIT_PLANAR ? depth : ncomp, QX_GB_MAX_PLANES);
        // Absent planes are skipped only when both sides select planes; otherwise the planes are
        // taken to be complete.
        const bool select = (ropts & sopts) & QX_GB_SELECT_PLANES;
        for (int i = 0; i < n; ++i) {
            // A plane that is not stored takes no room, so p stays put. With planes 0 and 2
            // stored, plane 2 starts one plane size after plane 0, and entry 1 keeps the caller's
            // value.
            if (select && stored->data[i] == nullptr)
                continue;
            params->data[i] = p;
            // Planes lie one after another at the full device height, not at the height h of the
            // request.
            p += (size_t)dev_raster * (size_t)std::max(dev->height, 0);
        }
    }
    return 0;
}

namespace {

// Standard samples in the stored format to native pixels.
int copy_standard_to_native(qx_device *dev, int x, int w, int h, qx_get_bits_params *params,
                            const qx_get_bits_params *stored, const byte *src, uint src_raster,
                            byte *dest, uint raster, int x_offset)
{
    const qx_get_bits_options_t sopts = stored->options;
    const int depth = dev->color_info.depth;
    const int ncolors = (sopts & QX_GB_COLORS_RGB) ? 3 : (sopts & QX_GB_COLORS_CMYK) ? 4 : 1;
    // Zero here means that the description names no sample depth; it is rejected below, before
    // maxv is used as a divisor.
    const int sdepth = qx_gb_options_depth(sopts);
    const bool alpha_first = sopts & QX_GB_ALPHA_FIRST, alpha_last = sopts & QX_GB_ALPHA_LAST;
    const int spp = ncolors + ((alpha_first || alpha_last) ? 1 : 0);
    // Alpha goes through map_rgb_alpha_color, which takes red, green and blue, so CMYK with alpha
    // has no route.
    if (sdepth == 0 || !bits_is_chunky_depth(depth) ||
        ((alpha_first || alpha_last) && ncolors == 4))
        qm_return_error(qm_error_rangecheck);
    const qx_cm_map_procs *cm = nullptr;
    const unsigned maxv = (1u << sdepth) - 1;
    for (int r = 0; r < h; ++r, src += src_raster, dest += raster) {
        for (int i = 0; i < w; ++i) {
            // Bit position of the first sample of the pixel, in 64 bits so that wide rows do not
            // overflow. With x 2, i 1 and 8-bit RGB it is 3 * 3 * 8 = 72.
            std::uint64_t pos = ((std::uint64_t)(x + i) * spp) * sdepth;
            unsigned alpha = maxv;
            if (alpha_first) {
                // A leading alpha sample is consumed before the colours, so pos must move on here.
                // A trailing one is read after the colour loop has left pos on it.
                alpha = (unsigned)bits_get_field(src, pos, sdepth);
                pos += sdepth;
            }
            frac f[4] = {};
            // Scales samples so that 0 stays 0 and the largest value, such as 255 for 8 bits,
            // becomes frac_1.
            for (int k = 0; k < ncolors; ++k, pos += sdepth)
                f[k] = (frac)(bits_get_field(src, pos, sdepth) * frac_1 / maxv);
            if (alpha_last)
                alpha = (unsigned)bits_get_field(src, pos, sdepth);
            qx_color_index pixel;
            // Without alpha, the device's colour mapping turns the colour into components and
            // encode_color packs them. With alpha, map_rgb_alpha_color makes the pixel in one
            // step.
            if (!alpha_first && !alpha_last) {
                cm = dev->procs.get_color_mapping_procs(dev);
                if (cm == nullptr)
                    qm_return_error(qm_error_rangecheck);
                frac out[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
                if (ncolors == 1)
                    cm->map_gray(dev, f[0], out);
                else if (ncolors == 3)
                    cm->map_rgb(dev, nullptr, f[0], f[1], f[2], out);
                else
                    cm->map_cmyk(dev, f[0], f[1], f[2], f[3], out);
                qx_color_value cv[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
                // The clamp keeps the loop within the fixed arrays whatever component count the
                // device reports.
                const int nc =
                    std::clamp(dev->color_info.num_components, 0, QX_DEVICE_COLOR_MAX_COMPONENTS);
                for (int k = 0; k < nc; ++k)
                    cv[k] = frac2cv(out[k]);
                pixel = dev->procs.encode_color(dev, cv);
            } else {
                // Widens alpha to 16 bits. The largest product, 65535 * 65535, still fits in 32
                // unsigned bits.
                const qx_color_value a16 = (qx_color_value)(alpha * 65535u / maxv);
                const qx_color_value rv = frac2cv(f[0]);
                // A gray sample is used for red, green and blue alike.
                const qx_color_value gv = ncolors == 1 ? rv : frac2cv(f[1]);
                const qx_color_value bv = ncolors == 1 ? rv : frac2cv(f[2]);
                pixel = dev->procs.map_rgb_alpha_color(dev, rv, gv, bv, a16);
            }
            bits_put_field(dest, (std::uint64_t)(x_offset + i) * depth, depth, pixel);
        }
    }
    params->options = (params->options & ~(QX_GB_COLORS_ALL | QX_GB_ALPHA_ALL | QX_GB_DEPTH_ALL)) |
                      QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE;
    return 0;
}

// Native pixels to 8-bit standard samples (RGB, CMYK or gray, alpha optional).
int copy_native_to_standard(qx_device *dev, int x, int w, int h, qx_get_bits_params *params,
                            const byte *src, uint src_raster, bool align_standard, int x_offset,
                            qx_get_bits_options_t *pdelivered, uint *praster)
{
    const qx_get_bits_options_t ropts = params->options;
    const int depth = dev->color_info.depth;
    // Output samples are 8 bits wide in this routine, so a request that does not accept that depth
    // cannot be met.
    if (!(ropts & QX_GB_DEPTH_8))
        qm_return_error(qm_error_rangecheck);
    qx_get_bits_options_t model;
    int ncolors;
    // When the request allows several colour models, RGB is preferred to CMYK, and CMYK to gray.
    // Alpha placement below is chosen likewise, first before last.
    if (ropts & QX_GB_COLORS_RGB) {
        model = QX_GB_COLORS_RGB;
        ncolors = 3;
    } else if (ropts & QX_GB_COLORS_CMYK) {
        model = QX_GB_COLORS_CMYK;
        ncolors = 4;
    } else if (ropts & QX_GB_COLORS_GRAY) {
        model = QX_GB_COLORS_GRAY;
        ncolors = 1;
    } else {
        qm_return_error(qm_error_rangecheck);
    }
    const qx_get_bits_options_t alpha = (ropts & QX_GB_ALPHA_FIRST)  ? QX_GB_ALPHA_FIRST
                                        : (ropts & QX_GB_ALPHA_LAST) ? QX_GB_ALPHA_LAST
                                                                     : QX_GB_ALPHA_NONE;
    const int bpp = ncolors + (alpha == QX_GB_ALPHA_NONE ? 0 : 1);
    if (!bits_is_chunky_depth(depth))
        qm_return_error(qm_error_rangecheck);
    // A row is measured from its start, so the pixels skipped by x_offset count too: offset 1,
    // width 2 and 3 bytes per pixel make 9 bytes, or 12 when padded.
    const long end_bytes = ((long)x_offset + w) * bpp;
    const uint stdr = align_standard ? (uint)((end_bytes + 3) & ~3L) : (uint)end_bytes;
    const uint raster = (ropts & QX_GB_RASTER_STANDARD) ? stdr : params->raster;
    // Devices with this mapping procedure are recognised by its address, and their pixels are then
    // decoded from the bits without calling the device. The shortcut writes three bytes, so it
    // applies to RGB without alpha only.
    const bool cmyk_1bit = model == QX_GB_COLORS_RGB && alpha == QX_GB_ALPHA_NONE &&
                           dev->procs.map_cmyk_color == cmyk_1bit_map_cmyk_color;
    // Pixel values 0 .. 15 are converted once.
    byte small[16][5];
    // Marks which entries of small are filled. An entry holds finished output bytes, at most 5 for
    // CMYK with alpha, so it is valid only within this call, where model and alpha are fixed.
    bool known[16] = {};
    byte *dest = params->data[0];
    for (int r = 0; r < h; ++r, src += src_raster, dest += raster) {
        byte *d = dest + (size_t)x_offset * bpp;
        for (int i = 0; i < w; ++i, d += bpp) {
            const qx_color_index pixel = bits_get_field(src, (std::uint64_t)(x + i) * depth, depth);
            if (pixel < 16 && known[pixel]) {
                std::memcpy(d, small[pixel], (size_t)bpp);
                continue;
            }
            if (cmyk_1bit) {
                // Bit 0 is black and overrides the rest. Otherwise bits 3, 2 and 1 switch off red,
                // green and blue: pixel 6 gives 255, 0, 0.
                if (pixel & 1) {
                    d[0] = d[1] = d[2] = 0;
                } else {
                    d[0] = (pixel & 8) ? 0 : 255;
                    d[1] = (pixel & 4) ? 0 : 255;
                    d[2] = (pixel & 2) ? 0 : 255;
                }
            } else {
                // Alpha starts out opaque, for a procedure that leaves it unset.
                qx_color_value rgba[4] = {0, 0, 0, qx_max_color_value};
                int code = dev->procs.map_color_rgb_alpha(dev, pixel, rgba);
                // A failure stops at once; pixels converted so far stay in the caller's buffer.
                if (code < 0)
                    return code;
                byte *q = d;
                if (alpha == QX_GB_ALPHA_FIRST)
                    *q++ = (byte)(rgba[3] >> 8);
                const unsigned R = rgba[0], G = rgba[1], B = rgba[2];
                if (model == QX_GB_COLORS_RGB) {
                    *q++ = (byte)(R >> 8);
                    *q++ = (byte)(G >> 8);
                    *q++ = (byte)(B >> 8);
                } else if (model == QX_GB_COLORS_CMYK) {
                    // The largest component fixes black, and the inks are the distances from it.
                    // Pure red gives 0, 255, 255, 0; a gray of 32768 gives no colour ink and a
                    // black of 32767 >> 8 = 127.
                    const unsigned m = std::max({R, G, B});
                    *q++ = (byte)((m - R) >> 8);
                    *q++ = (byte)((m - G) >> 8);
                    *q++ = (byte)((m - B) >> 8);
                    *q++ = (byte)((65535 - m) >> 8);
                } else {
                    *q++ = (byte)((30 * R + 59 * G + 11 * B + 50) / 25600);
                }
                if (alpha == QX_GB_ALPHA_LAST)
                    *q++ = (byte)(rgba[3] >> 8);
            }
            // Stored only after a successful conversion, so later pixels of the same value skip
            // the device call.
            if (pixel < 16) {
                std::memcpy(small[pixel], d, (size_t)bpp);
                known[pixel] = true;
            }
        }
    }
    *pdelivered = model | alpha | QX_GB_DEPTH_8;
    *praster = raster;
    (void)stdr;
    return 0;
}

}  // namespace

int qx_get_bits_copy(qx_device *dev, int x, int w, int h, qx_get_bits_params *params,
                     const qx_get_bits_params *stored, const byte *src_base, uint dev_raster)
{
    const qx_get_bits_options_t ropts = params->options;
    // A copy needs a definite place and row step, so a request that offers only "any" for offset
    // or raster is refused.
    if (!(ropts & QX_GB_RETURN_COPY) || !(ropts & (QX_GB_OFFSET_0 | QX_GB_OFFSET_SPECIFIED)) ||
        !(ropts & (QX_GB_RASTER_STANDARD | QX_GB_RASTER_SPECIFIED)))
        qm_return_error(qm_error_rangecheck);
    const int depth = dev->color_info.depth;
    const int x_offset = (ropts & QX_GB_OFFSET_0) ? 0 : params->x_offset;
    if (x < 0 || w < 0 || h < 0 || x_offset < 0)
        qm_return_error(qm_error_rangecheck);
    // True when the stored format already satisfies the request, in which case the chunky branch
    // moves bits without converting them.
    const bool direct = requested_includes_stored(dev, params, stored);
    const bool align_standard = ropts & QX_GB_ALIGN_STANDARD;
    const qx_get_bits_options_t sopts = stored->options;

    if (ropts & QX_GB_PACKING_CHUNKY) {
        const long end = ((long)x_offset + w) * depth;
        const uint stdr = std_raster(end, align_standard);
        uint raster = (ropts & QX_GB_RASTER_STANDARD) ? stdr : params->raster;
        qx_get_bits_options_t delivered = 0;
        byte *dest = params->data[0];
        if (direct) {
            const long sbit = (long)x * depth, dbit = (long)x_offset * depth;
            const long nbits = (long)w * depth;
            // Source and destination start at the same bit within a byte, so whole bytes can be
            // moved. Bits beside the run in its first and last bytes come along: sbit 12, dbit 4
            // and nbits 8 copy 2 bytes.
            if ((sbit & 7) == (dbit & 7)) {
                bytes_copy_rectangle(dest + (dbit >> 3), raster, src_base + (sbit >> 3), dev_raster,
                                     (int)(((sbit + nbits + 7) >> 3) - (sbit >> 3)), h);
            } else {
                // The bit phases differ, so the rows are shifted one by one, and here bits outside
                // the run keep their values.
                const byte *s = src_base;
                byte *d = dest;
                for (int r = 0; r < h; ++r, s += dev_raster, d += raster)
                    copy_bit_run(d, dbit, s, sbit, nbits);
            }
            // The stored description has one bit per aspect, so the intersection is the single
            // format delivered. The sample depth is reported for standard colours only.
            const qx_get_bits_options_t both = ropts & sopts;
            delivered = both & (QX_GB_COLORS_ALL | QX_GB_ALPHA_ALL);
            if (!(delivered & QX_GB_COLORS_NATIVE))
                delivered |= both & QX_GB_DEPTH_ALL;
        } else if ((ropts & QX_GB_COLORS_NATIVE) && !(sopts & QX_GB_COLORS_NATIVE)) {
            int code = copy_standard_to_native(dev, x, w, h, params, stored, src_base, dev_raster,
                                               dest, raster, x_offset);
            if (code < 0)
                return code;
            delivered = QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE;
        } else {
            // The converter replaces raster, because standard pixels differ in size from native
            // ones and the value worked out above from the device depth does not apply.
            int code = copy_native_to_standard(dev, x, w, h, params, src_base, dev_raster,
                                               align_standard, x_offset, &delivered, &raster);
            if (code < 0)
                return code;
            // The standard row size is worked out again from the delivered format, to tell whether
            // the raster used counts as standard. A specified raster that happens to equal it is
            // reported as standard.
            const long std_bytes = ((long)x_offset + w) * (qx_gb_options_depth(delivered) / 8) *
                                   (((delivered & QX_GB_COLORS_CMYK)  ? 4
                                     : (delivered & QX_GB_COLORS_RGB) ? 3
                                                                      : 1) +
                                    ((delivered & (QX_GB_ALPHA_FIRST | QX_GB_ALPHA_LAST)) ? 1 : 0));
            const uint s2 = align_standard ? (uint)((std_bytes + 3) & ~3L) : (uint)std_bytes;
            params->options = delivered | QX_GB_PACKING_CHUNKY | QX_GB_RETURN_COPY |
                              (align_standard ? QX_GB_ALIGN_STANDARD : QX_GB_ALIGN_ANY) |
                              (x_offset == 0 ? QX_GB_OFFSET_0 : QX_GB_OFFSET_SPECIFIED) |
                              (raster == s2 ? QX_GB_RASTER_STANDARD : QX_GB_RASTER_SPECIFIED);
            params->x_offset = x_offset;
            params->raster = raster;
            return 0;
        }
        params->options = delivered | QX_GB_PACKING_CHUNKY | QX_GB_RETURN_COPY |
                          (align_standard ? QX_GB_ALIGN_STANDARD : QX_GB_ALIGN_ANY) |
                          (x_offset == 0 ? QX_GB_OFFSET_0 : QX_GB_OFFSET_SPECIFIED) |
                          (raster == stdr ? QX_GB_RASTER_STANDARD : QX_GB_RASTER_SPECIFIED);
        params->x_offset = x_offset;
        params->raster = raster;
        return 0;
    }

    // The other supported case takes one component plane out of chunky native pixels.
    if ((ropts & QX_GB_PACKING_PLANAR) && (ropts & QX_GB_SELECT_PLANES) && align_standard &&
        (ropts & QX_GB_COLORS_NATIVE) && (sopts & QX_GB_PACKING_CHUNKY) &&
        (sopts & QX_GB_COLORS_NATIVE)) {
        const int ncomp = std::max(dev->color_info.num_components, 1);
        int plane = -1;
        // The single non-null data entry names the plane. Two of them, or none, give rangecheck.
        for (int i = 0; i < QX_GB_MAX_PLANES; ++i) {
            if (params->data[i] == nullptr)
                continue;
            if (plane >= 0)
                qm_return_error(qm_error_rangecheck);
            plane = i;
        }
        if (plane < 0 || plane >= ncomp)
            qm_return_error(qm_error_rangecheck);
        const int plane_depth = depth / ncomp;
        const uint raster = (ropts & QX_GB_RASTER_STANDARD)
                                ? (uint)(((((long)x_offset + w) * plane_depth + 31) >> 5) << 2)
                                : params->raster;
        bit_plane_desc dst{params->data[plane], (int)raster, plane_depth, x_offset};
        bit_plane_desc src{(byte *)src_base, (int)dev_raster, depth, x};
        // Plane 0 sits in the highest bits of the pixel, so the shift falls as the plane number
        // rises: with depth 32 and 4 components, plane 0 has shift 24 and plane 3 has shift 0.
        int code = bits_extract_plane(&dst, &src, (ncomp - plane - 1) * plane_depth, w, h);
        if (code < 0)
            return code;
        params->options =
            QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE | QX_GB_PACKING_PLANAR | QX_GB_SELECT_PLANES |
            QX_GB_RETURN_COPY | QX_GB_ALIGN_STANDARD |
            (x_offset == 0 ? QX_GB_OFFSET_0 : QX_GB_OFFSET_SPECIFIED) |
            ((ropts & QX_GB_RASTER_STANDARD) ? QX_GB_RASTER_STANDARD : QX_GB_RASTER_SPECIFIED);
        params->x_offset = x_offset;
        params->raster = raster;
        return 0;
    }
    qm_return_error(qm_error_rangecheck);
}

// ------------------------------------------------------------ the defaults

int qx_default_get_bits(qx_device *dev, int y, byte *data, byte **actual_data)
{
    qx_get_bits_params params{};
    // The pointer answer is offered only if the caller gave somewhere to put the pointer;
    // otherwise the row has to be copied into data.
    params.options = QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE | QX_GB_PACKING_CHUNKY |
                     QX_GB_RETURN_COPY | (actual_data ? QX_GB_RETURN_POINTER : 0) |
                     QX_GB_ALIGN_STANDARD | QX_GB_OFFSET_0 | QX_GB_RASTER_STANDARD;
    params.data[0] = data;
    params.x_offset = 0;
    params.raster = qx_device_raster(dev, true);
    const qm_int_rect rect = {{0, y}, {dev->width, y + 1}};
    // The rectangle procedure may itself be the default, which tries get_bits for a single row.
    // The stub makes that attempt fail instead of coming back here, and the slot is restored
    // whatever the result.
    auto saved = dev->procs.get_bits;
    dev->procs.get_bits = qx_no_get_bits;
    const int code = dev->procs.get_bits_rectangle(dev, &rect, &params, nullptr);
    dev->procs.get_bits = saved;
    // Written on failure too. On success it is either data or a pointer to the row elsewhere.
    if (actual_data)
        *actual_data = params.data[0];
    return code;
}

namespace {

typedef qx_proc_get_bits_rectangle *gbr_proc;

int default_get_bits_rectangle(qx_device *dev, const qm_int_rect *prect, qx_get_bits_params *params,
                               qm_int_rect **unread, gbr_proc saved)
{
    const qx_get_bits_options_t opts = params->options;
    const int depth = dev->color_info.depth;
    // Widened so that subtracting extreme coordinates cannot overflow before the range check.
    const long long x = prect->p.x, y0 = prect->p.y;
    const long long w = (long long)prect->q.x - x, h = (long long)prect->q.y - y0;
    if (w < 0 || h < 0 || x < 0 || y0 < 0 || prect->q.x > dev->width || prect->q.y > dev->height)
        qm_return_error(qm_error_rangecheck);
    // An empty rectangle succeeds and leaves params as it was.
    if (w == 0 || h == 0)
        return 0;
    qm_memory_t *mem = dev->memory;
    const uint min_raster = (uint)(((long)depth * dev->width + 7) >> 3);
    byte *const caller = params->data[0];

    // One row of native chunky pixels at offset 0 can be answered by get_bits alone. Other
    // requests, and those that want the unread list, go row by row below.
    const bool direct = h == 1 && (opts & QX_GB_RETURN_COPY) && (opts & QX_GB_PACKING_CHUNKY) &&
                        (opts & QX_GB_COLORS_NATIVE) &&
                        (opts & (QX_GB_ALIGN_STANDARD | QX_GB_ALIGN_ANY)) &&
                        ((opts & (QX_GB_OFFSET_0 | QX_GB_OFFSET_ANY)) ||
                         ((opts & QX_GB_OFFSET_SPECIFIED) && params->x_offset == 0)) &&
                        ((opts & (QX_GB_RASTER_STANDARD | QX_GB_RASTER_ANY)) ||
                         ((opts & QX_GB_RASTER_SPECIFIED) && params->raster >= min_raster)) &&
                        unread == nullptr;
    if (direct && caller != nullptr && mem != nullptr) {
        // get_bits delivers a complete device row. The caller's buffer can take it directly only
        // when the whole width was requested; a partial request goes through a temporary row.
        const bool full = x == 0 && w == dev->width;
        byte *row = caller;
        if (!full) {
            row = qm_alloc_bytes(mem, std::max(min_raster, 1u), "qx_default_get_bits_rectangle");
            if (row == nullptr)
                qm_return_error(qm_error_VMerror);
        }
        byte *ptr = row;
        int code =
            dev->procs.get_bits(dev, (int)y0, row, (opts & QX_GB_RETURN_POINTER) ? &ptr : nullptr);
        if (code >= 0) {
            // The device returned its own row, and the rectangle starts at pixel 0, so that
            // pointer can be passed on. It must differ from the temporary row, which is freed
            // below.
            if (!full && ptr != row && x == 0) {
                params->data[0] = ptr;
            } else {
                // Moves the wanted pixels to the start of the caller's buffer, which also happens
                // when a full row came back by pointer. If ptr is the caller's buffer, the data is
                // already in place. The copy has to precede the release of row.
                if (ptr != caller)
                    copy_bit_run(caller, 0, ptr, (long)x * depth, (long)w * depth);
                params->data[0] = caller;
            }
            params->options =
                QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE | QX_GB_PACKING_CHUNKY |
                QX_GB_ALIGN_STANDARD | QX_GB_OFFSET_0 | QX_GB_RASTER_STANDARD |
                (params->data[0] == caller ? QX_GB_RETURN_COPY : QX_GB_RETURN_POINTER);
            params->x_offset = 0;
            if (!full)
                qm_free_object(mem, row, "qx_default_get_bits_rectangle");
            return 0;
        }
        // A failed get_bits is not final: the temporary row is released and the general path below
        // is tried.
        if (!full)
            qm_free_object(mem, row, "qx_default_get_bits_rectangle");
    }

    // Row by row through the saved procedure, converting each row in place.
    if (mem == nullptr || caller == nullptr)
        qm_return_error(qm_error_rangecheck);
    // bits sizes the row buffer for the widest pixel the row request may bring back, and dest_bits
    // sizes the caller's rows. With device depth 8 and a request for 8-bit RGB with alpha, bits is
    // max(8, 8 * 4) = 32.
    long bits = depth;
    long dest_bits = depth;
    if (opts & QX_GB_COLORS_STANDARD_ALL) {
        const int spp = ((opts & QX_GB_COLORS_CMYK)  ? 4
                         : (opts & QX_GB_COLORS_RGB) ? 3
                                                     : 1) +
                        ((opts & (QX_GB_ALPHA_FIRST | QX_GB_ALPHA_LAST)) ? 1 : 0);
        bits = std::max<long>(bits, (long)qx_gb_options_max_depth(opts) * spp);
        // A request that cannot take native pixels gets standard ones.
        if (!(opts & QX_GB_COLORS_NATIVE))
            dest_bits = 8L * spp;
    }
    // Computed in 64 bits, because the allocator takes a 32-bit size and a larger row must fail
    // instead of wrapping.
    const std::uint64_t buf_size = ((std::uint64_t)bits * (std::uint64_t)w + 7) >> 3;
    if (buf_size > 0xffffffffull)
        qm_return_error(qm_error_VMerror);
    byte *buf = qm_alloc_bytes(mem, (uint)std::max<std::uint64_t>(buf_size, 1),
                               "qx_default_get_bits_rectangle");
    if (buf == nullptr)
        qm_return_error(qm_error_VMerror);
    const uint dest_raster = (opts & QX_GB_RASTER_SPECIFIED)
                                 ? params->raster
                                 : std_raster(dest_bits * w, opts & QX_GB_ALIGN_STANDARD);
    // qx_get_bits_copy overwrites params with what it delivered, so the request is kept here and
    // put back before each row.
    const int req_x_offset = params->x_offset;
    const uint req_raster = params->raster;
    int code = 0;
    for (long long y = y0; y < y0 + h; ++y) {
        qx_get_bits_params row{};
        // Asks for native pixels or the caller's standard colours, by copy or by pointer and at
        // whatever offset, so that the device can answer in its easiest form; the conversion
        // follows.
        row.options = (opts & (QX_GB_COLORS_ALL | QX_GB_DEPTH_ALL)) | QX_GB_COLORS_NATIVE |
                      QX_GB_ALPHA_ALL | QX_GB_PACKING_CHUNKY | QX_GB_RETURN_ALL |
                      QX_GB_ALIGN_STANDARD | QX_GB_ALIGN_ANY | QX_GB_OFFSET_0 | QX_GB_OFFSET_ANY |
                      QX_GB_RASTER_STANDARD | QX_GB_RASTER_ANY;
        row.data[0] = buf;
        const qm_int_rect rect = {{(int)x, (int)y}, {prect->q.x, (int)y + 1}};
        // Calls the procedure that was in the slot on entry, since the slot itself now holds the
        // stub.
        code = saved(dev, &rect, &row, nullptr);
        if (code < 0)
            break;
        // The device may have answered at an offset of its own, so the copy starts from that
        // pixel, not from x.
        const int xo = (row.options & QX_GB_OFFSET_0) ? 0 : row.x_offset;
        params->options = opts;
        params->x_offset = req_x_offset;
        params->raster = req_raster;
        params->data[0] = caller + (size_t)(y - y0) * dest_raster;
        code = qx_get_bits_copy(dev, xo, (int)w, 1, params, &row, row.data[0],
                                qx_device_raster(dev, true));
        if (code < 0)
            break;
    }
    // Reached after success and failure alike, so the buffer is released on both paths.
    qm_free_object(mem, buf, "qx_default_get_bits_rectangle");
    // The loop left data[0] at the last row it handled; the caller expects the start of its
    // buffer.
    params->data[0] = caller;
    if (code >= 0)
        params->raster = dest_raster;
    return code < 0 ? code : 0;
}

}  // namespace

int qx_default_get_bits_rectangle(qx_device *dev, const qm_int_rect *prect,
                                  qx_get_bits_params *params, qm_int_rect **unread)
{
    // If the slot holds this default itself, the nested call finds the stub in the slot and saves
    // that, so its own row request fails and the recursion ends after one level.
    const gbr_proc saved = dev->procs.get_bits_rectangle;
    dev->procs.get_bits_rectangle = qx_no_get_bits_rectangle;
    // The work sits in a separate function so that its many early returns all pass through the
    // restoring line below.
    const int code = default_get_bits_rectangle(dev, prect, params, unread, saved);
    dev->procs.get_bits_rectangle = saved;
    return code;
}
