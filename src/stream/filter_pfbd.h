// PFBDecode: the segments of a PFB font file (0x80, type, 4-byte
// little-endian length, data) become the plain font program: text segments
// with CR turned into LF, binary segments as they are or as hexadecimal.
#pragma once

#include "stream/stream.h"

struct stream_PFBD_state {
    stream_state common;
    bool binary_to_hex;  // binary segments as two lower-case digits per byte
    int record_type;     // 1 text, 2 binary, -1 between segments
    long record_left;    // bytes left in the segment; -1: text up to the next 0x80
};

extern const qm_memory_struct_type_t st_PFBD_state;
extern const stream_template s_PFBD_template;

int s_PFBD_init(stream_state *st);
// 0 needs input, 1 needs output room, -1 the end segment (type 3), -2 a bad
// segment header.
int s_PFBD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
