// Overprint rectangle fills: read a line, keep the retained colorants of
// each pixel, write the line back.
#include "color/overprint_fill.h"

#include <climits>
#include <cstring>

#include "base/errors.h"
#include "base/memory.h"
#include "device/bitmap.h"
#include "device/device_color.h"
#include "device/get_bits.h"

namespace {

// Clips the rectangle to the device; false when nothing is left.
bool clip_to_device(const qx_device *dev, int &x, int &y, int &w, int &h)
{
    // A left overhang is cut off the width before x moves to 0: x = -3 with w = 10 becomes x = 0
    // with w = 7. This must come before the right-hand clamp, which relies on x being at least 0.
    // A rectangle wholly to the left ends with w at or below 0 and fails the final test.
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    // The limit is compared as width - x, since x + w could overflow an int for a very wide
    // rectangle.
    if (w > dev->width - x)
        w = dev->width - x;
    if (h > dev->height - y)
        h = dev->height - y;
    return w > 0 && h > 0;
}

// Bytes of a line of nbits bits rounded up to whole 32-bit words, or 0 when
// that does not fit an allocation size.
uint word_raster(unsigned long long nbits)
{
    // 33 bits give (64 / 32) * 4 = 8 bytes.
    const unsigned long long bytes = ((nbits + 31) / 32) * 4;
    // Half of UINT_MAX is the ceiling because write_line passes the raster on as an int, which
    // must not turn negative.
    return bytes > UINT_MAX / 2 ? 0 : (uint)bytes;
}

// Reads w pixels of one line into buf, which must hold raster bytes. Pixel x of the device lands
// at bit 0 of the buffer, so the code that changes the line counts pixels from 0 whatever x is.
int read_line(qx_device *dev, int x, int line, int w, byte *buf, uint raster)
{
    qx_get_bits_params params{};
    // A copy is demanded because the buffer is modified afterwards, and native colours because
    // copy_color takes the same pixel form back.
    params.options = QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE | QX_GB_DEPTH_ALL |
                     QX_GB_PACKING_CHUNKY | QX_GB_RETURN_COPY | QX_GB_ALIGN_STANDARD |
                     QX_GB_OFFSET_0 | QX_GB_RASTER_STANDARD;
    params.data[0] = buf;
    params.x_offset = 0;
    params.raster = raster;
    qm_int_rect rect;
    rect.p.x = x;
    rect.p.y = line;
    // The far corner is exclusive, so line + 1 asks for exactly one line.
    rect.q.x = x + w;
    rect.q.y = line + 1;
    return dev->procs.get_bits_rectangle(dev, &rect, &params, nullptr);
}

// The source offset 0 matches the offset read_line asks for. The buffer holds different bits for
// each line, so it goes out without a bitmap id.
int write_line(qx_device *dev, int x, int line, int w, const byte *buf, uint raster)
{
    return dev->procs.copy_color(dev, buf, 0, (int)raster, qx_no_bitmap_id, x, line, w, 1);
}

// Allocates one line buffer and runs change over every line of the rectangle
// between its read and its write; the first failure ends it.
template <class Change>
int each_line(qx_device *dev, int x, int y, int w, int h, uint raster, client_name_t cname,
              qm_memory_t *mem, Change change)
{
    byte *line_buf = qm_alloc_bytes(mem, raster, cname);
    if (line_buf == nullptr)
        qm_return_error(qm_error_VMerror);
    // Clearing gives the padding after the last pixel a defined value even if the read fills only
    // the pixels.
    std::memset(line_buf, 0, raster);
    int code = 0;
    for (int line = y; line < y + h; ++line) {
        // The retained bits come from this read, so it has to precede the change on every line.
        // Lines written before a failure stay painted.
        code = read_line(dev, x, line, w, line_buf, raster);
        if (code < 0)
            break;
        change(line_buf);
        code = write_line(dev, x, line, w, line_buf, raster);
        if (code < 0)
            break;
    }
    // Both failure exits break out of the loop rather than return, so the buffer is released here
    // in every case.
    qm_free_object(mem, line_buf, cname);
    return code;
}

}  // namespace

// The small depths fall through, doubling the pattern each time: depth 2 with colour 2 gives 0xA,
// then 0xAA, then 0xAAAAAAAA. At depth 1 a nonzero colour gives all ones. Depths not listed return
// the colour unreplicated.
std::uint32_t replicate_color(int depth, std::uint32_t color)
{
    switch (depth) {
    case 1:
        return color ? 0xffffffffu : 0;
    case 2:
        color &= 3;
        color |= color << 2;
        [[fallthrough]];
    case 4:
        color &= 0xf;
        color |= color << 4;
        [[fallthrough]];
    case 8:
        return (color & 0xff) * 0x01010101u;
    case 16:
        // The left shift drops the upper half by itself, so only the low copy needs masking:
        // 0x1234 becomes 0x12341234.
        return (color & 0xffff) | (color << 16);
    default:
        return color;
    }
}

