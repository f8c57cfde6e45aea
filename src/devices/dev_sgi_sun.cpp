// SGI RGB (run-length encoded, one page per file) and monochrome Sun raster
// devices.
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/device_color.h"
#include "devices/raster_file.h"

// Writes a 24-bit colour page as run-length coded channel planes, and a one-bit page as plain rows
// behind a 32-byte header. For colour, sgi_print_page writes the 512-byte header, then
// sgi_write_rows leaves a gap for two tables, codes each row here and goes back to fill the tables
// from the collected lengths. A packet here is a count of 1 to 126 and a value to repeat, or 0x80
// plus a count and that many literal bytes; a 0 ends the row. Thus 1 2 3 9 9 9 becomes 83 01 02 03
// 03 09 00.
std::size_t sgi_encode_row(const byte *row, std::size_t n, byte *out)
{
    std::size_t o = 0, i = 0;
    while (i < n) {
        // The next run of three equal bytes, or the last two bytes.
        std::size_t j = i;
        while (j + 2 < n && !(row[j] == row[j + 1] && row[j] == row[j + 2]))
            ++j;
        // No triple is left, so the bytes before the last two go out as literals and the last two
        // as runs, even runs of one. Testing n >= 2 first keeps the unsigned n - 2 from wrapping
        // on a one-byte row.
        if (j + 2 >= n)
            j = n >= 2 && n - 2 > i ? n - 2 : i;
        while (i < j) {
            const std::size_t count = j - i < 126 ? j - i : 126;
            out[o++] = (byte)(0x80 + count);
            std::memcpy(out + o, row + i, count);
            o += count;
            i += count;
        }
        const byte v = row[j];
        std::size_t end = j;
        while (end < n && row[end] == v)
            ++end;
        // Long runs are split: 300 equal bytes become packets of 126, 126 and 48.
        while (i < end) {
            const std::size_t count = end - i < 126 ? end - i : 126;
            out[o++] = (byte)count;
            out[o++] = v;
            i += count;
        }
    }
    // Counts above are at least 1, so a 0 cannot be mistaken for a packet. An empty row is just
    // this byte.
    out[o++] = 0;
    return o;
}

namespace {

// Scales each 16-bit component down to b bits, rounding down, and packs red highest. At depth 24,
// b is 8 and the mask 255, so 32768 becomes 255 * 32768 / 65535 = 127.
qx_color_index sgi_map_rgb_color(qx_device *dev, const qx_color_value cv[])
{
    const int b = dev->color_info.depth / 3;
    const std::uint32_t mask = (1u << b) - 1;
    return ((qx_color_index)(mask * cv[0] / 65535) << (2 * b)) +
           ((qx_color_index)(mask * cv[1] / 65535) << b) + mask * cv[2] / 65535;
}

// Reverses the packing by scaling each field back to 16 bits: 127 becomes 127 * 65535 / 255 =
// 32639, which sgi_map_rgb_color maps to 127 again.
int sgi_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value rgb[3])
{
    const int b = dev->color_info.depth / 3;
    const std::uint32_t mask = (1u << b) - 1;
    rgb[0] = (qx_color_value)(((color >> (2 * b)) & mask) * 65535 / mask);
    rgb[1] = (qx_color_value)(((color >> b) & mask) * 65535 / mask);
    rgb[2] = (qx_color_value)((color & mask) * 65535 / mask);
    return 0;
}

