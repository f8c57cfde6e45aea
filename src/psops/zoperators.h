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
    const int64_t next = int64_t(var) + incr;
    if (next > INT32_MAX || next < INT32_MIN) [[unlikely]]
        make_null(control);
    else
        control->value.intval = int32_t(next);
}

// The tables of these files.
extern const op_def zstack_op_defs[];
extern const op_def zarith_op_defs[];
extern const op_def zmath_op_defs[];
extern const op_def zrelbit_op_defs[];
extern const op_def zcontrol1_op_defs[];
extern const op_def zcontrol2_op_defs[];
extern const op_def zcontrol3_op_defs[];
