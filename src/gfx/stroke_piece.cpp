// The geometry of stroke pieces: corner points, thin widths, cap points,
// line intersection, the miter test, join points and the round caps and
// joins drawn as arcs.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/errors.h"
#include "gfx/stroke_piece.h"

namespace {

// The arc fraction that makes a cubic a quarter circle.
constexpr double quarter_arc_fraction = 0.5522847498307933;

inline qm_fixed_point pt_add(qm_fixed_point a, qm_fixed_point b)
{
    return {fixed_wrap_add(a.x, b.x), fixed_wrap_add(a.y, b.y)};
}
inline qm_fixed_point pt_sub(qm_fixed_point a, qm_fixed_point b)
{
    return {fixed_wrap_sub(a.x, b.x), fixed_wrap_sub(a.y, b.y)};
}
inline bool pt_eq(qm_fixed_point a, qm_fixed_point b) { return a.x == b.x && a.y == b.y; }

// A double truncated toward zero and saturated to the fixed range.
inline fixed sat_trunc(double v)
{
    // The test is negated so that NaN, which fails every ordered comparison, lands here as well
    // and gives 0 rather than min_fixed.
    if (!(v > -2147483648.0))
        return v != v ? 0 : min_fixed;
    if (v >= 2147483647.0)
        return max_fixed;
    // What is left lies strictly between the two bounds, so the cast is defined; it drops the
    // fraction, so -1.75 gives -1.
    return (fixed)v;
}

// The arc starts at the path's current point, so the caller must have brought the path there
// first. corner is where the tangents at the two ends meet.
int add_arc(qx_path *ppath, qm_fixed_point to, qm_fixed_point corner, double fraction)
{
    return qx_path_add_partial_arc_notes(ppath, to.x, to.y, corner.x, corner.y, fraction, sn_none);
}

}  // namespace

// Needs p, width and e.cdelta in place, and must run again after any of them changes. The signs
// differ between the ends so that o.co, o.ce, e.co, e.ce walk round the piece without crossing:
// from (0, 0) to (2560, 0) with width (0, 128) they are (0, 128), (0, -128), (2560, -128) and
// (2560, 128).
void compute_caps(stroke_piece *plp)
{
    plp->o.co = pt_add(plp->o.p, plp->width);
    plp->o.ce = pt_sub(plp->o.p, plp->width);
    plp->o.cdelta = {fixed_wrap_sub(0, plp->e.cdelta.x), fixed_wrap_sub(0, plp->e.cdelta.y)};
    plp->e.co = pt_sub(plp->e.p, plp->width);
    plp->e.ce = pt_add(plp->e.p, plp->width);
}

void set_thin_widths(stroke_piece *plp)
{
    // The differences are taken in 64 bits because two coordinates far apart on opposite sides of
    // zero would overflow 32.
    const std::int64_t dx = (std::int64_t)plp->e.p.x - plp->o.p.x;
    const std::int64_t dy = (std::int64_t)plp->e.p.y - plp->o.p.y;
    // The longer axis alone gives the direction, so the width is exactly horizontal or vertical.
    // Equal lengths and a zero-length piece fall to the vertical cases. In each case width is
    // e.cdelta turned by the same quarter turn, (x, y) to (-y, x), which keeps the corner order of
    // compute_caps.
    if (std::llabs(dx) > std::llabs(dy)) {
        const fixed s = dx < 0 ? -fixed_half : fixed_half;
        plp->e.cdelta = {s, 0};
        plp->width = {0, s};
    } else if (dy >= 0) {
        plp->e.cdelta = {0, fixed_half};
        plp->width = {-fixed_half, 0};
    } else {
        plp->e.cdelta = {0, -fixed_half};
        plp->width = {fixed_half, 0};
    }
}

// Points run from the co side to the ce side, so they can be appended directly to an outline that
// walks round the piece. A round cap ends in the error here, so callers must send it to
// add_pie_cap or add_round_cap instead.
int cap_points(int cap, const stroke_end *endp, qm_fixed_point *pts)
{
    switch (cap) {
    case qm_cap_butt:
        pts[0] = endp->co;
        pts[1] = endp->ce;
        return 2;
    case qm_cap_square:
        pts[0] = pt_add(endp->co, endp->cdelta);
        pts[1] = pt_add(endp->ce, endp->cdelta);
        return 2;
    case qm_cap_triangle:
        pts[0] = endp->co;
        pts[1] = pt_add(endp->p, endp->cdelta);
        pts[2] = endp->ce;
        return 3;
    default:
        qm_return_error(qm_error_unregistered);
    }
}

