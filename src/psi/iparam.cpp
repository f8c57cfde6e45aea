// Parameter lists over PostScript objects.
#include "psi/iparam.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errors.h"
#include "psi/idict.h"
#include "psi/iname.h"
#include "psi/iutil.h"

namespace {

// Lets code that knows only typed parameter lists read and write PostScript dictionaries,
// operand-stack pairs, flat key/value arrays and indexed arrays. A constructor sets up an
// iparam_list with the procedures for its kind of storage, and the two procedure tables at the end
// lead into shared code that converts keys and values and then calls those procedures. A reading
// list also keeps one result slot per position: 0 for untouched, 1 for read, negative for an
// error. Commit and ref_param_read_result consult these slots, and iparam_list_release must free
// them when reading is over.
inline iparam_list *iplist_of(qm_param_list *plist)
{
    // The cast holds only while the header is the first member of iparam_list, since the generic
    // list pointer is taken as the address of the whole object.
    return reinterpret_cast<iparam_list *>(plist);
}
inline const iparam_list *iplist_of(const qm_param_list *plist)
{
    return reinterpret_cast<const iparam_list *>(plist);
}
// Two memories are in play: this one holds the list's own bookkeeping (result slots, nested lists,
// integer key text, converted arrays), while ref_mem holds the PostScript objects made for values.
// iparam_init_common passes the same imem for both.
inline qm_memory_t *list_memory(const iparam_list *plist) { return plist->header.memory; }
inline qm_memory_t *ref_mem(const iparam_list *plist) { return plist->ref_memory; }
inline bool dict_has_access(const ref *pdref, unsigned mask)
{
    // The access rights are read from the dictionary's values array, not from the ref in hand, so
    // all refs to one dictionary share them.
    return r_has_attr(&pdref->value.pdict->values, mask);
}

// ---- Keys -------------------------------------------------------------------------

// The key as an object: an integer for an integer-keyed list, else a name.
int ref_param_key(const iparam_list *plist, qm_param_name pkey, ref *pkref)
{
    if (plist->int_keys) {
        char *end = nullptr;
        const long key = std::strtol(pkey, &end, 10);
        // The whole text must be a number that fits 32 bits: "12" gives the integer 12, while "",
        // "12a" and "3000000000" are range errors.
        if (end == pkey || *end != 0 || key < INT32_MIN || key > INT32_MAX)
            qm_return_error(qm_error_rangecheck);
        make_int(pkref, int32_t(key));
        return 0;
    }
    return names_ref(the_name_table(ref_mem(plist)), reinterpret_cast<const byte *>(pkey),
                     unsigned(std::strlen(pkey)), pkref, plist->header.persistent_keys ? 0 : 1);
}

// The text of an enumerated key: a name's characters, or an integer's
// decimal text in a new string of the list's memory.
int ref_to_key(const ref *pref, qm_param_string *pkey, iparam_list *plist)
{
    if (r_has_type(pref, t_name)) {
        const byte *chars = nullptr;
        unsigned size = 0;
        name_string_of(the_name_table(ref_mem(plist)), pref, &chars, &size);
        pkey->data = chars;
        pkey->size = size;
        pkey->persistent = false;
        return 0;
    }
    if (r_has_type(pref, t_integer)) {
        // The longest text is "-2147483648", 11 characters and a terminator, so 16 bytes are
        // enough. The terminator is not copied, because the key carries its size.
        char buf[16];
        const int len = std::snprintf(buf, sizeof(buf), "%d", int(pref->value.intval));
        byte *data = qm_alloc_string(list_memory(plist), unsigned(len), "ref_to_key");
        if (data == nullptr)
            qm_return_error(qm_error_VMerror);
        std::memcpy(data, buf, size_t(len));
        pkey->data = data;
        pkey->size = unsigned(len);
        pkey->persistent = true;
        return 0;
    }
    qm_return_error(qm_error_typecheck);
}

// ---- Kinds: writing -------------------------------------------------------------------

int dict_param_write(iparam_list *plist, const ref *pkey, const ref *pvalue)
{
    // dict_put may return a positive code on success; callers of a write procedure expect 0 or an
    // error, so it is folded to 0.
    const int code = dict_put(&plist->dict, pkey, pvalue, plist->pds);
    return code < 0 ? code : 0;
}

// Pushes one pair, key first and value on top, which is the layout stack_param_read and
// stack_param_enumerate index by. The count grows only after both refs are in place, so a failed
// push leaves it unchanged.
int stack_param_write(iparam_list *plist, const ref *pkey, const ref *pvalue)
{
    ref_stack_t *pstack = plist->pstack;
    // With fewer than two free slots in the top block, the pair may end up split across blocks. It
    // is then stored through ref_stack_index, which counts from the top, instead of through
    // consecutive pointers.
    if (pstack->top - pstack->p < 2) {
        const int code = ref_stack_push(pstack, 2);
        if (code < 0)
            return code;
        ref_assign(ref_stack_index(pstack, 1), pkey);
        ref_assign(ref_stack_index(pstack, 0), pvalue);
    } else {
        ref_assign(++pstack->p, pkey);
        ref_assign(++pstack->p, pvalue);
    }
    ++plist->count;
    return 0;
}

// The array of a collection written as an array.
int array_new_indexed_param_write(iparam_list *plist, const ref *pkey, const ref *pvalue)
{
    const ref *parray = &plist->dict;
    if (!r_has_type(pkey, t_integer))
        qm_return_error(qm_error_typecheck);
    // The sign is tested first because the comparison with the size is unsigned. An array of 3
    // elements takes keys 0 to 2; it never grows.
    if (pkey->value.intval < 0 || unsigned(pkey->value.intval) >= r_size(parray))
        qm_return_error(qm_error_rangecheck);
    // An element must be allowed to live in the array's VM space; storing a local object in a
    // global array, for one, is an invalidaccess.
    if (!r_space_ok(pvalue, r_space(parray)))
        qm_return_error(qm_error_invalidaccess);
    ref_assign_new_in(ref_mem(plist), parray->value.refs + pkey->value.intval, pvalue);
    return 0;
}

// ---- Kinds: reading ---------------------------------------------------------------------

int dict_param_read(iparam_list *plist, const ref *pkey, iparam_loc *ploc)
{
    // A list built without a dictionary has a null here, so every key counts as absent instead of
    // failing.
    if (!r_has_type(&plist->dict, t_dictionary))
        return 1;
    ref *pvalue = nullptr;
    if (dict_find(&plist->dict, pkey, &pvalue) <= 0)
        return 1;
    ploc->pvalue = pvalue;
    // The result slot has the same index as the entry's value in the dictionary. That is why
    // dict_param_list_read sizes the slots from dict_max_index and not from the number of entries.
    ploc->presult = &plist->results[dict_value_index(&plist->dict, pvalue)];
    return 0;
}

// Searches from the topmost pair down, so of two pairs with the same key the one pushed last is
// found. Only name keys can match.
int stack_param_read(iparam_list *plist, const ref *pkey, iparam_loc *ploc)
{
    if (!r_has_type(pkey, t_name))
        return 1;
    for (unsigned i = 0; i < plist->count; ++i) {
        // Pair i has its value at skip + 2i from the top and its key just below it. With skip 1,
        // pair 0 is at positions 1 (value) and 2 (key).
        ref *pk = ref_stack_index(plist->pstack, long(plist->skip + 2 * i + 1));
        // Names are unique in the name table, so equal pointers mean equal text and no characters
        // need comparing.
        if (pk != nullptr && r_has_type(pk, t_name) && pk->value.pname == pkey->value.pname) {
            ploc->pvalue = ref_stack_index(plist->pstack, long(plist->skip + 2 * i));
            ploc->presult = &plist->results[i];
            return 0;
        }
    }
    return 1;
}

// Searches from bot upward, so the first of two equal keys is found, unlike the stack search,
// where the last one pushed is.
int array_param_read(iparam_list *plist, const ref *pkey, iparam_loc *ploc)
{
    if (!r_has_type(pkey, t_name))
        return 1;
    for (ref *pk = plist->bot; pk < plist->top; pk += 2) {
        if (r_has_type(pk, t_name) && pk->value.pname == pkey->value.pname) {
            ploc->pvalue = pk + 1;
            // The slot is the key's offset in refs, not its pair number: the third pair uses slot
            // 4.
            ploc->presult = &plist->results[pk - plist->bot];
            return 0;
        }
    }
    return 1;
}

// An index outside the array is an absent parameter (1), not an error; only a key that is not an
// integer fails. Value and result slot share the index.
int array_indexed_param_read(iparam_list *plist, const ref *pkey, iparam_loc *ploc)
{
    if (!r_has_type(pkey, t_integer))
        return check_type_failed(pkey);
    const int32_t index = pkey->value.intval;
    if (index < 0 || unsigned(index) >= r_size(&plist->dict))
        return 1;
    ploc->pvalue = plist->dict.value.refs + index;
    ploc->presult = &plist->results[index];
    return 0;
}

// ---- Kinds: enumeration ---------------------------------------------------------------------

int dict_param_enumerate(iparam_list *plist, qm_param_enumerator *penum, qm_param_string *pkey,
                         unsigned *ptype)
{
    if (!r_has_type(&plist->dict, t_dictionary))
        return 1;
    // An enumerator value of 0 stands for a fresh enumeration, so the starting position is fetched
    // from the dictionary; later calls resume from the index stored below.
    int index = penum->intval;
    if (index == 0)
        index = dict_first(&plist->dict);
    ref elt[2];
    index = dict_next(&plist->dict, index, elt);
    if (index < 0)
        return 1;
    *ptype = r_type(&elt[0]);
    const int code = ref_to_key(&elt[0], pkey, plist);
    if (code < 0)
        return code;
    // The position moves on only after the key has been converted, so a failed allocation in
    // ref_to_key leaves the enumerator at the same entry.
    penum->intval = index;
    return 0;
}

// Pairs are visited from the topmost down; only name keys are reported.
int stack_param_enumerate(iparam_list *plist, qm_param_enumerator *penum, qm_param_string *pkey,
                          unsigned *ptype)
{
    // The enumerator holds the number of the next pair. Positions are counted from the current top
    // of the stack, so nothing may be pushed or popped between calls.
    for (unsigned i = unsigned(penum->intval); i < plist->count; ++i) {
        const ref *pk = ref_stack_index(plist->pstack, long(plist->skip + 2 * i + 1));
        if (pk == nullptr || !r_has_type(pk, t_name))
            continue;
        *ptype = t_name;
        const int code = ref_to_key(pk, pkey, plist);
        if (code < 0)
            return code;
        penum->intval = int(i + 1);
        return 0;
    }
    return 1;
}

// Here the enumerator holds an offset in refs from bot, advancing by 2 per pair: after the key at
// offset 4 is returned it is 6. Keys that are not names are passed over.
int array_param_enumerate(iparam_list *plist, qm_param_enumerator *penum, qm_param_string *pkey,
                          unsigned *ptype)
{
    for (ref *pk = plist->bot + penum->intval; pk < plist->top; pk += 2) {
        if (!r_has_type(pk, t_name))
            continue;
        *ptype = t_name;
        const int code = ref_to_key(pk, pkey, plist);
        if (code < 0)
            return code;
        penum->intval = int(pk - plist->bot) + 2;
        return 0;
    }
    return 1;
}

// ---- Common set-up -----------------------------------------------------------------------------

void iparam_init_common(iparam_list *plist, qm_ref_memory *imem, const qm_param_list_procs *procs)
{
    // Clearing everything first matters: null results, read and enumerate pointers are tested
    // later to tell what the list has. It also wipes earlier settings, so callers must set
    // int_keys and persistent_keys after a constructor has run.
    std::memset(static_cast<void *>(plist), 0, sizeof(*plist));
    qm_param_list_init(&plist->header, procs, imem);
    plist->ref_memory = imem;
    make_null(&plist->policies);
    make_null(&plist->wanted);
    make_null(&plist->dict);
}

// Anything other than a dictionary in pwanted leaves the wanted ref null, which key_wanted takes
// as a request for every key.
void init_write(iparam_list *plist, const ref *pwanted, qm_ref_memory *imem)
{
    iparam_init_common(plist, imem, &ref_write_procs);
    if (pwanted != nullptr && r_has_type(pwanted, t_dictionary))
        ref_assign(&plist->wanted, pwanted);
}

// Finishes a reading list and allocates its result slots. The constructors call it last, and the
// allocation is its only failing step, so a constructor that returns an error leaves nothing to
// release.
int init_read(iparam_list *plist, iparam_read_proc read, const ref *ppolicies, bool require_all,
              unsigned count)
{
    plist->read = read;
    if (ppolicies != nullptr && r_has_type(ppolicies, t_dictionary))
        ref_assign(&plist->policies, ppolicies);
    plist->require_all = require_all;
    plist->count = count;
    // An empty list gets no slots at all; results stays null, and iparam_list_release accepts
    // that.
    if (count > 0) {
        plist->results = reinterpret_cast<int *>(
            qm_alloc_byte_array(list_memory(plist), count, sizeof(int), "ref_param_read_init"));
        if (plist->results == nullptr)
            qm_return_error(qm_error_VMerror);
        // Zero means "not read yet", which is what ref_param_read_commit looks for.
        std::memset(plist->results, 0, count * sizeof(int));
    }
    return 0;
}

// ---- Conversions
// ---------------------------------------------------------------------------------

// A read-only string for a string value: the bytes themselves, in no VM
// space, when they are persistent, else a copy in the ref memory.
int make_string_value(iparam_list *plist, const qm_param_string *ps, ref *pref)
{
    if (ps->persistent) {
        // No copy is made here, so the bytes must outlive every ref made from them; that is the
        // promise the persistent flag carries.
        make_const_string(pref, a_readonly | avm_foreign, ps->size, ps->data);
        return 0;
    }
    ref s;
    const int code =
        qm_alloc_string_ref(ref_mem(plist), &s, a_readonly, ps->size, "ref_param_write_string");
    if (code < 0)
        return code;
    // Skipping an empty string keeps memcpy from being called with a data pointer that may be
    // null.
    if (ps->size != 0)
        std::memcpy(s.value.bytes, ps->data, ps->size);
    ref_assign(pref, &s);
    return 0;
}

int make_name_value(iparam_list *plist, const qm_param_string *ps, ref *pref)
{
    return names_ref(the_name_table(ref_mem(plist)), ps->data, ps->size, pref,
                     ps->persistent ? 0 : 1);
}

// An array of n elements for a written array value, all access; each
// element is made by make(i, &elt).
template <class F>
int make_array_value(iparam_list *plist, unsigned n, ref *pref, F make)
{
    // The limit of 65535 elements is checked before anything is allocated.
    if (n > 0xffff)
        qm_return_error(qm_error_limitcheck);
    qm_memory_t *mem = ref_mem(plist);
    ref arr;
    int code = qm_alloc_ref_array(mem, &arr, a_all, n, "ref_param_write_typed_array");
    if (code < 0)
        return code;
    const unsigned new_mask = imemory_new_mask_of(mem);
    // All elements become valid nulls before make runs, because make can itself allocate strings
    // or names and can fail partway. The array is then well formed at any moment, with nulls in
    // the part not yet filled.
    refset_null_new(arr.value.refs, n, new_mask);
    for (unsigned i = 0; i < n; ++i) {
        ref elt;
        code = make(i, &elt);
        if (code < 0)
            return code;  // the array is left to the collector
        ref_assign_new_in(mem, arr.value.refs + i, &elt);
    }
    ref_assign(pref, &arr);
    return 0;
}

// Whether the key is to be written.
bool key_wanted(const iparam_list *plist, const ref *pkey)
{
    if (!r_has_type(&plist->wanted, t_dictionary))
        return true;
    ref *pv = nullptr;
    // Only the presence of the key counts; the value stored under it in the wanted dictionary is
    // not looked at.
    return dict_find(&plist->wanted, pkey, &pv) > 0;
}

// Stores a ready-made object. A key that was not asked for is dropped and still returns 0, so the
// caller cannot tell it from a stored one.
int ref_param_write(iparam_list *plist, qm_param_name pkey, const ref *pvalue)
{
    ref kref;
    int code = ref_param_key(plist, pkey, &kref);
    if (code < 0)
        return code;
    if (!key_wanted(plist, &kref))
        return 0;
    return plist->write(plist, &kref, pvalue);
}

// ---- The writing procedures
// ------------------------------------------------------------------------

int ref_param_begin_write_collection(qm_param_list *plist, qm_param_name, qm_param_dict *pvalue,
                                     int coll_type)
{
    iparam_list *iplist = iplist_of(plist);
    // The nested list is raw memory until init_write has run, so on every failure below it is only
    // freed and none of its fields are used.
    auto *sub = reinterpret_cast<iparam_list *>(qm_alloc_bytes(
        list_memory(iplist), sizeof(iparam_list), "ref_param_begin_write_collection"));
    if (sub == nullptr)
        qm_return_error(qm_error_VMerror);
    int code = 0;
    if (coll_type == qm_param_collection_array) {
        ref arr;
        code = qm_alloc_ref_array(ref_mem(iplist), &arr, a_all, pvalue->size,
                                  "ref_param_begin_write_collection");
        if (code >= 0) {
            refset_null_new(arr.value.refs, pvalue->size, imemory_new_mask_of(ref_mem(iplist)));
            init_write(sub, nullptr, iplist->ref_memory);
            sub->write = array_new_indexed_param_write;
            sub->enumerate = nullptr;
            // The array being filled is kept in the dict field, so ref_param_end_write_collection
            // can store either kind of collection through the same field.
            ref_assign(&sub->dict, &arr);
            sub->int_keys = true;
        }
    } else {
        ref dref;
        code = dict_alloc(ref_mem(iplist), pvalue->size, &dref);
        if (code >= 0) {
            code = dict_param_list_write(sub, &dref, nullptr, iplist->ref_memory);
            // This has to follow dict_param_list_write, whose set-up clears the whole list. The
            // same goes for persistent_keys below.
            sub->int_keys = coll_type == qm_param_collection_dict_int_keys;
        }
    }
    if (code < 0) {
        qm_free_object(list_memory(iplist), sub, "ref_param_begin_write_collection");
        return code;
    }
    sub->header.persistent_keys = iplist->header.persistent_keys;
    pvalue->list = &sub->header;
    return 0;
}

// The finished collection enters the parent list only here, under pkey; until then it is reachable
// only through the nested list. That list is freed and the pointer cleared even when the store
// fails, so the call must not be repeated.
int ref_param_end_write_collection(qm_param_list *plist, qm_param_name pkey, qm_param_dict *pvalue)
{
    iparam_list *iplist = iplist_of(plist);
    iparam_list *sub = iplist_of(pvalue->list);
    const int code = ref_param_write(iplist, pkey, &sub->dict);
    qm_free_object(list_memory(iplist), sub, "ref_param_end_write_collection");
    pvalue->list = nullptr;
    return code;
}

int ref_param_write_typed(qm_param_list *plist, qm_param_name pkey, qm_param_typed_value *pvalue)
{
    iparam_list *iplist = iplist_of(plist);
    // Only a definite 0 skips the value. The answer -1 (no wanted dictionary, or a key that cannot
    // be converted) goes on, and a bad key then produces its error from ref_param_key below.
    if (ref_param_requested(plist, pkey) == 0)
        return 0;
    ref value;
    int code = 0;
    switch (pvalue->type) {
    case qm_param_type_null:
        make_null(&value);
        break;
    case qm_param_type_bool:
        make_bool(&value, pvalue->value.b);
        break;
    case qm_param_type_int:
        make_int(&value, pvalue->value.i);
        break;
    case qm_param_type_long:
        // PostScript integers are 32 bits here, so a wider long is refused instead of being cut
        // off: 2147483648 is a rangecheck.
        if (pvalue->value.l < INT32_MIN || pvalue->value.l > INT32_MAX)
            qm_return_error(qm_error_rangecheck);
        make_int(&value, int32_t(pvalue->value.l));
        break;
    case qm_param_type_float:
        make_real(&value, pvalue->value.f);
        break;
    case qm_param_type_string:
        code = make_string_value(iplist, &pvalue->value.s, &value);
        break;
    case qm_param_type_name:
        code = make_name_value(iplist, &pvalue->value.n, &value);
        break;
    case qm_param_type_int_array: {
        const qm_param_int_array &a = pvalue->value.ia;
        code = make_array_value(iplist, a.size, &value, [&](unsigned i, ref *pe) {
            make_int(pe, a.data[i]);
            return 0;
        });
        break;
    }
    case qm_param_type_float_array: {
        const qm_param_float_array &a = pvalue->value.fa;
        code = make_array_value(iplist, a.size, &value, [&](unsigned i, ref *pe) {
            make_real(pe, a.data[i]);
            return 0;
        });
        break;
    }
    case qm_param_type_string_array: {
        const qm_param_string_array &a = pvalue->value.sa;
        code = make_array_value(iplist, a.size, &value, [&](unsigned i, ref *pe) {
            qm_param_string s = a.data[i];
            // An array marked persistent vouches for all its strings; otherwise each string's own
            // flag decides whether it is copied.
            s.persistent = s.persistent || a.persistent;
            return make_string_value(iplist, &s, pe);
        });
        break;
    }
    case qm_param_type_name_array: {
        const qm_param_name_array &a = pvalue->value.na;
        code = make_array_value(iplist, a.size, &value, [&](unsigned i, ref *pe) {
            qm_param_string s = a.data[i];
            s.persistent = s.persistent || a.persistent;
            return make_name_value(iplist, &s, pe);
        });
        break;
    }
    case qm_param_type_dict:
    case qm_param_type_dict_int_keys:
    case qm_param_type_array:
        // The subtraction turns the value type into the collection type. It relies on the three
        // type codes being consecutive and in the same order as the collection codes, which start
        // at 0, so changing either enumeration breaks it. Nothing is stored yet: the caller fills
        // the nested list and then ends the collection.
        return ref_param_begin_write_collection(plist, pkey, &pvalue->value.d,
                                                pvalue->type - qm_param_type_dict);
    default:
        qm_return_error(qm_error_typecheck);
    }
    if (code < 0)
        return code;
    ref kref;
    code = ref_param_key(iplist, pkey, &kref);
    if (code < 0)
        return code;
    return iplist->write(iplist, &kref, &value);
}

// Returns 1 at the end of the keys. A list without an enumerate procedure, such as an indexed
// array, reports the end at once.
int ref_param_get_next_key(qm_param_list *plist, qm_param_enumerator *penum, qm_param_string *pkey)
{
    iparam_list *iplist = iplist_of(plist);
    if (iplist->enumerate == nullptr)
        return 1;
    unsigned type = 0;
    return iplist->enumerate(iplist, penum, pkey, &type);
}

// ---- Reading
// -------------------------------------------------------------------------------------

// Finds the key's value and result slot: 0, 1 when absent, or an error.
int ref_param_locate(iparam_list *plist, qm_param_name pkey, iparam_loc *ploc)
{
    ref kref;
    const int code = ref_param_key(plist, pkey, &kref);
    if (code < 0)
        return code;
    // The slot is left as it was. ref_param_read_signal_error and ref_param_read_result depend on
    // that, since they must not count as a read.
    return plist->read(plist, &kref, ploc);
}

// ref_param_locate, marking the key's slot as read.
int ref_param_read(iparam_list *plist, qm_param_name pkey, iparam_loc *ploc)
{
    const int code = ref_param_locate(plist, pkey, ploc);
    // Set before the value is converted; a later type or access error overwrites the 1 with its
    // code.
    if (code == 0)
        *ploc->presult = 1;
    return code;
}

// A numeric or string array value as an int, float, string or name array.
int read_array_value(iparam_list *plist, const ref *parr, qm_param_typed_value *pvalue)
{
    qm_memory_t *vmem = ref_mem(plist);
    qm_memory_t *mem = list_memory(plist);
    const unsigned n = r_size(parr);
    ref elt;
    // The first element picks the kind of the result, so the array must not be empty;
    // ref_param_read_typed deals with empty arrays before calling this.
    int code = array_get(vmem, parr, 0, &elt);
    if (code < 0)
        return code;
    switch (r_type(&elt)) {
    case t_integer:
    case t_real: {
        bool all_int = r_has_type(&elt, t_integer);
        // Looks for a real among the integers and stops at the first one. For [1 2.5 3] it stops
        // at index 1, and the float pass below then yields 1.0, 2.5 and 3.0. Elements after the
        // stop are type-checked by that pass.
        for (unsigned i = 1; i < n && all_int; ++i) {
            if ((code = array_get(vmem, parr, long(i), &elt)) < 0)
                return code;
            if (r_has_type(&elt, t_real))
                all_int = false;
            else if (!r_has_type(&elt, t_integer))
                qm_return_error(qm_error_typecheck);
        }
        if (all_int) {
            int *data = reinterpret_cast<int *>(
                qm_alloc_byte_array(mem, n, sizeof(int), "ref_param_read_int_array"));
            if (data == nullptr)
                qm_return_error(qm_error_VMerror);
            for (unsigned i = 0; i < n; ++i) {
                // The loop above has already fetched every element and found it an integer, so
                // neither the code nor the type is tested again.
                array_get(vmem, parr, long(i), &elt);
                data[i] = elt.value.intval;
            }
            pvalue->value.ia = {data, n, true};
            pvalue->type = qm_param_type_int_array;
            return 0;
        }
        float *data = reinterpret_cast<float *>(
            qm_alloc_byte_array(mem, n, sizeof(float), "ref_param_read_float_array"));
        if (data == nullptr)
            qm_return_error(qm_error_VMerror);
        for (unsigned i = 0; i < n; ++i) {
            array_get(vmem, parr, long(i), &elt);
            if (r_has_type(&elt, t_integer))
                data[i] = float(elt.value.intval);
            else if (r_has_type(&elt, t_real))
                data[i] = elt.value.realval;
            else {
                qm_free_object(mem, data, "ref_param_read_float_array");
                qm_return_error(qm_error_typecheck);
            }
        }
        pvalue->value.fa = {data, n, true};
        pvalue->type = qm_param_type_float_array;
        return 0;
    }
    case t_string:
    case t_name: {
        // Remembered because elt is overwritten in the loop. The first element alone names the
        // result: [(a) /b] becomes a string array and [/b (a)] a name array.
        const unsigned want = r_type(&elt);
        auto *data = reinterpret_cast<qm_param_string *>(
            qm_alloc_byte_array(mem, n, sizeof(qm_param_string), "ref_param_read_string_array"));
        if (data == nullptr)
            qm_return_error(qm_error_VMerror);
        for (unsigned i = 0; i < n; ++i) {
            array_get(vmem, parr, long(i), &elt);
            // Strings and names may be mixed: each element is its text (the
            // PDF writer's mark arrays end with a name).
            if (!r_has_type(&elt, t_string) && !r_has_type(&elt, t_name)) {
                qm_free_object(mem, data, "ref_param_read_string_array");
                qm_return_error(qm_error_typecheck);
            }
            const byte *chars = nullptr;
            unsigned len = 0;
            if ((code = obj_string_data(vmem, &elt, &chars, &len)) < 0) {
                qm_free_object(mem, data, "ref_param_read_string_array");
                return code;
            }
            // Only the array of descriptors is new; each one points at the characters
            // obj_string_data returned, so those must stay in place while the result is in use.
            // Name text is marked persistent, string text is not.
            data[i] = {chars, len, r_has_type(&elt, t_name)};
        }
        pvalue->value.sa = {data, n, true};
        pvalue->type = want == t_name ? qm_param_type_name_array : qm_param_type_string_array;
        return 0;
    }
    default:
        qm_return_error(qm_error_typecheck);
    }
}

// Opens a dictionary or array value as a nested reading list, to be closed with
// ref_param_end_read_collection. An absent key returns 1 and opens nothing.
int ref_param_begin_read_collection(qm_param_list *plist, qm_param_name pkey, qm_param_dict *pvalue,
                                    int coll_type)
{
    iparam_list *iplist = iplist_of(plist);
    iparam_loc loc{};
    int code = ref_param_read(iplist, pkey, &loc);
    if (code != 0)
        return code;
    auto *sub = reinterpret_cast<iparam_list *>(qm_alloc_bytes(
        list_memory(iplist), sizeof(iparam_list), "ref_param_begin_read_collection"));
    if (sub == nullptr)
        qm_return_error(qm_error_VMerror);
    if (r_has_type(loc.pvalue, t_dictionary)) {
        code = dict_param_list_read(sub, loc.pvalue, nullptr, false, iplist->ref_memory);
        // Set after the constructor, which clears the field. Unless the caller accepts any
        // dictionary, keys such as "3" are looked up as the integer 3.
        sub->int_keys = coll_type != qm_param_collection_dict_any;
        if (code >= 0)
            pvalue->size = dict_length(loc.pvalue);
    } else if (coll_type != qm_param_collection_dict_any && r_is_array(loc.pvalue)) {
        // r_is_array is only the first filter: the constructor takes t_array alone, so other array
        // types come back with its type error.
        code = array_indexed_param_list_read(sub, loc.pvalue, nullptr, false, iplist->ref_memory);
        if (code >= 0)
            pvalue->size = r_size(loc.pvalue);
    } else {
        code = qm_error_typecheck;
    }
    if (code < 0) {
        // Freeing the list alone is enough, because a constructor that failed holds no result
        // slots. The error is also kept in the parent's slot for this key.
        qm_free_object(list_memory(iplist), sub, "ref_param_begin_read_collection");
        *loc.presult = code;
        return code;
    }
    sub->header.persistent_keys = iplist->header.persistent_keys;
    pvalue->list = &sub->header;
    return 0;
}

// The result slots belong to the nested list and are reachable only through it, so they are
// released before the list itself is freed.
int ref_param_end_read_collection(qm_param_list *plist, qm_param_name, qm_param_dict *pvalue)
{
    iparam_list *sub = iplist_of(pvalue->list);
    iparam_list_release(sub);
    qm_free_object(list_memory(iplist_of(plist)), sub, "ref_param_end_read_collection");
    pvalue->list = nullptr;
    return 0;
}

// Reads a value in whatever type the object has, so the caller must look at pvalue->type. An
// absent key returns 1 and leaves pvalue alone; errors are both returned and recorded in the key's
// slot.
int ref_param_read_typed(qm_param_list *plist, qm_param_name pkey, qm_param_typed_value *pvalue)
{
    iparam_list *iplist = iplist_of(plist);
    iparam_loc loc{};
    int code = ref_param_read(iplist, pkey, &loc);
    if (code != 0)
        return code;
    const ref *pv = loc.pvalue;
    switch (r_type(pv)) {
    case t_null:
        pvalue->type = qm_param_type_null;
        return 0;
    case t_boolean:
        pvalue->type = qm_param_type_bool;
        pvalue->value.b = pv->value.boolval != 0;
        return 0;
    case t_integer:
        // Integers are reported as long, never as int, so callers that want an int have to
        // convert.
        pvalue->type = qm_param_type_long;
        pvalue->value.l = pv->value.intval;
        return 0;
    case t_real:
        pvalue->type = qm_param_type_float;
        pvalue->value.f = pv->value.realval;
        return 0;
    case t_string:
        if (!r_has_attr(pv, a_read))
            return *loc.presult = qm_error_invalidaccess;
        pvalue->type = qm_param_type_string;
        // Points straight into the string object. Clearing the persistent flag tells the caller
        // that the bytes are not guaranteed to last.
        pvalue->value.s = {pv->value.const_bytes, r_size(pv), false};
        return 0;
    case t_astruct:
        if (!r_has_attr(pv, a_read))
            return *loc.presult = qm_error_invalidaccess;
        // A structure counts as a string only if it is a plain byte object, whose length is its
        // allocated size. Any other structure falls through to the typecheck at the end.
        if (qm_object_type(ref_mem(iplist), pv->value.pstruct) != &st_bytes)
            break;
        pvalue->type = qm_param_type_string;
        pvalue->value.s = {static_cast<const byte *>(pv->value.pstruct),
                           qm_object_size(ref_mem(iplist), pv->value.pstruct), false};
        return 0;
    case t_name: {
        const byte *chars = nullptr;
        unsigned size = 0;
        name_string_of(the_name_table(ref_mem(iplist)), pv, &chars, &size);
        pvalue->type = qm_param_type_name;
        pvalue->value.n = {chars, size, true};
        return 0;
    }
    case t_dictionary: {
        // Locates the key a second time, which is harmless: it finds the same entry and sets the
        // same slot to 1.
        code = ref_param_begin_read_collection(plist, pkey, &pvalue->value.d,
                                               qm_param_collection_dict_any);
        if (code < 0)
            return code;
        pvalue->type = qm_param_type_dict;
        // A dictionary whose first key is an integer is integer-keyed.
        ref elt[2];
        // For << 0 (a) 1 (b) >> the first key is an integer, so later reads turn "0" into the
        // integer 0. An empty dictionary makes dict_next return a negative index and stays
        // name-keyed.
        if (dict_has_access(pv, a_read) && dict_next(pv, dict_first(pv), elt) >= 0 &&
            r_has_type(&elt[0], t_integer)) {
            iplist_of(pvalue->value.d.list)->int_keys = true;
            pvalue->type = qm_param_type_dict_int_keys;
        }
        return 0;
    }
    case t_array:
    case t_mixedarray:
    case t_shortarray:
        if (!r_has_attr(pv, a_read))
            return *loc.presult = qm_error_invalidaccess;
        // With no first element there is no way to choose an element type, so an empty array is
        // reported as a general array with a null list and size 0. No nested list is opened, so
        // there is none to end.
        if (r_size(pv) == 0) {
            pvalue->type = qm_param_type_array;
            pvalue->value.d = {nullptr, 0};
            return 0;
        }
        code = read_array_value(iplist, pv, pvalue);
        if (code < 0)
            *loc.presult = code;
        return code;
    default:
        break;
    }
    return *loc.presult = qm_error_typecheck;
}

// Every doubtful case (no policy dictionary, an unusable key, no entry, an entry that is not an
// integer) counts as "ignore".
int ref_param_read_get_policy(qm_param_list *plist, qm_param_name pkey)
{
    iparam_list *iplist = iplist_of(plist);
    if (!r_has_type(&iplist->policies, t_dictionary))
        return qm_param_policy_ignore;
    ref kref;
    if (ref_param_key(iplist, pkey, &kref) < 0)
        return qm_param_policy_ignore;
    ref *pv = nullptr;
    if (dict_find(&iplist->policies, &kref, &pv) <= 0 || !r_has_type(pv, t_integer))
        return qm_param_policy_ignore;
    return pv->value.intval;
}

// Records why a value was refused, then lets the key's policy decide what the caller gets: 0 to
// carry on, a configurationerror, or the code itself.
int ref_param_read_signal_error(qm_param_list *plist, qm_param_name pkey, int code)
{
    iparam_list *iplist = iplist_of(plist);
    iparam_loc loc{};
    // Replaces the 1 left by the read, so ref_param_read_result returns the error even when the
    // policy is to ignore it.
    if (ref_param_locate(iplist, pkey, &loc) == 0)
        *loc.presult = code;
    switch (ref_param_read_get_policy(plist, pkey)) {
    case qm_param_policy_ignore:
        return 0;
    case qm_param_policy_consult_user:
        qm_return_error(qm_error_configurationerror);
    default:
        return code;
    }
}

// Checks for leftovers, and only when the list was opened with require_all. Slots holding 1 or an
// error are passed over.
int ref_param_read_commit(qm_param_list *plist)
{
    iparam_list *iplist = iplist_of(plist);
    if (!iplist->require_all)
        return 0;
    int ecode = 0;
    // A dictionary list's slots follow the dictionary's; only those that
    // hold an entry are parameters.
    const bool by_dict = iplist->read == dict_param_read;
    for (unsigned i = 0; i < iplist->count; ++i) {
        ref elt[2];
        if (by_dict && dict_index_entry(&iplist->dict, int(i), elt) < 0)
            continue;
        // The loop does not stop at the first unread entry: each one is marked undefined, so every
        // such key can be queried afterwards.
        if (iplist->results[i] == 0)
            iplist->results[i] = ecode = qm_error_undefined;
    }
    return ecode;
}

}  // namespace

