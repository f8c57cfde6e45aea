// The client halftone API: a program of the graphics library builds a
// multiple halftone component by component (spot, threshold or mask
// components, each with a transfer closure) and installs it in a graphics
// state without the PostScript operators.
#pragma once

#include "gfx/gstate_parts.h"
#include "halftone/ht_order.h"

struct qm_state;

// A transfer closure: (value, map, client data) -> the transferred value.
typedef float (*qm_ht_transfer_proc)(double value, const qx_transfer_map *pmap,
                                     const void *client_data);

// A type-6 halftone of num_comps components numbered 0 .. num_comps - 1, all
// unset; rangecheck for 0 components, VMerror.
int qm_ht_build(qm_halftone **ppht, uint num_comps, qm_memory_t *mem);
// Fill component comp (rangecheck beyond the count; invalidaccess when it
// is already filled). transfer none is the identity.
int qm_ht_set_spot_comp(qm_halftone *pht, int comp, double freq, double angle,
                        float (*spot_func)(double, double), bool accurate,
                        qm_ht_transfer_proc transfer, const void *client_data);
int qm_ht_set_threshold_comp(qm_halftone *pht, int comp, int width, int height,
                             const qm_const_bytestring *thresholds, qm_ht_transfer_proc transfer,
                             const void *client_data);
// num_levels masks of ((width + 7) / 8) bytes x height rows, one after another.
int qm_ht_set_mask_comp(qm_halftone *pht, int comp, int width, int height, int num_levels,
                        const byte *masks, qm_ht_transfer_proc transfer, const void *client_data);
void qm_ht_reference(qm_halftone *pht);
void qm_ht_release(qm_halftone *pht);
// Builds the spot and threshold components' orders and installs them;
// unregistered for any other component type.
int qm_ht_install(qm_state *pgs, qm_halftone *pht);

// The order of a mask component, and the number of pixels that differ
// between two masks (elements, when given, get one bit each).
int create_mask_order(qx_ht_order *porder, qm_state *pgs, const qm_client_order_halftone *phcop,
                      qm_memory_t *mem);
int create_mask_bits(const byte *mask1, const byte *mask2, int width, int height, qx_ht_bit *bits);
