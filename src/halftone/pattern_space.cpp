// Pattern templates and instances, and the Pattern colour space: an instance
// is counted by every client colour that points to it (the device colour's
// copy does not count), and freed with its saved graphics state.
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "color/color_space.h"
#include "halftone/pattern.h"
#include "halftone/pattern_cache.h"
#include "stream/stream.h"

// Makes pattern instances by calling through the type record a template carries, and provides a
// colour space that layers patterns over an optional base space. A template must pass through
// qm_pattern_common_init first, since qm_make_pattern calls through ptemp->type. The type's maker
// relies on qm_make_pattern_common for a zeroed instance with one reference and its own copy of
// the graphics state. The colour space forwards initialising, restricting, installing and counting
// to its base when it has one. Setting a pattern switches the current space before the colour, so
// the old space becomes the base.
void qm_pattern_common_init(qm_pattern_template_t *ptemp, const qm_pattern_type *type)
{
    ptemp->type = type;
    ptemp->PatternType = type->PatternType;
    ptemp->uid.id = no_UniqueID;
    ptemp->uid.xvalues = nullptr;
    ptemp->client_data = nullptr;
}

int qm_make_pattern(qm_client_color *pcc, const qm_pattern_template_t *ptemp, const qm_matrix *pmat,
                    qm_state *pgs, qm_memory_t *mem)
{
    return ptemp->type->make_pattern(pcc, ptemp, pmat, pgs, mem);
}

// The saved state goes first, because the instance holds the pointer to it. A null state is
// accepted. qm_makepattern also calls this directly when it fails, without going through the
// count.
void rc_free_pattern_instance(qm_memory_t *mem, void *vinst, client_name_t cname)
{
    auto *pinst = static_cast<qm_pattern_instance_t *>(vinst);
    if (pinst->saved != nullptr)
        qm_state_free(pinst->saved);
    pinst->saved = nullptr;
    qm_free_object(mem, pinst, cname);
}

int qm_make_pattern_common(qm_client_color *pcc, const qm_pattern_template_t *ptemp,
                           const qm_matrix *pmat, qm_state *pgs, qm_memory_t *mem,
                           const qm_memory_struct_type_t *stype)
{
    // The allocator chosen here is recorded in the reference count, and the instance is later
    // freed with that one, so the fallback must come before the allocation.
    if (mem == nullptr)
        mem = pgs->memory;
    auto *pinst =
        static_cast<qm_pattern_instance_t *>(qm_alloc_struct(mem, stype, "qm_make_pattern_common"));
    if (pinst == nullptr)
        return qm_error_here(qm_error_VMerror);
    // Clearing must precede rc_init_free, or it would wipe the count and the free procedure. The
    // size comes from stype, so the fields of a derived instance start at zero too.
    std::memset(static_cast<void *>(pinst), 0, qm_struct_type_size(stype));
    rc_init_free(pinst, mem, 1, rc_free_pattern_instance);
    pinst->type = ptemp->type;
    qm_state *saved = qm_state_copy(pgs, mem);
    if (saved == nullptr) {
        qm_free_object(mem, pinst, "qm_make_pattern_common");
        return qm_error_here(qm_error_VMerror);
    }
    // Both steps act on the copy: the caller's matrix and path stay as they were, and the pattern
    // does not inherit a half-built path.
    int code = qm_concat(saved, pmat);
    if (code >= 0)
        code = qm_newpath(saved);
    if (code < 0) {
        qm_state_free(saved);
        qm_free_object(mem, pinst, "qm_make_pattern_common");
        return code;
    }
    pinst->saved = saved;
    // The client colour is written only once nothing more can fail, so an error return leaves pcc
    // as it was.
    pcc->pattern = pinst;
    pinst->pattern_id = qm_next_ids(mem, 1);
    return 0;
}

