// Stroking throughput: strokes per second for a page of random polylines on
// an 8-bit gray page of 2550 x 3300 pixels, by line width (0.5 to 10 pixels) and join
// (round, miter), through stroke on the graphics state: stroker, piece
// procedures, filler and memory device together.
//
//   stroke_bench [polylines-per-page segments-per-polyline seconds-per-case]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/lib_ctx.h"
#include "base/memory_heap.h"
#include "config/iconf.h"
#include "device/device_color.h"
#include "device/mem_device.h"
#include "gfx/gstate.h"
#include "gfx/path_stroke.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Times stroking on one fixed page of random polylines drawn into an 8-bit memory device.
// make_page builds the polylines once, and main strokes that page through the graphics state for
// ten pairs of line width and join. A case starts from a white page and repeats whole passes until
// its time is up. The finished bitmap is then read back to report the inked share, which shows
// that the timed calls painted. The device must be in the graphics state before the matrix and
// line settings are made.
struct Polyline {
    std::vector<qm_point> pts;
};

std::vector<Polyline> make_page(int count, int segments, double w, double h, unsigned seed)
{
    std::mt19937 rng(seed);
    // Start points fall anywhere on the page, and a segment moves at most 150 pixels along either
    // axis.
    std::uniform_real_distribution<double> ux(0, w), uy(0, h), step(-150, 150);
    std::vector<Polyline> page((size_t)count);
    for (Polyline &pl : page) {
        // Braced initialisers run left to right, so x is drawn before y and the same seed gives
        // the same page.
        qm_point p = {ux(rng), uy(rng)};
        pl.pts.push_back(p);
        for (int i = 0; i < segments; ++i) {
            // Clamping holds the walk on the page: from x = 2500 a step of 120 gives 2620, which
            // is stored as 2550.
            p.x = std::min(w, std::max(0.0, p.x + step(rng)));
            p.y = std::min(h, std::max(0.0, p.y + step(rng)));
            pl.pts.push_back(p);
        }
    }
    return page;
}

}  // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int segments = argc > 2 ? std::atoi(argv[2]) : 8;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 1.0;
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (heap == nullptr || qm_config_lib_init(heap) < 0)
        return 1;
    qm_memory_t *mem = heap;

    // A letter page at 300 dpi, identity CTM (device pixels as user units).
    const int width = 2550, height = 3300;
    qx_device_memory *dev = nullptr;
    if (qm_make_mem_device_with_copydevice(&dev, qdev_mem_device_for_bits(8), mem, -1, nullptr) < 0)
        return 1;
    qx_device_set_resolution(dev, 72, 72);
    qx_device_set_width_height(dev, width, height);
    dev->bitmap_memory = mem;
    qm_state *pgs = qm_state_alloc(mem);
    if (pgs == nullptr || qm_setdevice_no_erase(pgs, dev) < 0) {
        std::printf("cannot set up the page\n");
        return 1;
    }
    qx_device_retain(dev, false);
    qm_initgraphics(pgs);
    const qm_matrix identity = {1, 0, 0, 1, 0, 0};
    // This must follow qm_initgraphics, which sets a matrix of its own. With the identity in place
    // a line width of 5 is 5 pixels.
    qm_setmatrix(pgs, &identity);

    const std::vector<Polyline> page = make_page(count, segments, width, height, 1);
    std::printf("%d polylines of %d segments on %dx%d, %.1f s per case\n", count, segments, width,
                height, seconds);
    std::printf("%8s %6s %14s %14s %9s\n", "width", "join", "strokes/s", "segments/s", "inked");
    const qx_color_index white = qx_device_white(dev);
    for (double lw : {0.5, 1.0, 2.0, 5.0, 10.0}) {
        for (int join : {qm_join_round, qm_join_miter}) {
            qm_setlinewidth(pgs, lw);
            qm_setlinejoin(pgs, join);
            qm_setlinecap(pgs, join == qm_join_round ? qm_cap_round : qm_cap_butt);
            // Clearing happens before the clock starts, so it costs the case nothing and removes
            // the ink of the case before.
            dev->procs.fill_rectangle(dev, 0, 0, width, height, white);
            long strokes = 0;
            const auto start = clock_type::now();
            double elapsed = 0;
            // The clock is read only between passes, so a case strokes the whole page at least
            // once and may overrun its time.
            do {
                for (const Polyline &pl : page) {
                    int code = qm_moveto(pgs, pl.pts[0].x, pl.pts[0].y);
                    for (size_t i = 1; code >= 0 && i < pl.pts.size(); ++i)
                        code = qm_lineto(pgs, pl.pts[i].x, pl.pts[i].y);
                    if (code >= 0)
                        code = qm_stroke(pgs);
                    if (code < 0) {
                        std::printf("stroke failed: %d\n", code);
                        return 1;
                    }
                    ++strokes;
                }
                elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
            } while (elapsed < seconds);
            // The share of the page that the strokes inked, as a check that
            // they painted.
            long inked = 0;
            std::vector<byte> row((size_t)width);
            for (int y = 0; y < height; ++y) {
                byte *actual = nullptr;
                // Pixels are read through actual, the pointer that get_bits sets, because it need
                // not point into row.
                dev->procs.get_bits(dev, y, row.data(), &actual);
                for (int x = 0; x < width; ++x)
                    inked += actual[x] != (byte)white;
            }
            std::printf("%8.1f %6s %14.0f %14.0f %8.1f%%\n", lw,
                        join == qm_join_round ? "round" : "miter", strokes / elapsed,
                        strokes * (double)segments / elapsed,
                        100.0 * inked / ((double)width * height));
        }
    }
    qm_state_free(pgs);
    qm_malloc_release(heap);
    return 0;
}
