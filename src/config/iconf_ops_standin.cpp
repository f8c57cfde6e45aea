// Operator tables of subsystems not yet built.
#include "psi/iopdef.h"

// STAND-IN: this table is empty until the issue that builds its operators
// defines it in its own file and removes its line here. The table exists so
// that every operator index stays fixed.
extern const op_def zpdfops_op_defs[] = {{nullptr, nullptr}};
