// BCP and TBCP encoding and decoding.
#include "stream/filter_bcp.h"

// Drops the result of s_BCPD_init, which is always 0, to fit a void signature.
static void s_BCPD_reinit(stream_state *st) { (void)s_BCPD_init(st); }

const qm_memory_struct_type_t st_BCPD_state =
    qm_st_simple(sizeof(stream_BCPD_state), "(T)BCPDecode state");

const stream_template s_BCPE_template = {&st_stream_state, nullptr, s_BCPE_process, 1, 2,
                                         nullptr,          nullptr, nullptr};
const stream_template s_TBCPE_template = {&st_stream_state, nullptr, s_TBCPE_process, 1, 2,
                                          nullptr,          nullptr, nullptr};
const stream_template s_BCPD_template = {&st_BCPD_state, s_BCPD_init, s_BCPD_process, 1, 1,
                                         nullptr,        nullptr,     s_BCPD_reinit};
const stream_template s_TBCPD_template = {&st_BCPD_state, s_BCPD_init, s_TBCPD_process, 1, 1,
                                          nullptr,        nullptr,     s_BCPD_reinit};

namespace {

constexpr byte bcp_quote = 0x01;

// Bit c set: byte c (below 32) is quoted.
constexpr uint32_t bit(int c) { return uint32_t(1) << c; }
// 0x01 is itself in the set, so a literal 0x01 in the data is quoted too and cannot be taken for a
// quote mark when decoded.
constexpr uint32_t bcp_quoted = bit(0x01) | bit(0x03) | bit(0x04) | bit(0x05) | bit(0x11) |
                                bit(0x13) | bit(0x14) | bit(0x1c);
constexpr uint32_t tbcp_quoted = bcp_quoted | bit(0x1b);

// Each call stands alone: a quoted pair is written whole or not at all, so no state has to be kept
// between calls.
int xbcpe_process(uint32_t quoted, stream_cursor_read *pr, stream_cursor_write *pw)
{
    // The cursors point one byte before the next byte to use, and limit at the last one. Hence
    // p[1] looks ahead without consuming and *++q stores.
    const byte *p = pr->ptr;
    const byte *const rlimit = pr->limit;
    byte *q = pw->ptr;
    byte *const wlimit = pw->limit;
    int status = 0;
    while (p < rlimit) {
        const byte c = p[1];
        // The test against 32 must come first, because bit() cannot shift a 32-bit value by 32 or
        // more. Byte 0x03 goes out as 0x01 0x43.
        if (c < 32 && (quoted & bit(c)) != 0) {
            if (wlimit - q < 2) {
                status = 1;
                break;
            }
            *++q = bcp_quote;
            *++q = byte(c ^ 0x40);
        } else {
            if (q >= wlimit) {
                status = 1;
                break;
            }
            *++q = c;
        }
        ++p;
    }
    pr->ptr = p;
    pw->ptr = q;
    return status;
}

// Control bytes are dealt with first, whether or not a quote is pending. When the input ends after
// 0x01, ss->escaped carries the quote over to the next call.
int xbcpd_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool tbcp)
{
    stream_BCPD_state *ss = s_state_as<stream_BCPD_state>(st);
    const byte *p = pr->ptr;
    const byte *const rlimit = pr->limit;
    byte *q = pw->ptr;
    byte *const wlimit = pw->limit;
    int status = 0;
    while (p < rlimit) {
        const byte c = p[1];
        switch (c) {
        case 0x01:
            ++p;
            if (ss->escaped) {
                status = ERRC;
                goto done;
            }
            ss->escaped = true;
            continue;
        case 0x03:
            ++p;
            // A null procedure counts as success. The byte is already consumed, so an error return
            // does not make the next call see it again.
            if ((status = ss->signal_interrupt != nullptr ? ss->signal_interrupt(st) : 0) < 0)
                goto done;
            continue;
        case 0x04:
            ++p;
            status = ss->escaped ? ERRC : EOFC;
            goto done;
        // These are dropped without touching a pending quote: 0x01 0x11 0x43 still decodes to
        // 0x03.
        case 0x05:
        case 0x11:
        case 0x13:
        case 0x1c:
            ++p;
            continue;
        case 0x14:
            ++p;
            if ((status = ss->request_status != nullptr ? ss->request_status(st) : 0) < 0)
                goto done;
            continue;
        default:
            break;
        }
        // Room is asked for even when the byte will write nothing, such as a quoted 'M'. On status
        // 1 the byte and the pending quote both stay for the next call.
        if (q >= wlimit) {
            status = 1;
            break;
        }
        ++p;
        if (!ss->escaped) {
            *++q = c;
            continue;
        }
        ss->escaped = false;
        switch (c) {
        // These are the reserved bytes XOR 0x40, so the same XOR brings them back: 'Q' is 0x51 and
        // gives 0x11.
        case 'A':
        case 'C':
        case 'D':
        case 'E':
        case 'Q':
        case 'S':
        case 'T':
        case '\\':
            *++q = byte(c ^ 0x40);
            break;
        case '[':
            if (!tbcp) {
                status = ERRC;
                goto done;
            }
            *++q = 0x1b;
            break;
        case 'M':
            if (!tbcp) {
                status = ERRC;
                goto done;
            }
            break;  // the TBCP start sequence
        default:
            status = ERRC;
            goto done;
        }
    }
done:
    pr->ptr = p;
    pw->ptr = q;
    return status;
}

}  // namespace

int s_BCPE_process(stream_state *, stream_cursor_read *pr, stream_cursor_write *pw, bool)
{
    return xbcpe_process(bcp_quoted, pr, pw);
}

int s_TBCPE_process(stream_state *, stream_cursor_read *pr, stream_cursor_write *pw, bool)
{
    return xbcpe_process(tbcp_quoted, pr, pw);
}

int s_BCPD_init(stream_state *st)
{
    // Leaves the two procedure pointers as they are, so they survive a reinit; they must be set or
    // null before decoding starts.
    stream_BCPD_state *ss = s_state_as<stream_BCPD_state>(st);
    ss->escaped = false;
    ss->matched = 0;
    ss->copy_count = 0;
    return 0;
}

int s_BCPD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool)
{
    return xbcpd_process(st, pr, pw, false);
}

int s_TBCPD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool)
{
    return xbcpd_process(st, pr, pw, true);
}
