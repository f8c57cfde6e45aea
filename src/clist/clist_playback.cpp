// The band playback: the command bytes of a band turned into calls of a
// target device's procedures. Each command class (the high nibble of its
// first byte) has its procedure, reading its operands and drawing or
// changing the playback's state; the band's drawing state, its graphics
// state, path and clip, and the images and compositors it begins live in
// the records below for the length of a band.
#include "clist/clist_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/utils.h"
#include "clist/clist_record.h"
#include "device/default_draw.h"
#include "device/get_bits.h"
#include "device/prn_device.h"
#include "device/tile_bitmap.h"
#include "gfx/clip_accum.h"
#include "gfx/path.h"
#include "gfx/path_stroke.h"
#include "color/color_map.h"
#include "color/color_space.h"
#include "color/icc_link.h"
#include "color/icc_profile.h"
#include "color/icc_space.h"
#include "color/overprint.h"
#include "color/transfer.h"
#include "halftone/ht_order.h"
#include "halftone/ht_serialize.h"
#include "halftone/pattern_cache.h"
#include "image/image_type1.h"
#include "image/image_type4.h"
#include "shading/shade_fill.h"
#include "shading/shade_patch.h"
#include "stream/stream.h"

namespace {

constexpr std::size_t work_size = 4096;  // the largest bitmap one command carries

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
    int tile_depth, tile_width, tile_height;  // one repeat of the next tile bits
    int tile_x_reps, tile_y_reps;             // its copies in the cached tile
    int tile_rep_shift;                       // the shift of each repeat's rows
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
        tile_x_reps = tile_y_reps = 1;
        tile_rep_shift = 0;
        tile = nullptr;
        tile_index = 0;
    }
};

// Fixed-point sums that wrap instead of overflowing on hostile band data.
fixed wrap_add(fixed a, fixed b) { return (fixed)((std::uint32_t)a + (std::uint32_t)b); }

float get_float(const byte *p) {
    float f;
    std::memcpy(&f, p, sizeof f);
    return f;
}

// The playback's graphics state, path and clip: what the path, clip and
// state commands build and the path drawing commands use.
struct path_playback {
    qm_memory_t *mem = nullptr;
    qm_imager_state pis;
    float dash_store[11] = {};
    qx_path path;
    bool in_path = false;
    qm_fixed_point cur{}, start{};  // page coordinates
    int notes = 0;
    fixed cops[6] = {};             // the last curve's points from its start
    qx_clip_path clip;
    bool use_clip = false;
    const qx_clip_path *draw_clip = nullptr;
    qx_device_cpath_accum accum;
    bool in_clip = false;
    bool saved_lop_enabled = false;
    qx_device_color dcolor{}, saved_dcolor{};
    qx_device *draw = nullptr;              // the target or a compositor's device over it
    std::vector<qx_device *> compositors;   // the devices compositors made here
    qx_device *band_target = nullptr;
    bool target_held = false;               // a reference for the compositors' devices
    std::vector<byte> ht;                   // a serialised halftone arriving
    std::size_t ht_expected = 0;
    qx_image_enum_common_t *image = nullptr;  // the image being played, or none
    int image_width = 0;                      // of its source rectangle
    qm_color_space *space = nullptr;          // the sampled images' colour space

    void *link_cache = nullptr;               // the reader's ICC link cache
    int init(qm_memory_t *m, qx_device *target, int x0, int y0) {
        draw = band_target = target;
        ht.clear();
        ht_expected = 0;
        mem = m;
        pis = clist_imager_state_initial;
        pis.memory = m;
        set_screen_phase(-x0, -y0);
        // Sampled images map their colours through the target's set and
        // the page's link cache.
        pis.get_cmap_procs = qx_default_get_cmap_procs;
        qx_set_cmap_procs(&pis, target);
        if (link_cache != nullptr) {
            pis.icc_link_cache = static_cast<qmicc_link_cache *>(link_cache);
            rc_increment(pis.icc_link_cache);
        }
        pis.line_params.dash.pattern = dash_store;
        in_path = in_clip = use_clip = false;
        draw_clip = nullptr;
        notes = 0;
        color_unset(&dcolor);
        int code = qx_path_init_local(&path, m);
        if (code < 0)
            return code;
        code = qx_cpath_init_local(&clip, m);
        if (code < 0) {
            qx_path_free(&path, "clist_render_band exit");
            return code;
        }
        return 0;
    }
    void set_screen_phase(int x, int y) {
        for (qm_int_point &ph : pis.screen_phase)
            ph = {x, y};
    }
    void free() {
        // An image the band did not end is ended without its last part.
        if (image != nullptr)
            qx_image_end(image, false);
        image = nullptr;
        if (space != nullptr)
            rc_decrement_cs(space, "clist_playback_band");
        space = nullptr;
        // The pattern tiles the band read go with the band.
        if (pis.pattern_cache != nullptr)
            qx_pattern_cache_free(pis.pattern_cache);
        pis.pattern_cache = nullptr;
        // The halftone installed here goes with the imager state's parts.
        qm_imager_state_release(&pis);
        // The compositors' devices go, newest first.
        while (!compositors.empty()) {
            qx_device *d = compositors.back();
            compositors.pop_back();
            qx_device_retain(d, false);
        }
        if (target_held) {
            // The reference goes back without freeing: the target's owner
            // frees it.
            std::atomic_ref<std::int32_t>(band_target->rc.ref_count).fetch_sub(1, std::memory_order_acq_rel);
            target_held = false;
        }
        if (in_clip)
            qx_cpath_accum_discard(&accum);
        in_clip = false;
        qx_path_free(&path, "clist_render_band exit");
        qx_cpath_free(&clip, "clist_render_band exit");
    }
};

