// The filter-operator frame: what every filter operator has in common. An
// operator reads its own parameters into an initial state and calls
// filter_read (decoding) or filter_write (encoding), which take the source or
// target (file, string or procedure) and the optional dictionary with
// CloseSource or CloseTarget, choose the VM space, put an intervening buffer
// in when the source's or target's buffer is too small, make the filter
// stream and its state, and leave the new file in place of the operands.
#pragma once

#include "psi/iopdef.h"
#include "psi/ref.h"
#include "stream/stream.h"

struct qm_context_state_t;
typedef qm_context_state_t i_ctx_t;

// npop: parameter operands above the source or target (and its optional
// dictionary). st: the initial state (copied), or null. space: the VM space
// the filter must at least live in (0: none asked). 0 with the file on top,
// or an error with the operands left.
int filter_read(i_ctx_t *i_ctx_p, int npop, const stream_template *templat, stream_state *st,
                unsigned space);
int filter_write(i_ctx_t *i_ctx_p, int npop, const stream_template *templat, stream_state *st,
                 unsigned space);
// No parameter operands, no initial state.
int filter_read_simple(i_ctx_t *i_ctx_p, const stream_template *templat);
int filter_write_simple(i_ctx_t *i_ctx_p, const stream_template *templat);

// Makes a filter stream over a fresh buffer of buffer_size bytes ("r" or "w")
// and its file object; the state is allocated from the template's descriptor
// and copied from st when given. The template's init failing is the error.
int filter_open(const char *file_access, uint buffer_size, ref *pfile, const stream_procs *procs,
                const stream_template *templat, const stream_state *st, qm_memory_t *mem);
// Makes *ps able to serve a filter that needs min_size bytes of buffer: a
// buffer for a stream that has none, or an intervening stream in front of a
// buffer that is too small (which then replaces *ps).
int filter_ensure_buf(stream **ps, uint min_size, qm_memory_t *mem, bool writing, bool close);
// The error-report procedure of filter states: keeps the text for $error.
int filter_report_error(stream_state *st, const char *str);
// Temporary marks for chains of filters: the file's own stream, or its
// target (which also gives the stream its target's close flag).
void filter_mark_temp(const ref *fop, int is_temp);
void filter_mark_strm_temp(const ref *fop, int is_temp);

// A readable dictionary operand: typecheck, invalidaccess.
int filter_check_dict_read(const ref *op);

// Passes at most one byte per call: the intervening read buffer.
extern const stream_template s_Null1D_template;
// Always at end of data.
extern const stream_template s_EOFD_template;

// The SubFileDecode filter operator (also run in system VM).
int zSFD(i_ctx_t *i_ctx_p);

extern const op_def zfilter_op_defs[];
extern const op_def zfdecode_op_defs[];
extern const op_def zfbcp_op_defs[];
