// Tiling patterns: the pattern templates and reference-counted instances
// that Pattern colours point to, the Pattern colour space, the PatternType 1
// instance with its device-space step matrix and tile size, and the pixmap
// patterns made from client bitmaps. The pattern cache, the accumulator that
// renders tiles and the pattern device colours are halftone/pattern_cache.h.
#pragma once

#include <cstdint>

#include "base/matrix.h"
#include "base/utils.h"
#include "device/dcolor.h"
#include "device/tile_bitmap.h"
#include "gfx/gstate.h"

struct qm_pattern_template_t;
struct qm_pattern_instance_t;
struct qm_pattern1_instance_t;

// The behaviour of one PatternType, through which every operation dispatches.
struct qm_pattern_type {
    int PatternType;
    // Whether colours of the template's patterns carry base-space components.
    bool (*uses_base_space)(const qm_pattern_template_t *ptemp);
    // Makes an instance into pcc->pattern; 0 or an error.
    int (*make_pattern)(qm_client_color *pcc, const qm_pattern_template_t *ptemp,
                        const qm_matrix *pmat, qm_state *pgs, qm_memory_t *mem);
    // The template copy kept in the instance.
    const qm_pattern_template_t *(*get_pattern)(const qm_pattern_instance_t *pinst);
    int (*remap_color)(const qm_client_color *pcc, const qm_color_space *pcs, qx_device_color *pdc,
                       const qm_imager_state *pis, qx_device *dev, int select);
    // Adjusts overprint when a colour of the pattern is set.
    int (*set_color)(const qm_client_color *pcc, qm_state *pgs);
};

// The common head of every template.
struct qm_pattern_template_t {
    const qm_pattern_type *type;
    int PatternType;
    qm_uid uid;
    void *client_data;  // the client's (the interpreter's pattern, a pixmap)
};

// A PaintProc draws one tile into pgs: 0, an error, or -103 when the client
// must run the drawing itself.
using qm_pattern_paint_proc = int(const qm_client_color *pcc, qm_state *pgs);

struct qm_pattern1_template_t : qm_pattern_template_t {
    int PaintType;   // 1 coloured, 2 uncoloured
    int TilingType;  // 1 to 3
    int uses_transparency;
    qm_rect BBox;
    float XStep, YStep;
    qm_pattern_paint_proc *PaintProc;
};

// The common head of every instance: counted, freed through rc.free.
struct qm_pattern_instance_t {
    rc_header rc;
    const qm_pattern_type *type;
    qm_state *saved;  // owned: the state the PaintProc draws with
    unsigned long pattern_id;
};

struct qm_pattern1_instance_t : qm_pattern_instance_t {
    qm_pattern1_template_t templat;
    qm_matrix step_matrix;  // tile-step space to device space
    qm_rect bbox;           // the tile's device box in step space
    int is_simple;          // an exact size.x x size.y rectangle repeated without gaps
    int has_overlap;
    int uses_mask;
    int is_clist;
    struct {
        int x, y;
    } size;
    std::uint32_t id;  // the tile's key in the pattern cache
};

extern const qm_pattern_type qm_pattern1_type;
extern const qm_memory_struct_type_t st_pattern1_instance;
extern const qm_memory_struct_type_t st_color_space_Pattern;
extern const qm_color_space_type qm_color_space_type_Pattern;

// ---- Templates and instances ----------------------------------------------

void qm_pattern_common_init(qm_pattern_template_t *ptemp, const qm_pattern_type *type);
void qm_pattern1_init(qm_pattern1_template_t *ptemp);
// Dispatches to the template's make_pattern.
int qm_make_pattern(qm_client_color *pcc, const qm_pattern_template_t *ptemp, const qm_matrix *pmat,
                    qm_state *pgs, qm_memory_t *mem);
// The common part of make_pattern: an instance of descriptor stype with count
// 1 and a copy of pgs with pmat concatenated and no path; VMerror.
int qm_make_pattern_common(qm_client_color *pcc, const qm_pattern_template_t *ptemp,
                           const qm_matrix *pmat, qm_state *pgs, qm_memory_t *mem,
                           const qm_memory_struct_type_t *stype);
// Adds delta to the colour's pattern's count; at 0 frees it and clears the pointer.
void qm_pattern_reference(qm_client_color *pcc, int delta);
// The template of the colour's pattern; qm_getpattern only for PatternType 1.
const qm_pattern_template_t *qm_get_pattern(const qm_client_color *pcc);
const qm_pattern_template_t *qm_getpattern(const qm_client_color *pcc);
// Frees the saved state, then the instance (the free procedure of instances).
void rc_free_pattern_instance(qm_memory_t *mem, void *pinst, client_name_t cname);

// ---- The Pattern colour space ---------------------------------------------

// Makes the current space a Pattern space over it; undefined in a cache
// device, nothing when it already is one.
int qm_setpatternspace(qm_state *pgs);
int qm_setpattern(qm_state *pgs, const qm_client_color *pcc);
// A Pattern space over base (none: coloured patterns only); rangecheck for a
// pattern base, VMerror.
int qm_cspace_build_Pattern1(qm_color_space **ppcs, qm_color_space *base, qm_memory_t *mem);

int qx_num_components_Pattern(const qm_color_space *pcs);
void qx_adjust_color_Pattern(const qm_client_color *pcc, const qm_color_space *pcs, int delta);
int qx_remap_Pattern(const qm_client_color *pcc, const qm_color_space *pcs, qx_device_color *pdc,
                     const qm_imager_state *pis, qx_device *dev, int select);

// ---- PatternType 1 ----------------------------------------------------------

int qm_makepattern(qm_client_color *pcc, const qm_pattern1_template_t *ptemp, const qm_matrix *pmat,
                   qm_state *pgs, qm_memory_t *mem);
bool qm_pattern1_uses_base_space(const qm_pattern_template_t *ptemp);
int qm_pattern1_set_color(const qm_client_color *pcc, qm_state *pgs);

// A client bitmap of depth bits per pixel and components.
struct qm_depth_bitmap {
    byte *data;
    uint raster;
    struct {
        int x, y;
    } size;
    qx_bitmap_id id;
    std::uint8_t pix_depth;
    std::uint8_t num_comps;
};
// What a pixmap pattern's template keeps as client data.
struct qm_pixmap_info {
    qm_depth_bitmap bitmap;
    qm_color_space *pcspace;  // Indexed, or none for 1-bit
    uint white_index;
    void (*free_proc)(qm_memory_t *mem, void *pinst, client_name_t cname);
};
extern const qm_memory_struct_type_t st_pixmap_info;

// A pattern from a bitmap: a mask (PaintType 2) or an Indexed pixmap whose
// white index is not painted. rangecheck for a wrong depth, space or count.
int qm_makepixmappattern(qm_client_color *pcc, const qm_depth_bitmap *pbitmap, bool mask,
                         const qm_matrix *pmat, long id, qm_color_space *pcspace, uint white_index,
                         qm_state *pgs, qm_memory_t *mem);
int qm_makebitmappattern_xform(qm_client_color *pcc, const qm_tile_bitmap *ptile, bool mask,
                               const qm_matrix *pmat, long id, qm_state *pgs, qm_memory_t *mem);
