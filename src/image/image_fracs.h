// Rendering class 2: 12- and 16-bit images through fracs or the 16-bit ICC
// link.
#pragma once

#include <cstdint>

#include "image/image_enum_default.h"

// A colour-key value of a 12- or 16-bit image in the unpacked frac domain:
// 12-bit keys times 8, 16-bit keys scaled as sample_unpack_16 scales samples.
std::uint32_t qx_image_key16(std::uint32_t v, int bps);
// Every component (from the last) within its key range.
bool mask_color12_matches(const std::uint16_t *v, const qx_image_enum *penum, int num_components);
// 16-bit samples decoded over 0 to 65535 by each component's Decode pair.
void decode_row16(const qx_image_enum *penum, const std::uint16_t *psrc, int spp,
                  std::uint16_t *pdes, const std::uint16_t *bufend);

image_render_proc image_render_frac;
image_render_proc image_render_icc16;
