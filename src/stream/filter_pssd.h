// PostScript string decoder: reads the body of a literal string after its
// '(' up to the matching ')', resolving escapes and line ends.
#pragma once

#include "stream/stream.h"

struct stream_PSSD_state {
    stream_state common;
    bool from_string;  // leave backslashes uninterpreted
    int depth;         // parenthesis depth
};

extern const qm_memory_struct_type_t st_PSSD_state;
extern const stream_template s_PSSD_template;

// Flag and depth 0.
int s_PSSD_init(stream_state *st);
// 0 needs input, 1 needs output room, -1 the closing ')' was consumed, -2
// input left unread when last is set.
int s_PSSD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
