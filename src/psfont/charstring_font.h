// The interpreter's side of charstring fonts (FontType 1, 2 and 4): the refs
// a font dictionary must supply, the Private dictionary's values with their
// defaults and limits, and the pieces of the Type 1 data procedures that work
// on the dictionaries themselves.
#pragma once

#include "font/font_type1.h"
#include "font/glyph_data.h"
#include "psi/ref.h"

struct qm_context_state_t;
typedef qm_context_state_t i_ctx_t;

// What a charstring font's dictionary gives besides its common entries.
struct charstring_font_refs_t {
    ref *Private;
    ref no_subrs;  // an empty array standing for an absent entry
    ref *OtherSubrs, *Subrs, *GlobalSubrs;
};

// The font dictionary's Private (required: invalidfont when absent or not a
// dictionary), its OtherSubrs and Subrs (arrays of any kind when present,
// else typecheck; absent: the empty array) and GlobalSubrs (the empty array).
int charstring_font_get_refs(const ref *op, charstring_font_refs_t *pfr);
// Reads the Private values into the Type 1 data, whose lenIV and
// subroutineNumberBias hold the font type's defaults; WeightVector comes
// from the font dictionary op. Reals with integral values count as integers.
int charstring_font_params(const qm_memory_t *mem, const ref *op, const charstring_font_refs_t *pfr,
                           qm_type1_data *pdata1);

// Element index of a Subrs or GlobalSubrs array as glyph data that frees
// nothing: rangecheck outside the array, typecheck for a non-string.
int charstring_subr_data(const qm_memory_t *mem, const ref *psubrs, int index,
                         qm_glyph_data_t *pgd);
// A glyph's charstring from a CharStrings dictionary: undefined when absent,
// a string as it is; the procedure form {pop 0 0 setcharwidth} of .notdef
// becomes an empty charstring in a FontType 1 font; any other value is
// typecheck.
int charstring_dict_data(qm_font_type1 *pfont, const ref *pcharstrings, const ref *pgref,
                         qm_glyph_data_t *pgd);
// The empty charstring 0 0 hsbw endchar after lenIV bytes, encrypted when
// lenIV is 0 or more, owned by the font.
int charstring_make_notdef(qm_glyph_data_t *pgd, qm_font_type1 *pfont);
// The name that a character code has in StandardEncoding: rangecheck when
// it has none.
int charstring_seac_name(const qm_memory_t *mem, int ccode, ref *pname);

// The push and pop data procedures; the callback data is the interpreter
// context, and without one (null) they are rangecheck: no PostScript runs.
// push: stackoverflow (with count requested) without room, else the values
// as reals, the last first. pop: the top number times 256.
int z1_push(void *callback_data, const fixed *values, int count);
int z1_pop(void *callback_data, fixed *value);
