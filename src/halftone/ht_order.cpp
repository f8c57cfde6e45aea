// Halftone orders: cell values, allocation, copying and release, bit
// elements in their two formats, sorting, spot and threshold orders, and the
// threshold array used to threshold images.
#include "halftone/ht_order.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/utils.h"
#include "gfx/gstate.h"
#include "halftone/wts.h"

namespace {

uint uabs16(int v) { return (uint)(v < 0 ? -v : v); }

// Stores a 32-bit mask as four bytes, most significant first.
std::uint32_t mask_to_memory(std::uint32_t m)
{
    const byte b[4] = {(byte)(m >> 24), (byte)(m >> 16), (byte)(m >> 8), (byte)m};
    std::uint32_t v;
    // Copying bytes makes the word XORed in render_ht_default cover the same pixels on either byte
    // order: 0x80000000 has its 0x80 in the first byte, the leftmost pixels.
    std::memcpy(&v, b, 4);
    return v;
}

// The mask field holds the threshold until qx_ht_complete_threshold_order turns it into a real
// mask. Threshold 0 counts as 1, so level 0 has no bits.
int construct_ht_order_default(qx_ht_order *porder, const byte *thresholds)
{
    auto *bits = static_cast<qx_ht_bit *>(porder->bit_data);
    for (uint i = 0; i < porder->num_bits; ++i)
        bits[i].mask = thresholds[i] == 0 ? 1 : thresholds[i];
    return qx_ht_complete_threshold_order(porder);
}

// A counting sort: pixels of equal threshold stay in index order.
int construct_ht_order_short(qx_ht_order *porder, const byte *thresholds)
{
    const uint num_levels = porder->num_levels;
    const uint size = porder->num_bits;
    std::uint32_t *levels = porder->levels;
    auto *bits = static_cast<std::uint16_t *>(porder->bit_data);
    if (num_levels == 0)
        return 0;
    const uint width = porder->width;
    const uint padding = ((width + 31) & ~31u) - width;
    auto level_of = [&](uint i) { return thresholds[i] == 0 ? 1u : (uint)thresholds[i]; };
    std::fill(levels, levels + num_levels, 0u);
    uint below = 0;  // pixels of a threshold within the levels
    for (uint i = 0; i < size; ++i) {
        const uint t = level_of(i);
        if (t < num_levels)
            ++below;
        // Counts go one slot up, so that after the summing below levels[t] is where the pixels of
        // threshold t begin.
        if (t + 1 < num_levels)
            ++levels[t + 1];
    }
    for (uint j = 2; j < num_levels; ++j)
        levels[j] += levels[j - 1];
    // Thresholds beyond the last level never turn on, as in the default
    // format; their pixels close the bit data in index order.
    uint beyond = below;
    for (uint i = 0; i < size; ++i) {
        const uint t = level_of(i);
        // Advancing levels[t] as pixels are placed leaves it at the end of its group, the number
        // of pixels with thresholds up to t. Thresholds 1, 1, 3 with four levels start at 0, 0, 2,
        // 2 and end at 0, 2, 2, 3, as in the default format.
        const uint at = t < num_levels ? levels[t]++ : beyond++;
        bits[at] = (std::uint16_t)(i + (width ? i / width : 0) * padding);
    }
    return 0;
}

// Recovers the pixel from word offset and mask. A narrow cell's mask repeats the pixel to the
// right, so the first set bit is the original. With raster 8, offset 12 and first set bit 2, x is
// 2 + 4 * 8 = 34 and y is 1.
int ht_bit_index_default(const qx_ht_order *porder, uint index, qm_int_point *ppt)
{
    const auto *phtb = &static_cast<const qx_ht_bit *>(porder->bit_data)[index];
    const std::uint32_t offset = phtb->offset;
    byte mb[4];
    std::memcpy(mb, &phtb->mask, 4);
    int bit = 0;
    for (int k = 0; k < 4 && mb[k] == 0; ++k)
        bit += 8;
    if (bit < 32) {
        byte b = mb[bit >> 3];
        while (!(b & 0x80)) {
            b <<= 1;
            ++bit;
        }
    }
    const uint raster = porder->raster ? porder->raster : 1;
    ppt->x = bit + (int)(offset % raster) * 8;
    ppt->y = (int)(offset / raster);
    return 0;
}

int ht_bit_index_short(const qx_ht_order *porder, uint index, qm_int_point *ppt)
{
    const uint bit = static_cast<const std::uint16_t *>(porder->bit_data)[index];
    const uint w = porder->raster * 8u;
    ppt->x = w ? (int)(bit % w) : 0;
    ppt->y = w ? (int)(bit / w) : 0;
    return 0;
}

// The level here counts bits, not gray steps. XOR undoes itself, so going from 5 to 9 or from 9 to
// 5 flips the same elements 5 to 8. The tile's recorded level must match its pixels and not be
// negative, or the wrong elements are flipped.
int render_ht_default(qx_ht_tile *pbt, int level, const qx_ht_order *porder)
{
    byte *data = pbt->tiles.data;
    int old_level = pbt->level;
    const auto *p = static_cast<const qx_ht_bit *>(porder->bit_data);
    // A widened tile keeps each order row at the start of its longer row.
    const uint oraster = porder->raster, traster = pbt->tiles.raster;
    auto flip = [&](const qx_ht_bit &b) {
        const size_t at = traster == oraster || oraster == 0
                              ? b.offset
                              : (size_t)(b.offset / oraster) * traster + b.offset % oraster;
        std::uint32_t w;
        std::memcpy(&w, data + at, 4);
        w ^= b.mask;
        std::memcpy(data + at, &w, 4);
    };
    int lo = std::min(level, old_level), hi = std::max(level, old_level);
    const qx_ht_bit *q = p + lo;
    int n = hi - lo;
    for (; n >= 4; n -= 4, q += 4) {
        flip(q[0]);
        flip(q[1]);
        flip(q[2]);
        flip(q[3]);
    }
    for (; n > 0; --n, ++q)
        flip(*q);
    return 0;
}

// The same flip one pixel at a time. In a widened tile only the first copy of the cell changes
// here; render_ht then repeats it across the row.
int render_ht_short(qx_ht_tile *pbt, int level, const qx_ht_order *porder)
{
    byte *data = pbt->tiles.data;
    const auto *p = static_cast<const std::uint16_t *>(porder->bit_data);
    const int lo = std::min(level, pbt->level), hi = std::max(level, pbt->level);
    const uint row_bits = porder->raster * 8u, traster = pbt->tiles.raster;
    const bool widened = traster != porder->raster && row_bits != 0;
    for (int i = lo; i < hi; ++i) {
        const uint b = p[i];
        const size_t at = widened ? (size_t)(b / row_bits) * traster + (b % row_bits) / 8 : b >> 3;
        data[at] ^= (byte)(0x80 >> (b & 7));
    }
    return 0;
}

// Rows are padded to 32 bits, so width 33 takes 8 bytes. full_height is the number of rows after
// which a shifted strip lines up again: width 12, height 4 and shift 8 give 12 / 4 * 4 = 12.
void set_geometry(qx_ht_order *porder, uint width, uint height, uint strip_shift)
{
    porder->width = (std::uint16_t)width;
    porder->height = (std::uint16_t)height;
    porder->raster = (std::uint16_t)(((width + 31) >> 5) << 2);
    porder->shift = porder->orig_shift = (std::uint16_t)strip_shift;
    porder->orig_height = (std::uint16_t)height;
    porder->full_height =
        strip_shift != 0 ? width / (uint)igcd((int)width, (int)strip_shift) * height : height;
}

}  // namespace

