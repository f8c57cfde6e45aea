// Type 1 and Type 4 fonts built from dictionaries: the common construction
// of charstring fonts and the procedures the interpreter gives them.
#pragma once

#include "font/font_type1.h"
#include "font/type1_interp.h"
#include "psfont/charstring_font.h"
#include "psfont/font_building.h"
#include "psfont/glyph_metrics.h"

extern const qm_memory_struct_type_t st_qm_font_type1;

// The refs of a charstring font kept in its font_data (font_data::u).
enum { fd_OtherSubrs = 0, fd_Subrs = 1, fd_GlobalSubrs = 2 };

// A glyph's charstring from the font's CharStrings.
int zchar_charstring_data(qm_font_type1 *pfont, const ref *pgref, qm_glyph_data_t *pgd);
// Runs a charstring into ppath under pmat (identity when null), with the
// Metrics or Metrics2 overrides; sbw gets side bearing and width. A glyph
// that needs a PostScript OtherSubr is rangecheck; a charstring not longer
// than lenIV invalidfont.
int zcharstring_outline(qm_font_type1 *pfont, int wmode, const ref *pgref,
                        const qm_glyph_data_t *pgd, const qm_matrix *pmat, qx_path *ppath,
                        double sbw[4]);
// Whether a glyph the font server drew as nothing has a malformed
// charstring: the charstring (pgd, or the font's CharStrings entry for pgref
// when pgd is null) is run natively into no path. invalidfont when the
// interpreter refuses it, 0 when it runs or when that cannot be told here
// (no charstring, one that needs a PostScript OtherSubr, memory short).
int zcharstring_check_empty(qm_font_type1 *pfont, const ref *pgref, const qm_glyph_data_t *pgd);
// Copies the Type 1 data into a newly built font, keeps its OtherSubrs,
// Subrs and GlobalSubrs and installs the data and font procedures.
void charstring_font_init(qm_font_type1 *pfont, const charstring_font_refs_t *pfr,
                          const qm_type1_data *pdata1);
// The Type 2 values of a Private dictionary: the interpreter, lenIV, the
// subroutine biases, GlobalSubrs, the two widths and initialRandomSeed.
int type2_font_params(charstring_font_refs_t *pfr, qm_type1_data *pdata1);
// Reads the Private values, builds the font of font_type with its Type 1
// data and enters it in the directory; 0, or an error.
int build_charstring_font(i_ctx_t *i_ctx_p, ref *op, const build_proc_refs *pbuild, int font_type,
                          const charstring_font_refs_t *pfr, qm_type1_data *pdata1, int options);
