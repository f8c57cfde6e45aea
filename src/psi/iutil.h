// Object utilities: copying refs with the store checks, expanding packed
// elements, equality, conversion of objects to text, and operand readers.
#pragma once

#include "base/memory.h"
#include "psi/ivm.h"
#include "psi/ref.h"

struct name_table;
struct qm_matrix;

// The name table of the instance that mem belongs to.
name_table *the_name_table(const qm_memory_t *mem);

// ---- Copying -------------------------------------------------------------

// Copies n refs into a container's elements from index on: space check of
// every source first (invalidaccess, nothing stored), each old slot recorded
// inside a save, each stored ref given the new mask. Overlaps are safe.
int refcpy_to_old(ref *paref, unsigned index, const ref *from, unsigned n, qm_dual_memory_t *dmem,
                  client_name_t cname);
// Copies n refs into new storage, OR-ing the new mask into each.
void refcpy_to_new(ref *to, const ref *from, unsigned n, qm_dual_memory_t *dmem);

// ---- Elements and operators -------------------------------------------------

// Expands one packed element to a full ref.
void packed_get(const qm_memory_t *mem, const ref_packed *packed, ref *pref);
// Element index of an array, mixed or short packed array as a full ref:
// typecheck for another type, rangecheck for an index not below the size.
int array_get(const qm_memory_t *mem, const ref *paref, long index, ref *pref);

// ---- Equality ---------------------------------------------------------------

// The rule behind eq, ne and dictionary keys.
bool obj_eq(const qm_memory_t *mem, const ref *a, const ref *b);
// As obj_eq, but strings are equal only when they share bytes and length.
bool obj_ident_eq(const qm_memory_t *mem, const ref *a, const ref *b);

// ---- Text ---------------------------------------------------------------------

// The characters of a name, or the bytes of a readable string (invalidaccess
// otherwise); typecheck for any other type.
int obj_string_data(const qm_memory_t *mem, const ref *op, const byte **pchars, unsigned *plen);
// Writes the text form of op (mode 0 cvs, 1 and 2 ==) from position start of
// the full text. Without partial, a text longer than the buffer is rangecheck.
// 0 when the text ended, 1 when more remains.
int obj_cvp(const ref *op, byte *str, unsigned len, unsigned *prlen, int full_print,
            unsigned start_pos, const qm_memory_t *mem, bool restart);
// The cvs text. When it does not fit: rangecheck, and the object's own
// characters in *pchars when they can be had.
int obj_cvs(const qm_memory_t *mem, const ref *op, byte *str, unsigned len, unsigned *prlen,
            const byte **pchars);
// A string with all access holding a copy of a NUL-terminated text. VMerror.
int string_to_ref(const char *cstr, ref *pref, qm_memory_t *mem, client_name_t cname);
// A NUL-terminated copy of a string's bytes in a new byte block, or null.
char *ref_to_string(const ref *pref, qm_memory_t *mem, client_name_t cname);

// ---- Operand readers ------------------------------------------------------------

// n numbers downward from op (op[-n+1] is value 0): a mask whose bit k is
// set when value k was an integer; typecheck, stackunderflow for type 0.
int num_params(const ref *op, int count, double *pval);
int float_params(const ref *op, int count, float *pval);
// The first n elements of an array as floats.
int process_float_array(const qm_memory_t *mem, const ref *parray, int count, float *pval);
int real_param(const ref *op, double *pparam);
int float_param(const ref *op, float *pparam);
// An integer from 0 to max_value.
int int_param(const ref *op, int max_value, int *pparam);
// stackunderflow for type 0, else typecheck.
int check_type_failed(const ref *op);
// For an array: invalidaccess when executable, typecheck when literal.
int check_proc_failed(const ref *op);
// Six numbers of an array or packed array into a matrix.
int read_matrix(const qm_memory_t *mem, const ref *op, qm_matrix *pmat);
// Stores a matrix as six reals into a writable array of size 6.
int write_matrix_in(ref *op, const qm_matrix *pmat, qm_dual_memory_t *dmem, qm_memory_t *mem);
