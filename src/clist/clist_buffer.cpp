// The command buffer of the command-list writer, the band-file writes of a
// flush, the state commands and the known-state bookkeeping.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "clist/clist_params.h"
#include "clist/clist_record.h"
#include "clist/clist_writer.h"
#include "color/color_space.h"
#include "device/imager_head.h"
#include "stream/stream.h"
#include "stream/stream_matrix.h"

namespace {

// Room kept free after a reservation: a run header and its alignment.
constexpr uint cmd_headroom = sizeof(cmd_prefix) + alignof(cmd_prefix);

// The result is unsigned, so cnext must never pass cend. The reservations below keep to this by
// testing for size plus cmd_headroom first.
uint cmd_free(const qx_clist_writer *writer) { return (uint)(writer->cend - writer->cnext); }

qm_imager_state make_initial_imager_state()
{
    qm_imager_state s{};
    s.line_params.half_width = 0;
    s.line_params.start_cap = s.line_params.end_cap = s.line_params.dash_cap = 0;
    s.line_params.join = 0;
    // The lowest value that can be recorded: cmd_write_unknown stores curve_join + 1, so -1
    // travels as 0.
    s.line_params.curve_join = -1;
    qx_set_miter_limit(&s.line_params, 10.0);
    s.flatness = 1.0f;
    s.fill_adjust.x = s.fill_adjust.y = 128;
    s.stroke_adjust = s.accurate_curves = 0;
    s.logical_op = qm_lop_default;
    s.alpha = 0xffff;
    s.blend_mode = 16;
    s.opacity_alpha = s.shape_alpha = 1.0f;
    s.text_knockout = s.overprint = s.overprint_mode = 0;
    // The graphics state's initial rendering intent, which band data does
    // not carry: sampled images are recorded only under it.
    s.rendering_intent = 1;
    // Scales 72 units to 300 and flips y, so the point (72, 72) goes to (300, -300).
    const qm_matrix m = {300.0f / 72, 0, 0, -300.0f / 72, 0, 0};
    qm_matrix_fixed_from_matrix(&s.ctm, &m);
    return s;
}

qx_clist_band_state make_initial_band_state()
{
    qx_clist_band_state s{};
    // No real color equals the stored one at first, so cmd_put_color records the first real color
    // a band is given.
    s.colors[0] = s.colors[1] = qx_no_color_index;
    s.tile_colors[0] = s.tile_colors[1] = qx_no_color_index;
    s.lop = qm_lop_default;
    s.dcolor_pure = qx_no_color_index;
    s.known = initial_known;
    return s;
}

// Writes n bytes from data to the file; its error state is asked afterwards.
void put_bytes(const qx_device_clist *cdev, void *file, const void *data, uint n)
{
    if (n != 0)
        cdev->page_info.io_procs->fwrite_chars(data, n, file);
}

// The error states of both files: a negative one of the block file, else of
// the command file, else the OR of the two (a positive low-memory warning).
int file_errors(const qx_device_clist *cdev)
{
    const int bcode = cdev->page_info.io_procs->ferror_code(cdev->page_info.bfile);
    const int ccode = cdev->page_info.io_procs->ferror_code(cdev->page_info.cfile);
    if (bcode < 0)
        return bcode;
    if (ccode < 0)
        return ccode;
    return bcode | ccode;
}

// A command of size bytes for one band or, with all_bands, for every band.
byte *put_op(qx_clist_writer *writer, qx_clist_band_state *pcls, uint size, bool all_bands)
{
    return all_bands ? cmd_put_range_op(writer, 0, writer->dev->nbands - 1, size)
                     : cmd_put_op(writer, pcls, size);
}

inline byte *put_float(byte *dp, float f)
{
    // Copied bytewise because dp can stand at any offset in the command buffer, which need not be
    // aligned for a float.
    std::memcpy(dp, &f, sizeof f);
    return dp + sizeof f;
}

}  // namespace

const qm_imager_state clist_imager_state_initial = make_initial_imager_state();
const qx_clist_band_state cls_initial = make_initial_band_state();

const clist_select_color_t clist_select_color0 = {cmdop_set_color0, cmdop_delta_color0, false};
const clist_select_color_t clist_select_color1 = {cmdop_set_color1, cmdop_delta_color1, false};
// The tile selections share their opcodes with the plain ones. The flag makes cmd_put_color write
// cmdop_tile_color in front, and that byte alone tells the two apart.
const clist_select_color_t clist_select_tile_color0 = {cmdop_set_color0, cmdop_delta_color0, true};
const clist_select_color_t clist_select_tile_color1 = {cmdop_set_color1, cmdop_delta_color1, true};

// ---- Reserving ------------------------------------------------------------------------

