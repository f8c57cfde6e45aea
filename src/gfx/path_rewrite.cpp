// Flattening, dashing and reversing the current path; its user-space box;
// the user-space path enumerator.
#include "gfx/path_rewrite.h"

#include <algorithm>
#include <cmath>

#include "base/errors.h"
#include "gfx/gstate.h"
#include "gfx/path_stroke.h"

namespace {

// Installs a rewritten path in the state or frees it on failure.
int install_or_free(qm_state *pgs, qx_path *fresh, int code, client_name_t cname)
{
    if (code < 0) {
        qx_path_free(fresh, cname);
        return code;
    }
    return qx_path_assign_free(pgs->path, fresh);
}

int flatten_into(qm_state *pgs, const qx_path *from, qx_path *to)
{
    const int options = qm_currentaccuratecurves(pgs) ? pco_accurate : pco_none;
    return qx_path_copy_reducing(from, to, float2fixed_sat(pgs->flatness), pgs, options);
}

}  // namespace

int qm_flattenpath(qm_state *pgs)
{
    if (!qx_path_has_curves(pgs->path))
        return 0;
    // Set up with the allocator of the current path, since its contents are to take that path's
    // place.
    qx_path fpath;
    int code = qx_path_init_local(&fpath, pgs->path->memory);
    if (code < 0)
        return code;
    code = flatten_into(pgs, pgs->path, &fpath);
    return install_or_free(pgs, &fpath, code, "qm_flattenpath");
}

// Dashing works on straight lines, so a path with curves is first flattened into fpath, while a
// path without them is read directly.
int qm_dashpath(qm_state *pgs)
{
    if (pgs->line_params.dash.pattern_size == 0)
        return 0;
    qx_path fpath, dpath;
    int code = qx_path_init_local(&fpath, pgs->path->memory);
    if (code < 0)
        return code;
    const qx_path *source = pgs->path;
    if (qx_path_has_curves(pgs->path)) {
        if ((code = flatten_into(pgs, pgs->path, &fpath)) < 0) {
            qx_path_free(&fpath, "qm_dashpath");
            return code;
        }
        source = &fpath;
    }
    if ((code = qx_path_init_local(&dpath, pgs->path->memory)) < 0) {
        // fpath is initialised even when no flattening took place, so each exit from here on frees
        // it.
        qx_path_free(&fpath, "qm_dashpath");
        return code;
    }
    code = qx_path_add_dash_expansion(source, &dpath, pgs);
    // The flattened path is needed only as input and goes before the result is installed; from
    // here source must not be used.
    qx_path_free(&fpath, "qm_dashpath");
    return install_or_free(pgs, &dpath, code, "qm_dashpath");
}

int qm_reversepath(qm_state *pgs)
{
    qx_path rpath;
    int code = qx_path_init_local(&rpath, pgs->path->memory);
    if (code < 0)
        return code;
    code = qx_path_copy_reversed(pgs->path, &rpath);
    if (code < 0) {
        qx_path_free(&rpath, "qm_reversepath");
        return code;
    }
    // The state keeps its own floating-point current point, which must follow the reversal. For a
    // line from (0,0) to (10,0) the current point becomes (0,0) and the subpath start (10,0). Both
    // are read before rpath is handed over.
    if (pgs->current_point_valid) {
        pgs->current_point = {fixed2float(rpath.position.x), fixed2float(rpath.position.y)};
        if (const qx_subpath *last = qx_path_current_subpath(&rpath))
            pgs->subpath_start = {fixed2float(last->pt.x), fixed2float(last->pt.y)};
    }
    return install_or_free(pgs, &rpath, 0, "qm_reversepath");
}

