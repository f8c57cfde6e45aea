// The error-handling driver around the interpreter loop, the error names,
// and the execution-stack frames that choose the object an error reports.
//
// The driver runs the loop; when it comes back with an error it recovers
// from stack overflows and underflows where it can, performs collections
// that were asked for, maps quit and fatal codes to exit codes, and otherwise
// runs the error's handler from errordict (then qmerrordict) with the error
// object pushed on the operand stack.
#include <cstring>
#include <initializer_list>

#include "base/lib_ctx.h"
#include "psi/core_operators.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/iestack.h"
#include "psi/igc.h"
#include "psi/interp.h"
#include "psi/interp_loop.h"
#include "psi/ioper.h"
#include "psi/istack.h"
#include "psi/ivm.h"

// ---- Error names and error information --------------------------------------------

int qm_errorname(i_ctx_t *i_ctx_p, int code, ref *perror_name)
{
    ref *perrordict = nullptr, *pErrorNames = nullptr;
    if (dict_find_string(systemdict, "errordict", &perrordict) <= 0 ||
        dict_find_string(systemdict, "ErrorNames", &pErrorNames) <= 0)
        qm_return_error(qm_error_undefined);
    if (code >= 0)
        qm_return_error(qm_error_rangecheck);
    return array_get(imemory, pErrorNames, -long(code) - 1, perror_name);
}

int qm_errorinfo_put_string(i_ctx_t *i_ctx_p, const char *str)
{
    ref *pderror = nullptr;
    ref rstr;
    int code = string_to_ref(str, &rstr, imemory, "qm_errorinfo_put_string");
    if (code < 0)
        return code;
    if (dict_find_string(systemdict, "$error", &pderror) <= 0 ||
        !r_has_type(pderror, t_dictionary) ||
        dict_put_string(pderror, "errorinfo", &rstr, &i_ctx_p->dict_stack) < 0)
        qm_return_error(qm_error_Fatal);
    return 0;
}

int qm_errorinfo_put_pair(i_ctx_t *i_ctx_p, const char *key, unsigned len, const ref *pvalue)
{
    return errorinfo_put_pair_in(systemdict, static_cast<qm_memory_t *>(iimemory_local),
                                 &i_ctx_p->dict_stack, key, len, pvalue);
}

int qm_errorinfo_put_pair_from_dict(i_ctx_t *i_ctx_p, const ref *op, const char *key)
{
    ref *pvalue = nullptr, null_value;
    if (dict_find_string(op, key, &pvalue) <= 0) {
        make_null(&null_value);
        pvalue = &null_value;
    }
    return qm_errorinfo_put_pair(i_ctx_p, key, unsigned(std::strlen(key)), pvalue);
}

// ---- Frames that supply the error object -------------------------------------------

static int errorexec_cleanup(i_ctx_t *) { return 0; }

int errorexec_find(i_ctx_t *i_ctx_p, ref *perror_object)
{
    const unsigned count = ref_stack_count(&e_stack);
    for (unsigned depth = 0; depth < count; ++depth) {
        const ref *ep = ref_stack_index(&e_stack, long(depth));
        if (!r_is_estack_mark(ep))
            continue;
        const op_proc_t cleanup = estack_mark_cleanup(ep);
        const ref *above = depth > 0 ? ref_stack_index(&e_stack, long(depth) - 1) : nullptr;
        if (cleanup == oparray_cleanup) {
            if (above != nullptr && r_has_type(above, t_integer) && above->value.intval != 0) {
                op_index_ref(imemory, unsigned(above->value.intval), perror_object);
                return 1;
            }
        } else if (cleanup == oparray_no_cleanup) {
            return 0;
        } else if (cleanup == errorexec_cleanup) {
            if (above == nullptr || r_has_type(above, t_null))
                return 0;
            ref_assign(perror_object, above);
            return 1;
        }
    }
    return 0;
}

// Pops the object and the mark of an ".errorexec" frame.
int errorexec_pop(i_ctx_t *i_ctx_p)
{
    esp -= 2;
    return o_pop_estack;
}

