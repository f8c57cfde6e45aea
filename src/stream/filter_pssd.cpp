// PostScript string decoder.
#include "stream/filter_pssd.h"

const qm_memory_struct_type_t st_PSSD_state =
    qm_st_simple(sizeof(stream_PSSD_state), "PSStringDecode state");

int s_PSSD_init(stream_state *st)
{
    stream_PSSD_state *ss = s_state_as<stream_PSSD_state>(st);
    // Init clears the flag, so a caller that wants backslashes left alone must set it afterwards.
    ss->from_string = false;
    ss->depth = 0;
    return 0;
}

// An escape or line end is consumed whole or left unread until its remaining bytes arrive, so
// depth is the only progress carried between calls.
int s_PSSD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    stream_PSSD_state *ss = s_state_as<stream_PSSD_state>(st);
    const byte *p = pr->ptr;
    const byte *const rlimit = pr->limit;
    byte *q = pw->ptr;
    byte *const wlimit = pw->limit;
    int status = 0;

    while (p < rlimit) {
        const byte c = p[1];
        const long left = rlimit - p;  // bytes available, c included
        // Tested before any check for output room, since the closing parenthesis is not written.
        if (c == ')' && ss->depth == 0) {
            ++p;
            status = EOFC;
            break;
        }
        // With from_string set, a backslash is copied as plain data, and a parenthesis after it
        // counts towards depth.
        if (c == '\\' && !ss->from_string) {
            if (left < 2)
                break;  // wait for the escaped byte
            const byte e = p[2];
            if (e == '\r' || e == '\n') {
                // Line continuation: the backslash and the line end vanish.
                if (e == '\r') {
                    if (left < 3 && !last)
                        break;  // an LF may follow
                    p += left >= 3 && p[3] == '\n' ? 3 : 2;
                } else {
                    p += 2;
                }
                continue;
            }
            // Each remaining escape yields one byte; a line continuation yields none and was
            // handled before this check.
            if (q >= wlimit) {
                status = 1;
                break;
            }
            if (e >= '0' && e <= '7') {
                int n = 1;
                unsigned v = e - '0';
                // Takes up to three digits, and n + 1 < left keeps p[2 + n] within the input. \101
                // runs through 1 and 8 to 65, the letter A; \777 is 511 and is cut to 255 below.
                while (n < 3 && n + 1 < left && p[2 + n] >= '0' && p[2 + n] <= '7') {
                    v = v * 8 + unsigned(p[2 + n] - '0');
                    ++n;
                }
                if (n < 3 && n + 1 == left && !last)
                    break;  // more digits may follow
                *++q = static_cast<byte>(v & 0xff);
                p += 1 + n;
                continue;
            }
            // Other characters stand for themselves, so \( and \) are written without changing
            // depth.
            byte out = e;
            switch (e) {
            case 'n':
                out = '\n';
                break;
            case 'r':
                out = '\r';
                break;
            case 't':
                out = '\t';
                break;
            case 'b':
                out = '\b';
                break;
            case 'f':
                out = '\f';
                break;
            default:
                break;
            }
            *++q = out;
            p += 2;
            continue;
        }
        if (q >= wlimit) {
            status = 1;
            break;
        }
        if (c == '\r') {
            if (left < 2 && !last)
                break;  // wait: an LF after the CR is dropped
            *++q = '\n';
            p += left >= 2 && p[2] == '\n' ? 2 : 1;
            continue;
        }
        // depth cannot go below 0, because a ')' at depth 0 has already ended the string.
        if (c == '(')
            ++ss->depth;
        else if (c == ')')
            --ss->depth;
        *++q = c;
        ++p;
    }
    // With last set, the one wait that still leaves input behind is a lone final backslash.
    if (status == 0 && last && p < rlimit)
        status = ERRC;
    pr->ptr = p;
    pw->ptr = q;
    return status;
}

const stream_template s_PSSD_template = {&st_PSSD_state, s_PSSD_init, s_PSSD_process, 4, 1,
                                         nullptr,        nullptr,     nullptr};
