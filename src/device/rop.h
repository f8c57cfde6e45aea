// RasterOp: the rop3 codes that combine destination D, source S and texture
// T bit by bit, the logical operation (a code plus transparency flags), the
// table of the 256 combining functions and of the operands each code uses,
// the algebra on codes, and the run operations that apply a code to one
// horizontal run of pixels.
#pragma once

#include <cstdint>

#include "base/memory.h"
#include "device/device.h"

// ------------------------------------------------------------ codes

// For input bits t, s, d the result is bit 4t + 2s + d of the code.
typedef byte qm_rop3_t;
inline constexpr qm_rop3_t rop3_0 = 0x00;
inline constexpr qm_rop3_t rop3_1 = 0xff;
inline constexpr qm_rop3_t rop3_D = 0xaa;
inline constexpr qm_rop3_t rop3_S = 0xcc;
inline constexpr qm_rop3_t rop3_T = 0xf0;
inline constexpr qm_rop3_t rop3_not_D = 0x55;
inline constexpr qm_rop3_t rop3_not_T = 0x0f;

// Logical-operation flag bits above the code.
inline constexpr qm_logical_op_t lop_rop_mask = 0xff;
inline constexpr qm_logical_op_t lop_S_transparent = 0x100;
inline constexpr qm_logical_op_t lop_T_transparent = 0x200;
inline constexpr qm_logical_op_t lop_pdf14 = 0x400;
inline constexpr qm_logical_op_t lop_ropt_mask = 0x3ff;  // code and both transparency flags
inline constexpr qm_logical_op_t lop_default = 0xfc;     // S or T

inline constexpr qm_rop3_t lop_rop(qm_logical_op_t lop) { return (qm_rop3_t)(lop & 0xff); }

// Whether a code's result depends on D, S or T.
inline constexpr bool rop3_uses_D(unsigned r) { return ((r ^ (r >> 1)) & 0x55) != 0; }
inline constexpr bool rop3_uses_S(unsigned r) { return ((r ^ (r >> 2)) & 0x33) != 0; }
inline constexpr bool rop3_uses_T(unsigned r) { return ((r ^ (r >> 4)) & 0x0f) != 0; }

// The algebra on codes (8-bit results).
inline constexpr qm_rop3_t rop3_know_S_0(unsigned r)
{
    return (qm_rop3_t)((r & 0x33) | ((r & 0x33) << 2));
}
inline constexpr qm_rop3_t rop3_know_S_1(unsigned r)
{
    return (qm_rop3_t)((r & 0xcc) | ((r >> 2) & 0x33));
}
inline constexpr qm_rop3_t rop3_invert_S(unsigned r)
{
    return (qm_rop3_t)(((r & 0x33) << 2) | ((r >> 2) & 0x33));
}
inline constexpr qm_rop3_t rop3_know_T_0(unsigned r)
{
    return (qm_rop3_t)((r & 0x0f) | ((r & 0x0f) << 4));
}
inline constexpr qm_rop3_t rop3_know_T_1(unsigned r)
{
    return (qm_rop3_t)((r & 0xf0) | ((r >> 4) & 0x0f));
}
inline constexpr qm_rop3_t rop3_invert_T(unsigned r)
{
    return (qm_rop3_t)(((r & 0x0f) << 4) | ((r >> 4) & 0x0f));
}
inline constexpr qm_rop3_t rop3_use_D_when_S_0(unsigned r)
{
    return (qm_rop3_t)((r & ~0x33u) | 0x22);
}
inline constexpr qm_rop3_t rop3_use_D_when_S_1(unsigned r)
{
    return (qm_rop3_t)((r & ~0xccu) | 0x88);
}
// S and T exchanged: bits 2-3 and 4-5 trade places.
inline constexpr qm_rop3_t rop3_swap_S_T(unsigned r)
{
    return (qm_rop3_t)((r & 0xc3) | ((r & 0x0c) << 2) | ((r >> 2) & 0x0c));
}
// The same on a whole logical operation: the transparency flags trade too.
inline constexpr qm_logical_op_t lop_swap_S_T(qm_logical_op_t lop)
{
    return (lop & ~(qm_logical_op_t)0x3ff) | rop3_swap_S_T(lop & 0xff) |
           ((lop & lop_S_transparent) << 1) | ((lop & lop_T_transparent) >> 1);
}
// The code for a device that stores 1 for black: all inputs and the output
// complemented.
qm_rop3_t rop3_invert_polarity(unsigned r);

// The code that gives, without flags, the effect of the operation's code
// and its transparency flags.
qm_rop3_t qm_transparent_rop(qm_logical_op_t lop);

// ------------------------------------------------------------ tables

typedef std::uint32_t rop_operand;
typedef rop_operand (*rop_proc)(rop_operand D, rop_operand S, rop_operand T);

// The combining function of each code, bitwise over all 32 bits.
extern const rop_proc rop_proc_table[256];

enum : byte { rop_usage_none = 0, rop_usage_D = 1, rop_usage_S = 2, rop_usage_T = 4 };
extern const byte rop_usage_table[256];

// ------------------------------------------------------------ source record

// The source of a RasterOp passed to a device colour's rectangle fill.
struct qx_rop_source_t {
    const byte *sdata;  // null for a constant source
    int sourcex;
    uint sraster;
    qx_bitmap_id id;
    qx_color_index scolors[2];
    bool use_scolor;  // sdata is 1 bit per pixel mapped through scolors
};

