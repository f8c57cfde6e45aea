// TIFF separation devices: tiffsep writes an 8-bit gray TIFF per separation
// and a CMYK composite (spots in their captured CMYK) into the output file;
// tiffsep1 writes 1-bit separations thresholded with the halftone in force
// at the job's first fill, and no composite. Separation files are named
// after the output file, which must therefore be a plain file.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "devices/spot_capture.h"
#include "devices/tiff_device.h"
#include "halftone/ht_order.h"
#include "stream/iodev.h"

namespace {

// Renders a page with one component per output position and writes each position to its own TIFF.
// output_map ties positions to colorants, open_separation_files keeps files and writers in the
// device's sep_file and tiff arrays, and for_each_row unpacks scan lines for the row writer of
// either page procedure. tiffsep also mixes a CMYK composite from equiv_cmyk_colors. tiffsep1
// instead compares ink with threshold arrays, which sep1_fill_path must have built before the page
// is printed. Open resets this shared state and close releases it, so separation files can stay
// open from page to page.
qx_device_tiffsep *sepdev(qx_device *dev) { return static_cast<qx_device_tiffsep *>(dev); }

qm_memory_t *sep_memory(const qx_device *dev) { return devn_memory(dev); }

// The bits per component are what tells the two devices apart, so this value also decides how
// separation files are named.
bool is_tiffsep1(const qx_device_tiffsep *d) { return d->devn_params.bitspercomponent == 1; }

int standard_count(const qx_device_tiffsep *d) { return d->devn_params.num_std_colorant_names; }

// The number of output separations and m: output position -> component.
int output_map(const qx_device_tiffsep *d, int m[QX_DEVN_MAX_SEPARATIONS])
{
    const devn_params_t &p = d->devn_params;
    const int colorants =
        std::min(p.num_std_colorant_names + p.separations.num_separations, QX_DEVN_MAX_SEPARATIONS);
    // An explicit order list sets the count by itself. Without one, the count is the colorants
    // known, limited to the components the device has.
    const int n = p.num_separation_order_names != 0
                      ? p.num_separation_order_names
                      : std::min(d->color_info.num_components, colorants);
    for (int i = 0; i < QX_DEVN_MAX_SEPARATIONS; ++i)
        m[i] = i;
    // Turns the order map around: the map gives each colorant its position, m gives each position
    // its colorant. For the order Black, Cyan the map has 0 at colorant 3 and 1 at colorant 0, so
    // m[0] = 3, m[1] = 0 and n = 2. A colorant whose entry is out of range is passed over.
    for (int c = 0; c < colorants; ++c) {
        const int e = p.separation_order_map[c];
        if (e >= 0 && e < QX_DEVN_MAX_SEPARATIONS)
            m[e] = c;
    }
    return std::clamp(n, 0, QX_DEVN_MAX_SEPARATIONS);
}

}  // namespace

// sep_num is a colorant number and not an output position, so callers pass m[p]. From "out.tif",
// colorant Cyan gives "out.Cyan.tif", or "out(Cyan).tif" with use_sep_name; the first spot gives
// "out.s0.tif" or its own name in brackets. buffer is filled only on success.
int create_separation_file_name(qx_device_tiffsep *pdev, char *buffer, uint max_size, int sep_num,
                                bool use_sep_name)
{
    char base[QX_OUTPUT_FILE_NAME_SIZE];
    int code = qx_device_output_file_plain_name(pdev, pdev->fname, base, sizeof base);
    if (code < 0)
        return code;
    std::size_t len = std::strlen(base);
    // The extension is dropped in any letter case so that it doesn't appear twice. A base that is
    // nothing but ".tif" is kept, as its length isn't above 4.
    if (len > 4 && strcasecmp(base + len - 4, ".tif") == 0)
        len -= 4;
    std::string name(base, len);
    name += use_sep_name ? "(" : ".";
    const devn_params_t &p = pdev->devn_params;
    if (sep_num < p.num_std_colorant_names) {
        name += p.std_colorant_names[sep_num];
    } else {
        const int spot = sep_num - p.num_std_colorant_names;
        // Stops before names is read past its count when the position has no known colorant.
        if (spot >= p.separations.num_separations)
            qm_return_error(qm_error_rangecheck);
        if (use_sep_name) {
            const devn_separation_name &s = p.separations.names[spot];
            // The seven characters held back cover two brackets, ".tif" and the closing zero. The
            // base isn't counted here, so the length test at the end still decides whether the
            // name fits.
            const int keep = std::min(s.size, (int)max_size - 7);
            for (int i = 0; i < keep; ++i) {
                // Spot names come from the document, and these characters could send the file to
                // another directory or drive: "A/B" is written as "A_B".
                const char c = (char)s.data[i];
                name += c == '/' || c == '\\' || c == ':' ? '_' : c;
            }
        } else {
            name += "s" + std::to_string(spot);
        }
    }
    if (use_sep_name)
        name += ")";
    name += ".tif";
    if (name.size() + 1 > max_size)
        qm_return_error(qm_error_rangecheck);
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return 0;
}

