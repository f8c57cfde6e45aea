// RasterOp run procedures: one logical operation applied to one run of
// destination pixels, with source and texture each a constant, a bitmap at
// the destination depth or (at 8 and 24 bits) a 1-bit bitmap mapped through a
// colour pair. The set-up picks a procedure once per RasterOp call.
#include <cstring>

#include "base/lib_ctx.h"
#include "device/rop.h"

namespace {

// ------------------------------------------------------------ packed depths

enum class K { bitmap, constant, unused };

// A constant pixel value of a packed depth spread over a byte.
inline unsigned spread(rop_operand v, int depth)
{
    // The value fills every pixel position of the byte: 1 at depth 1 gives 0xff, 2 at depth 2
    // gives 0xaa, 5 at depth 4 gives 0x55. Bits above the depth are dropped.
    switch (depth) {
    case 1:
        return (v & 1) ? 0xff : 0;
    case 2:
        return (v & 3) * 0x55;
    default:
        return (v & 15) * 0x11;
    }
}

// A bitmap operand aligned to the destination bytes of one run. Only the
// operand bytes that hold bits of the run are read.
struct Aligned {
    const byte *p;
    int skew;
    // Reads outside this range yield 0, which does no harm because the edge masks of the run
    // discard those bits.
    long first, last;  // indices of p that may be read

