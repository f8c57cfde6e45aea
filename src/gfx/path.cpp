// Path records, sharing of segments and the building operations.
#include "gfx/path.h"

#include <cmath>
#include <type_traits>

#include "base/errors.h"
#include "base/lib_ctx.h"

// ---- Structure descriptors --------------------------------------------------

namespace {

// Enumeration and relocation of the structure pointers named by Members.
template <class T, auto... Members>
qm_ptr_type_t enum_members(const qm_memory_t *, const void *vptr, uint, int index, enum_ptr_t *pep,
                           qm_memory_type_ptr_t, gc_state_t *)
{
    // The collector calls this with rising indexes until it gets none back. The pointers are
    // reported in the order of the template arguments, so for st_subpath index 0 is prev, 1 is
    // next, 2 is last, and 3 ends the walk.
    const T *obj = static_cast<const T *>(vptr);
    const void *ptrs[] = {(obj->*Members)...};
    if (index < 0 || index >= (int)sizeof...(Members))
        return nullptr;
    pep->ptr = ptrs[index];
    pep->size = 0;
    return &ptr_struct_procs;
}

// Rewrites each named pointer after a collection has moved objects. The relocation result is cast
// back to the member's own type, because the members range from qx_segment to qx_path_segments
// pointers. remove_reference is needed since decltype of a member access yields a reference type.
template <class T, auto... Members>
void reloc_members(void *vptr, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    T *obj = static_cast<T *>(vptr);
    ((obj->*Members = static_cast<std::remove_reference_t<decltype(obj->*Members)>>(
          gcst->procs->reloc_struct_ptr(obj->*Members, gcst))),
     ...);
}

// Derives both procedures from one member list, so the pointers that are marked and those that are
// relocated cannot drift apart. A pointer field added to a structure has to be added to its list
// below as well.
template <class T, auto... Members>
constexpr qm_memory_struct_type_t st_with_pointers(const char *name)
{
    return {sizeof(T),
            name,
            nullptr,
            nullptr,
            enum_members<T, Members...>,
            reloc_members<T, Members...>,
            nullptr,
            nullptr};
}

}  // namespace

const qm_memory_struct_type_t st_segment =
    st_with_pointers<qx_segment, &qx_segment::prev, &qx_segment::next>("segment");
const qm_memory_struct_type_t st_subpath =
    st_with_pointers<qx_subpath, &qx_subpath::prev, &qx_subpath::next, &qx_subpath::last>(
        "subpath");
const qm_memory_struct_type_t st_line =
    st_with_pointers<qx_line_segment, &qx_line_segment::prev, &qx_line_segment::next>("line");
// A close also points back at its subpath, so that pointer is listed besides the two chain links.
const qm_memory_struct_type_t st_line_close =
    st_with_pointers<qx_line_close_segment, &qx_line_close_segment::prev,
                     &qx_line_close_segment::next, &qx_line_close_segment::sub>("close");
const qm_memory_struct_type_t st_curve =
    st_with_pointers<qx_curve_segment, &qx_curve_segment::prev, &qx_curve_segment::next>("curve");
const qm_memory_struct_type_t st_dash =
    st_with_pointers<qx_dash_segment, &qx_dash_segment::prev, &qx_dash_segment::next>("dash");
const qm_memory_struct_type_t st_path_segments =
    st_with_pointers<qx_path_segments, &qx_path_segments::subpath_first,
                     &qx_path_segments::subpath_current>("path segments");
const qm_memory_struct_type_t st_path =
    st_with_pointers<qx_path, &qx_path::segments, &qx_path::last_charpath_segment,
                     &qx_path::box_last>("path");

// qx_path_add_lines_notes compares procs with the address of this table to decide whether it may
// append segments directly. A copy of the table would therefore take the slower route of one call
// per line.
const qx_path_procs default_path_procs = {
    qz_path_add_point,           qz_path_add_line_notes, qz_path_add_curve_notes,
    qz_path_close_subpath_notes, qz_path_state_flags,
};

// The flags procedure is the same as in the default table; only the four adding operations differ.
const qx_path_procs path_bbox_procs = {
    qz_path_bbox_add_point,           qz_path_bbox_add_line_notes, qz_path_bbox_add_curve_notes,
    qz_path_bbox_close_subpath_notes, qz_path_state_flags,
};

// ---- Segment holders ----------------------------------------------------------

// Frees every segment, from the last one backwards.
static void free_segment_chain(qx_path_segments *psegs, client_name_t cname)
{
    if (!psegs->subpath_first)
        return;
    // The holder's rc.memory may be the plain allocator given to a local path, while segments come
    // from its stable counterpart, so the same mapping is applied here before freeing.
    qm_memory_t *mem = qm_memory_stable(psegs->rc.memory);
    // Subpath starts are ordinary nodes of the one chain, so following prev from the last segment
    // of the current subpath reaches every segment of every subpath. The spare closer is embedded
    // in its subpath and goes with it.
    qx_segment *seg = psegs->subpath_current->last;
    while (seg) {
        qx_segment *prev = seg->prev;
        qm_free_object(mem, seg, cname);
        seg = prev;
    }
    // With both ends cleared, a second call on the same holder returns at the first test.
    psegs->subpath_first = psegs->subpath_current = nullptr;
}

