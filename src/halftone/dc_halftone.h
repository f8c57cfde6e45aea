// The halftoned device colours: binary (serial 4) and coloured (serial 5)
// halftones, and the DeviceN halftoning that makes them from fracs.
#pragma once

#include "device/dcolor.h"
#include "halftone/ht_order.h"

extern const qx_device_color_type qx_dc_type_data_ht_binary;
extern const qx_device_color_type qx_dc_type_data_ht_colored;
extern const qx_device_color_type qx_dc_type_data_wts;

// Whether the halftone's first component carries a well-tempered screen.
bool qx_dht_has_wts(const qx_device_halftone *pdht);
// Makes pdevc a WTS colour of pdht: the fracs as plane levels, each plane's
// colour (and the base colour of a non-separable device) from dev.
void qx_set_wts_color(qx_device_color *pdevc, const frac *pcolor, qx_device *dev,
                      qx_device_halftone *pdht, const qm_int_point *ht_phase);

// Finishes a coloured halftone whose levels the caller has set: the halftone,
// the component count, full alpha, the plane mask of non-zero levels and
// the coloured-halftone type.
void qx_complete_halftone(qx_device_color *pdevc, int num_comps, qx_device_halftone *pdht);

// Renders the binary colour's tile into b_tile; fatal when rendering fails.
int qx_dc_ht_binary_load_cache(qx_device_color *pdevc);

// A shared all-zero tile for components that do not vary.
extern const qx_ht_tile ht_no_bitmap;

// The 16-bit value of base level b for a component of max levels above 0.
qx_color_value qx_ht_level_value(uint b, uint max);

// The halftone phase of a colour for the imager-state phase v: -v modulo the
// tile period m, in 0 .. m - 1 (0 when m is not positive).
int qx_ht_phase(int v, int m);

// Reads a band-data varint within [*pp, end); false when it runs out.
bool qx_ht_read_uint(const byte **pp, const byte *end, uint *pvalue);

// A coloured halftone with one varying component becomes a binary halftone
// (1), one with none a pure colour (0).
int qx_devn_reduce_colored_halftone(qx_device_color *pdevc, qx_device *dev);
