// Clip-path records, their rectangle lists and path chains: making, sharing,
// assignment, setting a rectangle and the simple queries.
#include "gfx/clip_path.h"

#include <climits>
#include <cstdint>

#include "base/errors.h"
#include "base/lib_ctx.h"

// ---- Structure descriptors --------------------------------------------------

namespace {

// Builds, shares and changes clips, each made of a fixed-point box, a counted holder of pixel
// rectangles and a counted chain of paths. A stack clip starts with the holder embedded in its own
// record; preserving assignment moves that list to a heap holder so that two clips can own it.
// Setting a rectangle and copying both begin with cpath_private_list, so other owners of the old
// holder keep their rectangles, and then fill the list they got. At most one rectangle is held in
// single, with head and tail null; longer lists are linked.
const qm_ptr_element_t clip_rect_ptrs[] = {
    {qm_ptr_kind_struct, offsetof(clip_rect, next)},
    {qm_ptr_kind_struct, offsetof(clip_rect, prev)},
};
const qm_struct_ptr_table_t clip_rect_table = {2, 0, nullptr, clip_rect_ptrs};

const qm_ptr_element_t clip_rect_list_ptrs[] = {
    {qm_ptr_kind_struct, offsetof(qx_clip_rect_list, list.head)},
    {qm_ptr_kind_struct, offsetof(qx_clip_rect_list, list.tail)},
    {qm_ptr_kind_struct, offsetof(qx_clip_rect_list, list.single.next)},
    {qm_ptr_kind_struct, offsetof(qx_clip_rect_list, list.single.prev)},
};
// The leading count must match the number of entries in the array, here 4, or the collector misses
// a pointer.
const qm_struct_ptr_table_t clip_rect_list_table = {4, 0, nullptr, clip_rect_list_ptrs};

const qm_ptr_element_t cpath_path_list_ptrs[] = {
    {qm_ptr_kind_struct, offsetof(qm_cpath_list, path.segments)},
    {qm_ptr_kind_struct, offsetof(qm_cpath_list, next)},
};
const qm_struct_ptr_table_t cpath_path_list_table = {2, 0, nullptr, cpath_path_list_ptrs};

// rect_list points into the record itself for a stack list; the collector
// treats such interior pointers as pointers to the record.
const qm_ptr_element_t clip_path_ptrs[] = {
    {qm_ptr_kind_struct, offsetof(qx_clip_path, path.segments)},
    {qm_ptr_kind_struct, offsetof(qx_clip_path, rect_list)},
    {qm_ptr_kind_struct, offsetof(qx_clip_path, path_list)},
};
const qm_struct_ptr_table_t clip_path_table = {3, 0, nullptr, clip_path_ptrs};

}  // namespace

const qm_memory_struct_type_t st_clip_rect =
    qm_st_basic(sizeof(clip_rect), "clip_rect", &clip_rect_table);
const qm_memory_struct_type_t st_clip_rect_list =
    qm_st_basic(sizeof(qx_clip_rect_list), "clip_rect_list", &clip_rect_list_table);
const qm_memory_struct_type_t st_cpath_path_list =
    qm_st_basic(sizeof(qm_cpath_list), "qm_cpath_list", &cpath_path_list_table);
const qm_memory_struct_type_t st_clip_path =
    qm_st_basic(sizeof(qx_clip_path), "clip_path", &clip_path_table);

// ---- Rectangle lists --------------------------------------------------------

void qx_clip_list_init(clip_list *clp)
{
    // Nothing is freed here. Use it on a new list, or on one whose rectangles were freed or handed
    // to another list by structure copy.
    clp->single.next = clp->single.prev = nullptr;
    clp->single.ymin = INT_MIN;
    clp->single.ymax = INT_MAX;
    clp->single.xmin = clp->single.xmax = 0;
    clp->single.to_visit = 0;
    clp->head = clp->tail = nullptr;
    clp->xmin = clp->xmax = 0;
    clp->count = 0;
}

