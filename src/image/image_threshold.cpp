// Threshold halftoning of images: contone rows against threshold strips, 16
// pixels per vector comparison, written with copy_mono.
#include "image/image_threshold.h"

#include <algorithm>
#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/errors.h"
#include "device/bitmap.h"
#include "gfx/gstate.h"
#include "gfx/gstate_parts.h"
#include "halftone/ht_order.h"

namespace {

// The comparison puts pixel 0 in the lowest bit, while bitmaps have it in the highest, so both
// bytes are reversed: mask 0x0001 becomes 0x80, 0x00.
inline void store_mask(int mask, byte *out)
{
    out[0] = byte_reverse_bits[mask & 0xff];
    out[1] = byte_reverse_bits[(mask >> 8) & 0xff];
}

inline int compare_16(__m128i c, __m128i t)
{
    // SSE2 subtracts with saturation on signed bytes, so both sides are shifted by 128. The sign
    // bit is then set exactly where c < t. Saturation matters at the extremes: 0 against 255 gives
    // -255, held at -128, where wrapping would give +1.
    const __m128i bias = _mm_set1_epi8((char)0x80);
    const __m128i d = _mm_subs_epi8(_mm_xor_si128(c, bias), _mm_xor_si128(t, bias));
    return _mm_movemask_epi8(d);
}

// Finds the first address at or after p that is 16-byte aligned once offset_bits bytes are added.
// With p = 0x1003 and offset 5 the result is 0x100b, as 0x1010 is aligned. Up to 15 bytes are
// lost, which the allocations allow for.
byte *align16(byte *p, int offset_bits)
{
    const std::uintptr_t a = (reinterpret_cast<std::uintptr_t>(p) + offset_bits + 15) &
                             ~(std::uintptr_t)15;
    return reinterpret_cast<byte *>(a - offset_bits);
}

// The order whose thresholds the image uses: the first component's.
qx_ht_order *threshold_order(const qm_imager_state *pis)
{
    // Yields nullptr when there is no halftone, so callers must check before using the order.
    qx_device_halftone *pdht = pis != nullptr ? pis->device_halftone : nullptr;
    if (pdht == nullptr)
        return nullptr;
    if (pdht->components != nullptr && pdht->num_comp > 0)
        return &pdht->components[0].corder;
    return pdht->order;
}

// The remainder of a negative number is negative in C++; device positions left of or above the
// origin still need a tile index from 0 to m - 1, so -3 with m = 8 gives 5.
inline int pos_mod(long long v, int m)
{
    const long long r = v % m;
    return (int)(r < 0 ? r + m : r);
}

// n thresholds of tile row ty from column tx on, cyclically through the tile.
void copy_threshold_row(byte *dst, const qx_ht_order *order, int tx, int ty, int n)
{
    const int tw = order->width;
    const byte *row = order->threshold + (size_t)ty * tw;
    // Needs tx and ty inside the tile, as pos_mod delivers them. After the first piece, copying
    // resumes at column 0: with a tile 8 wide, tx = 6 and n = 16, the pieces are 2, 8 and 6 bytes.
    int x = tx;
    while (n > 0) {
        const int k = std::min(n, tw - x);
        std::memcpy(dst, row + x, (size_t)k);
        dst += k;
        n -= k;
        x = 0;
    }
}

// Clamps a buffer size computation to an allocation size, or 0 when too big.
uint alloc_size(long long n) { return n <= 0 || n > 0x7fffffff ? 0 : (uint)n; }

// The contone, threshold and halftone buffers, the first two cleared; -1
// when a size is too big or an allocation fails (the end of the image frees
// what was allocated).
int alloc_buffers(qx_image_enum *penum, long long contone, long long thresh, long long ht)
{
    const uint cbytes = alloc_size(contone), tbytes = alloc_size(thresh), hbytes = alloc_size(ht);
    // A size of zero also ends here, as for a landscape image of no height, whose halftone buffer
    // would be empty.
    if (cbytes == 0 || tbytes == 0 || hbytes == 0)
        return -1;
    qm_memory_t *mem = penum->memory;
    penum->line = qm_alloc_bytes(mem, cbytes, "qxht_thresh");
    penum->thresh_buffer = qm_alloc_bytes(mem, tbytes, "qxht_thresh");
    penum->ht_buffer = qm_alloc_bytes(mem, hbytes, "qxht_thresh");
    if (penum->line == nullptr || penum->thresh_buffer == nullptr || penum->ht_buffer == nullptr)
        return -1;
    std::memset(penum->line, 0, cbytes);
    std::memset(penum->thresh_buffer, 0, tbytes);
    return 0;
}

}  // namespace

