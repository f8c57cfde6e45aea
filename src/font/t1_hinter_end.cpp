// The end of a glyph: hint ranges made whole, stems aligned, the poles on
// stem edges moved, dot sections centred, every other pole interpolated, and
// the outline written to the path.
#include <algorithm>
#include <climits>

#include "base/errors.h"
#include "font/t1_hinter.h"
#include "font/t1_hinter_internal.h"

// ---- Pole alignment ----------------------------------------------------------

int t1_hinter__align_stem_poles(t1_hinter *h)
{
    for (int k = 0; k < h->hint_count; k++) {
        const t1_hint &hint = h->hint[k];
        if (hint.type != hstem && hint.type != vstem)
            continue;
        bool hs = hint.type == hstem;
        // T is the coordinate across the stem, which hinting moves, and L the one along it, so one
        // body serves both stem directions.
        auto T = [&](int i) { return (std::int64_t)(hs ? h->pole[i].gy : h->pole[i].gx); };
        auto L = [&](int i) { return (std::int64_t)(hs ? h->pole[i].gx : h->pole[i].gy); };
        // The list is shared scratch space in h and starts empty for each hint, while its storage
        // is kept.
        h->hint_applying_count = 0;
        for (int r = hint.range_index; r >= 0; r = h->hint_range[r].next) {
            const t1_hint_range range = h->hint_range[r];
            for (int i = std::max(range.beg_pole, 0); i <= range.end_pole && i < h->pole_count;
                 i++) {
                if (h->pole[i].type != oncurve)
                    continue;
                // A pole counts as on the stem when it is within blue_fuzz of either edge. The
                // test uses the original coordinates, so poles moved by an earlier hint are still
                // found.
                if (std::llabs(T(i) - hint.g0) > h->blue_fuzz &&
                    std::llabs(T(i) - hint.g1) > h->blue_fuzz)
                    continue;
                // The call gets the address of the array pointer and may change it, so the array
                // is read again through h afterwards and no reference into it is held across this
                // loop.
                int code = t1_hinter__ensure(h, &h->hint_applying, h->hint_applying0,
                                             &h->max_hint_applying, h->hint_applying_count + 1, 30,
                                             "t1_hinter hint_applying array");
                if (code < 0)
                    return code;
                h->hint_applying[h->hint_applying_count++] = t1_hint_applying{i, -1};
            }
        }
        // Poles face each other only if they are less than 1.25 stem widths apart along the stem:
        // with edges at 100 and 180 the limit is 100.
        std::int64_t limit = std::llabs((std::int64_t)hint.g1 - hint.g0) * 5 / 4;
        // True when the pole is nearer to g1; a pole exactly halfway belongs to g0.
        auto side = [&](int i) { return std::llabs(T(i) - hint.g0) > std::llabs(T(i) - hint.g1); };
        int n = h->hint_applying_count;
        for (int a = 0; a < n; a++) {
            t1_hint_applying &pa = h->hint_applying[a];
            // Searching from the end makes the last fitting pole of the list the partner. The
            // partner is linked back only if it has none yet, and its own turn in the outer loop
            // may replace that link. Later code asks only whether a partner exists.
            for (int b = n - 1; b >= 0; b--) {
                t1_hint_applying &pb = h->hint_applying[b];
                if (b == a || side(pb.pole) == side(pa.pole) ||
                    std::llabs(L(pb.pole) - L(pa.pole)) >= limit)
                    continue;
                pa.opposite = pb.pole;
                if (pb.opposite < 0)
                    pb.opposite = pa.pole;
                break;
            }
        }
        for (int a = 0; a < n; a++) {
            const t1_hint_applying &pa = h->hint_applying[a];
            bool s1 = side(pa.pole);
            // A pole with no partner across the stem is only weakly aligned, whatever strength the
            // hint's edge has.
            int kind = pa.opposite < 0 ? weak : (s1 ? hint.aligned1 : hint.aligned0);
            t1_pole &p = h->pole[pa.pole];
            int &pk = hs ? p.aligned_y : p.aligned_x;
            // Relies on the alignment kinds being ordered by strength. A later hint must be
            // strictly stronger to replace an earlier one, so on a tie the first hint in the list
            // keeps the pole.
            if (kind <= pk)
                continue;
            (hs ? p.ay : p.ax) = s1 ? hint.ag1 : hint.ag0;
            pk = kind;
            (hs ? p.boundary_length_y : p.boundary_length_x) = s1 ? hint.boundary_length1
                                                                  : hint.boundary_length0;
        }
    }
    return 0;
}

