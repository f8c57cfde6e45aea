// The interpreter's VM.
//
// Small ref arrays are the commonest allocation: consecutive ones in a chunk
// are merged into one refs object (a run) while it stays below 50 refs. The
// current chunk's working copy keeps the run: rcur is the run object's
// header, rtop its end, which equals the chunk's object top while the run
// can still grow. Every allocation within a run ends in a mark ref; the next
// allocation starts at that terminator.
#include "psi/ivm.h"

#include <climits>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "psi/igc.h"
#include "psi/igc_internal.h"
#include "psi/isave.h"

// Ref blocks are marked element by element and shrink in place when
// compacted: their procedures are the collector's.
const qm_memory_struct_type_t st_refs = {sizeof(ref),      "refs",  &refs_shared_procs,
                                         refs_clear_marks, nullptr, refs_do_reloc,
                                         nullptr,          nullptr};

namespace {

// The largest run of merged ref allocations, in bytes.
constexpr unsigned max_size_st_refs = 50 * sizeof(ref);

inline bool is_stable_twin(const qm_ref_memory *imem) { return imem->stable_memory == imem; }

}  // namespace

unsigned imemory_space_of(const qm_memory_t *mem)
{
    const qm_ref_memory *imem = imemory_as_ref_memory(mem);
    return imem != nullptr ? imem->space : avm_foreign;
}

int imemory_save_level_of(const qm_memory_t *mem)
{
    const qm_ref_memory *imem = imemory_as_ref_memory(mem);
    return imem != nullptr ? imem->save_level : 0;
}

// ---- The spaces ----------------------------------------------------------------

int ialloc_init(qm_dual_memory_t *dmem, qm_memory_t *parent, unsigned chunk_size, bool level2)
{
    qm_ref_memory *ilmem = ialloc_alloc_state(parent, chunk_size);
    qm_ref_memory *ilmem_stable = ialloc_alloc_state(parent, chunk_size);
    qm_ref_memory *igmem = nullptr, *igmem_stable = nullptr;
    qm_ref_memory *ismem = ialloc_alloc_state(parent, chunk_size);
    if (level2) {
        igmem = ialloc_alloc_state(parent, chunk_size);
        igmem_stable = ialloc_alloc_state(parent, chunk_size);
    } else {
        igmem = ilmem;
        igmem_stable = ilmem_stable;
    }
    if (ilmem == nullptr || ilmem_stable == nullptr || ismem == nullptr || igmem == nullptr ||
        igmem_stable == nullptr) {
        qm_ref_memory *made[] = {ilmem, ilmem_stable, ismem, level2 ? igmem : nullptr,
                                 level2 ? igmem_stable : nullptr};
        for (qm_ref_memory *m : made)
            if (m != nullptr)
                qm_free_all(m, FREE_ALL_EVERYTHING, "ialloc_init failure");
        qm_return_error(qm_error_VMerror);
    }
    ilmem->stable_memory = ilmem_stable;
    igmem->stable_memory = igmem_stable;
    // Global first, then local: at level 1 the shared pair reads local.
    igmem->space = igmem_stable->space = avm_global;
    ilmem->space = ilmem_stable->space = avm_local;
    ismem->space = avm_system;
    *dmem = qm_dual_memory_t{};
    dmem->spaces.vm_reclaim = qm_gc_reclaim;
    dmem->spaces.memories.named.foreign = nullptr;
    dmem->spaces.memories.named.system = ismem;
    dmem->spaces.memories.named.global = igmem;
    dmem->spaces.memories.named.local = ilmem;
    dmem->reclaim = nullptr;
    dmem->test_mask = ~0u;
    dmem->new_mask = 0;
    ialloc_set_space(dmem, avm_global);
    return 0;
}

int qm_register_ref_root(qm_memory_t *mem, qm_gc_root_t *root, void **pp, client_name_t cname)
{
    return qm_register_root(mem, root, &ptr_ref_procs, pp, cname);
}

void ialloc_set_space(qm_dual_memory_t *dmem, unsigned space)
{
    qm_ref_memory *mem = dmem->spaces.memories.indexed[(space & avm_mask) >> r_space_shift];
    dmem->current = mem;
    dmem->current_space = mem->space;
}

