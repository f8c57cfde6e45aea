// File input and output operators. A transfer that meets an interrupt or a
// procedure stream's call-out leaves its progress as an integer and resumes
// through a continuation once the procedure has run.
#include <algorithm>
#include <cstring>

#include "psi/iestack.h"
#include "psi/interp.h"
#include "psi/ioper.h"
#include "psi/iutil.h"
#include "psops/zfile.h"
#include "stream/filter_ahx.h"
#include "stream/readline.h"

namespace {

constexpr int o_push_estack = 5;

// A file operand whose object matches neither of its stream's ids.
bool file_is_closed(const ref *op)
{
    const stream *s = op->value.pfile;
    return s == nullptr || (s->read_id != r_size(op) && s->write_id != r_size(op));
}

// A file operand of any direction that is still open: typecheck, invalidaccess.
int file_check_open(const ref *op, stream **ps)
{
    if (!r_has_type(op, t_file))
        return check_type_failed(op);
    if (file_is_closed(op))
        qm_return_error(qm_error_invalidaccess);
    *ps = op->value.pfile;
    return 0;
}

}  // namespace

// ---- Status handling ---------------------------------------------------------------------

int copy_error_string(i_ctx_t *i_ctx_p, const ref *fop)
{
    for (stream *s = fop->value.pfile; s != nullptr; s = s->strm) {
        stream_state *st = s->state;
        if (st != nullptr && st->error_string[0] != 0) {
            (void)qm_errorinfo_put_string(i_ctx_p, st->error_string);
            st->error_string[0] = 0;
            break;
        }
    }
    qm_return_error(qm_error_ioerror);
}

static int handle_status(i_ctx_t *i_ctx_p, int ch, const ref *fop, const uint *pindex,
                         op_proc_t cont, bool writing)
{
    switch (ch) {
    case EOFC:
        return 1;
    case INTC:
    case CALLC: {
        ref index;
        const ref *pref = nullptr;
        int nref = 0;
        if (pindex != nullptr) {
            make_int(&index, int32_t(*pindex));
            pref = &index;
            nref = 1;
        }
        return writing ? s_handle_write_exception(i_ctx_p, ch, fop, pref, nref, cont)
                       : s_handle_read_exception(i_ctx_p, ch, fop, pref, nref, cont);
    }
    default:
        return copy_error_string(i_ctx_p, fop);
    }
}

int handle_read_status(i_ctx_t *i_ctx_p, int ch, const ref *fop, const uint *pindex, op_proc_t cont)
{
    return handle_status(i_ctx_p, ch, fop, pindex, cont, false);
}

int handle_write_status(i_ctx_t *i_ctx_p, int ch, const ref *fop, const uint *pindex,
                        op_proc_t cont)
{
    return handle_status(i_ctx_p, ch, fop, pindex, cont, true);
}

int zreadline_from(stream *s, qm_string *buf, qm_memory_t *bufmem, uint *pcount, bool *pin_eol)
{
    if (zis_stdin(s))
        return qp_readline(s, nullptr, nullptr, nullptr, buf, bufmem, pcount, pin_eol, zis_stdin);
    return sreadline(s, nullptr, nullptr, nullptr, buf, bufmem, pcount, pin_eol, zis_stdin);
}

int write_string(ref *op, stream *s)
{
    const uint len = r_size(op);
    uint wlen = 0;
    const int status = sputs(s, op->value.const_bytes, len, &wlen);
    if (status == INTC || status == CALLC) {
        op->value.const_bytes += wlen;
        r_set_size(op, len - wlen);
    }
    return status;
}

// ---- Reading --------------------------------------------------------------------------------

