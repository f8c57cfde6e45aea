// The dictionary-stack hooks until the interpreter stacks exist.
#include "psi/idstack.h"

// STAND-IN: replaced by the dictionary stack of the interpreter-stacks issue;
// without one no dictionary is permanent.
int dstack_dict_is_permanent(const dict_stack_t *, const ref *) { return 0; }

// STAND-IN: replaced by the dictionary stack of the interpreter-stacks issue;
// without one there is no cache to refresh.
void dstack_set_top(dict_stack_t *) {}
