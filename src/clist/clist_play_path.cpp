// The band playback's path commands: the segments (class 14) that build
// the path in band coordinates, and its drawing (class 15) by the target's
// fill, stroke and polygon procedures, with trapezoids in the drawing
// colour or in linear colour.
#include "clist/clist_playback.h"

#include <algorithm>

namespace qx_clist_play {

namespace {

// Starts the path at the band's kept position when a segment begins one.
void begin_path(path_playback &pp, const playback_state &st)
{
    // Later segments of an open path keep its current point and notes, so a path builds up over
    // many calls.
    if (pp.in_path)
        return;
    pp.in_path = true;
    // The kept position is in whole pixels and still in page coordinates; the band origin comes
    // off only when points are added to the path.
    pp.cur = pp.start = {int2fixed(st.rect.x), int2fixed(st.rect.y)};
    pp.notes = 0;
}

// A linear-colour trapezoid or triangle (0xfc with options bit 1), its
// operands after the options: the clip box moved to the band and kept
// within its rows, the corner colours read, drawn by the target's
// linear-colour procedures. A triangle the target declines is decomposed
// here; a trapezoid it declines is -28.
int play_linear(const byte *p, const byte **pp_, const byte *end, uint options, const fixed c[8],
                qx_device *tdev, linear_fill_state &lfs, fixed ox, fixed oy, bool *bad)
{
    const bool triangle = options & 4, swap = options & 1;
    uint bt[2] = {0, 0}, box[4], mask;
    // Only a trapezoid carries its own rows. A triangle leaves bt at zero and takes its rows from
    // the clip box further down.
    if (!triangle) {
        p = cmd_get_varint(&bt[0], p);
        p = cmd_get_varint(&bt[1], p);
    }
    for (uint &b : box)
        p = cmd_get_varint(&b, p);
    // Bit i of the mask says that corner i has a colour among the operands.
    p = cmd_get_varint(&mask, p);
    const int ncomp = tdev->color_info.num_components;
    // A triangle has three colours; a trapezoid those of its edges.
    if (p > end || (options & ~7u) != 0 || (triangle ? mask != 7 : mask > 15) || ncomp < 1 ||
        ncomp > QX_DEVICE_COLOR_MAX_COMPONENTS) {
        *bad = true;
        // Malformed operands are reported through bad with a result of 0, so a caller has to look
        // at both.
        return 0;
    }
    frac31 colors[4][QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    for (int i = 0; i < 4; ++i) {
        if (!(mask & (1u << i)))
            continue;
        // The amount of colour data depends on the mask and the device: mask 5 with three
        // components reads six values. Hence the end is tested again after each one.
        for (int k = 0; k < ncomp; ++k) {
            p = cmd_get_frac31(&colors[i][k], p);
            if (p > end) {
                *bad = true;
                return 0;
            }
        }
    }
    *pp_ = p;
    // The operands arrive unsigned, and the cast to fixed brings back negative coordinates before
    // the range is tested.
    const fixed f[6] = {(fixed)bt[0],  (fixed)bt[1],  (fixed)box[0],
                        (fixed)box[1], (fixed)box[2], (fixed)box[3]};
    for (fixed v : f)
        if (v < -clist_max_coordinate || v > clist_max_coordinate) {
            *bad = true;
            return 0;
        }
    // With swapped axes the trapezoid's rows run across the device's width, so the width bounds
    // them.
    const fixed limit = int2fixed(swap ? tdev->width : tdev->height);
    // Only the rows are clamped. With the band origin at row 100, a height of 40 and a box from 90
    // to 150, the clip runs from row 0 to 40.
    qm_fixed_rect clip = {{f[2] - ox, std::max(f[3] - oy, (fixed)0)},
                          {f[4] - ox, std::min(f[5] - oy, limit)}};
    // An empty clip is no error: the operands are already consumed, so playback goes on with the
    // next command.
    if (clip.p.y >= clip.q.y || clip.p.x >= clip.q.x)
        return 0;
    // The attributes point at the local clip, so they hold only during this call. A trapezoid's
    // own rows are passed unclamped here and the clip box does the limiting.
    qm_fill_attributes fa = {&clip,
                             swap,
                             nullptr,
                             qm_lop_default,
                             triangle ? clip.p.y : f[0] - oy,
                             triangle ? clip.q.y : f[1] - oy,
                             nullptr};
    qm_fixed_point pt[4];
    for (int i = 0; i < 4; ++i)
        pt[i] = {c[2 * i] - ox, c[2 * i + 1] - oy};
    if (triangle) {
        int code = tdev->procs.fill_linear_color_triangle(tdev, &fa, &pt[0], &pt[1], &pt[2],
                                                          colors[0], colors[1], colors[2]);
        // A positive result means painted and becomes 0, a negative one is an error, and only 0
        // goes on to the decomposition.
        if (code != 0)
            return code < 0 ? code : 0;
        patch_fill_state_t *pfs = lfs.for_target(tdev);
        if (pfs == nullptr)
            qm_return_error(qm_error_VMerror);
        // The fill state needs the clip rectangle, and the attributes need the fill state, before
        // the decomposition starts.
        pfs->rect = clip;
        fa.pfs = pfs;
        code = qx_fill_triangle_small(tdev, &fa, &pt[0], &pt[1], &pt[2], colors[0], colors[1],
                                      colors[2]);
        return code < 0 ? code : 0;
    }
    // Corners without a mask bit pass a null colour instead of the zeros in the array: mask 5
    // hands over colours 0 and 2 only.
    const int code = tdev->procs.fill_linear_color_trapezoid(
        tdev, &fa, &pt[0], &pt[1], &pt[2], &pt[3], mask & 1 ? colors[0] : nullptr,
        mask & 2 ? colors[1] : nullptr, mask & 4 ? colors[2] : nullptr,
        mask & 8 ? colors[3] : nullptr);
    if (code == 0)
        qm_return_error(qm_error_unregistered);  // the target does not paint it
    return code < 0 ? code : 0;
}

}  // namespace

// Path segments (class 14): the path in band coordinates; bad_coordinate
// for a point out of range.
int play_segment(byte op, const byte **pp_, path_playback &pp, const playback_state &st, int x0,
                 int y0)
{
    // Operand counts by the low four bits of the command; the largest, 6, is the size of v.
    static constexpr byte counts[16] = {2, 2, 1, 1, 4, 6, 6, 6, 4, 4, 4, 4, 2, 2, 0, 0};
    begin_path(pp, st);
    fixed v[6] = {};
    *pp_ = cmd_get_segment_operands(v, counts[op & 0x0f], *pp_);
    // The current point stays in page coordinates while the path gets band coordinates. With the
    // band origin at y 200, a current y of 210 and a step of 5, the current point becomes 215 and
    // the path gets 15.
    const fixed bx = int2fixed(x0), by = int2fixed(y0);
    qx_path *path = &pp.path;
    // Points far beyond any page (a damaged band) are refused: the fillers
    // work within this range.
    auto in_range = [](qm_fixed_point q) {
        return q.x >= -clist_max_coordinate && q.x <= clist_max_coordinate &&
               q.y >= -clist_max_coordinate && q.y <= clist_max_coordinate;
    };
    auto move = [&](fixed dx, fixed dy) {
        // A move also sets the subpath's start, to which a closepath returns. The current point
        // changes even when the point is then refused.
        pp.cur = pp.start = {wrap_add(pp.cur.x, dx), wrap_add(pp.cur.y, dy)};
        const qm_fixed_point q{wrap_add(pp.cur.x, -bx), wrap_add(pp.cur.y, -by)};
        return in_range(q) ? qx_path_add_point(path, q.x, q.y) : bad_coordinate;
    };
    auto line = [&](fixed dx, fixed dy) {
        pp.cur = {wrap_add(pp.cur.x, dx), wrap_add(pp.cur.y, dy)};
        const qm_fixed_point q{wrap_add(pp.cur.x, -bx), wrap_add(pp.cur.y, -by)};
        return in_range(q) ? qx_path_add_line_notes(path, q.x, q.y, (segment_notes)pp.notes)
                           : bad_coordinate;
    };
    // A curve by its three points from the current point.
    auto curve = [&](fixed x1, fixed y1, fixed x2, fixed y2, fixed x3, fixed y3) {
        // The points are kept relative to the curve's start, because a following mirror curve is
        // derived from them.
        const fixed c[6] = {x1, y1, x2, y2, x3, y3};
        std::copy(c, c + 6, pp.cops);
        // The curve's origin has to be taken before the current point moves on to the curve's end.
        const qm_fixed_point o{wrap_add(pp.cur.x, -bx), wrap_add(pp.cur.y, -by)};
        pp.cur = {wrap_add(pp.cur.x, x3), wrap_add(pp.cur.y, y3)};
        // The control points are tested as well as the end point, and all three before anything is
        // added to the path.
        for (const qm_fixed_point q : {qm_fixed_point{wrap_add(o.x, x1), wrap_add(o.y, y1)},
                                       qm_fixed_point{wrap_add(o.x, x2), wrap_add(o.y, y2)},
                                       qm_fixed_point{wrap_add(o.x, x3), wrap_add(o.y, y3)}})
            if (!in_range(q))
                return bad_coordinate;
        return qx_path_add_curve_notes(path, wrap_add(o.x, x1), wrap_add(o.y, y1),
                                       wrap_add(o.x, x2), wrap_add(o.y, y2), wrap_add(o.x, x3),
                                       wrap_add(o.y, y3), (segment_notes)pp.notes);
    };
    auto sum = wrap_add;
    int code = 0;
    switch (op) {
    case cmdop_rmoveto:
        return move(v[0], v[1]);
    case cmdop_rlineto:
        return line(v[0], v[1]);
    case cmdop_hlineto:
        return line(v[0], 0);
    case cmdop_vlineto:
        return line(0, v[0]);
    case cmdop_rmove_line:
    case cmdop_rmove_2lines:
    case cmdop_rmove_3lines:
        // One move, then one to three lines; the first failure skips the rest and is returned.
        code = move(v[0], v[1]);
        if (code >= 0)
            code = line(v[2], v[3]);
        if (code >= 0 && op != cmdop_rmove_line)
            code = line(v[4], v[5]);
        // The third line runs back against the first. Lines (10,0) and (2,5) are followed by
        // (-10,0), which gives three sides of a parallelogram; the fourth is left to the closing.
        if (code >= 0 && op == cmdop_rmove_3lines)
            code = line(-v[2], -v[3]);
        return code;
    case cmdop_rrcurveto: {
        // Each pair is relative to the point before it, while curve() wants offsets from the
        // start: 1 2 3 4 5 6 becomes (1,2), (4,6), (9,12).
        const fixed x2 = sum(v[0], v[2]), y2 = sum(v[1], v[3]);
        return curve(v[0], v[1], x2, y2, sum(x2, v[4]), sum(y2, v[5]));
    }
    case cmdop_hvcurveto:
    case cmdop_hq_curve: {
        fixed dx1 = v[0], dx2, dy2, dy3;
        // The curve leaves horizontally and arrives vertically, so its last two points share their
        // x.
        if (op == cmdop_hvcurveto) {
            dx2 = v[1], dy2 = v[2], dy3 = v[3];
        } else {
            dy2 = v[1];
            // The short form sends two values and mirrors them: dx2 has the size of dy2 with the
            // sign of dx1, dy3 the size of dx1 with the sign of dy2. For 10 and -4 that gives dx2
            // = 4 and dy3 = -10, so the points are (10,0), (14,-4), (14,-14).
            const bool same = (dx1 < 0) == (dy2 < 0);
            dx2 = same ? dy2 : -dy2;
            dy3 = same ? dx1 : -dx1;
        }
        const fixed x2 = sum(dx1, dx2);
        return curve(dx1, 0, x2, dy2, x2, sum(dy2, dy3));
    }
    case cmdop_vhcurveto:
    case cmdop_vq_curve: {
        fixed dy1 = v[0], dx2, dy2, dx3;
        if (op == cmdop_vhcurveto) {
            dx2 = v[1], dy2 = v[2], dx3 = v[3];
        } else {
            dx2 = v[1];
            // The same rule with the axes exchanged: -6 and 2 give dy2 = -2 and dx3 = 6, so the
            // points are (0,-6), (2,-8), (8,-8).
            const bool same = (dy1 < 0) == (dx2 < 0);
            dy2 = same ? dx2 : -dx2;
            dx3 = same ? dy1 : -dy1;
        }
        const fixed y2 = sum(dy1, dy2);
        return curve(0, dy1, dx2, y2, sum(dx2, dx3), y2);
    }
    case cmdop_zero_first_curve:
        // The first control point lies on the current point, so only the other two are sent.
        return curve(0, 0, v[0], v[1], sum(v[0], v[2]), sum(v[1], v[3]));
    case cmdop_zero_last_curve: {
        // The second control point coincides with the end point.
        const fixed x2 = sum(v[0], v[2]), y2 = sum(v[1], v[3]);
        return curve(v[0], v[1], x2, y2, x2, y2);
    }
    case cmdop_mirror_curve: {
        // The arguments are computed from the kept points before curve() overwrites them with the
        // new ones, so one mirror curve can follow another.
        const fixed *c = pp.cops;
        // A previous curve that left vertically is reflected left to right and run backwards from
        // its end: (0,5), (4,10), (10,10) is continued by (6,0), (10,-5), (10,-10).
        if (c[0] == 0)
            return curve(sum(c[4], -c[2]), sum(c[3], -c[5]), c[4], sum(c[1], -c[5]), c[4], -c[5]);
        // Otherwise the reflection is top to bottom: (5,0), (10,4), (10,10) is continued by (0,6),
        // (-5,10), (-10,10).
        return curve(sum(c[2], -c[4]), sum(c[5], -c[3]), sum(c[0], -c[4]), sum(c[5], -c[1]), -c[4],
                     c[5]);
    }
    case cmdop_closepath:
        pp.cur = pp.start;
        return qx_path_close_subpath_notes(path, (segment_notes)pp.notes);
    }
    return 0;
}

// A trapezoid (0xfc): two edges and the rows between, moved to the band,
// filled by the target's trapezoid filler in the drawing colour, or with
// linear colour by the target's linear-colour procedures. Only the rows of
// the band are filled, so that no coordinate read makes the filler walk
// beyond it.
int play_trapezoid(const byte **pp_, const byte *end, path_playback &pp, qx_device *tdev, int x0,
                   int y0, linear_fill_state &lfs, bool *bad)
{
    const byte *p = *pp_;
    uint v[8], options = 0, bot = 0, top = 0;
    // Two points of the left edge come first, then two of the right, each as x and y.
    for (uint &c : v)
        p = cmd_get_varint(&c, p);
    p = cmd_get_varint(&options, p);
    const bool swap = options & 1;
    // The band origin in the trapezoid's own axes.
    const fixed ox = int2fixed(swap ? y0 : x0), oy = int2fixed(swap ? x0 : y0);
    fixed c[10];
    for (int i = 0; i < 8; ++i) {
        c[i] = (fixed)v[i];
        if (c[i] < -clist_max_coordinate || c[i] > clist_max_coordinate) {
            *bad = true;
            return 0;
        }
    }
    // The linear form branches off first, since it brings its own colours and needs no drawing
    // colour, and its options have bits that the plain form refuses.
    if (p <= end && (options & 2) != 0)
        return play_linear(p, pp_, end, options, c, tdev, lfs, ox, oy, bad);
    if (p > end || (options & ~1u) != 0 || !color_is_set(&pp.dcolor)) {
        *bad = true;
        return 0;
    }
    p = cmd_get_varint(&bot, p);
    p = cmd_get_varint(&top, p);
    *pp_ = p;
    c[8] = (fixed)bot;
    c[9] = (fixed)top;
    for (fixed f : c)
        if (f < -clist_max_coordinate || f > clist_max_coordinate) {
            *bad = true;
            return 0;
        }
    // The edges keep their full length beyond the band, so their slopes are unchanged; only the
    // rows are cut.
    const qm_fixed_edge left = {{c[0] - ox, c[1] - oy}, {c[2] - ox, c[3] - oy}};
    const qm_fixed_edge right = {{c[4] - ox, c[5] - oy}, {c[6] - ox, c[7] - oy}};
    const fixed limit = int2fixed(swap ? tdev->width : tdev->height);
    // With the band origin at row 100, a height of 20 and rows 90 to 130, rows 0 to 20 are filled.
    const fixed ybot = std::max(c[8] - oy, (fixed)0), ytop = std::min(c[9] - oy, limit);
    if (ybot >= ytop)
        return 0;
    return tdev->procs.fill_trapezoid(tdev, &left, &right, ybot, ytop, swap, &pp.dcolor,
                                      pp.pis.logical_op);
}

// Path drawing (class 15); the path is emptied afterwards.
int play_path_drawing(byte op, path_playback &pp, playback_state &st, qx_device *tdev, int x0,
                      int y0, bool *bad)
{
    // A drawing without segments still needs a valid current point, because the kept position is
    // set from it at the end.
    begin_path(pp, st);
    qm_imager_state &pis = pp.pis;
    if (!color_is_set(&pp.dcolor)) {
        *bad = true;  // no drawing colour was sent
        return 0;
    }
    int code = 0;
    switch (op) {
    case cmdop_fill:
    case cmdop_eofill: {
        const qx_fill_params params{op == cmdop_eofill ? qx_rule_even_odd : qx_rule_winding_number,
                                    pis.fill_adjust, pis.flatness};
        code = tdev->procs.fill_path(tdev, &pis, &pp.path, &params, &pp.dcolor, pp.draw_clip);
        break;
    }
    case cmdop_stroke: {
        // The writer records strokes whose reach it knows within range.
        qm_fixed_point expansion;
        qm_fixed_rect box;
        if (qx_path_first_subpath(&pp.path) == nullptr)
            break;  // nothing of the path reaches this band
        // The box is widened by the stroke's reach in 64 bits, since the sum could overflow a
        // fixed before it is compared.
        if (qx_stroke_path_expansion(&pis, &pp.path, &expansion) < 0 ||
            qx_path_bbox(&pp.path, &box) < 0 ||
            (std::int64_t)box.p.x - expansion.x < -clist_max_coordinate ||
            (std::int64_t)box.p.y - expansion.y < -clist_max_coordinate ||
            (std::int64_t)box.q.x + expansion.x > clist_max_coordinate ||
            (std::int64_t)box.q.y + expansion.y > clist_max_coordinate) {
            *bad = true;
            return 0;
        }
        const qx_stroke_params params{pis.flatness, 0};
        code = tdev->procs.stroke_path(tdev, &pis, &pp.path, &params, &pp.dcolor, pp.draw_clip);
        break;
    }
    case cmdop_polyfill: {
        qm_fixed_point pts[4];
        int count = 0;
        qm_path_enum penum;
        code = qx_path_enum_init(&penum, &pp.path);
        qm_fixed_point q[3];
        // The corners are read back from the path. Each break in this chain leaves the loop, as
        // does a negative code; a second moveto, a fifth point or a closepath ends the collection.
        for (int kind; code >= 0 && (kind = qx_path_enum_next(&penum, q)) != qs_pe_done;) {
            if (kind < 0) {
                code = kind;
            } else if (kind == qs_pe_moveto) {
                if (count > 0)
                    break;
                pts[count++] = q[0];
            } else if (kind == qs_pe_lineto) {
                if (count == 4)
                    break;
                pts[count++] = q[0];
            } else if (kind == qs_pe_closepath) {
                break;
            } else {
                *bad = true;
                break;
            }
        }
        // With fewer than three points nothing is painted, but the position and the path are still
        // reset below.
        if (code < 0 || *bad || count < 3)
            break;
        const qm_fixed_point &p0 = pts[0], &p1 = pts[1], &p2 = pts[2];
        // Three points, or a fourth equal to the first, make a triangle, given as two sides from
        // p0. Otherwise the sides are p0 to p1 and p1 to p2, which imply the fourth corner: (0,0),
        // (10,0), (12,5) give (10,0) and (2,5).
        if (count == 3 || (pts[3].x == p0.x && pts[3].y == p0.y))
            code = tdev->procs.fill_triangle(tdev, p0.x, p0.y, wrap_add(p1.x, -p0.x),
                                             wrap_add(p1.y, -p0.y), wrap_add(p2.x, -p0.x),
                                             wrap_add(p2.y, -p0.y), &pp.dcolor, pis.logical_op);
        else
            code = tdev->procs.fill_parallelogram(
                tdev, p0.x, p0.y, wrap_add(p1.x, -p0.x), wrap_add(p1.y, -p0.y),
                wrap_add(p2.x, -p1.x), wrap_add(p2.y, -p1.y), &pp.dcolor, pis.logical_op);
        break;
    }
    default:
        *bad = true;
        return 0;
    }
    (void)x0, (void)y0;
    // The next path starts from this position, kept in whole page pixels.
    st.rect.x = fixed2int(pp.cur.x);
    st.rect.y = fixed2int(pp.cur.y);
    pp.in_path = false;
    // The path is renewed even when the drawing failed, and the drawing's error takes precedence
    // over one from here.
    const int c = qx_path_new(&pp.path);
    return code < 0 ? code : c;
}

}  // namespace qx_clist_play