// Frees the segments but not the holder, which is a member of a qx_path and goes away with that
// record.
void rc_free_path_segments_local(qm_memory_t *, void *vpsegs, client_name_t cname)
{
    free_segment_chain(static_cast<qx_path_segments *>(vpsegs), cname);
}

// Counterpart for heap holders: once the chain is gone, the holder itself is freed too.
void rc_free_path_segments(qm_memory_t *mem, void *vpsegs, client_name_t cname)
{
    qx_path_segments *psegs = static_cast<qx_path_segments *>(vpsegs);
    free_segment_chain(psegs, cname);
    qm_free_object(mem, psegs, cname);
}

// A new, empty heap holder from the stable memory of mem.
static int path_alloc_segments(qx_path_segments **ppsegs, qm_memory_t *mem, client_name_t cname)
{
    qm_memory_t *smem = qm_memory_stable(mem);
    qx_path_segments *psegs = qm_alloc_struct_t<qx_path_segments>(smem, &st_path_segments, cname);
    if (!psegs)
        qm_return_error(qm_error_VMerror);
    // The count starts at 1 for the caller, who must store the holder in a path or drop it with
    // rc_decrement.
    rc_init_free(psegs, smem, 1, rc_free_path_segments);
    psegs->subpath_first = psegs->subpath_current = nullptr;
    *ppsegs = psegs;
    return 0;
}

// Tells whether the holder is the one embedded in the path record. Such a holder must not gain
// users in other paths, since their pointers would dangle once this record goes away.
static bool uses_local_segments(const qx_path *ppath)
{
    return ppath->segments == &ppath->local_segments;
}

static int refuse_local_share(const qx_path *shared)
{
    qm_lprintf(shared->memory, "Attempt to share (local) segments of path%s!\n",
               qm_debug_address(shared).text);
    qm_return_error(qm_error_Fatal);
}

// ---- Creation, sharing and release ------------------------------------------

void qx_path_init_contents(qx_path *ppath)
{
    // The chain is dropped without being freed, so callers must have freed it already, as
    // qx_path_new does, or handed it on, as qx_path_add_path does. The segments field must hold a
    // valid holder or none before this call. Position and start_flags are left alone.
    if (ppath->segments)
        ppath->segments->subpath_first = ppath->segments->subpath_current = nullptr;
    ppath->last_charpath_segment = nullptr;
    ppath->box_last = nullptr;
    ppath->subpath_count = 0;
    ppath->curve_count = 0;
    ppath->state_flags = 0;
    ppath->bbox_set = 0;
    ppath->bbox_accurate = 0;
    // The box starts inverted, with p at the largest value and q at the smallest, so it contains
    // no point.
    ppath->bbox.p.x = ppath->bbox.p.y = max_fixed;
    ppath->bbox.q.x = ppath->bbox.q.y = min_fixed;
}

int qx_path_init_local_shared(qx_path *ppath, const qx_path *shared, qm_memory_t *mem)
{
    if (shared) {
        if (uses_local_segments(shared))
            return refuse_local_share(shared);
        *ppath = *shared;
        // The record copy has brought over shared's holder pointer, so the new user is counted
        // here. Nothing is duplicated until one of the paths calls qx_path_unshare.
        rc_increment(ppath->segments);
    } else {
        rc_init_free(&ppath->local_segments, mem, 1, rc_free_path_segments_local);
        // This has to come before qx_path_init_contents, which reads ppath->segments in a record
        // that may still be uninitialised.
        ppath->segments = &ppath->local_segments;
        ppath->start_flags = 0;
        ppath->position = {0, 0};
        qx_path_init_contents(ppath);
    }
    // Memory, allocation and procs are set after both branches because the record copy would
    // otherwise leave shared's values in place.
    ppath->memory = mem;
    ppath->allocation = path_allocated_on_stack;
    ppath->procs = &default_path_procs;
    return 0;
}

