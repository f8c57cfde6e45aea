#include "base/fixed.h"

#include <cmath>

#include "base/errors.h"

// One coordinate under limit clamping: saturated 1000 pixels inside the fixed
// range, or truncated (not rounded) when in range.
static fixed clamp_coordinate(double v)
{
    if (v > max_float_clamped)
        return max_fixed_clamped;
    if (v < -max_float_clamped)
        return -max_fixed_clamped;
    return float2fixed(v);
}

// Whether v rounds to a fixed: just under 2^23 the rounding reaches 2^31.
static bool rounds_to_fixed(double v) { return fixed_fits(v) && v * 256.0 + 0.5 < 2147483648.0; }

int qx_point_to_fixed_path(double x, double y, bool clamp_coordinates, qm_fixed_point *out)
{
    if (rounds_to_fixed(x) && rounds_to_fixed(y)) {
        out->x = float2fixed_rounded(x);
        out->y = float2fixed_rounded(y);
        return 0;
    }
    // A NaN has no fixed value to clamp to.
    if (!clamp_coordinates || std::isnan(x) || std::isnan(y))
        qm_return_error(qm_error_limitcheck);
    out->x = clamp_coordinate(x);
    out->y = clamp_coordinate(y);
    return 0;
}
