// Image recording: an image mask is recorded once per band it reaches, as a
// begin-image command with the mask's parameters and the part of the
// source the band needs, then image-data commands with only that band's
// rows and columns, then an end-image; the band playback runs an ordinary
// image enumerator on them. Images the list cannot record go to the
// default image procedure, which draws them through the other recorders.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "clist/clist_record.h"
#include "image/image_type1.h"
#include "stream/stream.h"

namespace {

// The begin-image bytes: the type's table position and its parameters.
constexpr uint max_begin_bytes = 257;
// The data bytes one image-data command carries at most.
constexpr uint max_data_bytes = 4046;

struct clist_image_enum : qx_image_enum_common_t {
    qm_image1_t image;
    qx_device_color dcolor;
    qm_int_rect rect;           // the source rectangle
    bool has_clip;
    qm_matrix matrix;           // image space to device space
    int ymin, ymax;             // the device lines the image can touch
    int y;                      // the next source row
    int bits_per_plane;
    byte begin[max_begin_bytes];
    uint begin_len;
};

int clist_image_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes,
                           int height, int *rows_used);
int clist_image_end_image(qx_image_enum_common_t *info, bool draw_last);

const qx_image_enum_procs_t clist_image_enum_procs = {clist_image_plane_data,
                                                      clist_image_end_image, nullptr, nullptr};

qx_device_clist *clist_of(qx_device *dev) { return (qx_device_clist *)dev; }

bool axes_parallel(const qm_matrix &m) {
    return (m.xy == 0 && m.yx == 0) || (m.xx == 0 && m.yy == 0);
}

// The band test. STAND-IN(image_band_box_rotated): only matrices that keep
// the axes parallel are recorded (the general source box of a band, for
// skewed and slightly rotated images, comes with the sampled-image
// recorder); the others go to the default procedure.
bool matrix_fits_bands(const qm_matrix &m, bool disable_scale_test) {
    if (!axes_parallel(m))
        return false;
    if (std::fabs((double)m.xx * m.yy - (double)m.xy * m.yx) < 0.001)
        return false;
    if (disable_scale_test)
        return true;
    if (m.xy == 0 && m.yx == 0)
        return std::fabs(m.xx) >= 0.99999 && std::fabs(m.yy) >= 0.99999;
    return std::fabs(m.xy) >= 0.99999 && std::fabs(m.yx) >= 0.99999;
}

// v within [lo, hi] as an int; lo for NaN.
int clamp_to_int(double v, int lo, int hi) {
    if (!(v >= lo))
        return lo;
    return v > hi ? hi : (int)v;
}

// The source samples the device lines [y0, y1) need: the page's width by
// the lines, widened by half a pixel, mapped back to source space and
// clamped to the source rectangle. Empty unless x0 < x1 and y0 < y1.
qm_int_rect image_band_box(const qx_device_clist *cdev, const clist_image_enum *pie, int y0,
                           int y1) {
    qm_int_rect box{{0, 0}, {0, 0}};
    qm_point a, b;
    if (qm_point_transform_inverse(-0.5, y0 - 0.5, &pie->matrix, &a) < 0 ||
        qm_point_transform_inverse(cdev->width + 0.5, y1 + 0.5, &pie->matrix, &b) < 0)
        return box;
    const double lx = std::min(a.x, b.x), hx = std::max(a.x, b.x);
    const double ly = std::min(a.y, b.y), hy = std::max(a.y, b.y);
    const qm_int_rect &r = pie->rect;
    auto clampd = [](double v, int lo, int hi) { return clamp_to_int(v, lo, hi); };
    box.p.x = clampd(std::floor(lx), r.p.x, r.q.x);
    box.p.y = clampd(std::floor(ly), r.p.y, r.q.y);
    box.q.x = clampd(std::ceil(hx), r.p.x, r.q.x);
    box.q.y = clampd(std::ceil(hy), r.p.y, r.q.y);
    return box;
}

bool box_empty(const qm_int_rect &b) { return b.p.x >= b.q.x || b.p.y >= b.q.y; }

