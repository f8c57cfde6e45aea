// Path and clip operations of the graphics state: user coordinates through
// the CTM into the current path, the current point, the clip operators, the
// default clip box and the cached effective clip.
#include "base/errors.h"
#include "device/mem_device.h"
#include "gfx/gstate.h"

// ---- Building the current path ------------------------------------------------

int qm_newpath(qm_state *pgs)
{
    // Only the flag is cleared. The old coordinates stay in current_point, so readers must test
    // current_point_valid first.
    pgs->current_point_valid = 0;
    return qx_path_new(pgs->path);
}

int qm_closepath(qm_state *pgs)
{
    int code = qx_path_close_subpath_notes(pgs->path, sn_none);
    if (code < 0)
        return code;
    // Closing takes the current point back to where the subpath began: after a move to (10, 10)
    // and a line to (50, 10), it is (10, 10) again. On failure it stays at the last point.
    pgs->current_point = pgs->subpath_start;
    return code;
}

int qm_upmergepath(qm_state *pgs)
{
    qm_state *saved = pgs->saved;
    // The target is the state saved below this one, so at least one save must be in force.
    if (!saved)
        qm_return_error(qm_error_unknownerror);
    int code = qx_path_add_path(saved->path, pgs->path);
    if (code < 0)
        return code;
    // The point is copied as it is, even if the two states have different CTMs, because it is held
    // in device space. If this state has no current point, the saved state keeps its own.
    if (pgs->current_point_valid) {
        saved->current_point = pgs->current_point;
        saved->subpath_start = pgs->subpath_start;
        saved->current_point_valid = 1;
    }
    return code;
}

qx_path *qx_current_path(const qm_state *pgs) { return pgs->path; }

int qm_currentpoint(qm_state *pgs, qm_point *ppt)
{
    if (!pgs->current_point_valid)
        qm_return_error(qm_error_nocurrentpoint);
    // The stored point is in device space and goes back through the CTM in force now, not the one
    // used when it was set. A device x of 100 reads as 50 under a plain scale of 2, and as 25 if
    // the scale is then changed to 4.
    return qm_itransform(pgs, pgs->current_point.x, pgs->current_point.y, ppt);
}

// Takes device coordinates; qm_moveto and qm_rmoveto do the transformation before calling it.
int qm_moveto_aux(qm_imager_state *pis, qx_path *ppath, double x, double y)
{
    qm_fixed_point pt;
    int code = qx_point_to_fixed_path(x, y, pis->clamp_coordinates != 0, &pt);
    if (code < 0)
        return code;
    code = qx_path_add_point(ppath, pt.x, pt.y);
    if (code < 0)
        return code;
    // Copied after the point is added, so that start_flags reflects the state the move left
    // behind.
    ppath->start_flags = ppath->state_flags;
    // The state keeps the unrounded doubles while the path gets fixed values, so a run of relative
    // operators doesn't build up rounding errors.
    pis->current_point = pis->subpath_start = {x, y};
    pis->current_point_valid = 1;
    return 0;
}

int qm_moveto(qm_state *pgs, double x, double y)
{
    qm_point pt = {0, 0};
    int code = qm_point_transform(x, y, &pgs->ctm, &pt);
    if (code < 0)
        return code;
    return qm_moveto_aux(pgs, pgs->path, pt.x, pt.y);
}

// The current point moved by a user-space distance.
static int relative_point(qm_state *pgs, double dx, double dy, qm_point *ppt)
{
    if (!pgs->current_point_valid)
        qm_return_error(qm_error_nocurrentpoint);
    qm_point d;
    // A distance takes no translation from the CTM. With a scale of 2 and a translation of 100, dx
    // 5 moves a device x of 120 to 130.
    int code = qm_distance_transform(dx, dy, &pgs->ctm, &d);
    if (code < 0)
        return code;
    ppt->x = pgs->current_point.x + d.x;
    ppt->y = pgs->current_point.y + d.y;
    return 0;
}

int qm_rmoveto(qm_state *pgs, double dx, double dy)
{
    qm_point pt = {0, 0};
    int code = relative_point(pgs, dx, dy, &pt);
    if (code < 0)
        return code;
    return qm_moveto_aux(pgs, pgs->path, pt.x, pt.y);
}

