// The command-list reader: the band-reading walk over the block file that
// gathers a band's command bytes, the band playback that turns them into
// calls of a target device's procedures, and the device's
// get_bits_rectangle, which renders the bands holding the requested lines
// into a band buffer in the command-list buffer and hands them out.
#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "clist/clist_record.h"
#include "device/get_bits.h"
#include "device/tile_bitmap.h"

namespace {

constexpr std::size_t work_size = 4096;  // the largest bitmap one command carries

const clist_io_procs *io(const qx_device_clist *cdev) { return cdev->page_info.io_procs; }

// The bad-command report: the command, the band and the 4096-byte window of
// the band's data that holds it, ten bytes a line.
int bad_op(qx_device_clist *cdev, byte op, int y0, const byte *data, std::size_t at,
           std::size_t size) {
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

// The playback's copy of a band's drawing state.
struct playback_state {
    qx_color_index colors[2];
    qx_color_index tile_colors[2];
    cmd_rect rect;
    qm_logical_op_t lop;
    bool lop_enabled;
    bool color_is_alpha;
    bool tile_color_next;  // the next colour command sets a tile colour
    int data_x;
    qm_int_point tile_phase;
    int tile_depth, tile_width, tile_height;  // of the next tile bits
    const clist_tile_slot *tile;              // the current tile, or none
    uint tile_index;                          // the band's current index

    void reset() {
        colors[0] = colors[1] = tile_colors[0] = tile_colors[1] = qx_no_color_index;
        rect = {0, 0, 0, 0};
        lop = qm_lop_default;
        lop_enabled = color_is_alpha = tile_color_next = false;
        data_x = 0;
        tile_phase = {0, 0};
        tile_depth = tile_width = tile_height = 0;
        tile = nullptr;
        tile_index = 0;
    }
};

int gcd(int a, int b) {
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
                         int *ppx, int *ppy) {
    qx_strip_bitmap t{};
    t.data = (byte *)slot + clist_tile_slot_head;
    t.raster = slot->raster;
    t.size = {slot->width, slot->height};
    t.rep_width = slot->width;
    t.rep_height = slot->height;
    t.id = slot->id;
    const long px = (long)x0 + st.tile_phase.x, py = (long)y0 + st.tile_phase.y;
    *ppx = (int)(((px % slot->width) + slot->width) % slot->width);
    const int period = slot->rep_shift == 0
                           ? slot->height
                           : slot->height * (slot->width / gcd(slot->rep_shift, slot->width));
    *ppy = (int)(((py % period) + period) % period);
    return t;
}

// The slot the playback's table holds at index, checked to lie in the tile
// cache's area with its bits; null when it does not.
const clist_tile_slot *checked_slot(qx_device_clist *cdev, uint index) {
    const qx_clist_writer *cldev = clist_writer_of(cdev);
    if (cldev == nullptr || index > cldev->tile_hash_mask)
        return nullptr;
    const uint offset = cldev->tile_table[index];
    const uint table_bytes = 4 * (cldev->tile_hash_mask + 1);
    if (offset < table_bytes || offset % 8 != 0 ||
        (std::uint64_t)offset + clist_tile_slot_head > cdev->page_info.tile_cache_size)
        return nullptr;
    const clist_tile_slot *slot = (const clist_tile_slot *)(cldev->tile_chunk + offset);
    if (slot->width == 0 || slot->height == 0 ||
        (std::uint64_t)offset + clist_tile_slot_head + (std::uint64_t)slot->raster * slot->height >
            cdev->page_info.tile_cache_size)
        return nullptr;
    return slot;
}

// Reads a bitmap's rows at the band format's uncompressed layout from
// *pp into work at the full raster. False when the data do not fit the
// work area or run past end.
bool read_bitmap(const byte **pp, const byte *end, int width_bits, int rows, byte *work,
                 uint *praster) {
    if (width_bits <= 0 || rows <= 0)
        return false;
    const std::size_t row_bytes = ((std::size_t)width_bits + 7) / 8;
    const std::size_t raster = 4 * (((std::size_t)width_bits + 31) / 32);
    if (raster * (std::size_t)rows > work_size)
        return false;
    const bool packed = row_bytes <= 6 || rows <= 1;
    const std::size_t size =
        packed ? row_bytes * rows : raster * (std::size_t)(rows - 1) + row_bytes;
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

}  // namespace

int clist_playback_band_data(qx_device_clist *cdev, const byte *data, std::size_t size,
                             qx_device *target, int x0, int y0) {
    const int num_bytes = cmd_color_bytes(cdev->color_info.depth);
    alignas(8) static thread_local byte work[work_size];
    playback_state st;
    st.reset();
    uint raster_out = 0;
    const byte *p = data;
    const byte *const end = data + size;
    while (p < end) {
        const std::size_t at = (std::size_t)(p - data);
        const byte op = *p++;
        int code = 0;
        bool bad = false;
        switch (op >> 4) {
            case 0x0:
                switch (op) {
                    case cmdop_end_run:
                        break;
                    case cmdop_end_page:
                        // A page ends here; what follows (copypage) starts afresh.
                        st.reset();
                        break;
                    case cmdop_tile_color:
                        st.tile_color_next = true;
                        break;
                    case cmdop_tile_phase: {
                        uint px, py;
                        p = cmd_get_w(&px, p);
                        p = cmd_get_w(&py, p);
                        st.tile_phase = {(int)px, (int)py};
                        break;
                    }
                    case cmdop_tile_size: {
                        // STAND-IN(clist_new_tile_params): the writer caches one
                        // repeat of a tile; repetitions and shifts are refused.
                        const byte flags = *p++;
                        if (flags & 0xe0) {
                            bad = true;
                            break;
                        }
                        st.tile_depth = flags & 0x10 ? (flags & 0x0f) * 8 : flags & 0x0f;
                        uint w, h;
                        p = cmd_get_w(&w, p);
                        p = cmd_get_w(&h, p);
                        st.tile_width = (int)w;
                        st.tile_height = (int)h;
                        break;
                    }
                    case cmdop_tile_bits: {
                        uint index, offset;
                        p = cmd_get_w(&index, p);
                        p = cmd_get_w(&offset, p);
                        qx_clist_writer *cldev = clist_writer_of(cdev);
                        const int depth = st.tile_depth;
                        const std::uint64_t bits = (std::uint64_t)st.tile_width * depth;
                        if (cldev == nullptr || index > cldev->tile_hash_mask || depth < 1 ||
                            depth > 64 || st.tile_width <= 0 || st.tile_height <= 0 ||
                            bits > 0x7fff || st.tile_height > 0x7fff ||
                            !read_bitmap(&p, end, (int)bits, st.tile_height, work, &raster_out)) {
                            bad = true;
                            break;
                        }
                        const uint table_bytes = 4 * (cldev->tile_hash_mask + 1);
                        const std::uint64_t need = (std::uint64_t)offset + clist_tile_slot_head +
                                                   (std::uint64_t)raster_out * st.tile_height;
                        if (offset < table_bytes || offset % 8 != 0 ||
                            need > cdev->page_info.tile_cache_size) {
                            bad = true;
                            break;
                        }
                        clist_tile_slot *slot = (clist_tile_slot *)(cldev->tile_chunk + offset);
                        std::memset(slot, 0, clist_tile_slot_head);
                        slot->head.depth = (uint)depth;
                        slot->width = (std::uint16_t)st.tile_width;
                        slot->height = (std::uint16_t)st.tile_height;
                        slot->raster = raster_out;
                        slot->id = offset;  // any id that names the slot's contents
                        std::memcpy((byte *)slot + clist_tile_slot_head, work,
                                    (size_t)raster_out * st.tile_height);
                        cldev->tile_table[index] = offset;
                        st.tile = slot;
                        st.tile_index = index;
                        break;
                    }
                    case cmdop_misc: {
                        const byte b = *p++;
                        uint rest = 0;
                        switch (b & 0xc0) {
                            case cmd_set_misc_lop:
                                p = cmd_get_w(&rest, p);
                                st.lop = (qm_logical_op_t)((b & 0x3f) | (rest << 6));
                                break;
                            case cmd_set_misc_data_x:
                                st.data_x = b & 0x1f;
                                if (b & 0x20) {
                                    p = cmd_get_w(&rest, p);
                                    st.data_x += (int)(rest << 5);
                                }
                                break;
                            default:
                                // STAND-IN(read_set_misc_map): transfer maps and
                                // halftone counts in band data come with the
                                // image and compositor recorders.
                                bad = true;
                        }
                        break;
                    }
                    case cmdop_enable_lop:
                        st.lop_enabled = true;
                        break;
                    case cmdop_disable_lop:
                        st.lop_enabled = false;
                        break;
                    case cmdop_delta_color0:
                    case cmdop_delta_color1: {
                        const int i = op == cmdop_delta_color0 ? 0 : 1;
                        p = cmd_get_color_form(num_bytes, op, p,
                                               st.tile_color_next ? &st.tile_colors[i]
                                                                  : &st.colors[i]);
                        st.tile_color_next = false;
                        break;
                    }
                    case cmdop_copy_color_mode:
                        st.color_is_alpha = false;
                        break;
                    case cmdop_copy_alpha_mode:
                        st.color_is_alpha = true;
                        break;
                    default:
                        // 0x09 and 0x0a are no commands. STAND-IN(clist_change_bits):
                        // cached character bitmaps (0x04) come with the text recorder.
                        bad = true;
                }
                break;
            case 0x1:
            case 0x2: {
                const int i = (op >> 4) - 1;
                p = cmd_get_color_form(num_bytes, op, p,
                                       st.tile_color_next ? &st.tile_colors[i] : &st.colors[i]);
                st.tile_color_next = false;
                break;
            }
            case 0x3:
            case 0x4:
            case 0x5: {
                p = cmd_get_rect_form(op, p, &st.rect);
                const cmd_rect &r = st.rect;
                if (r.width <= 0 || r.height <= 0)
                    break;
                if (st.lop_enabled) {
                    const qx_color_index scolors[2] = {st.colors[1], st.colors[1]};
                    code = target->procs.strip_copy_rop(target, nullptr, 0, 0, qx_no_bitmap_id,
                                                        scolors, nullptr, nullptr, r.x - x0,
                                                        r.y - y0, r.width, r.height, 0, 0,
                                                        st.lop);
                } else {
                    code = target->procs.fill_rectangle(target, r.x - x0, r.y - y0, r.width,
                                                        r.height, st.colors[1]);
                }
                break;
            }
            case 0x6:
            case 0x7:
            case 0x8: {
                p = cmd_get_rect_form(op, p, &st.rect);
                const cmd_rect &r = st.rect;
                if (st.tile == nullptr) {
                    bad = true;
                    break;
                }
                if (r.width <= 0 || r.height <= 0)
                    break;
                int px, py;
                const qx_strip_bitmap t = strip_of(st.tile, st, x0, y0, &px, &py);
                code = target->procs.strip_tile_rectangle(target, &t, r.x - x0, r.y - y0, r.width,
                                                          r.height, st.tile_colors[0],
                                                          st.tile_colors[1], px, py);
                break;
            }
            case 0xb:
            case 0xc: {
                uint index;
                if (op >> 4 == 0xb) {
                    index = st.tile_index + (uint)((op & 0x0f) - 8);
                } else {
                    index = (uint)(op & 0x0f) << 8 | *p++;
                }
                const clist_tile_slot *slot = checked_slot(cdev, index);
                if (slot == nullptr) {
                    bad = true;
                    break;
                }
                st.tile = slot;
                st.tile_index = index;
                break;
            }
            case 0x9:
            case 0xa: {
                // STAND-IN(clist_change_bits): compressed bitmaps and bitmaps
                // taken from the tile cache come with the tile cache.
                if ((op & 0x0b) != 0) {
                    bad = true;
                    break;
                }
                const bool alpha = op >> 4 == 0xa && st.color_is_alpha;
                int depth = op >> 4 == 0x9 ? 1 : cdev->color_info.depth;
                if (alpha)
                    depth = *p++;
                uint x, y, w, h;
                p = cmd_get_w(&x, p);
                p = cmd_get_w(&y, p);
                p = cmd_get_w(&w, p);
                p = cmd_get_w(&h, p);
                uint raster = 0;
                if (depth < 1 || depth > 64 || w > 0x7fff || h > 0x7fff || p > end ||
                    (int)w <= st.data_x ||
                    !read_bitmap(&p, end, (int)w * depth, (int)h, work, &raster)) {
                    bad = true;
                    break;
                }
                const int dx = st.data_x, px = (int)x - x0, py = (int)y - y0;
                st.rect = {(int)x, (int)y, (int)w, (int)h};  // as the writer keeps it
                if (st.lop_enabled) {
                    const qx_color_index *scolors = op >> 4 == 0x9 ? st.colors : nullptr;
                    code = target->procs.strip_copy_rop(target, work, dx, raster, qx_no_bitmap_id,
                                                        scolors, nullptr, nullptr, px, py,
                                                        (int)w - dx, (int)h, 0, 0, st.lop);
                } else if (op >> 4 == 0x9) {
                    code = target->procs.copy_mono(target, work, dx, (int)raster, qx_no_bitmap_id,
                                                   px, py, (int)w - dx, (int)h, st.colors[0],
                                                   st.colors[1]);
                } else if (alpha) {
                    code = target->procs.copy_alpha(target, work, dx, (int)raster,
                                                    qx_no_bitmap_id, px, py, (int)w - dx, (int)h,
                                                    st.colors[1], depth);
                } else {
                    code = target->procs.copy_color(target, work, dx, (int)raster,
                                                    qx_no_bitmap_id, px, py, (int)w - dx,
                                                    (int)h);
                }
                st.data_x = 0;
                break;
            }
            case 0xd:
                if (op == cmdop_extend && *p == cmd_opv_ext_put_params) {
                    // The page header's device parameters: the target renders
                    // with its own, so they are passed over.
                    std::int32_t len;
                    std::memcpy(&len, p + 1, 4);
                    p += 5;
                    if (len < 0 || (std::size_t)(end - p) < (std::size_t)len) {
                        bad = true;
                        break;
                    }
                    p += len;
                    break;
                }
                // STAND-IN(cmd_put_path, clist_begin_typed_image, cmd_put_drawing_color):
                // clips, images, colour spaces and extended commands are
                // played back with their recorders.
                bad = true;
                break;
            default:
                // STAND-IN(cmd_put_path): path segments and path drawing are
                // played back with the path recorder.
                bad = true;
        }
        if (bad || p > end)
            return bad_op(cdev, op, y0, data, at, size);
        if (code < 0)
            return code;
    }
    return 0;
}

int clist_read_band_data(qx_device_clist *cdev, int first, int last, std::vector<byte> *out) {
    const qx_page_info &pi = cdev->page_info;
    out->clear();
    if (pi.cfile == nullptr || pi.bfile == nullptr || io(cdev) == nullptr)
        qm_return_error(qm_error_ioerror);
    if (io(cdev)->fseek(pi.cfile, 0, 2, pi.cfname) < 0)
        qm_return_error(qm_error_ioerror);
    const std::int64_t cfile_size = io(cdev)->ftell(pi.cfile);
    if (io(cdev)->fseek(pi.bfile, 0, 0, pi.bfname) < 0)
        qm_return_error(qm_error_ioerror);
    cmd_block cur{};  // a record of no run starts the walk
    for (;;) {
        if (cur.band_min == -1 && io(cdev)->ftell(pi.bfile) >= pi.bfile_end_pos)
            break;
        cmd_block next;
        if (io(cdev)->fread_chars(&next, sizeof next, pi.bfile) != (int)sizeof next)
            qm_return_error(qm_error_ioerror);
        if (cur.band_min <= last && cur.band_max >= first && cur.band_min >= 0) {
            const std::int64_t len = next.pos - cur.pos;
            if (len < 0 || cur.pos < 0 || next.pos > cfile_size)
                qm_return_error(qm_error_ioerror);
            if (len > 0) {
                const std::size_t at = out->size();
                out->resize(at + (std::size_t)len);
                if (io(cdev)->fseek(pi.cfile, cur.pos, 0, pi.cfname) < 0 ||
                    io(cdev)->fread_chars(out->data() + at, (uint)len, pi.cfile) != (int)len)
                    qm_return_error(qm_error_ioerror);
            }
        }
        cur = next;
    }
    // Writing goes on at the end of both files.
    io(cdev)->fseek(pi.cfile, 0, 2, pi.cfname);
    io(cdev)->fseek(pi.bfile, 0, 2, pi.bfname);
    out->resize(out->size() + clist_band_data_pad, 0);
    return 0;
}

int clist_close_writer_and_init_reader(qx_device_clist *cdev) {
    if (cdev->is_reader)
        return 0;
    const int code = clist_end_page(cdev);
    if (code < 0)
        return code;
    cdev->is_reader = true;
    cdev->ymin = cdev->ymax = -1;
    return 0;
}

namespace {

// The band buffer over the command-list buffer after the tile cache, for
// lines rows.
int make_band_buffer(qx_device_clist *cdev, int y, int lines, qx_device **pbdev) {
    qx_device *target = cdev->target != nullptr ? cdev->target : cdev;
    qx_device_buf_space_t space{};
    int code = cdev->buf_procs.size_buf_device(&space, target, nullptr, lines, true);
    if (code < 0)
        return code;
    const std::uint64_t ptrs_at =
        ((std::uint64_t)space.bits + alignof(byte *) - 1) & ~(std::uint64_t)(alignof(byte *) - 1);
    byte *base = cdev->data + cdev->page_info.tile_cache_size;
    base = (byte *)(((std::uintptr_t)base + 7) & ~(std::uintptr_t)7);
    if (base + ptrs_at + space.line_ptrs > cdev->data + cdev->data_size)
        qm_return_error(qm_error_rangecheck);
    qx_device *bdev = nullptr;
    code = cdev->buf_procs.create_buf_device(&bdev, target, y, nullptr, cdev->bandlist_memory,
                                             nullptr);
    if (code < 0)
        return code;
    code = cdev->buf_procs.setup_buf_device(bdev, base, (int)space.raster,
                                            (byte **)(base + ptrs_at), 0, lines, lines);
    if (code < 0) {
        cdev->buf_procs.destroy_buf_device(bdev);
        return code;
    }
    *pbdev = bdev;
    return 0;
}

// Makes sure the band holding line y is rendered in the band buffer; the
// buffer device over it in *pbdev (the caller destroys it).
int rasterize_band(qx_device_clist *cdev, int y, qx_device **pbdev) {
    const int bh = cdev->page_info.band_params.BandHeight;
    if (y < 0 || y >= cdev->height || bh <= 0)
        qm_return_error(qm_error_rangecheck);
    const int begin = y / bh * bh;
    const int end = std::min(begin + bh, cdev->height);
    int code = make_band_buffer(cdev, begin, end - begin, pbdev);
    if (code < 0)
        return code;
    if (cdev->ymin == begin && cdev->ymax == end)
        return 0;
    cdev->ymin = cdev->ymax = -1;
    std::vector<byte> bytes;
    code = clist_read_band_data(cdev, begin / bh, begin / bh, &bytes);
    if (code >= 0)
        code = clist_playback_band_data(cdev, bytes.data(), bytes.size() - clist_band_data_pad,
                                        *pbdev, 0, begin);
    if (code < 0) {
        cdev->buf_procs.destroy_buf_device(*pbdev);
        *pbdev = nullptr;
        return code;
    }
    cdev->ymin = begin;
    cdev->ymax = end;
    return 0;
}

}  // namespace

int clist_get_bits_rectangle(qx_device *dev, const qm_int_rect *prect, qx_get_bits_params *params,
                             qm_int_rect **unread) {
    qx_device_clist *cdev = (qx_device_clist *)dev;
    const qx_get_bits_options_t options = params->options;
    if (prect->p.x < 0 || prect->q.x > dev->width || prect->p.y < 0 || prect->q.y > dev->height)
        qm_return_error(qm_error_rangecheck);
    if (prect->p.y >= prect->q.y || prect->p.x >= prect->q.x)
        return 0;
    int planes = 0;
    if (options & QX_GB_PACKING_CHUNKY)
        planes = 1;
    else if (options & QX_GB_PACKING_PLANAR)
        planes = dev->color_info.num_components;
    else if (options & QX_GB_PACKING_BIT_PLANAR)
        planes = dev->color_info.depth;
    // STAND-IN(clist_select_render_plane): bands are rendered with all
    // their planes; a request for selected planes is answered from them.
    if (options & QX_GB_SELECT_PLANES) {
        int selected = 0;
        for (int i = 0; i < planes && i < QX_GB_MAX_PLANES; ++i)
            selected += params->data[i] != nullptr;
        if (selected > 1)
            return qx_default_get_bits_rectangle(dev, prect, params, unread);
    }
    int code = clist_close_writer_and_init_reader(cdev);
    if (code < 0)
        return code;
    const int bh = cdev->page_info.band_params.BandHeight;
    int y = prect->p.y;
    qx_device *bdev = nullptr;
    code = rasterize_band(cdev, y, &bdev);
    if (code < 0)
        return code;
    const int band_begin = cdev->ymin;
    int lines = std::min(prect->q.y, band_begin + bh) - y;
    qm_int_rect r = {{prect->p.x, y - band_begin}, {prect->q.x, y - band_begin + lines}};
    code = bdev->procs.get_bits_rectangle(bdev, &r, params, unread);
    const uint band_raster = qx_device_raster(bdev, true);
    cdev->buf_procs.destroy_buf_device(bdev);
    if (code < 0 || y + lines >= prect->q.y)
        return code;
    // The rest comes band by band, copied into the caller's buffers.
    if (!(options & QX_GB_RETURN_COPY) || code > 0) {
        params->options = options;
        return qx_default_get_bits_rectangle(dev, prect, params, unread);
    }
    qx_get_bits_params copy = *params;
    if (!(params->options & QX_GB_RETURN_COPY)) {
        // The first part came back by pointer: all of it is copied instead.
        copy = *params;
        copy.options = options & ~QX_GB_RETURN_POINTER;
        for (int i = 0; i < QX_GB_MAX_PLANES; ++i)
            copy.data[i] = params->data[i];
        lines = 0;
    }
    const uint raster = (copy.options & QX_GB_RASTER_SPECIFIED) ? copy.raster : band_raster;
    qx_get_bits_params first = copy;
    while (y + lines < prect->q.y) {
        for (int i = 0; i < QX_GB_MAX_PLANES; ++i)
            if (copy.data[i] != nullptr)
                copy.data[i] += (std::size_t)raster * lines;
        y += lines;
        code = rasterize_band(cdev, y, &bdev);
        if (code < 0)
            return code;
        lines = std::min(prect->q.y, cdev->ymin + bh) - y;
        r = {{prect->p.x, y - cdev->ymin}, {prect->q.x, y - cdev->ymin + lines}};
        qx_get_bits_params part = copy;
        code = bdev->procs.get_bits_rectangle(bdev, &r, &part, nullptr);
        cdev->buf_procs.destroy_buf_device(bdev);
        params->options = part.options;
        if (code < 0)
            return code;
    }
    for (int i = 0; i < QX_GB_MAX_PLANES; ++i)
        params->data[i] = first.data[i];
    return code;
}
