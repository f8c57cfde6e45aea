// The operand helpers of the graphics, colour and font operators.
#include "psi/graphics_operands.h"

#include "psi/ibnum.h"

int push_reals(i_ctx_t *i_ctx_p, const double *values, int n)
{
    os_ptr op = osp;
    push(n);
    for (int i = 0; i < n; ++i)
        make_real(op - n + 1 + i, float(values[i]));
    return 0;
}

int gfx_num_array_count(i_ctx_t *, const ref *op, int *pformat)
{
    const int format = num_array_format(op);
    if (format < 0)
        return format;
    *pformat = format;
    return int(num_array_size(op, format));
}

int gfx_num_array_get(i_ctx_t *i_ctx_p, const ref *op, int format, unsigned index, double *pv)
{
    ref num;
    const int code = num_array_get(imemory, op, format, index, &num);
    if (code < 0)
        return code;
    switch (r_type(&num)) {
    case t_integer:
        *pv = num.value.intval;
        return 0;
    case t_real:
        *pv = num.value.realval;
        return 0;
    default:
        qm_return_error(qm_error_typecheck);
    }
}

int push_real(i_ctx_t *i_ctx_p, double v)
{
    os_ptr op = osp;
    push(1);
    make_real(op, float(v));
    return 0;
}

int push_int(i_ctx_t *i_ctx_p, int v)
{
    os_ptr op = osp;
    push(1);
    make_int(op, v);
    return 0;
}

int push_bool(i_ctx_t *i_ctx_p, bool v)
{
    os_ptr op = osp;
    push(1);
    make_bool(op, v);
    return 0;
}

// An integer operand at least min_value, passed to a setter.
int set_int_from(i_ctx_t *i_ctx_p, int min_value, int (*set)(qm_state *, int))
{
    os_ptr op = osp;
    check_int(*op);
    if (op->value.intval < min_value)
        qm_return_error(qm_error_rangecheck);
    const int code = set(igs, op->value.intval);
    if (code < 0)
        return code;
    pop(1);
    return 0;
}
