// The Xlib glue of the window devices: the X headers, and one wrapper for
// each drawing, colour and event request the devices send, so that the
// requests can be counted. Connection set-up, visuals, properties and the
// resource database are reached through the X headers included here.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>

// The requests the glue counts.
enum xg_request : int {
    XG_COPY_AREA,
    XG_PUT_IMAGE,
    XG_GET_IMAGE,
    XG_FILL_RECTANGLE,
    XG_FILL_RECTANGLES,
    XG_DRAW_POINT,
    XG_DRAW_TEXT,
    XG_SET_FUNCTION,
    XG_SET_FOREGROUND,
    XG_SET_BACKGROUND,
    XG_SET_FILL_STYLE,
    XG_SET_CLIP_MASK,
    XG_SET_TILE,
    XG_ALLOC_COLOR,
    XG_FREE_COLORS,
    XG_CREATE_PIXMAP,
    XG_SEND_EVENT,
    XG_REQUEST_KINDS
};

// How often each request was sent since the last reset (always 0 unless the
// build counts requests: the test build does).
long xg_request_count(xg_request kind);
void xg_reset_request_counts();

int xg_copy_area(Display *d, Drawable src, Drawable dst, GC gc, int sx, int sy, unsigned w,
                 unsigned h, int dx, int dy);
int xg_put_image(Display *d, Drawable dst, GC gc, XImage *im, int sx, int sy, int dx, int dy,
                 unsigned w, unsigned h);
XImage *xg_get_image(Display *d, Drawable src, int x, int y, unsigned w, unsigned h,
                     unsigned long planes, int format);
int xg_fill_rectangle(Display *d, Drawable dst, GC gc, int x, int y, unsigned w, unsigned h);
int xg_fill_rectangles(Display *d, Drawable dst, GC gc, XRectangle *rects, int n);
int xg_draw_point(Display *d, Drawable dst, GC gc, int x, int y);
int xg_draw_text(Display *d, Drawable dst, GC gc, int x, int y, XTextItem *items, int n);
int xg_set_function(Display *d, GC gc, int function);
int xg_set_foreground(Display *d, GC gc, unsigned long pixel);
int xg_set_background(Display *d, GC gc, unsigned long pixel);
int xg_set_fill_style(Display *d, GC gc, int style);
int xg_set_clip_mask(Display *d, GC gc, Pixmap mask);
int xg_set_tile(Display *d, GC gc, Pixmap tile);
Status xg_alloc_color(Display *d, Colormap cmap, XColor *color);
int xg_free_colors(Display *d, Colormap cmap, unsigned long *pixels, int n, unsigned long planes);
Pixmap xg_create_pixmap(Display *d, Drawable on, unsigned w, unsigned h, unsigned depth);
Status xg_send_event(Display *d, Window w, Bool propagate, long mask, XEvent *ev);
