// The RasterOp code tables, the transparency reduction and the polarity
// conversion.
#include "device/rop.h"

#include <array>
#include <utility>

namespace {

// The minterm of inputs (t, s, d) = bits of i, over all 32 bit positions.
template <unsigned I>
constexpr rop_operand minterm(rop_operand D, rop_operand S, rop_operand T)
{
    return ((I & 4) ? T : ~T) & ((I & 2) ? S : ~S) & ((I & 1) ? D : ~D);
}

// Function N: the OR of the minterms whose bit is set in N. The compiler
// folds this into one branch-free expression per code.
template <unsigned N>
rop_operand rop_fn(rop_operand D, rop_operand S, rop_operand T)
{
    return [&]<unsigned... I>(std::integer_sequence<unsigned, I...>)
    {
        return (((N >> I) & 1 ? minterm<I>(D, S, T) : (rop_operand)0) | ...);
    }
    (std::make_integer_sequence<unsigned, 8>{});
}

template <unsigned... N>
constexpr std::array<rop_proc, 256> make_proc_table(std::integer_sequence<unsigned, N...>)
{
    return {{&rop_fn<N>...}};
}

constexpr byte usage_of(unsigned r)
{
    return (byte)((rop3_uses_D(r) ? rop_usage_D : 0) | (rop3_uses_S(r) ? rop_usage_S : 0) |
                  (rop3_uses_T(r) ? rop_usage_T : 0));
}

constexpr std::array<rop_proc, 256> proc_table =
    make_proc_table(std::make_integer_sequence<unsigned, 256>{});

}  // namespace

#define ROP_ROW(n) proc_table[n], proc_table[n + 1], proc_table[n + 2], proc_table[n + 3]
#define ROP_ROW16(n) ROP_ROW(n), ROP_ROW(n + 4), ROP_ROW(n + 8), ROP_ROW(n + 12)
#define ROP_ROW64(n) ROP_ROW16(n), ROP_ROW16(n + 16), ROP_ROW16(n + 32), ROP_ROW16(n + 48)
const rop_proc rop_proc_table[256] = {ROP_ROW64(0), ROP_ROW64(64), ROP_ROW64(128), ROP_ROW64(192)};
#undef ROP_ROW64
#undef ROP_ROW16
#undef ROP_ROW

#define USE_ROW(n) usage_of(n), usage_of(n + 1), usage_of(n + 2), usage_of(n + 3)
#define USE_ROW16(n) USE_ROW(n), USE_ROW(n + 4), USE_ROW(n + 8), USE_ROW(n + 12)
#define USE_ROW64(n) USE_ROW16(n), USE_ROW16(n + 16), USE_ROW16(n + 32), USE_ROW16(n + 48)
const byte rop_usage_table[256] = {USE_ROW64(0), USE_ROW64(64), USE_ROW64(128), USE_ROW64(192)};
#undef USE_ROW64
#undef USE_ROW16
#undef USE_ROW

qm_rop3_t rop3_invert_polarity(unsigned r)
{
    unsigned rev = 0;
    for (int i = 0; i < 8; ++i)
        if (r & (1u << i))
            rev |= 0x80u >> i;
    return (qm_rop3_t)(rev ^ 0xff);
}

qm_rop3_t qm_transparent_rop(qm_logical_op_t lop)
{
    const unsigned rop = lop & 0xff;
    const bool s_trans = (lop & lop_S_transparent) && rop3_uses_S(rop);
    const bool t_trans = (lop & lop_T_transparent) && rop3_uses_T(rop);
    const unsigned m = s_trans ? (t_trans ? 0x03 : 0x33) : (t_trans ? 0xcf : 0xff);
    return (qm_rop3_t)((rop & m) | (0xaa & ~m));
}
