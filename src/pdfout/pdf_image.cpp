// Sampled images on the PDF writer: each image is written natively (inline
// or as an image XObject, through the image writer) or handed to the
// library's default image code, which renders it into bitmaps and
// rectangles that come back through the bitmap procedures. Masked images:
// ImageType 3 gives a mask XObject and the image's /Mask, ImageType 103 an
// /SMask, ImageType 4 a colour-key /Mask or, for a one-bit image whose key
// is one of its two values, an image mask.
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "color/color_space.h"
#include "device/dcolor.h"
#include "device/device_color.h"
#include "device/device_forward.h"
#include "device/imager_head.h"
#include "gfx/gstate.h"
#include "gfx/gstate_parts.h"
#include "image/image_enum_default.h"
#include "image/image_type1.h"
#include "image/image_type3.h"
#include "image/image_type3x.h"
#include "image/image_type4.h"
#include "pdfout/pdf_image.h"
#include "pdfout/pdf_mark.h"
#include "pdfout/pdf_masked.h"
#include "pdfout/pdf_pattern.h"
#include "stream/stream_print.h"

namespace {

// What the end of an image does with its XObject.
enum : int { USE_AS_MASK = 0, USE_AS_IMAGE = 1, USE_AS_PATTERN = 2 };
// The largest image (in bytes of samples) kept until its end to be
// compared with the images before it.
constexpr int64_t PDF_IMAGE_KEPT_ROWS_MAX = 16 << 20;
// Contexts of pdf_begin_typed_image.
enum : int { PDF_IMAGE_DEFAULT = 0, PDF_IMAGE_TYPE3_MASK = 1, PDF_IMAGE_TYPE3_DATA = 2 };

struct pdf_image_enum : qx_image_enum_common_t {
    int width;           // columns written
    int bits_per_pixel;  // of each plane
    int rows_left;
    pdf_image_writer writer;
    qm_matrix mat;  // the unit square of the image to the content's space
    // An image that may equal one written before keeps its rows here and
    // reaches its writers only at the end, when no earlier XObject has the
    // same samples and set-up; the batches the rows came in are replayed
    // as they came, so the chooser decides as it would have.
    byte *raw;
    uint raw_row_bytes;
    int raw_rows;
    int *batches;
    int num_batches;
    qm_md5_state_t raw_md5;  // the set-up, then the rows
};

int pdf_image_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes, int height,
                         int *rows_used);
int pdf_image_end_image(qx_image_enum_common_t *info, bool draw_last);
int pdf_image_end_image_object(qx_image_enum_common_t *info, bool draw_last);
int pdf_image_end_image_object2(qx_image_enum_common_t *info, bool draw_last);

const qx_image_enum_procs_t pdf_image_enum_procs = {pdf_image_plane_data, pdf_image_end_image,
                                                    nullptr, nullptr};
const qx_image_enum_procs_t pdf_image_object_enum_procs = {
    pdf_image_plane_data, pdf_image_end_image_object, nullptr, nullptr};
const qx_image_enum_procs_t pdf_image_object_enum_procs2 = {
    pdf_image_plane_data, pdf_image_end_image_object2, nullptr, nullptr};

int begin_typed_image(qx_device_pdf *pdev, const qm_imager_state *pis, const qm_matrix *pmat,
                      const qm_image_common_t *pic, const qm_int_rect *prect,
                      const qx_device_color *pdcolor, const qx_clip_path *pcpath, qm_memory_t *mem,
                      qx_image_enum_common_t **pinfo, int context);

// ---------------------------------------------------------------- rows

// Writes h rows of the planes to every writer.
int write_rows(pdf_image_enum *pie, const qx_image_plane_t *planes, int h)
{
    qx_image_enum_common_t *info = pie;
    const int bits_per_row = pie->width * info->plane_depths[0];
    const uint row_bytes = (uint)((bits_per_row + 7) >> 3);
    for (int i = 0; i < pie->writer.alt_writer_count; ++i) {
        stream *s = pie->writer.binary[i].strm;
        if (s == nullptr)
            continue;
        for (int y = 0; y < h; ++y) {
            uint used;
            if (info->num_planes == 1) {
                const byte *row = planes[0].data + (size_t)planes[0].raster * y +
                                  ((planes[0].data_x * info->plane_depths[0]) >> 3);
                if (sputs(s, row, row_bytes, &used) < 0 || used != row_bytes)
                    qm_return_error(qm_error_ioerror);
                continue;
            }
            // Several planes: interleaved in blocks into chunky order.
            const byte *rows[QX_IMAGE_MAX_PLANES];
            for (int p = 0; p < info->num_planes; ++p)
                rows[p] = planes[p].data + (size_t)planes[p].raster * y +
                          ((planes[p].data_x * info->plane_depths[0]) >> 3);
            byte buf[200];
            // Blocks of whole samples: a multiple of 3 bytes (two 12-bit
            // samples), of 6 for 16-bit samples.
            const int unit = info->plane_depths[0] == 16 ? 6 : 3;
            const int block = 200 / (unit * info->num_planes) * unit;
            for (uint offset = 0; offset < row_bytes; offset += (uint)block) {
                const int nbytes = (int)std::min<uint>((uint)block, row_bytes - offset);
                std::memset(buf, 0, sizeof buf);
                if (image_flip_planes(buf, rows, (int)offset, nbytes, info->num_planes,
                                      info->plane_depths[0]) < 0)
                    qm_return_error(qm_error_rangecheck);
                const int out_bits = offset + (uint)nbytes < row_bytes
                                         ? nbytes * 8 * info->num_planes
                                         : (bits_per_row - (int)offset * 8) * info->num_planes;
                const uint n = (uint)((out_bits + 7) >> 3);
                if (sputs(s, buf, n, &used) < 0 || used != n)
                    qm_return_error(qm_error_ioerror);
            }
        }
    }
    return 0;
}

int pdf_image_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes, int height,
                         int *rows_used)
{
    pdf_image_enum *pie = static_cast<pdf_image_enum *>(info);
    *rows_used = 0;
    if (pie->rows_left <= 0)
        return 1;
    const int h = std::min(height, pie->rows_left);
    if (pie->raw != nullptr) {
        byte *out = pie->raw + (size_t)pie->raw_row_bytes * pie->raw_rows;
        for (int y = 0; y < h; ++y, out += pie->raw_row_bytes)
            std::memcpy(out,
                        planes[0].data + (size_t)planes[0].raster * y +
                            ((planes[0].data_x * info->plane_depths[0]) >> 3),
                        pie->raw_row_bytes);
        qm_md5_append(&pie->raw_md5, out - (size_t)pie->raw_row_bytes * h,
                      (int)((size_t)pie->raw_row_bytes * h));
        pie->raw_rows += h;
        pie->batches[pie->num_batches++] = h;
    } else {
        const int code = write_rows(pie, planes, h);
        if (code < 0)
            return code;
    }
    *rows_used = h;
    pie->rows_left -= h;
    if (pie->raw == nullptr && pie->writer.alt_writer_count > 2) {
        const int code = pdf_choose_compression(&pie->writer, false);
        if (code < 0)
            return code;
    }
    return pie->rows_left == 0 ? 1 : 0;
}

// ---------------------------------------------------------------- ending

