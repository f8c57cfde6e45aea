// The view clip: a clip path of the graphics state besides the ordinary
// one, in effect while its rule is -1 (nonzero winding) or 1 (even-odd);
// the effective clip is the intersection of the two.
#include "base/errors.h"
#include "device/fill_params.h"
#include "gfx/clip_path.h"
#include "gfx/gstate.h"
#include "gfx/path.h"

namespace {

// Builds the new clip in a local object and assigns it last, so an error while building leaves the
// previous view clip in effect.
int make_viewclip(qm_state *pgs, int rule, client_name_t cname)
{
    if (pgs->view_clip == nullptr) {
        pgs->view_clip = qx_cpath_alloc(pgs->memory, cname);
        if (pgs->view_clip == nullptr)
            qm_return_error(qm_error_VMerror);
        // Rule 0 marks the new object as not in effect, which is how it stays if a later step
        // fails.
        pgs->view_clip->rule = 0;
    }
    qm_fixed_rect bbox;
    int code = qx_path_bbox(pgs->path, &bbox);
    if (code < 0)
        return code;
    qx_clip_path rpath;
    code = qx_cpath_init_local(&rpath, pgs->memory);
    if (code < 0)
        return code;
    // The bounding box holds the whole path, so starting from it and clipping by the path yields
    // just the path's interior under the given rule.
    code = qx_cpath_from_rectangle(&rpath, &bbox);
    if (code >= 0)
        code = qx_cpath_clip(pgs, &rpath, pgs->path, rule);
    if (code < 0) {
        qx_cpath_free(&rpath, cname);
        return code;
    }
    // Set before the assignment, so that the view clip receives region and rule together.
    rpath.rule = rule;
    code = qx_cpath_assign_free(pgs->view_clip, &rpath);
    if (code < 0)
        return code;
    return qm_newpath(pgs);
}

}  // namespace

// Switches the view clip off but keeps its object for reuse. The rule becomes 0 even if the reset
// fails, so the clip is out of effect either way.
int qm_initviewclip(qm_state *pgs)
{
    qx_clip_path *view = pgs->view_clip;
    if (view != nullptr && view->rule != 0) {
        int code = qx_cpath_reset(view);
        view->rule = 0;
        if (code < 0)
            return code;
    }
    return 0;
}

int qm_viewclip(qm_state *pgs) { return make_viewclip(pgs, qx_rule_winding_number, "qm_viewclip"); }
int qm_eoviewclip(qm_state *pgs) { return make_viewclip(pgs, qx_rule_even_odd, "qm_eoviewclip"); }

// Replaces the current path by the outline of the view clip, or by the default clip box when none
// is in effect. The result is collected in a local path, so an error while collecting it leaves
// the current path alone.
int qm_viewclippath(qm_state *pgs)
{
    qx_path cpath;
    qx_path_init_local(&cpath, pgs->path->memory);
    const qx_clip_path *view = pgs->view_clip;
    int code;
    if (view != nullptr && view->rule != 0) {
        code = qx_cpath_to_path(pgs->view_clip, &cpath);
    } else {
        qm_fixed_rect box;
        code = qx_default_clip_box(pgs, &box);
        if (code >= 0)
            code = qx_path_add_rectangle(&cpath, box.p.x, box.p.y, box.q.x, box.q.y);
    }
    if (code < 0) {
        qx_path_free(&cpath, "qm_viewclippath");
        return code;
    }
    return qx_path_assign_free(pgs->path, &cpath);
}