namespace {

// <file> read <int> true
// <file> read false
int zread(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    stream *s = nullptr;
    int code = file_check_read(i_ctx_p, op, &s);
    if (code < 0)
        return code;
    check_ostack(1);
    const int ch = sgetc(s);
    if (ch >= 0) {
        push(1);
        make_int(op - 1, ch);
        make_true(op);
        return 0;
    }
    if (ch == EOFC) {
        make_false(op);
        return 0;
    }
    return handle_read_status(i_ctx_p, ch, op, nullptr, zread);
}

int zreadstring_continue(i_ctx_t *i_ctx_p);

// Reads into the string at op from start on.
int zreadstring_at(i_ctx_t *i_ctx_p, os_ptr op, uint start)
{
    stream *s = nullptr;
    int code = file_check_read(i_ctx_p, op - 1, &s);
    if (code < 0)
        return code;
    if ((code = check_write_string(op)) < 0)
        return code;
    const uint len = r_size(op);
    if (len == 0)
        qm_return_error(qm_error_rangecheck);
    uint rlen = 0;
    const int status = sgets(s, op->value.bytes + start, len - start, &rlen);
    rlen += start;
    if (status != 0 && status != EOFC)
        return handle_read_status(i_ctx_p, status, op - 1, &rlen, zreadstring_continue);
    r_set_size(op, rlen);
    op[-1] = *op;
    make_bool(op, rlen == len);
    return 0;
}

}  // namespace

// <file> <string> readstring <substring> <filled_bool>
int zreadstring(i_ctx_t *i_ctx_p) { return zreadstring_at(i_ctx_p, osp, 0); }

namespace {

// <file> <string> <start> %zreadstring_continue
int zreadstring_continue(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_integer);
    if (!r_has_type(op - 1, t_string))
        return check_type_failed(op - 1);
    if (op->value.intval < 0 || uint(op->value.intval) > r_size(op - 1))
        qm_return_error(qm_error_rangecheck);
    const int code = zreadstring_at(i_ctx_p, op - 1, uint(op->value.intval));
    if (code >= 0)
        pop(1);
    return code;
}

int zreadline_continue(i_ctx_t *i_ctx_p);
int zreadline(i_ctx_t *i_ctx_p);

int zreadline_at(i_ctx_t *i_ctx_p, os_ptr op, uint count, bool in_eol)
{
    stream *s = nullptr;
    int code = file_check_read(i_ctx_p, op - 1, &s);
    if (code < 0)
        return code;
    if ((code = check_write_string(op)) < 0)
        return code;
    qm_string str = {op->value.bytes, r_size(op)};
    const int status = zreadline_from(s, &str, nullptr, &count, &in_eol);
    switch (status) {
    case 0:
    case EOFC:
        break;
    case 1:
        qm_return_error(qm_error_rangecheck);
    default:
        if (count == 0 && !in_eol)
            return handle_read_status(i_ctx_p, status, op - 1, nullptr, zreadline);
        if (in_eol) {
            // The line is complete; only a line feed may still follow.
            r_set_size(op, count);
            count = 0;
        }
        return handle_read_status(i_ctx_p, status, op - 1, &count, zreadline_continue);
    }
    r_set_size(op, count);
    op[-1] = *op;
    make_bool(op, status == 0);
    return 0;
}

// <file> <string> readline <substring> <bool>
int zreadline(i_ctx_t *i_ctx_p) { return zreadline_at(i_ctx_p, osp, 0, false); }

// <file> <string> <count> %zreadline_continue: 0 means the line ended in
// a carriage return that a line feed may follow.
int zreadline_continue(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_integer);
    if (!r_has_type(op - 1, t_string))
        return check_type_failed(op - 1);
    const uint size = r_size(op - 1);
    if (op->value.intval < 0 || uint(op->value.intval) > size)
        qm_return_error(qm_error_rangecheck);
    const uint start = uint(op->value.intval);
    const int code = start == 0 ? zreadline_at(i_ctx_p, op - 1, size, true)
                                : zreadline_at(i_ctx_p, op - 1, start, false);
    if (code >= 0)
        pop(1);
    return code;
}