    Aligned(const byte *base, int pos, int dpos, long end_bits)
    {
        // Both positions are bit offsets within a byte, 0 being the high bit. A negative
        // difference borrows a byte: pos 1 with dpos 3 gives skew 6 and p one byte before base.
        // Then first is (3 + 6) >> 3 = 1, so the byte before base is never read.
        int d = pos - dpos;
        p = base;
        if (d < 0) {
            d += 8;
            --p;
        }
        skew = d;
        first = (dpos + skew) >> 3;
        // The byte holding the run's last bit; one further could lie beyond the operand's storage.
        last = (end_bits - 1 + skew) >> 3;
    }
    unsigned at(long i) const { return (i >= first && i <= last) ? p[i] : 0u; }
    unsigned byte_for(long i) const
    {
        if (skew == 0)
            return at(i);
        // Joins the low bits of one operand byte to the high bits of the next, giving the eight
        // bits that lie over destination byte i.
        return ((at(i) << skew) | (at(i + 1) >> (8 - skew))) & 0xff;
    }
};

// Applies f to a run at 1, 2 or 4 bits per pixel: a masked first byte, whole bytes in the middle,
// a masked last byte. f must work bitwise and accept both 32-bit and 64-bit operands. The run must
// hold at least one pixel, and dpos must be 0 to 7.
template <K SK, K TK, class F>
inline void packed_run(rop_run_op *op, byte *d, int len, F f)
{
    const int depth = op->depth;
    const int dpos = op->dpos;
    const long end = dpos + (long)len * depth;
    // lmask covers the run's bits in the first byte, rkeep the bits after the run in the last one.
    // Depth 2, dpos 4 and 5 pixels give end 14, lmask 0x0f, rkeep 0x03 and 2 bytes.
    const unsigned lmask = 0xffu >> dpos;
    const unsigned rkeep = (end & 7) ? (0xffu >> (end & 7)) : 0u;
    const long nbytes = (end + 7) >> 3;

    unsigned sconst = 0, tconst = 0;
    // Aligned has no default constructor, so both start over the destination as placeholders. They
    // are replaced for bitmap operands and not read for the other kinds.
    Aligned sa(d, dpos, dpos, end), ta(d, dpos, dpos, end);
    if constexpr (SK == K::constant)
        sconst = spread(op->s.c, depth);
    if constexpr (SK == K::bitmap)
        sa = Aligned(op->s.b, op->s_pos, dpos, end);
    if constexpr (TK == K::constant)
        tconst = spread(op->t.c, depth);
    if constexpr (TK == K::bitmap)
        ta = Aligned(op->t.b, op->t_pos, dpos, end);

    auto result = [&](long i, unsigned dv) -> unsigned {
        const unsigned s = SK == K::bitmap ? sa.byte_for(i) : sconst;
        const unsigned t = TK == K::bitmap ? ta.byte_for(i) : tconst;
        // The mask removes the high bits that a complement in f sets.
        return f(dv, s, t) & 0xff;
    };
    // Both ends fall in the same byte, so both masks apply at once: depth 1, dpos 2 and 3 pixels
    // give 0x3f & ~0x07 = 0x38.
    if (nbytes == 1) {
        const unsigned m = lmask & ~rkeep;
        d[0] = (byte)((d[0] & ~m) | (result(0, d[0]) & m));
        return;
    }
    d[0] = (byte)((d[0] & ~lmask) | (result(0, d[0]) & lmask));
    // The bytes between first and last read whole operand bytes only, eight
    // at a time as big-endian words.
    long i = 1;
    const long inner_end = nbytes - 1;
    // The big-endian order puts the leftmost pixel in the highest bits, so one shift carries
    // pixels across byte borders. There is no range check as in at(): k is at least 1 and k + 8 at
    // most the index of the run's last byte, which keeps q[0] to q[8] between first and last.
    auto word_of = [](const Aligned &a, long k) -> std::uint64_t {
        const byte *q = a.p + k;
        std::uint64_t hi;
        std::memcpy(&hi, q, 8);
        hi = __builtin_bswap64(hi);
        // Without a skew the ninth byte is not needed and is not read.
        if (a.skew == 0)
            return hi;
        return (hi << a.skew) | (q[8] >> (8 - a.skew));
    };
    const std::uint64_t sc64 = sconst * 0x0101010101010101ull,
                        tc64 = tconst * 0x0101010101010101ull;
    // Stops short of the last byte, which needs rkeep. The destination is swapped to the operands'
    // byte order and the result swapped back; memcpy allows any alignment.
    for (; i + 8 <= inner_end; i += 8) {
        const std::uint64_t sv = SK == K::bitmap ? word_of(sa, i) : sc64;
        const std::uint64_t tv = TK == K::bitmap ? word_of(ta, i) : tc64;
        byte *q = d + i;
        std::uint64_t dv;
        std::memcpy(&dv, q, 8);
        dv = __builtin_bswap64(dv);
        const std::uint64_t r = __builtin_bswap64((std::uint64_t)f(dv, sv, tv));
        std::memcpy(q, &r, 8);
    }
    // The remaining whole bytes, at most seven.
    for (; i < inner_end; ++i)
        d[i] = (byte)result(i, d[i]);
    const long l = nbytes - 1;
    // When the run ends on a byte border rkeep is 0 and the whole byte is replaced.
    d[l] = (byte)((d[l] & rkeep) | (result(l, d[l]) & ~rkeep));
}

// Lets a table function serve as packed_run's f at both widths.
struct Generic {
    rop_proc f;
    unsigned operator()(unsigned D, unsigned S, unsigned T) const { return f(D, S, T); }
    std::uint64_t operator()(std::uint64_t D, std::uint64_t S, std::uint64_t T) const
    {
        // The table functions take 32 bits. As no result bit depends on its neighbours, the two
        // halves can be computed separately and joined.
        const std::uint64_t hi =
            f((rop_operand)(D >> 32), (rop_operand)(S >> 32), (rop_operand)(T >> 32));
        return (hi << 32) | f((rop_operand)D, (rop_operand)S, (rop_operand)T);
    }
};

// ------------------------------------------------------------ 8 and 24 bits

// Reads one operand pixel per step: a constant, a bitmap at the pixel width
// or a 1-bit bitmap through its colour pair.
template <int B>
inline rop_operand load_px(const byte *p)
{
    // Three-byte pixels are stored high byte first: 12 34 56 in memory loads as 0x123456.
    if constexpr (B == 1)
        return p[0];
    else
        return ((rop_operand)p[0] << 16) | ((rop_operand)p[1] << 8) | p[2];
}
// The inverse of load_px; bits above the pixel width are dropped.
template <int B>
inline void store_px(byte *p, rop_operand v)
{
    if constexpr (B == 1) {
        p[0] = (byte)v;
    } else {
        p[0] = (byte)(v >> 16);
        p[1] = (byte)(v >> 8);
        p[2] = (byte)v;
    }
}

enum class Op { constant, bitmap, one_bit };

// A cursor over one operand. next() moves on by a pixel, so it must be called exactly once for
// each destination pixel, drawn or not. KIND is fixed at compile time, which keeps the choice out
// of the loop.
template <int B, Op KIND>
struct Reader {
    rop_operand c = 0;
    const byte *p = nullptr;
    int bit = 0;
    rop_operand colors[2] = {0, 0};

