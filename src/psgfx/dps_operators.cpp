// The smaller Display PostScript operators: the screen phase, the view
// clip and user names for binary encodings.
#include "base/memory_chunked.h"
#include "gfx/path.h"
#include "halftone/ht_order.h"
#include "image/image_client.h"
#include "image/image_type2.h"
#include "psgfx/psgfx.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/iutil.h"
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
    // The operands come off only once the phase is set, so an error return leaves all three on the
    // stack.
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
    push(1);
    // push(1) has moved op up one, so op - 1 is the slot that held select: x overwrites it and y
    // takes the new top.
    make_int(op - 1, phase.x);
    make_int(op, phase.y);
    return 0;
}

// These four take no operands and leave none, so the library's return code is passed straight back
// as the operator's result.
int zinitviewclip(i_ctx_t *i_ctx_p) { return qm_initviewclip(igs); }
int zviewclip(i_ctx_t *i_ctx_p) { return qm_viewclip(igs); }
int zeoviewclip(i_ctx_t *i_ctx_p) { return qm_eoviewclip(igs); }
int zviewclippath(i_ctx_t *i_ctx_p) { return qm_viewclippath(igs); }

// Keeps the user-name array of a local VM reachable: the slot lies in the
// allocator record, outside collected memory.
struct user_names_holder {
    qm_gc_root_t root;
    // The root is registered with the address of this field, so the holder has to stay allocated
    // for as long as the root is registered.
    void *pslot;
};

constexpr unsigned user_names_initial = 100;

// The size the array grows to for index.
unsigned user_names_grown(unsigned old_size, unsigned index)
{
    // With an old size of 100, index 100 needs 101 entries and doubling to 200 is enough; index
    // 500 needs 501, more than doubling gives, so the result is 1002. An index of 32767 or more
    // goes straight to 65535. The result is above index for every index defineusername accepts.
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
    // Each of the n elements is set here, since a null element is what marks an index as
    // undefined. With count 0, old is never read and may be null.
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
    // The highest index, 65534, needs 65535 entries, which is the largest size user_names_grown
    // returns.
    if (op[-1].value.intval < 0 || op[-1].value.intval > 65534)
        qm_return_error(qm_error_rangecheck);
    check_type(*op, t_name);
    const unsigned index = unsigned(op[-1].value.intval);
    qm_ref_memory *lmem = iimemory_local;
    qm_memory_t *stable = qm_memory_stable(lmem);
    ref *slot = reinterpret_cast<ref *>(&lmem->names_array);
    // Until the first definition in this VM the slot holds no array; the holder, the array and the
    // root are then set up together.
    if (!r_is_array(slot)) {
        auto *holder = reinterpret_cast<user_names_holder *>(
            qm_alloc_bytes(lmem->non_gc_memory, sizeof(user_names_holder), "defineusername"));
        if (holder == nullptr)
            qm_return_error(qm_error_VMerror);
        ref fresh;
        int code =
            user_names_alloc(stable, &fresh, user_names_initial, nullptr, 0, "defineusername");
        if (code >= 0) {
            // The slot is filled in only after the root is registered. On a failure the array and
            // the holder are freed and the slot is left as it was, so a later call starts again
            // from the beginning.
            holder->pslot = slot;
            code = qm_register_ref_root(static_cast<qm_memory_t *>(lmem), &holder->root,
                                        &holder->pslot, "defineusername");
            if (code < 0)
                qm_free_object(stable, fresh.value.refs, "defineusername");
        }
        if (code < 0) {
            qm_free_object(lmem->non_gc_memory, holder, "defineusername");
            return code;
        }
        ref_assign(slot, &fresh);
    }
    // A first definition can also need growth: index 150 finds the new array of 100 too small and
    // gets one of 200.
    const unsigned size = r_size(slot);
    if (index < size) {
        ref *elt = slot->value.refs + index;
        // An index is defined once: repeating the same name does nothing, while a different name
        // is refused with invalidaccess.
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
        // The old elements are already copied into grown, so the old array can go; if the
        // allocation failed, the return above left the slot and its array untouched.
        qm_free_object(stable, slot->value.refs, "defineusername(old)");
        ref_assign(grown.value.refs + index, op);
        ref_assign(slot, &grown);
    }
    pop(2);
    return 0;
}

// A float entry that must be present: rangecheck when it is missing.
int required_float(const ref *op, const char *key, float *pv)
{
    const int code = dict_float_param(op, key, 0.0f, pv);
    if (code < 0)
        return code;
    // The code 1 means the key was absent and the 0.0f default was stored, which is no usable
    // value here.
    if (code == 1)
        qm_return_error(qm_error_rangecheck);
    return 0;
}

