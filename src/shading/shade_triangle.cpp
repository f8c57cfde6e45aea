// Triangles of the shading engine: offered whole to the device's
// linear-colour triangle, else cut in four until the colour is near enough
// constant or the triangle small, the wedge lists of the edges kept so that
// neighbours cut to different depths leave no cracks; constant-colour
// triangles through the device's trapezoids; the entries for mesh
// triangles, for the command-list playback and for a quadrangle cut in four.
#include <algorithm>
#include <cstdlib>

#include "base/errors.h"
#include "color/color_space.h"
#include "device/default_draw.h"
#include "gfx/gstate.h"
#include "gfx/path.h"
#include "shading/shade_patch.h"

namespace {

// Cuts triangles in four by the midpoints of their sides until the device takes a piece whole or
// it can be painted in one colour. Mesh triangles pass through mesh_triangle_rec until they are
// small, and small_mesh_triangle then gives each its own wedge lists; triangles4 enters at
// fill_triangle with the lists of its patch. A list shared by two triangles is filled by the
// first, marked last_side before the second and settled after both. The recursion also shares the
// inside flag and the colour stack of the fill state, and puts back or releases what it took once
// its pieces are done.
typedef std::int64_t i64;

// Ends of the device's linear-colour attempt.
enum { FILLED = 0, DIVIDE_LINEAR = 1, DIVIDE_CONSTANT = 2 };

// DIVIDE_LINEAR means that smaller pieces may still be taken by the device, DIVIDE_CONSTANT that
// linear colour is out of the question here. Both are positive, so triangle_by_4 can tell them
// from FILLED and from an error by sign.
int try_device_linear(patch_fill_state_t *pfs, const color_vertex_t *p0, const color_vertex_t *p1,
                      const color_vertex_t *p2)
{
    if (pfs->unlinear)
        return DIVIDE_CONSTANT;
    if (pfs->direct_space != nullptr) {
        double dmax = 0;
        const color_vertex_t *e[3][2] = {{p0, p1}, {p1, p2}, {p2, p0}};
        for (auto &pair : e) {
            // The Function may bend the colour along a side by no more than smoothness. The
            // largest bend found is taken off the tolerance left for the colour space: with a
            // smoothness of 0.02 and a bend of 0.005, is_linear gets 0.015.
            const double s = color_function_deviation(pfs, pair[0]->c, pair[1]->c);
            if (s > pfs->smoothness)
                return DIVIDE_LINEAR;
            dmax = std::max(dmax, s);
        }
        const qm_color_space *pcs = pfs->direct_space;
        const int code = pcs->type->is_linear(pcs, pfs->pis, pfs->dev, &p0->c->cc, &p1->c->cc,
                                              &p2->c->cc, nullptr, (float)(pfs->smoothness - dmax));
        if (code < 0)
            return code;
        if (code == 0)
            return DIVIDE_LINEAR;
    }
    frac31 f[3][QX_DEVICE_COLOR_MAX_COMPONENTS];
    const color_vertex_t *v[3] = {p0, p1, p2};
    for (int i = 0; i < 3; ++i) {
        qx_device_color dc{};
        const int code = patch_color_to_device_color(pfs, v[i]->c, &dc, f[i]);
        if (code < 0)
            return code;
        // A colour that is not pure cannot be given as component fractions, and cutting the
        // triangle smaller would not make it so.
        if (!qx_dc_is_pure(&dc))
            return DIVIDE_CONSTANT;
    }
    const qm_fill_attributes fa = {&pfs->rect,    0,      nullptr, 0, pfs->rect.p.y,
                                   pfs->rect.q.y, nullptr};
    const int code = pfs->dev->procs.fill_linear_color_triangle(pfs->dev, &fa, &p0->p, &p1->p,
                                                                &p2->p, f[0], f[1], f[2]);
    if (code < 0)
        return code;
    // Only an answer of 1 counts as painted; a device that declines with 0 is offered smaller
    // pieces.
    return code == 1 ? FILLED : DIVIDE_LINEAR;
}

// The bounding box of n points.
qm_fixed_rect box_of(const qm_fixed_point *const *p, int n)
{
    qm_fixed_rect b = {*p[0], *p[0]};
    for (int i = 1; i < n; ++i) {
        b.p.x = std::min(b.p.x, p[i]->x);
        b.p.y = std::min(b.p.y, p[i]->y);
        b.q.x = std::max(b.q.x, p[i]->x);
        b.q.y = std::max(b.q.y, p[i]->y);
    }
    return b;
}

}  // namespace

