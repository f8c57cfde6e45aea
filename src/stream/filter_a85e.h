// ASCII85Encode: each 4 bytes become 5 characters '!' to 'u' (four zero
// bytes become 'z'), lines of at most 79 characters, none beginning with
// "%%" or "%!", and "~>" at the end.
#pragma once

#include "stream/stream.h"

struct stream_A85E_state {
    stream_state common;
    int count;      // characters on the current output line
    int last_char;  // the last character written ('\n' at the start)
    bool finished;  // "~>" has been written
};

extern const qm_memory_struct_type_t st_A85E_state;
extern const stream_template s_A85E_template;

int s_A85E_init(stream_state *st);
// 0 needs input, 1 needs output room.
int s_A85E_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
