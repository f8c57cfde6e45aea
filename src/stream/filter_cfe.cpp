// CCITTFaxEncode.
#include <cstdint>
#include <cstring>

#include "base/errors.h"
#include "stream/filter_cf.h"
#include "stream/filter_cf_rows.h"

namespace {

inline stream_CFE_state *cfe(stream_state *st) { return reinterpret_cast<stream_CFE_state *>(st); }

inline int pixel(const byte *row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// The bit writer: a 32-bit word filled from its most significant end; full
// words are stored as four bytes after q.
struct bit_writer {
    // Codes are placed from the top bit down, and the `free` low bits are zero until a code takes
    // them; put() relies on this when it ORs a code in.
    uint32_t bits;
    int free;  // free bits of the word, 32 when empty
    bool reverse;
    // Points at the last byte stored, not at the next free one, to match the stream cursors.
    byte *q;

    void word()
    {
        for (int s = 24; s >= 0; s -= 8) {
            byte b = static_cast<byte>(bits >> s);
            *++q = reverse ? byte_reverse_bits[b] : b;
        }
        bits = 0;
        free = 32;
    }
    void put(unsigned code, int len)
    {
        // The make-up entry for 0 has length 0. With an empty word it would lead to a shift by 32,
        // which is undefined.
        if (len == 0)
            return;
        if (len <= free) {
            // The code must have no bits set above `len`, or they would spoil codes already in the
            // word.
            free -= len;
            bits |= static_cast<uint32_t>(code) << free;
            if (free == 0)
                word();
            return;
        }
        // The code straddles two words. With free = 5 and len = 12 its top 5 bits complete this
        // word and the low 7 open the next; the 5 already stored fall off the top of the second
        // shift.
        int rest = len - free;
        bits |= static_cast<uint32_t>(code) >> rest;
        word();
        free = 32 - rest;
        bits = static_cast<uint32_t>(code) << free;
    }
    void put(const cf_code &c) { put(c.code, c.len); }
    // Zero bits up to the next byte boundary.
    void align() { put(0, free % 8); }
    // The bits still in the word as whole bytes, the last filled with zeros.
    void flush()
    {
        // 13 used bits, for example, come out as two bytes, the second ending in 3 zeros. An empty
        // word writes nothing.
        int used = 32 - free;
        for (int s = 24; used > 0; s -= 8, used -= 8) {
            byte b = static_cast<byte>(bits >> s);
            *++q = reverse ? byte_reverse_bits[b] : b;
        }
        bits = 0;
        free = 32;
    }
};

// Writes make-up codes as needed and then one terminating code, even for 0, because a decoder ends
// a run only there. A run of 5000 becomes 2560, 2432 and 8.
void put_run(bit_writer &bw, int run, const cf_code *table)
{
    if (run >= 64) {
        // 2623 is 2560 + 63, the longest run that one make-up code and a terminating code can
        // express.
        while (run > 2623) {
            bw.put(table[64 + cf_max_makeup / 64]);
            run -= cf_max_makeup;
        }
        if (run >= 64)
            bw.put(table[64 + run / 64]);
        run %= 64;
    }
    bw.put(table[run]);
}

void put_eol(bit_writer &bw, const stream_CF_state &cf, const cf_code &eol)
{
    if (cf.EncodedByteAlign) {
        int used = 32 - bw.free;
        // The zeros go in front so that the EOL ends on a byte boundary: after 5 used bits a
        // 12-bit EOL gets 7 zeros, 24 bits in all. In front of an EOL they count as fill.
        bw.put(0, (8 - (used + eol.len) % 8) % 8);
    }
    bw.put(eol);
}

void code_1d(bit_writer &bw, const byte *row, int columns)
{
    int a0 = 0;
    int color = 0;
    // The first search must include pixel 0, while later ones start behind the change just found.
    // A row that begins with black thus opens with a white run of 0, as the decoder expects white
    // first.
    bool first = true;
    while (a0 < columns) {
        int a1 = cf_find_change(row, first ? 0 : a0 + 1, columns);
        put_run(bw, a1 - a0, color ? cf_black_runs : cf_white_runs);
        a0 = a1;
        color ^= 1;
        first = false;
    }
}

// Each turn codes one mode from a0, using the same b1 as decode_2d() finds, so the two have to be
// changed together. a0 starts at -1 to let a change at pixel 0 be seen.
void code_2d(bit_writer &bw, const byte *row, const byte *ref, int columns)
{
    int a0 = -1;
    int color = 0;
    while (a0 < columns) {
        int a1 = cf_find_change(row, a0 + 1, columns);
        int b1 = cf_find_change(ref, a0 + 1, columns);
        if (b1 < columns && pixel(ref, b1) == color)
            b1 = cf_find_change(ref, b1 + 1, columns);
        int b2 = b1 < columns ? cf_find_change(ref, b1 + 1, columns) : columns;
        // The reference run ends before the current run does, so it is passed over. The colour
        // stays, and since b2 < a1 a pass never completes a row.
        if (b2 < a1) {
            bw.put(cf2_run_pass);
            a0 = b2;
        } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
            // With a1 = 38 and b1 = 40 the difference is -2, which picks entry 1.
            bw.put(cf2_run_vertical[a1 - b1 + 3]);
            a0 = a1;
            color ^= 1;
        } else {
            // When the first run reaches the row's end, a2 is `columns` as well and the second run
            // is coded as 0, since horizontal mode carries two runs in any case.
            int a2 = a1 < columns ? cf_find_change(row, a1 + 1, columns) : columns;
            int start = a0 < 0 ? 0 : a0;
            bw.put(cf2_run_horizontal);
            put_run(bw, a1 - start, color ? cf_black_runs : cf_white_runs);
            put_run(bw, a2 - a1, color ? cf_white_runs : cf_black_runs);
            // Two runs have been coded, so the colour is the same as before and needs no flip.
            a0 = a2;
        }
    }
}

// Codes the current row into bw.
void code_row(stream_CFE_state *ss, bit_writer &bw)
{
    stream_CF_state &cf = ss->cf;
    if (cf.EndOfLine) {
        // The tag announces the kind of the row that follows. k_left has not been counted down
        // yet, so `> 1` here agrees with `--k_left > 0` below.
        const cf_code &eol = cf.K <= 0       ? cf_run_eol
                             : cf.k_left > 1 ? cf2_run_eol_2d
                                             : cf2_run_eol_1d;
        put_eol(bw, cf, eol);
    } else if (cf.EncodedByteAlign) {
        bw.align();
    }
    bool two_d;
    if (cf.K == 0) {
        two_d = false;
    } else if (cf.K < 0) {
        two_d = true;
    } else {
        // With K = 4 the counter starts at 1, giving a one-dimensional row, and is set to 4; then
        // 3, 2 and 1 give three two-dimensional rows before it reaches 0 again.
        two_d = --cf.k_left > 0;
        if (!two_d)
            cf.k_left = cf.K;
    }
    if (two_d)
        code_2d(bw, cf.lbuf, cf.lprev, cf.Columns);
    else
        code_1d(bw, cf.lbuf, cf.Columns);
    // The row just coded becomes the reference for the next one. The old reference buffer can be
    // reused because a complete new row is read over it.
    if (cf.K != 0) {
        byte *t = cf.lbuf;
        cf.lbuf = cf.lprev;
        cf.lprev = t;
    }
}

}  // namespace

