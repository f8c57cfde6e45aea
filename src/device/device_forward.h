// Forwarding devices pass most calls on to a target device; the null device
// discards all drawing; the device filter stack puts filtering devices in
// front of the current device and takes them off again.
#pragma once

#include "device/device.h"

struct qx_device_forward : qx_device {
    qx_device *target;  // one reference held
};
typedef qx_device_forward qx_device_null;

extern const qm_memory_struct_type_t st_device_forward;
extern const qm_memory_struct_type_t st_device_null;
// The collector's procedures of st_device_forward (the target).
qm_ptr_type_t qx_device_forward_enum_ptrs(const qm_memory_t *mem, const void *obj, uint size,
                                          int index, enum_ptr_t *pep, qm_memory_type_ptr_t pstype,
                                          gc_state_t *gcst);
void qx_device_forward_reloc_ptrs(void *obj, uint size, qm_memory_type_ptr_t pstype,
                                  gc_state_t *gcst);

// The two null prototypes: "null" (0 x 0, its own page device: none) and
// "nullpage" (72 x 72, its own page device).
extern const qx_device_null qdev_null_device;
extern const qx_device_null qdev_nullpage_device;

void qx_device_set_target(qx_device_forward *fdev, qx_device *target);
void qx_device_forward_finalize(qx_device *dev);
void qx_device_forward_fill_in_procs(qx_device_forward *dev);
void qx_device_forward_color_procs(qx_device_forward *dev);
// An open, internal null device in dev's storage, reporting the target's
// colour model when a target is given.
void qm_make_null_device(qx_device_null *dev, qx_device *target, qm_memory_t *mem);
bool qm_is_null_device(const qx_device *dev);

// The forwarding colour-model map and its helpers.
extern const qx_cm_map_procs FwdDevice_cm_map_procs;
void fwd_map_gray_cs(qx_device *dev, frac gray, frac out[]);
void fwd_map_rgb_cs(qx_device *dev, const qm_imager_state *pis, frac r, frac g, frac b, frac out[]);
void fwd_map_cmyk_cs(qx_device *dev, frac c, frac m, frac y, frac k, frac out[]);
bool fwd_uses_fwd_cmap_procs(const qx_device *dev);
const qx_cm_map_procs *fwd_get_target_cmap_procs(const qx_device *dev);

// Forwarding procedures: the target's procedure of the same slot with the
// target as the device.
qx_proc_get_initial_matrix qx_forward_get_initial_matrix;
qx_proc_get_initial_matrix qx_forward_upright_get_initial_matrix;
qx_proc_sync_output qx_forward_sync_output;
qx_proc_output_page qx_forward_output_page;
qx_proc_close_device qx_forward_close_device;
qx_proc_map_rgb_color qx_forward_map_rgb_color;
qx_proc_map_color_rgb qx_forward_map_color_rgb;
qx_proc_fill_rectangle qx_forward_fill_rectangle;
qx_proc_tile_rectangle qx_forward_tile_rectangle;
qx_proc_copy_mono qx_forward_copy_mono;
qx_proc_copy_color qx_forward_copy_color;
qx_proc_get_bits qx_forward_get_bits;
qx_proc_get_params qx_forward_get_params;
qx_proc_put_params qx_forward_put_params;
qx_proc_map_cmyk_color qx_forward_map_cmyk_color;
qx_proc_get_xfont_procs qx_forward_get_xfont_procs;
qx_proc_get_xfont_device qx_forward_get_xfont_device;
qx_proc_map_rgb_alpha_color qx_forward_map_rgb_alpha_color;
qx_proc_get_page_device qx_forward_get_page_device;
qx_proc_copy_alpha qx_forward_copy_alpha;
qx_proc_get_band qx_forward_get_band;
qx_proc_copy_rop qx_forward_copy_rop;
qx_proc_fill_path qx_forward_fill_path;
qx_proc_stroke_path qx_forward_stroke_path;
qx_proc_fill_mask qx_forward_fill_mask;
qx_proc_fill_trapezoid qx_forward_fill_trapezoid;
qx_proc_fill_parallelogram qx_forward_fill_parallelogram;
qx_proc_fill_triangle qx_forward_fill_triangle;
qx_proc_draw_thin_line qx_forward_draw_thin_line;
qx_proc_begin_image qx_forward_begin_image;
qx_proc_strip_tile_rectangle qx_forward_strip_tile_rectangle;
qx_proc_strip_copy_rop qx_forward_strip_copy_rop;
qx_proc_get_clipping_box qx_forward_get_clipping_box;
qx_proc_begin_typed_image qx_forward_begin_typed_image;
qx_proc_get_bits_rectangle qx_forward_get_bits_rectangle;
qx_proc_map_color_rgb_alpha qx_forward_map_color_rgb_alpha;
qx_proc_get_hardware_params qx_forward_get_hardware_params;
qx_proc_text_begin qx_forward_text_begin;
qx_proc_get_color_mapping_procs qx_forward_get_color_mapping_procs;
qx_proc_get_color_comp_index qx_forward_get_color_comp_index;
qx_proc_encode_color qx_forward_encode_color;
qx_proc_decode_color qx_forward_decode_color;
qx_proc_pattern_manage qx_forward_pattern_manage;
qx_proc_fill_rectangle_hl_color qx_forward_fill_rectangle_hl_color;
qx_proc_include_color_space qx_forward_include_color_space;
qx_proc_fill_linear_color_scanline qx_forward_fill_linear_color_scanline;
qx_proc_fill_linear_color_trapezoid qx_forward_fill_linear_color_trapezoid;
qx_proc_fill_linear_color_triangle qx_forward_fill_linear_color_triangle;
qx_proc_update_spot_equivalent_colors qx_forward_update_spot_equivalent_colors;
qx_proc_ret_devn_params qx_forward_ret_devn_params;
qx_proc_fillpage qx_forward_fillpage;

