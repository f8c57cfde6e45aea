// Rendering class 4 (colour images through the ICC link or through their
// space's remap) and what the high-precision class shares with it: the ICC
// set-up, the run painter and the colour of converted component values.
#pragma once

#include "image/image_enum_default.h"

// Alpha of an image description: 1 the alpha sample comes first, 2 last.
inline constexpr int qx_image_alpha_first = 1;
inline constexpr int qx_image_alpha_last = 2;
// The sample index of the alpha sample in a pixel, or -1.
int qx_image_alpha_index(const qx_image_enum *penum);

// The ICC road's set-up: need-decode, Lab, must-halftone, has-transfer, the
// link and (with_cie_ranges) the CIE input ranges. False when the space has
// no profile to convert from, so the image takes its space's remap.
bool qx_image_icc_setup(qx_image_enum *penum, bool with_cie_ranges);
// Components of the device's profile (or of the device without one).
int qx_image_device_comps(const qx_image_enum *penum);

// Decoded bytes of the row's samples (spp per pixel) until bufend.
void decode_row(const qx_image_enum *penum, const byte *psrc, int spp, byte *pdes,
                const byte *bufend);

// A run of equal colours: where it starts, and the device column (portrait)
// or row (landscape) where the previous run ended.
struct qx_image_run {
    fixed xrun, yrun;
    int irun;
};
void qx_image_run_start(const qx_image_enum *penum, qx_image_run &run);
// Paints the run from its start to (x, y) with pdc (nothing while pdc is
// unset) and starts the next run there.
int qx_image_paint_run(qx_image_enum *penum, qx_image_run &run, const qx_device_color *pdc, fixed x,
                       fixed y, qx_device *dev);
// Ends the run at pos with pdc for pixel p, whose colour came with rcode: a
// paint error or rcode ends the row (the used count at the failed run's
// start, or at p for rcode), else p starts the next run. 0 or the error.
int qx_image_end_run(qx_image_enum *penum, qx_image_run &run, const qx_device_color *pdc,
                     const qx_dda_point &pos, int rcode, int p, int *run_start, qx_device *dev);
// Paints the row's last run: 1, or the error with the used count set.
int qx_image_end_row(qx_image_enum *penum, qx_image_run &run, const qx_device_color *pdc,
                     const qx_dda_point &pos, int run_start, qx_device *dev);
// The device colour of converted 16-bit component values: transfer and
// halftoning when the set-up asks, else encode_color (halftoned when the
// device has no exact index for it).
int qx_image_color_from_values(qx_image_enum *penum, qx_color_value *cv, qx_device_color *pdc,
                               qx_device *dev);

// Paints a converted row of npix pixels of N components (bytes, or 16-bit
// values with sixteen) as runs of equal values: 1, or the error with the
// used count at the failed run's start.
int qx_image_paint_converted(qx_image_enum *penum, const void *row, int npix, int N, bool sixteen,
                             qx_device *dev);

image_render_proc image_render_color_icc;
image_render_proc image_render_color_DeviceN;
