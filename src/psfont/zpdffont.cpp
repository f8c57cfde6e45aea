// Operators of the PDF interpreter's fonts and text: .pdffontglobalcopy, a
// font dictionary of local VM copied whole into global VM, so that a font a
// document loads on one page stays usable on the pages after it (each page
// runs inside a save of local VM); .pdfsettextposition, the text matrix
// following the current point after a show.
#include <cstring>
#include <unordered_map>

#include "psfont/font_operators.h"
#include "psi/idict.h"
#include "psi/iname.h"
#include "psi/isave.h"
#include "psi/iutil.h"
#include "psi/ivm.h"

namespace {

// Copies local dictionaries, arrays and strings into global VM; anything
// of global, system or foreign VM, and every simple object, is shared as
// it is. An object that global VM cannot hold (a local file, packed array,
// structure or font) ends the copy. An object reached twice is copied once.
struct global_copier {
    i_ctx_t *i_ctx_p;
    qm_memory_t *gmem;
    std::unordered_map<const void *, ref> done;
    int depth = 0;

    static bool keeps(const ref *r)
    {
        switch (r_type(r)) {
        case t_dictionary:
        case t_array:
        case t_string:
        case t_mixedarray:
        case t_shortarray:
        case t_file:
        case t_struct:
        case t_astruct:
        case t_fontID:
        case t_save:
        case t_device:
            return r_space(r) != avm_local;
        default:
            return true;
        }
    }

    // Access and executable bits of from on to (whose space stays).
    static void copy_access(ref *to, const ref *from)
    {
        r_store_attrs(to, a_all | a_executable, r_type_attrs(from));
    }

    int copy(const ref *from, ref *to, bool top = false)
    {
        if (keeps(from)) {
            ref_assign(to, from);
            return 0;
        }
        if (++depth > 100) {  // a nesting no font has: refuse it
            --depth;
            return qm_error_limitcheck;
        }
        int code = copy_composite(from, to, top);
        --depth;
        return code;
    }

    int copy_composite(const ref *from, ref *to, bool top)
    {
        const void *key = nullptr;
        switch (r_type(from)) {
        case t_dictionary:
            key = from->value.pdict;
            break;
        case t_array:
            key = from->value.refs;
            break;
        case t_string:
            key = from->value.const_bytes;
            break;
        default:
            return qm_error_invalidaccess;
        }
        if (auto it = done.find(key); it != done.end() && (!r_has_type(from, t_string) ||
                                                           r_size(&it->second) == r_size(from))) {
            ref_assign(to, &it->second);
            copy_access(to, from);
            return 0;
        }
        ref made;
        int code = 0;
        switch (r_type(from)) {
        case t_string: {
            const unsigned n = r_size(from);
            if ((code = qm_alloc_string_ref(gmem, &made, a_all, n, "pdffontglobalcopy")) < 0)
                return code;
            if (n != 0)
                std::memcpy(made.value.bytes, from->value.const_bytes, n);
            copy_access(&made, from);
            done[key] = made;
            break;
        }
        case t_array: {
            const unsigned n = r_size(from);
            if ((code = qm_alloc_ref_array(gmem, &made, a_all, n, "pdffontglobalcopy")) < 0)
                return code;
            refset_null_new(made.value.refs, n, imemory_new_mask_of(gmem));
            copy_access(&made, from);
            done[key] = made;
            for (unsigned i = 0; i < n; i++) {
                ref elt;
                if ((code = copy(from->value.refs + i, &elt)) < 0)
                    return code;
                ref_assign_new_in(gmem, made.value.refs + i, &elt);
            }
            break;
        }
        default: {  // t_dictionary
            if ((code = dict_alloc(gmem, dict_maxlength(from), &made)) < 0)
                return code;
            done[key] = made;
            ref kv[2];
            for (int i = dict_next(from, dict_first(from), kv); i >= 0;
                 i = dict_next(from, i, kv)) {
                // The top dictionary's FID is the local font's; the copy
                // gets its own when it is made a font.
                if (top && r_has_type(&kv[0], t_name) && r_has_type(&kv[1], t_fontID)) {
                    ref s;
                    names_string_ref(the_name_table(imemory), &kv[0], &s);
                    if (r_size(&s) == 3 && std::memcmp(s.value.const_bytes, "FID", 3) == 0)
                        continue;
                }
                ref k, v;
                if ((code = copy(&kv[0], &k)) < 0 || (code = copy(&kv[1], &v)) < 0)
                    return code;
                if ((code = dict_put(&made, &k, &v, &i_ctx_p->dict_stack)) < 0)
                    return code;
            }
            // The top dictionary stays writable: it is still to be made a
            // font (its caller makes it read-only after, as it was).
            if (!top) {
                ref *body = dict_access_ref(&made);
                r_store_attrs(body, a_all, r_type_attrs(dict_access_ref(from)));
            }
            copy_access(&made, from);
            break;
        }
        }
        ref_assign(to, &made);
        return 0;
    }
};

}  // namespace

