// The default trapezoid, parallelogram and triangle fills.
//
// Pixel rule: a pixel is painted when its centre (xc, yc) satisfies
// ybot <= yc < ytop and xl(yc) <= xc < xr(yc); bottom and left boundaries are
// inside, top and right outside. No fill adjustment is applied here.
#include <algorithm>

#include "base/errors.h"
#include "base/utils.h"
#include "device/dcolor.h"
#include "device/default_draw.h"
#include "device/default_trap_edge.h"

using qx_trap::clamp_coord;
using qx_trap::Edge;

// Breaks trapezoids, parallelograms and triangles down into pixel rectangles. The parallelogram
// and triangle fills first turn their sides so that y grows, then cut the shape at its corner
// heights and send the pieces through the device's fill_trapezoid slot, so a device's own
// procedure gets them too; only an axis-parallel parallelogram skips that path. The trapezoid
// entry points differ just in the Painter and flags they give fill_trap, which steps two edges row
// by row and merges rows with equal columns into one rectangle.
fixed fixed_mult_rem(fixed a, fixed b, fixed c)
{
    const std::uint32_t q = (std::uint32_t)fixed_mult_quo(a, b, c);
    // Unsigned operands make the wrap-around well defined, and the lost high bits cancel in the
    // subtraction. For a = b = 100000 and c = 30000 the quotient is 333333; the products wrap to
    // 1410065408 and 1410055408, leaving the true remainder 10000.
    return (fixed)((std::uint32_t)a * (std::uint32_t)b - (std::uint32_t)c * q);
}

namespace {

// How a run of rows is painted: through the device's fill_rectangle with the
// pure index (direct) or through the device colour (indirect), with the
// trapezoid's x and y exchanged or not.
struct Painter {
    qx_device *dev;
    const qx_device_color *pdevc;
    qm_logical_op_t lop;
    bool direct;
    bool swap;

