// The renderer of radial shadings (type 3): the circles K(s) with centre
// c0 + s (c1 - c0) and radius r0 + s (r1 - r0), later circles over earlier
// ones. Annuli between two circles go to the patch engine as four tensor
// patches each; the extensions before s = 0 and after s = 1 are annuli out to
// a circle beyond the rectangle, cones through their apex, or, for a flat
// cone, two triangles. When the rectangle is small beside the shading, the
// range of s that can reach it is worked out first and only that is painted.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/errors.h"
#include "color/color_space.h"
#include "gfx/gstate.h"
#include "gfx/path_arc.h"
#include "shading/shade_render.h"

// The entry point at the end compares the rough area of the shading with the rectangle, then
// paints either everything (start extension, main annulus, end extension) or just the pieces that
// radial_span_plan lists. The planner works in shading space and gathers, in one
// radial_shading_span_t, the values of s whose circles meet a corner or side of the rectangle. The
// painters share a radial_ctx and mostly end in R_tensor_annulus, which trims circles to the
// device range before making patches. The fill state must be begun before any painter runs and
// ended after the last one, also on errors.
void qm_point_transform2fixed_clamped(const qm_matrix_fixed *pmat, double x, double y,
                                      qm_fixed_point *ppt)
{
    qm_point p;
    qm_point_transform(x, y, pmat, &p);
    const double lim = 8387607.99609375;
    auto conv = [lim](double v) {
        if (!(v == v))
            return (fixed)0;
        v = std::clamp(v, -lim, lim);
        return (fixed)(v * fixed_1);
    };
    ppt->x = conv(p.x);
    ppt->y = conv(p.y);
}

// The distance to the farthest corner, so a disk of this radius about (x, y) covers the whole
// rectangle wherever the point lies. For the rectangle 0..3 by 0..4 and the point (0, 0) it is 5.
double R_rect_radius(const qm_rect *rect, double x, double y)
{
    double r = 0;
    for (double cx : {rect->p.x, rect->q.x})
        for (double cy : {rect->p.y, rect->q.y})
            r = std::max(r, std::hypot(cx - x, cy - y));
    return r;
}

// Follows the circles past the second one until they have left the rectangle along the axis of
// larger movement. R_extensions comes here only when the radii differ by at most a third of the
// centre distance; the larger of dx and dy is at least 0.7 of that distance, so the zero tests
// below stay quiet for it.
int R_outer_circle(const qm_rect *rect, double x0, double y0, double r0, double x1, double y1,
                   double r1, double *x2, double *y2, double *r2)
{
    const double dx = x1 - x0, dy = y1 - y0;
    double d1, d2, sp, sq;
    if (std::fabs(dx) > std::fabs(dy)) {
        d1 = dx + r1 - r0;
        d2 = dx - r1 + r0;
        if (d1 == 0 || d2 == 0)
            return qm_error_here(qm_error_unregistered);
        // At sp the right edge of the circle is on the left side of the rectangle; at sq the left
        // edge is on the right side. With centres 0 and 4, both radii 1 and a rectangle from 0 to
        // 10, sp is -0.25 and sq is 11 / 4 = 2.75: centre 11, left edge exactly at 10.
        sp = (rect->p.x - x0 - r0) / d1;
        sq = (rect->q.x - x0 + r0) / d2;
    } else {
        d1 = dy + r1 - r0;
        d2 = dy - r1 + r0;
        if (d1 == 0 || d2 == 0)
            return qm_error_here(qm_error_unregistered);
        sp = (rect->p.y - y0 - r0) / d1;
        sq = (rect->q.y - y0 + r0) / d2;
    }
    // Only values from 1 on lie in the extension. If neither qualifies, s stays 1 and the result
    // is the second circle itself, which R_extensions takes as nothing to paint.
    double s;
    if (sp >= 1 && sq >= 1)
        s = std::max(sp, sq);
    else if (sp >= 1)
        s = sp;
    else if (sq >= 1)
        s = sq;
    else
        s = 1;
    // Shrinking circles may reach radius 0 before they leave the rectangle. The extension then
    // ends at the apex, since a negative radius has no circle.
    if (r0 + (r1 - r0) * s < 0) {
        s = r0 / (r0 - r1);
        *r2 = 0;
    } else {
        *r2 = r0 + (r1 - r0) * s;
    }
    *x2 = x0 + (x1 - x0) * s;
    *y2 = y0 + (y1 - y0) * s;
    return 0;
}

// ---- The reachable range of s --------------------------------------------------------------

