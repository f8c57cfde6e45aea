// The default drawing procedures' own variants and helpers: the trapezoid
// scan converter in its named variants, the linear-colour edge and fill
// attributes, the bitmap stubs and alignment adapters, and the image stubs.
// The slot defaults themselves are declared with the device record.
#pragma once

#include "device/device.h"

struct qx_device_halftone;

// a * b - c * fixed_mult_quo(a, b, c) in 32-bit wrap-around arithmetic: the
// exact remainder of floor(a * b / c) even when a * b overflows.
fixed fixed_mult_rem(fixed a, fixed b, fixed c);

// Flags of the contiguous trapezoid variants.
enum : std::uint32_t {
    QX_FTRAP_BOTTOM_PEAK = 1,  // both edges meet at ybot
    QX_FTRAP_TOP_PEAK = 2,     // both edges meet at ytop
    QX_FTRAP_PSEUDO_RASTER = 4,
};

// Not swapped, painted through the device colour (the swap flag is ignored).
int qx_fill_trapezoid_ns_nd(qx_device *dev, const qm_fixed_edge *left, const qm_fixed_edge *right,
                            fixed ybot, fixed ytop, bool swap_axes, const qx_device_color *pdevc,
                            qm_logical_op_t lop);
// Contiguous variants of pseudo-rasterisation: a row that would be empty keeps
// one pixel and consecutive rows touch; fd paints directly, nd indirectly.
int qx_fill_trapezoid_cf_fd(qx_device *dev, const qm_fixed_edge *left, const qm_fixed_edge *right,
                            fixed ybot, fixed ytop, std::uint32_t flags,
                            const qx_device_color *pdevc, qm_logical_op_t lop);
int qx_fill_trapezoid_cf_nd(qx_device *dev, const qm_fixed_edge *left, const qm_fixed_edge *right,
                            fixed ybot, fixed ytop, std::uint32_t flags,
                            const qx_device_color *pdevc, qm_logical_op_t lop);

// ----------------------------------------------------------- linear colour

// A trapezoid side whose colour varies linearly from c0 at start to c1 at
// end; an edge with a null colour carries none.
struct qm_linear_color_edge {
    qm_fixed_point start, end;
    const frac31 *c0, *c1;
    fixed clip_x;  // clip limit in x on this side
};

// What a shading passes to the linear-colour fills.
struct qm_fill_attributes {
    const qm_fixed_rect *clip;  // clipping box, fixed device coordinates
    int swap_axes;              // x and y exchanged
    const qx_device_halftone *pht;
    qm_logical_op_t lop;
    fixed ystart, yend;  // y range of the whole shaded area
};

// The linear-colour trapezoid scan converter, swapped (as) and not (ns).
int qx_fill_trapezoid_as_lc(qx_device *dev, const qm_linear_color_edge *left,
                            const qm_linear_color_edge *right, fixed ybot, fixed ytop, int unused,
                            const qx_device_color *unused_color, const qm_fill_attributes *fa);
int qx_fill_trapezoid_ns_lc(qx_device *dev, const qm_linear_color_edge *left,
                            const qm_linear_color_edge *right, fixed ybot, fixed ytop, int unused,
                            const qx_device_color *unused_color, const qm_fill_attributes *fa);

// ------------------------------------------------------------------ bitmaps

// Slots a device declares unsupported: unknownerror.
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

// Call the device's own copy procedure with the data pointer moved back to a
// 4-byte boundary (and row by row when the raster is not a multiple of 4).
int qx_copy_mono_unaligned(qx_device *dev, const byte *data, int data_x, int raster,
                           qx_bitmap_id id, int x, int y, int w, int h, qx_color_index zero,
                           qx_color_index one);
int qx_copy_color_unaligned(qx_device *dev, const byte *data, int data_x, int raster,
                            qx_bitmap_id id, int x, int y, int w, int h);
int qx_copy_alpha_unaligned(qx_device *dev, const byte *data, int data_x, int raster,
                            qx_bitmap_id id, int x, int y, int w, int h, qx_color_index color,
                            int depth);

// ------------------------------------------------------------------- images

// The begin_image stub: unknownerror.
int qx_no_begin_image(qx_device *dev, const qm_imager_state *pis, const qm_image_common_t *pim,
                      qm_image_format_t format, const qm_int_rect *prect,
                      const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                      qm_memory_t *memory, qx_image_enum_common_t **pinfo);

// Collector procedures of the common image enumerator: its device pointer.
qm_ptr_type_t image_enum_common_enum_ptrs(const qm_memory_t *mem, const void *obj, uint size,
                                          int index, enum_ptr_t *pep, qm_memory_type_ptr_t pstype,
                                          gc_state_t *gcst);
void image_enum_common_reloc_ptrs(void *obj, uint size, qm_memory_type_ptr_t pstype,
                                  gc_state_t *gcst);
