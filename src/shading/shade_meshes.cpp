// The renderers of the mesh shadings: free-form (type 4) and lattice-form
// (type 5) triangle meshes, whose triangles are painted with a one-pixel
// band along every edge so that neighbours leave no gap, and Coons (type 6)
// and tensor-product (type 7) patch meshes, whose patches go to the patch
// engine one after another in the order of the data.
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "color/color_space.h"
#include "gfx/gstate.h"
#include "shading/shade_render.h"

namespace {

// One vertex of a triangle mesh: its point, then its colour (the Function's
// value at the t read, or the components read, clamped).
int Gt_next_vertex(const patch_fill_state_t *pfs, shade_data_stream_t *cs, color_vertex_t *v,
                   patch_color_rec_t *c)
{
    // The read leaves the raw components in c->cc. A failed read returns before v->c is set, so
    // callers may use v only when the result is not negative.
    int code = shade_next_vertex(cs, v, c);
    if (code < 0)
        return code;
    v->c = c;
    if (pfs->Function != nullptr) {
        // With a Function the first value read is not a colour but its input t, so it is moved to
        // t[0] and patch_resolve_color derives the colour from it. Its error becomes the result of
        // the read.
        c->t[0] = c->cc.paint_values[0];
        c->t[1] = 0;
        return patch_resolve_color(c, pfs);
    }
    pfs->direct_space->type->restrict_color(&c->cc, pfs->direct_space);
    return 0;
}

// Whether the data go on: bytes left in the stream, or one more to be had.
bool more_data(shade_data_stream_t *cs)
{
    if (cs->is_eod(cs))
        return false;
    if (sbufavailable(cs->s) > 0)
        return true;
    // An empty buffer does not yet mean the end of the data, so one byte is pulled to make the
    // stream refill. It is pushed back below, which leaves the reading position unchanged for the
    // next vertex.
    const int c = spgetc(cs->s);
    if (c < 0)
        return false;
    sungetc(cs->s, (byte)c);
    return true;
}

// Paints the bands of the three edges in the cyclic order a-b, b-c, c-a, and the triangle last,
// over them. The first error skips the remaining steps.
int padded_triangle(patch_fill_state_t *pfs, const color_vertex_t *a, const color_vertex_t *b,
                    const color_vertex_t *c)
{
    int code = mesh_padding(pfs, &a->p, &b->p, a->c, b->c);
    if (code >= 0)
        code = mesh_padding(pfs, &b->p, &c->p, b->c, c->c);
    if (code >= 0)
        code = mesh_padding(pfs, &c->p, &a->p, c->c, a->c);
    if (code >= 0)
        code = mesh_triangle(pfs, a, b, c);
    return code;
}

// Once this succeeds, the caller must leave through shade_end_fill_state. On failure it returns
// the code directly, and cs has not been set up.
int begin_mesh(patch_fill_state_t *pfs, const qm_shading_t *psh, const qm_fixed_rect *clip_rect,
               qx_device *dev, qm_imager_state *pis, shade_data_stream_t *cs)
{
    const auto *pm = reinterpret_cast<const qm_shading_mesh_t *>(psh);
    const int code = shade_begin_fill_state(pfs, psh, pm->params.Function, clip_rect, dev, pis);
    if (code < 0)
        return code;
    shade_next_init(cs, &pm->params, pis);
    return 0;
}

}  // namespace

