// The glue over lcms2: one context per library instance, whose memory comes
// from the instance's non-GC memory and whose errors are accepted silently
// (every entry point reports failure by its result). A link keeps its own
// copies of the two profiles and makes one transform per pair of pixel
// formats on first use, under the link's lock, so render threads that share
// a link never change the formats of a transform another thread is using.
//
// Linking two profiles (reading their tables and inverting the output
// profile's curves) is the costly half of making a transform, and it does not
// depend on the pixel formats. The context's rendering-intent handlers keep
// the last few linked pipelines, keyed by the two profiles' contents, the
// intents, black-point compensation and adaptation, and give each transform
// a copy: every transform of a pair, in any format and for any link, starts
// from the pipeline lcms2 would have linked for it.
//
// Inverting a tabulated curve of an output profile searches the whole table
// for each of its 4096 entries. A link's copy of its destination profile
// therefore carries each 4096-entry curve as a curve of this file's own
// parametric kind, which evaluates exactly as lcms2 evaluates the table and
// whose inverse is the table lcms2 inverted once for the process.
//
// A pipeline of four or more inputs is sampled into a table of 23 points a
// side when its transform is made; its curve sets of those curves and its
// 3-by-3 matrices become stages that evaluate as lcms2's do without their
// calls. A transform of 8-bit CMYK rows that a link asks for is taken over
// once lcms2 has optimised its pipeline: each row goes through the table in
// this file's worker.
#include "color/icc_cms.h"

#include <lcms2.h>
#include <lcms2_plugin.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/platform_threads.h"

namespace {

constexpr cmsUInt32Number link_flags = cmsFLAGS_HIGHRESPRECALC | cmsFLAGS_BLACKPOINTCOMPENSATION |
                                       cmsFLAGS_NOCACHE;
constexpr int max_formats = 8;
// Each block carries its size in front, so that realloc can copy it.
constexpr size_t block_header = 16;

// One linked pipeline kept for reuse.
struct linked_pipeline {
    std::uint64_t source_hash, destination_hash;
    cmsUInt32Number intents[2];
    cmsBool bpc[2];
    cmsFloat64Number adaptation[2];
    cmsUInt32Number flags;  // the flags the linking reads
    cmsPipeline *lut;
    unsigned long used;  // last use, for replacement
};
constexpr int max_pipelines = 8;

// The context's user data.
struct cms_instance {
    qm_memory_t *memory;
    qx_monitor *lock;  // guards the pipelines
    linked_pipeline pipelines[max_pipelines];
    int num_pipelines;
    unsigned long clock;
    long links_made;  // pipelines linked by lcms2, not copied
};

cms_instance *context_instance(cmsContext id)
{
    return static_cast<cms_instance *>(cmsGetContextUserData(id));
}

qm_memory_t *context_memory(cmsContext id)
{
    cms_instance *inst = context_instance(id);
    return inst == nullptr ? nullptr : inst->memory;
}

void *cms_malloc(cmsContext id, cmsUInt32Number size)
{
    qm_memory_t *mem = context_memory(id);
    if (mem == nullptr || size > 0x7fffffffu - block_header)
        return nullptr;
    byte *p = qm_alloc_bytes_immovable(mem, (uint)(size + block_header), "lcms");
    if (p == nullptr)
        return nullptr;
    std::memcpy(p, &size, sizeof size);
    return p + block_header;
}

void *cms_malloc_zero(cmsContext id, cmsUInt32Number size)
{
    void *p = cms_malloc(id, size);
    if (p != nullptr)
        std::memset(p, 0, size);
    return p;
}

void *cms_calloc(cmsContext id, cmsUInt32Number count, cmsUInt32Number size)
{
    const unsigned long long total = (unsigned long long)count * size;
    if (total > 0x7fffffffu)
        return nullptr;
    return cms_malloc_zero(id, (cmsUInt32Number)total);
}

void cms_free(cmsContext id, void *ptr)
{
    if (ptr != nullptr)
        qm_free_object(context_memory(id), static_cast<byte *>(ptr) - block_header, "lcms");
}

void *cms_realloc(cmsContext id, void *ptr, cmsUInt32Number size)
{
    void *p = cms_malloc(id, size);
    if (p == nullptr || ptr == nullptr)
        return p;
    cmsUInt32Number old = 0;
    std::memcpy(&old, static_cast<byte *>(ptr) - block_header, sizeof old);
    std::memcpy(p, ptr, old < size ? old : size);
    cms_free(id, ptr);
    return p;
}

void *cms_dup(cmsContext id, const void *org, cmsUInt32Number size)
{
    void *p = cms_malloc(id, size);
    if (p != nullptr && org != nullptr)
        std::memcpy(p, org, size);
    return p;
}

// ---- Tabulated curves with a known inverse ---------------------------------

constexpr cmsUInt32Number table_curve_type = 0x716d7401;  // its inverse is the negative
constexpr int table_entries = 4096;                       // lcms2's sampling of any curve
constexpr int max_table_curves = 32;

// A 4096-entry table and lcms2's own inverse of it, made in the global
// context and kept for the process (both never change once published).
struct table_curve {
    std::uint64_t hash;
    cmsToneCurve *forward, *inverse;
    const cmsUInt16Number *forward_table, *inverse_table;  // their 4096 entries
};
table_curve table_curves[max_table_curves];
std::atomic<int> num_table_curves{0};
std::mutex table_curves_lock;

cmsUInt16Number saturate_word(double d);
inline std::int32_t to_fixed_domain(std::int32_t a);
inline std::uint16_t linear_interp(std::int32_t a, std::int32_t l, std::int32_t h);

// cmsEvalToneCurveFloat of a tabulated curve of 4096 entries (as both
// curves of a table_curve are), without its calls: the input rounded to 16
// bits, then linear between the two entries around it, in lcms2's fixed
// point.
double table_eval_float(const cmsUInt16Number *table, cmsFloat32Number v)
{
    const cmsUInt16Number in = saturate_word(v * 65535.0);
    const std::int32_t domain = table_entries - 1;
    cmsUInt16Number out;
    if (in == 0xffff) {
        out = table[domain];
    } else {
        const std::int32_t x = to_fixed_domain(domain * std::int32_t(in));
        out = linear_interp(x & 0xffff, table[x >> 16], table[(x >> 16) + 1]);
    }
    return (cmsFloat32Number)(out / 65535.0);
}

// The curve's value at r exactly as lcms2 evaluates the tabulated curve of a
// float input; at the sampling points i/4095, with which lcms2 fills a
// curve's own table, the entry itself, so that the new curve's table is the
// old one.
double table_value(const cmsUInt16Number *table, double r)
{
    const double x = r * (table_entries - 1);
    if (x >= 0 && x <= table_entries - 1) {
        const int i = (int)(x + 0.5);
        if ((double)i / (table_entries - 1) == r)
            return table[i] / 65535.0;
    }
    return table_eval_float(table, (cmsFloat32Number)r);
}

cmsFloat64Number table_curve_eval(cmsInt32Number type, const cmsFloat64Number params[10],
                                  cmsFloat64Number r)
{
    const int index = (int)params[0];
    if (index < 0 || index >= num_table_curves.load(std::memory_order_acquire))
        return 0;
    const table_curve &c = table_curves[index];
    return table_value(type > 0 ? c.forward_table : c.inverse_table, r);
}

// ---- The interpolation of tables of four inputs ----------------------------

// lcms2's fixed-point steps, in its own integer arithmetic (a sum that
// passes 32 bits wraps, as lcms2's does).
inline std::int32_t to_fixed_domain(std::int32_t a)
{
    return std::int32_t(std::uint32_t(a) +
                        std::uint32_t(std::int32_t(std::uint32_t(a) + 0x7fffu) / 0xffff));
}
inline std::uint16_t linear_interp(std::int32_t a, std::int32_t l, std::int32_t h)
{
    const std::uint32_t dif = std::uint32_t(h - l) * std::uint32_t(a) + 0x8000u;
    return std::uint16_t((dif >> 16) + std::uint32_t(l));
}

// One output channel of a table of four inputs, with exactly lcms2's
// results: linear in the first input between two tetrahedral interpolations
// in the other three. lcms2 chooses the tetrahedron again for each output
// channel and sums the products of its six corner differences; here it is
// chosen once for the pixel as the path from the low corner through two
// others to the high one, each step weighted by the remainder of the axis it
// moves along (the same three products, summed in another order, which
// modular sums do not see). That is where the time of a CMYK image went.
struct four_input_cell {
    std::uint32_t k0, k1, rk;  // the two slices of the first input, its remainder
    std::uint32_t o, q, r, f;  // the path's corners in a slice
    std::uint32_t w1, w2, w3;  // the weights of its steps
};

// The path o, o + d1, o + d1 + d2, o + dx + dy + dz and the weights of its
// steps, the axes by falling remainder. Where two remainders are equal, the
// corner between their steps takes equal weights on both sides and drops out
// of the sum, so the order between them changes nothing: the three are
// sorted without branches, which noisy images would mispredict.
inline void four_input_path(four_input_cell &c, std::uint32_t o, std::uint32_t dx, std::uint32_t dy,
                            std::uint32_t dz, std::uint32_t rx, std::uint32_t ry, std::uint32_t rz)
{
    auto order = [](std::uint32_t &ra, std::uint32_t &da, std::uint32_t &rb, std::uint32_t &db) {
        const std::uint32_t swap = 0u - std::uint32_t(ra < rb);  // all ones to swap
        const std::uint32_t xr = (ra ^ rb) & swap, xd = (da ^ db) & swap;
        ra ^= xr;
        rb ^= xr;
        da ^= xd;
        db ^= xd;
    };
    order(rx, dx, ry, dy);
    order(ry, dy, rz, dz);
    order(rx, dx, ry, dy);
    c.w1 = rx;
    c.w2 = ry;
    c.w3 = rz;
    c.o = o;
    c.q = o + dx;
    c.r = c.q + dy;
    c.f = c.r + dz;
}

#if defined(__SSE2__)
// The products d * w modulo 2^32 of 16-bit lanes d = b - a (as signed 17-bit
// differences of the unsigned values) and w, as the low and high halves.
inline void lane_products(__m128i a, __m128i b, __m128i w, __m128i *lo, __m128i *hi)
{
    const __m128i sign = _mm_set1_epi16(std::int16_t(0x8000));
    const __m128i d = _mm_sub_epi16(b, a);
    // b < a: the difference is negative, and its high half is all ones,
    // which takes w << 16 off the product of the low half.
    const __m128i negative = _mm_cmpgt_epi16(_mm_xor_si128(a, sign), _mm_xor_si128(b, sign));
    *lo = _mm_mullo_epi16(d, w);
    *hi = _mm_sub_epi16(_mm_mulhi_epu16(d, w), _mm_and_si128(w, negative));
}

// to_fixed_domain of four 32-bit lanes: the signed quotient by 0xffff of
// a + 0x7fff (wrapped) as floor((u + 1 + ((u + 1) >> 16)) >> 16) of its
// magnitude u, which is exact for every u up to 2^31.
inline __m128i lanes_to_fixed_domain(__m128i a)
{
    const __m128i x = _mm_add_epi32(a, _mm_set1_epi32(0x7fff));
    const __m128i s = _mm_srai_epi32(x, 31);
    const __m128i y = _mm_add_epi32(_mm_sub_epi32(_mm_xor_si128(x, s), s), _mm_set1_epi32(1));
    const __m128i q = _mm_srli_epi32(_mm_add_epi32(y, _mm_srli_epi32(y, 16)), 16);
    return _mm_add_epi32(a, _mm_sub_epi32(_mm_xor_si128(q, s), s));
}

// The three outputs of the cell, both slices at once: lanes 0 to 2 the
// low slice's channels, 4 to 6 the high one's. Reads four values at each
// corner (the fourth unused), so the caller keeps the reads inside the table.
[[gnu::always_inline]] inline void
four_input_eval3(const cmsUInt16Number *table, const four_input_cell &c, cmsUInt16Number out[3])
{
    auto corner = [&](std::uint32_t at) {
        return _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(table + c.k0 + at)),
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(table + c.k1 + at)));
    };
    const __m128i v0 = corner(c.o), v1 = corner(c.q), v2 = corner(c.r), v3 = corner(c.f);
    __m128i lo1, hi1, lo2, hi2, lo3, hi3;
    lane_products(v0, v1, _mm_set1_epi16(std::int16_t(c.w1)), &lo1, &hi1);
    lane_products(v1, v2, _mm_set1_epi16(std::int16_t(c.w2)), &lo2, &hi2);
    lane_products(v2, v3, _mm_set1_epi16(std::int16_t(c.w3)), &lo3, &hi3);
    // The sums of the three products, per slice in 32-bit lanes.
    const __m128i rest0 =
        _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo1, hi1), _mm_unpacklo_epi16(lo2, hi2)),
                      _mm_unpacklo_epi16(lo3, hi3));
    const __m128i rest1 =
        _mm_add_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo1, hi1), _mm_unpackhi_epi16(lo2, hi2)),
                      _mm_unpackhi_epi16(lo3, hi3));
    // (to_fixed_domain(rest) + 0x8000) >> 16, whose low 16 bits are what
    // the corner value takes on (the sum is cut to 16 bits).
    const __m128i half = _mm_set1_epi32(0x8000);
    const __m128i add0 = _mm_srai_epi32(_mm_add_epi32(lanes_to_fixed_domain(rest0), half), 16);
    const __m128i add1 = _mm_srai_epi32(_mm_add_epi32(lanes_to_fixed_domain(rest1), half), 16);
    const __m128i tetra = _mm_add_epi16(v0, _mm_packs_epi32(add0, add1));
    // linear_interp(rk, low slice, high slice).
    const __m128i high = _mm_srli_si128(tetra, 8);
    __m128i lo, hi;
    lane_products(tetra, high, _mm_set1_epi16(std::int16_t(c.rk)), &lo, &hi);
    const __m128i dif = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), half), 16);
    const __m128i res = _mm_add_epi16(tetra, _mm_packs_epi32(dif, dif));
    alignas(16) cmsUInt16Number lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), res);
    out[0] = lanes[0];
    out[1] = lanes[1];
    out[2] = lanes[2];
}
#endif

