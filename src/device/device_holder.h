// The hold a PostScript device object has on a device. The object refers to
// a holder in VM, never to the device itself: the holder counts one
// reference on the device (none on a constant prototype) and drops it when
// the collector or restore frees it, so a device lives as long as any object
// refers to it. An instance has at most one holder, which every object for
// it shares. Freeing the device, or revoking it at the end of a device's
// borrowed life (a cache device, a pattern accumulator), empties the holder:
// the objects then refer to no device.
#pragma once

#include "base/memory.h"

struct qx_device;

struct qx_device_holder {
    qx_device *dev;  // null once the device is gone
    bool counted;    // holds a reference on dev
    unsigned space;  // the VM space the holder was allocated in (an interpreter attribute)
};

extern const qm_memory_struct_type_t st_device_holder;

// The device of a holder, or null when it is gone.
inline qx_device *qx_device_holder_device(const qx_device_holder *h)
{
    return h != nullptr ? h->dev : nullptr;
}

// The holder dev has now, or null.
qx_device_holder *qx_device_current_holder(qx_device *dev);
// Makes h the holder of dev: h counts a reference when counted (taking over
// one the caller had when adopt, else adding one). A prototype (no memory)
// keeps no link to its holders.
void qx_device_attach_holder(qx_device *dev, qx_device_holder *h, bool counted, bool adopt,
                             unsigned space);
// Empties dev's holder, dropping its reference: objects that referred to dev
// now refer to no device. For devices whose life ends with the operation
// that made them although a job may have taken an object for them.
void qx_device_revoke_holder(qx_device *dev);
