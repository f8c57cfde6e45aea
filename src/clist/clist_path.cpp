// The command-list writer's path recording: fills, strokes and small
// polygons go to each band they touch as segment commands and one drawing
// command, after the graphics state, clip, logical operation and drawing
// colour the band lacks. The path writer leaves out what lies wholly above
// or below a band's rows (joining the ends by straight lines, which keeps
// the band's pixels exact), merges moves and lines and picks the shortest
// curve form. What cannot be recorded goes to the default procedures, whose
// output is recorded in turn.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "clist/clist_record.h"
#include "clist/clist_writer.h"
#include "gfx/path_stroke.h"
#include "halftone/dc_halftone.h"
#include "halftone/ht_serialize.h"
#include "halftone/pattern_cache.h"

namespace {

constexpr int max_segment_cmd = 1 + 6 * 5;  // a command byte and six 5-byte operands

// ---- Writing segments ---------------------------------------------------------------

// The segment writer of one path in one band. The last command stays here
// until the next one is known, so that a move can merge with the lines
// after it and a curve can be compared with the next.
struct segment_writer {
    qx_clist_writer *writer = nullptr;
    qx_clist_band_state *pcls = nullptr;
    int notes = 0;                  // the notes last sent in this path
    byte pending[max_segment_cmd];  // the last command, not yet in the band
    uint pending_len = 0;
    byte last_op = 0;   // its command byte; 0: none to merge with
    fixed ops[6] = {};  // its operands
    int nops = 0;
    fixed first_line[2] = {};  // the first line of a pending 0xe5
    fixed prev_curve[6] = {};  // the changes of the last curve

    int flush()
    {
        if (pending_len == 0)
            return 0;
        byte *dp = cmd_put_op(writer, pcls, pending_len);
        if (dp == nullptr)
            return cmd_error(writer);
        std::memcpy(dp, pending, pending_len);
        pending_len = 0;
        return 0;
    }
    // Replaces the pending command by op with operands.
    void set_pending(byte op, const fixed *operands, int count)
    {
        pending[0] = op;
        byte *end = cmd_put_segment_operands(operands, count, pending + 1);
        pending_len = (uint)(end - pending);
        last_op = op;
        std::copy(operands, operands + count, ops);
        nops = count;
    }
    int put_notes(int n)
    {
        if (n == notes)
            return 0;
        byte *dp = cmd_put_op(writer, pcls, 3);
        if (dp == nullptr)
            return cmd_error(writer);
        dp[0] = cmdop_misc2;
        dp[1] = (byte)segment_notes_known;
        dp[2] = (byte)(n & 0x3f);
        notes = n;
        return 0;
    }
    // Appends one segment command of the path.
    int put(byte op, const fixed *operands, int count, int n)
    {
        if (op == cmdop_rlineto) {
            if (operands[0] == 0) {
                op = cmdop_vlineto;
                operands = operands + 1;
                count = 1;
            } else if (operands[1] == 0) {
                op = cmdop_hlineto;
                count = 1;
            } else if (last_op == cmdop_rmoveto) {
                int code = put_notes(n);
                if (code < 0)
                    return code;
                const fixed merged[4] = {ops[0], ops[1], operands[0], operands[1]};
                set_pending(cmdop_rmove_line, merged, 4);
                first_line[0] = operands[0];
                first_line[1] = operands[1];
                return 0;
            } else if (last_op == cmdop_rmove_line && n == notes) {
                const fixed merged[6] = {ops[0], ops[1], ops[2], ops[3], operands[0], operands[1]};
                set_pending(cmdop_rmove_2lines, merged, 6);
                return 0;
            } else if (last_op == cmdop_rmove_2lines && n == notes &&
                       operands[0] == -first_line[0] && operands[1] == -first_line[1]) {
                pending[0] = cmdop_rmove_3lines;
                last_op = cmdop_rmove_3lines;
                return 0;
            }
        }
        int code = flush();
        if (code >= 0 && op != cmdop_rmoveto && op != cmdop_closepath)
            code = put_notes(n);
        if (code < 0)
            return code;
        set_pending(op, operands, count);
        return 0;
    }
    // No merging or mirroring across this point.
    void forget_last()
    {
        if (last_op != 0)
            last_op = 0xff;
    }
};

bool same_sign(fixed a, fixed b) { return (a < 0) == (b < 0); }

// Whether the box, grown by e on each side, lies within the range paths
// are recorded in.
bool box_in_range(const qm_fixed_rect &b, qm_fixed_point e = {0, 0})
{
    const std::int64_t m = clist_max_path_coordinate;
    return (std::int64_t)b.p.x - e.x >= -m && (std::int64_t)b.p.y - e.y >= -m &&
           (std::int64_t)b.q.x + e.x <= m && (std::int64_t)b.q.y + e.y <= m;
}

// The command and operands of a curve by its changes d (dx1, dy1, dx2, dy2,
// dx3, dy3), against the previous curve when prev_is_curve.
int curve_form(const fixed *d, const fixed *prev, bool prev_is_curve, fixed *ops, byte *pop)
{
    const fixed dx1 = d[0], dy1 = d[1], dx2 = d[2], dy2 = d[3], dx3 = d[4], dy3 = d[5];
    if (prev_is_curve) {
        fixed m[6];
        if (prev[0] == 0)
            m[0] = prev[4], m[1] = -prev[5], m[2] = prev[2], m[3] = -prev[3], m[4] = 0,
            m[5] = -prev[1];
        else
            m[0] = -prev[4], m[1] = prev[5], m[2] = -prev[2], m[3] = prev[3], m[4] = -prev[0],
            m[5] = prev[1];
        if (std::equal(m, m + 6, d)) {
            *pop = cmdop_mirror_curve;
            return 0;
        }
    }
    if (dy1 == 0 && dx3 == 0) {
        if ((dx2 == dy2 && dy3 == dx1 && same_sign(dx1, dy2)) ||
            (dx2 == -dy2 && dy3 == -dx1 && !same_sign(dx1, dy2))) {
            *pop = cmdop_hq_curve;
            ops[0] = dx1, ops[1] = dy2;
            return 2;
        }
        *pop = cmdop_hvcurveto;
        ops[0] = dx1, ops[1] = dx2, ops[2] = dy2, ops[3] = dy3;
        return 4;
    }
    if (dx1 != 0) {
        if (dx3 == 0 && dy3 == 0) {
            *pop = cmdop_zero_last_curve;
            ops[0] = dx1, ops[1] = dy1, ops[2] = dx2, ops[3] = dy2;
            return 4;
        }
    } else if (dy3 != 0) {
        if (dy1 == 0) {
            *pop = cmdop_zero_first_curve;
            ops[0] = dx2, ops[1] = dy2, ops[2] = dx3, ops[3] = dy3;
            return 4;
        }
    } else {
        if ((dy2 == dx2 && dx3 == dy1 && same_sign(dy1, dx2)) ||
            (dy2 == -dx2 && dx3 == -dy1 && !same_sign(dy1, dx2))) {
            *pop = cmdop_vq_curve;
            ops[0] = dy1, ops[1] = dx2;
            return 2;
        }
        *pop = cmdop_vhcurveto;
        ops[0] = dy1, ops[1] = dx2, ops[2] = dy2, ops[3] = dx3;
        return 4;
    }
    *pop = cmdop_rrcurveto;
    std::copy(d, d + 6, ops);
    return 6;
}

// The path writer's walk of one path for one band: cur is the point the
// band's playback is at (the last point written), pos the path's own
// position and side the side of the band's limits pos lies on.
struct path_walk {
    segment_writer w;
    fixed ymin, ymax;
    qm_fixed_point cur;
    qm_fixed_point pos{};
    int side = 0;
    int open = 0;  // 0 none, -1 only a move, +1 segments written
    qm_fixed_point start{}, first{};
    int first_side = 0;
    bool left_out_at_start = false;
    qm_fixed_point out{};  // the pending outside point
    int out_notes = 0;

