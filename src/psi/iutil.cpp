// Object utilities.
#include "psi/iutil.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/matrix.h"
#include "device/device_holder.h"
#include "font/font.h"
#include "psi/idict.h"
#include "psi/ifont.h"
#include "psi/iname.h"
#include "psi/iopdef.h"
#include "psi/isave.h"
#include "stream/filter_psse.h"

name_table *the_name_table(const qm_memory_t *mem)
{
    return static_cast<name_table *>(mem->lib_ctx->qm_name_table);
}

// ---- Copying -----------------------------------------------------------------

int refcpy_to_old(ref *paref, unsigned index, const ref *from, unsigned n, qm_dual_memory_t *dmem,
                  client_name_t cname)
{
    ref *to = paref->value.refs + index;
    int code = refs_check_space(from, n, r_space(paref));
    if (code < 0)
        return code;
    auto store = [&](unsigned i) -> int {
        if ((r_type_attrs(to + i) & dmem->test_mask) == 0) {
            int c = alloc_save_change(dmem, paref, reinterpret_cast<ref_packed *>(to + i), cname);
            if (c < 0)
                return c;
        }
        ref_assign(to + i, from + i);
        r_set_attrs(to + i, dmem->new_mask);
        return 0;
    };
    // Backwards when the destination starts inside the source range.
    if (from < to && to < from + n) {
        for (unsigned i = n; i-- > 0;)
            if ((code = store(i)) < 0)
                return code;
    } else {
        for (unsigned i = 0; i < n; ++i)
            if ((code = store(i)) < 0)
                return code;
    }
    return 0;
}

void refcpy_to_new(ref *to, const ref *from, unsigned n, qm_dual_memory_t *dmem)
{
    std::memmove(static_cast<void *>(to), from, n * sizeof(ref));
    for (unsigned i = 0; i < n; ++i)
        r_set_attrs(to + i, dmem->new_mask);
}

// ---- Elements ----------------------------------------------------------------------

void packed_get(const qm_memory_t *mem, const ref_packed *packed, ref *pref)
{
    const ref_packed elt = *packed;
    const unsigned value = elt & packed_value_mask;
    switch (elt >> r_packed_type_shift) {
    case pt_full_ref:
    case pt_full_ref + 1:
        std::memcpy(static_cast<void *>(pref), packed, sizeof(ref));
        return;
    case pt_executable_operator:
        op_index_ref(mem, value, pref);
        return;
    case pt_integer:
        make_int(pref, static_cast<int32_t>(value) + packed_min_intval);
        return;
    case pt_literal_name:
        names_index_ref(the_name_table(mem), value, pref);
        return;
    case pt_executable_name:
        names_index_ref(the_name_table(mem), value, pref);
        r_set_attrs(pref, a_executable);
        return;
    default:
        make_null(pref);
        return;
    }
}

int array_get(const qm_memory_t *mem, const ref *paref, long index, ref *pref)
{
    switch (r_type(paref)) {
    case t_array:
    case t_mixedarray:
    case t_shortarray:
        break;
    default:
        qm_return_error(qm_error_typecheck);
    }
    if (index < 0 || static_cast<unsigned long>(index) >= r_size(paref))
        qm_return_error(qm_error_rangecheck);
    switch (r_type(paref)) {
    case t_array:
        ref_assign(pref, paref->value.refs + index);
        break;
    case t_mixedarray: {
        const ref_packed *p = paref->value.packed;
        for (long i = 0; i < index; ++i)
            p = packed_next(p);
        packed_get(mem, p, pref);
        break;
    }
    default:
        packed_get(mem, paref->value.packed + index, pref);
        break;
    }
    return 0;
}

// ---- Equality ------------------------------------------------------------------------

