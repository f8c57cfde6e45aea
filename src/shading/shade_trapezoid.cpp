// The painting ends of the shading engine: linear-colour trapezoids (whole
// through the device, or halved into constant-colour pieces), constant-colour
// trapezoids clipped to the fill rectangle, small quadrangles painted in the
// colour of their centre, and a shading's Background.
#include <algorithm>

#include "base/errors.h"
#include "base/utils.h"
#include "device/default_draw.h"
#include "gfx/gstate.h"
#include "shading/shade_fill.h"

namespace {

// Turns pieces of a shading into fill_trapezoid and fill_linear_color_trapezoid calls on the
// device. decompose_linear_color halves the band between ybot and ytop and hands its findings down
// in the fill state's inside, monotonic_color, linear_color and unlinear flags, which it puts back
// before it returns. constant_color_quadrangle turns its corners so that the lowest comes first,
// picks a table of pieces and sends them through qx_shade_trapezoid, whose clipping steps depend
// on their order. Products of coordinate differences are formed in 128 bits and saturated on the
// way back to fixed. qx_shade_background stands apart and needs no fill state.
typedef __int128 wide;

// A wide value held to the fixed range.
fixed sat(wide v) { return (fixed)std::clamp<wide>(v, min_fixed, max_fixed); }

// The colour is converted afresh on each call, and a failed conversion returns before anything is
// painted. The device colour need not be pure here, unlike in color_fracs.
int fill_constant(patch_fill_state_t *pfs, const qm_fixed_edge *le, const qm_fixed_edge *re,
                  fixed ybot, fixed ytop, bool swap_axes, const patch_color_rec_t *c)
{
    qx_device_color dc{};
    int code = patch_color_to_device_color(pfs, c, &dc, nullptr);
    if (code < 0)
        return code;
    return pfs->dev->procs.fill_trapezoid(pfs->dev, le, re, ybot, ytop, swap_axes, &dc,
                                          patch_piece_lop(pfs));
}

// The fractions of a colour whose device colour must be pure.
int color_fracs(const patch_fill_state_t *pfs, const patch_color_rec_t *c, frac31 *fracs)
{
    qx_device_color dc{};
    int code = patch_color_to_device_color(pfs, c, &dc, fracs);
    if (code < 0)
        return code;
    // The linear-colour call takes component fractions and no device colour, so a colour that is
    // not pure has no form in which it could be handed over.
    if (!qx_dc_is_pure(&dc))
        qm_return_error(qm_error_unregistered);
    return 0;
}

}  // namespace