    int side_of(fixed y) const { return y < ymin ? -1 : y >= ymax ? 1 : 0; }

    int line_to(qm_fixed_point p, int n)
    {
        const fixed d[2] = {p.x - cur.x, p.y - cur.y};
        const int code = w.put(cmdop_rlineto, d, 2, n);
        cur = p;
        open = 1;
        return code;
    }
    int move_to(qm_fixed_point p)
    {
        const fixed d[2] = {p.x - cur.x, p.y - cur.y};
        const int code = w.put(cmdop_rmoveto, d, 2, 0);
        cur = p;
        start = p;
        return code;
    }
    // Writes the way to the pending outside point when pos is outside and
    // the band has not reached it.
    int reach_pending()
    {
        if (side == 0)
            return 0;
        if (open == -1)
            return move_to(out);
        if (out.x == cur.x && out.y == cur.y)
            return 0;
        return line_to(out, out_notes);
    }
    // z: the path's subpaths are closed implicitly (fills).
    int close(bool z)
    {
        int code = 0;
        if (side != first_side) {
            code = reach_pending();
            if (code >= 0 && open == 1 && left_out_at_start)
                code = line_to(first, 0);
            if (code < 0)
                return code;
        }
        bool closed = false;
        if (z || open != 1) {
            w.forget_last();
            closed = side == 0;
        } else {
            closed = true;
        }
        if (closed) {
            code = w.put(cmdop_closepath, nullptr, 0, 0);
            w.forget_last();
            cur = start;
        }
        pos = first;
        side = first_side;
        open = 0;
        return code;
    }
};

}  // namespace

