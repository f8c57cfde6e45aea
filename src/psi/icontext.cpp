// The interpreter context.
#include "psi/icontext.h"

#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "psi/idict.h"
#include "psi/igc.h"
#include "psi/igstate.h"
#include "psi/iname.h"
#include "psi/isave.h"
#include "psi/iuserparam.h"
#include "psi/iutil.h"
#include "stream/stream.h"

// ---- The descriptor ----------------------------------------------------------------

namespace {

// The context's own refs, in enumeration order.
ref *own_ref(qm_context_state_t *pcs, int i)
{
    switch (i) {
    case 0:
        return &pcs->stdio[0];
    case 1:
        return &pcs->stdio[1];
    case 2:
        return &pcs->stdio[2];
    case 3:
        return &pcs->error_object;
    case 4:
        return &pcs->userparams;
    case 5:
        return &pcs->op_array_table_global.table;
    case 6:
        return &pcs->op_array_table_local.table;
    default:
        return nullptr;
    }
}
constexpr int n_own_refs = 7;

void context_state_clear_marks(const qm_memory_t *, void *obj, uint, qm_memory_type_ptr_t)
{
    auto *pcs = static_cast<qm_context_state_t *>(obj);
    for (int i = 0; i < n_own_refs; ++i)
        r_clear_attrs(own_ref(pcs, i), l_mark);
    dstack_clear_marks(&pcs->dict_stack);
    ref_stack_clear_marks(&pcs->exec_stack.stack);
    ref_stack_clear_marks(&pcs->op_stack.stack);
}

qm_ptr_type_t context_state_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                      enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    auto *pcs = const_cast<qm_context_state_t *>(static_cast<const qm_context_state_t *>(obj));
    if (index < 0)
        return nullptr;
    if (index < n_own_refs) {
        pep->ptr = own_ref(pcs, index);
        return &ptr_ref_procs;
    }
    index -= n_own_refs;
    const void *structs[] = {pcs->pgs,
                             pcs->op_array_table_global.nx_table,
                             pcs->op_array_table_local.nx_table,
                             pcs->memory.current,
                             pcs->memory.spaces.memories.named.system,
                             pcs->memory.spaces.memories.named.global,
                             pcs->memory.spaces.memories.named.local};
    constexpr int n_structs = int(sizeof structs / sizeof structs[0]);
    if (index < n_structs) {
        pep->ptr = structs[index];
        return &ptr_struct_procs;
    }
    index -= n_structs;
    if (index < 3)
        return dstack_enum_ptr(&pcs->dict_stack, index, pep);
    index -= 3;
    if (index < 2)
        return ref_stack_enum_ptr(&pcs->exec_stack.stack, index, pep);
    index -= 2;
    if (index < 2)
        return ref_stack_enum_ptr(&pcs->op_stack.stack, index, pep);
    return nullptr;
}

void context_state_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    auto *pcs = static_cast<qm_context_state_t *>(obj);
    for (int i = 0; i < n_own_refs; ++i) {
        igc_reloc_one_ref(own_ref(pcs, i), gcst);
        r_clear_attrs(own_ref(pcs, i), l_mark);
    }
    auto reloc = [gcst](auto *p) {
        return static_cast<decltype(p)>(igc_reloc_struct_ptr_of(p, gcst));
    };
    pcs->pgs = reloc(pcs->pgs);
    pcs->op_array_table_global.nx_table = reloc(pcs->op_array_table_global.nx_table);
    pcs->op_array_table_local.nx_table = reloc(pcs->op_array_table_local.nx_table);
    pcs->memory.current = reloc(pcs->memory.current);
    for (int i = 1; i < 4; ++i)
        pcs->memory.spaces.memories.indexed[i] = reloc(pcs->memory.spaces.memories.indexed[i]);
    dstack_reloc(&pcs->dict_stack, gcst);
    ref *old_bot = pcs->exec_stack.stack.bot;
    ref_stack_reloc(&pcs->exec_stack.stack, gcst);
    if (pcs->exec_stack.current_file != nullptr)
        pcs->exec_stack.current_file += pcs->exec_stack.stack.bot - old_bot;
    ref_stack_reloc(&pcs->op_stack.stack, gcst);
}

}  // namespace

