// Debug printing of objects, arrays and stacks on the error output, in a
// fixed diagnostic format. mem gives the name table.
#pragma once

#include "base/memory.h"
#include "psi/ref.h"

struct ref_stack_t;

// The characters of a name, or of the name with that index.
void debug_print_name(const qm_memory_t *mem, const ref *pnref);
void debug_print_name_index(const qm_memory_t *mem, unsigned nidx);
// A full ref, or a ref or packed element at p; flushes.
void debug_print_ref(const qm_memory_t *mem, const ref *pref);
void debug_print_ref_packed(const qm_memory_t *mem, const ref_packed *rpp);
// Type, attribute letters, size and value words, and the value as text.
void debug_dump_one_ref(const qm_memory_t *mem, const ref *p);
// count refs from p, one a line, headed by msg when given.
void debug_dump_refs(const qm_memory_t *mem, const ref *from, unsigned count, const char *msg);
// Every element of a stack from the bottom up; the element count.
int debug_dump_stack(const qm_memory_t *mem, const ref_stack_t *pstack, const char *msg);
// Every element of an array, mixed or short packed array, or of an
// operator array's procedure.
void debug_dump_array(const qm_memory_t *mem, const ref *array);
