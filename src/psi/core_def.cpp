// "def": the store into the top dictionary, shared by the interpreter loop,
// which runs it inline, and the "def" operator of the dictionary tables.
#include "psi/core_operators.h"
#include "psi/idict.h"
#include "psi/idstack.h"
#include "psi/iname.h"
#include "psi/ioper.h"

int zop_def(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    os_ptr op1 = op - 1;
    dict_stack_t *pds = &i_ctx_p->dict_stack;
    ref *pvslot = nullptr;
    switch (r_type(op1)) {
    case t_name: {
        // One probe of the top dictionary's packed keys.
        pvslot = dstack_top_probe(pds, names_index(nullptr, op1));
        if (pvslot == nullptr && ref_stack_count(&pds->stack) != 0 &&
            r_has_type(dsp, t_dictionary)) {
            // The name's value cell, else the interpreter's lookup cache: a
            // slot either gives in the top dictionary is where this name is
            // defined there.
            ref *cached = dstack_cell_value(pds, *op1->value.pname);
            if (cached == nullptr)
                cached =
                    dstack_lookup_get(pds->lookup, op1->value.pname,
                                      dstack_lookup_generation.load(std::memory_order_relaxed));
            if (dict_holds_value_slot(dsp->value.pdict, cached))
                pvslot = cached;
        }
        break;
    }
    case t_null:
        qm_return_error(qm_error_typecheck);
    case t_invalid:
        qm_return_error(qm_error_stackunderflow);
    default:
        break;
    }
    // The value may not be newer than the top dictionary, which refuses
    // everything when it is not writable.
    if (int(r_space(op)) > pds->def_space)
        qm_return_error(qm_error_invalidaccess);
    if (pvslot == nullptr) {
        const int code = dict_find(dsp, op1, &pvslot);
        if (code < 0 && code != qm_error_dictfull)
            return code;
        if (code <= 0) {  // absent: insert, growing a full dictionary
            const int pcode = dict_put(dsp, op1, op, pds);
            return pcode < 0 ? pcode : 0;
        }
    }
    qm_memory_t *mem = dict_memory(dsp->value.pdict);
    const int code = ref_save_in(mem, dsp, pvslot, "dict_put(value)");
    if (code < 0)
        return code;
    ref_assign_new_in(mem, pvslot, op);
    return 0;
}

// key value def -
int zdef(i_ctx_t *i_ctx_p)
{
    const int code = zop_def(i_ctx_p);
    if (code < 0)
        return code;
    pop(2);
    return 0;
}
