// Images on the bounding-box device: an enumerator in front of the target's
// that widens the box by the device-space area of each band of rows.
#include <algorithm>
#include <cmath>

#include "base/errors.h"
#include "device/bbox_device.h"
#include "device/clip_device.h"
#include "device/clip_list.h"
#include "device/dcolor.h"
#include "device/default_draw.h"
#include "device/image_enum.h"
#include "device/imager_head.h"

namespace {

// Beginning an image starts the target's enumerator first and wraps it in one of these, which also
// keeps the image-to-device matrix, the clip and the next row. Each batch of plane data goes to
// the target, and the rows it reports as used form a band whose device-space box widens the
// device's box. A band the clip does not wholly include is painted through a clip device instead.
// The row counter ties the calls together, so batches must arrive in row order. Ending the image
// ends the target's enumerator and frees this one.
struct bbox_image_enum : qx_image_enum_common_t {
    qm_matrix matrix;  // image space to device space
    const qx_clip_path *pcpath;
    qx_image_enum_common_t *target_info;
    bool params_are_const;  // the target's planes never change
    int x0, x1;             // the image columns drawn
    // Starts at the top of the image rectangle and never moves back.
    int y;                  // the next image row
    int height;
    int y_end;  // one past the last row of the image rectangle
};

// Indexes 0 and 1 give this type's own two pointers. Higher ones go to the common part less 2, so
// a third pointer here would need its own case and a new offset.
qm_ptr_type_t bbox_image_enum_enum_ptrs(const qm_memory_t *mem, const void *obj, uint size,
                                        int index, enum_ptr_t *pep, qm_memory_type_ptr_t pstype,
                                        gc_state_t *gcst)
{
    const bbox_image_enum *pbe = static_cast<const bbox_image_enum *>(obj);
    switch (index) {
    case 0:
        pep->ptr = pbe->target_info;
        pep->size = 0;
        return &ptr_struct_procs;
    case 1:
        pep->ptr = const_cast<qx_clip_path *>(pbe->pcpath);
        pep->size = 0;
        return &ptr_struct_procs;
    default:
        return image_enum_common_enum_ptrs(mem, obj, size, index - 2, pep, pstype, gcst);
    }
}

// Has to handle the same pointers as the enumeration above, or one of them would keep its old
// address after the collector moves the object.
void bbox_image_enum_reloc_ptrs(void *obj, uint size, qm_memory_type_ptr_t pstype, gc_state_t *gcst)
{
    bbox_image_enum *pbe = static_cast<bbox_image_enum *>(obj);
    pbe->target_info = static_cast<qx_image_enum_common_t *>(
        gcst->procs->reloc_struct_ptr(pbe->target_info, gcst));
    pbe->pcpath = static_cast<const qx_clip_path *>(
        gcst->procs->reloc_struct_ptr(const_cast<qx_clip_path *>(pbe->pcpath), gcst));
    image_enum_common_reloc_ptrs(obj, size, pstype, gcst);
}

const qm_memory_struct_type_t st_bbox_image_enum = {
    sizeof(bbox_image_enum),   "bbox_image_enum",          nullptr, nullptr,
    bbox_image_enum_enum_ptrs, bbox_image_enum_reloc_ptrs, nullptr, nullptr};

// Callers read plane counts, depths and widths from this enumerator, so the target's values are
// mirrored here. With no target enumerator the fields stay as they are.
void copy_plane_info(bbox_image_enum *pbe)
{
    const qx_image_enum_common_t *t = pbe->target_info;
    if (t == nullptr)
        return;
    pbe->num_planes = t->num_planes;
    std::copy(t->plane_depths, t->plane_depths + QX_IMAGE_MAX_PLANES, pbe->plane_depths);
    std::copy(t->plane_widths, t->plane_widths + QX_IMAGE_MAX_PLANES, pbe->plane_widths);
}

// The target sees the rows first because it may use fewer than it is offered, and only the used
// ones count as drawn. Its return code is passed on even when negative, after the box has been
// widened.
int bbox_image_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes, int rows,
                          int *rows_used)
{
    bbox_image_enum *pbe = static_cast<bbox_image_enum *>(info);
    qx_device_bbox *bdev = static_cast<qx_device_bbox *>(pbe->dev);
    int used = rows;
    const int code = pbe->target_info == nullptr
                         ? 0
                         : qx_image_plane_data_rows(pbe->target_info, planes, rows, &used);
    *rows_used = used;
    rows = used;
    // After a return of 1 the target's plane layout is not read again.
    if (code != 1 && !pbe->params_are_const)
        copy_plane_info(pbe);
    const int y0 = pbe->y;
    // The sum is made in long long so that a huge row count cannot overflow. With y 10, rows 8 and
    // y_end 15 the band is rows 10 to 15, the end excluded; at y_end it is empty and the box stays
    // as it is.
    const int y1 = (int)std::min<long long>((long long)y0 + std::max(rows, 0), pbe->y_end);
    pbe->y = std::max(y0, y1);
    if (y1 <= y0)
        return code;

    // All four corners are needed because the matrix may rotate or skew. With a plain scale of
    // 0.5, columns 0 to 100 and rows 10 to 20 give the box (0, 5)-(50, 10).
    qm_point corners[4];
    const double xs[2] = {(double)pbe->x0, (double)pbe->x1};
    const double ys[2] = {(double)y0, (double)y1};
    // (x0, y), (x0, y'), (x1, y), (x1, y')
    for (int i = 0; i < 4; ++i)
        qm_point_transform(xs[i >> 1], ys[i & 1], &pbe->matrix, &corners[i]);
    qm_rect dbox;
    qm_points_bbox(corners, &dbox);
    const qm_fixed_rect ibox{{float2fixed_sat(dbox.p.x), float2fixed_sat(dbox.p.y)},
                             {float2fixed_sat(dbox.q.x), float2fixed_sat(dbox.q.y)}};
    if (pbe->pcpath != nullptr &&
        !qx_cpath_includes_rectangle(pbe->pcpath, ibox.p.x, ibox.p.y, ibox.q.x, ibox.q.y)) {
        // The clip cuts the band: paint its outline through the clip, with the
        // target detached, so that only the visible part widens the box.
        qm_fixed_point c[4];
        for (int i = 0; i < 4; ++i)
            c[i] = {float2fixed_sat(corners[i].x), float2fixed_sat(corners[i].y)};
        qx_device_color black;
        // Painted in the device's black, since a mark in the transparent colour would leave the
        // box unchanged.
        set_nonclient_dev_color(&black, bdev->black);
        qx_device *saved = bdev->target;
        bdev->target = nullptr;
        qx_device_clip cdev;
        qx_make_clip_device_on_stack(&cdev, pbe->pcpath, bdev);
        int tcode = qx_default_fill_triangle(
            &cdev, c[0].x, c[0].y, fixed_wrap_sub(c[1].x, c[0].x), fixed_wrap_sub(c[1].y, c[0].y),
            fixed_wrap_sub(c[2].x, c[0].x), fixed_wrap_sub(c[2].y, c[0].y), &black, qm_lop_default);
        if (tcode >= 0)
            tcode = qx_default_fill_triangle(
                &cdev, c[0].x, c[0].y, fixed_wrap_sub(c[3].x, c[0].x),
                fixed_wrap_sub(c[3].y, c[0].y), fixed_wrap_sub(c[2].x, c[0].x),
                fixed_wrap_sub(c[2].y, c[0].y), &black, qm_lop_default);
        // The target goes back before any return, or later drawing would no longer reach it. An
        // error from the target takes precedence over one from this painting.
        bdev->target = saved;
        if (tcode < 0 && code >= 0)
            return tcode;
    } else {
        bdev->box_procs.add_rect(bdev->box_proc_data, ibox.p.x, ibox.p.y, ibox.q.x, ibox.q.y);
    }
    return code;
}