// The entries are positional and must follow the member order of qm_param_list_procs. A writing
// list answers "requested" but has no policy, error or commit procedure; the reading table is the
// reverse. Both share the key enumeration.
const qm_param_list_procs ref_write_procs = {
    ref_param_write_typed,
    ref_param_begin_write_collection,
    ref_param_end_write_collection,
    ref_param_get_next_key,
    nullptr,
    ref_param_requested,
    nullptr,
    nullptr,
    nullptr,
};

const qm_param_list_procs ref_read_procs = {
    ref_param_read_typed,
    ref_param_begin_read_collection,
    ref_param_end_read_collection,
    ref_param_get_next_key,
    nullptr,
    nullptr,
    ref_param_read_get_policy,
    ref_param_read_signal_error,
    ref_param_read_commit,
};

// Three answers: 1 for wanted, 0 for not wanted, and -1 when it cannot be told. Callers should
// skip work only on 0.
int ref_param_requested(const qm_param_list *plist, qm_param_name pkey)
{
    const iparam_list *iplist = iplist_of(plist);
    if (!r_has_type(&iplist->wanted, t_dictionary))
        return -1;
    ref kref;
    if (ref_param_key(iplist, pkey, &kref) < 0)
        return -1;
    return key_wanted(iplist, &kref) ? 1 : 0;
}

