// The graphics state object: allocation with its parts, the initial values,
// freeing, initgraphics, the interpreter's client hooks and small accessors.
#include "gfx/gstate.h"

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/dcolor.h"
#include "device/device_forward.h"

const qm_memory_struct_type_t st_qm_state = qm_st_simple(sizeof(qm_state), "qm_state");

namespace {

// The imager state's values before initialisation.
qm_imager_state initial_imager_state()
{
    // Value initialisation zeroes every field not named below, so caps, join, dash pattern,
    // transfer maps and counted pointers start as 0 or null.
    qm_imager_state s{};
    s.ctm.xx = 1;
    s.ctm.yy = -1;
    // The translation is zero here, which fits in fixed point, so the fixed copy may be marked
    // usable at once.
    s.ctm.txy_fixed_valid = 1;
    s.line_params.half_width = 0.5f;
    s.line_params.curve_join = -1;
    s.line_params.miter_limit = 10.0f;
    s.line_params.miter_check = 0.20305866f;
    s.line_params.dot_orientation = {1, 0, 0, 1, 0, 0};
    s.line_params.dash.init_ink_on = 1;
    s.logical_op = qm_lop_default;
    s.alpha = 0xffff;
    s.blend_mode = 16;
    s.opacity_alpha = 1.0f;
    s.shape_alpha = 1.0f;
    s.flatness = 1.0f;
    s.fill_adjust = {fixed_half, fixed_half};
    s.stroke_adjust = 1;
    s.smoothness = 1.0f;
    s.rendering_intent = 1;
    return s;
}

// Only the path goes through this allocator; gstate_alloc makes the clip paths and colour parts
// from mem itself.
qm_memory_t *gstate_path_memory(qm_memory_t *mem) { return qm_memory_stable(mem); }

}  // namespace

// ---- Allocation ------------------------------------------------------------------

qm_state *gstate_alloc(qm_memory_t *mem, client_name_t cname, const qm_state *pfrom)
{
    // Builds a cleared state with its owned parts. pfrom only lends its path and clip paths for
    // sharing; no other field is copied from it, so callers must fill in the rest. Returns null on
    // failure, with nothing left allocated.
    qm_state *pgs = qm_alloc_struct_t<qm_state>(mem, &st_qm_state, cname);
    if (!pgs)
        return nullptr;
    *pgs = qm_state{};
    pgs->memory = mem;
    pgs->path = qx_path_alloc_shared(pfrom ? pfrom->path : nullptr, gstate_path_memory(mem),
                                     "gstate_alloc_parts(path)");
    pgs->clip_path = qx_cpath_alloc_shared(pfrom ? pfrom->clip_path : nullptr, mem,
                                           "gstate_alloc_parts(clip_path)");
    // With the flag set, effective_clip_path is just another name for clip_path and must not be
    // freed separately. Only a source with an effective clip of its own gives the new state a
    // separate one.
    if (!pfrom || pfrom->effective_clip_shared) {
        pgs->effective_clip_path = pgs->clip_path;
        pgs->effective_clip_shared = 1;
    } else {
        pgs->effective_clip_path = qx_cpath_alloc_shared(pfrom->effective_clip_path, mem,
                                                         "gstate_alloc_parts(effective_clip_path)");
        pgs->effective_clip_shared = 0;
    }
    for (qm_state_color &c : pgs->color) {
        // The colour space is counted, not owned, so it stays null until the caller supplies one.
        c.color_space = nullptr;
        c.client_color = qm_alloc_struct_t<qm_client_color>(mem, &st_client_color, cname);
        c.device_color = qm_alloc_struct_t<qx_device_color>(mem, &st_device_color, cname);
        if (c.client_color)
            *c.client_color = qm_client_color{};
        if (c.device_color)
            set_nonclient_dev_color(c.device_color, 1);
    }
    // One test covers all the allocations above. No counted reference is held yet, so freeing the
    // owned parts and the object undoes everything.
    if (!pgs->path || !pgs->clip_path || !pgs->effective_clip_path || !pgs->color[0].client_color ||
        !pgs->color[0].device_color || !pgs->color[1].client_color || !pgs->color[1].device_color) {
        gstate_free_parts(pgs, mem, cname);
        qm_free_object(mem, pgs, cname);
        return nullptr;
    }
    return pgs;
}

