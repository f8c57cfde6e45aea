// Shared by the interpolation tests and the benchmark: callbacks and a
// double-precision reference of what the kernels compute.
#pragma once

#include <algorithm>
#include <cmath>

#include "interpolation/imdi.h"

namespace imdi_test {

inline double identity_curve(void *, int, double x) { return x; }

// The builder's clamp and rounding: [0, 1], not-a-number as 0; x + 0.5 truncated.
inline double clamp01(double x) { return !(x >= 0.0) ? 0.0 : x > 1.0 ? 1.0 : x; }
inline long long rnd(double x) { return static_cast<long long>(x + 0.5); }

// The builder's grid cell of an input in 0..1: base point g and fraction f.
inline void grid_cell(double x, int res, int *g, double *f)
{
    const double y = x * (res - 1);
    int gi = static_cast<int>(std::floor(y));
    if (gi >= res - 1)
        gi = res - 2;
    *g = gi;
    *f = y - gi;
}

// Kuhn-simplex interpolation at x (n_in values in 0..1) of the grid function
// sampled, unquantised but clamped, at res points per axis: from the base
// point of x's cell, one axis step at a time in order of decreasing fraction.
inline void kuhn_reference(int n_in, int n_out, int res, qx_interp::imdi_grid_fn fn, void *ctx,
                           const double *x, double *out)
{
    int c[8], order[8];
    double f[8], in[8], val[8];
    for (int e = 0; e < n_in; ++e) {
        grid_cell(x[e], res, &c[e], &f[e]);
        order[e] = e;
    }
    std::stable_sort(order, order + n_in, [&](int a, int b) { return f[a] > f[b]; });
    for (int i = 0; i < n_out; ++i)
        out[i] = 0.0;
    auto add = [&](double weight) {
        if (weight == 0.0)
            return;
        for (int e = 0; e < n_in; ++e)
            in[e] = double(c[e]) / double(res - 1);
        fn(ctx, val, in);
        for (int i = 0; i < n_out; ++i)
            out[i] += weight * clamp01(val[i]);
    };
    add(1.0 - f[order[0]]);
    for (int k = 0; k < n_in; ++k) {
        ++c[order[k]];
        add(f[order[k]] - (k + 1 < n_in ? f[order[k + 1]] : 0.0));
    }
}

}  // namespace imdi_test
