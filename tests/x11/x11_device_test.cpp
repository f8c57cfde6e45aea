// The X11 window devices on the virtual X servers of scripts/xservers:
// A (1280x1024 TrueColor, 96 dpi), B (8-bit PseudoColor), C (8-bit
// GrayScale). Each test opens a device on one of them, drives its
// procedures and reads the result back from the server with XGetImage and
// the glue's request counts. A test skips when its server is not running.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "device/device_fixture.h"
#include "device/get_bits.h"
#include "device/tile_bitmap.h"
#include "devices/x11_device.h"
#include "devices/x11_glue.h"
#include "font/char_cache.h"
#include "font/font.h"
#include "font/show.h"
#include "gfx/gstate.h"
#include "image/image_type2.h"

namespace {

// Two connections are in play: the device opens its own from DISPLAY, while peer prepares the
// server beforehand and inspects the result afterwards. Whatever a test leaves in dev is closed
// and released by TearDown, so a test that releases the device itself has to set dev back to null.
struct X11Test : devtest::DeviceTest {
    Display *peer = nullptr;  // the test's own connection
    std::string display;
    qx_device *dev = nullptr;
    // The resource text is a property of the root window and outlives the connection that wrote
    // it. This flag tells TearDown to delete it, so that a later test does not inherit it.
    bool resources_set = false;

    // Points DISPLAY at server A, B or C; false (and the test skips) when absent.
    bool use_display(char which)
    {
        const std::string var = std::string("QM_X_DISPLAY_") + which;
        const char *d = std::getenv(var.c_str());
        if (d == nullptr || *d == '\0')
            return false;
        display = d;
        // The device finds its server through DISPLAY, so the variable has to name the same server
        // as peer.
        setenv("DISPLAY", d, 1);
        // A server that is still starting gets up to 50 attempts with 0.1 second between them,
        // about five seconds of waiting in all.
        for (int i = 0; i < 50 && peer == nullptr; ++i) {
            peer = XOpenDisplay(d);
            if (peer == nullptr)
                usleep(100000);
        }
        return peer != nullptr;
    }
    // Must run before the device is opened, since Xlib takes the resource text from the root
    // window when a connection is made. Each call replaces the whole text, so resources that
    // belong together have to be passed in one string.
    void set_resources(const char *text)
    {
        XChangeProperty(peer, DefaultRootWindow(peer), XA_RESOURCE_MANAGER, XA_STRING, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char *>(text),
                        (int)std::strlen(text));
        // Waits until the server has handled the change. Requests of different connections are not
        // ordered among themselves, so without this the device could connect before the property
        // is there.
        XSync(peer, False);
        resources_set = true;
    }
    // Returns an unopened copy of the prototype. The caller holds the reference and gives it up
    // with rc_decrement, whether or not the open succeeds.
    qx_device *make(const qx_device *proto)
    {
        qx_device *d = nullptr;
        EXPECT_EQ(qm_copydevice(&d, proto, mem()), 0);
        return d;
    }
    // Folds positive return codes into 0, so that tests can compare success with 0 and failures
    // with the exact error.
    int open(qx_device *d)
    {
        const int code = qm_opendevice(d);
        return code < 0 ? code : 0;
    }
    // Valid only while dev is a window device proper. The wrapper devices are of another type, and
    // their tests cast the wrapper's target instead.
    qx_device_X *xdev() { return static_cast<qx_device_X *>(dev); }
    // Opens a copy of proto as dev, at 72 dpi by the resources (and extra ones).
    void open_72(const qx_device *proto, const char *extra = "")
    {
        set_resources(
            (std::string("Quillmarker*xResolution: 72\nQuillmarker*yResolution: 72\n") + extra)
                .c_str());
        // The resources are already on the server at this point. The assertion below leaves only
        // this function, which is why callers wrap the call in ASSERT_NO_FATAL_FAILURE.
        dev = make(proto);
        ASSERT_EQ(open(dev), 0) << err;
    }
    // The device goes first, while its server and memory are still in place, and the base class
    // comes last because the device was allocated from mem(). Closing peer also sends the queued
    // property deletion and destroys the windows the test created.
    void TearDown() override
    {
        if (dev != nullptr) {
            qm_closedevice(dev);
            rc_decrement(dev, "X11Test");
        }
        if (peer != nullptr) {
            if (resources_set)
                XDeleteProperty(peer, DefaultRootWindow(peer), XA_RESOURCE_MANAGER);
            XCloseDisplay(peer);
        }
        // The environment belongs to the process, so a leftover value would turn the next test's
        // device into a previewer client.
        unsetenv("QUILLVIEW");
        DeviceTest::TearDown();
    }
    // The RGB of a pixel of a drawable, as 0xRRGGBB through the peer's colormap.
    unsigned long rgb_at(Drawable d, int x, int y, Colormap cmap = 0)
    {
        XImage *im = XGetImage(peer, d, x, y, 1, 1, AllPlanes, ZPixmap);
        // The value ~0ul lies above 0xffffff, so a failed read cannot equal any expected colour.
        if (im == nullptr)
            return ~0ul;
        XColor c{};
        c.pixel = XGetPixel(im, 0, 0);
        XDestroyImage(im);
        // Without an explicit colormap the device's own is used, but only if the device is named
        // exactly "x11"; the name check keeps xdev() from being applied to a wrapper. Tests of
        // wrappers pass the target's colormap.
        if (cmap == 0)
            cmap = dev != nullptr && std::strcmp(dev->dname, "x11") == 0
                       ? xdev()->cmap
                       : DefaultColormap(peer, DefaultScreen(peer));
        XQueryColor(peer, cmap, &c);
        // X gives 16 bits per component and the high byte is kept, so red 65535 with no green or
        // blue becomes 0xff0000.
        return (unsigned long)(c.red >> 8) << 16 | (unsigned long)(c.green >> 8) << 8 |
               (c.blue >> 8);
    }
    // Gives the device's pixel value for a colour. It can be qx_no_color_index when the server
    // refuses the colour, and on a visual with a writable colormap the call may send an allocation
    // request, which matters to tests that count requests.
    qx_color_index rgb(qx_color_value r, qx_color_value g, qx_color_value b)
    {
        const qx_color_value cv[3] = {r, g, b};
        return dev->procs.map_rgb_color(dev, cv);
    }
};

// GTEST_SKIP returns from the enclosing function, so this has to stand in the test body itself and
// before anything that uses peer.
#define NEED_DISPLAY(which)                                                                        \
    if (!use_display(which))                                                                       \
        GTEST_SKIP() << "X server " #which " is not running (Xvfb did not start)";

TEST_F(X11Test, DisplayUnsetOrUnusedFailsWithItsName)
{
    struct {
        const char *display;  // null: unset
        const char *message;
    } cases[] = {{nullptr, "Cannot open X display `(null)'.\n"},
                 {":987", "Cannot open X display `:987'.\n"}};
    for (const auto &c : cases) {
        if (c.display != nullptr)
            setenv("DISPLAY", c.display, 1);
        else
            unsetenv("DISPLAY");
        // The messages accumulate in err, and text left from the previous case could satisfy the
        // checks below.
        err.clear();
        qx_device *d = make(&qdev_x11_device);
        EXPECT_EQ(qm_opendevice(d), qm_error_ioerror);
        EXPECT_NE(err.find("Quillmarker 9.02: "), std::string::npos) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // The open failed, so the reference is dropped without a close. The copy was never stored
        // in dev, which leaves TearDown nothing to do.
        rc_decrement(d, "X11Test");
    }
}

TEST_F(X11Test, PageSizedFromScreenOrResources)
{
    NEED_DISPLAY('A');
    // Without resources: 96 dpi x 0.95^2 until letter fits the screen less 32.
    dev = make(&qdev_x11_device);
    ASSERT_EQ(open(dev), 0) << err;
    // 1280 pixels over 339 mm are 95.9 dpi. Letter is 11 inches high: at 95.9 * 0.95 = 91.1 dpi it
    // needs 1002 pixels, more than 1024 - 32 = 992, and one more step to 86.56 dpi brings it to
    // 952. The width is 8.5 * 86.56, cut to 735.
    EXPECT_NEAR(dev->HWResolution[0], 1280 / (339 / 25.4) * 0.95 * 0.95, 0.01);
    EXPECT_EQ(dev->HWResolution[0], dev->HWResolution[1]);
    EXPECT_EQ(dev->width, 735);
    EXPECT_EQ(dev->height, 952);
    // The size is asked of the server through peer, so this checks the real window and not just
    // the device's fields.
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(peer, xdev()->win, &a));
    EXPECT_EQ(a.width, 735);
    EXPECT_EQ(a.height, 952);
    char *name = nullptr;
    ASSERT_TRUE(XFetchName(peer, xdev()->win, &name));
    EXPECT_STREQ(name, "quillmarker");
    XFree(name);
    // The first device is closed and released here because open_72 overwrites dev, the only
    // pointer to it.
    qm_closedevice(dev);
    rc_decrement(dev, "X11Test");
    dev = nullptr;

