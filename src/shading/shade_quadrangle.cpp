// Quadrangles of the patch engine: halved across u or v while big and not
// known linear enough, then painted in one colour, as two linear-colour
// triangles or as four around the centre. The Function's monotonicity and
// the linearity found for a region are inherited by its pieces.
#include <algorithm>
#include <cmath>

#include "base/errors.h"
#include "shading/shade_patch.h"

namespace {

// The answers of analyse. With DIVIDE the direction is passed back through divide_u or divide_v;
// the other three name a way to paint at once.
enum { PAINT, TWO, FOUR, DIVIDE };

// A quadrangle that may cross itself is painted as four triangles around its centre; otherwise one
// colour covers it.
int paint(patch_fill_state_t *pfs, const quad_patch_t *p)
{
    return pfs->maybe_self_intersecting ? triangles4(pfs, p)
                                        : constant_color_quadrangle(pfs, p, false);
}

// Two triangles split along p00-p11.
int two_triangles(patch_fill_state_t *pfs, const quad_patch_t *p)
{
    const color_vertex_t *p00 = p->p[0][0], *p01 = p->p[0][1], *p10 = p->p[1][0], *p11 = p->p[1][1];
    wedge_vertex_list_t d;
    // This list belongs to the diagonal, which both triangles share. The second triangle runs
    // along it from the other end with last_side set, and the list is terminated after both are
    // drawn, with its ends in the order p11 to p00.
    init_wedge_vertex_list(&d, 1);
    int code = fill_triangle(pfs, p00, p01, p11, p->l0001, p->l0111, &d);
    if (code >= 0) {
        d.last_side = 1;
        code = fill_triangle(pfs, p11, p10, p00, p->l1110, p->l1000, &d);
    }
    if (code >= 0)
        code = terminate_wedge_vertex_list(pfs, &d, p11->c, p00->c);
    return code;
}

// Decides how a quadrangle whose colour is monotonic and linear enough along
// the tested lines is painted, or which way it is divided.
int analyse(const patch_fill_state_t *pfs, const quad_patch_t *p, bool big_u, bool big_v, double du,
            double dv, bool *divide_u, bool *divide_v)
{
    const patch_color_rec_t *c00 = p->p[0][0]->c, *c01 = p->p[0][1]->c, *c10 = p->p[1][0]->c,
                            *c11 = p->p[1][1]->c;
    const int n = std::clamp(pfs->num_components, 0, QM_CLIENT_COLOR_MAX_COMPONENTS);
    // The colour spans of the two u sides, the two v sides and the two diagonals, each compared
    // with the smoothness below.
    const double D0001 = color_span(pfs, c00, c01), D1011 = color_span(pfs, c10, c11);
    const double D0010 = color_span(pfs, c00, c10), D0111 = color_span(pfs, c01, c11);
    const double D0011 = color_span(pfs, c00, c11), D0110 = color_span(pfs, c01, c10);
    const double s = pfs->smoothness;
    // In this mode a colour within the smoothness along one direction is divided across the other
    // while that is still big, and painted flat once it is not. If both directions vary too much,
    // the general tests below decide.
    if (pfs->unlinear) {
        if (D0001 <= s && D1011 <= s) {
            if (D0010 <= s && D0111 <= s && D0011 <= s && D0110 <= s)
                return PAINT;
            if (big_v) {
                *divide_v = true;
                return DIVIDE;
            }
            return PAINT;
        }
        if (D0010 <= s && D0111 <= s) {
            if (big_u) {
                *divide_u = true;
                return DIVIDE;
            }
            return PAINT;
        }
    }
    // The limit here is an eighth of the smoothness: 0.02 gives 0.0025. If both directions stay
    // under it one colour will do; if one does, the colour runs along a single direction and two
    // triangles can carry it.
    const double Du = std::max(D0001, D1011), Dv = std::max(D0010, D0111), s8 = s * 0.125;
    if (Du <= s8 && Dv <= s8)
        return PAINT;
    if (Du <= s8 || Dv <= s8)
        return TWO;
    // Measures how far the change along one u side differs from the change along the other,
    // relative to the component's range. Corners 0, 0.2 and 0.3, 0.5 change by 0.2 on both sides,
    // so D is 0 and four triangles fit. With 0.9 as the last corner the changes are 0.2 and 0.6,
    // and a range of 1 gives D = 0.4.
    double D = 0;
    for (int i = 0; i < n; ++i) {
        const double d01 = (double)c01->cc.paint_values[i] - c00->cc.paint_values[i];
        const double d1011 = (double)c11->cc.paint_values[i] - c10->cc.paint_values[i];
        D = std::max(D, std::fabs(d1011 - d01) / pfs->color_domain.paint_values[i]);
    }
    if (D <= s)
        return FOUR;
    // The direction with the larger colour change goes first if it is big enough, then the longer
    // one, then whichever is big.
    if (Du > Dv && big_u)
        *divide_u = true;
    else if (Dv > Du && big_v)
        *divide_v = true;
    else if (big_u && du > dv)
        *divide_u = true;
    else if (big_v && dv > du)
        *divide_v = true;
    else if (big_u)
        *divide_u = true;
    else if (big_v)
        *divide_v = true;
    else
        return PAINT;
    return DIVIDE;
}

}  // namespace