// The colour runs from c0 at ybot to c1 at ytop. The edges are passed down whole and only the band
// shrinks, so both halves stay on the same straight sides. A negative code from either half ends
// the work; a trapezoid outside the rectangle is a success with nothing painted.
int decompose_linear_color(patch_fill_state_t *pfs, const qm_fixed_edge *le,
                           const qm_fixed_edge *re, fixed ybot, fixed ytop, bool swap_axes,
                           const patch_color_rec_t *c0, const patch_color_rec_t *c1)
{
    const int save_inside = pfs->inside;
    if (!pfs->inside) {
        qm_fixed_rect r;
        // The box takes its left from le and its right from re, so callers must pass the edges in
        // that order.
        r.p.x = std::min(le->start.x, le->end.x);
        r.p.y = std::min(le->start.y, le->end.y);
        r.q.x = std::max(re->start.x, re->end.x);
        r.q.y = std::max(re->start.y, re->end.y);
        // The piece lies between ybot and ytop: a half of a long trapezoid
        // that misses the rectangle is dropped instead of being halved on.
        r.p.y = std::max(r.p.y, std::min(ybot, ytop));
        r.q.y = std::min(r.q.y, std::max(ybot, ytop));
        // The state's rectangle is in device axes, so the box is turned to match it. The edges and
        // the band stay in the trapezoid's own axes.
        if (swap_axes) {
            std::swap(r.p.x, r.p.y);
            std::swap(r.q.x, r.q.y);
        }
        qm_fixed_rect cut;
        cut.p.x = std::max(r.p.x, pfs->rect.p.x);
        cut.p.y = std::max(r.p.y, pfs->rect.p.y);
        cut.q.x = std::min(r.q.x, pfs->rect.q.x);
        cut.q.y = std::min(r.q.y, pfs->rect.q.y);
        // A box that only touches the rectangle counts as outside: a box from 100 to 150 against a
        // rectangle from 0 to 100 gives a cut from 100 to 100.
        if (cut.q.x <= cut.p.x || cut.q.y <= cut.p.y)
            return 0;
        // The halves of a piece that lies wholly within do so too, and the flag spares them this
        // test. It is put back at the end because the caller's next piece may lie elsewhere.
        if (r.p.x >= pfs->rect.p.x && r.p.y >= pfs->rect.p.y && r.q.x <= pfs->rect.q.x &&
            r.q.y <= pfs->rect.q.y)
            pfs->inside = 1;
    }
    patch_color_rec_t *c[1];
    // The record stays reserved while both halves are painted, since c[0] is the end colour of the
    // lower one and the start colour of the upper one.
    byte *color_stack_ptr = reserve_colors(pfs, c, 1);
    if (color_stack_ptr == nullptr) {
        pfs->inside = save_inside;
        qm_return_error(qm_error_unregistered);
    }
    patch_interpolate_color(c[0], c0, c1, pfs, 0.5);
    int code;
    // Height alone ends the halving here, whatever the colours do, and the band takes its middle
    // colour. The difference is taken in wide because two heights at opposite ends of the range
    // lie further apart than a fixed can hold.
    if ((wide)ytop - ybot < pfs->decomposition_limit) {
        code = fill_constant(pfs, le, re, ybot, ytop, swap_axes, c[0]);
    } else {
        const int save_monotonic = pfs->monotonic_color, save_linear = pfs->linear_color;
        const int save_unlinear = pfs->unlinear;
        code = 0;
        // Without a Function the colour is taken as monotonic untested. With one, the range from
        // c0->t to c1->t must give a zero mask. The halves inherit a positive finding, while a
        // negative one is tested again on their shorter ranges.
        if (!pfs->monotonic_color) {
            if (pfs->Function == nullptr) {
                pfs->monotonic_color = 1;
            } else {
                uint32_t mask = 0;
                code = function_is_monotonic(pfs->Function, c0->t, c1->t, &mask);
                if (code >= 0 && mask == 0)
                    pfs->monotonic_color = 1;
            }
        }
        // Linearity is looked at only once the colour is monotonic. With unlinear set the device
        // will not be offered the trapezoid, so the flag is set without a test and the colour span
        // decides further down.
        if (code >= 0 && pfs->monotonic_color && !pfs->linear_color) {
            if (pfs->unlinear) {
                pfs->linear_color = 1;
            } else {
                code = is_color_linear(pfs, c0, c1);
                if (code >= 0)
                    pfs->linear_color = code;
            }
        }
        if (code >= 0 && !pfs->unlinear && pfs->linear_color) {
            // The clip goes to the device in the trapezoid's axes and is narrowed to the band,
            // because after some halvings the edges run far beyond ybot and ytop.
            qm_fixed_rect clip = pfs->rect;
            if (swap_axes) {
                std::swap(clip.p.x, clip.p.y);
                std::swap(clip.q.x, clip.q.y);
            }
            clip.p.y = std::max(clip.p.y, ybot);
            clip.q.y = std::min(clip.q.y, ytop);
            const qm_fill_attributes fa = {&clip, swap_axes, nullptr, 0, ybot, ytop, nullptr};
            frac31 f0[QX_DEVICE_COLOR_MAX_COMPONENTS], f1[QX_DEVICE_COLOR_MAX_COMPONENTS];
            code = color_fracs(pfs, c0, f0);
            if (code >= 0)
                code = color_fracs(pfs, c1, f1);
            if (code >= 0)
                code = pfs->dev->procs.fill_linear_color_trapezoid(pfs->dev, &fa, &le->start,
                                                                   &le->end, &re->start, &re->end,
                                                                   f0, f1, nullptr, nullptr);
            if (code == 0) {
                // The device asks to decompose: paint this trapezoid as a
                // device without linear colour would.
                pfs->unlinear = 1;
            } else if (code > 0) {
                code = 0;
                goto done;
            }
        }
        if (code >= 0) {
            // Halving goes on while the colour is not known to be linear or, for a device without
            // linear colour, while the ends differ by more than smoothness. A linear span of 0.03
            // against a smoothness of 0.01 takes two rounds: 0.015, then 0.0075.
            if (!pfs->linear_color ||
                (pfs->unlinear && color_span(pfs, c0, c1) > pfs->smoothness)) {
                // The sum is formed in 64 bits so that two large heights do not overflow; 1000 and
                // 1500 meet at 1250. Both halves use this one y, so they join there without a gap.
                const fixed y = (fixed)(((std::int64_t)ybot + ytop) / 2);
                code = decompose_linear_color(pfs, le, re, ybot, y, swap_axes, c0, c[0]);
                if (code >= 0)
                    code = decompose_linear_color(pfs, le, re, y, ytop, swap_axes, c[0], c1);
            } else {
                code = fill_constant(pfs, le, re, ybot, ytop, swap_axes, c[0]);
            }
        }
    done:
        // The findings hold for this band and its halves only, so they are undone on success, on
        // failure and after the jump from the device's own fill.
        pfs->monotonic_color = save_monotonic;
        pfs->linear_color = save_linear;
        pfs->unlinear = save_unlinear;
    }
    pfs->inside = save_inside;
    release_colors(pfs, color_stack_ptr, 1);
    return code;
}

// ---- Constant-colour trapezoids clipped to the rectangle ---------------------------------

