/*
 * Decodes and encodes LZW data as two stream filters that share one state type, its defaults and
 * its release. Progress is kept in the state, so a call may stop when input or output runs out and
 * the next one carries on from there. The cursors point at the last byte used, hence the increment
 * before each access. Decoder and encoder build matching string tables from the codes alone, so
 * their rules for adding entries and widening codes must stay in step. An init function must have
 * allocated the table before processing starts.
 */
#include "stream/filter_lzw.h"

#include <cstddef>
#include <cstring>

// Decoder table entry: the string of a code is its prefix's string plus datum.
struct lzw_decode_entry {
    uint16_t prefix;
    // Needed before the string is written: the prefix chain runs from the last byte to the first,
    // so the output position depends on the length.
    uint16_t len;  // string length
    byte datum;    // last byte of the string
    // Kept so that entering a new string needs no walk down the prefix chain.
    byte first;    // first byte of the string
};

inline constexpr int lzw_decode_size = 4097;
// Indexes 0 to 4094: the encoder clears its table when next_code reaches 4095, so nothing is
// stored there.
inline constexpr int lzw_encode_size = 4095;
// Must exceed the 3837 codes from 258 to 4094 that can be entered, so that a probe always meets an
// empty slot and ends.
inline constexpr int lzw_hash_size = 5118;
// The end-of-data code is never entered as a string, so it can mark a free slot.
inline constexpr uint16_t lzw_hash_empty = 257;

struct lzw_encode_table {
    struct {
        byte datum;
        uint16_t prefix;
    } entry[lzw_encode_size];
    uint16_t hash[lzw_hash_size];
};

namespace {

const qm_ptr_element_t lzw_ptrs[] = {{qm_ptr_kind_struct, offsetof(stream_LZW_state, table)}};
const qm_struct_ptr_table_t lzw_ptr_table = {1, 0, nullptr, lzw_ptrs};

inline stream_LZW_state *lzw(stream_state *st) { return s_state_as<stream_LZW_state>(st); }

// Writes bytes [from, from + n) of the string of code c after q.
void put_string(const lzw_decode_entry *t, int c, int len, int from, int n, byte *q)
{
    // Bytes after the wanted part come first on the chain and are passed over. With len 5, from 2
    // and n 2, one step skips the fifth byte, then the fourth goes to q[2] and the third to q[1].
    for (int skip = len - (from + n); skip > 0; --skip)
        c = t[c].prefix;
    for (int i = n; i > 0; --i) {
        q[i] = t[c].datum;
        c = t[c].prefix;
    }
}

}  // namespace

const qm_memory_struct_type_t st_LZW_state =
    qm_st_basic(sizeof(stream_LZW_state), "LZWDecode state", &lzw_ptr_table);

void s_LZW_set_defaults(stream_state *st)
{
    stream_LZW_state *ss = lzw(st);
    ss->InitialCodeLength = 8;
    ss->FirstBitLowOrder = false;
    ss->BlockData = false;
    ss->EarlyChange = 1;
    // Lets s_LZW_release run even if init fails before it allocates.
    ss->table = nullptr;
}

void s_LZW_release(stream_state *st)
{
    stream_LZW_state *ss = lzw(st);
    if (ss->table)
        qm_free_object(st->memory, ss->table, "LZW(close)");
    ss->table = nullptr;
}

// ---- Decoding ------------------------------------------------------------------

void s_LZWD_reset(stream_state *st)
{
    // The table must already be allocated. Single-unit strings fill the codes below clear; the
    // clear and end-of-data codes get length 0, and new strings start at clear + 2.
    stream_LZW_state *ss = lzw(st);
    int clear = 1 << ss->InitialCodeLength;
    ss->next_code = clear + 2;
    ss->code_size = ss->InitialCodeLength + 1;
    ss->prev_code = -1;
    ss->copy_code = -1;
    ss->copy_left = 0;
    ss->bits = 0;
    ss->bits_left = 0;
    ss->bytes_left = 0;
    auto *t = static_cast<lzw_decode_entry *>(ss->table);
    for (int i = 0; i < clear; ++i)
        t[i] = {static_cast<uint16_t>(clear + 1), 1, static_cast<byte>(i), static_cast<byte>(i)};
    for (int i = clear; i < clear + 2; ++i)
        t[i] = {static_cast<uint16_t>(clear + 1), 0, 0, 0};
}

