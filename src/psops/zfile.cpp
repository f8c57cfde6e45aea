// File operators: opening files by name, managing files by name, running a
// file, the job's temporary files and the library search.
#include "psops/zfile.h"

#include <cstring>
#include <sys/stat.h>

#include "base/lib_ctx.h"
#include "base/platform_files.h"
#include "base/utils.h"
#include "psi/idict.h"
#include "psi/iestack.h"
#include "psi/imain.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/ioper.h"
#include "psi/itempfile.h"
#include "psi/iutil.h"
#include "stream/iodev.h"
#include "stream/stream_file.h"

namespace {

// Operator results above zero that tell the interpreter what changed: 5 says the execution stack
// got something to run, 14 that a frame was taken off it and nothing new was pushed.
constexpr int o_push_estack = 5;
constexpr int o_pop_estack = 14;

}  // namespace

// ---- Operators -----------------------------------------------------------------------------

// <name_string> <access_string> file <file>
int zfile(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    char file_access[4];
    qm_parsed_file_name pname;
    int code = parse_file_access_string(op, file_access);
    if (code < 0)
        return code;
    code = parse_file_name(op - 1, &pname, zfile_refuse_pipe(i_ctx_p), imemory);
    if (code < 0)
        return code;
    if (pname.iodev == nullptr)
        pname.iodev = default_device(imemory);
    if (pname.iodev == nullptr)
        qm_return_error(qm_error_undefinedfilename);
    qx_io_device *iodev = pname.iodev;
    stream *s = nullptr;
    // The special devices opened as a whole; %pipe% is special too, but its
    // commands are opened like files.
    if (std::strcmp(iodev->dtype, iodev_dtype_stdio) == 0 &&
        iodev->procs.open_file == iodev_no_open_file) {
        if (pname.fname != nullptr)
            qm_return_error(qm_error_invalidfileaccess);
        const bool statement = is_device(iodev, "%statementedit%");
        if (statement || is_device(iodev, "%lineedit%")) {
            if (std::strcmp(file_access, "r") != 0)
                qm_return_error(qm_error_invalidfileaccess);
            check_ostack(2);
            code = zget_stdin(i_ctx_p, &s);
            if (code < 0)
                return code;
            // After the push, op - 3 is the slot of the file name and op - 2 that of the access
            // string. All four slots are filled with what zfilelineedit expects: file, statement
            // mode, a count of 0 and no buffer. stdio[0] is read only after zget_stdin, which
            // opens it on first use.
            push(2);
            ref_assign(op - 3, &i_ctx_p->stdio[0]);
            make_bool(op - 2, statement);
            make_int(op - 1, 0);
            make_null(op);
            return zfilelineedit(i_ctx_p);
        }
        // open_device has no context parameter, so the context is lent through state for the
        // length of the call and cleared again whatever the result.
        iodev->state = i_ctx_p;
        code = iodev->procs.open_device(iodev, file_access, &s, imemory);
        iodev->state = nullptr;
    } else {
        code = zopen_file(i_ctx_p, &pname, file_access, &s, imemory);
    }
    if (code < 0)
        return code;
    if (s == nullptr)
        qm_return_error(qm_error_ioerror);
    // The stream gets its name while the name string is still on the operand stack, since
    // make_stream_file below overwrites that slot. If the name cannot be stored the open stream is
    // closed here, as no ref to it exists yet.
    if (ssetfilename(s, op[-1].value.const_bytes, r_size(op - 1)) < 0) {
        sclose(s);
        qm_return_error(qm_error_VMerror);
    }
    make_stream_file(op - 1, s, file_access);
    pop(1);
    return 0;
}

