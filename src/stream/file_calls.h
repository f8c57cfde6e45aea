// File calls on streams for library code that reads files by name (the ICC
// manager above all): like the standard library's, but through the I/O
// devices, so that every device prefix ("%rom%...") is honoured.
#pragma once

#include <cstddef>

#include "base/memory.h"

struct stream;

// Opens path (NUL-terminated, with an optional device prefix) with a stdio
// mode. NULL on failure; parse problems are reported on the error output.
stream *sfopen(const char *path, const char *mode, qm_memory_t *mem);
// Reads size x count bytes; returns the number of whole items read.
size_t sfread(void *ptr, size_t size, size_t count, stream *s);
// The next byte, or -1 at end of data and on every error.
int sfgetc(stream *s);
// origin 0: from the start, 1: from the current position, 2: from the end.
// 0, or -1 when the position cannot be reached.
int sfseek(stream *s, long offset, int origin);
int srewind(stream *s);
long sftell(stream *s);
// -1 when the stream has reached end of data (sfeof) or failed (sferror), else 0.
int sfeof(stream *s);
int sferror(stream *s);
// Closes the stream and frees it. 0.
int sfclose(stream *s);
