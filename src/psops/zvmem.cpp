// VM operators: save, restore, .forgetsave, vmstatus, the allocation-space
// switch, .gcheck, .vmreclaim, the operators that allocate in a named VM
// space, and the VMThreshold and VMReclaim setters.
#include <climits>

#include "base/lib_ctx.h"
#include "base/memory_chunked.h"
#include "gfx/gstate.h"
#include "psi/icontext.h"
#include "psi/idstack.h"
#include "psi/interp.h"
#include "psi/isave.h"
#include "psi/istack.h"
#include "psi/ivm.h"
#include "psops/zfile.h"
#include "psops/zfilter.h"
#include "psops/zlang_ops.h"
#include "psops/zoperators.h"
#include "stream/stream.h"

namespace {

// The body of a save object: the graphics state saved with the VM.
struct vm_save_t {
    qm_state *gsave;  // null once restored or forgotten
};
const qm_ptr_element_t vm_save_ptrs[] = {{qm_ptr_kind_struct, offsetof(vm_save_t, gsave)}};
const qm_struct_ptr_table_t vm_save_table = {1, 0, nullptr, vm_save_ptrs};
const qm_memory_struct_type_t st_vm_save =
    qm_st_basic(sizeof(vm_save_t), "savetype", &vm_save_table);

// The context's graphics state when it is a real one.
// The context's graphics state, which save and restore carry.
qm_state *vm_gstate(i_ctx_t *i_ctx_p) { return i_ctx_p->pgs; }

// Stack clean-ups and VM validation while the debug flag '?' is set.
void validate_spaces(i_ctx_t *i_ctx_p)
{
    if (!qm_debug_c('?'))
        return;
    ref_stack_cleanup(&d_stack);
    ref_stack_cleanup(&e_stack);
    ref_stack_cleanup(&o_stack);
    ialloc_validate_spaces(idmemory);
}

void *alloc_in_local(i_ctx_t *i_ctx_p, client_name_t cname)
{
    return qm_alloc_struct(iimemory_local, &st_vm_save, cname);
}
void free_in_local(i_ctx_t *i_ctx_p, void *obj, client_name_t cname)
{
    qm_free_object(iimemory_local, obj, cname);
}

// The active save level a save object names: typecheck, invalidrestore.
int restore_check_operand(i_ctx_t *i_ctx_p, const ref *op, alloc_save_t **pasave)
{
    check_type(*op, t_save);
    if (op->value.saveid == 0)
        qm_return_error(qm_error_invalidrestore);
    alloc_save_t *asave = alloc_find_save(idmemory, op->value.saveid);
    if (asave == nullptr)
        qm_return_error(qm_error_invalidrestore);
    *pasave = asave;
    return 0;
}

inline bool file_is_invalid(const ref *fp)
{
    const stream *s = fp->value.pfile;
    return s == nullptr || (s->read_id | s->write_id) != r_size(fp);
}

// invalidrestore when an element of the stack refers to something
// allocated since the save.
int restore_check_stack(i_ctx_t *i_ctx_p, const ref_stack_t *pstack, const alloc_save_t *asave,
                        bool is_estack)
{
    ref_stack_enum_t rsenum;
    ref_stack_enum_begin(&rsenum, pstack);
    do {
        const ref *stkp = rsenum.ptr;
        for (unsigned size = rsenum.size; size != 0; ++stkp, --size) {
            const void *ptr = nullptr;
            switch (r_type(stkp)) {
            case t_array:
                if (r_size(stkp) == 0)
                    continue;
                ptr = stkp->value.refs;
                break;
            case t_mixedarray:
            case t_shortarray:
                if (r_size(stkp) == 0)
                    continue;
                ptr = stkp->value.packed;
                break;
            case t_dictionary:
                ptr = stkp->value.pdict;
                break;
            case t_file:
                // A file being read, or a closed one, does not hold the save.
                if (is_estack && (r_is_executable(stkp) || file_is_invalid(stkp)))
                    continue;
                ptr = stkp->value.pfile;
                break;
            case t_name:
                if (alloc_name_is_since_save(imemory, stkp, asave))
                    qm_return_error(qm_error_invalidrestore);
                continue;
            case t_string:
                if (is_estack && r_size(stkp) == 0 && r_is_executable(stkp))
                    continue;
                ptr = stkp->value.bytes;
                break;
            case t_device:
                ptr = stkp->value.pdevhold;
                break;
            case t_fontID:
            case t_struct:
            case t_astruct:
                ptr = stkp->value.pstruct;
                break;
            case t_save:
                // Only language level 3 holds a save by a newer save object.
                if (i_ctx_p->language_level <= 2)
                    continue;
                ptr = alloc_find_save(idmemory, stkp->value.saveid);
                if (ptr == nullptr)
                    qm_return_error(qm_error_invalidrestore);
                if (ptr == asave)
                    continue;
                break;
            default:
                continue;
            }
            if (ptr != nullptr && alloc_is_since_save(ptr, asave))
                qm_return_error(qm_error_invalidrestore);
        }
    } while (ref_stack_enum_next(&rsenum));
    return 0;
}

// Clears the new bit of every element; on the execution stack, empty
// strings and files allocated since the save are made harmless.
void restore_fix_stack(i_ctx_t *i_ctx_p, ref_stack_t *pstack, const alloc_save_t *asave,
                       bool is_estack)
{
    ref_stack_enum_t rsenum;
    ref_stack_enum_begin(&rsenum, pstack);
    do {
        ref *stkp = rsenum.ptr;
        for (unsigned size = rsenum.size; size != 0; ++stkp, --size) {
            r_clear_attrs(stkp, l_new);
            if (!is_estack)
                continue;
            const unsigned attrs = r_type_attrs(stkp) & (a_all | a_executable);
            if (r_has_type(stkp, t_string)) {
                if (r_size(stkp) == 0 && alloc_is_since_save(stkp->value.bytes, asave)) {
                    make_const_string(stkp, avm_foreign, 0, nullptr);
                    r_store_attrs(stkp, a_all | a_executable, attrs);
                }
            } else if (r_has_type(stkp, t_file)) {
                if (alloc_is_since_save(stkp->value.pfile, asave)) {
                    // An invalid file that keeps its access and executable attributes.
                    make_invalid_file(i_ctx_p, stkp);
                    r_set_attrs(stkp, attrs);
                }
            }
        }
    } while (ref_stack_enum_next(&rsenum));
}

// ---- zvmem ------------------------------------------------------------------------------

}  // namespace

