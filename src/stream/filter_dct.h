// DCTEncode and DCTDecode: baseline JPEG through the JPEG library (see
// jpeg_glue.h), with their parameters read from a parameter list.
#pragma once

#include "base/param_list.h"
#include "stream/stream.h"

struct jpeg_stream_data;
struct jpeg_compress_data;
struct jpeg_decompress_data;

struct stream_DCT_state {
    stream_state common;
    qm_const_string Markers;  // copied after the start of the image; the caller's bytes
    float QFactor;
    int ColorTransform;  // -1 not given, 0 none, 1 RGB-YCbCr, 2 CMYK-YCCK
    bool NoMarker;       // the encoder writes no Adobe marker
    qm_memory_t *jpeg_memory;
    union {
        jpeg_stream_data *common;
        jpeg_compress_data *compress;
        jpeg_decompress_data *decompress;
    } data;
    uint scan_line_size;
    int phase;
};

extern const qm_memory_struct_type_t st_DCT_state;
extern const stream_template s_DCTE_template;
extern const stream_template s_DCTD_template;

// The zigzag order of the JPEG standard and its inverse.
extern const byte natural_order[64];
extern const byte inverse_natural_order[64];

void s_DCT_set_defaults(stream_state *st);
void s_DCTE_set_defaults(stream_state *st);
void s_DCTD_set_defaults(stream_state *st);

// Parameters: rangecheck, typecheck (from the reader) or VMerror; the data
// record must hold a created library object.
int s_DCT_put_params(qm_param_list *plist, stream_DCT_state *ss);
int s_DCTE_put_params(qm_param_list *plist, stream_DCT_state *ss);
int s_DCTD_put_params(qm_param_list *plist, stream_DCT_state *ss);
// count values from position start of key: 0, 1 absent, rangecheck.
int s_DCT_byte_params(qm_param_list *plist, qm_param_name key, int start, int count, byte *pvals);
int s_DCT_put_quantization_tables(qm_param_list *plist, stream_DCT_state *ss, bool is_encoder);
int s_DCT_put_huffman_tables(qm_param_list *plist, stream_DCT_state *ss, bool is_encoder);

// Write the parameters back: with all false only those that differ from
// the defaults (for the encoder, the library's defaults for the same image
// kind). The decoder writes no tables.
int s_DCTE_get_params(qm_param_list *plist, stream_DCT_state *ss, bool all);
int s_DCTD_get_params(qm_param_list *plist, stream_DCT_state *ss, bool all);
// ColorTransform and QFactor, then Picky and Relax; defaults may be null.
int s_DCT_get_params(qm_param_list *plist, const stream_DCT_state *ss,
                     const stream_DCT_state *defaults);
// "QuantTables" (one table per component, zigzag order, divided by QFactor)
// and "HuffTables" (the DC and then the AC table of each component: 16
// counts and the values), as they are read.
int s_DCT_get_quantization_tables(qm_param_list *plist, const stream_DCT_state *ss,
                                  const stream_DCT_state *defaults, bool is_encoder);
int s_DCT_get_huffman_tables(qm_param_list *plist, const stream_DCT_state *ss,
                             const stream_DCT_state *defaults, bool is_encoder);

// What the DCTEncode and DCTDecode operators do once their dictionary is a
// parameter list: allocate the data record from mem, create the library
// object, apply the parameters and set up the private template. On failure
// everything is freed again. The state has its defaults and report_error set.
int qx_DCTE_setup(stream_DCT_state *ss, qm_memory_t *mem, qm_param_list *plist);
int qx_DCTD_setup(stream_DCT_state *ss, qm_memory_t *mem, qm_param_list *plist);

int s_DCTE_init(stream_state *st);
int s_DCTE_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
void s_DCTE_release(stream_state *st);
int s_DCTD_init(stream_state *st);
int s_DCTD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
void s_DCTD_release(stream_state *st);
