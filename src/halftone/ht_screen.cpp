// Spot-function screens: the library's screen settings, the cell that best
// gives a frequency and angle on the device, and the screen enumerator that
// samples the spot function over the cell's first strip.
#include "halftone/ht_screen.h"

#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "gfx/gstate.h"
#include "halftone/halftone_parts.h"
#include "halftone/wts.h"

namespace {

// Turns a requested frequency and angle into an installed halftone through one qm_screen_enum.
// qm_screen_order_init_memory searches integer cells and allocates the order, and
// qm_screen_enum_init_memory derives the matrices between strip pixels and spot space. A caller
// then alternates qm_screen_currentpoint and qm_screen_next until the former returns 1, the moment
// the samples are turned into an order. Only then may qm_screen_install run. qm_setscreen does all
// of this with a native spot function, while the settings accessors read and write per-library
// values that steer the search.
qm_lib_ctx *ctx_of(qm_memory_t *mem) { return qm_lib_ctx_get_interp_instance(mem); }

// Bytes per row of a w-pixel bitmap, padded to whole 32-bit words: 32 pixels take 4 bytes, 33 take
// 8.
uint raster_of(std::uint64_t w) { return (uint)(((w + 31) >> 5) << 2); }

// NaN fails both comparisons, so it is rejected along with values that would overflow an int16_t.
bool fits16(double v) { return v >= -32768 && v <= 32767; }

struct device_geometry {
    qm_matrix imat;
    bool landscape;
    double reflect, rotate, ratio;
};

// Fills g from the device's initial matrix. A nonzero xy or yx selects the landscape formulas here
// and in actual_of.
int device_geometry_of(const qm_state *pgs, device_geometry *g)
{
    qx_device *dev = pgs->device;
    if (!dev || !dev->procs.get_initial_matrix)
        qm_return_error(qm_error_undefined);
    dev->procs.get_initial_matrix(dev, &g->imat);
    const qm_matrix &m = g->imat;
    g->landscape = m.xy != 0 || m.yx != 0;
    // A negative determinant means the device mirrors the page, so angles run the other way.
    g->reflect = (double)m.xy * m.yx > (double)m.xx * m.yy ? -1 : 1;
    if (g->landscape) {
        g->rotate = m.yx < 0 ? 90 : -90;
        g->ratio = std::fabs((double)m.yx / m.xy);
    } else {
        g->rotate = m.xx < 0 ? 180 : 0;
        g->ratio = std::fabs((double)m.xx / m.yy);
    }
    // The negated test also catches NaN from 0 / 0; the search later divides by ratio, so zero and
    // infinity must stop here.
    if (!(g->ratio > 0) || !std::isfinite(g->ratio))
        qm_return_error(qm_error_rangecheck);
    return 0;
}

// The actual frequency and angle of cell (M, N) at multiplier i.
void actual_of(const device_geometry &g, int M, int N, int i, double angle, double *pf, double *pa)
{
    const qm_matrix &m = g.imat;
    double t, s, trig;
    if (g.landscape) {
        t = std::atan2((double)M * m.xy, (double)N * m.yx);
        if (M == 0) {
            // The scale comes from whichever cell component is nonzero, paired with the matching
            // sine or cosine, so a cell lying along an axis does not divide by zero.
            s = m.xy / N;
            trig = std::cos(t);
        } else {
            s = m.yx / M;
            trig = std::sin(t);
        }
    } else {
        t = std::atan2((double)N * m.xx, (double)M * m.yy);
        if (M == 0) {
            s = m.yy / N;
            trig = std::sin(t);
        } else {
            s = m.xx / M;
            trig = std::cos(t);
        }
    }
    *pf = i * std::fabs(trig * s * 72);
    // The angle is reduced to 0 .. 180 and then moved into the half-turn of the requested one: for
    // a request of 225, a computed 44.9 becomes 224.9 and can be compared directly.
    const double a = g.reflect * (t * 57.29577951308232 - g.rotate);
    *pa = a - 180 * std::floor(a / 180) + 180 * std::floor(angle / 180);
}

}  // namespace

