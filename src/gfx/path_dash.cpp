// Dash expansion: a flattened path becomes one open subpath per dash. Lengths
// are measured in user space. A closed subpath that starts in ink is walked
// twice, so that the dash running through its closing point stays one piece:
// the first pass appends nothing until the ink first turns off, the second
// runs from the start again until it does once more.
#include <cmath>
#include <cstdlib>

#include "base/errors.h"
#include "gfx/path_stroke.h"

namespace {

// The note of a segment that goes on only once a piece has been drawn since
// the last moveto.
constexpr segment_notes mask_cleared = (segment_notes)~sn_not_first;
constexpr segment_notes mask_set = (segment_notes)~0;

inline bool in_subpath(const qx_segment *seg)
{
    return seg != nullptr && seg->type != s_start;
}

// The next point of the subpath after seg that differs from pt exists.
bool later_point_differs(const qx_segment *seg, qm_fixed_point pt)
{
    for (seg = seg->next; in_subpath(seg); seg = seg->next)
        if (seg->pt.x != pt.x || seg->pt.y != pt.y)
            return true;
    return false;
}

inline fixed add_trunc(fixed v, double d)
{
    const double r = (double)v + std::trunc(d);
    if (r >= 2147483647.0)
        return max_fixed;
    if (r <= -2147483648.0)
        return min_fixed;
    return (fixed)r;
}

// A piece ending at (x, y): a dash segment when it is too short to draw as a
// line, else a line.
int add_piece(qx_path *ppath, fixed x, fixed y, fixed px, fixed py, bool as_dash, double udx,
              double udy, segment_notes notes)
{
    if (as_dash && std::llabs((std::int64_t)x - px) + std::llabs((std::int64_t)y - py) <= 127)
        return qx_path_add_dash_notes(ppath, x, y, add_trunc(0, udx), add_trunc(0, udy), notes);
    return qx_path_add_line_notes(ppath, x, y, notes);
}

// The most dash pieces one path may expand into: a pattern far finer than
// the path's length is a limitcheck before its pieces fill memory (and
// before lengths too small to subtract stall the walk).
constexpr double max_dash_pieces = double(1 << 22);

int dash_subpath(const qx_subpath *psub, qx_path *ppath, const qm_imager_state *pis,
                 double *pieces)
{
    const qx_line_params *lp = &pis->line_params;
    const qx_dash_params *dash = &lp->dash;
    const float *pattern = dash->pattern;
    const uint count = dash->pattern_size;
    const bool adapt = qm_imager_currentdashadapt(pis);
    const fixed x0 = psub->pt.x, y0 = psub->pt.y;
    const bool closed = psub->is_closed != 0;
    const int drawing_start = (dash->init_ink_on && closed) ? -1 : 0;
    int drawing = drawing_start;
    int cap = drawing_start < 0 ? lp->dash_cap : lp->start_cap;
    segment_notes dash_notes = drawing_start < 0 ? sn_dash_head : sn_none;

    int code = qx_path_add_point(ppath, x0, y0);
    if (code < 0)
        return code;
    for (;;) {
        // Pass start.
        bool ink_on = dash->init_ink_on != 0;
        uint index = (uint)dash->init_index;
        double elt_length = dash->init_dist_left;
        double scale = 1;
        fixed x = x0, y = y0;
        bool first_segment = true;
        segment_notes mask = mask_cleared;

        for (const qx_segment *seg = psub->next; in_subpath(seg); seg = seg->next) {
            const fixed sx = seg->pt.x, sy = seg->pt.y;
            const double udx = (double)sx - x, udy = (double)sy - y;
            const bool is_close = seg->type == s_line_close;
            const bool is_last = !in_subpath(seg->next);
            double length;
            if (udx == 0 && udy == 0) {
                if (!(lp->dot_length != 0 || cap == qm_cap_round || (is_close && !first_segment)))
                    continue;
                length = 0;
            } else {
                qm_point d;
                if ((code = qm_imager_idtransform(pis, udx, udy, &d)) < 0)
                    return code;
                length = std::hypot(d.x, d.y) * (1.0 / 256);
                if (!std::isfinite(length))
                    qm_return_error(qm_error_limitcheck);
                if (adapt && dash->pattern_length > 0) {
                    const double reps = std::ceil(length / dash->pattern_length);
                    scale = reps > 0 ? (length / dash->pattern_length) / reps : 1;
                    ink_on = dash->init_ink_on != 0;
                    index = (uint)dash->init_index;
                    elt_length = dash->init_dist_left * scale;
                }
                first_segment = false;
            }
            double left = length;
            if (left > elt_length) {
                const double period = double(dash->pattern_length) * scale;
                *pieces += period > 0 ? left / period * count + 1 : max_dash_pieces + 1;
                if (!(*pieces <= max_dash_pieces))
                    qm_return_error(qm_error_limitcheck);
            }
            while (left > elt_length) {
                // A dash boundary inside the segment.
                const fixed px = x, py = y;
                x = add_trunc(x, udx * elt_length / length);
                y = add_trunc(y, udy * elt_length / length);
                if (ink_on) {
                    if (drawing >= 0) {
                        const segment_notes notes =
                            (segment_notes)((seg->notes & mask) | dash_notes | sn_dash_tail);
                        code = add_piece(ppath, x, y, px, py, left >= elt_length, udx, udy, notes);
                        if (code < 0)
                            return code;
                    }
                    mask = mask_set;
                } else {
                    if (drawing > 0)
                        return 0;
                    if ((code = qx_path_add_point(ppath, x, y)) < 0)
                        return code;
                    mask = mask_cleared;
                    drawing = 0;
                }
                left -= elt_length;
                ink_on = !ink_on;
                if (++index == count)
                    index = 0;
                elt_length = scale * pattern[index];
                dash_notes = sn_dash_head;
            }
            elt_length -= left;
            segment_notes tail_notes;
            if (drawing_start < 0)
                tail_notes = sn_dash_tail;
            else
                tail_notes = later_point_differs(seg, seg->pt) ? sn_dash_tail : sn_none;
            const segment_notes end_notes =
                (segment_notes)((seg->notes & mask) | dash_notes | tail_notes);
            if (ink_on) {
                if (drawing >= 0) {
                    if (is_close && drawing > 0)
                        code = qx_path_close_subpath_notes(ppath, end_notes);
                    else
                        code = add_piece(ppath, sx, sy, x, y, length != 0, udx, udy, end_notes);
                    if (code < 0)
                        return code;
                }
                mask = mask_set;
            } else {
                if ((code = qx_path_add_point(ppath, sx, sy)) < 0)
                    return code;
                mask = mask_cleared;
                if (elt_length < 1.0 / 256 && (is_last || elt_length == 0)) {
                    // The gap ends at the segment's end: look at the element after it.
                    const uint next_index = index + 1 == count ? 0 : index + 1;
                    const double next_length = scale * pattern[next_index];
                    if (is_last) {
                        // A dot at the end of the subpath.
                        ink_on = true;
                        index = next_index;
                        elt_length = next_length;
                        code = add_piece(ppath, sx, sy, x, y, length != 0, udx, udy, end_notes);
                        if (code < 0)
                            return code;
                        mask = mask_set;
                    } else if (next_length == 0) {
                        code = qx_path_add_dash_notes(ppath, sx, sy, add_trunc(0, udx),
                                                      add_trunc(0, udy), end_notes);
                        if (code < 0)
                            return code;
                        index = next_index + 1 == count ? 0 : next_index + 1;
                        elt_length = scale * pattern[index];
                    }
                }
                if (drawing > 0)
                    return 0;
                drawing = 0;
            }
            x = sx, y = sy;
            cap = lp->dash_cap;
        }
        if (drawing_start < 0 && drawing <= 0) {
            // The second pass appends the first dash to the last.
            drawing = 1;
            continue;
        }
        return 0;
    }
}

}  // namespace

int qx_path_add_dash_expansion(const qx_path *ppath_old, qx_path *ppath_new,
                               const qm_imager_state *pis)
{
    if (pis->line_params.dash.pattern_size == 0)
        return qx_path_copy_reducing(ppath_old, ppath_new, max_fixed, nullptr, pco_none);
    double pieces = 0;
    for (const qx_segment *seg = qx_path_first_subpath(ppath_old); seg;) {
        const qx_subpath *psub = static_cast<const qx_subpath *>(seg);
        int code = dash_subpath(psub, ppath_new, pis, &pieces);
        if (code < 0)
            return code;
        seg = psub->last->next;
    }
    return 0;
}
