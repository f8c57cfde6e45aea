// The image-enumerator interface of the device: image types with their
// procedures, the image description records, and the common part of every
// device image enumerator with the calls that drive one. The image folder
// implements the image types on it.
#pragma once

#include "base/utils.h"
#include "device/device.h"

struct qm_color_space;
struct stream;

// Components of an image (Decode pairs) and planes of an enumerator.
inline constexpr int QM_IMAGE_MAX_COMPONENTS = 15;
inline constexpr int QX_IMAGE_MAX_PLANES = 15;

// An image type: the procedures for descriptions of its kind.
struct qm_image_type {
    // Descriptor of the description records.
    const qm_memory_struct_type_t *stype;
    // Begins the image on a device (the device's default begin calls it).
    int (*begin_typed_image)(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                             const qm_image_common_t *pim, const qm_int_rect *prect,
                             const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                             qm_memory_t *memory, qx_image_enum_common_t **pinfo);
    // The source size in samples; 0.
    int (*source_size)(const qm_imager_state *pis, const qm_image_common_t *pim,
                       qm_int_point *psize);
    // Writes the description for band data and reports the colour space the
    // reader must be given; 0 or an error.
    int (*sput)(const qm_image_common_t *pim, stream *s, const qm_color_space **ppcs);
    // Reads it back; 0 or an error.
    int (*sget)(qm_image_common_t *pim, stream *s, qm_color_space *pcs);
    // Frees the description.
    void (*release)(qm_image_common_t *pim, qm_memory_t *mem);
    // The ImageType number.
    int index;
};

// The head of every image description.
struct qm_image_common_t {
    const qm_image_type *type;
    qm_matrix ImageMatrix;
};

// A sampled image: size, depth, Decode pairs (low, high) per component.
struct qm_data_image_t : qm_image_common_t {
    int Width, Height;
    int BitsPerComponent;
    float Decode[QM_IMAGE_MAX_COMPONENTS * 2];
    bool Interpolate;
};

// A data image with its layout and colour space (borrowed; none for masks).
struct qm_pixel_image_t : qm_data_image_t {
    qm_image_format_t format;  // 0 chunky, 1 component-planar, 2 bit-planar
    bool CombineWithColor;
    qm_color_space *ColorSpace;
};

// ImageType 1: a sampled image or an image mask.
struct qm_image1_t : qm_pixel_image_t {
    bool ImageMask;
    bool adjust;            // a mask grows by a quarter pixel on each side
    int Alpha;              // 0 none, else an alpha sample per pixel
    int image_parent_type;  // 0 plain; 2 for the parts of an ImageType 3 image
};

// One plane's data for plane_data: data x leading samples of each row skipped.
struct qx_image_plane_t {
    const byte *data;
    int data_x;
    uint raster;
};

// The procedures of a device image enumerator.
struct qx_image_enum_procs_t {
    // Takes up to height rows of every plane; *rows_used gets the rows taken.
    // 0, 1 when the image is complete, or an error.
    int (*plane_data)(qx_image_enum_common_t *info, const qx_image_plane_t *planes, int height,
                      int *rows_used);
    // Ends the image (drawing what is buffered when asked) and frees the enumerator.
    int (*end_image)(qx_image_enum_common_t *info, bool draw_last);
    // Draws what is buffered without ending; may be none.
    int (*flush)(qx_image_enum_common_t *info);
    // One byte per plane, non-zero for the planes wanted next; true when the
    // answer can change from row to row. May be none.
    bool (*planes_wanted)(const qx_image_enum_common_t *info, byte *wanted);
};

// The common part of every device image enumerator.
struct qx_image_enum_common_t {
    const qm_image_type *image_type;
    const qx_image_enum_procs_t *procs;
    qx_device *dev;
    qm_memory_t *memory;  // set by the enumerator's creator
    qx_bitmap_id id;
    bool skipping;  // the image lies outside the clip
    int num_planes;
    int plane_depths[QX_IMAGE_MAX_PLANES];  // bits per sample; a chunky pixel's depth
    int plane_widths[QX_IMAGE_MAX_PLANES];  // samples per row
};

// The type index of ImageType 1, which begin_image draws.
inline constexpr int qm_image_type_index_1 = 1;

// Fills the common part: type, procedures, device, a new id, planes by
// format (chunky, component-planar, bit-planar); rangecheck for another format.
int qx_image_enum_common_init(qx_image_enum_common_t *info, const qm_data_image_t *pic,
                              const qx_image_enum_procs_t *procs, qx_device *dev,
                              int num_components, qm_image_format_t format);
// One pointer per plane, all with the same data x and raster.
int qx_image_data(qx_image_enum_common_t *info, const byte **planes, int data_x, uint raster,
                  int height);
int qx_image_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes, int height);
int qx_image_plane_data_rows(qx_image_enum_common_t *info, const qx_image_plane_t *planes,
                             int height, int *rows_used);
// The enumerator's flush, or 0 when it has none.
int qx_image_flush(qx_image_enum_common_t *info);
// Without a planes_wanted procedure every plane is wanted (0xff) and true.
bool qx_image_planes_wanted(const qx_image_enum_common_t *info, byte *wanted);
int qx_image_end(qx_image_enum_common_t *info, bool draw_last);
// Clears and frees the enumerator; *ppinfo becomes none.
void qx_image_free_enum(qx_image_enum_common_t **ppinfo);
// Fillers for devices' own enumerators: fatal, and 0.
int qx_no_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes, int height,
                     int *rows_used);
int qx_ignore_end_image(qx_image_enum_common_t *info, bool draw_last);
