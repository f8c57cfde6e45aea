// The patch, wedge, triangle and quadrangle machinery of the shading engine.
// A patch (four cubic sides, optionally four interior poles) becomes a 4 x 4
// grid of poles, is halved along v and then along u into quadrangles, and
// each quadrangle is painted in one colour or as linear-colour triangles;
// triangles go whole to the device or are cut into constant-colour
// trapezoids. Wedge vertex lists record where the pieces on either side of a
// shared side divided it, so that the thin gaps between pieces of different
// depths are painted; one-pixel edge bands cover the seams between patches.
//
// Everything is in fixed device coordinates. Temporary colours come from the
// fill state's colour stack and wedge vertices from its pool: painting
// allocates nothing (but the coverage path a device may ask for).
#pragma once

#include "shading/shade_fill.h"
#include "shading/shade_mesh.h"

struct qm_fill_attributes;

// ---- Patch data ---------------------------------------------------------------------------

// A corner of a patch: its point and its colour as read (with a Function,
// cc[0] and cc[1] are the Function's inputs).
struct curve_vertex_t {
    qm_fixed_point p;
    float cc[QM_CLIENT_COLOR_MAX_COMPONENTS];
};

// One side of a patch: its starting corner and its two control points in
// the order of travel; a straight side is drawn as a line in coverage paths.
struct mesh_curve_t {
    curve_vertex_t vertex;
    qm_fixed_point control[2];
    int straight;
};

// The 4 x 4 poles of a tensor patch (i along v, j along u) and its corner
// colours: c[0][0] at pole[0][0], c[0][1] at pole[0][3], c[1][0] at
// pole[3][0], c[1][1] at pole[3][3]. The caller owns the colours.
struct tensor_patch_rec_t {
    qm_fixed_point pole[4][4];
    patch_color_rec_t *c[2][2];
};

// A point into the curve's vertex, then its two control points.
int shade_next_curve(shade_data_stream_t *cs, mesh_curve_t *curve);
// The next patch of a Coons (interior none) or tensor mesh: 0 read, 1 at the
// end of the data before a flag, or an error. A patch that shares a side with
// the one before takes it from curve as left by the previous call; a first
// patch that asks for a shared side is a rangecheck.
int shade_next_patch(shade_data_stream_t *cs, int BitsPerFlag, mesh_curve_t curve[4],
                     qm_fixed_point interior[4]);
// Halves the cubic curve pole[0], pole[step], pole[2 step], pole[3 step] at
// t = 1/2 into q0 and q1 (written with the same step), rounding up.
void split_curve_s(const qm_fixed_point *pole, qm_fixed_point *q0, qm_fixed_point *q1, int step);
inline void split_curve(const qm_fixed_point pole[4], qm_fixed_point q0[4], qm_fixed_point q1[4])
{
    split_curve_s(pole, q0, q1, 1);
}
// The patch colour from the floats read for a corner.
void patch_set_color(const patch_fill_state_t *pfs, patch_color_rec_t *c, const float *cc);
// Fills p (whose colour pointers are set) from the four sides and the
// interior poles (none: a Coons patch, its interior poles made from the
// sides). 0 or the Function's error.
int make_tensor_patch(const patch_fill_state_t *pfs, tensor_patch_rec_t *p,
                      const mesh_curve_t curve[4], const qm_fixed_point *interior);
// Whether the rows of poles bend in opposite directions.
bool is_x_bended(const tensor_patch_rec_t *p);

// ---- Wedges and edge bands ---------------------------------------------------------------

// Records that the side pole0-pole1 of l was divided at pm and makes s the
// half from pole0 to pm (forth) or from pm to pole1. 0 or unregistered.
int make_wedge_median(patch_fill_state_t *pfs, wedge_vertex_list_t *s, wedge_vertex_list_t *l,
                      bool forth, const qm_fixed_point *pole0, const qm_fixed_point *pole1,
                      const qm_fixed_point *pm);
// Paints the wedges of a side, c0 at its first element and c1 at its last.
int fill_wedge_from_list(patch_fill_state_t *pfs, const wedge_vertex_list_t *l,
                         const patch_color_rec_t *c0, const patch_color_rec_t *c1);
// Paints the list's wedges and returns its elements to the pool.
int terminate_wedge_vertex_list(patch_fill_state_t *pfs, wedge_vertex_list_t *l,
                                const patch_color_rec_t *c0, const patch_color_rec_t *c1);
// Closes a list that the second piece took over (last-side set; else
// nothing): its wedges painted (cb at its first element, ca at its last),
// its inner elements given back, its ends made neighbours.
int close_wedge_vertex_list(patch_fill_state_t *pfs, wedge_vertex_list_t *l,
                            const patch_color_rec_t *ca, const patch_color_rec_t *cb);
// Moves a half-side list h made by make_wedge_median to the other half of
// its parent list l.
void advance_wedge_half(wedge_vertex_list_t *h, const wedge_vertex_list_t *l);
// Paints the thin trapezoid between q[0]->q[1] and q[2]->q[3] from ybot (c0)
// to ytop (c1).
int wedge_trap_decompose(patch_fill_state_t *pfs, const qm_fixed_point q[4], fixed ybot, fixed ytop,
                         const patch_color_rec_t *c0, const patch_color_rec_t *c1, bool swap_axes,
                         bool self_intersecting);
