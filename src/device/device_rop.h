// RasterOp on devices: the default copy_rop and strip_copy_rop, the
// standard-depth path of the memory devices, the alignment adapters, the
// RasterOp texture device, and the strip_copy_rop procedures of the memory
// devices.
#pragma once

#include "device/dcolor_standin.h"
#include "device/device.h"
#include "device/device_forward.h"
#include "device/tile_bitmap.h"

// The arguments of strip_copy_rop, as a macro so that every procedure of the
// slot is declared alike.
#define QX_STRIP_COPY_ROP_ARGS                                                              \
    qx_device *dev, const byte *sdata, int sourcex, uint sraster, qx_bitmap_id id,           \
        const qx_color_index *scolors, const qx_strip_bitmap *textures,                      \
        const qx_color_index *tcolors, int x, int y, int width, int height, int phase_x,     \
        int phase_y, qm_logical_op_t lop

// Callers whose source rows are not 32-bit aligned: the source pointer moved
// back by whole pixels, row by row when the raster is not a multiple of 4.
int qx_strip_copy_rop_unaligned(QX_STRIP_COPY_ROP_ARGS);
int qx_copy_rop_unaligned(qx_device *dev, const byte *sdata, int sourcex, uint sraster,
                          qx_bitmap_id id, const qx_color_index *scolors,
                          const qm_tile_bitmap *texture, const qx_color_index *tcolors, int x,
                          int y, int width, int height, int phase_x, int phase_y,
                          qm_logical_op_t lop);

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

int rop_texture_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color);
int rop_texture_copy_mono(qx_device *dev, const byte *data, int data_x, int raster,
                          qx_bitmap_id id, int x, int y, int w, int h, qx_color_index zero,
                          qx_color_index one);
int rop_texture_copy_color(qx_device *dev, const byte *data, int data_x, int raster,
                           qx_bitmap_id id, int x, int y, int w, int h);
