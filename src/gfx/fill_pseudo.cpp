// Dropout prevention for glyph fills under pseudo-rasterisation: while the
// trapezoid sweep paints by the centre rule, each pixel column records where
// the glyph's outline crosses the band between two consecutive pixel-centre
// rows. When the sweep has moved on, a column crossed in that band without
// either of its two centres being covered gets one pixel, the one nearer to
// the covered part.
#include <algorithm>

#include "base/errors.h"
#include "base/utils.h"
#include "gfx/path_fill_internal.h"

// Keeps two margin sets, each covering one band between pixel-centre rows, and paints the missing
// pixels once a band is left behind. A set pairs per-column sections with a sorted list of the
// column ranges in use. Spans enter through continue_margin_common and margin_interior, horizontal
// edges through process_h_list_edges, and store_margin lists their columns. start_margin_set swaps
// the sets as the sweep climbs; close_margins paints the older one and resets it for reuse.
const qm_memory_struct_type_t st_margin = qm_st_simple(sizeof(margin), "margin");

namespace {

// x of a line at h inside the sweep band [y0, y1].
fixed margin_x(const active_line *alp, fixed h, fixed y0, fixed y1)
{
    if (h == y0)
        return alp->cur_x;
    if (h == y1)
        return alp->next_x;
    return al_x_at_y(alp, h);
}

// Tries the free list, then the built-in pool, then the allocator. No field is set here: the
// caller must fill in both columns and both links.
margin *new_margin(fill_line_list *ll)
{
    margin *m = ll->free_margins;
    if (m) {
        ll->free_margins = m->next;
        return m;
    }
    if (ll->local_margins_used < FILL_LOCAL_MARGINS)
        return &ll->local_margins[ll->local_margins_used++];
    return qm_alloc_struct_t<margin>(ll->memory, &st_margin, "filling contiguity margin");
}

void release_margin(fill_line_list *ll, margin *m)
{
    m->next = ll->free_margins;
    m->prev = nullptr;
    ll->free_margins = m;
}

bool column_range_bad(const fill_line_list *ll, int i0, int i1)
{
    return i0 < 0 || i1 > ll->column_count;
}

// The y rule of close_margins: 0 lower pixel, 1 upper, -1 none.
int y_decision(const section &s)
{
    // -1 means not recorded and -2 covered at a centre row; neither asks for a pixel.
    if (s.y0 < 0 || s.y1 < 0)
        return -1;
    // Bounds count from 0 at the lower centre row to 256 at the upper. With y0 = 40 and y1 = 180,
    // 88 lies below the middle and 52 above, giving 0; 100 and 200 give 28 against 72, so 1. A tie
    // goes to the lower pixel.
    if (s.y1 < 128 || (s.y0 <= 128 && 128 - s.y0 >= s.y1 - 128))
        return 0;
    return 1;
}

int mark_margin_interior(fill_line_list *ll, margin_set *set, active_line *flp, active_line *alp,
                         fixed h, fixed y0, fixed y1)
{
    const fixed xl = margin_x(flp, h, y0, y1), xr = margin_x(alp, h, y0, y1);
    const int first = fill_centre_round(xl) - ll->column_left;
    const int past = fill_centre_round(xr) - ll->column_left;
    if (first >= past)
        return 0;
    if (column_range_bad(ll, first, past))
        qm_return_error(qm_error_unregistered);
    // Those pixels are covered by the sweep. The mark replaces recorded bounds and margin_boundary
    // leaves it alone, so spans may arrive in either order.
    for (int i = first; i < past; ++i)
        set->sect[i].y0 = set->sect[i].y1 = -2;
    return store_margin(ll, set, first, past);
}

// Records where a boundary (a line, x from xa at ylo to xb at yhi, or a
// horizontal edge from xa to xb at ylo) crosses the column centres of the
// set's band.
int margin_boundary(fill_line_list *ll, margin_set *set, const active_line *alp, fixed xa, fixed xb,
                    fixed ylo, fixed yhi, int side)
{
    if (yhi < ylo)
        return 0;
    const fixed xmn = std::min(xa, xb), xmx = std::max(xa, xb);
    const int c0 = fill_centre_round(xmn) - ll->column_left;
    const int c1 = fill_centre_round(xmx) - ll->column_left;
    if (c0 >= c1)
        return 0;
    if (column_range_bad(ll, c0, c1))
        qm_return_error(qm_error_unregistered);
    // Tells whether the inside lies above the line. A left edge (side 1) going up from x 600 to x
    // 300 has it above, so it sets y0; leaning the other way it sets y1. For a right edge, side -1
    // swaps the cases.
    const bool lower = alp ? (std::int64_t)side * ((std::int64_t)alp->start.x - alp->end.x) > 0
                           : side > 0;
    for (int i = c0; i < c1; ++i) {
        std::int64_t t;
        if (alp && alp->diff.x != 0) {
            const fixed xc = (fixed)(((std::int64_t)ll->column_left + i) * 256 + 128);
            // With start (100, 50), diff (512, 256) and a column centre at x 384 this gives 50 +
            // 284 * 256 / 512 = 192, which is 64 above a set whose y is 128.
            t = (std::int64_t)alp->start.y +
                fixed_mult_quo(fill_sat((std::int64_t)xc - alp->start.x), alp->diff.y, alp->diff.x);
        } else {
            t = ylo;
        }
        t -= set->y;
        // A negative height would be mistaken for one of the marks -1 and -2.
        t = std::clamp<std::int64_t>(t, 0, 256);
        section &s = set->sect[i];
        std::int16_t &bound = lower ? s.y0 : s.y1;
        if (bound == -2)
            continue;
        // Where several lines cross a column, y0 keeps the lowest height and y1 the highest.
        if (bound == -1 || (lower ? t < bound : t > bound))
            bound = (std::int16_t)t;
    }
    return store_margin(ll, set, c0, c1);
}

}  // namespace

