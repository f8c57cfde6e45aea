// The Type 2 charstring interpreter: runs the glyph programs of CFF fonts
// (FontType 2 and the FDArray members of CIDFontType 0 fonts) into the Type 1
// hinter. It takes the same state and data procedures as the Type 1
// interpreter and gives the same results, except that a Type 2 glyph never
// calls out to PostScript: 0 the glyph is finished, 1 the width is known (call
// again without glyph data to go on), or an error.
#pragma once

#include "font/type1_interp.h"

// Mask bytes a hintmask may carry: 192 stems.
inline constexpr int T2_MAX_MASK_BYTES = 24;

int qm_type2_interpret(qm_type1_state *pcis, const qm_glyph_data_t *pgd, int *pindex);

// The width step of the first stem, move, mask or endchar operator: with
// width_given the bottom operand plus nominalWidthX is the width (the operand
// is removed, *pcount shrinks), else defaultWidthX; a preset side bearing or
// width (Metrics) wins. Reports the side bearing and width to the hinter and
// the state.
int type2_sbw(qm_type1_state *pcis, fixed *cstack, int *pcount, bool width_given);

// Declares vertical stems from the pairs (x, dx) of the count operands, each x
// relative to the previous stem's right edge, and counts them.
int type2_vstem(qm_type1_state *pcis, const fixed *cstack, int count);

// The bias added to a subroutine number for a Subrs or GlobalSubrs array of
// count entries.
int subr_bias(int count);