namespace {

// <string> deletefile -
int zdeletefile(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    qm_parsed_file_name pname;
    int code = parse_real_file_name(op, &pname, imemory, "deletefile");
    if (code < 0)
        return code;
    // Permission is checked only on the default device. pname.len counts the terminating zero,
    // hence the - 1: for (a.ps) len is 5 and 4 characters are checked. A file the job made with
    // .tempfile may be deleted without the permission.
    if (pname.iodev == default_device(imemory)) {
        code = check_file_permissions(i_ctx_p, pname.fname, pname.len - 1, "PermitFileControl");
        if (code < 0 && !file_is_tempfile(i_ctx_p, op->value.const_bytes, r_size(op))) {
            qm_free_file_name(&pname, "deletefile");
            return code;
        }
    }
    code = pname.iodev->procs.delete_file(pname.iodev, pname.fname);
    qm_free_file_name(&pname, "deletefile");
    if (code < 0)
        return code;
    // The record is cleared once the delete has succeeded; a name left in it would keep passing
    // file_is_tempfile for some later file of that name.
    if (qm_main_instance *minst = get_minst_from_memory(imemory))
        tempfile_record_remove(minst, op->value.const_bytes, r_size(op));
    pop(1);
    return 0;
}

// <string1> <string2> renamefile -
int zrenamefile(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    qm_parsed_file_name pname1, pname2;
    int code = parse_real_file_name(op, &pname2, imemory, "renamefile(to)");
    if (code < 0)
        return code;
    pname1.fname = nullptr;
    pname1.memory = nullptr;
    code = parse_real_file_name(op - 1, &pname1, imemory, "renamefile(from)");
    if (code >= 0) {
        qx_io_device *os = default_device(imemory);
        // A name on the default device adopts the device of the other name: with (a) and (%dev%b)
        // both end up on %dev%. Two different devices, neither the default, cannot be joined and
        // give invalidfileaccess.
        if (pname1.iodev != pname2.iodev) {
            if (pname1.iodev == os)
                pname1.iodev = pname2.iodev;
            if (pname2.iodev == os)
                pname2.iodev = pname1.iodev;
        }
        if (pname1.iodev != pname2.iodev) {
            code = qm_error_here(qm_error_invalidfileaccess);
        } else if (pname1.iodev == os) {
            if ((check_file_permissions(i_ctx_p, pname1.fname, pname1.len - 1,
                                        "PermitFileControl") < 0 &&
                 !file_is_tempfile(i_ctx_p, op[-1].value.const_bytes, r_size(op - 1))) ||
                check_file_permissions(i_ctx_p, pname2.fname, pname2.len - 1, "PermitFileControl") <
                    0 ||
                check_file_permissions(i_ctx_p, pname2.fname, pname2.len - 1, "PermitFileWriting") <
                    0)
                code = qm_error_here(qm_error_invalidfileaccess);
        }
        if (code >= 0)
            code = pname1.iodev->procs.rename_file(pname1.iodev, pname1.fname, pname2.fname);
    }
    // Both names are freed on success and failure alike, so errors above are kept in code instead
    // of being returned at once.
    qm_free_file_name(&pname2, "renamefile(to)");
    if (pname1.memory != nullptr)
        qm_free_file_name(&pname1, "renamefile(from)");
    if (code < 0)
        return code;
    if (qm_main_instance *minst = get_minst_from_memory(imemory))
        tempfile_record_remove(minst, op[-1].value.const_bytes, r_size(op - 1));
    pop(2);
    return 0;
}

// <file> status <open_bool>
// <string> status <pages> <bytes> <ref_time> <creation_time> true
// <string> status false
int zstatus(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    if (r_has_type(op, t_file)) {
        const stream *s = op->value.pfile;
        // A file ref carries in its size the id of the stream use it was made for. When the
        // stream's ids no longer give that number, the ref is stale and the answer is false.
        make_bool(op, s != nullptr && (s->read_id | s->write_id) == r_size(op));
        return 0;
    }
    if (!r_has_type(op, t_string))
        return check_type_failed(op);
    qm_parsed_file_name pname;
    int code = parse_file_name(op, &pname, zfile_refuse_pipe(i_ctx_p), imemory);
    if (code == qm_error_undefinedfilename) {
        make_false(op);
        return 0;
    }
    if (code < 0)
        return code;
    code = qm_terminate_file_name(&pname, imemory, "status");
    if (code < 0)
        return code;
    // A job may examine only the files it may read.
    const auto open_file = pname.iodev->procs.open_file;
    // A null open_file is treated like the host's own, so such devices come under the file
    // permissions too. The check comes before file_status, so a refused name gives an error
    // whether or not the file exists.
    if (open_file == nullptr || open_file == iodev_os_open_file) {
        code = check_file_permissions(i_ctx_p, pname.fname, pname.len - 1, "PermitFileReading");
        if (code < 0 && !file_is_tempfile(i_ctx_p, op->value.const_bytes, r_size(op))) {
            qm_free_file_name(&pname, "status");
            return code;
        }
    }
    struct stat fstat;
    code = pname.iodev->procs.file_status(pname.iodev, pname.fname, &fstat);
    qm_free_file_name(&pname, "status");
    if (code == qm_error_undefinedfilename) {
        make_false(op);
        return 0;
    }
    if (code < 0)
        return code;
    check_ostack(4);
    const int64_t pages = int64_t(fstat.st_blocks);
    const int64_t bytes = int64_t(fstat.st_size);
    // Both counts must fit a 32-bit integer: 2147483647 bytes pass, one more gives limitcheck. The
    // test stands before the push, so the string operand is still in place on error.
    if (pages > INT32_MAX || bytes > INT32_MAX)
        qm_return_error(qm_error_limitcheck);
    push(4);
    make_int(op - 4, int32_t(pages));
    make_int(op - 3, int32_t(bytes));
    make_int(op - 2, int32_t(fstat.st_mtime));
    make_int(op - 1, int32_t(fstat.st_ctime));
    make_true(op);
    return 0;
}

// The filenameforall frame on the execution stack, from the top down:
// procedure, enumeration handle, scratch string, device prefix length,
// device index, mark.
constexpr int ffa_frame = 6;

int device_index(qm_memory_t *mem, const qx_io_device *iodev)
{
    for (int i = 0; i < qx_io_device_table_count; ++i)
        if (qm_getiodevice(mem, i) == iodev)
            return i;
    return -1;
}

// The cleanup of the frame: closes the enumeration. The frame lies above
// the new top.
int file_cleanup(i_ctx_t *i_ctx_p)
{
    // esp has already been lowered below the mark, so the mark is esp[1], the index esp[2] and the
    // handle esp[5]. Clearing the handle keeps a second cleanup from closing it again.
    qx_io_device *iodev = qm_getiodevice(imemory, esp[2].value.intval);
    void *pfen = esp[5].value.pstruct;
    if (iodev != nullptr && pfen != nullptr)
        iodev->procs.enumerate_close(pfen);
    esp[5].value.pstruct = nullptr;
    return 0;
}

// One step of the loop: finds the next permitted name, pushes it and arranges for the procedure to
// run, followed by this function again. It is entered with the frame on top of the execution
// stack, both from zfilenameforall and after each run of the procedure.
int file_continue(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    es_ptr pscratch = esp - 2;
    void *pfen = esp[-1].value.pstruct;
    const uint devlen = uint(esp[-3].value.intval);
    qx_io_device *iodev = qm_getiodevice(imemory, esp[-4].value.intval);
    const uint len = r_size(pscratch);
    // Without this test len - devlen would wrap round: a scratch string of 3 bytes under a prefix
    // of 4 would seem to have room for billions of characters. pop_estack runs file_cleanup, so
    // the enumeration is closed.
    if (len < devlen || iodev == nullptr) {
        pop_estack(i_ctx_p, ffa_frame);
        qm_return_error(qm_error_rangecheck);
    }
    char *base = reinterpret_cast<char *>(pscratch->value.bytes);
    const bool check = iodev->procs.open_file == nullptr ||
                       iodev->procs.open_file == iodev_os_open_file;
    for (;;) {
        std::memcpy(base, iodev->dname, devlen);
        const uint code = iodev->procs.enumerate_next(pfen, base + devlen, len - devlen);
        // Here esp is lowered by hand: pop_estack would run file_cleanup and close a handle that
        // no longer exists.
        if (code == qx_enum_end) {
            // The enumeration has freed itself.
            esp -= ffa_frame;
            return o_pop_estack;
        }
        // A name that does not fit is an error and is not cut: 10 scratch bytes and a prefix of 4
        // leave 6, so a name of 7 characters gives rangecheck.
        if (code > len - devlen) {
            pop_estack(i_ctx_p, ffa_frame);
            qm_return_error(qm_error_rangecheck);
        }
        // Names the job may not read are passed over.
        if (check &&
            check_file_permissions(i_ctx_p, base + devlen, code, "PermitFileReading") < 0 &&
            !file_is_tempfile(i_ctx_p, pscratch->value.bytes, devlen + code))
            continue;
        // The result is the front part of the caller's scratch string, not a new string, so the
        // next pass overwrites it; a procedure that wants to keep a name must copy it.
        push(1);
        ref_assign(op, pscratch);
        r_set_size(op, devlen + code);
        break;
    }
    // The procedure stays in the frame and a copy goes on top of the continuation. When the copy
    // has run, file_continue comes next and finds the frame on top again.
    const ref proc = *esp;
    push_op_estack(file_continue);
    ++esp;
    ref_assign(esp, &proc);
    return o_push_estack;
}

// <template> <proc> <scratch> filenameforall -
int zfilenameforall(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    int code = check_write_string(op);
    if (code < 0)
        return code;
    check_proc(op[-1]);
    code = check_read_string(op - 2);
    if (code < 0)
        return code;
    check_estack(7);
    qm_parsed_file_name pname;
    code = parse_file_name(op - 2, &pname, zfile_refuse_pipe(i_ctx_p), imemory);
    if (code < 0)
        return code;
    qx_io_device *iodev = pname.iodev != nullptr ? pname.iodev : default_device(imemory);
    if (iodev == nullptr || pname.len == 0 ||
        iodev->procs.enumerate_files == iodev_no_enumerate_files) {
        pop(3);
        return 0;
    }
    if (iodev->procs.open_file == nullptr || iodev->procs.open_file == iodev_os_open_file) {
        code = check_file_permissions(i_ctx_p, pname.fname, pname.len, "PermitFileReading");
        if (code < 0)
            return code;
    }
    qm_memory_t *emem = imemory->non_gc_memory;
    // The handle lives outside the garbage-collected VM, hence the avm_foreign ref in the frame.
    // From the mark on, file_cleanup is what releases it when the loop is left early.
    void *pfen = iodev->procs.enumerate_files(iodev, pname.fname, pname.len, emem);
    if (pfen == nullptr)
        qm_return_error(qm_error_VMerror);
    push_mark_estack(es_for, file_cleanup);  // a loop: exit ends it
    ++esp;
    make_int(esp, device_index(imemory, iodev));
    ++esp;
    // What is left of the template after taking off the file part is the device prefix: %os%*.ps
    // has 8 characters and *.ps has 4, so devlen is 4. A template without a device gives 0.
    make_int(esp, int32_t(r_size(op - 2) - pname.len));
    ++esp;
    ref_assign(esp, op);
    ++esp;
    make_struct(esp, avm_foreign, pfen);
    ++esp;
    ref_assign(esp, op - 1);
    pop(3);
    code = file_continue(i_ctx_p);
    return code == o_pop_estack ? o_pop_estack : code;
}

// <prefix|null> <access_string> .tempfile <name_string> <file>
int ztempfile(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    char fmode[4];
    int code = parse_file_access_string(op, fmode);
    if (code < 0)
        return code;
    char prefix[qp_file_name_max];
    if (r_has_type(op - 1, t_null)) {
        std::strcpy(prefix, "qm_");
    } else {
        code = check_read_string(op - 1);
        if (code < 0)
            return code;
        const uint plen = r_size(op - 1);
        if (plen >= qp_file_name_max)
            qm_return_error(qm_error_rangecheck);
        std::memcpy(prefix, op[-1].value.const_bytes, plen);
        prefix[plen] = 0;
    }
    // Measured again, because a zero byte inside the operand ends the prefix early; the checks
    // below then see just the part that is used.
    const uint plen = uint(std::strlen(prefix));
    if (!qp_file_name_is_absolute(prefix, plen)) {
        // A relative prefix may hold only letters, digits, - and _, so (my_job1) passes while
        // (../x) fails at its first dot. An absolute one skips this test but needs
        // PermitFileWriting.
        for (uint i = 0; i < plen; ++i) {
            const char c = prefix[i];
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_'))
                qm_return_error(qm_error_invalidfileaccess);
        }
    } else if (check_file_permissions(i_ctx_p, prefix, plen, "PermitFileWriting") < 0) {
        qm_return_error(qm_error_invalidfileaccess);
    }
    qm_memory_t *mem = imemory;
    // Stream and buffer are allocated before the file is created, so running out of memory here
    // leaves no file on disk.
    stream *s = file_alloc_stream(mem, "ztempfile(stream)");
    if (s == nullptr)
        qm_return_error(qm_error_VMerror);
    byte *buf = qm_alloc_bytes(mem, file_default_buffer_size, "ztempfile(buffer)");
    if (buf == nullptr) {
        qm_free_object(mem, s, "ztempfile(stream)");
        qm_return_error(qm_error_VMerror);
    }
    char fname[qp_file_name_max];
    FILE *sfile = qp_open_scratch_file(mem, prefix, fname, fmode);
    if (sfile == nullptr) {
        qm_free_object(mem, buf, "ztempfile(buffer)");
        qm_free_object(mem, s, "ztempfile(stream)");
        qm_return_error(qm_error_invalidfileaccess);
    }
    const uint fnlen = uint(std::strlen(fname));
    ref sname;
    code = qm_alloc_string_ref(mem, &sname, a_readonly | icurrent_space, fnlen, ".tempfile(fname)");
    if (code >= 0) {
        std::memcpy(sname.value.bytes, fname, fnlen);
        file_init_stream(s, sfile, fmode, buf, file_default_buffer_size);
        if (ssetfilename(s, reinterpret_cast<const byte *>(fname), fnlen) < 0)
            code = qm_error_here(qm_error_VMerror);
    }
    if (code >= 0) {
        // Recorded natively: this file, and no name a job makes up, is the job's own.
        qm_main_instance *minst = get_minst_from_memory(mem);
        // The record is what later lets this file past the permission checks in deletefile,
        // renamefile and status. Without an instance to keep it the call fails and the file is
        // deleted again.
        code = minst == nullptr ? qm_error_here(qm_error_VMerror)
                                : tempfile_record_add(minst, fname, fnlen);
    }
    if (code < 0) {
        if (s->file != nullptr) {
            sclose(s);
        } else {
            std::fclose(sfile);
            qm_free_object(mem, buf, "ztempfile(buffer)");
        }
        qx_io_device *os = default_device(mem);
        if (os != nullptr)
            os->procs.delete_file(os, fname);
        if (r_has_type(&sname, t_string))
            qm_free_string(mem, sname.value.bytes, fnlen, ".tempfile(fname)");
        qm_free_object(mem, s, "ztempfile(stream)");
        qm_return_error(qm_error_VMerror);
    }
    ref_assign(op - 1, &sname);
    make_stream_file(op, s, fmode);
    return 0;
}

}  // namespace

