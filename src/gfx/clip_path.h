// Clip paths: the region painting is restricted to, held as a list of
// whole-pixel rectangles that the clipping device walks, optionally with the
// clip's outline as a path and the chain of paths whose intersection made it.
// Rectangle lists and path chains are shared between clip paths by reference
// count; every change of contents gives the clip a fresh id.
//
// Results: 0 done, negative error (VMerror -25 when memory runs out, fatal
// -100 when asked to share a clip path's own embedded segments).
#pragma once

#include <cstdint>

#include "base/memory.h"
#include "base/refcount.h"
#include "base/utils.h"
#include "device/clip_list.h"
#include "device/fill_params.h"
#include "gfx/path.h"

struct qm_imager_state;
struct qm_state;

// One link of the chain of clipping paths, newest first.
struct qm_cpath_list {
    qx_path path;
    rc_header rc;
    int rule;
    qm_cpath_list *next;  // one reference held
};

// The head (device/clip_list.h) holds what devices read: the rectangle list
// (local_list or a shared heap holder) and the box inside the clip.
struct qx_clip_path : qx_clip_head {
    // The outline while path_valid; its bounding box is always the clip's box.
    // Its allocation kind tells how the clip path itself was made.
    qx_path path;
    qx_clip_rect_list local_list;  // the list of a clip path made on the stack
    int rule;                      // of the outline: -1 or 1
    qm_fixed_rect outer_box;       // the path's box rounded outward to pixels
    bool path_valid;
    qm_cpath_list *path_list;
    unsigned long id;
};

extern const qm_memory_struct_type_t st_clip_path;
extern const qm_memory_struct_type_t st_clip_rect;
extern const qm_memory_struct_type_t st_clip_rect_list;
extern const qm_memory_struct_type_t st_cpath_path_list;

// The empty list: count 0, single unbounded in y and empty in x.
void qx_clip_list_init(clip_list *clp);
// Frees every rectangle of a multi-rectangle list (sentinels included), then
// re-initialises the list.
void qx_clip_list_free(clip_list *clp, qm_memory_t *mem);

void rc_free_cpath_list(qm_memory_t *mem, void *vrlist, client_name_t cname);
void rc_free_cpath_list_local(qm_memory_t *mem, void *vrlist, client_name_t cname);
void rc_free_cpath_path_list(qm_memory_t *mem, void *vplist, client_name_t cname);

// A new holder with count 1; its list is left for the caller to set up.
int cpath_alloc_list(qx_clip_rect_list **pplist, qm_memory_t *mem, client_name_t cname);

// ---- Making and freeing ----------------------------------------------------

// Without shared: an empty clip on the stack. With shared: shares its
// outline segments, rectangle list and path chain.
int qx_cpath_init_local_shared(qx_clip_path *pcpath, const qx_clip_path *shared, qm_memory_t *mem);
inline int qx_cpath_init_local(qx_clip_path *pcpath, qm_memory_t *mem)
{
    return qx_cpath_init_local_shared(pcpath, nullptr, mem);
}
// The same for a clip path inside another object.
int qx_cpath_init_contained_shared(qx_clip_path *pcpath, const qx_clip_path *shared,
                                   qm_memory_t *mem, client_name_t cname);
// A clip path object of its own; none on failure.
qx_clip_path *qx_cpath_alloc_shared(const qx_clip_path *shared, qm_memory_t *mem,
                                    client_name_t cname);
inline qx_clip_path *qx_cpath_alloc(qm_memory_t *mem, client_name_t cname)
{
    return qx_cpath_alloc_shared(nullptr, mem, cname);
}
// Drops the shared parts; frees a heap clip path itself.
void qx_cpath_free(qx_clip_path *pcpath, client_name_t cname);

// ---- Assignment --------------------------------------------------------------

// to takes from's contents, sharing them (a stack list moves to a heap holder
// that both then share).
int qx_cpath_assign_preserve(qx_clip_path *to, qx_clip_path *from);
// The same, then from is freed (not on an error).
int qx_cpath_assign_free(qx_clip_path *to, qx_clip_path *from);
// Gives to the rectangles of from in storage of its own (the outline is not
// copied); to's previous rectangles are released first.
int qx_cpath_copy(const qx_clip_path *from, qx_clip_path *to);
// Makes the outline and the rectangle list private to the clip path.
int qx_cpath_unshare(qx_clip_path *pcpath);

