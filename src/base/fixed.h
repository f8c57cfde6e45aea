// Fixed-point device coordinates: signed 32 bits with 8 fraction bits, so the
// value n stands for n / 256 device pixels.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/fixed_type.h"

inline constexpr int fixed_shift = 8;
inline constexpr fixed fixed_scale = 256;
inline constexpr fixed fixed_1 = 256;
inline constexpr fixed fixed_half = 128;
inline constexpr fixed fixed_fraction_bits = 255;
inline constexpr fixed max_fixed = 0x7fffffff;
inline constexpr fixed min_fixed = INT32_MIN;

// The point a coordinate is clamped to when limit clamping is on: 1000 pixels
// inside the largest fixed value, and that value in pixels.
inline constexpr fixed max_fixed_clamped = 0x7ffc17ff;  // 2147227647
inline constexpr double max_float_clamped = 8387607.99609375;

// trunc(v * 256) saturated to the fixed range (NaN gives min_fixed).
inline fixed float2fixed_sat(double v)
{
    const double f = v * 256.0;
    if (!(f > (double)min_fixed))
        return min_fixed;
    if (f >= (double)max_fixed)
        return max_fixed;
    return (fixed)f;
}

struct qm_fixed_point {
    fixed x, y;
};

// p is the lower-left corner, q the upper-right.
struct qm_fixed_rect {
    qm_fixed_point p, q;
};

struct qm_point {
    double x, y;
};

struct qm_rect {
    qm_point p, q;
};

// True when v converts to fixed: -2^23 <= v < 2^23 (a NaN does not fit).
inline bool fixed_fits(double v) { return v >= -8388608.0 && v < 8388608.0; }

// v x 256 truncated toward zero; only for values that pass fixed_fits.
inline fixed float2fixed(double v) { return (fixed)(v * 256.0); }

// floor(v x 256 + 0.5); only for values that pass fixed_fits.
inline fixed float2fixed_rounded(double v) { return (fixed)std::floor(v * 256.0 + 0.5); }

inline double fixed2float(fixed n) { return n * 0.00390625; }

inline constexpr fixed int2fixed(int i) { return (fixed)((ufixed)i << fixed_shift); }

// Rounds toward minus infinity.
inline constexpr int fixed2int(fixed n) { return n >> fixed_shift; }

inline constexpr int fixed2int_ceiling(fixed n)
{
    return (int)(((std::int64_t)n + fixed_fraction_bits) >> fixed_shift);
}

// The additions below wrap at 32 bits for values within a pixel of max_fixed.
inline constexpr fixed fixed_floor(fixed n)
{
    return (fixed)((ufixed)n & ~(ufixed)fixed_fraction_bits);
}

inline constexpr fixed fixed_ceiling(fixed n)
{
    return (fixed)(((ufixed)n + fixed_fraction_bits) & ~(ufixed)fixed_fraction_bits);
}

// Nearest whole pixel, halves up.
inline constexpr fixed fixed_rounded(fixed n)
{
    return (fixed)(((ufixed)n + fixed_half) & ~(ufixed)fixed_fraction_bits);
}

// Sums and differences that may overflow 32 bits are formed modulo 2^32.
inline constexpr fixed fixed_wrap_add(fixed a, fixed b) { return (fixed)((ufixed)a + (ufixed)b); }

inline constexpr fixed fixed_wrap_sub(fixed a, fixed b) { return (fixed)((ufixed)a - (ufixed)b); }

// True when the 32-bit difference of the larger minus the smaller is negative,
// that is when b - a does not fit in a fixed.
inline constexpr bool qx_check_fixed_diff_overflow(fixed a, fixed b)
{
    return (a < b ? fixed_wrap_sub(b, a) : fixed_wrap_sub(a, b)) < 0;
}

// True when a + b does not fit in a fixed; a sum of exactly min_fixed counts
// as not fitting too (it has no negation).
inline constexpr bool qx_check_fixed_sum_overflow(fixed a, fixed b)
{
    const std::int64_t s = (std::int64_t)a + b;
    return s <= INT32_MIN || s > INT32_MAX;
}

// Converts a device point entering a path. Both coordinates that pass
// fixed_fits are rounded; otherwise, without clamping, limitcheck (-13) and
// nothing is written; with clamping each coordinate is saturated to
// +-max_fixed_clamped or truncated.
int qx_point_to_fixed_path(double x, double y, bool clamp_coordinates, qm_fixed_point *out);
