// Copying a path with its curves flattened, monotonised or kept; the curve
// checks of the filler; merging contours that touch along vertical edges.
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "base/errors.h"
#include "base/utils.h"
#include "gfx/gstate.h"
#include "gfx/path.h"

// Halfway from a to b, without overflow.
static fixed half_way(fixed a, fixed b)
{
    // Halving before adding keeps the sum in range, at the cost of one unit when both values are
    // odd.
    if (qx_check_fixed_sum_overflow(a, b))
        return (a >> 1) + (b >> 1);
    return (a + b) >> 1;
}

// A line whose difference from the position does not fit in 32 bits goes
// through its midpoint first.
static int split_long_line(qx_path *ppath, qm_fixed_point pt, segment_notes notes)
{
    qm_fixed_point from = ppath->position;
    if (qx_check_fixed_diff_overflow(from.x, pt.x) || qx_check_fixed_diff_overflow(from.y, pt.y))
        return qx_path_add_line_notes(ppath, half_way(from.x, pt.x), half_way(from.y, pt.y), notes);
    return 0;
}

static std::int64_t sub64(std::int64_t a, std::int64_t b) { return a - b; }

// Moves seg's point towards its neighbour q along the direction to t.
static void adjust_point_to_tangent(qx_segment *seg, qm_fixed_point q, qm_fixed_point t)
{
    // t gives the direction and q the distance: the point moves by a quarter of q's projection on
    // the line to t. If t equals the point there is no direction, and the point stays.
    const qm_fixed_point p = seg->pt;
    std::int64_t fx = sub64(t.x, p.x), fy = sub64(t.y, p.y);
    if (fx == 0) {
        std::int64_t d = sub64(q.y, p.y) >> 2;
        if (fy != 0 && (fy ^ d) > 0)
            seg->pt.y = (fixed)(p.y + d);
    } else if (fy == 0) {
        std::int64_t d = sub64(q.x, p.x) >> 2;
        if ((fx ^ d) > 0)
            seg->pt.x = (fixed)(p.x + d);
    } else {
        double dfx = (double)fx, dfy = (double)fy;
        // s is q's projection as a fraction of the distance to t; the cap at 1 limits the move to
        // a quarter of the way there. With t at (300, 400) and q at (300, 0) from the point, s =
        // 90000 / 250000 = 0.36 and the move is (108, 144) / 4 = (27, 36).
        double s = ((double)sub64(q.x, p.x) * dfx + (double)sub64(q.y, p.y) * dfy) /
                   (dfx * dfx + dfy * dfy);
        if (s > 0) {
            if (s > 1)
                s = 1;
            seg->pt.x = (fixed)(p.x + ((std::int64_t)std::trunc(dfx * s) >> 2));
            seg->pt.y = (fixed)(p.y + ((std::int64_t)std::trunc(dfy * s) >> 2));
        }
    }
}

static bool same_point(qm_fixed_point a, qm_fixed_point b) { return a.x == b.x && a.y == b.y; }

// max - min of four values, saturated to the fixed range.
static fixed extent(fixed a, fixed b, fixed c, fixed d)
{
    fixed lo = a, hi = a;
    for (fixed v : {b, c, d}) {
        if (v < lo)
            lo = v;
        if (v > hi)
            hi = v;
    }
    std::int64_t e = (std::int64_t)hi - lo;
    return e > max_fixed ? max_fixed : (fixed)e;
}

// flatness x ext / (expansion + ext), with the sum saturated.
static fixed reduced_flatness(fixed flatness, fixed ext, fixed expansion)
{
    // The wider the stroke is against the curve, the finer the flattening: flatness 256 with ext
    // 2560 and expansion 2560 gives 256 * 2560 / 5120 = 128. copy_curve passes only a nonzero ext,
    // so the divisor is not zero.
    std::int64_t c = (std::int64_t)expansion + ext;
    return fixed_mult_quo(flatness, ext, c > max_fixed ? max_fixed : (fixed)c);
}

