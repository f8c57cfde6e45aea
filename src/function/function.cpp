// What every function kind shares: parameter checks, scaling, the common
// part of the serialised record, sub-function arrays and data sources.
#include "function/function_internal.h"

#include <cstring>

#include "base/errors.h"
#include "base/param_list.h"
#include "stream/stream.h"

// ---- Data sources ------------------------------------------------------------

int data_source_access_string(const qm_data_source_t *psrc, unsigned long start, unsigned length,
                              byte *buf, const byte **ptr)
{
    // With ptr set, the caller gets a pointer into the string itself, so nothing is copied and the
    // bytes last only as long as the string does; buf is then left untouched. Without ptr the
    // bytes go to buf.
    const qm_const_string &str = psrc->data.str;
    if (start + length <= str.size) {
        if (ptr != nullptr)
            *ptr = str.data + start;
        else
            std::memcpy(buf, str.data + start, length);
        return 0;
    }
    // A request that runs past the end succeeds, with the missing tail read as zeros. For a
    // 10-byte string, start 8 and length 4 give have = 2: two bytes are copied and two zeros
    // follow. With start 12, have is 0 and the whole result is zeros. The padded bytes exist only
    // in buf, so buf must hold length bytes even when the caller passes ptr.
    unsigned have = start < str.size ? unsigned(str.size - start) : 0;
    if (have > 0)
        std::memcpy(buf, str.data + start, have);
    std::memset(buf + have, 0, length - have);
    if (ptr != nullptr)
        *ptr = buf;
    return 0;
}

int data_source_access_bytes(const qm_data_source_t *psrc, unsigned long start, unsigned length,
                             byte *buf, const byte **ptr)
{
    // Unlike the string source, the size is not consulted here: start and length must already lie
    // within the data.
    const byte *p = psrc->data.str.data + start;
    if (ptr != nullptr)
        *ptr = p;
    else
        std::memcpy(buf, p, length);
    return 0;
}

int data_source_access_stream(const qm_data_source_t *psrc, unsigned long start, unsigned length,
                              byte *buf, const byte **ptr)
{
    auto *s = static_cast<stream *>(const_cast<void *>(psrc->data.strm.p));
    // The fast path serves bytes the stream already holds. The code takes s->position as the
    // offset of cbuf[0], and cursor.p1 as the last valid byte, hence the + 1. With position 100,
    // start 130 and length 4, p is cbuf + 30 and p1 must be at least cbuf + 33. A pointer returned
    // this way lies in the stream's own buffer, so it must be used before the stream is read or
    // repositioned.
    if (int64_t(start) >= s->position && s->cbuf != nullptr) {
        const byte *p = s->cbuf + (int64_t(start) - s->position);
        if (p + length <= s->cursor.p1 + 1) {
            if (ptr != nullptr)
                *ptr = p;
            else
                std::memcpy(buf, p, length);
            return 0;
        }
    }
    // Otherwise the stream is repositioned and the bytes are read into buf, which is needed even
    // when ptr is given. A short read is an error here, with no zero padding as for strings.
    uint nread = 0;
    if (spseek(s, int64_t(start)) < 0 || sgets(s, buf, length, &nread) < 0 || nread != length)
        qm_return_error(qm_error_rangecheck);
    if (ptr != nullptr)
        *ptr = buf;
    return 0;
}

void data_source_init_string(qm_data_source_t *psrc, const byte *data, uint size)
{
    // The access procedure and the type must agree: reads go through the first, while the
    // collector procedures below pick the pointer to follow by the second. Only the pointer is
    // stored, so the data must outlive the source.
    psrc->access = data_source_access_string;
    psrc->type = data_source_type_string;
    psrc->data.str = {data, size};
}
void data_source_init_bytes(qm_data_source_t *psrc, const byte *data, uint size)
{
    psrc->access = data_source_access_bytes;
    psrc->type = data_source_type_bytes;
    psrc->data.str = {data, size};
}
void data_source_init_stream(qm_data_source_t *psrc, stream *s)
{
    psrc->access = data_source_access_stream;
    psrc->type = data_source_type_stream;
    psrc->data.strm.p = s;
    psrc->data.strm.unused = 0;
}

// ---- Common parameters ----------------------------------------------------------

static bool pairs_ordered(const float *v, int npairs)
{
    // Equal bounds pass, so a pair such as (1, 1) is accepted; (1, 0) is not.
    for (int i = 0; i < npairs; ++i)
        if (v[2 * i] > v[2 * i + 1])
            return false;
    return true;
}

