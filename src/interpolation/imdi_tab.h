// The table builder: samples the three callbacks into the tables a kernel
// reads, laid out as the kernel's table descriptor says, so that one builder
// serves every kernel. Multi-byte fields are in the machine's byte order.
#pragma once

#include <array>
#include <cstdint>

#include "interpolation/imdi_desc.h"

namespace qx_interp {

// The built tables; the set owns every table in it.
struct imdi_tables {
    unsigned char *in_tables[imdi_max_chan];   // one per input channel
    unsigned char *simplex_table;              // NULL for sort kernels
    unsigned char *grid;                       // grid_res^n_in points
    unsigned char *out_tables[imdi_max_chan];  // 2^precision entries each
    int n_in_tables;
    int n_out_tables;
};

// Builds the tables for the two descriptors: the input curves of every input
// table entry, then the grid function at every grid point in the walk order of
// imdi_grid_walk, then the output curves. NULL when an allocation fails (all
// that was built is freed) or the descriptors do not describe a layout that
// fits its entries. Ends the process on the two internal failures: a simplex
// table for more than 4 inputs, an entry field of a size other than 1, 2, 4
// or 8 bytes.
imdi_tables *imdi_tab(const imdi_gen_desc *gs, const imdi_tab_desc *ts, imdi_curve_fn input_curve,
                      imdi_grid_fn grid_function, imdi_curve_fn output_curve, void *context);

// Frees the input tables, the simplex table, the grid, the output tables and
// the set.
void imdi_tab_free(imdi_tables *it);

// Calls visit for every point of an n-axis grid with r points per axis, in the
// order of a Gray-code counter: a counter k over n * b bits (2^b >= r) whose
// reflected code is dealt bit by bit over the axes (forwards on even bit
// positions, backwards on odd ones), each axis code decoded from Gray code,
// and counter values with a coordinate >= r skipped. Whole runs of skipped
// counter values are passed over at once.
void imdi_grid_walk(int n, int r, void (*visit)(void *ctx, const int *coords), void *ctx);

// Stores the low bytes of a value at dst in the machine's byte order.
using imdi_write_fn = void (*)(unsigned char *dst, uint64_t value);
// The entry writers indexed by size in bytes: sizes 1, 2, 4 and 8 store, every
// other slot ends the process with an internal failure.
extern const std::array<imdi_write_fn, 16> write_entry;

}  // namespace qx_interp