// The stroke's full width in fixed units along one axis.
static fixed stroke_expansion(double hw, double a, double b)
{
    double v = std::trunc(256.0 * hw * (std::fabs(a) + std::fabs(b)));
    if (!(v >= 0))
        return 0;
    if (v > max_fixed / 2)
        return max_fixed / 2 * 2;
    return 2 * (fixed)v;
}

// Adds one curve starting at ppath's position, so whatever precedes it must already be copied. A
// flatness of max_fixed keeps it a curve, split into monotonic pieces on request; otherwise it is
// flattened, with k the base-2 logarithm of the number of lines.
static int copy_curve(qx_path *ppath, const qx_curve_segment *pc, fixed flatness, fixed ex,
                      fixed ey, int options)
{
    if (flatness == max_fixed) {
        if (options & pco_monotonize)
            return qx_curve_monotonize(ppath, pc);
        return qx_path_add_curve_notes(ppath, pc->p1.x, pc->p1.y, pc->p2.x, pc->p2.y, pc->pt.x,
                                       pc->pt.y, pc->notes);
    }
    const qm_fixed_point p0 = ppath->position;
    int k;
    // The two axes can have different expansions, so flatness is reduced for each and the smaller
    // result is used. An axis without extent is left out, and a curve that is a single point is
    // not divided.
    if (options & pco_for_stroke) {
        fixed dx = extent(p0.x, pc->p1.x, pc->p2.x, pc->pt.x);
        fixed dy = extent(p0.y, pc->p1.y, pc->p2.y, pc->pt.y);
        if (dx == 0 && dy == 0) {
            k = 0;
        } else {
            fixed f;
            if (dy == 0) {
                f = reduced_flatness(flatness, dx, ex);
            } else if (dx == 0) {
                f = reduced_flatness(flatness, dy, ey);
            } else {
                fixed fx = reduced_flatness(flatness, dx, ex),
                      fy = reduced_flatness(flatness, dy, ey);
                f = fx < fy ? fx : fy;
            }
            k = qx_curve_log2_samples(p0.x, p0.y, pc, f);
        }
    } else {
        k = qx_curve_log2_samples(p0.x, p0.y, pc, flatness);
    }
    if (!(options & pco_accurate) || !ppath->segments)
        return qx_subdivide_curve(ppath, k, pc, pc->notes);

    // Zero-length lines at both ends, later moved along the exact tangents.
    int code = qx_path_add_line_notes(ppath, p0.x, p0.y, pc->notes);
    if (code < 0)
        return code;
    qx_segment *start = ppath->segments->subpath_current->last;
    if ((code = qx_subdivide_curve(ppath, k, pc, pc->notes | sn_not_first)) < 0)
        return code;
    const qm_fixed_point p3 = ppath->position;
    if ((code = qx_path_add_line_notes(ppath, p3.x, p3.y, pc->notes | sn_not_first)) < 0)
        return code;
    qx_segment *end_line = ppath->segments->subpath_current->last;
    // last_piece ends at the curve's end. Once its point is pulled back along the end tangent,
    // end_line becomes the short line from there to p3.
    qx_segment *last_piece = end_line->prev;
    const qm_fixed_point before_last = last_piece->prev->pt;
    // A control point lying on its own end gives no direction, so the other control point is
    // tried, and after that a point of the flattened curve.
    qm_fixed_point ts = pc->p1;
    if (same_point(ts, start->pt))
        ts = same_point(pc->p2, start->pt) ? before_last : pc->p2;
    qm_fixed_point te = pc->p2;
    if (same_point(te, last_piece->pt))
        te = same_point(pc->p1, last_piece->pt) ? start->pt : pc->p1;
    adjust_point_to_tangent(start, start->next->pt, ts);
    adjust_point_to_tangent(last_piece, last_piece->prev->pt, te);
    return 0;
}

