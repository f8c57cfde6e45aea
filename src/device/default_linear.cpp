// The default linear-colour fills: a triangle becomes linear-colour
// trapezoids, a trapezoid is scan-converted row by row while its colour is
// interpolated along both edges, and each row is painted as runs of equal
// device colour. Colours are 31-bit fractions carried with exact rational
// remainders, so long gradients do not drift.
#include <algorithm>
#include <climits>

#include "base/errors.h"
#include "device/default_draw.h"
#include "device/default_trap_edge.h"

using qx_trap::clamp_coord;
using qx_trap::Edge;

namespace {

// Gradients pass through three layers that end in the device's fill_rectangle. The triangle fill
// orders its corners and cuts itself into pieces for the converter that the trapezoid fill also
// uses. That converter steps two geometric edges and two colour edges in lockstep and hands each
// non-empty row to the device's fill_linear_color_scanline slot, so a device can replace that
// layer alone. The default scanline fill then looks for the pixels where the packed index changes.
// The fill attributes go through unchanged, and swap_axes alters the result only when a rectangle
// is painted.
inline constexpr int max_comp = QX_DEVICE_COLOR_MAX_COMPONENTS;

int num_components(const qx_device *dev)
{
    // The count bounds loops over arrays of max_comp elements, so it must stay within 1..max_comp.
    return std::clamp(dev->color_info.num_components, 1, max_comp);
}

inline frac31 to_frac31(std::int64_t v)
{
    // Saturates instead of wrapping: 2147483700 becomes 2147483647, where a plain cast would turn
    // it negative.
    return (frac31)std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX);
}

// The colour along one edge, stepped a row at a time: colour + r / den.
struct ColorEdge {
    bool has = false;
    std::int64_t den = 0;
    // c is the floored colour, d its change over den fixed units and r the remainder; step relies
    // on 0 <= r < den.
    std::int64_t c[max_comp], d[max_comp], r[max_comp];

    void setup(const qm_linear_color_edge &e, bool other_has, const qm_fill_attributes *fa,
               std::int64_t ymin, int ncomp)
    {
        // Without both end colours the arrays stay uninitialised, so has must be tested before
        // they are read.
        has = e.c0 != nullptr && e.c1 != nullptr;
        if (!has)
            return;
        std::int64_t from;
        // With colours on both sides an edge interpolates over its own height; a lone coloured
        // edge uses the ystart..yend span of the fill attributes.
        if (other_has) {
            den = (std::int64_t)e.end.y - e.start.y;
            from = e.start.y;
        } else {
            den = (std::int64_t)fa->yend - fa->ystart;
            from = fa->ystart;
        }
        // A den of 1 and a d of 0 keep the divisions defined and hold the colour at c0 on each
        // row.
        const bool flat = den <= 0;  // no height to interpolate over
        if (flat)
            den = 1;
        for (int k = 0; k < ncomp; ++k) {
            d[k] = flat ? 0 : (std::int64_t)e.c1[k] - e.c0[k];
            // Both factors can approach 2^32, too much for a 64-bit product. Flooring keeps r
            // non-negative even when ymin lies before from or the colour falls.
            const __int128 t = (__int128)d[k] * (ymin - from);
            const std::int64_t q = qx_trap::floor_div(t, den);
            c[k] = (std::int64_t)e.c0[k] + q;
            r[k] = (std::int64_t)(t - (__int128)q * den);
        }
    }
    void step(int ncomp)
    {
        if (!has)
            return;
        for (int k = 0; k < ncomp; ++k) {
            // A row is 256 fixed units. Division truncates towards zero, so a falling colour needs
            // the correction below: with d = -100, den = 768 and r = 0, t is -25600, q is -33 and
            // r is -256, which becomes -34 with remainder 512.
            const std::int64_t t = d[k] * 256 + r[k];
            const std::int64_t q = t / den;
            c[k] += q;
            r[k] = t - q * den;
            if (r[k] < 0) {
                c[k] -= 1;
                r[k] += den;
            }
        }
    }
};