int pdf_end_and_do_image(qx_device_pdf *pdev, pdf_image_writer *piw, const qm_matrix *pmat,
                         int usage)
{
    int code = pdf_end_write_image(pdev, piw);
    if (code == 1)
        return 0;  // inline: complete
    if (code < 0)
        return code;
    pdf_resource_t *pres = piw->pres;
    if (usage == USE_AS_IMAGE) {
        if (pdev->image_mask_id != 0) {
            char ref[30];
            std::snprintf(ref, sizeof ref, "%ld 0 R", pdev->image_mask_id);
            code = cos_dict_put_string_copy(pres->object,
                                            pdev->image_mask_is_SMask ? "/SMask" : "/Mask", ref);
            if (code < 0)
                return code;
        }
        if (!pdev->image_mask_skip)
            code = pdf_do_image(pdev, pres, pmat, true);
        return code;
    }
    if (usage == USE_AS_PATTERN) {
        // Below 1.3 an image with a mask XObject: a Pattern that paints the
        // image, and the mask painted in it.
        pdf_resource_t *ppat;
        cos_value_t v;
        if ((code = pdf_put_image_cell_pattern(pdev, pres, pmat, &ppat)) < 0 ||
            (code = pdf_cs_Pattern_colored(pdev, &v)) < 0)
            return code;
        stream *s = pdev->strm;
        stream_puts(s, "q ");
        cos_value_write(&v, pdev);
        pprintld1(s, " cs /R%ld scn ", pdf_resource_id(ppat));
        qm_matrix m = pdev->converting_image_matrix;
        m.tx = pmat->tx, m.ty = pmat->ty;
        if (pdev->image_mask_id != 0 && (code = pdf_do_image_by_id(pdev, pdev->image_mask_scale, &m,
                                                                   true, pdev->image_mask_id)) < 0)
            return code;
        stream_puts(s, "Q\n");
        return 0;
    }
    pdev->image_mask_scale = pres->height > 0 ? (double)pres->data_height / pres->height : 1;
    pdev->image_mask_id = pdf_resource_id(pres);
    pdev->converting_image_matrix = *pmat;
    return 0;
}

int same_xobject(qx_device_pdf *, pdf_resource_t *, pdf_resource_t *) { return 1; }

// The XObject an image of this key becomes: the first XObject equal to
// the one an earlier image of the key became, as the search for an equal
// XObject would find it once this one was written. None when the key is
// not known or its XObject has no data to compare any more.
pdf_resource_t *known_image(qx_device_pdf *pdev, const byte key[16])
{
    for (const auto &e : pdev->raw_images) {
        if (e.id <= 0 || std::memcmp(e.key, key, 16) != 0)
            continue;
        pdf_resource_t *pres = pdf_find_resource_by_resource_id(pdev, resourceXObject, e.id);
        if (pres == nullptr || pres->object == nullptr ||
            pres->object->cos_procs != &cos_stream_procs || pres->object->pieces == nullptr)
            return nullptr;
        pdf_resource_t like{};
        like.object = pres->object;
        pdf_resource_t *found = &like;
        return pdf_find_same_resource(pdev, resourceXObject, &found, same_xobject) > 0 ? found
                                                                                       : nullptr;
    }
    return nullptr;
}

void remember_image(qx_device_pdf *pdev, const byte key[16], long id)
{
    auto &e = pdev->raw_images[pdev->raw_images_next];
    pdev->raw_images_next = (pdev->raw_images_next + 1) % (int)std::size(pdev->raw_images);
    std::memcpy(e.key, key, 16);
    e.id = id;
}

int pdf_image_end_image_data(qx_image_enum_common_t *info, int usage)
{
    pdf_image_enum *pie = static_cast<pdf_image_enum *>(info);
    qx_device_pdf *pdev = pdfdev(info->dev);
    pdf_image_writer &w = pie->writer;
    const int data_h = w.height - pie->rows_left;
    int code = 0;
    if (w.pres != nullptr)
        w.pres->data_height = data_h;
    auto free_enum = [&]() {
        if (pie->raw != nullptr) {
            qm_free_object(pie->memory, pie->raw, "pdf_begin_image(raw)");
            qm_free_object(pie->memory, pie->batches, "pdf_begin_image(batches)");
        }
        qm_free_object(pie->memory, pie, "pdf_end_image");
    };
    byte key[16];
    const bool keyed = pie->raw != nullptr && data_h > 0;
    if (keyed) {
        qm_md5_append(&pie->raw_md5, reinterpret_cast<const byte *>(pie->batches),
                      (int)(sizeof(int) * (size_t)pie->num_batches));
        qm_md5_finish(&pie->raw_md5, key);
        pdf_resource_t *known =
            usage == USE_AS_IMAGE && pdev->image_mask_id == 0 ? known_image(pdev, key) : nullptr;
        if (known != nullptr) {
            // What writing it and finding it equal would do, without writing it.
            const int width = w.pres->width, height = w.pres->height;
            pdf_image_writer_cancel(pdev, &w);
            known->width = width, known->height = height, known->data_height = data_h;
            known->where_used |= pdev->used_mask;
            code = pdf_add_resource(pdev, pdev->substream_Resources, "/XObject", known);
            if (code >= 0 && !pdev->image_mask_skip)
                code = pdf_do_image(pdev, known, &pie->mat, true);
            free_enum();
            return code;
        }
        const byte *rows = pie->raw;
        for (int b = 0; b < pie->num_batches && code >= 0; ++b) {
            qx_image_plane_t plane{};
            plane.data = rows;
            plane.raster = pie->raw_row_bytes;
            code = write_rows(pie, &plane, pie->batches[b]);
            if (code >= 0 && w.alt_writer_count > 2)
                code = pdf_choose_compression(&w, false);
            rows += (size_t)pie->raw_row_bytes * pie->batches[b];
        }
    }
    if (data_h == 0 || code < 0) {
        // No rows: the image is given up and nothing is drawn.
        pdf_image_writer_cancel(pdev, &w);
    } else {
        if (w.pres == nullptr)
            pdf_put_image_matrix(pdev, &pie->mat, (double)data_h / w.height);
        code = pdf_complete_image_data(pdev, &w, data_h, pie->width, pie->bits_per_pixel);
        if (code >= 0)
            code = pdf_end_image_binary(pdev, &w, data_h);
        if (code >= 0 && w.alt_writer_count == 2 && w.pres_mask != nullptr) {
            // An ImageType 4 image and its colour-key mask: the mask is kept,
            // then the image is painted through it.
            pdf_image_writer mw;
            pdf_image_writer_init(&mw);
            mw.binary[0] = w.binary[1];
            mw.pres = w.pres_mask;
            mw.pin = &pdf_image_names_full;
            mw.data = w.pres_mask->object;
            mw.height = w.height;
            std::memset(&w.binary[1], 0, sizeof w.binary[1]);
            w.pres_mask = nullptr;
            w.alt_writer_count = 1;
            mw.pres->data_height = data_h;
            code = pdf_end_image_binary(pdev, &mw, data_h);
            if (code >= 0)
                code = pdf_end_and_do_image(pdev, &mw, &pie->mat, USE_AS_MASK);
            usage = USE_AS_PATTERN;
        }
        if (code >= 0)
            code = pdf_end_and_do_image(pdev, &w, &pie->mat, usage);
        if (code >= 0 && keyed && w.pres != nullptr && w.pres->object != nullptr &&
            w.pres->object->id > 0)
            remember_image(pdev, key, w.pres->object->id);
    }
    free_enum();
    return code;
}