int cmd_put_path(qx_clist_writer *writer, qx_clist_band_state *pcls, const qx_path *ppath,
                 fixed ymin, fixed ymax, byte op, bool implicit_close, int notes_mask)
{
    segment_writer w;
    w.writer = writer;
    w.pcls = pcls;
    path_walk pw{w, ymin, ymax, {int2fixed(pcls->rect.x), int2fixed(pcls->rect.y)}};
    pw.pos = pw.start = pw.cur;
    pw.side = pw.side_of(pw.pos.y);
    qm_path_enum penum;
    int code = qx_path_enum_init(&penum, ppath);
    if (code < 0)
        return code;
    qm_fixed_point pts[3];
    int kind;
    while (code >= 0 && (kind = qx_path_enum_next(&penum, pts)) != qs_pe_done) {
        if (kind < 0)
            return kind;
        const int n = qx_path_enum_notes(&penum) & notes_mask;
        switch (kind) {
        case qs_pe_moveto: {
            if (pw.open == 1 && implicit_close) {
                code = pw.close(implicit_close);
                if (code < 0)
                    return code;
            }
            const qm_fixed_point p = pts[0];
            pw.first = pw.pos = p;
            pw.side = pw.first_side = pw.side_of(p.y);
            pw.left_out_at_start = false;
            pw.open = -1;
            if (pw.side == 0) {
                code = pw.move_to(p);
            } else {
                // The move waits until the subpath reaches the band.
                pw.out = p;
                pw.out_notes = 0;
            }
            break;
        }
        case qs_pe_lineto: {
            const qm_fixed_point p = pts[0];
            const int s = pw.side_of(p.y);
            if (s == pw.side && s != 0) {
                if (pw.open == -1)
                    pw.left_out_at_start = true;
            } else {
                if (s != pw.side)
                    code = pw.reach_pending();
                if (code >= 0)
                    code = pw.line_to(p, n);
            }
            pw.pos = p;
            pw.side = s;
            if (s != 0) {
                pw.out = p;
                pw.out_notes = n;
            }
            break;
        }
        case qs_pe_curveto: {
            const fixed ylo = std::min({pts[0].y, pts[1].y, pts[2].y});
            const fixed yhi = std::max({pts[0].y, pts[1].y, pts[2].y});
            const int whole = yhi < ymin ? -1 : ylo > ymax ? 1 : 0;
            if (whole != 0 && whole == pw.side) {
                if (pw.open == -1)
                    pw.left_out_at_start = true;
                pw.pos = pw.out = pts[2];
                pw.out_notes = n;
                break;
            }
            const int s = whole != 0 ? whole : pw.side_of(pts[2].y);
            code = pw.reach_pending();
            if (code < 0)
                return code;
            const fixed d[6] = {pts[0].x - pw.cur.x, pts[0].y - pw.cur.y, pts[1].x - pts[0].x,
                                pts[1].y - pts[0].y, pts[2].x - pts[1].x, pts[2].y - pts[1].y};
            const bool prev_curve = pw.w.last_op >= cmdop_rrcurveto &&
                                    pw.w.last_op <= cmdop_mirror_curve;
            fixed ops[6];
            byte cop;
            const int count = curve_form(d, pw.w.prev_curve, prev_curve, ops, &cop);
            code = pw.w.put(cop, ops, count, n);
            std::copy(d, d + 6, pw.w.prev_curve);
            pw.cur = pw.pos = pts[2];
            pw.open = 1;
            pw.side = s;
            if (s != 0) {
                pw.out = pts[2];
                pw.out_notes = n;
            }
            break;
        }
        case qs_pe_closepath:
            if (pw.open != 0)
                code = pw.close(implicit_close);
            break;
        default:
            return qm_error_here(qm_error_rangecheck);
        }
    }
    if (code >= 0 && pw.open == 1 && implicit_close)
        code = pw.close(implicit_close);
    if (code >= 0)
        code = pw.w.flush();
    if (code < 0)
        return code;
    byte *dp = cmd_put_op(writer, pcls, 1);
    if (dp == nullptr)
        return cmd_error(writer);
    *dp = op;
    pcls->rect.x = fixed2int(pw.cur.x);
    pcls->rect.y = fixed2int(pw.cur.y);
    return 0;
}

// ---- Drawing colours ------------------------------------------------------------------

namespace {

// A coloured pattern colour whose tile is a raster, a command list or a
// transparency buffer (which the band's compositing device fills with).
bool is_sendable_pattern(const qx_device_color *pdcolor)
{
    if (!qx_dc_is_pattern1_color(pdcolor))
        return false;
    const qx_color_tile *t = qx_dc_tile(pdcolor);
    if (t == nullptr || t->id == 0 || t->is_dummy)
        return false;
    if (t->ttrans != nullptr)
        return t->ttrans->transbytes != nullptr;
    return pdcolor->type == qx_dc_type_pattern && (t->cdev != nullptr || t->tbits.data != nullptr);
}

}  // namespace

bool cmd_drawing_color_recordable(const qx_device_color *pdcolor)
{
    if (pdcolor == nullptr)
        return false;
    if (qx_dc_is_pure(pdcolor))
        return true;
    if (pdcolor->type == &qx_dc_type_data_ht_binary || pdcolor->type == &qx_dc_type_data_ht_colored)
        return pdcolor->type->get_dev_halftone(pdcolor) != nullptr;
    return is_sendable_pattern(pdcolor);
}

namespace {

// The largest piece of a serialised halftone one command carries.
constexpr uint ht_segment_size = 4064;

}  // namespace

