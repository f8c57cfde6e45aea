// Line reading for the interactive executive. This host has no line editor:
// lines are read from the stream as they come.
#pragma once

#include "stream/stream.h"

// No line editor to set up: 0.
int qp_readline_init(void **preadline_data, qm_memory_t *mem);
// sreadline with the same arguments; the standard-input test is not used.
int qp_readline(stream *s_in, stream *s_echo, void *readline_data, const qm_const_string *prompt,
                qm_string *buf, qm_memory_t *bufmem, uint *pcount, bool *pin_eol,
                bool (*is_stdin)(const stream *));
void qp_readline_finit(void *readline_data);
