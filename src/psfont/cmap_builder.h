// CMap resources: .buildcmap turns a CMap dictionary's .CodeMapData into a
// library CMap kept under CodeMap, in a VM box whose finaliser frees it.
#pragma once

#include "font/cmap.h"
#include "psi/graphics_operands.h"

// The CMap of a CodeMap entry made by .buildcmap, or null for anything else.
qm_cmap_t *zfcmap_codemap_cmap(i_ctx_t *i_ctx_p, const ref *pcodemap);