int cmd_put_halftone(qx_clist_writer *writer, const qx_device_halftone *pdht)
{
    qx_device_clist *cdev = writer->dev;
    uint size = 0;
    int code = qx_ht_write(pdht, cdev, nullptr, &size);
    if (code < 0 && code != qm_error_rangecheck)
        return code;
    if (size == 0)
        qm_return_error(qm_error_unregistered);
    std::vector<byte> data(size);
    code = qx_ht_write(pdht, cdev, data.data(), &size);
    if (code < 0)
        return code;
    const int last = cdev->nbands - 1;
    byte *dp = cmd_put_range_op(writer, 0, last, 2 + (uint)cmd_size_varint(size));
    if (dp == nullptr)
        return cmd_error(writer);
    dp[0] = cmdop_extend;
    dp[1] = cmd_opv_ext_put_halftone;
    cmd_put_varint(size, dp + 2);
    // Pieces no bigger than a flushed command buffer takes (a small
    // BufferSpace gives a buffer below one full piece).
    const uint most = cmd_largest_op(writer);
    const uint segment = std::min(ht_segment_size, most > 8 ? most - 8 : 1);
    for (uint at = 0; at < size; at += segment) {
        const uint n = std::min(segment, size - at);
        dp = cmd_put_range_op(writer, 0, last, 2 + (uint)cmd_size_varint(n) + n);
        if (dp == nullptr)
            return cmd_error(writer);
        dp[0] = cmdop_extend;
        dp[1] = cmd_opv_ext_put_ht_seg;
        dp = cmd_put_varint(n, dp + 2);
        std::memcpy(dp, data.data() + at, n);
    }
    writer->device_halftone_id = pdht->id;
    return 0;
}

