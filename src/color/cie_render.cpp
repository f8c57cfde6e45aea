// Colour rendering dictionaries: the record, its defaults and procedure
// tables, the three preparation steps (init, sample, complete), the current
// CRD of a graphics state and TransformPQR procedures found by name.
#include "color/cie_render.h"
#include "color/devicen_params.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "device/device.h"

// A colour rendering record is filled in and then prepared in three steps, each of which first
// runs the step before it if the status shows that it is still due. Init checks the record and
// derives matrices and domains, sample calls the procedures to fill the caches, and complete
// clamps the caches and converts them to the form the finisher reads. The steps only move the
// status forward, so a field changed afterwards does not reach the derived values until
// qm_cie_render1_init_from puts the status back to BUILT. qm_setcolorrendering completes a CRD
// before it installs it.
const qm_memory_struct_type_t st_cie_render1 = qm_st_simple(sizeof(qm_cie_render), "qm_cie_render");

namespace {

// Index of the last cache entry, which is also the number of steps between the first entry and the
// last.
constexpr int N = cie_cache_size - 1;

float render_identity(double in, const qm_cie_render *) { return (float)in; }
frac render_table_identity(byte in, const qm_cie_render *) { return qx_byte2frac(in); }

template <int K>
float encode_lmn_cached(double in, const qm_cie_render *p)
{
    // The cache read is the one inside p itself, so a CRD that uses these procedures must have its
    // caches filled beforehand. qm_cie_render1_init_from does that by copying them from another
    // CRD.
    return qm_cie_cached_value(in, &p->caches.EncodeLMN.caches[K].floats);
}
template <int K>
float encode_abc_cached(double in, const qm_cie_render *p)
{
    return qm_cie_cached_value(in, &p->caches.EncodeABC[K].floats);
}
template <int K>
frac rtt_cached(byte in, const qm_cie_render *p)
{
    // Byte 0 maps to entry 0 and byte 255 to entry N. The multiplication has to come first, since
    // in / 255 alone would be 0 for every byte below 255.
    return p->caches.RenderTableT[K].values[in * N / 255];
}

bool same_procs(const cie_render_proc3 &a, const cie_render_proc3 &b)
{
    return a.procs[0] == b.procs[0] && a.procs[1] == b.procs[1] && a.procs[2] == b.procs[2];
}

bool same_vector(const cie_vector3 &a, const cie_vector3 &b)
{
    // The comparison is by bytes, so 0 and -0 count as different. Such a false difference only
    // costs a rebuild of the joint caches.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Byte-equal PQR stages: the same adaptation for every colour.
bool same_pqr_stage(const qm_cie_render *a, const qm_cie_render *b)
{
    // Names and data are compared by address, not by content: two equal strings stored in
    // different places count as different.
    const cie_transform_proc3 &ta = a->TransformPQR, &tb = b->TransformPQR;
    return same_vector(a->points.WhitePoint, b->points.WhitePoint) &&
           same_vector(a->points.BlackPoint, b->points.BlackPoint) &&
           std::memcmp(&a->MatrixPQR, &b->MatrixPQR, sizeof a->MatrixPQR) == 0 &&
           std::memcmp(&a->RangePQR, &b->RangePQR, sizeof a->RangePQR) == 0 && ta.proc == tb.proc &&
           ta.proc_name == tb.proc_name && ta.proc_data.data == tb.proc_data.data &&
           ta.proc_data.size == tb.proc_data.size && ta.driver_name == tb.driver_name;
}

// The inverse by cofactors, or false when the matrix is singular (or its
// inverse is not finite).
bool invert3(const cie_matrix3 &in, cie_matrix3 *out)
{
    // The matrix is stored by columns, and these names read it by rows, so that the cofactors
    // below take their textbook form. The work is done in double because the products of floats
    // can lose digits or overflow in float.
    const double a = in.cu.u, b = in.cv.u, c = in.cw.u;  // row 0
    const double d = in.cu.v, e = in.cv.v, f = in.cw.v;  // row 1
    const double g = in.cu.w, h = in.cv.w, i = in.cw.w;  // row 2
    const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    // Only an exact zero is refused here. A tiny determinant goes on, and the checks on the
    // quotients catch it if the inverse no longer fits.
    if (det == 0 || !std::isfinite(det))
        return false;
    // For a diagonal matrix of 2, 4 and 5 the determinant is 40, and the diagonal of r is 20 / 40,
    // 10 / 40 and 8 / 40, that is 0.5, 0.25 and 0.2.
    const double r[9] = {A / det, -(b * i - c * h) / det, (b * f - c * e) / det,
                         B / det, (a * i - c * g) / det,  -(a * f - c * d) / det,
                         C / det, -(a * h - b * g) / det, (a * e - b * d) / det};
    // The results are stored as float, so a value such as 1e39, finite as a double, has to be
    // refused as well.
    for (double v : r)
        if (!std::isfinite(v) || !std::isfinite((float)v))
            return false;
    // r is row-major: column k holds r[k], r[3 + k], r[6 + k].
    out->cu = {(float)r[0], (float)r[3], (float)r[6]};
    out->cv = {(float)r[1], (float)r[4], (float)r[7]};
    out->cw = {(float)r[2], (float)r[5], (float)r[8]};
    // The inverse of an identity is an identity, so the flag carries over. It must therefore be up
    // to date in the input.
    out->is_identity = in.is_identity;
    return true;
}

const cie_matrix3 identity_matrix = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 1};
const cie_range3 unit_range3 = {{{0, 1}, {0, 1}, {0, 1}}};

// The compiled-in TransformPQR procedures of the devices that offer a CRD
// naming one: the separation devices' sample CRD.
const cie_tpqr_registration tpqr_registry[] = {
    {"spotcmyk", "bitTPQRDefault", bit_TransformPQR_proc},
    {"devicen", "bitTPQRDefault", bit_TransformPQR_proc},
};
constexpr int tpqr_registry_count = int(sizeof tpqr_registry / sizeof tpqr_registry[0]);

}  // namespace

