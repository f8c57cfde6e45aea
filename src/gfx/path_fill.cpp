// The general path filler, front half: the default fill_path procedure
// decides how a path is filled, prepares it, and turns its contours into
// edges sorted by their bottom y; the sweeps (fill_trap.cpp,
// fill_scanline.cpp) paint them.
#include <algorithm>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/clip_device.h"
#include "device/dcolor.h"
#include "gfx/clip_path.h"
#include "gfx/gstate.h"
#include "gfx/path_fill.h"
#include "gfx/path_fill_internal.h"
#include "gfx/spot_analyzer.h"

// Fills a path by scan conversion, or, for colours that paint whole rectangles, paints the path's
// box through a clip made from the path. The general route cuts the path's box to the clip, picks
// a sweep, flattens the path into a copy where needed, and scans its contours into a list of edges
// that the sweep consumes. The fill_setup holds the settings of one fill and the fill_line_list
// its working state; helpers reach the first through the second, so both must be filled in before
// scanning starts. Open subpaths are closed in place, and those links have to stay until the sweep
// is over, because edges point at the segments.
const qm_memory_struct_type_t st_section = qm_st_simple(sizeof(section), "section");

int fill_paint_rect(const fill_setup *fs, int x, int y, int w, int h)
{
    // fill_rect is set only together with fill_direct and is null otherwise, so this test also
    // guards the call. Other colours go through their own type's procedure, which gets the logical
    // operation as well.
    if (fs->fill_direct)
        return fs->fill_rect(fs->dev, x, y, w, h, fs->pdevc->colors.pure);
    return fs->pdevc->type->fill_rectangle(fs->pdevc, x, y, w, h, fs->dev, fs->lop, nullptr);
}

