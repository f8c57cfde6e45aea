// Matrix operators: the CTM and the default matrix, the two-form operators
// that change the CTM or fill a matrix operand, transformations of points
// and distances, and arithmetic on matrix operands.
#include "psgfx/psgfx.h"

namespace {

// Reads numbers and matrices from the operand stack, passes them to the graphics library and puts
// the results back in the operand slots. Where an operator has two forms, the top operand decides:
// a number selects the CTM, anything else is treated as a matrix operand. two_form and
// transform_op hold that choice for their families and take the library calls as parameters.
// Operands are popped or replaced after the last call that can fail, so an error leaves the stack
// as it was.
bool is_number(const ref *r) { return r_has_type(r, t_integer) || r_has_type(r, t_real); }

// The stack holds fewer than n operands.
bool short_stack(i_ctx_t *i_ctx_p, const ref *op, int n) { return op - osbot < n - 1; }

// Stores *pmat into the result operand: a writable plain array of 6.
int write_matrix(i_ctx_t *i_ctx_p, ref *op, const qm_matrix *pmat)
{
    // Other kinds of array can be read as a matrix but not written, so they get invalidaccess
    // here. Operands that are not arrays go on to write_matrix_in.
    if (r_is_array(op) && !r_has_type(op, t_array))
        qm_return_error(qm_error_invalidaccess);
    return write_matrix_in(op, pmat, idmemory, imemory);
}

// The numbers below a matrix operand (n of them), read for a matrix form.
int read_numbers_below(i_ctx_t *i_ctx_p, ref *op, int n, double *v)
{
    // Counts the matrix along with its n numbers, so nothing below the bottom of the stack is
    // read.
    if (short_stack(i_ctx_p, op, n + 1))
        qm_return_error(qm_error_stackunderflow);
    return num_params(op - 1, n, v);
}

// translate, scale and rotate: n numbers change the CTM, or n numbers and a
// matrix operand receive the made matrix.
template <int N, class SetCtm, class Make>
int two_form(i_ctx_t *i_ctx_p, SetCtm set_ctm, Make make)
{
    os_ptr op = osp;
    double v[N];
    int code;
    // The test looks at the top operand alone; num_params then checks the numbers beneath it.
    if (is_number(op)) {
        if ((code = num_params(op, N, v)) < 0)
            return code;
        if ((code = set_ctm(igs, v)) < 0)
            return code;
        pop(N);
        return 0;
    }
    if (!r_is_array(op))
        return check_type_failed(op);
    if ((code = read_numbers_below(i_ctx_p, op, N, v)) < 0)
        return code;
    qm_matrix m;
    if ((code = make(v, &m)) < 0)
        return code;
    if ((code = write_matrix(i_ctx_p, op, &m)) < 0)
        return code;
    // The matrix operand is also the result, so it moves down over the first number. For 10 20 m
    // translate it goes from op to op - 2, and the pop of 2 leaves just m.
    ref_assign(op - N, op);
    pop(N);
    return 0;
}

// transform and its relatives: x y through the CTM, or x y matrix through
// the matrix operand.
int transform_op(i_ctx_t *i_ctx_p, int (*with_ctm)(qm_state *, double, double, qm_point *),
                 int (*with_matrix)(double, double, const qm_matrix *, qm_point *))
{
    os_ptr op = osp;
    double v[2];
    qm_point pt{};
    int code;
    int nops = 2;
    if (is_number(op)) {
        if ((code = num_params(op, 2, v)) < 0)
            return code;
        if ((code = with_ctm(igs, v[0], v[1], &pt)) < 0)
            return code;
    } else {
        qm_matrix m;
        // Underflow is reported only when the top really is an array. Another type on a short
        // stack is left for read_matrix to refuse.
        if (short_stack(i_ctx_p, op, 3) && r_is_array(op))
            qm_return_error(qm_error_stackunderflow);
        if ((code = read_matrix(imemory, op, &m)) < 0)
            return code;
        if ((code = num_params(op - 1, 2, v)) < 0)
            return code;
        if ((code = with_matrix(v[0], v[1], &m, &pt)) < 0)
            return code;
        nops = 3;
    }
    // Moves op to the slot of y, so both forms write over x and y. With a matrix, op goes down by
    // one and the pop below drops the matrix slot; without one, both adjustments are zero.
    op -= nops - 2;
    make_real(op - 1, float(pt.x));
    make_real(op, float(pt.y));
    pop(nops - 2);
    return 0;
}

}  // namespace

