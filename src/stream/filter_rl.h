// RunLengthEncode and RunLengthDecode: runs of up to 128 bytes, a literal run
// as its length - 1 (0..127) and the bytes, a repeat run as 257 - length
// (129..255) and the byte; 128 marks the end of the data.
#pragma once

#include "stream/stream.h"

struct stream_RLE_state {
    stream_state common;
    bool EndOfData;    // write 128 at the end
    long record_size;  // runs never cross a multiple of it; 0 unlimited (-1 after init)
    long record_left;  // bytes left in the current record
    int copy_left;     // literal bytes announced but not yet written
    bool finished;     // the end code has been written
};

struct stream_RLD_state {
    stream_state common;
    bool EndOfData;  // 128 ends the data (else it is skipped)
    int copy_left;   // bytes of the current run still to deliver
    int copy_data;   // -1 for a literal run, else the byte to repeat
};

extern const qm_memory_struct_type_t st_RLE_state;
extern const qm_memory_struct_type_t st_RLD_state;
extern const stream_template s_RLE_template;
extern const stream_template s_RLD_template;

// EndOfData true, record size 0.
void s_RLE_set_defaults(stream_state *st);
int s_RLE_init(stream_state *st);
// 0 needs input, 1 needs output room.
int s_RLE_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);

// EndOfData true.
void s_RLD_set_defaults(stream_state *st);
int s_RLD_init(stream_state *st);
// 0 needs input, 1 needs output room, -1 end of data.
int s_RLD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
