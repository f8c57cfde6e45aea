// Reading paths: points, boxes, the rectangle test, moving and scaling a path
// as a whole, reversal, enumeration and the long-segment test.
#include "gfx/path.h"

#include "base/errors.h"
#include "base/lib_ctx.h"

// Answers questions about a path and changes it as a whole by walking one linked list of segments,
// in which an s_start node opens a subpath and next and prev run on across subpath boundaries. A
// trailing moveto has no node and is known only from the path's position, so reversal and
// enumeration treat it apart from the list. The box code caches its result in bbox and box_last,
// and moving or scaling carries that cache along with the points. Reversal follows the prev links
// and feeds the path-building calls of the destination. Enumeration must be initialised first;
// after that a cursor steps forward through the list and can be backed up.
int qx_path_current_point(const qx_path *ppath, qm_fixed_point *ppt)
{
    if (!(ppath->state_flags & psf_position_valid))
        qm_return_error(qm_error_nocurrentpoint);
    *ppt = ppath->position;
    return 0;
}

int qx_path_subpath_start_point(const qx_path *ppath, qm_fixed_point *ppt)
{
    const qx_subpath *sub = qx_path_current_subpath(ppath);
    if (!sub)
        qm_return_error(qm_error_nocurrentpoint);
    *ppt = sub->pt;
    return 0;
}

// Grows the box just enough to include pt. The box must already hold a real point, because there
// is no marker for an empty box.
static void widen(qm_fixed_rect *box, qm_fixed_point pt)
{
    if (pt.x < box->p.x)
        box->p.x = pt.x;
    if (pt.x > box->q.x)
        box->q.x = pt.x;
    if (pt.y < box->p.y)
        box->p.y = pt.y;
    if (pt.y > box->q.y)
        box->q.y = pt.y;
}

// Gets the box incrementally: box_last marks the last segment already counted, so a call after
// appending visits just the new segments. This relies on counted points staying put; code that
// edits them in place must adjust bbox too.
int qx_path_bbox(qx_path *ppath, qm_fixed_rect *pbox)
{
    if (ppath->bbox_accurate) {
        *pbox = ppath->bbox;
        return 0;
    }
    const qx_subpath *first = qx_path_first_subpath(ppath);
    if (!first) {
        // Without segments the path is either a lone moveto, whose box is that single point, or
        // has no point at all. In the second case the box is zeroed before the error is returned.
        if (!(ppath->state_flags & psf_position_valid)) {
            *pbox = {{0, 0}, {0, 0}};
            qm_return_error(qm_error_nocurrentpoint);
        }
        pbox->p = pbox->q = ppath->position;
        return 0;
    }
    qx_segment *last = ppath->segments->subpath_current->last;
    if (ppath->box_last == last) {
        *pbox = ppath->bbox;
        return 0;
    }
    qm_fixed_rect box;
    const qx_segment *seg;
    if (ppath->box_last) {
        box = ppath->bbox;
        seg = ppath->box_last->next;
    } else {
        // Seeding from the first point rather than from zero keeps the origin out of the box of a
        // path that lies elsewhere.
        box.p = box.q = first->pt;
        seg = first->next;
    }
    // Only ever widened: everything up to box_last is already in the box.
    for (; seg; seg = seg->next) {
        if (seg->type == s_curve) {
            // A Bezier curve stays within the hull of its end and control points, so widening by
            // these encloses it, though perhaps loosely: y values 0, 10, 10, 0 give a top of 10
            // while the curve reaches 7.5.
            const qx_curve_segment *pc = static_cast<const qx_curve_segment *>(seg);
            widen(&box, pc->p1);
            widen(&box, pc->p2);
        }
        widen(&box, seg->pt);
    }
    ppath->bbox = box;
    ppath->box_last = last;
    *pbox = box;
    return 0;
}

// A declared box wins over the computed one and is returned without looking at the segments.
int qx_path_bbox_set(qx_path *ppath, qm_fixed_rect *pbox)
{
    if (ppath->bbox_set) {
        *pbox = ppath->bbox;
        return 0;
    }
    return qx_path_bbox(ppath, pbox);
}