namespace {

// Each file opened on the first page; with a page-number format closed and
// opened again under the page's name on each page.
int open_separation_files(qx_device_tiffsep *d, int n, const int *m, bool page_format)
{
    for (int p = 0; p < n; ++p) {
        char name[QX_OUTPUT_FILE_NAME_SIZE];
        int code = create_separation_file_name(d, name, sizeof name, m[p], is_tiffsep1(d));
        if (code < 0)
            return code;
        // The writer is dropped before the file it writes to. sep_file is cleared before the
        // result is tested, so a failed close isn't repeated by close_separation_files.
        if (d->sep_file[p] != nullptr && page_format) {
            qx_tiff_cleanup(d->tiff[p]);
            d->tiff[p] = nullptr;
            code = qx_device_close_plain_file(d, d->sep_file[p]);
            d->sep_file[p] = nullptr;
            if (code < 0)
                return code;
        }
        // A slot that is still open is kept, and the next page goes into the same file. After a
        // failure the files opened so far stay in the device until close_separation_files runs.
        if (d->sep_file[p] == nullptr) {
            code = qx_device_open_plain_file(d, name, &d->sep_file[p], true);
            if (code < 0)
                return code;
            d->tiff[p] = qx_tiff_open(sep_memory(d), name, d->sep_file[p], d->BigEndian);
            if (d->tiff[p] == nullptr)
                qm_return_error(qm_error_ioerror);
        }
    }
    return 0;
}

// The page is complete in each separation file, or (a failed write) left
// out of them all and of the composite file, whose writers do no more I/O.
void end_separation_page(qx_device_tiffsep *d, int n, int code)
{
    if (code == qm_error_ioerror)
        qx_tiff_abandon(d->tiff_comp);
    for (int p = 0; p < n; ++p) {
        if (d->sep_file[p] == nullptr)
            continue;
        if (code == qm_error_ioerror) {
            qx_tiff_abandon(d->tiff[p]);
            qx_output_file_write_failed(d->sep_file[p]);
        } else if (code >= 0) {
            qx_output_file_page_done(d->sep_file[p]);
        }
    }
}

void close_separation_files(qx_device_tiffsep *d)
{
    // Goes through all slots and not just those of the last page, since an earlier page may have
    // used more. The results of closing are dropped; the close procedures return the code for the
    // main file.
    for (int p = 0; p < QX_DEVN_MAX_SEPARATIONS; ++p) {
        qx_tiff_cleanup(d->tiff[p]);
        d->tiff[p] = nullptr;
        if (d->sep_file[p] != nullptr)
            qx_device_close_plain_file(d, d->sep_file[p]);
        d->sep_file[p] = nullptr;
    }
}

// The common and gray tags of a separation file, the depth taken as depth
// meanwhile (it sizes the strips).
int set_separation_fields(qx_device_tiffsep *d, qx_tiff *tif, int bits, int photometric,
                          int samples, unsigned compression, int depth)
{
    // The TIFF helpers take the pixel format from the device, so the device briefly takes on that
    // of the file. Nothing may return between here and the restoring lines, because reading the
    // page's rows depends on the real depth and component count.
    const std::uint8_t saved = d->color_info.depth;
    const int saved_ncomp = d->color_info.num_components;
    d->color_info.depth = (std::uint8_t)depth;
    d->color_info.num_components = samples;
    int code = tiff_set_fields_for_printer(d, tif, 1, 0);
    if (code >= 0)
        code = qx_tiff_set_u16(tif, QX_TIFFTAG_BITSPERSAMPLE, (unsigned)bits);
    if (code >= 0)
        code = qx_tiff_set_u16(tif, QX_TIFFTAG_PHOTOMETRIC, (unsigned)photometric);
    if (code >= 0)
        code = qx_tiff_set_u16(tif, QX_TIFFTAG_FILLORDER, 1);
    if (code >= 0)
        code = qx_tiff_set_u16(tif, QX_TIFFTAG_SAMPLESPERPIXEL, (unsigned)samples);
    if (code >= 0)
        code = tiff_set_compression(d, tif, compression, d->MaxStripSize);
    d->color_info.depth = saved;
    d->color_info.num_components = saved_ncomp;
    return code;
}

// A page whose rows would take the file past 2 GiB is refused.
int check_size(FILE *file, long bytes_per_row, int height)
{
    // A null file counts as position 0. If the position can't be told, or a row has no bytes, the
    // check is skipped.
    const long pos = file != nullptr ? std::ftell(file) : 0;
    if (pos < 0 || bytes_per_row <= 0)
        return 0;
    // Dividing avoids an overflowing product. A composite 5000 pixels wide takes 20000 bytes a
    // row, so from position 0 up to 107374 rows pass.
    if ((0x7fffffffL - pos) / bytes_per_row < height)
        qm_return_error(qm_error_rangecheck);
    return 0;
}

// Runs once the rows are done, so there is one warning with the total. A count above 0 gives a
// rangecheck even if the page was written without error, and replaces any earlier code.
int report_non_encodable(qx_device_tiffsep *d, int count, int code)
{
    if (count == 0)
        return code;
    errprintf(d->memory, "WARNING:  Non encodable pixels = %d\n", count);
    qm_return_error(qm_error_rangecheck);
}

// A name that can't be parsed counts as having no page-number format.
bool has_page_format(qx_device_tiffsep *d)
{
    qm_parsed_file_name parsed;
    const char *fmt = nullptr;
    const int code =
        qx_parse_output_file_name(&parsed, &fmt, d->fname, (uint)std::strlen(d->fname), d->memory);
    return code >= 0 && fmt != nullptr;
}

// The row buffers of a page: the scan line, n bytes a pixel unpacked, and
// the output row.
struct page_buffers {
    qm_memory_t *mem;
    byte *line = nullptr, *unpacked = nullptr, *out = nullptr;
    // The allocator takes a uint, so larger sizes aren't requested at all and leave null pointers,
    // which ok() reports like failed allocations. A size of 0 is raised to 1, so an empty page
    // still asks for a real block.
    page_buffers(qm_memory_t *m, uint raster, std::size_t unpacked_size, std::size_t out_size)
        : mem(m)
    {
        line = qm_alloc_bytes(mem, raster, "tiffsep_print_page");
        if (unpacked_size <= 0x7fffffff && out_size <= 0x7fffffff) {
            unpacked = qm_alloc_bytes(mem, (uint)std::max<std::size_t>(unpacked_size, 1),
                                      "tiffsep_print_page");
            out =
                qm_alloc_bytes(mem, (uint)std::max<std::size_t>(out_size, 1), "tiffsep_print_page");
        }
    }
    // Frees whatever was obtained on each way out of a page procedure. The struct is handed on by
    // reference; a copy would free the same blocks twice.
    ~page_buffers()
    {
        for (byte *p : {line, unpacked, out})
            if (p != nullptr)
                qm_free_object(mem, p, "tiffsep_print_page");
    }
    bool ok() const { return line != nullptr && unpacked != nullptr && out != nullptr; }
};

// Reads and unpacks each row (n bytes a pixel) and hands it to row: the
// first error, with the pixels that could not be encoded counted.
template <class Row>
int for_each_row(qx_device_tiffsep *d, page_buffers &buf, int ncomp, int *non_encodable, Row row)
{
    int code = 0;
    for (int y = 0; code >= 0 && y < d->height; ++y) {
        // Stays null unless the call points it at a row held elsewhere; otherwise the row is in
        // buf.line.
        byte *data = nullptr;
        code = qdev_prn_get_bits(d, y, buf.line, &data);
        if (code < 0)
            break;
        *non_encodable += devn_unpack_row(d, ncomp, &d->devn_params, d->width,
                                          data != nullptr ? data : buf.line, buf.unpacked);
        // The callback finds its pixels in buf.unpacked, which is overwritten by the next line, so
        // it has to finish with them before returning.
        code = row(y);
    }
    return code;
}

}  // namespace

