// The overprint compositor and the overprint device it puts in front of a
// raster device: painting changes only the drawn colorants and keeps the
// retained ones.
#pragma once

#include "color/color_space.h"
#include "device/device_forward.h"

// The compositor: the common head, then its parameters.
struct qm_overprint_t : qm_composite_t {
    qm_overprint_params_t params;
};

extern const qm_compositor_type qm_composite_overprint_type;
extern const qm_memory_struct_type_t st_overprint;

// Allocates a compositor with a fresh id and a copy of the parameters (the
// idle flag cleared); 0 or VMerror.
int qm_create_overprint(qm_composite_t **ppct, const qm_overprint_params_t *params,
                        qm_memory_t *mem);
bool qm_is_overprint_compositor(const qm_composite_t *pct);

// The device: a forwarding device with the masks and its three procedure sets.
struct overprint_device_t : qx_device_forward {
    qx_color_index drawn_comps;  // used by the generic fill
    qx_color_index retain_mask;  // colour-index bits kept, in raster byte order
    qx_device_procs generic_procs;
    qx_device_procs no_overprint_procs;
    qx_device_procs sep_procs;
};

extern const qm_memory_struct_type_t st_overprint_device_t;
extern const overprint_device_t qm_overprint_device;

// Switches the device to the procedure set the parameters ask for and works
// out its masks. The live table changes only when the result is 0.
int update_overprint_params(overprint_device_t *opdev, const qm_overprint_params_t *params);

// Reverses the depth/8 low bytes of a colour index (depth above 8, whole
// bytes) so that its bytes in memory follow the raster's byte order.
qx_color_index swap_color_index(int depth, qx_color_index color);
