// Image recording: an image or image mask is recorded once per band it
// reaches, as a begin-image command with the image's parameters and the
// part of the source the band needs, then image-data commands with only
// that band's rows and columns, then an end-image; the band playback runs
// an ordinary image enumerator on them. A sampled image's colour space goes
// before its begin-image, its colour mapping (halftone, transfers, black
// generation, undercolour removal) once to all bands. Images the list cannot record go to the
// default image procedure, which draws them through the other recorders.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "clist/clist_record.h"
#include "color/color_map.h"
#include "color/color_space.h"
#include "color/icc_profile.h"
#include "image/image_type1.h"
#include "image/image_type4.h"
#include "stream/stream.h"

namespace {

// The begin-image bytes: the type's table position and its parameters.
constexpr uint max_begin_bytes = 257;
// The data bytes one image-data command carries at most.
constexpr uint max_data_bytes = 4046;

struct clist_image_enum : qx_image_enum_common_t {
    int width, height;  // of the whole image
    bool is_mask;
    qx_device_color dcolor;
    qm_int_rect rect;  // the source rectangle
    bool has_clip;
    qm_matrix matrix;  // image space to device space
    int ymin, ymax;    // the device lines the image can touch
    int y;             // the next source row
    int bits_per_plane;
    byte begin[max_begin_bytes];
    uint begin_len;
};

int clist_image_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes, int height,
                           int *rows_used);
int clist_image_end_image(qx_image_enum_common_t *info, bool draw_last);

const qx_image_enum_procs_t clist_image_enum_procs = {clist_image_plane_data, clist_image_end_image,
                                                      nullptr, nullptr};

qx_device_clist *clist_of(qx_device *dev) { return (qx_device_clist *)dev; }

bool axes_parallel(const qm_matrix &m)
{
    return (m.xy == 0 && m.yx == 0) || (m.xx == 0 && m.yy == 0);
}

// The band test: an image drawn at less than a device pixel a sample, or
// turned by an angle far from a multiple of 90 degrees, is left to the
// default procedure; with no_scale_test only matrices that keep the axes
// parallel are recorded, at any scale.
bool matrix_fits_bands(const qm_matrix &m, bool no_scale_test)
{
    if (no_scale_test)
        return axes_parallel(m);
    if (std::fabs((double)m.xx * m.yy - (double)m.xy * m.yx) < 0.001)
        return false;
    if (m.xy == 0 && m.yx == 0)
        return std::fabs(m.xx) >= 0.99999 && std::fabs(m.yy) >= 0.99999;
    if (m.xx == 0 && m.yy == 0)
        return std::fabs(m.xy) >= 0.99999 && std::fabs(m.yx) >= 0.99999;
    const double xx = m.xx, xy = m.xy, yx = m.yx, yy = m.yy;
    if (xx * xx + xy * xy < 0.99999 || yx * yx + yy * yy < 0.99999)
        return false;
    const double t = (std::fabs(xx) + std::fabs(yy)) / (std::fabs(xy) + std::fabs(yx));
    return t < 0.2 || t > 5;
}

// v within [lo, hi] as an int; lo for NaN.
int clamp_to_int(double v, int lo, int hi)
{
    if (!(v >= lo))
        return lo;
    return v > hi ? hi : (int)v;
}

// The part of the convex polygon pts[0..n) on the kept side of one bound:
// coordinate axis (0 x, 1 y) at least (upper false) or at most v.
int clip_polygon(const qm_point *pts, int n, int axis, double v, bool upper, qm_point *out)
{
    auto coord = [axis](const qm_point &p) { return axis == 0 ? p.x : p.y; };
    auto inside = [&](const qm_point &p) { return upper ? coord(p) <= v : coord(p) >= v; };
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const qm_point &a = pts[i], &b = pts[(i + 1) % n];
        if (inside(a))
            out[m++] = a;
        if (inside(a) != inside(b)) {
            const double t = (v - coord(a)) / (coord(b) - coord(a));
            out[m++] = {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
        }
    }
    return m;
}