// The depth of the colours the band's commands carry: the device's, or,
// while a compositor's device receives the drawing, that device's (a
// transparency compositor blends in colours of its own).
int draw_depth(const qx_device_clist *cdev, const path_playback &pp) {
    return pp.draw != pp.band_target ? pp.draw->color_info.depth : cdev->color_info.depth;
}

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
    rop_texture(const playback_state &st, int x0, int y0) {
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
const clist_tile_slot *checked_slot(qx_device_clist *cdev, uint index) {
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
void copy_bits(const byte *src, std::size_t n, byte *dst, std::size_t at) {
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
                           uint offset, int depth, int width, int height) {
    qx_clist_writer *writer = clist_writer_of(cdev);
    const std::uint64_t bits = (std::uint64_t)width * (std::uint64_t)(depth > 0 ? depth : 0);
    if (writer == nullptr || p > end || index > writer->tile_hash_mask || depth < 1 ||
        depth > 64 || width <= 0 || height <= 0 || bits > 0x7fff || height > 0x7fff)
        return nullptr;
    const uint raster = 4 * (uint)((bits + 31) / 32);
    const uint table_bytes = 4 * (writer->tile_hash_mask + 1);
    const std::uint64_t need =
        (std::uint64_t)offset + clist_tile_slot_head + (std::uint64_t)raster * height;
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
                 uint *praster, int compression = cmd_compress_none,
                 qm_memory_t *mem = nullptr) {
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


// A begin-image command: the image type's position in the type table, its
// parameters and (for the rectangle form) the part of the source drawn;
// the target's image enumerator is begun on them.
int play_begin_image(byte op, const byte **pp_, const byte *end, path_playback &pp,
                     qx_device *tdev, bool *bad) {
    const byte *p = *pp_;
    const uint index = *p++;
    const qm_image_type *type =
        index < (uint)qx_image_type_table_count ? qx_image_type_table[index] : nullptr;
    // Image masks draw in the drawing colour; ImageType 1 and 4 images in
    // the colour space sent before.
    const bool mask = type == &qm_image_type_mask1;
    if (pp.image != nullptr || p > end ||
        (mask ? !color_is_set(&pp.dcolor)
              : (type != &qm_image_type_1 && type != &qm_image_type_4) || pp.space == nullptr)) {
        *bad = true;
        return 0;
    }
    union {
        qm_image1_t i1;
        qm_image4_t i4;
    } store;
    std::memset(static_cast<void *>(&store), 0, sizeof store);
    qm_pixel_image_t &im = type == &qm_image_type_4 ? static_cast<qm_pixel_image_t &>(store.i4)
                                                    : static_cast<qm_pixel_image_t &>(store.i1);
    stream s;
    s_init(&s, nullptr);
    sread_string(&s, p, (uint)(end - p));
    if (type->sget(&im, &s, mask ? nullptr : pp.space) < 0 || im.Width <= 0 || im.Height <= 0) {
        *bad = true;
        return 0;
    }
    p += stell(&s);
    qm_int_rect rect{{0, 0}, {im.Width, im.Height}};
    if (op == cmdop_begin_image_rect) {
        uint v[4];
        for (uint &x : v)
            p = cmd_get_varint(&x, p);
        if (v[0] > (uint)im.Width || v[2] > (uint)im.Width - v[0] || v[1] > (uint)im.Height ||
            v[3] > (uint)im.Height - v[1]) {
            *bad = true;
            return 0;
        }
        rect = {{(int)v[0], (int)v[1]}, {im.Width - (int)v[2], im.Height - (int)v[3]}};
    }
    *pp_ = p;
    qm_set_object_tag(&pp.pis, qm_tag_image);
    // The enumerator's devices hold references to the target; the band's
    // own one keeps it from being freed when they let go.
    if (!pp.target_held) {
        rc_increment(pp.band_target);
        pp.target_held = true;
    }
    qx_image_enum_common_t *info = nullptr;
    const int code = tdev->procs.begin_typed_image(tdev, &pp.pis, nullptr, &im, &rect, &pp.dcolor,
                                                   pp.draw_clip, pp.mem, &info);
    if (code < 0)
        return code;
    pp.image = info;
    pp.image_width = rect.q.x - rect.p.x;
    return 0;
}

// An image-data command: rows of every plane, or the end of the image.
int play_image_data(const byte **pp_, const byte *end, path_playback &pp, playback_state &st,
                    bool *bad) {
    const byte *p = *pp_;
    uint rows, raster = 0;
    p = cmd_get_varint(&rows, p);
    if (pp.image == nullptr) {
        *bad = true;
        return 0;
    }
    if (rows == 0) {
        qx_image_enum_common_t *info = pp.image;
        pp.image = nullptr;
        st.data_x = 0;
        *pp_ = p;
        const int code = qx_image_end(info, true);
        return code < 0 ? code : 0;
    }
    p = cmd_get_varint(&raster, p);
    qx_image_enum_common_t *info = pp.image;
    const int planes_n = info->num_planes;
    const std::uint64_t need = (std::uint64_t)rows * raster * (std::uint64_t)planes_n;
    bool fits = p <= end && need <= (std::uint64_t)(end - p) && planes_n >= 1 &&
                planes_n <= QX_IMAGE_MAX_PLANES;
    qx_image_plane_t planes[QX_IMAGE_MAX_PLANES];
    for (int i = 0; fits && i < planes_n; ++i) {
        // Each row holds the data x and the source rectangle's width.
        const std::uint64_t bits =
            ((std::uint64_t)st.data_x + (std::uint64_t)pp.image_width) * info->plane_depths[i];
        fits = bits <= (std::uint64_t)raster * 8;
        planes[i] = {p + (std::size_t)i * rows * raster, st.data_x, raster};
    }
    if (!fits) {
        *bad = true;
        return 0;
    }
    *pp_ = p + need;
    st.data_x = 0;
    const int code = qx_image_plane_data(info, planes, (int)rows);
    if (code < 0) {
        pp.image = nullptr;
        qx_image_end(info, false);
        return code;
    }
    return 0;
}

// A colour-space command: the kind, the profile bytes and, for an Indexed
// space, hival and the palette. The new space replaces the current one.
int play_color_space(qx_device_clist *cdev, const byte **pp_, const byte *end, path_playback &pp,
                     bool *bad) {
    const byte *p = *pp_;
    const byte kind = *p++;
    p += 16;  // the profile bytes, for spaces with profiles
    const int base_index = kind >> 4;
    const bool indexed = (kind & 8) != 0;
    // An ICC space's profile comes from the page's table by its hash.
    qmicc_profile *prof = nullptr;
    if (base_index == 12 && pp.image == nullptr && p <= end) {
        std::uint64_t hash;
        std::memcpy(&hash, p - 16, 8);
        prof = qmicc_read_serial_icc(cdev, hash);
    }
    // No space while an image is drawn in the current one; kinds this
    // writer never sends are refused.
    if (pp.image != nullptr || (base_index > 2 && prof == nullptr) || (kind & 3) != 0 ||
        ((kind & 4) != 0 && !indexed) || p > end) {
        qmicc_profile_reference(prof, -1);
        *bad = true;
        return 0;
    }
    qm_color_space *base = nullptr;
    if (prof != nullptr) {
        // The space takes the new record's reference.
        if (qm_cspace_build_ICC(&base, nullptr, pp.mem) >= 0)
            qmicc_set_qmcs_profile(base, prof, pp.mem);
        else
            qmicc_profile_reference(prof, -1);
    } else {
        base = base_index == 0   ? qm_cspace_new_DeviceGray(pp.mem)
               : base_index == 1 ? qm_cspace_new_DeviceRGB(pp.mem)
                                 : qm_cspace_new_DeviceCMYK(pp.mem);
    }
    if (base == nullptr)
        qm_return_error(qm_error_VMerror);
    qm_color_space *pcs = base;
    if (indexed) {
        uint hival;
        p = cmd_get_varint(&hival, p);
        const uint n = (uint)qm_color_space_num_components(base);
        const bool floats = (kind & 4) != 0;
        const std::uint64_t size = (std::uint64_t)(hival + 1) * n * (floats ? 4 : 1);
        if (hival > 4095 || p > end || size > (std::uint64_t)(end - p)) {
            rc_decrement_cs(base, "read_set_color_space");
            *bad = true;
            return 0;
        }
        // A byte palette belongs to the space, which frees it.
        byte *table = nullptr;
        if (!floats) {
            table = qm_alloc_string(pp.mem, (uint)size, "color_space indexed table");
            if (table == nullptr) {
                rc_decrement_cs(base, "read_set_color_space");
                qm_return_error(qm_error_VMerror);
            }
            std::memcpy(table, p, (std::size_t)size);
        }
        int code = qm_cspace_build_Indexed(&pcs, base, hival + 1, table, (uint)size, pp.mem);
        rc_decrement_cs(base, "read_set_color_space");
        if (code < 0) {
            if (table != nullptr)
                qm_free_const_string(pp.mem, table, (uint)size, "color_space indexed table");
            return code;
        }
        if (floats)
            std::memcpy(qm_cspace_indexed_value_array(pcs), p, (std::size_t)size);
        p += size;
    }
    if (pp.space != nullptr)
        rc_decrement_cs(pp.space, "read_set_color_space");
    pp.space = pcs;
    *pp_ = p;
    return 0;
}

// A transfer, black-generation or undercolour-removal map (cmdop_misc with
// the map sub-kind b): the map is made private to the playback and set to
// the identity or the values given; the effective transfer follows.
int play_misc_map(byte b, const byte **pp_, const byte *end, path_playback &pp, bool *bad) {
    const byte *p = *pp_;
    const int contents = (b >> 4) & 3, index = b & 0x0f;
    const int comp = *p++;
    qm_imager_state &pis = pp.pis;
    qm_transfer_set &t = pis.set_transfer;
    if (index > 6) {
        *pp_ = p;
        return 0;
    }
    // No map changes while an image maps its colours.
    if (contents == 3 || pp.image != nullptr ||
        (contents == cmd_map_other && (p > end || (std::size_t)(end - p) < sizeof(frac) * 256))) {
        *bad = true;
        return 0;
    }
    static const client_name_t names[7] = {
        "cmd_select_map(default_transfer)", "cmd_select_map(transfer)",
        "cmd_select_map(transfer)",         "cmd_select_map(transfer)",
        "cmd_select_map(transfer)",         "cmd_select_map(black generation)",
        "cmd_select_map(undercolor removal)"};
    qx_transfer_map **slots[7] = {&t.gray, &t.red,  &t.green,
                                  &t.blue, &t.gray, &pis.black_generation,
                                  &pis.undercolor_removal};
    qx_transfer_map **slot = slots[index];
    if (index >= cmd_map_black_generation && contents == cmd_map_none) {
        rc_decrement(*slot, names[index]);
        *slot = nullptr;
    } else {
        qx_transfer_map *map = *slot;
        if (map == nullptr || map->rc.ref_count > 1 || map->rc.memory != pp.mem) {
            map = qx_transfer_map_new_identity(pp.mem, names[index]);
            if (map == nullptr)
                qm_return_error(qm_error_VMerror);
            rc_decrement(*slot, names[index]);
            *slot = map;
        }
        if (contents == cmd_map_other) {
            std::memcpy(map->values, p, sizeof map->values);
            p += sizeof map->values;
            map->proc = qm_mapped_transfer;
        } else {
            qx_set_identity_transfer(map);
        }
    }
    switch (index) {
        case cmd_map_transfer:
            for (qx_transfer_map **m : {&t.red, &t.green, &t.blue}) {
                rc_decrement(*m, "cmd_select_map(red)");
                *m = nullptr;
            }
            t.red_component_num = t.green_component_num = t.blue_component_num = -1;
            break;
        case cmd_map_transfer_0:
            t.red_component_num = comp;
            break;
        case cmd_map_transfer_1:
            t.green_component_num = comp;
            break;
        case cmd_map_transfer_2:
            t.blue_component_num = comp;
            break;
        case cmd_map_transfer_3:
            t.gray_component_num = comp;
            break;
    }
    qx_imager_set_effective_xfer(&pis);
    *pp_ = p;
    return 0;
}

// cmdop_misc2: the line parameters, flatness, blending, segment notes and
// alphas the mask names.
void play_misc2(const byte *&p, path_playback &pp)
{
    qm_imager_state &pis = pp.pis;
    uint mask;
    p = cmd_get_varint(&mask, p);
    qx_line_params &lp = pis.line_params;
    if (mask & cap_join_known) {
        const byte b = *p++;
        lp.start_cap = lp.end_cap = lp.dash_cap = b >> 3;
        lp.join = b & 7;
    }
    if (mask & cj_ac_sa_known) {
        const byte b = *p++;
        lp.curve_join = (b >> 2) - 1;
        pis.accurate_curves = (b & 2) != 0;
        pis.stroke_adjust = (b & 1) != 0;
    }
    if (mask & flatness_known)
        pis.flatness = get_float(p), p += 4;
    if (mask & line_width_known)
        lp.half_width = std::fabs(get_float(p)) / 2, p += 4;
    if (mask & miter_limit_known) {
        // A limit below 1 from a damaged band keeps the previous one.
        qx_set_miter_limit(&lp, get_float(p));
        p += 4;
    }
    if (mask & op_bm_tk_known) {
        const byte b = *p++;
        pis.blend_mode = b >> 3;
        pis.text_knockout = (b >> 2) & 1;
        pis.overprint_mode = (b >> 1) & 1;
        pis.overprint = b & 1;
    }
    if (mask & segment_notes_known)
        pp.notes = *p++ & 0x3f;
    // Alphas are fractions; damaged band data may carry any float.
    if (mask & opacity_alpha_known)
        pis.opacity_alpha = qm_clamp_unit_or_zero(get_float(p)), p += 4;
    if (mask & shape_alpha_known)
        pis.shape_alpha = qm_clamp_unit_or_zero(get_float(p)), p += 4;
    if (mask & alpha_known) {
        std::uint16_t a;
        std::memcpy(&a, p, 2);
        p += 2;
        pis.alpha = a;
    }
}

// cmdop_dash: the dash pattern, its offset and the dot length.
int play_dash(const byte *&p, const byte *end, path_playback &pp, bool *bad)
{
    const byte b = *p++;
    const uint n = b & 0x3f;
    if (n > 11 || (std::size_t)(end - p) < 8 + 4 * (std::size_t)n) {
        *bad = true;
        return 0;
    }
    qx_line_params &lp = pp.pis.line_params;
    const float dot = get_float(p), offset = get_float(p + 4);
    std::memcpy(pp.dash_store, p + 8, 4 * n);
    p += 8 + 4 * n;
    lp.dash.pattern = pp.dash_store;
    int code = qx_set_dash(&lp.dash, pp.dash_store, n, offset, nullptr);
    lp.dash.adapt = (b & 0x80) != 0;
    if (code >= 0)
        code = qx_set_dot_length(&lp, dot, (b & 0x40) != 0);
    return code;
}

// cmdop_begin_clip: the drawing up to the end of the clip goes into the
// clip accumulator, in a colour of its own with no raster operation.
int play_begin_clip(path_playback &pp, playback_state &st, qx_device *target, qx_device **ptdev,
                    bool *bad)
{
    if (pp.in_clip) {
        *bad = true;
        return 0;
    }
    int code = qx_cpath_reset(&pp.clip);
    if (code < 0)
        return code;
    code = qx_cpath_accum_begin(&pp.accum, pp.mem);
    if (code < 0)
        return code;
    qm_fixed_rect box;
    target->procs.get_clipping_box(target, &box);
    qx_cpath_accum_set_cbox(&pp.accum, &box);
    *ptdev = &pp.accum;
    pp.in_clip = true;
    pp.saved_lop_enabled = st.lop_enabled;
    pp.saved_dcolor = pp.dcolor;
    set_nonclient_dev_color(&pp.dcolor, 1);
    st.lop_enabled = false;
    pp.pis.logical_op = qm_lop_default;
    pp.draw_clip = nullptr;
    return 0;
}

// cmdop_end_clip: the accumulated clip becomes the band's clip path (none
// when it covers the target) and the drawing goes back to its device.
int play_end_clip(path_playback &pp, playback_state &st, qx_device *target, qx_device **ptdev,
                  bool *bad)
{
    if (!pp.in_clip) {
        *bad = true;
        return 0;
    }
    pp.in_clip = false;
    *ptdev = pp.draw;
    const int code = qx_cpath_accum_end(&pp.accum, &pp.clip);
    if (code < 0) {
        qx_cpath_accum_discard(&pp.accum);
        return code;
    }
    qm_fixed_rect box;
    target->procs.get_clipping_box(target, &box);
    pp.use_clip = !qx_cpath_includes_rectangle(&pp.clip, box.p.x, box.p.y, box.q.x, box.q.y);
    pp.draw_clip = pp.use_clip ? &pp.clip : nullptr;
    st.lop_enabled = pp.saved_lop_enabled;
    pp.dcolor = pp.saved_dcolor;
    pp.pis.logical_op = st.lop_enabled ? st.lop : qm_lop_default;
    return code;
}

// cmd_opv_ext_put_fill_dcolor: a drawing colour of any type, read by its
// type and loaded for the device the drawing goes to.
int play_fill_dcolor(qx_device_clist *cdev, const byte *&p, const byte *end, path_playback &pp,
                     qx_device *tdev, bool *bad)
{
    const byte b = *p++;
    uint offset = 0, len;
    if (b & 0x80)
        p = cmd_get_varint(&offset, p);
    p = cmd_get_varint(&len, p);
    const qx_device_color_type *type = qx_get_dc_type_from_index(cdev->memory, b & 0x7f);
    if (type == nullptr || type->read == nullptr || p > end || (std::size_t)(end - p) < len) {
        *bad = true;
        return 0;
    }
    // Pattern fills hand the target to devices of their own (the tile
    // clipper), which let go of it when done: the band's reference keeps it.
    if (!pp.target_held) {
        rc_increment(pp.band_target);
        pp.target_held = true;
    }
    const qx_device_color prior = pp.dcolor;
    int code = type->read(&pp.dcolor, &pp.pis, &prior, tdev, offset, p, len, pp.mem);
    if (code >= 0) {
        p += len;
        code = pp.dcolor.type->load(&pp.dcolor, &pp.pis, tdev, 0);
    }
    return code;
}

// cmd_opv_ext_create_compositor: the compositors that follow, each making
// its device over the current one; the drawing that follows goes to the
// newest.
int play_create_compositor(qx_device_clist *cdev, const byte *&p, const byte *end,
                           path_playback &pp, qx_device **ptdev, int x0, int y0, bool *bad)
{
    if (pp.in_clip) {
        *bad = true;
        return 0;
    }
    qm_imager_state &pis = pp.pis;
    pp.set_screen_phase(-x0, -y0);
    auto apply = [&](qm_composite_t *pcte) {
        qx_device *draw = pp.draw;
        // The transparency compositor puts its page onto the band through
        // the colour links: the page gets a link cache when its images gave
        // it none.
        if (pis.icc_link_cache == nullptr && pcte->type->comp_id == QX_COMPOSITOR_PDF14) {
            if (cdev->icc_cache_cl == nullptr)
                cdev->icc_cache_cl = qmicc_cache_new(cdev->bandlist_memory);
            if (cdev->icc_cache_cl == nullptr)
                return (int)qm_error_here(qm_error_VMerror);
            pis.icc_link_cache = static_cast<qmicc_link_cache *>(cdev->icc_cache_cl);
            rc_increment(pis.icc_link_cache);
        }
        int c = pcte->type->procs.adjust_ctm(pcte, x0, y0, &pis);
        if (c >= 0)
            c = draw->procs.create_compositor(draw, &draw, pcte, &pis, pp.mem, cdev);
        if (c >= 0 && draw != pp.draw) {
            if (!pp.target_held) {
                rc_increment(pp.band_target);
                pp.target_held = true;
            }
            // A device made here is held until the band ends; one drawn on
            // before (the band's target after a pop) is not held again, or
            // its owner's reference would go when the band ends.
            if (draw != pp.band_target &&
                std::find(pp.compositors.begin(), pp.compositors.end(), draw) ==
                    pp.compositors.end()) {
                qx_device_retain(draw, true);
                pp.compositors.push_back(draw);
            }
            pp.draw = *ptdev = draw;
        }
        if (c >= 0)
            c = pcte->type->procs.clist_read_update(pcte, cdev, draw, &pis, pp.mem);
        return c;
    };
    return clist_play_compositors(cdev, &p, end, x0, y0, &pis, pp.mem, pp.draw, apply, bad);
}

// cmd_opv_ext_put_ht_seg: a segment of the serialised halftone announced
// before; the last one installs it.
int play_ht_seg(const byte *&p, const byte *end, path_playback &pp, qx_device *tdev, bool *bad)
{
    uint len;
    p = cmd_get_varint(&len, p);
    // No halftone changes while an image maps its colours.
    if (p > end || (std::size_t)(end - p) < len || pp.ht.size() + len > pp.ht_expected ||
        pp.image != nullptr) {
        *bad = true;
        return 0;
    }
    pp.ht.insert(pp.ht.end(), p, p + len);
    p += len;
    if (pp.ht.size() != pp.ht_expected)
        return 0;
    const int code = qx_ht_read_and_install(&pp.pis, tdev, pp.ht.data(), (uint)pp.ht.size(),
                                            pp.mem);
    pp.ht.clear();
    pp.ht_expected = 0;
    return code;
}

// cmdop_extend: the extended command named by the next byte.
int play_extend(qx_device_clist *cdev, const byte *&p, const byte *end, path_playback &pp,
                qx_device **ptdev, int x0, int y0, bool *bad)
{
    switch (*p++) {
    case cmd_opv_ext_put_params: {
        // The page header's device parameters: the target renders with its
        // own, so they are passed over.
        std::int32_t len;
        std::memcpy(&len, p, 4);
        p += 4;
        if (len < 0 || (std::size_t)(end - p) < (std::size_t)len)
            *bad = true;
        else
            p += len;
        return 0;
    }
    case cmd_opv_ext_put_fill_dcolor:
        return play_fill_dcolor(cdev, p, end, pp, *ptdev, bad);
    case cmd_opv_ext_create_compositor:
        return play_create_compositor(cdev, p, end, pp, ptdev, x0, y0, bad);
    case cmd_opv_ext_put_halftone: {
        uint size;
        p = cmd_get_varint(&size, p);
        if (size == 0 || size > (1u << 24)) {
            *bad = true;
            return 0;
        }
        pp.ht.clear();
        pp.ht_expected = size;
        return 0;
    }
    case cmd_opv_ext_put_ht_seg:
        return play_ht_seg(p, end, pp, *ptdev, bad);
    default:
        *bad = true;
        return 0;
    }
}

// The graphics-state, clip and extended commands (class 13).
int play_state_command(qx_device_clist *cdev, byte op, const byte **pp_, const byte *end,
                       path_playback &pp, playback_state &st, qx_device *target,
                       qx_device **ptdev, int x0, int y0, bool *bad)
{
    const byte *p = *pp_;
    qm_imager_state &pis = pp.pis;
    int code = 0;
    switch (op) {
    case cmdop_fill_adjust: {
        std::int32_t xy[2];
        std::memcpy(xy, p, 8);
        p += 8;
        // Fill adjusts are at most a pixel (-1: a glyph's).
        if (xy[0] < -1 || xy[0] > 256 || xy[1] < -1 || xy[1] > 256) {
            *bad = true;
            break;
        }
        pis.fill_adjust = {xy[0], xy[1]};
        break;
    }
    case cmdop_ctm: {
        qm_matrix m;
        const byte *q = cmd_read_matrix(&m, p);
        if (q == nullptr) {
            *bad = true;
            break;
        }
        p = q;
        m.tx -= (float)x0;
        m.ty -= (float)y0;
        code = qm_matrix_fixed_from_matrix(&pis.ctm, &m);
        break;
    }
    case cmdop_misc2:
        play_misc2(p, pp);
        break;
    case cmdop_dash:
        code = play_dash(p, end, pp, bad);
        break;
    case cmdop_enable_clip:
        pp.draw_clip = pp.use_clip ? &pp.clip : nullptr;
        break;
    case cmdop_disable_clip:
        pp.draw_clip = nullptr;
        break;
    case cmdop_begin_clip:
        code = play_begin_clip(pp, st, target, ptdev, bad);
        break;
    case cmdop_end_clip:
        code = play_end_clip(pp, st, target, ptdev, bad);
        break;
    case cmdop_extend:
        code = play_extend(cdev, p, end, pp, ptdev, x0, y0, bad);
        break;
    case cmdop_color_space:
        code = play_color_space(cdev, &p, end, pp, bad);
        break;
    case cmdop_begin_image:
    case cmdop_begin_image_rect:
        code = play_begin_image(op, &p, end, pp, *ptdev, bad);
        break;
    case cmdop_image_data:
        code = play_image_data(&p, end, pp, st, bad);
        break;
    default:
        // 0xd0 and 0xd1 are no commands.
        *bad = true;
    }
    *pp_ = p;
    return code;
}

// Starts the path at the band's kept position when a segment begins one.
void begin_path(path_playback &pp, const playback_state &st) {
    if (pp.in_path)
        return;
    pp.in_path = true;
    pp.cur = pp.start = {int2fixed(st.rect.x), int2fixed(st.rect.y)};
    pp.notes = 0;
}

// What play_segment answers for a point out of range: a bad command.
constexpr int bad_coordinate = 1;

// Path segments (class 14): the path in band coordinates; bad_coordinate
// for a point out of range.
int play_segment(byte op, const byte **pp_, path_playback &pp, const playback_state &st, int x0,
                 int y0) {
    static constexpr byte counts[16] = {2, 2, 1, 1, 4, 6, 6, 6, 4, 4, 4, 4, 2, 2, 0, 0};
    begin_path(pp, st);
    fixed v[6] = {};
    *pp_ = cmd_get_segment_operands(v, counts[op & 0x0f], *pp_);
    const fixed bx = int2fixed(x0), by = int2fixed(y0);
    qx_path *path = &pp.path;
    // Points far beyond any page (a damaged band) are refused: the fillers
    // work within this range.
    auto in_range = [](qm_fixed_point q) {
        return q.x >= -clist_max_coordinate && q.x <= clist_max_coordinate &&
               q.y >= -clist_max_coordinate && q.y <= clist_max_coordinate;
    };
    auto move = [&](fixed dx, fixed dy) {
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
        const fixed c[6] = {x1, y1, x2, y2, x3, y3};
        std::copy(c, c + 6, pp.cops);
        const qm_fixed_point o{wrap_add(pp.cur.x, -bx), wrap_add(pp.cur.y, -by)};
        pp.cur = {wrap_add(pp.cur.x, x3), wrap_add(pp.cur.y, y3)};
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
            code = move(v[0], v[1]);
            if (code >= 0)
                code = line(v[2], v[3]);
            if (code >= 0 && op != cmdop_rmove_line)
                code = line(v[4], v[5]);
            if (code >= 0 && op == cmdop_rmove_3lines)
                code = line(-v[2], -v[3]);
            return code;
        case cmdop_rrcurveto: {
            const fixed x2 = sum(v[0], v[2]), y2 = sum(v[1], v[3]);
            return curve(v[0], v[1], x2, y2, sum(x2, v[4]), sum(y2, v[5]));
        }
        case cmdop_hvcurveto:
        case cmdop_hq_curve: {
            fixed dx1 = v[0], dx2, dy2, dy3;
            if (op == cmdop_hvcurveto) {
                dx2 = v[1], dy2 = v[2], dy3 = v[3];
            } else {
                dy2 = v[1];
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
                const bool same = (dy1 < 0) == (dx2 < 0);
                dy2 = same ? dx2 : -dx2;
                dx3 = same ? dy1 : -dy1;
            }
            const fixed y2 = sum(dy1, dy2);
            return curve(0, dy1, dx2, y2, sum(dx2, dx3), y2);
        }
        case cmdop_zero_first_curve:
            return curve(0, 0, v[0], v[1], sum(v[0], v[2]), sum(v[1], v[3]));
        case cmdop_zero_last_curve: {
            const fixed x2 = sum(v[0], v[2]), y2 = sum(v[1], v[3]);
            return curve(v[0], v[1], x2, y2, x2, y2);
        }
        case cmdop_mirror_curve: {
            const fixed *c = pp.cops;
            if (c[0] == 0)
                return curve(sum(c[4], -c[2]), sum(c[3], -c[5]), c[4], sum(c[1], -c[5]), c[4],
                             -c[5]);
            return curve(sum(c[2], -c[4]), sum(c[5], -c[3]), sum(c[0], -c[4]), sum(c[5], -c[1]),
                         -c[4], c[5]);
        }
        case cmdop_closepath:
            pp.cur = pp.start;
            return qx_path_close_subpath_notes(path, (segment_notes)pp.notes);
    }
    return 0;
}

// The patch-fill state that decomposes linear-colour triangles a band's
// target does not paint itself: made on first use for a target, released
// when the playback returns.
struct linear_fill_state {
    patch_fill_state_t pfs{};
    qx_device *dev = nullptr;
    qm_memory_t *mem = nullptr;
    patch_fill_state_t *for_target(qx_device *tdev) {
        if (dev == tdev)
            return &pfs;
        release();
        if (qx_init_patch_fill_state_for_clist(tdev, &pfs, mem) < 0) {
            term_patch_fill_state(&pfs);
            return nullptr;
        }
        dev = tdev;
        return &pfs;
    }
    void release() {
        if (dev != nullptr)
            term_patch_fill_state(&pfs);
        dev = nullptr;
    }
    ~linear_fill_state() { release(); }
};

// A linear-colour trapezoid or triangle (0xfc with options bit 1), its
// operands after the options: the clip box moved to the band and kept
// within its rows, the corner colours read, drawn by the target's
// linear-colour procedures. A triangle the target declines is decomposed
// here; a trapezoid it declines is -28.
int play_linear(const byte *p, const byte **pp_, const byte *end, uint options, const fixed c[8],
                qx_device *tdev, linear_fill_state &lfs, fixed ox, fixed oy, bool *bad) {
    const bool triangle = options & 4, swap = options & 1;
    uint bt[2] = {0, 0}, box[4], mask;
    if (!triangle) {
        p = cmd_get_varint(&bt[0], p);
        p = cmd_get_varint(&bt[1], p);
    }
    for (uint &b : box)
        p = cmd_get_varint(&b, p);
    p = cmd_get_varint(&mask, p);
    const int ncomp = tdev->color_info.num_components;
    // A triangle has three colours; a trapezoid those of its edges.
    if (p > end || (options & ~7u) != 0 || (triangle ? mask != 7 : mask > 15) || ncomp < 1 ||
        ncomp > QX_DEVICE_COLOR_MAX_COMPONENTS) {
        *bad = true;
        return 0;
    }
    frac31 colors[4][QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    for (int i = 0; i < 4; ++i) {
        if (!(mask & (1u << i)))
            continue;
        for (int k = 0; k < ncomp; ++k) {
            p = cmd_get_frac31(&colors[i][k], p);
            if (p > end) {
                *bad = true;
                return 0;
            }
        }
    }
    *pp_ = p;
    const fixed f[6] = {(fixed)bt[0], (fixed)bt[1], (fixed)box[0],
                        (fixed)box[1], (fixed)box[2], (fixed)box[3]};
    for (fixed v : f)
        if (v < -clist_max_coordinate || v > clist_max_coordinate) {
            *bad = true;
            return 0;
        }
    const fixed limit = int2fixed(swap ? tdev->width : tdev->height);
    qm_fixed_rect clip = {{f[2] - ox, std::max(f[3] - oy, (fixed)0)},
                          {f[4] - ox, std::min(f[5] - oy, limit)}};
    if (clip.p.y >= clip.q.y || clip.p.x >= clip.q.x)
        return 0;
    qm_fill_attributes fa = {&clip, swap, nullptr, qm_lop_default,
                             triangle ? clip.p.y : f[0] - oy, triangle ? clip.q.y : f[1] - oy,
                             nullptr};
    qm_fixed_point pt[4];
    for (int i = 0; i < 4; ++i)
        pt[i] = {c[2 * i] - ox, c[2 * i + 1] - oy};
    if (triangle) {
        int code = tdev->procs.fill_linear_color_triangle(tdev, &fa, &pt[0], &pt[1], &pt[2],
                                                          colors[0], colors[1], colors[2]);
        if (code != 0)
            return code < 0 ? code : 0;
        patch_fill_state_t *pfs = lfs.for_target(tdev);
        if (pfs == nullptr)
            qm_return_error(qm_error_VMerror);
        pfs->rect = clip;
        fa.pfs = pfs;
        code = qx_fill_triangle_small(tdev, &fa, &pt[0], &pt[1], &pt[2], colors[0], colors[1],
                                      colors[2]);
        return code < 0 ? code : 0;
    }
    const int code = tdev->procs.fill_linear_color_trapezoid(
        tdev, &fa, &pt[0], &pt[1], &pt[2], &pt[3], mask & 1 ? colors[0] : nullptr,
        mask & 2 ? colors[1] : nullptr, mask & 4 ? colors[2] : nullptr,
        mask & 8 ? colors[3] : nullptr);
    if (code == 0)
        qm_return_error(qm_error_unregistered);  // the target does not paint it
    return code < 0 ? code : 0;
}

// A trapezoid (0xfc): two edges and the rows between, moved to the band,
// filled by the target's trapezoid filler in the drawing colour, or with
// linear colour by the target's linear-colour procedures. Only the rows of
// the band are filled, so that no coordinate read makes the filler walk
// beyond it.
int play_trapezoid(const byte **pp_, const byte *end, path_playback &pp, qx_device *tdev, int x0,
                   int y0, linear_fill_state &lfs, bool *bad) {
    const byte *p = *pp_;
    uint v[8], options = 0, bot = 0, top = 0;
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
    const qm_fixed_edge left = {{c[0] - ox, c[1] - oy}, {c[2] - ox, c[3] - oy}};
    const qm_fixed_edge right = {{c[4] - ox, c[5] - oy}, {c[6] - ox, c[7] - oy}};
    const fixed limit = int2fixed(swap ? tdev->width : tdev->height);
    const fixed ybot = std::max(c[8] - oy, (fixed)0), ytop = std::min(c[9] - oy, limit);
    if (ybot >= ytop)
        return 0;
    return tdev->procs.fill_trapezoid(tdev, &left, &right, ybot, ytop, swap, &pp.dcolor,
                                      pp.pis.logical_op);
}

// Path drawing (class 15); the path is emptied afterwards.
int play_path_drawing(byte op, path_playback &pp, playback_state &st, qx_device *tdev, int x0,
                      int y0, bool *bad) {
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
            const qx_fill_params params{op == cmdop_eofill ? qx_rule_even_odd
                                                           : qx_rule_winding_number,
                                        pis.fill_adjust, pis.flatness};
            code = tdev->procs.fill_path(tdev, &pis, &pp.path, &params, &pp.dcolor,
                                         pp.draw_clip);
            break;
        }
        case cmdop_stroke: {
            // The writer records strokes whose reach it knows within range.
            qm_fixed_point expansion;
            qm_fixed_rect box;
            if (qx_path_first_subpath(&pp.path) == nullptr)
                break;  // nothing of the path reaches this band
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
            code = tdev->procs.stroke_path(tdev, &pis, &pp.path, &params, &pp.dcolor,
                                           pp.draw_clip);
            break;
        }
        case cmdop_polyfill: {
            qm_fixed_point pts[4];
            int count = 0;
            qm_path_enum penum;
            code = qx_path_enum_init(&penum, &pp.path);
            qm_fixed_point q[3];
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
            if (code < 0 || *bad || count < 3)
                break;
            const qm_fixed_point &p0 = pts[0], &p1 = pts[1], &p2 = pts[2];
            if (count == 3 || (pts[3].x == p0.x && pts[3].y == p0.y))
                code = tdev->procs.fill_triangle(tdev, p0.x, p0.y, wrap_add(p1.x, -p0.x),
                                                 wrap_add(p1.y, -p0.y), wrap_add(p2.x, -p0.x),
                                                 wrap_add(p2.y, -p0.y), &pp.dcolor,
                                                 pis.logical_op);
            else
                code = tdev->procs.fill_parallelogram(tdev, p0.x, p0.y, wrap_add(p1.x, -p0.x),
                                                      wrap_add(p1.y, -p0.y),
                                                      wrap_add(p2.x, -p1.x),
                                                      wrap_add(p2.y, -p1.y), &pp.dcolor,
                                                      pis.logical_op);
            break;
        }
        default:
            *bad = true;
            return 0;
    }
    (void)x0, (void)y0;
    st.rect.x = fixed2int(pp.cur.x);
    st.rect.y = fixed2int(pp.cur.y);
    pp.in_path = false;
    const int c = qx_path_new(&pp.path);
    return code < 0 ? code : c;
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
    byte *work = nullptr;       // a bitmap command's decoded rows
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
        code = tdev->procs.fill_mask(tdev, bits, dx, (int)slot->raster, qx_no_bitmap_id,
                                     (int)x - x0, (int)y - y0, (int)slot->width - dx,
                                     (int)slot->height, &pp.dcolor, 1, qm_lop_default,
                                     pp.draw_clip);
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
        code = tdev->procs.strip_copy_rop(tdev, work, dx, raster, qx_no_bitmap_id, scolors,
                                          t.tiles, t.colors, px, py, (int)w - dx, (int)h, t.px,
                                          t.py, st.lop);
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
    play_class0,     play_set_color,   play_set_color,   play_fill_rect,
    play_fill_rect,  play_fill_rect,   play_tile_rect,   play_tile_rect,
    play_tile_rect,  play_copy_bits,   play_copy_bits,   play_tile_index,
    play_tile_index, play_state_class, play_segment_class, play_drawing_class};

}  // namespace

// ---- The band playback -----------------------------------------------------------

int clist_playback_band_data(qx_device_clist *cdev, const byte *data, std::size_t size,
                             qx_device *target, int x0, int y0)
{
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
