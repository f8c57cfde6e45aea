// The dispatch step of the PDF interpreter's token loop: an operator name
// read from a content stream (or from an object) runs the entry of the
// operator dictionary as exec would run it; a name the dictionary lacks goes
// to the loop's PostScript procedure, which handles true, false, null, a
// glued endobj and unknown operators.
#include "psi/ipdfrun.h"

#include <cstring>

#include "psi/core_operators.h"
#include "psi/idict.h"
#include "psi/iestack.h"
#include "psi/ifile.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/ioper.h"
#include "psi/iscan.h"
#include "psi/istack.h"
#include "psi/iutil.h"
#include "stream/stream.h"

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
        if (!exec_refuses(&v)) {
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

namespace {

// The elements of the argument array of .pdftokens.
enum {
    tok_file,      // the file read
    tok_opdict,    // the operator dictionary
    tok_depth,     // the depth the run started at, for the fallback
    tok_fallback,  // <count> <opdict> <name> fallback: missing names, refused entries
    tok_fixname,   // <name> fixname <name>: a name with a # escape
    tok_eof,       // what the end of the data runs (it exits the loop)
    tok_error,     // the message of a reading error, run before tok_eof
    tok_slow,      // the loop body in PostScript: one token read with token
    tok_count
};

// Whether the stream or a source below it is a procedure, which reads by
// calling out to the interpreter (the scan of a token then waits for it).
bool reads_from_procedure(const stream *s)
{
    for (int i = 0; s != nullptr && i < 64; s = s->strm, ++i)
        if (s_is_proc(s))
            return true;
    return s != nullptr;
}

// Whether the name's text holds a '#' (a name escape for the fixname
// procedure to decode).
bool has_name_escape(i_ctx_t *i_ctx_p, const ref *pname)
{
    ref sref;
    names_string_ref(the_name_table(imemory), pname, &sref);
    return r_size(&sref) > 0 && std::memchr(sref.value.const_bytes, '#', r_size(&sref)) != nullptr;
}

}  // namespace

// <args> .pdftokens ...: the body of the PDF interpreter's token loop. It
// reads tokens from the file and pushes them until it reads an operator
// name, which it runs as .pdfexecop would (the fallback for a name the
// dictionary lacks or refuses); a literal name with a # goes to fixname
// first; at the end of the data tok_eof runs, after a reading error the
// message of tok_error and then tok_eof (the error itself is not raised, as
// it was not by the token read in a stopped context it replaces). A file
// that cannot be read here, a procedure source, and a stack short of room
// for the next token go to tok_slow, the same loop body in PostScript.
int zpdftokens(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    check_type(*op, t_array);
    if (!r_has_attr(op, a_read))
        qm_return_error(qm_error_invalidaccess);
    if (r_size(op) != tok_count)
        qm_return_error(qm_error_rangecheck);
    check_estack(2);
    const ref *args = op->value.const_refs;
    const ref *file = &args[tok_file];
    const ref *opdict = &args[tok_opdict];
    pop(1);
    const bool readable = r_has_type(file, t_file) && r_has_attr(file, a_read) &&
                          file->value.pfile != nullptr &&
                          file->value.pfile->read_id == r_size(file) &&
                          !reads_from_procedure(file->value.pfile);
    const bool dict_ok = r_has_type(opdict, t_dictionary) &&
                         r_has_attr(dict_access_ref(opdict), a_read);
    if (!readable || !dict_ok) {
        ++esp;
        ref_assign(esp, &args[tok_slow]);
        return o_push_estack;
    }
    qm_scan_context sctx;
    interp_scan_context(i_ctx_p, &sctx);
    sctx.handle_read_exception = nullptr;  // a call-out cannot come (no procedure source)
    for (;;) {
        if (ostop - osp < 4) {
            ++esp;
            ref_assign(esp, &args[tok_slow]);
            return o_push_estack;
        }
        scanner_state state;
        qm_scanner_init_options(&state, file, 0);
        ref token;
        int code;
        for (;;) {
            code = qm_scan_token(&sctx, &token, &state);
            if (code != scan_Refill)
                break;
            code = qm_scan_handle_refill(&sctx, &state, false, nullptr);
            if (code != 0) {
                if (code > 0)  // a call-out status: not expected without a procedure source
                    code = qm_error_here(qm_error_ioerror);
                break;
            }
        }
        if (code == scan_EOF) {
            ++esp;
            ref_assign(esp, &args[tok_eof]);
            return o_push_estack;
        }
        if (code < 0 || (code != 0 && code != scan_BOS)) {
            ++esp;
            ref_assign(esp, &args[tok_eof]);
            ++esp;
            ref_assign(esp, &args[tok_error]);
            return o_push_estack;
        }
        if (!r_has_type(&token, t_name)) {
            ++osp;
            ref_assign(osp, &token);
            continue;
        }
        if (!r_is_executable(&token)) {
            ++osp;
            ref_assign(osp, &token);
            if (!has_name_escape(i_ctx_p, &token))
                continue;
            ++esp;
            ref_assign(esp, &args[tok_fixname]);
            return o_push_estack;
        }
        ref *pvalue = nullptr;
        if (dict_find(opdict, &token, &pvalue) > 0) {
            const ref v = *pvalue;
            if (!exec_refuses(&v)) {
                if (!r_is_executable(&v)) {
                    ++osp;
                    ref_assign(osp, &v);
                    continue;
                }
                ++esp;
                ref_assign(esp, &v);
                esfile_check_cache(i_ctx_p);
                return o_push_estack;
            }
        }
        osp += 3;
        ref_assign(osp - 2, &args[tok_depth]);
        ref_assign(osp - 1, opdict);
        ref_assign(osp, &token);
        ++esp;
        ref_assign(esp, &args[tok_fallback]);
        return o_push_estack;
    }
}