// <string> .libfile <file> true
// <string> .libfile <string> false
int zlibfile(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_ostack(2);
    qm_parsed_file_name pname;
    int code = parse_file_name(op, &pname, zfile_refuse_pipe(i_ctx_p), imemory);
    if (code < 0)
        return code;
    ref file;
    if (pname.iodev == nullptr || pname.iodev == default_device(imemory)) {
        char buffer[file_default_buffer_size];
        uint clen = 0;
        // The search fills buffer with the name it found and clen with its length; that name, not
        // the operand, becomes the stream's.
        code = lib_file_open(static_cast<const qm_file_path *>(i_ctx_p->lib_path), imemory, i_ctx_p,
                             pname.fname, pname.len, buffer, sizeof(buffer), &clen, &file);
        // These two are raised as errors; every other failure of the search leaves the string in
        // place and puts false above it.
        if (code == qm_error_VMerror || code == qm_error_invalidfileaccess)
            return code;
        if (code < 0) {
            push(1);
            make_false(op);
            return 0;
        }
        stream *s = file.value.pfile;
        if (ssetfilename(s, reinterpret_cast<const byte *>(buffer), clen) < 0) {
            sclose(s);
            qm_return_error(qm_error_VMerror);
        }
    } else {
        stream *s = nullptr;
        code = zopen_file(i_ctx_p, &pname, "r", &s, imemory);
        if (code < 0 || s == nullptr) {
            push(1);
            make_false(op);
            return 0;
        }
        if (ssetfilename(s, op->value.const_bytes, r_size(op)) < 0) {
            sclose(s);
            qm_return_error(qm_error_VMerror);
        }
        make_stream_file(&file, s, "r");
    }
    push(1);
    ref_assign(op - 1, &file);
    make_true(op);
    return 0;
}