int tiffsep_print_page(qx_device_printer *pdev, FILE *file)
{
    qx_device_tiffsep *d = sepdev(pdev);
    int m[QX_DEVN_MAX_SEPARATIONS];
    const int n = output_map(d, m);
    const int nstd = standard_count(d);
    char base[QX_OUTPUT_FILE_NAME_SIZE];
    int code = qx_device_output_file_plain_name(pdev, pdev->fname, base, sizeof base);
    if (code < 0)
        return code;
    // Cuts the reported names so that base and name together stay within 255 characters. A base of
    // 200 leaves room for 55, and one of 255 or more for none.
    const int name_room = std::max(0, 255 - (int)std::strlen(base));
    for (int i = 0; i < d->devn_params.separations.num_separations; ++i) {
        const devn_separation_name &s = d->devn_params.separations.names[i];
        errprintf(d->memory, "%%%%SeparationName: %.*s\n", std::min(s.size, name_room),
                  (const char *)s.data);
    }
    const bool page_format = has_page_format(d);
    const int width = pdev->width, height = pdev->height;

    // The composite needs 4 bytes a pixel and is tested before its writer is made; the
    // separations, at 1 byte a pixel, are tested once their files are open.
    code = check_size(file, 4L * width, height);
    if (code >= 0)
        code = tiff_begin_file(pdev, file, d->BigEndian, &d->tiff_comp);
    // The composite is uncompressed whatever the Compression parameter says, as that applies to
    // the separations. Photometric 5 is TIFF's code for ink data, and four 8-bit samples make the
    // depth of 32.
    if (code >= 0)
        code = set_separation_fields(d, d->tiff_comp, 8, 5, 4, QX_TIFF_COMPRESSION_NONE, 32);
    if (code >= 0)
        code = open_separation_files(d, n, m, page_format);
    for (int p = 0; code >= 0 && p < n; ++p) {
        // The separations are tagged photometric 1, where 0 is black, which is why their rows are
        // later written as 255 minus the ink.
        code = check_size(d->sep_file[p], width, height);
        if (code >= 0)
            code = set_separation_fields(d, d->tiff[p], 8, 1, 1, d->Compression, 8);
    }
    if (code < 0) {
        tiff_end_page(pdev, &d->tiff_comp);
        return code;
    }
    // The CMYK each output separation stands for.
    frac weight[QX_DEVN_MAX_SEPARATIONS][4] = {};
    for (int p = 0; p < n; ++p) {
        // The weight is looked up by colorant, m[p], while the pixel data is taken by position, p.
        // Mixing up the two would give wrong composite colours as soon as an order is set. Cyan
        // weighs (frac_1, 0, 0, 0); a spot without a valid captured colour keeps zeros, so it
        // leaves no mark in the composite although its own file is written.
        const int c = m[p];
        if (c < nstd && c < 4)
            weight[p][c] = frac_1;
        else if (c >= nstd && c - nstd < QX_DEVN_MAX_SEPARATIONS &&
                 d->equiv_cmyk_colors.color[c - nstd].color_info_valid) {
            const auto &e = d->equiv_cmyk_colors.color[c - nstd];
            weight[p][0] = e.c;
            weight[p][1] = e.m;
            weight[p][2] = e.y;
            weight[p][3] = e.k;
        }
    }
    const int ncomp =
        std::clamp(pdev->color_info.num_components, 1, QX_DEVICE_COLOR_MAX_COMPONENTS);
    // The output row is sized for the composite, the widest user; a separation fills just its
    // first width bytes.
    page_buffers buf(sep_memory(d), qx_device_raster(pdev, false),
                     (std::size_t)ncomp * (std::size_t)width, 4 * (std::size_t)width);
    if (!buf.ok()) {
        tiff_end_page(pdev, &d->tiff_comp);
        qm_return_error(qm_error_VMerror);
    }
    for (int p = 0; code >= 0 && p < n; ++p)
        code = qx_tiff_checkpoint_directory(d->tiff[p]);
    if (code >= 0)
        code = qx_tiff_checkpoint_directory(d->tiff_comp);
    // code is the outer variable, captured by reference. It must be at least 0 when the rows
    // start, or the first loop would write nothing.
    const auto write_row = [&](int y) {
        // Output position p is component p of the colour index.
        for (int p = 0; code >= 0 && p < n; ++p) {
            // A position beyond the device's components has no data and is written as 255 - 0 =
            // 255, white. Ink 255 becomes 0, black.
            const int c = p < ncomp ? p : -1;
            for (int x = 0; x < width; ++x)
                buf.out[x] = (byte)(255 - (c >= 0 ? buf.unpacked[(std::size_t)x * ncomp + c] : 0));
            code = qx_tiff_write_scanline(d->tiff[p], buf.out, (std::uint32_t)y);
        }
        if (code < 0)
            return code;
        for (int x = 0; x < width; ++x) {
            for (int k = 0; k < 4; ++k) {
                // Adds up ink times weight over the positions and divides by frac_1 at the end.
                // Ink 128 of a spot with magenta at half of frac_1 adds 64 to the magenta channel.
                // Overlapping inks can pass 255, as 200 + 100 does, so the result is capped.
                long sum = 0;
                for (int p = 0; p < n; ++p) {
                    const int c = p < ncomp ? p : -1;
                    if (c >= 0)
                        sum += (long)buf.unpacked[(std::size_t)x * ncomp + c] * weight[p][k];
                }
                buf.out[4 * x + k] = (byte)std::min(sum / frac_1, 255L);
            }
        }
        return qx_tiff_write_scanline(d->tiff_comp, buf.out, (std::uint32_t)y);
    };
    int non_encodable = 0;
    if (code >= 0)
        code = for_each_row(d, buf, ncomp, &non_encodable, write_row);
    // Directories are written only when all rows are in; after an error in any row this step is
    // left out for each file.
    for (int p = 0; code >= 0 && p < n; ++p)
        code = qx_tiff_write_directory(d->tiff[p]);
    if (code >= 0)
        code = qx_tiff_write_directory(d->tiff_comp);
    // Has to come before tiff_end_page, because after an I/O error it still needs tiff_comp to
    // abandon that writer.
    end_separation_page(d, n, code);
    tiff_end_page(pdev, &d->tiff_comp);
    return report_non_encodable(d, non_encodable, code);
}

