// The part of the imager state that devices read. The graphics state's
// imager state (gfx/gstate.h) begins with this record as its base, so device
// code reaches the CTM, the logical operation, the colour-mapping procedures,
// black generation and undercolour removal, the object tag and the allocator
// of any imager state without knowing the graphics state. The rest of the
// imager state belongs to gfx and the folders above it.
#pragma once

#include "base/matrix.h"
#include "base/memory.h"
#include "base/refcount.h"
#include "device/device.h"

// ---- Transfer maps -------------------------------------------------------------

struct qx_transfer_map;
typedef float (*qm_transfer_proc)(double value, const qx_transfer_map *pmap);
// The identity procedure: maps with it are skipped wherever transfer applies.
float qm_identity_transfer(double value, const qx_transfer_map *pmap);
// A transfer, black-generation or undercolour-removal procedure sampled
// into 256 fracs (entry i is the value at i / 255).
struct qx_transfer_map {
    rc_header rc;
    qm_transfer_proc proc;  // none when the closure is used
    struct {
        float (*proc)(double value, const qx_transfer_map *pmap, const void *data);
        const void *data;
    } closure;
    unsigned long id;  // new each time the procedure is set
    frac values[256];
};

// ---- Colour mapping --------------------------------------------------------

// A colour-mapping procedure set: concrete fracs through the device's colour
// model, transfer and encoding or halftoning into a device colour.
struct qx_cmap_procs {
    void (*map_gray)(frac gray, qx_device_color *pdc, const qm_imager_state *pis, qx_device *dev,
                     int select);
    void (*map_rgb)(frac r, frac g, frac b, qx_device_color *pdc, const qm_imager_state *pis,
                    qx_device *dev, int select);
    void (*map_cmyk)(frac c, frac m, frac y, frac k, qx_device_color *pdc,
                     const qm_imager_state *pis, qx_device *dev, int select);
    void (*map_rgb_alpha)(frac r, frac g, frac b, frac alpha, qx_device_color *pdc,
                          const qm_imager_state *pis, qx_device *dev, int select);
    void (*map_separation)(frac tint, qx_device_color *pdc, const qm_imager_state *pis,
                           qx_device *dev, int select);
    void (*map_devicen)(const frac *pcc, qx_device_color *pdc, const qm_imager_state *pis,
                        qx_device *dev, int select);
    bool (*is_halftoned)(const qm_imager_state *pis, qx_device *dev);
};

// ---- Object tags ---------------------------------------------------------------

// What is being drawn, for devices that tag their pixels; kept only while the
// library context tags objects.
enum : int { qm_tag_untouched = 1, qm_tag_text = 2, qm_tag_image = 4, qm_tag_path = 8 };

// ---- The head --------------------------------------------------------------------

// The logical operation an imager state starts with.
inline constexpr qm_logical_op_t qm_lop_default = 0xfc;

struct qx_imager_head {
    int is_graphics_state;  // the imager state is the first part of a graphics state
    qm_memory_t *memory;
    void *client_data;  // the interpreter's part, through the client procedures
    qm_matrix_fixed ctm;
    qm_logical_op_t logical_op;
    const qx_cmap_procs *cmap_procs;
    // Picks the colour-mapping set for a device (stored in cmap_procs
    // whenever the device changes).
    const qx_cmap_procs *(*get_cmap_procs)(const qm_imager_state *pis, const qx_device *dev);
    qx_transfer_map *black_generation;    // counted
    qx_transfer_map *undercolor_removal;  // counted
    int object_tag;
};

// The head of an imager state. Every imager state derives from the head as its
// first and only base, so the head lies at the state's address (the graphics
// library's tests check this).
inline qx_imager_head *qx_imager(qm_imager_state *pis)
{
    return reinterpret_cast<qx_imager_head *>(pis);
}
inline const qx_imager_head *qx_imager(const qm_imager_state *pis)
{
    return reinterpret_cast<const qx_imager_head *>(pis);
}

// The set the imager state's chooser picks for dev, and storing it there
// (whenever the device changes).
const qx_cmap_procs *qx_get_cmap_procs(const qm_imager_state *pis, const qx_device *dev);
void qx_set_cmap_procs(qm_imager_state *pis, const qx_device *dev);
// Records the tag in the imager state and the library context while the
// context tags objects; nothing otherwise.
void qm_set_object_tag(qm_imager_state *pis, int tag);
