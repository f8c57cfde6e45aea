/*
 * Checks the conversions between double, int and the 32-bit fixed type, which has 8 fraction bits,
 * so 1.0 is 256 and the range is -2^23 up to just under 2^23. Each test runs a table of inputs and
 * expected results, chosen around zero, halves and the ends of the range. The last test covers
 * path points, where rounding, clamping and the error code come together.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/errors.h"
#include "base/fixed.h"

TEST(FixedConversion, FitsAtTheRangeEnds)
{
    // The range is open at the top and closed at the bottom: 8388608 * 256 is 2^31, one more than
    // the largest int, while -2^31 still fits. NAN and infinity do not fit.
    struct {
        double v;
        bool fits;
    } cases[] = {
        {8388608.0, false}, {-8388608.0, true}, {8388607.99, true}, {-8388608.01, false},
        {0.0, true},        {NAN, false},       {INFINITY, false},
    };
    for (auto &c : cases)
        EXPECT_EQ(fixed_fits(c.v), c.fits) << c.v;
}

TEST(FixedConversion, TruncatedAndRounded)
{
    // Truncation goes toward zero, while rounding sends halves upward: -0.003 is -0.768 units,
    // giving 0 and -1, but exactly -0.5 units rounds to 0.
    struct {
        double v;
        fixed trunc, rounded;
    } cases[] = {
        {-0.003, 0, -1},   {0.003, 0, 1},      {1.0, 256, 256},   {-1.5, -384, -384},
        {0.5 / 256, 0, 1}, {-0.5 / 256, 0, 0}, {2.998, 767, 767},
    };
    for (auto &c : cases) {
        EXPECT_EQ(float2fixed(c.v), c.trunc) << c.v;
        EXPECT_EQ(float2fixed_rounded(c.v), c.rounded) << c.v;
    }
}

TEST(FixedConversion, IntegerPartsAndRounding)
{
    // At max_fixed the integer ceiling 8388608 still fits an int, but the same value as a fixed
    // does not, so the rounded and ceiling forms wrap to min_fixed.
    struct {
        fixed n;
        int floor_i, ceil_i;
        fixed rounded, fl, ce;
    } cases[] = {
        {0, 0, 0, 0, 0, 0},
        {1, 0, 1, 0, 0, 256},
        {-1, -1, 0, 0, -256, 0},
        {128, 0, 1, 256, 0, 256},
        {-128, -1, 0, 0, -256, 0},
        {-129, -1, 0, -256, -256, 0},
        {max_fixed, 8388607, 8388608, min_fixed, 0x7fffff00, min_fixed},
        {min_fixed, -8388608, -8388608, min_fixed, min_fixed, min_fixed},
    };
    for (auto &c : cases) {
        EXPECT_EQ(fixed2int(c.n), c.floor_i) << c.n;
        EXPECT_EQ(fixed2int_ceiling(c.n), c.ceil_i) << c.n;
        EXPECT_EQ(fixed_rounded(c.n), c.rounded) << c.n;
        EXPECT_EQ(fixed_floor(c.n), c.fl) << c.n;
        EXPECT_EQ(fixed_ceiling(c.n), c.ce) << c.n;
    }
    EXPECT_EQ(fixed2float(-384), -1.5);
    EXPECT_EQ(int2fixed(-3), -768);
}

TEST(FixedConversion, OverflowTests)
{
    // The difference check gives one answer for both orders of its arguments: {-1, max_fixed}
    // counts as overflow because max_fixed - -1 is 2^31, although -1 - max_fixed would just fit.
    struct {
        fixed a, b;
        bool diff, sum;
    } cases[] = {
        {0, 0, false, false},
        {min_fixed, max_fixed, true, false},
        {max_fixed, 1, false, true},
        {0, max_fixed, false, false},
        {-1, max_fixed, true, false},
        {-2, max_fixed, true, false},
        {min_fixed, -1, false, true},
        {1 << 30, 1 << 30, false, true},
        {-(1 << 30), 1 << 30, true, false},
        {1, min_fixed, true, false},
        {-1, min_fixed, false, true},
        {min_fixed + 1, min_fixed, false, true},
    };
    for (auto &c : cases) {
        EXPECT_EQ(qx_check_fixed_diff_overflow(c.a, c.b), c.diff) << c.a << " " << c.b;
        EXPECT_EQ(qx_check_fixed_diff_overflow(c.b, c.a), c.diff) << c.a << " " << c.b;
        EXPECT_EQ(qx_check_fixed_sum_overflow(c.a, c.b), c.sum) << c.a << " " << c.b;
    }
}

TEST(FixedConversion, PathPointRoundsOrClamps)
{
    // The clamp limit 2147227647 lies 256000 units, or 1000 pixels, below max_fixed. 8387608.0
    // would be 2147227648, one past it, and is clamped. Unclamped, 8388607.998 comes to
    // 2147483647.49 units and rounds to the largest fixed. NAN is refused even with clamping on.
    struct {
        double x, y;
        bool clamp;
        int code;
        fixed ox, oy;
    } cases[] = {
        {1.0, -0.003, false, 0, 256, -1},
        {9000000.0, 5.999, false, qm_error_limitcheck, 7, 7},
        // Clamped: the in-range coordinate is truncated, not rounded.
        {9000000.0, 5.999, true, 0, 2147227647, 1535},
        {-9000000.0, 8387608.0, true, 0, -2147227647, 2147227647},
        {NAN, 0.0, true, qm_error_limitcheck, 7, 7},
        // Just under 2^23 pixels the rounding would pass the largest fixed.
        {8388607.998, 1.0, false, 0, 2147483647, 256},
        {8388607.999, 1.0, false, qm_error_limitcheck, 7, 7},
        {8388607.999, -1.0, true, 0, 2147227647, -256},
        {-8388608.0, 1.0, false, 0, min_fixed, 256},
    };
    for (auto &c : cases) {
        // A call that fails must leave the point untouched, which the 7s in the table check.
        qm_fixed_point p = {7, 7};
        EXPECT_EQ(qx_point_to_fixed_path(c.x, c.y, c.clamp, &p), c.code) << c.x << " " << c.y;
        EXPECT_EQ(p.x, c.ox) << c.x;
        EXPECT_EQ(p.y, c.oy) << c.y;
    }
}
