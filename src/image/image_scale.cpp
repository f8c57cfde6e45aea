/*
 * Resamples images row by row as three stream filters: a two-pass weighted scaler, a downscaler
 * that keeps extreme values, and a replicator that repeats or drops samples. Each filter checks
 * its parameters and allocates its buffers in init, then process alternates between taking source
 * rows and delivering output rows, and release frees the buffers. Process can be interrupted by an
 * empty input or a full output, so partial row offsets, row counters and DDA positions stay in the
 * state between calls. It returns 0 when it needs input, 1 when it needs output room, and EOFC or
 * ERRC at the end or on failure. The first two filters share the row helpers, while the replicator
 * does its own byte copying.
 */
#include "image/image_scale.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/memory.h"

// ---- Kernels ------------------------------------------------------------------------

double Interp_filter(double x)
{
    const double a = std::fabs(x);
    if (a >= 1)
        return 0;
    return (2 * a - 3) * a * a + 1;
}

// Piecewise cubic whose two halves meet at distance 1, where both give 1/18, and which reaches 0
// at distance 2. The outer part dips below zero, about -0.035 at 1.5, so weighted sums can
// overshoot the sample range and the passes have to clamp their results.
double Mitchell_filter(double x)
{
    const double a = std::fabs(x);
    if (a < 1)
        return (7 * a * a * a - 12 * a * a + 16.0 / 3) / 6;
    if (a < 2)
        return (-(7.0 / 3) * a * a * a + 12 * a * a - 20 * a + 32.0 / 3) / 6;
    return 0;
}

namespace {
constexpr double mitchell_min_scale = 0.5722460658082975;
}

int Interp_contrib_pixels(double scale) { return scale >= 1 ? 3 : (int)(2 / scale + 1.5); }

// Same bound for a support of 2: 5 taps when not reducing, more as the kernel widens. Below
// mitchell_min_scale the widening stops, so the count stays at 8.
int Mitchell_contrib_pixels(double scale)
{
    if (scale >= 1)
        return 5;
    if (scale > mitchell_min_scale)
        return (int)(4 / scale + 1.5);
    return 8;
}

// The fields are support radius, filter, tap bound and the smallest scale used for widening. A
// minimum of 0.0 lets this kernel widen in step with the reduction, however strong.
const qx_image_scale_kernel Interp_defn = {1.0, Interp_filter, Interp_contrib_pixels, 0.0};
const qx_image_scale_kernel Mitchell_defn = {2.0, Mitchell_filter, Mitchell_contrib_pixels,
                                             mitchell_min_scale};

// Fills count entries of contrib, with their weights, for output positions o0 onwards, where D
// output samples cover L source samples and y0 is the source offset of the strip. Source indices
// are limited to 0..limit-1, then mapped to storage through modulus and stride. Returns the
// highest source index used, which the vertical pass takes as the last row it must wait for, or -1
// when an argument is out of range.
int calculate_contrib(qx_scale_contrib *contrib, float *weights, int o0, int count, double scale,
                      double rescale, const qx_image_scale_kernel &k, int D, int L, int y0,
                      int limit, int modulus, int stride)
{
    if (count < 1 || D <= 0 || L <= 0 || limit <= 0 || modulus <= 0)
        return -1;
    // When reducing, the kernel is stretched by 1 / m so that it covers the source samples that
    // fall between output samples. A support of 1 at scale 0.5 becomes a radius of 2, hence 5
    // taps.
    double w = k.support, m = 1;
    const bool squeeze = scale < 1;
    if (squeeze) {
        m = std::max(scale, k.min_scale);
        w = k.support / m;
    }
    const int taps = (int)(2 * w + 1);
    // Shifts D * y0 to the nearest multiple of L, so a lies between -L/2 and L/2. This gives a
    // strip that starts inside the image the right phase against the output grid; with y0 equal to
    // 0 it has no effect.
    const std::int64_t f = (std::int64_t)D * y0 % L;
    const std::int64_t a = (L < 2 * f) ? L - f : -f;
    int last_max = -1;
    for (int i = 0; i < count; ++i) {
        const std::int64_t o = o0 + i;
        // Centre of the output sample in source coordinates, with samples centred on half
        // positions. For D = 2, L = 4, a = 0 and o = 0 it is (4 - 2) / 4 = 0.5, midway between
        // source samples 0 and 1. The 64-bit arithmetic keeps L * o from overflowing an int.
        const double c = (double)(L + 2 * (a + (std::int64_t)L * o) - D) / (2.0 * D);
        const int left = (int)std::ceil(c - w), right = (int)std::floor(c + w);
        const int first = std::clamp(left, 0, limit - 1), last = std::clamp(right, 0, limit - 1);
        qx_scale_contrib &e = contrib[i];
        e.index = i * taps;
        e.n = last - first + 1;
        // For a ring buffer modulus is the number of rows held, so this is the ring position of
        // the first row. The horizontal pass passes the full width as modulus, which leaves the
        // index unchanged.
        e.first_pixel = stride * (first % modulus);
        float *slot = weights + e.index;
        std::fill(slot, slot + taps, 0.0f);
        double sum = 0;
        for (int j = left; j <= right; ++j)
            sum += squeeze ? k.filter((c - j) * m) * m : k.filter(c - j);
        // Avoids a division by zero when the weights cancel out.
        if (sum == 0)
            sum = 1;
        for (int j = left; j <= right; ++j) {
            const double wt = squeeze ? k.filter((c - j) * m) * m : k.filter(c - j);
            // Weights of positions outside the source are added to the edge sample, which is why
            // this accumulates instead of assigning. With centre 0.5, radius 2 and the Interp
            // kernel, positions -1 to 2 weigh 0.078, 0.422, 0.422 and 0.078; position -1 folds
            // into slot 0, giving 0.5, 0.422 and 0.078. Dividing by sum makes the slots add up to
            // rescale.
            slot[std::clamp(j, 0, limit - 1) - first] += (float)(wt / sum * rescale);
        }
        last_max = std::max(last_max, last);
    }
    return last_max;
}

