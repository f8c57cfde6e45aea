/*
 * Checks the interpreter's 32-bit and 64-bit arithmetic against tables of known results and the
 * compiler's own int64_t. Values enter and leave the Int64 form through tt_int64 and tt_to_int64,
 * and the helpers work through pointers, some changing their operand. Square roots are also tested
 * by property on random values from a fixed seed, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "truetype/tt_arith.h"

namespace {

TEST(TTArith, MulDivRoundsHalvesAwayFromZero)
{
    // 3*1/2 is 1.5 and gives 2, while an odd number of negative operands gives -2. Division by
    // zero and results too large saturate at 0x7FFFFFFF, and INT32_MIN comes back as -0x7FFFFFFF.
    struct Case {
        int32_t a, b, c, want;
    } cases[] = {
        {3, 1, 2, 2},
        {-3, 1, 2, -2},
        {1, 1, 3, 0},
        {3, -1, 2, -2},
        {3, 1, -2, -2},
        {-3, -1, -2, -2},
        {128, 64, 64, 128},
        {0x7FFFFFFF, 2, 1, 0x7FFFFFFF},
        {INT32_MIN, 1, 1, -0x7FFFFFFF},
        {5, 7, 0, 0x7FFFFFFF},
    };
    for (const Case &k : cases)
        EXPECT_EQ(MulDiv_Round(k.a, k.b, k.c), k.want) << k.a << " " << k.b << " " << k.c;
    // Unlike the rounding form, this one cuts towards zero: 1.5 gives 1 and -1.5 gives -1.
    EXPECT_EQ(ttMulDiv(3, 1, 2), 1);
    EXPECT_EQ(ttMulDiv(-3, 1, 2), -1);
}

TEST(TTArith, Div64by32SaturatesAndTakesMagnitudes)
{
    Int64 v = tt_int64(int64_t(1) << 40);
    EXPECT_EQ(Div64by32(&v, 2), 0x7FFFFFFF);
    v = tt_int64(-(int64_t(1) << 40));
    EXPECT_EQ(Div64by32(&v, 2), -0x7FFFFFFF);
    v = tt_int64(-1000);
    // -1000/7 is about -142.86, cut towards zero.
    EXPECT_EQ(Div64by32(&v, 7), -142);
    EXPECT_EQ(tt_to_int64(v), 1000);  // the caller's dividend is negated
    v = tt_int64(int64_t(3) << 32);
    EXPECT_EQ(Div64by32(&v, 0x7FFFFFFF), 6);  // shift-and-subtract path
    v = tt_int64(int64_t(0x12345678) * 0x7FFF);
    EXPECT_EQ(Div64by32(&v, 0x7FFF), 0x12345678);
}

TEST(TTArith, SixtyFourBitHelpers)
{
    // The sum carries out of the low 32 bits, and the difference below borrows into them.
    Int64 a = tt_int64(0xFFFFFFFFll), b = tt_int64(1), out;
    Add64(&a, &b, &out);
    EXPECT_EQ(tt_to_int64(out), 0x100000000ll);
    Sub64(&b, &a, &out);
    EXPECT_EQ(tt_to_int64(out), 1 - 0xFFFFFFFFll);
    // INT64_MIN has no positive counterpart, so negation stops at INT64_MAX.
    Int64 m = tt_int64(INT64_MIN);
    Neg64__(&m);
    EXPECT_EQ(tt_to_int64(m), INT64_MAX);
    for (int32_t x : {0, 1, -1, 65535, -65536, INT32_MIN, INT32_MAX, 123456789})
        for (int32_t y : {0, 7, -7, 65536, INT32_MIN, INT32_MAX}) {
            MulTo64(x, y, &out);
            EXPECT_EQ(tt_to_int64(out), int64_t(x) * y) << x << " " << y;
        }
    Int64 z = tt_int64(0);
    // The result is the index of the highest set bit, with -1 standing for no bit at all.
    EXPECT_EQ(Order64(&z), -1);
    Int64 big = tt_int64(int64_t(1) << 62);
    EXPECT_EQ(Order64(&big), 62);
}

TEST(TTArith, Sqrt64IsTheFloorOfTheRoot)
{
    struct Case {
        int64_t v;
        uint32_t want;
    } cases[] = {{0, 0},          {-5, 0},
                 {1, 1},          {2, 1},
                 {3, 1},          {int64_t(1) << 40, 1 << 20},
                 {1000000, 1000}, {INT64_MAX, 3037000499u}};
    for (const Case &k : cases) {
        Int64 v = tt_int64(k.v);
        EXPECT_EQ(Sqrt64(&v), k.want) << k.v;
    }
    EXPECT_EQ(Roots[25], 5892);
    std::mt19937_64 rng(57);
    for (int i = 0; i < 20000; i++) {
        int bits = 1 + (int)(rng() % 63);
        // Keeps 1 to 63 random bits, so small and large magnitudes both occur and the cast to
        // int64_t stays non-negative.
        uint64_t v = rng() >> (64 - bits);
        Int64 x = tt_int64((int64_t)v);
        uint64_t r = (uint64_t)Sqrt64(&x);
        // Together the two checks pin r as the floor: r*r <= v < (r+1)*(r+1).
        ASSERT_LE(r * r, v) << v;
        ASSERT_GT((r + 1) * (r + 1), v) << v;
    }
    // Just below and at the squares, where Newton's steps are closest.
    for (uint64_t r : {3037000499ull / 2, 1073741823ull, 1073741824ull, 2147483647ull}) {
        Int64 x = tt_int64((int64_t)(r * r - 1));
        EXPECT_EQ((uint64_t)Sqrt64(&x), r - 1);
        x = tt_int64((int64_t)(r * r));
        EXPECT_EQ((uint64_t)Sqrt64(&x), r);
    }
}

TEST(TTArith, NormSumsSquaresWithoutOverflow)
{
    EXPECT_EQ(Norm(3, 4), 5);
    EXPECT_EQ(Norm(-0x4000, 0), 0x4000);
    EXPECT_EQ(Norm(INT32_MIN, 0), 0x7FFFFFFF);
    EXPECT_EQ(Norm(INT32_MIN, INT32_MIN), 0x7FFFFFFF);
    // The exact value is 2^30 times the root of 2, about 1518500249.98, cut down.
    EXPECT_EQ(Norm(0x40000000, 0x40000000), 1518500249);
}

}  // namespace
