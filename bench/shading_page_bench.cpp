// Whole shadings on a 300-dpi letter page of a 24-bit memory device, each
// set beside cairo filling the same page in the same run: an axial shading
// with Extend on both ends (a linear gradient with pad), a radial cone with
// Extend (a radial gradient with pad), a type 4 mesh of 10,000 triangles and
// a type 6 mesh of 1,000 Coons patches (mesh patterns). qm paints through
// the shading objects' renderers (qm_shading_do_fill_rectangle over the
// page). The ratio is qm's time over cairo's: below 1 qm is faster.
//
//   shading_page_bench [rounds]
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
#include "gfx/gstate.h"
#include "shading/shading.h"

namespace {

// Builds four shading objects once, then has both painters fill the page with each of them for
// several rounds and keeps the fastest times. One index ties the parts together: sh, names and the
// which argument of paint_cairo all use 0 for axial, 1 for radial, 2 for triangles and 3 for
// patches. The mesh shadings are fed from flat float arrays; cairo reads the same triangle array,
// and the Patch list from which the patch array is flattened. The shading objects are built before
// timing starts, whereas each cairo pattern is built inside the timed part.
constexpr int dpi = 300, width = 2550, height = 3300;
constexpr int tri_cols = 50, tri_rows = 100;     // 5,000 cells of two triangles
constexpr int patch_cols = 25, patch_rows = 40;  // 1,000 patches

// Start and end point of the axis in pixels. The same numbers go to the shading and to cairo, so
// the two gradients coincide.
const float axial[4] = {300, 200, 2200, 3100};
// Centre and radius of the first circle, then of the second. The centres are about 1063 pixels
// apart and the radii differ by 640, so neither circle contains the other and the extended shape
// is a cone with two straight edges.
const float radial[6] = {900, 1300, 60, 1600, 2100, 700};

void colour_at(double x, double y, float *c)
{
    // Positions on the page keep all three components between 0 and 1.
    c[0] = (float)(x / width);
    c[1] = (float)(y / height);
    c[2] = (float)(0.5 + 0.5 * std::sin(x / 300 + y / 500));
}

// Type 4 data: every triangle on its own (flag 0 before each vertex).
std::vector<float> triangle_data()
{
    std::vector<float> v;
    const double w = (double)width / tri_cols, h = (double)height / tri_rows;
    for (int r = 0; r < tri_rows; ++r)
        for (int c = 0; c < tri_cols; ++c) {
            const double x0 = c * w, y0 = r * h;
            // Both triangles contain the diagonal from the cell's first corner to the opposite
            // one, with equal colours at its ends because colour depends on position alone.
            const double pts[2][3][2] = {{{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + h}},
                                         {{x0, y0}, {x0 + w, y0 + h}, {x0, y0 + h}}};
            for (const auto &t : pts)
                for (const auto &p : t) {
                    float col[3];
                    colour_at(p[0], p[1], col);
                    // A vertex takes six floats: flag, x, y and three colour components. A
                    // triangle is therefore 18 floats and the whole mesh 180,000; paint_cairo
                    // relies on this layout.
                    v.insert(v.end(), {0, (float)p[0], (float)p[1], col[0], col[1], col[2]});
                }
        }
    return v;
}

// Corner k is pt[3k], with the two control points of the side that leaves it in the next two
// slots. Each side ends at the next corner, so twelve points describe four curves. col[k] belongs
// to pt[3k].
struct Patch {
    double pt[12][2];  // the boundary from the first corner round
    float col[4][3];
};

std::vector<Patch> patches()
{
    std::vector<Patch> v;
    const double w = (double)width / patch_cols, h = (double)height / patch_rows;
    for (int r = 0; r < patch_rows; ++r)
        for (int c = 0; c < patch_cols; ++c) {
            const double x0 = c * w, y0 = r * h;
            // The corners go round the cell, so consecutive entries bound one side. The first cell
            // is 102 by 82.5 pixels.
            const double corner[4][2] = {{x0, y0}, {x0, y0 + h}, {x0 + w, y0 + h}, {x0 + w, y0}};
            Patch p{};
            for (int k = 0; k < 4; ++k) {
                const double *a = corner[k], *b = corner[(k + 1) & 3];
                // A bulge of a tenth of the side, alternating in and out.
                const double bx = (b[1] - a[1]) * 0.1 * (k & 1 ? 1 : -1);
                // Swapping the side's x and y differences, with one sign reversed, turns it by a
                // right angle, so the bulge is perpendicular to the side.
                const double by = (a[0] - b[0]) * 0.1 * (k & 1 ? 1 : -1);
                p.pt[3 * k][0] = a[0];
                p.pt[3 * k][1] = a[1];
                // Side 1 of the first cell runs from (0, 82.5) to (102, 82.5) with a bulge of
                // -10.2 in y, so its control points are (34, 72.3) and (68, 72.3).
                p.pt[3 * k + 1][0] = a[0] + (b[0] - a[0]) / 3 + bx;
                p.pt[3 * k + 1][1] = a[1] + (b[1] - a[1]) / 3 + by;
                p.pt[3 * k + 2][0] = a[0] + 2 * (b[0] - a[0]) / 3 + bx;
                p.pt[3 * k + 2][1] = a[1] + 2 * (b[1] - a[1]) / 3 + by;
                colour_at(a[0], a[1], p.col[k]);
            }
            v.push_back(p);
        }
    return v;
}

// Flattens each patch into 37 floats: one flag, 24 coordinates and 12 colour components, or 37,000
// for the mesh. The order matters, since nothing in the array marks where a patch begins.
std::vector<float> patch_data(const std::vector<Patch> &ps)
{
    std::vector<float> v;
    for (const Patch &p : ps) {
        // Flag 0 starts an independent patch, which is why all twelve points and four colours
        // follow it.
        v.push_back(0);
        for (const auto &q : p.pt)
            v.insert(v.end(), {(float)q[0], (float)q[1]});
        for (const auto &c : p.col)
            v.insert(v.end(), c, c + 3);
    }
    return v;
}

// A one-input RGB ramp from blue-ish to orange.
qm_function_t *ramp(qm_memory_t *mem)
{
    // The parameters hold pointers to these arrays, so they come from the heap and not from this
    // stack frame. Each call allocates its own set, and the axial and radial shadings share none.
    auto *dom = reinterpret_cast<float *>(qm_alloc_byte_array(mem, 2, sizeof(float), "bench"));
    auto *c0 = reinterpret_cast<float *>(qm_alloc_byte_array(mem, 3, sizeof(float), "bench"));
    auto *c1 = reinterpret_cast<float *>(qm_alloc_byte_array(mem, 3, sizeof(float), "bench"));
    dom[0] = 0;
    dom[1] = 1;
    c0[0] = 0.1f, c0[1] = 0.2f, c0[2] = 0.9f;
    c1[0] = 1.0f, c1[1] = 0.6f, c1[2] = 0.1f;
    qm_function_exponential_params p = {};
    p.m = 1;
    p.Domain = dom;
    p.n = 3;
    p.C0 = c0;
    p.C1 = c1;
    // Exponent 1 makes the interpolation linear, as it is between cairo's two stops. Halfway
    // along, the colour is 0.55, 0.4, 0.5.
    p.N = 1;
    qm_function_t *f = nullptr;
    return qm_function_exponential_init(&f, &p, mem) < 0 ? nullptr : f;
}

double paint_qm(const qm_shading_t *psh, qm_state *pgs)
{
    int code = 0;
    const double t = benchtiming::timed(
        [&] { code = qm_shading_do_fill_rectangle(psh, nullptr, pgs->device, pgs, false); });
    // code is set inside the timed lambda through the reference capture, so a failed paint is
    // reported as -1 and not as a short time.
    return code < 0 ? -1 : t;
}

double paint_cairo(cairo_t *cr, int which, const std::vector<float> &tris,
                   const std::vector<Patch> &ps)
{
    return benchtiming::timed([&] {
        cairo_pattern_t *pat = nullptr;
        if (which == 0) {
            pat = cairo_pattern_create_linear(axial[0], axial[1], axial[2], axial[3]);
        } else if (which == 1) {
            pat = cairo_pattern_create_radial(radial[0], radial[1], radial[2], radial[3], radial[4],
                                              radial[5]);
        } else {
            pat = cairo_pattern_create_mesh();
        }
        if (which <= 1) {
            // The two stops repeat C0 and C1 of ramp and have to change together with them.
            cairo_pattern_add_color_stop_rgb(pat, 0, 0.1, 0.2, 0.9);
            cairo_pattern_add_color_stop_rgb(pat, 1, 1.0, 0.6, 0.1);
            cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
        } else if (which == 2) {
            // Steps one triangle at a time and would skip an incomplete tail. The vertices start
            // at i, i + 6 and i + 12, so their coordinates are at offsets 1, 7 and 13, just past
            // the flags, and their colours at 3, 9 and 15.
            for (size_t i = 0; i + 18 <= tris.size(); i += 18) {
                cairo_mesh_pattern_begin_patch(pat);
                cairo_mesh_pattern_move_to(pat, tris[i + 1], tris[i + 2]);
                cairo_mesh_pattern_line_to(pat, tris[i + 7], tris[i + 8]);
                cairo_mesh_pattern_line_to(pat, tris[i + 13], tris[i + 14]);
                for (int k = 0; k < 3; ++k)
                    cairo_mesh_pattern_set_corner_color_rgb(
                        pat, k, tris[i + 6 * k + 3], tris[i + 6 * k + 4], tris[i + 6 * k + 5]);
                cairo_mesh_pattern_end_patch(pat);
            }
        } else {
            for (const Patch &p : ps) {
                cairo_mesh_pattern_begin_patch(pat);
                cairo_mesh_pattern_move_to(pat, p.pt[0][0], p.pt[0][1]);
                for (int k = 0; k < 4; ++k) {
                    // The side's end point is the next corner. For k = 3 the index 12 wraps to 0
                    // and the outline closes.
                    const double *e = p.pt[(3 * k + 3) % 12];
                    cairo_mesh_pattern_curve_to(pat, p.pt[3 * k + 1][0], p.pt[3 * k + 1][1],
                                                p.pt[3 * k + 2][0], p.pt[3 * k + 2][1], e[0], e[1]);
                }
                for (int k = 0; k < 4; ++k)
                    cairo_mesh_pattern_set_corner_color_rgb(pat, k, p.col[k][0], p.col[k][1],
                                                            p.col[k][2]);
                cairo_mesh_pattern_end_patch(pat);
            }
        }
        // The context takes its own reference to the pattern, so the destroy below drops just the
        // one held here.
        cairo_set_source(cr, pat);
        cairo_paint(cr);
        // Pending drawing has to finish before the clock stops.
        cairo_surface_flush(cairo_get_target(cr));
        cairo_pattern_destroy(pat);
    });
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (heap == nullptr || qm_config_lib_init(heap) < 0)
        return 1;
    qm_state *pgs = bench_rgb_page(heap, width, height, dpi);
    if (pgs == nullptr)
        return 1;
    // With the identity matrix a user space unit is one device pixel, so the coordinates used for
    // cairo serve unchanged for the shadings.
    const qm_matrix identity = {1, 0, 0, 1, 0, 0};
    qm_setmatrix(pgs, &identity);
    qm_color_space *rgb = qm_cspace_new_DeviceRGB(heap);

    // tris and pdata are handed to the data sources by address, so keep them in scope and
    // unresized until the last paint.
    std::vector<float> tris = triangle_data();
    const std::vector<Patch> ps = patches();
    std::vector<float> pdata = patch_data(ps);

    qm_shading_t *sh[4] = {};
    {
        qm_shading_axial_params_t a;
        qm_shading_axial_params_init(&a);
        // Each parameter block that points at rgb gets a counted reference of its own, in addition
        // to the one main received on creation.
        rc_increment_cs(rgb);
        a.ColorSpace = rgb;
        std::copy(axial, axial + 4, a.Coords);
        a.Function = ramp(heap);
        // Extending both ends continues the end colours beyond the axis, which is what cairo's pad
        // mode does.
        a.Extend[0] = a.Extend[1] = 1;
        qm_shading_radial_params_t r;
        qm_shading_radial_params_init(&r);
        rc_increment_cs(rgb);
        r.ColorSpace = rgb;
        std::copy(radial, radial + 6, r.Coords);
        r.Function = ramp(heap);
        r.Extend[0] = r.Extend[1] = 1;
        qm_shading_free_form_params_t t;
        qm_shading_free_form_params_init(&t);
        rc_increment_cs(rgb);
        t.ColorSpace = rgb;
        data_source_init_floats(&t.DataSource, tris.data(), (uint)tris.size());
        t.BitsPerFlag = 2;
        qm_shading_coons_patch_params_t c;
        qm_shading_coons_patch_params_init(&c);
        rc_increment_cs(rgb);
        c.ColorSpace = rgb;
        data_source_init_floats(&c.DataSource, pdata.data(), (uint)pdata.size());
        c.BitsPerFlag = 2;
        // The tests run in order and stop at the first refusal, so later shadings are not
        // attempted. Each one fills the slot of sh that matches its index in names.
        if (qm_shading_axial_init(&sh[0], &a, heap) < 0 ||
            qm_shading_radial_init(&sh[1], &r, heap) < 0 ||
            qm_shading_free_form_init(&sh[2], &t, heap) < 0 ||
            qm_shading_coons_patch_init(&sh[3], &c, heap) < 0) {
            std::printf("a shading was refused\n");
            return 1;
        }
    }

    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t *cr = cairo_create(surface);
    const char *names[4] = {"axial, Extend", "radial cone, Extend", "10,000 triangles (4)",
                            "1,000 Coons patches (6)"};
    std::printf("%dx%d pixels at %d dpi, best of %d rounds\n", width, height, dpi, rounds);
    std::printf("%-26s %10s %10s %8s\n", "shading", "qm ms", "cairo ms", "ratio");
    for (int k = 0; k < 4; ++k) {
        double best_qm = 1e30, best_cairo = 1e30;
        for (int i = 0; i < rounds; ++i) {
            const double tq = paint_qm(sh[k], pgs);
            // A failure ends the program at once, and rows already printed for earlier shadings
            // remain.
            if (tq < 0) {
                std::printf("%s: the renderer failed\n", names[k]);
                return 1;
            }
            // The two minima are kept separately, so the ratio may compare times from different
            // rounds.
            best_qm = std::min(best_qm, tq);
            best_cairo = std::min(best_cairo, paint_cairo(cr, k, tris, ps));
        }
        std::printf("%-26s %10.1f %10.1f %8.2f\n", names[k], best_qm * 1e3, best_cairo * 1e3,
                    best_qm / best_cairo);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return 0;
}
