// ImageType 4: images whose pixels inside the MaskColor ranges on every
// colour component are left unpainted, drawn by the ImageType 1 enumerator
// with its colour key switched on.
#pragma once

#include "device/image_enum.h"

struct stream;

struct qm_image4_t : qm_pixel_image_t {
    // MaskColor holds a low and a high value per component, else one value.
    int MaskColor_is_range;
    uint MaskColor[QM_IMAGE_MAX_COMPONENTS * 2];
    int image_parent_type;  // 4
};
extern const qm_memory_struct_type_t st_qm_image4;
extern const qm_image_type qm_image_type_4;

// The pixel image for the space, type 4, single MaskColor values; the caller
// fills MaskColor.
void qm_image4_t_init(qm_image4_t *pim, qm_color_space *color_space);
// Begins the image: rangecheck for a MaskColor value beyond the sample range.
int qx_begin_image4(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                    const qm_image_common_t *pic, const qm_int_rect *prect,
                    const qx_device_color *pdcolor, const qx_clip_path *pcpath, qm_memory_t *mem,
                    qx_image_enum_common_t **pinfo);
// The band-data form: the pixel image with MaskColor_is_range as its extra
// value, then the MaskColor values as variable-length integers.
int qx_image4_sput(const qm_image_common_t *pic, stream *s, const qm_color_space **ppcs);
int qx_image4_sget(qm_image_common_t *pic, stream *s, qm_color_space *pcs);
void qx_image4_release(qm_image_common_t *pic, qm_memory_t *mem);