// The count and the pending odd digit of readhexstring as one integer.
constexpr int32_t hex_odd_unit = 1 << 24;
int32_t pack_hex_progress(uint count, int odd) { return int32_t(count) + odd * hex_odd_unit; }
void unpack_hex_progress(int32_t v, uint *count, int *odd)
{
    if (v < 0) {
        *odd = -1;
        *count = uint(v + hex_odd_unit);
    } else {
        *odd = v / hex_odd_unit;
        *count = uint(v % hex_odd_unit);
    }
}

int zreadhexstring_continue(i_ctx_t *i_ctx_p);

int zreadhexstring_at(i_ctx_t *i_ctx_p, os_ptr op, uint start, int odd)
{
    stream *s = nullptr;
    int code = file_check_read(i_ctx_p, op - 1, &s);
    if (code < 0)
        return code;
    if ((code = check_write_string(op)) < 0)
        return code;
    byte *const str = op->value.bytes;
    const uint len = r_size(op);
    stream_cursor_write cw = {str - 1 + start, str - 1 + len};
    uint nread;
    for (;;) {
        if (cw.ptr < cw.limit && sbufavailable(s) > 0) {
            stream_cursor_read cr = {s->cursor.p0, s->cursor.p1};
            (void)s_hex_process(&cr, &cw, &odd, hex_ignore_garbage);
            s->cursor.p0 = const_cast<byte *>(cr.ptr);
        }
        if (cw.ptr >= cw.limit) {
            nread = len;
            break;
        }
        // The buffer is used up: read a byte to refill it, then put it back.
        const int ch = sgetc(s);
        if (ch < 0) {
            if (ch == EOFC) {
                nread = uint(cw.ptr + 1 - str);
                break;
            }
            const uint packed = uint(pack_hex_progress(uint(cw.ptr + 1 - str), odd));
            return handle_read_status(i_ctx_p, ch, op - 1, &packed, zreadhexstring_continue);
        }
        s->cursor.p0--;
    }
    r_set_size(op, nread);
    op[-1] = *op;
    make_bool(op, nread == len);
    return 0;
}

// <file> <string> readhexstring <substring> <filled_bool>
int zreadhexstring(i_ctx_t *i_ctx_p) { return zreadhexstring_at(i_ctx_p, osp, 0, -1); }

// <file> <string> <progress> %zreadhexstring_continue
int zreadhexstring_continue(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_integer);
    if (!r_has_type(op - 1, t_string))
        return check_type_failed(op - 1);
    const int32_t v = op->value.intval;
    if (v < -hex_odd_unit || v > 0x0fffffff)
        qm_return_error(qm_error_rangecheck);
    uint start;
    int odd;
    unpack_hex_progress(v, &start, &odd);
    if (start > r_size(op - 1))
        qm_return_error(qm_error_rangecheck);
    const int code = zreadhexstring_at(i_ctx_p, op - 1, start, odd);
    if (code >= 0)
        pop(1);
    return code;
}

// <file> <string> .peekstring <substring> <filled_bool>
int zpeekstring(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    stream *s = nullptr;
    int code = file_check_read(i_ctx_p, op - 1, &s);
    if (code < 0)
        return code;
    if ((code = check_write_string(op)) < 0)
        return code;
    const uint len = r_size(op);
    uint rlen;
    while ((rlen = sbufavailable(s)) < len) {
        const int status = s->end_status;
        if (status == EOFC)
            break;
        if (status != 0)
            return handle_read_status(i_ctx_p, status, op - 1, nullptr, zpeekstring);
        if (len >= s->bsize)
            qm_return_error(qm_error_rangecheck);
        s_process_read_buf(s);
    }
    rlen = std::min(rlen, len);
    if (rlen > 0)
        std::memcpy(op->value.bytes, sbufptr(s), rlen);
    r_set_size(op, rlen);
    op[-1] = *op;
    make_bool(op, rlen == len);
    return 0;
}

