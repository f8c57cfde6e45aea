// The per-glyph overrides of a font dictionary (Metrics, Metrics2,
// CDevProc), the cache box of a stroked font, and the glyph_info wrapper that
// puts the overrides ahead of the outline's own widths. The overrides are
// those of the dictionary of the font's parent (qm_font_parent); pgref is the
// glyph's key.
#pragma once

#include "font/font.h"
#include "psi/ref.h"

// 0 no entry, 1 the width only (psbw[2..3]; the side bearing left alone),
// 2 side bearing and width; typecheck, invalidaccess or rangecheck for a bad
// Metrics dictionary or entry.
int zchar_get_metrics(qm_font *font, const ref *pgref, double psbw[4]);
// 0 none (or an entry that is not 4 long), 1 with W1x W1y Vx Vy.
int zchar_get_metrics2(qm_font *font, const ref *pgref, double pwv[4]);
// Whether the dictionary has a CDevProc, and which.
bool zchar_get_CDevProc(qm_font *font, ref **ppcdevproc);
// A stroked font (PaintType not 0) grows the cache box on every side by
// line width x max(miter limit, 1.415) / 2, in single precision.
void zchar_grow_cache_box(double bbox[4], int paint_type, float line_width, float miter_limit);

// A glyph's key in the font's dictionaries: its name, or the CID as an
// integer.
void zchar_glyph_key(const qm_memory_t *mem, qm_glyph glyph, ref *pgref);
// Enumerates the glyphs of a CharStrings-like dictionary: *pindex 0 starts,
// is one past the position of the key given, and 0 again at the end. An
// integer key is the CID glyph, a name key the name's glyph; other keys are
// passed over.
int zchar_enumerate_glyph(const qm_memory_t *mem, const ref *prdict, int *pindex, qm_glyph *pglyph);

typedef int (*qm_glyph_info_proc)(qm_font *font, qm_glyph glyph, const qm_matrix *pmat, int members,
                                  qm_glyph_info_t *info);
// glyph_info through the overrides: Metrics2 (writing mode 1) or Metrics
// supply the mode's width and vector, the font type's procedure the rest;
// asking outline widths (0x20) discards the overrides.
int z1_glyph_info_generic(qm_font *font, qm_glyph glyph, const qm_matrix *pmat, int members,
                          qm_glyph_info_t *info, qm_glyph_info_proc proc, int wmode);

struct qm_context_state_t;
typedef qm_context_state_t i_ctx_t;
typedef int (*op_proc_t)(i_ctx_t *i_ctx_p);

// Sets the cache device of a glyph from its width and box (side bearing psb
// and the Metrics2 default psbw_default, 4 values as sbw, may be null):
// 0 with *exec_cont = cont for the caller to call once the cache device is
// set, or o_push_estack after pushing CDevProc (or pop), setcachedevice or
// setcachedevice2 and cont onto the execution stack; or an error.
int zchar_set_cache(i_ctx_t *i_ctx_p, qm_font *font, const ref *pgref, const double psb[2],
                    const double pwidth[2], const double pbbox[4], op_proc_t cont,
                    op_proc_t *exec_cont, const double psbw_default[4]);
// Runs the procedure on top of <font> <code|name> <glyph name> as a glyph
// procedure: systemdict and the font dictionary on the dictionary stack, the
// code or name on the operand stack. o_push_estack.
int zchar_exec_char_proc(i_ctx_t *i_ctx_p);
// The cache device of a charstring glyph from the font's own widths and box,
// without running the glyph.
int z1_set_cache(i_ctx_t *i_ctx_p, qm_font *font, const ref *pgref, qm_glyph glyph, op_proc_t cont,
                 op_proc_t *exec_cont);