// The N (0: n) outputs of the cell of table, which holds entries values.
template <int N>
[[gnu::always_inline]] inline void four_input_eval(const cmsUInt16Number *table,
                                                   std::uint32_t entries, const four_input_cell &c,
                                                   cmsUInt32Number n, cmsUInt16Number out[])
{
#if defined(__SSE2__)
    // The farthest corner's four values lie inside the table.
    if constexpr (N == 3) {
        if (c.k1 + c.f + 4 <= entries)
            return four_input_eval3(table, c, out);
    }
#else
    (void)entries;
#endif
    auto tetra = [&](const cmsUInt16Number *t, cmsUInt32Number ch) {
        const std::uint32_t v0 = t[c.o + ch], v1 = t[c.q + ch], v2 = t[c.r + ch], v3 = t[c.f + ch];
        const std::uint32_t rest = (v1 - v0) * c.w1 + (v2 - v1) * c.w2 + (v3 - v2) * c.w3;
        const std::int32_t add =
            std::int32_t(std::uint32_t(to_fixed_domain(std::int32_t(rest))) + 0x8000u) >> 16;
        return std::int32_t(std::uint16_t(v0 + std::uint32_t(add)));
    };
    const cmsUInt16Number *t0 = table + c.k0, *t1 = table + c.k1;
    if constexpr (N > 0)
        n = N;
    for (cmsUInt32Number ch = 0; ch < n; ++ch)
        out[ch] = linear_interp(std::int32_t(c.rk), tetra(t0, ch), tetra(t1, ch));
}

// The values of the table of p.
inline std::uint32_t table_entries_of(const cmsInterpParams *p)
{
    return p->opta[3] * p->nSamples[0];
}

// An input's place in the grid: a 16-bit value times a side of at most 255
// points stays far below 2^31, so unsigned sums give lcms2's.
inline std::uint32_t grid_place(cmsUInt16Number v, cmsUInt32Number domain)
{
    const std::uint32_t a = std::uint32_t(v) * domain;
    return a + (a + 0x7fffu) / 0xffffu;
}

