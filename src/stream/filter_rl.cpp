// RunLengthEncode and RunLengthDecode.
#include "stream/filter_rl.h"

#include <algorithm>
#include <cstdlib>

static void s_RLE_reinit(stream_state *st) { (void)s_RLE_init(st); }

const qm_memory_struct_type_t st_RLE_state =
    qm_st_simple(sizeof(stream_RLE_state), "RunLengthEncode state");
const qm_memory_struct_type_t st_RLD_state =
    qm_st_simple(sizeof(stream_RLD_state), "RunLengthDecode state");

const stream_template s_RLE_template = {&st_RLE_state, s_RLE_init,         s_RLE_process, 129, 2,
                                        nullptr,       s_RLE_set_defaults, s_RLE_reinit};
const stream_template s_RLD_template = {&st_RLD_state, s_RLD_init,         s_RLD_process, 1, 1,
                                        nullptr,       s_RLD_set_defaults, nullptr};

namespace {
constexpr int rl_max_run = 128;
constexpr byte rl_eod = 128;

// The run that starts at b, of the n bytes that may join it: its length when
// it is a repeat run, minus its length when it is a literal run, 0 when its
// end is not known yet (bounded: nothing beyond the n bytes can join it).
long next_run(const byte *b, long n, bool bounded)
{
    const long cap = std::min<long>(n, rl_max_run);
    if (n >= 3 && b[0] == b[1] && b[1] == b[2]) {
        long len = 3;
        while (len < cap && b[len] == b[0])
            ++len;
        return len == n && len < rl_max_run && !bounded ? 0 : len;
    }
    if (n < 3) {
        if (!bounded)
            return 0;
        return n == 2 && b[0] == b[1] ? 2 : -n;
    }
    // A literal run ends where three equal bytes begin. A triple starting at
    // the run's last possible byte is not looked for, so that a full literal
    // run never needs more than 129 bytes of input.
    long len = 0;
    while (len < cap) {
        if (len == rl_max_run - 1)
            return -rl_max_run;
        if (len + 2 < n) {
            if (b[len] == b[len + 1] && b[len + 1] == b[len + 2])
                break;
        } else if (!bounded) {
            return 0;
        }
        ++len;
    }
    return -len;
}
}  // namespace

// ---- Encoding ------------------------------------------------------------------

void s_RLE_set_defaults(stream_state *st)
{
    stream_RLE_state *ss = s_state_as<stream_RLE_state>(st);
    ss->EndOfData = true;
    ss->record_size = 0;
}

int s_RLE_init(stream_state *st)
{
    stream_RLE_state *ss = s_state_as<stream_RLE_state>(st);
    if (ss->record_size <= 0)
        ss->record_size = -1;
    ss->record_left = ss->record_size;
    ss->copy_left = 0;
    ss->finished = false;
    return 0;
}

int s_RLE_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    stream_RLE_state *ss = s_state_as<stream_RLE_state>(st);
    const byte *p = pr->ptr;
    const byte *const rlimit = pr->limit;
    byte *q = pw->ptr;
    byte *const wlimit = pw->limit;
    const bool records = ss->record_size > 0;
    int status = 0;

    // A literal run whose code is out already.
    while (ss->copy_left > 0) {
        if (q >= wlimit) {
            status = 1;
            goto done;
        }
        if (p >= rlimit)
            goto done;
        *++q = *++p;
        --ss->copy_left;
    }

    for (;;) {
        const long avail = long(rlimit - p);
        const long n = records ? std::min(avail, ss->record_left) : avail;
        if (n == 0)
            break;
        // No byte beyond n can join a run: the record ends there or the
        // input has ended.
        const bool bounded = last || (records && ss->record_left <= avail);
        const byte *b = p + 1;
        const long len = next_run(b, n, bounded);
        if (len == 0)
            break;  // the run's end depends on input still to come
        if (wlimit - q < 2) {
            status = 1;
            break;
        }
        if (len > 0) {
            *++q = byte(257 - len);
            *++q = b[0];
            p += len;
        } else {
            const long lit = -len;
            *++q = byte(lit - 1);
            const long fit = std::min<long>(lit, long(wlimit - q));
            for (long i = 0; i < fit; ++i)
                *++q = *++p;
            if (fit < lit) {
                ss->copy_left = int(lit - fit);
                status = 1;
            }
        }
        if (records && (ss->record_left -= std::labs(len)) == 0)
            ss->record_left = ss->record_size;
        if (status != 0)
            goto done;
    }
    if (status == 0 && last && p == rlimit && ss->EndOfData && !ss->finished) {
        if (q < wlimit) {
            *++q = rl_eod;
            ss->finished = true;
        } else {
            status = 1;
        }
    }
done:
    pr->ptr = p;
    pw->ptr = q;
    return status;
}

// ---- Decoding ------------------------------------------------------------------

void s_RLD_set_defaults(stream_state *st) { s_state_as<stream_RLD_state>(st)->EndOfData = true; }

int s_RLD_init(stream_state *st)
{
    stream_RLD_state *ss = s_state_as<stream_RLD_state>(st);
    ss->common.min_left = ss->EndOfData ? 1 : 0;
    ss->copy_left = 0;
    ss->copy_data = -1;
    return 0;
}

int s_RLD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool)
{
    stream_RLD_state *ss = s_state_as<stream_RLD_state>(st);
    const byte *p = pr->ptr;
    const byte *const rlimit = pr->limit;
    byte *q = pw->ptr;
    byte *const wlimit = pw->limit;
    int status = 0;

    for (;;) {
        // The pending part of a run first.
        if (ss->copy_left > 0) {
            if (ss->copy_data >= 0) {
                const long n = std::min<long>(ss->copy_left, long(wlimit - q));
                std::fill(q + 1, q + 1 + n, byte(ss->copy_data));
                q += n;
                ss->copy_left -= int(n);
            } else {
                const long n =
                    std::min<long>({long(ss->copy_left), long(wlimit - q), long(rlimit - p)});
                std::copy(p + 1, p + 1 + n, q + 1);
                p += n;
                q += n;
                ss->copy_left -= int(n);
            }
            if (ss->copy_left > 0) {
                status = q >= wlimit ? 1 : 0;
                break;
            }
        }
        if (p >= rlimit)
            break;
        const byte code = p[1];
        if (code < rl_eod) {
            ++p;
            ss->copy_left = code + 1;
            ss->copy_data = -1;
        } else if (code > rl_eod) {
            if (rlimit - p < 2)
                break;  // the byte to repeat has not arrived
            ss->copy_left = 257 - code;
            ss->copy_data = p[2];
            p += 2;
        } else {
            ++p;
            if (ss->EndOfData) {
                status = EOFC;
                break;
            }
        }
    }
    pr->ptr = p;
    pw->ptr = q;
    return status;
}
