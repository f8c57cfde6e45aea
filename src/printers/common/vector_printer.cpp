// What the vector page printers share.
#include "printers/common/vector_printer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/param_list.h"
#include "color/color_space.h"
#include "device/dcolor.h"
#include "device/device_color.h"
#include "device/imager_head.h"

// The memory and the procedure table are stored before the file is opened, so they stay set when
// the open fails; qdev_vector_init runs only after a successful open. A negative code is passed on
// and any other result becomes 0.
int qx_vector_printer_open(qx_device_vector *vdev, const qx_vector_procs *procs, int open_options)
{
    vdev->v_memory = vdev->memory;
    vdev->vec_procs = procs;
    const int code = qdev_vector_open_file_options(vdev, 512, open_options);
    if (code < 0)
        return code;
    qdev_vector_init(vdev);
    return 0;
}

int qx_vector_printer_close(qx_device_vector *vdev,
                            void (*write_job_end)(qx_device_vector *vdev, FILE *f))
{
    if (vdev->strm == nullptr)
        return qdev_vector_close_file(vdev);
    // What a page left in the stream goes before the job end.
    sflush(vdev->strm);
    // This writes through the FILE and not the stream, so without the flush above the buffered
    // page bytes would land behind the job end.
    write_job_end(vdev, vdev->file);
    return qdev_vector_close_file(vdev);
}

// The call goes straight to the printer's procedure and not through qdev_vector_update_fill_color.
// The imager state it passes is null, so a setfillcolor used here must not read that argument.
int qx_vector_printer_set_fill_color(qx_device_vector *vdev, qx_color_index color)
{
    qx_device_color dc;
    set_nonclient_dev_color(&dc, color);
    return vdev->vec_procs->setfillcolor(vdev, nullptr, &dc);
}

bool qx_vector_printer_draws_mask(qx_device *dev, const byte *data, int data_x, int raster,
                                  qx_bitmap_id id, int x, int y, int w, int h,
                                  const qx_device_color *pdcolor, int depth, qm_logical_op_t lop,
                                  const qx_clip_path *pcpath, int *code)
{
    auto *vdev = static_cast<qx_device_vector *>(dev);
    *code = 0;
    if (w <= 0 || h <= 0)
        return false;
    // The three updates run left to right and stop at the first failure. A deeper mask, or a
    // colour, clip or operation the vector base refuses, ends in the library's drawing below, so
    // on false the caller returns *code and draws nothing more.
    if (depth <= 1 && qdev_vector_update_fill_color(vdev, nullptr, pdcolor) >= 0 &&
        qdev_vector_update_clip_path(vdev, pcpath) >= 0 &&
        qdev_vector_update_log_op(vdev, lop) >= 0)
        return true;
    *code = qx_default_fill_mask(dev, data, data_x, raster, id, x, y, w, h, pdcolor, depth, lop,
                                 pcpath);
    return false;
}

void qx_vector_printer_set_color_model(qx_device *dev, int bpp)
{
    if (bpp == 8) {
        dev->color_info =
            qx_dci_values(1, 8, 1000, 1000, 5, 2, QX_CINFO_POLARITY_ADDITIVE, 0, "DeviceGray");
        dev->procs.map_rgb_color = qx_default_gray_map_rgb_color;
        dev->procs.map_color_rgb = qx_default_gray_map_color_rgb;
    } else {
        dev->color_info = qx_dci_values(3, 24, 255, 255, 256, 256, QX_CINFO_POLARITY_ADDITIVE,
                                        QX_CINFO_NO_GRAY_INDEX, "DeviceRGB");
        dev->procs.map_rgb_color = qx_default_rgb_map_rgb_color;
        dev->procs.map_color_rgb = qx_default_rgb_map_color_rgb;
    }
    // The colour procedures of the old model are chosen again for the new.
    dev->procs.encode_color = nullptr;
    dev->procs.decode_color = nullptr;
    dev->procs.get_color_mapping_procs = nullptr;
    dev->procs.get_color_comp_index = nullptr;
    // The four entries are cleared first because a procedure left over from the old model would
    // otherwise stay in the table. The cached colours were encoded by the old model and are
    // dropped last.
    qx_device_fill_in_procs(dev);
    qx_device_decache_colors(dev);
}

