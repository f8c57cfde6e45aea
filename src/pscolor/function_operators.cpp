// Function dictionaries of FunctionType 0, 2, 3 and 4 built into function
// objects, the procedures that compute them, and .buildfunction,
// %execfunction and .isencapfunction.
#include "pscolor/function_operators.h"

#include <algorithm>
#include <cstring>

#include "base/lib_ctx.h"
#include "pscolor/color_operators.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/ifile.h"
#include "psi/interp.h"
#include "psi/iopdef.h"
#include "psi/ivm.h"
#include "stream/stream.h"

namespace {

// Depth is 0 for the outermost dictionary and grows by one per stitching level, so depths 0 to 3
// pass and a dictionary at depth 4 gets limitcheck. The bound also ends the recursion when a
// Functions array leads back to its own dictionary.
constexpr int max_function_depth = 3;

// Executable with execute access and no read or write access.
bool is_execute_only(const ref *r)
{
    // The mask keeps the read and write bits in the comparison, so a ref with more than execute
    // access fails just like one without the executable bit.
    return (r_type_attrs(r) & (a_executable | a_all)) == (a_executable | a_execute);
}

// Encode or Decode: absent, or exactly count numbers (an empty array too is refused).
int optional_pairs(const ref *op, const char *key, int count, const float **pparray,
                   qm_memory_t *mem)
{
    int code = fn_build_float_array(op, key, false, true, pparray, mem);
    if (code < 0)
        return code;
    // A result of 0 means either an absent key or an empty array, and *pparray is null in both
    // cases. The second lookup tells them apart: absent is accepted, empty is a rangecheck. With
    // count 4, an array of 2 numbers is refused as well.
    ref *pv = nullptr;
    if ((*pparray != nullptr && code != count) || (code == 0 && dict_find_string(op, key, &pv) > 0))
        qm_return_error(qm_error_rangecheck);
    return 0;
}

// Takes a pointer to const because the params structs hold their arrays that way; null is skipped,
// as for an absent Range.
void free_floats(qm_memory_t *mem, const float *p, const char *cname)
{
    if (p != nullptr)
        qm_free_const_object(mem, p, cname);
}

// ---- Type 0 --------------------------------------------------------------------------

int build_function_0(i_ctx_t *, const ref *op, const qm_function_params *mnDR, int,
                     qm_function_t **ppfn, qm_memory_t *mem)
{
    // Everything allocated below is stored in params at once, so the single failure exit can
    // release it whichever step failed. The same pattern holds in the builders of the other types.
    qm_function_sampled_params params = {};
    static_cast<qm_function_params &>(params) = *mnDR;
    int code = 0;
    ref *pds = nullptr;
    if (dict_find_string(op, "DataSource", &pds) <= 0) {
        code = qm_error_here(qm_error_rangecheck);
    } else if (r_has_type(pds, t_string)) {
        data_source_init_string(&params.DataSource, pds->value.const_bytes, r_size(pds));
    } else if (r_has_type(pds, t_file)) {
        stream *s = pds->value.pfile;
        if (file_read_stream(pds) == nullptr) {
            // The file is not readable at the moment. If the stream has no read id and its write
            // id matches the id in the ref, it is open for writing under this same ref and can be
            // switched over. Other mismatches, such as a ref whose stream has moved on to another
            // id, give invalidfileaccess.
            if (s != nullptr && s->read_id == 0 && s->write_id == r_size(pds)) {
                code = file_switch_to_read(pds);
            } else {
                code = qm_error_here(qm_error_invalidfileaccess);
            }
        }
        // Samples are fetched by position, not in sequence, so a stream that cannot seek is
        // refused here, before it becomes the data source.
        if (code >= 0 && !s_can_seek(s))
            code = qm_error_here(qm_error_ioerror);
        if (code >= 0)
            data_source_init_stream(&params.DataSource, s);
    } else {
        code = qm_error_here(qm_error_rangecheck);
    }
    // fn_int_entry returns 1 for an absent key, so success is tested with >= 0 and not with == 0.
    // An absent BitsPerSample arrives as 0, a value outside the range that a present entry must
    // meet.
    if (code >= 0 && (code = fn_int_entry(op, "Order", 1, 3, 1, &params.Order)) >= 0)
        code = fn_int_entry(op, "BitsPerSample", 1, 32, 0, &params.BitsPerSample);
    if (code >= 0)
        code = optional_pairs(op, "Encode", 2 * params.m, &params.Encode, mem);
    if (code >= 0)
        code = optional_pairs(op, "Decode", 2 * params.n, &params.Decode, mem);
    if (code >= 0) {
        ref *psize = nullptr;
        // Size must be an array even for one input. A missing key or a wrong length is a
        // rangecheck, another type a typecheck. The length has to be settled first because the
        // buffer below holds exactly m ints.
        if (dict_find_string(op, "Size", &psize) <= 0 || !r_is_array(psize) ||
            int(r_size(psize)) != params.m) {
            code = psize != nullptr && !r_is_array(psize) ? qm_error_here(qm_error_typecheck)
                                                          : qm_error_here(qm_error_rangecheck);
        } else {
            auto *size = reinterpret_cast<int *>(
                qm_alloc_byte_array(mem, uint(params.m), sizeof(int), "Size"));
            params.Size = size;
            if (size == nullptr)
                code = qm_error_here(qm_error_VMerror);
            else
                code = dict_ints_param(mem, op, "Size", uint(params.m), size);
            if (code >= 0 && code != params.m)
                code = qm_error_here(qm_error_rangecheck);
        }
    }
    if (code >= 0)
        code = qm_function_sampled_init(ppfn, &params, mem);
    if (code >= 0)
        return 0;
    // Reached only on failure. Besides Encode, Decode and Size, params carries the Domain and
    // Range pointers copied from mnDR, so the caller leaves their release to the builder.
    qm_function_sampled_free_params(&params, mem);
    return code;
}

// ---- Type 2 --------------------------------------------------------------------------

int build_function_2(i_ctx_t *, const ref *op, const qm_function_params *mnDR, int,
                     qm_function_t **ppfn, qm_memory_t *mem)
{
    qm_function_exponential_params params = {};
    static_cast<qm_function_params &>(params) = *mnDR;
    ref *pn = nullptr;
    int code = 0;
    // N has no usable default: the explicit lookup turns a missing key into a rangecheck, so the
    // 0.0 passed to dict_float_param never stands in for it.
    if (dict_find_string(op, "N", &pn) <= 0)
        code = qm_error_here(qm_error_rangecheck);
    else
        code = dict_float_param(op, "N", 0.0f, &params.N);
    // An absent or empty C0 or C1 leaves its pointer null and counts as one component; a plain
    // number also counts as one.
    int n0 = 1, n1 = 1;
    if (code >= 0 && (code = fn_build_float_array_forced(op, "C0", false, &params.C0, mem)) >= 0)
        n0 = params.C0 != nullptr ? code : 1;
    if (code >= 0 && (code = fn_build_float_array_forced(op, "C1", false, &params.C1, mem)) >= 0)
        n1 = params.C1 != nullptr ? code : 1;
    if (code >= 0) {
        // With a Range the output count is fixed by it; without one, C0 decides. C0, C1 and n must
        // then agree: C0 of three numbers with C1 absent gives n0 = 3 and n1 = 1, a rangecheck.
        const int n = params.Range != nullptr ? params.n : n0;
        if (n1 != n0 || n0 != n)
            code = qm_error_here(qm_error_rangecheck);
        params.n = n;
    }
    if (code >= 0)
        code = qm_function_exponential_init(ppfn, &params, mem);
    if (code >= 0)
        return 0;
    qm_function_exponential_free_params(&params, mem);
    return code;
}

// ---- Type 3 --------------------------------------------------------------------------

int build_function_3(i_ctx_t *i_ctx_p, const ref *op, const qm_function_params *mnDR, int depth,
                     qm_function_t **ppfn, qm_memory_t *mem)
{
    qm_function_stitching_params params = {};
    static_cast<qm_function_params &>(params) = *mnDR;
    ref *pfns = nullptr;
    int code = 0;
    if (dict_find_string(op, "Functions", &pfns) <= 0)
        code = qm_error_here(qm_error_rangecheck);
    else if (!r_has_type(pfns, t_array))
        code = qm_error_here(qm_error_typecheck);
    else {
        params.k = int(r_size(pfns));
        // The array is stored in params before the loop, so when a later subfunction fails, those
        // already built are reachable from the failure exit. fn_build_sub_function clears its slot
        // first, so the failing one holds null.
        code = alloc_function_array(r_size(pfns), &params.Functions, mem);
        for (int i = 0; code >= 0 && i < params.k; ++i) {
            ref sub;
            code = array_get(mem, pfns, i, &sub);
            if (code >= 0)
                code = fn_build_sub_function(i_ctx_p, &sub, &params.Functions[i], depth, mem,
                                             nullptr, 0);
        }
    }
    if (code >= 0) {
        // k functions need k - 1 bounds. For k = 1 that is an empty but present array, which
        // yields 0 and a null pointer. For k = 0 the comparison is with -1 and cannot succeed, so
        // an empty Functions array stops here and Functions[0] below always exists.
        code = fn_build_float_array(op, "Bounds", true, false, &params.Bounds, mem);
        if (code >= 0 && code != params.k - 1)
            code = qm_error_here(qm_error_rangecheck);
    }
    if (code >= 0) {
        // In this mode the length of Encode is not enforced: surplus numbers are ignored and
        // missing ones read as 0. With k = 2, an Encode of [0 1] becomes 0 1 0 0. A missing key is
        // still an error, but undefined and not rangecheck.
        if (qm_currentcpsimode(mem)) {
            ref *penc = nullptr;
            if (dict_find_string(op, "Encode", &penc) <= 0)
                code = qm_error_here(qm_error_undefined);
            else if (!r_is_array(penc))
                code = qm_error_here(qm_error_typecheck);
            else {
                auto *enc = reinterpret_cast<float *>(
                    qm_alloc_byte_array(mem, uint(2 * params.k), sizeof(float), "Encode"));
                params.Encode = enc;
                if (enc == nullptr)
                    code = qm_error_here(qm_error_VMerror);
                else {
                    const int have = std::min(int(r_size(penc)), 2 * params.k);
                    // process_float_array fills only the first have entries, so the rest must be
                    // zeroed beforehand.
                    std::memset(enc, 0, sizeof(float) * size_t(2 * params.k));
                    code = process_float_array(mem, penc, have, enc);
                }
            }
        } else {
            code = fn_build_float_array(op, "Encode", true, true, &params.Encode, mem);
            if (code >= 0 && code != 2 * params.k)
                code = qm_error_here(qm_error_rangecheck);
        }
    }
    // Without a Range the output count comes from the first subfunction, which is why this has to
    // wait until the subfunctions are built.
    if (code >= 0 && params.Range == nullptr)
        params.n = params.Functions[0]->params.n;
    if (code >= 0)
        code = qm_function_stitching_init(ppfn, &params, mem);
    if (code >= 0)
        return 0;
    qm_function_stitching_free_params(&params, mem);
    return code;
}

// ---- Type 4 --------------------------------------------------------------------------

int build_function_4(i_ctx_t *i_ctx_p, const ref *op, const qm_function_params *mnDR, int,
                     qm_function_t **ppfn, qm_memory_t *mem)
{
    qm_function_calculator_params params = {};
    static_cast<qm_function_params &>(params) = *mnDR;
    ref *proc = nullptr;
    int code = 0, size = 0;
    if (dict_find_string(op, "Function", &proc) <= 0)
        code = qm_error_here(qm_error_rangecheck);
    else if (!r_is_xproc(proc))
        code = qm_error_here(qm_error_typecheck);
    // First of two passes over the procedure: with no buffer it only adds up the code size, and it
    // reports a procedure that cannot be compiled before memory is taken.
    if (code >= 0)
        code = check_psc_function(i_ctx_p, proc, 0, nullptr, &size);
    byte *ops = nullptr;
    if (code >= 0) {
        ops = qm_alloc_string(mem, uint(size) + 1, "qm_build_function_4(ops)");
        if (ops == nullptr)
            code = qm_error_here(qm_error_VMerror);
    }
    if (code >= 0) {
        // The length must be recorded before size is reset, since the second pass uses size as its
        // write position. The extra byte is for the closing return: a body of 10 bytes gets an
        // 11-byte string with calc_op_return at index 10.
        params.ops = {ops, uint(size) + 1};
        size = 0;
        code = check_psc_function(i_ctx_p, proc, 0, ops, &size);
        ops[size] = calc_op_return;
    }
    if (code >= 0)
        code = qm_function_calculator_init(ppfn, &params, mem);
    if (code >= 0)
        return 0;
    qm_function_calculator_free_params(&params, mem);
    return code;
}

// The int is the depth to give to subfunctions, already one more than that of the dictionary being
// built. Only the stitching builder uses it; the others leave it unnamed.
typedef int (*build_function_proc)(i_ctx_t *, const ref *, const qm_function_params *, int,
                                   qm_function_t **, qm_memory_t *);
struct build_function_type {
    int type;
    build_function_proc proc;
};
// Types not listed here, including the -1 used for an absent FunctionType, end in a rangecheck. A
// new type needs only a builder and a row.
const build_function_type build_function_type_table[] = {
    {4, build_function_4}, {0, build_function_0}, {2, build_function_2}, {3, build_function_3}};

// Adds the Domain entry to the error information and hands back the original code. The result of
// the put is dropped on purpose of the signature: a failure there must not replace the error being
// reported.
int errorinfo_domain(i_ctx_t *i_ctx_p, const ref *op, int code)
{
    (void)qm_errorinfo_put_pair_from_dict(i_ctx_p, op, "Domain");
    return code;
}

}  // namespace

