// Operator registration and the initial dictionaries: systemdict, the
// dictionaries operators live in, the initial dictionary stack, ErrorNames,
// every operator of the tables, and the tables of operators defined later
// in PostScript.
#pragma once

#include "psi/iopdef.h"
#include "psi/ivm.h"
#include "psi/ref.h"

struct qm_context_state_t;
typedef qm_context_state_t i_ctx_t;

// Level 1: creates the context, systemdict, the initial dictionaries, the
// dictionary stack, "null", "true", "false" and "ErrorNames". VMerror when
// an initial dictionary cannot be made.
int obj_init(i_ctx_t **pi_ctx_p, qm_dual_memory_t *dmem);
// Level 2, first half: the tables' initialisation procedures and the
// product values ("copyright", "product", "revision" ...).
int zop_init(i_ctx_t *i_ctx_p);
// Level 2, second half: every operator entered in its dictionary; the
// operator-array tables allocated. Fatal for a malformed table.
int op_init(i_ctx_t *i_ctx_p);
// The operator entry of op_init over a list of tables, table t giving the
// indexes from 16 t.
int op_init_tables(i_ctx_t *i_ctx_p, const op_def *const *tables, unsigned count);

// Stores a value under a name in a dictionary, reporting a failure.
int i_initial_enter_name_in(i_ctx_t *i_ctx_p, ref *pdict, const char *nstr, const ref *pref);
// The same into systemdict.
int i_initial_enter_name(i_ctx_t *i_ctx_p, const char *nstr, const ref *pref);
// Removes a name from systemdict: undefined when it is not there.
int i_initial_remove_name(i_ctx_t *i_ctx_p, const char *nstr);

// The language level of the configured tables: 1, 2 when any table has a
// "level2dict" entry, 3 when any has "ll3dict".
int qm_op_language_level();
bool qm_have_level2();

// The initial dictionaries, in the order of their slots.
inline constexpr unsigned qm_initial_dictionary_count = 5;
// "systemdict" gives systemdict; a name of an initial dictionary gives its
// slot, made on first request; any other name, or a failed creation, null.
ref *make_initial_dict(i_ctx_t *i_ctx_p, const char *iname,
                       ref idicts[qm_initial_dictionary_count]);

// Allocates an operator-array table of size elements in a VM space.
int alloc_op_array_table(i_ctx_t *i_ctx_p, unsigned size, unsigned space, op_array_table *opt);
op_array_table *get_global_op_array(const qm_memory_t *mem);
op_array_table *get_local_op_array(const qm_memory_t *mem);
