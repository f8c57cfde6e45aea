// What the device floor asks of the halftone folder about halftoned device
// colours, registered by that folder at library initialisation.
#pragma once

#include "device/device.h"

struct qx_dc_halftone_procs {
    // A coloured halftone with at most one varying component becomes a pure
    // colour (0) or a binary halftone (1), encoded by dev.
    int (*reduce_colored_halftone)(qx_device_color *pdevc, qx_device *dev);
};
