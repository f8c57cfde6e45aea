// Throughput of the image operators: a 600-dpi letter page (5100 x 6600
// samples) of 8-bit gray and of 24-bit RGB drawn by `image` and `colorimage`
// in the real qm from a procedure, a file and a string source, each sample
// one device pixel of a pgmraw or ppmraw page. Each figure is megabytes of
// samples per second beside, in the same run, memcpy of the same bytes and
// the library's ImageType 1 enumerator fed the whole image directly on a
// memory device of the page's size and depth.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BENCH=ON -DQM_TESTS=OFF
//   ninja -C build/bench image_ops_bench qm && build/bench/bench/image_ops_bench [qm] [runs]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/memory_heap.h"
#include "bench_timing.h"
#include "color/color_space.h"
#include "color/icc_profile.h"
#include "config/iconf.h"
#include "device/mem_device.h"
#include "gfx/gstate.h"
#include "image/image_enum_default.h"
#include "image/image_type1.h"
#include "stream/iodev.h"

#ifndef QM_BINARY
#define QM_BINARY "qm"
#endif

namespace {

constexpr int W = 5100, H = 6600;

volatile byte sink;

// A ramp with runs of four equal samples, n components.
std::vector<byte> page_data(int n)
{
    std::vector<byte> data((size_t)W * H * n);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int k = 0; k < n; ++k)
                data[((size_t)y * W + x) * n + k] = (byte)((x / 4 * (k + 1) + y / 4) & 0xff);
    return data;
}

// Seconds of the fastest of `runs` calls of f.
template <class F>
double best(int runs, F f)
{
    double t = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double s = benchtiming::timed(f);
        if (s < t)
            t = s;
    }
    return t;
}

double memcpy_seconds(const std::vector<byte> &data, int runs)
{
    std::vector<byte> copy(data.size());
    return best(runs, [&] {
        std::memcpy(copy.data(), data.data(), data.size());
        sink = copy[data.size() / 2];
    });
}

// The whole image through qx_begin_image1 on a memory device of the page.
double library_seconds(qm_memory_t *heap, int n, const std::vector<byte> &data, int runs)
{
    qm_state *pgs = qm_state_alloc(heap);
    if (pgs == nullptr || qmicc_init_iccmanager(pgs) < 0)
        return -1;
    qx_device_memory dev{};
    qm_make_mem_device(&dev, qdev_mem_device_for_bits(n * 8), heap, -1, nullptr);
    dev.width = W;
    dev.height = H;
    dev.bitmap_memory = heap;
    if (qm_opendevice(&dev) < 0 || qmicc_init_device_profile_pis(pgs, &dev) < 0)
        return -1;
    qx_set_cmap_procs(pgs, &dev);
    if ((n == 1 ? qm_setgray(pgs, 0) : qm_setrgbcolor(pgs, 0, 0, 0)) < 0)
        return -1;
    qm_image1_t im;
    std::memset(static_cast<void *>(&im), 0, sizeof im);
    qm_image_t_init_adjust(&im, pgs->color[0].color_space, false);
    im.Width = W;
    im.Height = H;
    im.BitsPerComponent = 8;
    im.ImageMatrix = qm_matrix{1, 0, 0, 1, 0, 0};
    const qm_matrix m{1, 0, 0, 1, 0, 0};
    int code = 0;
    const double t = best(runs, [&] {
        qx_device_color black;
        set_nonclient_dev_color(&black, 0);
        qx_image_enum_common_t *info = nullptr;
        int c = qx_begin_image1(&dev, pgs, &m, &im, nullptr, &black, nullptr, pgs->memory, &info);
        if (c >= 0) {
            const qx_image_plane_t plane{data.data(), 0, (uint)(W * n)};
            int used = 0;
            c = qx_image1_plane_data(info, &plane, H, &used);
            const int end = qx_image_end(info, true);
            if (c >= 0)
                c = end;
        }
        if (c < 0)
            code = c;
    });
    qx_device_free_local(&dev);
    qm_state_free(pgs);
    return code < 0 ? -1 : t;
}