    ASSERT_NO_FATAL_FAILURE(open_72(&qdev_x11_device));
    EXPECT_EQ(dev->width, 612);
    EXPECT_EQ(dev->height, 792);
    ASSERT_TRUE(XGetWindowAttributes(peer, xdev()->win, &a));
    EXPECT_EQ(a.width, 612);
    EXPECT_EQ(a.height, 792);
}

TEST_F(X11Test, RedSquareReadsBackOnTrueColorWithoutAllocating)
{
    NEED_DISPLAY('A');
    set_resources("Quillmarker*xResolution: 72\nQuillmarker*yResolution: 72\n");
    for (const qx_device *proto :
         {(const qx_device *)&qdev_x11_device, (const qx_device *)&qdev_x11alpha_device}) {
        SCOPED_TRACE(proto->dname);
        dev = make(proto);
        ASSERT_EQ(open(dev), 0) << err;
        EXPECT_EQ(xdev()->is_buffered, proto == &qdev_x11alpha_device);
        // Counting starts after the open, so that requests made while opening do not show up in
        // the totals.
        xg_reset_request_counts();
        const qx_color_index red = rgb(65535, 0, 0);
        EXPECT_EQ(red, 0xff0000u);
        // The square covers x 0 to 99 and y 692 to 791. The reads below take two of its opposite
        // corners, then the first pixel to its right and the first one above it.
        EXPECT_EQ(dev->procs.fill_rectangle(dev, 0, 792 - 100, 100, 100, red), 0);
        EXPECT_EQ(dev->procs.sync_output(dev), 0);
        // On a TrueColor visual the pixel value is computed from the components, so mapping red
        // needs no request to the server.
        EXPECT_EQ(xg_request_count(XG_ALLOC_COLOR), 0);
        EXPECT_EQ(rgb_at(xdev()->win, 0, 791), 0xff0000u);
        EXPECT_EQ(rgb_at(xdev()->win, 99, 692), 0xff0000u);
        EXPECT_EQ(rgb_at(xdev()->win, 100, 791), 0xffffffu);
        EXPECT_EQ(rgb_at(xdev()->win, 0, 691), 0xffffffu);
        EXPECT_EQ(rgb_at(xdev()->win, 611, 0), 0xffffffu);
        qm_closedevice(dev);
        rc_decrement(dev, "X11Test");
        dev = nullptr;
    }
}

// Drawing goes to a backing pixmap and reaches the window through CopyArea requests, whose number
// these tests check. The page is 1000 x 1000 pixels at 72 dpi, so device coordinates are easy to
// work out by hand.
struct X11Batching : X11Test {
    void open_square()
    {
        dev = make(&qdev_x11_device);
        // Resolution and size are set before the open, which creates the window and the pixmap
        // from them.
        qx_device_set_resolution(dev, 72, 72);
        qx_device_set_width_height(dev, 1000, 1000);
        ASSERT_EQ(open(dev), 0) << err;
        // Without a backing pixmap the device draws straight on the window and the copy counts
        // would mean nothing.
        ASSERT_NE(xdev()->bpixmap, 0u);
        xg_reset_request_counts();
    }
};

TEST_F(X11Batching, CopiesToTheWindowFollowTheUpdateBox)
{
    NEED_DISPLAY('A');
    open_square();
    const qx_color_index black = rgb(0, 0, 0);
    // Opposite corners: the grown box would be mostly empty, so two copies.
    dev->procs.fill_rectangle(dev, 0, 0, 10, 10, black);
    // One box round both squares would hold 1,000,000 pixels for 200 drawn. The second fill
    // therefore sends the first box off, giving one copy, and starts a new box that waits for
    // sync_output.
    dev->procs.fill_rectangle(dev, 990, 990, 10, 10, black);
    EXPECT_EQ(xg_request_count(XG_COPY_AREA), 1);
    dev->procs.sync_output(dev);
    EXPECT_EQ(xg_request_count(XG_COPY_AREA), 2);
    // Ten adjacent rectangles: one box, one copy.
    xg_reset_request_counts();
    // The rectangles join into x 100 to 199, y 500 to 509. The grown box holds nothing but drawn
    // pixels, so no copy is sent before the sync.
    for (int i = 0; i < 10; ++i)
        dev->procs.fill_rectangle(dev, 100 + 10 * i, 500, 10, 10, black);
    EXPECT_EQ(xg_request_count(XG_COPY_AREA), 0);
    dev->procs.sync_output(dev);
    EXPECT_EQ(xg_request_count(XG_COPY_AREA), 1);
    EXPECT_EQ(rgb_at(xdev()->win, 195, 505), 0u);
    // MaxBufferedCount 1: each rectangle is copied when the next one comes.
    xdev()->MaxBufferedCount = 1;
    xg_reset_request_counts();
    for (int i = 0; i < 3; ++i) {
        dev->procs.fill_rectangle(dev, 300 + 10 * i, 300, 10, 10, black);
        // The first fill finds nothing pending, so the counts are 0, 1 and 2; the last rectangle
        // is still waiting when the loop ends.
        EXPECT_EQ(xg_request_count(XG_COPY_AREA), i);
    }
}

TEST_F(X11Batching, BlackMaskOnWhitePageIsOneAndPut)
{
    NEED_DISPLAY('A');
    open_square();
    const qx_color_index white = rgb(65535, 65535, 65535), black = rgb(0, 0, 0);
    // The whole page is painted white first, so the device knows what lies under the mask that
    // follows.
    dev->procs.fill_rectangle(dev, 0, 0, dev->width, dev->height, white);
    dev->procs.sync_output(dev);
    xg_reset_request_counts();
    // Bits are taken from the high end. 0xf0 marks x 10 to 13 in the first row and 0x0f marks x 14
    // to 17 in the second, which is why (14, 10) stays white and (14, 11) turns black.
    const byte bits[2] = {0xf0, 0x0f};
    EXPECT_EQ(dev->procs.copy_mono(dev, bits, 0, 1, qx_no_bitmap_id, 10, 10, 8, 2,
                                   qx_no_color_index, black),
              0);
    // Under AND a black source pixel, 0, clears the destination, and a source pixel of all ones
    // leaves it as it was. One image can thus paint the marks and keep the rest, with no clip
    // mask.
    EXPECT_EQ(xdev()->gcv.function, GXand);
    EXPECT_EQ(xg_request_count(XG_PUT_IMAGE), 1);
    EXPECT_EQ(xg_request_count(XG_SET_CLIP_MASK), 0);
    dev->procs.sync_output(dev);
    EXPECT_EQ(rgb_at(xdev()->win, 10, 10), 0u);
    EXPECT_EQ(rgb_at(xdev()->win, 14, 10), 0xffffffu);
    EXPECT_EQ(rgb_at(xdev()->win, 14, 11), 0u);
    // A colour neither AND nor OR can give goes through a clip mask.
    xg_reset_request_counts();
    // With green 0x00ff00 below and red 0xff0000 to paint, AND gives 0 and OR gives 0xffff00.
    // Neither is red, so the marks need a mask.
    dev->procs.fill_rectangle(dev, 100, 100, 10, 10, rgb(0, 65535, 0));
    EXPECT_EQ(dev->procs.copy_mono(dev, bits, 0, 1, qx_no_bitmap_id, 100, 100, 8, 2,
                                   qx_no_color_index, rgb(65535, 0, 0)),
              0);
    EXPECT_EQ(xg_request_count(XG_SET_CLIP_MASK), 2);
    dev->procs.sync_output(dev);
    EXPECT_EQ(rgb_at(xdev()->win, 100, 100), 0xff0000u);
    EXPECT_EQ(rgb_at(xdev()->win, 104, 100), 0x00ff00u);
    // A source too wide for a pixmap is drawn all the same.
    std::vector<byte> wide(5000 * 2, 0);
    // Each row has 5000 bytes, or 40000 pixels, beyond the signed 16-bit coordinates of X. The
    // single marked pixel sits at bit 4999 * 8 = 39992, the source x passed below.
    wide[4999] = 0x80;
    wide[5000 + 4999] = 0x80;
    EXPECT_EQ(dev->procs.copy_mono(dev, wide.data(), 4999 * 8, 5000, qx_no_bitmap_id, 200, 200, 1,
                                   2, qx_no_color_index, rgb(65535, 0, 0)),
              0);
    dev->procs.sync_output(dev);
    EXPECT_EQ(rgb_at(xdev()->win, 200, 201), 0xff0000u);
}