static int zinitmatrix(i_ctx_t *i_ctx_p) { return qm_initmatrix(igs); }

// matrix defaultmatrix matrix
static int zdefaultmatrix(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    qm_matrix m;
    int code = qm_defaultmatrix(igs, &m);
    if (code < 0)
        return code;
    // The operand filled here stays on the stack as the result, so nothing is popped.
    return write_matrix(i_ctx_p, op, &m);
}

// - .currentmatrix xx xy yx yy tx ty
static int zcurrentmatrix(i_ctx_t *i_ctx_p)
{
    qm_matrix m;
    const int code = qm_currentmatrix(igs, &m);
    if (code < 0)
        return code;
    // The order must match the one zsetmatrix reads, so that pushed values can be handed straight
    // back.
    const double v[6] = {m.xx, m.xy, m.yx, m.yy, m.tx, m.ty};
    return push_reals(i_ctx_p, v, 6);
}

// xx xy yx yy tx ty .setmatrix -
static int zsetmatrix(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    float v[6];
    int code = float_params(op, 6, v);
    if (code < 0)
        return code;
    const qm_matrix m = {v[0], v[1], v[2], v[3], v[4], v[5]};
    if ((code = qm_setmatrix(igs, &m)) < 0)
        return code;
    pop(6);
    return 0;
}

// matrix|null .setdefaultmatrix -
static int zsetdefaultmatrix(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    int code;
    // Null is passed on as a null pointer instead of a matrix; other operands must read as a
    // matrix.
    if (r_has_type(op, t_null)) {
        code = qm_setdefaultmatrix(igs, nullptr);
    } else {
        qm_matrix m;
        if ((code = read_matrix(imemory, op, &m)) < 0)
            return code;
        code = qm_setdefaultmatrix(igs, &m);
    }
    if (code < 0)
        return code;
    pop(1);
    return 0;
}

static int ztranslate(i_ctx_t *i_ctx_p)
{
    // The first function changes the CTM and the second only builds a matrix; two_form calls one
    // of them. The same pairing serves zscale and zrotate.
    return two_form<2>(
        i_ctx_p, [](qm_state *pgs, const double *v) { return qm_translate(pgs, v[0], v[1]); },
        [](const double *v, qm_matrix *m) { return qm_make_translation(v[0], v[1], m); });
}

static int zscale(i_ctx_t *i_ctx_p)
{
    return two_form<2>(
        i_ctx_p, [](qm_state *pgs, const double *v) { return qm_scale(pgs, v[0], v[1]); },
        [](const double *v, qm_matrix *m) { return qm_make_scaling(v[0], v[1], m); });
}

static int zrotate(i_ctx_t *i_ctx_p)
{
    // One number instead of two, so in the matrix form the result moves down a single slot.
    return two_form<1>(
        i_ctx_p, [](qm_state *pgs, const double *v) { return qm_rotate(pgs, v[0]); },
        [](const double *v, qm_matrix *m) { return qm_make_rotation(v[0], m); });
}

// matrix concat -
static int zconcat(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    qm_matrix m;
    int code = read_matrix(imemory, op, &m);
    if (code < 0)
        return code;
    if ((code = qm_concat(igs, &m)) < 0)
        return code;
    pop(1);
    return 0;
}

// m1 m2 m3 concatmatrix m3
static int zconcatmatrix(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(3);
    qm_matrix m1, m2, m3;
    int code;
    // Both factors are copied into locals before the result is written, so the same array may
    // serve as a factor and as the result. The chain stops at the first failure, with the write
    // last.
    if ((code = read_matrix(imemory, op - 2, &m1)) < 0 ||
        (code = read_matrix(imemory, op - 1, &m2)) < 0 ||
        (code = qm_matrix_multiply(&m1, &m2, &m3)) < 0 ||
        (code = write_matrix(i_ctx_p, op, &m3)) < 0)
        return code;
    ref_assign(op - 2, op);
    pop(2);
    return 0;
}