std::vector<byte> qx_vector_printer_gather_bits(const byte *data, int data_x, int raster, int w,
                                                int h, bool padded)
{
    // For w = 10 and h = 3, b is 2, the packed size 6 bytes and the padded size 4 * 3 = 12. Rows
    // stay b bytes apart either way, so the padding gathers behind the last row and not after each
    // one.
    const int b = (w + 7) / 8;
    const int stride = padded ? (b + 3) / 4 * 4 : b;
    std::vector<byte> out((size_t)stride * h, 0);
    const int shift = data_x & 7;
    // The source bytes one row touches. With data_x = 5 and w = 8 that is 20 / 8 - 0 = 2 while b
    // is 1; with w = 3 it is 1, and the k + 1 test below then keeps the shift from reading past
    // the row.
    const int src_bytes = (data_x + w + 7) / 8 - data_x / 8;
    for (int i = 0; i < h; ++i) {
        const byte *row = data + (size_t)i * raster + data_x / 8;
        byte *dst = out.data() + (size_t)i * b;
        for (int k = 0; k < b; ++k) {
            byte v = row[k];
            // With a shift of 5 the low 3 bits of this byte move to the top and the upper 5 bits
            // of the next byte fill the rest.
            if (shift != 0)
                v = (byte)((v << shift) | (k + 1 < src_bytes ? row[k + 1] >> (8 - shift) : 0));
            dst[k] = v;
        }
    }
    return out;
}

int qx_vector_printer_stream_error(stream *s)
{
    return s == nullptr || s->end_status == ERRC ? qm_error_here(qm_error_ioerror) : 0;
}

bool qx_vector_printer_simple_image(const qm_imager_state *pis, const qm_image1_t *pim, int format,
                                    const qm_int_rect *prect, int *index, int *ncomp, qm_matrix *m)
{
    const qm_color_space *pcs = pim->ColorSpace;
    *index = pim->ImageMask || pcs == nullptr ? -1 : qdev_vector_device_space_index(pcs);
    *ncomp = pim->ImageMask ? 1 : pcs != nullptr ? qm_color_space_num_components(pcs) : 0;
    bool can_do = prect == nullptr && (format == 0 || (format == 1 && *ncomp == 1)) &&
                  pim->Width > 0 && pim->Height > 0;
    if (can_do && !pim->ImageMask)
        can_do =
            !pim->CombineWithColor &&
            ((*index == qm_color_space_index_DeviceGray &&
              (qdev_vector_decode_is(pim, 1, 0, 1) || qdev_vector_decode_is(pim, 1, 1, 0))) ||
             (*index == qm_color_space_index_DeviceRGB && qdev_vector_decode_is(pim, 3, 0, 1)));
    qm_matrix inv;
    // An image whose matrix has no inverse has no geometry to write.
    if (!can_do || qm_matrix_invert(&pim->ImageMatrix, &inv) < 0)
        return false;
    // The inverse takes image samples to user space and the ctm takes those on to the device, so
    // the order of the two factors matters.
    qm_matrix_multiply(&inv, &pis->ctm, m);
    return true;
}

