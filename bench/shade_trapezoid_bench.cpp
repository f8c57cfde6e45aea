// 10,000 trapezoids of an axial ramp painted through decompose_linear_color
// into a 300-dpi letter page of a 24-bit memory device, once on the device
// as it is (it paints linear colour itself, through its linear-colour
// trapezoid) and once with the colour mapping reporting it halftoned (the
// engine halves each trapezoid into constant-colour pieces within the
// smoothness), set beside cairo filling the same trapezoids with a linear
// gradient on an image surface of the same size in the same run. The ratio
// is qm's time over cairo's: below 1 qm is faster.
//
//   shade_trapezoid_bench [rounds]
#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/memory_heap.h"
#include "bench_rgb_page.h"
#include "bench_timing.h"
#include "color/color_space.h"
#include "config/iconf.h"
#include "device/mem_device.h"
#include "gfx/gstate.h"
#include "shading/shade_fill.h"

namespace {

constexpr int dpi = 300, width = 2550, height = 3300;
constexpr int columns = 100, rows = 100;  // 10,000 trapezoids
constexpr double period = 330;            // pixels of one ramp, repeated down the page

struct Trap {
    qm_fixed_edge le, re;
    fixed ybot, ytop;
    patch_color_rec_t c0, c1;
};

// The ramp's colour at a height in pixels: red up, green down, blue half.
void ramp(double y, float out[3])
{
    const double t = (y - period * (int)(y / period)) / period;
    out[0] = (float)t;
    out[1] = (float)(1 - t);
    out[2] = 0.5f;
}

// Cells of the page, each a trapezoid leaning by a quarter of its width; a
// cell's top colour is the ramp's value just before its period ends.
std::vector<Trap> make_traps()
{
    std::vector<Trap> v;
    const double cw = (double)width / columns, ch = (double)height / rows;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            Trap t{};
            const double x0 = c * cw, y0 = r * ch, y1 = (r + 1) * ch;
            const fixed fy0 = (fixed)(y0 * 256), fy1 = (fixed)(y1 * 256);
            const fixed lean = (fixed)(cw * 64);
            t.le = {{(fixed)(x0 * 256) + lean, fy0}, {(fixed)(x0 * 256), fy1}};
            t.re = {{(fixed)((x0 + cw) * 256), fy0}, {(fixed)((x0 + cw) * 256) - lean, fy1}};
            t.ybot = fy0;
            t.ytop = fy1;
            ramp(y0, t.c0.cc.paint_values);
            ramp(y1 - 1e-6, t.c1.cc.paint_values);
            v.push_back(t);
        }
    }
    return v;
}

qx_cmap_procs halftoned_procs;
const qx_cmap_procs *halftoned_choice(const qm_imager_state *, const qx_device *)
{
    return &halftoned_procs;
}
bool always_halftoned(const qm_imager_state *, qx_device *) { return true; }

// Paints every trapezoid through the engine; seconds, or a negative time on error.
double run_qm(qm_state *pgs, const qm_color_space *rgb, const std::vector<Trap> &traps)
{
    patch_fill_state_t pfs;
    if (!bench_rgb_fill_state(&pfs, pgs, rgb, width, height))
        return -1;
    int code = 0;
    const double t = benchtiming::timed([&] {
        for (const Trap &tr : traps)
            if ((code = decompose_linear_color(&pfs, &tr.le, &tr.re, tr.ybot, tr.ytop, false,
                                               &tr.c0, &tr.c1)) < 0)
                break;
    });
    term_patch_fill_state(&pfs);
    return code < 0 ? -1 : t;
}

double run_cairo(cairo_t *cr, const std::vector<Trap> &traps)
{
    cairo_pattern_t *pat = cairo_pattern_create_linear(0, 0, 0, period);
    cairo_pattern_add_color_stop_rgb(pat, 0, 0, 1, 0.5);
    cairo_pattern_add_color_stop_rgb(pat, 1, 1, 0, 0.5);
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_REPEAT);
    cairo_set_source(cr, pat);
    const double t = benchtiming::timed([&] {
        for (const Trap &tr : traps) {
            cairo_move_to(cr, tr.le.start.x / 256.0, tr.le.start.y / 256.0);
            cairo_line_to(cr, tr.re.start.x / 256.0, tr.re.start.y / 256.0);
            cairo_line_to(cr, tr.re.end.x / 256.0, tr.re.end.y / 256.0);
            cairo_line_to(cr, tr.le.end.x / 256.0, tr.le.end.y / 256.0);
            cairo_close_path(cr);
            cairo_fill(cr);
        }
        cairo_surface_flush(cairo_get_target(cr));
    });
    cairo_pattern_destroy(pat);
    return t;
}

// Counts the trapezoids the device is handed.
int handed = 0;
qx_proc_fill_trapezoid *page_trapezoid = nullptr;
int counting_trapezoid(qx_device *dev, const qm_fixed_edge *l, const qm_fixed_edge *r, fixed ybot,
                       fixed ytop, bool swap_axes, const qx_device_color *pdc, qm_logical_op_t lop)
{
    ++handed;
    return page_trapezoid(dev, l, r, ybot, ytop, swap_axes, pdc, lop);
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (heap == nullptr || qm_config_lib_init(heap) < 0)
        return 1;
    qm_state *pgs = bench_rgb_page(heap, width, height, dpi);
    if (pgs == nullptr)
        return 1;
    qx_device *dev = pgs->device;
    page_trapezoid = dev->procs.fill_trapezoid;
    dev->procs.fill_trapezoid = counting_trapezoid;
    qm_color_space *rgb = qm_cspace_new_DeviceRGB(heap);
    const std::vector<Trap> traps = make_traps();

    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t *cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);

    const qx_cmap_procs *(*direct)(const qm_imager_state *, const qx_device *) =
        qx_imager(pgs)->get_cmap_procs;
    halftoned_procs = *direct(pgs, dev);
    halftoned_procs.is_halftoned = always_halftoned;

    std::printf("%zu trapezoids of an axial ramp, %dx%d pixels at %d dpi, best of %d rounds\n",
                traps.size(), width, height, dpi, rounds);
    std::printf("%-26s %10s %10s %8s %10s\n", "qm device", "qm ms", "cairo ms", "ratio", "pieces");
    for (bool halftoned : {false, true}) {
        qx_imager(pgs)->get_cmap_procs = halftoned ? halftoned_choice : direct;
        qx_set_cmap_procs(pgs, dev);
        double best_qm = 1e30, best_cairo = 1e30;
        int pieces = 0;
        for (int r = 0; r < rounds; ++r) {
            handed = 0;
            const double tq = run_qm(pgs, rgb, traps);
            if (tq < 0) {
                std::printf("the engine failed\n");
                return 1;
            }
            pieces = handed;
            best_qm = std::min(best_qm, tq);
            best_cairo = std::min(best_cairo, run_cairo(cr, traps));
        }
        std::printf("%-26s %10.1f %10.1f %8.2f %10d\n",
                    halftoned ? "halftoned (constant)" : "linear-capable", best_qm * 1e3,
                    best_cairo * 1e3, best_qm / best_cairo, pieces);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    rc_decrement_cs(rgb, "bench");
    qm_state_free_chain(pgs);
    qm_malloc_release(heap);
    return 0;
}
