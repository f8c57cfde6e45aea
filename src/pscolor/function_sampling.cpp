// Sampling a procedure into a sampled function: the interpreter runs the
// procedure at every point of a grid over its Domain, one round trip of
// execution-stack continuations per point, and stores the results as the
// function's samples. .buildsampledfunction is the operator.
#include <cmath>
#include <cstring>

#include "pscolor/function_operators.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/iestack.h"
#include "psi/interp.h"
#include "psi/istack.h"
#include "psi/ivm.h"

namespace {

// The current grid point, the operand-stack depth when sampling started and
// the function being filled.
struct qm_sampled_data_enum {
    // Only the first m entries are in use, each running from 0 to Size[i] - 1.
    int indexes[max_sampled_m];
    // Counted before the three padding nulls are pushed, and including the entry that will receive
    // the finished procedure.
    int o_stack_depth;
    qm_function_t *pfn;
};

// pfn is the one pointer the collector has to follow. While sampling runs, the function is reached
// through this struct on the execution stack, so a pointer field added later must be handled both
// here and in enum_reloc_ptrs.
qm_ptr_type_t enum_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index, enum_ptr_t *pep,
                             qm_memory_type_ptr_t, gc_state_t *)
{
    if (index != 0)
        return nullptr;
    pep->ptr = static_cast<const qm_sampled_data_enum *>(obj)->pfn;
    pep->size = 0;
    return &ptr_struct_procs;
}
void enum_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    auto *e = static_cast<qm_sampled_data_enum *>(obj);
    e->pfn = static_cast<qm_function_t *>(gcst->procs->reloc_struct_ptr(e->pfn, gcst));
}
const qm_memory_struct_type_t st_qm_sampled_data_enum = {sizeof(qm_sampled_data_enum),
                                                         "qm_sampled_data_enum",
                                                         nullptr,
                                                         nullptr,
                                                         enum_enum_ptrs,
                                                         enum_reloc_ptrs,
                                                         nullptr,
                                                         nullptr};

// Default grid sizes by number of inputs.
constexpr int size_list[] = {512, 50, 20, 10, 7, 5, 4, 3};
// At 8 bits to the byte, this keeps a sample buffer within 8192 bytes.
constexpr long cube_limit = 65536;  // bits: n x BitsPerSample x product of Sizes

// Dividing the limit by the running product, instead of multiplying first, avoids overflow with
// large sizes. Once the product passes the limit the quotient is 0 and a size of 1 or more fails.
// n and bps must be at least 1, or the first division would be by zero.
bool valid_cube_size(int m, int n, int bps, const int *size)
{
    long product = long(n) * bps;
    for (int i = 0; i < m; ++i) {
        if (size[i] < 1 || size[i] > cube_limit / product)
            return false;
        product *= size[i];
    }
    return true;
}

// Uses one size for all inputs and lowers it until the cube fits. With m = 2, n = 3 and 16 bits it
// starts at 50 and stops at 36: 36 x 36 x 48 = 62208 bits fit, while 37 x 37 x 48 = 65712 do not.
// Size 2 is the last one tried; if that is too big the result is a rangecheck.
int determine_sampled_data_size(int m, int n, int bps, int *size)
{
    int s = m <= 8 ? size_list[m - 1] : 2;
    for (;; --s) {
        for (int i = 0; i < m; ++i)
            size[i] = s;
        if (valid_cube_size(m, n, bps, size))
            return 0;
        if (s <= 2)
            qm_return_error(qm_error_rangecheck);
    }
}

qm_sampled_data_enum *enum_of(const ref *ep)
{
    return static_cast<qm_sampled_data_enum *>(ep->value.pstruct);
}
const qm_function_sampled_params &sd_params(const qm_function_t *pfn)
{
    return reinterpret_cast<const qm_function_sampled_t *>(pfn)->params;
}

int sampled_data_continue(i_ctx_t *i_ctx_p);

// Pushes the inputs of the current grid point and runs the procedure.
// Execution stack: finish, proc, enum (top).
int sampled_data_sample(i_ctx_t *i_ctx_p)
{
    const qm_sampled_data_enum *pe = enum_of(esp);
    const qm_function_sampled_params &p = sd_params(pe->pfn);
    os_ptr op = osp;
    push(p.m);
    for (int i = 0; i < p.m; ++i) {
        const double d0 = p.Domain[2 * i], d1 = p.Domain[2 * i + 1];
        // Spreads the points evenly with both ends included: over 0..1 with Size 5, index 2 gives
        // 0.5. A Size of 1 would divide by zero, so it samples the lower bound.
        const double x = p.Size[i] == 1 ? d0 : d0 + pe->indexes[i] * (d1 - d0) / (p.Size[i] - 1);
        make_real(op - p.m + 1 + i, float(x));
    }
    check_estack(2);
    // Copied before the pushes below move esp. The continuation goes under the procedure, so it
    // runs when the procedure ends and finds the enum on top again.
    const ref proc = esp[-1];
    push_op_estack(sampled_data_continue);
    ++esp;
    ref_assign(esp, &proc);
    return o_push_estack;
}

