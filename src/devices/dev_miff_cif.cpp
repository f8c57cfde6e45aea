// miff24: 24-bit RGB MIFF images, run-length coded; cif: a CIF layout with
// one box per horizontal run of black pixels.
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/device_color.h"
#include "devices/raster_file.h"

namespace {

// Each packet in the output is three colour bytes followed by a count of further equal pixels, so
// one packet covers 1 to 256 pixels. Packets are built afresh for each row, so no run crosses a
// row boundary. A failed read or write ends the loop, and the line buffer is freed on the way out.
int miff24_print_page(qx_device_printer *pdev, FILE *file)
{
    const uint raster = qx_device_raster(pdev, false);
    const int width = pdev->width;
    qm_memory_t *mem = pdev->memory->non_gc_memory;
    byte *line = qm_alloc_bytes(mem, raster, "miff line buffer");
    if (line == nullptr)
        qm_return_error(qm_error_VMerror);
    char head[160];
    std::snprintf(head, sizeof head,
                  "id=ImageMagick\nclass=DirectClass\ncolumns=%d\n"
                  "compression=RunlengthEncoded\nrows=%d\n:\n",
                  width, pdev->height);
    int code = qx_file_write(file, head, std::strlen(head));
    std::vector<byte> out;
    for (int y = 0; code >= 0 && y < pdev->height; ++y) {
        byte *row = nullptr;
        code = qdev_prn_get_bits(pdev, y, line, &row);
        if (code < 0)
            break;
        out.clear();
        for (int x = 0; x < width;) {
            const byte *p = row + 3 * (std::size_t)x;
            int count = 0;
            // The bound is tested before the comparison, so no pixel beyond the row's width is
            // read. 300 equal pixels stop first at count 255, covering 256 of them, and the next
            // packet takes the other 44 with count 43.
            while (count < 255 && x + count + 1 < width &&
                   std::memcmp(p, p + 3 * (std::size_t)(count + 1), 3) == 0)
                ++count;
            out.insert(out.end(), p, p + 3);
            out.push_back((byte)count);
            x += count + 1;
        }
        code = qx_file_write(file, out.data(), out.size());
    }
    qm_free_object(mem, line, "miff line buffer");
    return code < 0 ? code : 0;
}

// Pixels become squares of 4 by 4 units, and each horizontal run of set bits becomes one box
// statement. All the boxes lie inside a single symbol definition, opened before the rows and
// closed and called after them.
int cif_print_page(qx_device_printer *pdev, FILE *file)
{
    const uint raster = qx_device_raster(pdev, false);
    const int width = pdev->width, height = pdev->height;
    qm_memory_t *mem = pdev->memory->non_gc_memory;
    byte *line = qm_alloc_bytes(mem, raster, "cif_print_page(in)");
    if (line == nullptr)
        qm_return_error(qm_error_VMerror);
    // The symbol name: OutputFile up to its first dot.
    std::string symbol(pdev->fname);
    const std::size_t dot = symbol.find('.');
    if (dot != std::string::npos)
        symbol.resize(dot);
    std::string text = "DS1 25 1;\n9 " + symbol + ";\nLCP;\n";
    int code = qx_file_write(file, text.data(), text.size());
    char box[64];
    for (int y = 0; code >= 0 && y < height; ++y) {
        byte *row = nullptr;
        code = qdev_prn_get_bits(pdev, y, line, &row);
        if (code < 0)
            break;
        text.clear();
        for (int x = 0; x < width;) {
            // The leftmost pixel is the top bit of its byte: x = 10 tests mask 0x20 in byte 1.
            if (!(row[x >> 3] & (0x80 >> (x & 7)))) {
                ++x;
                continue;
            }
            int n = 0;
            // Checking the width first keeps padding bits at the end of the row out of a run.
            while (x + n < width && (row[(x + n) >> 3] & (0x80 >> ((x + n) & 7))))
                ++n;
            // A box is given by length, height and centre. A run of 5 pixels at x = 3 spans units
            // 12 to 32, which gives length 20 and centre 22. The row is subtracted from the height
            // because y grows upwards in the layout: in a page 100 rows high, row 0 is centred at
            // 400 and row 99 at 4.
            std::snprintf(box, sizeof box, "B%d 4 %d %d;\n", 4 * n, 4 * x + 2 * n,
                          4 * (height - y));
            text += box;
            x += n;
        }
        code = qx_file_write(file, text.data(), text.size());
    }
    // The closing text is exactly 10 bytes long; the count has to change with the string.
    if (code >= 0)
        code = qx_file_write(file, "DF;\nC1;\nE\n", 10);
    qm_free_object(mem, line, "cif_print_page(in)");
    return code < 0 ? code : 0;
}

constexpr qx_device_procs miff24_procs =
    qdev_prn_procs(qx_default_rgb_map_rgb_color, qx_default_rgb_map_color_rgb);
constexpr qx_device_procs cif_procs =
    qdev_prn_procs(qx_default_b_w_map_rgb_color, qx_default_b_w_map_color_rgb);

}  // namespace

constexpr qx_device_printer qdev_miff24_device =
    qx_letter_prn_device(&miff24_procs, "miff24",
                         qx_dci_values(3, 24, 0, 255, 1, 256, QX_CINFO_POLARITY_ADDITIVE,
                                       QX_CINFO_NO_GRAY_INDEX, "DeviceRGB"),
                         miff24_print_page);
constexpr qx_device_printer qdev_cif_device =
    qx_letter_prn_device(&cif_procs, "cif", qx_dci_black_and_white(), cif_print_page);

QM_DEVICE(miff24, qdev_miff24_device, st_device_printer);
QM_DEVICE(cif, qdev_cif_device, st_device_printer);