namespace {

bool bytes_equal(const byte *a, unsigned alen, const byte *b, unsigned blen)
{
    return alen == blen && (alen == 0 || std::memcmp(a, b, alen) == 0);
}

bool name_eq_string(const qm_memory_t *mem, const ref *pname, const ref *pstr)
{
    const byte *chars;
    unsigned size;
    name_string_of(the_name_table(mem), pname, &chars, &size);
    return bytes_equal(chars, size, pstr->value.const_bytes, r_size(pstr));
}

bool obj_eq_with(const qm_memory_t *mem, const ref *a, const ref *b, bool ident);

namespace {

// Two fonts are equal when they share their base font; otherwise only Type 1
// and Type 3 fonts without a UniqueID (and with equal XUIDs, if any) can be,
// when their glyph procedures, Encoding and CharStrings (and, for Type 1, the
// Private dictionaries both have) are equal.
bool font_eq(const qm_memory_t *mem, const qm_font *fa, const qm_font *fb, bool ident)
{
    if (fa == nullptr || fb == nullptr)
        return fa == fb;
    fa = qm_font_root(fa);
    fb = qm_font_root(fb);
    if (fa == fb)
        return true;
    if (fa->FontType != fb->FontType ||
        (fa->FontType != ft_encrypted && fa->FontType != ft_user_defined))
        return false;
    const qm_uid *ua = &static_cast<const qm_font_base *>(fa)->UID;
    const qm_uid *ub = &static_cast<const qm_font_base *>(fb)->UID;
    auto is_unique_id = [](const qm_uid *u) { return u->id >= 0 && u->id <= 0xffffff; };
    if (is_unique_id(ua) || is_unique_id(ub))
        return false;
    if ((ua->id < 0 || ub->id < 0) && !uid_equal(ua, ub))
        return false;
    const font_data *da = pfont_data(fa);
    const font_data *db = pfont_data(fb);
    if (da == nullptr || db == nullptr)
        return false;
    if (!obj_eq_with(mem, &da->BuildChar, &db->BuildChar, ident) ||
        !obj_eq_with(mem, &da->BuildGlyph, &db->BuildGlyph, ident) ||
        !obj_eq_with(mem, &da->Encoding, &db->Encoding, ident) ||
        !obj_eq_with(mem, &da->CharStrings, &db->CharStrings, ident))
        return false;
    if (fa->FontType == ft_encrypted) {
        ref *pa = nullptr, *pb = nullptr;
        if (dict_find_string(&da->dict, "Private", &pa) > 0 &&
            dict_find_string(&db->dict, "Private", &pb) > 0 && !obj_eq_with(mem, pa, pb, ident))
            return false;
    }
    return true;
}

}  // namespace

bool obj_eq_with(const qm_memory_t *mem, const ref *a, const ref *b, bool ident)
{
    const unsigned ta = r_btype(a), tb = r_btype(b);
    if (ta != tb) {
        switch (ta) {
        case t_mixedarray:
        case t_shortarray:
            return (tb == t_mixedarray || tb == t_shortarray) && r_size(a) == 0 && r_size(b) == 0;
        case t_integer:
            return tb == t_real && static_cast<float>(a->value.intval) == b->value.realval;
        case t_real:
            return tb == t_integer && a->value.realval == static_cast<float>(b->value.intval);
        case t_name:
            return tb == t_string && name_eq_string(mem, a, b);
        case t_string:
            return tb == t_name && name_eq_string(mem, b, a);
        default:
            return false;
        }
    }
    switch (ta) {
    case t_invalid:
    case t_unused_array_:
        return false;
    case t_boolean:
        return a->value.boolval == b->value.boolval;
    case t_file:
        return a->value.pfile == b->value.pfile && r_size(a) == r_size(b);
    case t_array:
    case t_mixedarray:
    case t_shortarray:
        return r_size(a) == r_size(b) && (r_size(a) == 0 || a->value.packed == b->value.packed);
    case t_mark:
    case t_null:
        return true;
    case t_real:
        return a->value.realval == b->value.realval;
    case t_integer:
        return a->value.intval == b->value.intval;
    case t_string:
        if (ident)
            return r_size(a) == r_size(b) && a->value.const_bytes == b->value.const_bytes;
        return bytes_equal(a->value.const_bytes, r_size(a), b->value.const_bytes, r_size(b));
    case t_operator:
    case t_oparray:
        return op_index(a) == op_index(b);
    case t_fontID:
        return font_eq(mem, a->value.pfont, b->value.pfont, ident);
    case t_save:
        return a->value.saveid == b->value.saveid;
    case t_device:
        // Objects for one device; a prototype's objects have holders of their own.
        return a->value.pdevhold == b->value.pdevhold ||
               (qx_device_holder_device(a->value.pdevhold) != nullptr &&
                qx_device_holder_device(a->value.pdevhold) ==
                    qx_device_holder_device(b->value.pdevhold));
    default:
        return a->value.bits == b->value.bits;
    }
}

}  // namespace

