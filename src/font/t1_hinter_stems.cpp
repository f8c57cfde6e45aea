// Where each stem edge goes: alignment zones with their overshoot rules, the
// font's standard stem widths, whole-pixel widths and the pixel grid.
#include <algorithm>
#include <climits>
#include <cmath>

#include "font/t1_hinter.h"
#include "font/t1_hinter_internal.h"

// Turns the font's zone and stem-width tables into fixed-point limits and uses them to give both
// edges of each stem hint a fitted coordinate. The tables come first, since the snap choice and
// the real-edge flags are derived from them and from the poles. Edge alignment then walks the
// poles in each hint's ranges and stores the best candidate per edge in ag0/ag1, with its kind in
// aligned0/aligned1 and its slope in q0/q1. The common-edge pass makes stems that share an edge
// agree on it, and the last pass recomputes the weaker edge from the stronger one plus the rounded
// width. All results stay in the hint records; no pole is moved here.
static t1_glyph_space_coord float_to_glyph(double v)
{
    // Glyph space has 8 fraction bits, so 10.5 becomes 2688.
    v *= 256;
    if (!std::isfinite(v))
        return 0;
    // The clamp in doubles must come before the cast, because converting a double outside the
    // 64-bit range is undefined.
    return t1_clamp_glyph((std::int64_t)std::clamp(v, -4.0e9, 4.0e9));
}

// ---- Zones and stem-snap tables -------------------------------------------

int t1_hinter__set_alignment_zones(t1_hinter *h, const float *values, int count, int type,
                                   bool family)
{
    // Values are taken as pairs, so an odd last value is ignored. The fuzz is built into y_min and
    // y_max here, so blue_fuzz has to be set before this call.
    int pairs = count / 2;
    if (!family) {
        int code = t1_hinter__ensure(h, &h->zone, h->zone0, &h->max_zone, h->zone_count + pairs,
                                     std::max(6, count), "t1_hinter zone array");
        if (code < 0)
            return code;
    }
    for (int i = 0; i < pairs; i++) {
        t1_glyph_space_coord y0 = float_to_glyph(values[2 * i]);
        t1_glyph_space_coord y1 = float_to_glyph(values[2 * i + 1]);
        t1_glyph_space_coord lo = std::min(y0, y1), hi = std::max(y0, y1);
        t1_zone z;
        z.type = type;
        z.y_min = t1_clamp_glyph((std::int64_t)lo - h->blue_fuzz);
        z.y_max = t1_clamp_glyph((std::int64_t)hi + h->blue_fuzz);
        // The flat position is the zone edge nearest the glyph's body: the upper one for a bottom
        // zone, the lower one for a top zone. The opposite edge is the overshoot limit. A top pair
        // 700, 715 gives y = 700 and overshoot_y = 715, each times 256.
        z.y = type == t1_zone_bottom ? hi : lo;
        z.overshoot_y = type == t1_zone_bottom ? lo : hi;
        // The import limit has to cover the widened zone as well, not just the two values given.
        t1_hinter__import(h, std::max(std::llabs(z.y_min), std::llabs(z.y_max)));
        if (!family) {
            h->zone[h->zone_count++] = z;
            continue;
        }
        // A family zone replaces the font's zones it matches within rounding.
        for (int j = 0; j < h->zone_count; j++) {
            // Family zones are never appended, so they act only on zones already stored and must
            // be set after the font's own. Both the flat and the overshoot position have to lie
            // within 1.0 after scaling.
            t1_zone &fz = h->zone[j];
            double dy = std::fabs((double)fz.y - z.y) * h->heigt_transform_coef;
            double dov = std::fabs((double)fz.overshoot_y - z.overshoot_y) *
                         h->heigt_transform_coef;
            if (dy <= 1.0 && dov <= 1.0)
                fz = z;
        }
    }
    return 0;
}