byte *cmd_put_list_op(qx_clist_writer *writer, cmd_list *pcl, uint size)
{
    // The headroom is tested even when the current run is merely extended, so a run header with
    // its padding always fits after the test. A flush empties the lists and clears ccl, so the
    // command then opens a new run at the start of the buffer.
    if (cmd_free(writer) < size + cmd_headroom) {
        const int code = cmd_write_buffer(writer, cmdop_end_run);
        if (code < 0) {
            writer->error_is_retryable = false;
            writer->error_code = code;
            return nullptr;
        }
        // A positive code is a low-memory warning: the buffer was written, but the command is
        // refused as retryable. The same path is taken with code 0 when the command is larger than
        // the empty buffer can hold; cmd_largest_op gives that limit.
        if (code > 0 || cmd_free(writer) < size + cmd_headroom) {
            // Normally the caller sees a VMerror. During the second attempt at an end-clip command
            // in cmd_write_unknown, the flush's own code is kept instead.
            if (!writer->cmd_end_clip_retry)
                writer->error_code = qm_error_VMerror;
            else
                writer->error_code = code;
            writer->error_is_retryable = true;
            return nullptr;
        }
    }
    // Nothing else was written since this list's last command, so the new bytes follow on directly
    // and only the size grows. Commands of 5 and 3 bytes for one band make a single run of size 8.
    if (writer->ccl == pcl) {
        pcl->tail->size += size;
    } else {
        // A new run on an aligned boundary, linked at the end of the list.
        const std::size_t at = (std::size_t)(writer->cnext - writer->cbuf);
        // Rounds up to the next multiple, which works because an alignment is a power of two. With
        // an alignment of 8, offset 13 becomes 16 and offset 16 stays. The offset is taken from
        // cbuf, so cbuf itself must be aligned.
        const std::size_t aligned = (at + alignof(cmd_prefix) - 1) & ~(alignof(cmd_prefix) - 1);
        cmd_prefix *cp = (cmd_prefix *)(writer->cbuf + aligned);
        cp->next = nullptr;
        cp->size = size;
        cp->id = writer->ins_count++;
        if (pcl->tail != nullptr)
            pcl->tail->next = cp;
        else
            pcl->head = cp;
        pcl->tail = cp;
        writer->ccl = pcl;
        // The commands start right behind the header; cmd_write_band relies on this when it writes
        // from cp + 1.
        writer->cnext = (byte *)(cp + 1);
    }
    byte *dp = writer->cnext;
    writer->cnext += size;
    return dp;
}

byte *cmd_put_range_op(qx_clist_writer *writer, int band_min, int band_max, uint size)
{
    // The range list is written as one block under a single band range, and a flush writes it
    // ahead of the band lists. So a change of range, or a band command recorded last, forces a
    // flush first; without it the range command would be played before older band commands.
    if ((writer->ccl != nullptr && writer->ccl != &writer->band_range_list) ||
        band_min != writer->band_range_min || band_max != writer->band_range_max) {
        // All-bands commands stay after the band commands recorded before them.
        const int code = cmd_write_buffer(writer, cmdop_end_run);
        // Even a warning stops here: it is turned into a retryable VMerror, while a real error
        // keeps its code and is final.
        if (code != 0) {
            writer->error_code = code < 0 ? code : qm_error_VMerror;
            writer->error_is_retryable = code > 0;
            return nullptr;
        }
        // Set only after the flush, which still writes the old commands under the old range.
        writer->band_range_min = band_min;
        writer->band_range_max = band_max;
    }
    return cmd_put_list_op(writer, &writer->band_range_list, size);
}

uint cmd_largest_op(const qx_clist_writer *writer)
{
    const uint whole = (uint)(writer->cend - writer->cbuf);
    // A buffer no larger than the headroom gives 0 instead of wrapping round. If the headroom were
    // 32, a buffer of 4000 bytes would allow commands of up to 3968.
    return whole > cmd_headroom ? whole - cmd_headroom : 0;
}

int cmd_get_buffer_space(qx_clist_writer *writer, qx_clist_band_state *, uint size)
{
    // Flushes only when size does not fit, then returns all the room there is, so a caller can
    // make its command larger than size. The result can still be below size if the whole buffer is
    // too small, so it has to be compared. A warning from the flush is not passed on.
    if (cmd_free(writer) < size + cmd_headroom) {
        const int code = cmd_write_buffer(writer, cmdop_end_run);
        if (code < 0) {
            writer->error_is_retryable = false;
            return code;
        }
    }
    return (int)(cmd_free(writer) - cmd_headroom);
}

// ---- Flushing ---------------------------------------------------------------------------