// - save save
int zsave(i_ctx_t *i_ctx_p)
{
    // Room for the save object first: a save level made and then left
    // without its object would be orphaned when the operator is retried.
    check_ostack(1);
    validate_spaces(i_ctx_p);
    auto *vmsave = static_cast<vm_save_t *>(alloc_in_local(i_ctx_p, "zsave"));
    if (vmsave == nullptr)
        qm_return_error(qm_error_VMerror);
    vmsave->gsave = nullptr;
    uint32_t sid = 0;
    int code = alloc_save_state(idmemory, vmsave, &sid);
    if (code < 0) {
        free_in_local(i_ctx_p, vmsave, "zsave");
        return code;
    }
    if (sid == 0) {
        free_in_local(i_ctx_p, vmsave, "zsave");
        qm_return_error(qm_error_VMerror);
    }
    if (qm_state *pgs = vm_gstate(i_ctx_p)) {
        qm_state *prev = nullptr;
        if ((code = qm_gsave_for_save(pgs, &prev)) < 0)
            return code;
        if ((code = qm_gsave(pgs)) < 0)
            return code;
        vmsave->gsave = prev;
    }
    os_ptr op = osp;
    push(1);
    make_save(op, 0, sid);
    validate_spaces(i_ctx_p);
    return 0;
}