    // The caller passes every form of the operand, though cv and pv come from the same union; only
    // the one that KIND names is used.
    Reader(rop_operand cv, const byte *pv, int pos, const byte *cols)
    {
        // Cut to the pixel width so that the comparison with white in pixel_run can succeed.
        if constexpr (KIND == Op::constant)
            c = cv & (B == 1 ? 0xffu : 0xffffffu);
        // pos plays no part here: a bitmap operand starts at a whole pixel.
        if constexpr (KIND == Op::bitmap)
            p = pv;
        if constexpr (KIND == Op::one_bit) {
            // pos counts bits: 11 starts at byte 1, bit 3. cols holds two adjacent pixels of B
            // bytes, the first for a 0 bit.
            p = pv + (pos >> 3);
            bit = pos & 7;
            colors[0] = load_px<B>(cols);
            colors[1] = load_px<B>(cols + B);
        }
    }
    rop_operand next()
    {
        if constexpr (KIND == Op::constant) {
            return c;
        } else if constexpr (KIND == Op::bitmap) {
            const rop_operand v = load_px<B>(p);
            p += B;
            return v;
        } else {
            // Bits are taken from the high end of each byte.
            const rop_operand v = colors[(*p >> (7 - bit)) & 1];
            if (++bit == 8) {
                bit = 0;
                ++p;
            }
            return v;
        }
    }
};

// Applies the code pixel by pixel at 8 bits (B = 1) or 24 bits (B = 3). With TRANS false the
// transparency flags in op->rop are ignored, so the set-up must pick a TRANS variant whenever one
// of them matters.
template <int B, Op SK, Op TK, bool TRANS>
void pixel_run(rop_run_op *op, byte *d, int len)
{
    const rop_proc f = rop_proc_table[op->rop & 0xff];
    // All ones is the pixel value that transparency skips.
    const rop_operand white = B == 1 ? 0xffu : 0xffffffu;
    const bool s_trans = TRANS && (op->rop & lop_S_transparent);
    const bool t_trans = TRANS && (op->rop & lop_T_transparent);
    Reader<B, SK> s(op->s.c, op->s.b, op->s_pos, op->scolors);
    Reader<B, TK> t(op->t.c, op->t.b, op->t_pos, op->tcolors);
    // A transparent constant leaves the whole run alone.
    if constexpr (SK == Op::constant)
        if (s_trans && s.c == white)
            return;
    if constexpr (TK == Op::constant)
        if (t_trans && t.c == white)
            return;
    for (int i = 0; i < len; ++i, d += B) {
        // Both readers advance before the transparency test; skipping first would shift the
        // operands against the destination.
        const rop_operand sv = s.next(), tv = t.next();
        if (TRANS && ((s_trans && sv == white) || (t_trans && tv == white)))
            continue;
        store_px<B>(d, f(load_px<B>(d), sv, tv) & white);
    }
}

// Reader kinds of the 1-bit procedures, taken from the operand flags.
template <int B, bool SCONST>
void one_bit_run(rop_run_op *op, byte *d, int len)
{
    // op->flags holds the operand kinds in the order this procedure sees them, after any exchange.
    // TRANS is set throughout, so the flags in op->rop decide about transparency at run time and
    // no separate opaque version is needed.
    const bool s1 = op->flags & rop_s_1bit, t1 = op->flags & rop_t_1bit;
    const bool tconst = op->flags & rop_t_constant;
    if constexpr (SCONST) {
        // S is constant; T is 1-bit or a bitmap.
        if (t1)
            pixel_run<B, Op::constant, Op::one_bit, true>(op, d, len);
        else
            pixel_run<B, Op::constant, Op::bitmap, true>(op, d, len);
    } else if (s1) {
        if (tconst)
            pixel_run<B, Op::one_bit, Op::constant, true>(op, d, len);
        else if (t1)
            pixel_run<B, Op::one_bit, Op::one_bit, true>(op, d, len);
        else
            pixel_run<B, Op::one_bit, Op::bitmap, true>(op, d, len);
    } else {
        // S is a bitmap here. The set-up picks this procedure only if an operand is 1-bit, so a T
        // that is not constant must be the 1-bit one.
        if (tconst)
            pixel_run<B, Op::bitmap, Op::constant, true>(op, d, len);
        else
            pixel_run<B, Op::bitmap, Op::one_bit, true>(op, d, len);
    }
}

}  // namespace