int fn_int_entry(const ref *op, const char *key, int minval, int maxval, int dflt, int *pv)
{
    ref *pval = nullptr;
    // The absent case is settled before the range test, which lets a default outside the range
    // mark a missing entry, as -1 does for FunctionType.
    if (dict_find_string(op, key, &pval) <= 0) {
        *pv = dflt;
        return 1;
    }
    return dict_int_param(op, key, minval, maxval, dflt, pv);
}

int fn_build_float_array(const ref *op, const char *kstr, bool required, bool even,
                         const float **pparray, qm_memory_t *mem)
{
    ref *par = nullptr;
    *pparray = nullptr;
    if (dict_find_string(op, kstr, &par) <= 0)
        return required ? qm_error_here(qm_error_rangecheck) : 0;
    if (!r_is_array(par))
        qm_return_error(qm_error_typecheck);
    const uint size = r_size(par);
    // An empty array gives 0 with a null pointer even when the key is required. A caller for which
    // empty is wrong has to test for it, as the Domain check in fn_build_sub_function does.
    if (size == 0)
        return 0;
    auto *p = reinterpret_cast<float *>(qm_alloc_byte_array(mem, size, sizeof(float), kstr));
    if (p == nullptr)
        qm_return_error(qm_error_VMerror);
    int code = process_float_array(mem, par, int(size), p);
    if (code >= 0 && even && (size & 1) != 0)
        code = qm_error_here(qm_error_rangecheck);
    // *pparray is set only after full success, so a caller that sees an error has nothing from
    // this call to free.
    if (code < 0) {
        qm_free_object(mem, p, kstr);
        return code;
    }
    *pparray = p;
    return int(size);
}

