// PostScript string encoder.
#include "stream/filter_psse.h"

#include <cstring>

unsigned s_PSSE_encode_byte(byte c, byte out[4])
{
    // The two strings run in parallel: the position of a control in the first selects its letter
    // in the second.
    static const char letter_from[] = "\n\r\t\b\f";
    static const char letter_to[] = "nrtbf";
    if (c == '(' || c == ')' || c == '\\') {
        out[0] = '\\';
        out[1] = c;
        return 2;
    }
    if (c >= 32 && c < 127) {
        out[0] = c;
        return 1;
    }
    // strchr also matches the terminating zero, so byte 0 must be kept out of the search; it gets
    // the octal form.
    if (c != 0) {
        const char *p = std::strchr(letter_from, c);
        if (p != nullptr) {
            out[0] = '\\';
            out[1] = static_cast<byte>(letter_to[p - letter_from]);
            return 2;
        }
    }
    // Always three digits, so a digit that follows cannot be read as part of the escape: 200
    // becomes \310.
    out[0] = '\\';
    out[1] = static_cast<byte>('0' + (c >> 6));
    out[2] = static_cast<byte>('0' + ((c >> 3) & 7));
    out[3] = static_cast<byte>('0' + (c & 7));
    return 4;
}

int s_PSSE_process(stream_state *, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    const byte *p = pr->ptr;
    const byte *rlimit = pr->limit;
    byte *q = pw->ptr;
    byte *wlimit = pw->limit;
    int status = 0;
    while (p < rlimit) {
        byte form[4];
        const unsigned n = s_PSSE_encode_byte(p[1], form);
        // The form is written whole or the byte stays unread.
        if (static_cast<size_t>(wlimit - q) < n) {
            status = 1;
            break;
        }
        std::memcpy(q + 1, form, n);
        q += n;
        ++p;
    }
    // If there is no room for ')', the next call can arrive without input and still add it. Each
    // successful call with last set writes one.
    if (status == 0 && last) {
        if (q < wlimit)
            *++q = ')';
        else
            status = 1;
    }
    pr->ptr = p;
    pw->ptr = q;
    return status;
}

const stream_template s_PSSE_template = {&st_stream_state, nullptr, s_PSSE_process, 1, 4,
                                         nullptr,          nullptr, nullptr};
