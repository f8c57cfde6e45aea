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
qx_proc_fill_path qx_general_fill_path;
