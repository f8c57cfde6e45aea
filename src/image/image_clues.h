// Image clues (one device colour per 8-bit sample value), the device contone
// cache of the thresholded road, colour-key scaling, the transfer test and
// the masked fills through which masks are painted with pattern colours.
#pragma once

#include "image/image_enum_default.h"

// Per entry: a transparency flag and the device's components as bytes.
struct qx_image_color_cache {
    std::uint32_t *is_transparent;
    byte *device_contone;
    bool free_contone;  // else the Indexed space's own palette
};
extern const qm_memory_struct_type_t st_image_color_cache;

// Resets the clues for b bits per sample.
void image_init_clues(qx_image_enum *penum, int bps, int spp);
// Builds the colour cache of the thresholded road: 0, -1 without a colour
// link, or an error.
int image_init_color_cache(qx_image_enum *penum, int bps, int spp);
// An 8-bit value through map 0's decoding, as a byte.
byte image_cache_decode(const qx_image_enum *penum, byte bval);
// Rescales component i's colour-key pair into the unpacked sample domain.
void qx_image_scale_mask_colors(qx_image_enum *penum, int component_index);
// Whether any of the first n effective transfer maps is not the identity.
bool qx_has_transfer(const qm_imager_state *pis, int num_comps);

// A shading-pattern colour, as the shading folder registered in mem's context.
bool qx_dc_is_pattern2_color(const qm_memory_t *mem, const qx_device_color *pdevc);
// A tiling-pattern colour held as a command list.
bool qx_dc_is_pattern1_color_clist_based(const qm_memory_t *mem, const qx_device_color *pdevc);

// Painting a 1-bit mask with a colour that cannot be painted through the
// mask directly: start gives the device to draw the mask on (a clip-list
// accumulator, or dev itself), end paints the colour through what was
// accumulated onto the target. With transparent_tiles, a tiling-pattern
// colour whose tile is a transparency buffer is accumulated too, and end,
// given the state, fills the accumulated area with it through the target's
// fill_path (which composites it); without the state it paints as before.
int qx_image_fill_masked_start(qx_device *dev, const qx_device_color *pdevc,
                               const qx_clip_path *pcpath, qm_memory_t *mem, qx_device **pcdev,
                               bool transparent_tiles = false);
int qx_image_fill_masked_end(qx_device *pcdev, qx_device *tdev, const qx_device_color *pdevc,
                             const qm_imager_state *pis = nullptr);
int qx_image_fill_masked(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                         int x, int y, int width, int height, const qx_device_color *pdc, int depth,
                         qm_logical_op_t lop, const qx_clip_path *pcpath);