TEST_F(X11Batching, SmallTiledRectangleIsDrawnPointByPoint)
{
    NEED_DISPLAY('A');
    open_square();
    // The rows alternate 10101010 and 01010101, a checkerboard. A one bit takes the second colour,
    // black, so pixel (0, 0) is black while (1, 0) and (0, 1) are white.
    byte data[8] = {0xaa, 0x55, 0xaa, 0x55, 0xaa, 0x55, 0xaa, 0x55};
    qx_strip_bitmap tile{};
    tile.data = data;
    tile.raster = 1;
    tile.size.x = tile.size.y = 8;
    tile.rep_width = tile.rep_height = 8;
    tile.id = 7;
    const qx_color_index white = rgb(65535, 65535, 65535), black = rgb(0, 0, 0);
    // The rectangle has 2 * 2 = 4 pixels, and each is drawn as a point of its own.
    EXPECT_EQ(dev->procs.strip_tile_rectangle(dev, &tile, 0, 0, 2, 2, white, black, 0, 0), 0);
    EXPECT_EQ(xg_request_count(XG_DRAW_POINT), 4);
    EXPECT_EQ(dev->procs.strip_tile_rectangle(dev, &tile, 8, 0, 3, 1, white, black, 0, 0), 0);
    // The counts run on from the first rectangle. Still 4 points means that the 3 x 1 rectangle
    // was filled with the tile and not drawn by points.
    EXPECT_EQ(xg_request_count(XG_DRAW_POINT), 4);
    EXPECT_EQ(xg_request_count(XG_SET_TILE), 2);
    dev->procs.sync_output(dev);
    EXPECT_EQ(rgb_at(xdev()->win, 0, 0), 0u);
    EXPECT_EQ(rgb_at(xdev()->win, 1, 0), 0xffffffu);
    EXPECT_EQ(rgb_at(xdev()->win, 0, 1), 0xffffffu);
    // Column 8 is column 0 of the next repetition, so it is black again.
    EXPECT_EQ(rgb_at(xdev()->win, 8, 0), 0u);
    EXPECT_EQ(rgb_at(xdev()->win, 9, 0), 0xffffffu);
}

TEST_F(X11Batching, RowsReadBackAsTheDevicesColourIndices)
{
    NEED_DISPLAY('A');
    open_square();
    dev->procs.fill_rectangle(dev, 0, 0, dev->width, dev->height, rgb(65535, 65535, 65535));
    // Three different bytes are used, so that a swapped component order would show.
    dev->procs.fill_rectangle(dev, 1, 3, 1, 1, rgb(0x1200, 0x3400, 0x5600));
    // Drawn but not yet copied to the window: the read flushes first.
    std::vector<byte> row((size_t)dev->width * 3 + 4);
    byte *actual = nullptr;
    ASSERT_EQ(dev->procs.get_bits(dev, 3, row.data(), &actual), 0);
    // The procedure may leave the row in the caller's buffer or point actual at its own memory, so
    // both places have to be allowed for. At 3 bytes a pixel, pixel 1 starts at byte 3.
    const byte *p = actual != nullptr ? actual : row.data();
    // The server keeps 24 bits in 32-bit pixels: R, G, B in index order.
    EXPECT_EQ(p[3], 0x12);
    EXPECT_EQ(p[4], 0x34);
    EXPECT_EQ(p[5], 0x56);
    EXPECT_EQ(p[0], 0xff);
    // The box is one pixel wider than the page, and get_bits_rectangle has to refuse it rather
    // than cut it down.
    qm_int_rect outside{{0, 0}, {dev->width + 1, 1}};
    qx_get_bits_params params{};
    params.options = QX_GB_COLORS_NATIVE | QX_GB_PACKING_CHUNKY | QX_GB_RETURN_COPY |
                     QX_GB_OFFSET_0 | QX_GB_ALIGN_STANDARD | QX_GB_RASTER_STANDARD;
    params.data[0] = row.data();
    EXPECT_EQ(dev->procs.get_bits_rectangle(dev, &outside, &params, nullptr), qm_error_rangecheck);
}

TEST_F(X11Batching, PixelCopyOfItsOwnPixelsIsOneCopyArea)
{
    NEED_DISPLAY('A');
    open_square();
    qm_state *pgs = qm_state_alloc(mem());
    ASSERT_NE(pgs, nullptr);
    ASSERT_GE(qm_setdevice(pgs, dev), 0);  // 72 dpi: [1 0 0 -1 0 1000]
    dev->procs.fill_rectangle(dev, 0, 0, dev->width, dev->height, rgb(65535, 65535, 65535));
    dev->procs.fill_rectangle(dev, 10, 10, 10, 10, rgb(65535, 0, 0));
    // The blue mark lies off centre, 2 pixels in and 4 down from the square's corner, so a
    // mirrored or shifted copy would not match.
    dev->procs.fill_rectangle(dev, 12, 14, 2, 2, rgb(0, 0, 65535));
    dev->procs.sync_output(dev);
    // The square at device (10, 10), from user space (10, 980), copied to
    // device (100 + 100 k, 10) of the same device.
    auto draw = [&](int k, bool copy, qx_image_enum_common_t **pinfo) {
        // The same graphics state serves as source and destination. User y 980 to 990 is device y
        // 20 to 10 on this page of 1000, which is where the red square lies.
        qm_image2_t im;
        qm_image2_t_init(&im);
        im.DataSource = pgs;
        im.XOrigin = 10;
        im.YOrigin = 980;
        im.Width = im.Height = 10;
        im.PixelCopy = copy;
        im.ImageMatrix = {1, 0, 0, 1, float(-100 - 100 * k), 980};
        return dev->procs.begin_typed_image(dev, pgs, nullptr, &im, nullptr, nullptr, nullptr,
                                            mem(), pinfo);
    };
    xg_reset_request_counts();
    qx_image_enum_common_t *info = nullptr;
    // A return of 1 means the image is already complete. No enumerator is handed back, and the
    // caller has no data to supply.
    EXPECT_EQ(draw(0, true, &info), 1);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(xg_request_count(XG_COPY_AREA), 1);
    EXPECT_EQ(xg_request_count(XG_GET_IMAGE), 0);
    EXPECT_EQ(xg_request_count(XG_PUT_IMAGE), 0);
    // Without PixelCopy the enumerator reads and paints the same pixels.
    EXPECT_EQ(draw(1, false, &info), 1);
    EXPECT_GT(xg_request_count(XG_GET_IMAGE), 0);
    dev->procs.sync_output(dev);
    // The loop takes in two pixels round the 10 x 10 square, so a copy that spills over its edges
    // fails too. The copies are 90 and 190 pixels to the right of the source.
    for (int y = 8; y < 22; ++y)
        for (int x = 8; x < 22; ++x) {
            const unsigned long want = rgb_at(xdev()->win, x, y);
            EXPECT_EQ(rgb_at(xdev()->win, x + 90, y), want) << x << "," << y;
            EXPECT_EQ(rgb_at(xdev()->win, x + 190, y), want) << x << "," << y;
        }
    EXPECT_EQ(rgb_at(xdev()->win, 103, 15), 0x0000ffu);
    // A box partly off the page is read back row by row.
    xg_reset_request_counts();
    qm_image2_t off;
    qm_image2_t_init(&off);
    off.DataSource = pgs;
    // The source box runs from x -5 to 4, so half of it lies left of the page, where there are no
    // pixels for CopyArea to take.
    off.XOrigin = -5;
    off.YOrigin = 980;
    off.Width = off.Height = 10;
    off.PixelCopy = true;
    off.ImageMatrix = {1, 0, 0, 1, -400, 980};
    EXPECT_EQ(dev->procs.begin_typed_image(dev, pgs, nullptr, &off, nullptr, nullptr, nullptr,
                                           mem(), &info),
              1);
    EXPECT_EQ(xg_request_count(XG_COPY_AREA), 0);
    EXPECT_GT(xg_request_count(XG_GET_IMAGE), 0);
    qm_state_free(pgs);
}

