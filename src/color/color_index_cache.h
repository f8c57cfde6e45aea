// The colour-index cache of smooth shadings: the pure colour indices (and on
// request the device components) of up to 255 recent client colours of one
// colour space, on devices that map colours directly.
#pragma once

#include "gfx/gstate.h"

struct qm_color_index_cache_t;

// A cache for client colours of direct_space, or none when memory runs out.
qm_color_index_cache_t *qm_color_index_cache_create(qm_memory_t *mem,
                                                    const qm_color_space *direct_space,
                                                    qx_device *dev, const qm_imager_state *pis,
                                                    bool need_frac, qx_device *target_dev);
void qm_color_index_cache_destroy(qm_color_index_cache_t *pcic);
// The device colour of a client colour (pdevc may be none), and with
// frac_values its device components as 31-bit fractions: 0 pure, 2 a colour
// that is not pure (frac_values not filled), or the remap's error.
int qm_cached_color_index(qm_color_index_cache_t *pcic, const float *paint_values,
                          qx_device_color *pdevc, frac31 *frac_values);