// ------------------------------------------------------------ tiffsep1

namespace {

void free_thresholds(qx_device_tiffsep *d)
{
    for (auto &t : d->thresholds) {
        if (t.data != nullptr)
            qm_free_object(sep_memory(d), t.data, "tiffsep1_threshold_array");
        // The null data pointer is what makes sep1_fill_path build the arrays again.
        t = {};
    }
}

int sep1_no_thresholds(qx_device_tiffsep *d, const char *what)
{
    emprintf_program_ident(d->memory, qm_program_name(), qm_revision_number());
    errprintf(d->memory, "%s", what);
    qm_return_error(qm_error_rangecheck);
}

// The threshold array of one order: each pixel's byte is the level at
// which it turns on, scaled to 0 .. 255 (1 for those on from the start).
int order_to_thresholds(qx_device_tiffsep *d, const qx_ht_order *order, int i)
{
    const int w = order->width, h = order->height;
    // An order can't be expanded if it has no area, no level table or no bit_index to say where in
    // the cell a bit lies.
    if (w <= 0 || h <= 0 || w == 0xffff || order->levels == nullptr || order->procs == nullptr ||
        order->procs->bit_index == nullptr)
        return sep1_no_thresholds(d,
                                  "sep1_order_to_thresholds: conversion to thresholds failed.\n");
    byte *data = qm_alloc_bytes(sep_memory(d), (uint)(w * h), "tiffsep1_threshold_array");
    if (data == nullptr)
        return sep1_no_thresholds(d,
                                  "sep1_order_to_thresholds: conversion to thresholds failed.\n");
    // tiffsep1_print_page leaves paper where ink is below the threshold, so a pixel that keeps
    // this 1 stays blank at ink 0 and prints from ink 1 up.
    std::memset(data, 1, (std::size_t)w * (std::size_t)h);
    const std::uint32_t levels = order->num_levels;
    // Bits levels[j - 1] up to levels[j] - 1 are the ones that join at level j. With 5 levels
    // their thresholds are 51, 102, 153 and 204. As j stays below levels, no threshold passes 255
    // and full ink prints at each pixel.
    for (std::uint32_t j = 1; j < levels; ++j)
        for (std::uint32_t b = order->levels[j - 1]; b < order->levels[j] && b < order->num_bits;
             ++b) {
            qm_int_point pt{};
            // A bit that has no position, or one outside the cell, is skipped and its pixel isn't
            // set for this level.
            if (order->procs->bit_index(order, b, &pt) < 0)
                continue;
            if (pt.x >= 0 && pt.x < w && pt.y >= 0 && pt.y < h)
                data[(std::size_t)pt.y * w + pt.x] = (byte)(j * 256 / levels);
        }
    // The device now owns the array, and free_thresholds gives it back.
    d->thresholds[i] = {h, w, data};
    return 0;
}

int build_thresholds(qx_device_tiffsep *d, const qm_imager_state *pis)
{
    const qx_device_halftone *ht = pis != nullptr ? pis->device_halftone : nullptr;
    if (ht == nullptr)
        return sep1_no_thresholds(d, "sep1_order_to_thresholds: no dev_ht available\n");
    // num_comp 0 means a single order, which goes into entry 0. Otherwise at most 65 arrays are
    // built, entries 0 .. 64, the range that tiffsep1_print_page searches.
    const int count = ht->num_comp == 0 ? 1 : (int)std::min<std::uint32_t>(ht->num_comp, 65);
    for (int i = 0; i < count; ++i) {
        const qx_ht_order *order = ht->num_comp == 0 ? ht->order : &ht->components[i].corder;
        if (order == nullptr)
            return sep1_no_thresholds(d, "sep1_order_to_thresholds: no dev_ht available\n");
        const int code = order_to_thresholds(d, order, i);
        // sep1_fill_path takes a filled entry 0 as a sign that all arrays are ready, so a partly
        // built set must not stay behind.
        if (code < 0) {
            free_thresholds(d);
            return code;
        }
    }
    return 0;
}

// The file this run made for the output of the page before, deleted once
// the page has its own: tiffsep1 writes nothing into it.
void forget_made_main_file(qx_device_tiffsep *d)
{
    // The first byte doubles as the flag: an empty name means there is nothing to delete.
    if (d->made_main_file[0] == 0)
        return;
    qx_io_device *os = qm_getiodevice(d->memory, 0);
    if (os != nullptr && os->procs.delete_file != nullptr)
        os->procs.delete_file(os, d->made_main_file);
    // Cleared whether or not the deletion worked, so it is tried just once for a name.
    d->made_main_file[0] = 0;
}

void note_main_file(qx_device_tiffsep *d)
{
    char name[QX_OUTPUT_FILE_NAME_SIZE];
    // A file that isn't new is never noted and so is never deleted here.
    if (!qdev_prn_file_is_new(d) ||
        qx_device_output_file_plain_name(d, d->fname, name, sizeof name) < 0)
        return;
    // A changed name means this page has its own output file, so the one before can go. With an
    // unchanged name the file is still the current output and stays until tiffsep1_prn_close.
    if (std::strcmp(name, d->made_main_file) != 0)
        forget_made_main_file(d);
    std::memcpy(d->made_main_file, name, sizeof name);
}

}  // namespace