bool obj_eq(const qm_memory_t *mem, const ref *a, const ref *b)
{
    return obj_eq_with(mem, a, b, false);
}

bool obj_ident_eq(const qm_memory_t *mem, const ref *a, const ref *b)
{
    return obj_eq_with(mem, a, b, true);
}

// ---- Text ----------------------------------------------------------------------------

int obj_string_data(const qm_memory_t *mem, const ref *op, const byte **pchars, unsigned *plen)
{
    switch (r_type(op)) {
    case t_name:
        name_string_of(the_name_table(mem), op, pchars, plen);
        return 0;
    case t_string:
        if (!r_has_attr(op, a_read))
            qm_return_error(qm_error_invalidaccess);
        *pchars = op->value.const_bytes;
        *plen = r_size(op);
        return 0;
    default:
        qm_return_error(qm_error_typecheck);
    }
}

namespace {

// The longest string that == prints whole in mode 1.
constexpr unsigned cvp_max_string = 200;

// Exponent rule: an exponent is written with its sign and at least two
// digits; a text without exponent and without '.' gets ".0".
void ensure_dot(char *buf, size_t size)
{
    char *e = std::strchr(buf, 'e');
    if (e != nullptr) {
        const int x = std::atoi(e + 1);
        std::snprintf(e + 1, size - static_cast<size_t>(e + 1 - buf), x < 0 ? "-%02d" : "+%02d",
                      x < 0 ? -x : x);
    } else if (std::strchr(buf, '.') == nullptr) {
        const size_t len = std::strlen(buf);
        if (len + 2 < size)
            std::memcpy(buf + len, ".0", 3);
    }
}

// Copies the text (data, size) from start_pos into the buffer.
int copy_text(const byte *data, unsigned size, byte *str, unsigned len, unsigned *prlen,
              unsigned start_pos, bool restart)
{
    if (size < start_pos)
        qm_return_error(qm_error_rangecheck);
    size -= start_pos;
    if (!restart && size > len)
        qm_return_error(qm_error_rangecheck);
    const unsigned n = size < len ? size : len;
    if (n > 0)  // an empty string or name may have no bytes at all
        std::memmove(str, data + start_pos, n);
    *prlen = n;
    return size > len ? 1 : 0;
}

// Text of a readable string in modes 1 and 2: "(" + the encoded bytes + ")",
// or in mode 1 beyond 200 bytes the first 200 and "...)".
int string_text(const ref *op, byte *str, unsigned len, unsigned *prlen, int full_print,
                unsigned start_pos, bool restart)
{
    const bool truncate = full_print == 1 && r_size(op) > cvp_max_string;
    const unsigned count = truncate ? cvp_max_string : r_size(op);
    const char *tail = truncate ? "...)" : ")";
    const unsigned tail_len = truncate ? 4 : 1;
    const byte *bytes = op->value.const_bytes;
    unsigned total = 1 + tail_len;
    byte form[4];
    for (unsigned i = 0; i < count; ++i)
        total += s_PSSE_encode_byte(bytes[i], form);
    if (total < start_pos)
        qm_return_error(qm_error_rangecheck);
    if (!restart && total - start_pos > len)
        qm_return_error(qm_error_rangecheck);
    // Walk the full text, keeping what lies at or after start_pos, until the
    // buffer is full.
    unsigned pos = 0, out = 0;
    auto emit = [&](const byte *p, unsigned n) {
        for (unsigned k = 0; k < n && out < len; ++k, ++pos)
            if (pos >= start_pos)
                str[out++] = p[k];
    };
    const byte open = '(';
    emit(&open, 1);
    for (unsigned i = 0; i < count && out < len; ++i) {
        const unsigned n = s_PSSE_encode_byte(bytes[i], form);
        if (pos + n <= start_pos)
            pos += n;
        else
            emit(form, n);
    }
    emit(reinterpret_cast<const byte *>(tail), tail_len);
    *prlen = out;
    return start_pos + out < total ? 1 : 0;
}

}  // namespace

