// PCX devices: run-length encoded images, chunky or in bit or byte planes.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "base/errors.h"
#include "base/platform.h"
#include "color/devicen_params.h"
#include "device/device_color.h"
#include "device/device_output_file.h"
#include "devices/raster_file.h"

int pcx_write_rle(const byte *from, const byte *end, int step, FILE *file)
{
    byte out[64];
    std::size_t n_out = 0;
    int code = 0;
    auto put = [&](byte b) {
        out[n_out++] = b;
        if (n_out == sizeof out) {
            if (code >= 0)
                code = qx_file_write(file, out, n_out);
            n_out = 0;
        }
    };
    while (from < end) {
        const byte d = *from;
        from += step;
        unsigned n = 1;  // equal bytes from d on
        while (from < end && *from == d) {
            ++n;
            from += step;
        }
        // Pieces of 15; the last holds d and m further copies (0 to 14).
        for (; n - 1 >= 15; n -= 15) {
            put(0xcf);
            put(d);
        }
        const unsigned m = n - 1;
        if (m > 0 || d >= 0xc0)
            put((byte)(0xc1 + m));
        put(d);
    }
    if (code >= 0)
        code = qx_file_write(file, out, n_out);
    return code;
}

namespace {

struct pcx_header {
    byte manuf = 10, version = 0, encoding = 1, bpp = 0;
    unsigned x1 = 0, y1 = 0, x2 = 0, y2 = 0, hres = 0, vres = 0;
    byte palette[48] = {};
    byte nplanes = 1;
    unsigned bpl = 0, palinfo = 0;
};

const byte pcx_ega_palette[48] = {0,   0,  0,  0,   0,  170, 0,   170, 0,  0,   170, 170,
                                  170, 0,  0,  170, 0,  170, 170, 170, 0,  170, 170, 170,
                                  85,  85, 85, 85,  85, 255, 85,  255, 85, 85,  255, 255,
                                  255, 85, 85, 255, 85, 255, 255, 255, 85, 255, 255, 255};
const byte pcx_cmyk_palette[48] = {255, 255, 255, 0,  0,  0,  255, 255, 0,  15, 15, 0,
                                   255, 0,   255, 15, 0,  15, 255, 0,   0,  15, 0,  0,
                                   0,   255, 255, 0,  15, 15, 0,   255, 0,  0,  15, 0,
                                   0,   0,   255, 0,  0,  15, 31,  31,  31, 15, 15, 15};

int write_header(const pcx_header &h, FILE *file)
{
    byte b[128] = {h.manuf, h.version, h.encoding, h.bpp};
    qx_put_le16(b + 4, h.x1);
    qx_put_le16(b + 6, h.y1);
    qx_put_le16(b + 8, h.x2);
    qx_put_le16(b + 10, h.y2);
    qx_put_le16(b + 12, h.hres);
    qx_put_le16(b + 14, h.vres);
    std::memcpy(b + 16, h.palette, 48);
    b[65] = h.nplanes;
    qx_put_le16(b + 66, h.bpl);
    qx_put_le16(b + 68, h.palinfo);
    return qx_file_write(file, b, sizeof b);
}

// What a page image is made of: its size, resolution and depth, and where
// each row comes from (row y into buffer, or a pointer to the row itself).
struct pcx_rows {
    int width, height, depth;
    unsigned raster;  // unpadded bytes per row
    float hres, vres;
    std::function<int(int y, byte *buffer, byte **row)> get;
};

pcx_rows device_rows(qx_device_printer *pdev)
{
    return {pdev->width,
            pdev->height,
            pdev->color_info.depth,
            qx_device_raster(pdev, false),
            pdev->HWResolution[0],
            pdev->HWResolution[1],
            [pdev](int y, byte *buffer, byte **row) {
                return qdev_prn_get_bits(pdev, y, buffer, row);
            }};
}

int pcx_write_rows(qm_memory_t *mem, const pcx_rows &src, FILE *file, pcx_header &h, bool planar)
{
    const unsigned raster = src.raster;
    const unsigned plane_bytes = (((unsigned)h.bpp * (unsigned)src.width + 7) / 8 + 1) & ~1u;
    const int depth = src.depth;
    if (planar && depth != 4 && depth != 24)
        qm_return_error(qm_error_rangecheck);
    byte *line = qm_alloc_bytes(mem, raster + plane_bytes, "pcx file buffer");
    if (line == nullptr)
        qm_return_error(qm_error_VMerror);
    byte *plane = line + raster;
    h.x2 = (unsigned)src.width - 1;
    h.y2 = (unsigned)src.height - 1;
    h.hres = (unsigned)src.hres;
    h.vres = (unsigned)src.vres;
    h.bpl = planar || depth == 1 ? plane_bytes : (raster + 1) & ~1u;
    int code = write_header(h, file);
    for (int y = 0; code >= 0 && y < src.height; ++y) {
        byte *row = nullptr;
        code = src.get(y, line, &row);
        if (code < 0)
            break;
        if (row == nullptr)
            row = line;
        if (!planar) {
            if (raster & 1) {  // doubled last byte makes the line even
                if (row != line)
                    std::memcpy(line, row, raster);
                line[raster] = line[raster - 1];
                row = line;
            }
            code = pcx_write_rle(row, row + ((raster + 1) & ~1u), 1, file);
        } else if (depth == 4) {
            const unsigned pixels = (unsigned)src.width;
            const unsigned used = (pixels + 7) / 8;
            for (int j = 0; code >= 0 && j < 4; ++j) {
                for (unsigned i = 0; i < used; ++i) {
                    byte b = 0;
                    for (unsigned k = 0; k < 8; ++k) {
                        const unsigned x = i * 8 + k;
                        const unsigned pix = x < pixels ? (row[x / 2] >> (x & 1 ? 0 : 4)) & 0xf : 0;
                        b = (byte)(b << 1 | ((pix >> j) & 1));
                    }
                    plane[i] = b;
                }
                for (unsigned i = used; i < plane_bytes; ++i)
                    plane[i] = plane[used - 1];
                code = pcx_write_rle(plane, plane + plane_bytes, 1, file);
            }
        } else {
            const byte *end = row + raster;
            for (int j = 0; code >= 0 && j < 3; ++j) {
                code = pcx_write_rle(row + j, end, 3, file);
                if (code >= 0 && (src.width & 1))
                    code = qx_file_putc(file, 0);
            }
        }
    }
    qm_free_object(mem, line, "pcx file buffer");
    return code < 0 ? code : 0;
}

int pcx_write_page(qx_device_printer *pdev, FILE *file, pcx_header &h, bool planar)
{
    return pcx_write_rows(pdev->memory->non_gc_memory, device_rows(pdev), file, h, planar);
}

pcx_header header(byte version, byte bpp, byte nplanes, const byte *palette, unsigned palinfo)
{
    pcx_header h;
    h.version = version;
    h.bpp = bpp;
    h.nplanes = nplanes;
    if (palette != nullptr)
        std::memcpy(h.palette, palette, 48);
    h.palinfo = palinfo;
    return h;
}

int pcxmono_print_page(qx_device_printer *pdev, FILE *file)
{
    byte palette[48] = {0, 0, 0, 255, 255, 255};
    pcx_header h = header(2, 1, 1, palette, 2);
    return pcx_write_page(pdev, file, h, false);
}

// An 8-bit image with the 256-entry palette after it.
int pcx256_write(qx_device_printer *pdev, const pcx_rows &src, FILE *file)
{
    pcx_header h = header(5, 8, 1, nullptr, pdev->color_info.num_components == 1 ? 2 : 1);
    int code = pcx_write_rows(pdev->memory->non_gc_memory, src, file, h, false);
    if (code >= 0) {
        code = qx_file_putc(file, 12);
        if (code >= 0)
            code = pc_write_palette(pdev, 256, file);
    }
    return code;
}

int pcx256_print_page(qx_device_printer *pdev, FILE *file)
{
    return pcx256_write(pdev, device_rows(pdev), file);
}

// ------------------------------------------------------------ pcx2up
//
// Two consecutive pages side by side in one 256-colour image: the odd page
// is kept in its band files (banding is forced at open), and the even page
// writes both, the odd one at x = h and the even one at x = width + 3h (h
// half an inch), rendered together into a banded pcx256 device (int)(2 *
// dpi) + 2 * width wide. A job that ends on an odd page writes it alone at
// close.

qx_device_pcx2up *pcx2up(qx_device *dev) { return static_cast<qx_device_pcx2up *>(dev); }

int sheet_width(const qx_device *dev) { return (int)(dev->HWResolution[0] * 2) + 2 * dev->width; }

// The bands span the whole sheet and are low enough that one of them fits
// in the half of the buffer that the tile cache leaves.
void pcx2up_get_space_params(const qx_device_printer *pdev, qdev_prn_space_params *space)
{
    const int width = sheet_width(pdev);
    space->band.BandWidth = width;
    if (space->band.BandHeight <= 0) {
        const long room = (long)pdev->space_params.BufferSpace / 2 - 1024;
        const long per_line = (long)width + 16;
        space->band.BandHeight =
            (int)std::clamp<long>(room / per_line, 1, std::max(1, pdev->height));
    }
}

// Drops the kept odd page; its band files go unless printing took them.
void pcx2up_forget(qx_device_pcx2up *dev)
{
    if (dev->have_odd_page)
        qdev_prn_release_page(dev, &dev->odd_page);
    dev->have_odd_page = false;
}

// The sheet device prints into pcx2up's file, whose owner reports a failed
// write and counts the page.
int pcx2up_sheet_output_page(qx_device *dev, int num_copies, int flush)
{
    qx_device_printer *pdev = static_cast<qx_device_printer *>(dev);
    const int code = pdev->printer_procs.print_page_copies(pdev, pdev->file, num_copies);
    const int end_code = qx_band_storage(dev->memory)->finish_page(dev, flush != 0);
    return code < 0 ? code : end_code;
}

// Writes the kept odd page and, unless null, the even one beside it onto a
// white sheet. The even page's band files go whatever happens, the odd
// page's when it is forgotten.
int pcx2up_write_pair(qx_device_pcx2up *dev, qx_saved_page *even, FILE *file)
{
    const int h = (int)(dev->HWResolution[0] * 0.5f);
    qx_device *rdev = nullptr;
    int code = qm_copydevice(&rdev, &qdev_pcx256_device, dev->memory);
    if (code < 0) {
        qdev_prn_release_page(dev, even);
        return code;
    }
    qx_device_printer *render = static_cast<qx_device_printer *>(rdev);
    // A device of the same name and colours, as wide as the sheet, whose
    // band buffer takes the saved pages' bands.
    render->dname = dev->dname;
    render->color_info = dev->color_info;
    qx_device_set_resolution(rdev, dev->HWResolution[0], dev->HWResolution[1]);
    qx_device_set_width_height(rdev, sheet_width(dev), dev->height);
    render->space_params = dev->space_params;
    render->space_params.banding_type = QX_BANDING_ALWAYS;
    render->space_params.BufferSpace = dev->buffer_space;
    render->space_params.band = dev->odd_page.info.band_params;
    render->space_params.band.BandBufferSpace = dev->buffer_space;
    render->OpenOutputFile = false;
    render->fname[0] = 0;
    code = qm_opendevice(rdev);
    if (code >= 0) {
        const qx_placed_page pages[2] = {{&dev->odd_page, {h, 0}}, {even, {dev->width + 3 * h, 0}}};
        render->file = file;
        rdev->procs.output_page = pcx2up_sheet_output_page;
        code = qdev_prn_render_pages(render, pages, even != nullptr ? 2 : 1);
        render->file = nullptr;
        qm_closedevice(rdev);
    }
    // The sheet may have been refused (another buffer size since the odd
    // page was kept) before it took the pages.
    qdev_prn_release_page(dev, even);
    qx_device_retain(rdev, false);
    return code;
}

int pcx2up_open(qx_device *dev)
{
    qx_device_pcx2up *pdev = pcx2up(dev);
    pcx2up_forget(pdev);
    pdev->space_params.banding_type = QX_BANDING_ALWAYS;
    return qdev_prn_open(dev);
}

// Keeps the page just recorded as the odd page.
int pcx2up_keep(qx_device_pcx2up *dev, int num_copies)
{
    const int code = qdev_prn_save_page(dev, &dev->odd_page, num_copies);
    if (code >= 0)
        dev->have_odd_page = true;
    return code;
}

// An odd page is kept without opening the output file, so that a file
// per page (%d) is made only for the pages that write an image.
int pcx2up_output_page(qx_device *dev, int num_copies, int flush)
{
    qx_device_pcx2up *pdev = pcx2up(dev);
    if (pdev->have_odd_page || num_copies <= 0 || !flush)
        return qdev_prn_output_page(dev, num_copies, flush);
    const int code = pcx2up_keep(pdev, num_copies);
    return code < 0 ? code : qx_finish_output_page(dev, num_copies, flush);
}

int pcx2up_print_page(qx_device_printer *pdev, FILE *file)
{
    qx_device_pcx2up *dev = pcx2up(pdev);
    if (!dev->have_odd_page)
        return pcx2up_keep(dev, 1);
    qx_saved_page even{};
    int code = qdev_prn_save_page(pdev, &even, 1);
    if (code >= 0)
        code = pcx2up_write_pair(dev, &even, file);
    pcx2up_forget(dev);
    return code;
}

int pcx2up_close(qx_device *dev)
{
    qx_device_pcx2up *pdev = pcx2up(dev);
    int code = 0;
    if (pdev->have_odd_page) {
        // The file is the one of the odd page's number.
        --pdev->PageCount;
        code = qdev_prn_open_printer(dev, true);
        ++pdev->PageCount;
        if (code >= 0)
            code = pcx2up_write_pair(pdev, nullptr, pdev->file);
        if (code >= 0 && std::fflush(pdev->file) != 0)
            code = qx_note_error(qm_error_ioerror, __FILE__, __LINE__);
        // A refused sheet leaves no file of its own behind, as a refused
        // page does.
        if (code >= 0)
            qx_output_file_page_done(pdev->file);
        else if (pdev->file != nullptr)
            qx_output_file_write_failed(pdev->file);
    }
    pcx2up_forget(pdev);
    const int close_code = qdev_prn_close(dev);
    return code < 0 ? code : close_code;
}

constexpr qx_device_procs pcx2up_table()
{
    qx_device_procs p = qdev_prn_procs(pc_8bit_map_rgb_color, pc_8bit_map_color_rgb);
    p.open_device = pcx2up_open;
    p.close_device = pcx2up_close;
    p.output_page = pcx2up_output_page;
    return p;
}
constexpr qx_device_procs pcx2up_procs = pcx2up_table();

constexpr qx_device_pcx2up pcx2up_device()
{
    qx_device_pcx2up d{};
    static_cast<qx_device_printer &>(d) = qx_letter_prn_device(
        sizeof(qx_device_pcx2up), &pcx2up_procs, "pcx2up", qx_dci_rgb(8, 5, 6), pcx2up_print_page);
    d.stype = &st_device_pcx2up;
    d.printer_procs.get_space_params = pcx2up_get_space_params;
    return d;
}

int pcx16_print_page(qx_device_printer *pdev, FILE *file)
{
    pcx_header h = header(2, 1, 4, pcx_ega_palette, 0);
    return pcx_write_page(pdev, file, h, true);
}

int pcx24b_print_page(qx_device_printer *pdev, FILE *file)
{
    pcx_header h = header(5, 8, 3, nullptr, 1);
    return pcx_write_page(pdev, file, h, true);
}

int pcxcmyk_print_page(qx_device_printer *pdev, FILE *file)
{
    pcx_header h = header(2, 4, 1, pcx_cmyk_palette, 0);
    return pcx_write_page(pdev, file, h, false);
}

constexpr qx_device_procs pcxmono_procs =
    qdev_prn_procs(qx_default_w_b_map_rgb_color, qx_default_w_b_map_color_rgb);
constexpr qx_device_procs pcxgray_procs =
    qdev_prn_procs(qx_default_gray_map_rgb_color, qx_default_gray_map_color_rgb);
constexpr qx_device_procs pcx16_procs =
    qdev_prn_procs(pc_4bit_map_rgb_color, pc_4bit_map_color_rgb);
constexpr qx_device_procs pcx256_procs =
    qdev_prn_procs(pc_8bit_map_rgb_color, pc_8bit_map_color_rgb);
constexpr qx_device_procs pcx24b_procs =
    qdev_prn_procs(qx_default_rgb_map_rgb_color, qx_default_rgb_map_color_rgb);
constexpr qx_device_procs pcxcmyk_procs =
    qx_cmyk_prn_procs(cmyk_1bit_map_cmyk_color, cmyk_1bit_map_color_rgb);

}  // namespace

