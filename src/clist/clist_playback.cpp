// The band playback: the command bytes of a band turned into calls of a
// target device's procedures. Each command class (the high nibble of its
// first byte) has its procedure, reading its operands and drawing or
// changing the playback's state; this file plays the drawing state,
// colours, rectangles, tiles and bitmaps (classes 0 to 12) and hands the
// state commands and the path commands to their files.
#include "clist/clist_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "clist/clist_playback.h"

namespace qx_clist_play {

namespace {

// The bad-command report: the command, the band and the 4096-byte window of
// the band's data that holds it, ten bytes a line.
int bad_op(qx_device_clist *cdev, byte op, int y0, const byte *data, std::size_t at,
           std::size_t size)
{
    const std::size_t win = at - at % work_size;
    const std::size_t end = std::min(size, win + work_size);
    qm_lprintf(cdev->memory, "Bad op %02x band y0 = %d file pos %ld buf pos %d/%d\n", op, y0,
               (long)at, (int)(at - win), (int)(end - win));
    for (std::size_t i = win; i < end; i += 10) {
        errprintf(cdev->memory, "%4d:", (int)(i - win));
        for (std::size_t j = i; j < i + 10; ++j)
            errprintf(cdev->memory, " %02x", j < end ? data[j] : 0);
        errprintf(cdev->memory, "\n");
    }
    return -100;
}

int gcd(int a, int b)
{
    while (b != 0) {
        const int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The current tile as a strip bitmap, with the drawing phase for a band at
// x0, y0.
qx_strip_bitmap strip_of(const clist_tile_slot *slot, const playback_state &st, int x0, int y0,
                         int *ppx, int *ppy)
{
    qx_strip_bitmap t{};
    t.data = (byte *)slot + clist_tile_slot_head;
    t.raster = slot->raster;
    t.size = {slot->width, slot->height};
    t.rep_width = slot->width;
    t.rep_height = slot->height;
    t.rep_shift = t.shift = slot->rep_shift;
    t.id = slot->id;
    const long px = (long)x0 + st.tile_phase.x, py = (long)y0 + st.tile_phase.y;
    *ppx = (int)(((px % slot->width) + slot->width) % slot->width);
    const int period = slot->rep_shift == 0
                           ? slot->height
                           : slot->height * (slot->width / gcd(slot->rep_shift, slot->width));
    *ppy = (int)(((py % period) + period) % period);
    return t;
}

// The texture of a raster operation: the band's current tile with its
// drawing phase and the tile colours (none when both are no colour).
struct rop_texture {
    qx_strip_bitmap tile{};
    const qx_strip_bitmap *tiles = nullptr;
    const qx_color_index *colors = nullptr;
    int px = 0, py = 0;
    rop_texture(const playback_state &st, int x0, int y0)
    {
        if (st.tile_colors[0] != qx_no_color_index || st.tile_colors[1] != qx_no_color_index)
            colors = st.tile_colors;
        if (st.tile != nullptr) {
            tile = strip_of(st.tile, st, x0, y0, &px, &py);
            tiles = &tile;
        }
    }
};

// The slot the playback's table holds at index, checked to lie in the tile
// cache's area with its bits; null when it does not.
const clist_tile_slot *checked_slot(qx_device_clist *cdev, uint index)
{
    const qx_clist_writer *writer = clist_writer_of(cdev);
    if (writer == nullptr || index > writer->tile_hash_mask)
        return nullptr;
    const uint offset = writer->tile_table[index];
    const uint table_bytes = 4 * (writer->tile_hash_mask + 1);
    if (offset < table_bytes || offset % 8 != 0 ||
        (std::uint64_t)offset + clist_tile_slot_head > cdev->page_info.tile_cache_size)
        return nullptr;
    const clist_tile_slot *slot = (const clist_tile_slot *)(writer->tile_chunk + offset);
    if (slot->width == 0 || slot->height == 0 || slot->rep_shift >= slot->width ||
        (std::uint64_t)offset + clist_tile_slot_head + (std::uint64_t)slot->raster * slot->height >
            cdev->page_info.tile_cache_size)
        return nullptr;
    return slot;
}

// Copies n bits from the start of src to bit offset at of dst (high bit
// first).
void copy_bits(const byte *src, std::size_t n, byte *dst, std::size_t at)
{
    for (std::size_t i = 0; i < n; ++i) {
        const int b = (src[i >> 3] >> (7 - (i & 7))) & 1;
        const std::size_t j = at + i;
        dst[j >> 3] = (byte)((dst[j >> 3] & ~(0x80 >> (j & 7))) | (b << (7 - (j & 7))));
    }
}

// The slot a tile-bits or bits command stores at index and offset, its head
// filled with the geometry: null when the index, the geometry or the slot
// with its bits at the full raster do not fit the tile cache.
clist_tile_slot *play_slot(qx_device_clist *cdev, const byte *p, const byte *end, uint index,
                           uint offset, int depth, int width, int height)
{
    qx_clist_writer *writer = clist_writer_of(cdev);
    const std::uint64_t bits = (std::uint64_t)width * (std::uint64_t)(depth > 0 ? depth : 0);
    if (writer == nullptr || p > end || index > writer->tile_hash_mask || depth < 1 || depth > 64 ||
        width <= 0 || height <= 0 || bits > 0x7fff || height > 0x7fff)
        return nullptr;
    const uint raster = 4 * (uint)((bits + 31) / 32);
    const uint table_bytes = 4 * (writer->tile_hash_mask + 1);
    const std::uint64_t need = (std::uint64_t)offset + clist_tile_slot_head +
                               (std::uint64_t)raster * height;
    if (offset < table_bytes || offset % 8 != 0 || need > cdev->page_info.tile_cache_size)
        return nullptr;
    clist_tile_slot *slot = (clist_tile_slot *)(writer->tile_chunk + offset);
    std::memset(slot, 0, clist_tile_slot_head);
    slot->head.depth = (uint)depth;
    slot->width = (std::uint16_t)width;
    slot->height = (std::uint16_t)height;
    slot->raster = raster;
    slot->id = offset;  // any id that names the slot's contents
    return slot;
}

// Reads a bitmap's rows at the band format's uncompressed layout from
// *pp into work at the full raster. False when the data do not fit the
// work area or run past end.
bool read_bitmap(const byte **pp, const byte *end, int width_bits, int rows, byte *work,
                 uint *praster, int compression = cmd_compress_none, qm_memory_t *mem = nullptr)
{
    if (width_bits <= 0 || rows <= 0)
        return false;
    const std::size_t row_bytes = ((std::size_t)width_bits + 7) / 8;
    const std::size_t raster = 4 * (((std::size_t)width_bits + 31) / 32);
    if (raster * (std::size_t)rows > work_size)
        return false;
    if (compression != cmd_compress_none) {
        // Coded rows at the full raster, decoded into the work area.
        if (compression > cmd_compress_cfe || *pp > end)
            return false;
        const byte *next = clist_decode_bits(mem, compression, *pp, end, (uint)raster, rows, work);
        if (next == nullptr)
            return false;
        *pp = next;
        *praster = (uint)raster;
        return true;
    }
    const bool packed = row_bytes <= 6 || rows <= 1;
    const std::size_t size = packed ? row_bytes * rows
                                    : raster * (std::size_t)(rows - 1) + row_bytes;
    if ((std::size_t)(end - *pp) < size)
        return false;
    const byte *p = *pp;
    for (int r = 0; r < rows; ++r) {
        std::memcpy(work + (std::size_t)r * raster, p, row_bytes);
        std::memset(work + (std::size_t)r * raster + row_bytes, 0, raster - row_bytes);
        p += packed ? row_bytes : raster;
    }
    *pp += size;
    *praster = (uint)raster;
    return true;
}

// ---- The command classes ---------------------------------------------------------

// One band playback: its target and the device the drawing goes to, the
// band's origin, the state the commands build and the verdict on the
// command being played. Each command class is played by one procedure that
// reads its operands from p.
struct band_playback {
    qx_device_clist *cdev = nullptr;
    qx_device *target = nullptr;
    qx_device *tdev = nullptr;  // the clip accumulator while a clip is built
    int x0 = 0, y0 = 0;
    const byte *end = nullptr;
    byte *work = nullptr;  // a bitmap command's decoded rows
    playback_state st;
    path_playback pp;
    linear_fill_state lfs;
    bool bad = false;  // the command is bad
};

// cmdop_tile_size: the geometry of the tile bits that follow.
int play_tile_size(band_playback &b, const byte *&p)
{
    playback_state &st = b.st;
    const byte flags = *p++;
    st.tile_depth = flags & 0x10 ? (flags & 0x0f) * 8 : flags & 0x0f;
    uint w, h, xr = 1, yr = 1, shift = 0;
    p = cmd_get_varint(&w, p);
    p = cmd_get_varint(&h, p);
    if (flags & 0x20)
        p = cmd_get_varint(&xr, p);
    if (flags & 0x40)
        p = cmd_get_varint(&yr, p);
    if (flags & 0x80)
        p = cmd_get_varint(&shift, p);
    // A shifted tile is cached one repeat high; its shift moves within the
    // repeat's width.
    if (w > 0x7fff || h > 0x7fff || xr < 1 || xr > 256 || yr < 1 || yr > 256 ||
        (shift != 0 && (shift >= w || yr != 1))) {
        b.bad = true;
        return 0;
    }
    st.tile_rep_shift = (int)shift;
    st.tile_width = (int)w;
    st.tile_height = (int)h;
    st.tile_x_reps = (int)xr;
    st.tile_y_reps = (int)yr;
    return 0;
}

// cmdop_tile_bits and cmdop_bits: bits stored in a tile-cache slot, which
// becomes the band's current tile.
int play_tile_bits(band_playback &b, byte op, const byte *&p)
{
    playback_state &st = b.st;
    qx_device_clist *cdev = b.cdev;
    const byte *const end = b.end;
    // The geometry: the last tile size, or the command's own for a bitmap
    // (one repeat, no shift).
    int depth = st.tile_depth, width = st.tile_width * st.tile_x_reps,
        height = st.tile_height * st.tile_y_reps, compression = cmd_compress_none;
    int rep_width = st.tile_width, rep_height = st.tile_height;
    if (op == cmdop_bits) {
        const byte flags = *p++;
        depth = flags >> 2;
        compression = flags & 3;
        uint w, h;
        p = cmd_get_varint(&w, p);
        p = cmd_get_varint(&h, p);
        width = rep_width = w > 0x7fff ? 0 : (int)w;
        height = rep_height = h > 0x7fff ? 0 : (int)h;
    }
    uint index, offset;
    p = cmd_get_varint(&index, p);
    p = cmd_get_varint(&offset, p);
    clist_tile_slot *slot = play_slot(cdev, p, end, index, offset, depth, width, height);
    if (slot == nullptr || compression > cmd_compress_cfe) {
        b.bad = true;
        return 0;
    }
    byte *bits = (byte *)slot + clist_tile_slot_head;
    uint raster_out = 0;
    if (compression != cmd_compress_none) {
        // Decoded straight into the slot.
        p = clist_decode_bits(cdev->bandlist_memory, compression, p, end, slot->raster, height,
                              bits);
    } else if (width != rep_width) {
        // One repeat, its rows packed, copied across and down the cached
        // tile.
        const std::size_t row_bits = (std::size_t)rep_width * depth;
        const std::size_t row_bytes = (row_bits + 7) / 8;
        if ((std::size_t)(end - p) < row_bytes * rep_height) {
            p = nullptr;
        } else {
            std::memset(bits, 0, (size_t)slot->raster * height);
            for (int y = 0; y < height; ++y)
                for (int i = 0; i < width / rep_width; ++i)
                    copy_bits(p + (y % rep_height) * row_bytes, row_bits,
                              bits + (size_t)y * slot->raster, (std::size_t)i * row_bits);
            p += row_bytes * rep_height;
        }
    } else if (read_bitmap(&p, end, rep_width * depth, rep_height, b.work, &raster_out)) {
        for (int y = 0; y < height; ++y)
            std::memcpy(bits + (size_t)y * slot->raster,
                        b.work + (size_t)(y % rep_height) * raster_out, raster_out);
    } else {
        p = nullptr;
    }
    if (p == nullptr) {
        b.bad = true;
        return 0;
    }
    if (op == cmdop_tile_bits)
        slot->rep_shift = (std::uint16_t)st.tile_rep_shift;
    clist_writer_of(cdev)->tile_table[index] = offset;
    st.tile = slot;
    st.tile_index = index;
    return 0;
}

// cmdop_misc: the logical operation, the data x of the next bitmap, or a
// colour map.
int play_misc(band_playback &b, const byte *&p)
{
    playback_state &st = b.st;
    const byte sub = *p++;
    uint rest = 0;
    switch (sub & 0xc0) {
    case cmd_set_misc_lop:
        p = cmd_get_varint(&rest, p);
        st.lop = (qm_logical_op_t)((sub & 0x3f) | (rest << 6));
        return 0;
    case cmd_set_misc_data_x:
        st.data_x = sub & 0x1f;
        if (sub & 0x20) {
            p = cmd_get_varint(&rest, p);
            st.data_x += (int)(rest << 5);
        }
        return 0;
    case cmd_set_misc_map:
        return play_misc_map(sub, &p, b.end, b.pp, &b.bad);
    default:
        // Halftone component counts: the writer sends whole halftones
        // instead.
        b.bad = true;
        return 0;
    }
}

// Class 0: one command a byte, some with operands.
int play_class0(band_playback &b, byte op, const byte *&p)
{
    playback_state &st = b.st;
    path_playback &pp = b.pp;
    switch (op) {
    case cmdop_end_run:
        return 0;
    case cmdop_end_page:
        // A page ends here; what follows (copypage) starts afresh.
        st.reset();
        pp.free();
        b.tdev = b.target;
        return pp.init(b.cdev->bandlist_memory, b.target, b.x0, b.y0);
    case cmdop_tile_color:
        st.tile_color_next = true;
        return 0;
    case cmdop_tile_phase: {
        uint px, py;
        p = cmd_get_varint(&px, p);
        p = cmd_get_varint(&py, p);
        st.tile_phase = {(int)px, (int)py};
        pp.set_screen_phase(-(int)((unsigned)b.x0 + px), -(int)((unsigned)b.y0 + py));
        return 0;
    }
    case cmdop_tile_size:
        return play_tile_size(b, p);
    case cmdop_tile_bits:
    case cmdop_bits:
        return play_tile_bits(b, op, p);
    case cmdop_misc:
        return play_misc(b, p);
    case cmdop_enable_lop:
        st.lop_enabled = true;
        pp.pis.logical_op = st.lop;
        return 0;
    case cmdop_disable_lop:
        st.lop_enabled = false;
        pp.pis.logical_op = qm_lop_default;
        return 0;
    case cmdop_delta_color0:
    case cmdop_delta_color1: {
        const int i = op == cmdop_delta_color0 ? 0 : 1;
        p = cmd_get_color_form(cmd_color_bytes(draw_depth(b.cdev, pp)), op, p,
                               st.tile_color_next ? &st.tile_colors[i] : &st.colors[i]);
        st.tile_color_next = false;
        return 0;
    }
    case cmdop_copy_color_mode:
        st.color_is_alpha = false;
        return 0;
    case cmdop_copy_alpha_mode:
        st.color_is_alpha = true;
        return 0;
    default:
        // 0x09 and 0x0a are no commands.
        b.bad = true;
        return 0;
    }
}

// Classes 1 and 2: drawing colour 0 or 1 (or a tile colour) in the set
// form.
int play_set_color(band_playback &b, byte op, const byte *&p)
{
    playback_state &st = b.st;
    const int i = (op >> 4) - 1;
    p = cmd_get_color_form(cmd_color_bytes(draw_depth(b.cdev, b.pp)), op, p,
                           st.tile_color_next ? &st.tile_colors[i] : &st.colors[i]);
    st.tile_color_next = false;
    return 0;
}

// Classes 3 to 5: a rectangle in colour 1, or through the raster operation.
int play_fill_rect(band_playback &b, byte op, const byte *&p)
{
    playback_state &st = b.st;
    qx_device *tdev = b.tdev;
    const int x0 = b.x0, y0 = b.y0;
    p = cmd_get_rect_form(op, p, &st.rect);
    const cmd_rect &r = st.rect;
    if (r.width <= 0 || r.height <= 0)
        return 0;
    if (st.lop_enabled) {
        const qx_color_index scolors[2] = {st.colors[1], st.colors[1]};
        const rop_texture t(st, x0, y0);
        return tdev->procs.strip_copy_rop(tdev, nullptr, 0, 0, qx_no_bitmap_id, scolors, t.tiles,
                                          t.colors, r.x - x0, r.y - y0, r.width, r.height, t.px,
                                          t.py, st.lop);
    }
    return tdev->procs.fill_rectangle(tdev, r.x - x0, r.y - y0, r.width, r.height, st.colors[1]);
}

// Classes 6 to 8: a rectangle tiled with the current tile.
int play_tile_rect(band_playback &b, byte op, const byte *&p)
{
    playback_state &st = b.st;
    qx_device *tdev = b.tdev;
    p = cmd_get_rect_form(op, p, &st.rect);
    const cmd_rect &r = st.rect;
    if (st.tile == nullptr) {
        b.bad = true;
        return 0;
    }
    if (r.width <= 0 || r.height <= 0)
        return 0;
    int px, py;
    const qx_strip_bitmap t = strip_of(st.tile, st, b.x0, b.y0, &px, &py);
    return tdev->procs.strip_tile_rectangle(tdev, &t, r.x - b.x0, r.y - b.y0, r.width, r.height,
                                            st.tile_colors[0], st.tile_colors[1], px, py);
}

// Classes 11 and 12: the current tile by its index, relative to the last
// one or in full.
int play_tile_index(band_playback &b, byte op, const byte *&p)
{
    uint index;
    if (op >> 4 == 0xb)
        index = b.st.tile_index + (uint)((op & 0x0f) - 8);
    else
        index = (uint)(op & 0x0f) << 8 | *p++;
    const clist_tile_slot *slot = checked_slot(b.cdev, index);
    if (slot == nullptr) {
        b.bad = true;
        return 0;
    }
    b.st.tile = slot;
    b.st.tile_index = index;
    return 0;
}

// A cached mask (classes 9 and 10 with cmd_copy_use_tile): the current tile
// at x, y, a 1-bit one in the two colours, a deeper one in alpha mode as an
// alpha bitmap in colour 1.
int play_cached_mask(band_playback &b, byte op, const byte *&p)
{
    playback_state &st = b.st;
    path_playback &pp = b.pp;
    qx_device *tdev = b.tdev;
    const int x0 = b.x0, y0 = b.y0;
    const bool deep = op >> 4 == 0xa;
    uint x, y;
    p = cmd_get_varint(&x, p);
    p = cmd_get_varint(&y, p);
    const clist_tile_slot *slot = st.tile;
    if (p > b.end || slot == nullptr || (deep != (slot->head.depth != 1)) ||
        (deep && (!st.color_is_alpha || slot->head.depth > 8)) || (int)slot->width <= st.data_x ||
        x > 0x7fff || y > 0x7fff) {
        b.bad = true;
        return 0;
    }
    const int dx = st.data_x;
    const byte *bits = (const byte *)slot + clist_tile_slot_head;
    st.rect = {(int)x, (int)y, (int)slot->width, (int)slot->height};
    int code;
    if (!deep && pp.draw_clip != nullptr) {
        // Under a clip path: a mask in the drawing colour.
        if (!color_is_set(&pp.dcolor)) {
            b.bad = true;
            return 0;
        }
        code = tdev->procs.fill_mask(
            tdev, bits, dx, (int)slot->raster, qx_no_bitmap_id, (int)x - x0, (int)y - y0,
            (int)slot->width - dx, (int)slot->height, &pp.dcolor, 1, qm_lop_default, pp.draw_clip);
    } else if (deep) {
        code = tdev->procs.copy_alpha(tdev, bits, dx, (int)slot->raster, qx_no_bitmap_id,
                                      (int)x - x0, (int)y - y0, (int)slot->width - dx,
                                      (int)slot->height, st.colors[1], (int)slot->head.depth);
    } else {
        code = tdev->procs.copy_mono(tdev, bits, dx, (int)slot->raster, qx_no_bitmap_id,
                                     (int)x - x0, (int)y - y0, (int)slot->width - dx,
                                     (int)slot->height, st.colors[0], st.colors[1]);
    }
    st.data_x = 0;
    return code;
}

// Classes 9 and 10: a 1-bit bitmap in the two colours, or a bitmap of
// colours or (in alpha mode) alpha values in colour 1, drawn through the
// raster operation when one is enabled.
int play_copy_bits(band_playback &b, byte op, const byte *&p)
{
    if (op == (cmdop_copy_mono | cmd_copy_use_tile) ||
        op == (cmdop_copy_color_alpha | cmd_copy_use_tile))
        return play_cached_mask(b, op, p);
    playback_state &st = b.st;
    qx_device_clist *cdev = b.cdev;
    qx_device *tdev = b.tdev;
    byte *const work = b.work;
    // Bit 3 (the current tile) is only for cached masks; compression 3 is
    // never written.
    const int compression = op & 3;
    if ((op & 0x08) != 0 || compression == 3) {
        b.bad = true;
        return 0;
    }
    const bool alpha = op >> 4 == 0xa && st.color_is_alpha;
    int depth = op >> 4 == 0x9 ? 1 : draw_depth(cdev, b.pp);
    if (alpha)
        depth = *p++;
    uint x, y, w, h;
    p = cmd_get_varint(&x, p);
    p = cmd_get_varint(&y, p);
    p = cmd_get_varint(&w, p);
    p = cmd_get_varint(&h, p);
    uint raster = 0;
    if (depth < 1 || depth > 64 || w > 0x7fff || h > 0x7fff || p > b.end || (int)w <= st.data_x ||
        !read_bitmap(&p, b.end, (int)w * depth, (int)h, work, &raster, compression,
                     cdev->bandlist_memory)) {
        b.bad = true;
        return 0;
    }
    const int dx = st.data_x, px = (int)x - b.x0, py = (int)y - b.y0;
    st.rect = {(int)x, (int)y, (int)w, (int)h};  // as the writer keeps it
    int code;
    if (st.lop_enabled) {
        const qx_color_index *scolors = op >> 4 == 0x9 ? st.colors : nullptr;
        const rop_texture t(st, b.x0, b.y0);
        code = tdev->procs.strip_copy_rop(tdev, work, dx, raster, qx_no_bitmap_id, scolors, t.tiles,
                                          t.colors, px, py, (int)w - dx, (int)h, t.px, t.py,
                                          st.lop);
    } else if (op >> 4 == 0x9) {
        code = tdev->procs.copy_mono(tdev, work, dx, (int)raster, qx_no_bitmap_id, px, py,
                                     (int)w - dx, (int)h, st.colors[0], st.colors[1]);
    } else if (alpha) {
        code = tdev->procs.copy_alpha(tdev, work, dx, (int)raster, qx_no_bitmap_id, px, py,
                                      (int)w - dx, (int)h, st.colors[1], depth);
    } else {
        code = tdev->procs.copy_color(tdev, work, dx, (int)raster, qx_no_bitmap_id, px, py,
                                      (int)w - dx, (int)h);
    }
    st.data_x = 0;
    return code;
}

// Class 13: graphics state, clip, images and extended commands.
int play_state_class(band_playback &b, byte op, const byte *&p)
{
    return play_state_command(b.cdev, op, &p, b.end, b.pp, b.st, b.target, &b.tdev, b.x0, b.y0,
                              &b.bad);
}

// Class 14: path segments.
int play_segment_class(band_playback &b, byte op, const byte *&p)
{
    const int code = play_segment(op, &p, b.pp, b.st, b.x0, b.y0);
    if (code != bad_coordinate)
        return code;
    b.bad = true;
    return 0;
}

// Class 15: path drawing and trapezoids.
int play_drawing_class(band_playback &b, byte op, const byte *&p)
{
    if (op == cmdop_fill_trapezoid)
        return play_trapezoid(&p, b.end, b.pp, b.tdev, b.x0, b.y0, b.lfs, &b.bad);
    return play_path_drawing(op, b.pp, b.st, b.tdev, b.x0, b.y0, &b.bad);
}

// The procedure of each command class, by the command's high nibble.
using play_class_proc = int(band_playback &b, byte op, const byte *&p);
constexpr play_class_proc *play_class[16] = {
    play_class0,     play_set_color,   play_set_color,     play_fill_rect,
    play_fill_rect,  play_fill_rect,   play_tile_rect,     play_tile_rect,
    play_tile_rect,  play_copy_bits,   play_copy_bits,     play_tile_index,
    play_tile_index, play_state_class, play_segment_class, play_drawing_class};

}  // namespace

}  // namespace qx_clist_play

// ---- The band playback -----------------------------------------------------------

int clist_playback_band_data(qx_device_clist *cdev, const byte *data, std::size_t size,
                             qx_device *target, int x0, int y0)
{
    using namespace qx_clist_play;
    // A pattern's command list played while a band plays (a fill in a
    // pattern colour) decodes into a work area of its own.
    alignas(8) static thread_local byte band_work[work_size];
    static thread_local int nesting = 0;
    // Tiles inside tiles as deep as band data may nest them would run out
    // of stack.
    if (nesting >= 8)
        qm_return_error(qm_error_limitcheck);
    std::vector<byte> own_work(nesting > 0 ? work_size : 0);
    byte *const work = nesting > 0 ? own_work.data() : band_work;
    struct nest {
        nest() { ++nesting; }
        ~nest() { --nesting; }
    } nested;
    band_playback b;
    b.cdev = cdev;
    b.target = b.tdev = target;
    b.x0 = x0;
    b.y0 = y0;
    b.end = data + size;
    b.work = work;
    b.st.reset();
    b.lfs.mem = cdev->bandlist_memory;
    b.pp.link_cache = cdev->icc_cache_cl;
    if (const int code = b.pp.init(cdev->bandlist_memory, target, x0, y0); code < 0)
        return code;
    struct release {
        path_playback &pp;
        ~release() { pp.free(); }
    } release_pp{b.pp};
    const byte *p = data;
    while (p < b.end) {
        const std::size_t at = (std::size_t)(p - data);
        const byte op = *p++;
        b.bad = false;
        const int code = play_class[op >> 4](b, op, p);
        if (b.bad || p > b.end)
            return bad_op(cdev, op, y0, data, at, size);
        if (code < 0)
            return code;
    }
    return 0;
}
