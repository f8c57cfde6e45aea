// STAND-IN: the configured device table of the build replaces this list,
// which holds the devices built so far.
#include "device/device.h"
#include "device/bbox_device.h"
#include "device/device_forward.h"

int qm_lib_device_list(const qx_device *const **plist, const qm_memory_struct_type_t *const **pst) {
    static const qx_device *const devices[] = {&qdev_null_device, &qdev_nullpage_device,
                                               &qm_bbox_device};
    static const qm_memory_struct_type_t *const types[] = {&st_device_null, &st_device_null,
                                                           &st_device_bbox};
    if (plist)
        *plist = devices;
    if (pst)
        *pst = types;
    return 3;
}