// h must be a half made from l. With l from A to B and the median m, a half from A to m becomes m
// to B, and one from m to B becomes A to m. The end that is kept has to be moved over before it is
// overwritten.
void advance_wedge_half(wedge_vertex_list_t *h, const wedge_vertex_list_t *l)
{
    // The other half of the parent, whichever half h was: a half made with
    // the forth flag clear starts at the median, so the rule cannot go by
    // the last-side flag alone.
    if (h->beg == l->beg) {
        h->beg = h->end;
        h->end = l->end;
    } else {
        h->end = h->beg;
        h->beg = l->beg;
    }
}

// Does nothing until the second triangle on the side is at work, because the list must stay whole
// for it. The colours are passed on reversed: that triangle walks the side the opposite way from
// the one that made the list.
int close_wedge_vertex_list(patch_fill_state_t *pfs, wedge_vertex_list_t *l,
                            const patch_color_rec_t *ca, const patch_color_rec_t *cb)
{
    if (!l->last_side)
        return 0;
    const int code = fill_wedge_from_list(pfs, l, cb, ca);
    if (code < 0)
        return code;
    // The vertices between the two ends go back to the state's free list. The ends stay, joined
    // directly to each other; next is read first because the free list reuses the same link.
    for (wedge_vertex_list_elem_t *e = l->beg->next; e != nullptr && e != l->end;) {
        wedge_vertex_list_elem_t *next = e->next;
        e->next = pfs->free_wedge_vertex;
        e->prev = nullptr;
        pfs->free_wedge_vertex = e;
        e = next;
    }
    l->beg->next = l->end;
    l->end->prev = l->beg;
    return 0;
}

namespace {

// Both edges must start at the common lowest corner, with le on the left. The triangle is cut at
// the lower of the two upper ends: with ends at 4 and 10 above a start at 0, one trapezoid covers
// 0..4 and a second, along the third side, 4..10. Equal ends need just one.
int ordered_triangle(patch_fill_state_t *pfs, const qm_fixed_edge *le, const qm_fixed_edge *re,
                     const patch_color_rec_t *c)
{
    qx_device_color dc{};
    int code = patch_color_to_device_color(pfs, c, &dc, nullptr);
    if (code < 0)
        return code;
    qx_device *dev = pfs->dev;
    const qm_logical_op_t lop = patch_piece_lop(pfs);
    if (le->end.y < re->end.y) {
        code = dev->procs.fill_trapezoid(dev, le, re, le->start.y, le->end.y, false, &dc, lop);
        if (code >= 0) {
            const qm_fixed_edge e = {le->end, re->end};
            code = dev->procs.fill_trapezoid(dev, &e, re, le->end.y, re->end.y, false, &dc, lop);
        }
    } else if (le->end.y > re->end.y) {
        code = dev->procs.fill_trapezoid(dev, le, re, le->start.y, re->end.y, false, &dc, lop);
        if (code >= 0) {
            const qm_fixed_edge e = {re->end, le->end};
            code = dev->procs.fill_trapezoid(dev, le, &e, re->end.y, le->end.y, false, &dc, lop);
        }
    } else {
        code = dev->procs.fill_trapezoid(dev, le, re, le->start.y, le->end.y, false, &dc, lop);
    }
    return code;
}

}  // namespace

int constant_color_triangle(patch_fill_state_t *pfs, const color_vertex_t *p0,
                            const color_vertex_t *p1, const color_vertex_t *p2)
{
    patch_color_rec_t *c[2];
    byte *top = reserve_colors(pfs, c, 2);
    if (top == nullptr)
        qm_return_error(qm_error_unregistered);
    // The last vertex weighs a half and the first two a quarter each, so the order of the
    // arguments affects the colour.
    patch_interpolate_color(c[0], p0->c, p1->c, pfs, 0.5);
    patch_interpolate_color(c[1], p2->c, c[0], pfs, 0.5);
    const color_vertex_t *v[3] = {p0, p1, p2};
    int code = 0;
    for (int pass = 0; pass < 3; ++pass) {
        const qm_fixed_point &a = v[0]->p, &b = v[1]->p, &d = v[2]->p;
        if (a.y <= b.y && a.y <= d.y) {
            // Compares the slopes of the two sides from a to find the left one. With a at (0, 0),
            // b at (-5, 10) and d at (5, 10), A is -50 and B is 50, so the side to b is the left
            // edge.
            const i64 A = ((i64)b.x - a.x) * ((i64)d.y - a.y);
            const i64 B = ((i64)d.x - a.x) * ((i64)b.y - a.y);
            const qm_fixed_edge eb = {a, b}, ed = {a, d};
            code = A < B ? ordered_triangle(pfs, &eb, &ed, c[1])
                         : ordered_triangle(pfs, &ed, &eb, c[1]);
            if (code < 0)
                break;
        }
        std::rotate(v, v + 1, v + 3);
    }
    release_colors(pfs, top, 2);
    return code;
}

