// Pattern colours and halftoned colours for a page of band data: raster
// tiles with and without a mask (one of 80 x 80, large enough to go in
// several portions through a small command buffer), a tile recorded as a
// command list, each drawn at two phases and two of them again by id after
// another colour; then a binary and a coloured halftoned colour with a
// halftone of three 4 x 4 threshold orders. The band tests and the band
// fuzzer record them; everything a recorded colour refers to lives here
// until the page has been read.
#pragma once

#include <cstdint>
#include <vector>

#include "base/errors.h"
#include "base/memory_heap.h"
#include "clist/clist_device.h"
#include "clist/clist_record.h"
#include "gfx/gstate_parts.h"
#include "halftone/dc_halftone.h"
#include "halftone/ht_order.h"
#include "halftone/pattern_cache.h"

struct PatternColourPage {
    std::vector<byte> tile_bits, tile_mask;
    qx_color_tile masked{}, simple{}, big{}, listed{};
    qx_device *list = nullptr;  // the command-list tile's device, one count held
    qx_ht_order_component ht_comps[3]{};
    qx_device_halftone dht{};
    qm_memory_t *mem = nullptr;

    static qx_device_color pattern_color(qx_color_tile *t, int px, int py)
    {
        qx_device_color dc{};
        dc.type = &qx_dc_pattern;
        dc.colors.pattern.p_tile = t;
        dc.mask.id = t->id;
        dc.phase = {px, py};
        return dc;
    }

    // Fills every colour with `fill` (a device colour to a code); `like` is
    // the device the command-list tile is made for. Returns the first error.
    template <class Fill>
    int draw(qm_memory_t *memory, qx_device *like, Fill fill)
    {
        mem = memory;
        tile_bits.resize(80 * 3 * 80);
        tile_mask.resize(16 * 80);
        for (std::size_t i = 0; i < tile_bits.size(); ++i)
            tile_bits[i] = (byte)(i * 71 + 5);
        for (std::size_t i = 0; i < tile_mask.size(); ++i)
            tile_mask[i] = (byte)(i * 13 + 0x5a);
        raster_tile(&masked, 4101, 5, 4, true);
        raster_tile(&simple, 4102, 6, 3, false);
        raster_tile(&big, 4103, 80, 80, true);
        int code = command_list_tile(like);
        if (code < 0)
            return code;
        for (qx_color_tile *t : {&masked, &simple, &big, &listed}) {
            if ((code = fill(pattern_color(t, 2, 1))) < 0 ||
                (code = fill(pattern_color(t, 5, 3))) < 0)  // another phase
                return code;
        }
        // Again after another colour: the band has the tile, so its id alone goes.
        for (qx_color_tile *t : {&masked, &listed}) {
            qx_device_color gray{};
            set_nonclient_dev_color(&gray, 0x808080);
            if ((code = fill(gray)) < 0 || (code = fill(pattern_color(t, 2, 1))) < 0)
                return code;
        }
        for (int i = 0; i < 3; ++i) {
            byte th[16];
            for (int k = 0; k < 16; ++k)
                th[k] = (byte)((k * 7 + i * 3) % 16 * 16 + 8);
            qx_ht_order &o = ht_comps[i].corder;
            o.params.M = o.params.M1 = 4;
            o.params.R = o.params.R1 = 1;
            if ((code = qx_ht_alloc_threshold_order(&o, 4, 4, 17, mem)) < 0 ||
                (code = qx_ht_construct_threshold_order(&o, th)) < 0)
                return code;
            ht_comps[i].comp_number = i;
        }
        dht.id = 4105;
        dht.components = ht_comps;
        dht.num_comp = dht.num_dev_comp = 3;
        dht.lcm_width = dht.lcm_height = 4;
        qx_device_color hb{};
        hb.type = &qx_dc_type_data_ht_binary;
        hb.colors.binary.b_ht = &dht;
        hb.colors.binary.color[0] = 0x102030;
        hb.colors.binary.color[1] = 0xf0e0d0;
        hb.colors.binary.b_level = 9;
        hb.colors.binary.b_index = 1;
        if ((code = fill(hb)) < 0)
            return code;
        qx_device_color hc{};
        hc.type = &qx_dc_type_data_ht_colored;
        hc.colors.colored.c_ht = &dht;
        hc.colors.colored.num_components = 3;
        hc.colors.colored.alpha = 0xffff;
        const int base[3] = {12, 200, 90}, level[3] = {3, 0, 16};
        for (int i = 0; i < 3; ++i) {
            hc.colors.colored.c_base[i] = (byte)base[i];
            hc.colors.colored.c_level[i] = (uint)level[i];
        }
        qx_complete_halftone(&hc, 3, &dht);
        return fill(hc);
    }

    // The halftone orders and the command-list tile's device.
    void release()
    {
        if (mem == nullptr)
            return;
        for (qx_ht_order_component &c : ht_comps)
            qx_ht_order_release(&c.corder, mem, true);
        if (list != nullptr) {
            qm_closedevice(list);
            rc_decrement(list, "PatternColourPage");
            list = nullptr;
        }
        mem = nullptr;
    }
    ~PatternColourPage() { release(); }

  private:
    void raster_tile(qx_color_tile *t, std::uint32_t id, int w, int h, bool masked_tile)
    {
        *t = {};
        t->id = id;
        t->depth = 24;
        t->step_matrix = {(float)w + 3, 0, 0, (float)h + 2, 0, 0};
        t->bbox = {{0, 0}, {(double)w, (double)h}};
        t->tbits.data = tile_bits.data();
        t->tbits.raster = (uint)w * 3;
        t->tbits.size = {w, h};
        t->tbits.rep_width = (std::uint16_t)w;
        t->tbits.rep_height = (std::uint16_t)h;
        if (masked_tile) {
            t->tmask = t->tbits;
            t->tmask.data = tile_mask.data();
            t->tmask.raster = 16;
        }
        t->is_simple = !masked_tile;
    }

    // A tile recorded as a command list: rectangles and a bitmap.
    int command_list_tile(qx_device *like)
    {
        int code = qm_clist_band_storage_init(mem);
        if (code < 0)
            return code;
        const qx_band_storage_procs *bs = qx_band_storage(mem);
        if (bs == nullptr)
            return qm_error_unregistered;
        list = qx_pattern_clist_alloc_copy(mem, 7, 6, like, "PatternColourPage");
        if (list == nullptr)
            return qm_error_VMerror;
        if ((code = qm_opendevice(list)) < 0)
            return code;
        rc_increment(list);  // closing lets go of the open device's count
        if ((code = list->procs.fill_rectangle(list, 0, 0, 4, 3, 0x204060)) < 0 ||
            (code = list->procs.fill_rectangle(list, 3, 2, 4, 4, 0xa0c0e0)) < 0 ||
            (code = list->procs.copy_mono(list, tile_mask.data(), 0, 2, qx_no_bitmap_id, 0, 3, 7, 3,
                                          qx_no_color_index, 0x302010)) < 0 ||
            (code = bs->close_writer_and_init_reader((qx_device_clist *)list)) < 0)
            return code;
        listed = {};
        listed.id = 4104;
        listed.depth = 24;
        listed.step_matrix = {9, 0, 0, 7, 0, 0};
        listed.bbox = {{0, 0}, {7, 6}};
        listed.cdev = list;
        return 0;
    }
};
