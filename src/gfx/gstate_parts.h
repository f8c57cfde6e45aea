// The parts of the graphics state that other folders own: colour spaces and
// client colours (src/color), transfer maps, halftones and rendering
// dictionaries, the ICC manager's caches, patterns (src/halftone) and fonts
// (src/font). The graphics state holds, copies and counts them, so each
// record here is the permanent head those folders extend: the reference
// count first, then the type pointer, then the fields gfx reads. What gfx
// asks of the owners (initial spaces and transfer maps, setgray, halftones)
// goes through the procedure records they register at library
// initialisation, so gfx includes no folder above it.
#pragma once

#include <cstdint>

#include "base/memory.h"
#include "device/device_color.h"
#include "base/matrix.h"
#include "base/refcount.h"

struct qm_state;
struct qm_imager_state;
struct qx_device;
struct qx_clip_path;
struct qm_client_color;

// ---- Colour spaces and client colours --------------------------------------

struct qm_color_space;
struct qx_device_color;
struct qm_color_space_type {
    int index;  // 0 DeviceGray, 1 DeviceRGB, 2 DeviceCMYK
    // Negative for a pattern space.
    int (*num_components)(const qm_color_space *pcs);
    // Recomputes the overprint state of the graphics state for the space.
    int (*set_overprint)(const qm_color_space *pcs, qm_state *pgs);
    // Maps a client colour of the space into a device colour (the device
    // spaces through the device's colour-model map). 0, an error, or -103
    // when the interpreter must first run a procedure.
    int (*remap_color)(const qm_client_color *pcc, const qm_color_space *pcs,
                       qx_device_color *pdc, qm_state *pgs);
};
struct qm_color_space {
    rc_header rc;
    const qm_color_space_type *type;
    unsigned long id;
};
// The type index of DeviceGray, the space a state starts with.
inline constexpr int qm_color_space_index_DeviceGray = 0;

struct qm_pattern_instance_t;
struct qm_pattern_type {
    // Installs the pattern colour and re-evaluates overprint.
    int (*set_color)(const qm_client_color *pcc, qm_state *pgs);
};
struct qm_pattern_instance_t {
    rc_header rc;
    const qm_pattern_type *type;
};

struct qm_client_color {
    float paint_values[QX_DEVICE_COLOR_MAX_COMPONENTS];
    qm_pattern_instance_t *pattern;  // counted through the colour set
};

extern const qm_memory_struct_type_t st_client_color;
extern const qm_memory_struct_type_t st_device_color;

// Adds delta to the counts of the current colour space and of the pattern of
// the current client colour, freeing what reaches zero.
void cs_adjust_counts_icc(qm_state *pgs, int delta);
// DeviceGray, the pure colour index 1, overprint off and logical op 0xfc.
void qx_set_device_color_1(qm_state *pgs);
// Makes DeviceGray the current colour space, a new one (from the colour
// folder) unless it is already; VMerror when it cannot be made.
int qx_set_gray_space(qm_state *pgs);
// Drops the current client colour's pattern and makes gray its first value.
void qx_set_gray_value(qm_state *pgs, float gray);
// Marks the current device colour unset, so that it is remapped before painting.
void qx_unset_dev_color(qm_state *pgs);
// Maps the current client colour through its colour space's remap_color
// into the current device colour. 0, an error, or -103 (the interpreter must
// run a procedure first; the caller keeps its path and retries).
int qx_remap_color(qm_state *pgs);

// ---- Transfer, halftones, rendering dictionaries ---------------------------

struct qx_transfer_map;
typedef float (*qm_transfer_proc)(double value, const qx_transfer_map *pmap);
struct qx_transfer_map {
    rc_header rc;
    qm_transfer_proc proc;
    unsigned long id;
    frac values[256];
};

struct qm_halftone {
    rc_header rc;
    int type;  // 0: none
};

struct qx_device_halftone {
    rc_header rc;
    int num_orders;  // orders held; none once released
};