// Appends to what ppath already holds, which is why the boxes are united at the end. ppath_old is
// only read. When a segment fails, ppath is reset with qx_path_new, so no partial copy is left
// behind.
int qx_path_copy_reducing(const qx_path *ppath_old, qx_path *ppath, fixed flatness,
                          const qm_imager_state *pis, int options)
{
    int code = qx_path_unshare(ppath);
    if (code < 0)
        return code;
    fixed ex = 0, ey = 0;
    if ((options & pco_for_stroke) && pis) {
        const qm_matrix &m = pis->ctm;
        const double half_width = pis->line_params.half_width;
        // Device x is made from xx and yx, device y from xy and yy, so each sum bounds how far the
        // pen reaches along that axis.
        ex = stroke_expansion(half_width, m.xx, m.yx);
        ey = stroke_expansion(half_width, m.xy, m.yy);
    }
    for (const qx_segment *pseg = qx_path_first_subpath(ppath_old); pseg; pseg = pseg->next) {
        switch (pseg->type) {
        case s_start:
            code = qx_path_add_point(ppath, pseg->pt.x, pseg->pt.y);
            break;
        case s_line:
            if ((code = split_long_line(ppath, pseg->pt, pseg->notes)) >= 0)
                code = qx_path_add_line_notes(ppath, pseg->pt.x, pseg->pt.y, pseg->notes);
            break;
        case s_line_close:
            if ((code = split_long_line(ppath, pseg->pt, pseg->notes)) >= 0)
                code = qx_path_close_subpath_notes(ppath, sn_none);
            break;
        case s_curve:
            code = copy_curve(ppath, static_cast<const qx_curve_segment *>(pseg), flatness, ex, ey,
                              options);
            break;
        case s_dash: {
            const qx_dash_segment *pd = static_cast<const qx_dash_segment *>(pseg);
            code = qx_path_add_dash_notes(ppath, pd->pt.x, pd->pt.y, pd->tangent.x, pd->tangent.y,
                                          pd->notes);
            break;
        }
        default:
            code = qm_error_here(qm_error_unregistered);
            break;
        }
        if (code < 0) {
            qx_path_new(ppath);
            return code;
        }
    }
    // A moveto after the last segment is held only as the path's position, so the walk over the
    // segments does not meet it.
    if (qx_path_last_is_moveto(ppath_old))
        qx_path_add_point(ppath, ppath_old->position.x, ppath_old->position.y);
    if (ppath_old->bbox_set) {
        if (ppath->bbox_set) {
            qm_fixed_rect &b = ppath->bbox;
            const qm_fixed_rect &o = ppath_old->bbox;
            b.p.x = o.p.x < b.p.x ? o.p.x : b.p.x;
            b.p.y = o.p.y < b.p.y ? o.p.y : b.p.y;
            b.q.x = o.q.x > b.q.x ? o.q.x : b.q.x;
            b.q.y = o.q.y > b.q.y ? o.q.y : b.q.y;
        } else {
            ppath->bbox_set = 1;
            ppath->bbox = ppath_old->bbox;
        }
    }
    return 0;
}

// ---- Monotonic pieces ------------------------------------------------------

static bool same_sign(std::int64_t a, std::int64_t b)
{
    return (a > 0 && b > 0) || (a < 0 && b < 0);
}