// ---- Procedure tables ------------------------------------------------------------------

const cie_render_proc3 Encode_default = {{render_identity, render_identity, render_identity}};
const cie_render_proc3 EncodeLMN_from_cache = {
    {encode_lmn_cached<0>, encode_lmn_cached<1>, encode_lmn_cached<2>}};
const cie_render_proc3 EncodeABC_from_cache = {
    {encode_abc_cached<0>, encode_abc_cached<1>, encode_abc_cached<2>}};
const cie_render_table_procs RenderTableT_default = {
    {render_table_identity, render_table_identity, render_table_identity, render_table_identity}};
const cie_render_table_procs RenderTableT_from_cache = {
    {rtt_cached<0>, rtt_cached<1>, rtt_cached<2>, rtt_cached<3>}};

// qm_cie_jc_complete recognises this procedure by its address and then drops the whole PQR stage,
// so a different procedure with the same effect would still be sampled and looked up.
int tpqr_identity(int, double in, const cie_wb_pair *, const qm_cie_render *, float *out)
{
    *out = (float)in;
    return 0;
}

// The address serves as a mark: qm_cie_jc_complete compares against it and leaves the TransformPQR
// caches unsampled.
int tpqr_from_cache(int, double in, const cie_wb_pair *, const qm_cie_render *, float *out)
{
    *out = (float)in;
    return 0;
}

const cie_transform_proc3 TransformPQR_default = {tpqr_identity, nullptr, {nullptr, 0}, nullptr};
const cie_transform_proc3 TransformPQR_from_cache = {
    tpqr_from_cache, nullptr, {nullptr, 0}, nullptr};
const cie_transform_proc3 TransformPQR_lookup_proc_name = {
    tpqr_lookup, nullptr, {nullptr, 0}, nullptr};

// ---- TransformPQR by name ----------------------------------------------------------------

