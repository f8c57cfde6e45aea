// Choosing the cell of a well-tempered screen: a rectangle cell split into
// two parts per axis for screens at a multiple of 45 degrees, else the
// lattice cell whose realised steps and jump rates cost least. Chosen cells
// are kept in the persistent cache (item type 2).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/disk_cache.h"
#include "gfx/gstate_parts.h"
#include "halftone/wts.h"

namespace {

// Finds the threshold cell that best fits a screen's period and angle. wts_pick_cell_size turns
// frequency and matrix into periods in pixels, asks the persistent cache, and on a miss computes a
// cell and inserts it. Angles that leave no remainder modulo 45 get a rectangle cell, each axis
// split by wts_cell_calc_h; others go to pick_lattice, which tries widths and heights and weighs
// cell area against the cost of the jumps that correct the rounding error. The wts_vec functions
// serve that search: each displacement carries the cell offset that produces it through every sum,
// difference and reduction.
constexpr double c0 = 0.1 * 0.1 * 0.1 * 0.1 * 0.1 * 0.1 * 0.1 * 0.1;  // cost of one pixel
constexpr int cache_type_cell = 2;

double wround(double z) { return std::floor(z + 0.5); }

// Uses malloc so that a cached cell is released with free, just like a computed one. A size of 0
// asks for one byte, because malloc(0) may return null.
void *cache_alloc(void *, int bytes) { return std::malloc(bytes > 0 ? (size_t)bytes : 1); }

// A cached cell is used only when its size and type agree and its
// dimensions are sane; anything else is a miss.
wts_cell_params *valid_cached_cell(void *buf, int len)
{
    if (!buf)
        return nullptr;
    auto *wcp = static_cast<wts_cell_params *>(buf);
    const bool size_ok = (len == (int)sizeof(wts_cell_params_h) && wcp->type == 2) ||
                         (len == (int)sizeof(wts_cell_params_j) && wcp->type == 1);
    const std::int64_t w = wcp->width, h = wcp->height;
    if (size_ok && w > 0 && h > 0 && w * h <= (std::int64_t)1 << 24)
        return wcp;
    // The buffer is owned here: a rejected one is freed, so the caller only has to treat null as a
    // miss.
    std::free(buf);
    return nullptr;
}

// The fast and slow quality of a vector for scale N.
double quality(double u, double v, double s, const wts_vec &vec, double N)
{
    // p measures the vector along the step (u, v) and q across it. The weight 0.0625 on the square
    // makes a sideways displacement count a quarter as much.
    const double p = (u * vec.x + v * vec.y) / (N * s);
    const double q = (u * vec.y - v * vec.x) / (N * s);
    return std::sqrt(p * p + 0.0625 * q * q);
}

// The two branches meet at 0.00025, where both give 0.0000625, so the cost has no step there.
double shaped_q1(double q) { return q < 0.00025 ? q * 0.25 : q - 0.0001875; }

// The lattice search; false when no cell was found.
bool pick_lattice(wts_cell_params_j *wcp)
{
    const double ux = wcp->x_step_u, vx = wcp->x_step_v;
    const double uy = wcp->y_step_u, vy = wcp->y_step_v;
    const double sf = ux * ux + vx * vx;
    const double ss = uy * uy - vy * vy;
    // A candidate has to cost less than 1 to be taken at all.
    double best = 1.0;
    int max_m = wts_double_to_int_cap(1 / c0);
    for (int m = 2; m <= max_m; ++m) {
        wts_vec a, b, c;
        // The step along x is rounded to whole m-ths of a period: ux = 0.073 and m = 100 give a.x
        // = 7. Its offset k = 1 says that one column to the right produces this displacement.
        wts_vec_set(&a, (int)wround(ux * m), (int)wround(vx * m), 1, 0);
        // Both parts rounded to 0, so this width is too small to show any movement along x.
        if (a.x == 0 && a.y == 0)
            continue;
        // The residue left by the rounding, in m-ths of a period per pixel: 7.3 - 7 = 0.3 in the
        // example above.
        const double du = m * (ux - (double)a.x / m);
        const double dv = m * (vx - (double)a.y / m);
        const double rxu = (double)a.x / m, rxv = (double)a.y / m;
        // Whole periods in either direction change nothing on the page, so they enter with offset
        // 0. The reduction then leaves short displacements whose k tells which column offset
        // produces them.
        wts_vec_set(&b, m, 0, 0, 0);
        wts_vec_set(&c, 0, m, 0, 0);
        wts_vec_gcd3(&a, &b, &c);
        const double det = (double)b.x * a.y - (double)b.y * a.x;
        // Solves (du, dv) = rate_a * a + rate_b * b. A rate is thus the number of jumps per pixel
        // that makes up for the residue; 0.002 means one jump in 500 pixels.
        double rate_a = (dv * b.x - du * b.y) / det;
        double rate_b = (du * a.y - dv * a.x) / det;
        // Negating both the rate and its vector keeps their product and makes the rate
        // non-negative, as the cost function expects.
        if (rate_a < 0) {
            rate_a = -rate_a;
            wts_vec_neg(&a);
        }
        if (rate_b < 0) {
            rate_b = -rate_b;
            wts_vec_neg(&b);
        }
        wts_vec_modk(&a, m);
        wts_vec_modk(&b, m);
        // The first clause holds while nothing is stored, because the cell starts zeroed. Once
        // both stored x jumps are nonzero, a candidate needs two nonzero column offsets to pass.
        const bool eligible = (wcp->xa == 0 && wcp->ya == 0) || (wcp->xb == 0 && wcp->yb == 0) ||
                              (a.k != 0 && b.k != 0);
        double q1 = (wts_qart(quality(ux, vx, sf, a, m), 0.1, rate_a, 0.001) +
                     wts_qart(quality(ux, vx, sf, b, m), 0.1, rate_b, 0.001)) /
                    2;
        q1 = shaped_q1(q1);
        const double e1 = m > 7499 ? 0.00025 : 0;
        double bound = q1 + e1;
        // The cost along x alone is already above the best total, so the rows are not tried.
        if (bound > best)
            continue;
        // The y step in the basis (a, b) as they now stand.
        const double det_ab = (double)b.x * a.y - (double)b.y * a.x;
        // Solves (uy, vy) * m = ku * a + kv * b, with the same formula as the rates above. One row
        // down therefore equals ku steps of a and kv of b.
        const double ku = (vy * b.x - uy * b.y) * m / det_ab;
        const double kv = (uy * a.y - vy * a.x) * m / det_ab;
        double area = m;
        if (!(best > bound + c0 * area))
            continue;
        double running = best;
        for (int i = 1;; ++i) {
            // After i rows the pattern must land on a lattice point, so the multiples are rounded
            // to whole numbers.
            const double dki = wround(ku * i), dkj = wround(kv * i);
            // Written as a negated comparison so that NaN and infinity also leave the loop;
            // converting such values to int would be undefined.
            if (!(std::fabs(dki) < 1e9 && std::fabs(dkj) < 1e9))
                break;
            const int ki = (int)dki, kj = (int)dkj;
            const double cvx = (double)ki * a.x + (double)kj * b.x;
            const double cvy = (double)ki * a.y + (double)kj * b.y;
            if (!(std::fabs(cvx) < 2e9 && std::fabs(cvy) < 2e9))
                break;
            wts_vec cv;
            wts_vec_set(&cv, (int)cvx, (int)cvy, 0, 1);
            // The displacement of i rows, spread over them: dividing by m * i gives periods per
            // row.
            const double ryu = cv.x / area, ryv = cv.y / area;
            const double dus = uy - ryu, dvs = vy - ryv;
            if (!(std::fabs((double)i * a.x) < 2e9 && std::fabs((double)i * a.y) < 2e9 &&
                  std::fabs((double)i * b.x) < 2e9 && std::fabs((double)i * b.y) < 2e9))
                break;
            wts_vec A, B;
            // Scaled by i, the x vectors share the unit of cv, one period over m * i, and the
            // three can be reduced together.
            wts_vec_set(&A, i * a.x, i * a.y, a.k, a.l);
            wts_vec_set(&B, i * b.x, i * b.y, b.k, b.l);
            wts_vec_gcd3(&A, &B, &cv);
            // Kept before the signs and offsets of A and B change, because the second choice of x
            // jumps below starts from the same basis.
            wts_vec R = A, S = B;
            const double d2 = area / wts_vec_cross(&B, &A);
            double rate_c = d2 * (dvs * B.x - dus * B.y);
            double rate_d = d2 * (dus * A.y - dvs * A.x);
            if (rate_c < 0) {
                rate_c = -rate_c;
                wts_vec_neg(&A);
            }
            if (rate_d < 0) {
                rate_d = -rate_d;
                wts_vec_neg(&B);
            }
            // The column offset that stands for i rows down, worked out in 64 bits because ki and
            // kj may be near 1e9. With m = 10, ki = 2, a.k = 3, kj = -1 and b.k = 9 the sum is -3
            // and the shift 7.
            const std::int64_t sh = ((std::int64_t)ki * a.k + (std::int64_t)kj * b.k) % m;
            const int shift = (int)(sh < 0 ? sh + m : sh);
            wts_vec_modkls(&A, m, i, shift);
            wts_vec_modkls(&B, m, i, shift);
            double q2 = (wts_qart(quality(uy, vy, ss, A, area), 0.1, rate_c, 0.001) +
                         wts_qart(quality(uy, vy, ss, B, area), 0.1, rate_d, 0.001)) /
                        2;
            q2 = q2 < 0.01 ? q2 * 0.025 : q2 - 0.0075;
            const double total = e1 + c0 * area + q1 + q2;
            // Stores the cell offsets k and l of the jumps, not their displacements. Only the x
            // jumps differ between the two callers; the y jumps are those of A and B.
            auto take = [&](double pa, double pb, const wts_vec &ja, const wts_vec &jb) {
                wcp->width = m;
                wcp->height = i;
                wcp->shift = shift;
                wcp->real_x_u = rxu;
                wcp->real_x_v = rxv;
                wcp->real_y_u = ryu;
                wcp->real_y_v = ryv;
                wcp->pa = pa;
                wcp->pb = pb;
                wcp->pc = rate_c;
                wcp->pd = rate_d;
                wcp->xa = ja.k;
                wcp->ya = ja.l;
                wcp->xb = jb.k;
                wcp->yb = jb.l;
                wcp->xc = A.k;
                wcp->yc = A.l;
                wcp->xd = B.k;
                wcp->yd = B.l;
            };
            if (running > total && eligible) {
                take(rate_a, rate_b, a, b);
                running = total;
            }
            // With a single row, l reduces to 0 and a jump can only change the column. From two
            // rows on, a jump along x may change the row too, so this second choice competes with
            // the first.
            if (i > 1) {
                double rate_a2 = d2 * (dv * S.x - du * S.y);
                double rate_b2 = d2 * (du * R.y - dv * R.x);
                if (rate_a2 < 0) {
                    rate_a2 = -rate_a2;
                    wts_vec_neg(&R);
                }
                if (rate_b2 < 0) {
                    rate_b2 = -rate_b2;
                    wts_vec_neg(&S);
                }
                wts_vec_modkls(&R, m, i, shift);
                wts_vec_modkls(&S, m, i, shift);
                double q1b = (wts_qart(quality(ux, vx, sf, R, area), 0.1, rate_a2, 0.001) +
                              wts_qart(quality(ux, vx, sf, S, area), 0.1, rate_b2, 0.001)) /
                             2;
                q1b = shaped_q1(q1b);
                const double e2 = area > 7499 ? 0.00025 : 0;
                const double total2 = c0 * area + e2 + q1b + q2;
                if (running > total2) {
                    if (q1b + e2 < bound)
                        bound = q1b + e2;
                    take(rate_a2, rate_b2, R, S);
                    running = total2;
                }
            }
            // The y cost is already below a tenth of the x cost, and further rows would go on
            // adding area.
            if (q1 > 10 * q2)
                break;
            // Keeps area equal to m * i for the next round, which is entered only if the bound
            // plus the larger area can still beat the running cost.
            area += m;
            if (!(running > bound + c0 * area))
                break;
        }
        if (best > running) {
            best = running;
            // A width whose area cost alone reaches the best total cannot win, so the limit
            // shrinks with it. Widths above 7499 carry 0.00025 more: a total of 0.0004 leaves
            // about 15000. The limit never falls below 7500.
            const int lim = wts_double_to_int_cap((running - 0.00025) / c0);
            max_m = wts_double_to_int_cap(running / c0) > 7499 && lim > 7499 ? lim : 7500;
        }
    }
    // The dimensions are still 0 from the caller's calloc if no candidate was taken.
    return !(best < 0) && wcp->width > 0 && wcp->height > 0;
}

}  // namespace

