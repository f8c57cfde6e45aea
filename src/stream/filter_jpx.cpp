/*
 * Gathers the whole compressed JPX source in a growing buffer, decodes it in one step when the
 * last input has arrived, and then delivers the pixels row by row as output room allows. After
 * decoding, choose_copier fixes the sample layout, the bytes per pixel and the row size from the
 * requested colour space and the image itself. The process procedure keeps only a byte offset into
 * that output and works out row and pixel from it at each step, so it can stop and resume between
 * any two pixels. Buffer and image come from jpx_memory and are returned by release.
 */
#include "stream/filter_jpx.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "stream/jpx_glue.h"

namespace {

// How rows are delivered.
enum jpx_copier : int {
    copy_alpha8,
    copy_alpha16,
    copy_alpha_none,  // no opacity channel: 255 everywhere
    copy_1comp,
    copy_1comp16,
    copy_rgb,
    // The default copiers take the colour components in the order the image stores them, whereas
    // copy_rgb and copy_ycc look them up by type 0, 1 and 2.
    copy_default,
    copy_default16,
    copy_ycc,
    copy_gray_rgb,  // one gray component as RGB: each sample three times
    copy_cmyk,      // four components: the colour components, 0 for those missing
};

inline stream_jpxd_state *jpxd(stream_state *st) { return s_state_as<stream_jpxd_state>(st); }

// Scales a sample of prec bits to 8 bits.
inline byte to8(int v, int prec)
{
    // Negative samples count as 0. A 12-bit 0xABC becomes 0xAB, and a 4-bit 9 becomes 0x90.
    uint u = uint(v < 0 ? 0 : v);
    return byte(prec >= 8 ? u >> (prec - 8) : u << (8 - prec));
}

int color_cmpts(const qx_jpx_image *image)
{
    // A negative type marks a component that is not a colour; copy_row_alpha looks for opacity
    // under -1.
    int n = 0;
    for (int i = 0; i < image->numcomps; ++i)
        n += image->comps[i].type >= 0;
    return n;
}

// The first component's depth stands for the whole image when a copier is chosen, so the image
// must have at least one component.
int depth_of(const qx_jpx_image *image) { return image->comps[0].prec; }

// One component of the given type, 8 bits a sample (two 4-bit samples a byte
// at depth 4, 128 for other depths below 8).
long copy_row_1comp(byte *dest, const qx_jpx_image *image, uint x, uint y, long bytes, int type)
{
    // Like the other copiers, this one starts at pixel x of row y, writes at most the given number
    // of bytes and returns how many it wrote. A result of 0 for a missing component becomes ERRC
    // in s_jpxd_process.
    const qx_jpx_component *c = qx_jpx_component_of_type(image, type);
    if (c == nullptr)
        return 0;
    int depth = c->prec;
    if (depth >= 8) {
        long n = std::min<long>(bytes, long(image->width - x));
        for (long i = 0; i < n; ++i)
            dest[i] = to8(qx_jpx_sample(c, x + uint(i), y), depth);
        return n;
    }
    if (depth == 4) {
        // x is even here: a run starts on a byte.
        long n = 0;
        for (uint xx = x; n < bytes && xx < image->width; xx += 2, ++n) {
            uint hi = uint(qx_jpx_sample(c, xx, y)) & 15;
            // An odd width leaves the last low nibble 0: 5 samples fill 3 bytes, matching the row
            // size set in choose_copier.
            uint lo = xx + 1 < image->width ? uint(qx_jpx_sample(c, xx + 1, y)) & 15 : 0;
            dest[n] = byte(hi << 4 | lo);
        }
        return n;
    }
    long n = std::min<long>(bytes, long(image->width - x));
    std::memset(dest, 128, size_t(n));
    return n;
}

long copy_row_1comp16(byte *dest, const qx_jpx_component *c, uint width, uint x, uint y, long bytes)
{
    if (c == nullptr)
        return 0;
    long n = std::min<long>(bytes / 2, long(width - x));
    int shift = 16 - c->prec;
    for (long i = 0; i < n; ++i) {
        int v = qx_jpx_sample(c, x + uint(i), y);
        uint u = uint(v < 0 ? 0 : v);
        // Samples are aligned to the top of 16 bits and stored high byte first: a 12-bit 0xABC
        // becomes 0xABC0, written as 0xAB, 0xC0.
        u = shift >= 0 ? u << shift : u >> -shift;
        dest[2 * i] = byte(u >> 8);
        dest[2 * i + 1] = byte(u);
    }
    return 2 * n;
}

long copy_row_rgb(byte *dest, const qx_jpx_image *image, uint x, uint y, long bytes)
{
    const qx_jpx_component *c[3];
    for (int k = 0; k < 3; ++k)
        if ((c[k] = qx_jpx_component_of_type(image, k)) == nullptr)
            return 0;
    // Only whole pixels are written: 10 bytes of room hold 3 pixels, and the result is 9.
    long n = std::min<long>(bytes / 3, long(image->width - x));
    for (long i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k)
            dest[3 * i + k] = to8(qx_jpx_sample(c[k], x + uint(i), y), c[k]->prec);
    return 3 * n;
}

// Every colour component, one byte each (samples deeper than 8 bits scaled
// down to 8), or 16 bits big-endian as they are.
long copy_row_default(byte *dest, const qx_jpx_image *image, uint x, uint y, long bytes, bool wide)
{
    int nc = color_cmpts(image);
    int per = wide ? 2 : 1;
    if (nc == 0)
        return 0;
    long n = std::min<long>(bytes / (nc * per), long(image->width - x));
    long out = 0;
    for (long i = 0; i < n; ++i)
        for (int k = 0; k < image->numcomps; ++k) {
            const qx_jpx_component *c = &image->comps[k];
            if (c->type < 0)
                continue;
            int v = qx_jpx_sample(c, x + uint(i), y);
            if (wide) {
                uint u = uint(v < 0 ? 0 : v);
                dest[out++] = byte(u >> 8);
                dest[out++] = byte(u);
            } else {
                // Samples of 8 bits or fewer keep their value instead of being scaled up, so a
                // 4-bit 9 stays 9 here where to8 would give 0x90.
                dest[out++] = c->prec > 8 ? to8(v, c->prec) : byte(v);
            }
        }
    return out;
}

// A gray image delivered as RGB, as an RGB space of the PDF image asks.
long copy_row_gray_rgb(byte *dest, const qx_jpx_image *image, uint x, uint y, long bytes)
{
    const qx_jpx_component *c = qx_jpx_component_of_type(image, 0);
    if (c == nullptr)
        return 0;
    long n = std::min<long>(bytes / 3, long(image->width - x));
    for (long i = 0; i < n; ++i)
        dest[3 * i] = dest[3 * i + 1] = dest[3 * i + 2] =
            to8(qx_jpx_sample(c, x + uint(i), y), c->prec);
    return 3 * n;
}

// Four components a pixel, as a CMYK space of the PDF image asks: the first
// four colour components, 0 in place of those the image lacks.
long copy_row_cmyk(byte *dest, const qx_jpx_image *image, uint x, uint y, long bytes)
{
    const qx_jpx_component *c[4] = {};
    int nc = 0;
    // Opacity components are passed over, and entries not filled stay null. An image with three
    // colour components thus yields 0 as every fourth byte.
    for (int k = 0; k < image->numcomps && nc < 4; ++k)
        if (image->comps[k].type >= 0)
            c[nc++] = &image->comps[k];
    if (nc == 0)
        return 0;
    long n = std::min<long>(bytes / 4, long(image->width - x));
    for (long i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k)
            dest[4 * i + k] =
                c[k] == nullptr ? 0 : to8(qx_jpx_sample(c[k], x + uint(i), y), c[k]->prec);
    return 4 * n;
}

long copy_row_alpha(byte *dest, const qx_jpx_image *image, uint x, uint y, long bytes, bool wide)
{
    const qx_jpx_component *c = qx_jpx_component_of_type(image, -1);
    if (c == nullptr)
        return 0;
    if (wide)
        return copy_row_1comp16(dest, c, image->width, x, y, bytes);
    long n = std::min<long>(bytes, long(image->width - x));
    for (long i = 0; i < n; ++i)
        dest[i] = to8(qx_jpx_sample(c, x + uint(i), y), c->prec);
    return n;
}

// Clamping comes before the conversion because a negative double has no defined value as uint, and
// a result above 65535 would wrap when cut to a byte.
inline uint clamp16(double v) { return v < 0 ? 0 : v > 65535 ? 65535 : uint(v); }

long copy_row_ycc(byte *dest, const qx_jpx_image *image, uint x, uint y, long bytes)
{
    const qx_jpx_component *c[3];
    for (int k = 0; k < 3; ++k)
        if ((c[k] = qx_jpx_component_of_type(image, k)) == nullptr)
            return 0;
    long n = std::min<long>(bytes / 3, long(image->width - x));
    for (long i = 0; i < n; ++i) {
        double s[3];
        for (int k = 0; k < 3; ++k) {
            int v = qx_jpx_sample(c[k], x + uint(i), y);
            // All samples are brought to a 16-bit scale first, and unsigned chroma is then centred
            // on 0 by taking off 32768; signed chroma is centred already. With 8-bit values 100,
            // 128 and 228, luma is 25600 and the chroma values are 0 and 25600. Red is then 61491
            // >> 8 = 240, green 7318 >> 8 = 28 and blue 100.
            int shift = 16 - c[k]->prec;
            double d = shift >= 0 ? double(v) * double(1u << shift)
                                  : double(v) / double(1u << -shift);
            if (k > 0 && !c[k]->sgnd)
                d -= 32768;
            s[k] = d;
        }
        dest[3 * i] = byte(clamp16(s[0] + 1.402 * s[2]) >> 8);
        dest[3 * i + 1] = byte(clamp16(s[0] - 0.34413 * s[1] - 0.71414 * s[2]) >> 8);
        dest[3 * i + 2] = byte(clamp16(s[0] + 1.772 * s[1]) >> 8);
    }
    return 3 * n;
}

// Chooses how the decoded image is delivered and the row size that follows
// from what that copier writes.
void choose_copier(stream_jpxd_state *ss)
{
    const qx_jpx_image *im = ss->image;
    int depth = depth_of(im);
    long w = long(im->width);
    // The order of the tests matters: a request for opacity overrides everything, then comes the
    // colour space given for the PDF image, and the family found in the decoded image counts only
    // when no space was given.
    int copier;
    if (ss->alpha)
        copier = qx_jpx_component_of_type(im, -1) == nullptr ? copy_alpha_none
                 : depth > 8                                 ? copy_alpha16
                                                             : copy_alpha8;
    else if (ss->colorspace == qx_jpxd_cs_gray || ss->colorspace == qx_jpxd_cs_indexed)
        copier = copy_1comp;
    // The PDF image's own space decides how many components a pixel has,
    // whatever the image holds.
    else if (ss->colorspace == qx_jpxd_cs_rgb)
        copier = qx_jpx_component_of_type(im, 1) == nullptr ||
                         qx_jpx_component_of_type(im, 2) == nullptr
                     ? copy_gray_rgb
                     : copy_rgb;
    else if (ss->colorspace == qx_jpxd_cs_cmyk)
        copier = copy_cmyk;
    else if (ss->colorspace != qx_jpxd_cs_none)
        copier = copy_default;
    else
        switch (im->family) {
        case qx_jpx_family_rgb:
            // Only a depth of exactly 16 keeps two bytes a sample here; a 12-bit RGB image is
            // reduced to 8 bits, while gray goes to 16 bits from depth 9 up.
            copier = depth == 16 ? copy_default16 : copy_rgb;
            break;
        case qx_jpx_family_gray:
            copier = depth > 8 ? copy_1comp16 : copy_1comp;
            break;
        case qx_jpx_family_ycbcr:
            copier = copy_ycc;
            break;
        default:
            copier = depth == 16 ? copy_default16 : copy_default;
            break;
        }
    // Must equal what the chosen copier writes for each pixel, because s_jpxd_process divides by
    // it to turn a byte position into a pixel number.
    int px;
    switch (copier) {
    case copy_alpha16:
    case copy_1comp16:
        px = 2;
        break;
    case copy_rgb:
    case copy_gray_rgb:
    case copy_ycc:
        px = 3;
        break;
    case copy_cmyk:
        px = 4;
        break;
    case copy_default:
        // The minimum of 1 keeps that division valid when there is no colour component; the copier
        // then returns 0 and decoding ends in ERRC.
        px = std::max(color_cmpts(im), 1);
        break;
    case copy_default16:
        px = 2 * std::max(color_cmpts(im), 1);
        break;
    default:
        px = 1;
        break;
    }
    ss->copier = copier;
    ss->pixel_bytes = px;
    // Two 4-bit samples share a byte, so a width of 5 needs 3 bytes. pixel_bytes stays 1, which
    // lets delivery stop after any byte.
    if (copier == copy_1comp && depth == 4)
        ss->row_size = (w + 1) / 2;
    else
        ss->row_size = w * px;
}

}  // namespace

