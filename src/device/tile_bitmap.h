// Tiles: a bitmap repeated over the device plane. A tile bitmap holds its
// stored size and the period of the pattern within it; a strip bitmap adds a
// horizontal shift of the pattern from one band of rep_height rows to the next.
#pragma once

#include <cstdint>

#include "device/device.h"

struct qm_tile_bitmap {
    byte *data;
    uint raster;  // bytes from one row to the next
    struct {
        int x, y;
    } size;  // stored width and height in pixels
    qx_bitmap_id id;
    std::uint16_t rep_width, rep_height;  // the period
};

struct qx_strip_bitmap : qm_tile_bitmap {
    std::uint16_t rep_shift;  // shift of each successive band of rep_height rows
    std::uint16_t shift;      // the shift in force for this tile; 0 unshifted
};

extern const qm_memory_struct_type_t st_tile_bitmap;   // "client tile bitmap"
extern const qm_memory_struct_type_t st_strip_bitmap;  // "qx_strip_bitmap"

// The unshifted strip of a tile.
inline qx_strip_bitmap qx_strip_of_tile(const qm_tile_bitmap &tile)
{
    qx_strip_bitmap s{};
    static_cast<qm_tile_bitmap &>(s) = tile;
    s.rep_shift = 0;
    s.shift = 0;
    return s;
}