void init_section(section *sect, int i0, int i1)
{
    for (int i = i0; i < i1; ++i)
        sect[i] = {-1, -1, 256, 0};
}

int store_margin(fill_line_list *ll, margin_set *set, int i0, int i1)
{
    if (!ll->setup->pseudo_rasterization || column_range_bad(ll, i0, i1) ||
        (set->margin_touched && !set->margin_list))
        qm_return_error(qm_error_unregistered);
    // Margins stay sorted with gaps between them, so one that already holds
    // [i0, i1] is the whole answer.
    if (set->margin_touched && set->margin_touched->first_column <= i0 &&
        set->margin_touched->end_column >= i1)
        return 0;
    // The first margin that does not lie wholly left of [i0, i1].
    margin *m = set->margin_touched ? set->margin_touched : set->margin_list;
    margin *before = nullptr;
    if (m) {
        while (m->prev && m->prev->end_column >= i0)
            m = m->prev;
        before = m->prev;
        while (m && m->end_column < i0) {
            before = m;
            m = m->next;
        }
    }
    // Ranges that merely touch are joined: with [2, 4) and [6, 8) listed, adding [4, 6) widens the
    // first to [2, 6), which then absorbs the second into [2, 8).
    if (m && m->first_column <= i1) {
        m->first_column = std::min(m->first_column, i0);
        m->end_column = std::max(m->end_column, i1);
        while (m->next && m->next->first_column <= m->end_column) {
            margin *n = m->next;
            m->end_column = std::max(m->end_column, n->end_column);
            m->next = n->next;
            if (n->next)
                n->next->prev = m;
            release_margin(ll, n);
        }
        set->margin_touched = m;
        return 0;
    }
    margin *nm = new_margin(ll);
    if (!nm)
        qm_return_error(qm_error_VMerror);
    nm->first_column = i0;
    nm->end_column = i1;
    nm->prev = before;
    nm->next = m;
    if (m)
        m->prev = nm;
    if (before)
        before->next = nm;
    else
        set->margin_list = nm;
    set->margin_touched = nm;
    return 0;
}

