// Curve flattening: the level a curve needs, the exact forward-differencing
// iterator and the subdivision of a curve into a path.
//
// Sums that can exceed 32 bits for extreme coordinates are formed in 64 bits
// or modulo 2^32 (fixed_wrap_add); left shifts are done on unsigned values.
#include <cstdlib>

#include "base/errors.h"
#include "gfx/path.h"

static std::int64_t abs64(std::int64_t v) { return v < 0 ? -v : v; }

int qx_curve_log2_samples(fixed x0, fixed y0, const qx_curve_segment *pc, fixed fixed_flat)
{
    std::int64_t x03 = abs64((std::int64_t)pc->pt.x - x0);
    std::int64_t y03 = abs64((std::int64_t)pc->pt.y - y0);
    int k = 0;
    // Short curves are flattened twice as finely.
    if ((x03 | y03) < 4096)
        fixed_flat >>= 1;
    if (fixed_flat == 0) {
        std::int64_t m = x03 > y03 ? x03 : y03;
        for (k = 1; m > fixed_1;)
            k++, m >>= 1;
        return k;
    }
    std::int64_t x1 = pc->p1.x, y1 = pc->p1.y, x2 = pc->p2.x, y2 = pc->p2.y;
    std::int64_t x3 = pc->pt.x, y3 = pc->pt.y;
    std::int64_t ddx1 = abs64(x0 - 2 * x1 + x2), ddx2 = abs64(x1 - 2 * x2 + x3);
    std::int64_t ddy1 = abs64(y0 - 2 * y1 + y2), ddy2 = abs64(y1 - 2 * y2 + y3);
    std::int64_t d = (ddx1 > ddx2 ? ddx1 : ddx2) + (ddy1 > ddy2 ? ddy1 : ddy2);
    d -= d >> 2;
    // Each level divides the second differences by four.
    std::uint64_t f = (std::uint64_t)(std::int64_t)fixed_flat;
    std::uint64_t q = (f + (std::uint64_t)d - 1) / f;
    while (q > 1)
        q = (q + 3) >> 2, k++;
    return k;
}

// One sixth of the fixed range, less one, so that 6a cannot overflow.
static constexpr std::int64_t max_coeff = 357913940;

static bool coeffs(std::int64_t v0, std::int64_t v1, std::int64_t v2, std::int64_t v3, fixed *pa,
                   fixed *pb, fixed *pc)
{
    std::int64_t c = 3 * (v1 - v0);
    std::int64_t b = 3 * (v2 - v1) - c;
    std::int64_t a = v3 - b - c - v0;
    *pa = (fixed)a;
    *pb = (fixed)b;
    *pc = (fixed)c;
    return a >= -max_coeff && a <= max_coeff && b >= -max_coeff && b <= max_coeff &&
           c >= -max_coeff && c <= max_coeff;
}

bool curve_coeffs_ranged(fixed x0, fixed x1, fixed x2, fixed x3, fixed y0, fixed y1, fixed y2,
                         fixed y3, fixed *ax, fixed *bx, fixed *cx, fixed *ay, fixed *by, fixed *cy,
                         int k)
{
    // Formed exactly: a coefficient that only fits after 32-bit wraparound is
    // out of range.
    bool okx = coeffs(x0, x1, x2, x3, ax, bx, cx);
    bool oky = coeffs(y0, y1, y2, y3, ay, by, cy);
    return k <= 10 && okx && oky;
}

// v << n on the bit pattern, then the low bits under mask.
static std::uint32_t frac_bits(fixed v, int n, std::uint32_t mask)
{
    return ((std::uint32_t)v << n) & mask;
}

// Adds r to the remainder *acc; a carry goes into *integer.
static void add_carry(fixed *integer, std::uint32_t *acc, std::uint32_t r, std::uint32_t mask)
{
    *acc += r;
    if (*acc > mask) {
        *integer = fixed_wrap_add(*integer, 1);
        *acc &= mask;
    }
}