// obj proc .errorexec -: runs proc reporting obj as the object of its errors
int zerrorexec(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    check_estack(4);
    push_mark_estack(es_other, errorexec_cleanup);
    ++esp;
    ref_assign(esp, op - 1);
    push_op_estack(errorexec_pop);
    const int code = zexec(i_ctx_p);
    if (code < 0) {
        esp -= 3;
        return code;
    }
    op = osp;
    if (code == 0) {
        // A literal procedure stays on the operand stack, in place of obj.
        ref_assign(op - 1, op);
    }
    pop(1);
    return o_push_estack;
}

// - .finderrorobject obj true | false
int zfinderrorobject(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    ref errobj;
    if (errorexec_find(i_ctx_p, &errobj)) {
        push(2);
        ref_assign(op - 1, &errobj);
        make_true(op);
    } else {
        push(1);
        make_false(op);
    }
    return 0;
}

// ---- The driver -------------------------------------------------------------------

namespace {

// The handler the start-up file gives every error, { /name .errorhandler
// exec }, for an error whose handler a job removed from errordict: without
// one the error would end the run. Fails when systemdict has no
// .errorhandler (a start-up file without the error machinery).
int standard_handler(i_ctx_t *i_ctx_p, const ref *perror_name, ref *phandler)
{
    ref *peh = nullptr, *pexec = nullptr;
    if (dict_find_string(systemdict, ".errorhandler", &peh) <= 0 ||
        dict_find_string(systemdict, "exec", &pexec) <= 0)
        return qm_error_here(qm_error_undefined);
    ref proc;
    const int code =
        qm_alloc_ref_array(imemory, &proc, a_readonly | a_executable, 3, "standard_handler");
    if (code < 0)
        return code;
    ref_assign_new_in(imemory, proc.value.refs, perror_name);
    r_clear_attrs(proc.value.refs, a_executable);
    ref_assign_new_in(imemory, proc.value.refs + 1, peh);
    ref_assign_new_in(imemory, proc.value.refs + 2, pexec);
    *phandler = proc;
    return 0;
}

// The error machinery records into $error and reads errordict whatever
// access a job set on them (readonly, noaccess, definefont): both are the
// interpreter's own stores, so they get their full access back before a
// handler runs.
void give_back_error_access(i_ctx_t *i_ctx_p)
{
    for (const char *name : {"$error", "errordict"}) {
        ref *pd = nullptr;
        if (dict_find_string(systemdict, name, &pd) > 0 && r_has_type(pd, t_dictionary))
            r_set_attrs(&pd->value.pdict->values, a_all);
    }
}

// Copies the stack (less its skip bottom elements, at most 65535) into a new
// local array with all access.
int copy_stack(i_ctx_t *i_ctx_p, const ref_stack_t *pstack, unsigned skip, ref *arr)
{
    unsigned size = ref_stack_count(pstack) - skip;
    if (size > 65535)
        size = 65535;
    const unsigned save_space = icurrent_space;
    ialloc_set_space(idmemory, avm_local);
    int code = qm_alloc_ref_array(imemory, arr, a_all, size, "copy_stack");
    if (code >= 0)
        code = ref_stack_store(pstack, arr, size, 0, 1, true, idmemory, "copy_stack");
    ialloc_set_space(idmemory, save_space);
    return code;
}

// Makes room for one more operand, growing the stack when it is full.
int ensure_one_operand(i_ctx_t *i_ctx_p)
{
    if (osp < ostop)
        return 0;
    return ref_stack_extend(&o_stack, 1);
}

// Pushes a ref on the operand stack after ensure_one_operand.
void push_operand(i_ctx_t *i_ctx_p, const ref *pref)
{
    ++osp;
    ref_assign(osp, pref);
}

// The run ends for good: the execution stack lost its bottom entry.
int estack_lost(i_ctx_t *i_ctx_p)
{
    qm_lprintf(imemory,
               "the execution stack ran out below its bottom entry; the run cannot go on\n");
    return qm_error_Fatal;
}

int interp_driver(i_ctx_t **pi_ctx_p, const ref *pref, int user_errors, int *pexit_code,
                  ref *perror_object)
{
    i_ctx_t *i_ctx_p = *pi_ctx_p;
    int gc_signal = 0;
    int code;
    ref doref;
    ref error_name;
    ref_assign(&doref, pref);
    *pexit_code = 0;
    ialloc_reset_requested(idmemory);

again:
    make_null(perror_object);
    o_stack.requested = e_stack.requested = d_stack.requested = 0;
    while (gc_signal) {
        gc_signal = 0;
        qm_gc_root_t doref_root;
        void *pdoref = &doref;
        code = qm_register_root(iimemory_system, &doref_root, &ptr_ref_procs, &pdoref,
                                "qm_call_interp(epref)");
        if (code < 0)
            return code;
        code = interp_reclaim(pi_ctx_p, -1);
        i_ctx_p = *pi_ctx_p;
        qm_unregister_root(iimemory_system, &doref_root, "qm_call_interp(epref)");
        if (code < 0)
            return code;
    }
    code = interp_loop(pi_ctx_p, &doref, perror_object);
    i_ctx_p = *pi_ctx_p;
    if (!r_has_type(&i_ctx_p->error_object, t_invalid)) {
        ref_assign(perror_object, &i_ctx_p->error_object);
        make_t(&i_ctx_p->error_object, t_invalid);
    }
    // Allocations made while handling the error ask for a collection before
    // the next run.
    set_interp_gc_signal(i_ctx_p, &gc_signal, 1);
    if (esp < esbot)
        esp = esbot;  // the interp_exit entry is still in its slot
    switch (code) {
    case qm_error_Fatal:
        *pexit_code = 255;
        return code;
    case qm_error_Quit:
        ref_assign(perror_object, osp - 1);
        *pexit_code = osp->value.intval;
        pop(2);
        if (*pexit_code == 0)
            return qm_error_Quit;
        if (*pexit_code < 0 && *pexit_code >= -99)
            return *pexit_code;
        return qm_error_Fatal;
    case qm_error_InterpreterExit:
        return 0;
    case qm_error_ExecStackUnderflow:
        if (ref_stack_pop_block(&e_stack) >= 0) {
            ref_assign(&doref, perror_object);
            goto again;
        }
        *pexit_code = 255;
        return estack_lost(i_ctx_p);
    case qm_error_VMreclaim:
        (void)interp_reclaim(pi_ctx_p, r_has_type(osp, t_integer) && osp->value.intval == 2
                                           ? avm_global
                                           : avm_local);
        i_ctx_p = *pi_ctx_p;
        make_oper(&doref, 0, zpop);
        goto again;
    case qm_error_NeedInput:
    case qm_error_interrupt:
        return code;
    default:
        break;
    }
    if (osp < osbot - 1)
        osp = osbot - 1;  // an operator popped too far
handle_stack_errors:
    switch (code) {
    case qm_error_dictstackoverflow: {
        int ccode = ensure_one_operand(i_ctx_p);
        if (ccode < 0)
            return ccode;
        ref saref;
        const unsigned perm = i_ctx_p->dict_stack.min_size;
        ccode = copy_stack(i_ctx_p, &d_stack, perm, &saref);
        if (ccode < 0)
            return ccode;
        ref_stack_pop(&d_stack, ref_stack_count(&d_stack) - perm);
        dstack_set_top(&i_ctx_p->dict_stack);
        push_operand(i_ctx_p, &saref);
        break;
    }
    case qm_error_dictstackunderflow:
        if (ref_stack_pop_block(&d_stack) >= 0) {
            dstack_set_top(&i_ctx_p->dict_stack);
            ref_assign(&doref, perror_object);
            goto again;
        }
        break;
    case qm_error_execstackoverflow: {
        int ccode = ensure_one_operand(i_ctx_p);
        if (ccode < 0)
            return ccode;
        ref saref;
        ccode = copy_stack(i_ctx_p, &e_stack, 0, &saref);
        if (ccode < 0)
            return ccode;
        // The copy shows the entries as execstack does, so that the job can
        // neither run a continuation outside its frame nor keep the pointer
        // to a frame's record after the frame is gone.
        for (unsigned i = 0; i < r_size(&saref); ++i)
            execstack_entry(i_ctx_p, saref.value.refs + i, saref.value.refs + i);
        const unsigned count = ref_stack_count(&e_stack);
        const long max = ref_stack_max_count(&e_stack);
        const unsigned limit = max > 20 ? unsigned(max - 20) : 0;
        if (count > limit) {
            unsigned skip = count - limit;
            // Cut just below a mark close under the cut, so that its cleanup runs.
            for (unsigned d = skip; d < skip + 8 && d < count; ++d) {
                if (r_is_estack_mark(ref_stack_index(&e_stack, long(d)))) {
                    skip = d + 1;
                    break;
                }
            }
            pop_estack(i_ctx_p, skip);
        }
        push_operand(i_ctx_p, &saref);
        break;
    }
    case qm_error_stackoverflow:
        if (ref_stack_extend(&o_stack, o_stack.requested) >= 0) {
            ref_assign(&doref, perror_object);
            if (r_is_proc(&doref)) {
                // Running a procedure would execute it rather than push it.
                push_operand(i_ctx_p, &doref);
                make_array(&doref, a_executable | a_readonly, 0, nullptr);
            }
            goto again;
        } else {
            ref saref;
            int ccode = copy_stack(i_ctx_p, &o_stack, 0, &saref);
            if (ccode < 0)
                return ccode;
            ref_stack_pop(&o_stack, ref_stack_count(&o_stack));
            push_operand(i_ctx_p, &saref);
        }
        break;
    case qm_error_stackunderflow:
        if (ref_stack_pop_block(&o_stack) >= 0) {
            ref_assign(&doref, perror_object);
            goto again;
        }
        break;
    default:
        break;
    }
    if (user_errors < 0)
        return code;
    if (qm_errorname(i_ctx_p, code, &error_name) < 0)
        return code;
    give_back_error_access(i_ctx_p);
    ref *perrordict = nullptr, *phandler = nullptr;
    if (dict_find_string(systemdict, "errordict", &perrordict) <= 0)
        return code;
    if (!r_has_type(perrordict, t_dictionary) ||
        dict_find(perrordict, &error_name, &phandler) <= 0) {
        if (dict_find_string(systemdict, "qmerrordict", &perrordict) <= 0 ||
            !r_has_type(perrordict, t_dictionary) ||
            dict_find(perrordict, &error_name, &phandler) <= 0)
            phandler = nullptr;
    }
    if (phandler != nullptr) {
        ref_assign(&doref, phandler);
    } else if (standard_handler(i_ctx_p, &error_name, &doref) < 0) {
        return code;
    }
    if (code != qm_error_interrupt && code != qm_error_timeout) {
        if (osp >= ostop && ref_stack_extend(&o_stack, 1) < 0) {
            // No room for the error object and none to be made (a handler
            // that keeps failing fills the stack one object at a time): a
            // stack overflow first, which saves the stack in an array.
            // Only when the stack cannot grow: re-running the error object
            // after a growth would raise the same error again for ever.
            o_stack.requested = 1;
            code = qm_error_stackoverflow;
            goto handle_stack_errors;
        }
        ++osp;
        ref_assign(osp, perror_object);
        errorexec_find(i_ctx_p, osp);
        // The error object reaches the job as execstack shows it: an internal
        // continuation as a literal (run outside its frame it would take
        // whatever lies on the execution stack for its own state), a
        // privileged operator or an execute-only body by a name.
        execstack_entry(i_ctx_p, osp, osp);
    }
    goto again;
}

}  // namespace

int qm_interpret(i_ctx_t **pi_ctx_p, const ref *pref, int user_errors, int *pexit_code,
                 ref *perror_object)
{
    i_ctx_t *i_ctx_p = *pi_ctx_p;
    qm_gc_root_t error_root;
    void *perr = perror_object;
    int code =
        qm_register_root(iimemory_system, &error_root, &ptr_ref_procs, &perr, "qm_interpret");
    if (code < 0)
        return code;
    code = interp_driver(pi_ctx_p, pref, user_errors, pexit_code, perror_object);
    i_ctx_p = *pi_ctx_p;
    qm_unregister_root(iimemory_system, &error_root, "qm_interpret");
    set_interp_gc_signal(i_ctx_p, nullptr, 0);
    return code;
}