int add_points(qx_path *ppath, const qm_fixed_point *points, int npoints, bool moveto_first)
{
    // With a moveto the first point is consumed here, so npoints must be at least 1. Without one,
    // the points continue from wherever the path stands.
    if (moveto_first) {
        int code = qx_path_add_point(ppath, points[0].x, points[0].y);
        if (code < 0)
            return code;
        return qx_path_add_lines_notes(ppath, points + 1, npoints - 1, sn_none);
    }
    return qx_path_add_lines_notes(ppath, points, npoints, sn_none);
}

// Solves p1 + t * d1 = p2 + s * d2 by determinants. With p1 (0, 0), d1 (256, 0), p2 (512, -512)
// and d2 (0, 256), denom is 65536 and t is 2, which gives the point (512, 0); s is 2 as well, so
// the result is 0.
int line_intersect(const qm_fixed_point *pp1, const qm_fixed_point *pd1, const qm_fixed_point *pp2,
                   const qm_fixed_point *pd2, qm_fixed_point *pi)
{
    const double u1 = pd1->x, v1 = pd1->y;
    const double u2 = pd2->x, v2 = pd2->y;
    const double denom = u1 * v2 - v1 * u2;
    const double xdiff = fixed_wrap_sub(pp2->x, pp1->x);
    const double ydiff = fixed_wrap_sub(pp2->y, pp1->y);
    const double limit = std::fabs(denom) * 2147483647.0;
    // A zero denom makes limit 0, which no absolute value is below, so parallel lines leave here
    // before the division.
    if (!(std::fabs(xdiff) < limit && std::fabs(ydiff) < limit))
        return -1;
    const double t = (v2 * xdiff - u2 * ydiff) / denom;
    pi->x = sat_trunc(pp1->x + std::trunc(u1 * t));
    pi->y = sat_trunc(pp1->y + std::trunc(v1 * t));
    // The sign of s is read by comparing its numerator's sign with that of denom, which saves a
    // second division.
    return t >= 0 && ((v1 * xdiff >= u1 * ydiff) == (denom >= 0)) ? 0 : 1;
}

// Both vectors are made to point at the join, so num / denom is the tangent of the angle between
// the segments, which is compared with miter_check. For vectors (256, 0) and (256, 256) with ccw0
// true, num is 65536 and denom -65536; flipping both signs gives a tangent of -1, an angle of 135
// degrees.
int check_miter(const qx_line_params *pgs_lp, const stroke_piece *plp, const stroke_piece *nplp,
                const qm_matrix *pmat, const qm_fixed_point *outp, const qm_fixed_point *np,
                qm_fixed_point *mpt, bool ccw0)
{
    double dx1 = plp->vector.x, dy1 = plp->vector.y;
    double dx2 = -(double)nplp->vector.x, dy2 = -(double)nplp->vector.y;
    bool ccw = ccw0;
    if (pmat) {
        qm_point pt;
        int code = qm_distance_transform_inverse(dx1, dy1, pmat, &pt);
        if (code < 0)
            return code;
        dx1 = pt.x, dy1 = pt.y;
        if ((code = qm_distance_transform_inverse(dx2, dy2, pmat, &pt)) < 0)
            return code;
        dx2 = pt.x, dy2 = pt.y;
        // The transform may mirror the turn, so the caller's ccw0 no longer applies and the sense
        // is worked out again from the user space vectors.
        ccw = dy1 * dx2 > dx1 * dy2;
    }
    double num = dy1 * dx2 - dx1 * dy2;
    if (!ccw)
        num = -num;
    double denom = dx1 * dx2 + dy1 * dy2;
    // Both are zero when one of the vectors has no length, and then there is no angle to test.
    if (num == 0 && denom == 0)
        qm_return_error(qm_error_unregistered);
    // With denom kept at zero or above, a negative num marks an angle over 90 degrees, and the
    // tests below can multiply by denom instead of dividing.
    if (denom < 0)
        num = -num, denom = -denom;
    const double check = pgs_lp->miter_check;
    // A positive check is a limit below 90 degrees, so wider angles pass outright. Otherwise only
    // angles over 90 degrees can pass, and there the tangent rises towards 0 as the join
    // straightens.
    const bool wanted = check > 0 ? (num < 0 || num >= denom * check)
                                  : (num < 0 && num >= denom * check);
    if (!wanted)
        return 1;

    // Cap deltas too short to give a direction are replaced by the vectors.
    qm_fixed_point d1 = plp->e.cdelta, d2 = nplp->o.cdelta;
    auto long_direction = [](qm_fixed_point v, bool negate, qm_fixed_point *d) {
        if ((std::int64_t)std::llabs(d->x) + std::llabs(d->y) > 15 || (v.x == 0 && v.y == 0))
            return;
        // The vector is scaled so that its larger component becomes 65536: (1024, -512) gives
        // (65536, -32768). The next piece's vector is negated because o.cdelta points back out of
        // its origin.
        const double m = std::max(std::fabs((double)v.x), std::fabs((double)v.y));
        const float s = (float)(65536.0 / m);
        double vx = v.x, vy = v.y;
        if (negate)
            vx = -vx, vy = -vy;
        d->x = sat_trunc((float)(vx * s));
        d->y = sat_trunc((float)(vy * s));
    };
    long_direction(plp->vector, false, &d1);
    long_direction(nplp->vector, true, &d2);
    // Parallel lines and a meeting point behind a corner both mean no miter. mpt may have been
    // written even so, hence callers use it only on 0.
    return line_intersect(outp, &d1, np, &d2, mpt) == 0 ? 0 : 1;
}