// ---- Shared row handling ------------------------------------------------------------

namespace {

// A source row: in place when it is all there, else collected in buf. Null
// while the row is incomplete (all input consumed).
const byte *take_row(stream_cursor_read *pr, byte *buf, uint size, uint *offset)
{
    // The cursor points one byte before the next unread byte and limit at the last one, so the
    // difference is the byte count and data starts at ptr + 1.
    const uint avail = (uint)(pr->limit - pr->ptr);
    // The in-place path requires offset 0, because otherwise the start of the row is already in
    // buf. The returned pointer then refers to the caller's input, so the row has to be used
    // before process returns.
    if (*offset == 0 && avail >= size) {
        const byte *row = pr->ptr + 1;
        pr->ptr += size;
        return row;
    }
    // For a 100-byte row arriving as 60 and then 70 bytes, the first call stores 60 and returns
    // null; the second takes 40, resets the offset and leaves 30 bytes for the next row.
    const uint n = std::min(avail, size - *offset);
    std::memcpy(buf + *offset, pr->ptr + 1, n);
    pr->ptr += n;
    *offset += n;
    if (*offset < size)
        return nullptr;
    *offset = 0;
    return buf;
}

// Delivers the rest of a buffered output row: true when it is all out.
bool put_rest(stream_cursor_write *pw, const byte *buf, uint size, uint *offset)
{
    const uint room = (uint)(pw->limit - pw->ptr);
    const uint n = std::min(room, size - *offset);
    std::memcpy(pw->ptr + 1, buf + *offset, n);
    pw->ptr += n;
    *offset += n;
    if (*offset < size)
        return false;
    *offset = 0;
    return true;
}

// Makes an output row with make(out), straight into the output when it
// fits, else into buf, which is then delivered in pieces; false while a rest
// remains (or there is no room).
template <class Make>
bool deliver_row(stream_cursor_write *pw, byte *buf, uint size, uint *offset, Make make)
{
    // A nonzero offset means buf already holds a made row that is partly out, so make must not run
    // again.
    if (*offset != 0)
        return put_rest(pw, buf, size, offset);
    const uint room = (uint)(pw->limit - pw->ptr);
    // Stopping before make matters: with no room the offset would stay 0, and the next call could
    // not tell that buf was already filled.
    if (room == 0)
        return false;
    if (room >= size) {
        make(pw->ptr + 1);
        pw->ptr += size;
        return true;
    }
    make(buf);
    return put_rest(pw, buf, size, offset);
}

// Reads sample i in native byte order. The copy through memcpy allows 16-bit samples at odd
// addresses, which occur when a row is used in place from the input.
inline uint sample_at(const byte *p, int bytes, std::size_t i)
{
    if (bytes == 1)
        return p[i];
    std::uint16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
}

inline void store_at(byte *p, int bytes, std::size_t i, uint v)
{
    if (bytes == 1) {
        p[i] = (byte)v;
        return;
    }
    const std::uint16_t s = (std::uint16_t)v;
    std::memcpy(p + 2 * i, &s, 2);
}

bool params_usable(const qx_image_scale_params &p)
{
    const auto bits_ok = [](int b) { return b == 8 || b == 16; };
    // Beyond rejecting zero and negative sizes, this bounds width times components times 2, the
    // largest sample size in bytes. The row size products computed later therefore fit in an int.
    return p.Colors > 0 && p.Colors <= QM_IMAGE_MAX_COMPONENTS && bits_ok(p.BitsPerComponentIn) &&
           bits_ok(p.BitsPerComponentOut) && p.MaxValueIn > 0 && p.MaxValueOut > 0 &&
           p.WidthIn > 0 && p.HeightIn > 0 && p.WidthOut > 0 && p.HeightOut > 0 &&
           p.WidthIn <= 0xffffff && p.WidthOut <= 0xffffff && p.HeightIn <= 0xffffff &&
           p.HeightOut <= 0xffffff && (std::uint64_t)p.WidthIn * p.Colors * 2 < 0x7fffffff &&
           (std::uint64_t)p.WidthOut * p.Colors * 2 < 0x7fffffff;
}

// An allocation of n elements of esize bytes, or null when the size
// overflows a uint.
byte *alloc_array(qm_memory_t *mem, std::uint64_t n, uint esize, client_name_t cname)
{
    // A zero count also gives null, so callers treat both cases as a failed allocation. The
    // product is taken in 64 bits before the comparison, ahead of the narrowing to uint.
    if (n == 0 || n * esize >= 0x7fffffff)
        return nullptr;
    return qm_alloc_byte_array(mem, (uint)n, esize, cname);
}

// Sample and row sizes and the row counters of a scaling or downscaling state.
template <class State>
void init_rows(State *ss)
{
    const qx_image_scale_params &p = ss->params;
    // In these two states the pixel sizes are bytes per single sample, 1 or 2; the component count
    // is multiplied in separately.
    ss->sizeofPixelIn = p.BitsPerComponentIn / 8;
    ss->sizeofPixelOut = p.BitsPerComponentOut / 8;
    ss->src_size = (uint)(p.WidthIn * ss->sizeofPixelIn * p.Colors);
    ss->dst_size = (uint)(p.WidthOut * ss->sizeofPixelOut * p.Colors);
    ss->src_y = 0;
    ss->src_offset = 0;
    ss->dst_y = 0;
    ss->dst_offset = 0;
}

// The next source row of a scaling or downscaling state, or null with
// *status 0 (no complete row yet) or -2 (rows beyond the input height).
template <class State>
const byte *next_row(State *ss, stream_cursor_read *pr, int *status)
{
    *status = 0;
    // Empty input is checked before the height, so a caller that has supplied its last row and has
    // nothing more gets status 0 and not an error.
    if (pr->ptr >= pr->limit)
        return nullptr;
    if (ss->src_y >= ss->params.HeightIn) {
        *status = ERRC;
        return nullptr;
    }
    return take_row(pr, ss->src, ss->src_size, &ss->src_offset);
}

// Takes the address of a pointer member and nulls the member after freeing. That makes a release
// harmless after a partly failed init or when it is repeated.
void free_ptr(qm_memory_t *mem, void *pp, client_name_t cname)
{
    void **p = static_cast<void **>(pp);
    if (*p != nullptr)
        qm_free_object(mem, *p, cname);
    *p = nullptr;
}

}  // namespace