// <file> <int> .unread -
int zunread(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    stream *s = nullptr;
    int code = file_check_read(i_ctx_p, op - 1, &s);
    if (code < 0)
        return code;
    check_type(*op, t_integer);
    if (op->value.intval < 0 || op->value.intval > 255)
        qm_return_error(qm_error_rangecheck);
    if (sungetc(s, byte(op->value.intval)) < 0)
        qm_return_error(qm_error_ioerror);
    pop(2);
    return 0;
}

// <file> bytesavailable <int>
int zbytesavailable(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    stream *s = nullptr;
    int code = file_check_read(i_ctx_p, op, &s);
    if (code < 0)
        return code;
    int64_t avail = 0;
    switch (savailable(s, &avail)) {
    case 0:
        break;
    case EOFC:
        avail = -1;
        break;
    default:
        qm_return_error(qm_error_ioerror);
    }
    if (avail > INT32_MAX)
        avail = INT32_MAX;
    make_int(op, int32_t(avail));
    return 0;
}

// ---- Writing --------------------------------------------------------------------------------

// <file> <int> write -
int zwrite(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    stream *s = nullptr;
    int code = file_check_write(op - 1, &s);
    if (code < 0)
        return code;
    check_type(*op, t_integer);
    const int status = sputc(s, byte(op->value.intval & 0xff));
    if (status >= 0) {
        pop(2);
        return 0;
    }
    return handle_write_status(i_ctx_p, status, op - 1, nullptr, zwrite);
}

int zwritehexstring_continue(i_ctx_t *i_ctx_p);

int zwritehexstring_at(i_ctx_t *i_ctx_p, os_ptr op, uint odd)
{
    static const char hex_digits[] = "0123456789abcdef";
    stream *s = nullptr;
    int code = file_check_write(op - 1, &s);
    if (code < 0)
        return code;
    if ((code = check_read_string(op)) < 0)
        return code;
    const byte *p = op->value.const_bytes;
    uint len = r_size(op);
    while (len > 0) {
        byte buf[128];
        const uint len1 = std::min(len, 64u);
        for (uint i = 0; i < len1; ++i) {
            buf[2 * i] = byte(hex_digits[p[i] >> 4]);
            buf[2 * i + 1] = byte(hex_digits[p[i] & 0xf]);
        }
        uint written = 0;
        const int status = sputs(s, buf + odd, len1 * 2 - odd, &written);
        if (status == INTC || status == CALLC) {
            written += odd;
            p += written >> 1;
            len -= written >> 1;
            op->value.const_bytes = p;
            r_set_size(op, len);
            const uint flag = written & 1;
            return handle_write_status(i_ctx_p, status, op - 1, &flag, zwritehexstring_continue);
        }
        if (status != 0)
            qm_return_error(qm_error_ioerror);
        p += len1;
        len -= len1;
        odd = 0;
    }
    pop(2);
    return 0;
}

// <file> <string> writehexstring -
int zwritehexstring(i_ctx_t *i_ctx_p) { return zwritehexstring_at(i_ctx_p, osp, 0); }

// <file> <string> <odd_flag> %zwritehexstring_continue
int zwritehexstring_continue(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_integer);
    if ((op->value.intval & ~1) != 0)
        qm_return_error(qm_error_rangecheck);
    const int code = zwritehexstring_at(i_ctx_p, op - 1, uint(op->value.intval));
    if (code >= 0)
        pop(1);
    return code;
}

int zwritecvp_continue(i_ctx_t *i_ctx_p);

