// The clip-path accumulator and the general clip intersection. A filler
// delivers rectangles in increasing y, so most additions extend the single
// rectangle, extend the last one downward, append one or widen the last;
// the sentinels at both ends let searches and splits run without null tests.
#include "gfx/clip_accum.h"

#include <algorithm>
#include <climits>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/dcolor.h"
#include "device/device_forward.h"
#include "gfx/gstate.h"

namespace {

qx_device_cpath_accum *accum_of(qx_device *dev)
{
    return static_cast<qx_device_cpath_accum *>(dev);
}

// The bounding box starts inverted, so the first stored rectangle sets all four sides through min
// and max. The clip box starts at the full int range and cuts nothing until a caller narrows it.
int accum_open_device(qx_device *dev)
{
    qx_device_cpath_accum *adev = accum_of(dev);
    qx_clip_list_init(&adev->list);
    adev->bbox = {{INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}};
    adev->clip_box = {{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}};
    return 0;
}

// Only the x extent is copied into the list here, so the list's xmin and xmax don't follow the
// additions until the device is closed.
int accum_close(qx_device *dev)
{
    qx_device_cpath_accum *adev = accum_of(dev);
    adev->list.xmin = adev->bbox.p.x;
    adev->list.xmax = adev->bbox.q.x;
    return 0;
}

// The device wants only the shape of a shading fill.
int accum_pattern_manage(qx_device *, qx_bitmap_id, qm_pattern_instance_t *, int query)
{
    return query == 5 ? 1 : 0;
}

void set_rect(clip_rect *r, int x, int y, int xe, int ye)
{
    r->xmin = x;
    r->ymin = y;
    r->xmax = xe;
    r->ymax = ye;
    r->to_visit = 0;
}

// Takes raw storage only: the list count and links are untouched, which is why the sentinels can
// come from here without being counted.
clip_rect *new_rect(qx_device_cpath_accum *adev)
{
    return qm_alloc_struct_t<clip_rect>(adev->list_memory, &st_clip_rect, "accum_alloc_rect");
}

void free_rect(qx_device_cpath_accum *adev, clip_rect *r)
{
    qm_free_object(adev->list_memory, r, "accum_free_rect");
}

// A new real rectangle (the count raised first); on the second one the list
// takes its sentinel form with a copy of the single rectangle.
clip_rect *accum_alloc_rect(qx_device_cpath_accum *adev)
{
    // The returned rectangle is already counted but neither filled in nor linked. The caller must
    // set and link it, or hand it back to release_rect.
    clip_list &l = adev->list;
    clip_rect *ar = new_rect(adev);
    if (!ar)
        return nullptr;
    // Going from one to two rectangles takes four allocations: the new one, two sentinels and a
    // heap copy of the embedded single. If one fails, all are freed and the count returns to 1
    // with the single still intact.
    if (++l.count == 2) {
        clip_rect *head = new_rect(adev), *copy = new_rect(adev), *tail = new_rect(adev);
        if (!head || !copy || !tail) {
            for (clip_rect *r : {ar, head, copy, tail})
                if (r)
                    free_rect(adev, r);
            --l.count;
            return nullptr;
        }
        // The sentinels' extreme coordinates end the backward searches: the head's ymin is
        // INT_MIN, so a test such as ye <= ymin fails there for a ye above INT_MIN.
        set_rect(head, INT_MIN, INT_MIN, INT_MIN, INT_MIN);
        set_rect(tail, INT_MAX, INT_MAX, INT_MAX, INT_MAX);
        *copy = l.single;
        head->prev = nullptr;
        head->next = copy;
        copy->prev = head;
        copy->next = tail;
        tail->prev = copy;
        tail->next = nullptr;
        l.head = head;
        l.tail = tail;
    }
    return ar;
}

// Needs a non-null r->next, so r may be the head sentinel or a real rectangle but not the tail.
void link_after(clip_rect *r, clip_rect *nr)
{
    nr->prev = r;
    nr->next = r->next;
    r->next->prev = nr;
    r->next = nr;
}

void link_before(clip_rect *r, clip_rect *nr) { link_after(r->prev, nr); }

void unlink(clip_rect *r)
{
    r->prev->next = r->next;
    r->next->prev = r->prev;
}

// Drops a real rectangle; with one or none left the sentinels go.
void release_rect(qx_device_cpath_accum *adev, clip_rect *r)
{
    // The rectangle must already be unlinked, or never have been linked, because its neighbours'
    // links are not repaired here.
    clip_list &l = adev->list;
    free_rect(adev, r);
    if (--l.count > 1)
        return;
    // When one rectangle is left it moves back into the embedded single and its heap node is
    // freed. Pointers a caller holds to that node or to the sentinels are then dead, so callers
    // test the count before using them again.
    clip_rect *real = l.head->next;
    if (real != l.tail) {
        l.single = *real;
        l.single.next = l.single.prev = nullptr;
        free_rect(adev, real);
    } else {
        qx_clip_list_init(&l);
        l.count = 0;
    }
    free_rect(adev, l.head);
    free_rect(adev, l.tail);
    l.head = l.tail = nullptr;
}

bool same_band(const clip_rect *a, int ymin, int ymax)
{
    return a->ymin == ymin && a->ymax == ymax;
}

// Keeps the list as bands in increasing y: rectangles of one band share ymin and ymax, run left to
// right and neither overlap nor touch. The upper bounds xe and ye are exclusive. Each pass of the
// loop handles the part of the request that falls in one band or gap and comes round again with
// whatever lies lower.
int accum_add_rect(qx_device_cpath_accum *adev, int x, int y, int xe, int ye)
{
    clip_list &l = adev->list;
    for (;;) {
        if (l.count == 0) {
            set_rect(&l.single, x, y, xe, ye);
            l.single.next = l.single.prev = nullptr;
            l.count = 1;
            return 0;
        }
        clip_rect *last;
        if (l.count == 1) {
            clip_rect &s = l.single;
            // With equal x ranges, a vertical overlap or a shared edge is enough to merge, in
            // either direction. A single spanning y 10 to 20 that is given 5 to 10 becomes 5 to
            // 20.
            if (x == s.xmin && xe == s.xmax && y <= s.ymax && ye >= s.ymin) {
                s.ymin = std::min(s.ymin, y);
                s.ymax = std::max(s.ymax, ye);
                return 0;
            }
            last = &s;
        } else {
            last = l.tail->prev;
        }
        // Appending after the last band.
        if (y >= last->ymax) {
            // The last rectangle may grow downward only if it has its band to itself; otherwise
            // its ymax would differ from its neighbours' and break the band. The test for the
            // single comes first because its prev link is null.
            const bool alone = last == &l.single || last->prev == l.head || last->prev->ymax != y;
            if (y == last->ymax && x == last->xmin && xe == last->xmax && alone) {
                last->ymax = ye;
                return 0;
            }
            clip_rect *nr = accum_alloc_rect(adev);
            if (!nr)
                qm_return_error(qm_error_VMerror);
            set_rect(nr, x, y, xe, ye);
            // The allocation may just have turned the single into list form, so the link goes
            // through the tail and not through last, which could still point at the embedded
            // single.
            link_before(l.tail, nr);
            return 0;
        }
        // Into the last band, at its right.
        if (y == last->ymin && ye == last->ymax && x >= last->xmin) {
            // Touching counts as overlap. With a last rectangle of x 10 to 20, adding 20 to 30
            // widens it to 10 to 30, while adding 22 to 30 appends a separate one.
            if (x <= last->xmax) {
                last->xmax = std::max(last->xmax, xe);
                return 0;
            }
            clip_rect *nr = accum_alloc_rect(adev);
            if (!nr)
                qm_return_error(qm_error_VMerror);
            set_rect(nr, x, y, xe, ye);
            link_before(l.tail, nr);
            return 0;
        }
        // General insertion.
        clip_rect *nr = accum_alloc_rect(adev);
        if (!nr)
            qm_return_error(qm_error_VMerror);
        set_rect(nr, x, y, xe, ye);
        // The search starts after the allocation, when the sentinel form is sure to exist. It
        // stops at the last rectangle whose ymin is below ye, which is the rightmost of its band,
        // or at the head if there is none.
        clip_rect *r = l.tail->prev;
        while (ye <= r->ymin)
            r = r->prev;
        // The band limits are kept in locals because the splits below change the rectangles' own
        // ymin and ymax while same_band still has to recognise the members not yet split.
        int ymin = r->ymin, ymax = r->ymax;
        if (ye > ymax) {
            // The request lies wholly in the gap after this band, or after the head sentinel, so
            // it goes in uncut.
            if (y >= ymax) {
                link_after(r, nr);
                return 0;
            }
            clip_rect *top = accum_alloc_rect(adev);
            if (!top) {
                release_rect(adev, nr);
                qm_return_error(qm_error_VMerror);
            }
            // The part past the band's end becomes its own rectangle, and nr is cut to the band.
            // Take a single of x 0 to 5, y 0 to 10, and add x 20 to 30, y 4 to 12: top gets y 10
            // to 12, the band is split at 4, and nr ends as y 4 to 10 beside the old rectangle,
            // giving four rectangles.
            set_rect(top, x, ymax, xe, ye);
            link_after(r, top);
            nr->ymax = ymax;
        } else if (ye < ymax) {
            // Split the band at ye.
            for (clip_rect *rr = r; rr != l.head && same_band(rr, ymin, ymax); rr = rr->prev) {
                clip_rect *cp = accum_alloc_rect(adev);
                if (!cp) {
                    release_rect(adev, nr);
                    qm_return_error(qm_error_VMerror);
                }
                set_rect(cp, rr->xmin, ye, rr->xmax, ymax);
                // The walk runs right to left and each copy goes directly after r, so the new band
                // comes out in left to right order.
                link_after(r, cp);
                rr->ymax = ye;
            }
            // The members now end at ye, so the local must follow for same_band to keep matching
            // them.
            ymax = ye;
        }
        if (y > ymin) {
            // Split the band at y.
            clip_rect *first = r;
            // Finds the leftmost member, since the copies for the band's upper part in the list
            // must all precede it.
            while (first->prev != l.head && same_band(first->prev, ymin, ymax))
                first = first->prev;
            for (clip_rect *rr = first;; rr = rr->next) {
                clip_rect *cp = accum_alloc_rect(adev);
                if (!cp) {
                    release_rect(adev, nr);
                    qm_return_error(qm_error_VMerror);
                }
                set_rect(cp, rr->xmin, ymin, rr->xmax, y);
                // Here the walk runs left to right and each copy goes directly before the same
                // node, which again leaves the copies in x order.
                link_before(first, cp);
                rr->ymin = y;
                if (rr == r)
                    break;
            }
            ymin = y;
        }
        // If y lies before this band, nr covers only the band in this pass, and the stretch from y
        // to band_ymin is left for the next one.
        const int band_ymin = ymin;
        nr->ymin = ymin;
        // Place nr in the band by x, merging what it overlaps or touches.
        clip_rect *rr = r;
        bool placed = false;
        // Stops at the rightmost member whose xmin is not beyond xe. Members further right begin
        // after xe, so merging can only spread to the left.
        while (xe < rr->xmin) {
            rr = rr->prev;
            if (rr == l.head || !same_band(rr, ymin, ymax)) {
                link_after(rr, nr);
                placed = true;
                break;
            }
        }
        if (!placed) {
            if (x > rr->xmax) {
                link_after(rr, nr);
            } else {
                rr->xmax = std::max(rr->xmax, nr->xmax);
                // Saved because nr is freed on the next line.
                const int nx = nr->xmin;
                release_rect(adev, nr);
                // The count is tested first: releasing nr may have collapsed the list into the
                // single and freed rr, and then the branch further down widens the single instead.
                if (l.count > 1 && nx < rr->xmin) {
                    // Grow leftward for as long as rectangles overlap or touch.
                    rr->xmin = nx;
                    // The widened rectangle is carried leftward and absorbed by each neighbour it
                    // reaches. With members 0 to 5, 8 to 12 and 20 to 25 and a request of 4 to 21,
                    // the last becomes 4 to 25, the middle one takes that over, and the first ends
                    // as 0 to 25.
                    clip_rect *grown = rr;
                    clip_rect *p = rr->prev;
                    unlink(grown);
                    for (;;) {
                        if (p != l.head && same_band(p, ymin, ymax) && nx <= p->xmax) {
                            p->xmax = std::max(p->xmax, grown->xmax);
                            const bool done = nx >= p->xmin;
                            if (!done)
                                p->xmin = nx;
                            // p already holds the merged extent at this point, so if this release
                            // collapses the list, the right values are copied into the single. The
                            // count check then ends the loop before p is touched again.
                            release_rect(adev, grown);
                            if (done || l.count <= 1)
                                break;
                            grown = p;
                            p = p->prev;
                            unlink(grown);
                            continue;
                        }
                        // No further neighbour is reached, so the unlinked rectangle goes back in
                        // its place.
                        link_after(p, grown);
                        break;
                    }
                } else if (l.count <= 1 && nx < l.single.xmin) {
                    l.single.xmin = nx;
                }
            }
        }
        if (y >= band_ymin)
            return 0;
        // The lower remainder.
        ye = band_ymin;
    }
}

int accum_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index)
{
    qx_device_cpath_accum *adev = accum_of(dev);
    // The sums are taken in 64 bits because x + w can exceed int: 2147483000 + 1000 does. Clamping
    // to the clip box brings the values back into int range before the casts.
    std::int64_t xe = (std::int64_t)x + w, ye = (std::int64_t)y + h;
    const qm_int_rect &cb = adev->clip_box;
    std::int64_t x0 = std::max<std::int64_t>(x, cb.p.x), y0 = std::max<std::int64_t>(y, cb.p.y);
    ye = std::min<std::int64_t>(ye, cb.q.y);
    if (ye <= y0)
        return 0;
    xe = std::min<std::int64_t>(xe, cb.q.x);
    if (xe <= x0)
        return 0;
    qm_int_rect &bb = adev->bbox;
    // Updated only after the empty tests, so rectangles clipped away entirely leave no trace in
    // the bounding box.
    bb.p.x = std::min(bb.p.x, (int)x0);
    bb.p.y = std::min(bb.p.y, (int)y0);
    bb.q.x = std::max(bb.q.x, (int)xe);
    bb.q.y = std::max(bb.q.y, (int)ye);
    return accum_add_rect(adev, (int)x0, (int)y0, (int)xe, (int)ye);
}

