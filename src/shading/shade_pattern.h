// Shading patterns (PatternType 2) and shfill: the template and instance
// with their pattern type, the shading-pattern device colour that fills
// rectangles by rendering the shading, its queries, qm_shfill and the
// smoothness of the graphics state.
#pragma once

#include "halftone/pattern.h"
#include "shading/shading.h"

struct qm_pattern2_template_t : qm_pattern_template_t {
    const qm_shading_t *Shading;
};

// The saved state's CTM maps shading space to device space; shfill is set
// on instances made by qm_shfill, which paint no Background.
struct qm_pattern2_instance_t : qm_pattern_instance_t {
    qm_pattern2_template_t templat;
    int shfill;
};

extern const qm_pattern_type qm_pattern2_type;
extern const qm_memory_struct_type_t st_pattern2_instance;
extern const qx_device_color_type qx_dc_pattern2;

// ---- The pattern type -------------------------------------------------------------------

// Common initialisation; the caller sets Shading.
void qm_pattern2_init(qm_pattern2_template_t *ptemp);
// Marks the colour's instance as one made by shfill; unregistered for an
// instance of another type.
int qm_pattern2_set_shfill(qm_client_color *pcc);

// ---- The device colour and its queries ------------------------------------------------

bool qx_dc_is_pattern2_color(const qx_device_color *pdevc);
// Whether the colour's shading has a BBox (the caller has checked the type).
bool qx_dc_pattern2_color_has_bbox(const qx_device_color *pdevc);
// 0 without a BBox, else 1 with the BBox's device box through the saved CTM.
int qx_dc_pattern2_get_bbox(const qx_device_color *pdevc, qm_fixed_rect *bbox);
// The BBox appended to the path through the saved CTM; unregistered without one.
int qx_dc_shading_path_add_box(qx_path *ppath, const qx_device_color *pdevc);
// The incoming clip intersected with the BBox into *local (see
// qx_shading_dc_procs); a failed intersection frees *local and is returned.
int qx_dc_pattern2_clip_with_bbox(const qx_device_color *pdevc, qx_device *dev, qx_clip_path *local,
                                  const qx_clip_path **ppcpath, bool *made);
// The same tests as qx_dc_pattern2_clip_with_bbox, the BBox intersected
// straight into pcpath (a BBox beyond the fixed range leaves it as it is).
int qx_dc_pattern2_clip_with_bbox_simple(const qx_device_color *pdevc, qx_device *dev,
                                         qx_clip_path *pcpath);
// 1 with the BBox's device rectangle (each axis ordered) when the saved CTM
// neither rotates nor skews; 0 when it does, or on the tests above.
int qx_dc_pattern2_is_rectangular_cell(const qx_device_color *pdevc, qx_device *dev,
                                       qm_fixed_rect *rect);
const qm_color_space *qx_dc_pattern2_get_color_space(const qx_device_color *pdevc);
// Shadings whose later parts may paint over earlier ones: types 3, 6 and 7.
bool qx_dc_pattern2_can_overlap(const qx_device_color *pdevc);
// A shading-pattern colour, not from shfill, whose shading has a Background.
bool qx_dc_pattern2_has_background(const qx_device_color *pdevc);

// ---- shfill and the smoothness -------------------------------------------------------------

// Paints the shading over the current clip: its colour space installed, no
// Background, no BBox clip beyond what the shading itself is.
int qm_shfill(qm_state *pgs, const qm_shading_t *psh);
// The joint caches the shading carries (from the state it was built in)
// become the state's, with a reference of their own; a shading without
// caches leaves the state's. qm_shfill does this after installing the space.
void qx_shading_install_joint_caches(qm_state *pgs, const qm_shading_t *psh);
// Stores the value clamped to 0..1.
int qm_setsmoothness(qm_state *pgs, double smoothness);
float qm_currentsmoothness(const qm_state *pgs);

// Registers the shading-pattern colour procedures for the filler and the
// masked-image filler.
int qm_shading_parts_init(qm_memory_t *mem);