// ---- Dot sections ------------------------------------------------------------

void t1_hinter__process_dotsections(t1_hinter *h)
{
    for (int k = 0; k < h->hint_count; k++) {
        const t1_hint &hint = h->hint[k];
        if (hint.type != dot || hint.range_index < 0)
            continue;
        // Only the first range of the hint is looked at, and its first pole picks the contour that
        // is treated as the dot.
        int beg = h->hint_range[hint.range_index].beg_pole;
        if (beg < 0 || beg >= h->pole_count)
            continue;
        int ci = h->pole[beg].contour_index;
        if (ci >= h->contour_count)
            continue;
        int first = t1_contour_first(h, ci), end = t1_contour_end(h, ci);
        if (end <= first)
            continue;
        std::int64_t x0 = INT64_MAX, x1 = INT64_MIN, y0 = INT64_MAX, y1 = INT64_MIN;
        for (int i = first; i < end; i++) {
            x0 = std::min<std::int64_t>(x0, h->pole[i].gx);
            x1 = std::max<std::int64_t>(x1, h->pole[i].gx);
            y0 = std::min<std::int64_t>(y0, h->pole[i].gy);
            y1 = std::max<std::int64_t>(y1, h->pole[i].gy);
        }
        // Records whether some pole on the left, right, bottom and top extreme has been aligned
        // already, in that order.
        bool at[4] = {false, false, false, false};
        for (int i = first; i < end; i++) {
            const t1_pole &p = h->pole[i];
            at[0] |= p.gx == x0 && p.aligned_x != unaligned;
            at[1] |= p.gx == x1 && p.aligned_x != unaligned;
            at[2] |= p.gy == y0 && p.aligned_y != unaligned;
            at[3] |= p.gy == y1 && p.aligned_y != unaligned;
        }
        // An axis is left to the stems only when both of its extremes are aligned; with one or
        // none, the whole contour is shifted along it.
        bool move_x = !(at[0] && at[1]), move_y = !(at[2] && at[3]);
        if (!move_x && !move_y)
            continue;
        t1_glyph_space_coord cx = (t1_glyph_space_coord)((x0 + x1) / 2);
        t1_glyph_space_coord cy = (t1_glyph_space_coord)((y0 + y1) / 2);
        // A vertical stem whose aligned middle is less than 256 from the dot's centre cancels the
        // horizontal shift. There is no such test for y.
        if (move_x)
            for (int j = 0; j < h->hint_count; j++) {
                const t1_hint &v = h->hint[j];
                if (v.type == vstem && std::llabs(((std::int64_t)v.ag0 + v.ag1) / 2 - cx) < 256) {
                    move_x = false;
                    break;
                }
            }
        t1_glyph_space_coord ax = cx, ay = cy;
        t1_hinter__align_to_grid(h, h->g2o_fraction / 2, &ax, &ay);
        // Every pole gets the same shift, so the dot keeps its shape: if the centre goes from 1000
        // to 1024, each pole moves by 24 from its original place. This also overwrites poles that
        // a stem had aligned on one side.
        for (int i = first; i < end; i++) {
            t1_pole &p = h->pole[i];
            if (move_x) {
                p.ax = t1_clamp_glyph((std::int64_t)p.gx + ax - cx);
                // Marks the pole as aligned for the interpolation that follows, without lowering a
                // stronger mark.
                p.aligned_x = std::max(p.aligned_x, (int)weak);
            }
            if (move_y) {
                p.ay = t1_clamp_glyph((std::int64_t)p.gy + ay - cy);
                p.aligned_y = std::max(p.aligned_y, (int)weak);
            }
        }
    }
}