void wts_vec_set(wts_vec *v, int x, int y, int k, int l) { *v = {x, y, k, l}; }

// Computed in double, since the squares of 32-bit parts can exceed the int range.
double wts_vec_smag(const wts_vec *v) { return (double)v->x * v->x + (double)v->y * v->y; }

// Sums and differences wrap rather than overflow; the search keeps its
// vectors far below the 32-bit range.
void wts_vec_add(wts_vec *r, const wts_vec *a, const wts_vec *b)
{
    r->x = (std::int32_t)((std::uint32_t)a->x + (std::uint32_t)b->x);
    r->y = (std::int32_t)((std::uint32_t)a->y + (std::uint32_t)b->y);
    r->k = (std::int32_t)((std::uint32_t)a->k + (std::uint32_t)b->k);
    r->l = (std::int32_t)((std::uint32_t)a->l + (std::uint32_t)b->l);
}

void wts_vec_sub(wts_vec *r, const wts_vec *a, const wts_vec *b)
{
    r->x = (std::int32_t)((std::uint32_t)a->x - (std::uint32_t)b->x);
    r->y = (std::int32_t)((std::uint32_t)a->y - (std::uint32_t)b->y);
    r->k = (std::int32_t)((std::uint32_t)a->k - (std::uint32_t)b->k);
    r->l = (std::int32_t)((std::uint32_t)a->l - (std::uint32_t)b->l);
}

