// Operator table entries, operator indexes and the operator-array tables.
//
// An operator's index is 16 x (its table's position in the configured
// operator tables, psi/build_config.h) + its
// position in the table; native indexes lie below op_def_count, operators
// defined in PostScript (operator arrays) have indexes from op_def_count up.
#pragma once

#include "base/memory.h"
#include "psi/ref.h"

// One entry of an operator table. For an operator, oname is the minimum
// operand count as a digit ('0' + n) followed by the name; a name that begins
// with '%' after the digit is an internal continuation. For a dictionary
// entry, oname names the dictionary and proc is null.
struct op_def {
    const char *oname;
    op_proc_t proc;
};
typedef const op_def *op_def_ptr;

inline constexpr unsigned op_def_tables_max = 109;
inline constexpr unsigned op_def_count = op_def_tables_max *
                                         16;  // 1744: first operator-array index
inline constexpr unsigned qm_interp_max_op_num_args = 16;

// The configured operator tables, in index order, and their number, are
// the build configuration's (psi/build_config.h).

// The name of an entry without its operand-count digit.
inline const char *op_def_name(const op_def *def) { return def->oname + 1; }
inline bool op_def_is_internal(const op_def *def) { return def->oname[1] == '%'; }

// The entry of a native operator index, or null when it names none (an index
// past the configured tables, a dictionary entry or a closing entry).
const op_def *op_index_def(unsigned index);
// 16 x table + position of the operator's procedure in the tables, 0 when absent.
unsigned op_find_index(const ref *pref);
// 16 x table + position of the native operator of that name (without the
// operand-count digit), 0 when no table has it.
unsigned op_find_index_by_name(const char *name);
// The index of an operator or operator-array ref: its size, or when that is
// 0, the index found by searching the tables.
inline unsigned op_index(const ref *pref)
{
    return r_size(pref) != 0 ? r_size(pref) : op_find_index(pref);
}

// A table of operators defined in PostScript.
struct op_array_table {
    ref table;            // the procedures (read-only array)
    uint16_t *nx_table;   // name index of each operator
    unsigned count;       // elements in use
    unsigned base_index;  // operator index of element 0
    unsigned attrs;       // VM space + executable, given to the refs made from it
};
inline constexpr unsigned op_array_table_global_size = 300;
inline constexpr unsigned op_array_table_local_size = 150;

// The operator-array table that holds an index (the local one from its base
// up), or null when the interpreter has none yet.
op_array_table *get_op_array(const qm_memory_t *mem, unsigned index);

// An operator ref from an index: native (executable operator, attribute word
// 0x0f80) or an operator array of the table that holds it. A ref of type 0
// when the index names nothing.
void op_index_ref(const qm_memory_t *mem, unsigned index, ref *pref);
