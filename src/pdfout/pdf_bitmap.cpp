// The bitmap procedures of the PDF writer: one-bit bitmaps with two colours
// (either may be transparent), bitmaps in the device's colour format and
// one-bit masks painted with a colour become PDF images (image masks, gray,
// two-colour Indexed or process-colour images), inline when small, else
// XObjects that a bitmap id lets later calls reuse. The data copiers also
// serve pattern tiles and images made from shadings.
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "color/color_space.h"
#include "device/dcolor.h"
#include "device/device_color.h"
#include "gfx/gstate_parts.h"
#include "halftone/pattern_cache.h"
#include "image/image_type1.h"
#include "pdfout/pdf_image.h"
#include "pdfout/pdf_pattern.h"
#include "stream/stream_print.h"

namespace {

// The colour as the fill colour and, without a separate stroke colour in
// the output, as the stroke colour too.
int set_image_color(qx_device_pdf *pdev, qx_color_index c)
{
    // Each colour has its own saved state and process-colour flag, so fill and stroke are set by
    // separate calls. A failure on the fill skips the stroke and is what the caller gets.
    int code = pdf_set_pure_color(pdev, c, &pdev->saved_fill_color, &pdev->fill_used_process_color,
                                  &psdf_set_fill_color_commands);
    if (code >= 0 && !pdev->HaveStrokeColor)
        code = pdf_set_pure_color(pdev, c, &pdev->saved_stroke_color,
                                  &pdev->stroke_used_process_color,
                                  &psdf_set_stroke_color_commands);
    return code;
}

// Sets only the size and the placement matrix, so callers run a qm_image_t_init function first and
// give BitsPerComponent themselves where they need it.
void make_bitmap_image(qm_image1_t *pim, int x, int y, int w, int h)
{
    pim->Width = w;
    pim->Height = h;
    pdf_make_bitmap_matrix(&pim->ImageMatrix, x, y, w, h, h);
}

// Null stands for a component count other than 1, 3 or 4 as well as for a failed allocation. The
// caller owns the reference it gets and must drop it on every way out.
qm_color_space *process_space(qm_memory_t *mem, int ncomp)
{
    switch (ncomp) {
    case 1:
        return qm_cspace_new_DeviceGray(mem);
    case 3:
        return qm_cspace_new_DeviceRGB(mem);
    case 4:
        return qm_cspace_new_DeviceCMYK(mem);
    default:
        return nullptr;
    }
}

// The rows of a pattern tile go bottom up.
void rows_for_pattern(const byte **pbase, int *praster, int h, int for_pattern)
{
    // Only 1 and -1 flip the rows; 0 and 2 keep them. The base moves to the last row and the
    // raster turns negative: with 3 rows of 4 bytes, the base moves by 8 and the raster becomes
    // -4, so rows are read at offsets 8, 4 and 0.
    if (for_pattern != 0 && for_pattern != 2) {
        *pbase += (ptrdiff_t)*praster * (h - 1);
        *praster = -*praster;
    }
}

// The image XObject already written for a bitmap id, or none.
pdf_resource_t *image_of_bitmap(qx_device_pdf *pdev, qx_bitmap_id id)
{
    // Bitmaps without an id all share qx_no_bitmap_id, so a lookup under it could not tell one
    // from another.
    return id == qx_no_bitmap_id ? nullptr : pdf_find_resource_by_qm_id(pdev, resourceXObject, id);
}

// Uses an image written before: the writer refers to it, the page's
// resources name it.
int use_image(qx_device_pdf *pdev, pdf_image_writer *piw, pdf_resource_t *pres)
{
    // The initialization comes first, since the writer is otherwise unset and pres must survive
    // it. A zero result means the same as after writing a new XObject: the caller still has to
    // paint piw->pres.
    pdf_image_writer_init(piw);
    piw->pres = pres;
    pres->where_used |= pdev->used_mask;
    return pdf_add_resource(pdev, pdev->substream_Resources, "/XObject", pres);
}

}  // namespace

