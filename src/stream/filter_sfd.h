// SubFileDecode: passes its input through up to a byte count or up to (and
// optionally including) the count-th occurrence of an end string, after
// skipping a number of occurrences.
#pragma once

#include "stream/stream.h"

struct stream_SFD_state {
    stream_state common;
    long count;           // bytes (no end string) or occurrences still to pass; -1 ended
    qm_const_string eod;  // end string, size 0 for none
    long skip_count;      // bytes (no end string) or occurrences to drop first
    uint match;           // characters of the end string matched so far
    uint copy_count;      // characters of the end string still to copy out
    uint copy_ptr;        // where that copy continues in the end string
    uint *fail;           // for each matched length, the longest proper
                          // suffix of the matched part that is a prefix
};

extern const qm_memory_struct_type_t st_SFD_state;
extern const stream_template s_SFD_template;

// Count, end string and skip count cleared.
void s_SFD_set_defaults(stream_state *st);
// Counters cleared, min_left 1 with an end string, else 0. -2 when the
// match table cannot be allocated.
int s_SFD_init(stream_state *st);
void s_SFD_release(stream_state *st);
// 0 needs input, 1 needs output room, -1 end of the sub-file.
int s_SFD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