TEST_F(X11Test, WithoutBackingPixmapTheWindowIsDrawnOn)
{
    NEED_DISPLAY('A');
    ASSERT_NO_FATAL_FAILURE(open_72(&qdev_x11_device, "Quillmarker*useBackingPixmap: false\n"));
    EXPECT_EQ(xdev()->bpixmap, 0u);
    // With no pixmap in between, each drawing request already changes the window, and sync_output
    // has nothing to copy.
    EXPECT_EQ(xdev()->dest, xdev()->win);
    xg_reset_request_counts();
    dev->procs.fill_rectangle(dev, 10, 10, 20, 20, rgb(0, 0, 0));
    dev->procs.sync_output(dev);
    EXPECT_EQ(xg_request_count(XG_COPY_AREA), 0);
    EXPECT_EQ(rgb_at(xdev()->win, 15, 15), 0u);
}

TEST_F(X11Test, BufferedPageShowsWhiteOverBlack)
{
    NEED_DISPLAY('A');
    ASSERT_NO_FATAL_FAILURE(open_72(&qdev_x11alpha_device));
    ASSERT_TRUE(xdev()->is_buffered);
    // The window is read after each sync, so both the drawing and the later erasure must have left
    // the page buffer for the server.
    dev->procs.fill_rectangle(dev, 10, 10, 20, 20, rgb(0, 0, 0));
    dev->procs.sync_output(dev);
    EXPECT_EQ(rgb_at(xdev()->win, 15, 15), 0u);
    // An erasure in white reaches the window too.
    dev->procs.fill_rectangle(dev, 10, 10, 20, 20, rgb(65535, 65535, 65535));
    dev->procs.sync_output(dev);
    EXPECT_EQ(rgb_at(xdev()->win, 15, 15), 0xffffffu);
}

TEST_F(X11Test, ANewWindowIdClosesTheDevice)
{
    NEED_DISPLAY('A');
    ASSERT_NO_FATAL_FAILURE(open_72(&qdev_x11_device));
    Window other = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 200, 100, 0, 0, 0);
    // The window is created on peer's connection, and it must exist on the server before the
    // device uses its id from another one.
    XSync(peer, False);
    devtest::Params in(mem());
    long id = (long)other;
    EXPECT_EQ(param_write_long(in.pl(), "WindowID", &id), 0);
    // A change of window cannot be applied to an open device. The call succeeds, but it closes the
    // device and keeps the id in pwin for the next open.
    EXPECT_GE(dev->procs.put_params(dev, in.read()), 0);
    EXPECT_FALSE(dev->is_open);
    EXPECT_EQ(xdev()->pwin, id);
    // Opened again, it draws into that window at its size.
    ASSERT_EQ(open(dev), 0) << err;
    EXPECT_EQ(xdev()->win, other);
    EXPECT_EQ(dev->width, 200);
    EXPECT_EQ(dev->height, 100);
    qm_matrix m;
    dev->procs.get_initial_matrix(dev, &m);
    EXPECT_EQ(m.yy, -1.0f);
    // The page takes its height from the adopted window, so the flipped y axis starts at 100.
    EXPECT_EQ(m.ty, 100.0f);
}

TEST_F(X11Test, MasksWithoutXPutImageAreRectangles)
{
    NEED_DISPLAY('A');
    set_resources("Quillmarker*useXPutImage: false\nQuillmarker*xResolution: "
                  "72\nQuillmarker*yResolution: 72\n");
    dev = make(&qdev_x11_device);
    ASSERT_EQ(open(dev), 0) << err;
    xg_reset_request_counts();
    // 0xc3 is 11000011 and 0x3c is its complement. Ones take the second colour, red, and zeros
    // take blue, so the colours at x 10 and x 12 change places between the two rows.
    const byte bits[2] = {0xc3, 0x3c};
    const qx_color_index red = rgb(65535, 0, 0), blue = rgb(0, 0, 65535);
    EXPECT_EQ(dev->procs.copy_mono(dev, bits, 0, 1, qx_no_bitmap_id, 10, 10, 8, 2, blue, red), 0);
    EXPECT_EQ(xg_request_count(XG_PUT_IMAGE), 0);
    // The mask is broken up into filled rectangles, since the resource rules out images.
    EXPECT_GT(xg_request_count(XG_FILL_RECTANGLES), 0);
    dev->procs.sync_output(dev);
    EXPECT_EQ(rgb_at(xdev()->win, 10, 10), 0xff0000u);
    EXPECT_EQ(rgb_at(xdev()->win, 12, 10), 0x0000ffu);
    EXPECT_EQ(rgb_at(xdev()->win, 10, 11), 0x0000ffu);
    EXPECT_EQ(rgb_at(xdev()->win, 12, 11), 0xff0000u);
}

TEST_F(X11Test, ParametersRoundTripAndMaxBitmapBuffersThePage)
{
    NEED_DISPLAY('A');
    ASSERT_NO_FATAL_FAILURE(open_72(&qdev_x11_device));
    EXPECT_FALSE(xdev()->is_buffered);
    {
        devtest::Params in(mem());
        in.i("MaxBufferedCount", 7).i("MaxTempImage", 1234);
        // Even at 4 bytes a pixel the page needs 612 * 792 * 4 = 1,938,816 bytes. That fits within
        // 10,000,000, so the device turns to buffering; the limit of 1000 further down turns it
        // back.
        long mb = 10000000;
        EXPECT_EQ(param_write_long(in.pl(), "MaxBitmap", &mb), 0);
        ASSERT_EQ(dev->procs.put_params(dev, in.read()), 0);
    }
    EXPECT_TRUE(xdev()->is_buffered);
    EXPECT_EQ(xdev()->MaxBufferedCount, 7);
    EXPECT_EQ(xdev()->MaxTempImage, 1234);
    {
        // A page buffer larger than MaxBitmap is not made.
        devtest::Params in(mem());
        long mb = 1000;
        EXPECT_EQ(param_write_long(in.pl(), "MaxBitmap", &mb), 0);
        ASSERT_EQ(dev->procs.put_params(dev, in.read()), 0);
    }
    EXPECT_FALSE(xdev()->is_buffered);
    // Drawing and reading back go to the window again.
    const qx_color_index red = rgb(65535, 0, 0);
    EXPECT_EQ(dev->procs.fill_rectangle(dev, 5, 5, 2, 2, red), 0);
    std::vector<byte> row((size_t)dev->width * 3 + 4);
    byte *actual = nullptr;
    ASSERT_EQ(dev->procs.get_bits(dev, 5, row.data(), &actual), 0);
    // Pixel 5 starts at byte 5 * 3 = 15, and its first byte is the red component.
    EXPECT_EQ((actual != nullptr ? actual : row.data())[15], 0xff);
    devtest::Params out(mem());
    ASSERT_EQ(dev->procs.get_params(dev, out.pl()), 0);
    qm_param_list *pl = out.read();
    int count = 0;
    long mb = 0;
    bool page = false;
    EXPECT_EQ(param_read_int(pl, "MaxBufferedCount", &count), 0);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(param_read_long(pl, "MaxBitmap", &mb), 0);
    EXPECT_EQ(mb, 1000);
    EXPECT_EQ(param_read_bool(pl, ".IsPageDevice", &page), 0);
    EXPECT_TRUE(page);
    {
        // A bad value changes nothing.
        devtest::Params in(mem());
        // The parameter is written as a boolean where a number is expected. The call has to fail
        // and leave the value that stood before.
        in.b("MaxTempPixmap", true);
        EXPECT_LT(dev->procs.put_params(dev, in.read()), 0);
        EXPECT_EQ(xdev()->MaxTempPixmap, 20000);
    }
}

