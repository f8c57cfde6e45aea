// gsave and grestore on the chain of saved states, the variants for the
// interpreter's save and restore, gstate objects, and the two colour sets
// with the overprint re-evaluation that follows their changes.
#include <utility>

#include "base/errors.h"
#include "device/dcolor.h"
#include "device/device_forward.h"
#include "gfx/gstate.h"

namespace {

// The seven parts a state owns by itself.
struct gstate_parts {
    qx_path *path;
    qx_clip_path *clip_path;
    qx_clip_path *effective_clip_path;
    qm_state_color color[2];
};

// Copies pointers only and touches no count, so the result stays valid only while the state's
// objects live. gstate_clone and gstate_copy take it before a whole-struct assignment, which would
// otherwise lose the target's own objects.
gstate_parts parts_of(const qm_state *pgs)
{
    return {pgs->path, pgs->clip_path, pgs->effective_clip_path, {pgs->color[0], pgs->color[1]}};
}

// The colour spaces stay where they are; only the owned objects move.
void put_parts(qm_state *pgs, const gstate_parts &parts)
{
    pgs->path = parts.path;
    pgs->clip_path = parts.clip_path;
    pgs->effective_clip_path = parts.effective_clip_path;
    for (int i = 0; i < 2; ++i) {
        pgs->color[i].client_color = parts.color[i].client_color;
        pgs->color[i].device_color = parts.color[i].device_color;
    }
}

// cs_adjust_counts_icc is given the state but no set number, so the second set is reached by
// swapping it into place. The second swap undoes the first, leaving both sets and their overprint
// values as they were.
void adjust_color_counts(qm_state *pgs, int delta)
{
    cs_adjust_counts_icc(pgs, delta);
    qm_swapcolors_quick(pgs);
    cs_adjust_counts_icc(pgs, delta);
    qm_swapcolors_quick(pgs);
}

// Copies the values behind the pointers, not the pointers, so both states must already have their
// four colour objects. Colour spaces are left out: they are shared and counted through
// adjust_color_counts.
void copy_colors(qm_state *to, const qm_state *from)
{
    for (int i = 0; i < 2; ++i) {
        *to->color[i].client_color = *from->color[i].client_color;
        *to->color[i].device_color = *from->color[i].device_color;
    }
}

// When a copy's source painted through its view clip and the copy's own
// effective clip is now its plain clip path, the keys copied from the source
// would still call that valid: make the next painting recompute it.
void invalidate_effective_clip(qm_state *pgs)
{
    pgs->effective_clip_id = 0;
    pgs->effective_view_clip_id = ~0ul;
}

// The null test matters: a state without a view clip must give false whatever its effective clip
// is.
bool effective_is_view_clip(const qm_state *pgs)
{
    return pgs->view_clip && pgs->effective_clip_path == pgs->view_clip;
}

int gstate_copy_dash(qm_state *to, const qm_state *from)
{
    const qx_dash_params &d = from->line_params.dash;
    return qm_setdash(to, d.pattern, d.pattern_size, d.offset);
}

// Allocates a state, assigns the whole source over it, then repairs what must not be shared:
// memory, transparency stack, client data, dash array and the seven own parts. Clip stack and
// device filter stack are copied without a count; the callers settle those. Returns null on
// failure with pfrom unchanged, since each step that can fail comes before the parts are
// exchanged.
qm_state *gstate_clone(qm_state *pfrom, qm_memory_t *mem, client_name_t cname,
                       qm_state_copy_reason reason)
{
    qm_state *pgs = gstate_alloc(mem, cname, pfrom);
    if (!pgs)
        return nullptr;
    // Must be read before the assignment below, which overwrites these pointers with those of
    // pfrom.
    const gstate_parts fresh = parts_of(pgs);
    const bool view_was_effective = effective_is_view_clip(pfrom);
    *pgs = *pfrom;
    pgs->memory = mem;
    pgs->transparency_stack = nullptr;
    // Cleared so that a failure before the copy has its own client data does not make the cleanup
    // free the data of pfrom.
    pgs->client_data = nullptr;
    if (pgs->line_params.dash.pattern) {
        // The assignment left both states on one dash array. With the pointer cleared, the cleanup
        // at fail cannot free the array that pfrom still uses.
        pgs->line_params.dash.pattern = nullptr;
        if (gstate_copy_dash(pgs, pfrom) < 0)
            goto fail;
    }
    // A source with client data but no alloc procedure, or one that returns null, fails the whole
    // clone.
    if (pfrom->client_data) {
        void *pdata = pfrom->client_procs.alloc ? pfrom->client_procs.alloc(mem) : nullptr;
        if (!pdata)
            goto fail;
        pgs->client_data = pdata;
        if (gstate_copy_client_data(pgs, pdata, pfrom->client_data, reason) < 0)
            goto fail;
    }
    // Counts are raised only after the last jump to fail, so the cleanup has none of these
    // references to give back.
    qm_imager_state_copied(pgs);
    rc_increment(pgs->device);
    for (int i = 0; i < 2; ++i) {
        // The fresh colour objects receive the source's colours.
        *fresh.color[i].client_color = *pfrom->color[i].client_color;
        *fresh.color[i].device_color = *pfrom->color[i].device_color;
    }
    if (reason == copy_for_gsave) {
        // The state that stays current takes the fresh parts; the pushed copy
        // keeps the old ones, and the dash arrays are exchanged likewise.
        put_parts(pfrom, fresh);
        // The pushed copy gets the original array and the current state the new one, in line with
        // the other parts: what existed before the gsave goes to the saved state.
        std::swap(pgs->line_params.dash.pattern, pfrom->line_params.dash.pattern);
        if (view_was_effective)
            invalidate_effective_clip(pfrom);
    } else {
        put_parts(pgs, fresh);
        if (view_was_effective)
            invalidate_effective_clip(pgs);
    }
    // The copy now refers to the same colour spaces as its source, so both sets gain one
    // reference.
    adjust_color_counts(pgs, 1);
    return pgs;
fail:
    if (pgs->client_data && pfrom->client_procs.free)
        pfrom->client_procs.free(pgs->client_data, mem);
    qm_free_object(mem, pgs->line_params.dash.pattern, cname);
    // Until here the copy still points to the path, clips and colours of pfrom. Putting the fresh
    // parts back makes gstate_free_parts free those instead of the source's.
    put_parts(pgs, fresh);
    // The flag was assigned from pfrom and may not describe the fresh parts. It is worked out
    // again by comparing them, so that a clip serving as both paths is not taken for two objects.
    pgs->effective_clip_shared = fresh.effective_clip_path == fresh.clip_path;
    gstate_free_parts(pgs, mem, cname);
    qm_free_object(mem, pgs, cname);
    return nullptr;
}

// Overwrites an existing state. The target keeps its own part objects, memory, saved link, client
// data object, dash array and view clip, while their contents, the shared references and the plain
// values come from pfrom. The clip allocation and the dash copy come first because they can fail,
// and at that point the target's colours, clips and counts are still untouched.
int gstate_copy(qm_state *pto, const qm_state *pfrom, qm_state_copy_reason reason,
                client_name_t cname)
{
    gstate_parts parts = parts_of(pto);
    qx_clip_path *new_effective = nullptr;
    // Only this combination needs a new object: the source has a separate effective clip, but the
    // target's is merely an alias. If the target already owns one, that object is reused further
    // down.
    if (!pfrom->effective_clip_shared && pto->effective_clip_shared) {
        new_effective = qx_cpath_alloc_shared(pfrom->effective_clip_path, pto->memory,
                                              "gstate_copy(effective_clip_path)");
        if (!new_effective)
            qm_return_error(qm_error_VMerror);
    }
    // A source without a pattern still has to be copied when the target has one, or the old dashes
    // would stay.
    if (pto->line_params.dash.pattern || pfrom->line_params.dash.pattern) {
        int code = gstate_copy_dash(pto, pfrom);
        if (code < 0) {
            if (new_effective)
                qx_cpath_free(new_effective, cname);
            return code;
        }
    }
    // Gives up the references to the old colour spaces while the target still points to them. The
    // matching +1 after the assignment counts the new ones.
    adjust_color_counts(pto, -1);
    qx_path_assign_preserve(pto->path, pfrom->path);
    qx_cpath_assign_preserve(pto->clip_path, pfrom->clip_path);
    if (!pfrom->effective_clip_shared) {
        if (new_effective) {
            parts.effective_clip_path = new_effective;
        } else {
            qx_cpath_assign_preserve(parts.effective_clip_path, pfrom->effective_clip_path);
        }
    } else {
        // The source's effective clip is an alias, so the target's must alias the corresponding
        // object of its own: its view clip if the source used its view clip and the target has
        // one, otherwise its clip path. A separately owned effective clip is then no longer needed
        // and is freed.
        qx_clip_path *eff = effective_is_view_clip(pfrom) && pto->view_clip ? pto->view_clip
                                                                            : pto->clip_path;
        if (!pto->effective_clip_shared)
            qx_cpath_free(pto->effective_clip_path, cname);
        parts.effective_clip_path = eff;
    }
    copy_colors(pto, pfrom);
    // Only the counts are settled here and for the two stacks below; the pointers themselves
    // arrive with the assignment. Equal pointers need no change.
    if (pfrom->device != pto->device) {
        rc_increment(pfrom->device);
        rc_decrement(pto->device, cname);
    }
    if (pfrom->device_filter_stack != pto->device_filter_stack) {
        rc_increment(pfrom->device_filter_stack);
        rc_decrement(pto->device_filter_stack, cname);
    }
    if (pfrom->clip_stack != pto->clip_stack) {
        clip_stack_rc_adjust(pfrom->clip_stack, 1, cname);
        clip_stack_rc_adjust(pto->clip_stack, -1, cname);
    }
    {
        // These fields belong to the target itself and are kept in locals across the assignment.
        qx_pattern_cache *pcache = pto->pattern_cache;
        void *pdata = pto->client_data;
        qm_memory_t *mem = pto->memory;
        qm_state *saved = pto->saved;
        float *pattern = pto->line_params.dash.pattern;
        // The view clip is owned by its state: never taken over by a copy.
        qx_clip_path *view_clip = pto->view_clip;
        const bool view_was_effective = effective_is_view_clip(pfrom);
        // Has to run before the assignment: it exchanges the counted references one by one, so
        // that the assignment then writes pointers that are already in place. Otherwise the old
        // references would be lost without being dropped.
        qm_imager_state_pre_assign(pto, pfrom);
        *pto = *pfrom;
        // A source without a pattern cache does not take away the one the target has.
        if (!pto->pattern_cache)
            pto->pattern_cache = pcache;
        pto->client_data = pdata;
        pto->memory = mem;
        pto->saved = saved;
        // gstate_copy_dash has already filled this array; leaving the assigned pointer would make
        // both states use the source's.
        pto->line_params.dash.pattern = pattern;
        pto->view_clip = view_clip;
        if (pdata && pfrom->client_data) {
            int code = gstate_copy_client_data(pto, pdata, pfrom->client_data, reason);
            if (code < 0) {
                // Even on this error the target must get its own parts and its colour counts back,
                // since the assignment has left it pointing to those of pfrom.
                put_parts(pto, parts);
                adjust_color_counts(pto, 1);
                return code;
            }
        }
        put_parts(pto, parts);
        if (view_was_effective && pto->effective_clip_path != pto->view_clip)
            invalidate_effective_clip(pto);
    }
    adjust_color_counts(pto, 1);
    // A show state that means "this very state" is translated to the target; a link to some other
    // state is not carried over.
    pto->show_state = pfrom->show_state == pfrom ? pto : nullptr;
    return 0;
}

}  // namespace