int fn_build_float_array_forced(const ref *op, const char *kstr, bool required,
                                const float **pparray, qm_memory_t *mem)
{
    ref *par = nullptr;
    *pparray = nullptr;
    if (dict_find_string(op, kstr, &par) <= 0)
        return required ? qm_error_here(qm_error_rangecheck) : 0;
    // Arrays go to fn_build_float_array with even off, because C0 and C1 hold one number per
    // output and not pairs. A lone number becomes an array of one, so 0.5 and [0.5] give the same
    // result.
    if (r_is_array(par))
        return fn_build_float_array(op, kstr, required, false, pparray, mem);
    if (!r_has_type(par, t_integer) && !r_has_type(par, t_real))
        qm_return_error(qm_error_typecheck);
    auto *p = reinterpret_cast<float *>(qm_alloc_byte_array(mem, 1, sizeof(float), kstr));
    if (p == nullptr)
        qm_return_error(qm_error_VMerror);
    p[0] = r_has_type(par, t_integer) ? float(par->value.intval) : par->value.realval;
    *pparray = p;
    return 1;
}

int fn_build_function(i_ctx_t *i_ctx_p, const ref *op, qm_function_t **ppfn, qm_memory_t *mem,
                      const float *shading_domain, int num_inputs)
{
    return fn_build_sub_function(i_ctx_p, op, ppfn, 0, mem, shading_domain, num_inputs);
}