double wts_vec_cross(const wts_vec *a, const wts_vec *b)
{
    return (double)a->x * b->y - (double)a->y * b->x;
}

void wts_vec_neg(wts_vec *v)
{
    v->x = (std::int32_t)(0u - (std::uint32_t)v->x);
    v->y = (std::int32_t)(0u - (std::uint32_t)v->y);
    v->k = (std::int32_t)(0u - (std::uint32_t)v->k);
    v->l = (std::int32_t)(0u - (std::uint32_t)v->l);
}

void wts_vec_modk(wts_vec *v, int m)
{
    if (m <= 0)
        return;
    // The remainder takes the sign of k, hence the correction into 0 .. m - 1.
    const int r = v->k % m;
    v->k = r < 0 ? r + m : r;
}

void wts_vec_modkls(wts_vec *v, int m, int i, int s)
{
    if (i <= 0 || m <= 0)
        return;
    // The l wraps, each moving k by s, taken at once.
    std::int64_t q = v->l / i;
    // Division rounds towards zero, so a negative remainder costs one more wrap. With m = 10, i =
    // 4, s = 7, k = 2 and l = -1, l becomes 3, q becomes -1 and k = 2 - 7 = -5 ends as 5.
    std::int64_t l = v->l - q * i;
    if (l < 0) {
        l += i;
        --q;
    }
    v->l = (std::int32_t)l;
    const std::int64_t k = ((std::int64_t)v->k + q * s) % m;
    v->k = (std::int32_t)(k < 0 ? k + m : k);
}

