// Filling the common part of a device image enumerator, passing data to one
// and ending it.
#include "device/image_enum.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"

// Fills in the common head of an image enumerator and passes later calls on through its procedure
// table. The creator must set memory before qx_image_enum_common_init, which reads it to choose an
// id. Rows given to qx_image_data or qx_image_plane_data end up in qx_image_plane_data_rows, which
// calls the device's own plane_data. A missing procedure is a rangecheck for data and for ending
// the image, while flushing and the choice of planes have defaults.
int qx_image_enum_common_init(qx_image_enum_common_t *info, const qm_data_image_t *pic,
                              const qx_image_enum_procs_t *procs, qx_device *dev,
                              int num_components, qm_image_format_t format)
{
    info->image_type = pic->type;
    info->procs = procs;
    info->dev = dev;
    info->id = info->memory != nullptr ? qm_next_ids(info->memory, 1) : qx_no_bitmap_id;
    info->skipping = false;
    const int bps = pic->BitsPerComponent;
    switch (format) {
    case 0:
        info->num_planes = 1;
        // A chunky plane holds whole pixels, so three components of 8 bits give one plane of depth
        // 24.
        info->plane_depths[0] = bps * num_components;
        break;
    case 1:
        if (num_components < 0 || num_components > QX_IMAGE_MAX_PLANES)
            qm_return_error(qm_error_rangecheck);
        info->num_planes = num_components;
        for (int i = 0; i < num_components; ++i)
            info->plane_depths[i] = bps;
        break;
    case 2:
        // Each bit of each component gets a plane: 4 components of 2 bits make 8 planes, while 4
        // of 8 bits would need 32 and overrun the arrays.
        if (num_components < 0 || bps < 0 || num_components * bps > QX_IMAGE_MAX_PLANES)
            qm_return_error(qm_error_rangecheck);
        info->num_planes = num_components * bps;
        for (int i = 0; i < info->num_planes; ++i)
            info->plane_depths[i] = 1;
        break;
    default:
        qm_return_error(qm_error_rangecheck);
    }
    for (int i = 0; i < info->num_planes; ++i)
        info->plane_widths[i] = pic->Width;
    return 0;
}

int qx_image_data(qx_image_enum_common_t *info, const byte **planes, int data_x, uint raster,
                  int height)
{
    if (info == nullptr)
        qm_return_error(qm_error_rangecheck);
    qx_image_plane_t info_planes[QX_IMAGE_MAX_PLANES];
    // The clamp keeps the loop inside info_planes whatever num_planes holds; planes must have a
    // pointer for each plane counted.
    const int n = std::min(std::max(info->num_planes, 0), QX_IMAGE_MAX_PLANES);
    for (int i = 0; i < n; ++i)
        info_planes[i] = {planes[i], data_x, raster};
    return qx_image_plane_data(info, info_planes, height);
}

int qx_image_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes, int height)
{
    // plane_data gets a place for its row count, but callers of this form do not learn how many
    // rows were taken.
    int ignore_rows_used;
    return qx_image_plane_data_rows(info, planes, height, &ignore_rows_used);
}

int qx_image_plane_data_rows(qx_image_enum_common_t *info, const qx_image_plane_t *planes,
                             int height, int *rows_used)
{
    if (info == nullptr || info->procs == nullptr || info->procs->plane_data == nullptr)
        qm_return_error(qm_error_rangecheck);
    return info->procs->plane_data(info, planes, height, rows_used);
}

int qx_image_flush(qx_image_enum_common_t *info)
{
    if (info == nullptr || info->procs == nullptr || info->procs->flush == nullptr)
        return 0;
    return info->procs->flush(info);
}

bool qx_image_planes_wanted(const qx_image_enum_common_t *info, byte *wanted)
{
    // Here info must not be null, unlike in the calls above.
    if (info->procs != nullptr && info->procs->planes_wanted != nullptr)
        return info->procs->planes_wanted(info, wanted);
    std::memset(wanted, 0xff, std::min(std::max(info->num_planes, 0), QX_IMAGE_MAX_PLANES));
    return true;
}

int qx_image_end(qx_image_enum_common_t *info, bool draw_last)
{
    if (info == nullptr || info->procs == nullptr || info->procs->end_image == nullptr)
        qm_return_error(qm_error_rangecheck);
    return info->procs->end_image(info, draw_last);
}

void qx_image_free_enum(qx_image_enum_common_t **ppinfo)
{
    qx_image_enum_common_t *info = *ppinfo;
    if (info == nullptr)
        return;
    // The allocator is read first because the clearing below wipes info->memory too.
    // qm_object_size is used since a device's enumerator can be larger than the common part.
    qm_memory_t *mem = info->memory;
    std::memset(static_cast<void *>(info), 0, qm_object_size(mem, info));
    qm_free_object(mem, info, "qx_image_free_enum");
    *ppinfo = nullptr;
}

int qx_no_plane_data(qx_image_enum_common_t *, const qx_image_plane_t *, int, int *)
{
    return qm_error_Fatal;
}

int qx_ignore_end_image(qx_image_enum_common_t *, bool) { return 0; }