const qx_ht_order_procs ht_order_procs_table[2] = {
    {sizeof(qx_ht_bit), construct_ht_order_default, ht_bit_index_default, render_ht_default,
     nullptr},
    {sizeof(std::uint16_t), construct_ht_order_short, ht_bit_index_short, render_ht_short, nullptr},
};
const qx_ht_order_procs wts_order_procs = {0, nullptr, nullptr, nullptr, nullptr};

// M, N, M1 and N1 must be set first, as everything else is derived from them. With 2, 3, 2, 3 the
// area is 2 * 2 + 3 * 3 = 13, D is gcd(2, 3) = 1 and W is 13.
void qx_compute_cell_values(qx_ht_cell_params *p)
{
    const int M = p->M, N = p->N, M1 = p->M1, N1 = p->N1;
    const uint m = uabs16(M), n = uabs16(N), m1 = uabs16(M1), n1 = uabs16(N1);
    const std::uint32_t area = m * m1 + n * n1;
    const int D = igcd((int)m1, (int)n);
    const int D1 = igcd((int)m, (int)n1);
    p->area = (std::int32_t)area;
    p->D = (std::int16_t)D;
    p->D1 = (std::int16_t)D1;
    p->W = D ? area / (uint)D : 0;
    p->W1 = D1 ? area / (uint)D1 : 0;
    // With N zero the search below would add nothing and never reach D.
    if (M1 == 0 || N == 0) {
        p->S = 0;
        return;
    }
    int k = 0, l = 0;
    int sum = 0;
    // Adds n or takes away m1 until the sum equals their common divisor, counting the steps in l
    // and k. For 2, 3, 2, 3 the sum goes 0, 3, 1, so l = k = 1 and S is -5 modulo 13, or 8.
    while (sum != D) {
        if (sum > D) {
            sum -= (int)m1;
            k += M1 > 0 ? 1 : -1;
        } else {
            sum += (int)n;
            l += N > 0 ? 1 : -1;
        }
    }
    p->S = imod(-(M * l) - N1 * k, (int)p->W);
}