// save restore -
int zrestore(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    alloc_save_t *asave = nullptr;
    int code = restore_check_operand(i_ctx_p, op, &asave);
    if (code < 0)
        return code;
    auto *vmsave = static_cast<vm_save_t *>(alloc_save_client_data(asave));
    // Nothing changes until every stack has passed.
    osp--;
    if ((code = restore_check_stack(i_ctx_p, &o_stack, asave, false)) < 0 ||
        (code = restore_check_stack(i_ctx_p, &e_stack, asave, true)) < 0 ||
        (code = restore_check_stack(i_ctx_p, &d_stack, asave, false)) < 0) {
        osp++;
        return code;
    }
    restore_fix_stack(i_ctx_p, &o_stack, asave, false);
    restore_fix_stack(i_ctx_p, &e_stack, asave, true);
    restore_fix_stack(i_ctx_p, &d_stack, asave, false);
    // Level by level, each with the graphics state it saved.
    for (;;) {
        auto *inner =
            static_cast<vm_save_t *>(alloc_save_client_data(alloc_save_current(idmemory)));
        if (inner != nullptr) {
            if (qm_state *pgs = vm_gstate(i_ctx_p)) {
                if (inner->gsave != nullptr)
                    qm_grestoreall_for_restore(pgs, inner->gsave);
            }
            inner->gsave = nullptr;
        }
        code = alloc_restore_step_in(idmemory, asave);
        if (code < 0)
            return code;
        if (code > 0)
            break;
    }
    free_in_local(i_ctx_p, vmsave, "zrestore");
    dstack_set_top(&i_ctx_p->dict_stack);
    validate_spaces(i_ctx_p);
    // LockFilePermissions is left as it is: once locked, file permissions
    // stay locked, whatever the restored user parameters say.
    return 0;
}

namespace {

// save .forgetsave -
int zforgetsave(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    alloc_save_t *asave = nullptr;
    if (restore_check_operand(i_ctx_p, op, &asave) < 0)
        return 0;
    auto *vmsave = static_cast<vm_save_t *>(alloc_save_client_data(asave));
    restore_fix_stack(i_ctx_p, &o_stack, asave, false);
    restore_fix_stack(i_ctx_p, &e_stack, asave, false);
    restore_fix_stack(i_ctx_p, &d_stack, asave, false);
    // Join the graphics-state chains: drop the bottom state of the current
    // chain and the top one of the saved chain.
    if (qm_state *pgs = vm_gstate(i_ctx_p)) {
        if (vmsave->gsave != nullptr && qm_state_saved(pgs) != nullptr) {
            qm_state *last = qm_state_saved(pgs);
            while (qm_state_saved(last) != nullptr) {
                pgs = last;
                last = qm_state_saved(pgs);
            }
            qm_state_swap_saved(last, vmsave->gsave);
            qm_grestore(last);
            qm_grestore(last);
        }
    }
    const int code = alloc_forget_save_in(idmemory, asave);
    if (code < 0)
        return code;
    vmsave->gsave = nullptr;
    free_in_local(i_ctx_p, vmsave, "zrestore");
    pop(1);
    return 0;
}

inline int32_t clamp_int(unsigned long v)
{
    return v > static_cast<unsigned long>(INT32_MAX) ? INT32_MAX : int32_t(v);
}

// - vmstatus level used maximum
int zvmstatus(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    qm_memory_status_t mstat{}, dstat{};
    qm_memory_status(imemory, &mstat);
    if (iimemory == iimemory_global) {
        qm_memory_status_t sstat{};
        qm_memory_status(iimemory_system, &sstat);
        mstat.allocated += sstat.allocated;
        mstat.used += sstat.used;
    }
    qm_memory_status(imemory->non_gc_memory, &dstat);
    push(3);
    make_int(op - 2, imemory_save_level(iimemory_local));
    make_int(op - 1, clamp_int(mstat.used));
    make_int(op, clamp_int(mstat.allocated + dstat.allocated - dstat.used));
    return 0;
}

// ---- zvmem2 ------------------------------------------------------------------------------

// - .currentglobal bool
int zcurrentglobal(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    push(1);
    make_bool(op, icurrent_space != avm_local);
    return 0;
}

// any .gcheck bool
int zgcheck(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    make_bool(op, r_space(op) != avm_local);
    return 0;
}

// bool .setglobal -
int zsetglobal(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_boolean);
    ialloc_set_space(idmemory, op->value.boolval ? avm_global : avm_local);
    pop(1);
    return 0;
}

// int .vmreclaim -   (1 local VM, 2 global VM too; the interpreter collects)
int zvmreclaim(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_integer);
    if (op->value.intval == 1 || op->value.intval == 2)
        return qm_error_VMreclaim;
    qm_return_error(qm_error_rangecheck);
}

// ---- zsysvm --------------------------------------------------------------------------------