int fn_check_mnDR(const qm_function_params *params, int m, int n)
{
    if (m <= 0 || n <= 0)
        qm_return_error(qm_error_rangecheck);
    // Domain is required and is read without a null test, 2 * m floats of it; Range may be absent.
    // The counts are checked first because they set how far these loops read.
    if (!pairs_ordered(params->Domain, m))
        qm_return_error(qm_error_rangecheck);
    if (params->Range != nullptr && !pairs_ordered(params->Range, n))
        qm_return_error(qm_error_rangecheck);
    return 0;
}

int fn_common_get_params(const qm_function_t *pfn, qm_param_list *plist)
{
    // A failed write does not stop the later ones. Each failure replaces ecode, so the caller gets
    // the last error, and 0 or the first write's code if the others succeed.
    int ecode = param_write_int(plist, "FunctionType", &pfn->head.type);
    int code;
    if (pfn->params.Domain != nullptr &&
        (code = param_write_float_values(plist, "Domain", pfn->params.Domain, 2 * pfn->params.m,
                                         false)) < 0)
        ecode = code;
    if (pfn->params.Range != nullptr &&
        (code = param_write_float_values(plist, "Range", pfn->params.Range, 2 * pfn->params.n,
                                         false)) < 0)
        ecode = code;
    return ecode;
}

void qm_function_get_info_default(const qm_function_t *, qm_function_info *pfi)
{
    // The default is for kinds that have neither a data source nor sub-functions to report.
    pfi->DataSource = nullptr;
    pfi->Functions = nullptr;
}

void *fn_copy_values(const void *values, int count, int size, qm_memory_t *mem)
{
    // Null means either nothing to copy or no memory. A caller that must tell them apart has to
    // look at values and count itself.
    if (values == nullptr || count <= 0)
        return nullptr;
    byte *p = qm_alloc_byte_array(mem, uint(count), uint(size), "fn_copy_values");
    if (p != nullptr)
        std::memcpy(p, values, size_t(count) * size_t(size));
    return p;
}

int fn_scale_pairs(const float **ppvalues, const float *values, int npairs, const qm_range *pranges,
                   qm_memory_t *mem)
{
    // An absent array stays absent and counts as success, which is how an optional Range passes
    // through scaling.
    if (values == nullptr) {
        *ppvalues = nullptr;
        return 0;
    }
    auto *out = reinterpret_cast<float *>(
        qm_alloc_byte_array(mem, uint(2 * npairs), sizeof(float), "fn_scale_pairs"));
    *ppvalues = out;
    if (out == nullptr)
        qm_return_error(qm_error_VMerror);
    for (int i = 0; i < npairs; ++i) {
        if (pranges == nullptr) {
            out[2 * i] = values[2 * i];
            out[2 * i + 1] = values[2 * i + 1];
            continue;
        }
        // Each value is mapped linearly so that 0 lands on rmin and 1 on rmax. With a range of 10
        // to 20, factor is 10 and the pair (0, 0.5) becomes (10, 15). The arithmetic is in double
        // and is rounded to float only when stored.
        double base = pranges[i].rmin, factor = double(pranges[i].rmax) - pranges[i].rmin;
        out[2 * i] = float(base + values[2 * i] * factor);
        out[2 * i + 1] = float(base + values[2 * i + 1] * factor);
    }
    return 0;
}

int fn_common_scale(qm_function_t *psfn, const qm_function_t *pfn, const qm_range *pranges,
                    qm_memory_t *mem)
{
    psfn->head = pfn->head;
    // Both pointers are cleared before anything can fail, so that after an error
    // fn_common_free_params finds either a null or an array owned by the copy, never the source's
    // arrays. The other members of params, m and n included, are left as the caller set them.
    psfn->params.Domain = nullptr;
    psfn->params.Range = nullptr;
    // Domain is copied unscaled, since scaling affects outputs only. As it is mandatory, a null
    // result is taken as lack of memory.
    psfn->params.Domain = static_cast<const float *>(
        fn_copy_values(pfn->params.Domain, 2 * pfn->params.m, sizeof(float), mem));
    if (psfn->params.Domain == nullptr)
        qm_return_error(qm_error_VMerror);
    // If this fails, the Domain copy stays in psfn for the caller to free.
    return fn_scale_pairs(&psfn->params.Range, pfn->params.Range, pfn->params.n, pranges, mem);
}

void fn_common_free_params(qm_function_params *params, qm_memory_t *mem)
{
    if (params->Range != nullptr)
        qm_free_const_object(mem, params->Range, "Range");
    if (params->Domain != nullptr)
        qm_free_const_object(mem, params->Domain, "Domain");
    // Clearing the pointers means a second call finds nothing to free.
    params->Range = params->Domain = nullptr;
}

