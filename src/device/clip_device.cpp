// The clipping device: drawing calls cut to a rectangle list.
#include "device/clip_device.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/errors.h"

// ------------------------------------------------------------ descriptor

static qm_ptr_type_t device_clip_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                           enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    // The cursor is not reported here: it points at single inside the device or at a rectangle
    // linked between head and tail, which the two list ends already reach.
    const qx_device_clip *cdev = static_cast<const qx_device_clip *>(obj);
    switch (index) {
    case 0:
        pep->ptr = qx_device_enum_ptr(cdev->target);
        break;
    case 1:
        pep->ptr = cdev->list.head;
        break;
    case 2:
        pep->ptr = cdev->list.tail;
        break;
    // From index 3 on there is no pointer to report. A new pointer field needs its own case here
    // and a matching line in device_clip_reloc_ptrs.
    default:
        return nullptr;
    }
    pep->size = 0;
    return &ptr_struct_procs;
}

static void device_clip_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    qx_device_clip *cdev = static_cast<qx_device_clip *>(obj);
    cdev->target = qx_device_reloc_ptr(cdev->target, gcst);
    cdev->list.head =
        static_cast<clip_rect *>(gcst->procs->reloc_struct_ptr(cdev->list.head, gcst));
    cdev->list.tail =
        static_cast<clip_rect *>(gcst->procs->reloc_struct_ptr(cdev->list.tail, gcst));
    if (cdev->current != &cdev->list.single)
        cdev->current =
            static_cast<const clip_rect *>(gcst->procs->reloc_struct_ptr(cdev->current, gcst));
}

const qm_memory_struct_type_t st_device_clip = {
    sizeof(qx_device_clip), "qx_device_clip",   nullptr, nullptr, device_clip_enum_ptrs,
    device_clip_reloc_ptrs, qx_device_finalize, nullptr};

// ------------------------------------------------------ the enumeration

