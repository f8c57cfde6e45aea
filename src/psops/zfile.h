// The file operators' shared layer: stream status handling, line reading,
// string writing and the standard streams, with the operators and tables
// other files name. File objects, opening, permissions and the library
// search are the interpreter's (psi/ifile.h).
#pragma once

#include "psi/ifile.h"
#include "psi/iopdef.h"
#include "psi/ref.h"
#include "stream/stream.h"

struct qm_context_state_t;
typedef qm_context_state_t i_ctx_t;

// ---- Stream status, lines and strings -----------------------------------------------

// What an operator does with a stream status other than done: interrupt and
// call-out arrange the procedure and a retry of cont (with *pindex pushed as
// an integer first when pindex is given) and give 5; end of data gives 1;
// anything else is ioerror, with the filter's error text copied to $error.
int handle_read_status(i_ctx_t *i_ctx_p, int ch, const ref *fop, const uint *pindex,
                       op_proc_t cont);
int handle_write_status(i_ctx_t *i_ctx_p, int ch, const ref *fop, const uint *pindex,
                        op_proc_t cont);
// Moves the first non-empty error text of the file's chain into $error;
// ioerror.
int copy_error_string(i_ctx_t *i_ctx_p, const ref *fop);
// Reads a line (the stream core's line reader, or the platform's for the
// interpreter's standard input); results as sreadline.
int zreadline_from(stream *s, qm_string *buf, qm_memory_t *bufmem, uint *pcount, bool *pin_eol);
// Writes the string operand; on an interrupt or call-out the ref is advanced
// past what was written. The stream status.
int write_string(ref *op, stream *s);

// ---- Standard streams -------------------------------------------------------------

// The context's standard streams, opened on first use (system VM).
int zget_stdin(i_ctx_t *i_ctx_p, stream **ps);
int zget_stdout(i_ctx_t *i_ctx_p, stream **ps);
int zget_stderr(i_ctx_t *i_ctx_p, stream **ps);
// True for the interpreter's open standard input.
bool zis_stdin(const stream *s);
// Line editing (%lineedit, %statementedit): operands file statement-mode
// count buffer; its own retry continuation.
int zfilelineedit(i_ctx_t *i_ctx_p);

// ---- Operators other files call ------------------------------------------------

int zclosefile(i_ctx_t *i_ctx_p);
int zwritestring(i_ctx_t *i_ctx_p);
int zreadstring(i_ctx_t *i_ctx_p);
int zfile(i_ctx_t *i_ctx_p);
int zlibfile(i_ctx_t *i_ctx_p);

// ---- Operator tables ------------------------------------------------------------

extern const op_def zfile_op_defs[];
extern const op_def zfile1_op_defs[];
extern const op_def zfileio1_op_defs[];
extern const op_def zfileio2_op_defs[];
extern const op_def ziodev_op_defs[];
extern const op_def ziodev2_l2_op_defs[];
extern const op_def zfrsd_op_defs[];
