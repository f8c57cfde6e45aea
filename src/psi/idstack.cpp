// The dictionary stack.
#include "psi/idstack.h"

#include "base/lib_ctx.h"
#include "psi/idict.h"
#include "psi/igc.h"
#include "psi/iname.h"
#include "psi/iutil.h"

std::atomic<uint64_t> dstack_lookup_generation{1};
std::atomic<unsigned> dstack_live_count{0};

namespace {

// Epochs of tagged value cells, each handed to one stack once; when they
// run out, stacks tag no more cells.
std::atomic<unsigned> next_cell_epoch{1};
constexpr unsigned max_cell_epoch = 0xffff;

void new_cell_epoch(dict_stack_t *pds)
{
    unsigned e = next_cell_epoch.load(std::memory_order_relaxed);
    while (e <= max_cell_epoch &&
           !next_cell_epoch.compare_exchange_weak(e, e + 1, std::memory_order_relaxed)) {
    }
    pds->cell_epoch = e <= max_cell_epoch ? e : 0;
}

// The epoch tagged cells hold now: the stack's own while it holds only its
// permanent entries, those it was given for, with their value slots where
// they were (other entries, or slots moved by a collection or a resize: a
// new epoch).
void set_stack_epoch(dict_stack_t *pds)
{
    pds->stack_epoch = 0;
    pds->stack_key = 0;
    const unsigned count = ref_stack_count(&pds->stack);
    if (count == 0 || count != pds->min_size || count > 3)
        return;
    const dict *perm[3] = {nullptr, nullptr, nullptr};
    const ref *values[3] = {nullptr, nullptr, nullptr};
    for (unsigned i = 0; i < count; ++i) {
        const ref *e = ref_stack_index(&pds->stack, long(i));
        if (e == nullptr || !r_has_type(e, t_dictionary))
            return;
        perm[i] = e->value.pdict;
        values[i] = perm[i]->values.value.refs;
    }
    bool same = pds->perm_known == count;
    for (unsigned i = 0; same && i < count; ++i)
        same = pds->perm_dicts[i] == perm[i] && pds->perm_values[i] == values[i];
    if (!same) {
        if (pds->perm_known != 0)
            new_cell_epoch(pds);
        for (unsigned i = 0; i < 3; ++i) {
            pds->perm_dicts[i] = perm[i];
            pds->perm_values[i] = values[i];
        }
        pds->perm_known = count;
    }
    pds->stack_epoch = pds->cell_epoch;
    pds->stack_key = pds->stack_epoch != 0 ? pv_stack_key(pds->stack_epoch) : 0;
}

// Keys of a dictionary that is not cached: the single probe always misses.
const ref_packed no_packed_keys[2] = {packed_key_deleted, packed_key_empty};

inline unsigned depth_of_bottom(const dict_stack_t *pds, unsigned i)
{
    return ref_stack_count(&pds->stack) - 1 - i;
}

}  // namespace

int dstack_dict_is_permanent(const dict_stack_t *pds, const ref *pdref)
{
    const dict *pdict = pdref->value.pdict;
    const unsigned count = ref_stack_count(&pds->stack);
    const unsigned n = pds->min_size < count ? pds->min_size : count;
    if (pds->stack.extension_used == 0) {
        // The whole stack in one block: the bottom entries are its first.
        for (unsigned i = 0; i < n; ++i)
            if (pds->stack.bot[i].value.pdict == pdict)
                return 1;
        return 0;
    }
    for (unsigned i = 0; i < n; ++i) {
        const ref *e = ref_stack_index(&pds->stack, long(depth_of_bottom(pds, i)));
        if (e != nullptr && e->value.pdict == pdict)
            return 1;
    }
    return 0;
}

