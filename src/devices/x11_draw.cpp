// Drawing of the X11 device: rectangles, masks, pixel images and tiles as X
// requests on the destination (backing pixmap or window), the update box
// that batches copies from the page buffer and the backing pixmap to the
// window, the graphics-context cache, and reading pixels back.
#include <algorithm>
#include <climits>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/get_bits.h"
#include "device/mem_device.h"
#include "device/mem_device_clip.h"
#include "device/tile_bitmap.h"
#include "devices/x11_impl.h"
#include "gfx/gstate.h"
#include "image/image_type2.h"

namespace {

// The mark of a transparent colour in x_copy_mono: bits that map to it leave the page as it is.
constexpr unsigned long no_pixel = ~0ul;

// Tracks the pixel values that may be on the page: colors_or has the bits set in at least one,
// colors_and those set in all. After 0x0f and 0x3f they are 0x3f and 0x0f. x_copy_mono relies on
// them to draw a mask with one GXor or GXand, so a colour drawn but not noted here could give
// wrong pixels there.
void note_color(qx_device_X *xdev, unsigned long pixel)
{
    xdev->colors_or |= pixel;
    xdev->colors_and &= pixel;
}

// An XImage over the device's image record.
XImage make_image(qx_device_X *xdev, int format, const byte *data, int width, int height, int depth,
                  int bits_per_pixel, int bytes_per_line)
{
    // Zeroed, so the procedures in the record stay null until XInitImage fills them in. The data
    // is borrowed from the caller, not copied, and is only read by the puts.
    XImage im{};
    im.width = width;
    im.height = height;
    im.xoffset = 0;
    im.format = format;
    im.data = const_cast<char *>(reinterpret_cast<const char *>(data));
    im.byte_order = xdev->image.byte_order_msb ? MSBFirst : LSBFirst;
    im.bitmap_unit = xdev->image.bitmap_unit;
    im.bitmap_bit_order = xdev->image.bitmap_bit_order_msb ? MSBFirst : LSBFirst;
    im.bitmap_pad = xdev->image.bitmap_pad;
    im.depth = depth;
    im.bytes_per_line = bytes_per_line;
    im.bits_per_pixel = bits_per_pixel;
    return im;
}

// Puts a 1-bit image without XPutImage: rectangles of the runs to draw.
int alt_put_image(qx_device_X *xdev, Drawable dst, GC gc, const XImage *im, int sx, int sy, int dx,
                  int dy, int w, int h)
{
    // Works from the context's own function and colours. For GXand and GXor it draws either the
    // ones or the zeros, so at least one of the two colours must be neutral (all ones for GXand, 0
    // for GXor), which is how x_copy_mono sets them up.
    Display *dpy = xdev->dpy;
    XGCValues gcv;
    XGetGCValues(dpy, gc, GCFunction | GCForeground | GCBackground, &gcv);
    // The cap at 63 keeps the shift below the width of a 64-bit long.
    const unsigned long all_ones = (1ul << std::min<int>(xdev->color_info.depth, 63)) - 1;
    bool draw_ones = true;
    bool restore = false;
    switch (gcv.function) {
    case GXcopy:
        // The whole area takes the background first, and the one bits are then painted over it in
        // the foreground.
        XSetForeground(dpy, gc, gcv.background);
        xg_fill_rectangle(dpy, dst, gc, dx, dy, (unsigned)w, (unsigned)h);
        XSetForeground(dpy, gc, gcv.foreground);
        break;
    case GXand:
        // A background that is not neutral is the colour to draw, so the runs of zeros are painted
        // with it; the ones are neutral and need no request.
        if ((gcv.background & all_ones) != all_ones) {
            XSetForeground(dpy, gc, gcv.background);
            draw_ones = false;
            restore = true;
        }
        break;
    case GXor:
        if (gcv.background != 0) {
            XSetForeground(dpy, gc, gcv.background);
            draw_ones = false;
            restore = true;
        }
        break;
    default:
        qm_lprintf(xdev->memory, "alt_put_image: unimplemented function.\n");
        qm_return_error(qm_error_rangecheck);
    }
    // Runs are gathered and sent 40 to a request; what is left after the last row goes out below.
    XRectangle rects[40];
    int n = 0;
    const byte *row = reinterpret_cast<const byte *>(im->data) + (long)sy * im->bytes_per_line;
    for (int yy = 0; yy < h; ++yy, row += im->bytes_per_line) {
        int xx = 0;
        while (xx < w) {
            // Bits are read high bit first, whatever the image record says. With sx = 3 and a row
            // byte of 0x1c, bits 0 to 2 of the run test are set, giving one rectangle 3 wide at
            // dx.
            auto bit = [&](int i) {
                const int sxx = sx + i;
                return ((row[sxx >> 3] >> (7 - (sxx & 7))) & 1) != 0;
            };
            while (xx < w && bit(xx) != draw_ones)
                ++xx;
            const int start = xx;
            while (xx < w && bit(xx) == draw_ones)
                ++xx;
            // False when the row ended while still skipping bits that are not drawn.
            if (xx > start) {
                rects[n++] = {(short)(dx + start), (short)(dy + yy), (unsigned short)(xx - start),
                              1};
                if (n == 40) {
                    xg_fill_rectangles(dpy, dst, gc, rects, n);
                    n = 0;
                }
            }
        }
    }
    if (n > 0)
        xg_fill_rectangles(dpy, dst, gc, rects, n);
    // The colours here were set on the context directly, past the gcv cache, so the old foreground
    // must come back or x_set_fore_color would later skip a request it needs.
    if (restore)
        XSetForeground(dpy, gc, gcv.foreground);
    return 0;
}

// Puts a 1-bit XY-bitmap with the context's function and colours.
int put_bitmap(qx_device_X *xdev, Drawable dst, GC gc, XImage *im, int sx, int sy, int dx, int dy,
               int w, int h)
{
    // A header that XInitImage refuses also takes the rectangle path, which reads just the data
    // and the row length.
    if (xdev->useXPutImage && XInitImage(im) != 0) {
        xg_put_image(xdev->dpy, dst, gc, im, sx, sy, dx, dy, (unsigned)w, (unsigned)h);
        return 0;
    }
    return alt_put_image(xdev, dst, gc, im, sx, sy, dx, dy, w, h);
}

}  // namespace