// ---- gsave and grestore --------------------------------------------------------------

int qm_gsave(qm_state *pgs)
{
    // The clone becomes the saved state, while pgs stays current at the same address, so callers'
    // pointers to it remain good.
    qm_state *pnew = gstate_clone(pgs, pgs->memory, "qm_gsave", copy_for_gsave);
    if (!pnew)
        qm_return_error(qm_error_VMerror);
    // The pushed copy takes over the clip stack reference, so no count changes. The device filter
    // stack stays in both states and needs one more.
    pgs->clip_stack = nullptr;
    rc_increment(pnew->device_filter_stack);
    // The clone already carries the former saved link through the assignment, so this one store
    // puts it at the head of the chain.
    pgs->saved = pnew;
    if (pgs->show_state == pgs)
        pgs->show_state = pnew->show_state = pnew;
    // Only the current state goes up: with level 3 before, pgs has 4 and the pushed copy keeps 3,
    // which a grestore brings back.
    pgs->level++;
    return 0;
}

// A gsave that also gives the current state a view clip object of its own and cuts the chain. The
// old view clip stays with the pushed state. The new one is allocated first, so that running out
// of memory leaves the state as it was.
int qm_gsave_for_save(qm_state *pgs, qm_state **psaved)
{
    qx_clip_path *old_cpath = pgs->view_clip;
    qx_clip_path *new_cpath = nullptr;
    if (old_cpath) {
        new_cpath = qx_cpath_alloc_shared(old_cpath, pgs->memory, "qm_gsave_for_save(view_clip)");
        if (!new_cpath)
            qm_return_error(qm_error_VMerror);
    }
    int code = qm_gsave(pgs);
    if (code < 0) {
        if (new_cpath)
            qx_cpath_free(new_cpath, "qm_gsave_for_save");
        return code;
    }
    // The effective clip may be an alias of the view clip being replaced and has to follow it to
    // the new object.
    if (pgs->effective_clip_path == pgs->view_clip)
        pgs->effective_clip_path = new_cpath;
    pgs->view_clip = new_cpath;
    *psaved = pgs->saved;
    // With the link cut, qm_grestoreall cannot go past this point. The caller keeps the rest of
    // the chain in psaved and hands it to qm_grestoreall_for_restore, which joins it again.
    pgs->saved = nullptr;
    return 0;
}