int obj_cvp(const ref *op, byte *str, unsigned len, unsigned *prlen, int full_print,
            unsigned start_pos, const qm_memory_t *mem, bool restart)
{
    char buf[64];
    const byte *data = reinterpret_cast<const byte *>(buf);
    unsigned size = 0;
    const unsigned btype = r_btype(op);
    auto text = [&](const char *s) {
        data = reinterpret_cast<const byte *>(s);
        size = static_cast<unsigned>(std::strlen(s));
    };
    if (full_print != 0) {
        switch (btype) {
        case t_boolean:
        case t_integer:
            goto mode0;
        case t_real: {
            const float value = op->value.realval;
            std::snprintf(buf, sizeof(buf), "%g", value);
            float scanned = 0;
            if (std::sscanf(buf, "%f", &scanned) != 1 || scanned != value)
                std::snprintf(buf, sizeof(buf), "%.9g", value);
            ensure_dot(buf, sizeof(buf));
            text(buf);
            break;
        }
        case t_string:
            if (!r_has_attr(op, a_read)) {
                text("-string-");
                break;
            }
            return string_text(op, str, len, prlen, full_print, start_pos, restart);
        case t_name:
            if (!r_is_executable(op)) {
                // "/" then the characters.
                if (start_pos > 0)
                    return obj_cvp(op, str, len, prlen, 0, start_pos - 1, mem, restart);
                if (len < 1)
                    qm_return_error(qm_error_rangecheck);
                int code = obj_cvp(op, str + 1, len - 1, prlen, 0, 0, mem, restart);
                if (code < 0)
                    return code;
                str[0] = '/';
                ++*prlen;
                return code;
            }
            goto mode0;
        case t_null:
            text("null");
            break;
        case t_operator:
        case t_oparray: {
            unsigned n = 0;
            int code = obj_cvp(op, reinterpret_cast<byte *>(buf) + 2, sizeof(buf) - 4, &n, 0, 0,
                               mem, false);
            if (code < 0)
                return code;
            buf[0] = buf[1] = buf[n + 2] = buf[n + 3] = '-';
            size = n + 4;
            break;
        }
        case t_struct:
        case t_astruct: {
            if (r_space(op) == avm_foreign) {
                text("-foreign-struct-");
                break;
            }
            if (mem == nullptr) {
                text("-(struct)-");
                break;
            }
            const char *tname = qm_struct_type_name(qm_object_type(mem, op->value.pstruct));
            size_t n = std::strlen(tname);
            if (n > 4 && std::memcmp(tname + n - 4, "type", 4) == 0)
                n -= 4;
            if (n > 48)
                qm_return_error(qm_error_rangecheck);
            buf[0] = '-';
            std::memcpy(buf + 1, tname, n);
            buf[n + 1] = '-';
            size = static_cast<unsigned>(n + 2);
            break;
        }
        case t_dictionary:
            text("-dict-");
            break;
        case t_file:
            text("-file-");
            break;
        case t_array:
        case t_unused_array_:
            text("-array-");
            break;
        case t_mixedarray:
        case t_shortarray:
            text("-packedarray-");
            break;
        case t_fontID:
            text("-fontID-");
            break;
        case t_mark:
            text("-mark-");
            break;
        case t_save:
            text("-save-");
            break;
        case t_device:
            text("-device-");
            break;
        default:
            qm_return_error(qm_error_rangecheck);
        }
        return copy_text(data, size, str, len, prlen, start_pos, restart);
    }
mode0:
    switch (btype) {
    case t_boolean:
        text(op->value.boolval ? "true" : "false");
        break;
    case t_integer:
        std::snprintf(buf, sizeof(buf), "%d", op->value.intval);
        text(buf);
        break;
    case t_real:
        if (op->value.realval == 0.0001f)
            std::strcpy(buf, "0.0001");
        else
            std::snprintf(buf, sizeof(buf), "%g", op->value.realval);
        ensure_dot(buf, sizeof(buf));
        text(buf);
        break;
    case t_string:
    case t_name: {
        int code = obj_string_data(mem, op, &data, &size);
        if (code < 0)
            return code;
        break;
    }
    case t_operator: {
        const unsigned index = op_index(op);
        const op_def *def = index > 0 ? op_index_def(index) : nullptr;
        if (def != nullptr && def->proc == op->value.opproc) {
            text(op_def_name(def));
        } else {
            std::snprintf(
                buf, sizeof(buf), "@0x%lx",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(op->value.opproc)));
            text(buf);
        }
        break;
    }
    case t_oparray: {
        const unsigned index = op_index(op);
        const op_array_table *opt = get_op_array(mem, index);
        if (opt == nullptr || index < opt->base_index || index - opt->base_index >= opt->count) {
            text("--nostringval--");
            break;
        }
        const name_string_t *ns =
            names_index_string(the_name_table(mem), opt->nx_table[index - opt->base_index]);
        data = ns->string_bytes;
        size = ns->size();
        break;
    }
    default:
        text("--nostringval--");
        break;
    }
    return copy_text(data, size, str, len, prlen, start_pos, restart);
}

