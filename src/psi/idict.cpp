// Dictionaries.
#include "psi/idict.h"

#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "psi/iname.h"
#include "psi/iutil.h"
#include "psi/ivm.h"

static_assert(sizeof(dict) == 5 * sizeof(ref), "a dictionary body is five refs");

namespace {

inline dict *pdict_of(const ref *pdref) { return pdref->value.pdict; }
inline bool auto_expand(const qm_memory_t *mem)
{
    return mem->lib_ctx != nullptr && mem->lib_ctx->dict_auto_expand;
}

// Refs holding the packed keys of a dictionary of capacity npairs: room for
// npairs + 1 keys, in whole refs.
inline unsigned packed_key_refs(unsigned npairs)
{
    return (npairs + packed_per_ref) / packed_per_ref;
}

// Truncation of a double to a 32-bit integer; out of range (or NaN) gives
// the most negative integer.
int32_t trunc_to_int32(double v)
{
    if (!(v >= -2147483648.0 && v < 2147483648.0))
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// The hash of a real: integral values hash like the equal integer.
uint32_t real_hash(float value)
{
    const double v = value;
    int e = 0;
    const double m = std::frexp(v, &e);
    const int32_t iv = (e < 32 || v == -2147483648.0) ? trunc_to_int32(v)
                                                      : trunc_to_int32(m * -2147483648.0);
    return static_cast<uint32_t>(iv);
}

// Hash of a key already turned from a string into a name; typecheck for null.
int key_hash(const ref *pkey, uint32_t *phash)
{
    switch (r_btype(pkey)) {
    case t_name:
        *phash = names_index(nullptr, pkey);
        return 0;
    case t_integer:
        *phash = static_cast<uint32_t>(pkey->value.intval) * 30503u;
        return 0;
    case t_real:
        *phash = real_hash(pkey->value.realval) * 30503u;
        return 0;
    case t_null:
        qm_return_error(qm_error_typecheck);
    default:
        *phash = r_btype(pkey) * 99u;
        return 0;
    }
}

inline unsigned start_slot(uint32_t hash, unsigned npairs)
{
    return npairs <= dict_max_non_huge ? (hash & (npairs - 1)) + 1 : hash % npairs + 1;
}

// A string key becomes a name (entered); an unreadable one is invalidaccess.
int key_as_name(const qm_memory_t *mem, const ref *pkey, ref *pkname, const ref **ppkey)
{
    if (!r_has_type(pkey, t_string)) {
        *ppkey = pkey;
        return 0;
    }
    if (!r_has_attr(pkey, a_read))
        qm_return_error(qm_error_invalidaccess);
    int code = names_from_string(the_name_table(mem), pkey, pkname);
    if (code < 0)
        return code;
    *ppkey = pkname;
    return 0;
}

int dict_create_unpacked_keys(unsigned asize, dict *pdict)
{
    qm_memory_t *mem = dict_memory(pdict);
    int code = qm_alloc_ref_array(mem, &pdict->keys, a_all, asize, "dict_create_unpacked_keys");
    if (code < 0)
        return code;
    const unsigned new_mask = imemory_new_mask_of(mem);
    r_set_attrs(&pdict->keys, new_mask);
    refset_null_new(pdict->keys.value.refs, asize, new_mask);
    r_set_attrs(pdict->keys.value.refs, a_executable);  // the wrap-around marker
    return 0;
}

// New empty contents for size entries: values, keys, count and maxlength.
int dict_create_contents(unsigned size, dict *pdict, bool pack)
{
    qm_memory_t *mem = dict_memory(pdict);
    const unsigned new_mask = imemory_new_mask_of(mem);
    const unsigned asize = dict_round_size_large(size == 0 ? 1 : size);
    if (asize == 0 || asize > dict_max_size)
        qm_return_error(qm_error_limitcheck);
    int code =
        qm_alloc_ref_array(mem, &pdict->values, a_all, asize + 1, "dict_create_contents(values)");
    if (code < 0)
        return code;
    r_set_attrs(&pdict->values, new_mask);
    refset_null_new(pdict->values.value.refs, asize + 1, new_mask);
    if (pack) {
        const unsigned nrefs = packed_key_refs(asize);
        ref arr;
        code = qm_alloc_ref_array(mem, &arr, a_all, nrefs, "dict_create_contents(packed keys)");
        if (code < 0) {
            qm_free_ref_array(mem, &pdict->values, "dict_create_contents(values)");
            return code;
        }
        auto *pkp = reinterpret_cast<ref_packed *>(arr.value.refs);
        for (unsigned i = 0; i < nrefs * packed_per_ref; ++i)
            pkp[i] = packed_key_empty;
        pkp[0] = packed_key_deleted;
        make_packed_array(&pdict->keys, t_shortarray, r_space(&arr) | a_all | new_mask, asize + 1,
                          pkp);
    } else {
        code = dict_create_unpacked_keys(asize + 1, pdict);
        if (code < 0) {
            qm_free_ref_array(mem, &pdict->values, "dict_create_contents(values)");
            return code;
        }
    }
    make_int(&pdict->count, 0);
    r_set_attrs(&pdict->count, new_mask);
    make_int(&pdict->maxlength, static_cast<int32_t>(size));
    r_set_attrs(&pdict->maxlength, new_mask);
    return 0;
}

// An integer into slot, keeping its attributes, marked with new_mask.
inline void set_int_new(ref *slot, int32_t v, unsigned new_mask)
{
    const unsigned attrs = r_type_attrs(slot) & 0xff;
    make_int(slot, v);
    r_set_attrs(slot, attrs | new_mask);
}

}  // namespace

unsigned dict_round_size_large(unsigned long size)
{
    if (size > dict_max_size)
        return 0;
    if (size > dict_max_non_huge)
        return static_cast<unsigned>(size);
    unsigned p = 1;
    while (p < size)
        p <<= 1;
    return p;
}

unsigned dict_round_size_small(unsigned long size)
{
    return size > dict_max_size ? 0 : static_cast<unsigned>(size);
}

int dict_alloc(qm_memory_t *mem, unsigned size, ref *pdref)
{
    ref arr;
    int code = qm_alloc_ref_array(mem, &arr, a_all, sizeof(dict) / sizeof(ref), "dict_alloc");
    if (code < 0)
        return code;
    auto *pdict = reinterpret_cast<dict *>(arr.value.refs);
    const unsigned new_mask = imemory_new_mask_of(mem);
    make_struct(&pdict->memory, avm_foreign | new_mask, mem);
    code = dict_create_contents(size, pdict, true);
    if (code < 0) {
        qm_free_ref_array(mem, &arr, "dict_alloc");
        return code;
    }
    make_dict_ref(pdref, r_space(&arr) | new_mask | a_all, pdict);
    return 0;
}

// ---- Lookup ------------------------------------------------------------------

namespace {

// dict_find for a name key, the usual case: the same probe over the same
// slots, without the string conversion and the hash dispatch of other keys.
// An unpacked slot is matched by its value (the name's cell) before its
// type is looked at, since most probed slots hold other names.
inline int find_name(dict *pdict, const ref *pkey, ref **ppvalue)
{
    const unsigned index = names_index(nullptr, pkey);
    const unsigned npairs = dict_capacity(pdict);
    const unsigned start = start_slot(index, npairs);
    ref *values = pdict->values.value.refs;
    int wrap = 0;
    long found_slot = -1;  // first deleted slot, or the empty slot that stopped the probe
    if (dict_is_packed(pdict)) {
        const ref_packed *kbot = pdict->keys.value.packed;
        // A name above 4095 has no packed form: the probe can only end absent.
        const ref_packed kpack = index <= packed_name_max_index ? packed_literal_name(index) : 0;
        for (const ref_packed *kp = kbot + start;; --kp) {
            const ref_packed k = *kp;
            if (k == kpack) {
                *ppvalue = values + (kp - kbot);
                return 1;
            }
            if (k == packed_key_empty) {
                if (found_slot < 0)
                    found_slot = kp - kbot;
                break;
            }
            if (k == packed_key_deleted) {
                if (kp == kbot) {
                    if (wrap++)
                        break;
                    kp = kbot + npairs + 1;
                } else if (found_slot < 0) {
                    found_slot = kp - kbot;
                }
            }
        }
    } else {
        ref *kbot = pdict->keys.value.refs;
        const uintptr_t *cell = pkey->value.pname;
        for (ref *kp = kbot + start;; --kp) {
            if (kp->value.pname == cell && r_has_type(kp, t_name)) {
                *ppvalue = values + (kp - kbot);
                return 1;
            }
            if (r_has_type(kp, t_null)) {
                if (!r_is_executable(kp)) {
                    if (found_slot < 0)
                        found_slot = kp - kbot;
                    break;
                }
                if (kp == kbot) {
                    if (wrap++)
                        break;
                    kp = kbot + npairs + 1;
                } else if (found_slot < 0) {
                    found_slot = kp - kbot;
                }
            }
        }
    }
    if (d_length(pdict) == d_maxlength(pdict) || found_slot < 0)
        qm_return_error(qm_error_dictfull);
    *ppvalue = values + found_slot;
    return 0;
}

// dict_find for any other key (a string becomes a name first). Out of line,
// so that the name probe needs no frame of its own.
[[gnu::noinline]] int find_other(dict *pdict, const ref *pkey, ref **ppvalue)
{
    const qm_memory_t *mem = dict_memory(pdict);
    ref kname;
    int code = key_as_name(mem, pkey, &kname, &pkey);
    if (code < 0)
        return code;
    // A string key has become its name: the name probe serves it.
    if (r_has_type(pkey, t_name))
        return find_name(pdict, pkey, ppvalue);
    uint32_t hash = 0;
    if ((code = key_hash(pkey, &hash)) < 0)
        return code;
    const unsigned npairs = dict_capacity(pdict);
    const unsigned start = start_slot(hash, npairs);
    ref *values = pdict->values.value.refs;
    int wrap = 0;
    long found_slot = -1;  // first deleted slot, or the empty slot that stopped the probe
    if (dict_is_packed(pdict)) {
        const ref_packed *kbot = pdict->keys.value.packed;
        // A packed dictionary's keys are all names: another key can only be
        // absent, and the probe finds where it would go.
        for (const ref_packed *kp = kbot + start;; --kp) {
            if (*kp == packed_key_empty) {
                if (found_slot < 0)
                    found_slot = kp - kbot;
                break;
            }
            if (*kp == packed_key_deleted) {
                if (kp == kbot) {
                    if (wrap++)
                        break;
                    kp = kbot + npairs + 1;
                } else if (found_slot < 0) {
                    found_slot = kp - kbot;
                }
            }
        }
    } else {
        ref *kbot = pdict->keys.value.refs;
        for (ref *kp = kbot + start;; --kp) {
            if (r_has_type(kp, t_null)) {
                if (!r_is_executable(kp)) {
                    if (found_slot < 0)
                        found_slot = kp - kbot;
                    break;
                }
                if (kp == kbot) {
                    if (wrap++)
                        break;
                    kp = kbot + npairs + 1;
                } else if (found_slot < 0) {
                    found_slot = kp - kbot;
                }
                continue;
            }
            if (obj_eq(mem, kp, pkey)) {
                *ppvalue = values + (kp - kbot);
                return 1;
            }
        }
    }
    if (d_length(pdict) == d_maxlength(pdict) || found_slot < 0)
        qm_return_error(qm_error_dictfull);
    *ppvalue = values + found_slot;
    return 0;
}

}  // namespace

int dict_find(const ref *pdref, const ref *pkey, ref **ppvalue)
{
    dict *pdict = pdict_of(pdref);
    if (r_has_type(pkey, t_name))
        return find_name(pdict, pkey, ppvalue);
    return find_other(pdict, pkey, ppvalue);
}

int dict_find_string(const ref *pdref, const char *kstr, ref **ppvalue)
{
    *ppvalue = nullptr;
    if (pdref == nullptr)
        return 0;
    ref kname;
    int code = names_ref(the_name_table(dict_memory(pdict_of(pdref))),
                         reinterpret_cast<const byte *>(kstr),
                         static_cast<unsigned>(std::strlen(kstr)), &kname, -1);
    if (code < 0)
        return qm_error_undefined;
    code = dict_find(pdref, &kname, ppvalue);
    if (code == qm_error_dictfull)
        return qm_error_undefined;
    return code;
}

// ---- Insertion and removal ------------------------------------------------------

int dict_put(ref *pdref, const ref *pkey, const ref *pvalue, dict_stack_t *pds)
{
    dict *pdict = pdict_of(pdref);
    qm_memory_t *mem = dict_memory(pdict);
    const unsigned space = r_space(pdref);
    if (!r_space_ok(pvalue, space))
        qm_return_error(qm_error_invalidaccess);
    ref kname;
    int code = key_as_name(mem, pkey, &kname, &pkey);
    if (code < 0)
        return code;
    // An equal key already present never has a newer space, so refusing
    // here changes nothing that the store would have allowed.
    if (!r_space_ok(pkey, space))
        qm_return_error(qm_error_invalidaccess);
    ref *pvslot;
    for (;;) {
        code = dict_find(pdref, pkey, &pvslot);
        if (code == qm_error_dictfull) {
            if (!auto_expand(mem))
                return code;
            code = dict_grow(pdref, pds);
            if (code < 0)
                return code;
            continue;
        }
        if (code < 0)
            return code;
        if (code == 0 && dict_is_packed(pdict)) {
            if (!r_has_type(pkey, t_name) || names_index(nullptr, pkey) > packed_name_max_index) {
                code = dict_unpack(pdref, pds);
                if (code < 0)
                    return code;
                continue;
            }
        }
        break;
    }
    // The store marks every ref it writes with the allocator's new mask,
    // which no step below changes.
    const unsigned new_mask = imemory_new_mask_of(mem);
    int rcode = 0;
    if (code == 0) {
        const long index = pvslot - pdict->values.value.refs;
        if (dict_is_packed(pdict)) {
            auto *kp = const_cast<ref_packed *>(pdict->keys.value.packed) + index;
            if ((code = packed_save_in(mem, &pdict->keys, kp, "dict_put(key)")) < 0)
                return code;
            *kp = packed_literal_name(names_index(nullptr, pkey));
        } else {
            ref *kp = pdict->keys.value.refs + index;
            if ((code = ref_save_in(mem, pdref, kp, "dict_put(key)")) < 0)
                return code;
            ref_assign(kp, pkey);
            r_set_attrs(kp, new_mask);
        }
        if ((code = ref_save_in(mem, pdref, &pdict->count, "dict_put(count)")) < 0)
            return code;
        set_int_new(&pdict->count, pdict->count.value.intval + 1, new_mask);
        // Only the search of this name can change, and only when the
        // dictionary is (or was) on a stack.
        if (dict_was_stacked(pdict) && r_has_type(pkey, t_name))
            dstack_lookup_name_changed(pds != nullptr ? pds->lookup : nullptr, pkey->value.pname);
        if (r_has_type(pkey, t_name)) {
            // The first definition of a name, in a permanent dictionary, is
            // cached in its value cell; inside a save only when the restore
            // can find the cell again.
            uintptr_t *cell = pkey->value.pname;
            if (*cell == pv_no_defn && pds != nullptr && dstack_dict_is_permanent(pds, pdref) &&
                (new_mask == 0 || names_note_save_cell(the_name_table(mem), pkey)))
                *cell = reinterpret_cast<uintptr_t>(pvslot);
            else
                *cell = pv_other;
        }
        rcode = 1;
    }
    if ((code = ref_save_in(mem, pdref, pvslot, "dict_put(value)")) < 0)
        return code;
    ref_assign(pvslot, pvalue);
    r_set_attrs(pvslot, new_mask);
    return rcode;
}

int dict_put_string(ref *pdref, const char *kstr, const ref *pvalue, dict_stack_t *pds)
{
    ref kname;
    int code = names_enter_string(the_name_table(dict_memory(pdict_of(pdref))), kstr, &kname);
    if (code < 0)
        return code;
    return dict_put(pdref, &kname, pvalue, pds);
}

int dict_undef(ref *pdref, const ref *pkey)
{
    dict *pdict = pdict_of(pdref);
    qm_memory_t *mem = dict_memory(pdict);
    ref kname;
    int code = key_as_name(mem, pkey, &kname, &pkey);
    if (code < 0)
        return code;
    ref *pvslot;
    code = dict_find(pdref, pkey, &pvslot);
    if (code == 0 || code == qm_error_dictfull)
        qm_return_error(qm_error_undefined);
    if (code < 0)
        return code;
    const long index = pvslot - pdict->values.value.refs;
    const unsigned new_mask = imemory_new_mask_of(mem);
    if (dict_is_packed(pdict)) {
        auto *kbot = const_cast<ref_packed *>(pdict->keys.value.packed);
        ref_packed *kp = kbot + index;
        if ((code = packed_save_in(mem, &pdict->keys, kp, "dict_undef(key)")) < 0)
            return code;
        if (kp[-1] == packed_key_empty) {
            // The probe stops below this slot: it and the deleted slots
            // directly above it become empty.
            *kp = packed_key_empty;
            const unsigned npairs = dict_capacity(pdict);
            for (ref_packed *up = kp + 1; up <= kbot + npairs && *up == packed_key_deleted; ++up) {
                if ((code = packed_save_in(mem, &pdict->keys, up, "dict_undef(key)")) < 0)
                    return code;
                *up = packed_key_empty;
            }
        } else {
            *kp = packed_key_deleted;
        }
    } else {
        ref *kp = pdict->keys.value.refs + index;
        if ((code = ref_save_in(mem, pdref, kp, "dict_undef(key)")) < 0)
            return code;
        const bool below_empty = r_has_type(kp - 1, t_null) && !r_is_executable(kp - 1);
        make_null_new(kp, new_mask);
        if (!below_empty)
            r_set_attrs(kp, a_executable);
    }
    if ((code = ref_save_in(mem, pdref, &pdict->count, "dict_undef(count)")) < 0)
        return code;
    set_int_new(&pdict->count, pdict->count.value.intval - 1, new_mask);
    if (dict_was_stacked(pdict) && r_has_type(pkey, t_name))
        dstack_lookup_name_changed(nullptr, pkey->value.pname);
    // Inside a save the restore may bring the definition back: the cell
    // then no longer claims that the name is defined nowhere.
    // A userdict cell says nothing of other dictionaries.
    if (r_has_type(pkey, t_name) && pv_valid(*pkey->value.pname))
        *pkey->value.pname = new_mask == 0 ? pv_no_defn : pv_other;
    else if (r_has_type(pkey, t_name) && pv_is_stack(*pkey->value.pname))
        *pkey->value.pname = pv_other;
    if ((code = ref_save_in(mem, pdref, pvslot, "dict_undef(value)")) < 0)
        return code;
    make_null_new(pvslot, new_mask);
    return 0;
}

// ---- Sizes and enumeration -------------------------------------------------------

unsigned dict_length(const ref *pdref) { return d_length(pdict_of(pdref)); }
unsigned dict_maxlength(const ref *pdref) { return d_maxlength(pdict_of(pdref)); }
unsigned dict_max_index(const ref *pdref) { return dict_capacity(pdict_of(pdref)) - 1; }
int dict_first(const ref *pdref) { return static_cast<int>(dict_capacity(pdict_of(pdref)) + 1); }

namespace {

// Whether slot index holds an entry; its key is expanded into *pkey.
bool slot_entry(const dict *pdict, unsigned index, ref *pkey)
{
    if (dict_is_packed(pdict)) {
        const ref_packed *kp = pdict->keys.value.packed + index;
        if (!r_packed_is_name(kp))
            return false;
        packed_get(dict_memory(pdict), kp, pkey);
        return true;
    }
    const ref *kp = pdict->keys.value.refs + index;
    if (r_has_type(kp, t_null))
        return false;
    ref_assign(pkey, kp);
    return true;
}

}  // namespace

int dict_next(const ref *pdref, int index, ref *eltp)
{
    const dict *pdict = pdict_of(pdref);
    while (--index >= 0) {
        if (slot_entry(pdict, static_cast<unsigned>(index), &eltp[0])) {
            ref_assign(&eltp[1], pdict->values.value.refs + index);
            return index;
        }
    }
    return -1;
}

int dict_index_entry(const ref *pdref, int index, ref *eltp)
{
    const dict *pdict = pdict_of(pdref);
    if (index < 0 || static_cast<unsigned>(index) > dict_capacity(pdict) - 1)
        qm_return_error(qm_error_rangecheck);
    if (!slot_entry(pdict, static_cast<unsigned>(index) + 1, &eltp[0]))
        qm_return_error(qm_error_undefined);
    ref_assign(&eltp[1], pdict->values.value.refs + index + 1);
    return 0;
}

int dict_value_index(const ref *pdref, const ref *pvslot)
{
    return static_cast<int>(pvslot - pdict_of(pdref)->values.value.refs) - 1;
}

// ---- Copying, resizing, growing, unpacking ---------------------------------------

int dict_copy_entries(const ref *pdrfrom, ref *pdrto, bool new_only, dict_stack_t *pds)
{
    return dict_copy_elements(pdrfrom, pdrto, new_only ? COPY_NEW_ONLY : 0, pds);
}

int dict_copy_elements(const ref *pdrfrom, ref *pdrto, int options, dict_stack_t *pds)
{
    const unsigned space = r_space(pdrto);
    ref kv[2];
    ref *pvslot;
    if (space != avm_local) {
        for (int index = dict_first(pdrfrom); (index = dict_next(pdrfrom, index, kv)) >= 0;) {
            if ((options & COPY_NEW_ONLY) && dict_find(pdrto, &kv[0], &pvslot) > 0)
                continue;
            if (!r_space_ok(&kv[0], space) || !r_space_ok(&kv[1], space))
                qm_return_error(qm_error_invalidaccess);
        }
    }
    for (int index = dict_first(pdrfrom); (index = dict_next(pdrfrom, index, kv)) >= 0;) {
        if ((options & COPY_NEW_ONLY) && dict_find(pdrto, &kv[0], &pvslot) > 0)
            continue;
        int code;
        if ((options & COPY_FOR_RESIZE) && r_has_type(&kv[0], t_name)) {
            uintptr_t *cell = kv[0].value.pname;
            const uintptr_t old = *cell;
            if (pv_valid(old))
                *cell = pv_no_defn;
            code = dict_put(pdrto, &kv[0], &kv[1], pds);
            if (code < 0)
                *cell = old;
        } else {
            code = dict_put(pdrto, &kv[0], &kv[1], pds);
        }
        if (code < 0)
            return code;
    }
    return 0;
}

int dict_resize(ref *pdref, unsigned new_size, dict_stack_t *pds)
{
    dict *pdict = pdict_of(pdref);
    qm_memory_t *mem = dict_memory(pdict);
    const unsigned new_mask = imemory_new_mask_of(mem);
    if (new_size < d_length(pdict)) {
        if (!auto_expand(mem))
            qm_return_error(qm_error_dictfull);
        new_size = d_length(pdict);
    }
    dict dnew;
    ref_assign(&dnew.memory, &pdict->memory);
    int code = dict_create_contents(new_size, &dnew, dict_is_packed(pdict));
    if (code < 0)
        return code;
    const bool permanent = pds != nullptr && dstack_dict_is_permanent(pds, pdref) && new_mask == 0;
    if (permanent) {
        // Copy through the dictionary's own ref, so that the value caches of
        // its names are set to the new slots: the body holds the new contents
        // during the copy, a copy on the C stack the old ones.
        dict dold = *pdict;
        *pdict = dnew;
        ref drfrom, dself;
        make_dict_ref(&drfrom, a_all | avm_local, &dold);
        ref_assign(&dself, pdref);
        r_set_space(&dself, avm_local);  // no store check: the contents were stored once already
        code = dict_copy_elements(&drfrom, &dself, COPY_FOR_RESIZE, pds);
        dnew = *pdict;
        *pdict = dold;
        if (code < 0) {
            // Caches that already point into the new slots are reset.
            ref kv[2];
            ref drnew;
            make_dict_ref(&drnew, a_all | avm_local, &dnew);
            for (int index = dict_first(&drnew); (index = dict_next(&drnew, index, kv)) >= 0;)
                if (r_has_type(&kv[0], t_name) && pv_valid(*kv[0].value.pname))
                    *kv[0].value.pname = pv_other;
        }
    } else {
        ref drto;
        make_dict_ref(&drto, a_all | avm_local, &dnew);
        code = dict_copy_elements(pdref, &drto, COPY_FOR_RESIZE, pds);
    }
    if (code < 0) {
        qm_free_ref_array(mem, &dnew.keys, "dict_resize(keys)");
        qm_free_ref_array(mem, &dnew.values, "dict_resize(values)");
        return code;
    }
    // The old arrays: freed when made at this save level, else recorded.
    ref old_values, old_keys;
    ref_assign(&old_values, &pdict->values);
    ref_assign(&old_keys, &pdict->keys);
    if (!r_has_attr(&old_values, l_new) &&
        (code = ref_save_in(mem, pdref, &pdict->values, "dict_resize(values)")) < 0)
        return code;
    if (!r_has_attr(&old_keys, l_new) &&
        (code = ref_save_in(mem, pdref, &pdict->keys, "dict_resize(keys)")) < 0)
        return code;
    const unsigned orig_attrs = r_type_attrs(&old_values) & (a_all | a_executable);
    ref_assign(&pdict->values, &dnew.values);
    r_store_attrs(&pdict->values, a_all | a_executable, orig_attrs);
    ref_assign(&pdict->keys, &dnew.keys);
    dstack_lookup_invalidate();
    if (r_has_attr(&old_values, l_new))
        qm_free_ref_array(mem, &old_values, "dict_resize(old values)");
    if (r_has_attr(&old_keys, l_new))
        qm_free_ref_array(mem, &old_keys, "dict_resize(old keys)");
    if ((code = ref_save_in(mem, pdref, &pdict->maxlength, "dict_resize(maxlength)")) < 0)
        return code;
    set_int_new(&pdict->maxlength, static_cast<int32_t>(new_size), imemory_new_mask_of(mem));
    if (pds != nullptr)
        dstack_set_top(pds);
    return 0;
}

int dict_grow(ref *pdref, dict_stack_t *pds)
{
    dict *pdict = pdict_of(pdref);
    unsigned long new_size = d_maxlength(pdict);
    if (new_size < 20)
        new_size += 10;
    else if (new_size < 200)
        new_size *= 2;
    else
        new_size += new_size / 2;
    if (new_size > dict_capacity(pdict)) {
        int code = new_size <= dict_max_size
                       ? dict_resize(pdref, static_cast<unsigned>(new_size), pds)
                       : qm_error_here(qm_error_limitcheck);
        if (code >= 0)
            return code;
        if (dict_capacity(pdict) < dict_max_size) {
            code = dict_resize(pdref, dict_max_size, pds);
            if (code >= 0)
                return code;
        }
        if (dict_capacity(pdict) == d_maxlength(pdict))
            return code;
        new_size = dict_capacity(pdict);
    }
    qm_memory_t *mem = dict_memory(pdict);
    int code = ref_save_in(mem, pdref, &pdict->maxlength, "dict_put(maxlength)");
    if (code < 0)
        return code;
    set_int_new(&pdict->maxlength, static_cast<int32_t>(new_size), imemory_new_mask_of(mem));
    return 0;
}

int dict_unpack(ref *pdref, dict_stack_t *pds)
{
    dict *pdict = pdict_of(pdref);
    if (!dict_is_packed(pdict))
        return 0;
    qm_memory_t *mem = dict_memory(pdict);
    const unsigned new_mask = imemory_new_mask_of(mem);
    const unsigned count = dict_capacity(pdict) + 1;
    ref old_keys;
    ref_assign(&old_keys, &pdict->keys);
    int code = ref_save_in(mem, pdref, &pdict->keys, "dict_unpack(keys)");
    if (code < 0)
        return code;
    if ((code = dict_create_unpacked_keys(count, pdict)) < 0) {
        ref_assign(&pdict->keys, &old_keys);
        return code;
    }
    const ref_packed *okp = old_keys.value.packed;
    ref *nkp = pdict->keys.value.refs;
    name_table *nt = the_name_table(mem);
    for (unsigned i = 0; i < count; ++i) {
        if (r_packed_is_name(okp + i)) {
            names_index_ref(nt, packed_name_index(okp + i), nkp + i);
            r_set_attrs(nkp + i, new_mask);
        } else if (okp[i] == packed_key_deleted) {
            make_null_new(nkp + i, new_mask);
            r_set_attrs(nkp + i, a_executable);
        } else {
            make_null_new(nkp + i, new_mask);
        }
    }
    dstack_lookup_invalidate();
    if (r_has_attr(&old_keys, l_new))
        qm_free_ref_array(mem, &old_keys, "dict_unpack(old keys)");
    if (pds != nullptr)
        dstack_set_top(pds);
    return 0;
}
