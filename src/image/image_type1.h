// Image descriptions, the image types of this program and the serial forms
// of pixel images, ImageType 1 images and masks for band data.
#pragma once

#include "device/image_enum.h"

struct stream;

extern const qm_memory_struct_type_t st_image_common;
extern const qm_memory_struct_type_t st_data_image;
extern const qm_memory_struct_type_t st_pixel_image;
extern const qm_memory_struct_type_t st_image1;

// ---- Description initialisers ------------------------------------------------

// ImageMatrix = identity; the type is left to the caller.
void qm_image_common_t_init(qm_image_common_t *pic);
// Width = Height = 0, 1 bit, n pairs [0 1] (n >= 0) or -n pairs [1 0].
void qm_data_image_t_init(qm_data_image_t *pim, int num_components);
// The data part for the space's component count (0 without a space or for a
// negative count), chunky, no CombineWithColor.
void qm_pixel_image_t_init(qm_pixel_image_t *pim, qm_color_space *color_space);
// An image, or a mask when there is no colour space.
void qm_image_t_init_adjust(qm_image1_t *pim, qm_color_space *color_space, bool adjust);
// A mask with Decode [1 0] when write_1s, else [0 1].
void qm_image_t_init_mask_adjust(qm_image1_t *pim, bool write_1s, bool adjust);

// ---- Image types ------------------------------------------------------------

// The begin procedure of ImageType 1 images and masks.
int qx_begin_image1(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                    const qm_image_common_t *pim, const qm_int_rect *prect,
                    const qx_device_color *pdcolor, const qx_clip_path *pcpath, qm_memory_t *memory,
                    qx_image_enum_common_t **pinfo);
extern const qm_image_type qm_image_type_1;
extern const qm_image_type qm_image_type_mask1;

// The command list names a type by its position here (one byte); positions
// whose type is not built yet hold none.
inline constexpr int qx_image_type_table_count = 6;
extern const qm_image_type *const qx_image_type_table[qx_image_type_table_count];

// Type procedures.
int qx_data_image_source_size(const qm_imager_state *pis, const qm_image_common_t *pim,
                              qm_int_point *psize);
int qx_image_no_sput(const qm_image_common_t *pim, stream *s, const qm_color_space **ppcs);
int qx_image_no_sget(qm_image_common_t *pim, stream *s, qm_color_space *pcs);
void qx_image_default_release(qm_image_common_t *pim, qm_memory_t *mem);
void qx_pixel_image_release(qm_image_common_t *pim, qm_memory_t *mem);
void qx_image1_release(qm_image_common_t *pim, qm_memory_t *mem);

// Bits per component the format can carry: 1, 2, 4, 8, 12 (and 16 with
// allow_16) chunky or component-planar, 1 to 8 bit-planar; other formats pass.
bool qx_image_depth_fits_format(int bpc, qm_image_format_t format, bool allow_16);
// ImageMatrix = [Width 0 0 -Height 0 Height] exactly.
bool qx_image_matrix_is_default(const qm_data_image_t *pid);
void qx_image_matrix_set_default(qm_data_image_t *pid);

// ---- Serial forms -------------------------------------------------------------

// 7 bits a byte, low bits first, the high bit set on all but the last byte.
int sput_variable_uint(stream *s, uint w);
// ioerror at end of data.
int sget_variable_uint(stream *s, uint *pw);

// The pixel-image form with extra in the control word's bits 10 and up:
// 0 or an error (rangecheck for a depth the format cannot carry, or the
// first stream error).
int qx_pixel_image_sput(const qm_pixel_image_t *pim, stream *s, const qm_color_space **ppcs,
                        int extra);
// The extra value, or an error (ioerror for missing data).
int qx_pixel_image_sget(qm_pixel_image_t *pim, stream *s, qm_color_space *pcs);
int qx_image1_sput(const qm_image_common_t *pic, stream *s, const qm_color_space **ppcs);
int qx_image1_sget(qm_image_common_t *pic, stream *s, qm_color_space *pcs);
int qx_image1_mask_sput(const qm_image_common_t *pic, stream *s, const qm_color_space **ppcs);
int qx_image1_mask_sget(qm_image_common_t *pic, stream *s, qm_color_space *pcs);
