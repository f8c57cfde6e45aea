// Page-device operators: the page-device dictionary kept in the graphics
// state and the calls into the page device's install, begin_page and
// end_page procedures.
#include "psgfx/zgfx.h"
#include "psi/idict.h"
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

}  // namespace

// STAND-IN: the Level 2 gsave, save, gstate, currentgstate, copy, grestore,
// grestoreall, restore and setgstate that hand over to the page-device
// callouts join this table with the page-device start-up file (its
// "%gsavepagedevice" and the other callout procedures).
extern const op_def zdevice2_l2_op_defs[] = {
    {"level2dict", nullptr},
    {"0.callinstall", zcallinstall},
    {"1.callbeginpage", zcallbeginpage},
    {"2.callendpage", zcallendpage},
    {"0.currentpagedevice", zcurrentpagedevice},
    {"0.currentshowpagecount", zcurrentshowpagecount},
    {"1.setpagedevice", zsetpagedevice},
    {nullptr, nullptr},
};
