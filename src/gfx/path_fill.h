// The general path filler: fills a path with the nonzero or even-odd rule
// through a device's trapezoid and rectangle procedures, cut to a clip path.
// qx_gfx_fill_path, the filler behind every device's fill_path default
// (registered at library initialisation), runs it.
#pragma once

#include "device/device.h"
#include "device/fill_params.h"
#include "gfx/clip_path.h"
#include "gfx/path.h"

// Fills ppath on dev with the colour under params (rule, adjust, flatness);
// pcpath may be null. An adjust x of -1 marks a glyph: glyphs under 500
// pixels each way are filled with any-part-of-pixel rounding and dropout
// prevention. The path is left as it was. 0 or a negative error.
qx_proc_fill_path qx_general_fill_path;
// The filler: a coloured halftone or a tiling pattern held as a command list
// fills the path's box through a clip of the path, anything else goes to the
// general filler.
qx_proc_fill_path qx_gfx_fill_path;
