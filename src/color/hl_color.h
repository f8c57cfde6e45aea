// Saved colours for vector devices: the colour space and client colour
// behind a device colour, and a saved form to compare with the next colour.
#pragma once

#include "gfx/gstate.h"

// Compared byte for byte: every byte not named stays 0.
struct qx_hld_saved_color {
    unsigned long color_space_id;
    unsigned long pattern_id;
    qm_client_color ccolor;
    qx_saved_dc saved_dev_color;
};

void qx_hld_saved_color_init(qx_hld_saved_color *psc);
// 1 when a graphics state was at hand, else 0.
int qx_hld_save_color(const qm_imager_state *pis, const qx_device_color *pdevc,
                      qx_hld_saved_color *psc);
bool qx_hld_saved_color_equal(const qx_hld_saved_color *psc1, const qx_hld_saved_color *psc2);
bool qx_hld_saved_color_same_cspace(const qx_hld_saved_color *psc1, const qx_hld_saved_color *psc2);
// 1 pattern or shading colour, 0 other, 2 no high-level colour (both none).
int qx_hld_get_color_space_and_ccolor(const qm_imager_state *pis, const qx_device_color *pdevc,
                                      const qm_color_space **ppcs, const qm_client_color **ppcc);
int qx_hld_get_number_color_components(const qm_imager_state *pis);
// 1 with the value, 2 no client colour, 3 index out of range.
int qx_hld_get_color_component(const qm_imager_state *pis, const qx_device_color *pdevc, int index,
                               float *output);
