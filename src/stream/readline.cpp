// Line reading for the interactive executive.
#include "stream/readline.h"

// Leaves the caller's data pointer untouched.
int qp_readline_init(void **, qm_memory_t *) { return 0; }

int qp_readline(stream *s_in, stream *s_echo, void *readline_data, const qm_const_string *prompt,
                qm_string *buf, qm_memory_t *bufmem, uint *pcount, bool *pin_eol,
                bool (*)(const stream *))
{
    // The closing null stands in for the caller's standard-input test.
    return sreadline(s_in, s_echo, readline_data, prompt, buf, bufmem, pcount, pin_eol, nullptr);
}

// Nothing to release, since initialisation allocates nothing.
void qp_readline_finit(void *) {}
