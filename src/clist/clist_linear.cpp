// The command-list writer's linear-colour fills: a trapezoid or triangle
// whose colour the target interpolates goes to each band it touches as one
// cmdop_fill_trapezoid carrying its points, clip box and corner colours,
// so that the band's own linear-colour procedure paints it. No colour or
// logical-operation state is sent: the command carries its colours.
#include <algorithm>

#include "base/errors.h"
#include "clist/clist_record.h"
#include "clist/clist_writer.h"
#include "device/default_draw.h"

namespace {

qx_device_clist *clist_of(qx_device *dev) { return (qx_device_clist *)dev; }

bool in_range(fixed c) { return c >= -clist_max_path_coordinate && c <= clist_max_path_coordinate; }

// Records the fill in the bands between lo and hi (fixed point, in the band
// direction): 1 when recorded, 0 when the band format cannot carry it (the
// caller draws it by the default procedure), or an error.
int record_linear(qx_device *dev, const qm_fill_attributes *fa, const qm_fixed_point pts[4],
                  const frac31 *const colors[4], bool triangle, fixed lo, fixed hi)
{
    qx_device_clist *cdev = clist_of(dev);
    qx_clist_writer *writer = clist_writer_of(cdev);
    if (const int err = clist_writer_error(cdev, writer); err < 0)
        return err;
    const int ncomp = dev->color_info.num_components;
    if (ncomp < 1 || ncomp > QX_DEVICE_COLOR_MAX_COMPONENTS)
        return 0;
    const qm_fixed_rect &clip = *fa->clip;
    fixed v[14];
    int nv = 0;
    for (int i = 0; i < 4; ++i) {
        v[nv++] = pts[i].x;
        v[nv++] = pts[i].y;
    }
    const uint options = (fa->swap_axes ? 1u : 0u) | 2u | (triangle ? 4u : 0u);
    if (!triangle) {
        v[nv++] = fa->ystart;
        v[nv++] = fa->yend;
    }
    for (fixed c : {clip.p.x, clip.p.y, clip.q.x, clip.q.y})
        v[nv++] = c;
    for (int i = 0; i < nv; ++i)
        if (!in_range(v[i]))
            return 0;
    uint mask = 0;
    uint size = 1 + (uint)cmd_size_varint(options);
    for (int i = 0; i < nv; ++i)
        size += (uint)cmd_size_varint((uint)v[i]);
    for (int i = 0; i < 4; ++i) {
        if (colors[i] == nullptr)
            continue;
        mask |= 1u << i;
        for (int k = 0; k < ncomp; ++k)
            size += (uint)cmd_size_frac31(colors[i][k]);
    }
    size += (uint)cmd_size_varint(mask);
    const int ry = std::max(fixed2int(lo), writer->cropping_min);
    const int ry1 = std::min(fixed2int_ceiling(hi), writer->cropping_max);
    if (ry >= ry1)
        return 1;
    const int code = clist_for_each_band(writer, ry, ry1, [&](const clist_band_rows &b) {
        qx_clist_band_state *pcls = b.pcls;
        // The colours between the corners are any of the depth's.
        pcls->colors_used.or_ |= writer->depth >= 64 ? ~(qx_color_index)0
                                                     : ((qx_color_index)1 << writer->depth) - 1;
        pcls->band_complexity.uses_color = 1;
        byte *dp = cmd_put_op(writer, pcls, size);
        if (dp == nullptr)
            return cmd_error(writer);
        dp = cmd_put_trapezoid_head(v, options, dp);
        for (int i = 8; i < nv; ++i)
            dp = cmd_put_varint((uint)v[i], dp);
        dp = cmd_put_varint(mask, dp);
        for (int i = 0; i < 4; ++i)
            if (colors[i] != nullptr)
                for (int k = 0; k < ncomp; ++k)
                    dp = cmd_put_frac31(colors[i][k], dp);
        return 0;
    });
    return code < 0 ? code : 1;
}

}  // namespace

int clist_fill_linear_color_trapezoid(qx_device *dev, const qm_fill_attributes *fa,
                                      const qm_fixed_point *p0, const qm_fixed_point *p1,
                                      const qm_fixed_point *p2, const qm_fixed_point *p3,
                                      const frac31 *c0, const frac31 *c1, const frac31 *c2,
                                      const frac31 *c3)
{
    if (fa == nullptr || fa->clip == nullptr)
        return qx_default_fill_linear_color_trapezoid(dev, fa, p0, p1, p2, p3, c0, c1, c2, c3);
    const qm_fixed_point pts[4] = {*p0, *p1, *p2, *p3};
    const frac31 *const colors[4] = {c0, c1, c2, c3};
    // The band rows: those the fill covers, its edges' common y range
    // within the clip box (the y range of the shaded area the attributes
    // give only sets how colour goes along an edge without colours, and a
    // caller may give it narrower), or with swapped axes the x range across
    // both edges.
    const fixed lo = fa->swap_axes ? std::min(p0->x, p1->x)
                                   : std::max({p0->y, p2->y, fa->clip->p.y});
    const fixed hi = fa->swap_axes ? std::max(p2->x, p3->x)
                                   : std::min({p1->y, p3->y, fa->clip->q.y});
    const int code = record_linear(dev, fa, pts, colors, false, lo, hi);
    if (code != 0)
        return code;
    return qx_default_fill_linear_color_trapezoid(dev, fa, p0, p1, p2, p3, c0, c1, c2, c3);
}

int clist_fill_linear_color_triangle(qx_device *dev, const qm_fill_attributes *fa,
                                     const qm_fixed_point *p0, const qm_fixed_point *p1,
                                     const qm_fixed_point *p2, const frac31 *c0, const frac31 *c1,
                                     const frac31 *c2)
{
    if (fa == nullptr || fa->clip == nullptr || c0 == nullptr || c1 == nullptr || c2 == nullptr)
        return qx_default_fill_linear_color_triangle(dev, fa, p0, p1, p2, c0, c1, c2);
    const qm_fixed_point pts[4] = {*p0, *p1, *p2, {0, 0}};
    const frac31 *const colors[4] = {c0, c1, c2, nullptr};
    // The band rows: the vertices' range within the clip box, in y or with
    // swapped axes in x.
    auto along = [&](const qm_fixed_point &p) { return fa->swap_axes ? p.x : p.y; };
    const fixed lo = std::max(fa->swap_axes ? fa->clip->p.x : fa->clip->p.y,
                              std::min({along(*p0), along(*p1), along(*p2)}));
    const fixed hi = std::min(fa->swap_axes ? fa->clip->q.x : fa->clip->q.y,
                              std::max({along(*p0), along(*p1), along(*p2)}));
    const int code = record_linear(dev, fa, pts, colors, true, lo, hi);
    if (code != 0)
        return code;
    return qx_default_fill_linear_color_triangle(dev, fa, p0, p1, p2, c0, c1, c2);
}
