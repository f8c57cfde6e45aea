// The command-list writer's drawing procedures for rectangles and bitmaps:
// each clips its drawing to the page, walks the bands it touches, sends
// each band the state it lacks and one drawing command. What cannot be
// recorded in command form falls back to the device layer's default
// procedure, whose calls are recorded in turn.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "clist/clist_record.h"
#include "clist/clist_writer.h"
#include "device/default_draw.h"
#include "device/rop.h"
#include "device/tile_bitmap.h"
#include "font/char_cache.h"

void clist_note_color(qx_clist_band_state *pcls, qx_color_index color)
{
    if (color == qx_no_color_index)
        return;
    pcls->colors_used.or_ |= color;
    if (color != 0 && color != 0xffffff)
        pcls->band_complexity.uses_color = 1;
}

// Drawing after the page has been read back while it is recorded (a
// compositor the command list does not record, made over the banded page,
// reading it) is a limitcheck instead of drawing into band state the read
// has ended.
int clist_writer_error(const qx_device_clist *cdev, const qx_clist_writer *writer)
{
    if (cdev->is_reader)
        return qm_error_here(qm_error_limitcheck);
    return writer->permanent_error < 0 ? writer->permanent_error : 0;
}

namespace {

constexpr uint cbuf_size = 4096;  // one command's data never exceeds this

// The largest command recorded in one piece: cbuf_size, or less when the
// writer's command buffer is smaller (a small BufferSpace leaves little
// after the tile cache and the band states); bigger bitmaps are split.
uint command_room(const qx_clist_writer *writer)
{
    return std::min(cbuf_size, cmd_largest_op(writer));
}

qx_color_index depth_mask(int depth)
{
    return depth >= 64 ? ~(qx_color_index)0 : ((qx_color_index)1 << depth) - 1;
}

// Runs one band's recording, retrying after a successful low-memory
// recovery and flushing the partial page when that is allowed.
template <class F>
int with_recovery(qx_clist_writer *writer, F &&record)
{
    for (;;) {
        int code = record();
        if (code >= 0)
            return code;
        if (!writer->error_is_retryable || code != qm_error_VMerror)
            return code;
        if (clist_VMerror_recover(writer->dev, code) >= 0)
            continue;
        if (writer->driver_call_nesting != 0 ||
            (code = clist_VMerror_recover_flush(writer->dev, code)) < 0)
            return code;
    }
}

int disable_lop_and_clip(qx_clist_writer *writer, qx_clist_band_state *pcls, bool clip)
{
    int code = 0;
    if (pcls->lop_enabled == 1)
        code = cmd_put_enable_lop(writer, pcls, false);
    if (code >= 0 && clip && pcls->clip_enabled == 1)
        code = cmd_put_enable_clip(writer, pcls, false);
    return code;
}

// The uncompressed size of a bitmap of row_bytes a row: short rows packed
// when they are at most 6 bytes or there is one row, else every row but the
// last at the full raster.
uint bitmap_bytes(uint row_bytes, uint full_raster, int rows)
{
    if (row_bytes <= 6 || rows <= 1)
        return row_bytes * (uint)rows;
    return full_raster * (uint)(rows - 1) + row_bytes;
}

// Copies rows of row_bytes from data (raster apart) into dp at the layout
// bitmap_bytes gives.
void put_bitmap_rows(byte *dp, const byte *data, uint raster, uint row_bytes, uint full_raster,
                     int rows)
{
    const bool packed = row_bytes <= 6 || rows <= 1;
    for (int r = 0; r < rows; ++r) {
        std::memcpy(dp, data + (size_t)r * raster, row_bytes);
        dp += row_bytes;
        if (!packed && r + 1 < rows) {
            std::memset(dp, 0, full_raster - row_bytes);
            dp += full_raster - row_bytes;
        }
    }
}

// Records one bitmap command (class 9 or 10) for a band part: x, y, the
// width with the data x dx in pixels, the rows; depth the pixel depth of the
// data; alpha_depth the depth byte of an alpha bitmap (0 for none);
// compress the compressions permitted (bit 1 RunLength, bit 2 CCITT fax),
// used when they at least halve the data of more than 49 bytes.
// qm_error_limitcheck (-13 in the band format's terms) when it cannot fit.
int put_bitmap_cmd(qx_clist_writer *writer, qx_clist_band_state *pcls, byte op, const byte *row0,
                   uint raster, int dx, int x, int y, int width, int rows, int depth,
                   int alpha_depth, int compress)
{
    const int wbits = (width + dx) * depth;
    const uint row_bytes = (uint)(wbits + 7) / 8;
    const uint full_raster = 4 * (uint)((wbits + 31) / 32);
    const uint prefix = 1 + (alpha_depth != 0 ? 1 : 0) + (dx != 0 ? 2 : 0) +
                        (uint)cmd_size_varint((uint)x) + (uint)cmd_size_varint((uint)y) +
                        (uint)cmd_size_varint((uint)(width + dx)) +
                        (uint)cmd_size_varint((uint)rows);
    const uint room = command_room(writer);
    if (prefix + full_raster * (uint)rows > room)
        return qm_error_limitcheck;
    const uint uncompressed = bitmap_bytes(row_bytes, full_raster, rows);
    alignas(8) static thread_local byte coded[cbuf_size];
    uint size = uncompressed;
    int compression = cmd_compress_none;
    if (uncompressed > 49 && (compress & 6) != 0) {
        const int c = compress & 4 ? cmd_compress_cfe : cmd_compress_rle;
        uint length = 0;
        if (clist_encode_bits(writer->dev->memory, c, row0, raster, row_bytes, full_raster, rows,
                              coded, std::min(uncompressed / 2, room - prefix), &length)) {
            compression = c;
            size = length;
        }
    }
    byte *dp = cmd_put_op(writer, pcls, prefix + size);
    if (dp == nullptr)
        return cmd_error(writer);
    if (dx != 0) {
        *dp++ = cmdop_misc;
        *dp++ = (byte)(cmd_set_misc_data_x + dx);
    }
    *dp++ = (byte)(op + compression);
    if (alpha_depth != 0)
        *dp++ = (byte)alpha_depth;
    dp = cmd_put_varint((uint)x, dp);
    dp = cmd_put_varint((uint)y, dp);
    dp = cmd_put_varint((uint)(width + dx), dp);
    dp = cmd_put_varint((uint)rows, dp);
    if (compression != cmd_compress_none)
        std::memcpy(dp, coded, size);
    else
        put_bitmap_rows(dp, row0, raster, row_bytes, full_raster, rows);
    pcls->rect = {x, y, width + dx, rows};
    return 0;
}

enum class bitmap_kind { mono, color, alpha };

// The common walk of copy_mono, copy_color and copy_alpha.
int record_bitmap(qx_device *dev, bitmap_kind kind, const byte *data, int data_x, int raster,
                  qx_bitmap_id id, int x, int y, int width, int height, qx_color_index c0,
                  qx_color_index c1, int depth)
{
    qx_device_clist *cdev = (qx_device_clist *)dev;
    qx_clist_writer *writer = clist_writer_of(cdev);
    if (const int err = clist_writer_error(cdev, writer); err < 0)
        return err;
    // Clip to the device, moving the data origin.
    if (x < 0) {
        data_x -= x;
        width += x;
        x = 0;
    }
    if (y < 0) {
        data -= (std::ptrdiff_t)y * raster;
        height += y;
        y = 0;
    }
    width = std::min(width, dev->width - x);
    height = std::min(height, dev->height - y);
    if (width <= 0 || height <= 0)
        return 0;
    // Whole bytes of data go into the pointer; the rest is the data x.
    const int per_byte = depth >= 8 ? 1 : 8 / depth;
    const int dx = depth >= 8 ? 0 : data_x % per_byte;
    data += (std::ptrdiff_t)(data_x - dx) * depth / 8;

    const int y0 = y;
    return clist_for_each_band(writer, y0, y0 + height, [&](const clist_band_rows &b) {
        qx_clist_band_state *pcls = b.pcls;
        // A part too large for one command goes in parts of fewer rows.
        for (int yp = b.y; yp < b.y + b.rows;) {
            int rows = b.y + b.rows - yp;
            const int code = with_recovery(writer, [&]() -> int {
                switch (kind) {
                case bitmap_kind::mono:
                    clist_note_color(pcls, c0);
                    clist_note_color(pcls, c1);
                    break;
                case bitmap_kind::color:
                    pcls->colors_used.or_ |= depth_mask(writer->depth);
                    pcls->band_complexity.uses_color = 1;
                    break;
                case bitmap_kind::alpha:
                    pcls->colors_used.or_ |= depth_mask(writer->depth);
                    clist_note_color(pcls, c1);
                    pcls->band_complexity.uses_color = 1;
                    break;
                }
                int code = disable_lop_and_clip(writer, pcls, true);
                if (code >= 0 && kind == bitmap_kind::mono)
                    code = cmd_put_color(writer, pcls, &clist_select_color0, c0, &pcls->colors[0]);
                if (code >= 0 && kind != bitmap_kind::color && c1 != pcls->colors[1])
                    code = cmd_put_color(writer, pcls, &clist_select_color1, c1, &pcls->colors[1]);
                if (code >= 0 && kind == bitmap_kind::color && pcls->color_is_alpha) {
                    byte *dp = cmd_put_op(writer, pcls, 1);
                    if (dp == nullptr)
                        return cmd_error(writer);
                    *dp = cmdop_copy_color_mode;
                    pcls->color_is_alpha = false;
                }
                if (code >= 0 && kind == bitmap_kind::alpha && !pcls->color_is_alpha) {
                    byte *dp = cmd_put_op(writer, pcls, 1);
                    if (dp == nullptr)
                        return cmd_error(writer);
                    *dp = cmdop_copy_alpha_mode;
                    pcls->color_is_alpha = true;
                }
                if (code < 0)
                    return code;
                const byte op = kind == bitmap_kind::mono ? cmdop_copy_mono
                                                          : cmdop_copy_color_alpha;
                const byte *row0 = data + (std::ptrdiff_t)(yp - y0) * raster;
                for (;;) {
                    // CCITT fax for bitmaps with an id (cached glyphs and the
                    // like), RunLength for the rest.
                    const int compress = kind == bitmap_kind::mono && id != qx_no_bitmap_id ? 6 : 2;
                    code = put_bitmap_cmd(writer, pcls, op, row0, (uint)raster, dx, x, yp, width,
                                          rows, depth, kind == bitmap_kind::alpha ? depth : 0,
                                          compress);
                    if (code != qm_error_limitcheck || rows == 1)
                        return code;
                    rows = (rows + 1) / 2;  // fewer rows; the rest follows in further parts
                }
            });
            if (code == qm_error_limitcheck) {
                // A single row too long for one command: two halves by width.
                const int h = width / 2;
                const byte *row = data + (std::ptrdiff_t)(yp - y0) * raster;
                ++writer->driver_call_nesting;
                int c = record_bitmap(dev, kind, row, dx, raster, 0, x, yp, h, 1, c0, c1, depth);
                if (c >= 0)
                    c = record_bitmap(dev, kind, row, dx + h, raster, 0, x + h, yp, width - h, 1,
                                      c0, c1, depth);
                --writer->driver_call_nesting;
                if (c < 0)
                    return c;
            } else if (code < 0) {
                return code;
            }
            yp += rows;
        }
        return 0;
    });
}

}  // namespace

