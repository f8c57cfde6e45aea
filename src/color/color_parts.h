// The colour folder's side of the graphics-state parts: the device colour
// spaces, transfer maps, the ICC manager's caches and the library
// procedures that set them, registered for gfx at library initialisation.
#pragma once

#include "gfx/gstate_parts.h"

extern const qm_color_space_type qm_color_space_type_DeviceGray;
extern const qm_color_space_type qm_color_space_type_DeviceRGB;
extern const qm_color_space_type qm_color_space_type_DeviceCMYK;

// A new device space, count 1, or none.
qm_color_space *qm_cspace_new_DeviceGray(qm_memory_t *mem);
qm_color_space *qm_cspace_new_DeviceRGB(qm_memory_t *mem);
qm_color_space *qm_cspace_new_DeviceCMYK(qm_memory_t *mem);

// The remap_color of the device spaces: the client colour through the
// device's colour-model map and encode_color into a pure colour.
int qx_remap_device_space(const qm_client_color *pcc, const qm_color_space *pcs,
                          qx_device_color *pdc, qm_state *pgs);
// Makes DeviceGray current with the gray level clamped to 0..1 and the
// device colour unset; VMerror when the space cannot be made.
int qm_setgray(qm_state *pgs, double gray);

float qm_identity_transfer(double value, const qx_transfer_map *pmap);
// A new identity map, count 1, or none.
qx_transfer_map *qx_transfer_map_new_identity(qm_memory_t *mem, client_name_t cname);
// Makes proc the transfer of every component (reusing the gray map when this
// state holds its only reference) and marks the device colour unset.
int qm_settransfer(qm_state *pgs, qm_transfer_proc proc);

qmicc_manager *qmicc_manager_new(qm_memory_t *mem);
qmicc_link_cache *qmicc_cache_new(qm_memory_t *mem);
qmicc_profile_cache *qmicc_profilecache_new(qm_memory_t *mem);

// Registers the colour procedures gfx calls in mem's library context.
int qm_color_parts_init(qm_memory_t *mem);
