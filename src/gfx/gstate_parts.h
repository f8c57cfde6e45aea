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

#include "base/matrix.h"
#include "base/memory.h"
#include "base/refcount.h"
#include "base/utils.h"
#include "device/dcolor.h"
#include "device/device_profile.h"
#include "device/imager_head.h"
#include "gfx/clip_stack.h"

struct qm_state;
struct qm_imager_state;
struct qx_device;
struct qx_clip_path;
struct qm_client_color;

// ---- Colour spaces and client colours --------------------------------------

struct qm_color_space;
struct qx_device_color;
struct qm_indexed_map;
struct qmicc_profile_t;
struct stream;

// Type indexes of the colour-space families.
enum qm_color_space_index : int {
    qm_color_space_index_DeviceGray = 0,
    qm_color_space_index_DeviceRGB,
    qm_color_space_index_DeviceCMYK,
    qm_color_space_index_DevicePixel,
    qm_color_space_index_DeviceN,
    qm_color_space_index_CIEDEFG,
    qm_color_space_index_CIEDEF,
    qm_color_space_index_CIEABC,
    qm_color_space_index_CIEA,
    qm_color_space_index_Separation,
    qm_color_space_index_Indexed,
    qm_color_space_index_Pattern,
    qm_color_space_index_ICC,
};

// The behaviour of one colour-space family. select is 0 for the texture and
// 1 for the RasterOp source (it picks the halftone phase).
struct qm_color_space_type {
    qm_color_space_index index;
    bool can_be_base_space;
    bool can_be_alt_space;
    const qm_memory_struct_type_t *stype;  // traces the per-type parameters
    // Client components; for a Pattern space -1 (coloured) or -(n + 1).
    int (*num_components)(const qm_color_space *pcs);
    void (*init_color)(qm_client_color *pcc, const qm_color_space *pcs);
    // Forces each component into its legal range.
    void (*restrict_color)(qm_client_color *pcc, const qm_color_space *pcs);
    // The space concretised colours are expressed in, or none.
    const qm_color_space *(*concrete_space)(const qm_color_space *pcs, const qm_imager_state *pis);
    // A client colour to fracs of the concrete space.
    int (*concretize_color)(const qm_client_color *pcc, const qm_color_space *pcs, frac *pconc,
                            const qm_imager_state *pis, qx_device *dev);
    // Concrete fracs to a device colour; none for the CIE-based families.
    int (*remap_concrete_color)(const frac *pconc, const qm_color_space *pcs, qx_device_color *pdc,
                                const qm_imager_state *pis, qx_device *dev, int select);
    // A client colour to a device colour: 0, an error, or -103 when the
    // interpreter must first run a procedure.
    int (*remap_color)(const qm_client_color *pcc, const qm_color_space *pcs, qx_device_color *pdc,
                       const qm_imager_state *pis, qx_device *dev, int select);
    // The space becomes the current space of pgs.
    int (*install_cspace)(qm_color_space *pcs, qm_state *pgs);
    // Recomputes the overprint parameters of pgs for the space.
    int (*set_overprint)(const qm_color_space *pcs, qm_state *pgs);
    // Releases what the per-type parameters own; may be none.
    void (*final)(qm_color_space *pcs);
    // Adds delta to the counts of what a client colour of the space holds.
    void (*adjust_color_count)(const qm_client_color *pcc, const qm_color_space *pcs, int delta);
    // Writes the space for band data.
    int (*serialize)(const qm_color_space *pcs, stream *s);
    // Linear mapping over a line (c2 none), triangle (c3 none) or quadrangle:
    // 1 linear, 0 not, or an error.
    int (*is_linear)(const qm_color_space *pcs, const qm_imager_state *pis, qx_device *dev,
                     const qm_client_color *c0, const qm_client_color *c1,
                     const qm_client_color *c2, const qm_client_color *c3, float smoothness);
};

// The parameters of an Indexed space: a byte table or a map of floats.
struct qm_indexed_params {
    int hival;
    int n_comps;
    union {
        struct {
            const byte *data;
            uint size;
        } table;
        qm_indexed_map *map;
    } lookup;
    bool use_proc;
};

// A colorant name's characters from the client's name identifier (0, or an
// error).
typedef int (*qm_cspace_colorname_proc)(qm_memory_t *mem, std::uint32_t cname, byte **pstr,
                                        uint *plen);

