// Operator registration and the initial dictionaries.
#include "psi/iinit.h"

#include <cstring>

#include "base/lib_ctx.h"
#include "psi/build_config.h"
#include "psi/idict.h"
#include "psi/imain.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/ioper.h"
#include "psi/istack.h"

namespace {

// Builds the starting dictionaries and operators from the configured op_def tables. A table entry
// with a name but a null procedure switches to the dictionary of that name; the entry with a null
// name ends the table and may carry its initialisation procedure. obj_init comes first: it makes
// the context and systemdict, creates the dictionaries the tables name and enters them in
// systemdict. zop_init then runs the closing procedures, and op_init enters the operators, finding
// their dictionaries again through systemdict. The operator-array tables made last take the
// indexes that follow the operators.
struct initial_dictionary {
    const char *name;
    unsigned size;
    bool local;
};
// An entry's position here is also its slot in the idicts array, so the order of the two must stay
// the same. The flag picks local or global VM for the dictionary.
const initial_dictionary initial_dictionaries[qm_initial_dictionary_count] = {
    {"level2dict", 251, false}, {"ll3dict", 43, false},    {"globaldict", 0, false},
    {"userdict", 0, true},      {"filterdict", 43, false},
};

// The context of the instance that mem belongs to.
i_ctx_t *context_of(const qm_memory_t *mem)
{
    // Two steps can come up empty: there may be no library context, or no instance stored in it
    // yet. The context returned may still be null if obj_init has not run.
    const qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
    if (ctx == nullptr || ctx->top_of_system == nullptr)
        return nullptr;
    return static_cast<const qm_main_instance *>(ctx->top_of_system)->i_ctx_p;
}

// Whether any table has a dictionary entry of that name.
bool any_table_enters(const char *dname)
{
    // Only entries without a procedure are compared, so an operator that happened to carry the
    // same name would not count. The null name that ends a table stops the inner loop before
    // strcmp could read it.
    for (unsigned t = 0; t < qm_build_conf().op_defs_all_count; ++t)
        for (const op_def *def = qm_build_conf().op_defs_all[t]; def->oname != nullptr; ++def)
            if (def->proc == nullptr && std::strcmp(def->oname, dname) == 0)
                return true;
    return false;
}

}  // namespace

int qm_op_language_level()
{
    // The higher level is tested first because the tables may name both dictionaries: with ll3dict
    // and level2dict present the answer must be 3, not 2.
    if (any_table_enters("ll3dict"))
        return 3;
    if (any_table_enters("level2dict"))
        return 2;
    return 1;
}

bool qm_have_level2() { return qm_op_language_level() > 1; }

ref *make_initial_dict(i_ctx_t *i_ctx_p, const char *iname, ref idicts[qm_initial_dictionary_count])
{
    // systemdict has no slot, since obj_init makes it before the slots are used.
    if (std::strcmp(iname, "systemdict") == 0)
        return systemdict;
    for (unsigned i = 0; i < qm_initial_dictionary_count; ++i) {
        if (std::strcmp(initial_dictionaries[i].name, iname) != 0)
            continue;
        ref *dref = &idicts[i];
        // A null slot means not made yet. Later requests for the name return the same dictionary,
        // so several tables can add to one; the caller must therefore null the slots before the
        // first request.
        if (r_has_type(dref, t_null)) {
            qm_ref_memory *mem = initial_dictionaries[i].local ? iimemory_local : iimemory_global;
            if (dict_alloc(mem, initial_dictionaries[i].size, dref) < 0)
                return nullptr;
        }
        return dref;
    }
    return nullptr;
}

int i_initial_enter_name_in(i_ctx_t *i_ctx_p, ref *pdict, const char *nstr, const ref *pref)
{
    const int code = dict_put_string(pdict, nstr, pref, &i_ctx_p->dict_stack);
    if (code < 0)
        qm_lprintf(imemory, "initial_enter failed (%d), entering /%s in -dict:%u/%u-\n", code, nstr,
                   dict_length(pdict), dict_maxlength(pdict));
    return code;
}