void fn_common_free(qm_function_t *pfn, bool free_params, qm_memory_t *mem)
{
    // The parameters go through the kind's own procedure, which can also release arrays this
    // common code does not know of. This must come before the object is freed, because params lies
    // inside it.
    if (free_params)
        pfn->head.procs.free_params(&pfn->params, mem);
    qm_free_object(mem, pfn, "fn_common_free");
}

static int put_bytes(stream *s, const void *p, uint n)
{
    uint done = 0;
    int code = sputs(s, static_cast<const byte *>(p), n, &done);
    if (code < 0)
        return code;
    // sputs can take fewer bytes than asked without returning an error, so the count is checked as
    // well.
    if (done != n)
        qm_return_error(qm_error_ioerror);
    return 0;
}

int fn_common_serialize(const qm_function_t *pfn, stream *s)
{
    const qm_function_params &p = pfn->params;
    int code;
    // The record is type, m, the Domain pairs, n, then the Range pairs, in the memory's own byte
    // order. With m = 1 and n = 3 that is 4 + 4 + 8 + 4 + 24 = 44 bytes.
    if ((code = put_bytes(s, &pfn->head.type, 4)) < 0 || (code = put_bytes(s, &p.m, 4)) < 0 ||
        (code = put_bytes(s, p.Domain, 8 * uint(p.m))) < 0 || (code = put_bytes(s, &p.n, 4)) < 0)
        return code;
    if (p.Range != nullptr)
        return put_bytes(s, p.Range, 8 * uint(p.n));
    // A missing Range is written as zeros, so the record's length depends only on m and n. The
    // zero block has 8 floats, enough for n up to 4; n = 5 needs 10 and is refused, by which time
    // the fields before Range have already been written.
    if (2 * p.n > 8)
        qm_return_error(qm_error_unregistered);
    static const float zeros[8] = {};
    return put_bytes(s, zeros, 8 * uint(p.n));
}

// Writes n bytes; the kinds' serialisers share it.
int fn_put_bytes(stream *s, const void *p, uint n) { return put_bytes(s, p, n); }

// ---- Sub-function arrays ------------------------------------------------------------

int alloc_function_array(unsigned count, qm_function_t ***pFunctions, qm_memory_t *mem)
{
    *pFunctions = nullptr;
    if (count == 0)
        qm_return_error(qm_error_rangecheck);
    auto **fns =
        qm_alloc_struct_array_t<qm_function_t *>(mem, count, &st_function_ptr_element, "Functions");
    if (fns == nullptr)
        qm_return_error(qm_error_VMerror);
    // Null entries let a partly filled array be handed to fn_free_functions, which skips them.
    for (unsigned i = 0; i < count; ++i)
        fns[i] = nullptr;
    *pFunctions = fns;
    return 0;
}

void fn_free_functions(qm_function_t **Functions, int count, qm_memory_t *mem)
{
    if (Functions == nullptr)
        return;
    // Each sub-function is freed together with its parameters, so the array must own its entries.
    for (int i = count; --i >= 0;)
        if (Functions[i] != nullptr)
            function_free(Functions[i], true, mem);
    qm_free_object(mem, Functions, "Functions");
}

int fn_scale_functions(qm_function_t ***ppsfns, const qm_function_t *const *pfns, int count,
                       const qm_range *pranges, bool step_ranges, qm_memory_t *mem)
{
    qm_function_t **psfns = nullptr;
    int code = alloc_function_array(unsigned(count), &psfns, mem);
    if (code < 0)
        return code;
    for (int i = 0; i < count; ++i) {
        // With step_ranges, function i is scaled by entry i alone, so pranges must have count
        // entries; otherwise every function receives the same full list.
        code = function_make_scaled(pfns[i], &psfns[i], step_ranges ? pranges + i : pranges, mem);
        if (code < 0) {
            // Only the i functions already made are released, along with the array. *ppsfns is
            // written on success alone.
            fn_free_functions(psfns, i, mem);
            return code;
        }
    }
    *ppsfns = psfns;
    return 0;
}

// ---- Descriptors ----------------------------------------------------------------------

