// 1,000 gently curved Coons patches and 10,000 colour triangles painted
// through the patch engine (patch_fill and mesh_triangle) into a 300-dpi
// letter page of a 24-bit memory device, set beside cairo painting the same
// patches and triangles (a triangle being a patch with one degenerate side)
// as mesh patterns onto an image surface of the same size in the same run.
// The ratio is qm's time over cairo's: below 1 qm is faster.
//
//   shade_patch_bench [rounds]
#include <cairo.h>

#include <algorithm>
#include <cmath>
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
#include "shading/shade_patch.h"

namespace {

// Lays out patches and triangles on a grid in pixel coordinates, then paints each set with both
// painters for several rounds and keeps the fastest time of each. The pieces are built once as
// plain data, so run_qm and run_cairo get the same geometry and colours, and each converts them to
// its own types inside the timed part. The page state, the colour space and the cairo surface last
// through all rounds, so later rounds paint over earlier ones. A negative time from run_qm ends
// the program.
constexpr int dpi = 300, width = 2550, height = 3300;
constexpr int patch_cols = 25, patch_rows = 40;  // 1,000 patches
constexpr int tri_cols = 50, tri_rows = 100;     // 5,000 cells of two triangles

struct Pt {
    double x, y;
};
struct Rgb {
    float c[3];
};

// A colour that changes across the page.
Rgb colour_at(double x, double y)
{
    // For points on the page the first two components run from 0 to 1, and the sine is scaled into
    // the same range. The origin gives 0, 0, 0.5.
    return {{(float)(x / width), (float)(y / height),
             (float)(0.5 + 0.5 * std::sin(x / 300 + y / 500))}};
}

// The corners form a ring, so side 3 runs from corner 3 back to corner 0.
struct PatchData {
    Pt corner[4];
    Pt control[4][2];  // side k from corner k to corner k + 1
    Rgb colour[4];
};

std::vector<PatchData> make_patches()
{
    std::vector<PatchData> v;
    // The casts keep the fraction: a patch cell is 102 by 82.5 pixels, where integer division
    // would give 82.
    const double w = (double)width / patch_cols, h = (double)height / patch_rows;
    for (int r = 0; r < patch_rows; ++r)
        for (int c = 0; c < patch_cols; ++c) {
            PatchData p{};
            const double x0 = c * w, y0 = r * h;
            // The corners go round the cell, not row by row, because side k joins corners k and k
            // + 1. The first cell gives (0, 0), (0, 82.5), (102, 82.5), (102, 0).
            p.corner[0] = {x0, y0};
            p.corner[1] = {x0, y0 + h};
            p.corner[2] = {x0 + w, y0 + h};
            p.corner[3] = {x0 + w, y0};
            for (int k = 0; k < 4; ++k) {
                const Pt a = p.corner[k], b = p.corner[(k + 1) & 3];
                // A bulge of a tenth of the side, alternating in and out.
                const double bx = (b.y - a.y) * 0.1 * (k & 1 ? 1 : -1);
                // The offset is the side turned by a right angle, so it is perpendicular to the
                // side. In the first cell side 0 moves by -8.25 in x, out of the cell, and side 1
                // by -10.2 in y, into it. Left and right sides thus overlap the neighbouring
                // cells, while top and bottom sides draw back from theirs.
                const double by = (a.x - b.x) * 0.1 * (k & 1 ? 1 : -1);
                p.control[k][0] = {a.x + (b.x - a.x) / 3 + bx, a.y + (b.y - a.y) / 3 + by};
                // The control points sit at one and two thirds of the side, both shifted by the
                // bulge: (-8.25, 27.5) and (-8.25, 55) for side 0 of the first cell.
                p.control[k][1] = {a.x + 2 * (b.x - a.x) / 3 + bx, a.y + 2 * (b.y - a.y) / 3 + by};
                p.colour[k] = colour_at(p.corner[k].x, p.corner[k].y);
            }
            v.push_back(p);
        }
    return v;
}

struct TriData {
    Pt p[3];
    Rgb colour[3];
};

std::vector<TriData> make_triangles()
{
    std::vector<TriData> v;
    const double w = (double)width / tri_cols, h = (double)height / tri_rows;
    for (int r = 0; r < tri_rows; ++r)
        for (int c = 0; c < tri_cols; ++c) {
            const Pt a = {c * w, r * h}, b = {c * w + w, r * h}, d = {c * w, r * h + h},
                     e = {c * w + w, r * h + h};
            // The cell is cut along the diagonal from a to e. Colour depends on position alone, so
            // both triangles have equal colours at the two shared corners. The first cell gives
            // (0, 0), (51, 0), (51, 33) and (0, 0), (51, 33), (0, 33).
            for (const auto &t : {std::vector<Pt>{a, b, e}, std::vector<Pt>{a, e, d}}) {
                TriData td{};
                for (int i = 0; i < 3; ++i) {
                    td.p[i] = t[i];
                    td.colour[i] = colour_at(t[i].x, t[i].y);
                }
                v.push_back(td);
            }
        }
    return v;
}

// Coordinates become fixed point with 256 units to the pixel: 82.5 becomes 21120 and -8.25 becomes
// -2112. The cast drops any finer fraction, rounding toward zero.
qm_fixed_point fx(const Pt &p) { return {(fixed)(p.x * 256), (fixed)(p.y * 256)}; }

// Paints everything through the engine; seconds, or a negative time on error.
double run_qm(qm_state *pgs, const qm_color_space *rgb, const std::vector<PatchData> &patches,
              const std::vector<TriData> &tris, bool do_patches)
{
    // The fill state is made anew for each call, and its setup and teardown stay outside the timed
    // part.
    patch_fill_state_t pfs;
    if (!bench_rgb_fill_state(&pfs, pgs, rgb, width, height))
        return -1;
    int code = 0;
    const double t = benchtiming::timed([&] {
        if (do_patches) {
            for (const PatchData &p : patches) {
                mesh_curve_t curve[4] = {};
                for (int k = 0; k < 4; ++k) {
                    curve[k].vertex.p = fx(p.corner[k]);
                    std::copy(p.colour[k].c, p.colour[k].c + 3, curve[k].vertex.cc);
                    curve[k].control[0] = fx(p.control[k][0]);
                    curve[k].control[1] = fx(p.control[k][1]);
                }
                // The break leaves just the loop. code is captured by reference, so the negative
                // value survives the lambda and turns the result into -1 after the state has been
                // terminated.
                if ((code = patch_fill(&pfs, curve, nullptr)) < 0)
                    break;
            }
        } else {
            for (const TriData &td : tris) {
                patch_color_rec_t c[3] = {};
                color_vertex_t v[3];
                for (int i = 0; i < 3; ++i) {
                    std::copy(td.colour[i].c, td.colour[i].c + 3, c[i].cc.paint_values);
                    // The vertex holds a pointer to its colour record, so c has to stay alive
                    // until mesh_triangle returns.
                    v[i] = {fx(td.p[i]), &c[i]};
                }
                if ((code = mesh_triangle(&pfs, &v[0], &v[1], &v[2])) < 0)
                    break;
            }
        }
    });
    term_patch_fill_state(&pfs);
    return code < 0 ? -1 : t;
}

double run_cairo(cairo_t *cr, const std::vector<PatchData> &patches,
                 const std::vector<TriData> &tris, bool do_patches)
{
    const double t = benchtiming::timed([&] {
        // Building the mesh is timed too, as the counterpart of the conversion to curves and
        // vertices in run_qm.
        cairo_pattern_t *mesh = cairo_pattern_create_mesh();
        if (do_patches) {
            for (const PatchData &p : patches) {
                cairo_mesh_pattern_begin_patch(mesh);
                cairo_mesh_pattern_move_to(mesh, p.corner[0].x, p.corner[0].y);
                for (int k = 0; k < 4; ++k) {
                    // The mask wraps the last side round to corner 0, which closes the outline.
                    const Pt &e = p.corner[(k + 1) & 3];
                    cairo_mesh_pattern_curve_to(mesh, p.control[k][0].x, p.control[k][0].y,
                                                p.control[k][1].x, p.control[k][1].y, e.x, e.y);
                }
                for (int k = 0; k < 4; ++k)
                    cairo_mesh_pattern_set_corner_color_rgb(mesh, k, p.colour[k].c[0],
                                                            p.colour[k].c[1], p.colour[k].c[2]);
                cairo_mesh_pattern_end_patch(mesh);
            }
        } else {
            for (const TriData &td : tris) {
                cairo_mesh_pattern_begin_patch(mesh);
                cairo_mesh_pattern_move_to(mesh, td.p[0].x, td.p[0].y);
                cairo_mesh_pattern_line_to(mesh, td.p[1].x, td.p[1].y);
                // Two lines are enough: cairo closes a patch with fewer than four sides when it
                // ends, which leaves a triangle.
                cairo_mesh_pattern_line_to(mesh, td.p[2].x, td.p[2].y);
                for (int k = 0; k < 3; ++k)
                    cairo_mesh_pattern_set_corner_color_rgb(mesh, k, td.colour[k].c[0],
                                                            td.colour[k].c[1], td.colour[k].c[2]);
                cairo_mesh_pattern_end_patch(mesh);
            }
        }
        cairo_set_source(cr, mesh);
        cairo_paint(cr);
        // Flushing completes any pending drawing before the clock stops.
        cairo_surface_flush(cairo_get_target(cr));
        cairo_pattern_destroy(mesh);
    });
    return t;
}

}  // namespace