cie_tpqr_proc tpqr_find(const cie_tpqr_registration *table, int count, const char *driver_name,
                        const char *proc_name)
{
    // A CRD that names no driver or no procedure finds nothing, and strcmp never receives a null
    // pointer.
    if (driver_name == nullptr || proc_name == nullptr)
        return nullptr;
    // Both names must match, because several drivers may use the same procedure name. The first
    // match wins.
    for (int i = 0; i < count; ++i)
        if (std::strcmp(table[i].driver_name, driver_name) == 0 &&
            std::strcmp(table[i].proc_name, proc_name) == 0)
            return table[i].proc;
    return nullptr;
}

int tpqr_lookup_in(const cie_tpqr_registration *table, int count, int index, double in,
                   const cie_wb_pair *pwbs, const qm_cie_render *pcrd, float *out)
{
    const char *driver = pcrd->TransformPQR.driver_name;
    const qx_device_registration *const *list = nullptr;
    const int ndev = qm_lib_device_list(&list);
    bool found = false;
    // The driver has to be among the devices of this library before its procedure is looked for. A
    // null driver name ends the loop at once and counts as not found.
    for (int i = 0; i < ndev && driver != nullptr && !found; ++i)
        found = std::strcmp(list[i]->proto->dname, driver) == 0;
    if (!found)
        qm_return_error(qm_error_undefined);
    const cie_tpqr_proc proc = tpqr_find(table, count, driver, pcrd->TransformPQR.proc_name);
    // The two failures stay distinct: undefined for a driver that is not in the device list,
    // rangecheck for a listed driver without a procedure of that name in the table.
    if (proc == nullptr)
        qm_return_error(qm_error_rangecheck);
    // The found procedure serves every later call directly.
    const_cast<qm_cie_render *>(pcrd)->TransformPQR.proc = proc;
    // The call that triggered the search gets its value too, so the caller need not ask twice.
    return proc(index, in, pwbs, pcrd, out);
}

int tpqr_lookup(int index, double in, const cie_wb_pair *pwbs, const qm_cie_render *pcrd,
                float *out)
{
    return tpqr_lookup_in(tpqr_registry, tpqr_registry_count, index, in, pwbs, pcrd, out);
}

// ---- Building ----------------------------------------------------------------------------

void rc_free_cie_render(qm_memory_t *mem, void *obj, client_name_t cname)
{
    auto *pcrd = static_cast<qm_cie_render *>(obj);
    // The blocks are freed before the record, because the pointers to them are stored in it. The
    // loop takes references so that each slot is really cleared.
    for (void *&block : pcrd->owned) {
        if (block != nullptr)
            qm_free_object(mem, block, cname);
        block = nullptr;
    }
    rc_free_struct_only(mem, obj, cname);
}

void qm_cie_render_set_owned(qm_cie_render *pcrd, int i, void *block)
{
    // Setting the same block again must not free it, or the slot would point to freed memory. A
    // different block or null releases the old one. The record takes ownership, so the block must
    // come from the allocator in rc.memory.
    if (pcrd->owned[i] != nullptr && pcrd->owned[i] != block)
        qm_free_object(pcrd->rc.memory, pcrd->owned[i], "qm_cie_render_set_owned");
    pcrd->owned[i] = block;
}

int qm_cie_render1_build(qm_cie_render **ppcrd, qm_memory_t *mem, client_name_t cname)
{
    auto *pcrd = qm_alloc_struct_t<qm_cie_render>(mem, &st_cie_render1, cname);
    if (pcrd == nullptr)
        qm_return_error(qm_error_VMerror);
    // Zeroing leaves the owned slots null, which the free procedure registered below takes as
    // nothing to free.
    std::memset(static_cast<void *>(pcrd), 0, sizeof *pcrd);
    rc_init_free(pcrd, mem, 1, rc_free_cie_render);
    pcrd->id = qm_next_ids(mem, 1);
    pcrd->status = CIE_RENDER_STATUS_BUILT;
    // The default procedures replace the null pointers left by the zeroing.
    pcrd->RenderTable.T = RenderTableT_default;
    *ppcrd = pcrd;
    return 0;
}

