// The X11 window devices: x11 and x11alpha draw every page into a window
// (or a previewer's window or pixmap), with an optional backing pixmap and
// an optional page buffer in memory whose changes are copied in batches;
// the wrapper devices emulate other colour models on an x11 device.
// X types appear here only as opaque pointers and ids, so that this header
// can be included without the X headers.
#pragma once

#include "device/bbox_device.h"
#include "device/device_forward.h"

struct _XDisplay;
struct _XGC;
struct qx_x11_font_map;
struct qx_device_memory;

typedef unsigned long qx_xid;  // an X resource id (window, pixmap, colormap, atom, font)

// The update box of batched copies: p inclusive, q exclusive.
struct qx_x11_update {
    int px, py, qx, qy;
    long area;   // of the box
    long total;  // of the rectangles added
    int count;   // rectangles added since the last flush
};

// One run of server-font text waiting for one XDrawText.
inline constexpr int QX_X11_TEXT_ITEMS = 12;
inline constexpr int QX_X11_TEXT_CHARS = 25;
struct qx_x11_text_item {
    int first;  // index of the first character in chars
    int nchars;
    int delta;  // gap from the end of the previous item
    qx_xid font;
};

// A standard colormap (maximum and multiplier per component, base pixel).
struct qx_x11_std_cmap {
    unsigned long red_max, red_mult, green_max, green_mult, blue_max, blue_mult, base_pixel;
};
// The quick form of one component of a standard colormap.
struct qx_x11_cmap_values {
    int cv_shift;     // 16 - log2(max + 1)
    int pixel_shift;  // log2 of the multiplier
    unsigned short nearest[64];
};
struct qx_x11_dynamic_color {
    unsigned short r, g, b;
    unsigned long pixel;
    bool defined;  // false: the server refused it
    qx_x11_dynamic_color *next;
};
struct qx_x11_rgb_entry {
    unsigned short rgb[3];
    bool defined;
};

// The colour manager.
struct qx_x11_cman {
    unsigned short num_rgb;  // values per component the display shows
    unsigned short color_mask[3];
    unsigned short match_mask[3];
    struct {
        qx_x11_std_cmap *map;  // null when none
        bool free_map;         // allocated by the device
        bool fast;             // all three components have the quick form
        qx_x11_cmap_values red, green, blue;
    } std_cmap;
    struct {
        qx_x11_rgb_entry *values;
        int size;
    } color_to_rgb;
    unsigned long *dither_ramp;  // cube (size^3) or gray ramp
    int ramp_size;               // entries of dither_ramp
    struct {
        qx_x11_dynamic_color **colors;
        int size;   // buckets
        int shift;  // hash shift
        int used;
        int max_used;
    } dynamic;
};

struct qx_device_X : qx_device_bbox {
    bool is_buffered;
    bool IsPageDevice;
    long MaxBitmap;
    byte *buffer;
    std::uint32_t buffer_size;
    // The image header of every transfer (an XImage is built from it).
    struct {
        int byte_order_msb, bitmap_bit_order_msb, bitmap_unit, bitmap_pad, depth, bits_per_pixel;
    } image;
    _XDisplay *dpy;
    void *scr;    // Screen *
    void *vinfo;  // XVisualInfo *, from XGetVisualInfo
    qx_xid cmap;
    qx_xid win;
    _XGC *gc;
    long pwin;  // WindowID
    qx_xid bpixmap;
    int ghostview;  // numbers read from QUILLVIEW
    qx_xid mwin;    // the previewer's message window
    qm_matrix initial_matrix;
    qx_xid NEXT, PAGE, DONE;
    qx_x11_update update;
    qx_xid dest;
    unsigned long colors_or, colors_and;
    struct {
        qx_xid pixmap;
        _XGC *gc;
        int raster, height;
    } cp;
    struct {
        qx_xid pixmap;
        qx_xid no_tile;  // the 1 x 1 dummy
        qx_bitmap_id id;
        int width, height, raster;
        unsigned long fore_c, back_c;
    } ht;
    struct {
        int function, fill_style;
        qx_xid fid;
        unsigned long back_color, fore_color;
    } gcv;
    unsigned long background, foreground;
    qx_x11_cman cman;
    // Resources.
    unsigned long borderColor;
    int borderWidth;
    char *geometry;
    int maxGrayRamp, maxRGBRamp;
    char *palette;
    char *regularFonts, *symbolFonts, *dingbatFonts;
    qx_x11_font_map *regular_fonts, *symbol_fonts, *dingbat_fonts;
    bool useExternalFonts, useFontExtensions, useScalableFonts, logExternalFonts;
    float xResolution, yResolution;
    bool useBackingPixmap, useXPutImage, useXSetTile;
    bool AlwaysUpdate;
    int MaxTempPixmap, MaxTempImage, MaxBufferedTotal, MaxBufferedArea, MaxBufferedCount;
    struct {
        int item_count, char_count;
        int origin_x, origin_y, x;
        unsigned long color;
        qx_x11_text_item items[QX_X11_TEXT_ITEMS];
        char chars[QX_X11_TEXT_CHARS];
    } text;
};

extern const qm_memory_struct_type_t st_device_X;
extern const qx_device_X qdev_x11_device, qdev_x11alpha_device;

// A wrapper: a forwarding device whose target is an x11 device it makes.
struct qx_device_X_wrapper;
typedef long (*qx_x11_alt_map_color)(qx_device *dev, qx_color_index color, qx_color_value rgb[3]);
struct qx_device_X_wrapper : qx_device_forward {
    qx_color_index color_cache[16];
    qx_x11_alt_map_color alt_map_color;
};

extern const qm_memory_struct_type_t st_device_X_wrapper;
extern const qx_device_X_wrapper qdev_x11cmyk_device, qdev_x11cmyk2_device, qdev_x11cmyk4_device,
    qdev_x11cmyk8_device, qdev_x11gray2_device, qdev_x11gray4_device, qdev_x11mono_device,
    qdev_x11rg16x_device, qdev_x11rg32x_device;
