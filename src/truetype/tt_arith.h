// Exact fixed-point arithmetic of the TrueType interpreter: 64-bit values as a
// pair of 32-bit words, the rounding multiply-divide used everywhere, integer
// square roots and vector lengths. All pure, no allocation, no undefined
// behaviour for any input.
#pragma once

#include <cstdint>

// A 64-bit value: low word unsigned, high word signed.
struct Int64 {
    uint32_t lo;
    int32_t hi;
};

void Add64(const Int64 *a, const Int64 *b, Int64 *out);
void Sub64(const Int64 *a, const Int64 *b, Int64 *out);
// Negates in place; the most negative value becomes the largest positive one.
void Neg64__(Int64 *v);
// Exact signed 32 x 32 -> 64-bit product.
void MulTo64(int32_t a, int32_t b, Int64 *out);
// Signed 64 / 32 quotient truncated toward zero. A negative dividend is negated
// in *v. A quotient that does not fit saturates to 0x7FFFFFFF or -0x7FFFFFFF; a
// zero divisor saturates the same way.
int32_t Div64by32(Int64 *v, int32_t d);
// (a x b) / c rounded to nearest, halves away from zero; saturating.
int32_t MulDiv_Round(int32_t a, int32_t b, int32_t c);
// (a x b) / c truncated toward zero; saturating.
int32_t ttMulDiv(int32_t a, int32_t b, int32_t c);
// Index of the highest set bit, -1 for zero.
int Order64(const Int64 *v);
// Floor of the square root (it needs 32 unsigned bits); 0 for zero or a
// negative value.
uint32_t Sqrt64(const Int64 *v);
// Length of (x, y), from the squares summed in unsigned 64 bits; saturates at
// 0x7FFFFFFF.
int32_t Norm(int32_t x, int32_t y);

// The seeds of the square-root iteration, one per highest set bit.
extern const int32_t Roots[63];

inline Int64 tt_int64(int64_t v)
{
    return Int64{(uint32_t)(uint64_t)v, (int32_t)(uint32_t)((uint64_t)v >> 32)};
}
inline int64_t tt_to_int64(const Int64 &v)
{
    return (int64_t)(((uint64_t)(uint32_t)v.hi << 32) | v.lo);
}

// 32-bit sums and negation that wrap instead of overflowing.
inline int32_t tt_add(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
inline int32_t tt_sub(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
inline int32_t tt_neg(int32_t a) { return (int32_t)(0u - (uint32_t)a); }
// Magnitude as an unsigned value (2^31 for the most negative value).
inline uint32_t tt_mag(int32_t a) { return a < 0 ? 0u - (uint32_t)a : (uint32_t)a; }