TEST_F(X11Test, PseudoColorGetsACubeAndRemembersRefusals)
{
    NEED_DISPLAY('B');
    xg_reset_request_counts();
    dev = make(&qdev_x11_device);
    ASSERT_EQ(open(dev), 0) << err;
    // The cube has 5 levels for each component, 5 * 5 * 5 = 125 colours.
    EXPECT_EQ(xdev()->cman.ramp_size, 125);
    EXPECT_EQ(dev->color_info.dither_colors, 5u);
    EXPECT_EQ(dev->color_info.depth, 8);
    // The cube's 123 inner colours, and the three resource colours.
    EXPECT_EQ(xg_request_count(XG_ALLOC_COLOR), 123 + 3);
    xg_reset_request_counts();
    EXPECT_EQ(rgb(0, 0, 0), xdev()->foreground);
    EXPECT_EQ(rgb(65535, 65535, 65535), xdev()->background);
    // Entries are ordered with red changing slowest: 4 * 25 + 0 * 5 + 0 = 100 is full red without
    // green or blue.
    EXPECT_EQ(rgb(65535, 0, 0), xdev()->cman.dither_ramp[100]);
    EXPECT_EQ(xg_request_count(XG_ALLOC_COLOR), 0);
    // Fill the colormap from the test's side: the next new colour is refused, once.
    unsigned long pixels[256];
    unsigned long planes[1];
    int n = 256;
    // XAllocColorCells grants the whole number asked for or nothing. Counting down from 256
    // therefore ends by taking every cell still free, and those cells go back when peer is closed.
    while (n > 0 && !XAllocColorCells(peer, xdev()->cmap, False, planes, 0, pixels, (unsigned)n))
        --n;
    XSync(peer, False);
    EXPECT_EQ(rgb(1000, 30000, 50000), qx_no_color_index);
    EXPECT_EQ(xg_request_count(XG_ALLOC_COLOR), 1);
    // The same colour is asked for again and the request count stays at 1, so the refusal was
    // remembered and the server was not troubled twice.
    EXPECT_EQ(rgb(1000, 30000, 50000), qx_no_color_index);
    EXPECT_EQ(xg_request_count(XG_ALLOC_COLOR), 1);
}

TEST_F(X11Test, GrayScaleGetsARampOf128)
{
    NEED_DISPLAY('C');
    dev = make(&qdev_x11_device);
    ASSERT_EQ(open(dev), 0) << err;
    EXPECT_EQ(dev->color_info.num_components, 1);
    EXPECT_EQ(xdev()->cman.ramp_size, 128);
    EXPECT_EQ(dev->color_info.dither_grays, 128u);
    qx_color_value back[3];
    // Entry 127 is the last of the 128 steps and has to be full white.
    EXPECT_EQ(dev->procs.map_color_rgb(dev, xdev()->cman.dither_ramp[127], back), 0);
    EXPECT_EQ(back[0], 65535);
}

TEST_F(X11Test, MonoPaletteResourceGivesOneBitColours)
{
    NEED_DISPLAY('A');
    set_resources("Quillmarker*palette: monochrome\nQuillmarker*xResolution: "
                  "72\nQuillmarker*yResolution: 72\n");
    dev = make(&qdev_x11_device);
    ASSERT_EQ(open(dev), 0) << err;
    // The resource overrides what the TrueColor visual could do: one component with the two values
    // 0 and 1.
    EXPECT_EQ(dev->color_info.num_components, 1);
    EXPECT_EQ(dev->color_info.max_gray, 1u);
    EXPECT_EQ(dev->color_info.dither_grays, 2u);
}

// A previewer: a window of its own with the QUILLVIEW property.
struct X11Previewer : X11Test {
    // Replaced by each make_window call. A test that makes several windows destroys the old one
    // first; the last goes when peer is closed.
    Window pwin = 0;
    // Plays the previewer's part before the device is opened: the page description is stored as
    // text on the window, and the device reads it from there. The test then puts the window id
    // into the QUILLVIEW environment variable.
    void make_window(const char *property, int w = 612, int h = 792)
    {
        pwin = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, (unsigned)w, (unsigned)h, 0,
                                   0, WhitePixel(peer, 0));
        XMapWindow(peer, pwin);
        Atom a = XInternAtom(peer, "QUILLVIEW", False);
        XChangeProperty(peer, pwin, a, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(property),
                        (int)std::strlen(property));
        XSync(peer, False);
    }
    // The next client message on the previewer's window, of type name.
    bool next_message(const char *name, XEvent *ev)
    {
        const Atom want = XInternAtom(peer, name, False);
        XSync(peer, False);
        while (XPending(peer) > 0) {
            XNextEvent(peer, ev);
            if (ev->type == ClientMessage && ev->xclient.message_type == want)
                return true;
        }
        return false;
    }
    // Answers as the previewer does when the user asks for the next page. The device has to be
    // open, because the message goes to its mwin. With an event mask of 0 the server delivers it
    // to the client that created that window.
    void send_next()
    {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = xdev()->mwin;
        ev.xclient.message_type = XInternAtom(peer, "NEXT", False);
        ev.xclient.format = 32;
        XSendEvent(peer, xdev()->mwin, False, 0, &ev);
        XSync(peer, False);
    }
};

TEST_F(X11Previewer, PagesAreAnnouncedAndSteppedByNext)
{
    NEED_DISPLAY('A');
    make_window("0 0 0 0 612 792 72.0 72.0");
    setenv("QUILLVIEW", std::to_string(pwin).c_str(), 1);
    dev = make(&qdev_x11_device);
    ASSERT_EQ(open(dev), 0) << err;
    EXPECT_EQ(xdev()->dest, pwin);
    // Size and resolution come from the property text: a box of 612 x 792 and 72.0 for each axis.
    EXPECT_EQ(dev->width, 612);
    EXPECT_EQ(dev->height, 792);
    EXPECT_EQ(dev->HWResolution[0], 72.0f);
    qm_matrix m;
    dev->procs.get_initial_matrix(dev, &m);
    EXPECT_EQ(m.xx, 1.0f);
    EXPECT_EQ(m.yy, -1.0f);
    EXPECT_EQ(m.ty, 792.0f);
    dev->procs.fill_rectangle(dev, 0, 0, 10, 10, rgb(0, 0, 65535));
    // Another client message first: consumed and ignored.
    XEvent other{};
    other.xclient.type = ClientMessage;
    other.xclient.window = xdev()->mwin;
    other.xclient.message_type = XInternAtom(peer, "OTHER", False);
    other.xclient.format = 32;
    XSendEvent(peer, xdev()->mwin, False, 0, &other);
    // NEXT is queued before output_page is called, because that call waits for it. Sent
    // afterwards, in this single thread, it would never come.
    send_next();
    EXPECT_EQ(dev->procs.output_page(dev, 1, 1), 0);
    XEvent ev;
    ASSERT_TRUE(next_message("PAGE", &ev));
    // The message carries the window to which the answer must be sent, then the drawable that
    // holds the page.
    EXPECT_EQ((Window)ev.xclient.data.l[0], xdev()->mwin);
    EXPECT_EQ((Drawable)ev.xclient.data.l[1], pwin);
    EXPECT_EQ(rgb_at(pwin, 5, 5), 0x0000ffu);
    qm_closedevice(dev);
    // Closing the device tells the previewer that no more pages will come.
    ASSERT_TRUE(next_message("DONE", &ev));
}

TEST_F(X11Previewer, DestinationPixmapSizesThePageAndDropsTheProperties)
{
    NEED_DISPLAY('A');
    make_window("0 0 0 0 300 200 72.0 72.0");
    // The two numbers are the foreground and background pixels. 16777215 is 0xffffff, which the
    // device must take over as its background.
    const char colors[] = "Color 0 16777215";
    XChangeProperty(peer, pwin, XInternAtom(peer, "QUILLVIEW_COLORS", False), XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(colors),
                    (int)std::strlen(colors));
    Pixmap pm = XCreatePixmap(peer, pwin, 300, 200, (unsigned)DefaultDepth(peer, 0));
    XSync(peer, False);
    // A second number after the window id names a pixmap to draw on in place of the window.
    setenv("QUILLVIEW", (std::to_string(pwin) + " " + std::to_string(pm)).c_str(), 1);
    dev = make(&qdev_x11_device);
    ASSERT_EQ(open(dev), 0) << err;
    EXPECT_EQ(xdev()->dest, pm);
    EXPECT_EQ(dev->width, 300);
    EXPECT_EQ(dev->height, 200);
    Atom type = 0;
    int format;
    unsigned long nitems, after;
    unsigned char *data = nullptr;
    for (const char *name : {"QUILLVIEW", "QUILLVIEW_COLORS"}) {
        // The delete argument is False, so this read removes nothing itself. A type of None means
        // the property no longer exists, hence the device deleted it after reading.
        XGetWindowProperty(peer, pwin, XInternAtom(peer, name, False), 0, 256, False,
                           AnyPropertyType, &type, &format, &nitems, &after, &data);
        EXPECT_EQ(type, (Atom)None) << name;
        if (data != nullptr)
            XFree(data);
        data = nullptr;
    }
    EXPECT_EQ(xdev()->background, 16777215u);
    // Drawing goes to the pixmap.
    dev->procs.fill_rectangle(dev, 0, 0, 10, 10, rgb(65535, 0, 0));
    dev->procs.sync_output(dev);
    EXPECT_EQ(rgb_at(pm, 5, 5), 0xff0000u);
}

