// The clip-path accumulator: a pseudo-device whose only drawing procedure,
// fill_rectangle, collects the rectangles it receives into a clip list that
// keeps the list's invariants (bands sorted and disjoint in y, rectangles
// sorted by x within a band, never overlapping or touching). Filling a path
// through an old clip onto it yields the intersection as a new clip list.
//
// Lifecycle: begin (opens it), optionally set the clip box, paint, then
// either end (the rectangles go to a clip path) or discard them.
#pragma once

#include "base/utils.h"
#include "device/device.h"
#include "gfx/clip_path.h"

struct qx_device_cpath_accum : qx_device {
    qm_memory_t *list_memory;  // rectangles come from here
    qm_int_rect clip_box;      // rectangles are cut to it
    qm_int_rect bbox;          // union of the accepted rectangles
    clip_list list;
};

extern const qm_memory_struct_type_t st_device_cpath_accum;
// Prototype "clip list accumulator".
extern const qx_device_cpath_accum qm_cpath_accum_device;

// Initialises adev as an internal device over mem and opens it.
int qx_cpath_accum_begin(qx_device_cpath_accum *adev, qm_memory_t *mem);
// Cuts further rectangles to the fixed box rounded outward to pixels.
void qx_cpath_accum_set_cbox(qx_device_cpath_accum *adev, const qm_fixed_rect *pbox);
// Hands the rectangles to pcpath (its old contents are released). 0, or an
// error after which the caller discards the rectangles; pcpath is unchanged.
int qx_cpath_accum_end(qx_device_cpath_accum *adev, qx_clip_path *pcpath);
// Frees the rectangles collected so far.
void qx_cpath_accum_discard(qx_device_cpath_accum *adev);