int clist_fill_rectangle(qx_device *dev, int x, int y, int width, int height, qx_color_index color)
{
    qx_device_clist *cdev = (qx_device_clist *)dev;
    qx_clist_writer *writer = clist_writer_of(cdev);
    if (const int err = clist_writer_error(cdev, writer); err < 0)
        return err;
    int x1 = std::min(x + width, dev->width);
    x = std::max(x, 0);
    int y1 = std::min(y + height, writer->cropping_max);
    y = std::max(y, writer->cropping_min);
    if (x >= x1 || y >= y1)
        return 0;
    return clist_for_each_band(writer, y, y1, [&](const clist_band_rows &b) {
        qx_clist_band_state *pcls = b.pcls;
        return with_recovery(writer, [&]() -> int {
            clist_note_color(pcls, color);
            int code = disable_lop_and_clip(writer, pcls, false);
            if (code >= 0 && color != pcls->colors[1])
                code = cmd_put_color(writer, pcls, &clist_select_color1, color, &pcls->colors[1]);
            if (code >= 0)
                code = cmd_write_rect_cmd(writer, pcls, cmdop_fill_rect, x, b.y, x1 - x, b.rows);
            return code;
        });
    });
}

int cmd_write_rect_cmd(qx_clist_writer *writer, qx_clist_band_state *pcls, byte op, int x, int y,
                       int width, int height)
{
    byte form[24];
    cmd_rect kept = pcls->rect;
    const int n = cmd_put_rect_form(op, &kept, cmd_rect{x, y, width, height}, form);
    byte *dp = cmd_put_op(writer, pcls, (uint)n);
    if (dp == nullptr)
        return cmd_error(writer);
    std::memcpy(dp, form, (size_t)n);
    pcls->rect = kept;
    return 0;
}