    int operator()(int x, int y, int w, int h) const
    {
        // The scan converter works in its own x and y; exchanging position and size here is all
        // that a swapped trapezoid needs.
        if (swap) {
            std::swap(x, y);
            std::swap(w, h);
        }
        // The direct path passes neither lop nor the colour's type on, so it fits only a pure
        // colour whose lop needs no more than a plain write.
        if (direct)
            return dev->procs.fill_rectangle(dev, x, y, w, h, pdevc->colors.pure);
        return pdevc->type->fill_rectangle(pdevc, x, y, w, h, dev, lop, nullptr);
    }
};

// Rows next to a peak that a flag names keep an empty span.
bool row_exempt(std::int64_t row, fixed ybot, fixed ytop, std::uint32_t flags)
{
    // Painted centres lie at or above ybot and 256 apart, so the bottom test can match only the
    // first row and the top test only the last. With ybot = 100, row 0 has its centre at 128,
    // below 228, and is exempt; with ybot = 0 it is not.
    const std::int64_t yc = row * 256 + 128;
    return ((flags & QX_FTRAP_BOTTOM_PEAK) && yc < (std::int64_t)ybot + 128) ||
           ((flags & QX_FTRAP_TOP_PEAK) && yc > (std::int64_t)ytop - 128);
}

// The scan converter. contiguous selects the pseudo-rasterisation variant:
// empty rows keep one pixel and consecutive rows touch.
int fill_trap(const qm_fixed_edge *left, const qm_fixed_edge *right, fixed ybot, fixed ytop,
              const Painter &paint, bool contiguous, std::uint32_t flags)
{
    // The first pixel centre at or above ybot: 128 gives 128, while 129 gives 384. ymax is instead
    // the lower boundary of the first row not painted, so the test below holds exactly when no
    // centre falls in the range.
    const std::int64_t ymin = (((std::int64_t)ybot + 127) & ~(std::int64_t)255) + 128;
    const std::int64_t ymax = ((std::int64_t)ytop + 127) & ~(std::int64_t)255;
    if (ymin >= ymax)
        return 0;
    const int iy = clamp_coord(((std::int64_t)ybot + 127) >> 8);
    const int iy1 = clamp_coord(((std::int64_t)ytop + 127) >> 8);
    auto eligible = [&](std::int64_t row) {
        return !contiguous || !row_exempt(row, ybot, ytop, flags);
    };

    Edge l, r;
    // Both edges start at the same first centre and must be stepped together afterwards, once a
    // row.
    l.setup(*left, ymin);
    r.setup(*right, ymin);

    if (l.vertical && r.vertical) {
        // A rectangle: one call whatever its height.
        const std::int64_t lx = (std::int64_t)left->start.x + 127;
        const std::int64_t rx = (std::int64_t)right->start.x + 127;
        std::int64_t cl = lx >> 8, cr = rx >> 8;
        // From three rows up a middle row exists that no peak flag can exempt. One eligible row
        // widens the whole rectangle, exempt rows included, because it is painted in one call.
        if (contiguous && cl == cr && (iy1 - iy >= 3 || eligible(iy) || eligible(iy1 - 1))) {
            const std::int64_t cen = cl * 256 + 128;
            // Picks the pixel holding the middle of the sides; a tie goes left. Sides at 140 and
            // 150 become 267 and 277, both column 1 with centre 384; 117 >= -107 moves cl to 0,
            // and pixel 0 is painted.
            if (cen - lx >= rx - cen)
                cl -= 1;
            else
                cr += 1;
        }
        const int x = clamp_coord(cl);
        return paint(x, iy, clamp_coord(cr) - x, iy1 - iy);
    }

    // Columns of the current row, widened to one pixel where that applies.
    auto columns = [&](std::int64_t row, std::int64_t &cl, std::int64_t &cr) {
        cl = l.col();
        cr = r.col();
        if (contiguous && cl == cr && eligible(row)) {
            const std::int64_t cen = cl * 256 + 128;
            if (cen - l.x < r.x - cen)
                cr = cl + 1;
            else
                cl = cl - 1;
        }
    };

    // cur_l and cur_r are the columns of the pending run, which began at row first and is not
    // painted yet.
    std::int64_t cur_l, cur_r;
    columns(iy, cur_l, cur_r);
    int first = iy;
    for (int row = iy + 1; row < iy1; ++row) {
        l.step();
        r.step();
        std::int64_t nl, nr;
        columns(row, nl, nr);
        if (nl == cur_l && nr == cur_r)
            continue;
        if (contiguous) {
            // Spans that do not touch: the last row of the old run is carried
            // over to the new span's first pixel (or the new span to the old).
            const bool gap_right = cur_r < nl;
            const bool gap_left = !gap_right && nr < cur_l;
            if (gap_right || gap_left) {
                // Only the last row of the old run may be stretched, so the rows before it are
                // painted first with their own columns.
                if (row - first > 1) {
                    const int x = clamp_coord(cur_l);
                    int code = paint(x, first, clamp_coord(cur_r) - x, row - 1 - first);
                    if (code < 0)
                        return code;
                    first = row - 1;
                }
                // Old columns 2 to 3 and new 5 to 6: the old row is stretched to end at 5. In the
                // opposite direction the new row's end is stretched to cur_l; the next row is
                // compared with that stretched end, so a narrower one starts a new run.
                if (gap_right)
                    cur_r = nl;
                else
                    nr = cur_l;
            }
        }
        const int x = clamp_coord(cur_l);
        int code = paint(x, first, clamp_coord(cur_r) - x, row - first);
        if (code < 0)
            return code;
        cur_l = nl;
        cur_r = nr;
        first = row;
    }
    // The loop paints a run only when the columns change, so the last one is still pending here.
    const int x = clamp_coord(cur_l);
    return paint(x, first, clamp_coord(cur_r) - x, iy1 - first);
}

bool paints_directly(const qx_device_color *pdevc, qm_logical_op_t lop)
{
    // The 0x30 bits must both be set and the 0x203 bits clear; the page fill's 0xfc passes, for
    // example.
    return qx_dc_is_pure(pdevc) && (lop & 0x233) == 0x30;
}

// A fixed sum kept in the fixed range.
fixed fsum(std::int64_t v) { return (fixed)std::clamp<std::int64_t>(v, min_fixed, max_fixed); }

}  // namespace

