// What the language operators share among themselves and with the rest of
// the interpreter: the dictionary case of "copy" and the interval copy
// (ref_assign_old, the store that records for restore, is psi/isave.h's).
#pragma once

#include "psi/iopdef.h"
#include "psi/isave.h"
#include "psi/iscan.h"
#include "psi/ivm.h"
#include "psi/ref.h"

struct qm_context_state_t;
typedef qm_context_state_t i_ctx_t;

// dict1 dict2 copy dict2 (the dictionary case of "copy").
int zcopy_dict(i_ctx_t *i_ctx_p);
// Copies the source into the destination from index on: "copy" and
// "putinterval" of arrays, packed arrays and strings.
int copy_interval(i_ctx_t *i_ctx_p, ref *prto, unsigned index, const ref *prfrom,
                  client_name_t cname);

// The tables of the language operators.
extern const op_def ztype_op_defs[];
extern const op_def zdict1_op_defs[];
extern const op_def zdict2_op_defs[];
extern const op_def zarray_op_defs[];
extern const op_def zpacked_op_defs[];
extern const op_def zstring_op_defs[];
extern const op_def zgeneric_op_defs[];
extern const op_def zvmem_op_defs[];
extern const op_def zvmem2_op_defs[];
extern const op_def zsysvm_op_defs[];
extern const op_def ztoken_op_defs[];
extern const op_def zmisc_op_defs[];
extern const op_def zalg_op_defs[];
extern const op_def zmisc2_op_defs[];

// The allocating operators, also run by the VM-space operators.
int zarray(i_ctx_t *i_ctx_p);
int zdict(i_ctx_t *i_ctx_p);
int zpackedarray(i_ctx_t *i_ctx_p);
int zstring(i_ctx_t *i_ctx_p);