int i_initial_enter_name(i_ctx_t *i_ctx_p, const char *nstr, const ref *pref)
{
    return i_initial_enter_name_in(i_ctx_p, systemdict, nstr, pref);
}

int i_initial_remove_name(i_ctx_t *i_ctx_p, const char *nstr)
{
    ref nref;
    int code = names_ref(the_name_table(imemory), reinterpret_cast<const byte *>(nstr),
                         unsigned(std::strlen(nstr)), &nref, -1);
    if (code < 0)
        return code;
    return dict_undef(systemdict, &nref);
}

int obj_init(i_ctx_t **pi_ctx_p, qm_dual_memory_t *dmem)
{
    const int level = qm_op_language_level();
    ref system_dict;
    // Capacity follows the level: 1123 entries at level 3, 983 at level 2, 631 at level 1.
    // qm_main_init1 has turned growth off by now, so a capacity too small for what start-up enters
    // ends in dictfull.
    int code = dict_alloc(dmem->spaces.memories.named.global,
                          level >= 3   ? 1123
                          : level == 2 ? 983
                                       : 631,
                          &system_dict);
    if (code < 0)
        return code;
    // From here on systemdict is reached through the new context, which is why the local
    // system_dict is not used again.
    code = qm_interp_init(pi_ctx_p, &system_dict, dmem);
    if (code < 0)
        return code;
    i_ctx_t *i_ctx_p = *pi_ctx_p;

    ref idicts[qm_initial_dictionary_count];
    for (ref &r : idicts)
        make_null(&r);
    // systemdict at the bottom; at level 2 a second slot holds globaldict's place.
    i_ctx_p->dict_stack.min_size = 2;
    ++dsp;
    ref_assign(dsp, systemdict);
    if (level >= 2) {
        ++dsp;
        ref_assign(dsp, systemdict);
        // The minimum counts the permanent dictionaries: systemdict and userdict at level 1, and
        // the extra slot as well at levels 2 and 3.
        i_ctx_p->dict_stack.min_size = 3;
    }
    // This pass only creates the dictionaries. The operators between these entries are skipped
    // here and entered later by op_init_tables.
    for (unsigned t = 0; t < qm_build_conf().op_defs_all_count; ++t)
        for (const op_def *def = qm_build_conf().op_defs_all[t]; def->oname != nullptr; ++def)
            if (def->proc == nullptr && make_initial_dict(i_ctx_p, def->oname, idicts) == nullptr)
                qm_return_error(qm_error_VMerror);
    // Asked for by name because the tables need not mention userdict; if one did, this returns the
    // dictionary already made.
    ref *puserdict = make_initial_dict(i_ctx_p, "userdict", idicts);
    if (puserdict == nullptr)
        qm_return_error(qm_error_VMerror);
    ++dsp;
    ref_assign(dsp, puserdict);
    // The index counts from zero at the bottom, so userdict is at 1 at level 1 and at 2 above
    // that.
    i_ctx_p->dict_stack.userdict_index = int(ref_stack_count(&d_stack)) - 1;
    dstack_set_top(&i_ctx_p->dict_stack);

    if ((code = i_initial_enter_name(i_ctx_p, "systemdict", systemdict)) < 0)
        return code;
    // userdict is local, systemdict global: store with systemdict's space
    // read as local, and put it back afterwards.
    const unsigned sspace = r_space(systemdict);
    r_set_space(systemdict, avm_local);
    // An error ends the loop through its condition instead of returning, so that systemdict's real
    // space is put back on failure too. Slots still null belong to dictionaries no table named,
    // and get no entry.
    for (unsigned i = 0; i < qm_initial_dictionary_count && code >= 0; ++i)
        if (!r_has_type(&idicts[i], t_null))
            code = i_initial_enter_name(i_ctx_p, initial_dictionaries[i].name, &idicts[i]);
    r_set_space(systemdict, sspace);
    if (code < 0)
        return code;

    qm_interp_reset(i_ctx_p);

    ref vnull, vtrue, vfalse;
    make_null(&vnull);
    make_true(&vtrue);
    make_false(&vfalse);
    if ((code = i_initial_enter_name(i_ctx_p, "null", &vnull)) < 0 ||
        (code = i_initial_enter_name(i_ctx_p, "true", &vtrue)) < 0 ||
        (code = i_initial_enter_name(i_ctx_p, "false", &vfalse)) < 0)
        return code;

    ref era;
    code = qm_alloc_ref_array(imemory, &era, a_readonly, qm_error_name_count, "ErrorNames");
    if (code < 0)
        return code;
    // Names keep the order of qm_error_names, so a position in the array means the same error in
    // both.
    for (int i = 0; i < qm_error_name_count; ++i) {
        code = names_enter_string(the_name_table(imemory), qm_error_names[i], era.value.refs + i);
        if (code < 0)
            return code;
    }
    return i_initial_enter_name(i_ctx_p, "ErrorNames", &era);
}