// The source samples the device lines [y0, y1) need: the page's width by
// the lines, widened by half a pixel, mapped back to source space and
// clamped to the source rectangle. A turned image takes the bounding box
// of that quadrilateral's part inside the source rectangle. Empty unless
// x0 < x1 and y0 < y1.
qm_int_rect image_band_box(const qx_device_clist *cdev, const clist_image_enum *pie, int y0, int y1)
{
    qm_int_rect box{{0, 0}, {0, 0}};
    const qm_int_rect &r = pie->rect;
    const double dx0 = -0.5, dx1 = cdev->width + 0.5, dy0 = y0 - 0.5, dy1 = y1 + 0.5;
    double lx, ly, hx, hy;
    if (axes_parallel(pie->matrix)) {
        qm_point a, b;
        if (qm_point_transform_inverse(dx0, dy0, &pie->matrix, &a) < 0 ||
            qm_point_transform_inverse(dx1, dy1, &pie->matrix, &b) < 0)
            return box;
        lx = std::min(a.x, b.x), hx = std::max(a.x, b.x);
        ly = std::min(a.y, b.y), hy = std::max(a.y, b.y);
    } else {
        // The device box's corners in source space, clipped to the source
        // rectangle one side at a time.
        qm_point poly[12], tmp[12];
        const double cx[4] = {dx0, dx1, dx1, dx0}, cy[4] = {dy0, dy0, dy1, dy1};
        for (int i = 0; i < 4; ++i)
            if (qm_point_transform_inverse(cx[i], cy[i], &pie->matrix, &poly[i]) < 0)
                return box;
        int n = 4;
        n = clip_polygon(poly, n, 0, r.p.x, false, tmp);
        n = clip_polygon(tmp, n, 0, r.q.x, true, poly);
        n = clip_polygon(poly, n, 1, r.p.y, false, tmp);
        n = clip_polygon(tmp, n, 1, r.q.y, true, poly);
        if (n == 0)
            return box;
        lx = hx = poly[0].x;
        ly = hy = poly[0].y;
        for (int i = 1; i < n; ++i) {
            lx = std::min(lx, poly[i].x), hx = std::max(hx, poly[i].x);
            ly = std::min(ly, poly[i].y), hy = std::max(hy, poly[i].y);
        }
    }
    box.p.x = clamp_to_int(std::floor(lx), r.p.x, r.q.x);
    box.p.y = clamp_to_int(std::floor(ly), r.p.y, r.q.y);
    box.q.x = clamp_to_int(std::ceil(hx), r.p.x, r.q.x);
    box.q.y = clamp_to_int(std::ceil(hy), r.p.y, r.q.y);
    return box;
}

bool box_empty(const qm_int_rect &b) { return b.p.x >= b.q.x || b.p.y >= b.q.y; }

// The device lines the source rows [sy0, sy1) reach, over the whole width
// of the source rectangle: the lowest and highest y of its four corners.
void device_lines(const clist_image_enum *pie, int sy0, int sy1, double *ptop, double *pbottom)
{
    const double xs[2] = {(double)pie->rect.p.x, (double)pie->rect.q.x};
    const double ys[2] = {(double)sy0, (double)sy1};
    *ptop = HUGE_VAL;
    *pbottom = -HUGE_VAL;
    for (double x : xs)
        for (double y : ys) {
            qm_point d;
            qm_point_transform(x, y, &pie->matrix, &d);
            *ptop = std::min(*ptop, d.y);
            *pbottom = std::max(*pbottom, d.y);
        }
}

// Sends the data x of the next bitmap or image data.
int cmd_put_set_data_x(qx_clist_writer *writer, qx_clist_band_state *pcls, int data_x)
{
    const uint dx = (uint)data_x;
    const uint size = dx < 32 ? 2 : 2 + (uint)cmd_size_varint(dx >> 5);
    byte *dp = cmd_put_op(writer, pcls, size);
    if (dp == nullptr)
        return cmd_error(writer);
    *dp++ = cmdop_misc;
    if (dx < 32) {
        *dp = (byte)(cmd_set_misc_data_x + dx);
    } else {
        *dp++ = (byte)(cmd_set_misc_data_x + 0x20 + (dx & 0x1f));
        cmd_put_varint(dx >> 5, dp);
    }
    return 0;
}