// ------------------------------------------------------------ run operations

// Operand kinds.
enum : byte { rop_s_constant = 1, rop_t_constant = 2, rop_s_1bit = 4, rop_t_1bit = 8 };

// A run operand: a constant pixel value or the first byte of a bitmap run.
union rop_run_operand {
    rop_operand c;
    const byte *b;
};

struct rop_run_op;
typedef void (*rop_run_proc)(rop_run_op *op, byte *d, int len);

struct rop_run_op {
    rop_run_proc run;
    rop_run_proc runswap;  // the chosen procedure when S and T were exchanged
    rop_run_operand s;
    int s_pos;
    rop_run_operand t;
    int t_pos;
    std::uint32_t rop;  // code and transparency flags
    byte depth;
    byte flags;
    byte dpos;
    const byte *scolors;  // 1-bit source: pixel values for bits 0 and 1 at the pixel width
    const byte *tcolors;
    void (*release)(rop_run_op *op);
    void *opaque;
};

// Chooses the run procedure for the operation, depth (1, 2, 4, 8, 24) and
// operand kinds. At packed depths the operation carries no transparency flag.
// A combination without a procedure writes an error line and leaves run null.
void rop_get_run_op(rop_run_op *op, qm_logical_op_t lop, int depth, int flags);

inline void rop_set_s_constant(rop_run_op *op, rop_operand v) { op->s.c = v; }
inline void rop_set_s_bitmap(rop_run_op *op, const byte *p) { op->s.b = p; }
inline void rop_set_s_bitmap_subbyte(rop_run_op *op, const byte *p, int pos)
{
    op->s.b = p;
    op->s_pos = pos;
}
inline void rop_set_s_colors(rop_run_op *op, const byte *colors) { op->scolors = colors; }
inline void rop_set_t_constant(rop_run_op *op, rop_operand v) { op->t.c = v; }
inline void rop_set_t_bitmap(rop_run_op *op, const byte *p) { op->t.b = p; }
inline void rop_set_t_bitmap_subbyte(rop_run_op *op, const byte *p, int pos)
{
    op->t.b = p;
    op->t_pos = pos;
}
inline void rop_set_t_colors(rop_run_op *op, const byte *colors) { op->tcolors = colors; }

inline void rop_run(rop_run_op *op, byte *d, int len) { op->run(op, d, len); }
inline void rop_run_subbyte(rop_run_op *op, byte *d, int first_bit, int len)
{
    op->dpos = (byte)first_bit;
    op->run(op, d, len);
}
inline void rop_release_run_op(rop_run_op *op)
{
    if (op->release)
        op->release(op);
}

// The run procedures the set-up chooses among.
void rop_run_swapped(rop_run_op *op, byte *d, int len);
void notT_rop_run1_const_s(rop_run_op *op, byte *d, int len);
void invert_rop_run1(rop_run_op *op, byte *d, int len);
void invert_rop_run8(rop_run_op *op, byte *d, int len);
void invert_rop_run24(rop_run_op *op, byte *d, int len);
void xor_rop_run1_const_s(rop_run_op *op, byte *d, int len);
void xor_rop_run8_const_st(rop_run_op *op, byte *d, int len);
void xor_rop_run24_const_st(rop_run_op *op, byte *d, int len);
void nop_rop_const_st(rop_run_op *op, byte *d, int len);
void dors_rop_run1_const_t(rop_run_op *op, byte *d, int len);
void dort_rop_run1_const_s(rop_run_op *op, byte *d, int len);
void sort_rop_run24_const_st(rop_run_op *op, byte *d, int len);

void generic_rop_run1(rop_run_op *op, byte *d, int len);
void generic_rop_run1_const_s(rop_run_op *op, byte *d, int len);
void generic_rop_run1_const_st(rop_run_op *op, byte *d, int len);
void generic_rop_run8(rop_run_op *op, byte *d, int len);
void generic_rop_run8_trans_S(rop_run_op *op, byte *d, int len);
void generic_rop_run8_trans_T(rop_run_op *op, byte *d, int len);
void generic_rop_run8_trans_ST(rop_run_op *op, byte *d, int len);
void generic_rop_run8_const_s(rop_run_op *op, byte *d, int len);
void generic_rop_run8_const_s_trans(rop_run_op *op, byte *d, int len);
void generic_rop_run8_const_st(rop_run_op *op, byte *d, int len);
void generic_rop_run8_const_st_trans(rop_run_op *op, byte *d, int len);
void generic_rop_run8_1bit(rop_run_op *op, byte *d, int len);
void generic_rop_run8_const_s_1bit(rop_run_op *op, byte *d, int len);
void generic_rop_run24(rop_run_op *op, byte *d, int len);
void generic_rop_run24_trans(rop_run_op *op, byte *d, int len);
void generic_rop_run24_const_s(rop_run_op *op, byte *d, int len);
void generic_rop_run24_const_s_trans(rop_run_op *op, byte *d, int len);
void generic_rop_run24_const_st(rop_run_op *op, byte *d, int len);
void generic_rop_run24_const_st_trans(rop_run_op *op, byte *d, int len);
void generic_rop_run24_1bit(rop_run_op *op, byte *d, int len);
void generic_rop_run24_const_s_1bit(rop_run_op *op, byte *d, int len);
