// What the parts of the DSC parser share: allocation, reporting, line reading,
// the value readers and the section state machine.
#pragma once

#include "psops/dsc.h"

#include <cstring>

void *dsc_memalloc(dsc_document *dsc, std::size_t size);
void dsc_memfree(dsc_document *dsc, void *ptr);
// Stores len bytes and a NUL in the string pool; NULL when they cannot be.
char *dsc_alloc_string(dsc_document *dsc, const char *str, unsigned len);
// Asks the error callback; 1 (cancel) without one.
int dsc_error(dsc_document *dsc, unsigned explanation, const char *line, unsigned line_len);
void dsc_debug_print(dsc_document *dsc, const char *text);

// The document offsets of the current line's first byte and of the byte after it.
inline dsc_offset dsc_start(const dsc_document *dsc)
{
    return dsc->data_offset + dsc->data_index - dsc->line_length;
}
inline dsc_offset dsc_end(const dsc_document *dsc) { return dsc->data_offset + dsc->data_index; }

// Whether the len bytes at line begin with the keyword (case matters).
inline bool dsc_is(const char *line, unsigned len, const char *keyword)
{
    std::size_t n = std::strlen(keyword);
    return len >= n && std::memcmp(line, keyword, n) == 0;
}
inline bool dsc_is_line(const dsc_document *dsc, const char *keyword)
{
    return dsc_is(dsc->line, dsc->line_length, keyword);
}
inline bool dsc_is_blank_char(char c) { return c == ' ' || c == '\t'; }
inline bool dsc_is_eol_char(char c) { return c == '\r' || c == '\n'; }

// Value readers over the len bytes at line. Each returns in *offset how many
// bytes it consumed (0 only when it consumed nothing at all).
int dsc_get_int(const char *line, unsigned len, unsigned *offset);
float dsc_get_real(const char *line, unsigned len, unsigned *offset);
// Copies a word or parenthesised string into str (at most slen - 1 bytes).
char *dsc_copy_string(char *str, unsigned slen, const char *line, unsigned len, unsigned *offset);
// Stores the rest of the line, blanks skipped and cut at its end, in the pool.
char *dsc_add_line(dsc_document *dsc, const char *line, unsigned len);

// Reads the next line into dsc->line; its length, or 0 when none is ready.
unsigned dsc_read_line(dsc_document *dsc);
// Recognises the file type in the Type section.
int dsc_scan_type(dsc_document *dsc);
// Runs the section state machine over the current line.
int dsc_scan_line(dsc_document *dsc);

// Conversions of parsed reals that cannot overflow.
int dsc_trunc_int(double v);
float dsc_to_float(double v);
