// Mathematical operators: square root, the trigonometric functions in
// degrees, powers and logarithms, and the random-number generator.
#include <cmath>

#include "base/utils.h"
#include "psi/ioper.h"
#include "psops/zoperators.h"

namespace {

constexpr double radians_to_degrees = 57.29577951308232;

// The operand as a double, or its type error.
inline int one_real(const ref *op, double *pv) { return real_param(op, pv); }

}  // namespace

// num sqrt real
static int zsqrt(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    double x = 0;
    const int code = one_real(op, &x);
    if (code < 0)
        return code;
    if (x < 0.0)
        qm_return_error(qm_error_rangecheck);
    make_real(op, float(std::sqrt(x)));
    return 0;
}

// The inverse of a trigonometric function, in degrees.
static int inverse_trig_degrees(i_ctx_t *i_ctx_p, double (*fn)(double))
{
    os_ptr op = osp;
    double x = 0;
    const int code = one_real(op, &x);
    if (code < 0)
        return code;
    make_real(op, float(fn(x) * radians_to_degrees));
    return 0;
}

// num arccos real (degrees; operands outside -1 .. 1 give a not-a-number)
static int zarccos(i_ctx_t *i_ctx_p)
{
    return inverse_trig_degrees(i_ctx_p, [](double x) { return std::acos(x); });
}

// num arcsin real
static int zarcsin(i_ctx_t *i_ctx_p)
{
    return inverse_trig_degrees(i_ctx_p, [](double x) { return std::asin(x); });
}

// num den atan angle (0 <= angle < 360)
static int zatan(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    double args[2] = {0, 0};
    int code = num_params(op, 2, args);
    if (code < 0)
        return code;
    double angle = 0;
    code = qm_atan2_degrees(args[0], args[1], &angle);
    if (code < 0)
        return code;
    make_real(op - 1, float(angle));
    pop(1);
    return 0;
}

// angle cos real
static int zcos(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    double x = 0;
    const int code = one_real(op, &x);
    if (code < 0)
        return code;
    make_real(op, float(qm_cos_degrees(x)));
    return 0;
}

// angle sin real
static int zsin(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    double x = 0;
    const int code = one_real(op, &x);
    if (code < 0)
        return code;
    make_real(op, float(qm_sin_degrees(x)));
    return 0;
}

// base exponent exp real
static int zexp(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    double args[2] = {0, 0};
    const int code = num_params(op, 2, args);
    if (code < 0)
        return code;
    const double base = args[0], exponent = args[1];
    double ipart;
    if (base < 0.0 && std::modf(exponent, &ipart) != 0.0)
        qm_return_error(qm_error_undefinedresult);
    const double result = base == 0.0 && exponent == 0.0 ? 1.0 : std::pow(base, exponent);
    make_real(op - 1, float(result));
    pop(1);
    return 0;
}

namespace {

int logarithm(i_ctx_t *i_ctx_p, double (*fn)(double))
{
    os_ptr op = osp;
    double x = 0;
    const int code = one_real(op, &x);
    if (code < 0)
        return code;
    if (x <= 0.0)
        qm_return_error(qm_error_rangecheck);
    make_real(op, float(fn(x)));
    return 0;
}
double ln_d(double x) { return std::log(x); }
double log10_d(double x) { return std::log10(x); }

}  // namespace

// num ln real
static int zln(i_ctx_t *i_ctx_p) { return logarithm(i_ctx_p, ln_d); }
// num log real
static int zlog(i_ctx_t *i_ctx_p) { return logarithm(i_ctx_p, log10_d); }

// - rand int: the minimal standard generator, with Schrage's decomposition
// so that nothing overflows 32 bits.
static int zrand(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    push(1);
    int32_t state = i_ctx_p->rand_state;
    state = 16807 * (state % 127773) - 2836 * (state / 127773);
    if (state <= 0)
        state += 2147483647;
    i_ctx_p->rand_state = state;
    make_int(op, state);
    return 0;
}

// int srand -
static int zsrand(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_integer);
    int32_t state = op->value.intval;
    // Keep the state in 1 .. 2147483646.
    if (state < 1)
        state = 1 - state % 2147483646;
    else if (state == 2147483647)
        state = 2147483646;
    i_ctx_p->rand_state = state;
    pop(1);
    return 0;
}

// - rrand int: the state itself, so that srand can restart from here
static int zrrand(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    push(1);
    make_int(op, i_ctx_p->rand_state);
    return 0;
}

extern const op_def zmath_op_defs[] = {
    {"1arccos", zarccos}, {"1arcsin", zarcsin}, {"2atan", zatan}, {"1cos", zcos},
    {"2exp", zexp},       {"1ln", zln},         {"1log", zlog},   {"0rand", zrand},
    {"0rrand", zrrand},   {"1sin", zsin},       {"1sqrt", zsqrt}, {"1srand", zsrand},
    {nullptr, nullptr},
};
