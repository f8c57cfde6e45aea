// Arcs made of Bezier pieces: a first piece up to the next multiple of 90
// degrees, exact quadrants, a last piece; tangent arcs; quarter circles.
#include "gfx/path_arc.h"

#include <cmath>

#include "base/errors.h"
#include "base/utils.h"
#include "gfx/gstate.h"

namespace {

// How a piece joins the path before its curve is added. An arc starts with arc_moveto or
// arc_lineto; after_piece then sets arc_nothing, so later pieces continue from the path's own
// position.
enum arc_action { arc_nothing = 0, arc_moveto = 1, arc_lineto = 2 };

// One arc in progress, user space unless noted.
struct arc_piece_state {
    qx_path *ppath;
    qm_imager_state *pis;
    double cx, cy, r;
    int action;
    segment_notes notes;
    // p0 and p3 are the ends of the piece, pt the point where the tangents at them meet. The
    // next_arc functions begin by copying p3 to p0, so p3 must hold the arc's start before the
    // first piece.
    qm_point p0, pt, p3;
    double angle;
    qm_sincos_t sincos;
    int fast_quadrant;  // 0 undecided, 1 fast, -1 not
    fixed quadrant_delta;
};

// Moves v by delta toward target when the two differ.
inline fixed toward(fixed v, fixed target, fixed delta)
{
    return target > v ? v + delta : target < v ? v - delta : v;
}

// Appends one piece: brings its points to fixed device space, joins p0 as the action asks, then
// sets both control points on the lines from the ends to pt. If the curve fails, a join already
// added stays.
int arc_add(arc_piece_state *arc, bool is_quadrant)
{
    qx_path *path = arc->ppath;
    qm_imager_state *pis = arc->pis;
    const double r = arc->r;
    qm_fixed_point p0{}, p2{}, p3{};
    int code = 0;
    if (arc->action != arc_nothing &&
        (code = qm_point_transform2fixed_rounding(&pis->ctm, arc->p0.x, arc->p0.y, &p0)) < 0)
        return code;
    if ((code = qm_point_transform2fixed_rounding(&pis->ctm, arc->pt.x, arc->pt.y, &p2)) < 0 ||
        (code = qm_point_transform2fixed_rounding(&pis->ctm, arc->p3.x, arc->p3.y, &p3)) < 0)
        return code;
    // Has to come before the join below, which gives the path a position. Without one this piece
    // opens the subpath, so its unrounded start is recorded here.
    if (!(path->state_flags & psf_position_valid)) {
        qm_point dev;
        if ((code = qm_point_transform(arc->p0.x, arc->p0.y, &pis->ctm, &dev)) < 0)
            return code;
        pis->subpath_start = dev;
    }
    // arc_lineto falls back to a moveto when the path has no position. For arc_nothing p0 was not
    // transformed above; taking it from the path makes the curve start exactly where the last
    // piece ended.
    if (arc->action == arc_lineto && (path->state_flags & psf_position_valid))
        code = qx_path_add_line_notes(path, p0.x, p0.y, sn_none);
    else if (arc->action != arc_nothing)
        code = qx_path_add_point(path, p0.x, p0.y);
    else
        p0 = path->position;
    if (code < 0)
        return code;
    qm_fixed_point c1, c2;
    // Under such a matrix p0 and p2 differ along one device axis, so toward moves that coordinate
    // by the shared delta and leaves the other alone.
    if (is_quadrant && arc->fast_quadrant > 0) {
        const fixed delta = arc->quadrant_delta;
        c1 = {toward(p0.x, p2.x, delta), toward(p0.y, p2.y, delta)};
        c2 = {toward(p3.x, p2.x, delta), toward(p3.y, p2.y, delta)};
    } else {
        double fraction;
        if (is_quadrant) {
            fraction = qm_quarter_arc_fraction;
        } else {
            const double dx = arc->pt.x - arc->p0.x, dy = arc->pt.y - arc->p0.y;
            // d / r2 is the squared tangent of half the piece's angle, so no trigonometry is
            // needed. At 90 degrees d equals r2 and the fraction is 1.3333 / (1.41421 + 1) =
            // 0.55228, the quadrant constant. With a zero radius the >= test picks 0 and avoids 0
            // / 0.
            const double d = dx * dx + dy * dy, r2 = r * r;
            fraction = d >= r2 * 1.0e8 ? 0 : (4.0 / 3.0) / (std::sqrt(1 + d / r2) + 1);
        }
        c1 = {p0.x + fixed((p2.x - p0.x) * fraction), p0.y + fixed((p2.y - p0.y) * fraction)};
        c2 = {p3.x + fixed((p2.x - p3.x) * fraction), p3.y + fixed((p2.y - p3.y) * fraction)};
    }
    return qx_path_add_curve_notes(path, c1.x, c1.y, c2.x, c2.y, p3.x, p3.y,
                                   segment_notes(arc->notes | sn_from_arc));
}

void after_piece(arc_piece_state *arc)
{
    arc->action = arc_nothing;
    arc->notes = sn_not_first;
}

// Adds the piece from the present end to anext, less than 180 degrees away. pt lies r * tan(half
// the sweep) along the start tangent: from 0 to 60 degrees with r = 100 it is 57.7 above the
// start. Clockwise sweeps make t negative, so they need no case of their own.
int next_arc_curve(arc_piece_state *arc, double anext)
{
    const double x0 = arc->p0.x = arc->p3.x, y0 = arc->p0.y = arc->p3.y;
    const double t = std::tan((anext - arc->angle) * (M_PI / 360.0));
    arc->pt.x = x0 - t * arc->r * arc->sincos.sin;
    arc->pt.y = y0 + t * arc->r * arc->sincos.cos;
    qm_sincos_degrees(anext, &arc->sincos);
    arc->p3.x = arc->cx + arc->r * arc->sincos.cos;
    arc->p3.y = arc->cy + arc->r * arc->sincos.sin;
    arc->angle = anext;
    return arc_add(arc, false);
}

int next_arc_quadrant(arc_piece_state *arc, double anext)
{
    const double x0 = arc->p0.x = arc->p3.x, y0 = arc->p0.y = arc->p3.y;
    // Decided once per arc, as matrix and radius do not change between quadrants. The matrix must
    // map axes to axes at one scale; a delta beyond the fixed range, or a NaN, fails the
    // comparison and selects the general formula.
    if (arc->fast_quadrant == 0) {
        const qm_matrix &m = arc->pis->ctm;
        double scale = 0;
        if (m.xy == 0 && m.yx == 0 && std::fabs(m.xx) == std::fabs(m.yy))
            scale = std::fabs(m.xx), arc->fast_quadrant = 1;
        else if (m.xx == 0 && m.yy == 0 && std::fabs(m.xy) == std::fabs(m.yx))
            scale = std::fabs(m.xy), arc->fast_quadrant = 1;
        else
            arc->fast_quadrant = -1;
        if (arc->fast_quadrant > 0) {
            const double delta = scale * arc->r * qm_quarter_arc_fraction * fixed_scale;
            if (!(delta < double(max_fixed)))
                arc->fast_quadrant = -1;
            else
                arc->quadrant_delta = fixed(delta);
        }
    }
    const double r = arc->r, cx = arc->cx, cy = arc->cy;
    // Turns the end angle into a quadrant number: 0, 90, 180 and 270 halve to 0, 45, 90 and 135,
    // whose low two bits are 0, 1, 2 and 3. pt takes one coordinate from the start, so each case
    // serves both directions.
    switch ((long(anext) >> 1) & 3) {
    case 0:
        arc->sincos = {0, 1, true};
        arc->p3 = {cx + r, cy};
        arc->pt = {cx + r, y0};
        break;
    case 1:
        arc->sincos = {1, 0, true};
        arc->p3 = {cx, cy + r};
        arc->pt = {x0, cy + r};
        break;
    case 2:
        arc->sincos = {0, -1, true};
        arc->p3 = {cx - r, cy};
        arc->pt = {cx - r, y0};
        break;
    default:
        arc->sincos = {-1, 0, true};
        arc->p3 = {cx, cy - r};
        arc->pt = {x0, cy - r};
        break;
    }
    arc->angle = anext;
    return arc_add(arc, true);
}

}  // namespace

