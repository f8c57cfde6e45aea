// What the device floor does with the head of an imager state: the identity
// transfer, choosing the colour-mapping procedures and recording the object tag.
#include "device/imager_head.h"

#include "base/lib_ctx.h"

float qm_identity_transfer(double value, const qx_transfer_map *) { return (float)value; }

const qx_cmap_procs *qx_get_cmap_procs(const qm_imager_state *pis, const qx_device *dev)
{
    return qx_imager(pis)->get_cmap_procs(pis, dev);
}

void qx_set_cmap_procs(qm_imager_state *pis, const qx_device *dev)
{
    qx_imager_head *head = qx_imager(pis);
    if (head->get_cmap_procs)
        head->cmap_procs = head->get_cmap_procs(pis, dev);
}

void qm_set_object_tag(qm_imager_state *pis, int tag)
{
    qx_imager_head *head = qx_imager(pis);
    qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(head->memory);
    if (ctx && ctx->object_tag != 0) {
        head->object_tag = tag;
        ctx->object_tag = tag;
    }
}
