// Rewriting the current path as a whole (flattening, dashing, reversal), its
// bounding box in user space, and enumeration of a path in user coordinates.
// A rewrite builds the new path aside and installs it only on success, so a
// failure leaves the current path as it was.
#pragma once

#include "base/fixed.h"
#include "base/matrix.h"
#include "gfx/path.h"

struct qm_state;

// Curves become lines within the state's flatness; nothing without curves.
int qm_flattenpath(qm_state *pgs);
// The path is replaced by its dash expansion; nothing without a dash pattern.
int qm_dashpath(qm_state *pgs);
// Subpaths and segments in reverse order.
int qm_reversepath(qm_state *pgs);
// The user-space box that encloses the path's device box (its declared box
// when setbbox set one); a trailing moveto counts when include_moveto is set.
// nocurrentpoint for a path without any point.
int qm_upathbbox(qm_state *pgs, qm_rect *pbox, bool include_moveto);

// Enumerates a copy of the current path (curves kept), in user space under
// the matrix current at the start. cleanup frees the copy.
int qm_path_enum_copy_init(qm_path_enum *penum, qm_state *pgs, bool copy);
// The next element's code (qs_pe_*); its points in user space go to ppts.
int qm_path_enum_next(qm_path_enum *penum, qm_point ppts[3]);
void qm_path_enum_cleanup(qm_path_enum *penum);
