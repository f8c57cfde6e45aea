// Exponential interpolation (type 2), one-input stitching (type 3) and
// arrayed-output functions: the kinds that need no sample data.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "base/param_list.h"
#include "function/function_internal.h"

namespace {

// Views the common function type as one concrete kind. Nothing checks head.type, so this is valid
// only in procedures reached through the table that belongs to T.
template <class T>
const T *as(const qm_function_t *pfn)
{
    return reinterpret_cast<const T *>(pfn);
}

// Both comparisons are false for a NaN, so a NaN comes out as hi rather than passing through.
float clamp_in(float x, float lo, float hi) { return x < lo ? lo : (x < hi ? x : hi); }

// ---- Exponential ---------------------------------------------------------------------

int fn_exponential_evaluate(const qm_function_t *pfn_, const float *in, float *out)
{
    const qm_function_exponential_params &p = as<qm_function_exponential_t>(pfn_)->params;
    // The input is read and clamped before any output is written, so out may be the same array as
    // in. Clamping also keeps pow within the domain that the constructor checked against N.
    const double x = clamp_in(in[0], p.Domain[0], p.Domain[1]);
    const double t = std::pow(x, double(p.N));
    for (int j = 0; j < p.n; ++j) {
        // A missing C0 counts as 0 and a missing C1 as 1. With C0 = 0.2, C1 = 1, N = 2 and x =
        // 0.5, t is 0.25 and the output is 0.2 + 0.25 * 0.8 = 0.4.
        const double c0 = p.C0 != nullptr ? p.C0[j] : 0.0, c1 = p.C1 != nullptr ? p.C1[j] : 1.0;
        double v = c0 + t * (c1 - c0);
        if (p.Range != nullptr)
            v = v < p.Range[2 * j] ? p.Range[2 * j]
                                   : (v < p.Range[2 * j + 1] ? v : p.Range[2 * j + 1]);
        out[j] = float(v);
    }
    return 0;
}

int fn_exponential_is_monotonic(const qm_function_t *pfn, const float *lower, const float *upper,
                                uint32_t *mask)
{
    const float *D = pfn->params.Domain;
    if (lower[0] > D[1] || upper[0] < D[0])
        qm_return_error(qm_error_rangecheck);
    *mask = 0;
    return 1;
}

// A failed write does not stop the later ones: every parameter is tried, and the last error seen
// is returned.
int fn_exponential_get_params(const qm_function_t *pfn, qm_param_list *plist)
{
    const qm_function_exponential_params &p = as<qm_function_exponential_t>(pfn)->params;
    int ecode = fn_common_get_params(pfn, plist), code;
    if (p.C0 != nullptr && (code = param_write_float_values(plist, "C0", p.C0, p.n, false)) < 0)
        ecode = code;
    if (p.C1 != nullptr && (code = param_write_float_values(plist, "C1", p.C1, p.n, false)) < 0)
        ecode = code;
    if ((code = param_write_float(plist, "N", &p.N)) < 0)
        ecode = code;
    return ecode;
}

// Builds a new function whose output j is mapped by rmin + v * (rmax - rmin). Since the output is
// a linear blend of C0 and C1, mapping those two values is enough, and N stays as it is.
int fn_exponential_make_scaled(const qm_function_t *pfn, qm_function_t **ppsfn,
                               const qm_range *pranges, qm_memory_t *mem)
{
    const qm_function_exponential_params &p = as<qm_function_exponential_t>(pfn)->params;
    qm_function_exponential_params sp = p;
    // The shallow copy must drop the original's arrays, because the failure path at the end frees
    // everything sp points to.
    sp.Domain = sp.Range = sp.C0 = sp.C1 = nullptr;
    auto *c0 = reinterpret_cast<float *>(
        qm_alloc_byte_array(mem, uint(p.n), sizeof(float), "fn_exponential_make_scaled"));
    auto *c1 = reinterpret_cast<float *>(
        qm_alloc_byte_array(mem, uint(p.n), sizeof(float), "fn_exponential_make_scaled"));
    // Stored before the null test, so that if only one of the two allocations succeeded, the
    // cleanup still finds and frees it.
    sp.C0 = c0;
    sp.C1 = c1;
    int code = c0 == nullptr || c1 == nullptr ? qm_error_here(qm_error_VMerror) : 0;
    if (code >= 0) {
        for (int j = 0; j < p.n; ++j) {
            const double base = pranges[j].rmin, factor = double(pranges[j].rmax) - pranges[j].rmin;
            // Defaults are written out as real values here: for a range of 0 to 255, a missing C0
            // becomes 0 and a missing C1 becomes 255. The scaled function therefore always has
            // both arrays.
            c0[j] = float(base + (p.C0 != nullptr ? p.C0[j] : 0.0) * factor);
            c1[j] = float(base + (p.C1 != nullptr ? p.C1[j] : 1.0) * factor);
        }
        // scratch only receives the scaled Domain and Range; both arrays then pass to sp, which
        // frees them if a later step fails.
        qm_function_t scratch;
        code = fn_common_scale(&scratch, pfn, pranges, mem);
        sp.Domain = scratch.params.Domain;
        sp.Range = scratch.params.Range;
    }
    if (code >= 0)
        code = qm_function_exponential_init(ppsfn, &sp, mem);
    if (code < 0)
        qm_function_exponential_free_params(&sp, mem);
    return code;
}

// Writes the common part, then n values of C0, n of C1, and N. Absent arrays are written as their
// default values, so a function that leaves out C0 gives the same bytes as one that states 0.
int fn_exponential_serialize(const qm_function_t *pfn, stream *s)
{
    const qm_function_exponential_params &p = as<qm_function_exponential_t>(pfn)->params;
    int code = fn_common_serialize(pfn, s);
    for (int pass = 0; pass < 2 && code >= 0; ++pass) {
        const float *c = pass == 0 ? p.C0 : p.C1;
        const float dflt = pass == 0 ? 0.0f : 1.0f;
        for (int j = 0; j < p.n && code >= 0; ++j)
            code = fn_put_bytes(s, c != nullptr ? &c[j] : &dflt, 4);
    }
    if (code >= 0)
        code = fn_put_bytes(s, &p.N, 4);
    return code;
}

// Reports the pointers for the garbage collector by index: 0 and 1 belong to the common part,
// later ones to this kind. A pointer added to the parameters needs a case here and a line in
// exponential_reloc_ptrs, or it would be left stale when its target moves.
qm_ptr_type_t exponential_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                    enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    const qm_function_exponential_params &p =
        static_cast<const qm_function_exponential_t *>(obj)->params;
    pep->size = 0;
    switch (index) {
    case 0:
    case 1:
        return fn_common_enum_ptrs(static_cast<const qm_function_t *>(obj), index, pep);
    case 2:
        pep->ptr = p.C0;
        return &ptr_struct_procs;
    case 3:
        pep->ptr = p.C1;
        return &ptr_struct_procs;
    default:
        return nullptr;
    }
}
void exponential_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    fn_common_reloc_ptrs(static_cast<qm_function_t *>(obj), gcst);
    qm_function_exponential_params &p = static_cast<qm_function_exponential_t *>(obj)->params;
    fn_reloc(p.C0, gcst);
    fn_reloc(p.C1, gcst);
}