// Pops one saved state into pgs without pushing a new one. Returns 1 when there is nothing to pop,
// otherwise 0 or the result of the overprint evaluation.
int qm_grestore_only(qm_state *pgs)
{
    qm_state *saved = pgs->saved;
    if (!saved)
        return 1;
    // The transparency stack is not subject to gsave and grestore: clones start with none, and the
    // current one is carried over the pop.
    qm_transparency_state_t *tstack = pgs->transparency_stack;
    const bool prior_overprint = pgs->overprint != 0;
    if (!saved->pattern_cache)
        saved->pattern_cache = pgs->pattern_cache;
    void *pdata = pgs->client_data;
    void *sdata = saved->client_data;
    // The two client data objects change places and the saved contents are copied into the current
    // object. gstate_free_contents then disposes of the saved object, and the assignment brings
    // the current one back, so the client data keeps its address across the pop.
    pgs->client_data = sdata;
    saved->client_data = pdata;
    if (pdata && sdata)
        gstate_copy_client_data(pgs, pdata, sdata, copy_for_grestore);
    // The contents of pgs go first, as the assignment overwrites their pointers. The saved state's
    // references then move over without count changes, which is why only its bare object is freed
    // afterwards.
    gstate_free_contents(pgs);
    *pgs = *saved;
    pgs->transparency_stack = tstack;
    // qm_gsave made a self-referring show state point to the pushed copy. That copy is about to be
    // freed, so the link returns to pgs.
    if (pgs->show_state == saved)
        pgs->show_state = pgs;
    qm_free_object(pgs->memory, saved, "qm_grestore");
    // Evaluation is needed if overprint was on before or is on now, since turning it off matters
    // as much as turning it on.
    if (prior_overprint || pgs->overprint)
        return qm_do_set_overprint(pgs);
    return 0;
}

