// Throughput of fill_rectangle with tiling-pattern colours on a 1-bit gray
// memory page: a simple coloured tile (one strip-tiling call), a coloured
// tile with gaps between its copies (the walk over copies), and an
// uncoloured tile painted through its mask (the tile clipping device); then
// the cost of binding a colour to its tile on a cache hit against rendering
// the tile on a miss. Every case is reported beside memset of the page's
// bitmap bytes measured in the same run, as fills per memset (ratio).
//
//   pattern_bench [width height seconds-per-case]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/memory_heap.h"
#include "bench_timing.h"
#include "color/color_space.h"
#include "config/iconf.h"
#include "device/mem_device.h"
#include "gfx/gstate.h"
#include "gfx/rect_ops.h"
#include "halftone/pattern.h"
#include "halftone/pattern_cache.h"

namespace {

volatile byte sink;

// Calls per second of f, run until `seconds` have passed.
template <class F>
double rate(double seconds, F f)
{
    long calls = 0;
    const double t0 = benchtiming::now();
    double elapsed = 0;
    do {
        f(calls++);
        elapsed = benchtiming::now() - t0;
    } while (elapsed < seconds);
    return (double)calls / elapsed;
}

// Paints the left half of the cell's bottom row band and a diagonal.
int bench_paint_proc(const qm_client_color *, qm_state *pgs)
{
    const qm_rect r[2] = {{{0, 0}, {6, 12}}, {{6, 6}, {12, 12}}};
    return qm_rectfill(pgs, r, 2);
}

qm_pattern1_template_t templat(double side, float step, int paint_type)
{
    qm_pattern1_template_t t{};
    qm_pattern1_init(&t);
    t.PaintType = paint_type;
    t.TilingType = 1;
    t.BBox = {{0, 0}, {side, side}};
    t.XStep = t.YStep = step;
    t.PaintProc = bench_paint_proc;
    return t;
}

}  // namespace

int main(int argc, char **argv)
{
    const int width = argc > 1 ? std::atoi(argv[1]) : 2048;
    const int height = argc > 2 ? std::atoi(argv[2]) : 2048;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 0.5;
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (heap == nullptr || qm_config_lib_init(heap) < 0)
        return 1;
    qm_state *pgs = qm_state_alloc(heap);
    if (pgs == nullptr)
        return 1;
    qx_device_memory *page = nullptr;
    if (qm_make_mem_device_with_copydevice(&page, &mem_mono_device, heap, 0, nullptr) < 0)
        return 1;
    page->width = width;
    page->height = height;
    page->bitmap_memory = heap;
    qdev_mem_mono_set_inverted(page, false);
    if (qm_setdevice_no_erase(pgs, page) < 0)
        return 1;
    qx_device_retain(page, false);
    const qm_matrix identity = {1, 0, 0, 1, 0, 0};
    qm_setmatrix(pgs, &identity);
    qm_fixed_rect box = {{0, 0}, {int2fixed(width), int2fixed(height)}};
    if (qx_cpath_from_rectangle(pgs->clip_path, &box) < 0 || ensure_pattern_cache(pgs) < 0)
        return 1;

    // The instances are made while DeviceGray is current.
    struct Case {
        const char *name;
        qm_pattern1_template_t t;
        qm_client_color cc;
    } cases[] = {
        {"coloured, simple 12x12", templat(12, 12, 1), {}},
        {"coloured, 12x12 step 16", templat(12, 16, 1), {}},
        {"uncoloured, masked", templat(12, 16, 2), {}},
    };
    for (Case &c : cases)
        if (qm_makepattern(&c.cc, &c.t, &identity, pgs, nullptr) < 0)
            return 1;

    const double bytes = (double)page->raster * height;
    std::vector<byte> scratch((size_t)bytes);
    const double memsets = rate(seconds, [&](long i) {
        std::memset(scratch.data(), (int)(i & 0xff), scratch.size());
        sink = scratch[(size_t)i % scratch.size()];
    });
    std::printf("%dx%d pixels, %.2f s per case; memset of %.0f bytes: %.0f/s\n", width, height,
                seconds, bytes, memsets);
    std::printf("%-28s %12s %10s %10s\n", "case", "fills/s", "Mpx/s", "ratio");
    bool first = true;
    for (Case &c : cases) {
        int code = first ? qm_setpattern(pgs, &c.cc) : qm_setcolor(pgs, &c.cc);
        first = false;
        if (code < 0 || (code = qx_remap_color(pgs)) < 0) {
            std::printf("%s: cannot render the tile (%d)\n", c.name, code);
            return 1;
        }
        const qx_device_color *dc = qm_currentdevicecolor(pgs);
        const double fills = rate(seconds, [&](long) {
            code |=
                dc->type->fill_rectangle(dc, 0, 0, width, height, page, qm_lop_default, nullptr);
        });
        if (code < 0)
            return 1;
        std::printf("%-28s %12.1f %10.1f %10.2e\n", c.name, fills, fills * width * height / 1e6,
                    fills / memsets);
    }

    // Binding the current colour to its tile: a hit looks the slot up, a
    // miss frees the slot first and renders the tile again.
    qx_device_color dc = *qm_currentdevicecolor(pgs);
    qx_pattern_cache *pcache = pgs->pattern_cache;
    const std::uint32_t id = dc.mask.id;
    int code = 0;
    const double hits = rate(seconds, [&](long) { code |= qx_pattern_load(&dc, pgs, page, 0); });
    const double misses = rate(seconds, [&](long) {
        qx_pattern_cache_free_entry(pcache, &pcache->tiles[id % pcache->num_tiles]);
        code |= qx_pattern_load(&dc, pgs, page, 0);
    });
    if (code < 0)
        return 1;
    std::printf("%-28s %12.0f %10s %10.2e\n", "cache hit (loads/s)", hits, "", hits / memsets);
    std::printf("%-28s %12.0f %10s %10.2e\n", "cache miss (renders/s)", misses, "",
                misses / memsets);
    std::printf("miss / hit time: %.1f\n", hits / misses);

    for (Case &c : cases)
        qm_pattern_reference(&c.cc, -1);
    qx_pattern_cache_free(pgs->pattern_cache);
    pgs->pattern_cache = nullptr;
    qm_state_free_chain(pgs);
    qm_malloc_release(heap);
    return 0;
}
