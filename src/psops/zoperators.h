// Operator procedures that other parts of the interpreter call or list in
// their own tables: the ten inline special operators, the shared routines
// behind them, and the control procedures the interpreter pushes.
#pragma once

#include <cstdint>

#include "psi/iopdef.h"
#include "psi/ref.h"

struct qm_context_state_t;
typedef qm_context_state_t i_ctx_t;

// Operand stack (zstack.cpp).
int zpop(i_ctx_t *i_ctx_p);
int zexch(i_ctx_t *i_ctx_p);
int zdup(i_ctx_t *i_ctx_p);
int zindex(i_ctx_t *i_ctx_p);
int zroll(i_ctx_t *i_ctx_p);

// The dictionary stack's begin and end (zdict.cpp).
int zbegin(i_ctx_t *i_ctx_p);
int zend(i_ctx_t *i_ctx_p);

// save and restore (zvmem.cpp).
int zsave(i_ctx_t *i_ctx_p);
int zrestore(i_ctx_t *i_ctx_p);

// copy of numbers, arrays, strings and dictionaries (zgeneric.cpp).
int zcopy(i_ctx_t *i_ctx_p);

// Arithmetic (zarith.cpp). zop_add and zop_sub take the top operand's
// address and leave the result in the slot below it without popping.
int zop_add(ref *op);
int zop_sub(ref *op);
int zadd(i_ctx_t *i_ctx_p);
int zsub(i_ctx_t *i_ctx_p);

// def (zdict_def.cpp): zop_def stores the top two operands into the top
// dictionary without popping.
int zop_def(i_ctx_t *i_ctx_p);
int zdef(i_ctx_t *i_ctx_p);

// get and put (zgeneric.cpp), whose usual cases the interpreter loop also
// runs inline: get_array_fast below, put_array_fast (isave.h).
int zget(i_ctx_t *i_ctx_p);
int zput(i_ctx_t *i_ctx_p);
// get's usual case: a readable array under an index within it. Then the
// element replaces the array and true is returned; the index stays.
inline bool get_array_fast(ref *op)
{
    ref *const op1 = op - 1;
    constexpr unsigned array_read = (unsigned(t_array) << r_type_shift) | a_read;   // type and access at once
    if ((r_type_attrs(op1) & (r_type_mask | a_read)) == array_read && r_has_type(op, t_integer) &&
        uint32_t(op->value.intval) < r_size(op1)) {
        ref_assign(op1, op1->value.refs + uint32_t(op->value.intval));
        return true;
    }
    return false;
}

// Control (zcontrol.cpp).
int zif(i_ctx_t *i_ctx_p);
int zifelse(i_ctx_t *i_ctx_p);
int zexec(i_ctx_t *i_ctx_p);
int zstop(i_ctx_t *i_ctx_p);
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

// The tables of these files.
extern const op_def zstack_op_defs[];
extern const op_def zarith_op_defs[];
extern const op_def zmath_op_defs[];
extern const op_def zrelbit_op_defs[];
extern const op_def zcontrol1_op_defs[];
extern const op_def zcontrol2_op_defs[];
extern const op_def zcontrol3_op_defs[];