int t1_hinter__set_stem_snap(t1_hinter *h, const float *values, int count, int hv)
{
    // Index 0 holds the widths of hstem hints, measured against the pixel height; index 1 those of
    // vstem hints, against the pixel width.
    t1_glyph_space_coord P = hv == 0 ? h->pixel_gh : h->pixel_gw;
    if (P == 0 || count <= 0)
        return 0;
    // The spread is read from the first and last value as passed, before the sort. If it fits in
    // one pixel the table is left as it was: with a pixel of 1280, widths 80 and 84 differ by 1024
    // and are not stored.
    if (count > 1 && (std::int64_t)float_to_glyph((double)values[count - 1] - values[0]) <= P)
        return 0;
    int step = std::max(12, count);
    int code = t1_hinter__ensure(h, &h->stem_snap[hv], h->stem_snap0[hv], &h->max_stem_snap[hv],
                                 count, step, "t1_hinter stem_snap array");
    if (code < 0)
        return code;
    // Both directions share this vote array. Growing it here lets the vote count index it by any
    // width without a check of its own.
    code = t1_hinter__ensure(h, &h->stem_snap_vote, h->stem_snap_vote0, &h->max_stem_snap_vote,
                             count, step, "t1_hinter stem_snap_vote array");
    if (code < 0)
        return code;
    t1_glyph_space_coord *t = h->stem_snap[hv];
    for (int i = 0; i < count; i++)
        t[i] = float_to_glyph(values[i]);
    // Ascending order is needed twice: std::unique drops only adjacent duplicates, and the vote
    // code treats matching widths as one contiguous index range.
    std::sort(t, t + count);
    h->stem_snap_count[hv] = (int)(std::unique(t, t + count) - t);
    return 0;
}

// ---- Stem boundaries ---------------------------------------------------------

bool t1_hinter__is_stem_boundary_near(const t1_hinter *h, const t1_hint *hint,
                                      t1_glyph_space_coord g, int boundary)
{
    std::int64_t e = boundary ? hint->g1 : hint->g0;
    return std::llabs((std::int64_t)g - e) <= h->blue_fuzz;
}

// The transversal and longitudinal parts of a vector across a stem, in whole units.
static void stem_parts(const t1_hint *hint, std::int64_t dx, std::int64_t dy, std::int64_t *n,
                       std::int64_t *t)
{
    // Across an hstem is y and along it is x; a vstem swaps them. For an hstem, dx = 2560 and dy =
    // 256 give n = 1 and t = 10.
    std::int64_t ax = std::llabs(dx >> 8), ay = std::llabs(dy >> 8);
    *n = hint->type == hstem ? ay : ax;
    *t = hint->type == hstem ? ax : ay;
}

// Returns 1 if the pole lies on the g0 edge, 2 for g1, and 0 if it is on neither or if no adjacent
// segment runs more along the stem than across it. The quality is the slope in percent, lower
// being better, and is meaningful only with a nonzero result.
int t1_hinter__is_stem_hint_applicable(const t1_hinter *h, const t1_hint *hint, int pole_index,
                                       int *quality)
{
    const t1_pole &p = h->pole[pole_index];
    t1_glyph_space_coord t = hint->type == hstem ? p.gy : p.gx;
    // g0 is tested first, so a pole within the fuzz of both edges counts as being on g0.
    int result = t1_hinter__is_stem_boundary_near(h, hint, t, 0)   ? 1
                 : t1_hinter__is_stem_boundary_near(h, hint, t, 1) ? 2
                                                                   : 0;
    if (result == 0)
        return 0;
    int best = INT_MAX;
    bool any = false;
    // Neighbours may be off-curve poles, in which case the segment tested is the curve's tangent
    // at this pole.
    const int neighbours[2] = {t1_prev_pole(h, pole_index), t1_next_pole(h, pole_index)};
    for (int k = 0; k < 2; k++) {
        const t1_pole &q = h->pole[neighbours[k]];
        std::int64_t dx = (std::int64_t)q.gx - p.gx, dy = (std::int64_t)q.gy - p.gy, n, tt;
        stem_parts(hint, dx, dy, &n, &tt);
        if ((dx == 0 && dy == 0) || !(n < tt) || !(n / 10 <= tt / 9))
            continue;
        // The test above has ensured n < tt, so tt is at least 1 here. A segment 40 units long
        // that drifts by 3 scores 300 / 40 = 7.
        int qual = (int)(n * 100 / tt);
        if (k == 0 && qual == 0) {
            *quality = 0;
            return result;
        }
        any = true;
        best = std::min(best, qual);
    }
    *quality = best;
    return any ? result : 0;
}

