// The interpreter's VM: one allocator per VM space (foreign, system, global,
// local), held together in the dual memory, and the ref-level allocation
// everything else uses: blocks of refs ending in a terminating mark, string
// refs, and the masks that make stores record old contents inside a save.
#pragma once

#include "base/memory.h"
#include "base/memory_chunked.h"
#include "psi/ref.h"

struct qm_dual_memory_s;
typedef struct qm_dual_memory_s qm_dual_memory_t;
struct vm_spaces_s;
typedef struct vm_spaces_s vm_spaces;

// The collector: collects the local spaces, or everything when global is set.
typedef void (*vm_reclaim_proc)(vm_spaces *pspaces, bool global);

struct vm_spaces_s {
    vm_reclaim_proc vm_reclaim;
    union {
        qm_ref_memory *indexed[4];  // by space code / 4
        struct {
            qm_ref_memory *foreign;  // always none
            qm_ref_memory *system;
            qm_ref_memory *global;
            qm_ref_memory *local;
        } named;
    } memories;
};

struct qm_dual_memory_s {
    qm_ref_memory *current;  // where new objects come from: global or local
    vm_spaces spaces;
    unsigned current_space;                             // avm_global or avm_local
    int (*reclaim)(qm_dual_memory_t *dmem, int space);  // set by start-up
    unsigned test_mask;                                 // all ones outside a save, l_new inside
    unsigned new_mask;                                  // 0 outside a save, l_new inside
};

// The descriptor of every block of refs (type name "refs").
extern const qm_memory_struct_type_t st_refs;

// Creates the VM: local allocator and stable twin, system allocator, and at
// language level 2 a global allocator and stable twin (else global = local,
// whose space then reads local); global is made current. VMerror.
int ialloc_init(qm_dual_memory_t *dmem, qm_memory_t *parent, unsigned chunk_size, bool level2);
// Sets the bytes requested since the last collection of every space to 0.
void ialloc_reset_requested(qm_dual_memory_t *dmem);
// Validation entry points; they check nothing.
void ialloc_validate_spaces(const qm_dual_memory_t *dmem);
void ialloc_validate_memory(const qm_ref_memory *mem, void *gcst);
void ialloc_validate_chunk(const chunk_t *cp, void *gcst);
void ialloc_validate_object(const obj_header_t *ptr, const chunk_t *cp, void *gcst);

// The allocator as a VM allocator, or null when it is another kind.
inline qm_ref_memory *imemory_as_ref_memory(const qm_memory_t *mem)
{
    if (mem == nullptr || mem->procs.status != qm_ref_memory_procs.status)
        return nullptr;
    return static_cast<qm_ref_memory *>(const_cast<qm_memory_t *>(mem));
}
inline unsigned imemory_space(const qm_ref_memory *imem) { return imem->space; }
inline unsigned imemory_new_mask(const qm_ref_memory *imem) { return imem->new_mask; }
inline int imemory_save_level(const qm_ref_memory *imem) { return imem->save_level; }

// VM space code of an allocator: its own space for an allocator of the
// interpreter's VM, foreign for any other.
unsigned imemory_space_of(const qm_memory_t *mem);
// New-object mask of an allocator: the new bit while a save is active, else 0.
inline unsigned imemory_new_mask_of(const qm_memory_t *mem)
{
    const qm_ref_memory *imem = imemory_as_ref_memory(mem);
    return imem != nullptr ? imem->new_mask : 0;
}
// Test mask of an allocator: all ones outside a save, the new bit inside one.
inline unsigned imemory_test_mask_of(const qm_memory_t *mem)
{
    const qm_ref_memory *imem = imemory_as_ref_memory(mem);
    return imem != nullptr ? imem->test_mask : ~0u;
}
// Save level of an allocator.
int imemory_save_level_of(const qm_memory_t *mem);

// Registers a root whose location holds a pointer to a ref.
int qm_register_ref_root(qm_memory_t *mem, qm_gc_root_t *root, void **pp, client_name_t cname);

// Makes space the current one: current = its allocator, current space = that
// allocator's own space code.
void ialloc_set_space(qm_dual_memory_t *dmem, unsigned space);

// An array ref of n refs (not initialised) with attrs plus the allocator's
// space code; the block ends in one more ref, a mark. VMerror.
int qm_alloc_ref_array(qm_memory_t *mem, ref *parr, unsigned attrs, unsigned n,
                       client_name_t cname);
// Shrinks an array; a larger n or a ref that is not an array is fatal (-100).
int qm_resize_ref_array(qm_memory_t *mem, ref *parr, unsigned new_n);
// Gives back the storage of an array, mixed or short packed array.
void qm_free_ref_array(qm_memory_t *mem, ref *parr, client_name_t cname);
// A string ref of n bytes with attrs plus the allocator's space code.
// VMerror; limitcheck above 65535 bytes.
int qm_alloc_string_ref(qm_memory_t *mem, ref *psref, unsigned attrs, unsigned n,
                        client_name_t cname);

// Store helpers: record a slot before it is overwritten when it lacks the
// new bit inside a save, and OR the new mask into every stored ref.
int alloc_save_change_in(qm_memory_t *mem, const ref *pcont, ref_packed *where,
                         client_name_t cname);
inline int ref_save_in(qm_memory_t *mem, const ref *pcont, ref *slot, client_name_t cname)
{
    if ((r_type_attrs(slot) & imemory_test_mask_of(mem)) != 0)
        return 0;
    return alloc_save_change_in(mem, pcont, reinterpret_cast<ref_packed *>(slot), cname);
}
int packed_save_in(qm_memory_t *mem, const ref *pcont, ref_packed *slot, client_name_t cname);
inline void ref_assign_new_in(qm_memory_t *mem, ref *to, const ref *from)
{
    ref_assign(to, from);
    r_set_attrs(to, imemory_new_mask_of(mem));
}