constexpr qx_device_printer qdev_pcxmono_device =
    qx_letter_prn_device(&pcxmono_procs, "pcxmono", qx_dci_black_and_white(), pcxmono_print_page);
constexpr qx_device_printer qdev_pcxgray_device =
    qx_letter_prn_device(&pcxgray_procs, "pcxgray", qx_dci_gray(8), pcx256_print_page);
constexpr qx_device_printer qdev_pcx16_device =
    qx_letter_prn_device(&pcx16_procs, "pcx16", qx_dci_rgb(4, 1, 2), pcx16_print_page);
constexpr qx_device_printer qdev_pcx256_device =
    qx_letter_prn_device(&pcx256_procs, "pcx256", qx_dci_rgb(8, 5, 6), pcx256_print_page);
constexpr qx_device_printer qdev_pcx24b_device =
    qx_letter_prn_device(&pcx24b_procs, "pcx24b",
                         qx_dci_values(3, 24, 255, 255, 256, 256, QX_CINFO_POLARITY_ADDITIVE,
                                       QX_CINFO_NO_GRAY_INDEX, "DeviceRGB"),
                         pcx24b_print_page);
constexpr qx_device_printer qdev_pcxcmyk_device =
    qx_letter_prn_device(&pcxcmyk_procs, "pcxcmyk", qx_dci_cmyk(4, 1, 2), pcxcmyk_print_page);

