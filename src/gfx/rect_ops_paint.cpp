// rectfill, with its fast path of device rectangles under an orthogonal CTM
// and a rectangular clip, and rectstroke.
#include <algorithm>

#include "base/errors.h"
#include "device/alpha_buffer.h"
#include "device/dcolor.h"
#include "gfx/gstate.h"
#include "gfx/gstate_paint.h"
#include "gfx/path_stroke.h"
#include "gfx/rect_ops.h"

namespace {

bool ctm_is_orthogonal(const qm_matrix &m)
{
    return (m.xy == 0 && m.yx == 0) || (m.xx == 0 && m.yy == 0);
}

// The device colours the fast path can paint as rectangles: pure colours and
// binary (serial 4) and coloured (serial 5) halftones.
bool fast_color(const qx_device_color *pdc)
{
    const int index = qx_get_dc_type_index(pdc);
    return qx_dc_is_pure(pdc) || index == 4 || index == 5;
}

// Fills the rectangles by building a path of them and filling it.
int rectfill_slowly(qm_state *pgs, const qm_rect *pr, uint count)
{
    const bool do_save = !qx_path_is_null(pgs->path);
    int code;
    if (do_save) {
        if ((code = qm_gsave(pgs)) < 0)
            return code;
        code = qm_newpath(pgs);
    } else {
        code = 0;
    }
    if (code >= 0)
        code = qm_rectappend(pgs, pr, count);
    if (code >= 0)
        code = qm_fill(pgs);
    if (do_save) {
        const int rcode = qm_grestore(pgs);
        if (code >= 0 && rcode < 0)
            code = rcode;
    } else if (code < 0) {
        qm_newpath(pgs);
    }
    return code;
}

}  // namespace

int qm_rectfill(qm_state *pgs, const qm_rect *pr, uint count)
{
    if (count != 0 && pr == nullptr)
        qm_return_error(qm_error_rangecheck);
    qx_device *pdev = pgs->device;
    qx_device_color *pdc = pgs->color[0].device_color;
    bool hl_color = false;
    if (qx_hld_is_hl_color_available(pgs, pdc)) {
        const qm_fixed_rect empty{{0, 0}, {0, 0}};
        hl_color = pdev->procs.fill_rectangle_hl_color(pdev, &empty, pgs, pdc, nullptr) == 0;
    }
    const bool center_of_pixel = pgs->fill_adjust.x == 0 && pgs->fill_adjust.y == 0;
    qm_set_object_tag(pgs, qm_tag_path);
    int code;
    if (pdc->type == &qx_dc_type_data_none && (code = qx_remap_color(pgs)) != 0)
        return code;

    qx_clip_path *pcpath = nullptr;
    const bool fast = ctm_is_orthogonal(pgs->ctm) && qx_effective_clip_path(pgs, &pcpath) >= 0 &&
                      qx_cpath_list(pcpath)->count <= 1 && (hl_color || fast_color(pdc)) &&
                      pdc->type->load(pdc, pgs, pdev, 0) >= 0 &&
                      pdev->procs.get_alpha_bits(pdev, QX_GO_GRAPHICS) <= 1 &&
                      !(pgs->overprint && pgs->effective_overprint_mode != 0);
    if (!fast)
        return rectfill_slowly(pgs, pr, count);

    qm_fixed_rect clip;
    qx_cpath_inner_box(pcpath, &clip);
    if ((clip.p.x >= clip.q.x && clip.p.y >= clip.q.y) || count == 0)
        return 0;
    for (uint i = 0; i < count; ++i) {
        qm_fixed_point p, q;
        if (qm_point_transform2fixed(&pgs->ctm, pr[i].p.x, pr[i].p.y, &p) < 0 ||
            qm_point_transform2fixed(&pgs->ctm, pr[i].q.x, pr[i].q.y, &q) < 0)
            return rectfill_slowly(pgs, pr + i, count - i);
        if (p.x > q.x)
            std::swap(p.x, q.x);
        if (p.y > q.y)
            std::swap(p.y, q.y);
        p.x = std::max(p.x, clip.p.x);
        p.y = std::max(p.y, clip.p.y);
        q.x = std::min(q.x, clip.q.x);
        q.y = std::min(q.y, clip.q.y);
        if (hl_color) {
            if (p.x <= q.x && p.y <= q.y) {
                const qm_fixed_rect draw{p, q};
                code = pdev->procs.fill_rectangle_hl_color(pdev, &draw, pgs, pdc, pcpath);
                if (code < 0)
                    return code;
            }
            continue;
        }
        if (center_of_pixel) {
            p.x = fixed_rounded(p.x);
            p.y = fixed_rounded(p.y);
            q.x = fixed_rounded(q.x);
            q.y = fixed_rounded(q.y);
        } else {
            p.x = fixed_floor(p.x);
            p.y = fixed_floor(p.y);
            q.x = fixed_ceiling(q.x);
            q.y = fixed_ceiling(q.y);
        }
        const int x = fixed2int(p.x), y0 = fixed2int(p.y);
        int y = y0;
        // Differences of clipped corners; a rectangle outside the clip is
        // inverted and paints nothing.
        int w = (int)(((long long)q.x - p.x) >> fixed_shift);
        int h = (int)(((long long)q.y - p.y) >> fixed_shift);
        if (!center_of_pixel) {
            // A line of zero width or height still touches pixels: the
            // column at x, the row below y; but never one outside the clip.
            if (w == 0 && x >= fixed2int(clip.p.x) && x < fixed2int_ceiling(clip.q.x))
                w = 1;
            if (h == 0 && y0 - 1 >= fixed2int(clip.p.y) && y0 - 1 < fixed2int_ceiling(clip.q.y)) {
                h = 1;
                --y;
            }
        }
        code = pdc->type->fill_rectangle(pdc, x, y, w, h, pdev, pgs->logical_op, nullptr);
        if (code < 0)
            return rectfill_slowly(pgs, pr + i, count - i);
    }
    return 0;
}

int qm_rectstroke(qm_state *pgs, const qm_rect *pr, uint count, const qm_matrix *pmat)
{
    const bool do_save = pmat != nullptr || !qx_path_is_null(pgs->path);
    int code;
    if (do_save) {
        if ((code = qm_gsave(pgs)) < 0)
            return code;
        code = qm_newpath(pgs);
    } else {
        code = 0;
    }
    // The rectangles are placed under the CTM of the call; the matrix changes
    // only the pen.
    if (code >= 0)
        code = qm_rectappend(pgs, pr, count);
    if (code >= 0 && pmat != nullptr)
        code = qm_concat(pgs, pmat);
    if (code >= 0)
        code = qm_stroke(pgs);
    if (do_save)
        qm_grestore(pgs);
    else if (code < 0)
        qm_newpath(pgs);
    return code;
}
