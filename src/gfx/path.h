// Paths: chains of subpaths made of line, curve, close and dash segments in
// fixed device coordinates. Paths share their segments through a
// reference-counted holder and copy them on the first write.
//
// Results follow the library's rule: 0 done, negative error. Drawing without a
// current point is nocurrentpoint (-14), a point outside a set bounding box
// rangecheck (-15), an allocation failure VMerror (-25; the path keeps what was
// already added).
#pragma once

#include <cstdint>

#include "base/fixed.h"
#include "base/matrix.h"
#include "base/memory.h"
#include "base/refcount.h"

// ---- Segments -------------------------------------------------------------

enum qx_segment_type : std::uint16_t {
    s_start = 0,
    s_line = 1,
    s_line_close = 2,
    s_curve = 3,
    s_dash = 4,
};

// Notes carried by every drawing segment.
typedef std::uint16_t segment_notes;
enum : segment_notes {
    sn_none = 0,
    sn_not_first = 1,  // a later piece of a smooth run: joins at its start are smooth
    sn_from_arc = 2,   // from an arc or a round cap
    sn_dash_head = 4,  // the piece begins a dash
    sn_dash_tail = 8,  // the piece ends a dash
};

struct qx_subpath;

// Every segment of a path, across subpaths, is on one doubly linked chain in
// drawing order. pt is the start point of a subpath start and the end point of
// every other kind.
struct qx_segment {
    qx_segment *prev;
    qx_segment *next;
    std::uint16_t type;
    segment_notes notes;
    qm_fixed_point pt;
};

struct qx_line_segment : qx_segment {};

// Closes its subpath; its point is the subpath's start. At most one, last.
struct qx_line_close_segment : qx_segment {
    qx_subpath *sub;
};

// A cubic Bezier from the previous point through p1 and p2 to pt.
struct qx_curve_segment : qx_segment {
    qm_fixed_point p1, p2;
};

// A zero-length dash piece; the tangent gives the direction of its caps.
struct qx_dash_segment : qx_segment {
    qm_fixed_point tangent;
};

struct qx_subpath : qx_segment {
    qx_segment *last;  // the last segment of the subpath (itself while empty)
    int curve_count;
    qx_line_close_segment closer;  // spare close, never on the chain except while filling
    std::uint8_t is_closed;
};

extern const qm_memory_struct_type_t st_segment;
extern const qm_memory_struct_type_t st_subpath;
extern const qm_memory_struct_type_t st_line;
extern const qm_memory_struct_type_t st_line_close;
extern const qm_memory_struct_type_t st_curve;
extern const qm_memory_struct_type_t st_dash;

// ---- Paths ---------------------------------------------------------------

// The holder of a path's segments, shared by every path that uses them.
struct qx_path_segments {
    rc_header rc;
    qx_subpath *subpath_first;
    qx_subpath *subpath_current;
};

extern const qm_memory_struct_type_t st_path_segments;

// State flags of a path.
enum : std::uint8_t {
    psf_position_valid = 1,
    psf_subpath_open = 2,
    psf_is_drawing = 4,
    psf_position_outside = 8,
    psf_last_moveto = psf_position_valid | psf_subpath_open,
    psf_last_draw = psf_position_valid | psf_subpath_open | psf_is_drawing,
    psf_last_closepath = psf_position_valid,
};

enum qx_path_allocation {
    path_allocated_on_stack = 0,
    path_allocated_contained = 1,
    path_allocated_on_heap = 2,
};

struct qx_path;

// How segments are added: the default table stores them, the bounding-box
// table only widens a box.
struct qx_path_procs {
    int (*add_point)(qx_path *ppath, fixed x, fixed y);
    int (*add_line)(qx_path *ppath, fixed x, fixed y, segment_notes notes);
    int (*add_curve)(qx_path *ppath, fixed x1, fixed y1, fixed x2, fixed y2, fixed x3, fixed y3,
                     segment_notes notes);
    int (*close_subpath)(qx_path *ppath, segment_notes notes);
    std::uint8_t (*state_flags)(qx_path *ppath, std::uint8_t flags);
};

extern const qx_path_procs default_path_procs;
extern const qx_path_procs path_bbox_procs;