// A plain rectangle leaves N and N1 at zero, so qx_compute_cell_values gives an area of width *
// height and S = 0. The members are 16 bits wide, and create_mask_order refuses sides over 0x7fff
// before they get here.
void qx_ht_set_rect_params(qx_ht_cell_params *p, int width, int height)
{
    *p = {};
    p->M = (std::int16_t)width;
    p->R = 1;
    p->M1 = (std::int16_t)height;
    p->R1 = 1;
}

// Overwrites the pointers in porder without freeing them, so an order in use must be released
// first. params is left as the caller set it. On failure both arrays are null.
int qx_ht_alloc_ht_order(qx_ht_order *porder, uint width, uint height, uint num_levels,
                         uint num_bits, uint strip_shift, const qx_ht_order_procs *procs,
                         qm_memory_t *mem)
{
    porder->wse = nullptr;
    porder->wts = nullptr;
    porder->threshold = nullptr;
    porder->threshold_inverted = false;
    set_geometry(porder, width, height, strip_shift);
    porder->num_levels = num_levels;
    porder->num_bits = num_bits;
    porder->procs = procs;
    porder->data_memory = mem;
    porder->levels = nullptr;
    porder->bit_data = nullptr;
    porder->cache = nullptr;
    porder->transfer = nullptr;
    if (num_levels > 0) {
        porder->levels = reinterpret_cast<std::uint32_t *>(qm_alloc_byte_array(
            mem, num_levels, sizeof(std::uint32_t), "alloc_ht_order_data(levels)"));
        if (!porder->levels)
            qm_return_error(qm_error_VMerror);
    }
    if (num_bits > 0) {
        porder->bit_data = qm_alloc_byte_array(mem, num_bits, procs->bit_data_elt_size,
                                               "alloc_ht_order_data(bit_data)");
        if (!porder->bit_data) {
            qm_free_object(mem, porder->levels, "alloc_ht_order_data(levels)");
            porder->levels = nullptr;
            qm_return_error(qm_error_VMerror);
        }
    }
    return 0;
}

int qx_ht_alloc_order(qx_ht_order *porder, uint width, uint height, uint strip_shift,
                      uint num_levels, qm_memory_t *mem)
{
    qx_compute_cell_values(&porder->params);
    return qx_ht_alloc_ht_order(porder, width, height, num_levels, width * height, strip_shift,
                                ht_order_procs_default, mem);
}

