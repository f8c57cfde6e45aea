// Dictionaries: open hashing with downward linear probing. While every key is
// a name with an index below 4096 the keys are 2-byte packed names; the first
// other key converts the dictionary to full-ref keys, for good.
//
// Slot i (1..capacity) of the keys goes with slot i of the values; slot 0 is
// the wrap-around marker (packed 0x6001, or an executable null). Packed keys:
// 0x6000 empty, 0x6001 deleted. Full keys: literal null empty, executable
// null deleted.
#pragma once

#include "base/errors.h"
#include "base/memory.h"
#include "psi/idstack.h"
#include "psi/ref.h"

// The body of a dictionary: five refs allocated together.
struct dict {
    ref values;     // array of capacity + 1; its access bits are the dictionary's
    ref keys;       // short packed array or array of capacity + 1
    ref count;      // integer: entries
    ref maxlength;  // integer: capacity reported to PostScript, the growth limit
    ref memory;     // struct: the allocator that owns the dictionary
};

// Whether the dictionary has ever stood on a dictionary stack: a mark in the
// spare size field of its allocator ref, set by dstack_set_top and never
// cleared (no save records that ref, and a collection keeps it). An entry
// made in or removed from a dictionary that never stood on a stack cannot
// change what a name search finds, so it leaves the look-up cache valid.
inline bool dict_was_stacked(const dict *pdict) { return pdict->memory.rsize != 0; }
inline void dict_mark_stacked(dict *pdict) { pdict->memory.rsize = 1; }

// A dictionary's access and executable attributes live in its body.
inline ref *dict_access_ref(const ref *pdref) { return &pdref->value.pdict->values; }

// Read access of a dictionary's body.
#define check_dict_read(orf)                                                                       \
    do {                                                                                           \
        if (!r_has_attr(dict_access_ref(&(orf)), a_read))                                          \
            qm_return_error(qm_error_invalidaccess);                                               \
    } while (0)
#define check_dict_write(orf)                                                                      \
    do {                                                                                           \
        if (!r_has_attr(dict_access_ref(&(orf)), a_write))                                         \
            qm_return_error(qm_error_invalidaccess);                                               \
    } while (0)

inline constexpr unsigned dict_max_size = 65534;
inline constexpr unsigned dict_max_non_huge = 32768;  // capacities up to this are powers of 2

inline qm_memory_t *dict_memory(const dict *pdict)
{
    return static_cast<qm_memory_t *>(pdict->memory.value.pstruct);
}
inline bool dict_is_packed(const dict *pdict) { return r_has_type(&pdict->keys, t_shortarray); }
inline unsigned dict_capacity(const dict *pdict) { return r_size(&pdict->values) - 1; }  // npairs
// Whether slot is one of the dictionary's value slots (1 to capacity), as
// a cached look-up may give one.
inline bool dict_holds_value_slot(const dict *pdict, const ref *slot)
{
    const ref *values = pdict->values.value.refs;
    return slot > values && slot <= values + dict_capacity(pdict);
}
inline unsigned d_length(const dict *pdict)
{
    return static_cast<unsigned>(pdict->count.value.intval);
}
inline unsigned d_maxlength(const dict *pdict)
{
    return static_cast<unsigned>(pdict->maxlength.value.intval);
}

// Size rounding: up to 32768 to a power of two, 32769..65534 unchanged, 0 above.
unsigned dict_round_size_large(unsigned long size);
// The size unchanged up to 65534, 0 above.
unsigned dict_round_size_small(unsigned long size);

// A new, packed, empty dictionary for size entries. VMerror; limitcheck.
int dict_alloc(qm_memory_t *mem, unsigned size, ref *pdref);
// 1 found (*ppvalue the value slot); 0 absent (*ppvalue where it would go);
// dictfull; typecheck (null key); invalidaccess (unreadable string key).
int dict_find(const ref *pdref, const ref *pkey, ref **ppvalue);
// dict_find by a NUL-terminated text without entering it; no dictionary: 0,
// an unknown name or dictfull: undefined.
int dict_find_string(const ref *pdref, const char *kstr, ref **ppvalue);
// 1 new entry, 0 replaced; invalidaccess, dictfull, VMerror.
int dict_put(ref *pdref, const ref *pkey, const ref *pvalue, dict_stack_t *pds);
// dict_put under a static name made from the text.
int dict_put_string(ref *pdref, const char *kstr, const ref *pvalue, dict_stack_t *pds);
// 0, or undefined when absent.
int dict_undef(ref *pdref, const ref *pkey);

unsigned dict_length(const ref *pdref);
unsigned dict_maxlength(const ref *pdref);
// capacity - 1: the largest index dict_index_entry accepts.
unsigned dict_max_index(const ref *pdref);
// Start of an enumeration: capacity + 1.
int dict_first(const ref *pdref);
// The next lower slot holding an entry (key and value copied to eltp[0..1]),
// or -1 at the end.
int dict_next(const ref *pdref, int index, ref *eltp);
// The value slot of an index that dict_next returned.
inline ref *dict_value_slot(const ref *pdref, int index)
{
    return pdref->value.pdict->values.value.refs + index;
}
// The entry of slot index + 1: 0, or undefined when that slot is empty.
int dict_index_entry(const ref *pdref, int index, ref *eltp);
// Slot number - 1 of a value slot.
int dict_value_index(const ref *pdref, const ref *pvslot);

inline constexpr int COPY_NEW_ONLY = 1;
inline constexpr int COPY_FOR_RESIZE = 2;
// Copies every entry with dict_put; with new_only, keys present in the
// target are skipped. Into a non-local target a first pass refuses, before
// anything is copied, an entry of a newer space (invalidaccess).
int dict_copy_entries(const ref *pdrfrom, ref *pdrto, bool new_only, dict_stack_t *pds);
int dict_copy_elements(const ref *pdrfrom, ref *pdrto, int options, dict_stack_t *pds);
// New capacity for new_size entries, keeping every entry; dictfull when
// new_size is below the count (unless dictionaries auto-expand).
int dict_resize(ref *pdref, unsigned new_size, dict_stack_t *pds);
// Raises maxlength (+10 below 20, x2 below 200, else +1/2), resizing as needed.
int dict_grow(ref *pdref, dict_stack_t *pds);
// Converts packed keys to full refs.
int dict_unpack(ref *pdref, dict_stack_t *pds);