// ---- The image scaling filter -------------------------------------------------------

namespace {

// The count in the table below must match these entries, one per buffer allocated by init. The
// kernel pointers are not listed because they refer to constants, not to allocations.
const qm_ptr_element_t iscale_ptrs[] = {
    {qm_ptr_kind_struct, offsetof(stream_IScale_state, src)},
    {qm_ptr_kind_struct, offsetof(stream_IScale_state, dst)},
    {qm_ptr_kind_struct, offsetof(stream_IScale_state, tmp)},
    {qm_ptr_kind_struct, offsetof(stream_IScale_state, contrib)},
    {qm_ptr_kind_struct, offsetof(stream_IScale_state, items)},
    {qm_ptr_kind_struct, offsetof(stream_IScale_state, dst_items)},
};
const qm_struct_ptr_table_t iscale_ptr_table = {6, 0, nullptr, iscale_ptrs};

inline stream_IScale_state *iscale(stream_state *st) { return s_state_as<stream_IScale_state>(st); }

// Reductions get the kernel without negative weights; equal or larger sizes get the wider Mitchell
// one.
const qx_image_scale_kernel &kernel_for(int entire_out, int entire_in)
{
    return entire_out < entire_in ? Interp_defn : Mitchell_defn;
}

// The vertical entry of output row y, laid out in ring order when its rows
// wrap around the ring.
void calculate_dst_contrib(stream_IScale_state *ss, int y)
{
    const qx_image_scale_params &p = ss->params;
    const int taps = ss->dst_taps;
    const int row_size = p.WidthOut * p.Colors;
    const double scale = (double)p.EntireHeightOut / p.EntireHeightIn;
    // The ring holds 8-bit values, so the factor MaxValueOut / 255 in the weights converts to the
    // output range during the vertical sum. Positions come from the entire heights, while HeightIn
    // limits the rows to those of this strip.
    const int last = calculate_contrib(&ss->dst_next_list, ss->dst_items, y, 1, scale,
                                       (double)p.MaxValueOut / 255, *ss->dst_kernel,
                                       p.EntireHeightOut, p.EntireHeightIn, ss->src_y_offset,
                                       p.HeightIn, taps, row_size);
    ss->dst_last_index = last;
    const int first_row = last - ss->dst_next_list.n + 1;
    // True when the needed rows run past the end of the ring. With 5 ring rows and source rows 3
    // to 6, row 6 sits in slot 1 and row 3 in slot 3. The weights are then reordered to w[2],
    // w[3], 0, w[0], w[1], so zoom_y can walk the ring from slot 0 without a modulo.
    if (last % taps < first_row % taps) {
        float *w = ss->dst_items;
        // The second half of dst_items is scratch space, which is why init allocates twice
        // dst_taps floats.
        float *ring = ss->dst_items + taps;
        const int n = ss->dst_next_list.n;
        for (int r = 0; r < taps; ++r) {
            const int k = ((r - first_row) % taps + taps) % taps;
            ring[r] = k < n ? w[k] : 0.0f;
        }
        std::memcpy(w, ring, sizeof(float) * (std::size_t)taps);
        ss->dst_next_list.n = taps;
        ss->dst_next_list.first_pixel = 0;
    }
}

// The horizontal pass of one source row into ring row src_y mod taps.
void zoom_x(stream_IScale_state *ss, const byte *row)
{
    const qx_image_scale_params &p = ss->params;
    const int comps = p.Colors;
    // Overwrites the ring row used dst_taps rows earlier. This is sound because process filters
    // rows just up to dst_last_index, and an output row spans at most dst_taps rows.
    byte *out = ss->tmp + (std::size_t)(ss->src_y % ss->dst_taps) * p.WidthOut * comps;
    for (int c = 0; c < comps; ++c) {
        for (int x = 0; x < p.WidthOut; ++x) {
            const qx_scale_contrib &e = ss->contrib[x];
            const float *w = ss->items + e.index;
            double sum = 0;
            for (int k = 0; k < e.n; ++k)
                sum += sample_at(row, ss->sizeofPixelIn,
                                 (std::size_t)e.first_pixel + c + (std::size_t)k * comps) *
                       w[k];
            // The weights already carry the factor 255 / MaxValueIn, so 16-bit input is also
            // reduced to 0..255 here. Clamping catches the overshoot from negative weights before
            // the cast to byte would wrap it.
            const int v = (int)(sum + 0.5);
            out[(std::size_t)x * comps + c] = (byte)std::clamp(v, 0, 255);
        }
    }
}

// The vertical pass of the current entry into out.
void zoom_y(stream_IScale_state *ss, byte *out)
{
    const qx_image_scale_params &p = ss->params;
    const std::size_t n = (std::size_t)p.WidthOut * p.Colors;
    const qx_scale_contrib &e = ss->dst_next_list;
    const float *w = ss->dst_items;
    const byte *base = ss->tmp + e.first_pixel;
    for (std::size_t i = 0; i < n; ++i) {
        double sum = 0;
        // Successive contributions to a sample lie one ring row, n bytes, apart. If the entry was
        // reordered for wrapping, e.n covers the whole ring and the unused slot weights are zero.
        for (int k = 0; k < e.n; ++k)
            sum += base[i + (std::size_t)k * n] * w[k];
        const int v = std::clamp((int)(sum + 0.5), 0, p.MaxValueOut);
        store_at(out, ss->sizeofPixelOut, i, (uint)v);
    }
}

}  // namespace