// Both inputs must be 16-byte aligned, because the aligned load faults otherwise; out may lie
// anywhere.
void threshold_16_SSE(const byte *contone, const byte *thresh, byte *out)
{
    const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i *>(contone));
    const __m128i t = _mm_load_si128(reinterpret_cast<const __m128i *>(thresh));
    store_mask(compare_16(c, t), out);
}

// For the pixels before the first aligned position, where a load at any address is needed.
void threshold_16_SSE_unaligned(const byte *contone, const byte *thresh, byte *out)
{
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(contone));
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(thresh));
    store_mask(compare_16(c, t), out);
}

// The same comparison one pixel at a time, with the same bit order in out.
void threshold_16_bit(const byte *contone, const byte *thresh, byte *out)
{
    int mask = 0;
    for (int i = 0; i < 16; ++i)
        if (contone[i] < thresh[i])
            mask |= 1 << i;
    store_mask(mask, out);
}

// In portrait the start is shifted so that pixel offset_bits is aligned. Whoever fills the row
// must pass the offset that the comparison uses later, or the pixels are displaced.
byte *qxht_contone_start(const qx_image_enum *penum, int offset_bits)
{
    return align16(penum->line, penum->posture == image_landscape ? 0 : offset_bits);
}

byte *qxht_thresh_start(const qx_image_enum *penum, int offset_bits)
{
    return align16(penum->thresh_buffer, penum->posture == image_landscape ? 0 : offset_bits);
}

int qxht_thresh_image_init(qx_image_enum *penum)
{
    qx_device *dev = penum->dev;
    const qx_device_color_info &ci = dev->color_info;
    const uint levels = (ci.num_components > 1 || ci.gray_index == 255) ? ci.max_color
                                                                        : ci.max_gray;
    // Thresholds are built just for devices with few levels; above that the buffers are set up
    // without them.
    if (levels <= 30) {
        qx_ht_order *order = threshold_order(penum->pis);
        if (order == nullptr)
            return -1;
        const int code = qx_ht_construct_threshold(order, dev, penum->pis, 0);
        if (code < 0)
            return code;
        if (order->threshold == nullptr || order->width == 0 || order->height == 0)
            return -1;
    }
    const int spp = penum->spp;
    if (penum->posture == image_landscape) {
        // In landscape an image row runs down the page, so its length in y gives the number of
        // device rows.
        const int H = (std::abs(penum->x_extent.y) + 128) >> 8;
        const int line_size = (spp * H + 15) / 16 * 16;
        penum->line_size = (uint)line_size;
        // Each device row holds a group of 16 contones and 16 thresholds, giving 2 bytes of
        // halftone; the extra 16 bytes leave room for alignment. With H = 100 and one component,
        // line_size is 112 and the sizes are 1808, 1808 and 224.
        if (alloc_buffers(penum, (long long)line_size * 16 + 16, (long long)line_size * 16 + 16,
                          (long long)line_size * 2) < 0)
            return -1;
        penum->ht_stride = line_size;
        qx_ht_landscape_info_t &l = penum->ht_landscape;
        l = qx_ht_landscape_info_t{};
        penum->ht_offset_bits = 0;
        // Columns that advance leftwards fill the 16 slots from the right end, so the slots stay
        // in device order.
        if (penum->y_extent.x < 0) {
            l.curr_pos = 15;
            l.index = -1;
        } else {
            l.curr_pos = 0;
            l.index = 1;
        }
        // A row running upwards ends at its smallest y, and that end is where the block is drawn.
        if (penum->x_extent.y < 0) {
            l.flipped = 1;
            l.y_pos = qx_pixround(penum->dda.pixel0.y.Q + penum->x_extent.y);
        } else {
            l.y_pos = qx_pixround(penum->dda.pixel0.y.Q);
        }
        penum->ht_rows = H;
    } else {
        penum->ht_landscape = qx_ht_landscape_info_t{};
        const fixed x = penum->dda.pixel0.x.Q;
        const int xs = (x + 127) >> 8;
        const int W = std::abs(((x + penum->x_extent.x + 127) >> 8) - xs);
        // Pixels from xs to the next multiple of 16: xs = 35 gives 13, since 35 + 13 = 48.
        penum->ht_offset_bits = (-xs) & 15;
        penum->ht_stride = penum->ht_offset_bits ? (spp * (W + 4) + 7) / 8 + 4
                                                 : (spp * (W + 2) + 7) / 8 + 4;
        // One more row than the image rows cover, for rounding at both ends.
        const double rows =
            std::ceil(std::fabs((double)penum->dst_height) / 256.0 / std::max(penum->Height, 1));
        const int R = (int)std::min(rows, 65536.0) + 1;
        // A multiple of 16 gives all threshold rows the alignment of the first. The 15 spare
        // pixels cover the last group, which may read past the width: W = 100 with offset 13 reads
        // 13 + 6 * 16 = 109 bytes of 128.
        const int line_size = (((W + 15) * spp + 15) / 16) * 16;
        penum->line_size = (uint)line_size;
        penum->ht_rows = R;
        if (alloc_buffers(penum, (long long)line_size + 32, (long long)line_size * R + 32,
                          (long long)penum->ht_stride * R) < 0)
            return -1;
    }
    penum->dxx = float2fixed_sat(penum->matrix.xx + 1.0 / 512);
    return 0;
}