// ---- Interpolation -----------------------------------------------------------

// The 20.12 ratio (D - L) / (E - K).
static std::int64_t interpolation_ratio(std::int64_t M, std::int64_t N)
{
    // Large values give up five low bits in both terms, which keeps the ratio nearly the same
    // while holding the products below small.
    if (N > 0x7FFFF || std::llabs(M) > 0x7FFFF) {
        M >>= 5;
        N >>= 5;
    }
    if (N <= 0)
        N = 1;
    // Whole part and remainder are scaled apart so that M itself is never multiplied by 4096. For
    // 300 over 200 this is 4096 + 100 * 4096 / 200 = 6144, that is 1.5.
    return (M / N) * 4096 + ((M % N) * 4096) / N;
}

static void interpolate_contour(t1_hinter *h, int ci, int axis)
{
    int first = t1_contour_first(h, ci), end = t1_contour_end(h, ci), n = end - first;
    if (n <= 0)
        return;
    // Offsets wrap round the contour, so a run may pass its end. The closing pole is not among the
    // n poles.
    auto P = [&](int off) -> t1_pole & { return h->pole[first + off % n]; };
    auto G = [&](int off) { return (std::int64_t)(axis == 0 ? P(off).gx : P(off).gy); };
    auto W = [&](int off) { return (std::int64_t)(axis == 0 ? P(off).gy : P(off).gx); };
    auto Ar = [&](int off) -> t1_glyph_space_coord & { return axis == 0 ? P(off).ax : P(off).ay; };
    auto aligned_at = [&](int off) {
        return (axis == 0 ? P(off).aligned_x : P(off).aligned_y) != unaligned;
    };
    auto blen = [&](int off) {
        return axis == 0 ? P(off).boundary_length_x : P(off).boundary_length_y;
    };
    // The walk has to begin at an aligned pole; a contour that has none on this axis keeps its
    // present positions.
    int start = -1;
    for (int i = 0; i < n && start < 0; i++)
        if (aligned_at(i))
            start = i;
    if (start < 0)
        return;
    // Offsets run from start (0) to start + n, the way round.
    int u = start;
    while (u < start + n) {
        // A run goes from u to the next aligned pole. If the contour has only one, the run goes
        // all the way round and ends on the pole it started from.
        int e = u + 1;
        while (e < start + n && !aligned_at(e))
            e++;
        for (;;) {
            std::int64_t gmin = G(u), gmax = G(u), wmin = W(u), wmax = W(u);
            int imin = u, imax = u;
            for (int j = u + 1; j <= e; j++) {
                if (G(j) < gmin) {
                    gmin = G(j);
                    imin = j;
                }
                if (G(j) > gmax) {
                    gmax = G(j);
                    imax = j;
                }
                wmin = std::min(wmin, W(j));
                wmax = std::max(wmax, W(j));
            }
            // The run is accepted as it is when its ends are different poles, their aligned
            // distance is not above about ten times the original one, and it extends at least four
            // times as far along the other axis as along this one.
            bool distinct = e % n != u % n;
            if (distinct &&
                std::llabs(G(u) - G(e)) >= std::llabs((std::int64_t)Ar(u) - Ar(e)) / 10 &&
                (wmax - wmin) / 4 >= gmax - gmin)
                break;
            auto qualifies = [&](int j, std::int64_t g) {
                return j != u && j < e && g != G(u) && g != G(e);
            };
            // Otherwise the run is cut at the nearer of its inner extremes, provided that one
            // differs from both ends. The cut pole acts as an end with the position it already
            // has. Each cut shortens the run, so the loop ends.
            int cut = -1;
            if (qualifies(imin, gmin))
                cut = imin;
            if (qualifies(imax, gmax) && (cut < 0 || imax < cut))
                cut = imax;
            if (cut < 0)
                break;
            e = cut;
        }
        // The ends are ordered by original coordinate, so K <= E whichever way the run goes. The
        // four values are copied first because the loop below overwrites the poles they come from.
        std::int64_t K, L, E, D;
        if (G(u) <= G(e)) {
            K = G(u);
            L = Ar(u);
            E = G(e);
            D = Ar(e);
        } else {
            K = G(e);
            L = Ar(e);
            E = G(u);
            D = Ar(u);
        }
        // Two ends with the same original coordinate but different aligned ones cannot both be
        // met, so the one with the longer boundary decides, and u wins a tie.
        if (G(u) == G(e) && Ar(u) != Ar(e)) {
            std::int64_t v = blen(u) >= blen(e % n == u % n ? u : e) ? Ar(u) : Ar(e);
            L = D = v;
        }
        // With K equal to E the ratio is never used, as every coordinate is then at or beyond one
        // of the ends.
        std::int64_t ratio = K < E ? interpolation_ratio(D - L, E - K) : 0;
        // The end pole's own value first, since it also belongs to the next run.
        for (int j = u; j <= e; j++) {
            // Poles at or beyond an end move along with it unscaled; those between are scaled.
            // With K = L = 0, E = 200 and D = 300, a pole at 100 goes to 100 * 6144 / 4096 = 150,
            // and one at 220 to 320.
            std::int64_t g = G(j);
            if (g <= K)
                Ar(j) = t1_clamp_glyph(g + L - K);
            else if (g >= E)
                Ar(j) = t1_clamp_glyph(g + D - E);
            else if (j != u && j != e)
                Ar(j) = t1_clamp_glyph(L + t1_mul_shift(g - K, ratio, 12));
        }
        u = e > u ? e : u + 1;
    }
}

