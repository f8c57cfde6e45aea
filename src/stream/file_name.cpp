// Parsing file names into an I/O device and the name proper.
#include "stream/file_name.h"

#include <cstring>

#include "base/errors.h"

// Until qm_terminate_file_name makes a copy, fname points into pname, so the caller's text must
// outlive the result.
int qm_parse_file_name(qm_parsed_file_name *pfn, const char *pname, uint len, qm_memory_t *mem)
{
    pfn->memory = nullptr;
    pfn->iodev = nullptr;
    pfn->fname = nullptr;
    pfn->len = 0;
    if (len == 0)
        qm_return_error(qm_error_undefinedfilename);
    if (pname[0] != '%') {
        pfn->fname = pname;
        pfn->len = len;
        return 0;
    }
    const char *pdelim = static_cast<const char *>(memchr(pname + 1, '%', len - 1));
    uint dlen = len;
    // For "%rom%a.icc" the second '%' is at index 4: the lookup gets the 4 bytes "%rom" and the
    // file part is the 10 - 4 - 1 = 5 bytes after it. With no second '%', or nothing behind it,
    // the whole name goes to the lookup and fname stays NULL.
    if (pdelim != nullptr && pdelim + 1 < pname + len) {
        dlen = static_cast<uint>(pdelim - pname);
        pfn->fname = pdelim + 1;
        pfn->len = len - dlen - 1;
    }
    qx_io_device *iodev = qm_findiodevice(mem, reinterpret_cast<const byte *>(pname), dlen);
    if (iodev == nullptr) {
        // The file part may already be set here; a failed lookup must not leave it behind.
        pfn->fname = nullptr;
        pfn->len = 0;
        qm_return_error(qm_error_undefinedfilename);
    }
    pfn->iodev = iodev;
    return 0;
}

int qm_terminate_file_name(qm_parsed_file_name *pfn, qm_memory_t *mem, client_name_t cname)
{
    uint len = pfn->len;
    if (pfn->iodev == nullptr)
        pfn->iodev = qm_getiodevice(mem, 0);
    if (pfn->memory != nullptr)
        return 0;  // already terminated
    char *fname = reinterpret_cast<char *>(qm_alloc_string(mem, len + 1, cname));
    if (fname == nullptr)
        qm_return_error(qm_error_VMerror);
    if (len > 0)
        memcpy(fname, pfn->fname, len);
    fname[len] = 0;
    pfn->memory = mem;
    pfn->fname = fname;
    // Counting the NUL makes len equal the allocated size, which qm_free_file_name passes back.
    pfn->len = len + 1;
    return 0;
}

int qm_parse_real_file_name(qm_parsed_file_name *pfn, const char *pname, uint len, qm_memory_t *mem,
                            client_name_t cname)
{
    int code = qm_parse_file_name(pfn, pname, len, mem);
    if (code < 0)
        return code;
    // "%os%" gets through the parser but has no file part, so it is refused here.
    if (pfn->len == 0)
        qm_return_error(qm_error_undefinedfilename);
    return qm_terminate_file_name(pfn, mem, cname);
}

void qm_free_file_name(qm_parsed_file_name *pfn, client_name_t cname)
{
    // Only a set memory marks fname as an owned copy; borrowed text is left alone. Clearing both
    // fields makes a second call do nothing.
    if (pfn->fname != nullptr && pfn->memory != nullptr)
        qm_free_string(pfn->memory, reinterpret_cast<byte *>(const_cast<char *>(pfn->fname)),
                       pfn->len, cname);
    pfn->memory = nullptr;
    pfn->fname = nullptr;
}
