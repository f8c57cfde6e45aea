// What the operators of the graphics, colour and font folders share: the
// context's graphics state and its interpreter record, and small operand
// helpers.
#pragma once

#include "gfx/gstate.h"
#include "psi/igstate.h"
#include "psi/ioper.h"

// The context's current graphics state and its interpreter record.
#define igs (i_ctx_p->pgs)
#define istate (istate_of(i_ctx_p->pgs))

// A boolean operand (typecheck, stackunderflow).
inline int bool_param(const ref *op, bool *pb)
{
    if (!r_has_type(op, t_boolean))
        return check_type_failed(op);
    *pb = op->value.boolval != 0;
    return 0;
}

// Pushes n reals (values[0] deepest), or one value, after checking for room.
int push_reals(i_ctx_t *i_ctx_p, const double *values, int n);
int push_real(i_ctx_t *i_ctx_p, double v);
int push_int(i_ctx_t *i_ctx_p, int v);
int push_bool(i_ctx_t *i_ctx_p, bool v);

// An integer operand at least min_value, passed to a setter; popped on
// success (typecheck, rangecheck, or the setter's error).
int set_int_from(i_ctx_t *i_ctx_p, int min_value, int (*set)(qm_state *, int));

// A boolean operand, passed to a setter whose result is ignored.
template <class F>
int set_bool(i_ctx_t *i_ctx_p, F set)
{
    os_ptr op = osp;
    bool b = false;
    const int code = bool_param(op, &b);
    if (code < 0)
        return code;
    set(igs, b);
    pop(1);
    return 0;
}

// The number array of a rectangle or user-path operand: an array of numbers
// (plain, mixed or short) or a number string in the binary-token encoding.
// Its element count, or an error; the format goes to *pformat.
int gfx_num_array_count(i_ctx_t *i_ctx_p, const ref *op, int *pformat);
// Element index of such an array as a double; typecheck for a non-number.
int gfx_num_array_get(i_ctx_t *i_ctx_p, const ref *op, int format, unsigned index, double *pv);
