// The colour folder's side of the graphics-state parts: what gfx asks of it
// (initial spaces and transfer maps, setgray, the mapping sets, the ICC
// records), registered at library initialisation.
#pragma once

#include "gfx/gstate_parts.h"

// Registers the colour procedures gfx calls in mem's library context.
int qm_color_parts_init(qm_memory_t *mem);