void qx_clip_list_free(clip_list *clp, qm_memory_t *mem)
{
    // Walking back from tail also releases a list that clip_list_copy has only half built. A list
    // held in single has a null tail and is just re-initialised.
    clip_rect *rp = clp->tail;
    while (rp) {
        clip_rect *prev = rp->prev;
        qm_free_object(mem, rp, "qx_clip_list_free");
        rp = prev;
    }
    qx_clip_list_init(clp);
}

// Gives to (empty) a copy of from's rectangles allocated from mem; on
// failure to is left empty and the result is VMerror.
static int clip_list_copy(clip_list *to, const clip_list *from, qm_memory_t *mem)
{
    qx_clip_list_init(to);
    // This is the whole copy for a list of at most one rectangle: its head is null, so the loop
    // does nothing.
    to->single = from->single;
    to->single.next = to->single.prev = nullptr;
    for (const clip_rect *rp = from->head; rp; rp = rp->next) {
        clip_rect *nr = qm_alloc_struct_t<clip_rect>(mem, &st_clip_rect, "qx_cpath_copy");
        if (!nr) {
            qx_clip_list_free(to, mem);
            qm_return_error(qm_error_VMerror);
        }
        *nr = *rp;
        // The copied links point into from's list, so both are replaced. The tail moves only when
        // the new rectangle is linked in, which lets qx_clip_list_free clean up if the next
        // allocation fails.
        nr->next = nullptr;
        nr->prev = to->tail;
        if (to->tail)
            to->tail->next = nr;
        else
            to->head = nr;
        to->tail = nr;
    }
    to->xmin = from->xmin;
    to->xmax = from->xmax;
    to->count = from->count;
    return 0;
}

// For a holder embedded in a clip record: the rectangles go, but the holder's storage belongs to
// the record.
void rc_free_cpath_list_local(qm_memory_t *mem, void *vrlist, client_name_t)
{
    qx_clip_rect_list *rlist = static_cast<qx_clip_rect_list *>(vrlist);
    qx_clip_list_free(&rlist->list, mem);
}

void rc_free_cpath_list(qm_memory_t *mem, void *vrlist, client_name_t cname)
{
    rc_free_cpath_list_local(mem, vrlist, cname);
    qm_free_object(mem, vrlist, cname);
}

// Each link owns a reference to the next, so freeing the head runs down the chain until a link is
// still held elsewhere. In a chain A, B, C where another clip also holds B, freeing A takes B from
// 2 to 1, and B and C stay.
void rc_free_cpath_path_list(qm_memory_t *mem, void *vplist, client_name_t cname)
{
    qm_cpath_list *plist = static_cast<qm_cpath_list *>(vplist);
    rc_decrement(plist->next, cname);
    qx_path_free(&plist->path, cname);
    qm_free_object(mem, plist, cname);
}

// The list inside is not set up here. Until it is, an error path must free the holder with
// qm_free_object, because rc_free_cpath_list would walk an unset tail.
int cpath_alloc_list(qx_clip_rect_list **pplist, qm_memory_t *mem, client_name_t cname)
{
    qx_clip_rect_list *rlist = qm_alloc_struct_t<qx_clip_rect_list>(mem, &st_clip_rect_list, cname);
    if (!rlist)
        qm_return_error(qm_error_VMerror);
    rc_init_free(rlist, mem, 1, rc_free_cpath_list);
    *pplist = rlist;
    return 0;
}

// ---- Making and freeing ------------------------------------------------------

static bool uses_local_list(const qx_clip_path *pcpath)
{
    return pcpath->rect_list == &pcpath->local_list;
}

// A clip path whose outline segments or rectangles are held in its own
// record cannot be shared: the sharer would point into that record.
static int check_shareable(const qx_clip_path *shared)
{
    if (shared->path.segments == &shared->path.local_segments || uses_local_list(shared)) {
        qm_lprintf(shared->path.memory, "Attempt to share (local) segments of clip path%s!\n",
                   qm_debug_address(shared).text);
        qm_return_error(qm_error_Fatal);
    }
    return 0;
}