namespace {

// The cast is unchecked, so it holds only for a device that really is a qx_device_clip, as one
// whose procedures come from clip_procs is.
qx_device_clip *cdev_of(qx_device *dev) { return static_cast<qx_device_clip *>(dev); }

// The arguments of one clipped call, converted back per piece.
struct clip_call {
    qx_device *tdev;
    // Origin and size of the whole translated request, filled in by clip_enumerate_rest. The
    // pieces measure their offset into the source from x and y, and w tells whether a piece spans
    // the full width.
    int x, y, w, h;
    // The one-colour calls use color[0] alone; copy_mono and strip_tile_rectangle use both.
    qx_color_index color[2];
    const byte *data;
    int sourcex;
    int raster;
    int depth;
    const qx_device_color *pdcolor;
    qm_logical_op_t lop;
    // The tile of strip_tile_rectangle or the texture of strip_copy_rop.
    const qx_strip_bitmap *tiles;
    const qx_color_index *scolors;
    const qx_color_index *tcolors;
    int phase_x, phase_y;
};

// Draws one piece, the half-open box [xc, xec) x [yc, yec) in target coordinates. A negative
// result ends the walk in clip_enumerate_rest and is returned; other results are dropped.
typedef int (*clip_piece_proc)(const clip_call *pccd, int xc, int yc, int xec, int yec);

// The source data of a piece; a null source stays null.
const byte *piece_data(const clip_call *pccd, int yc)
{
    if (!pccd->data)
        return nullptr;
    // Moves on by whole rows: with raster 16, y 10 and yc 13 the piece starts 48 bytes in. The
    // product is formed in ptrdiff_t because raster times the row offset may not fit an int.
    return pccd->data + (std::ptrdiff_t)pccd->raster * (yc - pccd->y);
}

int piece_fill_rectangle(const clip_call *pccd, int xc, int yc, int xec, int yec)
{
    qx_device *t = pccd->tdev;
    return t->procs.fill_rectangle(t, xc, yc, xec - xc, yec - yc, pccd->color[0]);
}

int piece_copy_mono(const clip_call *pccd, int xc, int yc, int xec, int yec)
{
    qx_device *t = pccd->tdev;
    // The column offset goes into sourcex and not into the data pointer, since a pixel need not
    // start on a byte: sourcex 3, x 100 and xc 108 give 11. The id is dropped because the data
    // pointer may now start at a later row than the bitmap the id was given for.
    return t->procs.copy_mono(t, piece_data(pccd, yc), pccd->sourcex + xc - pccd->x, pccd->raster,
                              qx_no_bitmap_id, xc, yc, xec - xc, yec - yc, pccd->color[0],
                              pccd->color[1]);
}

int piece_copy_color(const clip_call *pccd, int xc, int yc, int xec, int yec)
{
    qx_device *t = pccd->tdev;
    return t->procs.copy_color(t, piece_data(pccd, yc), pccd->sourcex + xc - pccd->x, pccd->raster,
                               qx_no_bitmap_id, xc, yc, xec - xc, yec - yc);
}

int piece_copy_alpha(const clip_call *pccd, int xc, int yc, int xec, int yec)
{
    qx_device *t = pccd->tdev;
    return t->procs.copy_alpha(t, piece_data(pccd, yc), pccd->sourcex + xc - pccd->x, pccd->raster,
                               qx_no_bitmap_id, xc, yc, xec - xc, yec - yc, pccd->color[0],
                               pccd->depth);
}

int piece_fill_mask(const clip_call *pccd, int xc, int yc, int xec, int yec)
{
    qx_device *t = pccd->tdev;
    // The clip path argument is null because clip_fill_mask hands calls that carry one to the
    // default before any piece is made.
    return t->procs.fill_mask(t, piece_data(pccd, yc), pccd->sourcex + xc - pccd->x, pccd->raster,
                              qx_no_bitmap_id, xc, yc, xec - xc, yec - yc, pccd->pdcolor,
                              pccd->depth, pccd->lop, nullptr);
}

int piece_strip_tile_rectangle(const clip_call *pccd, int xc, int yc, int xec, int yec)
{
    qx_device *t = pccd->tdev;
    // The phase is not adjusted by the piece's offset as sourcex is for a bitmap, because the tile
    // is not tied to the corner of the request.
    return t->procs.strip_tile_rectangle(t, pccd->tiles, xc, yc, xec - xc, yec - yc, pccd->color[0],
                                         pccd->color[1], pccd->phase_x, pccd->phase_y);
}

int piece_strip_copy_rop(const clip_call *pccd, int xc, int yc, int xec, int yec)
{
    qx_device *t = pccd->tdev;
    // The raster was narrowed to int by clip_strip_copy_rop and is widened back here.
    return t->procs.strip_copy_rop(t, piece_data(pccd, yc), pccd->sourcex + xc - pccd->x,
                                   (uint)pccd->raster, qx_no_bitmap_id, pccd->scolors, pccd->tiles,
                                   pccd->tcolors, xc, yc, xec - xc, yec - yc, pccd->phase_x,
                                   pccd->phase_y, pccd->lop);
}

// Coordinates after translation; requests are [x, xe) x [y, ye), with the
// far edges kept wide so that no sum overflows.
struct request {
    int x, y;
    long long xe, ye;
};

bool make_request(const qx_device_clip *cdev, int x, int y, int w, int h, request *rq)
{
    // An empty or negative size is no error: the callers return 0 and nothing is drawn.
    if (w <= 0 || h <= 0)
        return false;
    // The sums are formed wide and checked before they are narrowed, so x near INT_MAX with a
    // positive translation gives no request instead of a wrapped coordinate. The whole-request
    // paths rely on this check when they repeat the addition in int.
    long long tx = (long long)x + cdev->translation.x;
    long long ty = (long long)y + cdev->translation.y;
    if (tx < INT_MIN || tx > INT_MAX || ty < INT_MIN || ty > INT_MAX)
        return false;
    rq->x = (int)tx;
    rq->y = (int)ty;
    // The far edge may lie past INT_MAX here; it is narrowed only after it has been cut to a
    // rectangle.
    rq->xe = tx + w;
    rq->ye = ty + h;
    return true;
}

bool inside(const clip_rect *r, const request &rq)
{
    // A sentinel cannot pass this test: head ends at the smallest int and tail begins at the
    // largest, and a request has at least one row.
    return rq.y >= r->ymin && rq.ye <= r->ymax && rq.x >= r->xmin && rq.xe <= r->xmax;
}

// Delivers the visible pieces band by band upward, left to right within a
// band; the first negative result of a piece stops the walk.
int clip_enumerate_rest(qx_device_clip *cdev, const request &rq, clip_piece_proc process,
                        clip_call *pccd)
{
    pccd->x = rq.x;
    pccd->y = rq.y;
    pccd->w = (int)(rq.xe - rq.x);
    pccd->h = (int)(rq.ye - rq.y);
    const int x = rq.x, y = rq.y;
    const long long xe = rq.xe, ye = rq.ye;
    const clip_rect *cur = cdev->current;
    const clip_rect *r;
    // Backward search. It looks at prev, so it stops on the first rectangle that ends above y, the
    // left end of its band. A cursor in the middle of a band has to go back too, or the rectangles
    // to its left would be missed. The head sentinel's ymax is the smallest int, so the walk never
    // steps onto it.
    if (y < cur->ymax) {
        r = cur;
        while (r->prev && r->prev->ymax > y)
            r = r->prev;
    } else {
        // Forward search. The cursor ends at or below y and cannot hold the first row. r becomes
        // null when the list runs out, as it does for a single rectangle wholly below the request.
        r = cur->next;
        while (r && r->ymax <= y)
            r = r->next;
    }
    // No rectangle meets the rows y to ye: the list ran out, or the next rectangle begins at or
    // past ye.
    if (!r || r->ymin >= ye) {
        // The cursor still moves to where the search ended, so a neighbouring call starts from
        // there. With fewer than two rectangles head and tail are null, and the cursor has to stay
        // on single.
        if (cdev->list.count >= 2)
            cdev->current = r ? r : (y < cur->ymax ? cdev->list.head : cdev->list.tail);
        return 0;
    }
    // The cursor marks where the request begins; r moves on below without it.
    cdev->current = r;
    // A request that starts in a gap between bands begins at the first row of the next band.
    int yc = std::max(y, r->ymin);
    for (;;) {
        long long yec = std::min(ye, (long long)r->ymax);
        const int xc = std::max(x, r->xmin);
        const long long xec = std::min(xe, (long long)r->xmax);
        // A rectangle beside the request gives xc >= xec and is passed over, but the walk goes on,
        // since later rectangles may still meet the request.
        if (xc < xec) {
            // Only a piece as wide as the request can grow upward and stay one box. Take a request
            // for rows 0 to 30 over bands [0, 10), [10, 20) and [20, 40), all wide enough: the
            // first two go out as one piece of rows 0 to 20, and the third, which ends past ye, as
            // rows 20 to 30.
            if (xec - xc == pccd->w) {
                // Rectangles stacked exactly above at full width join the piece.
                while (r->next && r->next->ymin == yec && r->next->ymax <= ye &&
                       r->next->xmin <= x && r->next->xmax >= xe) {
                    r = r->next;
                    yec = r->ymax;
                }
            }
            int code = process(pccd, xc, yc, (int)xec, (int)yec);
            // Pieces delivered before the failing one stay drawn.
            if (code < 0)
                return code;
        }
        const clip_rect *nr = r->next;
        if (!nr)
            return 0;
        // yc changes only with the band. After a join r is the last rectangle joined, and a
        // neighbour in its band keeps the older yc; this makes no difference, because the joined
        // rectangle covers the full width of the request and leaves the neighbour no columns.
        if (nr->ymin != r->ymin) {
            // Bands ascend in y, so the first one at or past ye ends the walk.
            if (nr->ymin >= ye)
                return 0;
            yc = nr->ymin;
        }
        r = nr;
    }
}

// The common entry of the drawing procedures other than fill_rectangle.
int clip_call_common(qx_device *dev, int x, int y, int w, int h, clip_piece_proc process,
                     clip_call *pccd, bool *whole)
{
    qx_device_clip *cdev = cdev_of(dev);
    request rq;
    *whole = false;
    if (!make_request(cdev, x, y, w, h, &rq))
        return 0;
    // Set before the test below, since the callers reach the target through ccd.tdev when the
    // request is whole.
    pccd->tdev = cdev->target;
    // A request inside the cursor's rectangle is not drawn here. The caller forwards its own
    // arguments with the bitmap id intact, which a piece procedure could not do because clip_call
    // carries no id.
    if (inside(cdev->current, rq)) {
        *whole = true;
        return 0;
    }
    return clip_enumerate_rest(cdev, rq, process, pccd);
}

// ------------------------------------------------------ the procedures

int clip_open(qx_device *dev)
{
    qx_device_clip *cdev = cdev_of(dev);
    qx_device *tdev = cdev->target;
    // A list of two or more starts at the head sentinel, so the first search runs forward from the
    // lowest band. Otherwise the cursor points into this very device, so an open device must not
    // be copied by plain assignment: the copy's cursor would still aim at the first device's
    // single.
    cdev->current = cdev->list.head ? cdev->list.head : &cdev->list.single;
    // The target is only read, not opened, so its colour set-up and size have to be in place
    // before this device is opened.
    dev->color_info = tdev->color_info;
    dev->cached_colors = tdev->cached_colors;
    dev->width = tdev->width;
    dev->height = tdev->height;
    qx_device_copy_color_procs(dev, tdev);
    // Makes the next clip_get_clipping_box ask the target again.
    cdev->clipping_box_set = false;
    dev->memory = tdev->memory;
    return 0;
}

int clip_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    qx_device_clip *cdev = cdev_of(dev);
    request rq;
    if (!make_request(cdev, x, y, w, h, &rq))
        return 0;
    qx_device *tdev = cdev->target;
    const clip_rect *r = cdev->current;
    // Tries the cursor and then just the rectangle after it, by rows only, which suits fills that
    // climb from band to band. A request that fits neither goes to the full search.
    if (!(rq.y >= r->ymin && rq.ye <= r->ymax)) {
        r = r->next;
        if (r && !(rq.y >= r->ymin && rq.ye <= r->ymax))
            r = nullptr;
    }
    if (r) {
        cdev->current = r;
        if (rq.x >= r->xmin && rq.xe <= r->xmax)
            return tdev->procs.fill_rectangle(tdev, rq.x, rq.y, w, h, color);
        // Bands are disjoint in y, so a neighbour with the same ymax lies in the same band.
        // Without one, no other rectangle shares these rows and a cut in x is the whole answer:
        // columns [10, 50) and a request for [0, 20) leave one fill of [10, 20).
        const bool alone = (!r->prev || r->prev->ymax != r->ymax) &&
                           (!r->next || r->next->ymax != r->ymax);
        if (alone) {
            const int xc = std::max(rq.x, r->xmin);
            const long long xec = std::min(rq.xe, (long long)r->xmax);
            // The request lies wholly to the left or right of the only rectangle in the band.
            if (xec <= xc)
                return 0;
            return tdev->procs.fill_rectangle(tdev, xc, rq.y, (int)(xec - xc), h, color);
        }
    }
    // The braces zero the whole structure, so the fields that a call does not use are null or 0.
    clip_call ccd{};
    ccd.tdev = tdev;
    ccd.color[0] = color;
    return clip_enumerate_rest(cdev, rq, piece_fill_rectangle, &ccd);
}