// The enumerator is freed whatever the target returns, so info is invalid afterwards. The clip
// path is only borrowed and is not freed here.
int bbox_image_end_image(qx_image_enum_common_t *info, bool draw_last)
{
    bbox_image_enum *pbe = static_cast<bbox_image_enum *>(info);
    const int code = pbe->target_info == nullptr ? 0 : qx_image_end(pbe->target_info, draw_last);
    qm_free_object(pbe->memory, pbe, "bbox_end_image");
    return code;
}

int bbox_image_flush(qx_image_enum_common_t *info)
{
    bbox_image_enum *pbe = static_cast<bbox_image_enum *>(info);
    return pbe->target_info == nullptr ? 0 : qx_image_flush(pbe->target_info);
}

// The target decides when there is one. Otherwise each plane is marked as wanted, with the count
// clamped so that the writes stay within QX_IMAGE_MAX_PLANES entries.
bool bbox_image_planes_wanted(const qx_image_enum_common_t *info, byte *wanted)
{
    const bbox_image_enum *pbe = static_cast<const bbox_image_enum *>(info);
    if (pbe->target_info != nullptr)
        return qx_image_planes_wanted(pbe->target_info, wanted);
    std::fill(wanted, wanted + std::clamp(pbe->num_planes, 0, QX_IMAGE_MAX_PLANES), byte(0xff));
    return true;
}

