// The graphics state and the imager state: every parameter that gsave and
// grestore save and restore. The imager state is the part rendering needs and
// the first part of every graphics state, so a graphics state can be passed
// wherever an imager state is expected.
//
// Counted parts hold one reference each; owned parts are allocated with the
// state and freed with it; shared parts are pointers copied without counting.
// Results: 0 done, negative error, small positive status where noted.
#pragma once

#include <cstdint>

#include "base/fixed.h"
#include "base/lib_ctx.h"
#include "base/matrix.h"
#include "base/memory.h"
#include "base/utils.h"
#include "device/device.h"
#include "device/imager_head.h"
#include "device/rop.h"
#include "gfx/clip_path.h"
#include "gfx/gstate_line.h"
#include "gfx/gstate_parts.h"
#include "gfx/path.h"

struct qx_device_color;
struct qm_device_filter_stack;
struct qm_transparency_state_t;

// ---- The imager state --------------------------------------------------------

// The transfer functions as set, each with the device component it applies to.
struct qm_transfer_set {
    int red_component_num;
    qx_transfer_map *red;
    int green_component_num;
    qx_transfer_map *green;
    int blue_component_num;
    qx_transfer_map *blue;
    int gray_component_num;
    qx_transfer_map *gray;
};

// The head (device/imager_head.h) holds what devices read: the allocator,
// the client data, the CTM, the logical operation, the colour-mapping
// procedures, black generation and undercolour removal, and the object tag.
struct qm_imager_state : qx_imager_head {
    qx_line_params line_params;
    int current_point_valid;
    qm_point current_point;  // device space, unrounded
    qm_point subpath_start;
    int clamp_coordinates;
    std::uint16_t alpha;  // 65535 opaque
    int blend_mode;
    float opacity_alpha;
    float shape_alpha;
    int transparency_state_changed;
    int text_knockout;
    int text_rendering_mode;
    qm_transparency_state_t *transparency_stack;  // never copied
    int has_transparency;
    qx_device *transparency_device;  // shared
    int overprint;
    int overprint_mode;
    int effective_overprint_mode;
    int alt_overprint;
    int alt_overprint_mode;
    int alt_effective_overprint_mode;
    float flatness;
    qm_fixed_point fill_adjust;
    int stroke_adjust;
    int accurate_curves;
    int have_pattern_streams;
    float smoothness;
    int rendering_intent;
    qmicc_manager *icc_manager;              // counted
    qmicc_link_cache *icc_link_cache;        // counted
    qmicc_profile_cache *icc_profile_cache;  // counted
    qm_halftone *halftone;                   // counted
    qm_int_point screen_phase[2];
    qx_device_halftone *device_halftone;  // counted
    qm_cie_render_t *cie_render;          // counted
    int cie_to_xyz_only;
    qm_transfer_set set_transfer;                                         // each map counted
    qx_transfer_map *effective_transfer[QX_DEVICE_COLOR_MAX_COMPONENTS];  // aliases
    qx_cie_joint_caches_t *cie_joint_caches;                              // counted
    qm_devicen_color_map color_component_map;
    qx_pattern_cache *pattern_cache;              // shared by a chain
    qm_color_space *devicergb_cs;                 // counted
    qm_color_space *devicecmyk_cs;                // counted
    qx_cie_joint_caches_t *cie_joint_caches_alt;  // counted
    qm_devicen_color_map color_component_map_alt;
};

extern const qm_memory_struct_type_t st_imager_state;

// ---- The graphics state ------------------------------------------------------

enum qm_state_copy_reason : int {
    copy_for_gsave = 0,
    copy_for_grestore = 1,
    copy_for_gstate = 2,
    copy_for_setgstate = 3,
    copy_for_copygstate = 4,
    copy_for_currentgstate = 5,
};

