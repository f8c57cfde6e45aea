// Arithmetic helpers the geometry code needs from the base library.
// STAND-IN: replaced by fixed_mult_quo and qm_sincos_degrees of the base
// utilities once they are on main.
#pragma once

#include <cmath>
#include <cstdint>

#include "gfx/fixed.h"

namespace qx_arith {

// floor(a x b / c), exact also when a x b does not fit in 32 bits; b is not
// negative and c is not 0.
inline fixed fixed_mult_quo(fixed a, fixed b, fixed c)
{
    if (b < (1 << 21) || (a > -(1 << 21) && a < (1 << 21)))
        return (fixed)std::floor((double)a * b / c);
    double q = std::floor(((double)a * b + 2048) / c);
    fixed qi = (fixed)q;
    fixed rem = (fixed)((std::uint32_t)a * (std::uint32_t)b - (std::uint32_t)qi * (std::uint32_t)c);
    return rem < 0 ? qi - 1 : qi;
}

struct sincos {
    double sin, cos;
    bool exact;
};

// Sine and cosine of an angle in degrees, exactly 0, 1 or -1 at multiples of 90.
inline void sincos_degrees(double angle, sincos *out)
{
    double k = angle / 90.0;
    if (k == std::floor(k) && std::isfinite(k)) {
        static const double s[4] = {0, 1, 0, -1}, c[4] = {1, 0, -1, 0};
        int i = (int)std::fmod(k, 4.0) & 3;
        out->sin = s[i];
        out->cos = c[i];
        out->exact = true;
    } else {
        double r = angle * (M_PI / 180.0);
        out->sin = std::sin(r);
        out->cos = std::cos(r);
        out->exact = false;
    }
}

} // namespace qx_arith
