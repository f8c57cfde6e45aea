// The layers of font building that every .buildfont operator uses.
#pragma once

#include "psfont/font_operators.h"

// Build options.
enum : int {
    bf_Encoding_optional = 1,
    bf_UniqueID_ignored = 4,
    bf_CharStrings_optional = 8,
    bf_notdef_required = 16,
};

struct build_proc_refs {
    ref BuildChar;
    ref BuildGlyph;
};

// BuildChar and BuildGlyph of a font dictionary (at least one).
int build_qm_font_procs(const ref *op, build_proc_refs *pbuild);
// Executable names of internal glyph procedures (null for a missing one).
int build_proc_name_refs(qm_memory_t *mem, build_proc_refs *pbuild, const char *bcstr,
                         const char *bgstr);
// The builders: 0 a new font, 1 the dictionary's existing font, or an error.
// op is the dictionary; the key it is defined under is just below it.
int build_qm_font(i_ctx_t *i_ctx_p, ref *op, qm_font **ppfont, int font_type,
                  qm_memory_type_ptr_t pstype, const build_proc_refs *pbuild, int options);
int build_qm_sub_font(i_ctx_t *i_ctx_p, const ref *op, qm_font **ppfont, int font_type,
                      qm_memory_type_ptr_t pstype, const build_proc_refs *pbuild,
                      const ref *pencoding, ref *fid_op);
int build_qm_simple_font(i_ctx_t *i_ctx_p, ref *op, qm_font_base **ppfont, int font_type,
                         qm_memory_type_ptr_t pstype, const build_proc_refs *pbuild, int options);
// build_qm_simple_font, keeping PaintType (0..3) and StrokeWidth.
int build_qm_outline_font(i_ctx_t *i_ctx_p, ref *op, qm_font_base **ppfont, int font_type,
                          qm_memory_type_ptr_t pstype, const build_proc_refs *pbuild, int options);
// A member of a CIDFontType 0 font's FDArray: its dictionary gets the FID;
// no Encoding, CharStrings or unique identity, an empty FontBBox.
int build_qm_FDArray_font(i_ctx_t *i_ctx_p, ref *op, qm_font_base **ppfont, int font_type,
                          qm_memory_type_ptr_t pstype, const build_proc_refs *pbuild);
// The font's GlyphNames2Unicode from the dictionary's FontInfo, when it has one.
int get_GlyphNames2Unicode(qm_font *font, const ref *pdref);
// Enters an original font in the interpreter's directory (once).
int define_qm_font(i_ctx_t *i_ctx_p, qm_font *pfont);
// A font dictionary's FontBBox: missing (outside CPSI mode), of another
// length than 4 or degenerate (not positive, or a height/width ratio outside
// 1/12..12): zeros; typecheck for a non-array or a non-number.
int font_bbox_param(const qm_memory_t *mem, const ref *op, double *bbox);
// The Encoding lookup and glyph names of fonts built from dictionaries.
qm_glyph zfont_encode_char(qm_font *font, qm_char chr, int glyph_space);
int zfont_glyph_name(qm_font *font, qm_glyph index, qm_const_string *pstr);
