// The device halftone in band data: written by the command-list writer
// whenever it changes and rebuilt and installed by the band renderer. The
// data never leave one run: numbers other than varints are in host order.
#pragma once

#include "gfx/gstate_parts.h"
#include "halftone/ht_order.h"

struct qm_imager_state;
struct qx_device;

// Writes the record when *psize is large enough; *psize becomes the
// record's size in every success case. unregistered without components.
int qx_ht_write(const qx_device_halftone *pdht, const qx_device *dev, byte *data, uint *psize);
// One component: 0, or rangecheck with *psize the size needed.
int qx_ht_write_component(const qx_ht_order_component *pcomp, byte *data, uint *psize);
// A transfer map's byte (and values): 0, or rangecheck with *psize 1 or 513.
int qx_ht_write_tf(const qx_transfer_map *pmap, byte *data, uint *psize);
// Rebuilds the record and installs it in pis: the bytes read, or an error.
int qx_ht_read_and_install(qm_imager_state *pis, const qx_device *dev, const byte *data, uint size,
                           qm_memory_t *mem);