const qm_memory_struct_type_t st_device_pcx2up = {
    sizeof(qx_device_pcx2up), "qx_device_pcx2up", nullptr, nullptr, qdev_prn_enum_ptrs,
    qdev_prn_reloc_ptrs,      qx_device_finalize, nullptr};
constexpr qx_device_pcx2up qdev_pcx2up_device = pcx2up_device();

int devn_pcx_write_rle(const byte *from, const byte *end, int step, FILE *file)
{
    return pcx_write_rle(from, end, step, file);
}

int devn_write_pcx_file(qx_device *dev, const char *filename, int ncomp, int bpc, int linesize,
                        long offset)
{
    // A line must hold the width's pixels.
    const long need = ((long)dev->width * bpc_to_depth(ncomp, bpc) + 7) / 8;
    if (linesize <= 0 || linesize < need || dev->width <= 0 || dev->height <= 0 ||
        dev->memory == nullptr)
        qm_return_error(qm_error_rangecheck);
    FILE *in = qp_fopen(filename, "rb");
    if (in == nullptr)
        qm_return_error(qm_error_invalidfileaccess);
    char outname[QX_OUTPUT_FILE_NAME_SIZE + 8];
    const int n = std::snprintf(outname, sizeof outname, "%s.pcx", filename);
    FILE *out = n > 0 && (size_t)n < sizeof outname ? qp_fopen(outname, "wb") : nullptr;
    if (out == nullptr || (offset > 0 && std::fseek(in, offset, SEEK_SET) != 0)) {
        if (out != nullptr)
            std::fclose(out);
        std::fclose(in);
        qm_return_error(qm_error_invalidfileaccess);
    }
    pcx_header h = header(0, (byte)bpc, (byte)ncomp, nullptr, 0);
    bool planar = true, gray_palette = false;
    if (ncomp == 4 && bpc == 1) {
        h = header(2, 4, 1, pcx_cmyk_palette, 0);
        planar = false;
    } else if (ncomp == 1 && bpc == 1) {
        const byte black_white[48] = {0, 0, 0, 255, 255, 255};
        h = header(2, 1, 1, black_white, 2);
        planar = false;
    } else if (ncomp == 1 && bpc == 8) {
        h = header(5, 8, 1, nullptr, 2);
        planar = false;
        gray_palette = true;
    } else if (ncomp == 1 && bpc == 4) {
        h = header(2, 4, 1, pcx_ega_palette, 0);
    } else if (ncomp == 3 && bpc == 8) {
        h = header(5, 8, 3, nullptr, 1);
    }
    // The raw lines, each read whole: a short read is an error rather than
    // old bytes in the image.
    pcx_rows src{dev->width,
                 dev->height,
                 bpc_to_depth(ncomp, bpc),
                 (unsigned)linesize,
                 dev->HWResolution[0],
                 dev->HWResolution[1],
                 nullptr};
    src.get = [&](int, byte *buffer, byte **row) {
        if (std::fread(buffer, 1, (size_t)linesize, in) != (size_t)linesize)
            qm_return_error(qm_error_ioerror);
        *row = buffer;
        return 0;
    };
    int code = pcx_write_rows(dev->memory->non_gc_memory, src, out, h, planar);
    if (code >= 0 && gray_palette) {
        byte palette[1 + 768];
        palette[0] = 12;
        for (int i = 0; i < 256; ++i)
            palette[1 + 3 * i] = palette[2 + 3 * i] = palette[3 + 3 * i] = (byte)i;
        code = qx_file_write(out, palette, sizeof palette);
    }
    std::fclose(in);
    if (std::fclose(out) != 0 && code >= 0)
        code = qx_note_error(qm_error_ioerror, __FILE__, __LINE__);
    return code;
}

QM_DEVICE(pcxmono, qdev_pcxmono_device, st_device_printer);
QM_DEVICE(pcxgray, qdev_pcxgray_device, st_device_printer);
QM_DEVICE(pcx16, qdev_pcx16_device, st_device_printer);
QM_DEVICE(pcx256, qdev_pcx256_device, st_device_printer);
QM_DEVICE(pcx24b, qdev_pcx24b_device, st_device_printer);
QM_DEVICE(pcxcmyk, qdev_pcxcmyk_device, st_device_printer);
QM_DEVICE(pcx2up, qdev_pcx2up_device, st_device_pcx2up);