int fill_quadrangle(patch_fill_state_t *pfs, const quad_patch_t *p, bool big)
{
    // The flags are saved because what is found out for this region holds for its pieces but not
    // for its neighbours, which use the same state.
    const int save_monotonic = pfs->monotonic_color, save_linear = pfs->linear_color;
    const int save_inside = pfs->inside;
    const color_vertex_t *p00 = p->p[0][0], *p01 = p->p[0][1], *p10 = p->p[1][0], *p11 = p->p[1][1];
    bool wholly_inside = false;
    // Once a parent was found wholly inside the rectangle, its pieces skip this test. A quadrangle
    // whose box misses the rectangle paints nothing and counts as success.
    if (!pfs->inside) {
        qm_fixed_rect b = {p00->p, p00->p};
        for (const color_vertex_t *v : {p01, p10, p11}) {
            b.p.x = std::min(b.p.x, v->p.x);
            b.p.y = std::min(b.p.y, v->p.y);
            b.q.x = std::max(b.q.x, v->p.x);
            b.q.y = std::max(b.q.y, v->p.y);
        }
        if (!patch_box_meets_rect(pfs, b, &wholly_inside))
            return 0;
    }
    // The subtraction is done in double, since the difference of two far-apart fixed values may
    // not fit in fixed.
    auto ad = [](fixed a, fixed b) { return std::fabs((double)a - (double)b); };
    const double d0001x = ad(p00->p.x, p01->p.x), d1011x = ad(p10->p.x, p11->p.x);
    const double d0001y = ad(p00->p.y, p01->p.y), d1011y = ad(p10->p.y, p11->p.y);
    const double d0010x = ad(p00->p.x, p10->p.x), d0111x = ad(p01->p.x, p11->p.x);
    const double d0010y = ad(p00->p.y, p10->p.y), d0111y = ad(p01->p.y, p11->p.y);
    // The size in u is the largest x or y extent of the sides p00-p01 and p10-p11, and in v that
    // of the other two sides.
    const double du = std::max({d0001x, d1011x, d0001y, d1011y});
    const double dv = std::max({d0010x, d0111x, d0010y, d0111y});
    const bool big_u = du > pfs->decomposition_limit, big_v = dv > pfs->decomposition_limit;
    // This ends the recursion: a piece within the limit both ways is painted without looking at
    // its colours.
    if (!big_u && !big_v)
        return paint(pfs, p);
    bool divide_u = false, divide_v = false;
    int code = 0;
    // Without a Function the colours are interpolated directly between the corners, so they cannot
    // turn back on the way.
    if (!pfs->monotonic_color && pfs->Function == nullptr)
        pfs->monotonic_color = 1;
    if (!pfs->monotonic_color) {
        uint32_t mask = 0;
        code = function_is_monotonic(pfs->Function, p00->c->t, p11->c->t, &mask);
        if (code < 0)
            return code;
        // After the shift, bit 0 asks for a division in u and bit 1 for one in v. A mask of 1
        // shifted by 1 becomes 2 and so concerns v. A direction that is not big is not divided,
        // and if no division is left the region is treated as monotonic.
        mask <<= pfs->function_arg_shift;
        divide_u = big_u && (mask & 1);
        divide_v = big_v && (mask & 2);
        if (!divide_u && !divide_v)
            pfs->monotonic_color = 1;
    }
    if (pfs->monotonic_color && !pfs->linear_color) {
        // In this mode the linearity tests are skipped, and analyse goes by the colour spans
        // instead.
        if (pfs->unlinear) {
            pfs->linear_color = 1;
        } else {
            const double su = d0001x + d1011x + d0001y + d1011y;
            const double sv = d0010x + d0111x + d0010y + d0111y;
            // The u sides are tested when the quadrangle is longer that way. The second side is
            // looked at just when the first proved linear, and a result of 0 from either asks for
            // a division.
            if (su > sv) {
                code = is_color_linear(pfs, p00->c, p01->c);
                if (code > 0)
                    code = is_color_linear(pfs, p10->c, p11->c);
                if (code < 0)
                    return code;
                divide_u = code == 0;
            }
            if (big_v) {
                code = is_color_linear(pfs, p00->c, p10->c);
                if (code > 0)
                    code = is_color_linear(pfs, p01->c, p11->c);
                if (code < 0)
                    return code;
                divide_v = code == 0;
            } else {
                divide_v = false;
            }
            // Linear sides do not prove a linear interior, so the diagonals are tested too when
            // both directions are big. A failure here replaces the choice made above with one
            // division, across the longer direction.
            if (big_u && big_v) {
                code = is_color_linear(pfs, p00->c, p11->c);
                if (code > 0)
                    code = is_color_linear(pfs, p01->c, p10->c);
                if (code < 0)
                    return code;
                if (code == 0) {
                    divide_u = su > sv;
                    divide_v = !divide_u;
                }
            }
            if (!divide_u && !divide_v)
                pfs->linear_color = 1;
        }
    }
    // The painting cases restore two flags and return. The inside flag has not been changed yet,
    // so it needs no restoring there.
    if (pfs->linear_color) {
        switch (analyse(pfs, p, big_u, big_v, du, dv, &divide_u, &divide_v)) {
        case PAINT:
            code = paint(pfs, p);
            pfs->monotonic_color = save_monotonic;
            pfs->linear_color = save_linear;
            return code;
        case TWO:
            code = two_triangles(pfs, p);
            pfs->monotonic_color = save_monotonic;
            pfs->linear_color = save_linear;
            return code;
        case FOUR:
            code = triangles4(pfs, p);
            pfs->monotonic_color = save_monotonic;
            pfs->linear_color = save_linear;
            return code;
        default:
            break;
        }
    }
    // Division.
    if (wholly_inside)
        pfs->inside = 1;
    // The list for the new side between the two pieces. It is local to this call, so it is
    // terminated here once both pieces are done.
    wedge_vertex_list_t m;
    init_wedge_vertex_list(&m, 1);
    if (!divide_v && !divide_u) {
        code = paint(pfs, p);
    } else {
        // Two colours are needed for the ends of the dividing line. They are released after both
        // pieces are painted, also when a piece fails, since the pieces point to them.
        patch_color_rec_t *c[2];
        byte *top = reserve_colors(pfs, c, 2);
        if (top == nullptr) {
            pfs->inside = save_inside;
            qm_return_error(qm_error_unregistered);
        }
        wedge_vertex_list_t h1, h2;
        quad_patch_t s0, s1;
        // If both flags are set, v is divided now and the pieces decide about u for themselves.
        if (divide_v) {
            // The vertices take the colour pointers before the colours are computed, so the two
            // interpolations must come before any painting.
            const color_vertex_t q0 = {patch_midpoint(p00->p, p10->p), c[0]};
            const color_vertex_t q1 = {patch_midpoint(p01->p, p11->p), c[1]};
            patch_interpolate_color(c[0], p00->c, p10->c, pfs, 0.5);
            patch_interpolate_color(c[1], p01->c, p11->c, pfs, 0.5);
            // The sides run round the quadrangle, p00, p01, p11, p10 and back. The first piece
            // thus holds the first half of l0111 but the second half of l1000, which is why the
            // flags are true and false and why h2 goes from p10 to p00.
            code = make_wedge_median(pfs, &h1, p->l0111, true, &p01->p, &p11->p, &q1.p);
            if (code >= 0)
                code = make_wedge_median(pfs, &h2, p->l1000, false, &p10->p, &p00->p, &q0.p);
            if (code >= 0) {
                s0 = {{{p00, p01}, {&q0, &q1}}, p->l0001, &h1, &m, &h2};
                code = fill_quadrangle(pfs, &s0, big);
            }
            if (code >= 0) {
                // Before the second piece the shared side is marked as being on its last use, and
                // both outer side lists move on to their other halves.
                m.last_side = 1;
                advance_wedge_half(&h1, p->l0111);
                advance_wedge_half(&h2, p->l1000);
                s1 = {{{&q0, &q1}, {p10, p11}}, &m, &h1, p->l1110, &h2};
                code = fill_quadrangle(pfs, &s1, false);
            }
            // The outer lists came from the caller, so they are closed here and not terminated,
            // with their ends in the same order as the sides.
            if (code >= 0)
                code = close_wedge_vertex_list(pfs, p->l0111, p01->c, p11->c);
            if (code >= 0)
                code = close_wedge_vertex_list(pfs, p->l1000, p10->c, p00->c);
            if (code >= 0)
                code = terminate_wedge_vertex_list(pfs, &m, q0.c, q1.c);
        } else {
            const color_vertex_t q0 = {patch_midpoint(p00->p, p01->p), c[0]};
            const color_vertex_t q1 = {patch_midpoint(p10->p, p11->p), c[1]};
            patch_interpolate_color(c[0], p00->c, p01->c, pfs, 0.5);
            patch_interpolate_color(c[1], p10->c, p11->c, pfs, 0.5);
            // The same scheme turned by a side: now l0001 and l1110 are cut, and the first piece
            // holds the first half of l0001 and the second half of l1110.
            code = make_wedge_median(pfs, &h1, p->l0001, true, &p00->p, &p01->p, &q0.p);
            if (code >= 0)
                code = make_wedge_median(pfs, &h2, p->l1110, false, &p11->p, &p10->p, &q1.p);
            if (code >= 0) {
                s0 = {{{p00, &q0}, {p10, &q1}}, &h1, &m, &h2, p->l1000};
                code = fill_quadrangle(pfs, &s0, false);
            }
            // The second piece uses m as its l1000 side, where the first had it as l0111, so the
            // two run along it in opposite directions.
            if (code >= 0) {
                m.last_side = 1;
                advance_wedge_half(&h1, p->l0001);
                advance_wedge_half(&h2, p->l1110);
                s1 = {{{&q0, p01}, {&q1, p11}}, &h1, p->l0111, &h2, &m};
                code = fill_quadrangle(pfs, &s1, false);
            }
            if (code >= 0)
                code = close_wedge_vertex_list(pfs, p->l0001, p00->c, p01->c);
            if (code >= 0)
                code = close_wedge_vertex_list(pfs, p->l1110, p11->c, p10->c);
            if (code >= 0)
                code = terminate_wedge_vertex_list(pfs, &m, q0.c, q1.c);
        }
        release_colors(pfs, top, 2);
    }
    // Back to the caller's values, so that a sibling region is tested on its own colours and
    // position.
    pfs->monotonic_color = save_monotonic;
    pfs->linear_color = save_linear;
    pfs->inside = save_inside;
    return code;
}