qx_device_cpath_accum make_accum_prototype()
{
    qx_device_cpath_accum d{};
    static_cast<qx_device &>(d) = qx_device_std_body(sizeof(qx_device_cpath_accum), nullptr,
                                                     "clip list accumulator", 0, 0, 1.0f, 1.0f,
                                                     qx_dci_black_and_white());
    d.stype = &st_device_cpath_accum;
    // Fills are recorded only through fill_rectangle; the other drawing entries set here come from
    // the shared defaults.
    qx_device_procs &p = d.procs;
    p.open_device = accum_open_device;
    p.close_device = accum_close;
    p.fill_rectangle = accum_fill_rectangle;
    p.pattern_manage = accum_pattern_manage;
    p.get_clipping_box = qx_get_largest_clipping_box;
    p.copy_mono = qx_default_copy_mono;
    qx_device_procs_draw_by_defaults(p);
    p.image_data = qx_default_image_data;
    p.end_image = qx_default_end_image;
    p.finish_copydevice = qx_default_finish_copydevice;
    return d;
}

// Traces the list's rectangles: the embedded list's head, tail and single links.
qm_ptr_type_t accum_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                              enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    // The index runs over the four links, and a null return ends the enumeration.
    const qx_device_cpath_accum *adev = static_cast<const qx_device_cpath_accum *>(obj);
    const clip_list &l = adev->list;
    const clip_rect *ptrs[4] = {l.head, l.tail, l.single.next, l.single.prev};
    if (index < 0 || index >= 4)
        return nullptr;
    pep->ptr = ptrs[index];
    pep->size = 0;
    return &ptr_struct_procs;
}