int zop_init(i_ctx_t *i_ctx_p)
{
    for (unsigned t = 0; t < qm_build_conf().op_defs_all_count; ++t) {
        const op_def *def = qm_build_conf().op_defs_all[t];
        // Walks to the closing entry, whose procedure is the table's initialisation, not an
        // operator. It may be null, and then the table needs none.
        while (def->oname != nullptr)
            ++def;
        if (def->proc != nullptr) {
            const int code = def->proc(i_ctx_p);
            if (code < 0) {
                qm_lprintf(imemory, "op_init proc%s returned error %d!\n",
                           qm_debug_address(reinterpret_cast<const void *>(def->proc)).text, code);
                return code;
            }
        }
    }
    ref vcr, vpr, vpf, vre, vrd;
    // The three strings are foreign and read-only: they point at the configured text outside the
    // VM without copying it, so that text must outlive the context.
    make_const_string(&vcr, a_readonly | avm_foreign,
                      unsigned(std::strlen(qm_build_conf().copyright)),
                      reinterpret_cast<const byte *>(qm_build_conf().copyright));
    make_const_string(&vpr, a_readonly | avm_foreign,
                      unsigned(std::strlen(qm_build_conf().product)),
                      reinterpret_cast<const byte *>(qm_build_conf().product));
    make_const_string(&vpf, a_readonly | avm_foreign,
                      unsigned(std::strlen(qm_build_conf().productfamily)),
                      reinterpret_cast<const byte *>(qm_build_conf().productfamily));
    make_int(&vre, int32_t(qm_build_conf().revision));
    make_int(&vrd, int32_t(qm_build_conf().revisiondate));
    int code;
    if ((code = i_initial_enter_name(i_ctx_p, "copyright", &vcr)) < 0 ||
        (code = i_initial_enter_name(i_ctx_p, "product", &vpr)) < 0 ||
        (code = i_initial_enter_name(i_ctx_p, "productfamily", &vpf)) < 0 ||
        (code = i_initial_enter_name(i_ctx_p, "revision", &vre)) < 0 ||
        (code = i_initial_enter_name(i_ctx_p, "revisiondate", &vrd)) < 0)
        return code;
    return 0;
}

int op_init(i_ctx_t *i_ctx_p)
{
    int code =
        op_init_tables(i_ctx_p, qm_build_conf().op_defs_all, qm_build_conf().op_defs_all_count);
    if (code < 0)
        return code;
    code = alloc_op_array_table(i_ctx_p, op_array_table_global_size, avm_global,
                                &i_ctx_p->op_array_table_global);
    if (code < 0)
        return code;
    // Indexes form one continuous range: operators below op_def_count, then the global table, then
    // the local one. get_op_array chooses between the two tables by these bases, so they must
    // change together with the sizes.
    i_ctx_p->op_array_table_global.base_index = op_def_count;
    code = alloc_op_array_table(i_ctx_p, op_array_table_local_size, avm_local,
                                &i_ctx_p->op_array_table_local);
    if (code < 0)
        return code;
    i_ctx_p->op_array_table_local.base_index = op_def_count + op_array_table_global_size;
    return 0;
}

