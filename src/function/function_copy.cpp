// Deep copies of functions: the copy and everything it reads (parameter
// arrays, sub-functions, sample data, calculator code) allocated in one
// memory, so that it does not depend on where the original lives.
#include <cstring>

#include "base/errors.h"
#include "function/function.h"

namespace {

// Copies count floats into mem, with *code as a running status: once it is negative, further calls
// copy nothing and return null, so a caller can chain several copies and test the code once. A
// null v gives null without an error, because optional arrays such as Range may be absent.
const float *copy_floats(const float *v, int count, qm_memory_t *mem, int *code)
{
    if (v == nullptr || *code < 0)
        return nullptr;
    const void *c = fn_copy_values(v, count, sizeof(float), mem);
    if (c == nullptr)
        *code = qm_error_here(qm_error_VMerror);
    return static_cast<const float *>(c);
}

void copy_common(qm_function_params *to, const qm_function_params &from, qm_memory_t *mem,
                 int *code)
{
    // Domain and Range hold a low and a high value for each dimension, hence twice m and twice n
    // floats: a function with three outputs has a Range of 6.
    to->Domain = copy_floats(from.Domain, 2 * from.m, mem, code);
    to->Range = copy_floats(from.Range, 2 * from.n, mem, code);
}

// Frees the sub-function copies of an array, leaving the array of nulls.
void free_copies(qm_function_t **fns, int count, qm_memory_t *mem)
{
    for (int i = 0; fns != nullptr && i < count; ++i) {
        function_free_copy(fns[i], mem);
        fns[i] = nullptr;
    }
}

// count sub-function copies; on failure the ones made are freed.
int copy_functions(qm_function_t *const *from, int count, qm_function_t ***pto, qm_memory_t *mem)
{
    *pto = nullptr;
    qm_function_t **to = nullptr;
    // The cleanup below walks all count slots even if the loop stopped early, so it relies on
    // unfilled slots being null. The slot that failed is null because function_copy clears its
    // result first.
    int code = alloc_function_array(unsigned(count), &to, mem);
    for (int i = 0; code >= 0 && i < count; ++i)
        code = function_copy(from[i], &to[i], mem);
    if (code < 0) {
        if (to != nullptr) {
            free_copies(to, count, mem);
            qm_free_object(mem, to, "function_copy(Functions)");
        }
        return code;
    }
    *pto = to;
    return 0;
}

// Copies count pieces into sp.Functions and makes the function (when code
// is not already an error); on failure everything sp holds is freed.
template <class P>
int init_with_pieces(qm_function_t *const *from, int count, P &sp, int code,
                     int (*init)(qm_function_t **, const P *, qm_memory_t *),
                     void (*free_params)(void *, qm_memory_t *), qm_function_t **ppcopy,
                     qm_memory_t *mem)
{
    // code brings in failures from the caller's own array copies. Both steps are then skipped, but
    // the cleanup still runs, so callers need no error path of their own.
    if (code >= 0)
        code = copy_functions(from, count, &sp.Functions, mem);
    if (code >= 0)
        code = init(ppcopy, &sp, mem);
    if (code < 0) {
        // The pieces must go before the parameters. free_copies also releases the sample bytes of
        // sampled pieces and leaves nulls behind, so free_params finds no piece to free a second
        // time.
        free_copies(sp.Functions, count, mem);
        free_params(&sp, mem);
    }
    return code;
}

// Rebuilds a sampled function around a private byte string holding its samples. The parameter
// arrays are copied first, then the sample data, and the constructor runs last on the finished
// set.
int copy_sampled(const qm_function_sampled_t *f, qm_function_t **ppcopy, qm_memory_t *mem)
{
    const qm_function_sampled_params &p = f->params;
    qm_function_sampled_params sp = p;
    // sp began as a shallow copy, so its pointers still belong to the original. They are cleared
    // before anything can fail, since the error path frees whatever sp holds.
    sp.Domain = sp.Range = sp.Encode = sp.Decode = nullptr;
    sp.Size = nullptr;
    sp.pole = nullptr;
    sp.array_step = sp.stream_step = nullptr;
    sp.lock = nullptr;
    int code = 0;
    copy_common(&sp, p, mem, &code);
    sp.Encode = copy_floats(p.Encode, 2 * p.m, mem, &code);
    sp.Decode = copy_floats(p.Decode, 2 * p.n, mem, &code);
    if (code >= 0) {
        sp.Size = static_cast<const int *>(fn_copy_values(p.Size, p.m, sizeof(int), mem));
        if (sp.Size == nullptr)
            code = qm_error_here(qm_error_VMerror);
    }
    // The samples, read through the original's source into bytes of our own.
    const unsigned long size = fn_sampled_data_size(&p);
    byte *data = nullptr;
    // Larger sizes are refused before the narrowing casts to uint below, which would otherwise cut
    // the size short.
    if (code >= 0 && size > 0x7fffffffUL)
        code = qm_error_here(qm_error_limitcheck);
    if (code >= 0) {
        data = qm_alloc_bytes(mem, uint(size), "function_copy(samples)");
        if (data == nullptr)
            code = qm_error_here(qm_error_VMerror);
    }
    // Reads in blocks of at most 4096 bytes: 10000 bytes take reads of 4096, 4096 and 1808. A
    // failed read ends the loop through code.
    for (unsigned long pos = 0; code >= 0 && pos < size;) {
        const unsigned count = size - pos < 4096 ? unsigned(size - pos) : 4096u;
        code = p.DataSource.access(&p.DataSource, pos, count, data + pos, nullptr);
        pos += count;
    }
    if (code >= 0) {
        // Until this point sp.DataSource is still the original's source. It has to be replaced
        // before the constructor takes the parameters, or the copy would go on reading from the
        // original.
        data_source_init_bytes(&sp.DataSource, data, uint(size));
        code = qm_function_sampled_init(ppcopy, &sp, mem);
    }
    if (code < 0) {
        qm_function_sampled_free_params(&sp, mem);
        // The sample bytes are released separately from the parameters, as function_free_copy also
        // does for a finished copy.
        if (data != nullptr)
            qm_free_object(mem, data, "function_copy(samples)");
    }
    return code;
}

// No pointers need clearing here: each of the four arrays is assigned from copy_floats, which
// returns null after an earlier failure, so sp never reaches the cleanup holding an array of the
// original.
int copy_exponential(const qm_function_exponential_t *f, qm_function_t **ppcopy, qm_memory_t *mem)
{
    const qm_function_exponential_params &p = f->params;
    qm_function_exponential_params sp = p;
    int code = 0;
    copy_common(&sp, p, mem, &code);
    sp.C0 = copy_floats(p.C0, p.n, mem, &code);
    sp.C1 = copy_floats(p.C1, p.n, mem, &code);
    if (code >= 0)
        code = qm_function_exponential_init(ppcopy, &sp, mem);
    if (code < 0)
        qm_function_exponential_free_params(&sp, mem);
    return code;
}

int copy_stitching(const qm_function_stitching_t *f, qm_function_t **ppcopy, qm_memory_t *mem)
{
    const qm_function_stitching_params &p = f->params;
    qm_function_stitching_params sp = p;
    // If copying Bounds or Encode fails, the pieces are never copied, and the cleanup would free
    // the original's pieces if this pointer were still set.
    sp.Functions = nullptr;
    int code = 0;
    copy_common(&sp, p, mem, &code);
    sp.Bounds = copy_floats(p.Bounds, p.k - 1, mem, &code);
    sp.Encode = copy_floats(p.Encode, 2 * p.k, mem, &code);
    return init_with_pieces(p.Functions, p.k, sp, code, qm_function_stitching_init,
                            qm_function_stitching_free_params, ppcopy, mem);
}

int copy_arrayed_output(const qm_function_arrayed_output_t *f, qm_function_t **ppcopy,
                        qm_memory_t *mem)
{
    const qm_function_arrayed_output_params &p = f->params;
    // The constructor makes the Domain from the pieces' and keeps no Range.
    qm_function_arrayed_output_params sp = p;
    sp.Functions = nullptr;
    sp.Domain = sp.Range = nullptr;
    return init_with_pieces(p.Functions, p.n, sp, 0, qm_function_arrayed_output_init,
                            qm_function_arrayed_output_free_params, ppcopy, mem);
}

int copy_calculator(const qm_function_calculator_t *f, qm_function_t **ppcopy, qm_memory_t *mem)
{
    const qm_function_calculator_params &p = f->params;
    qm_function_calculator_params sp = p;
    // Cleared so that a failure in copy_common does not lead the cleanup to the original's code
    // string.
    sp.ops = {nullptr, 0};
    int code = 0;
    copy_common(&sp, p, mem, &code);
    if (code >= 0) {
        byte *ops = qm_alloc_string(mem, p.ops.size, "function_copy(ops)");
        if (ops == nullptr)
            code = qm_error_here(qm_error_VMerror);
        else {
            std::memcpy(ops, p.ops.data, p.ops.size);
            sp.ops = {ops, p.ops.size};
        }
    }
    if (code >= 0)
        code = qm_function_calculator_init(ppcopy, &sp, mem);
    if (code < 0)
        qm_function_calculator_free_params(&sp, mem);
    return code;
}

}  // namespace

