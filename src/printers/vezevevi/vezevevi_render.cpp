// The vezevevi error diffusion: each source line becomes one bit per pixel
// and output component. Values are scaled so that one full dot is the
// component's spotsize; the error goes 7/16 to the next pixel, 5/16 below,
// 3/16 below and behind and 1/16 below and ahead, in a serpentine unless the
// direction is fixed. Three renderings: every component on its own
// (ErrorDiffusion, optionally reducing three colour dots to black), CMYK
// bytes with black first (FSCMYK32), and CMY with a composite black
// (FSCMY_K). Afterwards the first and last dot of each horizontal pass are
// noted for the writers.
#include <algorithm>
#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "base/lib_ctx.h"
#include "printers/screening/error_diffusion.h"
#include "printers/vezevevi/vezevevi.h"

namespace {

upd_state *state_of(const qx_device *dev) { return static_cast<const qx_device_upd *>(dev)->upd; }
qm_memory_t *upd_memory(const qx_device *dev) { return dev->memory->non_gc_memory; }

constexpr std::uint64_t RAND_SEED = 1;

// The spot, scale, offset and threshold of a component whose codes run
// from 0 to mask over the output range of transfer t: false when they do
// not fit in 32 bits.
bool set_spot(upd_fs_comp &fs, const qm_param_float_array &t, bool rising)
{
    float ymin = rising ? t.data[0] : t.data[t.size - 1];
    float ymax = rising ? t.data[t.size - 1] : t.data[0];
    if (ymin < 0) {
        ymin = 0;
        if (ymax < 0)
            ymax = 1.0f / (float)(fs.mask + 1);
    }
    ymax = std::min(ymax, 1.0f);
    const float range = ymax - ymin;
    const double limit = std::numeric_limits<std::int32_t>::max();
    const long long mask = fs.mask;
    double spot = 268435455.0;
    double high = 0;
    for (int adjust = 0;;) {
        high = std::trunc(spot * range + 0.5);
        if (!(std::fabs(high) < limit))
            return false;
        const long long m = (long long)high % mask;
        if (m == 0)
            break;
        high = high + (double)(mask - m);
        spot = std::trunc(high / range + 0.5);
        if (!(std::fabs(spot) < limit))
            return false;
        if ((long long)spot % 2 == 0)
            spot += 1;
        if (++adjust == 32)
            break;
    }
    const double offset = std::trunc(ymin * spot + 0.5);
    // The error arithmetic works in 32 bits on values up to 5 spots.
    if (!(spot > 0 && spot <= 400000000.0 && std::fabs(offset) < limit && std::fabs(high) < limit))
        return false;
    fs.spotsize = (std::int32_t)spot;
    fs.offset = (std::int32_t)offset;
    fs.scale = (std::int32_t)((long long)high / mask);
    fs.threshold = fs.spotsize / 2;
    return true;
}

// Random initial errors within about half a threshold either side of 0.
void random_errors(upd_state *u)
{
    const int nc = u->map_comps;
    for (int k = 0; k < nc; ++k) {
        std::uint32_t lo = 0xffffffffu, hi = 0;
        for (int w = k; w < u->valbuf_size; w += nc) {
            const std::uint32_t r = upd_rand(u);
            u->valbuf[w] = (std::int32_t)r;
            lo = std::min(lo, r);
            hi = std::max(hi, r);
        }
        if (hi <= lo) {
            for (int w = k; w < u->valbuf_size; w += nc)
                u->valbuf[w] = 0;
            continue;
        }
        const float thr = (float)u->fscomp[k]->threshold;
        const float s = thr / (float)(hi - lo);
        const float c = (float)lo + std::trunc(thr / (2.0f * s));
        for (int w = k; w < u->valbuf_size; w += nc)
            u->valbuf[w] = (std::int32_t)std::trunc(((float)u->valbuf[w] - c) * s);
    }
}

// The scaled value of a raw code with the errors that reach it.
inline std::int32_t fs_value(const upd_fs_comp *fs, std::uint32_t raw, std::int32_t below,
                             std::int32_t carry)
{
    const long long v = (long long)raw * fs->scale + fs->offset + below + carry -
                        ((carry + 4) >> 3);
    return (std::int32_t)(v < 0 ? 0 : v > fs->spotsize ? fs->spotsize : v);
}

// The pixels of a line through the block getter, a run at a time, never
// more than the line has left.
struct pixel_runs {
    upd_state *u = nullptr;
    int left = 0;          // pixels not fetched yet
    int at = 0, have = 0;  // the next pixel of the fetched run, and its end
    std::uint32_t px[256];

