// The renderers of function-based (type 1) and axial (type 2) shadings: the
// visible part of the shading becomes one to three straight-sided patches
// whose corners carry the Function's inputs, and the patch engine divides
// them until their colour is linear enough.
#include <algorithm>
#include <cstdint>

#include "base/errors.h"
#include "color/icc_link.h"
#include "gfx/gstate.h"
#include "shading/shade_patch.h"
#include "shading/shade_render.h"

namespace {

// Both fill functions map the device-independent rectangle back into the shading's own
// coordinates, cut it to the visible part, and turn the corners into closed outlines with
// shade_straight_curves for patch_fill. The shade_begin_fill_state and shade_end_fill_state pair
// brackets that work and also serves the radial renderer. After a successful begin, every path
// must leave through the end call, which passes the result code on.
typedef std::int64_t i64;

}  // namespace

// The points must go round the outline in order, since each curve runs to the next point and the
// last closes on the first. The row t[i] belongs to pts[i].
void shade_straight_curves(mesh_curve_t curve[4], const qm_fixed_point pts[4], const float t[4][2])
{
    for (int i = 0; i < 4; ++i) {
        const qm_fixed_point &a = pts[i];
        const qm_fixed_point &b = pts[(i + 1) % 4];
        curve[i].vertex.p = a;
        curve[i].vertex.cc[0] = t[i][0];
        curve[i].vertex.cc[1] = t[i][1];
        // Control points at one and two thirds make the cubic an evenly spaced straight line: from
        // 0 to 300 they are 100 and 200. The sums are formed in 64 bits because tripled
        // coordinates may not fit in fixed.
        curve[i].control[0] = {(fixed)((2 * (i64)a.x + b.x) / 3),
                               (fixed)((2 * (i64)a.y + b.y) / 3)};
        curve[i].control[1] = {(fixed)(((i64)a.x + 2 * (i64)b.x) / 3),
                               (fixed)(((i64)a.y + 2 * (i64)b.y) / 3)};
        curve[i].straight = 1;
    }
}

int shade_end_fill_state(patch_fill_state_t *pfs, int code)
{
    // An earlier error wins; a failure to shut down is reported only if the painting itself
    // succeeded.
    if (term_patch_fill_state(pfs) != 0 && code >= 0)
        code = qm_error_here(qm_error_unregistered);
    if (pfs->icclink != nullptr) {
        qmicc_release_link(pfs->icclink);
        // Cleared so that the link can't be released a second time through this state.
        pfs->icclink = nullptr;
    }
    return code;
}

// The state keeps the shading and Function pointers, so both must outlive it, while the clip
// rectangle is copied.
int shade_begin_fill_state(patch_fill_state_t *pfs, const qm_shading_t *psh,
                           const qm_function_t *pfn, const qm_fixed_rect *clip_rect, qx_device *dev,
                           qm_imager_state *pis)
{
    shade_init_fill_state(pfs, psh, dev, pis);
    pfs->pshading = psh;
    pfs->Function = pfn;
    pfs->rect = *clip_rect;
    const int code = init_patch_fill_state(pfs);
    // A failed start cleans up here, so callers return at once and must not end the state again.
    if (code < 0)
        return shade_end_fill_state(pfs, code);
    pfs->maybe_self_intersecting = 0;
    return 0;
}

// ---- Type 1 ---------------------------------------------------------------------------

