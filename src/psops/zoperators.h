// Operator procedures that other parts of the interpreter call or list in
// their own tables: the language core (psi/core_operators.h, which the
// tables here register), the record of the language operators the build
// configuration hands to the interpreter and the graphics operators, and the
// control procedures the interpreter pushes.
#pragma once

#include <cstdint>

#include "psi/build_config.h"
#include "psi/core_operators.h"
#include "psi/iopdef.h"
#include "psi/ref.h"

struct qm_context_state_t;
typedef qm_context_state_t i_ctx_t;

// save and restore (zvmem.cpp).
int zsave(i_ctx_t *i_ctx_p);
int zrestore(i_ctx_t *i_ctx_p);

// copy of numbers, arrays, strings and dictionaries (zgeneric.cpp).
int zcopy(i_ctx_t *i_ctx_p);

// get and put (zgeneric.cpp), whose usual cases the interpreter loop also
// runs inline: get_array_fast (psi/core_operators.h), put_array_fast (isave.h).
int zget(i_ctx_t *i_ctx_p);
int zput(i_ctx_t *i_ctx_p);

// The language operators the interpreter and the graphics operators reach
// through the build configuration (zgeneric.cpp).
extern const qm_language_operators psops_language_operators;

// Control (zcontrol.cpp).
int zstop(i_ctx_t *i_ctx_p);

// The tables of these files.
extern const op_def zstack_op_defs[];
extern const op_def zarith_op_defs[];
extern const op_def zmath_op_defs[];
extern const op_def zrelbit_op_defs[];
extern const op_def zcontrol1_op_defs[];
extern const op_def zcontrol2_op_defs[];
extern const op_def zcontrol3_op_defs[];