// How the interpreter makes, copies and frees its part of a state.
struct qm_state_client_procs {
    void *(*alloc)(qm_memory_t *mem);
    int (*copy)(void *to, const void *from);
    void (*free)(void *data, qm_memory_t *mem);
    int (*copy_for)(void *to, const void *from, qm_state_copy_reason reason);  // may be null
};

// One colour set: set 0 paints, set 1 is the other (kept for stroking by PDF).
struct qm_state_color {
    qm_color_space *color_space;    // counted
    qm_client_color *client_color;  // owned
    qx_device_color *device_color;  // owned
};

struct qm_state : qm_imager_state {
    qm_state *saved;  // the next older state of the gsave chain
    qm_matrix ctm_inverse;
    int ctm_inverse_valid;
    qm_matrix ctm_default;
    int ctm_default_set;
    qx_path *path;                    // owned; segments may be shared
    qx_clip_path *clip_path;          // owned; rectangles may be shared
    qx_clip_stack_t *clip_stack;      // counted node by node
    qx_clip_path *view_clip;          // owned; inactive while its rule is 0
    unsigned long effective_clip_id;  // keys of the cached effective clip
    unsigned long effective_view_clip_id;
    qx_clip_path *effective_clip_path;  // owned unless shared
    int effective_clip_shared;          // it is clip_path or view_clip itself
    qm_state_color color[2];
    qm_font *font;       // shared
    qm_font *root_font;  // shared
    qm_matrix_fixed char_matrix;
    int char_matrix_valid;
    int in_cachedevice;      // a glyph is being built into the character cache
    int cache_device_state;  // 0 none, 1 metrics, 2 clipped to the box, 3 caching
    int charpath_mode;
    qm_state *show_state;                         // shared
    int level;                                    // states below this one
    qx_device *device;                            // counted
    qm_device_filter_stack *device_filter_stack;  // counted
    qm_state_client_procs client_procs;
};

extern const qm_memory_struct_type_t st_qm_state;

// ---- The state object --------------------------------------------------------

qm_state *qm_state_alloc(qm_memory_t *mem);
// Frees the contents and the object; 0.
int qm_state_free(qm_state *pgs);
// The state and every state of its saved chain; 0.
int qm_state_free_chain(qm_state *pgs);
// Resets matrix, path, clip and line parameters.
int qm_initgraphics(qm_state *pgs);
void qm_state_set_client(qm_state *pgs, void *pdata, const qm_state_client_procs *pprocs,
                         bool client_has_pattern_streams);
void *qm_state_client_data(const qm_state *pgs);
qm_memory_t *qm_state_memory(const qm_state *pgs);
qm_state *qm_state_saved(const qm_state *pgs);
qm_state *qm_state_swap_saved(qm_state *pgs, qm_state *new_saved);
qm_memory_t *qm_state_swap_memory(qm_state *pgs, qm_memory_t *mem);
unsigned long qx_get_clip_path_id(const qm_state *pgs);
void qm_setlimitclamp(qm_state *pgs, bool clamp);
bool qm_currentlimitclamp(const qm_state *pgs);
void qm_settextrenderingmode(qm_state *pgs, int trm);
int qm_currenttextrenderingmode(const qm_state *pgs);
// rangecheck when the intent, taken unsigned, exceeds 3.
int qm_setrenderingintent(qm_state *pgs, int ri);
int qm_currentrenderingintent(const qm_state *pgs);

// Internals of allocation, shared with saving and copying.
qm_state *gstate_alloc(qm_memory_t *mem, client_name_t cname, const qm_state *pfrom);
void gstate_free_parts(qm_state *pgs, qm_memory_t *mem, client_name_t cname);
void gstate_free_contents(qm_state *pgs);
int gstate_copy_client_data(qm_state *pgs, void *dto, void *dfrom, qm_state_copy_reason reason);
// Adds delta to every node of a clipsave chain, freeing nodes that reach 0.
void clip_stack_rc_adjust(qx_clip_stack_t *cs, int delta, client_name_t cname);

// ---- The imager state's counted parts ---------------------------------------