int qm_cie_render1_init_from(qm_memory_t *mem, qm_cie_render *pcrd, void *client_data,
                             const qm_cie_render *pfrom_crd, const cie_vector3 *WhitePoint,
                             const cie_vector3 *BlackPoint, const cie_matrix3 *MatrixPQR,
                             const cie_range3 *RangePQR, const cie_transform_proc3 *TransformPQR,
                             const cie_matrix3 *MatrixLMN, const cie_render_proc3 *EncodeLMN,
                             const cie_range3 *RangeLMN, const cie_matrix3 *MatrixABC,
                             const cie_render_proc3 *EncodeABC, const cie_range3 *RangeABC,
                             const qm_cie_render_table_t *RenderTable)
{
    // A new id goes with the new contents, because qm_setcolorrendering and the joint caches
    // recognise a CRD by its id alone.
    pcrd->id = qm_next_ids(mem, 1);
    pcrd->client_data = client_data;
    // WhitePoint is the one parameter that must not be null. BlackPoint falls back to zeros, and
    // the null parameters below to identity matrices, unit ranges and the default procedures.
    pcrd->points.WhitePoint = *WhitePoint;
    pcrd->points.BlackPoint = BlackPoint ? *BlackPoint : cie_vector3{0, 0, 0};
    pcrd->MatrixPQR = MatrixPQR ? *MatrixPQR : identity_matrix;
    pcrd->RangePQR = RangePQR ? *RangePQR : unit_range3;
    pcrd->TransformPQR = TransformPQR ? *TransformPQR : TransformPQR_default;
    pcrd->MatrixLMN = MatrixLMN ? *MatrixLMN : identity_matrix;
    pcrd->EncodeLMN = EncodeLMN ? *EncodeLMN : Encode_default;
    pcrd->RangeLMN = RangeLMN ? *RangeLMN : unit_range3;
    pcrd->MatrixABC = MatrixABC ? *MatrixABC : identity_matrix;
    pcrd->EncodeABC = EncodeABC ? *EncodeABC : Encode_default;
    pcrd->RangeABC = RangeABC ? *RangeABC : unit_range3;
    // A render table without data counts as no table, and its T procedures are then ignored as
    // well.
    if (RenderTable != nullptr && RenderTable->lookup.table != nullptr) {
        pcrd->RenderTable = *RenderTable;
    } else {
        pcrd->RenderTable.lookup = {};
        pcrd->RenderTable.T = RenderTableT_default;
    }
    if (pfrom_crd != nullptr) {
        // Only the caches whose procedures read from the cache are copied. The others are filled
        // by calling their procedures in qm_cie_render_sample, so old contents would be
        // overwritten anyway.
        if (same_procs(pcrd->EncodeLMN, EncodeLMN_from_cache))
            pcrd->caches.EncodeLMN = pfrom_crd->caches.EncodeLMN;
        if (same_procs(pcrd->EncodeABC, EncodeABC_from_cache))
            std::memcpy(pcrd->caches.EncodeABC, pfrom_crd->caches.EncodeABC,
                        sizeof pcrd->caches.EncodeABC);
        const bool t_from_cache = std::memcmp(&pcrd->RenderTable.T, &RenderTableT_from_cache,
                                              sizeof RenderTableT_from_cache) == 0;
        if (pcrd->RenderTable.lookup.table != nullptr && t_from_cache) {
            std::memcpy(pcrd->caches.RenderTableT, pfrom_crd->caches.RenderTableT,
                        sizeof pcrd->caches.RenderTableT);
            pcrd->caches.RenderTableT_is_identity = pfrom_crd->caches.RenderTableT_is_identity;
        }
    }
    // Going back to BUILT makes the three preparation steps run again on the new values.
    pcrd->status = CIE_RENDER_STATUS_BUILT;
    return 0;
}

