// The dictionary stack: a ref stack of dictionaries, how many bottom entries
// are permanent, and a cache of the top dictionary that lets the interpreter
// loop resolve a name in a packed-key top dictionary with one comparison.
#pragma once

#include <atomic>
#include <cstdint>

#include "psi/istack.h"
#include "psi/ref.h"

// The interpreter's cache of name lookups through the whole stack: a name's
// value cell to the value slot the search found. An entry holds only while
// the generation it was made at is current; the generation moves on with
// every change that could change what a search finds (the stack itself, an
// entry made in or removed from any dictionary, a dictionary's slots moving,
// restore and collection).
struct dstack_lookup_entry {
    const uintptr_t *cell;
    uint64_t generation;
    ref *pvalue;
};
inline constexpr unsigned dstack_lookup_size = 64;
extern std::atomic<uint64_t> dstack_lookup_generation;
inline void dstack_lookup_invalidate() { dstack_lookup_generation.fetch_add(1, std::memory_order_relaxed); }
inline unsigned dstack_lookup_slot(const uintptr_t *cell)
{
    return unsigned(reinterpret_cast<uintptr_t>(cell) / sizeof(uintptr_t)) & (dstack_lookup_size - 1);
}

struct dict_stack_s {
    ref_stack_t stack;
    unsigned min_size;          // permanent bottom entries (systemdict and those start-up pushes)
    int userdict_index;         // userdict's position from the bottom (0 = systemdict)
    // The cache, refreshed by dstack_set_top.
    int def_space;              // space bits of the top dictionary when writable, else -1
    const ref_packed *top_keys; // its packed keys, or a constant array that always misses
    unsigned top_npairs;
    ref *top_values;
    ref system_dict;            // a copy of the bottom entry
    dstack_lookup_entry lookup[dstack_lookup_size];
};
typedef struct dict_stack_s dict_stack_t;

extern const qm_memory_struct_type_t st_dict_stack;

// 1 when the dictionary is one of the permanent bottom entries of the stack.
int dstack_dict_is_permanent(const dict_stack_t *pds, const ref *pdref);
// Refreshes the stack's cache of its top dictionary.
void dstack_set_top(dict_stack_t *pds);
// The value bound to the name in the topmost dictionary that holds it, or null.
ref *dstack_find_name_by_index(dict_stack_t *pds, unsigned nidx);
// After a collection: re-points the one-definition name caches at the value
// slots of the permanent dictionaries.
void dstack_gc_cleanup(dict_stack_t *pds);

// Collector procedures of a dictionary stack embedded in another structure.
void dstack_clear_marks(dict_stack_t *pds);
qm_ptr_type_t dstack_enum_ptr(const dict_stack_t *pds, int index, enum_ptr_t *pep);
void dstack_reloc(dict_stack_t *pds, gc_state_t *gcst);