// The edge's x at the row, as the gradient of a scan line measures it.
std::int64_t gradient_x(const Edge &e) { return e.x - 128 - (e.on_grid() ? 1 : 0); }

int fill_trapezoid_lc(qx_device *dev, const qm_linear_color_edge *left,
                      const qm_linear_color_edge *right, fixed ybot, fixed ytop,
                      const qm_fill_attributes *fa)
{
    // Rows are taken by their centres, half-open: a centre exactly at ybot is painted, one at ytop
    // is not. For ybot 128 ymin is 128 (row 0), for ybot 129 it is 384 (row 1), so stacked pieces
    // share no row.
    const std::int64_t ymin = (((std::int64_t)ybot + 127) & ~(std::int64_t)255) + 128;
    const std::int64_t ymax = ((std::int64_t)ytop + 127) & ~(std::int64_t)255;
    if (ymin >= ymax)
        return 0;
    const int ncomp = num_components(dev);
    const bool lhas = left->c0 != nullptr && left->c1 != nullptr;
    const bool rhas = right->c0 != nullptr && right->c1 != nullptr;
    // An empty height has already returned 0, so this error arises only when there is a row to
    // paint.
    if (!lhas && !rhas)
        qm_return_error(qm_error_rangecheck);  // no colour to paint with
    const int iy = clamp_coord(((std::int64_t)ybot + 127) >> 8);
    const int iy1 = clamp_coord(((std::int64_t)ytop + 127) >> 8);

    Edge l, r;
    l.setup({left->start, left->end}, ymin);
    r.setup({right->start, right->end}, ymin);
    ColorEdge lc, rc;
    lc.setup(*left, rhas, fa, ymin, ncomp);
    rc.setup(*right, lhas, fa, ymin, ncomp);

    frac31 c[max_comp], num[max_comp];
    std::int32_t f[max_comp];
    for (int row = iy; row < iy1; ++row) {
        // Stepping comes first, ahead of the empty-row test, so a skipped row still advances all
        // four edges.
        if (row > iy) {
            l.step();
            r.step();
            lc.step(ncomp);
            rc.step(ncomp);
        }
        const std::int64_t cl = l.col(), cr = r.col();
        if (cl == cr)
            continue;
        std::int32_t den = 1;
        if (lc.has && rc.has) {
            const std::int64_t x0 = cl * 256 + 128, x1 = cr * 256 - 128;
            // The gradient runs between the centres of the first and last pixels, and den counts
            // the steps between them. Columns 2 to 6 (exclusive) give centres 640 and 1408 and den
            // 3; a single pixel gives den 1 and num 0.
            den = (std::int32_t)std::max<std::int64_t>((x1 - x0) >> 8, 1);
            // An edge exactly on the fixed grid measures one unit less: X = 300 gives 299, while
            // 300.5 gives 300.
            const std::int64_t xl = gradient_x(l), xr = gradient_x(r);
            for (int k = 0; k < ncomp; ++k) {
                const std::int64_t a = lc.c[k], dc = rc.c[k] - lc.c[k];
                // Coinciding edges leave nothing to divide by, so the row takes the left colour.
                if (xr == xl) {
                    c[k] = to_frac31(a);
                    num[k] = 0;
                } else {
                    const std::int64_t c0 = a +
                                            (std::int64_t)((__int128)dc * (x0 - xl) / (xr - xl));
                    const std::int64_t c1 = a +
                                            (std::int64_t)((__int128)dc * (x1 - xl) / (xr - xl));
                    c[k] = to_frac31(c0);
                    num[k] = to_frac31(c1 - c0);
                }
                f[k] = 0;
            }
        } else {
            // With one coloured edge the row is flat: a num of zero makes den irrelevant.
            const ColorEdge &e = lc.has ? lc : rc;
            for (int k = 0; k < ncomp; ++k) {
                c[k] = to_frac31(e.c[k]);
                num[k] = 0;
                f[k] = 0;
            }
        }
        // Both ends are clamped before subtracting, so the width cannot overflow an int.
        const int x = clamp_coord(cl);
        int code = dev->procs.fill_linear_color_scanline(dev, fa, x, row, clamp_coord(cr) - x, c, f,
                                                         num, den);
        if (code < 0)
            return code;
    }
    return 0;
}