struct qx_path {
    qx_path_segments local_segments;  // used when the path keeps its segments to itself
    qm_memory_t *memory;              // segments come from its stable memory
    int allocation;                   // qx_path_allocation
    qx_path_segments *segments;       // the holder in use; none for a box accumulator
    qx_segment *last_charpath_segment;
    qm_fixed_rect bbox;        // cached box of the segments up to box_last
    qx_segment *box_last;      // last segment folded into bbox; none when not cached
    std::uint8_t start_flags;  // the state flags set by the last moveto
    std::uint8_t state_flags;
    std::uint8_t bbox_set;       // setbbox in force: new points must lie in bbox
    std::uint8_t bbox_accurate;  // bbox is authoritative (box accumulators)
    int subpath_count;
    int curve_count;
    qm_fixed_point position;
    const qx_path_procs *procs;
};

extern const qm_memory_struct_type_t st_path;

inline qx_subpath *qx_path_first_subpath(const qx_path *p)
{
    return p->segments ? p->segments->subpath_first : nullptr;
}
inline qx_subpath *qx_path_current_subpath(const qx_path *p)
{
    return p->segments ? p->segments->subpath_current : nullptr;
}
// The path ends with a moveto (ignoring the outside-the-range bit).
inline bool qx_path_last_is_moveto(const qx_path *p)
{
    return (p->state_flags & ~psf_position_outside) == psf_last_moveto;
}

// ---- Creation, sharing and release -----------------------------------------

// Without shared: an empty path with segments of its own. With shared: a
// second user of shared's segments. Refuses (-100) to share local segments.
int qx_path_init_local_shared(qx_path *ppath, const qx_path *shared, qm_memory_t *mem);
inline int qx_path_init_local(qx_path *ppath, qm_memory_t *mem)
{
    return qx_path_init_local_shared(ppath, nullptr, mem);
}
// As above for a path inside another object; the segments go to a heap holder.
int qx_path_init_contained_shared(qx_path *ppath, const qx_path *shared, qm_memory_t *mem,
                                  client_name_t cname);
// A path object of its own, freed with the path; none on failure.
qx_path *qx_path_alloc_shared(const qx_path *shared, qm_memory_t *mem, client_name_t cname);
inline qx_path *qx_path_alloc(qm_memory_t *mem, client_name_t cname)
{
    return qx_path_alloc_shared(nullptr, mem, cname);
}
// A path that only accumulates the bounding box of its lines and curves.
void qx_path_init_bbox_accumulator(qx_path *ppath);
// Drops the path's reference to its segments; frees a heap path.
void qx_path_free(qx_path *ppath, client_name_t cname);
// Makes to a second user of from's segments.
int qx_path_assign_preserve(qx_path *to, qx_path *from);
// Moves from's segments to to and frees from.
int qx_path_assign_free(qx_path *to, qx_path *from);
// Empties the path.
int qx_path_new(qx_path *ppath);
// Resets the contents (not the holder) to an empty path.
void qx_path_init_contents(qx_path *ppath);
// Makes the segments private when they are shared (copy on write).
int qx_path_unshare(qx_path *ppath);

// ---- Adding ----------------------------------------------------------------

int qx_path_add_point(qx_path *ppath, fixed x, fixed y);
int qx_path_add_relative_point(qx_path *ppath, fixed dx, fixed dy);
int qx_path_add_line_notes(qx_path *ppath, fixed x, fixed y, segment_notes notes);
// Appends count lines with the same notes; the lines added before a failure stay.
int qx_path_add_lines_notes(qx_path *ppath, const qm_fixed_point *points, int count,
                            segment_notes notes);
int qx_path_add_curve_notes(qx_path *ppath, fixed x1, fixed y1, fixed x2, fixed y2, fixed x3,
                            fixed y3, segment_notes notes);
// A curve approximating an arc from the position to (x3, y3) whose tangents
// meet at (xt, yt); 0.5522847498307933 gives a quarter circle.
int qx_path_add_partial_arc_notes(qx_path *ppath, fixed x3, fixed y3, fixed xt, fixed yt,
                                  double fraction, segment_notes notes);
int qx_path_add_dash_notes(qx_path *ppath, fixed x, fixed y, fixed dx, fixed dy,
                           segment_notes notes);
int qx_path_close_subpath_notes(qx_path *ppath, segment_notes notes);
// Replaces the current subpath's final line by a close; unknownerror (-1)
// without one.
int qx_path_pop_close_notes(qx_path *ppath, segment_notes notes);
int qx_path_add_rectangle(qx_path *ppath, fixed x0, fixed y0, fixed x1, fixed y1);
// Moves a glyph's path into the show path; mode as the text operation's
// charpath bits (0 nothing, 1 moveto, 2 and 3 the outline, 4 a diagonal, 5 the box).
int qx_path_add_char_path(qx_path *to, qx_path *from, int mode);
// Moves every subpath of from to the end of to; from is left empty.
int qx_path_add_path(qx_path *to, qx_path *from);

