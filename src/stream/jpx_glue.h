// The JPEG 2000 decoder as the JPXDecode filter sees it: a whole JP2 file or
// bare codestream decoded at once into components with their precision,
// subsampling and type, and the image's colour family. The one place that
// calls the JPEG 2000 library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/memory.h"

enum qx_jpx_family : int {
    qx_jpx_family_unknown = 0,
    qx_jpx_family_gray = 1,
    qx_jpx_family_rgb = 2,
    qx_jpx_family_ycbcr = 3,
    qx_jpx_family_cmyk = 4,
};

struct qx_jpx_component {
    int type;     // 0, 1, 2 ... among the colour components, or -1 for opacity
    int prec;     // bits per sample
    bool sgnd;    // signed samples
    uint dx, dy;  // horizontal and vertical step on the image grid
    uint w, h;    // samples per row and rows
    const int32_t *data;
};

struct qx_jpx_image {
    uint width, height;  // on the image grid
    int numcomps;
    qx_jpx_component *comps;
    qx_jpx_family family;
    void *library_image;  // the library's own image, which holds the samples
};

// The most the decoded samples of one image may take (4 bytes a sample, as
// the library holds them): the default memory limit of an instance.
inline constexpr uint64_t qx_jpx_max_image_bytes = 2147483647;

// Decodes data; raw_palette delivers palette indexes instead of colours.
// 0 with *pimage, or a negative code (ioerror for undecodable data, VMerror,
// also for an image larger than qx_jpx_max_image_bytes).
int qx_jpx_decode(qm_memory_t *mem, const byte *data, size_t size, bool raw_palette,
                  qx_jpx_image **pimage);
void qx_jpx_image_free(qm_memory_t *mem, qx_jpx_image *image);

// The component of the given type, or NULL.
const qx_jpx_component *qx_jpx_component_of_type(const qx_jpx_image *image, int type);
// The sample of a component at image-grid point (x, y); 0 outside its data.
inline int qx_jpx_sample(const qx_jpx_component *c, uint x, uint y)
{
    uint cx = x / c->dx, cy = y / c->dy;
    if (cx >= c->w || cy >= c->h)
        return 0;
    return c->data[size_t(cy) * c->w + cx];
}
