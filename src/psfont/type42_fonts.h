// Type 42 fonts (and CIDFontType 2 fonts, which share their data) built from
// dictionaries: the builder, the sfnts byte access and the cache set-up of a
// glyph.
#pragma once

#include "font/font_type42.h"
#include "psfont/font_building.h"
#include "psfont/glyph_metrics.h"

// The refs of a Type 42 font kept in its font_data (font_data::u).
enum { fd_sfnts = 0, fd_CIDMap = 1, fd_TTGlyphDirectory = 2 };

// Option of build_qm_TrueType_font: glyph outlines are read from a font file.
inline constexpr int bf_has_font_file = 0x20;

int build_qm_TrueType_font(i_ctx_t *i_ctx_p, ref *op, qm_font_type42 **ppfont, int font_type,
                           qm_memory_type_ptr_t pstype, const char *bcstr, const char *bgstr,
                           int options);
// An array of strings such as sfnts or CIDMap: invalidfont when missing,
// typecheck when the first element is not a string.
int font_string_array_param(const qm_memory_t *mem, const ref *op, const char *kstr, ref *psa);
// Bytes of an array of strings, each counting its length rounded down to a
// multiple of modulus; *plast_index and *plast_start remember the string used.
int string_array_access_proc(const qm_memory_t *mem, const ref *psa, int modulus,
                             std::uint32_t offset, uint length, uint *plast_index,
                             std::uint32_t *plast_start, const byte **pdata);
// The glyph-index glyph of a glyph through CharStrings.
qm_glyph z42_glyph_to_index(qm_font *font, qm_glyph glyph);
// The glyph index in the writing mode of the root font: a vertical form
// from the font's GSUB table when it has one.
uint zchar42_vertical_glyph_index(qm_font_type42 *font, qm_text_enum_t *penum, uint gi,
                                  i_ctx_t *i_ctx_p);
// Sets the cache device of a TrueType glyph from its metrics and box.
int zchar42_set_cache(i_ctx_t *i_ctx_p, qm_font_base *font, const ref *cnref, uint glyph_index,
                      op_proc_t cont, op_proc_t *exec_cont);
