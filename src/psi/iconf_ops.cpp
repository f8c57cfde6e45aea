// The configured operator tables.
#include "psi/iopdef.h"

// STAND-IN: the build configuration (operator registration issue) lists
// every operator table here; until then there are none. Only this table may
// live in this file, so that a test can supply its own list.
const op_def *const op_defs_all[] = {nullptr};
const unsigned op_defs_all_count = 0;
