// File operators: opening files by name, managing files by name, running a
// file, the job's temporary files and the library search, with the
// permission checks against PermitFileReading, PermitFileWriting and
// PermitFileControl on which the restricted mode rests.
#include "psops/zfile.h"

#include <cstring>
#include <sys/stat.h>

#include "base/lib_ctx.h"
#include "base/platform_files.h"
#include "base/utils.h"
#include "psi/idict.h"
#include "psi/imain.h"
#include "psi/itempfile.h"
#include "psi/iestack.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/ioper.h"
#include "psi/iutil.h"
#include "stream/iodev.h"
#include "stream/stream_file.h"

namespace {

constexpr int o_push_estack = 5;
constexpr int o_pop_estack = 14;

bool is_device(const qx_io_device *iodev, const char *dname)
{
    return iodev != nullptr && std::strcmp(iodev->dname, dname) == 0;
}

qx_io_device *default_device(qm_memory_t *mem) { return qm_getiodevice(mem, 0); }

int check_read_string(const ref *op)
{
    if (!r_has_type(op, t_string))
        return check_type_failed(op);
    if (!r_has_attr(op, a_read))
        qm_return_error(qm_error_invalidaccess);
    return 0;
}

const char *str_chars(const ref *op) { return reinterpret_cast<const char *>(op->value.const_bytes); }

// The permission groups an access needs: reading for 'r', writing for
// anything else, both with '+'.
int check_access_permissions(i_ctx_t *i_ctx_p, const char *fname, uint len, const char *file_access)
{
    const bool plus = file_access[1] == '+';
    int code = 0;
    if (file_access[0] == 'r' || plus)
        code = check_file_permissions(i_ctx_p, fname, len, "PermitFileReading");
    if (code >= 0 && (file_access[0] != 'r' || plus))
        code = check_file_permissions(i_ctx_p, fname, len, "PermitFileWriting");
    return code;
}

// The permission check behind check_file_permissions*; when the list is not
// set, unset_ok says whether that permits the name in the restricted mode.
int permitted(i_ctx_t *i_ctx_p, const char *fname, uint len, const char *permitgroup, bool unset_ok)
{
    // The interpreter's own record of the lists: the userparams dictionary
    // that jobs see is only a copy.
    const int group = std::strcmp(permitgroup, "PermitFileReading") == 0   ? permit_file_reading
                      : std::strcmp(permitgroup, "PermitFileWriting") == 0 ? permit_file_writing
                                                                           : permit_file_control;
    const file_permit_list &pl = i_ctx_p->permit[group];
    if (!pl.present) {
        if (zfile_is_safer(i_ctx_p) && !unset_ok)
            qm_return_error(qm_error_invalidfileaccess);
        return 0;
    }
    const uint pparents = qp_file_name_parents(fname, len);
    const bool absolute = qp_file_name_is_absolute(fname, len);
    const byte *p = pl.text;
    for (unsigned i = 0; i < pl.count; ++i) {
        uint32_t elen;
        std::memcpy(&elen, p, 4);
        const char *pstr = reinterpret_cast<const char *>(p + 4);
        uint plen = elen;
        p += 4 + elen;
        if (plen == 1 && pstr[0] == '*')
            return 0;
        if (pparents != 0 && qp_file_name_parents(pstr, plen) != pparents)
            continue;
        const uint cwds = qp_file_name_cwds(pstr, plen);
        if (cwds > 0) {
            // "./..." patterns stand for relative names only.
            if (absolute)
                continue;
            pstr += cwds;
            plen -= cwds;
        }
        if (string_match(reinterpret_cast<const byte *>(fname), len, reinterpret_cast<const byte *>(pstr), plen,
                         nullptr))
            return 0;
    }
    qm_return_error(qm_error_invalidfileaccess);
}

int permitted_unreduced(i_ctx_t *i_ctx_p, const char *fname, uint len, const char *permitgroup, bool unset_ok)
{
    char buffer[qp_file_name_max];
    uint blen = sizeof(buffer);
    if (qp_file_name_reduce(fname, len, buffer, &blen) != qp_combine_success)
        qm_return_error(qm_error_invalidaccess);
    return permitted(i_ctx_p, buffer, blen, permitgroup, unset_ok);
}

} // namespace

// ---- File objects ---------------------------------------------------------------------

void make_stream_file(ref *pfile, stream *s, const char *access)
{
    const unsigned space = imemory_space_of(s->base.memory);
    const unsigned plus = access[0] != 0 && access[1] == '+' ? a_all : 0;
    if (access[0] == 'r') {
        make_file(pfile, space | a_readonly | plus, s->read_id, s);
        s->write_id = 0;
    } else {
        make_file(pfile, space | a_write | plus, s->write_id, s);
        s->read_id = 0;
    }
}

