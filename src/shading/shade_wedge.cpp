// Wedges and edge bands: the wedge vertex lists of sides shared by two
// pieces, the thin triangles between a side's chord and the points where
// only one piece divided it, the wedges along curved patch boundaries and
// the one-pixel bands along the seams between patches.
#include <algorithm>
#include <cstdlib>

#include "base/errors.h"
#include "shading/shade_patch.h"

namespace {

// Differences of two coordinates are taken in this type, since fixed values of opposite sign can
// lie further apart than fixed can hold.
typedef std::int64_t i64;
typedef wedge_vertex_list_elem_t elem_t;

// Hands out recycled elements first, then unused ones from the buffer in order. The element keeps
// whatever its fields held before, so the caller must fill all of it. Null means that there is no
// buffer or that it is used up, which the callers turn into an error.
elem_t *take_elem(patch_fill_state_t *pfs)
{
    elem_t *e = pfs->free_wedge_vertex;
    if (e != nullptr) {
        pfs->free_wedge_vertex = e->next;
        return e;
    }
    if (pfs->wedge_vertex_list_elem_buffer == nullptr ||
        pfs->wedge_vertex_list_elem_count >= pfs->wedge_vertex_list_elem_count_max)
        return nullptr;
    return pfs->wedge_vertex_list_elem_buffer + pfs->wedge_vertex_list_elem_count++;
}

// Pushes e on the free list, which is linked through next alone. This overwrites the element's
// place in its old list, so a walk must read next before giving the element back, as
// terminate_wedge_vertex_list does.
void give_elem(patch_fill_state_t *pfs, elem_t *e)
{
    e->next = pfs->free_wedge_vertex;
    e->prev = nullptr;
    pfs->free_wedge_vertex = e;
}

bool same_point(const qm_fixed_point &a, const qm_fixed_point &b)
{
    return a.x == b.x && a.y == b.y;
}

}  // namespace

// The larger of the two axis distances rather than the true length: from (0, 0) to (300, -500) it
// is 500. A distance beyond the fixed range comes back as max_fixed.
fixed patch_segment_extent(const qm_fixed_point &a, const qm_fixed_point &b)
{
    const i64 d = std::max(std::llabs((i64)a.x - b.x), std::llabs((i64)a.y - b.y));
    return (fixed)std::min<i64>(d, max_fixed);
}

// Intersects box with the fill rectangle. Boxes that only touch it, or that have no width or
// height, do not meet it. *inside is written only when the result is true. With a rectangle of
// 0..1000 on both axes, a box of 200..300 is inside, while one of 900..1100 meets it without being
// inside.
bool patch_box_meets_rect(const patch_fill_state_t *pfs, const qm_fixed_rect &box, bool *inside)
{
    const qm_fixed_rect &r = pfs->rect;
    const fixed px = std::max(box.p.x, r.p.x), py = std::max(box.p.y, r.p.y);
    const fixed qx = std::min(box.q.x, r.q.x), qy = std::min(box.q.y, r.q.y);
    if (qx <= px || qy <= py)
        return false;
    *inside = px == box.p.x && py == box.p.y && qx == box.q.x && qy == box.q.y;
    return true;
}

