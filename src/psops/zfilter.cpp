// The filter-operator frame and the simple filter operators (RunLength,
// PFB, ASCIIHex, SubFileDecode, Null, PSString, EOF).
#include "psops/zfilter.h"

#include <algorithm>
#include <cstring>

#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/ioper.h"
#include "psops/zfile.h"
#include "stream/filter_ahx.h"
#include "stream/filter_pfbd.h"
#include "stream/filter_psse.h"
#include "stream/filter_rl.h"
#include "stream/filter_sfd.h"
#include "stream/stream_file.h"

namespace {

int s_Null1D_process(stream_state *, stream_cursor_read *pr, stream_cursor_write *pw, bool)
{
    if (pr->ptr >= pr->limit)
        return 0;
    if (pw->ptr >= pw->limit)
        return 1;
    *++pw->ptr = *++pr->ptr;
    return 1;
}

int s_EOFD_process(stream_state *, stream_cursor_read *, stream_cursor_write *, bool)
{
    return EOFC;
}

// VM spaces ordered system < global < local.
unsigned larger_space(unsigned a, unsigned b) { return a > b ? a : b; }

// The common work of filter_read and filter_write.
int filter_frame(i_ctx_t *i_ctx_p, int npop, const stream_template *templat, stream_state *st,
                 unsigned space, bool writing)
{
    os_ptr op = osp;
    os_ptr sop = op - npop;
    bool close = false;
    if (r_has_type(sop, t_dictionary)) {
        int code = filter_check_dict_read(sop);
        if (code < 0)
            return code;
        code = dict_bool_param(sop, writing ? "CloseTarget" : "CloseSource", false, &close);
        if (code < 0)
            return code;
        --sop;
    }
    if (r_type(sop) == t_invalid)
        return check_type_failed(sop);
    const unsigned use_space = larger_space(larger_space(avm_system, space), r_space(sop));
    const unsigned save_space = icurrent_space;
    ialloc_set_space(idmemory, use_space);
    qm_memory_t *mem = imemory;
    stream *sstrm = nullptr;
    int code = 0;
    switch (r_type(sop)) {
    case t_string:
        if (!r_has_attr(sop, writing ? a_write : a_read)) {
            code = qm_error_here(qm_error_invalidaccess);
            break;
        }
        sstrm =
            file_alloc_stream(mem, writing ? "filter_write(string)" : "filter_read(string stream)");
        if (sstrm == nullptr) {
            code = qm_error_here(qm_error_VMerror);
            break;
        }
        if (writing)
            swrite_string(sstrm, sop->value.bytes, r_size(sop));
        else
            sread_string(sstrm, sop->value.const_bytes, r_size(sop));
        sstrm->is_temp = 1;
        break;
    case t_file:
        code = writing ? file_check_write(sop, &sstrm) : file_check_read(i_ctx_p, sop, &sstrm);
        // A closed source reads as the shared invalid file, which is left alone.
        if (code >= 0 && sstrm != i_ctx_p->invalid_file_stream)
            code = filter_ensure_buf(
                &sstrm,
                writing ? templat->min_out_size + sstrm->state->templat->min_in_size
                        : templat->min_in_size + sstrm->state->templat->min_out_size,
                mem, writing, close);
        break;
    default:
        if (!r_is_xproc(sop)) {
            code = check_proc_failed(sop);
            break;
        }
        code = writing ? swrite_proc(sop, &sstrm, mem) : sread_proc(sop, &sstrm, mem);
        if (code < 0)
            break;
        sstrm->is_temp = 2;
        code = filter_ensure_buf(&sstrm,
                                 writing
                                     ? templat->min_out_size + sstrm->state->templat->min_in_size
                                     : templat->min_in_size + sstrm->state->templat->min_out_size,
                                 mem, writing, close);
        break;
    }
    if (code >= 0) {
        uint min_size = (writing ? templat->min_in_size : templat->min_out_size) + 1;
        if (min_size < 128)
            min_size = file_default_buffer_size;
        ref file;
        code = filter_open(writing ? "w" : "r", min_size, &file,
                           writing ? &s_filter_write_procs : &s_filter_read_procs, templat, st,
                           mem);
        if (code >= 0) {
            stream *s = file.value.pfile;
            s->strm = sstrm;
            s->close_strm = close;
            ref_assign(sop, &file);
            osp = sop;
        }
    }
    ialloc_set_space(idmemory, save_space);
    return code;
}

}  // namespace

const stream_template s_Null1D_template = {&st_stream_state, nullptr, s_Null1D_process, 1, 1,
                                           nullptr,          nullptr, nullptr};
const stream_template s_EOFD_template = {&st_stream_state, nullptr, s_EOFD_process, 1, 1,
                                         nullptr,          nullptr, nullptr};