// ---- Contents ----------------------------------------------------------------

// The clip becomes the box (the corners in any order), with a fresh id.
int qx_cpath_from_rectangle(qx_clip_path *pcpath, qm_fixed_rect *pbox);
int cpath_set_rectangle(qx_clip_path *pcpath, qm_fixed_rect *pbox);
void cpath_init_rectangle(qx_clip_path *pcpath, qm_fixed_rect *pbox);
// The zero box.
int qx_cpath_reset(qx_clip_path *pcpath);

// ---- Queries -----------------------------------------------------------------

// The list, the inner box and the inner-box test: device/clip_list.h.
// Copy the box out; 1 when the clip is one rectangle or empty, else 0.
int qx_cpath_outer_box(const qx_clip_path *pcpath, qm_fixed_rect *pbox);
// The inner box when the clip is exactly that rectangle and has no outline; else none.
const qm_fixed_rect *cpath_is_rectangle(const qx_clip_path *pcpath);
// 1 when some rectangle of the list meets or touches the pixel rectangle.
int qx_cpath_rect_visible(const qx_clip_path *pcpath, const qm_int_rect *prect);
// Recomputes outer_box from the path's bounding box.
void qx_cpath_set_outer_box(qx_clip_path *pcpath);

// ---- The clip as a path ------------------------------------------------------

struct qm_cpath_enum {
    qm_path_enum path_enum;  // used when the outline is valid
    bool using_path;
    const clip_rect *visit;  // where the scan for a new subpath resumes
    const clip_rect *rp;     // the current rectangle
    int first_visit;         // direction of the current subpath's first edge
    int state;
    bool have_line;  // a line to line_end is delivered next
    qm_fixed_point line_end;
    bool any_rectangles;  // some rectangle has been traced
};

int qx_cpath_enum_init(qm_cpath_enum *penum, const qx_clip_path *pcpath);
// Path enumeration codes: 0 done, 1 moveto, 2 lineto, 4 closepath, negative
// error; the point goes to pts[0].
int qx_cpath_enum_next(qm_cpath_enum *penum, qm_fixed_point pts[3]);
segment_notes qx_cpath_enum_notes(const qm_cpath_enum *penum);

// Copies the clip's outline into ppath, synthesising it from the rectangles
// first (and keeping it) when it is not valid.
int qx_cpath_to_path(qx_clip_path *pcpath, qx_path *ppath);
// A new chain link for a path and rule in front of next (the caller's
// reference to next passes to the link). Its path is a copy of ppfrom, or the
// clip's outline when a clip without a valid outline is given.
int qx_cpath_path_list_new(qm_memory_t *mem, qx_clip_path *pcpath, int rule, qx_path *ppfrom,
                           qm_cpath_list *next, qm_cpath_list **pnew);

// ---- Intersection ------------------------------------------------------------

// Intersects the clip with a path under a rule; 0 or 1 (1 when the clip became
// a new rectangle by the rectangle shortcut), or an error with the clip
// unchanged. params may be null.
int qx_cpath_intersect_with_params(qx_clip_path *pcpath, qx_path *ppath, int rule,
                                   qm_imager_state *pis, const qx_fill_params *params);
int qx_cpath_intersect(qx_clip_path *pcpath, qx_path *ppath, int rule, qm_imager_state *pis);
int qx_cpath_clip(qm_state *pgs, qx_clip_path *pcpath, qx_path *ppath, int rule);
// The general case, by filling the path through the clip into an accumulator.
int qx_cpath_intersect_path_slow(qx_clip_path *pcpath, qx_path *ppath, int rule,
                                 qm_imager_state *pis, const qx_fill_params *params);

// Scales the clip by powers of 2; a shared list or outline is left alone
// when the flags say so.
int qx_cpath_scale_exp2_shared(qx_clip_path *pcpath, int log2_x, int log2_y, bool list_shared,
                               bool segments_shared);