int pdf_image_end_image(qx_image_enum_common_t *info, bool)
{
    return pdf_image_end_image_data(info, USE_AS_IMAGE);
}
int pdf_image_end_image_object(qx_image_enum_common_t *info, bool)
{
    return pdf_image_end_image_data(info, USE_AS_MASK);
}
int pdf_image_end_image_object2(qx_image_enum_common_t *info, bool)
{
    return pdf_image_end_image_data(info, USE_AS_PATTERN);
}

// ---------------------------------------------------------------- masked images

// A null device forwarding to target whose images begin as masks of their own.
int pdf_mid_begin_typed_image(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                              const qm_image_common_t *pic, const qm_int_rect *prect,
                              const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                              qm_memory_t *mem, qx_image_enum_common_t **pinfo)
{
    qx_device *target = static_cast<qx_device_forward *>(dev)->target;
    return begin_typed_image(pdfdev(target), pis, pmat, pic, prect, pdcolor, pcpath, mem, pinfo,
                             PDF_IMAGE_TYPE3_MASK);
}

int pdf_make_forwarding_null_device(qx_device **pmxdev, qx_device *tdev, qm_memory_t *mem)
{
    qx_device_null *fdev =
        qm_alloc_struct_t<qx_device_null>(mem, &st_device_null, "pdf_make_forwarding_null_device");
    if (fdev == nullptr)
        qm_return_error(qm_error_VMerror);
    qm_make_null_device(fdev, tdev, mem);
    *pmxdev = fdev;
    return 0;
}

// Below 1.3 without PatternImagemask masked images go through the masked-image
// converter.
bool use_masked_image_converter(const qx_device_pdf *pdev)
{
    return pdev->CompatibilityLevel < 1.3 && !pdev->PatternImagemask;
}

// The end of an image the library drew into a converter: the raster is
// written clipped to its mask, then the converter goes.
int end_converted_image(qx_image_enum_common_t *info, bool draw_last)
{
    pdf_masked_converter *cvd = pdf_converter_of(info->dev);
    const int code = qx_image1_end_image(info, draw_last);
    const int dcode = cvd != nullptr ? pdf_finish_converted_image(cvd) : 0;
    return code < 0 ? code : dcode;
}

const qx_image_enum_procs_t pdf_image_cvd_enum_procs = {qx_image1_plane_data, end_converted_image,
                                                        qx_image1_flush, nullptr};

// Begins the library's image on the converter; its enumerator ends through
// end_converted_image. On failure the converter is removed.
int begin_converted_image(pdf_masked_converter *cvd, const qm_imager_state *pis,
                          const qm_matrix *pmat, const qm_image_common_t *pic,
                          const qm_int_rect *prect, const qx_device_color *pdcolor,
                          qm_memory_t *mem, qx_image_enum_common_t **pinfo)
{
    qx_device *dev = pdf_converter_device(cvd);
    int code =
        qx_default_begin_typed_image(dev, pis, pmat, pic, prect, pdcolor, nullptr, mem, pinfo);
    if (code >= 0 && (*pinfo)->procs->end_image != qx_image1_end_image) {
        qx_image_end(*pinfo, false);
        *pinfo = nullptr;
        code = qm_error_here(qm_error_rangecheck);
    }
    if (code < 0) {
        pdf_remove_masked_image_converter(nullptr, cvd);
        return code;
    }
    (*pinfo)->procs = &pdf_image_cvd_enum_procs;
    return code;
}

// The mask of an image drawn through the converter is painted into the
// converter's mask, which the generic code owns; the data image finds the
// converter through it.
int pdf_image3_make_mid_converter(qx_device **pmidev, qx_device *dev, int width, int height,
                                  qm_memory_t *mem)
{
    qx_device_pdf *pdev = pdfdev(dev);
    pdf_masked_converter *cvd;
    const qm_matrix ident = {1, 0, 0, 1, 0, 0};
    int code =
        pdf_setup_masked_image_converter(pdev, mem, &ident, &cvd, true, 0, 0, width, height, true);
    if (code < 0)
        return code;
    if ((code = pdf_converter_make_mask(mem, width, height, cvd, pmidev)) < 0)
        pdf_remove_masked_image_converter(pdev, cvd);
    return code;
}

int pdf_image3_make_mid(qx_device **pmidev, qx_device *dev, int, int, qm_memory_t *mem)
{
    const int code = pdf_make_forwarding_null_device(pmidev, dev, mem);
    if (code < 0)
        return code;
    (*pmidev)->procs.begin_typed_image = pdf_mid_begin_typed_image;
    return 0;
}

int pdf_image3x_make_mid(qx_device **pmidev, qx_device *dev, int, int, int, qm_memory_t *mem)
{
    return pdf_image3_make_mid(pmidev, dev, 0, 0, mem);
}

int pdf_image3_begin_masked_data(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                                 const qm_image_common_t *pic, const qm_int_rect *prect,
                                 const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                                 qm_memory_t *mem, qx_image_enum_common_t **pinfo,
                                 qx_device **pmcdev, qx_device *midev, qx_image_enum_common_t *,
                                 const qm_int_point *origin)
{
    *pmcdev = nullptr;
    if (pdf_masked_converter *cvd = pdf_converter_of_mask(midev)) {
        // Into the converter whose mask the mask image paints, at the mask's
        // origin; the converter's pixels go to the page through the
        // converting-image matrix.
        pdf_converter_place(cvd, origin->x, origin->y, &pdfdev(dev)->converting_image_matrix);
        const int code = begin_converted_image(cvd, pis, pmat, pic, prect, pdcolor, mem, pinfo);
        return code < 0 ? code : 0;
    }
    // The data image goes to the writer itself; the /Mask entry is added when
    // it ends.
    const int code = begin_typed_image(pdfdev(dev), pis, pmat, pic, prect, pdcolor, pcpath, mem,
                                       pinfo, PDF_IMAGE_TYPE3_DATA);
    return code < 0 ? code : 0;
}

int pdf_image3x_begin_masked_data(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                                  const qm_image_common_t *pic, const qm_int_rect *prect,
                                  const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                                  qm_memory_t *mem, qx_image_enum_common_t **pinfo,
                                  qx_device **pmcdev, qx_device *midev[2],
                                  qx_image_enum_common_t *pminfo[2], const qm_int_point[2],
                                  const qm_image3x_t *pim)
{
    int i;
    if (midev[0] != nullptr && midev[1] == nullptr)
        i = 0;
    else if (midev[0] == nullptr && midev[1] != nullptr)
        i = 1;
    else
        qm_return_error(qm_error_rangecheck);
    *pmcdev = nullptr;
    qx_device_pdf *pdev = pdfdev(dev);
    int code = begin_typed_image(pdev, pis, pmat, pic, prect, pdcolor, pcpath, mem, pinfo,
                                 PDF_IMAGE_TYPE3_DATA);
    if (code < 0)
        return code;
    if ((*pinfo)->procs != &pdf_image_enum_procs) {
        // The data image was refused: a soft mask cannot be applied to it.
        qx_image_end(*pinfo, false);
        *pinfo = nullptr;
        qm_return_error(qm_error_rangecheck);
    }
    const qm_image3x_mask_t &mask = i == 0 ? pim->Opacity : pim->Shape;
    if (mask.has_Matte && pminfo[i] != nullptr) {
        pdf_image_enum *pmie = static_cast<pdf_image_enum *>(pminfo[i]);
        const int n = qm_color_space_num_components(pim->ColorSpace);
        if (pmie->writer.pres != nullptr &&
            (code = cos_dict_put_c_key_floats(pmie->writer.pres->object, "/Matte", mask.Matte,
                                              (uint)n)) < 0)
            return code;
    }
    return 0;
}

