// Throughput of fill_rectangle with halftoned colours: binary halftones on a
// 1-bit gray memory device over a 10 x 10 threshold order, and coloured
// halftones on a 4-bit CMYK memory device over four 10 x 10 orders, each
// cycling through every level. Reported in megapixels per second, with the
// tiles re-rendered per fill (first renders of each level included), and as
// a ratio to memset of the same bitmap bytes measured in the same run.
//
//   halftone_bench [width height seconds-per-case]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/memory_heap.h"
#include "bench_halftone.h"
#include "config/iconf.h"
#include "device/mem_device.h"
#include "device/rop.h"
#include "gfx/gstate.h"
#include "halftone/dc_halftone.h"
#include "halftone/halftone_parts.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct result {
    double calls_per_s;
    double renders_per_fill;
};

// Runs f until at least `seconds` have passed.
template <class F>
result run(double seconds, F f)
{
    long calls = 0;
    long renders = 0;
    const auto start = clock_type::now();
    double elapsed = 0;
    do {
        renders += f(calls);
        ++calls;
        elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
    } while (elapsed < seconds);
    return {(double)calls / elapsed, (double)renders / (double)calls};
}

volatile byte sink;

// Tiles whose level differs from the snapshot, and a new snapshot.
long changed_tiles(const qx_device_halftone *pdht, std::vector<int> &levels)
{
    long n = 0;
    size_t k = 0;
    for (uint c = 0; c < pdht->num_comp; ++c) {
        const qx_ht_cache *pc = pdht->components[c].corder.cache;
        for (int i = 0; i < pc->num_cached; ++i, ++k) {
            if (k >= levels.size())
                levels.push_back(0);
            if (levels[k] != pc->ht_tiles[i].level)
                ++n;
            levels[k] = pc->ht_tiles[i].level;
        }
    }
    return n;
}

// Installs n 10 x 10 threshold orders of 256 levels (a dispersed pattern).
int install(qm_state *pgs, qm_memory_t *mem, uint n)
{
    std::vector<byte> t(100);
    for (int i = 0; i < 100; ++i)
        t[i] = (byte)(1 + (i * 37) % 100 * 254 / 99);
    return benchhalftone::install(pgs, mem, n, 10, t);
}

}  // namespace

int main(int argc, char **argv)
{
    const int width = argc > 1 ? std::atoi(argv[1]) : 1024;
    const int height = argc > 2 ? std::atoi(argv[2]) : 1024;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 0.5;
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (heap == nullptr || qm_config_lib_init(heap) < 0)
        return 1;
    qm_state *pgs = qm_state_alloc(heap);
    if (pgs == nullptr)
        return 1;

    std::printf("%dx%d pixels, %.2f s per case\n", width, height, seconds);
    std::printf("%-26s %10s %12s %12s %7s\n", "case", "Mpx/s", "renders/fill", "memset MB/s",
                "ratio");
    for (int coloured = 0; coloured < 2; ++coloured) {
        const int depth = coloured ? 4 : 1;
        qx_device_memory dev{};
        qm_make_mem_device(&dev, qdev_mem_device_for_bits(depth), heap, -1, nullptr);
        if (coloured) {
            qx_device_color_info ci = qx_dci_cmyk(4, 1, 2);
            ci.separable_and_linear = QX_CINFO_SEP_LIN;
            dev.color_info = ci;
            dev.procs.encode_color = dev.procs.map_cmyk_color = qx_default_encode_color;
            set_linear_color_bits_mask_shift(&dev);
        }
        dev.width = width;
        dev.height = height;
        dev.bitmap_memory = heap;
        if (qm_opendevice(&dev) < 0 || install(pgs, heap, coloured ? 4 : 1) < 0) {
            std::printf("cannot set up the %d-bit case\n", depth);
            return 1;
        }
        const double bytes = (double)dev.raster * height;
        std::vector<byte> scratch((size_t)bytes);
        const result set = run(seconds, [&](long i) {
            std::memset(scratch.data(), (int)(i & 0xff), scratch.size());
            sink = scratch[(size_t)i % scratch.size()];
            return 0L;
        });
        qx_device_halftone *pdht = pgs->device_halftone;
        std::vector<int> levels;
        changed_tiles(pdht, levels);
        int code = 0;
        const result fill = run(seconds, [&](long i) {
            qx_device_color dc{};
            const int level = (int)(i % 255) + 1;
            if (coloured) {
                dc.colors.colored.c_level[0] = (std::uint32_t)level;
                dc.colors.colored.c_level[1] = (std::uint32_t)((level * 7) % 255 + 1);
                dc.colors.colored.c_base[3] = (byte)(i & 1);
                qx_complete_halftone(&dc, 4, pdht);
                dc.type = &qx_dc_type_data_ht_colored;
            } else {
                dc.type = &qx_dc_type_data_ht_binary;
                dc.colors.binary = {pdht, {0, 1}, level, 0, nullptr};
                dc.type->load(&dc, pgs, &dev, 0);
            }
            code |= dc.type->fill_rectangle(&dc, 0, 0, width, height, &dev, 0xfc, nullptr);
            return changed_tiles(pdht, levels);
        });
        if (code < 0) {
            std::printf("fill failed: %d\n", code);
            return 1;
        }
        const double px = (double)width * height;
        std::printf("%-26s %10.1f %12.2f %12.0f %7.3f\n",
                    coloured ? "coloured, 4-bit CMYK" : "binary, 1-bit gray",
                    fill.calls_per_s * px / 1e6, fill.renders_per_fill,
                    set.calls_per_s * bytes / 1e6, fill.calls_per_s / set.calls_per_s);
        qx_device_free_local(&dev);
    }
    qm_state_free(pgs);
    qm_malloc_release(heap);
    return 0;
}
