// CIDFontType 0 fonts built from dictionaries: the procedures that find a
// CID's charstring.
#pragma once

#include "font/font_cid0.h"
#include "psi/ref.h"

// The refs of a CIDFontType 0 font kept in its font_data.
enum { fd_GlyphDirectory = 0, fd_GlyphData = 1, fd_DataSource = 2, fd_FDArray = 3 };

// The glyph-data procedure: through the GlyphDirectory, or the CIDMap entry
// of the CID and the next one. rangecheck for a glyph that is no CID, a CID
// not below CIDCount or an index beyond the FDArray; undefined when the two
// offsets leave the glyph no bytes.
int z9_glyph_data(qm_font_cid0 *pfont, qm_glyph glyph, qm_glyph_data_t *pgd, int *pfidx);
// Enumerates the CIDs with non-empty glyph data, *pindex 0 again at the end.
int qm_font_cid0_enumerate_glyph(qm_font *font, int *pindex, int glyph_space, qm_glyph *pglyph);
// The data common to CIDFont dictionaries: CIDSystemInfo, CIDCount,
// GDBytes (1 to 4 without GlyphDirectory, else 0 to 4) and GlyphDirectory
// (a dictionary or an array, null when absent).
int cid_font_data_param(const ref *op, qm_font_cid_data *pdata, ref *pGlyphDirectory);

struct qm_context_state_t;
// <cid9font> <cid> .type9mapcid <charstring> <font_index>: the CID's
// charstring (that of CID 0 when it has none) in the font's VM space.
int ztype9mapcid(qm_context_state_t *i_ctx_p);