inline int qx_path_add_line(qx_path *p, fixed x, fixed y)
{
    return qx_path_add_line_notes(p, x, y, sn_none);
}
inline int qx_path_add_curve(qx_path *p, fixed x1, fixed y1, fixed x2, fixed y2, fixed x3, fixed y3)
{
    return qx_path_add_curve_notes(p, x1, y1, x2, y2, x3, y3, sn_none);
}
inline int qx_path_close_subpath(qx_path *p) { return qx_path_close_subpath_notes(p, sn_none); }

std::uint8_t qx_path_get_state_flags(qx_path *ppath);
void qx_path_set_state_flags(qx_path *ppath, std::uint8_t flags);
bool qx_path_is_drawing(const qx_path *ppath);

// The procedures of the two tables.
int qz_path_add_point(qx_path *ppath, fixed x, fixed y);
int qz_path_add_line_notes(qx_path *ppath, fixed x, fixed y, segment_notes notes);
int qz_path_add_curve_notes(qx_path *ppath, fixed x1, fixed y1, fixed x2, fixed y2, fixed x3,
                            fixed y3, segment_notes notes);
int qz_path_close_subpath_notes(qx_path *ppath, segment_notes notes);
std::uint8_t qz_path_state_flags(qx_path *ppath, std::uint8_t flags);
int qz_path_bbox_add_point(qx_path *ppath, fixed x, fixed y);
int qz_path_bbox_add_line_notes(qx_path *ppath, fixed x, fixed y, segment_notes notes);
int qz_path_bbox_add_curve_notes(qx_path *ppath, fixed x1, fixed y1, fixed x2, fixed y2, fixed x3,
                                 fixed y3, segment_notes notes);
int qz_path_bbox_close_subpath_notes(qx_path *ppath, segment_notes notes);

// Free procedures of heap and local holders.
void rc_free_path_segments(qm_memory_t *mem, void *vpsegs, client_name_t cname);
void rc_free_path_segments_local(qm_memory_t *mem, void *vpsegs, client_name_t cname);

// ---- Queries, boxes, transforms (see path_query.cpp) ----------------------

int qx_path_current_point(const qx_path *ppath, qm_fixed_point *ppt);
int qx_path_subpath_start_point(const qx_path *ppath, qm_fixed_point *ppt);
// The box of every point, control points included; cached and extended lazily.
int qx_path_bbox(qx_path *ppath, qm_fixed_rect *pbox);
int qx_path_bbox_set(qx_path *ppath, qm_fixed_rect *pbox);
bool qx_path_has_curves(const qx_path *ppath);
bool qx_path_is_void(const qx_path *ppath);
bool qx_path_is_null(const qx_path *ppath);

// Rectangle kinds: 0 none; 1 a start and three lines; 2 four lines back to
// the start, not closed; 3 closed.
enum {
    prt_none = 0,
    prt_open = 1,
    prt_fake_closed = 2,
    prt_closed = 3,
};
int qx_subpath_is_rectangular(const qx_subpath *sub, qm_fixed_rect *pbox,
                              const qx_subpath **ppnext);
int qx_path_is_rectangular(const qx_path *ppath, qm_fixed_rect *pbox);

// Moves the path in place; the caller holds the segments alone.
int qx_path_translate(qx_path *ppath, fixed dx, fixed dy);
void qx_point_scale_exp2(qm_fixed_point *pt, int sx, int sy);
void qx_rect_scale_exp2(qm_fixed_rect *pr, int sx, int sy);
int qx_path_scale_exp2_shared(qx_path *ppath, int log2_scale_x, int log2_scale_y,
                              bool segments_shared);

// Reversal, subpaths last to first: into an emptied-by-the-caller target as
// new subpaths, or continuing the target's current subpath.
int qx_path_copy_reversed(const qx_path *from, qx_path *to);
int qx_path_append_reversed(const qx_path *from, qx_path *to);

// True when some segment's difference from the previous point overflows.
bool qx_path_has_long_segments(const qx_path *ppath);

// ---- Enumeration -----------------------------------------------------------

enum {
    qs_pe_done = 0,
    qs_pe_moveto = 1,
    qs_pe_lineto = 2,
    qs_pe_curveto = 3,
    qs_pe_closepath = 4,
};

struct qm_path_enum {
    qm_memory_t *memory;
    qm_matrix mat;           // the CTM, for converting to user space
    const qx_segment *pseg;  // the next segment to report
    const qx_path *path;
    qx_path *copied_path;  // owned by the enumerator, or none
    int moveto_done;       // the trailing moveto has been reported
    int notes;             // notes of the element last reported
};

