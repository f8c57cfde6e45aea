// The dispatch step of the PDF interpreter's token loop: an operator name
// read from a content stream (or from an object) runs the entry of the
// operator dictionary as exec would run it; a name the dictionary lacks goes
// to the loop's PostScript procedure, which handles true, false, null, a
// glued endobj and unknown operators.
#include "psi/ipdfrun.h"

#include "psi/idict.h"
#include "psi/iestack.h"
#include "psi/interp.h"
#include "psi/ioper.h"
#include "psi/istack.h"

// <count> <opdict> <name> <fallback> .pdfexecop ...
// Found: the three operands go and the entry runs. Otherwise (and for an
// entry exec would refuse, or a dictionary that cannot be read) the
// fallback runs on the three operands.
int zpdfexecop(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(4);
    ref *pvalue = nullptr;
    if (r_has_type(op - 2, t_dictionary) && r_has_attr(dict_access_ref(op - 2), a_read) &&
        dict_find(op - 2, op - 1, &pvalue) > 0) {
        const ref v = *pvalue;
        const bool refused = !r_has_attr(&v, a_execute) && r_type_uses_access(r_type(&v)) &&
                             (r_is_executable(&v) || !r_has_type(&v, t_dictionary));
        if (!refused) {
            if (!r_is_executable(&v)) {
                pop(3);
                ref_assign(osp, &v);
                return 0;
            }
            check_estack(1);
            pop(4);
            ++esp;
            ref_assign(esp, &v);
            esfile_check_cache(i_ctx_p);
            return o_push_estack;
        }
    }
    check_estack(1);
    ++esp;
    ref_assign(esp, op);
    pop(1);
    return o_push_estack;
}