int clist_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                    int x, int y, int width, int height, qx_color_index c0, qx_color_index c1)
{
    return record_bitmap(dev, bitmap_kind::mono, data, data_x, raster, id, x, y, width, height, c0,
                         c1, 1);
}

int clist_copy_color(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                     int x, int y, int width, int height)
{
    return record_bitmap(dev, bitmap_kind::color, data, data_x, raster, id, x, y, width, height,
                         qx_no_color_index, qx_no_color_index, dev->color_info.depth);
}

int clist_copy_alpha(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                     int x, int y, int width, int height, qx_color_index color, int depth)
{
    qx_device_clist *cdev = (qx_device_clist *)dev;
    if (depth > 1 && (cdev->disable_mask & 0x40))
        return -1;
    return record_bitmap(dev, bitmap_kind::alpha, data, data_x, raster, id, x, y, width, height,
                         qx_no_color_index, color, depth);
}

namespace {

clist_tile_slot *slot_at(qx_clist_writer *writer, uint offset)
{
    return (clist_tile_slot *)(writer->tile_chunk + offset);
}

// The table index of id: found (true) or where it would go (false).
bool find_tile(qx_clist_writer *writer, qx_bitmap_id id, uint *pindex)
{
    uint i = (uint)id & writer->tile_hash_mask;
    while (writer->tile_table[i] != 0) {
        if (slot_at(writer, writer->tile_table[i])->id == id) {
            *pindex = i;
            return true;
        }
        i = (i + 413) & writer->tile_hash_mask;
    }
    *pindex = i;
    return false;
}

void delete_tile(qx_clist_writer *writer, clist_tile_slot *slot)
{
    uint i = slot->index;
    qx_bits_cache_free(&writer->bits, &slot->head, &writer->chunk);
    writer->tile_table[i] = 0;
    // Entries whose probe sequence crossed the new gap go too.
    for (i = (i + 413) & writer->tile_hash_mask; writer->tile_table[i] != 0;
         i = (i + 413) & writer->tile_hash_mask) {
        clist_tile_slot *s = slot_at(writer, writer->tile_table[i]);
        uint at;
        if (!find_tile(writer, s->id, &at) || at != i) {
            qx_bits_cache_free(&writer->bits, &s->head, &writer->chunk);
            writer->tile_table[i] = 0;
        }
    }
}

// The cached size of a tile of one repeat w x h at depth: copies side by
// side up to about 32 bytes a row and up to 4 high (one high for a tile
// with a repeat shift, whose next rows move), within 256 bytes and never so
// large that the cache would lack room for every such tile.
struct tile_params {
    int x_reps, y_reps;
};
tile_params new_tile_params(const qx_clist_writer *writer, int w, int h, int depth, bool shifted)
{
    const std::uint64_t bits = (std::uint64_t)depth * (std::uint64_t)w * (std::uint64_t)h;
    const long overhead = (long)(clist_tile_slot_head + writer->tile_band_mask_size);
    long max = bits == 0 ? 0 : (long)(writer->chunk.size / bits) - overhead;
    max = std::clamp(max, 0L, 256L);
    long x_reps = std::min(max * 8 / h, 256L) / ((long)depth * w);
    while (x_reps >= 256)
        x_reps /= 2;
    x_reps = std::max(x_reps, 1L);
    const long raster = 4 * (((long)depth * w * x_reps + 31) / 32);
    const long y_reps = shifted ? 1L : std::clamp(max / ((long)h * raster), 1L, 4L);
    return {(int)x_reps, (int)y_reps};
}

// Adds the tile at x_reps by y_reps copies of its repeat (the slot keeps
// one repeat's bits at the cached raster): 0, or limitcheck when the cache
// cannot hold it.
int add_tile(qx_clist_writer *writer, const qx_strip_bitmap *tiles, int depth, int x_reps = 1,
             int y_reps = 1)
{
    const uint raster = 4 * (uint)((tiles->rep_width * x_reps * depth + 31) / 32);
    const uint size = clist_tile_slot_head + writer->tile_band_mask_size +
                      raster * tiles->rep_height * (uint)y_reps;
    if (size + qx_cache_head_size > writer->chunk.size)
        return qm_error_limitcheck;
    qx_cached_bits_head *cbh = nullptr;
    if (writer->bits.csize >= writer->tile_max_count) {
        // Full: the entry the allocator would reuse next goes.
        if (qx_bits_cache_alloc(&writer->bits, writer->chunk.size, &cbh) < 0 && cbh == nullptr) {
            writer->bits.cnext = 0;
            qx_bits_cache_alloc(&writer->bits, writer->chunk.size, &cbh);
        }
        if (cbh != nullptr)
            delete_tile(writer, (clist_tile_slot *)cbh);
    }
    while (qx_bits_cache_alloc(&writer->bits, (size + 7) & ~7u, &cbh) < 0) {
        if (cbh != nullptr)
            delete_tile(writer, (clist_tile_slot *)cbh);
        else if (writer->bits.cnext == 0)
            return qm_error_limitcheck;
        else
            writer->bits.cnext = 0;
    }
    clist_tile_slot *slot = (clist_tile_slot *)cbh;
    slot->head.depth = (uint)depth;
    slot->width = (std::uint16_t)(tiles->rep_width * x_reps);
    slot->height = (std::uint16_t)(tiles->rep_height * y_reps);
    slot->x_reps = (std::uint16_t)x_reps;
    slot->y_reps = (std::uint16_t)y_reps;
    slot->rep_shift = tiles->rep_shift;
    slot->raster = raster;
    slot->id = tiles->id;
    slot->num_bands = 0;
    byte *mask = (byte *)slot + clist_tile_slot_head;
    std::memset(mask, 0, writer->tile_band_mask_size);
    byte *bits = mask + writer->tile_band_mask_size;
    const uint row_bytes = (uint)(tiles->rep_width * depth + 7) / 8;
    for (int y = 0; y < tiles->rep_height; ++y) {
        std::memcpy(bits + (size_t)y * raster, tiles->data + (size_t)y * tiles->raster, row_bytes);
        std::memset(bits + (size_t)y * raster + row_bytes, 0, raster - row_bytes);
    }
    uint index;
    find_tile(writer, tiles->id, &index);
    slot->index = index;
    writer->tile_table[index] = (uint)((byte *)slot - writer->tile_chunk);
    return 0;
}

// Whether the cache can hold the tile's shift: none, or the repeat shift of
// a tile one repeat high (the cached tile is one repeat high and the band
// format carries only the repeat shift).
bool cacheable_shift(const qx_strip_bitmap *tiles)
{
    if (tiles->shift == 0 && tiles->rep_shift == 0)
        return true;
    return tiles->shift == tiles->rep_shift && tiles->rep_shift < tiles->rep_width &&
           tiles->size.y == tiles->rep_height;
}

int put_tile_index(qx_clist_writer *writer, qx_clist_band_state *pcls, uint index)
{
    const int delta = (int)index - (int)pcls->tile_index;
    if (delta >= -8 && delta <= 7) {
        byte *dp = cmd_put_op(writer, pcls, 1);
        if (dp == nullptr)
            return cmd_error(writer);
        *dp = (byte)(cmdop_tile_index_delta + delta + 8);
    } else {
        byte *dp = cmd_put_op(writer, pcls, 2);
        if (dp == nullptr)
            return cmd_error(writer);
        dp[0] = (byte)(cmdop_tile_index + (index >> 8));
        dp[1] = (byte)index;
    }
    return 0;
}

// Makes the tile the band's current tile-cache entry, sending it when the
// band lacks it.
int change_tile(qx_clist_writer *writer, qx_clist_band_state *pcls, int band,
                const qx_strip_bitmap *tiles, int depth)
{
    uint index;
    if (!find_tile(writer, tiles->id, &index)) {
        const tile_params tp = new_tile_params(writer, tiles->rep_width, tiles->rep_height, depth,
                                               tiles->rep_shift != 0);
        int code = add_tile(writer, tiles, depth, tp.x_reps, tp.y_reps);
        if (code == qm_error_limitcheck && (tp.x_reps > 1 || tp.y_reps > 1))
            code = add_tile(writer, tiles, depth);  // one repeat may still fit
        if (code < 0)
            return code;
        find_tile(writer, tiles->id, &index);
    }
    clist_tile_slot *slot = slot_at(writer, writer->tile_table[index]);
    byte *mask = (byte *)slot + clist_tile_slot_head;
    const byte bit = (byte)(1 << (band & 7));
    const int rep_width = slot->width / slot->x_reps, rep_height = slot->height / slot->y_reps;
    if (mask[band >> 3] & bit) {
        if (pcls->tile_index != index) {
            const int code = put_tile_index(writer, pcls, index);
            if (code < 0)
                return code;
        }
    } else {
        if (rep_width != writer->tile_width || rep_height != writer->tile_height ||
            slot->x_reps != writer->tile_x_reps || slot->y_reps != writer->tile_y_reps ||
            depth != writer->tile_depth || writer->tile_rep_shift != slot->rep_shift) {
            writer->tile_width = rep_width;
            writer->tile_height = rep_height;
            writer->tile_x_reps = slot->x_reps;
            writer->tile_y_reps = slot->y_reps;
            writer->tile_rep_shift = slot->rep_shift;
            writer->tile_depth = depth;
            for (int b = writer->tile_known_min; b <= writer->tile_known_max; ++b)
                writer->states[b].known &= (std::uint16_t)~tile_params_known;
            writer->tile_known_min = writer->dev->nbands;
            writer->tile_known_max = -1;
        }
        byte size_cmd[24];
        uint size_len = 0;
        if (!(pcls->known & tile_params_known)) {
            byte *sp = size_cmd;
            *sp++ = cmdop_tile_size;
            *sp++ = (byte)((depth >= 16 ? 0x10 | (depth / 8) : depth) |
                           (slot->x_reps > 1 ? 0x20 : 0) | (slot->y_reps > 1 ? 0x40 : 0) |
                           (slot->rep_shift != 0 ? 0x80 : 0));
            sp = cmd_put_varint((uint)rep_width, sp);
            sp = cmd_put_varint((uint)rep_height, sp);
            if (slot->x_reps > 1)
                sp = cmd_put_varint(slot->x_reps, sp);
            if (slot->y_reps > 1)
                sp = cmd_put_varint(slot->y_reps, sp);
            if (slot->rep_shift != 0)
                sp = cmd_put_varint(slot->rep_shift, sp);
            size_len = (uint)(sp - size_cmd);
        }
        // One repeat, its rows packed (spread) when the cached tile is
        // wider than one repeat.
        const uint offset = writer->tile_table[index];
        const uint row_bytes = (uint)(rep_width * depth + 7) / 8;
        const bool spread = slot->x_reps > 1;
        const uint rep_raster = 4 * (uint)((rep_width * depth + 31) / 32);
        const uint data = spread ? row_bytes * (uint)rep_height
                                 : bitmap_bytes(row_bytes, rep_raster, rep_height);
        const uint prefix = size_len + 1 + (uint)cmd_size_varint(index) +
                            (uint)cmd_size_varint(offset);
        if (prefix + rep_raster * (uint)rep_height > command_room(writer))
            return qm_error_limitcheck;
        byte *dp = cmd_put_op(writer, pcls, prefix + data);
        if (dp == nullptr)
            return cmd_error(writer);
        std::memcpy(dp, size_cmd, size_len);
        dp += size_len;
        *dp++ = cmdop_tile_bits;
        dp = cmd_put_varint(index, dp);
        dp = cmd_put_varint(offset, dp);
        const byte *rows = mask + writer->tile_band_mask_size;
        if (spread) {
            for (int y = 0; y < rep_height; ++y, dp += row_bytes)
                std::memcpy(dp, rows + (size_t)y * slot->raster, row_bytes);
        } else {
            put_bitmap_rows(dp, rows, slot->raster, row_bytes, rep_raster, rep_height);
        }
        pcls->known |= tile_params_known;
        writer->tile_known_min = std::min(writer->tile_known_min, band);
        writer->tile_known_max = std::max(writer->tile_known_max, band);
        mask[band >> 3] |= bit;
        ++slot->num_bands;
    }
    pcls->tile_index = index;
    pcls->tile_id = tiles->id;
    return 0;
}

// Makes the bitmap (its whole size one repeat) the band's current
// tile-cache entry, sending it with cmdop_bits when the band lacks it: CCITT
// fax when that halves data of more than 49 bytes; the coded data may be
// larger than a command's room, the uncompressed data not.
int change_bits(qx_clist_writer *writer, qx_clist_band_state *pcls, int band,
                const qx_strip_bitmap *bits, int depth)
{
    uint index;
    if (!find_tile(writer, bits->id, &index)) {
        const int code = add_tile(writer, bits, depth);
        if (code < 0)
            return code;
        find_tile(writer, bits->id, &index);
    }
    clist_tile_slot *slot = slot_at(writer, writer->tile_table[index]);
    byte *mask = (byte *)slot + clist_tile_slot_head;
    const byte bit = (byte)(1 << (band & 7));
    if (mask[band >> 3] & bit) {
        if (pcls->tile_index != index) {
            const int code = put_tile_index(writer, pcls, index);
            if (code < 0)
                return code;
        }
    } else {
        const uint offset = writer->tile_table[index];
        const byte *rows = mask + writer->tile_band_mask_size;
        const uint row_bytes = (uint)(slot->width * depth + 7) / 8;
        const uint full = slot->raster * slot->height;
        const uint uncompressed = bitmap_bytes(row_bytes, slot->raster, slot->height);
        const uint prefix = 2 + (uint)cmd_size_varint(slot->width) +
                            (uint)cmd_size_varint(slot->height) + (uint)cmd_size_varint(index) +
                            (uint)cmd_size_varint(offset);
        const uint most = command_room(writer);
        if (prefix >= most)
            return qm_error_limitcheck;
        const uint room = most - prefix;
        static thread_local std::vector<byte> coded;
        int compression = cmd_compress_none;
        uint size = uncompressed;
        if (uncompressed > 49) {
            coded.resize(std::min(uncompressed / 2, room));
            uint length = 0;
            if (clist_encode_bits(writer->dev->memory, cmd_compress_cfe, rows, slot->raster,
                                  row_bytes, slot->raster, slot->height, coded.data(),
                                  (uint)coded.size(), &length)) {
                compression = cmd_compress_cfe;
                size = length;
            }
        }
        if (compression == cmd_compress_none && room < full)
            return qm_error_limitcheck;
        byte *dp = cmd_put_op(writer, pcls, prefix + size);
        if (dp == nullptr)
            return cmd_error(writer);
        *dp++ = cmdop_bits;
        *dp++ = (byte)(depth * 4 + compression);
        dp = cmd_put_varint(slot->width, dp);
        dp = cmd_put_varint(slot->height, dp);
        dp = cmd_put_varint(index, dp);
        dp = cmd_put_varint(offset, dp);
        if (compression != cmd_compress_none)
            std::memcpy(dp, coded.data(), size);
        else
            put_bitmap_rows(dp, rows, slot->raster, row_bytes, slot->raster, slot->height);
        mask[band >> 3] |= bit;
        ++slot->num_bands;
    }
    pcls->tile_index = index;
    pcls->tile_id = bits->id;
    return 0;
}

bool tile_in_place(qx_clist_writer *writer, const qx_clist_band_state *pcls, qx_bitmap_id id)
{
    const uint offset = writer->tile_table[pcls->tile_index & writer->tile_hash_mask];
    return pcls->tile_id == id && offset != 0 && slot_at(writer, offset)->id == id;
}

}  // namespace