// Records how far a span reaches across the columns it touches, then the heights at which its two
// lines cross column centres, within the heights shared by the set's band, the sweep band and alp.
int continue_margin_common(fill_line_list *ll, margin_set *set, active_line *flp, active_line *alp,
                           fixed y0, fixed y1)
{
    const fixed ylo = std::max({set->y, alp->start.y, y0});
    const fixed yhi = std::min({alp->end.y, y1, (fixed)((std::int64_t)set->y + 256)});
    // Outside the set's band nothing is recorded, the boundaries included.
    if (ylo > yhi)
        return 0;
    // Both lines at both heights, shared with the boundaries below.
    const fixed fl0 = margin_x(flp, ylo, y0, y1), fl1 = margin_x(flp, yhi, y0, y1);
    const fixed al0 = margin_x(alp, ylo, y0, y1), al1 = margin_x(alp, yhi, y0, y1);
    {
        const fixed xmin = std::min(fl0, fl1);
        const fixed xmax = std::max(al0, al1);
        // Counts columns touched at all, centre or not. With column_left 0, xmin 300 and xmax 700
        // give columns 1 and 2; fresh sections become x0 = 44, x1 = 256 and x0 = 0, x1 = 188.
        const int i0 = fixed2int(xmin) - ll->column_left;
        const int i1 = fixed2int_ceiling(xmax) - ll->column_left;
        if (column_range_bad(ll, i0, i1))
            qm_return_error(qm_error_unregistered);
        // Only the end columns are crossed part of the way: i0 holds xmin and
        // i1 - 1 holds xmax, so every column between is spanned from 0 to
        // 256 (x0 never exceeds 256 nor x1 drops below 0).
        auto widen = [&](int i) {
            const std::int64_t xp = ((std::int64_t)ll->column_left + i) * 256;
            section &s = set->sect[i];
            s.x0 = (std::int16_t)std::min<std::int64_t>(s.x0, std::max<std::int64_t>(xmin - xp, 0));
            s.x1 =
                (std::int16_t)std::max<std::int64_t>(s.x1, std::min<std::int64_t>(xmax - xp, 256));
        };
        if (i0 < i1) {
            widen(i0);
            for (int i = i0 + 1; i < i1 - 1; ++i) {
                set->sect[i].x0 = 0;
                set->sect[i].x1 = 256;
            }
            if (i1 - 1 > i0)
                widen(i1 - 1);
        }
        if (i0 < i1) {
            int code = store_margin(ll, set, i0, i1);
            if (code < 0)
                return code;
        }
    }
    int code = margin_boundary(ll, set, flp, fl0, fl1, ylo, yhi, 1);
    if (code < 0)
        return code;
    return margin_boundary(ll, set, alp, al0, al1, ylo, yhi, -1);
}

// The lower row of margins_now is the upper row of margins_prev while the two bands adjoin; after
// a jump they differ, so both are tested.
int margin_interior(fill_line_list *ll, active_line *flp, active_line *alp, fixed y0, fixed y1)
{
    int code;
    margin_set *now = &ll->margins_now, *prev = &ll->margins_prev;
    if (y0 <= now->y && now->y <= y1 &&
        (code = mark_margin_interior(ll, now, flp, alp, now->y, y0, y1)) < 0)
        return code;
    const std::int64_t top = (std::int64_t)prev->y + 256;
    if (y0 <= top && top <= y1 &&
        (code = mark_margin_interior(ll, prev, flp, alp, (fixed)top, y0, y1)) < 0)
        return code;
    return 0;
}

