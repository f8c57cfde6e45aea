/*
 * Builds, multiplies and inverts six-element matrices, maps points, distances and rectangles
 * through them, and converts results to fixed coordinates, integer coefficients or bytes. Points
 * are row vectors, so in a product the left matrix acts first. Most operations copy their input or
 * finish computing before they write, which lets output and input be the same object. Rectangle
 * transforms run the point transforms over four corners and take the extremes. For fixed output,
 * qm_matrix_fixed_from_matrix must prepare the matrix before the point transforms use its fixed
 * translation, and qx_matrix_to_fixed_coeff must fill the record that fixed_coeff_mult reads.
 */
#include "base/matrix.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "base/errors.h"
#include "base/utils.h"

const qm_matrix qm_identity_matrix = {1, 0, 0, 1, 0, 0};

void qm_make_identity(qm_matrix *out) { *out = qm_identity_matrix; }

int qm_make_translation(double dx, double dy, qm_matrix *out)
{
    *out = qm_identity_matrix;
    out->tx = (float)dx;
    out->ty = (float)dy;
    return 0;
}

int qm_make_scaling(double sx, double sy, qm_matrix *out)
{
    *out = qm_identity_matrix;
    out->xx = (float)sx;
    out->yy = (float)sy;
    return 0;
}

int qm_make_rotation(double angle, qm_matrix *out)
{
    qm_sincos_t sc;
    qm_sincos_degrees(angle, &sc);
    *out = qm_identity_matrix;
    out->xx = (float)sc.cos;
    out->xy = (float)sc.sin;
    out->yx = (float)-sc.sin;
    out->yy = (float)sc.cos;
    return 0;
}

// Both products share their shape; M1 and OUT are qm_matrix or
// qm_matrix_double. Every input is read before anything is written.
template <class M1, class OUT>
static void multiply(const M1 *pm1, const qm_matrix *pm2, OUT *out)
{
    typedef decltype(out->xx) T;
    // Both operands are copied because out may be either of them, and the code below writes out in
    // stages.
    const M1 m1 = *pm1;
    const qm_matrix m2 = *pm2;
    double xx1 = m1.xx, xy1 = m1.xy, yx1 = m1.yx, yy1 = m1.yy, tx1 = m1.tx, ty1 = m1.ty;
    double xx2 = m2.xx, xy2 = m2.xy, yx2 = m2.yx, yy2 = m2.yy, tx2 = m2.tx, ty2 = m2.ty;
    // Without cross terms in m1, half of the products vanish. Those of m2 are then added only
    // where they are nonzero.
    if (xy1 == 0 && yx1 == 0) {
        out->tx = (T)(tx1 * xx2 + tx2);
        out->ty = (T)(ty1 * yy2 + ty2);
        out->xx = (T)(xx1 * xx2);
        out->yy = (T)(yy1 * yy2);
        if (xy2 != 0) {
            out->xy = (T)(xx1 * xy2);
            // ty is read back from out, so for a float result it has already been rounded once and
            // is rounded again here. The general branch below rounds its sum once, so moving a
            // case between the branches can change last digits.
            out->ty = (T)(out->ty + tx1 * xy2);
        } else {
            out->xy = 0;
        }
        if (yx2 != 0) {
            out->yx = (T)(yy1 * yx2);
            out->tx = (T)(out->tx + ty1 * yx2);
        } else {
            out->yx = 0;
        }
    } else {
        out->xx = (T)(xx1 * xx2 + xy1 * yx2);
        out->xy = (T)(xx1 * xy2 + xy1 * yy2);
        out->yx = (T)(yx1 * xx2 + yy1 * yx2);
        out->yy = (T)(yx1 * xy2 + yy1 * yy2);
        out->tx = (T)(tx1 * xx2 + ty1 * yx2 + tx2);
        out->ty = (T)(tx1 * xy2 + ty1 * yy2 + ty2);
    }
}

