// The configured operator tables.
#include "config/iconf.h"
#include "config/iconf_ops_list.h"
#include "psi/iopdef.h"

// Expands one list of tables twice, first into extern declarations and then into an array of
// pointers, so the declarations, the array and its count stay in step.
#define QM_DECLARE_OP_TABLE(t) extern const op_def t[];
QM_OP_TABLES(QM_DECLARE_OP_TABLE)
#undef QM_DECLARE_OP_TABLE

#define QM_LIST_OP_TABLE(t) t,
const op_def *const op_defs_all[] = {QM_OP_TABLES(QM_LIST_OP_TABLE)};
#undef QM_LIST_OP_TABLE
const unsigned op_defs_all_count = sizeof(op_defs_all) / sizeof(op_defs_all[0]);
static_assert(sizeof(op_defs_all) / sizeof(op_defs_all[0]) == op_def_tables_max,
              "operator indexes below op_def_count need every table");
