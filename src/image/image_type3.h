// ImageType 3: a sampled image painted only where a 1-bit mask image allows
// it. The mask is drawn into a 1-bit memory device at device resolution and
// the pixels through a mask clipping device over it.
#pragma once

#include "device/image_enum.h"

struct qx_device_mask_clip;
struct qx_device_memory;

struct qm_image3_t : qm_pixel_image_t {
    int InterleaveType;  // 1 mask sample with each pixel, 2 rows in turn, 3 separate planes
    qm_data_image_t MaskDict;
};
extern const qm_memory_struct_type_t st_qm_image3;
extern const qm_image_type qm_image_type_3;

struct qx_image3_enum_t : qx_image_enum_common_t {
    qx_device *mdev;   // receives the rendered mask
    qx_device *pcdev;  // the mask clipping device over the target
    qx_image_enum_common_t *mask_info;
    qx_image_enum_common_t *pixel_info;
    int InterleaveType;
    int num_components;
    int bpc;
    int mask_width, mask_height, mask_full_height;
    int pixel_width, pixel_height, pixel_full_height;
    byte *mask_data;  // InterleaveType 1 row buffers
    byte *pixel_data;
    int mask_y, pixel_y, mask_skip;
};

// Makes the device that receives the mask.
using qx_image3_make_mid_proc = int(qx_device **pmidev, qx_device *dev, int width, int height,
                                    qm_memory_t *mem);
// Makes the device the pixels are drawn through and begins them on it.
using qx_image3_begin_masked_data_proc = int(
    qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat, const qm_image_common_t *pic,
    const qm_int_rect *prect, const qx_device_color *pdcolor, const qx_clip_path *pcpath,
    qm_memory_t *mem, qx_image_enum_common_t **pinfo, qx_device **pmcdev, qx_device *midev,
    qx_image_enum_common_t *pminfo, const qm_int_point *origin);

void qm_image3_t_init(qm_image3_t *pim, qm_color_space *color_space, int interleave_type);
int qx_begin_image3(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                    const qm_image_common_t *pic, const qm_int_rect *prect,
                    const qx_device_color *pdcolor, const qx_clip_path *pcpath, qm_memory_t *mem,
                    qx_image_enum_common_t **pinfo);
int qx_begin_image3_generic(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                            const qm_image_common_t *pic, const qm_int_rect *prect,
                            const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                            qm_memory_t *mem, qx_image3_make_mid_proc *make_mid,
                            qx_image3_begin_masked_data_proc *begin_masked_data,
                            qx_image_enum_common_t **pinfo);
qx_image3_make_mid_proc make_mid_default;
qx_image3_begin_masked_data_proc begin_masked_data_default;
// -1: only pixel data next, 1: only mask data, 0: either.
int qx_image3_planes_next(const qx_image3_enum_t *penum);