// Calls f(pole index) for every on-curve pole of every range of the hint.
template <class F>
static void for_range_poles(const t1_hinter *h, const t1_hint &hint, F f)
{
    // Ranges form a linked list by index, ended by a negative one. end_pole is inclusive, hence
    // the separate check against pole_count.
    for (int r = hint.range_index; r >= 0; r = h->hint_range[r].next) {
        const t1_hint_range &range = h->hint_range[r];
        for (int i = std::max(range.beg_pole, 0); i <= range.end_pole && i < h->pole_count; i++)
            if (h->pole[i].type == oncurve)
                f(i);
    }
}

// Sets b0 or b1 once some on-curve pole really lies on that edge. Flags are only raised, never
// cleared. Edge alignment fits a stem by its width only when both are set, so this has to run
// before it.
void t1_hinter__compute_real_boundaries(t1_hinter *h)
{
    for (int k = 0; k < h->hint_count; k++) {
        t1_hint &hint = h->hint[k];
        if (hint.type != hstem && hint.type != vstem)
            continue;
        for_range_poles(h, hint, [&](int i) {
            int q;
            int r = t1_hinter__is_stem_hint_applicable(h, &hint, i, &q);
            if (r == 1)
                hint.b0 = true;
            else if (r == 2)
                hint.b1 = true;
        });
    }
}

// ---- Stem widths -------------------------------------------------------------

int t1_hinter_compute_stem_snap_range_hv(t1_hinter *h, int hv)
{
    // With no width or just one there is nothing to vote on, and the hints keep the indices they
    // had.
    int count = h->stem_snap_count[hv];
    if (count <= 1)
        return 0;
    const t1_glyph_space_coord *snap = h->stem_snap[hv];
    std::int64_t P = hv == 0 ? h->pixel_gh : h->pixel_gw;
    int type = hv == 0 ? hstem : vstem;
    int *votes = h->stem_snap_vote;
    std::fill(votes, votes + count, 0);
    for (int k = 0; k < h->hint_count; k++) {
        t1_hint &hint = h->hint[k];
        if (hint.type != type)
            continue;
        std::int64_t w = std::llabs((std::int64_t)hint.g1 - hint.g0);
        // First pass: each stem votes for all the standard widths that differ from its own by less
        // than a pixel. An empty range is stored as 0..-1, so that the vote loop does nothing.
        int first = -1, last = -1;
        for (int s = 0; s < count; s++)
            if (snap[s] >= w - P + 1 && snap[s] <= w + P - 1) {
                if (first < 0)
                    first = s;
                last = s;
            }
        if (first < 0) {
            first = 0;
            last = -1;
        }
        hint.stem_snap_index0 = first;
        hint.stem_snap_index1 = last;
        for (int s = first; s <= last; s++)
            votes[s]++;
    }
    // The choice needs a second pass because the votes are complete only after all stems have been
    // counted.
    for (int k = 0; k < h->hint_count; k++) {
        t1_hint &hint = h->hint[k];
        if (hint.type != type)
            continue;
        if (hint.stem_snap_index1 < hint.stem_snap_index0) {
            // From here on stem_snap_index0 no longer starts a range: it is the chosen width, or
            // -1 for none, which is how the width rounding reads it.
            hint.stem_snap_index0 = -1;
            continue;
        }
        // Taking off a fifth of a pixel tilts the distance test towards narrower widths.
        std::int64_t w = std::llabs((std::int64_t)hint.g1 - hint.g0) - P / 5;
        int best = -1, best_votes = -1;
        std::int64_t best_dist = INT64_MAX;
        for (int s = hint.stem_snap_index0; s <= hint.stem_snap_index1; s++) {
            std::int64_t d = std::llabs(w - snap[s]);
            // A later width takes over if it has more votes or is nearer. With P = 1280 and a stem
            // of 20480, w is 20224; widths 19968 and 20992 are 256 and 768 away. Votes 1 and 3
            // pick the second, votes 3 and 1 keep the first.
            if (votes[s] > best_votes || d < best_dist) {
                best = s;
                best_votes = votes[s];
                best_dist = d;
            }
        }
        hint.stem_snap_index0 = best;
    }
    return 0;
}