// The parameters of a Separation space: its colorant and how it lands (a
// QM_SEP_ kind), the tint transform's map and the colorant-name procedure.
struct qm_device_n_map;
struct qm_device_n_attributes;
struct qm_separation_params {
    std::uint32_t sep_name;
    qm_device_n_map *map;  // one reference
    int sep_type;
    bool use_alt_cspace;
    qm_cspace_colorname_proc get_colorname_string;
};
// The parameters of a DeviceN space: one colorant name per component, the
// map, the Colorants attachments (first entry) and the name procedure.
struct qm_device_n_params {
    std::uint32_t *names;  // num_components entries, allocated with the space
    uint num_components;
    qm_device_n_map *map;  // one reference
    qm_device_n_attributes *colorants;
    bool use_alt_cspace;
    qm_cspace_colorname_proc get_colorname_string;
};

// A reference-counted colour space; the type's builder fills params.
struct qm_color_space {
    rc_header rc;
    const qm_color_space_type *type;
    unsigned long id;
    qm_color_space *base_space;             // counted; Indexed and Pattern base, or alternate
    qm_color_space *icc_equivalent;         // stands for a CIE-based space
    void *pclient_color_space_data;         // the interpreter's, traced not read
    qmicc_profile_t *cmm_icc_profile_data;  // counted in step with the space
    union {
        qm_indexed_params indexed;
        bool pattern_has_base;
        int pixel_depth;
        qm_separation_params separation;
        qm_device_n_params device_n;
        void *family;  // the family parameters of the later space types
    } params;
};

// Pattern instances (halftone/pattern.h) are reached through the halftone
// folder's procedures below.
struct qm_pattern_instance_t;

extern const qm_memory_struct_type_t st_client_color;
extern const qm_memory_struct_type_t st_device_color;

// Adds delta to the counts of the current colour space, its profile and what
// the current client colour holds, freeing what reaches zero.
void cs_adjust_counts_icc(qm_state *pgs, int delta);
// Marks the current device colour unset, so that it is remapped before painting.
void qx_unset_dev_color(qm_state *pgs);
// Maps the current client colour through its colour space into the current
// device colour, then recomputes overprint in mode 1. 0, an error, or -103
// (the interpreter must run a procedure first; the caller keeps its path).
int qx_remap_color(qm_state *pgs);

// ---- Transfer, halftones, rendering dictionaries ---------------------------

// Transfer maps (qx_transfer_map) are device-floor records
// (device/imager_head.h): devices apply black generation and undercolour
// removal.

// ---- Client halftones (built and prepared by src/halftone) ----

struct qx_ht_order;
struct qm_state;

// A transfer closure: proc(value, map, data) -> the transferred value.
struct qm_mapping_closure {
    float (*proc)(double value, const qx_transfer_map *pmap, const void *data);
    const void *data;
};

// A spot-function screen; the actual frequency and angle are filled in by
// the cell choice.
struct qm_screen_halftone {
    float frequency;
    float angle;
    float (*spot_function)(double x, double y);
    float actual_frequency;
    float actual_angle;
};

struct qm_colorscreen_halftone {
    qm_screen_halftone red, green, blue, gray;
};

struct qm_spot_halftone {
    qm_screen_halftone screen;
    bool accurate_screens;
    qm_transfer_proc transfer;  // none: the closure is used
    qm_mapping_closure transfer_closure;
};

struct qm_threshold_halftone {
    int width, height;
    qm_mapping_closure transfer_closure;
    qm_const_bytestring thresholds;
    qm_transfer_proc transfer;
};

// Two rectangles of 1- or 2-byte big-endian thresholds, width x height then
// width2 x height2.
struct qm_threshold2_halftone {
    int width, height;
    qm_mapping_closure transfer_closure;
    int width2, height2;
    int bytes_per_sample;
    qm_const_bytestring thresholds;
};

struct qm_client_order_halftone;
struct qm_client_order_ht_procs {
    // Allocates and fills the order.
    int (*create_order)(qx_ht_order *porder, qm_state *pgs, const qm_client_order_halftone *phcop,
                        qm_memory_t *mem);
};
struct qm_client_order_halftone {
    int width, height, num_levels;
    const qm_client_order_ht_procs *procs;
    const void *client_data;
    qm_mapping_closure transfer_closure;
};

struct qm_halftone_component;
struct qm_multiple_halftone {
    qm_halftone_component *components;
    uint num_comp;
    // The colorant name of a component's cname, or 0 with *pstr none.
    int (*get_colorname_string)(qm_memory_t *mem, std::uint32_t cname, byte **pstr, uint *plen);
};

