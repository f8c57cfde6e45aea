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
#include "clist/clist_reader.h"
#include "clist/clist_record.h"
#include "config/iconf.h"
#include "device/prn_device.h"
#include "support/pattern_page.h"

namespace {

qx_color_index map_none(qx_device *, const qx_color_value cv[]) { return cv[0]; }
int map_none_back(qx_device *, qx_color_index, qx_color_value rgb[3])
{
    rgb[0] = rgb[1] = rgb[2] = 0;
    return 0;
}
int no_print(qx_device_printer *, FILE *) { return 0; }
const qx_device_procs procs = qdev_prn_procs(map_none, map_none_back);
const qx_device_printer proto = qdev_prn_device_body(sizeof(qx_device_printer), &procs, "bandfuzz",
                                                     10, 10, 72, 72, 0, 0, 0, 0,
                                                     qx_dci_rgb(24, 255, 256), no_print);

constexpr int page_w = 64, page_h = 48;

struct World {
    qm_malloc_memory_t *heap = nullptr;
    qx_device_printer *band = nullptr, *target = nullptr, *recorder = nullptr;
    std::vector<byte> page;  // the recorded page's band data, then its padding
    std::size_t page_size = 0;

    qx_device_printer *make(int banding, int band_height, std::int32_t buffer_space = 0)
    {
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
    World()
    {
        heap = qm_malloc_init();
        qm_config_lib_init(heap);
        band = make(QX_BANDING_ALWAYS, 16);
        target = make(QX_BANDING_NEVER, 16);
        // One band for the whole page, with a small buffer: the large tile
        // goes in portions.
        recorder = make(QX_BANDING_ALWAYS, page_h, 30000);
        record();
    }

    void record()
    {
        qx_device *dev = recorder;
        const qm_fixed_edge left = {{int2fixed(1), 0}, {int2fixed(5), int2fixed(page_h)}},
                            right = {{int2fixed(62), 0}, {int2fixed(50), int2fixed(page_h)}};
        auto fill_with = [&](const qx_device_color &dc) {
            return dev->procs.fill_trapezoid(dev, &left, &right, int2fixed(2),
                                             int2fixed(page_h - 3), false, &dc, qm_lop_default);
        };
        dev->procs.fill_rectangle(dev, 0, 0, page_w, page_h, 0);
        dev->procs.fill_rectangle(dev, 3, 4, 20, 9, 0x123456);
        // What the recorded colours refer to lives until the page is read.
        PatternColourPage colours;
        if (colours.draw(heap, target, fill_with) < 0)
            return;
        qx_device_clist *cdev = (qx_device_clist *)recorder;
        if (clist_close_writer_and_init_reader(cdev) >= 0 &&
            clist_read_band_data(cdev, 0, 0, &page) >= 0 && page.size() > clist_band_data_pad)
            page_size = page.size() - clist_band_data_pad;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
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