// ------------------------------------------------------------ graphics context

void x_set_fill_style(qx_device_X *xdev, int style)
{
    // xdev->gcv mirrors the context, so a request is sent only on a change. Code that alters
    // xdev->gc directly has to restore it or update the mirror.
    if (xdev->gcv.fill_style != style) {
        xg_set_fill_style(xdev->dpy, xdev->gc, style);
        xdev->gcv.fill_style = style;
    }
}
void x_set_function(qx_device_X *xdev, int function)
{
    if (xdev->gcv.function != function) {
        xg_set_function(xdev->dpy, xdev->gc, function);
        xdev->gcv.function = function;
    }
}
void x_set_fore_color(qx_device_X *xdev, unsigned long pixel)
{
    if (xdev->gcv.fore_color != pixel) {
        xg_set_foreground(xdev->dpy, xdev->gc, pixel);
        xdev->gcv.fore_color = pixel;
    }
    // Noted even when the context already has this colour, because the record may have been reset
    // since it was set.
    note_color(xdev, pixel);
}
void x_set_back_color(qx_device_X *xdev, unsigned long pixel)
{
    if (xdev->gcv.back_color != pixel) {
        xg_set_background(xdev->dpy, xdev->gc, pixel);
        xdev->gcv.back_color = pixel;
    }
    note_color(xdev, pixel);
}

// ------------------------------------------------------------ update box

void x_update_init(qx_device_X *xdev)
{
    // An inverted box: the first min and max in x_update_add take over the new rectangle
    // unchanged. A count of 0 marks it as empty, and the limits times 256, as x_bbox_get_box
    // returns them, still fit in 32 bits.
    xdev->update = {8388607, 8388607, -8388608, -8388608, 0, 0, 0};
}

// Grows the box by one rectangle, or, when the grown box would be too big or too wasteful, copies
// the old box and starts a new one from this rectangle. Either way the new rectangle itself still
// waits for a later flush. Expects w and h above 0 and coordinates already on the page.
void x_update_add(qx_device_X *xdev, int x, int y, int w, int h)
{
    qx_x11_update &u = xdev->update;
    const long added = (long)w * h;
    const long old_area = u.area;
    const int npx = std::min(u.px, x), npy = std::min(u.py, y);
    const int nqx = std::max(u.qx, x + w), nqy = std::max(u.qy, y + h);
    const long nw = (long)nqx - npx, nh = (long)nqy - npy;
    const long new_area = nw * nh;
    ++u.count;
    u.area = new_area;
    u.total += added;
    // The last test weighs waste: flush if the old box and the new rectangle cover less than three
    // quarters of the joint box. A 10 x 10 box at (0,0) joined with 10 x 10 at (90,0) gives 100 x
    // 10 = 1000, and 200 < 750, so it is flushed; joined with its neighbour at (10,0) it gives
    // 200, and 200 < 150 fails.
    const bool flush =
        u.count >= xdev->MaxBufferedCount || new_area >= xdev->MaxBufferedArea ||
        u.total >= xdev->MaxBufferedTotal ||
        (nw + nh >= 70 && (nw >= 16 || nh >= 16) && old_area + added < new_area - (new_area >> 2));
    // Without the page buffer there is nothing to copy from, and update_do_flush would return
    // without resetting the box, so the box just keeps growing.
    const bool no_memory = xdev->is_buffered && xdev->target == nullptr;
    if (!flush || no_memory) {
        u.px = npx, u.py = npy, u.qx = nqx, u.qy = nqy;
        return;
    }
    // u still holds the old corners here. If it was empty they are inverted, the clipped size is
    // negative, and the flush only resets the box.
    update_do_flush(xdev);
    u.px = x, u.py = y, u.qx = x + w, u.qy = y + h;
    u.count = 1;
    u.area = u.total = added;
}

