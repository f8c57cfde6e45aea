// JPXDecode: JPEG 2000 image data (a JP2 file or a bare codestream) decoded
// whole once the input has ended (see jpx_glue.h), then delivered row by row
// as interleaved components: 8 bits per sample for images of up to 8 bits, 16
// bits big-endian for deeper grey and 16-bit images. The colour space given
// to the filter selects the components; Alpha delivers the opacity alone.
#pragma once

#include "stream/stream.h"

struct qx_jpx_image;

enum : int {
    qx_jpxd_cs_none = 0,
    qx_jpxd_cs_gray = 1,
    qx_jpxd_cs_rgb = 2,
    qx_jpxd_cs_cmyk = 3,
    qx_jpxd_cs_indexed = 4,
};

struct stream_jpxd_state {
    stream_state common;
    qx_jpx_image *image;      // the decoded image, or NULL
    long offset;              // bytes of decoded data delivered
    qm_memory_t *jpx_memory;  // allocator of the collection buffer
    byte *buffer;             // the collected input
    long bufsize;
    long buffill;
    int colorspace;  // qx_jpxd_cs_*
    bool alpha;      // deliver only the opacity channel
    // Set when the image is decoded: how its rows are delivered.
    int copier;
    long row_size;    // bytes per delivered row
    int pixel_bytes;  // bytes per delivered pixel (1 for two 4-bit samples)
};

extern const qm_memory_struct_type_t st_jpxd_state;
extern const stream_template s_jpxd_template;

// The colour space a ColorSpace name stands for: compared with "Indexed",
// "DeviceGray", "DeviceRGB", "DeviceCMYK" in turn, a match meaning that the
// texts agree over the length of the shorter; "ICCBased" gives the result of
// its alternate space's name or else of its component count (1, 3 or 4).
// alt_name may be NULL.
int s_jpxd_colorspace_from_name(const char *name, uint len);
int s_jpxd_colorspace_from_icc(const char *alt_name, uint alt_len, int ncomps);

void s_jpxd_set_defaults(stream_state *st);
int s_jpxd_init(stream_state *st);
int s_jpxd_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
void s_jpxd_release(stream_state *st);
