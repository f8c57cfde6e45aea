// What the shading renderers share: the start and end of one fill state and
// the straight-sided patches of types 1 to 3.
#pragma once

#include "shading/shade_patch.h"

// shade_init_fill_state with the Function and the clip box, then
// init_patch_fill_state and the may-self-intersect flag cleared. An error
// has ended the state (and released its ICC link) when it is returned.
int shade_begin_fill_state(patch_fill_state_t *pfs, const qm_shading_t *psh,
                           const qm_function_t *pfn, const qm_fixed_rect *clip_rect, qx_device *dev,
                           qm_imager_state *pis);
// Ends the state and releases its ICC link: code, or unregistered when the
// colour stack was left unbalanced.
int shade_end_fill_state(patch_fill_state_t *pfs, int code);
// Four straight sides through the corners pts, the control points at a third
// and two thirds of each side; t holds each corner's colour parameters.
void shade_straight_curves(mesh_curve_t curve[4], const qm_fixed_point pts[4], const float t[4][2]);

// ---- Radial shadings ------------------------------------------------------------------

// (x, y) through the matrix into fixed coordinates, each held within 1000
// pixels of the ends of the fixed range.
void qm_point_transform2fixed_clamped(const qm_matrix_fixed *pmat, double x, double y,
                                      qm_fixed_point *ppt);
// The largest distance from (x, y) to a corner of the rectangle.
double R_rect_radius(const qm_rect *rect, double x, double y);
// The circle of the cone from circle 0 through circle 1 that lies beyond the
// rectangle (or the apex, radius 0, when the cone closes first); unregistered
// for a cone parallel to the rectangle's side it is measured against.
int R_outer_circle(const qm_rect *rect, double x0, double y0, double r0, double x1, double y1,
                   double r1, double *x2, double *y2, double *r2);
// What a small rectangle of a radial shading needs: the rectangle in one
// constant colour (const_t 0 for t0, 1 for t1, -1 none), or the extension
// before, annuli over [a, b] of s, and the extension after.
struct radial_span_plan_t {
    int const_t;
    bool before, after;
    int n_annuli;
    double a[2], b[2];
};
// 1 with the plan, or 0 when the range of s cannot be worked out and
// everything is to be painted.
int radial_span_plan(const qm_rect *rect, const float Coords[6], const int Extend[2],
                     radial_span_plan_t *plan);
