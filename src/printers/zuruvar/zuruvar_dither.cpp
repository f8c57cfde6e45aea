// The zuruvar dithering algorithms: pass-through for one bit a component,
// Floyd-Steinberg on 24-bit values (with black separation in "fscmyk"),
// error diffusion on the CMYK10 code ("hscmyk") and an eight-colour
// diffusion on RGB bytes ("fs2"). Each is initialised once per page with the
// negative pixel count and then called per line.
#include <algorithm>
#include <array>
#include <emmintrin.h>
#include <immintrin.h>
#include <smmintrin.h>
#include <tmmintrin.h>

#include <cmath>
#include <cstring>

#include "printers/screening/error_diffusion.h"
#include "printers/zuruvar/zuruvar.h"

namespace {

int ncomp_of(const zuruvar_device *sd) { return (int)(sd->stc.dither->flags & STC_COMPS); }
std::uint32_t row_type(const zuruvar_device *sd) { return sd->stc.dither->flags & STC_TYPE; }
int multiplier(const zuruvar_device *sd) { return (int)(sd->stc.dither->flags >> STC_SCAN_SHIFT); }
long round_half_away(double v) { return (long)(v < 0 ? v - 0.5 : v + 0.5); }

// The Floyd-Steinberg work buffer.
struct fs_cells {
    std::int32_t *dir, *spot, *threshold, *run, *line;  // line: after the guard before it
};
fs_cells fs_layout(byte *buf, int n)
{
    std::int32_t *b = reinterpret_cast<std::int32_t *>(buf);
    return {b, b + 1, b + 2, b + 3, b + 3 + 2 * n};
}

// The guard cell behind a line's first pixel, N components wide, cleared:
// it takes that pixel's share behind and is never read into a value, so
// each line starts it afresh instead of summing the shares of every line
// of the page (which would overflow on a tall one).
void fresh_guard(std::int32_t *line, int npixel, bool ltr, int n)
{
    std::int32_t *g = line + (ltr ? -(std::ptrdiff_t)n : (std::ptrdiff_t)npixel * n);
    std::fill(g, g + n, 0);
}

// Start errors: zero with Flag0, else noise of about a quarter spot.
void fs_start(zuruvar_device *sd, byte *buf, int n, int p)
{
    fs_cells c = fs_layout(buf, n);
    std::int32_t *cells = c.run;
    const long count = (long)n * (p + 3);
    if (sd->stc.flags & STCFLAG0) {
        std::fill(cells, cells + count, 0);
        return;
    }
    std::uint32_t r = 1;
    for (long i = 0; i < count; ++i) {
        cells[i] = (std::int32_t)stc_rand(sd);
        r = std::max(r, (std::uint32_t)cells[i]);
    }
    const double scale = (double)*c.spot / r;
    const std::int64_t half = r / 2;
    for (long i = 0; i < count; ++i)
        cells[i] =
            (std::int32_t)(((std::int64_t)cells[i] - half) * scale * (i < n ? 0.25 : 0.28125));
}

int fs_init(zuruvar_device *sd, int npixel, byte *buf, int n)
{
    const stc_dither_t *d = sd->stc.dither;
    fs_cells c = fs_layout(buf, n);
    *c.dir = 1;
    *c.spot = (std::int32_t)round_half_away(d->max);
    *c.threshold = (std::int32_t)round_half_away((d->max - d->min) * 0.5 + d->min);
    fs_start(sd, buf, n, -npixel);
    return 0;
}

// One line of N components (1 or 3) in scan order; the output byte is the
// code of the pixel's set of fired components.
template <int N>
void fs_line(const fs_cells &c, const std::int32_t *v, int npixel, bool ltr, byte *out)
{
    static constexpr byte out1[2] = {0, 1};
    static constexpr byte out3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const byte *table = N == 1 ? out1 : out3;
    const std::int32_t spot = *c.spot, thr = *c.threshold;
    const int step = ltr ? 1 : -1;
    if (npixel <= 0)
        return;
    fresh_guard(c.line, npixel, ltr, N);
    std::int32_t run[N];
    for (int k = 0; k < N; ++k)
        run[k] = c.run[k];
    for (int i = 0, x = ltr ? 0 : npixel - 1; i < npixel; ++i, x += step) {
        std::int32_t *below = c.line + (std::ptrdiff_t)x * N;
        std::int32_t *behind = below - (std::ptrdiff_t)step * N;
        const std::int32_t *px = v + (std::ptrdiff_t)x * N;
        unsigned bits = 0;
        for (int k = 0; k < N; ++k) {
            std::int32_t e = px[k] + below[k] + run[k] - ((run[k] + 4) >> 3);
            // Without a branch: the decisions of a noisy line do not predict.
            const std::int32_t fire = e > thr;
            bits |= (unsigned)fire << k;
            e -= spot & -fire;
            qx_printer_fs_spread(e, run[k], below[k], &behind[k]);
        }
        out[x] = table[bits];
    }
    for (int k = 0; k < N; ++k)
        c.run[k] = run[k];
}

// The four lanes of a CMYK pixel in one vector. The row error behind is
// the cell this line wrote one pixel before: it stays in a register and is
// stored once, after it has gained its share.
struct fs_vec {
    __m128i spot, thr, four, eight;
    explicit fs_vec(std::int32_t s, std::int32_t t)
        : spot(_mm_set1_epi32(s)), thr(_mm_set1_epi32(t)), four(_mm_set1_epi32(4)),
          eight(_mm_set1_epi32(8))
    {
    }
    // The eighth of the carry that goes below and ahead: (run + 4) >> 3.
    __m128i eighth(__m128i run) const { return _mm_srai_epi32(_mm_add_epi32(run, four), 3); }
    // qx_printer_fs_spread on four lanes; returns the new cell below.
    __m128i spread(__m128i e, __m128i &run, __m128i eighth, __m128i &pending) const
    {
        const __m128i back =
            _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(e, _mm_slli_epi32(e, 1)), eight), 4);
        const __m128i down = _mm_srai_epi32(_mm_add_epi32(e, _mm_slli_epi32(e, 2)), 4);
        pending = _mm_add_epi32(pending, back);
        run = _mm_sub_epi32(_mm_sub_epi32(e, down), back);
        return _mm_add_epi32(down, eighth);
    }
};