int filter_check_dict_read(const ref *op)
{
    if (!r_has_type(op, t_dictionary))
        return check_type_failed(op);
    if (!r_has_attr(&op->value.pdict->values, a_read))
        qm_return_error(qm_error_invalidaccess);
    return 0;
}

int filter_read(i_ctx_t *i_ctx_p, int npop, const stream_template *templat, stream_state *st,
                unsigned space)
{
    return filter_frame(i_ctx_p, npop, templat, st, space, false);
}

int filter_write(i_ctx_t *i_ctx_p, int npop, const stream_template *templat, stream_state *st,
                 unsigned space)
{
    return filter_frame(i_ctx_p, npop, templat, st, space, true);
}

int filter_read_simple(i_ctx_t *i_ctx_p, const stream_template *templat)
{
    return filter_read(i_ctx_p, 0, templat, nullptr, 0);
}

int filter_write_simple(i_ctx_t *i_ctx_p, const stream_template *templat)
{
    return filter_write(i_ctx_p, 0, templat, nullptr, 0);
}

int filter_open(const char *file_access, uint buffer_size, ref *pfile, const stream_procs *procs,
                const stream_template *templat, const stream_state *st, qm_memory_t *mem)
{
    stream_state *sst = nullptr;
    if (templat->stype != &st_stream_state) {
        sst = static_cast<stream_state *>(
            qm_alloc_struct(mem, templat->stype, "filter_open(stream_state)"));
        if (sst == nullptr)
            qm_return_error(qm_error_VMerror);
        std::memset(static_cast<void *>(sst), 0, templat->stype->ssize);
    }
    stream *s = nullptr;
    int code = file_open_stream(nullptr, 0, file_access, buffer_size, &s, nullptr, nullptr, mem);
    if (code < 0) {
        if (sst != nullptr)
            qm_free_object(mem, sst, "filter_open(stream_state)");
        return code;
    }
    s_std_init(s, s->cbuf, s->bsize, procs, file_access[0] == 'r' ? s_mode_read : s_mode_write);
    s->procs.process = templat->process;
    s->save_close = s->procs.close;
    s->procs.close = file_close_file;
    if (sst == nullptr) {
        sst = s_self_state(s);
    } else if (st != nullptr) {
        std::memcpy(static_cast<void *>(sst), st, templat->stype->ssize);
    }
    s->state = sst;
    s_init_state(sst, templat, mem);
    sst->report_error = filter_report_error;
    if (templat->init != nullptr) {
        code = templat->init(sst);
        if (code < 0) {
            if (sst != s_self_state(s))
                qm_free_object(mem, sst, "filter_open(stream_state)");
            qm_free_object(mem, s->cbuf, "filter_open(buffer)");
            s->cbuf = nullptr;
            s_disable(s);
            s->state = &s->base;
            return code == ERRC ? qm_error_here(qm_error_ioerror) : code;
        }
        s->end_status = 0;
    }
    make_stream_file(pfile, s, file_access);
    return 0;
}

int filter_ensure_buf(stream **ps, uint min_size, qm_memory_t *mem, bool writing, bool close)
{
    stream *s = *ps;
    const uint min_buf_size = min_size + 1;
    if (s->modes == 0 || s->bsize >= min_buf_size)
        return 0;
    if (s->cbuf == nullptr) {
        const uint len = std::max(min_buf_size, 128u);
        byte *buf = qm_alloc_bytes(mem, len, "filter_ensure_buf");
        if (buf == nullptr)
            qm_return_error(qm_error_VMerror);
        s->cbuf = buf;
        s->cursor.p0 = s->cursor.p1 = s_before(buf);
        s->cursor.p2 = buf - 1 + len;
        s->bsize = s->cbsize = len;
        return 0;
    }
    ref bsop;
    int code = filter_open(writing ? "w" : "r", min_buf_size, &bsop,
                           writing ? &s_filter_write_procs : &s_filter_read_procs,
                           writing ? &s_NullE_template : &s_Null1D_template, nullptr, mem);
    if (code < 0)
        return code;
    stream *bs = bsop.value.pfile;
    bs->strm = s;
    bs->is_temp = 2;
    bs->close_strm = close;
    *ps = bs;
    return 0;
}

int filter_report_error(stream_state *st, const char *str)
{
    std::strncpy(st->error_string, str, stream_error_string_size - 1);
    st->error_string[stream_error_string_size - 1] = 0;
    return 0;
}

void filter_mark_temp(const ref *fop, int is_temp) { fop->value.pfile->is_temp = is_temp; }

void filter_mark_strm_temp(const ref *fop, int is_temp)
{
    stream *s = fop->value.pfile;
    stream *strm = s->strm;
    strm->is_temp = is_temp;
    s->close_strm = strm->close_strm;
}