static int lineto_device(qm_state *pgs, qm_point pt)
{
    qm_fixed_point fp;
    int code = qx_point_to_fixed_path(pt.x, pt.y, pgs->clamp_coordinates != 0, &fp);
    if (code < 0)
        return code;
    code = qx_path_add_line_notes(pgs->path, fp.x, fp.y, sn_none);
    if (code < 0)
        return code;
    // Updated only once the segment is in the path, so after an error the current point still
    // matches the path.
    pgs->current_point = pt;
    return 0;
}

int qm_lineto(qm_state *pgs, double x, double y)
{
    qm_point pt = {0, 0};
    int code = qm_point_transform(x, y, &pgs->ctm, &pt);
    if (code < 0)
        return code;
    return lineto_device(pgs, pt);
}

int qm_rlineto(qm_state *pgs, double dx, double dy)
{
    qm_point pt = {0, 0};
    int code = relative_point(pgs, dx, dy, &pt);
    if (code < 0)
        return code;
    return lineto_device(pgs, pt);
}

// All three points are converted before anything is added.
static int curveto_device(qm_state *pgs, const qm_point pts[3])
{
    qm_fixed_point fp[3];
    for (int i = 0; i < 3; ++i) {
        int code = qx_point_to_fixed_path(pts[i].x, pts[i].y, pgs->clamp_coordinates != 0, &fp[i]);
        if (code < 0)
            return code;
    }
    int code = qx_path_add_curve_notes(pgs->path, fp[0].x, fp[0].y, fp[1].x, fp[1].y, fp[2].x,
                                       fp[2].y, sn_none);
    if (code < 0)
        return code;
    // The end point becomes the current point; the two control points before it leave no trace in
    // the state.
    pgs->current_point = pts[2];
    return 0;
}

int qm_curveto(qm_state *pgs, double x1, double y1, double x2, double y2, double x3, double y3)
{
    qm_point pts[3];
    int code;
    // The chain stops at the first point that fails, with its error in code and the path
    // untouched.
    if ((code = qm_point_transform(x1, y1, &pgs->ctm, &pts[0])) < 0 ||
        (code = qm_point_transform(x2, y2, &pgs->ctm, &pts[1])) < 0 ||
        (code = qm_point_transform(x3, y3, &pgs->ctm, &pts[2])) < 0)
        return code;
    return curveto_device(pgs, pts);
}

int qm_rcurveto(qm_state *pgs, double dx1, double dy1, double dx2, double dy2, double dx3,
                double dy3)
{
    // Every control point is relative to the current point.
    qm_point pts[3];
    int code;
    // The current point doesn't move until curveto_device succeeds, so the offsets don't add up.
    // From x 10 under an identity CTM, dx values 1, 2 and 3 give 11, 12 and 13, not 11, 13 and 16.
    if ((code = relative_point(pgs, dx1, dy1, &pts[0])) < 0 ||
        (code = relative_point(pgs, dx2, dy2, &pts[1])) < 0 ||
        (code = relative_point(pgs, dx3, dy3, &pts[2])) < 0)
        return code;
    return curveto_device(pgs, pts);
}

// ---- The clip -----------------------------------------------------------------