int s_LZWD_init(stream_state *st)
{
    stream_LZW_state *ss = lzw(st);
    // At 11 the first codes are already 12 bits wide, the most that the 4096-code limit allows.
    if (ss->InitialCodeLength < 2 || ss->InitialCodeLength > 11)
        return ERRC;
    ss->table =
        qm_alloc_bytes(st->memory, lzw_decode_size * sizeof(lzw_decode_entry), "LZWDecode(init)");
    if (ss->table == nullptr)
        return ERRC;
    st->min_left = 1;
    s_LZWD_reset(st);
    return 0;
}

int s_LZWD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    stream_LZW_state *ss = lzw(st);
    auto *t = static_cast<lzw_decode_entry *>(ss->table);
    const byte *p = pr->ptr;
    const byte *rlimit = pr->limit;
    byte *q = pw->ptr;
    byte *wlimit = pw->limit;
    const int clear = 1 << ss->InitialCodeLength;
    const int eod = clear + 1;
    uint bits = ss->bits;
    int nbits = ss->bits_left;
    int status = 0;

    // A string left over from the last call.
    if (ss->copy_left > 0) {
        // Resumes at the first undelivered byte: with copy_len 10 and copy_left 6, writing starts
        // at offset 4. No new code is read until the string is out, so its table entries are still
        // intact.
        int room = static_cast<int>(wlimit - q);
        int n = ss->copy_left < room ? ss->copy_left : room;
        put_string(t, ss->copy_code, ss->copy_len, ss->copy_len - ss->copy_left, n, q);
        q += n;
        ss->copy_left -= n;
        if (ss->copy_left > 0) {
            pw->ptr = q;
            return 1;
        }
        ss->copy_code = -1;
    }
    for (;;) {
        // Read one code.
        int size = ss->code_size;
        while (nbits < size) {
            // A count byte may fall in the middle of a code; the bits gathered so far are kept
            // across it. A count of zero ends the data.
            if (ss->BlockData && ss->bytes_left == 0) {
                if (p >= rlimit)
                    goto out;
                ss->bytes_left = *++p;
                if (ss->bytes_left == 0) {
                    status = EOFC;
                    goto out;
                }
                continue;
            }
            if (p >= rlimit)
                goto out;  // at the end of all input too: trailing bits are padding
            byte b = *++p;
            if (ss->BlockData)
                --ss->bytes_left;
            if (ss->FirstBitLowOrder)
                bits |= static_cast<uint>(b) << nbits;
            else
                bits = (bits << 8) | b;
            nbits += 8;
        }
        int code;
        if (ss->FirstBitLowOrder) {
            code = static_cast<int>(bits & ((1u << size) - 1));
            bits >>= size;
        } else {
            // The oldest bits are the highest. After bytes 0x80 0x0B, nbits is 16 and a 9-bit code
            // is 0x800B >> 7 = 256, leaving 7 bits for the next code.
            code = static_cast<int>((bits >> (nbits - size)) & ((1u << size) - 1));
        }
        nbits -= size;
        if (!ss->FirstBitLowOrder)
            bits &= (1u << nbits) - 1;

        // Only the counters go back. Single-unit entries are never overwritten, and stale strings
        // cannot be reached because codes above next_code are refused.
        if (code == clear) {
            ss->next_code = clear + 2;
            ss->code_size = ss->InitialCodeLength + 1;
            ss->prev_code = -1;
            continue;
        }
        if (code == eod) {
            status = EOFC;
            goto out;
        }
        // A code equal to next_code names the string about to be entered, which needs a previous
        // string to extend. Clear and end-of-data were handled above, so both are still accepted
        // when the table is full.
        if (ss->next_code >= 4096 || code > ss->next_code ||
            (code == ss->next_code && ss->prev_code < 0)) {
            // A full table must be followed by a clear code.
            status = ERRC;
            goto out;
        }
        if (ss->prev_code >= 0) {
            const lzw_decode_entry &pe = t[ss->prev_code];
            // If the code is the one being entered, its string is the previous string plus that
            // string's own first byte. Codes 65, 258 after a clear thus give "A", then "AA".
            byte first = code == ss->next_code ? pe.first : t[code].first;
            t[ss->next_code] = {static_cast<uint16_t>(ss->prev_code),
                                static_cast<uint16_t>(pe.len + 1), first, pe.first};
            ++ss->next_code;
            // With EarlyChange 1 the width goes from 9 to 10 bits when next_code reaches 511, with
            // 0 at 512. The 4094 bound keeps codes from growing past 12 bits.
            if (ss->next_code == (1 << ss->code_size) - ss->EarlyChange && ss->next_code <= 4094)
                ++ss->code_size;
        }
        ss->prev_code = code;
        int len = t[code].len;
        int room = static_cast<int>(wlimit - q);
        if (len <= room) {
            put_string(t, code, len, 0, len, q);
            q += len;
        } else {
            put_string(t, code, len, 0, room, q);
            q += room;
            // The code is already consumed and entered as prev_code, so just the tail of its
            // string has to be remembered.
            ss->copy_code = code;
            ss->copy_len = len;
            ss->copy_left = len - room;
            status = 1;
            goto out;
        }
    }