int cmd_put_drawing_color(qx_clist_writer *writer, qx_clist_band_state *pcls,
                          const qx_device_color *pdcolor, int range_bands)
{
    if (!cmd_drawing_color_recordable(pdcolor))
        return qm_error_here(qm_error_rangecheck);
    qx_device_clist *cdev = writer->dev;
    const bool pure = qx_dc_is_pure(pdcolor);
    const bool pattern = !pure && qx_dc_is_pattern1_color(pdcolor);
    if (!pure && !pattern) {
        const qx_device_halftone *pdht = pdcolor->type->get_dev_halftone(pdcolor);
        if (pdht->id != writer->device_halftone_id) {
            const int code = cmd_put_halftone(writer, pdht);
            if (code < 0)
                return code;
        }
    }
    qm_int_point phase{0, 0};
    const bool has_phase = !pure && pdcolor->type->get_phase(pdcolor, &phase);
    const qx_color_tile *tile = pattern ? qx_dc_tile(pdcolor) : nullptr;
    // What the band already has: its pure colour, or the pattern loaded at
    // this phase (a phase of its own would need the colour loaded again).
    qx_saved_dc saved{};
    const qx_saved_dc *psdc = nullptr;
    if (pure && pcls->dcolor_pure != qx_no_color_index) {
        saved.type = qx_dc_type_pure;
        saved.colors.pure = pcls->dcolor_pure;
        psdc = &saved;
    } else if (pattern && pcls->dcolor_is_pattern && pcls->dcolor_phase.x == phase.x &&
               pcls->dcolor_phase.y == phase.y) {
        saved.type = pdcolor->type;  // the id alone tells the tile
        saved.colors.pattern.id = pcls->pattern_id;
        psdc = &saved;
    }
    // A colour set to fill transparency buffers goes as a plain pattern
    // colour, as the reader makes it (its buffer goes with it).
    const int type_index = pattern ? qx_dc_type_pattern->serial : qx_get_dc_type_index(pdcolor);
    // What the bands now hold and the colours they may use.
    const qx_color_index all_colors =
        writer->depth >= 64 ? ~(qx_color_index)0 : ((qx_color_index)1 << writer->depth) - 1;
    auto note = [&](qx_clist_band_state *s) {
        s->dcolor_is_pattern = pattern;
        s->dcolor_phase = phase;
        if (pattern)
            s->pattern_id = tile->id;
        if (has_phase)
            s->tile_phase = phase;
        if (pure) {
            s->dcolor_pure = pdcolor->colors.pure;
            clist_note_color(s, pdcolor->colors.pure);
        } else {
            s->dcolor_pure = qx_no_color_index;
            if (pdcolor->type == &qx_dc_type_data_ht_binary) {
                clist_note_color(s, pdcolor->colors.binary.color[0]);
                clist_note_color(s, pdcolor->colors.binary.color[1]);
            } else {
                s->colors_used.or_ |= all_colors;
                s->band_complexity.uses_color = 1;
            }
        }
    };
    if (!pattern) {
        // Pure colours and halftones: a few bytes in one command.
        if (has_phase && (pcls->tile_phase.x != phase.x || pcls->tile_phase.y != phase.y)) {
            const int code = cmd_set_tile_phase(writer, pcls, phase.x, phase.y);
            if (code < 0)
                return code;
        }
        byte data[64];
        uint size = sizeof data;
        const int code = pdcolor->type->write(pdcolor, psdc, cdev, 0, data, &size);
        if (code < 0)
            return code;
        if (code == 0) {
            byte *dp = cmd_put_op(writer, pcls, 3 + (uint)cmd_size_varint(size) + size);
            if (dp == nullptr)
                return cmd_error(writer);
            *dp++ = cmdop_extend;
            *dp++ = cmd_opv_ext_put_fill_dcolor;
            *dp++ = (byte)type_index;
            dp = cmd_put_varint(size, dp);
            std::memcpy(dp, data, size);
        }
        note(pcls);
        return 0;
    }
    uint size = 0;
    int code = pdcolor->type->write(pdcolor, psdc, cdev, 0, nullptr, &size);
    if (code < 0)
        return code;
    if (code == 1)
        return 0;  // the band has it
    // One copy for every band rather than more than 1 MiB of copies band by
    // band; every band then gets the whole colour.
    const bool all_bands = (std::uint64_t)std::max(range_bands, 1) * size > (1u << 20);
    if (all_bands || pcls->tile_phase.x != phase.x || pcls->tile_phase.y != phase.y) {
        code = cmd_set_tile_phase_generic(writer, pcls, phase.x, phase.y, all_bands);
        if (code < 0)
            return code;
    }
    // A band holding the tile gets its id alone.
    if (!all_bands && pcls->pattern_id == tile->id)
        size = 4;
    const int last = cdev->nbands - 1;
    // A pattern's full form keeps the mask's 28-byte header in one portion.
    std::int64_t mask_at = -1;
    std::vector<byte> data;
    for (std::int64_t at = 0; at < (std::int64_t)size || (at == 0 && size == 0);) {
        const uint head = 3 + (at != 0 ? (uint)cmd_size_varint((uint)at) : 0);
        const int room = cmd_get_buffer_space(writer, pcls, size - (uint)at + head + 5);
        if (room < 0)
            return room;
        std::int64_t n =
            std::min<std::int64_t>((std::int64_t)size - at, std::max(room - (int)head - 5 - 32, 0));
        if (mask_at >= 0 && at < mask_at + 28 && at + n > mask_at && at + n < mask_at + 28)
            n = mask_at - at;  // the mask header goes whole in the next portion
        const std::int64_t need = at == 0         ? std::min<std::int64_t>(size, 84 + 36)
                                  : at == mask_at ? 28
                                                  : 1;
        if (n < need && !(n == 0 && size == 0))
            return qm_error_here(qm_error_unregistered);
        data.resize((std::size_t)n);
        uint got = (uint)n;
        code = pdcolor->type->write(pdcolor, nullptr, cdev, at, data.data(), &got);
        if (code < 0)
            return code;
        if (pattern && at == 0 && n >= 12 && size > 4) {
            std::uint32_t size_b, size_c;
            std::memcpy(&size_b, data.data() + 4, 4);
            std::memcpy(&size_c, data.data() + 8, 4);
            if (size_c != 0 && data[76] == 0 && data[77] == 0)
                mask_at = 84 + (std::int64_t)size_b;
        }
        const uint total = head + (uint)cmd_size_varint((uint)n) + (uint)n;
        byte *dp = all_bands ? cmd_put_range_op(writer, 0, last, total)
                             : cmd_put_op(writer, pcls, total);
        if (dp == nullptr)
            return cmd_error(writer);
        *dp++ = cmdop_extend;
        *dp++ = cmd_opv_ext_put_fill_dcolor;
        *dp++ = (byte)(type_index | (at != 0 ? 0x80 : 0));
        if (at != 0)
            dp = cmd_put_varint((uint)at, dp);
        dp = cmd_put_varint((uint)n, dp);
        std::memcpy(dp, data.data(), (std::size_t)n);
        if (n == 0)
            break;
        at += n;
    }
    if (all_bands) {
        for (int i = 0; i <= last; ++i)
            note(&writer->states[i]);
    } else {
        note(pcls);
    }
    return 0;
}

// ---- Fills, strokes and polygons -------------------------------------------------------

