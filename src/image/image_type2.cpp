// ImageType 2: pixels of another graphics state's device as image samples.
#include "image/image_type2.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "color/color_space.h"
#include "device/get_bits.h"
#include "gfx/clip_path.h"
#include "gfx/gstate.h"
#include "gfx/path.h"
#include "image/image_type1.h"

// Paints a rectangle of one device's pixels onto another as an image, all within the begin call.
// qx_begin_image2 turns the source rectangle into a device box through image2_geometry, then asks
// image2_copy_place whether a PixelCopy image can move as native pixels. If so, each row goes from
// get_bits_rectangle straight to copy_color; otherwise rows are read as 8-bit RGB, with alpha
// where the source stores it, and fed to an ordinary image enumerator. Pixels that could not be
// read are added to UnpaintedPath when the caller gives one. qx_image2_pixel_copy_place answers
// the direct-copy question with the same helpers but paints nothing.
const qm_memory_struct_type_t st_qm_image2 = qm_st_simple(sizeof(qm_image2_t), "qm_image2_t");

const qm_image_type qm_image_type_2 = {&st_qm_image2,
                                       qx_begin_image2,
                                       qx_image2_source_size,
                                       qx_image_no_sput,
                                       qx_image_no_sget,
                                       qx_image_default_release,
                                       2};

// DataSource is left null here, and qx_begin_image2 refuses that with a typecheck, so the caller
// must set it along with the rectangle. The clearing has to come first, since the calls and
// assignments after it fill in parts of the same structure.
void qm_image2_t_init(qm_image2_t *pim)
{
    std::memset(static_cast<void *>(pim), 0, sizeof *pim);
    qm_image_common_t_init(pim);
    pim->type = &qm_image_type_2;
    pim->UnpaintedPath = nullptr;
    pim->PixelCopy = false;
}