// The value as computed: the compiler may not regroup the sums around it
// (it would lengthen the chain from pixel to pixel).
[[gnu::always_inline]] inline __m128i pinned(__m128i v)
{
    asm("" : "+x"(v));
    return v;
}

inline __m128i load4(const std::int32_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void store4(std::int32_t *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// One line of four lanes. The error that a dot leaves is the raw value
// less the spot, so its multiples 5e and 3e + 8 are taken from the raw
// value's less the spot's same multiples (the same values in 32-bit
// wrapping arithmetic): the decision runs beside the spreading instead of
// before it, which shortens the chain from pixel to pixel. The carry is
// kept plus 4, the form its eighth is taken from.
[[gnu::always_inline]] inline void fs4_body(const fs_cells &c, const std::int32_t *v, int npixel,
                                            bool ltr, byte *out)
{
    static constexpr byte table[16] = {0, 8, 4, 12, 2, 10, 6, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    if (npixel <= 0)
        return;
    const std::uint32_t s = (std::uint32_t)*c.spot;
    const __m128i spot = _mm_set1_epi32((std::int32_t)s),
                  spot3 = _mm_set1_epi32((std::int32_t)(3 * s)),
                  spot5 = _mm_set1_epi32((std::int32_t)(5 * s)), thr = _mm_set1_epi32(*c.threshold),
                  four = _mm_set1_epi32(4), eight = _mm_set1_epi32(8);
    const int step = ltr ? 1 : -1;
    int x = ltr ? 0 : npixel - 1;
    // In a local: the code bytes written could alias the cell record.
    std::int32_t *const line = c.line;
    __m128i run4 = _mm_add_epi32(load4(c.run), four);
    // The guard behind the first pixel starts afresh (see fresh_guard).
    __m128i pending = _mm_setzero_si128();
    for (int i = 0; i < npixel; ++i, x += step) {
        std::int32_t *below = line + (std::ptrdiff_t)x * 4;
        const __m128i t = _mm_srai_epi32(run4, 3);
        // The value, the row error and the carry (run4 - 4) less its eighth.
        const __m128i q = pinned(
            _mm_sub_epi32(_mm_add_epi32(load4(v + (std::ptrdiff_t)x * 4), load4(below)), four));
        const __m128i raw = pinned(_mm_sub_epi32(_mm_add_epi32(q, run4), t));
        const __m128i fire = _mm_cmpgt_epi32(raw, thr);
        const __m128i e4 = _mm_sub_epi32(_mm_add_epi32(raw, four), _mm_and_si128(spot, fire));
        const __m128i raw5 = pinned(_mm_add_epi32(raw, _mm_slli_epi32(raw, 2)));
        const __m128i raw3 =
            pinned(_mm_add_epi32(_mm_slli_epi32(raw, 1), pinned(_mm_add_epi32(raw, eight))));
        const __m128i down = _mm_srai_epi32(_mm_sub_epi32(raw5, _mm_and_si128(spot5, fire)), 4);
        const __m128i back = _mm_srai_epi32(_mm_sub_epi32(raw3, _mm_and_si128(spot3, fire)), 4);
        pending = _mm_add_epi32(pending, back);
        store4(below - step * 4, pending);
        pending = _mm_add_epi32(down, t);
        run4 = _mm_sub_epi32(pinned(e4), pinned(_mm_add_epi32(down, back)));
        out[x] = table[_mm_movemask_ps(_mm_castsi128_ps(fire))];
    }
    store4(line + (std::ptrdiff_t)(x - step) * 4, pending);
    store4(c.run, _mm_sub_epi32(run4, four));
}

void fs4_line_sse2(const fs_cells &c, const std::int32_t *v, int npixel, bool ltr, byte *out)
{
    fs4_body(c, v, npixel, ltr, out);
}

// The spreading of an error e = 16a + b (b its low four bits) in closed
// form: the carry is 8a + g(b) and its eighth a + h(b), so the next value
// is its input and row error plus 7a + g(b) - h(b). Exact while 5e fits in
// 32 bits, far beyond the errors of values within the spot.
constexpr int spread_g(int b) { return b - 5 * b / 16 - (3 * b + 8) / 16; }
constexpr int spread_h(int b) { return (spread_g(b) + 4) / 8; }
constexpr std::array<std::int8_t, 16> spread_table()
{
    std::array<std::int8_t, 16> t{};
    for (int b = 0; b < 16; ++b)
        t[(std::size_t)b] = (std::int8_t)(spread_g(b) - spread_h(b));
    return t;
}
// Looked up by the low four bits of each lane: the lane's other bytes
// index entry 0, which is 0.
constexpr std::array<std::int8_t, 16> spread_next = spread_table();
static_assert(spread_next[0] == 0);

// The AVX2 lines run in two stages. The first walks the line pixel after
// pixel: it decides the dots, writes the codes, takes the next value from
// the closed form and leaves each pixel's error in that pixel's cell, whose
// row error it has just read. The second, a few pixels behind, spreads the
// stored errors two pixels a vector into the cells as qx_printer_fs_spread
// does; the chain from pixel to pixel carries only the first stage's work.
//
// Processing index i is pixel i left to right, pixel n - 1 - i right to
// left; at() gives its first cell.
template <bool LTR>
[[gnu::always_inline]] inline std::ptrdiff_t at(int npixel, int i)
{
    return 4 * (std::ptrdiff_t)(LTR ? i : npixel - 1 - i);
}

// The second stage holds a pair's two pixels in one vector in the order of
// their cells in memory, so that it loads and stores them whole: left to
// right the pair's second pixel is the high half, right to left the low
// one (second_of).
template <bool LTR>
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i second_of(__m256i v)
{
    return LTR ? _mm256_extracti128_si256(v, 1) : _mm256_castsi256_si128(v);
}
// Per pixel of the pair, the value of the pixel before it: the pair before's
// second pixel's for the first, this pair's first pixel's for the second.
template <bool LTR>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i before(__m256i prev, __m256i cur)
{
    return LTR ? _mm256_permute2x128_si256(prev, cur, 0x21)
               : _mm256_permute2x128_si256(cur, prev, 0x21);
}

// What the second stage carries from one pair to the next.
struct spread_state {
    __m256i eighth;  // the eighth of the carry after each pixel
    __m256i cell;    // down + the eighth before each pixel, waiting for back
    __m256i carry;   // the carry after each pixel
};

template <bool LTR>
[[gnu::target("avx2"), gnu::always_inline]] inline spread_state spread_start(__m128i eighth0)
{
    const __m256i e = LTR ? _mm256_inserti128_si256(_mm256_setzero_si256(), eighth0, 1)
                          : _mm256_zextsi128_si256(eighth0);
    return {e, _mm256_setzero_si256(), _mm256_setzero_si256()};
}

// Spreads the errors of processing pixels j and j + 1, completing the cells
// of j - 1 (the guard for j = 0, which starts afresh) and j.
template <bool LTR>
[[gnu::target("avx2"), gnu::always_inline]] inline void spread_pair(std::int32_t *line, int npixel,
                                                                    int j, spread_state &s)
{
    // The pair's cells, and the cells of j - 1 and j, in memory order.
    std::int32_t *const pair = line + 4 * (std::ptrdiff_t)(LTR ? j : npixel - 2 - j);
    std::int32_t *const done_at = line + 4 * (std::ptrdiff_t)(LTR ? j - 1 : npixel - 1 - j);
    const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pair));
    const __m256i back = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_slli_epi32(e, 1), _mm256_add_epi32(e, _mm256_set1_epi32(8))), 4);
    const __m256i down = _mm256_srai_epi32(_mm256_add_epi32(e, _mm256_slli_epi32(e, 2)), 4);
    const __m256i carry = _mm256_sub_epi32(e, _mm256_add_epi32(down, back));
    const __m256i eighth = _mm256_srai_epi32(_mm256_add_epi32(carry, _mm256_set1_epi32(4)), 3);
    const __m256i cell = _mm256_add_epi32(down, before<LTR>(s.eighth, eighth));
    const __m256i done = _mm256_add_epi32(before<LTR>(s.cell, cell), back);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(done_at), done);
    s = {eighth, cell, carry};
}