// Checks what the types have in common, depth, FunctionType, Domain and Range, then passes m, n
// and both arrays to the builder from the table. *ppfn is cleared before the first check, so it is
// null after an early error.
int fn_build_sub_function(i_ctx_t *i_ctx_p, const ref *op, qm_function_t **ppfn, int depth,
                          qm_memory_t *mem, const float *shading_domain, int num_inputs)
{
    *ppfn = nullptr;
    if (depth > max_function_depth)
        qm_return_error(qm_error_limitcheck);
    if (!r_has_type(op, t_dictionary))
        return check_type_failed(op);
    int type = -1;
    int code = fn_int_entry(op, "FunctionType", 0, 2147483647, -1, &type);
    if (code < 0)
        return code;
    const build_function_type *entry = nullptr;
    for (const auto &e : build_function_type_table)
        if (e.type == type)
            entry = &e;
    if (entry == nullptr)
        qm_return_error(qm_error_rangecheck);
    qm_function_params params = {};
    code = fn_build_float_array(op, "Domain", true, true, &params.Domain, mem);
    if (code < 0)
        return errorinfo_domain(i_ctx_p, op, code);
    // An empty Domain would mean no inputs. No array was allocated for it, so there is nothing to
    // free on this path.
    if (code == 0)
        return errorinfo_domain(i_ctx_p, op, qm_error_here(qm_error_rangecheck));
    // Two numbers per input: a Domain of [0 1 -1 1] gives m = 2. Equal bounds are allowed, a lower
    // bound above its upper one is not.
    params.m = code / 2;
    for (int i = 0; i < params.m && code >= 0; ++i)
        if (params.Domain[2 * i] > params.Domain[2 * i + 1])
            code = qm_error_here(qm_error_rangecheck);
    // A shading may evaluate the function anywhere in its own domain, so the function's Domain
    // must enclose it in each input: [0 1] serves a shading over [0.2 0.8] but not one over [0 2].
    // The count is compared first because the loop indexes shading_domain by m.
    if (code >= 0 && shading_domain != nullptr) {
        if (params.m != num_inputs)
            code = qm_error_here(qm_error_rangecheck);
        for (int i = 0; i < params.m && code >= 0; ++i)
            if (params.Domain[2 * i] > shading_domain[2 * i] ||
                shading_domain[2 * i + 1] > params.Domain[2 * i + 1])
                code = qm_error_here(qm_error_rangecheck);
    }
    if (code < 0) {
        free_floats(mem, params.Domain, "Domain");
        return errorinfo_domain(i_ctx_p, op, code);
    }
    code = fn_build_float_array(op, "Range", false, true, &params.Range, mem);
    if (code < 0) {
        free_floats(mem, params.Domain, "Domain");
        return code;
    }
    // An absent Range leaves n = 0 and the pointer null; types 2 and 3 test that pointer and work
    // out n themselves.
    params.n = code / 2;
    // From here the builder answers for Domain and Range, on failure too, so freeing them after
    // this call would release them twice.
    code = entry->proc(i_ctx_p, op, &params, depth + 1, ppfn, mem);
    return code;
}

