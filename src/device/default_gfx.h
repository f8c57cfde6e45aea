// The graphics library as the device floor reaches it: the filler and the
// stroker behind the fill_path and stroke_path defaults, the path geometry
// the bounding-box device measures with, and copies of imager states. The
// graphics library registers the record at library initialisation.
#pragma once

#include "device/device.h"

// Registered by the graphics library at library initialisation.
struct qx_device_gfx_procs {
    // The filler and the stroker, run by qx_default_fill_path and
    // qx_default_stroke_path.
    qx_proc_fill_path *fill_path;
    qx_proc_stroke_path *stroke_path;
    // Whether the path has nothing to paint.
    bool (*path_is_void)(const qx_path *ppath);
    // The path's bounding box; 0, or negative when it has none.
    int (*path_bbox)(qx_path *ppath, qm_fixed_rect *pbox);
    // How far a stroke of the path reaches beyond the path in x and y; 0, or
    // negative when that cannot be told from the line parameters.
    int (*stroke_path_expansion)(const qm_imager_state *pis, const qx_path *ppath,
                                 qm_fixed_point *ppt);
    // The bounding box of the outline a stroke of the path makes on dev; 0,
    // or negative when it cannot be had.
    int (*stroke_outline_bbox)(qx_path *ppath, qx_device *dev, const qm_imager_state *pis,
                               qm_fixed_rect *pbox);
    // Calls paint with a copy of the imager state whose logical operation is
    // lop; the copy lives for the call only. paint's result.
    int (*with_logical_op)(const qm_imager_state *pis, qm_logical_op_t lop,
                           int (*paint)(const qm_imager_state *changed, void *data), void *data);
    // A bitwise copy as a stand-alone imager state allocated in mem, no counts
    // changed (freed with qm_free_object); or none.
    qm_imager_state *(*imager_state_copy)(const qm_imager_state *pis, qm_memory_t *mem);
};

// The record registered in the context of the imager state's allocator, or of
// the device's when there is no imager state; none until registered.
const qx_device_gfx_procs *qx_device_gfx(const qx_device *dev, const qm_imager_state *pis);