// Spreads the pairs from j on, then the last pixel of an odd line alone,
// and stores the last cell and the carry.
template <bool LTR>
[[gnu::target("avx2"), gnu::always_inline]] inline void
spread_rest(std::int32_t *line, int npixel, int j, spread_state &s, std::int32_t *run)
{
    for (; j + 1 < npixel; j += 2)
        spread_pair<LTR>(line, npixel, j, s);
    __m128i last = second_of<LTR>(s.cell);
    __m128i carry = second_of<LTR>(s.carry);
    if (npixel & 1) {
        const __m128i e = load4(line + at<LTR>(npixel, j));
        const __m128i back = _mm_srai_epi32(
            _mm_add_epi32(_mm_slli_epi32(e, 1), _mm_add_epi32(e, _mm_set1_epi32(8))), 4);
        const __m128i down = _mm_srai_epi32(_mm_add_epi32(e, _mm_slli_epi32(e, 2)), 4);
        store4(line + at<LTR>(npixel, j - 1), _mm_add_epi32(last, back));
        last = _mm_add_epi32(down, second_of<LTR>(s.eighth));
        carry = _mm_sub_epi32(e, _mm_add_epi32(down, back));
    }
    store4(line + at<LTR>(npixel, npixel - 1), last);
    store4(run, carry);
}