// Divides the side held in l at pm and sets s to one half of it. Both halves share their elements
// with l, so only the outermost list may be given back. The first piece to divide a stretch
// inserts the median; when the other piece divides the same stretch, it finds that median and
// raises its count. The counts later tell fill_wedge_from_list where only one piece divided.
int make_wedge_median(patch_fill_state_t *pfs, wedge_vertex_list_t *s, wedge_vertex_list_t *l,
                      bool forth, const qm_fixed_point *pole0, const qm_fixed_point *pole1,
                      const qm_fixed_point *pm)
{
    s->last_side = l->last_side;
    // beg lies at pole0 for the first piece. The last one passes its poles the other way round, so
    // they are exchanged here to line up with beg and end.
    const qm_fixed_point &a = l->last_side ? *pole1 : *pole0;
    const qm_fixed_point &b = l->last_side ? *pole0 : *pole1;
    // An empty list starts as the two end points at level 0. Both elements are obtained before
    // either is linked, and the first goes back if there is no second.
    if (l->beg == nullptr) {
        if (l->end != nullptr)
            qm_return_error(qm_error_unregistered);
        elem_t *e0 = take_elem(pfs);
        if (e0 == nullptr)
            qm_return_error(qm_error_unregistered);
        elem_t *e1 = take_elem(pfs);
        if (e1 == nullptr) {
            give_elem(pfs, e0);
            qm_return_error(qm_error_unregistered);
        }
        *e0 = {a, 0, 0, e1, nullptr};
        *e1 = {b, 0, 0, nullptr, e0};
        l->beg = e0;
        l->end = e1;
    }
    elem_t *first = l->beg, *last = l->end;
    if (last == nullptr || !same_point(first->p, a) || !same_point(last->p, b))
        qm_return_error(qm_error_unregistered);
    // One more than the deeper end: ends at 0 and 0 give a median at 1, the halves (0 and 1) get
    // 2, and the quarter between 1 and 2 gets 3. Within a stretch just one element has this level,
    // which makes it findable later.
    const int level = std::max(first->level, last->level) + 1;
    elem_t *median = nullptr;
    // Nothing lies between the ends yet, so this piece is the first to divide the stretch, whether
    // or not it is the last side.
    if (first->next == last && last->prev == first) {
        elem_t *e = take_elem(pfs);
        if (e == nullptr)
            qm_return_error(qm_error_unregistered);
        *e = {*pm, level, 0, last, first};
        first->next = e;
        last->prev = e;
        // The median must not leave the span of its ends on either axis. With x running from 10 to
        // 4, sx is -1 and a median at 7 gives 3 and 3, which passes; one at 12 gives -2 and fails.
        // If both ends share a coordinate, the median must have it too.
        const i64 sx = first->p.x < last->p.x ? 1 : -1, sy = first->p.y < last->p.y ? 1 : -1;
        if (((i64)pm->x - first->p.x) * sx < 0 || ((i64)pm->y - first->p.y) * sy < 0 ||
            ((i64)last->p.x - pm->x) * sx < 0 || ((i64)last->p.y - pm->y) * sy < 0)
            qm_return_error(qm_error_unregistered);
        e->divide_count = 1;
        median = e;
    } else {
        // Only the last side may meet a stretch that is already divided; for the first one this
        // means the list is out of step with the recursion.
        if (!l->last_side)
            qm_return_error(qm_error_unregistered);
        for (elem_t *e = first->next; e != last; e = e->next) {
            if (e == nullptr)
                qm_return_error(qm_error_unregistered);
            if (e->level == level) {
                median = e;
                break;
            }
        }
        if (median == nullptr || !same_point(median->p, *pm))
            qm_return_error(qm_error_unregistered);
        // A count of 2 records that both pieces pass through this point, so no gap opens there.
        ++median->divide_count;
    }
    // forth asks for the half next to pole0. That half starts at beg for the first side but
    // finishes at end for the last one, whose list runs from pole1.
    if (forth != (l->last_side != 0)) {
        s->beg = first;
        s->end = median;
    } else {
        s->beg = median;
        s->end = last;
    }
    return 0;
}