// Expects a non-negative width and leaves it alone when keep_stem_width is off or the pixel size
// is zero. Otherwise the result is a whole number of pixels and at least one.
void t1_hinter__align_stem_width(const t1_hinter *h, t1_glyph_space_coord *pw, const t1_hint *hint)
{
    std::int64_t P = hint->type == hstem ? h->pixel_gh : h->pixel_gw;
    if (!h->keep_stem_width || P == 0)
        return;
    int hv = hint->type == hstem ? 0 : 1;
    std::int64_t w = *pw;
    int idx = hint->stem_snap_index0;
    if (idx >= 0 && idx < h->stem_snap_count[hv]) {
        std::int64_t s = h->stem_snap[hv][idx];
        // The window is lopsided: a standard width may be up to 70% of a pixel narrower than the
        // stem, but only 35% wider.
        if (w - P * 70 / 100 <= s && s <= w + P * 35 / 100)
            w = s;
    }
    // With P = 1000, 2300 goes to 2000, 2600 to 3000, and 400 to 1000, because anything under a
    // pixel is raised to one. An exact multiple of at least one pixel stays put.
    std::int64_t m = w % P;
    if (w < P || m >= P / 2)
        w = w + P - m;
    else
        w = w - m;
    *pw = t1_clamp_glyph(w);
}

// ---- The pixel grid ----------------------------------------------------------

void t1_hinter__align_to_grid__general(const t1_hinter *h, std::int64_t unit,
                                       t1_glyph_space_coord gx, t1_glyph_space_coord gy,
                                       std::int64_t *pdx, std::int64_t *pdy)
{
    // Negating the shift count makes this a left shift for positive log2 values, so the grid step
    // is unit times that power of two.
    std::int64_t sx = t1_shift(unit, -h->log2_pixels_x), sy = t1_shift(unit, -h->log2_pixels_y);
    std::int64_t ox, oy;
    t1_hinter__g2o(h, gx, gy, &ox, &oy);
    // The grid belongs to the output, so the glyph's origin must be added before the remainder is
    // taken.
    ox += h->orig_ox;
    oy += h->orig_oy;
    auto off = [](std::int64_t v, std::int64_t step) -> std::int64_t {
        if (step <= 0)
            return 0;
        // The remainder has the sign of v, so both halves need folding. With a step of 4096, 3000
        // gives -1096 and -3000 gives 1096; subtracting the offset lands on the nearest grid line.
        std::int64_t r = v % step;
        return r > step / 2 ? r - step : r < -step / 2 ? r + step : r;
    };
    *pdx = off(ox, sx);
    *pdy = off(oy, sy);
}

// Subtracts a hinter-space offset from a glyph point and rounds to multiples of 16, a sixteenth of
// a unit, with halves going down: 104 becomes 96, 105 becomes 112. An axis without grid fitting
// keeps its value, unrounded.
void t1_hinter__align_to_grid__final(const t1_hinter *h, t1_glyph_space_coord *px,
                                     t1_glyph_space_coord *py, std::int64_t dx, std::int64_t dy)
{
    std::int64_t gx, gy;
    t1_hinter__o2g(h, dx, dy, &gx, &gy);
    if (h->grid_fit_x)
        *px = t1_clamp_glyph(((std::int64_t)*px - gx + 7) & ~(std::int64_t)15);
    if (h->grid_fit_y)
        *py = t1_clamp_glyph(((std::int64_t)*py - gy + 7) & ~(std::int64_t)15);
}

void t1_hinter__align_to_grid(const t1_hinter *h, std::int64_t unit, t1_glyph_space_coord *px,
                              t1_glyph_space_coord *py)
{
    // Without a positive unit the point is not even rounded to sixteenths.
    if (unit <= 0)
        return;
    std::int64_t dx, dy;
    t1_hinter__align_to_grid__general(h, unit, *px, *py, &dx, &dy);
    t1_hinter__align_to_grid__final(h, px, py, dx, dy);
}

