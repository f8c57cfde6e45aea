// The current device of a graphics state: setting it with or without
// opening and erasing, the null device, page output and parameter changes
// made through a state.
#include "base/errors.h"
#include "device/device.h"
#include "device/device_forward.h"
#include "gfx/gstate.h"

// ------------------------------------------------------ the current device

qx_device *qm_currentdevice(const qm_state *pgs) { return pgs->device; }

void qx_set_device_only(qm_state *pgs, qx_device *dev) {
    rc_increment(dev);
    qx_device *old = pgs->device;
    pgs->device = dev;
    rc_decrement(old, "qx_set_device_only");
}

void qm_state_update_device(qm_state *pgs) {
    qx_set_cmap_procs(pgs, pgs->device);
    qx_unset_dev_color(pgs);
}

int qm_setdevice_no_init(qm_state *pgs, qx_device *dev) {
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

int qm_setdevice_no_erase(qm_state *pgs, qx_device *dev) {
    int open_code = 0;
    if (!dev->is_open) {
        qx_device_fill_in_procs(dev);
        // STAND-IN: a memory device's target is chosen here once memory
        // devices exist.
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

int qm_setdevice(qm_state *pgs, qx_device *dev) {
    int code = qm_setdevice_no_erase(pgs, dev);
    if (code == 1)
        code = qm_erasepage(pgs);
    return code;
}

int qm_nulldevice(qm_state *pgs) {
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

int qm_imager_putdeviceparams(qm_imager_state *pis, qx_device *dev, qm_param_list *plist) {
    int code = qm_putdeviceparams(dev, plist);
    if (code >= 0)
        qx_set_cmap_procs(pis, dev);
    return code;
}

int qm_state_putdeviceparams(qm_state *pgs, qm_param_list *plist) {
    int code = qm_putdeviceparams(pgs->device, plist);
    if (code >= 0)
        qm_state_update_device(pgs);
    return code;
}

int qm_output_page(qm_state *pgs, int num_copies, int flush) {
    qx_device *dev = pgs->device;
    // STAND-IN: the painting entries fill an empty path here first, so that
    // devices hooking fill_path see the state once per page.
    if (dev->IgnoreNumCopies)
        num_copies = 1;
    return dev->procs.output_page(dev, num_copies, flush);
}

int qm_copypage(qm_state *pgs) { return qm_output_page(pgs, 1, 0); }

int qm_flushpage(qm_state *pgs) {
    qx_device *dev = pgs->device;
    return dev->procs.sync_output(dev);
}
