// ByteTranslateEncode/Decode: every byte replaced by its entry in a table.
#pragma once

#include "stream/stream.h"

struct stream_BT_state {
    stream_state common;
    byte table[256];
};

extern const qm_memory_struct_type_t st_BT_state;
extern const stream_template s_BTE_template;
extern const stream_template s_BTD_template;

// 0 input used up, 1 output full.
int s_BT_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
