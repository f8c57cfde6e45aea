// Active lines: the edges of a path being filled, their ordering in the
// pending (y) and active (x) lists, stepping along curves and contours, and
// the search for crossings inside a band.
#include <cstdlib>

#include "base/errors.h"
#include "base/utils.h"
#include "gfx/path_fill_internal.h"

// Edges of a path are turned into upward-running lines and stepped through band by band.
// add_y_line_aux builds a line and files it by its lowest y; insert_x_new puts it into the active
// list by x. For each band intersect_al sets next_x and may lower the band's top to a crossing,
// then move_al_by_y makes next_x current, steps lines to their next piece or segment and restores
// the order. The list holder carries both lists, the insertion hint and the line storage, and it
// must outlive the lines.
const qm_memory_struct_type_t st_active_line = qm_st_simple(sizeof(active_line), "active_line");

namespace {

// Tells which way to run the iterator. A down curve is scanned from its last piece to its first,
// so that it too is followed upward.
bool is_up_or_line(const active_line *alp)
{
    return alp->direction == DIR_UP || !alp->flattener.curve;
}

// Whether four coordinates never reverse.
bool monotone4(fixed a, fixed b, fixed c, fixed d)
{
    // Equal neighbours are allowed: 1,1,2,3 passes, while 1,3,2,4 does not.
    return (a <= b && b <= c && c <= d) || (a >= b && b >= c && c >= d);
}

}  // namespace

// Loads the iterator's piece into start and end. With advance false it takes the piece the
// iterator already stands on and leaves more_pieces alone.
int step_al(active_line *alp, bool advance)
{
    const bool forth = is_up_or_line(alp);
    qx_flattened_iterator *fi = &alp->flattener;
    if (advance) {
        int code = forth ? qx_flattened_iterator__next(fi) : qx_flattened_iterator__prev(fi);
        if (code < 0)
            return code;
        alp->more_pieces = code;
    }
    if (forth) {
        alp->start = {fi->lx0, fi->ly0};
        alp->end = {fi->lx1, fi->ly1};
    } else {
        // Scanning backward, the piece's end is the lower point, so the two ends are swapped.
        alp->start = {fi->lx1, fi->ly1};
        alp->end = {fi->lx0, fi->ly0};
    }
    alp->diff = {fixed_wrap_sub(alp->end.x, alp->start.x),
                 fixed_wrap_sub(alp->end.y, alp->start.y)};
    // Integer division truncates toward zero. For a line going left this bias turns that into
    // rounding down, so lines in both directions round the same way.
    alp->division_bias = alp->diff.x >= 0 ? 0 : fixed_wrap_sub(1, alp->diff.y);
    const std::int64_t adx = std::llabs((long long)alp->diff.x) | 1;
    // Highest y at which the product in al_x_at_y, bias included, stays within 31 bits. The | 1
    // above keeps a vertical line from dividing by zero. With start.y 0 and diff.x 1000 the limit
    // is 2147483647 / 1001 = 2145338.
    alp->fast_y_limit = fill_sat((std::int64_t)alp->start.y +
                                 ((std::int64_t)0x7fffffff + alp->division_bias) / adx);
    return 0;
}