TEST_F(X11Previewer, PropertyFormsAndOrientation)
{
    NEED_DISPLAY('A');
    struct {
        // The second number of the text is the orientation: 90 swaps the axes, while 0 gives the
        // usual flipped page with ty at 792. Eight numbers are accepted, and so are twelve, where
        // the four extra ones leave the matrix as it is. Ten numbers, or text that is no number,
        // make the open fail.
        const char *property;
        int code;
        float xx, xy, yx, yy, tx, ty;
    } cases[] = {
        {"0 90 0 0 612 792 72.0 72.0", 0, 0, 1, 1, 0, 0, 0},
        {"0 0 0 0 612 792 72.0 72.0 1 2 3 4", 0, 1, 0, 0, -1, 0, 792},
        {"0 0 0 0 612 792 72.0 72.0 1 2", qm_error_ioerror, 0, 0, 0, 0, 0, 0},
        {"junk", qm_error_ioerror, 0, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.property);
        make_window(c.property);
        setenv("QUILLVIEW", std::to_string(pwin).c_str(), 1);
        err.clear();
        dev = make(&qdev_x11_device);
        EXPECT_EQ(open(dev), c.code) << err;
        if (c.code == 0) {
            qm_matrix m;
            dev->procs.get_initial_matrix(dev, &m);
            EXPECT_EQ(m.xx, c.xx);
            EXPECT_EQ(m.xy, c.xy);
            EXPECT_EQ(m.yx, c.yx);
            EXPECT_EQ(m.yy, c.yy);
            EXPECT_EQ(m.tx, c.tx);
            EXPECT_EQ(m.ty, c.ty);
            qm_closedevice(dev);
        } else {
            EXPECT_NE(err.find("Cannot get quillview property.\n"), std::string::npos) << err;
        }
        // The reference is dropped whether the open worked or not, while the close above is done
        // only for a device that did open.
        rc_decrement(dev, "X11Test");
        dev = nullptr;
        // Destroyed here because the next make_window overwrites the id.
        XDestroyWindow(peer, pwin);
    }
    setenv("QUILLVIEW", "", 1);
    err.clear();
    dev = make(&qdev_x11_device);
    EXPECT_EQ(open(dev), qm_error_ioerror);
    EXPECT_NE(err.find("Cannot get Window ID from quillview.\n"), std::string::npos) << err;
}

TEST_F(X11Previewer, MalformedColourPropertyFailsTheOpen)
{
    NEED_DISPLAY('A');
    // The first text starts with the wrong word and the second lacks its second number. Either has
    // to stop the open and not merely be passed over.
    for (const char *colors : {"Xcolor 0 1", "Color 0"}) {
        SCOPED_TRACE(colors);
        make_window("0 0 0 0 612 792 72.0 72.0");
        XChangeProperty(peer, pwin, XInternAtom(peer, "QUILLVIEW_COLORS", False), XA_STRING, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char *>(colors),
                        (int)std::strlen(colors));
        XSync(peer, False);
        setenv("QUILLVIEW", std::to_string(pwin).c_str(), 1);
        err.clear();
        // A local copy is used, so dev stays null and TearDown does not touch a device that failed
        // to open.
        qx_device *d = make(&qdev_x11_device);
        EXPECT_EQ(open(d), qm_error_rangecheck);
        EXPECT_NE(err.find("Malformed QUILLVIEW_COLOR property.\n"), std::string::npos) << err;
        rc_decrement(d, "X11Test");
        XDestroyWindow(peer, pwin);
    }
}

TEST_F(X11Previewer, WindowIdWinsOverThePreviewersWindow)
{
    NEED_DISPLAY('A');
    make_window("0 0 0 0 612 792 72.0 72.0");
    Window own = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 300, 200, 0, 0, 0);
    XMapWindow(peer, own);
    XSync(peer, False);
    setenv("QUILLVIEW", std::to_string(pwin).c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(open_72(&qdev_x11_device));
    // The device has to be closed and opened again for the new window to be adopted; the id is
    // stored in between.
    qm_closedevice(dev);
    devtest::Params in(mem());
    long id = (long)own;
    EXPECT_EQ(param_write_long(in.pl(), "WindowID", &id), 0);
    EXPECT_GE(dev->procs.put_params(dev, in.read()), 0);
    ASSERT_EQ(open(dev), 0) << err;
    EXPECT_EQ(xdev()->win, own);
    EXPECT_EQ(dev->width, 300);
    // Taking over another window does not end previewer mode, and QUILLVIEW is still set at this
    // second open.
    EXPECT_EQ(xdev()->ghostview, 1);
    qm_matrix m;
    dev->procs.get_initial_matrix(dev, &m);
    EXPECT_EQ(m.xx, 1.0f);
    // The origin follows the height of the adopted window, 200, and not the 792 of the previewer's
    // property.
    EXPECT_EQ(m.ty, 200.0f);
    // Pages are still announced, to that window.
    send_next();
    EXPECT_EQ(dev->procs.output_page(dev, 1, 1), 0);
}

TEST_F(X11Previewer, WaitEndsWhenThePreviewerGoes)
{
    NEED_DISPLAY('A');
    make_window("0 0 0 0 612 792 72.0 72.0");
    setenv("QUILLVIEW", std::to_string(pwin).c_str(), 1);
    dev = make(&qdev_x11_device);
    ASSERT_EQ(open(dev), 0) << err;
    // No NEXT is ever sent in this test. The disappearance of the window is the one thing that can
    // end the wait in output_page, which then reports an error.
    XDestroyWindow(peer, pwin);
    XSync(peer, False);
    EXPECT_EQ(dev->procs.output_page(dev, 1, 1), qm_error_ioerror);
    // Nothing is drawn on the window that went.
    EXPECT_EQ(dev->procs.fill_rectangle(dev, 0, 0, 5, 5, 0), qm_error_ioerror);
}

// Server fonts through the procedures the character cache calls.
struct X11Fonts : X11Test {
    // Fetched from the open device by open_72dpi, so lookup() and the other calls may be used only
    // after it.
    const qx_xfont_procs *procs = nullptr;
    void open_72dpi(const char *extra = "")
    {
        ASSERT_NO_FATAL_FAILURE(open_72(&qdev_x11_device, extra));
        procs = dev->procs.get_xfont_procs(dev);
        ASSERT_NE(procs, nullptr);
    }
    // Builds the matrix from 1000-unit character space to pixels: 12 pixels give 0.012. The y
    // scale is negative because device y runs downwards. A negative py stands for the same size as
    // px. The result is null when no server font fits; otherwise the caller releases it.
    qx_xfont *lookup(const char *name, double px, int encoding = 0, double py = -1)
    {
        const qm_matrix m = {(float)(px / 1000), 0, 0, (float)((py < 0 ? -px : -py) / 1000), 0, 0};
        return procs->lookup_font(dev, (const byte *)name, (uint)std::strlen(name), encoding,
                                  nullptr, &m, mem());
    }
};

TEST_F(X11Fonts, TimesAt12PixelsIsAnIsoServerFont)
{
    NEED_DISPLAY('A');
    open_72dpi("Quillmarker*logExternalFonts: true\n");
    // The font report is compared from the start of err, so messages from the open must go first.
    err.clear();
    qx_xfont *xf = lookup("Times-Roman", 12);
    ASSERT_NE(xf, nullptr) << err;
    // No Adobe-fontspecific Times on A: the ISO8859-1 one, of pixel size 12.
    const std::string prefix = "Using -adobe-times-medium-r-normal--12-";
    EXPECT_EQ(err.compare(0, prefix.size(), prefix), 0) << err;
    EXPECT_NE(err.find("-iso8859-1\n  for Times-Roman at 12 pixels.\n"), std::string::npos) << err;
    // StandardEncoding AE (225) is ISO Latin-1 198; a code with no counterpart is none.
    EXPECT_EQ(procs->char_xglyph(xf, 225, 0, 0, nullptr), 198u);
    EXPECT_EQ(procs->char_xglyph(xf, 'A', 0, 0, nullptr), (qm_glyph)'A');
    EXPECT_EQ(procs->char_xglyph(xf, 226, 0, 0, nullptr), qx_no_xglyph);
    EXPECT_EQ(procs->char_xglyph(xf, qm_no_char, 0, 0, nullptr), qx_no_xglyph);
    qm_point w;
    qm_int_rect box;
    // The third argument is the writing mode: mode 1 has no metrics here, and mode 0 gives a
    // purely horizontal advance.
    EXPECT_EQ(procs->char_metrics(xf, 'A', 1, &w, &box), qm_error_undefined);
    EXPECT_EQ(procs->char_metrics(xf, 'A', 0, &w, &box), 0);
    EXPECT_GT(w.x, 0);
    EXPECT_EQ(w.y, 0);
    // With y running down and the baseline at 0, the top of a capital letter has a negative y.
    EXPECT_LT(box.p.y, 0);
    procs->release(xf, mem());
}