namespace {

// The buffer and the image live outside VM: a filter dropped without being
// closed (by restore or the collector) gives them back here.
void jpxd_finalize(void *obj) { s_jpxd_release(static_cast<stream_state *>(obj)); }

}  // namespace

const qm_memory_struct_type_t st_jpxd_state =
    qm_st_simple(sizeof(stream_jpxd_state), "JPXDecode filter state", jpxd_finalize);

const stream_template s_jpxd_template = {&st_jpxd_state, s_jpxd_init,         s_jpxd_process, 1, 1,
                                         s_jpxd_release, s_jpxd_set_defaults, nullptr};

int s_jpxd_colorspace_from_name(const char *name, uint len)
{
    static const struct {
        const char *name;
        int cs;
    } names[] = {{"Indexed", qx_jpxd_cs_indexed},
                 {"DeviceGray", qx_jpxd_cs_gray},
                 {"DeviceRGB", qx_jpxd_cs_rgb},
                 {"DeviceCMYK", qx_jpxd_cs_cmyk}};
    for (const auto &n : names) {
        // The length limits the comparison, so the name needs no terminating zero.
        size_t k = std::min<size_t>(len, std::strlen(n.name));
        if (std::memcmp(name, n.name, k) == 0)
            return n.cs;
    }
    return qx_jpxd_cs_none;
}