// Must cover the same four links as the enumeration above, or a rectangle moved by the collector
// would leave a stale pointer in the list.
void accum_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    qx_device_cpath_accum *adev = static_cast<qx_device_cpath_accum *>(obj);
    clip_list &l = adev->list;
    auto reloc = [&](clip_rect *p) {
        return static_cast<clip_rect *>(gcst->procs->reloc_struct_ptr(p, gcst));
    };
    l.head = reloc(l.head);
    l.tail = reloc(l.tail);
    l.single.next = reloc(l.single.next);
    l.single.prev = reloc(l.single.prev);
}

}  // namespace

const qm_memory_struct_type_t st_device_cpath_accum = {sizeof(qx_device_cpath_accum),
                                                       "qx_device_cpath_accum",
                                                       nullptr,
                                                       nullptr,
                                                       accum_enum_ptrs,
                                                       accum_reloc_ptrs,
                                                       qx_device_finalize,
                                                       nullptr};

const qx_device_cpath_accum qm_cpath_accum_device = make_accum_prototype();

// Opening resets the list and both boxes, so a clip box has to be set after this call. The same
// memory later serves to allocate and free the rectangles.
int qx_cpath_accum_begin(qx_device_cpath_accum *adev, qm_memory_t *mem)
{
    qx_device_init(adev, &qm_cpath_accum_device, mem, true);
    qx_device_fill_in_procs(adev);
    adev->list_memory = mem;
    int code = adev->procs.open_device(adev);
    if (code >= 0)
        adev->is_open = true;
    return code;
}

