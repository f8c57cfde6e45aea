// The plane extraction device: painting code that works with full device
// colours draws through it, and only one colour component (the plane) of
// every colour, halftone, bitmap and image reaches the plane device behind
// it. It looks like the full-colour target to its callers and remembers
// whether anything but white has been drawn, so that white painting on a
// still-white plane costs nothing.
#pragma once

#include "device/device.h"
#include "device/device_forward.h"
#include "device/prn_device_buf.h"

struct qx_device_plane_extract : qx_device_forward {
    qx_device *plane_dev;  // receives the plane
    qx_render_plane_t plane;
    qx_color_index plane_white;  // the plane device's white
    qx_color_index plane_mask;   // (1 << the plane device's depth) - 1
    bool plane_dev_is_memory;    // its rows can be written directly
    bool any_marks;              // something other than white was drawn
};

extern const qm_memory_struct_type_t st_device_plane_extract;
extern const qx_device_plane_extract qm_plane_extract_device;  // "plane_extract"

// Makes edev extract render_plane of target's colours onto plane_dev (which
// also owns edev's storage); with clear the plane device is whitened first.
// rangecheck when the plane is deeper than the plane device.
int plane_device_init(qx_device_plane_extract *edev, qx_device *target, qx_device *plane_dev,
                      const qx_render_plane_t *render_plane, bool clear);
qx_proc_open_device plane_open_device;
bool qx_device_is_plane_extract(const qx_device *dev);
