// The context scheduler: context records, their table and lists, the
// reschedule and time-slice procedures and the collector's view of contexts.
#include "psi/ischedule.h"

#include <cstddef>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/memory_chunked.h"
#include "base/platform.h"
#include "psi/igc.h"
#include "psi/ioper.h"
#include "psi/isave.h"

namespace {

// ---- the collector's view ---------------------------------------------------------------

qm_context_t *first_visible(qm_context_t *pc)
{
    // Skipping hidden entries, rather than stopping at one, keeps a visible context further down
    // the bucket reachable for the collector.
    while (pc != nullptr && !pc->visible)
        pc = pc->table_next;
    return pc;
}

void context_clear_marks(const qm_memory_t *mem, void *obj, uint size, qm_memory_type_ptr_t)
{
    // Only the embedded state has marks to clear, so the work is passed to the state's own type
    // descriptor.
    st_context_state.clear_marks(mem, &static_cast<qm_context_t *>(obj)->state, size,
                                 &st_context_state);
}

// The scheduler, the next visible context of the bucket, then the pointers
// of the context state.
qm_ptr_type_t context_enum_ptrs(const qm_memory_t *mem, const void *obj, uint size, int index,
                                enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    auto *pc = const_cast<qm_context_t *>(static_cast<const qm_context_t *>(obj));
    switch (index) {
    case 0:
        pep->ptr = pc->scheduler;
        return &ptr_struct_procs;
    case 1:
        pep->ptr = first_visible(pc->table_next);
        return &ptr_struct_procs;
    // Two indexes are used up by the record's own pointers, so the state's enumeration starts
    // again from 0.
    default:
        return st_context_state.enum_ptrs(mem, &pc->state, size, index - 2, pep, &st_context_state,
                                          gcst);
    }
}

void context_reloc_ptrs(void *obj, uint size, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    auto *pc = static_cast<qm_context_t *>(obj);
    pc->scheduler = static_cast<qm_scheduler *>(igc_reloc_struct_ptr_of(pc->scheduler, gcst));
    if (pc->table_next != nullptr && pc->table_next->visible)
        pc->table_next = static_cast<qm_context_t *>(igc_reloc_struct_ptr_of(pc->table_next, gcst));
    st_context_state.reloc_ptrs(&pc->state, size, &st_context_state, gcst);
}

qm_ptr_type_t scheduler_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                  enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    auto *ps = const_cast<qm_scheduler *>(static_cast<const qm_scheduler *>(obj));
    if (index == 0) {
        pep->ptr = ps->current != nullptr && ps->current->visible ? ps->current : nullptr;
        return &ptr_struct_procs;
    }
    // Indexes 1 to `context_table_size` stand for the buckets. Only the first visible context of a
    // bucket is reported here; `context_enum_ptrs` leads on to the others.
    if (index <= context_table_size) {
        pep->ptr = first_visible(ps->table[index - 1]);
        return &ptr_struct_procs;
    }
    return nullptr;
}

void scheduler_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    auto *ps = static_cast<qm_scheduler *>(obj);
    auto reloc = [gcst](qm_context_t *&p) {
        // A hidden context was not reported during enumeration, so its pointer is left as it is.
        if (p != nullptr && p->visible)
            p = static_cast<qm_context_t *>(igc_reloc_struct_ptr_of(p, gcst));
    };
    reloc(ps->current);
    for (qm_context_t *&p : ps->table)
        reloc(p);
}

// Steps back from the memory member to the context state that contains it, and treats the state's
// address as the record's. This and the casts from `i_ctx_p` need `state` to be the first member
// of `qm_context_t`.
qm_context_t *context_of_dual_memory(qm_dual_memory_t *dmem)
{
    return reinterpret_cast<qm_context_t *>(reinterpret_cast<char *>(dmem) -
                                            offsetof(qm_context_state_t, memory));
}

// Collects with only the contexts of the collected local VM visible: the
// others lie in VM this collection does not reach.
int context_reclaim(qm_dual_memory_t *dmem, int space)
{
    qm_scheduler *psched = context_of_dual_memory(dmem)->scheduler;
    qm_ref_memory *lmem = dmem->spaces.memories.named.local;
    auto *stable = imemory_as_ref_memory(qm_memory_stable(lmem));
    for (qm_context_t *pc : psched->table)
        for (; pc != nullptr; pc = pc->table_next) {
            chunk_locator_t loc{stable, nullptr};
            // `context_create` allocates the record in the stable memory of its local VM, so
            // finding the record in a chunk of that memory shows that the context belongs to the
            // VM being collected.
            pc->visible = stable != nullptr && chunk_locate_ptr(pc, &loc);
        }
    const int code = (*psched->save_reclaim)(dmem, space);
    // Visibility is restored whether or not the collection failed. The table is walked afresh
    // because records may have moved; `psched` is still valid because the scheduler was allocated
    // immovable.
    for (qm_context_t *pc : psched->table)
        for (; pc != nullptr; pc = pc->table_next)
            pc->visible = true;
    return code;
}