// Whether the colour is pure and the device's black (0), white (1), or
// neither (-1).
int color_is_black_or_white(qx_device *dev, const qx_device_color *pdcolor)
{
    if (!qx_dc_is_pure(pdcolor))
        return -1;
    if (pdcolor->colors.pure == qx_device_black(dev))
        return 0;
    if (pdcolor->colors.pure == qx_device_white(dev))
        return 1;
    return -1;
}

// Turns a one-bit ImageType 4 image whose key colour is one of its two
// values into an image mask painted with the other value's colour; false
// when that cannot express it.
bool convert_image4_to_mask(qx_device_pdf *pdev, const qm_imager_state *pis,
                            const qm_image4_t *pim4, const qx_device_color *pdcolor,
                            qm_image1_t *pim1, qx_device_color *pdc)
{
    if (pis == nullptr || pim4->BitsPerComponent != 1 || pim4->ColorSpace == nullptr ||
        qm_color_space_num_components(pim4->ColorSpace) != 1)
        return false;
    const uint key = pim4->MaskColor_is_range ? (pim4->MaskColor[0] | pim4->MaskColor[1])
                                              : pim4->MaskColor[0];
    if (key > 1)
        return false;
    const bool write_1s = pim4->MaskColor[0] == 0;
    qm_client_color cc{};
    cc.paint_values[0] = pim4->Decode[write_1s ? 1 : 0];
    const qm_color_space *pcs = pim4->ColorSpace;
    if (pcs->type->remap_color(&cc, pcs, pdc, pis, pdev, 0) < 0)
        return false;
    int rop = qx_imager(pis)->logical_op;
    const int bw = color_is_black_or_white(pdev, pdc);
    if (bw == 0)
        rop = ((rop & ~0xcc) | ((rop & 0x33) << 2)) & ~0x100;
    else if (bw == 1)
        rop = (rop & 0x100) ? 0xaa : ((rop & ~0x33) | ((rop & 0xcc) >> 2));
    const int cbw = color_is_black_or_white(pdev, pdcolor);
    if (!pim4->CombineWithColor || cbw == 0) {
        rop = ((rop & ~0xf0) | ((rop & 0x0f) << 4)) & ~0x200;
    } else if (cbw == 1) {
        if (rop & 0x200)
            return false;
        rop = (rop & ~0x0f) | ((rop & 0xf0) >> 4);
    }
    const int op = rop & 0xff;
    if (!(op == 0xcc || (op == 0xff && bw == 1) || (op == 0x00 && bw == 0)))
        return false;
    if (bw == 1 && (rop & 0x100))
        return false;
    qm_image_t_init_mask_adjust(pim1, write_1s, false);
    pim1->ImageMatrix = pim4->ImageMatrix;
    pim1->Width = pim4->Width;
    pim1->Height = pim4->Height;
    pim1->BitsPerComponent = 1;
    pim1->Interpolate = pim4->Interpolate;
    pim1->format = 0;
    return true;
}

// A type 3 image below 1.3: the library draws the image in its own sample
// space (at the mask's resolution when that is finer) into the converter,
// placed at the CTM's translation rounded to pixels.
int begin_image3_converted(qx_device_pdf *pdev, const qm_imager_state *pis, const qm_matrix *pmat,
                           const qm_image3_t *pim3, const qm_int_rect *prect,
                           const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                           qm_memory_t *mem, qx_image_enum_common_t **pinfo)
{
    if (pmat == nullptr && pis == nullptr)
        return qx_default_begin_typed_image(pdev, pis, pmat, pim3, prect, pdcolor, pcpath, mem,
                                            pinfo);
    const qm_matrix &ctm = pmat != nullptr ? *pmat
                                           : static_cast<const qm_matrix &>(qx_imager(pis)->ctm);
    int code = pdf_open_page(pdev, PDF_IN_STREAM);
    if (code >= 0)
        code = pdf_put_clip_path(pdev, pcpath);
    if (code < 0)
        return code;
    std::unique_ptr<qm_image3_t> copy(new qm_image3_t(*pim3));
    qm_matrix m = {1, 0, 0, 1, (float)std::floor(ctm.tx + 0.5), (float)std::floor(ctm.ty + 0.5)};
    qm_matrix mi;
    if ((code = qm_matrix_invert(&pim3->ImageMatrix, &mi)) < 0)
        return qx_default_begin_typed_image(pdev, pis, pmat, pim3, prect, pdcolor, pcpath, mem,
                                            pinfo);
    copy->ImageMatrix = {1, 0, 0, 1, 0, 0};
    const qm_data_image_t &mask = pim3->MaskDict;
    if (pim3->Width > 0 && pim3->Width < mask.Width) {
        const int sx = (mask.Width + pim3->Width - 1) / pim3->Width;
        qm_matrix_scale(&mi, 1.0 / sx, 1, &mi);
        qm_matrix_scale(&copy->ImageMatrix, 1.0 / sx, 1, &copy->ImageMatrix);
    }
    if (pim3->Height > 0 && pim3->Height < mask.Height) {
        const int sy = (mask.Height + pim3->Height - 1) / pim3->Height;
        qm_matrix_scale(&mi, 1, 1.0 / sy, &mi);
        qm_matrix_scale(&copy->ImageMatrix, 1, 1.0 / sy, &copy->ImageMatrix);
    }
    qm_matrix_multiply(&mi, &mask.ImageMatrix, &copy->MaskDict.ImageMatrix);
    qm_matrix_multiply(&mi, &ctm, &pdev->converting_image_matrix);
    return qx_begin_image3_generic(pdev, pis, &m, copy.get(), prect, pdcolor, pcpath, mem,
                                   pdf_image3_make_mid_converter, pdf_image3_begin_masked_data,
                                   pinfo);
}