// Brings the window up to date in up to two steps: page buffer to the destination, then backing
// pixmap to the window. Waiting text is drawn first, so that it is in the pixmap before the copy.
void update_do_flush(qx_device_X *xdev)
{
    do_flush_text(xdev);
    qx_x11_update &u = xdev->update;
    if (u.count == 0)
        return;
    const int x = std::max(u.px, 0), y = std::max(u.py, 0);
    const int w = std::min(u.qx, xdev->width) - x, h = std::min(u.qy, xdev->height) - y;
    if (w > 0 && h > 0) {
        if (xdev->is_buffered) {
            auto *mdev = static_cast<qx_device_memory *>(xdev->target);
            // The box is kept, not reset, so the changes are still known once a buffer exists.
            if (mdev == nullptr)
                return;
            // The data pointer is at the start of row y, so x serves both as the offset within the
            // row and as the place on the destination.
            x_copy_image(xdev, qdev_mem_scan_line(mdev, y), x, (int)mdev->raster, x, y, w, h);
        }
        if (xdev->bpixmap != 0) {
            // XCopyArea obeys the context's function, and x_copy_mono may have left GXand or GXor
            // there, which would mix the pixmap with the old window contents.
            x_set_function(xdev, GXcopy);
            xg_copy_area(xdev->dpy, xdev->bpixmap, xdev->win, xdev->gc, x, y, (unsigned)w,
                         (unsigned)h, x, y);
        }
    }
    x_update_init(xdev);
}

namespace {

// For drawing that went straight to the destination. Without a backing pixmap there is no second
// copy to make, so no box is kept.
void add_backing(qx_device_X *xdev, int x, int y, int w, int h)
{
    if (xdev->bpixmap != 0)
        x_update_add(xdev, x, y, w, h);
}

// The box procedures of a buffered page (data is the device).
void x_bbox_init_box(void *data) { x_update_init(static_cast<qx_device_X *>(data)); }
void x_bbox_get_box(const void *data, qm_fixed_rect *pbox)
{
    // Fixed values carry 8 fraction bits, so pixel 10 becomes 2560. An empty box comes out
    // inverted.
    const qx_device_X *xdev = static_cast<const qx_device_X *>(data);
    pbox->p.x = (fixed)xdev->update.px * 256;
    pbox->p.y = (fixed)xdev->update.py * 256;
    pbox->q.x = (fixed)xdev->update.qx * 256;
    pbox->q.y = (fixed)xdev->update.qy * 256;
}
void x_bbox_add_rect(void *data, fixed x0, fixed y0, fixed x1, fixed y1)
{
    qx_device_X *xdev = static_cast<qx_device_X *>(data);
    // Whole pixels from floor(p) to ceil(q), kept to the page.
    auto lo = [](fixed v, int limit) {
        // Widened before the arithmetic so that adding 255 cannot overflow. An edge from 640 (2.5
        // pixels) to 1344 (5.25) becomes 2 to 6.
        return (int)std::clamp<long long>((long long)v >> 8, 0, limit);
    };
    auto hi = [](fixed v, int limit) {
        return (int)std::clamp<long long>(((long long)v + 255) >> 8, 0, limit);
    };
    const int x = lo(x0, xdev->width), y = lo(y0, xdev->height);
    const int qx = hi(x1, xdev->width), qy = hi(y1, xdev->height);
    // A rectangle wholly off the page is dropped here; otherwise it would still count towards the
    // flush limits and stretch the box.
    if (qx > x && qy > y)
        x_update_add(xdev, x, y, qx - x, qy - y);
}
bool x_bbox_in_rect(const void *data, const qm_fixed_rect *pbox)
{
    // True only if pbox lies wholly inside the box; equal edges count as inside.
    qm_fixed_rect box;
    x_bbox_get_box(data, &box);
    return pbox->p.x >= box.p.x && pbox->p.y >= box.p.y && pbox->q.x <= box.q.x &&
           pbox->q.y <= box.q.y;
}

}  // namespace

const qx_device_bbox_procs_t qdev_x_box_procs = {x_bbox_init_box, x_bbox_get_box, x_bbox_add_rect,
                                                 x_bbox_in_rect};

// ------------------------------------------------------------ drawing

int x_sync(qx_device *dev)
{
    qx_device_X *xdev = xdev_of(dev);
    // Nothing to bring up to date is no error here, unlike in the drawing procedures, which return
    // ioerror.
    if (!x_can_draw(xdev))
        return 0;
    update_do_flush(xdev);
    XSync(xdev->dpy, False);
    return 0;
}

