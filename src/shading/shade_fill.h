// The shading engine's work state and its painting ends. Every renderer (and
// the command-list playback of linear-colour triangles) paints through one
// patch_fill_state_t: a colour stack of 200 slots from which every temporary
// colour is taken last-in first-out, a pool of wedge vertices, the colour
// tolerances and the flags of the piece in hand. The state's work memory is
// allocated once when it is initialised; painting allocates nothing.
//
// Coordinates are fixed device coordinates (256 = one pixel); an edge is a
// start and an end point, the start the lower one.
#pragma once

#include <cstdint>

#include "base/fixed.h"
#include "base/memory.h"
#include "device/dcolor.h"
#include "device/device.h"
#include "function/function.h"

struct qm_imager_state;
struct qm_color_space;
struct qm_color_index_cache_t;
struct qmiccmanage_link;
struct qx_path;
typedef struct qm_shading_s qm_shading_t;

// A colour of the engine. With a Function, t[0] and t[1] are its inputs and
// the components its outputs after clamping; without one, t is not kept and
// the components are the colour. A colour-stack slot holds only the state's
// number of components, so colours are copied by the slot size.
struct patch_color_rec_t {
    float t[2];
    qm_client_color cc;
};

// A vertex: a point and its colour.
struct color_vertex_t {
    qm_fixed_point p;
    patch_color_rec_t *c;
};

// A point along a side shared by two pieces: level 0 for the side's two
// ends, one more than the larger of its neighbours' for a point between
// them; divide_count is how many of the two pieces divided the side here.
struct wedge_vertex_list_elem_s {
    qm_fixed_point p;
    int level;
    int divide_count;
    wedge_vertex_list_elem_s *next;
    wedge_vertex_list_elem_s *prev;
};
typedef wedge_vertex_list_elem_s wedge_vertex_list_elem_t;

// The points of one side, first to last (pole0 to pole1, or the other way
// with last_side set); empty with no first element.
struct wedge_vertex_list_t {
    int last_side;
    wedge_vertex_list_elem_t *beg;
    wedge_vertex_list_elem_t *end;
};

// A quadrangle of the engine: corners p00, p01, p10, p11 (first index along
// v, second along u; around the boundary p00, p01, p11, p10), and one wedge
// list per side: p00-p01, p01-p11, p11-p10, p10-p00. It owns nothing.
struct quad_patch_t {
    const color_vertex_t *p[2][2];
    wedge_vertex_list_t *l0001, *l0111, *l1110, *l1000;
};

inline constexpr int QX_COLOR_STACK_SLOTS = 200;
inline constexpr int QX_WEDGE_VERTEX_LIST_ELEM_MAX = 9216;
// The largest edge extent of a mesh triangle painted without cutting it in
// four first (8192 pixels).
inline constexpr fixed QX_SMALL_TRIANGLE_LIMIT = 0x200000;

// The smoothness is never taken below 1 / min_linear_grades.
extern const int min_linear_grades;

struct patch_fill_state_s {
    qx_device *dev;
    qm_imager_state *pis;                // none in command-list playback
    const qm_color_space *direct_space;  // none in command-list playback
    int num_components;
    float cc_max_error[QM_CLIENT_COLOR_MAX_COMPONENTS];
    qx_device *trans_device;       // whose encoding takes device colours apart
    qmiccmanage_link *icclink;     // released by the renderer
    const qm_shading_t *pshading;  // set by mesh_init_fill_state, not read here
    qm_fixed_rect rect;            // nothing is painted outside it
    const qm_function_t *Function;
    int function_arg_shift;
    int vectorization;
    int n_color_args;
    fixed max_small_coord;
    wedge_vertex_list_elem_t *wedge_vertex_list_elem_buffer;
    wedge_vertex_list_elem_t *free_wedge_vertex;
    int wedge_vertex_list_elem_count;
    int wedge_vertex_list_elem_count_max;
    qm_client_color color_domain;  // widths of the component ranges, at least 1
    fixed decomposition_limit;
    fixed fixed_flat;
    double smoothness;
    int maybe_self_intersecting;
    int monotonic_color;  // the piece in hand is known monotonic
    int linear_color;     // ... known linear within the smoothness
    int unlinear;         // the device cannot paint linear colour itself
    int inside;           // the piece lies inside rect: no clipping
    int color_stack_size;
    int color_stack_step;
    byte *color_stack_ptr;    // top: the next free slot
    byte *color_stack;        // base
    byte *color_stack_limit;  // end
    qm_memory_t *memory;
    qm_color_index_cache_t *pcic;
};
typedef patch_fill_state_s patch_fill_state_t;

// ---- Set-up and tear-down ----------------------------------------------------------