// Finds where the derivative 3at^2 + 2bt + c is zero strictly between 0 and 1, writes those
// parameters in ascending order and returns their number, 0 to 2. Integer tests settle the simple
// cases first, so a square root is taken only when they cannot decide.
int qx_curve_monotonic_points(fixed v0, fixed v1, fixed v2, fixed v3, double pst[2])
{
    // Formed in 64 bits, so that no coefficient wraps.
    std::int64_t a = (std::int64_t)v3 - 3 * (std::int64_t)v2 + 3 * (std::int64_t)v1 - v0;
    std::int64_t b = 3 * ((std::int64_t)v0 - 2 * (std::int64_t)v1 + v2);
    std::int64_t c = 3 * ((std::int64_t)v1 - v0);
    std::int64_t a3 = 3 * a, b2 = 2 * b;
    // The derivative is linear, with its root at -c / 2b. Values 0, 100, 100, 0 give b = -300 and
    // c = 300, so t = 300 / 600 = 0.5.
    if (a == 0) {
        if (same_sign(b, c) || b == 0 || c == 0 || std::llabs(c) >= std::llabs(b2))
            return 0;
        pst[0] = -(double)c / (double)b2;
        return 1;
    }
    // One root is t = 0, which does not count; the other is -2b / 3a. Values 0, 0, 100, 0 give a =
    // -300 and b = 300, so t = 600 / 900 = 0.667.
    if (c == 0) {
        if (same_sign(a, b) || std::llabs(b2) >= std::llabs(a3) || b == 0)
            return 0;
        pst[0] = -(double)b2 / (double)a3;
        return 1;
    }
    std::int64_t s = a3 + b2 + c;  // the derivative at 1
    // Here t = 1 is a root and does not count. The roots add up to -2b / 3a, so the other is that
    // sum less 1: values 0, 100, 0, 0 give a3 = 900 and b2 = -1200, so t = 300 / 900 = 0.333.
    if (s == 0) {
        if (!(!same_sign(a, b) && b != 0 && std::llabs(a3) < std::llabs(b2) &&
              std::llabs(b2) < 2 * std::llabs(a3)))
            return 0;
        pst[0] = (double)(-b2 - a3) / (double)a3;
        return 1;
    }
    // With the same sign at both ends, the derivative can reach zero between them only if its own
    // extremum, at t = -b / 3a, lies inside. Equal signs of a and b, or |b| >= |3a|, rule that
    // out.
    if (same_sign(s, c) && (same_sign(a, b) || std::llabs(b) >= std::llabs(a3)))
        return 0;
    double D = (double)b * (double)b - (double)a3 * (double)c;
    if (D < 0)
        return 0;
    double sq = std::sqrt(D);
    double t1 = (-(double)b - sq) / (double)a3;
    int n = 0;
    if (t1 > 0 && t1 < 1)
        pst[n++] = t1;
    // A zero root means t1 was a double root, reported once. When a3 is negative t2 is the smaller
    // of the two, so they change places to keep the order ascending.
    if (sq != 0) {
        double t2 = (-(double)b + sq) / (double)a3;
        if (t2 > 0 && t2 < 1) {
            if (a3 < 0 && n == 1) {
                pst[1] = pst[0];
                pst[0] = t2;
                n = 2;
            } else {
                pst[n++] = t2;
            }
        }
    }
    return n;
}

namespace {

// One coordinate of a cubic: the control values and its power-basis form.
struct cubic {
    double v0, v1, v2, v3;
    double a, b, c;

    cubic(fixed p0, fixed p1, fixed p2, fixed p3)
        : v0(p0), v1(p1), v2(p2), v3(p3), a(v3 - 3 * v2 + 3 * v1 - v0), b(3 * (v0 - 2 * v1 + v2)),
          c(3 * (v1 - v0))
    {
    }
    double at(double t) const
    {
        double u = 1 - t;
        return u * u * u * v0 + 3 * u * u * t * v1 + 3 * u * t * t * v2 + t * t * t * v3;
    }
    double derivative(double t) const { return 3 * a * t * t + 2 * b * t + c; }
};

// v + 0.5 truncated toward zero, saturated to the fixed range.
fixed round_half(double v)
{
    v += 0.5;
    if (!(v > -2147483648.0))
        return min_fixed;
    if (v >= 2147483647.0)
        return max_fixed;
    return (fixed)v;
}

}  // namespace

