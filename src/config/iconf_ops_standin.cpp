// Operator tables of subsystems not yet built.
#include "psi/iopdef.h"

