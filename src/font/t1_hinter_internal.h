// Shared arithmetic and helpers of the hinter's files; not for other folders.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "font/t1_hinter.h"

// Glyph-space values are kept within +-2^30 so that their differences fit 32 bits.
inline constexpr std::int64_t t1_glyph_clamp = (std::int64_t)1 << 30;

inline t1_glyph_space_coord t1_clamp_glyph(std::int64_t v)
{
    return (t1_glyph_space_coord)(v > t1_glyph_clamp    ? t1_glyph_clamp
                                  : v < -t1_glyph_clamp ? -t1_glyph_clamp
                                                        : v);
}

// An arithmetic shift right by n; a negative n shifts left.
inline std::int64_t t1_shift(std::int64_t v, int n)
{
    if (n >= 0)
        return n >= 63 ? (v < 0 ? -1 : 0) : v >> n;
    n = -n;
    if (n > 30)
        n = 30;
    return (std::int64_t)((std::uint64_t)v << n);
}

// (a * b) >> n without overflow, saturated to +-2^62.
inline std::int64_t t1_mul_shift(std::int64_t a, std::int64_t b, int n)
{
    __int128 p = ((__int128)a * b) >> n;
    const __int128 lim = (__int128)1 << 62;
    return (std::int64_t)(p > lim ? lim : p < -lim ? -lim : p);
}

// p / 4096 rounded half up.
inline std::int64_t t1_round_product(std::int64_t p) { return ((p >> 11) + 1) >> 1; }

// Glyph offset to hinter space (no origin).
void t1_hinter__g2o(const t1_hinter *h, std::int64_t gx, std::int64_t gy, std::int64_t *ox,
                    std::int64_t *oy);
// Hinter-space offset back to glyph space through the inverse matrix.
void t1_hinter__o2g(const t1_hinter *h, std::int64_t ox, std::int64_t oy, std::int64_t *gx,
                    std::int64_t *gy);
// A hinter-space value to a device fixed distance (no origin), saturating.
std::int64_t t1_hinter__o2d(const t1_hinter *h, std::int64_t o);
// A glyph point to device coordinates (doubles for unusable matrices).
void t1_hinter__g2d(const t1_hinter *h, t1_glyph_space_coord gx, t1_glyph_space_coord gy, fixed *dx,
                    fixed *dy);
// Doubles the import limit (dropping matrix bits) until |v| is below it.
void t1_hinter__import(t1_hinter *h, std::int64_t v);

// Contour geometry: the walkable poles of contour ci are first..end-1 (end is
// the closepath pole of a closed contour, the pole count for the open one).
inline int t1_contour_first(const t1_hinter *h, int ci) { return h->contour[ci]; }
inline int t1_contour_end(const t1_hinter *h, int ci)
{
    return ci < h->contour_count ? h->contour[ci + 1] - 1 : h->pole_count;
}
inline int t1_next_pole(const t1_hinter *h, int i)
{
    int ci = h->pole[i].contour_index;
    int first = t1_contour_first(h, ci), end = t1_contour_end(h, ci);
    return i + 1 >= end ? first : i + 1;
}
inline int t1_prev_pole(const t1_hinter *h, int i)
{
    int ci = h->pole[i].contour_index;
    int first = t1_contour_first(h, ci), end = t1_contour_end(h, ci);
    return i <= first ? (end > first ? end - 1 : first) : i - 1;
}

// Makes room for one more element in an array that starts in its in-record
// block; 0 or VMerror.
int t1_hinter__grow(t1_hinter *h, void **parray, const void *inrec, int *pmax, int needed, int step,
                    std::size_t elem_size, const char *cname);

template <class T>
inline int t1_hinter__ensure(t1_hinter *h, T **parray, const T *inrec, int *pmax, int needed,
                             int step, const char *cname)
{
    if (needed <= *pmax)
        return 0;
    void *p = *parray;
    int code = t1_hinter__grow(h, &p, inrec, pmax, needed, step, sizeof(T), cname);
    *parray = (T *)p;
    return code;
}

// Stems and zones (t1_hinter_stems.cpp).
int t1_hinter__set_alignment_zones(t1_hinter *h, const float *values, int count, int type,
                                   bool family);
int t1_hinter__set_stem_snap(t1_hinter *h, const float *values, int count, int hv);
bool t1_hinter__is_stem_boundary_near(const t1_hinter *h, const t1_hint *hint,
                                      t1_glyph_space_coord g, int boundary);
int t1_hinter__is_stem_hint_applicable(const t1_hinter *h, const t1_hint *hint, int pole_index,
                                       int *quality);
void t1_hinter__compute_real_boundaries(t1_hinter *h);
int t1_hinter_compute_stem_snap_range_hv(t1_hinter *h, int hv);
void t1_hinter__align_stem_width(const t1_hinter *h, t1_glyph_space_coord *pw, const t1_hint *hint);
void t1_hinter__align_to_grid__general(const t1_hinter *h, std::int64_t unit,
                                       t1_glyph_space_coord gx, t1_glyph_space_coord gy,
                                       std::int64_t *pdx, std::int64_t *pdy);
void t1_hinter__align_to_grid__final(const t1_hinter *h, t1_glyph_space_coord *px,
                                     t1_glyph_space_coord *py, std::int64_t dx, std::int64_t dy);
void t1_hinter__align_to_grid(const t1_hinter *h, std::int64_t unit, t1_glyph_space_coord *px,
                              t1_glyph_space_coord *py);
void t1_hinter__align_stem_edges(t1_hinter *h);
void t1_hinter__align_common_edges(t1_hinter *h);
void t1_hinter__compute_opposite_stem_coords(t1_hinter *h);

// Glyph end (t1_hinter_end.cpp) and contour directions (t1_hinter_contours.cpp).
int t1_hinter__align_stem_poles(t1_hinter *h);
void t1_hinter__process_dotsections(t1_hinter *h);
void t1_hinter__interpolate_other_poles(t1_hinter *h);
int t1_hinter__export(t1_hinter *h);
void t1_hinter__fix_contour_signs(t1_hinter *h);
int t1_hinter__compact_flex(t1_hinter *h, int contour_beg, int contour_end, int pole_beg,
                            int pole_end);

// Curve tests of the contour fixer, on glyph-space points.
double curve_winding_angle_rec(int depth, std::int64_t x0, std::int64_t y0, std::int64_t x1,
                               std::int64_t y1, std::int64_t x2, std::int64_t y2, std::int64_t x3,
                               std::int64_t y3);
int curve_log2_samples(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                       std::int64_t x2, std::int64_t y2, std::int64_t x3, std::int64_t y3);
int bar_samples(std::int64_t dx, std::int64_t dy);
// Whether the curve starting at curve_pole crosses the line starting at
// line_pole (1) or not (0); touching counts.
int t1_hinter__intersect_curve_bar(const t1_hinter *h, int curve_pole, int line_pole);
