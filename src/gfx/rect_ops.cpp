// Appending rectangles, rectclip, setbbox and the hit-detection device.
#include "gfx/rect_ops.h"

#include <cmath>

#include "base/errors.h"
#include "gfx/gstate.h"

// Appends rectangles to the current path, clips to them, widens the path's bounding box, and
// supplies a device that reports a hit. qm_rectappend and qm_rectclip share the loop here, which
// adds one closed subpath per rectangle and stops at the first error, leaving earlier ones in
// place. qm_rectclip therefore saves the path first and puts it back on failure.
int qm_rectappend_compat(qm_state *pgs, const qm_rect *pr, uint count, bool clip)
{
    if (count != 0 && pr == nullptr)
        qm_return_error(qm_error_rangecheck);
    const bool cpsi = qx_cpsi_mode(pgs);
    for (uint i = 0; i < count; ++i) {
        double x0 = pr[i].p.x, y0 = pr[i].p.y, x1 = pr[i].q.x, y1 = pr[i].q.y;
        int code;
        if (cpsi && clip) {
            // The corners as given, clockwise from q.
            if ((code = qm_moveto(pgs, x1, y1)) < 0 || (code = qm_lineto(pgs, x1, y0)) < 0 ||
                (code = qm_lineto(pgs, x0, y0)) < 0 || (code = qm_lineto(pgs, x0, y1)) < 0 ||
                (code = qm_closepath(pgs)) < 0)
                return code;
            continue;
        }
        if (cpsi) {
            if (x0 > x1)
                std::swap(x0, x1);
            if (y0 > y1)
                std::swap(y0, y1);
        } else if ((x1 >= x0) != (y1 >= y0)) {
            // Counterclockwise whatever the signs of width and height.
            std::swap(x0, x1);
        }
        // For p (10, 0) and q (0, 5) the signs differ, so x is swapped and the walk is (0, 0),
        // (10, 0), (10, 5), (0, 5). If both are negative nothing is swapped; the walk starts at
        // the opposite corner and still turns counterclockwise.
        if ((code = qm_moveto(pgs, x0, y0)) < 0 || (code = qm_lineto(pgs, x1, y0)) < 0 ||
            (code = qm_lineto(pgs, x1, y1)) < 0 || (code = qm_lineto(pgs, x0, y1)) < 0 ||
            (code = qm_closepath(pgs)) < 0)
            return code;
    }
    return 0;
}

int qm_rectappend(qm_state *pgs, const qm_rect *pr, uint count)
{
    return qm_rectappend_compat(pgs, pr, count, false);
}

int qm_rectclip(qm_state *pgs, const qm_rect *pr, uint count)
{
    qx_path save;
    int code = qx_path_init_local_shared(&save, pgs->path, pgs->path->memory);
    if (code < 0)
        return code;
    // The current point and subpath start live in the graphics state, not in the path, so they are
    // saved separately.
    const int point_valid = pgs->current_point_valid;
    const qm_point point = pgs->current_point, start = pgs->subpath_start;
    if ((code = qm_newpath(pgs)) < 0 || (code = qm_rectappend_compat(pgs, pr, count, true)) < 0 ||
        (code = qm_clip(pgs)) < 0) {
        // The path as it was, current point included.
        const int acode = qx_path_assign_free(pgs->path, &save);
        pgs->current_point_valid = point_valid;
        pgs->current_point = point;
        pgs->subpath_start = start;
        // A failed restore outranks the error that caused it.
        return acode < 0 ? acode : code;
    }
    qx_path_free(&save, "qm_rectclip");
    // The rectangles have done their work as a clip, so success leaves an empty path.
    return qm_newpath(pgs);
}

int qm_setbbox(qm_state *pgs, double llx, double lly, double urx, double ury)
{
    // The negated form rejects NaN along with reversed corners.
    if (!(llx <= urx) || !(lly <= ury))
        qm_return_error(qm_error_rangecheck);
    const qm_rect ubox{{llx, lly}, {urx, ury}};
    qm_rect dbox;
    int code = qm_bbox_transform(&ubox, &pgs->ctm, &dbox);
    if (code < 0)
        return code;
    // Room for the widening below inside the fixed range.
    const double lo = (min_fixed + 3) / 256.0, hi = (max_fixed - 3) / 256.0;
    if (!(dbox.p.x >= lo && dbox.p.y >= lo && dbox.q.x <= hi && dbox.q.y <= hi))
        qm_return_error(qm_error_limitcheck);
    qm_fixed_rect obox;
    qm_fixed_rect bbox;
    // Rounds outwards, then adds three units: a lower edge at 10.0 goes from 2560 to 2557.
    bbox.p.x = (fixed)std::floor(dbox.p.x * 256.0) - 3;
    bbox.p.y = (fixed)std::floor(dbox.p.y * 256.0) - 3;
    bbox.q.x = (fixed)std::ceil(dbox.q.x * 256.0) + 3;
    bbox.q.y = (fixed)std::ceil(dbox.q.y * 256.0) + 3;
    // A box set earlier is only ever enlarged; a negative result means there is none to merge.
    if (qx_path_bbox_set(pgs->path, &obox) >= 0) {
        bbox.p.x = std::min(bbox.p.x, obox.p.x);
        bbox.p.y = std::min(bbox.p.y, obox.p.y);
        bbox.q.x = std::max(bbox.q.x, obox.q.x);
        bbox.q.y = std::max(bbox.q.y, obox.q.y);
    }
    pgs->path->bbox = bbox;
    pgs->path->bbox_set = 1;
    return 0;
}

// ------------------------------------------------------------ hit detection

int hit_fill_rectangle(qx_device *, int, int, int w, int h, qx_color_index)
{
    // Any rectangle with area ends the painting with this code; empty ones report nothing.
    return w > 0 && h > 0 ? qm_hit_detected : 0;
}

namespace {

qx_device make_hit_device()
{
    qx_device d = qx_device_std_body(sizeof(qx_device), nullptr, "hit detector", 0, 0, 1, 1,
                                     qx_dci_black_and_white());
    d.procs.map_rgb_color = qx_default_w_b_map_rgb_color;
    d.procs.map_color_rgb = qx_default_w_b_map_color_rgb;
    d.procs.fill_rectangle = hit_fill_rectangle;
    d.procs.create_compositor = qx_null_create_compositor;
    return d;
}

}  // namespace

// Built at program start, so initialisers in other source files cannot count on it being ready.
const qx_device qm_hit_device = make_hit_device();