namespace {

// A trapezoid being clipped to the rectangle: its edges, its band ybot..ytop
// and the rectangle's sides xleft and xright, all in the trapezoid's own axes
// (x and y exchanged when the axes are swapped).
struct trap_clip {
    // An edge runs from its lower end, start, to its upper end, end, and the formulas below count
    // on that. The ends need not lie on ybot and ytop until span_edges has run.
    qm_fixed_edge le, re;
    fixed ybot, ytop;
    fixed xleft, xright;
};

// Paints pieces of one trapezoid in one colour through the device.
struct trap_painter {
    // The painter only points to the device and the colour, so both must outlive it.
    qx_device *dev;
    bool swap_axes;
    const qx_device_color *pdevc;
    qm_logical_op_t lop;

    int operator()(const qm_fixed_edge &l, const qm_fixed_edge &r, fixed y0, fixed y1) const
    {
        return dev->procs.fill_trapezoid(dev, &l, &r, y0, y1, swap_axes, pdevc, lop);
    }
};

enum quick_result { quick_empty, quick_whole, quick_clip };

// Quick tests: an edge wholly outside (nothing to paint), or edges that need no
// clipping (paint whole). A left edge wholly left of the rectangle becomes its
// left side, a right edge wholly right of it its right side.
quick_result quick_test(trap_clip &c)
{
    qm_fixed_edge &le = c.le, &re = c.re;
    const fixed xleft = c.xleft, xright = c.xright;
    bool clip = false;
    // The comparisons are strict, so an edge lying exactly on a side is still within. One end
    // beyond calls for clipping; both ends of the left edge beyond the right side leave nothing.
    if (le.start.x > xright && le.end.x > xright)
        return quick_empty;
    if (le.start.x > xright || le.end.x > xright)
        clip = true;
    // With the sides at 0 and 100, a left edge from -10 to -5 is replaced by the side and needs no
    // cut, while one from -10 to 5 crosses the side and does.
    if (le.start.x < xleft && le.end.x < xleft) {
        le = {{xleft, c.ybot}, {xleft, c.ytop}};
    } else if (le.start.x < xleft || le.end.x < xleft) {
        clip = true;
    }
    if (re.start.x < xleft && re.end.x < xleft)
        return quick_empty;
    if (re.start.x < xleft || re.end.x < xleft)
        clip = true;
    // The right edge is replaced even if the left one still needs clipping, and then the answer is
    // quick_clip. A right edge from 90 to 120 with the side at 100 fits neither branch and also
    // falls through to quick_clip.
    if (re.start.x > xright && re.end.x > xright) {
        re = {{xright, c.ybot}, {xright, c.ytop}};
        if (!clip)
            return quick_whole;
    } else if (re.start.x <= xright && re.end.x <= xright && !clip) {
        return quick_whole;
    }
    return quick_clip;
}

// Narrows the sides to the edges' extent and cuts each edge where it crosses
// the side it reaches beyond, raising ybot or lowering ytop to the cut. False
// when nothing lies between the edges: the left edge wholly right of the right
// one or the other way, or an edge that is vertical where it is cut (it lies
// wholly beyond the other edge).
bool cut_at_sides(trap_clip &c)
{
    qm_fixed_edge &le = c.le, &re = c.re;
    // The sides are drawn in to the furthest reach of the edges: a right edge from 60 to 80 brings
    // a side at 100 in to 80. paint_within_sides relies on this for upright edges.
    c.xright = std::min(c.xright, std::max(re.start.x, re.end.x));
    c.xleft = std::max(c.xleft, std::min(le.start.x, le.end.x));
    const fixed xleft = c.xleft, xright = c.xright;
    // Past this test at most one end of the left edge lies beyond xright, and at most one end of
    // the right edge beyond xleft, so the divisors below are positive.
    if ((le.start.x > xright && le.end.x > xright) || (re.start.x < xleft && re.end.x < xleft))
        return false;
    if (le.start.x > xright) {
        if (le.start.x == le.end.x)
            return false;
        // A left edge from (150, 0) to (50, 100) meets a right side at 100 at the height 0 + 100 *
        // 50 / 100 = 50. Below that it lies right of anything that may be painted, so ybot rises
        // to 50.
        le.start.y = sat(le.start.y + ((wide)le.end.y - le.start.y) * ((wide)le.start.x - xright) /
                                          ((wide)le.start.x - le.end.x));
        c.ybot = std::max(c.ybot, le.start.y);
        le.start.x = xright;
    }
    if (re.start.x < xleft) {
        if (re.start.x == re.end.x)
            return false;
        re.start.y = sat(re.start.y + ((wide)re.end.y - re.start.y) * ((wide)xleft - re.start.x) /
                                          ((wide)re.end.x - re.start.x));
        c.ybot = std::max(c.ybot, re.start.y);
        re.start.x = xleft;
    }
    if (le.end.x > xright) {
        if (le.start.x == le.end.x)
            return false;
        // The same cut at the upper end, measured down from end.y, so that ytop falls to the
        // height where the left edge passes the right side.
        le.end.y = sat(le.end.y - ((wide)le.end.y - le.start.y) * ((wide)le.end.x - xright) /
                                      ((wide)le.end.x - le.start.x));
        c.ytop = std::min(c.ytop, le.end.y);
        le.end.x = xright;
    }
    if (re.end.x < xleft) {
        if (re.start.x == re.end.x)
            return false;
        re.end.y = sat(re.end.y - ((wide)re.end.y - re.start.y) * ((wide)xleft - re.end.x) /
                                      ((wide)re.start.x - re.end.x));
        c.ytop = std::min(c.ytop, re.end.y);
        re.end.x = xleft;
    }
    // Equal heights pass; only a band turned upside down by the cuts is given up.
    return c.ybot <= c.ytop;
}

// num / dy (dy > 0) rounded down, or up.
wide divide_rounded(wide num, wide dy, bool up)
{
    // C++ division drops the fraction towards zero, which is already down for a positive number
    // and up for a negative one, so only the other sign needs the dy - 1. With dy 2, 7 gives 3
    // down and 4 up, and -7 gives -4 down and -3 up.
    const wide r = (up ? num > 0 : num < 0) ? dy - 1 : 0;
    return up ? (num + r) / dy : (num - r) / dy;
}

// The edge made to run from ybot to ytop, its x moved along it, rounded down
// or up.
void span_edge(qm_fixed_edge &edge, fixed ybot, fixed ytop, bool round_up)
{
    // Both ends are worked out from this copy, since a start already moved would change the slope
    // used for the end. For an edge from (0, 0) to (10, 4) and a band from 1 to 3, the start's 2.5
    // becomes 2 or 3 and the end's 7.5 becomes 7 or 8.
    const qm_fixed_edge e = edge;
    const wide dy = (wide)e.end.y - e.start.y;
    if (e.start.y < ybot && dy > 0) {
        const wide num = ((wide)ybot - e.start.y) * ((wide)e.end.x - e.start.x);
        edge.start.x = sat(e.start.x + divide_rounded(num, dy, round_up));
    }
    if (e.start.y < ybot)
        edge.start.y = ybot;
    if (e.end.y > ytop && dy > 0) {
        const wide num = ((wide)e.end.y - ytop) * ((wide)e.start.x - e.end.x);
        edge.end.x = sat(e.end.x + divide_rounded(num, dy, round_up));
    }
    if (e.end.y > ytop)
        edge.end.y = ytop;
}

// Both edges from ybot to ytop, the left one's x rounded down and the right
// one's up; an edge then wholly beyond its side becomes the side.
void span_edges(trap_clip &c)
{
    // Rounding outwards keeps the exact trapezoid covered. Trimming can leave just the stretch
    // beyond a side, hence the two tests below: a left edge from -20 to 20 over 0..100, trimmed to
    // 0..40, runs from -20 to -4, wholly left of a side at 0.
    span_edge(c.le, c.ybot, c.ytop, false);
    span_edge(c.re, c.ybot, c.ytop, true);
    if (c.le.start.x < c.xleft && c.le.end.x < c.xleft)
        c.le = {{c.xleft, c.ybot}, {c.xleft, c.ytop}};
    if (c.re.start.x > c.xright && c.re.end.x > c.xright)
        c.re = {{c.xright, c.ybot}, {c.xright, c.ytop}};
}

// Crossed edges: keeps the part where the left edge is left of the right one,
// never taking the crossing outside ybot..ytop. False when no part is left.
bool uncross(trap_clip &c)
{
    qm_fixed_edge &le = c.le, &re = c.re;
    wide y;
    // Crossed at the bottom, so the part above the crossing is kept. For an upright left edge at
    // 50 and a right edge from 30 to 70 over 0..100, y is 0 + 20 * 100 / 40 = 50; ybot rises to it
    // and the right edge starts at x = 50.
    if (re.start.x < le.start.x) {
        if (le.start.x == le.end.x) {
            if (re.end.x <= re.start.x)
                return false;
            y = c.ybot + ((wide)le.start.x - re.start.x) * ((wide)re.end.y - re.start.y) /
                             ((wide)re.end.x - re.start.x);
            re.start.x = le.start.x;
        } else {
            y = c.ybot + ((wide)le.start.x - re.start.x) * ((wide)le.end.y - le.start.y) /
                             ((wide)le.start.x - le.end.x);
            le.start.x = re.start.x;
        }
        // Compared while still wide, since the computed height may lie outside the fixed range.
        if (y > c.ytop)
            return false;
        c.ybot = sat(std::max<wide>(y, c.ybot));
        le.start.y = re.start.y = c.ybot;
    }
    // Crossed at the top, so the part below is kept. With the same left edge and a right edge from
    // 70 to 30, y is 100 - 20 * 100 / 40 = 50 and ytop comes down to it.
    if (re.end.x < le.end.x) {
        if (le.start.x == le.end.x) {
            if (re.start.x <= re.end.x)
                return false;
            y = c.ytop - ((wide)le.end.x - re.end.x) * ((wide)re.end.y - re.start.y) /
                             ((wide)re.start.x - re.end.x);
            re.end.x = le.end.x;
        } else {
            y = c.ytop - ((wide)le.end.y - le.start.y) * ((wide)le.end.x - re.end.x) /
                             ((wide)le.end.x - le.start.x);
            le.end.x = re.end.x;
        }
        if (y < c.ybot)
            return false;
        c.ytop = sat(std::min<wide>(y, c.ytop));
        le.end.y = re.end.y = c.ytop;
    }
    return true;
}

// Paints the clipped trapezoid: where an edge runs beyond its side, the side
// bounds the piece instead. The heights where the edges leave or enter the
// sides split the band into at most five pieces.
int paint_within_sides(const trap_clip &c, const trap_painter &paint)
{
    const qm_fixed_edge &le = c.le, &re = c.re;
    const fixed xleft = c.xleft, xright = c.xright;
    fixed ybot = c.ybot, ytop = c.ytop;
    const qm_fixed_edge L = {{xleft, ybot}, {xleft, ytop}};
    const qm_fixed_edge R = {{xright, ybot}, {xright, ytop}};
    const wide dyL = (wide)le.end.y - le.start.y, dyR = (wide)re.end.y - re.start.y;
    // An exit is the height where an edge leaning outwards crosses its side, an entry the height
    // where one leaning inwards does; an edge that leans the other way gets ybot or ytop. With the
    // left side at 0 and a left edge from x = 20 to x = -20 over 0..100, yLexit is 0 + 20 * 100 /
    // 40 = 50. The heights are counted from ybot and ytop, so the edges must already span the
    // band.
    const fixed yLexit = le.end.x < le.start.x
                             ? sat(std::min<wide>(ytop, ybot + ((wide)le.start.x - xleft) * dyL /
                                                                   ((wide)le.start.x - le.end.x)))
                             : ybot;
    const fixed yRexit = re.end.x > re.start.x
                             ? sat(std::min<wide>(ytop, ybot + ((wide)xright - re.start.x) * dyR /
                                                                   ((wide)re.end.x - re.start.x)))
                             : ybot;
    const fixed yLentry = le.end.x > le.start.x
                              ? sat(std::max<wide>(ybot, ytop - ((wide)le.end.x - xleft) * dyL /
                                                                    ((wide)le.end.x - le.start.x)))
                              : ytop;
    const fixed yRentry = re.end.x < re.start.x
                              ? sat(std::max<wide>(ybot, ytop - ((wide)xright - re.end.x) * dyR /
                                                                    ((wide)re.start.x - re.end.x)))
                              : ytop;

    int code;
    // This holds only when both edges lean right. With yLentry 30 and yRexit 70 in a band 0..100,
    // the left side bounds 0..30, both edges bound 30..70 and the right side bounds 70..100.
    if (yRexit > yLentry) {
        if ((code = paint(L, re, ybot, yLentry)) < 0 || (code = paint(le, re, yLentry, yRexit)) < 0)
            return code;
        return paint(le, R, yRexit, ytop);
    }
    // The mirror case, both edges leaning left: the right side bounds the bottom piece and the
    // left side the top one.
    if (yLexit > yRentry) {
        if ((code = paint(le, R, ybot, yRentry)) < 0 || (code = paint(le, re, yRentry, yLexit)) < 0)
            return code;
        return paint(L, re, yLexit, ytop);
    }
    // The minimum is above ybot only if both edges lean outwards; they then bound the bottom piece
    // together up to the first exit.
    const fixed m = std::min(yLexit, yRexit);
    if (ybot < m) {
        if ((code = paint(le, re, ybot, m)) < 0)
            return code;
        ybot = m;
    }
    // Likewise two edges leaning inwards bound the top piece together from the later entry on.
    const fixed M = std::max(yLentry, yRentry);
    if (M < ytop) {
        if ((code = paint(le, re, M, ytop)) < 0)
            return code;
        ytop = M;
    }
    // One edge is still inside and is paired with the opposite side. An upright edge has its exit
    // at ybot, as if it were already outside; that works because cut_at_sides has drawn the side
    // in to it.
    if (ybot < yLexit) {
        if ((code = paint(le, R, ybot, yLexit)) < 0)
            return code;
        ybot = yLexit;
    } else if (ybot < yRexit) {
        if ((code = paint(L, re, ybot, yRexit)) < 0)
            return code;
        ybot = yRexit;
    }
    if (ytop > yLentry) {
        if ((code = paint(le, R, yLentry, ytop)) < 0)
            return code;
        ytop = yLentry;
    } else if (ytop > yRentry) {
        if ((code = paint(L, re, yRentry, ytop)) < 0)
            return code;
        ytop = yRentry;
    }
    if (ybot <= ytop)
        return paint(L, R, ybot, ytop);
    return 0;
}

}  // namespace

