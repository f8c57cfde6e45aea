// The trapezoid sweep: climbs the y list band by band (a band being a y
// interval in which no edge starts, ends or crosses another) and emits every
// inside span between two active lines as a trapezoid, or as a rectangle when
// both edges are vertical. One routine serves every variant; the switches for
// adjust, pseudo-rasterisation, per-contour winding and direct filling are
// read once per fill.
#include <algorithm>

#include "base/errors.h"
#include "device/dcolor.h"
#include "device/default_draw.h"
#include "gfx/path_fill_internal.h"
#include "gfx/spot_analyzer.h"

namespace {

// Climbs the active lines band by band and hands the spans to trap_sweep, which chooses how to
// paint them. For a band, spot_into_trapezoids takes in the lines that start at y, finds the top
// y1, which intersect_al may lower, walks the lines in x order counting windings, and moves on
// with move_al_by_y. trap_sweep::emit serves the spot analyzer, pseudo-rasterisation, plain fills
// and adjusted fills in that order of precedence. Under pseudo-rasterisation the margin sets must
// follow along, even for bands that paint nothing, and are closed at the end.
bool vertical(const active_line *alp) { return alp->start.x == alp->end.x; }

fixed fadd(fixed a, fixed b) { return fill_sat((std::int64_t)a + b); }

fixed fsub(fixed a, fixed b) { return fill_sat((std::int64_t)a - b); }

// Gives the whole line piece, not just its part within the band; the heights passed to trap cut
// it, so the slope does not depend on the band.
qm_fixed_edge piece(const active_line *alp, fixed dx = 0, fixed dy = 0)
{
    return {{fadd(alp->start.x, dx), fadd(alp->start.y, dy)},
            {fadd(alp->end.x, dx), fadd(alp->end.y, dy)}};
}

// Signed parity of a contour's own winding.
int winding_sign(int v) { return v == 0 ? 0 : v > 0 ? (v & 1) : -(v & 1); }

struct trap_sweep {
    fill_line_list *ll;
    const fill_setup *fs;
    bool pr;
    // Stays false under pseudo-rasterisation, where the four adjusts are left at 0.
    bool adjusted;
    fixed al, ar, ab, aa;  // adjust left, right, below, above

    // Clipping and shifting can leave no height, so an empty band counts as success.
    int trap(const qm_fixed_edge &le, const qm_fixed_edge &re, fixed ybot, fixed ytop)
    {
        if (ybot >= ytop)
            return 0;
        return fs->fill_trap(fs->dev, &le, &re, ybot, ytop, false, fs->pdevc, fs->lop);
    }

