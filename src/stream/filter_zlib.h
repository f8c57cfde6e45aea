// zlibEncode/zlibDecode (and the Flate filters built on them): deflate and
// inflate through zlib, with the zlib wrapper unless raw is set.
#pragma once

#include "stream/stream.h"
#include "stream/zlib_glue.h"

struct stream_zlib_state {
    stream_state common;
    int windowBits;   // 15
    bool no_wrapper;  // raw deflate data
    int level;        // -1: zlib's default compression
    int method;       // 8: deflate
    int memLevel;     // 8
    int strategy;     // 0
    zlib_dynamic_state_t *dynamic;
};

extern const qm_memory_struct_type_t st_zlib_state;
extern const stream_template s_zlibE_template;
extern const stream_template s_zlibD_template;

// The 10 bytes that the decoder takes as an empty stream.
extern const byte jaws_empty[10];

void s_zlib_set_defaults(stream_state *st);
int s_zlibE_init(stream_state *st);
int s_zlibE_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
void s_zlibE_reset(stream_state *st);
void s_zlibE_release(stream_state *st);
int s_zlibD_init(stream_state *st);
int s_zlibD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
void s_zlibD_reset(stream_state *st);
void s_zlibD_release(stream_state *st);
