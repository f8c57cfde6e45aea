// STAND-IN: the filter protocol types until stream/stream.h lands on main;
// replaced by that header (this file is then deleted).
#pragma once

#include "base/memory.h"

struct stream_template;
struct stream_state;

// ptr stands one byte before the next unread byte and limit on the last one, so limit - ptr is the
// number available and ptr[1] is read first.
struct stream_cursor_read {
    const byte *ptr;
    const byte *limit;
};
// Follows the same convention: the next byte goes to ptr[1], and the buffer is full when ptr
// equals limit.
struct stream_cursor_write {
    byte *ptr;
    byte *limit;
};

typedef int (*stream_proc_init)(stream_state *st);
typedef int (*stream_proc_process)(stream_state *st, stream_cursor_read *pr,
                                   stream_cursor_write *pw, bool last);
typedef void (*stream_proc_release)(stream_state *st);
typedef void (*stream_proc_set_defaults)(stream_state *st);
typedef int (*stream_proc_reinit)(stream_state *st);

// The filters fill this by position, so the field order must not change.
struct stream_template {
    const qm_memory_struct_type_t *stype;
    stream_proc_init init;
    stream_proc_process process;
    uint min_in_size;
    uint min_out_size;
    stream_proc_release release;
    stream_proc_set_defaults set_defaults;
    stream_proc_reinit reinit;
};

struct stream_state {
    const stream_template *templat;
    qm_memory_t *memory;
    int (*report_error)(stream_state *st, const char *msg);
    int min_left;
    char error_string[80];
};

inline int s_no_report_error(stream_state *, const char *) { return 0; }
// Must run before a filter's init, which may allocate from st->memory. Fields that follow the
// common part are left untouched.
inline void s_init_state(stream_state *st, const stream_template *t, qm_memory_t *mem)
{
    st->templat = t;
    st->memory = mem;
    st->report_error = s_no_report_error;
    st->min_left = 0;
    st->error_string[0] = 0;
}