int cmd_write_band(qx_clist_writer *writer, int band_min, int band_max, cmd_list *pcl,
                   const qx_band_complexity_t *complexity, byte cmd_end)
{
    qx_device_clist *cdev = writer->dev;
    const cmd_prefix *cp = pcl->head;
    // An empty list needs no block when it would merely end a run. With any other ending the block
    // is written all the same, so that the band receives that ending.
    if (cp == nullptr && cmd_end == cmdop_end_run)
        return 0;
    void *cfile = cdev->page_info.cfile, *bfile = cdev->page_info.bfile;
    if (cfile == nullptr || bfile == nullptr)
        qm_return_error(qm_error_ioerror);
    cmd_block cb;
    cb.band_min = band_min;
    cb.band_max = band_max;
    // Taken before any command byte goes out, so the block record points at the start of its own
    // commands in the command file.
    cb.pos = cdev->page_info.io_procs->ftell(cfile);
    clist_copy_band_complexity(&cb.band_complexity, complexity);
    put_bytes(cdev, bfile, &cb, sizeof cb);
    for (; cp != nullptr; cp = cp->next)
        put_bytes(cdev, cfile, cp + 1, cp->size);
    // The run headers live in the buffer, which is about to be reused, so the list must not keep
    // pointing at them.
    pcl->head = pcl->tail = nullptr;
    // The ending is not part of any run's size; it is added once, after the last run.
    put_bytes(cdev, cfile, &cmd_end, 1);
    return file_errors(cdev);
}

int cmd_write_buffer(qx_clist_writer *writer, byte cmd_end)
{
    const int nbands = writer->dev->nbands;
    // The range block goes first and always ends with cmdop_end_run. The caller's cmd_end is given
    // to the band blocks alone, once for each band.
    int code = cmd_write_band(writer, writer->band_range_min, writer->band_range_max,
                              &writer->band_range_list, nullptr, cmdop_end_run);
    int warning = code;
    int band = 0;
    for (; code >= 0 && band < nbands; ++band) {
        qx_clist_band_state *pcls = &writer->states[band];
        code = cmd_write_band(writer, band, band, &pcls->list, &pcls->band_complexity, cmd_end);
        // Warnings are gathered over all blocks, while a negative code ends the loop. A warning
        // from band 0 is therefore still returned when the last band reports 0.
        warning |= code;
    }
    if (code < 0) {
        // What could not be written is lost.
        writer->band_range_list.head = writer->band_range_list.tail = nullptr;
        for (; band < nbands; ++band)
            writer->states[band].list.head = writer->states[band].list.tail = nullptr;
    }
    // Done after a failure too. With ccl null, the next command has to open a new run instead of
    // growing one that has already gone.
    writer->cnext = writer->cbuf;
    writer->ccl = nullptr;
    return code != 0 ? code : warning;
}

int cmd_write_icctable(qx_clist_writer *writer, const byte *data, uint size)
{
    qx_device_clist *cdev = writer->dev;
    void *cfile = cdev->page_info.cfile, *bfile = cdev->page_info.bfile;
    if (cfile == nullptr || bfile == nullptr)
        qm_return_error(qm_error_ioerror);
    // The table's record names the band after the last, which no band's
    // reading gathers.
    cmd_block cb;
    // With 10 bands, numbered 0 to 9, the record carries 10 for both ends of its range.
    cb.band_min = cb.band_max = cdev->nbands;
    cb.pos = cdev->page_info.io_procs->ftell(cfile);
    clist_copy_band_complexity(&cb.band_complexity, nullptr);
    put_bytes(cdev, bfile, &cb, sizeof cb);
    put_bytes(cdev, cfile, data, size);
    return file_errors(cdev);
}

// ---- State commands ---------------------------------------------------------------------

int cmd_put_color(qx_clist_writer *writer, qx_clist_band_state *pcls,
                  const clist_select_color_t *select, qx_color_index color, qx_color_index *pcolor)
{
    // *pcolor is the color last recorded for this band, so repeating it costs no bytes.
    if (color == *pcolor)
        return 0;
    byte form[10];
    // Coded into a local array first, because the length depends on both the old and the new color
    // and must be known before room is reserved.
    const int n = cmd_put_color_form(cmd_color_bytes(writer->depth), select->set_op,
                                     select->delta_op, *pcolor, color, form);
    byte *dp = cmd_put_op(writer, pcls, (uint)n + (select->tile_color ? 1 : 0));
    if (dp == nullptr)
        return cmd_error(writer);
    if (select->tile_color)
        *dp++ = cmdop_tile_color;
    // The remembered color changes only once the bytes are in place; after a failed reservation it
    // still tells what the band was really sent.
    std::memcpy(dp, form, (size_t)n);
    *pcolor = color;
    return 0;
}

int cmd_set_tile_colors(qx_clist_writer *writer, qx_clist_band_state *pcls, qx_color_index c0,
                        qx_color_index c1)
{
    // Each color is remembered on its own, so if the second one fails, the first stays correctly
    // recorded and is not sent again on a retry.
    int code = cmd_put_color(writer, pcls, &clist_select_tile_color0, c0, &pcls->tile_colors[0]);
    if (code >= 0)
        code = cmd_put_color(writer, pcls, &clist_select_tile_color1, c1, &pcls->tile_colors[1]);
    return code;
}