int process_h_list_edges(fill_line_list *ll, active_line *plp, active_line *flp, active_line *alp,
                         fixed y0, fixed y1)
{
    struct pass {
        active_line *list;
        int side_gap, side_span;
    };
    // In h_list_now an edge bounds the inside from below within a span (side 1) and from above
    // within a gap (side -1); h_list_prev has the signs reversed.
    const pass passes[2] = {{ll->h_list_now, -1, 1}, {ll->h_list_prev, 1, -1}};
    margin_set *sets[2] = {&ll->margins_now, &ll->margins_prev};
    const fixed left_end = (fixed)((std::int64_t)ll->column_left * 256);
    const fixed right_end = fill_sat(((std::int64_t)ll->column_left + ll->column_count) * 256);
    for (const pass &ps : passes) {
        if (!ps.list)
            continue;
        // The first edge's height stands for the list, so a list must hold edges of one height.
        const fixed h = ps.list->start.y;
        auto cut = [&](margin_set *set, fixed xa, fixed xb, int side) -> int {
            for (active_line *hl = ps.list; hl; hl = hl->next) {
                const fixed cs = std::max(std::min(hl->start.x, hl->end.x), xa);
                const fixed ce = std::min(std::max(hl->start.x, hl->end.x), xb);
                if (cs < ce) {
                    int code = margin_boundary(ll, set, nullptr, cs, ce, h, h, side);
                    if (code < 0)
                        return code;
                }
            }
            return 0;
        };
        for (margin_set *set : sets) {
            if (!(set->y <= h && (std::int64_t)h <= (std::int64_t)set->y + 256))
                continue;
            int code;
            // The gap runs from plp to flp, a missing one being replaced by that end of the column
            // range; with no lines the whole width counts as a gap.
            if (plp || flp || (!plp && !flp && !alp)) {
                const fixed xa = plp ? margin_x(plp, h, y0, y1) : left_end;
                const fixed xb = flp ? margin_x(flp, h, y0, y1) : right_end;
                if ((code = cut(set, xa, xb, ps.side_gap)) < 0)
                    return code;
            }
            if (flp && alp) {
                if ((code = cut(set, margin_x(flp, h, y0, y1), margin_x(alp, h, y0, y1),
                                ps.side_span)) < 0)
                    return code;
            }
        }
    }
    return 0;
}

// After the swap margins_now holds the older set, which is painted, emptied and given the new
// height. Its y changes last because close_margins derives the pixel row from it.
int start_margin_set(qx_device *dev, fill_line_list *ll, fixed y1)
{
    const fixed a = (fixed)(fill_centre_floor(y1) - 128);
    if (a == ll->margins_now.y)
        return 0;
    std::swap(ll->margins_now, ll->margins_prev);
    int code = close_margins(dev, ll, &ll->margins_now);
    ll->margins_now.y = a;
    return code;
}

int close_margins(qx_device *, fill_line_list *ll, margin_set *set)
{
    const fill_setup *fs = ll->setup;
    int code = 0;
    for (margin *m = set->margin_list; m && code >= 0; m = m->next) {
        if (column_range_bad(ll, m->first_column, m->end_column)) {
            code = qm_error_here(qm_error_unregistered);
            break;
        }
        const int row = fill_centre_round(set->y);
        int run_start = m->first_column, run_d = -1;
        // Runs one step past the last column, where d stays -1, to flush an open run.
        for (int i = m->first_column; i <= m->end_column; ++i) {
            int d = -1;
            if (i < m->end_column) {
                const section &s = set->sect[i];
                d = y_decision(s);
                // Columns filled only partly at an outline's end follow their neighbour: a right
                // end takes the decision before it, a left end the one after it. In margin [3, 6)
                // with ends at 3 and 5 and 0 decided for column 4, one rectangle three pixels wide
                // is painted.
                if (s.x0 == 0 && s.x1 < 256)
                    d = i > m->first_column ? run_d : -1;
                else if (s.x0 > 0 && s.x1 == 256 && i + 1 < m->end_column)
                    d = y_decision(set->sect[i + 1]);
            }
            if (i == m->end_column || d != run_d) {
                if (run_d >= 0 && i > run_start) {
                    code = fill_paint_rect(fs, ll->column_left + run_start, row + run_d,
                                           i - run_start, 1);
                    if (code < 0)
                        break;
                }
                run_start = i;
                run_d = d;
            }
        }
        init_section(set->sect, m->first_column, m->end_column);
    }
    while (margin *m = set->margin_list) {
        set->margin_list = m->next;
        release_margin(ll, m);
    }
    set->margin_touched = nullptr;
    return code;
}

// Gathers both sets' records on the free list, then empties it. Pool records are recognised by
// address and dropped, since the allocator did not hand them out.
void free_all_margins(fill_line_list *ll)
{
    for (margin_set *set : {&ll->margins_now, &ll->margins_prev}) {
        while (margin *m = set->margin_list) {
            set->margin_list = m->next;
            release_margin(ll, m);
        }
        set->margin_touched = nullptr;
    }
    const margin *pool = ll->local_margins, *pool_end = ll->local_margins + FILL_LOCAL_MARGINS;
    while (margin *m = ll->free_margins) {
        ll->free_margins = m->next;
        if (m < pool || m >= pool_end)
            qm_free_object(ll->memory, m, "filling contiguity margin");
    }
}
