// CIDFontType 2 fonts built from dictionaries and the operators that map
// their CIDs.
#pragma once

#include "psi/graphics_operands.h"

int zbuildfont11(i_ctx_t *i_ctx_p);
int ztype11mapcid(i_ctx_t *i_ctx_p);
int zfillCIDMap(i_ctx_t *i_ctx_p);
int zfillIdentityCIDMap(i_ctx_t *i_ctx_p);
// The TrueType character code of a CID through a Unicode Decoding, a
// TrueType cmap and the SubstNWP groups: 1 found, 0 not, or an error; the
// substitution's source and destination types (null without one).
int cid_to_TT_charcode(const qm_memory_t *mem, const ref *Decoding, const ref *TT_cmap,
                       const ref *SubstNWP, uint cid, uint *c, ref *src_type, ref *dst_type);
