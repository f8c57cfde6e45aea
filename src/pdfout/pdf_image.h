// Images in the PDF writer: the image writer that turns sample data into an
// inline image or an image XObject (pdf_image_writer.cpp), the image
// enumerator and the masked image types (pdf_image.cpp), the bitmap
// procedures (pdf_bitmap.cpp) and the Type 3 bitmap fonts of glyphs
// (pdf_chars.cpp).
#pragma once

#include "device/image_enum.h"
#include "pdfout/pdf_device.h"
#include "vector/psdf_image.h"

// The names of one image form: full for XObjects, abbreviated inline.
struct pdf_filter_names_t {
    const char *ASCII85Decode, *ASCIIHexDecode, *CCITTFaxDecode, *DCTDecode, *DecodeParms, *Filter,
        *FlateDecode, *LZWDecode, *RunLengthDecode, *JBIG2Decode, *JPXDecode;
};
struct pdf_image_names_t {
    pdf_color_space_names_t color_spaces;
    pdf_filter_names_t filter_names;
    const char *BitsPerComponent, *ColorSpace, *Decode, *Height, *ImageMask, *Interpolate, *Width;
};
extern const pdf_image_names_t pdf_image_names_full, pdf_image_names_short;

// Slot 0 the main stream; slot 1 the lossy alternative (or the colour-key
// mask when there is no alternative); slot 2 the compression chooser; slot
// 3 the colour-key mask when slots 1 and 2 are in use.
struct pdf_image_writer {
    psdf_binary_writer binary[4];
    int alt_writer_count;
    const pdf_image_names_t *pin;
    pdf_resource_t *pres;  // the XObject, or none inline
    int height;            // the rows declared
    cos_stream_t *data;
    const char *end_string;
    cos_dict_t *named;  // the pdfmark-named object, or none
    pdf_resource_t *pres_mask;
};

void pdf_image_writer_init(pdf_image_writer *piw);
int pdf_begin_write_image(qx_device_pdf *pdev, pdf_image_writer *piw, qx_bitmap_id id, int w, int h,
                          cos_dict_t *named, bool in_line);
int pdf_make_alt_stream(qx_device_pdf *pdev, psdf_binary_writer *pbw);
// Closes an alternative stream and frees its data; the slot is cleared.
void pdf_drop_alt_stream(psdf_binary_writer *pbw);
int pdf_begin_image_data(qx_device_pdf *pdev, pdf_image_writer *piw, const qm_pixel_image_t *pim,
                         const cos_value_t *pcsvalue, int alt_index);
int pdf_put_image_values(cos_dict_t *pcd, qx_device_pdf *pdev, const qm_pixel_image_t *pic,
                         const pdf_image_names_t *pin, const cos_value_t *pcsvalue);
int pdf_put_image_filters(cos_dict_t *pcd, qx_device_pdf *pdev, const psdf_binary_writer *pbw,
                          const pdf_image_names_t *pin);
int pdf_complete_image_data(qx_device_pdf *pdev, pdf_image_writer *piw, int data_h, int width,
                            int bits_per_pixel);
int pdf_end_image_binary(qx_device_pdf *pdev, pdf_image_writer *piw, int data_h);
int pdf_choose_compression(pdf_image_writer *piw, bool end_binary);
// 0 an XObject (the caller places it), 1 an inline image was written.
int pdf_end_write_image(qx_device_pdf *pdev, pdf_image_writer *piw);
// Appends to md5 what the writer's streams are set up to be: the number of
// writers and each stream's dictionary, filters included.
int pdf_image_writer_setup_digest(qx_device_pdf *pdev, pdf_image_writer *piw, qm_md5_state_t *md5);
bool pdf_image_writer_has_dct(const pdf_image_writer *piw);
// Frees what a writer holds when its image is given up.
void pdf_image_writer_cancel(qx_device_pdf *pdev, pdf_image_writer *piw);
void pdf_make_bitmap_matrix(qm_matrix *pmat, int x, int y, int w, int h, int h_actual);
void pdf_put_image_matrix(qx_device_pdf *pdev, const qm_matrix *pmat, double y_scale);
int pdf_do_image_by_id(qx_device_pdf *pdev, double scale, const qm_matrix *pimat, bool in_contents,
                       long id);
int pdf_do_image(qx_device_pdf *pdev, const pdf_resource_t *pres, const qm_matrix *pimat,
                 bool in_contents);
int pdf_copy_mask_bits(stream *s, const byte *base, int sourcex, int raster, int w, int h,
                       byte invert);
int pdf_copy_color_bits(stream *s, const byte *base, int sourcex, int raster, int w, int h,
                        int bytes_per_pixel);
// Interleaves num_planes planes of nbytes from offset into chunky order: 0,
// or -1 for an unsupported depth.
int image_flip_planes(byte *buffer, const byte **planes, int offset, int nbytes, int num_planes,
                      int bits_per_sample);

// ---- Bitmaps (pdf_bitmap.cpp) -------------------------------------------------------
qx_proc_copy_mono qdev_pdf_copy_mono;
qx_proc_copy_color qdev_pdf_copy_color;
qx_proc_fill_mask qdev_pdf_fill_mask;
// Modes: 0 an ordinary image, 2 an image made from a shading, 1 a pattern
// tile in its own XObject, -1 a pattern tile inline in the pattern's content.
int pdf_copy_mask_data(qx_device_pdf *pdev, const byte *base, int sourcex, int raster,
                       qx_bitmap_id id, int x, int y, int w, int h, qm_image1_t *pim,
                       pdf_image_writer *piw, int for_pattern);
int pdf_copy_color_data(qx_device_pdf *pdev, const byte *base, int sourcex, int raster,
                        qx_bitmap_id id, int x, int y, int w, int h, qm_image1_t *pim,
                        pdf_image_writer *piw, int for_pattern);

// ---- Bitmap glyphs (pdf_chars.cpp) ---------------------------------------------------
// Notes the show enumerator so that its glyph bitmaps become glyphs.
qx_proc_text_begin qdev_pdf_text_begin;
// The head of a glyph's char proc: its width, "d1" with the bitmap's box
// and the "cm" that places the w x h bitmap at its offsets from the origin.
void pdf_write_char_proc_head(stream *s, double width, int w, int h, int x_offset, int y_offset);
// Text is being shown (glyph bitmaps become Type 3 glyphs).
bool pdf_text_is_active(const qx_device_pdf *pdev);
// A text run is pending in the current content stream, its glyphs filled
// with color: a glyph of that colour continues it without other content.
bool pdf_text_run_continues(const qx_device_pdf *pdev, qx_color_index color);
// Writes a glyph bitmap as a char proc of a bitmap font and shows it: 0, 1
// when the bitmap is not taken as a glyph, or an error.
int pdf_copy_mono_glyph(qx_device_pdf *pdev, const byte *base, int raster, qx_bitmap_id id, int x,
                        int y, int w, int h);

// ---- Images (pdf_image.cpp) ---------------------------------------------------------
qx_proc_begin_typed_image qdev_pdf_begin_typed_image;
