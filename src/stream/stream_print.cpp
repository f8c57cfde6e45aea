// Formatted output on streams.
#include "stream/stream_print.h"

#include <cstdio>
#include <cstring>

// The status from sputs is dropped, so a result below count is the sign that the stream stopped
// early.
int stream_write(stream *s, const void *ptr, uint count)
{
    uint used = 0;
    sputs(s, static_cast<const byte *>(ptr), count, &used);
    return int(used);
}

int stream_puts(stream *s, const char *str)
{
    uint len = uint(std::strlen(str));
    uint used = 0;
    int status = sputs(s, reinterpret_cast<const byte *>(str), len, &used);
    return status >= 0 && used == len ? 0 : -1;
}

// Copies the format up to its next placeholder (a "%" not followed by "%"),
// writing "%%" as one "%"; returns the placeholder or the terminating NUL.
static const char *pprintf_scan(stream *s, const char *format)
{
    const char *fp = format;
    for (; *fp != 0; ++fp) {
        // fp[1] is at worst the terminating NUL, so looking ahead stays inside the format, and a
        // lone "%" at the end counts as a placeholder. For "50%% of %d" the loop writes "50% of "
        // and the result points at "%d".
        if (*fp == '%') {
            if (fp[1] != '%')
                break;
            ++fp;
        }
        sputc(s, byte(*fp));
    }
    return fp;
}

// Values go out unscanned, so a "%" inside a string argument is written as it stands and not taken
// for a placeholder.
static void pputs_short(stream *s, const char *str)
{
    for (; *str != 0; ++str)
        sputc(s, byte(*str));
}

// Skips a placeholder of len characters (never past the format's end), then
// copies the literal text up to the next one.
static const char *pprintf_next(stream *s, const char *fp, int len)
{
    // With fewer placeholders than values, fp is already on the NUL and stays there; the value
    // itself has still been written.
    for (int i = 0; i < len && *fp != 0; ++i)
        ++fp;
    return pprintf_scan(s, fp);
}

// The letter after "%" is not checked, just skipped. With "x=%d y=%d" and 3 this writes "x=3 y="
// and returns the address of the second "%d".
const char *pprintd1(stream *s, const char *format, int v)
{
    const char *fp = pprintf_scan(s, format);
    char str[24];
    std::snprintf(str, sizeof(str), "%d", v);
    pputs_short(s, str);
    return pprintf_next(s, fp, 2);
}

const char *pprintd2(stream *s, const char *format, int v1, int v2)
{
    // The inner call is an argument, so it runs first and v1 precedes v2. It also writes the text
    // between the two placeholders, which leaves the outer scan nothing to copy. The longer
    // variants chain in the same way.
    return pprintd1(s, pprintd1(s, format, v1), v2);
}

const char *pprintd3(stream *s, const char *format, int v1, int v2, int v3)
{
    return pprintd2(s, pprintd1(s, format, v1), v2, v3);
}

const char *pprintd4(stream *s, const char *format, int v1, int v2, int v3, int v4)
{
    return pprintd2(s, pprintd2(s, format, v1, v2), v3, v4);
}

const char *pprintld1(stream *s, const char *format, long v)
{
    const char *fp = pprintf_scan(s, format);
    char str[32];
    std::snprintf(str, sizeof(str), "%ld", v);
    pputs_short(s, str);
    // "%ld" has three characters; skipping two would leave the "d" in the output.
    return pprintf_next(s, fp, 3);
}

const char *pprintld2(stream *s, const char *format, long v1, long v2)
{
    return pprintld1(s, pprintld1(s, format, v1), v2);
}

const char *pprintld3(stream *s, const char *format, long v1, long v2, long v3)
{
    return pprintld2(s, pprintld1(s, format, v1), v2, v3);
}

void qx_pprint_locale_point(char point[8])
{
    // "%f" of 1.5 is "1", the decimal point, "500000".
    char text[32];
    std::snprintf(text, sizeof(text), "%f", 1.5);
    const char *start = text + 1;
    const char *end = std::strchr(start, '5');
    size_t len = end != nullptr ? size_t(end - start) : 0;
    // More than 7 bytes would leave no room in point for the NUL.
    if (len == 0 || len > 7) {
        std::strcpy(point, ".");
        return;
    }
    std::memcpy(point, start, len);
    point[len] = 0;
}

void qx_pprint_fix_decimal_point(char *text, const char *point)
{
    // An empty point must stop here, because strstr would match it at the start of text and a "."
    // would overwrite the first character.
    if (point[0] == 0 || std::strcmp(point, ".") == 0)
        return;
    char *at = std::strstr(text, point);
    if (at == nullptr)
        return;
    size_t plen = std::strlen(point);
    *at = '.';
    // The ranges overlap, hence memmove; the + 1 brings the NUL along. A two-byte point thus
    // shortens the text by one byte.
    std::memmove(at + 1, at + plen, std::strlen(at + plen) + 1);
}

const char *pprintg1(stream *s, const char *format, double v)
{
    const char *fp = pprintf_scan(s, format);
    char point[8];
    qx_pprint_locale_point(point);
    // Large enough for "%1.1f" of the largest double (309 digits).
    char str[400];
    std::snprintf(str, sizeof(str), "%g", v);
    // "%g" changes to an exponent below 1e-4 and from 1e6 up: 1000000 gives "1e+06" and is
    // rewritten as "1000000.0", while 0.00001 becomes "0.00001000".
    if (std::strchr(str, 'e') != nullptr) {
        // Exponent notation is not PostScript or PDF: write all the digits.
        std::snprintf(str, sizeof(str), (v > 1.0 || v < -1.0) ? "%1.1f" : "%1.8f", v);
    }
    qx_pprint_fix_decimal_point(str, point);
    pputs_short(s, str);
    return pprintf_next(s, fp, 2);
}

const char *pprintg2(stream *s, const char *format, double v1, double v2)
{
    return pprintg1(s, pprintg1(s, format, v1), v2);
}

const char *pprintg3(stream *s, const char *format, double v1, double v2, double v3)
{
    return pprintg2(s, pprintg1(s, format, v1), v2, v3);
}

const char *pprintg4(stream *s, const char *format, double v1, double v2, double v3, double v4)
{
    return pprintg2(s, pprintg2(s, format, v1, v2), v3, v4);
}

const char *pprintg6(stream *s, const char *format, double v1, double v2, double v3, double v4,
                     double v5, double v6)
{
    return pprintg2(s, pprintg4(s, format, v1, v2, v3, v4), v5, v6);
}

const char *pprints1(stream *s, const char *format, const char *str)
{
    const char *fp = pprintf_scan(s, format);
    pputs_short(s, str);
    return pprintf_next(s, fp, 2);
}

const char *pprints2(stream *s, const char *format, const char *str1, const char *str2)
{
    return pprints1(s, pprints1(s, format, str1), str2);
}

const char *pprints3(stream *s, const char *format, const char *str1, const char *str2,
                     const char *str3)
{
    return pprints2(s, pprints1(s, format, str1), str2, str3);
}