namespace {

// cd is the widest colour span and sd the longest side extent, both halved at each level instead
// of being measured again. The three lists belong to the sides p0-p1, p1-p2 and p2-p0, in that
// order.
int triangle_by_4(patch_fill_state_t *pfs, const color_vertex_t *p0, const color_vertex_t *p1,
                  const color_vertex_t *p2, wedge_vertex_list_t *l01, wedge_vertex_list_t *l12,
                  wedge_vertex_list_t *l20, double cd, fixed sd)
{
    const int save_inside = pfs->inside;
    bool wholly_inside = false;
    if (!pfs->inside) {
        const qm_fixed_point *pts[3] = {&p0->p, &p1->p, &p2->p};
        // wholly_inside is applied only when the triangle is divided, so the early returns have no
        // flag to put back.
        if (!patch_box_meets_rect(pfs, box_of(pts, 3), &wholly_inside))
            return 0;
    }
    patch_color_rec_t *c[3];
    byte *top = reserve_colors(pfs, c, 3);
    if (top == nullptr)
        qm_return_error(qm_error_unregistered);
    int code = try_device_linear(pfs, p0, p1, p2);
    bool divide = false;
    if (code == DIVIDE_CONSTANT) {
        // Constant-colour pieces stop at four times the limit used for linear ones: with a limit
        // of 100, a side of 399 is painted as it is and a side of 400 is divided if its colours
        // differ enough. With a Function the spans are measured anew, since halving the parameters
        // need not halve the colour.
        if ((i64)sd < 4 * (i64)pfs->decomposition_limit) {
            divide = false;
        } else if (pfs->Function != nullptr) {
            divide = color_span(pfs, p0->c, p1->c) > pfs->smoothness ||
                     color_span(pfs, p1->c, p2->c) > pfs->smoothness ||
                     color_span(pfs, p2->c, p0->c) > pfs->smoothness;
        } else {
            divide = cd > pfs->smoothness;
        }
    } else if (code == DIVIDE_LINEAR) {
        divide = sd >= pfs->decomposition_limit;
    }
    if (code > FILLED && !divide) {
        code = constant_color_triangle(pfs, p2, p0, p1);
    } else if (code > FILLED) {
        if (wholly_inside)
            pfs->inside = 1;
        // The vertices only point to the colour records, so these can be filled in afterwards, but
        // it must happen before the medians are made and the corners painted.
        color_vertex_t m01 = {patch_midpoint(p0->p, p1->p), c[0]};
        color_vertex_t m12 = {patch_midpoint(p1->p, p2->p), c[1]};
        color_vertex_t m20 = {patch_midpoint(p2->p, p0->p), c[2]};
        patch_interpolate_color(c[0], p0->c, p1->c, pfs, 0.5);
        patch_interpolate_color(c[1], p1->c, p2->c, pfs, 0.5);
        patch_interpolate_color(c[2], p2->c, p0->c, pfs, 0.5);
        wedge_vertex_list_t M[3], H01, H12, H20;
        init_wedge_vertex_list(M, 3);
        code = make_wedge_median(pfs, &H01, l01, true, &p0->p, &p1->p, &m01.p);
        if (code >= 0)
            code = make_wedge_median(pfs, &H12, l12, true, &p1->p, &p2->p, &m12.p);
        // The forth flag is clear here, so H20 begins as the half between m20 and p0, the one the
        // first corner needs.
        if (code >= 0)
            code = make_wedge_median(pfs, &H20, l20, false, &p2->p, &p0->p, &m20.p);
        const double cd2 = cd * 0.5;
        const fixed sd2 = sd / 2;
        if (code >= 0) {
            // Each corner uses one half of two outer sides, and advance_wedge_half then turns
            // these to the half its neighbour needs. H01 serves p0-m01 first and m01-p1 for the
            // second corner.
            code = triangle_by_4(pfs, p0, &m01, &m20, &H01, &M[0], &H20, cd2, sd2);
            advance_wedge_half(&H01, l01);
            advance_wedge_half(&H20, l20);
        }
        if (code >= 0) {
            code = triangle_by_4(pfs, p1, &m12, &m01, &H12, &M[1], &H01, cd2, sd2);
            advance_wedge_half(&H12, l12);
        }
        if (code >= 0)
            code = triangle_by_4(pfs, p2, &m20, &m12, &H20, &M[2], &H12, cd2, sd2);
        if (code >= 0) {
            // The corners have used the inner lists once, and the middle triangle is the second
            // and last user. It walks each inner side the opposite way from the corner that came
            // first.
            M[0].last_side = M[1].last_side = M[2].last_side = 1;
            code = triangle_by_4(pfs, &m01, &m12, &m20, &M[1], &M[2], &M[0], cd2, sd2);
        }
        // The outer lists belong to the caller; closing them has an effect only if this triangle
        // is the last on that side. The inner lists M end here in any case.
        if (code >= 0)
            code = close_wedge_vertex_list(pfs, l01, p0->c, p1->c);
        if (code >= 0)
            code = close_wedge_vertex_list(pfs, l12, p1->c, p2->c);
        if (code >= 0)
            code = close_wedge_vertex_list(pfs, l20, p2->c, p0->c);
        if (code >= 0)
            code = terminate_wedge_vertex_list(pfs, &M[0], m01.c, m20.c);
        if (code >= 0)
            code = terminate_wedge_vertex_list(pfs, &M[1], m12.c, m01.c);
        if (code >= 0)
            code = terminate_wedge_vertex_list(pfs, &M[2], m20.c, m12.c);
    }
    pfs->inside = save_inside;
    release_colors(pfs, top, 3);
    // Positive codes serve only the choice above and would mislead a caller, so they become 0.
    return code < 0 ? code : 0;
}

}  // namespace