void wts_vec_gcd3(wts_vec *a, wts_vec *b, wts_vec *c)
{
    wts_vec *pairs[3][2] = {{a, b}, {a, c}, {b, c}};
    // Each change strictly shrinks a vector's integer squared length, so the
    // reduction ends; the bound only guards against a pathological input.
    for (long round = 0; round < 1000000; ++round) {
        bool changed = false;
        // After a change the scan starts again with the first pair, so a return means that no pair
        // can be shortened.
        for (int p = 0; p < 3 && !changed; ++p) {
            wts_vec *x = pairs[p][0], *y = pairs[p][1];
            wts_vec d, s;
            wts_vec_sub(&d, x, y);
            wts_vec_add(&s, x, y);
            const double ss = wts_vec_smag(&s);
            // Takes the shorter of sum and difference, and it replaces the longer vector. From (3,
            // 1) and (10, 0) the second becomes (-7, 1), then (-4, 2), then (-1, 3), where it
            // stops.
            if (ss < wts_vec_smag(&d) && (p != 0 || ss != 0))
                d = s;
            const double dd = wts_vec_smag(&d), xx = wts_vec_smag(x), yy = wts_vec_smag(y);
            if (dd != 0 && xx > dd && xx >= yy) {
                *x = d;
                changed = true;
            } else if (yy > dd && xx < yy) {
                *y = d;
                changed = true;
            }
        }
        if (!changed)
            return;
    }
}

