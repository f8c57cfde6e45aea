// The three stroke piece procedures: stroke_fill paints simple pieces at once
// and puts the rest into a path, stroke_add_fast builds one outline per
// subpath, stroke_add_compat one closed polygon per segment, join and cap.
#include "base/errors.h"
#include "gfx/stroke_piece.h"

namespace {

inline bool pt_eq(qm_fixed_point a, qm_fixed_point b) { return a.x == b.x && a.y == b.y; }

inline qm_fixed_point pt_add(qm_fixed_point a, qm_fixed_point b)
{
    return {fixed_wrap_add(a.x, b.x), fixed_wrap_add(a.y, b.y)};
}
inline qm_fixed_point pt_sub(qm_fixed_point a, qm_fixed_point b)
{
    return {fixed_wrap_sub(a.x, b.x), fixed_wrap_sub(a.y, b.y)};
}

inline int line_to(qx_path *ppath, qm_fixed_point p) { return qx_path_add_line(ppath, p.x, p.y); }
inline int move_to(qx_path *ppath, qm_fixed_point p) { return qx_path_add_point(ppath, p.x, p.y); }

// The caps of the piece after the dash substitution.
inline int start_cap_of(const qx_line_params *lp, int flags)
{
    return (flags & sn_dash_head) ? lp->dash_cap : lp->start_cap;
}
inline int end_cap_of(const qx_line_params *lp, int flags)
{
    return (flags & sn_dash_tail) ? lp->dash_cap : lp->end_cap;
}

// A thin piece gets its widths only now that it is drawn.
void complete_thin(stroke_piece *plp, int first, const stroke_piece *nplp, qx_device *dev,
                   const qm_imager_state *pis, int flags)
{
    if (!plp->thin)
        return;
    set_thin_widths(plp);
    adjust_stroke(dev, plp, pis, true, first == 0 && nplp == nullptr, flags);
    compute_caps(plp);
}

// a - b, false when a coordinate overflows 32 bits.
inline bool diff_fits(qm_fixed_point a, qm_fixed_point b, qm_fixed_point *d)
{
    const std::int64_t dx = (std::int64_t)a.x - b.x, dy = (std::int64_t)a.y - b.y;
    if (dx != (fixed)dx || dy != (fixed)dy)
        return false;
    *d = {(fixed)dx, (fixed)dy};
    return true;
}

// Without a matrix check_miter measures the angle on the device vectors as they are; with the CTM
// it first takes them back to user space.
inline const qm_matrix *join_matrix(const qm_imager_state *pis, int uniform)
{
    return uniform != 0 ? nullptr : &pis->ctm;
}

// The curve wedge of stroke_fill's general form, between two pieces of a
// flattened curve whose widths are not parallel.
int add_curve_wedge(qx_path *ppath, const stroke_piece *plp, const stroke_piece *nplp,
                    bool reflected)
{
    const double l = (double)plp->width.x * nplp->width.y;
    const double r = (double)nplp->width.x * plp->width.y;
    qm_fixed_point m;
    int code;
    if (reflected == (l > r)) {
        if (line_intersect(&plp->o.ce, &plp->width, &nplp->e.co, &nplp->width, &m) != 0)
            return 0;
        // The main outline is closed here, before the wedge opens its own subpath. The wedge
        // itself stays open, and the final close in stroke_fill completes it.
        if ((code = qx_path_close_subpath(ppath)) < 0 || (code = move_to(ppath, m)) < 0 ||
            (code = line_to(ppath, nplp->e.co)) < 0)
            return code;
        return do_pie_join(ppath, &plp->e.p, &nplp->e.co, &nplp->e.cdelta, &plp->o.ce,
                           &plp->o.cdelta, !reflected, &plp->width);
    }
    // The turn goes the other way, so both widths are negated to look for the meeting point on the
    // opposite side.
    const qm_fixed_point w1 = {fixed_wrap_sub(0, plp->width.x), fixed_wrap_sub(0, plp->width.y)};
    const qm_fixed_point w2 = {fixed_wrap_sub(0, nplp->width.x), fixed_wrap_sub(0, nplp->width.y)};
    if (line_intersect(&plp->o.co, &w1, &nplp->e.ce, &w2, &m) != 0)
        return 0;
    if ((code = qx_path_close_subpath(ppath)) < 0 || (code = move_to(ppath, m)) < 0 ||
        (code = line_to(ppath, plp->o.co)) < 0)
        return code;
    return do_pie_join(ppath, &plp->e.p, &plp->o.co, &plp->o.cdelta, &nplp->e.ce, &nplp->e.cdelta,
                       !reflected, &plp->width);
}

// The fast form of stroke_fill: at most one triangle and one parallelogram.
// *declined when the piece does not suit it (nothing drawn), else the
// device's result.
int stroke_fill_fast(qx_path *ppath, stroke_piece *plp, stroke_piece *nplp,
                     const qx_device_color *pdevc, qx_device *dev, const qm_imager_state *pis,
                     int uniform, int join, bool reflected, int start_cap, int end_cap,
                     bool *declined)
{
    *declined = true;
    const qm_logical_op_t lop = pis->logical_op;
    qm_fixed_point p[stroke_max_points];
    int code = cap_points(start_cap, &plp->o, p);
    if (code < 0)
        return 1;
    if (nplp)
        code = line_join_points(&pis->line_params, plp, nplp, p + 2, join_matrix(pis, uniform),
                                join, reflected);
    else
        code = cap_points(end_cap, &plp->e, p + 2);
    if (code < 0)
        return 1;
    // a and b are the parallelogram's edges from p[1]. For a butt piece from (0, 0) to (2560, 0)
    // with width (0, 128), p[1] is (0, -128), a is (0, 256) and b is (2560, 0); the fourth corner
    // follows as (2560, 128), which is e.ce.
    qm_fixed_point a, b;
    if (!diff_fits(p[0], p[1], &a) || !diff_fits(p[2], p[1], &b))
        return 1;
    *declined = false;
    if (nplp) {
        // With a corner replaced, p[2] and p[5] no longer both belong to the piece's rectangle, so
        // a parallelogram plus a triangle can't describe the shape.
        if (join == qm_join_miter && (!pt_eq(p[2], plp->e.co) || !pt_eq(p[5], plp->e.ce))) {
            // The miter point replaced a corner: the whole polygon goes to the path.
            if ((code = add_points(ppath, p, 6, true)) < 0)
                return code;
            return qx_path_close_subpath(ppath);
        }
        // The join's triangle is the shared centre with the two outer corners. If the centre is
        // p[3] the triangle is p[3] to p[5], otherwise p[2] to p[4].
        const qm_fixed_point *t = pt_eq(p[3], nplp->o.p) ? &p[3] : &p[2];
        qm_fixed_point e1, e2;
        // Edges that don't fit 32 bits can't be handed to the device, so that triangle goes to the
        // path while the body is still painted below.
        if (diff_fits(t[1], t[0], &e1) && diff_fits(t[2], t[0], &e2)) {
            code =
                dev->procs.fill_triangle(dev, t[0].x, t[0].y, e1.x, e1.y, e2.x, e2.y, pdevc, lop);
            if (code < 0)
                return code;
        } else {
            if ((code = add_points(ppath, t, 3, true)) < 0 ||
                (code = qx_path_close_subpath(ppath)) < 0)
                return code;
        }
    }
    return dev->procs.fill_parallelogram(dev, p[1].x, p[1].y, a.x, a.y, b.x, b.y, pdevc, lop);
}

}  // namespace

