// The client image enumerator: what painting code holds while it feeds an
// image to the library. It begins the image on the current device through
// the clip, takes data in any chunking, plane by plane or all at once,
// gathers partial rows and passes whole rows to the device enumerator.
#pragma once

#include "device/image_enum.h"

struct qm_color_space;

struct qm_state;

// One plane: its row buffer, the bytes of the current row already in it,
// and the caller's data not yet taken.
struct qm_image_plane_state {
    qm_string row;
    uint pos;
    qm_const_string source;
};

struct qm_image_enum {
    qm_memory_t *memory;  // row buffers come from its stable memory
    qx_device *dev;       // none while building a charpath
    qx_image_enum_common_t *info;
    int num_planes;
    int height;
    bool wanted_varies;  // ask the wanted flags after every call
    int plane_index;     // the next plane qm_image_next fills
    int y;               // rows passed so far
    bool error;          // the last plane_data call failed
    byte wanted[QX_IMAGE_MAX_PLANES];
    byte client_wanted[QX_IMAGE_MAX_PLANES];
    qm_image_plane_state planes[QX_IMAGE_MAX_PLANES];
    qx_image_plane_t image_planes[QX_IMAGE_MAX_PLANES];
    // The DeviceGray space made for an image given none; released at clean-up.
    qm_color_space *own_space;
};
extern const qm_memory_struct_type_t st_qm_image_enum;

qm_image_enum *qm_image_enum_alloc(qm_memory_t *mem, client_name_t cname);
// Begins an image of any type on the current device; 0 or an error.
int qm_image_begin_typed(const qm_image_common_t *pic, qm_state *pgs, bool uses_color,
                         qx_image_enum_common_t **ppie);
// Begins an ImageType 1 image or mask: 0, 1 for an empty image, or an error.
int qm_image_init(qm_image_enum *penum, const qm_image1_t *pim, bool multi, qm_state *pgs);
int qm_image_enum_init(qm_image_enum *penum, qx_image_enum_common_t *pie,
                       const qm_data_image_t *pim, qm_state *pgs);
int qm_image_common_init(qm_image_enum *penum, qx_image_enum_common_t *pie,
                         const qm_data_image_t *pim, qx_device *dev);
uint qm_image_bytes_per_plane_row(const qm_image_enum *penum, int plane);
// One byte per plane: wanted and not holding a whole row already.
const byte *qm_image_planes_wanted(qm_image_enum *penum);
// Feeds the next wanted plane: 0, 1 when the image is complete, or an error.
int qm_image_next(qm_image_enum *penum, const byte *dbytes, uint dsize, uint *pused);
// Feeds several planes; each entry keeps the part of its data not taken.
int qm_image_next_planes(qm_image_enum *penum, qm_const_string *plane_data, uint *used);
// Frees the row buffers and ends the device enumerator.
int qm_image_cleanup(qm_image_enum *penum, qm_state *pgs);
int qm_image_cleanup_and_free_enum(qm_image_enum *penum, qm_state *pgs);
