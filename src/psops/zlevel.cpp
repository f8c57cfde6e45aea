// The language-level switch: the operators of the higher levels live in
// level2dict and ll3dict and are swapped into systemdict, entry by entry,
// when their level is selected.
#include "base/lib_ctx.h"
#include "psi/icontext.h"
#include "psi/idict.h"
#include "psi/idstack.h"
#include "psi/iname.h"
#include "psi/istack.h"
#include "psi/iutil.h"
#include "psops/zlang_ops.h"

namespace {

// Exchanges one entry between a base dictionary and a level dictionary:
// the base gets the level's value (or loses the key for a null), the level
// dictionary keeps what the base had (null when it had nothing). slot2 is
// the entry's value slot in the level dictionary, and the base's slot is
// written in place when the key is there: a store over an existing key is
// just that (no count, key or name-cache change), without probing again.
int swap_entry(i_ctx_t *i_ctx_p, const ref elt[2], ref *pdict, ref *pdict2, ref *slot2)
{
    ref old_value;
    ref *pvalue = nullptr;
    const bool present = dict_find(pdict, &elt[0], &pvalue) > 0;
    if (present)
        ref_assign(&old_value, pvalue);
    else
        make_null(&old_value);
    // Both dictionaries are reached from systemdict, so either may hold
    // local values: mark them local while storing.
    const unsigned space2 = r_space(pdict2);
    r_set_space(pdict2, avm_local);
    qm_memory_t *mem2 = dict_memory(pdict2->value.pdict);
    int code = ref_save_in(mem2, pdict2, slot2, "dict_put(value)");
    if (code >= 0)
        ref_assign_new_in(mem2, slot2, &old_value);
    r_set_space(pdict2, space2);
    if (code < 0)
        return code;
    if (r_has_type(&elt[1], t_null)) {
        code = present ? dict_undef(pdict, &elt[0]) : 0;
    } else {
        const unsigned space = r_space(pdict);
        r_set_space(pdict, avm_local);
        if (present) {
            qm_memory_t *mem = dict_memory(pdict->value.pdict);
            code = ref_save_in(mem, pdict, pvalue, "dict_put(value)");
            if (code >= 0)
                ref_assign_new_in(mem, pvalue, &elt[1]);
        } else {
            code = dict_put(pdict, &elt[0], &elt[1], &i_ctx_p->dict_stack);
        }
        r_set_space(pdict, space);
    }
    return code < 0 ? code : 0;
}

int swap_level_dict(i_ctx_t *i_ctx_p, const char *dict_name)
{
    ref *pleveldict = nullptr;
    if (dict_find_string(systemdict, dict_name, &pleveldict) <= 0)
        qm_return_error(qm_error_undefined);
    // Copies: the dictionaries' refs may move when their containers grow.
    ref rleveldict;
    ref_assign(&rleveldict, pleveldict);
    ref elt[2];
    int index = dict_first(&rleveldict);
    while ((index = dict_next(&rleveldict, index, elt)) >= 0) {
        ref *psubdict = nullptr;
        if (r_has_type(&elt[1], t_dictionary) && dict_find(&elt[1], &elt[0], &psubdict) > 0 &&
            obj_eq(imemory, &elt[1], psubdict)) {
            // A dictionary naming itself: swap its entries with those of
            // systemdict's dictionary of that name.
            if (dict_find(systemdict, &elt[0], &psubdict) <= 0)
                continue;
            ref rsubdict;
            ref_assign(&rsubdict, psubdict);
            ref sub[2];
            int isub = dict_first(&elt[1]);
            while ((isub = dict_next(&elt[1], isub, sub)) >= 0) {
                if (obj_eq(imemory, &sub[0], &elt[0]))
                    continue;
                const int code =
                    swap_entry(i_ctx_p, sub, &rsubdict, &elt[1], dict_value_slot(&elt[1], isub));
                if (code < 0)
                    return code;
            }
        } else {
            const int code = swap_entry(i_ctx_p, elt, systemdict, &rleveldict,
                                        dict_value_slot(&rleveldict, index));
            if (code < 0)
                return code;
        }
    }
    return 0;
}

int set_language_level_steps(i_ctx_t *i_ctx_p, int new_level)
{
    int old_level = i_ctx_p->language_level;
    ref *plevel = nullptr;
    const int max_level = dict_find_string(systemdict, "ll3dict", &plevel) > 0 ? 3 : 2;
    if (new_level < 1 || new_level > max_level)
        qm_return_error(qm_error_rangecheck);
    ref *level2dict = nullptr;
    if (dict_find_string(systemdict, "level2dict", &level2dict) <= 0)
        qm_return_error(qm_error_undefined);
    // The global-dictionary slot: second from the bottom.
    const unsigned count = ref_stack_count(&d_stack);
    ref *pgdict = count >= 2 ? ref_stack_index(&d_stack, long(count - 2)) : nullptr;
    int code = 0;
    while (new_level != old_level) {
        if (old_level == 1) {
            ref *pdict = nullptr;
            // Early in start-up globaldict may not exist yet.
            if (pgdict != nullptr && dict_find_string(level2dict, "globaldict", &pdict) > 0) {
                if (!r_has_type(pdict, t_dictionary))
                    qm_return_error(qm_error_typecheck);
                ref_assign(pgdict, pdict);
            }
            imemory->lib_ctx->dict_auto_expand = true;
            if ((code = swap_level_dict(i_ctx_p, "level2dict")) < 0)
                return code;
            ++old_level;
            continue;
        }
        if (old_level == 3) {
            if ((code = swap_level_dict(i_ctx_p, "ll3dict")) < 0)
                return code;
            --old_level;
            continue;
        }
        // From level 2.
        if (new_level == 1) {
            // Names defined in globaldict lose their cached definitions.
            if (pgdict != nullptr && r_has_type(pgdict, t_dictionary)) {
                ref elt[2];
                int index = dict_first(pgdict);
                while ((index = dict_next(pgdict, index, elt)) >= 0)
                    if (r_has_type(&elt[0], t_name))
                        names_invalidate_value_cache(the_name_table(imemory), &elt[0]);
                ref_assign(pgdict, systemdict);
            }
            imemory->lib_ctx->dict_auto_expand = false;
            code = swap_level_dict(i_ctx_p, "level2dict");
        } else {
            code = swap_level_dict(i_ctx_p, "ll3dict");
        }
        break;
    }
    return code;
}

// Swaps level by level; an error leaves the swaps made so far.
int set_language_level(i_ctx_t *i_ctx_p, int new_level)
{
    const int code = set_language_level_steps(i_ctx_p, new_level);
    dstack_set_top(&i_ctx_p->dict_stack);
    return code;
}

// - .languagelevel int
int zlanguagelevel(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    push(1);
    make_int(op, i_ctx_p->language_level);
    return 0;
}

// int .setlanguagelevel -
int zsetlanguagelevel(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_integer);
    if (op->value.intval != i_ctx_p->language_level) {
        const int code = set_language_level(i_ctx_p, op->value.intval);
        if (code < 0)
            return code;
        i_ctx_p->language_level = op->value.intval;
    }
    pop(1);
    return 0;
}

}  // namespace

extern const op_def zmisc2_op_defs[] = {
    {"0.languagelevel", zlanguagelevel},
    {"1.setlanguagelevel", zsetlanguagelevel},
    {nullptr, nullptr},
};
