// Planar memory devices: the colour index split into planes, each plane one
// bit field of the index held as a raster of its own (the red, green and
// blue bytes of a 24-bit index, or the four bits of a 4-bit CMYK index).
// The device keeps the colour depth and colour information of the chunky
// device; each plane is drawn with the chunky procedures of its own depth.
//
// Storage: plane after plane, each plane `height` rows of its standard row
// size; the row-pointer table holds one block of rows per plane.
#pragma once

#include "device/mem_device.h"

// Installs the plane layout and the planar procedures; rangecheck (device
// unchanged) for a count outside 1..64, a negative shift, a plane depth
// without a chunky prototype or above 16, overlapping fields, or depths
// that sum to more than the colour depth. Done before opening.
int qdev_mem_set_planar(qx_device_memory *mdev, int num_planes, const qx_render_plane *planes);

// open_device of a planar device: rangecheck without planes.
qx_proc_open_device mem_planar_open;

qx_proc_fill_rectangle mem_planar_fill_rectangle;
qx_proc_copy_mono mem_planar_copy_mono;
qx_proc_copy_color mem_planar_copy_color;
// copy_color for planes (8, 16), (8, 8), (8, 0) of a 24-bit device.
qx_proc_copy_color mem_planar_copy_color_24to8;
// copy_color for planes (1, 3), (1, 2), (1, 1), (1, 0) of a 4-bit device.
qx_proc_copy_color mem_planar_copy_color_4to1;
qx_proc_strip_tile_rectangle mem_planar_strip_tile_rectangle;
qx_proc_get_bits_rectangle mem_planar_get_bits_rectangle;

// Assembles chunky pixels of the colour depth for the w x h rectangle at
// (x, y) into dest, rows draster bytes apart, each row's first pixel at
// pixel `offset`; bits outside the pixels written keep their values.
// 0 or rangecheck.
int planar_to_chunky(qx_device_memory *mdev, int x, int y, int w, int h, int offset, uint draster,
                     byte *dest);