int clip_copy_mono(qx_device *dev, const byte *data, int sourcex, int raster, qx_bitmap_id id,
                   int x, int y, int w, int h, qx_color_index color0, qx_color_index color1)
{
    clip_call ccd{};
    ccd.data = data;
    ccd.sourcex = sourcex;
    ccd.raster = raster;
    ccd.color[0] = color0;
    ccd.color[1] = color1;
    bool whole;
    int code = clip_call_common(dev, x, y, w, h, piece_copy_mono, &ccd, &whole);
    if (!whole)
        return code;
    qx_device_clip *cdev = cdev_of(dev);
    return ccd.tdev->procs.copy_mono(ccd.tdev, data, sourcex, raster, id, x + cdev->translation.x,
                                     y + cdev->translation.y, w, h, color0, color1);
}

int clip_copy_color(qx_device *dev, const byte *data, int sourcex, int raster, qx_bitmap_id id,
                    int x, int y, int w, int h)
{
    clip_call ccd{};
    ccd.data = data;
    ccd.sourcex = sourcex;
    ccd.raster = raster;
    bool whole;
    int code = clip_call_common(dev, x, y, w, h, piece_copy_color, &ccd, &whole);
    if (!whole)
        return code;
    qx_device_clip *cdev = cdev_of(dev);
    return ccd.tdev->procs.copy_color(ccd.tdev, data, sourcex, raster, id, x + cdev->translation.x,
                                      y + cdev->translation.y, w, h);
}

