// Transformation matrices, point and rectangle transforms, the conversion of
// points to fixed device coordinates and the compact byte form of a matrix.
// Every function returns 0 or a negative error code unless noted.
#pragma once

#include "base/fixed.h"

// PostScript's [a b c d tx ty]: (x, y) maps to
// (x*xx + y*yx + tx, x*xy + y*yy + ty).
struct qm_matrix {
    float xx, xy, yx, yy, tx, ty;
};

struct qm_matrix_double {
    double xx, xy, yx, yy, tx, ty;
};

// A matrix with its translation also in fixed device coordinates; the form of
// the CTM and the character matrix.
struct qm_matrix_fixed : qm_matrix {
    fixed tx_fixed, ty_fixed;
    int txy_fixed_valid;
};

// Integer coefficients for transforming fixed coordinates with one integer
// multiply per term: each linear element scaled by a common power of two.
struct fixed_coeff {
    std::int32_t xx, xy, yx, yy;
    int skewed;
    int shift;
    int max_bits;
    fixed round;
};

extern const qm_matrix qm_identity_matrix;

// Both off-diagonal (diagonal) or both diagonal (anti-diagonal) elements are
// zero; -0.0 counts as zero.
inline bool qm_matrix_is_diagonal(const qm_matrix *m) { return m->xy == 0 && m->yx == 0; }

inline bool qm_matrix_is_antidiagonal(const qm_matrix *m) { return m->xx == 0 && m->yy == 0; }

void qm_make_identity(qm_matrix *out);
int qm_make_translation(double dx, double dy, qm_matrix *out);
int qm_make_scaling(double sx, double sy, qm_matrix *out);
// [cos sin -sin cos 0 0], exact at multiples of 90 degrees.
int qm_make_rotation(double angle, qm_matrix *out);

// out = m1 x m2 (m1 applied first); out may be either operand.
int qm_matrix_multiply(const qm_matrix *m1, const qm_matrix *m2, qm_matrix *out);
int qm_matrix_multiply_double(const qm_matrix_double *m1, const qm_matrix *m2,
                              qm_matrix_double *out);

// undefinedresult (-23) for a singular matrix, leaving out untouched; out may be m.
int qm_matrix_invert(const qm_matrix *m, qm_matrix *out);
int qm_matrix_invert_to_double(const qm_matrix *m, qm_matrix_double *out);

// out = T(dx, dy) x m, S(sx, sy) x m, R(angle) x m; out may be m.
int qm_matrix_translate(const qm_matrix *m, double dx, double dy, qm_matrix *out);
int qm_matrix_scale(const qm_matrix *m, double sx, double sy, qm_matrix *out);
int qm_matrix_rotate(const qm_matrix *m, double angle, qm_matrix *out);

int qm_point_transform(double x, double y, const qm_matrix *m, qm_point *out);
int qm_point_transform_inverse(double x, double y, const qm_matrix *m, qm_point *out);
// Distances ignore the translation.
int qm_distance_transform(double dx, double dy, const qm_matrix *m, qm_point *out);
int qm_distance_transform_inverse(double dx, double dy, const qm_matrix *m, qm_point *out);

int qm_points_bbox(const qm_point pts[4], qm_rect *out);
// Bounding box of the four transformed corners; out may be the input.
int qm_bbox_transform(const qm_rect *in, const qm_matrix *m, qm_rect *out);
// The four transformed corners: (p.x,p.y), (p.x,q.y), (q.x,p.y), (q.x,q.y).
int qm_bbox_transform_only(const qm_rect *in, const qm_matrix *m, qm_point out[4]);
int qm_bbox_transform_inverse(const qm_rect *in, const qm_matrix *m, qm_rect *out);

// Copies m and, when its translation fits, puts the translation on the 1/256
// grid and stores it in fixed as well. Always 0.
int qm_matrix_fixed_from_matrix(qm_matrix_fixed *out, const qm_matrix *m);

// Points and distances to fixed device coordinates; limitcheck (-13) on overflow.
int qm_point_transform2fixed(const qm_matrix_fixed *m, double x, double y, qm_fixed_point *out);
int qm_point_transform2fixed_rounding(const qm_matrix_fixed *m, double x, double y,
                                      qm_fixed_point *out);
int qm_distance_transform2fixed(const qm_matrix_fixed *m, double dx, double dy,
                                qm_fixed_point *out);

void qx_matrix_to_fixed_coeff(const qm_matrix *m, fixed_coeff *fc, int max_bits);
// value x coeff scaled back by the coefficients' common shift.
fixed fixed_coeff_mult(fixed value, std::int32_t coeff, const fixed_coeff *fc, int maxb);

// The compact encoding (1 to 25 bytes): a control byte, then the stored
// elements as host-order IEEE single floats. Encodes into buf (at least
// qx_matrix_max_encoded bytes) and returns the length; stream/stream_matrix.h
// writes and reads it on streams.
inline constexpr int qx_matrix_max_encoded = 25;
int qx_matrix_encode(const qm_matrix *m, unsigned char *buf);