// s0 and s1 are given in the line's upward order, which for a down line is the reverse of path
// order.
int init_al(active_line *alp, const qx_segment *s0, const qx_segment *s1, fill_line_list *ll)
{
    // A segment stores its end point and control points, so the geometry sits in whichever of the
    // two comes later in the path.
    const qx_segment *ss = alp->direction == DIR_UP ? s1 : s0;
    // The geometry segment runs from its predecessor's point in path order.
    const qm_fixed_point from = alp->direction == DIR_UP ? s0->pt : s1->pt;
    const fill_setup *fs = ll->setup;
    qx_flattened_iterator *fi = &alp->flattener;
    // seg is the segment at the upper end, from which end_x_line carries on along the contour.
    alp->seg = s1;
    alp->geom = ss;
    alp->geom_from = from;
    if (ss->type == s_curve) {
        const qx_curve_segment *pc = static_cast<const qx_curve_segment *>(ss);
        const int k = qx_curve_log2_samples(from.x, from.y, pc, fs->fixed_flatness);
        if (!qx_flattened_iterator__init(fi, from.x, from.y, pc, k))
            qm_return_error(qm_error_rangecheck);
        if (alp->direction == DIR_UP) {
            int code = step_al(alp, true);
            if (code < 0)
                return code;
        } else {
            int pieces = 0, code;
            // The iterator starts at the path's beginning, so a down curve is first run to its
            // end. Four pieces report more three times; a single piece reports none and leaves
            // more_pieces false.
            while ((code = qx_flattened_iterator__next(fi)) > 0)
                ++pieces;
            if (code < 0)
                return code;
            alp->more_pieces = pieces > 0;
            qx_flattened_iterator__switch_to_backscan(fi, alp->more_pieces != 0);
            code = step_al(alp, false);
            if (code < 0)
                return code;
        }
        if (!fs->fill_by_trapezoids) {
            // Monotonicity in the line's own (upward) sense.
            alp->y_monotone = monotone4(from.y, pc->p1.y, pc->p2.y, pc->pt.y);
            // monotone4 gives the same answer for a sequence and its reverse, so path order serves
            // down lines as well.
            alp->x_monotone = monotone4(from.x, pc->p1.x, pc->p2.x, pc->pt.x);
        }
    } else {
        // A line: one piece from s0's point to s1's point.
        if (!qx_flattened_iterator__init_line(fi, s0->pt.x, s0->pt.y, s1->pt.x, s1->pt.y))
            qm_return_error(qm_error_rangecheck);
        int code = step_al(alp, true);
        if (code < 0)
            return code;
        alp->x_monotone = alp->y_monotone = 1;
    }
    return 0;
}

// y is expected within the line's own range, from start.y to end.y.
fixed al_x_at_y(const active_line *alp, fixed y)
{
    // The end point is returned exactly, without rounding, and a horizontal line does not reach
    // the division.
    if (y == alp->end.y || alp->diff.y == 0)
        return alp->end.x;
    const std::int64_t dy = (std::int64_t)y - alp->start.y;
    if (y <= alp->fast_y_limit) {
        // With start.x 10, diff (-3, 4) and dy 1 the bias is -3, so num is -6 and the quotient -1.
        // The result is 9, which is 9.25 rounded down.
        std::int64_t num = dy * alp->diff.x + alp->division_bias;
        return fill_sat(alp->start.x + num / alp->diff.y);
    }
    return fill_sat((std::int64_t)alp->start.x +
                    fixed_mult_quo(alp->diff.x, (fixed)dy, alp->diff.y));
}

// Returns -1 when a belongs before b, 1 when after and 0 when neither. At equal x the direction
// upward decides, so the order stays right just above the point.
int x_order(const active_line *a, const active_line *b)
{
    if (a->cur_x != b->cur_x)
        return a->cur_x < b->cur_x ? -1 : 1;
    const bool ar = a->start.x < a->end.x, br = b->start.x < b->end.x;
    if (ar != br)
        return ar ? 1 : -1;
    // Compares dx/dy without dividing. For a with (2, 4) and b with (4, 4), t is 8 - 16 = -8, so a
    // is the left one. Doubles are used because the products outgrow fixed.
    const double t = (double)a->diff.x * b->diff.y - (double)b->diff.x * a->diff.y;
    return t < 0 ? -1 : t > 0 ? 1 : 0;
}

// Keeps y_list ascending by start.y. The search starts at the line inserted last and goes
// whichever way is needed, which is short when successive edges start near each other.
void insert_y_line(fill_line_list *ll, active_line *alp)
{
    active_line *yp = ll->last_inserted;
    if (!yp) {
        // The list is empty (last_inserted is kept on a member whenever it is not).
        alp->next = alp->prev = nullptr;
        ll->y_list = alp;
    } else if (alp->start.y < yp->start.y) {
        active_line *nyp;
        // Lines with an equal start.y have no fixed order. In 1, 3, 5 a second 3 lands after the
        // first when the search comes from 5, and before it when it comes from 1.
        while ((nyp = yp->prev) != nullptr && nyp->start.y > alp->start.y)
            yp = nyp;
        alp->next = yp;
        alp->prev = nyp;
        if (nyp)
            nyp->next = alp;
        else
            ll->y_list = alp;
        yp->prev = alp;
    } else {
        active_line *nyp;
        while ((nyp = yp->next) != nullptr && nyp->start.y < alp->start.y)
            yp = nyp;
        alp->prev = yp;
        alp->next = nyp;
        if (nyp)
            nyp->prev = alp;
        yp->next = alp;
    }
    ll->last_inserted = alp;
}

