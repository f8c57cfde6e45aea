// The stroker: walks a path subpath by subpath and segment by segment, makes
// a stroke piece of each segment and hands it, with the piece that follows
// for the join, to a piece procedure. Outlines that land in the stroker's own
// path are filled with the nonzero rule: piece by piece under a logical
// operation that may paint twice, else once at the end, so that overlaps are
// painted once.
#include <algorithm>
#include <cmath>

#include "base/errors.h"
#include "device/clip_device.h"
#include "gfx/gstate_parts.h"
#include "gfx/path_stroke.h"
#include "gfx/stroke_piece.h"

namespace {

// Turns each subpath into stroke outlines, one piece per segment. qx_stroke_path_only does the
// setup: it classifies the CTM, settles widths, boxes and scratch paths in a stroker, then runs
// stroke_subpath over the flattened and dashed path. stroke_subpath builds pieces with make_piece
// and hands them to line_proc one step late, because a piece needs its successor for the join.
// Outlines gather in st->target, and flush_body paints them only when that target is the stroker's
// own body. Fixed coordinates hold 256 units to the pixel, hence the factors of 256. A subpath's
// segments run until the next s_start or the end of the list.
inline bool in_subpath(const qx_segment *seg) { return seg != nullptr && seg->type != s_start; }

// A tiling pattern held as a command list: its strokes are collected as one
// outline. The halftone folder, which owns pattern colours, answers.
bool dc_is_pattern1_color_clist_based(const qm_imager_state *pis, const qx_device_color *pdevc)
{
    // A null imager state, a missing table or an empty hook each answer false, so the caller keeps
    // stroke_fill unless it has a to_path.
    const qx_gstate_halftone_procs *ht = pis != nullptr ? qx_gstate_halftone(pis->memory) : nullptr;
    return ht != nullptr && ht->dc_is_pattern1_color_clist_based != nullptr &&
           ht->dc_is_pattern1_color_clist_based(pdevc);
}

inline fixed sat_fixed(double v)
{
    // Written as a negated comparison so that NaN lands here as well; it becomes 0, while values
    // too low become min_fixed. Casting either one directly would be undefined.
    if (!(v > -2147483648.0))
        return v != v ? 0 : min_fixed;
    if (v >= 2147483647.0)
        return max_fixed;
    return (fixed)v;
}

inline fixed sat_add(fixed a, std::int64_t d)
{
    // The sum is formed in 64 bits, so a box edge near the end of the fixed range stops at the
    // limit instead of wrapping to the other side.
    const std::int64_t r = (std::int64_t)a + d;
    return r > max_fixed ? max_fixed : r < min_fixed ? min_fixed : (fixed)r;
}

// True when the rectangle a lies inside b.
inline bool rect_within(const qm_fixed_rect &a, const qm_fixed_rect &b)
{
    // Shared edges count as inside, so a box equal to the clip box needs no clipping.
    return a.p.x >= b.p.x && a.p.y >= b.p.y && a.q.x <= b.q.x && a.q.y <= b.q.y;
}

void rect_intersect(qm_fixed_rect *a, const qm_fixed_rect &b)
{
    // Rectangles that do not meet give p at or beyond q; the caller must test for that before
    // using the result.
    a->p.x = std::max(a->p.x, b.p.x);
    a->p.y = std::max(a->p.y, b.p.y);
    a->q.x = std::min(a->q.x, b.q.x);
    a->q.y = std::min(a->q.y, b.q.y);
}

// The factor by which a join can reach beyond the half width.
double join_expansion_factor(const qx_line_params *lp, int join)
{
    // A miter is cut off at the miter limit, so that limit bounds its reach. Joins in the default
    // case count as staying within the half width.
    switch (join) {
    case qm_join_miter:
        return lp->miter_limit;
    case qm_join_triangle:
        return 2.0;
    default:
        return 1.0;
    }
}

// Every segment of the path is axis-parallel and has no curve; with
// need_closed also every subpath is closed.
bool path_is_rectilinear(const qx_path *ppath, bool need_closed)
{
    // The loop header has no step: the inner loop leaves seg at the next subpath's start, or null,
    // and the outer loop goes on from there.
    for (const qx_segment *seg = qx_path_first_subpath(ppath); seg;) {
        const qx_subpath *psub = static_cast<const qx_subpath *>(seg);
        if (psub->curve_count != 0)
            return false;
        if (need_closed && !psub->is_closed)
            return false;
        qm_fixed_point prev = psub->pt;
        for (seg = psub->next; in_subpath(seg); seg = seg->next) {
            switch (seg->type) {
            case s_line:
            case s_line_close:
            case s_dash:
                // A segment fails only when both coordinates change; one of zero length passes.
                if (seg->pt.x != prev.x && seg->pt.y != prev.y)
                    return false;
                break;
            default:
                return false;
            }
            prev = seg->pt;
        }
    }
    return true;
}

// The matrix class of the CTM.
struct ctm_class {
    int orientation;  // 1 diagonal, 2 anti-diagonal, 0 other
    int uniform;      // 1, -1 (uniform with reflection) or 0
    bool reflected;
};

// The tests are exact comparisons, so a uniform scale turned by 45 degrees still gets orientation
// 0 and uniform 0 and takes the general route in make_piece. A matrix with xx = 2 and yy = -2
// gives orientation 1, uniform -1, reflected.
ctm_class classify(const qm_matrix &m)
{
    ctm_class c{};
    if (m.xy == 0 && m.yx == 0) {
        c.orientation = 1;
        if (m.xx == m.yy)
            c.uniform = 1, c.reflected = false;
        else if (m.xx == -m.yy)
            c.uniform = -1, c.reflected = true;
        else
            c.uniform = 0, c.reflected = (m.xx < 0) != (m.yy < 0);
    } else if (m.xx == 0 && m.yy == 0) {
        // The quarter turns: xy = 2 with yx = -2 is a plain rotation and scale, while xy = yx = 2
        // has a negative determinant and so mirrors.
        c.orientation = 2;
        if (m.xy == m.yx)
            c.uniform = -1, c.reflected = true;
        else if (m.xy == -m.yx)
            c.uniform = 1, c.reflected = false;
        else
            c.uniform = 0, c.reflected = (m.xy < 0) == (m.yx < 0);
    } else {
        c.orientation = 0;
        c.uniform = 0;
        // Reflected means a negative determinant. The products are taken in double, where the
        // product of two floats is exact.
        c.reflected = (double)m.xy * m.yx > (double)m.xx * m.yy;
    }
    return c;
}

// Everything one stroke needs while it walks the path.
struct stroker {
    const qm_imager_state *pis;
    const qx_line_params *lp;
    const qx_stroke_params *params;
    const qx_device_color *pdevc;
    const qx_clip_path *pcpath;
    qx_device *dev;       // the device in use (a clipping device when one is needed)
    qx_device *fill_dev;  // the device whose fill_path fills the outlines
    stroke_line_proc_t line_proc;
    ctm_class cls;
    bool dev_reflected;
    // When set, make_piece gives each piece zero width and skips the geometry, and flush_body
    // fills without adjustment.
    bool always_thin;
    double half_width;
    // The half width in fixed device units when the CTM class is uniform. Otherwise make_piece
    // does not read it and works through user space.
    double line_width_scale;
    double device_dot_length;
    // The join between pieces of one flattened curve; never round or none after setup.
    int curve_join;
    // With a clip path this is its inner box, not its outer one, so a stroke within it needs no
    // clipping.
    qm_fixed_rect clip_box;
    qx_path *target;  // to_path or the stroke path body
    qx_path *body;    // the stroke path body, owned
    qx_path *rpath;   // the reverse path for stroke_add_fast, or none
    qx_fill_params fill_params;
    bool idempotent;
};

// Fills and empties the stroke path body.
int flush_body(stroker *st)
{
    // Does nothing when the outlines go to the caller's to_path, which is how the same walk serves
    // both painting and appending.
    if (st->target != st->body || qx_path_first_subpath(st->body) == nullptr)
        return 0;
    int code = qx_join_path_and_reverse(st->body, st->rpath);
    if (code < 0)
        return code;
    // An always-thin stroke is filled with zero adjustment, so the fill does not thicken it.
    st->fill_params.adjust = st->always_thin ? qm_fixed_point{0, 0} : st->pis->fill_adjust;
    code = st->fill_dev->procs.fill_path(st->fill_dev, st->pis, st->body, &st->fill_params,
                                         st->pdevc, st->pcpath);
    // The body is emptied even when the fill failed, and set up again at once, because the next
    // piece appends to the same object and the caller frees it at the end.
    qx_path_free(st->body, "fill_stroke_path");
    qx_path_init_local(st->body, st->body->memory);
    return code;
}

// Under other operations the body keeps growing through the whole walk and qx_stroke_path_only
// fills it once.
inline int flush_if_idempotent(stroker *st) { return st->idempotent ? flush_body(st) : 0; }

// The word holds four bits per piece, the newest lowest. The result is the previous piece's nibble
// plus bit 1 of the current one, and bit 0 survives only if the current piece has it too. So 0x33
// gives 3, while 0x30, where the current piece does not continue a curve, gives 2.
inline unsigned piece_flags(unsigned word)
{
    unsigned flags = (word >> 4) | (word & 2);
    if (!(word & 1))
        flags &= ~1u;
    return flags & 0xf;
}

// Bit 0 is copied from the word, where each shift in stroke_subpath sets it to 1; a segment noted
// sn_not_first therefore normally gets both low bits.
inline unsigned note_bits(unsigned word, segment_notes notes)
{
    return ((notes & sn_not_first) ? ((word & 1) | 2) : 0) | (notes & sn_dash_head) |
           (notes & sn_dash_tail);
}

// Makes the piece of a segment from (x, y) to (sx, sy) with direction
// (udx, udy).
int make_piece(stroker *st, stroke_piece *pl, fixed x, fixed y, fixed sx, fixed sy, fixed udx,
               fixed udy)
{
    pl->o.p = {x, y};
    pl->e.p = {sx, sy};
    pl->vector = {udx, udy};
    if (st->always_thin) {
        pl->width = {0, 0};
        pl->e.cdelta = {0, 0};
        pl->thin = 1;
        return 0;
    }
    const qm_matrix &m = st->pis->ctm;
    if (st->cls.uniform != 0) {
        // Scales the direction to the length of the half width. A horizontal run of 2560 with a
        // half width of 2 pixels (scale 512) gives s = 0.2 and cdelta (512, 0).
        const double s = st->line_width_scale / std::hypot((double)udx, (double)udy);
        const fixed cdx = sat_fixed(std::trunc(udx * s)), cdy = sat_fixed(std::trunc(udy * s));
        pl->e.cdelta = {cdx, cdy};
        // The width is cdelta turned by a quarter. A reflected device takes the opposite turn, so
        // the example above gives (0, 512) or, reflected, (0, -512).
        pl->width = st->dev_reflected ? qm_fixed_point{cdy, fixed_wrap_sub(0, cdx)}
                                      : qm_fixed_point{fixed_wrap_sub(0, cdy), cdx};
        pl->thin = 0;
        return 0;
    }
    qm_point d;
    // The pen is round only in user space, so the direction is taken back there, given the half
    // width's length, and then sent through the CTM again.
    int code = qm_imager_idtransform(st->pis, (double)udx, (double)udy, &d);
    if (code < 0)
        return code;
    const float w = (float)(256 * st->half_width / std::hypot(d.x, d.y));
    double dx = d.x * w, dy = d.y * w;
    const bool ortho = st->cls.orientation == 1;
    // On a diagonal CTM xy and yx are zero, so their terms are left out.
    if (ortho)
        pl->e.cdelta = {sat_fixed(std::trunc(m.xx * dx)), sat_fixed(std::trunc(m.yy * dy))};
    else
        pl->e.cdelta = {sat_fixed(std::trunc(m.xx * dx) + std::trunc(m.yx * dy)),
                        sat_fixed(std::trunc(m.yy * dy) + std::trunc(m.xy * dx))};
    // Selects the side the width points to. With neither device nor CTM reflected, the signs flip
    // and a diagonal matrix gives (-xx*dy, yy*dx), the same side as in the uniform branch.
    if (st->dev_reflected == st->cls.reflected)
        dx = -dx, dy = -dy;
    if (ortho)
        pl->width = {sat_fixed(std::trunc(m.xx * dy)), sat_fixed(-std::trunc(m.yy * dx))};
    else
        pl->width = {sat_fixed(std::trunc(m.xx * dy) - std::trunc(m.yx * dx)),
                     sat_fixed(-std::trunc(m.yy * dx) + std::trunc(m.xy * dy))};
    // Widened to 64 bits before the sign change, since min_fixed has no positive counterpart in
    // fixed.
    const std::int64_t wx = pl->width.x, wy = pl->width.y;
    const std::int64_t awx = wx < 0 ? -wx : wx, awy = wy < 0 ? -wy : wy;
    bool thin;
    // A horizontal line has its thickness in width.y alone and a vertical one in width.x alone.
    // Half a pixel is 128 units, so 127 is the largest value that still counts as thin.
    if (udy == 0)
        thin = awy <= 127;
    else if (udx == 0)
        thin = awx <= 127;
    else
        thin = (awx <= 127 && awy <= 127) || std::hypot((double)udx, (double)udy) * 0.5 >
                                                 std::fabs((double)udx * wy - (double)udy * wx);
    pl->thin = thin ? 1 : 0;
    return 0;
}

// Draws the subpath that starts at psub; returns the first segment after it.
int stroke_subpath(stroker *st, const qx_subpath *psub, const qx_segment **pnext)
{
    const qx_line_params *lp = st->lp;
    fixed x = psub->pt.x, y = psub->pt.y;
    const bool closed = psub->is_closed != 0;
    // Counts the pieces of the current run; a join of none starts it again at 1.
    int index = 0;
    bool zero_length = true;
    unsigned word = 1;
    // pl_prev waits for its successor, and pl_first is kept for the closing join or for the start
    // cap added at the end.
    stroke_piece pl_first{}, pl_prev{}, pl_cur{};
    int code;
    // The next subpath is stored right after this, ahead of any return, so the caller can move on
    // even when nothing is drawn here.
    const qx_segment *pseg = psub->next;
    *pnext = psub->last->next;

    while (in_subpath(pseg)) {
        fixed sx = pseg->pt.x, sy = pseg->pt.y;
        fixed udx, udy;
        const bool is_dash = pseg->type == s_dash;
        if (is_dash) {
            const qx_dash_segment *pd = static_cast<const qx_dash_segment *>(pseg);
            // A dash brings its own tangent, so it keeps a direction even when its end points
            // coincide.
            udx = pd->tangent.x;
            udy = pd->tangent.y;
        } else {
            udx = fixed_wrap_sub(sx, x);
            udy = fixed_wrap_sub(sy, y);
        }
        if (udx != 0 || udy != 0)
            zero_length = false;
        // Kept because the point case below builds its bits from the last segment's notes instead
        // of this one's.
        const unsigned word_before = word;
        word = (word & ~1u) | note_bits(word, pseg->notes);
        const qx_segment *pnext_seg = pseg->next;
        bool last_piece = false;

        if (udx == 0 && udy == 0 && !is_dash) {
            // Once a piece exists, a segment of no length adds neither direction nor distance, so
            // it is dropped and the neighbours join directly.
            if (index != 0) {
                pseg = pnext_seg;
                continue;
            }
            const qx_segment *q = pnext_seg;
            // Looks ahead for a dash or a segment that leaves the point. If there is one, this
            // leading segment is skipped and the stroke begins later.
            for (; in_subpath(q); q = q->next)
                if (q->type == s_dash || q->pt.x != x || q->pt.y != y)
                    break;
            if (in_subpath(q)) {
                pseg = pnext_seg;
                continue;
            }
            // The whole subpath is a point: at most a dot.
            if (!(lp->dot_length != 0 || lp->start_cap == qm_cap_round ||
                  lp->end_cap == qm_cap_round))
                return 0;
            const qx_segment *last = psub->last;
            if (last->pt.x != x || last->pt.y != y) {
                sx = last->pt.x, sy = last->pt.y;
                udx = fixed_wrap_sub(sx, x);
                udy = fixed_wrap_sub(sy, y);
            }
            // A point has no direction of its own, so the dot orientation picks the vertical or
            // horizontal axis. The 256 is just a nonzero length that the scaling below divides
            // out.
            if (udx == 0 && udy == 0) {
                if (lp->dot_orientation.xy != 0)
                    udy = 256;
                else
                    udx = 256;
            }
            if (sx == x && sy == y && !in_subpath(pnext_seg)) {
                const double len = std::hypot((double)udx, (double)udy);
                double scale = st->device_dot_length / len;
                const double mx = std::max(std::fabs((double)udx), std::fabs((double)udy));
                // With a butt cap the dot's extent comes from its length alone, so it is stretched
                // to a full pixel. For udx = 256 and a dot length of 64 the scale is 0.25 and the
                // reach 64; the scale is then raised to 1 and the dot ends at x + 256.
                if (!st->always_thin &&
                    (lp->start_cap == qm_cap_butt || lp->end_cap == qm_cap_butt ||
                     lp->dash_cap == qm_cap_butt) &&
                    mx * scale < 256)
                    scale = (float)(256 / mx);
                sx = sat_fixed(x + std::trunc(udx * scale));
                sy = sat_fixed(y + std::trunc(udy * scale));
            }
            // The dot stands for the whole subpath, so its bits start afresh from the saved word
            // and the last segment's notes.
            word = (word_before & ~1u) | note_bits(word_before, last->notes);
            last_piece = true;
        }

        stroke_piece *pl = &pl_cur;
        if ((code = make_piece(st, pl, x, y, sx, sy, udx, udy)) < 0)
            return code;
        // Thin pieces get neither adjustment nor cap points here; whoever needs those later must
        // compute them first, as the start cap code below does.
        if (!pl->thin) {
            if (index != 0)
                st->dev->sgr.stored = 0;
            // True only for a subpath of a single segment, which has no neighbour to join.
            const bool alone = pseg->prev->type == s_start && !in_subpath(pnext_seg);
            adjust_stroke(st->dev, pl, st->pis, false, alone && (zero_length || !closed),
                          (int)(word & 0xf));
            compute_caps(pl);
        }
        ++index;
        // Nothing is drawn for the first piece yet, because its join depends on the piece that
        // follows.
        if (index == 1) {
            pl_first = *pl;
        } else {
            int join = (pseg->notes & sn_not_first) ? st->curve_join : lp->join;
            int first;
            stroke_piece *nplp;
            // Without a join the waiting piece is drawn as if it ended a path, and the current
            // piece becomes the first of a new run.
            if (join == qm_join_none) {
                index = 1;
                first = 0;
                nplp = nullptr;
            } else {
                // Zero marks a piece that begins an open line. In a closed subpath it is nonzero
                // even for the first piece, since the start will be joined. In an open one, index
                // 2 draws piece 1 with first = 0.
                first = closed ? 1 : index - 2;
                nplp = pl;
            }
            // The outline must be complete in itself when it is filled at once or when no wide
            // piece follows to continue it.
            const bool ensure_closed = (st->target == st->body && st->idempotent) ||
                                       nplp == nullptr || nplp->thin;
            code = st->line_proc(st->target, st->rpath, ensure_closed, first, &pl_prev, nplp,
                                 st->pdevc, st->dev, st->pis, st->params, &st->clip_box,
                                 st->cls.uniform, join, st->dev_reflected, (int)piece_flags(word));
            if (code < 0)
                return code;
            if ((code = flush_if_idempotent(st)) < 0)
                return code;
        }
        // Copied by value, since pl_cur is overwritten on the next round.
        pl_prev = *pl;
        x = sx, y = sy;
        // Moves this piece's bits up one nibble and readies bit 0 for the next. Old nibbles fall
        // off the top; only the lowest two are read.
        word = (word << 4) | 1;
        if (last_piece)
            break;
        pseg = pnext_seg;
    }
    // Reached with no piece when the subpath is a lone start point.
    if (index == 0)
        return 0;

    // The last piece, joined to the first when the subpath is closed.
    word &= ~1u;
    // A closed subpath of no length is drawn as a dot with caps, not joined to itself.
    stroke_piece *nplp = (closed && lp->join != qm_join_none && !zero_length) ? &pl_first : nullptr;
    // Here ensure_closed is true because no later piece will extend this outline. A single open
    // piece gets first = 0 and so counts as both start and end.
    code = st->line_proc(st->target, st->rpath, true, index - 1, &pl_prev, nplp, st->pdevc, st->dev,
                         st->pis, st->params, &st->clip_box, st->cls.uniform, lp->join,
                         st->dev_reflected, (int)piece_flags(word));
    if (code < 0)
        return code;
    if ((code = flush_if_idempotent(st)) < 0)
        return code;

    if (st->line_proc == stroke_add_compat && nplp == nullptr) {
        // The traditional form draws no start caps with the pieces: add the
        // first piece's now.
        const int sel_cap = (word & 0x40) ? lp->start_cap : lp->dash_cap;
        if (sel_cap != qm_cap_butt && lp->start_cap != qm_cap_butt) {
            stroke_piece *pf = &pl_first;
            // The walk left a thin first piece without cap points, so it is given widths and its
            // caps are computed before o.co and o.ce are read.
            if (pf->thin) {
                set_thin_widths(pf);
                adjust_stroke(st->dev, pf, st->pis, true, index == 1, 0);
                compute_caps(pf);
            }
            if (lp->start_cap == qm_cap_round) {
                if ((code = qx_path_add_point(st->target, pf->o.co.x, pf->o.co.y)) < 0 ||
                    (code = add_round_cap(st->target, &pf->o)) < 0)
                    return code;
            } else {
                // cap_points writes from p + 1, leaving slot 0 for o.co. If it returns 2, o.ce
                // goes to slot 3 and four points are sent as a closed polygon.
                qm_fixed_point p[stroke_max_points];
                p[0] = pf->o.co;
                int n = cap_points(lp->start_cap, &pf->o, p + 1);
                if (n < 0)
                    return n;
                p[n + 1] = pf->o.ce;
                if ((code = add_points(st->target, p, n + 2, true)) < 0 ||
                    (code = qx_path_close_subpath(st->target)) < 0)
                    return code;
            }
            if ((code = flush_if_idempotent(st)) < 0)
                return code;
        }
    }
    return 0;
}

}  // namespace