// Writes the end-image command into every band that received the image.
int write_image_end_all(qx_clist_writer *writer, const clist_image_enum *pie)
{
    int result = 0;
    ++writer->driver_call_nesting;
    // A band that fails keeps its mark and the others still get their end.
    clist_for_each_band(writer, pie->ymin, pie->ymax, [&](const clist_band_rows &b) {
        qx_clist_band_state *pcls = b.pcls;
        if (!(pcls->known & color_space_known))
            return 0;
        int code;
        for (;;) {
            byte *dp = cmd_put_op(writer, pcls, 2);
            if (dp != nullptr) {
                dp[0] = cmdop_image_data;
                dp[1] = 0;
                code = 0;
                break;
            }
            code = cmd_error(writer);
            if (!writer->error_is_retryable || clist_VMerror_recover(writer->dev, code) < 0)
                break;
        }
        if (code < 0) {
            result = code;
            return 0;
        }
        pcls->known &= (std::uint16_t)~color_space_known;
        return 0;
    });
    --writer->driver_call_nesting;
    return result;
}

// The state a band needs before its begin-image, then the begin-image for
// the source part box.
int put_band_begin(qx_clist_writer *writer, qx_clist_band_state *pcls, clist_image_enum *pie,
                   const qm_int_rect &box)
{
    uint must_know = ctm_known | fill_adjust_known | op_bm_tk_known | opacity_alpha_known |
                     shape_alpha_known | alpha_known | (pie->is_mask ? 0 : color_space_known);
    if (pie->has_clip)
        must_know |= clip_path_known;
    int code = cmd_write_unknown(writer, pcls, must_know);
    if (code >= 0 && (pcls->clip_enabled == 1) != pie->has_clip)
        code = cmd_put_enable_clip(writer, pcls, pie->has_clip);
    if (code >= 0)
        code = cmd_update_lop(writer, pcls, qm_lop_default);
    if (code >= 0 && pie->is_mask)
        code = cmd_put_drawing_color(writer, pcls, &pie->dcolor);
    // A sampled image halftones at the screen phase 0, which the band's
    // tile phase gives the playback.
    if (code >= 0 && !pie->is_mask && (pcls->tile_phase.x != 0 || pcls->tile_phase.y != 0))
        code = cmd_set_tile_phase(writer, pcls, 0, 0);
    if (code < 0)
        return code;
    struct {
        int Width, Height;
    } im = {pie->width, pie->height};
    const bool whole = box.p.x == 0 && box.p.y == 0 && box.q.x == im.Width && box.q.y == im.Height;
    uint size = 1 + pie->begin_len;
    if (!whole)
        size += (uint)(cmd_size_varint((uint)box.p.x) + cmd_size_varint((uint)box.p.y) +
                       cmd_size_varint((uint)(im.Width - box.q.x)) +
                       cmd_size_varint((uint)(im.Height - box.q.y)));
    byte *dp = cmd_put_op(writer, pcls, size);
    if (dp == nullptr)
        return cmd_error(writer);
    *dp++ = whole ? cmdop_begin_image : cmdop_begin_image_rect;
    std::memcpy(dp, pie->begin, pie->begin_len);
    dp += pie->begin_len;
    if (!whole) {
        dp = cmd_put_varint((uint)box.p.x, dp);
        dp = cmd_put_varint((uint)box.p.y, dp);
        dp = cmd_put_varint((uint)(im.Width - box.q.x), dp);
        cmd_put_varint((uint)(im.Height - box.q.y), dp);
    }
    pcls->known |= color_space_known;
    return 0;
}