// ------------------------------------------------------------ named procedures

void notT_rop_run1_const_s(rop_run_op *op, byte *d, int len)
{
    // The code does not depend on S, so S counts as unused and op->s is never looked at.
    packed_run<K::unused, K::bitmap>(op, d, len, [](auto, auto, auto T) { return ~T; });
}
void invert_rop_run1(rop_run_op *op, byte *d, int len)
{
    packed_run<K::unused, K::unused>(op, d, len, [](auto D, auto, auto) { return ~D; });
}
void invert_rop_run8(rop_run_op *, byte *d, int len)
{
    for (int i = 0; i < len; ++i)
        d[i] = (byte)~d[i];
}
// Inversion treats all bytes alike, so a 24-bit run is just three times as many bytes. The 8-bit
// procedure ignores its record, hence the null.
void invert_rop_run24(rop_run_op *, byte *d, int len) { invert_rop_run8(nullptr, d, len * 3); }
void xor_rop_run1_const_s(rop_run_op *op, byte *d, int len)
{
    packed_run<K::unused, K::bitmap>(op, d, len, [](auto D, auto, auto T) { return D ^ T; });
}
void xor_rop_run8_const_st(rop_run_op *op, byte *d, int len)
{
    // Only S is read. D ^ T with a constant T also ends up here, once the set-up has exchanged the
    // operands.
    const byte s = (byte)op->s.c;
    for (int i = 0; i < len; ++i)
        d[i] ^= s;
}
void xor_rop_run24_const_st(rop_run_op *op, byte *d, int len)
{
    // Split high byte first, matching the order in which store_px lays out a pixel.
    const byte s0 = (byte)(op->s.c >> 16), s1 = (byte)(op->s.c >> 8), s2 = (byte)op->s.c;
    for (int i = 0; i < len; ++i, d += 3) {
        d[0] ^= s0;
        d[1] ^= s1;
        d[2] ^= s2;
    }
}
void nop_rop_const_st(rop_run_op *, byte *, int) {}
void dors_rop_run1_const_t(rop_run_op *op, byte *d, int len)
{
    packed_run<K::bitmap, K::unused>(op, d, len, [](auto D, auto S, auto) { return D | S; });
}
void dort_rop_run1_const_s(rop_run_op *op, byte *d, int len)
{
    packed_run<K::unused, K::bitmap>(op, d, len, [](auto D, auto, auto T) { return D | T; });
}
void sort_rop_run24_const_st(rop_run_op *op, byte *d, int len)
{
    // The result does not depend on D, so one value is computed and written over the run.
    const rop_operand v = (op->s.c | op->t.c) & 0xffffff;
    for (int i = 0; i < len; ++i, d += 3)
        store_px<3>(d, v);
}

// Serves depths 2 and 4 as well as 1: packed_run scales the run by op->depth, and the codes act on
// single bits.
void generic_rop_run1(rop_run_op *op, byte *d, int len)
{
    packed_run<K::bitmap, K::bitmap>(op, d, len, Generic{rop_proc_table[op->rop & 0xff]});
}
void generic_rop_run1_const_s(rop_run_op *op, byte *d, int len)
{
    // The codes of 1-bit copies (S and T exchanged) are worth inlining.
    switch (op->rop & 0xff) {
    // None of the four codes listed depends on S, so the constant is not loaded. A plain copy of
    // S, 0xcc, arrives here as 0xf0 after the exchange, and D & S, 0x88, as 0xa0.
    case 0xf0:
        return packed_run<K::unused, K::bitmap>(op, d, len, [](auto, auto, auto T) { return T; });
    case 0xa0:
        return packed_run<K::unused, K::bitmap>(op, d, len,
                                                [](auto D, auto, auto T) { return D & T; });
    case 0x0a:
        return packed_run<K::unused, K::bitmap>(op, d, len,
                                                [](auto D, auto, auto T) { return D & ~T; });
    case 0xaf:
        return packed_run<K::unused, K::bitmap>(op, d, len,
                                                [](auto D, auto, auto T) { return D | ~T; });
    default:
        packed_run<K::constant, K::bitmap>(op, d, len, Generic{rop_proc_table[op->rop & 0xff]});
    }
}
void generic_rop_run1_const_st(rop_run_op *op, byte *d, int len)
{
    packed_run<K::constant, K::constant>(op, d, len, Generic{rop_proc_table[op->rop & 0xff]});
}