// Copies by kind, and through copy_functions calls itself for the pieces of stitching and
// arrayed-output functions. *ppcopy is null after a failure. A successful result should be
// released with function_free_copy, because its sample bytes are freed apart from the function.
int function_copy(const qm_function_t *pfn, qm_function_t **ppcopy, qm_memory_t *mem)
{
    *ppcopy = nullptr;
    if (pfn == nullptr)
        qm_return_error(qm_error_rangecheck);
    switch (pfn->head.type) {
    case function_type_Sampled:
        return copy_sampled(reinterpret_cast<const qm_function_sampled_t *>(pfn), ppcopy, mem);
    case function_type_ExponentialInterpolation:
        return copy_exponential(reinterpret_cast<const qm_function_exponential_t *>(pfn), ppcopy,
                                mem);
    case function_type_1InputStitching:
        return copy_stitching(reinterpret_cast<const qm_function_stitching_t *>(pfn), ppcopy, mem);
    case function_type_ArrayedOutput:
        return copy_arrayed_output(reinterpret_cast<const qm_function_arrayed_output_t *>(pfn),
                                   ppcopy, mem);
    case function_type_PostScript_Calculator:
        return copy_calculator(reinterpret_cast<const qm_function_calculator_t *>(pfn), ppcopy,
                               mem);
    default:
        qm_return_error(qm_error_rangecheck);
    }
}