int fill_triangle(patch_fill_state_t *pfs, const color_vertex_t *p0, const color_vertex_t *p1,
                  const color_vertex_t *p2, wedge_vertex_list_t *l01, wedge_vertex_list_t *l12,
                  wedge_vertex_list_t *l20)
{
    const fixed sd =
        std::max({patch_segment_extent(p0->p, p1->p), patch_segment_extent(p1->p, p2->p),
                  patch_segment_extent(p2->p, p0->p)});
    // With a Function cd stays 0, because triangle_by_4 then measures the spans itself.
    double cd = 0;
    if (pfs->Function == nullptr)
        cd = std::max({color_span(pfs, p1->c, p0->c), color_span(pfs, p2->c, p1->c),
                       color_span(pfs, p0->c, p2->c)});
    return triangle_by_4(pfs, p0, p1, p2, l01, l12, l20, cd, sd);
}

int small_mesh_triangle(patch_fill_state_t *pfs, const color_vertex_t *p0, const color_vertex_t *p1,
                        const color_vertex_t *p2)
{
    // No neighbour shares these lists, so last_side is not set and all three are ended here, with
    // the colours in the direction of their sides.
    wedge_vertex_list_t l[3];
    init_wedge_vertex_list(l, 3);
    int code = fill_triangle(pfs, p0, p1, p2, &l[0], &l[1], &l[2]);
    if (code >= 0)
        code = terminate_wedge_vertex_list(pfs, &l[0], p0->c, p1->c);
    if (code >= 0)
        code = terminate_wedge_vertex_list(pfs, &l[1], p1->c, p2->c);
    if (code >= 0)
        code = terminate_wedge_vertex_list(pfs, &l[2], p2->c, p0->c);
    return code;
}

// Separable, linear components are not enough: a halftoned device is not linear. Without an imager
// state there is no halftoning to ask about.
bool patch_device_is_linear(const patch_fill_state_t *pfs)
{
    if (pfs->dev->color_info.separable_and_linear != QX_CINFO_SEP_LIN)
        return false;
    if (pfs->pis == nullptr)
        return true;
    const qx_cmap_procs *cmap = qx_get_cmap_procs(pfs->pis, pfs->dev);
    return !cmap->is_halftoned(pfs->pis, pfs->dev);
}

