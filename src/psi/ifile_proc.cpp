// Procedure streams: filters whose data come from or go to a PostScript
// procedure. The stream core cannot run the interpreter, so a procedure
// stream that runs dry (reading) or full (writing) returns the call-out
// status; the operator that was using it arranges the execution stack to run
// the procedure, hand its string to the stream and retry.
#include <cstring>

#include "psi/iestack.h"
#include "psi/ifile.h"
#include "psi/igc.h"
#include "psi/ioper.h"

namespace {

constexpr int o_push_estack = 5;

struct stream_proc_state {
    stream_state common;
    bool eof;  // reading: the procedure returned an empty string; writing: the final call was made
    uint index;  // bytes of data consumed (reading) or filled (writing)
    ref proc;
    ref data;
};

void sproc_clear_marks(const qm_memory_t *, void *obj, uint, qm_memory_type_ptr_t)
{
    auto *ss = static_cast<stream_proc_state *>(obj);
    r_clear_attrs(&ss->proc, l_mark);
    r_clear_attrs(&ss->data, l_mark);
}

qm_ptr_type_t sproc_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                              enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    const auto *ss = static_cast<const stream_proc_state *>(obj);
    pep->size = 0;
    switch (index) {
    case 0:
        pep->ptr = &ss->proc;
        return &ptr_ref_procs;
    case 1:
        pep->ptr = &ss->data;
        return &ptr_ref_procs;
    default:
        return nullptr;
    }
}

void sproc_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    auto *ss = static_cast<stream_proc_state *>(obj);
    igc_reloc_one_ref(&ss->proc, gcst);
    r_clear_attrs(&ss->proc, l_mark);
    igc_reloc_one_ref(&ss->data, gcst);
    r_clear_attrs(&ss->data, l_mark);
}

const qm_memory_struct_type_t st_sproc_state = {
    sizeof(stream_proc_state), "procedure stream state", nullptr, sproc_clear_marks,
    sproc_enum_ptrs,           sproc_reloc_ptrs,         nullptr, nullptr};

stream_proc_state *proc_state(stream *s) { return reinterpret_cast<stream_proc_state *>(s->state); }

void s_proc_set_defaults(stream_state *st)
{
    auto *ss = reinterpret_cast<stream_proc_state *>(st);
    make_null(&ss->proc);
    make_null(&ss->data);
}

// Hands out the rest of the last string; then end of data or a call-out.
int s_proc_read_process(stream_state *st, stream_cursor_read *, stream_cursor_write *pw, bool)
{
    auto *ss = reinterpret_cast<stream_proc_state *>(st);
    uint count = r_size(&ss->data) - ss->index;
    if (count > 0) {
        const uint wcount = uint(pw->limit - pw->ptr);
        if (wcount < count)
            count = wcount;
        std::memcpy(pw->ptr + 1, ss->data.value.const_bytes + ss->index, count);
        pw->ptr += count;
        ss->index += count;
        return 1;
    }
    return ss->eof ? EOFC : CALLC;
}

// Fills the procedure's string; a full string and the last call call out.
int s_proc_write_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *, bool last)
{
    auto *ss = reinterpret_cast<stream_proc_state *>(st);
    const uint rcount = uint(pr->limit - pr->ptr);
    if (rcount == 0 && (!last || ss->eof)) {
        ss->eof = last;
        return last ? EOFC : 0;
    }
    const uint wcount = r_size(&ss->data) - ss->index;
    const uint count = rcount < wcount ? rcount : wcount;
    if (count > 0) {
        std::memcpy(ss->data.value.bytes + ss->index, pr->ptr + 1, count);
        pr->ptr += count;
        ss->index += count;
    }
    if (rcount > wcount)
        return CALLC;
    if (last) {
        ss->eof = true;
        return CALLC;
    }
    return 0;
}

// Flushing hands pending bytes to the procedure.
int s_proc_write_flush(stream *s)
{
    const int result = s_process_write_buf(s, false);
    return result < 0 || proc_state(s)->index == 0 ? result : CALLC;
}

const stream_template s_proc_read_template = {
    &st_sproc_state, nullptr, s_proc_read_process, 1, 1, nullptr, s_proc_set_defaults, nullptr};
const stream_template s_proc_write_template = {
    &st_sproc_state, nullptr, s_proc_write_process, 1, 1, nullptr, s_proc_set_defaults, nullptr};

const stream_procs s_proc_read_procs = {
    s_std_noavailable, s_std_noseek,        s_std_read_reset, s_std_read_flush,
    s_std_null,        s_proc_read_process, nullptr};
const stream_procs s_proc_write_procs = {
    s_std_noavailable,    s_std_noseek, s_std_write_reset, s_proc_write_flush, s_std_null,
    s_proc_write_process, nullptr};

int s_proc_init(const ref *sop, stream **ps, int mode, const stream_template *templat,
                const stream_procs *procs, qm_memory_t *mem)
{
    stream *s = s_alloc(mem, "s_proc_init(stream)");
    auto *state = static_cast<stream_proc_state *>(
        qm_alloc_struct(mem, &st_sproc_state, "s_proc_init(state)"));
    if (s == nullptr || state == nullptr) {
        if (state != nullptr)
            qm_free_object(mem, state, "s_proc_init(state)");
        if (s != nullptr)
            qm_free_object(mem, s, "s_proc_init(stream)");
        qm_return_error(qm_error_VMerror);
    }
    s_std_init(s, nullptr, 0, procs, mode);
    s->procs.process = templat->process;
    s_init_state(&state->common, templat, mem);
    s->state = &state->common;
    state->eof = false;
    state->index = 0;
    ref_assign(&state->proc, sop);
    make_const_string(&state->data, a_all | avm_foreign, 0, nullptr);
    *ps = s;
    return 0;
}