// Tries three ways in turn: a thin piece is drawn as a line, a simple one by the device calls of
// stroke_fill_fast, and the rest becomes a closed outline in ppath. A return of 0 therefore
// doesn't tell whether anything was painted yet.
int stroke_fill(qx_path *ppath, qx_path *, bool, int first, stroke_piece *plp, stroke_piece *nplp,
                const qx_device_color *pdevc, qx_device *dev, const qm_imager_state *pis,
                const qx_stroke_params *, const qm_fixed_rect *, int uniform, int join,
                bool reflected, int flags)
{
    const qx_line_params *lp = &pis->line_params;
    if (plp->thin) {
        // The widths must be completed before the end points are read, because the adjustment can
        // move them, even onto each other.
        complete_thin(plp, first, nplp, dev, pis, flags);
        if (plp->o.p.x == plp->e.p.x && plp->o.p.y == plp->e.p.y) {
            // A dot thinner than a pixel (a degenerate subpath with round
            // caps or a dot length): the thin-line rule would paint nothing
            // for a point at a pixel's centre, so the pixel that holds the
            // point is painted.
            return pdevc->type->fill_rectangle(pdevc, fixed2int(plp->o.p.x), fixed2int(plp->o.p.y),
                                               1, 1, dev, pis->logical_op, nullptr);
        }
        return dev->procs.draw_thin_line(dev, plp->o.p.x, plp->o.p.y, plp->e.p.x, plp->e.p.y, pdevc,
                                         pis->logical_op, pis->fill_adjust.x, pis->fill_adjust.y);
    }
    int start_cap = start_cap_of(lp, flags), end_cap = end_cap_of(lp, flags);
    // Inside a subpath the previous piece's join covers this end, so no cap is wanted.
    if (first != 0)
        start_cap = qm_cap_butt;
    bool general = false;
    // A thin next piece has no widths yet, so no join can be computed with it. For any other next
    // piece the end cap gives way to the join, and butt merely lets the test below pass.
    if (nplp) {
        if (nplp->thin)
            general = true;
        else
            end_cap = qm_cap_butt;
    }
    auto simple_cap = [](int cap) { return cap == qm_cap_butt || cap == qm_cap_square; };
    // The triangle and the parallelogram are painted separately and can overlap, hence the
    // idempotent operation. Neither device call is given the fill adjustment, so it must be zero.
    if (!general && simple_cap(start_cap) && simple_cap(end_cap) &&
        (join == qm_join_miter || join == qm_join_bevel || join == qm_join_none) &&
        pis->fill_adjust.x == 0 && pis->fill_adjust.y == 0 && lop_is_idempotent(pis->logical_op)) {
        bool declined;
        int code = stroke_fill_fast(ppath, plp, nplp, pdevc, dev, pis, uniform, join, reflected,
                                    start_cap, end_cap, &declined);
        if (!declined)
            return code;
    }

    // The general form: the outline goes to the path.
    qm_fixed_point p[stroke_max_points];
    // The longest list is a triangle cap of 3 points plus a triangle join of 5, which exactly
    // fills the 8 places of p.
    int npoints = 0;
    bool moveto_first = true;
    int code;
    if (first != 0) {
        npoints = cap_points(qm_cap_butt, &plp->o, p);
    } else if (start_cap == qm_cap_round) {
        // The half circle leaves the path at o.ce, so the points that follow must continue as
        // lines; a moveto would split the outline.
        if ((code = move_to(ppath, plp->o.co)) < 0 || (code = add_pie_cap(ppath, &plp->o)) < 0)
            return code;
        moveto_first = false;
    } else {
        if ((npoints = cap_points(start_cap, &plp->o, p)) < 0)
            return npoints;
    }
    if (nplp && !nplp->thin) {
        if (join == qm_join_round || (flags & 1)) {
            // The arc of add_pie_join starts at the current point, so e.co has to be appended
            // first.
            p[npoints++] = plp->e.co;
            if ((code = add_points(ppath, p, npoints, moveto_first)) < 0 ||
                (code = add_pie_join(ppath, plp, nplp, reflected, join == qm_join_round)) < 0)
                return code;
        } else {
            code = line_join_points(lp, plp, nplp, p + npoints, join_matrix(pis, uniform), join,
                                    reflected);
            if (code < 0)
                return code;
            if ((code = add_points(ppath, p, npoints + code, moveto_first)) < 0)
                return code;
        }
    } else if (nplp) {
        // The piece ends flat against a thin neighbour.
        if ((code = cap_points(qm_cap_butt, &plp->e, p + npoints)) < 0 ||
            (code = add_points(ppath, p, npoints + code, moveto_first)) < 0)
            return code;
    } else if (end_cap == qm_cap_round) {
        p[npoints++] = plp->e.co;
        if ((code = add_points(ppath, p, npoints, moveto_first)) < 0 ||
            (code = add_pie_cap(ppath, &plp->e)) < 0)
            return code;
    } else {
        if ((code = cap_points(end_cap, &plp->e, p + npoints)) < 0 ||
            (code = add_points(ppath, p, npoints + code, moveto_first)) < 0)
            return code;
    }
    // Parallel widths are left out because the lines across the two pieces would have no meeting
    // point.
    if ((flags & 2) && nplp && !nplp->thin &&
        (double)plp->width.x * nplp->width.y != (double)nplp->width.x * plp->width.y) {
        if ((code = add_curve_wedge(ppath, plp, nplp, reflected)) < 0)
            return code;
    }
    return qx_path_close_subpath(ppath);
}