// An ImageType 4 image below 1.3: the library draws it in its own sample
// space into a converter whose mask records the pixels it paints (those
// not keyed out); the converter goes to the page through inverse
// ImageMatrix × CTM.
int begin_image4_converted(qx_device_pdf *pdev, const qm_imager_state *pis, const qm_matrix *pmat,
                           const qm_image4_t *pim4, const qm_int_rect *prect,
                           const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                           qm_memory_t *mem, qx_image_enum_common_t **pinfo)
{
    if (pmat == nullptr && pis == nullptr)
        return qx_default_begin_typed_image(pdev, pis, pmat, pim4, prect, pdcolor, pcpath, mem,
                                            pinfo);
    const qm_matrix &ctm = pmat != nullptr ? *pmat
                                           : static_cast<const qm_matrix &>(qx_imager(pis)->ctm);
    qm_matrix m;
    int code = qm_matrix_invert(&pim4->ImageMatrix, &m);
    if (code >= 0)
        code = qm_matrix_multiply(&m, &ctm, &m);
    if (code < 0 || pim4->Width <= 0 || pim4->Height <= 0)
        return qx_default_begin_typed_image(pdev, pis, pmat, pim4, prect, pdcolor, pcpath, mem,
                                            pinfo);
    if ((code = pdf_open_page(pdev, PDF_IN_STREAM)) < 0 ||
        (code = pdf_put_clip_path(pdev, pcpath)) < 0)
        return code;
    pdf_masked_converter *cvd;
    if ((code = pdf_setup_masked_image_converter(pdev, mem, &m, &cvd, true, 0, 0, pim4->Width,
                                                 pim4->Height, false)) < 0)
        return code;
    std::unique_ptr<qm_image4_t> copy(new qm_image4_t(*pim4));
    copy->ImageMatrix = {1, 0, 0, 1, 0, 0};
    const qm_matrix ident = {1, 0, 0, 1, 0, 0};
    return begin_converted_image(cvd, pis, &ident, copy.get(), prect, pdcolor, mem, pinfo);
}

// ---------------------------------------------------------------- beginning

bool check_image_color_space(const qm_pixel_image_t *pim, int index)
{
    const qm_color_space *pcs = pim->ColorSpace;
    if (pcs == nullptr)
        return false;
    if (pcs->type->index == index)
        return true;
    if (pcs->type->index == qm_color_space_index_Indexed)
        return pcs->base_space != nullptr && pcs->base_space->type->index == index;
    return false;
}

// The image records of one call: as written, the alternative's copy and
// the colour-key mask.
union image_record {
    qm_pixel_image_t pixel;
    qm_image1_t type1;
    qm_image3_t type3;
    qm_image3x_t type3x;
    qm_image4_t type4;
};

// A type 4 image that convert_image4_to_mask turned into an image mask:
// begun as that mask in the image's colour space.
int begin_image4_as_mask(qx_device_pdf *pdev, const qm_imager_state *pis, const qm_matrix *pmat,
                         const qm_image4_t *pim4, const qm_image1_t &mask,
                         const qx_device_color &dc, const qm_int_rect *prect,
                         const qx_clip_path *pcpath, qm_memory_t *mem,
                         qx_image_enum_common_t **pinfo, int context, cos_dict_t *named)
{
    qm_state *pgs = pis != nullptr ? qx_hld_get_gstate_ptr(pis) : nullptr;
    if (pgs == nullptr)
        qm_return_error(qm_error_unregistered);
    int code = pdf_give_back_named_image(pdev, named);
    if (code < 0 || (code = qm_gsave(pgs)) < 0)
        return code;
    code = qm_setcolorspace(pgs, pim4->ColorSpace);
    if (code >= 0)
        code = begin_typed_image(pdev, pis, pmat, &mask, prect, &dc, pcpath, mem, pinfo, context);
    const int rcode = qm_grestore(pgs);
    return code < 0 ? code : rcode;
}

// Whether the writer can take the samples as they are. Samples of 12 and 16
// bits are written cut to their high 8 bits. An index or a colour key
// cannot be cut so, and neither can samples that are converted to the
// process colours (the converter reads 8 bits at most after the cut): those
// go to the default implementation, as does a mask combined with a colour.
bool samples_can_be_written(const qm_pixel_image_t *pim, int type, bool is_mask)
{
    if (pim->format > 1 || pim->Width <= 0 || pim->Height <= 0)
        return false;
    if (pim->BitsPerComponent > 8 &&
        ((pim->BitsPerComponent != 12 && pim->BitsPerComponent != 16) || type == 4 ||
         (pim->ColorSpace != nullptr &&
          pim->ColorSpace->type->index == qm_color_space_index_Indexed)))
        return false;
    return !(is_mask && pim->CombineWithColor);
}

// The unit square to the content stream's space, for an image under ctm.
int image_placement(const qm_pixel_image_t *pim, const qm_matrix &ctm, qm_matrix *mat)
{
    qm_matrix bmat, inv;
    pdf_make_bitmap_matrix(&bmat, 0, 0, pim->Width, pim->Height, pim->Height);
    int code;
    if ((code = qm_matrix_invert(&pim->ImageMatrix, &inv)) < 0 ||
        (code = qm_matrix_multiply(&bmat, &inv, &bmat)) < 0 ||
        (code = qm_matrix_multiply(&bmat, &ctm, mat)) < 0)
        return code;
    return 0;
}

// How many streams the samples are written to: a lossy alternative and the
// chooser between it and the lossless one only for an image written as an
// object, larger than 64 by 64, with no transfer function to apply, and not
// an index that is downsampled by other than subsampling.
int stream_count(const qx_device_pdf *pdev, const qm_pixel_image_t *pim,
                 const qm_pixel_image_t *image0, bool in_line, bool is_mask)
{
    int alt_writer_count = in_line || (pim->Width <= 64 && pim->Height <= 64) ||
                                   pdev->vg.transfer_not_identity != 0
                               ? 1
                               : 2;
    if (!is_mask && image0->ColorSpace->type->index == qm_color_space_index_Indexed &&
        pdev->params.ColorImage.DownsampleType != ds_Subsample)
        alt_writer_count = 1;
    return alt_writer_count;
}