const qm_memory_struct_type_t st_IScale_state =
    qm_st_basic(sizeof(stream_IScale_state), "ImageScaleEncode/Decode state", &iscale_ptr_table);

const stream_template s_IScale_template = {
    &st_IScale_state, s_IScale_init,         s_IScale_process, 1, 1,
    s_IScale_release, s_IScale_set_defaults, nullptr};

// Nulls the owned pointers so that release can be called even if init fails early. Init calls it
// as well, so buffers from an earlier init must be released before running it again.
void s_IScale_set_defaults(stream_state *st)
{
    stream_IScale_state *ss = iscale(st);
    ss->src = ss->dst = ss->tmp = nullptr;
    ss->contrib = nullptr;
    ss->items = nullptr;
    ss->dst_items = nullptr;
}

int s_IScale_init(stream_state *st)
{
    stream_IScale_state *ss = iscale(st);
    const qx_image_scale_params &p = ss->params;
    qm_memory_t *mem = st->memory;
    s_IScale_set_defaults(st);
    if (!params_usable(p) || p.EntireWidthIn <= 0 || p.EntireHeightIn <= 0 ||
        p.EntireWidthOut <= 0 || p.EntireHeightOut <= 0)
        return ERRC;
    init_rows(ss);
    ss->src_y_offset = p.src_y_offset;
    const double yscale = (double)p.EntireHeightOut / p.EntireHeightIn;
    const double xscale = (double)p.EntireWidthOut / p.EntireWidthIn;
    ss->dst_kernel = &kernel_for(p.EntireHeightOut, p.EntireHeightIn);
    ss->src_kernel = &kernel_for(p.EntireWidthOut, p.EntireWidthIn);
    ss->max_support = ss->dst_kernel->support;
    // Both tap counts must be known before the allocations: dst_taps is the ring height in rows
    // and src_taps the space for weights per output column.
    ss->dst_taps = ss->dst_kernel->contrib_pixels(yscale);
    ss->src_taps = ss->src_kernel->contrib_pixels(xscale);
    const std::uint64_t row_values = (std::uint64_t)p.WidthOut * p.Colors;
    ss->tmp = alloc_array(mem, row_values * ss->dst_taps, 1, "image_scale tmp");
    ss->contrib = reinterpret_cast<qx_scale_contrib *>(
        alloc_array(mem, (std::uint64_t)std::max(p.WidthOut, p.HeightOut), sizeof(qx_scale_contrib),
                    "image_scale contrib"));
    ss->items = reinterpret_cast<float *>(alloc_array(mem, (std::uint64_t)p.WidthOut * ss->src_taps,
                                                      sizeof(float), "image_scale contrib[*]"));
    ss->dst_items = reinterpret_cast<float *>(alloc_array(
        mem, 2 * (std::uint64_t)ss->dst_taps, sizeof(float), "image_scale contrib_dst[*]"));
    ss->dst = alloc_array(mem, ss->dst_size, 1, "image_scale dst");
    ss->src = alloc_array(mem, ss->src_size, 1, "image_scale src");
    if (ss->tmp == nullptr || ss->contrib == nullptr || ss->items == nullptr ||
        ss->dst_items == nullptr || ss->dst == nullptr || ss->src == nullptr) {
        s_IScale_release(st);
        return ERRC;
    }
    // Horizontal weights are the same for every source row, so they are computed once here.
    // Vertical weights depend on the output row and are recomputed as dst_y advances; this first
    // set must exist before process reads dst_last_index.
    calculate_contrib(ss->contrib, ss->items, 0, p.WidthOut, xscale, 255.0 / p.MaxValueIn,
                      *ss->src_kernel, p.WidthOut, p.WidthIn, 0, p.WidthIn, p.WidthIn, p.Colors);
    calculate_dst_contrib(ss, 0);
    return 0;
}