// The entries are matched to the fields of qm_function_procs by position, so their order must
// follow that struct.
const qm_function_procs exponential_procs = {fn_exponential_evaluate,
                                             fn_exponential_is_monotonic,
                                             qm_function_get_info_default,
                                             fn_exponential_get_params,
                                             fn_exponential_make_scaled,
                                             qm_function_exponential_free_params,
                                             fn_common_free,
                                             fn_exponential_serialize};

// ---- Stitching -------------------------------------------------------------------------

int fn_stitching_evaluate(const qm_function_t *pfn, const float *in, float *out)
{
    const qm_function_stitching_params &p = as<qm_function_stitching_t>(pfn)->params;
    const int k = p.k;
    float x = in[0];
    int i;
    // Finds the piece that holds x, maps x from the piece's interval to its Encode pair, and lets
    // the piece write the outputs. Inputs outside the domain are moved to its nearest end, which
    // lies in the first or last piece.
    if (x < p.Domain[0]) {
        x = p.Domain[0];
        i = 0;
    } else if (x > p.Domain[1]) {
        x = p.Domain[1];
        i = k - 1;
    } else {
        // An x equal to a bound goes to the piece below it: with Bounds of 0.5, x = 0.5 selects
        // piece 0. When no bound stops the loop, i ends at k - 1, the last piece.
        for (i = 0; i < k - 1; ++i)
            if (x <= p.Bounds[i])
                break;
    }
    // k pieces have only k - 1 inner bounds, so the outer edges come from Domain.
    const float b0 = i == 0 ? p.Domain[0] : p.Bounds[i - 1];
    const float b1 = i == k - 1 ? p.Domain[1] : p.Bounds[i];
    const float e0 = p.Encode[2 * i], e1 = p.Encode[2 * i + 1];
    // Neighbouring bounds may be equal, and such an empty piece uses e0 to avoid dividing by zero.
    // For Domain 0 1, Bounds 0.5, Encode 0 1 1 0 and x = 0.75, piece 1 gets 1 + 0.25 * (0 - 1) /
    // 0.5 = 0.5.
    const float arg = b0 == b1 ? e0 : e0 + (x - b0) * (e1 - e0) / (b1 - b0);
    return function_evaluate(p.Functions[i], &arg, out);
}

