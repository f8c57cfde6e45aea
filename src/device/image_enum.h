// The image-enumerator interface of the device: image types with their begin
// procedures, the head of every image description, ImageType 1's
// description, and the device image enumerators that take the data. The
// image folder implements the image types on it.
#pragma once

#include "base/utils.h"
#include "device/device.h"

// An image type: its index and the procedures that start an enumeration of it.
struct qm_image_type {
    int index;
    int (*begin_typed_image)(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                             const qm_image_common_t *pim, const qm_int_rect *prect,
                             const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                             qm_memory_t *memory, qx_image_enum_common_t **pinfo);
    int (*source_size)(const qm_imager_state *pis, const qm_image_common_t *pim,
                       qm_int_point *psize);
};

// The head of every image description.
struct qm_image_common_t {
    const qm_image_type *type;
    qm_matrix ImageMatrix;
};

// ImageType 1: a sampled image or an image mask.
struct qm_image1_t : qm_image_common_t {
    int Width, Height;
    int BitsPerComponent;
    bool ImageMask;
    bool Alpha;
    bool CombineWithColor;
    qm_image_format_t format;  // 0 chunky, 1 component-planar, 2 bit-planar
};

// The procedures of a device image enumerator.
struct qx_image_enum_procs_t {
    int (*plane_data)(qx_image_enum_common_t *info, const byte **planes, int data_x, uint raster,
                      int height);
    int (*end_image)(qx_image_enum_common_t *info, bool draw_last);
};

// The common part of every device image enumerator.
struct qx_image_enum_common_t {
    const qm_image_type *image_type;
    const qx_image_enum_procs_t *procs;
    qx_device *dev;
    int num_planes;
};

// The type index of ImageType 1, which begin_image draws.
inline constexpr int qm_image_type_index_1 = 1;

// Passes one pointer per plane, all with the same data x and raster.
int qx_image_data(qx_image_enum_common_t *info, const byte **planes, int data_x, uint raster,
                  int height);
int qx_image_end(qx_image_enum_common_t *info, bool draw_last);
