// Composite fonts (FontType 0): no glyphs of their own; the bytes of a
// string select a descendant font and a character code in it by one of eight
// mapping algorithms (FMapType 2 to 9). Descendants may be composite
// themselves; the text enumerator's font stack records the path taken.
#pragma once

#include "font/cmap.h"
#include "font/font.h"
#include "font/text.h"

enum : int {
    fmap_8_8 = 2,
    fmap_escape = 3,
    fmap_1_7 = 4,
    fmap_9_7 = 5,
    fmap_SubsVector = 6,
    fmap_double_escape = 7,
    fmap_shift = 8,
    fmap_CMap = 9,
};

struct qm_font_type0 : qm_font {
    int FMapType;
    byte EscChar, ShiftIn, ShiftOut;
    qm_const_string SubsVector;  // the range sizes without the width byte
    uint subs_size;              // number of ranges
    uint subs_width;             // bytes per range size and code, 1..4
    uint *Encoding;              // font number -> FDepVector index
    uint encoding_size;
    qm_font **FDepVector;
    uint fdep_size;
    const qm_cmap_t *CMap;  // FMapType 9
    byte *subs_owned;       // the font's copy of SubsVector
    // The directory's cache of scaled descendants names this font: as the
    // font some were scaled from, and (non-null) as one scaled from that font.
    bool scaled_cache_source;
    const qm_font *scaled_cache_from;
};

// The structure type of composite fonts: its finaliser frees the font's
// Encoding, FDepVector and SubsVector copies.
extern const qm_memory_struct_type_t st_qm_font_type0;

// The init_fstack procedure: text as a string or bytes (else invalidfont);
// depth 0 with the root, then the modal descendants stacked.
int qm_type0_init_fstack(qm_text_enum_t *pte, qm_font *font);
// Stacks FDepVector[Encoding[0]] while the top font is modal (FMapType 3,
// 7 or 8); invalidfont beyond five levels.
int qm_stack_modal_fonts(qm_text_enum_t *pte);
// The next character and glyph: 2 at the end of the text, 1 when an entry
// of the font stack changed, 0 when not, or an error.
int qm_type0_next_char_glyph(qm_text_enum_t *pte, qm_char *pchr, qm_glyph *pglyph);
// The define_font procedure: a FontMatrix other than the identity is applied
// to the composite descendants.
int qm_type0_define_font(qm_font_dir *dir, qm_font *font);
// The make_font procedure: the scaled font gets its own arrays and its
// composite descendants are scaled by the matrix.
int qm_type0_make_font(qm_font_dir *dir, const qm_font *font, const qm_matrix *pmat,
                       qm_font **ppfont);
// Replaces every composite descendant by its qm_makefont with pmat (base
// descendants stay); 1 when FDepVector changed, 0 when not, or an error.
// A descendant already scaled by pmat at the same depth (for this or for
// another composite font) is taken from the directory's cache: nested
// composites naming the same descendants are scaled once per matrix.
int qm_type0_adjust_matrix(qm_font_dir *dir, qm_font_type0 *font, const qm_matrix *pmat);
// Frees the cache of scaled descendants; the fonts it names forget the
// directory (for qm_font_dir_free).
void qx_type0_scaled_free(qm_font_dir *dir);
