// The PCL XL vector devices pxlmono and pxlcolor: the device record shared by
// the path and colour writer (dev_pclxl.cpp), the image and bitmap writer
// (pclxl_image.cpp) and the downloaded bitmap font (pclxl_font.cpp).
#pragma once

#include <cstdint>

#include "vector/vector_device.h"

// Path points waiting to be written as one path operator.
inline constexpr int pclxl_max_points = 40;
enum : int { pclxl_points_none = 0, pclxl_points_lines = 1, pclxl_points_curves = 2 };
struct pclxl_point_batch {
    int start_x, start_y;  // the current point before the first point
    int kind;
    int count;
    int pts[pclxl_max_points][2];
};

// The characters of the downloaded font: a hash table of entry numbers (0
// empty, 1 deleted) over entries 2 .. 399, filled and dropped in turn. An
// entry number is also the character's code.
inline constexpr int pclxl_char_slots = 600;
inline constexpr int pclxl_char_entries = 400;
inline constexpr int pclxl_max_chars = 398;
inline constexpr uint pclxl_max_char_size = 5000;
inline constexpr unsigned long pclxl_max_char_bytes = 500000;
struct pclxl_char_cache {
    std::uint16_t table[pclxl_char_slots];
    struct {
        qx_bitmap_id id;
        std::uint32_t size;
    } entries[pclxl_char_entries];
    int next_in, next_out;
    int count;
    unsigned long used;
};

struct qx_device_pclxl : qx_device_vector {
    int MediaPosition;
    bool MediaPosition_set;
    int page_number;
    bool Duplex;
    bool Tumble;
    int CompressMode;
    // What the printer holds, written again only when it changes.
    int written_fill_rule;  // the even-odd path type bit, 0 for nonzero winding
    int written_clip_rule;
    int written_color_space;  // 0 none yet, eGray, eRGB
    uint palette_size;        // 0: the colour space has no palette
    byte palette[768];
    bool pen_is_null;
    bool brush_is_null;
    pclxl_point_batch points;
    pclxl_char_cache chars;
    bool font_selected;  // SetFont written on this page
    int image_rotation;  // the page rotation of the current image: 0, 1 (90), -1 (-90), 2
    bool page_scaled;    // a temporary page scale is in force
    double page_scale_x, page_scale_y;
};

extern const qm_memory_struct_type_t st_device_pclxl;
extern const qx_device_pclxl qdev_pxlmono_device;
extern const qx_device_pclxl qdev_pxlcolor_device;
extern const qx_vector_procs pclxl_vector_procs;

// Page state at open and after each page: the base's remembered state and
// everything above that the printer forgets at BeginPage.
void pclxl_page_init(qx_device_pclxl *xdev);
// SetCursor, page-scaled for coordinates beyond 32767.
int pclxl_set_cursor(qx_device_pclxl *xdev, int x, int y);
void pclxl_set_color_space(qx_device_pclxl *xdev, int space);
// A colour space with an 8-bit palette of size bytes (at most 768).
void pclxl_set_color_palette(qx_device_pclxl *xdev, int space, const byte *palette, uint size);
void pclxl_set_page_origin(stream *s, int x, int y);
void pclxl_set_page_scale(qx_device_pclxl *xdev, double x, double y);
void pclxl_unset_page_scale(qx_device_pclxl *xdev);
// Writes the batched path points; nothing when there are none.
int pclxl_flush_points(qx_device_pclxl *xdev);

// ---- Images and bitmaps --------------------------------------------------------------
qx_proc_copy_mono pclxl_copy_mono;
qx_proc_copy_color pclxl_copy_color;
qx_proc_fill_mask pclxl_fill_mask;
qx_proc_begin_image pclxl_begin_image;
// One ReadImage block of height rows of width bits, data_bit bits into each
// row, rows raster bytes apart, starting at image row first_line.
void pclxl_write_image_data(qx_device_pclxl *xdev, const byte *data, int data_bit, uint raster,
                            uint width_bits, int first_line, int height);
void pclxl_write_begin_image(qx_device_pclxl *xdev, uint width, uint height, uint dw, uint dh);
void pclxl_write_end_image(qx_device_pclxl *xdev);

// ---- The downloaded bitmap font ------------------------------------------------------
// Draws the w x h bitmap with this id as a character at the cursor: 0, or -1
// (nothing written) when it is too large to be a character.
int pclxl_copy_text_char(qx_device_pclxl *xdev, const byte *data, int raster, qx_bitmap_id id,
                         int w, int h);
// The hash-table slot of id: its entry, or where it would go.
int pclxl_char_index(const qx_device_pclxl *xdev, qx_bitmap_id id);
