// What every TIFF device shares: the compression names, the writer per
// output file, the common tags, strip sizing, the generic page writer and
// the downscaling, error-diffusing 1-bit writer.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "devices/fax_device.h"
#include "devices/tiff_device.h"

namespace {

struct compression_name {
    const char *name;
    std::uint16_t code;
};
// Read in both directions, by name and by code, so each name and each code must appear once for
// the two lookups to stay inverses.
constexpr compression_name compression_names[] = {
    {"none", QX_TIFF_COMPRESSION_NONE}, {"crle", QX_TIFF_COMPRESSION_CRLE},
    {"g3", QX_TIFF_COMPRESSION_G3},     {"g4", QX_TIFF_COMPRESSION_G4},
    {"lzw", QX_TIFF_COMPRESSION_LZW},   {"pack", QX_TIFF_COMPRESSION_PACK},
};

// Prefers the allocator outside garbage collection: the writer made here is handed to libtiff as a
// raw handle, and libtiff keeps that pointer for as long as the file is open.
qm_memory_t *tiff_memory(const qx_device *dev)
{
    return dev->memory->non_gc_memory ? dev->memory->non_gc_memory : dev->memory;
}

}  // namespace

int tiff_compression_id(std::uint16_t *code, const qm_param_string *name)
{
    // The parameter string carries a length and need not end in a zero byte, so sizes are compared
    // before bytes. A longer string such as "g32d" therefore does not match "g3", and case counts:
    // "LZW" is undefined.
    for (const compression_name &c : compression_names) {
        const std::size_t n = std::strlen(c.name);
        if (name->size == n && std::memcmp(name->data, c.name, n) == 0) {
            *code = c.code;
            return 0;
        }
    }
    qm_return_error(qm_error_undefined);
}

int tiff_compression_param_string(qm_param_string *name, std::uint16_t code)
{
    for (const compression_name &c : compression_names)
        if (c.code == code) {
            name->data = (const uint8_t *)c.name;
            name->size = (unsigned)std::strlen(c.name);
            // The name is a literal in the static table, so it lives as long as the program.
            name->persistent = true;
            return 0;
        }
    qm_return_error(qm_error_undefined);
}

bool tiff_compression_allowed(std::uint16_t code, int depth)
{
    // The three fax schemes code runs of black and white pixels, which deeper samples do not have.
    return depth == 1 || (code != QX_TIFF_COMPRESSION_CRLE && code != QX_TIFF_COMPRESSION_G3 &&
                          code != QX_TIFF_COMPRESSION_G4);
}

int tiff_read_compression(qm_param_list *plist, int depth, const qm_memory_t *report,
                          std::uint16_t *code)
{
    qm_param_string name{};
    int c = param_read_string(plist, "Compression", &name);
    // A positive result, for an absent key, falls through to the return with *code untouched.
    if (c == 0) {
        // *code is written before the depth check, so after a rangecheck it already holds the
        // refused value. A caller must look at the result before using it; an unknown name leaves
        // *code as it was.
        c = tiff_compression_id(code, &name);
        if (c < 0) {
            if (report)
                errprintf(report, "Unknown compression setting\n");
        } else if (!tiff_compression_allowed(*code, depth)) {
            if (report)
                errprintf(report, "Invalid compression setting for this bitdepth\n");
            c = qm_error_rangecheck;
        }
    }
    return c < 0 ? param_signal_error(plist, "Compression", c) : c;
}

// ------------------------------------------------------------ the writer per file

int tiff_open_device(qx_device *dev, qx_tiff **ptif)
{
    auto *pdev = static_cast<qx_device_printer *>(dev);
    // A copied device may carry its source's writer: it is not this one's.
    *ptif = nullptr;
    pdev->file = nullptr;
    // The page buffer comes first: if it cannot be had, no output file has been opened yet.
    int code = qdev_prn_allocate_memory(dev, nullptr, 0, 0);
    if (code < 0)
        return code;
    if (pdev->OpenOutputFile)
        code = qdev_prn_open_printer_seekable(dev, true, true);
    return code;
}

int tiff_close_device(qx_device *dev, qx_tiff **ptif)
{
    // The writer works on the descriptor of the device's file, so it has to go before the base
    // closes that file.
    qx_tiff_cleanup(*ptif);
    *ptif = nullptr;
    return qdev_prn_close(dev);
}