// Writes a one-bit mask through the caller's pim and piw. With for_pattern 1 or -1 it is a tile's
// image, inline for -1 and an XObject for 1; otherwise size decides. No colour is set here. A zero
// result leaves an XObject in piw->pres for the caller to use, a positive one means the image went
// inline.
int pdf_copy_mask_data(qx_device_pdf *pdev, const byte *base, int sourcex, int raster,
                       qx_bitmap_id id, int x, int y, int w, int h, qm_image1_t *pim,
                       pdf_image_writer *piw, int for_pattern)
{
    qm_image_t_init_mask_adjust(pim, true, true);
    make_bitmap_image(pim, x, y, w, h);
    bool in_line;
    if (for_pattern == 1 || for_pattern == -1) {
        rows_for_pattern(&base, &raster, h, for_pattern);
        in_line = for_pattern < 0;
        if (in_line)
            stream_puts(pdev->strm, "q ");
    } else {
        // The size is taken over all bits at once, without padding each row: 10 by 10 pixels count
        // as 13 bytes. Widening to 64 bits first keeps the product of large bitmaps from
        // overflowing.
        in_line = ((int64_t)w * h + 7) / 8 < pdev->MaxInlineImageSize;
        // The matrix goes out before the lookup, so it applies equally to an inline image, a new
        // XObject and one found by its id.
        pdf_put_image_matrix(pdev, &pim->ImageMatrix, 1);
        if (!in_line)
            if (pdf_resource_t *pres = image_of_bitmap(pdev, id))
                return use_image(pdev, piw, pres);
    }
    pdf_image_writer_init(piw);
    pdev->ParamCompatibilityLevel = pdev->CompatibilityLevel;
    // An inline image has no object that could be referred to later, so it is begun without the
    // bitmap's id.
    int code =
        pdf_begin_write_image(pdev, piw, in_line ? qx_no_bitmap_id : id, w, h, nullptr, in_line);
    // From here each step runs only if the one before succeeded, and the first error falls through
    // to the cancel below. The filters must be in place before the bits are copied, because the
    // copy writes into binary[0]'s stream.
    if (code >= 0)
        code = psdf_setup_lossless_filters(pdev, &piw->binary[0], pim, in_line);
    if (code >= 0)
        code = pdf_begin_image_data(pdev, piw, pim, nullptr, 0);
    if (code >= 0)
        code = pdf_copy_mask_bits(piw->binary[0].strm, base, sourcex, raster, w, h, 0);
    if (code >= 0)
        code = pdf_end_image_binary(pdev, piw, piw->height);
    if (code < 0) {
        pdf_image_writer_cancel(pdev, piw);
        return code;
    }
    return pdf_end_write_image(pdev, piw);
}

// The counterpart of pdf_copy_mask_data for pixels in the device's own format, with the same
// meaning of for_pattern and of the result. A for_pattern of 2 is placed like 0 but may get other
// filters. The colour space made here is released here on each path.
int pdf_copy_color_data(qx_device_pdf *pdev, const byte *base, int sourcex, int raster,
                        qx_bitmap_id id, int x, int y, int w, int h, qm_image1_t *pim,
                        pdf_image_writer *piw, int for_pattern)
{
    const int depth = pdev->color_info.depth;
    const int bytes_per_pixel = depth >> 3;
    const int ncomp = pdev->color_info.num_components;
    // Pixels are copied as whole bytes, one for each component: depth 24 with 3 components passes,
    // while depth 16 with 3 gives 2 bytes against 3 and is refused.
    if ((depth & 7) != 0 || bytes_per_pixel != ncomp)
        qm_return_error(qm_error_rangecheck);
    qm_color_space *pcs = process_space(pdev->memory, ncomp);
    if (pcs == nullptr)
        qm_return_error(qm_error_VMerror);
    qm_image_t_init_adjust(pim, pcs, true);
    make_bitmap_image(pim, x, y, w, h);
    pim->BitsPerComponent = 8;
    // Computed in 64 bits: 30000 by 30000 pixels of 3 bytes make 2700000000, more than a 32-bit
    // int holds.
    const int64_t size = (int64_t)w * bytes_per_pixel * h;
    bool in_line;
    int code = 0;
    if (for_pattern == 1 || for_pattern == -1) {
        rows_for_pattern(&base, &raster, h, for_pattern);
        in_line = for_pattern < 0;
        if (in_line)
            stream_puts(pdev->strm, "q ");
    } else {
        in_line = size < pdev->MaxInlineImageSize;
        pdf_put_image_matrix(pdev, &pim->ImageMatrix, 1);
        if (!in_line)
            if (pdf_resource_t *pres = image_of_bitmap(pdev, id)) {
                // This return bypasses the release after the image is written, so the reference is
                // dropped here.
                rc_decrement_only_cs(pcs, "pdf_copy_color_data");
                return use_image(pdev, piw, pres);
            }
    }
    pdf_image_writer_init(piw);
    pdev->ParamCompatibilityLevel = pdev->CompatibilityLevel;
    cos_value_t cs_value;
    code = pdf_begin_write_image(pdev, piw, in_line ? qx_no_bitmap_id : id, w, h, nullptr, in_line);
    if (code >= 0)
        code = pdf_color_space_named(pdev, &cs_value, nullptr, pcs, &piw->pin->color_spaces,
                                     in_line, nullptr, 0);
    // Only for_pattern 2 with at least 512000 bytes takes the general image filters: 400 by 400
    // RGB pixels are 480000 bytes and stay with the lossless ones, 500 by 400 are 600000 and do
    // not.
    if (code >= 0)
        code = for_pattern == 2 && size >= 512000
                   ? psdf_setup_image_filters(pdev, &piw->binary[0], pim, nullptr, nullptr, false,
                                              in_line)
                   : psdf_setup_lossless_filters(pdev, &piw->binary[0], pim, in_line);
    if (code >= 0)
        code = pdf_begin_image_data(pdev, piw, pim, &cs_value, 0);
    if (code >= 0)
        code =
            pdf_copy_color_bits(piw->binary[0].strm, base, sourcex, raster, w, h, bytes_per_pixel);
    if (code >= 0)
        code = pdf_end_image_binary(pdev, piw, piw->height);
    // This is the space made above, released whether or not the writing succeeded. Clearing the
    // field keeps the caller's pim from holding a pointer to a space it has no reference to.
    rc_decrement_only_cs(pim->ColorSpace, "pdf_copy_color_data");
    pim->ColorSpace = nullptr;
    if (code < 0) {
        pdf_image_writer_cancel(pdev, piw);
        return code;
    }
    return pdf_end_write_image(pdev, piw);
}