void qm_pattern_reference(qm_client_color *pcc, int delta)
{
    // fetch_add returns the old count, so delta is added again to get the new one: a count of 1
    // with delta -1 gives 0 and frees the instance. The colour's pointer is cleared before the
    // free so that it does not dangle.
    qm_pattern_instance_t *pinst = pcc->pattern;
    if (pinst == nullptr)
        return;
    // Atomic as rc_increment is: band playback counts instances too.
    if (std::atomic_ref<std::int32_t>(pinst->rc.ref_count)
                .fetch_add(delta, std::memory_order_acq_rel) +
            delta <=
        0) {
        pcc->pattern = nullptr;
        pinst->rc.free(pinst->rc.memory, pinst, "qm_pattern_reference");
    }
}

const qm_pattern_template_t *qm_get_pattern(const qm_client_color *pcc)
{
    const qm_pattern_instance_t *pinst = pcc->pattern;
    return pinst == nullptr ? nullptr : pinst->type->get_pattern(pinst);
}

// Unlike qm_get_pattern, this gives null for an instance of another type, so a non-null result can
// be cast to the PatternType 1 template.
const qm_pattern_template_t *qm_getpattern(const qm_client_color *pcc)
{
    const qm_pattern_instance_t *pinst = pcc->pattern;
    return pinst == nullptr || pinst->type != &qm_pattern1_type ? nullptr
                                                                : pinst->type->get_pattern(pinst);
}

// ---- The Pattern colour space ---------------------------------------------

namespace {

// The flag decides, not the pointer: base_space is not read while pattern_has_base is false.
qm_color_space *base_of(const qm_color_space *pcs)
{
    return pcs->params.pattern_has_base ? pcs->base_space : nullptr;
}

void qx_init_Pattern(qm_client_color *pcc, const qm_color_space *pcs)
{
    if (const qm_color_space *base = base_of(pcs))
        base->type->init_color(pcc, base);
}

void qx_restrict_Pattern(qm_client_color *pcc, const qm_color_space *pcs)
{
    // Without an instance there is no type to ask. Paint values are restricted only if the pattern
    // takes its colour from the base space; otherwise they are left alone.
    const qm_pattern_instance_t *pinst = pcc->pattern;
    if (pinst == nullptr)
        return;
    const qm_color_space *base = base_of(pcs);
    if (base != nullptr && pinst->type->uses_base_space(pinst->type->get_pattern(pinst)))
        base->type->restrict_color(pcc, base);
}

int qx_install_Pattern(qm_color_space *pcs, qm_state *pgs)
{
    qm_color_space *base = base_of(pcs);
    return base != nullptr ? base->type->install_cspace(base, pgs) : 0;
}

int qx_set_overprint_Pattern(const qm_color_space *, qm_state *) { return 0; }
void qx_final_Pattern(qm_color_space *) {}

int qx_serialize_Pattern(const qm_color_space *pcs, stream *s)
{
    int code = qx_serialize_cspace_type(pcs, s);
    if (code < 0)
        return code;
    // The flag goes out as four bytes in host order, ahead of the base, so a reader knows whether
    // a base space follows.
    const std::int32_t has_base = pcs->params.pattern_has_base ? 1 : 0;
    uint n = 0;
    code = sputs(s, reinterpret_cast<const byte *>(&has_base), sizeof has_base, &n);
    if (code < 0 || !has_base)
        return code;
    return pcs->base_space->type->serialize(pcs->base_space, s);
}

// The new space takes over the caller's reference to base without counting it. On failure base
// still belongs to the caller.
qm_color_space *alloc_pattern_space(qm_memory_t *mem, qm_color_space *base)
{
    qm_color_space *pcs = qm_cspace_alloc(mem, &qm_color_space_type_Pattern);
    if (pcs == nullptr)
        return nullptr;
    pcs->base_space = base;
    pcs->params.pattern_has_base = base != nullptr;
    return pcs;
}

}  // namespace

const qm_memory_struct_type_t st_color_space_Pattern =
    qm_st_simple(sizeof(qm_color_space), "qm_color_space_Pattern");

