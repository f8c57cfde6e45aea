// RasterOp codes, the transparency reduction, the code algebra and the run
// procedures at packed, 8- and 24-bit depths, and the graphics-state
// operations on the logical operation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/memory_heap.h"
#include "config/iconf.h"
#include "device/rop.h"
#include "gfx/gstate.h"

namespace {

// The bit rule: result bit for (t, s, d) is bit 4t + 2s + d of the code.
unsigned rule(unsigned code, unsigned d, unsigned s, unsigned t)
{
    return (code >> (4 * t + 2 * s + d)) & 1;
}

TEST(RopCodes, AllFunctionsFollowTheBitRule)
{
    for (unsigned code = 0; code < 256; ++code) {
        for (unsigned i = 0; i < 8; ++i) {
            const unsigned d = i & 1, s = (i >> 1) & 1, t = (i >> 2) & 1;
            const rop_operand D = d ? 0xffffffffu : 0, S = s ? 0xffffffffu : 0,
                              T = t ? 0xffffffffu : 0;
            const rop_operand r = rop_proc_table[code](D, S, T);
            ASSERT_EQ(r, rule(code, d, s, t) ? 0xffffffffu : 0u) << code << " " << i;
        }
        // Every bit position independently.
        const rop_operand r = rop_proc_table[code](0xaaaaaaaa, 0xcccccccc, 0xf0f0f0f0);
        ASSERT_EQ(r & 0xff, code);
    }
}

TEST(RopCodes, UsageTable)
{
    EXPECT_EQ(rop_usage_table[0x00], 0);
    EXPECT_EQ(rop_usage_table[0xff], 0);
    EXPECT_EQ(rop_usage_table[0xaa], rop_usage_D);
    EXPECT_EQ(rop_usage_table[0x55], rop_usage_D);
    EXPECT_EQ(rop_usage_table[0xcc], rop_usage_S);
    EXPECT_EQ(rop_usage_table[0xf0], rop_usage_T);
    EXPECT_EQ(rop_usage_table[0x03], rop_usage_S | rop_usage_T);
    EXPECT_EQ(rop_usage_table[0x05], rop_usage_D | rop_usage_T);
    // Flipping an operand changes the result exactly when it is used.
    for (unsigned code = 0; code < 256; ++code) {
        bool uses[3] = {};
        for (unsigned i = 0; i < 8; ++i)
            for (int k = 0; k < 3; ++k)
                if (((code >> i) & 1) != ((code >> (i ^ (1u << k))) & 1))
                    uses[k] = true;
        const byte expect = (byte)(uses[0] | (uses[1] << 1) | (uses[2] << 2));
        ASSERT_EQ(rop_usage_table[code], expect) << code;
    }
}

TEST(RopCodes, TransparentReduction)
{
    struct Case {
        qm_logical_op_t lop;
        qm_rop3_t expect;
    } cases[] = {
        {0xfc | lop_S_transparent, 0xb8}, {0xf0 | lop_S_transparent, 0xf0},  // T does not use S
        {0xcc | lop_T_transparent, 0xcc}, {0xf0 | lop_T_transparent, 0xe0},
        {0xcc | lop_S_transparent, 0x88}, {0xfc | lop_S_transparent | lop_T_transparent, 0xa8},
        {0xfc | lop_pdf14, 0xfc},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qm_transparent_rop(c.lop), c.expect) << std::hex << c.lop;
}

TEST(RopCodes, Algebra)
{
    EXPECT_EQ(rop3_swap_S_T(0x5a), 0x66);
    EXPECT_EQ(lop_swap_S_T(0x5a | lop_S_transparent | lop_pdf14),
              0x66 | lop_T_transparent | lop_pdf14);
    EXPECT_EQ(rop3_invert_polarity(0xcc), 0xcc);
    EXPECT_EQ(rop3_invert_polarity(0xaa), 0xaa);
    EXPECT_EQ(rop3_invert_polarity(0xf0), 0xf0);
    EXPECT_EQ(rop3_invert_polarity(0xfc), 0xc0);
    // Fixing an operand agrees with the bit rule for every code.
    for (unsigned code = 0; code < 256; ++code) {
        for (unsigned i = 0; i < 8; ++i) {
            const unsigned d = i & 1, s = (i >> 1) & 1, t = (i >> 2) & 1;
            ASSERT_EQ(rule(rop3_know_S_0(code), d, s, t), rule(code, d, 0, t));
            ASSERT_EQ(rule(rop3_know_S_1(code), d, s, t), rule(code, d, 1, t));
            ASSERT_EQ(rule(rop3_invert_S(code), d, s, t), rule(code, d, s ^ 1, t));
            ASSERT_EQ(rule(rop3_know_T_0(code), d, s, t), rule(code, d, s, 0));
            ASSERT_EQ(rule(rop3_know_T_1(code), d, s, t), rule(code, d, s, 1));
            ASSERT_EQ(rule(rop3_invert_T(code), d, s, t), rule(code, d, s, t ^ 1));
            ASSERT_EQ(rule(rop3_swap_S_T(code), d, s, t), rule(code, d, t, s));
            ASSERT_EQ(rule(rop3_use_D_when_S_0(code), d, s, t), s ? rule(code, d, s, t) : d);
            ASSERT_EQ(rule(rop3_use_D_when_S_1(code), d, s, t), s ? d : rule(code, d, s, t));
            ASSERT_EQ(rule(rop3_invert_polarity(code), d, s, t),
                      1 ^ rule(code, d ^ 1, s ^ 1, t ^ 1));
        }
    }
}

// Reference result of a packed run, pixel by pixel.
std::vector<byte> packed_reference(std::vector<byte> d, int depth, int dpos, int len, unsigned code,
                                   const byte *s, int spos, const byte *t, int tpos)
{
    auto bit = [](const byte *p, long i) { return (p[i >> 3] >> (7 - (i & 7))) & 1; };
    for (long i = 0; i < (long)len * depth; ++i) {
        const long di = dpos + i;
        const unsigned dv = bit(d.data(), di), sv = bit(s, spos + i), tv = bit(t, tpos + i);
        const unsigned r = rule(code, dv, sv, tv);
        d[(size_t)(di >> 3)] =
            (byte)((d[(size_t)(di >> 3)] & ~(0x80 >> (di & 7))) | (r << (7 - (di & 7))));
    }
    return d;
}

TEST(RopRun, PackedRunsMatchThePixelRule)
{
    // Random-ish operands, every code, several alignments and lengths.
    byte s[40], t[40];
    for (int i = 0; i < 40; ++i) {
        s[i] = (byte)(0x3c + 0x51 * i);
        t[i] = (byte)(0xa7 ^ (0x1d * i));
    }
    struct Geo {
        int depth, dpos, len, spos, tpos;
    } geos[] = {{1, 7, 1, 0, 0},
                {1, 3, 13, 6, 1},
                {1, 5, 11, 2, 5},
                {1, 0, 16, 0, 0},
                {2, 2, 9, 4, 0},
                {4, 4, 5, 0, 4},
                {1, 1, 7, 1, 1},
                // Long runs go through whole words in the middle.
                {1, 3, 250, 5, 2},
                {1, 0, 256, 0, 0},
                {1, 6, 199, 1, 7},
                {2, 4, 101, 6, 0},
                {4, 0, 61, 4, 4}};
    for (unsigned code = 0; code < 256; ++code) {
        for (const Geo &g : geos) {
            std::vector<byte> d(36);
            for (size_t k = 0; k < d.size(); ++k)
                d[k] = (byte)(0x96 ^ (k * 0x3b));
            rop_run_op op{};
            rop_get_run_op(&op, code, g.depth, 0);
            ASSERT_NE(op.run, nullptr);
            const bool s_used = rop3_uses_S(code), t_used = rop3_uses_T(code);
            // An unused operand counts as constant; give it a value that is not read.
            if (s_used)
                rop_set_s_bitmap_subbyte(&op, s, g.spos);
            else
                rop_set_s_constant(&op, 0);
            if (t_used)
                rop_set_t_bitmap_subbyte(&op, t, g.tpos);
            else
                rop_set_t_constant(&op, 0);
            const auto expect =
                packed_reference(d, g.depth, g.dpos, g.len, code, s, g.spos, t, g.tpos);
            rop_run_subbyte(&op, d.data(), g.dpos, g.len);
            rop_release_run_op(&op);
            ASSERT_EQ(d, expect) << "code " << code << " depth " << g.depth << " dpos " << g.dpos;
        }
    }
}

TEST(RopRun, PackedConstantsAndFastCodes)
{
    // Depth 1, dpos 7, length 1: only the lowest bit changes.
    byte d[2] = {0x00, 0x00};
    rop_run_op op{};
    rop_get_run_op(&op, 0xff, 1, rop_s_constant | rop_t_constant);
    rop_run_subbyte(&op, d, 7, 1);
    EXPECT_EQ(d[0], 0x01);
    EXPECT_EQ(d[1], 0x00);
    // A run ending on a byte boundary writes its last byte whole.
    byte e[2] = {0x00, 0x00};
    rop_run_subbyte(&op, e, 4, 12);
    EXPECT_EQ(e[0], 0x0f);
    EXPECT_EQ(e[1], 0xff);
    // Fast procedures.
    rop_get_run_op(&op, 0x55, 1, 0);
    EXPECT_EQ(op.run, invert_rop_run1);
    rop_get_run_op(&op, 0x5a, 1, rop_s_constant);
    EXPECT_EQ(op.run, xor_rop_run1_const_s);
    rop_get_run_op(&op, 0xee, 2, 0);
    EXPECT_EQ(op.run, dors_rop_run1_const_t);
    rop_get_run_op(&op, 0xaa, 8, 0);
    EXPECT_EQ(op.run, nop_rop_const_st);
    // S bitmap with T constant exchanges the operands.
    rop_get_run_op(&op, 0xc0, 1, rop_t_constant);
    EXPECT_EQ(op.run, rop_run_swapped);
    EXPECT_EQ(op.runswap, generic_rop_run1_const_s);
    byte src = 0xf0, dst = 0x00;
    rop_set_s_bitmap_subbyte(&op, &src, 0);
    rop_set_t_constant(&op, 1);
    rop_run_subbyte(&op, &dst, 0, 8);
    EXPECT_EQ(dst, 0xf0);  // S and T with T all ones
}

TEST(RopRun, SourcePositionBelowDestinationDoesNotReadTheEarlyByte)
{
    // The source starts at bit 2, the destination at bit 5: the operand
    // pointer moves one byte back, and that byte must not be read.
    // The source is a block of its own, so that reading before it is caught.
    std::vector<byte> storage(1, 0xa0);
    byte d = 0x00;
    rop_run_op op{};
    rop_get_run_op(&op, 0xcc, 1, rop_t_constant);
    rop_set_s_bitmap_subbyte(&op, storage.data(), 2);
    rop_set_t_constant(&op, 0);
    rop_run_subbyte(&op, &d, 5, 3);
    EXPECT_EQ(d, 0x04);  // source bits 2..4 = 1 0 0
}

TEST(RopRun, EightBitRuns)
{
    rop_run_op op{};
    // 0x5a with both constant: every byte xor-ed with the texture.
    rop_get_run_op(&op, 0x5a, 8, rop_s_constant | rop_t_constant);
    rop_set_s_constant(&op, 0);
    rop_set_t_constant(&op, 0x0f);
    byte d[3] = {0x00, 0xf0, 0x33};
    rop_run(&op, d, 3);
    EXPECT_EQ(std::vector<byte>(d, d + 3), (std::vector<byte>{0x0f, 0xff, 0x3c}));
    // Source transparency: source bytes 0xff leave the destination.
    rop_get_run_op(&op, 0xcc | lop_S_transparent, 8, rop_t_constant);
    EXPECT_EQ(op.runswap == nullptr ? op.run : op.runswap, generic_rop_run8_const_s_trans);
    const byte s[3] = {0x10, 0xff, 0x20};
    rop_set_s_bitmap(&op, s);
    rop_set_t_constant(&op, 0);
    byte e[3] = {1, 2, 3};
    rop_run(&op, e, 3);
    EXPECT_EQ(std::vector<byte>(e, e + 3), (std::vector<byte>{0x10, 2, 0x20}));
    // A constant transparent source changes nothing.
    rop_get_run_op(&op, 0xcc | lop_S_transparent, 8, rop_s_constant | rop_t_constant);
    rop_set_s_constant(&op, 0xff);
    rop_set_t_constant(&op, 0);
    rop_run(&op, e, 3);
    EXPECT_EQ(std::vector<byte>(e, e + 3), (std::vector<byte>{0x10, 2, 0x20}));
    // A code without S given a 1-bit S picks a constant-source procedure.
    rop_get_run_op(&op, 0xf0, 8, rop_s_1bit);
    EXPECT_EQ(op.flags & (rop_s_constant | rop_s_1bit), rop_s_constant);
    EXPECT_EQ(op.run, generic_rop_run8_const_s);
}

TEST(RopRun, TwentyFourBitRuns)
{
    rop_run_op op{};
    rop_get_run_op(&op, 0xfc, 24, rop_s_constant | rop_t_constant);
    EXPECT_EQ(op.run, sort_rop_run24_const_st);
    rop_set_s_constant(&op, 0x000000);
    rop_set_t_constant(&op, 0x00ff00);
    byte d[6] = {1, 2, 3, 4, 5, 6};
    rop_run(&op, d, 2);
    EXPECT_EQ(std::vector<byte>(d, d + 6), (std::vector<byte>{0, 0xff, 0, 0, 0xff, 0}));
    // A 1-bit texture through (black, white) with texture transparency:
    // pixels whose texture bit is 1 are left alone.
    rop_get_run_op(&op, 0xf0 | lop_T_transparent, 24, rop_s_constant | rop_t_1bit);
    EXPECT_EQ(op.run, generic_rop_run24_const_s_1bit);
    const byte colors[6] = {0, 0, 0, 0xff, 0xff, 0xff};
    const byte tbits = 0x40;  // pixel 1 white
    rop_set_t_bitmap_subbyte(&op, &tbits, 0);
    rop_set_t_colors(&op, colors);
    rop_set_s_constant(&op, 0);
    byte e[9] = {9, 9, 9, 8, 8, 8, 7, 7, 7};
    rop_run(&op, e, 3);
    EXPECT_EQ(std::vector<byte>(e, e + 9), (std::vector<byte>{0, 0, 0, 8, 8, 8, 0, 0, 0}));
    // Generic 24-bit with bitmaps agrees with the combining function.
    rop_get_run_op(&op, 0x96, 24, 0);
    const byte s[3] = {0x12, 0x34, 0x56}, t[3] = {0xf0, 0x0f, 0xaa};
    byte g[3] = {0x0f, 0xf0, 0x55};
    rop_set_s_bitmap(&op, s);
    rop_set_t_bitmap(&op, t);
    rop_run(&op, g, 1);
    const rop_operand want = rop_proc_table[0x96](0x0ff055, 0x123456, 0xf00faa) & 0xffffff;
    EXPECT_EQ(g[0], (byte)(want >> 16));
    EXPECT_EQ(g[1], (byte)(want >> 8));
    EXPECT_EQ(g[2], (byte)want);
}

TEST(RopRun, UnsupportedDepthReportsTheKey)
{
    qm_malloc_memory_t *heap = qm_malloc_init();
    ASSERT_NE(heap, nullptr);
    ASSERT_EQ(qm_config_lib_init(heap), 0);
    std::string err;
    qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(heap);
    ctx->caller_handle = &err;
    ctx->std_err_fn = [](void *h, const char *str, int len) {
        static_cast<std::string *>(h)->append(str, (size_t)len);
        return len;
    };
    rop_run_op op{};
    rop_get_run_op(&op, 0xfc, 16, rop_s_constant | rop_t_constant);
    EXPECT_EQ(op.run, nullptr);
    EXPECT_NE(err.find("This should never happen! key=23\n"), std::string::npos) << err;
    qm_malloc_release(heap);
}

}  // namespace