void qm_setaccuratescreens(qm_memory_t *mem, bool accurate)
{
    if (qm_lib_ctx *c = ctx_of(mem))
        c->screen_accurate_screens = accurate;
}
bool qm_currentaccuratescreens(qm_memory_t *mem)
{
    const qm_lib_ctx *c = ctx_of(mem);
    return c && c->screen_accurate_screens;
}
void qm_setusewts(qm_memory_t *mem, bool use_wts)
{
    if (qm_lib_ctx *c = ctx_of(mem))
        c->screen_use_wts = use_wts;
}
bool qm_currentusewts(qm_memory_t *mem)
{
    const qm_lib_ctx *c = ctx_of(mem);
    return c && c->screen_use_wts;
}
void qm_setminscreenlevels(qm_memory_t *mem, uint levels)
{
    if (qm_lib_ctx *c = ctx_of(mem))
        c->screen_min_screen_levels = levels;
}
uint qm_currentminscreenlevels(qm_memory_t *mem)
{
    const qm_lib_ctx *c = ctx_of(mem);
    // Without a library context the minimum is 1; the setters do nothing in that case.
    return c ? c->screen_min_screen_levels : 1;
}

int qm_qmhtscr_init(qm_memory_t *mem)
{
    if (!ctx_of(mem))
        qm_return_error(qm_error_VMerror);
    qm_setaccuratescreens(mem, false);
    qm_setminscreenlevels(mem, 1);
    return 0;
}

// Tries growing multipliers i, each standing for a larger cell that repeats the screen i times per
// side, and keeps the integer cell with the smallest relative error. Larger cells approximate the
// vector better and give more levels but cost memory. On success phsp receives the frequency and
// angle really obtained, and porder the parameters and storage.
int qm_screen_order_init_memory(qx_ht_order *porder, const qm_state *pgs, qm_screen_halftone *phsp,
                                bool accurate, qm_memory_t *mem)
{
    const double frequency = phsp->frequency, angle = phsp->angle;
    // Written as a negation so that a NaN frequency fails too.
    if (!(frequency >= 0.1) || !std::isfinite(angle))
        qm_return_error(qm_error_rangecheck);
    const uint max_size = qx_ht_cache_default_bits_size;
    const uint min_levels = qm_currentminscreenlevels(mem);
    device_geometry g;
    int code = device_geometry_of(pgs, &g);
    if (code < 0)
        return code;
    qm_matrix rot;
    qm_make_rotation(angle * g.reflect + g.rotate, &rot);
    qm_point uv0, uv;
    // One screen period, 72 / frequency units long, is rotated to the screen angle and then taken
    // to device pixels; (ux, uy) is the ideal, generally fractional, cell vector.
    qm_distance_transform(72 / frequency, 0, &rot, &uv0);
    qm_distance_transform(uv0.x, uv0.y, &g.imat, &uv);
    const double ux = uv.x, uy = uv.y;
    if ((ux == 0 && uy == 0) || !std::isfinite(ux) || !std::isfinite(uy))
        qm_return_error(qm_error_rangecheck);
    // Starts at the first multiplier whose vector spans at least 4 pixels, counted as |x| + |y|. A
    // period of (1.5, 0) gives ceil(4 / 1.5) = 3; one of (5, 0) starts at 1.
    const double first = std::ceil(4 / (std::fabs(ux) + std::fabs(uy)));
    // R and R1 are 16-bit.
    if (!(first <= 32767))
        qm_return_error(qm_error_rangecheck);
    double best_error = 1000, f_best = 0, a_best = 0;
    bool final_choice = false;
    qx_ht_cell_params chosen{};
    bool have = false;
    for (int i = first < 1 ? 1 : (int)first;; ++i) {
        if (i > 32767)
            qm_return_error(qm_error_rangecheck);
        const double mx = i * ux, my = i * uy;
        // The small bias keeps a product such as 4.99999 from being floored to 4. The loops below
        // then try the integer points around the ideal vector, larger values first.
        const double m = std::floor(mx + 0.0001), n = std::floor(my + 0.0001);
        bool better = false, any_within = false;
        for (double M = m + 1; M >= m && !final_choice; --M)
            for (double N = n + 1; N >= n && !final_choice; --N) {
                // The second cell vector follows from the first through the pixel aspect ratio, so
                // the cell stays square on the page when pixels are not.
                const double M1 = std::floor(M / g.ratio + 0.5), N1 = std::floor(N * g.ratio + 0.5);
                if (!fits16(M) || !fits16(N) || !fits16(M1) || !fits16(N1))
                    continue;
                qx_ht_cell_params p{};
                p.M = (std::int16_t)M;
                p.N = (std::int16_t)N;
                p.M1 = (std::int16_t)M1;
                p.N1 = (std::int16_t)N1;
                p.R = p.R1 = (std::int16_t)i;
                qx_compute_cell_values(&p);
                const std::uint64_t W = p.W;
                if (p.D == 0 || W == 0 || W > 32766)
                    continue;
                const std::uint64_t r = raster_of(W);
                // The strip bitmap, raster times D bytes, must fit the cache's bit size, and
                // raster times W must stay within a signed 32-bit int.
                if (r > max_size / (uint)p.D || r > 2147483647u / W)
                    continue;
                any_within = true;
                double f, a;
                actual_of(g, p.M, p.N, i, angle, &f, &a);
                // Distance from the ideal vector relative to the cell's length, which makes errors
                // at different multipliers comparable. On a tie the later candidate wins.
                const double e =
                    std::sqrt(((my - N) * (my - N) + (mx - M) * (mx - M)) / (N * N + M * M));
                if (e <= best_error) {
                    chosen = p;
                    have = true;
                    // A cell this close ends the search unless more levels
                    // are wanted.
                    if (std::fabs(f - frequency) / std::fabs(frequency) <= 0.01 &&
                        std::fabs(a - angle) <= 0.9 && (uint)p.area >= min_levels) {
                        final_choice = true;
                        f_best = f;
                        a_best = a;
                    } else {
                        best_error = e;
                        f_best = f;
                        a_best = a;
                        better = true;
                    }
                }
            }
        if (final_choice)
            break;
        if (!have)
            qm_return_error(qm_error_rangecheck);
        if ((uint)chosen.area < min_levels) {
            // Larger multipliers only grow the cell: once none fits the size
            // limits, the level count cannot be reached.
            if (!any_within)
                qm_return_error(qm_error_rangecheck);
            continue;
        }
        // In ordinary mode the first multiplier with enough levels is accepted. Accurate mode goes
        // on as long as each further multiplier lowers the error.
        if (!better || !accurate)
            break;
    }
    phsp->actual_frequency = (float)f_best;
    phsp->actual_angle = (float)a_best;
    porder->params = chosen;
    qx_compute_cell_values(&porder->params);
    const qm_matrix &im = g.imat;
    const float sm[6] = {im.xx, im.xy, im.yx, im.yy, im.tx, im.ty};
    std::memcpy(porder->screen_matrix, sm, sizeof sm);
    porder->max_size = max_size;
    return qm_screen_order_alloc(porder, mem);
}