// Finds the single piece that contains the interval and passes the question on to it with encoded
// end points. An interval that really crosses a bound is reported as not monotonic, without asking
// the pieces on either side.
int fn_stitching_is_monotonic(const qm_function_t *pfn, const float *lower, const float *upper,
                              uint32_t *mask)
{
    const qm_function_stitching_params &p = as<qm_function_stitching_t>(pfn)->params;
    float lo = lower[0], hi = upper[0];
    *mask = 0;
    if (lo > hi)
        std::swap(lo, hi);
    // Tested before clamping, because afterwards an interval wholly outside the domain would look
    // like a point at its edge.
    if (lo > p.Domain[1] || hi < p.Domain[0])
        qm_return_error(qm_error_rangecheck);
    lo = clamp_in(lo, p.Domain[0], p.Domain[1]);
    hi = clamp_in(hi, p.Domain[0], p.Domain[1]);
    for (int i = 0; i < p.k; ++i) {
        const float b0 = i == 0 ? p.Domain[0] : p.Bounds[i - 1];
        const float b1 = i == p.k - 1 ? p.Domain[1] : p.Bounds[i];
        // The tolerance is a millionth of the piece's width, so an end point that misses a bound
        // only by rounding is not taken as crossing it.
        const double noise = 1e-6 * (double(b1) - b0);
        // An interval that starts at the end of this piece belongs to the next. With pieces 0 to
        // 0.5 and 0.5 to 1, lo = 0.4999998 is past 0.4999995, so piece 0 is skipped and lo is then
        // raised to 0.5.
        if (lo >= b1 - noise && i < p.k - 1)
            continue;
        if (lo >= b1 - noise && i == p.k - 1)
            return 1;
        if (lo < b0)
            lo = b0;
        // The same tolerance at the upper end: a hi just past the bound is pulled back, so that
        // the crossing test below does not fire.
        if (hi > b1 && hi - b1 < noise)
            hi = b1;
        if (lo == hi)
            return 1;
        // The interval has points on both sides of b1, as 0.2 to 0.8 has with a bound of 0.5. The
        // mask has just bit 0 because there is a single input.
        if (lo < b1 && b1 < hi) {
            *mask = 1;
            return 0;
        }
        const float e0 = p.Encode[2 * i], e1 = p.Encode[2 * i + 1];
        // Encodes one end point as evaluation does, but in double precision, and snaps results
        // that overshoot the Encode pair by rounding. Without the snap, a piece could find the
        // interval outside its own domain and answer with a rangecheck.
        auto map = [&](float x) {
            float v = b1 == b0
                          ? e0
                          : float(e0 + (double(x) - b0) * (double(e1) - e0) / (double(b1) - b0));
            const float elo = e0 < e1 ? e0 : e1, ehi = e0 < e1 ? e1 : e0;
            const double enoise = 1e-6 * std::fabs(double(e1) - e0);
            if (v < elo && elo - v <= enoise)
                v = elo;
            if (v > ehi && v - ehi <= enoise)
                v = ehi;
            return v;
        };
        // Encode may run backwards, which reverses the ends: on a piece 0 to 0.5 with Encode 1 0,
        // the interval 0.1 to 0.2 maps to 0.8 and 0.6. They are swapped so the piece gets the
        // lower one first.
        float v0 = map(lo), v1 = map(hi);
        if (v0 > v1)
            std::swap(v0, v1);
        return function_is_monotonic(p.Functions[i], &v0, &v1, mask);
    }
    return 1;
}