// A stack clip passes 1, the reference its rect_list holds when it starts empty. A contained clip
// passes 0, since its rect_list points to another holder.
static void init_local_list(qx_clip_path *pcpath, qm_memory_t *mem, std::int32_t count)
{
    rc_init_free(&pcpath->local_list, mem, count, rc_free_cpath_list_local);
    qx_clip_list_init(&pcpath->local_list.list);
}

// The empty box: count 1, the single rectangle (0, 0)-(0, 0).
static void cpath_init_empty(qx_clip_path *pcpath)
{
    qm_fixed_rect zero = {{0, 0}, {0, 0}};
    pcpath->path_list = nullptr;
    pcpath->rule = qx_rule_winding_number;
    cpath_init_rectangle(pcpath, &zero);
}

// The shared parts of a copied record each gain a reference.
static void share_contents(qx_clip_path *pcpath, const qx_clip_path *shared)
{
    // Only pointers are copied and counted, so check_shareable must have passed first: a holder
    // inside shared's record would dangle once that record is gone.
    pcpath->rect_list = shared->rect_list;
    rc_increment(pcpath->rect_list);
    pcpath->path_list = shared->path_list;
    rc_increment(pcpath->path_list);
    pcpath->inner_box = shared->inner_box;
    pcpath->outer_box = shared->outer_box;
    pcpath->path_valid = shared->path_valid;
    pcpath->id = shared->id;
    pcpath->rule = shared->rule;
}

int qx_cpath_init_local_shared(qx_clip_path *pcpath, const qx_clip_path *shared, qm_memory_t *mem)
{
    if (shared) {
        int code = check_shareable(shared);
        if (code < 0)
            return code;
        code = qx_path_init_local_shared(&pcpath->path, &shared->path, mem);
        if (code < 0)
            return code;
        init_local_list(pcpath, mem, 1);
        share_contents(pcpath, shared);
        return 0;
    }
    qx_path_init_local(&pcpath->path, mem);
    init_local_list(pcpath, mem, 1);
    pcpath->rect_list = &pcpath->local_list;
    cpath_init_empty(pcpath);
    return 0;
}

// Unlike a stack clip, an empty contained clip gets a heap holder, so its rectangle list can be
// shared from the start.
int qx_cpath_init_contained_shared(qx_clip_path *pcpath, const qx_clip_path *shared,
                                   qm_memory_t *mem, client_name_t cname)
{
    if (shared) {
        int code = check_shareable(shared);
        if (code < 0)
            return code;
        code = qx_path_init_contained_shared(&pcpath->path, &shared->path, mem, cname);
        if (code < 0)
            return code;
        init_local_list(pcpath, mem, 0);
        share_contents(pcpath, shared);
        return 0;
    }
    int code = cpath_alloc_list(&pcpath->rect_list, mem, cname);
    if (code < 0)
        return code;
    code = qx_path_init_contained_shared(&pcpath->path, nullptr, mem, cname);
    if (code < 0) {
        // Freed directly and not through its count, as the list inside is still unset.
        qm_free_object(mem, pcpath->rect_list, cname);
        pcpath->rect_list = nullptr;
        return code;
    }
    init_local_list(pcpath, mem, 0);
    cpath_init_empty(pcpath);
    return 0;
}

qx_clip_path *qx_cpath_alloc_shared(const qx_clip_path *shared, qm_memory_t *mem,
                                    client_name_t cname)
{
    qx_clip_path *pcpath = qm_alloc_struct_t<qx_clip_path>(mem, &st_clip_path, cname);
    if (!pcpath)
        return nullptr;
    if (qx_cpath_init_contained_shared(pcpath, shared, mem, cname) < 0) {
        qm_free_object(mem, pcpath, cname);
        return nullptr;
    }
    // Set after the contained initialisation; this mark is what makes qx_cpath_free release the
    // record as well.
    pcpath->path.allocation = path_allocated_on_heap;
    return pcpath;
}