// ---- Constructors
// -------------------------------------------------------------------------------------

int dict_param_list_write(iparam_list *plist, ref *pdict, const ref *pwanted, qm_ref_memory *imem,
                          dict_stack_t *pds)
{
    // Type and access are checked before the list is touched, so after an error plist is still
    // uninitialised and must not be used.
    if (!r_has_type(pdict, t_dictionary))
        return check_type_failed(pdict);
    if (!dict_has_access(pdict, a_write))
        qm_return_error(qm_error_invalidaccess);
    init_write(plist, pwanted, imem);
    plist->write = dict_param_write;
    plist->enumerate = dict_param_enumerate;
    ref_assign(&plist->dict, pdict);
    plist->pds = pds;
    return 0;
}

// The list starts with a count of 0 and counts only the pairs it pushes itself, so enumeration
// never reaches operands that were on the stack before.
int stack_param_list_write(iparam_list *plist, ref_stack_t *pstack, const ref *pwanted,
                           qm_ref_memory *imem)
{
    init_write(plist, pwanted, imem);
    plist->write = stack_param_write;
    plist->enumerate = stack_param_enumerate;
    plist->pstack = pstack;
    plist->skip = 0;
    return 0;
}

int dict_param_list_read(iparam_list *plist, const ref *pdict, const ref *ppolicies,
                         bool require_all, qm_ref_memory *imem)
{
    iparam_init_common(plist, imem, &ref_read_procs);
    unsigned count = 0;
    // A null pointer or a null object gives a valid empty list: no result slots, and every key
    // absent.
    if (pdict != nullptr && !r_has_type(pdict, t_null)) {
        if (!r_has_type(pdict, t_dictionary))
            return check_type_failed(pdict);
        if (!dict_has_access(pdict, a_read))
            qm_return_error(qm_error_invalidaccess);
        ref_assign(&plist->dict, pdict);
        // Slots are indexed by position, so there is one for each position up to the highest,
        // including free ones; ref_param_read_commit skips those.
        count = dict_max_index(pdict) + 1;
    }
    plist->enumerate = dict_param_enumerate;
    return init_read(plist, dict_param_read, ppolicies, require_all, count);
}

