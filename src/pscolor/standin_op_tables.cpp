// Operator tables of colour operators not yet built.
#include "psi/iopdef.h"

// STAND-IN: this table is empty until the issue that builds the smooth
// shading operators defines it in its own file and removes its line here. The
// table exists so that every operator index stays fixed.
extern const op_def zshade_op_defs[] = {{nullptr, nullptr}};
