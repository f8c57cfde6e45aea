// Context operators: fork, localfork, join, detach, yield, currentcontext,
// usertime; and the synchronisation of contexts through locks and
// conditions (lock, monitor, wait, notify, condition).
#include <cstring>

#include "base/errors.h"
#include "base/memory_chunked.h"
#include "gfx/gstate.h"
#include "psi/idict.h"
#include "psi/idstack.h"
#include "psi/iestack.h"
#include "psi/igc.h"
#include "psi/interp.h"
#include "psi/iopdef.h"
#include "psi/ioper.h"
#include "psi/isave.h"
#include "psi/ischedule.h"
#include "psi/iutil.h"
#include "psops/zfile.h"

namespace {

// ---- records of locks and conditions -----------------------------------------------------

struct lock_t {
    qm_context_list waiting;
    uint32_t holder_index;    // 0 when free
    qm_scheduler *scheduler;  // set when the lock is taken
};
struct condition_t {
    qm_context_list waiting;
};

qm_ptr_type_t lock_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index, enum_ptr_t *pep,
                             qm_memory_type_ptr_t, gc_state_t *)
{
    if (index != 0)
        return nullptr;
    pep->ptr = static_cast<const lock_t *>(obj)->scheduler;
    return &ptr_struct_procs;
}
void lock_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    auto *pl = static_cast<lock_t *>(obj);
    pl->scheduler = static_cast<qm_scheduler *>(igc_reloc_struct_ptr_of(pl->scheduler, gcst));
}

const qm_memory_struct_type_t st_lock = {sizeof(lock_t), "locktype",      nullptr, nullptr,
                                         lock_enum_ptrs, lock_reloc_ptrs, nullptr, nullptr};
