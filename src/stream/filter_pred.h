// Predictor filters: PixelDifference (horizontal differencing, TIFF predictor
// 2) and the PNG row filters (None, Sub, Up, Average, Paeth), each direction.
#pragma once

#include "stream/stream.h"

struct stream_PDiff_state {
    stream_state common;
    int Colors;            // 1..60
    int BitsPerComponent;  // 1, 2, 4, 8 or 16
    int Columns;
    int row_bytes;
    byte end_mask;   // padding bits of a row's last byte
    int case_index;  // the processing loop: by bits per component, colours, direction
    int row_left;    // bytes of the current row still to do; 0: a new row starts
    uint prev[60];   // the previous pixel's components
};

struct stream_PNGP_state {
    stream_state common;
    int Colors;  // 1..256
    int BitsPerComponent;
    uint Columns;
    int Predictor;  // 10 None, 11 Sub, 12 Up, 13 Average, 14 Paeth, 15 optimum
    int row_bytes;
    int bpp;         // bytes per pixel, at least 1
    byte *prev_row;  // bpp zero bytes, then the row above; NULL when not needed
    int case_index;  // the current row's algorithm: 0..4 encoding, 6..10 decoding
    int row_left;    // bytes of the current row still to do; 0: the tag byte is next
    byte left[512];  // the last bpp bytes of the current row
};

extern const qm_memory_struct_type_t st_PDiff_state;
extern const qm_memory_struct_type_t st_PNGP_state;
extern const stream_template s_PDiffE_template;
extern const stream_template s_PDiffD_template;
extern const stream_template s_PNGPE_template;
extern const stream_template s_PNGPD_template;

void s_PDiff_set_defaults(stream_state *st);
int s_PDiffE_init(stream_state *st);
int s_PDiffD_init(stream_state *st);
void s_PDiff_reinit(stream_state *st);
int s_PDiff_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);

void s_PNGP_set_defaults(stream_state *st);
int s_PNGPE_init(stream_state *st);
int s_PNGPD_init(stream_state *st);
void s_PNGP_reinit(stream_state *st);
void s_PNGP_release(stream_state *st);
int s_PNGPE_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
int s_PNGPD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
