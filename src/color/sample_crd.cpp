// The sample colour rendering dictionary that separation and raw-bit devices
// report as a device parameter: XYZ to linear RGB with a 0.45 gamma and a
// 2 x 2 x 2 render table of the cube's corners.
#include <algorithm>
#include <cmath>

#include "base/errors.h"
#include "color/cie_render.h"
#include "color/devicen_params.h"

// Builds a CIE rendering dictionary from constant tables and small callbacks, and writes it to a
// parameter list on request. Colours pass through the identity PQR and LMN steps, then the matrix
// to linear RGB, then the power function of the ABC step, and last the render table, whose bytes
// are scaled to frac. The parameter function answers each of its requests independently and
// returns the first error met. The dictionary lives only for the length of that call, while the
// tables it points to are static.
int bit_TransformPQR_proc(int, double in, const cie_wb_pair *, const qm_cie_render *, float *out)
{
    *out = (float)in;
    return 0;
}

namespace {

// Serves both as the procedure name inside the dictionary and as the key and value of the separate
// parameter, so the three always agree.
constexpr const char *tpqr_name = "bitTPQRDefault";

float bit_EncodeLMN_proc(double in, const qm_cie_render *) { return (float)in; }
float bit_EncodeABC_proc(double in, const qm_cie_render *)
{
    // Negative input is raised to 0 first, since pow of a negative base with a fractional exponent
    // gives NaN.
    return (float)std::pow(std::max(in, 0.0), 0.45);
}
// Multiplying as int before dividing keeps the precision and maps 255 to exactly frac_1.
frac bit_rt_proc(byte in, const qm_cie_render *) { return (frac)((int)in * frac_1 / 255); }

// Outputs (255a, 255b, 255c) for a = 0 and a = 1, (b, c) in the order
// (0,0), (0,1), (1,0), (1,1).
const byte bit_rtt0[12] = {0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 255, 255};
const byte bit_rtt1[12] = {255, 0, 0, 255, 0, 255, 255, 255, 0, 255, 255, 255};
// One string for each value of a, holding 2 * 2 entries of 3 output bytes, hence 12. These sizes
// must match the dims and m set in the table below.
const qm_const_string bit_rt_strings[2] = {{bit_rtt0, 12}, {bit_rtt1, 12}};

}  // namespace

int sample_device_crd_get_params(qx_device *pdev, qm_param_list *plist, const char *crd_param_name)
{
    // Holds the first error only; a later request is still answered after an earlier one fails.
    int ecode = 0;
    if (param_requested(plist, "CRDName") > 0) {
        qm_param_string name;
        param_string_from_string(&name, crd_param_name);
        const int code = param_write_string(plist, "CRDName", &name);
        if (code < 0)
            ecode = code;
    }
    if (param_requested(plist, crd_param_name) > 0) {
        qm_memory_t *mem = devn_memory(pdev);
        qm_cie_render *pcrd = nullptr;
        int code = qm_cie_render1_build(&pcrd, mem, "sample_device_crd_get_params");
        if (code >= 0) {
            static const cie_vector3 white = {0.9505f, 1, 1.089f};
            static const cie_range3 range = {{{0, 0.9505f}, {0, 1}, {0, 1.089f}}};
            // Each row holds what one of X, Y and Z adds to R, G and B. The white point maps to
            // full red: 3.24063 * 0.9505 - 1.53721 - 0.49863 * 1.089 is about 1.
            static const cie_matrix3 xyz_to_rgb = {{3.24063f, -0.96893f, 0.05571f},
                                                   {-1.53721f, 1.87576f, -0.20402f},
                                                   {-0.49863f, 0.04152f, 1.057f},
                                                   0};
            static const cie_render_proc3 encode_lmn = {
                {bit_EncodeLMN_proc, bit_EncodeLMN_proc, bit_EncodeLMN_proc}};
            static const cie_render_proc3 encode_abc = {
                {bit_EncodeABC_proc, bit_EncodeABC_proc, bit_EncodeABC_proc}};
            // Not static like its neighbours, because it carries the name of the device at hand.
            const cie_transform_proc3 tpqr = {
                bit_TransformPQR_proc, tpqr_name, {nullptr, 0}, pdev->dname};
            qm_cie_render_table_t table{};
            table.lookup.n = 3;
            table.lookup.dims[0] = table.lookup.dims[1] = table.lookup.dims[2] = 2;
            table.lookup.m = 3;
            table.lookup.table = bit_rt_strings;
            table.T = {{bit_rt_proc, bit_rt_proc, bit_rt_proc, bit_rt_proc}};
            code = qm_cie_render1_initialize(mem, pcrd, nullptr, &white, nullptr, nullptr, &range,
                                             &tpqr, nullptr, &encode_lmn, &range, &xyz_to_rgb,
                                             &encode_abc, nullptr, &table);
            if (code >= 0)
                code = param_write_cie_render1(plist, crd_param_name, pcrd, mem);
            // Gives up this function's reference whether or not initializing and writing
            // succeeded.
            rc_decrement(pcrd, "sample_device_crd_get_params");
        }
        if (code < 0 && ecode == 0)
            ecode = code;
    }
    // The transform travels by its registry name: no address leaves the device.
    if (param_requested(plist, tpqr_name) > 0) {
        qm_param_string name;
        param_string_from_string(&name, tpqr_name);
        const int code = param_write_string(plist, tpqr_name, &name);
        if (code < 0 && ecode == 0)
            ecode = code;
    }
    return ecode;
}