int qx_path_init_contained_shared(qx_path *ppath, const qx_path *shared, qm_memory_t *mem,
                                  client_name_t cname)
{
    if (shared) {
        if (uses_local_segments(shared))
            return refuse_local_share(shared);
        *ppath = *shared;
        rc_increment(ppath->segments);
    } else {
        // Unlike a local path, a contained one gets a heap holder, so other paths may share its
        // segments later.
        int code = path_alloc_segments(&ppath->segments, mem, cname);
        if (code < 0)
            return code;
        // The embedded holder is not in use, so its count is 0, but it is still given a valid
        // header and an empty chain.
        rc_init_free(&ppath->local_segments, mem, 0, rc_free_path_segments_local);
        ppath->local_segments.subpath_first = ppath->local_segments.subpath_current = nullptr;
        ppath->start_flags = 0;
        ppath->position = {0, 0};
        qx_path_init_contents(ppath);
    }
    ppath->memory = mem;
    ppath->allocation = path_allocated_contained;
    ppath->procs = &default_path_procs;
    return 0;
}

qx_path *qx_path_alloc_shared(const qx_path *shared, qm_memory_t *mem, client_name_t cname)
{
    qx_path *ppath = qm_alloc_struct_t<qx_path>(mem, &st_path, cname);
    if (!ppath)
        return nullptr;
    if (shared) {
        if (uses_local_segments(shared)) {
            // The error code is dropped, as this function reports failure by returning none; the
            // message has been printed by then.
            refuse_local_share(shared);
            qm_free_object(mem, ppath, cname);
            return nullptr;
        }
        *ppath = *shared;
        rc_increment(ppath->segments);
    } else {
        if (path_alloc_segments(&ppath->segments, mem, cname) < 0) {
            qm_free_object(mem, ppath, cname);
            return nullptr;
        }
        rc_init_free(&ppath->local_segments, mem, 0, rc_free_path_segments_local);
        ppath->local_segments.subpath_first = ppath->local_segments.subpath_current = nullptr;
        ppath->start_flags = 0;
        ppath->position = {0, 0};
        ppath->procs = &default_path_procs;
        qx_path_init_contents(ppath);
    }
    ppath->memory = mem;
    ppath->allocation = path_allocated_on_heap;
    return ppath;
}

// Sets up a path without memory or a segment holder: its procedures update only the record itself.
// bbox_set is 0 so that the first point folded in replaces the zero box instead of being merged
// with it.
void qx_path_init_bbox_accumulator(qx_path *ppath)
{
    rc_init_free(&ppath->local_segments, nullptr, 0, rc_free_path_segments_local);
    ppath->local_segments.subpath_first = ppath->local_segments.subpath_current = nullptr;
    ppath->segments = nullptr;
    ppath->memory = nullptr;
    ppath->allocation = path_allocated_on_stack;
    ppath->last_charpath_segment = nullptr;
    ppath->bbox = {{0, 0}, {0, 0}};
    ppath->box_last = nullptr;
    ppath->start_flags = 0;
    ppath->state_flags = 0;
    ppath->bbox_set = 0;
    ppath->bbox_accurate = 1;
    ppath->subpath_count = 0;
    ppath->curve_count = 0;
    ppath->position = {0, 0};
    ppath->procs = &path_bbox_procs;
}

void qx_path_free(qx_path *ppath, client_name_t cname)
{
    // The segments are freed only when this was the last reference; other paths sharing the holder
    // keep them.
    rc_decrement(ppath->segments, cname);
    // After this a stack or contained path has no holder, and qx_path_new on it returns Fatal. It
    // must be initialised again before reuse.
    ppath->segments = nullptr;
    ppath->box_last = nullptr;
    if (ppath->allocation == path_allocated_on_heap)
        qm_free_object(ppath->memory, ppath, cname);
}

// Copies the whole record of from into to, keeping to's memory and allocation.
static void copy_record_keeping_owner(qx_path *to, const qx_path *from)
{
    // The assignment also overwrites to's embedded local_segments, including its reference count,
    // so callers must have released or moved whatever to owned beforehand.
    qm_memory_t *mem = to->memory;
    int allocation = to->allocation;
    *to = *from;
    to->memory = mem;
    to->allocation = allocation;
}

int qx_path_assign_preserve(qx_path *to, qx_path *from)
{
    if (to == from)
        return 0;
    qx_path_segments *fromsegs = from->segments;
    if (fromsegs == &from->local_segments) {
        // Local segments cannot be shared: move them into a heap holder first.
        qx_path_segments *tosegs = to->segments;
        // The target's holder can take the chain only if it is on the heap and has no other user.
        // In the other cases a new holder is made; allocating it before anything is released
        // leaves both paths unchanged on failure.
        if (!tosegs || tosegs == &to->local_segments || rc_is_shared(tosegs)) {
            qx_path_segments *fresh = nullptr;
            int code = path_alloc_segments(&fresh, to->memory, "qx_path_assign");
            if (code < 0)
                return code;
            rc_decrement(tosegs, "qx_path_assign");
            tosegs = fresh;
        } else {
            free_segment_chain(tosegs, "qx_path_assign");
        }
        tosegs->subpath_first = fromsegs->subpath_first;
        tosegs->subpath_current = fromsegs->subpath_current;
        // from's local holder no longer owns the chain.
        fromsegs->subpath_first = fromsegs->subpath_current = nullptr;
        // The source is switched to the heap holder before the record copy below, so to receives
        // that same pointer. The holder ends with a count of 2: one for to, which came with the
        // holder, and one for from, added here.
        from->segments = tosegs;
        rc_increment(tosegs);
    } else {
        // If to already uses this holder, the increment and decrement cancel out and the count
        // stays as it was.
        rc_increment(fromsegs);
        rc_decrement(to->segments, "qx_path_assign");
    }
    copy_record_keeping_owner(to, from);
    return 0;
}

