// What the font operators share with the font builders and text operators.
#pragma once

#include "psi/graphics_operands.h"
#include "psi/ifont.h"

// The font of a font dictionary operand through its FID: typecheck for a
// non-dictionary, invalidfont when FID is missing or belongs to another
// dictionary.
int font_param(i_ctx_t *i_ctx_p, const ref *pfdict, qm_font **ppfont);
// Stores the font's fontID under FID (read-only, mem's space and new mask).
int add_FID(i_ctx_t *i_ctx_p, ref *pfdict, qm_font *font, qm_memory_t *mem);
// The make_font procedures of fonts built from dictionaries.
int zdefault_make_font(qm_font_dir *dir, const qm_font *oldfont, const qm_matrix *pmat,
                       qm_font **ppfont);
int zbase_make_font(qm_font_dir *dir, const qm_font *oldfont, const qm_matrix *pmat,
                    qm_font **ppfont);
int zfont_info(qm_font *font, const qm_point *pscale, int members, qm_font_info_t *info);
// Recomputes the known-encoding indexes of a simple font; the nearest index.
int lookup_qm_simple_font_encoding(qm_font_base *font);
// <font> .pdffontglobalcopy <copy> true | <font> false (zpdffont.cpp).
int zpdffontglobalcopy(i_ctx_t *i_ctx_p);
// <TextSaveMatrix> <TextRise> <TextMatrix> <TextTempMatrix> .pdfsettextposition - (zpdffont.cpp).
int zpdfsettextposition(i_ctx_t *i_ctx_p);
// <TextSaveMatrix|null> <TextMatrix> <TextHScaling> <TextRise> .pdfsettextmatrix - (zpdffont.cpp).
int zpdfsettextmatrix(i_ctx_t *i_ctx_p);