void generic_rop_run8(rop_run_op *op, byte *d, int len)
{
    pixel_run<1, Op::bitmap, Op::bitmap, false>(op, d, len);
}
// This and the next two procedures share one body, because pixel_run tests each transparency flag
// itself.
void generic_rop_run8_trans_S(rop_run_op *op, byte *d, int len)
{
    pixel_run<1, Op::bitmap, Op::bitmap, true>(op, d, len);
}
void generic_rop_run8_trans_T(rop_run_op *op, byte *d, int len)
{
    pixel_run<1, Op::bitmap, Op::bitmap, true>(op, d, len);
}
void generic_rop_run8_trans_ST(rop_run_op *op, byte *d, int len)
{
    pixel_run<1, Op::bitmap, Op::bitmap, true>(op, d, len);
}
void generic_rop_run8_const_s(rop_run_op *op, byte *d, int len)
{
    pixel_run<1, Op::constant, Op::bitmap, false>(op, d, len);
}
void generic_rop_run8_const_s_trans(rop_run_op *op, byte *d, int len)
{
    pixel_run<1, Op::constant, Op::bitmap, true>(op, d, len);
}
// Both operands are constant, yet the loop still runs for each pixel because the result may depend
// on D.
void generic_rop_run8_const_st(rop_run_op *op, byte *d, int len)
{
    pixel_run<1, Op::constant, Op::constant, false>(op, d, len);
}
void generic_rop_run8_const_st_trans(rop_run_op *op, byte *d, int len)
{
    pixel_run<1, Op::constant, Op::constant, true>(op, d, len);
}
// The operand that is not 1-bit is found from op->flags at each call.
void generic_rop_run8_1bit(rop_run_op *op, byte *d, int len) { one_bit_run<1, false>(op, d, len); }
void generic_rop_run8_const_s_1bit(rop_run_op *op, byte *d, int len)
{
    one_bit_run<1, true>(op, d, len);
}

// At 24 bits len still counts pixels, not bytes.
void generic_rop_run24(rop_run_op *op, byte *d, int len)
{
    pixel_run<3, Op::bitmap, Op::bitmap, false>(op, d, len);
}
// Covers S, T or both being transparent.
void generic_rop_run24_trans(rop_run_op *op, byte *d, int len)
{
    pixel_run<3, Op::bitmap, Op::bitmap, true>(op, d, len);
}
void generic_rop_run24_const_s(rop_run_op *op, byte *d, int len)
{
    pixel_run<3, Op::constant, Op::bitmap, false>(op, d, len);
}
void generic_rop_run24_const_s_trans(rop_run_op *op, byte *d, int len)
{
    pixel_run<3, Op::constant, Op::bitmap, true>(op, d, len);
}
void generic_rop_run24_const_st(rop_run_op *op, byte *d, int len)
{
    pixel_run<3, Op::constant, Op::constant, false>(op, d, len);
}
void generic_rop_run24_const_st_trans(rop_run_op *op, byte *d, int len)
{
    pixel_run<3, Op::constant, Op::constant, true>(op, d, len);
}
void generic_rop_run24_1bit(rop_run_op *op, byte *d, int len) { one_bit_run<3, false>(op, d, len); }
void generic_rop_run24_const_s_1bit(rop_run_op *op, byte *d, int len)
{
    one_bit_run<3, true>(op, d, len);
}

// Runs the procedure chosen for exchanged operands. The caller goes on setting S and T in its own
// order, and each run exchanges them in a copy, so op itself stays as the caller left it.
void rop_run_swapped(rop_run_op *op, byte *d, int len)
{
    // rop and flags need no change: the set-up stored them in exchanged form already.
    rop_run_op sw = *op;
    sw.s = op->t;
    sw.t = op->s;
    sw.s_pos = op->t_pos;
    sw.t_pos = op->s_pos;
    sw.scolors = op->tcolors;
    sw.tcolors = op->scolors;
    op->runswap(&sw, d, len);
}

// ------------------------------------------------------------ set-up