void make_invalid_file(i_ctx_t *i_ctx_p, ref *pfile)
{
    make_file(pfile, avm_foreign, 0xffff, i_ctx_p->invalid_file_stream);
}

int file_read_string(const byte *str, uint len, ref *pfile, qm_memory_t *mem)
{
    stream *s = file_alloc_stream(mem, "file_read_string");
    if (s == nullptr)
        qm_return_error(qm_error_VMerror);
    sread_string(s, str, len);
    s->foreign = 1;
    s->cbuf_string = {nullptr, 0};
    s->save_close = s->procs.close;
    s->procs.close = file_close_disable;
    make_stream_file(pfile, s, "r");
    return 0;
}

int file_close(ref *pfile)
{
    stream *s = pfile->value.pfile;
    if (s == nullptr || (s->read_id != r_size(pfile) && s->write_id != r_size(pfile)))
        return 0;
    if (sclose(s) != 0)
        qm_return_error(qm_error_ioerror);
    return 0;
}

// ---- Names, access strings and opening -------------------------------------------------

int parse_file_access_string(const ref *op, char file_access[4])
{
    int code = check_read_string(op);
    if (code < 0)
        return code;
    const byte *astr = op->value.const_bytes;
    switch (r_size(op)) {
    case 2:
        if (astr[1] != '+')
            qm_return_error(qm_error_invalidfileaccess);
        file_access[1] = '+';
        file_access[2] = 0;
        break;
    case 1:
        file_access[1] = 0;
        break;
    default:
        qm_return_error(qm_error_invalidfileaccess);
    }
    switch (astr[0]) {
    case 'r':
    case 'w':
    case 'a':
        break;
    default:
        qm_return_error(qm_error_invalidfileaccess);
    }
    file_access[0] = char(astr[0]);
    return 0;
}

int parse_file_name(const ref *op, qm_parsed_file_name *pfn, bool refuse_pipe, qm_memory_t *mem)
{
    int code = check_read_string(op);
    if (code < 0)
        return code;
    code = qm_parse_file_name(pfn, str_chars(op), r_size(op), mem);
    if (code < 0)
        return code;
    if (refuse_pipe && is_device(pfn->iodev, "%pipe%"))
        qm_return_error(qm_error_invalidfileaccess);
    return 0;
}

int parse_real_file_name(const ref *op, qm_parsed_file_name *pfn, qm_memory_t *mem, client_name_t cname)
{
    int code = check_read_string(op);
    if (code < 0)
        return code;
    return qm_parse_real_file_name(pfn, str_chars(op), r_size(op), mem, cname);
}

bool zfile_refuse_pipe(const i_ctx_t *i_ctx_p) { return i_ctx_p->LockFilePermissions || zfile_is_safer(i_ctx_p); }

// ---- The restricted mode as the library sees it -------------------------------------------

namespace {

i_ctx_t *instance_context(const qm_memory_t *mem)
{
    const qm_main_instance *minst = get_minst_from_memory(mem);
    return minst != nullptr ? minst->i_ctx_p : nullptr;
}

// Locked once .locksafe has run (or a job set LockFilePermissions itself):
// from then on the job chooses no new file, pipe or window for a device.
bool safety_locked(const qm_memory_t *mem)
{
    const i_ctx_t *i_ctx_p = instance_context(mem);
    return i_ctx_p != nullptr && i_ctx_p->LockFilePermissions;
}

// Profile and cache files are read and written under the same permission
// as the file operator's once a job can run: start-up, before the lock, is
// the command line's, which names its profiles and directories freely.
int job_file_check(const qm_memory_t *mem, const char *fname, unsigned int len, const char *permitgroup)
{
    i_ctx_t *i_ctx_p = instance_context(mem);
    if (i_ctx_p == nullptr || !i_ctx_p->LockFilePermissions)
        return 0;
    return check_file_permissions(i_ctx_p, fname, len, permitgroup);
}

int icc_file_check(const qm_memory_t *mem, const char *fname, unsigned int len)
{
    return job_file_check(mem, fname, len, "PermitFileReading");
}

int write_file_check(const qm_memory_t *mem, const char *fname, unsigned int len)
{
    return job_file_check(mem, fname, len, "PermitFileWriting");
}

} // namespace

