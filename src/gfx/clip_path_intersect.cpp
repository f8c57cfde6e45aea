// Intersecting a clip path with a path, and scaling a clip by powers of 2.
#include <climits>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "gfx/clip_path.h"
#include "gfx/gstate.h"

// A float translation as fixed, saturated where it does not fit.
static fixed translation_to_fixed(float v)
{
    if (fixed_fits(v))
        return float2fixed(v);
    // Once the value does not fit, its sign alone decides: 1e30 gives max_fixed and -1e30 gives
    // min_fixed.
    return v > 0 ? max_fixed : min_fixed;
}

// A float flatness in pixels as fixed, saturated.
static fixed flatness_to_fixed(float v)
{
    // The negated test also catches NaN, for which v >= 0 is false, so NaN and negative flatness
    // both become 0.
    if (!(v >= 0))
        return 0;
    return fixed_fits(v) ? float2fixed(v) : max_fixed;
}

// Takes one of two routes. A one-rectangle clip met by a rectangle or an empty path is settled on
// the boxes alone; everything else goes through qx_cpath_intersect_path_slow, with the outline or
// the path list updated afterwards. A negative return is an error.
int qx_cpath_intersect_with_params(qx_clip_path *pcpath, qx_path *ppath_orig, int rule,
                                   qm_imager_state *pis, const qx_fill_params *params)
{
    qx_path fpath;
    qx_path *ppath = ppath_orig;
    bool flattened = false;
    int code = 0;
    // Curves are flattened into a local copy for the tests below. ppath_orig stays in use, because
    // the general case stores the path with its curves.
    if (qx_path_has_curves(ppath_orig)) {
        qx_path_init_local(&fpath, ppath_orig->memory);
        code = qx_path_copy_reducing(ppath_orig, &fpath, flatness_to_fixed(pis->flatness), nullptr,
                                     pis->accurate_curves ? pco_accurate : pco_none);
        // Returns directly because flattened is still false here, so the exit at out would not
        // free fpath.
        if (code < 0) {
            qx_path_free(&fpath, "qx_cpath_intersect (flat path)");
            return code;
        }
        ppath = &fpath;
        flattened = true;
    }

    qm_fixed_rect old_box, new_box;
    int rect_kind = prt_none;
    // rect_kind is assigned inside the condition and stays prt_none for an empty path, which is
    // how the body tells the two cases apart.
    if (qx_cpath_inner_box(pcpath, &old_box) &&
        ((rect_kind = qx_path_is_rectangular(ppath, &new_box)) != prt_none ||
         qx_path_is_void(ppath))) {
        // The clip is one rectangle and so is the new path (or it is empty).
        int changed = 0;
        if (rect_kind == prt_none) {
            // An empty path gives a box of zero size, placed at the current point if there is one
            // and otherwise at the translation of the CTM.
            if (ppath->state_flags & psf_position_valid) {
                new_box.p = ppath->position;
            } else {
                new_box.p.x = translation_to_fixed(pis->ctm.tx);
                new_box.p.y = translation_to_fixed(pis->ctm.ty);
            }
            new_box.q = new_box.p;
            // Nonzero, so that the empty path is not taken as the clip's outline below.
            changed = 1;
        } else {
            if (params) {
                fixed xl = 0, yl = 0, xu = 0, yu = 0;
                // An adjust.x of -1 means no widening, and the edges are then just rounded.
                if (params->adjust.x != -1) {
                    xu = params->adjust.x;
                    yu = params->adjust.y;
                    // A half adjustment is uneven: the lower edge moves out by one unit less than
                    // the upper edge.
                    xl = xu == fixed_half ? fixed_half - 1 : xu;
                    yl = yu == fixed_half ? fixed_half - 1 : yu;
                }
                // All four edges round by the same rule, so without widening two rectangles that
                // share an edge still share it afterwards.
                new_box.p.x = fixed_floor(fixed_wrap_add(fixed_wrap_sub(new_box.p.x, xl), 127));
                new_box.p.y = fixed_floor(fixed_wrap_add(fixed_wrap_sub(new_box.p.y, yl), 127));
                new_box.q.x = fixed_floor(fixed_wrap_add(fixed_wrap_add(new_box.q.x, xu), 127));
                new_box.q.y = fixed_floor(fixed_wrap_add(fixed_wrap_add(new_box.q.y, yu), 127));
            }
            // changed counts the sides where the old box is strictly tighter. Old (10,10)-(20,20)
            // against new (0,0)-(30,30) counts 4 and leaves the clip as it is; equal boxes count 0
            // and the new path becomes the outline.
            if (old_box.p.x > new_box.p.x)
                new_box.p.x = old_box.p.x, ++changed;
            if (old_box.p.y > new_box.p.y)
                new_box.p.y = old_box.p.y, ++changed;
            if (old_box.q.x < new_box.q.x)
                new_box.q.x = old_box.q.x, ++changed;
            if (old_box.q.y < new_box.q.y)
                new_box.q.y = old_box.q.y, ++changed;
            if (new_box.q.x < new_box.p.x || new_box.q.y < new_box.p.y) {
                // Disjoint boxes collapse to a point. In x, old 0..10 and new 20..30 give p.x = 20
                // and q.x = 10, so both become 10. Setting changed keeps the path from becoming
                // the outline.
                new_box.p = new_box.q;
                changed = 1;
            } else if (changed == 4) {
                // The old rectangle lies inside the new one: nothing changes.
                goto out;
            }
        }
        // A clip that is a plain rectangle again needs no list of the paths that made it.
        rc_decrement(pcpath->path_list, "qx_cpath_intersect");
        pcpath->path_list = nullptr;
        code = qx_path_new(&pcpath->path);
        if (code < 0)
            goto out;
        code = cpath_set_rectangle(pcpath, &new_box);
        if (code < 0)
            goto out;
        if (changed == 0) {
            // The new rectangle lies inside the old one: it is the outline.
            code = qx_path_assign_preserve(&pcpath->path, ppath);
            if (code < 0)
                goto out;
            // The clip keeps its box; the caller's path keeps its own.
            pcpath->path.bbox = new_box;
            // box_last is cleared wherever this function sets bbox by hand.
            pcpath->path.box_last = nullptr;
            pcpath->path_valid = true;
        }
        // On this route 1 reports a rectangle and 0 an empty path.
        code = rect_kind != prt_none ? 1 : 0;
        goto out;
    }
    {
        // The general case.
        qm_fixed_rect bbox;
        // A path whose box lies within the old rectangle, shared edges included, is itself the
        // result. If its box cannot be had, it counts as not fitting.
        const bool fits = qx_cpath_inner_box(pcpath, &old_box) && qx_path_bbox(ppath, &bbox) >= 0 &&
                          bbox.p.x >= old_box.p.x && bbox.p.y >= old_box.p.y &&
                          bbox.q.x <= old_box.q.x && bbox.q.y <= old_box.q.y;
        qm_memory_t *mem = pcpath->path.memory;
        bool new_history = false;
        // The list runs newest first: clipping A by B and then C gives C, B, A. A has to be
        // entered before the intersection replaces it.
        if (!fits && !pcpath->path_list) {
            // The history starts with the present clip.
            code = qx_cpath_path_list_new(mem, pcpath, pcpath->rule, &pcpath->path, nullptr,
                                          &pcpath->path_list);
            if (code < 0)
                goto out;
            new_history = true;
        }
        code = qx_cpath_intersect_path_slow(pcpath, params ? ppath_orig : ppath, rule, pis, params);
        if (code < 0) {
            // Takes back the list begun above, so a failed call does not leave a one-entry history
            // behind.
            if (new_history) {
                rc_decrement(pcpath->path_list, "qx_cpath_intersect");
                pcpath->path_list = nullptr;
            }
            goto out;
        }
        if (fits) {
            // The box is saved first because the assignment replaces the whole path, its box
            // included.
            const qm_fixed_rect box = pcpath->path.bbox;
            code = qx_path_assign_preserve(&pcpath->path, ppath_orig);
            if (code < 0)
                goto out;
            pcpath->path.bbox = box;
            pcpath->path.box_last = nullptr;
            pcpath->path_valid = true;
            // The outline is now the new path, so its fill rule has to come with it.
            pcpath->rule = rule;
        } else {
            qm_cpath_list *link = nullptr;
            code = qx_cpath_path_list_new(mem, nullptr, rule, ppath_orig, pcpath->path_list, &link);
            if (code < 0)
                goto out;
            pcpath->path_list = link;
        }
    }
out:
    if (flattened)
        qx_path_free(&fpath, "qx_cpath_intersect (flat path)");
    return code;
}