int qm_matrix_multiply(const qm_matrix *m1, const qm_matrix *m2, qm_matrix *out)
{
    multiply(m1, m2, out);
    return 0;
}

int qm_matrix_multiply_double(const qm_matrix_double *m1, const qm_matrix *m2,
                              qm_matrix_double *out)
{
    multiply(m1, m2, out);
    return 0;
}

int qm_matrix_invert(const qm_matrix *pm, qm_matrix *out)
{
    const qm_matrix m = *pm;
    // A diagonal matrix needs only two reciprocals. {2, 0, 0, 4, 10, 20} gives rx = 0.5 and ry =
    // 0.25, so the inverse is {0.5, 0, 0, 0.25, -5, -5}.
    if (qm_matrix_is_diagonal(&m)) {
        if (m.xx == 0 || m.yy == 0)
            qm_return_error(qm_error_undefinedresult);
        float rx = 1.0f / m.xx, ry = 1.0f / m.yy;
        out->xx = rx;
        out->tx = -rx * m.tx;
        out->xy = out->yx = 0;
        out->yy = ry;
        out->ty = -ry * m.ty;
        return 0;
    }
    // The determinant is held in single precision, so a very small one can become 0 here and give
    // undefinedresult, although qm_matrix_invert_to_double still inverts the same matrix.
    float det = m.xx * m.yy - m.xy * m.yx;
    if (det == 0)
        qm_return_error(qm_error_undefinedresult);
    double d = det;
    out->xx = (float)(m.yy / d);
    out->xy = (float)(-m.xy / d);
    out->yx = (float)(-m.yx / d);
    out->yy = (float)(m.xx / d);
    // The new translation sends the old one back to the origin. For {0, 1, -1, 0, 10, 20} det is
    // 1, ntx is -20 and nty is 10, and the inverse maps (10, 20) to (0, 0).
    float ntx = m.yx * m.ty - m.yy * m.tx;
    float nty = m.xy * m.tx - m.xx * m.ty;
    out->tx = (float)(ntx / d);
    out->ty = (float)(nty / d);
    return 0;
}

// The elements are widened first, so the determinant and the quotients are formed in double and
// can differ from qm_matrix_invert in the last digits.
int qm_matrix_invert_to_double(const qm_matrix *pm, qm_matrix_double *out)
{
    const qm_matrix m = *pm;
    double xx = m.xx, xy = m.xy, yx = m.yx, yy = m.yy, tx = m.tx, ty = m.ty;
    if (qm_matrix_is_diagonal(&m)) {
        if (xx == 0 || yy == 0)
            qm_return_error(qm_error_undefinedresult);
        out->xx = 1.0 / xx;
        out->tx = -(1.0 / xx) * tx;
        out->xy = out->yx = 0;
        out->yy = 1.0 / yy;
        out->ty = -(1.0 / yy) * ty;
        return 0;
    }
    double det = xx * yy - xy * yx;
    if (det == 0)
        qm_return_error(qm_error_undefinedresult);
    out->xx = yy / det;
    out->xy = -xy / det;
    out->yx = -yx / det;
    out->yy = xx / det;
    out->tx = (yx * ty - yy * tx) / det;
    out->ty = (xy * tx - xx * ty) / det;
    return 0;
}

int qm_matrix_translate(const qm_matrix *m, double dx, double dy, qm_matrix *out)
{
    qm_point d;
    // The offset is in the matrix's source space, so it goes through the linear part before it is
    // added. With a scale of 2, moving by (3, 4) adds (6, 8) to the translation.
    qm_distance_transform(dx, dy, m, &d);
    if (out != m)
        *out = *m;
    out->tx = (float)(m->tx + d.x);
    out->ty = (float)(m->ty + d.y);
    return 0;
}