// Alternates two steps: filter source rows into the ring until the current output row has what it
// needs, then deliver that row. Leaving at any point is fine because the next call finds its place
// from src_y, dst_y and the two offsets.
int s_IScale_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool)
{
    stream_IScale_state *ss = iscale(st);
    const qx_image_scale_params &p = ss->params;
    for (;;) {
        // Filter the source rows the current output row needs.
        while (ss->src_y <= ss->dst_last_index) {
            int status = 0;
            const byte *row = next_row(ss, pr, &status);
            if (row == nullptr)
                return status;
            zoom_x(ss, row);
            ss->src_y++;
        }
        // Reached without requiring the rest of the input, so the filter can finish while source
        // rows that no output row needs remain unread.
        if (ss->dst_offset == 0 && ss->dst_y >= p.HeightOut)
            return EOFC;
        if (!deliver_row(pw, ss->dst, ss->dst_size, &ss->dst_offset,
                         [ss](byte *out) { zoom_y(ss, out); }))
            return 1;
        // The entry is replaced after the row is completely delivered, and not after the last one,
        // since there is no further output row to describe.
        if (++ss->dst_y < p.HeightOut)
            calculate_dst_contrib(ss, ss->dst_y);
    }
}

void s_IScale_release(stream_state *st)
{
    stream_IScale_state *ss = iscale(st);
    qm_memory_t *mem = st->memory;
    free_ptr(mem, &ss->src, "image_scale src");
    free_ptr(mem, &ss->dst, "image_scale dst");
    free_ptr(mem, &ss->items, "image_scale contrib[*]");
    free_ptr(mem, &ss->dst_items, "image_scale contrib_dst[*]");
    free_ptr(mem, &ss->contrib, "image_scale contrib");
    free_ptr(mem, &ss->tmp, "image_scale tmp");
}

// ---- The special downscaler ---------------------------------------------------------