void ialloc_reset_requested(qm_dual_memory_t *dmem)
{
    dmem->spaces.memories.named.system->gc_status.requested = 0;
    dmem->spaces.memories.named.global->gc_status.requested = 0;
    dmem->spaces.memories.named.local->gc_status.requested = 0;
}

void ialloc_validate_spaces(const qm_dual_memory_t *) {}
void ialloc_validate_memory(const qm_ref_memory *, void *) {}
void ialloc_validate_chunk(const chunk_t *, void *) {}
void ialloc_validate_object(const obj_header_t *, const chunk_t *, void *) {}

// ---- Ref arrays ------------------------------------------------------------------

int qm_alloc_ref_array(qm_memory_t *mem, ref *parr, unsigned attrs, unsigned n, client_name_t cname)
{
    if (n >= UINT_MAX / sizeof(ref) - 1)
        qm_return_error(qm_error_VMerror);
    qm_ref_memory *imem = imemory_as_ref_memory(mem);
    if (imem == nullptr) {
        // Another kind of allocator: one object per array, no runs.
        auto *refs = static_cast<ref *>(qm_alloc_struct_array(mem, n + 1, &st_refs, cname));
        if (refs == nullptr)
            qm_return_error(qm_error_VMerror);
        make_mark(refs + n);
        make_array(parr, attrs, n, refs);
        return 0;
    }
    chunk_t &cc = imem->cc;
    const unsigned long bytes = static_cast<unsigned long>(n) * sizeof(ref);
    ref *obj;
    if (imem->pcc != nullptr && cc.rcur != nullptr && cc.rtop == cc.cbot &&
        cc.rcur->type == &st_refs && bytes < static_cast<unsigned long>(cc.ctop - cc.cbot) &&
        cc.rcur->size + bytes < max_size_st_refs) {
        // Extend the current run: the old terminator is the first new ref.
        obj = reinterpret_cast<ref *>(cc.rtop) - 1;
        cc.rcur->size += static_cast<uint32_t>(bytes);
        cc.cbot += bytes;
        cc.rtop = cc.cbot;
        make_mark(obj + n);
    } else {
        alloc_change_s *cp = nullptr;
        int code = 0;
        if (!is_stable_twin(imem) &&
            (code = alloc_save_change_alloc(imem, "qm_alloc_ref_array", &cp)) < 0)
            return code;
        obj = static_cast<ref *>(qm_alloc_struct_array(mem, n + 1, &st_refs, cname));
        if (obj == nullptr)
            qm_return_error(qm_error_VMerror);
        make_mark(obj + n);
        if (imem->pcc != nullptr && cc.cbot == reinterpret_cast<byte *>(obj + n + 1)) {
            cc.rcur = obj_header_of(obj);
            cc.rtop = cc.cbot;
            cc.has_refs = true;
        } else {
            chunk_locator_t cl = {imem, imem->clast};
            alloc_close_chunk(imem);
            if (chunk_locate_ptr(obj, &cl))
                cl.cp->has_refs = true;
            alloc_open_chunk(imem);
        }
        if (cp != nullptr)
            alloc_save_link_alloc(imem, cp, obj);
    }
    make_array(parr, attrs | imem->space, n, obj);
    return 0;
}

int qm_resize_ref_array(qm_memory_t *mem, ref *parr, unsigned new_n)
{
    const unsigned old_n = r_size(parr);
    if (!r_has_type(parr, t_array) || new_n > old_n)
        qm_return_error(qm_error_Fatal);
    qm_ref_memory *imem = imemory_as_ref_memory(mem);
    ref *obj = parr->value.refs;
    const unsigned long diff = static_cast<unsigned long>(old_n - new_n) * sizeof(ref);
    if (imem != nullptr) {
        chunk_t &cc = imem->cc;
        if (imem->pcc != nullptr && cc.rcur != nullptr && cc.rtop == cc.cbot &&
            reinterpret_cast<byte *>(obj + old_n + 1) == cc.rtop) {
            // The last allocation of the run: give the tail back to the chunk.
            cc.rcur->size -= static_cast<uint32_t>(diff);
            cc.cbot -= diff;
            cc.rtop = cc.cbot;
            make_mark(obj + new_n);
        } else {
            imem->lost.refs += diff;
        }
    }
    r_set_size(parr, new_n);
    return 0;
}

