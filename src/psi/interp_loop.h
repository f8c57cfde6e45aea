// Between the interpreter loop and its error-handling driver.
#pragma once

#include "psi/ref.h"

struct qm_context_state_t;
typedef qm_context_state_t i_ctx_t;

// Runs the loop on one object until the execution stack gives control back:
// -102 when the bottom interp_exit entry ran, an error code, or a positive
// code that an operator returned and the loop does not know.
int interp_loop(i_ctx_t **pi_ctx_p, const ref *pref, ref *perror_object);
// Points every allocator's collection signal at psignal with the value.
void set_interp_gc_signal(i_ctx_t *i_ctx_p, int *psignal, int value);

// Mark cleanups of operator-array frames: restore the operand and
// dictionary stacks, or (after false .setstackprotect) do nothing.
int oparray_cleanup(i_ctx_t *i_ctx_p);
int oparray_no_cleanup(i_ctx_t *i_ctx_p);
int oparray_pop(i_ctx_t *i_ctx_p);

// The ".errorexec" machinery (ierrors.cpp).
int zerrorexec(i_ctx_t *i_ctx_p);
int zfinderrorobject(i_ctx_t *i_ctx_p);
int errorexec_pop(i_ctx_t *i_ctx_p);
