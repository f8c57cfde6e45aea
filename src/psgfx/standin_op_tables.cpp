// Operator tables of graphics operators not yet built.
#include "psi/iopdef.h"

// STAND-IN(ztrans1_op_defs, ztrans2_op_defs): these tables are empty until the
// transparency operators (blend modes, opacity and shape, soft masks and
// transparency groups on the compositing device) are built, in their own file,
// which removes their lines here (and their names above). The tables exist so
// that every operator index stays fixed.
extern const op_def ztrans1_op_defs[] = {{nullptr, nullptr}};
extern const op_def ztrans2_op_defs[] = {{nullptr, nullptr}};