int qx_path_assign_free(qx_path *to, qx_path *from)
{
    // Assigning a path to itself must return here, because going on would free the path that is
    // being assigned.
    if (to == from)
        return 0;
    int code = 0;
    if (uses_local_segments(from) && uses_local_segments(to) &&
        !rc_is_shared(&to->local_segments)) {
        // Both local: the chain moves without allocation.
        free_segment_chain(&to->local_segments, "qx_path_assign_free");
        copy_record_keeping_owner(to, from);
        // The record copy left to->segments pointing into from's record, so it is redirected to
        // to's own embedded holder.
        to->segments = &to->local_segments;
        // The chain is later freed through rc.memory, so the header must name to's allocator
        // rather than the one copied from from.
        to->local_segments.rc.memory = to->memory;
        // Keeps the free of from below away from the moved chain.
        rc_increment(&from->local_segments);
        // The extra reference makes the decrement in qx_path_free go from 2 to 1, so the free
        // procedure does not run. Clearing the chain leaves to as its one owner.
        from->local_segments.subpath_first = from->local_segments.subpath_current = nullptr;
    } else {
        code = qx_path_assign_preserve(to, from);
    }
    // The source is released even when the assignment failed, so callers must not use or free it
    // afterwards.
    qx_path_free(from, "qx_path_assign_free");
    return code;
}

int qx_path_new(qx_path *ppath)
{
    qx_path_segments *psegs = ppath->segments;
    if (!psegs)
        qm_return_error(qm_error_Fatal);
    // Other users still need the old segments, so the path moves to a new holder. It is allocated
    // before the old reference is dropped, so a failure leaves the path intact. An unshared holder
    // is emptied and kept.
    if (rc_is_shared(psegs)) {
        qx_path_segments *fresh = nullptr;
        int code = path_alloc_segments(&fresh, ppath->memory, "qx_path_new");
        if (code < 0)
            return code;
        rc_decrement(psegs, "qx_path_new");
        ppath->segments = fresh;
    } else {
        free_segment_chain(psegs, "qx_path_new");
    }
    qx_path_init_contents(ppath);
    return 0;
}

// Gives the path a private copy of shared segments.
static int path_alloc_copy(qx_path *ppath)
{
    qx_path path_new;
    // The copy is built in a local path, whose segments can then be moved rather than copied a
    // second time. The final assignment also drops ppath's reference to the shared holder.
    qx_path_init_local(&path_new, ppath->memory);
    int code = qx_path_copy(ppath, &path_new);
    if (code < 0) {
        qx_path_free(&path_new, "path_alloc_copy error");
        return code;
    }
    ppath->last_charpath_segment = nullptr;
    return qx_path_assign_free(ppath, &path_new);
}

// Call this before changing any segment. It may replace the whole chain, so segment and subpath
// pointers taken earlier can then belong to the other users' chain and must be fetched again.
int qx_path_unshare(qx_path *ppath)
{
    if (ppath->segments && rc_is_shared(ppath->segments))
        return path_alloc_copy(ppath);
    return 0;
}

// ---- Adding ----------------------------------------------------------------

static bool outside_bbox(const qx_path *ppath, fixed x, fixed y)
{
    // The edges count as inside: with a box from 0 to 10, x = 10 is accepted and x = 11 is not.
    return x < ppath->bbox.p.x || x > ppath->bbox.q.x || y < ppath->bbox.p.y || y > ppath->bbox.q.y;
}

// A moveto stores no segment; it only records the position and flags. The subpath is created by
// the first drawing operation or close, so of several movetos in a row only the last has an effect
// on the chain.
static void set_moveto(qx_path *ppath, fixed x, fixed y)
{
    ppath->position = {x, y};
    ppath->state_flags = ppath->start_flags = psf_last_moveto;
}

int qz_path_add_point(qx_path *ppath, fixed x, fixed y)
{
    // The test comes before any change, so a rejected point leaves position and flags as they
    // were.
    if (ppath->bbox_set && outside_bbox(ppath, x, y))
        qm_return_error(qm_error_rangecheck);
    set_moveto(ppath, x, y);
    return 0;
}

int qx_path_add_point(qx_path *ppath, fixed x, fixed y)
{
    return ppath->procs->add_point(ppath, x, y);
}