// Stands in front of the device's own fill procedure because the halftone is reached through the
// imager state, which the print procedure doesn't receive. The arrays are built once and kept for
// later fills and pages; if building fails, so does the fill.
int sep1_fill_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                   const qx_fill_params *params, const qx_device_color *pdevc,
                   const qx_clip_path *pcpath)
{
    qx_device_tiffsep *d = sepdev(dev);
    if (d->thresholds[0].data == nullptr) {
        const int code = build_thresholds(d, pis);
        if (code < 0)
            return code;
    }
    // A null saved pointer means no fill procedure was in place when this one was installed, so
    // the default does the work.
    qx_proc_fill_path *fill = d->fill_path != nullptr ? d->fill_path : qx_default_fill_path;
    return fill(dev, pis, ppath, params, pdevc, pcpath);
}

// The stream goes unused, since the rows go to the separation files alone; note_main_file
// remembers the main file for later removal.
int tiffsep1_print_page(qx_device_printer *pdev, FILE *)
{
    qx_device_tiffsep *d = sepdev(pdev);
    note_main_file(d);
    // Ink can't be turned into bits without thresholds, so at least one fill must have come
    // through sep1_fill_path since the device was opened.
    if (d->thresholds[0].data == nullptr)
        qm_return_error(qm_error_rangecheck);
    int m[QX_DEVN_MAX_SEPARATIONS];
    const int n = output_map(d, m);
    char base[QX_OUTPUT_FILE_NAME_SIZE];
    int code = qx_device_output_file_plain_name(pdev, pdev->fname, base, sizeof base);
    if (code < 0)
        return code;
    const bool page_format = has_page_format(d);
    code = open_separation_files(d, n, m, page_format);
    for (int p = 0; code >= 0 && p < n; ++p)
        code = set_separation_fields(d, d->tiff[p], 1, 1, 1, d->Compression, 8);
    if (code < 0)
        return code;
    const int width = pdev->width;
    const int ncomp =
        std::clamp(pdev->color_info.num_components, 1, QX_DEVICE_COLOR_MAX_COMPONENTS);
    // The output row holds 1 bit a pixel, rounded up to whole bytes: 10 pixels take (10 + 7) / 8 =
    // 2.
    page_buffers buf(sep_memory(d), qx_device_raster(pdev, false),
                     (std::size_t)ncomp * (std::size_t)width, (std::size_t)(width + 7) / 8 + 4);
    if (!buf.ok())
        qm_return_error(qm_error_VMerror);
    for (int p = 0; code >= 0 && p < n; ++p)
        code = qx_tiff_checkpoint_directory(d->tiff[p]);
    const auto write_row = [&](int y) {
        for (int p = 0; code >= 0 && p < n; ++p) {
            const int c = p < ncomp ? p : -1;
            // Threshold array p, or the last one a halftone of fewer gives.
            const auto *t = &d->thresholds[std::min(p, 64)];
            // With a halftone of four components entries 0 .. 3 are filled, so position 5 steps
            // back to entry 3. The walk ends at entry 0 at the latest, which was tested at the
            // start.
            while (t->data == nullptr && t > d->thresholds)
                --t;
            const byte *trow = t->data + (std::size_t)(y % t->height) * t->width;
            std::memset(buf.out, 0, (std::size_t)(width + 7) / 8);
            for (int x = 0; x < width; ++x) {
                const byte v = c >= 0 ? buf.unpacked[(std::size_t)x * ncomp + c] : 0;
                // These files are tagged photometric 1, so a set bit is white. Against a threshold
                // of 102, ink 101 leaves paper and ink 102 prints. Bits are only ever added, which
                // is why the row is zeroed first, and the highest bit is the leftmost pixel.
                if (v < trow[x % t->width])
                    buf.out[x / 8] |= (byte)(0x80 >> (x % 8));
            }
            code = qx_tiff_write_scanline(d->tiff[p], buf.out, (std::uint32_t)y);
        }
        return code;
    };
    int non_encodable = 0;
    if (code >= 0)
        code = for_each_row(d, buf, ncomp, &non_encodable, write_row);
    for (int p = 0; code >= 0 && p < n; ++p)
        code = qx_tiff_write_directory(d->tiff[p]);
    end_separation_page(d, n, code);
    return report_non_encodable(d, non_encodable, code);
}

