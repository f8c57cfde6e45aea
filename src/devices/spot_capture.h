// The CMYK equivalent of each spot colorant of a separation device: the
// colour the document's own Separation or DeviceN space gives for full
// coverage of that colorant, captured by running the space's alternate
// conversion into a scratch device whose colour mapping only records CMYK.
#pragma once

#include "color/devicen_params.h"
#include "gfx/gstate.h"

// One entry per spot separation (by spot number), each valid once captured.
typedef qx_equivalent_cmyk_color_params spot_equivalent_cmyk_colors;

// The scratch device of a capture: colour information from the real device,
// the spot being captured and where its CMYK goes.
struct qx_device_spot_capture : qx_device {
    int sep_num;
    spot_equivalent_cmyk_colors *pequiv;
};

// Captures what the current Separation or DeviceN space gives for the spots
// not yet known (at most one capture a call for a Separation space).
void update_spot_equivalent_cmyk_colors(qx_device *dev, const qm_state *pgs, devn_params_t *pdevn,
                                        spot_equivalent_cmyk_colors *pequiv);
// Runs pcc in pcs (remapped through the capture procedures) for spot
// sep_num: 0 or the remap's error.
int capture_spot_equivalent_cmyk_colors(qx_device *dev, const qm_imager_state *pis,
                                        const qm_client_color *pcc, const qm_color_space *pcs,
                                        int sep_num, spot_equivalent_cmyk_colors *pequiv);
// True when the first count entries are valid (true for 0).
bool check_all_colors_known(int count, const spot_equivalent_cmyk_colors *pequiv);
// The capture's colour-mapping procedures.
extern const qx_cmap_procs cmap_capture_cmyk_color;