// Keeps at least one saved state below the current one. An empty chain is given one by a gsave,
// and when the last state is popped it is pushed again at once.
int qm_grestore(qm_state *pgs)
{
    if (!pgs->saved)
        return qm_gsave(pgs);
    int code = qm_grestore_only(pgs);
    if (code < 0)
        return code;
    if (!pgs->saved)
        return qm_gsave(pgs);
    return code;
}

int qm_grestoreall(qm_state *pgs)
{
    if (!pgs->saved)
        return qm_gsave(pgs);
    // Stops with one saved state left. With A below B below C, the loop pops C and B, and the
    // final call pops A and pushes it again. Inside the loop qm_grestore never pushes, because a
    // further state remains after each pop.
    while (pgs->saved->saved) {
        int code = qm_grestore(pgs);
        if (code < 0)
            return code;
    }
    return qm_grestore(pgs);
}

// Undoes a qm_gsave_for_save. It pops down to the cut, joins the older chain given in saved, drops
// the view clip made for the save, and pops once more into the state that was current then.
int qm_grestoreall_for_restore(qm_state *pgs, qm_state *saved)
{
    while (pgs->saved && pgs->saved->saved) {
        int code = qm_grestore(pgs);
        if (code < 0)
            return code;
    }
    if (pgs->pattern_cache) {
        const qx_gstate_halftone_procs *ht = qx_gstate_halftone(pgs->memory);
        if (ht != nullptr && ht->pattern_cache_free_all != nullptr)
            ht->pattern_cache_free_all(pgs->pattern_cache);
    }
    if (pgs->saved) {
        // Joining before the pop leaves a non-null link in pgs afterwards if saved is non-null, so
        // qm_grestore does not push the bottom state again.
        pgs->saved->saved = saved;
        int code = qm_grestore(pgs);
        if (code < 0)
            return code;
    } else {
        pgs->saved = saved;
    }
    if (pgs->view_clip) {
        // An effective clip that is the view clip must be moved to the plain clip path before the
        // view clip is freed, or it would dangle.
        if (pgs->effective_clip_path == pgs->view_clip) {
            pgs->effective_clip_path = pgs->clip_path;
            pgs->effective_clip_shared = 1;
        }
        qx_cpath_free(pgs->view_clip, "qm_grestoreall_for_restore");
        pgs->view_clip = nullptr;
    }
    return qm_grestore(pgs);
}