int clip_copy_alpha(qx_device *dev, const byte *data, int sourcex, int raster, qx_bitmap_id id,
                    int x, int y, int w, int h, qx_color_index color, int depth)
{
    clip_call ccd{};
    ccd.data = data;
    ccd.sourcex = sourcex;
    ccd.raster = raster;
    ccd.color[0] = color;
    ccd.depth = depth;
    bool whole;
    int code = clip_call_common(dev, x, y, w, h, piece_copy_alpha, &ccd, &whole);
    if (!whole)
        return code;
    qx_device_clip *cdev = cdev_of(dev);
    return ccd.tdev->procs.copy_alpha(ccd.tdev, data, sourcex, raster, id, x + cdev->translation.x,
                                      y + cdev->translation.y, w, h, color, depth);
}

int clip_fill_mask(qx_device *dev, const byte *data, int sourcex, int raster, qx_bitmap_id id,
                   int x, int y, int w, int h, const qx_device_color *pdcolor, int depth,
                   qm_logical_op_t lop, const qx_clip_path *pcpath)
{
    // The default gets this device and not the target, with the coordinates still untranslated, so
    // that what it draws through dev is shifted and cut there, once.
    if (pcpath)
        return qx_default_fill_mask(dev, data, sourcex, raster, id, x, y, w, h, pdcolor, depth, lop,
                                    pcpath);
    clip_call ccd{};
    ccd.data = data;
    ccd.sourcex = sourcex;
    ccd.raster = raster;
    ccd.pdcolor = pdcolor;
    ccd.depth = depth;
    ccd.lop = lop;
    bool whole;
    int code = clip_call_common(dev, x, y, w, h, piece_fill_mask, &ccd, &whole);
    if (!whole)
        return code;
    qx_device_clip *cdev = cdev_of(dev);
    return ccd.tdev->procs.fill_mask(ccd.tdev, data, sourcex, raster, id, x + cdev->translation.x,
                                     y + cdev->translation.y, w, h, pdcolor, depth, lop, nullptr);
}