int tiff_begin_file(qx_device_printer *pdev, FILE *file, bool big_endian, qx_tiff **ptif)
{
    // On a file that is already in use the existing writer is kept, and the next page becomes one
    // more directory in it.
    if (qdev_prn_file_is_new(pdev)) {
        qx_tiff_cleanup(*ptif);
        *ptif = qx_tiff_open(tiff_memory(pdev), qdev_prn_file_name(pdev).c_str(), file, big_endian);
    }
    if (*ptif == nullptr)
        qm_return_error(qm_error_invalidfileaccess);
    return 0;
}

void tiff_end_page(qx_device_printer *pdev, qx_tiff **ptif)
{
    if (*ptif != nullptr && qdev_prn_file_closes_after_page(pdev)) {
        qx_tiff_cleanup(*ptif);
        *ptif = nullptr;
    }
}

int tiff_set_fields_for_printer(qx_device_printer *pdev, qx_tiff *tif, int factor, int adjust_width)
{
    // Rounds down and then applies the fax width, the same sequence as in the downscaling writer.
    // The two must agree, since libtiff derives its scanline size from this tag.
    int width = pdev->width / factor;
    if (adjust_width)
        width = fax_adjusted_width(width);
    char software[40];
    char full[64];
    std::snprintf(full, sizeof full, "%.40s %1.2f", qm_program_name(),
                  (double)qm_revision_number() / 100.0);
    // The text is cut to 39 characters and a terminator. A revision number of 1005 prints as
    // 10.05; a very long program name can push the version out.
    const std::size_t n = std::min(std::strlen(full), sizeof software - 1);
    std::memcpy(software, full, n);
    software[n] = 0;
    char date[64];
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::snprintf(date, sizeof date, "%04d:%02d:%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    int code = 0;
    // Keeps the first failure but still tries the remaining tags.
    auto step = [&code](int c) {
        if (code >= 0 && c < 0)
            code = c;
    };
    step(qx_tiff_set_u32(tif, QX_TIFFTAG_IMAGEWIDTH, (std::uint32_t)width));
    step(qx_tiff_set_u32(tif, QX_TIFFTAG_IMAGELENGTH, (std::uint32_t)(pdev->height / factor)));
    step(qx_tiff_set_u16(tif, QX_TIFFTAG_ORIENTATION, 1));
    step(qx_tiff_set_u16(tif, QX_TIFFTAG_PLANARCONFIG, 1));
    step(qx_tiff_set_u16(tif, QX_TIFFTAG_RESOLUTIONUNIT, 2));
    // Dividing the resolution along with the pixel count keeps the physical size: 600 dpi shrunk 3
    // times is tagged as 200 dpi.
    step(qx_tiff_set_float(tif, QX_TIFFTAG_XRESOLUTION, pdev->HWResolution[0] / (float)factor));
    step(qx_tiff_set_float(tif, QX_TIFFTAG_YRESOLUTION, pdev->HWResolution[1] / (float)factor));
    step(qx_tiff_set_string(tif, QX_TIFFTAG_SOFTWARE, software));
    step(qx_tiff_set_string(tif, QX_TIFFTAG_DATETIME, date));
    step(qx_tiff_set_u32(tif, QX_TIFFTAG_SUBFILETYPE, 2));
    // The total is given as 0 because the number of pages is not known while they are being
    // written.
    step(qx_tiff_set_page_number(tif, (unsigned)pdev->PageCount, 0));
    return code;
}

int tiff_set_compression(qx_device_printer *pdev, qx_tiff *tif, unsigned compression,
                         long max_strip_size)
{
    // Set before the strip size is asked for, since libtiff's answer may depend on the compression
    // scheme.
    int code = qx_tiff_set_u16(tif, QX_TIFFTAG_COMPRESSION, compression);
    if (code < 0)
        return code;
    std::uint32_t rows = (std::uint32_t)pdev->height;
    if (max_strip_size != 0) {
        // Strips hold whole rows. With 2550 bytes a row and a limit of 8192, 3 rows are requested;
        // a limit smaller than one row still gives 1.
        const long raster = std::max<long>(1, (long)qx_device_raster(pdev, false));
        const long n = std::max<long>(1, max_strip_size / raster);
        rows = qx_tiff_default_strip_size(tif, (std::uint32_t)std::min<long>(n, 0x7fffffff));
    }
    return qx_tiff_set_u32(tif, QX_TIFFTAG_ROWSPERSTRIP, std::max<std::uint32_t>(rows, 1));
}

// ------------------------------------------------------------ generic page writer

namespace {

// The whole page raster in place, its rows page_raster bytes apart, with the
// bits past each row's last pixel cleared as qdev_prn_get_bits clears them;
// null when the device cannot give it (banded, planar).
byte *page_in_place(qx_device_printer *pdev, uint *page_raster)
{
    if (pdev->height <= 0)
        return nullptr;
    const qm_int_rect rect = {{0, 0}, {pdev->width, pdev->height}};
    qx_get_bits_params params{};
    // Only a pointer return is accepted, so a device that would have to copy or convert fails here
    // and the caller goes back to reading row by row.
    params.options = QX_GB_COLORS_NATIVE | QX_GB_ALPHA_NONE | QX_GB_ALIGN_STANDARD |
                     QX_GB_OFFSET_0 | QX_GB_PACKING_CHUNKY | QX_GB_RETURN_POINTER |
                     QX_GB_RASTER_ANY;
    if (pdev->procs.get_bits_rectangle(pdev, &rect, &params, nullptr) < 0 ||
        params.data[0] == nullptr || params.raster < qx_device_raster(pdev, false))
        return nullptr;
    *page_raster = params.raster;
    // This changes the device's own page buffer, not a copy. The returned pointer stays the
    // device's and must not be freed.
    qdev_prn_clear_trailing_bits(params.data[0], params.raster, pdev->height, pdev);
    return params.data[0];
}

}  // namespace

int tiff_print_page(qx_device_printer *pdev, qx_tiff *tif, int min_feature_size)
{
    qm_memory_t *mem = tiff_memory(pdev);
    const uint raster = qx_device_raster(pdev, false);
    // Depends on the width and sample tags, so these must be set before the page is printed.
    const std::int64_t line = qx_tiff_scanline_size(tif);
    if (line <= 0 || line > 0x7fffffff)
        qm_return_error(qm_error_rangecheck);
    // The buffer has to hold what the device delivers and what libtiff reads, whichever is longer;
    // it is zeroed below so that any excess is defined.
    const uint size = std::max(raster, (uint)line);
    const int ncomp = pdev->color_info.num_components;
    const int bpc = pdev->color_info.depth / ncomp;
    byte *data = qm_alloc_bytes(mem, size, "tiff_print_page(data)");
    if (data == nullptr)
        qm_return_error(qm_error_VMerror);
    min_feature_data *mfs = nullptr;
    int code = 0;
    if (bpc == 1 && min_feature_size > 1)
        code = min_feature_size_init(mem, min_feature_size, pdev->width, pdev->height, &mfs);
    if (code >= 0)
        code = qx_tiff_checkpoint_directory(tif);
    if (code >= 0)
        std::memset(data, 0, size);
    // The page raster holds 16-bit samples high byte first; libtiff takes
    // them in the host's order.
    const bool swab = bpc == 16 && std::endian::native == std::endian::little;
    const std::size_t samples = (std::size_t)pdev->width * (std::size_t)ncomp;
    // Rows that need no change and are as long as libtiff's are written
    // from the page raster itself, when the device can show all of it at
    // once (one request for the page instead of one per row); the others
    // are copied into data first.
    byte *page = nullptr;
    uint page_raster = 0;
    if (code >= 0 && mfs == nullptr && !swab && line <= (std::int64_t)raster)
        page = page_in_place(pdev, &page_raster);
    // Becomes 1 when the filter holds back its first row, and stays so. For 3 rows, y = 0 writes
    // nothing, y = 1 writes row 0, y = 2 writes row 1, and the call after the loop yields row 2.
    int lag = 0;
    for (int y = 0; code >= 0 && y < pdev->height; ++y) {
        byte *row = data;
        if (page != nullptr)
            row = page + (std::size_t)y * page_raster;
        else
            code = qdev_prn_copy_scan_lines(pdev, y, data, raster);
        if (code < 0)
            break;
        if (mfs != nullptr && min_feature_size_process(data, mfs) == 0)
            lag = 1;
        if (y - lag < 0)
            continue;
        // The swap is done in data, which is also what row points to here: page is never requested
        // when swab is set.
        if (swab)
            qx_tiff_swab_shorts(reinterpret_cast<std::uint16_t *>(data), samples);
        code = qx_tiff_write_scanline(tif, row, (std::uint32_t)(y - lag));
    }
    if (code >= 0 && mfs != nullptr && lag > 0) {
        min_feature_size_process(data, mfs);
        code = qx_tiff_write_scanline(tif, data, (std::uint32_t)(pdev->height - 1));
    }
    if (code >= 0)
        code = qx_tiff_write_directory(tif);
    // A failed write cuts the file back to its complete pages.
    if (code == qm_error_ioerror)
        qx_tiff_abandon(tif);
    min_feature_size_dnit(mfs);
    qm_free_object(mem, data, "tiff_print_page(data)");
    return code;
}

// ------------------------------------------------------------ downscaling writer

int tiff_downscale_and_print_page(qx_device_printer *pdev, qx_tiff *tif, int factor,
                                  int min_feature_size, int adjust_width)
{
    qm_memory_t *mem = tiff_memory(pdev);
    const int f = factor;
    const uint raster = qx_device_raster(pdev, false);
    // Remainders are dropped: a 2551 pixel row at factor 2 gives 1275 cells, and the last source
    // pixel is unused. Height is treated alike.
    int awidth = pdev->width / f;
    int pad = 0;
    if (adjust_width > 0) {
        const int adjusted = fax_adjusted_width(awidth);
        pad = std::max(0, adjusted - awidth);
        awidth = adjusted;
    }
    const int height = pdev->height / f;
    if (awidth <= 0 || height <= 0)
        qm_return_error(qm_error_rangecheck);
    const std::int64_t line = qx_tiff_scanline_size(tif);
    if (line <= 0)
        qm_return_error(qm_error_rangecheck);
    // Padding is counted in source bytes, since the added cells are averaged from factor by factor
    // pixels like the others.
    const std::int64_t padbytes = (std::int64_t)pad * f;
    const std::int64_t stride64 = std::max<std::int64_t>(raster + padbytes, line) + f - 1;
    // Bounds the whole band of f rows, so the 32-bit size passed to the allocator cannot wrap.
    if (stride64 * f > 0x7fffffff)
        qm_return_error(qm_error_limitcheck);
    const uint stride = (uint)stride64;
    byte *data = qm_alloc_bytes(mem, stride * (uint)f, "tiff_print_page(data)");
    // Three cells more than the row is wide, because the diffusion below indexes from 0 to awidth
    // + 2.
    auto *errors = reinterpret_cast<std::int64_t *>(qm_alloc_bytes(
        mem, (uint)(sizeof(std::int64_t) * (std::size_t)(awidth + 3)), "tiff_print_page(errors)"));
    byte *flags = min_feature_size >= 2
                      ? qm_alloc_bytes(mem, (uint)awidth + 1, "tiff_print_page(mfs)")
                      : nullptr;
    byte *out = qm_alloc_bytes(mem, (uint)line, "tiff_print_page(row)");
    int code = 0;
    if (data == nullptr || errors == nullptr || out == nullptr ||
        (min_feature_size >= 2 && flags == nullptr))
        code = qm_error_here(qm_error_VMerror);
    if (code >= 0) {
        std::memset(data, 255, (std::size_t)stride * (std::size_t)f);
        std::memset(errors, 0, sizeof(std::int64_t) * (std::size_t)(awidth + 3));
        if (flags != nullptr)
            std::memset(flags, 0, (std::size_t)awidth + 1);
        code = qx_tiff_checkpoint_directory(tif);
    }
    // Sums are compared undivided, so nothing is lost to rounding. At factor 2 the threshold is
    // 512 and white 1020: a block summing to 600 turns white and passes on an error of -420.
    const std::int64_t threshold = 128LL * f * f, white = 255LL * f * f;
    for (int y = 0; code >= 0 && y < height * f; ++y) {
        byte *slot = data + (std::size_t)(y % f) * stride;
        code = qdev_prn_copy_scan_lines(pdev, y, slot, raster);
        if (code < 0)
            break;
        code = 0;
        // Repeated for each row, because the copy may have put unused pixels or alignment bytes
        // where the padding begins.
        if (pad > 0)
            std::memset(slot + (std::size_t)f * (awidth - pad), 255, (std::size_t)padbytes);
        // Nothing is output until the band is full; slots are filled in order from 0, so all f
        // rows are then present.
        if (y % f != f - 1)
            continue;
        const int t = y / f;
        // Even rows run left to right and odd rows right to left, which keeps the diffused error
        // from drifting to one side.
        const bool ltr = t % 2 == 0;
        std::memset(out, 0, (std::size_t)line);
        // Cells no pixel of this row reads are cleared, so that nothing
        // piles up in them.
        errors[ltr ? 0 : awidth + 2] = 0;
        if (flags != nullptr)
            flags[ltr ? 0 : awidth] = 0;
        bool row_flag = false;
        std::int64_t carry = 0;
        for (int i = 0; i < awidth; ++i) {
            const int k = ltr ? i : awidth - 1 - i;
            std::int64_t b = carry;
            for (int r = 0; r < f; ++r) {
                const byte *src = data + (std::size_t)r * stride + (std::size_t)k * f;
                for (int c = 0; c < f; ++c)
                    b += src[c];
            }
            // One array serves the row being read and the next one. Even rows read pixel k from
            // cell k + 2 and odd rows from k + 1, so a cell's old value is used up before the new
            // row's error replaces it.
            std::int64_t &own = errors[ltr ? k + 2 : k + 1];
            b += own;
            bool black;
            if (flags != nullptr) {
                byte &fcell = flags[ltr ? k + 1 : k];
                const byte mark = fcell;
                fcell = 0;
                // A pixel forced black by a neighbour skips the threshold but keeps its full sum
                // as error, so the extra ink is made up for by lighter pixels nearby.
                if ((mark & 1) || row_flag) {
                    black = true;
                    row_flag = false;
                } else if (b < threshold) {
                    black = true;
                    if ((mark & 6) == 6) {
                        flags[k] |= 2;
                        flags[k + 1] |= 4;
                    } else {
                        // A newly black pixel also marks the pixel below it and the one diagonally
                        // ahead, while row_flag forces the next in this row: together a 2 by 2
                        // block.
                        flags[k] |= 1;
                        flags[k + 1] |= 1;
                        row_flag = true;
                    }
                } else {
                    black = false;
                    b -= white;
                }
            } else {
                black = b < threshold;
                if (!black)
                    b -= white;
            }
            // A set bit is white, most significant bit first: k = 10 sets 0x20 in out[1].
            if (!black)
                out[k / 8] |= (byte)(0x80 >> (k % 8));
            // Truncated shares of 7, 3 and 5 sixteenths; rest takes what remains so that no error
            // is lost. For b = 100 they are 43, 18 and 31, leaving 8.
            const std::int64_t e7 = 7 * b / 16, e3 = 3 * b / 16, e5 = 5 * b / 16;
            carry = e7;
            const std::int64_t rest = b - e7 - e3 - e5;
            if (ltr) {
                // Assigned, not added, as the old value is already consumed. On an even row pixel
                // 5 feeds cells 5, 6 and 7, which the next row reads as pixels 4, 5 and 6.
                errors[k + 2] = rest;
                errors[k] += e3;
                errors[k + 1] += e5;
            } else {
                own = rest;  // cell k + 1
                errors[k + 3] += e3;
                errors[k + 2] += e5;
            }
        }
        code = qx_tiff_write_scanline(tif, out, (std::uint32_t)t);
    }
    if (code >= 0)
        code = qx_tiff_write_directory(tif);
    // Marking the writer as failed stops its later file access, including during cleanup. Other
    // errors leave it usable.
    if (code == qm_error_ioerror)
        qx_tiff_abandon(tif);
    qm_free_object(mem, out, "tiff_print_page(row)");
    qm_free_object(mem, flags, "tiff_print_page(mfs)");
    qm_free_object(mem, errors, "tiff_print_page(errors)");
    qm_free_object(mem, data, "tiff_print_page(data)");
    return code;
}
