// A clip path as path elements: its outline when valid, else the outline
// traced around the rectangle list, one closed subpath per connected piece.
// Left edges are traced upward, right edges downward.
#include "base/errors.h"
#include "gfx/clip_path.h"

namespace {

// Turns a clip into path elements, one per call. A valid outline is passed to the path enumerator;
// otherwise a state machine walks the rectangle list, climbing left edges toward larger y and
// descending right edges until it returns to where the subpath began. These flags, kept in each
// rectangle's to_visit, mark the edges still to be traced, so qx_cpath_enum_init must set them
// first. qx_cpath_to_path collects the elements in a temporary path and stores it as the clip's
// outline.
enum : int { visit_left = 1, visit_right = 2 };
enum : int { cpe_scan, cpe_up_left, cpe_down_right, cpe_close, cpe_done };

qm_fixed_point corner(int x, int y) { return {int2fixed(x), int2fixed(y)}; }

}  // namespace

int qx_cpath_enum_init(qm_cpath_enum *penum, const qx_clip_path *pcpath)
{
    penum->using_path = pcpath->path_valid;
    if (penum->using_path)
        return qx_path_enum_init(&penum->path_enum, &pcpath->path);
    const clip_list *clp = qx_cpath_list(pcpath);
    clip_rect *head = clp->count <= 1 ? const_cast<clip_rect *>(&clp->single) : clp->head;
    // Rectangles empty in x or y get no flags and so start no subpath. The flags lie in the list
    // itself, which other clips may share, so one enumeration of a list must finish before another
    // begins.
    for (clip_rect *rp = head; rp; rp = rp->next)
        rp->to_visit = rp->xmin < rp->xmax && rp->ymin < rp->ymax ? visit_left | visit_right : 0;
    penum->visit = head;
    penum->rp = nullptr;
    penum->first_visit = 0;
    penum->state = cpe_scan;
    penum->have_line = false;
    penum->line_end = {0, 0};
    penum->any_rectangles = false;
    return 0;
}

int qx_cpath_enum_next(qm_cpath_enum *penum, qm_fixed_point pts[3])
{
    if (penum->using_path)
        return qx_path_enum_next(&penum->path_enum, pts);
    if (penum->have_line) {
        pts[0] = penum->line_end;
        penum->have_line = false;
        return qs_pe_lineto;
    }
    // The rectangles' flags are the tracing state; the list is otherwise unchanged.
    clip_rect *rp = const_cast<clip_rect *>(penum->rp);
    // visit is also the rectangle where the current subpath began; meeting it again on the edge
    // named by first_visit ends the subpath.
    const clip_rect *start = penum->visit;
    switch (penum->state) {
    case cpe_scan: {
        clip_rect *r = const_cast<clip_rect *>(start);
        while (r && !(r->to_visit & (visit_left | visit_right)))
            r = r->next;
        if (!r) {
            if (!penum->any_rectangles) {
                // An empty clip is a single moveto to the origin.
                penum->any_rectangles = true;
                penum->state = cpe_done;
                pts[0] = {0, 0};
                return qs_pe_moveto;
            }
            penum->state = cpe_done;
            return qs_pe_done;
        }
        penum->any_rectangles = true;
        // A rectangle with only its right edge untraced starts at (xmax, ymax) and goes down, as
        // happens beside a hole.
        if (r->to_visit & visit_left) {
            pts[0] = corner(r->xmin, r->ymin);
            penum->first_visit = visit_left;
            penum->state = cpe_up_left;
        } else {
            pts[0] = corner(r->xmax, r->ymax);
            penum->first_visit = visit_right;
            penum->state = cpe_down_right;
        }
        penum->visit = penum->rp = r;
        return qs_pe_moveto;
    }
    case cpe_up_left:
        for (;;) {
            rp->to_visit &= ~visit_left;
            // Skips the rest of rp's band, then the rectangles of the adjoining band that end at
            // or before rp's xmin. look is then the first that can overlap rp in x. A null next
            // marks the last node, which is not part of the clip.
            clip_rect *look = rp->next;
            while (look && look->next && look->ymin == rp->ymin)
                look = look->next;
            while (look && look->next && look->ymin == rp->ymax && look->xmax <= rp->xmin)
                look = look->next;
            const bool none = !look || !look->next;
            if (none || look->ymin > rp->ymax || look->xmin >= rp->xmax) {
                // Turn the corner and go down the right edge.
                if (rp == start && penum->first_visit == visit_right) {
                    penum->state = cpe_close;
                } else {
                    penum->have_line = true;
                    penum->line_end = corner(rp->xmax, rp->ymax);
                    penum->state = cpe_down_right;
                }
                pts[0] = corner(rp->xmin, rp->ymax);
                penum->rp = rp;
                return qs_pe_lineto;
            }
            clip_rect *p = rp->prev;
            // look spans the gap between rp and its left neighbour p. With p from x 0 to 2 and rp
            // from 4 to 6, both in y 0 to 1, and look from x 0 to 6, the points are (4, 1) and (2,
            // 1), and the trace goes down p.
            if (p && p->prev && p->ymax == rp->ymax && look->xmin < p->xmax) {
                // The outline turns left under look.
                if (p == start && penum->first_visit == visit_right) {
                    penum->state = cpe_close;
                } else {
                    penum->have_line = true;
                    penum->line_end = corner(p->xmax, p->ymax);
                    penum->state = cpe_down_right;
                }
                pts[0] = corner(rp->xmin, rp->ymax);
                penum->rp = p;
                return qs_pe_lineto;
            }
            // Only rp's corner is sent, as closepath supplies the step to look's own corner.
            if (look == start && penum->first_visit == visit_left) {
                pts[0] = corner(rp->xmin, rp->ymax);
                penum->rp = look;
                penum->state = cpe_close;
                return qs_pe_lineto;
            }
            if (look->xmin == rp->xmin) {
                rp = look;  // the edge goes straight on
                continue;
            }
            // A sideways step: rp starting at x 2 and ending at y 1, below a look starting at x 0,
            // gives (2, 1) and then (0, 1).
            penum->have_line = true;
            penum->line_end = corner(look->xmin, look->ymin);
            pts[0] = corner(rp->xmin, rp->ymax);
            penum->rp = look;
            return qs_pe_lineto;
        }
    case cpe_down_right:
        for (;;) {
            rp->to_visit &= ~visit_right;
            // The climb mirrored: prev leads to the band that ends at rp's ymin, and look becomes
            // the rightmost rectangle there that can overlap rp.
            clip_rect *look = rp->prev;
            while (look && look->prev && look->ymin == rp->ymin)
                look = look->prev;
            while (look && look->prev && look->ymax == rp->ymin && look->xmin >= rp->xmax)
                look = look->prev;
            const bool none = !look || !look->prev;
            if (none || look->ymax < rp->ymin || look->xmax <= rp->xmin) {
                // Turn the corner and go up the left edge.
                if (rp == start && penum->first_visit == visit_left) {
                    penum->state = cpe_close;
                } else {
                    penum->have_line = true;
                    penum->line_end = corner(rp->xmin, rp->ymin);
                    penum->state = cpe_up_left;
                }
                pts[0] = corner(rp->xmax, rp->ymin);
                penum->rp = rp;
                return qs_pe_lineto;
            }
            clip_rect *n = rp->next;
            // look lies below both rp and its right neighbour n, so the outline follows look's
            // edge across the gap and climbs n's left side.
            if (n && n->next && n->ymin == rp->ymin && n->xmin < look->xmax) {
                if (n == start && penum->first_visit == visit_left) {
                    penum->state = cpe_close;
                } else {
                    penum->have_line = true;
                    penum->line_end = corner(n->xmin, n->ymin);
                    penum->state = cpe_up_left;
                }
                pts[0] = corner(rp->xmax, rp->ymin);
                penum->rp = n;
                return qs_pe_lineto;
            }
            if (look == start && penum->first_visit == visit_right) {
                pts[0] = corner(rp->xmax, rp->ymin);
                penum->rp = look;
                penum->state = cpe_close;
                return qs_pe_lineto;
            }
            // No point is sent, so flush edges of stacked bands merge into one line.
            if (look->xmax == rp->xmax) {
                rp = look;
                continue;
            }
            penum->have_line = true;
            penum->line_end = corner(look->xmax, look->ymax);
            pts[0] = corner(rp->xmax, rp->ymin);
            penum->rp = look;
            return qs_pe_lineto;
        }
    case cpe_close:
        // The scan resumes at the subpath's first rectangle, whose other edge may still be
        // untraced.
        penum->state = cpe_scan;
        return qs_pe_closepath;
    case cpe_done:
        return qs_pe_done;
    default:
        qm_return_error(qm_error_unknownerror);
    }
}

