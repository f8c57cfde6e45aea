// The standard I/O devices %stdin%, %stdout% and %stderr%, whose streams go
// through the library context (so that a client may take them over), the
// line-editing devices %lineedit% and %statementedit%, and .getiodevice.
#include <climits>
#include <cstring>

#include "base/lib_ctx.h"
#include "base/lib_register.h"
#include "base/platform.h"
#include "psi/iestack.h"
#include "psi/iname.h"
#include "psi/ioper.h"
#include "psi/iscan.h"
#include "psi/iutil.h"
#include "psops/zfile.h"
#include "psops/ziodev.h"
#include "stream/iodev.h"
#include "stream/stream_file.h"

namespace {

// Sizes in bytes: stdin gets the larger buffer, while stdout and stderr share the smaller. The
// last value caps the edited text of zfilelineedit.
constexpr uint stdin_buf_size = 1024;
constexpr uint stdout_buf_size = 128;
constexpr uint lineedit_max = 65535;

// Fills the stream's buffer from the client's callback if there is one, else from fstdin. The
// cursor points at the byte before the next free one, hence ptr + 1 and a room of limit - ptr.
// Returns 0 when there is no room, 1 after storing bytes, EOFC or ERRC otherwise.
int s_stdin_read_process(stream_state *st, stream_cursor_read *, stream_cursor_write *pw, bool)
{
    const uint room = uint(pw->limit - pw->ptr);
    if (room == 0)
        return 0;
    qm_lib_ctx *ctx = st->memory->lib_ctx;
    int wanted = room > uint(INT_MAX) ? INT_MAX : int(room);
    int n;
    if (ctx->std_read_fn != nullptr) {
        // Interactive input is asked for one byte at a time, so the callback is not made to wait
        // for input beyond what the reader needs next.
        if (ctx->stdin_is_interactive)
            wanted = 1;
        n = ctx->std_read_fn(ctx->caller_handle, reinterpret_cast<char *>(pw->ptr + 1), wanted);
    } else if (ctx->fstdin != nullptr) {
        n = qp_stdin_read(reinterpret_cast<char *>(pw->ptr + 1), wanted, ctx->stdin_is_interactive,
                          ctx->fstdin);
    } else {
        // With neither a callback nor a file, stdin reads as empty: the zero becomes EOFC below.
        n = 0;
    }
    if (n < 0)
        return ERRC;
    if (n == 0)
        return EOFC;
    // The cursor moves only once bytes have arrived, so end of file and errors leave it untouched.
    pw->ptr += n;
    return 1;
}

// Shared by stdout and stderr, which differ only in the writer passed in. One call hands over at
// most INT_MAX bytes. A short count from the writer gives ERRC and leaves the read cursor where it
// was.
int write_all(stream_state *st, stream_cursor_read *pr,
              int (*writer)(const qm_memory_t *, const char *, int))
{
    const uint count = uint(pr->limit - pr->ptr);
    if (count == 0)
        return 0;
    const int n = count > uint(INT_MAX) ? INT_MAX : int(count);
    const int written = writer(st->memory, reinterpret_cast<const char *>(pr->ptr + 1), n);
    if (written < n)
        return ERRC;
    pr->ptr += n;
    return 0;
}

int s_stdout_write_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *, bool)
{
    return write_all(st, pr, outwrite);
}

int s_stderr_write_process(stream_state *st, stream_cursor_read *pr, stream_cursor_write *, bool)
{
    return write_all(st, pr, errwrite);
}

// zis_stdin recognises a stdin stream by the process procedure in this table, so the two must keep
// naming the same function.
const stream_procs stdin_procs = {
    s_std_noavailable, s_std_noseek,         s_std_read_reset, s_std_read_flush,
    file_close_file,   s_stdin_read_process, nullptr};
const stream_procs stdout_procs = {
    s_std_noavailable,      s_std_noseek, s_std_write_reset, s_std_write_flush, file_close_file,
    s_stdout_write_process, nullptr};
const stream_procs stderr_procs = {
    s_std_noavailable,      s_std_noseek, s_std_write_reset, s_std_write_flush, file_close_file,
    s_stderr_write_process, nullptr};

// Whether the context's file object for standard stream i is still open.
bool stdio_valid(const i_ctx_t *i_ctx_p, int i)
{
    // The ref's size field holds the id its stream had when the ref was made. A stream structure
    // since closed or reused carries another id, so comparing the two rejects a stale ref even
    // though the pointer is not null.
    const ref *pf = &i_ctx_p->stdio[i];
    const stream *s = pf->value.pfile;
    if (s == nullptr || s == i_ctx_p->invalid_file_stream)
        return false;
    return (i == 0 ? s->read_id : s->write_id) == r_size(pf);
}

