// CIDFontType 2 fonts (FontType 11): CID-keyed fonts whose glyphs are
// TrueType outlines, each CID mapped to a glyph index through a CIDMap.
#pragma once

#include "font/font_cid.h"
#include "font/font_type42.h"

// The vertical substitutes shared by the CIDFontType 2 fonts of one
// Ordering: per writing mode, CIDs at even positions (sorted).
struct qm_subst_CID_on_WMode {
    int ref_count;
    qm_memory_t *memory;
    uint *data[2];
    uint size[2];
};

struct qm_font_cid2 : qm_font_type42 {
    qm_font_cid_data cidata;
    int MetricsCount;  // 0, 2 or 4
    int (*CIDMap_proc)(qm_font_cid2 *font, qm_glyph glyph);
    int (*orig_get_outline)(qm_font_type42 *font, uint glyph_index, qm_glyph_data_t *pgd);
    int (*orig_get_metrics)(qm_font_type42 *font, uint glyph_index, int mode, float sbw_bbox[8]);
    qm_subst_CID_on_WMode *subst_CID_on_WMode;
    byte *cidsi_strings;  // the font's copy of Registry and Ordering
};

// Its finaliser frees the CIDSystemInfo copy.
extern const qm_memory_struct_type_t st_qm_font_cid2;

// A CIDFontType 2 font made from a Type 42 font (identity CIDMap over the
// glyphs of its loca table).
int qm_font_cid2_from_type42(qm_font_cid2 **ppfcid, qm_font_type42 *pfont42, int wmode,
                             qm_memory_t *mem);