// op: the mode; op - 1 the object; op - 2 the file.
int zwritecvp_at(i_ctx_t *i_ctx_p, os_ptr op, uint start, bool first)
{
    stream *s = nullptr;
    int code = file_check_write(op - 2, &s);
    if (code < 0)
        return code;
    check_type(*op, t_integer);
    if (op->value.intval < 0 || op->value.intval > 2)
        qm_return_error(qm_error_rangecheck);
    byte str[100];
    const byte *data = str;
    uint len = 0;
    code = obj_cvp(op - 1, str, sizeof(str), &len, op->value.intval, start, imemory, first);
    if (code == qm_error_rangecheck) {
        code = obj_string_data(imemory, op - 1, &data, &len);
        if (code < 0)
            return code;
        if (start > len)
            qm_return_error(qm_error_rangecheck);
        data += start;
        len -= start;
    }
    if (code < 0)
        return code;
    ref rstr;
    make_const_string(&rstr, a_readonly | avm_foreign, len, data);
    const int status = write_string(&rstr, s);
    switch (status) {
    case 0:
        break;
    case INTC:
    case CALLC: {
        const uint done = start + len - r_size(&rstr);
        if (!first)
            --osp;
        return handle_write_status(i_ctx_p, status, op - 2, &done, zwritecvp_continue);
    }
    default:
        qm_return_error(qm_error_ioerror);
    }
    if (code == 1) {
        if (first)
            check_ostack(1);
        push_op_estack(zwritecvp_continue);
        if (first) {
            ++osp;
        }
        make_int(osp, int32_t(start + len));
        return o_push_estack;
    }
    pop(first ? 3 : 4);
    return 0;
}

// <file> <object> <mode> .writecvp -
int zwritecvp(i_ctx_t *i_ctx_p) { return zwritecvp_at(i_ctx_p, osp, 0, true); }

// <file> <object> <mode> <start> %zwritecvp_continue
int zwritecvp_continue(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_integer);
    if (op->value.intval < 0)
        qm_return_error(qm_error_rangecheck);
    return zwritecvp_at(i_ctx_p, op - 1, uint(op->value.intval), false);
}

}  // namespace

// <file> <string> writestring -
int zwritestring(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    stream *s = nullptr;
    int code = file_check_write(op - 1, &s);
    if (code < 0)
        return code;
    if ((code = check_read_string(op)) < 0)
        return code;
    const int status = write_string(op, s);
    if (status >= 0) {
        pop(2);
        return 0;
    }
    return handle_write_status(i_ctx_p, status, op - 1, nullptr, zwritestring);
}

namespace {

// <string> print -
int zprint(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    int code = check_read_string(op);
    if (code < 0)
        return code;
    stream *s = nullptr;
    if ((code = zget_stdout(i_ctx_p, &s)) < 0)
        return code;
    const int status = write_string(op, s);
    if (status >= 0) {
        pop(1);
        return 0;
    }
    if (status != INTC && status != CALLC)
        return handle_write_status(i_ctx_p, status, &i_ctx_p->stdio[1], nullptr, zprint);
    // Go on as writestring with the rest.
    push(1);
    op[0] = op[-1];
    op[-1] = i_ctx_p->stdio[1];
    return handle_write_status(i_ctx_p, status, op - 1, nullptr, zwritestring);
}

// - flush -
int zflush(i_ctx_t *i_ctx_p)
{
    stream *s = nullptr;
    int code = zget_stdout(i_ctx_p, &s);
    if (code < 0)
        return code;
    const int status = sflush(s);
    if (status == 0 || status == EOFC)
        return 0;
    return handle_write_status(i_ctx_p, status, &i_ctx_p->stdio[1], nullptr, zflush);
}

// <file> flushfile -
int zflushfile(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_file);
    if (file_is_closed(op)) {
        if (r_has_attr(op, a_write))
            qm_return_error(qm_error_invalidaccess);
        pop(1);
        return 0;
    }
    stream *s = op->value.pfile;
    const int status = sflush(s);
    if (status == 0 || status == EOFC) {
        pop(1);
        return 0;
    }
    return s_is_writing(s) ? handle_write_status(i_ctx_p, status, op, nullptr, zflushfile)
                           : handle_read_status(i_ctx_p, status, op, nullptr, zflushfile);
}

}  // namespace

// <file> closefile -
int zclosefile(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_file);
    if (!file_is_closed(op)) {
        stream *s = op->value.pfile;
        const int status = sclose(s);
        if (status != 0 && status != EOFC) {
            return s_is_writing(s) ? handle_write_status(i_ctx_p, status, op, nullptr, zclosefile)
                                   : handle_read_status(i_ctx_p, status, op, nullptr, zclosefile);
        }
    }
    pop(1);
    return 0;
}

