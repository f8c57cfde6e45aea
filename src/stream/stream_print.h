// Formatted output on streams for writers of PostScript, PDF and other text.
//
// Each pprint function takes a format with exactly one placeholder per value
// ("%d", "%g", "%s"; "%ld" for longs), copies the literal text to the stream,
// writes the value, and returns the format after the text that follows its
// last placeholder, so that calls chain. "%%" writes one "%". Real numbers
// always use "." and never exponent notation, whatever the process's locale.
// Stream errors are not reported here: the caller checks the stream's state.
#pragma once

#include "stream/stream.h"

// Writes count bytes with sputs; returns the number written.
int stream_write(stream *s, const void *ptr, uint count);
// Writes a NUL-terminated text; 0 when all of it was written, else -1.
int stream_puts(stream *s, const char *str);

const char *pprintd1(stream *s, const char *format, int v);
const char *pprintd2(stream *s, const char *format, int v1, int v2);
const char *pprintd3(stream *s, const char *format, int v1, int v2, int v3);
const char *pprintd4(stream *s, const char *format, int v1, int v2, int v3, int v4);
const char *pprintld1(stream *s, const char *format, long v);
const char *pprintld2(stream *s, const char *format, long v1, long v2);
const char *pprintld3(stream *s, const char *format, long v1, long v2, long v3);
const char *pprintg1(stream *s, const char *format, double v);
const char *pprintg2(stream *s, const char *format, double v1, double v2);
const char *pprintg3(stream *s, const char *format, double v1, double v2, double v3);
const char *pprintg4(stream *s, const char *format, double v1, double v2, double v3, double v4);
const char *pprintg6(stream *s, const char *format, double v1, double v2, double v3, double v4,
                     double v5, double v6);
const char *pprints1(stream *s, const char *format, const char *str);
const char *pprints2(stream *s, const char *format, const char *str1, const char *str2);
const char *pprints3(stream *s, const char *format, const char *str1, const char *str2,
                     const char *str3);

// Internals of pprintg1, visible for testing: the current locale's decimal
// point as "%f" writes it (possibly several bytes), and the replacement of its
// first occurrence in text by ".".
void qx_pprint_locale_point(char point[8]);
void qx_pprint_fix_decimal_point(char *text, const char *point);