int qx_path_add_relative_point(qx_path *ppath, fixed dx, fixed dy)
{
    std::uint8_t flags = ppath->state_flags;
    // Ignoring the open and drawing bits, exactly the valid bit must remain. Flags 7 (after a
    // line) reduce to 1 and pass; 9 (valid but outside) stays 9 and gives limitcheck; 0 gives
    // nocurrentpoint.
    if ((flags & ~(psf_subpath_open | psf_is_drawing)) != psf_position_valid) {
        if (flags & psf_position_valid)
            qm_return_error(qm_error_limitcheck);
        qm_return_error(qm_error_nocurrentpoint);
    }
    fixed x = ppath->position.x, y = ppath->position.y;
    // Both sums are checked before either is formed, so an overflow in y does not leave x already
    // moved.
    if (qx_check_fixed_sum_overflow(x, dx) || qx_check_fixed_sum_overflow(y, dy))
        qm_return_error(qm_error_limitcheck);
    x += dx;
    y += dy;
    if (ppath->bbox_set && outside_bbox(ppath, x, y))
        qm_return_error(qm_error_rangecheck);
    set_moveto(ppath, x, y);
    return 0;
}

// Starts a subpath at the position, after the current subpath.
static int qx_path_new_subpath(qx_path *ppath)
{
    // The new start is linked into the existing chain, so a shared chain has to be made private
    // first.
    int code = qx_path_unshare(ppath);
    if (code < 0)
        return code;
    qx_subpath *sub = qm_alloc_struct_t<qx_subpath>(qm_memory_stable(ppath->memory), &st_subpath,
                                                    "qx_path_new_subpath");
    if (!sub)
        qm_return_error(qm_error_VMerror);
    sub->type = s_start;
    sub->notes = sn_none;
    sub->next = nullptr;
    // An empty subpath is its own last segment. This lets append_segment link the first drawing
    // segment without a special case, since sub->last->next is then sub->next.
    sub->last = sub;
    sub->curve_count = 0;
    sub->is_closed = 0;
    sub->pt = ppath->position;
    sub->closer.prev = sub->closer.next = nullptr;
    sub->closer.type = s_line_close;
    sub->closer.notes = sn_none;
    // The embedded closer is prepared to lead back to the start point, but is not linked into the
    // chain here.
    sub->closer.pt = sub->pt;
    sub->closer.sub = sub;
    qx_path_segments *psegs = ppath->segments;
    qx_subpath *cur = psegs->subpath_current;
    if (cur) {
        // The chain runs on across subpaths: the new start follows the last segment of the
        // previous subpath, not its start.
        cur->last->next = sub;
        sub->prev = cur->last;
    } else {
        psegs->subpath_first = sub;
        sub->prev = nullptr;
    }
    psegs->subpath_current = sub;
    ppath->subpath_count++;
    return 0;
}

// Makes sure there is a drawing subpath to append to.
static int open_subpath(qx_path *ppath)
{
    // After a close only the valid bit is set, so a following line starts a new subpath at the
    // current position, which is the start point of the closed one.
    if (ppath->state_flags & psf_is_drawing)
        return 0;
    if (!(ppath->state_flags & psf_position_valid))
        qm_return_error(qm_error_nocurrentpoint);
    return qx_path_new_subpath(ppath);
}

static void append_segment(qx_path *ppath, qx_segment *seg, std::uint16_t type, segment_notes notes,
                           fixed x, fixed y)
{
    // The current subpath is the last on the chain, so appending after its last segment also
    // appends to the whole path. The caller must have opened a subpath and made the segments
    // private.
    qx_subpath *sub = ppath->segments->subpath_current;
    seg->type = type;
    seg->notes = notes;
    seg->prev = sub->last;
    seg->next = nullptr;
    sub->last->next = seg;
    sub->last = seg;
    seg->pt = {x, y};
    ppath->position = {x, y};
}

// Steps 1 to 4 of every drawing operation: the box test, the subpath, copy on
// write and the allocation. Returns the new segment or none with *pcode set.
static qx_segment *begin_segment(qx_path *ppath, qm_memory_type_ptr_t type, client_name_t cname,
                                 int *pcode)
{
    *pcode = open_subpath(ppath);
    if (*pcode < 0)
        return nullptr;
    *pcode = qx_path_unshare(ppath);
    // The segments must be private before the caller appends. When open_subpath has just started a
    // subpath this has been done already, and the call returns at once.
    if (*pcode < 0)
        return nullptr;
    void *seg = qm_alloc_struct(qm_memory_stable(ppath->memory), type, cname);
    if (!seg)
        *pcode = qm_error_here(qm_error_VMerror);
    return static_cast<qx_segment *>(seg);
}