int stack_param_list_read(iparam_list *plist, ref_stack_t *pstack, unsigned skip,
                          const ref *ppolicies, bool require_all, qm_ref_memory *imem)
{
    iparam_init_common(plist, imem, &ref_read_procs);
    // The count includes the mark, so 0 can only mean that there is none.
    const unsigned count = ref_stack_counttomark(pstack);
    if (count == 0)
        qm_return_error(qm_error_unmatchedmark);
    // The first test protects the unsigned subtraction in the second from wrapping. For mark /A 1
    // /B 2 with skip 0 the count is 5, which leaves 4 refs, or 2 pairs; an odd remainder means a
    // key without a value.
    if (count - 1 < skip || ((count - 1 - skip) & 1) != 0)
        qm_return_error(qm_error_rangecheck);
    plist->pstack = pstack;
    plist->skip = skip;
    plist->enumerate = stack_param_enumerate;
    return init_read(plist, stack_param_read, ppolicies, require_all, (count - 1 - skip) / 2);
}

// The list keeps pointers into the caller's refs and copies nothing, so they must stay in place as
// long as it is used. An odd count is a rangecheck.
int array_param_list_read(iparam_list *plist, ref *bot, unsigned count, const ref *ppolicies,
                          bool require_all, qm_ref_memory *imem)
{
    iparam_init_common(plist, imem, &ref_read_procs);
    if ((count & 1) != 0)
        qm_return_error(qm_error_rangecheck);
    plist->bot = bot;
    plist->top = bot + count;
    plist->enumerate = array_param_enumerate;
    return init_read(plist, array_param_read, ppolicies, require_all, count);
}

