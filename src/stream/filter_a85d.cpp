// ASCII85Decode.
#include "stream/filter_a85d.h"

#include <cstdint>

const qm_memory_struct_type_t st_A85D_state =
    qm_st_simple(sizeof(stream_A85D_state), "ASCII85Decode state");

namespace {

inline stream_A85D_state *a85d(stream_state *st) { return s_state_as<stream_A85D_state>(st); }

inline bool is_white(byte c)
{
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Writes the 32-bit value most significant byte first: n bytes of it.
inline void put_word(byte *q, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        q[1 + i] = static_cast<byte>(v >> (24 - 8 * i));
}

// The first '~' of (from, limit] has a '>' somewhere after it.
bool end_marker_ahead(const byte *from, const byte *limit)
{
    for (const byte *r = from + 1; r <= limit; ++r) {
        if (*r == '~') {
            for (const byte *t = r + 1; t <= limit; ++t)
                if (*t == '>')
                    return true;
            return false;
        }
    }
    return false;
}

}  // namespace

int s_A85D_init(stream_state *st)
{
    stream_A85D_state *ss = a85d(st);
    ss->common.min_left = 1;
    ss->odd = 0;
    ss->word = 0;
    ss->tilde = false;
    return 0;
}

int s_A85D_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    stream_A85D_state *ss = a85d(st);
    const byte *p = pr->ptr;
    const byte *const rlimit = pr->limit;
    byte *q = pw->ptr;
    byte *const wlimit = pw->limit;
    int ccount = ss->odd;
    uint64_t word = ss->word;
    int status = 0;
    bool at_end = false;

    // A '~' read before, with all the line ends after it: what follows
    // decides, as below.
    if (ss->tilde) {
        while (p < rlimit && (p[1] == '\r' || p[1] == '\n'))
            ++p;
        if (p == rlimit && !last) {
            pr->ptr = p;
            return 0;
        }
        if (ccount > 0 && wlimit - q < ccount - 1) {
            pr->ptr = p;
            return 1;
        }
        ss->tilde = false;
        if (p < rlimit && p[1] == '>') {
            ++p;
            at_end = true;
        } else if (ss->pdf_rules) {
            at_end = true;
        } else if (p == rlimit) {
            pr->ptr = p;
            return ERRC;
        }
        // Otherwise the '~' is dropped and decoding goes on here.
    }

    // Hold the last 7 bytes back until more input or the end of the input
    // arrives, so that a "~>" split by line breaks is seen whole.
    const byte *scan_limit = at_end ? p : rlimit;
    if (!last) {
        const byte *hold = rlimit - p > 7 ? rlimit - 7 : p;
        if (!end_marker_ahead(hold, rlimit))
            scan_limit = hold;
    }

    while (p < scan_limit) {
        const byte ch = *++p;
        const unsigned digit = unsigned(ch) - '!';
        if (digit < 85) {
            if (ccount == 4) {
                if (wlimit - q < 4) {
                    --p;
                    status = 1;
                    break;
                }
                // In 64 bits, so that a group above 2^32 - 1 is caught, not wrapped.
                const uint64_t v = word * 85 + digit;
                if (v > 0xffffffffu) {
                    status = ERRC;
                    break;
                }
                put_word(q, static_cast<uint32_t>(v), 4);
                q += 4;
                word = 0;
                ccount = 0;
            } else {
                word = word * 85 + digit;
                ++ccount;
            }
        } else if (ch == 'z' && ccount == 0) {
            if (wlimit - q < 4) {
                --p;
                status = 1;
                break;
            }
            put_word(q, 0, 4);
            q += 4;
        } else if (is_white(ch)) {
            continue;
        } else if (ch == '~') {
            if (p == rlimit) {
                if (last)
                    status = ERRC;
                else
                    --p;
                break;
            }
            if (ccount > 0 && wlimit - q < ccount - 1) {
                --p;
                status = 1;
                break;
            }
            const byte *r = p;
            while (r < rlimit && (r[1] == '\r' || r[1] == '\n'))
                ++r;
            if (r < rlimit && r[1] == '>') {
                p = r + 1;
                at_end = true;
                break;
            }
            if (r == rlimit && !last) {
                // The buffer ends in the line ends after the '~': take them
                // (however many there are) and wait for what follows.
                p = r;
                ss->tilde = true;
                break;
            }
            if (!ss->pdf_rules) {
                if (r == rlimit)
                    status = ERRC;
                // Otherwise the '~' is dropped and decoding goes on with
                // the byte after it at the next call.
                break;
            }
            p = r;
            at_end = true;
            break;
        } else {
            status = ERRC;
            break;
        }
    }
    if (status == 0 && !at_end && last && p == rlimit)
        at_end = true;

    if (at_end) {
        if (ccount == 1) {
            status = ERRC;
        } else if (ccount > 1) {
            if (wlimit - q < ccount - 1) {
                status = 1;
            } else {
                // The missing digits count as 'u'.
                uint64_t v = word;
                for (int i = ccount; i < 5; ++i)
                    v = v * 85 + 84;
                if (v > 0xffffffffu) {
                    status = ERRC;
                } else {
                    put_word(q, static_cast<uint32_t>(v), ccount - 1);
                    q += ccount - 1;
                    ccount = 0;
                    word = 0;
                    status = EOFC;
                }
            }
        } else {
            status = EOFC;
        }
    }
    pr->ptr = p;
    pw->ptr = q;
    ss->odd = ccount;
    ss->word = static_cast<unsigned long>(word);
    return status;
}

const stream_template s_A85D_template = {&st_A85D_state, s_A85D_init, s_A85D_process, 2, 4,
                                         nullptr,        nullptr,     nullptr};