int qm_cie_render1_initialize(qm_memory_t *mem, qm_cie_render *pcrd, void *client_data,
                              const cie_vector3 *WhitePoint, const cie_vector3 *BlackPoint,
                              const cie_matrix3 *MatrixPQR, const cie_range3 *RangePQR,
                              const cie_transform_proc3 *TransformPQR, const cie_matrix3 *MatrixLMN,
                              const cie_render_proc3 *EncodeLMN, const cie_range3 *RangeLMN,
                              const cie_matrix3 *MatrixABC, const cie_render_proc3 *EncodeABC,
                              const cie_range3 *RangeABC, const qm_cie_render_table_t *RenderTable)
{
    return qm_cie_render1_init_from(mem, pcrd, client_data, nullptr, WhitePoint, BlackPoint,
                                    MatrixPQR, RangePQR, TransformPQR, MatrixLMN, EncodeLMN,
                                    RangeLMN, MatrixABC, EncodeABC, RangeABC, RenderTable);
}

// ---- Preparation ---------------------------------------------------------------------------

int qm_cie_render_init(qm_cie_render *pcrd)
{
    // The comparison relies on the status values increasing from BUILT through INITED and SAMPLED
    // to COMPLETED.
    if (pcrd->status >= CIE_RENDER_STATUS_INITED)
        return 0;
    // A render table has 3 inputs of at least one entry and 1 to 4 outputs.
    const color_lookup_table &rt = pcrd->RenderTable.lookup;
    if (rt.table != nullptr &&
        (rt.n != 3 || rt.m < 1 || rt.m > 4 || rt.dims[0] < 1 || rt.dims[1] < 1 || rt.dims[2] < 1))
        qm_return_error(qm_error_rangecheck);
    cie_matrix_init(&pcrd->MatrixLMN);
    cie_matrix_init(&pcrd->MatrixABC);
    cie_matrix_init(&pcrd->MatrixPQR);
    cie_matrix3 inverse;
    // A singular MatrixPQR has no inverse: every derived value would be
    // infinite or not a number.
    if (!invert3(pcrd->MatrixPQR, &inverse))
        qm_return_error(qm_error_undefinedresult);
    // The product goes from PQR through the inverse back to XYZ and then to the LMN of the
    // rendering. qm_cie_jc_complete uses it to leave PQR in a single multiplication.
    cie_matrix_mult3(&pcrd->MatrixLMN, &inverse, &pcrd->MatrixPQR_inverse_LMN);
    // The domains are the extents that the matrices can produce from the ranges before them. They
    // set the interval over which the Encode procedures are sampled, so the inputs that occur fall
    // inside the caches.
    cie_transform_range3(&pcrd->RangePQR, &pcrd->MatrixPQR_inverse_LMN, &pcrd->DomainLMN);
    cie_transform_range3(&pcrd->RangeLMN, &pcrd->MatrixABC, &pcrd->DomainABC);
    // qm_cie_compute_points_sd copies these two into the points of every pairing with a space, so
    // they are computed once for each CRD.
    cie_mult3(&pcrd->points.WhitePoint, &pcrd->MatrixPQR, &pcrd->wdpqr);
    cie_mult3(&pcrd->points.BlackPoint, &pcrd->MatrixPQR, &pcrd->bdpqr);
    pcrd->status = CIE_RENDER_STATUS_INITED;
    return 0;
}

