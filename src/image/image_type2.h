// ImageType 2: an image whose samples are the pixels of another graphics
// state's device, read back row by row and painted like an ImageType 1
// image, or copied pixel for pixel between devices of one colour format.
#pragma once

#include "device/image_enum.h"

struct qm_state;
struct qx_path;

struct qm_image2_t : qm_image_common_t {
    qm_state *DataSource;                   // its device and matrix give the pixels
    float XOrigin, YOrigin, Width, Height;  // source rectangle in its user space
    qx_path *UnpaintedPath;                 // receives the unread device rectangles, or none
    bool PixelCopy;
};
extern const qm_memory_struct_type_t st_qm_image2;
extern const qm_image_type qm_image_type_2;

// Type 2, no UnpaintedPath, PixelCopy false, identity ImageMatrix.
void qm_image2_t_init(qm_image2_t *pim);
// Draws the whole image: 1, or an error (rangecheck for a rotated or skewed
// source, typecheck/unregistered for an impossible PixelCopy).
int qx_begin_image2(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                    const qm_image_common_t *pic, const qm_int_rect *prect,
                    const qx_device_color *pdcolor, const qx_clip_path *pcpath, qm_memory_t *mem,
                    qx_image_enum_common_t **pinfo);
// Whether a PixelCopy image can be drawn as one translation of its source
// device box: 1 with the box, the destination corner of its row nearest the
// origin and whether rows come out reversed; 0 when it cannot; or an error.
int qx_image2_pixel_copy_place(const qm_imager_state *pis, const qm_matrix *pmat,
                               const qm_image2_t *pim, const qx_clip_path *pcpath,
                               qm_int_rect *pbox, qm_int_point *pdest, bool *pflip);
// Whether two devices store colours alike, as a pixel copy needs.
bool qx_image2_same_color_info(const qx_device_color_info &a, const qx_device_color_info &b);
// The device box's size in samples.
int qx_image2_source_size(const qm_imager_state *pis, const qm_image_common_t *pic,
                          qm_int_point *psize);