int qm_zfile_safety_init(qm_memory_t *mem)
{
    qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
    if (ctx == nullptr)
        qm_return_error(qm_error_VMerror);
    ctx->safety_locked = safety_locked;
    ctx->icc_file_check = icc_file_check;
    ctx->write_file_check = write_file_check;
    return 0;
}

void zfile_set_safer(i_ctx_t *i_ctx_p, bool safer) { i_ctx_p->SAFER = safer; }
bool zfile_is_safer(const i_ctx_t *i_ctx_p) { return i_ctx_p->SAFER; }

// The file named on the command line is the first file opened while its
// text runs: what it runs afterwards is the job, whose names tried as is
// get the permission check like any other.
static void consume_arg_file_start(i_ctx_t *i_ctx_p)
{
    if (i_ctx_p != nullptr && i_ctx_p->starting_arg_file)
        i_ctx_p->arg_file_opened = true;
}

int iodev_os_open_file(qx_io_device *iodev, const char *fname, uint len, const char *file_access, stream **ps,
                       qm_memory_t *mem)
{
    return file_open_stream(fname, len, file_access, file_default_buffer_size, ps, iodev, iodev->procs.fopen, mem);
}

int zopen_file(i_ctx_t *i_ctx_p, const qm_parsed_file_name *pfn, const char *file_access, stream **ps,
               qm_memory_t *mem)
{
    qx_io_device *iodev = pfn->iodev != nullptr ? pfn->iodev : default_device(mem);
    if (iodev == nullptr)
        qm_return_error(qm_error_undefinedfilename);
    int code;
    const auto open_file = iodev->procs.open_file;
    if (pfn->fname == nullptr) {
        code = iodev->procs.open_device(iodev, file_access, ps, mem);
    } else if (open_file != nullptr && open_file != iodev_os_open_file) {
        code = open_file(iodev, pfn->fname, pfn->len, file_access, ps, mem);
    } else {
        if (i_ctx_p != nullptr) {
            code = check_access_permissions(i_ctx_p, pfn->fname, pfn->len, file_access);
            if (code < 0 && !file_is_tempfile(i_ctx_p, reinterpret_cast<const byte *>(pfn->fname), pfn->len))
                return code;
        }
        code = iodev_os_open_file(iodev, pfn->fname, pfn->len, file_access, ps, mem);
    }
    if (code >= 0)
        consume_arg_file_start(i_ctx_p);
    return code;
}

// ---- Permissions --------------------------------------------------------------------------

int check_file_permissions(i_ctx_t *i_ctx_p, const char *fname, uint len, const char *permitgroup)
{
    return permitted_unreduced(i_ctx_p, fname, len, permitgroup, false);
}

int check_file_permissions_reduced(i_ctx_t *i_ctx_p, const char *fname, uint len, const char *permitgroup)
{
    return permitted(i_ctx_p, fname, len, permitgroup, false);
}

bool file_is_tempfile(i_ctx_t *i_ctx_p, const byte *fname, uint len)
{
    const qm_main_instance *minst = get_minst_from_memory(imemory);
    return minst != nullptr && tempfile_record_has(minst, fname, len);
}

// ---- Library search -----------------------------------------------------------------------

namespace {

// Opens buffer (blen bytes) for reading on iodev's generic opener; with a
// context the permission rule applies to what opened (unset_ok: a directory
// of the search path). 0 opened, 1 not there, or the refusal.
int lib_try_open(i_ctx_t *i_ctx_p, bool check, bool unset_ok, qx_io_device *iodev, const char *buffer, uint blen,
                 qm_memory_t *mem, stream **ps)
{
    stream *s = nullptr;
    if (iodev_os_open_file(iodev, buffer, blen, "r", &s, mem) < 0 || s == nullptr)
        return 1;
    if (check) {
        int code = permitted_unreduced(i_ctx_p, buffer, blen, "PermitFileReading", unset_ok);
        if (code < 0) {
            sclose(s);
            return code;
        }
    }
    *ps = s;
    return 0;
}

} // namespace