int sgi_write_rows(qx_device_printer *pdev, FILE *file, byte *line, byte *chan, byte *enc,
                   std::uint32_t *lengths)
{
    const int width = pdev->width, height = pdev->height;
    const int b = pdev->color_info.depth / 3;
    const uint raster = qx_device_raster(pdev, false);
    // Row lengths are unknown until the rows are coded, so the data goes first, past the space for
    // two tables of 3 * height four-byte words. A height of 792 puts the data at 512 + 19008 =
    // 19520.
    if (std::fseek(file, 512 + 24L * height, SEEK_SET) != 0)
        qm_return_error(qm_error_ioerror);
    // The file holds whole planes, red then green then blue, so the page is read three times, once
    // per channel. Rows run from the bottom of the page upwards.
    for (int c = 0; c < 3; ++c) {
        const int shift = (2 - c) * b;
        for (int y = height - 1; y >= 0; --y) {
            const int code = qdev_prn_copy_scan_lines(pdev, y, line, raster);
            if (code < 0)
                return code;
            for (int x = 0; x < width; ++x) {
                // Fields of b bits (b = 8 here), R highest, taken from the
                // big-endian pixel.
                const std::size_t bit = (std::size_t)x * pdev->color_info.depth;
                std::uint32_t pix = 0;
                for (int k = 0; k < pdev->color_info.depth / 8; ++k)
                    pix = pix << 8 | line[bit / 8 + k];
                chan[x] = (byte)((pix >> shift) & ((1u << b) - 1));
            }
            const std::size_t n = sgi_encode_row(chan, (std::size_t)width, enc);
            const int wcode = qx_file_write(file, enc, n);
            if (wcode < 0)
                return wcode;
            // The index grows in the same order as the rows are written. The table loop depends on
            // this, because it finds each start by adding up the lengths before it.
            lengths[c * height + (height - 1 - y)] = (std::uint32_t)n;
        }
    }
    if (std::fseek(file, 512, SEEK_SET) != 0)
        qm_return_error(qm_error_ioerror);
    // Must equal the offset where the row data began, or every entry in the table would be wrong.
    std::uint32_t start = 512 + 24u * (std::uint32_t)height;
    byte word[4];
    for (int i = 0; i < 3 * height; ++i) {
        qx_put_be32(word, start);
        start += lengths[i];
        const int code = qx_file_write(file, word, 4);
        if (code < 0)
            return code;
    }
    for (int i = 0; i < 3 * height; ++i) {
        qx_put_be32(word, lengths[i]);
        const int code = qx_file_write(file, word, 4);
        if (code < 0)
            return code;
    }
    // Leave the file at its end for whatever follows.
    if (std::fseek(file, 0, SEEK_END) != 0)
        qm_return_error(qm_error_ioerror);
    return 0;
}

int sgi_print_page(qx_device_printer *pdev, FILE *file)
{
    // sgi_write_rows seeks to fixed offsets from the start of the file, so a second page in the
    // same file would overwrite the first. A later page is accepted if it opens a new file.
    if (pdev->PageCount >= 1 && !qdev_prn_file_is_new(pdev)) {
        emprintf_program_ident(pdev->memory, qm_program_name(), qm_revision_number());
        errprintf(pdev->memory,
                  "sgi rgb format only supports one page per file.\n"
                  "Please use the '%%d' OutputFile option to create one file for each page.\n");
        qm_return_error(qm_error_rangecheck);
    }
    qm_memory_t *mem = pdev->memory->non_gc_memory;
    const uint raster = qx_device_raster(pdev, false);
    const std::size_t width = (std::size_t)pdev->width;
    // Literals cost one extra byte per 126, the last two bytes can take four, and the end marker
    // one. For width 1000 that is 998 + 8 + 4 + 1 = 1011, exactly 1000 + 7 + 4.
    const std::size_t enc_size = width + width / 126 + 4;
    byte *line = qm_alloc_bytes(mem, raster, "sgi_begin_page");
    byte *header = qm_alloc_bytes(mem, 512, "sgi_begin_page");
    byte *chan = qm_alloc_bytes(mem, (uint)width, "sgi_begin_page");
    byte *enc = qm_alloc_bytes(mem, (uint)enc_size, "sgi_begin_page");
    std::uint32_t *lengths = (std::uint32_t *)qm_alloc_bytes(
        mem, (uint)(3 * (std::size_t)pdev->height * sizeof(std::uint32_t)), "sgi_print_page");
    int code = 0;
    if (line == nullptr || header == nullptr || chan == nullptr || enc == nullptr ||
        lengths == nullptr) {
        code = qm_error_here(qm_error_VMerror);
    } else {
        // Cleared first so that bytes not set below are written as zeros. The 16- and 32-bit
        // fields are stored high byte first.
        std::memset(header, 0, 512);
        qx_put_be16(header, 474);
        header[2] = 1;
        header[3] = 1;
        qx_put_be16(header + 4, 3);
        qx_put_be16(header + 6, (unsigned)pdev->width);
        qx_put_be16(header + 8, (unsigned)pdev->height);
        qx_put_be16(header + 10, 3);
        qx_put_be32(header + 16, pdev->color_info.max_color);
        std::memcpy(header + 24, "qm picture", 10);
        code = qx_file_write(file, header, 512);
        if (code >= 0)
            code = sgi_write_rows(pdev, file, line, chan, enc, lengths);
    }
    // Success and failure both end here, so each buffer that was obtained is freed even if another
    // allocation failed.
    for (byte *p : {line, header, chan, enc, (byte *)lengths})
        if (p != nullptr)
            qm_free_object(mem, p, "sgi_print_page(done)");
    return code;
}