static qm_ptr_type_t fn_ptr_enum_ptrs(const qm_memory_t *, const void *obj, uint size, int index,
                                      enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    // The count comes from the object's size, so the same procedures serve a single pointer and an
    // array of them. An index outside it yields null.
    uint count = size / sizeof(void *);
    if (index < 0 || uint(index) >= count)
        return nullptr;
    std::memcpy(&pep->ptr, static_cast<const byte *>(obj) + sizeof(void *) * uint(index),
                sizeof(void *));
    pep->size = 0;
    return &ptr_struct_procs;
}
static void fn_ptr_reloc_ptrs(void *obj, uint size, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    auto **p = static_cast<void **>(obj);
    // This must visit the same slots that fn_ptr_enum_ptrs reports, or a moved function would
    // leave a stale pointer behind.
    for (uint i = 0; i < size / sizeof(void *); ++i)
        p[i] = gcst->procs->reloc_struct_ptr(p[i], gcst);
}
const qm_memory_struct_type_t st_function_ptr = {
    sizeof(qm_function_t *), "qm_function_t *", nullptr, nullptr,
    fn_ptr_enum_ptrs,        fn_ptr_reloc_ptrs, nullptr, nullptr};
const qm_memory_struct_type_t st_function_ptr_element = {
    sizeof(qm_function_t *), "qm_function_t *[]", nullptr, nullptr,
    fn_ptr_enum_ptrs,        fn_ptr_reloc_ptrs,   nullptr, nullptr};

// A data source: a string's data as a string, any other's data word as an object.
qm_ptr_type_t fn_enum_data_source(const qm_data_source_t *psrc, enum_ptr_t *pep)
{
    // The branches here must match those in fn_reloc_data_source; a new source type has to be
    // considered in both.
    if (psrc->type == data_source_type_string) {
        pep->ptr = psrc->data.str.data;
        pep->size = psrc->data.str.size;
        return &ptr_const_string_procs;
    }
    pep->ptr = psrc->type == data_source_type_stream ? psrc->data.strm.p : psrc->data.str.data;
    pep->size = 0;
    return &ptr_struct_procs;
}
void fn_reloc_data_source(qm_data_source_t *psrc, gc_state_t *gcst)
{
    if (psrc->type == data_source_type_string) {
        // The string is relocated as a whole, data and size together, through a local copy that is
        // then stored back.
        qm_const_string s = psrc->data.str;
        gcst->procs->reloc_const_string(&s, gcst);
        psrc->data.str = s;
    } else if (psrc->type == data_source_type_stream) {
        psrc->data.strm.p = gcst->procs->reloc_struct_ptr(psrc->data.strm.p, gcst);
    } else {
        psrc->data.str.data =
            static_cast<const byte *>(gcst->procs->reloc_struct_ptr(psrc->data.str.data, gcst));
    }
}

static qm_ptr_type_t ds_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                  enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    // A data source holds a single reference, so only index 0 is valid.
    if (index != 0)
        return nullptr;
    return fn_enum_data_source(static_cast<const qm_data_source_t *>(obj), pep);
}
static void ds_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    fn_reloc_data_source(static_cast<qm_data_source_t *>(obj), gcst);
}
const qm_memory_struct_type_t st_data_source = {sizeof(qm_data_source_t),
                                                "qm_data_source_t",
                                                nullptr,
                                                nullptr,
                                                ds_enum_ptrs,
                                                ds_reloc_ptrs,
                                                nullptr,
                                                nullptr};

// The common part of every function descriptor: Domain and Range.
qm_ptr_type_t fn_common_enum_ptrs(const qm_function_t *pfn, int index, enum_ptr_t *pep)
{
    pep->size = 0;
    // Index 0 is Domain and 1 is Range. Range is reported even when it is null.
    switch (index) {
    case 0:
        pep->ptr = pfn->params.Domain;
        return &ptr_struct_procs;
    case 1:
        pep->ptr = pfn->params.Range;
        return &ptr_struct_procs;
    default:
        return nullptr;
    }
}
void fn_common_reloc_ptrs(qm_function_t *pfn, gc_state_t *gcst)
{
    pfn->params.Domain =
        static_cast<const float *>(gcst->procs->reloc_struct_ptr(pfn->params.Domain, gcst));
    pfn->params.Range =
        static_cast<const float *>(gcst->procs->reloc_struct_ptr(pfn->params.Range, gcst));
}

static qm_ptr_type_t function_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                        enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    return fn_common_enum_ptrs(static_cast<const qm_function_t *>(obj), index, pep);
}
static void function_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    fn_common_reloc_ptrs(static_cast<qm_function_t *>(obj), gcst);
}
const qm_memory_struct_type_t st_function = {
    sizeof(qm_function_t), "qm_function_t",     nullptr, nullptr,
    function_enum_ptrs,    function_reloc_ptrs, nullptr, nullptr};

bool qm_is_function_type(qm_memory_type_ptr_t t)
{
    // Descriptors are compared by address, so a new function kind must be added to this list to be
    // recognised.
    return t == &st_function || t == &st_function_sampled || t == &st_function_exponential ||
           t == &st_function_stitching || t == &st_function_arrayed_output ||
           t == &st_function_calculator;
}