namespace {

bool is_spot_analyzer(const qx_device *dev) { return qx_is_spot_analyzer(dev); }

bool rect_within(const qm_fixed_rect &r, const qm_fixed_rect &b)
{
    // Edges may coincide: a path box equal to the clip's inner box counts as inside and needs no
    // clip device.
    return r.p.x >= b.p.x && r.p.y >= b.p.y && r.q.x <= b.q.x && r.q.y <= b.q.y;
}

// Direction of a piece from y0 to y1 inside the band [ymin, ymax].
int piece_dir(const fill_line_list *ll, fixed y0, fixed y1)
{
    const fixed ymin = ll->setup->ymin, ymax = ll->setup->ymax;
    // Both ends must lie strictly on the same side to be out of range. With a band of 0 to 1000, a
    // piece from -5 to -1 is out, but one from -5 to 0 touches the band and is DIR_UP, as is one
    // from -5 to 2000 that spans it.
    if ((y0 < ymin && y1 < ymin) || (y0 > ymax && y1 > ymax))
        return DIR_OUT_OF_Y_RANGE;
    return y1 > y0 ? DIR_UP : y1 < y0 ? DIR_DOWN : DIR_HORIZONTAL;
}

bool monotone4(fixed a, fixed b, fixed c, fixed d)
{
    // Equal neighbours are allowed, so a level control polygon passes. Ordered control points are
    // enough to make a Bezier curve monotone on that axis, though a monotone curve can still fail
    // this test.
    return (a <= b && b <= c && c <= d) || (a >= b && b >= c && c >= d);
}

// Walks a segment piece by piece while contours are scanned. Lines and
// curves that are monotone in y within the band are one piece, their chord.
struct contour_cursor {
    const qx_segment *prev, *pseg;
    bool monotonic_y, monotonic_x;
    // Set up only for a curve with monotonic_y false. For other segments more stays 0, which keeps
    // cursor_next from running on an iterator that was never initialised.
    qx_flattened_iterator fi;
    int more;  // further pieces follow
    // Counts from 0 within the segment. A value above 0 tells the edge builders that earlier
    // pieces of the same curve exist to walk back into.
    int piece_index;
    qm_fixed_point p0, p1;
    int dir;
};

int cursor_prepare(contour_cursor *c, fill_line_list *ll, const qx_segment *pseg)
{
    c->pseg = pseg;
    c->prev = pseg->prev;
    const qm_fixed_point from = c->prev->pt;
    c->more = 0;
    c->piece_index = 0;
    c->monotonic_x = c->monotonic_y = true;
    c->p0 = from;
    c->p1 = pseg->pt;
    if (pseg->type == s_curve) {
        const qx_curve_segment *pc = static_cast<const qx_curve_segment *>(pseg);
        const fixed ymin = ll->setup->ymin, ymax = ll->setup->ymax;
        const fixed lo = std::min({from.y, pc->p1.y, pc->p2.y, pc->pt.y});
        const fixed hi = std::max({from.y, pc->p1.y, pc->p2.y, pc->pt.y});
        // A curve wholly beyond one side of the band counts as monotone whatever its shape, since
        // its chord then comes out as DIR_OUT_OF_Y_RANGE. With ymax 1000, control heights 2000,
        // 5000, 1500 and 3000 have a lowest value of 1500, so the curve is never flattened here.
        const bool outside = hi < ymin || lo > ymax;
        // A curve reaching from below ymin into the band is cut into pieces even when it is
        // monotone, so that the piece that actually crosses ymin can start the edge.
        const bool crosses_ymin = lo < ymin && hi >= ymin;
        c->monotonic_y = outside ||
                         (!crosses_ymin && monotone4(from.y, pc->p1.y, pc->p2.y, pc->pt.y));
        c->monotonic_x = monotone4(from.x, pc->p1.x, pc->p2.x, pc->pt.x);
        if (!c->monotonic_y) {
            const int k = qx_curve_log2_samples(from.x, from.y, pc, ll->setup->fixed_flatness);
            if (!qx_flattened_iterator__init(&c->fi, from.x, from.y, pc, k))
                qm_return_error(qm_error_rangecheck);
            // Loads the first piece. The result is negative on failure, otherwise it is kept as
            // the flag saying whether more pieces follow.
            int code = qx_flattened_iterator__next(&c->fi);
            if (code < 0)
                return code;
            c->more = code;
            c->p0 = {c->fi.lx0, c->fi.ly0};
            c->p1 = {c->fi.lx1, c->fi.ly1};
        }
    }
    c->dir = piece_dir(ll, c->p0.y, c->p1.y);
    return 0;
}

int cursor_next(contour_cursor *c, fill_line_list *ll)
{
    // Call this only while more is nonzero. The end points, the index and the direction change
    // together, so the direction describes the current piece after each successful step.
    int code = qx_flattened_iterator__next(&c->fi);
    if (code < 0)
        return code;
    c->more = code;
    c->piece_index++;
    c->p0 = {c->fi.lx0, c->fi.ly0};
    c->p1 = {c->fi.lx1, c->fi.ly1};
    c->dir = piece_dir(ll, c->p0.y, c->p1.y);
    return 0;
}

void note_y_above(fill_line_list *ll, const contour_cursor *c)
{
    // Keeps the lowest piece end strictly above the band. Starting from max_fixed with ymax 1000,
    // ends at 1200 and then 1100 leave 1100; an end at exactly 1000 is ignored.
    const fixed ymax = ll->setup->ymax;
    if (c->p0.y > ymax && c->p0.y < ll->first_y_above)
        ll->first_y_above = c->p0.y;
    if (c->p1.y > ymax && c->p1.y < ll->first_y_above)
        ll->first_y_above = c->p1.y;
}

// A part of a curve that is not monotone in y, from the cursor's current
// piece: an up part climbs forward, a down part walks back.
int add_curve_part(fill_line_list *ll, const contour_cursor *c, int dir, bool step_back)
{
    active_line *alp = make_al(ll);
    if (!alp)
        qm_return_error(qm_error_VMerror);
    alp->direction = dir;
    // Edges are followed upwards, so seg is the segment whose end point lies ahead: the curve
    // itself when it rises, the one before it when a falling part is climbed backwards.
    alp->seg = dir == DIR_UP ? c->pseg : c->prev;
    // The edge gets its own copy of the iterator. Turning that copy round for a back scan leaves
    // the cursor free to carry on forwards through the curve.
    alp->flattener = c->fi;
    if (dir == DIR_UP) {
        alp->more_pieces = c->more;
    } else if (step_back) {
        // The falling piece before the current one, then further back while
        // that piece lies outside the band.
        qx_flattened_iterator__switch_to_backscan(&alp->flattener, true);
        int code = qx_flattened_iterator__prev(&alp->flattener);
        if (code < 0)
            return code;
        alp->more_pieces = code;
        // The ends are passed in reverse because the piece is read backwards; the out-of-range
        // test is symmetric, so only that result matters here. The loop also stops when no earlier
        // piece is left.
        while (alp->more_pieces &&
               piece_dir(ll, alp->flattener.ly1, alp->flattener.ly0) == DIR_OUT_OF_Y_RANGE) {
            code = qx_flattened_iterator__prev(&alp->flattener);
            if (code < 0)
                return code;
            alp->more_pieces = code;
        }
    } else {
        // Here the current piece itself is the falling one that crosses ymin. When it is the
        // curve's first piece nothing lies behind it, and the iterator does not need turning
        // round.
        alp->more_pieces = c->piece_index > 0;
        if (alp->more_pieces)
            qx_flattened_iterator__switch_to_backscan(&alp->flattener, true);
    }
    int code = step_al(alp, false);
    if (code < 0)
        return code;
    alp->y_monotone = 0;
    alp->x_monotone = c->monotonic_x;
    insert_y_line(ll, alp);
    return 0;
}

int add_whole(fill_line_list *ll, const qx_segment *pseg, int dir)
{
    return add_y_line_aux(pseg->prev, pseg, &pseg->pt, &pseg->prev->pt, dir, ll);
}

// Turns every subpath into edges in the y list (closing open subpaths with
// their spare closing segment for the duration of the fill).
int add_y_list(qx_path *ppath, fill_line_list *ll)
{
    const fill_setup *fs = ll->setup;
    const bool pr = fs->pseudo_rasterization != 0;
    const fixed ymin = fs->ymin;
    for (qx_subpath *sub = qx_path_first_subpath(ppath); sub;) {
        qx_segment *after = sub->last->next;  // the next subpath
        if (sub->last == sub) {
            // A lone moveto paints nothing.
            sub = static_cast<qx_subpath *>(after);
            continue;
        }
        // The closing segment is a member of the subpath, so closing allocates nothing. It is
        // linked in both directions and becomes last, which lets the scans below treat every
        // contour as closed; closed_count records that there is something to undo.
        if (sub->last->type != s_line_close) {
            qx_line_close_segment *lc = &sub->closer;
            qx_segment *last = sub->last;
            lc->type = s_line_close;
            lc->notes = sn_none;
            lc->pt = sub->pt;
            lc->sub = sub;
            lc->prev = last;
            lc->next = last->next;
            if (last->next)
                last->next->prev = lc;
            last->next = lc;
            sub->last = lc;
            ll->closed_count++;
        }
        const qx_segment *plast = sub->last;
        // In pseudo-rasterization a zero-length closing segment is left out of the scan by ending
        // one segment earlier, unless it is the subpath's only segment.
        if (pr && plast->prev != sub && plast->prev->pt.x == plast->pt.x &&
            plast->prev->pt.y == plast->pt.y)
            plast = plast->prev;

        // Backward scan for the direction in which the contour arrives at its start.
        int main_dir = 0;
        // Stays false as soon as one piece rises or falls within the band. It turns true when the
        // scan reaches the first segment having met only horizontal and out-of-range pieces.
        bool level_only = false;
        const qx_segment *remembered = nullptr, *stop = nullptr;
        for (const qx_segment *s = plast;; s = s->prev) {
            contour_cursor c;
            int code = cursor_prepare(&c, ll, s);
            if (code < 0)
                return code;
            int last_dir;
            for (;;) {
                last_dir = c.dir;
                // Within a segment the last rising or falling piece wins, since that is the one
                // nearest the contour's start.
                if (c.dir == DIR_UP || c.dir == DIR_DOWN)
                    main_dir = c.dir;
                if (!c.more)
                    break;
                if ((code = cursor_next(&c, ll)) < 0)
                    return code;
            }
            if (main_dir != 0) {
                stop = s;
                break;
            }
            // Remembers the in-band level segment closest to the start. If a contour falls and
            // then closes with a level line, main_dir comes from the falling segment but q becomes
            // the level one, so the falling side of the first minimum begins right where the
            // contour starts.
            if (!remembered && last_dir != DIR_OUT_OF_Y_RANGE)
                remembered = s;
            if (s->prev == sub) {
                level_only = true;
                stop = s;
                break;
            }
        }
        const qx_segment *q = remembered ? remembered : stop;

        // Forward pass.
        for (const qx_segment *p = sub->next;; p = p->next) {
            const bool is_last = p == plast;
            // Zero-length lines would add nothing to a glyph contour and are skipped without
            // touching main_dir or q. A contour with only level pieces keeps them, because such a
            // point may be all it has to paint.
            if (pr && !level_only && p->type != s_curve && p->pt.x == p->prev->pt.x &&
                p->pt.y == p->prev->pt.y) {
                if (is_last)
                    break;
                continue;
            }
            contour_cursor c;
            int code = cursor_prepare(&c, ll, p);
            if (code < 0)
                return code;
            // Only turning curves have more set, so lines and chords pass straight through.
            // Leading pieces outside the band are dropped, and the cursor stops at the first one
            // that can matter or at the last piece.
            while (c.dir == DIR_OUT_OF_Y_RANGE && c.more)
                if ((code = cursor_next(&c, ll)) < 0)
                    return code;
            note_y_above(ll, &c);
            if (c.monotonic_y) {
                if (c.dir == DIR_HORIZONTAL) {
                    const fixed y = c.p0.y;
                    // A level line gets an edge only if its thickened height rounds to different
                    // rows below and above. With both adjustments 0 the two roundings are equal,
                    // so nothing is added. Pseudo-rasterization ignores this test and adds level
                    // lines only for contures that have nothing else.
                    const bool covers =
                        fill_centre_round(fill_sat((std::int64_t)y - fs->adjust_below)) <
                        fill_centre_round(fill_sat((std::int64_t)y + fs->adjust_above));
                    if ((!pr && covers) || (pr && level_only))
                        code = add_y_line_aux(p->prev, p, &p->pt, &p->prev->pt, DIR_HORIZONTAL, ll);
                } else if (c.dir == DIR_UP && c.p0.y >= ymin && main_dir == DIR_DOWN) {
                    // A local minimum gives two edges, the falling side from q and the rising side
                    // from p. For a square traced along its bottom, up, along its top and down,
                    // the closing segment sets main_dir to DIR_DOWN, the bottom becomes q, and the
                    // first upright adds both edges; the top and the last upright add none.
                    code = add_whole(ll, q, DIR_DOWN);
                    if (code >= 0)
                        code = add_whole(ll, p, DIR_UP);
                } else if (c.dir != DIR_OUT_OF_Y_RANGE && c.p0.y < ymin && c.p1.y >= ymin) {
                    // A segment entering the band from below has no minimum inside it, so it
                    // contributes a single edge; the falling case below is its mirror image.
                    code = add_whole(ll, p, DIR_UP);
                } else if (c.dir != DIR_OUT_OF_Y_RANGE && c.p0.y >= ymin && c.p1.y < ymin) {
                    code = add_whole(ll, p, DIR_DOWN);
                }
                if (code < 0)
                    return code;
                if (c.dir == DIR_UP || c.dir == DIR_DOWN)
                    main_dir = c.dir;
            } else {
                // A curve that turns in y: piece by piece.
                for (;;) {
                    if (c.dir == DIR_UP && c.p0.y >= ymin && main_dir == DIR_DOWN) {
                        // At piece 0 the minimum is the curve's start point and the falling side
                        // belongs to the earlier segment q. Later it lies inside this curve: if
                        // piece 0 falls and piece 1 rises, the cursor at piece 1 steps back to
                        // piece 0 for the falling edge, then adds the rising one.
                        code = c.piece_index == 0 ? add_whole(ll, q, DIR_DOWN)
                                                  : add_curve_part(ll, &c, DIR_DOWN, true);
                        if (code >= 0)
                            code = add_curve_part(ll, &c, DIR_UP, false);
                    } else if (c.dir != DIR_OUT_OF_Y_RANGE && c.p0.y < ymin && c.p1.y >= ymin) {
                        code = add_curve_part(ll, &c, DIR_UP, false);
                    } else if (c.dir != DIR_OUT_OF_Y_RANGE && c.p0.y >= ymin && c.p1.y < ymin) {
                        code = add_curve_part(ll, &c, DIR_DOWN, false);
                    }
                    if (code < 0)
                        return code;
                    if (c.dir == DIR_UP || c.dir == DIR_DOWN)
                        main_dir = c.dir;
                    if (!c.more)
                        break;
                    if ((code = cursor_next(&c, ll)) < 0)
                        return code;
                    note_y_above(ll, &c);
                }
            }
            // q trails the scan as the latest segment that ended falling or level, ready for the
            // next minimum. Rising and out-of-range segments leave it alone.
            if (c.dir == DIR_DOWN || c.dir == DIR_HORIZONTAL)
                q = p;
            if (is_last)
                break;
        }
        ll->contour_count++;
        sub = static_cast<qx_subpath *>(after);
    }
    return 0;
}

// Unlinks the temporary closing segments again.
void unclose_path(qx_path *ppath, int count)
{
    if (count == 0)
        return;
    for (qx_subpath *sub = qx_path_first_subpath(ppath); sub;) {
        qx_segment *last = sub->last;
        // Only a temporary closer matches this address; a subpath that was closed by its own
        // segment is left as it is.
        if (last == &sub->closer) {
            qx_segment *prev = last->prev;
            prev->next = last->next;
            if (last->next)
                last->next->prev = prev;
            sub->last = prev;
            // The closer's links are gone after this, so the step to the next subpath goes through
            // the restored sub->last.
            last->prev = last->next = nullptr;
        }
        sub = static_cast<qx_subpath *>(sub->last->next);
    }
}

bool rop_is_idempotent(qm_logical_op_t lop)
{
    // Looks at the low eight bits in pairs and fails when the lower bit of a pair is set and the
    // upper one clear. 0xF0 has no such pair and passes; 0x5A has two, in its upper half, and
    // fails.
    const unsigned r = lop & 0xff;
    return ((~r & (r << 1)) & 0xAA) == 0;
}

}  // namespace