int lib_file_open(const qm_file_path *lib_path, qm_memory_t *mem, i_ctx_t *i_ctx_p, const char *fname, uint flen,
                  char *buffer, uint blen, uint *pclen, ref *pfile)
{
    qx_io_device *iodev = default_device(mem);
    qx_io_device first_device;
    if (iodev == nullptr) {
        // No instance table yet (argument files are read before it exists).
        first_device = *qx_io_device_table[0];
        iodev = &first_device;
    }
    const bool arg_file = i_ctx_p == nullptr || i_ctx_p->starting_arg_file;
    // Only the opening of the command-line file itself goes unchecked.
    const bool unchecked = i_ctx_p == nullptr || (i_ctx_p->starting_arg_file && !i_ctx_p->arg_file_opened);
    const bool absolute = qp_file_name_is_absolute(fname, flen);
    const bool try_as_is = absolute || arg_file;
    const bool try_path = !absolute && lib_path != nullptr;
    const bool here_first = lib_path != nullptr && lib_path->search_here_first;
    stream *s = nullptr;
    int code;

    auto as_is = [&]() -> int {
        uint rlen = blen;
        if (qp_file_name_reduce(fname, flen, buffer, &rlen) != qp_combine_success)
            return 1;
        int c = lib_try_open(i_ctx_p, !unchecked, false, iodev, buffer, rlen, mem, &s);
        if (c == 0)
            *pclen = rlen;
        return c;
    };
    auto through_path = [&]() -> int {
        const ref *list = &lib_path->list;
        const unsigned n = r_is_array(list) ? r_size(list) : 0;
        for (unsigned i = 0; i < n; ++i) {
            ref elt;
            if (array_get(mem, list, long(i), &elt) < 0 || !r_has_type(&elt, t_string))
                continue;
            const char *pstr = str_chars(&elt);
            const uint plen = r_size(&elt);
            if (plen > 0 && pstr[0] == '%') {
                // A device prefix and a directory: opened on that device.
                qm_parsed_file_name pfn;
                if (qm_parse_file_name(&pfn, pstr, plen, mem) < 0)
                    continue;
                if (pfn.len + flen >= blen)
                    continue;
                if (pfn.len > 0)
                    std::memcpy(buffer, pfn.fname, pfn.len);
                std::memcpy(buffer + pfn.len, fname, flen);
                const uint jlen = pfn.len + flen;
                const auto open_file = pfn.iodev->procs.open_file;
                stream *ds = nullptr;
                int c = open_file != nullptr ? open_file(pfn.iodev, buffer, jlen, "r", &ds, mem)
                                             : iodev_os_open_file(pfn.iodev, buffer, jlen, "r", &ds, mem);
                if (c < 0 || ds == nullptr)
                    continue;
                if (plen + flen >= blen) {
                    sclose(ds);
                    continue;
                }
                std::memcpy(buffer, pstr, plen);
                std::memcpy(buffer + plen, fname, flen);
                *pclen = plen + flen;
                s = ds;
                return 0;
            }
            uint clen = blen;
            if (qp_file_name_combine(pstr, plen, fname, flen, false, buffer, &clen) != qp_combine_success)
                continue;
            int c = lib_try_open(i_ctx_p, i_ctx_p != nullptr, true, iodev, buffer, clen, mem, &s);
            if (c == 0)
                *pclen = clen;
            if (c <= 0)
                return c;
        }
        return 1;
    };

    code = 1;
    if (try_as_is && here_first)
        code = as_is();
    if (code > 0 && try_path)
        code = through_path();
    if (code > 0 && try_as_is && !here_first)
        code = as_is();
    if (code < 0)
        return code;
    if (code > 0)
        qm_return_error(qm_error_undefinedfilename);
    make_stream_file(pfile, s, "r");
    consume_arg_file_start(i_ctx_p);
    return 0;
}

FILE *lib_fopen(const qm_file_path *lib_path, qm_memory_t *mem, const char *fname)
{
    char buffer[file_default_buffer_size];
    uint clen = 0;
    ref file;
    if (lib_file_open(lib_path, mem, nullptr, fname, uint(std::strlen(fname)), buffer, sizeof(buffer), &clen, &file) < 0)
        return nullptr;
    return file.value.pfile->file;
}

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
    if (std::strcmp(iodev->dtype, iodev_dtype_stdio) == 0 && iodev->procs.open_file == iodev_no_open_file) {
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
            push(2);
            ref_assign(op - 3, &i_ctx_p->stdio[0]);
            make_bool(op - 2, statement);
            make_int(op - 1, 0);
            make_null(op);
            return zfilelineedit(i_ctx_p);
        }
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
        if (pname1.iodev != pname2.iodev) {
            if (pname1.iodev == os)
                pname1.iodev = pname2.iodev;
            if (pname2.iodev == os)
                pname2.iodev = pname1.iodev;
        }
        if (pname1.iodev != pname2.iodev) {
            code = qm_error_here(qm_error_invalidfileaccess);
        } else if (pname1.iodev == os) {
            if ((check_file_permissions(i_ctx_p, pname1.fname, pname1.len - 1, "PermitFileControl") < 0 &&
                 !file_is_tempfile(i_ctx_p, op[-1].value.const_bytes, r_size(op - 1))) ||
                check_file_permissions(i_ctx_p, pname2.fname, pname2.len - 1, "PermitFileControl") < 0 ||
                check_file_permissions(i_ctx_p, pname2.fname, pname2.len - 1, "PermitFileWriting") < 0)
                code = qm_error_here(qm_error_invalidfileaccess);
        }
        if (code >= 0)
            code = pname1.iodev->procs.rename_file(pname1.iodev, pname1.fname, pname2.fname);
    }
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
    qx_io_device *iodev = qm_getiodevice(imemory, esp[2].value.intval);
    void *pfen = esp[5].value.pstruct;
    if (iodev != nullptr && pfen != nullptr)
        iodev->procs.enumerate_close(pfen);
    esp[5].value.pstruct = nullptr;
    return 0;
}

