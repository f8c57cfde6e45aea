// ImageType 103: a sampled image with an optional opacity mask and an
// optional shape mask, each interleaved with the colour samples or read from
// a source of its own, each with an optional Matte colour. The enumerator
// splits the data into mask rows and colour rows and feeds three
// enumerators: one per mask, drawing into a mask device, and one for the
// colour data, drawing through a device the caller makes from the masks.
#pragma once

#include "device/image_enum.h"

struct qm_color_space;

inline constexpr int QM_IMAGE3X_MAX_MATTE = 14;

// One mask: InterleaveType 0 not given, 1 interleaved, 3 separate source.
struct qm_image3x_mask_t {
    int InterleaveType;
    float Matte[QM_IMAGE3X_MAX_MATTE];
    bool has_Matte;
    qm_data_image_t MaskDict;  // BitsPerComponent 0: no such mask
};

struct qm_image3x_t : qm_pixel_image_t {
    qm_image3x_mask_t Opacity, Shape;
};
extern const qm_memory_struct_type_t st_qm_image3x;
extern const qm_image_type qm_image_type_3x;

// The state of one of the three channels (opacity mask, shape mask, colour).
struct qx_image3x_channel_state_t {
    qx_image_enum_common_t *info;
    qx_device *mdev;      // masks only
    qm_color_space *pcs;  // the mask's DevicePixel space, held while it is drawn
    int InterleaveType;
    int width, height;  // of the part drawn
    int full_height;
    int depth;   // bits per sample; 0 for an absent mask
    byte *data;  // row buffer
    int y;       // rows done
    int skip;    // rows still to skip
};

struct qx_image3x_enum_t : qx_image_enum_common_t {
    qx_device *pcdev;  // draws the colour data
    int num_components;
    int bpc;
    qx_image3x_channel_state_t mask[2];  // opacity, shape
    qx_image3x_channel_state_t pixel;
    // Premultiplied colour data drawn unmasked (the default makers: the mask
    // acts through a soft-mask group) are divided by the alpha of the mask
    // with the Matte here: c = m + (c' - m) / alpha, clamped to the Decode
    // range; alpha 0 leaves the sample. Only a mask of the image's own size.
    int matte_mask;  // which mask's Matte, -1 none
    float matte[QM_IMAGE3X_MAX_MATTE];
    float matte_decode[2 * QM_IMAGE3X_MAX_MATTE];  // the colour data's Decode
    float matte_mask_decode[2];                    // the mask's
    float *matte_alpha;  // the alpha of each column of the mask row last taken
    int matte_alpha_y;   // that row, within the mask's rectangle; -1 none
    byte *matte_pixel;   // the divided colour row
};

// Makes the device that receives a mask of that size and depth.
using qx_image3x_make_mid_proc = int(qx_device **pmidev, qx_device *dev, int width, int height,
                                     int depth, qm_memory_t *mem);
// Makes the device that draws the colour data under the masks and begins
// the pixel image on it.
using qx_image3x_begin_masked_data_proc = int(
    qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat, const qm_image_common_t *pic,
    const qm_int_rect *prect, const qx_device_color *pdcolor, const qx_clip_path *pcpath,
    qm_memory_t *mem, qx_image_enum_common_t **pinfo, qx_device **pmcdev, qx_device *midev[2],
    qx_image_enum_common_t *pminfo[2], const qm_int_point origin[2], const qm_image3x_t *pim);

void qm_image3x_t_init(qm_image3x_t *pim, qm_color_space *color_space);
int qx_begin_image3x(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                     const qm_image_common_t *pic, const qm_int_rect *prect,
                     const qx_device_color *pdcolor, const qx_clip_path *pcpath, qm_memory_t *mem,
                     qx_image_enum_common_t **pinfo);
int qx_begin_image3x_generic(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                             const qm_image_common_t *pic, const qm_int_rect *prect,
                             const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                             qm_memory_t *mem, qx_image3x_make_mid_proc *make_mid,
                             qx_image3x_begin_masked_data_proc *begin_masked_data,
                             qx_image_enum_common_t **pinfo);
// A zero-filled memory device of that depth; the colour data through a
// bounding-box device in front of the target, unmasked.
qx_image3x_make_mid_proc make_midx_default;
qx_image3x_begin_masked_data_proc begin_masked_data_x_default;
// Which of two channels takes data next: -1 the first is ahead, 1 it is
// behind, 0 either.
int qx_image3x_channel_next(const qx_image3x_channel_state_t &c1,
                            const qx_image3x_channel_state_t &c2);
