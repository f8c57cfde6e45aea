// CalComp colour raster device: three 1-bit planes sent as three passes
// over the page (yellow, magenta, cyan), so the whole page is held first.
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "device/device_color.h"
#include "devices/raster_file.h"

namespace {

constexpr byte CCR_START = 0x02, CCR_EMPTY_LINE = 0x0a, CCR_NEW_PASS = 0x0c, CCR_END = 0x04,
               CCR_ESC = 0x1b;

// One scan line's three planes and the used length of each.
struct ccr_line {
    // Index of the next byte to fill, shared by the three planes because they advance together.
    unsigned current;
    // Length up to and including the last nonzero byte; 0 marks a blank line in that plane.
    unsigned used[3];  // cyan, magenta, yellow
    // Allocation labels, kept because the same label is passed again when the row is freed.
    char names[3][8];
    byte *rows[3];
    // Set once the line's rows may hold allocations; free_rb_line skips lines without it.
    bool in_use;
};

// An ink bit is set where its complementary light is below half: 4 cyan, 2 magenta, 1 yellow. Pure
// red (65535, 0, 0) gives 3, magenta plus yellow.
qx_color_index ccr_map_rgb_color(qx_device *, const qx_color_value cv[])
{
    return (cv[0] < 32768 ? 4 : 0) | (cv[1] < 32768 ? 2 : 0) | (cv[2] < 32768 ? 1 : 0);
}

int ccr_map_color_rgb(qx_device *, qx_color_index color, qx_color_value rgb[3])
{
    rgb[0] = (color & 4) ? 0 : qx_max_color_value;
    rgb[1] = (color & 2) ? 0 : qx_max_color_value;
    rgb[2] = (color & 1) ? 0 : qx_max_color_value;
    return 0;
}

// Also copes with a page abandoned midway: lines never reached have in_use false, and rows whose
// allocation failed are null. The array itself goes last, since the pointers and labels are read
// from it.
void free_rb_line(qm_memory_t *mem, ccr_line *lines, int count)
{
    for (int i = 0; i < count; ++i)
        if (lines[i].in_use)
            for (int c = 0; c < 3; ++c)
                if (lines[i].rows[c] != nullptr)
                    qm_free_object(mem, lines[i].rows[c], lines[i].names[c]);
    qm_free_object(mem, lines, "rb");
}

// Sends one plane of the whole page. A blank line costs a single byte; others are sent as ESC, K,
// a two-byte count and the data without trailing zeros.
int write_cpass(const ccr_line *lines, int count, int plane, FILE *file)
{
    for (int y = 0; y < count; ++y) {
        const unsigned n = lines[y].used[plane];
        int code;
        if (n == 0) {
            code = qx_file_putc(file, CCR_EMPTY_LINE);
        } else {
            // The count goes high byte first: 300 is sent as 1, 44.
            const byte head[4] = {CCR_ESC, 'K', (byte)(n >> 8), (byte)n};
            code = qx_file_write(file, head, 4);
            if (code >= 0)
                code = qx_file_write(file, lines[y].rows[plane], n);
        }
        if (code < 0)
            return code;
    }
    return 0;
}

int ccr_print_page(qx_device_printer *pdev, FILE *file)
{
    qm_memory_t *mem = pdev->memory->non_gc_memory;
    const uint raster = qx_device_raster(pdev, false);
    const int height = pdev->height, width = pdev->width;
    byte *line = qm_alloc_bytes(mem, raster, "qmline");
    ccr_line *lines =
        (ccr_line *)qm_alloc_bytes(mem, (uint)((std::size_t)height * sizeof(ccr_line)), "rb");
    // Either allocation may have failed alone, so the one that succeeded is released before
    // returning.
    if (line == nullptr || lines == nullptr) {
        if (line != nullptr)
            qm_free_object(mem, line, "qmline");
        if (lines != nullptr)
            qm_free_object(mem, lines, "rb");
        qm_return_error(qm_error_VMerror);
    }
    // All entries are cleared before any line is read, because free_rb_line looks at each of them
    // even if reading stops early.
    for (int y = 0; y < height; ++y) {
        ccr_line &l = lines[y];
        l = {};
        std::snprintf(l.names[0], sizeof l.names[0], "C%02x", y & 0xff);
        std::snprintf(l.names[1], sizeof l.names[1], "M%02x", y & 0xff);
        std::snprintf(l.names[2], sizeof l.names[2], "Y%02x", y & 0xff);
    }
    int code = 0;
    for (int y = 0; code >= 0 && y < height; ++y) {
        byte *data = nullptr;
        code = qdev_prn_get_bits(pdev, y, line, &data);
        if (code < 0)
            break;
        ccr_line &l = lines[y];
        // Set before the rows are allocated, so that a partial set is still freed.
        l.in_use = true;
        for (int c = 0; c < 3; ++c) {
            // Takes width bytes, although one bit per pixel fills only a width / 8 rounded up.
            l.rows[c] = qm_alloc_bytes(mem, (uint)width, l.names[c]);
            if (l.rows[c] == nullptr)
                code = qm_error_here(qm_error_VMerror);
        }
        if (code < 0)
            break;
        // Pixels are one byte each at depth 8.
        for (int x0 = 0; x0 < width; x0 += 8) {
            byte planes[3] = {0, 0, 0};
            for (int k = 0; k < 8; ++k) {
                // Pixels past the right edge count as zero, so the last byte is padded with no
                // ink. Ten pixels give two bytes, the second using only its top two bits.
                const unsigned pix = x0 + k < width ? data[x0 + k] : 0;
                planes[0] = (byte)(planes[0] << 1 | ((pix >> 2) & 1));
                planes[1] = (byte)(planes[1] << 1 | ((pix >> 1) & 1));
                planes[2] = (byte)(planes[2] << 1 | (pix & 1));
            }
            for (int c = 0; c < 3; ++c) {
                l.rows[c][l.current] = planes[c];
                // Moves only on a nonzero byte, which trims trailing blanks but keeps inner ones:
                // 80 00 01 00 gives a length of 3.
                if (planes[c] != 0)
                    l.used[c] = l.current + 1;
            }
            ++l.current;
        }
    }
    // Output starts only after the whole page was read; an earlier error leaves the file without a
    // byte of this page.
    if (code >= 0)
        code = qx_file_putc(file, CCR_START);
    // Planes go out in the order 2, 1, 0, with CCR_NEW_PASS between passes but not after the last.
    if (code >= 0)
        code = write_cpass(lines, height, 2, file);
    if (code >= 0)
        code = qx_file_putc(file, CCR_NEW_PASS);
    if (code >= 0)
        code = write_cpass(lines, height, 1, file);
    if (code >= 0)
        code = qx_file_putc(file, CCR_NEW_PASS);
    if (code >= 0)
        code = write_cpass(lines, height, 0, file);
    if (code >= 0)
        code = qx_file_putc(file, CCR_END);
    qm_free_object(mem, line, "qmline");
    free_rb_line(mem, lines, height);
    return code < 0 ? code : 0;
}

constexpr qx_device_procs ccr_procs = qdev_prn_procs(ccr_map_rgb_color, ccr_map_color_rgb);

}  // namespace

// Depth 8 although the index uses three bits: the print loop relies on one byte per pixel.
constexpr qx_device_printer qdev_ccr_device = qdev_prn_device_body(
    sizeof(qx_device_printer), &ccr_procs, "ccr", 117, 165, 300, 300, 0, 0, 0, 0,
    qx_dci_values(3, 8, 1, 1, 2, 2, QX_CINFO_POLARITY_ADDITIVE, QX_CINFO_NO_GRAY_INDEX,
                  "DeviceRGB"),
    ccr_print_page);

QM_DEVICE(ccr, qdev_ccr_device, st_device_printer);