int qm_cie_render_sample(qm_cie_render *pcrd)
{
    if (pcrd->status >= CIE_RENDER_STATUS_SAMPLED)
        return 0;
    int code = qm_cie_render_init(pcrd);
    if (code < 0)
        return code;
    for (int k = 0; k < 3; ++k) {
        auto proc = pcrd->EncodeLMN.procs[k];
        cie_float_cache *pcf = &pcrd->caches.EncodeLMN.caches[k].floats;
        // Sampling covers the domain, which bounds the input. RangeLMN bounds the output and is
        // applied later, in qm_cie_render_complete.
        cie_sample_cache(pcf, pcrd->DomainLMN.ranges[k], "qm_cie_render_sample",
                         [&](float x) { return proc(x, pcrd); });
        // Identity is decided by the address of the procedure. One that merely returns its
        // argument is not recognised and keeps its lookup.
        pcf->params.is_identity = proc == Encode_default.procs[k];
    }
    cache3_set_linear(&pcrd->caches.EncodeLMN);
    for (int k = 0; k < 3; ++k) {
        auto proc = pcrd->EncodeABC.procs[k];
        cie_float_cache *pcf = &pcrd->caches.EncodeABC[k].floats;
        cie_sample_cache(pcf, pcrd->DomainABC.ranges[k], "qm_cie_render_sample",
                         [&](float x) { return proc(x, pcrd); });
        pcf->params.is_identity = proc == Encode_default.procs[k];
    }
    if (pcrd->RenderTable.lookup.table != nullptr) {
        const int m = pcrd->RenderTable.lookup.m;
        bool is_identity = true;
        const cie_range unit = {0, 1};
        for (int j = 0; j < m && j < 4; ++j) {
            cie_sample_loop_params lp;
            qm_cie_cache_init(&pcrd->caches.RenderTableT[j].params, &lp, &unit,
                              "qm_cie_render_sample");
            // One output with its own procedure is enough to clear the flag, since the finisher
            // either applies the T caches to the components or leaves them all out.
            is_identity = is_identity &&
                          pcrd->RenderTable.T.procs[j] == RenderTableT_default.procs[j];
        }
        pcrd->caches.RenderTableT_is_identity = is_identity;
        // The procedures take a byte, so two neighbouring entries share one input: entries 100 and
        // 101 both hold the result for byte 50.
        for (int i = 0; i < cie_cache_size; ++i)
            for (int j = 0; j < m && j < 4; ++j)
                pcrd->caches.RenderTableT[j].values[i] =
                    pcrd->RenderTable.T.procs[j]((byte)(i >> 1), pcrd);
    }
    pcrd->status = CIE_RENDER_STATUS_SAMPLED;
    return 0;
}