void insert_x_new(active_line *alp, fill_line_list *ll)
{
    active_line *prev = &ll->x_head;
    active_line *next;
    // cur_x must be set before the walk, since x_order reads it.
    alp->cur_x = alp->next_x = alp->start.x;
    while ((next = prev->next) != nullptr && x_order(next, alp) < 0)
        prev = next;
    alp->next = next;
    alp->prev = prev;
    if (next)
        next->prev = alp;
    prev->next = alp;
}

// Needs a line with a predecessor, which x_head provides for the active list. The line's own links
// are left as they were.
void remove_al(active_line *alp)
{
    active_line *nlp = alp->next;
    alp->prev->next = nlp;
    if (nlp)
        nlp->prev = alp->prev;
}

active_line *make_al(fill_line_list *ll)
{
    active_line *alp;
    // Lines come from the local array until it is used up. Later ones are allocated and chained
    // through alloc_link, so they can be found again for freeing.
    if (ll->next_local != ll->local_limit) {
        alp = ll->next_local++;
    } else {
        alp = qm_alloc_struct_t<active_line>(ll->memory, &st_active_line, "active line");
        if (!alp)
            return nullptr;
        alp->alloc_link = ll->alloc_chain;
        ll->alloc_chain = alp;
    }
    alp->contour_index = ll->contour_count;
    alp->more_pieces = 0;
    alp->x_monotone = alp->y_monotone = 1;
    alp->flattener.curve = 0;
    return alp;
}

int add_y_line_aux(const qx_segment *prev_lp, const qx_segment *lp, const qm_fixed_point *curr,
                   const qm_fixed_point *prev, int dir, fill_line_list *ll)
{
    if (dir != DIR_UP && dir != DIR_DOWN && dir != DIR_HORIZONTAL)
        qm_return_error(qm_error_unregistered);
    active_line *alp = make_al(ll);
    if (!alp)
        qm_return_error(qm_error_VMerror);
    alp->direction = dir;
    int code = 0;
    switch (dir) {
    case DIR_UP:
        code = init_al(alp, prev_lp, lp, ll);
        break;
    case DIR_DOWN:
        // Swapping the segments makes a down line start at its lower point, as an up line does.
        code = init_al(alp, lp, prev_lp, ll);
        break;
    default:
        alp->start = *prev;
        alp->end = *curr;
        // A horizontal line skips init_al, so its bias and fast_y_limit are not set. The zero
        // diff.y makes al_x_at_y return before reading them.
        alp->diff = {fixed_wrap_sub(curr->x, prev->x), 0};
        alp->seg = prev_lp;
        break;
    }
    // A line that failed to initialise is not linked into y_list.
    if (code < 0)
        return code;
    insert_y_line(ll, alp);
    return 0;
}

// Returns 1 when the line has left the active list, 0 when it stays and a negative code on error.
int end_x_line(active_line *alp, fill_line_list *ll)
{
    if (alp->end.y < alp->start.y) {
        remove_al(alp);
        return 1;
    }
    if (alp->more_pieces)
        return 0;
    const qx_segment *pseg = alp->seg;
    const qx_segment *next;
    if (alp->direction == DIR_UP) {
        // A closing segment ends at the subpath's start point, so the contour goes on with the
        // first segment after that start.
        next = pseg->type == s_line_close
                   ? static_cast<const qx_line_close_segment *>(pseg)->sub->next
                   : pseg->next;
    } else {
        // Going backward; past the subpath's start the contour goes on from
        // its closing segment.
        if (pseg->type == s_start)
            pseg = static_cast<const qx_subpath *>(pseg)->last;
        // For a contour A, B, C and its closing segment, a down line that has reached A moves to
        // the closing segment, which ends at the same point, and from there toward C.
        next = pseg->prev;
    }
    int code = init_al(alp, pseg, next, ll);
    if (code < 0)
        return code;
    // The contour turns downward here, so this is a local top and the line ends.
    if (alp->end.y < alp->start.y) {
        remove_al(alp);
        return 1;
    }
    alp->cur_x = alp->next_x = alp->start.x;
    return 0;
}

