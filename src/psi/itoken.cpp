// Reading tokens from a file under the interpreter: the scan of an executed
// file and its continuation, the comment call-outs, and the named scanner
// options of the user parameters.
#include "psi/itoken.h"

#include <cstring>

#include "psi/idict.h"
#include "psi/idstack.h"
#include "psi/iestack.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/ioper.h"
#include "psi/istack.h"
#include "psi/iutil.h"

namespace {

// Ties a user-parameter name to its one bit in the scanner's option word. Both option functions
// below walk this table, and ztoken_get_scanner_option hands pname itself to its caller, so the
// names must be string literals or live as long.
struct named_scanner_option {
    const char *pname;
    int option;
};
const named_scanner_option named_options[] = {
    {"PDFScanRules", 0x10},  {"ProcessComment", 0x04},  {"ProcessDSCComment", 0x08},
    {"PDFScanInvNum", 0x20}, {"PDFScanUnsigned", 0x40},
};

}  // namespace

void token_state_free(i_ctx_t *i_ctx_p, scanner_state *pstate)
{
    // The current VM may have changed between local and global since the state was allocated, so
    // the state is freed through the memory recorded in it; imemory serves only when none was
    // recorded.
    qm_memory_t *mem = pstate->s_memory != nullptr ? pstate->s_memory : imemory;
    qm_free_object(mem, pstate, "token_continue");
}

scanner_state *token_state_operand(i_ctx_t *i_ctx_p, const ref *op)
{
    // The pointer is tested for null before its object type is looked up, and the type must match
    // before the cast below, since any structure could be on the stack.
    if ((!r_has_type(op, t_struct) && !r_has_type(op, t_astruct)) || op->value.pstruct == nullptr ||
        qm_object_type(imemory, op->value.pstruct) != &st_scanner_state_dynamic)
        return nullptr;
    return static_cast<scanner_state *>(op->value.pstruct);
}

int tokenexec_scan(i_ctx_t *i_ctx_p, scanner_state *pstate, bool local)
{
    qm_scan_context sctx;
    interp_scan_context(i_ctx_p, &sctx);
    pop(1);
    int code = 0;
    for (;;) {
        // The scanner writes the token straight to esp + 1, so room is checked before each scan.
        // The slot counts as part of the stack only after ++esp.
        check_estack(1);
        code = qm_scan_token(&sctx, esp + 1, pstate);
        os_ptr op = osp;
        switch (code) {
        case 0:
            if (r_is_xproc(esp + 1)) {
                // A procedure is data here, not run.
                push(1);
                ref_assign(op, esp + 1);
                break;
            }
            // Taking in the slot makes the token the top of the execution stack, and o_push_estack
            // tells the interpreter to run it.
            ++esp;
            code = o_push_estack;
            break;
        case scan_BOS:
            ++esp;
            code = o_push_estack;
            break;
        case scan_EOF:
            code = 0;
            break;
        case scan_Refill:
            // 0 means that input is ready and the same state scans on. On o_push_estack the
            // function returns at once, past the freeing below, because ztokenexec_continue will
            // need the state again.
            code = qm_scan_handle_refill(&sctx, pstate, local, ztokenexec_continue);
            if (code == 0)
                continue;
            if (code == o_push_estack)
                return code;
            break;
        case scan_Comment:
        case scan_DSC_Comment: {
            ref comment;
            ref_assign(&comment, esp + 1);
            return ztoken_handle_comment(i_ctx_p, pstate, &comment, code, local, true,
                                         ztokenexec_continue);
        }
        default:
            // The error object is taken from the state, so this must come before the state is
            // freed.
            qm_scanner_error_object(&sctx, pstate, &i_ctx_p->error_object);
            break;
        }
        break;
    }
    // A local state belongs to the caller; one that came in through a continuation is finished
    // with here, after a token, end of file or an error.
    if (!local)
        token_state_free(i_ctx_p, pstate);
    return code;
}

int ztokenexec_continue(i_ctx_t *i_ctx_p)
{
    // Checked before tokenexec_scan, which pops this operand without looking at it.
    scanner_state *pstate = token_state_operand(i_ctx_p, osp);
    if (pstate == nullptr)
        return check_type_failed(osp);
    return tokenexec_scan(i_ctx_p, pstate, false);
}