// Splits the curve where x or y turns back. The parameters from both coordinates are sorted and
// near-equal ones merged; each piece is then built from its two ends and the derivatives there.
// The pieces are added in order, so on a failure the earlier ones remain in ppath.
int qx_curve_monotonize(qx_path *ppath, const qx_curve_segment *pc)
{
    const qm_fixed_point p0 = ppath->position;
    double pst[4];
    int flags[4] = {};
    int nx = qx_curve_monotonic_points(p0.x, pc->p1.x, pc->p2.x, pc->pt.x, pst);
    int ny = qx_curve_monotonic_points(p0.y, pc->p1.y, pc->p2.y, pc->pt.y, pst + nx);
    int n = nx + ny;
    // 1 marks a split where x turns, 2 one where y turns; a merged split carries both bits.
    for (int i = 0; i < n; i++)
        flags[i] = i < nx ? 1 : 2;
    segment_notes notes = pc->notes;
    auto whole = [&] {
        return qx_path_add_curve_notes(ppath, pc->p1.x, pc->p1.y, pc->p2.x, pc->p2.y, pc->pt.x,
                                       pc->pt.y, notes);
    };
    if (n == 0)
        return whole();
    for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && pst[j] < pst[j - 1]; j--) {
            std::swap(pst[j], pst[j - 1]);
            std::swap(flags[j], flags[j - 1]);
        }
    int j0 = 0;
    while (j0 < n && pst[j0] < 1e-7)
        j0++;
    if (j0 == n)
        return whole();  // every split lies at the very start
    double kept[4];
    int kflags[4], m = 0;
    kept[m] = pst[j0];
    kflags[m++] = flags[j0];
    int np = pst[n - 1] > 0.9999999 ? n - 1 : n;
    for (int j = j0 + 1; j < np && kept[m - 1] < 0.9999999; j++) {
        // Splits closer than 1e-7 would leave a piece of almost no length, so they become one at
        // their mean, with the flags of both.
        if (pst[j] - kept[m - 1] < 1e-7) {
            kept[m - 1] = (kept[m - 1] + pst[j]) / 2;
            kflags[m - 1] |= flags[j];
        } else {
            kept[m] = pst[j];
            kflags[m++] = flags[j];
        }
    }

    const cubic cx(p0.x, pc->p1.x, pc->p2.x, pc->pt.x), cy(p0.y, pc->p1.y, pc->p2.y, pc->pt.y);
    double t0 = 0;
    qm_fixed_point start = p0;
    // The derivative at the previous split (rounded, 0 where that coordinate peaks).
    fixed d0x = 0, d0y = 0;
    for (int i = 0; i <= m; i++) {
        bool last = i == m;
        double t1 = last ? 1.0 : kept[i];
        double dt = t1 - t0;
        qm_fixed_point end = last ? pc->pt
                                  : qm_fixed_point{round_half(cx.at(t1)), round_half(cy.at(t1))};
        std::int64_t svx, svy, evx, evy;
        if (i == 0) {
            svx = round_half(((double)pc->p1.x - p0.x) * pst[0]);
            svy = round_half(((double)pc->p1.y - p0.y) * pst[0]);
        } else {
            // A Bezier control point lies a third of the derivative times the piece's parameter
            // length from its end: a derivative of 300 and dt = 0.5 give an offset of 50.
            svx = round_half(d0x * dt / 3);
            svy = round_half(d0y * dt / 3);
        }
        if (last) {
            evx = round_half(((double)pc->pt.x - pc->p2.x) * dt);
            evy = round_half(((double)pc->pt.y - pc->p2.y) * dt);
        } else {
            // The coordinate that turns here has a zero derivative by definition. Writing 0 rather
            // than the evaluated noise keeps the control points on both sides level with the
            // split.
            fixed dx = (kflags[i] & 1) ? 0 : round_half(cx.derivative(t1));
            fixed dy = (kflags[i] & 2) ? 0 : round_half(cy.derivative(t1));
            evx = round_half(dx * dt / 3);
            evy = round_half(dy * dt / 3);
            d0x = dx;
            d0y = dy;
        }
        std::int64_t chx = (std::int64_t)end.x - start.x, chy = (std::int64_t)end.y - start.y;
        // Near a sharp turn rounding can flip a short tangent vector. One that points against the
        // piece's chord is reversed, so that its control point does not fall behind the end it
        // belongs to.
        if ((double)svx * chx + (double)svy * chy < 0)
            svx = -svx, svy = -svy;
        if ((double)evx * chx + (double)evy * chy < 0)
            evx = -evx, evy = -evy;
        int code = qx_path_add_curve_notes(ppath, (fixed)(start.x + svx), (fixed)(start.y + svy),
                                           (fixed)(end.x - evx), (fixed)(end.y - evy), end.x, end.y,
                                           notes);
        if (code < 0)
            return code;
        notes |= sn_not_first;
        start = end;
        t0 = t1;
    }
    return 0;
}

// ---- Curve checks ----------------------------------------------------------

