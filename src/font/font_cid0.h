// CIDFontType 0 fonts (FontType 9): each CID selects a charstring and the
// member of the FDArray (a Type 1 or Type 2 font) that runs it, through a
// CIDMap in GlyphData, in a file, or through a GlyphDirectory.
#pragma once

#include "font/font.h"
#include "font/font_cid.h"
#include "font/font_type1.h"
#include "font/glyph_data.h"

struct qm_font_cid0;
// The charstring of a glyph (pgd may be null: only the index is wanted) and
// the FDArray index of the member that runs it.
typedef int (*qm_cid0_glyph_data_proc)(qm_font_cid0 *pfont, qm_glyph glyph, qm_glyph_data_t *pgd,
                                       int *pfidx);

struct qm_font_cid0 : qm_font_base {
    qm_font_cid_data cidata;
    uint CIDMapOffset;
    qm_font_type1 **FDArray;  // owned; a member freed before the font leaves null
    uint FDArray_size;
    int FDBytes;  // 0..4
    qm_cid0_glyph_data_proc glyph_data;
    void *proc_data;
    byte *cidsi_strings;  // the font's copy of Registry and Ordering
};

// The FDArray member of that index, or null (an index out of range, or a
// font that is not FontType 9, which is reported on the error output).
qm_font_type1 *qm_cid0_indexed_font(qm_font *font, int index);
// 1 when an FDArray member has FontType 2.
int qm_cid0_has_type2(qm_font *font);
// The FDArray index of a CID glyph, that of CID 0 when the glyph has none;
// invalidfont when CID 0 has none either.
int qm_cid0_glyph_fdindex(qm_font_cid0 *pfont, qm_glyph glyph, int *pfidx);