// The wedges between a cubic curve and its ka chords (ka a power of 2, >= 2).
int wedge_by_triangles(patch_fill_state_t *pfs, int ka, const qm_fixed_point pole[4],
                       const patch_color_rec_t *c0, const patch_color_rec_t *c1);
// Wedge type bits of fill_wedges.
enum : int { QX_WEDGE_INTERPATCH = 1, QX_WEDGE_INTERIOR = 2 };
// The edge band and the wedges along the curve pole[0], pole[step],
// pole[2 step], pole[3 step], sampled ka and kb times by the pieces on its
// two sides.
int fill_wedges(patch_fill_state_t *pfs, int ka, int kb, const qm_fixed_point *pole, int step,
                const patch_color_rec_t *c0, const patch_color_rec_t *c1, int wedge_type);
// The band one pixel wide along p0-p1, its colour going from c0 to c1.
int mesh_padding(patch_fill_state_t *pfs, const qm_fixed_point *p0, const qm_fixed_point *p1,
                 const patch_color_rec_t *c0, const patch_color_rec_t *c1);
// The thin triangle between the segment q0-q1 and a point q2 near it.
int fill_thin_triangle(patch_fill_state_t *pfs, const color_vertex_t *q0, const color_vertex_t *q1,
                       const color_vertex_t *q2);

// ---- Triangles ----------------------------------------------------------------------------

// Fills the triangle; l01, l12 and l20 are the wedge lists of its edges,
// owned and finished by the caller.
int fill_triangle(patch_fill_state_t *pfs, const color_vertex_t *p0, const color_vertex_t *p1,
                  const color_vertex_t *p2, wedge_vertex_list_t *l01, wedge_vertex_list_t *l12,
                  wedge_vertex_list_t *l20);
// Fills the triangle in one colour (a quarter each of p0 and p1, half of p2).
int constant_color_triangle(patch_fill_state_t *pfs, const color_vertex_t *p0,
                            const color_vertex_t *p1, const color_vertex_t *p2);
// fill_triangle with three lists of its own, finished afterwards.
int small_mesh_triangle(patch_fill_state_t *pfs, const color_vertex_t *p0, const color_vertex_t *p1,
                        const color_vertex_t *p2);
// One triangle of a mesh shading, with its coverage path for a device that
// asks for the shaded area.
int mesh_triangle(patch_fill_state_t *pfs, const color_vertex_t *p0, const color_vertex_t *p1,
                  const color_vertex_t *p2);
// The command-list playback of a linear-colour triangle on the fill state
// that fa names: colours are the device's components as 31-bit fractions.
int qx_fill_triangle_small(qx_device *dev, const qm_fill_attributes *fa, const qm_fixed_point *p0,
                           const qm_fixed_point *p1, const qm_fixed_point *p2, const int *c0,
                           const int *c1, const int *c2);
// A quadrangle as four triangles around its centre.
int triangles4(patch_fill_state_t *pfs, const quad_patch_t *p);

// ---- Quadrangles and patches --------------------------------------------------------------

// Paints a quadrangle of the patch engine, dividing it while it is big and
// its colour is not known to be linear enough.
int fill_quadrangle(patch_fill_state_t *pfs, const quad_patch_t *p, bool big);
// The pieces a cubic curve (poles step apart) needs, a power of 2: by the
// flatness, and so that no piece has more than 512 pixels of control polygon.
int patch_curve_samples(const patch_fill_state_t *pfs, const qm_fixed_point *pole, int step);
// Fills one patch: four sides, and four interior poles or none.
int patch_fill(patch_fill_state_t *pfs, const mesh_curve_t curve[4],
               const qm_fixed_point *interior);

// ---- Shared small helpers -----------------------------------------------------------------

// The midpoint of a and b, the sum halved toward zero (computed wide).
inline qm_fixed_point patch_midpoint(const qm_fixed_point &a, const qm_fixed_point &b)
{
    return {(fixed)(((std::int64_t)a.x + b.x) / 2), (fixed)(((std::int64_t)a.y + b.y) / 2)};
}
// The largest coordinate extent of the segment a-b, held to the fixed range.
fixed patch_segment_extent(const qm_fixed_point &a, const qm_fixed_point &b);
// The wedge list's first and last elements, with the last-side flag clear.
inline void init_wedge_vertex_list(wedge_vertex_list_t *l, int n)
{
    for (int i = 0; i < n; ++i)
        l[i] = {0, nullptr, nullptr};
}
// The fill state's own linear-colour test of the device: 1 when the device's
// encoding is separable and linear and it is not halftoned.
bool patch_device_is_linear(const patch_fill_state_t *pfs);
// Asks the device whether it wants the shaded area as paths (query 4).
bool patch_device_wants_area(const patch_fill_state_t *pfs);
// Whether the box lo-hi meets the fill rectangle; sets *inside when it lies
// wholly in it.
bool patch_box_meets_rect(const patch_fill_state_t *pfs, const qm_fixed_rect &box, bool *inside);