namespace {

// Index 0 of the paired fields belongs to the smaller root of each equation and index 1 to the
// larger one. The spans only ever widen, so one object can collect the results of several passes.
struct radial_shading_span_t {
    double x0, y0, x1, y1;
    struct {
        double min, max;
    } span[2];
    // The s at which the radius is 0; it holds a value only when apex_valid is set.
    double apex;
    int apex_valid;
    int present[2];
    // Stays 0 when no contact recorded for this root passed the direction test in store_roots;
    // radial_span_plan then stretches that span to the apex.
    int outward[2];
    qm_point corner[6];  // a closed ring: corner i has i - 1 before and i + 1 after it
};

void store_roots(radial_shading_span_t *sp, const bool valid[2], const double roots[2], double r0,
                 int i, bool is_corner)
{
    for (int k = 0; k < 2; ++k) {
        if (!valid[k])
            continue;
        const double s = roots[k];
        if (sp->apex_valid) {
            // Keeps the side of the apex where the radius is not negative. With radii 1 and 3 the
            // apex is -0.5, and a root at -1 (radius -1) is dropped; with radii 3 and 1 it is 1.5,
            // and a root at 2 is dropped.
            if (sp->apex <= 0 || r0 == 0) {
                if (s < sp->apex)
                    continue;
            } else if (s > sp->apex) {
                continue;
            }
        }
        const qm_point c = {sp->x0 + s * (sp->x1 - sp->x0), sp->y0 + s * (sp->y1 - sp->y0)};
        // v points from the circle's centre to the corner, and a from the corner to the one before
        // it. The index i must be 1 to 4, or the neighbours fall outside the ring.
        const qm_point v = {sp->corner[i].x - c.x, sp->corner[i].y - c.y};
        const qm_point a = {sp->corner[i - 1].x - sp->corner[i].x,
                            sp->corner[i - 1].y - sp->corner[i].y};
        if (is_corner) {
            const qm_point b = {sp->corner[i + 1].x - sp->corner[i].x,
                                sp->corner[i + 1].y - sp->corner[i].y};
            // Both sides leaving the corner point away from the centre, or at most at right angles
            // to v, so the rectangle lies on the outer side of the circle there and growing
            // circles enter it through this corner.
            if (a.x * v.x + a.y * v.y >= 0 && b.x * v.x + b.y * v.y >= 0)
                sp->outward[k] = 1;
        } else if (v.x * a.y - v.y * a.x < 0) {
            sp->outward[k] = 1;
        }
        if (!sp->present[k]) {
            sp->span[k].min = sp->span[k].max = s;
            sp->present[k] = 1;
        } else {
            sp->span[k].min = std::min(sp->span[k].min, s);
            sp->span[k].max = std::max(sp->span[k].max, s);
        }
    }
}

// The circles through corner i: 15 for two roots, 11 for the one root of
// the linear case, -1 for none.
int span_point(radial_shading_span_t *sp, int i, double r0, double r1)
{
    // The corner is on circle s when its distance from the centre equals the radius, which gives A
    // s^2 - 2 B s + E = 0. With centres (0, 0) and (4, 0), both radii 1 and the corner (10, 0), A
    // = 16, B = 40, E = 99 and q = 4, so s is 2.25 or 2.75: centres 9 and 11, each one unit away.
    const qm_point p = {sp->corner[i].x - sp->x0, sp->corner[i].y - sp->y0};
    const qm_point dc = {sp->x1 - sp->x0, sp->y1 - sp->y0};
    const double dr = r1 - r0;
    const double A = dc.x * dc.x + dc.y * dc.y - (r0 - r1) * (r0 - r1);
    const double B = dc.x * p.x + dc.y * p.y + dr * r0;
    const double E = p.x * p.x + p.y * p.y - r0 * r0;
    if (std::fabs(A) >= 1e-8) {
        const double D = B * B - A * E;
        if (D < 0)
            return -1;
        const double q = std::sqrt(D);
        double roots[2] = {(B - q) / A, (B + q) / A};
        // A is negative when one end circle contains the other, and dividing by it reverses the
        // order. Without the swap, roots of the two families would mix in the spans.
        if (roots[0] > roots[1])
            std::swap(roots[0], roots[1]);
        const bool valid[2] = {true, true};
        store_roots(sp, valid, roots, r0, i, true);
        return 15;
    }
    // -2 B s + E = 0: one circle through the corner, none when B is 0.
    if (B != 0) {
        // The single root goes into both slots, so both spans widen alike.
        const double roots[2] = {E / (2 * B), E / (2 * B)};
        const bool valid[2] = {true, true};
        store_roots(sp, valid, roots, r0, i, true);
    }
    return 11;
}

// The circles touching the line of side i (corner i to corner i + 1) at a
// point of the side, its ends included.
void span_side(radial_shading_span_t *sp, int i, double r0, double r1)
{
    const qm_point &a = sp->corner[i];
    const qm_point &b = sp->corner[i + 1];
    const bool vertical = a.x == b.x;
    // Only the coordinate across the side matters: c is the line's offset from the first centre
    // and g the centre's movement towards it. Touching means c = g s + r or c = g s - r with r =
    // r0 + s (r1 - r0), and each equation is linear in s. A zero divisor means the gap to the line
    // never changes, so that root is marked invalid.
    const double c = vertical ? a.x - sp->x0 : a.y - sp->y0;
    const double g = vertical ? sp->x1 - sp->x0 : sp->y1 - sp->y0;
    double roots[2];
    bool valid[2];
    const double d0 = g + r1 - r0, d1 = g - r1 + r0;
    valid[0] = d0 != 0;
    valid[1] = d1 != 0;
    roots[0] = valid[0] ? (c - r0) / d0 : 0;
    roots[1] = valid[1] ? (c + r0) / d1 : 0;
    if (valid[0] && valid[1] && roots[0] > roots[1])
        std::swap(roots[0], roots[1]);
    for (int k = 0; k < 2; ++k) {
        if (!valid[k])
            continue;
        const double s = roots[k];
        // The touching point lies across from the centre at s.
        const double t = vertical ? sp->y0 + s * (sp->y1 - sp->y0) : sp->x0 + s * (sp->x1 - sp->x0);
        const double lo = vertical ? std::min(a.y, b.y) : std::min(a.x, b.x);
        const double hi = vertical ? std::max(a.y, b.y) : std::max(a.x, b.x);
        // Written as a negated test so that a NaN position also counts as off the side.
        if (!(t >= lo && t <= hi))
            valid[k] = false;
    }
    store_roots(sp, valid, roots, r0, i, false);
}

// Every corner must give the same kind of answer, otherwise the spans can't bound the rectangle
// and the result is -1. Contacts found before such an exit stay in sp, so the caller has to
// discard it. Sides are tried after the corners because a circle can touch the middle of a side
// without passing through a corner.
int span_extended(radial_shading_span_t *sp, double r0, double r1)
{
    const int code = span_point(sp, 1, r0, r1);
    if (code == -1)
        return -1;
    for (int i = 2; i <= 4; ++i)
        if (span_point(sp, i, r0, r1) != code)
            return -1;
    for (int i = 1; i <= 4; ++i)
        span_side(sp, i, r0, r1);
    return code;
}

}  // namespace

