// The CTM of the graphics state: the default matrix, the coordinate-system
// operators with the cached inverse, the character matrix, and the two
// routines with which glyph caching moves and scales device space.
#include <cmath>

#include "base/errors.h"
#include "gfx/gstate.h"

// The fixed translation is the float one times 256, cut toward zero: 10.3 gives 2636. When either
// coordinate does not fit, the flag is 0 and tx_fixed and ty_fixed keep their old values, so
// readers must test the flag first.
void qx_matrix_fixed_set(qm_matrix_fixed *pmf, const qm_matrix *m)
{
    static_cast<qm_matrix &>(*pmf) = *m;
    if (fixed_fits(m->tx) && fixed_fits(m->ty)) {
        pmf->txy_fixed_valid = 1;
        pmf->tx_fixed = (fixed)(m->tx * 256.0f);
        pmf->ty_fixed = (fixed)(m->ty * 256.0f);
    } else {
        pmf->txy_fixed_valid = 0;
    }
}

// Every change of the CTM clears the cached inverse and the character matrix.
static void ctm_changed(qm_state *pgs)
{
    pgs->ctm_inverse_valid = 0;
    pgs->char_matrix_valid = 0;
}

// Returns 1 when the matrix was set through qm_setdefaultmatrix, and 0 when it comes from the
// device or, with no device, is the identity. Neither is an error.
int qm_defaultmatrix(const qm_state *pgs, qm_matrix *pmat)
{
    if (pgs->ctm_default_set) {
        *pmat = pgs->ctm_default;
        return 1;
    }
    qx_device *dev = pgs->device;
    if (!dev) {
        *pmat = qm_identity_matrix;
        return 0;
    }
    qm_deviceinitialmatrix(dev, pmat);
    // Margins are given at MarginsHWResolution and converted to the present resolution: a margin
    // of 30 at 300 moves the origin by 60 at 600. A zero resolution would divide by zero, so that
    // axis is left alone.
    if (dev->MarginsHWResolution[0] != 0)
        pmat->tx += dev->Margins[0] * dev->HWResolution[0] / dev->MarginsHWResolution[0];
    if (dev->MarginsHWResolution[1] != 0)
        pmat->ty += dev->Margins[1] * dev->HWResolution[1] / dev->MarginsHWResolution[1];
    return 0;
}

int qm_initmatrix(qm_state *pgs)
{
    qm_matrix imat;
    qm_defaultmatrix(pgs, &imat);
    ctm_changed(pgs);
    qx_matrix_fixed_set(&pgs->ctm, &imat);
    return 0;
}

int qm_setdefaultmatrix(qm_state *pgs, const qm_matrix *pmat)
{
    // A null matrix goes back to the device's own default. The CTM itself does not change until
    // the next qm_initmatrix.
    if (!pmat) {
        pgs->ctm_default_set = 0;
    } else {
        pgs->ctm_default = *pmat;
        pgs->ctm_default_set = 1;
    }
    return 0;
}

int qm_currentmatrix(const qm_state *pgs, qm_matrix *pmat)
{
    *pmat = pgs->ctm;
    return 0;
}

int qm_setmatrix(qm_state *pgs, const qm_matrix *pmat)
{
    ctm_changed(pgs);
    qx_matrix_fixed_set(&pgs->ctm, pmat);
    return 0;
}

int qm_imager_setmatrix(qm_imager_state *pis, const qm_matrix *pmat)
{
    qx_matrix_fixed_set(&pis->ctm, pmat);
    return 0;
}

int qm_translate(qm_state *pgs, double dx, double dy)
{
    qm_point d;
    int code = qm_distance_transform(dx, dy, &pgs->ctm, &d);
    if (code < 0)
        return code;
    // The offset went through the CTM without its translation, so under a scale of 2 a dx of 10
    // adds 20 to tx.
    qm_matrix m = pgs->ctm;
    m.tx = (float)d.x + m.tx;
    m.ty = (float)d.y + m.ty;
    ctm_changed(pgs);
    qx_matrix_fixed_set(&pgs->ctm, &m);
    return 0;
}