int file_continue(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    es_ptr pscratch = esp - 2;
    void *pfen = esp[-1].value.pstruct;
    const uint devlen = uint(esp[-3].value.intval);
    qx_io_device *iodev = qm_getiodevice(imemory, esp[-4].value.intval);
    const uint len = r_size(pscratch);
    if (len < devlen || iodev == nullptr) {
        pop_estack(i_ctx_p, ffa_frame);
        qm_return_error(qm_error_rangecheck);
    }
    char *base = reinterpret_cast<char *>(pscratch->value.bytes);
    const bool check = iodev->procs.open_file == nullptr || iodev->procs.open_file == iodev_os_open_file;
    for (;;) {
        std::memcpy(base, iodev->dname, devlen);
        const uint code = iodev->procs.enumerate_next(pfen, base + devlen, len - devlen);
        if (code == qx_enum_end) {
            // The enumeration has freed itself.
            esp -= ffa_frame;
            return o_pop_estack;
        }
        if (code > len - devlen) {
            pop_estack(i_ctx_p, ffa_frame);
            qm_return_error(qm_error_rangecheck);
        }
        // Names the job may not read are passed over.
        if (check && check_file_permissions(i_ctx_p, base + devlen, code, "PermitFileReading") < 0 &&
            !file_is_tempfile(i_ctx_p, pscratch->value.bytes, devlen + code))
            continue;
        push(1);
        ref_assign(op, pscratch);
        r_set_size(op, devlen + code);
        break;
    }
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
    if (!r_has_type(op, t_string))
        return check_type_failed(op);
    if (!r_has_attr(op, a_write))
        qm_return_error(qm_error_invalidaccess);
    check_proc(op[-1]);
    int code = check_read_string(op - 2);
    if (code < 0)
        return code;
    check_estack(7);
    qm_parsed_file_name pname;
    code = parse_file_name(op - 2, &pname, zfile_refuse_pipe(i_ctx_p), imemory);
    if (code < 0)
        return code;
    qx_io_device *iodev = pname.iodev != nullptr ? pname.iodev : default_device(imemory);
    if (iodev == nullptr || pname.len == 0 || iodev->procs.enumerate_files == iodev_no_enumerate_files) {
        pop(3);
        return 0;
    }
    if (iodev->procs.open_file == nullptr || iodev->procs.open_file == iodev_os_open_file) {
        code = check_file_permissions(i_ctx_p, pname.fname, pname.len, "PermitFileReading");
        if (code < 0)
            return code;
    }
    qm_memory_t *emem = imemory->non_gc_memory;
    void *pfen = iodev->procs.enumerate_files(iodev, pname.fname, pname.len, emem);
    if (pfen == nullptr)
        qm_return_error(qm_error_VMerror);
    push_mark_estack(es_for, file_cleanup);   // a loop: exit ends it
    ++esp;
    make_int(esp, device_index(imemory, iodev));
    ++esp;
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
    const uint plen = uint(std::strlen(prefix));
    if (!qp_file_name_is_absolute(prefix, plen)) {
        for (uint i = 0; i < plen; ++i) {
            const char c = prefix[i];
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
                qm_return_error(qm_error_invalidfileaccess);
        }
    } else if (check_file_permissions(i_ctx_p, prefix, plen, "PermitFileWriting") < 0) {
        qm_return_error(qm_error_invalidfileaccess);
    }
    qm_memory_t *mem = imemory;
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
        code = minst == nullptr ? qm_error_here(qm_error_VMerror) : tempfile_record_add(minst, fname, fnlen);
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
        code = lib_file_open(static_cast<const qm_file_path *>(i_ctx_p->lib_path), imemory, i_ctx_p, pname.fname,
                             pname.len, buffer, sizeof(buffer), &clen, &file);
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
    check_ostack(1);
    const ref file = *esp;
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

} // namespace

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
