// The even-better error-diffusion screen.
#include "printers/screening/even_better.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Screens rows of 8-bit planes into dot levels by error diffusion that also weighs how far the
// nearest dot is. even_better_new checks the parameters and builds the tables, even_better_line
// stretches source rows into runs, and even_better_line_rll turns the runs into dots. Errors,
// distances, plane coupling and the noise state stay in the context from one row to the next, so
// rows must come in page order and one context cannot serve two pages at once. A row takes a pass
// to the right that places dots and a pass back that prepares the distances for the row below.
int even_log2(int n)
{
    int log = 0;
    while (n > 1) {
        n >>= 1;
        ++log;
    }
    return log;
}

void *eb_malloc_aligned(int size, int extra)
{
    if (size < 0 || extra < 16)
        return nullptr;
    char *p = (char *)std::malloc((size_t)size + (size_t)extra);
    if (p == nullptr)
        return nullptr;
    // malloc's address must be a multiple of 8: one ending in 0 gives d = 16, one ending in 8
    // gives d = 8, and both land on a 16-byte boundary. d is at least 4, which leaves room for the
    // offset stored just before the block.
    const int d = (int)(((std::uintptr_t)p + 12) % 16) + 4;
    std::memcpy(p + d - 4, &d, 4);
    return p + d;
}

void eb_free_aligned(void *p)
{
    if (p == nullptr)
        return;
    // Reads back the offset eb_malloc_aligned stored, so a pointer from plain malloc must not come
    // here.
    int d;
    std::memcpy(&d, (char *)p - 4, 4);
    std::free((char *)p - d);
}

void even_better_write_params(const even_better_params *params,
                              unsigned char out[even_better_params_record_size])
{
    // Clearing first gives the pointer slots their zeros. The offsets are written out by hand, so
    // the record does not follow the padding of the struct; dot_size at 20 would not fall there in
    // an aligned one.
    std::memset(out, 0, even_better_params_record_size);
    auto put = [&](int offset, const void *v, size_t n) { std::memcpy(out + offset, v, n); };
    const std::int32_t ints[] = {params->source_width, params->dest_width, params->n_planes,
                                 params->levels};
    put(0, ints, sizeof ints);
    // 16: the tables pointer (zero)
    put(20, &params->dot_size, 8);
    put(28, &params->aspect, 4);
    // 32: the strengths pointer (zero)
    put(36, &params->noise_adjust, 4);
    put(40, &params->shift_offset, 4);
    put(44, &params->two_sided, 4);
    put(48, &params->unused48, 4);
    // 52: the log file pointer (zero)
    put(56, &params->log_level, 4);
    put(60, &params->unused60, 8);
}

namespace {

// The start errors come from the screen's own generator, of the standard
// generator's range, so a page does not depend on other users of rand.
int screen_rand(even_better_ctx *ctx)
{
    // The low bits are dropped, leaving 0 to 32767. From the starting state 1 the first result is
    // 16838.
    ctx->rand_state = ctx->rand_state * 1103515245u + 12345u;
    return (int)((ctx->rand_state >> 16) & 0x7fff);
}

void free_plane(even_better_plane *p)
{
    if (p == nullptr)
        return;
    // A half-built plane may come here: it was cleared on allocation, so arrays not yet made are
    // null, which free accepts.
    std::free(p->e);
    std::free(p->r);
    std::free(p->a);
    std::free(p->b);
    std::free(p->block_counters);
    std::free(p);
}

double default_scale(int aspect)
{
    switch (aspect) {
    case 1:
        return 0.95;
    case 2:
        return 1.8;
    case 4:
        return 3.6;
    default:
        return 1.0;
    }
}

int noise_shift(int u, int levels, int n0)
{
    // A smaller shift means stronger noise. These ranges, and the distances to multiples of 16384
    // and 32768 below, pick tones that get two, four or eight times the amplitude. With u = 33000
    // the distance to 32768 is 232, so the shift is n0 - 3. Full ink leaves early with n0, though
    // it is such a multiple itself.
    if ((u >= 5761 && u <= 8255) || (u >= 10369 && u <= 11519))
        return n0 - 1;
    if (u >= 20545 && u <= 23103)
        return u >= 21185 && u <= 22463 ? n0 - 2 : n0 - 1;
    if (u == (levels - 1) * 65536)
        return n0;
    int d;
    if (u <= 49152) {
        d = std::abs(u - (u <= 24575 ? 16384 : 32768));
    } else {
        const int m = (u + 16384) / 32768 * 32768;
        d = std::abs(u - m);
    }
    return d <= 1023 ? n0 - 3 : d <= 2047 ? n0 - 2 : d <= 4095 ? n0 - 1 : n0;
}

void log_write(even_better_ctx *ctx, const void *data, size_t n)
{
    std::fwrite(data, 1, n, ctx->logfile);
}

}  // namespace

