// Context hooks of layers not yet built.
#include "psi/icontext.h"

// STAND-IN: replaced by the user-parameter operators (the parameter setters
// of the system-parameter issue), which read the dictionary and set each
// parameter; until then there are no parameters to apply.
int set_user_params(qm_context_state_t *, const ref *) { return 0; }