// Meant for results of function_copy alone: it takes a sampled function's source to be a byte
// string that the function owns, which need not hold for other functions. Null is accepted, and
// free_copies depends on that for partly filled arrays.
void function_free_copy(qm_function_t *pfn, qm_memory_t *mem)
{
    if (pfn == nullptr)
        return;
    const byte *samples = nullptr;
    switch (pfn->head.type) {
    case function_type_Sampled:
        // The pointer is saved now because the parameters cannot be read once function_free has
        // run; the bytes themselves are freed after it.
        samples = reinterpret_cast<qm_function_sampled_t *>(pfn)->params.DataSource.data.str.data;
        break;
    case function_type_1InputStitching: {
        auto &p = reinterpret_cast<qm_function_stitching_t *>(pfn)->params;
        // Pieces are freed here rather than left to function_free, so that sampled pieces at any
        // depth lose their sample bytes too.
        free_copies(p.Functions, p.k, mem);
        break;
    }
    case function_type_ArrayedOutput: {
        auto &p = reinterpret_cast<qm_function_arrayed_output_t *>(pfn)->params;
        free_copies(p.Functions, p.n, mem);
        break;
    }
    default:
        break;
    }
    function_free(pfn, true, mem);
    if (samples != nullptr)
        qm_free_const_object(mem, samples, "function_free_copy(samples)");
}