// lcms2's interpolation of a 16-bit table of four inputs. N: the output
// channels when known here (a CMYK image to RGB has three), else 0.
template <int N>
void eval4_inputs(const cmsUInt16Number in[], cmsUInt16Number out[], const cmsInterpParams *p)
{
    const std::uint32_t fk = grid_place(in[0], p->Domain[0]), fx = grid_place(in[1], p->Domain[1]);
    const std::uint32_t fy = grid_place(in[2], p->Domain[2]), fz = grid_place(in[3], p->Domain[3]);
    four_input_cell c;
    c.rk = fk & 0xffff;
    c.k0 = p->opta[3] * (fk >> 16);
    c.k1 = c.k0 + (in[0] == 0xffff ? 0 : p->opta[3]);
    four_input_path(c, p->opta[2] * (fx >> 16) + p->opta[1] * (fy >> 16) + p->opta[0] * (fz >> 16),
                    in[1] == 0xffff ? 0 : p->opta[2], in[2] == 0xffff ? 0 : p->opta[1],
                    in[3] == 0xffff ? 0 : p->opta[0], fx & 0xffff, fy & 0xffff, fz & 0xffff);
    four_input_eval<N>(static_cast<const cmsUInt16Number *>(p->Table), table_entries_of(p), c,
                       p->nOutputs, out);
}

// The interpolators of this context: the one above for 16-bit tables of four
// inputs, lcms2's own for every other table (a null routine asks for it).
cmsInterpFunction interpolators(cmsUInt32Number inputs, cmsUInt32Number outputs,
                                cmsUInt32Number flags)
{
    cmsInterpFunction f;
    f.Lerp16 = nullptr;
    if (inputs == 4 && (flags & CMS_LERP_FLAGS_FLOAT) == 0)
        f.Lerp16 = outputs == 3 ? eval4_inputs<3> : eval4_inputs<0>;
    return f;
}

// ---- Rows of 8-bit pixels of four channels ---------------------------------

// What make_transform asks lcms2 for: the one transform of these formats and
// intent that the row worker below may take over.
struct row_request {
    cmsUInt32Number in, out, intent;
    bool pending;
};
thread_local row_request row_wanted{};

// lcms2's own optimisation of a transform's pipeline. The library exports it
// for the transform plug-ins that take over a transform, but no public header
// declares it: an lcms2 without it must not stop qm from starting. The
// reference is weak, so that the program loads whether the library has it or
// not, and a build against one that lacks it (QM_LCMS2_NO_OPTIMIZE_PIPELINE,
// found when configuring) does not name it at all. Without it no transform
// is taken over: lcms2 optimises and runs it as its own, with the same
// results.
using optimize_pipeline_fn = cmsBool (*)(cmsContext, cmsPipeline **, cmsUInt32Number,
                                         cmsUInt32Number *, cmsUInt32Number *, cmsUInt32Number *);
#ifndef QM_LCMS2_NO_OPTIMIZE_PIPELINE
extern "C" cmsBool CMSEXPORT _cmsOptimizePipeline(cmsContext id, cmsPipeline **lut,
                                                  cmsUInt32Number intent, cmsUInt32Number *in,
                                                  cmsUInt32Number *out, cmsUInt32Number *flags)
    __attribute__((weak));
#endif

optimize_pipeline_fn library_optimizer()
{
#ifndef QM_LCMS2_NO_OPTIMIZE_PIPELINE
    return &_cmsOptimizePipeline;
#else
    return nullptr;
#endif
}

// The optimisation the row worker uses; none when the tests ask for the
// glue over an lcms2 that lacks it.
std::atomic<optimize_pipeline_fn> row_optimizer{library_optimizer()};

// lcms2's widening of an 8-bit value and its rounding of a 16-bit one.
inline cmsUInt16Number widen_8(byte v) { return cmsUInt16Number((v << 8) | v); }
inline byte narrow_16(std::uint32_t v) { return byte(((v * 65281u + 8388608u) >> 24) & 0xff); }

// One axis of the grid at one 8-bit value: the offset of its lower node, the
// step to the upper one (none at the axis's end) and the remainder between.
struct axis_place {
    std::uint32_t base, step, rest;
};

// The worker's data: the optimised pipeline (the transform's own) and, when
// that is one 16-bit table of this file's interpolation, the table with the
// grid places of every 8-bit value.
struct row_data {
    const cmsPipeline *lut;
    const cmsInterpParams *p;  // none: each pixel goes through lut
    cmsUInt32Number nout;
    std::uint32_t entries;  // the table's values
    axis_place axes[4][256];
};

void free_row_data(cmsContext id, void *data) { cms_free(id, data); }

// The outputs of one pixel through the table, as eval4_inputs gives them for
// the widened values.
template <int N>
inline void row_pixel(const row_data &d, const byte *px, cmsUInt16Number out[])
{
    const axis_place &k = d.axes[0][px[0]], &x = d.axes[1][px[1]];
    const axis_place &y = d.axes[2][px[2]], &z = d.axes[3][px[3]];
    four_input_cell c;
    c.rk = k.rest;
    c.k0 = k.base;
    c.k1 = k.base + k.step;
    four_input_path(c, x.base + y.base + z.base, x.step, y.step, z.step, x.rest, y.rest, z.rest);
    four_input_eval<N>(static_cast<const cmsUInt16Number *>(d.p->Table), d.entries, c, d.nout, out);
}

// Rows of pixels through the table: what lcms2's worker does (widen, the
// pipeline's evaluation, narrow) with the grid places looked up and a pixel
// equal to the one before taking its result.
template <int N>
void table_rows(const row_data &d, const byte *in, byte *out, cmsUInt32Number pixels,
                cmsUInt32Number lines, const cmsStride *stride)
{
    const cmsUInt32Number n = N > 0 ? cmsUInt32Number(N) : d.nout;
    for (cmsUInt32Number line = 0; line < lines; ++line) {
        const byte *src = in + (std::size_t)line * stride->BytesPerLineIn;
        byte *dst = out + (std::size_t)line * stride->BytesPerLineOut;
        std::uint32_t last = 0;
        const byte *last_out = nullptr;
        for (cmsUInt32Number i = 0; i < pixels; ++i, src += 4, dst += n) {
            std::uint32_t v;
            std::memcpy(&v, src, 4);
            if (last_out != nullptr && v == last) {
                std::memcpy(dst, last_out, n);
            } else {
                cmsUInt16Number o[cmsMAXCHANNELS];
                row_pixel<N>(d, src, o);
                for (cmsUInt32Number c = 0; c < n; ++c)
                    dst[c] = narrow_16(o[c]);
                last = v;
            }
            last_out = dst;
        }
    }
}

void row_worker(struct _cmstransform_struct *t, const void *input, void *output,
                cmsUInt32Number pixels, cmsUInt32Number lines, const cmsStride *stride)
{
    const auto &d = *static_cast<const row_data *>(_cmsGetTransformUserData(t));
    const auto *in = static_cast<const byte *>(input);
    auto *out = static_cast<byte *>(output);
    if (d.p != nullptr) {
        switch (d.nout) {
        case 1:
            return table_rows<1>(d, in, out, pixels, lines, stride);
        case 3:
            return table_rows<3>(d, in, out, pixels, lines, stride);
        case 4:
            return table_rows<4>(d, in, out, pixels, lines, stride);
        default:
            return table_rows<0>(d, in, out, pixels, lines, stride);
        }
    }
    // lcms2's own worker: the transform's formatters around the pipeline.
    cmsFormatter16 from = nullptr, to = nullptr;
    _cmsGetTransformFormatters16(t, &from, &to);
    cmsUInt16Number w[cmsMAXCHANNELS] = {}, o[cmsMAXCHANNELS] = {};
    for (cmsUInt32Number line = 0; line < lines; ++line) {
        cmsUInt8Number *src = const_cast<byte *>(in) + (std::size_t)line * stride->BytesPerLineIn;
        cmsUInt8Number *dst = out + (std::size_t)line * stride->BytesPerLineOut;
        for (cmsUInt32Number i = 0; i < pixels; ++i) {
            src = from(t, w, src, stride->BytesPerPlaneIn);
            cmsPipelineEval16(w, o, d.lut);
            dst = to(t, o, dst, stride->BytesPerPlaneOut);
        }
    }
}

