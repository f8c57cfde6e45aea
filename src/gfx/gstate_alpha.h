// Anti-aliased painting: an oversampling alpha buffer put in front of the
// current device for the duration of one fill or stroke, with the state's
// clip paths and current path scaled to the buffer's resolution.
#pragma once

#include "base/fixed.h"

struct qm_state;

// Makes an alpha buffer of alpha_bits bits the current device, covering the
// current path's horizontal extent widened by extra_x (extra_y is not
// needed: the buffer runs down the page band by band), and scales the
// paths. 1 when set up; 0 when no buffer could be had (painting then goes
// to the device at its own resolution); or an error.
int alpha_buffer_init(qm_state *pgs, fixed extra_x, fixed extra_y, int alpha_bits);
// Closes the buffer (flushing it to its target), scales the paths back (the
// current path only when it is kept: painting failed or its segments are
// shared) and makes the target current again; the close's result.
int alpha_buffer_release(qm_state *pgs, bool painted);
// The alpha bits a painting on the state's device asks for: 0 when that
// device already is an alpha buffer, else its text bits while the state draws
// into the character cache and its graphics bits otherwise.
int alpha_buffer_bits(const qm_state *pgs);
// Scales the clip path, view clip, effective clip and optionally the
// current path by 2^log2_x, 2^log2_y, each shared content once.
void qx_scale_state_paths(qm_state *pgs, int log2_x, int log2_y, bool do_path);
