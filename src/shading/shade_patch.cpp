// Patch subdivision: a patch becomes a tensor patch, is halved along v into
// stripes thin enough and each stripe along u into the pieces its boundary
// curves need; each piece is a quadrangle. Wedges fill the gaps along the
// curved sides, edge bands the seams between patches; a device that asks
// gets the patch's area as a path first.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "base/errors.h"
#include "base/utils.h"
#include "gfx/path.h"
#include "shading/shade_patch.h"

namespace {

typedef std::int64_t i64;

qm_fixed_rect poles_box(const tensor_patch_rec_t *p, fixed pad)
{
    qm_fixed_rect b = {p->pole[0][0], p->pole[0][0]};
    for (const auto &row : p->pole)
        for (const qm_fixed_point &q : row) {
            b.p.x = std::min(b.p.x, q.x);
            b.p.y = std::min(b.p.y, q.y);
            b.q.x = std::max(b.q.x, q.x);
            b.q.y = std::max(b.q.y, q.y);
        }
    b.p.x = (fixed)std::max<i64>((i64)b.p.x - pad, min_fixed);
    b.p.y = (fixed)std::max<i64>((i64)b.p.y - pad, min_fixed);
    b.q.x = (fixed)std::min<i64>((i64)b.q.x + pad, max_fixed);
    b.q.y = (fixed)std::min<i64>((i64)b.q.y + pad, max_fixed);
    return b;
}

// Whether p's poles' box, grown by pad, meets the clip; when the box lies
// wholly inside it, pfs->inside is set (the caller restores the old mark).
bool enter_poles_box(patch_fill_state_t *pfs, const tensor_patch_rec_t *p, fixed pad)
{
    if (pfs->inside)
        return true;
    bool inside = false;
    if (!patch_box_meets_rect(pfs, poles_box(p, pad), &inside))
        return false;
    if (inside)
        pfs->inside = 1;
    return true;
}

// Halves the patch along u into s0 and s1; c holds the two middle colours
// (reserved by the caller).
void halve_u(patch_fill_state_t *pfs, const tensor_patch_rec_t *p, patch_color_rec_t *const c[2],
             tensor_patch_rec_t *s0, tensor_patch_rec_t *s1)
{
    for (int i = 0; i < 4; ++i)
        split_curve(p->pole[i], s0->pole[i], s1->pole[i]);
    patch_interpolate_color(c[0], p->c[0][0], p->c[0][1], pfs, 0.5);
    patch_interpolate_color(c[1], p->c[1][0], p->c[1][1], pfs, 0.5);
    s0->c[0][0] = p->c[0][0];
    s0->c[0][1] = c[0];
    s0->c[1][0] = p->c[1][0];
    s0->c[1][1] = c[1];
    s1->c[0][0] = c[0];
    s1->c[0][1] = p->c[0][1];
    s1->c[1][0] = c[1];
    s1->c[1][1] = p->c[1][1];
}

// Halves the patch along u when its poles' box (grown by pad) meets the
// clip, and runs each half (the first, then the second) through each: its
// first error, or 0 when the box misses the clip.
template <class Each>
int on_halves_along_u(patch_fill_state_t *pfs, const tensor_patch_rec_t *p, int pad, Each each)
{
    const int save_inside = pfs->inside;
    if (!enter_poles_box(pfs, p, pad))
        return 0;
    patch_color_rec_t *c[2];
    byte *top = reserve_colors(pfs, c, 2);
    if (top == nullptr) {
        pfs->inside = save_inside;
        qm_return_error(qm_error_unregistered);
    }
    tensor_patch_rec_t s0, s1;
    halve_u(pfs, p, c, &s0, &s1);
    int code = each(&s0, true);
    if (code >= 0)
        code = each(&s1, false);
    release_colors(pfs, top, 2);
    pfs->inside = save_inside;
    return code;
}

int decompose_stripe(patch_fill_state_t *pfs, const tensor_patch_rec_t *p, int ku)
{
    if (ku > 1)
        return on_halves_along_u(pfs, p, 0, [&](const tensor_patch_rec_t *s, bool) {
            return decompose_stripe(pfs, s, ku / 2);
        });
    const color_vertex_t p00 = {p->pole[0][0], p->c[0][0]}, p01 = {p->pole[0][3], p->c[0][1]};
    const color_vertex_t p10 = {p->pole[3][0], p->c[1][0]}, p11 = {p->pole[3][3], p->c[1][1]};
    wedge_vertex_list_t l[4];
    init_wedge_vertex_list(l, 4);
    const quad_patch_t q = {{{&p00, &p01}, {&p10, &p11}}, &l[0], &l[1], &l[2], &l[3]};
    int code = fill_quadrangle(pfs, &q, true);
    if (code >= 0)
        code = terminate_wedge_vertex_list(pfs, &l[0], p00.c, p01.c);
    if (code >= 0)
        code = terminate_wedge_vertex_list(pfs, &l[1], p01.c, p11.c);
    if (code >= 0)
        code = terminate_wedge_vertex_list(pfs, &l[2], p11.c, p10.c);
    if (code >= 0)
        code = terminate_wedge_vertex_list(pfs, &l[3], p10.c, p00.c);
    return code;
}

int fill_stripe(patch_fill_state_t *pfs, const tensor_patch_rec_t *p)
{
    const int ku0 = patch_curve_samples(pfs, p->pole[0], 1),
              ku3 = patch_curve_samples(pfs, p->pole[3], 1);
    const int kmax = std::max(ku0, ku3);
    int code =
        fill_wedges(pfs, ku0, kmax, p->pole[0], 1, p->c[0][0], p->c[0][1], QX_WEDGE_INTERIOR);
    if (code >= 0)
        code = mesh_padding(pfs, &p->pole[0][0], &p->pole[3][0], p->c[0][0], p->c[1][0]);
    if (code >= 0)
        code = mesh_padding(pfs, &p->pole[0][3], &p->pole[3][3], p->c[0][1], p->c[1][1]);
    if (code >= 0)
        code = decompose_stripe(pfs, p, kmax);
    if (code >= 0)
        code =
            fill_wedges(pfs, ku3, kmax, p->pole[3], 1, p->c[1][0], p->c[1][1], QX_WEDGE_INTERIOR);
    return code;
}

bool column_is_narrow(const patch_fill_state_t *pfs, const tensor_patch_rec_t *p, int j)
{
    fixed x0 = p->pole[0][j].x, x1 = x0, y0 = p->pole[0][j].y, y1 = y0;
    for (int i = 1; i < 4; ++i) {
        x0 = std::min(x0, p->pole[i][j].x);
        x1 = std::max(x1, p->pole[i][j].x);
        y0 = std::min(y0, p->pole[i][j].y);
        y1 = std::max(y1, p->pole[i][j].y);
    }
    return (i64)x1 - x0 <= pfs->decomposition_limit && (i64)y1 - y0 <= pfs->decomposition_limit;
}

// The largest width or height of the piece's rows (step 1, along u) or
// columns (step 4, along v) of poles.
i64 pole_lines_extent(const tensor_patch_rec_t *p, int step)
{
    const qm_fixed_point *q = &p->pole[0][0];
    const int across = step == 1 ? 4 : 1;
    i64 e = 0;
    for (int l = 0; l < 4; ++l) {
        const qm_fixed_point *a = q + l * across;
        fixed x0 = a[0].x, x1 = x0, y0 = a[0].y, y1 = y0;
        for (int k = 1; k < 4; ++k) {
            x0 = std::min(x0, a[k * step].x);
            x1 = std::max(x1, a[k * step].x);
            y0 = std::min(y0, a[k * step].y);
            y1 = std::max(y1, a[k * step].y);
        }
        e = std::max({e, (i64)x1 - x0, (i64)y1 - y0});
    }
    return e;
}

// Whether a piece is to be halved along u before anything else: its rows
// reach far beyond the clip (4 times its larger side) and are longer than
// its columns (which the halving along v shortens).
bool halve_along_u(const patch_fill_state_t *pfs, const tensor_patch_rec_t *p)
{
    const qm_fixed_rect &r = pfs->rect;
    const i64 limit = 4 * std::max<i64>({(i64)r.q.x - r.p.x, (i64)r.q.y - r.p.y, fixed_1});
    const i64 rows = pole_lines_extent(p, 1);
    return rows > limit && rows >= pole_lines_extent(p, 4);
}

// No side for fill_patch: an inner seam made by a halving along u gets no
// thin triangles (the pieces on both sides share its chords).
constexpr int no_side = INT_MAX;

int fill_patch(patch_fill_state_t *pfs, const tensor_patch_rec_t *p, int kv, int kv0, int kv1)
{
    // A piece far larger than the clip (a patch with a huge Decode range)
    // is halved along u while it meets the clip, so that the halves outside
    // it go at once: the work follows the clipped area, not the patch's own
    // extent, which would cut millions of stripes at device resolution.
    if (!pfs->inside && halve_along_u(pfs, p))
        return on_halves_along_u(pfs, p, 128, [&](const tensor_patch_rec_t *s, bool first) {
            return first ? fill_patch(pfs, s, kv, kv0, no_side)
                         : fill_patch(pfs, s, kv, no_side, kv1);
        });
    if (kv <= 1) {
        bool narrow = true;
        for (int j = 0; j < 4 && narrow; ++j)
            narrow = column_is_narrow(pfs, p, j);
        if (narrow || !is_x_bended(p))
            return fill_stripe(pfs, p);
    }
    const int save_inside = pfs->inside;
    if (!enter_poles_box(pfs, p, 128))
        return 0;
    patch_color_rec_t *c[2];
    byte *top = reserve_colors(pfs, c, 2);
    if (top == nullptr) {
        pfs->inside = save_inside;
        qm_return_error(qm_error_unregistered);
    }
    tensor_patch_rec_t s0, s1;
    for (int j = 0; j < 4; ++j)
        split_curve_s(&p->pole[0][j], &s0.pole[0][j], &s1.pole[0][j], 4);
    patch_interpolate_color(c[0], p->c[0][0], p->c[1][0], pfs, 0.5);
    patch_interpolate_color(c[1], p->c[0][1], p->c[1][1], pfs, 0.5);
    s0.c[0][0] = p->c[0][0];
    s0.c[0][1] = p->c[0][1];
    s0.c[1][0] = c[0];
    s0.c[1][1] = c[1];
    s1.c[0][0] = c[0];
    s1.c[0][1] = c[1];
    s1.c[1][0] = p->c[1][0];
    s1.c[1][1] = p->c[1][1];
    int code = 0;
    if (kv0 <= 1) {
        const color_vertex_t q0 = {s0.pole[0][0], p->c[0][0]}, q1 = {s1.pole[3][0], p->c[1][0]};
        const color_vertex_t q2 = {s0.pole[3][0], c[0]};
        code = fill_thin_triangle(pfs, &q0, &q1, &q2);
    }
    if (code >= 0 && kv1 <= 1) {
        const color_vertex_t q0 = {s0.pole[0][3], p->c[0][1]}, q1 = {s1.pole[3][3], p->c[1][1]};
        const color_vertex_t q2 = {s0.pole[3][3], c[1]};
        code = fill_thin_triangle(pfs, &q0, &q1, &q2);
    }
    if (code >= 0)
        code = fill_patch(pfs, &s0, kv / 2, kv0 / 2, kv1 / 2);
    if (code >= 0)
        code = fill_patch(pfs, &s1, kv / 2, kv0 / 2, kv1 / 2);
    release_colors(pfs, top, 2);
    pfs->inside = save_inside;
    return code;
}

int cross_sign(const qm_fixed_point &P, const qm_fixed_point &a, const qm_fixed_point &b)
{
    const i64 v = ((i64)a.x - P.x) * ((i64)b.y - P.y) - ((i64)a.y - P.y) * ((i64)b.x - P.x);
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

// Whether every pole sees its next row and next column turn the same way.
bool grid_is_oriented(const tensor_patch_rec_t *p)
{
    int sign = 0;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            const bool back_i = i == 3, back_j = j == 3;
            const qm_fixed_point &a = p->pole[back_i ? i - 1 : i + 1][j];
            const qm_fixed_point &b = p->pole[i][back_j ? j - 1 : j + 1];
            int o = cross_sign(p->pole[i][j], a, b);
            if (back_i != back_j)
                o = -o;
            if (o == 0)
                continue;
            if (sign != 0 && o != sign)
                return false;
            sign = o;
        }
    return true;
}

// The patch's outline, always in one orientation, for a device that wants
// the shaded area.
int coverage_path(patch_fill_state_t *pfs, const mesh_curve_t curve[4], const tensor_patch_rec_t *p)
{
    qm_fixed_point d[4];
    for (int k = 0; k < 4; ++k) {
        const qm_fixed_point &a = curve[k].vertex.p, &b = curve[(k + 1) & 3].vertex.p;
        d[k] = {(fixed)(((i64)b.x - a.x) >> 1), (fixed)(((i64)b.y - a.y) >> 1)};
    }
    const i64 s1 = (i64)d[0].x * d[1].y - (i64)d[0].y * d[1].x;
    const i64 s2 = (i64)d[2].x * d[3].y - (i64)d[2].y * d[3].x;
    const int s = s1 + s2 > 0 ? 1 : 3, l = s == 1 ? 0 : 1;
    qx_path path;
    int code = qx_path_init_local(&path, pfs->dev->memory);
    if (code < 0)
        return code;
    if (!is_x_bended(p) && grid_is_oriented(p)) {
        code = qx_path_add_point(&path, curve[0].vertex.p.x, curve[0].vertex.p.y);
        for (int n = 0, i = 0; n < 4 && code >= 0; ++n) {
            const int j = (i + s) % 4, jj = s == 1 ? i : j;
            const qm_fixed_point &K = curve[j].vertex.p;
            if (curve[jj].straight) {
                code = qx_path_add_line(&path, K.x, K.y);
            } else {
                const qm_fixed_point &c0 = curve[jj].control[l], &c1 = curve[jj].control[1 - l];
                code = qx_path_add_curve(&path, c0.x, c0.y, c1.x, c1.y, K.x, K.y);
            }
            i = j;
        }
        if (code >= 0)
            code = qx_path_close_subpath(&path);
    }
    if (code >= 0)
        code = pfs->dev->procs.fill_path(pfs->dev, nullptr, &path, nullptr, nullptr, nullptr);
    qx_path_free(&path, "patch_fill");
    return code;
}

}  // namespace

