// The interpreter: the loop that executes objects, the error-handling driver
// around it, the inline special operators and operator arrays.
#pragma once

#include "psi/iopdef.h"
#include "psi/ref.h"

struct qm_context_state_t;
typedef qm_context_state_t i_ctx_t;

// Operator results besides 0 (done) and errors.
inline constexpr int o_push_estack = 5;  // work was pushed on the execution stack
inline constexpr int o_pop_estack = 14;  // the execution stack was popped
inline constexpr int o_reschedule = 22;  // switch contexts

// Runs an object: 0 when it completed, else a negative code. With a negative
// user_errors every error returns to the caller instead of running its
// errordict handler. *perror_object is null or the object that failed;
// *pexit_code is 0, 255 after a fatal error, or the ".quit" code.
int qm_interpret(i_ctx_t **pi_ctx_p, const ref *pref, int user_errors, int *pexit_code,
                 ref *perror_object);

// The name of a named error code (element -code - 1 of ErrorNames):
// undefined without errordict or ErrorNames, rangecheck for another code.
int qm_errorname(i_ctx_t *i_ctx_p, int code, ref *perror_name);
// Stores the text as /errorinfo in $error. The allocation error, or fatal
// when $error is missing, not a dictionary, or the store fails.
int qm_errorinfo_put_string(i_ctx_t *i_ctx_p, const char *str);
// Stores [key value] as /errorinfo in $error: the value given, or the
// dictionary's entry under key (null when absent). The key text must stay valid.
int qm_errorinfo_put_pair(i_ctx_t *i_ctx_p, const char *key, unsigned len, const ref *pvalue);
int qm_errorinfo_put_pair_from_dict(i_ctx_t *i_ctx_p, const ref *op, const char *key);
// Runs the VM's reclaim procedure for a space (-1: the spaces that asked)
// with the context pointer held as a root, since the context may move.
int interp_reclaim(i_ctx_t **pi_ctx_p, int space);

// Makes the operator ref of a procedure: one of the ten special types when
// the procedure is one of the inline operators, else a plain operator with
// the index.
void qm_interp_make_oper(ref *opref, op_proc_t proc, unsigned index);

// The innermost operator-array frame's mark, or null.
ref *oparray_find(i_ctx_t *i_ctx_p);
// 1 when a frame on the execution stack supplies the error object (stored
// in *perror_object), else 0.
int errorexec_find(i_ctx_t *i_ctx_p, ref *perror_object);

// The scanner's view of a context: its VM, name table, language settings,
// operand stack and dictionary stack.
struct qm_scan_context;
void interp_scan_context(i_ctx_t *i_ctx_p, qm_scan_context *pctx);

// The two tables of the interpreter.
extern const op_def interp1_op_defs[];
extern const op_def interp2_op_defs[];