int clip_strip_tile_rectangle(qx_device *dev, const qx_strip_bitmap *tiles, int x, int y, int w,
                              int h, qx_color_index color0, qx_color_index color1, int phase_x,
                              int phase_y)
{
    clip_call ccd{};
    ccd.tiles = tiles;
    ccd.color[0] = color0;
    ccd.color[1] = color1;
    ccd.phase_x = phase_x;
    ccd.phase_y = phase_y;
    bool whole;
    int code = clip_call_common(dev, x, y, w, h, piece_strip_tile_rectangle, &ccd, &whole);
    if (!whole)
        return code;
    qx_device_clip *cdev = cdev_of(dev);
    return ccd.tdev->procs.strip_tile_rectangle(ccd.tdev, tiles, x + cdev->translation.x,
                                                y + cdev->translation.y, w, h, color0, color1,
                                                phase_x, phase_y);
}

// scolors, textures and tcolors are handed on without being looked at, so a null one reaches the
// target as null.
int clip_strip_copy_rop(qx_device *dev, const byte *sdata, int sourcex, uint sraster,
                        qx_bitmap_id id, const qx_color_index *scolors,
                        const qx_strip_bitmap *textures, const qx_color_index *tcolors, int x,
                        int y, int w, int h, int phase_x, int phase_y, qm_logical_op_t lop)
{
    clip_call ccd{};
    ccd.data = sdata;
    ccd.sourcex = sourcex;
    ccd.raster = (int)sraster;
    ccd.scolors = scolors;
    ccd.tiles = textures;
    ccd.tcolors = tcolors;
    ccd.phase_x = phase_x;
    ccd.phase_y = phase_y;
    ccd.lop = lop;
    bool whole;
    int code = clip_call_common(dev, x, y, w, h, piece_strip_copy_rop, &ccd, &whole);
    if (!whole)
        return code;
    qx_device_clip *cdev = cdev_of(dev);
    return ccd.tdev->procs.strip_copy_rop(ccd.tdev, sdata, sourcex, sraster, id, scolors, textures,
                                          tcolors, x + cdev->translation.x, y + cdev->translation.y,
                                          w, h, phase_x, phase_y, lop);
}