// The second stage runs this many pixels behind the first.
constexpr int SPREAD_LAG = 16;

// The line of fs4_body in two stages. For values within the spot and a
// threshold within it (see stc_fs).
template <bool LTR>
[[gnu::target("avx2")]] void fs4_two_stage(const fs_cells &c, const std::int32_t *v, int npixel,
                                           byte *out)
{
    static constexpr byte table[16] = {0, 8, 4, 12, 2, 10, 6, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const __m128i tab = _mm_loadu_si128(reinterpret_cast<const __m128i *>(spread_next.data())),
                  spot = _mm_set1_epi32(*c.spot), thr = _mm_set1_epi32(*c.threshold),
                  low4 = _mm_set1_epi32(15);
    std::int32_t *const line = c.line;
    const __m128i carry = load4(c.run);
    const __m128i eighth = _mm_srai_epi32(_mm_add_epi32(carry, _mm_set1_epi32(4)), 3);
    __m128i raw = _mm_sub_epi32(
        _mm_add_epi32(
            _mm_add_epi32(load4(v + at<LTR>(npixel, 0)), load4(line + at<LTR>(npixel, 0))), carry),
        eighth);
    spread_state s = spread_start<LTR>(eighth);
    int j = 0;
    for (int i = 0;; ++i) {
        const __m128i fire = _mm_cmpgt_epi32(raw, thr);
        const __m128i e = pinned(_mm_sub_epi32(raw, _mm_and_si128(spot, fire)));
        store4(line + at<LTR>(npixel, i), e);
        out[at<LTR>(npixel, i) / 4] = table[_mm_movemask_ps(_mm_castsi128_ps(fire))];
        if (i + 1 == npixel)
            break;
        const std::ptrdiff_t next = at<LTR>(npixel, i + 1);
        const __m128i a = _mm_srai_epi32(e, 4), b = _mm_and_si128(e, low4);
        const __m128i q = _mm_add_epi32(load4(v + next), load4(line + next));
        raw = _mm_add_epi32(pinned(_mm_sub_epi32(q, a)),
                            pinned(_mm_add_epi32(_mm_slli_epi32(a, 3), _mm_shuffle_epi8(tab, b))));
        if ((i & 1) && i > SPREAD_LAG) {
            spread_pair<LTR>(line, npixel, j, s);
            j += 2;
        }
    }
    spread_rest<LTR>(line, npixel, j, s, c.run);
}

[[gnu::target("avx2")]] void fs4_line_avx2(const fs_cells &c, const std::int32_t *v, int npixel,
                                           bool ltr, byte *out)
{
    if (npixel > 0)
        (ltr ? fs4_two_stage<true> : fs4_two_stage<false>)(c, v, npixel, out);
}

// One line of "fscmyk", the four lanes C, M, Y, K in one vector. Black is
// decided first; each colour then starts from the larger of its value and
// black's, and takes one of three rules: under a black dot it loses a spot
// (but no more than to just above threshold - spot), above black it fires
// on its own, at or below black it is held at the threshold.
//
// The code of the dots: C, M, Y above black that fire in bits 0, 1, 2, a
// black dot in bit 3 (which alone makes the code).
constexpr byte fscmyk_code[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 1, 1, 1, 1, 1, 1, 1};

void fscmyk_line(const fs_cells &c, const std::int32_t *v, int npixel, bool ltr, byte *out)
{
    const __m128i black_lane = _mm_setr_epi32(0, 0, 0, -1);
    if (npixel <= 0)
        return;
    const fs_vec k(*c.spot, *c.threshold);
    const __m128i floor_black = _mm_set1_epi32(*c.threshold - *c.spot + 1);
    const int step = ltr ? 1 : -1;
    int x = ltr ? 0 : npixel - 1;
    __m128i run = load4(c.run);
    __m128i pending = _mm_setzero_si128();  // the guard starts afresh
    for (int i = 0; i < npixel; ++i, x += step) {
        std::int32_t *below = c.line + (std::ptrdiff_t)x * 4;
        const __m128i px = load4(v + (std::ptrdiff_t)x * 4);
        const __m128i kk = _mm_shuffle_epi32(px, 0xff);
        const __m128i above = _mm_cmpgt_epi32(px, kk);  // never for black itself
        const __m128i top = _mm_or_si128(_mm_and_si128(above, px), _mm_andnot_si128(above, kk));
        const __m128i t = k.eighth(run);
        const __m128i base = _mm_sub_epi32(_mm_add_epi32(_mm_add_epi32(top, run), load4(below)), t);
        const __m128i fire = _mm_cmpgt_epi32(base, k.thr);
        const __m128i black = _mm_shuffle_epi32(fire, 0xff);
        // Under a black dot: max(base - spot, floor_black); black's own
        // lane is above its threshold, so it loses exactly one spot.
        const __m128i less = _mm_sub_epi32(base, k.spot);
        const __m128i raise = _mm_cmpgt_epi32(floor_black, less);
        const __m128i e_black =
            _mm_or_si128(_mm_and_si128(raise, floor_black), _mm_andnot_si128(raise, less));
        // Above black: a dot loses one spot. At or below black (and black
        // without a dot): min(base, thr).
        const __m128i e_above = _mm_sub_epi32(base, _mm_and_si128(k.spot, fire));
        const __m128i e_held =
            _mm_or_si128(_mm_and_si128(fire, k.thr), _mm_andnot_si128(fire, base));
        const __m128i e_colour =
            _mm_or_si128(_mm_and_si128(above, e_above), _mm_andnot_si128(above, e_held));
        const __m128i e =
            _mm_or_si128(_mm_and_si128(black, e_black), _mm_andnot_si128(black, e_colour));
        const __m128i cell = k.spread(e, run, t, pending);
        store4(below - step * 4, pending);
        pending = cell;
        // Without a branch: the decisions of a noisy line do not predict.
        const __m128i dots = _mm_and_si128(fire, _mm_or_si128(above, black_lane));
        out[x] = fscmyk_code[_mm_movemask_ps(_mm_castsi128_ps(dots))];
    }
    store4(c.line + (std::ptrdiff_t)(x - step) * 4, pending);
    store4(c.run, run);
}

// The line of fscmyk_line in two stages (see fs4_two_stage), with the
// selections of SSE4.1 (maximum, minimum and blend give exactly the
// compare-and-mask forms above). For values within the spot and a threshold
// within it.
template <bool LTR>
[[gnu::target("avx2")]] void fscmyk_two_stage(const fs_cells &c, const std::int32_t *v, int npixel,
                                              byte *out)
{
    const __m128i tab = _mm_loadu_si128(reinterpret_cast<const __m128i *>(spread_next.data())),
                  spot = _mm_set1_epi32(*c.spot), thr = _mm_set1_epi32(*c.threshold),
                  floor_black = _mm_set1_epi32(*c.threshold - *c.spot + 1),
                  low4 = _mm_set1_epi32(15);
    std::int32_t *const line = c.line;
    const __m128i carry = load4(c.run);
    const __m128i eighth = _mm_srai_epi32(_mm_add_epi32(carry, _mm_set1_epi32(4)), 3);
    __m128i px = load4(v + at<LTR>(npixel, 0));
    __m128i kk = _mm_shuffle_epi32(px, 0xff);
    __m128i base = _mm_sub_epi32(
        _mm_add_epi32(_mm_add_epi32(_mm_max_epi32(px, kk), load4(line + at<LTR>(npixel, 0))),
                      carry),
        eighth);
    spread_state s = spread_start<LTR>(eighth);
    int j = 0;
    for (int i = 0;; ++i) {
        const __m128i above = _mm_cmpgt_epi32(px, kk);  // never for black itself
        const __m128i fire = _mm_cmpgt_epi32(base, thr);
        const __m128i black = _mm_shuffle_epi32(fire, 0xff);
        // A colour that fires loses a spot above black and is held at the
        // threshold at or below it (the minimum of the value and the
        // threshold); one that does not keeps its value. Black's own lane
        // takes the rule under a black dot below.
        const __m128i less = _mm_sub_epi32(base, spot);
        const __m128i e_colour = _mm_blendv_epi8(base, _mm_blendv_epi8(thr, less, above), fire);
        const __m128i e =
            pinned(_mm_blendv_epi8(e_colour, _mm_max_epi32(less, floor_black), black));
        store4(line + at<LTR>(npixel, i), e);
        // The dots: C, M, Y above black that fire, and black's own.
        const int dots = _mm_movemask_ps(_mm_castsi128_ps(fire)) &
                         (_mm_movemask_ps(_mm_castsi128_ps(above)) | 8);
        out[at<LTR>(npixel, i) / 4] = fscmyk_code[dots];
        if (i + 1 == npixel)
            break;
        const std::ptrdiff_t next = at<LTR>(npixel, i + 1);
        const __m128i a = _mm_srai_epi32(e, 4), b = _mm_and_si128(e, low4);
        px = load4(v + next);
        kk = _mm_shuffle_epi32(px, 0xff);
        const __m128i q = _mm_add_epi32(_mm_max_epi32(px, kk), load4(line + next));
        base = _mm_add_epi32(pinned(_mm_sub_epi32(q, a)),
                             pinned(_mm_add_epi32(_mm_slli_epi32(a, 3), _mm_shuffle_epi8(tab, b))));
        if ((i & 1) && i > SPREAD_LAG) {
            spread_pair<LTR>(line, npixel, j, s);
            j += 2;
        }
    }
    spread_rest<LTR>(line, npixel, j, s, c.run);
}

[[gnu::target("avx2")]] void fscmyk_line_avx2(const fs_cells &c, const std::int32_t *v, int npixel,
                                              bool ltr, byte *out)
{
    if (npixel > 0)
        (ltr ? fscmyk_two_stage<true> : fscmyk_two_stage<false>)(c, v, npixel, out);
}

// Whether the lines of fsx4 and fscmyk take the AVX2 kernels: where the CPU
// has AVX2, unless a test asked for the baseline.
// Set up first: this runs among the static initialisers.
bool cpu_has_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
bool use_avx2 = cpu_has_avx2();

}  // namespace