// Copies pixels of the device's depth to the destination. It neither flushes text nor adds to the
// update box, since update_do_flush calls it too and must not refill the box it is emptying; other
// callers do both themselves.
int x_copy_image(qx_device_X *xdev, const byte *data, int sourcex, int raster, int x, int y, int w,
                 int h)
{
    x_set_fill_style(xdev, FillSolid);
    x_set_function(xdev, GXcopy);
    const int depth = xdev->color_info.depth;
    if (w == 1 && h == 1) {
        unsigned long pixel = 0;
        // Pixels below 8 bits are packed from the high end: at depth 4, sourcex 3 is bit 12, so
        // byte 1 is shifted by 8 - 4 - 4 = 0 and its low half is taken. Deeper pixels are put
        // together high byte first.
        if (depth < 8) {
            const long bit = (long)sourcex * depth;
            pixel = (unsigned long)(data[bit >> 3] >> (8 - depth - (bit & 7))) &
                    ((1u << depth) - 1);
        } else {
            const byte *p = data + (long)sourcex * (depth / 8);
            for (int i = 0; i < depth / 8; ++i)
                pixel = pixel << 8 | p[i];
        }
        x_set_fore_color(xdev, pixel);
        xg_draw_point(xdev->dpy, xdev->dest, xdev->gc, x, y);
    } else {
        const int vdepth = x_vinfo(xdev)->depth;
        // Passes the raster only when the rows are longer than the pixels need; 0 makes XInitImage
        // work the length out. Ten 24-bit pixels take 240 bits: a raster of 32 is passed on, a
        // raster of 30 becomes 0 and is computed as 30 again.
        const int bpl = (long)(sourcex + w) * vdepth < (long)raster * 8 ? raster : 0;
        XImage im = make_image(xdev, ZPixmap, data, sourcex + w, h, vdepth, depth, bpl);
        // Rows may end on any byte; with a pad of 32, XInitImage would require 32 bytes for the
        // 30-byte row.
        im.bitmap_pad = 8;
        if (XInitImage(&im) == 0) {
            qm_lprintf(xdev->memory, "XInitImage failed in x_copy_image.\n");
            qm_return_error(qm_error_unknownerror);
        }
        xg_put_image(xdev->dpy, xdev->dest, xdev->gc, &im, sourcex, 0, x, y, (unsigned)w,
                     (unsigned)h);
    }
    // The pixels copied are not examined, so the record is set to "any value possible".
    // x_copy_mono then finds its shortcuts only for a colour of 0 (GXand) or all ones (GXor),
    // until a full-page fill makes the record exact again.
    xdev->colors_or = ~0ul;
    xdev->colors_and = 0;
    return 0;
}

void free_cp(qx_device_X *xdev)
{
    if (xdev->cp.gc != nullptr) {
        XFreeGC(xdev->dpy, xdev->cp.gc);
        xdev->cp.gc = nullptr;
    }
    if (xdev->cp.pixmap != 0) {
        XFreePixmap(xdev->dpy, xdev->cp.pixmap);
        xdev->cp.pixmap = 0;
    }
    // With -1 the size test in x_copy_mono fails and a new pixmap is made.
    xdev->cp.raster = -1;
    xdev->cp.height = -1;
}

int x_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    qx_device_X *xdev = xdev_of(dev);
    if (!x_can_draw(xdev))
        qm_return_error(qm_error_ioerror);
    if (!qdev_mem_fit_fill(dev, x, y, w, h))
        return 0;
    // Text queued earlier must be on the page before the rectangle, or it would later appear on
    // top of it.
    do_flush_text(xdev);
    const unsigned long pixel = (unsigned long)color;
    x_set_fill_style(xdev, FillSolid);
    x_set_fore_color(xdev, pixel);
    x_set_function(xdev, GXcopy);
    xg_fill_rectangle(xdev->dpy, xdev->dest, xdev->gc, x, y, (unsigned)w, (unsigned)h);
    // A full-page fill leaves a single known pixel value, so the record restarts from it. Dynamic
    // colours are released only when the fill is the foreground or background pixel, as any other
    // fill may itself be using one of them.
    if (x == 0 && y == 0 && w == dev->width && h == dev->height) {
        if (pixel == xdev->foreground || pixel == xdev->background)
            qdev_x_free_dynamic_colors(xdev);
        xdev->colors_or = xdev->colors_and = pixel;
    }
    add_backing(xdev, x, y, w, h);
    return 0;
}