void wts_set_mat(wts_cell_params *wcp, double sx, double sy, double angle)
{
    const double t = angle * M_PI / 180;
    const double ct = std::cos(t), st = std::sin(t);
    // Steps in periods per device pixel: at angle 0 and sx = 5, one pixel along x moves 0.2 period
    // in u and none in v.
    wcp->x_step_u = ct / sx;
    wcp->x_step_v = -st / sx;
    wcp->y_step_u = st / sy;
    wcp->y_step_v = ct / sy;
}

double wts_qart(double r, double alpha, double x, double beta)
{
    // Without this branch a rate of 0 would still cost r * beta; here a jump that hardly ever
    // happens costs almost nothing.
    if (x < 1e-5)
        return (r + alpha) * x;
    return (r + alpha) * (x + beta) - alpha * beta;
}

int wts_double_to_int_cap(double d)
{
    // Saturates at both ends and turns NaN into 0, because converting an out-of-range double to
    // int is undefined.
    if (d > 2147483647.0)
        return 2147483647;
    if (!(d > -2147483648.0))
        return d != d ? 0 : -2147483647 - 1;
    return (int)d;
}

void store_be32(byte *p, std::uint32_t v)
{
    p[0] = (byte)(v >> 24);
    p[1] = (byte)(v >> 16);
    p[2] = (byte)(v >> 8);
    p[3] = (byte)v;
}

void wts_cell_calc_h(double inc, int *p1, int *pwidth, double *p1_frac)
{
    const double n0 = 256.0 * 50 / std::pow(2.0, 7.5);
    double best_lo = 100000, best_hi = 100000;
    int lo_m = 0, hi_m = 0;
    // Periods below 1e-4 pixel would make the range of k endless; such an
    // axis has no cell.
    if (inc > 0 && inc < 1e4) {
        // The candidates are k whole periods with a length k / inc between about 70.7 and 141.4
        // pixels. An axis whose period is longer than that finds none and keeps both sizes at 0.
        const long k0 = (long)std::ceil(n0 * inc), k1 = (long)std::floor(2 * n0 * inc);
        for (long k = k0; k <= k1; ++k) {
            const double t = k / inc;
            // The tolerance lets a length that is whole up to rounding give the same lo and hi.
            // With inc = 0.1, k = 8 gives 80 for both, so the axis needs only one part.
            const double lo = std::floor(t + 1e-5), hi = std::ceil(t - 1e-5);
            const double elo = t - lo + 0.001 * lo, ehi = hi - t + 0.001 * hi;
            if (elo < best_lo) {
                best_lo = elo;
                lo_m = (int)lo;
            }
            if (ehi < best_hi) {
                best_hi = ehi;
                hi_m = (int)hi;
            }
        }
    }
    *p1 = lo_m;
    if (lo_m == hi_m) {
        *pwidth = lo_m;
        *p1_frac = 1.0;
        return;
    }
    *pwidth = lo_m + hi_m;
    // How far each part is from a whole number of periods. Misses of 0.1 for the first part and
    // 0.3 for the second give the first a share of 0.3 / 0.4 = 0.75, and 0.75 * 0.1 then balances
    // 0.25 * 0.3.
    const double f_lo = std::fabs(lo_m * inc - wround(lo_m * inc));
    const double f_hi = std::fabs(hi_m * inc - wround(hi_m * inc));
    *p1_frac = f_hi / (f_lo + f_hi);
}