bool qx_path_has_curves(const qx_path *ppath) { return ppath->curve_count != 0; }

bool qx_path_is_void(const qx_path *ppath)
{
    return ppath->segments && !ppath->segments->subpath_first;
}

// Stricter than void: a path holding just a moveto is void but not null, since its position is
// valid.
bool qx_path_is_null(const qx_path *ppath)
{
    return qx_path_is_void(ppath) && !(ppath->state_flags & psf_position_valid);
}

static bool ends_subpath(const qx_segment *seg) { return !seg || seg->type == s_start; }

// Matches the points of one subpath against an axis-parallel rectangle and returns how it was
// closed. pbox and ppnext are written only on a match, so a caller must test for prt_none before
// reading them.
int qx_subpath_is_rectangular(const qx_subpath *sub, qm_fixed_rect *pbox, const qx_subpath **ppnext)
{
    if (sub->curve_count)
        return prt_none;
    const qx_segment *s1 = sub->next;
    if (ends_subpath(s1))
        return prt_none;
    const qx_segment *s2 = s1->next;
    if (ends_subpath(s2))
        return prt_none;
    const qx_segment *s3 = s2->next;
    if (ends_subpath(s3))
        return prt_none;
    qm_fixed_point s = sub->pt, p1 = s1->pt, p2 = s2->pt, p3 = s3->pt;
    const qx_segment *after = s3->next;
    int kind;
    // Three lines and then the end of the subpath leave the fourth side undrawn, which is
    // prt_open. A fourth line must return exactly to the start; it counts as prt_fake_closed if
    // the subpath ends there and as prt_closed if a closing segment follows.
    if (ends_subpath(after)) {
        kind = prt_open;
    } else if (after->type == s_line) {
        if (after->pt.x != s.x || after->pt.y != s.y)
            return prt_none;
        const qx_segment *more = after->next;
        if (ends_subpath(more)) {
            kind = prt_fake_closed;
        } else if (more->type == s_line) {
            return prt_none;
        } else {
            kind = prt_closed;
            // Step on to the closing segment, so that the search for the next subpath starts from
            // there.
            after = more;
        }
    } else {
        kind = prt_closed;
    }
    // The two alternatives are a first side that is vertical or horizontal. For (0,0), (0,5),
    // (8,5), (8,0) the first one holds: x 0 = 0, y 5 = 5, x 8 = 8, y 0 = 0. Comparison is exact,
    // and a rectangle of zero width or height passes as well.
    bool rect = (s.x == p1.x && p1.y == p2.y && p2.x == p3.x && p3.y == s.y) ||
                (s.x == p3.x && p3.y == p2.y && p2.x == p1.x && p1.y == s.y);
    if (!rect)
        return prt_none;
    // The start and the second point after it are opposite corners, so they alone give the box:
    // (0,0) and (8,5) above. The comparisons make the result independent of drawing direction.
    pbox->p.x = s.x < p2.x ? s.x : p2.x;
    pbox->p.y = s.y < p2.y ? s.y : p2.y;
    pbox->q.x = s.x > p2.x ? s.x : p2.x;
    pbox->q.y = s.y > p2.y ? s.y : p2.y;
    // In the open and fake-closed cases of a last subpath this ends with null; otherwise it stops
    // at the next s_start node.
    const qx_segment *next = after;
    while (next && next->type != s_start)
        next = next->next;
    *ppnext = static_cast<const qx_subpath *>(next);
    return kind;
}

int qx_path_is_rectangular(const qx_path *ppath, qm_fixed_rect *pbox)
{
    // Needed just to satisfy the call; with a single subpath nothing follows that would be of
    // interest.
    const qx_subpath *next;
    if (ppath->subpath_count != 1)
        return prt_none;
    return qx_subpath_is_rectangular(qx_path_first_subpath(ppath), pbox, &next);
}

static void translate_point(qm_fixed_point *pt, fixed dx, fixed dy)
{
    pt->x = fixed_wrap_add(pt->x, dx);
    pt->y = fixed_wrap_add(pt->y, dy);
}

