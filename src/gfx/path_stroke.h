// Stroking: turning a path and the line parameters of an imager state
// (width, caps, joins, miter limit, dash, dot length) into the outline of the
// stroke, painted on a device or appended to a path, and the painting
// entries that stroke the current path of a graphics state.
//
// Results: 0 done, negative error.
#pragma once

#include "device/device.h"
#include "device/fill_params.h"
#include "gfx/gstate.h"
#include "gfx/path.h"

// The stroker behind every device's stroke_path default (registered at
// library initialisation): qx_stroke_path_only painting on dev.
qx_proc_stroke_path qx_gfx_stroke_path;
// Strokes ppath: with to_path the outline is appended to it (no painting, no
// clipping); otherwise the stroke is painted on dev in pdevc through pcpath
// (none: unclipped).
int qx_stroke_path_only(qx_path *ppath, qx_path *to_path, qx_device *dev,
                        const qm_imager_state *pis, const qx_stroke_params *params,
                        const qx_device_color *pdevc, const qx_clip_path *pcpath);

// How far the stroke of ppath can reach beyond its points, in fixed device
// units per axis: 0 when exact, 1 when it includes the allowance for joins,
// limitcheck (-13) when it does not fit.
int qx_stroke_path_expansion(const qm_imager_state *pis, const qx_path *ppath, qm_fixed_point *ppt);

// Appends to ppath_new the dashes of ppath_old (already flattened) under the
// dash pattern of the imager state: one open subpath per dash, with notes
// where dashes begin and end. Without a pattern the path is copied. With
// visible (fixed device units: where a dash's stroke must reach to be seen),
// long runs of whole pattern periods whose dashes lie outside it are passed
// over instead of being produced.
int qx_path_add_dash_expansion(const qx_path *ppath_old, qx_path *ppath_new,
                               const qm_imager_state *pis, const qm_fixed_rect *visible = nullptr);

// Strokes a path on the current device with the effective clip and the
// current device colour.
int qx_stroke_fill(qx_path *ppath, qm_state *pgs);
// Appends the outline of the stroke of ppath to to_path; traditional selects
// the old rules (one polygon per segment, join and cap).
int qx_stroke_add(qx_path *ppath, qx_path *to_path, qm_state *pgs, bool traditional);
// The same for an imager state and a given device, with the current rules.
int qx_imager_stroke_add(qx_path *ppath, qx_path *to_path, qx_device *dev,
                         const qm_imager_state *pis);

// Strokes the current path and empties it.
int qm_stroke(qm_state *pgs);
// Replaces the current path by the outline of its stroke: traditional rules
// (strokepath) and current rules (strokepath2).
int qm_strokepath(qm_state *pgs);
int qm_strokepath2(qm_state *pgs);
