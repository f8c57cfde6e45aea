// Page-device operators: the page-device dictionary kept in the graphics
// state and the calls into the page device's install, begin_page and
// end_page procedures.
#include "psgfx/psgfx.h"
#include "psi/idict.h"
#include "psi/iestack.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/isave.h"
#include "psi/iutil.h"

namespace {

// The current device's page device, or null.
qx_device *page_device(i_ctx_t *i_ctx_p)
{
    qx_device *dev = qm_currentdevice(igs);
    return dev_proc(dev, get_page_device)(dev);
}

// - .currentshowpagecount <count> true | false
int zcurrentshowpagecount(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    qx_device *dev = page_device(i_ctx_p);
    if (dev == nullptr) {
        push(1);
        make_false(op);
        return 0;
    }
    push(2);
    make_int(op - 1, dev->ShowpageCount);
    make_true(op);
    return 0;
}

// - .currentpagedevice <dict|null> <bool>
int zcurrentpagedevice(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    const bool is_page = page_device(i_ctx_p) != nullptr;
    push(2);
    if (is_page)
        op[-1] = istate->pagedevice;
    else
        make_null(op - 1);
    make_bool(op, is_page);
    return 0;
}

// <dict|null> .setpagedevice -
int zsetpagedevice(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    if (r_has_type(op, t_dictionary)) {
        if (!r_has_attr(&op->value.pdict->values, a_read))
            qm_return_error(qm_error_invalidaccess);
        // Read-only from now on: the state owns this dictionary.
        r_clear_attrs(&op->value.pdict->values, a_write);
    } else if (!r_has_type(op, t_null)) {
        return check_type_failed(op);
    }
    istate->pagedevice = *op;
    pop(1);
    return 0;
}

// - .callinstall -
int zcallinstall(i_ctx_t *i_ctx_p)
{
    qx_device *dev = page_device(i_ctx_p);
    if (dev == nullptr)
        return 0;
    return dev->page_procs.install(dev, igs);
}

// <showpage_count> .callbeginpage -
int zcallbeginpage(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_int(*op);
    qx_device *dev = page_device(i_ctx_p);
    if (dev != nullptr) {
        const int code = dev->page_procs.begin_page(dev, igs);
        if (code < 0)
            return code;
    }
    pop(1);
    return 0;
}

// <showpage_count> <reason> .callendpage <bool>
int zcallendpage(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_int(op[-1]);
    check_int(*op);
    qx_device *dev = page_device(i_ctx_p);
    int answer;
    if (dev != nullptr) {
        answer = dev->page_procs.end_page(dev, int(op->value.intval), igs);
        if (answer < 0)
            return answer;
        if (answer > 1)
            qm_return_error(qm_error_rangecheck);
    } else {
        answer = op->value.intval != QX_END_PAGE_DEACTIVATION;
    }
    make_bool(op - 1, answer != 0);
    pop(1);
    return 0;
}

// ---- Saving and restoring with the page device ----

// Hands the operator over to the PostScript procedure of that name (looked
// up in the dictionary stack), with the operands left where they are.
int push_callout(i_ctx_t *i_ctx_p, const char *callout_name)
{
    check_estack(1);
    ref name;
    const int code = names_enter_string(the_name_table(imemory), callout_name, &name);
    if (code < 0)
        return code;
    ++esp;
    *esp = name;
    r_set_attrs(esp, a_executable);
    return o_push_estack;
}

// A saving operator must first build the page-device dictionary when the
// current device is a page device whose dictionary is not built yet.
bool save_page_device(i_ctx_t *i_ctx_p)
{
    return r_has_type(&istate->pagedevice, t_null) && page_device(i_ctx_p) != nullptr;
}

// Whether going from the current state to pgs_old crosses a change of page
// device that PostScript must handle. .LockSafetyParams is left as it is:
// the re-installation puts the restored parameters with the lock on, so
// no restore can lower it.
bool restore_page_device(i_ctx_t *i_ctx_p, const qm_state *pgs_old)
{
    const qm_state *pgs_new = igs;
    qx_device *dev_new = qm_currentdevice(pgs_new);
    qx_device *dev_old = qm_currentdevice(pgs_old);
    const bool same =
        obj_eq(imemory, &istate_of(pgs_old)->pagedevice, &istate_of(pgs_new)->pagedevice);
    if (dev_proc(dev_new, get_page_device)(dev_new) == nullptr)
        return false;
    if (dev_old == dev_new)
        return !same;
    if (dev_proc(dev_old, get_page_device)(dev_old) == nullptr)
        return false;
    return !same;
}

// A saving operator: the callout while the page-device dictionary is not
// built, else the Level 1 work.
int save_or_callout(i_ctx_t *i_ctx_p, const char *callout, op_proc_t level1)
{
    if (save_page_device(i_ctx_p))
        return push_callout(i_ctx_p, callout);
    return level1(i_ctx_p);
}

int zgsave1(i_ctx_t *i_ctx_p) { return qm_gsave(igs); }

// - gsave -
int z2gsave(i_ctx_t *i_ctx_p) { return save_or_callout(i_ctx_p, "%gsavepagedevice", zgsave1); }
// - save <save>
int z2save(i_ctx_t *i_ctx_p)
{
    return save_or_callout(i_ctx_p, "%savepagedevice", language_operators().save);
}
// - gstate <gstate>
int z2gstate(i_ctx_t *i_ctx_p) { return save_or_callout(i_ctx_p, "%gstatepagedevice", zgstate); }
// <gstate> currentgstate <gstate>
int z2currentgstate(i_ctx_t *i_ctx_p)
{
    return save_or_callout(i_ctx_p, "%currentgstatepagedevice", zcurrentgstate);
}

// ... copy ...: the ordinary copy first; a gstate copy only when that
// refuses a structure operand.
int z2copy(i_ctx_t *i_ctx_p)
{
    const int code = language_operators().copy(i_ctx_p);
    if (code >= 0)
        return code;
    os_ptr op = osp;
    if (!r_has_type(op, t_struct) && !r_has_type(op, t_astruct))
        return code;
    return save_or_callout(i_ctx_p, "%copygstatepagedevice", zcopy_gstate);
}

// - grestore -
int z2grestore(i_ctx_t *i_ctx_p)
{
    const qm_state *saved = qm_state_saved(igs);
    if (saved != nullptr && restore_page_device(i_ctx_p, saved))
        return push_callout(i_ctx_p, "%grestorepagedevice");
    return qm_grestore(igs);
}

// - grestoreall -
int z2grestoreall(i_ctx_t *i_ctx_p)
{
    for (;;) {
        const qm_state *saved = qm_state_saved(igs);
        if (saved == nullptr)
            return 0;
        if (restore_page_device(i_ctx_p, saved))
            return push_callout(i_ctx_p, "%grestoreallpagedevice");
        const bool more = qm_state_saved(saved) != nullptr;
        const int code = qm_grestore(igs);
        if (code < 0)
            return code;
        if (!more)
            return 0;
    }
}

// <save> restore -
int z2restore(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_save);
    // A save that is no longer active fails before any state is restored.
    if (op->value.saveid == 0 || alloc_find_save(idmemory, op->value.saveid) == nullptr)
        qm_return_error(qm_error_invalidrestore);
    // The states above the save's own level, one at a time.
    while (qm_state_saved(igs) != nullptr && qm_state_saved(qm_state_saved(igs)) != nullptr) {
        if (restore_page_device(i_ctx_p, qm_state_saved(igs)))
            return push_callout(i_ctx_p, "%restore1pagedevice");
        const int code = qm_grestore(igs);
        if (code < 0)
            return code;
    }
    const qm_state *saved = qm_state_saved(igs);
    if (saved != nullptr && restore_page_device(i_ctx_p, saved))
        return push_callout(i_ctx_p, "%restorepagedevice");
    return language_operators().restore(i_ctx_p);
}

// <gstate> setgstate -
int z2setgstate(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    const qm_state *target = gstate_object_state(i_ctx_p, op);
    if (target == nullptr)
        return check_type_failed(op);
    if (restore_page_device(i_ctx_p, target))
        return push_callout(i_ctx_p, "%setgstatepagedevice");
    return zsetgstate(i_ctx_p);
}

}  // namespace

extern const op_def zdevice2_l2_op_defs[] = {
    {"level2dict", nullptr},
    {"0.callinstall", zcallinstall},
    {"1.callbeginpage", zcallbeginpage},
    {"2.callendpage", zcallendpage},
    {"0.currentpagedevice", zcurrentpagedevice},
    {"0.currentshowpagecount", zcurrentshowpagecount},
    {"1.setpagedevice", zsetpagedevice},
    {"1copy", z2copy},
    {"0gsave", z2gsave},
    {"0save", z2save},
    {"0gstate", z2gstate},
    {"1currentgstate", z2currentgstate},
    {"0grestore", z2grestore},
    {"0grestoreall", z2grestoreall},
    {"1restore", z2restore},
    {"1setgstate", z2setgstate},
    {nullptr, nullptr},
};