int cmd_set_tile_phase_generic(qx_clist_writer *writer, qx_clist_band_state *pcls, int px, int py,
                               bool all_bands)
{
    // The reservation must match the bytes written exactly, since everything reserved is later
    // written to the file as commands.
    const uint size = 1 + (uint)cmd_size_varint((uint)px) + (uint)cmd_size_varint((uint)py);
    byte *dp = put_op(writer, pcls, size, all_bands);
    if (dp == nullptr)
        return cmd_error(writer);
    *dp++ = cmdop_tile_phase;
    dp = cmd_put_varint((uint)px, dp);
    cmd_put_varint((uint)py, dp);
    // Only this band's record is updated, even when the command went to all bands; the records of
    // the others are left to the caller.
    pcls->tile_phase = {px, py};
    return 0;
}

int cmd_set_tile_phase(qx_clist_writer *writer, qx_clist_band_state *pcls, int px, int py)
{
    return cmd_set_tile_phase_generic(writer, pcls, px, py, false);
}

int cmd_put_enable_lop(qx_clist_writer *writer, qx_clist_band_state *pcls, bool enable)
{
    byte *dp = cmd_put_op(writer, pcls, 1);
    if (dp == nullptr)
        return cmd_error(writer);
    *dp = enable ? cmdop_enable_lop : cmdop_disable_lop;
    pcls->lop_enabled = enable ? 1 : 0;
    return 0;
}

int cmd_put_enable_clip(qx_clist_writer *writer, qx_clist_band_state *pcls, bool enable)
{
    byte *dp = cmd_put_op(writer, pcls, 1);
    if (dp == nullptr)
        return cmd_error(writer);
    *dp = enable ? cmdop_enable_clip : cmdop_disable_clip;
    pcls->clip_enabled = enable ? 1 : 0;
    return 0;
}

int cmd_set_lop(qx_clist_writer *writer, qx_clist_band_state *pcls, qm_logical_op_t lop)
{
    // The low 6 bits travel in the second byte and the rest as a varint. An operation of 0x1fc
    // splits into 0x3c and 7, as 7 * 64 + 60 = 508.
    const uint rest = (uint)lop >> 6;
    byte *dp = cmd_put_op(writer, pcls, 2 + (uint)cmd_size_varint(rest));
    if (dp == nullptr)
        return cmd_error(writer);
    *dp++ = cmdop_misc;
    *dp++ = (byte)(cmd_set_misc_lop + (lop & 0x3f));
    cmd_put_varint(rest, dp);
    pcls->lop = lop;
    return 0;
}

int cmd_update_lop(qx_clist_writer *writer, qx_clist_band_state *pcls, qm_logical_op_t lop)
{
    // The default operation is not sent as a value: turning the operation off is enough, and
    // nothing is written if it is not on.
    if (lop == qm_lop_default)
        return pcls->lop_enabled == 1 ? cmd_put_enable_lop(writer, pcls, false) : 0;
    // The value goes before the enable command, so playing never turns on an operation left over
    // from earlier. pcls->lop is not compared, so a value other than the default is sent on every
    // call.
    int code = cmd_set_lop(writer, pcls, lop);
    if (code >= 0 && pcls->lop_enabled == 0)
        code = cmd_put_enable_lop(writer, pcls, true);
    return code;
}

int cmd_put_params(qx_clist_writer *writer, qm_param_list *plist)
{
    byte local[512];
    // The list is serialized into the local array to learn its length, which is reported in full
    // even when the array is too small. A list of 300 bytes is then copied from the array, while
    // one of 800 is serialized again straight into the buffer.
    const int len = qm_param_list_serialize(plist, local, sizeof local);
    // An empty list records nothing and returns 0; a negative length is passed back as the error.
    if (len <= 0)
        return len;
    // The 6 extra bytes are two for the opcode and its extension and four for the length.
    byte *dp = cmd_put_range_op(writer, 0, writer->dev->nbands - 1, (uint)len + 6);
    if (dp == nullptr)
        return cmd_error(writer);
    dp[0] = cmdop_extend;
    dp[1] = cmd_opv_ext_put_params;
    const std::int32_t l32 = len;
    std::memcpy(dp + 2, &l32, 4);
    if (len <= (int)sizeof local) {
        std::memcpy(dp + 6, local, (size_t)len);
        return 0;
    }
    const int len2 = qm_param_list_serialize(plist, dp + 6, (uint)len);
    if (len2 != len) {
        // Nothing to play: length 0, and the command shrinks to its head.
        const std::int32_t zero = 0;
        std::memcpy(dp + 2, &zero, 4);
        // Giving back the tail works only because this command is the newest one: cnext and the
        // size of the current run must shrink by the same amount. Of len + 6 bytes, the 6 of the
        // head remain.
        writer->cnext -= len;
        writer->ccl->tail->size -= (uint)len;
        return len2 < 0 ? len2 : qm_error_here(qm_error_unknownerror);
    }
    return 0;
}