TEST_F(X11Fonts, SizesOutsideTheRangeAndUnknownNamesGetNone)
{
    NEED_DISPLAY('A');
    open_72dpi();
    // The same name works at 12 pixels, so 40 and 5 fail because of their size alone.
    EXPECT_EQ(lookup("Times-Roman", 40), nullptr);
    EXPECT_EQ(lookup("Times-Roman", 5), nullptr);
    EXPECT_EQ(lookup("NoSuchFont", 12), nullptr);
    EXPECT_EQ(lookup("Times-Roman", 12, 7), nullptr);
    // Anamorphic: only the scalable form serves.
    qx_xfont *xf = lookup("Helvetica", 12, 0, 14);
    // Whether the server offers a scalable form is left open, so a null result passes and only a
    // font that was found is released.
    if (xf != nullptr)
        procs->release(xf, mem());
}

TEST_F(X11Fonts, AbuttingCharactersAreOneDrawText)
{
    NEED_DISPLAY('A');
    open_72dpi();
    qx_xfont *xf = lookup("Times-Roman", 12);
    ASSERT_NE(xf, nullptr);
    const qx_color_index black = rgb(0, 0, 0);
    xg_reset_request_counts();
    int x = 20;
    for (int i = 0; i < 13; ++i) {
        qm_point w;
        qm_int_rect box;
        ASSERT_EQ(procs->char_metrics(xf, 'H', 0, &w, &box), 0);
        EXPECT_EQ(procs->render_char(xf, 'H', dev, x, 100, black, 1), 0);
        // Advancing by exactly the character's width lets the next one continue the same string.
        // The text is held back, so no request is counted until sync_output sends the thirteen
        // characters at once.
        x += (int)w.x;
    }
    EXPECT_EQ(xg_request_count(XG_DRAW_TEXT), 0);
    dev->procs.sync_output(dev);
    EXPECT_EQ(xg_request_count(XG_DRAW_TEXT), 1);
    // Every character one pixel apart: twelve items fill a request.
    xg_reset_request_counts();
    x = 20;
    for (int i = 0; i < 13; ++i) {
        qm_point w;
        qm_int_rect box;
        ASSERT_EQ(procs->char_metrics(xf, 'H', 0, &w, &box), 0);
        EXPECT_EQ(procs->render_char(xf, 'H', dev, x, 200, black, 1), 0);
        // The extra pixel ends the string, so each character becomes an item of its own. Thirteen
        // items at twelve a request make two requests.
        x += (int)w.x + 1;
    }
    dev->procs.sync_output(dev);
    EXPECT_EQ(xg_request_count(XG_DRAW_TEXT), 2);
    // Something was drawn where the first run stood.
    bool inked = false;
    // The baseline is at y 100, so the letters stand in the rows just above it. One black pixel is
    // enough, since the exact shapes depend on the server's fonts.
    for (int yy = 85; yy < 100 && !inked; ++yy)
        for (int xx = 20; xx < 30 && !inked; ++xx)
            inked = rgb_at(xdev()->win, xx, yy) == 0;
    EXPECT_TRUE(inked);
    procs->release(xf, mem());
}

// A user-defined font named Times-Roman shown at 12 pixels: the character
// cache finds the server font, so no character is built.
int builds = 0;
qm_glyph char_as_glyph(qm_font *, qm_char chr, int) { return (qm_glyph)chr; }
// Knows just the one letter the test shows. The string returned points at static storage, so it
// stays valid after the call, and its size of 1 leaves out the terminating zero.
int glyph_letter(qm_font *, qm_glyph glyph, qm_const_string *pstr)
{
    static const char letters[] = "H";
    if (glyph != 'H')
        return qm_error_undefined;
    pstr->data = reinterpret_cast<const byte *>(letters);
    pstr->size = 1;
    return 0;
}
int count_build(qm_text_enum_t *, qm_state *, qm_font *, qm_char, qm_glyph)
{
    ++builds;
    return 1;
}

TEST_F(X11Fonts, ShowUsesTheServerFontWithoutBuildingCharacters)
{
    NEED_DISPLAY('A');
    open_72dpi("Quillmarker*logExternalFonts: true\n");
    qm_state *pgs = qm_state_alloc(mem());
    ASSERT_NE(pgs, nullptr);
    ASSERT_GE(qm_setdevice(pgs, dev), 0);
    qm_font_dir *dir = qm_font_dir_alloc2(mem(), mem());
    ASSERT_NE(dir, nullptr);
    qm_font_procs fprocs = qm_font_procs_default;
    fprocs.encode_char = char_as_glyph;
    fprocs.build_char = count_build;
    fprocs.glyph_name = glyph_letter;
    qm_font_base *f = qm_font_base_alloc(mem(), &st_qm_font_base, &fprocs, dir, "X11Fonts");
    ASSERT_NE(f, nullptr);
    f->FontType = ft_user_defined;
    // The font has 1000 units to the em, so qm_scalefont by 12 on this 72 dpi page gives 12
    // pixels, a size the server has.
    f->FontMatrix = f->orig_FontMatrix = {0.001f, 0, 0, 0.001f, 0, 0};
    const char name[] = "Times-Roman";
    // The name is what ties this font to the server's Times-Roman. It is stored with a length,
    // without the terminating zero.
    std::memcpy(f->key_name.chars, name, sizeof name - 1);
    f->key_name.size = sizeof name - 1;
    f->font_name = f->key_name;
    f->encoding_index = f->nearest_encoding_index = 0;
    f->FontBBox[2] = f->FontBBox[3] = 1000;
    f->PaintType = 0;
    // Widths from the bitmaps, and bitmaps at the exact size: the cases in
    // which the character cache asks the device for a platform font.
    f->BitmapWidths = true;
    f->ExactSize = f->InBetweenSize = f->TransformedChar = fbit_use_bitmaps;
    ASSERT_GE(qm_definefont(dir, f), 0);
    qm_font *scaled = nullptr;
    ASSERT_GE(qm_scalefont(dir, f, 12, &scaled), 0);
    ASSERT_GE(qm_setfont(pgs, scaled), 0);
    ASSERT_GE(qm_moveto(pgs, 20, 700), 0);
    builds = 0;
    err.clear();
    xg_reset_request_counts();
    qm_show_enum penum;
    int code = qm_show_n_init(&penum, pgs, "HHHH", 4);
    ASSERT_GE(code, 0);
    // A render request would mean the font's own procedure draws.
    for (int i = 0; i < 50 && (code = qm_show_next(&penum)) > 0; ++i)
        if (code == 1) {
            ++builds;
            qm_setcharwidth(&penum, pgs, 500, 0);
        }
    EXPECT_EQ(code, 0);
    qm_show_enum_release(&penum, nullptr);
    dev->procs.sync_output(dev);
    EXPECT_EQ(builds, 0);
    EXPECT_NE(err.find("\n  for Times-Roman at 12 pixels.\n"), std::string::npos) << err;
    // The four letters abut, so they travel in a single request, sent by the sync above.
    EXPECT_EQ(xg_request_count(XG_DRAW_TEXT), 1);
    qm_state_free(pgs);
    qm_font_dir_free(dir);
}

TEST_F(X11Fonts, OtherTargetsGetTheGlyphAsAMask)
{
    NEED_DISPLAY('A');
    open_72dpi();
    qx_xfont *xf = lookup("Times-Roman", 12);
    ASSERT_NE(xf, nullptr);
    qmtest::RecordingDevice *rec = qmtest::make_recording_device(
        mem(), &log, 100, 100, qx_dci_rgb(24, 255, 256), qmtest::rec_copy_mono);
    qx_device *target = rec;
    // The last argument says whether the character must be drawn. With 0 the font declines a
    // target that is not its own window device; with 1 it fetches the glyph's bits and passes them
    // to the target's copy_mono.
    EXPECT_EQ(procs->render_char(xf, 'H', target, 10, 50, 0, 0), -1);
    EXPECT_EQ(procs->render_char(xf, 'H', target, 10, 50, 0, 1), 0);
    bool mono = false;
    for (const std::string &l : log)
        mono = mono || l.find("copy_mono") != std::string::npos;
    EXPECT_TRUE(mono) << qmtest::joined(log);
    procs->release(xf, mem());
    // Gives up the recording device, which TearDown does not know about.
    qx_device_retain(target, false);
}