// Subtracts r from the remainder *acc, borrowing from *integer.
static void sub_borrow(fixed *integer, std::uint32_t *acc, std::uint32_t r, std::uint32_t mask)
{
    if (*acc < r) {
        *acc = *acc + mask - r + 1;
        *integer = fixed_wrap_sub(*integer, 1);
    } else {
        *acc -= r;
    }
}

// Integer parts and remainders of the three differences of one coordinate.
static void init_differences(fixed c, fixed b, fixed a, int k, std::uint32_t mask, fixed *id,
                             std::uint32_t *rd, fixed *id2, std::uint32_t *rd2, fixed *id3,
                             std::uint32_t *rd3)
{
    fixed b2 = 2 * b, a6 = 6 * a;
    *id = fixed_wrap_add(fixed_wrap_add(c >> k, (b2 >> 2 * k) >> 1), a >> 3 * k);
    *rd = frac_bits(c, 2 * k, mask);
    add_carry(id, rd, frac_bits(b, k, mask), mask);
    add_carry(id, rd, (std::uint32_t)a & mask, mask);
    *id2 = fixed_wrap_add(b2 >> 2 * k, a6 >> 3 * k);
    *rd2 = frac_bits(b2, k, mask);
    add_carry(id2, rd2, (std::uint32_t)a6 & mask, mask);
    *id3 = a6 >> 3 * k;
    *rd3 = (std::uint32_t)a6 & mask;
}

bool qx_flattened_iterator__init(qx_flattened_iterator *self, fixed x0, fixed y0,
                                 const qx_curve_segment *pc, int k)
{
    self->x0 = self->lx0 = self->lx1 = x0;
    self->y0 = self->ly0 = self->ly1 = y0;
    self->x3 = pc->pt.x;
    self->y3 = pc->pt.y;
    if (!curve_coeffs_ranged(x0, pc->p1.x, pc->p2.x, self->x3, y0, pc->p1.y, pc->p2.y, self->y3,
                             &self->ax, &self->bx, &self->cx, &self->ay, &self->by, &self->cy, k))
        return false;
    self->curve = 1;
    self->k = k;
    if (k < 0) {
        // Kept as a curve: nothing to walk.
        self->i = 0;
        return true;
    }
    self->rmask = (std::uint32_t)((1u << (3 * k)) - 1);
    self->i = 1 << k;
    self->rx = self->ry = 0;
    self->x = x0;
    self->y = y0;
    init_differences(self->cx, self->bx, self->ax, k, self->rmask, &self->idx, &self->rdx,
                     &self->id2x, &self->rd2x, &self->id3x, &self->rd3x);
    init_differences(self->cy, self->by, self->ay, k, self->rmask, &self->idy, &self->rdy,
                     &self->id2y, &self->rd2y, &self->id3y, &self->rd3y);
    return true;
}

// (((b >> 1) - (a >> 1)) + 1) >> 1 or ((b - a) >> 1) + 1) >> 1: a quarter of
// the way, without overflow when the difference does not fit.
static fixed quarter_step(fixed a, fixed b)
{
    if (qx_check_fixed_diff_overflow(a, b))
        return (fixed)(((std::int64_t)(b >> 1) - (a >> 1) + 1) >> 1);
    return (((b - a) >> 1) + 1) >> 1;
}

bool qx_flattened_iterator__init_line(qx_flattened_iterator *self, fixed x0, fixed y0, fixed x1,
                                      fixed y1)
{
    self->x0 = self->lx0 = self->lx1 = x0;
    self->y0 = self->ly0 = self->ly1 = y0;
    self->x3 = x1;
    self->y3 = y1;
    self->curve = 0;
    self->ax = self->bx = self->ay = self->by = 0;
    self->rx = self->ry = 0;
    self->x = x0;
    self->y = y0;
    bool ox = qx_check_fixed_diff_overflow(x0, x1), oy = qx_check_fixed_diff_overflow(y0, y1);
    if (!ox && !oy) {
        self->k = 0;
        self->i = 1;
        self->rmask = 0;
        self->cx = self->cy = 0;
        self->idx = self->idy = self->id2x = self->id2y = self->id3x = self->id3y = 0;
        self->rdx = self->rdy = self->rd2x = self->rd2y = self->rd3x = self->rd3y = 0;
        return true;
    }
    // Too long for one step: four equal steps, the last ending exactly at the end.
    self->k = 2;
    self->i = 4;
    self->rmask = 0;
    self->cx = self->idx = quarter_step(x0, x1);
    self->cy = self->idy = quarter_step(y0, y1);
    self->id2x = self->id2y = self->id3x = self->id3y = 0;
    self->rdx = self->rdy = self->rd2x = self->rd2y = self->rd3x = self->rd3y = 0;
    return true;
}