// ---- gstate objects -------------------------------------------------------------

qm_state *qm_state_copy(qm_state *pgs, qm_memory_t *mem)
{
    // The view clip is hidden during the clone so that the copy gets none, and put back before the
    // result is looked at, so that a failure does not lose it.
    qx_clip_path *view = pgs->view_clip;
    // Has to be tested before the view clip is hidden: gstate_clone sees a null one and will not
    // invalidate the copy's keys itself.
    const bool view_was_effective = effective_is_view_clip(pgs);
    pgs->view_clip = nullptr;
    qm_state *pnew = gstate_clone(pgs, mem, "qm_gstate", copy_for_gstate);
    pgs->view_clip = view;
    if (!pnew)
        return nullptr;
    if (view_was_effective)
        invalidate_effective_clip(pnew);
    // Unlike in qm_gsave, the source keeps its clip stack, so each of the two stacks gets one more
    // reference.
    clip_stack_rc_adjust(pnew->clip_stack, 1, "qm_state_copy");
    rc_increment(pnew->device_filter_stack);
    pnew->saved = nullptr;
    pnew->show_state = pgs->show_state == pgs ? pnew : nullptr;
    return pnew;
}

qm_state *qm_gstate(qm_state *pgs) { return qm_state_copy(pgs, pgs->memory); }

