// Operator tables that stay empty.
#include "psi/iopdef.h"

// Font enumeration has no operators of its own (.getnativefonts is a font
// operator); the table keeps every operator index fixed.
extern const op_def zfontenum_op_defs[] = {{nullptr, nullptr}};
