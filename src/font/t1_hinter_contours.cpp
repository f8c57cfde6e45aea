// Contour directions of fonts that are not resources: contours nested in
// others are made to alternate in direction with their depth, so that holes
// stay open under the nonzero rule. Anything but a clean nesting of separate
// contours is left alone.
#include <algorithm>
#include <cmath>
#include <utility>

#include "font/t1_hinter.h"
#include "font/t1_hinter_internal.h"

namespace {

// The value is compared with ==, so it has to be passed on unchanged and tested on single angles,
// not on sums. A real angle cannot reach it: one chord turns by at most pi, and a curve cut to
// depth 10 has 512 chords.
constexpr double undefined_angle = -100000;
// This sizes the fixed arrays in fix_part, which leaves a part with more contours untouched.
constexpr int max_part_contours = 5;

struct pt {
    std::int64_t x, y;
};

// Integer division drops the fraction toward zero, so the middle of 0 and 3 is 1 and that of 0 and
// -3 is -1.
pt mid(pt a, pt b) { return pt{(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// The angle from a to b seen from the origin; undefined when the origin lies
// on the segment from a to b (an end point, or between them on the line).
double vector_angle(pt a, pt b)
{
    // The products are taken in 128 bits so that the zero tests below are exact; only atan2 works
    // on rounded values.
    __int128 cross = (__int128)a.x * b.y - (__int128)a.y * b.x;
    __int128 dot = (__int128)a.x * b.x + (__int128)a.y * b.y;
    if (cross == 0 && dot <= 0)
        return undefined_angle;
    // The cross product cannot be zero here, since zero for both was answered above, so its sign
    // alone picks the quarter turn.
    if (dot == 0)
        return cross > 0 ? M_PI / 2 : -M_PI / 2;
    return std::atan2((double)cross, (double)dot);
}

// Halves a cubic by repeated midpoints. The point m is stored in both halves, so the pieces still
// join exactly although every midpoint is rounded.
void split(const pt c[4], pt l[4], pt r[4])
{
    pt a = mid(c[0], c[1]), b = mid(c[1], c[2]), d = mid(c[2], c[3]);
    pt ab = mid(a, b), bd = mid(b, d), m = mid(ab, bd);
    l[0] = c[0];
    l[1] = a;
    l[2] = ab;
    l[3] = m;
    r[0] = m;
    r[1] = bd;
    r[2] = d;
    r[3] = c[3];
}

// Needs at least one point. For the four points of a cubic the box also holds the whole curve,
// which is what lets the recursions below drop a pair by its boxes.
void box_of(const pt *p, int n, pt *lo, pt *hi)
{
    *lo = *hi = p[0];
    for (int i = 1; i < n; i++) {
        lo->x = std::min(lo->x, p[i].x);
        lo->y = std::min(lo->y, p[i].y);
        hi->x = std::max(hi->x, p[i].x);
        hi->y = std::max(hi->y, p[i].y);
    }
}

bool boxes_overlap(pt alo, pt ahi, pt blo, pt bhi)
{
    // The comparisons include equality, so boxes that only share an edge or a corner overlap and
    // touching shapes are not dropped early.
    return alo.x <= bhi.x && blo.x <= ahi.x && alo.y <= bhi.y && blo.y <= ahi.y;
}

bool same(pt a, pt b) { return a.x == b.x && a.y == b.y; }

// Gives 1 when c lies left of the direction from a to b (y up), -1 when right, and 0 when the
// three are on one line.
int orientation(pt a, pt b, pt c)
{
    __int128 v = (__int128)(b.x - a.x) * (c.y - a.y) - (__int128)(b.y - a.y) * (c.x - a.x);
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

// Only compares p with the box of the segment, so the answer means something only once orientation
// has given 0 for the three points.
bool on_segment(pt a, pt b, pt p)
{
    return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
           p.y <= std::max(a.y, b.y);
}

// Whether two segments meet, touching included, in exact arithmetic. (The
// library's small-bar test serves the filler's y sweep and does not see
// crossings of horizontal bars, so it is not used here.)
bool segments_meet(pt a0, pt a1, pt b0, pt b1)
{
    int o1 = orientation(a0, a1, b0), o2 = orientation(a0, a1, b1);
    int o3 = orientation(b0, b1, a0), o4 = orientation(b0, b1, a1);
    // This is the proper crossing, where each segment has its ends strictly on both sides of the
    // other. Any zero goes to the tests below, which also find overlaps on one line: (0,0)-(4,0)
    // and (2,0)-(6,0) give four zeros, and (2,0) lies on the first.
    if (o1 != o2 && o3 != o4 && o1 != 0 && o2 != 0 && o3 != 0 && o4 != 0)
        return true;
    return (o1 == 0 && on_segment(a0, a1, b0)) || (o2 == 0 && on_segment(a0, a1, b1)) ||
           (o3 == 0 && on_segment(b0, b1, a0)) || (o4 == 0 && on_segment(b0, b1, a1));
}

// Two lines; shared end points count as crossing.
bool lines_cross(pt a0, pt a1, pt b0, pt b1)
{
    if (same(a0, b0) || same(a0, b1) || same(a1, b0) || same(a1, b1))
        return true;
    return segments_meet(a0, a1, b0, b1);
}

// The curve (relative to the line's start) against the line from the origin to b.
bool intersect_curve_bar_rec(const pt c[4], pt b, int curve_depth, int line_depth)
{
    // Above depth 1 the control box can rule the pair out; at depth 1 the piece is replaced by its
    // chord.
    if (curve_depth > 1) {
        pt clo, chi, llo{std::min<std::int64_t>(0, b.x), std::min<std::int64_t>(0, b.y)},
            lhi{std::max<std::int64_t>(0, b.x), std::max<std::int64_t>(0, b.y)};
        box_of(c, 4, &clo, &chi);
        if (!boxes_overlap(clo, chi, llo, lhi))
            return false;
        pt l[4], r[4];
        split(c, l, r);
        // The bar is halved along with the curve only while it has depth left; after that it stays
        // whole and the curve alone is refined.
        if (line_depth < 2)
            return intersect_curve_bar_rec(l, b, curve_depth - 1, line_depth) ||
                   intersect_curve_bar_rec(r, b, curve_depth - 1, line_depth);
        // The second half takes what truncation left over, so both add up to b exactly: 7 splits
        // into 3 and 4.
        pt hb{b.x / 2, b.y / 2}, rest{b.x - hb.x, b.y - hb.y};
        // The recursion expects the bar to start at the origin, so pieces tested against the
        // second half are moved back by hb.
        auto shifted = [&](const pt s[4], pt out[4]) {
            for (int i = 0; i < 4; i++)
                out[i] = pt{s[i].x - hb.x, s[i].y - hb.y};
        };
        pt ls[4], rs[4];
        shifted(l, ls);
        shifted(r, rs);
        return intersect_curve_bar_rec(l, hb, curve_depth - 1, line_depth - 1) ||
               intersect_curve_bar_rec(ls, rest, curve_depth - 1, line_depth - 1) ||
               intersect_curve_bar_rec(r, hb, curve_depth - 1, line_depth - 1) ||
               intersect_curve_bar_rec(rs, rest, curve_depth - 1, line_depth - 1);
    }
    pt o{0, 0};
    // This test goes before the next one: a piece starting at the bar's far end answers false even
    // if it also ends at the origin. Between whole segments, segments_cross has already counted
    // shared end points.
    if (same(b, o) || same(c[0], b))
        return false;
    if (same(c[0], o) || same(c[3], o) || same(c[3], b))
        return true;
    return segments_meet(o, b, c[0], c[3]);
}

bool curve_bar(const pt c[4], pt b0, pt b1, int curve_depth)
{
    pt r[4];
    for (int i = 0; i < 4; i++)
        r[i] = pt{c[i].x - b0.x, c[i].y - b0.y};
    return intersect_curve_bar_rec(r, pt{b1.x - b0.x, b1.y - b0.y}, curve_depth,
                                   bar_samples(b1.x - b0.x, b1.y - b0.y));
}

bool intersect_curve_curve_rec(const pt a[4], const pt b[4], int da, int db)
{
    // A curve with no depth left stands as its chord. If both are spent, two lines are compared;
    // if one is, its chord becomes the bar for the other, which keeps its remaining depth.
    if (da < 2 && db < 2)
        return lines_cross(a[0], a[3], b[0], b[3]);
    if (da < 2)
        return curve_bar(b, a[0], a[3], db);
    if (db < 2)
        return curve_bar(a, b[0], b[3], da);
    pt alo, ahi, blo, bhi;
    box_of(a, 4, &alo, &ahi);
    box_of(b, 4, &blo, &bhi);
    if (!boxes_overlap(alo, ahi, blo, bhi))
        return false;
    pt al[4], ar[4], bl[4], br[4];
    split(a, al, ar);
    split(b, bl, br);
    return intersect_curve_curve_rec(al, bl, da - 1, db - 1) ||
           intersect_curve_curve_rec(al, br, da - 1, db - 1) ||
           intersect_curve_curve_rec(ar, bl, da - 1, db - 1) ||
           intersect_curve_curve_rec(ar, br, da - 1, db - 1);
}

// One segment of a contour: a line (n = 2) or a curve (n = 4).
struct segment {
    // A line fills only p[0] and p[1] and leaves the rest zero, so the end point must be read as
    // p[n - 1].
    pt p[4];
    int n;
    int first;  // the pole it starts at
};

// Calls f on each segment of contour ci, from its first pole to its
// closing pole, until f answers true; answers whether one did.
template <class F>
bool for_each_segment(const t1_hinter *h, int ci, F f)
{
    int first = t1_contour_first(h, ci), close = t1_contour_end(h, ci);
    auto P = [&](int i) { return pt{h->pole[i].gx, h->pole[i].gy}; };
    for (int i = first; i < close;) {
        segment s;
        // A curve is taken only if all its poles lie within the contour; otherwise the step is a
        // line to the next pole, so no read goes past the closing pole.
        if (h->pole[i + 1].type == offcurve && i + 3 <= close) {
            s = segment{{P(i), P(i + 1), P(i + 2), P(i + 3)}, 4, i};
            i += 3;
        } else {
            s = segment{{P(i), P(i + 1), {0, 0}, {0, 0}}, 2, i};
            i += 1;
        }
        if (f(s))
            return true;
    }
    return false;
}

// Subdivision depth, bounded so that the pairwise curve tests of huge
// coinciding curves stay within 4^10 steps.
int curve_depth(const segment &s)
{
    return std::min(10, curve_log2_samples(s.p[0].x, s.p[0].y, s.p[1].x, s.p[1].y, s.p[2].x,
                                           s.p[2].y, s.p[3].x, s.p[3].y));
}

// Sums twice the enclosed area, positive for counterclockwise contours with y up; callers use only
// the sign. A 10 by 10 square from the origin gives 0 + 100 + 100 + 0 = 200. The curve term is the
// exact integral for a cubic, not that of its chord.
double signed_area(const t1_hinter *h, int ci)
{
    double a = 0;
    auto cr = [](pt u, pt v) { return (double)u.x * (double)v.y - (double)u.y * (double)v.x; };
    for_each_segment(h, ci, [&](const segment &s) {
        const pt *p = s.p;
        if (s.n == 2)
            a += cr(p[0], p[1]);
        else
            a += (6 * cr(p[0], p[1]) + 3 * cr(p[0], p[2]) + cr(p[0], p[3]) + 3 * cr(p[1], p[2]) +
                  3 * cr(p[1], p[3]) + 6 * cr(p[2], p[3])) /
                 10;
        return false;
    });
    return a;
}

// The winding angle of contour ci around t, or undefined.
double winding_angle(const t1_hinter *h, int ci, pt t)
{
    double sum = 0;
    bool undefined = for_each_segment(h, ci, [&](const segment &s) {
        pt r[4];
        // With t moved to the origin, each segment adds the signed angle it sweeps. The total is
        // near zero when t is outside and near a full turn, either sign, when the contour goes
        // round it once.
        for (int k = 0; k < s.n; k++)
            r[k] = pt{s.p[k].x - t.x, s.p[k].y - t.y};
        double a = s.n == 2 ? vector_angle(r[0], r[1])
                            : curve_winding_angle_rec(curve_depth(s), r[0].x, r[0].y, r[1].x,
                                                      r[1].y, r[2].x, r[2].y, r[3].x, r[3].y);
        sum += a;
        return a == undefined_angle;
    });
    return undefined ? undefined_angle : sum;
}

bool segments_cross(const t1_hinter *h, const segment &a, const segment &b)
{
    pt ae = a.p[a.n - 1], be = b.p[b.n - 1];
    if (same(a.p[0], b.p[0]) || same(a.p[0], be) || same(ae, b.p[0]) || same(ae, be))
        return true;
    if (a.n == 2 && b.n == 2)
        return lines_cross(a.p[0], a.p[1], b.p[0], b.p[1]);
    // The pole index of the curve goes first, hence the swapped arguments in the next case.
    if (a.n == 4 && b.n == 2)
        return t1_hinter__intersect_curve_bar(h, a.first, b.first);
    if (a.n == 2 && b.n == 4)
        return t1_hinter__intersect_curve_bar(h, b.first, a.first);
    return intersect_curve_curve_rec(a.p, b.p, curve_depth(a), curve_depth(b));
}

void reverse_contour(t1_hinter *h, int ci)
{
    int first = t1_contour_first(h, ci), close = t1_contour_end(h, ci);
    // The first and closing poles stay in place, so poles 0 1 2 3 4 become 0 3 2 1 4. Whole
    // records move, so types and aligned positions go along, and a pair of control poles stays
    // between its two curve ends.
    std::reverse(h->pole + first + 1, h->pole + close);
}

void fix_part(t1_hinter *h, int c0, int c1)
{
    int nc = c1 - c0;
    if (nc <= 1 || nc > max_part_contours)
        return;
    pt lo[max_part_contours], hi[max_part_contours];
    for (int c = 0; c < nc; c++) {
        int first = t1_contour_first(h, c0 + c), end = t1_contour_end(h, c0 + c);
        // One empty contour gives up the whole part, as it has no pole to start the box from.
        if (end <= first)
            return;
        lo[c] = hi[c] = pt{h->pole[first].gx, h->pole[first].gy};
        for (int i = first; i < end; i++) {
            lo[c].x = std::min<std::int64_t>(lo[c].x, h->pole[i].gx);
            lo[c].y = std::min<std::int64_t>(lo[c].y, h->pole[i].gy);
            hi[c].x = std::max<std::int64_t>(hi[c].x, h->pole[i].gx);
            hi[c].y = std::max<std::int64_t>(hi[c].y, h->pole[i].gy);
        }
    }
    bool marked[max_part_contours] = {};
    // Nested contours have overlapping boxes, so a contour whose box meets no other takes no
    // further part.
    for (int a = 0; a < nc; a++)
        for (int b = a + 1; b < nc; b++)
            if (boxes_overlap(lo[a], hi[a], lo[b], hi[b]))
                marked[a] = marked[b] = true;
    int cand[max_part_contours], n = 0;
    for (int c = 0; c < nc; c++)
        if (marked[c])
            cand[n++] = c0 + c;
    if (n < 2)
        return;
    double area[max_part_contours];
    for (int k = 0; k < n; k++)
        area[k] = signed_area(h, cand[k]);
    // Candidates that already run in opposite directions leave the part as it is. A zero area does
    // not count as opposite.
    for (int k = 1; k < n; k++)
        if (area[k] * area[0] < 0)
            return;
    bool inside[max_part_contours][max_part_contours] = {};
    for (int r = 0; r < n; r++)
        for (int q = 0; q < n; q++) {
            if (r == q)
                continue;
            int f = t1_contour_first(h, cand[r]);
            double a = winding_angle(h, cand[q], pt{h->pole[f].gx, h->pole[f].gy});
            if (a == undefined_angle)
                return;
            // inside[r][q] says that the first pole of r lies within q. The sums come out near
            // zero or near whole turns, so 0.1 only has to absorb rounding.
            inside[r][q] = std::fabs(a) >= 0.1;
            // Two contours each inside the other are no nesting. As q < r, the entry for the other
            // order is already filled in.
            if (q < r && inside[r][q] && inside[q][r])
                return;
        }
    // Completes the relation: if a is in b and b in c, a is in c. Without this a missing pair
    // would make the depth count too small.
    for (bool changed = true; changed;) {
        changed = false;
        for (int a = 0; a < n; a++)
            for (int b = 0; b < n; b++)
                for (int c = 0; c < n; c++)
                    if (inside[a][b] && inside[b][c] && !inside[a][c]) {
                        inside[a][c] = true;
                        changed = true;
                    }
    }
    int depth[max_part_contours] = {};
    bool any = false;
    for (int r = 0; r < n; r++) {
        // A contour can be inside itself only through a cycle in the completed relation, which has
        // no depth.
        if (inside[r][r])
            return;
        for (int q = 0; q < n; q++)
            if (inside[r][q]) {
                depth[r]++;
                any = true;
            }
    }
    if (!any)
        return;
    // One pole inside does not prove that the whole contour is, so each nested pair must also have
    // no segments that meet.
    for (int a = 0; a < n; a++)
        for (int b = 0; b < n; b++) {
            if (a >= b || !(inside[a][b] || inside[b][a]))
                continue;
            bool cross = for_each_segment(h, cand[a], [&](const segment &sa) {
                return for_each_segment(
                    h, cand[b], [&](const segment &sb) { return segments_cross(h, sa, sb); });
            });
            if (cross)
                return;
        }
    // Reversal comes after every early return, so a part is either fully set or untouched. Even
    // depths end up with positive area and odd ones with negative: for an outer area of 200 and a
    // hole of 50, only the hole is reversed.
    for (int k = 0; k < n; k++)
        if ((depth[k] % 2 == 1 && area[k] >= 0) || (depth[k] % 2 == 0 && area[k] < 0))
            reverse_contour(h, cand[k]);
}

}  // namespace

int t1_hinter__intersect_curve_bar(const t1_hinter *h, int curve_pole, int line_pole)
{
    // Reads four poles from curve_pole and two from line_pole, so the caller must pass indices
    // that have these successors.
    auto P = [h](int i) { return pt{h->pole[i].gx, h->pole[i].gy}; };
    pt c[4] = {P(curve_pole), P(curve_pole + 1), P(curve_pole + 2), P(curve_pole + 3)};
    segment s{{c[0], c[1], c[2], c[3]}, 4, curve_pole};
    return curve_bar(c, P(line_pole), P(line_pole + 1), curve_depth(s)) ? 1 : 0;
}

double curve_winding_angle_rec(int depth, std::int64_t x0, std::int64_t y0, std::int64_t x1,
                               std::int64_t y1, std::int64_t x2, std::int64_t y2, std::int64_t x3,
                               std::int64_t y3)
{
    pt c[4] = {{x0, y0}, {x1, y1}, {x2, y2}, {x3, y3}};
    if (depth < 2)
        return vector_angle(c[0], c[3]);
    // These are the sides of the closed control polygon. If their sum is near zero, the polygon
    // does not go round the origin and the curve is taken to turn as its chord does, with no
    // further splitting.
    double a[4] = {vector_angle(c[0], c[1]), vector_angle(c[1], c[2]), vector_angle(c[2], c[3]),
                   vector_angle(c[3], c[0])};
    bool defined = true;
    // A side through the origin settles nothing about the curve itself, so the curve is split
    // instead of being called undefined.
    for (double v : a)
        defined = defined && v != undefined_angle;
    if (defined) {
        double sum = a[0] + a[1] + a[2] + a[3];
        if (sum > -0.1 && sum < 0.1)
            return vector_angle(c[0], c[3]);
    }
    pt l[4], r[4];
    split(c, l, r);
    double al = curve_winding_angle_rec(depth - 1, l[0].x, l[0].y, l[1].x, l[1].y, l[2].x, l[2].y,
                                        l[3].x, l[3].y);
    if (al == undefined_angle)
        return undefined_angle;
    double ar = curve_winding_angle_rec(depth - 1, r[0].x, r[0].y, r[1].x, r[1].y, r[2].x, r[2].y,
                                        r[3].x, r[3].y);
    return ar == undefined_angle ? undefined_angle : al + ar;
}

int curve_log2_samples(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                       std::int64_t x2, std::int64_t y2, std::int64_t x3, std::int64_t y3)
{
    qx_curve_segment c{};
    c.p1 = qm_fixed_point{(fixed)x1, (fixed)y1};
    c.p2 = qm_fixed_point{(fixed)x2, (fixed)y2};
    c.pt = qm_fixed_point{(fixed)x3, (fixed)y3};
    return qx_curve_log2_samples((fixed)x0, (fixed)y0, &c, 256);
}

int bar_samples(std::int64_t dx, std::int64_t dy)
{
    // The or has the same top bit as the larger of the two lengths, and only that bit matters. For
    // dx 1000 and dy 0, 1000 >> 8 is 3, one more shift leaves 1, and the result is 2, which lets
    // the bar be halved once.
    std::int64_t m = std::llabs(dx) | std::llabs(dy);
    if (m < 256)
        return 0;
    m >>= 8;
    int k = 0;
    while (m > 1) {
        m >>= 1;
        k++;
    }
    return k + 1;
}

void t1_hinter__fix_contour_signs(t1_hinter *h)
{
    if (h->subglyph_count != 1 && h->subglyph_count != 2)
        return;
    // Each part is treated alone, so contours of different parts are never compared. The entry
    // after the last part is read as its end.
    for (int p = 0; p < h->subglyph_count; p++)
        fix_part(h, h->subglyph[p], h->subglyph[p + 1]);
}