even_better_ctx *even_better_new(const even_better_params *params)
{
    const int n = params->n_planes;
    const int sw = params->source_width, dw = params->dest_width;
    const int levels = params->levels;
    // 16 is the size of the per-plane arrays on the stack of the line functions. The output may
    // not be narrower than the source, and the stretch is bounded because a run count has 16 bits.
    if (params->two_sided != 0 || levels < 2 || levels > 256 || n < 1 || n > 16 || sw < 1 ||
        dw < sw || dw / sw > 65535 || params->aspect < 1 || params->strengths == nullptr)
        return nullptr;
    // Two levels, aspect 1 and no offsets give S = 7 and n0 = 20.
    const int S = even_log2(levels) + even_log2(params->aspect) - params->shift_offset + 6;
    const int n0 = even_log2(levels) - params->noise_adjust + 19;
    // Rmax = 1 << (S + 14) and the shift 16 - S stay in 32 bits; the noise
    // shifts stay in 1 .. 31.
    if (S < 0 || S > 16 || n0 - 3 < 1 || n0 > 31 || params->aspect > 1024)
        return nullptr;
    auto *ctx = (even_better_ctx *)std::calloc(1, sizeof(even_better_ctx));
    if (ctx == nullptr)
        return nullptr;
    ctx->source_width = sw;
    ctx->dest_width = dw;
    ctx->n_planes = n;
    ctx->levels = levels;
    ctx->aspect = params->aspect;
    // 0.6 of a level step, 39321 for two levels. It bounds how far error, noise and spacing
    // together can move a pixel from its tone.
    ctx->c_hi = (int)(39321.6 / (levels - 1));
    ctx->c_lo = -ctx->c_hi;
    ctx->dist_shift = S;
    ctx->two_sided = 0;
    ctx->r1 = 0x5324879f;
    ctx->r2 = 0xb78d0945;
    ctx->rand_state = 1;
    ctx->plane = (even_better_plane **)std::calloc((size_t)n, sizeof(even_better_plane *));
    ctx->strengths = (int *)std::malloc(sizeof(int) * (size_t)n);
    ctx->coupling = (int *)std::calloc((size_t)dw, sizeof(int));
    ctx->runs = (even_better_run *)std::calloc((size_t)n * (size_t)sw, sizeof(even_better_run));
    bool ok = ctx->plane != nullptr && ctx->strengths != nullptr && ctx->coupling != nullptr &&
              ctx->runs != nullptr;
    if (ok)
        std::memcpy(ctx->strengths, params->strengths, sizeof(int) * (size_t)n);
    const int dmax = 1 << 30;  // (1 << (S + 14)) << (16 - S)
    const double scale = params->dot_size != 0.0 ? params->dot_size : default_scale(params->aspect);
    // The wanted squared distance between dots grows as the ink falls. With S = 7 and scale 0.95,
    // full ink at two levels gives a spacing of 486 and half ink 972, in units where a squared
    // distance of 1 counts 512.
    const double w = std::ldexp(1.0, 32 - S) * scale;
    const int nblocks = (dw + 15) / 16;
    for (int i = 0; ok && i < n; ++i) {
        auto *p = (even_better_plane *)std::calloc(1, sizeof(even_better_plane));
        // Stored before its arrays are made, so that even_better_free also reaches a plane whose
        // allocation failed halfway.
        ctx->plane[i] = p;
        if (p == nullptr) {
            ok = false;
            break;
        }
        p->source_width = sw;
        p->dest_width = dw;
        p->e = (int *)std::malloc(sizeof(int) * (size_t)dw);
        p->r = (int *)std::calloc((size_t)dw, sizeof(int));
        p->a = (int *)std::malloc(sizeof(int) * (size_t)dw);
        p->b = (int *)std::malloc(sizeof(int) * (size_t)dw);
        p->block_counters = (int *)std::calloc((size_t)nblocks, sizeof(int));
        if (p->e == nullptr || p->r == nullptr || p->a == nullptr || p->b == nullptr ||
            p->block_counters == nullptr) {
            ok = false;
            break;
        }
        const int *lut = params->luts != nullptr ? params->luts[i] : nullptr;
        for (int j = 0; j < 256; ++j) {
            // Inverts the byte: 0 becomes full ink, 65536, and 255 no ink. The j >> 7 term makes
            // 255 come out as exactly 0, which the white-block skip depends on. Table entries run
            // to 2^24 for no ink.
            const int v = lut != nullptr ? 65536 - (lut[j] >> 8)
                                         : 65536 - ((j * 65793 + (j >> 7)) >> 8);
            p->value[j] = v;
            const int u = (levels - 1) * v;
            // The limit is applied before the cast, as the quotient can exceed an int for faint
            // tones. It equals the largest distance term, so their difference fits 32 bits.
            p->spacing[j] = u == 0 ? 0 : (int)std::min((double)dmax, w / u);
            p->shift[j] = (signed char)noise_shift(u, levels, n0);
        }
        for (int x = 0; x < dw; ++x) {
            // Start errors lie between -8192 and 0, up to an eighth of full ink, so the columns of
            // a flat tint do not start in step.
            p->e[x] = (-screen_rand(ctx)) >> 2;
            p->a[x] = 1;
            p->b[x] = 1;
        }
    }
    if (!ok) {
        even_better_free(ctx);
        return nullptr;
    }
    // The context takes over the log file only now, and even_better_free closes it. After a null
    // return the file is still the caller's.
    if (params->logfile != nullptr) {
        ctx->logfile = params->logfile;
        ctx->log_level = params->log_level;
        const std::int32_t header[5] = {0x70644245, 0x4d4d4949, 133, 255, 1};
        log_write(ctx, header, sizeof header);
        // The levels add up: nonzero logs the parameters, above 1 the tables too, and above 2
        // even_better_line adds the runs and output of each row.
        if (ctx->log_level != 0) {
            unsigned char record[even_better_params_record_size];
            even_better_write_params(params, record);
            log_write(ctx, record, sizeof record);
        }
        if (ctx->log_level > 1 && params->luts != nullptr)
            for (int i = 0; i < n; ++i)
                if (params->luts[i] != nullptr)
                    log_write(ctx, params->luts[i], 256 * sizeof(int));
    }
    return ctx;
}

