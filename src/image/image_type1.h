// ImageType 1: sampled images and image masks.
#pragma once

#include "device/image_enum.h"

// The begin procedure of ImageType 1 images and masks.
int qx_begin_image1(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                    const qm_image_common_t *pim, const qm_int_rect *prect,
                    const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                    qm_memory_t *memory, qx_image_enum_common_t **pinfo);
extern const qm_image_type qm_image_type_1;