namespace {

const qm_ptr_element_t isds_ptrs[] = {
    {qm_ptr_kind_struct, offsetof(stream_ISpecialDownScale_state, src)},
    {qm_ptr_kind_struct, offsetof(stream_ISpecialDownScale_state, dst)},
    {qm_ptr_kind_struct, offsetof(stream_ISpecialDownScale_state, tmp)},
};
const qm_struct_ptr_table_t isds_ptr_table = {3, 0, nullptr, isds_ptrs};

inline stream_ISpecialDownScale_state *isds(stream_state *st)
{
    return s_state_as<stream_ISpecialDownScale_state>(st);
}

// The accumulated row in the output format.
void isds_convert(const stream_ISpecialDownScale_state *ss, byte *out)
{
    const qx_image_scale_params &p = ss->params;
    const std::size_t n = (std::size_t)p.WidthOut * p.Colors;
    const double factor = (double)p.MaxValueOut / 255;
    for (std::size_t i = 0; i < n; ++i) {
        uint v = sample_at(ss->tmp, ss->sizeofPixelIn, i);
        if (ss->sizeofPixelIn == 2 && ss->sizeofPixelOut == 1)
            v = (v + (v >> 12)) >> 7;
        else if (ss->sizeofPixelIn == 1 && ss->sizeofPixelOut == 2)
            v = (uint)(v * factor);
        store_at(out, ss->sizeofPixelOut, i, v);
    }
}

// Merges (or, for a new output row, starts) the accumulated row with a source row.
void isds_merge(stream_ISpecialDownScale_state *ss, const byte *row)
{
    const qx_image_scale_params &p = ss->params;
    const int comps = p.Colors, bytes = ss->sizeofPixelIn;
    const bool additive = p.ColorPolarityAdditive != 0;
    for (int c = 0; c < comps; ++c) {
        qx_dda dda = ss->dda_x_init;
        for (int x = 0; x < p.WidthOut; ++x) {
            const int from = std::clamp((int)dda.Q, 0, p.WidthIn - 1);
            qx_dda_next(&dda);
            // Source columns from..to-1 feed this output column; for 4 columns into 2 these are
            // 0-1 and 2-3. The lower bound from + 1 guarantees one column even if the DDA did not
            // move, and from being at most WidthIn - 1 keeps the clamp bounds in order.
            const int to = std::clamp((int)dda.Q, from + 1, p.WidthIn);
            const std::size_t at = (std::size_t)x * comps + c;
            uint v = sample_at(row, bytes, (std::size_t)from * comps + c);
            // On the first source row of an output row, tmp still holds the previous result and
            // must not take part.
            if (!ss->new_row) {
                const uint old = sample_at(ss->tmp, bytes, at);
                v = additive ? std::min(v, old) : std::max(v, old);
            }
            for (int sx = from + 1; sx < to; ++sx) {
                const uint s = sample_at(row, bytes, (std::size_t)sx * comps + c);
                v = additive ? std::min(v, s) : std::max(v, s);
            }
            store_at(ss->tmp, bytes, at, v);
        }
    }
}

}  // namespace

const qm_memory_struct_type_t st_ISpecialDownScale_state =
    qm_st_basic(sizeof(stream_ISpecialDownScale_state), "ImageSpecialDownScaleEncode/Decode state",
                &isds_ptr_table);

const stream_template s_ISpecialDownScale_template = {&st_ISpecialDownScale_state,
                                                      s_ISpecialDownScale_init,
                                                      s_ISpecialDownScale_process,
                                                      1,
                                                      1,
                                                      s_ISpecialDownScale_release,
                                                      s_ISpecialDownScale_set_defaults,
                                                      nullptr};

void s_ISpecialDownScale_set_defaults(stream_state *st)
{
    stream_ISpecialDownScale_state *ss = isds(st);
    ss->src = ss->dst = ss->tmp = nullptr;
}

int s_ISpecialDownScale_init(stream_state *st)
{
    stream_ISpecialDownScale_state *ss = isds(st);
    const qx_image_scale_params &p = ss->params;
    qm_memory_t *mem = st->memory;
    s_ISpecialDownScale_set_defaults(st);
    if (!params_usable(p))
        return ERRC;
    init_rows(ss);
    ss->new_row = true;
    qx_dda_init(&ss->dda_x_init, 0, p.WidthIn, (std::uint32_t)p.WidthOut);
    ss->dda_x = ss->dda_x_init;
    // Steps once per source row and counts the output rows completed so far. For 4 rows into 2 it
    // stands at 1 after two source rows and at 2 after four.
    qx_dda_init(&ss->dda_y, 0, p.HeightOut, (std::uint32_t)p.HeightIn);
    ss->tmp = alloc_array(mem, (std::uint64_t)p.WidthOut * p.Colors, (uint)ss->sizeofPixelIn,
                          "image_scale tmp");
    ss->dst = alloc_array(mem, ss->dst_size, 1, "image_scale dst");
    ss->src = alloc_array(mem, ss->src_size, 1, "image_scale src");
    if (ss->tmp == nullptr || ss->dst == nullptr || ss->src == nullptr) {
        s_ISpecialDownScale_release(st);
        return ERRC;
    }
    return 0;
}