// Tiles with an id are sent once to each band through the writer's tile
// cache, with their repeat shift; tiles without an id, tiles whose shift
// is not the one of each repeat's rows and tiles the cache cannot hold are
// drawn by the default strip-tile procedure, whose bitmaps and rectangles
// are recorded.
int clist_strip_tile_rectangle(qx_device *dev, const qx_strip_bitmap *tiles, int x, int y,
                               int width, int height, qx_color_index c0, qx_color_index c1, int px,
                               int py)
{
    qx_device_clist *cdev = (qx_device_clist *)dev;
    qx_clist_writer *writer = clist_writer_of(cdev);
    if (const int err = clist_writer_error(cdev, writer); err < 0)
        return err;
    const bool colored = c0 == qx_no_color_index && c1 == qx_no_color_index;
    const int depth = colored ? writer->depth : 1;
    if (tiles->id == qx_no_bitmap_id || !cacheable_shift(tiles) || tiles->rep_width == 0 ||
        tiles->rep_height == 0)
        return qx_default_strip_tile_rectangle(dev, tiles, x, y, width, height, c0, c1, px, py);
    const int x1 = std::min(x + width, dev->width);
    x = std::max(x, 0);
    const int y1 = std::min(y + height, writer->cropping_max);
    y = std::max(y, writer->cropping_min);
    if (x >= x1 || y >= y1)
        return 0;
    return clist_for_each_band(writer, y, y1, [&](const clist_band_rows &b) {
        qx_clist_band_state *pcls = b.pcls;
        bool drawn_by_default = false;
        const int code = with_recovery(writer, [&]() -> int {
            if (colored) {
                pcls->colors_used.or_ |= depth_mask(writer->depth);
                pcls->band_complexity.uses_color = 1;
            } else {
                clist_note_color(pcls, c0);
                clist_note_color(pcls, c1);
            }
            int code = disable_lop_and_clip(writer, pcls, false);
            if (code >= 0 && !tile_in_place(writer, pcls, tiles->id)) {
                code = change_tile(writer, pcls, b.band, tiles, depth);
                if (code == qm_error_limitcheck) {
                    drawn_by_default = true;
                    return 0;
                }
            }
            if (code >= 0)
                code = cmd_set_tile_colors(writer, pcls, c0, c1);
            if (code >= 0 && (pcls->tile_phase.x != px || pcls->tile_phase.y != py))
                code = cmd_set_tile_phase(writer, pcls, px, py);
            if (code >= 0)
                code = cmd_write_rect_cmd(writer, pcls, cmdop_tile_rect, x, b.y, x1 - x, b.rows);
            return code;
        });
        if (code < 0 || !drawn_by_default)
            return code;
        return qx_default_strip_tile_rectangle(dev, tiles, x, b.y, x1 - x, b.rows, c0, c1, px, py);
    });
}

