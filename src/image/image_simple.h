// Rendering class 1: scaled and unscaled 1-bit images and masks drawn as
// bitmaps, straight into the frame buffer of a 1-bit memory device.
#pragma once

#include "image/image_enum_default.h"

// Scales the w bits from bit dx of buffer into a bitmap row: bytes lx / 8 up
// to raster - 1 of line become zero, then each run of 1 samples becomes the
// device bits it covers, sample k starting at s + floor(k E / w) with s the
// fixed position of bit lx (E < 0 mirrors the row).
void image_simple_expand(byte *line, int lx, int raster, const byte *buffer, int dx, int w, fixed x,
                         fixed E, byte zero);
// Draws the buffered landscape columns x0 up to x1 (either order).
int copy_landscape(qx_image_enum *penum, int x0, int x1, bool flip_y, qx_device *dev);

image_render_proc image_render_simple;
image_render_proc image_render_landscape;
image_render_proc image_render_skip;