int move_al_by_y(fill_line_list *ll, fixed y1)
{
    fixed x_max = min_fixed;
    active_line *nlp;
    for (active_line *alp = ll->x_head.next; alp; alp = nlp) {
        // The successor is read first because alp may be removed or moved further down.
        nlp = alp->next;
        alp->cur_x = alp->next_x;
        if (alp->end.y == y1 && alp->more_pieces) {
            int code = step_al(alp, true);
            if (code < 0)
                return code;
            alp->cur_x = alp->next_x = alp->start.x;
            // The next piece of the curve runs downward, so this line has passed its top.
            if (alp->end.y < alp->start.y) {
                remove_al(alp);
                continue;
            }
        } else if (y1 >= alp->end.y) {
            int code = end_x_line(alp, ll);
            if (code < 0)
                return code;
            if (code > 0)
                continue;
        }
        // A line strictly right of all kept so far is in order. A tie falls through to x_order,
        // which compares directions.
        if (alp->next_x > x_max) {
            x_max = alp->next_x;
            continue;
        }
        // Out of order: move it back behind the nearest line it does not precede.
        active_line *ilp = alp->prev;
        // With x values 5, 9, 7 the last line passes 9 and stops behind 5, giving 5, 7, 9.
        while (ilp != &ll->x_head && x_order(ilp, alp) > 0)
            ilp = ilp->prev;
        if (ilp->next == alp)
            continue;
        remove_al(alp);
        alp->next = ilp->next;
        alp->prev = ilp;
        // ilp->next cannot be null: ilp was not directly before alp, so at least one line still
        // follows it.
        ilp->next->prev = alp;
        ilp->next = alp;
    }
    if (ll->setup->pseudo_rasterization) {
        // At one x, down lines go before up lines.
        for (active_line *alp = ll->x_head.next; alp && alp->next; alp = alp->next) {
            active_line *blp = alp->next;
            if (alp->start.x == alp->end.x && blp->start.x == blp->end.x &&
                alp->start.x == blp->start.x && alp->direction > blp->direction) {
                remove_al(alp);
                alp->next = blp->next;
                alp->prev = blp;
                if (blp->next)
                    blp->next->prev = alp;
                blp->next = alp;
                // Going on from blp makes the moved line the next one compared, so an up line can
                // pass several down lines in one sweep.
                alp = blp;
            }
        }
    }
    return 0;
}

namespace {

// Weight of a slanted line in a blended x: steeper lines count more.
std::int64_t line_weight(const active_line *alp)
{
    if (alp->diff.x == 0)
        return 257;
    const std::int64_t w = std::llabs((std::int64_t)8 * alp->diff.y / alp->diff.x);
    // The weight runs from 1 for nearly flat lines to 257 for vertical ones: diff (2, 6) gives 24
    // + 1 = 25. It is at least 1, so a sum of weights is not zero.
    return w > 255 ? 257 : w + 1;
}

bool is_vertical(const active_line *alp) { return alp->start.x == alp->end.x; }

}  // namespace