namespace {

// The colour of a mask: a pure colour, or (pattern non-null) a tiling-pattern
// colour, set as the fill colour and, without a separate stroke colour in the
// output, as the stroke colour too.
int set_mask_color(qx_device_pdf *pdev, qx_color_index c, const qx_device_color *pattern)
{
    // A pattern takes precedence, and c is then ignored; qdev_pdf_fill_mask passes
    // qx_no_color_index for it.
    if (pattern == nullptr)
        return set_image_color(pdev, c);
    int code = pdf_set_mask_pattern_color(pdev, pattern, &pdev->saved_fill_color,
                                          &psdf_set_fill_color_commands);
    // The flag describes a pure process colour, which the pattern has just replaced.
    if (code >= 0)
        pdev->fill_used_process_color = false;
    if (code >= 0 && !pdev->HaveStrokeColor) {
        code = pdf_set_mask_pattern_color(pdev, pattern, &pdev->saved_stroke_color,
                                          &psdf_set_stroke_color_commands);
        pdev->stroke_used_process_color = false;
    }
    // An error goes back unchanged, since qdev_pdf_fill_mask looks for rangecheck to fall back to
    // the default.
    return code;
}

// pattern: the tiling-pattern colour that paints the 1 bits (zero is then
// transparent), or none.
int copy_mono(qx_device_pdf *pdev, const byte *base, int sourcex, int raster, qx_bitmap_id id,
              int x, int y, int w, int h, qx_color_index zero, qx_color_index one,
              const qx_clip_path *pcpath, const qx_device_color *pattern = nullptr)
{
    int code;
    // The clip goes into the page's contents, so the page is opened first. This comes before any
    // glyph or image is written, which must be drawn under the new clip.
    if (pdf_must_put_clip_path(pdev, pcpath)) {
        if ((code = pdf_open_page(pdev, PDF_IN_STREAM)) < 0 ||
            (code = pdf_put_clip_path(pdev, pcpath)) < 0)
            return code;
    }
    // With a pattern both indexes are also qx_no_color_index, so the pattern has to be tested too,
    // or such masks would draw nothing.
    if (zero == qx_no_color_index && one == qx_no_color_index && pattern == nullptr)
        return 0;
    // A glyph needs transparent 0 bits and an id to be found by. It also needs sourcex 0, because
    // pdf_copy_mono_glyph takes no bit offset and reads each row from its start.
    if (zero == qx_no_color_index && id != qx_no_bitmap_id && sourcex == 0 &&
        pdf_text_is_active(pdev)) {
        // A glyph of the pending run's colour joins the run; any other
        // content first ends it.
        const qx_color_index color = pattern == nullptr ? one : qx_no_color_index;
        // pdf_do_char_image copies this into the run when it starts one, so it must be set before
        // the glyph is shown. For a pattern it is qx_no_color_index, which pdf_text_run_continues
        // never accepts, so the pattern colour is set again for each glyph.
        pdev->text_run.glyph_color = color;
        if (!pdf_text_run_continues(pdev, color) &&
            ((code = pdf_open_page(pdev, PDF_IN_STREAM)) < 0 ||
             (code = set_mask_color(pdev, one, pattern)) < 0))
            return code;
        code = pdf_copy_mono_glyph(pdev, base, raster, id, x, y, w, h);
        // 1 is the only result that means nothing was written; 0 is a glyph shown and a negative
        // value an error, and both are final.
        if (code != 1)
            return code;
        // Not a glyph after all: an image mask.
    }
    if ((code = pdf_open_page(pdev, PDF_IN_STREAM)) < 0)
        return code;
    qm_image1_t image;
    byte invert = 0;
    bool mask = false;
    char indexed[120];
    // An empty string also serves as the sign, tested below, that plain DeviceGray is enough. The
    // longest text, for CMYK, has 25 characters before the digits, 16 digits and 2 after them,
    // well within the buffer.
    indexed[0] = 0;
    qm_color_space *pcs = nullptr;
    if (zero == qx_no_color_index || one == qx_no_color_index) {
        mask = true;
        // When both colours are missing, the pattern case, this is true as well, so the pattern
        // paints the 1 bits.
        const bool paint_ones = zero == qx_no_color_index;
        if ((code = set_mask_color(pdev, paint_ones ? one : zero, pattern)) < 0)
            return code;
        // Decode [0 1]: 0 bits paint, so the bits are inverted to paint the 1s.
        invert = paint_ones ? 0xff : 0;
        qm_image_t_init_mask_adjust(&image, false, true);
    } else {
        pcs = qm_cspace_new_DeviceGray(pdev->memory);
        if (pcs == nullptr)
            qm_return_error(qm_error_VMerror);
        qm_image_t_init_adjust(&image, pcs, true);
        const qx_color_index black = qx_device_black(pdev), white = qx_device_white(pdev);
        // Here the bits already are gray samples, 0 for black and 1 for white. In the opposite
        // case inverting them gives the same result without a palette.
        if (zero == black && one == white) {
            invert = 0;
        } else if (zero == white && one == black) {
            invert = 0xff;
        } else {
            // Two colours: an Indexed space of the process colours.
            const int ncomp = pdev->color_info.num_components;
            const char *base_name = ncomp == 1   ? "DeviceGray"
                                    : ncomp == 3 ? "DeviceRGB"
                                                 : "DeviceCMYK";
            int len = std::snprintf(indexed, sizeof indexed, "[/Indexed /%s 1 <", base_name);
            // The order matters: palette entry 0 is the colour of the 0 bits, entry 1 that of the
            // 1 bits, which is why the bits are not inverted here.
            for (qx_color_index c : {zero, one}) {
                const qx_color_index a = psdf_adjust_color_index(pdev, c);
                // Components are taken from the highest byte down. An RGB index of 0xff8000 gives
                // ff, 80 and 00, so with 0x0000ff as the second colour the palette reads
                // <ff80000000ff>.
                for (int k = ncomp - 1; k >= 0; --k)
                    len += std::snprintf(indexed + len, sizeof indexed - (size_t)len, "%02x",
                                         (uint)((a >> (8 * k)) & 0xff));
            }
            std::snprintf(indexed + len, sizeof indexed - (size_t)len, ">]");
            pdev->procsets |= ImageI;
        }
    }
    make_bitmap_image(&image, x, y, w, h);
    image.BitsPerComponent = 1;
    // Here each row is padded to whole bytes, as in the data: 10 by 10 pixels take 2 bytes a row,
    // 20 in all.
    const bool in_line = (int64_t)h * ((w + 7) >> 3) < pdev->MaxInlineImageSize;
    // An inline image is drawn as it is written, so its matrix must precede it. For an XObject the
    // matrix is handed to pdf_do_image at the end instead.
    if (in_line)
        pdf_put_image_matrix(pdev, &image.ImageMatrix, 1);
    pdf_image_writer writer;
    pdf_image_writer_init(&writer);
    // No id is given even for an XObject: its data and colour space depend on the two colours as
    // well as on the bitmap, so the id alone would not identify it.
    code = pdf_begin_write_image(pdev, &writer, qx_no_bitmap_id, w, h, nullptr, in_line);
    cos_value_t cs_value;
    // A mask has no colour space: cs_value stays unset for it, and null is passed in its place
    // when the image data begins.
    if (code >= 0 && !mask) {
        if (indexed[0] != 0)
            cos_c_string_value(&cs_value, indexed);
        else
            code = pdf_color_space_named(pdev, &cs_value, nullptr, pcs, &writer.pin->color_spaces,
                                         in_line, nullptr, 0);
    }
    pdev->ParamCompatibilityLevel = pdev->CompatibilityLevel;
    if (code >= 0)
        code = psdf_setup_image_filters(pdev, &writer.binary[0], &image, nullptr, nullptr, true,
                                        in_line);
    if (code >= 0)
        code = pdf_begin_image_data(pdev, &writer, &image, mask ? nullptr : &cs_value, 0);
    if (code >= 0)
        code = pdf_copy_mask_bits(writer.binary[0].strm, base, sourcex, raster, w, h, invert);
    if (code >= 0)
        code = pdf_end_image_binary(pdev, &writer, writer.height);
    // Masks never made a space. The release stands before the error check so that both outcomes
    // pass through it.
    if (pcs != nullptr)
        rc_decrement_only_cs(pcs, "pdf_copy_mono");
    if (code < 0) {
        pdf_image_writer_cancel(pdev, &writer);
        return code;
    }
    code = pdf_end_write_image(pdev, &writer);
    // Zero means an XObject that still has to be painted; a positive result is an inline image
    // already in the contents, reported to the caller as plain success.
    if (code == 0)
        return pdf_do_image(pdev, writer.pres, &image.ImageMatrix, true);
    return code < 0 ? code : 0;
}

}  // namespace