    // The trapezoid between two edges that lean the same way, dragged by the
    // adjust box: a lower part bounded by the box's side at the bottom
    // corner, the middle between the two shifted slanted edges, and an upper
    // part bounded by the box's side at the top corner.
    int fill_slant_adjust(const active_line *flp, const active_line *alp, fixed y, fixed y1)
    {
        // The adjust box smears the span's bottom over b0 to a0 and its top over b1 to a1. With y
        // = 1000, y1 = 2000 and both adjusts 128 these are 872, 1128, 1872 and 2128.
        const fixed b0 = fsub(y, ab), a0 = fadd(y, aa), b1 = fsub(y1, ab), a1 = fadd(y1, aa);
        const qm_fixed_rect &box = *fs->pbox;
        qm_fixed_edge vert_left, vert_right, slant_left, slant_right;
        bool lower_vertical_left;
        // For a right lean the outer left boundary is the left edge moved up and the outer right
        // boundary the right edge moved down; a left lean is the mirror image.
        if (flp->start.x < flp->end.x) {
            // Leaning right.
            const fixed xl = fsub(flp->cur_x, al), xr = fadd(alp->next_x, ar);
            vert_left = {{xl, b0}, {xl, a0}};
            vert_right = {{xr, b1}, {xr, a1}};
            slant_left = piece(flp, -al, aa);
            slant_right = piece(alp, ar, -ab);
            lower_vertical_left = true;
        } else {
            const fixed xl = fsub(flp->next_x, al), xr = fadd(alp->cur_x, ar);
            vert_left = {{xl, b1}, {xl, a1}};
            vert_right = {{xr, b0}, {xr, a0}};
            slant_left = piece(flp, -al, -ab);
            slant_right = piece(alp, ar, aa);
            lower_vertical_left = false;
        }
        const qm_fixed_edge &lower_l = lower_vertical_left ? vert_left : slant_left;
        const qm_fixed_edge &lower_r = lower_vertical_left ? slant_right : vert_right;
        const qm_fixed_edge &upper_l = lower_vertical_left ? slant_left : vert_left;
        const qm_fixed_edge &upper_r = lower_vertical_left ? vert_right : slant_right;
        int code;
        // Three stacked parts, b0 to a0, a0 to b1 and b1 to a1, cut to the clip box's height.
        if (a0 < b1) {
            fixed ymid;
            if (box.p.y < a0) {
                code = trap(lower_l, lower_r, std::max(b0, box.p.y), a0);
                if (code < 0)
                    return code;
                ymid = a0;
            } else {
                ymid = box.p.y;
            }
            if (box.q.y > b1) {
                code = trap(slant_left, slant_right, ymid, b1);
                if (code < 0)
                    return code;
                return trap(upper_l, upper_r, b1, std::min(a1, box.q.y));
            }
            return trap(slant_left, slant_right, ymid, box.q.y);
        }
        // The adjusted bands overlap: the whole is under two pixels high.
        const int rb0 = fill_centre_round(b0), ra0 = fill_centre_round(a0);
        const int rb1 = fill_centre_round(b1), ra1 = fill_centre_round(a1);
        // Rounded rows decide which parts are painted. With y = 1000, y1 = 1100 and adjusts of
        // 128, b0 to b1 is 872 to 972 and holds the centre of row 3 at 896, a0 to a1 is 1128 to
        // 1228 and holds that of row 4 at 1152, and no row is left between.
        if (rb0 < rb1 && (code = trap(lower_l, lower_r, b0, b1)) < 0)
            return code;
        if (rb1 < ra0) {
            const int x0 = fill_centre_round(vert_left.start.x);
            const int x1 = fill_centre_round(vert_right.start.x);
            code = fs->pdevc->type->fill_rectangle(fs->pdevc, x0, rb1, x1 - x0, ra0 - rb1, fs->dev,
                                                   fs->lop, nullptr);
            if (code < 0)
                return code;
        }
        if (ra0 < ra1)
            return trap(upper_l, upper_r, a0, a1);
        return 0;
    }

    // A slanted span with vertical adjust.
    int slant_into_trapezoids(const active_line *flp, const active_line *alp, fixed y, fixed y1)
    {
        const qm_fixed_rect &box = *fs->pbox;
        const int lr = flp->start.x < flp->end.x ? 1 : flp->start.x > flp->end.x ? -1 : 0;
        const int rr = alp->start.x < alp->end.x ? 1 : alp->start.x > alp->end.x ? -1 : 0;
        if ((lr > 0 && rr > 0) || (lr < 0 && rr < 0))
            return fill_slant_adjust(flp, alp, y, y1);
        int code;
        if (lr <= 0 && rr >= 0) {
            // Top wider than bottom: the edges move down.
            if ((((std::int64_t)y1 + aa + 127) & 255) < (std::int64_t)aa + ab) {
                // The moved edges end at y1 - ab, so the strip up to y1 + aa needs a row of its
                // own if a pixel centre lies in it. With both adjusts 64, y1 = 900 gives 1091 &
                // 255 = 67 < 128 and row 3 is painted, its centre 896 lying in 836 to 964; y1 =
                // 1000 gives 167 and nothing is painted.
                const int x0 = fill_centre_round(fsub(flp->next_x, al));
                const int x1 = fill_centre_round(fadd(alp->next_x, ar));
                code = fill_paint_rect(fs, x0, fill_centre_round(fsub(y1, ab)), x1 - x0, 1);
                if (code < 0)
                    return code;
            }
            return trap(piece(flp, -al, -ab), piece(alp, ar, -ab), std::max(fsub(y, ab), box.p.y),
                        std::min(fsub(y1, ab), box.q.y));
        }
        // Bottom wider than top: the edges move up.
        if ((((std::int64_t)y + aa + 127) & 255) < (std::int64_t)aa + ab) {
            // The mirror case: the strip from y - ab to y + aa has the span's bottom width.
            const int x0 = fill_centre_round(fsub(flp->cur_x, al));
            const int x1 = fill_centre_round(fadd(alp->cur_x, ar));
            code = fill_paint_rect(fs, x0, fill_centre_round(fsub(y, ab)), x1 - x0, 1);
            if (code < 0)
                return code;
        }
        return trap(piece(flp, -al, aa), piece(alp, ar, aa), std::max(fadd(y, aa), box.p.y),
                    std::min(fadd(y1, aa), box.q.y));
    }