namespace {

// What the source rectangle becomes on the source device.
struct image2_data {
    qm_point origin;   // (XOrigin, YOrigin) under the source matrix
    qm_int_rect bbox;  // device box, rounded outwards
    // image2_set_data fills only Width, Height, ImageMatrix and image_parent_type; the rest stays
    // zero until qx_begin_image2 sets it up for the enumerator.
    qm_image1_t image;
};

// The limit keeps the conversion to int defined for huge coordinates, and the difference of two
// results, at most 2.0e8, still fits an int.
int to_int_coord(double d) { return int(std::clamp(d, -1.0e8, 1.0e8)); }

int image2_set_data(const qm_image2_t *pim, image2_data *pid)
{
    const qm_matrix smat = pim->DataSource->ctm;
    int code = qm_point_transform(pim->XOrigin, pim->YOrigin, &smat, &pid->origin);
    if (code < 0)
        return code;
    const qm_rect sr = {{pim->XOrigin, pim->YOrigin},
                        {double(pim->XOrigin) + pim->Width, double(pim->YOrigin) + pim->Height}};
    qm_rect dr;
    code = qm_bbox_transform(&sr, &smat, &dr);
    if (code < 0)
        return code;
    pid->bbox.p.x = to_int_coord(std::floor(dr.p.x));
    pid->bbox.p.y = to_int_coord(std::floor(dr.p.y));
    pid->bbox.q.x = to_int_coord(std::ceil(dr.q.x));
    pid->bbox.q.y = to_int_coord(std::ceil(dr.q.y));
    pid->image.Width = pid->bbox.q.x - pid->bbox.p.x;
    pid->image.Height = pid->bbox.q.y - pid->bbox.p.y;
    pid->image.ImageMatrix = pim->ImageMatrix;
    pid->image.image_parent_type = 2;
    return 0;
}

// Whether the source device maps transparent black apart from opaque black
// and opaque white: then it stores alpha.
bool device_has_alpha(qx_device *sdev)
{
    const qx_color_index trans = sdev->procs.map_rgb_alpha_color(sdev, 0, 0, 0, 0);
    // Both comparisons count: a device that drops alpha gives transparent black the index of
    // opaque black, while one that blends it onto white gives it the index of white.
    return trans != sdev->procs.map_rgb_alpha_color(sdev, 0, 0, 0, qx_max_color_value) &&
           trans != sdev->procs.map_rgb_alpha_color(sdev, qx_max_color_value, qx_max_color_value,
                                                    qx_max_color_value, qx_max_color_value);
}

// Adds the unread rectangles of a row to the path and frees their list.
int add_unread(qx_path *ppath, qm_int_rect *unread, int count, qm_memory_t *mem)
{
    // The loop stops at the first path error, but the list is freed either way, so the caller must
    // not touch it afterwards.
    int code = 0;
    for (int i = 0; i < count && code >= 0; ++i)
        code = qx_path_add_rectangle(ppath, int2fixed(unread[i].p.x), int2fixed(unread[i].p.y),
                                     int2fixed(unread[i].q.x), int2fixed(unread[i].q.y));
    qm_free_object(mem, unread, "UnpaintedPath unread");
    return code;
}

// The derived data, and the ImageMatrix as the enumerator uses it
// (reflected when the source's yy is negative): 0, 1 for a start that is not
// axis-aligned, or an error.
int image2_geometry(const qm_image2_t *pim, image2_data *pid, qm_matrix *pmat)
{
    std::memset(static_cast<void *>(pid), 0, sizeof *pid);
    const int code = image2_set_data(pim, pid);
    if (code < 0)
        return code;
    const qm_int_rect &box = pid->bbox;
    // The transformed origin must lie on the left edge of the box and on its top or bottom edge. A
    // source matrix that mirrors x puts the origin on the right edge and gets 1.
    if (box.p.x != int(std::floor(pid->origin.x)) ||
        (box.p.y != int(std::floor(pid->origin.y)) && box.q.y != int(std::ceil(pid->origin.y))))
        return 1;
    *pmat = pim->ImageMatrix;
    // Rows are read by increasing device y, so with a negative yy the first row read belongs to
    // the largest user space y. With an identity ImageMatrix and a box 10 high, ty becomes 10 and
    // yy becomes -1, which sends y = 10 to row 0 and y = 0 to row 10.
    if (pim->DataSource->ctm.yy < 0) {
        pmat->ty += float(pid->image.Height) * pmat->yy;
        pmat->xy = -pmat->xy;
        pmat->yy = -pmat->yy;
    }
    return 0;
}

// Whether a PixelCopy image is a whole-pixel translation of its device box
// (rows in order, or reversed: *pflip) into a destination rectangle the clip
// takes whole: then 1 and the rectangle's corner nearest the origin, else 0.
// mat is the ImageMatrix as the enumerator would use it.
int image2_copy_place(const qm_image2_t *pim, const qm_matrix &dmat, const qm_matrix &mat,
                      int width, int height, const qx_clip_path *pcpath, qm_int_point *pdest,
                      bool *pflip)
{
    const qm_matrix smat = pim->DataSource->ctm;
    qm_matrix prod;
    int code = qm_matrix_multiply(&pim->ImageMatrix, &smat, &prod);
    if (code < 0)
        return code;
    // Only matrices without skew pass: either the diagonal terms or the off-diagonal ones must be
    // zero.
    const bool ortho = (dmat.xy == 0 && dmat.yx == 0) || (dmat.xx == 0 && dmat.yy == 0);
    // Exact comparison of the four linear terms; translation may differ, as it only moves the
    // destination.
    const bool same = prod.xx == dmat.xx && prod.xy == dmat.xy && prod.yx == dmat.yx &&
                      prod.yy == dmat.yy;
    if (!ortho || !same)
        return 0;
    // Image space to device space as the enumerator would map it.
    qm_matrix inv, to_dev;
    // A matrix that cannot be inverted is no error here; it just rules out the direct copy, and
    // the enumerator gets the image.
    if (qm_matrix_invert(&mat, &inv) < 0 || qm_matrix_multiply(&inv, &dmat, &to_dev) < 0)
        return 0;
    // One sample must cover exactly one device pixel, with x unchanged and y kept or reversed. The
    // bound on tx and ty keeps the conversions to int below in range.
    if (!(to_dev.xx == 1 && to_dev.xy == 0 && to_dev.yx == 0 &&
          (to_dev.yy == 1 || to_dev.yy == -1) && std::fabs(to_dev.tx) < 1.0e8 &&
          std::fabs(to_dev.ty) < 1.0e8))
        return 0;
    const int dx0 = int(std::floor(to_dev.tx + 0.5));
    // With yy = -1 the rows extend upwards from ty, so the corner is the smaller end: ty = 100 and
    // height 10 give ya = 100, yb = 90 and dy0 = 90.
    const double ya = to_dev.ty, yb = to_dev.ty + to_dev.yy * height;
    const int dy0 = int(std::floor(std::min(ya, yb) + 0.5));
    // Without a clip path there is nothing to test and the copy is allowed.
    if (pcpath != nullptr &&
        !qx_cpath_includes_rectangle(pcpath, int2fixed(dx0), int2fixed(dy0), int2fixed(dx0 + width),
                                     int2fixed(dy0 + height)))
        return 0;
    *pdest = {dx0, dy0};
    *pflip = to_dev.yy < 0;
    return 1;
}

}  // namespace