// Returns 0 when no range could be settled, and the caller must then ignore the plan and paint the
// whole shading. A return of 1 with no annuli, no extensions and const_t at -1 is a valid plan
// that paints nothing.
int radial_span_plan(const qm_rect *rect, const float Coords[6], const int Extend[2],
                     radial_span_plan_t *plan)
{
    *plan = radial_span_plan_t{};
    const double r0 = Coords[2], r1 = Coords[5];
    radial_shading_span_t sp{};
    sp.x0 = Coords[0];
    sp.y0 = Coords[1];
    sp.x1 = Coords[3];
    sp.y1 = Coords[4];
    const qm_point ring[6] = {{rect->p.x, rect->p.y}, {rect->p.x, rect->q.y},
                              {rect->q.x, rect->q.y}, {rect->q.x, rect->p.y},
                              {rect->p.x, rect->p.y}, {rect->p.x, rect->q.y}};
    std::copy(ring, ring + 6, sp.corner);
    // Nearly equal radii would put the apex at a huge or infinite s, so no root is filtered by it
    // then.
    if (std::fabs(r1 - r0) > 1e-7 * std::fabs(r0 + r1)) {
        sp.apex_valid = 1;
        sp.apex = -r0 / (r1 - r0);
    }
    // The four passes cover each pairing of radii scaled up or down by 2 per cent, and all add to
    // the same spans, which leaves a margin around the contacts. The apex keeps the value from the
    // real radii.
    const int c1 = span_extended(&sp, r0 / 1.02, r1 * 1.02);
    const int c2 = span_extended(&sp, r0 / 1.02, r1 / 1.02);
    const int c3 = span_extended(&sp, r0 * 1.02, r1 * 1.02);
    const int c4 = span_extended(&sp, r0 * 1.02, r1 / 1.02);
    if (c1 == -1 || c2 != c1 || c3 != c1 || c4 == -1)
        return 0;
    // Without an outward contact the small circles near the apex may lie wholly inside the
    // rectangle and meet no side of it, so the span is carried on to the apex, at whichever end
    // the radius shrinks.
    for (int k = 0; k < 2; ++k) {
        if (!sp.present[k] || sp.outward[k])
            continue;
        if (r1 > r0)
            sp.span[k].min = sp.apex;
        else if (r0 > r1)
            sp.span[k].max = sp.apex;
    }
    // Bit 1 means some circles lie before s = 0 and bit 8 after s = 1; bits 2 and 4 mean that the
    // first and second span reach into 0..1. Spans of -0.5..0.2 and 0.8..1.4 set all four: both
    // extensions and the two annuli 0..0.2 and 0.8..1.
    int mode = 0;
    for (int k = 0; k < 2; ++k) {
        if (sp.present[k] && sp.span[k].min < 0)
            mode |= 1;
        if (sp.present[k] && sp.span[k].max > 1)
            mode |= 8;
        if (sp.present[k] && sp.span[k].max > 0 && sp.span[k].min < 1)
            mode |= k == 0 ? 2 : 4;
    }
    plan->const_t = -1;
    // Only one extension reaches the rectangle, so a single end colour is enough. When that end
    // isn't extended, const_t stays -1 and nothing is painted.
    if (mode == 1 || mode == 8) {
        const int e = mode == 1 ? 0 : 1;
        plan->const_t = Extend[e] ? e : -1;
        return 1;
    }
    plan->before = (mode & 1) != 0;
    plan->after = (mode & 8) != 0;
    // Each range in s, clamped to 0..1; a wide or empty one is the whole annulus.
    auto add = [plan](double a, double b) {
        a = std::clamp(a, 0.0, 1.0);
        b = std::clamp(b, 0.0, 1.0);
        const bool shortened = !(b - a == 0 || b - a > 0.3);
        if (!shortened) {
            a = 0;
            b = 1;
        }
        plan->a[plan->n_annuli] = a;
        plan->b[plan->n_annuli] = b;
        ++plan->n_annuli;
        return shortened;
    };
    bool bit4 = (mode & 4) != 0;
    if (mode & 2) {
        // Overlapping spans become one piece, so the shared circles are not painted twice.
        // Separate ones are added with the smaller s first, which keeps later circles on top; if
        // the first already became the whole annulus, the second is dropped.
        if (bit4 && sp.span[0].max >= sp.span[1].min) {
            add(sp.span[0].min, sp.span[1].max);
            bit4 = false;
        } else if (!add(sp.span[0].min, sp.span[0].max)) {
            bit4 = false;
        }
    }
    if (bit4)
        add(sp.span[1].min, sp.span[1].max);
    return 1;
}

