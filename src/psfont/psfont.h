// The font operators' face: what other folders use of the fonts built from
// PostScript. The font and text operators themselves are reached through
// their operator tables.
#pragma once

#include "font/cmap.h"
#include "psi/graphics_operands.h"

// The CMap of a CodeMap entry made by .buildcmap (a CMap dictionary's
// .CodeMapData turned into a library CMap kept under CodeMap, in a VM box
// whose finaliser frees it), or null for anything else.
qm_cmap_t *zfcmap_codemap_cmap(i_ctx_t *i_ctx_p, const ref *pcodemap);
