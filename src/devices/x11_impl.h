// What the files of the X11 devices share: the X headers through the glue,
// and the procedures of set-up, colour, drawing and the previewer protocol.
// Include after every other header (the X headers define short macros).
#pragma once

#include "devices/x11_device.h"
#include "devices/x11_glue.h"

// X defines these as macros; the rest of the code uses them as names.
#undef Status
#undef Bool

inline qx_device_X *xdev_of(qx_device *dev) { return static_cast<qx_device_X *>(dev); }
inline XVisualInfo *x_vinfo(const qx_device_X *xdev)
{
    return static_cast<XVisualInfo *>(xdev->vinfo);
}
inline Screen *x_screen(const qx_device_X *xdev) { return static_cast<Screen *>(xdev->scr); }

// False once the connection broke or the previewer's window went away.
inline bool x_can_draw(const qx_device_X *xdev) { return xdev->dpy != nullptr && xdev->dest != 0; }

// Set-up and parameters (x11_device.cpp).
int qdev_x_open(qx_device *dev);
int qdev_x_close(qx_device *dev);
void qdev_x_clear_window(qx_device_X *xdev);
qx_proc_open_device x_open;
qx_proc_close_device x_close;
qx_proc_get_initial_matrix x_get_initial_matrix;
qx_proc_get_params qdev_x_get_params;
qx_proc_put_params qdev_x_put_params;
qx_proc_finish_copydevice qdev_x_finish_copydevice;
qx_proc_get_page_device x_get_page_device;
// The page area that the screen leaves: its size, or the root window's work
// area when it publishes one.
void x_get_work_area(qx_device_X *xdev, int *pwidth, int *pheight);

// Colours (x11_color.cpp).
int qdev_x_setup_colors(qx_device_X *xdev);
qx_proc_map_rgb_color qdev_x_map_rgb_color;
qx_proc_map_color_rgb qdev_x_map_color_rgb;
void qdev_x_free_dynamic_colors(qx_device_X *xdev);
void qdev_x_free_colors(qx_device_X *xdev);
int x_catch_free_colors(Display *dpy, XErrorEvent *err);
int x_catch_alloc(Display *dpy, XErrorEvent *err);
// Set by x_catch_alloc when it saw a BadAlloc; the previous handler.
extern bool x_error_noted;
extern int (*x_previous_handler)(Display *, XErrorEvent *);
// Errors on a previewer's window or destination pixmap mark it gone
// instead of ending the process.
void x_watch_previewer(qx_device_X *xdev);
void x_unwatch_previewer(qx_device_X *xdev);
bool x_previewer_gone(qx_device_X *xdev);
void qm_x_free(qm_memory_t *mem, void *obj, const char *cname);

// Drawing (x11_draw.cpp).
qx_proc_sync_output x_sync;
qx_proc_fill_rectangle x_fill_rectangle;
qx_proc_copy_mono x_copy_mono;
qx_proc_copy_color x_copy_color;
qx_proc_strip_tile_rectangle x_strip_tile_rectangle;
qx_proc_get_bits_rectangle x_get_bits_rectangle;
qx_proc_begin_typed_image x_begin_typed_image;
extern const qx_device_bbox_procs_t qdev_x_box_procs;
void x_update_init(qx_device_X *xdev);
void x_update_add(qx_device_X *xdev, int x, int y, int w, int h);
void update_do_flush(qx_device_X *xdev);
void do_flush_text(qx_device_X *xdev);
int x_copy_image(qx_device_X *xdev, const byte *data, int sourcex, int raster, int x, int y, int w,
                 int h);
void free_cp(qx_device_X *xdev);
// Graphics-context setters that send a request only for a change.
void x_set_fill_style(qx_device_X *xdev, int style);
void x_set_function(qx_device_X *xdev, int function);
void x_set_fore_color(qx_device_X *xdev, unsigned long pixel);
void x_set_back_color(qx_device_X *xdev, unsigned long pixel);

// Server fonts (x11_fonts.cpp).
qx_proc_get_xfont_procs qdev_x_get_xfont_procs;
// Parses the three font-map resources into the device's maps; frees them.
void x_setup_font_maps(qx_device_X *xdev);
void x_free_font_maps(qx_device_X *xdev);
// Parses "name: X name" lines into entries at the front of *pmaps.
void scan_font_resource(const char *resource, qx_x11_font_map **pmaps, qm_memory_t *mem);
// StandardEncoding and ISO Latin-1 codes of each other (0: none).
extern const byte *const qm_map_iso_to_std;
extern const byte *const qm_map_std_to_iso;

// The previewer protocol (x11_preview.cpp).
// Reads QUILLVIEW: 0 not set, 1 or 2 numbers read, or ioerror.
int x_read_quillview_env(qx_device_X *xdev, qx_xid *pdest);
// Reads the window's QUILLVIEW property into the device: 0 or ioerror, or
// rangecheck when a destination and a backing pixmap are both given.
int x_read_quillview_property(qx_device_X *xdev, qx_xid dest);
void x_setup_previewer(qx_device_X *xdev);
void qdev_x_send_event(qx_device_X *xdev, qx_xid atom);
qx_proc_output_page x_output_page;