int ztoken_handle_comment(i_ctx_t *i_ctx_p, scanner_state *sstate, const ref *ptoken, int scan_code,
                          bool save, bool /*push_file*/, op_proc_t cont)
{
    const char *proc_name = nullptr;
    switch (scan_code) {
    case scan_Comment:
        proc_name = "%ProcessComment";
        break;
    case scan_DSC_Comment:
        proc_name = "%ProcessDSCComment";
        break;
    default:
        qm_return_error(qm_error_Fatal);
    }
    // Room for the file and the comment. With osp one below ostop the difference is 1, so the
    // stack is extended.
    if (ostop - osp < 2) {
        const int code = ref_stack_extend(&o_stack, 2);
        if (code < 0)
            return code;
    }
    check_estack(3);
    // esp + 3 is only a scratch slot for the name; the procedure found under it replaces it
    // further down.
    int code = names_enter_string(the_name_table(imemory), proc_name, esp + 3);
    if (code < 0)
        return code;
    scanner_state *pstate = sstate;
    // The caller's state may be gone once control returns to the interpreter, so a copy in VM has
    // to carry the scan across the procedure call.
    if (save) {
        pstate = static_cast<scanner_state *>(
            qm_alloc_struct(imemory, &st_scanner_state_dynamic, "ztoken_handle_comment"));
        if (pstate == nullptr)
            qm_return_error(qm_error_VMerror);
        std::memcpy(static_cast<void *>(pstate), sstate, sizeof(*sstate));
        // Set after the copy, which would overwrite it; token_state_free later uses it to free the
        // state.
        pstate->s_memory = imemory;
    }
    // The comment goes above the stack now: the token may be on the
    // execution stack, about to be overwritten.
    ref_assign(osp + 2, ptoken);
    // From the bottom up the execution stack gets cont, the state and the procedure. The procedure
    // runs first, and the state then becomes the operand that cont expects.
    make_op_estack(esp + 1, cont);
    // The space of the memory the state is in, so that the collector keeps it.
    make_struct(esp + 2, imemory_space_of(pstate->s_memory), pstate);
    // Looked up through the dictionary stack at each comment, so the definition currently in force
    // is the one that runs.
    const ref *ppcproc =
        dstack_find_name_by_index(&i_ctx_p->dict_stack, names_index(nullptr, esp + 3));
    if (ppcproc == nullptr) {
        // Only during start-up: the comment is dropped and scanning goes on.
        esp += 2;
        return o_push_estack;
    }
    // The procedure runs with the file and the comment, then the scan
    // resumes.
    os_ptr op = osp += 2;
    // The comment is already in place at op, so only the file below it remains to be stored.
    ref_assign(op - 1, &pstate->s_file);
    ref_assign(esp + 3, ppcproc);
    esp += 3;
    return o_push_estack;
}

int ztoken_scanner_options(const ref *upref, int old_options)
{
    int options = old_options;
    for (const named_scanner_option &nso : named_options) {
        ref *pvalue = nullptr;
        const int code = dict_find_string(upref, nso.pname, &pvalue);
        if (code < 0)
            continue;  // the name was never entered, or the dictionary is full
        // Being present and not null sets the bit; the value itself is not examined. An absent or
        // null entry clears it: old options 0x05 with ProcessComment null become 0x01, as bits
        // outside the table are kept.
        if (code > 0 && pvalue != nullptr && !r_has_type(pvalue, t_null))
            options |= nso.option;
        else
            options &= ~nso.option;
    }
    return options;
}

int ztoken_get_scanner_option(const qm_memory_t *mem, const ref *pname, int options,
                              const char **ptext)
{
    const byte *chars = nullptr;
    unsigned len = 0;
    if (obj_string_data(mem, pname, &chars, &len) < 0)
        return -1;
    for (const named_scanner_option &nso : named_options) {
        // The lengths are compared first because chars is counted, not NUL-terminated.
        if (std::strlen(nso.pname) == len && std::memcmp(nso.pname, chars, len) == 0) {
            *ptext = nso.pname;
            return (options & nso.option) != 0 ? 1 : 0;
        }
    }
    return -1;
}