int op_init_tables(i_ctx_t *i_ctx_p, const op_def *const *tables, unsigned count)
{
    for (unsigned t = 0; t < count; ++t) {
        // Every table starts in systemdict again; a dictionary entry affects only the operators
        // after it in the same table.
        ref *pdict = systemdict;
        const op_def *def = tables[t];
        for (unsigned p = 0; def[p].oname != nullptr; ++p) {
            const char *nstr = def[p].oname;
            if (def[p].proc == nullptr) {
                ref nref;
                ref *pvalue = nullptr;
                int code = names_enter_string(the_name_table(imemory), nstr, &nref);
                if (code < 0)
                    return code;
                // The dictionary must already be in systemdict, which is obj_init's work. A
                // missing name or a value of another type stops start-up.
                if (dict_find(systemdict, &nref, &pvalue) <= 0 || !r_has_type(pvalue, t_dictionary))
                    qm_return_error(qm_error_Fatal);
                pdict = pvalue;
                continue;
            }
            // A table owns 16 indexes, and dictionary entries use up positions too. Position 16 of
            // table 2 would be index 48, which is position 0 of table 3.
            if (p >= 16) {
                qm_lprintf(imemory, "opdef overrun! %s\n", nstr);
                qm_return_error(qm_error_Fatal);
            }
            const unsigned index = t * 16 + p;
            ref oper;
            qm_interp_make_oper(&oper, def[p].proc, index);
            // The first character must be a digit up to qm_interp_max_op_num_args. It is not part
            // of the name: an entry "2add" is entered as "add".
            if (nstr[0] < '0' || nstr[0] > char('0' + qm_interp_max_op_num_args))
                qm_return_error(qm_error_Fatal);
            // Two kinds of operator get no name in the dictionary: those with '%' after the digit,
            // and those that qm_interp_make_oper gave an index other than their table position.
            if (nstr[1] != '%' && r_size(&oper) == index) {
                const int code = i_initial_enter_name_in(i_ctx_p, pdict, nstr + 1, &oper);
                if (code < 0)
                    return code;
            }
        }
    }
    return 0;
}

int alloc_op_array_table(i_ctx_t *i_ctx_p, unsigned size, unsigned space, op_array_table *opt)
{
    // imemory follows the current space, so the space is switched for both allocations and put
    // back below on success and failure alike.
    const unsigned save_space = icurrent_space;
    ialloc_set_space(idmemory, space);
    int code = qm_alloc_ref_array(imemory, &opt->table, a_readonly, size, "op_array table");
    if (code >= 0) {
        // The elements are nulled before the next allocation, so the table does not hold unset
        // refs while other code runs.
        refset_null_new(opt->table.value.refs, size, imemory_new_mask(iimemory));
        opt->nx_table = reinterpret_cast<uint16_t *>(
            qm_alloc_byte_array(imemory, size, sizeof(uint16_t), "op_array nx_table"));
        if (opt->nx_table == nullptr)
            code = qm_error_VMerror;
    }
    ialloc_set_space(idmemory, save_space);
    if (code < 0)
        return code;
    opt->count = 0;
    opt->attrs = space | a_executable;
    return 0;
}

op_array_table *get_global_op_array(const qm_memory_t *mem)
{
    i_ctx_t *i_ctx_p = context_of(mem);
    return i_ctx_p == nullptr ? nullptr : &i_ctx_p->op_array_table_global;
}

op_array_table *get_local_op_array(const qm_memory_t *mem)
{
    i_ctx_t *i_ctx_p = context_of(mem);
    return i_ctx_p == nullptr ? nullptr : &i_ctx_p->op_array_table_local;
}

op_array_table *get_op_array(const qm_memory_t *mem, unsigned index)
{
    i_ctx_t *i_ctx_p = context_of(mem);
    if (i_ctx_p == nullptr)
        return nullptr;
    // The index is not range-checked: it must come from one of the two tables. With the local base
    // at B, index B - 1 gives the global table and B the local one.
    return index >= i_ctx_p->op_array_table_local.base_index ? &i_ctx_p->op_array_table_local
                                                             : &i_ctx_p->op_array_table_global;
}