int cmd_put_color_map(qx_clist_writer *writer, int map_index, int comp_num,
                      const qx_transfer_map *map, unsigned long *pid)
{
    if (map == nullptr) {
        // An id of 0 stands for no map. Without a pid there is nothing to compare with, so the
        // command is always recorded.
        if (pid != nullptr && *pid == 0)
            return 0;
    } else if (pid != nullptr && map->id == *pid) {
        return 0;
    }
    // Only the third kind carries the map's values; the other two are told by the kind alone and
    // take 3 bytes.
    const int contents = map == nullptr                      ? cmd_map_none
                         : map->proc == qm_identity_transfer ? cmd_map_identity
                                                             : cmd_map_other;
    const uint size = 3 + (contents == cmd_map_other ? (uint)sizeof map->values : 0);
    byte *dp = cmd_put_range_op(writer, 0, writer->dev->nbands - 1, size);
    if (dp == nullptr)
        return cmd_error(writer);
    dp[0] = cmdop_misc;
    // The kind sits above the low 4 bits, so map_index has to stay below 16.
    dp[1] = (byte)(cmd_set_misc_map | (contents << 4) | map_index);
    dp[2] = (byte)comp_num;
    if (contents == cmd_map_other)
        std::memcpy(dp + 3, map->values, sizeof map->values);
    if (pid != nullptr)
        *pid = map != nullptr ? map->id : 0;
    return 0;
}

uint clist_color_space_table_size(const clist_color_space_t &cs)
{
    if (!(cs.byte1 & 8) || cs.space == nullptr)
        return 0;
    const qm_indexed_params &ip = static_cast<const qm_color_space *>(cs.space)->params.indexed;
    // A palette with hival 255 and 3 components takes 256 * 3 = 768 bytes, or 3072 when its values
    // are floats. cmd_write_unknown reserves exactly this much, so both must agree on the layout.
    return (uint)(ip.hival + 1) * (uint)ip.n_comps * ((cs.byte1 & 4) ? 4u : 1u);
}

int cmd_put_color_mapping(qx_clist_writer *writer, const qm_imager_state *pis)
{
    // Without a halftone the one recorded earlier stays in force; otherwise a matching id saves
    // sending it again.
    if (pis->device_halftone != nullptr && pis->device_halftone->id != writer->device_halftone_id) {
        const int code = cmd_put_halftone(writer, pis->device_halftone);
        if (code < 0)
            return code;
    }
    int code = cmd_put_color_map(writer, cmd_map_black_generation, 0, pis->black_generation,
                                 &writer->black_generation_id);
    if (code >= 0)
        code = cmd_put_color_map(writer, cmd_map_undercolor_removal, 0, pis->undercolor_removal,
                                 &writer->undercolor_removal_id);
    if (code < 0)
        return code;
    // The transfers: the component ones where set, else the gray one; the
    // gray one fourth.
    const qm_transfer_set &t = pis->set_transfer;
    auto id_of = [](const qx_transfer_map *m) { return m != nullptr ? m->id : 0ul; };
    const unsigned long gray = id_of(t.gray);
    const qx_transfer_map *maps[3] = {t.red, t.green, t.blue};
    const int comps[3] = {t.red_component_num, t.green_component_num, t.blue_component_num};
    // Each component falls back to the gray id if it has no map of its own or its component number
    // is negative.
    unsigned long wanted[4] = {gray, gray, gray, gray};
    for (int i = 0; i < 3; ++i)
        if (maps[i] != nullptr && comps[i] >= 0)
            wanted[i] = maps[i]->id;
    unsigned long *ids = writer->transfer_ids;
    if (std::equal(wanted, wanted + 4, ids))
        return 0;
    // Gray is sent if it changed, or if some component must return to it from a map of its own.
    // With gray 7 and recorded ids 12, 7, 7, 7, wanting 7 everywhere sends gray once because of
    // the 12.
    bool send_gray = ids[3] != gray;
    for (int i = 0; i < 3; ++i)
        send_gray |= wanted[i] == gray && ids[i] != gray;
    if (send_gray) {
        // The gray transfer applies to every component and drops the others.
        code = cmd_put_color_map(writer, cmd_map_transfer, 0, t.gray, nullptr);
        if (code < 0)
            return code;
        // The ids have to show that gray replaced the component maps, so that the loop below sends
        // again each component map still wanted.
        std::fill(ids, ids + 4, gray);
    }
    for (int i = 0; i < 3; ++i)
        if (wanted[i] != ids[i]) {
            // No pid is passed, as the comparison was made here. The id is noted only after
            // success, so a failed map is tried again next time.
            code = cmd_put_color_map(writer, cmd_map_transfer_0 + i, comps[i], maps[i], nullptr);
            if (code < 0)
                return code;
            ids[i] = wanted[i];
        }
    return 0;
}

// ---- Known state --------------------------------------------------------------------------

void cmd_clear_known(qx_clist_writer *writer, uint known)
{
    // Only clears bits in the bands' records and writes nothing. Each band gets the values again
    // when cmd_write_unknown is next asked for them.
    const std::uint16_t keep = (std::uint16_t)~known;
    for (int i = 0; i < writer->dev->nbands; ++i)
        writer->states[i].known &= keep;
}