// The leftmost pixel sits in the high bits of its byte. At depth 2, pixel 1 has shift 8 - 2 * 2 =
// 4, which selects bits 5 and 4.
void unpack_scanline_lt8(qx_color_index *dest, const byte *src, int offset, int width, int depth)
{
    const int per_byte = 8 / depth;
    const unsigned pmask = (1u << depth) - 1;
    for (int i = 0; i < width; ++i) {
        const int p = offset + i;
        const int shift = 8 - depth * (p % per_byte + 1);
        dest[i] = (src[p / per_byte] >> shift) & pmask;
    }
}

void pack_scanline_lt8(const qx_color_index *src, byte *dest, int offset, int width, int depth)
{
    // Bits of a byte that no pixel of the line covers keep their value.
    const int per_byte = 8 / depth;
    const unsigned pmask = (1u << depth) - 1;
    for (int i = 0; i < width; ++i) {
        const int p = offset + i;
        const int shift = 8 - depth * (p % per_byte + 1);
        byte &b = dest[p / per_byte];
        // Clears the pixel's own bits and then inserts the masked index, so an index wider than
        // the depth cannot spill into its neighbours.
        b = (byte)((b & ~(pmask << shift)) | (((unsigned)src[i] & pmask) << shift));
    }
}

// The first byte of a pixel becomes the most significant: at depth 24 the bytes 12 34 56 (hex)
// give 0x123456.
void unpack_scanline_ge8(qx_color_index *dest, const byte *src, int offset, int width, int depth)
{
    const int nbytes = depth / 8;
    // Widening before the multiplication keeps a large offset from overflowing an int.
    const byte *p = src + (std::size_t)offset * nbytes;
    for (int i = 0; i < width; ++i) {
        qx_color_index v = 0;
        for (int k = 0; k < nbytes; ++k)
            v = (v << 8) | *p++;
        dest[i] = v;
    }
}

// Inverse of unpack_scanline_ge8: at depth 24 the shifts run 16, 8, 0, so the high byte is stored
// first.
void pack_scanline_ge8(const qx_color_index *src, byte *dest, int offset, int width, int depth)
{
    const int nbytes = depth / 8;
    byte *p = dest + (std::size_t)offset * nbytes;
    for (int i = 0; i < width; ++i)
        for (int shift = depth - 8; shift >= 0; shift -= 8)
            *p++ = (byte)(src[i] >> shift);
}

int qx_overprint_generic_fill_rectangle(qx_device *tdev, qx_color_index drawn_comps, int x, int y,
                                        int w, int h, qx_color_index color, qm_memory_t *mem)
{
    if (!clip_to_device(tdev, x, y, w, h))
        return 0;
    const int depth = tdev->color_info.depth;
    // Accepts 1, 2, 4 and the multiples of 8 up to 64. The line conversions need either whole
    // pixels in a byte or whole bytes in a pixel, so a depth such as 12 is refused.
    if (depth <= 0 || depth > 64 || (depth < 8 ? 8 % depth != 0 : depth % 8 != 0))
        qm_return_error(qm_error_rangecheck);
    // The span from x * depth rounded down to a word boundary to the line's end.
    const unsigned long long bit_x = (unsigned long long)x * depth;
    // The part of bit_x kept by the subtraction is 0 to 31 bits, so the span is never shorter than
    // the w pixels stored from bit 0. With x = 3, w = 2 and depth 8 it is 24 + 16 = 40 bits, or 8
    // bytes.
    const unsigned long long span = bit_x + (unsigned long long)w * depth - (bit_x & ~31ull);
    const uint raster = word_raster(span);
    const unsigned long long index_bytes = (unsigned long long)w * sizeof(qx_color_index);
    if (raster == 0 || index_bytes > UINT_MAX / 2)
        qm_return_error(qm_error_VMerror);

    qx_color_value new_values[QX_DEVICE_COLOR_MAX_COMPONENTS];
    // The fill colour is the same for every pixel, so it is decoded once, before anything is
    // allocated that an error would have to free.
    int code = tdev->procs.decode_color(tdev, color, new_values);
    if (code < 0)
        return code;

    static const char cname[] = "overprint generic fill rectangle";
    auto *pixels = (qx_color_index *)qm_alloc_bytes(mem, (uint)index_bytes, cname);
    // The second allocation is skipped when the first fails, so one null test covers both, and
    // only pixels can need freeing there.
    byte *line_buf = pixels == nullptr ? nullptr : qm_alloc_bytes(mem, raster, cname);
    if (line_buf == nullptr) {
        if (pixels != nullptr)
            qm_free_object(mem, pixels, cname);
        qm_return_error(qm_error_VMerror);
    }
    std::memset(line_buf, 0, raster);

    // Bounds the component loop below. With an empty mask it stays -1 and no component is
    // replaced.
    int highest = -1;
    for (int j = 0; j < 64; ++j)
        if (drawn_comps & ((qx_color_index)1 << j))
            highest = j;

    for (int line = y; line < y + h; ++line) {
        code = read_line(tdev, x, line, w, line_buf, raster);
        if (code < 0)
            break;
        if (depth >= 8)
            unpack_scanline_ge8(pixels, line_buf, 0, w, depth);
        else
            unpack_scanline_lt8(pixels, line_buf, 0, w, depth);
        // Kept apart from code so that a decoding error does not skip packing and writing the
        // line. The pixels converted before the error still reach the device.
        int decode_code = 0;
        for (int i = 0; i < w; ++i) {
            qx_color_value values[QX_DEVICE_COLOR_MAX_COMPONENTS];
            decode_code = tdev->procs.decode_color(tdev, pixels[i], values);
            if (decode_code < 0)
                break;
            for (int j = 0; j <= highest; ++j)
                if (drawn_comps & ((qx_color_index)1 << j))
                    values[j] = new_values[j];
            pixels[i] = tdev->procs.encode_color(tdev, values);
        }
        if (depth >= 8)
            pack_scanline_ge8(pixels, line_buf, 0, w, depth);
        else
            pack_scanline_lt8(pixels, line_buf, 0, w, depth);
        // A write error takes precedence over a decoding error on the same line.
        code = write_line(tdev, x, line, w, line_buf, raster);
        // A pixel that cannot be decoded ends the fill with its error; the
        // pixels after it were written back unchanged.
        if (code >= 0 && decode_code < 0)
            code = decode_code;
        if (code < 0)
            break;
    }
    qm_free_object(mem, line_buf, cname);
    qm_free_object(mem, pixels, cname);
    return code;
}