int qm_shading_free_form_fill_rectangle(const qm_shading_t *psh, const qm_rect *,
                                        const qm_fixed_rect *clip_rect, qx_device *dev,
                                        qm_imager_state *pis)
{
    const int BitsPerFlag =
        reinterpret_cast<const qm_shading_free_form_t *>(psh)->params.BitsPerFlag;
    patch_fill_state_t pfs{};
    shade_data_stream_t cs;
    int code = begin_mesh(&pfs, psh, clip_rect, dev, pis, &cs);
    if (code < 0)
        return code;
    patch_color_rec_t *c[3];
    // The three vertices share these three colour slots for the whole mesh; top is kept because
    // release_colors needs it, with the same count.
    byte *top = reserve_colors(&pfs, c, 3);
    if (top == nullptr)
        return shade_end_fill_state(&pfs, qm_error_here(qm_error_unregistered));
    color_vertex_t va{{0, 0}, c[0]}, vb{{0, 0}, c[1]}, vc{{0, 0}, c[2]};
    bool have_triangle = false;
    int flag;
    while ((flag = shade_next_flag(&cs, BitsPerFlag)) >= 0) {
        // A flag that shares vertices of a triangle never read is refused.
        if (flag > 2 || (flag != 0 && !have_triangle)) {
            code = qm_error_here(qm_error_rangecheck);
            break;
        }
        patch_color_rec_t *spare;
        switch (flag) {
        case 0:
            // The loop has already read the first vertex's flag. The second and third vertices
            // carry flags too, which must be consumed to reach their coordinates, but their values
            // are ignored.
            code = Gt_next_vertex(&pfs, &cs, &va, va.c);
            if (code >= 0 && (code = shade_next_flag(&cs, BitsPerFlag)) >= 0)
                code = Gt_next_vertex(&pfs, &cs, &vb, vb.c);
            if (code >= 0 && (code = shade_next_flag(&cs, BitsPerFlag)) >= 0)
                code = Gt_next_vertex(&pfs, &cs, &vc, vc.c);
            break;
        case 1:
            // Copying a vertex copies only its colour pointer, so the dropped vertex's slot is
            // saved for the new one; otherwise the read would overwrite a colour still in use.
            // After triangle 1 2 3, flag 1 with new vertex 4 gives 2 3 4.
            spare = va.c;
            va = vb;
            vb = vc;
            code = Gt_next_vertex(&pfs, &cs, &vc, spare);
            break;
        default:
            // Flag 2 keeps va and drops the middle vertex: triangle 1 2 3 followed by vertex 4
            // gives 1 3 4.
            spare = vb.c;
            vb = vc;
            code = Gt_next_vertex(&pfs, &cs, &vc, spare);
            break;
        }
        if (code >= 0) {
            have_triangle = true;
            code = padded_triangle(&pfs, &va, &vb, &vc);
        }
        cs.align(&cs, 8);
    }
    // A negative flag ends the loop both when the data run out and when a read fails; only the
    // latter leaves the stream short of its end.
    if (flag < 0 && !cs.is_eod(&cs))
        code = qm_error_here(qm_error_rangecheck);
    release_colors(&pfs, top, 3);
    return shade_end_fill_state(&pfs, code);
}

int qm_shading_lattice_form_fill_rectangle(const qm_shading_t *psh, const qm_rect *,
                                           const qm_fixed_rect *clip_rect, qx_device *dev,
                                           qm_imager_state *pis)
{
    // The last column is addressed as row[n - 1] below, so the count has to be at least 1.
    const int n = reinterpret_cast<const qm_shading_lattice_form_t *>(psh)->params.VerticesPerRow;
    patch_fill_state_t pfs{};
    shade_data_stream_t cs;
    int code = begin_mesh(&pfs, psh, clip_rect, dev, pis, &cs);
    if (code < 0)
        return code;
    patch_color_rec_t *sc[1];
    byte *top = reserve_colors(&pfs, sc, 1);
    if (top == nullptr)
        return shade_end_fill_state(&pfs, qm_error_here(qm_error_unregistered));
    // Colour records are copied by the fill state's slot size, not by sizeof, so that each copy
    // keeps the whole slot.
    const int slot = patch_color_slot_size(&pfs);
    // The first row grows as it is read, so that no storage is sized by
    // VerticesPerRow beyond the vertices the data holds.
    std::vector<color_vertex_t> row;
    std::vector<byte> colors;
    std::vector<patch_color_rec_t *> pc;
    for (int i = 0; i < n && code >= 0; ++i) {
        color_vertex_t v;
        code = Gt_next_vertex(&pfs, &cs, &v, sc[0]);
        if (code >= 0) {
            row.push_back(v);
            colors.insert(colors.end(), reinterpret_cast<byte *>(sc[0]),
                          reinterpret_cast<byte *>(sc[0]) + slot);
        }
    }
    if (code >= 0) {
        for (int i = 0; i < n; ++i) {
            // Pointers into colors are taken only now, because the vector could move its bytes
            // while it was growing. Until this loop every row[i].c still points at the single slot
            // sc[0].
            pc.push_back(reinterpret_cast<patch_color_rec_t *>(colors.data() + (size_t)i * slot));
            row[i].c = pc[i];
        }
        // There are n + 1 colour slots for the n vertices of row and the one being read. The spare
        // is the slot that no live vertex points to.
        patch_color_rec_t *spare = sc[0];
        // The data may end only between rows; a read that fails inside a row becomes the result.
        while (code >= 0 && more_data(&cs)) {
            color_vertex_t N;
            code = Gt_next_vertex(&pfs, &cs, &N, spare);
            if (code < 0)
                break;
            // The new row replaces the old one in place, from left to right. With n = 3, old row a
            // b c and new row d e f, the triangles are a b d, b d e, b c e and c e f.
            for (int i = 1; i < n && code >= 0; ++i) {
                const color_vertex_t A = row[i - 1], B = row[i];
                code = padded_triangle(&pfs, &A, &B, &N);
                if (code < 0)
                    break;
                row[i - 1] = N;
                // A has just been used for the last time, so its slot can take the colour of the
                // next vertex.
                spare = A.c;
                color_vertex_t N2;
                code = Gt_next_vertex(&pfs, &cs, &N2, spare);
                if (code >= 0)
                    code = padded_triangle(&pfs, &B, &row[i - 1], &N2);
                N = N2;
            }
            if (code >= 0) {
                // The last old vertex serves as B up to the final triangle, so it is replaced, and
                // its slot freed, only after the loop.
                spare = row[n - 1].c;
                row[n - 1] = N;
            }
        }
    }
    release_colors(&pfs, top, 1);
    return shade_end_fill_state(&pfs, code);
}

