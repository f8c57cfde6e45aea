// The band playback's records and the procedures its files share: the
// playback (clist_playback.cpp) dispatches each command by its class, the
// state commands (class 13) are played in clist_play_state.cpp, the path
// segments and drawing (classes 14 and 15) in clist_play_path.cpp. Only
// the playback's files include this.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/utils.h"
#include "clist/clist_reader.h"
#include "clist/clist_record.h"
#include "color/color_map.h"
#include "color/color_space.h"
#include "color/icc_link.h"
#include "color/icc_profile.h"
#include "color/icc_space.h"
#include "color/overprint.h"
#include "color/transfer.h"
#include "device/default_draw.h"
#include "device/get_bits.h"
#include "device/prn_device.h"
#include "device/tile_bitmap.h"
#include "gfx/clip_accum.h"
#include "gfx/path.h"
#include "gfx/path_stroke.h"
#include "halftone/ht_order.h"
#include "halftone/ht_serialize.h"
#include "halftone/pattern_cache.h"
#include "image/image_type1.h"
#include "image/image_type4.h"
#include "shading/shade_fill.h"
#include "shading/shade_patch.h"
#include "stream/stream.h"

namespace qx_clist_play {

constexpr std::size_t work_size = 4096;  // the largest bitmap one command carries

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

    void reset()
    {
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
inline fixed wrap_add(fixed a, fixed b) { return (fixed)((std::uint32_t)a + (std::uint32_t)b); }

inline float get_float(const byte *p)
{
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
    fixed cops[6] = {};  // the last curve's points from its start
    qx_clip_path clip;
    bool use_clip = false;
    const qx_clip_path *draw_clip = nullptr;
    qx_device_cpath_accum accum;
    bool in_clip = false;
    bool saved_lop_enabled = false;
    qx_device_color dcolor{}, saved_dcolor{};
    qx_device *draw = nullptr;             // the target or a compositor's device over it
    std::vector<qx_device *> compositors;  // the devices compositors made here
    qx_device *band_target = nullptr;
    bool target_held = false;  // a reference for the compositors' devices
    std::vector<byte> ht;      // a serialised halftone arriving
    std::size_t ht_expected = 0;
    qx_image_enum_common_t *image = nullptr;  // the image being played, or none
    int image_width = 0;                      // of its source rectangle
    qm_color_space *space = nullptr;          // the sampled images' colour space

    void *link_cache = nullptr;  // the reader's ICC link cache
    int init(qm_memory_t *m, qx_device *target, int x0, int y0)
    {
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
    void set_screen_phase(int x, int y)
    {
        for (qm_int_point &ph : pis.screen_phase)
            ph = {x, y};
    }
    void free()
    {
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
            std::atomic_ref<std::int32_t>(band_target->rc.ref_count)
                .fetch_sub(1, std::memory_order_acq_rel);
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
inline int draw_depth(const qx_device_clist *cdev, const path_playback &pp)
{
    return pp.draw != pp.band_target ? pp.draw->color_info.depth : cdev->color_info.depth;
}

// The patch-fill state that decomposes linear-colour triangles a band's
// target does not paint itself: made on first use for a target, released
// when the playback returns.
struct linear_fill_state {
    patch_fill_state_t pfs{};
    qx_device *dev = nullptr;
    qm_memory_t *mem = nullptr;
    patch_fill_state_t *for_target(qx_device *tdev)
    {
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
    void release()
    {
        if (dev != nullptr)
            term_patch_fill_state(&pfs);
        dev = nullptr;
    }
    ~linear_fill_state() { release(); }
};

// What play_segment answers for a point out of range: a bad command.
constexpr int bad_coordinate = 1;

// Class 0's colour maps (cmdop_misc with the map sub-kind b).
int play_misc_map(byte b, const byte **pp_, const byte *end, path_playback &pp, bool *bad);
// The graphics-state, clip, image and extended commands (class 13): 0, an
// error, or *bad set for a bad command; *ptdev is the device the drawing
// goes to (the clip accumulator while a clip is built).
int play_state_command(qx_device_clist *cdev, byte op, const byte **pp_, const byte *end,
                       path_playback &pp, playback_state &st, qx_device *target, qx_device **ptdev,
                       int x0, int y0, bool *bad);
// A path segment (class 14), in band coordinates: bad_coordinate for a
// point out of range.
int play_segment(byte op, const byte **pp_, path_playback &pp, const playback_state &st, int x0,
                 int y0);
// A trapezoid (cmdop_fill_trapezoid), in the drawing colour or in linear
// colour.
int play_trapezoid(const byte **pp_, const byte *end, path_playback &pp, qx_device *tdev, int x0,
                   int y0, linear_fill_state &lfs, bool *bad);
// Path drawing (the rest of class 15); the path is emptied afterwards.
int play_path_drawing(byte op, path_playback &pp, playback_state &st, qx_device *tdev, int x0,
                      int y0, bool *bad);

}  // namespace qx_clist_play
