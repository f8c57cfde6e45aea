// ASCII85Decode: groups of five base-85 digits ('!' to 'u') become four bytes,
// 'z' stands for four zero bytes, white space is ignored, "~>" ends the data.
#pragma once

#include "stream/stream.h"

struct stream_A85D_state {
    stream_state common;
    int odd;             // digits in the current group (0 to 4)
    unsigned long word;  // value accumulated from those digits
    bool pdf_rules;      // '~' followed by anything ends the data
    bool tilde;          // a '~' and the line ends after it were read; its '>' is still to come
};

extern const qm_memory_struct_type_t st_A85D_state;
extern const stream_template s_A85D_template;

// min_left 1, no digits, value 0, no '~' pending.
int s_A85D_init(stream_state *st);
// 0 needs input, 1 needs output room, -1 end of data, -2 bad input (a stray
// byte, one lone digit before the end, 'z' inside a group, a group above
// 2^32 - 1).
int s_A85D_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