// Scaling happens before m, so sx multiplies the row that x feeds (xx, xy), sy the row that y
// feeds (yx, yy), and the translation stays as it is.
int qm_matrix_scale(const qm_matrix *m, double sx, double sy, qm_matrix *out)
{
    const qm_matrix s = *m;
    out->xx = (float)(s.xx * sx);
    out->xy = (float)(s.xy * sx);
    out->yx = (float)(s.yx * sy);
    out->yy = (float)(s.yy * sy);
    out->tx = s.tx;
    out->ty = s.ty;
    return 0;
}

int qm_matrix_rotate(const qm_matrix *m, double angle, qm_matrix *out)
{
    qm_sincos_t sc;
    qm_sincos_degrees(angle, &sc);
    // The copy is needed when out is m, since yx and yy are computed from the old xx and xy after
    // those have been overwritten.
    const qm_matrix r = *m;
    double s = sc.sin, c = sc.cos;
    out->xx = (float)(r.xx * c + r.yx * s);
    out->xy = (float)(r.xy * c + r.yy * s);
    out->yx = (float)(r.yx * c - r.xx * s);
    out->yy = (float)(r.yy * c - r.xy * s);
    out->tx = r.tx;
    out->ty = r.ty;
    return 0;
}

int qm_point_transform(double x, double y, const qm_matrix *m, qm_point *out)
{
    // The terms are rounded to single precision as they always have been,
    // so that device coordinates stay reproducible.
    double xr = (float)((float)(x * m->xx) + m->tx);
    double yr = (float)((float)(y * m->yy) + m->ty);
    // A zero cross term is skipped rather than added, so an infinite coordinate does not turn into
    // NaN through 0 times infinity. The addition itself is in double; only the term is rounded.
    if (m->yx != 0)
        xr += (float)(y * m->yx);
    if (m->xy != 0)
        yr += (float)(x * m->xy);
    out->x = xr;
    out->y = yr;
    return 0;
}

int qm_point_transform_inverse(double x, double y, const qm_matrix *m, qm_point *out)
{
    // A coordinate back at the origin through a flipped axis is 0, not -0
    // ((t - t) / -1); adding 0 changes no other value.
    if (qm_matrix_is_diagonal(m)) {
        if (m->xx == 0 || m->yy == 0)
            qm_return_error(qm_error_undefinedresult);
        out->x = (x - m->tx) / m->xx + 0.0;
        out->y = (y - m->ty) / m->yy + 0.0;
        return 0;
    }
    // A quarter turn swaps the axes, so x comes from the y equation and y from the x equation.
    // With xy = 2, yx = 4 and no translation, (3, 5) maps to (20, 6), and 6 / 2 and 20 / 4 give it
    // back.
    if (qm_matrix_is_antidiagonal(m)) {
        if (m->xy == 0 || m->yx == 0)
            qm_return_error(qm_error_undefinedresult);
        double ox = (y - m->ty) / m->xy;
        double oy = (x - m->tx) / m->yx;
        out->x = ox + 0.0;
        out->y = oy + 0.0;
        return 0;
    }
    qm_matrix inv = qm_identity_matrix;
    int code = qm_matrix_invert(m, &inv);
    if (code < 0)
        return code;
    // The general case goes through a single precision inverse and the rounding of
    // qm_point_transform, so it is less exact than the direct divisions above.
    return qm_point_transform(x, y, &inv, out);
}

int qm_distance_transform(double dx, double dy, const qm_matrix *m, qm_point *out)
{
    // Unlike qm_point_transform, the terms stay in double with no rounding to single precision.
    double x = dx * m->xx, y = dy * m->yy;
    if (m->yx != 0)
        x += dy * m->yx;
    if (m->xy != 0)
        y += dx * m->xy;
    out->x = x;
    out->y = y;
    return 0;
}

