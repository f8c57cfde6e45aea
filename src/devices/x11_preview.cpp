// The previewer protocol of the X11 device: the QUILLVIEW variable and
// window property, the message window, and page stepping with PAGE, NEXT
// and DONE client messages.
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "devices/x11_impl.h"

namespace {

// Ties the device to a previewer through a window that the previewer owns. The environment
// variable names that window and perhaps a destination drawable, and the window's property then
// supplies the resolution, orientation and page box, from which the geometry and the initial
// matrix are set. x_setup_previewer makes the message window and the atoms that page stepping
// compares and sends, so it has to run before a page is output in previewer mode. A closed
// connection clears dpy and a vanished window clears win, dest and ghostview; both end the page
// with ioerror.
int fail(qx_device_X *xdev, int code, const char *msg)
{
    emprintf_program_ident(xdev->memory, qm_program_name(), qm_revision_number());
    errprintf(xdev->memory, "%s", msg);
    return qm_error_here(code);
}

}  // namespace

int x_read_quillview_env(qx_device_X *xdev, qx_xid *pdest)
{
    *pdest = 0;
    const char *s = std::getenv("QUILLVIEW");
    if (s == nullptr)
        return 0;
    long win = 0, dest = 0;
    // With one number the destination stays 0 and the result is 1; with "4194310 52" win becomes
    // 4194310, *pdest 52 and the result 2. Text without a leading number leaves win as it was.
    const int n = std::sscanf(s, "%ld %ld", &win, &dest);
    if (n < 1)
        return fail(xdev, qm_error_ioerror, "Cannot get Window ID from quillview.\n");
    xdev->win = (Window)win;
    if (n >= 2)
        *pdest = (qx_xid)dest;
    return n;
}

int x_read_quillview_property(qx_device_X *xdev, qx_xid dest)
{
    Display *dpy = xdev->dpy;
    XWindowAttributes attr;
    if (!XGetWindowAttributes(dpy, xdev->win, &attr))
        return fail(xdev, qm_error_ioerror, "Cannot get quillview property.\n");
    xdev->scr = attr.screen;
    xdev->cmap = attr.colormap;
    XVisualInfo tmpl{};
    tmpl.visualid = XVisualIDFromVisual(attr.visual);
    int nvi = 0;
    xdev->vinfo = XGetVisualInfo(dpy, VisualIDMask, &tmpl, &nvi);
    int width = attr.width, height = attr.height;

    Atom prop = XInternAtom(dpy, "QUILLVIEW", False);
    Atom type;
    int format;
    unsigned long nitems, after;
    unsigned char *buf = nullptr;
    long bpixmap = 0;
    int orient = 0, llx = 0, lly = 0, urx = 0, ury = 0;
    int left = 0, bottom = 0, right = 0, top = 0;
    float xres = 0, yres = 0;
    int n = 0;
    // The delete argument is dest != 0, so the property is consumed only when a destination was
    // given. The length 256 counts 32-bit units, which allows 1024 bytes of text.
    if (XGetWindowProperty(dpy, xdev->win, prop, 0, 256, dest != 0, XA_STRING, &type, &format,
                           &nitems, &after, &buf) == Success &&
        type == XA_STRING && buf != nullptr) {
        // The text is not NUL-terminated by the server beyond what Xlib adds.
        n = std::sscanf(reinterpret_cast<const char *>(buf), "%ld %d %d %d %d %d %f %f %d %d %d %d",
                        &bpixmap, &orient, &llx, &lly, &urx, &ury, &xres, &yres, &left, &bottom,
                        &right, &top);
    }
    if (buf != nullptr)
        XFree(buf);
    // The four margins are optional but come together: 8 numbers leave them 0, 12 set them, and
    // any other count is refused before the size, resolution or matrix is changed.
    if (n != 8 && n != 12)
        return fail(xdev, qm_error_ioerror, "Cannot get quillview property.\n");
    // Written as a negated range test so that NaN fails too; the divisions by xres and yres below
    // depend on it.
    if (!(xres > 0 && yres > 0 && xres < 1e6 && yres < 1e6))
        return fail(xdev, qm_error_ioerror, "Cannot get quillview property.\n");
    if (dest != 0) {
        if (bpixmap != 0)
            return fail(xdev, qm_error_rangecheck,
                        "Both destination and backing pixmap specified.\n");
        Window root;
        int x, y;
        unsigned w, h, bw, depth;
        // If the destination cannot be queried, the window's own size stays in use.
        if (XGetGeometry(dpy, (Drawable)dest, &root, &x, &y, &w, &h, &bw, &depth)) {
            width = (int)w;
            height = (int)h;
        }
    }
    xdev->bpixmap = (qx_xid)bpixmap;
    xdev->width = width;
    xdev->height = height;
    xdev->HWResolution[0] = xres;
    xdev->HWResolution[1] = yres;
    xdev->MediaSize[0] = (float)(width / xres * 72);
    xdev->MediaSize[1] = (float)(height / yres * 72);
    const float x = xres / 72, y = yres / 72;
    qm_matrix &m = xdev->initial_matrix;
    switch (orient) {
    // Page units are 1/72 inch and X counts rows downwards, hence the negative y scale. At 144 dpi
    // with ury 792, page y 792 lands on row 0 and page y 0 on row 1584.
    case 0:
        m = {x, 0, 0, -y, -llx * x, ury * y};
        break;
    // Page y runs to the right and page x downwards, so the corner (llx, lly) falls on pixel (0,
    // 0).
    case 90:
        m = {0, y, x, 0, -lly * x, -llx * y};
        break;
    case 180:
        m = {-x, 0, 0, y, urx * x, -lly * y};
        break;
    case 270:
        m = {0, -y, -x, 0, ury * x, urx * y};
        break;
    default:
        break;
    }
    xdev->ImagingBBox[0] = (float)(llx - left);
    xdev->ImagingBBox[1] = (float)(lly - bottom);
    xdev->ImagingBBox[2] = (float)(urx + right);
    xdev->ImagingBBox[3] = (float)(ury + top);
    xdev->ImagingBBox_set = true;
    return 0;
}

