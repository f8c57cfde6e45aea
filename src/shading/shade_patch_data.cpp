// Patch data: reading one patch of a Coons or tensor mesh with its shared
// side, halving a cubic curve, the 4 x 4 poles of a patch and the test that
// its rows bend in opposite directions.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "color/color_space.h"
#include "shading/shade_patch.h"

// The vertex is read first, then the two control points that lead on from it. If the vertex fails,
// the control points are not read and the failure code is returned.
int shade_next_curve(shade_data_stream_t *cs, mesh_curve_t *curve)
{
    int code = shade_next_coords(cs, &curve->vertex.p, 1);
    if (code >= 0)
        code = shade_next_coords(cs, curve->control, 2);
    return code;
}

// Returns 0 for a patch, 1 at the end of the data and a negative code on failure. The curves are
// input as well as output: a nonzero flag takes a side, corner colours included, from what the
// last call left there, so successive calls need the same array, unaltered in between.
int shade_next_patch(shade_data_stream_t *cs, int BitsPerFlag, mesh_curve_t curve[4],
                     qm_fixed_point interior[4])
{
    const int flag = shade_next_flag(cs, BitsPerFlag);
    if (flag < 0)
        return cs->is_eod(cs) ? 1 : qm_error_rangecheck;
    // A shared side of a first patch would come from curves never read.
    if ((flag & 3) != 0 && cs->patches_read == 0)
        qm_return_error(qm_error_rangecheck);
    int code = 0;
    int num_colors = 2;
    // Each copy reads its source before that source is overwritten. With flag 1 the whole old
    // curve 1 becomes curve 0, and the old start of curve 2 becomes the new start of curve 1,
    // whose control points are read afresh below.
    switch (flag & 3) {
    case 0:
        num_colors = 4;
        code = shade_next_curve(cs, &curve[0]);
        if (code >= 0)
            code = shade_next_coords(cs, &curve[1].vertex.p, 1);
        break;
    case 1:
        curve[0] = curve[1];
        curve[1].vertex = curve[2].vertex;
        break;
    case 2:
        curve[0] = curve[2];
        curve[1].vertex = curve[3].vertex;
        break;
    // Here the shared side ends at the old curve 0 vertex, which must move to curve 1 before curve
    // 0 is replaced.
    default:
        curve[1].vertex = curve[0].vertex;
        curve[0] = curve[3];
        break;
    }
    if (code >= 0)
        code = shade_next_coords(cs, curve[1].control, 2);
    if (code >= 0)
        code = shade_next_curve(cs, &curve[2]);
    if (code >= 0)
        code = shade_next_curve(cs, &curve[3]);
    if (code >= 0 && interior != nullptr)
        code = shade_next_coords(cs, interior, 4);
    // A shared side brings its two colours with its vertices, so the loop starts at corner 2 then
    // and at corner 0 for a free patch. The second value is cleared because patch_set_color copies
    // two of them when there is a Function.
    for (int i = 4 - num_colors; code >= 0 && i < 4; ++i) {
        curve[i].vertex.cc[1] = 0;
        code = shade_next_color(cs, curve[i].vertex.cc);
    }
    if (code < 0)
        return code;
    // The next patch starts on a byte boundary. The count rises after a complete patch, and it is
    // what lets a later nonzero flag through.
    cs->align(cs, 8);
    ++cs->patches_read;
    return 0;
}

namespace {

// (a + b) / 2 rounded up, without overflow.
fixed mid(fixed a, fixed b) { return (a >> 1) + (b >> 1) + ((a | b) & 1); }

qm_fixed_point mid(const qm_fixed_point &a, const qm_fixed_point &b)
{
    return {mid(a.x, b.x), mid(a.y, b.y)};
}

}  // namespace

// Halves a cubic by repeated midpoints: one coordinate running 0, 8, 16, 24 gives 0, 4, 8, 12 and
// 12, 16, 20, 24. In a 4 x 4 pole array a step of 1 follows a row and a step of 4 a column.
void split_curve_s(const qm_fixed_point *pole, qm_fixed_point *q0, qm_fixed_point *q1, int step)
{
    // The poles are copied first, so an output may overlay the input.
    const qm_fixed_point p0 = pole[0], p1 = pole[step], p2 = pole[2 * step], p3 = pole[3 * step];
    q0[0] = p0;
    q0[step] = mid(p0, p1);
    const qm_fixed_point t = mid(p1, p2);
    q1[2 * step] = mid(p2, p3);
    q0[2 * step] = mid(q0[step], t);
    q1[step] = mid(t, q1[2 * step]);
    // Both halves get the very same joint, so rounding cannot part them.
    q0[3 * step] = q1[0] = mid(q0[2 * step], q1[step]);
    q1[3 * step] = p3;
}

void patch_set_color(const patch_fill_state_t *pfs, patch_color_rec_t *c, const float *cc)
{
    if (pfs->Function != nullptr) {
        c->t[0] = cc[0];
        c->t[1] = cc[1];
    } else {
        const int n = std::clamp(pfs->num_components, 0, QM_CLIENT_COLOR_MAX_COMPONENTS);
        std::memcpy(c->cc.paint_values, cc, sizeof(float) * (std::size_t)n);
    }
}