struct qm_cie_render {
    rc_header rc;
};
struct qx_cie_joint_caches {
    rc_header rc;
};

// The DeviceN component map of the current colour space.
struct qm_devicen_color_map {
    int num_components;
    int num_colorants;
    int use_alt_cspace;
    int color_map[QX_DEVICE_COLOR_MAX_COMPONENTS];
};

// ---- ICC manager ---------------------------------------------------------

struct qmicc_manager {
    rc_header rc;
};
struct qmicc_link_cache {
    rc_header rc;
};
struct qmicc_profile_cache {
    rc_header rc;
};

// ---- Colour mapping --------------------------------------------------------

// The colour-mapping procedures chosen for a device.
struct qx_cmap_procs {
    bool (*is_halftoned)(const qm_imager_state *pis, qx_device *dev);
};
// The record a state starts with and its chooser: no halftoning.
extern const qx_cmap_procs cmap_procs_default;
const qx_cmap_procs *qx_default_get_cmap_procs(const qm_imager_state *pis, const qx_device *dev);
// Stores the procedures chosen for the device in the imager state.
void qx_set_cmap_procs(qm_imager_state *pis, const qx_device *dev);

// ---- Patterns --------------------------------------------------------------

// Shared by every state of a chain, not counted.
struct qx_pattern_cache {
    void (*free_all)(qx_pattern_cache *pcache);
};

// ---- Fonts -----------------------------------------------------------------

struct qm_font {
    int FontType;
    qm_matrix FontMatrix;
};

// ---- The clipsave stack ----------------------------------------------------

struct qx_clip_stack_t {
    rc_header rc;
    qx_clip_path *clip_path;
    qx_clip_stack_t *next;  // the link takes no reference
};
extern const qm_memory_struct_type_t st_clip_stack;
// Frees a node and its clip path when its count reaches zero.
void rc_free_clip_stack(qm_memory_t *mem, void *vstack, client_name_t cname);

// ---- What gfx asks of the owners -------------------------------------------

// Registered by the colour folder at library initialisation.
struct qx_gstate_color_procs {
    // A new device space of the type index (0 DeviceGray, 1 DeviceRGB,
    // 2 DeviceCMYK), count 1, or none.
    qm_color_space *(*new_device_space)(qm_memory_t *mem, int index);
    // A new identity transfer map, count 1, or none.
    qx_transfer_map *(*new_identity_transfer)(qm_memory_t *mem, client_name_t cname);
    // Makes the identity the transfer of every component of the state.
    int (*set_identity_transfer)(qm_state *pgs);
    // Makes DeviceGray current with the gray level clamped to 0..1 and the
    // device colour unset; VMerror when the space cannot be made.
    int (*setgray)(qm_state *pgs, double gray);
    // The ICC manager, link cache and profile cache of a new imager state.
    qmicc_manager *(*new_icc_manager)(qm_memory_t *mem);
    qmicc_link_cache *(*new_icc_link_cache)(qm_memory_t *mem);
    qmicc_profile_cache *(*new_icc_profile_cache)(qm_memory_t *mem);
};

// Registered by the halftone folder at library initialisation.
struct qx_gstate_halftone_procs {
    // The halftone a new state starts with (type 0), count 1, or none.
    qm_halftone *(*new_halftone)(qm_memory_t *mem, client_name_t cname);
    // Frees the device halftone's orders, not the record.
    void (*release_device_halftone)(qx_device_halftone *pdht, qm_memory_t *mem);
    // Whether the colour is a tiling pattern held as a command list, whose
    // strokes are filled as one outline.
    bool (*is_clist_pattern_color)(const qx_device_color *pdevc);
};

// The records registered in mem's library context (null until registered).
const qx_gstate_color_procs *qx_gstate_color(const qm_memory_t *mem);
const qx_gstate_halftone_procs *qx_gstate_halftone(const qm_memory_t *mem);
