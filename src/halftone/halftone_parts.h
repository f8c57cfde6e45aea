// The halftone folder's side of the graphics-state parts: the halftone a
// state starts with and the device halftone's release, registered for gfx
// at library initialisation.
#pragma once

#include "gfx/gstate_parts.h"

extern const qm_memory_struct_type_t st_halftone;
extern const qm_memory_struct_type_t st_device_halftone;

// Frees the halftone's orders, not the record.
void qx_device_halftone_release(qx_device_halftone *pdht, qm_memory_t *mem);

// Registers the halftone procedures gfx calls in mem's library context.
int qm_halftone_parts_init(qm_memory_t *mem);

// Gives an installed multiple halftone its own copy of the component records
// (spot or threshold parameters, with their threshold bytes), freed with the
// halftone; writers that re-express the halftone read them back. On failure
// the halftone keeps no components.
int qx_ht_keep_components(qm_halftone *pht, const qm_halftone_component *src, uint num_comp,
                          qm_memory_t *mem);
// The free procedure of a halftone that owns its component records.
void rc_free_halftone_components(qm_memory_t *mem, void *obj, client_name_t cname);
