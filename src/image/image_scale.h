// Image scaling filters: stream filters that resample rows of pixels from an
// input size to an output size. The scaling filter filters separably (a
// cubic interpolation kernel where an axis is reduced, a Mitchell kernel
// where it is enlarged), with an 8-bit middle stage between the horizontal
// and the vertical pass; the special downscaler keeps, per output pixel, the
// darkest source pixel that falls into it, so that thin lines survive on
// devices with few levels; the replication filter repeats pixels and
// converts sample formats (16-bit output samples high byte first).
#pragma once

#include "image/image_enum_default.h"
#include "stream/stream.h"

// The parameters at the start of every scaling filter's state.
struct qx_image_scale_params {
    int Colors;               // components per pixel
    int BitsPerComponentIn;   // 8 or 16
    int MaxValueIn;           // 255, 32760 or 65535
    int WidthIn, HeightIn;    // the data given
    int BitsPerComponentOut;  // 8 or 16
    int MaxValueOut;
    int WidthOut, HeightOut;              // the data produced
    int ColorPolarityAdditive;            // 1: larger values are lighter
    int src_y_offset;                     // row of the whole image at which the data begins
    int EntireWidthIn, EntireHeightIn;    // the whole input image
    int EntireWidthOut, EntireHeightOut;  // the whole output image
};

// A filter kernel: support, weight at distance x (input pixels), weight slots
// for a scale s (output / input size) and the smallest scale it widens to.
struct qx_image_scale_kernel {
    double support;
    double (*filter)(double x);
    int (*contrib_pixels)(double scale);
    double min_scale;
};
double Interp_filter(double x);
double Mitchell_filter(double x);
int Interp_contrib_pixels(double scale);
int Mitchell_contrib_pixels(double scale);
extern const qx_image_scale_kernel Interp_defn;
extern const qx_image_scale_kernel Mitchell_defn;

// One output position's weights: the first of them in the weight array,
// how many, and the offset of the first input value they apply to.
struct qx_scale_contrib {
    int index;
    int n;
    int first_pixel;
};

// Builds the entries of output positions o0 .. o0 + count - 1 along one axis
// (scale, rescale factor, entire output size D and input size L, source
// offset y0, input positions available, ring modulus, stride). Taps beyond
// the edges add to the edge pixel. The largest last input position, or -1
// when count is below 1.
int calculate_contrib(qx_scale_contrib *contrib, float *weights, int o0, int count, double scale,
                      double rescale, const qx_image_scale_kernel &k, int D, int L, int y0,
                      int limit, int modulus, int stride);

struct stream_IScale_state {
    stream_state common;
    qx_image_scale_params params;
    int sizeofPixelIn, sizeofPixelOut;  // bytes per sample
    byte *src;                          // one input row ("image_scale src")
    byte *dst;                          // one output row ("image_scale dst")
    byte *tmp;                          // ring of horizontally filtered rows, 8 bits a value
    qx_scale_contrib *contrib;          // horizontal entries ("image_scale contrib")
    float *items;                       // their weights ("image_scale contrib[*]")
    int src_y;                          // input rows filtered
    uint src_offset;                    // bytes of a partly received input row
    uint src_size;                      // one input row in bytes
    int dst_y;                          // output rows produced
    int src_y_offset;
    uint dst_offset;                 // bytes of a partly delivered output row
    uint dst_size;                   // one output row in bytes
    qx_scale_contrib dst_next_list;  // the vertical entry of the current output row
    int dst_last_index;              // last input row the current output row needs
    double max_support;              // vertical kernel
    int dst_taps;                    // vertical taps: rows in the ring
    const qx_image_scale_kernel *dst_kernel;
    const qx_image_scale_kernel *src_kernel;  // horizontal kernel
    int src_taps;                             // horizontal weight slots per output column
    float *dst_items;                         // vertical weights ("image_scale contrib_dst[*]")
};

struct stream_ISpecialDownScale_state {
    stream_state common;
    qx_image_scale_params params;
    int sizeofPixelIn, sizeofPixelOut;
    byte *src;          // one input row
    byte *dst;          // one output row
    byte *tmp;          // the accumulated row, input samples
    qx_dda dda_x_init;  // the horizontal DDA's start
    uint dst_offset, dst_size;
    qx_dda dda_x;  // source column per output column
    int src_y;
    uint src_offset, src_size;
    int dst_y;     // output rows delivered
    qx_dda dda_y;  // whole part: output rows reached by the rows read
    bool new_row;  // the next source row starts an output row
};

struct stream_IIEncode_state {
    stream_state common;
    qx_image_scale_params params;
    uint sizeofPixelIn, sizeofPixelOut;  // bytes per pixel
    uint src_size, dst_size;             // row sizes
    byte *prev;                          // ("IIEncode prev"), not read
    byte *cur;                           // the current source row ("IIEncode cur")
    int conversion;
    uint dst_offset;  // bytes of the output row written
    qx_dda dda_x, dda_x_init;
    int src_y;
    int dst_y;        // output rows written
    qx_dda dda_y;     // whole part: output rows reached by the rows read
    uint src_offset;  // bytes of a partly received row
};

extern const qm_memory_struct_type_t st_IScale_state;
extern const qm_memory_struct_type_t st_ISpecialDownScale_state;
extern const qm_memory_struct_type_t st_IIEncode_state;
extern const stream_template s_IScale_template;
extern const stream_template s_ISpecialDownScale_template;
extern const stream_template s_IIEncode_template;

// Clear the buffer pointers.
void s_IScale_set_defaults(stream_state *st);
// Sizes, buffers, kernels and the first entries; -2 (everything released)
// when memory runs out or the parameters are unusable.
int s_IScale_init(stream_state *st);
// 0 needs input, 1 output full, -1 end of data, -2 input beyond its height.
int s_IScale_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
void s_IScale_release(stream_state *st);

void s_ISpecialDownScale_set_defaults(stream_state *st);
int s_ISpecialDownScale_init(stream_state *st);
int s_ISpecialDownScale_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw,
                                bool last);
void s_ISpecialDownScale_release(stream_state *st);

int s_IIEncode_init(stream_state *st);
int s_IIEncode_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw,
                       bool last);
void s_IIEncode_release(stream_state *st);
