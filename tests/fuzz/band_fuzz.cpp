// Band data played back into a full-page device. The first byte of the
// input says what the rest is: when it is even, the command bytes of one
// band, given to the band player of a banded 24-bit printer; when it is
// odd, changes to a page recorded at start-up that holds pattern colours
// (raster tiles with and without a mask, one large enough to go in several
// portions, a tile recorded as a command list, tiles sent again by id) and
// halftoned colours with their halftone, each drawn: every three bytes put
// the third at the position the first two give (low byte first, modulo the
// page's size). Either way the target is a full-page printer of the same
// size. Bad commands, truncated operands and data past the end are expected
// errors; only crashes, hangs and sanitizer reports count.
#include <cstdint>
#include <vector>

#include "base/memory_heap.h"
#include "clist/clist_device.h"
#include "clist/clist_record.h"
#include "config/iconf.h"
#include "device/prn_device.h"
#include "gfx/gstate_parts.h"
#include "halftone/dc_halftone.h"
#include "halftone/ht_order.h"
#include "halftone/pattern_cache.h"

namespace {

qx_color_index map_none(qx_device *, const qx_color_value cv[]) { return cv[0]; }
int map_none_back(qx_device *, qx_color_index, qx_color_value rgb[3]) {
    rgb[0] = rgb[1] = rgb[2] = 0;
    return 0;
}
int no_print(qx_device_printer *, FILE *) { return 0; }
const qx_device_procs procs = qdev_prn_procs(map_none, map_none_back);
const qx_device_printer proto =
    qdev_prn_device_body(sizeof(qx_device_printer), &procs, "bandfuzz", 10, 10, 72, 72, 0, 0, 0,
                         0, qx_dci_rgb(24, 255, 256), no_print);

constexpr int page_w = 64, page_h = 48;

struct World {
    qm_malloc_memory_t *heap = nullptr;
    qx_device_printer *band = nullptr, *target = nullptr, *recorder = nullptr;
    std::vector<byte> page;  // the recorded page's band data, then its padding
    std::size_t page_size = 0;
    // What the recorded colours refer to while they are written.
    std::vector<byte> tile_bits, tile_mask;
    qx_ht_order_component ht_comps[3] = {};
    qx_device_halftone dht{};

    qx_device_printer *make(int banding, int band_height, std::int32_t buffer_space = 0) {
        qx_device *dev = nullptr;
        qm_copydevice(&dev, &proto, heap);
        qx_device_set_width_height(dev, page_w, page_h);
        qx_device_printer *p = static_cast<qx_device_printer *>(dev);
        p->space_params.banding_type = banding;
        p->space_params.band.BandHeight = band_height;
        if (buffer_space != 0)
            p->space_params.BufferSpace = buffer_space;
        qm_opendevice(p);
        return p;
    }
    World() {
        heap = qm_malloc_init();
        qm_config_lib_init(heap);
        band = make(QX_BANDING_ALWAYS, 16);
        target = make(QX_BANDING_NEVER, 16);
        // One band for the whole page, with a small buffer: the large tile
        // goes in portions.
        recorder = make(QX_BANDING_ALWAYS, page_h, 30000);
        record();
    }

    void raster_tile(qx_color_tile *t, std::uint32_t id, int w, int h, bool masked) {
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
        if (masked) {
            t->tmask = t->tbits;
            t->tmask.data = tile_mask.data();
            t->tmask.raster = 16;
        }
        t->is_simple = !masked;
    }
    static qx_device_color pattern_color(qx_color_tile *t, int px, int py) {
        qx_device_color dc{};
        dc.type = &qx_dc_pattern;
        dc.colors.pattern.p_tile = t;
        dc.mask.id = t->id;
        dc.phase = {px, py};
        return dc;
    }