namespace {

// The thin triangle between the chord first-last and e, in the colour
// halfway between c0 and c1 at e.
int wedge_at(patch_fill_state_t *pfs, const elem_t *first, const elem_t *last, const elem_t *e,
             const patch_color_rec_t *c0, const patch_color_rec_t *c1)
{
    patch_color_rec_t *c[1];
    byte *top = reserve_colors(pfs, c, 1);
    if (top == nullptr)
        qm_return_error(qm_error_unregistered);
    patch_interpolate_color(c[0], c0, c1, pfs, 0.5);
    const color_vertex_t q0 = {first->p, const_cast<patch_color_rec_t *>(c0)};
    const color_vertex_t q1 = {last->p, const_cast<patch_color_rec_t *>(c1)};
    const color_vertex_t q2 = {e->p, c[0]};
    const int code = fill_thin_triangle(pfs, &q0, &q1, &q2);
    release_colors(pfs, top, 1);
    return code;
}

// Follows the division tree stored in the levels. level is that of the deeper end, so the median
// of the stretch is the element at level + 1. A stretch without inner points has no gap and paints
// nothing.
int fill_wedge_from_list_rec(patch_fill_state_t *pfs, const elem_t *first, const elem_t *last,
                             int level, const patch_color_rec_t *c0, const patch_color_rec_t *c1)
{
    if (first->next == last)
        return 0;
    const elem_t *e = first->next;
    if (e == nullptr)
        qm_return_error(qm_error_unregistered);
    // A single inner point needs no search or recursion, as both its halves are empty. With a
    // count of 1 only one piece bends there, and the triangle fills the gap to the other piece's
    // chord.
    if (e->next == last) {
        if (e->divide_count != 1 && e->divide_count != 2)
            qm_return_error(qm_error_unregistered);
        return e->divide_count == 2 ? 0 : wedge_at(pfs, first, last, e, c0, c1);
    }
    const elem_t *median = nullptr;
    for (; e != last; e = e->next) {
        if (e == nullptr)
            qm_return_error(qm_error_unregistered);
        if (e->level == level + 1) {
            median = e;
            break;
        }
    }
    // The median found must be the exact midpoint of its ends; anything else means the levels do
    // not describe this stretch.
    if (median == nullptr || !same_point(median->p, patch_midpoint(first->p, last->p)))
        qm_return_error(qm_error_unregistered);
    patch_color_rec_t *c[1];
    byte *top = reserve_colors(pfs, c, 1);
    if (top == nullptr)
        qm_return_error(qm_error_unregistered);
    // The halves meet in this colour, so the wedges on both sides of the median agree there. It
    // stays reserved until both halves are painted.
    patch_interpolate_color(c[0], c0, c1, pfs, 0.5);
    int code = fill_wedge_from_list_rec(pfs, first, median, level + 1, c0, c[0]);
    if (code >= 0)
        code = fill_wedge_from_list_rec(pfs, median, last, level + 1, c[0], c1);
    if (code >= 0) {
        if (median->divide_count != 1 && median->divide_count != 2)
            code = qm_error_unregistered;
        else if (median->divide_count == 1)
            code = wedge_at(pfs, first, last, median, c0, c1);
    }
    release_colors(pfs, top, 1);
    return code;
}

}  // namespace

// Paints the gaps without changing the list. An empty list is an error here, so
// terminate_wedge_vertex_list tests for one first.
int fill_wedge_from_list(patch_fill_state_t *pfs, const wedge_vertex_list_t *l,
                         const patch_color_rec_t *c0, const patch_color_rec_t *c1)
{
    if (l->beg == nullptr || l->end == nullptr)
        qm_return_error(qm_error_unregistered);
    return fill_wedge_from_list_rec(pfs, l->beg, l->end, std::max(l->beg->level, l->end->level), c0,
                                    c1);
}

// Paints the wedges, then returns the elements for reuse and empties the list, so a second call
// does nothing. If painting fails the elements stay in the list.
int terminate_wedge_vertex_list(patch_fill_state_t *pfs, wedge_vertex_list_t *l,
                                const patch_color_rec_t *c0, const patch_color_rec_t *c1)
{
    if (l->beg == nullptr)
        return 0;
    if (l->end == nullptr)
        qm_return_error(qm_error_unregistered);
    const int code = fill_wedge_from_list(pfs, l, c0, c1);
    if (code < 0)
        return code;
    for (elem_t *e = l->beg->next; e != nullptr && e != l->end;) {
        elem_t *next = e->next;
        give_elem(pfs, e);
        e = next;
    }
    give_elem(pfs, l->beg);
    give_elem(pfs, l->end);
    l->beg = l->end = nullptr;
    return 0;
}