// A cleared enumerator with the procedures of the context (below 1.3 the
// data of a masked image is painted through a pattern), for the rows of
// the image placed by mat.
int new_image_enum(qx_device_pdf *pdev, const qm_pixel_image_t *pim, int context,
                   int num_components, int bits_per_pixel, const qm_matrix &mat, qm_memory_t *mem,
                   pdf_image_enum **ppie)
{
    pdf_image_enum *pie = reinterpret_cast<pdf_image_enum *>(
        qm_alloc_bytes_immovable(mem, sizeof(pdf_image_enum), "pdf_begin_image"));
    if (pie == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memset(static_cast<void *>(pie), 0, sizeof *pie);
    const qx_image_enum_procs_t *procs =
        context == PDF_IMAGE_TYPE3_MASK ? &pdf_image_object_enum_procs
        : context == PDF_IMAGE_TYPE3_DATA && pdev->CompatibilityLevel < 1.3
            ? &pdf_image_object_enum_procs2
            : &pdf_image_enum_procs;
    const int code = qx_image_enum_common_init(pie, pim, procs, pdev, num_components, pim->format);
    if (code < 0) {
        qm_free_object(mem, pie, "pdf_begin_image");
        return code;
    }
    pie->memory = mem;
    pie->width = pim->Width;
    pie->rows_left = pim->Height;
    pie->bits_per_pixel = bits_per_pixel;
    pie->mat = mat;
    *ppie = pie;
    return 0;
}

// The colour space an image is written in: its own by name, RGB where the
// filters turn CMYK to RGB, or the process space (a new space in own_space)
// when its own cannot be written or ColorConversionStrategy asks for it.
// 1: the default implementation draws the image (keyed: it has a colour
// key).
int written_color_space(qx_device_pdf *pdev, const qm_imager_state *pis,
                        const qm_pixel_image_t *image0, const pdf_image_names_t *pin, bool in_line,
                        int context, bool deep, bool keyed, qm_memory_t *mem, cos_value_t &cs_value,
                        const float *&ranges, qm_color_space *&own_space)
{
    bool convert_to_process = false;
    if (psdf_is_converting_image_to_RGB(pdev, pis, image0)) {
        cos_c_string_value(&cs_value, pin->color_spaces.DeviceRGB);
    } else if (pdf_color_space_named(pdev, &cs_value, &ranges, image0->ColorSpace,
                                     &pin->color_spaces, in_line, nullptr, 0) < 0) {
        convert_to_process = true;
    }
    const int ccs = pdev->params.ColorConversionStrategy;
    if (context != PDF_IMAGE_TYPE3_MASK && ccs >= ccs_sRGB) {
        bool convert = false;
        const char *model = nullptr;
        const bool gray = check_image_color_space(image0, qm_color_space_index_DeviceGray);
        const bool rgb = check_image_color_space(image0, qm_color_space_index_DeviceRGB);
        const bool cmyk = check_image_color_space(image0, qm_color_space_index_DeviceCMYK);
        if (ccs == ccs_Gray)
            convert = !gray, model = "DeviceGray";
        else if (ccs == ccs_sRGB)
            convert = !psdf_is_converting_image_to_RGB(pdev, pis, image0) && !gray && !rgb,
            model = "DeviceRGB";
        else if (ccs == ccs_CMYK)
            convert = !gray && !cmyk, model = "DeviceCMYK";
        if (convert) {
            static const char *const models[] = {"DeviceGray", "DeviceRGB", "DeviceCMYK"};
            const char *current =
                pdev->pcm_index >= 0 && pdev->pcm_index <= 2 ? models[pdev->pcm_index] : "";
            if (std::strcmp(current, model) != 0) {
                emprintf_program_ident(pdev->memory, qm_program_name(), qm_revision_number());
                qm_lprintf(pdev->memory,
                           "ColorConversionStrategy isn't compatible to ProcessColorModel.");
                qm_return_error(qm_error_rangecheck);
            }
            convert_to_process = true;
        }
    }
    if (convert_to_process) {
        const pdf_color_space_names_t &n = pin->color_spaces;
        switch (pdev->pcm_index) {
        case pdf_pcm_gray:
            cos_c_string_value(&cs_value, n.DeviceGray);
            own_space = qm_cspace_new_DeviceGray(mem);
            break;
        case pdf_pcm_rgb:
            cos_c_string_value(&cs_value, n.DeviceRGB);
            own_space = qm_cspace_new_DeviceRGB(mem);
            break;
        case pdf_pcm_cmyk:
            cos_c_string_value(&cs_value, n.DeviceCMYK);
            own_space = qm_cspace_new_DeviceCMYK(mem);
            break;
        default:
            emprintf_program_ident(pdev->memory, qm_program_name(), qm_revision_number());
            qm_lprintf(pdev->memory, "Unsupported ProcessColorModel.");
            qm_return_error(qm_error_undefined);
        }
        if (own_space == nullptr)
            return 1;
        // Samples cut from 12 or 16 bits cannot be converted, and a colour
        // key names colours of the image's own space and depth, which
        // converted samples no longer have.
        if (deep || keyed) {
            rc_decrement_only_cs(own_space, "pdf_begin_typed_image");
            return 1;
        }
        ranges = nullptr;
    }
    return 0;
}

// The writer's streams for the image's samples: a lossless one, and for a
// larger image a lossy alternative and the chooser between them; each
// behind the filter that turns the samples to the process space when
// own_space is set. Then each stream's image dictionary.
int setup_image_streams(qx_device_pdf *pdev, const qm_imager_state *pis, const qm_matrix &ctm,
                        pdf_image_writer &w, image_record *images, const qm_pixel_image_t *pim,
                        qm_color_space *own_space, const float *ranges,
                        const cos_value_t *pcs_value, int num_components, bool in_line,
                        int alt_writer_count)
{
    qm_pixel_image_t *image0 = &images[0].pixel;
    int code;
    // Converted images: the chain is built for the samples the converting
    // filter delivers (the process space, at the device's depth, Decode 0 1),
    // and that filter, seeing the samples first, reads them in the image's
    // own space, depth and Decode.
    qm_pixel_image_t sources[2];
    auto to_process = [&](int i) {
        if (own_space == nullptr)
            return;
        qm_pixel_image_t &pi = images[i].pixel;
        sources[i] = pi;
        rc_decrement_only_cs(pi.ColorSpace, "pdf_begin_typed_image");
        pi.ColorSpace = own_space;
        rc_increment_cs(own_space);
        pi.BitsPerComponent = pdev->color_info.comp_bits[0];
        for (int k = 0; k < pdev->color_info.num_components; ++k) {
            pi.Decode[2 * k] = 0;
            pi.Decode[2 * k + 1] = 1;
        }
    };
    auto push_conversion = [&](int i) {
        if (own_space == nullptr)
            return 0;
        return psdf_setup_image_colors_filter(&w.binary[i], pdev, &sources[i], pis);
    };
    to_process(0);
    to_process(1);
    // The converting filter sees the samples first, so it is pushed last.
    if (alt_writer_count == 1)
        code = psdf_setup_lossless_filters(pdev, &w.binary[0], image0, in_line);
    else
        code = psdf_setup_image_filters(pdev, &w.binary[0], image0, &ctm, pis, true, in_line);
    if (code >= 0)
        code = push_conversion(0);
    if (code < 0)
        return code;
    if (alt_writer_count == 2) {
        if ((code = pdf_make_alt_stream(pdev, &w.binary[1])) < 0)
            return code;
        code = psdf_setup_image_filters(pdev, &w.binary[1], &images[1].pixel, &ctm, pis, false,
                                        in_line);
        if (code >= 0)
            code = push_conversion(1);
        if (code == qm_error_rangecheck) {
            // No lossy alternative: the second stream is dropped.
            pdf_drop_alt_stream(&w.binary[1]);
            alt_writer_count = 1;
        } else if (code < 0) {
            return code;
        }
    }
    w.alt_writer_count = alt_writer_count;
    for (int i = 0; i < alt_writer_count; ++i) {
        qm_pixel_image_t &pi = images[i].pixel;
        if (ranges != nullptr)
            for (int k = 0; k < num_components; ++k) {
                const float vmin = pi.Decode[2 * k], vmax = pi.Decode[2 * k + 1];
                const float base = ranges[2 * k], top = ranges[2 * k + 1];
                pi.Decode[2 * k] = vmin - base;
                pi.Decode[2 * k + 1] = (vmax - vmin) / (top - base) + (vmin - base);
            }
        if ((code = pdf_begin_image_data(pdev, &w, &pi, pcs_value, i)) < 0)
            return code;
    }
    if (alt_writer_count == 2) {
        stream *save = pdev->strm;
        pdev->strm = pdev->image_sink;
        code = psdf_setup_compression_chooser(&w.binary[2], pdev, pim->Width, pim->Height,
                                              num_components, pim->BitsPerComponent);
        pdev->strm = save;
        if (code < 0)
            return code;
        w.alt_writer_count = 3;
    }
    return 0;
}

// Keeps the rows of an image that may equal one written before, with a
// digest of its set-up, to compare at its end; without the memory for
// them the image is written without the comparison.
int keep_rows_for_comparison(qx_device_pdf *pdev, const qm_imager_state *pis, pdf_image_enum *pie,
                             const qm_pixel_image_t *pim, pdf_image_writer &w, int num_components,
                             bool is_mask, int rows, uint raw_row_bytes, qm_memory_t *mem)
{
    pie->raw = static_cast<byte *>(
        qm_alloc_bytes_immovable(mem, (size_t)raw_row_bytes * rows, "pdf_begin_image(raw)"));
    pie->batches = reinterpret_cast<int *>(
        qm_alloc_bytes_immovable(mem, sizeof(int) * (size_t)rows, "pdf_begin_image(batches)"));
    if (pie->raw == nullptr || pie->batches == nullptr) {
        qm_free_object(mem, pie->raw, "pdf_begin_image(raw)");
        qm_free_object(mem, pie->batches, "pdf_begin_image(batches)");
        pie->raw = nullptr;
    } else {
        pie->raw_row_bytes = raw_row_bytes;
        qm_md5_state_t &md5 = pie->raw_md5;
        qm_md5_init(&md5);
        auto add = [&md5](const auto &v) {
            qm_md5_append(&md5, reinterpret_cast<const byte *>(&v), (int)sizeof v);
        };
        add(pdev->params_generation);
        add(pim->Width), add(pim->Height), add(pim->BitsPerComponent);
        add(num_components), add(is_mask), add(pim->Interpolate);
        for (int i = 0; i < 2 * num_components; ++i)
            add(pim->Decode[i]);
        // What the writers turn the rows into, and what of that the
        // imager state or the placement decides.
        const int code = pdf_image_writer_setup_digest(pdev, &w, &md5);
        if (num_components == 3 && pdf_image_writer_has_dct(&w))
            add(psdf_dct_color_transform(pdev, pim, pis));
        if (pdev->params.ColorImage.Downsample || pdev->params.GrayImage.Downsample ||
            pdev->params.MonoImage.Downsample)
            add(pie->mat);
        if (code < 0) {
            qm_free_object(mem, pie->raw, "pdf_begin_image(raw)");
            qm_free_object(mem, pie->batches, "pdf_begin_image(batches)");
            return code;
        }
    }
    return 0;
}

// A type 4 image below 1.3 with PatternImagemask: the colour key becomes
// an image mask of its own in the next writer slot, the samples turned to
// 1s where they are painted.
int add_color_key_mask(qx_device_pdf *pdev, const qm_imager_state *pis, const qm_image4_t *pim4,
                       const qm_matrix &ctm, pdf_image_writer &w, qm_image1_t &mk,
                       int num_components)
{
    const int rows = pim4->Height;
    int code;
    uint key[QM_IMAGE_MAX_COMPONENTS * 2];
    for (int k = 0; k < num_components; ++k) {
        key[2 * k] = pim4->MaskColor[pim4->MaskColor_is_range ? 2 * k : k];
        key[2 * k + 1] = pim4->MaskColor[pim4->MaskColor_is_range ? 2 * k + 1 : k];
    }
    qm_image_t_init_mask_adjust(&mk, true, false);
    mk.Width = pim4->Width;
    mk.Height = pim4->Height;
    mk.ImageMatrix = pim4->ImageMatrix;
    mk.BitsPerComponent = 1;
    const int i = w.alt_writer_count;
    if ((code = pdf_begin_write_image(pdev, &w, qx_no_bitmap_id, pim4->Width, rows, nullptr,
                                      false)) < 0 ||
        (code = psdf_setup_image_filters(pdev, &w.binary[i], &mk, &ctm, pis, true, false)) < 0 ||
        (code = psdf_setup_image_to_mask_filter(&w.binary[i], pdev, pim4->Width, pim4->Height,
                                                num_components, pim4->BitsPerComponent, key)) < 0 ||
        (code = pdf_begin_image_data(pdev, &w, &mk, nullptr, i)) < 0)
        return code;
    w.alt_writer_count = i + 1;
    return 0;
}

int begin_typed_image(qx_device_pdf *pdev, const qm_imager_state *pis, const qm_matrix *pmat,
                      const qm_image_common_t *pic, const qm_int_rect *prect,
                      const qx_device_color *pdcolor, const qx_clip_path *pcpath, qm_memory_t *mem,
                      qx_image_enum_common_t **pinfo, int context)
{
    auto use_default = [&]() {
        return qx_default_begin_typed_image(pdev, pis, pmat, pic, prect, pdcolor, pcpath, mem,
                                            pinfo);
    };
    if (context == PDF_IMAGE_DEFAULT)
        pdev->image_mask_id = 0;
    const int type = pic->type->index;
    // The object a pdfmark NI named becomes this image's XObject, taken even
    // when the image is refused. A masked image leaves it to its data part:
    // the mask is never the image the name means.
    cos_dict_t *named = nullptr;
    if (type != 3 && type != 103 && context != PDF_IMAGE_TYPE3_MASK)
        named = pdf_take_named_image(pdev);
    const qm_pixel_image_t *pim = static_cast<const qm_pixel_image_t *>(pic);
    const bool whole = prect == nullptr || (prect->p.x == 0 && prect->p.y == 0 &&
                                            prect->q.x == pim->Width && prect->q.y == pim->Height);
    bool in_line = context == PDF_IMAGE_DEFAULT;
    bool is_mask = false;
    switch (type) {
    case 3: {
        pdev->image_mask_is_SMask = false;
        if (pdev->CompatibilityLevel < 1.2 || !whole)
            return use_default();
        const qm_image3_t *pim3 = static_cast<const qm_image3_t *>(pic);
        if (use_masked_image_converter(pdev) &&
            pdf_masked_image_converter_fits(pdev, std::max(pim3->Width, pim3->MaskDict.Width),
                                            std::max(pim3->Height, pim3->MaskDict.Height)))
            return begin_image3_converted(pdev, pis, pmat, pim3, prect, pdcolor, pcpath, mem,
                                          pinfo);
        return qx_begin_image3_generic(pdev, pis, pmat, pic, prect, pdcolor, pcpath, mem,
                                       pdf_image3_make_mid, pdf_image3_begin_masked_data, pinfo);
    }
    case 103:
        if (pdev->CompatibilityLevel < 1.4 || !whole)
            return use_default();
        pdev->image_mask_is_SMask = true;
        return qx_begin_image3x_generic(pdev, pis, pmat, pic, prect, pdcolor, pcpath, mem,
                                        pdf_image3x_make_mid, pdf_image3x_begin_masked_data, pinfo);
    case 4: {
        pdev->image_mask_is_SMask = false;
        const qm_image4_t *pim4 = static_cast<const qm_image4_t *>(pic);
        qm_image1_t mask;
        qx_device_color dc;
        if (convert_image4_to_mask(pdev, pis, pim4, pdcolor, &mask, &dc))
            return begin_image4_as_mask(pdev, pis, pmat, pim4, mask, dc, prect, pcpath, mem, pinfo,
                                        context, named);
        if (pdev->CompatibilityLevel < 1.2 || (pdev->CompatibilityLevel < 1.3 && !whole))
            return use_default();
        if (use_masked_image_converter(pdev) &&
            pdf_masked_image_converter_fits(pdev, pim4->Width, pim4->Height))
            return begin_image4_converted(pdev, pis, pmat, pim4, prect, pdcolor, pcpath, mem,
                                          pinfo);
        in_line = false;
        break;
    }
    case 1: {
        const qm_image1_t *pim1 = static_cast<const qm_image1_t *>(pic);
        if (pim1->Alpha != 0)
            return use_default();
        is_mask = pim1->ImageMask;
        if (is_mask &&
            !(pim1->BitsPerComponent == 1 && ((pim1->Decode[0] == 0 && pim1->Decode[1] == 1) ||
                                              (pim1->Decode[0] == 1 && pim1->Decode[1] == 0))))
            return use_default();
        break;
    }
    default:
        return use_default();
    }
    if (!whole || !samples_can_be_written(pim, type, is_mask))
        return use_default();
    const bool deep = pim->BitsPerComponent > 8;
    const int num_components = is_mask ? 1 : qm_color_space_num_components(pim->ColorSpace);
    if (num_components < 1)
        return use_default();

    // The graphics state the image needs.
    int code = pdf_open_page(pdev, PDF_IN_STREAM);
    if (code < 0)
        return code;
    if (context != PDF_IMAGE_TYPE3_MASK) {
        if (pis == nullptr || pdf_prepare_image(pdev, pis) < 0 ||
            (is_mask && pdf_setfillcolor(pdev, pis, pdcolor) < 0))
            return use_default();
    }

    // The placement: the unit square to the content stream's space.
    const int rows = pim->Height;
    qm_matrix mat;
    if (pmat == nullptr && pis == nullptr)
        return use_default();
    const qm_matrix &ctm = pmat != nullptr ? *pmat
                                           : static_cast<const qm_matrix &>(qx_imager(pis)->ctm);
    if ((code = image_placement(pim, ctm, &mat)) < 0)
        return code;
    if (mat.xx * mat.yy == mat.xy * mat.yx)
        return use_default();

    const int bits_per_pixel = pim->BitsPerComponent * num_components /
                               (pim->format == 0 ? 1 : num_components);
    const int num_planes = pim->format == 0 ? 1 : num_components;
    if (named != nullptr || (double)((pim->Width * bits_per_pixel + 7) / 8) * num_planes * rows >=
                                (double)pdev->MaxInlineImageSize)
        in_line = false;

    std::unique_ptr<image_record[]> images(new image_record[3]);
    std::memcpy(static_cast<void *>(&images[0]), static_cast<const void *>(pic),
                type == 1 ? sizeof(qm_image1_t) : sizeof(qm_image4_t));
    qm_pixel_image_t *image0 = &images[0].pixel;
    // A soft mask is written in DeviceGray whatever space it came in.
    qm_color_space *gray_space = nullptr;
    if (is_mask) {
        image0->ColorSpace = nullptr;
    } else if (context == PDF_IMAGE_TYPE3_MASK) {
        if ((gray_space = qm_cspace_new_DeviceGray(mem)) == nullptr)
            qm_return_error(qm_error_VMerror);
        image0->ColorSpace = gray_space;
    }
    const int alt_writer_count = stream_count(pdev, pim, image0, in_line, is_mask);
    images[1] = images[0];

    // The colour space as written.
    const pdf_image_names_t *pin = in_line ? &pdf_image_names_short : &pdf_image_names_full;
    cos_value_t cs_value;
    cos_c_string_value(&cs_value, "/DeviceGray");
    const float *ranges = nullptr;
    qm_color_space *own_space = nullptr;
    if (!is_mask && (code = written_color_space(pdev, pis, image0, pin, in_line, context, deep,
                                                type == 4, mem, cs_value, ranges, own_space)) != 0)
        return code < 0 ? code : use_default();

    // The image's own space stays the caller's; a space the filters replace
    // (CMYK to RGB) is a new one the records own.
    if (image0->ColorSpace != nullptr)
        rc_increment_cs(image0->ColorSpace);
    if (images[1].pixel.ColorSpace != nullptr)
        rc_increment_cs(images[1].pixel.ColorSpace);
    auto release_spaces = [&]() {
        for (int i = 0; i < 2; ++i)
            if (images[i].pixel.ColorSpace != nullptr)
                rc_decrement_only_cs(images[i].pixel.ColorSpace, "pdf_begin_typed_image");
        if (own_space != nullptr)
            rc_decrement_only_cs(own_space, "pdf_begin_typed_image");
        if (gray_space != nullptr)
            rc_decrement_only_cs(gray_space, "pdf_begin_typed_image");
    };

    pdf_image_enum *pie;
    if ((code = new_image_enum(pdev, pim, context, num_components, bits_per_pixel, mat, mem,
                               &pie)) < 0) {
        release_spaces();
        return code;
    }
    pdf_image_writer &w = pie->writer;
    auto fail = [&](int c) {
        pdf_image_writer_cancel(pdev, &w);
        qm_free_object(mem, pie, "pdf_begin_image");
        release_spaces();
        return c == qm_error_VMerror ? c : use_default();
    };

    if ((code = pdf_put_clip_path(pdev, pcpath)) < 0)
        return fail(code);
    pdf_image_writer_init(&w);
    pdev->ParamCompatibilityLevel = pdev->CompatibilityLevel;
    if ((code = pdf_begin_write_image(pdev, &w, qx_no_bitmap_id, pim->Width, rows, named,
                                      in_line)) < 0)
        return fail(code);
    if ((code = setup_image_streams(pdev, pis, ctm, w, images.get(), pim, own_space, ranges,
                                    &cs_value, num_components, in_line, alt_writer_count)) < 0)
        return fail(code);
    // An image that may equal one written before is compared by its samples
    // and set-up before it is compressed (at the end).
    const uint raw_row_bytes = (uint)(((int64_t)pim->Width * bits_per_pixel + 7) / 8);
    if (pdev->DetectDuplicateImages && w.pres != nullptr && named == nullptr &&
        context == PDF_IMAGE_DEFAULT && type == 1 && num_planes == 1 && own_space == nullptr &&
        !psdf_is_converting_image_to_RGB(pdev, pis, pim) &&
        (int64_t)raw_row_bytes * rows <= PDF_IMAGE_KEPT_ROWS_MAX) {
        if ((code = keep_rows_for_comparison(pdev, pis, pie, pim, w, num_components, is_mask, rows,
                                             raw_row_bytes, mem)) < 0)
            return fail(code);
    }
    if (type == 4 && pdev->CompatibilityLevel < 1.3) {
        if ((code = add_color_key_mask(pdev, pis, static_cast<const qm_image4_t *>(pic), ctm, w,
                                       images[2].type1, num_components)) < 0)
            return fail(code);
    }
    release_spaces();
    *pinfo = pie;
    return 0;
}

}  // namespace

int qdev_pdf_begin_typed_image(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                               const qm_image_common_t *pic, const qm_int_rect *prect,
                               const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                               qm_memory_t *mem, qx_image_enum_common_t **pinfo)
{
    return begin_typed_image(pdfdev(dev), pis, pmat, pic, prect, pdcolor, pcpath, mem, pinfo,
                             PDF_IMAGE_DEFAULT);
}
