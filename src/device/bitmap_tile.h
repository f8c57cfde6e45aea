// Tiles: a bitmap repeated over a rectangle, with the period of its pattern
// and (strip tiles) a horizontal shift from one band of rows to the next.
// Also the stubs of the bitmap slots that a device declares unsupported.
#pragma once

#include <cstdint>

#include "base/utils.h"
#include "device/device.h"

struct qm_tile_bitmap {
    byte *data;
    uint raster;
    qm_int_point size;  // width and height
    qx_bitmap_id id;
    std::uint16_t rep_width, rep_height;  // period of the pattern within the tile
};

struct qx_strip_bitmap {
    byte *data;
    uint raster;
    qm_int_point size;
    qx_bitmap_id id;
    std::uint16_t rep_width, rep_height;
    std::uint16_t rep_shift;  // shift of the pattern from one band of rep_height rows to the next
    std::uint16_t shift;      // the shift in force for this tile, 0 unshifted
};

// -1 (unknownerror): the device does not support the operation.
int qx_no_copy_alpha(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                     int x, int y, int w, int h, qx_color_index color, int depth);
int qx_no_copy_rop(qx_device *dev, const byte *sdata, int sourcex, uint sraster, qx_bitmap_id id,
                   const qx_color_index *scolors, const qm_tile_bitmap *texture,
                   const qx_color_index *tcolors, int x, int y, int width, int height,
                   int phase_x, int phase_y, qm_logical_op_t lop);
int qx_no_strip_copy_rop(qx_device *dev, const byte *sdata, int sourcex, uint sraster,
                         qx_bitmap_id id, const qx_color_index *scolors,
                         const qx_strip_bitmap *textures, const qx_color_index *tcolors, int x,
                         int y, int width, int height, int phase_x, int phase_y,
                         qm_logical_op_t lop);