int qx_cpath_intersect(qx_clip_path *pcpath, qx_path *ppath, int rule, qm_imager_state *pis)
{
    // Null params mean that the box edges are neither widened nor rounded.
    return qx_cpath_intersect_with_params(pcpath, ppath, rule, pis, nullptr);
}

int qx_cpath_clip(qm_state *pgs, qx_clip_path *pcpath, qx_path *ppath, int rule)
{
    return qx_cpath_intersect(pcpath, ppath, rule, pgs);
}

// A pixel coordinate scaled by 2^log2, the extreme values left alone.
static int scale_coord(int v, int log2)
{
    // The extremes stand for an open side. Shifted left by 1, INT_MAX would turn into -2.
    if (v == INT_MAX || v == INT_MIN)
        return v;
    return log2 >= 0 ? (int)((unsigned)v << log2) : v >> -log2;
}

// log2 is signed: 12 scaled by 2 gives 48, and by -2 gives 3. Unlike scale_coord, this shifts the
// extreme values too.
static int scale_extent(int v, int log2)
{
    return log2 >= 0 ? (int)((unsigned)v << log2) : v >> -log2;
}

// The path is scaled first because it is the one step that can fail, so an error returns before
// the boxes and the list are touched.
int qx_cpath_scale_exp2_shared(qx_clip_path *pcpath, int log2_x, int log2_y, bool list_shared,
                               bool segments_shared)
{
    if (pcpath->path_valid) {
        int code = qx_path_scale_exp2_shared(&pcpath->path, log2_x, log2_y, segments_shared);
        if (code < 0)
            return code;
    }
    qx_rect_scale_exp2(&pcpath->inner_box, log2_x, log2_y);
    qx_rect_scale_exp2(&pcpath->outer_box, log2_x, log2_y);
    // A shared list is left alone here, since scaling it through each clip that holds it would
    // apply the factor more than once.
    if (!list_shared) {
        clip_list *clp = &pcpath->rect_list->list;
        auto scale_rect = [&](clip_rect *rp) {
            rp->xmin = scale_coord(rp->xmin, log2_x);
            rp->xmax = scale_coord(rp->xmax, log2_x);
            rp->ymin = scale_coord(rp->ymin, log2_y);
            rp->ymax = scale_coord(rp->ymax, log2_y);
        };
        if (!clp->head) {
            scale_rect(&clp->single);
        } else {
            // The walk covers the rectangles between head and tail and leaves those two end
            // entries unscaled.
            for (clip_rect *rp = clp->head->next; rp && rp != clp->tail; rp = rp->next)
                scale_rect(rp);
        }
        clp->xmin = scale_extent(clp->xmin, log2_x);
        clp->xmax = scale_extent(clp->xmax, log2_x);
    }
    // The clip now covers a different area, so whatever was remembered under the old id must not
    // match it.
    pcpath->id = qm_next_ids(pcpath->path.memory, 1);
    return 0;
}