int qm_cie_render_complete(qm_cie_render *pcrd)
{
    if (pcrd->status >= CIE_RENDER_STATUS_COMPLETED)
        return 0;
    int code = qm_cie_render_sample(pcrd);
    if (code < 0)
        return code;
    // The factors are folded into a copy, and MatrixABC keeps the values the client gave.
    pcrd->MatrixABCEncode = pcrd->MatrixABC;
    for (int k = 0; k < 3; ++k) {
        // Clamping has to come before the caches are converted to fracs, ints and vectors below,
        // because those forms are what the finisher reads.
        cie_cache_restrict(&pcrd->caches.EncodeLMN.caches[k].floats, &pcrd->RangeLMN.ranges[k]);
        cie_cache_restrict(&pcrd->caches.EncodeABC[k].floats, &pcrd->RangeABC.ranges[k]);
    }
    const color_lookup_table &table = pcrd->RenderTable.lookup;
    for (int k = 0; k < 3; ++k) {
        cie_encode_abc_cache &c = pcrd->caches.EncodeABC[k];
        // Without a render table the encoded values are themselves the device components. They are
        // held to 0 to 1 on top of RangeABC, which may be wider, before they become fracs.
        if (table.table == nullptr) {
            const cie_range unit = {0, 1};
            cie_cache_restrict(&c.floats, &unit);
            qm_cie_cache_to_fracs(&c.floats, &c.fracs);
            c.fracs.params.is_identity = 0;
        } else {
            const float rmin = pcrd->RangeABC.ranges[k].rmin, rmax = pcrd->RangeABC.ranges[k].rmax;
            const int dim = table.dims[k];
            // RangeABC is spread over the steps between table entries, and the ints keep 10
            // fraction bits. With 9 entries and a range of 0 to 1, a value of 0.5 gives 0.5 * 8 *
            // 1024 = 4096, which is entry 4.
            const float scale = (float)(dim - 1) / (rmax - rmin);
            const double hi = std::min((double)dim * 1024 - 1, 2147483647.0);
            const cie_cache_params params = c.floats.params;
            for (int i = 0; i < cie_cache_size; ++i) {
                const float t = (c.floats.values[i] - rmin) * scale * 1024;
                // The negated test turns a NaN into 0, as when an empty range makes scale infinite
                // and the difference zero. The upper limit keeps the value inside 32 bits before
                // the conversion.
                c.ints.values[i] = !(t > 0) ? 0 : t >= hi + 1 ? (std::int32_t)hi : (std::int32_t)t;
            }
            c.ints.params = params;
            c.ints.params.is_identity = 0;
        }
    }
    // Fold each EncodeABC cache's factor into its row of the matrix, so that
    // the matrix gives cache positions directly (less EncodeABC_base).
    cie_matrix3 &enc = pcrd->MatrixABCEncode;
    // The matrix is stored by columns, so the row for output k is gathered from one component of
    // each of the three columns.
    float *rows[3][3] = {{&enc.cu.u, &enc.cv.u, &enc.cw.u},
                         {&enc.cu.v, &enc.cv.v, &enc.cw.v},
                         {&enc.cu.w, &enc.cv.w, &enc.cw.w}};
    for (int k = 0; k < 3; ++k) {
        const double factor = pcrd->caches.EncodeABC[k].floats.params.factor;
        const double base = pcrd->caches.EncodeABC[k].floats.params.base;
        for (float *e : rows[k])
            *e = (float)(*e * factor);
        // The offset cannot go into the matrix, so it is kept apart for the finisher to subtract.
        // With a factor of 100 and a base of 0.2 it is 20: a value of 0.5 leaves the matrix as 50,
        // and 50 - 20 = 30 is the cache position.
        pcrd->EncodeABC_base[k] = (float)(factor * base);
    }
    // The flag was copied from MatrixABC and no longer holds once the rows have been scaled.
    pcrd->MatrixABCEncode.is_identity = 0;
    // This has to follow the folding, so that the EncodeLMN tables give scaled positions, just as
    // the matrix does when qm_cie_jc_complete merges it directly.
    cie_cache_mult3(&pcrd->caches.EncodeLMN, &pcrd->MatrixABCEncode, 0.001f);
    pcrd->status = CIE_RENDER_STATUS_COMPLETED;
    return 0;
}

// ---- The current CRD ---------------------------------------------------------------------------

int qm_setcolorrendering(qm_state *pgs, qm_cie_render *pcrd)
{
    // Completion comes first, so a CRD that cannot be prepared leaves the state as it was.
    int code = qm_cie_render_complete(pcrd);
    if (code < 0)
        return code;
    const qm_cie_render *old = pgs->cie_render ? qm_crd(pgs->cie_render) : nullptr;
    // Setting the current CRD again changes no count and keeps the joint caches and the device
    // colour.
    if (old != nullptr && old->id == pcrd->id)
        return 0;
    // The comparison has to be made before the old CRD is released below, since that may free it.
    const bool same = old != nullptr && same_pqr_stage(old, pcrd);
    // The state takes its own reference. The caller's reference remains the caller's to release.
    rc_increment(pcrd);
    qm_cie_render_t *prev = pgs->cie_render;
    pgs->cie_render = pcrd;
    rc_decrement(prev, "qm_setcolorrendering");
    if (!same)
        code = qm_cie_cs_complete(pgs, true);
    // A device colour worked out under the previous rendering must not be used with this one, so
    // it is worked out again.
    qx_unset_dev_color(pgs);
    return code;
}

const qm_cie_render *qm_currentcolorrendering(const qm_state *pgs)
{
    return pgs->cie_render ? qm_crd(pgs->cie_render) : nullptr;
}