// ---- Tint transforms ------------------------------------------------------------------------

int fn_tint_params(i_ctx_t *i_ctx_p, ref *space, qm_function_params *params, qm_memory_t *mem,
                   const char *domain_name, const char *range_name)
{
    *params = {};
    const ps_colorspace_family *family = nullptr, *alt_family = nullptr;
    int code = get_space_object(i_ctx_p, space, &family);
    if (code < 0)
        return code;
    // These procedures are optional in a family, and a null one means the space cannot serve as a
    // tint transform. They are tested before the first call through them.
    if (family->alternateproc == nullptr || family->numcomponents == nullptr ||
        family->domain == nullptr)
        qm_return_error(qm_error_typecheck);
    ref alt;
    int cie_subst = 0;
    if ((code = family->alternateproc(i_ctx_p, space, &alt, &cie_subst)) < 0 ||
        (code = get_space_object(i_ctx_p, &alt, &alt_family)) < 0)
        return code;
    if (alt_family->numcomponents == nullptr || alt_family->range == nullptr)
        qm_return_error(qm_error_typecheck);
    int m = 0, n = 0;
    if ((code = family->numcomponents(i_ctx_p, space, &m)) < 0 ||
        (code = alt_family->numcomponents(i_ctx_p, &alt, &n)) < 0)
        return code;
    if (m <= 0 || n <= 0)
        qm_return_error(qm_error_rangecheck);
    auto *domain = reinterpret_cast<float *>(
        qm_alloc_byte_array(mem, uint(2 * m), sizeof(float), domain_name));
    auto *range =
        reinterpret_cast<float *>(qm_alloc_byte_array(mem, uint(2 * n), sizeof(float), range_name));
    // Both pointers are stored before either is tested, so if only one allocation succeeds, the
    // shared failure path still frees it.
    params->Domain = domain;
    params->Range = range;
    if (domain == nullptr || range == nullptr)
        code = qm_error_here(qm_error_VMerror);
    if (code >= 0)
        code = family->domain(i_ctx_p, space, domain);
    if (code >= 0)
        code = alt_family->range(i_ctx_p, &alt, range);
    if (code < 0) {
        fn_common_free_params(params, mem);
        return code;
    }
    // The counts are filled in last; after an error m and n are still 0.
    params->m = m;
    params->n = n;
    return 0;
}