// The open procedure of the three standard devices.
int std_open(qx_io_device *iodev, const char *access, stream **ps, int i)
{
    static const char *const stream_names[3] = {"stdin_open(stream)", "stdout_open(stream)",
                                                "stderr_open(stream)"};
    static const char *const buffer_names[3] = {"stdin_open(buffer)", "stdout_open(buffer)",
                                                "stderr_open(buffer)"};
    // The whole access string must match, so "r+" or "w+" is refused as well as the wrong
    // direction.
    if (std::strcmp(access, i == 0 ? "r" : "w") != 0)
        qm_return_error(qm_error_invalidfileaccess);
    // The interpreter context arrives through the device's state, which zget_std sets just for the
    // duration of the open call. Without it there is no stdio slot to fill, and the open ends in
    // ioerror.
    auto *i_ctx_p = static_cast<i_ctx_t *>(iodev->state);
    if (i_ctx_p == nullptr)
        qm_return_error(qm_error_ioerror);
    if (stdio_valid(i_ctx_p, i)) {
        *ps = i_ctx_p->stdio[i].value.pfile;
        return 0;
    }
    qm_memory_t *sysmem = iimemory_system;
    stream *s = file_alloc_stream(sysmem, stream_names[i]);
    if (s == nullptr)
        qm_return_error(qm_error_VMerror);
    const uint size = i == 0 ? stdin_buf_size : stdout_buf_size;
    byte *buf = qm_alloc_bytes(sysmem, size, buffer_names[i]);
    if (buf == nullptr) {
        // The stream was allocated first, so it has to be given back when its buffer cannot be
        // had.
        qm_free_object(sysmem, s, stream_names[i]);
        qm_return_error(qm_error_VMerror);
    }
    const stream_procs *procs = i == 0 ? &stdin_procs : i == 1 ? &stdout_procs : &stderr_procs;
    s_std_init(s, buf, size, procs, i == 0 ? s_mode_read : s_mode_write);
    s->file_offset = 0;
    s->file_limit = s_file_limit_max;
    // Closing the output streams writes what they hold.
    s->save_close = i == 0 ? s_std_null : s_std_write_flush;
    // Recording the stream in the context's slot is what lets the next open, or zget_std, find it
    // through stdio_valid instead of making a second stream with its own buffer.
    make_stream_file(&i_ctx_p->stdio[i], s, i == 0 ? "r" : "w");
    *ps = s;
    // 1 reports a newly made stream, 0 above a reused one; zget_std turns both into 0.
    return 1;
}

// Returns the open stream for standard stream i, or opens it through its device, looked up by
// name.
int zget_std(i_ctx_t *i_ctx_p, stream **ps, int i)
{
    if (stdio_valid(i_ctx_p, i)) {
        *ps = i_ctx_p->stdio[i].value.pfile;
        return 0;
    }
    static const char *const names[3] = {"%stdin%", "%stdout%", "%stderr%"};
    qx_io_device *iodev = qm_findiodevice(imemory, reinterpret_cast<const byte *>(names[i]),
                                          uint(std::strlen(names[i])));
    if (iodev == nullptr)
        qm_return_error(qm_error_undefinedfilename);
    // Lend the context to the device for std_open, and take it back whatever the result, so that
    // no pointer to this context stays behind in the device.
    iodev->state = i_ctx_p;
    const int code = iodev->procs.open_device(iodev, i == 0 ? "r" : "w", ps, iimemory_system);
    iodev->state = nullptr;
    return code < 0 ? code : 0;
}

}  // namespace

// ---- Device procedures --------------------------------------------------------------------

int stdin_init(qx_io_device *, qm_memory_t *mem)
{
    // Stdin counts as interactive from the start, which puts s_stdin_read_process into its
    // byte-by-byte mode until the flag is cleared.
    if (mem->lib_ctx != nullptr)
        mem->lib_ctx->stdin_is_interactive = true;
    return 0;
}

// The memory argument of the three open procedures is ignored: std_open allocates in system VM
// whatever the caller passes.
int stdin_open(qx_io_device *iodev, const char *access, stream **ps, qm_memory_t *)
{
    return std_open(iodev, access, ps, 0);
}

int stdout_open(qx_io_device *iodev, const char *access, stream **ps, qm_memory_t *)
{
    return std_open(iodev, access, ps, 1);
}

int stderr_open(qx_io_device *iodev, const char *access, stream **ps, qm_memory_t *)
{
    return std_open(iodev, access, ps, 2);
}

namespace {

const qx_iodev_file_layer_procs file_layer_procs = {stdin_init,  stdin_open, stdout_open,
                                                    stderr_open, null_open,  calendar_get_params};

}  // namespace

