// The true-colour memory devices of 16 to 64 bits: each pixel is its colour
// index's low depth bits, most significant byte first.
#include <cstring>

#include "device/bitmap.h"
#include "device/mem_device_clip.h"

namespace {

// The B bytes of a pixel, most significant first.
template <int B>
inline void pixel_bytes(qx_color_index c, byte *out)
{
    // Works from the top byte down: for B = 3, colour 0x123456 gives 12, 34, 56. Bits above the
    // low 8 * B are dropped, and mem32_word_fill_rectangle relies on that, since swap_color32 can
    // leave bits set above the low 32.
    for (int i = 0; i < B; ++i)
        out[i] = (byte)(c >> (8 * (B - 1 - i)));
}

template <int B>
inline void put_pixel(byte *p, const byte *pix)
{
    std::memcpy(p, pix, B);
}

// Bytes of the smallest run of whole pixels that is also a whole number of
// 32-bit words.
constexpr int group_bytes(int b) { return b % 4 == 0 ? b : b % 2 == 0 ? 2 * b : 4 * b; }

// The device's cached words for depths that keep a fill cache, computed
// when the colour differs from the last one.
template <int B>
const byte *cached_group(qx_device_memory *mdev, qx_color_index color, byte *scratch)
{
    // The caller's scratch must hold G bytes: 12 for B = 3 or 6, 20 for 5, 28 for 7, and just B *
    // 2 or B for 2, 4 and 8. The result is the caller's own copy in scratch, whichever branch
    // runs.
    constexpr int G = group_bytes(B);
    qx_color_index *key = nullptr;
    std::uint32_t *words = nullptr;
    if constexpr (B == 3) {
        key = &mdev->color24.key;
        words = mdev->color24.words;
    } else if constexpr (B == 5) {
        key = &mdev->color40.key;
        words = mdev->color40.words;
    } else if constexpr (B == 6) {
        key = &mdev->color48.key;
        words = mdev->color48.words;
    } else if constexpr (B == 7) {
        key = &mdev->color56.key;
        words = mdev->color56.words;
    }
    // Depths of 16, 32 and 64 bits leave key null: their group is one or two pixels, so it is
    // rebuilt on each call and nothing is stored in the device.
    if (key == nullptr) {
        byte pix[B];
        pixel_bytes<B>(color, pix);
        for (int i = 0; i < G; i += B)
            std::memcpy(scratch + i, pix, B);
        return scratch;
    }
    if (*key != color) {
        byte pix[B];
        pixel_bytes<B>(color, pix);
        byte g[G];
        for (int i = 0; i < G; i += B)
            std::memcpy(g + i, pix, B);
        // The group is copied in as bytes, so the words hold the pixels in memory order whatever
        // the byte order of the host. The key changes together with the words; one without the
        // other would make later fills paint a stale colour.
        for (int i = 0; i < G / 4; ++i)
            std::memcpy(&words[i], g + 4 * i, 4);
        *key = color;
    }
    std::memcpy(scratch, words, G);
    return scratch;
}

// Picks the cheapest way to paint: pixel by pixel for narrow rectangles, a plain byte fill when
// the pixel's bytes are all equal, otherwise whole groups between a lead and a tail of single
// pixels.
template <int B>
int true_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    if (!qdev_mem_fit_fill(dev, x, y, w, h))
        return 0;
    qx_device_memory *mdev = qdev_mem(dev);
    byte pix[B];
    pixel_bytes<B>(color, pix);
    // Narrow fills return before cached_group is reached, so they leave the device's cached colour
    // as it was.
    if (w <= 4) {
        for (int r = 0; r < h; ++r) {
            byte *p = mdev->line_ptrs[y + r] + (size_t)x * B;
            for (int i = 0; i < w; ++i, p += B)
                put_pixel<B>(p, pix);
        }
        return 0;
    }
    // When every byte of the pixel is the same, as in black or white, pixel boundaries no longer
    // matter and the rectangle is just w * B equal bytes a row.
    bool uniform = true;
    for (int i = 1; i < B; ++i)
        uniform = uniform && pix[i] == pix[0];
    if (uniform) {
        // Only the first row's pointer is passed, so this path relies on the rows lying raster
        // bytes apart, while the loops here look up each row in line_ptrs.
        bytes_fill_rectangle(mdev->line_ptrs[y] + (size_t)x * B, mdev->raster, pix[0], w * B, h);
        return 0;
    }
    constexpr int G = group_bytes(B);
    constexpr int PG = G / B;  // pixels per group
    byte scratch[G];
    const byte *group = cached_group<B>(mdev, color, scratch);
    // Groups are stored several at a time.
    constexpr int NG = (64 + G - 1) / G;
    // Holds at least 64 bytes of repeated groups, so one fixed-size copy covers many pixels: for B
    // = 3, 6 groups of 12 bytes, or 24 pixels.
    byte wide[NG * G];
    for (int g = 0; g < NG; ++g)
        std::memcpy(wide + g * G, group, G);
    // The lead runs to the next x that is a multiple of PG, which puts the groups at a multiple of
    // 4 bytes from the row start. With B = 3, x = 5 and w = 10: lead 3 (x 5 to 7), one group of 4
    // (8 to 11), tail 3. The min keeps the lead inside the rectangle.
    const int lead = std::min(w, (PG - x % PG) % PG);
    const int groups = (w - lead) / PG;
    const int tail = w - lead - groups * PG;
    for (int r = 0; r < h; ++r) {
        byte *p = mdev->line_ptrs[y + r] + (size_t)x * B;
        for (int i = 0; i < lead; ++i, p += B)
            put_pixel<B>(p, pix);
        int g = 0;
        for (; g + NG <= groups; g += NG, p += NG * G)
            std::memcpy(p, wide, NG * G);
        for (; g < groups; ++g, p += G)
            std::memcpy(p, group, G);
        for (int i = 0; i < tail; ++i, p += B)
            put_pixel<B>(p, pix);
    }
    return 0;
}