const qm_memory_struct_type_t st_context_state = {
    sizeof(qm_context_state_t), "qm_context_state_t",     nullptr, context_state_clear_marks,
    context_state_enum_ptrs,    context_state_reloc_ptrs, nullptr, nullptr};

// ---- Special operators ------------------------------------------------------------------

int estack_underflow(qm_context_state_t *) { return qm_error_ExecStackUnderflow; }
int interp_exit(qm_context_state_t *) { return qm_error_InterpreterExit; }

// ---- The stacks ----------------------------------------------------------------------------

int qm_interp_alloc_stacks(qm_ref_memory *mem, qm_context_state_t *i_ctx_p)
{
    qm_memory_t *smem = mem->stable_memory;
    ref stk;
    int code = qm_alloc_ref_array(smem, &stk, 0, qm_stacks_refs, "qm_interp_alloc_stacks");
    if (code < 0)
        return code;
    ref *p = stk.value.refs;
    const unsigned space = r_space(&stk);
    ref sub;

    const unsigned osize = 2 + qm_ostack_guard_under + qm_max_ostack + qm_ostack_guard_over;
    make_array(&sub, space, osize, p);
    ref invalid;
    make_t(&invalid, t_invalid);
    if ((code = ref_stack_init(&i_ctx_p->op_stack.stack, &sub, qm_ostack_guard_under,
                               qm_ostack_guard_over, &invalid, smem, nullptr)) < 0)
        return qm_error_here(qm_error_VMerror);
    ref_stack_set_error_codes(&i_ctx_p->op_stack.stack, qm_error_stackunderflow,
                              qm_error_stackoverflow);
    ref_stack_set_max_count(&i_ctx_p->op_stack.stack, qm_max_ostack);
    p += osize;

    const unsigned esize = 2 + qm_estack_guard_under + qm_max_estack + qm_estack_guard_over;
    make_array(&sub, space, esize, p);
    ref euop;
    make_oper(&euop, 0, estack_underflow);
    if ((code = ref_stack_init(&i_ctx_p->exec_stack.stack, &sub, qm_estack_guard_under,
                               qm_estack_guard_over, &euop, smem, nullptr)) < 0)
        return qm_error_here(qm_error_VMerror);
    ref_stack_set_error_codes(&i_ctx_p->exec_stack.stack, qm_error_ExecStackUnderflow,
                              qm_error_execstackoverflow);
    ref_stack_allow_expansion(&i_ctx_p->exec_stack.stack, false);
    ref_stack_set_max_count(&i_ctx_p->exec_stack.stack, qm_max_estack);
    i_ctx_p->exec_stack.current_file = nullptr;
    p += esize;

    const unsigned dsize = 2 + qm_dstack_guard_under + qm_max_dstack + qm_dstack_guard_over;
    make_array(&sub, space, dsize, p);
    if ((code = ref_stack_init(&i_ctx_p->dict_stack.stack, &sub, qm_dstack_guard_under,
                               qm_dstack_guard_over, nullptr, smem, nullptr)) < 0)
        return qm_error_here(qm_error_VMerror);
    ref_stack_set_error_codes(&i_ctx_p->dict_stack.stack, qm_error_dictstackunderflow,
                              qm_error_dictstackoverflow);
    ref_stack_set_max_count(&i_ctx_p->dict_stack.stack, qm_max_dstack);
    dstack_set_top(&i_ctx_p->dict_stack);
    i_ctx_p->dict_stack.counted = true;
    dstack_live_count.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void qm_interp_free_stacks(qm_memory_t *, qm_context_state_t *i_ctx_p)
{
    if (i_ctx_p->dict_stack.counted) {
        i_ctx_p->dict_stack.counted = false;
        dstack_live_count.fetch_sub(1, std::memory_order_relaxed);
    }
    ref_stack_release(&i_ctx_p->dict_stack.stack);
    ref_stack_release(&i_ctx_p->exec_stack.stack);
    ref_stack_release(&i_ctx_p->op_stack.stack);
}

void qm_interp_reset(qm_context_state_t *i_ctx_p)
{
    ref_stack_t *o = &i_ctx_p->op_stack.stack, *e = &i_ctx_p->exec_stack.stack,
                *d = &i_ctx_p->dict_stack.stack;
    ref_stack_pop(o, ref_stack_count(o));
    ref_stack_pop(e, ref_stack_count(e));
    if (ref_stack_push(e, 1) == 0)
        make_oper(e->p, 0, interp_exit);
    i_ctx_p->exec_stack.current_file = nullptr;
    const unsigned count = ref_stack_count(d);
    if (count > i_ctx_p->dict_stack.min_size)
        ref_stack_pop(d, count - i_ctx_p->dict_stack.min_size);
    dstack_set_top(&i_ctx_p->dict_stack);
}

// ---- Life ------------------------------------------------------------------------------------

namespace {

void free_placeholder(qm_context_state_t *pcs)
{
    if (pcs->invalid_file_stream != nullptr) {
        qm_memory_t *mem = pcs->memory.spaces.memories.named.local->non_gc_memory;
        qm_free_object(mem, pcs->invalid_file_stream, "context_state_free");
        pcs->invalid_file_stream = nullptr;
    }
    for (file_permit_list &pl : pcs->permit) {
        if (pl.text != nullptr)
            qm_free_object(pcs->memory.spaces.memories.named.local->non_gc_memory, pl.text,
                           "permit list");
        pl = file_permit_list{};
    }
}

}  // namespace

int context_state_alloc(qm_context_state_t **pcst, const ref *psystem_dict,
                        const qm_dual_memory_t *dmem)
{
    qm_ref_memory *lmem = dmem->spaces.memories.named.local;
    qm_context_state_t *pcs = *pcst;
    const bool allocated = pcs == nullptr;
    if (allocated) {
        pcs = static_cast<qm_context_state_t *>(
            qm_alloc_struct(lmem, &st_context_state, "context_state_alloc"));
        if (pcs == nullptr)
            qm_return_error(qm_error_VMerror);
    }
    std::memset(static_cast<void *>(pcs), 0, sizeof(*pcs));
    auto fail = [&](int stage) {
        if (stage >= 2)
            int_gstate_free(pcs->pgs, lmem);
        if (stage >= 1)
            qm_interp_free_stacks(lmem, pcs);
        if (allocated)
            qm_free_object(lmem, pcs, "context_state_alloc");
        return qm_error_here(qm_error_VMerror);
    };
    if (qm_interp_alloc_stacks(lmem, pcs) < 0) {
        if (allocated)
            qm_free_object(lmem, pcs, "context_state_alloc");
        qm_return_error(qm_error_VMerror);
    }
    if (psystem_dict != nullptr)
        pcs->dict_stack.system_dict = *psystem_dict;
    else
        make_null(&pcs->dict_stack.system_dict);
    pcs->dict_stack.min_size = 0;
    pcs->dict_stack.userdict_index = 0;
    for (dstack_lookup_entry &e : pcs->dict_stack.lookup)
        e = {nullptr, 0, nullptr};
    pcs->pgs = int_gstate_alloc(const_cast<qm_dual_memory_t *>(dmem));
    if (pcs->pgs == nullptr)
        return fail(1);
    pcs->memory = *dmem;
    pcs->language_level = 1;
    make_false(&pcs->array_packing);
    make_int(&pcs->binary_object_format, 0);
    pcs->rand_state = 1;
    pcs->usertime_total = 0;
    pcs->keep_usertime = false;
    pcs->in_superexec = 0;
    pcs->plugin_list = nullptr;
    make_t(&pcs->error_object, t_invalid);
    {
        unsigned size = 300;
        ref *puserparams = nullptr;
        if (psystem_dict != nullptr && r_has_type(psystem_dict, t_dictionary) &&
            dict_find_string(psystem_dict, "userparams", &puserparams) > 0 &&
            r_has_type(puserparams, t_dictionary))
            size = dict_maxlength(puserparams);
        if (dict_alloc(lmem, size, &pcs->userparams) < 0)
            return fail(2);
    }
    pcs->scanner_options = 0;
    pcs->LockFilePermissions = false;
    pcs->SAFER = true;
    pcs->default_job_password = 0;
    pcs->starting_arg_file = false;
    pcs->arg_file_opened = false;
    pcs->RenderTTNotdef = true;
    stream *s = s_alloc(lmem->non_gc_memory, "context_state_alloc");
    if (s == nullptr)
        return fail(2);
    sread_string(s, nullptr, 0);
    pcs->invalid_file_stream = s;
    for (int i = 0; i < 3; ++i) {
        make_tasv(&pcs->stdio[i], t_file,
                  i == 0 ? (a_readonly | avm_foreign) : (a_all | avm_foreign), 1);
        pcs->stdio[i].value.pfile = s;
    }
    make_array(&pcs->op_array_table_global.table, 0, 0, nullptr);
    make_array(&pcs->op_array_table_local.table, 0, 0, nullptr);
    for (qm_ref_memory *m : dmem->spaces.memories.indexed)
        if (m != nullptr)
            ++m->num_contexts;
    pcs->time_slice_ticks = 0x7fff;
    *pcst = pcs;
    return 0;
}

namespace {

// The entries of userdict's /localdicts that context_state_load may copy
// into systemdict: only the per-context dictionaries that systemdict's
// read-only /savedlocaldicts names (and internaldict), and only when
// localdicts itself is read-only. userdict is writable by any job, so its
// /localdicts entry is not trusted to say which systemdict entries to replace.
bool local_key_allowed(const ref *psystem_dict, const ref *savedlocal, const ref *key,
                       const ref *value)
{
    if (!r_has_type(value, t_dictionary) || !r_has_type(key, t_name))
        return false;
    ref *pv = nullptr;
    if (savedlocal != nullptr && dict_find(savedlocal, key, &pv) > 0)
        return true;
    ref internal;
    const name_table *nt = the_name_table(dict_memory(psystem_dict->value.pdict));
    if (names_ref(const_cast<name_table *>(nt), reinterpret_cast<const byte *>("internaldict"), 12,
                  &internal, -1) < 0)
        return false;
    return names_index(nt, &internal) == names_index(nt, key);
}

int copy_local_dicts(qm_context_state_t *i_ctx_p, ref *psystem_dict)
{
    dict_stack_t *pds = &i_ctx_p->dict_stack;
    const unsigned count = ref_stack_count(&pds->stack);
    if (unsigned(pds->userdict_index) >= count)
        return 0;
    ref *puserdict = ref_stack_index(&pds->stack, long(count - 1 - unsigned(pds->userdict_index)));
    ref *plocaldicts = nullptr;
    if (puserdict == nullptr || !r_has_type(puserdict, t_dictionary) ||
        dict_find_string(puserdict, "localdicts", &plocaldicts) <= 0 ||
        !r_has_type(plocaldicts, t_dictionary))
        return 0;
    if (r_has_attr(&plocaldicts->value.pdict->values, a_write))
        return 0;  // not the read-only record start-up made
    ref *psaved = nullptr;
    if (dict_find_string(psystem_dict, "savedlocaldicts", &psaved) <= 0 ||
        !r_has_type(psaved, t_dictionary))
        psaved = nullptr;
    ref local_dicts = *plocaldicts;
    ref kv[2];
    for (int index = dict_first(&local_dicts); (index = dict_next(&local_dicts, index, kv)) >= 0;) {
        if (!local_key_allowed(psystem_dict, psaved, &kv[0], &kv[1]))
            continue;
        int code = dict_put(psystem_dict, &kv[0], &kv[1], pds);
        if (code < 0)
            return code;
    }
    return 0;
}

}  // namespace

int context_state_load(qm_context_state_t *i_ctx_p)
{
    qm_dual_memory_t *dmem = &i_ctx_p->memory;
    ref *psystem_dict = &i_ctx_p->dict_stack.system_dict;
    qm_ref_memory *lmem = dmem->spaces.memories.named.local;
    int code = 0;
    // Stores into systemdict here are not undone by restore, and may hold local objects.
    alloc_set_not_in_save(dmem);
    const unsigned space = r_space(psystem_dict);
    if (r_has_type(psystem_dict, t_dictionary)) {
        r_set_space(psystem_dict, avm_local);
        code = copy_local_dicts(i_ctx_p, psystem_dict);
        if (code >= 0) {
            code = dict_put_string(psystem_dict, "userparams", &i_ctx_p->userparams,
                                   &i_ctx_p->dict_stack);
            if (code >= 0) {
                // userparams may still show the file permissions as they were
                // before a lock set with .setuserparams alone: the lock holds.
                i_ctx_p->reloading_user_params = true;
                code = set_user_params(i_ctx_p, &i_ctx_p->userparams);
                i_ctx_p->reloading_user_params = false;
            }
        }
        r_set_space(psystem_dict, space);
    }
    if (lmem->save_level > 0)
        alloc_set_in_save(dmem);
    i_ctx_p->exec_stack.current_file = nullptr;
    dstack_set_top(&i_ctx_p->dict_stack);
    return code < 0 ? code : 0;
}

int context_state_store(qm_context_state_t *i_ctx_p)
{
    ref_stack_cleanup(&i_ctx_p->dict_stack.stack);
    ref_stack_cleanup(&i_ctx_p->exec_stack.stack);
    ref_stack_cleanup(&i_ctx_p->op_stack.stack);
    ref *puserparams = nullptr;
    if (!r_has_type(&i_ctx_p->dict_stack.system_dict, t_dictionary) ||
        dict_find_string(&i_ctx_p->dict_stack.system_dict, "userparams", &puserparams) <= 0)
        qm_return_error(qm_error_Fatal);
    i_ctx_p->userparams = *puserparams;
    return 0;
}

int context_state_free(qm_context_state_t *i_ctx_p)
{
    free_placeholder(i_ctx_p);
    int freed = 0;
    for (int i = 0; i < 4; ++i) {
        qm_ref_memory *m = i_ctx_p->memory.spaces.memories.indexed[i];
        if (m != nullptr && --m->num_contexts == 0)
            freed |= 1 << i;
    }
    if (freed != 0)
        return freed;
    qm_ref_memory *lmem = i_ctx_p->memory.spaces.memories.named.local;
    int_gstate_free(i_ctx_p->pgs, lmem);
    i_ctx_p->pgs = nullptr;
    qm_interp_free_stacks(lmem, i_ctx_p);
    return 0;
}

int qm_interp_init(qm_context_state_t **pi_ctx_p, const ref *psystem_dict, qm_dual_memory_t *dmem)
{
    qm_context_state_t *i_ctx_p = nullptr;
    int code = context_state_alloc(&i_ctx_p, psystem_dict, dmem);
    if (code >= 0)
        code = context_state_load(i_ctx_p);
    if (code < 0)
        qm_lprintf(dmem->spaces.memories.named.local, "Fatal error %d in qm_interp_init!", code);
    *pi_ctx_p = i_ctx_p;
    return code;
}