// ---- The simple filter operators -----------------------------------------------------------

namespace {

// EndOfData from an optional dictionary: 1 when the operand was one.
int rl_setup(const ref *dop, bool *eod)
{
    if (r_has_type(dop, t_dictionary)) {
        int code = filter_check_dict_read(dop);
        if (code < 0)
            return code;
        code = dict_bool_param(dop, "EndOfData", true, eod);
        return code < 0 ? code : 1;
    }
    *eod = true;
    return 0;
}

// <target> ASCIIHexEncode/file
int zAXE(i_ctx_t *i_ctx_p) { return filter_write_simple(i_ctx_p, &s_AXE_template); }
// <source> ASCIIHexDecode/filter <file>
int zAXD(i_ctx_t *i_ctx_p) { return filter_read_simple(i_ctx_p, &s_AXD_template); }
// <target> NullEncode/filter <file>
int zNullE(i_ctx_t *i_ctx_p) { return filter_write_simple(i_ctx_p, &s_NullE_template); }
// <target> PSStringEncode/filter <file>
int zPSSE(i_ctx_t *i_ctx_p) { return filter_write_simple(i_ctx_p, &s_PSSE_template); }
// <source> .EOFDecode/filter <file>
int zEOFD(i_ctx_t *i_ctx_p) { return filter_read_simple(i_ctx_p, &s_EOFD_template); }

// <source> [<dict>] <bool> PFBDecode/filter <file>
int zPFBD(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_boolean);
    stream_PFBD_state state;
    std::memset(static_cast<void *>(&state), 0, sizeof(state));
    state.binary_to_hex = op->value.boolval != 0;
    return filter_read(i_ctx_p, 1, &s_PFBD_template, &state.common, 0);
}

// <target> [<dict>] <record_size> RunLengthEncode/filter <file>
int zRLE(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    check_type(*op, t_integer);
    stream_RLE_state state;
    std::memset(static_cast<void *>(&state), 0, sizeof(state));
    s_RLE_set_defaults(&state.common);
    int code = rl_setup(op - 1, &state.EndOfData);
    if (code < 0)
        return code;
    state.record_size = op->value.intval;
    return filter_write(i_ctx_p, 1, &s_RLE_template, &state.common, 0);
}

// <source> [<dict>] RunLengthDecode/filter <file>
int zRLD(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    stream_RLD_state state;
    std::memset(static_cast<void *>(&state), 0, sizeof(state));
    s_RLD_set_defaults(&state.common);
    int code = rl_setup(op, &state.EndOfData);
    if (code < 0)
        return code;
    return filter_read(i_ctx_p, 0, &s_RLD_template, &state.common, 0);
}

}  // namespace

// <source> <EODcount> <EODstring> SubFileDecode/filter <file>
// <source> <dict> SubFileDecode/filter <file> (language level 3)
int zSFD(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    stream_SFD_state state;
    std::memset(static_cast<void *>(&state), 0, sizeof(state));
    s_SFD_set_defaults(&state.common);
    ref *sop = nullptr;
    int npop;
    int count = 0;
    if (i_ctx_p->language_level >= 3 && r_has_type(op, t_dictionary)) {
        int code = filter_check_dict_read(op);
        if (code < 0)
            return code;
        code = dict_int_param(op, "EODCount", 0, INT32_MAX, 0, &count);
        if (code < 0)
            return code;
        if (dict_find_string(op, "EODString", &sop) <= 0)
            qm_return_error(qm_error_rangecheck);
        npop = 0;
    } else {
        check_type(op[-1], t_integer);
        if (op[-1].value.intval < 0)
            qm_return_error(qm_error_rangecheck);
        count = op[-1].value.intval;
        sop = op;
        npop = 2;
    }
    if (!r_has_type(sop, t_string))
        return check_type_failed(sop);
    if (!r_has_attr(sop, a_read))
        qm_return_error(qm_error_invalidaccess);
    state.count = count;
    state.eod.data = sop->value.const_bytes;
    state.eod.size = r_size(sop);
    return filter_read(i_ctx_p, npop, &s_SFD_template, &state.common, r_space(sop));
}

namespace {

}  // namespace

const op_def zfilter_op_defs[] = {
    {"1.psstringencode", zPSSE}, {"2.subfiledecode", zSFD},  {"filterdict", nullptr},
    {"1ASCIIHexEncode", zAXE},   {"1ASCIIHexDecode", zAXD},  {"1NullEncode", zNullE},
    {"2PFBDecode", zPFBD},       {"1PSStringEncode", zPSSE}, {"2RunLengthEncode", zRLE},
    {"1RunLengthDecode", zRLD},  {"2SubFileDecode", zSFD},   {"1.EOFDecode", zEOFD},
    {nullptr, nullptr},
};