int qx_path_translate(qx_path *ppath, fixed dx, fixed dy)
{
    // The cached box moves with the points, so the next box query need not start over.
    if (ppath->box_last) {
        translate_point(&ppath->bbox.p, dx, dy);
        translate_point(&ppath->bbox.q, dx, dy);
    }
    if (ppath->state_flags & psf_position_valid)
        translate_point(&ppath->position, dx, dy);
    for (qx_segment *seg = qx_path_first_subpath(ppath); seg; seg = seg->next) {
        if (seg->type == s_curve) {
            qx_curve_segment *pc = static_cast<qx_curve_segment *>(seg);
            translate_point(&pc->p1, dx, dy);
            translate_point(&pc->p2, dx, dy);
        }
        translate_point(&seg->pt, dx, dy);
    }
    return 0;
}

// One coordinate times 2^e, kept 1000 pixels inside the fixed range.
static fixed scale_exp2(fixed v, int e)
{
    if (e <= 0) {
        // A shift by 32 or more is undefined for a 32-bit value, so the count stops at 31. The
        // right shift rounds down, not toward zero: -5 with e = -1 becomes -3.
        int n = -e > 31 ? 31 : -e;
        return v >> n;
    }
    if (e > 31)
        e = 31;
    // Clamping before the shift keeps the result in range. With e = 3 the limit is an eighth of
    // max_fixed_clamped, and shifting it back by 3 cannot exceed that maximum.
    fixed limit = max_fixed_clamped >> e;
    if (v > limit)
        v = limit;
    else if (v < -limit)
        v = -limit;
    // Shifted as unsigned because a left shift of a negative signed value is undefined before
    // C++20.
    return (fixed)((ufixed)v << e);
}

void qx_point_scale_exp2(qm_fixed_point *pt, int sx, int sy)
{
    pt->x = scale_exp2(pt->x, sx);
    pt->y = scale_exp2(pt->y, sy);
}

void qx_rect_scale_exp2(qm_fixed_rect *pr, int sx, int sy)
{
    qx_point_scale_exp2(&pr->p, sx, sy);
    qx_point_scale_exp2(&pr->q, sx, sy);
}

// Scales x and y by separate powers of two. The box and position belong to this path object and
// are scaled in any case; with segments_shared the nodes are left alone, as scaling them again
// through a second path would apply the factor twice.
int qx_path_scale_exp2_shared(qx_path *ppath, int log2_scale_x, int log2_scale_y,
                              bool segments_shared)
{
    qx_rect_scale_exp2(&ppath->bbox, log2_scale_x, log2_scale_y);
    qx_point_scale_exp2(&ppath->position, log2_scale_x, log2_scale_y);
    if (segments_shared)
        return 0;
    for (qx_segment *seg = qx_path_first_subpath(ppath); seg; seg = seg->next) {
        if (seg->type == s_curve) {
            qx_curve_segment *pc = static_cast<qx_curve_segment *>(seg);
            qx_point_scale_exp2(&pc->p1, log2_scale_x, log2_scale_y);
            qx_point_scale_exp2(&pc->p2, log2_scale_x, log2_scale_y);
        }
        qx_point_scale_exp2(&seg->pt, log2_scale_x, log2_scale_y);
    }
    return 0;
}

// The subpath start that a segment belongs to.
static const qx_subpath *subpath_of(const qx_segment *seg)
{
    while (seg && seg->type != s_start)
        seg = seg->prev;
    return static_cast<const qx_subpath *>(seg);
}

static int bad_segment_type(const qx_path *ppath, const qx_segment *seg, const char *what)
{
    qm_lprintf(ppath->memory, "bad type %x in %s!\n", (unsigned)seg->type, what);
    qm_return_error(qm_error_Fatal);
}