// Completes a state that shade_init_fill_state (and the renderer's Function
// and rectangle) began: colour domain, flags, decomposition limit, flatness,
// smoothness, then the work memory. 0 or VMerror.
int init_patch_fill_state(patch_fill_state_t *pfs);
// A state for command-list playback of linear-colour triangles on dev:
// colours are 31-bit device fractions. The caller sets the rectangle (and
// the device) before painting. 0 or VMerror.
int qx_init_patch_fill_state_for_clist(qx_device *dev, patch_fill_state_t *pfs,
                                       qm_memory_t *memory);
// The work memory: the wedge pool, the colour stack (unless there is one) and,
// on a device that paints linear colour, a colour-index cache for pcs.
int alloc_patch_fill_memory(patch_fill_state_t *pfs, qm_memory_t *memory,
                            const qm_color_space *pcs);
int wedge_vertex_list_elem_buffer_alloc(patch_fill_state_t *pfs);
void wedge_vertex_list_elem_buffer_free(patch_fill_state_t *pfs);
// Frees the work memory; 1 when the colour stack was not back at its base
// (an unbalanced reservation), else 0. Safe after a failed initialisation.
int term_patch_fill_state(patch_fill_state_t *pfs);

// ---- The colour stack ------------------------------------------------------------------

// Takes n slots from the top into slots[0..n-1] and returns the previous top;
// when they do not fit, slots[0] and the result are none and the top stays.
byte *reserve_colors(patch_fill_state_t *pfs, patch_color_rec_t *slots[], int n);
// Sets the top back to ptr (n is not used).
void release_colors(patch_fill_state_t *pfs, byte *ptr, int n);
// Bytes of one slot.
inline int patch_color_slot_size(const patch_fill_state_t *pfs) { return pfs->color_stack_step; }

// ---- Colour operations ---------------------------------------------------------------------

// ppcr = (1 - t) c0 + t c1: the Function's inputs (then evaluated and
// clamped) with a Function, else the components (t left as it was).
void patch_interpolate_color(patch_color_rec_t *ppcr, const patch_color_rec_t *ppc0,
                             const patch_color_rec_t *ppc1, const patch_fill_state_t *pfs,
                             double t);
// With a Function, evaluates it at the colour's t into its components
// (clamped): 0 or the Function's error.
int patch_resolve_color(patch_color_rec_t *ppcr, const patch_fill_state_t *pfs);
// The colour's device colour (pdevc may be none) and, when frac_values is
// given, its device components as 31-bit fractions (a pure device colour is
// needed for them). 0 or the mapping's error.
int patch_color_to_device_color(const patch_fill_state_t *pfs, const patch_color_rec_t *c,
                                qx_device_color *pdevc, frac31 *frac_values);
// 1 when the colour between c0 and c1 is linear within the smoothness (at
// once on a device that cannot paint linear colour), 0 not, or an error.
int is_color_linear(const patch_fill_state_t *pfs, const patch_color_rec_t *c0,
                    const patch_color_rec_t *c1);
// The largest component difference relative to the colour domain.
double color_span(const patch_fill_state_t *pfs, const patch_color_rec_t *c0,
                  const patch_color_rec_t *c1);
// How far the Function's colour between c0 and c1 departs from the straight
// line at 0.3 and 0.7 (relative to the colour domain): the first departure
// above the smoothness, else the largest; 0 without a Function.
double color_function_deviation(const patch_fill_state_t *pfs, const patch_color_rec_t *c0,
                                const patch_color_rec_t *c1);
// The logical operation of the pieces: the imager state's, or plain
// painting in command-list playback.
qm_logical_op_t patch_piece_lop(const patch_fill_state_t *pfs);

// ---- Painting ---------------------------------------------------------------------------------

// Paints the trapezoid between the edges from ybot to ytop, its colour going
// from c0 at ybot to c1 at ytop: whole through the device's linear-colour
// trapezoid when it can, else halved until each piece is within the
// smoothness (or lower than the decomposition limit) and painted in its
// middle colour. 0, unregistered (no room on the colour stack, a device
// colour that is not pure), or the error of a Function, a mapping or the
// device.
int decompose_linear_color(patch_fill_state_t *pfs, const qm_fixed_edge *le,
                           const qm_fixed_edge *re, fixed ybot, fixed ytop, bool swap_axes,
                           const patch_color_rec_t *c0, const patch_color_rec_t *c1);
// Paints with one device colour the trapezoid with left edge q[i0]-q[i1] and
// right edge q[i2]-q[i3] (the other way round with orient set) from ybot to
// ytop, clipped to the state's rectangle.
int qx_shade_trapezoid(patch_fill_state_t *pfs, const qm_fixed_point q[4], int i0, int i1, int i2,
                       int i3, fixed ybot, fixed ytop, bool swap_axes, const qx_device_color *pdevc,
                       bool orient);
// Paints a small quadrangle in the colour of its centre.
int constant_color_quadrangle(patch_fill_state_t *pfs, const quad_patch_t *p,
                              bool self_intersecting);
// Paints rect padded by half a pixel on every side with pdevc.
int qx_shade_background(qx_device *pdev, const qm_fixed_rect *rect, const qx_device_color *pdevc,
                        qm_logical_op_t lop);