namespace {

typedef std::int64_t i64;

// The interior poles of a Coons patch, one coordinate at a time: every
// division by 3 truncates; the result is held to the fixed range.
fixed coons(i64 a, i64 b, i64 c, i64 d, i64 e, i64 f, i64 g, i64 h)
{
    // In an even patch whose x is 30 times the row index, pole 1,1 gets 90 / 3 + 90 / 3 - (270 / 3
    // + 0) / 3 = 30, as its row should.
    const i64 v = (a + 2 * b) / 3 + (c + 2 * d) / 3 - ((e + 2 * f) / 3 + 2 * ((g + 2 * h) / 3)) / 3;
    return (fixed)std::clamp<i64>(v, min_fixed, max_fixed);
}

}  // namespace

int make_tensor_patch(const patch_fill_state_t *pfs, tensor_patch_rec_t *p,
                      const mesh_curve_t curve[4], const qm_fixed_point *interior)
{
    // The four curves run round the edge: up column 0, along row 3, back down column 3 and back
    // along row 0. Each ends at the vertex of the next, so twelve poles are set here.
    qm_fixed_point(&P)[4][4] = p->pole;
    P[0][0] = curve[0].vertex.p;
    P[1][0] = curve[0].control[0];
    P[2][0] = curve[0].control[1];
    P[3][0] = curve[1].vertex.p;
    P[3][1] = curve[1].control[0];
    P[3][2] = curve[1].control[1];
    P[3][3] = curve[2].vertex.p;
    P[2][3] = curve[2].control[0];
    P[1][3] = curve[2].control[1];
    P[0][3] = curve[3].vertex.p;
    P[0][2] = curve[3].control[0];
    P[0][1] = curve[3].control[1];
    if (interior != nullptr) {
        P[1][1] = interior[0];
        P[1][2] = interior[1];
        P[2][2] = interior[2];
        P[2][1] = interior[3];
    } else {
// The near sides weigh 2/3 and the far ones 1/3, less the corners at 4/9, 2/9, 2/9 and 1/9. The
// other three poles mirror the indices of the first. The edge poles must already be in place.
#define QM_COONS(f)                                                                                \
    P[1][1].f = coons(P[3][1].f, P[0][1].f, P[1][3].f, P[1][0].f, P[3][3].f, P[3][0].f, P[0][3].f, \
                      P[0][0].f);                                                                  \
    P[1][2].f = coons(P[3][2].f, P[0][2].f, P[1][0].f, P[1][3].f, P[3][0].f, P[3][3].f, P[0][0].f, \
                      P[0][3].f);                                                                  \
    P[2][1].f = coons(P[0][1].f, P[3][1].f, P[2][3].f, P[2][0].f, P[0][3].f, P[0][0].f, P[3][3].f, \
                      P[3][0].f);                                                                  \
    P[2][2].f = coons(P[0][2].f, P[3][2].f, P[2][0].f, P[2][3].f, P[0][0].f, P[0][3].f, P[3][0].f, \
                      P[3][3].f);
        QM_COONS(x)
        QM_COONS(y)
#undef QM_COONS
    }
    patch_set_color(pfs, p->c[0][0], curve[0].vertex.cc);
    patch_set_color(pfs, p->c[1][0], curve[1].vertex.cc);
    patch_set_color(pfs, p->c[1][1], curve[2].vertex.cc);
    patch_set_color(pfs, p->c[0][1], curve[3].vertex.cc);
    for (patch_color_rec_t *c : {p->c[0][0], p->c[0][1], p->c[1][0], p->c[1][1]}) {
        if (pfs->Function != nullptr) {
            // A Function that fails ends the fill rather than painting
            // whatever it left in the colour.
            const int code = patch_resolve_color(c, pfs);
            if (code < 0)
                return code;
        } else if (pfs->direct_space != nullptr) {
            pfs->direct_space->type->restrict_color(&c->cc, pfs->direct_space);
        }
    }
    return 0;
}

namespace {

int sign_of(const qm_fixed_point &k, const qm_fixed_point &l, const qm_fixed_point &m)
{
    const i64 v = ((i64)l.x - k.x) * ((i64)m.y - k.y) - ((i64)l.y - k.y) * ((i64)m.x - k.x);
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

}  // namespace

bool is_x_bended(const tensor_patch_rec_t *p)
{
    const qm_fixed_point(&P)[4][4] = p->pole;
    int ref = 0;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // The next row and column, or the previous ones at the last.
            const int ii = i < 3 ? i + 1 : i - 1, jj = j < 3 ? j + 1 : j - 1;
            // The turn from the next column to the next row keeps one sign over an unfolded grid.
            // Stepping backwards in just one direction mirrors it, hence the negation below; at
            // pole 3,3 both are mirrored and the sign stands. Coincident or collinear poles give 0
            // and decide nothing.
            int s = sign_of(P[i][j], P[i][jj], P[ii][j]);
            if ((i == 3) != (j == 3))
                s = -s;
            if (s == 0)
                continue;
            if (ref == 0)
                ref = s;
            else if (s != ref)
                return true;
        }
    }
    return false;
}
