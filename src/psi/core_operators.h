// The language core the interpreter runs itself: the ten operators its loop
// special-cases (add def dup exch if ifelse index pop roll sub) with the
// in-place forms of add, sub and def, exec (run by error handling), begin and
// end (around a font's glyph procedures), and the integer for's continuations.
// They are defined here, below the operator folders; the language operator
// tables (psops) register them beside the rest.
#pragma once

#include <cstdint>

#include "psi/ioper.h"
#include "psi/ref.h"

struct qm_context_state_t;
typedef qm_context_state_t i_ctx_t;

// Operand stack (core_operators.cpp).
int zpop(i_ctx_t *i_ctx_p);
int zexch(i_ctx_t *i_ctx_p);
int zdup(i_ctx_t *i_ctx_p);
int zindex(i_ctx_t *i_ctx_p);
int zroll(i_ctx_t *i_ctx_p);

// The dictionary stack's begin and end (core_operators.cpp).
int zbegin(i_ctx_t *i_ctx_p);
int zend(i_ctx_t *i_ctx_p);

// Arithmetic (core_operators.cpp). zop_add and zop_sub take the top operand's
// address and leave the result in the slot below it without popping.
int zop_add(ref *op);
int zop_sub(ref *op);
int zadd(i_ctx_t *i_ctx_p);
int zsub(i_ctx_t *i_ctx_p);

// Both operands as numbers: 0 when both are integers, 1 otherwise, with the
// values in double precision; the type error of the top operand first.
inline int two_numbers(const ref *op, double *pa, double *pb)
{
    switch (r_type(op)) {
    case t_integer:
        *pb = op->value.intval;
        break;
    case t_real:
        *pb = op->value.realval;
        break;
    default:
        return check_type_failed(op);
    }
    switch (r_type(op - 1)) {
    case t_integer:
        *pa = op[-1].value.intval;
        break;
    case t_real:
        *pa = op[-1].value.realval;
        break;
    default:
        return check_type_failed(op - 1);
    }
    return r_has_type(op, t_integer) && r_has_type(op - 1, t_integer) ? 0 : 1;
}

// Stores a real result into the lower slot: in place when it is a real
// already, as a plain real otherwise.
inline void store_real(ref *slot, double v)
{
    if (r_has_type(slot, t_real))
        slot->value.realval = float(v);
    else
        make_real(slot, float(v));
}

// def (core_def.cpp): zop_def stores the top two operands into the top
// dictionary without popping.
int zop_def(i_ctx_t *i_ctx_p);
int zdef(i_ctx_t *i_ctx_p);

// get's usual case, which the interpreter loop runs inline (put's is
// put_array_fast, isave.h): a readable array under an index within it. Then
// the element replaces the array and true is returned; the index stays.
inline bool get_array_fast(ref *op)
{
    ref *const op1 = op - 1;
    // The type and the access at once.
    constexpr unsigned array_read = (unsigned(t_array) << r_type_shift) | a_read;
    if ((r_type_attrs(op1) & (r_type_mask | a_read)) == array_read && r_has_type(op, t_integer) &&
        uint32_t(op->value.intval) < r_size(op1)) {
        ref_assign(op1, op1->value.refs + uint32_t(op->value.intval));
        return true;
    }
    return false;
}

// Control (core_operators.cpp).
// Whether exec refuses v (invalidaccess): an object without execute access
// whose type has access, unless it is a literal dictionary.
inline bool exec_refuses(const ref *v)
{
    return !r_has_attr(v, a_execute) && r_type_uses_access(r_type(v)) &&
           (r_is_executable(v) || !r_has_type(v, t_dictionary));
}
int zif(i_ctx_t *i_ctx_p);
int zifelse(i_ctx_t *i_ctx_p);
int zexec(i_ctx_t *i_ctx_p);
// The continuations of an integer for with a positive and a negative
// increment; the interpreter loop runs their usual step inline.
int for_pos_int_continue(i_ctx_t *i_ctx_p);
int for_neg_int_continue(i_ctx_t *i_ctx_p);
// An integer for's control after the step that used var: the next value, or
// null once that would leave the integers (the loop then ends).
inline void for_int_advance(ref *control, int32_t var, int32_t incr)
{
    int32_t next;
    if (__builtin_add_overflow(var, incr, &next)) [[unlikely]]
        make_null(control);
    else
        control->value.intval = next;
}
