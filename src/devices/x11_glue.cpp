// The counted Xlib requests of the window devices, and Xlib opened on demand.
#include "devices/x11_glue.h"

#ifdef QM_X11_SONAME
#include <dlfcn.h>

namespace {

// Opened once for the process, as the dynamic loader's state is the
// process's.
const qx_xlib_entries *open_xlib()
{
    // Static, so the table outlives the call and the pointer returned stays valid for the life of
    // the process.
    static qx_xlib_entries entries;
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_GLOBAL offers
    // Xlib's symbols to libraries loaded afterwards.
    void *h = dlopen(QM_X11_SONAME, RTLD_NOW | RTLD_GLOBAL);
    if (h == nullptr)
        return nullptr;
    // One missing function rejects the whole library, so a caller holding a non-null table need
    // not test single entries.
    bool all = true;
#define QX_XLIB_LOOKUP(name)                                                                       \
    entries.p_##name = reinterpret_cast<decltype(entries.p_##name)>(dlsym(h, #name));              \
    all = all && entries.p_##name != nullptr;
    QX_XLIB_ENTRIES(QX_XLIB_LOOKUP)
#undef QX_XLIB_LOOKUP
    if (!all) {
        dlclose(h);
        return nullptr;
    }
    // The handle stays open on purpose of use: closing it would leave the function pointers
    // dangling.
    return &entries;
}

}  // namespace

// The first call opens the library and later calls return the same result. A failure is remembered
// as well, so null is final for the process.
const qx_xlib_entries *qx_xlib()
{
    static const qx_xlib_entries *const entries = open_xlib();
    return entries;
}

// Null means either that Xlib could not be loaded or that the display could not be opened.
Display *qx_xlib_open_display(const char *name)
{
    const qx_xlib_entries *x = qx_xlib();
    return x != nullptr ? x->p_XOpenDisplay(name) : nullptr;
}
#endif

namespace {

#ifdef QM_X11_REQUEST_COUNTS
// Counting is a test aid of one process; the devices run on one thread.
long request_counts[XG_REQUEST_KINDS];
// The index is not checked, so kind must be below XG_REQUEST_KINDS.
inline void count(xg_request kind) { ++request_counts[kind]; }
#else
inline void count(xg_request) {}
#endif

}  // namespace

// Returns 0 for a kind out of range, and for every kind when counting is compiled out.
long xg_request_count(xg_request kind)
{
#ifdef QM_X11_REQUEST_COUNTS
    return kind >= 0 && kind < XG_REQUEST_KINDS ? request_counts[kind] : 0;
#else
    (void)kind;
    return 0;
#endif
}

void xg_reset_request_counts()
{
#ifdef QM_X11_REQUEST_COUNTS
    for (long &c : request_counts)
        c = 0;
#endif
}

// This wrapper and those below count the call, then pass the arguments and result through
// unchanged. Direct Xlib calls, such as those x_render_char makes for its bitmap, do not show up
// in the counts.
int xg_copy_area(Display *d, Drawable src, Drawable dst, GC gc, int sx, int sy, unsigned w,
                 unsigned h, int dx, int dy)
{
    count(XG_COPY_AREA);
    return XCopyArea(d, src, dst, gc, sx, sy, w, h, dx, dy);
}
int xg_put_image(Display *d, Drawable dst, GC gc, XImage *im, int sx, int sy, int dx, int dy,
                 unsigned w, unsigned h)
{
    count(XG_PUT_IMAGE);
    return XPutImage(d, dst, gc, im, sx, sy, dx, dy, w, h);
}
// Waits for the server's reply, unlike the drawing calls. The result may be null; otherwise the
// caller frees it with XDestroyImage.
XImage *xg_get_image(Display *d, Drawable src, int x, int y, unsigned w, unsigned h,
                     unsigned long planes, int format)
{
    count(XG_GET_IMAGE);
    return XGetImage(d, src, x, y, w, h, planes, format);
}
int xg_fill_rectangle(Display *d, Drawable dst, GC gc, int x, int y, unsigned w, unsigned h)
{
    count(XG_FILL_RECTANGLE);
    return XFillRectangle(d, dst, gc, x, y, w, h);
}
// Counts once however many rectangles are passed.
int xg_fill_rectangles(Display *d, Drawable dst, GC gc, XRectangle *rects, int n)
{
    count(XG_FILL_RECTANGLES);
    return XFillRectangles(d, dst, gc, rects, n);
}
int xg_draw_point(Display *d, Drawable dst, GC gc, int x, int y)
{
    count(XG_DRAW_POINT);
    return XDrawPoint(d, dst, gc, x, y);
}
int xg_draw_text(Display *d, Drawable dst, GC gc, int x, int y, XTextItem *items, int n)
{
    count(XG_DRAW_TEXT);
    return XDrawText(d, dst, gc, x, y, items, n);
}
int xg_set_function(Display *d, GC gc, int function)
{
    count(XG_SET_FUNCTION);
    return XSetFunction(d, gc, function);
}
int xg_set_foreground(Display *d, GC gc, unsigned long pixel)
{
    count(XG_SET_FOREGROUND);
    return XSetForeground(d, gc, pixel);
}
int xg_set_background(Display *d, GC gc, unsigned long pixel)
{
    count(XG_SET_BACKGROUND);
    return XSetBackground(d, gc, pixel);
}
int xg_set_fill_style(Display *d, GC gc, int style)
{
    count(XG_SET_FILL_STYLE);
    return XSetFillStyle(d, gc, style);
}
int xg_set_clip_mask(Display *d, GC gc, Pixmap mask)
{
    count(XG_SET_CLIP_MASK);
    return XSetClipMask(d, gc, mask);
}
int xg_set_tile(Display *d, GC gc, Pixmap tile)
{
    count(XG_SET_TILE);
    return XSetTile(d, gc, tile);
}
// Counted before the outcome is known, so refused allocations are included; a zero status means
// failure.
Status xg_alloc_color(Display *d, Colormap cmap, XColor *color)
{
    count(XG_ALLOC_COLOR);
    return XAllocColor(d, cmap, color);
}
int xg_free_colors(Display *d, Colormap cmap, unsigned long *pixels, int n, unsigned long planes)
{
    count(XG_FREE_COLORS);
    return XFreeColors(d, cmap, pixels, n, planes);
}
// The id is chosen on the client side, so a nonzero result does not prove that the server had
// room; such an error arrives later.
Pixmap xg_create_pixmap(Display *d, Drawable on, unsigned w, unsigned h, unsigned depth)
{
    count(XG_CREATE_PIXMAP);
    return XCreatePixmap(d, on, w, h, depth);
}
Status xg_send_event(Display *d, Window w, Bool propagate, long mask, XEvent *ev)
{
    count(XG_SEND_EVENT);
    return XSendEvent(d, w, propagate, mask, ev);
}
