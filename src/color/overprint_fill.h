// Rectangle fills that keep some colorants of the pixels already on a raster
// device: each line is read with get_bits_rectangle, changed in a buffer and
// written back with copy_color.
#pragma once

#include <cstdint>

#include "device/device.h"

// Targets whose colour encoding is not separable and linear: every pixel is
// decoded, component j takes the colour's value for each set bit j of the
// drawn mask, and the pixel is encoded again.
int qx_overprint_generic_fill_rectangle(qx_device *tdev, qx_color_index drawn_comps, int x, int y,
                                        int w, int h, qx_color_index color, qm_memory_t *mem);
// Separable targets of depth 1, 2, 4, 8, 16 or 32: bits under a 1 in the
// retain mask keep their value, the others take the colour's bits.
int qx_overprint_sep_fill_rectangle_1(qx_device *tdev, qx_color_index retain_mask, int x, int y,
                                      int w, int h, qx_color_index color, qm_memory_t *mem);
// Separable targets of any other whole-byte depth: each byte becomes
// (byte AND mask byte) OR colour byte; the colour must be 0 in retained bits.
// The colour and mask are in raster byte order.
int qx_overprint_sep_fill_rectangle_2(qx_device *tdev, qx_color_index retain_mask, int x, int y,
                                      int w, int h, qx_color_index color, qm_memory_t *mem);

// Line conversions between packed raster pixels and one colour index a pixel,
// starting offset pixels into the line: depths below 8 that divide 8, and
// whole-byte depths.
void unpack_scanline_lt8(qx_color_index *dest, const byte *src, int offset, int width, int depth);
void pack_scanline_lt8(const qx_color_index *src, byte *dest, int offset, int width, int depth);
void unpack_scanline_ge8(qx_color_index *dest, const byte *src, int offset, int width, int depth);
void pack_scanline_ge8(const qx_color_index *src, byte *dest, int offset, int width, int depth);

// A 32-bit word holding copies of a pixel value of the given depth.
std::uint32_t replicate_color(int depth, std::uint32_t color);