// Spans too wide for the gradient arithmetic are declined.
bool too_wide(const qm_linear_color_edge &l, const qm_linear_color_edge &r)
{
    const fixed lmin = std::min(l.start.x, l.end.x), rmin = std::min(r.start.x, r.end.x);
    // Halving and widening come before the subtraction. Left and right minima of -2^30 and 2^30
    // differ by 2^30 after halving and are declined.
    return (std::int64_t)(rmin >> 1) - (lmin >> 1) > 0x3ffffffd;
}

int fill_lc_piece(qx_device *dev, const qm_fill_attributes *fa, const qm_linear_color_edge &l,
                  const qm_linear_color_edge &r)
{
    // The piece covers only the heights both edges and the clip share, so callers may pass an edge
    // that extends past the piece.
    const fixed ybot = std::max({l.start.y, r.start.y, fa->clip->p.y});
    const fixed ytop = std::min({l.end.y, r.end.y, fa->clip->q.y});
    return fa->swap_axes ? qx_fill_trapezoid_as_lc(dev, &l, &r, ybot, ytop, 0, nullptr, fa)
                         : qx_fill_trapezoid_ns_lc(dev, &l, &r, ybot, ytop, 0, nullptr, fa);
}

}  // namespace

// Runs the same conversion as qx_fill_trapezoid_ns_lc: the exchange of axes follows fa->swap_axes,
// not the choice of function, and the unnamed arguments are ignored.
int qx_fill_trapezoid_as_lc(qx_device *dev, const qm_linear_color_edge *left,
                            const qm_linear_color_edge *right, fixed ybot, fixed ytop, int,
                            const qx_device_color *, const qm_fill_attributes *fa)
{
    return fill_trapezoid_lc(dev, left, right, ybot, ytop, fa);
}

int qx_fill_trapezoid_ns_lc(qx_device *dev, const qm_linear_color_edge *left,
                            const qm_linear_color_edge *right, fixed ybot, fixed ytop, int,
                            const qx_device_color *, const qm_fill_attributes *fa)
{
    return fill_trapezoid_lc(dev, left, right, ybot, ytop, fa);
}

int qx_default_fill_linear_color_trapezoid(qx_device *dev, const qm_fill_attributes *fa,
                                           const qm_fixed_point *p0, const qm_fixed_point *p1,
                                           const qm_fixed_point *p2, const qm_fixed_point *p3,
                                           const frac31 *c0, const frac31 *c1, const frac31 *c2,
                                           const frac31 *c3)
{
    if (fa == nullptr || fa->clip == nullptr)
        qm_return_error(qm_error_rangecheck);
    const qm_linear_color_edge l{*p0, *p1, c0, c1, fa->clip->p.x};
    const qm_linear_color_edge r{*p2, *p3, c2, c3, fa->clip->q.x};
    // Width matters only when both edges carry end colours, since a lone coloured edge has no
    // gradient across the row.
    if (c1 != nullptr && c3 != nullptr && too_wide(l, r))
        return 0;
    int code = fill_lc_piece(dev, fa, l, r);
    // Success becomes 1 because 0 tells the caller that the fill was declined.
    return code < 0 ? code : 1;
}