// The device lines the source rows [sy0, sy1) reach, over the whole width
// of the source rectangle.
void device_lines(const clist_image_enum *pie, int sy0, int sy1, double *ptop, double *pbottom) {
    qm_point a, b;
    qm_point_transform(pie->rect.p.x, sy0, &pie->matrix, &a);
    qm_point_transform(pie->rect.q.x, sy1, &pie->matrix, &b);
    *ptop = std::min(a.y, b.y);
    *pbottom = std::max(a.y, b.y);
}

// Sends the data x of the next bitmap or image data.
int cmd_put_set_data_x(qx_clist_writer *cldev, qx_clist_band_state *pcls, int data_x) {
    const uint dx = (uint)data_x;
    const uint size = dx < 32 ? 2 : 2 + (uint)cmd_size_w(dx >> 5);
    byte *dp = cmd_put_op(cldev, pcls, size);
    if (dp == nullptr)
        return cmd_error(cldev);
    *dp++ = cmdop_misc;
    if (dx < 32) {
        *dp = (byte)(cmd_set_misc_data_x + dx);
    } else {
        *dp++ = (byte)(cmd_set_misc_data_x + 0x20 + (dx & 0x1f));
        cmd_put_w(dx >> 5, dp);
    }
    return 0;
}

// Writes the end-image command into every band that received the image.
int write_image_end_all(qx_clist_writer *cldev, const clist_image_enum *pie) {
    const int bh = cldev->dev->page_info.band_params.BandHeight;
    int result = 0;
    ++cldev->driver_call_nesting;
    for (int band = pie->ymin / bh; band * bh < pie->ymax && band < cldev->dev->nbands; ++band) {
        qx_clist_band_state *pcls = &cldev->states[band];
        if (!(pcls->known & color_space_known))
            continue;
        int code;
        for (;;) {
            byte *dp = cmd_put_op(cldev, pcls, 2);
            if (dp != nullptr) {
                dp[0] = cmdop_image_data;
                dp[1] = 0;
                code = 0;
                break;
            }
            code = cmd_error(cldev);
            if (!cldev->error_is_retryable || clist_VMerror_recover(cldev->dev, code) < 0)
                break;
        }
        if (code < 0) {
            result = code;
            continue;
        }
        pcls->known &= (std::uint16_t)~color_space_known;
    }
    --cldev->driver_call_nesting;
    return result;
}

// The state a band needs before its begin-image, then the begin-image for
// the source part box.
int put_band_begin(qx_clist_writer *cldev, qx_clist_band_state *pcls, clist_image_enum *pie,
                   const qm_int_rect &box) {
    uint must_know = ctm_known | fill_adjust_known | op_bm_tk_known | opacity_alpha_known |
                     shape_alpha_known | alpha_known;
    if (pie->has_clip)
        must_know |= clip_path_known;
    int code = cmd_write_unknown(cldev, pcls, must_know);
    if (code >= 0 && (pcls->clip_enabled == 1) != pie->has_clip)
        code = cmd_put_enable_clip(cldev, pcls, pie->has_clip);
    if (code >= 0)
        code = cmd_update_lop(cldev, pcls, qm_lop_default);
    if (code >= 0)
        code = cmd_put_drawing_color(cldev, pcls, &pie->dcolor);
    if (code < 0)
        return code;
    const qm_image1_t &im = pie->image;
    const bool whole = box.p.x == 0 && box.p.y == 0 && box.q.x == im.Width && box.q.y == im.Height;
    uint size = 1 + pie->begin_len;
    if (!whole)
        size += (uint)(cmd_size_w((uint)box.p.x) + cmd_size_w((uint)box.p.y) +
                       cmd_size_w((uint)(im.Width - box.q.x)) +
                       cmd_size_w((uint)(im.Height - box.q.y)));
    byte *dp = cmd_put_op(cldev, pcls, size);
    if (dp == nullptr)
        return cmd_error(cldev);
    *dp++ = whole ? cmdop_begin_image : cmdop_begin_image_rect;
    std::memcpy(dp, pie->begin, pie->begin_len);
    dp += pie->begin_len;
    if (!whole) {
        dp = cmd_put_w((uint)box.p.x, dp);
        dp = cmd_put_w((uint)box.p.y, dp);
        dp = cmd_put_w((uint)(im.Width - box.q.x), dp);
        cmd_put_w((uint)(im.Height - box.q.y), dp);
    }
    pcls->known |= color_space_known;
    return 0;
}

