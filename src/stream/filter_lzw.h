// LZWDecode and LZWEncode: variable-length LZW codes of 9 to 12 bits with the
// clear code 2^n and the end-of-data code 2^n + 1, and the EarlyChange choice.
#pragma once

#include "stream/stream.h"

struct lzw_decode_entry;
struct lzw_encode_table;

struct stream_LZW_state {
    stream_state common;
    int InitialCodeLength;  // bits per data unit (decoder)
    bool FirstBitLowOrder;  // decoder: codes packed from the low bit of each byte
    bool BlockData;         // decoder: data in counted blocks
    int EarlyChange;
    uint bits;       // bits not yet used
    int bits_left;   // valid bits in `bits`
    int bytes_left;  // bytes left in the current block (BlockData)
    void *table;     // lzw_decode_entry[] or lzw_encode_table
    int next_code;
    int code_size;
    int prev_code;  // -1 (decoder) or 257 (encoder) when none
    int copy_code;  // a string being delivered across calls, -1 when none
    int copy_len;
    int copy_left;
    bool first;     // encoder: the initial clear code is still to be written
    bool finished;  // encoder: the end-of-data code has been written
};

extern const qm_memory_struct_type_t st_LZW_state;
extern const stream_template s_LZWD_template;
extern const stream_template s_LZWE_template;

void s_LZW_set_defaults(stream_state *st);
void s_LZW_release(stream_state *st);
int s_LZWD_init(stream_state *st);
void s_LZWD_reset(stream_state *st);
int s_LZWD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
int s_LZWE_init(stream_state *st);
int s_LZWE_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