namespace {

qx_device_clist *clist_of(qx_device *dev) { return (qx_device_clist *)dev; }

// The state a band needs before a fill or stroke, the clip enabling and
// the colour.
int put_band_state(qx_clist_writer *writer, qx_clist_band_state *pcls, uint must_know,
                   const qx_clip_path *pcpath, const qx_device_color *pdcolor, int range_bands)
{
    if (pcpath == nullptr)
        must_know &= ~(uint)clip_path_known;  // the clip last seen may be gone
    int code = cmd_write_unknown(writer, pcls, must_know);
    if (code >= 0 && (pcls->clip_enabled == 1) != (pcpath != nullptr))
        code = cmd_put_enable_clip(writer, pcls, pcpath != nullptr);
    if (code >= 0)
        code = cmd_update_lop(writer, pcls, qm_lop_default);
    if (code >= 0)
        code = cmd_put_drawing_color(writer, pcls, pdcolor, range_bands);
    return code;
}

// The bands the rows [ry, ry1) touch.
int bands_of(const qx_clist_writer *writer, int ry, int ry1)
{
    const int bh = clist_band_height(writer);
    return ry1 > ry ? (ry1 - 1) / bh - ry / bh + 1 : 0;
}

// Records ppath in each band of the rows [ry, ry1), with limits margin rows
// around each band part (or none at all).
template <class Prepare>
int record_path_bands(qx_clist_writer *writer, const qx_path *ppath, int ry, int ry1, int margin,
                      bool limited, byte op, bool implicit_close, int notes_mask, Prepare &&prepare)
{
    return clist_for_each_band(writer, ry, ry1, [&](const clist_band_rows &b) {
        const int code = prepare(b.pcls);
        if (code < 0)
            return code;
        // The margin is kept at the page's edges too: what lies just
        // outside the page still reaches its first and last rows (through
        // the fill adjust or the line width).
        const fixed ymin = limited ? int2fixed(b.y - margin) : min_fixed;
        const fixed ymax = limited ? int2fixed(b.y + b.rows + margin) : max_fixed;
        return cmd_put_path(writer, b.pcls, ppath, ymin, ymax, op, implicit_close, notes_mask);
    });
}

}  // namespace

bool clist_records_fill_path(const qx_device *dev, const qm_imager_state *pis, const qx_path *ppath,
                             const qx_device_color *pdcolor)
{
    if (dev == nullptr || dev->procs.fill_path != clist_fill_path)
        return false;
    const auto *cdev = (const qx_device_clist *)dev;
    if ((cdev->disable_mask & 0x01) || ppath == nullptr || pis == nullptr ||
        pis->logical_op != qm_lop_default || !cmd_drawing_color_recordable(pdcolor))
        return false;
    qm_fixed_rect bbox;  // the box is read, the path left as it is
    return qx_path_bbox(const_cast<qx_path *>(ppath), &bbox) >= 0 && box_in_range(bbox);
}

int clist_fill_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                    const qx_fill_params *params, const qx_device_color *pdcolor,
                    const qx_clip_path *pcpath)
{
    qx_device_clist *cdev = clist_of(dev);
    qx_clist_writer *writer = clist_writer_of(cdev);
    if (const int err = clist_writer_error(cdev, writer); err < 0)
        return err;
    if (!clist_records_fill_path(dev, pis, ppath, pdcolor))
        return qx_default_fill_path(dev, pis, ppath, params, pdcolor, pcpath);
    qm_fixed_rect bbox;
    int code = qx_path_bbox(ppath, &bbox);
    if (code < 0)
        return code;
    const int ry = std::max(fixed2int(bbox.p.y) - 1, writer->cropping_min);
    // Rows ry to the bounding box's last row, both included.
    const int ry1 = std::min(fixed2int_ceiling(bbox.q.y) + 1, writer->cropping_max);
    if (ry >= ry1)
        return 0;
    uint unknown = 0;
    cmd_check_fill_known(writer, pis, params->flatness, &params->adjust, pcpath, &unknown);
    if (writer->permanent_error < 0)
        return writer->permanent_error;
    const byte op = params->rule == qx_rule_even_odd ? cmdop_eofill : cmdop_fill;
    // The filler picks its method by the path (curves under a flatness
    // below 1, many subpaths, a glyph's size): a band's part of the path
    // keeps the choice only for a path in few subpaths that is no glyph and
    // has no curves or a flatness of 1 or more; any other path goes whole
    // to each band.
    const bool limited = (!qx_path_has_curves(ppath) || params->flatness >= 1.0f) &&
                         ppath->subpath_count <= 50 && params->adjust.x != -1;
    return record_path_bands(writer, ppath, ry, ry1, 1, limited, op, true, 0,
                             [&](qx_clist_band_state *pcls) {
                                 return put_band_state(writer, pcls, fill_known, pcpath, pdcolor,
                                                       bands_of(writer, ry, ry1));
                             });
}

