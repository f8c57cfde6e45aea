// Banded against full-page rendering of the same page: a letter page of
// rectangles, text-like bitmaps and a colour image strip drawn on an RGB
// printer at 300 and 600 dpi, held as a full-page buffer, as a command list
// over scratch band files and over in-memory band files, then read back
// line by line as a printer driver does. Prints each time and the banded /
// full-page ratios, in one run.
//
//   clist_pages_bench [repeats]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/memory_heap.h"
#include "bench_timing.h"
#include "clist/clist_writer.h"
#include "config/iconf.h"
#include "device/prn_device.h"

namespace {

qx_color_index map_rgb(qx_device *, const qx_color_value cv[]) {
    return ((qx_color_index)(cv[0] >> 8) << 16) | ((cv[1] >> 8) << 8) | (cv[2] >> 8);
}
int map_rgb_back(qx_device *, qx_color_index c, qx_color_value rgb[3]) {
    rgb[0] = (qx_color_value)((c >> 16 & 0xff) * 257);
    rgb[1] = (qx_color_value)((c >> 8 & 0xff) * 257);
    rgb[2] = (qx_color_value)((c & 0xff) * 257);
    return 0;
}
int no_print(qx_device_printer *, FILE *) { return 0; }
const qx_device_procs procs = qdev_prn_procs(map_rgb, map_rgb_back);

enum class storage { full, file, memory };

double run(qm_memory_t *mem, int dpi, storage kind) {
    const qx_device_printer proto =
        qdev_prn_device_body(sizeof(qx_device_printer), &procs, "clistbench", 85, 110,
                             (float)dpi, (float)dpi, 0, 0, 0, 0, qx_dci_rgb(24, 255, 256),
                             no_print);
    qx_device *dev = nullptr;
    if (qm_copydevice(&dev, &proto, mem) < 0)
        std::exit(1);
    qx_device_printer *p = static_cast<qx_device_printer *>(dev);
    p->space_params.banding_type = kind == storage::full ? QX_BANDING_NEVER : QX_BANDING_ALWAYS;
    if (kind == storage::full)
        p->space_params.MaxBitmap = 1 << 30;
    if (qm_opendevice(p) < 0)
        std::exit(1);
    if (kind == storage::memory) {
        qx_device_clist *cdev = (qx_device_clist *)p;
        clist_close(cdev);
        clist_init_io_procs(cdev, true);
        if (clist_open(cdev) < 0)
            std::exit(1);
    }
    const int W = dev->width, H = dev->height, s = dpi / 75;
    std::vector<byte> glyph(8 * 24), strip((size_t)300 * s * 3 * 40 * s);
    for (size_t i = 0; i < glyph.size(); ++i)
        glyph[i] = (byte)(i * 73 + 5);
    for (size_t i = 0; i < strip.size(); ++i)
        strip[i] = (byte)(i * 13);
    const uint raster = qx_device_raster(p, false);
    std::vector<byte> line(raster);
    const double t = benchtiming::timed([&] {
        p->procs.fill_rectangle(p, 0, 0, W, H, 0xffffff);
        for (int i = 0; i < 400; ++i)
            p->procs.fill_rectangle(p, (i * 97) % W, (i * 61) % H, 40 * s, 12 * s,
                                    (qx_color_index)(i * 0x10307));
        for (int y = 40 * s; y + 24 < H - 40 * s; y += 30 * s)
            for (int x = 40 * s; x + 64 < W - 40 * s; x += 18 * s)
                p->procs.copy_mono(p, glyph.data(), 0, 8, qx_no_bitmap_id, x, y, 60, 24,
                                   qx_no_color_index, 0);
        p->procs.copy_color(p, strip.data(), 0, 300 * s * 3, qx_no_bitmap_id, 50 * s, 300 * s,
                            300 * s, 40 * s);
        for (int y = 0; y < H; ++y)
            qdev_prn_get_lines(p, y, 1, line.data(), raster, nullptr, nullptr, nullptr);
    });
    qm_closedevice(dev);
    qx_device_retain(dev, false);
    return t;
}

}  // namespace

int main(int argc, char **argv) {
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
    qm_malloc_memory_t *heap = qm_malloc_init();
    qm_config_lib_init(heap);
    std::printf("%-6s %10s %10s %10s %12s %12s\n", "dpi", "full s", "file s", "memory s",
                "file/full", "memory/full");
    for (int dpi : {300, 600}) {
        double best[3] = {1e9, 1e9, 1e9};
        for (int r = 0; r < repeats; ++r)
            for (int k = 0; k < 3; ++k) {
                const double t = run(heap, dpi, (storage)k);
                best[k] = t < best[k] ? t : best[k];
            }
        std::printf("%-6d %10.3f %10.3f %10.3f %12.2f %12.2f\n", dpi, best[0], best[1], best[2],
                    best[1] / best[0], best[2] / best[0]);
    }
    return 0;
}