int qm_distance_transform_inverse(double dx, double dy, const qm_matrix *m, qm_point *out)
{
    double x, y;
    if (qm_matrix_is_diagonal(m)) {
        if (m->xx == 0 || m->yy == 0)
            qm_return_error(qm_error_undefinedresult);
        x = dx / m->xx;
        y = dy / m->yy;
    } else if (qm_matrix_is_antidiagonal(m)) {
        if (m->xy == 0 || m->yx == 0)
            qm_return_error(qm_error_undefinedresult);
        x = dy / m->xy;
        y = dx / m->yx;
    } else {
        float det = m->xx * m->yy - m->xy * m->yx;
        if (det == 0)
            qm_return_error(qm_error_undefinedresult);
        // This applies the inverse of the linear part directly. The determinant is single
        // precision, but the numerators are double because dx and dy are.
        x = (m->yy * dx - m->yx * dy) / det;
        y = (m->xx * dy - m->xy * dx) / det;
    }
    out->x = x;
    out->y = y;
    return 0;
}

int qm_points_bbox(const qm_point pts[4], qm_rect *out)
{
    // Starting from the first point means no artificial limits are needed; p collects the minima
    // and q the maxima.
    qm_rect r = {pts[0], pts[0]};
    for (int i = 1; i < 4; i++) {
        if (pts[i].x < r.p.x)
            r.p.x = pts[i].x;
        if (pts[i].x > r.q.x)
            r.q.x = pts[i].x;
        if (pts[i].y < r.p.y)
            r.p.y = pts[i].y;
        if (pts[i].y > r.q.y)
            r.q.y = pts[i].y;
    }
    *out = r;
    return 0;
}

// The common signature of the forward and inverse point transforms, which lets the rectangle code
// below serve both directions.
typedef int (*point_proc)(double, double, const qm_matrix *, qm_point *);

static int bbox_transform_either_only(const qm_rect *in, const qm_matrix *m, qm_point pts[4],
                                      point_proc proc)
{
    const qm_rect r = *in;
    int code;
    // All four corners are needed because under rotation or skew any of them can become an
    // extreme. The first failure stops the chain, leaving the later entries of pts unwritten.
    if ((code = proc(r.p.x, r.p.y, m, &pts[0])) < 0 ||
        (code = proc(r.p.x, r.q.y, m, &pts[1])) < 0 ||
        (code = proc(r.q.x, r.p.y, m, &pts[2])) < 0 || (code = proc(r.q.x, r.q.y, m, &pts[3])) < 0)
        return code;
    return 0;
}

static int bbox_transform_either(const qm_rect *in, const qm_matrix *m, qm_rect *out,
                                 point_proc proc)
{
    // The corners go to a local array, so a failing transform leaves out unchanged.
    qm_point pts[4];
    int code = bbox_transform_either_only(in, m, pts, proc);
    if (code < 0)
        return code;
    return qm_points_bbox(pts, out);
}

int qm_bbox_transform(const qm_rect *in, const qm_matrix *m, qm_rect *out)
{
    return bbox_transform_either(in, m, out, qm_point_transform);
}

int qm_bbox_transform_only(const qm_rect *in, const qm_matrix *m, qm_point out[4])
{
    return bbox_transform_either_only(in, m, out, qm_point_transform);
}

int qm_bbox_transform_inverse(const qm_rect *in, const qm_matrix *m, qm_rect *out)
{
    return bbox_transform_either(in, m, out, qm_point_transform_inverse);
}

int qm_matrix_fixed_from_matrix(qm_matrix_fixed *out, const qm_matrix *m)
{
    // Only the qm_matrix part is assigned; the fixed fields are set below.
    static_cast<qm_matrix &>(*out) = *m;
    float tx = m->tx, ty = m->ty;
    // 8388608 x 256 is 2^31, so inside these limits the scaled value fits a signed 32-bit integer.
    // A NaN fails the comparisons and takes the other branch.
    if (tx >= -8388608.0f && tx < 8388608.0f && ty >= -8388608.0f && ty < 8388608.0f) {
        // The cast truncates toward zero and the float is then reloaded from the fixed value, so
        // both forms agree: 10.3 x 256 = 2636.8 becomes 2636, and tx becomes 10.296875.
        out->tx_fixed = (fixed)(tx * 256.0f);
        out->tx = (float)fixed2float(out->tx_fixed);
        out->ty_fixed = (fixed)(ty * 256.0f);
        out->ty = (float)fixed2float(out->ty_fixed);
        out->txy_fixed_valid = 1;
    } else {
        // The float translation keeps its full value here, and tx_fixed and ty_fixed are not
        // written, so they must not be read without testing this flag.
        out->txy_fixed_valid = 0;
    }
    return 0;
}