enum qm_halftone_type : int {
    ht_type_none = 0,
    ht_type_screen = 1,
    ht_type_colorscreen = 2,
    ht_type_spot = 3,
    ht_type_threshold = 4,
    ht_type_threshold2 = 5,
    ht_type_multiple = 6,
    ht_type_multiple_colorscreen = 7,
    ht_type_client_order = 8,
};

// The client halftone the halftone operators hand to the library.
struct qm_halftone {
    rc_header rc;
    int type;  // a qm_halftone_type
    union {
        qm_screen_halftone screen;
        qm_colorscreen_halftone colorscreen;
        qm_spot_halftone spot;
        qm_threshold_halftone threshold;
        qm_threshold2_halftone threshold2;
        qm_multiple_halftone multiple;
        qm_client_order_halftone client_order;
    } params;
};

// One component of a multiple halftone: comp_number 64 is the Default.
struct qm_halftone_component {
    int comp_number;
    std::uint32_t cname;
    int type;  // 3, 4, 5 or 8 once set
    union {
        qm_spot_halftone spot;
        qm_threshold_halftone threshold;
        qm_threshold2_halftone threshold2;
        qm_client_order_halftone client_order;
    } params;
};

// An installed halftone: one order per device component (the records are
// the halftone folder's, halftone/ht_order.h). The main order is the Default
// order of a halftone being built, held by its builder; an installed one has none.
struct qx_ht_order;
struct qx_ht_order_component;
struct qx_device_halftone {
    rc_header rc;
    qx_ht_order *order;
    std::uint32_t id;
    int type;
    qx_ht_order_component *components;
    std::uint32_t num_comp;
    std::uint32_t num_dev_comp;
    std::int32_t lcm_width;   // least common multiple of the tile widths
    std::int32_t lcm_height;  // and of the full heights, both at most 2147483647
};

// The heads of the colour rendering dictionary and of the joint caches of
// CIE rendering; the colour folder's records (color/cie_render.h) begin
// with them and hold the rest.
struct qm_cie_render_t {
    rc_header rc;
};
struct qx_cie_joint_caches_t {
    rc_header rc;
};

// How a Separation space lands on the device's colorants.
enum : int { QM_SEP_NONE = 0, QM_SEP_ALL = 1, QM_SEP_OTHER = 2 };

// The component map of the current Separation or DeviceN space: for each of
// the space's components the device component it lands on, or negative.
struct qm_devicen_color_map {
    int use_alt_cspace;
    int sep_type;
    int num_components;
    int num_colorants;
    unsigned long cspace_id;
    int color_map[QX_DEVICE_COLOR_MAX_COMPONENTS];
};

// ---- ICC manager ---------------------------------------------------------

struct qmicc_devicen;
struct qmicc_smask;
struct qmicc_profile_entry;

// The named profiles of an imager state; each slot holds one reference.
// The profiles themselves (color/icc_profile.h) extend the head
// qmicc_profile_t.
struct qmicc_manager {
    rc_header rc;
    qmicc_profile_t *device_named;  // named-colour profile
    qmicc_profile_t *default_gray;
    qmicc_profile_t *default_rgb;
    qmicc_profile_t *default_cmyk;
    qmicc_profile_t *proof_profile;
    qmicc_profile_t *device_link;
    qmicc_profile_t *lab_profile;
    qmicc_devicen *device_n;      // DeviceN profiles, or none
    qmicc_smask *smask_profiles;  // soft-mask profiles, or none
    char *profiledir;             // owned, or none
    unsigned int namelen;         // of profiledir, counting its NUL
    qm_memory_t *memory;
};
// The head of the link cache (color/icc_link.h holds the rest).
struct qmicc_link_cache {
    rc_header rc;
};
// The ICC-based spaces built for CalGray and CalRGB dictionaries, most
// recently used first, at most 50.
struct qmicc_profile_cache {
    rc_header rc;
    qmicc_profile_entry *head;
    int num_entries;
    qm_memory_t *memory;
};

// ---- Patterns --------------------------------------------------------------

// Shared by every state of a chain, not counted; the halftone folder's
// record (halftone/pattern_cache.h).
struct qx_pattern_cache;

// ---- Fonts -----------------------------------------------------------------

// The font record every font type begins with (src/font extends it and
// owns its procedures); gfx reads FontType and FontMatrix.
struct qm_font;
struct qm_font_dir;
struct qx_path;
struct qm_font_info_t;
struct qm_glyph_info_t;
struct qm_text_enum_t;
typedef std::uint32_t qm_glyph;
typedef std::uint32_t qm_char;