// The table of the optimised pipeline when it is its one stage, a 16-bit
// table of four inputs interpolated by eval4_inputs, and the pipeline
// evaluates as the table does at every probe (the grid's ends and nodes,
// and values between); else none.
const cmsInterpParams *single_table(const cmsPipeline *lut, cmsUInt32Number nout)
{
    const cmsStage *st = cmsPipelineGetPtrToFirstStage(lut);
    if (cmsPipelineStageCount(lut) != 1 || st == nullptr || cmsStageType(st) != cmsSigCLutElemType)
        return nullptr;
    const auto *data = static_cast<const _cmsStageCLutData *>(cmsStageData(st));
    const cmsInterpParams *p = data == nullptr ? nullptr : data->Params;
    if (p == nullptr || data->HasFloatValues || p->nInputs != 4 || p->nOutputs != nout ||
        p->Table != data->Tab.T ||
        (p->Interpolation.Lerp16 != eval4_inputs<3> && p->Interpolation.Lerp16 != eval4_inputs<0>))
        return nullptr;
    for (cmsUInt32Number k = 0; k < 4; ++k)
        if (p->Domain[k] == 0 || p->Domain[k] > 255)
            return nullptr;
    return p;
}

// Takes over a transform of 8-bit CMYK pixels to 8-bit gray, RGB or CMYK
// that make_transform asked for: the pipeline is optimised as lcms2 would
// optimise it, and rows go through row_worker.
cmsBool row_factory(_cmsTransform2Fn *xform, void **user, _cmsFreeUserDataFn *free_fn,
                    cmsPipeline **lut, cmsUInt32Number *in, cmsUInt32Number *out,
                    cmsUInt32Number *flags)
{
    if (!row_wanted.pending || *in != row_wanted.in || *out != row_wanted.out)
        return FALSE;
    row_wanted.pending = false;
    const optimize_pipeline_fn optimize = row_optimizer.load(std::memory_order_relaxed);
    if (optimize == nullptr)
        return FALSE;
    const cmsUInt32Number nout = T_CHANNELS(*out);
    const cmsUInt32Number space = T_COLORSPACE(*out);
    if (*in != (COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | BYTES_SH(1)) ||
        *out != (COLORSPACE_SH(space) | CHANNELS_SH(nout) | BYTES_SH(1)) ||
        !((space == PT_GRAY && nout == 1) || (space == PT_RGB && nout == 3) ||
          (space == PT_CMYK && nout == 4)) ||
        (*flags & (cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NULLTRANSFORM | cmsFLAGS_GAMUTCHECK |
                   cmsFLAGS_SOFTPROOFING)) != 0 ||
        *lut == nullptr || cmsPipelineInputChannels(*lut) != 4 ||
        cmsPipelineOutputChannels(*lut) != nout)
        return FALSE;
    const cmsContext id = cmsGetPipelineContextID(*lut);
    auto *d = static_cast<row_data *>(cms_malloc_zero(id, sizeof(row_data)));
    if (d == nullptr)
        return FALSE;
    cmsUInt32Number fin = *in, fout = *out, fflags = *flags;
    optimize(id, lut, row_wanted.intent, &fin, &fout, &fflags);
    // From here on the transform is this worker's: the pipeline is optimised.
    d->lut = *lut;
    d->nout = nout;
    d->p = fin == *in && fout == *out ? single_table(*lut, nout) : nullptr;
    if (d->p != nullptr) {
        d->entries = table_entries_of(d->p);
        for (int k = 0; k < 4; ++k)
            for (int v = 0; v < 256; ++v) {
                const std::uint32_t f = grid_place(widen_8((byte)v), d->p->Domain[k]);
                const std::uint32_t opta = d->p->opta[3 - k];
                d->axes[k][v] = {opta * (f >> 16), v == 255 ? 0 : opta, f & 0xffff};
            }
        // The table and the pipeline agree on the probes, or every pixel goes
        // through the pipeline.
        std::uint32_t seed = 67;
        for (int i = 0; i < 512 && d->p != nullptr; ++i) {
            byte px[4];
            for (byte &v : px) {
                seed = seed * 1103515245u + 12345u;
                const std::uint32_t r = seed >> 8;
                v = r % 4 == 0 ? 0 : r % 4 == 1 ? 255 : (byte)(r >> 8);
            }
            cmsUInt16Number w[4] = {widen_8(px[0]), widen_8(px[1]), widen_8(px[2]), widen_8(px[3])};
            cmsUInt16Number a[cmsMAXCHANNELS] = {}, b[cmsMAXCHANNELS] = {};
            cmsPipelineEval16(w, a, *lut);
            row_pixel<0>(*d, px, b);
            if (std::memcmp(a, b, sizeof a) != 0)
                d->p = nullptr;
        }
    }
    *in = fin;
    *out = fout;
    *flags = fflags;
    *xform = row_worker;
    *user = d;
    *free_fn = free_row_data;
    return TRUE;
}

cmsPluginTransform row_plugin = {
    {cmsPluginMagicNumber, 2080, cmsPluginTransformSig, nullptr},
    {.xform = row_factory},
};

cmsPluginInterpolation interp_plugin = {
    {cmsPluginMagicNumber, 2000, cmsPluginInterpolationSig, &row_plugin.base},
    interpolators,
};

cmsPluginParametricCurves curve_plugin = {
    {cmsPluginMagicNumber, 2000, cmsPluginParametricCurveSig, &interp_plugin.base},
    1,
    {table_curve_type},
    {1},
    table_curve_eval,
};

// lcms2's rounding of a double to a 16-bit value: half added, clamped, then
// floored through the magic-number addition (2^36 * 1.5 leaves 16 fraction
// bits in the low word), which is what lcms2 builds with.
cmsUInt16Number saturate_word(double d)
{
    d += 0.5;
    if (d <= 0)
        return 0;
    if (d >= 65535.0)
        return 0xffff;
    const double magic = 68719476736.0 * 1.5;
    const double v = (d - 32767.0) + magic;
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const std::int32_t low = std::int32_t(std::uint32_t(bits));
    return cmsUInt16Number(cmsUInt16Number(low >> 16) + 32767);
}

}  // namespace

bool qmcms_rows_taken_over(int use_optimizer)
{
    if (use_optimizer >= 0)
        row_optimizer.store(use_optimizer != 0 ? library_optimizer() : nullptr,
                            std::memory_order_relaxed);
    return row_optimizer.load(std::memory_order_relaxed) != nullptr;
}

bool qmcms_reverse_rising_table(const std::uint16_t *t, int n, int samples, std::uint16_t *out)
{
    if (n < 2 || samples < 2 || t[0] >= t[n - 1])
        return false;
    for (int i = 0; i + 1 < n; ++i)
        if (t[i] > t[i + 1])
            return false;
    // lcms2 takes, for each y, the last interval [t[j], t[j + 1]] that holds
    // it; on a non-decreasing table that is the last j <= n - 2 with
    // t[j] <= y, when t[j + 1] >= y. y rises, and so does j. Where no interval
    // holds y, the line of the interval before serves (none before the
    // first: 0).
    double a = 0, b = 0;
    int k = -1;  // the last j <= n - 2 with t[j] <= y
    for (int i = 0; i < samples; ++i) {
        const double y = (double)i * 65535.0 / (samples - 1);
        while (k + 1 <= n - 2 && (double)t[k + 1] <= y)
            ++k;
        const int j = k >= 0 && (k < n - 2 || (double)t[n - 1] >= y) ? k : -1;
        if (j >= 0) {
            const double x1 = t[j], x2 = t[j + 1];
            const double y1 = (double)(j * 65535.0) / (n - 1);
            const double y2 = (double)((j + 1) * 65535.0) / (n - 1);
            if (x1 == x2) {
                out[i] = saturate_word(y2);
                continue;
            }
            a = (y2 - y1) / (x2 - x1);
            b = y2 - a * x2;
        }
        out[i] = saturate_word(a * y + b);
    }
    return true;
}

namespace {

// The index of the table's entry (made on its first use), or -1.
int table_curve_index(const cmsUInt16Number *table)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < table_entries; ++i)
        h = (h ^ table[i]) * 0x100000001b3ull;
    auto same = [&](int i) {
        return table_curves[i].hash == h &&
               std::memcmp(cmsGetToneCurveEstimatedTable(table_curves[i].forward), table,
                           sizeof(cmsUInt16Number) * table_entries) == 0;
    };
    int n = num_table_curves.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        if (same(i))
            return i;
    std::lock_guard<std::mutex> hold(table_curves_lock);
    n = num_table_curves.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i)
        if (same(i))
            return i;
    if (n == max_table_curves)
        return -1;
    cmsToneCurve *forward = cmsBuildTabulatedToneCurve16(nullptr, table_entries, table);
    cmsToneCurve *inverse = nullptr;
    cmsUInt16Number reversed[table_entries];
    if (forward != nullptr &&
        qmcms_reverse_rising_table(table, table_entries, table_entries, reversed))
        inverse = cmsBuildTabulatedToneCurve16(nullptr, table_entries, reversed);
    else if (forward != nullptr)
        inverse = cmsReverseToneCurve(forward);
    if (inverse == nullptr || cmsGetToneCurveEstimatedTableEntries(inverse) != table_entries) {
        cmsFreeToneCurve(forward);
        cmsFreeToneCurve(inverse);
        return -1;
    }
    table_curves[n] = {h, forward, inverse, cmsGetToneCurveEstimatedTable(forward),
                       cmsGetToneCurveEstimatedTable(inverse)};
    num_table_curves.store(n + 1, std::memory_order_release);
    return n;
}