int cmd_check_clip_path(qx_clist_writer *writer, const qx_clip_path *pcpath)
{
    if (pcpath == nullptr)
        return 0;
    // The pointer is replaced even when the id is the same, because a different object may carry
    // that id. It is read later, when a band needs the clip, so the path must still exist then.
    writer->clip_path = pcpath;
    if (pcpath->id == writer->clip_path_id)
        return 0;
    writer->clip_path_id = pcpath->id;
    return 1;
}

void cmd_check_fill_known(qx_clist_writer *writer, const qm_imager_state *pis, double flatness,
                          const qm_fixed_point *adjust, const qx_clip_path *pcpath, uint *punknown)
{
    // Each changed value is copied into the writer's own state and its bit collected. That copy is
    // what cmd_write_unknown sends, so a bit set without the copy would send an old value.
    qm_imager_state &s = writer->imager_state;
    uint unknown = 0;
    // These three share one bit and one recorded byte, so a change in one renews them all.
    if (s.line_params.curve_join != pis->line_params.curve_join ||
        s.accurate_curves != pis->accurate_curves || s.stroke_adjust != pis->stroke_adjust) {
        s.line_params.curve_join = pis->line_params.curve_join;
        s.accurate_curves = pis->accurate_curves;
        s.stroke_adjust = pis->stroke_adjust;
        unknown |= cj_ac_sa_known;
    }
    // Compared as float, the type it is kept in. A double such as 0.1 differs from its float form
    // and would otherwise count as changed on every call.
    if (s.flatness != (float)flatness) {
        s.flatness = (float)flatness;
        unknown |= flatness_known;
    }
    if (s.overprint != pis->overprint || s.overprint_mode != pis->overprint_mode ||
        s.blend_mode != pis->blend_mode || s.text_knockout != pis->text_knockout) {
        s.overprint = pis->overprint;
        s.overprint_mode = pis->overprint_mode;
        s.blend_mode = pis->blend_mode;
        s.text_knockout = pis->text_knockout;
        unknown |= op_bm_tk_known;
    }
    if (s.opacity_alpha != pis->opacity_alpha) {
        s.opacity_alpha = pis->opacity_alpha;
        unknown |= opacity_alpha_known;
    }
    if (s.shape_alpha != pis->shape_alpha) {
        s.shape_alpha = pis->shape_alpha;
        unknown |= shape_alpha_known;
    }
    if (s.fill_adjust.x != adjust->x || s.fill_adjust.y != adjust->y) {
        s.fill_adjust = *adjust;
        unknown |= fill_adjust_known;
    }
    if (s.alpha != pis->alpha) {
        s.alpha = pis->alpha;
        unknown |= alpha_known;
    }
    if (cmd_check_clip_path(writer, pcpath))
        unknown |= clip_path_known;
    // A change concerns every band, not just the ones about to be drawn in. The caller's *punknown
    // is added to, so bits it already held survive.
    if (unknown != 0)
        cmd_clear_known(writer, unknown);
    *punknown |= unknown;
}

int cmd_write_ctm_return_length(const qm_matrix *m)
{
    // The length depends on the matrix, so it is coded once into scratch space just to be
    // measured. cmd_write_ctm must then get the same matrix and this length.
    byte scratch[qx_matrix_max_encoded];
    return qx_matrix_encode(m, scratch);
}

byte *cmd_write_ctm(const qm_matrix *m, byte *dp, int len)
{
    qx_matrix_encode(m, dp);
    return dp + len;
}

const byte *cmd_read_matrix(qm_matrix *m, const byte *cbp)
{
    stream s;
    s_init(&s, nullptr);
    // The coded length is not known beforehand, so the stream is given the maximum; its position
    // afterwards tells how many bytes the matrix really took.
    sread_string(&s, cbp, qx_matrix_max_encoded);
    if (sget_matrix(&s, m) < 0)
        return nullptr;
    return cbp + stell(&s);
}