// ---- Edge alignment ----------------------------------------------------------

static bool zone_capture(t1_hinter *h, int i, int *kind, t1_glyph_space_coord *refx,
                         t1_glyph_space_coord *refy)
{
    const t1_pole &p = h->pole[i];
    int pi = t1_prev_pole(h, i), ni = t1_next_pole(h, i);
    const t1_pole &prev = h->pole[pi], &next = h->pole[ni];
    std::int64_t y = p.gy;
    auto flat = [&](const t1_pole &q) {
        // Flat means a rise within the fuzz or within a tenth of the horizontal distance,
        // whichever is larger.
        return std::llabs((std::int64_t)q.gy - y) <=
               std::max<std::int64_t>(h->blue_fuzz, std::llabs((std::int64_t)q.gx - p.gx) / 10);
    };
    bool next_flat = flat(next), prev_flat = flat(prev);
    bool top_ext = prev.gy < y && next.gy<y, bot_ext = prev.gy> y && next.gy > y;
    if (!next_flat && !prev_flat && !top_ext && !bot_ext)
        return false;
    // Between two control points the immediate neighbours may be level with the pole, so the poles
    // beyond them decide whether this is a top or a bottom.
    bool curve_point = prev.type == offcurve && next.type == offcurve;
    bool allow_top, allow_bot;
    if (!curve_point) {
        allow_top = top_ext || !bot_ext;
        allow_bot = bot_ext || !top_ext;
    } else {
        const t1_pole &p2 = h->pole[t1_prev_pole(h, pi)], &n2 = h->pole[t1_next_pole(h, ni)];
        allow_top = top_ext || (y >= p2.gy && y >= n2.gy);
        allow_bot = bot_ext || (y <= p2.gy && y <= n2.gy);
    }
    for (int z = 0; z < h->zone_count; z++) {
        const t1_zone &zone = h->zone[z];
        bool top = zone.type == t1_zone_top;
        // The pole's own y is tested, not the reference, which may be a segment's midpoint. The
        // first zone that fits wins, so zone order matters.
        if (!(top ? allow_top : allow_bot) || y < zone.y_min || y > zone.y_max)
            continue;
        if (!next_flat && !prev_flat && !(top_ext && top) && !(bot_ext && !top))
            return false;
        std::int64_t ay = *refy;
        if (h->suppress_overshoots) {
            ay = zone.y;
        } else {
            // d is how far the pole goes past the flat position. For a top zone at 1000 with T =
            // 300, a corner at 1200 drops to 1000, while 1400 is pushed out to 1600 so that the
            // overshoot shows. Other distances, and curve points below T, keep the reference y.
            std::int64_t d = top ? y - zone.y : zone.y - y, T = h->overshoot_threshold;
            if (!curve_point && d < T)
                ay = zone.y;
            else if (T < d && d < 2 * T)
                ay = top ? zone.y + 2 * T : zone.y - 2 * T;
        }
        *kind = top ? topzone : botzone;
        *refy = t1_clamp_glyph(ay);
        t1_hinter__align_to_grid(h, h->g2o_fraction, refx, refy);
        return true;
    }
    return false;
}

