// Kernel choice and the interpolator's life.
#include "interpolation/imdi.h"

#include <climits>
#include <cstdint>
#include <new>

#include "interpolation/imdi_desc.h"
#include "interpolation/imdi_tab.h"

namespace qx_interp {

// Scores in 64 bits: for a large res the needed simplex resolution and the
// resolution penalties do not fit an int.
int imdi_choose(int n_in, int n_out, int in_rep, int out_rep, int res, imdi_gen_desc *gd,
                imdi_tab_desc *td)
{
    // The res test also keeps the division by res - 1 below from dividing by zero.
    if (no_kfuncs <= 0 || res < 2)
        return -1;
    int64_t best_score = INT64_MAX, best_needed = 0;
    int best = -1;
    imdi_gen_desc g;
    imdi_tab_desc t;
    for (int k = 0; k < no_kfuncs; ++k) {
        ktable[k].gen(&g);
        if (g.n_in != n_in || g.n_out != n_out || g.in_rep != in_rep || g.out_rep != out_rep)
            continue;
        ktable[k].tab(&t);
        int64_t needed = 0, score = 0;
        // A missing grid step costs ten times a missing simplex cell. Asking 120 of a kernel that
        // holds 101 scores 190000.
        if (res > g.grid_res)
            score = (int64_t(res) - g.grid_res) * 10000;
        if (t.sort == 0) {
            // This is (2^precision - 1) / (res - 1) rounded up: at precision 8, res 17 needs 16
            // cells and res 9 needs 32.
            needed = (int64_t(res) + (int64_t(1) << g.precision) - 3) / (int64_t(res) - 1);
            if (needed > g.simplex_res)
                score += (needed - g.simplex_res) * 1000;
        }
        // The strict comparison keeps the earliest row on a tie.
        if (score < best_score) {
            best_score = score;
            best_needed = needed;
            best = k;
            *gd = g;
        }
    }
    if (best < 0)
        return -1;
    ktable[best].tab(td);
    // The resolution is only ever lowered; a larger request gets the kernel's own limit.
    if (res < gd->grid_res)
        gd->grid_res = res;
    if (best_needed < gd->simplex_res)
        gd->simplex_res = int(best_needed);
    return best;
}

imdi *new_imdi(int n_in, int n_out, int in_rep, int in_signed, int out_rep, int out_signed, int res,
               imdi_curve_fn input_curve, imdi_grid_fn grid_function, imdi_curve_fn output_curve,
               void *context)
{
    if (!input_curve || !grid_function || !output_curve)
        return nullptr;
    imdi_gen_desc gd;
    imdi_tab_desc td;
    const int row = imdi_choose(n_in, n_out, in_rep, out_rep, res, &gd, &td);
    if (row < 0)
        return nullptr;
    imdi *s = new (std::nothrow) imdi{};
    if (!s)
        return nullptr;
    // Signedness plays no part in the kernel choice. The kernels index their tables by raw value,
    // so it must be set before imdi_tab builds them.
    gd.in_signed = in_signed;
    gd.out_signed = out_signed;
    s->tables = imdi_tab(&gd, &td, input_curve, grid_function, output_curve, context);
    if (!s->tables) {
        delete s;
        return nullptr;
    }
    s->kernel = ktable[row].kernel;
    s->free_fn = imdi_free;
    return s;
}

void imdi_free(imdi *s)
{
    if (!s)
        return;
    // The tables are owned by the object and must go first, while the pointer to them can still be
    // read.
    if (s->tables)
        imdi_tab_free(s->tables);
    delete s;
}

}  // namespace qx_interp
