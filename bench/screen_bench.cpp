// Screens: choosing the cell of a 15 degree spot screen at 600 and 2400 dpi
// with AccurateScreens off and on, and computing the thresholds of a 15
// degree well-tempered screen with a cold and a warm persistent cache, each
// as a ratio to std::sort of as many 32-bit keys as the cell has; filling
// with a WTS colour in megapixels per second as a ratio to memset of the
// same bitmap bytes. All measured in the same run.
//
//   screen_bench [seconds-per-case]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/memory_heap.h"
#include "color/color_map.h"
#include "config/iconf.h"
#include "device/mem_device.h"
#include "gfx/gstate.h"
#include "halftone/dc_halftone.h"
#include "halftone/ht_screen.h"
#include "halftone/wts.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Calls per second of f, run until at least `seconds` have passed.
template <class F>
double rate(double seconds, F f)
{
    long calls = 0;
    const auto start = clock_type::now();
    double elapsed = 0;
    do {
        f();
        ++calls;
        elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
    } while (elapsed < seconds);
    return (double)calls / elapsed;
}

volatile std::uint32_t sink;

// Calls per second of sorting n random keys.
double sort_rate(double seconds, size_t n)
{
    std::mt19937 gen(1);
    std::vector<std::uint32_t> keys(n), work(n);
    for (auto &k : keys)
        k = gen();
    return rate(seconds, [&] {
        work = keys;
        std::sort(work.begin(), work.end());
        sink = work[n / 2];
    });
}

float round_spot(double x, double y) { return (float)(1 - (x * x + y * y) / 2); }

double dpi = 600;
void initial_matrix(qx_device *dev, qm_matrix *pmat)
{
    *pmat = {(float)(dpi / 72), 0, 0, (float)(-dpi / 72), 0, (float)dev->height};
}

std::string fresh_cache_dir()
{
    char templ[] = "/tmp/qm_screen_bench_XXXXXX";
    if (!mkdtemp(templ))
        return {};
    std::ofstream(std::string(templ) + "/qm_cache").close();
    setenv("QM_CACHE_DIR", (std::string(templ) + "/").c_str(), 1);
    return templ;
}

void remove_dir(const std::string &dir)
{
    const std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0)
        std::printf("cannot remove %s\n", dir.c_str());
}