int qm_shading_function_based_fill_rectangle(const qm_shading_t *psh0, const qm_rect *rect,
                                             const qm_fixed_rect *clip_rect, qx_device *dev,
                                             qm_imager_state *pis)
{
    const auto *psh = reinterpret_cast<const qm_shading_function_based_t *>(psh0);
    const qm_shading_function_based_params_t &P = psh->params;
    if (P.Function == nullptr)
        return qm_error_here(qm_error_rangecheck);
    // Domain space to device space, the CTM's fixed translation kept.
    qm_matrix_fixed M = qx_imager(pis)->ctm;
    int code = qm_matrix_multiply(&P.Matrix, &qx_imager(pis)->ctm, &M);
    if (code < 0)
        return code;
    qm_rect box;
    code = qm_bbox_transform_inverse(rect, &P.Matrix, &box);
    if (code < 0)
        return code;
    // The visible part of the domain is the overlap of the mapped rectangle and Domain: -0.5..0.4
    // against 0..1 leaves 0..0.4. No overlap returns before any state is begun, so there is
    // nothing to release.
    const float x0 = std::max((float)box.p.x, P.Domain[0]);
    const float x1 = std::min((float)box.q.x, P.Domain[1]);
    const float y0 = std::max((float)box.p.y, P.Domain[2]);
    const float y1 = std::min((float)box.q.y, P.Domain[3]);
    if (x0 > x1 || y0 > y1)
        return 0;
    qm_matrix_fixed Mf;
    code = qm_matrix_fixed_from_matrix(&Mf, &M);
    if (code < 0)
        return code;
    patch_fill_state_t pfs{};
    code = shade_begin_fill_state(&pfs, psh0, P.Function, clip_rect, dev, pis);
    if (code < 0)
        return code;
    pfs.n_color_args = 2;
    // The same pairs serve as positions, through Mf, and as the two Function inputs at the
    // corners.
    const float xy[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    qm_fixed_point pts[4];
    for (int i = 0; i < 4 && code >= 0; ++i)
        code = qm_point_transform2fixed(&Mf, xy[i][0], xy[i][1], &pts[i]);
    if (code >= 0) {
        mesh_curve_t curve[4];
        shade_straight_curves(curve, pts, xy);
        code = patch_fill(&pfs, curve, nullptr);
    }
    return shade_end_fill_state(&pfs, code);
}

// ---- Type 2 ---------------------------------------------------------------------------

namespace {

// The axial region va..vb along the axis and ua..ub across it, ta at the va
// edge and tb at the vb edge, through G and the CTM.
int fill_axial_region(patch_fill_state_t *pfs, const qm_matrix &G, double ua, double ub, double va,
                      double vb, double ta, double tb)
{
    // Sides 0 and 2 run along the axis and carry the colour change; sides 1 and 3 cross it at
    // constant t. The rows of t follow the same corner order.
    const double uv[4][2] = {{ua, va}, {ua, vb}, {ub, vb}, {ub, va}};
    const float t[4][2] = {{(float)ta, 0}, {(float)tb, 0}, {(float)tb, 0}, {(float)ta, 0}};
    qm_fixed_point pts[4];
    for (int i = 0; i < 4; ++i) {
        const double u = uv[i][0], v = uv[i][1];
        const double x = G.tx + v * G.yx + u * G.xx;
        const double y = G.ty + v * G.yy + u * G.xy;
        const int code = qm_point_transform2fixed(&qx_imager(pfs->pis)->ctm, x, y, &pts[i]);
        if (code < 0)
            return code;
    }
    mesh_curve_t curve[4];
    shade_straight_curves(curve, pts, t);
    return patch_fill(pfs, curve, nullptr);
}

}  // namespace

int qm_shading_axial_fill_rectangle(const qm_shading_t *psh0, const qm_rect *rect,
                                    const qm_fixed_rect *clip_rect, qx_device *dev,
                                    qm_imager_state *pis)
{
    const auto *psh = reinterpret_cast<const qm_shading_axial_t *>(psh0);
    const qm_shading_axial_params_t &P = psh->params;
    if (P.Function == nullptr)
        return qm_error_here(qm_error_rangecheck);
    const float dx = P.Coords[2] - P.Coords[0];
    const float dy = P.Coords[3] - P.Coords[1];
    // Coincident end points span no axis: nothing to paint.
    if (dx == 0 && dy == 0)
        return 0;
    // Maps v = 0..1 onto the axis from start to end, with u at right angles to it. For an axis
    // from (10, 0) to (30, 0), u = 0 and v = 0.5 give (20, 0).
    const qm_matrix G = {dy, -dx, dx, dy, P.Coords[0], P.Coords[1]};
    qm_rect box;
    int code = qm_bbox_transform_inverse(rect, &G, &box);
    if (code < 0)
        return code;
    patch_fill_state_t pfs{};
    code = shade_begin_fill_state(&pfs, psh0, P.Function, clip_rect, dev, pis);
    if (code < 0)
        return code;
    pfs.function_arg_shift = 1;
    // A rectangle wholly past one end clamps both values to that end: the main region then has no
    // height and only the extension can show. For v from -1 to 0.5 and Domain 0..10, the main
    // region is 0..0.5 with t from 0 to 5.
    const double va = std::clamp(box.p.y, 0.0, 1.0);
    const double vb = std::clamp(box.q.y, 0.0, 1.0);
    const float dt = P.Domain[1] - P.Domain[0];
    const double ta = P.Domain[0] + (double)dt * va;
    const double tb = P.Domain[0] + (double)dt * vb;
    code = fill_axial_region(&pfs, G, box.p.x, box.q.x, va, vb, ta, tb);
    // The test holds only if the rectangle starts before v = 0; va is then 0 and ta the first
    // Domain value, so this strip has one colour.
    if (code >= 0 && P.Extend[0] && box.p.y < va)
        code = fill_axial_region(&pfs, G, box.p.x, box.q.x, box.p.y, va, ta, ta);
    if (code >= 0 && P.Extend[1] && box.q.y > vb)
        code = fill_axial_region(&pfs, G, box.p.x, box.q.x, vb, box.q.y, tb, tb);
    return shade_end_fill_state(&pfs, code);
}
