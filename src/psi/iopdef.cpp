// Operator indexes.
#include "psi/iopdef.h"

#include <cstring>

#include "psi/build_config.h"

// Translates between operator indexes, procedures, names and refs. The two searches scan the
// configured tables in index order, so the first match wins, and stop at each table's closing
// entry. The index of a match goes back through op_index_def, which rejects positions that hold no
// operator. op_index_ref uses that lookup below op_def_count and the operator-array tables from
// there up.
const op_def *op_index_def(unsigned index)
{
    // Index 37 is table 2, position 5.
    const unsigned table = index >> 4;
    if (index >= op_def_count || table >= qm_build_conf().op_defs_all_count)
        return nullptr;
    // A table is at most 16 entries followed by its closing entry (null name):
    // walk up to the position so as never to read past the closing entry.
    const op_def *def = qm_build_conf().op_defs_all[table];
    for (unsigned i = 0; i < (index & 15); ++i, ++def)
        if (def->oname == nullptr)
            return nullptr;
    if (def->oname == nullptr || def->proc == nullptr)
        return nullptr;
    return def;
}

unsigned op_find_index(const ref *pref)
{
    const op_proc_t proc = pref->value.opproc;
    if (proc == nullptr)
        return 0;
    for (unsigned t = 0; t < qm_build_conf().op_defs_all_count && t < op_def_tables_max; ++t) {
        const op_def *def = qm_build_conf().op_defs_all[t];
        for (unsigned i = 0; i < 16 && def[i].oname != nullptr; ++i)
            if (def[i].proc == proc)
                return t * 16 + i;
    }
    return 0;
}

unsigned op_find_index_by_name(const char *name)
{
    for (unsigned t = 0; t < qm_build_conf().op_defs_all_count && t < op_def_tables_max; ++t) {
        const op_def *def = qm_build_conf().op_defs_all[t];
        for (unsigned i = 0; i < 16 && def[i].oname != nullptr; ++i)
            if (def[i].proc != nullptr && std::strcmp(op_def_name(&def[i]), name) == 0)
                return t * 16 + i;
    }
    return 0;
}

void op_index_ref(const qm_memory_t *mem, unsigned index, ref *pref)
{
    if (index < op_def_count) {
        const op_def *def = op_index_def(index);
        if (def == nullptr) {
            make_t(pref, t_invalid);
            return;
        }
        make_oper(pref, index, def->proc);
        return;
    }
    op_array_table *opt = get_op_array(mem, index);
    // The subtraction is unsigned, so an index below base_index wraps to a huge value and is
    // refused by the same test. With a base of 1744, index 1750 selects element 6.
    if (opt == nullptr || index - opt->base_index >= r_size(&opt->table)) {
        make_t(pref, t_invalid);
        return;
    }
    make_tasv(pref, t_oparray, opt->attrs, index);
    pref->value.const_refs = opt->table.value.refs + (index - opt->base_index);
}
