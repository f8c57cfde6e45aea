// BCP and TBCP: the quoting of the control characters that a printer's
// communication channel reserves. A quoted byte is 0x01 followed by the
// byte XOR 0x40; TBCP also quotes escape (0x1B) and knows the start
// sequence 0x01 'M'.
#pragma once

#include "stream/stream.h"

struct stream_BCPD_state {
    stream_state common;
    // Called for an unquoted interrupt (0x03) and status request (0x14);
    // 0 or an error code.
    int (*signal_interrupt)(stream_state *st);
    int (*request_status)(stream_state *st);
    bool escaped;    // a 0x01 waits for the byte it quotes
    int matched;     // always 0 here
    int copy_count;  // always 0 here
};

extern const qm_memory_struct_type_t st_BCPD_state;
extern const stream_template s_BCPE_template;
extern const stream_template s_TBCPE_template;
extern const stream_template s_BCPD_template;
extern const stream_template s_TBCPD_template;

// 0 input used up, 1 output full.
int s_BCPE_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
int s_TBCPE_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
// Clears the escape and the counters.
int s_BCPD_init(stream_state *st);
// 0 input used up, 1 output full, -1 end of job (0x04), -2 a bad quoted
// byte (consumed), or the procedures' errors.
int s_BCPD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
int s_TBCPD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
