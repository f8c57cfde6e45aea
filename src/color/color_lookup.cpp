// Colour lookup tables of bytes evaluated at fixed-point coordinates: the
// multilinear interpolation the CIE rendering path uses and a nearest-entry
// lookup. Integer arithmetic with 8-bit fractions, no allocation.
#include <cstdint>

#include "color/cie_space.h"

namespace {

// The index part of a coordinate within 0..dim − 1 and its fraction (none
// at either end, so that no entry beyond the table is read).
void split(fixed x, int dim, int *index, int *fraction)
{
    int i = x >> 8;
    int f = x & 255;
    if (i < 0) {
        i = 0;
        f = 0;
    } else if (i >= dim - 1) {
        if (i > dim - 1)
            f = 0;
        i = dim - 1;
    }
    *index = i < 0 ? 0 : i;
    *fraction = f;
}

inline frac lerp(int a, int b, int f) { return (frac)(a + (((b - a) * f) >> 8)); }

void interpolate3(const fixed *pi, const color_lookup_table *pclt, frac *pv, fixed weight)
{
    const int m = pclt->m;
    const int *dims = pclt->dims;
    int ia, fa, ib, fb, ic, fc;
    split(pi[0], dims[0], &ia, &fa);
    split(pi[1], dims[1], &ib, &fb);
    split(pi[2], dims[2], &ic, &fc);
    const int dc = ic == dims[2] - 1 ? 0 : m;
    const int db = ib == dims[1] - 1 ? 0 : m * dims[2];
    const int o = m * (ib * dims[2] + ic);
    const byte *p0 = pclt->table[ia].data + o;
    const byte *p1 = ia == dims[0] - 1 ? p0 : pclt->table[ia + 1].data + o;
    for (int j = 0; j < m; ++j) {
        const frac x0 = lerp(qx_byte2frac(p0[j]), qx_byte2frac(p0[j + dc]), fc);
        const frac x1 = lerp(qx_byte2frac(p0[j + db]), qx_byte2frac(p0[j + db + dc]), fc);
        const frac y0 = lerp(qx_byte2frac(p1[j]), qx_byte2frac(p1[j + dc]), fc);
        const frac y1 = lerp(qx_byte2frac(p1[j + db]), qx_byte2frac(p1[j + db + dc]), fc);
        const frac p = lerp(x0, x1, fb);
        const frac q = lerp(y0, y1, fb);
        const frac r = lerp(p, q, fa);
        pv[j] = weight >= 256 ? r : (frac)(pv[j] + (((r - pv[j]) * weight) >> 8));
    }
}

int nearest(fixed x, int dim)
{
    const int i = (x + 128) >> 8;
    return i < 0 ? 0 : i >= dim ? dim - 1 : i;
}

}  // namespace

namespace {

// A table with an input of no entries has nothing to read: its outputs are 0.
bool empty(const color_lookup_table *pclt, frac *pv)
{
    const int n = pclt->n <= 3 ? 3 : 4;
    for (int k = 0; k < n; ++k)
        if (pclt->dims[k] < 1) {
            for (int j = 0; j < pclt->m; ++j)
                pv[j] = 0;
            return true;
        }
    return false;
}

}  // namespace

void interpolate_accum(const fixed *pi, const color_lookup_table *pclt, frac *pv, fixed weight)
{
    if (empty(pclt, pv))
        return;
    if (pclt->n <= 3) {
        interpolate3(pi, pclt, pv, weight);
        return;
    }
    int ia, fa;
    split(pi[0], pclt->dims[0], &ia, &fa);
    // Two 3-input tables, the second blended in by the first input's fraction.
    color_lookup_table sub = {3,
                              {pclt->dims[1], pclt->dims[2], pclt->dims[3], 0},
                              pclt->m,
                              pclt->table + ia * pclt->dims[1]};
    interpolate3(pi + 1, &sub, pv, 256);
    if (ia != pclt->dims[0] - 1) {
        sub.table += pclt->dims[1];
        interpolate3(pi + 1, &sub, pv, fa);
    }
}

void qx_color_interpolate_linear(const fixed *pi, const color_lookup_table *pclt, frac *pv)
{
    interpolate_accum(pi, pclt, pv, 256);
}

void qx_color_interpolate_nearest(const fixed *pi, const color_lookup_table *pclt, frac *pv)
{
    if (empty(pclt, pv))
        return;
    const int m = pclt->m;
    const int *dims = pclt->dims;
    const byte *p;
    if (pclt->n > 3) {
        const int i0 = nearest(pi[0], dims[0]), i1 = nearest(pi[1], dims[1]);
        const int i2 = nearest(pi[2], dims[2]), i3 = nearest(pi[3], dims[3]);
        p = pclt->table[i0 * dims[1] + i1].data + m * (i2 * dims[3] + i3);
    } else {
        const int i0 = nearest(pi[0], dims[0]), i1 = nearest(pi[1], dims[1]);
        const int i2 = nearest(pi[2], dims[2]);
        p = pclt->table[i0].data + m * (i1 * dims[2] + i2);
    }
    for (int j = 0; j < m; ++j)
        pv[j] = qx_byte2frac(p[j]);
}