// The PostScript program drawing the page from one source kind; it prints
// the milliseconds of each of `runs` images.
std::string program(int n, const char *kind, const std::string &file, int runs)
{
    std::string p = "/W " + std::to_string(W) + " def /H " + std::to_string(H) + " def\n";
    p += "/row W " + std::to_string(n) + " mul string def\n";
    // Rows as the data file holds them, so each kind draws the same page.
    p += "/f (" + file + ") (r) file def\n";
    p += "72 600 div dup scale\n";
    p += std::to_string(runs) + " {\n";
    const std::string tail = n == 1 ? " image" : " false 3 colorimage";
    if (std::strcmp(kind, "procedure") == 0)
        p += "  f 0 setfileposition\n  realtime W H 8 [1 0 0 1 0 0] { f row readstring pop }" +
             tail + "\n";
    else if (std::strcmp(kind, "file") == 0)
        p += "  f 0 setfileposition\n  realtime W H 8 [1 0 0 1 0 0] f" + tail + "\n";
    else
        p += "  f 0 setfileposition f row readstring pop pop\n  realtime W H 8 [1 0 0 1 0 0] row" +
             tail + "\n";
    p += "  realtime exch sub = flush\n} repeat\n";
    return p;
}

// Seconds of the fastest image qm reported, or -1.
double qm_seconds(const std::string &qm, int n, const char *kind, const std::string &data_file,
                  const std::string &ps_file, int runs)
{
    FILE *f = std::fopen(ps_file.c_str(), "w");
    if (f == nullptr)
        return -1;
    const std::string text = program(n, kind, data_file, runs);
    std::fputs(text.c_str(), f);
    std::fclose(f);
    const std::string cmd = qm + " -q -dNOPAUSE -dBATCH -dNOSAFER -dMaxBitmap=400000000 -r600 -g" +
                            std::to_string(W) + "x" + std::to_string(H) +
                            " -sDEVICE=" + (n == 1 ? "pgmraw" : "ppmraw") +
                            " -sOutputFile=/dev/null " + ps_file;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return -1;
    double ms = 1e30;
    char line[256];
    int got = 0;
    while (std::fgets(line, sizeof line, p) != nullptr) {
        char *end = nullptr;
        const double v = std::strtod(line, &end);
        if (end != line) {
            ++got;
            if (v < ms)
                ms = v;
        } else {
            std::fputs(line, stderr);
        }
    }
    const int rc = pclose(p);
    return rc != 0 || got == 0 ? -1 : (ms < 1 ? 1 : ms) / 1000.0;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string qm = argc > 1 ? argv[1] : QM_BINARY;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (heap == nullptr || qm_config_lib_init(heap) < 0 || qm_iodev_init(heap) < 0) {
        std::printf("cannot initialise the library\n");
        return 1;
    }
    char dir[] = "/tmp/image_ops_benchXXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::printf("cannot make a scratch directory\n");
        return 1;
    }
    const std::string data_file = std::string(dir) + "/data",
                      ps_file = std::string(dir) + "/page.ps";
    std::printf("%dx%d 8-bit samples (600 dpi letter), best of %d\n", W, H, runs);
    std::printf("%-24s %9s %11s %9s %11s %9s\n", "case", "MB/s", "memcpy MB/s", "ratio",
                "library MB/s", "ratio");
    int status = 0;
    for (const int n : {1, 3}) {
        const std::vector<byte> data = page_data(n);
        FILE *f = std::fopen(data_file.c_str(), "wb");
        if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size()) {
            std::printf("cannot write the data file\n");
            return 1;
        }
        std::fclose(f);
        const double mb = (double)data.size() / 1e6;
        const double tm = memcpy_seconds(data, runs);
        const double tl = library_seconds(heap, n, data, runs);
        if (tl < 0) {
            std::printf("the library enumerator failed\n");
            return 1;
        }
        for (const char *kind : {"procedure", "file", "string"}) {
            const double tq = qm_seconds(qm, n, kind, data_file, ps_file, runs);
            const std::string name = std::string(n == 1 ? "gray " : "RGB ") + kind;
            if (tq < 0) {
                std::printf("%-24s failed\n", name.c_str());
                status = 1;
                continue;
            }
            std::printf("%-24s %9.1f %11.1f %9.4f %11.1f %9.4f\n", name.c_str(), mb / tq, mb / tm,
                        tm / tq, mb / tl, tl / tq);
        }
    }
    unlink(data_file.c_str());
    unlink(ps_file.c_str());
    rmdir(dir);
    return status;
}