int qx_default_fill_trapezoid(qx_device *dev, const qm_fixed_edge *left, const qm_fixed_edge *right,
                              fixed ybot, fixed ytop, bool swap_axes,
                              const qx_device_color *pdcolor, qm_logical_op_t lop)
{
    const Painter paint{dev, pdcolor, lop, paints_directly(pdcolor, lop), swap_axes};
    return fill_trap(left, right, ybot, ytop, paint, false, 0);
}

int qx_fill_trapezoid_ns_nd(qx_device *dev, const qm_fixed_edge *left, const qm_fixed_edge *right,
                            fixed ybot, fixed ytop, bool, const qx_device_color *pdevc,
                            qm_logical_op_t lop)
{
    const Painter paint{dev, pdevc, lop, false, false};
    return fill_trap(left, right, ybot, ytop, paint, false, 0);
}

int qx_fill_trapezoid_cf_fd(qx_device *dev, const qm_fixed_edge *left, const qm_fixed_edge *right,
                            fixed ybot, fixed ytop, std::uint32_t flags,
                            const qx_device_color *pdevc, qm_logical_op_t lop)
{
    // Direct painting is forced without testing the colour: the caller must bring one with a valid
    // pure index, and lop has no effect.
    const Painter paint{dev, pdevc, lop, true, false};
    return fill_trap(left, right, ybot, ytop, paint, true, flags);
}

int qx_fill_trapezoid_cf_nd(qx_device *dev, const qm_fixed_edge *left, const qm_fixed_edge *right,
                            fixed ybot, fixed ytop, std::uint32_t flags,
                            const qx_device_color *pdevc, qm_logical_op_t lop)
{
    const Painter paint{dev, pdevc, lop, false, false};
    return fill_trap(left, right, ybot, ytop, paint, true, flags);
}

int qx_default_fill_parallelogram(qx_device *dev, fixed px, fixed py, fixed ax, fixed ay, fixed bx,
                                  fixed by, const qx_device_color *pdcolor, qm_logical_op_t lop)
{
    // One side has no x part and the other no y part, so the sums below give the opposite corner
    // whichever side is which. Negative sides are handled by the minimum and the absolute
    // difference.
    if ((ax == 0 && by == 0) || (ay == 0 && bx == 0)) {
        // An axis-parallel rectangle.
        auto round = [](std::int64_t v) { return clamp_coord((v + 127) >> 8); };
        const int px1 = round(px), qx1 = round((std::int64_t)px + ax + bx);
        const int py1 = round(py), qy1 = round((std::int64_t)py + ay + by);
        return pdcolor->type->fill_rectangle(pdcolor, std::min(px1, qx1), std::min(py1, qy1),
                                             std::abs(qx1 - px1), std::abs(qy1 - py1), dev, lop,
                                             nullptr);
    }
    // Both sides pointing down in y; a the left one.
    if (ay < 0) {
        // Moving the origin to the far end of the side and negating the side keeps the same four
        // corners.
        px = fsum((std::int64_t)px + ax), py = fsum((std::int64_t)py + ay);
        ax = fsum(-(std::int64_t)ax), ay = fsum(-(std::int64_t)ay);
    }
    if (by < 0) {
        px = fsum((std::int64_t)px + bx), py = fsum((std::int64_t)py + by);
        bx = fsum(-(std::int64_t)bx), by = fsum(-(std::int64_t)by);
    }
    // With differing x signs the larger x lies right; otherwise the slopes decide, multiplied as
    // doubles so that the products cannot overflow. a = (512, 256) and b = (256, 512) give 65536 <
    // 262144, so they are swapped and b becomes the left side.
    if ((ax < 0) != (bx < 0) ? ax > bx : (double)ay * bx < (double)by * ax) {
        std::swap(ax, bx);
        std::swap(ay, by);
    }
    const qm_fixed_point p{px, py};
    const qm_fixed_point pa{fsum((std::int64_t)px + ax), fsum((std::int64_t)py + ay)};
    const qm_fixed_point pb{fsum((std::int64_t)px + bx), fsum((std::int64_t)py + by)};
    const qm_fixed_point q{fsum((std::int64_t)pa.x + bx), fsum((std::int64_t)pa.y + by)};
    qm_fixed_edge left{p, pa}, right{p, pb};

    int code = 0;
    auto piece = [&](fixed y0, fixed y1) {
        // Both heights round to the same row, so no pixel centre lies between them and the device
        // is not called.
        if ((((std::int64_t)y0 + 127) & ~(std::int64_t)255) ==
            (((std::int64_t)y1 + 127) & ~(std::int64_t)255)) {
            code = 0;
            return true;
        }
        code = dev->procs.fill_trapezoid(dev, &left, &right, y0, y1, false, pdcolor, lop);
        return code >= 0;
    };
    // The lower of the two far corners ends its edge first; that edge is then replaced by the one
    // running to q. Equal heights take the second branch, where the middle piece is empty.
    if (ay < by) {
        if (!piece(py, pa.y))
            return code;
        left = {pa, q};
        if (!piece(pa.y, pb.y))
            return code;
        right = {pb, q};
        piece(pb.y, q.y);
    } else {
        if (!piece(py, pb.y))
            return code;
        right = {pb, q};
        if (!piece(pb.y, pa.y))
            return code;
        left = {pa, q};
        piece(pa.y, q.y);
    }
    return code;
}