namespace {

// Dictionaries of at most this many slots have their names' look-ups
// evicted one by one when they are pushed or popped; a larger one moves the
// generation on.
inline constexpr unsigned evict_max_slots = 128;

// Evicts this stack's cached look-ups of the names the dictionary holds;
// false when it has too many slots to walk.
bool evict_names_of(dict_stack_t *pds, const dict *pdict)
{
    const unsigned slots = dict_capacity(pdict) + 1;
    if (slots > evict_max_slots)
        return false;
    if (dict_is_packed(pdict)) {
        const name_table *nt = the_name_table(pds->stack.memory);
        const ref_packed *kp = pdict->keys.value.packed;
        for (unsigned s = 1; s < slots; ++s)
            if (r_packed_is_name(kp + s))
                dstack_lookup_evict(pds->lookup, names_index_ptr(nt, packed_name_index(kp + s)));
    } else {
        // Keys that are not names take part in no name search.
        const ref *kp = pdict->keys.value.refs;
        for (unsigned s = 1; s < slots; ++s)
            if (r_has_type(kp + s, t_name))
                dstack_lookup_evict(pds->lookup, kp[s].value.pname);
    }
    return true;
}

// The top cache and the stack's epoch, after any change of the stack.
void refresh_top(dict_stack_t *pds)
{
    if (pds->cell_epoch == 0 && pds->perm_known == 0)
        new_cell_epoch(pds);  // the first time
    set_stack_epoch(pds);
    const ref *dsp = ref_stack_count(&pds->stack) != 0 ? pds->stack.p : nullptr;
    if (dsp == nullptr || !r_has_type(dsp, t_dictionary)) {
        pds->top_keys = no_packed_keys;
        pds->top_npairs = 1;
        pds->top_values = nullptr;
        pds->def_space = -1;
        return;
    }
    dict *pdict = dsp->value.pdict;
    if (dict_is_packed(pdict) && r_has_attr(&pdict->values, a_read)) {
        pds->top_keys = pdict->keys.value.packed;
        pds->top_npairs = dict_capacity(pdict);
        pds->top_values = pdict->values.value.refs;
    } else {
        pds->top_keys = no_packed_keys;
        pds->top_npairs = 1;
        pds->top_values = nullptr;
    }
    pds->def_space = r_has_attr(&pdict->values, a_write) ? int(r_space(dsp)) : -1;
}

}  // namespace

void dstack_set_top(dict_stack_t *pds)
{
    dstack_lookup_invalidate();
    // Every dictionary on the stack counts as stacked from now on (pushes
    // of several at once, as a context switch or an error's repair makes
    // them, end here).
    const unsigned count = ref_stack_count(&pds->stack);
    for (unsigned d = 0; d < count; ++d) {
        ref *e = ref_stack_index(&pds->stack, long(d));
        if (e != nullptr && r_has_type(e, t_dictionary))
            dict_mark_stacked(e->value.pdict);
    }
    refresh_top(pds);
}

// Pushing a dictionary changes the search of the names it holds, popping
// the top one that of its own names: only their look-ups go.
void dstack_set_top_pushed(dict_stack_t *pds)
{
    ref *top = pds->stack.p;
    if (r_has_type(top, t_dictionary)) {
        dict_mark_stacked(top->value.pdict);
        if (!evict_names_of(pds, top->value.pdict))
            dstack_lookup_invalidate();
    } else {
        dstack_lookup_invalidate();
    }
    refresh_top(pds);
}

void dstack_set_top_popped(dict_stack_t *pds, const ref *popped)
{
    if (!r_has_type(popped, t_dictionary) || !evict_names_of(pds, popped->value.pdict))
        dstack_lookup_invalidate();
    refresh_top(pds);
}

ref *dstack_find_name_by_index(dict_stack_t *pds, unsigned nidx)
{
    const name_table *nt = the_name_table(pds->stack.memory);
    // A name that no dictionary holds says so in its value cell (every
    // definition changes the cell): it is not searched for.
    if (*names_index_ptr(nt, nidx) == pv_no_defn)
        return nullptr;
    ref nref;
    names_index_ref(nt, nidx, &nref);
    const unsigned count = ref_stack_count(&pds->stack);
    for (unsigned d = 0; d < count; ++d) {
        ref *pdref = ref_stack_index(&pds->stack, long(d));
        if (pdref == nullptr || !r_has_type(pdref, t_dictionary))
            continue;
        ref *pvalue = nullptr;
        if (dict_find(pdref, &nref, &pvalue) > 0)
            return pvalue;
    }
    return nullptr;
}