int qx_default_fill_linear_color_triangle(qx_device *dev, const qm_fill_attributes *fa,
                                          const qm_fixed_point *p0, const qm_fixed_point *p1,
                                          const qm_fixed_point *p2, const frac31 *c0,
                                          const frac31 *c1, const frac31 *c2)
{
    if (fa == nullptr || fa->clip == nullptr)
        qm_return_error(qm_error_rangecheck);
    qm_fixed_point p[3] = {*p0, *p1, *p2};
    const frac31 *c[3] = {c0, c1, c2};
    // Puts the corners in one turning order, each colour moving with its point, so that L to N1 is
    // the right side and L to N2 the left. For (0,0), (0,10), (10,0) the products are 100 and 0,
    // so the last two swap.
    if ((__int128)((std::int64_t)p[2].x - p[0].x) * ((std::int64_t)p[1].y - p[0].y) >
        (__int128)((std::int64_t)p[1].x - p[0].x) * ((std::int64_t)p[2].y - p[0].y)) {
        std::swap(p[1], p[2]);
        std::swap(c[1], c[2]);
    }
    // The lowest vertex L and the other two in cyclic order after it.
    int li;
    if (p[1].y >= p[0].y && p[2].y >= p[0].y)
        li = 0;
    else if (p[2].y >= p[1].y)
        li = 1;
    else
        li = 2;
    const int n1 = (li + 1) % 3, n2 = (li + 2) % 3;
    const qm_fixed_point &L = p[li], &N1 = p[n1], &N2 = p[n2];
    const frac31 *cL = c[li], *cN1 = c[n1], *cN2 = c[n2];
    const fixed clx = fa->clip->p.x, cqx = fa->clip->q.x;

    // A level bottom or top needs one trapezoid. If N2 rather than N1 is level with L, the code
    // goes on to the split, whose first piece is then empty.
    if (L.y == N1.y)
        return qx_default_fill_linear_color_trapezoid(dev, fa, &L, &N2, &N1, &N2, cL, cN2, cN1,
                                                      cN2);
    if (N1.y == N2.y)
        return qx_default_fill_linear_color_trapezoid(dev, fa, &L, &N2, &L, &N1, cL, cN2, cL, cN1);
    const qm_linear_color_edge left1{L, N2, cL, cN2, clx}, right1{L, N1, cL, cN1, cqx};
    qm_linear_color_edge left2, right2;
    // The side with the lower middle corner bends there; the other side's long edge is reused
    // whole, so its position and colour follow one line through both pieces.
    if (N1.y < N2.y) {
        left2 = left1;
        right2 = {N1, N2, cN1, cN2, cqx};
    } else {
        left2 = {N2, N1, cN2, cN1, clx};
        right2 = right1;
    }
    auto declined = [](const qm_linear_color_edge &l, const qm_linear_color_edge &r) {
        return l.c1 != nullptr && r.c1 != nullptr && too_wide(l, r);
    };
    // Both pieces are tested before either is painted, so a return of 0 leaves the device
    // untouched for the caller to subdivide.
    if (declined(left1, right1) || declined(left2, right2))
        return 0;
    int code = fill_lc_piece(dev, fa, left1, right1);
    if (code < 0)
        return code;
    code = fill_lc_piece(dev, fa, left2, right2);
    return code < 0 ? code : 1;
}

namespace {

// The device index of a colour: each component's top bits at its shift.
qx_color_index linear_index(const qx_device_color_info &ci, const std::int64_t *c, int ncomp)
{
    qx_color_index index = 0;
    for (int k = 0; k < ncomp; ++k) {
        const int bits = std::min<int>(ci.comp_bits[k], 31);
        const int shift = ci.comp_shift[k];
        if (bits == 0 || shift >= 64)
            continue;
        const std::uint64_t v = (std::uint64_t)std::clamp<std::int64_t>(c[k], 0, INT32_MAX);
        // With 8 bits at shift 16, 0x40000000 shifts down to 128 and lands as 0x800000.
        index |= (v >> (31 - bits)) << shift;
    }
    return index;
}

}  // namespace