int qdev_pdf_copy_mono(qx_device *dev, const byte *base, int sourcex, int raster, qx_bitmap_id id,
                       int x, int y, int w, int h, qx_color_index zero, qx_color_index one)
{
    // Empty bitmaps stop here, before the glyph path, where show_char_proc divides by w and h.
    if (w <= 0 || h <= 0)
        return 0;
    return copy_mono(pdfdev(dev), base, sourcex, raster, id, x, y, w, h, zero, one, nullptr);
}

int qdev_pdf_fill_mask(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                       int x, int y, int w, int h, const qx_device_color *pdcolor, int depth,
                       qm_logical_op_t lop, const qx_clip_path *pcpath)
{
    if (w <= 0 || h <= 0)
        return 0;
    // A mask painted with a tiling pattern is an image mask (or glyph) in
    // the Pattern colour; masks of more than one bit, other colours and
    // patterns the output cannot express go to the default.
    const bool pattern = qx_dc_is_pattern1_color(pdcolor) || pdcolor->type == &qx_dc_pure_masked;
    if (depth == 1 && (qx_dc_is_pure(pdcolor) || pattern)) {
        // The 0 bits are transparent in either case. A pure colour travels as the index for the 1
        // bits, a pattern as the separate last argument.
        const int code = copy_mono(pdfdev(dev), data, data_x, raster, id, x, y, w, h,
                                   qx_no_color_index,
                                   pattern ? qx_no_color_index : pdcolor->colors.pure, pcpath,
                                   pattern ? pdcolor : nullptr);
        // Only a rangecheck on a pattern goes on to the default procedure; any other result,
        // including a rangecheck for a pure colour, is final.
        if (code != qm_error_rangecheck || !pattern)
            return code;
    }
    return qx_default_fill_mask(dev, data, data_x, raster, id, x, y, w, h, pdcolor, depth, lop,
                                pcpath);
}

int qdev_pdf_copy_color(qx_device *dev, const byte *base, int sourcex, int raster, qx_bitmap_id id,
                        int x, int y, int w, int h)
{
    if (w <= 0 || h <= 0)
        return 0;
    qx_device_pdf *pdev = pdfdev(dev);
    int code = pdf_open_page(pdev, PDF_IN_STREAM);
    if (code < 0)
        return code;
    // This procedure gets no clip path from its caller, hence the null. It must follow the opening
    // of the page and precede the image's matrix, which pdf_copy_color_data writes.
    if ((code = pdf_put_clip_path(pdev, nullptr)) < 0)
        return code;
    qm_image1_t image;
    pdf_image_writer writer;
    code = pdf_copy_color_data(pdev, base, sourcex, raster, id, x, y, w, h, &image, &writer, 0);
    // The matrix argument is null because pdf_copy_color_data has already written it; giving it
    // again would apply the placement twice.
    if (code == 0)
        return pdf_do_image(pdev, writer.pres, nullptr, true);
    return code < 0 ? code : 0;
}
