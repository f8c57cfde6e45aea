// PostScript string encoder: writes bytes as the body of a literal string.
// Controls that have a letter escape (\n \r \t \b \f) get it; '(' ')' and
// '\' get a backslash; other controls, 127 and 128..255 get three octal
// digits; when last is set and all input was taken, ')' is appended. The
// opening '(' is the caller's.
#pragma once

#include "stream/stream.h"

extern const stream_template s_PSSE_template;

// The encoded form of one byte into out (room for 4); returns its length.
unsigned s_PSSE_encode_byte(byte c, byte out[4]);
// 0 when all input was taken, 1 when the output is too small for the next
// byte's form (or for the closing ')').
int s_PSSE_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last);
