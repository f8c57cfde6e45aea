// Operator tables of subsystems not yet built.
#include "psi/iopdef.h"

// STAND-IN(zpdfops_op_defs): this table is empty until the PDF interpreter's
// native operators are built, in their own file, which removes its line here.
// The table exists so that every operator index stays fixed.
extern const op_def zpdfops_op_defs[] = {{nullptr, nullptr}};
