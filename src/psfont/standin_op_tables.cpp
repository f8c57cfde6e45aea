// Operator tables of font operators not yet built.
#include "psi/iopdef.h"

// STAND-IN: each of these tables is empty until the issue that builds its
// operators (Type 42 glyphs and fonts, font enumeration, the font API
// bridge) defines it in its own file and removes its line here. The tables
// exist so that every operator index stays fixed.
extern const op_def zchar42_op_defs[] = {{nullptr, nullptr}};
extern const op_def zfont42_op_defs[] = {{nullptr, nullptr}};
extern const op_def zfontenum_op_defs[] = {{nullptr, nullptr}};
extern const op_def zfapi_op_defs[] = {{nullptr, nullptr}};
