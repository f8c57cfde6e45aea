// The dictionary stack.
#include "psi/idstack.h"

#include "base/lib_ctx.h"
#include "psi/idict.h"
#include "psi/igc.h"
#include "psi/iname.h"
#include "psi/iutil.h"

std::atomic<uint64_t> dstack_lookup_generation{1};

namespace {

// Keys of a dictionary that is not cached: the single probe always misses.
const ref_packed no_packed_keys[2] = {packed_key_deleted, packed_key_empty};

inline unsigned depth_of_bottom(const dict_stack_t *pds, unsigned i) { return ref_stack_count(&pds->stack) - 1 - i; }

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

void dstack_set_top(dict_stack_t *pds)
{
    dstack_lookup_invalidate();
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

void dstack_gc_cleanup(dict_stack_t *pds)
{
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
                unmoved = true;   // this dictionary did not move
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
    ref_stack_reloc(&pds->stack, gcst);
    igc_reloc_one_ref(&pds->system_dict, gcst);
    r_clear_attrs(&pds->system_dict, l_mark);
    if (pds->top_keys != no_packed_keys)
        pds->top_keys = igc_reloc_ref_ptr_of(pds->top_keys, gcst);
    if (pds->top_values != nullptr)
        pds->top_values =
            reinterpret_cast<ref *>(igc_reloc_ref_ptr_of(reinterpret_cast<ref_packed *>(pds->top_values), gcst));
}

namespace {

void dstack_clear_marks_proc(const qm_memory_t *, void *obj, uint, qm_memory_type_ptr_t)
{
    dstack_clear_marks(static_cast<dict_stack_t *>(obj));
}
qm_ptr_type_t dstack_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index, enum_ptr_t *pep,
                               qm_memory_type_ptr_t, gc_state_t *)
{
    return dstack_enum_ptr(static_cast<const dict_stack_t *>(obj), index, pep);
}
void dstack_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    dstack_reloc(static_cast<dict_stack_t *>(obj), gcst);
}

}  // namespace

const qm_memory_struct_type_t st_dict_stack = {
    sizeof(dict_stack_t), "dict_stack_t", nullptr, dstack_clear_marks_proc, dstack_enum_ptrs, dstack_reloc_ptrs,
    nullptr, nullptr};