void dstack_note_stack_cell(dict_stack_t *pds, uintptr_t *cell, unsigned nidx, ref *pvalue)
{
    if (pds->stack_epoch == 0 || (*cell != pv_other && !pv_is_stack(*cell)))
        return;  // no cell to tag, or one that holds everywhere
    const uintptr_t v = pv_make_stack(pvalue, pds->stack_epoch);
    if (v == pv_other)
        return;
    // The restore of a local save can add or take away entries of any of
    // the permanent dictionaries.
    qm_memory_t *mem = dict_memory(pds->stack.p->value.pdict);
    if (imemory_new_mask_of(mem) != 0 && !names_note_save_cell_index(the_name_table(mem), nidx))
        return;
    *cell = v;
}

void dstack_gc_cleanup(dict_stack_t *pds)
{
    set_stack_epoch(pds);
    const name_table *nt = the_name_table(pds->stack.memory);
    const unsigned count = ref_stack_count(&pds->stack);
    const unsigned n = pds->min_size < count ? pds->min_size : count;
    for (unsigned i = n; i-- > 0;) {
        const ref *pdref = ref_stack_index(&pds->stack, long(depth_of_bottom(pds, i)));
        if (pdref == nullptr || !r_has_type(pdref, t_dictionary))
            continue;
        dict *pdict = pdref->value.pdict;
        const unsigned slots = dict_capacity(pdict) + 1;
        ref *values = pdict->values.value.refs;
        bool unmoved = false;
        for (unsigned s = 1; s < slots && !unmoved; ++s) {
            unsigned nidx;
            if (dict_is_packed(pdict)) {
                const ref_packed *kp = pdict->keys.value.packed + s;
                if (!r_packed_is_name(kp))
                    continue;
                nidx = packed_name_index(kp);
            } else {
                const ref *key = pdict->keys.value.refs + s;
                if (!r_has_type(key, t_name))
                    continue;
                nidx = names_index(nt, key);
            }
            uintptr_t *cell = names_index_ptr(nt, nidx);
            if (!pv_valid(*cell))
                continue;
            if (pv_value(*cell) == values + s)
                unmoved = true;  // this dictionary did not move
            else
                *cell = reinterpret_cast<uintptr_t>(values + s);
        }
    }
}

// ---- Collector procedures ------------------------------------------------------------

void dstack_clear_marks(dict_stack_t *pds)
{
    ref_stack_clear_marks(&pds->stack);
    r_clear_attrs(&pds->system_dict, l_mark);
}

qm_ptr_type_t dstack_enum_ptr(const dict_stack_t *pds, int index, enum_ptr_t *pep)
{
    if (index < 2)
        return ref_stack_enum_ptr(&pds->stack, index, pep);
    if (index == 2) {
        pep->ptr = &pds->system_dict;
        return &ptr_ref_procs;
    }
    return nullptr;
}

void dstack_reloc(dict_stack_t *pds, gc_state_t *gcst)
{
    // Slots may move: no cell holds or is tagged until the collection is
    // over and the permanent entries are compared with those recorded
    // (dstack_gc_cleanup, or dstack_set_top for the stacks of other
    // contexts); when any of them or its slots moved, cells tagged before
    // no longer hold.
    pds->stack_epoch = 0;
    pds->stack_key = 0;
    ref_stack_reloc(&pds->stack, gcst);
    igc_reloc_one_ref(&pds->system_dict, gcst);
    r_clear_attrs(&pds->system_dict, l_mark);
    if (pds->top_keys != no_packed_keys)
        pds->top_keys = igc_reloc_ref_ptr_of(pds->top_keys, gcst);
    if (pds->top_values != nullptr)
        pds->top_values = reinterpret_cast<ref *>(
            igc_reloc_ref_ptr_of(reinterpret_cast<ref_packed *>(pds->top_values), gcst));
}

namespace {

void dstack_clear_marks_proc(const qm_memory_t *, void *obj, uint, qm_memory_type_ptr_t)
{
    dstack_clear_marks(static_cast<dict_stack_t *>(obj));
}
qm_ptr_type_t dstack_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                               enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    return dstack_enum_ptr(static_cast<const dict_stack_t *>(obj), index, pep);
}
void dstack_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    dstack_reloc(static_cast<dict_stack_t *>(obj), gcst);
}

}  // namespace

const qm_memory_struct_type_t st_dict_stack = {
    sizeof(dict_stack_t), "dict_stack_t",    nullptr, dstack_clear_marks_proc,
    dstack_enum_ptrs,     dstack_reloc_ptrs, nullptr, nullptr};
