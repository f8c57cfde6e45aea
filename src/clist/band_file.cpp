// Band files on disk: scratch files through the platform's file calls.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/lib_register.h"
#include "base/platform.h"
#include "base/platform_files.h"
#include "clist/clist_io.h"

namespace {

// Handles travel as opaque pointers; clist_fopen is where they come from, and they are FILE
// pointers underneath.
FILE *fp(clist_file_ptr cf) { return static_cast<FILE *>(cf); }

int clist_fopen(char fname[CLIST_FNAME_SIZE], const char *fmode, clist_file_ptr *pcf,
                qm_memory_t *mem, qm_memory_t *, bool)
{
    if (*fname == 0) {
        // An empty name asks for a new scratch file, which has nothing to read, so a mode starting
        // with 'r' is refused before a file is made.
        if (fmode[0] == 'r')
            qm_return_error(qm_error_invalidfileaccess);
        *pcf = qp_open_scratch_file_64(mem, "qm_", fname, fmode);
    } else {
        *pcf = qp_fopen_64(fname, fmode);
    }
    if (*pcf == nullptr) {
        emprintf_program_ident(mem, qm_program_name(), qm_revision_number());
        errprintf(mem, "Could not open the scratch file %s.\n", fname);
        qm_return_error(qm_error_invalidfileaccess);
    }
    return 0;
}

int clist_unlink(qm_memory_t *, const char *fname)
{
    return std::remove(fname) != 0 ? qm_error_here(qm_error_ioerror) : 0;
}

int clist_fclose(clist_file_ptr cf, const char *fname, bool delete_file)
{
    // Closing comes before removal, since some platforms will not remove an open file. If the
    // close fails, the file stays on disk even with delete_file set.
    if (std::fclose(fp(cf)) != 0)
        qm_return_error(qm_error_ioerror);
    return delete_file ? clist_unlink(nullptr, fname) : 0;
}

int clist_fwrite_chars(const void *data, uint len, clist_file_ptr cf)
{
    // The count falls below len when a write fails; the cause is left for clist_ferror_code to
    // report.
    return (int)std::fwrite(data, 1, len, fp(cf));
}

int clist_fread_chars(void *data, uint len, clist_file_ptr cf)
{
    FILE *f = fp(cf);
    if (len >= 1 && len <= 8) {
        // Block records and command headers: byte by byte.
        byte *p = static_cast<byte *>(data);
        // n counts the bytes stored, so a file that ends early gives a short count: 4 asked with 3
        // left returns 3.
        uint n = 0;
        for (; n < len; ++n) {
            const int c = std::getc(f);
            if (c == EOF)
                break;
            p[n] = (byte)c;
        }
        return (int)n;
    }
    return (int)std::fread(data, 1, len, f);
}

int clist_set_memory_warning(clist_file_ptr, int) { return 0; }

// The stream's error mark stays set until it is cleared, so one call after several writes covers
// them all.
int clist_ferror_code(clist_file_ptr cf) { return std::ferror(fp(cf)) ? qm_error_ioerror : 0; }

std::int64_t clist_ftell(clist_file_ptr cf) { return qp_ftell_64(fp(cf)); }

void clist_rewind(clist_file_ptr cf, bool discard_data, const char *)
{
    FILE *f = fp(cf);
    if (discard_data) {
        // Truncated in place: a reopen that failed would lose the handle.
        // Should truncation fail, the next page overwrites from the start
        // and its readers stop at its own end positions.
        std::fflush(f);
        // ftruncate works beneath the stdio buffer, so the flush must come first; bytes still
        // buffered would otherwise reach the file after the cut.
        if (ftruncate(fileno(f), 0) != 0)
            std::clearerr(f);
    }
    // Truncating does not move the file position, so it is set to the start here. This also clears
    // the stream's error and end-of-file marks.
    std::rewind(f);
}

int clist_fseek(clist_file_ptr cf, std::int64_t offset, int whence, const char *)
{
    // 0, 1 and 2 select start, current position and end; another value becomes -1 and is refused
    // before any seek.
    const int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : -1;
    if (w < 0 || qp_fseek_64(fp(cf), offset, w) != 0)
        qm_return_error(qm_error_ioerror);
    return 0;
}

// The entries are positional and must follow the member order of clist_io_procs.
const clist_io_procs clist_io_procs_file_global = {clist_fopen,       clist_fclose,
                                                   clist_unlink,      clist_fwrite_chars,
                                                   clist_fread_chars, clist_set_memory_warning,
                                                   clist_ferror_code, clist_ftell,
                                                   clist_rewind,      clist_fseek};

}  // namespace

int qm_qxclfile_init(qm_memory_t *mem)
{
    return qm_lib_register(mem, &qm_lib_ctx::clist_io_file, &clist_io_procs_file_global);
}

const clist_io_procs *clist_io_procs_file(const qm_memory_t *mem)
{
    return qm_lib_service(mem, &qm_lib_ctx::clist_io_file);
}
