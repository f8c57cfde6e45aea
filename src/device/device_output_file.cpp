// Output file names with a page-number conversion, opening and closing them.
//
// A name is never handed to printf as a format: the one conversion it may
// hold is parsed here, and its expansion uses a format built from the parsed
// flags, width and precision alone, with a long argument.
#include "device/device_output_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/platform.h"
#include "base/signal_cleanup.h"

namespace {

// The one integer conversion of a name.
struct output_format {
    const char *start = nullptr;  // the '%' that begins it
    const char *conv = nullptr;   // its conversion character
    char flags[8] = {};
    int nflags = 0;
    int width = -1;
    int precision = -1;
};

// Digits in a name are capped well above any usable field width, so that a
// long run of digits cannot overflow; the length check refuses such names.
constexpr int max_field = 100000;

int read_digits(const char *&p, const char *end)
{
    int v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        v = std::min(v * 10 + (*p - '0'), max_field);
        ++p;
    }
    return v;
}

// 0 for a name without a conversion, else the most characters its expansion
// can add; undefinedfilename for a second conversion or a malformed one.
int parse_output_format(const char *name, uint len, output_format *fmt)
{
    const char *p = name, *end = name + len;
    int growth = 0;
    *fmt = output_format{};
    while (p < end) {
        if (*p != '%') {
            ++p;
            continue;
        }
        if (p + 1 < end && p[1] == '%') {
            p += 2;
            continue;
        }
        if (fmt->start != nullptr)
            qm_return_error(qm_error_undefinedfilename);
        fmt->start = p++;
        while (p < end && std::strchr(" #+-", *p) != nullptr && *p != 0) {
            if (fmt->nflags < (int)sizeof(fmt->flags) - 1)
                fmt->flags[fmt->nflags++] = *p;
            ++p;
        }
        // A width written with a leading zero pads with zeros, as printf reads it.
        if (p < end && *p == '0' && fmt->nflags < (int)sizeof(fmt->flags) - 1)
            fmt->flags[fmt->nflags++] = '0';
        fmt->width = (p < end && *p >= '0' && *p <= '9') ? read_digits(p, end) : -1;
        if (p < end && *p == '.') {
            ++p;
            fmt->precision = read_digits(p, end);
        }
        if (p < end && *p == 'l')
            ++p;
        if (p >= end || *p == 0 || std::strchr("diuoxX", *p) == nullptr)
            qm_return_error(qm_error_undefinedfilename);
        fmt->conv = p++;
        growth = std::max({12, fmt->width, fmt->precision}) + 5;
    }
    return growth;
}

// Expands name into out: "%%" becomes '%', the conversion receives page.
int expand_output_name(const char *name, uint len, const output_format &fmt, long page, char *out,
                       size_t out_size)
{
    size_t n = 0;
    auto put = [&](char c) -> bool {
        if (n + 1 >= out_size)
            return false;
        out[n++] = c;
        return true;
    };
    const char *p = name, *end = name + len;
    while (p < end) {
        if (p == fmt.start) {
            char conv_format[40];
            int k = 0;
            conv_format[k++] = '%';
            for (int i = 0; i < fmt.nflags; ++i)
                conv_format[k++] = fmt.flags[i];
            if (fmt.width >= 0)
                k += std::snprintf(conv_format + k, sizeof(conv_format) - (size_t)k, "%d",
                                   fmt.width);
            if (fmt.precision >= 0)
                k += std::snprintf(conv_format + k, sizeof(conv_format) - (size_t)k, ".%d",
                                   fmt.precision);
            conv_format[k++] = 'l';
            conv_format[k++] = *fmt.conv;
            conv_format[k] = 0;
            char digits[QX_OUTPUT_FILE_NAME_SIZE];
            const bool is_signed = *fmt.conv == 'd' || *fmt.conv == 'i';
            const int w =
                is_signed ? std::snprintf(digits, sizeof(digits), conv_format, page)
                          : std::snprintf(digits, sizeof(digits), conv_format, (unsigned long)page);
            if (w < 0 || (size_t)w >= sizeof(digits))
                qm_return_error(qm_error_undefinedfilename);
            for (int i = 0; i < w; ++i)
                if (!put(digits[i]))
                    qm_return_error(qm_error_undefinedfilename);
            p = fmt.conv + 1;
            continue;
        }
        if (*p == '%' && p + 1 < end && p[1] == '%')
            ++p;
        if (!put(*p++))
            qm_return_error(qm_error_undefinedfilename);
    }
    out[n] = 0;
    return 0;
}

qm_memory_t *device_memory(const qx_device *dev)
{
    return dev->memory ? dev->memory : qm_lib_ctx_get_non_gc_memory_t();
}