int stroke_add_fast(qx_path *ppath, qx_path *rpath, bool ensure_closed, int first,
                    stroke_piece *plp, stroke_piece *nplp, const qx_device_color *, qx_device *dev,
                    const qm_imager_state *pis, const qx_stroke_params *, const qm_fixed_rect *,
                    int uniform, int join, bool reflected, int flags)
{
    const qx_line_params *lp = &pis->line_params;
    complete_thin(plp, first, nplp, dev, pis, flags);
    int start_cap = start_cap_of(lp, flags), end_cap = end_cap_of(lp, flags);
    // An empty reverse path means there is no open outline to continue, so the piece starts one of
    // its own, with flat ends on both sides.
    if (first != 0 && qx_path_first_subpath(rpath) == nullptr) {
        // A new outline in the middle of a subpath, after a flush.
        start_cap = end_cap = qm_cap_butt;
        first = 0;
    }
    int code;
    qm_fixed_point p[stroke_max_points];
    if (first != 0) {
        // The previous join left ppath at this piece's o.ce and rpath at its o.co, so one line on
        // each path adds the whole body.
        if ((code = line_to(ppath, plp->e.co)) < 0 || (code = line_to(rpath, plp->e.ce)) < 0)
            return code;
    } else {
        if (start_cap == qm_cap_round) {
            if ((code = move_to(ppath, plp->o.co)) < 0 || (code = add_pie_cap(ppath, &plp->o)) < 0)
                return code;
        } else {
            int n = cap_points(start_cap, &plp->o, p);
            if (n < 0)
                return n;
            if ((code = add_points(ppath, p, n, true)) < 0)
                return code;
        }
        // The reverse path starts at o.co, the point where the start cap begins, so that the
        // joined outline comes back to its own first point.
        if ((code = line_to(ppath, plp->e.co)) < 0 || (code = move_to(rpath, plp->o.co)) < 0 ||
            (code = line_to(rpath, plp->e.ce)) < 0)
            return code;
    }
    if (nplp && !nplp->thin) {
        const double l = (double)plp->width.x * nplp->width.y;
        const double r = (double)nplp->width.x * plp->width.y;
        const qm_matrix *pmat = join_matrix(pis, uniform);
        if (l == r && join == qm_join_round) {
            // The half circle ends at e.ce, on the other side, so a line brings ppath back to
            // e.co, where the forward side goes on.
            if ((code = add_pie_cap(ppath, &plp->e)) < 0 || (code = line_to(ppath, plp->e.co)) < 0)
                return code;
        } else if (reflected == (l > r)) {
            // The outer side is the reverse path.
            if (join == qm_join_round) {
                // With equal corners there is no gap to fill and the arc is left out.
                if (!pt_eq(plp->e.ce, nplp->o.co) &&
                    (code = do_pie_join(rpath, &plp->e.p, &plp->e.ce, &plp->e.cdelta, &nplp->o.co,
                                        &nplp->o.cdelta, l > r, &plp->width)) < 0)
                    return code;
            } else if (join == qm_join_triangle) {
                const qm_fixed_point t = pt_sub(pt_add(plp->e.ce, nplp->o.co), nplp->o.p);
                if ((code = line_to(rpath, t)) < 0 || (code = line_to(rpath, nplp->o.co)) < 0)
                    return code;
            } else {
                if (join == qm_join_miter && ((plp->e.ce.x >> 7) != (nplp->o.co.x >> 7) ||
                                              (plp->e.ce.y >> 7) != (nplp->o.co.y >> 7))) {
                    qm_fixed_point mpt;
                    // Unlike in line_join_points, e.ce is already on the path and stays there. The
                    // miter point is added after it, and the next piece's corner follows in either
                    // case.
                    code = check_miter(lp, plp, nplp, pmat, &plp->e.ce, &nplp->o.co, &mpt, false);
                    if (code < 0)
                        return code;
                    if (code == 0 && (code = line_to(rpath, mpt)) < 0)
                        return code;
                }
                if ((code = line_to(rpath, nplp->o.co)) < 0)
                    return code;
            }
            // The inner side passes through the shared centre before it reaches the next piece's
            // corner, unless bit 2 of flags sends it straight across.
            if (!(flags & 2) && (code = line_to(ppath, nplp->o.p)) < 0)
                return code;
            if ((code = line_to(ppath, nplp->o.ce)) < 0)
                return code;
        } else {
            // The outer side is the target.
            if (join == qm_join_round) {
                // Same as above with the paths exchanged: the arc, tip or miter goes to ppath and
                // the inner corner to rpath. Both branches must finish at o.ce on ppath and o.co
                // on rpath, because the next call relies on it.
                if (!pt_eq(plp->e.co, nplp->o.ce) &&
                    (code = do_pie_join(ppath, &plp->e.p, &plp->e.co, &plp->e.cdelta, &nplp->o.ce,
                                        &nplp->o.cdelta, !reflected, &plp->width)) < 0)
                    return code;
            } else if (join == qm_join_triangle) {
                const qm_fixed_point t = pt_sub(pt_add(plp->e.co, nplp->o.ce), nplp->o.p);
                if ((code = line_to(ppath, t)) < 0 || (code = line_to(ppath, nplp->o.ce)) < 0)
                    return code;
            } else {
                if (join == qm_join_miter && ((plp->e.co.x >> 7) != (nplp->o.ce.x >> 7) ||
                                              (plp->e.co.y >> 7) != (nplp->o.ce.y >> 7))) {
                    qm_fixed_point mpt;
                    code = check_miter(lp, plp, nplp, pmat, &plp->e.co, &nplp->o.ce, &mpt, true);
                    if (code < 0)
                        return code;
                    if (code == 0 && (code = line_to(ppath, mpt)) < 0)
                        return code;
                }
                if ((code = line_to(ppath, nplp->o.ce)) < 0)
                    return code;
            }
            if (!(flags & 2) && (code = line_to(rpath, nplp->o.p)) < 0)
                return code;
            if ((code = line_to(rpath, nplp->o.co)) < 0)
                return code;
        }
    } else if (nplp) {
        if ((code = cap_points(qm_cap_butt, &plp->e, p)) < 0 ||
            (code = add_points(ppath, p, code, false)) < 0)
            return code;
    } else if (end_cap == qm_cap_round) {
        // ppath already stands at e.co, where the half circle has to start.
        if ((code = add_pie_cap(ppath, &plp->e)) < 0)
            return code;
    } else {
        int n = cap_points(end_cap, &plp->e, p);
        if (n < 0)
            return n;
        if ((code = add_points(ppath, p, n, false)) < 0)
            return code;
    }
    // Without ensure_closed both paths stay open, and the next piece or a later
    // qx_join_path_and_reverse carries them on.
    if (ensure_closed)
        return qx_join_path_and_reverse(ppath, rpath);
    return 0;
}

