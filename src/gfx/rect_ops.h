// The rectangle operations (rectfill, rectstroke, rectclip), the user-path
// bounding box (setbbox), and the hit-detection device whose every filled
// rectangle reports a hit.
#pragma once

#include "base/fixed.h"
#include "device/device.h"

struct qm_state;

// Appends each rectangle as a closed subpath running counterclockwise in user
// space; the first error stops and is returned.
int qm_rectappend(qm_state *pgs, const qm_rect *pr, uint count);
// The same; clip selects the winding used for clipping in CPSI mode.
int qm_rectappend_compat(qm_state *pgs, const qm_rect *pr, uint count, bool clip);
// Fills the rectangles with the current colour.
int qm_rectfill(qm_state *pgs, const qm_rect *pr, uint count);
// Strokes the rectangles, with pmat (may be null) concatenated to the CTM
// for the stroke only.
int qm_rectstroke(qm_state *pgs, const qm_rect *pr, uint count, const qm_matrix *pmat);
// Intersects the clip with the union of the rectangles (nonzero rule); the
// current path is empty afterwards, or as it was on an error.
int qm_rectclip(qm_state *pgs, const qm_rect *pr, uint count);
// Sets or widens the current path's bounding box: rangecheck for inverted
// corners, limitcheck when the box leaves the fixed range.
int qm_setbbox(qm_state *pgs, double llx, double lly, double urx, double ury);

// The hit-detection device, "hit detector".
extern const qx_device qm_hit_device;
// The error code of a hit.
inline constexpr int qm_hit_detected = -99;
// qm_hit_detected for a non-empty rectangle, else 0.
qx_proc_fill_rectangle hit_fill_rectangle;
