// Throughput of the image pipeline: an 8-bit gray 1000 x 1000 image drawn
// through the default ImageType 1 enumerator at 1x, 0.5x and 3x, upright
// (portrait), turned a quarter (landscape) and turned 30 degrees (skewed), on
// an 8-bit gray memory device (the run road), and the thresholded road on a
// 1-bit memory device with a 16 x 16 threshold halftone. Each case reports
// source megapixels per second and the ratio to memcpy of the same image
// bytes measured in the same run.
//
//   image_bench [seconds-per-case]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/memory_heap.h"
#include "bench_halftone.h"
#include "bench_timing.h"
#include "color/color_space.h"
#include "color/icc_profile.h"
#include "config/iconf.h"
#include "device/mem_device.h"
#include "gfx/gstate.h"
#include "gfx/gstate_parts.h"
#include "halftone/dc_halftone.h"
#include "halftone/halftone_parts.h"
#include "halftone/ht_order.h"
#include "image/image_enum_default.h"
#include "image/image_type1.h"
#include "stream/iodev.h"

namespace {

constexpr int W = 1000, H = 1000;

// Runs f until at least `seconds` have passed; calls per second.
template <class F>
double rate(double seconds, F f)
{
    long calls = 0;
    const double t0 = benchtiming::now();
    double elapsed = 0;
    do {
        f();
        ++calls;
        elapsed = benchtiming::now() - t0;
    } while (elapsed < seconds);
    return (double)calls / elapsed;
}

volatile byte sink;

// One 16 x 16 order of 256 levels (a dispersed pattern).
int install_halftone(qm_state *pgs, qm_memory_t *mem)
{
    std::vector<byte> t(256);
    for (int i = 0; i < 256; ++i)
        t[i] = (byte)(1 + (i * 97) % 256 * 254 / 255);
    return benchhalftone::install(pgs, mem, 1, 16, t);
}

// Draws the whole image once; the render procedure it took through *render.
int draw(qx_device *dev, qm_state *pgs, const qm_image1_t &im, const qm_matrix &m,
         const std::vector<byte> &data, image_render_proc **render)
{
    qx_device_color black;
    set_nonclient_dev_color(&black, 0);
    qx_image_enum_common_t *info = nullptr;
    int code = qx_begin_image1(dev, pgs, &m, &im, nullptr, &black, nullptr, pgs->memory, &info);
    if (code < 0)
        return code;
    *render = static_cast<qx_image_enum *>(info)->render;
    const qx_image_plane_t plane{data.data(), 0, (uint)W};
    int used = 0;
    code = qx_image1_plane_data(info, &plane, H, &used);
    const int end = qx_image_end(info, true);
    return code < 0 ? code : end;
}

struct Case {
    const char *name;
    double scale;
    double degrees;
};

}  // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (heap == nullptr || qm_config_lib_init(heap) < 0 || qm_iodev_init(heap) < 0) {
        std::printf("cannot initialise the library\n");
        return 1;
    }
    qm_state *pgs = qm_state_alloc(heap);
    if (pgs == nullptr || qmicc_init_iccmanager(pgs) < 0) {
        std::printf("cannot make a graphics state with its ICC manager\n");
        return 1;
    }
    // An installed gray space carries the default gray profile.
    int code = qm_setcmykcolor(pgs, 0, 0, 0, 0);
    if (code >= 0)
        code = qm_setgray(pgs, 0);
    if (code < 0) {
        std::printf("cannot install a gray space: %d\n", code);
        return 1;
    }
    qm_color_space *gray = pgs->color[0].color_space;

    // A smooth ramp with runs of 4 equal samples.
    std::vector<byte> data((size_t)W * H), copy(data.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            data[(size_t)y * W + x] = (byte)((x / 4 + y / 4) & 0xff);
    const double memcpy_rate = rate(seconds, [&] {
        std::memcpy(copy.data(), data.data(), data.size());
        sink = copy[data.size() / 2];
    });
    const double memcpy_mpx = memcpy_rate * (double)data.size() / 1e6;

    qm_image1_t im;
    std::memset(static_cast<void *>(&im), 0, sizeof im);
    qm_image_t_init_adjust(&im, gray, false);
    im.Width = W;
    im.Height = H;
    im.BitsPerComponent = 8;
    im.ImageMatrix = qm_matrix{1, 0, 0, 1, 0, 0};

    std::printf("%dx%d 8-bit gray image, %.2f s per case; memcpy %.0f MB/s\n", W, H, seconds,
                memcpy_mpx);
    std::printf("%-32s %10s %9s\n", "case", "Mpx/s", "ratio");
    const Case cases[] = {{"portrait 1x", 1, 0},           {"portrait 0.5x", 0.5, 0},
                          {"portrait 3x", 3, 0},           {"landscape 1x", 1, 90},
                          {"landscape 0.5x", 0.5, 90},     {"landscape 3x", 3, 90},
                          {"skewed 30 degrees 1x", 1, 30}, {"skewed 30 degrees 0.5x", 0.5, 30},
                          {"skewed 30 degrees 3x", 3, 30}};
    for (int road = 0; road < 2; ++road) {
        const int depth = road == 0 ? 8 : 1;
        const int size = 4200;
        qx_device_memory dev{};
        qm_make_mem_device(&dev, qdev_mem_device_for_bits(depth), heap, -1, nullptr);
        dev.width = dev.height = size;
        dev.bitmap_memory = heap;
        if (qm_opendevice(&dev) < 0 || (road == 1 && install_halftone(pgs, heap) < 0)) {
            std::printf("cannot set up the %d-bit device\n", depth);
            return 1;
        }
        qx_set_cmap_procs(pgs, &dev);
        for (const Case &c : cases) {
            if (road == 1 && c.degrees == 30)
                continue;  // the thresholded road is portrait and landscape only
            const double a = c.degrees * M_PI / 180, s = c.scale;
            const float ca = (float)(std::cos(a) * s), sa = (float)(std::sin(a) * s);
            // Image x along (cos, sin), rows along (-sin, cos), kept on the device.
            const float tx = (float)(sa > 0 ? sa * H + 4 : 4);
            const qm_matrix m{c.degrees == 90 ? 0.0f : ca,
                              c.degrees == 90 ? (float)s : sa,
                              c.degrees == 90 ? -(float)s : -sa,
                              c.degrees == 90 ? 0.0f : ca,
                              tx,
                              4};
            image_render_proc *render = nullptr;
            int code = 0;
            const double r = rate(seconds, [&] { code |= draw(&dev, pgs, im, m, data, &render); });
            if (code < 0) {
                std::printf("%s: error %d\n", c.name, code);
                return 1;
            }
            const double mpx = r * W * H / 1e6;
            char name[64];
            std::snprintf(name, sizeof name, "%s%s", road == 0 ? "8-bit, " : "1-bit thresholded, ",
                          c.name);
            std::printf("%-32s %10.1f %9.5f%s\n", name, mpx, mpx / memcpy_mpx,
                        road == 1 && render != image_render_mono_ht ? "  (run road!)" : "");
        }
        qx_device_free_local(&dev);
    }
    qm_state_free(pgs);
    qm_malloc_release(heap);
    return 0;
}