int qm_ziodev_init(qm_memory_t *mem)
{
    return qm_lib_register(mem, &qm_lib_ctx::iodev_file_layer, &file_layer_procs);
}

int zget_stdin(i_ctx_t *i_ctx_p, stream **ps) { return zget_std(i_ctx_p, ps, 0); }
int zget_stdout(i_ctx_t *i_ctx_p, stream **ps) { return zget_std(i_ctx_p, ps, 1); }
int zget_stderr(i_ctx_t *i_ctx_p, stream **ps) { return zget_std(i_ctx_p, ps, 2); }

bool zis_stdin(const stream *s)
{
    // Validity comes first, since the procedures of a closed stream say nothing about what it was.
    return s_is_valid(s) && s->procs.process == s_stdin_read_process;
}

// ---- Line editing -------------------------------------------------------------------------

namespace {

// Resizes the buffer string at op in system VM.
int resize_buffer(i_ctx_t *i_ctx_p, os_ptr op, uint nsize, client_name_t cname)
{
    // The bytes may move, so op is rewritten with the new address and size. On failure op keeps
    // the old string.
    byte *data = qm_resize_string(iimemory_system, op->value.bytes, r_size(op), nsize, cname);
    if (data == nullptr)
        qm_return_error(qm_error_VMerror);
    make_string(op, a_all | avm_system, nsize, data);
    return 0;
}

// Whether the text holds a complete statement: scanning it token by token
// reaches its end or an error rather than asking for more input.
bool statement_complete(i_ctx_t *i_ctx_p, const byte *text, uint len)
{
    stream st;
    s_init(&st, imemory);
    sread_string(&st, text, len);
    scanner_state sstate;
    // Check-only scanning is used to find where tokens end; the tokens themselves are thrown away.
    qm_scanner_init_stream_options(&sstate, &st, scan_check_only);
    qm_scan_context sctx{};
    sctx.dmem = idmemory;
    sctx.nt = the_name_table(imemory);
    sctx.language_level = i_ctx_p->language_level;
    sctx.binary_object_format = i_ctx_p->binary_object_format.value.intval;
    sctx.array_packing = false;
    sctx.scanner_options = i_ctx_p->scanner_options;
    sctx.ostack = &o_stack;
    sctx.ostack_procs = &scan_ref_stack_procs;
    sctx.lookup_name = nullptr;
    sctx.handle_read_exception = nullptr;
    sctx.error_object = nullptr;
    sctx.client = i_ctx_p;
    // The scanner works on the real operand stack, where zfilelineedit's operands still lie.
    // Whatever a token leaves above this depth is popped after each scan, so those operands stay
    // on top.
    const unsigned depth = ref_stack_count(&o_stack);
    bool complete = true;
    for (;;) {
        ref token;
        const int code = qm_scan_token(&sctx, &token, &sstate);
        const unsigned now = ref_stack_count(&o_stack);
        if (now > depth)
            ref_stack_pop(&o_stack, now - depth);
        // An open construct, such as the text "{ 1 2" with no closing brace, makes the scanner ask
        // for more, and the caller then reads another line.
        if (code == scan_Refill) {
            complete = false;
            break;
        }
        // A scanning error also counts as complete; otherwise text that can never become valid
        // would keep the caller reading lines.
        if (code < 0 || code == scan_EOF)
            break;
    }
    // Stopping in the middle of a token can leave its text in an allocated buffer, which has to be
    // freed here.
    if (sstate.s_da.is_dynamic)
        dynamic_free(&sstate.s_da);
    return complete;
}

}  // namespace

