// Fill throughput on a 1-bit page: a page of random polygons and a page of
// glyph-sized curved shapes (filled as glyphs, and plainly at flatness 1),
// at 300 and 600 dpi, reported as paths per second and painted pixels per
// second (the area delivered to the device's fill_rectangle).
//
//   fill_bench [polygons] [glyphs] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/memory_heap.h"
#include "config/iconf.h"
#include "device/dcolor.h"
#include "device/mem_device.h"
#include "gfx/gstate.h"
#include "gfx/path_fill.h"

namespace {

// The page's own fill_rectangle, and the area passed through it.
qx_proc_fill_rectangle *page_fill;
// Sum over the rectangles as they are delivered, so a pixel covered by two paths counts twice.
// run() zeroes it after opening its page.
double painted;

// Installed over the open device's own procedure; it adds the area and then forwards the call
// unchanged, so the page is still painted.
int counting_fill(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    // Without the test an empty rectangle with two negative sides would add area: -2 by -3 would
    // count as 6 pixels.
    if (w > 0 && h > 0)
        painted += (double)w * h;
    return page_fill(dev, x, y, w, h, color);
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A 1-bit memory page whose fill_rectangle is diverted to the counter. The saved procedure lives
// in the global page_fill, which each new Page overwrites, so use one page at a time.
struct Page {
    qx_device_memory dev{};
    bool ok = false;
    Page(qm_memory_t *mem, int w, int h)
    {
        qm_make_mem_device(&dev, &mem_mono_device, mem, -1, nullptr);
        // The size and the bitmap's allocator are set before the device is opened, since the
        // opening works from the fields as it finds them.
        dev.width = w;
        dev.height = h;
        dev.bitmap_memory = mem;
        ok = qm_opendevice(&dev) >= 0;
        // The swap follows the opening, so that a procedure installed by the opening is the one
        // saved and the counter is not overwritten.
        page_fill = dev.procs.fill_rectangle;
        dev.procs.fill_rectangle = counting_fill;
    }
    ~Page()
    {
        // Frees only what an opening that succeeded has set up; as a destructor it also covers the
        // early returns in run().
        if (ok)
            qx_device_free_local(&dev);
    }
};

// Random polygons of 3 to 8 corners, each within a box up to an eighth of the page.
std::vector<qx_path *> random_polygons(qm_memory_t *mem, int n, int w, int h)
{
    // A fixed seed, with plain remainders instead of a library distribution, gives the same
    // polygons on every run.
    std::mt19937 rng(4242);
    std::vector<qx_path *> v;
    for (int i = 0; i < n; ++i) {
        qx_path *p = qx_path_alloc(mem, "bench");
        // At 300 dpi w is 2550, so bw lies in 1 to 318. w and h must be at least 8, or the
        // remainder would divide by zero.
        const int bw = 1 + (int)(rng() % (unsigned)(w / 8)),
                  bh = 1 + (int)(rng() % (unsigned)(h / 8));
        const int x0 = (int)(rng() % (unsigned)(w - bw)), y0 = (int)(rng() % (unsigned)(h - bh));
        const int corners = 3 + (int)(rng() % 6);
        // Corners are joined in the order drawn, not sorted around a centre, so a polygon may
        // cross itself.
        for (int k = 0; k < corners; ++k) {
            // Coordinates are in 1/256 pixel. With x0 100, bw 50 and a draw of 25000 the corner is
            // at 112.5 pixels, stored as 28800.
            const fixed x = (fixed)((x0 + (double)(rng() % 100000) / 100000 * bw) * 256);
            const fixed y = (fixed)((y0 + (double)(rng() % 100000) / 100000 * bh) * 256);
            if (k == 0)
                qx_path_add_point(p, x, y);
            else
                qx_path_add_line(p, x, y);
        }
        qx_path_close_subpath(p);
        v.push_back(p);
    }
    return v;
}

// Ring-shaped glyphs ("o"s) of four curves outside and four inside, about
// a 10-point letter at the resolution, on a grid over the page.
std::vector<qx_path *> glyph_shapes(qm_memory_t *mem, int n, int w, int h, double dpi)
{
    std::mt19937 rng(777);
    const double size = 10.0 / 72.0 * dpi;
    // A cell is 0.8 by 1.2 of the letter size. At 300 dpi the size is 41.67 pixels, the cell 33.3
    // wide, and 76 columns fit.
    const int cols = (int)(w / (size * 0.8)), rows = (int)(h / (size * 1.2));
    std::vector<qx_path *> v;
    auto f = [](double d) { return (fixed)(d * 256); };
    // Four curves starting at the right-hand end. reverse mirrors y, which turns the direction of
    // travel round; the inner outline runs against the outer one, so the hole stays open under the
    // nonzero winding rule too.
    auto ellipse = [&](qx_path *p, double cx, double cy, double rx, double ry, bool reverse) {
        const double k = 0.5522847498;
        const double s = reverse ? -1 : 1;
        qx_path_add_point(p, f(cx + rx), f(cy));
        qx_path_add_curve(p, f(cx + rx), f(cy + s * k * ry), f(cx + k * rx), f(cy + s * ry), f(cx),
                          f(cy + s * ry));
        qx_path_add_curve(p, f(cx - k * rx), f(cy + s * ry), f(cx - rx), f(cy + s * k * ry),
                          f(cx - rx), f(cy));
        qx_path_add_curve(p, f(cx - rx), f(cy - s * k * ry), f(cx - k * rx), f(cy - s * ry), f(cx),
                          f(cy - s * ry));
        qx_path_add_curve(p, f(cx + k * rx), f(cy - s * ry), f(cx + rx), f(cy - s * k * ry),
                          f(cx + rx), f(cy));
        qx_path_close_subpath(p);
    };
    for (int i = 0; i < n; ++i) {
        // Past the last row the glyphs start again at the top. The default 20000 cover the 300 dpi
        // page about four times.
        const int c = i % cols, r = (i / cols) % rows;
        // The offset of up to 255/256 pixel puts the glyphs at differing positions within a pixel.
        const double cx = (c + 0.5) * size * 0.8 + (double)(rng() % 256) / 256;
        const double cy = (r + 0.5) * size * 1.2 + (double)(rng() % 256) / 256;
        // The ring is 0.06 to just under 0.1 of the size thick, well below both radii, so the
        // inner ellipse never vanishes.
        const double rx = size * 0.3, ry = size * 0.35,
                     t = size * (0.06 + 0.04 * (double)(rng() % 100) / 100);
        qx_path *p = qx_path_alloc(mem, "bench");
        ellipse(p, cx, cy, rx, ry, false);
        ellipse(p, cx, cy, rx - t, ry - t * 0.8, true);
        v.push_back(p);
    }
    return v;
}

// Fills the same paths in every round on one page and prints a line of results. The paths stay the
// caller's, and adjust is in 1/256 pixel.
void run(const char *what, qm_memory_t *mem, int w, int h, const std::vector<qx_path *> &paths,
         fixed adjust, float flatness, int rounds)
{
    Page page(mem, w, h);
    if (!page.ok) {
        std::printf("%s: cannot open the page\n", what);
        return;
    }
    qx_device_color black;
    set_nonclient_dev_color(&black, 1);
    qm_imager_state is{};
    is.logical_op = qm_lop_default;
    is.memory = mem;
    const qx_fill_params params = {-1, {adjust, adjust}, flatness};
    painted = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        for (qx_path *p : paths) {
            int code = page.dev.procs.fill_path(&page.dev, &is, p, &params, &black, nullptr);
            if (code < 0) {
                std::printf("%s: fill failed (%d)\n", what, code);
                // A failed fill drops this measurement without a result line; main goes on to the
                // next one.
                return;
            }
        }
    }
    const double s = seconds_since(t0);
    const double n = (double)paths.size() * rounds;
    std::printf("%-34s %10.0f paths/s %9.1f Mpixels/s  (%.3f s)\n", what, n / s, painted / s / 1e6,
                s);
}

}  // namespace