void fn_stitching_get_info(const qm_function_t *pfn, qm_function_info *pfi)
{
    const qm_function_stitching_params &p = as<qm_function_stitching_t>(pfn)->params;
    // The defaults go in first, so that they cannot replace the piece list set after them.
    qm_function_get_info_default(pfn, pfi);
    pfi->Functions = p.Functions;
    pfi->num_Functions = p.k;
}

// Writes just the arrays particular to this kind, going on after an error and returning the last
// one. The pieces are not written here; fn_stitching_get_info exposes them.
int fn_stitching_get_params(const qm_function_t *pfn, qm_param_list *plist)
{
    const qm_function_stitching_params &p = as<qm_function_stitching_t>(pfn)->params;
    int ecode = fn_common_get_params(pfn, plist), code;
    if ((code = param_write_float_values(plist, "Bounds", p.Bounds, p.k - 1, false)) < 0)
        ecode = code;
    if ((code = param_write_float_values(plist, "Encode", p.Encode, 2 * p.k, false)) < 0)
        ecode = code;
    return ecode;
}

// Scales the outputs by scaling every piece, while Bounds and Encode, which concern only the
// input, are copied unchanged.
int fn_stitching_make_scaled(const qm_function_t *pfn, qm_function_t **ppsfn,
                             const qm_range *pranges, qm_memory_t *mem)
{
    const qm_function_stitching_params &p = as<qm_function_stitching_t>(pfn)->params;
    qm_function_stitching_params sp = p;
    sp.Domain = sp.Range = nullptr;
    sp.Functions = nullptr;
    sp.Bounds = static_cast<const float *>(fn_copy_values(p.Bounds, p.k - 1, sizeof(float), mem));
    sp.Encode = static_cast<const float *>(fn_copy_values(p.Encode, 2 * p.k, sizeof(float), mem));
    // With a single piece there are no bounds, so a null Bounds copy counts as a failure only when
    // k is above 1.
    int code = (sp.Bounds == nullptr && p.k > 1) || sp.Encode == nullptr
                   ? qm_error_here(qm_error_VMerror)
                   : 0;
    if (code >= 0) {
        qm_function_t scratch;
        code = fn_common_scale(&scratch, pfn, pranges, mem);
        sp.Domain = scratch.params.Domain;
        sp.Range = scratch.params.Range;
    }
    if (code >= 0)
        code = fn_scale_functions(&sp.Functions, p.Functions, p.k, pranges, false, mem);
    if (code >= 0)
        code = qm_function_stitching_init(ppsfn, &sp, mem);
    if (code < 0)
        qm_function_stitching_free_params(&sp, mem);
    return code;
}

