// The colour operators' face: what other folders use of the function
// objects built from PostScript. The colour, halftone, transfer and pattern
// operators themselves are reached through their operator tables.
#pragma once

#include "function/function.h"
#include "psi/ioper.h"

// Builds a function from a dictionary (depth 0). With a shading Domain, m must
// equal num_inputs and each Domain pair must contain the shading's pair.
int fn_build_function(i_ctx_t *i_ctx_p, const ref *op, qm_function_t **ppfn, qm_memory_t *mem,
                      const float *shading_domain, int num_inputs);
// The function procedure {struct %execfunction}, executable and execute-only.
int make_function_proc(i_ctx_t *i_ctx_p, ref *op, qm_function_t *pfn);
// The function behind a function procedure, or none.
qm_function_t *ref_function(const ref *op);