void even_better_free(even_better_ctx *ctx)
{
    if (ctx == nullptr)
        return;
    if (ctx->logfile != nullptr)
        std::fclose(ctx->logfile);
    if (ctx->plane != nullptr)
        for (int i = 0; i < ctx->n_planes; ++i)
            free_plane(ctx->plane[i]);
    std::free(ctx->plane);
    std::free(ctx->strengths);
    std::free(ctx->coupling);
    std::free(ctx->runs);
    std::free(ctx);
}

int even_better_encode_runs(const unsigned char *src, int source_width, int dest_width,
                            even_better_run *runs)
{
    // runs needs room for source_width records, the case where neighbouring bytes all differ, and
    // source_width must be at least 1. The counts add up to dest_width.
    const int step = dest_width / source_width;
    const int rem = dest_width % source_width;
    if (step == 1 && rem == 0) {
        // One pixel a byte: runs are stretches of equal bytes, cut at 65535.
        int n = 0;
        for (int i = 0; i < source_width;) {
            const unsigned char v = src[i];
            const int limit = std::min(source_width, i + 65535);
            int j = i + 1;
            while (j + 8 <= limit) {
                std::uint64_t w;
                std::memcpy(&w, src + j, 8);
                // Compares eight bytes with v repeated in each; on a mismatch the byte loop finds
                // the exact end.
                if (w != 0x0101010101010101ull * v)
                    break;
                j += 8;
            }
            while (j < limit && src[j] == v)
                ++j;
            runs[n++] = {(std::uint16_t)(j - i), v, 0};
            i = j;
        }
        return n;
    }
    // The next pixel adds up to step columns, or step + 1 with a remainder, so a run closes while
    // that still fits. With step 3 it closes at 65535.
    const int cap = rem == 0 ? 65535 - step + 1 : 65535 - step;  // a run stops at count >= cap
    int n = 0;
    // acc spreads the remainder over the row. For 3 pixels on 8 columns, step and rem are both 2,
    // and the pixels get 2, 3 and 3 columns.
    int count = step, acc = rem;
    unsigned char value = src[0];
    for (int i = 1; i < source_width; ++i) {
        if (src[i] != value || count >= cap) {
            runs[n++] = {(std::uint16_t)count, value, 0};
            count = 0;
            value = src[i];
        }
        count += step;
        acc += rem;
        if (acc >= source_width) {
            ++count;
            acc -= source_width;
        }
    }
    runs[n++] = {(std::uint16_t)count, value, 0};
    return n;
}