int qm_imager_state_initialize(qm_imager_state *pis, qm_memory_t *mem);
// A bitwise copy as a stand-alone imager state, no counts changed; or none.
qm_imager_state *qm_imager_state_copy(const qm_imager_state *pis, qm_memory_t *mem);
// Takes one reference to each counted part (after a bitwise copy).
void qm_imager_state_copied(qm_imager_state *pis);
// Before a bitwise copy from pfrom to pto: the references move.
void qm_imager_state_pre_assign(qm_imager_state *pto, const qm_imager_state *pfrom);
// Drops one reference to each counted part.
void qm_imager_state_release(qm_imager_state *pis);
// The imager state as a graphics state, or none when it is not one.
qm_state *qx_hld_get_gstate_ptr(const qm_imager_state *pis);

// ---- Line, dash and curve parameters ----------------------------------------

int qm_setlinewidth(qm_state *pgs, double width);
double qm_currentlinewidth(const qm_state *pgs);
int qm_setlinecap(qm_state *pgs, int cap);
int qm_setlinestartcap(qm_state *pgs, int cap);
int qm_setlineendcap(qm_state *pgs, int cap);
int qm_setlinedashcap(qm_state *pgs, int cap);
int qm_currentlinecap(const qm_state *pgs);
int qm_setlinejoin(qm_state *pgs, int join);
int qm_currentlinejoin(const qm_state *pgs);
int qm_setcurvejoin(qm_state *pgs, int join);
int qm_currentcurvejoin(const qm_state *pgs);
int qm_setmiterlimit(qm_state *pgs, double limit);
double qm_currentmiterlimit(const qm_state *pgs);
int qm_setdash(qm_state *pgs, const float *pattern, uint count, double offset);
uint qm_currentdash_length(const qm_state *pgs);
const float *qm_currentdash_pattern(const qm_state *pgs);
double qm_currentdash_offset(const qm_state *pgs);
const qx_line_params *qm_currentlineparams(const qm_imager_state *pis);
void qm_setdashadapt(qm_state *pgs, bool adapt);
bool qm_currentdashadapt(const qm_state *pgs);
bool qm_imager_currentdashadapt(const qm_imager_state *pis);
int qm_setdotlength(qm_state *pgs, double length, bool absolute);
double qm_currentdotlength(const qm_state *pgs);
bool qm_currentdotlength_absolute(const qm_state *pgs);
// rangecheck unless the CTM is orthogonal.
int qm_setdotorientation(qm_state *pgs);
int qm_dotorientation(qm_state *pgs);
// Flatness is clamped to 0.2 .. 100.
int qm_imager_setflat(qm_imager_state *pis, double flat);
int qm_setflat(qm_state *pgs, double flat);
double qm_currentflat(const qm_state *pgs);
int qm_setstrokeadjust(qm_state *pgs, bool adjust);
bool qm_currentstrokeadjust(const qm_state *pgs);
void qm_setaccuratecurves(qm_state *pgs, bool accurate);
bool qm_currentaccuratecurves(const qm_state *pgs);
bool qm_imager_currentaccuratecurves(const qm_imager_state *pis);
// Each coordinate clamped to 0 .. 0.5 pixel.
int qm_setfilladjust(qm_state *pgs, double adjust_x, double adjust_y);
int qm_currentfilladjust(const qm_state *pgs, qm_point *adjust);

// ---- The CTM -------------------------------------------------------------------

