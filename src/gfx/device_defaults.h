// The graphics library's registration for the device floor: the filler and
// the stroker as the fill_path and stroke_path defaults, the path geometry
// the bounding-box device measures with, and imager-state copies.
#pragma once

#include "base/memory.h"

// Registers the record (device/default_gfx.h) in mem's library context; 0,
// or VMerror when mem has no context.
int qm_gfx_device_init(qm_memory_t *mem);