// Expands a 1-bit source into pixels in three stretches. With data_x = 5 and w = 20, 3 single bits
// reach the byte boundary, two whole bytes give 16 pixels, and 1 bit is left for the last loop.
template <int B>
int true_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, int x, int y, int w,
                   int h, qx_color_index zero, qx_color_index one)
{
    // With both colours transparent nothing can be painted. Past this test at least one colour is
    // opaque, which the whole-byte loop depends on when it picks its single paint colour.
    if (zero == qx_no_color_index && one == qx_no_color_index)
        return 0;
    if (!qdev_mem_fit_copy(dev, data, data_x, raster, x, y, w, h))
        return 0;
    qx_device_memory *mdev = qdev_mem(dev);
    const bool zero_opaque = zero != qx_no_color_index, one_opaque = one != qx_no_color_index;
    byte p0[B], p1[B];
    pixel_bytes<B>(zero, p0);
    pixel_bytes<B>(one, p1);
    for (int r = 0; r < h; ++r, data += raster) {
        byte *row = mdev->line_ptrs[y + r] + (size_t)x * B;
        long sx = data_x;
        int i = 0;
        // Leading bits up to a source byte boundary.
        for (; i < w && (sx & 7) != 0; ++i, ++sx) {
            const unsigned bit = qdev_mem_bit(data, sx);
            if (bit ? one_opaque : zero_opaque)
                put_pixel<B>(row + (size_t)i * B, bit ? p1 : p0);
        }
        // Whole source bytes. Painted pixels are chosen without branches;
        // with one colour transparent, source bytes (and nibbles) that paint
        // nothing are skipped.
        const byte *choice[2] = {p0, p1};
        for (; i + 8 <= w; i += 8, sx += 8) {
            const unsigned b = data[sx >> 3];
            byte *p = row + (size_t)i * B;
            if (zero_opaque && one_opaque) {
                for (int k = 0; k < 8; ++k)
                    put_pixel<B>(p + (size_t)k * B, choice[(b >> (7 - k)) & 1]);
                continue;
            }
            // The bits that paint, and the colour they paint.
            const unsigned paint = zero_opaque ? (~b & 0xff) : b;
            const byte *pix = zero_opaque ? p0 : p1;
            if (paint == 0)
                continue;
            for (int n = 0; n < 2; ++n) {
                const unsigned nib = (paint >> (4 - 4 * n)) & 15;
                if (nib == 0)
                    continue;
                for (int k = 0; k < 4; ++k) {
                    // m is 0xff for a painting bit and 0 otherwise, so the merge below writes
                    // either the colour or the byte already there. For paint 0x50 the high nibble
                    // 0101 paints pixels 1 and 3, and the low nibble is skipped.
                    const byte m = (byte)(0u - ((nib >> (3 - k)) & 1));
                    byte *q = p + (size_t)(4 * n + k) * B;
                    for (int j = 0; j < B; ++j)
                        q[j] = (byte)((q[j] & ~m) | (pix[j] & m));
                }
            }
        }
        for (; i < w; ++i, ++sx) {
            const unsigned bit = qdev_mem_bit(data, sx);
            if (bit ? one_opaque : zero_opaque)
                put_pixel<B>(row + (size_t)i * B, bit ? p1 : p0);
        }
    }
    return 0;
}

