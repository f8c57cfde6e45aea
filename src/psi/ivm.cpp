// The interpreter's VM.
#include "psi/ivm.h"

#include <climits>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "psi/isave.h"

// STAND-IN: the collector issue supplies refs_clear_marks, refs_do_reloc and
// the shared ref-block procedures; until then ref blocks have none.
const qm_memory_struct_type_t st_refs = {
    sizeof(ref), "refs", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// STAND-IN: the chunked allocator (memory issue) carries its VM space, save
// level and masks; until the VM stands on it every allocator reads as
// foreign, outside any save.
unsigned imemory_space_of(const qm_memory_t *) { return avm_foreign; }
unsigned imemory_new_mask_of(const qm_memory_t *) { return 0; }
unsigned imemory_test_mask_of(const qm_memory_t *) { return ~0u; }
int imemory_save_level_of(const qm_memory_t *) { return 0; }

void ialloc_set_space(qm_dual_memory_t *dmem, unsigned space)
{
    qm_memory_t *mem = dmem->spaces.memories.indexed[(space & avm_mask) >> r_space_shift];
    dmem->current = mem;
    dmem->current_space = imemory_space_of(mem);
}

int qm_alloc_ref_array(qm_memory_t *mem, ref *parr, unsigned attrs, unsigned n, client_name_t cname)
{
    if (n >= UINT_MAX / sizeof(ref) - 1)
        qm_return_error(qm_error_VMerror);
    auto *refs = static_cast<ref *>(qm_alloc_struct_array(mem, n + 1, &st_refs, cname));
    if (refs == nullptr)
        qm_return_error(qm_error_VMerror);
    make_mark(refs + n);
    make_array(parr, attrs | imemory_space_of(mem), n, refs);
    return 0;
}

int qm_resize_ref_array(qm_memory_t *, ref *parr, unsigned new_n)
{
    if (!r_has_type(parr, t_array) || new_n > r_size(parr))
        qm_return_error(qm_error_Fatal);
    // The tail stays in the block, as a valid run of refs ending in the old
    // terminator, until the collector compacts it.
    r_set_size(parr, new_n);
    return 0;
}

void qm_free_ref_array(qm_memory_t *mem, ref *parr, client_name_t cname)
{
    switch (r_type(parr)) {
    case t_array:
    case t_mixedarray:
    case t_shortarray:
        qm_free_object(mem, const_cast<ref_packed *>(parr->value.packed), cname);
        return;
    default:
        errprintf(mem, "Unknown type 0x%x in free_ref_array(%u,0x%lx)!", r_type_attrs(parr), r_size(parr),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(parr->value.pstruct)));
        return;
    }
}

int qm_alloc_string_ref(qm_memory_t *mem, ref *psref, unsigned attrs, unsigned n, client_name_t cname)
{
    if (n > 0xffff)
        qm_return_error(qm_error_limitcheck);
    byte *str = qm_alloc_string(mem, n, cname);
    if (str == nullptr)
        qm_return_error(qm_error_VMerror);
    make_string(psref, attrs | imemory_space_of(mem), n, str);
    return 0;
}

int ref_save_in(qm_memory_t *mem, const ref *pcont, ref *slot, client_name_t cname)
{
    if ((r_type_attrs(slot) & imemory_test_mask_of(mem)) != 0)
        return 0;
    return alloc_save_change_in(mem, pcont, reinterpret_cast<ref_packed *>(slot), cname);
}

int packed_save_in(qm_memory_t *mem, const ref *pcont, ref_packed *slot, client_name_t cname)
{
    if ((r_type_attrs(pcont) & imemory_test_mask_of(mem)) != 0)
        return 0;
    return alloc_save_change_in(mem, pcont, slot, cname);
}
