// Reading named parameters from a dictionary: one entry per call by its key
// text, type and range checked, with a default when absent. Unless stated
// otherwise the result is 0 when the value came from the dictionary and 1
// when the default was used. The dictionary may be null (every key absent);
// keys are looked up without entering new names.
#pragma once

#include "base/memory.h"
#include "base/utils.h"
#include "psi/ref.h"

struct qm_matrix;
struct qm_context_state_t;

// A boolean; typecheck otherwise.
int dict_bool_param(const ref *pdict, const char *kstr, bool defaultval, bool *pvalue);
// An integer, or an integral real, in minval..maxval (rangecheck); a null
// value gives 2 and leaves *pvalue alone; typecheck for other types; an
// absent key with a default outside the range is undefined.
int dict_int_null_param(const ref *pdict, const char *kstr, int minval, int maxval, int defaultval,
                        int *pvalue);
// As dict_int_null_param, but a null value is typecheck.
int dict_int_param(const ref *pdict, const char *kstr, int minval, int maxval, int defaultval,
                   int *pvalue);
// An integer compared unsigned with minval..maxval (a negative one is out of range).
int dict_uint_param(const ref *pdict, const char *kstr, unsigned minval, unsigned maxval,
                    unsigned defaultval, unsigned *pvalue);
// An integer (converted) or a real; no range check.
int dict_float_param(const ref *pdict, const char *kstr, float defaultval, float *pvalue);

// An array of at most maxlen integers (integral reals accepted). Absent: 0.
// Longer: over_error. Result: the length, or under_error when it is negative
// and the length is below maxlen.
int dict_int_array_check_param(const qm_memory_t *mem, const ref *pdict, const char *kstr,
                               unsigned maxlen, int *ivec, int under_error, int over_error);
// Shorter arrays accepted, longer ones limitcheck.
int dict_int_array_param(const qm_memory_t *mem, const ref *pdict, const char *kstr,
                         unsigned maxlen, int *ivec);
// Exactly len elements, rangecheck otherwise.
int dict_ints_param(const qm_memory_t *mem, const ref *pdict, const char *kstr, unsigned len,
                    int *ivec);
// As the integer forms, for numbers read as floats. Absent: with defaultvec,
// its maxlen values are copied and the result is maxlen; without, 0.
int dict_float_array_check_param(const qm_memory_t *mem, const ref *pdict, const char *kstr,
                                 unsigned maxlen, float *fvec, const float *defaultvec,
                                 int under_error, int over_error);
int dict_float_array_param(const qm_memory_t *mem, const ref *pdict, const char *kstr,
                           unsigned maxlen, float *fvec, const float *defaultvec);
int dict_floats_param(const qm_memory_t *mem, const ref *pdict, const char *kstr, unsigned len,
                      float *fvec, const float *defaultvec);

// An executable array with execute access. Absent: with defaultval an empty
// read-only procedure, without it a ref of type 0; result 1.
int dict_proc_param(const ref *pdict, const char *kstr, ref *pproc, bool defaultval);
// A matrix; absent (or no dictionary) is typecheck.
int dict_matrix_param(const qm_memory_t *mem, const ref *pdict, const char *kstr, qm_matrix *pmat);

// The UID of a dictionary: at language level 2 and above an XUID first, else
// a UniqueID from 1 to 0xffffff (0 counts as absent). XUID: result 1; UniqueID:
// 0; none: no_UniqueID and the default. The XUID values are allocated in mem.
int dict_uid_param(const ref *pdict, qm_uid *puid, int defaultval, qm_memory_t *mem,
                   const qm_context_state_t *i_ctx_p);
// 1 when the dictionary's UID entries match the UID, else 0.
int dict_check_uid_param(const ref *pdict, const qm_uid *puid);

// Error information: stores [key value] (a read-only local array) under
// "errorinfo" in $error, found in systemdict. The key text is entered as a
// static name and must stay valid. A failure to find or store in $error is
// the fatal error.
int errorinfo_put_pair_in(ref *psystemdict, qm_memory_t *local_mem, struct dict_stack_s *pds,
                          const char *key, unsigned len, const ref *pvalue);