// Completed output rows must go out before another source row is read, because the next merge
// overwrites tmp. If the vertical DDA advances by more than one, the same accumulated row is
// delivered repeatedly.
int s_ISpecialDownScale_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw,
                                bool)
{
    stream_ISpecialDownScale_state *ss = isds(st);
    const qx_image_scale_params &p = ss->params;
    for (;;) {
        // Deliver the output rows the rows read have completed.
        while (ss->dst_offset != 0 || ss->dst_y < (int)ss->dda_y.Q) {
            if (ss->dst_offset == 0 && ss->dst_y >= p.HeightOut)
                return EOFC;
            if (!deliver_row(pw, ss->dst, ss->dst_size, &ss->dst_offset,
                             [ss](byte *out) { isds_convert(ss, out); }))
                return 1;
            ss->dst_y++;
        }
        if (ss->dst_y >= p.HeightOut)
            return EOFC;
        int status = 0;
        const byte *row = next_row(ss, pr, &status);
        if (row == nullptr)
            return status;
        isds_merge(ss, row);
        ss->src_y++;
        // An advance of the counter means the accumulated row is complete, so the next source row
        // starts a fresh one. Without an advance it is merged into the same row.
        const fixed reached = ss->dda_y.Q;
        qx_dda_next(&ss->dda_y);
        ss->new_row = ss->dda_y.Q != reached;
    }
}

void s_ISpecialDownScale_release(stream_state *st)
{
    stream_ISpecialDownScale_state *ss = isds(st);
    qm_memory_t *mem = st->memory;
    free_ptr(mem, &ss->src, "image_scale src");
    free_ptr(mem, &ss->dst, "image_scale dst");
    free_ptr(mem, &ss->tmp, "image_scale tmp");
}

// ---- The replication filter ---------------------------------------------------------

namespace {

enum : int {
    ii_copy = 0,       // same format
    ii_scale = 1,      // v x output maximum / input maximum
    ii_8_to_frac = 2,  // 255 -> 32760 exactly
};

const qm_ptr_element_t iie_ptrs[] = {
    {qm_ptr_kind_struct, offsetof(stream_IIEncode_state, prev)},
    {qm_ptr_kind_struct, offsetof(stream_IIEncode_state, cur)},
};
const qm_struct_ptr_table_t iie_ptr_table = {2, 0, nullptr, iie_ptrs};

inline stream_IIEncode_state *iie(stream_state *st)
{
    return s_state_as<stream_IIEncode_state>(st);
}

// Output sample i of the current output row (column from the DDA position).
uint iie_sample(const stream_IIEncode_state *ss, int src_x, int c)
{
    const qx_image_scale_params &p = ss->params;
    const int in_bytes = p.BitsPerComponentIn / 8;
    const uint v = sample_at(ss->cur, in_bytes, (std::size_t)src_x * p.Colors + c);
    switch (ss->conversion) {
    case ii_copy:
        return v;
    case ii_8_to_frac:
        // For v = 255 this is (32640 | 127) - 7 = 32760, and for v = 128 it is (16384 | 64) - 4 =
        // 16444.
        return ((v << 7) | (v >> 1)) - v / 32;
    default:
        // Truncating division; with maxima 255 and 65535, v = 200 gives 51400. The 64-bit product
        // leaves room for a large MaxValueOut.
        return (uint)((std::uint64_t)v * (uint)p.MaxValueOut / (uint)p.MaxValueIn);
    }
}

}  // namespace

const qm_memory_struct_type_t st_IIEncode_state =
    qm_st_basic(sizeof(stream_IIEncode_state), "ImageInterpolateEncode state", &iie_ptr_table);

const stream_template s_IIEncode_template = {&st_IIEncode_state,
                                             s_IIEncode_init,
                                             s_IIEncode_process,
                                             1,
                                             1,
                                             s_IIEncode_release,
                                             nullptr,
                                             nullptr};