int qx_default_fill_linear_color_scanline(qx_device *dev, const qm_fill_attributes *fa, int x,
                                          int y, int w, const frac31 *c0, const std::int32_t *f0,
                                          const std::int32_t *num, std::int32_t den)
{
    if (fa == nullptr || den <= 0)
        qm_return_error(qm_error_rangecheck);
    const qm_fixed_rect *clip = fa->clip;
    if (clip != nullptr &&
        (y < (clip->p.y >> 8) || y > (int)(((std::int64_t)clip->q.y + 255) >> 8)))
        return 0;
    const qx_device_color_info &ci = dev->color_info;
    const int ncomp = num_components(dev);
    const std::int64_t end = (std::int64_t)x + w;
    // Partly covered columns count as inside: a clip from 300 to 600 spans columns 1 and 2.
    const std::int64_t clip_l = clip ? (clip->p.x >> 8) : INT_MIN;
    const std::int64_t clip_r = clip ? (((std::int64_t)clip->q.x + 255) >> 8) : INT_MAX;

    auto paint = [&](std::int64_t b, std::int64_t e, qx_color_index index) {
        b = std::max(b, clip_l);
        e = std::min(e, clip_r);
        if (b >= e)
            return 0;
        // Runs and clip share the edges' frame, so the exchange must follow the cutting.
        if (fa->swap_axes)
            return dev->procs.fill_rectangle(dev, y, (int)b, 1, (int)(e - b), index);
        return dev->procs.fill_rectangle(dev, (int)b, y, (int)(e - b), 1, index);
    };

    std::int64_t c[max_comp], f[max_comp];
    for (int k = 0; k < ncomp; ++k) {
        c[k] = c0[k];
        f[k] = f0[k];
    }
    std::int64_t b = x;
    qx_color_index i0 = linear_index(ci, c, ncomp);
    std::int64_t i = (std::int64_t)x + 1;
    // The colours are advanced by the same di that moved i, so c + f / den belongs to pixel i
    // whenever the index is computed.
    for (std::int64_t di = 1; i < end; i += di) {
        for (int k = 0; k < ncomp; ++k) {
            if (num[k] == 0)
                continue;
            const __int128 m = (__int128)f[k] + (__int128)num[k] * di;
            const std::int64_t q = (std::int64_t)(m / den);
            c[k] += q;
            f[k] = (std::int64_t)(m - (__int128)q * den);
            if (f[k] < 0) {
                c[k] -= 1;
                f[k] += den;
            }
        }
        const qx_color_index i1 = linear_index(ci, c, ncomp);
        // Pixels b to i - 1 share i0; the run is painted and a new one starts at i.
        if (i1 != i0) {
            int code = paint(b, i, i0);
            if (code < 0)
                return code;
            b = i;
            i0 = i1;
            di = 1;
            continue;
        }
        // Jump to the next pixel where some component's index can change.
        di = end - i;
        for (int k = 0; k < ncomp; ++k) {
            if (num[k] == 0)
                continue;
            const int bits = std::min<int>(ci.comp_bits[k], 31);
            const std::int64_t v = (std::int64_t)1 << (31 - bits);
            const std::int64_t u = c[k] & (v - 1);
            const std::int64_t a = num[k] > 0 ? v - u : -1 - u;
            // v is the width of the colour range sharing one index, and a the distance to leave
            // it. With 8 bits, c = 8388000, num = 100, den = 1 and f = 0, a is 608 and s is 6;
            // from there s is 0, so a single step crosses the boundary.
            const std::int64_t s = (std::int64_t)(((__int128)a * den - f[k]) / num[k]);
            if (i + s < end && s < di) {
                di = s;
                if (s < 2) {
                    di = 1;
                    break;
                }
            }
        }
        if (di < 1)
            di = 1;
    }
    // Paints the last run. If w <= 0 the loop never ran and end is at or before b, so nothing is
    // painted.
    return paint(b, std::min(i, end), i0);
}
