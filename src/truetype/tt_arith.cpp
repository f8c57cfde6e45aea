// Fixed-point arithmetic of the TrueType interpreter.
#include "truetype/tt_arith.h"

// Works in unsigned words and magnitudes and puts the sign back at the end, so sums may wrap
// without undefined behaviour. Div64by32, MulDiv_Round and ttMulDiv share udiv_sat for their
// quotients, while Sqrt64 and Norm share sqrt_u64, which takes its first guess from this table.
// Entry k is close to the square root of 2^k, for example 64 for k = 12. Nothing is remembered
// between calls.
const int32_t Roots[63] = {
    1,         1,         2,         3,         4,          5,          8,         11,
    16,        22,        32,        45,        64,         90,         128,       181,
    256,       362,       512,       724,       1024,       1448,       2048,      2896,
    4096,      5892,      8192,      11585,     16384,      23170,      32768,     46340,
    65536,     92681,     131072,    185363,    262144,     370727,     524288,    741455,
    1048576,   1482910,   2097152,   2965820,   4194304,    5931641,    8388608,   11863283,
    16777216,  23726566,  33554432,  47453132,  67108864,   94906265,   134217728, 189812531,
    268435456, 379625062, 536870912, 759250125, 1073741824, 1518500250, 2147483647};

void Add64(const Int64 *a, const Int64 *b, Int64 *out)
{
    uint32_t lo = a->lo + b->lo;
    // An unsigned sum smaller than an operand has wrapped: 0xFFFFFFFF + 2 gives 1, so 1 is
    // carried.
    uint32_t carry = lo < a->lo ? 1u : 0u;
    out->hi = (int32_t)((uint32_t)a->hi + (uint32_t)b->hi + carry);
    out->lo = lo;
}

void Sub64(const Int64 *a, const Int64 *b, Int64 *out)
{
    uint32_t lo = a->lo - b->lo;
    uint32_t borrow = a->lo < b->lo ? 1u : 0u;
    out->hi = (int32_t)((uint32_t)a->hi - (uint32_t)b->hi - borrow);
    out->lo = lo;
}

void Neg64__(Int64 *v)
{
    if (v->hi == INT32_MIN && v->lo == 0) {
        v->hi = 0x7FFFFFFF;
        v->lo = 0xFFFFFFFFu;
        return;
    }
    v->lo = 0u - v->lo;
    // The low word is already negated here, but it is zero exactly when the old one was, so it
    // still shows whether a borrow is due.
    v->hi = (int32_t)(0u - (uint32_t)v->hi - (v->lo != 0 ? 1u : 0u));
}

void MulTo64(int32_t a, int32_t b, Int64 *out)
{
    // From the 16-bit halves of the magnitudes, negated when the signs differ.
    uint32_t x = tt_mag(a), y = tt_mag(b);
    uint32_t lo1 = x & 0xFFFF, hi1 = x >> 16, lo2 = y & 0xFFFF, hi2 = y >> 16;
    uint32_t lo = lo1 * lo2;
    uint32_t mid1 = lo1 * hi2, mid2 = hi1 * lo2;
    uint32_t hi = hi1 * hi2;
    uint32_t mid = mid1 + mid2;
    // A wrapped middle sum has lost 2^32. The middle part sits 16 bits up, so the loss is bit 16
    // of the high word.
    if (mid < mid1)
        hi += 0x10000u;
    hi += mid >> 16;
    uint32_t midlo = mid << 16;
    lo += midlo;
    if (lo < midlo)
        hi++;
    out->lo = lo;
    out->hi = (int32_t)hi;
    if ((a ^ b) < 0)
        Neg64__(out);
}