// k goes ahead of the pieces because the lengths of what follows depend on it: k functions, k - 1
// bounds, and k Encode pairs of 8 bytes each. With one piece, no bounds are written.
int fn_stitching_serialize(const qm_function_t *pfn, stream *s)
{
    const qm_function_stitching_params &p = as<qm_function_stitching_t>(pfn)->params;
    int code = fn_common_serialize(pfn, s);
    if (code >= 0)
        code = fn_put_bytes(s, &p.k, 4);
    for (int i = 0; i < p.k && code >= 0; ++i)
        code = function_serialize(p.Functions[i], s);
    if (code >= 0 && p.k > 1)
        code = fn_put_bytes(s, p.Bounds, 4 * uint(p.k - 1));
    if (code >= 0)
        code = fn_put_bytes(s, p.Encode, 8 * uint(p.k));
    return code;
}

// Indexes 2 to 4 cover the piece array, Bounds and Encode; ItSg_reloc_ptrs must update the same
// set. Only the array is reported for the pieces, not each function in it.
qm_ptr_type_t ItSg_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index, enum_ptr_t *pep,
                             qm_memory_type_ptr_t, gc_state_t *)
{
    const qm_function_stitching_params &p =
        static_cast<const qm_function_stitching_t *>(obj)->params;
    pep->size = 0;
    switch (index) {
    case 0:
    case 1:
        return fn_common_enum_ptrs(static_cast<const qm_function_t *>(obj), index, pep);
    case 2:
        pep->ptr = p.Functions;
        return &ptr_struct_procs;
    case 3:
        pep->ptr = p.Bounds;
        return &ptr_struct_procs;
    case 4:
        pep->ptr = p.Encode;
        return &ptr_struct_procs;
    default:
        return nullptr;
    }
}
void ItSg_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    fn_common_reloc_ptrs(static_cast<qm_function_t *>(obj), gcst);
    qm_function_stitching_params &p = static_cast<qm_function_stitching_t *>(obj)->params;
    fn_reloc(p.Functions, gcst);
    fn_reloc(p.Bounds, gcst);
    fn_reloc(p.Encode, gcst);
}

const qm_function_procs ItSg_procs = {fn_stitching_evaluate,    fn_stitching_is_monotonic,
                                      fn_stitching_get_info,    fn_stitching_get_params,
                                      fn_stitching_make_scaled, qm_function_stitching_free_params,
                                      fn_common_free,           fn_stitching_serialize};

// ---- Arrayed output ----------------------------------------------------------------------

int fn_arrayed_output_evaluate(const qm_function_t *pfn, const float *in, float *out)
{
    const qm_function_arrayed_output_params &p = as<qm_function_arrayed_output_t>(pfn)->params;
    float local[max_sampled_m];
    const float *args = in;
    // Piece i writes at out + i while later pieces still have to read the inputs, so overlapping
    // arrays need a private copy of the inputs. With in == out, piece 0 would otherwise change
    // in[0] before piece 1 reads it. The limit on m applies only to this case, as local has a
    // fixed size.
    if (out < in + p.m && in < out + p.n) {
        if (p.m > max_sampled_m)
            qm_return_error(qm_error_rangecheck);
        std::memcpy(local, in, sizeof(float) * size_t(p.m));
        args = local;
    }
    for (int i = 0; i < p.n; ++i) {
        int code = function_evaluate(p.Functions[i], args, out + i);
        // Outputs written by earlier pieces stay in out when a later one fails.
        if (code < 0)
            return code;
    }
    return 0;
}

// The whole is monotonic only if each piece is. The first piece that is not, or that fails,
// decides the result, and the mask is the one it left; all pieces see the same inputs, so its bits
// need no translation.
int fn_arrayed_output_is_monotonic(const qm_function_t *pfn, const float *lower, const float *upper,
                                   uint32_t *mask)
{
    const qm_function_arrayed_output_params &p = as<qm_function_arrayed_output_t>(pfn)->params;
    for (int i = 0; i < p.n; ++i) {
        int code = function_is_monotonic(p.Functions[i], lower, upper, mask);
        if (code <= 0)
            return code;
    }
    return 1;
}

