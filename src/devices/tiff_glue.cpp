// libtiff glue: the writer reads, writes and positions the device's output
// file through the client procedures below, so that a failed write is seen
// as such, and libtiff's messages go to the instance's error output. Only
// the writer uses the file, so the procedures work on its descriptor, as
// libtiff's own file procedures do: positioning a stdio stream that is open
// for reading and writing flushes it and reads its buffer back each time,
// and libtiff positions the file before every strip and directory entry.
#include "devices/tiff_glue.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#ifdef QM_TIFF_SONAME
#include <dlfcn.h>
#endif

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/device_output_file.h"

struct qx_tiff {
    TIFF *tif;
    int fd;
    qm_memory_t *mem;
    // A read, write or seek of the file failed, or the page in progress was
    // abandoned: the file may have been cut back to its complete pages, so
    // the writer does no more I/O (libtiff would otherwise rewrite its
    // directory into a chain that no longer holds it).
    bool failed;
    char name[QX_OUTPUT_FILE_NAME_SIZE];
};

namespace {

// The libtiff entries the writer calls. Built with QM_TIFF_SONAME, the
// library is opened when the first TIFF file is, so that a run that writes
// none maps neither it nor the seven libraries it needs (a twentieth of the
// start-up time); otherwise the entries are the linked functions.
// Entry lists laid out by hand: the formatter settles on no one layout of them.
// clang-format off
#define QX_TIFF_ENTRIES(X)                                                                 \
    X(TIFFOpenOptionsAlloc) X(TIFFOpenOptionsSetErrorHandlerExtR)                          \
    X(TIFFOpenOptionsSetWarningHandlerExtR) X(TIFFClientOpenExt) X(TIFFOpenOptionsFree)    \
    X(TIFFCleanup) X(TIFFSetField) X(TIFFScanlineSize) X(TIFFDefaultStripSize)             \
    X(TIFFCheckpointDirectory) X(TIFFWriteScanline) X(TIFFWriteDirectory)
// clang-format on
struct tiff_entries {
#define QX_TIFF_SLOT(name) decltype(&::name) name;
    QX_TIFF_ENTRIES(QX_TIFF_SLOT)
#undef QX_TIFF_SLOT
};

#ifdef QM_TIFF_SONAME
// Opened once for the process, as the dynamic loader's state is the
// process's; null when the library or one of its entries is missing.
const tiff_entries *open_tiff_entries()
{
    static tiff_entries entries;
    void *h = dlopen(QM_TIFF_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr)
        return nullptr;
    bool all = true;
#define QX_TIFF_LOOKUP(name)                                                                       \
    entries.name = reinterpret_cast<decltype(&::name)>(dlsym(h, #name));                           \
    all = all && entries.name != nullptr;
    QX_TIFF_ENTRIES(QX_TIFF_LOOKUP)
#undef QX_TIFF_LOOKUP
    if (!all) {
        dlclose(h);
        return nullptr;
    }
    return &entries;
}
#endif

const tiff_entries *tiff_api()
{
#ifdef QM_TIFF_SONAME
    static const tiff_entries *const api = open_tiff_entries();
    return api;
#else
#define QX_TIFF_LINKED(name) ::name,
    static const tiff_entries linked = {QX_TIFF_ENTRIES(QX_TIFF_LINKED)};
#undef QX_TIFF_LINKED
    return &linked;
#endif
}

// The entries of an open writer's library.
const tiff_entries &api() { return *tiff_api(); }

// The first failure of the file is reported with its reason.
void fail(qx_tiff *t)
{
    if (!t->failed)
        errprintf(t->mem, "**** Could not write the output file %s: %s.\n", t->name,
                  std::strerror(errno));
    t->failed = true;
}

tmsize_t file_read(thandle_t h, void *buf, tmsize_t n)
{
    auto *t = static_cast<qx_tiff *>(h);
    size_t got = 0;
    while (!t->failed && got < (size_t)n) {
        const ssize_t r = ::read(t->fd, static_cast<char *>(buf) + got, (size_t)n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            fail(t);
        if (r <= 0)
            break;
        got += (size_t)r;
    }
    return (tmsize_t)got;
}

tmsize_t file_write(thandle_t h, void *buf, tmsize_t n)
{
    auto *t = static_cast<qx_tiff *>(h);
    size_t put = 0;
    while (!t->failed && put < (size_t)n) {
        const ssize_t w = ::write(t->fd, static_cast<const char *>(buf) + put, (size_t)n - put);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = ENOSPC;
            fail(t);
            break;
        }
        put += (size_t)w;
    }
    return (tmsize_t)put;
}

toff_t file_seek(thandle_t h, toff_t off, int whence)
{
    auto *t = static_cast<qx_tiff *>(h);
    const off_t pos = t->failed ? -1 : ::lseek(t->fd, (off_t)off, whence);
    if (pos < 0) {
        fail(t);
        return (toff_t)-1;
    }
    return (toff_t)pos;
}

int file_close(thandle_t) { return 0; }  // the file belongs to the device

toff_t file_size(thandle_t h)
{
    auto *t = static_cast<qx_tiff *>(h);
    struct stat st {};
    return ::fstat(t->fd, &st) != 0 ? 0 : (toff_t)st.st_size;
}

int no_map(thandle_t, void **, toff_t *) { return 0; }
void no_unmap(thandle_t, void *, toff_t) {}

int report(TIFF *, void *user, const char *module, const char *fmt, va_list ap, bool error)
{
    const auto *mem = static_cast<const qm_memory_t *>(user);
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (error)
        errprintf(mem, "libtiff error: %s: %s\n", module ? module : "", text);
    return 1;  // handled: libtiff prints nothing itself
}
int report_error(TIFF *tif, void *user, const char *module, const char *fmt, va_list ap)
{
    return report(tif, user, module, fmt, ap, true);
}
// Warnings are not shown: the devices set only tags they mean.
int report_warning(TIFF *tif, void *user, const char *module, const char *fmt, va_list ap)
{
    return report(tif, user, module, fmt, ap, false);
}

int tag_result(qx_tiff *tif, int ok)
{
    if (!ok || tif->failed)
        qm_return_error(tif->failed ? qm_error_ioerror : qm_error_rangecheck);
    return 0;
}

}  // namespace

qx_tiff *qx_tiff_open(qm_memory_t *mem, const char *name, FILE *file, bool big_endian)
{
    // Whatever the stream holds goes to the file before the writer takes
    // the descriptor over.
    if (file == nullptr || std::fflush(file) != 0)
        return nullptr;
    const int fd = fileno(file);
    if (fd < 0)
        return nullptr;
    auto *t = reinterpret_cast<qx_tiff *>(qm_alloc_bytes(mem, sizeof(qx_tiff), "qx_tiff_open"));
    if (t == nullptr)
        return nullptr;
    *t = qx_tiff{nullptr, fd, mem, false, {}};
    std::snprintf(t->name, sizeof t->name, "%s", name);
    const tiff_entries *lib = tiff_api();
    if (lib == nullptr) {
        errprintf(mem, "**** Could not write the output file %s: libtiff cannot be loaded.\n",
                  name);
        qm_free_object(mem, t, "qx_tiff_open");
        return nullptr;
    }
    TIFFOpenOptions *opts = lib->TIFFOpenOptionsAlloc();
    if (opts != nullptr) {
        lib->TIFFOpenOptionsSetErrorHandlerExtR(opts, report_error, mem);
        lib->TIFFOpenOptionsSetWarningHandlerExtR(opts, report_warning, mem);
        t->tif = lib->TIFFClientOpenExt(name, big_endian ? "wb" : "wl", t, file_read, file_write,
                                        file_seek, file_close, file_size, no_map, no_unmap, opts);
        lib->TIFFOpenOptionsFree(opts);
    }
    if (t->tif == nullptr) {
        qm_free_object(mem, t, "qx_tiff_open");
        return nullptr;
    }
    qx_output_file_is_tiff(file);
    return t;
}

void qx_tiff_abandon(qx_tiff *tif)
{
    if (tif != nullptr)
        tif->failed = true;
}

void qx_tiff_cleanup(qx_tiff *tif)
{
    if (tif == nullptr)
        return;
    api().TIFFCleanup(tif->tif);
    qm_free_object(tif->mem, tif, "qx_tiff_cleanup");
}

int qx_tiff_set_u16(qx_tiff *tif, unsigned tag, unsigned value)
{
    return tag_result(tif, api().TIFFSetField(tif->tif, tag, (uint16_t)value));
}

int qx_tiff_set_u32(qx_tiff *tif, unsigned tag, std::uint32_t value)
{
    return tag_result(tif, api().TIFFSetField(tif->tif, tag, (uint32_t)value));
}

int qx_tiff_set_float(qx_tiff *tif, unsigned tag, float value)
{
    return tag_result(tif, api().TIFFSetField(tif->tif, tag, (double)value));
}

int qx_tiff_set_string(qx_tiff *tif, unsigned tag, const char *value)
{
    return tag_result(tif, api().TIFFSetField(tif->tif, tag, value));
}

int qx_tiff_set_page_number(qx_tiff *tif, unsigned page, unsigned pages)
{
    return tag_result(
        tif, api().TIFFSetField(tif->tif, TIFFTAG_PAGENUMBER, (uint16_t)page, (uint16_t)pages));
}

std::int64_t qx_tiff_scanline_size(qx_tiff *tif)
{
    return (std::int64_t)api().TIFFScanlineSize(tif->tif);
}

std::uint32_t qx_tiff_default_strip_size(qx_tiff *tif, std::uint32_t rows_wanted)
{
    return api().TIFFDefaultStripSize(tif->tif, rows_wanted);
}

int qx_tiff_checkpoint_directory(qx_tiff *tif)
{
    return tag_result(tif, api().TIFFCheckpointDirectory(tif->tif)) < 0
               ? qm_error_here(qm_error_ioerror)
               : 0;
}

int qx_tiff_write_scanline(qx_tiff *tif, void *row, std::uint32_t y)
{
    if (api().TIFFWriteScanline(tif->tif, row, y, 0) < 0 || tif->failed)
        qm_return_error(qm_error_ioerror);
    return 0;
}

int qx_tiff_write_directory(qx_tiff *tif)
{
    if (!api().TIFFWriteDirectory(tif->tif) || tif->failed)
        qm_return_error(qm_error_ioerror);
    return 0;
}

void qx_tiff_swab_shorts(std::uint16_t *samples, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        samples[i] = std::uint16_t(samples[i] << 8 | samples[i] >> 8);
}