void report_open_failure(qm_memory_t *mem, const char *name)
{
    emprintf_program_ident(mem, qm_program_name(), qm_revision_number());
    errprintf(mem, "**** Could not open the file %s .\n", name);
}

}  // namespace

// ---------------------------------------------------------------- files being written
//
// Every regular file a device opens for output is recorded until it is
// closed, with the length its complete pages end at (0 before the first).
// SIGINT, SIGTERM and a failed write use the record: a file with no complete
// page is removed, any other is cut back to its complete pages. A TIFF file
// links the next page's directory from the last one before that page is
// done, so the record also keeps where that link lies (it is cleared when
// the file is cut back). The signal handler reads the table without the
// lock; a slot is filled before it is marked live.

namespace {

struct output_record {
    volatile sig_atomic_t live;
    FILE *file;
    int fd;
    off_t complete;  // where the complete pages end
    off_t link;      // a TIFF file's last next-directory field, or -1
    bool failed;     // a write failed: removed at close when no page is complete
    bool tiff;       // a TIFF writer writes it
    void *buffer;    // the stream's buffer, unmapped after the close
    char name[QX_OUTPUT_FILE_NAME_SIZE];
};

// Pages are megabytes written a row at a time: a stream buffer of the
// default size (a block) makes a system call every few rows, and on this
// platform those calls cost more than the copying. The buffer is mapped on
// its own, so that it does not sit among the interpreter's heap blocks and
// keep freed memory below it from going back.
constexpr std::size_t output_buffer_size = 65536;

struct output_buffer_unmap {
    void operator()(void *p) const { munmap(p, output_buffer_size); }
};
using output_buffer = std::unique_ptr<void, output_buffer_unmap>;

constexpr int max_records = 32;
output_record records[max_records];
std::mutex records_lock;
int records_live = 0;

// Cuts a file back to its complete pages, or removes it; async-signal-safe.
void cut_back(const output_record &r)
{
    if (r.complete == 0) {
        unlink(r.name);
        return;
    }
    if (ftruncate(r.fd, r.complete) != 0)
        return;
    if (r.link >= 0) {
        static const char zero[4] = {};
        (void)!pwrite(r.fd, zero, sizeof zero, r.link);
    }
}

void cut_back_all()
{
    for (const output_record &r : records)
        if (r.live)
            cut_back(r);
}

output_record *find_record(FILE *file)
{
    if (file == nullptr)
        return nullptr;
    for (output_record &r : records)
        if (r.live && r.file == file)
            return &r;
    return nullptr;
}

// Reads n bytes at off; false when the file is shorter.
bool read_at(int fd, off_t off, void *buf, size_t n)
{
    return pread(fd, buf, n, off) == (ssize_t)n;
}

// The offset of the next-directory field of the last directory of a classic
// TIFF file of the given length, or -1 (not TIFF, or a chain that leaves the
// file or loops). The walk starts at the field found for the previous page
// (from, -1 for none): the directories before it do not change.
off_t tiff_last_link(int fd, off_t length, off_t from)
{
    unsigned char head[8];
    if (length < 8 || !read_at(fd, 0, head, 8))
        return -1;
    const bool le = head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0;
    const bool be = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42;
    if (!le && !be)
        return -1;
    auto u16 = [le](const unsigned char *b) { return le ? b[0] | b[1] << 8 : b[0] << 8 | b[1]; };
    auto u32 = [le](const unsigned char *b) {
        return le ? (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 |
                        (uint32_t)b[3] << 24
                  : (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 |
                        (uint32_t)b[3];
    };
    off_t field = 4;  // the header's first-directory field
    uint32_t next = u32(head + 4);
    if (from >= 0) {
        unsigned char link[4];
        if (from + 4 > length || !read_at(fd, from, link, 4))
            return -1;
        field = from;
        next = u32(link);
    }
    for (int pages = 0; next != 0; ++pages) {
        unsigned char count[2];
        if (pages > 65535 || (off_t)next + 2 > length || !read_at(fd, next, count, 2))
            return -1;
        field = (off_t)next + 2 + 12 * (off_t)u16(count);
        unsigned char link[4];
        if (field + 4 > length || !read_at(fd, field, link, 4))
            return -1;
        next = u32(link);
    }
    return field;
}

void record_file(FILE *file, const char *name)
{
    const int fd = fileno(file);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        std::strlen(name) >= QX_OUTPUT_FILE_NAME_SIZE)
        return;
    std::lock_guard<std::mutex> hold(records_lock);
    for (output_record &r : records)
        if (!r.live) {
            r.file = file;
            r.fd = fd;
            r.complete = 0;
            r.link = -1;
            r.failed = false;
            r.tiff = false;
            // Nothing has been read or written yet: the buffer can still
            // be chosen. Without memory for it the default one serves.
            r.buffer = mmap(nullptr, output_buffer_size, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (r.buffer == MAP_FAILED)
                r.buffer = nullptr;
            else if (setvbuf(file, (char *)r.buffer, _IOFBF, output_buffer_size) != 0) {
                munmap(r.buffer, output_buffer_size);
                r.buffer = nullptr;
            }
            std::strcpy(r.name, name);
            r.live = 1;
            if (records_live++ == 0)
                qp_signal_cleanup_add(cut_back_all);
            return;
        }
}

// Forgets the file before it is closed: what it holds then is complete,
// unless a write failed before any page was. The stream's buffer is handed
// back, to be freed once the stream is closed.
output_buffer forget_file(FILE *file)
{
    std::lock_guard<std::mutex> hold(records_lock);
    output_record *r = find_record(file);
    if (r == nullptr)
        return nullptr;
    if (r->failed && r->complete == 0)
        unlink(r->name);
    output_buffer buffer(r->buffer);
    r->buffer = nullptr;
    r->live = 0;
    if (--records_live == 0)
        qp_signal_cleanup_remove(cut_back_all);
    return buffer;
}

}  // namespace

void qx_output_file_page_done(FILE *file)
{
    std::lock_guard<std::mutex> hold(records_lock);
    output_record *r = find_record(file);
    struct stat st {};
    if (r == nullptr || std::fflush(file) != 0 || fstat(r->fd, &st) != 0)
        return;
    if (r->tiff)
        r->link = tiff_last_link(r->fd, st.st_size, r->link);
    r->complete = st.st_size;
}

void qx_output_file_is_tiff(FILE *file)
{
    std::lock_guard<std::mutex> hold(records_lock);
    if (output_record *r = find_record(file))
        r->tiff = true;
}

void qx_output_file_write_failed(FILE *file)
{
    std::lock_guard<std::mutex> hold(records_lock);
    output_record *r = find_record(file);
    if (r == nullptr)
        return;
    // What the stream still holds belongs to the page that failed.
    __fpurge(file);
    r->failed = true;
    if (r->complete == 0) {
        (void)!ftruncate(r->fd, 0);
        lseek(r->fd, 0, SEEK_SET);
        return;
    }
    cut_back(*r);
    lseek(r->fd, r->complete, SEEK_SET);
}

// A whole NUL-terminated name parsed, its page-number format unused.
static int parse_whole_name(qm_parsed_file_name *parsed, const char *fname, qm_memory_t *mem);

int qx_parse_output_file_name(qm_parsed_file_name *pfn, const char **pfmt, const char *fname,
                              uint fnlen, qm_memory_t *memory)
{
    *pfmt = nullptr;
    std::memset(pfn, 0, sizeof(*pfn));
    if (fnlen == 0)
        return 0;
    output_format fmt;
    int code = qm_parse_file_name(pfn, fname, fnlen, memory);
    if (code < 0) {
        if (fname[0] != '%')
            return code;
        // Not a device prefix after all: the whole name is a file name.
        std::memset(pfn, 0, sizeof(*pfn));
        pfn->fname = fname;
        pfn->len = fnlen;
        code = parse_output_format(fname, fnlen, &fmt);
        if (code < 0)
            return code;
    }
    if (pfn->iodev == nullptr) {
        if (pfn->len == 1 && pfn->fname[0] == '-') {
            pfn->iodev = qm_findiodevice(memory, (const byte *)"%stdout", 7);
            pfn->fname = nullptr;
            pfn->len = 0;
        } else if (pfn->fname[0] == '|') {
            pfn->iodev = qm_findiodevice(memory, (const byte *)"%pipe", 5);
            pfn->fname++;
            pfn->len--;
        } else {
            pfn->iodev = qm_getiodevice(memory, 0);
        }
        if (pfn->iodev == nullptr)
            qm_return_error(qm_error_undefinedfilename);
    }
    if (pfn->fname == nullptr)
        return 0;
    code = parse_output_format(pfn->fname, pfn->len, &fmt);
    if (code < 0)
        return code;
    if (std::strlen(pfn->iodev->dname) + pfn->len + (size_t)code >=
        (size_t)QX_OUTPUT_FILE_NAME_SIZE)
        qm_return_error(qm_error_undefinedfilename);
    *pfmt = fmt.conv;
    return 0;
}

int qx_device_open_output_file(const qx_device *dev, const char *fname, bool binary,
                               bool positionable, FILE **pfile)
{
    qm_memory_t *mem = device_memory(dev);
    qm_parsed_file_name parsed;
    const char *fmt_pos;
    const uint len = (uint)std::strlen(fname);
    int code = qx_parse_output_file_name(&parsed, &fmt_pos, fname, len, mem);
    if (code < 0)
        return code;
    if (parsed.iodev != nullptr && std::strcmp(parsed.iodev->dname, "%stdout%") == 0) {
        if (parsed.fname != nullptr)
            qm_return_error(qm_error_undefinedfilename);
        qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem);
        *pfile = ctx->fstdout;
        return qp_setmode_binary(*pfile, binary);
    }
    const bool is_pipe = parsed.iodev != nullptr && std::strcmp(parsed.iodev->dname, "%pipe%") == 0;
    if (is_pipe)
        positionable = false;

    char name[QX_OUTPUT_FILE_NAME_SIZE];
    name[0] = 0;
    if (parsed.fname != nullptr) {
        output_format fmt;
        code = parse_output_format(parsed.fname, parsed.len, &fmt);
        if (code < 0)
            return code;
        code = expand_output_name(parsed.fname, parsed.len, fmt, (long)dev->PageCount + 1, name,
                                  sizeof(name));
        if (code < 0)
            return code;
    }

    qx_io_device *fs = qm_getiodevice(mem, 0);
    if (!positionable && (parsed.iodev == nullptr || parsed.iodev == fs)) {
        *pfile = qp_open_printer(mem, name, binary);
        if (*pfile == nullptr) {
            report_open_failure(mem, name);
            qm_return_error(qm_error_invalidfileaccess);
        }
        record_file(*pfile, name);
        return 0;
    }
    if (parsed.fname == nullptr)
        qm_return_error(qm_error_undefinedfilename);
    // popen takes no 'b' and this platform has no text mode: a pipe is "w".
    const char *mode = is_pipe ? "w" : positionable ? "wb+" : "wb";
    code = parsed.iodev->procs.fopen(parsed.iodev, name, mode, pfile, nullptr, 0);
    if (code != 0) {
        report_open_failure(mem, name);
        return code;
    }
    if (parsed.iodev == fs)
        record_file(*pfile, name);
    return 0;
}

static int parse_whole_name(qm_parsed_file_name *parsed, const char *fname, qm_memory_t *mem)
{
    const char *fmt_pos;
    return qx_parse_output_file_name(parsed, &fmt_pos, fname, (uint)std::strlen(fname), mem);
}

int qx_device_close_output_file(const qx_device *dev, const char *fname, FILE *file)
{
    qm_memory_t *mem = device_memory(dev);
    qm_parsed_file_name parsed;
    int code = parse_whole_name(&parsed, fname, mem);
    if (code < 0)
        return code;
    if (parsed.iodev != nullptr && std::strcmp(parsed.iodev->dname, "%stdout%") == 0)
        return 0;
    if (parsed.iodev != nullptr && parsed.iodev != qm_getiodevice(mem, 0))
        return parsed.iodev->procs.fclose(parsed.iodev, file);
    const output_buffer buffer = forget_file(file);
    // The file system's printer file; a failed close loses output, so it is
    // reported rather than taken for success.
    const int status = fname[0] == '|' ? pclose(file) : std::fclose(file);
    if (status != 0)
        qm_return_error(qm_error_ioerror);
    return 0;
}

int qx_device_output_file_plain_name(const qx_device *dev, const char *fname, char *out,
                                     size_t out_size)
{
    qm_memory_t *mem = device_memory(dev);
    qm_parsed_file_name parsed;
    int code = parse_whole_name(&parsed, fname, mem);
    if (code < 0)
        return code;
    if (parsed.iodev == nullptr || parsed.iodev != qm_getiodevice(mem, 0) ||
        parsed.fname == nullptr || parsed.len == 0 || parsed.fname[0] == '|')
        qm_return_error(qm_error_rangecheck);
    output_format fmt;
    code = parse_output_format(parsed.fname, parsed.len, &fmt);
    if (code < 0)
        return code;
    return expand_output_name(parsed.fname, parsed.len, fmt, (long)dev->PageCount + 1, out,
                              out_size);
}

int qx_device_open_plain_file(const qx_device *dev, const char *name, FILE **pfile,
                              bool positionable)
{
    qm_memory_t *mem = device_memory(dev);
    *pfile = name[0] == 0   ? nullptr
             : positionable ? qp_fopen(name, "wb+")
                            : qp_open_printer(mem, name, true);
    if (*pfile == nullptr) {
        report_open_failure(mem, name);
        qm_return_error(qm_error_invalidfileaccess);
    }
    record_file(*pfile, name);
    return 0;
}

int qx_device_close_plain_file(const qx_device *, FILE *file)
{
    const output_buffer buffer = forget_file(file);
    if (std::fclose(file) != 0)
        qm_return_error(qm_error_ioerror);
    return 0;
}

int qx_file_write(FILE *file, const void *data, std::size_t n)
{
    if (n != 0 && std::fwrite(data, 1, n, file) != n)
        qm_return_error(qm_error_ioerror);
    return 0;
}

int qx_file_putc(FILE *file, int c)
{
    if (std::fputc(c, file) == EOF)
        qm_return_error(qm_error_ioerror);
    return 0;
}