void qx_cpath_free(qx_clip_path *pcpath, client_name_t cname)
{
    // The holder's own free procedure decides what goes with the last reference: the rectangles
    // alone for an embedded holder, the holder too for a heap one.
    rc_decrement(pcpath->rect_list, cname);
    pcpath->rect_list = nullptr;
    rc_decrement(pcpath->path_list, cname);
    pcpath->path_list = nullptr;
    if (pcpath->path.allocation == path_allocated_on_heap) {
        // The path is embedded in the clip record, so it must not be freed as a heap object of its
        // own. The record goes last, because path.memory is read from it.
        pcpath->path.allocation = path_allocated_contained;
        qx_path_free(&pcpath->path, cname);
        qm_free_object(pcpath->path.memory, pcpath, cname);
    } else {
        qx_path_free(&pcpath->path, cname);
    }
}

// ---- Assignment --------------------------------------------------------------

int qx_cpath_assign_preserve(qx_clip_path *to, qx_clip_path *from)
{
    // Without this test a stack clip assigned to itself would free the very rectangles it is about
    // to move.
    if (to == from)
        return 0;
    int code = qx_path_assign_preserve(&to->path, &from->path);
    if (code < 0)
        return code;
    if (uses_local_list(from)) {
        // The rectangles move to a heap holder that both then share.
        qx_clip_rect_list *tolist = to->rect_list;
        // to's holder is reused only if it is on the heap and to is its sole owner. With the
        // embedded one, from would point into to's record; with a shared one, its other owners
        // would see the new rectangles.
        if (tolist == &to->local_list || rc_is_shared(tolist)) {
            qx_clip_rect_list *fresh = nullptr;
            code = cpath_alloc_list(&fresh, to->path.memory, "qx_cpath_assign");
            if (code < 0)
                return code;
            rc_decrement(tolist, "qx_cpath_assign");
            tolist = fresh;
        } else {
            qx_clip_list_free(&tolist->list, tolist->rc.memory);
        }
        // The structure copy hands over the rectangles, so from's embedded list is reset at once
        // or they would be freed twice. The holder already counts 1 for to, and the increment for
        // from makes 2.
        tolist->list = from->local_list.list;
        qx_clip_list_init(&from->local_list.list);
        from->rect_list = tolist;
        rc_increment(tolist);
    } else {
        rc_increment(from->rect_list);
        rc_decrement(to->rect_list, "qx_cpath_assign");
    }
    // to's previous chain is released, not just overwritten.
    rc_increment(from->path_list);
    rc_decrement(to->path_list, "qx_cpath_assign");
    to->rect_list = from->rect_list;
    to->path_list = from->path_list;
    to->rule = from->rule;
    to->inner_box = from->inner_box;
    to->outer_box = from->outer_box;
    to->path_valid = from->path_valid;
    to->id = from->id;
    return 0;
}

// from's references are dropped only after to has its own, so a holder counted 2 after the sharing
// ends at 1, owned by to.
int qx_cpath_assign_free(qx_clip_path *to, qx_clip_path *from)
{
    int code = qx_cpath_assign_preserve(to, from);
    if (code < 0)
        return code;
    qx_cpath_free(from, "qx_cpath_assign_free");
    return 0;
}

// A list to write new rectangles into: the clip's own holder emptied in place
// when nobody else uses it, else a new holder replacing the shared one.
static int cpath_private_list(qx_clip_path *pcpath, client_name_t cname)
{
    qx_clip_rect_list *rlist = pcpath->rect_list;
    if (!rc_is_shared(rlist)) {
        // The rectangles go back to the allocator recorded in the holder, which need not be the
        // clip's own.
        qx_clip_list_free(&rlist->list, rlist->rc.memory);
        return 0;
    }
    qx_clip_rect_list *fresh = nullptr;
    int code = cpath_alloc_list(&fresh, pcpath->path.memory, cname);
    if (code < 0)
        return code;
    // The holder must have a valid empty list before it is installed, since freeing the clip walks
    // that list.
    qx_clip_list_init(&fresh->list);
    rc_decrement(rlist, cname);
    pcpath->rect_list = fresh;
    return 0;
}

