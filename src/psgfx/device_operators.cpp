// Device operators: naming, copying and selecting devices, reading and
// writing their parameters, transmitting pages, reading pixels back and
// making word-oriented image devices.
#include <cstring>

#include "color/icc_profile.h"
#include "device/device_holder.h"
#include "device/get_bits.h"
#include "device/image_device.h"
#include "psgfx/psgfx.h"
#include "psi/idebug.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/iparam.h"
#include "psi/istack.h"
#include "psi/iutil.h"

namespace {

// A device operand with the given access (typecheck, invalidaccess); a
// device that no longer exists (a cache device or pattern accumulator kept
// past its character or tile) is invalidaccess too.
int device_with_access(const ref *op, unsigned access, qx_device **pdev)
{
    if (!r_has_type(op, t_device))
        return check_type_failed(op);
    if (!r_has_attr(op, access))
        qm_return_error(qm_error_invalidaccess);
    qx_device *dev = qx_device_holder_device(op->value.pdevhold);
    if (dev == nullptr)
        qm_return_error(qm_error_invalidaccess);
    *pdev = dev;
    return 0;
}

int readable_device(const ref *op, qx_device **pdev)
{
    return device_with_access(op, a_read, pdev);
}
int writable_device(const ref *op, qx_device **pdev)
{
    return device_with_access(op, a_write, pdev);
}

// A device object for dev with the given access, through the device's holder.
// A new device's holder is made in the current VM (restore frees it with the
// device); an existing device's in global VM, so that an object for the
// current device stays valid across save and restore, as the device does.
// The holder counts a reference: with adopt it takes over the one the caller
// has. VMerror leaves r alone.
int make_device_ref(i_ctx_t *i_ctx_p, ref *r, unsigned access, qx_device *dev, bool adopt)
{
    qx_device_holder *h = dev->memory != nullptr ? qx_device_current_holder(dev) : nullptr;
    if (h == nullptr) {
        qm_ref_memory *hmem = adopt ? iimemory : iimemory_global;
        auto *mem = static_cast<qm_memory_t *>(hmem);
        // An instance points back to its holder, which must not move; a
        // prototype's holders are its objects' alone.
        h = static_cast<qx_device_holder *>(
            dev->memory != nullptr
                ? qm_alloc_struct_immovable(mem, &st_device_holder, "make_device_ref")
                : qm_alloc_struct(mem, &st_device_holder, "make_device_ref"));
        if (h == nullptr)
            qm_return_error(qm_error_VMerror);
        qx_device_attach_holder(dev, h, true, adopt, imemory_space(hmem));
    } else if (adopt) {
        rc_decrement(dev, "make_device_ref");
    }
    make_ta(r, t_device, h->space | access);
    r->value.pdevhold = h;
    return 0;
}

// A device made for a job lives outside the collected VM, held by counts
// alone (its objects' holder, the states it is current in), so that the
// collector never frees a device a state still draws on.
qm_memory_t *device_memory(i_ctx_t *i_ctx_p)
{
    return imemory->non_gc_memory != nullptr ? imemory->non_gc_memory : imemory;
}

// The reference a new device was made with passes to its holder; a device
// that cannot have one is freed.
int adopt_new_device(i_ctx_t *i_ctx_p, ref *r, qx_device *dev)
{
    dev->retained = false;
    const int code = make_device_ref(i_ctx_p, r, a_all, dev, true);
    if (code < 0)
        rc_decrement(dev, "adopt_new_device");
    return code;
}

// - currentdevice <device>
int zcurrentdevice(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    qx_device *dev = qm_currentdevice(igs);
    push(1);
    const int code = make_device_ref(i_ctx_p, op, a_all, dev, false);
    if (code < 0)
        pop(1);
    return code;
}

// <device> .devicename <string>
int zdevicename(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    qx_device *dev = nullptr;
    const int code = readable_device(op, &dev);
    if (code < 0)
        return code;
    const char *name = qm_devicename(dev);
    make_const_string(op, avm_foreign | a_readonly, unsigned(std::strlen(name)),
                      reinterpret_cast<const byte *>(name));
    return 0;
}

// <index> .getdevice <device>
int zgetdevice(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_int(*op);
    if (op->value.intval < 0)
        qm_return_error(qm_error_rangecheck);
    const qx_device *dev = qm_getdevice(op->value.intval);
    if (dev == nullptr)
        qm_return_error(qm_error_rangecheck);
    // Prototypes are read-only constant data.
    return make_device_ref(i_ctx_p, op, a_readonly, const_cast<qx_device *>(dev), false);
}

// - .getdefaultdevice <device>
int zgetdefaultdevice(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    const qx_device *dev = qm_getdefaultdevice();
    if (dev == nullptr)
        qm_return_error(qm_error_unknownerror);
    push(1);
    const int code = make_device_ref(i_ctx_p, op, a_readonly, const_cast<qx_device *>(dev), false);
    if (code < 0)
        pop(1);
    return code;
}

// <device> <keep_open> .copydevice2 <newdevice>
int zcopydevice2(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    qx_device *dev = nullptr;
    int code = readable_device(op - 1, &dev);
    if (code < 0)
        return code;
    bool keep_open = false;
    if ((code = bool_param(op, &keep_open)) < 0)
        return code;
    qx_device *new_dev = nullptr;
    if ((code = qm_copydevice2(&new_dev, dev, keep_open, device_memory(i_ctx_p))) < 0)
        return code;
    if ((code = adopt_new_device(i_ctx_p, op - 1, new_dev)) < 0)
        return code;
    pop(1);
    return 0;
}

// <device> .setdevice <eraseflag>
int zsetdevice(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    qx_device *dev = nullptr;
    int code = writable_device(op, &dev);
    if (code < 0)
        return code;
    qx_device *cur = qm_currentdevice(igs);
    if (cur->LockSafetyParams && dev != cur)
        qm_return_error(qm_error_invalidaccess);
    // The device's output profile, from its OutputICCProfile or the default.
    if ((code = qmicc_init_device_profile(igs, dev)) < 0)
        return code;
    if ((code = qm_setdevice_no_erase(igs, dev)) < 0)
        return code;
    make_bool(op, code != 0);
    make_null(&istate->pagedevice);
    return 0;
}

// - nulldevice -
int znulldevice(i_ctx_t *i_ctx_p)
{
    // The null device taking a locked device's place is locked too, so
    // that it cannot become a way round the lock to another device.
    const bool locked = qm_currentdevice(igs)->LockSafetyParams;
    const int code = qm_nulldevice(igs);
    if (code < 0)
        return code;
    if (locked)
        qm_currentdevice(igs)->LockSafetyParams = true;
    make_null(&istate->pagedevice);
    return 0;
}

// - .doneshowpage -
int zdoneshowpage(i_ctx_t *i_ctx_p)
{
    qx_device *dev = qm_currentdevice(igs);
    qx_device *pdev = dev_proc(dev, get_page_device)(dev);
    if (pdev != nullptr)
        ++pdev->ShowpageCount;
    return 0;
}

// - flushpage -
int zflushpage(i_ctx_t *i_ctx_p) { return qm_flushpage(igs); }

// <num_copies> <flush> .outputpage -
int zoutputpage(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_int(op[-1]);
    bool flush = false;
    int code = bool_param(op, &flush);
    if (code < 0)
        return code;
    if (qm_debug_c(':'))
        errprintf(imemory, "Outputpage start\n");
    if ((code = qm_output_page(igs, op[-1].value.intval, flush)) < 0)
        return code;
    if (qm_debug_c(':'))
        errprintf(imemory, "Outputpage end\n");
    pop(2);
    return 0;
}

// <device> <dict|null> .getdeviceparams / .gethardwareparams <mark> <key> <value> ...
int get_device_params(i_ctx_t *i_ctx_p, bool is_hardware)
{
    os_ptr op = osp;
    qx_device *dev = nullptr;
    int code = readable_device(op - 1, &dev);
    if (code < 0)
        return code;
    if (!r_has_type(op, t_dictionary) && !r_has_type(op, t_null))
        return check_type_failed(op);
    ref rkeys = *op;
    pop(1);
    stack_param_list list;
    if ((code = stack_param_list_write(
             &list, &o_stack, r_has_type(&rkeys, t_null) ? nullptr : &rkeys, iimemory)) < 0) {
        push(1);
        *op = rkeys;
        return code;
    }
    code = qm_get_device_or_hw_params(dev, iparam_as_list(&list), is_hardware);
    if (code < 0) {
        ref_stack_pop(&o_stack, list.count * 2);
        op = osp;
        push(1);
        *op = rkeys;
        return code;
    }
    // The device's slot becomes the mark below the pairs.
    make_mark(ref_stack_index(&o_stack, long(list.count) * 2));
    return 0;
}

int zgetdeviceparams(i_ctx_t *i_ctx_p) { return get_device_params(i_ctx_p, false); }
int zgethardwareparams(i_ctx_t *i_ctx_p) { return get_device_params(i_ctx_p, true); }

// <device> <policies|null> <require_all> <mark> <key> <value> ... .putdeviceparams
//   <device> <eraseflag>
//   <device> <policies|null> <require_all> <mark> <key> <error> ...   (on failure)
int zputdeviceparams(i_ctx_t *i_ctx_p)
{
    const unsigned count = ref_stack_counttomark(&o_stack);
    if (count == 0)
        qm_return_error(qm_error_unmatchedmark);
    if (ref_stack_count(&o_stack) < count + 3)
        qm_return_error(qm_error_stackunderflow);
    ref *prequire_all = ref_stack_index(&o_stack, long(count));
    ref *ppolicies = ref_stack_index(&o_stack, long(count) + 1);
    ref *pdev = ref_stack_index(&o_stack, long(count) + 2);
    bool require_all = false;
    int code = bool_param(prequire_all, &require_all);
    if (code < 0)
        return code;
    qx_device *dev = nullptr;
    if ((code = writable_device(pdev, &dev)) < 0)
        return code;
    stack_param_list list;
    code = stack_param_list_read(&list, &o_stack, 0, ppolicies, require_all, iimemory);
    if (code < 0)
        return code;
    const int old_width = dev->width, old_height = dev->height;
    code = qm_putdeviceparams(dev, iparam_as_list(&list));
    // A changed OutputICCProfile or colour model takes its profile now.
    if (code >= 0) {
        const int pcode = qmicc_init_device_profile(igs, dev);
        if (pcode < 0)
            code = pcode;
    }
    // Collect the refused keys with their error names, in pair order.
    const unsigned npairs = list.count;
    unsigned nfailed = 0;
    for (unsigned i = 0; i < npairs; ++i) {
        const int r = list.results[i];
        if (r < 0) {
            ref *pk = ref_stack_index(&o_stack, long(2 * i + 1));
            ref key = *pk, err;
            if (qm_errorname(i_ctx_p, r, &err) < 0)
                make_null(&err);
            // Failed pairs gather at the bottom of the pair area, in order;
            // slot i is at or above the slots already written.
            ref *dk = ref_stack_index(&o_stack, long(2 * (npairs - 1 - nfailed) + 1));
            ref *dv = ref_stack_index(&o_stack, long(2 * (npairs - 1 - nfailed)));
            *dk = key;
            *dv = err;
            ++nfailed;
        }
    }
    iparam_list_release(&list);
    if (code < 0) {
        // Keep the failed pairs, which now lie just above the mark. They
        // were written from the topmost slot downward, so reverse them into
        // stack order (first failure nearest the mark).
        ref_stack_pop(&o_stack, 2 * (npairs - nfailed));
        for (unsigned a = 0, b = nfailed - 1; nfailed > 0 && a < b; ++a, --b) {
            ref *ka = ref_stack_index(&o_stack, long(2 * a + 1));
            ref *va = ref_stack_index(&o_stack, long(2 * a));
            ref *kb = ref_stack_index(&o_stack, long(2 * b + 1));
            ref *vb = ref_stack_index(&o_stack, long(2 * b));
            ref t = *ka;
            *ka = *kb;
            *kb = t;
            t = *va;
            *va = *vb;
            *vb = t;
        }
        return code;
    }
    bool erase = code > 0;
    if ((code > 0 || dev->width != old_width || dev->height != old_height) &&
        dev == qm_currentdevice(igs)) {
        const bool was_open = dev->is_open;
        const int scode = qm_setdevice_no_erase(igs, dev);
        if (scode < 0)
            return scode;
        erase = was_open ? true : scode != 0;
    }
    ref rdev = *pdev;
    ref_stack_pop(&o_stack, count + 1);
    os_ptr op = osp;
    op[-1] = rdev;
    make_bool(op, erase);
    make_null(&istate->pagedevice);
    return 0;
}

// <device> <x> <y> <width> <max_height> <alpha> <depth|null> <string>
//   .getbitsrect <height> <substring>
int zgetbitsrect(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(8);
    qx_device *dev = nullptr;
    int code = readable_device(op - 7, &dev);
    if (code < 0)
        return code;
    for (int i = 3; i <= 6; ++i)
        check_int(op[-i]);
    const long x = op[-6].value.intval, y = op[-5].value.intval;
    const long w = op[-4].value.intval, max_h = op[-3].value.intval;
    if (x < 0 || y < 0 || w < 0 || max_h < 0 || x + w > dev->width || y + max_h > dev->height)
        qm_return_error(qm_error_rangecheck);
    check_int(op[-2]);
    qx_get_bits_options_t options = QX_GB_PACKING_CHUNKY | QX_GB_RETURN_COPY | QX_GB_OFFSET_0 |
                                    QX_GB_RASTER_SPECIFIED | QX_GB_ALIGN_STANDARD;
    int ncomp = dev->color_info.num_components;
    switch (op[-2].value.intval) {
    case -1:
        options |= QX_GB_ALPHA_FIRST;
        ++ncomp;
        break;
    case 0:
        options |= QX_GB_ALPHA_NONE;
        break;
    case 1:
        options |= QX_GB_ALPHA_LAST;
        ++ncomp;
        break;
    default:
        qm_return_error(qm_error_rangecheck);
    }
    long depth = 0;
    if (r_has_type(op - 1, t_null)) {
        depth = dev->color_info.depth;
        options |= QX_GB_COLORS_NATIVE | QX_GB_DEPTH_ALL;
    } else {
        check_int(op[-1]);
        const long d = op[-1].value.intval;
        qx_get_bits_options_t dflag = 0;
        switch (d) {
        case 1:
            dflag = QX_GB_DEPTH_1;
            break;
        case 2:
            dflag = QX_GB_DEPTH_2;
            break;
        case 4:
            dflag = QX_GB_DEPTH_4;
            break;
        case 8:
            dflag = QX_GB_DEPTH_8;
            break;
        case 12:
            dflag = QX_GB_DEPTH_12;
            break;
        case 16:
            dflag = QX_GB_DEPTH_16;
            break;
        default:
            qm_return_error(qm_error_rangecheck);
        }
        depth = d * ncomp;
        options |= QX_GB_COLORS_NATIVE | dflag;
    }
    if (w == 0)
        qm_return_error(qm_error_rangecheck);
    if (!r_has_type(op, t_string))
        return check_type_failed(op);
    if (!r_has_attr(op, a_write))
        qm_return_error(qm_error_invalidaccess);
    const unsigned long raster = (unsigned long)(w * depth + 7) / 8;
    const unsigned long fit = r_size(op) / raster;
    const long h = (long)fit < max_h ? (long)fit : max_h;
    if (h == 0)
        qm_return_error(qm_error_rangecheck);
    // A closed device has no page to read.
    if (!dev->is_open)
        qm_return_error(qm_error_ioerror);
    qm_int_rect rect;
    rect.p.x = int(x);
    rect.p.y = int(y);
    rect.q.x = int(x + w);
    rect.q.y = int(y + h);
    qx_get_bits_params params{};
    params.options = options;
    params.data[0] = op->value.bytes;
    params.x_offset = 0;
    params.raster = uint(raster);
    if ((code = dev_proc(dev, get_bits_rectangle)(dev, &rect, &params, nullptr)) < 0)
        return code;
    make_int(op - 7, int(h));
    op[-6] = *op;
    r_set_size(op - 6, unsigned(raster * (unsigned long)h));
    pop(6);
    return 0;
}

// <matrix> <width> <height> <palette|depth|null> <word_oriented> makewordimagedevice
//   <device>
int zmakewordimagedevice(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(5);
    check_int(op[-3]);
    check_int(op[-2]);
    if (op[-3].value.intval < 0 || op[-2].value.intval < 0)
        qm_return_error(qm_error_rangecheck);
    bool word_oriented = false;
    int code = bool_param(op, &word_oriented);
    if (code < 0)
        return code;
    const byte *colors = nullptr;
    int num_colors = 0;
    const ref *ppal = op - 1;
    switch (r_type(ppal)) {
    case t_null:
        num_colors = -24;
        break;
    case t_integer:
        if (ppal->value.intval != 16 && ppal->value.intval != 24 && ppal->value.intval != 32)
            qm_return_error(qm_error_rangecheck);
        num_colors = -ppal->value.intval;
        break;
    case t_string:
        if (!r_has_attr(ppal, a_read))
            qm_return_error(qm_error_invalidaccess);
        if (r_size(ppal) > 3 * 256)
            qm_return_error(qm_error_rangecheck);
        colors = ppal->value.const_bytes;
        // The library takes the palette's byte count (3 for one colour).
        num_colors = int(r_size(ppal));
        break;
    default:
        return check_type_failed(ppal);
    }
    qm_matrix mat;
    if ((code = read_matrix(imemory, op - 4, &mat)) < 0)
        return code;
    qx_device *new_dev = nullptr;
    code = qm_makewordimagedevice(&new_dev, &mat, uint(op[-3].value.intval),
                                  uint(op[-2].value.intval), colors, num_colors, word_oriented,
                                  true, device_memory(i_ctx_p));
    if (code < 0)
        return code;
    if ((code = adopt_new_device(i_ctx_p, op - 4, new_dev)) < 0)
        return code;
    pop(4);
    return 0;
}

}  // namespace

extern const op_def zdevice_op_defs[] = {
    {"1.copydevice2", zcopydevice2},
    {"0currentdevice", zcurrentdevice},
    {"1.devicename", zdevicename},
    {"0.doneshowpage", zdoneshowpage},
    {"0flushpage", zflushpage},
    {"7.getbitsrect", zgetbitsrect},
    {"0.getdefaultdevice", zgetdefaultdevice},
    {"1.getdevice", zgetdevice},
    {"2.getdeviceparams", zgetdeviceparams},
    {"2.gethardwareparams", zgethardwareparams},
    {"5makewordimagedevice", zmakewordimagedevice},
    {"0nulldevice", znulldevice},
    {"2.outputpage", zoutputpage},
    {"3.putdeviceparams", zputdeviceparams},
    {"1.setdevice", zsetdevice},
    {nullptr, nullptr},
};