int qm_screen_order_alloc(qx_ht_order *porder, qm_memory_t *mem)
{
    const qx_ht_cell_params &p = porder->params;
    const std::uint64_t W = p.W, D = (std::uint64_t)p.D, W1 = p.W1;
    const std::uint64_t num_levels = W * D;
    const uint max_size = porder->max_size ? porder->max_size : qx_ht_cache_default_bits_size;
    if (W == 0 || D == 0 || W > 0xffff || D > 0xffff || num_levels > 0xffffffffu)
        qm_return_error(qm_error_rangecheck);
    // Adds up the bitmap, 4 bytes per level and 8 bytes per bit element for the whole tile. With D
    // = 100, W = W1 = 300 needs 12000 + 120000 + 720000 = 852000 bytes and fits 1048576; W = W1 =
    // 400 needs over 1280000 for the elements alone and falls back to the strip.
    if (W1 <= 0xffff &&
        (std::uint64_t)raster_of(W) * W1 + num_levels * 4 + W * W1 * 8 <= max_size) {
        int code = qx_ht_alloc_order(porder, (uint)W, (uint)W1, 0, (uint)num_levels, mem);
        if (code < 0)
            return code;
        // Storage was allocated for W1 rows with no shift, but the order is described as its first
        // strip of D rows plus the shift between strips, since only that strip is sampled.
        porder->height = porder->orig_height = (std::uint16_t)D;
        porder->shift = porder->orig_shift = (std::uint16_t)p.S;
        // The strip's full repeat is the whole tile of W1 rows.
        porder->full_height = (std::uint32_t)W1;
        return 0;
    }
    return qx_ht_alloc_order(porder, (uint)W, (uint)D, (uint)p.S, (uint)num_levels, mem);
}