// The left edge is q[i0]-q[i1] and the right one q[i2]-q[i3], or the reverse with orient, each
// expected with its lower corner first. The band is held to the rectangle even when the state says
// inside; only the clipping of the edges is skipped then.
int qx_shade_trapezoid(patch_fill_state_t *pfs, const qm_fixed_point q[4], int i0, int i1, int i2,
                       int i3, fixed ybot0, fixed ytop0, bool swap_axes,
                       const qx_device_color *pdevc, bool orient)
{
    const qm_fixed_rect &rc = pfs->rect;
    trap_clip c;
    if (swap_axes) {
        c.ybot = std::max(ybot0, rc.p.x);
        c.ytop = std::min(ytop0, rc.q.x);
        c.xleft = rc.p.y;
        c.xright = rc.q.y;
    } else {
        c.ybot = std::max(ybot0, rc.p.y);
        c.ytop = std::min(ytop0, rc.q.y);
        c.xleft = rc.p.x;
        c.xright = rc.q.x;
    }
    // A band with its ends reversed stops here as well, so callers can pass one without a test of
    // their own.
    if (c.ybot > c.ytop)
        return 0;
    if (orient) {
        c.le = {q[i2], q[i3]};
        c.re = {q[i0], q[i1]};
    } else {
        c.le = {q[i0], q[i1]};
        c.re = {q[i2], q[i3]};
    }
    if (swap_axes) {
        // Added in wide and saturated, so that an edge at the top of the range stays there instead
        // of wrapping round to the far left.
        c.re.start.x = sat((wide)c.re.start.x + 1);
        c.re.end.x = sat((wide)c.re.end.x + 1);
    }
    const trap_painter paint = {pfs->dev, swap_axes, pdevc, patch_piece_lop(pfs)};
    if (pfs->inside)
        return paint(c.le, c.re, c.ybot, c.ytop);
    switch (quick_test(c)) {
    case quick_empty:
        return 0;
    case quick_whole:
        return paint(c.le, c.re, c.ybot, c.ytop);
    case quick_clip:
        break;
    }
    // The order matters. cut_at_sides settles the band and span_edges brings the edges onto it;
    // only then do the x values of both edges belong to the same heights, as uncross and
    // paint_within_sides assume.
    if (!cut_at_sides(c))
        return 0;
    span_edges(c);
    if (!uncross(c))
        return 0;
    return paint_within_sides(c, paint);
}