// Two opaque colours go out as one GXcopy. With one transparent colour it tries a single GXand or
// GXor, which is exact only if the pixels on the page allow it, and otherwise fills through a clip
// mask built in a 1-bit pixmap.
int x_copy_mono(qx_device *dev, const byte *base, int sourcex, int raster, qx_bitmap_id id, int x,
                int y, int w, int h, qx_color_index zero, qx_color_index one)
{
    qx_device_X *xdev = xdev_of(dev);
    if (!x_can_draw(xdev))
        qm_return_error(qm_error_ioerror);
    if (!qdev_mem_fit_copy(dev, base, sourcex, raster, x, y, w, h))
        return 0;
    do_flush_text(xdev);
    const unsigned long z = (unsigned long)zero, o = (unsigned long)one;
    XImage im = make_image(xdev, XYBitmap, base, sourcex + w, h, 1, 1, raster);
    // Masks come high bit first in bytes, so the server's own layout from the image record is
    // overridden.
    im.byte_order = MSBFirst;
    im.bitmap_bit_order = MSBFirst;
    im.bitmap_unit = 8;
    im.bitmap_pad = 8;
    x_set_fill_style(xdev, FillSolid);
    // Depth 32 is separate because a shift by 32 is undefined where unsigned long has 32 bits.
    const unsigned long all_ones =
        xdev->color_info.depth >= 32 ? 0xfffffffful : (1ul << xdev->color_info.depth) - 1;
    int fn = -1;
    unsigned long bg = 0, fg = 0;
    unsigned long c = 0;
    bool invert = false;
    if (z != no_pixel && o != no_pixel) {
        fn = GXcopy, bg = z, fg = o;
    } else if (z != no_pixel) {
        c = z, invert = true;
        // GXand gives exactly c if every pixel on the page already has all the bits of c: with
        // pixels 0x0f and 0x3f and c = 0x0f, both become 0x0f. GXor needs the reverse, no page bit
        // outside c. The other colour is made neutral, so its pixels stay unchanged.
        if ((c & ~xdev->colors_and & all_ones) == 0)
            fn = GXand, bg = c, fg = all_ones;
        else if ((xdev->colors_or & ~c & all_ones) == 0)
            fn = GXor, bg = c, fg = 0;
    } else if (o != no_pixel) {
        c = o;
        if ((c & ~xdev->colors_and & all_ones) == 0)
            fn = GXand, fg = c, bg = all_ones;
        else if ((xdev->colors_or & ~c & all_ones) == 0)
            fn = GXor, fg = c, bg = 0;
    } else {
        return 0;
    }
    if (fn >= 0) {
        x_set_function(xdev, fn);
        // Only the given pixels count as drawn.
        const unsigned long save_or = xdev->colors_or, save_and = xdev->colors_and;
        // The neutral colour, all ones or 0, is never seen on the page; if it stayed in the record
        // it would block these shortcuts for later masks.
        x_set_back_color(xdev, bg);
        x_set_fore_color(xdev, fg);
        xdev->colors_or = save_or, xdev->colors_and = save_and;
        if (z != no_pixel)
            note_color(xdev, z);
        if (o != no_pixel)
            note_color(xdev, o);
        const int code = put_bitmap(xdev, xdev->dest, xdev->gc, &im, sourcex, 0, x, y, w, h);
        if (code < 0)
            return code;
    } else {
        // A pixmap is at most 32767 pixels either way: wider masks go the
        // default way, as rectangles.
        if ((long)raster * 8 > 32767 || h > 32767)
            return qx_default_copy_mono(dev, base, sourcex, raster, id, x, y, w, h, zero, one);
        // The mask pixmap and its context are kept between calls and replaced only when a mask is
        // wider or taller than they allow.
        if (xdev->cp.pixmap == 0 || xdev->cp.raster < raster || xdev->cp.height < h) {
            free_cp(xdev);
            xdev->cp.pixmap =
                xg_create_pixmap(xdev->dpy, xdev->win, (unsigned)raster * 8, (unsigned)h, 1);
            if (xdev->cp.pixmap == 0) {
                qm_lprintf(xdev->memory, "x_copy_mono: can't allocate pixmap\n");
                qm_return_error(qm_error_VMerror);
            }
            xdev->cp.gc = XCreateGC(xdev->dpy, xdev->cp.pixmap, 0, nullptr);
            if (xdev->cp.gc == nullptr) {
                XFreePixmap(xdev->dpy, xdev->cp.pixmap);
                xdev->cp.pixmap = 0;
                qm_lprintf(xdev->memory, "x_copy_mono: can't allocate GC\n");
                qm_return_error(qm_error_VMerror);
            }
            // Recorded only once both the pixmap and its context exist, so a failure leaves the
            // sizes at -1.
            xdev->cp.raster = raster;
            xdev->cp.height = h;
        }
        XSetFunction(xdev->dpy, xdev->cp.gc, GXcopy);
        // The clip mask lets through its one bits. When the zeros are to be drawn, the colours are
        // swapped so that zero bits are stored as 1.
        XSetBackground(xdev->dpy, xdev->cp.gc, invert ? 1 : 0);
        XSetForeground(xdev->dpy, xdev->cp.gc, invert ? 0 : 1);
        const int code =
            put_bitmap(xdev, xdev->cp.pixmap, xdev->cp.gc, &im, sourcex, 0, 0, 0, w, h);
        if (code < 0)
            return code;
        x_set_function(xdev, GXcopy);
        x_set_fore_color(xdev, c);
        // The mask holds the bits from its top left corner.
        XSetClipOrigin(xdev->dpy, xdev->gc, x, y);
        xg_set_clip_mask(xdev->dpy, xdev->gc, xdev->cp.pixmap);
        xg_fill_rectangle(xdev->dpy, xdev->dest, xdev->gc, x, y, (unsigned)w, (unsigned)h);
        // The context is shared by all drawing; a mask left in place would clip everything that
        // follows.
        xg_set_clip_mask(xdev->dpy, xdev->gc, None);
        if ((long)raster * h > xdev->MaxTempPixmap)
            free_cp(xdev);
    }
    add_backing(xdev, x, y, w, h);
    return 0;
}

