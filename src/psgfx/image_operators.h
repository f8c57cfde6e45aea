// The image operators' shared parts: reading image dictionaries and
// starting an image fed from its data sources on the execution stack.
#pragma once

#include "device/image_enum.h"
#include "psi/interp.h"

struct qm_color_space;

// The data sources of an image and how they are given.
struct image_sources {
    bool multi;
    int count;
    ref sources[QX_IMAGE_MAX_PLANES];
};

// Reads the data-image part of an image dictionary: Decode pairs for
// num_components, one source each for num_sources with MultipleDataSources
// (num_components when negative). 0, or 1 when there is no DataSource and
// none is required.
int data_image_params(const qm_memory_t *mem, const ref *op, qm_data_image_t *pim,
                      image_sources *pip, bool require_source, int num_components, int max_bpc,
                      int num_sources = -1);
// Reads a pixel image in the colour space pcs (rangecheck for a space with
// no components); DataSource is required. With alpha each pixel has a last
// alpha sample, decoded 0 to 1, with a source of its own.
int pixel_image_params(i_ctx_t *i_ctx_p, const ref *op, qm_pixel_image_t *pim, image_sources *pip,
                       int max_bpc, qm_color_space *pcs, bool alpha = false);
// Begins the image and pushes the frame for its sources; pops npop operands.
int zimage_setup(i_ctx_t *i_ctx_p, const qm_pixel_image_t *pim, const image_sources *pip,
                 bool uses_color, int npop);
