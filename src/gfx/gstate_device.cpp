// The current device of a graphics state: setting it with or without
// opening and erasing, the null device, page output, parameter changes made
// through a state, and the device filter stack.
#include "base/errors.h"
#include "device/device.h"
#include "device/device_forward.h"
#include "device/mem_device.h"
#include "gfx/gstate.h"
#include "gfx/gstate_paint.h"

// ------------------------------------------------------ the current device

qx_device *qm_currentdevice(const qm_state *pgs) { return pgs->device; }

void qx_set_device_only(qm_state *pgs, qx_device *dev)
{
    rc_increment(dev);
    qx_device *old = pgs->device;
    pgs->device = dev;
    rc_decrement(old, "qx_set_device_only");
}

void qm_state_update_device(qm_state *pgs)
{
    qx_set_cmap_procs(pgs, pgs->device);
    qx_unset_dev_color(pgs);
}

int qm_setdevice_no_init(qm_state *pgs, qx_device *dev)
{
    qx_device *cur = pgs->device;
    if (cur != nullptr && cur->rc.ref_count == 1) {
        if (cur == dev) {
            qm_state_update_device(pgs);
            return pgs->overprint ? qm_do_set_overprint(pgs) : 0;
        }
        int code = qm_closedevice(cur);
        if (code < 0)
            return code;
    }
    if (dev != cur) {
        rc_increment(dev);
        pgs->device = dev;
        rc_decrement(cur, "qm_setdevice_no_init");
    }
    qm_state_update_device(pgs);
    return pgs->overprint ? qm_do_set_overprint(pgs) : 0;
}

int qm_setdevice_no_erase(qm_state *pgs, qx_device *dev)
{
    int open_code = 0;
    if (!dev->is_open) {
        qx_device_fill_in_procs(dev);
        // A memory device draws for the first device down the chain of
        // memory-device targets from the current one that is not a memory
        // device (possibly none).
        if (qm_device_is_memory(dev)) {
            qx_device *target = pgs->device;
            while (target != nullptr && qm_device_is_memory(target))
                target = ((qx_device_forward *)target)->target;
            qx_device_set_target((qx_device_forward *)dev, target);
        }
        open_code = qm_opendevice(dev);
        if (open_code < 0)
            return open_code;
    }
    qm_setdevice_no_init(pgs, dev);
    pgs->ctm_default_set = false;
    int code = qm_initmatrix(pgs);
    if (code < 0)
        return code;
    code = qm_initclip(pgs);
    if (code < 0)
        return code;
    pgs->cache_device_state = 0;
    pgs->charpath_mode = 0;
    return open_code;
}

int qm_setdevice(qm_state *pgs, qx_device *dev)
{
    int code = qm_setdevice_no_erase(pgs, dev);
    if (code == 1)
        code = qm_erasepage(pgs);
    return code;
}

int qm_nulldevice(qm_state *pgs)
{
    if (pgs->device != nullptr && pgs->device->dname == qdev_null_device.dname)
        return 0;
    qx_device *ndev;
    int code = qm_copydevice(&ndev, &qdev_null_device, pgs->memory);
    if (code < 0)
        return code;
    // The graphics state's reference is to be the only one.
    rc_init_free(ndev, pgs->memory, 0, rc_free_struct_only);
    ndev->retained = false;
    if (pgs->device != nullptr && pgs->device->device_icc_profile != nullptr) {
        rc_increment(pgs->device->device_icc_profile);
        if (ndev->device_icc_profile != nullptr)
            rc_decrement(ndev->device_icc_profile, "qm_nulldevice");
        ndev->device_icc_profile = pgs->device->device_icc_profile;
    }
    return qm_setdevice_no_erase(pgs, ndev);
}

int qm_imager_putdeviceparams(qm_imager_state *pis, qx_device *dev, qm_param_list *plist)
{
    int code = qm_putdeviceparams(dev, plist);
    if (code >= 0)
        qx_set_cmap_procs(pis, dev);
    return code;
}

int qm_state_putdeviceparams(qm_state *pgs, qm_param_list *plist)
{
    int code = qm_putdeviceparams(pgs->device, plist);
    if (code >= 0)
        qm_state_update_device(pgs);
    return code;
}

int qm_output_page(qm_state *pgs, int num_copies, int flush)
{
    // A fill of an empty path, so that devices that hook fill_path see the
    // state at least once per page; its errors are not checked.
    if (qm_gsave(pgs) >= 0) {
        qm_newpath(pgs);
        qm_moveto(pgs, 0, 0);
        if (const qx_gstate_color_procs *color = qx_gstate_color(pgs->memory))
            color->setgray(pgs, 0.0);
        qm_fill(pgs);
        // Exactly the state saved above is restored (at the bottom of the
        // chain a plain grestore would leave a fresh saved copy behind).
        qm_grestore_only(pgs);
    }
    qx_device *dev = pgs->device;
    if (dev->IgnoreNumCopies)
        num_copies = 1;
    return dev->procs.output_page(dev, num_copies, flush);
}

int qm_copypage(qm_state *pgs) { return qm_output_page(pgs, 1, 0); }

int qm_flushpage(qm_state *pgs)
{
    qx_device *dev = pgs->device;
    return dev->procs.sync_output(dev);
}

// ----------------------------------------------------- device filter stack

int qm_push_device_filter(qm_memory_t *mem, qm_state *pgs, qm_device_filter *df)
{
    qm_device_filter_stack *dfs = (qm_device_filter_stack *)qm_alloc_bytes(
        mem, sizeof(qm_device_filter_stack), "qm_push_device_filter");
    if (dfs == nullptr)
        qm_return_error(qm_error_VMerror);
    qx_device *cur = pgs->device;
    rc_increment(cur);
    dfs->next_device = cur;
    qx_device *new_dev = nullptr;
    int code = df->push(df, mem, pgs, &new_dev, cur);
    if (code < 0) {
        dfs->next_device = nullptr;
        rc_decrement(cur, "qm_push_device_filter");
        qm_free_object(mem, dfs, "qm_push_device_filter");
        return code;
    }
    dfs->next = pgs->device_filter_stack;
    pgs->device_filter_stack = dfs;
    dfs->df = df;
    rc_init_free(dfs, mem, 1, rc_free_struct_only);
    qm_setdevice_no_init(pgs, new_dev);
    rc_decrement(new_dev, "qm_push_device_filter");
    return code;
}

int qm_pop_device_filter(qm_memory_t *mem, qm_state *pgs)
{
    qm_device_filter_stack *dfs_tos = pgs->device_filter_stack;
    if (dfs_tos == nullptr)
        qm_return_error(qm_error_rangecheck);
    qm_device_filter *df = dfs_tos->df;
    pgs->device_filter_stack = dfs_tos->next;
    df->prepop(df, mem, pgs, pgs->device);
    qx_device *tos_device = pgs->device;
    rc_increment(tos_device);
    qm_setdevice_no_init(pgs, dfs_tos->next_device);
    qx_device *saved = dfs_tos->next_device;
    dfs_tos->next_device = nullptr;
    rc_decrement(saved, "qm_pop_device_filter");
    dfs_tos->df = nullptr;
    rc_decrement(dfs_tos, "qm_pop_device_filter");
    int code = df->postpop(df, mem, pgs, tos_device);
    rc_decrement(tos_device, "qm_pop_device_filter");
    return code;
}

int qm_clear_device_filters(qm_memory_t *mem, qm_state *pgs)
{
    while (pgs->device_filter_stack != nullptr) {
        int code = qm_pop_device_filter(mem, pgs);
        if (code < 0)
            return code;
    }
    return 0;
}