// Places the reference point from the stem's other edge and its rounded width.
static void align_stem(t1_hinter *h, const t1_hint &hint, t1_glyph_space_coord *refx,
                       t1_glyph_space_coord *refy, bool near0)
{
    bool hs = hint.type == hstem;
    t1_glyph_space_coord ox = *refx, oy = *refy;
    (hs ? oy : ox) = near0 ? hint.g1 : hint.g0;
    // The signed distance from the reference edge to the other one; its sign later tells which way
    // the stem grows.
    std::int64_t w0 = hs ? (std::int64_t)oy - *refy : (std::int64_t)ox - *refx;
    std::int64_t o_r[2], o_p[2];
    t1_hinter__align_to_grid__general(h, h->g2o_fraction, *refx, *refy, &o_r[0], &o_r[1]);
    t1_hinter__align_to_grid__general(h, h->g2o_fraction, ox, oy, &o_p[0], &o_p[1]);
    t1_glyph_space_coord w1 = t1_clamp_glyph(std::llabs(w0));
    t1_hinter__align_stem_width(h, &w1, &hint);
    std::int64_t rat = hs ? h->heigt_transform_coef_rat : h->width_transform_coef_rat;
    // c is the change in width caused by rounding, carried into hinter space. It is negated when
    // the glyph axis runs backwards there, and again when the other edge lies on the negative
    // side.
    std::int64_t c = t1_mul_shift((std::int64_t)w1 - std::llabs(w0), rat, 12);
    const fraction_matrix &m = h->ctmf;
    bool backwards = hs ? (h->transposed ? m.xy : m.yy) < 0 : (h->transposed ? m.yx : m.xx) < 0;
    if (backwards)
        c = -c;
    if (w0 < 0)
        c = -c;
    int axis = hs ? (h->transposed ? 0 : 1) : (h->transposed ? 1 : 0);
    // Either edge can go on the grid while the other follows at the rounded width; the choice that
    // moves the stem's centre less wins. With offsets 400 and 100 and c = 100, the sums are 300
    // and 700, so the other edge is fitted. The reference offset becomes 200: it moves by -200,
    // the other edge by -100, and the width grows by 100.
    if (std::llabs(2 * o_p[axis] + c) < std::llabs(2 * o_r[axis] - c))
        o_r[axis] = o_p[axis] + c;
    t1_hinter__align_to_grid__final(h, refx, refy, o_r[0], o_r[1]);
}

// Whether the vector from pole a to pole b runs along the stem.
static bool along_stem(const t1_hinter *h, const t1_hint &hint, int a, int b)
{
    const t1_pole &p = h->pole[a], &q = h->pole[b];
    std::int64_t dx = (std::int64_t)q.gx - p.gx, dy = (std::int64_t)q.gy - p.gy, n, t;
    if (dx == 0 && dy == 0)
        return false;
    stem_parts(&hint, dx, dy, &n, &t);
    // Much stricter than the applicability test: integer division means that below 1000 units of
    // length no drift is allowed at all, and 2000 units allow 2.
    return n < t && n <= t / 1000;
}

