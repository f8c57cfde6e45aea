// CID-keyed fonts: the data every CIDFont carries (CIDSystemInfo, CIDCount,
// GDBytes) and CIDFontType 1, whose glyphs a BuildGlyph procedure draws.
#pragma once

#include "font/cmap.h"
#include "font/font.h"

struct qm_font_cid_data {
    qm_cid_system_info_t CIDSystemInfo;
    int CIDCount;
    int GDBytes;  // 0..4
};

struct qm_font_cid1 : qm_font_base {
    qm_font_cid_data cidata;
    byte *cidsi_strings;  // the font's copy of Registry and Ordering
};

// Its finaliser frees the CIDSystemInfo copy.
extern const qm_memory_struct_type_t st_qm_font_cid1;

// The CIDSystemInfo of a FontType 9, 10 or 11 font, or null.
const qm_cid_system_info_t *qm_font_cid_system_info(const qm_font *font);
// 1 when both exist with equal Registry and Ordering (Supplement ignored).
int qm_is_CIDSystemInfo_compatible(const qm_cid_system_info_t *a, const qm_cid_system_info_t *b);