int qx_ht_alloc_threshold_order(qx_ht_order *porder, uint width, uint height, uint num_levels,
                                qm_memory_t *mem)
{
    qx_compute_cell_values(&porder->params);
    const std::uint64_t size = (std::uint64_t)width * height;
    // A 2-byte element holds a bit number of the row-padded raster, which
    // must stay below 65536 as well.
    const std::uint64_t padded = (std::uint64_t)((width + 31) & ~31u) * height;
    // A 50 x 50 array has 2500 pixels and 3200 padded bits and takes the short format. At 33 x
    // 1900 the 62700 pixels would fit, but rows padded to 64 bits make 121600, so the default
    // format is used.
    const qx_ht_order_procs *procs = size >= 2001 && size <= 65535 && padded <= 65536
                                         ? ht_order_procs_short
                                         : ht_order_procs_default;
    if (width > 0xffff || height > 0xffff)
        qm_return_error(qm_error_rangecheck);
    return qx_ht_alloc_ht_order(porder, width, height, num_levels, (uint)size, 0, procs, mem);
}

int qx_ht_alloc_client_order(qx_ht_order *porder, uint width, uint height, uint num_levels,
                             uint num_bits, qm_memory_t *mem)
{
    qx_ht_set_rect_params(&porder->params, (int)width, (int)height);
    qx_compute_cell_values(&porder->params);
    return qx_ht_alloc_ht_order(porder, width, height, num_levels, num_bits, 0,
                                ht_order_procs_default, mem);
}

// The struct copy carries over params and other plain values. The allocation then replaces the
// shared array pointers with new ones and clears cache, threshold and transfer, so the copy starts
// without a cache.
int qx_ht_copy_ht_order(qx_ht_order *pdest, const qx_ht_order *psrc, qm_memory_t *mem)
{
    *pdest = *psrc;
    int code = qx_ht_alloc_ht_order(pdest, psrc->width, psrc->height, psrc->num_levels,
                                    psrc->num_bits, psrc->shift, psrc->procs, mem);
    if (code < 0)
        return code;
    // The geometry of a constructed spot order may differ from its allocation.
    pdest->orig_height = psrc->orig_height;
    pdest->orig_shift = psrc->orig_shift;
    pdest->full_height = psrc->full_height;
    if (pdest->levels)
        std::memcpy(pdest->levels, psrc->levels, (size_t)psrc->num_levels * 4);
    if (pdest->bit_data)
        std::memcpy(pdest->bit_data, psrc->bit_data,
                    (size_t)psrc->num_bits * psrc->procs->bit_data_elt_size);
    pdest->wse = psrc->wse;
    pdest->wts = psrc->wts;
    pdest->transfer = psrc->transfer;
    // Each order drops a reference when released, so the copy has to take its own.
    if (pdest->transfer)
        rc_increment(pdest->transfer);
    return 0;
}

// Hands over the arrays, cache and transfer reference without allocating or counting. psrc keeps
// its pointers, so after the move only one of the two may be released.
void qx_ht_move_ht_order(qx_ht_order *pdest, qx_ht_order *psrc)
{
    pdest->params = psrc->params;
    pdest->wse = psrc->wse;
    pdest->wts = nullptr;
    set_geometry(pdest, psrc->width, psrc->height, psrc->shift);
    pdest->num_levels = psrc->num_levels;
    pdest->num_bits = psrc->num_bits;
    pdest->procs = psrc->procs;
    pdest->data_memory = psrc->data_memory;
    pdest->levels = psrc->levels;
    pdest->bit_data = psrc->bit_data;
    pdest->cache = psrc->cache;
    pdest->transfer = psrc->transfer;
}