// Frees the owned parts only; references to colour spaces, the device and other counted parts must
// be dropped by the caller. Pointers are cleared so that none is left dangling in the state.
void gstate_free_parts(qm_state *pgs, qm_memory_t *mem, client_name_t cname)
{
    qm_free_object(mem, pgs->color[1].device_color, cname);
    qm_free_object(mem, pgs->color[1].client_color, cname);
    qm_free_object(mem, pgs->color[0].device_color, cname);
    qm_free_object(mem, pgs->color[0].client_color, cname);
    pgs->color[1].device_color = pgs->color[0].device_color = nullptr;
    pgs->color[1].client_color = pgs->color[0].client_color = nullptr;
    // A shared effective clip is clip_path or view_clip itself, so freeing it here would free the
    // same object twice.
    if (!pgs->effective_clip_shared && pgs->effective_clip_path)
        qx_cpath_free(pgs->effective_clip_path, cname);
    pgs->effective_clip_path = nullptr;
    if (pgs->clip_path)
        qx_cpath_free(pgs->clip_path, cname);
    pgs->clip_path = nullptr;
    if (pgs->path)
        qx_path_free(pgs->path, cname);
    pgs->path = nullptr;
}

void clip_stack_rc_adjust(qx_clip_stack_t *cs, int delta, client_name_t cname)
{
    while (cs) {
        // The link is read before the count drops, because the node may be gone afterwards.
        qx_clip_stack_t *next = cs->next;
        // Atomic as rc_increment is.
        if (std::atomic_ref<std::int32_t>(cs->rc.ref_count)
                    .fetch_add(delta, std::memory_order_acq_rel) +
                delta ==
            0)
            cs->rc.free(cs->rc.memory, cs, cname);
        cs = next;
    }
}

void gstate_free_contents(qm_state *pgs)
{
    // Releases everything the state holds except the view clip, which qm_state_free handles, and
    // the object itself. Counted pointers are cleared before their reference is dropped, so the
    // state never points at a device or filter entry that has just been freed.
    qm_memory_t *mem = pgs->memory;
    const client_name_t cname = "gstate_free_contents";
    qx_device *dev = pgs->device;
    pgs->device = nullptr;
    rc_decrement(dev, cname);
    clip_stack_rc_adjust(pgs->clip_stack, -1, cname);
    pgs->clip_stack = nullptr;
    qm_device_filter_stack *dfs = pgs->device_filter_stack;
    pgs->device_filter_stack = nullptr;
    rc_decrement(dfs, cname);
    // The count adjustment runs once for each colour set, with a swap between, and the second swap
    // restores the order. This must come before gstate_free_parts, which frees the colour
    // structures.
    cs_adjust_counts_icc(pgs, -1);
    qm_swapcolors_quick(pgs);
    cs_adjust_counts_icc(pgs, -1);
    qm_swapcolors_quick(pgs);
    if (pgs->client_data && pgs->client_procs.free)
        pgs->client_procs.free(pgs->client_data, mem);
    pgs->client_data = nullptr;
    qm_free_object(mem, pgs->line_params.dash.pattern, cname);
    pgs->line_params.dash.pattern = nullptr;
    gstate_free_parts(pgs, mem, cname);
    qm_imager_state_release(pgs);
}

int gstate_copy_client_data(qm_state *pgs, void *dto, void *dfrom, qm_state_copy_reason reason)
{
    // The procedure that takes the reason wins when present; plain copy is the fallback. With
    // neither, nothing is copied and the result is still 0.
    if (pgs->client_procs.copy_for)
        return pgs->client_procs.copy_for(dto, dfrom, reason);
    if (pgs->client_procs.copy)
        return pgs->client_procs.copy(dto, dfrom);
    return 0;
}