int qx_path__check_curves(const qx_path *ppath, int options, fixed fixed_flat)
{
    qm_fixed_point pt0 = {0, 0};
    for (const qx_segment *pseg = qx_path_first_subpath(ppath); pseg; pseg = pseg->next) {
        switch (pseg->type) {
        case s_start: {
            const qx_subpath *sub = static_cast<const qx_subpath *>(pseg);
            // The jump passes over the lines of such a subpath too, so they get no overflow test.
            // pt0 is set here because continue skips the assignment at the end of the loop.
            if (sub->curve_count == 0) {
                pseg = sub->last;  // nothing to check in this subpath
                pt0 = pseg->pt;
                continue;
            }
            break;
        }
        case s_curve: {
            const qx_curve_segment *pc = static_cast<const qx_curve_segment *>(pseg);
            if (options & pco_check_monotonic) {
                double t[2];
                if (qx_curve_monotonic_points(pt0.x, pc->p1.x, pc->p2.x, pc->pt.x, t) > 0 ||
                    qx_curve_monotonic_points(pt0.y, pc->p1.y, pc->p2.y, pc->pt.y, t) > 0)
                    return 0;
            }
            // k has to be computed first, since the range check of the coefficients takes it. A
            // curve whose ends are too far apart for a fixed difference fails as well.
            if (options & pco_check_small_curves) {
                fixed ax, bx, cx, ay, by, cy;
                int k = qx_curve_log2_samples(pt0.x, pt0.y, pc, fixed_flat);
                if (!curve_coeffs_ranged(pt0.x, pc->p1.x, pc->p2.x, pc->pt.x, pt0.y, pc->p1.y,
                                         pc->p2.y, pc->pt.y, &ax, &bx, &cx, &ay, &by, &cy, k) ||
                    qx_check_fixed_diff_overflow(pt0.x, pc->pt.x) ||
                    qx_check_fixed_diff_overflow(pt0.y, pc->pt.y))
                    return 0;
            }
            break;
        }
        case s_line:
            if (qx_check_fixed_diff_overflow(pt0.x, pseg->pt.x) ||
                qx_check_fixed_diff_overflow(pt0.y, pseg->pt.y))
                return 0;
            break;
        default:
            break;
        }
        pt0 = pseg->pt;
    }
    return 1;
}

// ---- Merging contacting contours ------------------------------------------

static constexpr int merge_subpath_window = 30;
// Limits the search between two contours to 50 x 50 segment pairs, counted back from their ends; a
// contact further from the end is not found.
static constexpr int merge_segment_window = 50;

namespace {

struct vline {
    fixed x0, y0, x1, y1;
};

// A line that counts: vertical, or one unit off vertical over more than a pixel.
bool qualifying_line(const qx_segment *seg, vline *v)
{
    if (seg->type != s_line)
        return false;
    v->x0 = seg->prev->pt.x;
    v->y0 = seg->prev->pt.y;
    v->x1 = seg->pt.x;
    v->y1 = seg->pt.y;
    std::int64_t dx = std::llabs((std::int64_t)v->x1 - v->x0);
    std::int64_t dy = std::llabs((std::int64_t)v->y1 - v->y0);
    return dx == 0 || (dx == 1 && dy > fixed_1);
}

bool lines_contact(const vline &a, const vline &b)
{
    if (!(a.x0 == b.x0 || a.x0 == b.x1 || a.x1 == b.x0 || a.x1 == b.x1))
        return false;
    // The lines must run in opposite directions, so that one contour can lead into the other and
    // back. A zero-length line goes neither way and is refused.
    bool a_up = a.y1 > a.y0, a_down = a.y1 < a.y0;
    bool b_up = b.y1 > b.y0, b_down = b.y1 < b.y0;
    if (!((a_up && b_down) || (a_down && b_up)))
        return false;
    fixed alo = a.y0 < a.y1 ? a.y0 : a.y1, ahi = a.y0 < a.y1 ? a.y1 : a.y0;
    fixed blo = b.y0 < b.y1 ? b.y0 : b.y1, bhi = b.y0 < b.y1 ? b.y1 : b.y0;
    return (alo > blo ? alo : blo) <= (ahi < bhi ? ahi : bhi);
}

// A pair of contacting lines of A and B, searched from their ends backwards.
bool find_contact(const qx_subpath *A, const qx_subpath *B, qx_segment **pa, qx_segment **pb)
{
    int na = 0;
    for (qx_segment *a = A->last; a != A && na < merge_segment_window; a = a->prev, na++) {
        vline va;
        if (!qualifying_line(a, &va))
            continue;
        int nb = 0;
        for (qx_segment *b = B->last; b != B && nb < merge_segment_window; b = b->prev, nb++) {
            vline vb;
            if (qualifying_line(b, &vb) && lines_contact(va, vb)) {
                *pa = a;
                *pb = b;
                return true;
            }
        }
    }
    return false;
}

const qx_subpath *next_subpath(const qx_subpath *sub)
{
    return static_cast<const qx_subpath *>(sub->last->next);
}

}  // namespace