int qx_effective_clip_path(qm_state *pgs, qx_clip_path **ppcpath)
{
    qx_clip_path *view = pgs->view_clip;
    // A view clip whose rule is 0 counts as no view clip, and id 0 stands for that case in the
    // cache.
    const unsigned long view_id = view && view->rule != 0 ? view->id : 0;
    // Memory devices draw without the view clip, unless they are the page
    // (a printer's page buffer is a memory device too).
    if (pgs->device && qm_device_is_memory(pgs->device) &&
        pgs->device->procs.get_page_device(pgs->device) == nullptr) {
        *ppcpath = pgs->clip_path;
        return 0;
    }
    // The cached result is keyed by the ids of both clips, so it holds only as long as any change
    // to a clip also changes its id.
    if (pgs->effective_clip_id == pgs->clip_path->id && pgs->effective_view_clip_id == view_id) {
        *ppcpath = pgs->effective_clip_path;
        return 0;
    }
    if (view_id == 0) {
        // effective_clip_shared tells who owns the cached path: 1 means it is borrowed from
        // clip_path or view_clip, 0 means this state owns it and must free it before dropping the
        // pointer.
        if (!pgs->effective_clip_shared)
            qx_cpath_free(pgs->effective_clip_path, "qx_effective_clip_path");
        pgs->effective_clip_path = pgs->clip_path;
        pgs->effective_clip_shared = 1;
    } else {
        qm_fixed_rect vbox, cbox;
        qx_cpath_outer_box(view, &vbox);
        qx_cpath_inner_box(pgs->clip_path, &cbox);
        // Comparing the view's outer box with the clip's inner box proves containment without an
        // intersection. A view spanning 10..90 on both axes fits an inner box of 0..100; one
        // spanning 10..110 goes to the full intersection below.
        if (vbox.p.x >= cbox.p.x && vbox.p.y >= cbox.p.y && vbox.q.x <= cbox.q.x &&
            vbox.q.y <= cbox.q.y) {
            // The view clip lies inside the clip: it is the effective clip.
            if (!pgs->effective_clip_shared)
                qx_cpath_free(pgs->effective_clip_path, "qx_effective_clip_path");
            pgs->effective_clip_path = view;
            pgs->effective_clip_shared = 1;
        } else {
            // An owned path can be overwritten with the new result. A borrowed one must not be,
            // since that would change the clip or the view clip itself.
            qx_clip_path *target = pgs->effective_clip_shared ? nullptr : pgs->effective_clip_path;
            bool fresh = false;
            if (!target) {
                target = qx_cpath_alloc(pgs->memory, "qx_effective_clip_path");
                if (!target)
                    qm_return_error(qm_error_VMerror);
                fresh = true;
            }
            qx_clip_path ipath;
            qx_path vpath;
            // The intersection is done on a local copy, so the state's own clip path isn't
            // narrowed by the view clip.
            int code = qx_cpath_init_local_shared(&ipath, pgs->clip_path, pgs->memory);
            if (code >= 0) {
                // vpath is set up only once ipath is, so both are freed inside this block and
                // neither is freed when the first step fails. Each later step is skipped after an
                // error, but the frees still run.
                qx_path_init_local(&vpath, pgs->memory);
                code = qx_cpath_to_path(view, &vpath);
                if (code >= 0)
                    code = qx_cpath_clip(pgs, &ipath, &vpath, qx_rule_winding_number);
                if (code >= 0)
                    code = qx_cpath_assign_preserve(target, &ipath);
                qx_path_free(&vpath, "qx_effective_clip_path");
                qx_cpath_free(&ipath, "qx_effective_clip_path");
            }
            // A path allocated by this call isn't in the state yet and has to be freed here. The
            // cache ids are left alone, so the next call with the same clips tries again.
            if (code < 0) {
                if (fresh)
                    qx_cpath_free(target, "qx_effective_clip_path");
                return code;
            }
            pgs->effective_clip_path = target;
            pgs->effective_clip_shared = 0;
        }
    }
    // The ids are recorded only after one of the branches has succeeded, which keeps a failed
    // attempt from being taken for a cached result.
    pgs->effective_clip_id = pgs->clip_path->id;
    pgs->effective_view_clip_id = view_id;
    *ppcpath = pgs->effective_clip_path;
    return 0;
}

int qm_clippath(qm_state *pgs)
{
    qx_path cpath;
    // Uses the allocator of the current path, because the contents are handed over to that path
    // below.
    qx_path_init_local(&cpath, pgs->path->memory);
    int code = qx_cpath_to_path(pgs->clip_path, &cpath);
    if (code < 0) {
        qx_path_free(&cpath, "qm_clippath");
        return code;
    }
    code = qx_path_assign_free(pgs->path, &cpath);  // frees cpath in any case
    if (code < 0)
        return code;
    qm_fixed_point pt;
    // The current point has to follow the replaced path. The path holds fixed device coordinates,
    // so they are turned back into floating point without using the CTM.
    if (qx_path_current_point(pgs->path, &pt) >= 0) {
        pgs->current_point = {fixed2float(pt.x), fixed2float(pt.y)};
        pgs->current_point_valid = 1;
    }
    if (qx_path_subpath_start_point(pgs->path, &pt) >= 0)
        pgs->subpath_start = {fixed2float(pt.x), fixed2float(pt.y)};
    return 0;
}