// The rows [sy0, sy1) of the columns of box, from the caller's planes whose
// row sy is row (sy - first) of the data.
int put_band_data(qx_clist_writer *cldev, qx_clist_band_state *pcls, const clist_image_enum *pie,
                  const qm_int_rect &box, const qx_image_plane_t *planes, int first, int sy0,
                  int sy1) {
    const int bpp = pie->bits_per_plane;
    static constexpr int per_byte[8] = {1, 8, 4, 8, 2, 8, 4, 8};
    const int step = per_byte[bpp % 8];
    // The first sample sent, from the start of the caller's rows, rounded
    // down to a byte boundary; the rest goes as the data x.
    const long off = (long)planes[0].data_x + (box.p.x - pie->rect.p.x);
    const long off0 = off - off % step;
    const int dx = (int)(off - off0);
    const uint row_bytes = (uint)((((long)dx + (box.q.x - box.p.x)) * bpp + 7) / 8);
    const std::size_t start = (std::size_t)(off0 * bpp / 8);
    const int nplanes = pie->num_planes;
    const int per_cmd = std::max<int>(1, (int)(max_data_bytes / (row_bytes * (uint)nplanes)));
    for (int y = sy0; y < sy1;) {
        const int n = std::min(per_cmd, sy1 - y);
        if (dx != 0) {
            const int code = cmd_put_set_data_x(cldev, pcls, dx);
            if (code < 0)
                return code;
        }
        const uint size = 1 + (uint)cmd_size_w((uint)n) + (uint)cmd_size_w(row_bytes) +
                          row_bytes * (uint)n * (uint)nplanes;
        byte *dp = cmd_put_op(cldev, pcls, size);
        if (dp == nullptr)
            return cmd_error(cldev);
        *dp++ = cmdop_image_data;
        dp = cmd_put_w((uint)n, dp);
        dp = cmd_put_w(row_bytes, dp);
        for (int pl = 0; pl < nplanes; ++pl)
            for (int r = 0; r < n; ++r) {
                std::memcpy(dp,
                            planes[pl].data + (std::size_t)(y + r - first) * planes[pl].raster +
                                start,
                            row_bytes);
                dp += row_bytes;
            }
        y += n;
    }
    return 0;
}

int clist_image_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes,
                           int height, int *rows_used) {
    clist_image_enum *pie = static_cast<clist_image_enum *>(info);
    qx_device_clist *cdev = clist_of(pie->dev);
    qx_clist_writer *cldev = clist_writer_of(cdev);
    *rows_used = 0;
    for (int i = 1; i < pie->num_planes; ++i)
        if (planes[i].data_x != planes[0].data_x)
            return qm_error_here(qm_error_rangecheck);
    const int first = pie->y;
    const int rows = std::max(0, std::min(height, pie->rect.q.y - first));
    if (rows > 0) {
        double top, bottom;
        device_lines(pie, first, first + rows, &top, &bottom);
        int y0 = clamp_to_int(std::floor(top) - 2, pie->ymin, pie->ymax);
        int y1 = clamp_to_int(std::ceil(bottom) + 2, pie->ymin, pie->ymax);
        if (y0 < y1) {
            if (cldev->permanent_error < 0)
                return cldev->permanent_error;
            const int bh = cdev->page_info.band_params.BandHeight;
            y0 -= y0 % bh;
            y1 = std::min(cdev->height, (y1 + bh - 1) / bh * bh);
            for (int band = y0 / bh; band * bh < y1; ++band) {
                const int by0 = band * bh, by1 = by0 + bh;
                const qm_int_rect whole =
                    image_band_box(cdev, pie, std::max(pie->ymin, by0), std::min(pie->ymax, by1));
                if (box_empty(whole))
                    continue;
                const int sy0 = std::max(first, whole.p.y);
                const int sy1 = std::min(first + rows, whole.q.y);
                qx_clist_band_state *pcls = &cldev->states[band];
                int code = 0;
                for (;;) {
                    if (!(pcls->known & color_space_known))
                        code = put_band_begin(cldev, pcls, pie, whole);
                    if (code >= 0 && sy0 < sy1)
                        code = put_band_data(cldev, pcls, pie, whole, planes, first, sy0, sy1);
                    if (code >= 0 || !cldev->error_is_retryable || code != qm_error_VMerror ||
                        clist_VMerror_recover(cdev, code) < 0)
                        break;
                }
                if (code < 0)
                    return code;
                pcls->band_complexity.uses_color = 1;
            }
        }
    }
    pie->y = first + rows;
    *rows_used = rows;
    return pie->y >= pie->rect.q.y ? 1 : 0;
}

