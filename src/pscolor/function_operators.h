// The interpreter's side of function objects: building functions from
// function dictionaries, the procedures that compute them, the calculator
// compiler and sampling a procedure.
#pragma once

#include "pscolor/pscolor.h"

// fn_build_function at a stitching depth; limitcheck deeper than 3.
int fn_build_sub_function(i_ctx_t *i_ctx_p, const ref *op, qm_function_t **ppfn, int depth,
                          qm_memory_t *mem, const float *shading_domain, int num_inputs);
// An integer entry in minval..maxval (rangecheck; typecheck for another
// type); dflt, which may lie outside the range, and 1 when absent.
int fn_int_entry(const ref *op, const char *key, int minval, int maxval, int dflt, int *pv);
// A number array under key as new floats (client name: the key); its count,
// 0 when absent and not required, or an error.
int fn_build_float_array(const ref *op, const char *kstr, bool required, bool even,
                         const float **pparray, qm_memory_t *mem);
// The same without the even check, also accepting a single number.
int fn_build_float_array_forced(const ref *op, const char *kstr, bool required,
                                const float **pparray, qm_memory_t *mem);

// struct %execfunction: the inputs below the struct become the outputs.
int zexecfunction(i_ctx_t *i_ctx_p);

// Compiles a procedure to calculator byte code: with ops none only *psize
// grows by the code size, else the code is written at ops + *psize.
int check_psc_function(i_ctx_t *i_ctx_p, const ref *pref, int depth, byte *ops, int *psize);

// The inputs and outputs of a tint transform: m and Domain from the space's
// family, n and Range from its alternate space's family (typecheck for a
// family without an alternate space); the arrays under the client names given.
int fn_tint_params(i_ctx_t *i_ctx_p, ref *space, qm_function_params *params, qm_memory_t *mem,
                   const char *domain_name, const char *range_name);
// A calculator function made from a tint-transform procedure.
int make_type4_function(i_ctx_t *i_ctx_p, ref *space, ref *pproc, qm_function_t **ppfn);
// Starts sampling a tint-transform procedure (Order 3, 16 bits); the function
// procedure lands in the top operand entry, which the caller reserved.
int make_sampled_function(i_ctx_t *i_ctx_p, ref *space, ref *pproc);
// A tint transform as a function procedure in the reserved top operand
// entry: type 4 compiles it (0 or an error), type 0 samples it (o_push_estack
// or an error), any other type does nothing.
int buildfunction(i_ctx_t *i_ctx_p, ref *space, ref *pproc, int type);

// Samples proc over the function's grid, then finish runs (execution-stack
// continuations); o_push_estack or an error.
int sampled_data_setup(i_ctx_t *i_ctx_p, qm_function_t *pfn, const ref *pproc, op_proc_t finish);