std::uint32_t stc_rand(zuruvar_device *sd) { return qx_printer_rand(sd->stc.rand_state); }

bool stc_fast_kernels(bool on)
{
    use_avx2 = on && cpu_has_avx2();
    return use_avx2;
}

// ---------------------------------------------------------------- pass-through

int stc_qmcmyk(zuruvar_device *sd, int npixel, byte *in, byte *, byte *out)
{
    if (npixel < 0) {
        const std::uint32_t f = sd->stc.dither->flags;
        if (sd->color_info.depth != 4)
            return -5;
        if (ncomp_of(sd) != 4)
            return -4;
        if (!(f & STC_DIRECT))
            return -3;
        if (row_type(sd) != STC_BYTE)
            return -2;
        if (f & STC_WHITE)
            return -1;
        return 0;
    }
    for (int x = 0; x < npixel; ++x)
        out[x] = in == nullptr ? 0 : (x & 1) ? in[x >> 1] & 0x0f : in[x >> 1] >> 4;
    return 0;
}

int stc_qmmono(zuruvar_device *sd, int npixel, byte *in, byte *buf, byte *out)
{
    if (npixel < 0) {
        const int size = multiplier(sd) * -npixel + sd->stc.dither->buffer_extra;
        if (buf != nullptr && size > 0)
            std::memset(buf, 0, (std::size_t)size * (std::size_t)sd->stc.value_size);
        if (ncomp_of(sd) != 1)
            return -1;
        if (row_type(sd) != STC_BYTE)
            return -2;
        if (sd->stc.dither->flags & STC_DIRECT)
            return -3;
        return 0;
    }
    if (in == nullptr)
        std::memset(out, 0, (std::size_t)npixel);
    else
        std::memcpy(out, in, (std::size_t)npixel);
    return 0;
}