int qx_flattened_iterator__next(qx_flattened_iterator *self)
{
    if (self->i <= 0)
        qm_return_error(qm_error_unregistered);
    self->lx0 = self->lx1;
    self->ly0 = self->ly1;
    if (--self->i == 0) {
        self->lx1 = self->x3;
        self->ly1 = self->y3;
        return 0;
    }
    if ((unsigned)self->k <= 1) {
        // Level 1: the midpoint.
        self->lx1 =
            fixed_wrap_add(self->lx1, ((((self->ax >> 1) + self->bx) >> 1) + self->cx) >> 1);
        self->ly1 =
            fixed_wrap_add(self->ly1, ((((self->ay >> 1) + self->by) >> 1) + self->cy) >> 1);
        return 1;
    }
    const std::uint32_t mask = self->rmask;
    fixed x = fixed_wrap_add(self->lx1, self->idx);
    add_carry(&x, &self->rx, self->rdx, mask);
    fixed y = fixed_wrap_add(self->ly1, self->idy);
    add_carry(&y, &self->ry, self->rdy, mask);
    self->idx = fixed_wrap_add(self->idx, self->id2x);
    add_carry(&self->idx, &self->rdx, self->rd2x, mask);
    self->idy = fixed_wrap_add(self->idy, self->id2y);
    add_carry(&self->idy, &self->rdy, self->rd2y, mask);
    self->id2x = fixed_wrap_add(self->id2x, self->id3x);
    add_carry(&self->id2x, &self->rd2x, self->rd3x, mask);
    self->id2y = fixed_wrap_add(self->id2y, self->id3y);
    add_carry(&self->id2y, &self->rd2y, self->rd3y, mask);
    self->x = self->lx1 = x;
    self->y = self->ly1 = y;
    return 1;
}

// Undoes one forward step of the differences and the differencing point.
static void step_back(qx_flattened_iterator *self)
{
    const std::uint32_t mask = self->rmask;
    self->id2x = fixed_wrap_sub(self->id2x, self->id3x);
    sub_borrow(&self->id2x, &self->rd2x, self->rd3x, mask);
    self->id2y = fixed_wrap_sub(self->id2y, self->id3y);
    sub_borrow(&self->id2y, &self->rd2y, self->rd3y, mask);
    self->idx = fixed_wrap_sub(self->idx, self->id2x);
    sub_borrow(&self->idx, &self->rdx, self->rd2x, mask);
    self->idy = fixed_wrap_sub(self->idy, self->id2y);
    sub_borrow(&self->idy, &self->rdy, self->rd2y, mask);
    self->x = fixed_wrap_sub(self->x, self->idx);
    sub_borrow(&self->x, &self->rx, self->rdx, mask);
    self->y = fixed_wrap_sub(self->y, self->idy);
    sub_borrow(&self->y, &self->ry, self->rdy, mask);
}

int qx_flattened_iterator__prev(qx_flattened_iterator *self)
{
    // Nothing produced yet, or the first piece is the one produced.
    if (self->k < 0 || (self->i >> self->k) != 0 || self->i == (1 << self->k) - 1)
        qm_return_error(qm_error_unregistered);
    self->lx1 = self->lx0;
    self->ly1 = self->ly0;
    if (self->k <= 1) {
        self->i++;
        self->lx0 = self->x0;
        self->ly0 = self->y0;
        return 0;
    }
    step_back(self);
    self->i++;
    self->lx0 = self->x;
    self->ly0 = self->y;
    if (self->i == (1 << self->k) - 1) {
        if (self->x == self->x0 && self->y == self->y0)
            return 0;
        qm_return_error(qm_error_unregistered);
    }
    return 1;
}