void fn_arrayed_output_get_info(const qm_function_t *pfn, qm_function_info *pfi)
{
    const qm_function_arrayed_output_params &p = as<qm_function_arrayed_output_t>(pfn)->params;
    qm_function_get_info_default(pfn, pfi);
    pfi->Functions = p.Functions;
    pfi->num_Functions = p.n;
}

// Only the pieces are scaled. Domain stays null because the constructor derives it from the new
// pieces, and scaling outputs leaves their domains alone.
int fn_arrayed_output_make_scaled(const qm_function_t *pfn, qm_function_t **ppsfn,
                                  const qm_range *pranges, qm_memory_t *mem)
{
    const qm_function_arrayed_output_params &p = as<qm_function_arrayed_output_t>(pfn)->params;
    qm_function_arrayed_output_params sp = p;
    sp.Domain = sp.Range = nullptr;
    sp.Functions = nullptr;
    int code = fn_scale_functions(&sp.Functions, p.Functions, p.n, pranges, true, mem);
    if (code >= 0)
        code = qm_function_arrayed_output_init(ppsfn, &sp, mem);
    if (code < 0)
        qm_function_arrayed_output_free_params(&sp, mem);
    return code;
}

int fn_arrayed_output_serialize(const qm_function_t *pfn, stream *s)
{
    const qm_function_arrayed_output_params &p = as<qm_function_arrayed_output_t>(pfn)->params;
    int code = fn_common_serialize(pfn, s);
    for (int i = 0; i < p.n && code >= 0; ++i)
        code = function_serialize(p.Functions[i], s);
    return code;
}

// Index 2, the piece array, is the one pointer this kind adds to the common two.
qm_ptr_type_t arrayed_output_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                       enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    const qm_function_arrayed_output_params &p =
        static_cast<const qm_function_arrayed_output_t *>(obj)->params;
    pep->size = 0;
    switch (index) {
    case 0:
    case 1:
        return fn_common_enum_ptrs(static_cast<const qm_function_t *>(obj), index, pep);
    case 2:
        pep->ptr = p.Functions;
        return &ptr_struct_procs;
    default:
        return nullptr;
    }
}
void arrayed_output_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    fn_common_reloc_ptrs(static_cast<qm_function_t *>(obj), gcst);
    fn_reloc(static_cast<qm_function_arrayed_output_t *>(obj)->params.Functions, gcst);
}

const qm_function_procs arrayed_output_procs = {fn_arrayed_output_evaluate,
                                                fn_arrayed_output_is_monotonic,
                                                fn_arrayed_output_get_info,
                                                fn_common_get_params,
                                                fn_arrayed_output_make_scaled,
                                                qm_function_arrayed_output_free_params,
                                                fn_common_free,
                                                fn_arrayed_output_serialize};

// Allocates an object of kind T and fills in its head and parameters. The parameters are assigned
// as a struct, so the new function shares the caller's arrays: after success they belong to it,
// after failure still to the caller. T cannot be deduced from the arguments and must be named in
// the call.
template <class T>
int alloc_function(qm_function_t **ppfn, const qm_memory_struct_type_t *st, int type,
                   const qm_function_procs &procs, const decltype(T::params) &params,
                   qm_memory_t *mem, client_name_t cname)
{
    auto *pfn = qm_alloc_struct_t<T>(mem, st, cname);
    if (pfn == nullptr)
        qm_return_error(qm_error_VMerror);
    pfn->head.type = type;
    pfn->head.procs = procs;
    pfn->params = params;
    *ppfn = reinterpret_cast<qm_function_t *>(pfn);
    return 0;
}

}  // namespace

// Memory descriptors tie each kind's size to its pointer procedures. Fields are matched by
// position, and the enumerating and relocating entries must belong to the same kind.
const qm_memory_struct_type_t st_function_exponential = {sizeof(qm_function_exponential_t),
                                                         "qm_function_exponential_t",
                                                         nullptr,
                                                         nullptr,
                                                         exponential_enum_ptrs,
                                                         exponential_reloc_ptrs,
                                                         nullptr,
                                                         nullptr};