// A product that must fit in fixed; false when it does not.
static bool product2fixed(double a, float b, fixed *out)
{
    double v = a * b;
    if (!fixed_fits(v))
        return false;
    *out = float2fixed(v);
    return true;
}

// *acc += the product, with every step checked for overflow.
static bool add_product(fixed *acc, double a, float b)
{
    // The product and the sum are tested separately, and *acc keeps its old value when either
    // fails.
    fixed t;
    if (!product2fixed(a, b, &t) || qx_check_fixed_sum_overflow(*acc, t))
        return false;
    *acc += t;
    return true;
}

int qm_point_transform2fixed(const qm_matrix_fixed *m, double x, double y, qm_fixed_point *out)
{
    // Without a fixed translation the whole sum is formed in floating point. It can still fit when
    // the translation alone does not, because the other terms may bring it back into range.
    if (!m->txy_fixed_valid) {
        qm_point p;
        qm_point_transform(x, y, m, &p);
        if (!fixed_fits(p.x) || !fixed_fits(p.y))
            qm_return_error(qm_error_limitcheck);
        out->x = float2fixed(p.x);
        out->y = float2fixed(p.y);
        return 0;
    }
    fixed X, Y;
    // Starting with the cross terms suits quarter turns, where xx and yy are 0 and their products
    // are skipped. Each term is converted to fixed on its own, so each must fit, not just the sum.
    if (m->xy != 0) {
        if (!product2fixed(y, m->yx, &X) || !product2fixed(x, m->xy, &Y))
            qm_return_error(qm_error_limitcheck);
        if (m->xx != 0 && !add_product(&X, x, m->xx))
            qm_return_error(qm_error_limitcheck);
        if (m->yy != 0 && !add_product(&Y, y, m->yy))
            qm_return_error(qm_error_limitcheck);
    } else {
        if (!product2fixed(x, m->xx, &X) || !product2fixed(y, m->yy, &Y))
            qm_return_error(qm_error_limitcheck);
        if (m->yx != 0 && !add_product(&X, y, m->yx))
            qm_return_error(qm_error_limitcheck);
    }
    // An overflowing translation saturates the coordinate it hits.
    if (qx_check_fixed_sum_overflow(X, m->tx_fixed)) {
        // A sum overflows only when both terms have the same sign, so the sign of X tells which
        // limit was passed. out->y is not written on this path.
        out->x = X >= 0 ? max_fixed : min_fixed;
        qm_return_error(qm_error_limitcheck);
    }
    out->x = X + m->tx_fixed;
    if (qx_check_fixed_sum_overflow(Y, m->ty_fixed)) {
        // out->x already holds its valid result at this point, even though the call returns an
        // error.
        out->y = Y >= 0 ? max_fixed : min_fixed;
        qm_return_error(qm_error_limitcheck);
    }
    out->y = Y + m->ty_fixed;
    return 0;
}

int qm_point_transform2fixed_rounding(const qm_matrix_fixed *m, double x, double y,
                                      qm_fixed_point *out)
{
    qm_point p;
    // This goes through the float translation whatever txy_fixed_valid says, and rounds once at
    // the end instead of converting term by term.
    qm_point_transform(x, y, m, &p);
    if (!fixed_fits(p.x) || !fixed_fits(p.y))
        qm_return_error(qm_error_limitcheck);
    out->x = float2fixed_rounded(p.x);
    out->y = float2fixed_rounded(p.y);
    return 0;
}