// Each part is a subpath of its own, so nothing is carried over from one piece to the next, and a
// join overlaps or touches the bodies instead of being merged with them.
int stroke_add_compat(qx_path *ppath, qx_path *, bool, int first, stroke_piece *plp,
                      stroke_piece *nplp, const qx_device_color *, qx_device *dev,
                      const qm_imager_state *pis, const qx_stroke_params *, const qm_fixed_rect *,
                      int uniform, int join, bool reflected, int flags)
{
    const qx_line_params *lp = &pis->line_params;
    complete_thin(plp, first, nplp, dev, pis, flags);
    int code;
    // The body.
    if ((code = move_to(ppath, plp->o.ce)) < 0 || (code = line_to(ppath, plp->e.co)) < 0 ||
        (code = line_to(ppath, plp->e.ce)) < 0 || (code = line_to(ppath, plp->o.co)) < 0 ||
        (code = qx_path_close_subpath(ppath)) < 0)
        return code;
    qm_fixed_point p[stroke_max_points];
    if (!nplp) {
        // The three caps are set together here; the start cap stands for the end.
        const int cap = lp->start_cap;
        // The body's own end edge already is a butt cap.
        if (cap == qm_cap_butt)
            return 0;
        if (cap == qm_cap_round) {
            // add_round_cap starts from the current point, so the path is moved to e.co first.
            if ((code = move_to(ppath, plp->e.co)) < 0)
                return code;
            return add_round_cap(ppath, &plp->e);
        }
        // The cap polygon begins with the body's end edge, from e.ce to e.co, and goes on with the
        // cap points. A square cap gives 4 points, a triangle cap 5, with e.co and e.ce each
        // appearing twice.
        p[0] = plp->e.ce;
        p[1] = plp->e.co;
        int n = cap_points(cap, &plp->e, p + 2);
        if (n < 0)
            return n;
        if ((code = add_points(ppath, p, n + 2, true)) < 0)
            return code;
        return qx_path_close_subpath(ppath);
    }
    // A full circle round the end needs nothing from the next piece, so this comes before the test
    // for a thin one, whose widths aren't set yet.
    if (join == qm_join_round) {
        if ((code = move_to(ppath, plp->e.co)) < 0)
            return code;
        return add_round_cap(ppath, &plp->e);
    }
    if (nplp->thin) {
        // With no widths to join to, only a closed single point is put at the end.
        if ((code = move_to(ppath, plp->e.p)) < 0)
            return code;
        return qx_path_close_subpath(ppath);
    }
    const bool ccw = (double)plp->width.x * nplp->width.y > (double)nplp->width.x * plp->width.y;
    int n;
    if (ccw == reflected) {
        n = line_join_points(lp, plp, nplp, p, join_matrix(pis, uniform), join, reflected);
        if (n < 0)
            return n;
        // The outer side is ce. Overwriting the first point, e.co, with e.ce cuts the inner half
        // off, which leaves e.ce, the centre, the next o.co and then the miter point or e.ce.
        p[0] = plp->e.ce;
    } else {
        // The outer side is co. The join points are stored one place later, but n isn't raised, so
        // the last one, e.ce, drops out: a miter gives e.co, the miter point, the next o.ce and
        // the centre.
        p[0] = plp->e.co;
        n = line_join_points(lp, plp, nplp, p + 1, join_matrix(pis, uniform), join, reflected);
        if (n < 0)
            return n;
    }
    if ((code = add_points(ppath, p, n, true)) < 0)
        return code;
    return qx_path_close_subpath(ppath);
}

// With no reverse path there is nothing to join, and ppath is returned as it stands, not closed.
int qx_join_path_and_reverse(qx_path *ppath, qx_path *rpath)
{
    if (rpath == nullptr || qx_path_first_subpath(rpath) == nullptr)
        return 0;
    int code = qx_path_append_reversed(rpath, ppath);
    if (code < 0)
        return code;
    // Emptying the reverse path is also a signal: stroke_add_fast takes an empty one in the middle
    // of a subpath as the start of a new outline. It is set up again at once, with the allocator
    // of ppath, so that it can be reused.
    qx_path_free(rpath, "qx_join_path_and_reverse");
    qx_path_init_local(rpath, ppath->memory);
    return qx_path_close_subpath(ppath);
}