int qz_path_add_line_notes(qx_path *ppath, fixed x, fixed y, segment_notes notes)
{
    if (ppath->bbox_set && outside_bbox(ppath, x, y))
        qm_return_error(qm_error_rangecheck);
    int code;
    qx_segment *seg = begin_segment(ppath, &st_line, "qx_path_add_line", &code);
    if (!seg)
        return code;
    append_segment(ppath, seg, s_line, notes, x, y);
    // The drawing bit makes the next operation continue this subpath instead of starting another.
    ppath->state_flags = psf_last_draw;
    return 0;
}

int qx_path_add_line_notes(qx_path *ppath, fixed x, fixed y, segment_notes notes)
{
    return ppath->procs->add_line(ppath, x, y, notes);
}

int qx_path_add_lines_notes(qx_path *ppath, const qm_fixed_point *points, int count,
                            segment_notes notes)
{
    // With no points nothing happens, not even the check for a current point.
    if (count <= 0)
        return 0;
    // The table is compared by address, so only a path using exactly the default one has its
    // segments built directly in the loop below.
    if (ppath->procs != &default_path_procs) {
        // A path that does not store segments takes the lines one by one.
        for (int i = 0; i < count; i++) {
            int code = ppath->procs->add_line(ppath, points[i].x, points[i].y, notes);
            if (code < 0)
                return code;
        }
        return 0;
    }
    int code = qx_path_unshare(ppath);
    if (code < 0)
        return code;
    // Unsharing, the current-point check and the opening of a subpath are done once for the whole
    // run, which is what this saves over single calls.
    if ((code = open_subpath(ppath)) < 0)
        return code;
    qm_memory_t *smem = qm_memory_stable(ppath->memory);
    qx_segment *last = nullptr;
    for (int i = 0; i < count; i++) {
        fixed x = points[i].x, y = points[i].y;
        if (ppath->bbox_set && outside_bbox(ppath, x, y)) {
            code = qm_error_here(qm_error_rangecheck);
            break;
        }
        qx_segment *seg =
            static_cast<qx_segment *>(qm_alloc_struct(smem, &st_line, "qx_path_add_lines"));
        if (!seg) {
            code = qm_error_here(qm_error_VMerror);
            break;
        }
        append_segment(ppath, seg, s_line, notes, x, y);
        last = seg;
    }
    // After a failure partway the flags must still reflect the lines already appended. If the very
    // first point fails, the flags stay unchanged.
    if (last)
        ppath->state_flags = psf_last_draw;
    return code;
}

int qz_path_add_curve_notes(qx_path *ppath, fixed x1, fixed y1, fixed x2, fixed y2, fixed x3,
                            fixed y3, segment_notes notes)
{
    // The control points must lie in the box as well as the end point, so a curve can be refused
    // even if its drawn part would fit.
    if (ppath->bbox_set &&
        (outside_bbox(ppath, x1, y1) || outside_bbox(ppath, x2, y2) || outside_bbox(ppath, x3, y3)))
        qm_return_error(qm_error_rangecheck);
    int code;
    qx_segment *seg = begin_segment(ppath, &st_curve, "qx_path_add_curve", &code);
    if (!seg)
        return code;
    // The cast is valid because the object was allocated with the curve descriptor and therefore
    // has room for p1 and p2.
    qx_curve_segment *pc = static_cast<qx_curve_segment *>(seg);
    append_segment(ppath, pc, s_curve, notes, x3, y3);
    pc->p1 = {x1, y1};
    pc->p2 = {x2, y2};
    // Curves are counted both per subpath and per path, and the two totals have to be kept in
    // step.
    ppath->segments->subpath_current->curve_count++;
    ppath->curve_count++;
    ppath->state_flags = psf_last_draw;
    return 0;
}

int qx_path_add_curve_notes(qx_path *ppath, fixed x1, fixed y1, fixed x2, fixed y2, fixed x3,
                            fixed y3, segment_notes notes)
{
    return ppath->procs->add_curve(ppath, x1, y1, x2, y2, x3, y3, notes);
}

// a + trunc((b - a) x fraction), the difference and product in double, the
// sum modulo 2^32.
static fixed toward(fixed a, fixed b, double fraction)
{
    // The difference is taken in double since it may exceed the range of fixed. With fraction
    // 0.5523, going from 0 to 100 gives 55, and from 100 to 0 the step -55.23 is cut to -55,
    // giving 45.
    double d = std::trunc(((double)b - a) * fraction);
    return fixed_wrap_add(a, (fixed)(std::int64_t)d);
}

int qx_path_add_partial_arc_notes(qx_path *ppath, fixed x3, fixed y3, fixed xt, fixed yt,
                                  double fraction, segment_notes notes)
{
    // Each control point lies on the line from one end of the arc to the tangent intersection.
    // From (0, 0) to (100, 100) with the tangents meeting at (100, 0) and fraction 0.5523, they
    // are (55, 0) and (100, 45).
    fixed x0 = ppath->position.x, y0 = ppath->position.y;
    return qx_path_add_curve_notes(ppath, toward(x0, xt, fraction), toward(y0, yt, fraction),
                                   toward(x3, xt, fraction), toward(y3, yt, fraction), x3, y3,
                                   notes | sn_from_arc);
}

