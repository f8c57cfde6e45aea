// Image devices: memory devices whose palette, resolution and imaging box
// come from a matrix and a table of colours (the makeimagedevice family).
#pragma once

#include "base/matrix.h"
#include "device/mem_device.h"

// Initialises dev as an image device of width x height pixels. colors holds
// num_colors bytes: 2, 4, 16 or 256 gray levels, 6, 12, 48 or 768 bytes of
// RGB triples, or nothing for -16, -24 and -32 (true colour of that depth).
// rangecheck for other counts, missing prototypes and unusable palettes;
// undefinedresult for a matrix that is not orthogonal; VMerror.
int qm_initialize_wordimagedevice(qx_device_memory *dev, const qm_matrix *pmat, uint width,
                                  uint height, const byte *colors, int num_colors,
                                  bool word_oriented, bool page_device, qm_memory_t *mem);

// Allocates and initialises an image device; on error nothing stays allocated.
int qm_makewordimagedevice(qx_device **pnew_dev, const qm_matrix *pmat, uint width, uint height,
                           const byte *colors, int num_colors, bool word_oriented, bool page_device,
                           qm_memory_t *mem);