// Brings the operand stack to depth entries: nulls pushed, surplus popped.
int set_depth(i_ctx_t *i_ctx_p, int depth)
{
    const int now = int(ref_stack_count(&o_stack));
    if (now > depth) {
        ref_stack_pop(&o_stack, unsigned(now - depth));
        return 0;
    }
    if (now < depth) {
        const int code = ref_stack_push(&o_stack, unsigned(depth - now));
        if (code < 0)
            return code;
        for (int k = 0; k < depth - now; ++k)
            make_null(osp - k);
    }
    return 0;
}

// Stores the procedure's n results and moves to the next grid point.
int sampled_data_continue(i_ctx_t *i_ctx_p)
{
    qm_sampled_data_enum *pe = enum_of(esp);
    qm_function_t *pfn = pe->pfn;
    const qm_function_sampled_params &p = sd_params(pfn);
    const int base = pe->o_stack_depth;
    const int now = int(ref_stack_count(&o_stack));
    // The procedure ate into the padding: the caller's operands stay as they
    // were and the run ends.
    if (now < base + 3) {
        // Fewer than base + 3 entries means that padding is gone and perhaps some of the caller's
        // operands too; set_depth fills lost places with nulls. Dropping three execution-stack
        // entries removes finish, proc and enum, so nothing resumes the run.
        int code = set_depth(i_ctx_p, base);
        if (code < 0)
            return code;
        esp -= 3;
        qm_return_error(qm_error_undefinedresult);
    }
    // Noted now because now is out of date after the pop. A surplus is tolerated: the top n values
    // are used and the rest is dropped before the next point. With too few results the reads below
    // reach the padding nulls, which are not numbers.
    const bool differs = now != base + 3 + p.n;
    os_ptr op = osp;
    // All results are read before a sample is written, so a result of the wrong type stores
    // nothing for this point.
    double values[max_sampled_n];
    for (int j = 0; j < p.n; ++j) {
        int code = real_param(op - p.n + 1 + j, &values[j]);
        if (code < 0)
            return code;
    }
    // The grid point's number, input 0 fastest.
    uint64_t point = 0;
    // With Sizes 4 and 3 and indexes 1 and 2, the loop computes 0 x 3 + 2 = 2 and then 2 x 4 + 1 =
    // 9.
    for (int i = p.m - 1; i >= 0; --i)
        point = point * uint64_t(p.Size[i]) + uint64_t(pe->indexes[i]);
    const int bps = p.BitsPerSample;
    // 32 bits has its own case because shifting by 32 is undefined where unsigned long is 32 bits
    // wide.
    const double max = bps == 32 ? 4294967295.0 : double((1ul << bps) - 1);
    // Writes straight into the data source's memory, so a function passed to sampled_data_setup
    // must have its samples in a writable buffer, as start_sampling arranges.
    byte *data = const_cast<byte *>(p.DataSource.data.str.data);
    for (int j = 0; j < p.n; ++j) {
        const double r0 = p.Range[2 * j], r1 = p.Range[2 * j + 1];
        double v = values[j];
        // Results outside Range are clamped, then scaled to the full sample width and rounded: 0.5
        // in 0..1 at 16 bits becomes floor(32767.5 + 0.5) = 32768. A Range of zero width stores 0
        // and avoids the division.
        v = v < r0 ? r0 : v > r1 ? r1 : v;
        const double l = r1 > r0 ? (v - r0) / (r1 - r0) : 0;
        const uint32_t s = uint32_t(std::floor(l * max + 0.5));
        // Samples are packed without gaps, the n outputs of a point side by side and the high bit
        // first. For point 9, n = 3, output 1 and 16 bits, the offset is (27 + 1) x 16 = 448,
        // which is byte 56.
        const uint64_t bit = (point * uint64_t(p.n) + uint64_t(j)) * uint64_t(bps);
        for (int k = 0; k < bps; ++k) {
            const uint64_t b = bit + uint64_t(k);
            const byte mask = byte(0x80 >> (b % 8));
            if ((s >> (bps - 1 - k)) & 1)
                data[b / 8] |= mask;
            else
                data[b / 8] &= byte(~mask);
        }
    }
    pop(p.n);
    // Counts like an odometer: an index that reaches its Size wraps to 0 and carries into the next
    // input. If the carry runs past the last input, i ends equal to m and the grid is done.
    int i = 0;
    for (; i < p.m; ++i) {
        if (++pe->indexes[i] < p.Size[i])
            break;
        pe->indexes[i] = 0;
    }
    if (i < p.m) {
        if (differs) {
            int code = set_depth(i_ctx_p, base + 3);
            if (code < 0)
                return code;
        }
        return sampled_data_sample(i_ctx_p);
    }
    // Removes the padding so that osp is once more the entry that finish fills. Finish is then
    // called directly with finish, proc and enum still on the execution stack, and removing them
    // is its task.
    int code = set_depth(i_ctx_p, base);
    if (code < 0)
        return code;
    return esp[-2].value.opproc(i_ctx_p);
}