out:
    (void)last;
    // An incomplete code stays here until more input arrives; code_size has not changed meanwhile.
    ss->bits = bits;
    ss->bits_left = nbits;
    pr->ptr = p;
    pw->ptr = q;
    return status;
}

// ---- Encoding ------------------------------------------------------------------

namespace {

// Leaves bits and bits_left alone, since part of the clear code just written may still be pending
// there.
void lzwe_reset(stream_LZW_state *ss)
{
    auto *t = static_cast<lzw_encode_table *>(ss->table);
    ss->next_code = 258;
    ss->code_size = 9;
    ss->prev_code = 257;
    for (auto &h : t->hash)
        h = lzw_hash_empty;
    for (int i = 0; i < 256; ++i)
        t->entry[i] = {static_cast<byte>(i), 257};
}

inline int lzw_hash(int prefix, int datum) { return (prefix * 59 + datum * 19) % lzw_hash_size; }

// Codes are packed from the most significant bit; bits holds bits_left
// pending bits (fewer than 8 between codes).
inline byte *put_code(stream_LZW_state *ss, byte *q, int code)
{
    // With nothing pending, the 9-bit code 256 puts out 0x80 and leaves one zero bit waiting.
    ss->bits = (ss->bits << ss->code_size) | static_cast<uint>(code);
    ss->bits_left += ss->code_size;
    while (ss->bits_left >= 8) {
        ss->bits_left -= 8;
        *++q = static_cast<byte>(ss->bits >> ss->bits_left);
    }
    ss->bits &= (1u << ss->bits_left) - 1;
    return q;
}

}  // namespace

int s_LZWE_init(stream_state *st)
{
    stream_LZW_state *ss = lzw(st);
    ss->bits = 0;
    ss->bits_left = 0;
    ss->table = qm_alloc_bytes(st->memory, sizeof(lzw_encode_table), "LZWEncode init");
    if (ss->table == nullptr)
        return ERRC;
    ss->first = true;
    ss->finished = false;
    lzwe_reset(ss);
    return 0;
}

