// This folder's devices in the configured device list, in list order:
// X(prototype, descriptor). The build collects every folder's list into
// the device list of src/config.
#pragma once

#include "device/bbox_device.h"
#include "device/device_forward.h"

#define QM_DEVICE_LIST_device(X)                 \
    X(qdev_null_device, st_device_null)          \
    X(qdev_nullpage_device, st_device_null)      \
    X(qm_bbox_device, st_device_bbox)