// Moves B's contour into A, cross-connecting A's line a with B's line b.
static void merge_subpaths(qx_path *ppath, qx_subpath *A, qx_subpath *B, qx_segment *a,
                           qx_segment *b)
{
    qm_memory_t *smem = qm_memory_stable(ppath->memory);
    qx_path_segments *psegs = ppath->segments;
    // Unlink B's segments from the chain.
    qx_segment *before = B->prev, *after = B->last->next;
    before->next = after;
    if (after)
        after->prev = before;
    // The current subpath must not stay on B once B has left the chain. Walking back from the
    // segment before it finds the start of the preceding subpath.
    if (psegs->subpath_current == B) {
        qx_segment *s = before;
        while (s->type != s_start)
            s = s->prev;
        psegs->subpath_current = static_cast<qx_subpath *>(s);
    }
    // Close B's contour into a ring of segments.
    qx_segment *first = B->next, *last = B->last;
    // The start segment is not needed when the contour already returns to its point. An open
    // contour lacks that last line, so the start segment is turned into it: its point is just
    // where the line has to end.
    bool free_start = true;
    if (last->type == s_line_close) {
        last->type = s_line;
    } else if (!same_point(last->pt, B->pt)) {
        B->type = s_line;
        B->notes = sn_none;
        last->next = B;
        B->prev = last;
        last = B;
        free_start = false;
    }
    last->next = first;
    first->prev = last;
    A->curve_count += B->curve_count;
    if (free_start) {
        if (ppath->last_charpath_segment == B)
            ppath->last_charpath_segment = nullptr;
        qm_free_object(smem, B, "qx_path_merge_contacting_contours");
    }
    // Cut the ring before b and put it into A before a.
    qx_segment *ring_pred = b->prev;
    // b now starts where a did, and a starts where b did, which works because both lie along one
    // vertical. With a from (0, 0) to (0, 10) and b from (0, 8) to (0, 2), the outline goes (0,
    // 0), (0, 2), round B to (0, 8), then (0, 10).
    qx_segment *a_pred = a->prev;
    a_pred->next = b;
    b->prev = a_pred;
    ring_pred->next = a;
    a->prev = ring_pred;
    ppath->subpath_count--;
}

// Tests each contour against at most the 30 that follow it. A merged contour becomes part of A at
// once, so the next candidates are compared with the enlarged outline.
int qx_path_merge_contacting_contours(qx_path *ppath)
{
    qx_subpath *A = qx_path_first_subpath(ppath);
    bool merged = false;
    for (; A; A = const_cast<qx_subpath *>(next_subpath(A))) {
        qx_subpath *B = const_cast<qx_subpath *>(next_subpath(A));
        for (int i = 0; B && i < merge_subpath_window; i++) {
            // Read before the merge, which either frees B or turns it into an ordinary line inside
            // A.
            qx_subpath *nextB = const_cast<qx_subpath *>(next_subpath(B));
            qx_segment *a, *b;
            if (B->last != B && find_contact(A, B, &a, &b)) {
                merge_subpaths(ppath, A, B, a, b);
                merged = true;
            }
            B = nextB;
        }
    }
    // Segments have moved and some are gone: the cached box is rebuilt on demand.
    if (merged)
        ppath->box_last = nullptr;
    return 0;
}
