// ICCBased colour spaces from PostScript dictionaries: .seticcspace and the
// builder setcolorspace uses for /ICCBased arrays.
#pragma once

#include "psi/ref.h"

struct qm_context_state_t;
typedef qm_context_state_t i_ctx_t;

// Installs the ICCBased space of the dictionary (N components, Range of
// 2 x N floats) as the current space: 0 or an error, the current space
// unchanged on failure.
int seticc(i_ctx_t *i_ctx_p, int ncomps, ref *picc_info, const float *range_buff);