int main(int argc, char **argv)
{
    const int npoly = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int nglyph = argc > 2 ? std::atoi(argv[2]) : 20000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (!heap) {
        std::fprintf(stderr, "no memory\n");
        return 1;
    }
    qm_memory_t *mem = heap;
    // The folders register their services, the filler behind the devices'
    // fill_path default among them.
    if (qm_config_lib_init(heap) < 0) {
        std::fprintf(stderr, "no library initialisation\n");
        return 1;
    }
    std::printf("%d polygons, %d glyphs, %d rounds, letter page, 1 bit\n", npoly, nglyph, rounds);
    // Each resolution builds its paths once, outside the timing, and shares them among its runs.
    for (double dpi : {300.0, 600.0}) {
        const int w = (int)(8.5 * dpi), h = (int)(11 * dpi);
        char label[64];
        std::vector<qx_path *> polys = random_polygons(mem, npoly, w, h);
        std::snprintf(label, sizeof label, "%g dpi random polygons", dpi);
        run(label, mem, w, h, polys, 0, 1.0f, rounds);
        std::snprintf(label, sizeof label, "%g dpi polygons, adjust 0.3", dpi);
        // 77/256 is about 0.3 pixel.
        run(label, mem, w, h, polys, 77, 1.0f, rounds);
        std::vector<qx_path *> glyphs = glyph_shapes(mem, nglyph, w, h, dpi);
        std::snprintf(label, sizeof label, "%g dpi glyph curves as glyphs", dpi);
        // Only the adjustment of -1 sets this run apart from the next, which fills the same paths
        // with 0 at the same flatness.
        run(label, mem, w, h, glyphs, -1, 1.0f, rounds);
        std::snprintf(label, sizeof label, "%g dpi glyph curves, flatness 1", dpi);
        run(label, mem, w, h, glyphs, 0, 1.0f, rounds);
        std::snprintf(label, sizeof label, "%g dpi glyph curves, flatness 0.5", dpi);
        run(label, mem, w, h, glyphs, 0, 0.5f, rounds);
        // The vectors hold bare pointers, so the paths are freed one by one, before the heap goes.
        for (qx_path *p : polys)
            qx_path_free(p, "bench");
        for (qx_path *p : glyphs)
            qx_path_free(p, "bench");
    }
    qm_malloc_release(heap);
    return 0;
}
