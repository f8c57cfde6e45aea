// CCITTFaxDecode and CCITTFaxEncode: T.4 one-dimensional, mixed one- and
// two-dimensional, and T.6 Group 4 coding of bilevel rows.
#pragma once

#include "base/param_list.h"
#include "stream/filter_cf_tables.h"
#include "stream/stream.h"

// The parameters and row buffers shared by both directions. Rows are kept
// internally with 1 bits black; BlackIs1 only decides the outside convention.
struct stream_CF_state {
    stream_state common;
    bool FirstBitLowOrder;
    uint bits;      // bits fetched (decoder) or pending (encoder)
    int bits_left;  // decoder: valid bits in `bits`; encoder: free bits of the word
    bool Uncompressed;
    int K;
    bool EndOfLine;
    bool EncodedByteAlign;
    int Columns;
    int Rows;
    bool EndOfBlock;
    bool BlackIs1;
    int DamagedRowsBeforeError;  // decoder only
    int DecodedByteAlign;
    uint raster;  // bytes per row
    byte *lbuf;   // current row (raster + 4 bytes)
    byte *lprev;  // reference row, only when K != 0
    int k_left;   // rows left in the current K group
};

struct stream_CFD_state {
    stream_CF_state cf;
    int rows_left;     // -1 unlimited
    int row;           // rows delivered
    int rpos;          // next byte of the complete row to deliver
    int a0;            // decoding position in the row, -1 before the row starts
    int eol_count;     // EOLs seen at this row's start
    byte invert;       // 0xFF when BlackIs1 is false: internal rows are inverted on output
    int run_color;     // colour of the run being decoded: 0 white, 1 black
    int hmode;         // horizontal mode: 0 none, 1 first run, 2 second run
    int row_state;     // 0 row start, 1 decoding, 2 complete (being delivered)
    bool row_2d;       // the row being decoded is two-dimensional
    int damaged_rows;  // consecutive damaged rows
    bool skipping_damage;
};

struct stream_CFE_state {
    stream_CF_state cf;
    int max_code_bytes;  // size of lcode: the most bytes one coded row can take
    byte *lcode;         // a coded row when the output had too little room
    int read_count;      // bytes still to be read into the current row
    int write_count;     // bytes of lcode still to be copied out
    int code_bytes;      // bytes in lcode
    bool finished;       // the end pattern has been written
};

extern const qm_memory_struct_type_t st_CFD_state;
extern const qm_memory_struct_type_t st_CFE_state;
extern const stream_template s_CFD_template;
extern const stream_template s_CFE_template;

// The parameter items in list order.
extern const qm_param_item_t s_CF_param_items[];

// Reads the parameters into a copy, checks their ranges and stores them only
// when all are valid; rangecheck or the reader's error otherwise.
int s_CF_put_params(qm_param_list *plist, stream_CF_state *ss);
// Writes the parameters; with all false only those that differ from the defaults.
int s_CF_get_params(qm_param_list *plist, const stream_CF_state *ss, bool all);

void s_CFD_set_defaults(stream_state *st);
void s_CFE_set_defaults(stream_state *st);
int s_CFD_init(stream_state *st);
int s_CFE_init(stream_state *st);
int s_CFD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
int s_CFE_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
void s_CFD_release(stream_state *st);
void s_CFE_release(stream_state *st);

// Writes the make-up codes of a run of 64 or more (the caller then writes the
// terminating code of run % 64) through the encoder's bit writer.
byte *cf_put_long_run(stream_CFE_state *ss, byte *q, int run, const cf_code *table);