int wts_cell_cache_key(double sx, double sy, double angle, byte key[32])
{
    const double r2 = std::sqrt(2.0);
    const double kx = wround(sx / r2), ky = wround(sy / r2);
    // At exactly 45 degrees, periods within 2e-6 of a whole multiple of the square root of 2 share
    // a key of integers: 14.142136 gives 10. Other screens are keyed by the exact bits of their
    // doubles.
    if (angle == 45 && std::fabs(kx * r2 - sx) < 2e-6 && std::fabs(ky * r2 - sy) < 2e-6) {
        store_be32(key, 45);
        store_be32(key + 4, (std::uint32_t)wts_double_to_int_cap(kx));
        store_be32(key + 8, (std::uint32_t)wts_double_to_int_cap(ky));
        return 12;
    }
    const double k[4] = {sx, sy, angle, 8.0};
    std::memcpy(key, k, 32);
    return 32;
}

wts_cell_params *wts_pick_cell_size(qm_screen_halftone *ph, const qm_matrix *pmat)
{
    const double freq = ph->frequency;
    // Device pixels per screen period: an xx of 300 / 72 and a frequency of 60 give 5.
    const double sx = 72 * std::fabs(pmat->xx) / freq;
    const double sy = 72 * std::fabs(pmat->yy) / freq;
    const double ang = ph->angle;
    // Also catches a zero or negative frequency and a matrix with a zero xx or yy.
    if (!(sx > 0 && sy > 0 && std::isfinite(sx) && std::isfinite(sy) && std::isfinite(ang)))
        return nullptr;
    // The angle reduced into -45 .. 45.
    double reduced = std::fmod(ang, 45.0);
    if (reduced >= 45)
        reduced -= 45;
    if (reduced < -45)
        reduced += 45;
    byte key[32];
    const int keylen = wts_cell_cache_key(sx, sy, ang, key);
    void *hit = nullptr;
    // A refused entry counts as a miss: the cell is computed again and inserted under the same
    // key.
    const int got = qp_cache_query(cache_type_cell, key, keylen, &hit, cache_alloc, nullptr);
    if (got >= 0) {
        if (wts_cell_params *wcp = valid_cached_cell(hit, got))
            return wcp;
    }
    wts_cell_params *result = nullptr;
    int size = 0;
    if (std::fabs(reduced) < 1e-4) {
        auto *wcp = static_cast<wts_cell_params_h *>(std::calloc(1, sizeof(wts_cell_params_h)));
        if (!wcp)
            return nullptr;
        wcp->type = 2;
        wts_set_mat(wcp, sx, sy, ang);
        const double incx = wcp->x_step_u != 0 ? std::fabs(wcp->x_step_u)
                                               : std::fabs(wcp->x_step_v);
        const double incy = wcp->y_step_u != 0 ? std::fabs(wcp->y_step_u)
                                               : std::fabs(wcp->y_step_v);
        int px, w, py, h;
        double fx, fy;
        wts_cell_calc_h(incx, &px, &w, &fx);
        wts_cell_calc_h(incy, &py, &h, &fy);
        // A split holding no whole number of periods gives no cell.
        if (px <= 0 || w <= 0 || py <= 0 || h <= 0) {
            std::free(wcp);
            return nullptr;
        }
        wcp->px = px;
        wcp->width = w;
        wcp->px_frac = fx;
        wcp->py = py;
        wcp->height = h;
        wcp->py_frac = fy;
        result = wcp;
        size = (int)sizeof *wcp;
    } else {
        // The zero fill matters, since the search reads the stored jumps and dimensions before it
        // has set any.
        auto *wcp = static_cast<wts_cell_params_j *>(std::calloc(1, sizeof(wts_cell_params_j)));
        if (!wcp)
            return nullptr;
        wcp->type = 1;
        wts_set_mat(wcp, sx, sy, ang);
        // The product is taken in 64 bits. The limit is the one valid_cached_cell applies, so a
        // stored lattice cell is not refused for its area when it is read back.
        if (!pick_lattice(wcp) || (std::int64_t)wcp->width * wcp->height > (std::int64_t)1 << 24) {
            std::free(wcp);
            return nullptr;
        }
        result = wcp;
        size = (int)sizeof *wcp;
    }
    qp_cache_insert(cache_type_cell, key, keylen, result, size);
    ph->actual_frequency = ph->frequency;
    ph->actual_angle = ph->angle;
    return result;
}
