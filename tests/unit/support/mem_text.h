// Small memory devices for graphics tests and a text picture of their
// pixels, so that a test can state the expected picture as a literal:
//
//   1 bit        one character per pixel, '#' for 1 and '.' for 0
//   2 and 4 bits one hex digit per pixel
//   8 bits up    the pixel value in hex, zero-padded, pixels separated by spaces
//
// Rows end with '\n'.
#pragma once

#include <string>

#include "device/mem_device.h"

namespace qmtest {

// Makes dev from proto in place (no target, not a page device), sizes it
// width x height with its storage from mem and opens it. Returns the open's
// code. Release with close_mem_device.
int open_mem_device(qx_device_memory *dev, const qx_device_memory *proto, qm_memory_t *mem,
                    int width, int height);
void close_mem_device(qx_device_memory *dev);

// The picture of rows y0 .. y1 - 1 (all rows when y1 < 0), read through the
// line pointers in the device's byte layout.
std::string mem_text(const qx_device_memory *dev, int y0 = 0, int y1 = -1);

}  // namespace qmtest