// Handles one pole on a stem edge; returns the last pole of its run along
// the stem.
static int align_edge_pole(t1_hinter *h, t1_hint &hint, int i, int q)
{
    bool hs = hint.type == hstem;
    const t1_pole p = h->pole[i];
    auto T = [hs](const t1_pole &a) { return (std::int64_t)(hs ? a.gy : a.gx); };
    auto L = [hs](const t1_pole &a) { return (std::int64_t)(hs ? a.gx : a.gy); };
    int ni = t1_next_pole(h, i);
    t1_glyph_space_coord refx = p.gx, refy = p.gy;
    if (h->pole[ni].type != offcurve) {
        const t1_pole &nx = h->pole[ni];
        std::int64_t n, t;
        stem_parts(&hint, (std::int64_t)nx.gx - p.gx, (std::int64_t)nx.gy - p.gy, &n, &t);
        // For a nearly parallel straight segment the midpoint stands in for the pole, so that a
        // slight tilt is averaged out.
        if (n * 100 < t && t > 0) {
            refx = (t1_glyph_space_coord)(((std::int64_t)p.gx + nx.gx) / 2);
            refy = (t1_glyph_space_coord)(((std::int64_t)p.gy + nx.gy) / 2);
        }
    }
    // Kept from before any movement, since the edge tests and the shift below both need the
    // original reference position.
    const t1_glyph_space_coord ref_t = hs ? refy : refx;
    int kind = unaligned;
    if (hint.side_mask != 3)
        kind = (hint.side_mask & 2) ? topzone : botzone;
    else if (h->autohinting && hs && p.gy == hint.g0)
        kind = hint.g1 < hint.g0 ? topzone : botzone;
    // Must be evaluated before zone capture, which may overwrite kind.
    bool both_real = kind == unaligned && hint.b0 && hint.b1;
    bool captured = hs && zone_capture(h, i, &kind, &refx, &refy);
    bool near0 = t1_hinter__is_stem_boundary_near(h, &hint, ref_t, 0);
    bool near1 = t1_hinter__is_stem_boundary_near(h, &hint, ref_t, 1);
    if (!captured) {
        // A reference within the fuzz of both edges or of neither is only
        // put on the grid.
        if (both_real && h->g2o_fraction > 0 && near0 != near1)
            align_stem(h, hint, &refx, &refy, near0);
        else
            t1_hinter__align_to_grid(h, h->g2o_fraction, &refx, &refy);
    }
    // Only the shift of the reference is applied to the pole's own coordinate: a pole at 1000
    // whose reference goes from 1010 to 1040 yields 1030.
    std::int64_t value = T(p) + ((hs ? refy : refx) - (std::int64_t)ref_t);
    int k = kind != unaligned ? kind : aligned;
    bool edge0 = std::llabs((std::int64_t)hint.g0 - T(p)) <
                 std::llabs((std::int64_t)hint.g1 - T(p));
    int &ekind = edge0 ? hint.aligned0 : hint.aligned1;
    int &equal = edge0 ? hint.q0 : hint.q1;
    // A candidate needs a kind at least as strong and a strictly lower slope. On equal slopes the
    // earlier pole stays, and after a slope of 0 nothing replaces it.
    if (k >= ekind && q < equal) {
        (edge0 ? hint.ag0 : hint.ag1) = t1_clamp_glyph(value);
        ekind = k;
        equal = q;
    }
    // The run of segments along the stem from this pole.
    int a = i, guard = h->pole_count;
    // Both the next pole and the next on-curve pole must run along the stem, so a curve that
    // bulges away ends the run. The guard and the return to i stop the walk on a contour that lies
    // wholly along the stem.
    while (guard-- > 0) {
        int n1 = t1_next_pole(h, a), nn = n1;
        while (h->pole[nn].type == offcurve && nn != a)
            nn = t1_next_pole(h, nn);
        if (!along_stem(h, hint, a, n1) || !along_stem(h, hint, a, nn))
            break;
        a = nn;
        if (a == i)
            break;
    }
    int pv = t1_prev_pole(h, i), na = t1_next_pole(h, a);
    // A control point next to either end of the run is included, so a curve's tangent adds to the
    // edge length.
    const t1_pole &start = h->pole[pv].type == oncurve ? h->pole[i] : h->pole[pv];
    const t1_pole &end = h->pole[na].type == oncurve ? h->pole[a] : h->pole[na];
    std::int64_t extent = std::llabs(L(end) - L(start));
    int &blen = edge0 ? hint.boundary_length0 : hint.boundary_length1;
    // Capped at half of INT_MAX so that the sum always fits an int.
    blen = (int)std::min<std::int64_t>((std::int64_t)blen + extent, INT_MAX / 2);
    return a;
}

void t1_hinter__align_stem_edges(t1_hinter *h)
{
    for (int k = 0; k < h->hint_count; k++) {
        t1_hint &hint = h->hint[k];
        if (hint.type != hstem && hint.type != vstem)
            continue;
        hint.boundary_length0 = hint.boundary_length1 = 0;
        for (int r = hint.range_index; r >= 0; r = h->hint_range[r].next) {
            const t1_hint_range range = h->hint_range[r];
            for (int i = std::max(range.beg_pole, 0); i <= range.end_pole && i < h->pole_count;
                 i++) {
                int type = h->pole[i].type;
                // Off-curve poles are skipped as starting points; they count only as neighbours of
                // on-curve ones.
                if (type == offcurve || type == closepath)
                    continue;
                int q;
                if (t1_hinter__is_stem_hint_applicable(h, &hint, i, &q) == 0)
                    continue;
                int a = align_edge_pole(h, hint, i, q);
                // A run that wrapped past the contour's start ends at a lower index. Continuing
                // from there would visit the same poles again, so the rest of this range is
                // dropped.
                if (a < i)
                    break;
                i = a;
            }
        }
    }
}