namespace {

int patch_mesh_fill(const qm_shading_t *psh, int BitsPerFlag, bool tensor,
                    const qm_fixed_rect *clip_rect, qx_device *dev, qm_imager_state *pis)
{
    patch_fill_state_t pfs{};
    shade_data_stream_t cs;
    int code = begin_mesh(&pfs, psh, clip_rect, dev, pis, &cs);
    if (code < 0)
        return code;
    // The sides live outside the loop because a patch that shares a side takes it from what the
    // previous call left here.
    mesh_curve_t curve[4];
    std::memset(curve, 0, sizeof curve);
    // With straight at 0, coverage_path draws a side as a curve through its control points instead
    // of as a line.
    for (mesh_curve_t &c : curve)
        c.straight = 0;
    qm_fixed_point interior[4], ordered[4];
    while ((code = shade_next_patch(&cs, BitsPerFlag, curve, tensor ? interior : nullptr)) == 0) {
        if (tensor) {
            // Points 0 and 2 keep their places while 1 and 3 change over, which reverses the
            // direction of travel around the four interior poles.
            ordered[0] = interior[0];
            ordered[1] = interior[3];
            ordered[2] = interior[2];
            ordered[3] = interior[1];
        }
        code = patch_fill(&pfs, curve, tensor ? ordered : nullptr);
        if (code < 0)
            break;
    }
    // The loop normally ends with 1, the end of the data, which must be reported as success; only
    // negative codes pass through.
    return shade_end_fill_state(&pfs, code < 0 ? code : 0);
}

}  // namespace

// Passes no interior poles, so make_tensor_patch derives them from the four sides. psh must really
// be a Coons shading, as the cast is not checked.
int qm_shading_coons_patch_fill_rectangle(const qm_shading_t *psh, const qm_rect *,
                                          const qm_fixed_rect *clip_rect, qx_device *dev,
                                          qm_imager_state *pis)
{
    return patch_mesh_fill(
        psh, reinterpret_cast<const qm_shading_coons_patch_t *>(psh)->params.BitsPerFlag, false,
        clip_rect, dev, pis);
}

// Differs from the Coons entry in reading four interior points with each patch, which
// patch_mesh_fill reorders before painting.
int qm_shading_tensor_patch_fill_rectangle(const qm_shading_t *psh, const qm_rect *,
                                           const qm_fixed_rect *clip_rect, qx_device *dev,
                                           qm_imager_state *pis)
{
    return patch_mesh_fill(
        psh, reinterpret_cast<const qm_shading_tensor_patch_t *>(psh)->params.BitsPerFlag, true,
        clip_rect, dev, pis);
}