void t1_hinter__interpolate_other_poles(t1_hinter *h)
{
    for (int axis = 0; axis < 2; axis++)
        for (int ci = 0; ci < h->contour_count; ci++)
            interpolate_contour(h, ci, axis);
}

// ---- Export ------------------------------------------------------------------

static void pole_to_device(const t1_hinter *h, const t1_pole &p, fixed *x, fixed *y)
{
    t1_hinter__g2d(h, p.ax, p.ay, x, y);
}

int t1_hinter__export(t1_hinter *h)
{
    qx_path *path = h->output_path;
    // The loop takes one index beyond the counted contours: there a remaining pole is written as a
    // bare point, with no segments and no closing.
    for (int ci = 0; ci <= h->contour_count; ci++) {
        int first = t1_contour_first(h, ci), end = t1_contour_end(h, ci);
        if (first >= h->pole_count)
            break;
        fixed x, y, x1, y1, x2, y2;
        pole_to_device(h, h->pole[first], &x, &y);
        int code = qx_path_add_point(path, x, y);
        if (code < 0)
            return code;
        if (ci == h->contour_count)
            return 0;
        for (int i = first + 1; i < end; i++) {
            if (h->pole[i].type != offcurve) {
                pole_to_device(h, h->pole[i], &x, &y);
                code = qx_path_add_line_notes(path, x, y, 0);
            } else {
                // The closing pole is outside the range, so a curve that runs into it ends on the
                // first pole instead. With first 0 and end 3, the curve from pole 1 uses poles 1,
                // 2 and 0.
                int j2 = i + 1 < end ? i + 1 : first, j3 = i + 2 < end ? i + 2 : first;
                pole_to_device(h, h->pole[i], &x1, &y1);
                pole_to_device(h, h->pole[j2], &x2, &y2);
                pole_to_device(h, h->pole[j3], &x, &y);
                code = qx_path_add_curve_notes(path, x1, y1, x2, y2, x, y, 0);
                // Together with the loop's own step this skips the second control pole and the end
                // point.
                i += 2;
            }
            if (code < 0)
                return code;
        }
        code = qx_path_close_subpath_notes(path, 0);
        if (code < 0)
            return code;
    }
    return 0;
}