const qm_color_space_type qm_color_space_type_Pattern = {
    qm_color_space_index_Pattern,
    false,
    false,
    &st_color_space_Pattern,
    qx_num_components_Pattern,
    qx_init_Pattern,
    qx_restrict_Pattern,
    qx_no_concrete_space,
    qx_no_concretize_color,
    nullptr,
    qx_remap_Pattern,
    qx_install_Pattern,
    qx_set_overprint_Pattern,
    qx_final_Pattern,
    qx_adjust_color_Pattern,
    qx_serialize_Pattern,
    qx_cspace_no_linear,
};

// A negative count marks a Pattern space: -1 without a base, and -(3 + 1) = -4 over a base of
// three components. qm_cspace_build_Pattern1 relies on the sign to refuse a Pattern space as base.
int qx_num_components_Pattern(const qm_color_space *pcs)
{
    const qm_color_space *base = base_of(pcs);
    return base == nullptr ? -1 : -(qm_color_space_num_components(base) + 1);
}

int qx_remap_Pattern(const qm_client_color *pcc, const qm_color_space *pcs, qx_device_color *pdc,
                     const qm_imager_state *pis, qx_device *dev, int select)
{
    if (pcc->pattern != nullptr)
        return pcc->pattern->type->remap_color(pcc, pcs, pdc, pis, dev, select);
    qx_set_null_pattern(pdc);
    pdc->hl_color_valid = false;
    pdc->ccolor.pattern = nullptr;
    return 0;
}

void qx_adjust_color_Pattern(const qm_client_color *pcc, const qm_color_space *pcs, int delta)
{
    // The client colour is const here, so its pointer stays set even when the instance is freed;
    // the caller must not follow it afterwards. The same delta then goes to the base space.
    qm_pattern_instance_t *pinst = pcc->pattern;
    if (pinst != nullptr) {
        // Atomic as rc_increment is: band playback counts instances too.
        if (std::atomic_ref<std::int32_t>(pinst->rc.ref_count)
                    .fetch_add(delta, std::memory_order_acq_rel) +
                delta <=
            0)
            pinst->rc.free(pinst->rc.memory, pinst, "qx_adjust_color_Pattern");
    }
    if (pcs != nullptr) {
        if (const qm_color_space *base = base_of(pcs))
            base->type->adjust_color_count(pcc, base, delta);
    }
}

int qm_setpatternspace(qm_state *pgs)
{
    if (pgs->in_cachedevice)
        return qm_error_here(qm_error_undefined);
    qm_color_space *cur = pgs->color[0].color_space;
    if (cur->type->index == qm_color_space_index_Pattern)
        return 0;
    qm_color_space *pcs = alloc_pattern_space(pgs->memory, cur);
    if (pcs == nullptr)
        return qm_error_here(qm_error_VMerror);
    // The old space's reference passes to the base-space field.
    pgs->color[0].color_space = pcs;
    qm_client_color *pcc = pgs->color[0].client_color;
    // Initialising the colour reaches only the base space's values, so the pattern pointer has to
    // be cleared separately.
    pcc->pattern = nullptr;
    pcs->type->init_color(pcc, pcs);
    color_unset(pgs->color[0].device_color);
    return 0;
}

int qm_setpattern(qm_state *pgs, const qm_client_color *pcc)
{
    // If qm_setcolor fails, the Pattern space set here stays current.
    const int code = qm_setpatternspace(pgs);
    return code < 0 ? code : qm_setcolor(pgs, pcc);
}

int qm_cspace_build_Pattern1(qm_color_space **ppcs, qm_color_space *base, qm_memory_t *mem)
{
    if (base != nullptr && qm_color_space_num_components(base) < 0)
        return qm_error_here(qm_error_rangecheck);
    qm_color_space *pcs = alloc_pattern_space(mem, base);
    if (pcs == nullptr)
        return qm_error_here(qm_error_VMerror);
    *ppcs = pcs;
    return 0;
}