// In these tests dev is a wrapper that turns its own colour indices into those of a window device,
// its target. Window, colormap and pixel values are therefore read from the target.
struct X11Wrappers : X11Test {};

TEST_F(X11Wrappers, MonoIsWhiteWithBlackMarksOnEveryVisual)
{
    for (char which : {'A', 'B', 'C'}) {
        SCOPED_TRACE(std::string(1, which));
        // A server that is not there is passed over with continue, because NEED_DISPLAY would end
        // the test and leave out the others.
        if (!use_display(which))
            continue;
        set_resources("Quillmarker*xResolution: 72\nQuillmarker*yResolution: 72\n");
        dev = make(&qdev_x11mono_device);
        ASSERT_EQ(open(dev), 0) << err;
        qx_device *t = static_cast<qx_device_X_wrapper *>(dev)->target;
        auto *tx = static_cast<qx_device_X *>(t);
        // In this model index 0 is white and index 1 is black, the reverse of a gray scale.
        EXPECT_EQ(dev->procs.fill_rectangle(dev, 0, 0, dev->width, dev->height, 0), 0);
        EXPECT_EQ(dev->procs.fill_rectangle(dev, 10, 10, 5, 5, 1), 0);
        dev->procs.sync_output(dev);
        XColor c{};
        // Raw pixel values are compared with the target's foreground and background, which works
        // on all three visuals without looking up a colormap.
        XImage *im = XGetImage(peer, tx->win, 12, 12, 1, 1, AllPlanes, ZPixmap);
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(XGetPixel(im, 0, 0), tx->foreground);
        XDestroyImage(im);
        im = XGetImage(peer, tx->win, 30, 30, 1, 1, AllPlanes, ZPixmap);
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(XGetPixel(im, 0, 0), tx->background);
        XDestroyImage(im);
        (void)c;
        qm_closedevice(dev);
        rc_decrement(dev, "X11Test");
        dev = nullptr;
        // The next server needs a fresh start: use_display connects only while peer is null, and
        // the property must be deleted through the connection to the server that holds it.
        XDeleteProperty(peer, DefaultRootWindow(peer), XA_RESOURCE_MANAGER);
        resources_set = false;
        XCloseDisplay(peer);
        peer = nullptr;
    }
}

TEST_F(X11Wrappers, ColourModelsMapIndicesToRgb)
{
    struct {
        // Each row gives an index and the colour it must stand for. Gray 2 of 0 to 3 is 2 * 65535
        // / 3 = 43690. 0x3f fills the six low bits, which hold red, and 0x7ff << 21 fills the
        // eleven high bits, which hold green.
        const qx_device_X_wrapper *proto;
        qx_color_index index;
        qx_color_value r, g, b;
    } cases[] = {
        {&qdev_x11cmyk_device, 0xf, 0, 0, 0},          // K set: black whatever C, M, Y
        {&qdev_x11cmyk_device, 0x8, 0, 65535, 65535},  // C alone
        {&qdev_x11cmyk2_device, 0x00, 65535, 65535, 65535},
        {&qdev_x11gray2_device, 2, 43690, 43690, 43690},
        {&qdev_x11gray4_device, 15, 65535, 65535, 65535},
        {&qdev_x11mono_device, 0, 65535, 65535, 65535},
        {&qdev_x11mono_device, 1, 0, 0, 0},
        {&qdev_x11rg16x_device, 0x3f, 65535, 0, 0},
        {&qdev_x11rg32x_device, 0x7ffu << 21, 0, 65535, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.proto->dname) + " " + std::to_string(c.index));
        // The value 1 appears in no expected colour, so a component that the mapping fails to set
        // is noticed.
        qx_color_value rgb3[3] = {1, 1, 1};
        // The mapping runs on the prototype itself, without an open device or a server, which is
        // why this test does not ask for a display.
        EXPECT_LT(c.proto->alt_map_color(const_cast<qx_device_X_wrapper *>(c.proto), c.index, rgb3),
                  0);
        EXPECT_EQ(rgb3[0], c.r);
        EXPECT_EQ(rgb3[1], c.g);
        EXPECT_EQ(rgb3[2], c.b);
    }
}

TEST_F(X11Wrappers, CmykReportsItsOwnModel)
{
    NEED_DISPLAY('A');
    ASSERT_NO_FATAL_FAILURE(open_72(&qdev_x11cmyk_device));
    devtest::Params out(mem());
    ASSERT_EQ(dev->procs.get_params(dev, out.pl()), 0);
    qm_param_list *pl = out.read();
    qm_param_string s{};
    ASSERT_EQ(param_read_name(pl, "ProcessColorModel", &s), 0);
    // The target shows RGB, yet the wrapper must report the model and the name that its own
    // clients see.
    EXPECT_EQ(std::string((const char *)s.data, s.size), "DeviceCMYK");
    ASSERT_EQ(param_read_name(pl, "OutputDevice", &s), 0);
    EXPECT_EQ(std::string((const char *)s.data, s.size), "x11cmyk");
    EXPECT_EQ(dev->color_info.num_components, 4);
}

TEST_F(X11Wrappers, Cmyk8ImageShowsItsOwnColours)
{
    NEED_DISPLAY('A');
    ASSERT_NO_FATAL_FAILURE(open_72(&qdev_x11cmyk8_device));
    auto *tx = static_cast<qx_device_X *>(static_cast<qx_device_X_wrapper *>(dev)->target);
    // Cyan, magenta, yellow and black pixels of 32 bits, C M Y K high to low.
    const byte data[16] = {0xff, 0, 0, 0, 0, 0xff, 0, 0, 0, 0, 0xff, 0, 0, 0, 0, 0xff};
    // The raster is 16 bytes, 4 pixels of 4 bytes. Full ink removes its complement, so cyan, for
    // example, reads back without red as 0x00ffff.
    EXPECT_EQ(dev->procs.copy_color(dev, data, 0, 16, qx_no_bitmap_id, 20, 20, 4, 1), 0);
    dev->procs.sync_output(dev);
    EXPECT_EQ(rgb_at(tx->win, 20, 20, tx->cmap), 0x00ffffu);
    EXPECT_EQ(rgb_at(tx->win, 21, 20, tx->cmap), 0xff00ffu);
    EXPECT_EQ(rgb_at(tx->win, 22, 20, tx->cmap), 0xffff00u);
    EXPECT_EQ(rgb_at(tx->win, 23, 20, tx->cmap), 0x000000u);
}

TEST_F(X11Wrappers, WideGrayImageGoesInBlocksOfTheConversionBuffer)
{
    NEED_DISPLAY('A');
    ASSERT_NO_FATAL_FAILURE(open_72(&qdev_x11gray4_device));
    auto *tx = static_cast<qx_device_X *>(static_cast<qx_device_X_wrapper *>(dev)->target);
    // 500 pixels of 4 bits: 0, 1, ..., 15, 0, ... The target takes 3 bytes a
    // pixel, so 160 pixels fit the 480-byte buffer.
    std::vector<byte> data(250);
    // Two pixels share a byte, the even one in the high half.
    for (int i = 0; i < 500; ++i)
        data[i / 2] |= (byte)((i % 16) << (i % 2 ? 0 : 4));
    xg_reset_request_counts();
    EXPECT_EQ(dev->procs.copy_color(dev, data.data(), 0, 250, qx_no_bitmap_id, 0, 30, 500, 1), 0);
    // 500 pixels in blocks of 160 make three full blocks and one of 20, four images in all.
    EXPECT_EQ(xg_request_count(XG_PUT_IMAGE), 4);
    dev->procs.sync_output(dev);
    EXPECT_EQ(rgb_at(tx->win, 15, 30, tx->cmap), 0xffffffu);
    EXPECT_EQ(rgb_at(tx->win, 16, 30, tx->cmap), 0x000000u);
    // Pixel 499 has the value 499 % 16 = 3, and 3 * 255 / 15 = 51, which is 0x33.
    EXPECT_EQ(rgb_at(tx->win, 499, 30, tx->cmap), 0x333333u);
}

}  // namespace