// Runs an operator with new objects allocated in one VM space.
int specific_vm_op(i_ctx_t *i_ctx_p, op_proc_t opproc, unsigned space)
{
    const unsigned save_space = icurrent_space;
    ialloc_set_space(idmemory, space);
    const int code = opproc(i_ctx_p);
    ialloc_set_space(idmemory, save_space);
    return code;
}

int zglobalvmarray(i_ctx_t *i_ctx_p) { return specific_vm_op(i_ctx_p, zarray, avm_global); }
int zglobalvmdict(i_ctx_t *i_ctx_p) { return specific_vm_op(i_ctx_p, zdict, avm_global); }
int zglobalvmpackedarray(i_ctx_t *i_ctx_p)
{
    return specific_vm_op(i_ctx_p, zpackedarray, avm_global);
}
int zglobalvmstring(i_ctx_t *i_ctx_p) { return specific_vm_op(i_ctx_p, zstring, avm_global); }
int zlocalvmarray(i_ctx_t *i_ctx_p) { return specific_vm_op(i_ctx_p, zarray, avm_local); }
int zlocalvmdict(i_ctx_t *i_ctx_p) { return specific_vm_op(i_ctx_p, zdict, avm_local); }
int zlocalvmpackedarray(i_ctx_t *i_ctx_p)
{
    return specific_vm_op(i_ctx_p, zpackedarray, avm_local);
}
int zlocalvmstring(i_ctx_t *i_ctx_p) { return specific_vm_op(i_ctx_p, zstring, avm_local); }
int zsystemvmarray(i_ctx_t *i_ctx_p) { return specific_vm_op(i_ctx_p, zarray, avm_system); }
int zsystemvmdict(i_ctx_t *i_ctx_p) { return specific_vm_op(i_ctx_p, zdict, avm_system); }
int zsystemvmpackedarray(i_ctx_t *i_ctx_p)
{
    return specific_vm_op(i_ctx_p, zpackedarray, avm_system);
}
int zsystemvmstring(i_ctx_t *i_ctx_p) { return specific_vm_op(i_ctx_p, zstring, avm_system); }
int zsystemvmfile(i_ctx_t *i_ctx_p) { return specific_vm_op(i_ctx_p, zfile, avm_system); }
int zsystemvmlibfile(i_ctx_t *i_ctx_p) { return specific_vm_op(i_ctx_p, zlibfile, avm_system); }
int zsystemvmSFD(i_ctx_t *i_ctx_p) { return specific_vm_op(i_ctx_p, zSFD, avm_system); }

// any .systemvmcheck bool
int zsystemvmcheck(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    make_bool(op, r_space(op) == avm_system);
    return 0;
}

}  // namespace

extern const op_def zvmem_op_defs[] = {
    {"1.forgetsave", zforgetsave}, {"1restore", zrestore}, {"0save", zsave},
    {"0vmstatus", zvmstatus},      {nullptr, nullptr},
};

extern const op_def zvmem2_op_defs[] = {
    {"0.currentglobal", zcurrentglobal}, {"1.gcheck", zgcheck},
    {"1.setglobal", zsetglobal},         {"level2dict", nullptr},
    {"1.vmreclaim", zvmreclaim},         {nullptr, nullptr},
};

extern const op_def zsysvm_op_defs[] = {
    {"1.globalvmarray", zglobalvmarray},
    {"1.globalvmdict", zglobalvmdict},
    {"1.globalvmpackedarray", zglobalvmpackedarray},
    {"1.globalvmstring", zglobalvmstring},
    {"1.localvmarray", zlocalvmarray},
    {"1.localvmdict", zlocalvmdict},
    {"1.localvmpackedarray", zlocalvmpackedarray},
    {"1.localvmstring", zlocalvmstring},
    {"1.systemvmarray", zsystemvmarray},
    {"1.systemvmcheck", zsystemvmcheck},
    {"1.systemvmdict", zsystemvmdict},
    {"1.systemvmpackedarray", zsystemvmpackedarray},
    {"1.systemvmstring", zsystemvmstring},
    {"1.systemvmfile", zsystemvmfile},
    {"1.systemvmlibfile", zsystemvmlibfile},
    {"2.systemvmSFD", zsystemvmSFD},
    {nullptr, nullptr},
};
