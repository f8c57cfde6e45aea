// Operator tables of graphics operators not yet built.
#include "psi/iopdef.h"

// STAND-IN: these tables are empty until the issue that builds the
// transparency operators (blend modes, opacity and shape, soft masks and
// transparency groups on the compositing device) defines them in its own
// file and removes their lines here. The tables exist so that every
// operator index stays fixed.
extern const op_def ztrans1_op_defs[] = {{nullptr, nullptr}};
extern const op_def ztrans2_op_defs[] = {{nullptr, nullptr}};
