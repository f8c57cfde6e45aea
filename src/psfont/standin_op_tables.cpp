// Operator tables of font operators not yet built.
#include "psi/iopdef.h"

// STAND-IN(zfontenum_op_defs, zfapi_op_defs):
// each of these tables is empty until its operators (font enumeration, the
// font API bridge) are built, in their own file, which
// removes its line here (and its name above). The tables exist so that every
// operator index stays fixed.
extern const op_def zfontenum_op_defs[] = {{nullptr, nullptr}};
extern const op_def zfapi_op_defs[] = {{nullptr, nullptr}};
