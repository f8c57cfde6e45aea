// The execution stack's services: unwinding with the marks' cleanups, and
// the entries as execstack and the error machinery show them.
#include <cstring>

#include "psi/iestack.h"
#include "psi/iname.h"
#include "psi/ioper.h"
#include "psi/istack.h"

int no_cleanup(i_ctx_t *) { return 0; }

int pop_estack(i_ctx_t *i_ctx_p, unsigned count)
{
    esfile_clear_cache(i_ctx_p);
    const unsigned held = unsigned(esp - esbot + 1);
    if (count > held)
        count = held;
    while (count > 0) {
        unsigned i = 0;
        while (i < count && !r_is_estack_mark(esp - i))
            ++i;
        if (i == count) {
            esp -= count;
            break;
        }
        ref *const mark = esp - i;
        esp = mark - 1;
        count -= i + 1;
        // The entries above the new top still hold the popped data, which the
        // cleanup may read.
        const op_proc_t cleanup = estack_mark_cleanup(mark);
        if (cleanup != nullptr)
            (void)cleanup(i_ctx_p);
    }
    return 0;
}

// ---- Privileged operators ------------------------------------------------------------

bool op_def_is_privileged(const op_def *def)
{
    static constexpr const char *names[] = {".forceput", ".forceundef", ".forcecopynew",
                                            "superexec", ".needinput"};
    if (def == nullptr)
        return false;
    // Every name above begins ".f", ".n" or "s": most operators are told
    // apart by their first two characters.
    const char *oname = op_def_name(def);
    if (oname[0] == '.' ? oname[1] != 'f' && oname[1] != 'n' : oname[0] != 's')
        return false;
    for (const char *name : names)
        if (std::strcmp(oname, name) == 0)
            return true;
    return false;
}

bool ref_is_privileged_op(const ref *pref)
{
    if (r_btype(pref) != t_operator)
        return false;
    const unsigned index = op_index(pref);
    return index != 0 && op_def_is_privileged(op_index_def(index));
}

namespace {

// A literal name of a static text, or null when it cannot be made.
void make_shown_name(i_ctx_t *i_ctx_p, const char *text, ref *out)
{
    if (names_ref(the_name_table(imemory), reinterpret_cast<const byte *>(text),
                  unsigned(std::strlen(text)), out, 1) < 0)
        make_null(out);
}

}  // namespace

// An entry as "execstack" shows it: internal continuations become literal,
// structures become their type name, a privileged operator becomes its
// name, and a procedure without read access becomes a name: its body may
// hold what no job may run on operands of its own.
void execstack_entry(i_ctx_t *i_ctx_p, const ref *ep, ref *out)
{
    ref_assign(out, ep);
    switch (r_btype(ep)) {
    case t_operator: {
        const unsigned index = op_index(ep);
        const op_def *def = index == 0 ? nullptr : op_index_def(index);
        if (op_def_is_privileged(def))
            make_shown_name(i_ctx_p, op_def_name(def), out);
        else if (index == 0 || def == nullptr || op_def_is_internal(def))
            r_clear_attrs(out, a_executable);
        break;
    }
    case t_array:
    case t_mixedarray:
    case t_shortarray:
        if (!r_has_attr(ep, a_read))
            make_shown_name(i_ctx_p, "--executeonly--", out);
        break;
    case t_struct:
    case t_astruct: {
        const char *tname = "NULL";
        if (ep->value.pstruct != nullptr) {
            // A foreign structure (the enumeration of filenameforall) is
            // not in VM: its type is known to the allocator outside VM that
            // made it.
            const qm_memory_t *mem = r_space(ep) == avm_foreign ? imemory->non_gc_memory : imemory;
            tname = qm_struct_type_name(qm_object_type(mem, ep->value.pstruct));
        }
        make_const_string(out, a_readonly | avm_foreign, unsigned(std::strlen(tname)),
                          reinterpret_cast<const byte *>(tname));
        break;
    }
    default:
        break;
    }
}