// Loads a gstate object into the current state, which keeps its level, view clip, transparency
// stack and saved chain.
int qm_setgstate(qm_state *pgs, const qm_state *pfrom)
{
    qm_state *show_state = pgs->show_state;
    const int level = pgs->level;
    qx_clip_path *view_clip = pgs->view_clip;
    qm_transparency_state_t *tstack = pgs->transparency_stack;
    const int prior_overprint = pgs->overprint;
    const bool view_was_effective = effective_is_view_clip(pgs);
    // The view clip is taken out of gstate_copy's reach. Marking the effective clip as shared
    // keeps it from being freed there, and the null view clip makes an aliased effective clip
    // settle on the plain clip path.
    if (view_was_effective) {
        pgs->effective_clip_path = pgs->clip_path;
        pgs->effective_clip_shared = 1;
    }
    pgs->view_clip = nullptr;
    int code = gstate_copy(pgs, pfrom, copy_for_setgstate, "qm_setgstate");
    if (code < 0) {
        // The view clip stays the state's own.
        pgs->view_clip = view_clip;
        if (view_was_effective)
            invalidate_effective_clip(pgs);
        return code;
    }
    pgs->level = level;
    pgs->view_clip = view_clip;
    pgs->transparency_stack = tstack;
    pgs->show_state = pgs->show_state == pfrom ? pgs : show_state;
    if (pgs->overprint != prior_overprint)
        return qm_do_set_overprint(pgs);
    return 0;
}

// The level is not put back here as in qm_setgstate, so the object takes that of pgs.
int qm_currentgstate(qm_state *pto, const qm_state *pgs)
{
    int code = gstate_copy(pto, pgs, copy_for_currentgstate, "qm_currentgstate");
    if (code >= 0)
        pto->view_clip = nullptr;
    return code;
}

int qm_copygstate(qm_state *pto, const qm_state *pfrom)
{
    return gstate_copy(pto, pfrom, copy_for_copygstate, "qm_copygstate");
}

// ---- The colour sets and overprint ----------------------------------------------------

void qm_swapcolors_quick(qm_state *pgs)
{
    std::swap(pgs->color[0], pgs->color[1]);
    std::swap(pgs->cie_joint_caches, pgs->cie_joint_caches_alt);
    std::swap(pgs->color_component_map, pgs->color_component_map_alt);
    std::swap(pgs->overprint, pgs->alt_overprint);
    std::swap(pgs->overprint_mode, pgs->alt_overprint_mode);
    std::swap(pgs->effective_overprint_mode, pgs->alt_effective_overprint_mode);
}

// Either set may be the one that overprints. With overprint 0 and alt_overprint 1, the swap turns
// it on and the evaluation runs.
int qm_swapcolors(qm_state *pgs)
{
    const bool prior = pgs->overprint != 0;
    qm_swapcolors_quick(pgs);
    if (prior || pgs->overprint)
        return qm_do_set_overprint(pgs);
    return 0;
}

void qm_setoverprint(qm_state *pgs, bool ovp)
{
    const bool prior = pgs->overprint != 0;
    pgs->overprint = ovp ? 1 : 0;
    if (prior != ovp)
        qm_do_set_overprint(pgs);
}

bool qm_currentoverprint(const qm_state *pgs) { return pgs->overprint != 0; }

int qm_setoverprintmode(qm_state *pgs, int mode)
{
    // The cast turns a negative mode into a large value, so one comparison lets only 0 and 1
    // through.
    if ((unsigned)mode > 1)
        qm_return_error(qm_error_rangecheck);
    pgs->overprint_mode = mode;
    // While overprint is off the mode is merely stored, and nothing is evaluated if it is already
    // the effective one.
    if (pgs->overprint && pgs->effective_overprint_mode != mode)
        return qm_do_set_overprint(pgs);
    return 0;
}

int qm_currentoverprintmode(const qm_state *pgs) { return pgs->overprint_mode; }

int qm_do_set_overprint(qm_state *pgs)
{
    const qm_color_space *pcs = pgs->color[0].color_space;
    if (!pcs)
        return 0;
    const qm_client_color *pcc = pgs->color[0].client_color;
    // A negative component count together with a pattern in the client colour sends the work to
    // the pattern procedure; without that procedure there is nothing to do. Other colours leave it
    // to their space.
    if (pcs->type->num_components(pcs) < 0 && pcc && pcc->pattern) {
        const qx_gstate_halftone_procs *ht = qx_gstate_halftone(pgs->memory);
        return ht != nullptr && ht->pattern_set_color != nullptr ? ht->pattern_set_color(pcc, pgs)
                                                                 : 0;
    }
    pcs->type->set_overprint(pcs, pgs);
    return 0;
}