namespace {

// Closes the file at the top of the operand stack through closefile.
int close_pushed_file(i_ctx_t *i_ctx_p, const ref *pfile)
{
    os_ptr op = osp;
    push(1);
    ref_assign(op, pfile);
    return zclosefile(i_ctx_p);
}

// The cleanup of the .execfile frame: the mark is at esp + 1, the file above it.
int execfile_cleanup(i_ctx_t *i_ctx_p)
{
    const ref file = esp[2];
    return close_pushed_file(i_ctx_p, &file);
}

int execfile_finish(i_ctx_t *i_ctx_p)
{
    // Room is checked while the frame is still whole, so that an overflow here leaves the file to
    // execfile_cleanup.
    check_ostack(1);
    const ref file = *esp;
    // Takes off the file and its mark directly, without running execfile_cleanup, which would
    // close the file a second time.
    esp -= 2;
    const int code = close_pushed_file(i_ctx_p, &file);
    return code < 0 ? code : o_pop_estack;
}

// <file> .execfile -
int zexecfile(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    if (!r_has_type(op, t_file))
        return check_type_failed(op);
    if (!r_has_attr(op, a_read | a_execute) || !r_is_executable(op))
        qm_return_error(qm_error_invalidaccess);
    // Four slots are filled: the mark, the file for the cleanup, execfile_finish and the file to
    // be run. After the file has run, execfile_finish finds the lower copy at esp; when the run is
    // broken off, the mark's cleanup closes it.
    check_estack(4);
    push_mark_estack(es_other, execfile_cleanup);
    ++esp;
    ref_assign(esp, op);
    push_op_estack(execfile_finish);
    ++esp;
    ref_assign(esp, op);
    esfile_check_cache(i_ctx_p);
    pop(1);
    return o_push_estack;
}

// - .filenamelistseparator <string>
int zfilenamelistseparator(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    push(1);
    // Static, because the ref points at these bytes after the return; the length 1 leaves out the
    // terminating zero.
    static const byte sep[] = ":";
    make_const_string(op, a_readonly | avm_foreign, 1, sep);
    return 0;
}

// <string> .filenamesplit: not provided.
int zfilenamesplit(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    int code = check_read_string(op);
    if (code < 0)
        return code;
    qm_return_error(qm_error_undefined);
}

}  // namespace

// The digit before each name is its number of operands. The two names with % are the continuations
// that push_op_estack puts on the execution stack.
const op_def zfile_op_defs[] = {
    {"1deletefile", zdeletefile},
    {"1.execfile", zexecfile},
    {"2file", zfile},
    {"3filenameforall", zfilenameforall},
    {"0.filenamelistseparator", zfilenamelistseparator},
    {"1.filenamesplit", zfilenamesplit},
    {"1.libfile", zlibfile},
    {"2renamefile", zrenamefile},
    {"1status", zstatus},
    {"2.tempfile", ztempfile},
    {"0%file_continue", file_continue},
    {"0%execfile_finish", execfile_finish},
    {nullptr, nullptr},
};
