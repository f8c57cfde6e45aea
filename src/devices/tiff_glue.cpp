// libtiff glue: the writer reads, writes and positions the device's stdio
// file through the client procedures below, so that a failed write is seen
// as such, and libtiff's messages go to the instance's error output.
#include "devices/tiff_glue.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"

struct qx_tiff {
    TIFF *tif;
    FILE *file;
    qm_memory_t *mem;
    bool failed;  // a read, write or seek of the file failed
};

namespace {

tmsize_t file_read(thandle_t h, void *buf, tmsize_t n) {
    auto *t = static_cast<qx_tiff *>(h);
    const size_t got = std::fread(buf, 1, (size_t)n, t->file);
    if (got != (size_t)n && std::ferror(t->file))
        t->failed = true;
    return (tmsize_t)got;
}

tmsize_t file_write(thandle_t h, void *buf, tmsize_t n) {
    auto *t = static_cast<qx_tiff *>(h);
    const size_t put = std::fwrite(buf, 1, (size_t)n, t->file);
    if (put != (size_t)n)
        t->failed = true;
    return (tmsize_t)put;
}

toff_t file_seek(thandle_t h, toff_t off, int whence) {
    auto *t = static_cast<qx_tiff *>(h);
    if (fseeko(t->file, (off_t)off, whence) != 0) {
        t->failed = true;
        return (toff_t)-1;
    }
    const off_t pos = ftello(t->file);
    return pos < 0 ? (toff_t)-1 : (toff_t)pos;
}

int file_close(thandle_t) { return 0; }  // the file belongs to the device

toff_t file_size(thandle_t h) {
    auto *t = static_cast<qx_tiff *>(h);
    const off_t here = ftello(t->file);
    if (here < 0 || fseeko(t->file, 0, SEEK_END) != 0)
        return 0;
    const off_t end = ftello(t->file);
    fseeko(t->file, here, SEEK_SET);
    return end < 0 ? 0 : (toff_t)end;
}

int no_map(thandle_t, void **, toff_t *) { return 0; }
void no_unmap(thandle_t, void *, toff_t) {}

int report(TIFF *, void *user, const char *module, const char *fmt, va_list ap, bool error) {
    const auto *mem = static_cast<const qm_memory_t *>(user);
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (error)
        errprintf(mem, "libtiff error: %s: %s\n", module ? module : "", text);
    return 1;  // handled: libtiff prints nothing itself
}
int report_error(TIFF *tif, void *user, const char *module, const char *fmt, va_list ap) {
    return report(tif, user, module, fmt, ap, true);
}
// Warnings are not shown: the devices set only tags they mean.
int report_warning(TIFF *tif, void *user, const char *module, const char *fmt, va_list ap) {
    return report(tif, user, module, fmt, ap, false);
}

int tag_result(qx_tiff *tif, int ok) {
    if (!ok || tif->failed)
        qm_return_error(tif->failed ? qm_error_ioerror : qm_error_rangecheck);
    return 0;
}

}  // namespace

qx_tiff *qx_tiff_open(qm_memory_t *mem, const char *name, FILE *file, bool big_endian) {
    if (file == nullptr)
        return nullptr;
    auto *t = reinterpret_cast<qx_tiff *>(qm_alloc_bytes(mem, sizeof(qx_tiff), "qx_tiff_open"));
    if (t == nullptr)
        return nullptr;
    *t = qx_tiff{nullptr, file, mem, false};
    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    if (opts != nullptr) {
        TIFFOpenOptionsSetErrorHandlerExtR(opts, report_error, mem);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, report_warning, mem);
        t->tif = TIFFClientOpenExt(name, big_endian ? "wb" : "wl", t, file_read, file_write,
                                   file_seek, file_close, file_size, no_map, no_unmap, opts);
        TIFFOpenOptionsFree(opts);
    }
    if (t->tif == nullptr) {
        qm_free_object(mem, t, "qx_tiff_open");
        return nullptr;
    }
    return t;
}

void qx_tiff_cleanup(qx_tiff *tif) {
    if (tif == nullptr)
        return;
    TIFFCleanup(tif->tif);
    qm_free_object(tif->mem, tif, "qx_tiff_cleanup");
}

int qx_tiff_set_u16(qx_tiff *tif, unsigned tag, unsigned value) {
    return tag_result(tif, TIFFSetField(tif->tif, tag, (uint16_t)value));
}

int qx_tiff_set_u32(qx_tiff *tif, unsigned tag, std::uint32_t value) {
    return tag_result(tif, TIFFSetField(tif->tif, tag, (uint32_t)value));
}

int qx_tiff_set_float(qx_tiff *tif, unsigned tag, float value) {
    return tag_result(tif, TIFFSetField(tif->tif, tag, (double)value));
}

int qx_tiff_set_string(qx_tiff *tif, unsigned tag, const char *value) {
    return tag_result(tif, TIFFSetField(tif->tif, tag, value));
}

int qx_tiff_set_page_number(qx_tiff *tif, unsigned page, unsigned pages) {
    return tag_result(tif, TIFFSetField(tif->tif, TIFFTAG_PAGENUMBER, (uint16_t)page,
                                        (uint16_t)pages));
}

std::int64_t qx_tiff_scanline_size(qx_tiff *tif) { return (std::int64_t)TIFFScanlineSize(tif->tif); }

std::uint32_t qx_tiff_default_strip_size(qx_tiff *tif, std::uint32_t rows_wanted) {
    return TIFFDefaultStripSize(tif->tif, rows_wanted);
}

int qx_tiff_checkpoint_directory(qx_tiff *tif) {
    return tag_result(tif, TIFFCheckpointDirectory(tif->tif)) < 0 ? qm_error_here(qm_error_ioerror)
                                                                    : 0;
}

int qx_tiff_write_scanline(qx_tiff *tif, void *row, std::uint32_t y) {
    if (TIFFWriteScanline(tif->tif, row, y, 0) < 0 || tif->failed)
        qm_return_error(qm_error_ioerror);
    return 0;
}

int qx_tiff_write_directory(qx_tiff *tif) {
    if (!TIFFWriteDirectory(tif->tif) || tif->failed)
        qm_return_error(qm_error_ioerror);
    return 0;
}

void qx_tiff_swab_shorts(std::uint16_t *samples, std::size_t n) {
    TIFFSwabArrayOfShort(samples, (tmsize_t)n);
}