static int ztransform(i_ctx_t *i_ctx_p)
{
    // Each of the four operators passes a CTM function and its counterpart for a matrix operand;
    // the two must do the same transformation.
    return transform_op(i_ctx_p, qm_transform, qm_point_transform);
}
static int zdtransform(i_ctx_t *i_ctx_p)
{
    // Distances leave out the translation: under [1 0 0 1 10 20] the pair 1 1 stays 1 1, where
    // transform gives 11 21.
    return transform_op(i_ctx_p, qm_dtransform, qm_distance_transform);
}
static int zitransform(i_ctx_t *i_ctx_p)
{
    return transform_op(i_ctx_p, qm_itransform, qm_point_transform_inverse);
}
static int zidtransform(i_ctx_t *i_ctx_p)
{
    return transform_op(i_ctx_p, qm_idtransform, qm_distance_transform_inverse);
}

// m1 m2 invertmatrix m2
static int zinvertmatrix(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    qm_matrix m, inv;
    int code;
    if ((code = read_matrix(imemory, op - 1, &m)) < 0)
        return code;
    // The inverse goes to a local first, so a matrix that cannot be inverted leaves the result
    // operand unchanged, and both operands may be the same array.
    if ((code = qm_matrix_invert(&m, &inv)) < 0)
        return code;
    if ((code = write_matrix(i_ctx_p, op, &inv)) < 0)
        return code;
    ref_assign(op - 1, op);
    pop(1);
    return 0;
}

// [llx lly urx ury] matrix .bbox_transform llx' lly' urx' ury'
static int zbbox_transform(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    qm_matrix m;
    int code = read_matrix(imemory, op, &m);
    if (code < 0)
        return code;
    const ref *pbox = op - 1;
    if (!r_is_array(pbox))
        return check_type_failed(pbox);
    if (!r_has_attr(pbox, a_read))
        qm_return_error(qm_error_invalidaccess);
    if (r_size(pbox) != 4)
        qm_return_error(qm_error_rangecheck);
    float b[4];
    if ((code = process_float_array(imemory, pbox, 4, b)) < 0)
        return code;
    // All four corners are needed, since rotation or skew can make any of them an extreme. Turning
    // the unit square by 45 degrees puts its left edge at the image of (0, 1), about -0.707, not
    // at that of (0, 0).
    const qm_point corners[4] = {{b[0], b[1]}, {b[0], b[3]}, {b[2], b[1]}, {b[2], b[3]}};
    qm_point t[4];
    for (int i = 0; i < 4; ++i)
        if ((code = qm_point_transform(corners[i].x, corners[i].y, &m, &t[i])) < 0)
            return code;
    qm_rect r;
    qm_points_bbox(t, &r);
    // Two operands become four results, so room for two more is checked before the box and matrix
    // slots are overwritten. Their values are in locals by then.
    check_ostack(2);
    make_real(op - 1, float(r.p.x));
    make_real(op, float(r.p.y));
    // push moves op as well, so the same two offsets now address the new slots for the upper right
    // corner.
    push(2);
    make_real(op - 1, float(r.q.x));
    make_real(op, float(r.q.y));
    return 0;
}

// The digits cover the shorter forms: transform is listed with 2 but takes three operands with a
// matrix, which is why the shared helpers test the depth themselves.
extern const op_def zmatrix_op_defs[] = {{"1concat", zconcat},
                                         {"3concatmatrix", zconcatmatrix},
                                         {"0.currentmatrix", zcurrentmatrix},
                                         {"1defaultmatrix", zdefaultmatrix},
                                         {"2dtransform", zdtransform},
                                         {"2idtransform", zidtransform},
                                         {"0initmatrix", zinitmatrix},
                                         {"2invertmatrix", zinvertmatrix},
                                         {"2itransform", zitransform},
                                         {"1rotate", zrotate},
                                         {"1scale", zscale},
                                         {"6.setmatrix", zsetmatrix},
                                         {"1.setdefaultmatrix", zsetdefaultmatrix},
                                         {"2transform", ztransform},
                                         {"1translate", ztranslate},
                                         {nullptr, nullptr}};

extern const op_def zmatrix2_op_defs[] = {{"2.bbox_transform", zbbox_transform},
                                          {nullptr, nullptr}};