int even_better_line(even_better_ctx *ctx, unsigned char **dest, const unsigned char *const *src)
{
    const int n = ctx->n_planes, sw = ctx->source_width;
    const bool log_rows = ctx->logfile != nullptr && ctx->log_level > 2;
    const even_better_run *rows[16];
    for (int i = 0; i < n; ++i) {
        even_better_run *runs = ctx->runs + (size_t)i * sw;
        // Each plane owns a stretch of source_width records in the shared array, valid until the
        // next row is encoded.
        const int count = even_better_encode_runs(src[i], sw, ctx->dest_width, runs);
        // The log holds every record of the array: the unused ones clear.
        if (log_rows)
            std::memset(runs + count, 0, sizeof(even_better_run) * (size_t)(sw - count));
        rows[i] = runs;
    }
    if (log_rows)
        log_write(ctx, ctx->runs, sizeof(even_better_run) * (size_t)n * (size_t)sw);
    const int code = even_better_line_rll(ctx, dest, rows);
    if (log_rows)
        for (int i = 0; i < n; ++i)
            log_write(ctx, dest[i], (size_t)ctx->dest_width);
    return code;
}

namespace {

// The row state of one plane.
struct plane_row {
    // r is the squared distance to the nearest dot found so far, a what it grows by one column on,
    // b what it grows by one row down. With a going 1, 3, 5, r goes 1, 4, 9.
    int a, b, r;
    // Errors of the left pixel and of two pixels in the row above, kept here because the error row
    // is overwritten in place.
    int e_left, e_up, e_upleft;
    const even_better_run *run;
    int remaining;
    int value, spacing, shift;
    int term;  // the spacing term of the current column
    bool active;
};

// The next run record of the plane's row.
void take_run(plane_row &p, const even_better_plane *pl)
{
    // Called when remaining is 0. The runs must cover the whole row, or this would read past the
    // last record.
    const int v = p.run->value;
    p.remaining = p.run->count;
    ++p.run;
    p.value = pl->value[v];
    p.spacing = pl->spacing[v];
    p.shift = pl->shift[v];
}

}  // namespace