int obj_cvs(const qm_memory_t *mem, const ref *op, byte *str, unsigned len, unsigned *prlen,
            const byte **pchars)
{
    int code = obj_cvp(op, str, len, prlen, 0, 0, mem, false);
    if (code == qm_error_rangecheck) {
        if (pchars != nullptr && obj_string_data(mem, op, pchars, prlen) < 0)
            *pchars = nullptr;
        return code;
    }
    if (code >= 0 && pchars != nullptr)
        *pchars = str;
    return code;
}

int string_to_ref(const char *cstr, ref *pref, qm_memory_t *mem, client_name_t cname)
{
    const size_t n = std::strlen(cstr);
    if (n > 0xffff)
        qm_return_error(qm_error_limitcheck);
    ref s;
    int code = qm_alloc_string_ref(mem, &s, a_all, static_cast<unsigned>(n), cname);
    if (code < 0)
        return code;
    std::memcpy(s.value.bytes, cstr, n);
    ref_assign(pref, &s);
    return 0;
}

char *ref_to_string(const ref *pref, qm_memory_t *mem, client_name_t cname)
{
    const unsigned n = r_size(pref);
    byte *s = qm_alloc_bytes(mem, n + 1, cname);
    if (s == nullptr)
        return nullptr;
    if (n != 0)
        std::memcpy(s, pref->value.const_bytes, n);
    s[n] = 0;
    return reinterpret_cast<char *>(s);
}

// ---- Operand readers ---------------------------------------------------------------

int check_type_failed(const ref *op)
{
    if (r_has_type(op, t_invalid))
        qm_return_error(qm_error_stackunderflow);
    qm_return_error(qm_error_typecheck);
}

int check_proc_failed(const ref *op)
{
    if (r_is_array(op)) {
        if (r_is_executable(op))
            qm_return_error(qm_error_invalidaccess);
        qm_return_error(qm_error_typecheck);
    }
    return check_type_failed(op);
}

int num_params(const ref *op, int count, double *pval)
{
    int mask = 0;
    pval += count;
    while (--count >= 0) {
        mask <<= 1;
        switch (r_type(op)) {
        case t_real:
            *--pval = op->value.realval;
            break;
        case t_integer:
            *--pval = op->value.intval;
            ++mask;
            break;
        default:
            return check_type_failed(op);
        }
        --op;
    }
    return mask;
}