    void start(upd_state *s, int pixels)
    {
        u = s;
        left = pixels;
        at = have = 0;
    }
    // Whether a pixel is fetched and not taken (fetching the next run).
    bool fill()
    {
        if (at == have && left > 0) {
            have = std::min((int)(sizeof px / sizeof px[0]), left);
            left -= have;
            at = 0;
            u->pxlblock(u, px, have);
        }
        return at < have;
    }
    // The fetched pixels not yet taken, all taken at once; none at the end.
    const std::uint32_t *take(int &n)
    {
        fill();
        n = have - at;
        const std::uint32_t *p = px + at;
        at = have;
        return p;
    }
};

// Where the line goes: the output position and its direction, and the
// pixels to render, the first of them next in the runs.
struct line_run {
    int pos = 0;
    int step = 1;
    int count = 0;
    pixel_runs pixels;
};

upd_scan *target_line(upd_state *u) { return u->scnbuf[u->lines_loaded & u->scnbuf_mask]; }

void clear_line(upd_state *u, upd_scan *line)
{
    for (int k = 0; k < u->map_comps; ++k)
        std::memset(line[k].bytes, 0, (std::size_t)u->line_bytes);
}

// The common set-up of the two renderers that read through the getters:
// unless white is rendered, the white pixels at the far end are left out
// and those at the near end skipped.
void start_line(upd_state *u, line_run &r)
{
    const bool rev = (u->flags & UPD_FLAG(B_REVDIR)) != 0;
    const bool out_rev = rev != ((u->flags & UPD_FLAG(B_YFLIP)) != 0);
    if (!(u->flags & UPD_FLAG(B_FIXDIR)))
        u->flags ^= UPD_FLAG(B_REVDIR);
    int width = u->render_width;
    r.pos = out_rev ? u->render_width - 1 : 0;
    r.step = out_rev ? -1 : 1;
    const bool skip_white = !(u->flags & UPD_FLAG(B_FSWHITE));
    if (skip_white) {
        if (rev)
            upd_pxlfwd(u);
        else
            upd_pxlrev(u);
        r.pixels.start(u, width);
        for (;;) {
            int n = 0;
            const std::uint32_t *p = r.pixels.take(n);
            int zeros = 0;
            while (zeros < n && p[zeros] == 0)
                ++zeros;
            width -= zeros;
            if (zeros < n || n == 0)
                break;
        }
    }
    if (rev)
        upd_pxlrev(u);
    else
        upd_pxlfwd(u);
    r.pixels.start(u, width);
    if (skip_white)
        while (r.pixels.fill() && r.pixels.px[r.pixels.at] == 0) {
            ++r.pixels.at;
            r.pos += r.step;
            --width;
        }
    r.count = width;
}

}  // namespace

std::uint32_t upd_rand(upd_state *u) { return qx_printer_rand(u->rand_state); }

// ---------------------------------------------------------------- open and close

