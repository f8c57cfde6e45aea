// Operator tables of colour operators not yet built.
#include "psi/iopdef.h"

// STAND-IN(zshade_op_defs): this table is empty until the smooth shading
// operators are built, in their own file, which removes its line here. The
// table exists so that every operator index stays fixed.
extern const op_def zshade_op_defs[] = {{nullptr, nullptr}};
