// The scan-line sweep: used instead of trapezoids for curved paths at a fine
// flatness and for non-idempotent logical operations with fill adjust. The
// y list is swept pixel row by pixel row; each row's covered pixels are
// collected as sorted, disjoint x ranges and painted once each.
#include <algorithm>
#include <climits>

#include "base/errors.h"
#include "gfx/path_fill_internal.h"

namespace {

// Fills by pixel rows with the help of a list of column ranges. scan_lines climbs from one height
// to the next at which something changes, possibly with several stops inside one row: the first
// stop of a row adds the spans inside the outline, and merge_ranges then adds the x travel of the
// lines up to the row's upper end. Once y passes that end, paint_row paints the ranges and
// range_list_reset recycles their records. spot_into_scan_lines owns the list and its stack pool
// for the whole sweep.
struct coord_range_t {
    int lo, hi;  // pixels [lo, hi)
    coord_range_t *prev, *next;
    // Chains heap records apart from next, so range_list_free finds them whichever list they are
    // in.
    coord_range_t *alloc_link;
};

const qm_memory_struct_type_t st_coord_range = qm_st_simple(sizeof(coord_range_t), "coord_range_t");

inline constexpr int RANGE_LOCAL = 20;

struct range_list {
    qm_memory_t *memory;
    coord_range_t *local_first, *local_next, *local_limit;
    coord_range_t *allocated;
    coord_range_t *freed;
    coord_range_t *current;
    coord_range_t first, last;  // sentinels
};

void range_list_clear(range_list *pcrl)
{
    pcrl->first.next = &pcrl->last;
    pcrl->last.prev = &pcrl->first;
    pcrl->current = &pcrl->last;
}

// The pool stays the caller's and must outlive the list. The sentinels' extreme bounds stop the
// searches in range_list_add without null tests.
void range_list_init(range_list *pcrl, coord_range_t *pool, int count, qm_memory_t *mem)
{
    pcrl->memory = mem;
    pcrl->local_first = pcrl->local_next = pool;
    pcrl->local_limit = pool + count;
    pcrl->allocated = pcrl->freed = nullptr;
    pcrl->first = {INT_MIN, INT_MIN, nullptr, nullptr, nullptr};
    pcrl->last = {INT_MAX, INT_MAX, nullptr, nullptr, nullptr};
    range_list_clear(pcrl);
}

void range_delete(range_list *pcrl, coord_range_t *pcr)
{
    pcr->prev->next = pcr->next;
    pcr->next->prev = pcr->prev;
    pcr->next = pcrl->freed;
    pcrl->freed = pcr;
}

// Splices the chain onto the free list in one step; that list is followed by next alone, so prev
// may be stale there.
void range_list_reset(range_list *pcrl)
{
    if (pcrl->first.next != &pcrl->last) {
        pcrl->last.prev->next = pcrl->freed;
        pcrl->freed = pcrl->first.next;
    }
    range_list_clear(pcrl);
}

void range_list_free(range_list *pcrl)
{
    while (coord_range_t *pcr = pcrl->allocated) {
        pcrl->allocated = pcr->alloc_link;
        qm_free_object(pcrl->memory, pcr, "range_list_free");
    }
}

// Reuses freed records first, then the pool, and goes to the heap last. The bounds and the list
// links are left for the caller to set.
coord_range_t *range_alloc(range_list *pcrl)
{
    coord_range_t *pcr = pcrl->freed;
    if (pcr) {
        pcrl->freed = pcr->next;
    } else if (pcrl->local_next < pcrl->local_limit) {
        pcr = pcrl->local_next++;
    } else {
        pcr = qm_alloc_struct_t<coord_range_t>(pcrl->memory, &st_coord_range, "range_alloc");
        if (!pcr)
            return nullptr;
        pcr->alloc_link = pcrl->allocated;
        pcrl->allocated = pcr;
    }
    return pcr;
}

// Adds the pixels [a, b), merging with the ranges it overlaps or touches.
int range_list_add(range_list *pcrl, int a, int b)
{
    if (a >= b)
        return 0;
    coord_range_t *pcr = pcrl->current;
    // A b equal to lo already touches. With [2, 4) and [8, 10) listed and the cursor at the end,
    // adding [4, 8) stops at [8, 10), absorbs [2, 4) and leaves [2, 10).
    while (b < pcr->lo) {
        coord_range_t *prev = pcr->prev;
        if (prev->hi < a)
            goto insert;
        pcr = prev;
    }
    while (pcr->hi < a)
        pcr = pcr->next;
    if (b < pcr->lo)
        goto insert;
    while (pcr->prev != &pcrl->first && pcr->prev->hi >= a) {
        coord_range_t *prev = pcr->prev;
        pcr->lo = std::min(pcr->lo, prev->lo);
        range_delete(pcrl, prev);
    }
    while (pcr->next != &pcrl->last && pcr->next->lo <= b) {
        coord_range_t *next = pcr->next;
        pcr->hi = std::max(pcr->hi, next->hi);
        range_delete(pcrl, next);
    }
    pcr->lo = std::min(pcr->lo, a);
    pcr->hi = std::max(pcr->hi, b);
    // Set after the deletions, since current may have pointed at a deleted record.
    pcrl->current = pcr->next;
    return 0;
insert:
    coord_range_t *nr = range_alloc(pcrl);
    if (!nr)
        qm_return_error(qm_error_VMerror);
    nr->lo = a;
    nr->hi = b;
    nr->next = pcr;
    nr->prev = pcr->prev;
    pcr->prev->next = nr;
    pcr->prev = nr;
    pcrl->current = nr;
    return 0;
}

// Saturates, so that an adjusted x near the limits does not wrap round.
fixed fadd(fixed a, fixed b) { return fill_sat((std::int64_t)a + b); }

fixed fsub(fixed a, fixed b) { return fill_sat((std::int64_t)a - b); }

// Adds the extent of every line whose current piece starts at or above
// y_from, as far as row_high.
int merge_ranges(range_list *pcrl, fill_line_list *ll, fixed y_from, fixed row_high)
{
    const fill_setup *fs = ll->setup;
    pcrl->current = pcrl->first.next;
    active_line *nlp;
    for (active_line *alp = ll->x_head.next; alp; alp = nlp) {
        nlp = alp->next;
        // Lines begun lower were already followed to row_high at an earlier stop in this row.
        if (alp->start.y < y_from)
            continue;
        const qx_flattened_iterator &fi = alp->flattener;
        const bool down_curve = alp->direction == DIR_DOWN && fi.curve;
        const fixed xe = down_curve ? fi.x0 : fi.x3;
        const fixed ye = down_curve ? fi.y0 : fi.y3;
        int code;
        // A monotone line that ends within the row stays between its present x and its end x, so
        // its pieces need no stepping; clearing more_pieces makes scan_lines end it instead of
        // stepping on.
        if (alp->x_monotone && alp->y_monotone && ye <= row_high) {
            code = range_list_add(
                pcrl, fill_centre_round(fsub(std::min(alp->cur_x, xe), fs->adjust_left)),
                fill_closing_round(fadd(std::max(alp->cur_x, xe), fs->adjust_right)));
            alp->more_pieces = 0;
        } else {
            fixed xmin = alp->cur_x, xmax = alp->cur_x;
            for (;;) {
                // Straight pieces have their extremes at their ends; one that leaves the row
                // counts as far as its x at row_high.
                if (alp->end.y > row_high) {
                    const fixed x = al_x_at_y(alp, row_high);
                    xmin = std::min(xmin, x);
                    xmax = std::max(xmax, x);
                    break;
                }
                xmin = std::min(xmin, alp->end.x);
                xmax = std::max(xmax, alp->end.x);
                if (!alp->more_pieces)
                    break;
                if ((code = step_al(alp, true)) < 0)
                    return code;
                // A piece that turns downward ends the line, but the extent gathered so far is
                // still added.
                if (alp->end.y < alp->start.y) {
                    remove_al(alp);
                    break;
                }
            }
            code = range_list_add(pcrl, fill_centre_round(fsub(xmin, fs->adjust_left)),
                                  fill_closing_round(fadd(xmax, fs->adjust_right)));
        }
        if (code < 0)
            return code;
    }
    return 0;
}

int paint_row(range_list *pcrl, const fill_setup *fs, int row)
{
    for (coord_range_t *pcr = pcrl->first.next; pcr != &pcrl->last; pcr = pcr->next) {
        int code = fill_paint_rect(fs, pcr->lo, row, pcr->hi - pcr->lo, 1);
        if (code < 0)
            return code;
    }
    return 0;
}

int scan_lines(fill_line_list *ll, range_list *rlist)
{
    const fill_setup *fs = ll->setup;
    const int rule = fs->rule;
    // A row reaches from its centre less the adjust above to its centre plus
    // the adjust below, both ends included: an edge crossing the lower end
    // counts there with its x at that height, as the trapezoid sweep takes
    // it (a shape whose top only touches the lower end paints nothing, its
    // edges having ended there).
    const std::int64_t row_low_frac = 128 - (std::int64_t)fs->adjust_above;
    // With both adjusts 64, row 3 reaches from 768 + 64 = 832 to 768 + 192 = 960.
    const std::int64_t row_high_frac = 128 + (std::int64_t)fs->adjust_below;
    ll->x_head.next = nullptr;
    ll->x_head.cur_x = min_fixed;
    int row = fixed2int(min_fixed);
    // With both at min_fixed, the first stop above that height opens a row; the painting done
    // before it finds an empty list.
    std::int64_t row_low = min_fixed, row_high = min_fixed;
    fixed y = min_fixed;
    const std::int64_t ystart = (std::int64_t)fs->ymin - fs->adjust_above - 512;
    int code;
    for (;;) {
        // The next height at which anything can change.
        std::int64_t ny;
        if (ll->x_head.next) {
            ny = row_low + 256;
            if (ll->y_list)
                ny = std::min<std::int64_t>(ny, ll->y_list->start.y);
            for (active_line *alp = ll->x_head.next; alp; alp = alp->next) {
                // The top of the whole curve, not of its present piece, so pieces ending on the
                // way cause no stop of their own.
                const fixed top = std::max({alp->flattener.y0, alp->flattener.y3, alp->end.y});
                ny = std::min<std::int64_t>(ny, top);
            }
        } else {
            ny = ll->y_list ? ll->y_list->start.y : ll->first_y_above;
        }
        if (ny <= y && ll->x_head.next)
            ny = (std::int64_t)y + 1;  // always climb
        // Rows wholly below the box paint nothing: climb past them at once.
        if (ny < ystart)
            ny = ystart;
        y = fill_sat(ny);
        active_line *yll;
        // Takes starts below y as well, because y may have been raised past several of them.
        // last_inserted must not keep pointing at a line that has left the list.
        while ((yll = ll->y_list) != nullptr && yll->start.y <= y) {
            ll->y_list = yll->next;
            if (ll->y_list)
                ll->y_list->prev = nullptr;
            if (ll->last_inserted == yll)
                ll->last_inserted = ll->y_list;
            if (yll->direction == DIR_HORIZONTAL) {
                yll->next = ll->h_list_now;
                ll->h_list_now = yll;
            } else {
                insert_x_new(yll, ll);
            }
        }
        // Bring every active line to y.
        fixed x_max = min_fixed;
        active_line *nlp;
        for (active_line *alp = ll->x_head.next; alp; alp = nlp) {
            nlp = alp->next;
            bool removed = false;
            while (alp->end.y <= y) {
                if (alp->more_pieces) {
                    if ((code = step_al(alp, true)) < 0)
                        return code;
                    if (alp->end.y < alp->start.y) {
                        remove_al(alp);
                        removed = true;
                        break;
                    }
                    continue;
                }
                // A positive result means the line is gone; with zero the loop tests alp again,
                // since it may now hold another segment.
                if ((code = end_x_line(alp, ll)) < 0)
                    return code;
                if (code > 0) {
                    removed = true;
                    break;
                }
            }
            if (removed)
                continue;
            alp->cur_x = y <= alp->start.y ? alp->start.x : al_x_at_y(alp, y);
            // Insertion sort: a line left of the greatest x so far goes back to its place, with
            // x_head stopping the walk.
            if (alp->cur_x >= x_max) {
                x_max = alp->cur_x;
                continue;
            }
            active_line *ilp = alp->prev;
            while (ilp != &ll->x_head && ilp->cur_x > alp->cur_x)
                ilp = ilp->prev;
            remove_al(alp);
            alp->next = ilp->next;
            alp->prev = ilp;
            ilp->next->prev = alp;
            ilp->next = alp;
        }
        fixed y_from = min_fixed;
        // Past the row's upper end nothing more can reach it, so it is painted before the next row
        // is opened.
        if (y > row_high || y >= fs->ymax) {
            if ((code = paint_row(rlist, fs, row)) < 0)
                return code;
            range_list_reset(rlist);
            if (y >= fs->ymax || (!ll->x_head.next && !ll->y_list))
                break;
            // A height below the reach of its own pixel row is given to the row beneath. Without
            // adjust, y = 868 is in row 3 at offset 100 < 128, so row 2 is taken; its row_high of
            // 640 lies below y and nothing is collected. With lines active the next stop is then
            // at most 640 + 256 = 896, the centre of row 3.
            row = fixed2int(y) - ((y & 255) < row_low_frac ? 1 : 0);
            row_low = (std::int64_t)row * 256 + row_low_frac;
            row_high = (std::int64_t)row * 256 + row_high_frac;
            if (row_high < y) {
                ll->h_list_now = nullptr;
                continue;
            }
            int inside = 0;
            const active_line *enter = nullptr;
            for (active_line *alp = ll->x_head.next; alp; alp = alp->next) {
                // rule is a mask on the winding count: 1 tests parity, all bits set tests for
                // non-zero.
                const bool was_inside = (inside & rule) != 0;
                inside += alp->direction;
                const bool is_inside = (inside & rule) != 0;
                if (!was_inside && is_inside) {
                    enter = alp;
                } else if (was_inside && !is_inside) {
                    code = range_list_add(rlist,
                                          fill_centre_round(fsub(enter->cur_x, fs->adjust_left)),
                                          fill_closing_round(fadd(alp->cur_x, fs->adjust_right)));
                    if (code < 0)
                        return code;
                }
            }
        } else {
            // A further stop in an open row: its spans are already in, and just the lines whose
            // piece starts at y or above are still to be added.
            y_from = y;
        }
        for (active_line *hl = ll->h_list_now; hl; hl = hl->next) {
            code = range_list_add(
                rlist, fill_closing_round(fsub(std::min(hl->start.x, hl->end.x), fs->adjust_left)),
                fill_closing_round(fadd(std::max(hl->start.x, hl->end.x), fs->adjust_right)));
            if (code < 0)
                return code;
        }
        code = merge_ranges(rlist, ll, y_from,
                            (fixed)std::clamp<std::int64_t>(row_high, INT32_MIN, INT32_MAX));
        ll->h_list_now = nullptr;
        if (code < 0)
            return code;
    }
    return 0;
}

}  // namespace

// The second argument has no use here. Heap records are released after a failure too; the pool
// goes with the stack frame.
int spot_into_scan_lines(fill_line_list *ll, fixed)
{
    if (!ll->y_list)
        return 0;
    coord_range_t pool[RANGE_LOCAL];
    range_list rlist;
    range_list_init(&rlist, pool, RANGE_LOCAL, ll->memory);
    int code = scan_lines(ll, &rlist);
    range_list_free(&rlist);
    return code;
}