bool patch_device_wants_area(const patch_fill_state_t *pfs)
{
    return pfs->dev->procs.pattern_manage(pfs->dev, qx_no_bitmap_id, nullptr, 4) > 0;
}

namespace {

int mesh_triangle_rec(patch_fill_state_t *pfs, const color_vertex_t *p0, const color_vertex_t *p1,
                      const color_vertex_t *p2)
{
    pfs->unlinear = !patch_device_is_linear(pfs);
    // A piece outside the rectangle would paint nothing: dropping it here
    // keeps a triangle that spans the fixed range from being cut into
    // millions of pieces first.
    if (!pfs->inside) {
        const qm_fixed_point *pts[3] = {&p0->p, &p1->p, &p2->p};
        bool wholly_inside = false;
        if (!patch_box_meets_rect(pfs, box_of(pts, 3), &wholly_inside))
            return 0;
    }
    // The extents of all three sides must be below max_small_coord before the wedge lists are
    // used; larger triangles are cut without them.
    if (patch_segment_extent(p0->p, p1->p) < pfs->max_small_coord &&
        patch_segment_extent(p1->p, p2->p) < pfs->max_small_coord &&
        patch_segment_extent(p2->p, p0->p) < pfs->max_small_coord)
        return small_mesh_triangle(pfs, p0, p1, p2);
    patch_color_rec_t *c[3];
    byte *top = reserve_colors(pfs, c, 3);
    if (top == nullptr)
        qm_return_error(qm_error_unregistered);
    const color_vertex_t m01 = {patch_midpoint(p0->p, p1->p), c[0]};
    const color_vertex_t m12 = {patch_midpoint(p1->p, p2->p), c[1]};
    const color_vertex_t m20 = {patch_midpoint(p2->p, p0->p), c[2]};
    patch_interpolate_color(c[0], p0->c, p1->c, pfs, 0.5);
    patch_interpolate_color(c[1], p1->c, p2->c, pfs, 0.5);
    patch_interpolate_color(c[2], p2->c, p0->c, pfs, 0.5);
    // A midpoint is rounded to whole units, so it may lie just off its side: the middle of (0, 0)
    // and (5, 3) is not a whole point. The thin triangle between the side and its two halves
    // covers the sliver that would stay open against a neighbour that is not cut there.
    int code = fill_thin_triangle(pfs, p0, p1, &m01);
    if (code >= 0)
        code = fill_thin_triangle(pfs, p1, p2, &m12);
    if (code >= 0)
        code = fill_thin_triangle(pfs, p2, p0, &m20);
    if (code >= 0)
        code = mesh_triangle_rec(pfs, p0, &m01, &m20);
    if (code >= 0)
        code = mesh_triangle_rec(pfs, p1, &m12, &m01);
    if (code >= 0)
        code = mesh_triangle_rec(pfs, p2, &m20, &m12);
    if (code >= 0)
        code = mesh_triangle_rec(pfs, &m01, &m12, &m20);
    release_colors(pfs, top, 3);
    return code;
}

}  // namespace

int mesh_triangle(patch_fill_state_t *pfs, const color_vertex_t *p0, const color_vertex_t *p1,
                  const color_vertex_t *p2)
{
    // The device gets the outline of the whole triangle once, before any cutting; the shading
    // itself is still painted afterwards.
    if (patch_device_wants_area(pfs)) {
        const i64 s = ((i64)p1->p.x - p0->p.x) * ((i64)p2->p.y - p1->p.y) -
                      ((i64)p1->p.y - p0->p.y) * ((i64)p2->p.x - p1->p.x);
        qx_path path;
        int code = qx_path_init_local(&path, pfs->dev->memory);
        if (code >= 0)
            code = qx_path_add_point(&path, p0->p.x, p0->p.y);
        // The sign of the cross product s picks the order, so the outline turns the same way for
        // either order of the corners. (0, 0), (10, 0), (0, 10) gives s = 100 and keeps p1 first;
        // with the last two exchanged s is -100 and they are swapped back.
        const color_vertex_t *a = s >= 0 ? p1 : p2, *b = s >= 0 ? p2 : p1;
        if (code >= 0)
            code = qx_path_add_line(&path, a->p.x, a->p.y);
        if (code >= 0)
            code = qx_path_add_line(&path, b->p.x, b->p.y);
        if (code >= 0)
            code = qx_path_close_subpath(&path);
        if (code >= 0)
            code = pfs->dev->procs.fill_path(pfs->dev, nullptr, &path, nullptr, nullptr, nullptr);
        qx_path_free(&path, "mesh_triangle");
        if (code < 0)
            return code;
    }
    return mesh_triangle_rec(pfs, p0, p1, p2);
}

