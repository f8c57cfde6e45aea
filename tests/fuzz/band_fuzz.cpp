// Band data played back into a full-page device: the input is the command
// bytes of one band, given to the band player of a banded 24-bit printer
// with a full-page printer of the same size as its target. Bad commands,
// truncated operands and data past the end are expected errors; only
// crashes, hangs and sanitizer reports count.
#include <cstdint>
#include <vector>

#include "base/memory_heap.h"
#include "clist/clist_record.h"
#include "config/iconf.h"
#include "device/prn_device.h"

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

struct World {
    qm_malloc_memory_t *heap = nullptr;
    qx_device_printer *band = nullptr, *target = nullptr;
    qx_device_printer *make(int banding) {
        qx_device *dev = nullptr;
        qm_copydevice(&dev, &proto, heap);
        qx_device_set_width_height(dev, 64, 48);
        qx_device_printer *p = static_cast<qx_device_printer *>(dev);
        p->space_params.banding_type = banding;
        p->space_params.band.BandHeight = 16;
        qm_opendevice(p);
        return p;
    }
    World() {
        heap = qm_malloc_init();
        qm_config_lib_init(heap);
        band = make(QX_BANDING_ALWAYS);
        target = make(QX_BANDING_NEVER);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static World world;
    std::vector<byte> bytes(data, data + size);
    bytes.resize(size + clist_band_data_pad, 0);
    clist_playback_band_data((qx_device_clist *)world.band, bytes.data(), size, world.target, 0,
                             16);
    return 0;
}