// ---- Constant-colour quadrangles ------------------------------------------------------------

namespace {

// One piece: left edge q[a]-q[b], right edge q[c]-q[d], from y0 to y1.
struct Piece {
    // Left and right are meant for orient false; qx_shade_trapezoid exchanges them otherwise, so
    // one table serves outlines turning either way.
    int a, b, c, d;
    int y0, y1;  // indexes into the y table below
};

// The y values a piece may run between: Y0..Y3, R, R+E.
enum { Y0 = 0, Y1, Y2, Y3, YR, YRE };

int paint_pieces(patch_fill_state_t *pfs, const qm_fixed_point q[4], const fixed ys[6],
                 const Piece *pieces, int n, const qx_device_color *pdevc, bool orient)
{
    int code = 0;
    for (int i = 0; i < n && code >= 0; ++i) {
        const Piece &p = pieces[i];
        code = qx_shade_trapezoid(pfs, q, p.a, p.b, p.c, p.d, ys[p.y0], ys[p.y1], false, pdevc,
                                  orient);
    }
    return code;
}

bool bars_cross(const qm_fixed_point q[4], int a, int b, int c, int d, fixed *ry, int *ey)
{
    return qx_intersect_small_bars(q[a].x, q[a].y, q[b].x, q[b].y, q[c].x, q[c].y, q[d].x, q[d].y,
                                   ry, ey);
}

// Expects q[0] to be the lowest corner and the others to follow round the outline. Cutting at the
// corner heights leaves bands in which each edge is a single straight side.
int paint_quadrangle(patch_fill_state_t *pfs, const qm_fixed_point q[4],
                     const qx_device_color *pdevc, bool self_intersecting)
{
    fixed ys[6] = {q[0].y, q[1].y, q[2].y, q[3].y, 0, 0};
    const fixed y1 = q[1].y, y2 = q[2].y, y3 = q[3].y;
    const wide d1x = (wide)q[1].x - q[0].x, d1y = (wide)q[1].y - q[0].y;
    const wide d2x = (wide)q[2].x - q[0].x, d2y = (wide)q[2].y - q[0].y;
    const wide d3x = (wide)q[3].x - q[0].x, d3y = (wide)q[3].y - q[0].y;
    fixed ry = 0;
    int ey = 0;
    // Looks for a crossing only if the patch may self-intersect, and stores its height before
    // paint_pieces reads the table. Pieces below a crossing end at ry + ey and pieces above it
    // start at ry, so a crossing that falls between two whole heights leaves no gap.
    auto crossing = [&](int a, int b, int c, int d) {
        if (!self_intersecting || !bars_cross(q, a, b, c, d, &ry, &ey))
            return false;
        ys[YR] = ry;
        ys[YRE] = ry + ey;
        return true;
    };
    if (d1x * d3y != d1y * d3x) {
        // Tells whether side 0-1 lies right of side 0-3. With q1 at (10, 10) and q3 at (-10, 10)
        // from q0, 100 > -100, so 0-1 is the right edge and the tables' roles are exchanged.
        const bool orient = d1x * d3y > d1y * d3x;
        // The cases that follow cover the six orders of the other three heights, and equal heights
        // go to the first that fits. With q1, q2 and q3 at 2, 5 and 9 above q0, the plain bands
        // are 0..2, 2..5 and 5..9, each against side 0-3.
        if (y1 <= y2 && y2 <= y3) {
            static const Piece plain[] = {
                {0, 1, 0, 3, Y0, Y1}, {1, 2, 0, 3, Y1, Y2}, {2, 3, 0, 3, Y2, Y3}};
            static const Piece crossed[] = {{0, 1, 0, 3, Y0, Y1},
                                            {0, 3, 1, 2, Y1, YRE},
                                            {1, 2, 0, 3, YR, Y2},
                                            {0, 3, 2, 3, Y2, Y3}};
            if (crossing(0, 3, 1, 2))
                return paint_pieces(pfs, q, ys, crossed, 4, pdevc, orient);
            return paint_pieces(pfs, q, ys, plain, 3, pdevc, orient);
        }
        if (y1 <= y3 && y3 <= y2) {
            // q2 is the highest corner: side 1-2 runs on to it from q1, while side 0-3 gives way
            // to 3-2 at Y3.
            static const Piece plain[] = {
                {0, 1, 0, 3, Y0, Y1}, {1, 2, 0, 3, Y1, Y3}, {1, 2, 3, 2, Y3, Y2}};
            static const Piece crossed[] = {{0, 1, 0, 3, Y0, Y1},
                                            {1, 2, 0, 3, Y1, YRE},
                                            {0, 3, 1, 2, YR, Y3},
                                            {3, 2, 1, 2, Y3, Y2}};
            if (crossing(0, 3, 1, 2))
                return paint_pieces(pfs, q, ys, crossed, 4, pdevc, orient);
            return paint_pieces(pfs, q, ys, plain, 3, pdevc, orient);
        }
        const bool third = y2 <= y1 && y1 <= y3, fourth = !third && y2 <= y3 && y3 <= y1;
        if (third || fourth) {
            static const Piece crossed01[] = {{0, 1, 0, 3, Y0, YRE},
                                              {2, 1, 2, 3, Y2, YRE},
                                              {2, 1, 0, 1, YR, Y1},
                                              {2, 3, 0, 3, YR, Y3}};
            static const Piece crossed03[] = {{0, 1, 0, 3, Y0, YRE},
                                              {2, 1, 2, 3, Y2, YRE},
                                              {0, 1, 2, 1, YR, Y1},
                                              {0, 3, 2, 3, YR, Y3}};
            static const Piece plain3[] = {
                {0, 1, 0, 3, Y0, Y1}, {2, 3, 2, 1, Y2, Y1}, {2, 3, 0, 3, Y1, Y3}};
            // Above q2 the figure splits into two legs that both start at Y2. With q2, q3 and q1
            // at 2, 5 and 9, the legs are 2..5 along side 0-3 and 2..9 along side 0-1.
            static const Piece plain4[] = {
                {0, 1, 0, 3, Y0, Y2}, {2, 3, 0, 3, Y2, Y3}, {0, 1, 2, 1, Y2, Y1}};
            if (crossing(0, 1, 2, 3))
                return paint_pieces(pfs, q, ys, crossed01, 4, pdevc, orient);
            if (third ? crossing(0, 3, 1, 2) : crossing(0, 3, 2, 1))
                return paint_pieces(pfs, q, ys, crossed03, 4, pdevc, orient);
            return paint_pieces(pfs, q, ys, third ? plain3 : plain4, 3, pdevc, orient);
        }
        if (y3 <= y1 && y1 <= y2) {
            static const Piece plain[] = {
                {0, 1, 0, 3, Y0, Y3}, {0, 1, 3, 2, Y3, Y1}, {1, 2, 3, 2, Y1, Y2}};
            static const Piece crossed[] = {{0, 1, 0, 3, Y0, Y3},
                                            {0, 1, 3, 2, Y3, YRE},
                                            {3, 2, 0, 1, YR, Y1},
                                            {3, 2, 1, 2, Y1, Y2}};
            if (crossing(0, 1, 3, 2))
                return paint_pieces(pfs, q, ys, crossed, 4, pdevc, orient);
            return paint_pieces(pfs, q, ys, plain, 3, pdevc, orient);
        }
        if (y3 <= y2 && y2 <= y1) {
            // Side 0-1 bounds the figure all the way up, and sides 0-3, 3-2 and 2-1 follow one
            // another opposite it.
            static const Piece plain[] = {
                {0, 1, 0, 3, Y0, Y3}, {0, 1, 3, 2, Y3, Y2}, {0, 1, 2, 1, Y2, Y1}};
            static const Piece crossed[] = {{0, 1, 0, 3, Y0, Y3},
                                            {0, 1, 3, 2, Y3, YRE},
                                            {3, 2, 0, 1, YR, Y2},
                                            {2, 1, 0, 1, Y2, Y1}};
            if (crossing(0, 1, 2, 3))
                return paint_pieces(pfs, q, ys, crossed, 4, pdevc, orient);
            return paint_pieces(pfs, q, ys, plain, 3, pdevc, orient);
        }
        qm_return_error(qm_error_unregistered);
    }
    // q1 lies on the line q0-q3.
    const wide K1 = d3y * d2x, K2 = d3x * d2y;
    // Unequal products mean that q2 lies off the line and a triangle remains. With q2 at (5, 5)
    // and q3 at (0, 10) from q0, K1 is 50 and K2 is 0, so side 1-2 is the right edge.
    if (K1 != K2) {
        const bool orient = K1 > K2;
        static const Piece low3[] = {{1, 2, 0, 3, Y1, Y3}, {1, 2, 3, 2, Y3, Y2}};
        static const Piece high3[] = {{1, 2, 0, 3, Y1, Y2}, {2, 3, 0, 3, Y2, Y3}};
        return paint_pieces(pfs, q, ys, y3 < y2 ? low3 : high3, 2, pdevc, orient);
    }
    // The products are equal when q2 is on the line too or q3 falls on q0. If q1 also falls on q0,
    // only a line or a point is left.
    if (q[1].x == q[0].x && q[1].y == q[0].y)
        return 0;
    const wide K3 = d1x * d2y, K4 = d1y * d2x;
    if (q[3].x == q[0].x && q[3].y == q[0].y && K3 == K4)
        return 0;
    const bool orient = K3 > K4;
    // With q3 on q0 the figure is the triangle q0, q1, q2, and edge 3-2 stands for its side from
    // q0 to q2. The cut is at the lower of q1 and q2.
    static const Piece high1[] = {{0, 1, 3, 2, Y0, Y2}, {0, 1, 2, 1, Y2, Y1}};
    static const Piece low1[] = {{0, 1, 3, 2, Y0, Y1}, {1, 2, 3, 2, Y1, Y2}};
    return paint_pieces(pfs, q, ys, y1 > y2 ? high1 : low1, 2, pdevc, orient);
}

}  // namespace

