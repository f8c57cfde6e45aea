// Stroke adjustment: axis-parallel pieces are moved so that their edges fall
// on pixel boundaries the way the filler rounds them, short pieces get whole
// pixels along their length, and a butt-capped piece lying beside the one
// stroked just before is shifted to abut it instead of being rounded apart.
#include <cstdlib>

#include "gfx/stroke_piece.h"

namespace {

inline std::int64_t abs64(std::int64_t v) { return v < 0 ? -v : v; }

// A 64-bit value taken back into a fixed (the results stay in range for
// points that entered the path; wrap rather than overflow otherwise).
inline fixed to_fixed(std::int64_t v) { return (fixed)(std::uint32_t)(std::uint64_t)v; }

inline bool within(std::int64_t v, std::int64_t lo, std::int64_t hi)
{
    v = abs64(v);
    return v >= lo && v <= hi;
}

bool is_neighbour(const stroke_piece *plp, const qx_stroke_memo *memo)
{
    const qx_stroke_piece_memo &s = memo->orig;
    if (plp->vector.x != s.vector.x || plp->vector.y != s.vector.y)
        return false;
    const std::int64_t dx0 = (std::int64_t)plp->o.p.x - s.p.x,
                       dy0 = (std::int64_t)plp->o.p.y - s.p.y;
    const std::int64_t dx1 = (std::int64_t)plp->e.p.x - s.q.x,
                       dy1 = (std::int64_t)plp->e.p.y - s.q.y;
    const std::int64_t vx = plp->vector.x, vy = plp->vector.y;
    if (vx * dx0 != vy * dy0 || vx * dx1 != vy * dy1)
        return false;
    // width holds half the piece's width, so W and H are the distance between the centre lines of
    // two pieces that just touch. Half to all of it is accepted: with half-widths of 128, offsets
    // of 128 to 256 pass, while 100 overlaps too much and 300 leaves a gap.
    const std::int64_t W = abs64((std::int64_t)plp->width.x + s.width.x);
    const std::int64_t H = abs64((std::int64_t)plp->width.y + s.width.y);
    if (!within(dx0, W / 2, W) || !within(dx1, W / 2, W) || !within(dy0, H / 2, H) ||
        !within(dy1, H / 2, H))
        return false;
    // Already close to where the previous piece ended up: no shift needed.
    const qx_stroke_piece_memo &a = memo->adjusted;
    if (abs64((std::int64_t)plp->o.p.x - a.p.x) <= W &&
        abs64((std::int64_t)plp->e.p.x - a.q.x) <= W &&
        abs64((std::int64_t)plp->o.p.y - a.p.y) <= H &&
        abs64((std::int64_t)plp->e.p.y - a.q.y) <= H)
        return false;
    return true;
}

// Moves the piece by what the previous one moved, so that the two abut.
void shift_to_neighbour(stroke_piece *plp, const qx_stroke_memo *memo)
{
    // Half of the move of the neighbour's facing edge goes into this piece's centre and half into
    // its width, so its own facing edge follows and its far edge stays. If the neighbour's centre
    // went from 1000 to 1024 and its half-width from 100 to 128, a piece above it moves its centre
    // by 26 and loses 26 of half-width: its lower edge rises by 52, as the neighbour's upper edge
    // did.
    const qx_stroke_piece_memo &s = memo->orig, &a = memo->adjusted;
    const bool before = plp->o.p.x < s.p.x || (plp->o.p.x == s.p.x && plp->o.p.y < s.p.y);
    fixed *w[2] = {&plp->width.x, &plp->width.y};
    fixed *o[2] = {&plp->o.p.x, &plp->o.p.y};
    fixed *e[2] = {&plp->e.p.x, &plp->e.p.y};
    const std::int64_t dw[2] = {(std::int64_t)a.width.x - s.width.x,
                                (std::int64_t)a.width.y - s.width.y};
    const std::int64_t dor[2] = {(std::int64_t)a.p.x - s.p.x, (std::int64_t)a.p.y - s.p.y};
    const std::int64_t de[2] = {(std::int64_t)a.q.x - s.q.x, (std::int64_t)a.q.y - s.q.y};
    for (int i = 0; i < 2; ++i) {
        if (before) {
            *w[i] = to_fixed(*w[i] + (dor[i] - dw[i]) / 2);
            *o[i] = to_fixed(*o[i] + (dor[i] - dw[i]) / 2);
            *e[i] = to_fixed(*e[i] + (de[i] - dw[i]) / 2);
        } else {
            *w[i] = to_fixed(*w[i] - (dw[i] + dor[i]) / 2);
            *o[i] = to_fixed(*o[i] + (dw[i] + dor[i]) / 2);
            *e[i] = to_fixed(*e[i] + (dw[i] + de[i]) / 2);
        }
    }
}

void remember(qx_stroke_piece_memo *m, const stroke_piece *plp)
{
    m->p = plp->o.p;
    m->q = plp->e.p;
    m->width = plp->width;
    m->vector = plp->vector;
}

constexpr std::int64_t not255 = ~(std::int64_t)255;

}  // namespace