int upd_open_fscomp(qx_device *dev)
{
    upd_state *u = state_of(dev);
    if (u == nullptr)
        return 0;
    u->render = upd_fscomp;
    u->flags &= ~UPD_FLAG(B_RENDER);
    const int nc = u->map_comps;
    if (nc < 1 || nc > 4)
        return 0;
    int order[4] = {0, 1, 2, 3};
    const qm_param_int_array &oa = u->int_a[IA_COMPORDER];
    if (oa.size >= (unsigned)nc)
        for (int k = 0; k < nc; ++k) {
            if (oa.data[k] < 0 || oa.data[k] > 3)
                return 0;
            order[k] = oa.data[k];
        }
    qm_memory_t *mem = upd_memory(dev);
    for (int k = 0; k < nc; ++k) {
        if (u->fscomp[k] == nullptr)
            u->fscomp[k] = reinterpret_cast<upd_fs_comp *>(
                qm_alloc_bytes(mem, sizeof(upd_fs_comp), "upd/fscomp"));
        if (u->fscomp[k] == nullptr) {
            errprintf(dev->memory, "upd_open_fscomp: could not allocate %d. updcomp\n", k);
            return 0;
        }
    }
    const long long words = (long long)nc * ((long long)u->render_width + 2);
    if (u->valbuf == nullptr) {
        if (words > 0 && words <= std::numeric_limits<int>::max() / 4)
            u->valbuf = reinterpret_cast<std::int32_t *>(
                qm_alloc_byte_array(mem, (uint)words, sizeof(std::int32_t), "upd/valbuf"));
        if (u->valbuf == nullptr) {
            errprintf(dev->memory, "upd_open_fscomp: could not allocate %u words for valbuf\n",
                      (unsigned)words);
            return 0;
        }
        u->valbuf_size = (int)words;
    }
    std::memset(u->valbuf, 0, (std::size_t)u->valbuf_size * sizeof(std::int32_t));
    for (int k = 0; k < nc; ++k) {
        upd_cmap &m = u->cmap[order[k]];
        upd_fs_comp &fs = *u->fscomp[k];
        fs.entry = order[k];
        m.comp = k;
        fs.mask = (std::uint32_t)m.mask;
        fs.shift = m.mask != 0 ? m.shift : 0;
        fs.bits = m.bits;
        fs.offset = 0;
        fs.scale = 1;
        fs.threshold = fs.spotsize = m.mask;
        if (m.mask == 0)
            continue;
        if (m.transfer < 0 || u->float_a[m.transfer].size < 2 ||
            !set_spot(fs, u->float_a[m.transfer], m.rising != 0))
            return 0;
    }
    u->rand_state = RAND_SEED;
    if (!(u->flags & UPD_FLAG(B_FSZERO)))
        random_errors(u);
    u->flags |= UPD_FLAG(B_RENDER);
    return 0;
}

int upd_close_render(qx_device *dev)
{
    upd_state *u = state_of(dev);
    if (u == nullptr)
        return 0;
    qm_memory_t *mem = upd_memory(dev);
    for (upd_fs_comp *&fs : u->fscomp) {
        if (fs != nullptr)
            qm_free_object(mem, fs, "upd/fscomp");
        fs = nullptr;
    }
    if (u->valbuf_size != 0 && u->valbuf != nullptr)
        qm_free_object(mem, u->valbuf, "upd/valbuf");
    u->valbuf = nullptr;
    u->valbuf_size = 0;
    u->render = nullptr;
    u->flags &= ~UPD_FLAG(B_RENDER);
    return 0;
}

int upd_open_render(qx_device *dev)
{
    upd_state *u = state_of(dev);
    if (u == nullptr)
        return 0;
    const std::uint32_t ready = UPD_FLAG(B_MAP) | UPD_FLAG(B_BUF);
    if ((u->flags & ready) == ready && !(u->flags & UPD_FLAG(B_ERROR))) {
        switch (u->choice[C_RENDER]) {
        case FS_ERRDIFF:
            upd_open_fscomp(dev);
            break;
        case FS_CMYK32: {
            upd_open_fscomp(dev);
            bool fits = u->map_comps == 4;
            for (int e = 0; fits && e < 4; ++e)
                fits = u->cmap[e].bits >= 8 && u->cmap[e].shift == 24 - 8 * e;
            if (fits)
                u->render = upd_fscmyk;
            else
                u->flags &= ~UPD_FLAG(B_RENDER);
            break;
        }
        case FS_CMY_K:
            upd_open_fscomp(dev);
            if (u->map_comps == 4)
                u->render = upd_fscmy_k;
            else
                u->flags &= ~UPD_FLAG(B_RENDER);
            break;
        default:
            break;
        }
    }
    if (!(u->flags & UPD_FLAG(B_RENDER)) || (u->flags & UPD_FLAG(B_ERROR)))
        upd_close_render(dev);
    return 0;
}

// ---------------------------------------------------------------- renderers

