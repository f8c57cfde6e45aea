// Arithmetic operators on integers (signed 32 bits) and reals (single
// precision). Integer results that overflow become reals; a result that
// changes type is a plain real, one that keeps it keeps its slot's attributes.
#include <cmath>

#include "psi/ioper.h"
#include "psops/zoperators.h"

namespace {

// Wrapped 32-bit sum, without signed overflow.
inline int32_t wrap_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

}  // namespace

// num1 num2 mul product
static int zmul(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    double a = 0, b = 0;
    const int code = two_numbers(op, &a, &b);
    if (code < 0)
        return code;
    if (code == 0) {
        const double p = a * b;
        if (p > 2147483647.0 || p < -2147483648.0)
            make_real(op - 1, float(p));
        else
            op[-1].value.intval = int32_t(p);
    } else if (r_has_type(op, t_real) && r_has_type(op - 1, t_real)) {
        op[-1].value.realval = op[-1].value.realval * op->value.realval;
    } else {
        store_real(op - 1, a * b);
    }
    pop(1);
    return 0;
}

// num1 num2 div quotient (always real)
static int zdiv(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    double a = 0, b = 0;
    const int code = two_numbers(op, &a, &b);
    if (code < 0)
        return code;
    if (b == 0.0)
        qm_return_error(qm_error_undefinedresult);
    store_real(op - 1, a / b);
    pop(1);
    return 0;
}

namespace {

// The two integer operands of idiv and mod, refusing a zero divisor and the
// one quotient that does not fit.
int int_division_operands(const ref *op, int32_t *pa, int32_t *pb)
{
    if (!r_has_type(op, t_integer))
        return check_type_failed(op);
    if (!r_has_type(op - 1, t_integer))
        return check_type_failed(op - 1);
    *pa = op[-1].value.intval;
    *pb = op->value.intval;
    if (*pb == 0 || (*pb == -1 && *pa == INT32_MIN))
        qm_return_error(qm_error_undefinedresult);
    return 0;
}

}  // namespace

// int1 int2 idiv quotient (truncated towards zero)
static int zidiv(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    int32_t a = 0, b = 0;
    const int code = int_division_operands(op, &a, &b);
    if (code < 0)
        return code;
    op[-1].value.intval = a / b;
    pop(1);
    return 0;
}

// int1 int2 mod remainder (with the sign of int1)
static int zmod(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    int32_t a = 0, b = 0;
    const int code = int_division_operands(op, &a, &b);
    if (code < 0)
        return code;
    op[-1].value.intval = a % b;
    pop(1);
    return 0;
}

// num neg -num
static int zneg(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    switch (r_type(op)) {
    case t_integer:
        if (op->value.intval == INT32_MIN)
            make_real(op, 2147483648.0f);
        else
            op->value.intval = -op->value.intval;
        return 0;
    case t_real:
        op->value.realval = -op->value.realval;
        return 0;
    default:
        return check_type_failed(op);
    }
}

// num abs |num|
static int zabs(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    switch (r_type(op)) {
    case t_integer:
        if (op->value.intval >= 0)
            return 0;
        break;
    case t_real:
        if (op->value.realval >= 0.0f)  // also -0.0
            return 0;
        break;
    default:
        return check_type_failed(op);
    }
    return zneg(i_ctx_p);
}

namespace {

// The rounding operators: integers stay as they are, reals stay reals.
int round_real(i_ctx_t *i_ctx_p, double (*fn)(double))
{
    os_ptr op = osp;
    switch (r_type(op)) {
    case t_integer:
        return 0;
    case t_real:
        op->value.realval = float(fn(op->value.realval));
        return 0;
    default:
        return check_type_failed(op);
    }
}
double round_half_up(double x) { return std::floor(x + 0.5); }
double ceil_d(double x) { return std::ceil(x); }
double floor_d(double x) { return std::floor(x); }
double trunc_d(double x) { return std::trunc(x); }

}  // namespace

static int zceiling(i_ctx_t *i_ctx_p) { return round_real(i_ctx_p, ceil_d); }
static int zfloor(i_ctx_t *i_ctx_p) { return round_real(i_ctx_p, floor_d); }
static int zround(i_ctx_t *i_ctx_p) { return round_real(i_ctx_p, round_half_up); }
static int ztruncate(i_ctx_t *i_ctx_p) { return round_real(i_ctx_p, trunc_d); }

// int1 int2 .bitadd sum (32-bit, wrapping, no overflow test)
static int zbitadd(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_integer);
    check_type(op[-1], t_integer);
    op[-1].value.intval = wrap_add(op[-1].value.intval, op->value.intval);
    pop(1);
    return 0;
}

extern const op_def zarith_op_defs[] = {
    {"1abs", zabs},           {"2add", zadd},     {"2.bitadd", zbitadd}, {"1ceiling", zceiling},
    {"2div", zdiv},           {"2idiv", zidiv},   {"1floor", zfloor},    {"2mod", zmod},
    {"2mul", zmul},           {"1neg", zneg},     {"1round", zround},    {"2sub", zsub},
    {"1truncate", ztruncate}, {nullptr, nullptr},
};
