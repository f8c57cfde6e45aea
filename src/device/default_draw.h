// The default drawing procedures' own variants and helpers: the trapezoid
// scan converter in its named variants, the linear-colour edge and fill
// attributes, the bitmap stubs and alignment adapters, and the image stubs.
// The slot defaults themselves are declared with the device record.
#pragma once

#include "device/device.h"

struct qx_device_halftone;
struct patch_fill_state_s;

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
qx_proc_fill_trapezoid qx_fill_trapezoid_ns_nd;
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
    // The shading engine's state, set only by the command-list playback of a
    // linear-colour triangle; none otherwise.
    const patch_fill_state_s *pfs;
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
qx_proc_copy_alpha qx_no_copy_alpha;
qx_proc_copy_rop qx_no_copy_rop;
qx_proc_strip_copy_rop qx_no_strip_copy_rop;

// Call the device's own copy procedure with the data pointer moved back to a
// 4-byte boundary (and row by row when the raster is not a multiple of 4).
qx_proc_copy_mono qx_copy_mono_unaligned;
qx_proc_copy_color qx_copy_color_unaligned;
qx_proc_copy_alpha qx_copy_alpha_unaligned;

// ------------------------------------------------------------------- images

// The begin_image stub: unknownerror.
qx_proc_begin_image qx_no_begin_image;

// Collector procedures of the common image enumerator: its device pointer.
qm_ptr_type_t image_enum_common_enum_ptrs(const qm_memory_t *mem, const void *obj, uint size,
                                          int index, enum_ptr_t *pep, qm_memory_type_ptr_t pstype,
                                          gc_state_t *gcst);
void image_enum_common_reloc_ptrs(void *obj, uint size, qm_memory_type_ptr_t pstype,
                                  gc_state_t *gcst);