int array_indexed_param_list_read(iparam_list *plist, const ref *parray, const ref *ppolicies,
                                  bool require_all, qm_ref_memory *imem)
{
    iparam_init_common(plist, imem, &ref_read_procs);
    if (!r_has_type(parray, t_array))
        return check_type_failed(parray);
    if (!r_has_attr(parray, a_read))
        qm_return_error(qm_error_invalidaccess);
    ref_assign(&plist->dict, parray);
    // Keys still arrive as text and become integers in ref_param_key: "2" reads element 2, and a
    // key that is not a number is a rangecheck.
    plist->int_keys = true;
    plist->enumerate = nullptr;
    return init_read(plist, array_indexed_param_read, ppolicies, require_all, r_size(parray));
}

// Frees only the result slots; the list object itself belongs to the caller. The pointer is
// cleared, so a second call does nothing, as does a call on a writing list.
void iparam_list_release(iparam_list *plist)
{
    if (plist->results != nullptr) {
        qm_free_object(list_memory(plist), plist->results, "ref_param_read_init");
        plist->results = nullptr;
    }
}

// Asks what became of a key without marking it read: 0 when it is present but untouched, 1 when it
// was read, negative for the recorded error. An absent key and a writing list also give 1, so 1
// alone does not prove that a value was there.
int ref_param_read_result(iparam_list *plist, qm_param_name key)
{
    if (plist->read == nullptr)
        return 1;
    iparam_loc loc{};
    const int code = ref_param_locate(plist, key, &loc);
    return code != 0 ? code : *loc.presult;
}