// Writes just the make-up part of a run: the caller still has to write the terminating code for
// run % 64. The bit word is taken from ss and stored back, and the returned pointer is the last
// byte written.
byte *cf_put_long_run(stream_CFE_state *ss, byte *q, int run, const cf_code *table)
{
    bit_writer bw{ss->cf.bits, ss->cf.bits_left, ss->cf.FirstBitLowOrder, q};
    while (run > 2623) {
        bw.put(table[64 + cf_max_makeup / 64]);
        run -= cf_max_makeup;
    }
    if (run >= 64)
        bw.put(table[64 + run / 64]);
    ss->cf.bits = bw.bits;
    ss->cf.bits_left = bw.free;
    return bw.q;
}

void s_CFE_set_defaults(stream_state *st)
{
    stream_CFE_state *ss = cfe(st);
    qx_cf_set_defaults(&ss->cf);
    ss->lcode = nullptr;
    ss->max_code_bytes = 0;
}

int s_CFE_init(stream_state *st)
{
    stream_CFE_state *ss = cfe(st);
    stream_CF_state &cf = ss->cf;
    cf.raster = qx_cf_raster(&cf);
    cf.bits = 0;
    cf.bits_left = 32;
    if (cf.Columns <= 0 || cf.Columns >= 54613334)
        return ERRC;
    // The worst case is about 7 bits a pixel for two-dimensional rows and
    // 4.5 for one-dimensional ones, plus an EOL and its alignment.
    ss->max_code_bytes =
        static_cast<int>(static_cast<long long>(cf.Columns) * (cf.K != 0 ? 16 : 9) / 16 + 20);
    qm_memory_t *mem = st->memory;
    cf.lbuf = qm_alloc_bytes(mem, cf.raster + 4, "CFE lbuf");
    ss->lcode = qm_alloc_bytes(mem, static_cast<uint>(ss->max_code_bytes), "CFE lcode");
    cf.lprev = cf.K != 0 ? qm_alloc_bytes(mem, cf.raster + 4, "CFE lprev") : nullptr;
    if (cf.lbuf == nullptr || ss->lcode == nullptr || (cf.K != 0 && cf.lprev == nullptr)) {
        // Release skips null pointers, so it can clean up whichever of the allocations succeeded.
        s_CFE_release(st);
        return ERRC;
    }
    std::memset(cf.lbuf, 0, cf.raster + 4);
    if (cf.lprev)
        std::memset(cf.lprev, 0, cf.raster + 4);
    ss->read_count = static_cast<int>(cf.raster);
    ss->write_count = 0;
    ss->code_bytes = 0;
    ss->finished = false;
    cf.k_left = cf.K > 0 ? 1 : cf.K;
    return 0;
}

