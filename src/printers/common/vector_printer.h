// What the vector page printers (LIPS IV, ESC/Page) share: their device
// table, open and close, the switch of the colour model a BitsPerPixel put
// asks for, the gathering of a bitmap's rows from any bit offset, the start
// of a mask, the test for images they write themselves and the start, rows
// and end of such an image, and small device and parameter helpers.
#pragma once

#include <cstdio>
#include <vector>

#include "base/param_list.h"
#include "vector/vector_device.h"

// fill_path that writes nothing for an empty path (the library fills one at
// every page end).
qx_proc_fill_path qx_vector_printer_fill_path;

// The device table a vector printer starts from: the vector base draws
// rectangles, paths, trapezoids, parallelograms and triangles and the page
// device is the printer itself. The printer names
// its open, output, close, colour mapping, bitmaps, masks, images and
// parameters.
constexpr qx_device_procs qx_vector_printer_procs()
{
    qx_device_procs p{};
    p.fill_rectangle = qdev_vector_fill_rectangle;
    p.get_page_device = qx_page_device_get_page_device;
    p.fill_path = qx_vector_printer_fill_path;
    p.stroke_path = qdev_vector_stroke_path;
    p.fill_trapezoid = qdev_vector_fill_trapezoid;
    p.fill_parallelogram = qdev_vector_fill_parallelogram;
    p.fill_triangle = qdev_vector_fill_triangle;
    return p;
}

// The open of a vector printer: its vector procedures set, the output file
// opened with a 512-byte buffer and open_options, the vector state reset.
int qx_vector_printer_open(qx_device_vector *vdev, const qx_vector_procs *procs, int open_options);
// The close: what a page left in the stream is flushed, write_job_end puts
// the job's end straight into the file, and the file is closed. Without an
// output stream the file is closed alone.
int qx_vector_printer_close(qx_device_vector *vdev,
                            void (*write_job_end)(qx_device_vector *vdev, FILE *f));

// The pure colour index as the fill colour, through the printer's setfillcolor.
int qx_vector_printer_set_fill_color(qx_device_vector *vdev, qx_color_index color);

// The start of fill_mask: true when the printer draws the mask itself (one
// of some area, 1 bit deep, with the fill colour, clip and logical operation
// brought up to date); else *code is 0 for an empty mask or the result of the
// library's drawing of it.
bool qx_vector_printer_draws_mask(qx_device *dev, const byte *data, int data_x, int raster,
                                  qx_bitmap_id id, int x, int y, int w, int h,
                                  const qx_device_color *pdcolor, int depth, qm_logical_op_t lop,
                                  const qx_clip_path *pcpath, int *code);

// Depth 8: gray, max_gray and max_color 1000, 5 and 2 dither levels; depth
// 24: RGB, 255 and 256 levels. The colour procedures are chosen again.
void qx_vector_printer_set_color_model(qx_device *dev, int bits_per_pixel);

// h rows of w bits from bit data_x of rows raster bytes apart, packed one
// after the other at (w + 7) / 8 bytes a row; when padded, zero bytes follow
// up to that row size rounded up to a multiple of 4, times h.
std::vector<byte> qx_vector_printer_gather_bits(const byte *data, int data_x, int raster, int w,
                                                int h, bool padded);

// ioerror when the output stream failed, else 0.
int qx_vector_printer_stream_error(stream *s);

// Whether the printer writes the image itself: no source rectangle, chunky
// data or a single plane, a mask or (without CombineWithColor) DeviceGray
// with Decode [0 1] or [1 0] or DeviceRGB with [0 1 0 1 0 1], and an
// ImageMatrix with an inverse. Then *m is image space to device space;
// *index the device space index (-1 for a mask), *ncomp the components.
bool qx_vector_printer_simple_image(const qm_imager_state *pis, const qm_image1_t *pim, int format,
                                    const qm_int_rect *prect, int *index, int *ncomp, qm_matrix *m);

// Allocates a vector image enumerator and begins the image on the vector
// base with the printer's procedures: VMerror, or the base's error (the
// enumerator freed).
int qx_vector_printer_begin_image(qx_device_vector *vdev, const qm_imager_state *pis,
                                  const qm_image_common_t *pic, qm_image_format_t format,
                                  const qm_int_rect *prect, const qx_device_color *pdcolor,
                                  const qx_clip_path *pcpath, qm_memory_t *mem,
                                  const qx_image_enum_procs_t *procs, const char *cname,
                                  qdev_vector_image_enum_t **ppie);

// The rows of a plane_data call the image takes: height limited to the rows
// left, which *rows_used is told; the bounding-box device's enumerator, when
// there is one, is given them by qx_vector_printer_bbox_rows (its error or 0).
int qx_vector_printer_image_rows(qdev_vector_image_enum_t *pie, int height, int *rows_used);
int qx_vector_printer_bbox_rows(qdev_vector_image_enum_t *pie, const qx_image_plane_t *planes,
                                int height);
// The end of a plane_data call that wrote height rows into s: ioerror when
// the stream failed, else 1 when the image is complete and 0 when not.
int qx_vector_printer_rows_written(qdev_vector_image_enum_t *pie, int height, stream *s);
// The end of an image whose last bytes are in s: missing rows padded with
// white, the enumerator freed; its error, or ioerror when the stream failed.
int qx_vector_printer_end_image(qx_device_vector *vdev, qdev_vector_image_enum_t *pie,
                                bool draw_last, stream *s);

// A C string as a string parameter.
int qx_vector_printer_write_string(qm_param_list *plist, const char *key, const char *str);

// The end of a page whose last bytes are in s: flushed, the base's page state
// reset, the page finished; ioerror when the output failed.
int qx_vector_printer_end_page(qx_device_vector *vdev, stream *s, int num_copies, int flush);

// A put of a vector printer's parameters: each error is signalled on its key
// and the last is kept.
struct qx_vector_printer_put {
    qm_param_list *plist;
    int ecode = 0;
    int operator()(const char *key, int code)
    {
        if (code < 0) {
            param_signal_error(plist, key, code);
            ecode = code;
        }
        return code;
    }
    // BitsPerPixel: true with *bpp set when the put gives 8 or 24; another
    // value is a rangecheck.
    bool read_bpp(int *bpp);
    // After the printer's own keys: the last error, else the vector base's put.
    int finish(qx_device *dev);
};

// A BitsPerPixel put applied: the colour model switched and, when the depth
// changed on an open device, the device closed (its result).
int qx_vector_printer_apply_bpp(qx_device *dev, int bpp, int old_depth);

// h rows of row_bytes from byte depth * data_x / 8 of rows raster bytes apart,
// one after the other (colour rasters).
std::vector<byte> qx_vector_printer_gather_rows(const byte *data, int data_x, int raster, int depth,
                                                size_t row_bytes, int h);