// The low corner is rounded down and the high corner up, so partly covered pixels stay inside:
// 1.25 to 3.5 becomes 1 to 4.
void qx_cpath_accum_set_cbox(qx_device_cpath_accum *adev, const qm_fixed_rect *pbox)
{
    adev->clip_box.p.x = fixed2int(pbox->p.x);
    adev->clip_box.p.y = fixed2int(pbox->p.y);
    adev->clip_box.q.x = fixed2int_ceiling(pbox->q.x);
    adev->clip_box.q.y = fixed2int_ceiling(pbox->q.y);
}

void qx_cpath_accum_discard(qx_device_cpath_accum *adev)
{
    qx_clip_list_free(&adev->list, adev->list_memory);
}

// Closes the device and moves the collected list into pcpath. On failure the caller still has to
// discard the accumulator.
int qx_cpath_accum_end(qx_device_cpath_accum *adev, qx_clip_path *pcpath)
{
    int code = adev->procs.close_device(adev);
    if (code < 0)
        return code;
    adev->is_open = false;
    qx_clip_path apath;
    code = qx_cpath_init_local_shared(&apath, nullptr, adev->list_memory);
    if (code < 0)
        return code;
    // A plain struct copy, so both lists refer to the same heap nodes until the accumulator's list
    // is reset at the end. It must follow the close, which fills in xmin and xmax.
    apath.local_list.list = adev->list;
    apath.rect_list = &apath.local_list;
    qm_fixed_rect box = {{0, 0}, {0, 0}};
    // An empty list still has the inverted bounding box from opening, so the zero box is kept
    // instead.
    if (adev->list.count != 0) {
        auto to_fixed = [](int v) {
            // Coordinates at or beyond 8388608 in either direction become the extreme fixed values
            // instead of going through int2fixed; 8388607 is still converted.
            return v <= -8388608 ? min_fixed : v >= 8388608 ? max_fixed : int2fixed(v);
        };
        box = {{to_fixed(adev->bbox.p.x), to_fixed(adev->bbox.p.y)},
               {to_fixed(adev->bbox.q.x), to_fixed(adev->bbox.q.y)}};
    }
    apath.path.bbox = box;
    apath.path.bbox_accurate = 1;
    // A single rectangle is its own inner box. With several there may be gaps between them, so an
    // empty box is given.
    apath.inner_box = adev->list.count <= 1 ? box : qm_fixed_rect{{0, 0}, {0, 0}};
    qx_cpath_set_outer_box(&apath);
    apath.path_valid = false;
    apath.id = qm_next_ids(adev->list_memory, 1);
    code = qx_cpath_assign_free(pcpath, &apath);
    if (code < 0)
        return code;
    // The nodes now belong to pcpath; emptying the list here keeps a later discard from freeing
    // them.
    qx_clip_list_init(&adev->list);
    return 0;
}