// PixelCopy moves pixel values unconverted, so both devices must agree in every field compared
// here.
bool qx_image2_same_color_info(const qx_device_color_info &a, const qx_device_color_info &b)
{
    return a.num_components == b.num_components && a.depth == b.depth && a.max_gray == b.max_gray &&
           a.max_color == b.max_color && a.dither_grays == b.dither_grays &&
           a.dither_colors == b.dither_colors;
}

// Reports the size of the device box, which can exceed the requested Width and Height through
// scaling and outward rounding. The imager state is not used; DataSource must be set.
int qx_image2_source_size(const qm_imager_state *, const qm_image_common_t *pic,
                          qm_int_point *psize)
{
    image2_data data;
    std::memset(static_cast<void *>(&data), 0, sizeof data);
    int code = image2_set_data(static_cast<const qm_image2_t *>(pic), &data);
    if (code < 0)
        return code;
    psize->x = data.image.Width;
    psize->y = data.image.Height;
    return 0;
}

// The whole image is painted before this returns, so success is 1 with *pinfo null and the caller
// has no data to supply. Errors found before the row buffer exists return directly; later ones
// fall through to the common clean-up at the end.
int qx_begin_image2(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                    const qm_image_common_t *pic, const qm_int_rect *prect,
                    const qx_device_color *pdcolor, const qx_clip_path *pcpath, qm_memory_t *mem,
                    qx_image_enum_common_t **pinfo)
{
    const qm_image2_t *pim = static_cast<const qm_image2_t *>(pic);
    *pinfo = nullptr;
    if (pim->DataSource == nullptr)
        qm_return_error(qm_error_typecheck);
    qx_device *sdev = pim->DataSource->device;
    const int depth = sdev->color_info.depth;
    if (pim->PixelCopy) {
        if (!qx_image2_same_color_info(dev->color_info, sdev->color_info))
            qm_return_error(qm_error_typecheck);
        if (depth <= 8)
            qm_return_error(qm_error_unregistered);
    }
    const qm_matrix dmat = pmat != nullptr ? *pmat : static_cast<qm_matrix>(pis->ctm);
    image2_data data;
    qm_matrix mat;
    int code = image2_geometry(pim, &data, &mat);
    if (code < 0)
        return code;
    // A start that is not axis-aligned is an error here, whereas qx_image2_pixel_copy_place
    // answers 0 for it.
    if (code > 0)
        qm_return_error(qm_error_rangecheck);
    const qm_int_rect box = data.bbox;
    const int width = data.image.Width, height = data.image.Height;

    // Direct copy: native pixels, no enumerator, when the clip takes the
    // whole box and the two matrices agree without rotation or skew.
    qm_int_point dest = {0, 0};
    bool flip = false;
    bool direct = false;
    if (pim->PixelCopy) {
        code = image2_copy_place(pim, dmat, mat, width, height, pcpath, &dest, &flip);
        if (code < 0)
            return code;
        direct = code > 0;
    }
    // Samples for the enumerator are 8-bit RGB (with trailing alpha when the
    // source keeps it); a PixelCopy that cannot be copied directly reads them
    // the same way, which paints the same pixels.
    const bool alpha = !direct && device_has_alpha(sdev);
    const uint src_row = uint((long(width) * depth + 7) / 8);
    // One buffer serves both ways of reading, so it takes the larger row: 5 pixels of depth 32
    // need 20 native bytes against 15 for RGB. An empty box still allocates one byte.
    const uint row_size = std::max(uint(width) * (alpha ? 4u : 3u), src_row);
    byte *row = static_cast<byte *>(qm_alloc_bytes(mem, std::max(row_size, 1u), "qx_begin_image2"));
    if (row == nullptr)
        qm_return_error(qm_error_VMerror);

    qm_color_space *rgb = nullptr;
    qx_image_enum_common_t *info = nullptr;
    if (!direct) {
        rgb = qm_cspace_new_DeviceRGB(mem);
        if (rgb == nullptr) {
            qm_free_object(mem, row, "qx_begin_image2");
            qm_return_error(qm_error_VMerror);
        }
        // The fields assigned below must follow this initialiser, so that whatever it stores in
        // them is replaced, including the size and matrix set earlier.
        qm_image_t_init_adjust(&data.image, rgb, true);
        data.image.Width = width;
        data.image.Height = height;
        data.image.image_parent_type = 2;
        data.image.BitsPerComponent = 8;
        data.image.Alpha = alpha ? 2 : 0;  // alpha last
        // Gives the Decode pairs beyond the three of RGB the range 0 to 1: entries 6 and 8 become
        // 0, entries 7 and 9 become 1.
        for (int i = 6; i < 10; ++i)
            data.image.Decode[i] = float(i & 1);
        data.image.ImageMatrix = mat;
        code = dev->procs.begin_typed_image(dev, pis, &dmat, &data.image, prect, pdcolor, pcpath,
                                            mem, &info);
    }
    const int x = dest.x;
    const uint bpp = direct ? 0u : (alpha ? 4u : 3u);
    // A failed begin_typed_image skips the loop through the test of code, and the clean-up below
    // still runs.
    for (int y = 0; code >= 0 && y < height; ++y) {
        // The part of the row on the source device; the rest is unread and
        // leaves zero samples.
        const int sy = box.p.y + y;
        const bool row_on = sy >= 0 && sy < sdev->height;
        // Clips the box to the source device's columns. For a box from -3 to 5 on a device 100
        // wide, ix0 is 0 and ix1 is 5, so lead is 3, count is 5 and columns -3 to 0 are reported
        // as unpainted.
        const int ix0 = std::clamp(box.p.x, 0, sdev->width),
                  ix1 = std::clamp(box.q.x, 0, sdev->width);
        const int lead = row_on && ix1 > ix0 ? ix0 - box.p.x : width;
        const int count = row_on && ix1 > ix0 ? ix1 - ix0 : 0;
        if (pim->UnpaintedPath != nullptr && count < width) {
            auto add = [&](int x0, int x1) {
                return x1 > x0
                           ? qx_path_add_rectangle(pim->UnpaintedPath, int2fixed(x0), int2fixed(sy),
                                                   int2fixed(x1), int2fixed(sy + 1))
                           : 0;
            };
            // A row with nothing readable is added whole; otherwise the strips left and right of
            // the readable part are added, and add ignores an empty one.
            code = count == 0 ? add(box.p.x, box.q.x) : add(box.p.x, ix0);
            if (code >= 0 && count > 0)
                code = add(ix1, box.q.x);
            if (code < 0)
                break;
        }
        const byte *data_row = row;
        if (count > 0) {
            const qm_int_rect rr = {{ix0, sy}, {ix1, sy + 1}};
            qx_get_bits_params params;
            std::memset(static_cast<void *>(&params), 0, sizeof params);
            qm_int_rect *unread = nullptr;
            if (direct) {
                params.options = QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE | QX_GB_DEPTH_ALL |
                                 QX_GB_PACKING_CHUNKY | QX_GB_RETURN_COPY | QX_GB_OFFSET_0 |
                                 QX_GB_RASTER_SPECIFIED | QX_GB_ALIGN_STANDARD;
                // Native rows end at the buffer's end.
                params.data[0] = row + (row_size - uint((long(count) * depth + 7) / 8));
            } else {
                // Must precede the read: it clears the previous row, so the samples around the
                // readable part are zero.
                std::memset(row, 0, row_size);
                params.options = QX_GB_COLORS_RGB | (alpha ? QX_GB_ALPHA_LAST : QX_GB_ALPHA_NONE) |
                                 QX_GB_DEPTH_8 | QX_GB_PACKING_CHUNKY | QX_GB_RETURN_COPY |
                                 QX_GB_OFFSET_0 | QX_GB_RASTER_SPECIFIED | QX_GB_ALIGN_STANDARD;
                params.data[0] = row + uint(lead) * bpp;
            }
            params.raster = row_size;
            // The list of unread rectangles is requested only when there is a path to receive it;
            // a positive result is then their count.
            code = sdev->procs.get_bits_rectangle(
                sdev, &rr, &params, pim->UnpaintedPath != nullptr ? &unread : nullptr);
            if (code < 0)
                break;
            if (code > 0 && unread != nullptr) {
                code = add_unread(pim->UnpaintedPath, unread, code, mem);
                if (code < 0)
                    break;
            }
            // Drops the positive count, which is not a status for the steps that follow.
            code = 0;
            if (direct) {
                // A flipped copy fills the destination from the bottom: with dest.y = 90 and
                // height 10, row 0 goes to y = 99 and row 9 to y = 90.
                const int dy = flip ? dest.y + height - 1 - y : dest.y + y;
                code = dev->procs.copy_color(dev, params.data[0], params.x_offset,
                                             uint((long(count) * depth + 7) / 8), qx_no_bitmap_id,
                                             x + lead, dy, count, 1);
                // The loop condition tests the result of copy_color, so a failed copy ends the
                // loop here too.
                continue;
            }
            // The read may leave data[0] pointing elsewhere; the samples are then moved to their
            // place after the lead. memmove allows the two ranges to overlap.
            if (params.data[0] != row + uint(lead) * bpp)
                std::memmove(row + uint(lead) * bpp, params.data[0], uint(count) * bpp);
        } else if (direct) {
            // A direct copy leaves the destination untouched where the source has no pixels, while
            // the enumerator receives zero samples for such rows.
            continue;
        } else {
            std::memset(row, 0, row_size);
        }
        const byte *planes[1] = {data_row};
        code = qx_image_data(info, planes, 0, row_size, 1);
        if (code > 0)
            code = 0;  // the last row completes the image
    }
    // The enumerator is ended before the colour space and the row are released, and is told
    // whether all rows went through without error.
    if (info != nullptr)
        qx_image_end(info, code >= 0);
    if (rgb != nullptr)
        rc_decrement_cs(rgb, "qx_begin_image2");
    qm_free_object(mem, row, "qx_begin_image2");
    return code < 0 ? code : 1;
}

// Returns 1 with the source box, destination corner and flip, 0 when a direct copy is not
// possible, or an error. The outputs are written only for 1. Colour layout and depth are not
// examined here; qx_begin_image2 tests them itself.
int qx_image2_pixel_copy_place(const qm_imager_state *pis, const qm_matrix *pmat,
                               const qm_image2_t *pim, const qx_clip_path *pcpath,
                               qm_int_rect *pbox, qm_int_point *pdest, bool *pflip)
{
    if (pim->DataSource == nullptr || !pim->PixelCopy)
        return 0;
    const qm_matrix dmat = pmat != nullptr ? *pmat : static_cast<qm_matrix>(pis->ctm);
    image2_data data;
    qm_matrix mat;
    int code = image2_geometry(pim, &data, &mat);
    if (code != 0)
        return code < 0 ? code : 0;
    const qm_int_rect box = data.bbox;
    const int width = data.image.Width, height = data.image.Height;
    code = image2_copy_place(pim, dmat, mat, width, height, pcpath, pdest, pflip);
    if (code > 0)
        *pbox = box;
    return code;
}