int s_jpxd_colorspace_from_icc(const char *alt_name, uint alt_len, int ncomps)
{
    if (alt_name != nullptr) {
        int cs = s_jpxd_colorspace_from_name(alt_name, alt_len);
        // Only gray, RGB or CMYK is accepted from the alternate name; the test treats these
        // enumerators as one range. Any other result, Indexed included, falls through to the
        // component count, where 1, 3 and 4 select a space and a count such as 2 gives none.
        if (cs >= qx_jpxd_cs_gray && cs <= qx_jpxd_cs_cmyk)
            return cs;
    }
    return ncomps == 1   ? qx_jpxd_cs_gray
           : ncomps == 3 ? qx_jpxd_cs_rgb
           : ncomps == 4 ? qx_jpxd_cs_cmyk
                         : qx_jpxd_cs_none;
}

void s_jpxd_set_defaults(stream_state *st)
{
    stream_jpxd_state *ss = jpxd(st);
    ss->image = nullptr;
    ss->offset = 0;
    ss->buffer = nullptr;
    ss->bufsize = 0;
    ss->buffill = 0;
    // With no space set, choose_copier goes by the image's own family.
    ss->colorspace = qx_jpxd_cs_none;
    ss->alpha = false;
}

int s_jpxd_init(stream_state *st)
{
    stream_jpxd_state *ss = jpxd(st);
    // The buffer and the decoded image are not collected.
    if (ss->jpx_memory == nullptr)
        ss->jpx_memory = st->memory->non_gc_memory != nullptr ? st->memory->non_gc_memory
                                                              : st->memory;
    ss->buffer = qm_alloc_bytes(ss->jpx_memory, 4096, "JPXDecode temp buffer");
    if (ss->buffer == nullptr)
        qm_return_error(qm_error_VMerror);
    // The size must start above 0, since s_jpxd_process enlarges the buffer by doubling.
    ss->bufsize = 4096;
    ss->buffill = 0;
    return 0;
}