int constant_color_quadrangle(patch_fill_state_t *pfs, const quad_patch_t *p,
                              bool self_intersecting)
{
    patch_color_rec_t *c[3];
    byte *color_stack_ptr = reserve_colors(pfs, c, 3);
    if (color_stack_ptr == nullptr)
        qm_return_error(qm_error_unregistered);
    // Halfway between the middles of two opposite sides, so that the four corners weigh the same.
    patch_interpolate_color(c[1], p->p[0][0]->c, p->p[0][1]->c, pfs, 0.5);
    patch_interpolate_color(c[2], p->p[1][0]->c, p->p[1][1]->c, pfs, 0.5);
    patch_interpolate_color(c[0], c[1], c[2], pfs, 0.5);
    qx_device_color dc{};
    int code = patch_color_to_device_color(pfs, c[0], &dc, nullptr);
    if (code >= 0) {
        // Listed round the outline; taking the corners row by row would join opposite corners and
        // cross the sides.
        const qm_fixed_point cyc[4] = {p->p[0][0]->p, p->p[0][1]->p, p->p[1][1]->p, p->p[1][0]->p};
        int first = 0;
        for (int i = 1; i < 4; ++i)
            if (cyc[i].y < cyc[first].y)
                first = i;
        // Rotating keeps the outline and its direction: if cyc[2] is the lowest, q holds cyc 2, 3,
        // 0, 1. On a tie the earlier corner wins, as the search compares strictly.
        qm_fixed_point q[4];
        for (int i = 0; i < 4; ++i)
            q[i] = cyc[(first + i) % 4];
        code = paint_quadrangle(pfs, q, &dc, self_intersecting);
    }
    release_colors(pfs, color_stack_ptr, 3);
    return code;
}

int qx_shade_background(qx_device *pdev, const qm_fixed_rect *rect, const qx_device_color *pdevc,
                        qm_logical_op_t lop)
{
    // Saturated: a device's clipping box may reach the ends of the range.
    auto pad = [](fixed v, int d) {
        return (fixed)std::clamp<std::int64_t>((std::int64_t)v + d, min_fixed, max_fixed);
    };
    // Half a pixel is added on each side, so a rectangle from 10 to 20 is painted from 9.5 to
    // 20.5.
    const fixed x0 = pad(rect->p.x, -fixed_half), x1 = pad(rect->q.x, fixed_half);
    const fixed y0 = pad(rect->p.y, -fixed_half), y1 = pad(rect->q.y, fixed_half);
    const qm_fixed_edge le = {{x0, y0}, {x0, y1}};
    const qm_fixed_edge re = {{x1, y0}, {x1, y1}};
    return pdev->procs.fill_trapezoid(pdev, &le, &re, y0, y1, false, pdevc, lop);
}