void qx_ht_order_release(qx_ht_order *porder, qm_memory_t *mem, bool free_cache)
{
    if (free_cache) {
        if (porder->cache)
            qx_ht_free_cache(mem, porder->cache);
        else if (porder->wse)
            qm_wts_free_enum(static_cast<wts_screen_enum *>(porder->wse));
    }
    porder->wse = nullptr;
    porder->cache = nullptr;
    // A shared screen belongs to the order that made it.
    if (porder->wts && porder->width != 0xFFFF)
        qm_wts_free_screen(static_cast<wts_screen *>(porder->wts));
    porder->wts = nullptr;
    if (porder->transfer) {
        rc_decrement(porder->transfer, "qx_ht_order_release(transfer)");
        porder->transfer = nullptr;
    }
    if (porder->data_memory) {
        qm_free_object(porder->data_memory, porder->bit_data, "qx_ht_order_release(bit_data)");
        qm_free_object(porder->data_memory, porder->levels, "qx_ht_order_release(levels)");
    }
    if (porder->threshold) {
        // Must pick the same memory as qx_ht_construct_threshold, which allocates from
        // non_gc_memory when there is one.
        qm_memory_t *m = porder->data_memory ? porder->data_memory : mem;
        qm_free_object(m->non_gc_memory ? m->non_gc_memory : m, porder->threshold,
                       "qx_ht_order_release(threshold)");
    }
    porder->levels = nullptr;
    porder->bit_data = nullptr;
    porder->threshold = nullptr;
}

// bit_number counts unpadded pixels. For width 5 and bit 7, the 27 padding bits of row 0 make it
// bit 34: offset 4, and bit 2 of that word.
void qx_ht_construct_bit(qx_ht_bit *bit, int width, int bit_number)
{
    const uint w = (uint)width;
    const uint pad = ((w + 31) & ~31u) - w;
    const uint b = (uint)bit_number + pad * (w ? (uint)bit_number / w : 0);
    bit->offset = (b >> 3) & ~3u;
    std::uint32_t mask = 0x80000000u >> (b & 31);
    // Cells of 16 pixels or fewer are repeated across the word, as whole copies only: width 5 from
    // bit 2 also sets 7, 12, 17, 22 and 27.
    for (int n = 32 - 2 * width; n >= 0; n -= width)
        mask |= mask >> width;
    bit->mask = mask_to_memory(mask);
}

// The offset field holds a pixel number on entry and a byte offset afterwards, so this must run
// once per order, after sorting.
void qx_ht_construct_bits(qx_ht_order *porder)
{
    auto *bits = static_cast<qx_ht_bit *>(porder->bit_data);
    for (uint i = 0; i < porder->num_bits; ++i)
        qx_ht_construct_bit(&bits[i], porder->width, (int)bits[i].offset);
}

int compare_samples(const void *p1, const void *p2)
{
    const auto *a = static_cast<const qx_ht_bit *>(p1);
    const auto *b = static_cast<const qx_ht_bit *>(p2);
    // Equal masks fall back on offset, which makes the result unique although std::sort does not
    // preserve the order of equal items.
    if (a->mask != b->mask)
        return a->mask < b->mask ? -1 : 1;
    return a->offset < b->offset ? -1 : a->offset > b->offset ? 1 : 0;
}

void qx_sort_ht_order(qx_ht_bit *recs, uint N)
{
    for (uint i = 0; i < N; ++i)
        recs[i].offset = i;
    std::sort(recs, recs + N,
              [](const qx_ht_bit &a, const qx_ht_bit &b) { return compare_samples(&a, &b) < 0; });
}

// On entry the first num_levels masks are the samples of one strip. They are sorted, then spread
// out over all repeats of the strip, so that each level turns on one more pixel in every copy.
qx_ht_order *qx_ht_construct_spot_order(qx_ht_order *porder)
{
    const uint width = porder->width;
    const uint num_levels = porder->num_levels;
    const uint num_bits = porder->num_bits;
    auto *bits = static_cast<qx_ht_bit *>(porder->bit_data);
    if (width == 0 || num_levels == 0)
        return porder;
    const uint strip = num_levels / width;
    const uint copies = strip ? num_bits / (width * strip) : 0;
    qx_sort_ht_order(bits, num_levels);
    // Filling from the end makes this work in place: entry k is read before its slots, k * copies
    // and up, are written.
    qx_ht_bit *bp = bits + num_bits - 1;
    for (uint k = num_levels; k-- > 0;) {
        const uint p = bits[k].offset;
        porder->levels[k] = k * copies;
        uint x = p % width;
        uint r = p - x;
        for (uint c = 0; c < copies && bp >= bits; ++c, --bp) {
            bp->offset = r + x;
            // Each strip further down is displaced by orig_shift. With width 4, 8 pixels a strip
            // and shift 2, pixel 5 at x = 1 repeats at x = 3 one strip lower, as pixel 15.
            x = (x + width - porder->orig_shift) % width;
            r += num_levels;
        }
    }
    // When the bits cover the full height the tile repeats straight down, so the shift no longer
    // applies.
    if (num_bits == width * porder->full_height) {
        porder->height = (std::uint16_t)porder->full_height;
        porder->shift = 0;
    }
    qx_ht_construct_bits(porder);
    return porder;
}