// ---- The glyph's end ---------------------------------------------------------

static void remove_unfitted_hints(t1_hinter *h)
{
    int out = 0;
    for (int i = 0; i < h->hint_count; i++) {
        int t = h->hint[i].type;
        bool drop = (t == vstem && !h->grid_fit_x) || (t == hstem && !h->grid_fit_y);
        if (drop) {
            if (i < h->primary_hint_count)
                h->primary_hint_count--;
            continue;
        }
        // Kept hints slide down in place and in order; out never passes i, so no hint is
        // overwritten before it is read.
        h->hint[out++] = h->hint[i];
    }
    h->hint_count = out;
}

static void normalise_ranges(t1_hinter *h, int last_pole)
{
    int pc = h->pole_count;
    for (int r = 0; r < h->hint_range_count; r++) {
        t1_hint_range &range = h->hint_range[r];
        // The clamp needs at least one pole, which holds because the caller comes here only with
        // more than one.
        int b = std::clamp(range.beg_pole, 0, pc - 1);
        if (h->pole[b].type == closepath && b + 1 < pc)
            b++;
        // A range must not begin inside a curve, so it goes back to the pole where the curve
        // starts. With control poles 5 and 6, both lead to pole 4, and an end at either goes on to
        // pole 7.
        if (h->pole[b].type == offcurve)
            b -= (b >= 1 && h->pole[b - 1].type == offcurve) ? 2 : 1;
        range.beg_pole = std::max(b, 0);
        // An end of -1 marks a range that was left open; it is closed at the last drawn pole.
        int e = range.end_pole == -1 ? last_pole : std::clamp(range.end_pole, 0, pc - 1);
        if (e >= 0 && e < pc && h->pole[e].type == offcurve)
            e += (e + 1 < pc && h->pole[e + 1].type == offcurve) ? 2 : 1;
        range.end_pole = std::min(e, pc - 1);
    }
    // From here on a contour's first pole counts as an ordinary point on the curve; otherwise
    // align_stem_poles, which takes only oncurve poles, would pass it over.
    for (int ci = 0; ci <= h->contour_count; ci++) {
        int f = h->contour[ci];
        if (f < pc && h->pole[f].type == moveto)
            h->pole[f].type = oncurve;
    }
    for (int r = 0; r < h->hint_range_count; r++) {
        t1_hint_range &range = h->hint_range[r];
        int b = range.beg_pole;
        int f = t1_contour_first(h, h->pole[b].contour_index);
        // Widens the range by one segment so that the one leading into its first pole is included.
        // It stops at the contour's start, so the range does not reach into the contour before.
        if (b > f && b < last_pole) {
            b--;
            while (b > f && h->pole[b].type == offcurve)
                b--;
            range.beg_pole = b;
        }
    }
}

static bool is_dot_range(const t1_hinter *h, int range)
{
    // A hint may own several ranges, so the whole chain of each dot hint is followed, up to a
    // negative index.
    for (int k = 0; k < h->hint_count; k++)
        if (h->hint[k].type == dot)
            for (int r = h->hint[k].range_index; r >= 0; r = h->hint_range[r].next)
                if (r == range)
                    return true;
    return false;
}

