// Passing data to a device image enumerator and ending it.
#include "device/image_enum.h"

#include "base/errors.h"

int qx_image_data(qx_image_enum_common_t *info, const byte **planes, int data_x, uint raster,
                  int height) {
    if (info == nullptr || info->procs == nullptr || info->procs->plane_data == nullptr)
        qm_return_error(qm_error_rangecheck);
    return info->procs->plane_data(info, planes, data_x, raster, height);
}

int qx_image_end(qx_image_enum_common_t *info, bool draw_last) {
    if (info == nullptr || info->procs == nullptr || info->procs->end_image == nullptr)
        qm_return_error(qm_error_rangecheck);
    return info->procs->end_image(info, draw_last);
}