int qx_general_fill_path(qx_device *pdev, const qm_imager_state *pis, qx_path *ppath,
                         const qx_fill_params *params, const qx_device_color *pdevc,
                         const qx_clip_path *pcpath)
{
    fixed adjust_x = params->adjust.x, adjust_y = params->adjust.y;
    // An x adjustment of -1 is a marker for glyphs, not a distance, and is replaced by 0 on both
    // axes before any arithmetic uses it.
    const bool is_glyph = adjust_x == -1;
    const bool big_path = ppath->subpath_count > 50;
    if (!qx_path_first_subpath(ppath))
        return 0;
    qm_fixed_rect ibox;
    int code = qx_path_bbox(ppath, &ibox);
    if (code < 0)
        return code;
    const bool spot = is_spot_analyzer(pdev);
    bool pr = false;
    if (is_glyph) {
        adjust_x = adjust_y = 0;
        // 127999 units of 1/256 pixel is just under 500 pixels a side; larger glyphs are filled
        // like ordinary paths. The subtraction is done in 64 bits since opposite extremes would
        // overflow a fixed.
        pr = !spot && (std::int64_t)ibox.q.y - ibox.p.y <= 127999 &&
             (std::int64_t)ibox.q.x - ibox.p.x <= 127999;
    }
    fill_line_list lst;
    // Taken before the box is cut to the clip, so the columns cover the path's full width. The
    // extra 1 adds a column when the left edge is on a pixel boundary: from 512 to 1024 without
    // adjustment, column_left is 1 and column_count is 3.
    lst.column_left = (int)(((std::int64_t)ibox.p.x - adjust_x - 1) >> 8);
    lst.column_count = fixed2int_ceiling(fill_sat((std::int64_t)ibox.q.x + adjust_x)) -
                       lst.column_left;

    qx_device *dev = pdev;
    qx_device_clip cdev;
    {
        qm_fixed_rect bbox;
        if (pcpath)
            qx_cpath_inner_box(pcpath, &bbox);
        else
            pdev->procs.get_clipping_box(pdev, &bbox);
        // The inner box decides whether clipping is needed at all, while the outer box bounds what
        // can be painted. Without a clip path the device's own box serves for both and no clip
        // device is made.
        if (!rect_within(ibox, bbox)) {
            if (pcpath)
                qx_cpath_outer_box(pcpath, &bbox);
            ibox.p.x = std::max(ibox.p.x, bbox.p.x);
            ibox.p.y = std::max(ibox.p.y, bbox.p.y);
            ibox.q.x = std::min(ibox.q.x, bbox.q.x);
            ibox.q.y = std::min(ibox.q.y, bbox.q.y);
            if ((std::int64_t)ibox.p.x - adjust_x >= (std::int64_t)ibox.q.x + adjust_x ||
                (std::int64_t)ibox.p.y - adjust_y >= (std::int64_t)ibox.q.y + adjust_y)
                return 0;
            if (pcpath) {
                qx_make_clip_device_on_stack(&cdev, pcpath, pdev);
                // The band size is read from dev further down, which may now be the clip device,
                // so it has to carry the target's value.
                cdev.max_fill_band = pdev->max_fill_band;
                dev = &cdev;
            }
        }
    }

    fill_setup fs;
    // A half-pixel adjustment is one unit shorter on the left and below. A vertical line of no
    // width at x then covers x - 127 to x + 128, 256 positions that hold exactly one pixel centre;
    // a full half on both sides could reach two.
    fs.adjust_left = adjust_x == fixed_half ? fixed_half - 1 : adjust_x;
    fs.adjust_right = adjust_x;
    fs.adjust_below = adjust_y == fixed_half ? fixed_half - 1 : adjust_y;
    fs.adjust_above = adjust_y;
    fs.pseudo_rasterization = pr;
    fs.ymin = ibox.p.y;
    fs.ymax = ibox.q.y;
    fs.pdevc = pdevc;
    fs.lop = pis ? pis->logical_op : qm_lop_default;
    fs.fill_direct = qx_dc_is_pure(pdevc) && (fs.lop & 0x233) == 0x30;
    // From 8388608 up, multiplying by 256 would overflow a fixed, so the value is held at
    // max_fixed. A flatness of 0.5 becomes 128; zero, negative values and NaN become 0.
    fs.fixed_flatness = params->flatness >= 8388608.0f ? max_fixed
                        : params->flatness > 0         ? (fixed)(params->flatness * 256.0f)
                                                       : 0;
    qm_fixed_rect box = {
        {fill_sat((std::int64_t)ibox.p.x - adjust_x), fill_sat((std::int64_t)ibox.p.y - adjust_y)},
        {fill_sat((std::int64_t)ibox.q.x + adjust_x), fill_sat((std::int64_t)ibox.q.y + adjust_y)}};
    fs.pbox = &box;
    fs.dev = dev;
    fs.spot_analyzer = spot;
    fs.rule = params->rule;
    fs.fill_rect = fs.fill_direct ? dev->procs.fill_rectangle : nullptr;
    fs.fill_trap = dev->procs.fill_trapezoid;

    const bool has_curves = qx_path_has_curves(ppath);
    if (!pr && has_curves && !(params->flatness >= 1.0f)) {
        fs.fill_by_trapezoids = spot;
    } else if (spot) {
        // An operation that is not idempotent must not paint a pixel twice. A rectangle is
        // therefore painted in one call, and returning there is fine because nothing has been
        // allocated yet; other shapes use trapezoids only when no adjustment widens them.
        fs.fill_by_trapezoids = 1;
    } else if (!rop_is_idempotent(fs.lop) || (fs.lop & 0x400)) {
        qm_fixed_rect rbox;
        if (qx_path_is_rectangular(ppath, &rbox)) {
            const int x0 = fill_centre_round(fill_sat((std::int64_t)rbox.p.x - fs.adjust_left));
            const int y0 = fill_centre_round(fill_sat((std::int64_t)rbox.p.y - fs.adjust_below));
            const int x1 = fill_centre_round(fill_sat((std::int64_t)rbox.q.x + fs.adjust_right));
            const int y1 = fill_centre_round(fill_sat((std::int64_t)rbox.q.y + fs.adjust_above));
            return pdevc->type->fill_rectangle(pdevc, x0, y0, x1 - x0, y1 - y0, dev, fs.lop,
                                               nullptr);
        }
        fs.fill_by_trapezoids = fs.adjust_left == 0 && fs.adjust_right == 0 &&
                                fs.adjust_below == 0 && fs.adjust_above == 0;
    } else {
        fs.fill_by_trapezoids = 1;
    }

    // The path to scan: the path itself, or a flattened copy.
    qx_path ffpath;
    qx_path *pfpath = ppath;
    bool copied = false;
    // The path is scanned as it stands when it has few subpaths and either no curves or curves
    // that pass the check, and for the spot analyzer in any case. Everything else is flattened,
    // and a path of more than 50 subpaths also has its touching contours merged, in the copy only.
    if (!((!has_curves && !big_path) || spot ||
          (!big_path && qx_path__check_curves(ppath, pco_check_small_curves, fs.fixed_flatness)))) {
        code = qx_path_init_local(&ffpath, ppath->memory);
        if (code < 0)
            return code;
        copied = true;
        code = qx_path_copy_reducing(ppath, &ffpath, fs.fixed_flatness, nullptr, pco_none);
        if (code < 0) {
            qx_path_free(&ffpath, "qx_general_fill_path");
            return code;
        }
        if (big_path)
            qx_path_merge_contacting_contours(&ffpath);
        pfpath = &ffpath;
    }

    lst.memory = ppath->memory;
    lst.alloc_chain = nullptr;
    lst.next_local = lst.local_lines;
    lst.local_limit = lst.local_lines + FILL_LOCAL_LINES;
    lst.closed_count = 0;
    lst.y_list = nullptr;
    lst.last_inserted = nullptr;
    lst.x_head = active_line{};
    // The list head sits at the lowest possible x, so no edge can sort before it.
    lst.x_head.cur_x = lst.x_head.next_x = min_fixed;
    lst.x_head.direction = DIR_HORIZONTAL;
    lst.h_list_now = lst.h_list_prev = nullptr;
    lst.margins_now = lst.margins_prev = margin_set{};
    lst.free_margins = nullptr;
    lst.windings = nullptr;
    lst.local_margins_used = 0;
    lst.main_direction = 0;
    lst.first_y_above = max_fixed;
    lst.setup = &fs;
    lst.contour_count = 0;

    section *sections = nullptr;
    int local_windings[FILL_LOCAL_WINDINGS];
    code = add_y_list(pfpath, &lst);
    if (code >= 0 && pr) {
        if (lst.column_count <= FILL_LOCAL_SECTIONS) {
            lst.margins_now.sect = lst.local_sections[0];
            lst.margins_prev.sect = lst.local_sections[1];
        } else {
            // One block holds both rows of sections: with 300 columns, 600 are allocated and the
            // second row starts at 300. Clean-up frees the lower of the two row pointers, which is
            // the block's start whichever margin set holds it by then.
            sections = qm_alloc_struct_array_t<section>(pdev->memory ? pdev->memory : lst.memory,
                                                        (uint)lst.column_count * 2, &st_section,
                                                        "qx_general_fill_path");
            if (!sections)
                code = qm_error_here(qm_error_VMerror);
            else {
                lst.margins_now.sect = sections;
                lst.margins_prev.sect = sections + lst.column_count;
            }
        }
        if (code >= 0) {
            init_section(lst.margins_now.sect, 0, lst.column_count);
            init_section(lst.margins_prev.sect, 0, lst.column_count);
        }
    }
    qm_memory_t *wmem = pdev->memory ? pdev->memory : lst.memory;
    // Glyphs in CPSI mode count windings per contour.
    if (code >= 0 && is_glyph && qx_cpsi_mode(pis)) {
        // The count is known only once add_y_list has run, so the winding array, one zeroed entry
        // per contour, cannot be set up earlier.
        if (lst.contour_count <= FILL_LOCAL_WINDINGS) {
            lst.windings = local_windings;
        } else {
            lst.windings = reinterpret_cast<int *>(qm_alloc_byte_array(
                wmem, (uint)lst.contour_count, sizeof(int), "qx_general_fill_path"));
            if (!lst.windings)
                code = qm_error_here(qm_error_VMerror);
        }
        if (lst.windings)
            std::fill(lst.windings, lst.windings + lst.contour_count, 0);
    }
    if (code >= 0) {
        // A band of 16 rows gives -4096, a mask that clears the low 12 bits of a y. This works
        // only for powers of two. No band limit leaves just the sign bit.
        const fixed band_mask =
            dev->max_fill_band ? (fixed)(-(std::int64_t)dev->max_fill_band * 256) : min_fixed;
        code = fs.fill_by_trapezoids ? spot_into_trapezoids(&lst, band_mask)
                                     : spot_into_scan_lines(&lst, band_mask);
    }

    // Clean-up.
    if (sections)
        qm_free_object(pdev->memory ? pdev->memory : lst.memory,
                       std::min(lst.margins_now.sect, lst.margins_prev.sect),
                       "qx_general_fill_path");
    if (lst.windings && lst.windings != local_windings)
        qm_free_object(wmem, lst.windings, "qx_general_fill_path");
    // Runs after failures too, and before the copy is freed, since the closers live in whichever
    // path was scanned.
    unclose_path(pfpath, lst.closed_count);
    while (active_line *alp = lst.alloc_chain) {
        // The link is read before its owner is freed.
        lst.alloc_chain = alp->alloc_link;
        qm_free_object(lst.memory, alp, "active line");
    }
    free_all_margins(&lst);
    if (copied)
        qx_path_free(&ffpath, "qx_general_fill_path");
    return code;
}

