// The bounding-box device: records the smallest rectangle holding every mark
// made on a page. Alone (the "bbox" device) it draws nothing and prints the
// box as two DSC comment lines at each output_page; in front of a target it
// forwards every call and widens the box on the way. Marks in the
// transparent colour (white, unless white counts as opaque) do not count.
#pragma once

#include "device/device.h"
#include "device/device_forward.h"

// The procedures that keep a box; data is the device whose box they keep.
struct qx_device_bbox_procs_t {
    void (*init_box)(void *data);
    void (*get_box)(const void *data, qm_fixed_rect *pbox);
    // Widens the box by (x0, y0)-(x1, y1), x0 <= x1 and y0 <= y1.
    void (*add_rect)(void *data, fixed x0, fixed y0, fixed x1, fixed y1);
    bool (*in_rect)(const void *data, const qm_fixed_rect *pbox);
};

// Work on the data device's own box field.
extern const qx_device_bbox_procs_t bbox_default_procs;
// Call the box procedures of the bounding-box device given as data.
extern const qx_device_bbox_procs_t bbox_forward_procs;

struct qx_device_bbox : qx_device_forward {
    bool free_standing;       // the user-selected "bbox" device
    bool forward_open_close;  // opening and closing reach the target
    qx_device_bbox_procs_t box_procs;
    void *box_proc_data;
    bool white_is_opaque;     // "WhiteIsOpaque"
    qm_fixed_rect bbox;       // empty: p the largest, q the smallest fixed
    qx_color_index black, white, transparent;
};

extern const qm_memory_struct_type_t st_device_bbox;
// The "bbox" prototype: 8-bit gray at 4000 dpi, free-standing.
extern const qx_device_bbox qm_bbox_device;

// Initialises dev as an internal (not retained) bounding-box device, in
// front of target when one is given (mem then becomes the target's memory).
void qx_device_bbox_init(qx_device_bbox *dev, qx_device *target, qm_memory_t *mem);
void qx_device_bbox_fwd_open_close(qx_device_bbox *dev, bool forward_open_close);
void qx_device_bbox_set_white_opaque(qx_device_bbox *dev, bool white_is_opaque);
// Drops the target.
void qx_device_bbox_release(qx_device_bbox *dev);
// The box in default user space; (0, 0, 0, 0) when nothing was marked.
void qx_device_bbox_bbox(qx_device_bbox *dev, qm_rect *prect);
// Copies the target's parameters; with remap, recomputes black, white and
// the transparent colour.
void bbox_copy_params(qx_device_bbox *dev, bool remap);

int bbox_open_device(qx_device *dev);
int bbox_close_device(qx_device *dev);
int bbox_output_page(qx_device *dev, int num_copies, int flush);
int bbox_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color);
int bbox_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                   int x, int y, int w, int h, qx_color_index zero, qx_color_index one);
int bbox_copy_color(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                    int x, int y, int w, int h);
int bbox_get_params(qx_device *dev, qm_param_list *plist);
int bbox_put_params(qx_device *dev, qm_param_list *plist);
int bbox_copy_alpha(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                    int x, int y, int w, int h, qx_color_index color, int depth);
int bbox_fill_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                   const qx_fill_params *params, const qx_device_color *pdcolor,
                   const qx_clip_path *pcpath);
int bbox_stroke_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                     const qx_stroke_params *params, const qx_device_color *pdcolor,
                     const qx_clip_path *pcpath);
int bbox_fill_mask(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                   int x, int y, int w, int h, const qx_device_color *pdcolor, int depth,
                   qm_logical_op_t lop, const qx_clip_path *pcpath);
int bbox_fill_trapezoid(qx_device *dev, const qm_fixed_edge *left, const qm_fixed_edge *right,
                        fixed ybot, fixed ytop, bool swap_axes, const qx_device_color *pdcolor,
                        qm_logical_op_t lop);
int bbox_fill_parallelogram(qx_device *dev, fixed px, fixed py, fixed ax, fixed ay, fixed bx,
                            fixed by, const qx_device_color *pdcolor, qm_logical_op_t lop);
int bbox_fill_triangle(qx_device *dev, fixed px, fixed py, fixed ax, fixed ay, fixed bx, fixed by,
                       const qx_device_color *pdcolor, qm_logical_op_t lop);
int bbox_draw_thin_line(qx_device *dev, fixed fx0, fixed fy0, fixed fx1, fixed fy1,
                        const qx_device_color *pdcolor, qm_logical_op_t lop, fixed adjustx,
                        fixed adjusty);
int bbox_strip_tile_rectangle(qx_device *dev, const qx_strip_bitmap *tiles, int x, int y, int w,
                              int h, qx_color_index color0, qx_color_index color1, int phase_x,
                              int phase_y);
int bbox_strip_copy_rop(qx_device *dev, const byte *sdata, int sourcex, uint sraster,
                        qx_bitmap_id id, const qx_color_index *scolors,
                        const qx_strip_bitmap *textures, const qx_color_index *tcolors, int x,
                        int y, int width, int height, int phase_x, int phase_y,
                        qm_logical_op_t lop);
int bbox_begin_typed_image(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                           const qm_image_common_t *pim, const qm_int_rect *prect,
                           const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                           qm_memory_t *memory, qx_image_enum_common_t **pinfo);
int bbox_create_compositor(qx_device *dev, qx_device **pcdev, const qm_composite_t *pcte,
                           qm_imager_state *pis, qm_memory_t *memory, qx_device *cdev);
int bbox_text_begin(qx_device *dev, qm_imager_state *pis, const qm_text_params_t *text,
                    qm_font *font, qx_path *path, const qx_device_color *pdcolor,
                    const qx_clip_path *pcpath, qm_memory_t *memory, qm_text_enum_t **ppenum);
int bbox_fillpage(qx_device *dev, qm_imager_state *pis, qx_device_color *pdevc);