namespace {

// The line of upd_fscomp over NC components, with the components' fields
// and carries held in locals (the bit rows would alias them otherwise).
template <int NC>
void fscomp_line(upd_state *u, upd_scan *line, line_run &r)
{
    std::int32_t *carry_buf = u->valbuf + NC, *rows = u->valbuf + 2 * NC;
    upd_fs_comp fs[NC];
    byte *bytes[NC];
    std::int32_t carry[NC];
    for (int k = 0; k < NC; ++k) {
        fs[k] = *u->fscomp[k];
        bytes[k] = line[k].bytes;
        carry[k] = carry_buf[k];
    }
    const bool reduce_k = NC == 4 && (u->flags & UPD_FLAG(B_REDUCEK));
    const int black = u->cmap[0].comp;
    int pos = r.pos;
    for (int i = 0, n = 0; i < r.count; i += n) {
        const std::uint32_t *run = r.pixels.take(n);
        if (n == 0)
            break;
        for (int j = 0; j < n; ++j, pos += r.step) {
            const std::uint32_t px = run[j];
            std::int32_t *below = rows + (std::ptrdiff_t)pos * NC;
            std::int32_t val[NC];
            unsigned dots = 0;
            for (int k = NC - 1; k >= 0; --k) {
                const std::int32_t v =
                    fs_value(&fs[k], (px >> fs[k].shift) & fs[k].mask, below[k], carry[k]);
                // Without a branch: the decisions of a noisy line do not predict.
                const std::int32_t dot = v > fs[k].threshold;
                dots |= (unsigned)dot << k;
                val[k] = v - (fs[k].spotsize & -dot);
            }
            if (reduce_k && ((dots >> black) & 1 || __builtin_popcount(dots) >= 3))
                dots = 1u << black;
            if (dots != 0) {
                const int at = pos >> 3;
                const byte bit = (byte)(0x80 >> (pos & 7));
                for (int k = 0; k < NC; ++k)
                    if ((dots >> k) & 1)
                        bytes[k][at] |= bit;
            }
            std::int32_t *behind = i + j == 0 ? nullptr : below - (std::ptrdiff_t)r.step * NC;
            for (int k = 0; k < NC; ++k)
                qx_printer_fs_spread(val[k], carry[k], below[k], behind ? behind + k : nullptr);
        }
    }
    for (int k = 0; k < NC; ++k)
        carry_buf[k] = carry[k];
}

// Whether the values of every component stay well inside 32 bits: the
// scaled codes within 2^29 either side of 0 and the spot within the bound
// the opening checks, so that the errors (under about one spot) and their
// sums never overflow a 32-bit lane.
bool fits_lanes(upd_fs_comp *const *fs, int nc)
{
    constexpr long long bound = 1LL << 29;
    for (int k = 0; k < nc; ++k) {
        const long long lo = fs[k]->offset, hi = lo + (long long)fs[k]->mask * fs[k]->scale;
        if (lo < -bound || lo > bound || hi < -bound || hi > bound || fs[k]->spotsize > 400000000 ||
            fs[k]->spotsize < 0)
            return false;
    }
    return true;
}

// The line of upd_fscomp over four components in one SSE2 vector, lane k
// for component k. The pixels come from the block getter in runs, so that
// no call separates the vector arithmetic from its registers. The row error behind stays in a
// register until it has gained its share.
void fscomp_line4(upd_state *u, upd_scan *line, line_run &r)
{
    std::int32_t *carry_buf = u->valbuf + 4, *rows = u->valbuf + 8;
    upd_fs_comp fs[4];
    byte *bytes[4];
    for (int k = 0; k < 4; ++k) {
        fs[k] = *u->fscomp[k];
        bytes[k] = line[k].bytes;
    }
    auto lanes = [](const std::int32_t *p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    };
    auto store = [](std::int32_t *p, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
    };
    const __m128i spot =
        _mm_setr_epi32(fs[0].spotsize, fs[1].spotsize, fs[2].spotsize, fs[3].spotsize);
    const __m128i thr =
        _mm_setr_epi32(fs[0].threshold, fs[1].threshold, fs[2].threshold, fs[3].threshold);
    const __m128i zero = _mm_setzero_si128(), four = _mm_set1_epi32(4), eight = _mm_set1_epi32(8);
    const bool reduce_k = (u->flags & UPD_FLAG(B_REDUCEK)) != 0;
    const int black = u->cmap[0].comp;
    __m128i carry = lanes(carry_buf);
    __m128i pending = zero;
    std::int32_t unused[4];
    int pos = r.pos;
    for (int done = 0, n = 0; done < r.count; done += n) {
        const std::uint32_t *px = r.pixels.take(n);
        if (n == 0)
            break;
        for (int j = 0; j < n; ++j, pos += r.step) {
            const std::uint32_t p = px[j];
            std::int32_t sc[4];
            for (int k = 0; k < 4; ++k)
                sc[k] = (std::int32_t)((p >> fs[k].shift) & fs[k].mask) * fs[k].scale +
                        fs[k].offset;
            std::int32_t *below = rows + (std::ptrdiff_t)pos * 4;
            const __m128i t = _mm_srai_epi32(_mm_add_epi32(carry, four), 3);
            // Built in registers: four stores and a wide load would stall.
            const __m128i scaled = _mm_unpacklo_epi64(
                _mm_unpacklo_epi32(_mm_cvtsi32_si128(sc[0]), _mm_cvtsi32_si128(sc[1])),
                _mm_unpacklo_epi32(_mm_cvtsi32_si128(sc[2]), _mm_cvtsi32_si128(sc[3])));
            __m128i v = _mm_sub_epi32(_mm_add_epi32(_mm_add_epi32(scaled, lanes(below)), carry), t);
            v = _mm_andnot_si128(_mm_cmpgt_epi32(zero, v), v);
            const __m128i over = _mm_cmpgt_epi32(v, spot);
            v = _mm_or_si128(_mm_and_si128(over, spot), _mm_andnot_si128(over, v));
            const __m128i fire = _mm_cmpgt_epi32(v, thr);
            v = _mm_sub_epi32(v, _mm_and_si128(spot, fire));
            unsigned dots = (unsigned)_mm_movemask_ps(_mm_castsi128_ps(fire));
            if (reduce_k && ((dots >> black) & 1 || __builtin_popcount(dots) >= 3))
                dots = 1u << black;
            if (dots != 0) {
                const int at = pos >> 3;
                const byte bit = (byte)(0x80 >> (pos & 7));
                for (int k = 0; k < 4; ++k)
                    if ((dots >> k) & 1)
                        bytes[k][at] |= bit;
            }
            const __m128i back =
                _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(v, _mm_slli_epi32(v, 1)), eight), 4);
            const __m128i down = _mm_srai_epi32(_mm_add_epi32(v, _mm_slli_epi32(v, 2)), 4);
            // The line's first pixel has no column behind it.
            store(done + j == 0 ? unused : below - (std::ptrdiff_t)r.step * 4,
                  _mm_add_epi32(pending, back));
            pending = _mm_add_epi32(down, t);
            carry = _mm_sub_epi32(_mm_sub_epi32(v, down), back);
        }
    }
    if (r.count > 0)
        store(rows + (std::ptrdiff_t)(pos - r.step) * 4, pending);
    store(carry_buf, carry);
}

