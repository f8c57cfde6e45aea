// Parameter set-up shared by the decoding and encoding operators of the
// CCITTFax and LZW filters.
#pragma once

#include "psi/ref.h"
#include "stream/filter_cf.h"
#include "stream/filter_lzw.h"

struct qm_context_state_t;
typedef qm_context_state_t i_ctx_t;

// Reads the dictionary (or none: every parameter takes its default) as a
// parameter list into the state, which must hold its defaults: rangecheck,
// typecheck, invalidaccess.
int zcf_setup(i_ctx_t *i_ctx_p, const ref *pdict, stream_CF_state *pcfs);
// Sets the LZW defaults and reads "EarlyChange", "InitialCodeLength",
// "FirstBitLowOrder" and "BlockData" when op is a dictionary: rangecheck,
// typecheck, invalidaccess.
int zlz_setup(const ref *op, stream_LZW_state *plzs);