// Delivers the function procedure in the top operand entry and ends the run.
int sampled_data_finish(i_ctx_t *i_ctx_p)
{
    qm_sampled_data_enum *pe = enum_of(esp);
    qm_function_t *pfn = pe->pfn;
    ref cref;
    int code = make_function_proc(i_ctx_p, &cref, pfn);
    if (code < 0)
        return code;
    // Written only once the procedure exists; until then the entry keeps its old content.
    ref_assign(osp, &cref);
    esp -= 3;
    // The procedure now holds the function, so the link is cut before the enum is freed.
    pe->pfn = nullptr;
    qm_free_object(imemory, pe, "sampled_data_finish(enum)");
    return o_pop_estack;
}

// Allocates the sample buffer of params (Size filled in), makes the function
// and starts sampling proc; on failure everything made is freed with params.
int start_sampling(i_ctx_t *i_ctx_p, qm_function_sampled_params &params, const ref *proc,
                   qm_memory_t *mem, client_name_t bytes_name)
{
    // A BitsPerSample of 0, from an absent entry, is counted as 1 so that the buffer size does not
    // come out as zero. Both callers have checked the Sizes against cube_limit, which keeps the
    // cast to uint below exact.
    uint64_t bits = uint64_t(params.n) *
                    uint64_t(params.BitsPerSample < 1 ? 1 : params.BitsPerSample);
    for (int i = 0; i < params.m; ++i)
        bits *= uint64_t(params.Size[i]);
    const uint nbytes = uint((bits + 7) / 8);
    byte *bytes = qm_alloc_bytes(mem, nbytes, bytes_name);
    qm_function_t *pfn = nullptr;
    int code = bytes == nullptr ? qm_error_here(qm_error_VMerror) : 0;
    if (code >= 0) {
        std::memset(bytes, 0, nbytes);
        data_source_init_bytes(&params.DataSource, bytes, nbytes);
        code = qm_function_sampled_init(&pfn, &params, mem);
    }
    if (code >= 0) {
        code = sampled_data_setup(i_ctx_p, pfn, proc, sampled_data_finish);
        // Once the function is made it owns the params arrays and must be freed as a whole; before
        // that, params is freed directly. The sample buffer has its own release after both cases.
        if (code < 0)
            function_free(pfn, true, mem);
    } else {
        qm_function_sampled_free_params(&params, mem);
    }
    if (code < 0 && bytes != nullptr)
        qm_free_object(mem, bytes, bytes_name);
    return code;
}

}  // namespace

int sampled_data_setup(i_ctx_t *i_ctx_p, qm_function_t *pfn, const ref *pproc, op_proc_t finish)
{
    const qm_function_sampled_params &p = sd_params(pfn);
    // The checks come before the allocation so that a full stack leaves nothing to undo. Four
    // execution-stack entries are needed: finish, proc, enum and the first sampled_data_sample.
    // The operand stack must hold the three nulls plus either the m inputs or the n results.
    check_estack(4);
    check_ostack(p.m + 3);
    check_ostack(p.n + 3);
    auto *pe = qm_alloc_struct_t<qm_sampled_data_enum>(imemory, &st_qm_sampled_data_enum,
                                                       "zbuildsampledfuntion(params)");
    if (pe == nullptr)
        qm_return_error(qm_error_VMerror);
    for (int &ix : pe->indexes)
        ix = 0;
    pe->o_stack_depth = int(ref_stack_count(&o_stack));
    pe->pfn = pfn;
    os_ptr op = osp;
    // These nulls lie between the caller's operands and the inputs. A procedure that takes more
    // than it was given eats them first, which sampled_data_continue notices by the depth.
    push(3);
    make_null(op);
    make_null(op - 1);
    make_null(op - 2);
    push_op_estack(finish);
    ++esp;
    ref_assign(esp, pproc);
    ++esp;
    make_struct(esp, icurrent_space | imemory_new_mask(iimemory), pe);
    // Pushed last, so it runs first once the interpreter regains control, with the enum directly
    // beneath it.
    push_op_estack(sampled_data_sample);
    return o_push_estack;
}