extern const qm_memory_struct_type_t st_path_enum;

qm_path_enum *qm_path_enum_alloc(qm_memory_t *mem, client_name_t cname);
int qx_path_enum_init(qm_path_enum *penum, const qx_path *ppath);
// The next element's code; its points (1, 1, 3 or 1 of them) go to ppts.
int qx_path_enum_next(qm_path_enum *penum, qm_fixed_point ppts[3]);
segment_notes qx_path_enum_notes(const qm_path_enum *penum);
// Steps back one element; 1 when it moved.
int qx_path_enum_backup(qm_path_enum *penum);

// ---- Flattening (see path_flatten.cpp) -------------------------------------

// The level k (2^k pieces) at which the curve from (x0, y0) is flat within
// the fixed flatness.
int qx_curve_log2_samples(fixed x0, fixed y0, const qx_curve_segment *pc, fixed flatness);

// Power-basis coefficients, and whether the iterator can run at level k.
bool curve_coeffs_ranged(fixed x0, fixed x1, fixed x2, fixed x3, fixed y0, fixed y1, fixed y2,
                         fixed y3, fixed *ax, fixed *bx, fixed *cx, fixed *ay, fixed *by, fixed *cy,
                         int k);

// Exact integer forward differencing over the 2^k pieces of a curve, in both
// directions; the last point is always the curve's end.
struct qx_flattened_iterator {
    fixed x0, y0;
    fixed x3, y3;
    fixed cx, bx, ax;
    fixed cy, by, ay;
    fixed x, y;           // the point reached by the differences (levels >= 2)
    int i;                // steps yet to take
    int k;                // the level; -1 keeps the curve unflattened
    std::uint32_t rmask;  // 2^(3k) - 1
    fixed idx, idy, id2x, id2y, id3x, id3y;
    std::uint32_t rx, ry, rdx, rdy, rd2x, rd2y, rd3x, rd3y;
    int curve;                 // initialised from a curve
    fixed lx0, ly0, lx1, ly1;  // the piece most recently produced
};

bool qx_flattened_iterator__init(qx_flattened_iterator *self, fixed x0, fixed y0,
                                 const qx_curve_segment *pc, int k);
bool qx_flattened_iterator__init_line(qx_flattened_iterator *self, fixed x0, fixed y0, fixed x1,
                                      fixed y1);
// 1 when more pieces follow, 0 for the last, unregistered (-28) past the end.
int qx_flattened_iterator__next(qx_flattened_iterator *self);
// 1 when more pieces lie before, 0 for the first, unregistered (-28) at the
// start or when the walk does not end exactly on the start point.
int qx_flattened_iterator__prev(qx_flattened_iterator *self);
void qx_flattened_iterator__switch_to_backscan(qx_flattened_iterator *self, bool not_first);

// Appends the curve from the path's position, flattened at level k.
int qx_subdivide_curve(qx_path *ppath, int k, const qx_curve_segment *pc, segment_notes notes);

// ---- Copying with reduction (see path_copy.cpp) ---------------------------

enum {
    pco_none = 0,
    pco_monotonize = 1,  // monotonise curves (when not flattening)
    pco_accurate = 2,    // exact tangents at the ends of flattened curves
    pco_for_stroke = 4,  // flatness reduced for the line width
};
enum {
    pco_check_monotonic = 1,
    pco_check_small_curves = 8,
};

struct qm_imager_state;

// Copies source into target, flattening curves at the flatness (max_fixed
// keeps them) or monotonising them as options ask; stroke-aware flatness
// reads the imager state's half line width and CTM. On failure target is
// emptied.
int qx_path_copy_reducing(const qx_path *source, qx_path *target, fixed flatness,
                          const qm_imager_state *pis, int options);
inline int qx_path_copy(const qx_path *source, qx_path *target)
{
    return qx_path_copy_reducing(source, target, max_fixed, nullptr, pco_none);
}

// The parameters in (0, 1) where a cubic coordinate has a zero derivative, ascending.
int qx_curve_monotonic_points(fixed v0, fixed v1, fixed v2, fixed v3, double pst[2]);
// Appends the curve from the path's position in pieces monotonic in x and y.
int qx_curve_monotonize(qx_path *ppath, const qx_curve_segment *pc);
// 1 when every curve meets the check options at the flatness, else 0.
int qx_path__check_curves(const qx_path *ppath, int options, fixed fixed_flat);
// Joins contours that touch along opposite vertical edges. Always 0.
int qx_path_merge_contacting_contours(qx_path *ppath);