fixed pixel_to_fixed(int v) { return int2fixed(v); }

// Answers in the caller's coordinates. The box is worked out once, so a change of the translation
// or the list after the first call shows only when clipping_box_set is cleared, as clip_open does.
void clip_get_clipping_box(qx_device *dev, qm_fixed_rect *pbox)
{
    qx_device_clip *cdev = cdev_of(dev);
    if (!cdev->clipping_box_set) {
        qx_device *tdev = cdev->target;
        qm_fixed_rect tbox;
        tdev->procs.get_clipping_box(tdev, &tbox);
        const clip_list &l = cdev->list;
        if (l.count != 0) {
            qm_fixed_rect cbox;
            if (l.count == 1) {
                cbox = {{pixel_to_fixed(l.single.xmin), pixel_to_fixed(l.single.ymin)},
                        {pixel_to_fixed(l.single.xmax), pixel_to_fixed(l.single.ymax)}};
            } else {
                // The order by band does not tell which rectangle reaches farthest in x, so that
                // extent is kept with the list. The lowest and highest rows are read from the
                // first and last real rectangles, next to the sentinels.
                cbox = {{pixel_to_fixed(l.xmin), pixel_to_fixed(l.head->next->ymin)},
                        {pixel_to_fixed(l.xmax), pixel_to_fixed(l.tail->prev->ymax)}};
            }
            tbox.p.x = std::max(tbox.p.x, cbox.p.x);
            tbox.p.y = std::max(tbox.p.y, cbox.p.y);
            tbox.q.x = std::min(tbox.q.x, cbox.q.x);
            tbox.q.y = std::min(tbox.q.y, cbox.q.y);
        }
        // Drawing adds the translation, so the box takes it away: a target edge at pixel 30 with a
        // translation of 10 is 20 to the caller. An edge at min_fixed or max_fixed is left as it
        // is, since a shift would turn the extreme value into an ordinary coordinate.
        const fixed tx = int2fixed(cdev->translation.x), ty = int2fixed(cdev->translation.y);
        if (tbox.p.x != min_fixed)
            tbox.p.x = fixed_wrap_sub(tbox.p.x, tx);
        if (tbox.p.y != min_fixed)
            tbox.p.y = fixed_wrap_sub(tbox.p.y, ty);
        if (tbox.q.x != max_fixed)
            tbox.q.x = fixed_wrap_sub(tbox.q.x, tx);
        if (tbox.q.y != max_fixed)
            tbox.q.y = fixed_wrap_sub(tbox.q.y, ty);
        cdev->clipping_box = tbox;
        cdev->clipping_box_set = true;
    }
    *pbox = cdev->clipping_box;
}

int clip_get_bits_rectangle(qx_device *dev, const qm_int_rect *prect, qx_get_bits_params *params,
                            qm_int_rect **unread)
{
    qx_device_clip *cdev = cdev_of(dev);
    qx_device *tdev = cdev->target;
    const int tx = cdev->translation.x, ty = cdev->translation.y;
    qm_int_rect rect = {{prect->p.x - tx, prect->p.y - ty}, {prect->q.x - tx, prect->q.y - ty}};
    int code = tdev->procs.get_bits_rectangle(tdev, &rect, params, unread);
    if (code > 0 && unread && *unread) {
        for (int i = 0; i < code; ++i) {
            (*unread)[i].p.x += tx;
            (*unread)[i].q.x += tx;
            (*unread)[i].p.y += ty;
            (*unread)[i].q.y += ty;
        }
    }
    return code;
}

// The forwarding rule with the clipper's drawing; the slots it keeps as the
// defaults draw through the clipper's own rectangle and bitmap procedures.
constexpr qx_device_procs clip_procs = qx_device_procs_forward([](qx_device_procs &p) {
    // Runs first, so that the assignments below replace what it has set.
    qx_device_procs_draw_by_defaults(p);
    p.open_device = clip_open;
    p.sync_output = qx_default_sync_output;
    p.output_page = qx_default_output_page;
    p.fill_rectangle = clip_fill_rectangle;
    p.copy_mono = clip_copy_mono;
    p.copy_color = clip_copy_color;
    p.get_bits = qx_default_get_bits;
    p.copy_alpha = clip_copy_alpha;
    p.copy_rop = qx_default_copy_rop;
    p.fill_mask = clip_fill_mask;
    p.strip_tile_rectangle = clip_strip_tile_rectangle;
    p.strip_copy_rop = clip_strip_copy_rop;
    p.get_clipping_box = clip_get_clipping_box;
    p.get_bits_rectangle = clip_get_bits_rectangle;
    p.fill_linear_color_scanline = qx_default_fill_linear_color_scanline;
    p.fill_linear_color_trapezoid = qx_default_fill_linear_color_trapezoid;
    p.fill_linear_color_triangle = qx_default_fill_linear_color_triangle;
});