// ------------------------------------------------------------ procedures

namespace {

int tiffsep_prn_open(qx_device *dev)
{
    qx_device_tiffsep *d = sepdev(dev);
    // A copied device may carry its source's files: they are not this one's.
    std::fill(std::begin(d->sep_file), std::end(d->sep_file), nullptr);
    std::fill(std::begin(d->tiff), std::end(d->tiff), nullptr);
    d->tiff_comp = nullptr;
    return tiff_open_device(dev, &d->tiff_comp);
}

// The test keeps the wrapper from being saved as its own target, which would make sep1_fill_path
// call itself without end. It also lets open and put_params both call this freely.
void install_sep1_fill_path(qx_device *dev)
{
    qx_device_tiffsep *d = sepdev(dev);
    if (dev->procs.fill_path != sep1_fill_path) {
        d->fill_path = dev->procs.fill_path;
        dev->procs.fill_path = sep1_fill_path;
    }
}

int tiffsep1_prn_open(qx_device *dev)
{
    qx_device_tiffsep *d = sepdev(dev);
    // Reset without freeing or deleting anything: on a copied device the arrays and the noted file
    // name would belong to the source.
    std::fill(std::begin(d->thresholds), std::end(d->thresholds), qx_device_tiffsep::threshold{});
    d->made_main_file[0] = 0;
    const int code = tiffsep_prn_open(dev);
    // Comes after the base open, so the procedure saved is the one in place by then.
    if (code >= 0)
        install_sep1_fill_path(dev);
    return code;
}

int tiffsep_prn_close(qx_device *dev)
{
    qx_device_tiffsep *d = sepdev(dev);
    // The remaining steps run whatever this returns, so a failed close of the main file doesn't
    // keep the separation files open.
    const int code = tiff_close_device(dev, &d->tiff_comp);
    close_separation_files(d);
    return code;
}

int tiffsep1_prn_close(qx_device *dev)
{
    qx_device_tiffsep *d = sepdev(dev);
    const int code = tiff_close_device(dev, &d->tiff_comp);
    // The main file receives nothing; the one this run made goes.
    forget_made_main_file(d);
    close_separation_files(d);
    // Leaves the next open without arrays, so its first fill takes up the halftone in force at
    // that time.
    free_thresholds(d);
    return code;
}

int tiffsep_get_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_tiffsep *d = sepdev(dev);
    // A failure in the two shared parts ends the call, while failures among this device's own keys
    // are noted and the last one is returned.
    int code = qdev_prn_get_params(dev, plist);
    if (code < 0)
        return code;
    if ((code = devn_get_params(dev, plist)) < 0)
        return code;
    int ecode = 0;
    if ((code = param_write_bool(plist, "BigEndian", &d->BigEndian)) < 0)
        ecode = code;
    qm_param_string comp{};
    if ((code = tiff_compression_param_string(&comp, d->Compression)) < 0 ||
        (code = param_write_string(plist, "Compression", &comp)) < 0)
        ecode = code;
    if ((code = param_write_long(plist, "MaxStripSize", &d->MaxStripSize)) < 0)
        ecode = code;
    return ecode;
}