// The points go from e.co to e.ce, passing the shared centre on the inner side and the next
// piece's corner on the outer side. outp and np mark the two outer corners, this piece's and the
// next's.
int line_join_points(const qx_line_params *pgs_lp, const stroke_piece *plp,
                     const stroke_piece *nplp, qm_fixed_point *join_points, const qm_matrix *pmat,
                     int join, bool reflected)
{
    const bool ccw = (double)plp->width.x * nplp->width.y > (double)nplp->width.x * plp->width.y;
    const bool turn = ccw != reflected;
    qm_fixed_point *outp, *np;
    join_points[0] = plp->e.co;
    join_points[3] = plp->e.ce;
    if (!turn) {
        join_points[1] = nplp->o.p;
        join_points[2] = nplp->o.co;
        outp = &join_points[3];
        np = &join_points[2];
    } else {
        join_points[1] = nplp->o.ce;
        join_points[2] = nplp->o.p;
        outp = &join_points[0];
        np = &join_points[1];
    }
    if (join == qm_join_triangle) {
        // The tip completes a parallelogram on the two outer corners and the centre: corners (0,
        // -128) and (128, 0) around (0, 0) give (128, -128). It is computed before the points
        // shift, since outp and np point into the array.
        const qm_fixed_point t = pt_sub(pt_add(*outp, *np), nplp->o.p);
        join_points[4] = join_points[3];
        if (!turn) {
            join_points[3] = t;
        } else {
            join_points[3] = join_points[2];
            join_points[2] = join_points[1];
            join_points[1] = t;
        }
        return 5;
    }
    if (join != qm_join_miter)
        return 4;
    // Corners within the same half pixel need no miter.
    if ((outp->x >> 7) == (np->x >> 7) && (outp->y >> 7) == (np->y >> 7))
        return 4;
    qm_fixed_point mpt;
    int code = check_miter(pgs_lp, plp, nplp, pmat, outp, np, &mpt, ccw);
    if (code < 0)
        return code;
    // The miter point can replace the corner outright, because the corner lies on the straight
    // edge that leads to it.
    if (code == 0)
        *outp = mpt;
    return 4;
}

// The path must already stand at co.
int add_round_cap(qx_path *ppath, const stroke_end *endp)
{
    const qm_fixed_point p = endp->p, cd = endp->cdelta;
    const qm_fixed_point co = endp->co, ce = endp->ce;
    int code;
    if ((code = add_arc(ppath, pt_add(p, cd), pt_add(co, cd), quarter_arc_fraction)) < 0 ||
        (code = add_arc(ppath, ce, pt_add(ce, cd), quarter_arc_fraction)) < 0 ||
        (code = add_arc(ppath, pt_sub(p, cd), pt_sub(ce, cd), quarter_arc_fraction)) < 0 ||
        (code = add_arc(ppath, co, pt_sub(co, cd), quarter_arc_fraction)) < 0)
        return code;
    return qx_path_add_line(ppath, ce.x, ce.y);
}