// A font name: characters, not terminated, and their count.
struct qm_font_name {
    byte chars[48];
    uint size;
};

// The font class interface; every call passes the font first.
struct qm_font_procs {
    int (*define_font)(qm_font_dir *dir, qm_font *font);
    int (*make_font)(qm_font_dir *dir, const qm_font *font, const qm_matrix *pmat,
                     qm_font **ppfont);
    int (*font_info)(qm_font *font, const qm_point *pscale, int members, qm_font_info_t *info);
    int (*same_font)(const qm_font *font, const qm_font *ofont, int mask);
    qm_glyph (*encode_char)(qm_font *font, qm_char chr, int glyph_space);
    qm_char (*decode_glyph)(qm_font *font, qm_glyph glyph);
    int (*enumerate_glyph)(qm_font *font, int *pindex, int glyph_space, qm_glyph *pglyph);
    int (*glyph_info)(qm_font *font, qm_glyph glyph, const qm_matrix *pmat, int members,
                      qm_glyph_info_t *info);
    int (*glyph_outline)(qm_font *font, int wmode, qm_glyph glyph, const qm_matrix *pmat,
                         qx_path *ppath, double sbw[4]);
    int (*glyph_name)(qm_font *font, qm_glyph glyph, qm_const_string *pstr);
    int (*init_fstack)(qm_text_enum_t *pte, qm_font *font);
    // 0 next item, 1 the font changed, 2 the text is finished, or an error.
    int (*next_char_glyph)(qm_text_enum_t *pte, qm_char *pchr, qm_glyph *pglyph);
    // 0 rendered, 1 the client renders it, or an error.
    int (*build_char)(qm_text_enum_t *pte, qm_state *pgs, qm_font *font, qm_char chr,
                      qm_glyph glyph);
};

struct qm_font {
    qm_font *next, *prev;  // the directory's defined or scaled list
    qm_memory_t *memory;
    qm_font_dir *dir;              // null until defined or scaled
    int flags;                     // not read by the graphics library
    qm_notify_list_t notify_list;  // called when the font is freed
    std::uint32_t id;
    qm_font *base;      // the unscaled font; a defined font's own
    void *client_data;  // the interpreter's
    qm_matrix FontMatrix;
    qm_matrix orig_FontMatrix;  // as the font program gave it
    int FontType;
    bool BitmapWidths;
    int ExactSize, InBetweenSize, TransformedChar;
    int WMode;
    int PaintType;
    float StrokeWidth;
    bool is_cached;  // it has font/matrix pairs
    qm_font_procs procs;
    qm_font_name key_name, font_name;
};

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
    // Prepares a state for drawing masks: DeviceGray, pure index 1,
    // overprint off, the default logical operation.
    void (*set_device_color_1)(qm_state *pgs);
    // The mapping set a new state starts with, and its chooser.
    const qx_cmap_procs *cmap_default;
    const qx_cmap_procs *(*get_cmap_procs)(const qm_imager_state *pis, const qx_device *dev);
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
    bool (*dc_is_pattern1_color_clist_based)(const qx_device_color *pdevc);
    // Frees every tile of the cache (at restore).
    void (*pattern_cache_free_all)(qx_pattern_cache *pcache);
    // Adjusts overprint for the pattern colour just set (pcc has a pattern).
    int (*pattern_set_color)(const qm_client_color *pcc, qm_state *pgs);
};

// Registered by the shading folder at library initialisation: what the
// filler and the masked-image filler need of shading-pattern colours.
struct qx_shading_dc_procs {
    // Whether the colour is a shading-pattern colour.
    bool (*is_pattern2_color)(const qx_device_color *pdevc);
    // When the colour's shading has a BBox and dev does not paint shading
    // areas itself: makes *local the incoming clip (**ppcpath, or none)
    // intersected with the BBox, points *ppcpath at it and sets *made
    // (*local is then the caller's to free). 0 or an error, which leaves
    // *ppcpath unchanged.
    int (*clip_with_bbox)(const qx_device_color *pdevc, qx_device *dev, qx_clip_path *local,
                          const qx_clip_path **ppcpath, bool *made);
};

// The records registered in mem's library context (null until registered).
const qx_gstate_color_procs *qx_gstate_color(const qm_memory_t *mem);
const qx_gstate_halftone_procs *qx_gstate_halftone(const qm_memory_t *mem);
const qx_shading_dc_procs *qx_shading_dc(const qm_memory_t *mem);
