// The operators of the procedure profiler (-dPDFPROFILE), listed with the
// interpreter's own operators.
#pragma once

struct qm_context_state_t;
typedef qm_context_state_t i_ctx_t;

int zprofenter(i_ctx_t *i_ctx_p);
int zprofleave(i_ctx_t *i_ctx_p);
int zprofreport(i_ctx_t *i_ctx_p);
int zprofput(i_ctx_t *i_ctx_p);