const qm_memory_struct_type_t st_condition = {
    sizeof(condition_t), "conditiontype", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// ---- the current context ----------------------------------------------------------------

// The running context once the scheduler is installed, else null.
qm_context_t *current_context(i_ctx_t *i_ctx_p)
{
    return i_ctx_p->time_slice_proc == ctx_time_slice ? reinterpret_cast<qm_context_t *>(i_ctx_p)
                                                      : nullptr;
}

#define check_context()                                                                            \
    qm_context_t *current = current_context(i_ctx_p);                                              \
    if (current == nullptr)                                                                        \
        qm_return_error(qm_error_invalidcontext);                                                  \
    qm_scheduler *psched = current->scheduler;                                                     \
    (void)psched

// An integer naming a live context.
int context_param(const qm_scheduler *psched, const ref *op, qm_context_t **ppctx)
{
    if (!r_has_type(op, t_integer))
        return check_type_failed(op);
    qm_context_t *pctx = op->value.intval > 0 ? index_context(psched, uint32_t(op->value.intval))
                                              : nullptr;
    if (pctx == nullptr)
        qm_return_error(qm_error_invalidcontext);
    *ppctx = pctx;
    return 0;
}

// The running context, and the live context the top operand names.
#define check_context_operand(pctx)                                                                \
    check_context();                                                                               \
    qm_context_t *pctx;                                                                            \
    do {                                                                                           \
        const int code_ = context_param(psched, osp, &pctx);                                       \
        if (code_ < 0)                                                                             \
            return code_;                                                                          \
    } while (0)

// Whether the two contexts share the local and global VM.
bool shares_vm(const qm_context_t *a, const qm_context_t *b)
{
    return a->state.memory.spaces.memories.named.local ==
               b->state.memory.spaces.memories.named.local &&
           a->state.memory.spaces.memories.named.global ==
               b->state.memory.spaces.memories.named.global;
}

// ---- fork ---------------------------------------------------------------------------------

int fork_done(i_ctx_t *i_ctx_p);

int fork_done_with_error(i_ctx_t *i_ctx_p)
{
    // The error or stop that unwound the procedure ends the context.
    return fork_done(i_ctx_p);
}

// After the procedure: stopped's result. An error that stopped it is
// reported as the top level reports one; the context then ends.
int fork_stopped_result(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    if (!r_has_type(op, t_boolean))
        return check_type_failed(op);
    const bool stopped = op->value.boolval;
    pop(1);
    ref *phandle;
    if (!stopped || dict_find_string(systemdict, "handleerror", &phandle) <= 0)
        return 0;
    check_estack(1);
    ++esp;
    ref_assign(esp, phandle);
    return o_push_estack;
}

// Frees a pair of allocators made for a local fork.
void free_local_pair(qm_ref_memory *m, qm_ref_memory *s)
{
    if (m != nullptr)
        qm_free_all(m, FREE_ALL_EVERYTHING, "do_fork");
    if (s != nullptr)
        qm_free_all(s, FREE_ALL_EVERYTHING, "do_fork");
}

// Forking: op points at the procedure; mcount operands from the mark up
// (mark and procedure included) are replaced by the new context's index.
int do_fork(i_ctx_t *i_ctx_p, os_ptr op, const ref *pstdin, const ref *pstdout, unsigned mcount,
            bool local)
{
    check_context();
    if (!r_is_proc(op))
        return check_type_failed(op);
    if (!r_has_attr(op, a_execute))
        qm_return_error(qm_error_invalidaccess);
    if (local_vm_in_save(idmemory))
        qm_return_error(qm_error_invalidcontext);
    ref new_stdout, new_stdin;
    stream *s;
    if (r_has_type(pstdout, t_null)) {
        new_stdout = i_ctx_p->stdio[1];
    } else {
        int code = file_check_write(pstdout, &s);
        if (code < 0)
            return code;
        new_stdout = *pstdout;
    }
    if (r_has_type(pstdin, t_null)) {
        new_stdin = i_ctx_p->stdio[0];
    } else {
        int code = file_check_read(i_ctx_p, pstdin, &s);
        if (code < 0)
            return code;
        new_stdin = *pstdin;
    }

    qm_dual_memory_t dmem = *idmemory;
    ref old_userdict, new_userdict;
    if (local) {
        ref *pud;
        if (dict_find_string(systemdict, "userdict", &pud) <= 0 || !r_has_type(pud, t_dictionary))
            return qm_error_Fatal;
        old_userdict = *pud;
        qm_ref_memory *lmem = iimemory_local;
        qm_ref_memory *nmem = ialloc_alloc_state(lmem->non_gc_memory, lmem->chunk_size);
        qm_ref_memory *nstable = ialloc_alloc_state(lmem->non_gc_memory, lmem->chunk_size);
        if (nmem == nullptr || nstable == nullptr) {
            free_local_pair(nmem, nstable);
            qm_return_error(qm_error_VMerror);
        }
        nmem->space = nstable->space = avm_local;
        nmem->stable_memory = nstable;
        nmem->gc_status = lmem->gc_status;
        nstable->gc_status = lmem->gc_status;
        dmem.spaces.memories.named.local = nmem;
        if (dmem.current_space == avm_local)
            dmem.current = nmem;
    }
    qm_context_t *pctx = nullptr;
    int code = context_create(psched, &pctx, &dmem, i_ctx_p, false);
    if (code < 0) {
        if (local)
            free_local_pair(
                dmem.spaces.memories.named.local,
                static_cast<qm_ref_memory *>(dmem.spaces.memories.named.local->stable_memory));
        return code;
    }
    i_ctx_t *pcst = &pctx->state;
    if (local) {
        code = dict_alloc(pcst->memory.spaces.memories.named.local, dict_maxlength(&old_userdict),
                          &new_userdict);
        if (code < 0) {
            context_destroy(pctx);
            return code;
        }
    } else {
        // The graphics-state stack: as many levels, each level as the current one's.
        int depth = 0;
        for (qm_state *p = qm_state_saved(i_ctx_p->pgs); p != nullptr; p = qm_state_saved(p))
            ++depth;
        for (int level = depth; level >= 0 && code >= 0; --level) {
            qm_state *from = i_ctx_p->pgs;
            for (int i = 0; i < level; ++i)
                from = qm_state_saved(from);
            code = qm_setgstate(pcst->pgs, from);
            if (code >= 0 && level > 0)
                code = qm_gsave(pcst->pgs);
        }
        if (code < 0) {
            context_destroy(pctx);
            return code;
        }
    }
    pcst->op_array_table_global = i_ctx_p->op_array_table_global;
    pcst->op_array_table_local = i_ctx_p->op_array_table_local;
    pcst->language_level = i_ctx_p->language_level;
    pcst->binary_object_format = i_ctx_p->binary_object_format;
    pcst->dict_stack.min_size = i_ctx_p->dict_stack.min_size;
    pcst->dict_stack.userdict_index = i_ctx_p->dict_stack.userdict_index;
    pcst->stdio[0] = new_stdin;
    pcst->stdio[1] = new_stdout;
    pcst->stdio[2] = i_ctx_p->stdio[2];
    pcst->time_slice_proc = ctx_time_slice;
    pcst->reschedule_proc = ctx_reschedule;
    pcst->time_slice_ticks = reschedule_interval;

    // The dictionary stack: all of it, or for a local fork only the
    // permanent entries, with the new userdict in place of the old.
    const unsigned dcount = local ? i_ctx_p->dict_stack.min_size : ref_stack_count(&d_stack);
    ref_stack_t *nd = &pcst->dict_stack.stack;
    ref_stack_pop(nd, ref_stack_count(nd));
    code = ref_stack_push(nd, dcount);
    for (unsigned i = 0; code >= 0 && i < dcount; ++i) {
        const ref *from = ref_stack_index(&d_stack, long(dcount - 1 - i) +
                                                        long(ref_stack_count(&d_stack) - dcount));
        ref *to = ref_stack_index(nd, long(dcount - 1 - i));
        if (local && r_has_type(from, t_dictionary) &&
            from->value.pdict == old_userdict.value.pdict)
            ref_assign(to, &new_userdict);
        else
            ref_assign(to, from);
    }
    if (code >= 0) {
        dstack_set_top(&pcst->dict_stack);
        // The execution stack: the mark that ends the context on an error,
        // the end of the context, the report of an error that stopped the
        // procedure, and stopped, which runs the procedure (on the operand
        // stack) so that an error ends this context rather than the run.
        ref *pstopped;
        ref_stack_t *ne = &pcst->exec_stack.stack;
        if (dict_find_string(systemdict, "stopped", &pstopped) <= 0)
            code = qm_error_Fatal;
        if (code >= 0)
            code = ref_stack_push(ne, 4);
        if (code >= 0) {
            make_mark_estack(ref_stack_index(ne, 3), es_other, fork_done_with_error);
            make_op_estack(ref_stack_index(ne, 2), fork_done);
            make_op_estack(ref_stack_index(ne, 1), fork_stopped_result);
            ref_assign(ref_stack_index(ne, 0), pstopped);
        }
    }
    // The operand stack: the objects between the mark and the procedure,
    // then the procedure for stopped.
    const unsigned nobj = mcount - 2;
    ref_stack_t *no = &pcst->op_stack.stack;
    if (code >= 0)
        code = ref_stack_push(no, nobj + 1);
    for (unsigned i = 0; code >= 0 && i < nobj; ++i)
        ref_assign(ref_stack_index(no, long(nobj - i)), op - nobj + i);
    if (code >= 0)
        ref_assign(ref_stack_index(no, 0), op);
    if (code < 0) {
        context_destroy(pctx);
        return code;
    }
    add_last(psched, &psched->active, pctx);
    // op - nobj - 1 is the mark; the operands from it up become the index.
    os_ptr mark = op - nobj - 1;
    make_int(mark, int32_t(pctx->index));
    osp = mark;
    return 0;
}

// The count of operands from the mark up, mark included: at least least.
int count_to_mark(i_ctx_t *i_ctx_p, unsigned least, unsigned *pmcount)
{
    *pmcount = ref_stack_counttomark(&o_stack);
    if (*pmcount == 0)
        qm_return_error(qm_error_unmatchedmark);
    if (*pmcount < least)
        return check_type_failed(osp);
    return 0;
}

// mark obj1 ... objN proc .fork context
int zfork(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    unsigned mcount;
    int code = count_to_mark(i_ctx_p, 2, &mcount);
    if (code < 0)
        return code;
    ref rnull;
    make_null(&rnull);
    return do_fork(i_ctx_p, op, &rnull, &rnull, mcount, false);
}

// mark obj1 ... objN proc stdin stdout .localfork context
int zlocalfork(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    unsigned mcount;
    int code = count_to_mark(i_ctx_p, 4, &mcount);
    if (code < 0)
        return code;
    // Nothing handed to the new local VM may live in this one.
    for (unsigned i = 1; i < mcount - 1; ++i)
        if (r_space(op - i) == avm_local)
            qm_return_error(qm_error_invalidaccess);
    ref sin = op[-1], sout = op[0];
    return do_fork(i_ctx_p, op - 2, &sin, &sout, mcount - 2, true);
}

// Runs in the ending context.
int fork_done(i_ctx_t *i_ctx_p)
{
    check_context();
    ref_stack_pop(&d_stack, ref_stack_count(&d_stack) - i_ctx_p->dict_stack.min_size);
    dstack_set_top(&i_ctx_p->dict_stack);
    esp = esbot;
    qm_grestoreall(i_ctx_p->pgs);
    if (local_vm_in_save(idmemory)) {
        // Undo the context's saves one by one, then come back here.
        ref *prestore;
        if (dict_find_string(systemdict, "restore", &prestore) <= 0) {
            qm_lprintf(imemory, "restore not found in systemdict!");
            return qm_error_Fatal;
        }
        if (current->detach)
            ref_stack_pop(&o_stack, ref_stack_count(&o_stack));
        os_ptr op = osp;
        push(1);
        make_save(op, 0, alloc_save_current_id(idmemory));
        push_op_estack(fork_done);
        ++esp;
        ref_assign(esp, prestore);
        return o_push_estack;
    }
    if (current->detach) {
        ref_stack_pop(&o_stack, ref_stack_count(&o_stack));
        context_store(psched, current);
        current->next_index = psched->dead_index;
        psched->dead_index = current->index;
        psched->current = nullptr;
    } else {
        current->status = context_done;
        qm_context_t *joiner = index_context(psched, current->joiner_index);
        if (joiner != nullptr)
            add_last(psched, &psched->active, joiner);
    }
    return o_reschedule;
}

// ---- join, detach, yield ---------------------------------------------------------------------

int finish_join(i_ctx_t *i_ctx_p);

// context join mark obj1 ... objN
int zjoin(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_context_operand(pctx);
    if (pctx->joiner_index != 0 || pctx->detach || pctx == current || !shares_vm(pctx, current) ||
        local_vm_in_save(idmemory))
        qm_return_error(qm_error_invalidcontext);
    if (pctx->status == context_done) {
        ref_stack_t *from = &pctx->state.op_stack.stack;
        const unsigned n = ref_stack_count(from);
        check_ostack(long(n));
        make_mark(op);
        for (unsigned i = 0; i < n; ++i)
            ref_assign(op + 1 + i, ref_stack_index(from, long(n - 1 - i)));
        osp = op + n;
        context_destroy(pctx);
        return 0;
    }
    // Wait outside the active list; rescheduling at once leaves no time
    // slice in between that would put this context back on it.
    check_estack(1);
    pctx->joiner_index = current->index;
    push_op_estack(finish_join);
    return o_reschedule;
}

int finish_join(i_ctx_t *i_ctx_p)
{
    check_context_operand(pctx);
    if (pctx->joiner_index != current->index)
        qm_return_error(qm_error_invalidcontext);
    pctx->joiner_index = 0;
    return zjoin(i_ctx_p);
}

// context detach -
int zdetach(i_ctx_t *i_ctx_p)
{
    check_context_operand(pctx);
    if (pctx->joiner_index != 0 || pctx->detach)
        qm_return_error(qm_error_invalidcontext);
    if (pctx->status == context_active)
        pctx->detach = true;
    else
        context_destroy(pctx);
    pop(1);
    return 0;
}

// - yield -
int zyield(i_ctx_t *i_ctx_p)
{
    check_context();
    if (psched->active.head_index == 0)
        return 0;
    add_last(psched, &psched->active, current);
    return o_reschedule;
}

// - currentcontext context
int zcurrentcontext(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_context();
    push(1);
    make_int(op, int32_t(current->index));
    return 0;
}

// - usertime int: the context's own running time.
int zusertime_context(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_context();
    push(1);
    make_int(op, context_usertime(current));
    return 0;
}

// ---- locks and conditions --------------------------------------------------------------------

// Every context waiting on the list, in order, joins the active list.
void make_ready(qm_scheduler *psched, qm_context_list *pl)
{
    for (uint32_t idx = pl->head_index; idx != 0;) {
        qm_context_t *pc = index_context(psched, idx);
        if (pc == nullptr)
            break;
        idx = pc->next_index;
        add_last(psched, &psched->active, pc);
    }
    *pl = {};
}

// Takes the lock, or queues the context on it (reschedule).
int lock_acquire(lock_t *plock, qm_context_t *current)
{
    qm_scheduler *psched = current->scheduler;
    if (plock->holder_index != 0) {
        add_last(psched, &plock->waiting, current);
        return o_reschedule;
    }
    plock->holder_index = current->index;
    plock->scheduler = psched;
    return 0;
}

// Frees the lock and makes every waiter ready again.
int lock_release(lock_t *plock, qm_context_t *current)
{
    qm_scheduler *psched = current->scheduler;
    if (index_context(psched, plock->holder_index) == nullptr ||
        plock->holder_index != current->index)
        qm_return_error(qm_error_invalidcontext);
    plock->holder_index = 0;
    make_ready(psched, &plock->waiting);
    return 0;
}

bool is_lock(const qm_memory_t *mem, const ref *r)
{
    return r_has_type(r, t_struct) && qm_object_type(mem, r->value.pstruct) == &st_lock;
}
bool is_condition(const qm_memory_t *mem, const ref *r)
{
    return r_has_type(r, t_struct) && qm_object_type(mem, r->value.pstruct) == &st_condition;
}

int make_struct_object(i_ctx_t *i_ctx_p, const qm_memory_struct_type_t *st, client_name_t cname)
{
    os_ptr op = osp;
    push(1);
    void *p = qm_alloc_struct(imemory, st, cname);
    if (p == nullptr) {
        pop(1);
        qm_return_error(qm_error_VMerror);
    }
    std::memset(p, 0, st->ssize);
    make_struct(op, a_all | icurrent_space, p);
    return 0;
}

// - lock lock
int zlock(i_ctx_t *i_ctx_p) { return make_struct_object(i_ctx_p, &st_lock, "zlock"); }
// - condition condition
int zcondition(i_ctx_t *i_ctx_p)
{
    return make_struct_object(i_ctx_p, &st_condition, "zcondition");
}

int monitor_release(i_ctx_t *i_ctx_p);
int monitor_cleanup(i_ctx_t *i_ctx_p);

// The lock below the top operand (typecheck).
#define check_lock_operand(plock)                                                                  \
    do {                                                                                           \
        if (!is_lock(imemory, osp - 1))                                                            \
            return check_type_failed(osp - 1);                                                     \
        plock = static_cast<lock_t *>(osp[-1].value.pstruct);                                      \
    } while (0)

// lock proc monitor -
int zmonitor(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_context();
    lock_t *plock;
    check_lock_operand(plock);
    check_proc(*op);
    qm_context_t *holder = index_context(psched, plock->holder_index);
    if (holder != nullptr) {
        if (holder == current)
            qm_return_error(qm_error_invalidcontext);
        if (shares_vm(holder, current) && local_vm_in_save(idmemory))
            qm_return_error(qm_error_invalidcontext);
    }
    check_estack(4);
    if (holder != nullptr) {
        // Wait for the lock, then run monitor again with the same operands.
        lock_acquire(plock, current);
        push_op_estack(zmonitor);
        return o_reschedule;
    }
    lock_acquire(plock, current);
    ++esp;
    ref_assign(esp, op - 1);
    push_mark_estack(es_other, monitor_cleanup);
    push_op_estack(monitor_release);
    ++esp;
    ref_assign(esp, op);
    pop(2);
    return o_push_estack;
}

// The procedure returned: release the lock below the mark.
int monitor_release(i_ctx_t *i_ctx_p)
{
    check_context();
    auto *plock = static_cast<lock_t *>(esp[-1].value.pstruct);
    int code = lock_release(plock, current);
    if (code < 0)
        return code;
    esp -= 2;
    return o_pop_estack;
}

// An error or stop unwound the procedure: release the lock now on top.
int monitor_cleanup(i_ctx_t *i_ctx_p)
{
    check_context();
    // The unwinding pops the lock with the entries above it.
    auto *plock = static_cast<lock_t *>(esp->value.pstruct);
    return lock_release(plock, current);
}

int await_lock(i_ctx_t *i_ctx_p);

// lock condition wait -
int zwait(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_context();
    lock_t *plock;
    check_lock_operand(plock);
    if (!is_condition(imemory, op))
        return check_type_failed(op);
    auto *pcond = static_cast<condition_t *>(op->value.pstruct);
    if (plock->holder_index != current->index ||
        index_context(psched, plock->holder_index) == nullptr)
        qm_return_error(qm_error_invalidcontext);
    if (local_vm_in_save(idmemory) && (r_space(op - 1) == avm_local || r_space(op) == avm_local))
        qm_return_error(qm_error_invalidcontext);
    check_estack(1);
    int code = lock_release(plock, current);
    if (code < 0)
        return code;
    add_last(psched, &pcond->waiting, current);
    push_op_estack(await_lock);
    return o_reschedule;
}

// Back from a wait: take the lock again, or wait for it.
int await_lock(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_context();
    auto *plock = static_cast<lock_t *>(op[-1].value.pstruct);
    if (lock_acquire(plock, current) == o_reschedule) {
        push_op_estack(await_lock);
        return o_reschedule;
    }
    pop(2);
    return 0;
}

// condition notify -
int znotify(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_context();
    if (!is_condition(imemory, op))
        return check_type_failed(op);
    auto *pcond = static_cast<condition_t *>(op->value.pstruct);
    pop(1);
    if (pcond->waiting.head_index == 0)
        return 0;
    make_ready(psched, &pcond->waiting);
    return zyield(i_ctx_p);
}

// Installs the scheduler at the loop's first tick.
int zcontext_init(i_ctx_t *i_ctx_p)
{
    i_ctx_p->reschedule_proc = ctx_initialize;
    i_ctx_p->time_slice_proc = ctx_initialize;
    i_ctx_p->time_slice_ticks = 0;
    return 0;
}

}  // namespace

extern const op_def zcontext1_op_defs[] = {
    {"0condition", zcondition}, {"0currentcontext", zcurrentcontext},
    {"1detach", zdetach},       {"2.fork", zfork},
    {"1join", zjoin},           {"4.localfork", zlocalfork},
    {"0lock", zlock},           {"2monitor", zmonitor},
    {"1notify", znotify},       {"2wait", zwait},
    {"0yield", zyield},         {"0usertime", zusertime_context},
    {nullptr, nullptr},
};

extern const op_def zcontext2_op_defs[] = {
    {"0%fork_done", fork_done},
    {"1%fork_stopped_result", fork_stopped_result},
    {"1%finish_join", finish_join},
    {"0%monitor_cleanup", monitor_cleanup},
    {"0%monitor_release", monitor_release},
    {"2%await_lock", await_lock},
    {nullptr, zcontext_init},
};
