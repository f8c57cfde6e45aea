// Threshold halftoning of one-component images on one-bit devices: a row of
// device contone bytes is compared with a strip cut from the halftone's
// threshold array, 16 pixels at a time, and the bits go out by copy_mono.
// Landscape images are gathered into blocks 16 device columns wide.
#pragma once

#include "image/image_enum_default.h"

// Bit i of the 16-pixel mask is set when contone[i] < threshold[i]; pixel 0
// lands in the most significant bit of out[0]. Both inputs 16-byte aligned.
void threshold_16_SSE(const byte *contone, const byte *thresh, byte *out);
// The same for inputs at any address.
void threshold_16_SSE_unaligned(const byte *contone, const byte *thresh, byte *out);
// The scalar reference of the two.
void threshold_16_bit(const byte *contone, const byte *thresh, byte *out);

// Builds the threshold array and the buffers; 0, the construction's
// result, or -1 without an imager state, a device halftone or a buffer.
int qxht_thresh_image_init(qx_image_enum *penum);
// Thresholds one contone row against num_rows rows of the strip.
void qx_ht_threshold_row_bit(const byte *contone, const byte *threshold_strip, int contone_stride,
                             byte *halftone, int dithered_stride, int width, int num_rows,
                             int offset_bits);
// Thresholds a landscape block of num_rows device rows and block_width (at
// most 16) device columns.
void qx_ht_threshold_landscape(const byte *contone_align, const byte *thresh_align,
                               const qx_ht_landscape_info_t &info, byte *halftone, int num_rows,
                               int block_width);

// The contone and threshold rows of the buffers, 16-byte aligned as the
// thresholding needs (portrait: offset bits before the alignment point).
byte *qxht_contone_start(const qx_image_enum *penum, int offset_bits);
byte *qxht_thresh_start(const qx_image_enum *penum, int offset_bits);
// Portrait: thresholds and writes the contone row of device width w at x0.
int qxht_portrait_row(qx_image_enum *penum, qx_device *dev, int x0, int w);
// Landscape: a column was added; flushes whole blocks (all with flush_all).
int qxht_landscape_flush(qx_image_enum *penum, qx_device *dev);