int add_pie_cap(qx_path *ppath, const stroke_end *endp)
{
    const qm_fixed_point p = endp->p, cd = endp->cdelta;
    const qm_fixed_point co = endp->co, ce = endp->ce;
    int code;
    if ((code = add_arc(ppath, pt_add(p, cd), pt_add(co, cd), quarter_arc_fraction)) < 0 ||
        (code = add_arc(ppath, ce, pt_add(ce, cd), quarter_arc_fraction)) < 0)
        return code;
    return qx_path_add_line(ppath, ce.x, ce.y);
}

// The path must already stand at current_orig. final_tangent points backwards out of the next
// piece, so for a straight run it is opposite to current_tangent, and the dot product turns
// positive once the turn passes a right angle.
int do_pie_join(qx_path *ppath, const qm_fixed_point *centre, const qm_fixed_point *current_orig,
                const qm_fixed_point *current_tangent, const qm_fixed_point *final,
                const qm_fixed_point *final_tangent, bool ccw, const qm_fixed_point *width)
{
    qm_fixed_point start = *current_orig, u = *current_tangent;
    const qm_fixed_point v = *final_tangent;
    int code;
    if ((double)u.x * v.x + (double)u.y * v.y > 0) {
        // More than a right angle: a quarter circle first.
        const qm_fixed_point next = pt_add(*centre, u);
        if ((code = add_arc(ppath, next, pt_add(start, u), quarter_arc_fraction)) < 0)
            return code;
        start = next;
        // The direction turns a quarter along with the arc: (128, 0) becomes (0, 128) when ccw and
        // (0, -128) otherwise.
        u = ccw ? qm_fixed_point{fixed_wrap_sub(0, u.y), u.x}
                : qm_fixed_point{u.y, fixed_wrap_sub(0, u.x)};
    }
    qm_fixed_point m;
    if (line_intersect(&start, &u, final, &v, &m) != 0)
        return qx_path_add_line(ppath, final->x, final->y);
    const double dx = (double)m.x - start.x, dy = (double)m.y - start.y;
    const double wx = width->x, wy = width->y;
    const double w2 = wx * wx + wy * wy;
    if (w2 == 0)
        return qx_path_add_line(ppath, final->x, final->y);
    // The tangent length over the radius is the tangent of half the arc's angle, so r is the
    // secant of that half. For a right angle r is 1.41421 and the fraction 0.55228, the same as
    // quarter_arc_fraction.
    const double r = std::sqrt((dx * dx + dy * dy) / w2 + 1);
    return add_arc(ppath, *final, m, (4.0 / 3.0) / (r + 1));
}

// The path must stand at plp->e.co and is left at plp->e.ce, so the caller can close the outline
// straight after.
int add_pie_join(qx_path *ppath, const stroke_piece *plp, const stroke_piece *nplp, bool reflected,
                 bool cap)
{
    const double l = (double)plp->width.x * nplp->width.y;
    const double r = (double)nplp->width.x * plp->width.y;
    int code;
    // Parallel widths mean the path runs straight on or doubles back, and the cross product can't
    // tell which, so a round join gets the whole half circle.
    if (l == r) {
        if (cap)
            return add_pie_cap(ppath, &plp->e);
        return qx_path_add_line(ppath, plp->e.ce.x, plp->e.ce.y);
    }
    // Here the outer side is ce, so the arc is walked backwards, from the next piece's corner to
    // this one's, with the two tangents swapped to match.
    if (reflected == (l > r)) {
        if ((code = qx_path_add_line(ppath, plp->e.p.x, plp->e.p.y)) < 0 ||
            (code = qx_path_add_line(ppath, nplp->o.co.x, nplp->o.co.y)) < 0)
            return code;
        if (pt_eq(nplp->o.co, plp->e.ce))
            return 0;
        return do_pie_join(ppath, &plp->e.p, &nplp->o.co, &nplp->o.cdelta, &plp->e.ce,
                           &plp->e.cdelta, !reflected, &plp->width);
    }
    if (pt_eq(plp->e.co, nplp->o.ce))
        return qx_path_add_line(ppath, plp->e.ce.x, plp->e.ce.y);
    if ((code = do_pie_join(ppath, &plp->e.p, &plp->e.co, &plp->e.cdelta, &nplp->o.ce,
                            &nplp->o.cdelta, !reflected, &plp->width)) < 0 ||
        (code = qx_path_add_line(ppath, plp->e.p.x, plp->e.p.y)) < 0)
        return code;
    return qx_path_add_line(ppath, plp->e.ce.x, plp->e.ce.y);
}