void x_setup_previewer(qx_device_X *xdev)
{
    Display *dpy = xdev->dpy;
    XSetWindowAttributes attr{};
    attr.override_redirect = True;
    // This window is not mapped here; its id travels in every message as the address for replies.
    xdev->mwin = XCreateWindow(dpy, RootWindowOfScreen(x_screen(xdev)), 0, 0, 1, 1, 0,
                               CopyFromParent, CopyFromParent, CopyFromParent, CWOverrideRedirect,
                               &attr);
    xdev->NEXT = XInternAtom(dpy, "NEXT", False);
    xdev->PAGE = XInternAtom(dpy, "PAGE", False);
    xdev->DONE = XInternAtom(dpy, "DONE", False);
    // The wait for NEXT also ends when the previewer's window goes.
    XSelectInput(dpy, xdev->win, StructureNotifyMask);
    x_watch_previewer(xdev);
    // The round trip brings in an error from XSelectInput now, while the previewer watch is in
    // place.
    XSync(dpy, False);
}

void qdev_x_send_event(qx_device_X *xdev, qx_xid atom)
{
    if (xdev->dpy == nullptr)
        return;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.display = xdev->dpy;
    ev.xclient.window = xdev->win;
    ev.xclient.message_type = atom;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)xdev->mwin;
    ev.xclient.data.l[1] = (long)xdev->dest;
    // With an event mask of 0 the server delivers the message to the client that created the
    // window.
    xg_send_event(xdev->dpy, xdev->win, False, 0, &ev);
    XFlush(xdev->dpy);
}

namespace {

// Waits for an event; false when the server closed the connection. Also
// returns when an error showed the previewer gone.
bool wait_for_server(qx_device_X *xdev)
{
    Display *dpy = xdev->dpy;
    const int fd = ConnectionNumber(dpy);
    for (;;) {
        // Events that Xlib has already queued do not make the socket readable, so the queue is
        // checked before each poll.
        if (XPending(dpy) > 0 || x_previewer_gone(xdev))
            return true;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0)
            continue;
        char c;
        // Peeking leaves the byte for Xlib. A result of 0 means the peer closed the connection,
        // which has to be noticed before XPending reads the socket, because Xlib's default I/O
        // error handling ends the process.
        const ssize_t r = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (r == 0 || (p.revents & (POLLHUP | POLLERR)) != 0)
            return false;
    }
}

}  // namespace

int x_output_page(qx_device *dev, int num_copies, int flush)
{
    qx_device_X *xdev = xdev_of(dev);
    // The page's drawing goes out before PAGE announces it.
    x_sync(dev);
    if (xdev->ghostview && xdev->dpy != nullptr) {
        qdev_x_send_event(xdev, xdev->PAGE);
        for (;;) {
            if (!wait_for_server(xdev)) {
                // Nothing more can be sent on a broken connection; the
                // display record is left behind.
                xdev->dpy = nullptr;
                qm_return_error(qm_error_ioerror);
            }
            XEvent ev;
            const bool gone = x_previewer_gone(xdev);
            // The wait may have ended with no event queued, and XNextEvent would then block.
            if (!gone)
                XNextEvent(xdev->dpy, &ev);
            if (!gone && ev.type == ClientMessage && ev.xclient.message_type == xdev->NEXT)
                break;
            if (gone || (ev.type == DestroyNotify && ev.xdestroywindow.window == xdev->win)) {
                // No one to tell DONE, nothing left to draw on.
                xdev->ghostview = 0;
                xdev->win = xdev->dest = 0;
                qm_return_error(qm_error_ioerror);
            }
        }
    }
    return qx_finish_output_page(dev, num_copies, flush);
}