// Paints the area between the edges q[0]-q[1] and q[2]-q[3] from ybot to ytop, with c0 at ybot and
// c1 at ytop. Each edge must be given from its lower to its upper end.
int wedge_trap_decompose(patch_fill_state_t *pfs, const qm_fixed_point q[4], fixed ybot, fixed ytop,
                         const patch_color_rec_t *c0, const patch_color_rec_t *c1, bool swap_axes,
                         bool)
{
    // Skips a band that crosses no pixel centre: 10..100 rounds to 0 and 0 and is dropped, while
    // 100..200 rounds to 0 and 256 and is painted. With vectorization set, thin bands are kept.
    if (!pfs->vectorization && (((i64)ybot + 127) & ~(i64)255) >= (((i64)ytop + 127) & ~(i64)255))
        return 0;
    if (ybot == ytop)
        return 0;
    const i64 d1x = (i64)q[1].x - q[0].x, d1y = (i64)q[1].y - q[0].y;
    const i64 d2x = (i64)q[2].x - q[0].x, d2y = (i64)q[2].y - q[0].y;
    // The sign of the cross product tells on which side of the first edge q[2] lies. For an edge
    // going up by (0, 10) and q[2] at (-5, 5) from its start, a is 0 and b is -50, so the second
    // edge is the left one. The products can exceed 64 bits.
    const __int128 a = (__int128)d1x * d2y, b = (__int128)d1y * d2x;
    bool second_left;
    if (a != b) {
        second_left = a > b;
    } else {
        // q[2] is on the line of the first edge, as where a wedge starts at its tip, so q[3]
        // decides.
        const i64 d3x = (i64)q[3].x - q[0].x, d3y = (i64)q[3].y - q[0].y;
        second_left = (__int128)d1x * d3y > (__int128)d1y * d3x;
    }
    qm_fixed_edge first = {q[0], q[1]}, second = {q[2], q[3]};
    qm_fixed_edge &le = second_left ? second : first;
    qm_fixed_edge &re = second_left ? first : second;
    // Both ends move by the same unit, which keeps the slope; mesh_padding widens its swapped
    // bands likewise.
    if (swap_axes && re.start.x < max_fixed && re.end.x < max_fixed) {
        ++re.start.x;
        ++re.end.x;
    }
    return decompose_linear_color(pfs, &le, &re, ybot, ytop, swap_axes, c0, c1);
}

namespace {

qm_fixed_point transposed(const qm_fixed_point &p) { return {p.y, p.x}; }

}  // namespace

// q0-q1 is the long edge and q2 the point close to it. The triangle is painted as two wedges, one
// along q0-q2 and one along q2-q1. Three points on one line cover nothing and return 0.
int fill_thin_triangle(patch_fill_state_t *pfs, const color_vertex_t *q0, const color_vertex_t *q1,
                       const color_vertex_t *q2)
{
    const i64 a = ((i64)q1->p.x - q0->p.x) * ((i64)q2->p.y - q0->p.y);
    const i64 b = ((i64)q1->p.y - q0->p.y) * ((i64)q2->p.x - q0->p.x);
    if (a == b)
        return 0;
    // Wedges are cut into bands along y, so a mostly horizontal long edge is transposed: (0,
    // 0)-(1000, 100) becomes (0, 0)-(100, 1000). The flag goes along so that the painting can swap
    // the axes back.
    const bool swap = std::llabs((i64)q0->p.x - q1->p.x) > std::llabs((i64)q0->p.y - q1->p.y);
    qm_fixed_point p0 = q0->p, p1 = q1->p, p2 = q2->p;
    if (swap) {
        p0 = transposed(p0);
        p1 = transposed(p1);
        p2 = transposed(p2);
    }
    qm_fixed_point q[4];
    // The long edge, from its lower end to its upper end.
    if (p0.y <= p1.y) {
        q[0] = p0;
        q[1] = p1;
    } else {
        q[0] = p1;
        q[1] = p0;
    }
    // A wedge between the long edge and the short edge from pa to pb.
    auto wedge = [&](const qm_fixed_point &pa, const patch_color_rec_t *ca,
                     const qm_fixed_point &pb, const patch_color_rec_t *cb) {
        // The short edge must run upwards as well, and its colours change places together with its
        // ends.
        if (pa.y <= pb.y) {
            q[2] = pa;
            q[3] = pb;
            return wedge_trap_decompose(pfs, q, pa.y, pb.y, ca, cb, swap, false);
        }
        q[2] = pb;
        q[3] = pa;
        return wedge_trap_decompose(pfs, q, pb.y, pa.y, cb, ca, swap, false);
    };
    int code = wedge(p0, q0->c, p2, q2->c);
    if (code >= 0)
        code = wedge(p2, q2->c, p1, q1->c);
    return code;
}

