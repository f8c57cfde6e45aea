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
void qx_forward_get_initial_matrix(qx_device *dev, qm_matrix *pmat);
void qx_forward_upright_get_initial_matrix(qx_device *dev, qm_matrix *pmat);
int qx_forward_sync_output(qx_device *dev);
int qx_forward_output_page(qx_device *dev, int num_copies, int flush);
int qx_forward_close_device(qx_device *dev);
qx_color_index qx_forward_map_rgb_color(qx_device *dev, const qx_color_value cv[]);
int qx_forward_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value rgb[3]);
int qx_forward_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color);
int qx_forward_tile_rectangle(qx_device *dev, const qm_tile_bitmap *tile, int x, int y, int w,
                              int h, qx_color_index color0, qx_color_index color1, int phase_x,
                              int phase_y);
int qx_forward_copy_mono(qx_device *dev, const byte *data, int data_x, int raster,
                         qx_bitmap_id id, int x, int y, int w, int h, qx_color_index zero,
                         qx_color_index one);
int qx_forward_copy_color(qx_device *dev, const byte *data, int data_x, int raster,
                          qx_bitmap_id id, int x, int y, int w, int h);
int qx_forward_get_bits(qx_device *dev, int y, byte *data, byte **actual_data);
int qx_forward_get_params(qx_device *dev, qm_param_list *plist);
int qx_forward_put_params(qx_device *dev, qm_param_list *plist);
qx_color_index qx_forward_map_cmyk_color(qx_device *dev, const qx_color_value cv[]);
const qx_xfont_procs *qx_forward_get_xfont_procs(qx_device *dev);
qx_device *qx_forward_get_xfont_device(qx_device *dev);
qx_color_index qx_forward_map_rgb_alpha_color(qx_device *dev, qx_color_value r, qx_color_value g,
                                              qx_color_value b, qx_color_value alpha);
qx_device *qx_forward_get_page_device(qx_device *dev);
int qx_forward_copy_alpha(qx_device *dev, const byte *data, int data_x, int raster,
                          qx_bitmap_id id, int x, int y, int w, int h, qx_color_index color,
                          int depth);
int qx_forward_get_band(qx_device *dev, int y, int *band_start);
int qx_forward_copy_rop(qx_device *dev, const byte *sdata, int sourcex, uint sraster,
                        qx_bitmap_id id, const qx_color_index *scolors,
                        const qm_tile_bitmap *texture, const qx_color_index *tcolors, int x,
                        int y, int width, int height, int phase_x, int phase_y,
                        qm_logical_op_t lop);
int qx_forward_fill_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                         const qx_fill_params *params, const qx_device_color *pdcolor,
                         const qx_clip_path *pcpath);
int qx_forward_stroke_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                           const qx_stroke_params *params, const qx_device_color *pdcolor,
                           const qx_clip_path *pcpath);
int qx_forward_fill_mask(qx_device *dev, const byte *data, int data_x, int raster,
                         qx_bitmap_id id, int x, int y, int w, int h,
                         const qx_device_color *pdcolor, int depth, qm_logical_op_t lop,
                         const qx_clip_path *pcpath);
int qx_forward_fill_trapezoid(qx_device *dev, const qm_fixed_edge *left,
                              const qm_fixed_edge *right, fixed ybot, fixed ytop, bool swap_axes,
                              const qx_device_color *pdcolor, qm_logical_op_t lop);
int qx_forward_fill_parallelogram(qx_device *dev, fixed px, fixed py, fixed ax, fixed ay, fixed bx,
                                  fixed by, const qx_device_color *pdcolor, qm_logical_op_t lop);
int qx_forward_fill_triangle(qx_device *dev, fixed px, fixed py, fixed ax, fixed ay, fixed bx,
                             fixed by, const qx_device_color *pdcolor, qm_logical_op_t lop);
int qx_forward_draw_thin_line(qx_device *dev, fixed fx0, fixed fy0, fixed fx1, fixed fy1,
                              const qx_device_color *pdcolor, qm_logical_op_t lop, fixed adjustx,
                              fixed adjusty);
int qx_forward_begin_image(qx_device *dev, const qm_imager_state *pis,
                           const qm_image_common_t *pim, qm_image_format_t format,
                           const qm_int_rect *prect, const qx_device_color *pdcolor,
                           const qx_clip_path *pcpath, qm_memory_t *memory,
                           qx_image_enum_common_t **pinfo);
int qx_forward_strip_tile_rectangle(qx_device *dev, const qx_strip_bitmap *tiles, int x, int y,
                                    int w, int h, qx_color_index color0, qx_color_index color1,
                                    int phase_x, int phase_y);