int qx_default_fill_triangle(qx_device *dev, fixed px, fixed py, fixed ax, fixed ay, fixed bx,
                             fixed by, const qx_device_color *pdcolor, qm_logical_op_t lop)
{
    // Both sides pointing down in y, a the lower one.
    if (ay < 0) {
        // Another corner becomes the origin, so the remaining side has to be measured from it: b
        // turns into b - a.
        px = fsum((std::int64_t)px + ax), py = fsum((std::int64_t)py + ay);
        bx = fsum((std::int64_t)bx - ax), by = fsum((std::int64_t)by - ay);
        ax = fsum(-(std::int64_t)ax), ay = fsum(-(std::int64_t)ay);
    }
    if (by < 0) {
        px = fsum((std::int64_t)px + bx), py = fsum((std::int64_t)py + by);
        ax = fsum((std::int64_t)ax - bx), ay = fsum((std::int64_t)ay - by);
        bx = fsum(-(std::int64_t)bx), by = fsum(-(std::int64_t)by);
    }
    if (ay > by) {
        std::swap(ax, bx);
        std::swap(ay, by);
    }
    const qm_fixed_point p{px, py};
    const qm_fixed_point pa{fsum((std::int64_t)px + ax), fsum((std::int64_t)py + ay)};
    const qm_fixed_point pb{fsum((std::int64_t)px + bx), fsum((std::int64_t)py + by)};
    // Both edges start at p; the cases below move only the ends that differ.
    qm_fixed_edge left{p, p}, right{p, p};
    auto trap = [&](fixed y0, fixed y1) {
        return dev->procs.fill_trapezoid(dev, &left, &right, y0, y1, false, pdcolor, lop);
    };
    if (ay == 0) {
        // Flat bottom side.
        if (ax < 0)
            left.start = pa;
        else
            right.start = pa;
        left.end = right.end = pb;
        return trap(py, pb.y);
    }
    if (ay == by) {
        // Flat top side.
        left.end = {fsum((std::int64_t)px + std::min(ax, bx)), pb.y};
        right.end = {fsum((std::int64_t)px + std::max(ax, bx)), pb.y};
        return trap(py, pb.y);
    }
    const fixed ym = pa.y;
    int code;
    // Compares x at the height of a: side b has reached bx * ay / by there. For a = (512, 256) and
    // b = (0, 512) that is 0 < 512, so b is left. by exceeds ay, which is above 0, so the divisor
    // is never zero.
    if (fixed_mult_quo(bx, ay, by) < ax) {
        // The b side is the left one.
        left.end = pb;
        right.end = pa;
        code = trap(py, ym);
        right = {pa, pb};
    } else {
        left.end = pa;
        right.end = pb;
        code = trap(py, ym);
        left = {pa, pb};
    }
    if (code < 0)
        return code;
    // The long side keeps its edge through both pieces, and right.end is pb in either branch.
    return trap(ym, right.end.y);
}