// Fills between the chord and a curve cut into ka pieces: one triangle to the point where the
// halves join, then the same for each half. ka of 2 gives one triangle, and ka of 4 gives 1 + 2 =
// 3.
int wedge_by_triangles(patch_fill_state_t *pfs, int ka, const qm_fixed_point pole[4],
                       const patch_color_rec_t *c0, const patch_color_rec_t *c1)
{
    patch_color_rec_t *c[1];
    byte *top = reserve_colors(pfs, c, 1);
    if (top == nullptr)
        qm_return_error(qm_error_unregistered);
    qm_fixed_point q0[4], q1[4];
    split_curve(pole, q0, q1);
    patch_interpolate_color(c[0], c0, c1, pfs, 0.5);
    const color_vertex_t v0 = {pole[0], const_cast<patch_color_rec_t *>(c0)};
    const color_vertex_t v1 = {pole[3], const_cast<patch_color_rec_t *>(c1)};
    const color_vertex_t vm = {q0[3], c[0]};
    int code = fill_thin_triangle(pfs, &v0, &v1, &vm);
    if (code >= 0 && ka > 2) {
        code = wedge_by_triangles(pfs, ka / 2, q0, c0, c[0]);
        if (code >= 0)
            code = wedge_by_triangles(pfs, ka / 2, q1, c[0], c1);
    }
    release_colors(pfs, top, 1);
    return code;
}

namespace {

// Halves the curve until one segment of the coarser side is left, then paints its band, its
// triangles or both, as wedge_type asks. ka is how many finer segments fall on each coarse one and
// stays the same on the way down.
int fill_wedges_aux(patch_fill_state_t *pfs, int k, int ka, const qm_fixed_point pole[4],
                    const patch_color_rec_t *c0, const patch_color_rec_t *c1, int wedge_type)
{
    if (k <= 1) {
        if (wedge_type & QX_WEDGE_INTERPATCH) {
            const int code = mesh_padding(pfs, &pole[0], &pole[3], c0, c1);
            if (code < 0)
                return code;
        }
        if (ka > 1 && (wedge_type & QX_WEDGE_INTERIOR))
            return wedge_by_triangles(pfs, ka, pole, c0, c1);
        return 0;
    }
    // inside is shared state that spares the box test below this level. It must be restored on the
    // way out, or the next curve would skip a test it needs.
    const int save_inside = pfs->inside;
    if (!pfs->inside) {
        qm_fixed_rect box = {pole[0], pole[0]};
        for (int i = 1; i < 4; ++i) {
            box.p.x = std::min(box.p.x, pole[i].x);
            box.p.y = std::min(box.p.y, pole[i].y);
            box.q.x = std::max(box.q.x, pole[i].x);
            box.q.y = std::max(box.q.y, pole[i].y);
        }
        // The poles' box also contains the curve. It grows by 128 per side, the reach of the bands
        // in mesh_padding, so a seam just outside the rectangle is not lost: x from 1000 to 5000
        // becomes 872 to 5128.
        box.p.x = (fixed)std::max<i64>((i64)box.p.x - 128, min_fixed);
        box.p.y = (fixed)std::max<i64>((i64)box.p.y - 128, min_fixed);
        box.q.x = (fixed)std::min<i64>((i64)box.q.x + 128, max_fixed);
        box.q.y = (fixed)std::min<i64>((i64)box.q.y + 128, max_fixed);
        bool inside = false;
        if (!patch_box_meets_rect(pfs, box, &inside))
            return 0;
        if (inside)
            pfs->inside = 1;
    }
    patch_color_rec_t *c[1];
    byte *top = reserve_colors(pfs, c, 1);
    if (top == nullptr) {
        pfs->inside = save_inside;
        qm_return_error(qm_error_unregistered);
    }
    patch_interpolate_color(c[0], c0, c1, pfs, 0.5);
    qm_fixed_point q0[4], q1[4];
    split_curve(pole, q0, q1);
    int code = fill_wedges_aux(pfs, k / 2, ka, q0, c0, c[0], wedge_type);
    if (code >= 0)
        code = fill_wedges_aux(pfs, k / 2, ka, q1, c[0], c1, wedge_type);
    release_colors(pfs, top, 1);
    pfs->inside = save_inside;
    return code;
}

}  // namespace