// The pixels of upd_fscmyk from sx on, four components in one SSE2 vector
// (lane k for component k, entry[k] the byte that feeds it). A pixel with
// no colour updates black's lane alone; the lanes left out keep their carry
// and row errors.
void fscmyk_lanes(upd_state *u, upd_scan *line, const byte *src, int sx, int sstep, int pos,
                  int step, int width, const int *entry)
{
    std::int32_t *carry_buf = u->valbuf + 4, *rows = u->valbuf + 8;
    upd_fs_comp fs[4];
    for (int k = 0; k < 4; ++k)
        fs[k] = *u->fscomp[k];
    auto lanes = [](const std::int32_t *p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    };
    auto store = [](std::int32_t *p, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
    };
    const __m128i spot =
        _mm_setr_epi32(fs[0].spotsize, fs[1].spotsize, fs[2].spotsize, fs[3].spotsize);
    const __m128i thr =
        _mm_setr_epi32(fs[0].threshold, fs[1].threshold, fs[2].threshold, fs[3].threshold);
    const __m128i zero = _mm_setzero_si128(), four = _mm_set1_epi32(4), eight = _mm_set1_epi32(8),
                  lane_bit = _mm_setr_epi32(1, 2, 4, 8);
    const int kK = u->cmap[0].comp;
    const __m128i black_only = _mm_cmpeq_epi32(lane_bit, _mm_set1_epi32(1 << kK));
    __m128i carry = lanes(carry_buf), last = lanes(u->valbuf);
    __m128i pending = zero;
    std::int32_t unused[4];
    for (int i = 0; i < width; ++i, sx += sstep, pos += step) {
        const byte *p = src + 4 * (std::ptrdiff_t)sx;
        std::int32_t sc[4];
        unsigned above = 0;
        for (int k = 0; k < 4; ++k) {
            const byte raw = p[entry[k]];
            sc[k] = (std::int32_t)raw * fs[k].scale + fs[k].offset;
            above |= (unsigned)(raw > p[0]) << k;
        }
        const __m128i scaled = _mm_unpacklo_epi64(
            _mm_unpacklo_epi32(_mm_cvtsi32_si128(sc[0]), _mm_cvtsi32_si128(sc[1])),
            _mm_unpacklo_epi32(_mm_cvtsi32_si128(sc[2]), _mm_cvtsi32_si128(sc[3])));
        std::int32_t *below = rows + (std::ptrdiff_t)pos * 4;
        const __m128i old = lanes(below);
        const __m128i t = _mm_srai_epi32(_mm_add_epi32(carry, four), 3);
        __m128i v = _mm_sub_epi32(_mm_add_epi32(_mm_add_epi32(scaled, old), carry), t);
        v = _mm_andnot_si128(_mm_cmpgt_epi32(zero, v), v);
        const __m128i over = _mm_cmpgt_epi32(v, spot);
        v = _mm_or_si128(_mm_and_si128(over, spot), _mm_andnot_si128(over, v));
        const unsigned fired = (unsigned)_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(v, thr)));
        // A black dot takes a spot from every lane and prints black alone;
        // else a colour above the black byte prints when it fires.
        const bool black = (fired >> kK) & 1;
        const unsigned dots = black ? 1u << kK : fired & above;
        const unsigned lose = black ? 15u : dots;
        const __m128i lose_mask =
            _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32((int)lose), lane_bit), lane_bit);
        v = _mm_sub_epi32(v, _mm_and_si128(spot, lose_mask));
        if (dots != 0) {
            const int at = pos >> 3;
            const byte bit = (byte)(0x80 >> (pos & 7));
            for (int k = 0; k < 4; ++k)
                if ((dots >> k) & 1)
                    line[k].bytes[at] |= bit;
        }
        const bool colourless = (p[1] | p[2] | p[3]) == 0;
        const __m128i upd = colourless ? black_only : _mm_cmpeq_epi32(zero, zero);
        const __m128i back =
            _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(v, _mm_slli_epi32(v, 1)), eight), 4);
        const __m128i down = _mm_srai_epi32(_mm_add_epi32(v, _mm_slli_epi32(v, 2)), 4);
        // The line's first pixel has no column behind it.
        store(i == 0 ? unused : below - (std::ptrdiff_t)step * 4,
              _mm_add_epi32(pending, _mm_and_si128(upd, back)));
        pending =
            _mm_or_si128(_mm_and_si128(upd, _mm_add_epi32(down, t)), _mm_andnot_si128(upd, old));
        carry = _mm_or_si128(_mm_and_si128(upd, _mm_sub_epi32(_mm_sub_epi32(v, down), back)),
                             _mm_andnot_si128(upd, carry));
        // The current values of the buffer hold the last pixel with colour.
        if (!colourless)
            last = v;
    }
    if (width > 0)
        store(rows + (std::ptrdiff_t)(pos - step) * 4, pending);
    store(carry_buf, carry);
    store(u->valbuf, last);
}

}  // namespace