void s_jpxd_release(stream_state *st)
{
    stream_jpxd_state *ss = jpxd(st);
    // Both pointers are cleared after freeing, because the finaliser may run this again on a
    // filter that was already closed.
    if (ss->image != nullptr) {
        qx_jpx_image_free(ss->jpx_memory, ss->image);
        ss->image = nullptr;
    }
    if (ss->buffer != nullptr) {
        qm_free_object(ss->jpx_memory, ss->buffer, "JPXDecode temp buffer");
        ss->buffer = nullptr;
    }
}

int s_jpxd_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    stream_jpxd_state *ss = jpxd(st);
    long in = long(pr->limit - pr->ptr);
    if (in > 0) {
        if (ss->image != nullptr) {
            pr->ptr = pr->limit;  // data after the image is not looked at
        } else {
            long need = ss->buffill + in;
            if (need > ss->bufsize) {
                long size = ss->bufsize;
                // With 4000 bytes held and 5000 arriving, 9000 are needed and the size goes from
                // 4096 through 8192 to 16384.
                while (size < need) {
                    // Doubling stops at 0x40000000, so the size still fits a 32-bit long and the
                    // uint passed to the allocator.
                    if (size > 0x3fffffffL) {
                        errprintf(st->memory, "unable to decode JPX image data.\n");
                        return ERRC;
                    }
                    size *= 2;
                }
                byte *nb = qm_alloc_bytes(ss->jpx_memory, uint(size), "JPXDecode temp buffer");
                // The old buffer is still in place if this allocation fails, so release can free
                // it as usual.
                if (nb == nullptr)
                    return ERRC;
                std::memcpy(nb, ss->buffer, size_t(ss->buffill));
                qm_free_object(ss->jpx_memory, ss->buffer, "JPXDecode temp buffer");
                ss->buffer = nb;
                ss->bufsize = size;
            }
            std::memcpy(ss->buffer + ss->buffill, pr->ptr + 1, size_t(in));
            ss->buffill += in;
            pr->ptr = pr->limit;
        }
    }
    if (!last)
        return 0;
    // Calls repeated for more output room find the image present and carry on from offset instead
    // of decoding again.
    if (ss->image == nullptr) {
        int code = qx_jpx_decode(ss->jpx_memory, ss->buffer, size_t(ss->buffill),
                                 ss->colorspace == qx_jpxd_cs_indexed, &ss->image);
        if (code == qm_error_VMerror) {
            errprintf(st->memory, "unable to create stream for JPX image data.\n");
            return ERRC;
        }
        if (code < 0) {
            errprintf(st->memory, "unable to decode JPX image data.\n");
            return ERRC;
        }
        choose_copier(ss);
        ss->offset = 0;
    }
    const qx_jpx_image *im = ss->image;
    const long total = ss->row_size * long(im->height);
    // The test for an empty row also protects the divisions by row_size below.
    if (ss->row_size == 0 || ss->offset >= total)
        return EOFC;
    while (ss->offset < total) {
        long room = long(pw->limit - pw->ptr);
        // Each pass handles at most the rest of one row. For 100 RGB pixels a row, row_size is
        // 300; offset 660 gives y 2, pos 60 and x 20. With room for 100 bytes, 33 pixels or 99
        // bytes are written, and the one byte left over makes the next pass return 1.
        uint y = uint(ss->offset / ss->row_size);
        long pos = ss->offset % ss->row_size;
        long n = std::min(ss->row_size - pos, room);
        if (n == 0)
            return 1;
        // Whole pixels only: less room than one pixel asks for more room.
        if (n < ss->pixel_bytes)
            return 1;
        // pos is a multiple of pixel_bytes because copiers write whole pixels. In the packed 4-bit
        // case each byte holds two samples, so byte 3 starts at pixel 6.
        uint x = ss->copier == copy_1comp && depth_of(im) == 4 ? uint(pos * 2)
                                                               : uint(pos / ss->pixel_bytes);
        byte *dest = pw->ptr + 1;
        long written;
        switch (ss->copier) {
        case copy_alpha8:
            written = copy_row_alpha(dest, im, x, y, n, false);
            break;
        case copy_alpha16:
            written = copy_row_alpha(dest, im, x, y, n, true);
            break;
        case copy_alpha_none:
            std::memset(dest, 255, size_t(n));
            written = n;
            break;
        case copy_1comp:
            written = copy_row_1comp(dest, im, x, y, n, 0);
            break;
        case copy_1comp16:
            written = copy_row_1comp16(dest, qx_jpx_component_of_type(im, 0), im->width, x, y, n);
            break;
        case copy_rgb:
            written = copy_row_rgb(dest, im, x, y, n);
            break;
        case copy_ycc:
            written = copy_row_ycc(dest, im, x, y, n);
            break;
        case copy_gray_rgb:
            written = copy_row_gray_rgb(dest, im, x, y, n);
            break;
        case copy_cmyk:
            written = copy_row_cmyk(dest, im, x, y, n);
            break;
        case copy_default16:
            written = copy_row_default(dest, im, x, y, n, true);
            break;
        default:
            written = copy_row_default(dest, im, x, y, n, false);
            break;
        }
        // Without progress the offset would stay the same and the loop would never end.
        if (written <= 0)
            return ERRC;
        // Both positions advance by what was written, not by n, since n may include part of a
        // pixel.
        pw->ptr += written;
        ss->offset += written;
    }
    return EOFC;
}