    // plp is the line that ended the span before this one, or null; it serves the horizontal edges
    // in the gap between them.
    int emit(active_line *flp, active_line *alp, fixed y, fixed y1, active_line *plp)
    {
        const qm_fixed_rect &box = *fs->pbox;
        fixed ybot = std::max(y, box.p.y), ytop = std::min(y1, box.q.y);
        int code = 0;
        if (fs->spot_analyzer) {
            // The analyzer keeps the trapezoid with the edges that bound it.
            if (ybot >= ytop)
                return 0;
            const qx_san_edge l = {flp->geom, flp->geom_from, flp->direction};
            const qx_san_edge r = {alp->geom, alp->geom_from, alp->direction};
            // Takes the unclipped heights y and y1, since the x positions passed with them belong
            // to those heights. fs->dev must be the analyzer device whenever spot_analyzer is set,
            // or the cast is invalid.
            return qx_san_trap_store(static_cast<qx_device_spot_analyzer *>(fs->dev), y, y1,
                                     flp->cur_x, alp->cur_x, flp->next_x, alp->next_x, &l, &r);
        }
        if (pr) {
            if (vertical(flp) && vertical(alp)) {
                if (ybot < ytop) {
                    int xl = fill_centre_round(flp->end.x), xr = fill_centre_round(alp->end.x);
                    // Edges at 400 and 500 both round to column 2, whose left side is I = 512; -12
                    // is not above 112, so column 1 is painted. Edges at 500 and 600 give 88
                    // against 12, so column 2 is.
                    if (xl == xr) {
                        // A stem between two pixel centres keeps one column.
                        const std::int64_t I = (std::int64_t)xl * 256;
                        if (alp->end.x - I > I - flp->end.x)
                            xr = xl + 1;
                        else
                            xl = xl - 1;
                    }
                    const int yb = fill_centre_round(ybot);
                    code = fill_paint_rect(fs, xl, yb, xr - xl, fill_centre_round(ytop) - yb);
                }
            } else if (ybot < ytop) {
                std::uint32_t flags = QX_FTRAP_PSEUDO_RASTER;
                // A peak needs the shared point to lie on the band's own end, not just somewhere
                // along the two lines.
                if (flp->start.x == alp->start.x && flp->start.y == y && alp->start.y == y)
                    flags |= QX_FTRAP_BOTTOM_PEAK;
                if (flp->end.x == alp->end.x && flp->end.y == y1 && alp->end.y == y1)
                    flags |= QX_FTRAP_TOP_PEAK;
                const qm_fixed_edge le = piece(flp), re = piece(alp);
                code = fs->fill_direct ? qx_fill_trapezoid_cf_fd(fs->dev, &le, &re, ybot, ytop,
                                                                 flags, fs->pdevc, fs->lop)
                                       : qx_fill_trapezoid_cf_nd(fs->dev, &le, &re, ybot, ytop,
                                                                 flags, fs->pdevc, fs->lop);
            }
            if (code < 0)
                return code;
            // Done even if clipping left nothing to paint. margins_prev comes along because the
            // band may still reach into it.
            if ((code = continue_margin_common(ll, &ll->margins_prev, flp, alp, y, y1)) < 0 ||
                (code = margin_interior(ll, flp, alp, y, y1)) < 0 ||
                (code = continue_margin_common(ll, &ll->margins_now, flp, alp, y, y1)) < 0)
                return code;
            return process_h_lists(ll, plp, flp, alp, y, y1);
        }
        if (!adjusted) {
            if (ybot >= ytop)
                return 0;
            if (vertical(flp) && vertical(alp)) {
                const int x0 = fill_centre_round(flp->end.x), y0 = fill_centre_round(ybot);
                return fill_paint_rect(fs, x0, y0, fill_centre_round(alp->end.x) - x0,
                                       fill_centre_round(ytop) - y0);
            }
            return trap(piece(flp), piece(alp), ybot, ytop);
        }
        if (vertical(flp) && vertical(alp)) {
            ybot = std::max(fsub(y, ab), box.p.y);
            ytop = std::min(fadd(y1, aa), box.q.y);
            if (ybot >= ytop)
                return 0;
            const int x0 = fill_centre_round(fsub(flp->end.x, al)), y0 = fill_centre_round(ybot);
            return fill_paint_rect(fs, x0, y0, fill_centre_round(fadd(alp->end.x, ar)) - x0,
                                   fill_centre_round(ytop) - y0);
        }
        if (ab == 0 && aa == 0)
            return trap(piece(flp, -al), piece(alp, ar), ybot, ytop);
        return slant_into_trapezoids(flp, alp, y, y1);
    }
};

}  // namespace