int upd_fscomp(upd_state *u)
{
    upd_scan *line = target_line(u);
    clear_line(u, line);
    line_run r;
    start_line(u, r);
    switch (u->map_comps) {
    case 1:
        fscomp_line<1>(u, line, r);
        break;
    case 2:
        fscomp_line<2>(u, line, r);
        break;
    case 3:
        fscomp_line<3>(u, line, r);
        break;
    default:
        if (fits_lanes(u->fscomp, 4))
            fscomp_line4(u, line, r);
        else
            fscomp_line<4>(u, line, r);
        break;
    }
    if (u->limit_count > 0)
        upd_limits(u, true);
    return 0;
}

int upd_fscmy_k(upd_state *u)
{
    upd_scan *line = target_line(u);
    clear_line(u, line);
    line_run r;
    start_line(u, r);
    std::int32_t *val = u->valbuf, *carry = u->valbuf + 4, *rows = u->valbuf + 8;
    upd_fs_comp *const *fs = u->fscomp;
    int pos = r.pos;
    for (int i0 = 0, n = 0; i0 < r.count; i0 += n) {
        const std::uint32_t *run = r.pixels.take(n);
        if (n == 0)
            break;
        for (int j = 0; j < n; ++j, pos += r.step) {
            const int i = i0 + j;
            const std::uint32_t px = run[j];
            std::int32_t *below = rows + (std::ptrdiff_t)pos * 4;
            for (int k = 0; k < 4; ++k)
                val[k] = fs_value(fs[k], (px >> fs[k]->shift) & fs[k]->mask, below[k], carry[k]);
            unsigned dots = 0;
            if (val[0] > fs[0]->threshold) {
                val[0] -= fs[0]->spotsize;
                dots = 1;
            } else if (val[1] > fs[1]->threshold && val[2] > fs[2]->threshold &&
                       val[3] > fs[3]->threshold) {
                dots = 1;
                for (int k = 1; k < 4; ++k)
                    val[k] -= fs[k]->spotsize;
            } else {
                for (int k = 1; k < 4; ++k)
                    if (val[k] > fs[k]->threshold) {
                        val[k] -= fs[k]->spotsize;
                        dots |= 1u << k;
                    }
            }
            const int at = pos >> 3;
            const byte bit = (byte)(0x80 >> (pos & 7));
            for (int k = 0; k < 4; ++k)
                if ((dots >> k) & 1)
                    line[k].bytes[at] |= bit;
            std::int32_t *behind = i == 0 ? nullptr : below - (std::ptrdiff_t)r.step * 4;
            for (int k = 0; k < 4; ++k)
                qx_printer_fs_spread(val[k], carry[k], below[k], behind ? behind + k : nullptr);
        }
    }
    if (u->limit_count > 0)
        upd_limits(u, true);
    return 0;
}

