// Dash expansion: a flattened path becomes one open subpath per dash. Lengths
// are measured in user space. A closed subpath that starts in ink is walked
// twice, so that the dash running through its closing point stays one piece:
// the first pass appends nothing until the ink first turns off, the second
// runs from the start again until it does once more.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/errors.h"
#include "gfx/path_stroke.h"

namespace {

// The note of a segment that goes on only once a piece has been drawn since
// the last moveto.
constexpr segment_notes mask_cleared = (segment_notes)~sn_not_first;
constexpr segment_notes mask_set = (segment_notes)~0;

inline bool in_subpath(const qx_segment *seg) { return seg != nullptr && seg->type != s_start; }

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

// Whole pattern periods that can be passed over at once when their dashes
// cannot be seen. Shorter runs are walked, so that strokes mostly on the
// page keep the exact lengths of the walk.
constexpr double min_skip_periods = 64;

// One period of the pattern along a segment: the pattern read once (twice
// for an odd count, so that the ink comes back as it was), its length and
// the device displacement the walk makes over it, boundary by boundary.
struct dash_period {
    uint elements = 0;
    double length = 0;
    double dx = 0, dy = 0;
};

dash_period segment_period(const float *pattern, uint count, double scale, double udx, double udy,
                           double length)
{
    dash_period p;
    p.elements = count % 2 ? 2 * count : count;
    for (uint j = 0; j < p.elements; ++j) {
        const double e = scale * pattern[j % count];
        p.length += e;
        p.dx += std::trunc(udx * e / length);
        p.dy += std::trunc(udy * e / length);
    }
    return p;
}

// The range of t for which (x + t dx, y + t dy) lies in the box: false when
// it never does.
bool box_range(const qm_fixed_rect &box, double x, double y, double dx, double dy, double *lo,
               double *hi)
{
    double t0 = -HUGE_VAL, t1 = HUGE_VAL;
    const auto axis = [&](double c, double d, double a, double b) {
        if (d == 0)
            return c >= a && c <= b;
        double u = (a - c) / d, v = (b - c) / d;
        if (u > v)
            std::swap(u, v);
        t0 = std::max(t0, u);
        t1 = std::min(t1, v);
        return t0 <= t1;
    };
    if (!axis(x, dx, box.p.x, box.q.x) || !axis(y, dy, box.p.y, box.q.y))
        return false;
    *lo = t0;
    *hi = t1;
    return true;
}

// Whole periods to pass over from (x, y), at most fit: all of them when no
// dash of theirs can reach the box, else those before the first period that
// can, less one for safety; 0 when fewer than min_skip_periods.
double periods_to_skip(const qm_fixed_rect &box, const dash_period &p, fixed x, fixed y, double fit)
{
    if (!(fit >= min_skip_periods))
        return 0;
    double lo, hi, k;
    if (!box_range(box, x, y, p.dx, p.dy, &lo, &hi) || hi < -1)
        k = fit;
    else
        k = std::min(fit, std::floor(lo) - 2);
    return k >= min_skip_periods ? k : 0;
}

int dash_subpath(const qx_subpath *psub, qx_path *ppath, const qm_imager_state *pis,
                 const qm_fixed_rect *visible, double *pieces)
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
            // Pieces are charged before they are made: all those of the
            // segment, or when invisible periods will be passed over, those
            // near the box, or none in the second pass, which ends at the
            // first gap; pieces walked beyond the charge are charged one by
            // one.
            dash_period period;
            bool skipping = false;
            double charged = 0, walked = 0;
            if (left > elt_length) {
                const double plen = double(dash->pattern_length) * scale;
                if (drawing <= 0)
                    charged = plen > 0 ? left / plen * count + 1 : max_dash_pieces + 1;
                if (visible && drawing <= 0 && plen > 0 && left / plen >= min_skip_periods) {
                    period = segment_period(pattern, count, scale, udx, udy, length);
                    skipping = period.length > 0;
                }
                if (skipping) {
                    double lo, hi, near = 0;
                    if (box_range(*visible, x, y, period.dx, period.dy, &lo, &hi) && hi >= -1)
                        near = std::max(0.0, hi - std::max(lo, 0.0)) + 2;
                    const double keep = (near + 2 * min_skip_periods + 8) * period.elements;
                    charged = std::min(charged, keep);
                }
                *pieces += charged;
                if (!(*pieces <= max_dash_pieces))
                    qm_return_error(qm_error_limitcheck);
            }
            while (left > elt_length) {
                if (++walked > charged) {
                    *pieces += 1;
                    if (!(*pieces <= max_dash_pieces))
                        qm_return_error(qm_error_limitcheck);
                }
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
                if (skipping && !ink_on && drawing <= 0) {
                    // At the start of a gap nothing is pending: whole periods
                    // whose dashes cannot be seen are passed over, the walk
                    // going on at the same place in the pattern.
                    const double fit = std::floor((left - elt_length) / period.length) - 1;
                    const double k = periods_to_skip(*visible, period, x, y, fit);
                    if (k > 0) {
                        // Whole numbers of units: clamped as the walk clamps.
                        x = add_trunc(x, k * period.dx);
                        y = add_trunc(y, k * period.dy);
                        left -= k * period.length;
                        // The first gap ending among them started a dash.
                        drawing = 0;
                    }
                }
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
                               const qm_imager_state *pis, const qm_fixed_rect *visible)
{
    if (pis->line_params.dash.pattern_size == 0)
        return qx_path_copy_reducing(ppath_old, ppath_new, max_fixed, nullptr, pco_none);
    // The walk's points stray from the straight line by up to a unit per
    // boundary of a period; a pixel more for safety. A box at the fixed
    // limits would meet points held there by the walk's clamping: no skips.
    qm_fixed_rect box;
    if (visible) {
        const std::int64_t margin = 2 * (std::int64_t)pis->line_params.dash.pattern_size + 258;
        const std::int64_t px = (std::int64_t)visible->p.x - margin,
                           py = (std::int64_t)visible->p.y - margin;
        const std::int64_t qx = (std::int64_t)visible->q.x + margin,
                           qy = (std::int64_t)visible->q.y + margin;
        if (px > min_fixed && py > min_fixed && qx < max_fixed && qy < max_fixed && px <= qx &&
            py <= qy) {
            box = {{(fixed)px, (fixed)py}, {(fixed)qx, (fixed)qy}};
            visible = &box;
        } else {
            visible = nullptr;
        }
    }
    double pieces = 0;
    for (const qx_segment *seg = qx_path_first_subpath(ppath_old); seg;) {
        const qx_subpath *psub = static_cast<const qx_subpath *>(seg);
        int code = dash_subpath(psub, ppath_new, pis, visible, &pieces);
        if (code < 0)
            return code;
        seg = psub->last->next;
    }
    return 0;
}