int clist_stroke_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                      const qx_stroke_params *params, const qx_device_color *pdcolor,
                      const qx_clip_path *pcpath)
{
    qx_device_clist *cdev = clist_of(dev);
    qx_clist_writer *writer = clist_writer_of(cdev);
    if (const int err = clist_writer_error(cdev, writer); err < 0)
        return err;
    const qx_line_params &lp = pis->line_params;
    // The band format carries one cap for all three and at most 11 dash
    // elements; anything else goes to the default stroker.
    if ((cdev->disable_mask & 0x02) || !cmd_drawing_color_recordable(pdcolor) ||
        pis->logical_op != qm_lop_default || params->traditional != 0 ||
        lp.dash.pattern_size > 11 || lp.end_cap != lp.start_cap || lp.dash_cap != lp.start_cap)
        return qx_default_stroke_path(dev, pis, ppath, params, pdcolor, pcpath);
    // Lines that may be drawn thin go to the default stroker too: the thin
    // line's trapezoids round differently when a band buffer cuts them.
    // Lines are never thin when the smallest stretch of the matrix makes
    // the half width more than 0.75 pixel.
    {
        const qm_matrix &m = pis->ctm;
        const double sumsq = (double)m.xx * m.xx + (double)m.xy * m.xy + (double)m.yx * m.yx +
                             (double)m.yy * m.yy;
        const double det = std::fabs((double)m.xx * m.yy - (double)m.xy * m.yx);
        if (!(sumsq > 0) || !(std::fabs(lp.half_width) * det / std::sqrt(sumsq) > 0.75))
            return qx_default_stroke_path(dev, pis, ppath, params, pdcolor, pcpath);
    }
    // Recorded strokes reach a known distance within range; the playback
    // checks the same.
    qm_fixed_point expansion;
    qm_fixed_rect bbox;
    if (qx_stroke_path_expansion(pis, ppath, &expansion) < 0 || qx_path_bbox(ppath, &bbox) < 0 ||
        !box_in_range(bbox, expansion))
        return qx_default_stroke_path(dev, pis, ppath, params, pdcolor, pcpath);
    const int g = fixed2int_ceiling(expansion.y) + 1;
    int ry = std::max(0, fixed2int(bbox.p.y) - g);
    int ry1 = std::min(dev->height, fixed2int_ceiling(bbox.q.y) + g + 1);
    ry = std::max(ry, writer->cropping_min);
    ry1 = std::min(ry1, writer->cropping_max);
    if (ry >= ry1)
        return 0;

    qm_imager_state &s = writer->imager_state;
    uint unknown = 0;
    qx_line_params &slp = s.line_params;
    const uint n = lp.dash.pattern_size;
    if (slp.dash.pattern_size != n || slp.dash.offset != lp.dash.offset ||
        slp.dash.adapt != lp.dash.adapt || slp.dot_length != lp.dot_length ||
        slp.dot_length_absolute != lp.dot_length_absolute ||
        (n != 0 && std::memcmp(writer->dash_pattern, lp.dash.pattern, n * sizeof(float)) != 0)) {
        if (n != 0)
            std::memcpy(writer->dash_pattern, lp.dash.pattern, n * sizeof(float));
        slp.dash.pattern = writer->dash_pattern;
        slp.dash.pattern_size = n;
        slp.dash.offset = lp.dash.offset;
        slp.dash.adapt = lp.dash.adapt;
        slp.dot_length = lp.dot_length;
        slp.dot_length_absolute = lp.dot_length_absolute;
        unknown |= dash_known;
    }
    if (slp.start_cap != lp.start_cap || slp.join != lp.join) {
        slp.start_cap = slp.end_cap = slp.dash_cap = lp.start_cap;
        slp.join = lp.join;
        unknown |= cap_join_known;
    }
    cmd_check_fill_known(writer, pis, params->flatness, &pis->fill_adjust, pcpath, &unknown);
    if (slp.half_width != lp.half_width) {
        slp.half_width = lp.half_width;
        unknown |= line_width_known;
    }
    if (slp.miter_limit != lp.miter_limit) {
        qx_set_miter_limit(&slp, lp.miter_limit);
        unknown |= miter_limit_known;
    }
    const qm_matrix &m = pis->ctm;
    if (s.ctm.xx != m.xx || s.ctm.xy != m.xy || s.ctm.yx != m.yx || s.ctm.yy != m.yy ||
        s.ctm.tx != m.tx || s.ctm.ty != m.ty) {
        s.ctm = pis->ctm;
        unknown |= ctm_known;
    }
    if (unknown != 0)
        cmd_clear_known(writer, unknown);
    if (writer->permanent_error < 0)
        return writer->permanent_error;
    return record_path_bands(writer, ppath, ry, ry1, g, n == 0, cmdop_stroke, false, ~0,
                             [&](qx_clist_band_state *pcls) {
                                 return put_band_state(writer, pcls, stroke_all_known, pcpath,
                                                       pdcolor, bands_of(writer, ry, ry1));
                             });
}

int clist_put_polyfill(qx_device *dev, fixed px, fixed py, const qm_fixed_point *points,
                       int num_points, const qx_device_color *pdcolor, qm_logical_op_t lop)
{
    qx_device_clist *cdev = clist_of(dev);
    qx_clist_writer *writer = clist_writer_of(cdev);
    if (const int err = clist_writer_error(cdev, writer); err < 0)
        return err;
    if (!cmd_drawing_color_recordable(pdcolor) || lop != qm_lop_default)
        return -1;
    qx_path path;
    int code = qx_path_init_local(&path, cdev->bandlist_memory);
    if (code < 0)
        return code;
    code = qx_path_add_point(&path, px, py);
    for (int i = 0; code >= 0 && i < num_points; ++i)
        code = qx_path_add_line_notes(&path, points[i].x, points[i].y, sn_none);
    qm_fixed_rect bbox;
    if (code >= 0)
        code = qx_path_bbox(&path, &bbox);
    if (code >= 0 && !box_in_range(bbox))
        code = -1;
    if (code >= 0) {
        const int ry = std::max(fixed2int(bbox.p.y) - 1, 0);
        const int ry1 = std::min(fixed2int_ceiling(bbox.q.y) + 1, dev->height);
        code = record_path_bands(writer, &path, ry, ry1, 1, true, cmdop_polyfill, true, 0,
                                 [&](qx_clist_band_state *pcls) {
                                     int c = cmd_update_lop(writer, pcls, lop);
                                     if (c >= 0)
                                         c = cmd_put_drawing_color(writer, pcls, pdcolor,
                                                                   bands_of(writer, ry, ry1));
                                     return c;
                                 });
    }
    qx_path_free(&path, "clist_put_polyfill");
    return code;
}