segment_notes qx_cpath_enum_notes(const qm_cpath_enum *) { return sn_none; }

// Builds the outline into ppath by enumeration.
static int cpath_to_path_synthesize(const qx_clip_path *pcpath, qx_path *ppath)
{
    qm_cpath_enum cenum;
    int code = qx_cpath_enum_init(&cenum, pcpath);
    if (code < 0)
        return code;
    qm_fixed_point pts[3];
    // code is reused for the result of each addition; a negative code from the enumerator passes
    // through the switch to the same check.
    while ((code = qx_cpath_enum_next(&cenum, pts)) != 0) {
        switch (code) {
        case qs_pe_moveto:
            code = qx_path_add_point(ppath, pts[0].x, pts[0].y);
            break;
        case qs_pe_lineto:
            code = qx_path_add_line_notes(ppath, pts[0].x, pts[0].y, sn_none);
            break;
        case qs_pe_curveto:
            code = qx_path_add_curve_notes(ppath, pts[0].x, pts[0].y, pts[1].x, pts[1].y, pts[2].x,
                                           pts[2].y, sn_none);
            break;
        case qs_pe_closepath:
            code = qx_path_close_subpath_notes(ppath, sn_none);
            break;
        default:
            if (code > 0)
                code = qm_error_here(qm_error_unregistered);
            break;
        }
        if (code < 0)
            return code;
    }
    return 0;
}

int qx_cpath_to_path(qx_clip_path *pcpath, qx_path *ppath)
{
    if (!pcpath->path_valid) {
        // Tracing into a temporary keeps a half-built outline out of the clip if an error occurs.
        qx_path rpath;
        qx_path_init_local(&rpath, pcpath->path.memory);
        int code = cpath_to_path_synthesize(pcpath, &rpath);
        if (code < 0) {
            qx_path_free(&rpath, "qx_cpath_to_path error");
            return code;
        }
        // The clip's path keeps the clip's box as its bounding box.
        const qm_fixed_rect box = pcpath->path.bbox;
        code = qx_path_assign_free(&pcpath->path, &rpath);
        if (code < 0)
            return code;
        // The traced outline has whole-pixel corners: a clip made from x 1.5 to 3.25 is traced
        // from 1 to 4 but must keep its exact box.
        pcpath->path.bbox = box;
        pcpath->path.box_last = nullptr;
        // Later calls reuse this outline, and cpath_is_rectangle now returns null for the clip.
        pcpath->path_valid = true;
    }
    int code = qx_path_assign_preserve(ppath, &pcpath->path);
    if (code < 0)
        return code;
    // The copy computes its own box from its segments.
    ppath->box_last = nullptr;
    return 0;
}