const qm_memory_struct_type_t st_function_stitching = {sizeof(qm_function_stitching_t),
                                                       "qm_function_stitching_t",
                                                       nullptr,
                                                       nullptr,
                                                       ItSg_enum_ptrs,
                                                       ItSg_reloc_ptrs,
                                                       nullptr,
                                                       nullptr};
const qm_memory_struct_type_t st_function_arrayed_output = {sizeof(qm_function_arrayed_output_t),
                                                            "qm_function_arrayed_output_t",
                                                            nullptr,
                                                            nullptr,
                                                            arrayed_output_enum_ptrs,
                                                            arrayed_output_reloc_ptrs,
                                                            nullptr,
                                                            nullptr};

int qm_function_exponential_init(qm_function_t **ppfn, const qm_function_exponential_params *params,
                                 qm_memory_t *mem)
{
    *ppfn = nullptr;
    // This check comes first because the tests below read Domain.
    int code = fn_check_mnDR(params, 1, params->n);
    if (code < 0)
        return code;
    // The defaults of 0 and 1 stand for a single output, so a function with more outputs must give
    // both arrays.
    if ((params->C0 == nullptr || params->C1 == nullptr) && params->n != 1)
        qm_return_error(qm_error_rangecheck);
    // A negative number has no real power for a fractional exponent: N = 0.5 is refused with a
    // domain of -1 to 1, while N = 2 is accepted.
    if (params->N != std::floor(params->N) && params->Domain[0] < 0)
        qm_return_error(qm_error_rangecheck);
    // A negative exponent divides by zero at x = 0, so the domain must not contain 0, not even as
    // an end point.
    if (params->N < 0 && params->Domain[0] <= 0 && params->Domain[1] >= 0)
        qm_return_error(qm_error_rangecheck);
    qm_function_exponential_params p = *params;
    p.m = 1;
    return alloc_function<qm_function_exponential_t>(
        ppfn, &st_function_exponential, function_type_ExponentialInterpolation, exponential_procs,
        p, mem, "qm_function_exponential_init");
}

// Frees the arrays but not the struct, which lets callers pass parameters on the stack after a
// failure. Pointers are cleared after freeing, and null ones are skipped, so partly filled
// parameters are accepted.
void qm_function_exponential_free_params(void *params, qm_memory_t *mem)
{
    auto *p = static_cast<qm_function_exponential_params *>(params);
    if (p->C1 != nullptr)
        qm_free_const_object(mem, p->C1, "C1");
    if (p->C0 != nullptr)
        qm_free_const_object(mem, p->C0, "C0");
    p->C0 = p->C1 = nullptr;
    fn_common_free_params(p, mem);
}

int qm_function_stitching_init(qm_function_t **ppfn, const qm_function_stitching_params *params,
                               qm_memory_t *mem)
{
    *ppfn = nullptr;
    const int k = params->k;
    if (k < 1 || params->Functions == nullptr)
        qm_return_error(qm_error_rangecheck);
    // With a Range, the caller's n is binding and every piece must match it. Without one, -1 marks
    // n as unknown and the first piece sets it for the others.
    int n = params->Range != nullptr ? params->n : -1;
    float prev = params->Domain[0];
    for (int i = 0; i < k; ++i) {
        const qm_function_t *psub = params->Functions[i];
        if (psub == nullptr || psub->params.m != 1)
            qm_return_error(qm_error_rangecheck);
        if (n < 0)
            n = psub->params.n;
        else if (psub->params.n != n)
            qm_return_error(qm_error_rangecheck);
        if (i < k - 1) {
            // Bounds must not decrease, starting from the lower end of the domain; equal
            // neighbours are allowed, and evaluation handles the empty piece they make. Bounds 0.5
            // 0.3 are refused.
            if (params->Bounds[i] < prev)
                qm_return_error(qm_error_rangecheck);
            prev = params->Bounds[i];
        }
    }
    // The last bound is the largest after the loop, so testing it alone keeps them all within the
    // domain.
    if (k > 1 && params->Bounds[k - 2] > params->Domain[1])
        qm_return_error(qm_error_rangecheck);
    int code = fn_check_mnDR(params, 1, n);
    if (code < 0)
        return code;
    // Works on a copy because params is const: n may have been taken from the pieces, so the
    // caller's value cannot simply be stored.
    qm_function_stitching_params p = *params;
    p.m = 1;
    p.n = n;
    return alloc_function<qm_function_stitching_t>(ppfn, &st_function_stitching,
                                                   function_type_1InputStitching, ItSg_procs, p,
                                                   mem, "qm_function_stitching_init");
}