int qx_forward_strip_copy_rop(qx_device *dev, const byte *sdata, int sourcex, uint sraster,
                              qx_bitmap_id id, const qx_color_index *scolors,
                              const qx_strip_bitmap *textures, const qx_color_index *tcolors,
                              int x, int y, int width, int height, int phase_x, int phase_y,
                              qm_logical_op_t lop);
void qx_forward_get_clipping_box(qx_device *dev, qm_fixed_rect *pbox);
int qx_forward_begin_typed_image(qx_device *dev, const qm_imager_state *pis,
                                 const qm_matrix *pmat, const qm_image_common_t *pim,
                                 const qm_int_rect *prect, const qx_device_color *pdcolor,
                                 const qx_clip_path *pcpath, qm_memory_t *memory,
                                 qx_image_enum_common_t **pinfo);
int qx_forward_get_bits_rectangle(qx_device *dev, const qm_int_rect *prect,
                                  qx_get_bits_params *params, qm_int_rect **unread);
int qx_forward_map_color_rgb_alpha(qx_device *dev, qx_color_index color, qx_color_value rgba[4]);
int qx_forward_get_hardware_params(qx_device *dev, qm_param_list *plist);
int qx_forward_text_begin(qx_device *dev, qm_imager_state *pis, const qm_text_params_t *text,
                          qm_font *font, qx_path *path, const qx_device_color *pdcolor,
                          const qx_clip_path *pcpath, qm_memory_t *memory,
                          qm_text_enum_t **ppenum);
const qx_cm_map_procs *qx_forward_get_color_mapping_procs(const qx_device *dev);
int qx_forward_get_color_comp_index(qx_device *dev, const char *pname, int name_size,
                                    int component_type);
qx_color_index qx_forward_encode_color(qx_device *dev, const qx_color_value colors[]);
int qx_forward_decode_color(qx_device *dev, qx_color_index cindex, qx_color_value colors[]);
int qx_forward_pattern_manage(qx_device *dev, qx_bitmap_id id, qm_pattern_instance_t *pinst,
                              int function);
int qx_forward_fill_rectangle_hl_color(qx_device *dev, const qm_fixed_rect *rect,
                                       const qm_imager_state *pis, const qx_device_color *pdcolor,
                                       const qx_clip_path *pcpath);
int qx_forward_include_color_space(qx_device *dev, qm_color_space *cspace, const byte *res_name,
                                   int name_length);
int qx_forward_fill_linear_color_scanline(qx_device *dev, const qm_fill_attributes *fa, int x,
                                          int y, int w, const frac31 *c, const std::int32_t *f,
                                          const std::int32_t *num, std::int32_t den);
int qx_forward_fill_linear_color_trapezoid(qx_device *dev, const qm_fill_attributes *fa,
                                           const qm_fixed_point *p0, const qm_fixed_point *p1,
                                           const qm_fixed_point *p2, const qm_fixed_point *p3,
                                           const frac31 *c0, const frac31 *c1, const frac31 *c2,
                                           const frac31 *c3);
int qx_forward_fill_linear_color_triangle(qx_device *dev, const qm_fill_attributes *fa,
                                          const qm_fixed_point *p0, const qm_fixed_point *p1,
                                          const qm_fixed_point *p2, const frac31 *c0,
                                          const frac31 *c1, const frac31 *c2);
int qx_forward_update_spot_equivalent_colors(qx_device *dev, const qm_state *pgs);
qx_devn_params *qx_forward_ret_devn_params(qx_device *dev);
int qx_forward_fillpage(qx_device *dev, qm_imager_state *pis, qx_device_color *pdevc);

// The null device's own procedures.
int null_put_params(qx_device *dev, qm_param_list *plist);
int null_decode_color(qx_device *dev, qx_color_index cindex, qx_color_value colors[]);

// A device filter: builds a filtering device in front of the current one.
struct qm_device_filter {
    // Returns the new device with one reference held for the caller.
    int (*push)(qm_device_filter *self, qm_memory_t *mem, qm_state *pgs, qx_device **pdev,
                qx_device *dev);
    int (*prepop)(qm_device_filter *self, qm_memory_t *mem, qm_state *pgs, qx_device *dev);
    int (*postpop)(qm_device_filter *self, qm_memory_t *mem, qm_state *pgs, qx_device *dev);
};

struct qm_device_filter_stack {
    qm_device_filter_stack *next;  // older entry
    qm_device_filter *df;
    qx_device *next_device;        // current before the push; one reference held
    rc_header rc;
};

int qm_push_device_filter(qm_memory_t *mem, qm_state *pgs, qm_device_filter *df);
int qm_pop_device_filter(qm_memory_t *mem, qm_state *pgs);
int qm_clear_device_filters(qm_memory_t *mem, qm_state *pgs);
