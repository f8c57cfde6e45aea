// The Type 1 cipher and the eexec filters.
#include "stream/filter_eexec.h"

#include <climits>
#include <cstring>

#include "stream/filter_ahx.h"

const qm_memory_struct_type_t st_exE_state =
    qm_st_simple(sizeof(stream_exE_state), "eexecEncode state");
const qm_memory_struct_type_t st_exD_state =
    qm_st_simple(sizeof(stream_exD_state), "eexecDecode state");

namespace {

// Derives the next key from the current one and the cipher byte just handled, modulo 65536. The
// arithmetic is unsigned because the largest product, (255 + 65535) * 52845, fits 32 unsigned bits
// but not a signed int. Key 55665 with cipher byte 217 gives 54849.
inline std::uint16_t crypt_next(byte cipher, std::uint16_t r)
{
    return std::uint16_t((unsigned(cipher) + r) * 52845u + 22719u);
}

// The white space of the token scanner.
inline bool is_white(byte c)
{
    // Zero and form feed count as white here, so neither makes s_exD_process choose binary,
    // although its skipping loop passes over only space, tab, CR and LF.
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

inline bool is_hex_digit(byte c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

int qm_type1_encrypt(byte *dst, const byte *src, uint len, std::uint16_t *pstate)
{
    std::uint16_t r = *pstate;
    for (uint i = 0; i < len; ++i) {
        // The high byte of the key masks the data: key 55665 gives 217, so a plain 0 becomes 217.
        // The key then advances on the cipher byte, not the plain one, which lets decryption
        // follow the same key sequence.
        const byte c = byte(src[i] ^ (r >> 8));
        r = crypt_next(c, r);
        dst[i] = c;
    }
    *pstate = r;
    return 0;
}

int qm_type1_decrypt(byte *dst, const byte *src, uint len, std::uint16_t *pstate)
{
    std::uint16_t r = *pstate;
    for (uint i = 0; i < len; ++i) {
        // The cipher byte is kept before dst is written, since with dst == src the store would
        // destroy the value the next key needs.
        const byte c = src[i];
        dst[i] = byte(c ^ (r >> 8));
        r = crypt_next(c, r);
    }
    *pstate = r;
    return 0;
}

int s_exE_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool)
{
    stream_exE_state *ss = s_state_as<stream_exE_state>(st);
    const uint avail = uint(pr->limit - pr->ptr);
    const uint room = uint(pw->limit - pw->ptr);
    const uint n = avail < room ? avail : room;
    // Cursors point at the last byte used, hence the + 1. cstate must already hold the starting
    // key, as this filter has no init or defaults procedure to set it.
    qm_type1_encrypt(pw->ptr + 1, pr->ptr + 1, n, &ss->cstate);
    pr->ptr += n;
    pw->ptr += n;
    return room < avail ? 1 : 0;
}

void s_exD_set_defaults(stream_state *st)
{
    stream_exD_state *ss = s_state_as<stream_exD_state>(st);
    ss->binary = -1;
    ss->lenIV = 4;
    ss->pfb_source = false;
    ss->keep_spaces = false;
    ss->hex_left = LONG_MAX;
}

int s_exD_init(stream_state *st)
{
    stream_exD_state *ss = s_state_as<stream_exD_state>(st);
    ss->odd = -1;
    ss->skip = ss->lenIV;
    ss->is_leading_space = true;
    ss->last_byte = -1;
    return 0;
}

int s_exD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    stream_exD_state *ss = s_state_as<stream_exD_state>(st);
    const byte *p = pr->ptr;
    byte *const q = pw->ptr;
    const uint wcount = uint(pw->limit - q);

    if (ss->binary < 0) {
        if (!ss->pfb_source && !ss->keep_spaces) {
            while (p < pr->limit && (p[1] == ' ' || p[1] == '\t' || p[1] == '\r' || p[1] == '\n'))
                ++p;
        }
        pr->ptr = p;
        const uint left = uint(pr->limit - p);
        // Fewer than eight bytes decide only at the source's end. A single byte that is neither
        // hexadecimal nor white settles on binary, and the choice holds for later calls.
        if (left < 8 && !last)
            return 0;
        ss->binary = 0;
        for (uint i = 1; i <= left && i <= 8; ++i) {
            if (!is_hex_digit(p[i]) && !is_white(p[i])) {
                ss->binary = 1;
                break;
            }
        }
    }

    uint bcount = uint(pr->limit - p);
    int status;
    uint count;
    if (ss->binary) {
        count = wcount < bcount ? wcount : bcount;
        status = wcount < bcount ? 1 : 0;
        std::memcpy(q + 1, p + 1, count);
        pr->ptr = p + count;
    } else {
        // The hexadecimal decoder reads at most hex_left bytes.
        stream_cursor_read r = {p, pr->limit};
        if (long(bcount) > ss->hex_left)
            r.limit = p + ss->hex_left;
        stream_cursor_write w = {q, pw->limit};
        const int prev = ss->last_byte;
        for (;;) {
            status = s_hex_process(&r, &w, &ss->odd,
                                   ss->is_leading_space ? hex_ignore_leading_whitespace
                                                        : hex_break_on_whitespace);
            // A decoder result of 2 is passed on as 1, and the flag makes the next call ignore
            // leading white space instead of breaking on it.
            if (status == 2) {
                ss->is_leading_space = true;
                status = 1;
            } else {
                ss->is_leading_space = false;
            }
            if (status < 0 && ss->odd < 0 && w.ptr == q && prev == '%' && r.ptr < r.limit)
                continue;  // pass over a comment's characters one at a time
            break;
        }
        // A failure after bytes were produced waits for the next call; the
        // call is repeated while input remains, so that the source's end does
        // not cut the data short.
        if (status < 0 && ss->odd < 0 && w.ptr != q)
            status = r.ptr < pr->limit ? 1 : 0;
        // Charges all source bytes the decoder took, not just digits. White space skipped before
        // detection is not charged, because p already lies past it.
        ss->hex_left -= long(r.ptr - p);
        if (ss->hex_left <= 0) {
            ss->hex_left = 0;
            ss->binary = 1;  // the rest of a PFB binary record is binary
        }
        pr->ptr = r.ptr;
        count = uint(w.ptr - q);
    }
    if (pr->ptr > p)
        ss->last_byte = *pr->ptr;
    // All input used at the source's end: the end of the data.
    if (status == 0 && last && pr->ptr == pr->limit)
        status = EOFC;

    // Decryption in the output, then the leading plain bytes go.
    qm_type1_decrypt(q + 1, q + 1, count, &ss->cstate);
    // Dropped bytes are decrypted too, as the key depends on them. With skip 4 and 3 bytes
    // decoded, skip falls to 1 and pw->ptr stays put; if 10 follow, one is dropped and 9 move down
    // to q + 1.
    if (ss->skip != 0 && uint(ss->skip) >= count) {
        ss->skip -= int(count);
        return status;
    }
    const uint drop = uint(ss->skip);
    if (drop != 0)
        std::memmove(q + 1, q + 1 + drop, count - drop);
    ss->skip = 0;
    pw->ptr = q + (count - drop);
    return status;
}

const stream_template s_exE_template = {&st_exE_state, nullptr, s_exE_process, 1, 2,
                                        nullptr,       nullptr, nullptr};
const stream_template s_exD_template = {&st_exD_state, s_exD_init, s_exD_process,      8,
                                        200,           nullptr,    s_exD_set_defaults, nullptr};