int qm_distance_transform2fixed(const qm_matrix_fixed *m, double dx, double dy, qm_fixed_point *out)
{
    fixed X, Y;
    if (!product2fixed(dx, m->xx, &X) || !product2fixed(dy, m->yy, &Y))
        qm_return_error(qm_error_limitcheck);
    if (m->yx != 0 && !add_product(&X, dy, m->yx))
        qm_return_error(qm_error_limitcheck);
    if (m->xy != 0 && !add_product(&Y, dx, m->xy))
        qm_return_error(qm_error_limitcheck);
    // The output is written only after both coordinates succeed. The translation plays no part, so
    // txy_fixed_valid need not be tested.
    out->x = X;
    out->y = Y;
    return 0;
}

// Element x 2^scale truncated toward zero, saturated to 32 bits.
static std::int32_t scaled_coeff(float v, int scale)
{
    if (v == 0)
        return 0;
    double s = std::trunc(std::ldexp((double)v, scale));
    // The limits are tested before the cast because converting an out-of-range double to an
    // integer is undefined.
    if (s >= 2147483647.0)
        return INT32_MAX;
    if (s <= -2147483648.0)
        return INT32_MIN;
    return (std::int32_t)s;
}

// Chooses one power of two for all four elements from the largest of them. With xx = yy = 1.5 and
// max_bits = 12, the exponent is 1, scale is 31 - 12 - 1 = 18, shift is 10, round is 512 and the
// stored coefficient is 393216.
void qx_matrix_to_fixed_coeff(const qm_matrix *m, fixed_coeff *fc, int max_bits)
{
    // Lower than any exponent a float can have, so the first nonzero element replaces it.
    int scale = -10000;
    bool any = false;
    fc->skewed = 0;
    const float elems[4] = {m->xx, m->xy, m->yx, m->yy};
    for (int i = 0; i < 4; i++) {
        if (elems[i] != 0) {
            int e;
            std::frexp(elems[i], &e);
            if (e > scale)
                scale = e;
            any = true;
            if (i == 1 || i == 2)
                fc->skewed = 1;
        }
    }
    // At least 8 bits are reserved so that, while shift is positive, coefficients stay below 2^23
    // and their product with an 8-bit fraction fits in 31 bits.
    if (max_bits < 8)
        max_bits = 8;
    int shift;
    if (!any) {
        // No coefficient to scale: all zero, no shift.
        scale = 8;
        shift = 0;
    } else {
        scale = 31 - max_bits - scale;
        shift = scale - 8;
    }
    if (shift > 0) {
        fc->shift = shift;
        // Half of the final divisor, so that the right shift in fixed_coeff_mult rounds to
        // nearest. Beyond a shift of 31 the term is dropped, as 1u could not be shifted that far.
        fc->round = shift <= 31 ? (fixed)(1u << (shift - 1)) : 0;
    } else {
        // Large elements leave no room for extra precision, so they keep 8 fraction bits and
        // scaled_coeff saturates any that are too big. With max_bits = 12 this starts at a
        // magnitude of 1024.
        fc->shift = 0;
        fc->round = 0;
        scale = 8;
    }
    fc->xx = scaled_coeff(m->xx, scale);
    fc->xy = scaled_coeff(m->xy, scale);
    fc->yx = scaled_coeff(m->yx, scale);
    fc->yy = scaled_coeff(m->yy, scale);
    fc->max_bits = max_bits;
}

// floor(a x b / 2^n) for 0 <= n < 64, exact in 64 bits.
static std::int64_t mul_shift_floor(std::int64_t a, std::int64_t b, int n) { return (a * b) >> n; }