int qx_vector_printer_begin_image(qx_device_vector *vdev, const qm_imager_state *pis,
                                  const qm_image_common_t *pic, qm_image_format_t format,
                                  const qm_int_rect *prect, const qx_device_color *pdcolor,
                                  const qx_clip_path *pcpath, qm_memory_t *mem,
                                  const qx_image_enum_procs_t *procs, const char *cname,
                                  qdev_vector_image_enum_t **ppie)
{
    auto *pie = reinterpret_cast<qdev_vector_image_enum_t *>(
        qm_alloc_bytes_immovable(mem, sizeof(qdev_vector_image_enum_t), cname));
    if (pie == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memset(static_cast<void *>(pie), 0, sizeof *pie);
    const int code =
        qdev_vector_begin_image(vdev, pis, pic, format, prect, pdcolor, pcpath, mem, procs, pie);
    if (code < 0) {
        qm_free_object(mem, pie, cname);
        return code;
    }
    *ppie = pie;
    return 0;
}

int qx_vector_printer_image_rows(qdev_vector_image_enum_t *pie, int height, int *rows_used)
{
    // With 80 of 100 rows done, an offer of 50 is cut to 20. The later steps of the same call have
    // to use this cut height.
    height = std::min(height, pie->height - pie->y);
    *rows_used = height;
    return height;
}

int qx_vector_printer_bbox_rows(qdev_vector_image_enum_t *pie, const qx_image_plane_t *planes,
                                int height)
{
    if (pie->bbox_info == nullptr)
        return 0;
    int used;
    const int code = qx_image_plane_data_rows(pie->bbox_info, planes, height, &used);
    return code < 0 ? code : 0;
}

int qx_vector_printer_rows_written(qdev_vector_image_enum_t *pie, int height, stream *s)
{
    // The stream is tested before completion, so a failed write of the last rows is reported as an
    // error and not as a finished image.
    pie->y += height;
    if (const int code = qx_vector_printer_stream_error(s); code < 0)
        return code;
    return pie->y >= pie->height ? 1 : 0;
}

int qx_vector_printer_end_image(qx_device_vector *vdev, qdev_vector_image_enum_t *pie,
                                bool draw_last, stream *s)
{
    const int code = qdev_vector_end_image(vdev, pie, draw_last, vdev->white);
    return code < 0 ? code : qx_vector_printer_stream_error(s);
}

int qx_vector_printer_fill_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                                const qx_fill_params *params, const qx_device_color *pdcolor,
                                const qx_clip_path *pcpath)
{
    if (qx_path_is_void(ppath))
        return 0;
    return qdev_vector_fill_path(dev, pis, ppath, params, pdcolor, pcpath);
}

int qx_vector_printer_write_string(qm_param_list *plist, const char *key, const char *str)
{
    qm_param_string ps;
    param_string_from_string(&ps, str);
    return param_write_string(plist, key, &ps);
}

int qx_vector_printer_end_page(qx_device_vector *vdev, stream *s, int num_copies, int flush)
{
    int code = 0;
    // The null test comes first, so a device without a stream never reaches sflush. The end status
    // and ferror catch failures of the stream and of the FILE beneath it.
    if (vdev->strm == nullptr || sflush(s) < 0 || s->end_status == ERRC || std::ferror(vdev->file))
        code = qm_error_here(qm_error_ioerror);
    // The page state is reset after a failure too, so the device does not stay inside the broken
    // page; only the finishing of the page is skipped.
    vdev->in_page = false;
    qdev_vector_reset(vdev);
    if (code < 0)
        return code;
    return qx_finish_output_page(vdev, num_copies, flush);
}

bool qx_vector_printer_put::read_bpp(int *bpp)
{
    int code = param_read_int(plist, "BitsPerPixel", bpp);
    if (code == 0 && *bpp != 8 && *bpp != 24)
        code = qm_error_here(qm_error_rangecheck);
    (*this)("BitsPerPixel", code);
    return code == 0;
}

int qx_vector_printer_put::finish(qx_device *dev)
{
    return ecode < 0 ? ecode : qdev_vector_put_params(dev, plist);
}

int qx_vector_printer_apply_bpp(qx_device *dev, int bpp, int old_depth)
{
    // This overwrites color_info, which is why the caller passes the old depth in. The model is
    // set again even for an unchanged depth, but only a change, such as 24 to 8, closes an open
    // device.
    qx_vector_printer_set_color_model(dev, bpp);
    if (bpp != old_depth && dev->is_open)
        return qm_closedevice(dev);
    return 0;
}

std::vector<byte> qx_vector_printer_gather_rows(const byte *data, int data_x, int raster, int depth,
                                                size_t row_bytes, int h)
{
    // With data_x = 10 and depth 24 each row starts 30 bytes in. Whole bytes are copied without
    // shifting.
    std::vector<byte> block(row_bytes * (size_t)h);
    for (int i = 0; i < h; ++i)
        std::memcpy(block.data() + (size_t)i * row_bytes,
                    data + (size_t)i * raster + (size_t)depth * data_x / 8, row_bytes);
    return block;
}