int x_copy_color(qx_device *dev, const byte *base, int sourcex, int raster, qx_bitmap_id id, int x,
                 int y, int w, int h)
{
    (void)id;
    qx_device_X *xdev = xdev_of(dev);
    if (!x_can_draw(xdev))
        qm_return_error(qm_error_ioerror);
    if (!qdev_mem_fit_copy(dev, base, sourcex, raster, x, y, w, h))
        return 0;
    do_flush_text(xdev);
    const int code = x_copy_image(xdev, base, sourcex, raster, x, y, w, h);
    if (code < 0)
        return code;
    add_backing(xdev, x, y, w, h);
    return 0;
}

// Draws the tile through a server pixmap that already holds both final colours. Transparent
// colours, a phase, or shifted tiles go to the default, since the pixmap is laid out from the page
// origin with plain rows.
int x_strip_tile_rectangle(qx_device *dev, const qx_strip_bitmap *tiles, int x, int y, int w, int h,
                           qx_color_index zero, qx_color_index one, int px, int py)
{
    qx_device_X *xdev = xdev_of(dev);
    if (!x_can_draw(xdev))
        qm_return_error(qm_error_ioerror);
    if (zero == qx_no_color_index || one == qx_no_color_index || px != 0 || py != 0 ||
        tiles->shift != 0 || tiles->rep_width == 0 || tiles->rep_height == 0)
        return qx_default_strip_tile_rectangle(dev, tiles, x, y, w, h, zero, one, px, py);
    if (!qdev_mem_fit_fill(dev, x, y, w, h))
        return 0;
    do_flush_text(xdev);
    const unsigned long z = (unsigned long)zero, o = (unsigned long)one;
    // Up to 2 x 2 pixels are cheaper as points than as a new tile. The remainders match the
    // server's tiling from (0,0): with an 8-wide tile, x = 9 takes column 1.
    if (w <= 2 && h <= 2) {
        x_set_fill_style(xdev, FillSolid);
        x_set_function(xdev, GXcopy);
        for (int yy = y + h - 1; yy >= y; --yy)
            for (int xx = x + w - 1; xx >= x; --xx) {
                const int tx = xx % tiles->rep_width, ty = yy % tiles->rep_height;
                const byte *row = tiles->data + (long)ty * tiles->raster;
                const bool bit = (row[tx >> 3] >> (7 - (tx & 7))) & 1;
                x_set_fore_color(xdev, bit ? o : z);
                xg_draw_point(xdev->dpy, xdev->dest, xdev->gc, xx, yy);
            }
    } else {
        // The cached pixmap is good for one bitmap id and one pair of colours, so a change of
        // colour drops the id. A tile without an id is rebuilt on every call, as its bits cannot
        // be recognised.
        if (z != xdev->ht.back_c || o != xdev->ht.fore_c)
            xdev->ht.id = qx_no_bitmap_id;
        x_set_back_color(xdev, z);
        x_set_fore_color(xdev, o);
        if (tiles->id != xdev->ht.id || tiles->id == qx_no_bitmap_id) {
            const int tw = tiles->rep_width, th = tiles->rep_height;
            if (xdev->ht.pixmap != 0 && (xdev->ht.width != tw || xdev->ht.height != th)) {
                XFreePixmap(xdev->dpy, xdev->ht.pixmap);
                xdev->ht.pixmap = 0;
            }
            if (xdev->ht.pixmap == 0)
                xdev->ht.pixmap = xg_create_pixmap(xdev->dpy, xdev->win, (unsigned)tw, (unsigned)th,
                                                   (unsigned)x_vinfo(xdev)->depth);
            if (xdev->ht.pixmap == 0)
                return qx_default_strip_tile_rectangle(dev, tiles, x, y, w, h, zero, one, px, py);
            xdev->ht.width = tw, xdev->ht.height = th, xdev->ht.raster = (int)tiles->raster;
            xdev->ht.fore_c = o, xdev->ht.back_c = z;
            x_set_fill_style(xdev, FillSolid);
            // X leaves open whether a context notices drawing into the pixmap it holds as its
            // tile. The dummy takes its place while the pixmap is redrawn, and setting the pixmap
            // again afterwards picks up the new bits.
            xg_set_tile(xdev->dpy, xdev->gc, xdev->ht.no_tile);
            x_set_function(xdev, GXcopy);
            XImage im = make_image(xdev, XYBitmap, tiles->data, tw, th, 1, 1, (int)tiles->raster);
            im.byte_order = MSBFirst;
            im.bitmap_bit_order = MSBFirst;
            im.bitmap_unit = 8;
            im.bitmap_pad = 8;
            const int code = put_bitmap(xdev, xdev->ht.pixmap, xdev->gc, &im, 0, 0, 0, 0, tw, th);
            if (code < 0)
                return code;
            xg_set_tile(xdev->dpy, xdev->gc, xdev->ht.pixmap);
            xdev->ht.id = tiles->id;
        }
        if (!xdev->useXSetTile)
            return qx_default_strip_tile_rectangle(dev, tiles, x, y, w, h, zero, one, px, py);
        x_set_fill_style(xdev, FillTiled);
        x_set_function(xdev, GXcopy);
        xg_fill_rectangle(xdev->dpy, xdev->dest, xdev->gc, x, y, (unsigned)w, (unsigned)h);
    }
    add_backing(xdev, x, y, w, h);
    return 0;
}