// Multiplies integer and fraction parts separately in 32 bits when value is small enough, else in
// 64 bits. With the coefficient 393216, shift 10 and round 512, a value of 512 (2.0) gives 786432
// + 512, shifted to 768 (3.0).
fixed fixed_coeff_mult(fixed value, std::int32_t coeff, const fixed_coeff *fc, int maxb)
{
    int shift = fc->shift;
    if (maxb < 1)
        maxb = 1;
    // -fixed_1 << maxb and fixed_1 << (maxb - 1), formed without signed shifts.
    std::uint32_t big = fixed_shift + maxb >= 32 ? 0
                                                 : 0u - ((std::uint32_t)1 << (fixed_shift + maxb));
    std::uint32_t half =
        fixed_shift + maxb - 1 >= 32 ? 0 : (std::uint32_t)1 << (fixed_shift + maxb - 1);
    std::uint32_t probe = (std::uint32_t)value + half;
    // Adding half moves the accepted range to start at 0, so one mask tests both ends. For maxb =
    // 12, values from -2048 up to but not including 2048 pass to the fast form. A big of 0 accepts
    // everything.
    if (probe & big) {
        // The integer part may be too large for the fast form: the exact
        // quotient by fixed_1 << shift, with a negative coefficient's sign
        // taken outside.
        int n = fixed_shift + shift;
        // The product of two 32-bit values is at most 2^62 in magnitude, so nothing significant is
        // left after a longer shift, and shifting by 64 or more would be undefined.
        if (n > 62)
            return 0;
        // Negating afterwards makes the result mirror that of the positive coefficient: a product
        // of -384 with n = 8 gives -1, where a plain floor gives -2. Widening before the negation
        // keeps INT32_MIN from overflowing.
        if (coeff < 0)
            return (fixed)-mul_shift_floor(value, -(std::int64_t)coeff, n);
        return (fixed)mul_shift_floor(value, coeff, n);
    }
    // The multiplications and sums use unsigned arithmetic, where wrapping is defined, and return
    // to signed only for the shifts, which must keep the sign.
    std::uint32_t hi = (std::uint32_t)fixed2int(value) * (std::uint32_t)coeff;
    fixed lo = (fixed)((std::uint32_t)(value & fixed_fraction_bits) * (std::uint32_t)coeff) >>
               fixed_shift;
    fixed sum = (fixed)(hi + (std::uint32_t)lo + (std::uint32_t)fc->round);
    // The shift is capped at 31 because shifting a 32-bit value further is undefined.
    return sum >> (shift > 31 ? 31 : shift);
}

// Appends one float in host byte order.
static unsigned char *put_float(unsigned char *p, float v)
{
    // Copied bytewise because the floats follow a one-byte header and so may be unaligned.
    std::memcpy(p, &v, sizeof v);
    return p + sizeof v;
}

// The control byte holds, from the top, two bits for xx and yy, two for yx and xy, one each for tx
// and ty, and two zero bits. The identity stores a single 1.0 for its equal pair, so the byte is
// 0x40 and the length is 5.
int qx_matrix_encode(const qm_matrix *m, unsigned char *buf)
{
    unsigned char *p = buf + 1;
    unsigned control = 0;
    const float pairs[2][2] = {{m->xx, m->yy}, {m->yx, m->xy}};
    for (auto &pair : pairs) {
        float u = pair[0], v = pair[1];
        control <<= 2;
        // Code 0 stores nothing for the pair. Since -0.0 equals 0, its sign is lost.
        if (u == 0 && v == 0)
            continue;
        p = put_float(p, u);
        // Codes 1 and 2 store only the first value, the second being equal or negated; code 3
        // stores both. Uniform scales and plain rotations thus need one float per nonzero pair.
        if (v == u) {
            control += 1;
        } else if (v == -u) {
            control += 2;
        } else {
            control += 3;
            p = put_float(p, v);
        }
    }
    for (float t : {m->tx, m->ty}) {
        control <<= 1;
        if (t != 0) {
            control += 1;
            p = put_float(p, t);
        }
    }
    buf[0] = (unsigned char)(control << 2);
    return (int)(p - buf);
}