qm_state *qm_state_alloc(qm_memory_t *mem)
{
    // The parts' owners must have registered their procedures.
    const qx_gstate_color_procs *color = qx_gstate_color(mem);
    const qx_gstate_halftone_procs *ht = qx_gstate_halftone(mem);
    // Tested before anything is allocated, so no cleanup is needed.
    if (!color || !ht)
        return nullptr;
    qm_state *pgs = gstate_alloc(mem, "qm_state_alloc", nullptr);
    if (!pgs)
        return nullptr;
    pgs->saved = nullptr;
    {
        // The imager state from the initial values; the parts stay.
        qm_imager_state &is = *pgs;
        is = initial_imager_state();
        is.is_graphics_state = 1;
        is.memory = mem;
    }
    int code = qm_imager_state_initialize(pgs, mem);
    if (code < 0)
        goto fail;
    pgs->halftone = ht->new_halftone(mem, "qm_state_alloc(halftone)");
    if (!pgs->halftone)
        goto fail;
    pgs->clip_stack = nullptr;
    pgs->view_clip = qx_cpath_alloc(mem, "qm_state_alloc(view_clip)");
    if (!pgs->view_clip)
        goto fail;
    pgs->view_clip->rule = 0;
    // These keys describe the cached effective clip. With the view clip inactive it equals
    // clip_path, so the cache starts out matching.
    pgs->effective_clip_id = pgs->clip_path->id;
    pgs->effective_view_clip_id = 0;
    pgs->effective_clip_path = pgs->clip_path;
    pgs->effective_clip_shared = 1;
    pgs->color[0].color_space = color->new_device_space(mem, qm_color_space_index_DeviceGray);
    pgs->color[1].color_space = color->new_device_space(mem, qm_color_space_index_DeviceGray);
    if (!pgs->color[0].color_space || !pgs->color[1].color_space)
        goto fail;
    pgs->cache_device_state = 0;
    // Two swaps cancel out: the other set gets its device colour first, then the painting set,
    // which ends up in front again.
    qm_swapcolors_quick(pgs);
    color->set_device_color_1(pgs);
    qm_swapcolors_quick(pgs);
    color->set_device_color_1(pgs);
    pgs->device = nullptr;
    // A device must be in place before qm_initgraphics below, since the default matrix comes from
    // the device when none is stored.
    code = qm_nulldevice(pgs);
    if (code < 0)
        goto fail;
    pgs->alpha = 0xffff;
    if (color->set_identity_transfer(pgs) < 0)
        goto fail;
    qm_setflat(pgs, 1.0);
    // Replaces the initial half-pixel adjustment; 0.3 lies within the accepted 0 to 0.5.
    qm_setfilladjust(pgs, 0.3, 0.3);
    qm_setlimitclamp(pgs, false);
    qm_setstrokeadjust(pgs, true);
    pgs->font = pgs->root_font = nullptr;
    pgs->charpath_mode = 0;
    pgs->show_state = nullptr;
    pgs->level = 0;
    pgs->device_filter_stack = nullptr;
    if (qm_initgraphics(pgs) < 0)
        goto fail;
    return pgs;
// Reached only once gstate_alloc has succeeded; parts not made yet are still null in the cleared
// object.
fail:
    qm_state_free(pgs);
    return nullptr;
}

int qm_state_free(qm_state *pgs)
{
    if (!pgs)
        return 0;
    qm_memory_t *mem = pgs->memory;
    // The states of a gsave chain share one view clip; the oldest holding it frees it.
    qx_clip_path *view = pgs->view_clip;
    // In a chain A, B, C, with A oldest and one view clip, freeing C or B finds the same pointer
    // in saved and leaves it; A has no saved state and frees it.
    if (view && (!pgs->saved || pgs->saved->view_clip != view)) {
        // The effective clip may be the view clip itself, so it is pointed back at clip_path
        // before that object goes away.
        if (pgs->effective_clip_path == view) {
            pgs->effective_clip_path = pgs->clip_path;
            pgs->effective_clip_shared = 1;
        }
        qx_cpath_free(view, "qm_state_free");
    }
    pgs->view_clip = nullptr;
    gstate_free_contents(pgs);
    qm_free_object(mem, pgs, "qm_state_free");
    return 0;
}