namespace {

// <file> resetfile -
int zresetfile(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_file);
    if (!file_is_closed(op))
        sreset(op->value.pfile);
    pop(1);
    return 0;
}

// <file> fileposition <int>
int zfileposition(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    stream *s = nullptr;
    int code = file_check_open(op, &s);
    if (code < 0)
        return code;
    if (!s_can_seek(s))
        qm_return_error(qm_error_ioerror);
    const int64_t pos = stell(s);
    if (pos > INT32_MAX)
        qm_return_error(qm_error_limitcheck);
    make_int(op, int32_t(pos));
    return 0;
}

// <file> .fileposition <int>
int zxfileposition(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    stream *s = nullptr;
    int code = file_check_open(op, &s);
    if (code < 0)
        return code;
    const int64_t pos = stell(s);
    if (pos > INT32_MAX)
        qm_return_error(qm_error_limitcheck);
    make_int(op, int32_t(pos));
    return 0;
}

// <file> <int> setfileposition -
int zsetfileposition(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    stream *s = nullptr;
    int code = file_check_open(op - 1, &s);
    if (code < 0)
        return code;
    check_type(*op, t_integer);
    if (spseek(s, op->value.intval) < 0)
        qm_return_error(qm_error_ioerror);
    pop(2);
    return 0;
}

// <file> .filename <string> true
// <file> .filename false
int zfilename(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    stream *s = nullptr;
    int code = file_check_open(op, &s);
    if (code < 0)
        return code;
    qm_const_string fname;
    if (sfilename(s, &fname) < 0) {
        make_false(op);
        return 0;
    }
    check_ostack(1);
    ref str;
    if ((code = qm_alloc_string_ref(imemory, &str, a_all | imemory_new_mask_of(imemory), fname.size,
                                    ".filename")) < 0)
        return code;
    if (fname.size > 0)
        std::memcpy(str.value.bytes, fname.data, fname.size);
    push(1);
    op[-1] = str;
    make_true(op);
    return 0;
}

// <file> .isprocfilter <bool>
int zisprocfilter(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    stream *s = nullptr;
    int code = file_check_open(op, &s);
    if (code < 0)
        return code;
    while (s->strm != nullptr)
        s = s->strm;
    make_bool(op, s_is_proc(s));
    return 0;
}

// <bool> echo -
int zecho(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_boolean);
    pop(1);
    return 0;
}

}  // namespace

const op_def zfileio1_op_defs[] = {
    {"1bytesavailable", zbytesavailable},
    {"1closefile", zclosefile},
    {"1echo", zecho},
    {"1.filename", zfilename},
    {"1.fileposition", zxfileposition},
    {"1fileposition", zfileposition},
    {"0flush", zflush},
    {"1flushfile", zflushfile},
    {"1.isprocfilter", zisprocfilter},
    {"2.peekstring", zpeekstring},
    {"1print", zprint},
    {"1read", zread},
    {"2readhexstring", zreadhexstring},
    {"2readline", zreadline},
    {"2readstring", zreadstring},
    {nullptr, nullptr},
};

const op_def zfileio2_op_defs[] = {
    {"1resetfile", zresetfile},
    {"2setfileposition", zsetfileposition},
    {"2.unread", zunread},
    {"2write", zwrite},
    {"3.writecvp", zwritecvp},
    {"2writehexstring", zwritehexstring},
    {"2writestring", zwritestring},
    {"3%zreadhexstring_continue", zreadhexstring_continue},
    {"3%zreadline_continue", zreadline_continue},
    {"3%zreadstring_continue", zreadstring_continue},
    {"3%zwritehexstring_continue", zwritehexstring_continue},
    {"4%zwritecvp_continue", zwritecvp_continue},
    {nullptr, nullptr},
};