// Raster operations: per band, the texture goes to the band as its current
// tile (with its colours and phase), the operation is sent and enabled, and
// the source is recorded through this writer's rectangle and bitmap
// procedures with the operation left enabled; the playback draws them
// through the target's raster operation with the band's tile as texture.
// A texture the cache cannot hold, or one the operation needs but the call
// does not give, is a limitcheck.
int clist_strip_copy_rop(qx_device *dev, const byte *sdata, int sourcex, uint sraster,
                         qx_bitmap_id id, const qx_color_index *scolors,
                         const qx_strip_bitmap *textures, const qx_color_index *tcolors, int x,
                         int y, int width, int height, int phase_x, int phase_y,
                         qm_logical_op_t lop)
{
    qx_device_clist *cdev = (qx_device_clist *)dev;
    qx_clist_writer *writer = clist_writer_of(cdev);
    if (const int err = clist_writer_error(cdev, writer); err < 0)
        return err;
    const uint rop = lop & 0xff;
    const bool uses_t = rop3_uses_T(rop);
    const bool solid_t = tcolors != nullptr && tcolors[0] == tcolors[1];
    const bool tile_t = uses_t && !solid_t;
    if (tile_t && (textures == nullptr || !cacheable_shift(textures) || textures->rep_width == 0 ||
                   textures->rep_height == 0))
        qm_return_error(qm_error_limitcheck);
    // A texture without an id gets one, so that the cache can hold it.
    qx_strip_bitmap texture{};
    if (tile_t) {
        texture = *textures;
        if (texture.id == qx_no_bitmap_id)
            texture.id = qm_next_ids(cdev->memory, 1);
    }
    const int tdepth = tcolors != nullptr ? 1 : writer->depth;
    // The source: one colour, a 1-bit bitmap in two colours, or colour data.
    const bool constant = sdata == nullptr;
    const int sdepth = scolors != nullptr ? 1 : dev->color_info.depth;
    // Clip to the page and the cropping range, moving a source drawn as data.
    if (x < 0) {
        if (!constant)
            sourcex -= x;
        width += x;
        x = 0;
    }
    width = std::min(width, dev->width - x);
    if (y < writer->cropping_min) {
        if (!constant)
            sdata += (std::ptrdiff_t)(writer->cropping_min - y) * sraster;
        height -= writer->cropping_min - y;
        y = writer->cropping_min;
    }
    height = std::min(height, writer->cropping_max - y);
    if (width <= 0 || height <= 0)
        return 0;
    const bool slow = rop != 0 && rop != 0xff && rop != 0xcc && rop != 0xf0;
    const int code = clist_for_each_band(writer, y, y + height, [&](const clist_band_rows &b) {
        qx_clist_band_state *pcls = b.pcls;
        int code = with_recovery(writer, [&]() -> int {
            pcls->colors_used.or_ |= depth_mask(writer->depth);
            pcls->band_complexity.uses_color = 1;
            if (slow) {
                pcls->colors_used.slow_rop = 1;
                pcls->band_complexity.nontrivial_rops = 1;
            }
            int code = 0;
            if (tile_t) {
                if (!tile_in_place(writer, pcls, texture.id))
                    code = change_tile(writer, pcls, b.band, &texture, tdepth);
                if (code >= 0 && (pcls->tile_phase.x != phase_x || pcls->tile_phase.y != phase_y))
                    code = cmd_set_tile_phase(writer, pcls, phase_x, phase_y);
            }
            if (code >= 0 && uses_t)
                code = cmd_set_tile_colors(writer, pcls,
                                           tcolors != nullptr ? tcolors[0] : qx_no_color_index,
                                           tcolors != nullptr ? tcolors[1] : qx_no_color_index);
            if (code >= 0 && pcls->lop != lop)
                code = cmd_set_lop(writer, pcls, lop);
            if (code >= 0 && pcls->lop_enabled == 0)
                code = cmd_put_enable_lop(writer, pcls, true);
            return code;
        });
        if (code < 0)
            return code;
        pcls->lop_enabled = -1;
        ++writer->driver_call_nesting;
        const byte *rows0 = constant ? nullptr : sdata + (std::ptrdiff_t)(b.y - y) * sraster;
        if (constant)
            code = clist_fill_rectangle(dev, x, b.y, width, b.rows,
                                        scolors != nullptr ? scolors[0] : pcls->colors[1]);
        else if (scolors != nullptr)
            code = clist_copy_mono(dev, rows0, sourcex, (int)sraster, qx_no_bitmap_id, x, b.y,
                                   width, b.rows, scolors[0], scolors[1]);
        else
            code = record_bitmap(dev, bitmap_kind::color, rows0, sourcex, (int)sraster,
                                 qx_no_bitmap_id, x, b.y, width, b.rows, qx_no_color_index,
                                 qx_no_color_index, sdepth);
        --writer->driver_call_nesting;
        pcls->lop_enabled = 1;
        return code;
    });
    (void)id;
    return code;
}