int tiffsep_put_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_tiffsep *d = sepdev(dev);
    bool big_endian = d->BigEndian;
    int code = param_read_bool(plist, "BigEndian", &big_endian);
    if (code < 0)
        return param_signal_error(plist, "BigEndian", code);
    std::uint16_t compression = d->Compression;
    // The depth that counts is that of a separation file, 8 bits or 1, and not that of the packed
    // pixel.
    code = tiff_read_compression(plist, d->devn_params.bitspercomponent, nullptr, &compression);
    if (code < 0)
        return code;
    long strip = d->MaxStripSize;
    code = param_read_long(plist, "MaxStripSize", &strip);
    // 0 from the read means a value was given; a negative one becomes a rangecheck and is
    // signalled against the key like a failed read.
    if (code == 0 && strip < 0)
        code = qm_error_here(qm_error_rangecheck);
    if (code < 0)
        return param_signal_error(plist, "MaxStripSize", code);
    d->BigEndian = big_endian;
    d->Compression = compression;
    d->MaxStripSize = strip;
    return devn_printer_put_params(dev, plist, &d->devn_params, &d->equiv_cmyk_colors);
}

int tiffsep1_put_params(qx_device *dev, qm_param_list *plist)
{
    const int code = tiffsep_put_params(dev, plist);
    // Puts the wrapper back if the procedure pointer was changed while the parameters were set. A
    // closed device is left alone, since tiffsep1_prn_open installs it.
    if (code >= 0 && dev->is_open)
        install_sep1_fill_path(dev);
    return code;
}

int tiffsep_get_color_comp_index(qx_device *dev, const char *pname, int name_size,
                                 int component_type)
{
    qx_device_tiffsep *d = sepdev(dev);
    return devn_get_color_comp_index(dev, &d->devn_params, &d->equiv_cmyk_colors, pname, name_size,
                                     component_type, 1);
}

const qx_cm_map_procs *tiffsep_get_color_mapping_procs(const qx_device *)
{
    return &devn_order_map_procs;
}

qx_color_index tiffsep_encode_compressed_color(qx_device *dev, const qx_color_value colors[])
{
    return devn_encode_compressed_color(dev, colors, &sepdev(dev)->devn_params);
}

int tiffsep_decode_compressed_color(qx_device *dev, qx_color_index color, qx_color_value out[])
{
    return devn_decode_compressed_color(dev, color, out, &sepdev(dev)->devn_params);
}

// A colour shown as RGB from its decoded cyan, magenta, yellow and black.
int tiffsep_decode_color(qx_device *dev, qx_color_index color, qx_color_value rgb[3])
{
    qx_color_value v[QX_DEVICE_COLOR_MAX_COMPONENTS] = {};
    tiffsep_decode_compressed_color(dev, color, v);
    const int *map = sepdev(dev)->devn_params.separation_order_map;
    qx_color_value cmyk[4] = {};
    const int ncomp = std::clamp(dev->color_info.num_components, 0, QX_DEVICE_COLOR_MAX_COMPONENTS);
    // The map says where each process colorant sits among the decoded values, and one without a
    // valid place counts as no ink. For the order Black, Cyan, cyan is read from v[1] and black
    // from v[0].
    for (int i = 0; i < 4; ++i)
        if (map[i] >= 0 && map[i] < ncomp)
            cmyk[i] = v[map[i]];
    // Black scales down what the other inks leave: full magenta alone gives green 0 with red and
    // blue at full, and full black gives 0 in all three.
    const unsigned not_k = qx_max_color_value - cmyk[3];
    for (int i = 0; i < 3; ++i)
        rgb[i] = (qx_color_value)((qx_max_color_value - cmyk[i]) * not_k / qx_max_color_value);
    return 0;
}

