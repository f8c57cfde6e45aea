// STAND-IN: the image subsystem's ImageType 1 machinery and enumerator entry
// points replace this file.
#include "device/image_standin.h"

#include "base/errors.h"

int qx_begin_image1(qx_device *, const qm_imager_state *, const qm_matrix *,
                    const qm_image_common_t *, const qm_int_rect *, const qx_device_color *,
                    const qx_clip_path *, qm_memory_t *, qx_image_enum_common_t **pinfo) {
    // STAND-IN: the ImageType 1 enumerators and renderers come with the image code.
    if (pinfo != nullptr)
        *pinfo = nullptr;
    qm_return_error(qm_error_unregistered);
}

const qm_image_type qm_image_type_1 = {1, qx_begin_image1, nullptr};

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
