// The dispatch operator of the PDF interpreter's token loop, listed with
// the interpreter's own operators.
#pragma once

struct qm_context_state_t;
typedef qm_context_state_t i_ctx_t;

int zpdfexecop(i_ctx_t *i_ctx_p);
int zpdftokens(i_ctx_t *i_ctx_p);
