// What the dictionary code needs of the dictionary stack.
#pragma once

#include "psi/ref.h"

struct dict_stack_s;
typedef struct dict_stack_s dict_stack_t;

// 1 when the dictionary is one of the permanent bottom entries of the stack.
int dstack_dict_is_permanent(const dict_stack_t *pds, const ref *pdref);
// Refreshes the stack's cache of its top dictionary.
void dstack_set_top(dict_stack_t *pds);