int qx_path_add_dash_notes(qx_path *ppath, fixed x, fixed y, fixed dx, fixed dy,
                           segment_notes notes)
{
    if (ppath->bbox_set && outside_bbox(ppath, x, y))
        qm_return_error(qm_error_rangecheck);
    int code;
    qx_segment *seg = begin_segment(ppath, &st_dash, "qx_dash_add_dash", &code);
    if (!seg)
        return code;
    qx_dash_segment *pd = static_cast<qx_dash_segment *>(seg);
    append_segment(ppath, pd, s_dash, notes, x, y);
    // The tangent is stored as given and does not move the current point, which becomes (x, y).
    pd->tangent = {dx, dy};
    ppath->state_flags = psf_last_draw;
    return 0;
}

int qz_path_close_subpath_notes(qx_path *ppath, segment_notes notes)
{
    // Closing a path with no open subpath succeeds and does nothing, so a second close in a row
    // has no effect.
    if (!(ppath->state_flags & psf_subpath_open))
        return 0;
    int code;
    // A close straight after a moveto has no subpath to end yet, so one is created; the result is
    // a start and a close at the same point.
    if (qx_path_last_is_moveto(ppath) && (code = qx_path_new_subpath(ppath)) < 0)
        return code;
    if ((code = qx_path_unshare(ppath)) < 0)
        return code;
    qx_line_close_segment *lp = qm_alloc_struct_t<qx_line_close_segment>(
        qm_memory_stable(ppath->memory), &st_line_close, "qx_path_close_subpath");
    if (!lp)
        qm_return_error(qm_error_VMerror);
    qx_subpath *sub = ppath->segments->subpath_current;
    // The close ends at the subpath's start point, and append_segment makes that the current
    // position.
    append_segment(ppath, lp, s_line_close, notes, sub->pt.x, sub->pt.y);
    lp->sub = sub;
    sub->is_closed = 1;
    ppath->state_flags = psf_last_closepath;
    return 0;
}

int qx_path_close_subpath_notes(qx_path *ppath, segment_notes notes)
{
    return ppath->procs->close_subpath(ppath, notes);
}

int qx_path_pop_close_notes(qx_path *ppath, segment_notes notes)
{
    qx_subpath *sub = qx_path_current_subpath(ppath);
    // This is checked before unsharing, so a path that does not qualify is not copied needlessly.
    if (!sub || sub->last->type != s_line)
        qm_return_error(qm_error_unknownerror);
    int code = qx_path_unshare(ppath);
    if (code < 0)
        return code;
    // Unsharing may have replaced the chain, so the subpath is looked up again; otherwise the line
    // would be cut from the other users' segments.
    sub = ppath->segments->subpath_current;
    qx_segment *line = sub->last;
    // A line has a predecessor in its subpath, at least the start itself, so last remains valid
    // even when the only line is removed.
    sub->last = line->prev;
    line->prev->next = nullptr;
    // A box that covered the removed line is recomputed from scratch.
    if (ppath->box_last == line)
        ppath->box_last = nullptr;
    qm_free_object(qm_memory_stable(ppath->memory), line, "qx_path_pop_close_subpath");
    return qx_path_close_subpath_notes(ppath, notes);
}

int qx_path_add_rectangle(qx_path *ppath, fixed x0, fixed y0, fixed x1, fixed y1)
{
    int code;
    // The corners run from (x0, y0) along the y edge first, and the fourth side comes from the
    // close. Segments added before a failure stay in the path.
    if ((code = qx_path_add_point(ppath, x0, y0)) < 0 ||
        (code = qx_path_add_line_notes(ppath, x0, y1, sn_none)) < 0 ||
        (code = qx_path_add_line_notes(ppath, x1, y1, sn_none)) < 0 ||
        (code = qx_path_add_line_notes(ppath, x1, y0, sn_none)) < 0 ||
        (code = qx_path_close_subpath_notes(ppath, sn_none)) < 0)
        return code;
    return 0;
}

int qx_path_add_char_path(qx_path *to, qx_path *from, int mode)
{
    int code;
    qm_fixed_rect bbox;
    switch (mode) {
    case 1: {
        qm_fixed_point pt;
        // Only the glyph's current point is carried over as a moveto, and from keeps its contents
        // in this mode.
        if ((code = qx_path_current_point(from, &pt)) < 0)
            return code;
        return qx_path_add_point(to, pt.x, pt.y);
    }
    case 2:
    case 3:
        return qx_path_add_path(to, from);
    case 4:
        // The glyph is replaced by one line between opposite corners of its box, then from is
        // emptied at the end of the function. On an error from is left as it is.
        if ((code = qx_path_bbox(from, &bbox)) < 0 ||
            (code = qx_path_add_point(to, bbox.p.x, bbox.p.y)) < 0 ||
            (code = qx_path_add_line_notes(to, bbox.q.x, bbox.q.y, sn_none)) < 0)
            return code;
        break;
    case 5:
        if ((code = qx_path_bbox(from, &bbox)) < 0 ||
            (code = qx_path_add_rectangle(to, bbox.p.x, bbox.p.y, bbox.q.x, bbox.q.y)) < 0)
            return code;
        break;
    default:
        break;
    }
    return qx_path_new(from);
}