int upd_fscmyk(upd_state *u)
{
    upd_scan *line = target_line(u);
    clear_line(u, line);
    const bool rev = (u->flags & UPD_FLAG(B_REVDIR)) != 0;
    const bool out_rev = rev != ((u->flags & UPD_FLAG(B_YFLIP)) != 0);
    const bool skip_white = !(u->flags & UPD_FLAG(B_FSWHITE));
    const byte *src = u->scanline;
    int width = src != nullptr ? u->render_width : 0;
    // Pixel x is the 4 bytes at 4x; zero means white.
    auto white = [src](int x) {
        const byte *p = src + 4 * (std::ptrdiff_t)x;
        return (p[0] | p[1] | p[2] | p[3]) == 0;
    };
    int sx = rev ? width - 1 : 0;
    const int sstep = rev ? -1 : 1;
    if (skip_white) {
        int far = rev ? 0 : width - 1;
        while (width > 0 && white(far)) {
            far -= sstep;
            --width;
        }
        if (width == 0) {
            if (u->limit_count > 0)
                upd_limits(u, false);
            return 0;
        }
    }
    if (!(u->flags & UPD_FLAG(B_FIXDIR)))
        u->flags ^= UPD_FLAG(B_REVDIR);
    int pos = out_rev ? u->render_width - 1 : 0;
    const int step = out_rev ? -1 : 1;
    if (skip_white)
        while (width > 0 && white(sx)) {
            sx += sstep;
            pos += step;
            --width;
        }
    const int kK = u->cmap[0].comp, kC = u->cmap[1].comp, kM = u->cmap[2].comp,
              kY = u->cmap[3].comp;
    const int kc[3] = {kC, kM, kY};
    upd_fs_comp *const *fs = u->fscomp;
    int entry[4] = {-1, -1, -1, -1};
    for (int e = 0; e < 4; ++e)
        if (u->cmap[e].comp >= 0 && u->cmap[e].comp < 4)
            entry[u->cmap[e].comp] = e;
    if (entry[0] >= 0 && entry[1] >= 0 && entry[2] >= 0 && entry[3] >= 0 && fits_lanes(fs, 4)) {
        fscmyk_lanes(u, line, src, sx, sstep, pos, step, width, entry);
        if (u->limit_count > 0)
            upd_limits(u, true);
        return 0;
    }
    std::int32_t *val = u->valbuf, *carry = u->valbuf + 4, *rows = u->valbuf + 8;
    for (int i = 0; i < width; ++i, sx += sstep, pos += step) {
        const byte *p = src + 4 * (std::ptrdiff_t)sx;
        std::int32_t *below = rows + (std::ptrdiff_t)pos * 4;
        std::int32_t *behind = i == 0 ? nullptr : below - (std::ptrdiff_t)step * 4;
        const int at = pos >> 3;
        const byte bit = (byte)(0x80 >> (pos & 7));
        if ((p[1] | p[2] | p[3]) == 0) {
            std::int32_t v = fs_value(fs[kK], p[0], below[kK], carry[kK]);
            if (v > fs[kK]->threshold) {
                v -= fs[kK]->spotsize;
                line[kK].bytes[at] |= bit;
            }
            qx_printer_fs_spread(v, carry[kK], below[kK], behind ? behind + kK : nullptr);
            continue;
        }
        for (int e = 0; e < 4; ++e) {
            const int k = u->cmap[e].comp;
            val[k] = fs_value(fs[k], p[e], below[k], carry[k]);
        }
        if (val[kK] > fs[kK]->threshold) {
            line[kK].bytes[at] |= bit;
            for (int k = 0; k < 4; ++k)
                val[k] -= fs[k]->spotsize;
        } else {
            for (int e = 0; e < 3; ++e) {
                const int k = kc[e];
                if (p[e + 1] > p[0] && val[k] > fs[k]->threshold) {
                    val[k] -= fs[k]->spotsize;
                    line[k].bytes[at] |= bit;
                }
            }
        }
        const int order[4] = {kY, kM, kC, kK};
        for (int k : order)
            qx_printer_fs_spread(val[k], carry[k], below[k], behind ? behind + k : nullptr);
    }
    if (u->limit_count > 0)
        upd_limits(u, true);
    return 0;
}

