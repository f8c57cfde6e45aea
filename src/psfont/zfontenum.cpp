// The font enumeration operators: none of their own (.getnativefonts is a
// font operator); the empty table keeps every operator index fixed.
#include "psi/iopdef.h"

extern const op_def zfontenum_op_defs[] = {{nullptr, nullptr}};