qm_screen_enum *qm_screen_enum_alloc(qm_memory_t *mem, client_name_t cname)
{
    auto *penum =
        reinterpret_cast<qm_screen_enum *>(qm_alloc_bytes(mem, sizeof(qm_screen_enum), cname));
    if (penum)
        std::memset(penum, 0, sizeof *penum);
    return penum;
}

int qm_screen_enum_init_memory(qm_screen_enum *penum, const qx_ht_order *porder, qm_state *pgs,
                               const qm_screen_halftone *phsp, qm_memory_t *mem)
{
    penum->pgs = pgs;
    // qm_screen_init_memory passes the enumerator's own order. Any other order is copied member by
    // member, so both then point to the same levels and bit data and only one may release them.
    if (porder != &penum->order)
        penum->order = *porder;
    penum->halftone = {};
    penum->halftone.rc.memory = mem;
    penum->halftone.type = ht_type_screen;
    penum->halftone.params.screen = *phsp;
    penum->x = penum->y = 0;
    // A WTS screen keeps its own position and geometry, so strip and the matrices stay unset.
    if (penum->order.wse)
        return 0;
    penum->strip = penum->order.width ? (int)(penum->order.num_levels / penum->order.width) : 0;
    penum->shift = penum->order.shift;
    const qx_ht_cell_params &p = penum->order.params;
    const double det = (double)p.M * p.M1 + (double)p.N * p.N1;
    if (det == 0)
        qm_return_error(qm_error_rangecheck);
    // Scales one cell to 2 units of spot space. For M = M1 = 5, N = N1 = 0 and R = R1 = 1, det is
    // 25 and the matrix is x * 0.4 - 1, so pixels 0 to 5 cover -1 to 1.
    const double d = 2 / det;
    penum->mat = {(float)(p.M1 * p.R * d),
                  (float)(-p.N * p.R1 * d),
                  (float)(p.N1 * p.R * d),
                  (float)(p.M * p.R1 * d),
                  -1.0f,
                  -1.0f};
    return qm_matrix_invert(&penum->mat, &penum->mat_inv);
}

int qm_screen_init_memory(qm_screen_enum *penum, qm_state *pgs, qm_screen_halftone *phsp,
                          bool accurate, qm_memory_t *mem)
{
    // Clearing first matters: a stale wse would divert the enumerator to the WTS path, and a stale
    // order pointer could be released.
    penum->order = {};
    int code = qm_screen_order_init_memory(&penum->order, pgs, phsp, accurate, mem);
    if (code < 0)
        return code;
    code = qm_screen_enum_init_memory(penum, &penum->order, pgs, phsp, mem);
    if (code < 0)
        qx_ht_order_release(&penum->order, mem, false);
    return code;
}

int qm_screen_init(qm_screen_enum *penum, qm_state *pgs, qm_screen_halftone *phsp)
{
    return qm_screen_init_memory(penum, pgs, phsp, qm_currentaccuratescreens(pgs->memory),
                                 pgs->memory);
}

// Brings a spot coordinate into -1 <= v < 1 by an even shift.
static double wrap_spot(double v)
{
    // Examples: -1.5 is shifted by 2 to 0.5, 1.2 becomes -0.8, and exactly 1 becomes -1.
    if (v < -1)
        v += std::floor((std::trunc(-std::ceil(v)) + 1) / 2) * 2;
    else if (v >= 1)
        v -= std::floor((std::trunc(v) + 1) / 2) * 2;
    return v;
}

