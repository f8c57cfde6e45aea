// ImscaleDecode: enlarges a 1-bit image four times in each direction, each
// input pixel becoming a 4 x 4 block chosen from a smoothing table by the
// pixel's neighbourhood, so that diagonal edges come out smoother than with
// plain replication. Rows are padded to whole bytes; padding around the image
// counts as 1 (white). The output ends after 4 x Height rows.
#pragma once

#include <array>

#include "stream/stream.h"

struct stream_image_scale_params_t {
    int spp_decode;  // components for decoding
    int spp_interp;  // components for interpolation
    int BitsPerComponentIn;
    int WidthIn, HeightIn;
    int BitsPerComponentOut;
    int MaxValueOut;
    int WidthOut, HeightOut;  // 4 x the input
};

struct stream_imscale_state {
    stream_state common;
    stream_image_scale_params_t params;
    byte *window;     // four rows of src_size + 2 bytes, one padding byte each side
    int src_y;        // complete input rows read
    uint src_offset;  // bytes of the current input row read
    uint src_size;    // input row bytes
    byte *dst;        // the output row, dst_size + 1 bytes
    int dst_y;        // output rows produced
    uint dst_offset;  // bytes of the current output row delivered
    uint dst_size;    // output row bytes
};

extern const qm_memory_struct_type_t st_imscale_state;
extern const stream_template s_imscale_template;

// The smoothing table: a 16-bit neighbourhood code (4-bit slices of the rows
// two away on the near side, the near neighbour, the pixel's own row, the
// neighbour on the far side; leftmost pixel in each slice's high bit) gives
// the outer output row's 4 pixels in the low nibble, the inner row's in the
// high nibble.
extern const std::array<byte, 65536> imasktab;

// What the operator does with "Width" and "Height": each 0..16777216, else
// rangecheck.
int s_imscale_set_params(stream_imscale_state *ss, int width, int height);
int s_imscale_init(stream_state *st);
int s_imscale_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
void s_imscale_release(stream_state *st);