int float_params(const ref *op, int count, float *pval)
{
    pval += count;
    while (--count >= 0) {
        switch (r_type(op)) {
        case t_real:
            *--pval = op->value.realval;
            break;
        case t_integer:
            *--pval = static_cast<float>(op->value.intval);
            break;
        default:
            return check_type_failed(op);
        }
        --op;
    }
    return 0;
}

int real_param(const ref *op, double *pparam)
{
    switch (r_type(op)) {
    case t_integer:
        *pparam = op->value.intval;
        return 0;
    case t_real:
        *pparam = op->value.realval;
        return 0;
    default:
        return check_type_failed(op);
    }
}

int float_param(const ref *op, float *pparam)
{
    double d = 0;
    int code = real_param(op, &d);
    if (code >= 0)
        *pparam = static_cast<float>(d);
    return code;
}

int int_param(const ref *op, int max_value, int *pparam)
{
    if (!r_has_type(op, t_integer))
        return check_type_failed(op);
    if (op->value.intval < 0 || op->value.intval > max_value)
        qm_return_error(qm_error_rangecheck);
    *pparam = op->value.intval;
    return 0;
}

int process_float_array(const qm_memory_t *mem, const ref *parray, int count, float *pval)
{
    if (count < 0 || static_cast<unsigned>(count) > r_size(parray))
        qm_return_error(qm_error_rangecheck);
    // An empty array has no elements to point at.
    if (count == 0)
        return 0;
    if (r_has_type(parray, t_array))
        return float_params(parray->value.refs + count - 1, count, pval);
    // Packed arrays: expand 20 elements at a time.
    ref block[20];
    int done = 0;
    while (done < count) {
        const int n = count - done < 20 ? count - done : 20;
        for (int i = 0; i < n; ++i) {
            int code = array_get(mem, parray, done + i, &block[i]);
            if (code < 0)
                return code;
        }
        int code = float_params(block + n - 1, n, pval + done);
        if (code < 0)
            return code;
        done += n;
    }
    return 0;
}

int read_matrix(const qm_memory_t *mem, const ref *op, qm_matrix *pmat)
{
    if (!r_is_array(op) || r_has_type(op, t_unused_array_))
        return check_type_failed(op);
    if (!r_has_attr(op, a_read))
        qm_return_error(qm_error_invalidaccess);
    if (r_size(op) != 6)
        qm_return_error(qm_error_rangecheck);
    float v[6];
    int code = process_float_array(mem, op, 6, v);
    if (code < 0)
        return code;
    pmat->xx = v[0];
    pmat->xy = v[1];
    pmat->yx = v[2];
    pmat->yy = v[3];
    pmat->tx = v[4];
    pmat->ty = v[5];
    return 0;
}

int write_matrix_in(ref *op, const qm_matrix *pmat, qm_dual_memory_t *dmem, qm_memory_t *mem)
{
    if (!r_has_type(op, t_array))
        return check_type_failed(op);
    if (!r_has_attr(op, a_write))
        qm_return_error(qm_error_invalidaccess);
    if (r_size(op) != 6)
        qm_return_error(qm_error_rangecheck);
    const float v[6] = {pmat->xx, pmat->xy, pmat->yx, pmat->yy, pmat->tx, pmat->ty};
    ref *elts = op->value.refs;
    for (unsigned i = 0; i < 6; ++i) {
        ref *slot = elts + i;
        unsigned new_mask;
        if (dmem != nullptr) {
            if ((r_type_attrs(slot) & dmem->test_mask) == 0) {
                int code = alloc_save_change(dmem, op, reinterpret_cast<ref_packed *>(slot),
                                             "write_matrix");
                if (code < 0)
                    return code;
            }
            new_mask = dmem->new_mask;
        } else {
            new_mask = imemory_new_mask_of(mem);
        }
        make_real(slot, v[i]);
        r_set_attrs(slot, new_mask);
    }
    return 0;
}
