// The smaller Display PostScript operators: the screen phase, the view
// clip and user names for binary encodings.
#include "base/memory_chunked.h"
#include "halftone/ht_order.h"
#include "psgfx/zgfx.h"
#include "psi/ivm.h"

namespace {

// - .setscreenphase: select x y -> ; select -1 sets every selection.
int zsetscreenphase(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_int(op[-2]);
    check_int(op[-1]);
    check_int(*op);
    const int32_t select = op[-2].value.intval;
    if (select < -1 || select > 1)
        qm_return_error(qm_error_rangecheck);
    int code = qm_setscreenphase(igs, op[-1].value.intval, op->value.intval, select);
    if (code < 0)
        return code;
    // The operands are popped only after success, so an error leaves them on the stack.
    pop(3);
    return 0;
}

// select .currentscreenphase x y
int zcurrentscreenphase(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_int(*op);
    const int32_t select = op->value.intval;
    if (select < -1 || select > 1)
        qm_return_error(qm_error_rangecheck);
    qm_int_point phase;
    int code = qm_currentscreenphase(igs, &phase, select);
    if (code < 0)
        return code;
    // The pushed slot takes y, while x overwrites the select operand. The phase is fetched first,
    // so a failure leaves the stack as it was.
    push(1);
    make_int(op - 1, phase.x);
    make_int(op, phase.y);
    return 0;
}

int zinitviewclip(i_ctx_t *i_ctx_p) { return qm_initviewclip(igs); }
int zviewclip(i_ctx_t *i_ctx_p) { return qm_viewclip(igs); }
int zeoviewclip(i_ctx_t *i_ctx_p) { return qm_eoviewclip(igs); }
int zviewclippath(i_ctx_t *i_ctx_p) { return qm_viewclippath(igs); }

// Keeps the user-name array of a local VM reachable: the slot lies in the
// allocator record, outside collected memory.
struct user_names_holder {
    // The root refers to pslot, and pslot to the array's slot rather than to the array. Growing
    // the array therefore needs no new registration, but the holder must stay allocated as long as
    // the root is registered.
    qm_gc_root_t root;
    void *pslot;
};

constexpr unsigned user_names_initial = 100;

// The size the array grows to for index.
unsigned user_names_grown(unsigned old_size, unsigned index)
{
    // The result is always greater than index. From 100 entries, index 100 needs 101 and doubles
    // the old size to 200, while index 250 needs 251 and gets 502. A need above 32767 goes
    // straight to 65535, enough for the highest index accepted, 65534.
    unsigned size = index + 1 < user_names_initial ? user_names_initial : index + 1;
    if (size > 32767)
        return 65535;
    if (size / 2 < old_size)
        return old_size >= 32768 ? 65535 : old_size * 2;
    return size * 2;
}

// Allocates n nulls in the stable local VM, the first count copied from old.
int user_names_alloc(qm_memory_t *stable, ref *pnew, unsigned n, const ref *old, unsigned count,
                     client_name_t cname)
{
    int code = qm_alloc_ref_array(stable, pnew, a_all, n, cname);
    if (code < 0)
        return code;
    // Every element is set, as a null marks an index that is still free. The old array is only
    // read; freeing it is left to the caller.
    for (unsigned i = 0; i < n; ++i) {
        if (i < count)
            ref_assign(pnew->value.refs + i, old->value.refs + i);
        else
            make_null(pnew->value.refs + i);
    }
    return 0;
}

// index name defineusername -
int zdefineusername(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_int(op[-1]);
    // The range is checked on the signed value, before the conversion to unsigned could turn a
    // negative index into a huge one.
    if (op[-1].value.intval < 0 || op[-1].value.intval > 65534)
        qm_return_error(qm_error_rangecheck);
    check_type(*op, t_name);
    const unsigned index = unsigned(op[-1].value.intval);
    qm_ref_memory *lmem = iimemory_local;
    qm_memory_t *stable = qm_memory_stable(lmem);
    ref *slot = reinterpret_cast<ref *>(&lmem->names_array);
    // The array is created at the first definition. It always starts with 100 entries, so a first
    // index of 300 goes on to the growth branch below in the same call and ends with 602.
    if (!r_is_array(slot)) {
        auto *holder = reinterpret_cast<user_names_holder *>(
            qm_alloc_bytes(lmem->non_gc_memory, sizeof(user_names_holder), "defineusername"));
        if (holder == nullptr)
            qm_return_error(qm_error_VMerror);
        ref fresh;
        int code = user_names_alloc(stable, &fresh, user_names_initial, nullptr, 0, "defineusername");
        if (code >= 0) {
            holder->pslot = slot;
            code = qm_register_ref_root(static_cast<qm_memory_t *>(lmem), &holder->root, &holder->pslot,
                                        "defineusername");
            if (code < 0)
                qm_free_object(stable, fresh.value.refs, "defineusername");
        }
        if (code < 0) {
            qm_free_object(lmem->non_gc_memory, holder, "defineusername");
            return code;
        }
        // The slot is filled only once the root is registered, so a failure above leaves it
        // without an array and the next call starts afresh.
        ref_assign(slot, &fresh);
    }
    const unsigned size = r_size(slot);
    if (index < size) {
        ref *elt = slot->value.refs + index;
        // An index is bound once: repeating the same name succeeds and changes nothing, while a
        // different name is refused with invalidaccess.
        if (r_has_type(elt, t_null))
            ref_assign(elt, op);
        else if (!(r_has_type(elt, t_name) && elt->value.pname == op->value.pname))
            qm_return_error(qm_error_invalidaccess);
    } else {
        ref grown;
        int code = user_names_alloc(stable, &grown, user_names_grown(size, index), slot, size,
                                    "defineusername(new)");
        if (code < 0)
            return code;
        // The old array is freed only after its elements have been copied, so a failed allocation
        // leaves the existing names in place. The slot is redirected just below with no allocation
        // in between.
        qm_free_object(stable, slot->value.refs, "defineusername(old)");
        ref_assign(grown.value.refs + index, op);
        ref_assign(slot, &grown);
    }
    pop(2);
    return 0;
}

}  // namespace

extern const op_def zdps_op_defs[] = {
    {"1.currentscreenphase", zcurrentscreenphase},
    {"3.setscreenphase", zsetscreenphase},
    {"0eoviewclip", zeoviewclip},
    {"0initviewclip", zinitviewclip},
    {"0viewclip", zviewclip},
    {"0viewclippath", zviewclippath},
    {"2defineusername", zdefineusername},
    {nullptr, nullptr},
};