// Source pixels are already laid out as the device stores them, so the copy is one of bytes, with
// data_x, x and w scaled by B.
template <int B>
int true_copy_color(qx_device *dev, const byte *data, int data_x, int raster, int x, int y, int w,
                    int h)
{
    if (!qdev_mem_fit_copy(dev, data, data_x, raster, x, y, w, h))
        return 0;
    qx_device_memory *mdev = qdev_mem(dev);
    bytes_copy_rectangle(mdev->line_ptrs[y] + (size_t)x * B, mdev->raster,
                         data + (size_t)data_x * B, (uint)raster, w * B, h);
    return 0;
}

}  // namespace

int qdev_mem_copy_mono_bytes(qx_device *dev, const byte *data, int data_x, int raster, int x, int y,
                             int w, int h, qx_color_index zero, qx_color_index one)
{
    // One-byte pixels: just the low 8 bits of zero and one reach the device, though transparency
    // is still judged on the full index.
    return true_copy_mono<1>(dev, data, data_x, raster, x, y, w, h, zero, one);
}

// n is the depth in bits and must be a multiple of 8, as n / 8 is the pixel size that selects the
// template. The bitmap id is accepted and ignored.
#define QX_MEM_TRUE_DEFS(n)                                                                        \
    int mem_true##n##_fill_rectangle(qx_device *dev, int x, int y, int w, int h,                   \
                                     qx_color_index color)                                         \
    {                                                                                              \
        return true_fill_rectangle<n / 8>(dev, x, y, w, h, color);                                 \
    }                                                                                              \
    int mem_true##n##_copy_mono(qx_device *dev, const byte *data, int data_x, int raster,          \
                                qx_bitmap_id, int x, int y, int w, int h, qx_color_index zero,     \
                                qx_color_index one)                                                \
    {                                                                                              \
        return true_copy_mono<n / 8>(dev, data, data_x, raster, x, y, w, h, zero, one);            \
    }                                                                                              \
    int mem_true##n##_copy_color(qx_device *dev, const byte *data, int data_x, int raster,         \
                                 qx_bitmap_id, int x, int y, int w, int h)                         \
    {                                                                                              \
        return true_copy_color<n / 8>(dev, data, data_x, raster, x, y, w, h);                      \
    }
QX_MEM_TRUE_DEFS(16)
QX_MEM_TRUE_DEFS(24)
QX_MEM_TRUE_DEFS(32)
QX_MEM_TRUE_DEFS(40)
QX_MEM_TRUE_DEFS(48)
QX_MEM_TRUE_DEFS(56)
QX_MEM_TRUE_DEFS(64)
#undef QX_MEM_TRUE_DEFS

qx_color_index mem_true16_map_rgb_color(qx_device *, const qx_color_value cv[])
{
    // Keeps the top 5, 6 and 5 bits of red, green and blue. For example (0xffff, 0, 0x8000) gives
    // 0xf800 | 16 = 0xf810.
    return ((qx_color_index)(cv[0] >> 11) << 11) | ((qx_color_index)(cv[1] >> 10) << 5) |
           (cv[2] >> 11);
}

int mem_true16_map_color_rgb(qx_device *, qx_color_index color, qx_color_value rgb[3])
{
    const unsigned r5 = (unsigned)(color >> 11) & 0x1f, g6 = (unsigned)(color >> 5) & 0x3f,
                   b5 = (unsigned)color & 0x1f;
    // Repeats the field's bits down the 16-bit value, so 0 stays 0 and 31 becomes 65535; 2114 is
    // 2048 + 64 + 2, three shifted copies. Red 16 gives 33825 (0x8421), whose top 5 bits are 16
    // again, so mapping back returns the same index. Green does the same with 6 bits.
    rgb[0] = (qx_color_value)(r5 * 2114 + (r5 >> 4));
    rgb[1] = (qx_color_value)((g6 << 10) + (g6 << 4) + (g6 >> 2));
    rgb[2] = (qx_color_value)(b5 * 2114 + (b5 >> 4));
    return 0;
}