// Reads back from the destination as packed native pixels, high byte first, into the caller's
// buffer. Requests for any other form of result go to the default procedure.
int x_get_bits_rectangle(qx_device *dev, const qm_int_rect *prect, qx_get_bits_params *params,
                         qm_int_rect **unread)
{
    qx_device_X *xdev = xdev_of(dev);
    if (!x_can_draw(xdev))
        qm_return_error(qm_error_ioerror);
    const int x0 = prect->p.x, y0 = prect->p.y, x1 = prect->q.x, y1 = prect->q.y;
    if (x0 < 0 || y0 < 0 || x1 > dev->width || y1 > dev->height || x0 > x1 || y0 > y1)
        qm_return_error(qm_error_rangecheck);
    const qx_get_bits_options_t options = params->options;
    if (!((options & QX_GB_COLORS_NATIVE) && (options & QX_GB_PACKING_CHUNKY) &&
          (options & QX_GB_RETURN_COPY) && (options & (QX_GB_OFFSET_0 | QX_GB_OFFSET_SPECIFIED)) &&
          ((options & QX_GB_OFFSET_0) || params->x_offset == 0) && (options & QX_GB_ALIGN_ALL) &&
          (options & QX_GB_RASTER_ALL)))
        return qx_default_get_bits_rectangle(dev, prect, params, unread);
    const int depth = dev->color_info.depth;
    const int w = x1 - x0, h = y1 - y0;
    // Rows are rounded up to 32 bits: 10 pixels of 24 bits are 240 bits, giving 8 words or 32
    // bytes.
    const uint std_raster = (uint)(((long)w * depth + 31) / 32 * 4);
    const uint raster = (options & QX_GB_RASTER_SPECIFIED) ? params->raster : std_raster;
    // Set before the test for an empty rectangle, so the caller learns the form of the result in
    // that case too.
    params->options =
        QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE | QX_GB_PACKING_CHUNKY | QX_GB_RETURN_COPY |
        QX_GB_OFFSET_0 | (options & QX_GB_ALIGN_ALL) |
        ((options & QX_GB_RASTER_SPECIFIED) ? QX_GB_RASTER_SPECIFIED : QX_GB_RASTER_STANDARD);
    if (w == 0 || h == 0)
        return 0;
    const qx_x11_update &u = xdev->update;
    // Waiting changes matter only if their box overlaps the area read; q is exclusive, so boxes
    // that merely touch do not. Queued text is flushed in both cases.
    if (u.count > 0 && u.px < x1 && u.qx > x0 && u.py < y1 && u.qy > y0)
        update_do_flush(xdev);
    else
        do_flush_text(xdev);
    const long row_bytes = ((long)w * depth + 7) / 8;
    // Limits each image fetched to about MaxTempImage bytes: 5000 with 30-byte rows gives 166
    // rows. A row longer than the limit is still read, one at a time.
    const int band = std::max(1L, xdev->MaxTempImage / std::max(1L, row_bytes));
    int code = 0;
    for (int y = y0; y < y1; y += band) {
        const int bh = std::min(band, y1 - y);
        XImage *im = xg_get_image(xdev->dpy, xdev->dest, x0, y, (unsigned)w, (unsigned)bh,
                                  AllPlanes, ZPixmap);
        if (im == nullptr)
            qm_return_error(qm_error_ioerror);
        for (int i = 0; i < bh; ++i) {
            const byte *src = reinterpret_cast<const byte *>(im->data) +
                              (long)i * im->bytes_per_line;
            byte *dst = params->data[0] + (long)(y - y0 + i) * raster;
            const bool msb = im->byte_order == MSBFirst;
            // A plain copy works when pixels have no padding and the order is already high first:
            // 8-bit pixels in either byte order, 16-bit ones only from an MSBFirst image, 1-bit
            // ones only with MSBFirst bits.
            if (im->bits_per_pixel == im->depth &&
                (im->bits_per_pixel >= 2 || im->bitmap_bit_order == MSBFirst) &&
                (msb || im->bits_per_pixel <= 8)) {
                std::memcpy(dst, src, (size_t)row_bytes);
            } else if (im->depth == 24 && im->bits_per_pixel > 24) {
                // Drops the padding of each pixel. In an LSBFirst image 0x123456 arrives as 56 34
                // 12 00 and is stored as 12 34 56; MSBFirst has the padding in front, so the last
                // three bytes are taken.
                const int step = im->bits_per_pixel / 8;
                for (int k = 0; k < w; ++k, src += step, dst += 3) {
                    if (msb)
                        std::memcpy(dst, src + step - 3, 3);
                    else
                        dst[0] = src[2], dst[1] = src[1], dst[2] = src[0];
                }
            } else if ((im->depth == 15 || im->depth == 16) && im->bits_per_pixel > 16) {
                const int step = im->bits_per_pixel / 8;
                for (int k = 0; k < w; ++k, src += step, dst += 2) {
                    if (msb)
                        std::memcpy(dst, src + step - 2, 2);
                    else
                        dst[0] = src[1], dst[1] = src[0];
                }
            } else {
                // Kept until after the loop, so that XDestroyImage still runs for this band.
                code = qm_error_here(qm_error_rangecheck);
            }
        }
        XDestroyImage(im);
    }
    if (code < 0)
        return code;
    if (unread != nullptr)
        *unread = nullptr;
    return 0;
}