// ---- Painting --------------------------------------------------------------------------------

namespace {

// Borrowed pointers for the length of one fill. The rectangle is in the shading's own space, the
// clip in device space.
struct radial_ctx {
    patch_fill_state_t *pfs;
    const qm_shading_radial_t *psh;
    const qm_rect *rect;
    const qm_fixed_rect *clip;
};

// A point that can't be represented is pinned to the edge of the range instead of failing the
// whole patch.
void to_fixed(const radial_ctx &rc, const qm_point &p, qm_fixed_point *pf)
{
    const qm_matrix_fixed *ctm = &qx_imager(rc.pfs->pis)->ctm;
    if (qm_point_transform2fixed(ctm, p.x, p.y, pf) < 0)
        qm_point_transform2fixed_clamped(ctm, p.x, p.y, pf);
}

// The range of s over 0..1 in which the circle from (x0, y0, r0) to (x1, y1,
// r1) lies in device space within lim pixels of the origin; false when it
// never does. The circle's device box is its centre's image, widened by the
// radius times each row's length, all linear in s.
bool circles_in_range(const qm_matrix &m, double x0, double y0, double r0, double x1, double y1,
                      double r1, double lim, double *plo, double *phi)
{
    double lo = 0, hi = 1;
    const double ex = std::hypot(m.xx, m.yx), ey = std::hypot(m.xy, m.yy);
    const double cx0 = x0 * m.xx + y0 * m.yx + m.tx, cx1 = x1 * m.xx + y1 * m.yx + m.tx;
    const double cy0 = x0 * m.xy + y0 * m.yy + m.ty, cy1 = x1 * m.xy + y1 * m.yy + m.ty;
    // Each bound a + b s <= lim.
    const double bounds[4][2] = {{cx0 + r0 * ex, cx1 + r1 * ex - (cx0 + r0 * ex)},
                                 {-(cx0 - r0 * ex), -(cx1 - r1 * ex) + (cx0 - r0 * ex)},
                                 {cy0 + r0 * ey, cy1 + r1 * ey - (cy0 + r0 * ey)},
                                 {-(cy0 - r0 * ey), -(cy1 - r1 * ey) + (cy0 - r0 * ey)}};
    for (const auto &ab : bounds) {
        const double a = ab[0], b = ab[1];
        if (!(a == a) || !(b == b))
            return false;
        // A bound that doesn't change with s either holds for the whole range or rules it all out.
        // Otherwise the sign of b decides which end moves: a = 0, b = 16000000 and lim = 8000000
        // lower hi to 0.5.
        if (b == 0) {
            if (a > lim)
                return false;
        } else if (b > 0) {
            hi = std::min(hi, (lim - a) / b);
        } else {
            lo = std::max(lo, (lim - a) / b);
        }
    }
    *plo = lo;
    *phi = hi;
    return lo <= hi;
}

int R_tensor_annulus_in_range(const radial_ctx &rc, double x0, double y0, double r0, double t0,
                              double x1, double y1, double r1, double t1);

// The annulus, limited to the circles that fit the device coordinate range:
// a larger circle cannot be painted in its true shape.
int R_tensor_annulus(const radial_ctx &rc, double x0, double y0, double r0, double t0, double x1,
                     double y1, double r1, double t1)
{
    double lo, hi;
    if (!circles_in_range(qx_imager(rc.pfs->pis)->ctm, x0, y0, r0, x1, y1, r1, 8000000.0, &lo, &hi))
        return 0;
    if (lo > 0 || hi < 1) {
        // The centre, radius and t are all cut at the same s, so the circles that remain keep the
        // colours they had in the full annulus.
        auto at = [](double v0, double v1, double s) { return v0 + s * (v1 - v0); };
        return R_tensor_annulus_in_range(rc, at(x0, x1, lo), at(y0, y1, lo), at(r0, r1, lo),
                                         at(t0, t1, lo), at(x0, x1, hi), at(y0, y1, hi),
                                         at(r0, r1, hi), at(t0, t1, hi));
    }
    return R_tensor_annulus_in_range(rc, x0, y0, r0, t0, x1, y1, r1, t1);
}

// Each turn of the loop paints one quadrant, bounded by an arc on each circle and two straight
// joins. Equal t0 and t1 give a single colour, and a radius of 0 shrinks an arc to a point, which
// is how disks and cone tips are painted.
int R_tensor_annulus_in_range(const radial_ctx &rc, double x0, double y0, double r0, double t0,
                              double x1, double y1, double r1, double t1)
{
    const double dx = x1 - x0, dy = y1 - y0;
    const double d = std::hypot(dx, dy);
    qm_point p;
    int B;
    // True when one circle contains the other. Otherwise p starts square to the main direction of
    // movement, so that quadrants 0 and 3 lie on one side of that direction and 1 and 2 on the
    // other.
    if (r1 >= r0 + d || r1 + d <= r0) {
        p = {0, -1};
        B = 1;
    } else {
        B = 0;
        if (std::fabs(dx) >= std::fabs(dy))
            p = dx > 0 ? qm_point{0, -1} : qm_point{0, 1};
        else
            p = dy > 0 ? qm_point{1, 0} : qm_point{-1, 0};
    }
    const qm_point c0 = {x0, y0}, c1 = {x1, y1};
    for (int i = 0; i < 4; ++i) {
        const qm_point q = {-p.y, p.x};
        qm_point a0[4], a1[4];
        // The two arcs take p and q in opposite order, so the outline runs along one circle and
        // returns along the other. Quadrants 0 and 3 go round the other way from 1 and 2, as
        // mirror images across the line of movement.
        if (i == 0 || i == 3) {
            make_quadrant_arc(a0, &c0, &q, &p, r0);
            make_quadrant_arc(a1, &c1, &p, &q, r1);
        } else {
            make_quadrant_arc(a0, &c0, &p, &q, r0);
            make_quadrant_arc(a1, &c1, &q, &p, r1);
        }
        const qm_point pts[12] = {a0[0],
                                  a0[1],
                                  a0[2],
                                  a0[3],
                                  {(2 * a0[3].x + a1[0].x) / 3, (2 * a0[3].y + a1[0].y) / 3},
                                  {(a0[3].x + 2 * a1[0].x) / 3, (a0[3].y + 2 * a1[0].y) / 3},
                                  a1[0],
                                  a1[1],
                                  a1[2],
                                  a1[3],
                                  {(2 * a1[3].x + a0[0].x) / 3, (2 * a1[3].y + a0[0].y) / 3},
                                  {(a1[3].x + 2 * a0[0].x) / 3, (a1[3].y + 2 * a0[0].y) / 3}};
        mesh_curve_t curve[4];
        for (int k = 0; k < 4; ++k) {
            // B shifts which curve the outline starts with, not its shape. Even k are arcs and odd
            // k the straight joins; the first two vertices lie on the first circle and carry t0,
            // the last two t1.
            mesh_curve_t &cv = curve[(B + k) % 4];
            to_fixed(rc, pts[3 * k], &cv.vertex.p);
            to_fixed(rc, pts[3 * k + 1], &cv.control[0]);
            to_fixed(rc, pts[3 * k + 2], &cv.control[1]);
            cv.straight = k % 2;
            cv.vertex.cc[0] = (float)(k < 2 ? t0 : t1);
            cv.vertex.cc[1] = 0;
        }
        const int code = patch_fill(rc.pfs, curve, nullptr);
        if (code < 0)
            return code;
        p = q;
    }
    return 0;
}

// The radii must differ, or a divides by zero. For radii 3 and 1, a is 1.5: the tip lies half the
// centre distance beyond the second circle.
int R_tensor_cone_apex(const radial_ctx &rc, double x0, double y0, double r0, double x1, double y1,
                       double r1, double t)
{
    const double a = r0 / (r0 - r1);
    return R_tensor_annulus(rc, x1, y1, r1, t, x0 + a * (x1 - x0), y0 + a * (y1 - y0), 0, t);
}

int R_fill_triangle_new(const radial_ctx &rc, const qm_point &p0, const qm_point &p1,
                        const qm_point &p2, double t)
{
    // The colour record is taken from the fill state's storage and must be given back on every
    // path after this, so errors fall through to release_colors. One record serves all three
    // vertices, which makes the triangle a single colour.
    patch_color_rec_t *c[1];
    byte *top = reserve_colors(rc.pfs, c, 1);
    if (top == nullptr)
        return qm_error_here(qm_error_unregistered);
    c[0]->t[0] = c[0]->t[1] = (float)t;
    color_vertex_t v[3];
    int code = 0;
    const qm_point *pts[3] = {&p0, &p1, &p2};
    for (int i = 0; i < 3 && code >= 0; ++i) {
        code =
            qm_point_transform2fixed(&qx_imager(rc.pfs->pis)->ctm, pts[i]->x, pts[i]->y, &v[i].p);
        v[i].c = c[0];
    }
    if (code >= 0)
        code = patch_resolve_color(c[0], rc.pfs);
    if (code >= 0)
        code = mesh_triangle(rc.pfs, &v[0], &v[1], &v[2]);
    release_colors(rc.pfs, top, 1);
    return code;
}

// Extends a cone past its larger end, so r0 must be greater than r1; callers with growing circles
// swap the ends. R is the distance that must be covered.
int R_obtuse_cone(const radial_ctx &rc, bool fill_disk, double x0, double y0, double r0, double x1,
                  double y1, double r1, double t, double R)
{
    const double d = std::hypot(x1 - x0, y1 - y0);
    const double dr = std::fabs(r1 - r0);
    const double Ra = 1.4143 * R;
    const double a = r0 / (r0 - r1);
    const qm_point A = {x0 + a * (x1 - x0), y0 + a * (y1 - y0)};
    // The length of the tangent from the apex to the first circle. For d = 5, r0 = 3 and r1 = 0, a
    // is 1 and g is 4.
    const double g = std::sqrt(std::max(d * d - dr * dr, 0.0)) * a;
    // The tangents are almost square to the axis, so the cone is close to a half plane and the
    // division by g below would blow up. Two right triangles with legs of Ra stand in for it;
    // their long sides are Ra / sqrt 2, just over R, from the apex.
    if (r0 * 1e-7 > g) {
        const qm_point u = {(x1 - x0) * Ra / d, (y1 - y0) * Ra / d};
        const qm_point P1 = {A.x - u.x, A.y - u.y};
        const qm_point P2 = {A.x + u.y, A.y - u.x};
        const qm_point P3 = {A.x - u.y, A.y + u.x};
        int code = R_fill_triangle_new(rc, A, P3, P1, t);
        if (code >= 0)
            code = R_fill_triangle_new(rc, A, P1, P2, t);
        return code;
    }
    // Tangent length grows in step with the distance from the apex, so this is the circle whose
    // tangent is Ra long. With g = 4, a = 1, r0 = 3 and R = 10, Ra is 14.143, s about -2.54 and Rb
    // about 10.61.
    const double s = a - Ra * a / g;
    const double Rb = r0 * Ra / g;
    const qm_point Q = {x0 + s * (x1 - x0), y0 + s * (y1 - y0)};
    int code = R_tensor_annulus(rc, x0, y0, r0, t, Q.x, Q.y, Rb, t);
    if (code >= 0 && fill_disk)
        code = R_tensor_annulus(rc, Q.x, Q.y, Rb, t, Q.x, Q.y, 0, t);
    return code;
}

// The change in radius against the centre distance picks the method: nested circles, a wide cone,
// or a narrow one. With d = 30, a radius change of 12 takes the cone and one of 6 the outer
// circle.
int R_extensions(const radial_ctx &rc, double t0, double t1, bool before, bool after)
{
    const float *C = rc.psh->params.Coords;
    const double x0 = C[0], y0 = C[1], r0 = C[2], x1 = C[3], y1 = C[4], r1 = C[5];
    const float dx = C[3] - C[0], dy = C[4] - C[1];
    const double dr = std::fabs(r1 - r0);
    const double d = std::hypot((double)dx, (double)dy);
    int code = 0;
    if (dr >= d - 1e-7 * (d + dr)) {
        // With nested circles the growing end fills all that lies outside it, so a concentric ring
        // out to the farthest corner is enough, and none is needed if the circle already covers
        // the rectangle. The shrinking end can only fill its own disk.
        if (r0 > r1) {
            if (before) {
                const double Rr = R_rect_radius(rc.rect, x0, y0);
                if (Rr > r0)
                    code = R_tensor_annulus(rc, x0, y0, Rr, t0, x0, y0, r0, t0);
            }
            if (code >= 0 && after && r1 > 0)
                code = R_tensor_annulus(rc, x1, y1, r1, t1, x1, y1, 0, t1);
        } else {
            if (after) {
                const double Rr = R_rect_radius(rc.rect, x1, y1);
                if (Rr > r1)
                    code = R_tensor_annulus(rc, x1, y1, Rr, t1, x1, y1, r1, t1);
            }
            if (code >= 0 && before && r0 > 0)
                code = R_tensor_annulus(rc, x0, y0, r0, t0, x0, y0, 0, t0);
        }
    } else if (dr > d / 3) {
        if (r0 > r1) {
            if (before)
                code = R_obtuse_cone(rc, true, x0, y0, r0, x1, y1, r1, t0,
                                     R_rect_radius(rc.rect, x0, y0));
            // A zero radius means the end circle is already the apex, so nothing is left to
            // extend.
            if (code >= 0 && after && r1 != 0)
                code = R_tensor_cone_apex(rc, x0, y0, r0, x1, y1, r1, t1);
        } else {
            // The end circles grow but move faster than they grow, so their
            // boundaries sweep the whole of the covering circle, the part that
            // overlaps the end circle too: the disk is filled, painted after
            // the main part.
            if (after)
                code = R_obtuse_cone(rc, true, x1, y1, r1, x0, y0, r0, t1,
                                     R_rect_radius(rc.rect, x1, y1));
            if (code >= 0 && before && r0 != 0)
                code = R_tensor_cone_apex(rc, x1, y1, r1, x0, y0, r0, t0);
        }
    } else {
        double x2, y2, r2;
        if (before) {
            // The ends are swapped, so the search for s of 1 or more runs backwards from the first
            // circle.
            code = R_outer_circle(rc.rect, x1, y1, r1, x0, y0, r0, &x2, &y2, &r2);
            if (code >= 0 && !(x2 == x0 && y2 == y0 && r2 == r0))
                code = R_tensor_annulus(rc, x0, y0, r0, t0, x2, y2, r2, t0);
        }
        if (code >= 0 && after) {
            code = R_outer_circle(rc.rect, x0, y0, r0, x1, y1, r1, &x2, &y2, &r2);
            if (code >= 0 && !(x2 == x1 && y2 == y1 && r2 == r1))
                code = R_tensor_annulus(rc, x1, y1, r1, t1, x2, y2, r2, t1);
        }
    }
    return code;
}

// Fills the whole clip rectangle with the colour at t, for when only one extension is visible.
// Unlike the patch painters it resolves and restricts the colour itself before handing over the
// quadrangle.
int R_fill_rect_with_const_color(const radial_ctx &rc, double t)
{
    patch_color_rec_t *c[1];
    byte *top = reserve_colors(rc.pfs, c, 1);
    if (top == nullptr)
        return qm_error_here(qm_error_unregistered);
    c[0]->t[0] = c[0]->t[1] = (float)t;
    int code = patch_resolve_color(c[0], rc.pfs);
    if (code >= 0) {
        const qm_color_space *pcs = rc.pfs->direct_space;
        pcs->type->restrict_color(&c[0]->cc, pcs);
        const color_vertex_t v[4] = {{rc.clip->p, c[0]},
                                     {{rc.clip->q.x, rc.clip->p.y}, c[0]},
                                     {{rc.clip->p.x, rc.clip->q.y}, c[0]},
                                     {rc.clip->q, c[0]}};
        wedge_vertex_list_t l[4];
        init_wedge_vertex_list(l, 4);
        const quad_patch_t qp = {{{&v[0], &v[1]}, {&v[2], &v[3]}}, &l[0], &l[1], &l[2], &l[3]};
        code = constant_color_quadrangle(rc.pfs, &qp, false);
    }
    release_colors(rc.pfs, top, 1);
    return code;
}

}  // namespace