// <file> <bool> <int> <string> zfilelineedit <file>
int zfilelineedit(i_ctx_t *i_ctx_p)
{
    // The boolean chooses statement or single-line mode, and the integer says how many bytes of
    // the string are already filled, which is how an interrupted read resumes.
    os_ptr op = osp;
    check_type(op[-1], t_integer);
    check_type(op[-2], t_boolean);
    stream *s;
    int code = file_check_read(i_ctx_p, op - 3, &s);
    if (code < 0)
        return code;
    const bool statement = op[-2].value.boolval != 0;
    uint count = uint(op[-1].value.intval);
    const uint initial = statement ? 50 : 20;
    // A missing or too small buffer is replaced and the count restarts at zero. In statement mode
    // a 40-byte string is below 50, so a new 50-byte one takes its place.
    if (!r_has_type(op, t_string) || r_size(op) < initial) {
        ref buf;
        if ((code = qm_alloc_string_ref(iimemory_system, &buf, a_all, initial,
                                        "zfilelineedit(buffer)")) < 0)
            return code;
        ref_assign(op, &buf);
        count = 0;
    }
    for (;;) {
        qm_string buf = {op->value.bytes, r_size(op)};
        bool in_eol = false;
        int status = zreadline_from(s, &buf, iimemory_system, &count, &in_eol);
        // The reader may have replaced or enlarged the buffer. The operand is brought up to date
        // before the status is examined, so the retry and the growth below work on the live
        // string.
        if (buf.data != op->value.bytes || buf.size != r_size(op)) {
            if (buf.size > lineedit_max) {
                byte *data = qm_resize_string(iimemory_system, buf.data, buf.size, lineedit_max,
                                              "zfilelineedit(shrink buffer)");
                if (data == nullptr)
                    qm_return_error(qm_error_VMerror);
                make_string(op, a_all | avm_system, lineedit_max, data);
                qm_return_error(qm_error_limitcheck);
            }
            make_string(op, a_all | avm_system, buf.size, buf.data);
        }
        switch (status) {
        case 0:
            break;
        case 1:
            // Full without a line end: grow and read on.
            if (r_size(op) > lineedit_max - 1)
                qm_return_error(qm_error_limitcheck);
            // Sizes double, 20 to 40 to 80, until 32767 or more jumps straight to 65535. The count
            // is kept, so the next read continues behind the bytes already there.
            if ((code = resize_buffer(i_ctx_p, op,
                                      r_size(op) >= 32767 ? lineedit_max : r_size(op) * 2,
                                      "zfilelineedit(grow buffer)")) < 0)
                return code;
            continue;
        case EOFC:
            qm_return_error(qm_error_undefinedfilename);
        case CALLC:
        case INTC:
            // Store the progress in the integer operand: after the interruption is handled this
            // operator runs again from the same operands and picks up at that count.
            make_int(op - 1, int32_t(count));
            return s_handle_read_exception(i_ctx_p, status, op - 3, nullptr, 0, zfilelineedit);
        default:
            qm_return_error(qm_error_ioerror);
        }
        if (!statement)
            break;
        // The line may fill the buffer exactly, as 50 bytes in a 50-byte string; one more byte is
        // then needed for the newline.
        if (count >= r_size(op)) {
            if (r_size(op) >= lineedit_max)
                qm_return_error(qm_error_limitcheck);
            if ((code = resize_buffer(i_ctx_p, op, r_size(op) + 1, "zfilelineedit(grow buffer)")) <
                0)
                return code;
        }
        // The newline keeps the last token of this line apart from the first of the next, and it
        // stays in the resulting text.
        op->value.bytes[count++] = '\n';
        if (statement_complete(i_ctx_p, op->value.bytes, count))
            break;
    }
    // Trim the string to the bytes in use.
    if ((code = resize_buffer(i_ctx_p, op, count, "zfilelineedit(resize buffer)")) < 0)
        return code;
    stream *ls = file_alloc_stream(iimemory_system, "zfilelineedit(stream)");
    if (ls == nullptr)
        qm_return_error(qm_error_VMerror);
    sread_string(ls, op->value.bytes, count);
    // The stream's own close procedure is kept in save_close, because the line below puts
    // file_close_disable in its place.
    ls->save_close = ls->procs.close;
    ls->procs.close = file_close_disable;
    const char *name = statement ? "%statementedit%" : "%lineedit%";
    if (ssetfilename(ls, reinterpret_cast<const byte *>(name), uint(std::strlen(name))) < 0)
        qm_return_error(qm_error_VMerror);
    // The new file overwrites the input file's operand, and popping the other three leaves it as
    // the sole result.
    make_stream_file(op - 3, ls, "r");
    pop(3);
    return 0;
}

// ---- .getiodevice -------------------------------------------------------------------------

namespace {

// <int> .getiodevice <string>|<null>
int zgetiodevice(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_integer);
    const qx_io_device *iodev = qm_getiodevice(imemory, op->value.intval);
    if (iodev == nullptr)
        qm_return_error(qm_error_rangecheck);
    // The string result points at the device's own name rather than a copy, hence read-only and
    // foreign. A device without a name gives null, which a caller can tell from the rangecheck for
    // a number with no device.
    const char *dname = iodev->dname;
    if (dname == nullptr)
        make_null(op);
    else
        make_const_string(op, a_readonly | avm_foreign, uint(std::strlen(dname)),
                          reinterpret_cast<const byte *>(dname));
    return 0;
}

}  // namespace

const op_def ziodev_op_defs[] = {
    {"1.getiodevice", zgetiodevice},
    {"4%zfilelineedit", zfilelineedit},
    {nullptr, nullptr},
};
