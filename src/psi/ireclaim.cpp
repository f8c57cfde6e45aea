// The VM reclaim procedure: what the interpreter's VM calls to collect
// garbage, on request (vmreclaim) and when an allocation has passed the
// collection threshold.
#include <cstddef>

#include "base/errors.h"
#include "psi/icontext.h"
#include "psi/idstack.h"
#include "psi/iopdef.h"
#include "psi/ioper.h"
#include "psi/istack.h"
#include "psi/ivm.h"

namespace {

// The context whose dual memory this is: the dual memory is a member of it.
i_ctx_t *context_of_dual_memory(qm_dual_memory_t *dmem)
{
    return reinterpret_cast<i_ctx_t *>(reinterpret_cast<char *>(dmem) -
                                       offsetof(qm_context_state_t, memory));
}

long allocated_of(qm_memory_t *mem)
{
    qm_memory_status_t status;
    qm_memory_status(mem, &status);
    return long(status.allocated);
}

// A space code (avm_system, avm_global, avm_local), or -1: the first space
// whose allocator or stable companion asked for a collection.
int ireclaim(qm_dual_memory_t *dmem, int space)
{
    qm_ref_memory *mem = nullptr;
    if (space >= 0) {
        mem = dmem->spaces.memories.indexed[unsigned(space) >> 2];
    } else {
        for (int i = 0; i < 4 && mem == nullptr; ++i) {
            qm_ref_memory *m = dmem->spaces.memories.indexed[i];
            if (m == nullptr)
                continue;
            auto *stable = static_cast<qm_ref_memory *>(m->stable_memory);
            if (m->gc_status.requested > 0 ||
                (stable != nullptr && stable->gc_status.requested > 0))
                mem = m;
        }
    }
    if (mem == nullptr)
        return 0;
    const bool global = mem->space != avm_local;

    i_ctx_t *i_ctx_p = context_of_dual_memory(dmem);
    ialloc_reset_requested(dmem);
    int code = context_state_store(i_ctx_p);
    if (code < 0)
        return code;
    // The context lives in VM and may move: hold its pointer as a root.
    qm_gc_root_t ctx_root;
    void *pctx = i_ctx_p;
    qm_memory_t *lmem = iimemory_local;
    code = qm_register_struct_root(lmem, &ctx_root, &pctx, "i_ctx_p root");
    if (code < 0)
        return code;
    // The collector gets its own copy of the spaces: the dual memory moves
    // with the context.
    vm_spaces spaces = dmem->spaces;
    (*spaces.vm_reclaim)(&spaces, global);
    qm_unregister_root(lmem, &ctx_root, "i_ctx_p root");
    i_ctx_p = static_cast<i_ctx_t *>(pctx);
    dmem = &i_ctx_p->memory;

    // systemdict is the bottom entry of the dictionary stack.
    ref_assign(&i_ctx_p->dict_stack.system_dict,
               ref_stack_index(&d_stack, long(ref_stack_count(&d_stack)) - 1));
    dstack_gc_cleanup(&i_ctx_p->dict_stack);
    code = context_state_load(i_ctx_p);
    ialloc_set_limit(mem);
    if (code < 0)
        return code;
    if (space >= 0)
        return 0;
    long allocated = allocated_of(mem);
    if (mem->stable_memory != nullptr && mem->stable_memory != mem)
        allocated += allocated_of(mem->stable_memory);
    if (allocated >= mem->gc_status.max_vm)
        qm_return_error(qm_error_VMerror);
    return 0;
}

int ireclaim_init(i_ctx_t *i_ctx_p)
{
    i_ctx_p->memory.reclaim = ireclaim;
    return 0;
}

}  // namespace

extern const op_def ireclaim_l2_op_defs[] = {{nullptr, ireclaim_init}};