int mem_true24_copy_alpha(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id,
                          int x, int y, int w, int h, qx_color_index color, int depth)
{
    if (color == qx_no_color_index)
        return 0;
    if (!qdev_mem_fit_copy(dev, data, data_x, raster, x, y, w, h))
        return 0;
    qx_device_memory *mdev = qdev_mem(dev);
    // Held as int because blend needs a signed difference when the colour is darker than the
    // pixel.
    const int c[3] = {(int)((color >> 16) & 0xff), (int)((color >> 8) & 0xff), (int)(color & 0xff)};
    // One pixel of alpha a (0 to 15).
    auto blend = [&c](byte *p, int a) {
        if (a == 0)
            return;
        if (a == 15) {
            p[0] = (byte)c[0];
            p[1] = (byte)c[1];
            p[2] = (byte)c[2];
            return;
        }
        // Division truncates toward zero, so the result never passes the colour: from 100 toward
        // 200 at alpha 7 gives 146, and from 200 toward 100 gives 154.
        for (int k = 0; k < 3; ++k)
            p[k] = (byte)(p[k] + (c[k] - p[k]) * a / 15);
    };
    if (depth == 4) {
        // Two pixels a byte: eight empty bytes (sixteen pixels) are skipped
        // at once and eight full ones painted at once, a full byte paints
        // both pixels, others blend each.
        byte run[48];
        for (int k = 0; k < 48; ++k)
            run[k] = (byte)c[k % 3];
        for (int r = 0; r < h; ++r, data += raster) {
            byte *p = mdev->line_ptrs[y + r] + (size_t)x * 3;
            const byte *d = data + (data_x >> 1);
            int i = 0;
            // An odd data_x starts in the low nibble of its byte. Taking that pixel alone lets the
            // loop below consume whole source bytes; data_x = 1 with w = 4 reads one nibble, one
            // full byte, then a high nibble.
            if (data_x & 1) {
                if (w > 0)
                    blend(p, *d & 15);
                i = 1, p += 3, ++d;
            }
            while (i + 1 < w) {
                // Sixteen pixels must remain, so the 8-byte read stays within the row's source.
                // memcpy allows any alignment of d, and the all-zero and all-one tests do not
                // depend on byte order.
                if (i + 16 <= w) {
                    std::uint64_t v;
                    std::memcpy(&v, d, 8);
                    if (v == 0) {
                        i += 16, p += 48, d += 8;
                        continue;
                    }
                    if (v == ~(std::uint64_t)0) {
                        std::memcpy(p, run, 48);
                        i += 16, p += 48, d += 8;
                        continue;
                    }
                }
                const byte b = *d;
                if (b == 0xff) {
                    p[0] = p[3] = (byte)c[0];
                    p[1] = p[4] = (byte)c[1];
                    p[2] = p[5] = (byte)c[2];
                } else if (b != 0) {
                    blend(p, b >> 4);
                    blend(p + 3, b & 15);
                }
                i += 2, p += 6, ++d;
            }
            // A pixel left without a partner is in the high nibble of the next source byte.
            if (i < w)
                blend(p, *d >> 4);
        }
        return 0;
    }
    for (int r = 0; r < h; ++r, data += raster) {
        byte *p = mdev->line_ptrs[y + r] + (size_t)x * 3;
        for (int i = 0; i < w; ++i, p += 3) {
            const long col = (long)data_x + i;
            // Two-bit alpha is packed four to a byte, leftmost in the top bits, and times 5
            // stretches 0 to 3 onto blend's 0, 5, 10, 15. Column 6 reads byte 1 shifted right by
            // 2.
            if (depth == 2)
                blend(p, ((data[col >> 2] >> (2 * (3 - (col & 3)))) & 3) * 5);
            else
                blend(p, (col & 1) ? (data[col >> 1] & 15) : (data[col >> 1] >> 4));
        }
    }
    return 0;
}