int clist_image_end_image(qx_image_enum_common_t *info, bool /*draw_last*/) {
    clist_image_enum *pie = static_cast<clist_image_enum *>(info);
    qx_device_clist *cdev = clist_of(pie->dev);
    qx_clist_writer *cldev = clist_writer_of(cdev);
    const int code = write_image_end_all(cldev, pie);
    cldev->image_enum_id = 0;
    qm_free_object(pie->memory, pie, "clist_image_end_image");
    return code < 0 ? code : 0;
}

// Whether the list records this image, filling the enumerator's copies.
bool image_recordable(qx_device_clist *cdev, qx_clist_writer *cldev, const qm_imager_state *pis,
                      const qm_matrix *pmat, const qm_image_common_t *pic,
                      const qx_device_color *pdcolor) {
    // STAND-IN(cmd_put_color_mapping): sampled images (ImageType 1 and 4
    // with their colour spaces) need the band playback's colour mapping
    // (halftones, transfer maps, the colour-space record); until they come
    // only image masks are recorded.
    if (pic->type != &qm_image_type_mask1 || pmat != nullptr || pis == nullptr)
        return false;
    const qm_image1_t *pim = static_cast<const qm_image1_t *>(pic);
    if (!pim->ImageMask || pim->Alpha != 0 || pim->Interpolate || pim->BitsPerComponent != 1 ||
        pim->image_parent_type != 0)
        return false;
    return !(cdev->disable_mask & 0x04) && cldev->image_enum_id == 0 &&
           pis->logical_op == qm_lop_default && cmd_drawing_color_recordable(pdcolor);
}

}  // namespace