// ka and kb are the segment counts on the two sides of the boundary. With equal counts the chords
// coincide and only a band between patches remains to be painted.
int fill_wedges(patch_fill_state_t *pfs, int ka, int kb, const qm_fixed_point *pole, int step,
                const patch_color_rec_t *c0, const patch_color_rec_t *c1, int wedge_type)
{
    if (!(wedge_type & QX_WEDGE_INTERPATCH) && ka == kb)
        return 0;
    // Counts of 4 and 16 give k = 4 and a ratio of 4, so each of four chords gets three triangles.
    // As k is halved, the count comes out exact only for powers of two. The lower limit of 1
    // avoids dividing by zero.
    const int k = std::min(ka, kb), K = std::max(ka, kb);
    // step picks every step-th pole, so a curve can run along either direction of a pole array.
    const qm_fixed_point p[4] = {pole[0], pole[step], pole[2 * step], pole[3 * step]};
    return fill_wedges_aux(pfs, k, K / std::max(k, 1), p, c0, c1, wedge_type);
}

// Paints a band reaching 128 to either side of the segment and 128 past each end. From (1000,
// 1000) to (1000, 3000) it covers x 872 to 1128 and y 872 to 3128. Even a segment of no length
// yields a square 256 wide.
int mesh_padding(patch_fill_state_t *pfs, const qm_fixed_point *p0, const qm_fixed_point *p1,
                 const patch_color_rec_t *c0, const patch_color_rec_t *c1)
{
    const bool swap = std::llabs((i64)p1->x - p0->x) > std::llabs((i64)p1->y - p0->y);
    qm_fixed_point a = swap ? transposed(*p0) : *p0, b = swap ? transposed(*p1) : *p1;
    const patch_color_rec_t *ca = c0, *cb = c1;
    // The edges must run upwards, so the ends are exchanged if needed, and the colours with them.
    if (b.y < a.y) {
        std::swap(a, b);
        std::swap(ca, cb);
    }
    // Held to the fixed range at its edges.
    auto f = [](i64 v) { return (fixed)std::clamp<i64>(v, min_fixed, max_fixed); };
    const qm_fixed_edge le = {{f((i64)a.x - 128), f((i64)a.y - 128)},
                              {f((i64)b.x - 128), f((i64)b.y + 128)}};
    const int extra = swap ? 1 : 0;
    const qm_fixed_edge re = {{f((i64)a.x + 128 + extra), f((i64)a.y - 128)},
                              {f((i64)b.x + 128 + extra), f((i64)b.y + 128)}};
    return decompose_linear_color(pfs, &le, &re, le.start.y, le.end.y, swap, ca, cb);
}
