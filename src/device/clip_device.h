// The clipping device: stands in front of a target and passes every
// low-level drawing call on, cut to the rectangles of a clip list. Usually
// made in the caller's storage for one painting operation. It remembers the
// rectangle where its last search ended, so runs of neighbouring calls find
// their rectangle at once. The clip path's rectangles must stay unchanged
// while the device is in use; the device never frees them.
#pragma once

#include "base/utils.h"
#include "device/clip_list.h"
#include "device/device.h"
#include "device/device_forward.h"

struct qx_device_clip : qx_device_forward {
    clip_list list;              // the clip path's list; the rectangles are shared
    const clip_rect *current;    // the cursor
    qm_int_point translation;    // added to every drawing coordinate
    qm_fixed_rect clipping_box;  // cached get_clipping_box answer
    bool clipping_box_set;
};

extern const qm_memory_struct_type_t st_device_clip;
// Prototype "clipper".
extern const qx_device_clip qm_clip_device;

// For storage the caller owns: an internal device, the target not counted.
void qx_make_clip_device_on_stack(qx_device_clip *dev, const qx_clip_path *pcpath,
                                  qx_device *target);
// The same, cut to one rectangle of device pixels.
void qx_make_rect_clip_device_on_stack(qx_device_clip *dev, const qm_int_rect &rect,
                                       qx_device *target);
// For a device allocated in mem: the target counted, the device retained.
void qx_make_clip_device_in_heap(qx_device_clip *dev, const qx_clip_path *pcpath, qx_device *target,
                                 qm_memory_t *mem);