int qm_shading_radial_fill_rectangle(const qm_shading_t *psh0, const qm_rect *rect,
                                     const qm_fixed_rect *clip_rect, qx_device *dev,
                                     qm_imager_state *pis)
{
    const auto *psh = reinterpret_cast<const qm_shading_radial_t *>(psh0);
    const qm_shading_radial_params_t &P = psh->params;
    const float *C = P.Coords;
    const double r0 = C[2], r1 = C[5];
    if (r0 == 0 && r1 == 0)
        return 0;
    if (P.Function == nullptr)
        return qm_error_here(qm_error_rangecheck);
    patch_fill_state_t pfs{};
    int code = shade_begin_fill_state(&pfs, psh0, P.Function, clip_rect, dev, pis);
    if (code < 0)
        return code;
    pfs.function_arg_shift = 1;
    const radial_ctx rc = {&pfs, psh, rect, clip_rect};
    const double t0 = P.Domain[0], t1 = P.Domain[1];
    const double d = std::hypot((double)C[3] - C[0], (double)C[4] - C[1]);
    // A trapezium between the circles plus half of each disk, a rough area. Planning is tried only
    // when this exceeds 8 times the squared width or height: two equal circles of radius 100 give
    // about 31416, which passes for a width of 50 (20000).
    const double S = d * (r0 + r1) * 0.5 + M_PI * r0 * r0 * 0.5 + M_PI * r1 * r1 * 0.5;
    const double w = rect->q.x - rect->p.x, h = rect->q.y - rect->p.y;
    radial_span_plan_t plan{};
    const bool span = (S > 8 * w * w || S > 8 * h * h) &&
                      radial_span_plan(rect, C, P.Extend, &plan);
    if (!span) {
        if (P.Extend[0])
            code = R_extensions(rc, t0, t1, true, false);
        if (code >= 0)
            code = R_tensor_annulus(rc, C[0], C[1], r0, t0, C[3], C[4], r1, t1);
        if (code >= 0 && P.Extend[1])
            code = R_extensions(rc, t0, t1, false, true);
    } else if (plan.const_t >= 0) {
        code = R_fill_rect_with_const_color(rc, plan.const_t == 0 ? t0 : t1);
    } else {
        // Same order as the full painting: start extension, pieces by rising s, end extension. Any
        // other order would put earlier circles over later ones.
        if (plan.before && P.Extend[0])
            code = R_extensions(rc, t0, t1, true, false);
        for (int i = 0; i < plan.n_annuli && code >= 0; ++i) {
            const double a = plan.a[i], b = plan.b[i];
            auto at = [](double v0, double v1, double s) { return v0 + s * (v1 - v0); };
            code = R_tensor_annulus(rc, at(C[0], C[3], a), at(C[1], C[4], a), at(r0, r1, a),
                                    at(t0, t1, a), at(C[0], C[3], b), at(C[1], C[4], b),
                                    at(r0, r1, b), at(t0, t1, b));
        }
        if (code >= 0 && plan.after && P.Extend[1])
            code = R_extensions(rc, t0, t1, false, true);
    }
    return shade_end_fill_state(&pfs, code);
}
