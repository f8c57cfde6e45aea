// CCITTFaxDecode.
#include <cstring>

#include "base/errors.h"
#include "stream/filter_cf.h"
#include "stream/filter_cf_rows.h"

namespace {

// Bits taken from the input, most significant first. Between calls only the
// bits of a partly used byte are kept; whole unused bytes go back to the input.
struct bit_reader {
    // Used bits are not cleared but stay above the low n ones, so a reader of this word has to
    // mask; peek() and leading_zeros() both do.
    uint64_t bits;
    int n;  // valid bits at the low end of `bits`
    const byte *p;
    const byte *limit;
    bool reverse;

    void fill()
    {
        // A byte is added only while 8 bits of the word are free, so n never passes 64. `p` points
        // at the last byte taken, hence the increment before the read.
        while (n <= 56 && p < limit) {
            byte b = *++p;
            bits = (bits << 8) | (reverse ? byte_reverse_bits[b] : b);
            n += 8;
        }
    }
    // The next k bits (k <= 16), padded with zeros past the end.
    unsigned peek(int k) const
    {
        // With the 3 valid bits 101 and k = 8 this gives 10100000. decode() compares the code's
        // length with n afterwards, so a code that would need padding bits is held back.
        uint64_t v = n >= k ? bits >> (n - k) : bits << (k - n);
        return static_cast<unsigned>(v) & ((1u << k) - 1);
    }
    void skip(int k) { n -= k; }
    // Leading zero bits among the n valid ones (n when all are zero).
    int leading_zeros() const
    {
        if (n == 0)
            return 0;
        // A shift by 64 is undefined, so a full word is taken as it stands.
        uint64_t v = n == 64 ? bits : bits & ((uint64_t{1} << n) - 1);
        if (v == 0)
            return n;
        // For n = 12 and the value 1 the highest set bit is bit 0, which gives 12 - 1 - 0 = 11
        // zeros. v must not be zero here, as __builtin_clzll is undefined for it.
        return n - 1 - (63 - __builtin_clzll(v));
    }
    // Decodes one code: 1 with *value (a negative value is not consumed), or 0
    // when more input is needed to tell.
    int decode(const cfd_node *table, int width, int *value)
    {
        fill();
        cfd_node e = table[peek(width)];
        int len;
        if (e.bits > width) {
            // The longer peek covers the first `width` bits again; the mask leaves the `extra`
            // bits after them as the index into the second-level block.
            int extra = e.bits - width;
            cfd_node e2 = table[e.value + (peek(width + extra) & ((1u << extra) - 1))];
            len = width + e2.bits;
            *value = e2.value;
        } else {
            len = e.bits;
            *value = e.value;
        }
        // Nothing has been consumed yet, so the same code is looked up again once more bytes have
        // arrived.
        if (len > n)
            return 0;
        if (*value >= 0)
            skip(len);
        return 1;
    }
    // An EOL: at least 11 zeros, then a 1 (and the tag bit when want_tag).
    // 1: consumed, the tag in *tag; 0: more input needed; negative: no EOL,
    // nothing consumed.
    int decode_eol(bool want_tag, int *tag)
    {
        fill();
        int z = leading_zeros();
        // Only zeros so far, or no bits at all: the 1 may still come. Of 20 zeros 9 are dropped,
        // and the 11 kept still make an EOL with a later 1.
        if (z == n) {
            if (z > 11)
                skip(z - 11);  // fill bits; keep what an EOL needs
            return 0;
        }
        if (z < 11)
            return -(z + 1);
        // The 1 is there but its tag bit is not. The zeros are cut to 11 and the 1 stays, so the
        // next call recognises the same EOL afresh.
        if (want_tag && z + 1 >= n) {
            skip(z - 11);
            return 0;
        }
        skip(z + 1);
        if (want_tag) {
            *tag = static_cast<int>(peek(1));
            skip(1);
        }
        return 1;
    }
};

inline stream_CFD_state *cfd(stream_state *st) { return reinterpret_cast<stream_CFD_state *>(st); }

inline int pixel(const byte *row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

constexpr int row_start = 0, row_decoding = 1, row_complete = 2;
constexpr int damaged = -2;

// A run of the current colour from a0; 1 when it was a terminating code.
int take_run(stream_CFD_state *ss, int v, int limit)
{
    // a0 is -1 until the first run of a row has been placed, and that run starts at pixel 0.
    int start = ss->a0 < 0 ? 0 : ss->a0;
    int end = start + v;
    if (end > limit)
        return damaged;
    // begin_row() has cleared the row to white, so only black runs are drawn. They are cut at
    // Columns, although a0 itself may move on into the padding.
    if (ss->run_color)
        cf_set_bits(ss->cf.lbuf, start, end < ss->cf.Columns ? end : ss->cf.Columns);
    ss->a0 = end;
    // Values of 64 and more are make-up codes, after which the colour stays and a terminating code
    // must follow. 70 black pixels arrive as 64 and 6, and the colour flips after the 6.
    if (v < 64) {
        ss->run_color ^= 1;
        return 1;
    }
    return 0;
}

// Decodes a one-dimensional row: 1 complete, 0 more input needed, -2 damaged.
int decode_1d(stream_CFD_state *ss, bit_reader &br, int limit)
{
    // Progress is kept in ss and br, so after a return of 0 the next call goes on with the code
    // that was cut short.
    for (;;) {
        int v;
        bool black = ss->run_color != 0;
        if (!br.decode(black ? cf_black_decode : cf_white_decode,
                       black ? cfd_black_initial_bits : cfd_white_initial_bits, &v))
            return 0;
        if (v < 0)
            return damaged;
        int r = take_run(ss, v, limit);
        if (r < 0)
            return r;
        // A make-up code that reaches Columns does not end the row: its terminating code, perhaps
        // for 0, is still in the input.
        if (r == 1 && ss->a0 >= ss->cf.Columns)
            return 1;
    }
}

// Decodes a two-dimensional row against the reference row.
int decode_2d(stream_CFD_state *ss, bit_reader &br, int limit)
{
    const int columns = ss->cf.Columns;
    const byte *ref = ss->cf.lprev;
    for (;;) {
        int v;
        // hmode is 0 outside horizontal mode, 1 while the first of its two runs is read and 2
        // during the second. Only a terminating code advances it, so make-up codes can precede
        // either run.
        if (ss->hmode) {
            bool black = ss->run_color != 0;
            if (!br.decode(black ? cf_black_decode : cf_white_decode,
                           black ? cfd_black_initial_bits : cfd_white_initial_bits, &v))
                return 0;
            if (v < 0)
                return damaged;
            int r = take_run(ss, v, limit);
            if (r < 0)
                return r;
            if (r == 1 && ++ss->hmode == 3) {
                ss->hmode = 0;
                if (ss->a0 >= columns)
                    return 1;
            }
            continue;
        }
        if (!br.decode(cf_2d_decode, cfd_2d_initial_bits, &v))
            return 0;
        if (v < 0)
            return damaged;
        if (v == cf2_horizontal) {
            ss->hmode = 1;
            continue;
        }
        // b1 is the first change right of a0 on the reference row that leads away from the current
        // colour; a change into the current colour is passed over. With a0 = -1 the search starts
        // at pixel 0.
        int b1 = cf_find_change(ref, ss->a0 + 1, columns);
        if (b1 < columns && pixel(ref, b1) == ss->run_color)
            b1 = cf_find_change(ref, b1 + 1, columns);
        int start = ss->a0 < 0 ? 0 : ss->a0;
        if (v == cf2_pass) {
            int b2 = b1 < columns ? cf_find_change(ref, b1 + 1, columns) : columns;
            if (ss->run_color)
                cf_set_bits(ss->cf.lbuf, start, b2);
            // Pass mode leaves run_color alone, since the same run continues beyond b2.
            ss->a0 = b2;
        } else {
            // The value 1 means offset -2: with b1 = 40 the run ends at 38. An end left of the
            // run's start, or beyond the padding, is damage.
            int a1 = b1 + (v - cf2_vertical_0);
            if (a1 < start || a1 > limit)
                return damaged;
            if (ss->run_color)
                cf_set_bits(ss->cf.lbuf, start, a1 < columns ? a1 : columns);
            ss->a0 = a1;
            ss->run_color ^= 1;
        }
        if (ss->a0 >= columns)
            return 1;
    }
}

// Prepares lbuf and the row state for the next row. In run() it has to come after the swap of lbuf
// and lprev, or it would wipe the row that is about to serve as reference.
void begin_row(stream_CFD_state *ss)
{
    ss->row_state = row_start;
    ss->rpos = 0;
    ss->a0 = -1;
    ss->run_color = 0;
    ss->hmode = 0;
    ss->eol_count = 0;
    std::memset(ss->cf.lbuf, 0, ss->cf.raster);
}

// Takes each row from row_start through row_decoding to row_complete. It returns 0 for more input,
// 1 when the output is full, or EOFC or ERRC; ss and br hold what is needed to resume at that
// point.
int run(stream_CFD_state *ss, bit_reader &br, stream_cursor_write *pw)
{
    stream_CF_state &cf = ss->cf;
    // 1730 columns, for example, give a limit of 1736.
    const int limit = (cf.Columns + 7) / 8 * 8;  // runs may end inside the last byte's padding
    for (;;) {
        if (ss->skipping_damage) {
            for (;;) {
                br.fill();
                int z = br.leading_zeros();
                if (z == br.n) {
                    if (z > 11)
                        br.skip(z - 11);
                    return 0;
                }
                if (z >= 11)
                    break;  // the EOL is left for the row start
                // Fewer than 11 zeros cannot begin an EOL, so they go together with the 1 that
                // ends them.
                br.skip(z + 1);
            }
            ss->skipping_damage = false;
            ++ss->damaged_rows;
        }
        if (ss->row_state == row_complete) {
            uint left = cf.raster - static_cast<uint>(ss->rpos);
            uint room = static_cast<uint>(pw->limit - pw->ptr);
            uint n = left < room ? left : room;
            const byte *src = cf.lbuf + ss->rpos;
            // lbuf has 1 for black. invert is 0xFF unless BlackIs1 is set, so black then leaves as
            // 0.
            for (uint i = 0; i < n; ++i)
                pw->ptr[i + 1] = src[i] ^ ss->invert;
            pw->ptr += n;
            ss->rpos += static_cast<int>(n);
            if (n < left)
                return 1;
            ++ss->row;
            if (ss->rows_left > 0)
                --ss->rows_left;
            if (cf.K != 0) {
                byte *t = cf.lbuf;
                cf.lbuf = cf.lprev;
                cf.lprev = t;
            }
            // With K = 4, k_left runs through 0, 3, 2, 1 and back to 0: one one-dimensional row,
            // then three two-dimensional ones. The tag of an EOL at the row start overrides this
            // count.
            if (cf.K > 0)
                cf.k_left = cf.k_left == 0 ? cf.K - 1 : cf.k_left - 1;
            begin_row(ss);
            // The buffer is filled by whole bytes, so n % 8 is the unused rest of a byte, and
            // dropping it moves to the next byte boundary.
            if (cf.EncodedByteAlign && !cf.EndOfLine)
                br.skip(br.n % 8);
            continue;
        }
        int status;
        if (ss->row_state == row_start) {
            for (;;) {
                int tag = 0;
                int r = br.decode_eol(cf.K > 0, &tag);
                // Once the expected rows are done, running out of input is the end and not a
                // reason to wait.
                if (r == 0)
                    return ss->rows_left == 0 ? EOFC : 0;
                if (r < 0)
                    break;
                ++ss->eol_count;
                if (cf.K > 0)
                    cf.k_left = tag ? 0 : (cf.k_left ? cf.k_left : 1);
                // Six EOLs in a row are the end block of Group 3 data (RTC), two that of Group 4
                // (EOFB).
                if ((cf.K >= 0 && ss->eol_count == 6) || (cf.K < 0 && ss->eol_count == 2))
                    return EOFC;
            }
            if (ss->rows_left == 0)
                return EOFC;
            ss->row_2d = cf.K < 0 || cf.k_left != 0;
            // With EndOfLine a row needs exactly one EOL; without it one is optional. Several that
            // stop short of an end block count as damage.
            if ((ss->eol_count == 0 && cf.EndOfLine) || ss->eol_count >= 2) {
                status = damaged;
            } else {
                ss->row_state = row_decoding;
                status = 0;
            }
        } else {
            status = 0;
        }
        if (ss->row_state == row_decoding)
            status = ss->row_2d ? decode_2d(ss, br, limit) : decode_1d(ss, br, limit);
        if (status == 0)
            return 0;
        if (status < 0) {
            // Skipping damage relies on EOLs to find the next row, so it needs EndOfLine. With K <
            // 0 each row builds on the one before, and damage is an error at once.
            if (ss->damaged_rows >= cf.DamagedRowsBeforeError || !cf.EndOfLine || cf.K < 0) {
                if (ss->row_2d && cf.Rows > 0 && ss->row > cf.Rows)
                    return EOFC;
                return ERRC;
            }
            // The damaged row is still output with whatever was decoded of it, after the input has
            // been skipped up to the next EOL.
            ss->skipping_damage = true;
        }
        ss->row_state = row_complete;
        ss->rpos = 0;
    }
}

}  // namespace

void s_CFD_set_defaults(stream_state *st)
{
    stream_CFD_state *ss = cfd(st);
    qx_cf_set_defaults(&ss->cf);
}

int s_CFD_init(stream_state *st)
{
    stream_CFD_state *ss = cfd(st);
    stream_CF_state &cf = ss->cf;
    if (cf.Columns <= 0 || cf.Columns > 54613333)
        return ERRC;
    cf.raster = qx_cf_raster(&cf);
    qm_memory_t *mem = st->memory;
    cf.lbuf = qm_alloc_bytes(mem, cf.raster + 4, "CFD lbuf");
    cf.lprev = nullptr;
    if (cf.lbuf == nullptr)
        return ERRC;
    std::memset(cf.lbuf, 0, cf.raster + 4);
    if (cf.K != 0) {
        cf.lprev = qm_alloc_bytes(mem, cf.raster + 4, "CFD lprev");
        if (cf.lprev == nullptr) {
            qm_free_object(mem, cf.lbuf, "CFD lbuf");
            cf.lbuf = nullptr;
            return ERRC;
        }
        // The cleared lprev is the white reference row for a first row that is coded
        // two-dimensionally.
        std::memset(cf.lprev, 0, cf.raster + 4);
    }
    cf.k_left = cf.K < 0 ? cf.K : 0;
    cf.bits = 0;
    cf.bits_left = 0;
    // -1 stands for an unknown number of rows. It never turns into 0, because run() counts down
    // positive values only.
    ss->rows_left = cf.Rows > 0 && !cf.EndOfBlock ? cf.Rows : -1;
    ss->row = 0;
    ss->invert = cf.BlackIs1 ? 0x00 : 0xFF;
    ss->damaged_rows = 0;
    ss->skipping_damage = false;
    ss->row_2d = false;
    begin_row(ss);
    st->min_left = 1;
    return 0;
}

int s_CFD_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    (void)last;
    stream_CFD_state *ss = cfd(st);
    bit_reader br{ss->cf.bits, ss->cf.bits_left, pr->ptr, pr->limit, ss->cf.FirstBitLowOrder};
    int status = run(ss, br, pw);
    // The last whole bytes fetched are the low bits of the buffer.
    int back = br.n / 8;
    // With 29 unused bits, 3 bytes go back to the input and 5 bits are kept for the next call.
    br.p -= back;
    br.n -= back * 8;
    // back is 8 only for a full word, where a shift by 64 would be undefined.
    br.bits = back >= 8 ? 0 : br.bits >> (back * 8);
    pr->ptr = br.p;
    ss->cf.bits = static_cast<uint>(br.bits & ((1u << br.n) - 1));
    ss->cf.bits_left = br.n;
    if (status == 0 || status == EOFC)
        ss->damaged_rows = 0;
    return status;
}

void s_CFD_release(stream_state *st)
{
    stream_CFD_state *ss = cfd(st);
    qm_memory_t *mem = st->memory;
    if (ss->cf.lprev)
        qm_free_object(mem, ss->cf.lprev, "CFD lprev(close)");
    if (ss->cf.lbuf)
        qm_free_object(mem, ss->cf.lbuf, "CFD lbuf(close)");
    // Cleared so that a second release finds nothing to free.
    ss->cf.lprev = ss->cf.lbuf = nullptr;
}

const stream_template s_CFD_template = {
    &st_CFD_state, s_CFD_init, s_CFD_process, 1, 1, s_CFD_release, s_CFD_set_defaults, nullptr,
};