// <font> .pdffontglobalcopy <copy> true | <font> false: the font's
// dictionary copied into global VM without its FID, writable (a dictionary
// already in global VM is its own copy); false, the font left as it is,
// when some object in it cannot go to global VM. Nothing is defined or
// registered.
int zpdffontglobalcopy(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    check_type(*op, t_dictionary);
    if (!r_has_attr(dict_access_ref(op), a_read))
        qm_return_error(qm_error_invalidaccess);
    bool ok = r_space(op) != avm_local;
    ref result;
    ref_assign(&result, op);
    if (!ok) {
        global_copier c{i_ctx_p, reinterpret_cast<qm_memory_t *>(iimemory_global), {}, 0};
        const int code = c.copy(op, &result, true);
        if (code == qm_error_VMerror)
            return code;
        ok = code >= 0;
        if (!ok)
            ref_assign(&result, op);
    }
    push(1);
    ref_assign(op - 1, &result);
    make_bool(op, ok);
    return 0;
}

// <TextSaveMatrix> <TextRise> <TextMatrix> <TextTempMatrix> .pdfsettextposition -:
// after a show, the current point, taken back to the user space of BT and
// less the rise, becomes the text matrix's origin, and the CTM (also left
// in the temporary matrix) moves its origin to the current point. Without
// a current point nothing changes. Each step rounds to a real as the
// operators transform, itransform, dtransform, sub, put, currentmatrix and
// setmatrix would.
int zpdfsettextposition(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(4);
    ref *tsm = op - 3, *rise = op - 2, *tm = op - 1, *ttm = op;
    qm_point cp{};
    if (qm_currentpoint(igs, &cp) < 0) {
        pop(4);
        return 0;
    }
    double r;
    int code = real_param(rise, &r);
    if (code < 0)
        return code;
    if (!r_has_type(tm, t_array))
        return check_type_failed(tm);
    if (!r_has_attr(tm, a_write))
        qm_return_error(qm_error_invalidaccess);
    qm_matrix save_m, tm_m;
    if ((code = read_matrix(imemory, tsm, &save_m)) < 0 ||
        (code = read_matrix(imemory, tm, &tm_m)) < 0)
        return code;
    qm_point dev{}, user{};
    if ((code = qm_transform(igs, float(cp.x), float(cp.y), &dev)) < 0)
        return code;
    const float dx = float(dev.x), dy = float(dev.y);
    if ((code = qm_point_transform_inverse(dx, dy, &save_m, &user)) < 0)
        return code;
    float ux = float(user.x), uy = float(user.y);
    if (r != 0) {
        qm_point d{};
        if ((code = qm_distance_transform(0, r, &tm_m, &d)) < 0)
            return code;
        ux = float(double(ux) - double(float(d.x)));
        uy = float(double(uy) - double(float(d.y)));
    }
    ref v;
    make_real(&v, uy);
    if ((code = ref_assign_old(idmemory, tm, tm->value.refs + 5, &v, "put")) < 0)
        return code;
    make_real(&v, ux);
    if ((code = ref_assign_old(idmemory, tm, tm->value.refs + 4, &v, "put")) < 0)
        return code;
    qm_matrix ctm;
    if ((code = qm_currentmatrix(igs, &ctm)) < 0)
        return code;
    ctm.tx = dx;
    ctm.ty = dy;
    if ((code = write_matrix_in(ttm, &ctm, idmemory, imemory)) < 0)
        return code;
    if ((code = qm_setmatrix(igs, &ctm)) < 0)
        return code;
    pop(4);
    return 0;
}

// <TextSaveMatrix|null> <TextMatrix> <TextHScaling> <TextRise> .pdfsettextmatrix -:
// the CTM of text space: the saved matrix of BT (unless null), then the
// text matrix, the horizontal scaling (when not 1) and the rise (when not
// 0), as setmatrix, concat, scale and translate would set it.
int zpdfsettextmatrix(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(4);
    double hs, rise;
    int code;
    if ((code = real_param(op - 1, &hs)) < 0 || (code = real_param(op, &rise)) < 0)
        return code;
    qm_matrix m;
    if (!r_has_type(op - 3, t_null)) {
        if ((code = read_matrix(imemory, op - 3, &m)) < 0 || (code = qm_setmatrix(igs, &m)) < 0)
            return code;
    }
    if ((code = read_matrix(imemory, op - 2, &m)) < 0 || (code = qm_concat(igs, &m)) < 0)
        return code;
    if (hs != 1 && (code = qm_scale(igs, hs, 1)) < 0)
        return code;
    if (rise != 0 && (code = qm_translate(igs, 0, rise)) < 0)
        return code;
    pop(4);
    return 0;
}