namespace {
int fill_path_through_clip(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                           const qx_fill_params *params, const qx_device_color *pdevc,
                           const qx_clip_path *pcpath);
}  // namespace

// A coloured halftone, a tiling pattern held as a command list and a
// shading colour paint a whole rectangle at a time, so they fill the path's
// box through a clip of the path; a shading colour's BBox joins the clip.
int qx_gfx_fill_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                     const qx_fill_params *params, const qx_device_color *pdevc,
                     const qx_clip_path *pcpath)
{
    const qx_gstate_halftone_procs *ht = pis != nullptr ? qx_gstate_halftone(pis->memory) : nullptr;
    const bool clist_pattern = ht != nullptr && ht->dc_is_pattern1_color_clist_based != nullptr &&
                               ht->dc_is_pattern1_color_clist_based(pdevc);
    const qx_shading_dc_procs *sh = pis != nullptr ? qx_shading_dc(pis->memory) : nullptr;
    const bool shading = sh != nullptr && sh->is_pattern2_color(pdevc);
    if (pis == nullptr || (qx_get_dc_type_index(pdevc) != 5 && !clist_pattern && !shading))
        return qx_general_fill_path(dev, pis, ppath, params, pdevc, pcpath);
    qx_clip_path cpath_bbox;
    bool bbox_made = false;
    if (shading) {
        // The call may redirect pcpath to the clip built in cpath_bbox, so that clip has to
        // outlive the fill below and is freed only when bbox_made says it exists.
        const int code = sh->clip_with_bbox(pdevc, dev, &cpath_bbox, &pcpath, &bbox_made);
        if (code < 0)
            return code;
    }
    const int code = fill_path_through_clip(dev, pis, ppath, params, pdevc, pcpath);
    if (bbox_made)
        qx_cpath_free(&cpath_bbox, "qx_default_fill_path(path_bbox)");
    return code;
}