int qx_cpath_copy(const qx_clip_path *from, qx_clip_path *to)
{
    if (from == to)
        return 0;
    // Copy from a separate list when to shares from's holder.
    int code = cpath_private_list(to, "qx_cpath_copy");
    if (code < 0)
        return code;
    // The outline is not copied, so to is marked as having none. Both boxes come along, so
    // cpath_is_rectangle still recognises a copied rectangle.
    to->path_valid = false;
    rc_decrement(to->path_list, "qx_cpath_copy");
    to->path_list = nullptr;
    to->rule = from->rule;
    to->outer_box = from->outer_box;
    to->inner_box = from->inner_box;
    to->path.bbox = from->path.bbox;
    to->id = from->id;
    // The rectangles are taken from the holder's allocator because that is where they will be
    // returned.
    return clip_list_copy(&to->rect_list->list, qx_cpath_list(from), to->rect_list->rc.memory);
}

int qx_cpath_unshare(qx_clip_path *pcpath)
{
    int code = qx_path_unshare(&pcpath->path);
    if (code < 0)
        return code;
    qx_clip_rect_list *old = pcpath->rect_list;
    if (!rc_is_shared(old))
        return 0;
    qx_clip_rect_list *fresh = nullptr;
    code = cpath_alloc_list(&fresh, pcpath->path.memory, "qx_cpath_unshare");
    if (code < 0)
        return code;
    // The old reference is dropped only after a full copy, so on failure the clip keeps its shared
    // list. clip_list_copy leaves its target empty on failure, so freeing the holder is enough.
    // The id stays, as the region is the same.
    code = clip_list_copy(&fresh->list, &old->list, fresh->rc.memory);
    if (code < 0) {
        qm_free_object(fresh->rc.memory, fresh, "qx_cpath_unshare");
        return code;
    }
    pcpath->rect_list = fresh;
    rc_decrement(old, "qx_cpath_unshare");
    return 0;
}

// ---- Contents ----------------------------------------------------------------

void cpath_init_rectangle(qx_clip_path *pcpath, qm_fixed_rect *pbox)
{
    clip_list *clp = &pcpath->rect_list->list;
    // The old list is overwritten, not freed, so the holder must be new or already emptied. The
    // swaps below sort the corners in the caller's own box.
    qx_clip_list_init(clp);
    if (pbox->p.x > pbox->q.x) {
        fixed t = pbox->p.x;
        pbox->p.x = pbox->q.x;
        pbox->q.x = t;
    }
    if (pbox->p.y > pbox->q.y) {
        fixed t = pbox->p.y;
        pbox->p.y = pbox->q.y;
        pbox->q.y = t;
    }
    // Sides are rounded outward: x from 1.5 to 3.25 gives 1 and 4. Equal sides are handled apart
    // so that an empty box stays empty: 2.5 to 2.5 gives 2 and 2, where the ceiling would give 3.
    clp->single.xmin = clp->xmin = fixed2int(pbox->p.x);
    clp->single.xmax = clp->xmax = pbox->q.x == pbox->p.x ? clp->single.xmin
                                                          : fixed2int_ceiling(pbox->q.x);
    clp->single.ymin = fixed2int(pbox->p.y);
    clp->single.ymax = pbox->q.y == pbox->p.y ? clp->single.ymin : fixed2int_ceiling(pbox->q.y);
    clp->count = 1;
    // The inner box and the bounding box get the same unrounded values, which is what
    // cpath_is_rectangle tests. The outer box is computed from the bounding box, so it must come
    // after it.
    pcpath->inner_box = *pbox;
    pcpath->path_valid = false;
    pcpath->path.bbox = *pbox;
    qx_cpath_set_outer_box(pcpath);
    pcpath->id = qm_next_ids(pcpath->path.memory, 1);
}

int cpath_set_rectangle(qx_clip_path *pcpath, qm_fixed_rect *pbox)
{
    int code = cpath_private_list(pcpath, "cpath_set_rectangle");
    if (code < 0)
        return code;
    cpath_init_rectangle(pcpath, pbox);
    return 0;
}

int qx_cpath_from_rectangle(qx_clip_path *pcpath, qm_fixed_rect *pbox)
{
    // Drops the old outline before the list changes. The caller's box may come back with its
    // corners reordered.
    int code = qx_path_new(&pcpath->path);
    if (code < 0)
        return code;
    return cpath_set_rectangle(pcpath, pbox);
}