int qm_screen_currentpoint(qm_screen_enum *penum, qm_point *ppt)
{
    if (penum->order.wse)
        return qm_wts_screen_enum_currentpoint(static_cast<wts_screen_enum *>(penum->order.wse),
                                               ppt);
    // Reaching strip means all samples are in. Moving y one past it marks the order as built,
    // because constructing it again would treat finished elements as samples.
    if (penum->y >= penum->strip) {
        // The order is built once; later calls report completion again.
        if (penum->y == penum->strip) {
            qx_ht_construct_spot_order(&penum->order);
            ++penum->y;
        }
        return 1;
    }
    // Slightly off the pixel centre, so that a centre falling exactly on a lattice point is not
    // sent to either side by rounding in the ceil below.
    const double px = penum->x + 0.501, py = penum->y + 0.498;
    qm_point p, c, cdev, d;
    int code = qm_point_transform(px, py, &penum->mat, &p);
    if (code < 0)
        return code;
    // Picks the lattice point, at even spot coordinates, at or above the pixel, and snaps its
    // device position to a pixel centre. Measuring from there gives the repeated cells matching
    // samples. In the 5-pixel cell above, x = 0 has lattice point 0 at device 2.5, so d.x is about
    // -0.8 and the result about 0.2.
    c.x = 2 * std::ceil(p.x / 2);
    c.y = 2 * std::ceil(p.y / 2);
    code = qm_point_transform(c.x, c.y, &penum->mat_inv, &cdev);
    if (code < 0)
        return code;
    cdev.x = std::floor(cdev.x) + 0.5;
    cdev.y = std::floor(cdev.y) + 0.5;
    code = qm_distance_transform(px - cdev.x, py - cdev.y, &penum->mat, &d);
    if (code < 0)
        return code;
    ppt->x = wrap_spot(d.x + 1);
    ppt->y = wrap_spot(d.y + 1);
    return 0;
}

int qm_screen_next(qm_screen_enum *penum, double value)
{
    if (penum->order.wse)
        return qm_wts_screen_enum_next(static_cast<wts_screen_enum *>(penum->order.wse), value);
    if (!(value >= -1 && value <= 1) || penum->y >= penum->strip)
        qm_return_error(qm_error_rangecheck);
    // Maps -1 .. 1 onto an unsigned key that keeps the order of the values: -1 gives 0, 0 gives
    // 2147483647 and 1 gives 4294967294.
    const double k = (value + 1) * 2147483647.0;
    const std::uint32_t key = k >= 4294967295.0 ? 4294967295u : k > 0 ? (std::uint32_t)k : 0;
    auto *bits = static_cast<qx_ht_bit *>(penum->order.bit_data);
    // The mask field holds the sample until the order is constructed, which requires the 8-byte
    // default elements.
    bits[(size_t)penum->y * penum->order.width + penum->x].mask = key;
    if (++penum->x >= (int)penum->order.width) {
        penum->x = 0;
        ++penum->y;
    }
    return 0;
}

// On success the finished order stays in penum for the caller to install or release; on any error
// it has already been released.
int qx_ht_process_screen_memory(qm_screen_enum *penum, qm_state *pgs, qm_screen_halftone *phsp,
                                bool accurate, qm_memory_t *mem)
{
    if (!phsp->spot_function)
        qm_return_error(qm_error_undefined);
    int code = qm_screen_init_memory(penum, pgs, phsp, accurate, mem);
    if (code < 0)
        return code;
    for (;;) {
        qm_point pt;
        code = qm_screen_currentpoint(penum, &pt);
        if (code == 1)
            return 0;
        if (code >= 0)
            code = qm_screen_next(penum, phsp->spot_function(pt.x, pt.y));
        if (code < 0) {
            qx_ht_order_release(&penum->order, mem, false);
            return code;
        }
    }
}

int qm_screen_install(qm_screen_enum *penum)
{
    qx_device_halftone dht{};
    dht.rc.memory = penum->halftone.rc.memory;
    // The temporary device halftone borrows the enumerator's order, so penum must outlive the
    // install call. On failure the release below goes through dht, and callers do not release the
    // order again.
    dht.order = &penum->order;
    int code = qx_ht_install(penum->pgs, &penum->halftone, &dht);
    if (code < 0)
        qx_device_halftone_release(&dht, dht.rc.memory);
    return code;
}

int qm_setscreen(qm_state *pgs, qm_screen_halftone *phsp)
{
    qm_screen_enum e{};
    int code = qx_ht_process_screen_memory(&e, pgs, phsp, qm_currentaccuratescreens(pgs->memory),
                                           pgs->memory);
    if (code < 0)
        return code;
    return qm_screen_install(&e);
}