int clist_begin_typed_image(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                            const qm_image_common_t *pic, const qm_int_rect *prect,
                            const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                            qm_memory_t *memory, qx_image_enum_common_t **pinfo) {
    qx_device_clist *cdev = clist_of(dev);
    qx_clist_writer *cldev = clist_writer_of(cdev);
    if (const int err = clist_writer_error(cdev, cldev); err < 0)
        return err;
    auto fallback = [&]() {
        if (pis != nullptr && pis->has_transparency)
            return -1;
        return qx_default_begin_typed_image(dev, pis, pmat, pic, prect, pdcolor, pcpath, memory,
                                            pinfo);
    };
    if (!image_recordable(cdev, cldev, pis, pmat, pic, pdcolor))
        return fallback();
    const qm_image1_t *pim = static_cast<const qm_image1_t *>(pic);
    if (prect != nullptr && (prect->p.x < 0 || prect->p.y < 0 || prect->p.x > prect->q.x ||
                             prect->p.y > prect->q.y || prect->q.x > pim->Width ||
                             prect->q.y > pim->Height))
        return fallback();
    clist_image_enum *pie = reinterpret_cast<clist_image_enum *>(
        qm_alloc_bytes_immovable(memory, sizeof(clist_image_enum), "clist_begin_typed_image"));
    if (pie == nullptr)
        return qm_error_here(qm_error_VMerror);
    std::memset(static_cast<void *>(pie), 0, sizeof *pie);
    auto give_up = [&]() {
        qm_free_object(memory, pie, "clist_begin_typed_image");
        return fallback();
    };
    if (qx_image_enum_common_init(pie, pim, &clist_image_enum_procs, dev, 1, pim->format) < 0)
        return give_up();
    pie->memory = memory;
    pie->image = *pim;
    pie->dcolor = *pdcolor;
    pie->rect = prect != nullptr ? *prect : qm_int_rect{{0, 0}, {pim->Width, pim->Height}};
    pie->has_clip = pcpath != nullptr;
    pie->bits_per_plane = 1;
    pie->y = pie->rect.p.y;
    qm_matrix inv;
    if (pie->num_planes != 1 || qm_matrix_invert(&pim->ImageMatrix, &inv) < 0 ||
        qm_matrix_multiply(&inv, &pis->ctm, &pie->matrix) < 0 ||
        !matrix_fits_bands(pie->matrix, (cdev->disable_mask & 0x10) != 0))
        return give_up();
    // A band's rows plus the commands around them fit the buffer.
    const uint row_bytes = (uint)(pie->rect.q.x - pie->rect.p.x + 7) / 8 + 1;
    if (row_bytes + 50 > max_data_bytes)
        return give_up();
    // The begin-image bytes: the type's table position and its parameters.
    {
        int index = -1;
        for (int i = 0; i < qx_image_type_table_count; ++i)
            if (qx_image_type_table[i] == pim->type)
                index = i;
        stream s;
        swrite_string(&s, pie->begin + 1, max_begin_bytes - 1);
        const qm_color_space *pcs = nullptr;
        if (index < 0 || pim->type->sput(pim, &s, &pcs) < 0 ||
            stell(&s) >= (std::int64_t)max_begin_bytes - 1)
            return give_up();
        pie->begin[0] = (byte)index;
        pie->begin_len = 1 + (uint)stell(&s);
    }
    // The device box: the source rectangle mapped, with half a line more.
    {
        qm_point a, b;
        qm_point_transform(pie->rect.p.x, pie->rect.p.y, &pie->matrix, &a);
        qm_point_transform(pie->rect.q.x, pie->rect.q.y, &pie->matrix, &b);
        const double top = std::min(a.y, b.y), bottom = std::max(a.y, b.y);
        const int lo = std::max(0, cldev->cropping_min);
        const int hi = std::min(cdev->height, cldev->cropping_max);
        pie->ymin = clamp_to_int(std::floor(top - 0.51), lo, std::max(lo, hi));
        pie->ymax = clamp_to_int(std::ceil(bottom + 0.51), lo, std::max(lo, hi));
    }
    // The state the image depends on: what changed is sent again to every
    // band before its begin-image. The bit that marks a band holding the
    // begin-image is cleared everywhere.
    uint unknown = 0;
    cmd_check_fill_known(cldev, pis, cldev->imager_state.flatness, &pis->fill_adjust, pcpath,
                         &unknown);
    qm_imager_state &s = cldev->imager_state;
    if (s.ctm.xx != pis->ctm.xx || s.ctm.xy != pis->ctm.xy || s.ctm.yx != pis->ctm.yx ||
        s.ctm.yy != pis->ctm.yy || s.ctm.tx != pis->ctm.tx || s.ctm.ty != pis->ctm.ty) {
        s.ctm = pis->ctm;
        unknown |= ctm_known;
    }
    cmd_clear_known(cldev, unknown | color_space_known);
    if (cldev->permanent_error < 0) {
        const int code = cldev->permanent_error;
        qm_free_object(memory, pie, "clist_begin_typed_image");
        return code;
    }
    cldev->image_enum_id = pie->id;
    *pinfo = pie;
    return 0;
}
