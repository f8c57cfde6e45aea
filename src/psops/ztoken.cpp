// Token operators: token and its continuation, and .tokenexec, which starts
// the interpreter's scan of a file (psi/itoken.h).
#include <cstring>

#include "psi/icontext.h"
#include "psi/idict.h"
#include "psi/idstack.h"
#include "psi/iestack.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/iscan.h"
#include "psi/istack.h"
#include "psi/itoken.h"
#include "psi/iutil.h"
#include "psops/zfile.h"
#include "psops/zlang_ops.h"
#include "stream/stream.h"

namespace {

int ztoken_continue(i_ctx_t *i_ctx_p);

// A readable file operand. A file last written through this ref is switched
// to reading; a closed file reads as one at its end.
int check_read_file(i_ctx_t *, ref *op, bool *pclosed)
{
    check_type(*op, t_file);
    check_read(*op);
    const stream *s = op->value.pfile;
    *pclosed = s == nullptr;
    if (s != nullptr && s->read_id != r_size(op)) {
        if (s->read_id == 0 && s->write_id == r_size(op)) {
            const int code = file_switch_to_read(op);
            if (code < 0)
                return code;
        } else {
            *pclosed = true;
        }
    }
    return 0;
}

// The common loop of "token" on a file; local: the state is the caller's,
// not yet copied into VM.
int token_continue(i_ctx_t *i_ctx_p, scanner_state *pstate, bool local)
{
    qm_scan_context sctx;
    interp_scan_context(i_ctx_p, &sctx);
    pop(1);  // the file or the scanner state
    int code = 0;
    for (;;) {
        ref token;
        code = qm_scan_token(&sctx, &token, pstate);
        os_ptr op = osp;
        switch (code) {
        case 0:
        case scan_BOS:
            code = 0;
            push(2);
            ref_assign(op - 1, &token);
            make_true(op);
            break;
        case scan_EOF:
            code = 0;
            push(1);
            make_false(op);
            break;
        case scan_Refill:
            code = qm_scan_handle_refill(&sctx, pstate, local, ztoken_continue);
            if (code == 0)
                continue;
            if (code == o_push_estack)
                return code;
            break;
        default:
            // A comment cannot be reported without the options for it.
            if (code > 0)
                code = qm_error_syntaxerror;
            qm_scanner_error_object(&sctx, pstate, &i_ctx_p->error_object);
            break;
        }
        break;
    }
    if (code <= 0 && !local)
        token_state_free(i_ctx_p, pstate);
    return code;
}

// file token any true   or   file token false
// string token post any true   or   string token false
int ztoken(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    switch (r_type(op)) {
    case t_file: {
        bool closed = false;
        int code = check_read_file(i_ctx_p, op, &closed);
        if (code < 0)
            return code;
        check_ostack(1);
        if (closed) {
            make_false(op);
            return 0;
        }
        scanner_state state;
        qm_scanner_init_options(&state, op, 0);
        return token_continue(i_ctx_p, &state, true);
    }
    case t_string: {
        check_read(*op);
        const unsigned depth = ref_stack_count(&o_stack) - 1;
        qm_scan_context sctx;
        interp_scan_context(i_ctx_p, &sctx);
        // The string is advanced only once the token is on the stack, so
        // that a retried "token" reads the same token again.
        ref str, token;
        ref_assign(&str, op);
        const int code = qm_scan_string_token_options(&sctx, &str, &token, 0);
        if (code == scan_EOF) {
            make_false(osp);
            return 0;
        }
        if (code < 0) {
            // Away with the string and whatever the scanner left.
            if (ref_stack_count(&o_stack) > depth)
                ref_stack_pop(&o_stack, ref_stack_count(&o_stack) - depth);
            return code;
        }
        op = osp;
        push(2);
        ref_assign(op - 2, &str);
        ref_assign(op - 1, &token);
        make_true(op);
        return 0;
    }
    default:
        return check_type_failed(op);
    }
}

int ztoken_continue(i_ctx_t *i_ctx_p)
{
    scanner_state *pstate = token_state_operand(i_ctx_p, osp);
    if (pstate == nullptr)
        return check_type_failed(osp);
    return token_continue(i_ctx_p, pstate, false);
}

// file .tokenexec -
int ztokenexec(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    bool closed = false;
    int code = check_read_file(i_ctx_p, op, &closed);
    if (code < 0)
        return code;
    check_estack(1);
    if (closed) {
        pop(1);
        return 0;
    }
    scanner_state state;
    qm_scanner_init_options(&state, op,
                            unsigned(i_ctx_p->scanner_options) &
                                (scan_process_comments | scan_process_dsc_comments));
    return tokenexec_scan(i_ctx_p, &state, true);
}

}  // namespace

extern const op_def ztoken_op_defs[] = {
    {"1token", ztoken},
    {"1.tokenexec", ztokenexec},
    {"2%ztoken_continue", ztoken_continue},
    {"2%ztokenexec_continue", ztokenexec_continue},
    {nullptr, nullptr},
};
