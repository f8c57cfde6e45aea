// The dictionary stack: a ref stack of dictionaries, how many bottom entries
// are permanent, and a cache of the top dictionary that lets the interpreter
// loop resolve a name in a packed-key top dictionary with one comparison.
#pragma once

#include <atomic>
#include <cstdint>

#include "psi/iname.h"
#include "psi/istack.h"
#include "psi/ref.h"

// The interpreter's cache of name lookups through the whole stack: a name's
// value cell to the value slot the search found. An entry holds only while
// the generation it was made at is current; the generation moves on with
// every change that could change what a search finds (the stack itself, an
// entry made in or removed from any dictionary, a dictionary's slots moving,
// restore and collection). The cache is two-way: each cell has a set of two
// entries, the one found or made last first, so two names of a loop that
// share a set do not evict each other on every turn.
struct dstack_lookup_entry {
    const uintptr_t *cell;
    uint64_t generation;
    ref *pvalue;
};
inline constexpr unsigned dstack_lookup_bits = 6;
inline constexpr unsigned dstack_lookup_sets = 1u << dstack_lookup_bits;
inline constexpr unsigned dstack_lookup_size = 2 * dstack_lookup_sets;
extern std::atomic<uint64_t> dstack_lookup_generation;
inline void dstack_lookup_invalidate()
{
    dstack_lookup_generation.fetch_add(1, std::memory_order_relaxed);
}
// Dictionary stacks alive in the process (each interpreter context has
// one). While there is one, a change that concerns one name only drops that
// name's look-up from it (dstack_lookup_name_changed).
extern std::atomic<unsigned> dstack_live_count;
// First entry of the set of a value cell. Cells are 8 bytes apart and names
// are laid out 23 positions apart, so the cell number is mixed before it is
// reduced to a set.
inline unsigned dstack_lookup_set(const uintptr_t *cell)
{
    const auto n = uint32_t(reinterpret_cast<uintptr_t>(cell) / sizeof(uintptr_t));
    return ((n * 0x9e3779b1u) >> (32 - dstack_lookup_bits)) * 2;
}
// The cached value slot of the cell at the generation, or null.
inline ref *dstack_lookup_get(const dstack_lookup_entry *lookup, const uintptr_t *cell,
                              uint64_t generation)
{
    const dstack_lookup_entry *set = lookup + dstack_lookup_set(cell);
    if (set[0].cell == cell && set[0].generation == generation)
        return set[0].pvalue;
    if (set[1].cell == cell && set[1].generation == generation)
        return set[1].pvalue;
    return nullptr;
}
// Drops the cached look-up of the cell, if any.
inline void dstack_lookup_evict(dstack_lookup_entry *lookup, const uintptr_t *cell)
{
    dstack_lookup_entry *set = lookup + dstack_lookup_set(cell);
    if (set[0].cell == cell)
        set[0].cell = nullptr;
    if (set[1].cell == cell)
        set[1].cell = nullptr;
}
// A name was defined anew in, or removed from, a dictionary that stands (or
// stood) on a dictionary stack: only the search of that name changes. On
// the one stack of the process only its look-up goes; otherwise, or with
// no stack given, every look-up of every stack.
inline void dstack_lookup_name_changed(dstack_lookup_entry *lookup, const uintptr_t *cell)
{
    if (lookup != nullptr && dstack_live_count.load(std::memory_order_relaxed) == 1)
        dstack_lookup_evict(lookup, cell);
    else
        dstack_lookup_invalidate();
}
// Records a search result; the older entry of the set moves second.
inline void dstack_lookup_put(dstack_lookup_entry *lookup, const uintptr_t *cell,
                              uint64_t generation, ref *pvalue)
{
    dstack_lookup_entry *set = lookup + dstack_lookup_set(cell);
    set[1] = set[0];
    set[0] = {cell, generation, pvalue};
}