static int endglyph_steps(t1_hinter *h)
{
    if (h->flex_count != 0)
        qm_return_error(qm_error_invalidfont);
    // The move is relative, so the distance from the current point to the width is passed, which
    // brings the point to the glyph's end position.
    int code = t1_hinter__rmoveto(h, (t1_glyph_space_coord)((std::int64_t)h->width_gx - h->cx),
                                  (t1_glyph_space_coord)((std::int64_t)h->width_gy - h->cy));
    if (code < 0)
        return code;
    code = t1_hinter__end_subglyph(h);
    // With pass_through set the work ends here, and nothing below imports, hints or exports poles.
    if (code < 0 || h->pass_through)
        return code;
    t1_hinter__import(
        h, std::max(std::llabs((std::int64_t)h->orig_gx), std::llabs((std::int64_t)h->orig_gy)));
    int pc = h->pole_count;
    // The last two poles are kept out of the vertical extent, as the move to the width added above
    // is no part of the shape.
    int span_end = pc >= 3 ? pc - 3 : 0;
    h->ymin = h->ymax = pc > 0 ? h->pole[0].gy : 0;
    for (int i = 0; i <= span_end && i < pc; i++) {
        h->ymin = std::min(h->ymin, h->pole[i].gy);
        h->ymax = std::max(h->ymax, h->pole[i].gy);
    }
    h->ymid = (t1_glyph_space_coord)(((std::int64_t)h->ymin + h->ymax) / 2);
    int last_pole = pc - 1;
    if (pc >= 2 && h->pole[pc - 2].type == closepath)
        last_pole = pc - 3;
    if (pc > 1) {
        remove_unfitted_hints(h);
        normalise_ranges(h, last_pole);
    }
    // Without hinting the outline still has to be written, and the contour directions are set
    // first here as well.
    if (h->disable_hinting || (!h->grid_fit_x && !h->grid_fit_y)) {
        if (pc > 0) {
            if (h->fix_contour_sign)
                t1_hinter__fix_contour_signs(h);
            return t1_hinter__export(h);
        }
        return 0;
    }
    if (h->hint_count > 0) {
        if (h->font_type == 1) {
            // A negative primary count means that no limit was set, and all ranges are treated.
            int n = h->primary_hint_count < 0
                        ? h->hint_range_count
                        : std::min(h->primary_hint_count, h->hint_range_count);
            // A dot section's range names its own contour; only stem ranges
            // are widened to the whole glyph.
            for (int r = 0; r < n; r++) {
                if (is_dot_range(h, r))
                    continue;
                h->hint_range[r].beg_pole = 0;
                h->hint_range[r].end_pole = std::max(pc - 3, 0);
            }
        } else {
            for (int r = 0; r < h->hint_range_count; r++)
                if (h->hint_range[r].end_pole == -1)
                    h->hint_range[r].end_pole = std::max(pc - 2, 0);
        }
    }
    t1_hinter__compute_real_boundaries(h);
    for (int hv = 0; hv < 2; hv++)
        if ((code = t1_hinter_compute_stem_snap_range_hv(h, hv)) < 0)
            return code;
    // The order matters: align_stem_poles only copies each hint's ag0 and ag1 to the poles, so
    // these must be final before it. The dot step reads the marks it leaves on the poles, and
    // interpolation needs all fixed poles in place.
    t1_hinter__align_stem_edges(h);
    t1_hinter__align_common_edges(h);
    t1_hinter__compute_opposite_stem_coords(h);
    if ((code = t1_hinter__align_stem_poles(h)) < 0)
        return code;
    t1_hinter__process_dotsections(h);
    t1_hinter__interpolate_other_poles(h);
    if (pc > 0) {
        // Reversing comes after interpolation and moves whole pole records, so the aligned
        // positions stay with their poles. Nesting is judged by the original coordinates and does
        // not depend on hinting.
        if (h->fix_contour_sign)
            t1_hinter__fix_contour_signs(h);
        return t1_hinter__export(h);
    }
    return 0;
}

int t1_hinter__endglyph(t1_hinter *h)
{
    // The steps return from many places, so the release is done here once for success and failure
    // alike, and the code is kept across it.
    int code = endglyph_steps(h);
    t1_hinter__release(h);
    return code;
}
