// The painting entries of the graphics state: fill and eofill, fillpage and
// erasepage, the constant alpha, and the fill of a path on the current
// device with the effective clip. Results: 0 done, negative error; -103 from
// colour remapping leaves the path in place so that the caller can retry.
#pragma once

#include "gfx/gstate.h"

// Fill the current path by the nonzero / even-odd rule, then empty it.
int qm_fill(qm_state *pgs);
int qm_eofill(qm_state *pgs);
// Fills the whole page with the current colour; fatal (-100) when the
// device cannot map colours. (qm_erasepage, declared with the state, is
// fillpage with white inside a gsave and grestore.)
int qm_fillpage(qm_state *pgs);
// alpha clamped to 0..1 and stored in 1/65535; marks the colour unset.
int qm_setalpha(qm_state *pgs, double alpha);
float qm_currentalpha(const qm_state *pgs);
// Fills a path on the current device through its fill_path with the
// effective clip and the state's flatness.
int qx_fill_path(qx_path *ppath, const qx_device_color *pdevc, qm_state *pgs, int rule,
                 fixed adjust_x, fixed adjust_y);
// 1 while a glyph of a font not drawn by a procedure is rendered into the
// character cache (every flatness given to the device is then 0).
int caching_an_outline_font(const qm_state *pgs);