int even_better_line_rll(even_better_ctx *ctx, unsigned char **dest,
                         const even_better_run *const *runs)
{
    if (ctx->two_sided)
        return 0;
    const int n = ctx->n_planes, width = ctx->dest_width, levels = ctx->levels;
    const int S = ctx->dist_shift;
    const int rmax = 1 << (S + 14);
    const int asp2 = ctx->aspect * ctx->aspect;
    // Keeps 14 extra bits, so that rounding does not build up with q: at four levels, level 3
    // weighs 65535, one short of full ink.
    const int level_ink = 0x40000000 / (levels - 1);
    plane_row st[16];
    for (int i = 0; i < n; ++i)
        st[i] = {1, asp2, 0, 0, 0, 0, runs[i], 0, 0, 0, 0, 0, false};
    std::uint32_t r1 = ctx->r1, r2 = ctx->r2;
    int *coupling = ctx->coupling;
    // Locals the compiler can keep apart from the output bytes' stores.
    int *err_row[16], *r_row[16], *a_row[16], *b_row[16], strength[16];
    unsigned char *out[16];
    for (int i = 0; i < n; ++i) {
        err_row[i] = ctx->plane[i]->e;
        r_row[i] = ctx->plane[i]->r;
        a_row[i] = ctx->plane[i]->a;
        b_row[i] = ctx->plane[i]->b;
        strength[i] = ctx->strengths[i];
        out[i] = dest[i];
    }
    const int c_lo = ctx->c_lo, c_hi = ctx->c_hi;
    int k = 0;
    for (int x0 = 0; x0 < width; x0 += 16) {
        const int x1 = std::min(x0 + 16, width);
        const int blk = x0 >> 4;
        int active[16];
        int nactive = 0;
        for (int i = 0; i < n; ++i) {
            plane_row &p = st[i];
            const even_better_plane *pl = ctx->plane[i];
            // A run that starts with the chunk is taken now, so that a long
            // white run is skipped from its first block on.
            if (p.remaining == 0)
                take_run(p, pl);
            int &counter = ctx->plane[i]->block_counters[blk];
            // A block can be skipped only if one white run covers all 16 columns. Ink or a shorter
            // run resets the counter and brings the block back.
            if (p.remaining <= 15 || p.value != 0) {
                counter = 0;
                p.active = true;
            } else {
                // The first 15 white rows are still worked, so errors and distances run on below a
                // printed area; from the 16th on, the block is cleared and its stored state stands
                // still.
                p.active = ++counter <= 15;
                if (!p.active) {
                    std::memset(dest[i] + x0, 0, (size_t)(x1 - x0));
                    // Keeps the run in step with the column, as the pixel loop does not count it
                    // down for this plane.
                    p.remaining -= x1 - x0;
                }
            }
            if (p.active)
                active[nactive++] = i;
        }
        if (nactive == 0)
            continue;
        for (int x = x0; x < x1; ++x) {
            // Sums what the left column and the row above left over. The planes of this column
            // then add to it in order, so a dot in one plane lowers the chance of a dot in the
            // later ones when strengths are positive.
            int s = k + coupling[x];
            for (int j = 0; j < nactive; ++j) {
                const int i = active[j];
                plane_row &p = st[i];
                if (p.remaining == 0)
                    take_run(p, ctx->plane[i]);
                --p.remaining;
                // Written as selections: the branches would be taken at random.
                const int rx = r_row[i][x], ax = a_row[i][x], bx = b_row[i][x];
                // Chooses between the distance carried from the left, one column further on, and
                // the one stored for this column by the row above; the smaller wins, together with
                // its own a and b.
                const bool near = p.a + p.r < rx;
                p.r = near ? p.r + p.a : rx;
                p.b = near ? p.b : bx;
                p.a = near ? p.a + 2 : ax;
                // A dot that comes too soon is held back at full weight, an overdue one is helped
                // at an eighth. At half ink with S = 7, r = 1 gives 512 - 972 = -460, while r = 2
                // gives 52 and then 6.
                int t = (std::min(p.r, rmax) << (16 - S)) - p.spacing;
                t = t >= 1 ? t >> 3 : t;
                p.term = p.value != 0 ? t : 0;
                // Pass B of this plane: the passes of the other planes touch
                // nothing of it, so the two run plane by plane.
                int *e_row = err_row[i];
                // Saved before they move on: above and above-left weigh 5 and 3, the left pixel 7
                // and above-right 1, of 16. e_row[x + 1] still holds the previous row, as this row
                // has written up to x - 1.
                const int w5 = p.e_up, w3 = p.e_upleft;
                p.e_upleft = p.e_up;
                p.e_up = x + 1 < width ? e_row[x + 1] : 0;
                const int e = (p.e_up + 7 * p.e_left + 3 * w3 + 5 * w5) >> 4;
                int err = e;
                int q = 0;
                // A white pixel prints nothing, draws no noise and leaves the coupling alone; it
                // passes its incoming error on unchanged.
                if (p.value != 0) {
                    std::uint32_t rn = r1 + r2;
                    // Adds the carry of the 32-bit sum back in. The noise is then centred on zero:
                    // shift 20 gives -2048 to 2047.
                    rn += rn < r1;
                    const int noise = (int)(rn >> p.shift) - (int)(0x80000000u >> p.shift);
                    r2 = r1;
                    r1 = rn;
                    const int u = std::clamp(p.term + e - noise, c_lo, c_hi);
                    const std::int64_t sum = (std::int64_t)u + s + p.value;
                    // Rounds to the nearest level, in 64 bits because the product outgrows 32. At
                    // two levels a sum of 32768 gives 1 and 32767 gives 0.
                    q = (int)((sum * ((levels - 1) << 8) + 0x800000) >> 24);
                    q = std::clamp(q, 0, levels - 1);
                    const int d = p.value - (int)(((std::int64_t)q * level_ink) >> 14);
                    // Carries on just the difference between tone and printed ink. Noise, spacing
                    // and coupling move dots about without entering the tone balance.
                    err = e + d;
                    s += (d * strength[i]) >> 8;
                    const bool dot = q != 0;
                    // A dot restarts the distance: zero here, 1 to the next column, the squared
                    // aspect to the next row.
                    p.a = dot ? 1 : p.a;
                    p.b = dot ? asp2 : p.b;
                    p.r = dot ? 0 : p.r;
                }
                out[i][x] = (unsigned char)q;
                a_row[i][x] = p.a;
                b_row[i][x] = p.b;
                r_row[i][x] = p.r;
                e_row[x] = err;
                p.e_left = err;
            }
            // Half of the rest goes to the next column and half to the row below.
            k = s >> 1;
            coupling[x] = s >> 1;
        }
    }
    int carry = 0;
    // Spreads the coupling leftwards as well, with a small loss: a sum of 320 hands 160 on and
    // keeps 150.
    for (int x = width - 1; x >= 0; --x) {
        const int t = carry + coupling[x];
        carry = t >> 1;
        coupling[x] = (t >> 1) - (t >> 5);
    }
    const int nblocks = (width + 15) / 16;
    for (int i = 0; i < n; ++i) {
        even_better_plane *pl = ctx->plane[i];
        int a = 1, b = 1, r = 0;
        for (int blk = nblocks - 1; blk >= 0; --blk) {
            // The same test as in the forward pass: the arrays of a skipped block were not updated
            // in this row.
            if (pl->block_counters[blk] >= 16)
                continue;
            for (int x = std::min(width, blk * 16 + 16) - 1; x >= blk * 16; --x) {
                int rp;
                // The forward pass knew no dots to the right in this row. Here the distance from
                // the right neighbour competes with the stored one, both taken one row down.
                if (a + b + r < pl->r[x] + pl->b[x]) {
                    rp = a + r;
                    a += 2;
                } else {
                    a = pl->a[x];
                    b = pl->b[x];
                    rp = pl->r[x];
                }
                r = std::min(rp, rmax);
                pl->a[x] = a;
                // Stored as seen from the row below, so the next forward pass adds no row step. At
                // aspect 2, b goes 4, 12, 20 under a dot and r goes 4, 16, 36.
                pl->b[x] = b + 2 * asp2;
                pl->r[x] = b + r;
            }
        }
    }
    // The next row continues the noise sequence; without this, rows would repeat the same noise.
    ctx->r1 = r1;
    ctx->r2 = r2;
    return 0;
}
