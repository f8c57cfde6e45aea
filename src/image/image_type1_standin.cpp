// STAND-IN: the image subsystem's ImageType 1 enumerators and renderers
// (src/image) replace this file: beginning an ImageType 1 image is refused.
#include "image/image_type1.h"

#include "base/errors.h"

int qx_begin_image1(qx_device *, const qm_imager_state *, const qm_matrix *,
                    const qm_image_common_t *, const qm_int_rect *, const qx_device_color *,
                    const qx_clip_path *, qm_memory_t *, qx_image_enum_common_t **pinfo) {
    if (pinfo != nullptr)
        *pinfo = nullptr;
    qm_return_error(qm_error_unregistered);
}

const qm_image_type qm_image_type_1 = {qm_image_type_index_1, qx_begin_image1, nullptr};
