// Colour mapping: concrete fracs through the imager state's mapping set
// (the device's colour model, transfer, then an encoded index or a
// halftone) into device colours, and the remapping of the Device spaces.
#pragma once

#include "gfx/gstate.h"
#include "gfx/gstate_parts.h"

// The direct set (devices with many levels) and the halftoning set.
extern const qx_cmap_procs cmap_many;
extern const qx_cmap_procs cmap_few;
extern const qx_cmap_procs *const cmap_procs_default;

// The default chooser: cmap_few when the device's relevant largest value is
// at most 30, else cmap_many.
const qx_cmap_procs *qx_default_get_cmap_procs(const qm_imager_state *pis, const qx_device *dev);

// A float to a frac: below 0 gives 0, 1 or more 32760.
frac qx_unit_frac(float v);

// The remap of spaces mapped through a concrete space (Indexed, DevicePixel).
int qx_default_remap_color(const qm_client_color *pcc, const qm_color_space *pcs,
                           qx_device_color *pdc, const qm_imager_state *pis, qx_device *dev,
                           int select);

int qx_concretize_DeviceGray(const qm_client_color *pcc, const qm_color_space *pcs, frac *pconc,
                             const qm_imager_state *pis, qx_device *dev);
int qx_concretize_DeviceRGB(const qm_client_color *pcc, const qm_color_space *pcs, frac *pconc,
                            const qm_imager_state *pis, qx_device *dev);
int qx_concretize_DeviceCMYK(const qm_client_color *pcc, const qm_color_space *pcs, frac *pconc,
                             const qm_imager_state *pis, qx_device *dev);
int qx_remap_concrete_DGray(const frac *pconc, const qm_color_space *pcs, qx_device_color *pdc,
                            const qm_imager_state *pis, qx_device *dev, int select);
int qx_remap_concrete_DRGB(const frac *pconc, const qm_color_space *pcs, qx_device_color *pdc,
                           const qm_imager_state *pis, qx_device *dev, int select);
int qx_remap_concrete_DCMYK(const frac *pconc, const qm_color_space *pcs, qx_device_color *pdc,
                            const qm_imager_state *pis, qx_device *dev, int select);
int qx_remap_DeviceGray(const qm_client_color *pcc, const qm_color_space *pcs, qx_device_color *pdc,
                        const qm_imager_state *pis, qx_device *dev, int select);
int qx_remap_DeviceRGB(const qm_client_color *pcc, const qm_color_space *pcs, qx_device_color *pdc,
                       const qm_imager_state *pis, qx_device *dev, int select);
int qx_remap_DeviceCMYK(const qm_client_color *pcc, const qm_color_space *pcs, qx_device_color *pdc,
                        const qm_imager_state *pis, qx_device *dev, int select);

// 1 when the device maps with the standard colour-model procedures of its
// profile's data space.
bool qx_device_uses_std_cmap_procs(qx_device *dev);
// DeviceN on CMYK-based separation devices.
bool devicen_has_cmyk(qx_device *dev);
void devicen_icc_cmyk(frac *pcm, const qm_imager_state *pis, qx_device *dev);

// Halftones the device components into a pure or halftoned colour: 0 pure,
// 1 a halftone to load, or an error.
int qx_render_device_DeviceN(frac *pcolor, qx_device_color *pdevc, qx_device *dev,
                             qx_device_halftone *pdht, const qm_int_point *ht_phase);
