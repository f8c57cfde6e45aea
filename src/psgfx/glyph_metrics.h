// The per-glyph overrides of a font dictionary (Metrics, Metrics2,
// CDevProc), the cache box of a stroked font, and the glyph_info wrapper that
// puts the overrides ahead of the outline's own widths. pfdict is always the
// dictionary of the font's parent (qm_font_parent), pgref the glyph's key.
#pragma once

#include "font/font.h"
#include "psi/ref.h"

// 0 no entry, 1 the width only (psbw[2..3]; the side bearing left alone),
// 2 side bearing and width; typecheck, invalidaccess or rangecheck for a bad
// Metrics dictionary or entry.
int zchar_get_metrics(const ref *pfdict, const ref *pgref, double psbw[4]);
// 0 none (or an entry that is not 4 long), 1 with W1x W1y Vx Vy.
int zchar_get_metrics2(const ref *pfdict, const ref *pgref, double pwv[4]);
// Whether the dictionary has a CDevProc, and which.
bool zchar_get_CDevProc(const ref *pfdict, ref **ppcdevproc);
// A stroked font (PaintType not 0) grows the cache box on every side by
// line width x max(miter limit, 1.415) / 2, in single precision.
void zchar_grow_cache_box(double bbox[4], int paint_type, float line_width, float miter_limit);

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
int z1_glyph_info_generic(const ref *pfdict, const ref *pgref, qm_font *font, qm_glyph glyph,
                          const qm_matrix *pmat, int members, qm_glyph_info_t *info,
                          qm_glyph_info_proc proc, int wmode);
