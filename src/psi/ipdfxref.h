// The PDF interpreter's cross-reference operators (listed with its other
// native operators): .pdfxrefscan and .pdfxrefstore read a classic table of
// the plain form, .pdfxrefverify checks the entries against the file,
// .pdfxrefleaf tells a page-tree leaf the open's check need not read.
#pragma once

struct qm_context_state_t;
typedef qm_context_state_t i_ctx_t;

int zpdfxrefscan(i_ctx_t *i_ctx_p);
int zpdfxrefstore(i_ctx_t *i_ctx_p);
int zpdfxrefverify(i_ctx_t *i_ctx_p);
int zpdfxrefleaf(i_ctx_t *i_ctx_p);
