// The text operators' execution-stack frame, shared by the show family, the
// glyph-procedure metrics operators and the font types' own text operators.
#pragma once

#include "font/text.h"
#include "psfont/font_operators.h"

// The mark kind of a text operator's frame.
inline constexpr unsigned es_show = 1;
// Entries of the frame, from its mark up.
inline constexpr int snumpush = 9;

// Reserves execution-stack room for a frame and a callout.
int op_show_enum_setup(i_ctx_t *i_ctx_p);
// Pushes the frame for penum (npop operands belong to the operator); with no
// end procedure %finish_show. On failure the enumerator is freed.
int op_show_finish_setup(i_ctx_t *i_ctx_p, qm_text_enum_t *penum, int npop, op_proc_t endproc);
// Processes the text and serves the result, popping npop operands at the end.
int op_show_continue_pop(i_ctx_t *i_ctx_p, int npop);
// The innermost active text operation, or null.
qm_text_enum_t *op_show_find(i_ctx_t *i_ctx_p);
// The mark of the innermost text operator's frame, or null.
ref *op_show_frame(i_ctx_t *i_ctx_p);
// Serves a process result for the innermost frame, popping npop operands at
// the end; first: in the text operator's own first step.
int op_show_continue_dispatch(i_ctx_t *i_ctx_p, int npop, int code, bool first);
// Whether the show needs only glyph widths (a charstring or TrueType font
// under stringwidth and its kin).
bool zchar_show_width_only(const qm_text_enum_t *penum);
// The metrics operators of glyph procedures.
int zsetcharwidth(i_ctx_t *i_ctx_p);
int zsetcachedevice(i_ctx_t *i_ctx_p);
int zsetcachedevice2(i_ctx_t *i_ctx_p);
