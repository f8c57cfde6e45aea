// What gfx does with the parts it holds: their descriptors, counting,
// resetting the colour and reaching the owners' registered procedures.
#include "gfx/gstate_parts.h"

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/lib_register.h"
#include "device/dcolor.h"
#include "gfx/gstate.h"

namespace {

// Adds delta to a count, freeing the object when it reaches zero. Atomic as
// rc_increment is: colour spaces and profiles a state holds are counted by
// the render threads' band states too.
template <class T>
void rc_adjust(T *obj, int delta, client_name_t cname)
{
    if (!obj)
        return;
    if (std::atomic_ref<std::int32_t>(obj->rc.ref_count)
                .fetch_add(delta, std::memory_order_acq_rel) +
            delta ==
        0)
        obj->rc.free(obj->rc.memory, obj, cname);
}

}  // namespace

const qm_memory_struct_type_t st_client_color =
    qm_st_simple(sizeof(qm_client_color), "qm_client_color");
const qm_memory_struct_type_t st_device_color =
    qm_st_simple(sizeof(qx_device_color), "qx_device_color");

const qx_gstate_color_procs *qx_gstate_color(const qm_memory_t *mem)
{
    return qm_lib_service(mem, &qm_lib_ctx::gstate_color);
}

const qx_gstate_halftone_procs *qx_gstate_halftone(const qm_memory_t *mem)
{
    return qm_lib_service(mem, &qm_lib_ctx::gstate_halftone);
}

const qx_shading_dc_procs *qx_shading_dc(const qm_memory_t *mem)
{
    return qm_lib_service(mem, &qm_lib_ctx::shading_dc);
}

void cs_adjust_counts_icc(qm_state *pgs, int delta)
{
    qm_color_space *pcs = pgs->color[0].color_space;
    if (!pcs)
        return;
    if (qmicc_profile_t *prof = pcs->cmm_icc_profile_data) {
        if (delta < 0 && prof->rc.ref_count + delta <= 0)
            pcs->cmm_icc_profile_data = nullptr;
        rc_adjust(prof, delta, "cs_adjust_counts_icc");
    }
    if (qm_client_color *pcc = pgs->color[0].client_color)
        pcs->type->adjust_color_count(pcc, pcs, delta);
    if (delta < 0 && pcs->rc.ref_count + delta <= 0)
        pgs->color[0].color_space = nullptr;
    rc_adjust(pcs, delta, "cs_adjust_counts");
}

void qx_unset_dev_color(qm_state *pgs)
{
    if (pgs->color[0].device_color)
        color_unset(pgs->color[0].device_color);
}

int qx_remap_color(qm_state *pgs)
{
    qx_device_color *pdc = pgs->color[0].device_color;
    const qm_color_space *pcs = pgs->color[0].color_space;
    const qm_client_color *pcc = pgs->color[0].client_color;
    if (!pdc || !pcc || !pcs || !pgs->device)
        qm_return_error(qm_error_undefined);
    int code = pcs->type->remap_color(pcc, pcs, pdc, pgs, pgs->device, 0);
    if (code >= 0 && pgs->effective_overprint_mode == 1)
        return qm_do_set_overprint(pgs);
    return code;
}