int stc_qmrgb(zuruvar_device *sd, int npixel, byte *in, byte *, byte *out)
{
    if (npixel < 0) {
        const std::uint32_t f = sd->stc.dither->flags;
        if (f & STC_DIRECT)
            return -4;
        if (ncomp_of(sd) != 3)
            return -3;
        if (row_type(sd) != STC_BYTE)
            return -2;
        if (f & STC_WHITE)
            return -1;
        return 0;
    }
    for (int x = 0; x < npixel; ++x)
        out[x] = in == nullptr ? 0
                               : (byte)((in[3 * x] ? 4 : 0) | (in[3 * x + 1] ? 2 : 0) |
                                        (in[3 * x + 2] ? 1 : 0));
    return 0;
}

// ---------------------------------------------------------------- Floyd-Steinberg

int stc_fs(zuruvar_device *sd, int npixel, byte *in, byte *buf, byte *out)
{
    const int n = ncomp_of(sd);
    if (npixel < 0) {
        const std::uint32_t f = sd->stc.dither->flags;
        if (n != 1 && n != 3 && n != 4)
            return -1;
        if (row_type(sd) != STC_LONG)
            return -2;
        if (multiplier(sd) < 1 || sd->stc.dither->buffer_extra < 3 * n + 3)
            return -3;
        if (f & (STC_DIRECT | STC_WHITE))
            return -4;
        return fs_init(sd, npixel, buf, n);
    }
    fs_cells c = fs_layout(buf, n);
    const bool ltr = *c.dir >= 1;
    *c.dir = ltr ? -1 : 1;
    if (in == nullptr)
        return 0;
    const std::int32_t *v = reinterpret_cast<const std::int32_t *>(in);
    switch (n) {
    case 1:
        fs_line<1>(c, v, npixel, ltr, out);
        break;
    case 3:
        fs_line<3>(c, v, npixel, ltr, out);
        break;
    default: {
        const bool bounded = *c.threshold >= 0 && *c.threshold <= *c.spot && *c.spot <= (1 << 24);
        (use_avx2 && bounded ? fs4_line_avx2 : fs4_line_sse2)(c, v, npixel, ltr, out);
    } break;
    }
    return 0;
}

