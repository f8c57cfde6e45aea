// RasterOp on devices: the default copy_rop and strip_copy_rop, the
// standard-depth path of the memory devices, the alignment adapters, the
// RasterOp texture device, and the strip_copy_rop procedures of the memory
// devices.
#pragma once

#include "device/dcolor.h"
#include "device/device.h"
#include "device/device_forward.h"
#include "device/tile_bitmap.h"

// The arguments of strip_copy_rop, as a macro so that every procedure of the
// slot is declared alike.
#define QX_STRIP_COPY_ROP_ARGS                                                                     \
    qx_device *dev, const byte *sdata, int sourcex, uint sraster, qx_bitmap_id id,                 \
        const qx_color_index *scolors, const qx_strip_bitmap *textures,                            \
        const qx_color_index *tcolors, int x, int y, int width, int height, int phase_x,           \
        int phase_y, qm_logical_op_t lop

// Callers whose source rows are not 32-bit aligned: the source pointer moved
// back by whole pixels, row by row when the raster is not a multiple of 4.
int qx_strip_copy_rop_unaligned(QX_STRIP_COPY_ROP_ARGS);
qx_proc_copy_rop qx_copy_rop_unaligned;

// ----------------------------------------------------- the texture device

// A forwarding device that turns fills and copies into RasterOps on its
// target: the painted colour or bitmap is the source, the held colour the
// texture.
struct qx_device_rop_texture : qx_device_forward {
    qm_logical_op_t log_op;
    qx_device_color texture;
};
extern const qm_memory_struct_type_t st_device_rop_texture;
extern const qx_device_rop_texture qdev_rop_texture_device;  // "rop source"

int qx_alloc_rop_texture_device(qx_device_rop_texture **ppdev, qm_memory_t *mem,
                                client_name_t cname);
void qx_make_rop_texture_device(qx_device_rop_texture *dev, qx_device *target,
                                qm_logical_op_t log_op, const qx_device_color *texture);

qx_proc_fill_rectangle rop_texture_fill_rectangle;
qx_proc_copy_mono rop_texture_copy_mono;
qx_proc_copy_color rop_texture_copy_color;

// ------------------------------------------------------- memory devices

// strip_copy_rop of the byte-order memory devices by depth: 1 bit; 2 and 4
// bits; 8 and 24 bits; and the standard-depth path of all other depths,
// which the others fall back on.
int mem_mono_strip_copy_rop(QX_STRIP_COPY_ROP_ARGS);
int mem_gray_strip_copy_rop(QX_STRIP_COPY_ROP_ARGS);
int mem_gray8_rgb24_strip_copy_rop(QX_STRIP_COPY_ROP_ARGS);
int mem_default_strip_copy_rop(QX_STRIP_COPY_ROP_ARGS);
// The procedure of the list above for a memory device of this depth.
int (*mem_strip_copy_rop_for_depth(int depth))(QX_STRIP_COPY_ROP_ARGS);

// Put in a gray device's table while it runs the 1-bit engine: -1.
qx_proc_fill_rectangle mem_gray_rop_fill_rectangle;
qx_proc_copy_mono mem_gray_rop_copy_mono;
qx_proc_strip_tile_rectangle mem_gray_rop_strip_tile_rectangle;

// Conversions of the standard-depth path: two device colours to standard
// values (8-bit gray or 24-bit RGB); a row of standard pixels stored into a
// memory device's row y at x, generally, for 1-bit CMYK pixels and for
// planar devices; and RGB mapped through the device's CMYK mapping.
void unpack_colors_to_standard(qx_device *dev, qx_color_index out[2], const qx_color_index in[2],
                               int std_depth);
void pack_from_standard(qx_device *dev, int y, int destx, const byte *src, int width, int depth,
                        int src_depth);
void pack_cmyk_1bit_from_standard(qx_device *dev, int y, int destx, const byte *src, int width,
                                  int depth, int src_depth);
void pack_planar_from_standard(qx_device *dev, int y, int destx, const byte *src, int width,
                               int depth, int src_depth);
qx_proc_map_rgb_color map_rgb_to_color_via_cmyk;