const qx_image_enum_procs_t bbox_image_enum_procs = {bbox_image_plane_data, bbox_image_end_image,
                                                     bbox_image_flush, bbox_image_planes_wanted};

}  // namespace

// Either pmat or pis must be given, as one of them supplies the user-to-device matrix. On any
// nonzero code the enumerator is freed and pinfo is left unset. The clip path is held by pointer,
// so it must outlive the image.
int bbox_begin_typed_image(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                           const qm_image_common_t *pim, const qm_int_rect *prect,
                           const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                           qm_memory_t *memory, qx_image_enum_common_t **pinfo)
{
    qx_device_bbox *bdev = static_cast<qx_device_bbox *>(dev);
    if (pim == nullptr || pim->type == nullptr)
        qm_return_error(qm_error_rangecheck);
    if (pmat == nullptr && pis == nullptr)
        qm_return_error(qm_error_rangecheck);
    qm_matrix mat;
    int code = qm_matrix_invert(&pim->ImageMatrix, &mat);
    if (code < 0)
        return code;
    // Undoing ImageMatrix takes image space to user space, and the second matrix goes on to device
    // space. An ImageMatrix scaling by 100 under a CTM scaling by 50 gives 0.5, so column 100
    // lands at 50.
    code = qm_matrix_multiply(&mat, pmat != nullptr ? pmat : &qx_imager(pis)->ctm, &mat);
    if (code < 0)
        return code;

    bbox_image_enum *pbe = static_cast<bbox_image_enum *>(
        qm_alloc_struct(memory, &st_bbox_image_enum, "bbox_begin_typed_image"));
    if (pbe == nullptr)
        qm_return_error(qm_error_VMerror);
    *pbe = bbox_image_enum{};
    pbe->memory = memory;
    pbe->matrix = mat;
    pbe->pcpath = pcpath;
    if (prect != nullptr) {
        pbe->x0 = prect->p.x;
        pbe->x1 = prect->q.x;
        pbe->y = prect->p.y;
        pbe->height = prect->q.y - prect->p.y;
        pbe->y_end = prect->q.y;
    } else {
        // Without a rectangle the whole source image is drawn, so its size has to come from the
        // image type; a type that cannot tell it is refused.
        qm_int_point size{};
        code = pim->type->source_size == nullptr ? qm_error_rangecheck
                                                 : pim->type->source_size(pis, pim, &size);
        if (code < 0) {
            qm_free_object(memory, pbe, "bbox_begin_typed_image");
            return code;
        }
        pbe->x0 = 0;
        pbe->x1 = size.x;
        pbe->y = 0;
        pbe->height = size.y;
        pbe->y_end = size.y;
    }

    qx_device *tdev = bdev->target;
    code = tdev == nullptr ? qx_default_begin_typed_image(dev, pis, pmat, pim, prect, pdcolor,
                                                          pcpath, memory, &pbe->target_info)
                           : tdev->procs.begin_typed_image(tdev, pis, pmat, pim, prect, pdcolor,
                                                           pcpath, memory, &pbe->target_info);
    // Positive codes also end here, so the caller gets an enumerator only when the code is 0.
    if (code != 0) {
        qm_free_object(memory, pbe, "bbox_begin_typed_image");
        return code;
    }
    pbe->image_type = pim->type;
    pbe->procs = &bbox_image_enum_procs;
    pbe->dev = dev;
    // Must follow the target's begin call, which fills in the target_info read here.
    copy_plane_info(pbe);
    pbe->params_are_const = false;
    *pinfo = pbe;
    return 0;
}
