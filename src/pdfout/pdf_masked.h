// The masked-image converter of the PDF writer: below level 1.3, whose PDF
// has no masked images, an image with a mask (ImageTypes 3 and 4) is drawn
// by the library into a raster of the writer's depth while a one-bit mask
// records the pixels it paints (or receives the image's mask); the raster is
// then written as images clipped to the mask's set pixels, in portions that
// keep each clip path within MaxClipPathSize. At 1.2 and below, whose PDF has
// no shadings, the same converter takes a shading fill: the shading gives
// the outline of each piece it paints (its coverage path), and the raster is
// written clipped to those outlines, or to the mask for pieces without one.
#pragma once

#include "pdfout/pdf_device.h"

struct qx_device_memory;
struct pdf_masked_converter;

// Whether a converter of w × h pixels is small enough to be made: a larger
// masked image keeps its mask as an image mask painted in a Pattern of the
// image instead (as with PatternImagemask), which needs no raster.
// Opens a memory device of proto's kind, w × h, in mem, filled with fill.
int pdf_open_raster(qx_device_memory *mdev, const qx_device_memory *proto, qm_memory_t *mem, int w,
                    int h, qx_color_index fill);
bool pdf_masked_image_converter_fits(const qx_device_pdf *pdev, double w, double h);

// A converter of w × h pixels mapped at (x, y) of the space it is painted
// in; pmat maps its pixels to the content stream's space. need_mask gives it
// a mask; with write_on_close the mask is painted by its own image (the
// converter's painting leaves it alone), else every pixel painted sets it.
// VMerror when the devices cannot be made.
int pdf_setup_masked_image_converter(qx_device_pdf *pdev, qm_memory_t *mem, const qm_matrix *pmat,
                                     pdf_masked_converter **pcvd, bool need_mask, int x, int y,
                                     int w, int h, bool write_on_close);
// Makes the converter one for a shading: with_background when the shading
// paints its whole area (a Background, not shfill); coverage paths are
// moved by -(off_x, off_y) into raster coordinates; the caller has written
// the matrix. With PatternImagemask, pixels recorded in the mask are
// painted through a Pattern of the raster, made with pgs (its CTM set to the
// raster's matrix while the Pattern is begun).
void pdf_converter_set_shading(pdf_masked_converter *cvd, bool has_background, double off_x,
                               double off_y, qm_state *pgs);
// Closes and frees the converter and, when it owns one, its mask.
void pdf_remove_masked_image_converter(qx_device_pdf *pdev, pdf_masked_converter *cvd);
// Writes the raster clipped to the coverage paths since the last dump (the
// whole raster for a shading with a background), else clipped to the
// mask's set pixels.
int pdf_dump_converted_image(qx_device_pdf *pdev, pdf_masked_converter *cvd);
// Dumps, then removes the converter: the dump's result.
int pdf_finish_converted_image(pdf_masked_converter *cvd);
// The raster device to paint into, and the converter of such a device (none
// for any other device).
qx_device *pdf_converter_device(pdf_masked_converter *cvd);
pdf_masked_converter *pdf_converter_of(qx_device *dev);
// For an image whose mask is drawn by the library's generic code: a one-bit
// memory device of w × h that becomes cvd's mask. The generic code frees it
// (finalize, then free from mem); pdf_converter_of_mask finds the converter.
int pdf_converter_make_mask(qm_memory_t *mem, int w, int h, pdf_masked_converter *cvd,
                            qx_device **pmdev);
pdf_masked_converter *pdf_converter_of_mask(qx_device *mdev);
// Maps the converter at (x, y) and sets its matrix.
void pdf_converter_place(pdf_masked_converter *cvd, int x, int y, const qm_matrix *pmat);

// The writing of a raster clipped to a one-bit mask (1 = painted), rows of
// raster bytes from row 0 up, in raster coordinates: "q\n" (unless the caller
// opened it: opened), then portions of
// rows, each "n\n", its runs of set pixels as closed four-point paths and
// "W n\n" before the part of the image it covers (widened by a pixel each
// side), "Q q\n" between portions, "Q\n" at the end. The budget of a
// portion's clip is max(MaxClipPathSize, 100) / 4 changes between clear and
// set pixels.
int pdf_write_image_in_mask_portions(qx_device_pdf *pdev, const byte *image, uint image_raster,
                                     const byte *mask, uint mask_raster, int w, int h, bool opened);