// Emits the subpaths last to first, each from its last segment back to its start. An error returns
// at once and leaves in the destination what was added so far, so the caller has to dispose of it.
static int path_reverse(const qx_path *from, qx_path *to, bool append)
{
    const qx_subpath *psub = qx_path_current_subpath(from);
    int code;
    if (!psub) {
        if (qx_path_last_is_moveto(from))
            return qx_path_add_point(to, from->position.x, from->position.y);
        return 0;
    }
    for (; psub; psub = subpath_of(psub->prev)) {
        const qx_segment *pseg = psub->last;
        // An open subpath begins at its old end point, reached by a line when appending and by a
        // moveto otherwise. A closed one gets its starting point from its s_line_close segment
        // below.
        if (!psub->is_closed) {
            code = append ? qx_path_add_line_notes(to, pseg->pt.x, pseg->pt.y, sn_none)
                          : qx_path_add_point(to, pseg->pt.x, pseg->pt.y);
            if (code < 0)
                return code;
        }
        // Notes of the segment that followed in the source: for the last
        // segment, the first one after the start.
        segment_notes prev_notes = sn_none;
        if (psub->last != psub)
            prev_notes = psub->next->notes;
        for (; pseg != psub; pseg = pseg->prev) {
            segment_notes notes = (prev_notes & sn_not_first) | (pseg->notes & ~sn_not_first);
            const qm_fixed_point pt = pseg->prev->pt;
            switch (pseg->type) {
            case s_line:
                code = qx_path_add_line_notes(to, pt.x, pt.y, notes);
                break;
            case s_curve: {
                const qx_curve_segment *pc = static_cast<const qx_curve_segment *>(pseg);
                // Running the curve backwards swaps its control points and ends at the point where
                // it used to begin.
                code = qx_path_add_curve_notes(to, pc->p2.x, pc->p2.y, pc->p1.x, pc->p1.y, pt.x,
                                               pt.y, notes);
                break;
            }
            case s_line_close:
                // The closing segment is visited first and becomes the new moveto. A, B, C, close
                // turns into a moveto to C, lines to B and A, and a close back to C.
                code = qx_path_add_point(to, pt.x, pt.y);
                break;
            default:
                return bad_segment_type(from, pseg, "qx_path_copy_reversed");
            }
            if (code < 0)
                return code;
            prev_notes = pseg->notes;
        }
        if (psub->is_closed) {
            segment_notes notes = (prev_notes & sn_not_first) | (psub->notes & ~sn_not_first);
            if ((code = qx_path_close_subpath_notes(to, notes)) < 0)
                return code;
        }
    }
    return 0;
}

int qx_path_copy_reversed(const qx_path *from, qx_path *to)
{
    return path_reverse(from, to, false);
}

int qx_path_append_reversed(const qx_path *from, qx_path *to)
{
    return path_reverse(from, to, true);
}

// Tells whether the x or y difference between the ends of a segment overflows the fixed type.
// Starts are skipped because the gap between two subpaths is not a drawn segment.
bool qx_path_has_long_segments(const qx_path *ppath)
{
    const qx_segment *seg = qx_path_first_subpath(ppath);
    for (; seg; seg = seg->next) {
        if (seg->type == s_start)
            continue;
        const qm_fixed_point a = seg->prev->pt, b = seg->pt;
        if (qx_check_fixed_diff_overflow(a.x, b.x) || qx_check_fixed_diff_overflow(a.y, b.y))
            return true;
    }
    return false;
}

// ---- Enumeration -----------------------------------------------------------

namespace {

// Reports the three traced pointers by index; null ends the enumeration. A pointer added here must
// also be relocated in path_enum_reloc_ptrs, or it would go stale when objects move.
qm_ptr_type_t path_enum_enum_ptrs(const qm_memory_t *, const void *vptr, uint, int index,
                                  enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    const qm_path_enum *pe = static_cast<const qm_path_enum *>(vptr);
    const void *ptrs[] = {pe->pseg, pe->path, pe->copied_path};
    if (index < 0 || index >= 3)
        return nullptr;
    pep->ptr = ptrs[index];
    pep->size = 0;
    return &ptr_struct_procs;
}

void path_enum_reloc_ptrs(void *vptr, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    qm_path_enum *pe = static_cast<qm_path_enum *>(vptr);
    auto reloc = [gcst](const void *p) { return gcst->procs->reloc_struct_ptr(p, gcst); };
    pe->pseg = static_cast<const qx_segment *>(reloc(pe->pseg));
    pe->path = static_cast<const qx_path *>(reloc(pe->path));
    pe->copied_path = static_cast<qx_path *>(reloc(pe->copied_path));
}

}  // namespace