int context_load(qm_scheduler *psched, qm_context_t *pctx)
{
    // The clock restarts at each load, so time spent in other contexts is not charged to this one.
    // `context_store` adds up the interval that begins here.
    if (pctx->state.keep_usertime)
        psched->usertime_initial = context_now_ms();
    return context_state_load(&pctx->state);
}

void print_fatal(const qm_memory_t *mem, const char *msg)
{
    emprintf_program_ident(mem, qm_program_name(), qm_revision_number());
    errprintf(mem, "%s\n", msg);
}

}  // namespace

const qm_memory_struct_type_t st_context = {
    sizeof(qm_context_t), "qm_context_t",     nullptr, context_clear_marks,
    context_enum_ptrs,    context_reloc_ptrs, nullptr, nullptr};
const qm_memory_struct_type_t st_scheduler = {
    sizeof(qm_scheduler), "qm_scheduler",       nullptr, nullptr,
    scheduler_enum_ptrs,  scheduler_reloc_ptrs, nullptr, nullptr};

int32_t context_now_ms()
{
    long t[2];
    qp_get_usertime(t);
    // Seconds and nanoseconds are turned into milliseconds: {2, 500000000} gives 2500.
    return int32_t(t[0] * 1000 + t[1] / 1000000);
}

// Timing starts with the first call, which adds an elapsed time of zero. Later, a total of 300
// with a start of 1000 and a clock of 1250 gives 550. The start time is shared through the
// scheduler, so the result is meaningful only for the context now loaded.
int32_t context_usertime(qm_context_t *pctx)
{
    qm_scheduler *psched = pctx->scheduler;
    const int32_t now = context_now_ms();
    if (!pctx->state.keep_usertime) {
        pctx->state.keep_usertime = true;
        psched->usertime_initial = now;
    }
    return pctx->state.usertime_total + (now - psched->usertime_initial);
}

bool local_vm_in_save(const qm_dual_memory_t *dmem) { return alloc_save_current(dmem) != nullptr; }

qm_context_t *index_context(const qm_scheduler *psched, uint32_t index)
{
    // Index 0 means "no context" and ends the index-linked lists.
    if (index == 0)
        return nullptr;
    for (qm_context_t *pc = psched->table[index % context_table_size]; pc != nullptr;
         pc = pc->table_next)
        if (pc->index == index)
            return pc;
    return nullptr;
}

// Lists are linked by context index, not by pointer, so they stay valid when the collector moves a
// record. A context has a single `next_index` and can be on only one list at a time. When the list
// is not empty, its tail must still be in the table, since the lookup result is used unchecked.
void add_last(const qm_scheduler *psched, qm_context_list *pl, qm_context_t *pc)
{
    pc->next_index = 0;
    if (pl->head_index == 0)
        pl->head_index = pc->index;
    else
        index_context(psched, pl->tail_index)->next_index = pc->index;
    pl->tail_index = pc->index;
}

