// ASCIIHexEncode, ASCIIHexDecode and the shared digit decoder.
#include "stream/filter_ahx.h"

const qm_memory_struct_type_t st_AXE_state =
    qm_st_simple(sizeof(stream_AXE_state), "ASCIIHexEncode state");
const qm_memory_struct_type_t st_AXD_state =
    qm_st_simple(sizeof(stream_AXD_state), "ASCIIHexDecode state");

namespace {

inline bool is_white(byte c)
{
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Value of a hexadecimal digit, or -1.
inline int hex_value(byte c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

int s_hex_process(stream_cursor_read *pr, stream_cursor_write *pw, int *odd_digit,
                  hex_syntax syntax)
{
    const byte *p = pr->ptr;
    const byte *const rlimit = pr->limit;
    byte *q = pw->ptr;
    byte *const q0 = q;
    byte *const wlimit = pw->limit;
    int odd = *odd_digit;
    int status = 0;

    while (p < rlimit) {
        // A full output with no pending digit stops before the next byte, so
        // that a reader sharing the source (readhexstring) finds it there.
        if (q >= wlimit && odd < 0) {
            status = 1;
            break;
        }
        const byte c = p[1];
        const int v = hex_value(c);
        if (v >= 0) {
            if (odd < 0) {
                odd = v;
            } else {
                if (q >= wlimit) {
                    status = 1;
                    break;
                }
                *++q = static_cast<byte>((odd << 4) | v);
                odd = -1;
            }
            ++p;
            continue;
        }
        if (syntax == hex_ignore_garbage) {
            ++p;
            continue;
        }
        if (is_white(c)) {
            // Before the first output byte white space is skipped even after
            // an odd digit: stopping there would stop again at the same byte.
            if (syntax == hex_break_on_whitespace ||
                (syntax == hex_ignore_leading_whitespace && q != q0)) {
                status = 2;
                break;
            }
            ++p;
            continue;
        }
        ++p;  // an error consumes the byte
        status = ERRC;
        break;
    }
    pr->ptr = p;
    pw->ptr = q;
    *odd_digit = odd;
    return status;
}

// ---- ASCIIHexEncode -------------------------------------------------------------

int s_AXE_init(stream_state *st)
{
    stream_AXE_state *ss = s_state_as<stream_AXE_state>(st);
    ss->EndOfData = true;
    ss->count = 0;
    ss->finished = false;
    return 0;
}

int s_AXE_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    static const char digits[] = "0123456789ABCDEF";
    stream_AXE_state *ss = s_state_as<stream_AXE_state>(st);
    const byte *p = pr->ptr;
    const byte *const rlimit = pr->limit;
    byte *q = pw->ptr;
    const bool marker = last && ss->EndOfData && !ss->finished;
    byte *const wlimit = pw->limit;
    int count = ss->count;
    int status = 0;

    while (p < rlimit) {
        // A line is broken before its 33rd byte, so the very last byte is
        // never followed by a newline.
        if (count == 32) {
            if (q >= wlimit) {
                status = 1;
                break;
            }
            *++q = '\n';
            count = 0;
        }
        // The last byte keeps room for the closing '>'.
        if (wlimit - q < 2 + (marker && p + 1 == rlimit ? 1 : 0)) {
            status = 1;
            break;
        }
        const byte c = *++p;
        *++q = static_cast<byte>(digits[c >> 4]);
        *++q = static_cast<byte>(digits[c & 15]);
        ++count;
    }
    if (status == 0 && marker) {
        if (q < wlimit) {
            *++q = '>';
            ss->finished = true;
        } else {
            status = 1;
        }
    }
    pr->ptr = p;
    pw->ptr = q;
    ss->count = count;
    return status;
}

// ---- ASCIIHexDecode -------------------------------------------------------------

int s_AXD_init(stream_state *st)
{
    stream_AXD_state *ss = s_state_as<stream_AXD_state>(st);
    ss->common.min_left = 1;
    ss->odd = -1;
    return 0;
}

namespace {

// End of the data: a pending digit becomes the high half of a last byte.
int axd_finish(stream_AXD_state *ss, stream_cursor_write *pw)
{
    if (ss->odd >= 0) {
        if (pw->ptr >= pw->limit)
            return 1;
        *++pw->ptr = static_cast<byte>(ss->odd << 4);
        ss->odd = -1;
    }
    return EOFC;
}

}  // namespace

int s_AXD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    stream_AXD_state *ss = s_state_as<stream_AXD_state>(st);
    int status = s_hex_process(pr, pw, &ss->odd, hex_ignore_whitespace);

    if (status == 0 && last && ss->odd >= 0)
        return axd_finish(ss, pw);
    if (status == 0 || status == 1) {
        // Look ahead over white space for the end marker, so that the end
        // of the data is reported as soon as it is known.
        const byte *p = pr->ptr;
        while (p < pr->limit && is_white(p[1]))
            ++p;
        if (p == pr->limit) {
            pr->ptr = p;
            return 0;
        }
        if (p[1] == '>') {
            // A pending digit needs room: leave the marker for the next call.
            if (ss->odd >= 0 && pw->ptr >= pw->limit)
                return 1;
            pr->ptr = p + 1;
            return axd_finish(ss, pw);
        }
        pr->ptr = p;
        return 1;
    }
    if (status == ERRC) {
        if (*pr->ptr == '>') {
            if (ss->odd >= 0 && pw->ptr >= pw->limit) {
                --pr->ptr;
                return 1;
            }
            return axd_finish(ss, pw);
        }
        --pr->ptr;
        return ERRC;
    }
    return status;
}

const stream_template s_AXE_template = {&st_AXE_state, s_AXE_init, s_AXE_process, 1, 3,
                                        nullptr,       nullptr,    nullptr};
const stream_template s_AXD_template = {&st_AXD_state, s_AXD_init, s_AXD_process, 2, 1,
                                        nullptr,       nullptr,    nullptr};