// The rows [sy0, sy1) of the columns of box, from the caller's planes whose
// row sy is row (sy - first) of the data.
int put_band_data(qx_clist_writer *writer, qx_clist_band_state *pcls, const clist_image_enum *pie,
                  const qm_int_rect &box, const qx_image_plane_t *planes, int first, int sy0,
                  int sy1)
{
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
    // Rows per command: up to max_data_bytes, and no more than half the
    // command buffer (a small one holds less), whose room the image's rows
    // were checked against.
    const std::size_t half_buffer = (std::size_t)(writer->cend - writer->cbuf) / 2;
    const std::size_t per_cmd_bytes =
        std::min<std::size_t>(max_data_bytes, half_buffer > 50 ? half_buffer - 50 : 0);
    const int per_cmd =
        std::max<int>(1, (int)(per_cmd_bytes / ((std::size_t)row_bytes * (uint)nplanes)));
    for (int y = sy0; y < sy1;) {
        const int n = std::min(per_cmd, sy1 - y);
        if (dx != 0) {
            const int code = cmd_put_set_data_x(writer, pcls, dx);
            if (code < 0)
                return code;
        }
        const uint size = 1 + (uint)cmd_size_varint((uint)n) + (uint)cmd_size_varint(row_bytes) +
                          row_bytes * (uint)n * (uint)nplanes;
        byte *dp = cmd_put_op(writer, pcls, size);
        if (dp == nullptr)
            return cmd_error(writer);
        *dp++ = cmdop_image_data;
        dp = cmd_put_varint((uint)n, dp);
        dp = cmd_put_varint(row_bytes, dp);
        for (int pl = 0; pl < nplanes; ++pl)
            for (int r = 0; r < n; ++r) {
                std::memcpy(
                    dp, planes[pl].data + (std::size_t)(y + r - first) * planes[pl].raster + start,
                    row_bytes);
                dp += row_bytes;
            }
        y += n;
    }
    return 0;
}

int clist_image_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes, int height,
                           int *rows_used)
{
    clist_image_enum *pie = static_cast<clist_image_enum *>(info);
    qx_device_clist *cdev = clist_of(pie->dev);
    qx_clist_writer *writer = clist_writer_of(cdev);
    *rows_used = 0;
    for (int i = 1; i < pie->num_planes; ++i)
        if (planes[i].data_x != planes[0].data_x)
            return qm_error_here(qm_error_rangecheck);
    const int first = pie->y;
    const int rows = std::max(0, std::min(height, pie->rect.q.y - first));
    if (rows > 0) {
        double top, bottom;
        device_lines(pie, first, first + rows, &top, &bottom);
        const int y0 = clamp_to_int(std::floor(top) - 2, pie->ymin, pie->ymax);
        const int y1 = clamp_to_int(std::ceil(bottom) + 2, pie->ymin, pie->ymax);
        if (y0 < y1) {
            if (writer->permanent_error < 0)
                return writer->permanent_error;
            const int bh = clist_band_height(writer);
            // Each band gets the part of the source that reaches its rows.
            const int code = clist_for_each_band(writer, y0, y1, [&](const clist_band_rows &b) {
                const int by0 = b.band * bh, by1 = by0 + bh;
                const qm_int_rect whole =
                    image_band_box(cdev, pie, std::max(pie->ymin, by0), std::min(pie->ymax, by1));
                if (box_empty(whole))
                    return 0;
                const int sy0 = std::max(first, whole.p.y);
                const int sy1 = std::min(first + rows, whole.q.y);
                qx_clist_band_state *pcls = b.pcls;
                int code = 0;
                for (;;) {
                    if (!(pcls->known & color_space_known))
                        code = put_band_begin(writer, pcls, pie, whole);
                    if (code >= 0 && sy0 < sy1)
                        code = put_band_data(writer, pcls, pie, whole, planes, first, sy0, sy1);
                    if (code >= 0 || !writer->error_is_retryable || code != qm_error_VMerror ||
                        clist_VMerror_recover(cdev, code) < 0)
                        break;
                }
                if (code < 0)
                    return code;
                pcls->band_complexity.uses_color = 1;
                if (!pie->is_mask) {
                    const int d = writer->depth;
                    pcls->colors_used.or_ |= d >= 64 ? ~(qx_color_index)0
                                                     : ((qx_color_index)1 << d) - 1;
                }
                return 0;
            });
            if (code < 0)
                return code;
        }
    }
    pie->y = first + rows;
    *rows_used = rows;
    return pie->y >= pie->rect.q.y ? 1 : 0;
}