int qx_stroke_path_expansion(const qm_imager_state *pis, const qx_path *ppath, qm_fixed_point *ppt)
{
    const qx_line_params *lp = &pis->line_params;
    const qm_matrix &m = pis->ctm;
    // The farthest a unit step in any user direction can move along each device axis. It is a
    // bound: for a turn of 45 degrees it gives about 1.414 where a round pen reaches 1.
    const double cx = std::fabs(m.xx) + std::fabs(m.yx);
    const double cy = std::fabs(m.xy) + std::fabs(m.yy);
    double expand = std::fabs(lp->half_width);
    // A square cap reaches half a diagonal; dashes end in the dash cap.
    if (lp->start_cap == qm_cap_square || lp->end_cap == qm_cap_square ||
        (lp->dash.pattern_size != 0 && lp->dash_cap == qm_cap_square))
        expand *= 1.414213562;
    int result = 0;
    const bool axis_ctm = (m.xy == 0 && m.yx == 0) || (m.xx == 0 && m.yy == 0);
    const auto rounded = [](int cap) { return cap == qm_cap_round || cap == qm_cap_square; };
    const bool need_closed = !rounded(lp->start_cap) && !rounded(lp->end_cap) &&
                             !rounded(lp->dash_cap);
    // Square corners that stay parallel to the axes need no join allowance: a right-angled miter
    // reaches exactly one half width in x and in y.
    if (!(axis_ctm && path_is_rectilinear(ppath, need_closed))) {
        // Any subpath with two drawing segments has a join.
        bool joins = ppath->curve_count != 0 || ppath->subpath_count > 1;
        // Only a single subpath without curves has to be looked into; otherwise the counts already
        // suffice.
        if (!joins) {
            const qx_subpath *psub = qx_path_first_subpath(ppath);
            joins = psub && in_subpath(psub->next) && in_subpath(psub->next->next);
        }
        if (joins) {
            double factor = join_expansion_factor(lp, lp->join);
            // A negative curve_join means that the ordinary join is used, whose factor is already
            // in.
            if (lp->curve_join >= 0)
                factor = std::max(factor, join_expansion_factor(lp, lp->curve_join));
            expand *= factor;
            result = 1;
        }
    }
    const float ex = (float)(cx * expand), ey = (float)(cy * expand);
    // Tested before the conversion, which could not hold the value. qx_stroke_path_only takes this
    // error as an unlimited box, not as a failure.
    if (!fixed_fits(ex) || !fixed_fits(ey))
        qm_return_error(qm_error_limitcheck);
    ppt->x = float2fixed(ex);
    ppt->y = float2fixed(ey);
    return result;
}

