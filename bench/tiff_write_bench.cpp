// TIFF page writers beside libtiff writing the same rows with the same
// compression: tiff24nc uncompressed, LZW and PackBits, and tiffg4, each on
// a letter page at 300 and 600 dpi with a few filled bands, written to a
// scratch file; the ratio is device time / libtiff time, each the best of the
// repeats (a G4 page takes milliseconds, so a mean on a busy machine is
// mostly the machine). Both sides write a new file each time: the scratch
// files are removed between the timings, so that neither pays for cutting
// back a large file an earlier case left.
//
//   tiff_write_bench [repeats [label]]   (a label such as "tiffg4" keeps the cases it starts)
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/lib_init.h"
#include "base/memory_heap.h"
#include "bench_page.h"
#include "bench_timing.h"
#include "devices/tiff_device.h"
#include "stream/iodev.h"

namespace {

// libtiff on its own: the same tags the devices set and the rows.
void tiff_peer(const char *name, const std::vector<byte> &rows, uint raster, int w, int h, int spp,
               int bps, int photometric, int compression, float dpi)
{
    TIFF *tif = TIFFOpen(name, "wl");
    if (tif == nullptr)
        return;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (uint32_t)w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (uint32_t)h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, (uint16_t)bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, (uint16_t)photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, (uint16_t)1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, (uint16_t)compression);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, (double)dpi);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, (double)dpi);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, (uint16_t)2);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                 TIFFDefaultStripSize(tif, (uint32_t)(1048576 / raster)));
    std::vector<byte> row(raster);
    for (int y = 0; y < h; ++y) {
        std::copy(rows.begin() + (std::ptrdiff_t)y * raster,
                  rows.begin() + (std::ptrdiff_t)(y + 1) * raster, row.begin());
        TIFFWriteScanline(tif, row.data(), (uint32_t)y, 0);
    }
    TIFFClose(tif);
}

}  // namespace

int main(int argc, char **argv)
{
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
    const char *only = argc > 2 ? argv[2] : nullptr;
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (heap == nullptr || qm_lib_init1(heap) < 0 || qm_iodev_init(heap) < 0)
        return 1;
    char dir[] = "/tmp/qm_tiff_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    const std::string out = std::string(dir) + "/page%d.tif", peer = std::string(dir) + "/peer.tif";
    struct bench_case {
        const qx_device_printer *proto;
        const char *label;
        std::uint16_t compression;
        bool fax;
    } cases[] = {{&qdev_tiff24nc_device, "tiff24nc none", QX_TIFF_COMPRESSION_NONE, false},
                 {&qdev_tiff24nc_device, "tiff24nc lzw", QX_TIFF_COMPRESSION_LZW, false},
                 {&qdev_tiff24nc_device, "tiff24nc pack", QX_TIFF_COMPRESSION_PACK, false},
                 {&qdev_tiffg4_device, "tiffg4 g4", QX_TIFF_COMPRESSION_G4, true}};
    std::printf("%-14s %4s %10s %10s %7s\n", "device", "dpi", "device s", "libtiff s", "ratio");
    for (int dpi : {300, 600}) {
        const int w = 85 * dpi / 10, h = 11 * dpi;
        for (const bench_case &c : cases) {
            if (only != nullptr && std::strncmp(c.label, only, std::strlen(only)) != 0)
                continue;
            qx_device_printer *pdev = bench_letter_printer(c.proto, dpi, out.c_str(), heap);
            if (pdev == nullptr)
                return 1;
            qx_device *dev = pdev;
            if (c.fax) {
                auto *t = static_cast<qx_device_tfax *>(dev);
                t->Compression = c.compression;
                t->AdjustWidth = 0;
            } else {
                static_cast<qx_device_tiff *>(dev)->Compression = c.compression;
            }
            if (qm_opendevice(dev) < 0)
                return 1;
            const std::vector<byte> rows = bench_banded_page(pdev);
            const uint raster = qx_device_raster(dev, false);
            double t_dev = 1e30, t_peer = 1e30;
            auto clear = [&] {
                for (const auto &e : std::filesystem::directory_iterator(dir))
                    std::filesystem::remove(e.path());
            };
            for (int r = 0; r < repeats; ++r) {
                int code = 0;
                clear();
                t_dev = std::min(t_dev, benchtiming::timed(
                                            [&] { code = dev->procs.output_page(dev, 1, true); }));
                if (code < 0)
                    return 1;
                clear();
                t_peer = std::min(t_peer, benchtiming::timed([&] {
                                      if (c.fax)
                                          tiff_peer(peer.c_str(), rows, raster, w, h, 1, 1, 0,
                                                    c.compression, (float)dpi);
                                      else
                                          tiff_peer(peer.c_str(), rows, raster, w, h, 3, 8, 2,
                                                    c.compression, (float)dpi);
                                  }));
            }
            std::printf("%-14s %4d %10.4f %10.4f %7.2f\n", c.label, dpi, t_dev, t_peer,
                        t_dev / t_peer);
            qm_closedevice(dev);
            qx_device_retain(dev, false);
        }
    }
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    qm_malloc_release(heap);
    return 0;
}