void qx_flattened_iterator__switch_to_backscan(qx_flattened_iterator *self, bool not_first)
{
    // At the end the differences already lag one step behind.
    if (!not_first || self->i == 0 || self->k == 1 || self->k < 0)
        return;
    step_back(self);
}

// Appends n points: the first with the caller's notes unless the run has
// already begun, the rest marked as later pieces.
static int emit_points(qx_path *ppath, const qm_fixed_point *pts, int n, segment_notes notes)
{
    if (n <= 0)
        return 0;
    if (notes & sn_not_first)
        return qx_path_add_lines_notes(ppath, pts, n, notes);
    int code = qx_path_add_line_notes(ppath, pts[0].x, pts[0].y, notes);
    if (code < 0)
        return code;
    return qx_path_add_lines_notes(ppath, pts + 1, n - 1, notes | sn_not_first);
}

// The rounding midpoint of two fixed values, without overflow.
static fixed midpoint(fixed a, fixed b) { return (a >> 1) + (b >> 1) + ((a | b) & 1); }

static constexpr int subdivide_buffer = 50;

static int qx_subdivide_curve_rec(qx_flattened_iterator *self, qx_path *ppath, int k,
                                  const qx_curve_segment *pc, segment_notes notes,
                                  qm_fixed_point *points)
{
    qx_curve_segment cc = *pc;
    for (;;) {
        // A piece still out of range at level -1 is kept as a curve: no
        // further splitting, so the recursion stays bounded.
        if (k < 0)
            return qx_path_add_curve_notes(ppath, cc.p1.x, cc.p1.y, cc.p2.x, cc.p2.y, cc.pt.x,
                                           cc.pt.y, notes);
        if (qx_flattened_iterator__init(self, ppath->position.x, ppath->position.y, &cc, k))
            break;
        // Split at t = 1/2 and try each half one level lower.
        qm_fixed_point p0 = ppath->position, p1 = cc.p1, p2 = cc.p2, p3 = cc.pt;
        qm_fixed_point p01 = {midpoint(p0.x, p1.x), midpoint(p0.y, p1.y)};
        qm_fixed_point p12 = {midpoint(p1.x, p2.x), midpoint(p1.y, p2.y)};
        qm_fixed_point p23 = {midpoint(p2.x, p3.x), midpoint(p2.y, p3.y)};
        qm_fixed_point p012 = {midpoint(p01.x, p12.x), midpoint(p01.y, p12.y)};
        qm_fixed_point p123 = {midpoint(p12.x, p23.x), midpoint(p12.y, p23.y)};
        qm_fixed_point p0123 = {midpoint(p012.x, p123.x), midpoint(p012.y, p123.y)};
        k--;
        qx_curve_segment first = cc;
        first.p1 = p01;
        first.p2 = p012;
        first.pt = p0123;
        int code = qx_subdivide_curve_rec(self, ppath, k, &first, notes, points);
        if (code < 0)
            return code;
        notes |= sn_not_first;
        cc.p1 = p123;
        cc.p2 = p23;
        cc.pt = p3;
    }
    int n = 0;
    for (;;) {
        int code = qx_flattened_iterator__next(self);
        if (code < 0)
            return code;
        points[n++] = {self->lx1, self->ly1};
        if (code == 0)
            break;
        if (n == subdivide_buffer) {
            // Keep the last two points back, so a batch never ends the curve.
            code = emit_points(ppath, points, n - 2, notes);
            if (code < 0)
                return code;
            notes |= sn_not_first;
            points[0] = points[n - 2];
            points[1] = points[n - 1];
            n = 2;
        }
    }
    return emit_points(ppath, points, n, notes);
}

int qx_subdivide_curve(qx_path *ppath, int k, const qx_curve_segment *pc, segment_notes notes)
{
    qx_flattened_iterator iter;
    qm_fixed_point points[subdivide_buffer];
    return qx_subdivide_curve_rec(&iter, ppath, k, pc, notes, points);
}