// Gives the destination copy's 4096-entry tone-curve tags the curve kind
// with a known inverse; any other curve stays as it is.
void use_table_curves(cmsHPROFILE h)
{
    static const cmsTagSignature tags[] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag,
                                           cmsSigGrayTRCTag};
    for (const cmsTagSignature sig : tags) {
        if (!cmsIsTag(h, sig))
            continue;
        auto *curve = static_cast<cmsToneCurve *>(cmsReadTag(h, sig));
        if (curve == nullptr || cmsGetToneCurveParametricType(curve) != 0 ||
            cmsIsToneCurveMultisegment(curve) ||
            cmsGetToneCurveEstimatedTableEntries(curve) != (cmsUInt32Number)table_entries)
            continue;
        const int index = table_curve_index(cmsGetToneCurveEstimatedTable(curve));
        if (index < 0)
            continue;
        const cmsFloat64Number params[10] = {(cmsFloat64Number)index};
        cmsToneCurve *mine =
            cmsBuildParametricToneCurve(cmsGetProfileContextID(h), table_curve_type, params);
        if (mine == nullptr)
            continue;
        cmsWriteTag(h, sig, mine);
        cmsFreeToneCurve(mine);
    }
}

// lcms2's failures come back as results; nothing is printed.
void qmcms_error(cmsContext, cmsUInt32Number, const char *) {}

cmsContext instance_context(qm_memory_t *mem)
{
    qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
    if (ctx == nullptr)
        return nullptr;
    if (ctx->icc_manager == nullptr && qmcms_create(mem) < 0)
        return nullptr;
    return static_cast<cmsContext>(ctx->icc_manager);
}

cmsUInt32Number sig_format(cmsColorSpaceSignature sig)
{
    int code = _cmsLCMScolorSpace(sig);
    if (code < 0)
        code = 0;
    return COLORSPACE_SH((cmsUInt32Number)code) | CHANNELS_SH(cmsChannelsOf(sig));
}

cmsUInt32Number space_format(cmsHPROFILE h) { return sig_format(cmsGetColorSpace(h)); }
// The format of a device link's output space.
cmsUInt32Number pcs_format(cmsHPROFILE h) { return sig_format(cmsGetPCS(h)); }

std::uint64_t bytes_hash(const byte *p, size_t n)
{
    std::uint64_t h = 0xcbf29ce484222325ull ^ n;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// A copy of a profile in the same context, owned by a link, and the hash of
// its bytes.
cmsHPROFILE copy_profile(cmsHPROFILE h, std::uint64_t *hash)
{
    cmsContext id = cmsGetProfileContextID(h);
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(h, nullptr, &size) || size == 0)
        return nullptr;
    void *bytes = cms_malloc(id, size);
    if (bytes == nullptr)
        return nullptr;
    cmsHPROFILE copy = nullptr;
    if (cmsSaveProfileToMem(h, bytes, &size)) {
        *hash = bytes_hash(static_cast<const byte *>(bytes), size);
        copy = cmsOpenProfileFromMemTHR(id, bytes, size);
    }
    cms_free(id, bytes);
    return copy;
}

}  // namespace

struct qmcms_link {
    cmsContext id;
    cmsHPROFILE source, destination;
    std::uint64_t source_hash, destination_hash;      // of the copies' bytes
    cmsUInt32Number source_space, destination_space;  // colour-space and channel bits
    cmsUInt32Number intent;
    qx_monitor *lock;
    qm_memory_t *memory;
    struct entry {
        cmsUInt32Number in, out;
        cmsHTRANSFORM transform;
    } formats[max_formats];
    int num_formats;
    bool table_curves;  // the destination copy's curves have their inverses
    long calls, last_pixels;
};

