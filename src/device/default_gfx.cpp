// The fill_path and stroke_path defaults: the graphics library's filler and
// stroker, registered at library initialisation; unregistered until then.
#include "device/default_gfx.h"

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/lib_register.h"
#include "device/imager_head.h"

// Finds the registered graphics record and forwards the path defaults to it with their arguments
// unchanged; without a record both return unregistered.
const qx_device_gfx_procs *qx_device_gfx(const qx_device *dev, const qm_imager_state *pis)
{
    const qm_memory_t *mem = pis != nullptr ? qx_imager(pis)->memory : nullptr;
    // An imager state without an allocator falls back to the device's, just like a null state, so
    // dev must be valid in both cases.
    return qm_lib_service(mem != nullptr ? mem : dev->memory, &qm_lib_ctx::device_gfx);
}

int qx_default_fill_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                         const qx_fill_params *params, const qx_device_color *pdevc,
                         const qx_clip_path *pcpath)
{
    // Looked up anew on each call, so a record registered later is picked up without touching the
    // device's slots.
    const qx_device_gfx_procs *gfx = qx_device_gfx(dev, pis);
    if (gfx == nullptr)
        qm_return_error(qm_error_unregistered);
    return gfx->fill_path(dev, pis, ppath, params, pdevc, pcpath);
}

int qx_default_stroke_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                           const qx_stroke_params *params, const qx_device_color *pdevc,
                           const qx_clip_path *pcpath)
{
    const qx_device_gfx_procs *gfx = qx_device_gfx(dev, pis);
    if (gfx == nullptr)
        qm_return_error(qm_error_unregistered);
    return gfx->stroke_path(dev, pis, ppath, params, pdevc, pcpath);
}