// Sets next_x for the active lines at the band's top and lowers *y1p if neighbours cross sooner.
// The lines must be in x order at y.
int intersect_al(fill_line_list *ll, fixed y, fixed *y1p, int draw, bool spot)
{
    fixed y1 = *y1p;
    if (y == y1)
        return 0;
    if (!ll->setup->pseudo_rasterization && draw < 0 && !spot) {
        for (active_line *alp = ll->x_head.next; alp; alp = alp->next)
            alp->next_x = al_x_at_y(alp, y1);
        return 0;
    }
    fixed x_max = min_fixed;
    active_line *stopx = nullptr;
    for (active_line *alp = ll->x_head.next; alp; alp = alp->next) {
        const fixed nx = al_x_at_y(alp, y1);
        alp->next_x = nx;
        if (nx >= x_max) {
            x_max = nx;
            continue;
        }
        // A line left of the running maximum crosses some earlier line: find
        // the earliest crossing with its predecessor.
        active_line *plp = alp->prev;
        if (plp == &ll->x_head || alp->cur_x < plp->cur_x)
            continue;
        // g is the gap at y, and d adds the overlap at y1. For a band 0..100 with x going 10 to 40
        // and 30 to 20, g is 20 and d is 40, so the crossing is at 50.
        const std::int64_t g = (std::int64_t)alp->cur_x - plp->cur_x;
        const std::int64_t d = g + plp->next_x - nx;
        if (d <= g)
            continue;
        const std::int64_t dy = (std::int64_t)y1 - y;
        std::int64_t yc;
        // 0 <= g < d, so the step is below dy. g and dy may each need 33
        // bits (lines far apart, a tall band): their product is taken in 128.
        if ((g | dy) <= 32767)
            yc = y + dy * g / d;
        else
            yc = (std::int64_t)y + (std::int64_t)((__int128)dy * g / d);
        // A crossing at or below y would give a band without height, which happens for instance
        // when both lines share cur_x.
        if (yc <= y) {
            // Recompute over the lines' common y range.
            const fixed ys = plp->start.y > alp->start.y ? plp->start.y : alp->start.y;
            const fixed ye = plp->end.y < alp->end.y ? plp->end.y : alp->end.y;
            const fixed xs0 = al_x_at_y(plp, ys), xe0 = al_x_at_y(plp, ye);
            const fixed xs1 = al_x_at_y(alp, ys), xe1 = al_x_at_y(alp, ye);
            const std::int64_t dx0 = (std::int64_t)xe0 - xs0, dx1 = (std::int64_t)xe1 - xs1;
            // Parallel lines have no single crossing point, so the top stays where it is.
            if (dx0 == dx1) {
                yc = y1;
            } else {
                // Outside [0, 1] the lines do not meet in the common range;
                // held to [-1, 2] the answer is the same and fits 64 bits.
                double t = (double)((std::int64_t)xs0 - xs1) / (double)(dx1 - dx0);
                t = t < -1 ? -1 : t > 2 ? 2 : t;
                yc = (std::int64_t)ys + (std::int64_t)(t * ((double)ye - ys));
                if (yc <= y)
                    yc = (std::int64_t)y + 1;
            }
        }
        if (yc <= y1) {
            // The top is lowered at once, so the lines still to come are measured at the new
            // height.
            y1 = (fixed)yc;
            stopx = plp;
            fixed x;
            // A vertical line has one exact x, so it is used instead of a blend.
            if (is_vertical(plp)) {
                x = plp->start.x;
            } else if (is_vertical(alp)) {
                x = alp->start.x;
            } else {
                const std::int64_t w0 = line_weight(plp), w1 = line_weight(alp);
                const std::int64_t x0 = al_x_at_y(plp, y1), x1 = al_x_at_y(alp, y1);
                // Steeper lines shift less in x for a rounding step in y and so count more. With x
                // 100 at weight 25 and 104 at weight 2 the result is 2708 / 27, cut to 100.
                x = (fixed)((x0 * w0 + x1 * w1) / (w0 + w1));
            }
            plp->next_x = alp->next_x = x;
            if (x > x_max)
                x_max = x;
        }
    }
    if (stopx) {
        // Lines before the crossing get their x at the lowered top.
        for (active_line *alp = ll->x_head.next; alp != stopx; alp = alp->next)
            alp->next_x = al_x_at_y(alp, y1);
    }
    // Order repair: a line and the lines after it that lie left of it at the
    // top share one x, their weighted mean. Groups only merge from pass to
    // pass; the bound is a guard.
    for (int pass = 0; pass < 1000; ++pass) {
        bool out_of_order = false;
        for (active_line *alp = ll->x_head.next; alp && alp->next; alp = alp->next)
            if (alp->next->next_x < alp->next_x) {
                out_of_order = true;
                break;
            }
        if (!out_of_order)
            break;
        for (active_line *alp = ll->x_head.next; alp;) {
            active_line *end = alp->next;
            // A group is the first line and the run directly after it with a smaller next_x.
            while (end && end->next_x < alp->next_x)
                end = end->next;
            if (end == alp->next) {
                alp = end;
                continue;
            }
            bool any_vertical = false;
            for (active_line *p = alp; p != end; p = p->next)
                any_vertical |= is_vertical(p);
            double sum = 0, total = 0;
            for (active_line *p = alp; p != end; p = p->next) {
                if (any_vertical) {
                    // If the group has a vertical line, only vertical ones are averaged: a
                    // vertical at 12 followed by a slanted line at 10 puts both at 12.
                    if (!is_vertical(p))
                        continue;
                    sum += p->next_x;
                    total += 1;
                } else {
                    const double w = (double)line_weight(p);
                    sum += (double)p->next_x * w;
                    total += w;
                }
            }
            // Half the total is added so that positive values round to nearest: a sum of 37 over a
            // weight of 4 gives 39 / 4, which is cut to 9.
            const fixed x = (fixed)((total / 2 + sum) / total);
            for (active_line *p = alp; p != end; p = p->next)
                p->next_x = x;
            alp = end;
        }
    }
    *y1p = y1;
    return 0;
}