// Compares one contone row with num_rows threshold rows, as when an image row covers several
// device rows. contone + offset_bits and the strip at the same offset must be 16-byte aligned when
// full groups follow.
void qx_ht_threshold_row_bit(const byte *contone, const byte *threshold_strip, int contone_stride,
                             byte *halftone, int dithered_stride, int width, int num_rows,
                             int offset_bits)
{
    for (int r = 0; r < num_rows; ++r) {
        const byte *thresh = threshold_strip + (size_t)r * contone_stride;
        const byte *con = contone;
        byte *out = halftone + (size_t)r * dithered_stride;
        if (offset_bits > 0) {
            // Compares 16 pixels though just offset_bits of them count. They get 2 output bytes of
            // their own, so the aligned part starts at byte 2. Width 40 with offset 5 makes this
            // group and three more, 8 bytes in all.
            threshold_16_SSE_unaligned(con, thresh, out);
            con += offset_bits;
            thresh += offset_bits;
            out += 2;
        }
        const int groups = (width - offset_bits + 15) / 16;
        for (int g = 0; g < groups; ++g, con += 16, thresh += 16, out += 2)
            threshold_16_SSE(con, thresh, out);
    }
}

void qx_ht_threshold_landscape(const byte *contone_align, const byte *thresh_align,
                               const qx_ht_landscape_info_t &info, byte *halftone, int num_rows,
                               int block_width)
{
    // curr_pos is the next free slot; going leftwards, the filled slots therefore begin one to its
    // right.
    const int first = info.index > 0 ? 0 : info.curr_pos + 1;
    const int num = info.num_contones;
    int widths[16];
    int total = 0;
    for (int k = 0; k < num; ++k) {
        widths[k] = info.widths[first + k];
        total += widths[k];
    }
    // Columns that do not fit the block are cut from the far end: the last
    // column rightwards, the first (leftmost) one leftwards, where the block
    // ends at its rightmost column.
    const int excess = total - block_width;
    if (excess > 0 && num > 0) {
        if (info.index > 0)
            widths[num - 1] -= excess;
        else
            widths[0] -= excess;
    }
    alignas(16) byte expanded[16];
    for (int r = 0; r < num_rows; ++r) {
        const byte *row = contone_align + 16 * r;
        int p = 0;
        for (int k = 0; k < num && p < 16; ++k)
            for (int j = 0; j < widths[k] && p < 16; ++j)
                expanded[p++] = row[first + k];
        // The value 0xff is below no byte threshold, so the unused pixels give 0 bits.
        for (; p < 16; ++p)
            expanded[p] = 0xff;
        threshold_16_SSE(expanded, thresh_align + 16 * r, halftone + 2 * r);
    }
}