int qm_imager_arc_add(qx_path *ppath, qm_imager_state *pis, bool clockwise, double x, double y,
                      double r, double a1, double a2, bool add_line, qm_point *pend)
{
    // A negative radius gives the same circle from the opposite side, so both angles turn by 180
    // degrees and the code below can rely on r >= 0.
    if (r < 0) {
        r = -r;
        a1 += 180;
        a2 += 180;
    }
    if (!std::isfinite(r) || !std::isfinite(a1) || !std::isfinite(a2) || !std::isfinite(x) ||
        !std::isfinite(y))
        qm_return_error(qm_error_rangecheck);
    arc_piece_state arc{};
    arc.ppath = ppath;
    arc.pis = pis;
    arc.cx = x;
    arc.cy = y;
    arc.r = r;
    arc.action = add_line ? arc_lineto : arc_moveto;
    arc.notes = sn_none;
    arc.fast_quadrant = 0;
    qm_sincos_degrees(std::fmod(a1, 360.0), &arc.sincos);
    arc.p3 = {x + r * arc.sincos.cos, y + r * arc.sincos.sin};
    // Bring the angles into an order the loop below walks; the bounds keep
    // absurd angles from spinning.
    if (std::fabs(a1) > 1e7 || std::fabs(a2) > 1e7)
        qm_return_error(qm_error_rangecheck);
    // Afterwards the angles run in the drawing direction and neither is negative.
    // Counter-clockwise 30 to -30 becomes 30 to 330; 0 to 360 stays a full circle, and equal
    // angles stay an empty sweep.
    if (clockwise) {
        while (a2 > a1)
            a2 -= 360;
        if (a2 < 0) {
            const double shift = std::ceil(-a2 / 360) * 360;
            a1 += shift;
            a2 += shift;
        }
    } else {
        while (a2 < a1)
            a2 += 360;
        if (a1 < 0) {
            const double shift = std::ceil(-a1 / 360) * 360;
            a1 += shift;
            a2 += shift;
        }
    }
    arc.angle = a1;
    int code = 0;
    if (a1 == a2)
        goto last;
    // Reaches a multiple of 90 first, because the loops below need one. 30 to 330 becomes 30-90,
    // quadrants to 180 and 270, then 270-330. If a2 comes before that multiple, one piece covers
    // the whole arc.
    if (std::fmod(a1, 90.0) != 0) {
        const double next = clockwise ? std::floor(a1 / 90) * 90 : std::ceil(a1 / 90) * 90;
        if (clockwise ? next < a2 : next > a2)
            goto last;
        arc.p0 = arc.p3;
        if ((code = next_arc_curve(&arc, next)) < 0)
            return code;
        after_piece(&arc);
    }
    if (clockwise) {
        while (arc.angle - 90 >= a2) {
            if ((code = next_arc_quadrant(&arc, arc.angle - 90)) < 0)
                return code;
            after_piece(&arc);
        }
    } else {
        while (arc.angle + 90 <= a2) {
            if ((code = next_arc_quadrant(&arc, arc.angle + 90)) < 0)
                return code;
            after_piece(&arc);
        }
    }
    if (arc.angle == a2)
        goto done;
last:
    if ((code = next_arc_curve(&arc, a2)) < 0)
        return code;
done:
    if (pend)
        *pend = arc.p3;
    return 0;
}