int qx_path_add_path(qx_path *to, qx_path *from)
{
    int code;
    // Nodes are moved, not copied: from gives its chain away and to's tail is relinked. Both must
    // therefore be private, or other users of either holder would see their paths change.
    if ((code = qx_path_unshare(from)) < 0 || (code = qx_path_unshare(to)) < 0)
        return code;
    qx_subpath *first = qx_path_first_subpath(from);
    if (first) {
        qx_subpath *cur = qx_path_current_subpath(to);
        if (cur) {
            // Linking the one joint is enough, since from's subpaths are already chained to each
            // other.
            cur->last->next = first;
            first->prev = cur->last;
        } else {
            to->segments->subpath_first = first;
        }
        to->segments->subpath_current = from->segments->subpath_current;
        to->subpath_count += from->subpath_count;
        to->curve_count += from->curve_count;
    }
    // Position and flags are taken over even when from has no subpath, so a moveto still pending
    // in from becomes pending in to.
    to->position = from->position;
    to->state_flags = from->state_flags;
    // The nodes now belong to to, so from's holder is only cleared; freeing its chain here would
    // destroy to's segments.
    qx_path_init_contents(from);
    return 0;
}

// ---- State flags -------------------------------------------------------------

std::uint8_t qz_path_state_flags(qx_path *ppath, std::uint8_t flags)
{
    std::uint8_t old = ppath->state_flags;
    ppath->state_flags = flags;
    return old;
}

std::uint8_t qx_path_get_state_flags(qx_path *ppath)
{
    // The table has one procedure that sets the flags and returns the old ones. Reading therefore
    // sets them to 0 for a moment and puts them back on the next line.
    std::uint8_t flags = ppath->procs->state_flags(ppath, 0);
    ppath->procs->state_flags(ppath, flags);
    return flags;
}

void qx_path_set_state_flags(qx_path *ppath, std::uint8_t flags)
{
    ppath->procs->state_flags(ppath, flags);
}

bool qx_path_is_drawing(const qx_path *ppath) { return (ppath->state_flags & psf_is_drawing) != 0; }

// ---- Bounding-box accumulator ----------------------------------------------

static void bbox_fold(qx_path *ppath, fixed x, fixed y)
{
    // The first point sets both corners, so the box does not include the origin left by the
    // initialisation. Later points widen it: a box from (2, 2) to (5, 5) folded with (7, 1)
    // becomes (2, 1) to (7, 5).
    if (!ppath->bbox_set) {
        ppath->bbox.p = ppath->bbox.q = {x, y};
        ppath->bbox_set = 1;
        return;
    }
    if (x < ppath->bbox.p.x)
        ppath->bbox.p.x = x;
    if (x > ppath->bbox.q.x)
        ppath->bbox.q.x = x;
    if (y < ppath->bbox.p.y)
        ppath->bbox.p.y = y;
    if (y > ppath->bbox.q.y)
        ppath->bbox.q.y = y;
}

int qz_path_bbox_add_point(qx_path *ppath, fixed x, fixed y)
{
    // Only the position is recorded; the box is widened by lines and curves.
    ppath->position = {x, y};
    ppath->state_flags |= psf_position_valid;
    return 0;
}

int qz_path_bbox_add_line_notes(qx_path *ppath, fixed x, fixed y, segment_notes)
{
    bbox_fold(ppath, x, y);
    ppath->position = {x, y};
    ppath->state_flags |= psf_position_valid;
    return 0;
}

int qz_path_bbox_add_curve_notes(qx_path *ppath, fixed x1, fixed y1, fixed x2, fixed y2, fixed x3,
                                 fixed y3, segment_notes)
{
    // A Bezier curve lies within the hull of its end and control points, so folding in the control
    // points covers it without solving for extremes. The box may be larger than the curve itself.
    bbox_fold(ppath, x1, y1);
    bbox_fold(ppath, x2, y2);
    bbox_fold(ppath, x3, y3);
    ppath->position = {x3, y3};
    ppath->state_flags |= psf_position_valid;
    return 0;
}

// A close adds nothing to the box and leaves the position and flags unchanged.
int qz_path_bbox_close_subpath_notes(qx_path *, segment_notes) { return 0; }