// The procedure stream at the end of a file's chain, or null.
stream *chain_end(const ref *fop)
{
    stream *s = fop->value.pfile;
    while (s->strm != nullptr)
        s = s->strm;
    return s_is_proc(s) ? s : nullptr;
}

// The file of a continuation: valid for either direction.
int check_continue_file(const ref *op)
{
    if (!r_has_type(op, t_file))
        return check_type_failed(op);
    const stream *s = op->value.pfile;
    if (s == nullptr || (s->read_id != r_size(op) && s->write_id != r_size(op)))
        qm_return_error(qm_error_invalidaccess);
    return 0;
}

// <string> <file> %s_proc_read_continue -
int s_proc_read_continue(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    int code = check_continue_file(op);
    if (code < 0)
        return code;
    if ((code = check_read_string(op - 1)) < 0)
        return code;
    stream *ps = op->value.pfile;
    for (; ps->strm != nullptr; ps = ps->strm)
        ps->end_status = 0;
    ps->end_status = 0;
    if (!s_is_proc(ps))
        qm_return_error(qm_error_ioerror);
    stream_proc_state *ss = proc_state(ps);
    ref_assign(&ss->data, op - 1);
    ss->index = 0;
    if (r_size(op - 1) == 0)
        ss->eof = true;
    pop(2);
    return 0;
}

// <string> <file> %s_proc_write_continue -
int s_proc_write_continue(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    int code = check_continue_file(op);
    if (code < 0)
        return code;
    if ((code = check_write_string(op - 1)) < 0)
        return code;
    stream *ps = op->value.pfile;
    for (; ps->strm != nullptr; ps = ps->strm)
        if (ps->end_status == CALLC)
            ps->end_status = 0;
    ps->end_status = 0;
    if (!s_is_proc(ps))
        qm_return_error(qm_error_ioerror);
    stream_proc_state *ss = proc_state(ps);
    ref_assign(&ss->data, op - 1);
    ss->index = 0;
    pop(2);
    return 0;
}

void push_extra(i_ctx_t *i_ctx_p, const ref *pref, int nref)
{
    for (int i = 0; i < nref; ++i) {
        ++esp;
        ref_assign(esp, pref + i);
    }
}

}  // namespace

int sread_proc(const ref *sop, stream **ps, qm_memory_t *mem)
{
    int code = s_proc_init(sop, ps, s_mode_read, &s_proc_read_template, &s_proc_read_procs, mem);
    if (code < 0)
        return code;
    (*ps)->end_status = CALLC;
    return 0;
}

int swrite_proc(const ref *sop, stream **ps, qm_memory_t *mem)
{
    return s_proc_init(sop, ps, s_mode_write, &s_proc_write_template, &s_proc_write_procs, mem);
}

bool s_is_proc(const stream *s)
{
    return s->procs.process == s_proc_read_process || s->procs.process == s_proc_write_process;
}

int s_handle_intc(i_ctx_t *i_ctx_p, const ref *pref, int nref, op_proc_t cont)
{
    check_estack(nref + 2);
    if (cont != nullptr)
        push_op_estack(cont);
    push_extra(i_ctx_p, pref, nref);
    return o_push_estack;
}

int s_handle_read_exception(i_ctx_t *i_ctx_p, int status, const ref *fop, const ref *pref, int nref,
                            op_proc_t cont)
{
    if (status == INTC)
        return s_handle_intc(i_ctx_p, pref, nref, cont);
    if (status != CALLC)
        qm_return_error(qm_error_ioerror);
    stream *ps = chain_end(fop);
    if (ps == nullptr)
        qm_return_error(qm_error_ioerror);
    check_estack(nref + 4);
    if (cont != nullptr)
        push_op_estack(cont);
    push_extra(i_ctx_p, pref, nref);
    push_op_estack(s_proc_read_continue);
    ++esp;
    ref_assign(esp, fop);
    r_clear_attrs(esp, a_executable);
    ++esp;
    ref_assign(esp, &proc_state(ps)->proc);
    return o_push_estack;
}

int s_handle_write_exception(i_ctx_t *i_ctx_p, int status, const ref *fop, const ref *pref,
                             int nref, op_proc_t cont)
{
    if (status == INTC)
        return s_handle_intc(i_ctx_p, pref, nref, cont);
    if (status != CALLC)
        qm_return_error(qm_error_ioerror);
    stream *ps = chain_end(fop);
    if (ps == nullptr)
        qm_return_error(qm_error_ioerror);
    stream_proc_state *ss = proc_state(ps);
    check_estack(nref + 6);
    if (cont != nullptr)
        push_op_estack(cont);
    push_extra(i_ctx_p, pref, nref);
    push_op_estack(s_proc_write_continue);
    ++esp;
    ref_assign(esp, fop);
    r_clear_attrs(esp, a_executable);
    ++esp;
    ref_assign(esp, &ss->proc);
    ++esp;
    make_bool(esp, !ss->eof);
    ++esp;
    ref_assign(esp, &ss->data);
    r_set_size(esp, ss->index);
    return o_push_estack;
}

const op_def zfproc_op_defs[] = {
    {"2%s_proc_read_continue", s_proc_read_continue},
    {"2%s_proc_write_continue", s_proc_write_continue},
    {nullptr, nullptr},
};