namespace {

// Bit 6 of the look-up key. Below it lie the operand flags (bits 0-3) and depth / 8 (bits 4-5);
// from bit 7 up come the code and the transparency flags.
const unsigned key_marker = 0x40;

// Sentinel for the fast entry that asks for S and T to be exchanged.
void swap_and_retry(rop_run_op *, byte *, int) {}

// Looks for a procedure written for one code, depth class and set of operand kinds. Null means
// that the caller must try the exchange or the generic choice. Unused operands must already be
// flagged constant, as the comparisons with flags are exact.
rop_run_proc fast_proc(unsigned key)
{
    const unsigned code = (key >> 7);
    // 0 stands for the packed depths, 1 for 8 bits and 3 for 24 bits.
    const unsigned cls = (key >> 4) & 3;
    const unsigned flags = key & 15;
    // A code above 0xff still carries a transparency flag, which these procedures do not handle.
    if (code > 0xff || !(key & key_marker))
        return nullptr;
    switch (code) {
    case 0x0f:
        return cls == 0 && flags == rop_s_constant ? notT_rop_run1_const_s : nullptr;
    case 0x55:
        if (flags != (rop_s_constant | rop_t_constant))
            return nullptr;
        return cls == 0   ? invert_rop_run1
               : cls == 1 ? invert_rop_run8
               : cls == 3 ? invert_rop_run24
                          : nullptr;
    case 0x5a:
        if (cls == 0 && flags == rop_s_constant)
            return xor_rop_run1_const_s;
        // Exchanging S and T turns D ^ T (0x5a) into D ^ S (0x66), which has procedures for
        // constant operands at both depths.
        if ((cls == 1 || cls == 3) && flags == (rop_s_constant | rop_t_constant))
            return swap_and_retry;
        return nullptr;
    case 0x66:
        if (flags != (rop_s_constant | rop_t_constant))
            return nullptr;
        return cls == 1 ? xor_rop_run8_const_st : cls == 3 ? xor_rop_run24_const_st : nullptr;
    case 0xaa:
        // Code 0xaa yields D itself, so there is nothing to draw.
        return flags == (rop_s_constant | rop_t_constant) && cls != 2 ? nop_rop_const_st : nullptr;
    case 0xee:
        return cls == 0 && flags == rop_t_constant ? dors_rop_run1_const_t : nullptr;
    case 0xfa:
        return cls == 0 && flags == rop_s_constant ? dort_rop_run1_const_s : nullptr;
    case 0xfc:
        return cls == 3 && flags == (rop_s_constant | rop_t_constant) ? sort_rop_run24_const_st
                                                                      : nullptr;
    default:
        return nullptr;
    }
}

// Chooses by depth, operand kinds and transparency alone; the code is looked up when the run is
// made. Null means that no procedure fits.
rop_run_proc generic_proc(int depth, unsigned flags, unsigned lop)
{
    const bool st = lop & lop_S_transparent, tt = lop & lop_T_transparent;
    const bool one_bit = flags & (rop_s_1bit | rop_t_1bit);
    const bool sc = flags & rop_s_constant, tc = flags & rop_t_constant;
    if (depth == 1 || depth == 2 || depth == 4) {
        // The packed procedures cannot map 1-bit operands through a colour pair.
        if (one_bit)
            return nullptr;
        if (!sc && !tc)
            return generic_rop_run1;
        if (sc && !tc)
            return generic_rop_run1_const_s;
        if (sc && tc)
            return generic_rop_run1_const_st;
        return nullptr;
    }
    if (depth != 8 && depth != 24)
        return nullptr;
    const bool d8 = depth == 8;
    if (sc && tc) {
        if (one_bit || !(st || tt))
            return d8 ? generic_rop_run8_const_st : generic_rop_run24_const_st;
        return d8 ? generic_rop_run8_const_st_trans : generic_rop_run24_const_st_trans;
    }
    if (tc)  // T constant, S not: exchanged before the generic look-up
        return nullptr;
    // One procedure serves with and without transparency, since one_bit_run always tests the
    // flags.
    if (one_bit)
        return sc ? (d8 ? generic_rop_run8_const_s_1bit : generic_rop_run24_const_s_1bit)
                  : (d8 ? generic_rop_run8_1bit : generic_rop_run24_1bit);
    if (sc) {
        if (st || tt)
            return d8 ? generic_rop_run8_const_s_trans : generic_rop_run24_const_s_trans;
        return d8 ? generic_rop_run8_const_s : generic_rop_run24_const_s;
    }
    if (!d8)
        return st || tt ? generic_rop_run24_trans : generic_rop_run24;
    // Both flags together must be tested first, or the single tests below would catch that case.
    if (st && tt)
        return generic_rop_run8_trans_ST;
    if (st)
        return generic_rop_run8_trans_S;
    if (tt)
        return generic_rop_run8_trans_T;
    return generic_rop_run8;
}

// Swaps the S and T bits of the flags and of the operation together, as one without the other
// would describe the wrong operands. Flags 6 (T constant, S 1-bit) become 9 (S constant, T 1-bit).
void exchange(qm_logical_op_t *lop, int *flags)
{
    const int f = *flags;
    *flags = (f & ~15) | ((f & rop_s_constant) << 1) | ((f & rop_t_constant) >> 1) |
             ((f & rop_s_1bit) << 1) | ((f & rop_t_1bit) >> 1);
    *lop = lop_swap_S_T(*lop);
}

}  // namespace

