// Relational, boolean and bitwise operators.
#include "base/utils.h"
#include "psi/ioper.h"
#include "psops/zoperators.h"

namespace {

// Equality tests: a string without read access is refused in the lower
// slot, then a missing operand, then in the top slot.
int eq_check(const ref *op, const ref *osbottom)
{
    if (r_has_type(op - 1, t_string) && !r_has_attr(op - 1, a_read))
        qm_return_error(qm_error_invalidaccess);
    if (op < osbottom + 1)
        qm_return_error(qm_error_stackunderflow);
    if (r_has_type(op, t_string) && !r_has_attr(op, a_read))
        qm_return_error(qm_error_invalidaccess);
    return 0;
}

int equality(i_ctx_t *i_ctx_p, bool ident, bool invert)
{
    os_ptr op = osp;
    const int code = eq_check(op, osbot);
    if (code < 0)
        return code;
    const bool eq = ident ? obj_ident_eq(imemory, op - 1, op) : obj_eq(imemory, op - 1, op);
    make_bool(op - 1, eq != invert);
    pop(1);
    return 0;
}

// 1 when a <= b, 0 when not, or the error of comparing them.
int obj_le(const ref *a, const ref *b)
{
    switch (r_type(a)) {
    case t_integer:
        switch (r_type(b)) {
        case t_integer:
            return a->value.intval <= b->value.intval;
        case t_real:
            return double(a->value.intval) <= double(b->value.realval);
        default:
            return check_type_failed(b);
        }
    case t_real:
        switch (r_type(b)) {
        case t_integer:
            return double(a->value.realval) <= double(b->value.intval);
        case t_real:
            return double(a->value.realval) <= double(b->value.realval);
        default:
            return check_type_failed(b);
        }
    case t_string:
        if (!r_has_attr(a, a_read))
            qm_return_error(qm_error_invalidaccess);
        if (!r_has_type(b, t_string))
            return check_type_failed(b);
        if (!r_has_attr(b, a_read))
            qm_return_error(qm_error_invalidaccess);
        return bytes_compare(a->value.const_bytes, r_size(a), b->value.const_bytes, r_size(b)) <= 0;
    default:
        return check_type_failed(a);
    }
}

// Ordering: le and gt compare (lower, top), lt and ge (top, lower).
int ordering(i_ctx_t *i_ctx_p, bool swap, bool invert)
{
    os_ptr op = osp;
    if (r_has_type(op, t_integer) && r_has_type(op - 1, t_integer)) {
        const int32_t a = op[-1].value.intval, b = op->value.intval;
        make_bool(op - 1, (swap ? b <= a : a <= b) != invert);
        pop(1);
        return 0;
    }
    const int code = swap ? obj_le(op, op - 1) : obj_le(op - 1, op);
    if (code < 0)
        return code;
    make_bool(op - 1, (code != 0) != invert);
    pop(1);
    return 0;
}

}  // namespace

static int zeq(i_ctx_t *i_ctx_p) { return equality(i_ctx_p, false, false); }
static int zne(i_ctx_t *i_ctx_p) { return equality(i_ctx_p, false, true); }
static int zidenteq(i_ctx_t *i_ctx_p) { return equality(i_ctx_p, true, false); }
static int zidentne(i_ctx_t *i_ctx_p) { return equality(i_ctx_p, true, true); }
static int zle(i_ctx_t *i_ctx_p) { return ordering(i_ctx_p, false, false); }
static int zgt(i_ctx_t *i_ctx_p) { return ordering(i_ctx_p, false, true); }
static int zge(i_ctx_t *i_ctx_p) { return ordering(i_ctx_p, true, false); }
static int zlt(i_ctx_t *i_ctx_p) { return ordering(i_ctx_p, true, true); }

// a b .max: b when a <= b, else a; a b .min: a when a <= b, else b.
static int zmax(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    const int code = obj_le(op - 1, op);
    if (code < 0)
        return code;
    if (code)
        ref_assign(op - 1, op);
    pop(1);
    return 0;
}

static int zmin(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    const int code = obj_le(op - 1, op);
    if (code < 0)
        return code;
    if (!code)
        ref_assign(op - 1, op);
    pop(1);
    return 0;
}

namespace {

enum class bitop { and_, or_, xor_ };

// Booleans combine through their 16-bit value, integers through 32 bits.
int logical(i_ctx_t *i_ctx_p, bitop which)
{
    os_ptr op = osp;
    if (r_has_type(op, t_boolean)) {
        check_type(op[-1], t_boolean);
        const unsigned a = op[-1].value.boolval, b = op->value.boolval;
        const unsigned v = which == bitop::and_ ? (a & b) : which == bitop::or_ ? (a | b) : (a ^ b);
        make_bool(op - 1, v != 0);
    } else {
        check_type(*op, t_integer);
        check_type(op[-1], t_integer);
        const uint32_t a = uint32_t(op[-1].value.intval), b = uint32_t(op->value.intval);
        const uint32_t v = which == bitop::and_ ? (a & b) : which == bitop::or_ ? (a | b) : (a ^ b);
        op[-1].value.intval = int32_t(v);
    }
    pop(1);
    return 0;
}

}  // namespace

static int zand(i_ctx_t *i_ctx_p) { return logical(i_ctx_p, bitop::and_); }
static int zor(i_ctx_t *i_ctx_p) { return logical(i_ctx_p, bitop::or_); }
static int zxor(i_ctx_t *i_ctx_p) { return logical(i_ctx_p, bitop::xor_); }

// bool not bool; int not int
static int znot(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    if (r_has_type(op, t_boolean))
        op->value.boolval = op->value.boolval ? 0 : 1;
    else if (r_has_type(op, t_integer))
        op->value.intval = int32_t(~uint32_t(op->value.intval));
    else
        return check_type_failed(op);
    return 0;
}

// int shift bitshift int: left for shift >= 0, logical right otherwise;
// shifts of 32 or more either way give 0.
static int zbitshift(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_integer);
    check_type(op[-1], t_integer);
    const int32_t shift = op->value.intval;
    const uint32_t v = uint32_t(op[-1].value.intval);
    uint32_t r;
    if (shift > 31 || shift < -31)
        r = 0;
    else if (shift >= 0)
        r = v << shift;
    else
        r = v >> -shift;
    op[-1].value.intval = int32_t(r);
    pop(1);
    return 0;
}

extern const op_def zrelbit_op_defs[] = {
    {"2and", zand},
    {"2bitshift", zbitshift},
    {"2eq", zeq},
    {"2ge", zge},
    {"2gt", zgt},
    {"2le", zle},
    {"2lt", zlt},
    {"2.max", zmax},
    {"2.min", zmin},
    {"2ne", zne},
    {"1not", znot},
    {"2or", zor},
    {"2xor", zxor},
    {"2.identeq", zidenteq},
    {"2.identne", zidentne},
    {nullptr, nullptr},
};