int main(int argc, char **argv)
{
    // Text that is not a number reads as 0 and is raised to one round, so best_qm and best_cairo
    // get a real time.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (heap == nullptr || qm_config_lib_init(heap) < 0)
        return 1;
    qm_state *pgs = bench_rgb_page(heap, width, height, dpi);
    if (pgs == nullptr)
        return 1;
    qm_color_space *rgb = qm_cspace_new_DeviceRGB(heap);
    const std::vector<PatchData> patches = make_patches();
    const std::vector<TriData> tris = make_triangles();

    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t *cr = cairo_create(surface);

    std::printf("%dx%d pixels at %d dpi, best of %d rounds\n", width, height, dpi, rounds);
    std::printf("%-22s %10s %10s %8s\n", "pieces", "qm ms", "cairo ms", "ratio");
    for (const bool do_patches : {true, false}) {
        // The start values are far above any real time, so the first round replaces them. Taking
        // the minimum discards rounds slowed by other work on the machine.
        double best_qm = 1e30, best_cairo = 1e30;
        for (int r = 0; r < rounds; ++r) {
            const double tq = run_qm(pgs, rgb, patches, tris, do_patches);
            if (tq < 0) {
                std::printf("the engine failed\n");
                return 1;
            }
            best_qm = std::min(best_qm, tq);
            best_cairo = std::min(best_cairo, run_cairo(cr, patches, tris, do_patches));
        }
        char what[40];
        std::snprintf(what, sizeof(what), "%zu %s", do_patches ? patches.size() : tris.size(),
                      do_patches ? "Coons patches" : "triangles");
        std::printf("%-22s %10.1f %10.1f %8.2f\n", what, best_qm * 1e3, best_cairo * 1e3,
                    best_qm / best_cairo);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    // The colour space and the state chain go before the heap they were made from.
    rc_decrement_cs(rgb, "bench");
    qm_state_free_chain(pgs);
    qm_malloc_release(heap);
    return 0;
}