const qm_memory_struct_type_t st_path_enum = {
    sizeof(qm_path_enum), "qm_path_enum",       nullptr, nullptr,
    path_enum_enum_ptrs,  path_enum_reloc_ptrs, nullptr, nullptr};

qm_path_enum *qm_path_enum_alloc(qm_memory_t *mem, client_name_t cname)
{
    qm_path_enum *penum = qm_alloc_struct_t<qm_path_enum>(mem, &st_path_enum, cname);
    if (penum) {
        penum->memory = mem;
        penum->mat = qm_identity_matrix;
        // Null pointers let the collector trace the object before it has been initialised.
        penum->pseg = nullptr;
        penum->path = nullptr;
        penum->copied_path = nullptr;
        penum->moveto_done = 0;
        penum->notes = 0;
    }
    return penum;
}

// Clears memory and copied_path but leaves the matrix alone, so a caller that needs them must set
// them after this call. The path is referenced, not copied, and must outlive the enumeration.
int qx_path_enum_init(qm_path_enum *penum, const qx_path *ppath)
{
    penum->memory = nullptr;
    penum->copied_path = nullptr;
    penum->path = ppath;
    penum->pseg = qx_path_first_subpath(ppath);
    penum->moveto_done = 0;
    penum->notes = sn_none;
    return 0;
}

int qx_path_enum_next(qm_path_enum *penum, qm_fixed_point ppts[3])
{
    const qx_segment *pseg = penum->pseg;
    if (!pseg) {
        const qx_path *ppath = penum->path;
        // The list is used up, but a trailing moveto still has to be reported; moveto_done makes
        // sure this happens once, after which the result is qs_pe_done.
        if (qx_path_last_is_moveto(ppath) && !penum->moveto_done) {
            penum->moveto_done = 1;
            penum->notes = sn_none;
            ppts[0] = ppath->position;
            return qs_pe_moveto;
        }
        return qs_pe_done;
    }
    // The cursor advances before the type is examined, so even a bad segment is passed over once
    // reported.
    penum->pseg = pseg->next;
    penum->notes = pseg->notes;
    switch (pseg->type) {
    case s_start:
        ppts[0] = pseg->pt;
        return qs_pe_moveto;
    case s_line:
        ppts[0] = pseg->pt;
        return qs_pe_lineto;
    case s_line_close:
        ppts[0] = pseg->pt;
        return qs_pe_closepath;
    case s_curve: {
        const qx_curve_segment *pc = static_cast<const qx_curve_segment *>(pseg);
        ppts[0] = pc->p1;
        ppts[1] = pc->p2;
        ppts[2] = pc->pt;
        return qs_pe_curveto;
    }
    default:
        return bad_segment_type(penum->path, pseg, "qx_path_enum_next");
    }
}

segment_notes qx_path_enum_notes(const qm_path_enum *penum) { return (segment_notes)penum->notes; }

// Steps the cursor back one element, so that the next call returns it again; 0 means there is
// nothing before it. The stored notes are not restored.
int qx_path_enum_backup(qm_path_enum *penum)
{
    if (penum->pseg) {
        const qx_segment *prev = penum->pseg->prev;
        if (!prev)
            return 0;
        penum->pseg = prev;
        return 1;
    }
    // At the end of the list a reported trailing moveto is the most recent element and is undone
    // first; only then does the cursor go back to the last real segment.
    if (penum->moveto_done) {
        penum->moveto_done = 0;
        return 1;
    }
    const qx_subpath *cur = qx_path_current_subpath(penum->path);
    if (!cur)
        return 0;
    penum->pseg = cur->last;
    return 1;
}