namespace {

// One class-3 rectangle command in the band.
int write_rect(qx_clist_writer *writer, qx_clist_band_state *pcls, const cmd_rect &r)
{
    return cmd_write_rect_cmd(writer, pcls, cmdop_fill_rect, r.x, r.y, r.width, r.height);
}

int write_box(qx_clist_writer *writer, qx_clist_band_state *pcls, const qm_fixed_rect &box)
{
    // Rounded outward so that the box is fully covered: an x range of 1.25 to 3.5 becomes 1 to 4,
    // a width of 3.
    const int x0 = fixed2int(box.p.x), y0 = fixed2int(box.p.y);
    const int x1 = fixed2int_ceiling(box.q.x), y1 = fixed2int_ceiling(box.q.y);
    return write_rect(writer, pcls, {x0, y0, x1 - x0, y1 - y0});
}

// The band's clip path between cmdop_begin_clip and cmdop_end_clip.
int write_clip_path(qx_clist_writer *writer, qx_clist_band_state *pcls)
{
    const qx_device_clist *cdev = writer->dev;
    const qx_clip_path *pcpath = writer->clip_path;
    // The band number is the place in the states array, so pcls must point into that array. Band 2
    // with a height of 100 covers rows 200 to 299.
    const int band = (int)(pcls - writer->states);
    const int band_height = clist_band_height(writer);
    const int y0 = band * band_height, y1 = y0 + band_height;
    // A clip held as a path goes by its rectangle list too: refilling the
    // outline in a band could round differently from the list the clip was
    // made with (under another fill adjust or flatness); the list is exact.
    const clip_list *list = qx_cpath_list(pcpath);
    // A list of at most one rectangle keeps it in single, not in the linked entries.
    if (list->count <= 1) {
        const clip_rect &r = list->single;
        // ymax is exclusive: a rectangle ending at 200 does not touch a band that starts at 200.
        // If nothing touches the band, nothing is written between its begin and end commands.
        if (r.xmax <= r.xmin || r.ymax <= y0 || r.ymin >= y1)
            return 0;
        return write_rect(writer, pcls, {r.xmin, r.ymin, r.xmax - r.xmin, r.ymax - r.ymin});
    }
    if (cdev->disable_mask & 0x08)
        return write_box(writer, pcls, pcpath->outer_box);
    // The head and tail entries only bound the list, so the walk starts after the one and stops
    // before the other. Rectangles are sent whole, not cut to the band.
    for (const clip_rect *r = list->head->next; r != nullptr && r != list->tail; r = r->next) {
        if (r->xmax <= r->xmin || r->ymax <= y0 || r->ymin >= y1)
            continue;
        const int code =
            write_rect(writer, pcls, {r->xmin, r->ymin, r->xmax - r->xmin, r->ymax - r->ymin});
        if (code < 0)
            return code;
    }
    return 0;
}

}  // namespace