// Sets a fixed-translation matrix from m: the floats as given, the fixed
// translation by truncation when it fits (else left as it was).
void qx_matrix_fixed_set(qm_matrix_fixed *pmf, const qm_matrix *m);
int qm_initmatrix(qm_state *pgs);
// 1 when the stored default was used, 0 when it came from the device.
int qm_defaultmatrix(const qm_state *pgs, qm_matrix *pmat);
int qm_setdefaultmatrix(qm_state *pgs, const qm_matrix *pmat);
int qm_currentmatrix(const qm_state *pgs, qm_matrix *pmat);
int qm_setmatrix(qm_state *pgs, const qm_matrix *pmat);
int qm_imager_setmatrix(qm_imager_state *pis, const qm_matrix *pmat);
int qm_translate(qm_state *pgs, double dx, double dy);
int qm_scale(qm_state *pgs, double sx, double sy);
int qm_rotate(qm_state *pgs, double angle);
int qm_concat(qm_state *pgs, const qm_matrix *pmat);
int qm_transform(qm_state *pgs, double x, double y, qm_point *pt);
int qm_dtransform(qm_state *pgs, double dx, double dy, qm_point *pt);
// undefinedresult (-23) under a singular CTM.
int qm_itransform(qm_state *pgs, double x, double y, qm_point *pt);
int qm_idtransform(qm_state *pgs, double dx, double dy, qm_point *pt);
int qm_imager_idtransform(const qm_imager_state *pis, double dx, double dy, qm_point *pt);
int qm_setcharmatrix(qm_state *pgs, const qm_matrix *pmat);
int qm_currentcharmatrix(qm_state *pgs, qm_matrix *ptm, bool force);
int qm_settocharmatrix(qm_state *pgs);
int ctm_set_inverse(qm_state *pgs);
// Moves the device origin to (px, py); used by glyph caching.
int qx_translate_to_fixed(qm_state *pgs, fixed px, fixed py);
int qx_scale_char_matrix(qm_state *pgs, int sx, int sy);

// ---- Path and clip operations -------------------------------------------------

int qm_newpath(qm_state *pgs);
int qm_closepath(qm_state *pgs);
int qm_upmergepath(qm_state *pgs);
qx_path *qx_current_path(const qm_state *pgs);
int qm_currentpoint(qm_state *pgs, qm_point *ppt);
int qm_moveto(qm_state *pgs, double x, double y);
int qm_rmoveto(qm_state *pgs, double dx, double dy);
int qm_lineto(qm_state *pgs, double x, double y);
int qm_rlineto(qm_state *pgs, double dx, double dy);
int qm_curveto(qm_state *pgs, double x1, double y1, double x2, double y2, double x3, double y3);
int qm_rcurveto(qm_state *pgs, double dx1, double dy1, double dx2, double dy2, double dx3,
                double dy3);
// moveto of a device-space point into the given path.
int qm_moveto_aux(qm_imager_state *pis, qx_path *ppath, double x, double y);
// The clip intersected with the view clip, cached in the state.
int qx_effective_clip_path(qm_state *pgs, qx_clip_path **ppcpath);
int qm_clippath(qm_state *pgs);
// The view clip: emptied and out of effect; made from the current path
// (nonzero or even-odd rule; nocurrentpoint for an empty path, which
// leaves the view clip as it was) and the path cleared; the current path
// replaced by the view clip in effect, else by the default clip box.
int qm_initviewclip(qm_state *pgs);
int qm_viewclip(qm_state *pgs);
int qm_eoviewclip(qm_state *pgs);
int qm_viewclippath(qm_state *pgs);
int qm_clip(qm_state *pgs);
int qm_eoclip(qm_state *pgs);
int qx_clip_to_rectangle(qm_state *pgs, qm_fixed_rect *pbox);
int qx_clip_to_path(qm_state *pgs);
int qx_default_clip_box(const qm_state *pgs, qm_fixed_rect *pbox);
int qm_initclip(qm_state *pgs);

// ---- Saving, restoring and copying -------------------------------------------