int qx_gfx_stroke_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                       const qx_stroke_params *params, const qx_device_color *pdevc,
                       const qx_clip_path *pcpath)
{
    return qx_stroke_path_only(ppath, nullptr, dev, pis, params, pdevc, pcpath);
}

int qx_stroke_path_only(qx_path *ppath, qx_path *to_path, qx_device *pdev,
                        const qm_imager_state *pis, const qx_stroke_params *params,
                        const qx_device_color *pdevc, const qx_clip_path *pcpath)
{
    // Leaves before any device call or scratch path, so an empty path costs nothing and needs no
    // cleanup.
    if (qx_path_first_subpath(ppath) == nullptr)
        return 0;
    // The zeroed start matters: always_thin is only ever set to true below, and rpath must stay
    // null unless stroke_add_fast is in use.
    stroker st{};
    st.pis = pis;
    st.lp = &pis->line_params;
    st.params = params;
    st.pdevc = pdevc;
    st.pcpath = pcpath;
    st.dev = pdev;
    st.fill_dev = pdev;
    const qx_line_params *lp = st.lp;
    const bool traditional = qx_cpsi_mode(pis) || params->traditional != 0;
    if (to_path || dc_is_pattern1_color_clist_based(pis, pdevc))
        st.line_proc = traditional ? stroke_add_compat : stroke_add_fast;
    else
        st.line_proc = stroke_fill;
    const qm_matrix &m = pis->ctm;
    st.cls = classify(m);
    st.curve_join = lp->curve_join < 0 ? lp->join : lp->curve_join;
    // Pieces of one curve have to meet, so none would leave gaps, and a round join at every
    // flattening point would only add outline; a bevel is used for both.
    if (st.curve_join == qm_join_round || st.curve_join == qm_join_none)
        st.curve_join = qm_join_bevel;
    {
        qm_matrix im;
        pdev->procs.get_initial_matrix(pdev, &im);
        // A negative determinant, as on a device whose y axis runs downwards, swaps the sides of
        // the line in make_piece.
        st.dev_reflected = (double)im.xy * im.yx > (double)im.xx * im.yy;
    }
    st.idempotent = lop_is_idempotent(pis->logical_op);

    // The box the stroke can reach, against the clip.
    qm_fixed_rect box;
    // Where a dash must lie to be painted: the clip's outer box widened by
    // the stroke's reach (when painting and the reach is known).
    qm_fixed_rect dash_visible;
    bool have_dash_visible = false;
    {
        int code = qx_path_bbox(ppath, &box);
        if (code < 0)
            return code;
        qm_fixed_point expansion;
        if (qx_stroke_path_expansion(pis, ppath, &expansion) < 0) {
            // With the reach unknown the box covers everything and have_dash_visible stays false,
            // so no dash is passed over.
            box = {{min_fixed, min_fixed}, {max_fixed, max_fixed}};
        } else {
            // One pixel more for thin lines and dots stretched to a pixel,
            // and the dot length.
            const double dot =
                std::fabs(lp->dot_length) * 256 *
                (std::fabs(m.xx) + std::fabs(m.xy) + std::fabs(m.yx) + std::fabs(m.yy));
            // The cap keeps the cast to integer valid. Since 1e10 is beyond the fixed range,
            // sat_add ends at the limits either way.
            const std::int64_t extra = 256 + (dot < 1e10 ? (std::int64_t)dot : (std::int64_t)1e10);
            const std::int64_t ex = (std::int64_t)expansion.x + pis->fill_adjust.x + extra;
            const std::int64_t ey = (std::int64_t)expansion.y + pis->fill_adjust.y + extra;
            box.p.x = sat_add(box.p.x, -ex);
            box.p.y = sat_add(box.p.y, -ey);
            box.q.x = sat_add(box.q.x, ex);
            box.q.y = sat_add(box.q.y, ey);
            // An outline for to_path has to be complete, so dashes may be passed over only when
            // painting.
            if (!to_path && pdevc && (pcpath || pdev->procs.get_clipping_box)) {
                if (pcpath)
                    qx_cpath_outer_box(pcpath, &dash_visible);
                else
                    pdev->procs.get_clipping_box(pdev, &dash_visible);
                dash_visible.p.x = sat_add(dash_visible.p.x, -ex);
                dash_visible.p.y = sat_add(dash_visible.p.y, -ey);
                dash_visible.q.x = sat_add(dash_visible.q.x, ex);
                dash_visible.q.y = sat_add(dash_visible.q.y, ey);
                have_dash_visible = true;
            }
        }
    }
    if (pcpath)
        qx_cpath_inner_box(pcpath, &st.clip_box);
    else if (pdevc)
        pdev->procs.get_clipping_box(pdev, &st.clip_box);
    else
        st.clip_box = box;
    qx_device_clip cdev;
    bool use_clip_device = false;
    if (!rect_within(box, st.clip_box)) {
        qm_fixed_rect outer = st.clip_box;
        if (pcpath)
            qx_cpath_outer_box(pcpath, &outer);
        // Uses the outer box, as anything beyond it cannot show. An empty overlap ends the stroke
        // before any scratch path exists.
        rect_intersect(&box, outer);
        if (box.p.x >= box.q.x || box.p.y >= box.q.y)
            return 0;
        // Only stroke_fill is given the clipping device. fill_dev stays the plain device, because
        // flush_body passes pcpath to fill_path itself.
        if (pcpath && st.line_proc == stroke_fill) {
            qx_make_clip_device_on_stack(&cdev, pcpath, pdev);
            // stroke_subpath works on sgr in st.dev, which is now the clipping device, so the
            // state is copied in here and back to pdev after the walk.
            cdev.sgr = pdev->sgr;
            st.dev = &cdev;
            use_clip_device = true;
        }
    }
    st.fill_params.rule = qx_rule_winding_number;
    st.fill_params.flatness = pis->flatness;

    // Widths.
    st.half_width = std::fabs(lp->half_width);
    st.line_width_scale = st.half_width * 256;
    if (st.half_width == 0) {
        st.always_thin = true;
    } else if (st.cls.orientation != 0) {
        // The larger of the two scales decides, so a stroke is always thin only if it is under
        // half a pixel in both directions. Half width 0.3 is thin at scale 1 but not at scale 2,
        // where it is 0.6.
        const bool o1 = st.cls.orientation == 1;
        const double a = std::fabs(o1 ? m.xx : m.xy), b = std::fabs(o1 ? m.yy : m.yx);
        const double device_half_width = st.half_width * std::max(a, b);
        if (device_half_width < 0.5)
            st.always_thin = true;
        else
            st.line_width_scale = st.cls.uniform != 0 ? st.half_width * 256 * a : 0;
    } else {
        const float xx = m.xx, xy = m.xy, yx = m.yx, yy = m.yy;
        const double L = std::sqrt((double)(((xy + yx) * (xy + yx) + (xx - yy) * (xx - yy)) *
                                            ((xy - yx) * (xy - yx) + (xx + yy) * (xx + yy))));
        const double hw = st.half_width;
        // (sum of squares + L) / 2 is the square of the matrix's largest stretch, so this compares
        // the squared device half width with 0.5 squared. For xx = yy = 3, xy = 4, yx = -4, L is 0
        // and the stretch 5; half width 0.08 gives 0.16, which is thin.
        st.always_thin = hw * ((xx * xx + xy * xy + yx * yx + yy * yy + L) * 0.5 * hw) < 0.25;
        st.line_width_scale = 0;
    }
    {
        qm_matrix dm = m;
        // An absolute dot length is measured by the device's initial matrix, so the CTM does not
        // scale it.
        if (lp->dot_length_absolute)
            pdev->procs.get_initial_matrix(pdev, &dm);
        st.device_dot_length = lp->dot_length * 256.0 * (std::fabs(dm.xy) + std::fabs(dm.yy));
    }

    // Paths: flattened, dashed, the body and the reverse side.
    qx_path fpath, dpath, body, rpath;
    // Each flag records that its path was set up, so the shared cleanup at the end frees just
    // those, whichever step failed.
    bool have_fpath = false, have_dpath = false, have_body = false, have_rpath = false;
    const qx_path *spath = ppath;
    int code = 0;
    if (qx_path_has_curves(ppath) || qx_path_has_long_segments(ppath)) {
        qx_path_init_local(&fpath, ppath->memory);
        have_fpath = true;
        int options = pco_for_stroke;
        if (pis->accurate_curves)
            options |= pco_accurate;
        code =
            qx_path_copy_reducing(ppath, &fpath, float2fixed_sat(params->flatness), pis, options);
        spath = &fpath;
    }
    if (code >= 0 && qx_path_first_subpath(spath) != nullptr) {
        // Dashing comes after flattening, since dash lengths are measured along straight segments.
        if (lp->dash.pattern_size != 0) {
            qx_path_init_local(&dpath, ppath->memory);
            have_dpath = true;
            code = qx_path_add_dash_expansion(spath, &dpath, pis,
                                              have_dash_visible ? &dash_visible : nullptr);
            spath = &dpath;
        }
        if (code >= 0) {
            // The body is set up even with a to_path, because flush_body tells the two cases apart
            // by comparing target with body.
            qx_path_init_local(&body, ppath->memory);
            have_body = true;
            st.body = &body;
            st.target = to_path ? to_path : &body;
            if (st.line_proc == stroke_add_fast) {
                qx_path_init_local(&rpath, ppath->memory);
                have_rpath = true;
                st.rpath = &rpath;
            }
            // stroke_subpath moves seg to the next subpath itself, so the loop has no step of its
            // own.
            for (const qx_segment *seg = qx_path_first_subpath(spath); seg && code >= 0;)
                code = stroke_subpath(&st, static_cast<const qx_subpath *>(seg), &seg);
            // Needed for to_path as well, where flush_body returns without joining the reverse
            // side.
            if (code >= 0)
                code = qx_join_path_and_reverse(st.target, st.rpath);
            if (code >= 0)
                code = flush_body(&st);
        }
    }
    // Done on failure too, so that pdev keeps the state reached by the pieces already drawn.
    if (use_clip_device)
        pdev->sgr = cdev.sgr;
    if (have_body)
        qx_path_free(&body, "qx_stroke_path_only error");
    if (have_rpath)
        qx_path_free(&rpath, "qx_stroke_path_only error");
    if (have_dpath)
        qx_path_free(&dpath, "qx_stroke_path exit(dash path)");
    if (have_fpath)
        qx_path_free(&fpath, "qx_stroke_path exit(flattened path)");
    // Positive codes from the calls above become 0, so callers see only success or an error.
    return code < 0 ? code : 0;
}