namespace {

// The bytes of a ref array's elements.
unsigned long ref_array_bytes(const ref *parr)
{
    switch (r_type(parr)) {
    case t_shortarray:
        return static_cast<unsigned long>(r_size(parr)) * sizeof(ref_packed);
    case t_mixedarray: {
        const ref_packed *p = parr->value.packed;
        for (unsigned i = 0; i < r_size(parr); ++i)
            p = packed_next(p);
        return static_cast<unsigned long>(reinterpret_cast<const byte *>(p) -
                                          reinterpret_cast<const byte *>(parr->value.packed));
    }
    default:
        return static_cast<unsigned long>(r_size(parr)) * sizeof(ref);
    }
}

}  // namespace

void qm_free_ref_array(qm_memory_t *mem, ref *parr, client_name_t cname)
{
    const unsigned type = r_type(parr);
    if (type != t_array && type != t_mixedarray && type != t_shortarray) {
        errprintf(mem, "Unknown type 0x%x in free_ref_array(%u%s)!", r_type_attrs(parr),
                  r_size(parr), qm_debug_address(parr->value.pstruct).text);
        return;
    }
    qm_ref_memory *imem = imemory_as_ref_memory(mem);
    if (imem == nullptr) {
        // Another kind of allocator: every array is an object of its own.
        qm_free_object(mem, const_cast<ref_packed *>(parr->value.packed), cname);
        return;
    }
    ref *obj = parr->value.refs;
    const unsigned n = r_size(parr);
    chunk_t &cc = imem->cc;
    if (type == t_array && imem->pcc != nullptr && cc.rcur != nullptr && cc.rtop == cc.cbot &&
        reinterpret_cast<byte *>(obj + n + 1) == cc.rtop) {
        if (obj_header_of(obj) == cc.rcur) {
            // The whole run.
            if (!is_stable_twin(imem))
                alloc_save_remove(imem, obj, "qm_free_ref_array");
            cc.rcur = nullptr;
            cc.rtop = nullptr;
            qm_free_object(mem, obj, cname);
        } else {
            // Cut the run back: the array's first ref becomes the terminator.
            cc.rcur->size -= static_cast<uint32_t>(static_cast<unsigned long>(n) * sizeof(ref));
            cc.cbot = reinterpret_cast<byte *>(obj + 1);
            cc.rtop = cc.cbot;
            make_mark(obj);
        }
        return;
    }
    if (type == t_array && n >= imem->large_size / sizeof(ref) - 1) {
        // An array in a chunk of its own.
        chunk_locator_t cl = {imem, imem->clast};
        alloc_close_chunk(imem);
        const bool found = chunk_locate_ptr(obj, &cl);
        alloc_open_chunk(imem);
        if (found && reinterpret_cast<byte *>(obj_header_of(obj)) == cl.cp->cbase &&
            reinterpret_cast<byte *>(obj + n + 1) >= cl.cp->cbot &&
            o_is_alone(obj_header_of(obj))) {
            if (!is_stable_twin(imem))
                alloc_save_remove(imem, obj, "qm_free_ref_array");
            qm_free_object(mem, obj, cname);
            return;
        }
    }
    // Otherwise the storage stays until the collector: null it out.
    const unsigned long bytes = ref_array_bytes(parr);
    // A packed array need not start on a ref boundary: store bytewise.
    ref null;
    make_null(&null);
    byte *p = reinterpret_cast<byte *>(const_cast<ref_packed *>(parr->value.packed));
    for (unsigned long k = 0; k < bytes / sizeof(ref); ++k)
        std::memcpy(p + k * sizeof(ref), &null, sizeof(ref));
    imem->lost.refs += bytes;
}

int qm_alloc_string_ref(qm_memory_t *mem, ref *psref, unsigned attrs, unsigned n,
                        client_name_t cname)
{
    if (n > 0xffff)
        qm_return_error(qm_error_limitcheck);
    byte *str = qm_alloc_string(mem, n, cname);
    if (str == nullptr)
        qm_return_error(qm_error_VMerror);
    make_string(psref, attrs | imemory_space_of(mem), n, str);
    return 0;
}

int packed_save_in(qm_memory_t *mem, const ref *pcont, ref_packed *slot, client_name_t cname)
{
    if ((r_type_attrs(pcont) & imemory_test_mask_of(mem)) != 0)
        return 0;
    return alloc_save_change_in(mem, pcont, slot, cname);
}