int qm_arc_add(qm_state *pgs, bool clockwise, double x, double y, double r, double a1, double a2,
               bool add_line)
{
    qm_point end{};
    int code = qm_imager_arc_add(pgs->path, pgs, clockwise, x, y, r, a1, a2, add_line, &end);
    if (code < 0)
        return code;
    qm_point dev{};
    if ((code = qm_point_transform(end.x, end.y, &pgs->ctm, &dev)) < 0)
        return code;
    pgs->current_point = dev;
    pgs->current_point_valid = 1;
    return 0;
}

int qm_arc(qm_state *pgs, double x, double y, double r, double a1, double a2)
{
    return qm_arc_add(pgs, false, x, y, r, a1, a2, true);
}

int qm_arcn(qm_state *pgs, double x, double y, double r, double a1, double a2)
{
    return qm_arc_add(pgs, true, x, y, r, a1, a2, true);
}

void qx_setcurrentpoint_from_path(qm_state *pgs, const qx_path *ppath)
{
    pgs->current_point = {fixed2float(ppath->position.x), fixed2float(ppath->position.y)};
    pgs->current_point_valid = 1;
}

int qm_arcto(qm_state *pgs, double x1, double y1, double x2, double y2, double r, float retxy[4])
{
    qm_point p0;
    int code = qm_currentpoint(pgs, &p0);
    if (code < 0)
        return code;
    const double dx0 = p0.x - x1, dy0 = p0.y - y1;
    const double dx2 = x2 - x1, dy2 = y2 - y1;
    const double sql0 = dx0 * dx0 + dy0 * dy0, sql2 = dx2 * dx2 + dy2 * dy2;
    if (sql0 == 0 || sql2 == 0)
        qm_return_error(qm_error_undefinedresult);
    double xt0, yt0, xt2, yt2;
    const double num = dy0 * dx2 - dy2 * dx0;
    if (num == 0) {
        // Collinear: a line to the corner, which is both tangent point.
        if ((code = qm_lineto(pgs, x1, y1)) < 0)
            return code;
        xt0 = xt2 = x1;
        yt0 = yt2 = y1;
    } else {
        // dist equals r / tan(half the corner angle), found from the cross and dot products. With
        // current point (10, 0), corner (0, 0), second point (0, 10) and r = 2, num is -100, denom
        // 100 and dist 2, so the tangent points are (2, 0) and (0, 2).
        const double denom = std::sqrt(sql0 * sql2) - (dx0 * dx2 + dy0 * dy2);
        const double dist = std::fabs(r * num / denom);
        double l0 = dist / std::sqrt(sql0), l2 = dist / std::sqrt(sql2);
        if (r < 0) {
            l0 = -l0;
            l2 = -l2;
        }
        xt0 = x1 + dx0 * l0;
        yt0 = y1 + dy0 * l0;
        xt2 = x1 + dx2 * l2;
        yt2 = y1 + dy2 * l2;
        arc_piece_state arc{};
        arc.ppath = pgs->path;
        arc.pis = pgs;
        arc.r = r;
        arc.action = arc_lineto;
        arc.notes = sn_none;
        arc.p0 = {xt0, yt0};
        arc.pt = {x1, y1};
        arc.p3 = {xt2, yt2};
        if ((code = arc_add(&arc, false)) < 0)
            return code;
        qx_setcurrentpoint_from_path(pgs, pgs->path);
    }
    if (retxy) {
        retxy[0] = float(xt0);
        retxy[1] = float(yt0);
        retxy[2] = float(xt2);
        retxy[3] = float(yt2);
    }
    return 0;
}

// Each inner point lies k * r from its end, in the direction of the other end's vector. Centre (0,
// 0), d0 (1, 0), d1 (0, 1) and r = 100 give (100, 0), (100, 55.2), (55.2, 100), (0, 100).
void make_quadrant_arc(qm_point pts[4], const qm_point *c, const qm_point *d0, const qm_point *d1,
                       double r)
{
    const double k = qm_quarter_arc_fraction;
    pts[0] = {c->x + r * d0->x, c->y + r * d0->y};
    pts[1] = {pts[0].x + r * d1->x * k, pts[0].y + r * d1->y * k};
    pts[3] = {c->x + r * d1->x, c->y + r * d1->y};
    pts[2] = {c->x + r * d0->x * k + r * d1->x, c->y + r * d0->y * k + r * d1->y};
}