int qx_overprint_sep_fill_rectangle_1(qx_device *tdev, qx_color_index retain_mask, int x, int y,
                                      int w, int h, qx_color_index color, qm_memory_t *mem)
{
    if (!clip_to_device(tdev, x, y, w, h))
        return 0;
    const int depth = tdev->color_info.depth;
    // Each accepted depth divides 32, so a whole number of pixels fits one pattern word. Depth 24
    // fails here and belongs to qx_overprint_sep_fill_rectangle_2.
    if (depth <= 0 || depth > 32 || (32 % depth) != 0)
        qm_return_error(qm_error_rangecheck);
    const std::uint32_t pattern = depth < 32 ? replicate_color(depth, (std::uint32_t)color)
                                             : (std::uint32_t)color;
    // The mask is replicated exactly like the colour so that both line up with every pixel in the
    // word.
    const std::uint32_t mask = depth < 32 ? replicate_color(depth, (std::uint32_t)retain_mask)
                                          : (std::uint32_t)retain_mask;
    const unsigned long long width_bits = (unsigned long long)w * depth;
    const uint raster = word_raster(width_bits);
    // The width in bits is passed to the masked fill as an int, hence the second limit.
    if (raster == 0 || width_bits > INT_MAX)
        qm_return_error(qm_error_VMerror);
    return each_line(
        tdev, x, y, w, h, raster, "overprint sep fill rectangle 1", mem, [&](byte *line_buf) {
            // For depth 8, mask 0x0F and colour 0xA0, a byte 0x35 keeps its low half and becomes
            // 0xA5.
            bits_fill_rectangle_masked(line_buf, 0, raster, pattern, mask, (int)width_bits, 1);
        });
}

int qx_overprint_sep_fill_rectangle_2(qx_device *tdev, qx_color_index retain_mask, int x, int y,
                                      int w, int h, qx_color_index color, qm_memory_t *mem)
{
    if (!clip_to_device(tdev, x, y, w, h))
        return 0;
    const int depth = tdev->color_info.depth;
    if (depth < 8 || depth > 64 || depth % 8 != 0)
        qm_return_error(qm_error_rangecheck);
    const int nbytes = depth / 8;
    const unsigned long long line_bytes = (unsigned long long)w * nbytes;
    const uint raster = word_raster(line_bytes * 8);
    if (raster == 0)
        qm_return_error(qm_error_VMerror);
    // Byte k of a pixel in the raster is byte k of the index in memory order.
    byte cbytes[8], mbytes[8];
    // Splits colour and mask once, low byte first: a 24-bit colour 0x563412 yields the bytes 12 34
    // 56 (hex). That is why the index must already be in raster byte order.
    for (int k = 0; k < nbytes; ++k) {
        cbytes[k] = (byte)(color >> (8 * k));
        mbytes[k] = (byte)(retain_mask >> (8 * k));
    }
    return each_line(tdev, x, y, w, h, raster, "overprint sep fill rectangle 2", mem,
                     [&](byte *line_buf) {
                         // Stops at the last pixel byte, leaving the padding alone. The remainder
                         // picks the byte within the pixel: with 3 bytes a pixel, k = 4 is byte 1
                         // of the second pixel.
                         for (unsigned long long k = 0; k < line_bytes; ++k) {
                             const int kb = (int)(k % nbytes);
                             line_buf[k] = (byte)((line_buf[k] & mbytes[kb]) | cbytes[kb]);
                         }
                     });
}
