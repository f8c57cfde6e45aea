// What gfx does with the parts it holds: their descriptors, counting,
// resetting the colour and reaching the owners' registered procedures.
#include "gfx/gstate_parts.h"

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/lib_register.h"
#include "device/dcolor.h"
#include "gfx/gstate.h"

namespace {

// Adds delta to a count, freeing the object when it reaches zero.
template <class T>
void rc_adjust(T *obj, int delta, client_name_t cname)
{
    if (!obj)
        return;
    obj->rc.ref_count += delta;
    if (obj->rc.ref_count == 0)
        obj->rc.free(obj->rc.memory, obj, cname);
}

// STAND-IN: the colour subsystem's mapping procedures (src/color), which
// know halftoned devices, replace this default.
bool default_is_halftoned(const qm_imager_state *, qx_device *)
{
    return false;
}

} // namespace

const qm_memory_struct_type_t st_client_color =
    qm_st_simple(sizeof(qm_client_color), "qm_client_color");
const qm_memory_struct_type_t st_device_color =
    qm_st_simple(sizeof(qx_device_color), "qx_device_color");
const qm_memory_struct_type_t st_clip_stack = qm_st_simple(sizeof(qx_clip_stack_t), "qx_clip_stack_t");

const qx_gstate_color_procs *qx_gstate_color(const qm_memory_t *mem)
{
    return qm_lib_service(mem, &qm_lib_ctx::gstate_color);
}

const qx_gstate_halftone_procs *qx_gstate_halftone(const qm_memory_t *mem)
{
    return qm_lib_service(mem, &qm_lib_ctx::gstate_halftone);
}

void cs_adjust_counts_icc(qm_state *pgs, int delta)
{
    qm_color_space *pcs = pgs->color[0].color_space;
    if (!pcs)
        return;
    qm_client_color *pcc = pgs->color[0].client_color;
    if (pcc && pcc->pattern) {
        qm_pattern_instance_t *pinst = pcc->pattern;
        if (delta < 0 && pinst->rc.ref_count + delta <= 0)
            pcc->pattern = nullptr;
        rc_adjust(pinst, delta, "cs_adjust_counts_icc");
    }
    if (delta < 0 && pcs->rc.ref_count + delta <= 0)
        pgs->color[0].color_space = nullptr;
    rc_adjust(pcs, delta, "cs_adjust_counts_icc");
}

int qx_set_gray_space(qm_state *pgs)
{
    qm_color_space *pcs = pgs->color[0].color_space;
    if (pcs && pcs->type->index == qm_color_space_index_DeviceGray)
        return 0;
    const qx_gstate_color_procs *color = qx_gstate_color(pgs->memory);
    qm_color_space *gray =
        color ? color->new_device_space(pgs->memory, qm_color_space_index_DeviceGray) : nullptr;
    if (!gray)
        qm_return_error(qm_error_VMerror);
    cs_adjust_counts_icc(pgs, -1);
    pgs->color[0].color_space = gray;
    return 0;
}

void qx_set_gray_value(qm_state *pgs, float gray)
{
    if (qm_client_color *pcc = pgs->color[0].client_color) {
        if (pcc->pattern) {
            rc_decrement(pcc->pattern, "qx_set_gray_value");
            pcc->pattern = nullptr;
        }
        pcc->paint_values[0] = gray;
    }
}

void qx_set_device_color_1(qm_state *pgs)
{
    pgs->overprint = 0;
    pgs->overprint_mode = 0;
    pgs->effective_overprint_mode = 0;
    qx_set_gray_space(pgs);  // without a new space the old one stays
    qx_set_gray_value(pgs, 1.0f);
    if (pgs->color[0].device_color)
        set_nonclient_dev_color(pgs->color[0].device_color, 1);
    pgs->logical_op = qm_lop_default;
}

void qx_unset_dev_color(qm_state *pgs)
{
    if (pgs->color[0].device_color)
        pgs->color[0].device_color->type = &qx_dc_type_data_none;
}

int qx_remap_color(qm_state *pgs)
{
    qx_device_color *pdc = pgs->color[0].device_color;
    const qm_color_space *pcs = pgs->color[0].color_space;
    const qm_client_color *pcc = pgs->color[0].client_color;
    if (!pdc || !pcc || !pcs || !pgs->device || !pcs->type->remap_color)
        qm_return_error(qm_error_undefined);
    return pcs->type->remap_color(pcc, pcs, pdc, pgs);
}

const qx_cmap_procs cmap_procs_default = {default_is_halftoned};

const qx_cmap_procs *qx_default_get_cmap_procs(const qm_imager_state *, const qx_device *)
{
    return &cmap_procs_default;
}

void qx_set_cmap_procs(qm_imager_state *pis, const qx_device *dev)
{
    pis->cmap_procs = pis->get_cmap_procs ? pis->get_cmap_procs(pis, dev) : &cmap_procs_default;
}

void rc_free_clip_stack(qm_memory_t *mem, void *vstack, client_name_t cname)
{
    qx_clip_stack_t *cs = static_cast<qx_clip_stack_t *>(vstack);
    if (cs->clip_path)
        qx_cpath_free(cs->clip_path, cname);
    qm_free_object(mem, cs, cname);
}