namespace {

int fill_path_through_clip(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                           const qx_fill_params *params, const qx_device_color *pdevc,
                           const qx_clip_path *pcpath)
{
    qx_clip_path cpath_intersection;
    const qx_clip_path *pcpath1 = pcpath;
    bool local = false;
    int code = 0;
    if (ppath != nullptr) {
        code = qx_cpath_init_local_shared(&cpath_intersection, pcpath, pis->memory);
        if (code < 0)
            return code;
        local = true;
        // With no clip given, the device's clipping box becomes the starting clip, so the path is
        // still intersected with something finite.
        if (pcpath == nullptr) {
            qm_fixed_rect box;
            dev->procs.get_clipping_box(dev, &box);
            code = qx_cpath_from_rectangle(&cpath_intersection, &box);
        }
        if (code >= 0)
            code = qx_cpath_intersect_with_params(&cpath_intersection, ppath, params->rule,
                                                  const_cast<qm_imager_state *>(pis), params);
        pcpath1 = &cpath_intersection;
    }
    if (code >= 0 && pcpath1 != nullptr) {
        qm_fixed_rect clip_box;
        qx_cpath_outer_box(pcpath1, &clip_box);
        // Both edges round to the nearest pixel in the same way, so boxes sharing an edge neither
        // overlap nor leave a gap: 300 units give 1 and 400 give 2.
        const int x0 = fixed2int(fixed_rounded(clip_box.p.x));
        const int y0 = fixed2int(fixed_rounded(clip_box.p.y));
        const int x1 = fixed2int(fixed_rounded(clip_box.q.x));
        const int y1 = fixed2int(fixed_rounded(clip_box.q.y));
        qx_device_clip cdev;
        // The colour paints the whole outer box, and this device trims it to the clip's real
        // shape.
        qx_make_clip_device_on_stack(&cdev, pcpath1, dev);
        code = pdevc->type->fill_rectangle(pdevc, x0, y0, x1 - x0, y1 - y0, &cdev, pis->logical_op,
                                           nullptr);
    } else if (code >= 0) {
        // Reached only when there is neither a path nor a clip: the device's whole clipping box is
        // painted directly.
        qm_fixed_rect box;
        dev->procs.get_clipping_box(dev, &box);
        const int x0 = fixed2int(fixed_rounded(box.p.x)), y0 = fixed2int(fixed_rounded(box.p.y));
        code = pdevc->type->fill_rectangle(pdevc, x0, y0, fixed2int(fixed_rounded(box.q.x)) - x0,
                                           fixed2int(fixed_rounded(box.q.y)) - y0, dev,
                                           pis->logical_op, nullptr);
    }
    // A failed intersection skips the painting but still comes through here, so the local clip is
    // released on both outcomes.
    if (local)
        qx_cpath_free(&cpath_intersection, "shading_fill_cpath_intersection");
    return code;
}

}  // namespace