int clist_fill_triangle(qx_device *dev, fixed px, fixed py, fixed ax, fixed ay, fixed bx, fixed by,
                        const qx_device_color *pdcolor, qm_logical_op_t lop)
{
    const qm_fixed_point pts[2] = {{px + ax, py + ay}, {px + bx, py + by}};
    const int code = clist_put_polyfill(dev, px, py, pts, 2, pdcolor, lop);
    return code < 0 ? qx_default_fill_triangle(dev, px, py, ax, ay, bx, by, pdcolor, lop) : code;
}

int clist_fill_parallelogram(qx_device *dev, fixed px, fixed py, fixed ax, fixed ay, fixed bx,
                             fixed by, const qx_device_color *pdcolor, qm_logical_op_t lop)
{
    // An axis-parallel one is a rectangle between its corners rounded to
    // pixels, as the default procedure fills it.
    if ((ax == 0 && by == 0) || (ay == 0 && bx == 0))
        return qx_default_fill_parallelogram(dev, px, py, ax, ay, bx, by, pdcolor, lop);
    const qm_fixed_point pts[3] = {
        {px + ax, py + ay}, {px + ax + bx, py + ay + by}, {px + bx, py + by}};
    const int code = clist_put_polyfill(dev, px, py, pts, 3, pdcolor, lop);
    return code < 0 ? qx_default_fill_parallelogram(dev, px, py, ax, ay, bx, by, pdcolor, lop)
                    : code;
}

byte *cmd_put_trapezoid_head(const fixed v[8], uint options, byte *dp)
{
    *dp++ = cmdop_fill_trapezoid;
    for (int i = 0; i < 8; ++i)
        dp = cmd_put_varint((uint)v[i], dp);
    return cmd_put_varint(options, dp);
}

// A trapezoid between two edges, in the bands its rows (its columns with
// swapped axes) touch: one cmdop_fill_trapezoid each in the drawing colour.
// A colour or operation the band format cannot carry, or coordinates out of
// its range, go to the default filler.
int clist_fill_trapezoid(qx_device *dev, const qm_fixed_edge *left, const qm_fixed_edge *right,
                         fixed ybot, fixed ytop, bool swap_axes, const qx_device_color *pdcolor,
                         qm_logical_op_t lop)
{
    qx_device_clist *cdev = clist_of(dev);
    qx_clist_writer *writer = clist_writer_of(cdev);
    if (const int err = clist_writer_error(cdev, writer); err < 0)
        return err;
    const fixed v[10] = {left->start.x,  left->start.y, left->end.x,  left->end.y, right->start.x,
                         right->start.y, right->end.x,  right->end.y, ybot,        ytop};
    bool in_range = true;
    for (fixed c : v)
        in_range = in_range && c >= -clist_max_path_coordinate && c <= clist_max_path_coordinate;
    if (!in_range || pdcolor == nullptr || !cmd_drawing_color_recordable(pdcolor) ||
        lop != qm_lop_default)
        return qx_default_fill_trapezoid(dev, left, right, ybot, ytop, swap_axes, pdcolor, lop);
    // The band rows: y from ybot to ytop, or x across both edges.
    const fixed lo = swap_axes ? std::min(left->start.x, left->end.x) : ybot;
    const fixed hi = swap_axes ? std::max(right->start.x, right->end.x) : ytop;
    const int ry = std::max(fixed2int(lo), writer->cropping_min);
    const int ry1 = std::min(fixed2int_ceiling(hi), writer->cropping_max);
    if (ry >= ry1 || ybot >= ytop)
        return 0;
    const uint options = swap_axes ? 1 : 0;
    uint size = 1 + (uint)cmd_size_varint(options);
    for (fixed c : v)
        size += (uint)cmd_size_varint((uint)c);
    return clist_for_each_band(writer, ry, ry1, [&](const clist_band_rows &b) {
        qx_clist_band_state *pcls = b.pcls;
        int code = 0;
        if (pcls->clip_enabled == 1)
            code = cmd_put_enable_clip(writer, pcls, false);
        if (code >= 0)
            code = cmd_update_lop(writer, pcls, lop);
        if (code >= 0)
            code = cmd_put_drawing_color(writer, pcls, pdcolor, bands_of(writer, ry, ry1));
        if (code < 0)
            return code;
        byte *dp = cmd_put_op(writer, pcls, size);
        if (dp == nullptr)
            return cmd_error(writer);
        dp = cmd_put_trapezoid_head(v, options, dp);
        dp = cmd_put_varint((uint)ybot, dp);
        cmd_put_varint((uint)ytop, dp);
        return 0;
    });
}