constexpr qx_device_clip make_clip_prototype()
{
    qx_device_clip d{};
    // Assigns only the qx_device part; the clipper's own fields keep the zeros of d{}. stype and
    // procs belong to that part and are therefore set afterwards. The size later comes from the
    // target in clip_open, the resolution in clip_device_init.
    static_cast<qx_device &>(d) = qx_device_std_body(sizeof(qx_device_clip), nullptr, "clipper", 0,
                                                     0, 72.0f, 72.0f, qx_dci_black_and_white());
    d.stype = &st_device_clip;
    d.procs = clip_procs;
    return d;
}

// The part the two makers share; the target is set by the caller.
void clip_device_init(qx_device_clip *dev, const clip_list &list, qx_device *target,
                      qm_memory_t *mem)
{
    qx_device_init(dev, &qm_clip_device, mem, true);
    // The list structure is copied with its single rectangle, while the rectangles between head
    // and tail remain those of the clip path.
    dev->list = list;
    // There is no cursor until clip_open picks one, so the device must be opened before it draws.
    dev->current = nullptr;
    // A user that needs a shift sets it after the maker returns and before the first
    // clip_get_clipping_box, whose cached answer depends on it.
    dev->translation = {0, 0};
    dev->clipping_box = {{0, 0}, {0, 0}};
    dev->clipping_box_set = false;
    dev->HWResolution[0] = target->HWResolution[0];
    dev->HWResolution[1] = target->HWResolution[1];
    dev->sgr = target->sgr;
    dev->target = nullptr;
}

// Opens the device; its open procedure cannot fail.
void clip_device_open(qx_device_clip *dev)
{
    // The target must be set by now, because clip_open reads it.
    dev->procs.open_device(dev);
    dev->is_open = true;
}

}  // namespace

// constinit has the prototype built at compile time, so start-up code elsewhere can use it
// whatever the order of initialisation.
constinit const qx_device_clip qm_clip_device = make_clip_prototype();

void qx_make_clip_device_on_stack(qx_device_clip *dev, const qx_clip_path *pcpath,
                                  qx_device *target)
{
    clip_device_init(dev, *qx_cpath_list(pcpath), target, nullptr);
    // A plain assignment takes no count, so the target and its profile have to outlive this
    // device.
    dev->target = target;
    dev->device_icc_profile = target->device_icc_profile;
    clip_device_open(dev);
}

void qx_make_rect_clip_device_on_stack(qx_device_clip *dev, const qm_int_rect &rect,
                                       qx_device *target)
{
    // The braces leave head, tail and the links of single null, so clip_open chooses single and
    // each search ends there.
    clip_list list{};
    list.single.xmin = rect.p.x;
    list.single.ymin = rect.p.y;
    // rect.q is the first column and row outside the rectangle, as in clip_rect.
    list.single.xmax = rect.q.x;
    list.single.ymax = rect.q.y;
    list.xmin = rect.p.x;
    list.xmax = rect.q.x;
    list.count = 1;
    clip_device_init(dev, list, target, nullptr);
    dev->target = target;
    dev->device_icc_profile = target->device_icc_profile;
    clip_device_open(dev);
}

void qx_make_clip_device_in_heap(qx_device_clip *dev, const qx_clip_path *pcpath, qx_device *target,
                                 qm_memory_t *mem)
{
    clip_device_init(dev, *qx_cpath_list(pcpath), target, mem);
    // Unlike the two stack makers, this one does not share the target's profile pointer.
    dev->device_icc_profile = nullptr;
    // clip_device_init has left target null, so the setter finds no earlier target in the device.
    qx_device_set_target(dev, target);
    qx_device_retain(dev, true);
    clip_device_open(dev);
}