int qm_scale(qm_state *pgs, double sx, double sy)
{
    // xx and xy are the image of the user x axis, yx and yy that of the y axis, so this scales
    // user space ahead of the CTM. The translation is unchanged and its fixed copy stays right.
    pgs->ctm.xx = (float)(pgs->ctm.xx * sx);
    pgs->ctm.xy = (float)(pgs->ctm.xy * sx);
    pgs->ctm.yx = (float)(pgs->ctm.yx * sy);
    pgs->ctm.yy = (float)(pgs->ctm.yy * sy);
    ctm_changed(pgs);
    return 0;
}

int qm_rotate(qm_state *pgs, double angle)
{
    int code = qm_matrix_rotate(&pgs->ctm, angle, &pgs->ctm);
    ctm_changed(pgs);
    return code;
}

int qm_concat(qm_state *pgs, const qm_matrix *pmat)
{
    // The product, in which pmat acts before the present CTM, is built apart so that a failed
    // multiplication leaves the CTM and its caches as they were.
    qm_matrix product;
    int code = qm_matrix_multiply(pmat, &pgs->ctm, &product);
    if (code < 0)
        return code;
    ctm_changed(pgs);
    qx_matrix_fixed_set(&pgs->ctm, &product);
    return 0;
}

int qm_transform(qm_state *pgs, double x, double y, qm_point *pt)
{
    return qm_point_transform(x, y, &pgs->ctm, pt);
}

int qm_dtransform(qm_state *pgs, double dx, double dy, qm_point *pt)
{
    return qm_distance_transform(dx, dy, &pgs->ctm, pt);
}

int ctm_set_inverse(qm_state *pgs)
{
    int code = qm_matrix_invert(&pgs->ctm, &pgs->ctm_inverse);
    if (code < 0)
        return code;
    pgs->ctm_inverse_valid = 1;
    return 0;
}

static bool ctm_is_simple(const qm_state *pgs)
{
    return qm_matrix_is_diagonal(&pgs->ctm) || qm_matrix_is_antidiagonal(&pgs->ctm);
}

int qm_itransform(qm_state *pgs, double x, double y, qm_point *pt)
{
    int code;
    // A matrix with one term per axis is inverted directly on the point. Others go through the
    // cached inverse, which is built at first need and kept until the CTM changes.
    if (ctm_is_simple(pgs)) {
        code = qm_point_transform_inverse(x, y, &pgs->ctm, pt);
    } else {
        if (!pgs->ctm_inverse_valid) {
            code = ctm_set_inverse(pgs);
            if (code < 0)
                return code;
        }
        code = qm_point_transform(x, y, &pgs->ctm_inverse, pt);
    }
    // A coordinate that comes back to the origin is 0, not -0 (a flipped
    // axis gives (t - t) / -1): adding 0 changes no other value.
    pt->x += 0.0;
    pt->y += 0.0;
    return code;
}

int qm_idtransform(qm_state *pgs, double dx, double dy, qm_point *pt)
{
    if (ctm_is_simple(pgs))
        return qm_distance_transform_inverse(dx, dy, &pgs->ctm, pt);
    if (!pgs->ctm_inverse_valid) {
        int code = ctm_set_inverse(pgs);
        if (code < 0)
            return code;
    }
    return qm_distance_transform(dx, dy, &pgs->ctm_inverse, pt);
}

int qm_imager_idtransform(const qm_imager_state *pis, double dx, double dy, qm_point *pt)
{
    return qm_distance_transform_inverse(dx, dy, &pis->ctm, pt);
}

int qm_setcharmatrix(qm_state *pgs, const qm_matrix *pmat)
{
    qm_matrix cmat;
    int code = qm_matrix_multiply(pmat, &pgs->ctm, &cmat);
    if (code < 0)
        return code;
    qx_matrix_fixed_set(&pgs->char_matrix, &cmat);
    pgs->char_matrix_valid = 1;
    return 0;
}

int qm_currentcharmatrix(qm_state *pgs, qm_matrix *ptm, bool force)
{
    // With force, a missing matrix is built from the font's FontMatrix and the CTM and stays
    // cached. The result pointer may be null when the caller only wants the matrix made valid.
    if (!pgs->char_matrix_valid) {
        if (!force || !pgs->font)
            qm_return_error(qm_error_undefinedresult);
        int code = qm_setcharmatrix(pgs, &pgs->font->FontMatrix);
        if (code < 0)
            return code;
    }
    if (ptm)
        *ptm = pgs->char_matrix;
    return 0;
}