namespace {

// The link whose transform this thread is making: its profiles' pipelines
// are the ones kept. Transforms lcms2 makes inside (black-point detection)
// link other profiles and are not kept.
thread_local const qmcms_link *making = nullptr;

bool same_key(const linked_pipeline &e, const linked_pipeline &k)
{
    return e.source_hash == k.source_hash && e.destination_hash == k.destination_hash &&
           e.intents[0] == k.intents[0] && e.intents[1] == k.intents[1] && e.bpc[0] == k.bpc[0] &&
           e.bpc[1] == k.bpc[1] && e.adaptation[0] == k.adaptation[0] &&
           e.adaptation[1] == k.adaptation[1] && e.flags == k.flags;
}

// The curve gives back every input unchanged: a single gamma of exactly 1
// over the whole line (lcms2 computes pow(x, 1), which is x, for every one).
bool identity_curve(const cmsToneCurve *c)
{
    if (cmsGetToneCurveParametricType(c) != 1 || cmsGetToneCurveParams(c)[0] != 1.0)
        return false;
    for (const cmsFloat32Number x : {-7.5f, -0.25f, 0.0f, 0.3f, 1.0f, 12.0f, 1e20f})
        if (cmsEvalToneCurveFloat(c, x) != x)
            return false;
    return true;
}

bool identity_curves(const cmsStage *st)
{
    if (cmsStageType(st) != cmsSigCurveSetElemType)
        return false;
    const auto *data = static_cast<const _cmsStageToneCurvesData *>(cmsStageData(st));
    for (cmsUInt32Number i = 0; i < data->nCurves; ++i)
        if (!identity_curve(data->TheCurves[i]))
            return false;
    return data->nCurves > 0;
}

// The pipeline without its identity curve sets beside a colour table, when
// it has four or more inputs. Such a pipeline is optimised by sampling it
// alone, whatever its stages, so dropping stages that change no value
// changes no sample, and a table beside the dropped set keeps every other
// pair of stages as it was; each sample no longer computes pow(x, 1) per
// channel and curve set. The pipeline itself when there is none to drop.
cmsPipeline *without_identity_curves(cmsContext id, cmsPipeline *lut)
{
    if (cmsPipelineInputChannels(lut) < 4)
        return lut;
    std::vector<cmsStage *> stages;
    for (cmsStage *st = cmsPipelineGetPtrToFirstStage(lut); st != nullptr; st = cmsStageNext(st))
        stages.push_back(st);
    auto clut = [&](size_t i) {
        return i < stages.size() && cmsStageType(stages[i]) == cmsSigCLutElemType;
    };
    std::vector<bool> drop(stages.size(), false);
    bool any = false;
    for (size_t i = 0; i < stages.size(); ++i)
        if (identity_curves(stages[i]) && (clut(i + 1) || (i > 0 && clut(i - 1))))
            drop[i] = any = true;
    if (!any)
        return lut;
    cmsPipeline *out =
        cmsPipelineAlloc(id, cmsPipelineInputChannels(lut), cmsPipelineOutputChannels(lut));
    if (out == nullptr)
        return lut;
    for (size_t i = 0; i < stages.size(); ++i) {
        if (drop[i])
            continue;
        cmsStage *copy = cmsStageDup(stages[i]);
        if (copy == nullptr || !cmsPipelineInsertStage(out, cmsAT_END, copy)) {
            cmsStageFree(copy);
            cmsPipelineFree(out);
            return lut;
        }
    }
    cmsPipelineFree(lut);
    return out;
}

// A curve set of this file's tabulated curves, each looked up in its table
// directly: what cmsEvalToneCurveFloat gives for such a curve (its table's
// value, made a float) without the calls through the curve's segments. The
// set starts as lcms2's own record, so lcms2 still reads the curves.
struct table_curve_set {
    _cmsStageToneCurvesData curves;
    const cmsUInt16Number *tables[cmsMAXCHANNELS];
};

// The table of one of this file's curves (forward or inverse), or none.
const cmsUInt16Number *table_of_curve(const cmsToneCurve *c)
{
    const cmsInt32Number type = cmsGetToneCurveParametricType(c);
    if (type != (cmsInt32Number)table_curve_type && type != -(cmsInt32Number)table_curve_type)
        return nullptr;
    const int index = (int)cmsGetToneCurveParams(c)[0];
    if (index < 0 || index >= num_table_curves.load(std::memory_order_acquire))
        return nullptr;
    return type > 0 ? table_curves[index].forward_table : table_curves[index].inverse_table;
}

void eval_table_curves(const cmsFloat32Number in[], cmsFloat32Number out[], const cmsStage *mpe)
{
    const auto *d = static_cast<const table_curve_set *>(cmsStageData(mpe));
    for (cmsUInt32Number i = 0; i < d->curves.nCurves; ++i) {
        const cmsFloat32Number v = in[i];
        // Far outside the curve's domain (and NaN) lcms2 decides itself.
        out[i] = v > -1e20f && v < 1e20f ? (cmsFloat32Number)table_value(d->tables[i], v)
                                         : cmsEvalToneCurveFloat(d->curves.TheCurves[i], v);
    }
}

void free_table_curve_set(cmsContext id, table_curve_set *d)
{
    if (d == nullptr)
        return;
    if (d->curves.TheCurves != nullptr) {
        for (cmsUInt32Number i = 0; i < d->curves.nCurves; ++i)
            cmsFreeToneCurve(d->curves.TheCurves[i]);
        cms_free(id, d->curves.TheCurves);
    }
    cms_free(id, d);
}

// A set of copies of the n curves, or none.
table_curve_set *new_table_curve_set(cmsContext id, cmsUInt32Number n, cmsToneCurve *const *curves)
{
    if (n == 0 || n > cmsMAXCHANNELS)
        return nullptr;
    auto *d = static_cast<table_curve_set *>(cms_malloc_zero(id, sizeof(table_curve_set)));
    if (d == nullptr)
        return nullptr;
    d->curves.TheCurves =
        static_cast<cmsToneCurve **>(cms_malloc_zero(id, n * sizeof(cmsToneCurve *)));
    if (d->curves.TheCurves == nullptr) {
        cms_free(id, d);
        return nullptr;
    }
    d->curves.nCurves = n;
    for (cmsUInt32Number i = 0; i < n; ++i) {
        d->tables[i] = table_of_curve(curves[i]);
        d->curves.TheCurves[i] = d->tables[i] == nullptr ? nullptr : cmsDupToneCurve(curves[i]);
        if (d->curves.TheCurves[i] == nullptr) {
            free_table_curve_set(id, d);
            return nullptr;
        }
    }
    return d;
}

void *dup_table_curves(cmsStage *mpe)
{
    const auto *d = static_cast<const table_curve_set *>(cmsStageData(mpe));
    return new_table_curve_set(cmsGetStageContextID(mpe), d->curves.nCurves, d->curves.TheCurves);
}

void free_table_curves(cmsStage *mpe)
{
    free_table_curve_set(cmsGetStageContextID(mpe),
                         static_cast<table_curve_set *>(cmsStageData(mpe)));
}

// The stage as a set of directly looked-up curves when every curve of it is
// one of this file's; else none.
cmsStage *table_curve_stage(cmsContext id, const cmsStage *st)
{
    if (cmsStageType(st) != cmsSigCurveSetElemType)
        return nullptr;
    const auto *data = static_cast<const _cmsStageToneCurvesData *>(cmsStageData(st));
    if (data == nullptr || data->TheCurves == nullptr ||
        cmsStageInputChannels(st) != data->nCurves || cmsStageOutputChannels(st) != data->nCurves)
        return nullptr;
    for (cmsUInt32Number i = 0; i < data->nCurves; ++i)
        if (data->TheCurves[i] == nullptr || table_of_curve(data->TheCurves[i]) == nullptr)
            return nullptr;
    table_curve_set *d = new_table_curve_set(id, data->nCurves, data->TheCurves);
    if (d == nullptr)
        return nullptr;
    cmsStage *mine = _cmsStageAllocPlaceholder(id, cmsSigCurveSetElemType, data->nCurves,
                                               data->nCurves, eval_table_curves, dup_table_curves,
                                               free_table_curves, d);
    if (mine == nullptr)
        free_table_curve_set(id, d);
    return mine;
}

// A 3-by-3 matrix stage (with or without offsets) evaluated as lcms2
// evaluates it, in doubles summed in the same order, with the loops unrolled.
// The record starts as lcms2's own, so lcms2 still reads the matrix.
struct matrix3_stage {
    _cmsStageMatrixData m;
    cmsFloat64Number values[9], offsets[3];
};

void eval_matrix3(const cmsFloat32Number in[], cmsFloat32Number out[], const cmsStage *mpe)
{
    const auto *d = static_cast<const matrix3_stage *>(cmsStageData(mpe));
    const cmsFloat64Number *m = d->values;
    for (int i = 0; i < 3; ++i, m += 3) {
        cmsFloat64Number t = 0;
        t += in[0] * m[0];
        t += in[1] * m[1];
        t += in[2] * m[2];
        if (d->m.Offset != nullptr)
            t += d->offsets[i];
        out[i] = (cmsFloat32Number)t;
    }
}

matrix3_stage *new_matrix3(cmsContext id, const _cmsStageMatrixData *from)
{
    auto *d = static_cast<matrix3_stage *>(cms_malloc_zero(id, sizeof(matrix3_stage)));
    if (d == nullptr)
        return nullptr;
    std::memcpy(d->values, from->Double, sizeof d->values);
    d->m.Double = d->values;
    if (from->Offset != nullptr) {
        std::memcpy(d->offsets, from->Offset, sizeof d->offsets);
        d->m.Offset = d->offsets;
    }
    return d;
}

void *dup_matrix3(cmsStage *mpe)
{
    return new_matrix3(cmsGetStageContextID(mpe),
                       static_cast<const _cmsStageMatrixData *>(cmsStageData(mpe)));
}

void free_matrix3(cmsStage *mpe) { cms_free(cmsGetStageContextID(mpe), cmsStageData(mpe)); }

cmsStage *matrix3_stage_of(cmsContext id, const cmsStage *st)
{
    const auto *data = static_cast<const _cmsStageMatrixData *>(cmsStageData(st));
    if (cmsStageType(st) != cmsSigMatrixElemType || cmsStageInputChannels(st) != 3 ||
        cmsStageOutputChannels(st) != 3 || data == nullptr || data->Double == nullptr)
        return nullptr;
    matrix3_stage *d = new_matrix3(id, data);
    if (d == nullptr)
        return nullptr;
    cmsStage *mine = _cmsStageAllocPlaceholder(id, cmsSigMatrixElemType, 3, 3, eval_matrix3,
                                               dup_matrix3, free_matrix3, d);
    if (mine == nullptr)
        cms_free(id, d);
    return mine;
}

// The pipeline of four or more inputs with its curve sets of this file's
// curves looked up directly and its 3-by-3 matrices unrolled. Such a
// pipeline is sampled into a table, each sample through every stage; the
// stages evaluate as before, so no sample changes. The pipeline itself when
// there is none to replace.
cmsPipeline *with_direct_stages(cmsContext id, cmsPipeline *lut)
{
    if (cmsPipelineInputChannels(lut) < 4)
        return lut;
    std::vector<cmsStage *> stages;
    bool any = false;
    for (cmsStage *st = cmsPipelineGetPtrToFirstStage(lut); st != nullptr; st = cmsStageNext(st)) {
        cmsStage *mine = table_curve_stage(id, st);
        if (mine == nullptr)
            mine = matrix3_stage_of(id, st);
        any |= mine != nullptr;
        stages.push_back(mine != nullptr ? mine : cmsStageDup(st));
    }
    cmsPipeline *out = nullptr;
    bool ok = any;
    for (cmsStage *st : stages)
        ok &= st != nullptr;
    if (ok)
        out = cmsPipelineAlloc(id, cmsPipelineInputChannels(lut), cmsPipelineOutputChannels(lut));
    for (cmsStage *&st : stages) {
        if (out != nullptr && !cmsPipelineInsertStage(out, cmsAT_END, st)) {
            cmsPipelineFree(out);
            out = nullptr;
        }
        if (out == nullptr && st != nullptr)
            cmsStageFree(st);
        st = nullptr;
    }
    if (out == nullptr)
        return lut;
    cmsPipelineFree(lut);
    return out;
}

// The rendering-intent handler of intents 0 to 3: lcms2's own linking, its
// result kept for the next transform between the same two profiles.
cmsPipeline *link_intents(cmsContext id, cmsUInt32Number n, cmsUInt32Number intents[],
                          cmsHPROFILE profiles[], cmsBool bpc[], cmsFloat64Number adaptation[],
                          cmsUInt32Number flags)
{
    cms_instance *inst = context_instance(id);
    const qmcms_link *link = making;
    if (inst == nullptr || inst->lock == nullptr || link == nullptr || n != 2 ||
        link->destination == nullptr || profiles[0] != link->source ||
        profiles[1] != link->destination)
        return _cmsDefaultICCintents(id, n, intents, profiles, bpc, adaptation, flags);
    linked_pipeline key{};
    key.source_hash = link->source_hash;
    key.destination_hash = link->destination_hash;
    for (int i = 0; i < 2; ++i) {
        key.intents[i] = intents[i];
        key.bpc[i] = bpc[i] ? 1 : 0;
        key.adaptation[i] = adaptation[i];
    }
    // The only flag the linking reads.
    key.flags = flags & cmsFLAGS_NONEGATIVES;
    cmsPipeline *copy = nullptr;
    qx_monitor_enter(inst->lock);
    for (int i = 0; i < inst->num_pipelines; ++i) {
        linked_pipeline &e = inst->pipelines[i];
        if (same_key(e, key)) {
            e.used = ++inst->clock;
            copy = cmsPipelineDup(e.lut);
            break;
        }
    }
    qx_monitor_leave(inst->lock);
    if (copy != nullptr)
        return copy;
    cmsPipeline *lut = _cmsDefaultICCintents(id, n, intents, profiles, bpc, adaptation, flags);
    if (lut == nullptr)
        return nullptr;
    lut = without_identity_curves(id, lut);
    lut = with_direct_stages(id, lut);
    cmsPipeline *kept = cmsPipelineDup(lut);
    if (kept == nullptr)
        return lut;
    qx_monitor_enter(inst->lock);
    inst->links_made++;
    int slot = inst->num_pipelines;
    if (slot == max_pipelines) {
        slot = 0;
        for (int i = 1; i < max_pipelines; ++i)
            if (inst->pipelines[i].used < inst->pipelines[slot].used)
                slot = i;
        cmsPipelineFree(inst->pipelines[slot].lut);
    } else {
        inst->num_pipelines++;
    }
    key.lut = kept;
    key.used = ++inst->clock;
    inst->pipelines[slot] = key;
    qx_monitor_leave(inst->lock);
    return lut;
}

cmsPluginRenderingIntent intent_plugins[4] = {
    {{cmsPluginMagicNumber, 2000, cmsPluginRenderingIntentSig, &intent_plugins[1].base},
     INTENT_PERCEPTUAL,
     link_intents,
     "perceptual"},
    {{cmsPluginMagicNumber, 2000, cmsPluginRenderingIntentSig, &intent_plugins[2].base},
     INTENT_RELATIVE_COLORIMETRIC,
     link_intents,
     "relative colorimetric"},
    {{cmsPluginMagicNumber, 2000, cmsPluginRenderingIntentSig, &intent_plugins[3].base},
     INTENT_SATURATION,
     link_intents,
     "saturation"},
    {{cmsPluginMagicNumber, 2000, cmsPluginRenderingIntentSig, &curve_plugin.base},
     INTENT_ABSOLUTE_COLORIMETRIC,
     link_intents,
     "absolute colorimetric"},
};

cmsPluginMemHandler mem_plugin = {
    {cmsPluginMagicNumber, 2000, cmsPluginMemHandlerSig, &intent_plugins[0].base},
    cms_malloc,
    cms_free,
    cms_realloc,
    cms_malloc_zero,
    cms_calloc,
    cms_dup,
};

// A transform of the link's profiles, its pipeline kept or taken from those
// kept.
cmsHTRANSFORM make_transform(qmcms_link *link, cmsUInt32Number in, cmsUInt32Number out,
                             cmsUInt32Number flags)
{
    // The destination's curves take their inverses before the first
    // transform, not when the link is made: a link never applied needs none.
    if (!link->table_curves) {
        if (link->destination != nullptr)
            use_table_curves(link->destination);
        link->table_curves = true;
    }
    const qmcms_link *outer = making;
    const row_request outer_rows = row_wanted;
    making = link;
    row_wanted = {in, out, link->intent, (flags & cmsFLAGS_NOOPTIMIZE) == 0};
    cmsHTRANSFORM t = cmsCreateTransformTHR(link->id, link->source, in, link->destination, out,
                                            link->intent, flags);
    making = outer;
    row_wanted = outer_rows;
    return t;
}

void release_instance(qm_lib_ctx *c)
{
    cmsContext id = static_cast<cmsContext>(c->icc_manager);
    cms_instance *inst = context_instance(id);
    for (int i = 0; i < inst->num_pipelines; ++i)
        cmsPipelineFree(inst->pipelines[i].lut);
    inst->num_pipelines = 0;
    cmsDeleteContext(id);
    qx_monitor_free(inst->lock);
    qm_free_object(inst->memory, inst, "qmcms_create");
    c->icc_manager = nullptr;
}

}  // namespace