// Tries the special procedures first, then the same with S and T exchanged if that helps, and last
// the generic ones. On failure op->run stays null, which the caller must check, since rop_run
// calls it untested.
void rop_get_run_op(rop_run_op *op, qm_logical_op_t lop, int depth, int flags)
{
    const unsigned code = lop & 0xff;
    // An operand that the code ignores is declared constant and loses its transparency, so fewer
    // combinations need a procedure. Code 0x55 uses neither, so its flags always become 3.
    if (!rop3_uses_S(code)) {
        flags = (flags | rop_s_constant) & ~rop_s_1bit;
        lop &= ~lop_S_transparent;
    }
    if (!rop3_uses_T(code)) {
        flags = (flags | rop_t_constant) & ~rop_t_1bit;
        lop &= ~lop_T_transparent;
    }
    // Settled before any exchange: T is constant and S is not, a combination for which
    // generic_proc has no procedure.
    const bool swap_wanted = (flags & 3) == rop_t_constant;
    // Allows one exchange at most, so the loop ends after two passes.
    bool swapped = false;
    rop_run_proc proc = nullptr;
    unsigned key = 0;
    op->run = nullptr;
    op->runswap = nullptr;
    for (;;) {
        // Stored anew on each pass, because an exchange changes both lop and flags and the run
        // procedures read the final form.
        op->depth = (byte)depth;
        op->flags = (byte)(flags & 15);
        op->rop = lop & lop_ropt_mask;
        op->release = nullptr;
        // Code 0x55 at depth 8 with both operands constant gives 0x2a80 + 0x10 + 3 + 0x40 =
        // 0x2ad3.
        key = ((lop & lop_ropt_mask) << 7) + ((unsigned)(depth / 8) << 4) + (unsigned)(flags & 15) +
              key_marker;
        // Depth classes other than packed, 8 and 24 have no procedures; the
        // key's depth bits would spill into the marker for 32 bits and more.
        const bool known_depth = depth == 1 || depth == 2 || depth == 4 || depth == 8 ||
                                 depth == 24;
        proc = known_depth ? fast_proc(key) : nullptr;
        if (proc == swap_and_retry && !swapped) {
            exchange(&lop, &flags);
            swapped = true;
            continue;
        }
        // The sentinel draws nothing and must not be taken for a real procedure.
        if (proc == swap_and_retry)
            proc = nullptr;
        if (proc != nullptr)
            break;
        // Comes after the special look-up, so that D | S at a packed depth finds its own procedure
        // without the cost of an exchange on each run.
        if (swap_wanted && !swapped) {
            exchange(&lop, &flags);
            swapped = true;
            continue;
        }
        // The key now serves only the error message, where the depth class and operand flags
        // remain.
        key &= 0x3f;
        proc = generic_proc(depth, (unsigned)flags & 15, lop);
        break;
    }
    if (proc == nullptr) {
        eprintf_program_ident(qm_program_name(), qm_revision_number());
        errprintf_nomem("This should never happen! key=%x\n", key);
        return;
    }
    if (proc == invert_rop_run1 || proc == generic_rop_run1 || proc == generic_rop_run1_const_s ||
        proc == generic_rop_run1_const_st) {
        // These start at bit 0 unless told otherwise, so sub-byte positions must be set after this
        // call. Procedures not listed here keep whatever positions the record held.
        op->s_pos = 0;
        op->t_pos = 0;
        op->dpos = 0;
    }
    if (swapped) {
        // The caller still uses op->run; rop_run_swapped exchanges the operands and passes them on
        // to runswap.
        op->runswap = proc;
        op->run = rop_run_swapped;
    } else {
        op->run = proc;
    }
}