int qm_settocharmatrix(qm_state *pgs)
{
    if (!pgs->char_matrix_valid)
        qm_return_error(qm_error_undefinedresult);
    pgs->ctm = pgs->char_matrix;
    // ctm_changed would also drop the character matrix, which has to stay valid here, so only the
    // inverse is cleared.
    pgs->ctm_inverse_valid = 0;
    return 0;
}

// Puts the origin at an exact fixed position and takes the current path along. With tx at 10 and
// px at 3200, which is 12.5, the path moves by 2.5, or 640 in fixed. Everything that can fail
// comes before the matrix is touched, so an error leaves the CTM as it was.
int qx_translate_to_fixed(qm_state *pgs, fixed px, fixed py)
{
    const double fpx = fixed2float(px), fdx = fpx - pgs->ctm.tx;
    const double fpy = fixed2float(py), fdy = fpy - pgs->ctm.ty;
    if (pgs->ctm.txy_fixed_valid) {
        const double sdx = std::trunc(fdx * 256), sdy = std::trunc(fdy * 256);
        if (sdx < INT32_MIN || sdx > INT32_MAX || sdy < INT32_MIN || sdy > INT32_MAX)
            qm_return_error(qm_error_limitcheck);
        const fixed dx = (fixed)sdx, dy = (fixed)sdy;
        // The path may share its segments with a saved state, which must not move.
        int code = qx_path_unshare(pgs->path);
        if (code < 0)
            return code;
        code = qx_path_translate(pgs->path, dx, dy);
        if (code < 0)
            return code;
        if (pgs->char_matrix_valid && pgs->char_matrix.txy_fixed_valid) {
            pgs->char_matrix.tx_fixed = fixed_wrap_add(pgs->char_matrix.tx_fixed, dx);
            pgs->char_matrix.ty_fixed = fixed_wrap_add(pgs->char_matrix.ty_fixed, dy);
        }
    } else if (!qx_path_is_null(pgs->path)) {
        // Without a valid fixed translation there is no fixed offset to move the path's points by;
        // an empty path has none to move.
        qm_return_error(qm_error_limitcheck);
    }
    // px and py are stored as given, not derived from the floats, because a float cannot hold
    // every fixed value exactly.
    pgs->ctm.tx = (float)fpx;
    pgs->ctm.tx_fixed = px;
    pgs->ctm.ty = (float)fpy;
    pgs->ctm.ty_fixed = py;
    pgs->ctm.txy_fixed_valid = 1;
    pgs->ctm_inverse_valid = 0;
    if (pgs->char_matrix_valid) {
        pgs->char_matrix.tx = (float)(pgs->char_matrix.tx + fdx);
        pgs->char_matrix.ty = (float)(pgs->char_matrix.ty + fdy);
    }
    pgs->current_point.x = fpx;
    pgs->current_point.y = fpy;
    pgs->current_point_valid = 1;
    return 0;
}

// Scales device space, after the CTM: sx multiplies the terms that produce device x, xx and yx,
// where qm_scale takes xx and xy. The translation stays. A valid character matrix is scaled in
// step and so remains valid; only the inverse is dropped.
int qx_scale_char_matrix(qm_state *pgs, int sx, int sy)
{
    if (sx != 1) {
        pgs->ctm.xx *= sx;
        pgs->ctm.yx *= sx;
        if (pgs->char_matrix_valid) {
            pgs->char_matrix.xx *= sx;
            pgs->char_matrix.yx *= sx;
        }
        pgs->ctm_inverse_valid = 0;
    }
    if (sy != 1) {
        pgs->ctm.xy *= sy;
        pgs->ctm.yy *= sy;
        if (pgs->char_matrix_valid) {
            pgs->char_matrix.xy *= sy;
            pgs->char_matrix.yy *= sy;
        }
        pgs->ctm_inverse_valid = 0;
    }
    return 0;
}