namespace {

// The logical operation of a graphics state. A state is made zeroed here:
// only the fields these operations touch matter.

TEST(RopState, SettersKeepTheOtherBitsAndRefuseInTheCache)
{
    static_assert(std::is_trivially_default_constructible_v<qm_state>);
    qm_state *pgs = static_cast<qm_state *>(std::calloc(1, sizeof(qm_state)));
    ASSERT_NE(pgs, nullptr);
    pgs->logical_op = lop_default | lop_T_transparent;
    EXPECT_EQ(qm_setrasterop(pgs, 0x1cc), 0);
    EXPECT_EQ(pgs->logical_op, 0xccu | lop_T_transparent);
    EXPECT_EQ(qm_currentrasterop(pgs), 0xcc);
    EXPECT_EQ(qm_setsourcetransparent(pgs, true), 0);
    EXPECT_TRUE(qm_currentsourcetransparent(pgs));
    EXPECT_EQ(qm_settexturetransparent(pgs, false), 0);
    EXPECT_FALSE(qm_currenttexturetransparent(pgs));
    EXPECT_EQ(pgs->logical_op, 0xccu | lop_S_transparent);

    pgs->cache_device_state = 3;
    EXPECT_EQ(qm_setsourcetransparent(pgs, false), qm_error_undefined);
    EXPECT_EQ(qm_setrasterop(pgs, 0xf0), qm_error_undefined);
    EXPECT_EQ(pgs->logical_op, 0xccu | lop_S_transparent);
    EXPECT_EQ(qm_set_logical_op(pgs, 0x5a | lop_pdf14), 0);
    EXPECT_EQ(qm_current_logical_op(pgs), 0x5au | lop_pdf14);
    std::free(pgs);
}

}  // namespace