int qm_upathbbox(qm_state *pgs, qm_rect *pbox, bool include_moveto)
{
    qm_fixed_rect fbox;
    int code = qx_path_bbox_set(pgs->path, &fbox);
    if (code < 0)
        return code;
    // The box of a path with segments does not cover a trailing moveto, so that point is added
    // here on request.
    if (include_moveto && qx_path_last_is_moveto(pgs->path)) {
        if (!pgs->current_point_valid)
            qm_return_error(qm_error_nocurrentpoint);
        // Rounds to the nearest fixed value, with halves going up. The clamp must come before the
        // cast, because converting an out-of-range double to an integer is undefined.
        const double fx = std::floor(pgs->current_point.x * fixed_scale + 0.5);
        const double fy = std::floor(pgs->current_point.y * fixed_scale + 0.5);
        const fixed px = fixed(std::clamp(fx, double(min_fixed), double(max_fixed)));
        const fixed py = fixed(std::clamp(fy, double(min_fixed), double(max_fixed)));
        fbox.p.x = std::min(fbox.p.x, px);
        fbox.p.y = std::min(fbox.p.y, py);
        fbox.q.x = std::max(fbox.q.x, px);
        fbox.q.y = std::max(fbox.q.y, py);
    }
    const qm_rect dbox = {{fixed2float(fbox.p.x), fixed2float(fbox.p.y)},
                          {fixed2float(fbox.q.x), fixed2float(fbox.q.y)}};
    // The result encloses the device box rather than the path itself, so under a rotated matrix it
    // can be larger than the path needs.
    return qm_bbox_transform_inverse(&dbox, &pgs->ctm, pbox);
}

// Without copy the enumerator reads the state's live path, which must then not be changed or freed
// during the enumeration.
int qm_path_enum_copy_init(qm_path_enum *penum, qm_state *pgs, bool copy)
{
    // Saved because qx_path_enum_init clears the memory field; it is put back once that call is
    // done.
    qm_memory_t *mem = penum->memory;
    if (copy) {
        qx_path *pcopy = qx_path_alloc(qm_memory_stable(mem), "qm_path_enum_copy_init");
        if (!pcopy)
            qm_return_error(qm_error_VMerror);
        int code = qx_path_copy(pgs->path, pcopy);
        if (code < 0) {
            qx_path_free(pcopy, "qm_path_enum_copy_init");
            return code;
        }
        qx_path_enum_init(penum, pcopy);
        // Has to follow the init call, which resets copied_path to null; in the other order
        // cleanup would not find the copy and it would leak.
        penum->copied_path = pcopy;
    } else {
        qx_path_enum_init(penum, pgs->path);
    }
    penum->memory = mem;
    // The matrix is taken once, so later changes to the state's matrix do not affect the points
    // delivered.
    qm_currentmatrix(pgs, &penum->mat);
    return 0;
}

// Fetches the next element in device space and maps its points back through the saved matrix. If
// that fails, the cursor has already moved on and ppts may be partly filled.
int qm_path_enum_next(qm_path_enum *penum, qm_point ppts[3])
{
    qm_fixed_point fpts[3];
    const int pe_op = qx_path_enum_next(penum, fpts);
    int npts = 0;
    switch (pe_op) {
    case qs_pe_moveto:
    case qs_pe_lineto:
        npts = 1;
        break;
    case qs_pe_curveto:
        npts = 3;
        break;
    // The end of the path, closepath and errors are passed through without writing to ppts.
    default:
        return pe_op;
    }
    for (int i = 0; i < npts; ++i) {
        const int code = qm_point_transform_inverse(fixed2float(fpts[i].x), fixed2float(fpts[i].y),
                                                    &penum->mat, &ppts[i]);
        if (code < 0)
            return code;
    }
    return pe_op;
}

// Frees only a path made by the copying variant. Clearing the pointers makes a second call
// harmless and keeps none of them pointing into freed memory; the enumerator needs a new init
// before further use.
void qm_path_enum_cleanup(qm_path_enum *penum)
{
    if (penum->copied_path) {
        qx_path_free(penum->copied_path, "qm_path_enum_cleanup");
        penum->copied_path = nullptr;
        penum->path = nullptr;
        penum->pseg = nullptr;
    }
}