// Unsigned 64 / 32 quotient, saturated to 0x7FFFFFFF when it does not fit.
static uint32_t udiv_sat(uint64_t n, uint32_t d)
{
    if (d == 0)
        return 0x7FFFFFFFu;
    uint32_t hi = (uint32_t)(n >> 32), lo = (uint32_t)n;
    if (hi == 0) {
        uint32_t q = lo / d;
        return q > 0x7FFFFFFFu ? 0x7FFFFFFFu : q;
    }
    // Such a quotient needs more than 32 bits. The test also gives the loop its starting
    // condition, hi < d.
    if (hi >= d)
        return 0x7FFFFFFFu;
    // 32-step shift-and-subtract: the quotient fits in 32 bits.
    uint32_t q = 0;
    for (int i = 0; i < 32; i++) {
        // With this bit shifted out, the remainder has 33 bits and exceeds d; the wrapping
        // subtraction still leaves the right value.
        uint32_t top = hi >> 31;
        hi = (hi << 1) | (lo >> 31);
        lo <<= 1;
        q <<= 1;
        if (top || hi >= d) {
            hi -= d;
            q |= 1;
        }
    }
    return q > 0x7FFFFFFFu ? 0x7FFFFFFFu : q;
}

int32_t Div64by32(Int64 *v, int32_t d)
{
    // The sign is taken first, since Neg64__ changes v->hi.
    bool neg = (v->hi ^ d) < 0;
    if (v->hi < 0)
        Neg64__(v);
    uint64_t n = ((uint64_t)(uint32_t)v->hi << 32) | v->lo;
    uint32_t q = udiv_sat(n, tt_mag(d));
    return neg ? -(int32_t)q : (int32_t)q;
}

static int32_t muldiv(int32_t a, int32_t b, int32_t c, bool round)
{
    bool neg = ((a ^ b) ^ c) < 0;
    uint32_t mc = tt_mag(c);
    uint64_t p = (uint64_t)tt_mag(a) * tt_mag(b);
    // Half the divisor is added to the magnitude: 7 x 1 / 2 gives (7 + 1) / 2 = 4, and -7 gives
    // -4. The product is at most 2^62, so the sum fits.
    if (round)
        p += mc / 2;
    uint32_t q = udiv_sat(p, mc);
    return neg ? -(int32_t)q : (int32_t)q;
}

int32_t MulDiv_Round(int32_t a, int32_t b, int32_t c) { return muldiv(a, b, c, true); }

int32_t ttMulDiv(int32_t a, int32_t b, int32_t c) { return muldiv(a, b, c, false); }

static int order_u64(uint64_t v)
{
    int n = -1;
    while (v) {
        v >>= 1;
        n++;
    }
    return n;
}

int Order64(const Int64 *v) { return order_u64(((uint64_t)(uint32_t)v->hi << 32) | v->lo); }

// Floor of the square root of an unsigned 64-bit value. Below 2^60 Newton's
// iteration from the Roots seed (its sum kept in 64 bits); from 2^60 up the
// bit-by-bit method, which is exact over the whole range.
static uint32_t sqrt_u64(uint64_t v)
{
    if (v == 0)
        return 0;
    int k = order_u64(v);
    if (k == 0)
        return 1;
    if (k < 60) {
        int64_t r = Roots[k];
        // For v = 99 the seed 8 gives 10, which is above the seed; 10 then gives 9, and 81 <= 99
        // ends the search.
        for (int guard = 0; guard < 128; guard++) {
            int64_t s = (r + (int64_t)(v / (uint64_t)r)) >> 1;
            if (s <= r && (uint64_t)(s * s) <= v)
                return (uint32_t)s;
            r = s;
        }
        return (uint32_t)r;
    }
    uint64_t rem = v, res = 0, bit = (uint64_t)1 << 62;
    while (bit > rem)
        bit >>= 2;
    while (bit) {
        if (rem >= res + bit) {
            rem -= res + bit;
            res = (res >> 1) + bit;
        } else {
            res >>= 1;
        }
        bit >>= 2;
    }
    return (uint32_t)res;
}

uint32_t Sqrt64(const Int64 *v)
{
    if (v->hi < 0)
        return 0;
    return sqrt_u64(((uint64_t)(uint32_t)v->hi << 32) | v->lo);
}

int32_t Norm(int32_t x, int32_t y)
{
    uint64_t mx = tt_mag(x), my = tt_mag(y);
    // Each square is at most 2^62, so their sum fits in 64 unsigned bits.
    uint32_t r = sqrt_u64(mx * mx + my * my);
    return r > 0x7FFFFFFFu ? 0x7FFFFFFF : (int32_t)r;
}
