// Packed arrays from operand-stack elements: what the scanner builds every
// procedure with while array packing is on (and what "packedarray" needs).
#pragma once

#include "base/memory.h"
#include "psi/iscan.h"
#include "psi/ivm.h"
#include "psi/ref.h"

// Builds a packed array of the top count elements of the stack (the deepest
// becomes element 0) in the current VM space, pops them, and stores the
// result (literal, read + execute, current space, new mask) in *parr.
// Elements that do not fit in 2 bytes are full refs, 8-byte aligned: the
// first may be preceded by pad words outside the array, later ones by
// widening the packed elements just before them. invalidaccess (an element
// of a newer space than the current one; nothing allocated), VMerror; on
// error the stack is unchanged.
int make_packed_array(ref *parr, const scan_stack_procs *procs, void *stack, unsigned count,
                      qm_dual_memory_t *dmem, client_name_t cname);

// The 2-byte form of a ref, or 0 when it has none.
ref_packed packed_form_of(const ref *pref);
