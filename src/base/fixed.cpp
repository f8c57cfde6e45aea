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

int qx_point_to_fixed_path(double x, double y, bool clamp_coordinates, qm_fixed_point *out)
{
    if (fixed_fits(x) && fixed_fits(y)) {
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