int spot_into_trapezoids(fill_line_list *ll, fixed band_mask)
{
    const fill_setup *fs = ll->setup;
    trap_sweep sw{ll, fs, fs->pseudo_rasterization != 0, false, 0, 0, 0, 0};
    if (!sw.pr) {
        sw.al = fs->adjust_left, sw.ar = fs->adjust_right;
        sw.ab = fs->adjust_below, sw.aa = fs->adjust_above;
        sw.adjusted = (sw.al | sw.ar | sw.ab | sw.aa) != 0;
    }
    const int rule = fs->rule;
    int *windings = ll->windings;
    if (!ll->y_list)
        return 0;
    fixed y = ll->y_list->start.y;
    ll->x_head.next = nullptr;
    ll->x_head.cur_x = min_fixed;
    // start_margin_set compares against this height, so it must be set before the first band: now
    // at the centre row at or below y, prev one pixel lower.
    ll->margins_now.y = (fixed)(fill_centre_floor(y) - 128);
    ll->margins_prev.y = fill_sat((std::int64_t)ll->margins_now.y - 256);
    int code = 0;
    for (;;) {
        // Lines that start here leave the y list.
        active_line *yll;
        // Equality is enough, because y1 is kept from passing the next start in the y list.
        while ((yll = ll->y_list) != nullptr && yll->start.y == y) {
            ll->y_list = yll->next;
            if (ll->y_list)
                ll->y_list->prev = nullptr;
            if (ll->last_inserted == yll)
                ll->last_inserted = ll->y_list;
            if (yll->direction == DIR_HORIZONTAL) {
                // Held back for the margins here; otherwise painted at once as a single pixel row.
                if (sw.pr) {
                    yll->next = ll->h_list_now;
                    ll->h_list_now = yll;
                } else {
                    const int x0 =
                        fill_centre_round(fsub(std::min(yll->start.x, yll->end.x), sw.al));
                    const int x1 =
                        fill_centre_round(fadd(std::max(yll->start.x, yll->end.x), sw.ar));
                    code = fill_paint_rect(fs, x0, fill_centre_round(fsub(y, sw.ab)), x1 - x0, 1);
                    if (code < 0)
                        return code;
                }
            } else {
                insert_x_new(yll, ll);
            }
        }
        if (!ll->x_head.next) {
            if (!ll->y_list)
                break;
            y = ll->y_list->start.y;
            ll->h_list_prev = ll->h_list_now;
            ll->h_list_now = nullptr;
            continue;
        }
        // The band's top.
        fixed y1 = ll->y_list ? ll->y_list->start.y : ll->first_y_above;
        const fixed ylim = y | ~band_mask;
        // Keeps a band within one block of the mask: if the mask clears the low eight bits, y =
        // 300 gives ylim = 511 and a top of at most 512.
        if (y1 > ylim)
            y1 = ylim + 1;
        for (active_line *alp = ll->x_head.next; alp; alp = alp->next)
            if (alp->end.y < y1)
                y1 = alp->end.y;
        // An active line ends right at y. Flat pieces go back in as horizontal edges when margins
        // are kept, move_al_by_y takes the lines on, and the loop starts again to pick those edges
        // up and find a new top.
        if (y1 == y) {
            bool level = false;
            for (active_line *alp = ll->x_head.next; alp; alp = alp->next) {
                if (alp->start.y == y && alp->end.y == y) {
                    level = true;
                    if (sw.pr) {
                        code = add_y_line_aux(nullptr, nullptr, &alp->start, &alp->end,
                                              DIR_HORIZONTAL, ll);
                        if (code < 0)
                            return code;
                    }
                }
            }
            if ((code = move_al_by_y(ll, y)) < 0)
                return code;
            if (level)
                continue;
        }
        if (y >= fs->ymax)
            break;
        // False when the band, stretched by the vertical adjust, contains no pixel-centre row and
        // so cannot paint.
        auto drawn = [&](fixed yb, fixed yt) {
            return fill_centre_floor(fsub(yb, sw.ab)) < fill_centre_floor(fadd(yt, sw.aa));
        };
        bool draw = drawn(y, y1);
        if (y != y1) {
            if ((code = intersect_al(ll, y, &y1, draw ? 1 : -1, fs->spot_analyzer != 0)) < 0)
                return code;
            draw = drawn(y, y1);
        }
        // Has to follow the final y1 and come before the spans, which record into the sets.
        if (sw.pr && (code = start_margin_set(fs->dev, ll, y1)) < 0)
            return code;
        if (draw || sw.pr) {
            int inside = 0;
            if (windings)
                std::fill(windings, windings + ll->contour_count, 0);
            auto count = [&](const active_line *alp) {
                if (windings) {
                    int &w = windings[alp->contour_index];
                    // A contour counts by the parity of its own winding: 2 gives 0, 3 gives 1 and
                    // -1 gives -1. Adding the change keeps inside equal to the sum over the
                    // contours without summing them again.
                    const int old = winding_sign(w);
                    w += alp->direction;
                    inside += winding_sign(w) - old;
                } else {
                    inside += alp->direction;
                }
            };
            active_line *flp = nullptr, *plp = nullptr;
            bool any_span = false;
            for (active_line *alp = ll->x_head.next; alp; alp = alp->next) {
                if (!(inside & rule)) {
                    count(alp);
                    if (inside & rule)
                        flp = alp;
                    continue;
                }
                count(alp);
                if (inside & rule)
                    continue;
                // alp ends the span, unless the next line continues it seamlessly.
                active_line *rlp = alp;
                active_line *nlp = alp->next;
                // Two lines together at both ends of the band leave no gap: if counting the second
                // brings the inside back, the span goes on with flp unchanged; otherwise it ends
                // at rlp and the second line is already used up.
                if (nlp && nlp->cur_x == rlp->cur_x && nlp->next_x == rlp->next_x) {
                    count(nlp);
                    alp = nlp;
                    if (inside & rule)
                        continue;
                }
                any_span = true;
                // Without a centre row in the band nothing is painted, but the crossings still go
                // into margins_now.
                if (draw || !sw.pr) {
                    code = sw.emit(flp, rlp, y, y1, plp);
                } else {
                    code = continue_margin_common(ll, &ll->margins_now, flp, rlp, y, y1);
                    if (code >= 0)
                        code = process_h_lists(ll, plp, flp, rlp, y, y1);
                }
                if (code < 0)
                    return code;
                plp = rlp;
            }
            if (sw.pr && any_span && (code = process_h_lists(ll, plp, nullptr, nullptr, y, y1)) < 0)
                return code;
        }
        if ((code = move_al_by_y(ll, y1)) < 0)
            return code;
        ll->h_list_prev = ll->h_list_now;
        ll->h_list_now = nullptr;
        y = y1;
    }
    if (!sw.pr)
        return 0;
    // Horizontal edges left in the lists are taken across the whole width. This has to come before
    // the sets are closed, or the pixels due to those edges would be lost.
    code = process_h_lists(ll, nullptr, nullptr, nullptr, y, y + 1);
    // Both sets are closed even after an error, and the first error in order is returned.
    int code1 = close_margins(fs->dev, ll, &ll->margins_prev);
    int code2 = close_margins(fs->dev, ll, &ll->margins_now);
    return code < 0 ? code : code1 < 0 ? code1 : code2;
}