    void record() {
        qx_device *dev = recorder;
        const qm_fixed_edge left = {{int2fixed(1), 0}, {int2fixed(5), int2fixed(page_h)}},
                            right = {{int2fixed(62), 0}, {int2fixed(50), int2fixed(page_h)}};
        auto fill_with = [&](const qx_device_color &dc) {
            dev->procs.fill_trapezoid(dev, &left, &right, int2fixed(2), int2fixed(page_h - 3),
                                      false, &dc, qm_lop_default);
        };
        dev->procs.fill_rectangle(dev, 0, 0, page_w, page_h, 0);
        dev->procs.fill_rectangle(dev, 3, 4, 20, 9, 0x123456);
        tile_bits.resize(80 * 3 * 80);
        tile_mask.resize(16 * 80);
        for (std::size_t i = 0; i < tile_bits.size(); ++i)
            tile_bits[i] = (byte)(i * 71 + 5);
        for (std::size_t i = 0; i < tile_mask.size(); ++i)
            tile_mask[i] = (byte)(i * 13 + 0x5a);
        qx_color_tile masked, simple, big, listed{};
        raster_tile(&masked, 4101, 5, 4, true);
        raster_tile(&simple, 4102, 6, 3, false);
        raster_tile(&big, 4103, 80, 80, true);
        // A tile recorded as a command list: rectangles and a bitmap.
        qm_clist_band_storage_init(heap);
        const qx_band_storage_procs *bs = qx_band_storage(heap);
        qx_device *list = qx_pattern_clist_alloc_copy(heap, 7, 6, target, "band_fuzz");
        if (bs != nullptr && list != nullptr && qm_opendevice(list) >= 0) {
            list->procs.fill_rectangle(list, 0, 0, 4, 3, 0x204060);
            list->procs.fill_rectangle(list, 3, 2, 4, 4, 0xa0c0e0);
            list->procs.copy_mono(list, tile_mask.data(), 0, 2, qx_no_bitmap_id, 0, 3, 7, 3,
                                  qx_no_color_index, 0x302010);
            if (bs->close_writer_and_init_reader((qx_device_clist *)list) >= 0) {
                listed.id = 4104;
                listed.depth = 24;
                listed.step_matrix = {9, 0, 0, 7, 0, 0};
                listed.bbox = {{0, 0}, {7, 6}};
                listed.cdev = list;
            }
        }
        for (qx_color_tile *t : {&masked, &simple, &big, &listed}) {
            if (t->id == 0)
                continue;
            fill_with(pattern_color(t, 2, 1));
            fill_with(pattern_color(t, 5, 3));
        }
        // Again after another colour: the tile's id alone.
        for (qx_color_tile *t : {&masked, &listed}) {
            if (t->id == 0)
                continue;
            qx_device_color gray{};
            set_nonclient_dev_color(&gray, 0x808080);
            fill_with(gray);
            fill_with(pattern_color(t, 2, 1));
        }
        // Halftoned colours with a halftone of three 4 x 4 orders.
        for (int i = 0; i < 3; ++i) {
            byte th[16];
            for (int k = 0; k < 16; ++k)
                th[k] = (byte)((k * 7 + i * 3) % 16 * 16 + 8);
            qx_ht_order &o = ht_comps[i].corder;
            o.params.M = o.params.M1 = 4;
            o.params.R = o.params.R1 = 1;
            qx_ht_alloc_threshold_order(&o, 4, 4, 17, heap);
            qx_ht_construct_threshold_order(&o, th);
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
        fill_with(hb);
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
        fill_with(hc);
        qx_device_clist *cdev = (qx_device_clist *)recorder;
        if (clist_close_writer_and_init_reader(cdev) >= 0 &&
            clist_read_band_data(cdev, 0, 0, &page) >= 0 && page.size() > clist_band_data_pad)
            page_size = page.size() - clist_band_data_pad;
        // The page holds copies of everything now.
        for (qx_ht_order_component &c : ht_comps)
            qx_ht_order_release(&c.corder, heap, true);
        if (list != nullptr) {
            rc_increment(list);
            qm_closedevice(list);
            rc_decrement(list, "band_fuzz");
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World world;
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0 || world.page_size == 0) {
        std::vector<byte> bytes(data + 1, data + size);
        bytes.resize(size - 1 + clist_band_data_pad, 0);
        clist_playback_band_data((qx_device_clist *)world.band, bytes.data(), size - 1,
                                 world.target, 0, 16);
        return 0;
    }
    std::vector<byte> page = world.page;
    for (std::size_t i = 1; i + 3 <= size; i += 3)
        page[(data[i] | (std::size_t)data[i + 1] << 8) % world.page_size] = data[i + 2];
    clist_playback_band_data((qx_device_clist *)world.recorder, page.data(), world.page_size,
                             world.target, 0, 0);
    return 0;
}