void adjust_stroke(qx_device *dev, stroke_piece *plp, const qm_imager_state *pis, bool thin,
                   bool adjust_longitude, int flags)
{
    const qx_line_params *lp = &pis->line_params;
    const int start_cap = (flags & sn_dash_head) ? lp->dash_cap : lp->start_cap;
    const int end_cap = (flags & sn_dash_tail) ? lp->dash_cap : lp->end_cap;
    const bool any_butt = start_cap == qm_cap_butt || end_cap == qm_cap_butt;
    qx_stroke_memo *memo = &dev->sgr;

    // With stroke adjustment off, slanted pieces are left alone, but axis-parallel ones are still
    // adjusted. The memo is dropped, so the next piece has nothing to abut.
    if (!pis->stroke_adjust && plp->width.x != 0 && plp->width.y != 0) {
        memo->stored = 0;
        return;
    }
    bool shifted = false;
    if (memo->stored) {
        if (!any_butt)
            memo->stored = 0;
        else if (is_neighbour(plp, memo)) {
            shift_to_neighbour(plp, memo);
            shifted = true;
        }
    }
    if (any_butt) {
        memo->stored = 1;
        remember(&memo->orig, plp);
    } else {
        memo->stored = 0;
    }

    // Rounding a shifted piece would pull it off its neighbour again.
    if (!shifted) {
        // The axis across the piece, and the other one along it.
        const bool y_axis = std::llabs(plp->width.x) <= std::llabs(plp->width.y);
        fixed *pw = y_axis ? &plp->width.y : &plp->width.x;
        fixed *po = y_axis ? &plp->o.p.y : &plp->o.p.x;
        fixed *pe = y_axis ? &plp->e.p.y : &plp->e.p.x;
        fixed *qo = y_axis ? &plp->o.p.x : &plp->o.p.y;
        fixed *qe = y_axis ? &plp->e.p.x : &plp->e.p.y;
        const std::int64_t adj =
            thin ? 0 : 2 * (std::int64_t)(y_axis ? pis->fill_adjust.y : pis->fill_adjust.x);
        const std::int64_t adj2 =
            thin ? 0 : 2 * (std::int64_t)(y_axis ? pis->fill_adjust.x : pis->fill_adjust.y);
        const std::int64_t w = *pw;
        // The full width in whole pixels, rounded on the magnitude so that both signs come out
        // alike: w of 100 or -100 gives 256 or -256. Unless it is 0 it only helps to place the
        // centre; the width itself stays.
        std::int64_t w2 = w > 0 ? (2 * w + 128) & not255 : -((-2 * w + 128) & not255);
        // A width that rounds to nothing, such as w of 60, becomes one pixel less the fill
        // adjustment.
        if (w2 == 0 && w != 0) {
            w2 = w < 0 ? adj - 256 : 256 - adj;
            *pw = to_fixed(w2 >> 1);
        }
        if (*po == *pe) {
            // An odd number of pixels across puts the centre in the middle of a pixel, an even
            // number on a boundary: c of 1000 becomes 896 or 1024.
            const std::int64_t b = w < 0 ? adj - w2 : adj + w2;
            const std::int64_t c = *po;
            const std::int64_t v = (b & 256) ? (c & not255) + 128 : (c + 128) & not255;
            *po = *pe = to_fixed(v);
            if (adjust_longitude) {
                const std::int64_t a0 = *qo, b0 = *qe;
                const std::int64_t len = abs64(b0 - a0);
                if (len <= 256) {
                    const std::int64_t ctr = (a0 + b0) / 2;
                    std::int64_t half, full;
                    // Without butt caps the caps add a half-width at each end, so full counts
                    // them, and a piece under half a pixel shrinks to a point. With a butt cap it
                    // comes out exactly one pixel long.
                    if (!any_butt) {
                        half = ((len + 128) & not255) >> 1;
                        full = (adj2 + len + 2 * abs64(w) + 128) & not255;
                    } else {
                        const std::int64_t r = (len + 128) & not255;
                        if (r >= 256)
                            half = r >> 1, full = r;
                        else
                            half = 128, full = 256;
                    }
                    // With a butt cap and ends at 100 and 180, the centre 140 goes to 128 and the
                    // ends to 0 and 256.
                    const std::int64_t c2 = (full & 256) ? (ctr & not255) + 128 : ctr & not255;
                    if (a0 < b0) {
                        *qo = to_fixed(c2 - half);
                        *qe = to_fixed(c2 + half);
                    } else {
                        *qo = to_fixed(c2 + half);
                        *qe = to_fixed(c2 - half);
                    }
                }
            }
        }
    }
    // Taken after the rounding, so that it differs from orig by just what the rounding moved.
    // After a shifted piece the two are equal, so is_neighbour refuses the next one as already
    // close, and that one is rounded afresh.
    if (any_butt)
        remember(&memo->adjusted, plp);
}