int buildfunction(i_ctx_t *i_ctx_p, ref *space, ref *pproc, int type)
{
    if (type == 0)
        return make_sampled_function(i_ctx_p, space, pproc);
    if (type != 4)
        return 0;
    qm_function_t *pfn = nullptr;
    int code = make_type4_function(i_ctx_p, space, pproc, &pfn);
    if (code < 0)
        return code;
    // The result overwrites the entry at osp, so the caller must have pushed a slot for it. If
    // wrapping fails, no ref holds pfn yet and it has to be freed here.
    code = make_function_proc(i_ctx_p, osp, pfn);
    if (code < 0)
        function_free(pfn, true, imemory);
    return code;
}

// ---- Function procedures ------------------------------------------------------------------

int make_function_proc(i_ctx_t *i_ctx_p, ref *op, qm_function_t *pfn)
{
    // Builds the two-element procedure { struct %execfunction }. Running it pushes the function on
    // top of the inputs and then calls zexecfunction. Both the array and the struct are
    // execute-only, the form that ref_function and zexecfunction insist on. On error *op is
    // unchanged and pfn still belongs to the caller.
    ref cref;
    int code = qm_alloc_ref_array(imemory, &cref, a_executable | a_execute, 2, ".buildfunction");
    if (code < 0)
        return code;
    make_struct(cref.value.refs,
                icurrent_space | imemory_new_mask(iimemory) | a_executable | a_execute, pfn);
    make_oper(cref.value.refs + 1, 0, zexecfunction);
    r_set_attrs(cref.value.refs + 1, imemory_new_mask(iimemory));
    ref_assign(op, &cref);
    return 0;
}

