// What the vector page printers (LIPS IV, ESC/Page) share: the switch of the
// colour model a BitsPerPixel put asks for, and the gathering of a bitmap's
// rows from any bit offset into contiguous rows.
#pragma once

#include <vector>

#include "device/device.h"

// Depth 8: gray, max_gray and max_color 1000, 5 and 2 dither levels; depth
// 24: RGB, 255 and 256 levels. The colour procedures are chosen again.
void qx_vector_printer_set_color_model(qx_device *dev, int bits_per_pixel);

// h rows of w bits from bit data_x of rows raster bytes apart, packed one
// after the other at (w + 7) / 8 bytes a row; when padded, zero bytes follow
// up to that row size rounded up to a multiple of 4, times h.
std::vector<byte> qx_vector_printer_gather_bits(const byte *data, int data_x, int raster, int w,
                                                int h, bool padded);