void qm_function_stitching_free_params(void *params, qm_memory_t *mem)
{
    auto *p = static_cast<qm_function_stitching_params *>(params);
    if (p->Encode != nullptr)
        qm_free_const_object(mem, p->Encode, "Encode");
    if (p->Bounds != nullptr)
        qm_free_const_object(mem, p->Bounds, "Bounds");
    // Uses k as the length of the piece array, so k must be set whenever Functions is; k also has
    // to be read before the parameters go away.
    fn_free_functions(p->Functions, p->k, mem);
    p->Encode = p->Bounds = nullptr;
    p->Functions = nullptr;
    fn_common_free_params(p, mem);
}

int qm_function_arrayed_output_init(qm_function_t **ppfn,
                                    const qm_function_arrayed_output_params *params,
                                    qm_memory_t *mem)
{
    *ppfn = nullptr;
    const int m = params->m, n = params->n;
    if (m <= 0 || n <= 0 || params->Functions == nullptr)
        qm_return_error(qm_error_rangecheck);
    for (int i = 0; i < n; ++i)
        if (params->Functions[i] == nullptr || params->Functions[i]->params.m != m)
            qm_return_error(qm_error_rangecheck);
    auto *domain = reinterpret_cast<float *>(qm_alloc_byte_array(
        mem, uint(2 * m), sizeof(float), "qm_function_arrayed_output_init(Domain)"));
    if (domain == nullptr)
        qm_return_error(qm_error_VMerror);
    // Builds the intersection of the pieces' domains, starting from the first: 0 to 1 and 0.25 to
    // 2 give 0.25 to 1. Having checked that every piece has m inputs, the code can read 2 * m
    // values from each.
    std::memcpy(domain, params->Functions[0]->params.Domain, sizeof(float) * 2 * size_t(m));
    for (int i = 1; i < n; ++i) {
        const float *d = params->Functions[i]->params.Domain;
        for (int j = 0; j < m; ++j) {
            domain[2 * j] = std::max(domain[2 * j], d[2 * j]);
            domain[2 * j + 1] = std::min(domain[2 * j + 1], d[2 * j + 1]);
        }
    }
    qm_function_arrayed_output_params p = *params;
    // Replaces whatever Domain and Range the caller passed. The caller's struct is left untouched,
    // so a failure here cannot leave it pointing at the new array.
    p.Domain = domain;
    p.Range = nullptr;
    int code = alloc_function<qm_function_arrayed_output_t>(
        ppfn, &st_function_arrayed_output, function_type_ArrayedOutput, arrayed_output_procs, p,
        mem, "qm_function_arrayed_output_init");
    // The caller never sees domain on failure, so it has to be freed here; after success it
    // belongs to the new function.
    if (code < 0)
        qm_free_object(mem, domain, "qm_function_arrayed_output_init(Domain)");
    return code;
}

// The piece array is released using n as its length, and the common part then frees the Domain
// that the constructor allocated.
void qm_function_arrayed_output_free_params(void *params, qm_memory_t *mem)
{
    auto *p = static_cast<qm_function_arrayed_output_params *>(params);
    fn_free_functions(p->Functions, p->n, mem);
    p->Functions = nullptr;
    fn_common_free_params(p, mem);
}