int qm_state_free_chain(qm_state *pgs)
{
    // Runs from newest to oldest because qm_state_free looks into the saved state, which must
    // still exist. The link is fetched first, as the state holding it is freed.
    while (pgs) {
        qm_state *saved = pgs->saved;
        qm_state_free(pgs);
        pgs = saved;
    }
    return 0;
}

int qm_initgraphics(qm_state *pgs)
{
    int code;
    // The matrix is reset first because qm_setdotorientation below fails unless the CTM is
    // orthogonal. An error returns at once and leaves the steps already done in effect.
    if ((code = qm_initmatrix(pgs)) < 0 || (code = qm_newpath(pgs)) < 0 ||
        (code = qm_initclip(pgs)) < 0 || (code = qm_setlinewidth(pgs, 1.0)) < 0)
        return code;
    const qm_imager_state init = initial_imager_state();
    qx_line_params &lp = pgs->line_params;
    lp.start_cap = init.line_params.start_cap;
    lp.end_cap = init.line_params.end_cap;
    lp.dash_cap = init.line_params.dash_cap;
    lp.join = init.line_params.join;
    lp.curve_join = init.line_params.curve_join;
    // No pattern and a count of 0 mean a solid line.
    if ((code = qm_setdash(pgs, nullptr, 0, 0.0)) < 0)
        return code;
    qm_setdashadapt(pgs, false);
    if ((code = qm_setdotlength(pgs, 0.0, false)) < 0 || (code = qm_setdotorientation(pgs)) < 0 ||
        (code = qm_setmiterlimit(pgs, init.line_params.miter_limit)) < 0)
        return code;
    pgs->logical_op = qm_lop_default;
    return 0;
}

// ---- Client data and accessors ------------------------------------------------------

void qm_state_set_client(qm_state *pgs, void *pdata, const qm_state_client_procs *pprocs,
                         bool client_has_pattern_streams)
{
    // The procedures are copied, so the caller's table need not last, but pprocs must not be null.
    // The data pointer is kept as given and later passed to client_procs.free by
    // gstate_free_contents. Earlier client data is not freed here.
    pgs->client_data = pdata;
    pgs->client_procs = *pprocs;
    pgs->have_pattern_streams = client_has_pattern_streams ? 1 : 0;
}

void *qm_state_client_data(const qm_state *pgs) { return pgs->client_data; }

qm_memory_t *qm_state_memory(const qm_state *pgs) { return pgs->memory; }

qm_state *qm_state_saved(const qm_state *pgs) { return pgs->saved; }

qm_state *qm_state_swap_saved(qm_state *pgs, qm_state *new_saved)
{
    // Only the link changes; neither chain is freed, and the caller takes over the returned one.
    qm_state *old = pgs->saved;
    pgs->saved = new_saved;
    return old;
}

qm_memory_t *qm_state_swap_memory(qm_state *pgs, qm_memory_t *mem)
{
    // Moves no storage. Freeing the state uses whichever allocator is recorded at that time, so it
    // must then match the one the parts came from.
    qm_memory_t *old = pgs->memory;
    pgs->memory = mem;
    return old;
}

unsigned long qx_get_clip_path_id(const qm_state *pgs) { return pgs->clip_path->id; }

void qm_setlimitclamp(qm_state *pgs, bool clamp) { pgs->clamp_coordinates = clamp ? 1 : 0; }

bool qm_currentlimitclamp(const qm_state *pgs) { return pgs->clamp_coordinates != 0; }

void qm_settextrenderingmode(qm_state *pgs, int trm) { pgs->text_rendering_mode = trm; }

int qm_currenttextrenderingmode(const qm_state *pgs) { return pgs->text_rendering_mode; }

int qm_setrenderingintent(qm_state *pgs, int ri)
{
    // The unsigned cast catches negatives too: -1 becomes a huge value and fails like 4 does. On
    // error the old intent stays.
    if ((unsigned)ri > 3)
        qm_return_error(qm_error_rangecheck);
    pgs->rendering_intent = ri;
    return 0;
}

int qm_currentrenderingintent(const qm_state *pgs) { return pgs->rendering_intent; }