int x_begin_typed_image(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                        const qm_image_common_t *pic, const qm_int_rect *prect,
                        const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                        qm_memory_t *mem, qx_image_enum_common_t **pinfo)
{
    // A pixel copy of this device's own backing pixmap is one XCopyArea.
    qx_device_X *xdev = xdev_of(dev);
    // Only a cast at this point; the type 2 fields are read after the type test in the condition
    // below has passed.
    const auto *pim = static_cast<const qm_image2_t *>(pic);
    if (pic->type == &qm_image_type_2 && pim->PixelCopy && pim->DataSource != nullptr &&
        pim->DataSource->device != nullptr && !xdev->is_buffered && xdev->bpixmap != 0 &&
        xdev->dest == xdev->bpixmap && x_can_draw(xdev)) {
        qx_device *sdev = pim->DataSource->device;
        // The same name means the same record type; the pixels must be ours.
        const bool ours = sdev->dname != nullptr && std::strcmp(sdev->dname, dev->dname) == 0 &&
                          qx_image2_same_color_info(sdev->color_info, dev->color_info) &&
                          xdev_of(sdev)->dpy == xdev->dpy &&
                          xdev_of(sdev)->bpixmap == xdev->bpixmap;
        qm_int_rect box{};
        qm_int_point dest{};
        bool flip = false;
        // 0 means the fast copy does not apply, and the call falls through to the default at the
        // end.
        const int code =
            ours ? qx_image2_pixel_copy_place(pis, pmat, pim, pcpath, &box, &dest, &flip) : 0;
        if (code < 0)
            return code;
        // Rows in order, read wholly from the page: else the enumerator reads
        // what there is and reports the rest.
        if (code > 0 && !flip && box.p.x >= 0 && box.p.y >= 0 && box.q.x <= dev->width &&
            box.q.y <= dev->height) {
            *pinfo = nullptr;
            const int w = box.q.x - box.p.x, h = box.q.y - box.p.y;
            if (w > 0 && h > 0) {
                // Queued text may lie in the source area, so it has to be in the pixmap before the
                // copy.
                do_flush_text(xdev);
                x_set_fill_style(xdev, FillSolid);
                x_set_function(xdev, GXcopy);
                // Overlapping areas are handled by the server. The pixels come from this page, so
                // colors_or and colors_and already cover them.
                xg_copy_area(xdev->dpy, xdev->bpixmap, xdev->bpixmap, xdev->gc, box.p.x, box.p.y,
                             (unsigned)w, (unsigned)h, dest.x, dest.y);
                // The server clips the copy to the pixmap by itself; the update box has to be
                // clipped to the page here.
                const int x0 = std::max(dest.x, 0), y0 = std::max(dest.y, 0);
                const int x1 = std::min(dest.x + w, dev->width),
                          y1 = std::min(dest.y + h, dev->height);
                if (x1 > x0 && y1 > y0)
                    add_backing(xdev, x0, y0, x1 - x0, y1 - y0);
            }
            // The image is complete, even if the box was empty: no enumerator exists and no rows
            // are to be sent.
            return 1;
        }
    }
    return qx_default_begin_typed_image(dev, pis, pmat, pic, prect, pdcolor, pcpath, mem, pinfo);
}