int stc_fscmyk(zuruvar_device *sd, int npixel, byte *in, byte *buf, byte *out)
{
    if (npixel < 0) {
        const std::uint32_t f = sd->stc.dither->flags;
        if (ncomp_of(sd) != 4)
            return -1;
        if (row_type(sd) != STC_LONG)
            return -2;
        if (multiplier(sd) < 1 || sd->stc.dither->buffer_extra < 15)
            return -3;
        if (f & (STC_DIRECT | STC_WHITE))
            return -4;
        fs_init(sd, npixel, buf, 4);
        if (sd->stc.flags & STCFLAG1) {
            const stc_dither_t *d = sd->stc.dither;
            const float *t = sd->stc.transfer_values[0];
            const unsigned tn = sd->stc.transfer_size[0];
            *fs_layout(buf, 4).threshold =
                (std::int32_t)(d->min + (d->max - d->min) * (t[tn - 1] - t[0]) * 0.5);
        }
        return 0;
    }
    fs_cells c = fs_layout(buf, 4);
    std::fill(c.run, c.run + 4, 0);
    const bool ltr = *c.dir >= 1;
    *c.dir = ltr ? -1 : 1;
    if (in == nullptr)
        return 0;
    const std::int32_t *v = reinterpret_cast<const std::int32_t *>(in);
    const bool bounded = *c.threshold >= 0 && *c.threshold <= *c.spot && *c.spot <= (1 << 24);
    (use_avx2 && bounded ? fscmyk_line_avx2 : fscmyk_line)(c, v, npixel, ltr, out);
    return 0;
}

// ---------------------------------------------------------------- CMYK10

int stc_hscmyk(zuruvar_device *sd, int npixel, byte *in, byte *buf, byte *out)
{
    std::int32_t *b = reinterpret_cast<std::int32_t *>(buf);
    if (npixel < 0) {
        const stc_dither_t *d = sd->stc.dither;
        if (ncomp_of(sd) != 4)
            return -1;
        if (row_type(sd) != STC_LONG)
            return -2;
        if (multiplier(sd) < 1 || d->buffer_extra < 9)
            return -3;
        if (!(d->flags & STC_CMYK10))
            return -4;
        if (!(d->flags & STC_DIRECT))
            return -5;
        if (d->flags & STC_WHITE)
            return -6;
        if (d->min != 0.0 || d->max != 1023.0)
            return -7;
        const long cells = 4L * -npixel + 8;
        b[0] = 0;
        for (long i = 1; i <= cells; ++i)
            b[i] = (sd->stc.flags & STCFLAG0) ? 0 : (std::int32_t)(stc_rand(sd) % 381) - 190;
        return 0;
    }
    const bool ltr = b[0] == 0;
    b[0] = ltr ? 1 : 0;
    if (in == nullptr)
        return 0;
    std::int32_t *line = b + 5;  // after the direction and four guard cells
    if (npixel <= 0)
        return 0;
    fresh_guard(line, npixel, ltr, 4);
    std::int32_t run[4] = {0, 0, 0, 0};
    const int step = ltr ? 1 : -1;
    auto spread = [](std::int32_t e, std::int32_t &r, std::int32_t &own, std::int32_t &behind) {
        behind += (3 * e + 8) >> 4;
        own = (r + 5 * e + 8) >> 4;
        r = e;
    };
    for (int i = 0, x = ltr ? 0 : npixel - 1; i < npixel; ++i, x += step) {
        const byte *p = in + 4 * (std::ptrdiff_t)x;
        const std::uint32_t w = (std::uint32_t)p[0] | (std::uint32_t)p[1] << 8 |
                                (std::uint32_t)p[2] << 16 | (std::uint32_t)p[3] << 24;
        const std::int32_t a = (std::int32_t)(w >> 22), bb = (std::int32_t)((w >> 12) & 0x3ff),
                           k = (std::int32_t)((w >> 2) & 0x3ff);
        const std::uint32_t sel = w & 3;
        std::int32_t val[3];  // C, M, Y
        switch (sel) {
        case 0:
            val[0] = k, val[1] = a, val[2] = bb;
            break;
        case 1:
            val[0] = a, val[1] = k, val[2] = bb;
            break;
        case 2:
            val[0] = a, val[1] = bb, val[2] = k;
            break;
        default:
            val[0] = val[1] = val[2] = 0;
            break;
        }
        std::int32_t *own = line + 4 * (std::ptrdiff_t)x;
        std::int32_t *behind = own - 4 * step;
        std::int32_t ek = k + own[3] + ((run[3] * 7) >> 4);
        byte code = 0;
        if (sel == 3) {
            if (ek > 511) {
                ek -= 1023;
                code = 1;
            }
            spread(ek, run[3], own[3], behind[3]);
            for (int j = 0; j < 3; ++j) {
                own[j] = std::clamp(own[j], -190, 190);
                run[j] = 0;
            }
        } else if (ek > 511) {
            ek -= 1023;
            spread(ek, run[3], own[3], behind[3]);
            for (int j = 2; j >= 0; --j) {
                std::int32_t e = (val[j] - 1023) + ((run[j] * 7) >> 4) + own[j];
                e = std::max(e, -511);
                spread(e, run[j], own[j], behind[j]);
            }
            code = 1;
        } else {
            static const byte colour_bits[3] = {8, 4, 2};
            for (int j = 2; j >= 0; --j) {
                std::int32_t e = val[j] + ((run[j] * 7) >> 4) + own[j];
                if (e > 511) {
                    code |= colour_bits[j];
                    e -= 1023;
                }
                spread(e, run[j], own[j], behind[j]);
            }
            if (code == 14) {
                code = 1;
                ek = -511;
            }
            spread(ek, run[3], own[3], behind[3]);
        }
        out[x] = code;
    }
    return 0;
}