int qmcms_create(qm_memory_t *mem)
{
    qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
    if (ctx == nullptr)
        qm_return_error(qm_error_VMerror);
    if (ctx->icc_manager != nullptr)
        return 0;
    qm_memory_t *nongc = ctx->memory->non_gc_memory;
    auto *inst = reinterpret_cast<cms_instance *>(
        qm_alloc_bytes_immovable(nongc, sizeof(cms_instance), "qmcms_create"));
    if (inst == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memset(static_cast<void *>(inst), 0, sizeof *inst);
    inst->memory = nongc;
    inst->lock = qx_monitor_alloc(nongc);
    cmsContext id = inst->lock == nullptr ? nullptr : cmsCreateContext(&mem_plugin, inst);
    if (id == nullptr) {
        qx_monitor_free(inst->lock);
        qm_free_object(nongc, inst, "qmcms_create");
        qm_return_error(qm_error_VMerror);
    }
    cmsSetLogErrorHandlerTHR(id, qmcms_error);
    ctx->icc_manager = id;
    ctx->icc_release = release_instance;
    return 0;
}

void qmcms_destroy(qm_memory_t *mem)
{
    qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
    if (ctx == nullptr || ctx->icc_manager == nullptr)
        return;
    ctx->icc_release(ctx);
}

long qmcms_pipelines_linked(qm_memory_t *mem)
{
    qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
    if (ctx == nullptr || ctx->icc_manager == nullptr)
        return 0;
    cms_instance *inst = context_instance(static_cast<cmsContext>(ctx->icc_manager));
    qx_monitor_enter(inst->lock);
    const long n = inst->links_made;
    qx_monitor_leave(inst->lock);
    return n;
}

qmcms_profile_t qmcms_get_profile_handle_mem(qm_memory_t *mem, const unsigned char *buffer,
                                             unsigned int size)
{
    cmsContext id = instance_context(mem);
    if (id == nullptr || buffer == nullptr || size == 0)
        return nullptr;
    return cmsOpenProfileFromMemTHR(id, buffer, size);
}

void qmcms_release_profile(qmcms_profile_t profile)
{
    if (profile != nullptr)
        cmsCloseProfile(profile);
}

int qmcms_get_input_channel_count(qmcms_profile_t profile)
{
    return (int)cmsChannelsOf(cmsGetColorSpace(profile));
}

int qmcms_get_output_channel_count(qmcms_profile_t profile)
{
    return (int)cmsChannelsOf(cmsGetPCS(profile));
}

int qmcms_get_profile_data_space(qmcms_profile_t profile)
{
    switch (cmsGetColorSpace(profile)) {
    case cmsSigCmykData:
        return qmicc_cmyk;
    case cmsSigGrayData:
        return qmicc_gray;
    case cmsSigLabData:
        return qmicc_lab;
    case cmsSigRgbData:
        return qmicc_rgb;
    case cmsSigXYZData:
        return qmicc_xyz;
    default:
        return qmicc_ncomp;
    }
}

int qmcms_get_numberclrtnames(qmcms_profile_t profile)
{
    auto *list = static_cast<cmsNAMEDCOLORLIST *>(cmsReadTag(profile, cmsSigColorantTableTag));
    return list == nullptr ? 0 : (int)cmsNamedColorCount(list);
}

const char *qmcms_get_clrtname(qmcms_profile_t profile, int index, char *buf, int size)
{
    auto *list = static_cast<cmsNAMEDCOLORLIST *>(cmsReadTag(profile, cmsSigColorantTableTag));
    if (list == nullptr || index < 0 || index >= (int)cmsNamedColorCount(list) || size <= 0)
        return nullptr;
    char name[cmsMAX_PATH];
    if (!cmsNamedColorInfo(list, (cmsUInt32Number)index, name, nullptr, nullptr, nullptr, nullptr))
        return nullptr;
    std::strncpy(buf, name, (size_t)size - 1);
    buf[size - 1] = 0;
    return buf;
}

namespace {

qmcms_link_t new_link(qmcms_profile_t source, qmcms_profile_t destination,
                      const qmicc_rendering_param *rendering_params, bool checked)
{
    // A device-link source needs no destination: its output is its own.
    const bool device_link = destination == nullptr && source != nullptr &&
                             cmsGetDeviceClass(source) == cmsSigLinkClass;
    if (source == nullptr || (destination == nullptr && !device_link) ||
        rendering_params == nullptr)
        return nullptr;
    cmsContext id = cmsGetProfileContextID(source);
    qm_memory_t *mem = context_memory(id);
    auto *link = static_cast<qmcms_link *>(cms_malloc_zero(id, sizeof(qmcms_link)));
    if (link == nullptr)
        return nullptr;
    link->id = id;
    link->memory = mem;
    link->intent = (cmsUInt32Number)rendering_params->rendering_intent;
    link->source_space = space_format(source);
    link->destination_space = device_link ? pcs_format(source) : space_format(destination);
    link->source = copy_profile(source, &link->source_hash);
    link->destination = device_link ? nullptr : copy_profile(destination, &link->destination_hash);
    link->lock = qx_monitor_alloc(mem);
    if (link->source == nullptr || (link->destination == nullptr && !device_link) ||
        link->lock == nullptr) {
        qmcms_release_link(link);
        return nullptr;
    }
    if (checked) {
        // A pair lcms2 refuses fails here: the 16-bit transform is linked
        // now, unoptimised (its pipeline is kept for the transforms made on
        // first use) and put away.
        cmsHTRANSFORM t = make_transform(link, link->source_space | BYTES_SH(2),
                                         link->destination_space | BYTES_SH(2),
                                         link_flags | cmsFLAGS_NOOPTIMIZE);
        if (t == nullptr) {
            qmcms_release_link(link);
            return nullptr;
        }
        cmsDeleteTransform(t);
    }
    return link;
}

}  // namespace

qmcms_link_t qmcms_get_link(qmcms_profile_t source, qmcms_profile_t destination,
                            const qmicc_rendering_param *rendering_params)
{
    return new_link(source, destination, rendering_params, true);
}

qmcms_link_t qmcms_get_link_unchecked(qmcms_profile_t source, qmcms_profile_t destination,
                                      const qmicc_rendering_param *rendering_params)
{
    return new_link(source, destination, rendering_params, false);
}

void qmcms_release_link(qmcms_link_t link)
{
    if (link == nullptr)
        return;
    for (int i = 0; i < link->num_formats; ++i)
        cmsDeleteTransform(link->formats[i].transform);
    if (link->source != nullptr)
        cmsCloseProfile(link->source);
    if (link->destination != nullptr)
        cmsCloseProfile(link->destination);
    if (link->lock != nullptr)
        qx_monitor_free(link->lock);
    cms_free(link->id, link);
}

namespace {

// The link's transform for the formats, made on first use; none when lcms2
// cannot make it or the link holds the most it keeps.
cmsHTRANSFORM transform_for(qmcms_link_t link, cmsUInt32Number in, cmsUInt32Number out)
{
    cmsHTRANSFORM t = nullptr;
    qx_monitor_enter(link->lock);
    for (int i = 0; i < link->num_formats && t == nullptr; ++i)
        if (link->formats[i].in == in && link->formats[i].out == out)
            t = link->formats[i].transform;
    if (t == nullptr && link->num_formats < max_formats) {
        t = make_transform(link, in, out, link_flags);
        if (t != nullptr)
            link->formats[link->num_formats++] = {in, out, t};
    }
    qx_monitor_leave(link->lock);
    return t;
}

void count_call(qmcms_link_t link, long pixels)
{
    qx_monitor_enter(link->lock);
    link->calls++;
    link->last_pixels = pixels;
    qx_monitor_leave(link->lock);
}

}  // namespace

int qmcms_transform_color(qmcms_link_t link, const void *input, void *output, int num_bytes)
{
    if (num_bytes < 1 || num_bytes > 2)
        qm_return_error(qm_error_rangecheck);
    if (link == nullptr)
        qm_return_error(qm_error_unknownerror);
    const cmsUInt32Number b = BYTES_SH((cmsUInt32Number)num_bytes);
    cmsHTRANSFORM t = transform_for(link, link->source_space | b, link->destination_space | b);
    if (t == nullptr)
        qm_return_error(qm_error_unknownerror);
    cmsDoTransform(t, input, output, 1);
    count_call(link, 1);
    return 0;
}

namespace {

cmsUInt32Number buffer_format(cmsUInt32Number space, const qmicc_buffer_descriptor *d, int extra)
{
    return (space & COLORSPACE_SH(31)) | PLANAR_SH(d->is_planar ? 1 : 0) |
           BYTES_SH(d->bytes_per_chan) | ENDIAN16_SH(d->little_endian ? 0 : 1) |
           CHANNELS_SH(d->num_chan) | EXTRA_SH(extra ? 1 : 0) |
           SWAPFIRST_SH(extra && d->alpha_first ? 1 : 0);
}

}  // namespace

int qmcms_transform_color_buffer(qmcms_link_t link, const qmicc_buffer_descriptor *in_desc,
                                 const qmicc_buffer_descriptor *out_desc, const void *inputbuffer,
                                 void *outputbuffer)
{
    if (in_desc->bytes_per_chan < 1 || in_desc->bytes_per_chan > 2 ||
        out_desc->bytes_per_chan < 1 || out_desc->bytes_per_chan > 2)
        qm_return_error(qm_error_rangecheck);
    if (link == nullptr || in_desc->num_chan > 15 || out_desc->num_chan > 15)
        qm_return_error(qm_error_unknownerror);
    const cmsUInt32Number in = buffer_format(link->source_space, in_desc, in_desc->has_alpha);
    const cmsUInt32Number out =
        buffer_format(link->destination_space, out_desc, in_desc->has_alpha);
    cmsHTRANSFORM t = transform_for(link, in, out);
    if (t == nullptr)
        qm_return_error(qm_error_unknownerror);
    if (in_desc->is_planar) {
        const cmsUInt32Number n = (cmsUInt32Number)in_desc->plane_stride;
        cmsDoTransformLineStride(t, inputbuffer, outputbuffer, n, 1, 0, 0,
                                 n * in_desc->bytes_per_chan, n * out_desc->bytes_per_chan);
        count_call(link, (long)n);
        return 0;
    }
    const auto *src = static_cast<const byte *>(inputbuffer);
    auto *dst = static_cast<byte *>(outputbuffer);
    for (int row = 0; row < in_desc->num_rows; ++row) {
        cmsDoTransform(t, src, dst, (cmsUInt32Number)in_desc->pixels_per_row);
        count_call(link, in_desc->pixels_per_row);
        src += in_desc->row_stride;
        dst += out_desc->row_stride;
    }
    return 0;
}

void qmicc_init_buffer(qmicc_buffer_descriptor *desc, int num_chan, int bytes_per_chan,
                       bool has_alpha, bool alpha_first, bool is_planar, int plane_stride,
                       int row_stride, int num_rows, int pixels_per_row)
{
    desc->num_chan = (std::uint8_t)num_chan;
    desc->bytes_per_chan = (std::uint8_t)bytes_per_chan;
    desc->has_alpha = has_alpha;
    desc->alpha_first = alpha_first;
    desc->little_endian = 1;
    desc->is_planar = is_planar;
    desc->plane_stride = plane_stride;
    desc->row_stride = row_stride;
    desc->num_rows = num_rows;
    desc->pixels_per_row = pixels_per_row;
}

void qmcms_get_link_stats(qmcms_link_t link, qmcms_link_stats *stats)
{
    qx_monitor_enter(link->lock);
    stats->calls = link->calls;
    stats->last_pixels = link->last_pixels;
    stats->formats = link->num_formats;
    qx_monitor_leave(link->lock);
}