int s_LZWE_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    stream_LZW_state *ss = lzw(st);
    auto *t = static_cast<lzw_encode_table *>(ss->table);
    const byte *p = pr->ptr;
    const byte *rlimit = pr->limit;
    byte *q = pw->ptr;
    byte *wlimit = pw->limit;
    int status = 0;

    // Keeps a repeated final call from writing a second end-of-data code; further input is an
    // error.
    if (ss->finished)
        return p < rlimit ? ERRC : 0;
    if (ss->first) {
        if (wlimit - q < 2)
            return 1;
        q = put_code(ss, q, 256);
        ss->first = false;
    }
    while (p < rlimit) {
        int d = p[1];
        if (ss->prev_code == 257) {
            ss->prev_code = d;
            ++p;
            continue;
        }
        // Linear probing. If the string is unknown, h is left at the empty slot where the new code
        // is stored below.
        int h = lzw_hash(ss->prev_code, d);
        int found = -1;
        for (int c; (c = t->hash[h]) != lzw_hash_empty; h = h + 1 == lzw_hash_size ? 0 : h + 1) {
            if (t->entry[c].prefix == ss->prev_code && t->entry[c].datum == d) {
                found = c;
                break;
            }
        }
        if (found >= 0) {
            ss->prev_code = found;
            ++p;
            continue;
        }
        // Checked before anything is written, so the same byte can be retried unchanged. Two
        // 12-bit codes after 7 pending bits make 31 bits, which is within the five bytes.
        if (wlimit - q < 5) {
            status = 1;
            break;
        }
        q = put_code(ss, q, ss->prev_code);
        // Compared before the new entry is counted, because the decoder enters each string one
        // code later. With EarlyChange 1, both sides widen after the 254th code, at next_code 511.
        int limit = (1 << ss->code_size) - ss->EarlyChange;
        if (limit > 4095)
            limit = 4095;
        if (ss->next_code == limit) {
            if (ss->next_code == 4095) {
                // Written before the reset, while code_size is still the width the decoder
                // expects.
                q = put_code(ss, q, 256);
                lzwe_reset(ss);
                continue;  // the byte starts a new string
            }
            ++ss->code_size;
        }
        t->entry[ss->next_code] = {static_cast<byte>(d), static_cast<uint16_t>(ss->prev_code)};
        t->hash[h] = static_cast<uint16_t>(ss->next_code);
        ++ss->next_code;
        ss->prev_code = d;
        ++p;
    }
    if (status == 0 && last && p == rlimit) {
        // Room for the last code, the end-of-data code and padding: at most 31 bits, so four
        // bytes.
        if (wlimit - q < 4) {
            status = 1;
        } else {
            // Still 257 when there was no input at all; the output is then codes 256 and 257, the
            // bytes 0x80 0x40 0x40.
            if (ss->prev_code != 257) {
                q = put_code(ss, q, ss->prev_code);
                // The decoder enters one more code on reading the last one and
                // may widen its codes before it reads the end-of-data code.
                int limit = (1 << ss->code_size) - ss->EarlyChange;
                if (ss->next_code == limit && limit < 4095)
                    ++ss->code_size;
            }
            q = put_code(ss, q, 257);
            if (ss->bits_left > 0) {
                *++q = static_cast<byte>(ss->bits << (8 - ss->bits_left));
                ss->bits_left = 0;
                ss->bits = 0;
            }
            ss->prev_code = 257;
            ss->finished = true;
        }
    }
    pr->ptr = p;
    pw->ptr = q;
    return status;
}

const stream_template s_LZWD_template = {
    &st_LZW_state, s_LZWD_init,        s_LZWD_process, 3, 1,
    s_LZW_release, s_LZW_set_defaults, s_LZWD_reset,
};
// Without a reset hook, the encoder gets its starting state from s_LZWE_init.
const stream_template s_LZWE_template = {
    &st_LZW_state, s_LZWE_init, s_LZWE_process, 1, 4, s_LZW_release, s_LZW_set_defaults, nullptr,
};