int qm_gsave(qm_state *pgs);
int qm_gsave_for_save(qm_state *pgs, qm_state **psaved);
// 1 when nothing is saved.
int qm_grestore_only(qm_state *pgs);
int qm_grestore(qm_state *pgs);
int qm_grestoreall(qm_state *pgs);
int qm_grestoreall_for_restore(qm_state *pgs, qm_state *saved);
// A gstate object: a copy without saved chain or view clip; none on failure.
qm_state *qm_state_copy(qm_state *pgs, qm_memory_t *mem);
qm_state *qm_gstate(qm_state *pgs);
int qm_setgstate(qm_state *pgs, const qm_state *pfrom);
int qm_currentgstate(qm_state *pto, const qm_state *pgs);
int qm_copygstate(qm_state *pto, const qm_state *pfrom);
void qm_swapcolors_quick(qm_state *pgs);
int qm_swapcolors(qm_state *pgs);
void qm_setoverprint(qm_state *pgs, bool ovp);
bool qm_currentoverprint(const qm_state *pgs);
int qm_setoverprintmode(qm_state *pgs, int mode);
int qm_currentoverprintmode(const qm_state *pgs);
int qm_do_set_overprint(qm_state *pgs);

// ---- The current device ------------------------------------------------------

// Setting the state's device with or without opening and erasing, the null
// device, page output and parameter changes made through a state.
qx_device *qm_currentdevice(const qm_state *pgs);
void qx_set_device_only(qm_state *pgs, qx_device *dev);
int qm_setdevice_no_init(qm_state *pgs, qx_device *dev);
// 1 when the device was opened here, else 0, or an error.
int qm_setdevice_no_erase(qm_state *pgs, qx_device *dev);
int qm_setdevice(qm_state *pgs, qx_device *dev);
void qm_state_update_device(qm_state *pgs);
int qm_nulldevice(qm_state *pgs);
int qm_imager_putdeviceparams(qm_imager_state *pis, qx_device *dev, qm_param_list *plist);
int qm_state_putdeviceparams(qm_state *pgs, qm_param_list *plist);
int qm_output_page(qm_state *pgs, int num_copies, int flush);
int qm_copypage(qm_state *pgs);
int qm_flushpage(qm_state *pgs);

// A device filter: builds a filtering device in front of the current one.
struct qm_device_filter {
    // Returns the new device with one reference held for the caller.
    int (*push)(qm_device_filter *self, qm_memory_t *mem, qm_state *pgs, qx_device **pdev,
                qx_device *dev);
    int (*prepop)(qm_device_filter *self, qm_memory_t *mem, qm_state *pgs, qx_device *dev);
    int (*postpop)(qm_device_filter *self, qm_memory_t *mem, qm_state *pgs, qx_device *dev);
};

struct qm_device_filter_stack {
    qm_device_filter_stack *next;  // older entry
    qm_device_filter *df;
    qx_device *next_device;  // current before the push; one reference held
    rc_header rc;
};

int qm_push_device_filter(qm_memory_t *mem, qm_state *pgs, qm_device_filter *df);
int qm_pop_device_filter(qm_memory_t *mem, qm_state *pgs);
int qm_clear_device_filters(qm_memory_t *mem, qm_state *pgs);

// ---- The logical operation ---------------------------------------------------

// Replace the code (bits 0-7) or a transparency flag of the state's logical
// operation; undefined while the state renders into the character cache.
int qm_setrasterop(qm_state *pgs, unsigned rop);
qm_rop3_t qm_currentrasterop(const qm_state *pgs);
int qm_setsourcetransparent(qm_state *pgs, bool transparent);
bool qm_currentsourcetransparent(const qm_state *pgs);
int qm_settexturetransparent(qm_state *pgs, bool transparent);
bool qm_currenttexturetransparent(const qm_state *pgs);
// The whole word, without the character-cache test.
int qm_set_logical_op(qm_imager_state *pis, qm_logical_op_t lop);
qm_logical_op_t qm_current_logical_op(const qm_imager_state *pis);

// fillpage with white inside a gsave and grestore (see gstate_paint.h).
int qm_erasepage(qm_state *pgs);

// Whether painting follows the conformance-compatibility (CPSI) rules: the
// library context's flag, reached through the state's allocator.
inline bool qx_cpsi_mode(const qm_imager_state *pis)
{
    return pis != nullptr && pis->memory != nullptr && qm_currentcpsimode(pis->memory);
}