// The WTS screen of a 15 degree screen; the cell size through *pn.
wts_screen *wts_15(const qm_matrix &m, int *pn)
{
    qm_screen_halftone s{};
    s.frequency = 60;
    s.angle = 15;
    wts_screen_enum *wse = qm_wts_screen_enum_new(wts_pick_cell_size(&s, &m));
    if (!wse)
        return nullptr;
    for (qm_point pt; qm_wts_screen_enum_currentpoint(wse, &pt) == 0;)
        qm_wts_screen_enum_next(wse, round_spot(pt.x, pt.y));
    wts_screen *ws = wts_screen_from_enum(wse);
    *pn = wse->size;
    qm_wts_free_enum(wse);
    return ws;
}

}  // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (heap == nullptr || qm_config_lib_init(heap) < 0)
        return 1;
    qm_state *pgs = qm_state_alloc(heap);
    if (pgs == nullptr)
        return 1;
    const int width = 1024, height = 1024;
    qx_device_memory dev{};
    qm_make_mem_device(&dev, qdev_mem_device_for_bits(1), heap, -1, nullptr);
    dev.width = width;
    dev.height = height;
    dev.bitmap_memory = heap;
    dev.procs.get_initial_matrix = initial_matrix;
    qx_device_retain(&dev, true);  // the state does not own this device
    if (qm_opendevice(&dev) < 0 || qm_setdevice_no_erase(pgs, &dev) < 0)
        return 1;

    std::printf("%-34s %12s %12s %9s\n", "case", "per s", "sort per s", "ratio");
    for (double d : {600.0, 2400.0})
        for (bool accurate : {false, true}) {
            dpi = d;
            qm_screen_halftone s{};
            s.frequency = 60;
            s.angle = 15;
            s.spot_function = round_spot;
            qx_ht_order o{};
            if (qm_screen_order_init_memory(&o, pgs, &s, accurate, heap) < 0) {
                std::printf("no cell at %g dpi\n", d);
                return 1;
            }
            const size_t n = o.num_levels;  // the keys sampled per cell
            qx_ht_order_release(&o, heap, false);
            const double cells = rate(seconds, [&] {
                qx_ht_order t{};
                qm_screen_order_init_memory(&t, pgs, &s, accurate, heap);
                qx_ht_order_release(&t, heap, false);
            });
            const double sorts = sort_rate(seconds, n);
            char name[64];
            std::snprintf(name, sizeof name, "cell %g dpi, accurate %s (%zu)", d,
                          accurate ? "on" : "off", n);
            std::printf("%-34s %12.1f %12.1f %9.3f\n", name, cells, sorts, cells / sorts);
        }

    dpi = 600;
    qm_matrix m;
    initial_matrix(&dev, &m);
    int n = 0;
    // Cold: every run starts with an empty cache.
    long runs = 0;
    double cold_time = 0;
    do {
        const std::string dir = fresh_cache_dir();
        const auto t0 = clock_type::now();
        qm_wts_free_screen(wts_15(m, &n));
        cold_time += std::chrono::duration<double>(clock_type::now() - t0).count();
        remove_dir(dir);
        ++runs;
    } while (cold_time < seconds);
    const double cold = runs / cold_time;
    const std::string dir = fresh_cache_dir();
    qm_wts_free_screen(wts_15(m, &n));
    const double warm = rate(seconds, [&] { qm_wts_free_screen(wts_15(m, &n)); });
    const double sorts = sort_rate(seconds, (size_t)n);
    std::printf("%-34s %12.2f %12.1f %9.5f\n", "WTS thresholds, cold cache", cold, sorts,
                cold / sorts);
    std::printf("%-34s %12.2f %12.1f %9.5f\n", "WTS thresholds, warm cache", warm, sorts,
                warm / sorts);

    // Filling with a WTS colour of a 45 degree screen.
    qm_setusewts(heap, true);
    qm_halftone_component c{};
    c.comp_number = 64;
    c.type = ht_type_spot;
    c.params.spot.screen.frequency = 60;
    c.params.spot.screen.angle = 45;
    c.params.spot.screen.spot_function = round_spot;
    c.params.spot.accurate_screens = true;
    qm_halftone ht{};
    ht.type = ht_type_multiple;
    ht.params.multiple.components = &c;
    ht.params.multiple.num_comp = 1;
    if (qm_sethalftone(pgs, &ht) < 0 || !qx_dht_has_wts(pgs->device_halftone)) {
        std::printf("no WTS halftone\n");
        return 1;
    }
    qx_device_color dc{};
    frac half[1] = {frac_1 / 2};
    const qm_int_point phase{0, 0};
    qx_render_device_DeviceN(half, &dc, &dev, pgs->device_halftone, &phase);
    const double fills = rate(
        seconds, [&] { dc.type->fill_rectangle(&dc, 0, 0, width, height, &dev, 0xfc, nullptr); });
    std::vector<byte> scratch((size_t)dev.raster * height);
    long i = 0;
    const double sets = rate(seconds, [&] {
        std::memset(scratch.data(), (int)(++i & 0xff), scratch.size());
        sink = scratch[(size_t)i % scratch.size()];
    });
    std::printf("%-34s %12.1f %12.1f %9.4f\n", "WTS fill Mpx/s (memset fills/s)",
                fills * width * height / 1e6, sets, fills / sets);
    remove_dir(dir);
    qm_state_free(pgs);
    qx_device_free_local(&dev);
    qm_malloc_release(heap);
    return 0;
}