// ---------------------------------------------------------------- eight colours

namespace {
// The corners, index red + 2 green + 4 blue.
const byte corners[8][3] = {{0, 0, 0},   {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                            {0, 0, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
// The direction of "fs2", shared by every device: 1 runs left to right.
int fs2_direction = 1;
}  // namespace

const byte *escp2c_pick_best(const byte *rgb)
{
    static const int order[8] = {0, 1, 3, 2, 6, 7, 5, 4};
    const byte *best = nullptr;
    long best_d = 0;
    for (int i : order) {
        const int dr = rgb[0] - corners[i][0], dg = rgb[1] - corners[i][1],
                  db = rgb[2] - corners[i][2];
        const long d = (long)dr * (dr - (dg >> 1)) + (long)dg * (dg - (db >> 1)) +
                       (long)db * (db - (dr >> 1));
        if (best == nullptr || d < best_d) {
            best = corners[i];
            best_d = d;
        }
    }
    return best;
}

int stc_fs2(zuruvar_device *sd, int npixel, byte *in, byte *buf, byte *out)
{
    signed char *err = reinterpret_cast<signed char *>(buf);
    if (npixel < 0) {
        if (ncomp_of(sd) != 3)
            return -1;
        if (row_type(sd) != STC_BYTE)
            return -2;
        if (multiplier(sd) < 1)
            return -3;
        std::memset(err, 0, 3 * (std::size_t)-npixel);
        return 0;
    }
    const std::size_t cells = 3 * (std::size_t)npixel;
    if (in == nullptr) {
        std::memset(err, 0, cells);
        return 0;
    }
    if (std::any_of(err, err + cells, [](signed char c) { return c != 0; }))
        for (std::size_t i = 0; i < cells; ++i)
            in[i] = (byte)std::clamp((int)in[i] + err[i], 0, 255);
    const bool ltr = fs2_direction != 0;
    fs2_direction = ltr ? 0 : 1;
    const int step = ltr ? 1 : -1;
    int acc_this[3] = {0, 0, 0}, acc_behind[3] = {0, 0, 0};
    int last = ltr ? 0 : npixel - 1;
    for (int i = 0, x = ltr ? 0 : npixel - 1; i < npixel; ++i, x += step) {
        byte *px = in + 3 * (std::ptrdiff_t)x;
        const byte *corner = escp2c_pick_best(px);
        int share[3];
        for (int c = 0; c < 3; ++c) {
            const int e = (int)px[c] - corner[c];
            px[c] = corner[c];
            share[c] = 0;
            if (e == 0)
                continue;
            share[c] = e >> 4;
            if (i + 1 < npixel) {
                byte &next = in[3 * (std::ptrdiff_t)(x + step) + c];
                next = (byte)std::clamp((int)next + (e >> 1) - (e >> 4), 0, 255);
            }
            const int t = (e >> 2) - (e >> 4);
            acc_this[c] += (e >> 1) - t;
            if (i > 0)
                err[3 * (std::ptrdiff_t)(x - step) + c] =
                    (signed char)std::clamp(t + acc_behind[c], -128, 127);
        }
        for (int c = 0; c < 3; ++c) {
            acc_behind[c] = acc_this[c];
            acc_this[c] = share[c];
        }
        out[x] = (byte)((px[0] & 4) | (px[1] & 2) | (px[2] & 1));
        last = x;
    }
    for (int c = 0; c < 3; ++c)
        err[3 * (std::ptrdiff_t)last + c] = (signed char)acc_behind[c];
    return 0;
}
