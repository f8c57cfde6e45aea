// The file layer of the interpreter: file objects, opening files by name
// with the permission checks against PermitFileReading, PermitFileWriting
// and PermitFileControl on which the restricted mode rests, the library
// search, and the read and write checks of file operands.
#include "psi/ifile.h"

#include <cstring>

#include "base/lib_ctx.h"
#include "base/platform_files.h"
#include "base/utils.h"
#include "psi/imain.h"
#include "psi/ioper.h"
#include "psi/itempfile.h"
#include "psi/iutil.h"
#include "stream/iodev.h"
#include "stream/stream_file.h"

namespace {

const char *str_chars(const ref *op)
{
    return reinterpret_cast<const char *>(op->value.const_bytes);
}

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
        if (string_match(reinterpret_cast<const byte *>(fname), len,
                         reinterpret_cast<const byte *>(pstr), plen, nullptr))
            return 0;
    }
    qm_return_error(qm_error_invalidfileaccess);
}

int permitted_unreduced(i_ctx_t *i_ctx_p, const char *fname, uint len, const char *permitgroup,
                        bool unset_ok)
{
    char buffer[qp_file_name_max];
    uint blen = sizeof(buffer);
    if (qp_file_name_reduce(fname, len, buffer, &blen) != qp_combine_success)
        qm_return_error(qm_error_invalidaccess);
    return permitted(i_ctx_p, buffer, blen, permitgroup, unset_ok);
}

}  // namespace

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

int parse_real_file_name(const ref *op, qm_parsed_file_name *pfn, qm_memory_t *mem,
                         client_name_t cname)
{
    int code = check_read_string(op);
    if (code < 0)
        return code;
    return qm_parse_real_file_name(pfn, str_chars(op), r_size(op), mem, cname);
}

bool zfile_refuse_pipe(const i_ctx_t *i_ctx_p)
{
    return i_ctx_p->LockFilePermissions || zfile_is_safer(i_ctx_p);
}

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
int job_file_check(const qm_memory_t *mem, const char *fname, unsigned int len,
                   const char *permitgroup)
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

}  // namespace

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

int iodev_os_open_file(qx_io_device *iodev, const char *fname, uint len, const char *file_access,
                       stream **ps, qm_memory_t *mem)
{
    return file_open_stream(fname, len, file_access, file_default_buffer_size, ps, iodev,
                            iodev->procs.fopen, mem);
}

int zopen_file(i_ctx_t *i_ctx_p, const qm_parsed_file_name *pfn, const char *file_access,
               stream **ps, qm_memory_t *mem)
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
            if (code < 0 &&
                !file_is_tempfile(i_ctx_p, reinterpret_cast<const byte *>(pfn->fname), pfn->len))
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

int check_file_permissions_reduced(i_ctx_t *i_ctx_p, const char *fname, uint len,
                                   const char *permitgroup)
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
int lib_try_open(i_ctx_t *i_ctx_p, bool check, bool unset_ok, qx_io_device *iodev,
                 const char *buffer, uint blen, qm_memory_t *mem, stream **ps)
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

}  // namespace

int lib_file_open(const qm_file_path *lib_path, qm_memory_t *mem, i_ctx_t *i_ctx_p,
                  const char *fname, uint flen, char *buffer, uint blen, uint *pclen, ref *pfile)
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
    const bool unchecked = i_ctx_p == nullptr ||
                           (i_ctx_p->starting_arg_file && !i_ctx_p->arg_file_opened);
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
                int c = open_file != nullptr
                            ? open_file(pfn.iodev, buffer, jlen, "r", &ds, mem)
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
            if (qp_file_name_combine(pstr, plen, fname, flen, false, buffer, &clen) !=
                qp_combine_success)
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
    if (lib_file_open(lib_path, mem, nullptr, fname, uint(std::strlen(fname)), buffer,
                      sizeof(buffer), &clen, &file) < 0)
        return nullptr;
    return file.value.pfile->file;
}

// ---- Checking and switching --------------------------------------------------------------

int file_switch_to_read(const ref *op)
{
    stream *s = op->value.pfile;
    if (s->write_id != r_size(op) || s->file == nullptr)
        qm_return_error(qm_error_invalidaccess);
    if (sswitch(s, false) < 0)
        qm_return_error(qm_error_ioerror);
    s->read_id = s->write_id;
    s->write_id = 0;
    return 0;
}

int file_switch_to_write(const ref *op)
{
    stream *s = op->value.pfile;
    if (s->read_id != r_size(op) || s->file == nullptr)
        qm_return_error(qm_error_invalidaccess);
    if (sswitch(s, true) < 0)
        qm_return_error(qm_error_ioerror);
    s->write_id = s->read_id;
    s->read_id = 0;
    return 0;
}

int file_check_read(i_ctx_t *i_ctx_p, const ref *op, stream **ps)
{
    if (!r_has_type(op, t_file))
        return check_type_failed(op);
    if (!r_has_attr(op, a_read))
        qm_return_error(qm_error_invalidaccess);
    stream *s = op->value.pfile;
    if (s->read_id != r_size(op)) {
        if (s->read_id == 0 && s->write_id == r_size(op)) {
            int code = file_switch_to_read(op);
            if (code < 0)
                return code;
        } else {
            s = i_ctx_p->invalid_file_stream;
        }
    }
    *ps = s;
    return 0;
}

int file_check_write(const ref *op, stream **ps)
{
    if (!r_has_type(op, t_file))
        return check_type_failed(op);
    if (!r_has_attr(op, a_write))
        qm_return_error(qm_error_invalidaccess);
    stream *s = op->value.pfile;
    if (s->write_id != r_size(op)) {
        int code = file_switch_to_write(op);
        if (code < 0)
            return code;
    }
    *ps = s;
    return 0;
}

// ---- Reusable string streams ---------------------------------------------------------------

qm_memory_t *memory_of_space(i_ctx_t *i_ctx_p, unsigned space)
{
    qm_ref_memory *mem = idmemory->spaces.memories.indexed[space >> r_space_shift];
    return mem != nullptr ? mem : iimemory;
}

// Replaces *pfile by a reusable string stream over data from offset, at most
// length bytes, in the given VM space.
int make_rss(i_ctx_t *i_ctx_p, ref *pfile, const byte *data, uint size, unsigned space,
             int64_t offset, int64_t length, bool not_collected)
{
    int64_t left = int64_t(size) - offset;
    if (left > length)
        left = length;
    if (left < 0 || offset < 0) {
        left = 0;
        offset = 0;
    }
    qm_memory_t *mem = memory_of_space(i_ctx_p, space);
    stream *s = file_alloc_stream(mem, "make_rss");
    if (s == nullptr)
        qm_return_error(qm_error_VMerror);
    sread_string_reusable(s, data != nullptr ? data + offset : nullptr, uint(left));
    if (not_collected) {
        // The bytes live in a byte object the collector does not see into.
        s->cbuf_string = {nullptr, 0};
        s->foreign = 1;
    }
    make_stream_file(pfile, s, "r");
    return 0;
}
