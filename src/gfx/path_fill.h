// The general path filler: fills a path with the nonzero or even-odd rule
// through a device's trapezoid and rectangle procedures, cut to a clip path.
// qx_default_fill_path (the device procedure default, declared with the
// device record) runs it.
#pragma once

#include "device/device.h"
#include "gfx/clip_path.h"
#include "gfx/fill_params.h"
#include "gfx/path.h"

// Fills ppath on dev with the colour under params (rule, adjust, flatness);
// pcpath may be null. An adjust x of -1 marks a glyph: glyphs under 500
// pixels each way are filled with any-part-of-pixel rounding and dropout
// prevention. The path is left as it was. 0 or a negative error.
int qx_general_fill_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                         const qx_fill_params *params, const qx_device_color *pdevc,
                         const qx_clip_path *pcpath);
