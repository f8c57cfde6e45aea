// The text machinery as the device's default text_begin reaches it.
#pragma once

#include "device/device.h"

// Registered by the text machinery at library initialisation.
struct qx_device_text_procs {
    // Starts showing text with the device: the default of every device's
    // text_begin slot.
    int (*text_begin)(qx_device *dev, qm_imager_state *pis, const qm_text_params_t *text,
                      qm_font *font, qx_path *path, const qx_device_color *pdcolor,
                      const qx_clip_path *pcpath, qm_memory_t *memory, qm_text_enum_t **ppenum);
    // Makes dev (counted) the device that receives the enumerator's drawing.
    void (*set_imaging_device)(qm_text_enum_t *penum, qx_device *dev);
};
// Through the registered text machinery; nothing when none is registered.
void qx_text_set_imaging_device(qm_text_enum_t *penum, qx_device *dev);
