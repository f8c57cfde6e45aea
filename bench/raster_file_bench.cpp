// Page writers beside the plain library calls on the same rows: png16m and
// pnggray against libpng writing the rows directly, jpeg against libjpeg
// compressing them at the same (default) quality, bmp16m, pcx24b, sgirgb and
// psrgb against fwrite of the raw rows. Each page is a letter page at 300 and 600 dpi with a few
// filled bands, written to a scratch file; the ratio is device / peer time.
//
//   raster_file_bench [repeats]
#include <cstdio>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/lib_init.h"
#include "base/memory_heap.h"
#include "bench_page.h"
#include "bench_timing.h"
#include "devices/raster_file.h"
#include "stream/iodev.h"

namespace {

// libpng writing the page's rows itself, as the peer of the PNG devices.
void png_peer(const char *name, const std::vector<byte> &rows, int w, int h, int channels)
{
    FILE *f = std::fopen(name, "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, w, h, 8, channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < h; ++y)
            png_write_row(png, const_cast<byte *>(rows.data()) + (size_t)y * w * channels);
        png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// libjpeg compressing the RGB rows at its default quality, as the JPEG
// device does with neither JPEGQ nor QFactor set.
void jpeg_peer(const char *name, const std::vector<byte> &rows, int w, int h)
{
    FILE *f = std::fopen(name, "wb");
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = (JDIMENSION)w;
    cinfo.image_height = (JDIMENSION)h;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = const_cast<byte *>(rows.data()) + (size_t)cinfo.next_scanline * w * 3;
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
}

void fwrite_peer(const char *name, const std::vector<byte> &rows)
{
    FILE *f = std::fopen(name, "wb");
    std::fwrite(rows.data(), 1, rows.size(), f);
    std::fclose(f);
}

}  // namespace

int main(int argc, char **argv)
{
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (heap == nullptr || qm_lib_init1(heap) < 0 || qm_iodev_init(heap) < 0)
        return 1;
    char dir[] = "/tmp/qm_raster_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    const std::string out = std::string(dir) + "/page%d", peer = std::string(dir) + "/peer";
    enum peer_kind { PNG, JPEG, FWRITE };
    struct {
        const qx_device_printer *proto;
        int channels;
        peer_kind peer;
    } cases[] = {{&qdev_png16m_device, 3, PNG},    {&qdev_pnggray_device, 1, PNG},
                 {&qdev_jpeg_device, 3, JPEG},     {&qdev_bmp16m_device, 3, FWRITE},
                 {&qdev_pcx24b_device, 3, FWRITE}, {&qdev_sgirgb_device, 3, FWRITE},
                 {&qdev_psrgb_device, 3, FWRITE}};
    std::printf("%-8s %4s %10s %10s %7s\n", "device", "dpi", "device s", "peer s", "ratio");
    for (int dpi : {300, 600}) {
        const int w = 85 * dpi / 10, h = 11 * dpi;
        for (auto &c : cases) {
            qx_device_printer *pdev = bench_letter_printer(c.proto, dpi, out.c_str(), heap);
            if (pdev == nullptr || qm_opendevice(pdev) < 0)
                return 1;
            qx_device *dev = pdev;
            const std::vector<byte> rows = bench_banded_page(pdev);
            double t_dev = 0, t_peer = 0;
            for (int r = 0; r < repeats; ++r) {
                int code = 0;
                t_dev += benchtiming::timed([&] { code = dev->procs.output_page(dev, 1, true); });
                if (code < 0)
                    return 1;
                t_peer += benchtiming::timed([&] {
                    if (c.peer == PNG)
                        png_peer(peer.c_str(), rows, w, h, c.channels);
                    else if (c.peer == JPEG)
                        jpeg_peer(peer.c_str(), rows, w, h);
                    else
                        fwrite_peer(peer.c_str(), rows);
                });
            }
            std::printf("%-8s %4d %10.4f %10.4f %7.2f\n", c.proto->dname, dpi, t_dev / repeats,
                        t_peer / repeats, t_dev / t_peer);
            qm_closedevice(dev);
            qx_device_retain(dev, false);
        }
    }
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    qm_malloc_release(heap);
    return 0;
}
