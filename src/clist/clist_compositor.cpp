// The command-list writer's compositor recording: the overprint compositor
// goes to every band as one extended command, so that drawing goes on into
// the command list instead of through a device that reads the page back.
// Other compositors are made over the command list by the default
// procedure, as before.
#include <cstring>

#include "base/errors.h"
#include "clist/clist_record.h"
#include "clist/clist_writer.h"

int clist_create_compositor(qx_device *dev, qx_device **pcdev, const qm_composite_t *pcte,
                            qm_imager_state *pis, qm_memory_t *mem, qx_device *cdev_arg) {
    qx_device_clist *cdev = (qx_device_clist *)dev;
    qx_clist_writer *cldev = clist_writer_of(cdev);
    if (const int err = clist_writer_error(cdev, cldev); err < 0)
        return err;
    const qm_compositor_type *type = pcte->type;
    if (type->comp_id != QX_COMPOSITOR_OVERPRINT || type->procs.write == nullptr)
        return qx_default_create_compositor(dev, pcdev, pcte, pis, mem, cdev_arg);
    byte data[clist_max_compositor_size];
    uint size = sizeof data;
    int code = type->procs.write(pcte, data, &size, dev);
    if (code < 0)
        return code;
    byte *dp = cmd_put_range_op(cldev, 0, cdev->nbands - 1, 3 + size);
    if (dp == nullptr)
        return cmd_error(cldev);
    dp[0] = cmdop_extend;
    dp[1] = cmd_opv_ext_create_compositor;
    dp[2] = (byte)type->comp_id;
    std::memcpy(dp + 3, data, size);
    return type->procs.clist_write_update(pcte, dev, pcdev, pis, mem);
}