// For a device that paints through its own low-level slots (fill_rectangle,
// copy_mono, ...): the high-level drawing slots (paths, masks, trapezoids,
// parallelograms, triangles, thin lines, images, text) take the defaults,
// which reduce them to those slots; on a forwarding device, instead of the
// forwarders. Called first in named(p), so the device's own slots follow.
constexpr void qx_device_procs_draw_by_defaults(qx_device_procs &p)
{
    p.fill_path = qx_default_fill_path;
    p.stroke_path = qx_default_stroke_path;
    p.fill_mask = qx_default_fill_mask;
    p.fill_trapezoid = qx_default_fill_trapezoid;
    p.fill_parallelogram = qx_default_fill_parallelogram;
    p.fill_triangle = qx_default_fill_triangle;
    p.draw_thin_line = qx_default_draw_thin_line;
    p.begin_image = qx_default_begin_image;
    p.begin_typed_image = qx_default_begin_typed_image;
    p.text_begin = qx_default_text_begin;
}

// The forwarding rule of qx_device_forward_fill_in_procs as a constant table:
// named(p) names the slots the device gives a procedure; every other
// forwarded slot holds its qx_forward_ procedure, create_compositor
// qx_no_create_compositor, and the rest the defaults of
// qx_device_procs_with_defaults. A forwarding device names only the slots it
// changes.
template <class Named>
constexpr qx_device_procs qx_device_procs_forward(Named named)
{
    qx_device_procs p{};
    qx_device_procs_set_defaults(p);
    p.get_initial_matrix = qx_forward_get_initial_matrix;
    p.sync_output = qx_forward_sync_output;
    p.output_page = qx_forward_output_page;
    p.map_rgb_color = qx_forward_map_rgb_color;
    p.map_color_rgb = qx_forward_map_color_rgb;
    p.get_bits = qx_forward_get_bits;
    p.get_params = qx_forward_get_params;
    p.put_params = qx_forward_put_params;
    p.map_cmyk_color = qx_forward_map_cmyk_color;
    p.get_xfont_procs = qx_forward_get_xfont_procs;
    p.get_xfont_device = qx_forward_get_xfont_device;
    p.map_rgb_alpha_color = qx_forward_map_rgb_alpha_color;
    p.get_page_device = qx_forward_get_page_device;
    p.get_band = qx_forward_get_band;
    p.copy_rop = qx_forward_copy_rop;
    p.fill_path = qx_forward_fill_path;
    p.stroke_path = qx_forward_stroke_path;
    p.fill_mask = qx_forward_fill_mask;
    p.fill_trapezoid = qx_forward_fill_trapezoid;
    p.fill_parallelogram = qx_forward_fill_parallelogram;
    p.fill_triangle = qx_forward_fill_triangle;
    p.draw_thin_line = qx_forward_draw_thin_line;
    p.begin_image = qx_forward_begin_image;
    p.strip_copy_rop = qx_forward_strip_copy_rop;
    p.get_clipping_box = qx_forward_get_clipping_box;
    p.begin_typed_image = qx_forward_begin_typed_image;
    p.get_bits_rectangle = qx_forward_get_bits_rectangle;
    p.map_color_rgb_alpha = qx_forward_map_color_rgb_alpha;
    p.get_hardware_params = qx_forward_get_hardware_params;
    p.text_begin = qx_forward_text_begin;
    p.get_color_mapping_procs = qx_forward_get_color_mapping_procs;
    p.get_color_comp_index = qx_forward_get_color_comp_index;
    p.encode_color = qx_forward_encode_color;
    p.decode_color = qx_forward_decode_color;
    p.pattern_manage = qx_forward_pattern_manage;
    p.fill_rectangle_hl_color = qx_forward_fill_rectangle_hl_color;
    p.include_color_space = qx_forward_include_color_space;
    p.fill_linear_color_scanline = qx_forward_fill_linear_color_scanline;
    p.fill_linear_color_trapezoid = qx_forward_fill_linear_color_trapezoid;
    p.fill_linear_color_triangle = qx_forward_fill_linear_color_triangle;
    p.update_spot_equivalent_colors = qx_forward_update_spot_equivalent_colors;
    p.ret_devn_params = qx_forward_ret_devn_params;
    p.fillpage = qx_forward_fillpage;
    p.create_compositor = qx_no_create_compositor;
    named(p);
    qx_device_procs_set_fixed(p);
    return p;
}

// The null device's own procedures.
qx_proc_put_params null_put_params;
qx_proc_decode_color null_decode_color;
