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
    bool white_is_opaque;  // "WhiteIsOpaque"
    qm_fixed_rect bbox;    // empty: p the largest, q the smallest fixed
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

qx_proc_open_device bbox_open_device;
qx_proc_close_device bbox_close_device;
qx_proc_output_page bbox_output_page;
qx_proc_fill_rectangle bbox_fill_rectangle;
qx_proc_copy_mono bbox_copy_mono;
qx_proc_copy_color bbox_copy_color;
qx_proc_get_params bbox_get_params;
qx_proc_put_params bbox_put_params;
qx_proc_copy_alpha bbox_copy_alpha;
qx_proc_fill_path bbox_fill_path;
qx_proc_stroke_path bbox_stroke_path;
qx_proc_fill_mask bbox_fill_mask;
qx_proc_fill_trapezoid bbox_fill_trapezoid;
qx_proc_fill_parallelogram bbox_fill_parallelogram;
qx_proc_fill_triangle bbox_fill_triangle;
qx_proc_draw_thin_line bbox_draw_thin_line;
qx_proc_strip_tile_rectangle bbox_strip_tile_rectangle;
qx_proc_strip_copy_rop bbox_strip_copy_rop;
qx_proc_begin_typed_image bbox_begin_typed_image;
qx_proc_create_compositor bbox_create_compositor;
qx_proc_text_begin bbox_text_begin;
qx_proc_fillpage bbox_fillpage;