int tiffsep_update_spot_equivalent_colors(qx_device *dev, const qm_state *pgs)
{
    qx_device_tiffsep *d = sepdev(dev);
    update_spot_equivalent_cmyk_colors(dev, pgs, &d->devn_params, &d->equiv_cmyk_colors);
    return 0;
}

qx_devn_params *tiffsep_ret_devn_params(qx_device *dev) { return &sepdev(dev)->devn_params; }

void tiffsep_finalize(void *vdev)
{
    // Must come first, as the base finaliser ends the device that holds these parameters.
    devn_free_params(static_cast<qx_device *>(vdev));
    qx_device_finalize(vdev);
}

// sep1 swaps the open, close and put_params entries and leaves the rest shared. fill_path isn't
// set here, because install_sep1_fill_path first has to save the pointer it replaces.
constexpr qx_device_procs tiffsep_table(bool sep1)
{
    qx_device_procs p = qdev_prn_procs(nullptr, tiffsep_decode_color);
    p.open_device = sep1 ? tiffsep1_prn_open : tiffsep_prn_open;
    p.close_device = sep1 ? tiffsep1_prn_close : tiffsep_prn_close;
    p.put_params = sep1 ? tiffsep1_put_params : tiffsep_put_params;
    p.get_initial_matrix = qx_default_get_initial_matrix;
    p.output_page = tiff_output_page;
    p.get_params = tiffsep_get_params;
    p.get_color_mapping_procs = tiffsep_get_color_mapping_procs;
    p.get_color_comp_index = tiffsep_get_color_comp_index;
    p.encode_color = tiffsep_encode_compressed_color;
    p.decode_color = tiffsep_decode_compressed_color;
    p.update_spot_equivalent_colors = tiffsep_update_spot_equivalent_colors;
    p.ret_devn_params = tiffsep_ret_devn_params;
    return p;
}
constexpr qx_device_procs spot2_procs = tiffsep_table(false);
constexpr qx_device_procs spot1_procs = tiffsep_table(true);

}  // namespace

const qm_memory_struct_type_t st_device_tiffsep = {
    sizeof(qx_device_tiffsep), "tiffsep_device",    nullptr,          nullptr,
    qdev_prn_enum_ptrs,        qdev_prn_reloc_ptrs, tiffsep_finalize, nullptr};

namespace {

// bpc is the depth of the separation files and, through is_tiffsep1, also the mark of the device,
// so it has to match print_page: 1 with tiffsep1_print_page, 8 with tiffsep_print_page.
constexpr qx_device_tiffsep tiffsep_device(const qx_device_procs *procs, const char *name, int bpc,
                                           std::uint16_t compression,
                                           int (*print_page)(qx_device_printer *, FILE *))
{
    qx_device_color_info ci =
        qx_dci_values(4, 64, 255, 255, 256, 256, QX_CINFO_POLARITY_SUBTRACTIVE, 3, "DeviceCMYK");
    ci.max_components = 64;
    qx_device_tiffsep d{};
    static_cast<qx_device_printer &>(d) = qdev_prn_device_body(
        sizeof(qx_device_tiffsep), procs, name, 85, 110, 72, 72, 0, 0, 0, 0, ci, print_page);
    d.stype = &st_device_tiffsep;
    d.BigEndian = false;
    d.Compression = compression;
    d.MaxStripSize = 1048576;
    devn_params_t &p = d.devn_params;
    p.bitspercomponent = bpc;
    p.std_colorant_names = DeviceCMYKComponents;
    p.num_std_colorant_names = 4;
    p.page_spot_colors = -1;
    // Starts with the identity: until the map is changed, colorant i is at position i.
    for (int i = 0; i < QX_DEVN_ORDER_MAP_SIZE; ++i)
        p.separation_order_map[i] = i;
    return d;
}

}  // namespace

constexpr qx_device_tiffsep qdev_tiffsep_device =
    tiffsep_device(&spot2_procs, "tiffsep", 8, QX_TIFF_COMPRESSION_LZW, tiffsep_print_page);
// Group 4 coding works on 1-bit images, which is what this device writes; the 8-bit device starts
// with LZW.
constexpr qx_device_tiffsep qdev_tiffsep1_device =
    tiffsep_device(&spot1_procs, "tiffsep1", 1, QX_TIFF_COMPRESSION_G4, tiffsep1_print_page);

QM_DEVICE(tiffsep, qdev_tiffsep_device, st_device_tiffsep);
QM_DEVICE(tiffsep1, qdev_tiffsep1_device, st_device_tiffsep);
