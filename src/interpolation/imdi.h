// Integer colour interpolation: a colour transform given as input curves, a
// grid function and output curves becomes an integer converter for runs of
// pixel-interleaved 8- or 16-bit pixels with 1 or 3 to 8 channels on each side.
// new_imdi picks one of the generated kernels, samples the callbacks into the
// kernel's tables and returns an object whose kernel converts pixels. The
// library allocates from the plain heap and touches no other part of qm.
#pragma once

namespace qx_interp {

struct imdi_tables;
struct imdi;

// Converts npix pixels from inp[0] to outp[0] (only the first pointer of each
// array is used). 8-bit values are bytes, 16-bit values machine-order words.
using imdi_kernel_fn = void (*)(imdi *s, void *const *outp, const void *const *inp,
                                unsigned int npix);
// A per-channel curve: (context, channel, value in 0..1) -> value in 0..1.
using imdi_curve_fn = double (*)(void *context, int ch, double in);
// The grid function: fills n_out values from n_in inputs, all in 0..1.
using imdi_grid_fn = void (*)(void *context, double *out, const double *in);

// The interpolator: its tables (owned), its kernel and its free procedure.
struct imdi {
    imdi_tables *tables;
    imdi_kernel_fn kernel;
    void (*free_fn)(imdi *s);
};

// Representation codes of in_rep and out_rep.
inline constexpr int imdi_rep_8 = 1;   // one 8-bit value per channel
inline constexpr int imdi_rep_16 = 3;  // one 16-bit value per channel

// Makes an interpolator for n_in -> n_out channels; in_signed and out_signed are
// bit masks of channels holding two's complement values; res is the requested
// grid resolution (at least 2). The callbacks are called only here. Returns
// NULL when no kernel fits, res is below 2, a callback is missing or memory
// runs out.
imdi *new_imdi(int n_in, int n_out, int in_rep, int in_signed, int out_rep, int out_signed, int res,
               imdi_curve_fn input_curve, imdi_grid_fn grid_function, imdi_curve_fn output_curve,
               void *context);

// Frees the object's tables (when set) and the object; the object's free_fn.
void imdi_free(imdi *s);

}  // namespace qx_interp