// Fills the path into an accumulator with the current clip path as the clip, so what gets recorded
// is the intersection. pcpath is read during the fill and replaced only when that succeeds. A fill
// that records nothing still succeeds and yields an empty clip.
int qx_cpath_intersect_path_slow(qx_clip_path *pcpath, qx_path *ppath, int rule,
                                 qm_imager_state *pis, const qx_fill_params *params)
{
    // The caller's state is changed for the duration of the fill, so both return paths put the
    // saved operation back.
    const qm_logical_op_t save_lop = pis->logical_op;
    pis->logical_op = qm_lop_default;
    qx_device_cpath_accum adev;
    int code = qx_cpath_accum_begin(&adev, pcpath->path.memory);
    if (code < 0) {
        pis->logical_op = save_lop;
        return code;
    }
    qx_fill_params fp;
    // When params is given, the rule argument is not used.
    if (params)
        fp = *params;
    else
        fp = {rule, pis->fill_adjust, pis->flatness};
    qx_device_color devc;
    // The colour value has no effect on the result, since the accumulator's fill_rectangle ignores
    // it.
    set_nonclient_dev_color(&devc, 0);
    code = adev.procs.fill_path(&adev, pis, ppath, &fp, &devc, pcpath);
    if (code >= 0)
        code = qx_cpath_accum_end(&adev, pcpath);
    if (code < 0)
        qx_cpath_accum_discard(&adev);
    pis->logical_op = save_lop;
    return code;
}