static int common_clip(qm_state *pgs, int rule)
{
    // The clip is narrowed in place by the current path, and the rule is recorded only if that
    // worked. The path isn't cleared here, so callers can go on using it.
    int code = qx_cpath_clip(pgs, pgs->clip_path, pgs->path, rule);
    if (code < 0)
        return code;
    pgs->clip_path->rule = rule;
    return 0;
}

int qm_clip(qm_state *pgs) { return common_clip(pgs, qx_rule_winding_number); }

int qm_eoclip(qm_state *pgs) { return common_clip(pgs, qx_rule_even_odd); }

int qx_clip_to_rectangle(qm_state *pgs, qm_fixed_rect *pbox)
{
    // Replaces the clip instead of intersecting with it, so the clip area can also grow.
    int code = qx_cpath_from_rectangle(pgs->clip_path, pbox);
    if (code < 0)
        return code;
    pgs->clip_path->rule = qx_rule_winding_number;
    return 0;
}

int qx_clip_to_path(qm_state *pgs)
{
    qm_fixed_rect bbox;
    int code = qx_path_bbox(pgs->path, &bbox);
    if (code < 0)
        return code;
    // Resetting the clip to the path's bounding box first removes the old clip's influence, so the
    // result is the path's area alone. If the final qm_clip fails, the clip stays at the bounding
    // box.
    code = qx_clip_to_rectangle(pgs, &bbox);
    if (code < 0)
        return code;
    return qm_clip(pgs);
}

// A device coordinate as fixed, saturated where it does not fit.
static fixed coord_to_fixed(double v)
{
    // Converting a value beyond the range of fixed would not give a usable coordinate, so it is
    // pinned to the nearest limit instead.
    if (fixed_fits(v))
        return float2fixed(v);
    return v > 0 ? max_fixed : min_fixed;
}

int qx_default_clip_box(const qm_state *pgs, qm_fixed_rect *pbox)
{
    qx_device *dev = pgs->device;
    qm_matrix imat;
    qm_rect bbox;
    if (dev->ImagingBBox_set) {
        qm_defaultmatrix(pgs, &imat);
        bbox = {{dev->ImagingBBox[0], dev->ImagingBBox[1]},
                {dev->ImagingBBox[2], dev->ImagingBBox[3]}};
    } else {
        qm_deviceinitialmatrix(dev, &imat);
        // Margins are given at MarginsHWResolution and rescaled to the current resolution: 30
        // units at 300 become 60 at 600. The zero test avoids a division by zero and leaves the
        // origin unshifted on that axis.
        if (dev->MarginsHWResolution[0] != 0)
            imat.tx += dev->Margins[0] * dev->HWResolution[0] / dev->MarginsHWResolution[0];
        if (dev->MarginsHWResolution[1] != 0)
            imat.ty += dev->Margins[1] * dev->HWResolution[1] / dev->MarginsHWResolution[1];
        // The first two margins push in the low edges and the last two the high edges. Media of
        // 612 by 792 with 18 on every side gives a box from (18, 18) to (594, 774).
        bbox = {{dev->HWMargins[0], dev->HWMargins[1]},
                {dev->MediaSize[0] - dev->HWMargins[2], dev->MediaSize[1] - dev->HWMargins[3]}};
    }
    int code = qm_bbox_transform(&bbox, &imat, &bbox);
    if (code < 0)
        return code;
    pbox->p.x = fixed_rounded(coord_to_fixed(bbox.p.x));
    pbox->p.y = fixed_rounded(coord_to_fixed(bbox.p.y));
    pbox->q.x = fixed_rounded(coord_to_fixed(bbox.q.x));
    pbox->q.y = fixed_rounded(coord_to_fixed(bbox.q.y));
    return 0;
}

int qm_initclip(qm_state *pgs)
{
    qm_fixed_rect box;
    int code = qx_default_clip_box(pgs, &box);
    if (code < 0)
        return code;
    // The box is worked out before the clip is touched, so an error leaves the old clip in force.
    // On success the old clip is discarded, however small it was.
    return qx_clip_to_rectangle(pgs, &box);
}