int qxht_portrait_row(qx_image_enum *penum, qx_device *dev, int x0, int w)
{
    const qx_ht_order *order = threshold_order(penum->pis);
    if (order == nullptr || order->threshold == nullptr)
        return qm_error_here(qm_error_unregistered);
    // Limits the strip to the rows that the threshold and halftone buffers were allocated for.
    const int rows = std::min(penum->hci, penum->ht_rows);
    if (rows <= 0 || w <= 0)
        return 0;
    // Taken before the offset is limited to w below, because the buffer starts must agree with
    // those used when the contones were stored.
    int offset_bits = (-x0) & 15;
    byte *contone = qxht_contone_start(penum, offset_bits);
    byte *thresh = qxht_thresh_start(penum, offset_bits);
    const int tw = order->width, th = order->height;
    const int line_size = (int)penum->line_size;
    const int tx = pos_mod(x0, tw);
    for (int r = 0; r < rows; ++r) {
        // The band offset keeps the tile in step with the whole page when the device shows one
        // band of it.
        const int ty = pos_mod((long long)penum->yci + r + dev->band_offset.y, th);
        copy_threshold_row(thresh + (size_t)r * line_size, order, tx, ty, w);
    }
    // A row that ends before the aligned position consists of the unaligned group alone; the
    // offset then equals w, and no full group is computed.
    if (w < offset_bits)
        offset_bits = w;
    qx_ht_threshold_row_bit(contone, thresh, line_size, penum->ht_buffer, penum->ht_stride, w, rows,
                            offset_bits);
    int code = 0;
    byte *bits = penum->ht_buffer;
    // The two parts are separate bitmaps in the buffer. For x0 = 35 and w = 100, bytes 0 and 1
    // supply 13 pixels at 35, and the bytes from 2 on supply 87 pixels at 48.
    if (offset_bits >= 1) {
        code = dev->procs.copy_mono(dev, bits, 0, penum->ht_stride, qx_no_bitmap_id, x0, penum->yci,
                                    offset_bits, rows, 0, 1);
        bits += 2;
    }
    if (code >= 0 && w - offset_bits > 0)
        code = dev->procs.copy_mono(dev, bits, 0, penum->ht_stride, qx_no_bitmap_id,
                                    x0 + offset_bits, penum->yci, w - offset_bits, rows, 0, 1);
    return code < 0 ? code : 0;
}

int qxht_landscape_flush(qx_image_enum *penum, qx_device *dev)
{
    const qx_ht_order *order = threshold_order(penum->pis);
    if (order == nullptr || order->threshold == nullptr)
        return qm_error_here(qm_error_unregistered);
    qx_ht_landscape_info_t &l = penum->ht_landscape;
    const int H = penum->ht_rows;
    byte *contone = qxht_contone_start(penum, 0);
    byte *thresh = qxht_thresh_start(penum, 0);
    const int tw = order->width, th = order->height;
    for (;;) {
        int L;
        // Fewer than 16 collected pixels wait for more, except that a block marked by offset_set
        // is complete at ht_offset_bits pixels.
        if (l.count < 16) {
            if (l.offset_set && l.count >= penum->ht_offset_bits && penum->ht_offset_bits > 0)
                L = penum->ht_offset_bits;
            else
                return 0;
        } else {
            L = l.offset_set && penum->ht_offset_bits > 0 ? penum->ht_offset_bits : 16;
        }
        // Going leftwards, xstart is the rightmost column: with xstart = 40 and L = 16 the block
        // covers 25 to 40.
        const int x_left = l.index > 0 ? l.xstart : l.xstart - L + 1;
        const int tx = pos_mod(x_left, tw);
        // Thresholds repeat every th rows, so a tall block builds one tile height and copies it
        // down: th = 8 and H = 20 build rows 0 to 7, then copy 8 and 4 rows.
        const int built = H > 2 * th ? th : H;
        for (int i = 0; i < built; ++i) {
            const int ty = pos_mod((long long)l.y_pos + i + dev->band_offset.y, th);
            copy_threshold_row(thresh + 16 * i, order, tx, ty, 16);
        }
        for (int i = built; i < H; i += built)
            std::memcpy(thresh + 16 * i, thresh, (size_t)16 * std::min(built, H - i));
        qx_ht_threshold_landscape(contone, thresh, l, penum->ht_buffer, H, L);
        // Just the first block is shortened; the following ones are 16 wide.
        l.offset_set = 0;
        const int code = dev->procs.copy_mono(dev, penum->ht_buffer, 0, 2, qx_no_bitmap_id, x_left,
                                              l.y_pos, L, H, 0, 1);
        if (code < 0)
            return code;
        if (L == l.count) {
            l.count = 0;
            l.num_contones = 0;
            std::memset(l.widths, 0, sizeof l.widths);
            l.curr_pos = l.index > 0 ? 0 : 15;
            return 0;
        }
        // The last column did not fit: its rest starts the next block.
        const int last = l.curr_pos - l.index;
        const int keep = l.index > 0 ? 0 : 15;
        std::memset(l.widths, 0, sizeof l.widths);
        l.widths[keep] = l.count - L;
        l.xstart += L * l.index;
        l.count -= L;
        l.num_contones = 1;
        l.curr_pos = keep + l.index;
        // The carried column's contones move to the first slot in filling direction, where the
        // next block looks for them.
        if (last != keep)
            for (int i = 0; i < H; ++i)
                contone[16 * i + keep] = contone[16 * i + last];
    }
}
