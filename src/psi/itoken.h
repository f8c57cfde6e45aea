// Reading tokens from a file under the interpreter: the scan of an executed
// file (.tokenexec and the interpreter's loop), its continuation after a
// refill, the call-outs of comments, and the scanner options that the user
// parameters name.
#pragma once

#include "psi/iopdef.h"
#include "psi/iscan.h"
#include "psi/ref.h"

struct qm_context_state_t;
typedef qm_context_state_t i_ctx_t;

// Scans the file of pstate (its ref on the operand stack, popped first) and
// pushes each token read for execution; procedures are pushed as data.
// local: the state is the caller's, not yet copied into VM (it is copied
// when the scan must wait for a refill or a comment's procedure).
int tokenexec_scan(i_ctx_t *i_ctx_p, scanner_state *pstate, bool local);
// Continuation of reading a token from a file whose stream called out:
// the scanner state on the operand stack; the token read is executed.
int ztokenexec_continue(i_ctx_t *i_ctx_p);
// Turns a comment the scanner reported (scan_Comment or scan_DSC_Comment)
// into a call of %ProcessComment or %ProcessDSCComment with the file and the
// comment, and resumes scanning through cont afterwards. 5 or an error.
int ztoken_handle_comment(i_ctx_t *i_ctx_p, scanner_state *pstate, const ref *psref, int scan_code,
                          bool save, bool push_file, op_proc_t cont);

// The scanner state operand of a continuation, or null.
scanner_state *token_state_operand(i_ctx_t *i_ctx_p, const ref *op);
// Frees a scanner state that a continuation held in VM.
void token_state_free(i_ctx_t *i_ctx_p, scanner_state *pstate);

// New scanner option bits from the named options of a dictionary.
int ztoken_scanner_options(const ref *upref, int old_options);
// 1 when the option named by the name or string is set, 0 when clear
// (*ptext its name either way), -1 when it names no scanner option.
int ztoken_get_scanner_option(const qm_memory_t *mem, const ref *pname, int options,
                              const char **ptext);
