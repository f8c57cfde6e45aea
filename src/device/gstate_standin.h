// STAND-IN: the graphics and imager state of the graphics-state code replace
// these records and the few operations below. They hold only what device
// management reads and writes: the current device, the filter stack, the CTM
// with its default flag, the colour-mapping choice, the device colour's unset
// mark, overprint and the show-machinery modes.
#pragma once

#include "device/device.h"

struct qm_device_filter_stack;

struct qm_imager_state {
    bool is_graphics_state;
    qm_memory_t *memory;
    const qx_device *cmap_device;  // the device the colour-mapping procedures were chosen for
    bool overprint;
};

struct qm_state : qm_imager_state {
    qx_device *device;
    qm_device_filter_stack *dfilter_stack;
    qm_matrix ctm;
    bool ctm_default_set;
    bool dev_color_unset;  // the current device colour is remapped before painting
    int in_cachedevice;
    int in_charpath;
    int overprint_calls;   // times overprint was re-established
};

// A fresh state on mem with no device.
void qm_state_standin_init(qm_state *pgs, qm_memory_t *mem);
// Drops the state's device and filter stack.
void qm_state_standin_release(qm_state *pgs);

// Operations of the graphics-state code that device management calls.
void qx_set_cmap_procs(qm_imager_state *pis, const qx_device *dev);
int qm_do_set_overprint(qm_state *pgs);
int qm_initmatrix(qm_state *pgs);
int qm_initclip(qm_state *pgs);
int qm_erasepage(qm_state *pgs);