int clist_image_end_image(qx_image_enum_common_t *info, bool /*draw_last*/)
{
    clist_image_enum *pie = static_cast<clist_image_enum *>(info);
    qx_device_clist *cdev = clist_of(pie->dev);
    qx_clist_writer *writer = clist_writer_of(cdev);
    const int code = write_image_end_all(writer, pie);
    writer->image_enum_id = 0;
    writer->color_space.space = nullptr;  // the image's space may go now
    qm_free_object(pie->memory, pie, "clist_image_end_image");
    return code < 0 ? code : 0;
}

// The colour-space kind byte of a space the list records (a Device space,
// an ICC-based one whose profile has its bytes, or Indexed over one of
// these), or -1.
int space_kind(const qm_color_space *pcs)
{
    auto base_code = [](const qm_color_space *p) {
        if (p == nullptr || p->icc_equivalent != nullptr)
            return -1;
        const int i = qm_color_space_get_index(p);
        if (p->cmm_icc_profile_data != nullptr) {
            const qmicc_profile *prof = qmicc_prof(p->cmm_icc_profile_data);
            return i == qm_color_space_index_ICC && prof->buffer != nullptr &&
                           prof->s.buffer_size >= 128
                       ? 12
                       : -1;
        }
        return i >= qm_color_space_index_DeviceGray && i <= qm_color_space_index_DeviceCMYK ? i
                                                                                            : -1;
    };
    if (pcs == nullptr)
        return -1;
    if (qm_color_space_get_index(pcs) != qm_color_space_index_Indexed)
        return base_code(pcs) < 0 ? -1 : base_code(pcs) << 4;
    const int base = base_code(pcs->base_space);
    const qm_indexed_params &ip = pcs->params.indexed;
    if (base < 0 || pcs->cmm_icc_profile_data != nullptr || ip.hival < 0 || ip.hival > 4095 ||
        ip.n_comps != qm_color_space_num_components(pcs->base_space))
        return -1;
    if (!ip.use_proc && (ip.lookup.table.data == nullptr ||
                         ip.lookup.table.size < (uint)(ip.hival + 1) * (uint)ip.n_comps))
        return -1;
    if (ip.use_proc && ip.lookup.map == nullptr)
        return -1;
    return base << 4 | (ip.use_proc ? 12 : 8);
}

// Whether the playback's imager state maps a sampled image's colours as
// pis does: the default colour-mapping set, opaque, at screen phase 0,
// with no logical operation.
bool color_mapping_recordable(const qx_device_clist *cdev, const qm_imager_state *pis)
{
    for (const qm_int_point &ph : pis->screen_phase)
        if (ph.x != 0 || ph.y != 0)
            return false;
    return pis->alpha == 0xffff && !pis->has_transparency &&
           pis->rendering_intent == clist_imager_state_initial.rendering_intent &&
           pis->logical_op == qm_lop_default && pis->get_cmap_procs == qx_default_get_cmap_procs &&
           pis->cmap_procs == qx_default_get_cmap_procs(pis, cdev);
}

// Whether the list records this image: an image mask in a recordable
// drawing colour, or an ImageType 1 or 4 image in a recordable space.
bool image_recordable(qx_device_clist *cdev, qx_clist_writer *writer, const qm_imager_state *pis,
                      const qm_matrix *pmat, const qm_image_common_t *pic,
                      const qx_device_color *pdcolor)
{
    if (pmat != nullptr || pis == nullptr || (cdev->disable_mask & 0x04) ||
        writer->image_enum_id != 0)
        return false;
    if (pic->type == &qm_image_type_mask1) {
        const qm_image1_t *pim = static_cast<const qm_image1_t *>(pic);
        return pim->ImageMask && pim->Alpha == 0 && !pim->Interpolate &&
               pim->BitsPerComponent == 1 && pim->image_parent_type == 0 &&
               pis->logical_op == qm_lop_default && cmd_drawing_color_recordable(pdcolor);
    }
    const qm_pixel_image_t *pim = static_cast<const qm_pixel_image_t *>(pic);
    if (pic->type == &qm_image_type_1) {
        const qm_image1_t *p1 = static_cast<const qm_image1_t *>(pic);
        if (p1->ImageMask || p1->Alpha != 0 || p1->image_parent_type != 0)
            return false;
    } else if (pic->type != &qm_image_type_4) {
        return false;
    }
    return !pim->Interpolate && !pim->CombineWithColor && space_kind(pim->ColorSpace) >= 0 &&
           color_mapping_recordable(cdev, pis);
}

