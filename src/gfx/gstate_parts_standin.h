// STAND-IN: the colour (src/color), halftone and pattern (src/halftone), font
// (src/font) and graphics-operator (src/psgfx) subsystems replace these
// records and operations. The graphics state holds, copies and counts them;
// here they are only as large as that needs: a reference count, the fields
// the state code reads, and constructors that make the initial values.
#pragma once

#include <cstdint>

#include "base/memory.h"
#include "device/device_color.h"
#include "gfx/matrix.h"
#include "gfx/refcount.h"
#include "gfx/clip_stack.h"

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
    // Maps a client colour of the space into a device colour; null for the
    // device spaces, which map through the device's colour model. 0, an
    // error, or -103 when the interpreter must first run a procedure.
    int (*remap_color)(const qm_client_color *pcc, const qm_color_space *pcs,
                       qx_device_color *pdc, qm_state *pgs);
};
struct qm_color_space {
    rc_header rc;
    const qm_color_space_type *type;
    unsigned long id;
};
extern const qm_color_space_type qm_color_space_type_DeviceGray;
extern const qm_color_space_type qm_color_space_type_DeviceRGB;
extern const qm_color_space_type qm_color_space_type_DeviceCMYK;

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

// A new device space, count 1, or none.
qm_color_space *qm_cspace_new_DeviceGray(qm_memory_t *mem);
qm_color_space *qm_cspace_new_DeviceRGB(qm_memory_t *mem);
qm_color_space *qm_cspace_new_DeviceCMYK(qm_memory_t *mem);
// Adds delta to the counts of the current colour space and of the pattern of
// the current client colour, freeing what reaches zero.
void cs_adjust_counts_icc(qm_state *pgs, int delta);
// DeviceGray, the pure colour index 1, overprint off and logical op 0xfc.
void qx_set_device_color_1(qm_state *pgs);
// Marks the current device colour unset, so that it is remapped before painting.
void qx_unset_dev_color(qm_state *pgs);
// Maps the current client colour through its colour space into the current
// device colour: the space's own remap_color, else the device spaces through
// the device's colour-model map and encode_color. 0, an error, or -103 (the
// interpreter must run a procedure first; the caller keeps its path and retries).
int qx_remap_color(qm_state *pgs);
// Makes DeviceGray current with the gray level clamped to 0..1 and the
// device colour unset; VMerror when the space cannot be made.
int qm_setgray(qm_state *pgs, double gray);

// ---- Transfer, halftones, rendering dictionaries ---------------------------

struct qx_transfer_map;
typedef float (*qm_transfer_proc)(double value, const qx_transfer_map *pmap);
struct qx_transfer_map {
    rc_header rc;
    qm_transfer_proc proc;
    unsigned long id;
    frac values[256];
};
float qm_identity_transfer(double value, const qx_transfer_map *pmap);
// A new identity map, count 1, or none.
qx_transfer_map *qx_transfer_map_new_identity(qm_memory_t *mem, client_name_t cname);
// Makes proc the transfer of every component (reusing the gray map when this
// state holds its only reference) and marks the device colour unset.
int qm_settransfer(qm_state *pgs, qm_transfer_proc proc);

struct qm_halftone {
    rc_header rc;
    int type;  // 0: none
};
extern const qm_memory_struct_type_t st_halftone;

struct qx_device_halftone {
    rc_header rc;
    int num_orders;  // orders held; none once released
};
extern const qm_memory_struct_type_t st_device_halftone;
// Frees the halftone's orders, not the record.
void qx_device_halftone_release(qx_device_halftone *pdht, qm_memory_t *mem);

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
qmicc_manager *qmicc_manager_new(qm_memory_t *mem);
qmicc_link_cache *qmicc_cache_new(qm_memory_t *mem);
qmicc_profile_cache *qmicc_profilecache_new(qm_memory_t *mem);

// ---- Colour mapping --------------------------------------------------------

// The colour-mapping procedures chosen for a device.
struct qx_cmap_procs {
    bool (*is_halftoned)(const qm_imager_state *pis, qx_device *dev);
};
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