// ---------------------------------------------------------------- limits

void upd_limits(upd_state *u, bool check)
{
    upd_scan *line = target_line(u);
    const int passes = u->limit_count;
    for (int c = 0; c < u->out_comps; ++c) {
        upd_scan &s = line[c];
        for (int p = 0; p < passes; ++p) {
            s.xbegin[p] = u->out_width;
            s.xend[p] = -1;
        }
        if (!check)
            continue;
        int xs = 0;
        while (xs < u->line_bytes && s.bytes[xs] == 0)
            ++xs;
        if (xs == u->line_bytes)
            continue;
        int xe = u->line_bytes;
        while (s.bytes[xe - 1] == 0)
            --xe;
        auto set = [&s](int x) { return (s.bytes[x >> 3] & (0x80 >> (x & 7))) != 0; };
        const int lo = 8 * xs, hi = 8 * xe - 1;
        for (int p = 0; p < passes; ++p) {
            int x = lo + ((p - lo % passes) % passes + passes) % passes;
            while (x <= hi && !set(x))
                x += passes;
            if (x > hi)
                continue;
            s.xbegin[p] = x;
            x = hi - ((hi % passes - p) % passes + passes) % passes;
            while (x >= lo && !set(x))
                x -= passes;
            s.xend[p] = x;
        }
    }
}