qm_function_t *ref_function(const ref *op)
{
    // Accepts just the shape that make_function_proc builds, tested from the outside in, so the
    // elements are read only once the array is known to have two. Other procedures yield null,
    // which is an answer and not an error.
    if (r_has_type(op, t_array) && is_execute_only(op) && r_size(op) == 2) {
        const ref *elts = op->value.refs;
        if (r_has_type(elts + 1, t_operator) && r_is_executable(elts + 1) &&
            elts[1].value.opproc == zexecfunction &&
            (r_has_type(elts, t_struct) || r_has_type(elts, t_astruct)) && is_execute_only(elts))
            return static_cast<qm_function_t *>(elts->value.pstruct);
    }
    return nullptr;
}

// <dict> .buildfunction <proc>
static int zbuildfunction(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    qm_function_t *pfn = nullptr;
    int code = fn_build_function(i_ctx_p, op, &pfn, imemory, nullptr, 0);
    if (code < 0)
        return code;
    // The procedure replaces the dictionary in the same operand entry, so the stack depth does not
    // change.
    code = make_function_proc(i_ctx_p, op, pfn);
    if (code < 0)
        function_free(pfn, true, imemory);
    return code;
}

int zexecfunction(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    if (!(r_has_type(op, t_struct) || r_has_type(op, t_astruct)) || !is_execute_only(op))
        return check_type_failed(op);
    // Any execute-only struct could be handed in: require a function.
    const void *obj = op->value.pstruct;
    if (obj == nullptr || !qm_is_function_type(qm_object_type(imemory, obj)))
        qm_return_error(qm_error_typecheck);
    const auto *pfn = static_cast<const qm_function_t *>(obj);
    const int m = pfn->params.m, n = pfn->params.n;
    // The struct and m inputs give way to n outputs. For m = 1, n = 3 the stack grows by 1; for m
    // = 3, n = 1 it shrinks by 3. Room is checked before evaluation, so an overflow is reported
    // with the operands still in place.
    const int diff = n - m - 1;
    if (diff > 0)
        check_ostack(diff);
    // Inputs and outputs share one buffer, inputs first. Up to 20 values in total stay off the
    // heap; larger functions allocate and free on each call.
    float local[20];
    float *in = local;
    if (m + n > 20) {
        in = reinterpret_cast<float *>(
            qm_alloc_byte_array(imemory, uint(m + n), sizeof(float), "%execfunction(in/out)"));
        if (in == nullptr)
            qm_return_error(qm_error_VMerror);
    }
    float *out = in + m;
    // op - osbot is the number of entries below the struct, which must cover the m inputs. The
    // stack is changed only after evaluation succeeds, so errors up to that point leave the
    // operands as they were.
    int code = op - osbot < m ? qm_error_here(qm_error_stackunderflow)
                              : float_params(op - 1, m, in);
    if (code >= 0)
        code = function_evaluate(pfn, in, out);
    if (code >= 0) {
        if (diff > 0)
            push(diff);  // checked above; fails only if the stack moved
        else
            pop(-diff);
        op = osp;
        make_floats(op + 1 - n, out, n);
    }
    if (in != local)
        qm_free_object(imemory, in, "%execfunction(in)");
    return code;
}

// <proc> .isencapfunction <bool>
static int zisencapfunction(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    // An operand that is not a procedure is an error; false is returned only for a procedure of
    // another shape.
    check_proc(*op);
    make_bool(op, ref_function(op) != nullptr);
    return 0;
}

extern const op_def zfunc_op_defs[] = {{"1.buildfunction", zbuildfunction},
                                       {"1%execfunction", zexecfunction},
                                       {"1.isencapfunction", zisencapfunction},
                                       {nullptr, nullptr}};