int qx_cpath_reset(qx_clip_path *pcpath)
{
    qm_fixed_rect zero = {{0, 0}, {0, 0}};
    return qx_cpath_from_rectangle(pcpath, &zero);
}

// ---- Queries -----------------------------------------------------------------

int qx_cpath_outer_box(const qx_clip_path *pcpath, qm_fixed_rect *pbox)
{
    *pbox = pcpath->outer_box;
    return qx_cpath_list(pcpath)->count < 2 ? 1 : 0;
}

const qm_fixed_rect *cpath_is_rectangle(const qx_clip_path *pcpath)
{
    const qm_fixed_rect &in = pcpath->inner_box;
    const qm_fixed_rect &bb = pcpath->path.bbox;
    if (!pcpath->path_valid && in.p.x == bb.p.x && in.p.y == bb.p.y && in.q.x == bb.q.x &&
        in.q.y == bb.q.y)
        return &pcpath->inner_box;
    return nullptr;
}

static bool rect_meets(const clip_rect *rp, const qm_int_rect *r)
{
    // The comparisons include equality: a rectangle with xmax 10 meets a query that starts at x
    // 10.
    return r->q.x >= rp->xmin && rp->xmax >= r->p.x && r->q.y >= rp->ymin && rp->ymax >= r->p.y;
}

int qx_cpath_rect_visible(const qx_clip_path *pcpath, const qm_int_rect *prect)
{
    const clip_list *clp = qx_cpath_list(pcpath);
    if (clp->count == 0)
        return 0;
    // A single rectangle has no linked nodes, so the walk below must not be reached with a null
    // head.
    if (clp->count == 1)
        return rect_meets(&clp->single, prect) ? 1 : 0;
    // The sentinels are not part of the clip.
    for (const clip_rect *rp = clp->head->next; rp != clp->tail; rp = rp->next)
        if (rect_meets(rp, prect))
            return 1;
    return 0;
}

void qx_cpath_set_outer_box(qx_clip_path *pcpath)
{
    const qm_fixed_rect &bb = pcpath->path.bbox;
    pcpath->outer_box.p.x = fixed_floor(bb.p.x);
    pcpath->outer_box.p.y = fixed_floor(bb.p.y);
    pcpath->outer_box.q.x = fixed_ceiling(bb.q.x);
    pcpath->outer_box.q.y = fixed_ceiling(bb.q.y);
}

// ---- The chain of clipping paths ---------------------------------------------

int qx_cpath_path_list_new(qm_memory_t *mem, qx_clip_path *pcpath, int rule, qx_path *ppfrom,
                           qm_cpath_list *next, qm_cpath_list **pnew)
{
    qm_cpath_list *link =
        qm_alloc_struct_t<qm_cpath_list>(mem, &st_cpath_path_list, "qx_cpath_path_list_new");
    if (!link)
        qm_return_error(qm_error_VMerror);
    rc_init_free(link, mem, 1, rc_free_cpath_path_list);
    int code = qx_path_init_contained_shared(&link->path, nullptr, mem, "qx_cpath_path_list_new");
    if (code < 0) {
        // Freed directly, because link->next is not set yet and rc_free_cpath_path_list would read
        // it. next is taken over only on success, so after an error the caller still owns that
        // reference.
        qm_free_object(mem, link, "qx_cpath_path_list_new");
        return code;
    }
    // The second branch also changes pcpath, which keeps the traced outline and becomes
    // path_valid.
    if (!pcpath || pcpath->path_valid)
        code = qx_path_assign_preserve(&link->path, ppfrom);
    else
        code = qx_cpath_to_path(pcpath, &link->path);
    if (code < 0) {
        qx_path_free(&link->path, "qx_cpath_path_list_new");
        qm_free_object(mem, link, "qx_cpath_path_list_new");
        return code;
    }
    link->rule = rule;
    link->next = next;
    *pnew = link;
    return 0;
}