// Builds a record in the stable local VM and enters it in the table, but puts it on no list;
// making it ready is up to the caller. `*ppctx` is set only on success.
int context_create(qm_scheduler *psched, qm_context_t **ppctx, const qm_dual_memory_t *dmem,
                   const qm_context_state_t *i_ctx_p, bool copy_state)
{
    qm_memory_t *stable = qm_memory_stable(dmem->spaces.memories.named.local);
    auto *pctx =
        static_cast<qm_context_t *>(qm_alloc_struct(stable, &st_context, "context_create"));
    if (pctx == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memset(static_cast<void *>(pctx), 0, sizeof *pctx);
    // The first context takes over the existing state by a plain copy. Others get a newly
    // allocated state that is given the same system dictionary.
    if (copy_state) {
        std::memcpy(static_cast<void *>(&pctx->state), i_ctx_p, sizeof pctx->state);
    } else {
        qm_context_state_t *pst = &pctx->state;
        int code = context_state_alloc(&pst, &i_ctx_p->dict_stack.system_dict, dmem);
        if (code < 0) {
            qm_free_object(stable, pctx, "context_create");
            return code;
        }
    }
    uint32_t index;
    // An index of 0 would read as an empty link, and a duplicate would make lookups find the wrong
    // context, so both are drawn again.
    do
        index = uint32_t(qm_next_ids(stable, 1));
    while (index == 0 || index_context(psched, index) != nullptr);
    pctx->index = index;
    pctx->scheduler = psched;
    pctx->status = context_active;
    pctx->detach = false;
    pctx->saved_local_vm = false;
    pctx->visible = true;
    pctx->next_index = 0;
    pctx->joiner_index = 0;
    qm_context_t *&bucket = psched->table[index % context_table_size];
    pctx->table_next = bucket;
    bucket = pctx;
    *ppctx = pctx;
    return 0;
}

// The context must already be off the active list, because only the table entry is removed here
// and a leftover index would cut short the scan in `ctx_reschedule`.
void context_destroy(qm_context_t *pctx)
{
    qm_scheduler *psched = pctx->scheduler;
    // Walking the address of each link lets the bucket head and a later entry be unlinked in the
    // same way.
    for (qm_context_t **pp = &psched->table[pctx->index % context_table_size]; *pp != nullptr;
         pp = &(*pp)->table_next)
        if (*pp == pctx) {
            *pp = pctx->table_next;
            break;
        }
    // Fetched before the state is freed, because it is reached through that state.
    qm_memory_t *stable = qm_memory_stable(pctx->state.memory.spaces.memories.named.local);
    // The last user of a VM space keeps the record: its state is what the
    // space's end needs.
    if (context_state_free(&pctx->state) == 0)
        qm_free_object(stable, pctx, "context_destroy");
}

void ctx_end_others(qm_context_state_t *i_ctx_p)
{
    // `ctx_initialize` installs `ctx_time_slice`, so the comparison tells whether this state is
    // run by the scheduler and may be treated as part of a context record.
    if (i_ctx_p == nullptr || i_ctx_p->time_slice_proc != ctx_time_slice)
        return;
    auto *current = reinterpret_cast<qm_context_t *>(i_ctx_p);
    qm_scheduler *psched = current->scheduler;
    qm_ref_memory *own_local = i_ctx_p->memory.spaces.memories.named.local;
    for (qm_context_t *&bucket : psched->table)
        while (bucket != nullptr && (bucket != current || bucket->table_next != nullptr)) {
            qm_context_t *pctx = bucket != current ? bucket : bucket->table_next;
            // Read now, since the record may be gone after `context_destroy`.
            qm_ref_memory *lmem = pctx->state.memory.spaces.memories.named.local;
            // The record of a context with a VM of its own lies in that VM.
            context_destroy(pctx);
            // Another local VM is ended once its last context is gone. The current context's own
            // VM is left alone because it is still in use.
            if (lmem != own_local && lmem->num_contexts == 0)
                alloc_end_local(lmem);
        }
    // The indexes on these lists refer to contexts that have just been destroyed.
    psched->active = {};
    psched->dead_index = 0;
}

int context_store(qm_scheduler *psched, qm_context_t *pctx)
{
    const int code = context_state_store(&pctx->state);
    // The time is added even when storing the state failed. The start time is not moved, so a
    // second store without a load in between would count the same interval twice.
    if (pctx->state.keep_usertime)
        pctx->state.usertime_total += context_now_ms() - psched->usertime_initial;
    return code;
}

// Replaces the caller's state with a copy inside a context record and points `*pi_ctx_p` at that
// copy, which is the one to use from then on. The new context is current at once and therefore not
// on the active list.
int ctx_initialize(qm_context_state_t **pi_ctx_p)
{
    qm_context_state_t *i_ctx_p = *pi_ctx_p;
    auto *psched = static_cast<qm_scheduler *>(
        qm_alloc_struct_immovable(iimemory_system, &st_scheduler, "qm_scheduler"));
    if (psched == nullptr) {
        print_fatal(iimemory_system, "Can't create initial context!");
        return qm_error_Fatal;
    }
    std::memset(static_cast<void *>(psched), 0, sizeof *psched);
    // The original collector procedure is kept because `context_reclaim`, installed below, calls
    // it to do the actual collection.
    psched->save_reclaim = idmemory->reclaim;
    qm_context_t *pctx = nullptr;
    if (context_create(psched, &pctx, idmemory, i_ctx_p, true) < 0) {
        print_fatal(iimemory_system, "Can't create initial context!");
        return qm_error_Fatal;
    }
    pctx->state.memory.reclaim = context_reclaim;
    psched->initial_index = pctx->index;
    psched->current = pctx;
    pctx->state.reschedule_proc = ctx_reschedule;
    pctx->state.time_slice_proc = ctx_time_slice;
    pctx->state.time_slice_ticks = reschedule_interval;
    *pi_ctx_p = &pctx->state;
    return 0;
}

// Frees ended contexts, takes the first runnable one off the active list and switches to it. The
// current context is not queued here, so a caller that wants it to run again must add it first, as
// `ctx_time_slice` does.
int ctx_reschedule(qm_context_state_t **pi_ctx_p)
{
    qm_scheduler *psched = reinterpret_cast<qm_context_t *>(*pi_ctx_p)->scheduler;
    // The context may be freed below; messages go through system VM.
    const qm_memory_t *smem = (*pi_ctx_p)->memory.spaces.memories.named.system;
    // Free the detached contexts that ended.
    while (psched->dead_index != 0) {
        qm_context_t *pdead = index_context(psched, psched->dead_index);
        if (pdead == nullptr) {
            psched->dead_index = 0;
            break;
        }
        // The dead list is linked through `next_index` too, so the link is read before the record
        // can be freed.
        psched->dead_index = pdead->next_index;
        // When the running context is itself dead, it is stored while it still exists. Clearing
        // `current` then keeps the code below from using the freed record.
        if (pdead == psched->current) {
            context_store(psched, pdead);
            psched->current = nullptr;
        }
        context_destroy(pdead);
    }
    qm_context_t *current = psched->current;
    if (current != nullptr)
        current->saved_local_vm = local_vm_in_save(&current->state.memory);
    // The first ready context that may run: one whose local VM has no save
    // in effect, or that made that save itself.
    qm_context_t *prev = nullptr, *ready = nullptr;
    for (uint32_t idx = psched->active.head_index; idx != 0;) {
        qm_context_t *pc = index_context(psched, idx);
        if (pc == nullptr)
            break;
        if (!local_vm_in_save(&pc->state.memory) || pc->saved_local_vm) {
            ready = pc;
            break;
        }
        prev = pc;
        idx = pc->next_index;
    }
    if (ready == nullptr) {
        // The run ends. The instance is left on its first context, which
        // never ends and is never freed: the context that ran last may be
        // a detached one freed above, or one that ended or waits, and the
        // instance's ending collects and restores on the context it is on.
        qm_context_t *park = index_context(psched, psched->initial_index);
        // If the first context cannot be found, the instance stays on the current one, which may
        // be null.
        if (park == nullptr)
            park = current;
        if (current != nullptr)
            context_store(psched, current);
        if (park != nullptr && park != current) {
            psched->current = park;
            *pi_ctx_p = &park->state;
            (void)context_load(psched, park);
        }
        print_fatal(smem, "No context to run!");
        return qm_error_Fatal;
    }
    if (prev == nullptr)
        psched->active.head_index = ready->next_index;
    else
        prev->next_index = ready->next_index;
    // Taking out the last entry moves the tail back: from 3, 7, 9 with 9 chosen, the tail becomes
    // 7. If the list had one entry, head and tail both become 0.
    if (psched->active.tail_index == ready->index)
        psched->active.tail_index = prev != nullptr ? prev->index : 0;
    ready->next_index = 0;
    // This happens when a time slice queued the current context and no one ahead of it could run.
    // Its state is still loaded, so nothing is stored or loaded.
    if (ready == current)
        return 0;
    if (current != nullptr) {
        const int code = context_store(psched, current);
        if (code < 0)
            return code;
    }
    // The scheduler and the caller's pointer are both switched before the load, so they agree even
    // if the load returns an error.
    psched->current = ready;
    *pi_ctx_p = &ready->state;
    return context_load(psched, ready);
}

int ctx_time_slice(qm_context_state_t **pi_ctx_p)
{
    qm_scheduler *psched = reinterpret_cast<qm_context_t *>(*pi_ctx_p)->scheduler;
    // With no other context ready, the current one simply keeps running.
    if (psched->active.head_index == 0)
        return 0;
    // Queueing at the end gives round-robin order: with 7 and 9 waiting and 3 running, the list
    // becomes 7, 9, 3 and 7 is tried first.
    add_last(psched, &psched->active, psched->current);
    return ctx_reschedule(pi_ctx_p);
}
