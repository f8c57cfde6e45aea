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

// Built with QM_X11_SONAME, Xlib is opened when the first window device
// opens its display, so that a run without one maps neither it nor the
// libraries it needs: the Xlib functions the devices call are then the
// entries of that library, reached through the macros below. Every other
// entry is called only once a display is open; XOpenDisplay gives null when
// the library cannot be opened.
#ifdef QM_X11_SONAME
// Entry lists laid out by hand: the formatter settles on no one layout of them.
// clang-format off
#define QX_XLIB_ENTRIES(X)                                                                        \
    X(XAllocColor) X(XClearWindow) X(XCloseDisplay) X(XCopyArea) X(XCreateColormap) X(XCreateGC)  \
    X(XCreatePixmap) X(XCreateWindow) X(XDrawPoint) X(XDrawString) X(XDrawText) X(XFillRectangle) \
    X(XFillRectangles) X(XFlush) X(XFree) X(XFreeColormap) X(XFreeColors) X(XFreeFont)            \
    X(XFreeFontInfo) X(XFreeFontNames) X(XFreeGC) X(XFreePixmap) X(XGeometry) X(XGetGCValues)     \
    X(XGetGeometry) X(XGetImage) X(XGetRGBColormaps) X(XGetVisualInfo) X(XGetWindowAttributes)    \
    X(XGetWindowProperty) X(XInitImage) X(XInternAtom) X(XListFonts) X(XLoadQueryFont)            \
    X(XMapWindow) X(XNextEvent) X(XOpenDisplay) X(XParseColor) X(XPending) X(XPutImage)           \
    X(XResizeWindow) X(XResourceManagerString) X(XScreenNumberOfScreen) X(XSelectInput)           \
    X(XSendEvent) X(XSetBackground) X(XSetClipMask) X(XSetClipOrigin) X(XSetErrorHandler)         \
    X(XSetFillStyle) X(XSetFont) X(XSetForeground) X(XSetFunction) X(XSetGraphicsExposures)       \
    X(XSetTile) X(XSetWMHints) X(XSetWMNormalHints) X(XSetWindowBackgroundPixmap) X(XStoreName)   \
    X(XSync) X(XVisualIDFromVisual) X(XWindowEvent) X(XrmDestroyDatabase) X(XrmGetResource)       \
    X(XrmGetStringDatabase) X(XrmInitialize) X(XrmMergeDatabases) X(XrmPutLineResource)
// clang-format on
struct qx_xlib_entries {
#define QX_XLIB_SLOT(name) decltype(&::name) p_##name;
    QX_XLIB_ENTRIES(QX_XLIB_SLOT)
#undef QX_XLIB_SLOT
};
// The library's entries; null when it or one of them cannot be found.
const qx_xlib_entries *qx_xlib();
// XOpenDisplay, or null when the library cannot be opened.
Display *qx_xlib_open_display(const char *name);