void t1_hinter__align_common_edges(t1_hinter *h)
{
    for (int side = 0; side < 2; side++) {
        for (int i = 0; i < h->hint_count; i++) {
            const t1_hint &hi = h->hint[i];
            // Only stems whose two edges are equally strong, and stronger than weak, start a
            // merge; in the others one edge already dominates.
            if ((hi.type != hstem && hi.type != vstem) || hi.aligned0 != hi.aligned1 ||
                hi.aligned0 <= weak)
                continue;
            t1_glyph_space_coord g = side ? hi.g1 : hi.g0;
            int best_kind = side ? hi.aligned1 : hi.aligned0;
            t1_glyph_space_coord best_value = side ? hi.ag1 : hi.ag0;
            int count = 0;
            for (int j = 0; j < h->hint_count; j++) {
                const t1_hint &hj = h->hint[j];
                if (j == i || hj.type != hi.type || (side ? hj.g1 : hj.g0) != g)
                    continue;
                count++;
                int kj = side ? hj.aligned1 : hj.aligned0;
                // Strictly greater, so on a tie this stem's own value is the one given to all the
                // others.
                if (kj > best_kind) {
                    best_kind = kj;
                    best_value = side ? hj.ag1 : hj.ag0;
                }
            }
            if (count == 0)
                continue;
            for (int j = 0; j < h->hint_count; j++) {
                t1_hint &hj = h->hint[j];
                if (hj.type != hi.type || (side ? hj.g1 : hj.g0) != g)
                    continue;
                (side ? hj.aligned1 : hj.aligned0) = best_kind;
                (side ? hj.ag1 : hj.ag0) = best_value;
                // Marking the opposite edge weak breaks the tie between the two edges, so the
                // opposite-edge pass keeps the shared coordinate and moves the other one.
                int &other = side ? hj.aligned0 : hj.aligned1;
                if (other == aligned)
                    other = weak;
            }
        }
    }
}

// Keeps one edge of each stem and overwrites the other, even if it was aligned too, so the final
// width is the one from the width rounding. It must come last, after the kinds are settled.
void t1_hinter__compute_opposite_stem_coords(t1_hinter *h)
{
    for (int i = 0; i < h->hint_count; i++) {
        t1_hint &hint = h->hint[i];
        if (hint.type != hstem && hint.type != vstem)
            continue;
        std::int64_t d = (std::int64_t)hint.g1 - hint.g0;
        t1_glyph_space_coord aw = t1_clamp_glyph(std::llabs(d));
        t1_hinter__align_stem_width(h, &aw, &hint);
        // The sign is restored because g1 may lie below g0; w always leads from g0 to g1.
        std::int64_t w = d < 0 ? -(std::int64_t)aw : aw;
        bool keep0;
        if (hint.aligned1 < hint.aligned0)
            keep0 = true;
        else if (hint.aligned0 < hint.aligned1)
            keep0 = false;
        else if (hint.aligned0 == topzone || hint.aligned1 == topzone)
            keep0 = w <= 0;
        else if (hint.aligned0 == botzone || hint.aligned1 == botzone)
            keep0 = w >= 0;
        else {
            bool less_moved0 = std::llabs((std::int64_t)hint.ag0 - hint.g0) <
                               std::llabs((std::int64_t)hint.g1 - hint.ag1);
            if (hint.type == vstem) {
                keep0 = less_moved0;
            } else {
                std::int64_t m = std::min(std::llabs((std::int64_t)hint.g0 - h->ymid),
                                          std::llabs((std::int64_t)hint.g1 - h->ymid));
                // Near the glyph's middle the edge that moved less stays. Farther out the position
                // decides: with ymin 0, ymax 700 and ymid 350, a stem from 660 to 700 is 310 away,
                // more than 140, and its centre is above the middle, so g1 is kept.
                if (m <= ((std::int64_t)h->ymax - h->ymin) / 5)
                    keep0 = less_moved0;
                else
                    keep0 = (std::int64_t)h->ymid >= ((std::int64_t)hint.g0 + hint.g1) / 2;
            }
        }
        if (keep0)
            hint.ag1 = t1_clamp_glyph(hint.ag0 + w);
        else
            hint.ag0 = t1_clamp_glyph(hint.ag1 - w);
    }
}
