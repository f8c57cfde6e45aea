// The graphics library's record for the device floor.
#include "gfx/device_defaults.h"

#include "base/lib_register.h"
#include "device/default_gfx.h"
#include "gfx/gstate.h"
#include "gfx/path_fill.h"
#include "gfx/path_stroke.h"

namespace {

// The box of the outline of the stroke, made in a path of its own.
int stroke_outline_bbox(qx_path *ppath, qx_device *dev, const qm_imager_state *pis,
                        qm_fixed_rect *pbox)
{
    // The outline goes into a temporary path, which is freed below whether or not stroking or
    // measuring succeeds.
    qx_path *spath = qx_path_alloc(pis->memory, "bbox_stroke_path");
    if (spath == nullptr)
        qm_return_error(qm_error_VMerror);
    int code = qx_imager_stroke_add(ppath, spath, dev, pis);
    if (code >= 0)
        code = qx_path_bbox(spath, pbox);
    qx_path_free(spath, "bbox_stroke_path");
    return code;
}

int with_logical_op(const qm_imager_state *pis, qm_logical_op_t lop,
                    int (*paint)(const qm_imager_state *changed, void *data), void *data)
{
    // Painting works on a copy, so the caller's state keeps its own operation. The copy ends with
    // this call, and paint must not keep its address.
    qm_imager_state changed = *pis;
    changed.logical_op = lop;
    return paint(&changed, data);
}

// The entries are matched by position, so their order must follow the fields of
// qx_device_gfx_procs. The record is static because its address is registered.
const qx_device_gfx_procs device_gfx = {
    qx_gfx_fill_path,         qx_gfx_stroke_path,  qx_path_is_void, qx_path_bbox,
    qx_stroke_path_expansion, stroke_outline_bbox, with_logical_op, qm_imager_state_copy,
};

}  // namespace

int qm_gfx_device_init(qm_memory_t *mem)
{
    return qm_lib_register(mem, &qm_lib_ctx::device_gfx, &device_gfx);
}