// A mask from the character cache: its bitmap goes into the tile cache once
// by id, so each band that shows the same glyph again names the cached tile
// and sends only the position; a deeper mask (anti-aliased glyphs) goes the
// same way as an alpha bitmap in colour 1, and a 1-bit mask that a clip
// cuts is drawn under the band's clip path in the drawing colour. Anything
// else (no id, a cropped mask, another operation or colour, a deeper mask
// under a clip) is drawn by the default procedure, which records it through
// copy_mono or copy_alpha.
int clist_fill_mask(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                    int x, int y, int width, int height, const qx_device_color *pdcolor, int depth,
                    qm_logical_op_t lop, const qx_clip_path *pcpath)
{
    qx_device_clist *cdev = (qx_device_clist *)dev;
    qx_clist_writer *writer = clist_writer_of(cdev);
    if (depth > 1 && (cdev->disable_mask & 0x40))
        return -1;
    if (width <= 0 || height <= 0)
        return 0;
    const bool trivial_clip = pcpath == nullptr || qx_cpath_includes_rectangle(
                                                       pcpath, int2fixed(x), int2fixed(y),
                                                       int2fixed(x + width), int2fixed(y + height));
    // A mask that is cropped is not the whole cached bitmap: it goes by the
    // default, which crops it.
    const bool whole = x >= 0 && y >= writer->cropping_min && x + width <= dev->width &&
                       y + height <= writer->cropping_max;
    // A 1-bit mask that the clip cuts goes with the clip path and is drawn
    // as a mask in the drawing colour through it.
    const bool clipped = !trivial_clip;
    if (id == qx_no_bitmap_id || (depth != 1 && depth != 2 && depth != 4) || lop != lop_default ||
        !qx_dc_is_pure(pdcolor) || (clipped && depth != 1) || !whole)
        return qx_default_fill_mask(dev, data, data_x, raster, id, x, y, width, height, pdcolor,
                                    depth, lop, pcpath);
    if (const int err = clist_writer_error(cdev, writer); err < 0)
        return err;
    if (clipped && cmd_check_clip_path(writer, pcpath))
        cmd_clear_known(writer, clip_path_known);
    const qx_color_index color = pdcolor->colors.pure;
    // Whole bytes of data go into the pointer; the rest is the data x.
    const int per_byte = 8 / depth;
    const int dx = data_x % per_byte;
    qx_strip_bitmap bits{};
    bits.data = const_cast<byte *>(data) + (data_x - dx) * depth / 8;
    bits.raster = (uint)raster;
    bits.size = {width + dx, height};
    bits.rep_width = width + dx;
    bits.rep_height = height;
    bits.id = id;
    const int code = clist_for_each_band(writer, y, y + height, [&](const clist_band_rows &b) {
        qx_clist_band_state *pcls = b.pcls;
        return with_recovery(writer, [&]() -> int {
            clist_note_color(pcls, color);
            int code = disable_lop_and_clip(writer, pcls, !clipped);
            if (code >= 0 && clipped) {
                code = cmd_write_unknown(writer, pcls, clip_path_known);
                if (code >= 0 && pcls->clip_enabled != 1)
                    code = cmd_put_enable_clip(writer, pcls, true);
                if (code >= 0)
                    code = cmd_put_drawing_color(writer, pcls, pdcolor);
            }
            if (code >= 0 && depth == 1 && !clipped)
                code = cmd_put_color(writer, pcls, &clist_select_color0, qx_no_color_index,
                                     &pcls->colors[0]);
            if (code >= 0 && depth > 1 && !pcls->color_is_alpha) {
                // A deeper mask is an alpha bitmap in colour 1.
                byte *dp = cmd_put_op(writer, pcls, 1);
                if (dp == nullptr)
                    return cmd_error(writer);
                *dp = cmdop_copy_alpha_mode;
                pcls->color_is_alpha = true;
            }
            if (code >= 0 && !clipped && color != pcls->colors[1])
                code = cmd_put_color(writer, pcls, &clist_select_color1, color, &pcls->colors[1]);
            if (code >= 0 && !tile_in_place(writer, pcls, id))
                code = change_bits(writer, pcls, b.band, &bits, depth);
            if (code < 0)
                return code;
            byte *dp = cmd_put_op(writer, pcls,
                                  1 + (dx != 0 ? 2 : 0) + (uint)cmd_size_varint((uint)x) +
                                      (uint)cmd_size_varint((uint)y));
            if (dp == nullptr)
                return cmd_error(writer);
            if (dx != 0) {
                *dp++ = cmdop_misc;
                *dp++ = (byte)(cmd_set_misc_data_x + dx);
            }
            *dp++ =
                (byte)((depth == 1 ? cmdop_copy_mono : cmdop_copy_color_alpha) | cmd_copy_use_tile);
            dp = cmd_put_varint((uint)x, dp);
            cmd_put_varint((uint)y, dp);
            pcls->rect = {x, y, width + dx, height};
            return 0;
        });
    });
    if (code == qm_error_limitcheck)  // too large for the tile cache
        return qx_default_fill_mask(dev, data, data_x, raster, qx_no_bitmap_id, x, y, width, height,
                                    pdcolor, depth, lop, pcpath);
    return code;
}
