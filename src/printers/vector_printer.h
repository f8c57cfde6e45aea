// What the vector page printers (LIPS IV, ESC/Page) share: the switch of the
// colour model a BitsPerPixel put asks for, the gathering of a bitmap's rows
// from any bit offset, the test for images they write themselves and the
// start of such an image, and small device and parameter helpers.
#pragma once

#include <vector>

#include "vector/vector_device.h"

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
bool qx_vector_printer_simple_image(const qm_imager_state *pis, const qm_image1_t *pim,
                                    int format, const qm_int_rect *prect, int *index,
                                    int *ncomp, qm_matrix *m);

// Allocates a vector image enumerator and begins the image on the vector
// base with the printer's procedures: VMerror, or the base's error (the
// enumerator freed).
int qx_vector_printer_begin_image(qx_device_vector *vdev, const qm_imager_state *pis,
                                  const qm_image_common_t *pic, qm_image_format_t format,
                                  const qm_int_rect *prect, const qx_device_color *pdcolor,
                                  const qx_clip_path *pcpath, qm_memory_t *mem,
                                  const qx_image_enum_procs_t *procs, const char *cname,
                                  qdev_vector_image_enum_t **ppie);

// fill_path that writes nothing for an empty path (the library fills one at
// every page end).
int qx_vector_printer_fill_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                                const qx_fill_params *params, const qx_device_color *pdcolor,
                                const qx_clip_path *pcpath);

// A C string as a string parameter.
int qx_vector_printer_write_string(qm_param_list *plist, const char *key, const char *str);

// The end of a page whose last bytes are in s: flushed, the base's page state
// reset, the page finished; ioerror when the output failed.
int qx_vector_printer_end_page(qx_device_vector *vdev, stream *s, int num_copies, int flush);

// BitsPerPixel of a put: 0 with *bpp set (8 or 24), 1 when absent, rangecheck
// for another value.
int qx_vector_printer_read_bpp(qm_param_list *plist, int *bpp);
// A BitsPerPixel put applied: the colour model switched and, when the depth
// changed on an open device, the device closed (its result).
int qx_vector_printer_apply_bpp(qx_device *dev, int bpp, int old_depth);

// h rows of row_bytes from byte depth * data_x / 8 of rows raster bytes apart,
// one after the other (colour rasters).
std::vector<byte> qx_vector_printer_gather_rows(const byte *data, int data_x, int raster,
                                                int depth, size_t row_bytes, int h);

// Whether the printer can draw a mask itself: 1 bit deep, and the vector base
// brought the fill colour, clip and logical operation up to date.
bool qx_vector_printer_mask_ready(qx_device_vector *vdev, int depth,
                                  const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                                  qm_logical_op_t lop);