int cmd_write_unknown(qx_clist_writer *writer, qx_clist_band_state *pcls, uint must_know)
{
    const qm_imager_state &s = writer->imager_state;
    // Only what the caller needs and the band lacks is sent: must_know 7 with known 5 leaves 2.
    const uint unknown = ~(uint)pcls->known & must_know;
    // The segment notes have no value among the ones written below, so their bit is kept out of
    // the mask.
    const uint misc2 = unknown & misc2_all_known & ~(uint)segment_notes_known;
    if (misc2 != 0) {
        uint size = 1 + (uint)cmd_size_varint(misc2);
        // Entry i is the size of the value for bit i, and the writes below must keep to these
        // sizes and this order. A mask of 5 adds 1 + 4 = 5 bytes.
        const uint value_sizes[10] = {1, 1, 4, 4, 4, 1, 1, 4, 4, 2};
        for (int i = 0; i < 10; ++i)
            if (misc2 & (1u << i))
                size += value_sizes[i];
        byte *dp = cmd_put_op(writer, pcls, size);
        if (dp == nullptr)
            return cmd_error(writer);
        *dp++ = cmdop_misc2;
        dp = cmd_put_varint(misc2, dp);
        if (misc2 & cap_join_known)
            *dp++ = (byte)((s.line_params.start_cap << 3) | s.line_params.join);
        // With curve_join -1, accurate curves on and stroke adjust off, the byte is 0 | 2 | 0 = 2.
        if (misc2 & cj_ac_sa_known)
            *dp++ = (byte)(((s.line_params.curve_join + 1) << 2) | (s.accurate_curves ? 2 : 0) |
                           (s.stroke_adjust ? 1 : 0));
        if (misc2 & flatness_known)
            dp = put_float(dp, s.flatness);
        // The state holds half the width, but the full width is recorded.
        if (misc2 & line_width_known)
            dp = put_float(dp, s.line_params.half_width * 2);
        if (misc2 & miter_limit_known)
            dp = put_float(dp, s.line_params.miter_limit);
        // The blend mode has the upper 5 bits: mode 16 with text knockout and overprint set gives
        // 128 + 4 + 1 = 133.
        if (misc2 & op_bm_tk_known)
            *dp++ = (byte)((s.blend_mode << 3) | (s.text_knockout << 2) | (s.overprint_mode << 1) |
                           s.overprint);
        if (misc2 & opacity_alpha_known)
            dp = put_float(dp, s.opacity_alpha);
        if (misc2 & shape_alpha_known)
            dp = put_float(dp, s.shape_alpha);
        if (misc2 & alpha_known) {
            const std::uint16_t a = s.alpha;
            std::memcpy(dp, &a, 2);
        }
        // Marked after the bytes are written, as in each part below. If a later part fails, the
        // earlier ones stay known and are not sent twice.
        pcls->known |= (std::uint16_t)misc2;
    }
    if (unknown & fill_adjust_known) {
        byte *dp = cmd_put_op(writer, pcls, 9);
        if (dp == nullptr)
            return cmd_error(writer);
        *dp++ = cmdop_fill_adjust;
        const std::int32_t xy[2] = {s.fill_adjust.x, s.fill_adjust.y};
        std::memcpy(dp, xy, 8);
        pcls->known |= fill_adjust_known;
    }
    if (unknown & ctm_known) {
        const int len = cmd_write_ctm_return_length(&s.ctm);
        byte *dp = cmd_put_op(writer, pcls, 1 + (uint)len);
        if (dp == nullptr)
            return cmd_error(writer);
        *dp++ = cmdop_ctm;
        cmd_write_ctm(&s.ctm, dp, len);
        pcls->known |= ctm_known;
    }
    if (unknown & dash_known) {
        const qx_line_params &lp = s.line_params;
        // At most 11 elements are recorded, and the count shares its byte with two flags. Three
        // elements make a command of 2 + 8 + 12 = 22 bytes.
        const uint n = lp.dash.pattern_size < 11 ? lp.dash.pattern_size : 11;
        byte *dp = cmd_put_op(writer, pcls, 2 + 8 + 4 * n);
        if (dp == nullptr)
            return cmd_error(writer);
        *dp++ = cmdop_dash;
        *dp++ = (byte)((lp.dash.adapt ? 0x80 : 0) | (lp.dot_length_absolute ? 0x40 : 0) | n);
        dp = put_float(dp, lp.dot_length);
        dp = put_float(dp, lp.dash.offset);
        // The elements come from the writer's own array, not from the line parameters, so the two
        // must be set together.
        std::memcpy(dp, writer->dash_pattern, 4 * n);
        pcls->known |= dash_known;
    }
    // With no clip path set, nothing is sent and the bit stays unknown.
    if ((unknown & clip_path_known) && writer->clip_path != nullptr) {
        byte *dp = cmd_put_op(writer, pcls, 1);
        if (dp == nullptr)
            return cmd_error(writer);
        *dp = cmdop_begin_clip;
        const int code = write_clip_path(writer, pcls);
        // The end is written even after a failure, so the band stays balanced.
        dp = cmd_put_op(writer, pcls, 1);
        // The refused attempt has already flushed the buffer, so a second one finds it empty and
        // can succeed.
        if (dp == nullptr && writer->error_is_retryable) {
            writer->cmd_end_clip_retry = true;
            dp = cmd_put_op(writer, pcls, 1);
            writer->cmd_end_clip_retry = false;
        }
        if (dp != nullptr)
            *dp = cmdop_end_clip;
        // A failed rectangle is reported only now that the end has been tried, and takes
        // precedence over a failure of the end itself. In both cases the clip stays unknown and is
        // sent again in full.
        if (code < 0)
            return code;
        if (dp == nullptr)
            return cmd_error(writer);
        // Sending a clip also counts as turning it on, so no separate enable command is recorded.
        pcls->clip_enabled = 1;
        pcls->known |= clip_path_known;
    }
    if (unknown & color_space_known) {
        const clist_color_space_t &cs = writer->color_space;
        const uint table = clist_color_space_table_size(cs);
        const bool indexed = (cs.byte1 & 8) != 0;
        const qm_color_space *pcs = static_cast<const qm_color_space *>(cs.space);
        // Checked before anything is reserved, since the palette is read from the space.
        if (indexed && pcs == nullptr)
            qm_return_error(qm_error_unregistered);
        const uint hival = indexed ? (uint)pcs->params.indexed.hival : 0;
        // The command is reserved in one piece, palette included, so the whole must stay within
        // cmd_largest_op.
        byte *dp = cmd_put_op(writer, pcls,
                              1 + 1 + sizeof cs.icc_info +
                                  (indexed ? (uint)cmd_size_varint(hival) + table : 0));
        if (dp == nullptr)
            return cmd_error(writer);
        *dp++ = cmdop_color_space;
        *dp++ = cs.byte1;
        std::memcpy(dp, cs.icc_info, sizeof cs.icc_info);
        dp += sizeof cs.icc_info;
        if (indexed) {
            // The palette: bytes as given, or the lookup's floats.
            dp = cmd_put_varint(hival, dp);
            const qm_indexed_params &ip = pcs->params.indexed;
            if (!(cs.byte1 & 4)) {
                std::memcpy(dp, ip.lookup.table.data, table);
            } else {
                const int n = ip.n_comps;
                // Entries run from 0 to hival inclusive, with the components of one entry
                // together. A hival of 1 with 3 components writes 6 floats, the 24 bytes counted
                // in table.
                for (uint i = 0; i <= hival; ++i) {
                    qm_client_color cc{};
                    qm_cspace_indexed_lookup(pcs, (int)i, &cc);
                    for (int k = 0; k < n; ++k)
                        dp = put_float(dp, cc.paint_values[k]);
                }
            }
        }
        pcls->known |= color_space_known;
    }
    return 0;
}
