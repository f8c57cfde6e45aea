// Packed arrays from stack elements.
#include "psi/iscan_pack.h"

#include <algorithm>
#include <vector>

#include "base/errors.h"
#include "psi/iname.h"
#include "psi/iopdef.h"
#include "psi/istack.h"

namespace {

// Where the count top elements lie in one run, deepest first: a ref stack
// holds them so when its top block holds them all. Null otherwise (the
// elements are then fetched one by one through the procedures).
const ref *elements_in_place(const scan_stack_procs *procs, void *stack, unsigned count)
{
    if (procs != &scan_ref_stack_procs || count == 0)
        return nullptr;
    const auto *rs = static_cast<const ref_stack_t *>(stack);
    if (count > unsigned(rs->p + 1 - rs->bot))
        return nullptr;
    return rs->p + 1 - count;
}

}  // namespace

ref_packed packed_form_of(const ref *pref)
{
    const unsigned type_attrs = pref->type_attrs;
    // Names first: most elements of procedures are names. The mask keeps
    // the type, so this is the name type with only the executable bit free.
    if ((type_attrs & ~(l_new | l_mark | a_executable)) == name_ref_type_attrs) {
        const unsigned index = names_index(nullptr, pref);
        if (!r_name_index_fits_packed(index))
            return 0;
        return static_cast<ref_packed>(
            pt_tag((type_attrs & a_executable) ? pt_executable_name : pt_literal_name) + index);
    }
    const unsigned attrs = type_attrs & ~(l_new | l_mark);
    switch (r_type(pref)) {
    case t_integer:
        if (attrs == (unsigned(t_integer) << r_type_shift) &&
            pref->value.intval >= packed_min_intval && pref->value.intval <= packed_max_intval)
            return static_cast<ref_packed>(pt_tag(pt_integer) +
                                           (pref->value.intval - packed_min_intval));
        return 0;
    case t_operator: {
        if (attrs != ((unsigned(t_operator) << r_type_shift) | a_executable))
            return 0;
        const unsigned index = r_size(pref);
        if (index == 0 || index > packed_max_opindex || index >= op_def_count)
            return 0;
        return static_cast<ref_packed>(pt_tag(pt_executable_operator) + index);
    }
    default:
        return 0;
    }
}

namespace {

// The packed array of count elements, element i at(i), into *parr; the
// caller pops them. On error nothing is allocated.
template <class At>
int pack_elements(ref *parr, At at, unsigned count, qm_dual_memory_t *dmem, client_name_t cname)
{
    // First pass: the 2-byte form of each element (0: a full ref), the units
    // needed and where full refs start. Units are 2 bytes; a full ref takes
    // packed_per_ref units and starts on a multiple of align_packed_per_ref.
    // Most procedures are short: their working arrays live on the stack.
    constexpr unsigned local_count = 128;
    ref_packed local_forms[local_count];
    unsigned char local_full[local_count];  // 1: the element is written as a full ref
    std::vector<ref_packed> heap_forms;
    std::vector<unsigned char> heap_full;
    ref_packed *forms = local_forms;
    unsigned char *full = local_full;
    if (count > local_count) {
        heap_forms.resize(count);
        heap_full.resize(count);
        forms = heap_forms.data();
        full = heap_full.data();
    }
    unsigned pad = 0;
    unsigned units = 0;
    bool any_full = false;
    for (unsigned i = 0; i < count; ++i) {
        const ref *elt = at(i);
        const ref_packed form = packed_form_of(elt);
        forms[i] = form;
        if (form != 0) {
            full[i] = 0;
            ++units;
            continue;
        }
        if (!r_is_number(elt) && !r_has_type(elt, t_name) && !r_space_ok(elt, dmem->current_space))
            qm_return_error(qm_error_invalidaccess);
        const unsigned mis = (pad + units) % align_packed_per_ref;
        if (mis != 0) {
            if (!any_full) {
                pad = align_packed_per_ref - mis;
            } else {
                // Widen the packed elements back to an aligned position.
                for (unsigned k = 0; k < mis; ++k) {
                    const unsigned j = i - 1 - k;
                    full[j] = 1;
                    units += packed_per_ref - 1;
                }
            }
        }
        full[i] = 1;
        units += packed_per_ref;
        any_full = true;
    }
    const unsigned total_units = pad + units;
    const unsigned nrefs = (total_units + packed_per_ref - 1) / packed_per_ref;

    ref arr;
    qm_memory_t *mem = dmem->current;
    int code = qm_alloc_ref_array(mem, &arr, a_readonly, nrefs, cname);
    if (code < 0)
        return code;
    ref_packed *const base = reinterpret_cast<ref_packed *>(arr.value.refs);
    ref_packed *p = base;
    for (unsigned k = 0; k < pad; ++k)
        *p++ = packed_integer_filler;
    ref_packed *const body = p;
    if (!any_full) {
        // Only 2-byte forms: copied as they are.
        std::copy(forms, forms + count, p);
        p += count;
    } else {
        for (unsigned i = 0; i < count; ++i) {
            if (!full[i]) {
                *p++ = forms[i];
                continue;
            }
            ref *dst = reinterpret_cast<ref *>(p);
            ref_assign_new_in(mem, dst, at(i));
            p += packed_per_ref;
        }
    }
    std::fill(p, base + size_t(nrefs) * packed_per_ref, packed_integer_filler);
    make_packed_array(parr, any_full ? t_mixedarray : t_shortarray,
                      a_readonly | dmem->current_space | dmem->new_mask, count, body);
    return 0;
}

}  // namespace

int make_packed_array(ref *parr, const scan_stack_procs *procs, void *stack, unsigned count,
                      qm_dual_memory_t *dmem, client_name_t cname)
{
    // No array is longer: the size of an array object has 16 bits.
    if (count > 0xffff)
        qm_return_error(qm_error_limitcheck);
    if (const ref *const in_place = elements_in_place(procs, stack, count); in_place != nullptr) {
        const int code = pack_elements(
            parr, [in_place](unsigned i) { return in_place + i; }, count, dmem, cname);
        if (code < 0)
            return code;
        static_cast<ref_stack_t *>(stack)->p -= count;  // they are all in the top block
        return 0;
    }
    const int code = pack_elements(
        parr,
        [procs, stack, count](unsigned i) -> const ref * {
            return procs->index(stack, count - 1 - i);
        },
        count, dmem, cname);
    if (code < 0)
        return code;
    procs->pop(stack, count);
    return 0;
}
