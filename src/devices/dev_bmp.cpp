// BMP devices: uncompressed Windows bitmaps, rows bottom-up, each padded to
// four bytes; the separation devices write one image per CMYK colorant.
#include <cstring>

#include "base/errors.h"
#include "device/device_color.h"
#include "devices/raster_file.h"

namespace {

// The file and information headers, then the palette (depth <= 8): 4 bytes
// of B, G, R, 0 per entry.
int write_bmp_depth_header(qx_device_printer *pdev, FILE *file, int depth, const byte *palette,
                           unsigned raster)
{
    // Four bytes per entry for 2^depth entries: depth 1 gives 8 bytes, depth 8 gives 1024. Deeper
    // pixels hold their colour directly, so the size is 0 and the palette argument is never read.
    const unsigned palette_bytes = depth <= 8 ? 4u << depth : 0;
    // Rounds up to a multiple of four, as BMP rows require: a raster of 107 bytes becomes 108. The
    // print functions compute the same value for the rows they write; the two must stay equal or
    // the sizes below are wrong.
    const std::uint32_t row = (raster + 3) & ~3u;
    const std::uint32_t image = row * (std::uint32_t)pdev->height;
    // The bytes not set below stay zero, and the format gives that a meaning: compression 0 is
    // uncompressed, and a colour count of 0 means the full 2^depth palette.
    byte h[54] = {'B', 'M'};
    qx_put_le32(h + 2, 54 + palette_bytes + image);
    // Offset of the first pixel byte, past headers and palette: 54 + 1024 = 1078 at depth 8.
    qx_put_le32(h + 10, 54 + palette_bytes);
    qx_put_le32(h + 14, 40);
    qx_put_le32(h + 18, (std::uint32_t)pdev->width);
    // A positive height declares the rows bottom-up, so the callers have to send the last scan
    // line first.
    qx_put_le32(h + 22, (std::uint32_t)pdev->height);
    qx_put_le16(h + 26, 1);
    qx_put_le16(h + 28, (unsigned)depth);
    qx_put_le32(h + 34, image);
    qx_put_le32(h + 38, qx_pixels_per_metre(pdev->HWResolution[0], true));
    qx_put_le32(h + 42, qx_pixels_per_metre(pdev->HWResolution[1], true));
    int code = qx_file_write(file, h, sizeof h);
    if (code >= 0 && palette_bytes != 0)
        code = qx_file_write(file, palette, palette_bytes);
    return code;
}

// Builds the palette by asking the device's own map_color_rgb about each index, so the file's
// colours follow whatever mapping the device was given. Above depth 8 the array stays zero and is
// not written.
int write_bmp_header(qx_device_printer *pdev, FILE *file)
{
    const int depth = pdev->color_info.depth;
    byte palette[4 * 256] = {};
    if (depth <= 8) {
        for (unsigned i = 0; i < (1u << depth); ++i) {
            qx_color_value rgb[3];
            pdev->procs.map_color_rgb(pdev, i, rgb);
            // Colour values are 16 bits wide; the high byte is kept, and blue goes first.
            palette[4 * i] = (byte)(rgb[2] >> 8);
            palette[4 * i + 1] = (byte)(rgb[1] >> 8);
            palette[4 * i + 2] = (byte)(rgb[0] >> 8);
        }
    }
    return write_bmp_depth_header(pdev, file, depth, palette, qx_device_raster(pdev, false));
}

// A gray palette for one colorant: no ink white, full ink black.
int write_bmp_separated_header(qx_device_printer *pdev, FILE *file)
{
    // The four colorants share the pixel equally: depth 32 gives 8 bits per plane, depth 4 gives
    // 1.
    const int plane_depth = pdev->color_info.depth / 4;
    const unsigned n = 1u << plane_depth;
    byte palette[4 * 256] = {};
    for (unsigned i = 0; i < n; ++i) {
        // Index 0 is 255 and index n - 1 is 0. With one bit, n is 2 and the entries are 255 and 0;
        // with eight bits, entry i is 255 - i. The plane depth must be at least 1, or n - 1 would
        // be zero.
        const byte gray = (byte)(255 - i * 255 / (n - 1));
        palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = gray;
    }
    // Bits rounded up to whole bytes: 850 one-bit pixels take 857 / 8 = 107 bytes. It must match
    // the raster in bmp_cmyk_print_page.
    const unsigned raster = ((unsigned)plane_depth * (unsigned)pdev->width + 7) / 8;
    return write_bmp_depth_header(pdev, file, plane_depth, palette, raster);
}

qm_memory_t *buffer_memory(qx_device_printer *pdev) { return pdev->memory->non_gc_memory; }

// Writes one image holding whole pixels. The buffer has the padded row size, but only raster bytes
// are filled per line, so the padding keeps the zeros set once before the loop.
int bmp_print_page(qx_device_printer *pdev, FILE *file)
{
    const unsigned raster = qx_device_raster(pdev, false);
    const unsigned row = (raster + 3) & ~3u;
    qm_memory_t *mem = buffer_memory(pdev);
    byte *buf = qm_alloc_bytes(mem, row, "bmp file buffer");
    if (buf == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memset(buf, 0, row);
    int code = write_bmp_header(pdev, file);
    // Runs from the last line to the first to match the positive height in the header; the first
    // negative code ends the loop, and the buffer is still freed after it.
    for (int y = pdev->height - 1; code >= 0 && y >= 0; --y) {
        code = qdev_prn_copy_scan_lines(pdev, y, buf, raster);
        if (code >= 0)
            code = qx_file_write(file, buf, row);
    }
    qm_free_object(mem, buf, "bmp file buffer");
    return code < 0 ? code : 0;
}

// Writes four complete BMP images one after another into the same file, for planes 0 to 3, each
// with its own headers and gray palette. The size in each header covers that image alone. The page
// is read again from the bottom for each plane.
int bmp_cmyk_print_page(qx_device_printer *pdev, FILE *file)
{
    const int plane_depth = pdev->color_info.depth / 4;
    const unsigned raster = ((unsigned)plane_depth * (unsigned)pdev->width + 7) / 8;
    const unsigned row = (raster + 3) & ~3u;
    qm_memory_t *mem = buffer_memory(pdev);
    byte *buf = qm_alloc_bytes(mem, row, "bmp file buffer");
    if (buf == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memset(buf, 0, row);
    int code = 0;
    for (int plane = 0; code >= 0 && plane < 4; ++plane) {
        code = write_bmp_separated_header(pdev, file);
        // Selects the single colorant that qdev_prn_get_lines is to deliver, so it has to be set
        // up before the row loop of each plane.
        qx_render_plane_t render_plane;
        if (code >= 0)
            code = qx_render_plane_init(&render_plane, pdev, plane);
        for (int y = pdev->height - 1; code >= 0 && y >= 0; --y) {
            byte *data = nullptr;
            uint actual_raster = 0;
            code = qdev_prn_get_lines(pdev, y, 1, buf, row, &data, &actual_raster, &render_plane);
            if (code < 0)
                break;
            // The data may have been delivered elsewhere; its padding is ours.
            if (data != buf)
                std::memcpy(buf, data, raster);
            // Writes from buf and not from data, because row can exceed the raster bytes that were
            // copied.
            code = qx_file_write(file, buf, row);
        }
    }
    qm_free_object(mem, buf, "bmp file buffer");
    return code < 0 ? code : 0;
}

}  // namespace

// Puts red in the low byte and blue in the high one, so a pixel stored high byte first reads B, G,
// R, the order a 24-bit BMP needs. Pure red gives 0x0000ff.
qx_color_index bmp_map_16m_rgb_color(qx_device *, const qx_color_value cv[])
{
    return (qx_color_index)(cv[0] >> 8) | (qx_color_index)(cv[1] >> 8) << 8 |
           (qx_color_index)(cv[2] >> 8) << 16;
}

// Inverse of bmp_map_16m_rgb_color. Multiplying by 257 repeats the byte in both halves, so 0xff
// becomes 65535 and 0x80 becomes 0x8080; shifting right by 8 gives the same byte back.
int bmp_map_16m_color_rgb(qx_device *, qx_color_index color, qx_color_value rgb[3])
{
    rgb[0] = (qx_color_value)((color & 0xff) * 257);
    rgb[1] = (qx_color_value)(((color >> 8) & 0xff) * 257);
    rgb[2] = (qx_color_value)(((color >> 16) & 0xff) * 257);
    return 0;
}

namespace {

constexpr qx_device_procs bmpmono_procs =
    qdev_prn_procs(qx_default_b_w_map_rgb_color, qx_default_b_w_map_color_rgb);
constexpr qx_device_procs bmpgray_procs =
    qdev_prn_procs(qx_default_gray_map_rgb_color, qx_default_gray_map_color_rgb);
constexpr qx_device_procs bmpsep1_procs =
    qx_cmyk_prn_procs(cmyk_1bit_map_cmyk_color, cmyk_1bit_map_color_rgb);
constexpr qx_device_procs bmpsep8_procs =
    qx_cmyk_prn_procs(cmyk_8bit_map_cmyk_color, cmyk_8bit_map_color_rgb);
constexpr qx_device_procs bmp16_procs =
    qdev_prn_procs(pc_4bit_map_rgb_color, pc_4bit_map_color_rgb);
constexpr qx_device_procs bmp256_procs =
    qdev_prn_procs(pc_8bit_map_rgb_color, pc_8bit_map_color_rgb);
constexpr qx_device_procs bmp16m_procs =
    qdev_prn_procs(bmp_map_16m_rgb_color, bmp_map_16m_color_rgb);

}  // namespace

constexpr qx_device_printer qdev_bmpmono_device =
    qx_letter_prn_device(&bmpmono_procs, "bmpmono", qx_dci_black_and_white(), bmp_print_page);
constexpr qx_device_printer qdev_bmpgray_device =
    qx_letter_prn_device(&bmpgray_procs, "bmpgray", qx_dci_gray(8), bmp_print_page);
// Depth 4 leaves one bit per colorant once the print function divides it by 4.
constexpr qx_device_printer qdev_bmpsep1_device =
    qx_letter_prn_device(&bmpsep1_procs, "bmpsep1", qx_dci_cmyk(4, 1, 2), bmp_cmyk_print_page);
constexpr qx_device_printer qdev_bmpsep8_device =
    qx_letter_prn_device(&bmpsep8_procs, "bmpsep8", qx_dci_cmyk(32, 255, 256), bmp_cmyk_print_page);
constexpr qx_device_printer qdev_bmp16_device =
    qx_letter_prn_device(&bmp16_procs, "bmp16", qx_dci_rgb(4, 1, 2), bmp_print_page);
constexpr qx_device_printer qdev_bmp256_device =
    qx_letter_prn_device(&bmp256_procs, "bmp256", qx_dci_rgb(8, 5, 6), bmp_print_page);
constexpr qx_device_printer qdev_bmp16m_device =
    qx_letter_prn_device(&bmp16m_procs, "bmp16m",
                         qx_dci_values(3, 24, 0, 255, 1, 256, QX_CINFO_POLARITY_ADDITIVE,
                                       QX_CINFO_NO_GRAY_INDEX, "DeviceRGB"),
                         bmp_print_page);
// Shares its CMYK mapping with bmpsep8 but prints through bmp_print_page, so the page becomes a
// single image of 32-bit CMYK pixels with no palette, not four separations.
constexpr qx_device_printer qdev_bmp32b_device =
    qx_letter_prn_device(&bmpsep8_procs, "bmp32b", qx_dci_cmyk(32, 255, 256), bmp_print_page);

QM_DEVICE(bmpmono, qdev_bmpmono_device, st_device_printer);
QM_DEVICE(bmpgray, qdev_bmpgray_device, st_device_printer);
QM_DEVICE(bmpsep1, qdev_bmpsep1_device, st_device_printer);
QM_DEVICE(bmpsep8, qdev_bmpsep8_device, st_device_printer);
QM_DEVICE(bmp16, qdev_bmp16_device, st_device_printer);
QM_DEVICE(bmp256, qdev_bmp256_device, st_device_printer);
QM_DEVICE(bmp16m, qdev_bmp16m_device, st_device_printer);
QM_DEVICE(bmp32b, qdev_bmp32b_device, st_device_printer);
