// The Pattern colour-space family and the PatternType 1 operators.
#pragma once

#include "pscolor/color_operators.h"

struct qm_pattern_instance_t;

int setpatternspace(i_ctx_t *i_ctx_p, ref *space, int *stage, int *cont, int CIESubst);
int validatepatternspace(i_ctx_t *i_ctx_p, ref *space, bool *more);
int patternalternatespace(i_ctx_t *i_ctx_p, ref *space, ref *r, int *CIESubst);
int patterncomponent(i_ctx_t *i_ctx_p, ref *space, int *n);
int dummyrange(i_ctx_t *i_ctx_p, ref *space, float *ptr);
int patternbasecolor(i_ctx_t *i_ctx_p, ref *space, int base, int *stage, int *cont,
                     int *stack_depth);
int patternvalidate(i_ctx_t *i_ctx_p, ref *space, float *values, int num_comps);

// The pattern instance of a pattern dictionary made by makepattern (its
// Implementation entry), or an error.
int pattern_instance_of(i_ctx_t *i_ctx_p, const ref *pdict, qm_pattern_instance_t **ppinst);
// A read-only structure object in the current VM holding the instance,
// which it takes over (its one reference is dropped when the collector or
// restore frees it): what makepattern keeps in Implementation. VMerror,
// the instance then dropped.
int pattern_instance_to_ref(i_ctx_t *i_ctx_p, qm_pattern_instance_t *pinst, ref *pref);
// setcolor in a Pattern space: the pattern dictionary (or null) on top, the
// base-space components below it for an uncoloured pattern.
int pattern_setcolor(i_ctx_t *i_ctx_p);
