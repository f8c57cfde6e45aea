// The exact edge stepping shared by the trapezoid scan converters. Internal
// to the default fills.
//
// An edge is the line through its two points. At each sample height (a row
// centre) the edge's x is X = floor(X) + fraction; the stepper holds
// x = floor(X) + 128 and the fraction as a remainder xe over the height h,
// biased by -h, so that no error accumulates over any number of rows. The
// arithmetic is 64-bit (products 128-bit) so that any pair of fixed points
// is stepped exactly.
#pragma once

#include <climits>
#include <cstdint>

#include "device/device.h"

namespace qx_trap {

inline std::int64_t floor_div(__int128 a, std::int64_t b)
{
    if (a >= INT64_MIN && a <= INT64_MAX && b != -1) {
        // The common case in 64 bits, which divide much faster.
        const std::int64_t a64 = (std::int64_t)a;
        std::int64_t q64 = a64 / b;
        if ((a64 % b != 0) && ((a64 < 0) != (b < 0)))
            --q64;
        return q64;
    }
    __int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return (std::int64_t)q;
}
inline std::int64_t floor_mod(__int128 a, std::int64_t b)
{
    return (std::int64_t)(a - (__int128)floor_div(a, b) * b);
}

// A device column or row as an int, kept far enough inside the int range
// that a width computed from two of them cannot overflow.
inline int clamp_coord(std::int64_t v)
{
    constexpr std::int64_t lim = INT_MAX / 2;
    return (int)(v < -lim ? -lim : v > lim ? lim : v);
}

// x values are kept within this bound: beyond it nothing is on the device
// and the columns are clamped anyway.
inline constexpr std::int64_t x_limit = (std::int64_t)1 << 60;
inline std::int64_t clamp_x(__int128 v)
{
    return (std::int64_t)(v < -x_limit ? -x_limit : v > x_limit ? x_limit : v);
}

// The same as clamp_x for a value already in 64 bits.
inline std::int64_t clamp_x64(std::int64_t v)
{
    return v < -x_limit ? -x_limit : v > x_limit ? x_limit : v;
}

// floor(a / b) for b > 0, with the remainder a - b * floor(a / b) in *prem
// (0 <= *prem < b).
inline std::int64_t floor_divmod(std::int64_t a, std::int64_t b, std::int64_t *prem)
{
    std::int64_t q = a / b, r = a % b;
    if (r < 0) {
        --q;
        r += b;
    }
    *prem = r;
    return q;
}

// |ys| and |sq| below this keep an edge's set-up in 64 bits.
inline constexpr std::int64_t short_ys = (std::int64_t)1 << 31;

struct Edge {
    std::int64_t h;   // height of the edge
    std::int64_t sq;  // floor(dx / h)
    std::int64_t sr;  // dx - sq * h, 0 <= sr < h
    std::int64_t x;   // floor(X) + 127 during set-up, + 128 while stepping
    std::int64_t xe;  // remainder of X over h, biased by -h
    std::int64_t rq;  // whole part of the x increment per row
    std::int64_t rr;  // its remainder over h
    std::int64_t fx;  // the fractional step added at set-up
    bool vertical;    // crosses no pixel centre between its end points

    // The edge's x at height ymin. An edge that crosses no pixel centre in x
    // is taken as vertical at its start; so is one without height, which
    // has no slope.
    void setup(const qm_fixed_edge &e, std::int64_t ymin)
    {
        const std::int64_t sx = e.start.x, ex = e.end.x;
        h = (std::int64_t)e.end.y - e.start.y;
        x = sx + 127;
        fx = 0;
        sq = sr = 0;
        const std::int64_t ys = ymin - e.start.y;
        vertical = ((sx + 127) & ~(std::int64_t)255) == ((ex + 127) & ~(std::int64_t)255) || h <= 0;
        if (!vertical) {
            const std::int64_t dx = ex - sx;
            sq = floor_div(dx, h);
            sr = dx - sq * h;
            if (ys > -short_ys && ys < short_ys && sq > -short_ys && sq < short_ys) {
                // The usual case: every product and sum below fits in 64
                // bits (|ys|, |sq| < 2^31 and 0 <= sr < h < 2^32), each
                // quotient and remainder from one division.
                std::int64_t r;
                fx = floor_divmod(ys * sr, h, &r);
                x = clamp_x64(x + ys * sq + fx);
                if (sr != 0) {
                    std::int64_t r256;
                    rq = 256 * sq + floor_divmod(256 * sr, h, &r256);
                    rr = r256;
                    xe = r - h;
                    x += 1;
                    return;
                }
            } else {
                fx = floor_div((__int128)ys * sr, h);
                x = clamp_x((__int128)x + (__int128)ys * sq + fx);
            }
        }
        if (sr == 0) {
            rq = 256 * sq;
            rr = 0;
            xe = -h;
        } else {
            rq = 256 * sq + floor_div((__int128)256 * sr, h);
            rr = floor_mod((__int128)256 * sr, h);
            xe = floor_mod((__int128)ys * sr, h) - h;
        }
        x += 1;
    }
    // The smallest column whose centre is at or right of X.
    std::int64_t col() const
    {
        if ((x & 255) == 0 && xe == -h)
            return (x - 256) >> 8;
        return x >> 8;
    }
    // X exactly on the fixed grid.
    bool on_grid() const { return xe == -h; }
    void step()
    {
        // |x| <= 2^60 + 1 and |rq| < 2^42: the sum fits in 64 bits.
        x = clamp_x64(x + rq);
        if (rr != 0) {
            xe += rr;
            if (xe >= 0) {
                xe -= h;
                x += 1;
            }
        }
    }
};

}  // namespace qx_trap