int sunhmono_print_page(qx_device_printer *pdev, FILE *file)
{
    const uint raster = qx_device_raster(pdev, false);
    qm_memory_t *mem = pdev->memory->non_gc_memory;
    // One byte more than the raster leaves room for the pad byte.
    byte *line = qm_alloc_bytes(mem, raster + 1, "rasterfile_print_page(in)");
    if (line == nullptr)
        qm_return_error(qm_error_VMerror);
    // Rows are padded to an even size: a raster of 77 gives 78, while 76 stays 76. The header's
    // data length uses this padded size and must agree with what the loop writes.
    const uint padded = (raster + 1) & ~1u;
    byte header[32];
    const std::uint32_t words[8] = {0x59a66a95u,
                                    (std::uint32_t)pdev->width,
                                    (std::uint32_t)pdev->height,
                                    1,
                                    padded * (std::uint32_t)pdev->height,
                                    1,
                                    0,
                                    0};
    for (int i = 0; i < 8; ++i)
        qx_put_be32(header + 4 * i, words[i]);
    int code = qx_file_write(file, header, sizeof header);
    for (int y = 0; code >= 0 && y < pdev->height; ++y) {
        byte *data = nullptr;
        code = qdev_prn_get_bits(pdev, y, line, &data);
        if (code < 0)
            break;
        // qdev_prn_get_bits may point data at a buffer other than line. Copying the row keeps the
        // pad byte from being written into that buffer.
        if (data != line)
            std::memcpy(line, data, raster);
        line[raster] = 0;
        code = qx_file_write(file, line, padded);
    }
    // These three bytes follow the image and are not counted in the header's length.
    if (code >= 0)
        code = qx_file_write(file, "};\n", 3);
    qm_free_object(mem, line, "rasterfile_print_page(in)");
    return code < 0 ? code : 0;
}

constexpr qx_device_procs sgi_procs = qdev_prn_procs(sgi_map_rgb_color, sgi_map_color_rgb);
constexpr qx_device_procs sun_procs =
    qdev_prn_procs(qx_default_b_w_map_rgb_color, qx_default_b_w_map_color_rgb);

}  // namespace

// Depth 24 gives the three 8-bit fields that the mapping and row code work with, and 255 is the
// max_color stored in the file header.
constexpr qx_device_printer qdev_sgirgb_device = qx_letter_prn_device(
    sizeof(qx_device_printer), &sgi_procs, "sgirgb", qx_dci_rgb(24, 255, 256), sgi_print_page);
constexpr qx_device_printer qdev_sunhmono_device =
    qx_letter_prn_device(sizeof(qx_device_printer), &sun_procs, "sunhmono",
                         qx_dci_black_and_white(), sunhmono_print_page);

QM_DEVICE(sgirgb, qdev_sgirgb_device, st_device_printer);
QM_DEVICE(sunhmono, qdev_sunhmono_device, st_device_printer);