int qx_ht_construct_threshold_order(qx_ht_order *porder, const byte *thresholds)
{
    return porder->procs->construct_order(porder, thresholds);
}

// levels[j] becomes the number of pixels whose threshold is at most j: thresholds 1, 1, 3 and four
// levels give 0, 2, 2, 3. Masks are read as thresholds here, so the conversion to real masks comes
// last.
int qx_ht_complete_threshold_order(qx_ht_order *porder)
{
    const uint num_levels = porder->num_levels;
    const uint size = porder->num_bits;
    auto *bits = static_cast<qx_ht_bit *>(porder->bit_data);
    std::uint32_t *levels = porder->levels;
    qx_sort_ht_order(bits, size);
    uint j = 0;
    for (uint i = 0; i < size; ++i)
        for (; j < bits[i].mask && j < num_levels; ++j)
            levels[j] = i;
    for (; j < num_levels; ++j)
        levels[j] = size;
    qx_ht_construct_bits(porder);
    return 0;
}

int qx_ht_construct_threshold(qx_ht_order *porder, qx_device *dev, const qm_imager_state *,
                              int plane_index)
{
    // An existing array is kept whatever device or plane is passed; it goes when the order is
    // released.
    if (porder->threshold)
        return 0;
    porder->threshold_inverted = false;
    qm_memory_t *mem = porder->data_memory;
    if (!mem)
        return -1;
    if (mem->non_gc_memory)
        mem = mem->non_gc_memory;
    const uint size = porder->num_bits;
    byte *thresh = qm_alloc_bytes(mem, size ? size : 1, "qx_ht_construct_threshold");
    if (!thresh)
        return -1;
    std::memset(thresh, 0xff, size);
    const uint n_dither = plane_index == dev->color_info.gray_index ? dev->color_info.dither_grays
                                                                    : dev->color_info.dither_colors;
    const uint num_levels = porder->num_levels;
    const std::uint64_t K = (std::uint64_t)(n_dither > 0 ? n_dither - 1 : 0) * num_levels + 1;
    uint offset = 0;
    uint prev = 0;
    for (uint j = 1; j < num_levels; ++j) {
        // A level that adds no bits is passed over without moving prev, so the next run still
        // starts where the last one ended.
        if (porder->levels[j] <= porder->levels[prev])
            continue;
        const uint t = (j * 256u) / num_levels;
        const std::int16_t f = (std::int16_t)((t << 7) + (t >> 1) - (t >> 5));
        const uint d = (uint)(((std::uint64_t)(std::uint32_t)(int)f * K) / 32761u) - t;
        const byte value = (byte)(t - offset);
        if (d > offset)
            offset += d;
        for (uint b = porder->levels[prev]; b < porder->levels[j] && b < size; ++b) {
            qm_int_point pt;
            int code = porder->procs->bit_index(porder, b, &pt);
            if (code < 0) {
                qm_free_object(mem, thresh, "qx_ht_construct_threshold");
                return code;
            }
            if (pt.x >= 0 && pt.x < porder->width && pt.y >= 0 && pt.y < porder->height)
                thresh[(size_t)pt.y * porder->width + pt.x] = value;
        }
        prev = j;
    }
    // Attached only when finished: after a failure threshold stays null and a later call starts
    // afresh.
    porder->threshold = thresh;
    return 0;
}