int s_IIEncode_init(stream_state *st)
{
    stream_IIEncode_state *ss = iie(st);
    const qx_image_scale_params &p = ss->params;
    qm_memory_t *mem = st->memory;
    // The template has no set_defaults entry, so the pointers are nulled here, ahead of the first
    // return.
    ss->prev = ss->cur = nullptr;
    if (!params_usable(p))
        return ERRC;
    // Unlike in the two states above, these sizes are bytes per whole pixel with its components,
    // which process relies on when it splits dst_offset into column and component.
    ss->sizeofPixelIn = (uint)(p.BitsPerComponentIn / 8 * p.Colors);
    ss->sizeofPixelOut = (uint)(p.BitsPerComponentOut / 8 * p.Colors);
    ss->src_size = ss->sizeofPixelIn * (uint)p.WidthIn;
    ss->dst_size = ss->sizeofPixelOut * (uint)p.WidthOut;
    ss->dst_offset = 0;
    ss->src_offset = 0;
    ss->src_y = 0;
    ss->dst_y = 0;
    qx_dda_init(&ss->dda_x_init, 0, p.WidthIn, (std::uint32_t)p.WidthOut);
    ss->dda_x = ss->dda_x_init;
    qx_dda_init(&ss->dda_y, 0, p.HeightOut, (std::uint32_t)p.HeightIn);
    if (p.BitsPerComponentIn == p.BitsPerComponentOut && p.MaxValueIn == p.MaxValueOut)
        ss->conversion = ii_copy;
    else if (p.BitsPerComponentIn == 8 && p.BitsPerComponentOut == 16 && p.MaxValueIn == 255 &&
             p.MaxValueOut == 32760)
        ss->conversion = ii_8_to_frac;
    else
        ss->conversion = ii_scale;
    ss->prev = alloc_array(mem, ss->src_size, 1, "IIEncode prev");
    ss->cur = alloc_array(mem, ss->src_size, 1, "IIEncode cur");
    if (ss->prev == nullptr || ss->cur == nullptr) {
        s_IIEncode_release(st);
        return ERRC;
    }
    return 0;
}

// Writes byte by byte, so it can stop in the middle of a sample and work that sample out again on
// the next call. The current row is repeated while dst_y is behind the vertical DDA. When
// reducing, a row that does not advance the DDA is simply overwritten: 4 rows into 2 outputs
// source rows 1 and 3.
int s_IIEncode_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool)
{
    stream_IIEncode_state *ss = iie(st);
    const qx_image_scale_params &p = ss->params;
    const uint out_bytes = (uint)p.BitsPerComponentOut / 8;
    for (;;) {
        while (ss->dst_y < (int)ss->dda_y.Q) {
            if (ss->dst_y >= p.HeightOut)
                return EOFC;
            // Write the row's bytes from dst_offset on: the source column of
            // output column x is the DDA's position after x steps.
            while (ss->dst_offset < ss->dst_size) {
                if (pw->ptr >= pw->limit)
                    return 1;
                const uint x = ss->dst_offset / ss->sizeofPixelOut;
                const uint within = ss->dst_offset % ss->sizeofPixelOut;
                // The horizontal DDA restarts at the first byte of a row and not on entry to
                // process, so a row resumed midway continues from its saved column.
                if (within == 0 && x == 0)
                    ss->dda_x = ss->dda_x_init;
                const int src_x = std::clamp((int)ss->dda_x.Q, 0, p.WidthIn - 1);
                const int c = (int)(within / out_bytes);
                const uint v = iie_sample(ss, src_x, c);
                // 16-bit samples go out high byte first.
                const byte b = out_bytes == 1 ? (byte)v
                                              : (within % 2 == 0 ? (byte)(v >> 8) : (byte)v);
                *++pw->ptr = b;
                ss->dst_offset++;
                // Stepping after the last byte of a pixel keeps dda_x in line with dst_offset
                // across calls.
                if (ss->dst_offset % ss->sizeofPixelOut == 0)
                    qx_dda_next(&ss->dda_x);
            }
            ss->dst_offset = 0;
            ss->dst_y++;
        }
        if (ss->dst_y >= p.HeightOut)
            return EOFC;
        if (pr->ptr >= pr->limit)
            return 0;
        if (ss->src_y >= p.HeightIn)
            return ERRC;
        const uint avail = (uint)(pr->limit - pr->ptr);
        const uint n = std::min(avail, ss->src_size - ss->src_offset);
        // The row is copied even if it is complete in the input, because cur may be needed for
        // several output rows and over several calls, when the input bytes may be gone.
        std::memcpy(ss->cur + ss->src_offset, pr->ptr + 1, n);
        pr->ptr += n;
        ss->src_offset += n;
        if (ss->src_offset < ss->src_size)
            return 0;
        ss->src_offset = 0;
        ss->src_y++;
        qx_dda_next(&ss->dda_y);
    }
}

// Members that are already null are skipped, so this also serves the failed allocation path in
// init.
void s_IIEncode_release(stream_state *st)
{
    stream_IIEncode_state *ss = iie(st);
    qm_memory_t *mem = st->memory;
    free_ptr(mem, &ss->prev, "IIEncode prev");
    free_ptr(mem, &ss->cur, "IIEncode cur");
}