int qx_fill_triangle_small(qx_device *dev, const qm_fill_attributes *fa, const qm_fixed_point *p0,
                           const qm_fixed_point *p1, const qm_fixed_point *p2, const int *c0,
                           const int *c1, const int *c2)
{
    // The fill state travels in the attributes as const, but painting changes its flags and lists,
    // so the const is cast away. A call without a state cannot be served.
    auto *pfs = const_cast<patch_fill_state_t *>(fa->pfs);
    if (pfs == nullptr)
        qm_return_error(qm_error_unregistered);
    // Held to the size of paint_values, so that a device with more components does not write past
    // the end of the record.
    const int n = std::clamp(dev->color_info.num_components, 0, QM_CLIENT_COLOR_MAX_COMPONENTS);
    patch_color_rec_t c[3];
    const int *src[3] = {c0, c1, c2};
    for (int i = 0; i < 3; ++i) {
        c[i] = patch_color_rec_t{};
        for (int j = 0; j < n; ++j)
            c[i].cc.paint_values[j] = (float)src[i][j];
    }
    const color_vertex_t v0 = {*p0, &c[0]}, v1 = {*p1, &c[1]}, v2 = {*p2, &c[2]};
    return small_mesh_triangle(pfs, &v0, &v1, &v2);
}

int triangles4(patch_fill_state_t *pfs, const quad_patch_t *p)
{
    patch_color_rec_t *c[3];
    byte *top = reserve_colors(pfs, c, 3);
    if (top == nullptr)
        qm_return_error(qm_error_unregistered);
    const color_vertex_t *p00 = p->p[0][0], *p01 = p->p[0][1], *p10 = p->p[1][0], *p11 = p->p[1][1];
    // q is halfway between the midpoints of two opposite sides, and its colour is found the same
    // way, so point and colour agree.
    const color_vertex_t a = {patch_midpoint(p00->p, p01->p), c[0]};
    const color_vertex_t b = {patch_midpoint(p10->p, p11->p), c[1]};
    const color_vertex_t q = {patch_midpoint(a.p, b.p), c[2]};
    patch_interpolate_color(c[0], p00->c, p01->c, pfs, 0.5);
    patch_interpolate_color(c[1], p10->c, p11->c, pfs, 0.5);
    patch_interpolate_color(c[2], c[0], c[1], pfs, 0.5);
    wedge_vertex_list_t l[4];
    init_wedge_vertex_list(l, 4);
    int code = fill_triangle(pfs, p00, p01, &q, p->l0001, &l[0], &l[3]);
    if (code >= 0) {
        // The lists from the corners to q each serve two of the four triangles, and a list is
        // marked only after its first use. l[3], made by the first triangle, waits for the fourth.
        l[0].last_side = l[3].last_side = 1;
        code = fill_triangle(pfs, p01, p11, &q, p->l0111, &l[1], &l[0]);
    }
    if (code >= 0) {
        l[1].last_side = 1;
        code = fill_triangle(pfs, p11, p10, &q, p->l1110, &l[2], &l[1]);
    }
    if (code >= 0) {
        l[2].last_side = 1;
        code = fill_triangle(pfs, p10, p00, &q, p->l1000, &l[3], &l[2]);
    }
    // The four inner lists end here, each with its colours in the direction of first use, which
    // for l[3] is from q to p00. The patch's outer lists are left to the caller, as neighbouring
    // patches may still need them.
    if (code >= 0)
        code = terminate_wedge_vertex_list(pfs, &l[0], p01->c, q.c);
    if (code >= 0)
        code = terminate_wedge_vertex_list(pfs, &l[1], p11->c, q.c);
    if (code >= 0)
        code = terminate_wedge_vertex_list(pfs, &l[2], p10->c, q.c);
    if (code >= 0)
        code = terminate_wedge_vertex_list(pfs, &l[3], q.c, p00->c);
    release_colors(pfs, top, 3);
    return code;
}
