// ASCIIHexEncode and ASCIIHexDecode, and the hexadecimal digit decoder they
// share with readhexstring and eexec.
#pragma once

#include "stream/stream.h"

// What s_hex_process does with bytes that are not hexadecimal digits.
enum hex_syntax {
    hex_ignore_garbage = 0,     // skip them all
    hex_ignore_whitespace = 1,  // skip white space; anything else is an error
    hex_ignore_leading_whitespace =
        2,                        // skip white space before the first output byte, stop at later
    hex_break_on_whitespace = 3,  // stop at any white space
};

// Decodes digit pairs from *pr into bytes in *pw. *odd_digit holds a digit
// without its partner across calls (-1 when none). 0 input used up, 1 output
// full, 2 stopped at white space (left unread), -2 a bad byte (consumed).
int s_hex_process(stream_cursor_read *pr, stream_cursor_write *pw, int *odd_digit,
                  hex_syntax syntax);

struct stream_AXE_state {
    stream_state common;
    bool EndOfData;  // write '>' at the end
    int count;       // bytes on the current line; a newline is due when 32
    bool finished;   // the end marker has been written
};

struct stream_AXD_state {
    stream_state common;
    int odd;  // pending digit, -1 when none
};

extern const qm_memory_struct_type_t st_AXE_state;
extern const qm_memory_struct_type_t st_AXD_state;
extern const stream_template s_AXE_template;
extern const stream_template s_AXD_template;

int s_AXE_init(stream_state *st);
// Two upper-case digits per byte, 32 bytes (64 digits) per line, '>' at the end.
int s_AXE_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
int s_AXD_init(stream_state *st);
// White space is ignored; '>' ends the data; an odd final digit is followed by 0.
int s_AXD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