// The path as a user path into *pupath (null when it is empty).
int unpainted_upath(i_ctx_t *i_ctx_p, qx_path *ppath, ref *pupath)
{
    if (qx_path_is_void(ppath)) {
        make_null(pupath);
        return 0;
    }
    // make_upath is given no path and works from the graphics state, so the path is put there
    // inside a gsave and the caller's own path comes back with the grestore.
    int code = qm_gsave(igs);
    if (code < 0)
        return code;
    code = qx_path_assign_preserve(igs->path, ppath);
    if (code >= 0)
        code = make_upath(i_ctx_p, pupath, false, false);
    const int rcode = qm_grestore(igs);
    // The grestore runs even after a failure, and its own error is reported only if nothing failed
    // earlier.
    return code < 0 ? code : rcode;
}

// dict .image2 -: an image of another graphics state's device pixels.
int zimage2(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_dictionary);
    if (!r_has_attr(&op->value.pdict->values, a_read))
        qm_return_error(qm_error_invalidaccess);
    qm_image2_t image;
    qm_image2_t_init(&image);
    ref *pv = nullptr;
    int code = 0;
    if (dict_find_string(op, "ImageMatrix", &pv) <= 0)
        qm_return_error(qm_error_typecheck);
    if ((code = read_matrix(imemory, pv, &image.ImageMatrix)) < 0)
        return code;
    // A missing DataSource is a wrong type like any other.
    ref *psource = nullptr;
    if (dict_find_string(op, "DataSource", &psource) <= 0)
        qm_return_error(qm_error_typecheck);
    if ((code = required_float(op, "XOrigin", &image.XOrigin)) < 0 ||
        (code = required_float(op, "YOrigin", &image.YOrigin)) < 0 ||
        (code = required_float(op, "Width", &image.Width)) < 0 ||
        (code = required_float(op, "Height", &image.Height)) < 0)
        return code;
    // Written as a negated comparison so that a NaN is refused along with zero and negative sizes.
    if (!(image.Width > 0) || !(image.Height > 0))
        qm_return_error(qm_error_rangecheck);
    if ((code = dict_bool_param(op, "PixelCopy", false, &image.PixelCopy)) < 0)
        return code;
    image.DataSource = gstate_object_state(i_ctx_p, psource);
    if (image.DataSource == nullptr)
        return check_type_failed(psource);
    ref *punpainted = nullptr;
    if (dict_find_string(op, "UnpaintedPath", &punpainted) > 0) {
        // The result is stored back into this dictionary, so write access is checked before
        // anything is drawn. Only the presence of the key asks for the path; its value is not
        // looked at.
        if (!r_has_attr(&op->value.pdict->values, a_write))
            qm_return_error(qm_error_invalidaccess);
        image.UnpaintedPath = qx_path_alloc(igs->memory, ".image2 UnpaintedPath");
        if (image.UnpaintedPath == nullptr)
            qm_return_error(qm_error_VMerror);
    }
    qx_image_enum_common_t *pie = nullptr;
    code = qm_image_begin_typed(&image, igs, false, &pie);
    if (pie != nullptr) {
        // Every type-2 image is complete when begun; an enumerator left over
        // is ended without drawing.
        qx_image_end(pie, false);
    }
    // No return lies between the path's allocation and this block, so the path is freed whether
    // the image succeeded or not. The dictionary entry is replaced only after success, with null
    // if the path is empty.
    if (image.UnpaintedPath != nullptr) {
        if (code >= 0) {
            ref upath;
            code = unpainted_upath(i_ctx_p, image.UnpaintedPath, &upath);
            if (code >= 0)
                code = dict_put_string(op, "UnpaintedPath", &upath, &i_ctx_p->dict_stack);
        }
        qx_path_free(image.UnpaintedPath, ".image2 UnpaintedPath");
    }
    if (code < 0)
        return code;
    pop(1);
    return 0;
}

}  // namespace

// The digit that starts each name is the number of operands the operator takes, such as 3 for
// .setscreenphase. The functions read below op without counting operands themselves, so digit and
// code must change together.
extern const op_def zdps_op_defs[] = {
    {"1.image2", zimage2},
    {"1.currentscreenphase", zcurrentscreenphase},
    {"3.setscreenphase", zsetscreenphase},
    {"0eoviewclip", zeoviewclip},
    {"0initviewclip", zinitviewclip},
    {"0viewclip", zviewclip},
    {"0viewclippath", zviewclippath},
    {"2defineusername", zdefineusername},
    {nullptr, nullptr},
};