int patch_curve_samples(const patch_fill_state_t *pfs, const qm_fixed_point *pole, int step)
{
    qx_curve_segment seg{};
    seg.p1 = pole[step];
    seg.p2 = pole[2 * step];
    seg.pt = pole[3 * step];
    const int kf = qx_curve_log2_samples(pole[0].x, pole[0].y, &seg, pfs->fixed_flat);
    i64 L = 0;
    for (int i = 0; i < 3; ++i) {
        const qm_fixed_point &a = pole[i * step], &b = pole[(i + 1) * step];
        L += std::llabs((i64)b.x - a.x) + std::llabs((i64)b.y - a.y);
    }
    const int kl = ilog2((int)std::min<i64>(L / 65536, INT_MAX));
    return 1 << std::min(std::max(kf, kl), 30);
}

int patch_fill(patch_fill_state_t *pfs, const mesh_curve_t curve[4], const qm_fixed_point *interior)
{
    patch_color_rec_t *c[4];
    byte *top = reserve_colors(pfs, c, 4);
    if (top == nullptr)
        qm_return_error(qm_error_unregistered);
    tensor_patch_rec_t p;
    p.c[0][0] = c[0];
    p.c[0][1] = c[1];
    p.c[1][0] = c[2];
    p.c[1][1] = c[3];
    int code = make_tensor_patch(pfs, &p, curve, interior);
    if (code >= 0) {
        pfs->unlinear = !patch_device_is_linear(pfs);
        pfs->linear_color = 0;
        if (patch_device_wants_area(pfs))
            code = coverage_path(pfs, curve, &p);
    }
    if (code >= 0) {
        int kv[4], ku[4], kvm = 0, kum = 0;
        for (int j = 0; j < 4; ++j) {
            kv[j] = patch_curve_samples(pfs, &p.pole[0][j], 4);
            kvm = std::max(kvm, kv[j]);
        }
        for (int i = 0; i < 4; ++i) {
            ku[i] = patch_curve_samples(pfs, p.pole[i], 1);
            kum = std::max(kum, ku[i]);
        }
        code = fill_wedges(pfs, ku[0], kum, p.pole[0], 1, p.c[0][0], p.c[0][1],
                           QX_WEDGE_INTERPATCH | QX_WEDGE_INTERIOR);
        if (code >= 0)
            code = fill_patch(pfs, &p, kvm, kv[0], kv[3]);
        if (code >= 0)
            code = fill_wedges(pfs, ku[3], kum, p.pole[3], 1, p.c[1][0], p.c[1][1],
                               QX_WEDGE_INTERPATCH | QX_WEDGE_INTERIOR);
    }
    release_colors(pfs, top, 4);
    return code;
}