int s_CFE_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *pw, bool last)
{
    stream_CFE_state *ss = cfe(st);
    stream_CF_state &cf = ss->cf;
    const byte invert = cf.BlackIs1 ? 0x00 : 0xFF;
    for (;;) {
        // Codes left in lcode go out before another row is read, as the next row would overwrite
        // them. write_count counts from the end: with 100 coded bytes and 30 left, copying resumes
        // at offset 70.
        if (ss->write_count > 0) {
            int room = static_cast<int>(pw->limit - pw->ptr);
            int n = ss->write_count < room ? ss->write_count : room;
            std::memcpy(pw->ptr + 1, ss->lcode + (ss->code_bytes - ss->write_count),
                        static_cast<size_t>(n));
            pw->ptr += n;
            ss->write_count -= n;
            if (ss->write_count > 0)
                return 1;
        }
        if (ss->finished)
            return 0;
        int avail = static_cast<int>(pr->limit - pr->ptr);
        if (avail == 0 && last && ss->read_count == static_cast<int>(cf.raster))
            break;
        int n = avail < ss->read_count ? avail : ss->read_count;
        // read_count is what the row still lacks, so a row may be put together from several calls.
        byte *row = cf.lbuf + (cf.raster - static_cast<uint>(ss->read_count));
        const byte *src = pr->ptr + 1;
        if (invert == 0) {
            std::memcpy(row, src, static_cast<size_t>(n));
        } else {
            int i = 0;
            // Inverts eight bytes at a time; memcpy keeps the access valid for unaligned
            // addresses. The loop after it does the remaining 0 to 7 bytes.
            for (std::uint64_t w; i + 8 <= n; i += 8) {
                std::memcpy(&w, src + i, sizeof(w));
                w = ~w;
                std::memcpy(row + i, &w, sizeof(w));
            }
            for (; i < n; ++i)
                row[i] = src[i] ^ invert;
        }
        pr->ptr += n;
        ss->read_count -= n;
        if (ss->read_count > 0) {
            if (last)
                break;  // a partial last row is dropped
            return 0;
        }
        // With room for the worst case the row is coded straight into the output. Otherwise it
        // goes through lcode and is handed out in pieces at the top of the loop.
        bool direct = pw->limit - pw->ptr >= ss->max_code_bytes;
        bit_writer bw{cf.bits, cf.bits_left, cf.FirstBitLowOrder, direct ? pw->ptr : ss->lcode - 1};
        code_row(ss, bw);
        // Up to 31 bits stay in the word between rows, as rows need not end on a byte or word
        // boundary.
        cf.bits = bw.bits;
        cf.bits_left = bw.free;
        if (direct) {
            pw->ptr = bw.q;
        } else {
            ss->code_bytes = static_cast<int>(bw.q - (ss->lcode - 1));
            ss->write_count = ss->code_bytes;
        }
        ss->read_count = static_cast<int>(cf.raster);
    }
    // The end: RTC (six EOLs) or EOFB (two), then the last bits, through the
    // code buffer so that any output room will do.
    int eols = !cf.EndOfBlock ? 0 : cf.K < 0 ? 2 : 6;
    const cf_code &eol = cf.K > 0 ? cf2_run_eol_1d : cf_run_eol;
    bit_writer bw{cf.bits, cf.bits_left, cf.FirstBitLowOrder, ss->lcode - 1};
    if (cf.EncodedByteAlign)
        bw.align();
    for (int i = 0; i < eols; ++i)
        bw.put(eol);
    bw.flush();
    cf.bits = bw.bits;
    cf.bits_left = bw.free;
    ss->code_bytes = static_cast<int>(bw.q - (ss->lcode - 1));
    ss->write_count = ss->code_bytes;
    ss->finished = true;
    // `finished` is set, so this call only drains lcode and returns; it does not recurse again.
    return s_CFE_process(st, pr, pw, last);
}

void s_CFE_release(stream_state *st)
{
    stream_CFE_state *ss = cfe(st);
    qm_memory_t *mem = st->memory;
    if (ss->cf.lprev)
        qm_free_object(mem, ss->cf.lprev, "CFE lprev(close)");
    if (ss->lcode)
        qm_free_object(mem, ss->lcode, "CFE lcode(close)");
    if (ss->cf.lbuf)
        qm_free_object(mem, ss->cf.lbuf, "CFE lbuf(close)");
    // Cleared so that a repeated release does not free the buffers twice.
    ss->cf.lprev = ss->cf.lbuf = ss->lcode = nullptr;
}

const stream_template s_CFE_template = {
    &st_CFE_state, s_CFE_init, s_CFE_process, 1, 1, s_CFE_release, s_CFE_set_defaults, nullptr,
};