#define QX_XLIB_CALL(name) (qx_xlib()->p_##name)
#define XAllocColor QX_XLIB_CALL(XAllocColor)
#define XClearWindow QX_XLIB_CALL(XClearWindow)
#define XCloseDisplay QX_XLIB_CALL(XCloseDisplay)
#define XCopyArea QX_XLIB_CALL(XCopyArea)
#define XCreateColormap QX_XLIB_CALL(XCreateColormap)
#define XCreateGC QX_XLIB_CALL(XCreateGC)
#define XCreatePixmap QX_XLIB_CALL(XCreatePixmap)
#define XCreateWindow QX_XLIB_CALL(XCreateWindow)
#define XDrawPoint QX_XLIB_CALL(XDrawPoint)
#define XDrawString QX_XLIB_CALL(XDrawString)
#define XDrawText QX_XLIB_CALL(XDrawText)
#define XFillRectangle QX_XLIB_CALL(XFillRectangle)
#define XFillRectangles QX_XLIB_CALL(XFillRectangles)
#define XFlush QX_XLIB_CALL(XFlush)
#define XFree QX_XLIB_CALL(XFree)
#define XFreeColormap QX_XLIB_CALL(XFreeColormap)
#define XFreeColors QX_XLIB_CALL(XFreeColors)
#define XFreeFont QX_XLIB_CALL(XFreeFont)
#define XFreeFontInfo QX_XLIB_CALL(XFreeFontInfo)
#define XFreeFontNames QX_XLIB_CALL(XFreeFontNames)
#define XFreeGC QX_XLIB_CALL(XFreeGC)
#define XFreePixmap QX_XLIB_CALL(XFreePixmap)
#define XGeometry QX_XLIB_CALL(XGeometry)
#define XGetGCValues QX_XLIB_CALL(XGetGCValues)
#define XGetGeometry QX_XLIB_CALL(XGetGeometry)
#define XGetImage QX_XLIB_CALL(XGetImage)
#define XGetRGBColormaps QX_XLIB_CALL(XGetRGBColormaps)
#define XGetVisualInfo QX_XLIB_CALL(XGetVisualInfo)
#define XGetWindowAttributes QX_XLIB_CALL(XGetWindowAttributes)
#define XGetWindowProperty QX_XLIB_CALL(XGetWindowProperty)
#define XInitImage QX_XLIB_CALL(XInitImage)
#define XInternAtom QX_XLIB_CALL(XInternAtom)
#define XListFonts QX_XLIB_CALL(XListFonts)
#define XLoadQueryFont QX_XLIB_CALL(XLoadQueryFont)
#define XMapWindow QX_XLIB_CALL(XMapWindow)
#define XNextEvent QX_XLIB_CALL(XNextEvent)
#define XOpenDisplay qx_xlib_open_display
#define XParseColor QX_XLIB_CALL(XParseColor)
#define XPending QX_XLIB_CALL(XPending)
#define XPutImage QX_XLIB_CALL(XPutImage)
#define XResizeWindow QX_XLIB_CALL(XResizeWindow)
#define XResourceManagerString QX_XLIB_CALL(XResourceManagerString)
#define XScreenNumberOfScreen QX_XLIB_CALL(XScreenNumberOfScreen)
#define XSelectInput QX_XLIB_CALL(XSelectInput)
#define XSendEvent QX_XLIB_CALL(XSendEvent)
#define XSetBackground QX_XLIB_CALL(XSetBackground)
#define XSetClipMask QX_XLIB_CALL(XSetClipMask)
#define XSetClipOrigin QX_XLIB_CALL(XSetClipOrigin)
#define XSetErrorHandler QX_XLIB_CALL(XSetErrorHandler)
#define XSetFillStyle QX_XLIB_CALL(XSetFillStyle)
#define XSetFont QX_XLIB_CALL(XSetFont)
#define XSetForeground QX_XLIB_CALL(XSetForeground)
#define XSetFunction QX_XLIB_CALL(XSetFunction)
#define XSetGraphicsExposures QX_XLIB_CALL(XSetGraphicsExposures)
#define XSetTile QX_XLIB_CALL(XSetTile)
#define XSetWMHints QX_XLIB_CALL(XSetWMHints)
#define XSetWMNormalHints QX_XLIB_CALL(XSetWMNormalHints)
#define XSetWindowBackgroundPixmap QX_XLIB_CALL(XSetWindowBackgroundPixmap)
#define XStoreName QX_XLIB_CALL(XStoreName)
#define XSync QX_XLIB_CALL(XSync)
#define XVisualIDFromVisual QX_XLIB_CALL(XVisualIDFromVisual)
#define XWindowEvent QX_XLIB_CALL(XWindowEvent)
#define XrmDestroyDatabase QX_XLIB_CALL(XrmDestroyDatabase)
#define XrmGetResource QX_XLIB_CALL(XrmGetResource)
#define XrmGetStringDatabase QX_XLIB_CALL(XrmGetStringDatabase)
#define XrmInitialize QX_XLIB_CALL(XrmInitialize)
#define XrmMergeDatabases QX_XLIB_CALL(XrmMergeDatabases)
#define XrmPutLineResource QX_XLIB_CALL(XrmPutLineResource)
#endif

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