int make_sampled_function(i_ctx_t *i_ctx_p, ref *space, ref *pproc)
{
    qm_memory_t *mem = imemory;
    qm_function_sampled_params params = {};
    int code = fn_tint_params(i_ctx_p, space, &params, mem, "make_sampled_function(Domain)",
                              "make_sampled_function(Range)");
    if (code < 0)
        return code;
    params.Order = 3;
    params.BitsPerSample = 16;
    int *size = nullptr;
    // The enum has a fixed number of index slots, so m must be checked before sampling can start.
    if (params.m > max_sampled_m)
        code = qm_error_here(qm_error_limitcheck);
    if (code >= 0) {
        size =
            reinterpret_cast<int *>(qm_alloc_byte_array(mem, uint(params.m), sizeof(int), "Size"));
        params.Size = size;
        code = size == nullptr ? qm_error_here(qm_error_VMerror)
                               : determine_sampled_data_size(params.m, params.n, 16, size);
    }
    if (code < 0) {
        qm_function_sampled_free_params(&params, mem);
        return code;
    }
    return start_sampling(i_ctx_p, params, pproc, mem, "make_sampled_function(bytes)");
}

// <dict> .buildsampledfunction <proc>
static int zbuildsampledfunction(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    if (!r_has_type(op, t_dictionary))
        return check_type_failed(op);
    ref *proc = nullptr;
    if (dict_find_string(op, "Function", &proc) <= 0)
        qm_return_error(qm_error_rangecheck);
    if (!r_is_xproc(proc))
        return check_proc_failed(proc);
    qm_memory_t *mem = imemory;
    qm_function_sampled_params params = {};
    int code = fn_int_entry(op, "Order", 1, 3, 1, &params.Order);
    if (code >= 0)
        code = fn_int_entry(op, "BitsPerSample", 1, 32, 0, &params.BitsPerSample);
    if (code >= 0 &&
        (code = fn_build_float_array(op, "Domain", true, true, &params.Domain, mem)) >= 0)
        params.m = code / 2;
    if (code >= 0 &&
        (code = fn_build_float_array(op, "Range", true, true, &params.Range, mem)) >= 0)
        params.n = code / 2;
    // This has to precede the Size allocation and the cube check, which divides by a product that
    // includes n.
    if (code >= 0 && (params.m == 0 || params.n == 0 || params.m > max_sampled_m || params.n > 128))
        code = qm_error_here(qm_error_rangecheck);
    int *size = nullptr;
    if (code >= 0) {
        size =
            reinterpret_cast<int *>(qm_alloc_byte_array(mem, uint(params.m), sizeof(int), "Size"));
        params.Size = size;
        if (size == nullptr)
            code = qm_error_here(qm_error_VMerror);
    }
    if (code >= 0) {
        ref *psize = nullptr;
        const int bps = params.BitsPerSample < 1 ? 1 : params.BitsPerSample;
        if (dict_find_string(op, "Size", &psize) > 0) {
            // A given Size must have exactly m entries and fit the limit; it is not reduced to
            // fit. Only when the key is absent is a size chosen.
            code = dict_ints_param(mem, op, "Size", uint(params.m), size);
            if (code >= 0 && (code != params.m || !valid_cube_size(params.m, params.n, bps, size)))
                code = qm_error_here(qm_error_rangecheck);
        } else {
            code = determine_sampled_data_size(params.m, params.n, bps, size);
        }
    }
    if (code < 0) {
        qm_function_sampled_free_params(&params, mem);
        return code;
    }
    return start_sampling(i_ctx_p, params, proc, mem, "cube_build_func0(bytes)");
}

// The three names with % expect finish, proc and enum on the execution stack, so they work only as
// continuations started by sampled_data_setup.
extern const op_def zfsample_op_defs[] = {{"level2dict", nullptr},
                                          {"1.buildsampledfunction", zbuildsampledfunction},
                                          {"0%sampled_data_sample", sampled_data_sample},
                                          {"0%sampled_data_continue", sampled_data_continue},
                                          {"0%sampled_data_finish", sampled_data_finish},
                                          {nullptr, nullptr}};
