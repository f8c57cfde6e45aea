// Flattening throughput: a page of random curves flattened into a path at
// flatness 0.2 and 1 pixel, reported as line segments produced per second.
// Also the bare iterator without building a path.
//
//   flatten_bench [curves] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/memory_heap.h"
#include "gfx/path.h"

namespace {

// The segment holds the two control points and the end point only, so the start point is kept
// beside it.
struct curve_rec {
    qm_fixed_point p0;
    qx_curve_segment c;
};

// Curves over a letter page at 600 dpi, each spanning up to a tenth of it.
std::vector<curve_rec> random_curves(int n)
{
    std::mt19937 rng(12345);
    // 8.5 by 11 inches at 600 dpi, in 1/256 pixel.
    const int w = 5100 * 256, h = 6600 * 256;
    // The offsets reach 510 pixels either way on both axes, so control and end points may fall off
    // the page; nothing is painted here.
    std::uniform_int_distribution<int> px(0, w), py(0, h), d(-w / 10, w / 10);
    std::vector<curve_rec> v(n);
    for (auto &r : v) {
        r.p0 = {px(rng), py(rng)};
        r.c = {};
        r.c.type = s_curve;
        r.c.p1 = {r.p0.x + d(rng), r.p0.y + d(rng)};
        r.c.p2 = {r.p0.x + d(rng), r.p0.y + d(rng)};
        r.c.pt = {r.p0.x + d(rng), r.p0.y + d(rng)};
    }
    return v;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv)
{
    int ncurves = argc > 1 ? std::atoi(argv[1]) : 10000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (!heap) {
        std::fprintf(stderr, "no memory\n");
        return 1;
    }
    qm_memory_t *mem = heap;
    std::vector<curve_rec> curves = random_curves(ncurves);
    std::printf("%d random curves, %d rounds\n", ncurves, rounds);
    for (double flat : {0.2, 1.0}) {
        fixed f = float2fixed(flat);
        long long segments = 0, steps = 0;
        double path_time = 0, iter_time = 0;
        for (int r = 0; r < rounds; r++) {
            qx_path path;
            // A new path each round, so path_time includes allocating its segments.
            qx_path_init_local(&path, mem);
            auto t0 = std::chrono::steady_clock::now();
            for (const auto &cr : curves) {
                if (qx_path_add_point(&path, cr.p0.x, cr.p0.y) < 0)
                    return 1;
                // The base-2 logarithm of the sample count: 3 means 8 samples. Both timed loops
                // compute it, so its cost is in both figures.
                int k = qx_curve_log2_samples(cr.p0.x, cr.p0.y, &cr.c, f);
                if (qx_subdivide_curve(&path, k, &cr.c, sn_none) < 0)
                    return 1;
            }
            path_time += seconds_since(t0);
            // Counted after the clock is read. Each curve's starting point is a segment of its own
            // and no line, so it is left out.
            for (const qx_segment *s = qx_path_first_subpath(&path); s; s = s->next)
                segments += s->type != s_start;
            qx_path_free(&path, "flatten_bench");

            t0 = std::chrono::steady_clock::now();
            // Together with the test after the loop, this keeps the iterator's results in use, so
            // the compiler cannot drop the work.
            long long sink = 0;
            for (const auto &cr : curves) {
                int k = qx_curve_log2_samples(cr.p0.x, cr.p0.y, &cr.c, f);
                qx_flattened_iterator it;
                // The iterator is held to 2^10 = 1024 samples; a curve it declines adds no step.
                if (!qx_flattened_iterator__init(&it, cr.p0.x, cr.p0.y, &cr.c, k > 10 ? 10 : k))
                    continue;
                while (qx_flattened_iterator__next(&it) > 0) {
                    sink += it.lx1;
                    steps++;
                }
                // The call that ends the loop is a step too: three positive returns and the last
                // one make 4.
                steps++;
            }
            iter_time += seconds_since(t0);
            if (sink == 42)
                std::printf(" ");
        }
        // The segments are summed over all rounds: 400,000 from 10,000 curves in 5 rounds are 8.0
        // per curve.
        std::printf("flatness %.1f: %.1f segments per curve; into a path %.3g segments/s; "
                    "iterator alone %.3g steps/s\n",
                    flat, (double)segments / rounds / ncurves, segments / path_time,
                    steps / iter_time);
    }
    qm_malloc_release(heap);
    return 0;
}