struct dict_stack_s {
    ref_stack_t stack;
    unsigned min_size;   // permanent bottom entries (systemdict and those start-up pushes)
    int userdict_index;  // userdict's position from the bottom (0 = systemdict)
    // The cache, refreshed by dstack_set_top.
    int def_space;               // space bits of the top dictionary when writable, else -1
    const ref_packed *top_keys;  // its packed keys, or a constant array that always misses
    unsigned top_npairs;
    ref *top_values;
    ref system_dict;  // a copy of the bottom entry
    dstack_lookup_entry lookup[dstack_lookup_size];
    // Tagged value cells (iname.h): the epoch this stack tags them with (0:
    // none left), and the epoch they hold for now: the same while the stack
    // holds only its permanent entries, else 0. Other dictionaries in the
    // permanent entries, or their value slots moved (by a collection or a
    // resize), give the stack a new epoch, so that cells tagged before no
    // longer hold.
    unsigned cell_epoch;
    unsigned stack_epoch;
    uintptr_t stack_key;        // pv_stack_key(stack_epoch), or 0
    unsigned perm_known;        // entries recorded below, 0 before the first time
    const dict *perm_dicts[3];  // the permanent entries the epoch was given for
    const ref *perm_values[3];  // and their value slots
    bool counted;               // counted in dstack_live_count
};
typedef struct dict_stack_s dict_stack_t;

// The value slot of name index nidx in the top dictionary when one probe
// of its packed keys finds it, else null (the keys of a dictionary that is
// not packed never match).
inline ref *dstack_top_probe(const dict_stack_t *pds, unsigned nidx)
{
    if (nidx > packed_name_max_index)
        return nullptr;
    const unsigned slot = (nidx & (pds->top_npairs - 1)) + 1;
    return pds->top_keys[slot] == packed_literal_name(nidx) ? pds->top_values + slot : nullptr;
}

// The value slot a name's value cell gives on this stack, or null when the
// name is to be looked up.
inline ref *dstack_cell_value(const dict_stack_t *pds, uintptr_t v)
{
    if (pv_is_stack(v)) {
        // The key takes the tag and the epoch off: what is left is a slot
        // exactly when the epochs agree.
        const uintptr_t slot = v ^ pds->stack_key;
        return (slot >> pv_epoch_shift) == 0 ? pv_value(slot) : nullptr;
    }
    return v > pv_other ? pv_value(v) : nullptr;
}
// After a search of the stack found the value slot of a name whose cell
// says "not cached" (or is a tagged cell of another epoch): when the stack
// holds only its permanent entries, the cell is tagged with the slot.
// Inside a save only when the restore can find the cell again.
void dstack_note_stack_cell(dict_stack_t *pds, uintptr_t *cell, unsigned nidx, ref *pvalue);

extern const qm_memory_struct_type_t st_dict_stack;

// 1 when the dictionary is one of the permanent bottom entries of the stack.
int dstack_dict_is_permanent(const dict_stack_t *pds, const ref *pdref);
// Refreshes the stack's cache of its top dictionary after any change of the
// stack; the look-up cache starts afresh.
void dstack_set_top(dict_stack_t *pds);
// The same after one dictionary was pushed (begin) or popped (end; popped
// is the dictionary that left): only the look-ups of its names go.
void dstack_set_top_pushed(dict_stack_t *pds);
void dstack_set_top_popped(dict_stack_t *pds, const ref *popped);
// The value bound to the name in the topmost dictionary that holds it, or null.
ref *dstack_find_name_by_index(dict_stack_t *pds, unsigned nidx);
// After a miss in the look-up cache: the value slot of the name (its value
// cell cell, index nidx) from one probe of a packed top dictionary or else
// the search, entered in the cache; null when no dictionary holds it.
inline ref *dstack_find_and_cache(dict_stack_t *pds, const uintptr_t *cell, unsigned nidx,
                                  uint64_t generation)
{
    ref *found = dstack_top_probe(pds, nidx);
    if (found == nullptr) {
        found = dstack_find_name_by_index(pds, nidx);
        if (found == nullptr)
            return nullptr;
    }
    dstack_lookup_put(pds->lookup, cell, generation, found);
    return found;
}
// After a collection: re-points the one-definition name caches at the value
// slots of the permanent dictionaries.
void dstack_gc_cleanup(dict_stack_t *pds);

// Collector procedures of a dictionary stack embedded in another structure.
void dstack_clear_marks(dict_stack_t *pds);
qm_ptr_type_t dstack_enum_ptr(const dict_stack_t *pds, int index, enum_ptr_t *pep);
void dstack_reloc(dict_stack_t *pds, gc_state_t *gcst);