// Fills the writer's colour-space record for a sampled image's space; an
// ICC profile goes into the page's table and the record carries its hash,
// component count and Lab flag.
int set_color_space(qx_device_clist *cdev, qx_clist_writer *writer, const qm_color_space *pcs)
{
    clist_color_space_t &cs = writer->color_space;
    cs = clist_color_space_t{};
    cs.byte1 = (byte)space_kind(pcs);
    cs.id = pcs->id;
    cs.space = pcs;
    if ((cs.byte1 >> 4) == 12) {
        const qm_color_space *base =
            (cs.byte1 & 8) ? static_cast<const qm_color_space *>(pcs->base_space) : pcs;
        qmicc_profile *prof = qmicc_prof(base->cmm_icc_profile_data);
        const int code = clist_icc_addentry(cdev, (std::int64_t)qmicc_profile_hash(prof), prof);
        if (code < 0)
            return code;
        const std::int32_t comps = prof->s.num_comps, lab = prof->s.islab;
        std::memcpy(cs.icc_info, &prof->s.hashcode, 8);
        std::memcpy(cs.icc_info + 8, &comps, 4);
        std::memcpy(cs.icc_info + 12, &lab, 4);
    }
    return 0;
}

}  // namespace

int clist_begin_typed_image(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                            const qm_image_common_t *pic, const qm_int_rect *prect,
                            const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                            qm_memory_t *memory, qx_image_enum_common_t **pinfo)
{
    qx_device_clist *cdev = clist_of(dev);
    qx_clist_writer *writer = clist_writer_of(cdev);
    if (const int err = clist_writer_error(cdev, writer); err < 0)
        return err;
    auto fallback = [&]() {
        if (pis != nullptr && pis->has_transparency)
            return -1;
        return qx_default_begin_typed_image(dev, pis, pmat, pic, prect, pdcolor, pcpath, memory,
                                            pinfo);
    };
    if (!image_recordable(cdev, writer, pis, pmat, pic, pdcolor))
        return fallback();
    const qm_pixel_image_t *pim = static_cast<const qm_pixel_image_t *>(pic);
    const bool is_mask = pic->type == &qm_image_type_mask1;
    if (prect != nullptr &&
        (prect->p.x < 0 || prect->p.y < 0 || prect->p.x > prect->q.x || prect->p.y > prect->q.y ||
         prect->q.x > pim->Width || prect->q.y > pim->Height))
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
    const int ncomps = is_mask ? 1 : qm_color_space_num_components(pim->ColorSpace);
    if (ncomps < 1 ||
        qx_image_enum_common_init(pie, pim, &clist_image_enum_procs, dev, ncomps, pim->format) < 0)
        return give_up();
    pie->memory = memory;
    pie->width = pim->Width;
    pie->height = pim->Height;
    pie->is_mask = is_mask;
    pie->dcolor = *pdcolor;
    pie->rect = prect != nullptr ? *prect : qm_int_rect{{0, 0}, {pim->Width, pim->Height}};
    pie->has_clip = pcpath != nullptr;
    pie->bits_per_plane = pie->plane_depths[0];
    pie->y = pie->rect.p.y;
    for (int i = 1; i < pie->num_planes; ++i)
        if (pie->plane_depths[i] != pie->bits_per_plane)
            return give_up();
    qm_matrix inv;
    if (pie->bits_per_plane < 1 || pie->bits_per_plane > 64 || (is_mask && pie->num_planes != 1) ||
        qm_matrix_invert(&pim->ImageMatrix, &inv) < 0 ||
        qm_matrix_multiply(&inv, &pis->ctm, &pie->matrix) < 0 ||
        !matrix_fits_bands(pie->matrix, (cdev->disable_mask & 0x10) != 0))
        return give_up();
    // A halftoned sampled image turned by 90 degrees renders its band parts
    // unlike the whole: it is left to the default procedure.
    if (!is_mask && pie->matrix.xx == 0 && pie->matrix.yy == 0 &&
        pis->cmap_procs->is_halftoned(pis, dev))
        return give_up();
    // A band's rows plus the commands around them, and the colour space
    // with its palette, fit the buffer with room to spare.
    const std::uint64_t row_bytes =
        ((std::uint64_t)(pie->rect.q.x - pie->rect.p.x + 7) * (std::uint64_t)pie->bits_per_plane +
         7) /
            8 * (std::uint64_t)pie->num_planes +
        1;
    const std::uint64_t room = (std::uint64_t)(writer->cend - writer->cbuf) / 2;
    if (row_bytes + 50 > std::min<std::uint64_t>(room, is_mask ? max_data_bytes : room))
        return give_up();
    if (!is_mask) {
        clist_color_space_t cs{};
        cs.byte1 = (byte)space_kind(pim->ColorSpace);
        cs.space = pim->ColorSpace;
        if ((std::uint64_t)clist_color_space_table_size(cs) + 64 > room)
            return give_up();
    }
    // The begin-image bytes: the type's table position and its parameters.
    {
        int index = -1;
        for (int i = 0; i < qx_image_type_table_count; ++i)
            if (qx_image_type_table[i] == pim->type)
                index = i;
        stream s;
        s_init(&s, nullptr);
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
        double top, bottom;
        device_lines(pie, pie->rect.p.y, pie->rect.q.y, &top, &bottom);
        const int lo = std::max(0, writer->cropping_min);
        const int hi = std::min(cdev->height, writer->cropping_max);
        pie->ymin = clamp_to_int(std::floor(top - 0.51), lo, std::max(lo, hi));
        pie->ymax = clamp_to_int(std::ceil(bottom + 0.51), lo, std::max(lo, hi));
    }
    // A sampled image's colour mapping goes to all bands once; one that
    // cannot be sent leaves the image to the default procedure.
    if (!is_mask) {
        int code = cmd_put_color_mapping(writer, pis);
        if (code == qm_error_VMerror && writer->error_is_retryable &&
            clist_VMerror_recover(cdev, code) >= 0)
            code = cmd_put_color_mapping(writer, pis);
        if (code < 0) {
            if (writer->permanent_error < 0 || code == qm_error_VMerror) {
                qm_free_object(memory, pie, "clist_begin_typed_image");
                return writer->permanent_error < 0 ? writer->permanent_error : code;
            }
            return give_up();
        }
        code = set_color_space(cdev, writer, pim->ColorSpace);
        if (code < 0) {
            qm_free_object(memory, pie, "clist_begin_typed_image");
            return code;
        }
    }
    // The state the image depends on: what changed is sent again to every
    // band before its begin-image. The bit that marks a band holding the
    // begin-image (and its colour space) is cleared everywhere.
    uint unknown = 0;
    cmd_check_fill_known(writer, pis, writer->imager_state.flatness, &pis->fill_adjust, pcpath,
                         &unknown);
    qm_imager_state &s = writer->imager_state;
    if (s.ctm.xx != pis->ctm.xx || s.ctm.xy != pis->ctm.xy || s.ctm.yx != pis->ctm.yx ||
        s.ctm.yy != pis->ctm.yy || s.ctm.tx != pis->ctm.tx || s.ctm.ty != pis->ctm.ty) {
        s.ctm = pis->ctm;
        unknown |= ctm_known;
    }
    cmd_clear_known(writer, unknown | color_space_known);
    if (writer->permanent_error < 0) {
        const int code = writer->permanent_error;
        qm_free_object(memory, pie, "clist_begin_typed_image");
        return code;
    }
    writer->image_enum_id = pie->id;
    *pinfo = pie;
    return 0;
}
