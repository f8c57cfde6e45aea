// mag16 and mag256: MAG ("MAKI02") images. Each 2-byte unit of a row is
// either copied from one of 15 earlier positions (a 4-bit code) or stored as
// pixel data; the rows' code bytes are coded again against the row above
// (flag A marks the bytes that changed, flag B holds them XORed).
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/device_color.h"
#include "devices/raster_file.h"

namespace {

// The farthest copy source is 16 rows up, so the ring needs those 16 rows plus the current one.
// With 16 slots, row y would overwrite row y - 16 just before it is compared.
constexpr int MAG_HISTORY = 17;

// dx in units to the left, dy rows up, by code.
constexpr int mag_dx[16] = {0, 1, 2, 4, 0, 1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0};
// Read together with mag_dx: code 10 is one unit left and four rows up, code 3 four units left in
// the same row. Code 0 means that no source was found, and its entry is not tried.
constexpr int mag_dy[16] = {0, 0, 0, 0, 1, 1, 2, 2, 2, 4, 4, 4, 8, 8, 8, 16};
// The order in which the positions are tried.
constexpr int mag_order[15] = {1, 4, 5, 6, 7, 9, 10, 2, 8, 11, 12, 13, 14, 3, 15};

// Filled by the MAG_COUNT pass, because the header states these byte counts before the data itself
// is written.
struct mag_sizes {
    std::uint32_t flag_b = 0, pixels = 0;
};

// What a pass does with each row's codes.
enum mag_pass { MAG_COUNT, MAG_FLAG_A, MAG_FLAG_B, MAG_PIXELS };

// Tells the devices apart by their colour info, 1 for mag16 and 3 for mag256, so changing those
// values changes the file layout.
bool mag_is_16(const qx_device_printer *pdev) { return pdev->color_info.max_color == 1; }

// Runs one pass over the page: rows are read again, coded and, per pass,
// counted or written.
int mag_pass_over_page(qx_device_printer *pdev, FILE *file, mag_pass pass, mag_sizes *sizes,
                       std::vector<byte> &raster_row, std::vector<std::vector<byte>> &rows,
                       std::vector<byte> &flags, std::vector<byte> &prev_flags,
                       std::vector<byte> &out)
{
    const bool four_bit = mag_is_16(pdev);
    const int width = pdev->width, height = pdev->height;
    const std::size_t row_bytes = four_bit ? (std::size_t)width / 2 : (std::size_t)width;
    // F is the number of flag bytes in a row. One flag byte holds two 4-bit codes, thus two units
    // or 4 bytes of pixels: a mag16 row of 640 pixels has 320 bytes, 160 units and 80 flag bytes.
    // The divisions are exact because the open procedures round the width up.
    const std::size_t F = four_bit ? (std::size_t)width / 8 : (std::size_t)width / 4;
    const uint raster = qx_device_raster(pdev, false);
    // Each pass starts with an all-zero row above the first one. Without this the codes left by
    // the previous pass would change the XOR results, and the passes would disagree with the
    // counts in the header.
    std::fill(prev_flags.begin(), prev_flags.end(), 0);
    // Flag A bits run on from row to row without alignment, so the accumulator lives outside the
    // row loop.
    int flag_a_acc = 0, flag_a_bits = 0;
    for (int y = 0; y < height; ++y) {
        const int code = qdev_prn_copy_scan_lines(pdev, y, raster_row.data(), raster);
        if (code < 0)
            return code;
        byte *row = rows[(std::size_t)y % MAG_HISTORY].data();
        if (four_bit) {
            // Two one-byte pixels are packed into one byte, the left one in the high half: 1 and 2
            // give 0x12.
            for (std::size_t i = 0; i < row_bytes; ++i)
                row[i] = (byte)(raster_row[2 * i] << 4 | (raster_row[2 * i + 1] & 15));
        } else {
            std::memcpy(row, raster_row.data(), row_bytes);
        }
        out.clear();
        std::fill(flags.begin(), flags.end(), 0);
        for (std::size_t x = 0, unit = 0; x < row_bytes; x += 2, ++unit) {
            int found = 0;
            for (int c : mag_order) {
                const std::size_t dx = 2 * (std::size_t)mag_dx[c];
                // Skips sources above or left of the image. This also keeps the unsigned offset
                // from wrapping, and keeps rows left in the ring by an earlier pass from being
                // used near the top.
                if (y < mag_dy[c] || x < dx)
                    continue;
                const byte *src = rows[(std::size_t)(y - mag_dy[c]) % MAG_HISTORY].data() + x - dx;
                // The first match in mag_order wins, so the order decides which code is written
                // when several sources fit.
                if (src[0] == row[x] && src[1] == row[x + 1]) {
                    found = c;
                    break;
                }
            }
            if (found == 0 && pass == MAG_PIXELS) {
                out.push_back(row[x]);
                out.push_back(row[x + 1]);
            }
            if (found == 0 && pass == MAG_COUNT)
                sizes->pixels += 2;
            // The even unit takes the high half: codes 4 and 1 become 0x41.
            if (unit / 2 < F)
                flags[unit / 2] |= (byte)(unit % 2 == 0 ? found << 4 : found);
        }
        for (std::size_t i = 0; i < F; ++i) {
            // A flag byte equal to the one above gives 0, which costs one 0 bit in flag A and
            // nothing in flag B. Otherwise flag A gets a 1 and flag B the XORed byte.
            const byte x = flags[i] ^ prev_flags[i];
            if (pass == MAG_FLAG_A) {
                flag_a_acc = flag_a_acc << 1 | (x != 0);
                if (++flag_a_bits == 8) {
                    out.push_back((byte)flag_a_acc);
                    flag_a_acc = flag_a_bits = 0;
                }
            } else if (x != 0) {
                if (pass == MAG_FLAG_B)
                    out.push_back(x);
                else if (pass == MAG_COUNT)
                    ++sizes->flag_b;
            }
        }
        // What is kept for the next row is the plain code bytes, not their XORed form; the old
        // buffer is cleared at the start of the next row.
        prev_flags.swap(flags);
        // out stays empty during MAG_COUNT, so that pass writes nothing.
        if (!out.empty()) {
            const int wcode = qx_file_write(file, out.data(), out.size());
            if (wcode < 0)
                return wcode;
        }
    }
    // The last bits are moved to the top of their byte: 101 becomes 0xa0. The header's flag A size
    // is rounded up to match.
    if (pass == MAG_FLAG_A && flag_a_bits > 0)
        return qx_file_putc(file, (flag_a_acc << (8 - flag_a_bits)) & 0xff);
    return 0;
}

// Goes over the page four times: once to count, then, after the text, header and palette, once for
// each data section in file order. The counts hold only if each pass reads the same pixels.
int mag_print_page(qx_device_printer *pdev, FILE *file)
{
    const bool four_bit = mag_is_16(pdev);
    const int width = pdev->width, height = pdev->height;
    const std::size_t row_bytes = four_bit ? (std::size_t)width / 2 : (std::size_t)width;
    const std::size_t F = four_bit ? (std::size_t)width / 8 : (std::size_t)width / 4;
    const unsigned colours = four_bit ? 16 : 256;
    std::vector<byte> raster_row(qx_device_raster(pdev, false) + 2);
    // Two spare bytes let the comparison read x + 1 at the end of a row.
    std::vector<std::vector<byte>> rows(MAG_HISTORY, std::vector<byte>(row_bytes + 2));
    std::vector<byte> flags(F + 1), prev_flags(F + 1), out;
    mag_sizes sizes;
    int code =
        mag_pass_over_page(pdev, file, MAG_COUNT, &sizes, raster_row, rows, flags, prev_flags, out);
    if (code < 0)
        return code;

    // The comment: the machine, the user (never taken from the environment)
    // and the driver, ended by 0x1a.
    char text[128];
    std::snprintf(text, sizeof text, "MAKI02  qm   %-18s Quillmarker with %s driver\x1a", "Unknown",
                  pdev->dname);
    // Written by string length, so the 0x1a is the last byte and no terminating zero follows.
    code = qx_file_write(file, text, std::strlen(text));
    byte header[32] = {};
    header[3] = four_bit ? 0 : 0x80;
    // The header holds the last column and row, not the sizes: 640 pixels are stored as 639.
    qx_put_le16(header + 8, (unsigned)(width - 1));
    qx_put_le16(header + 10, (unsigned)(height - 1));
    const std::uint32_t flag_a_offset = 32 + 3 * colours;
    // Offsets count from the start of the 32-byte header. For mag16 at 640 x 800 flag A starts at
    // 32 + 48 = 80 and takes 64000 bits or 8000 bytes, so flag B starts at 8080. The product is
    // formed in 64 bits before it is rounded.
    const std::uint32_t flag_b_offset = flag_a_offset +
                                        (std::uint32_t)(((std::uint64_t)height * F + 7) / 8);
    qx_put_le32(header + 12, flag_a_offset);
    qx_put_le32(header + 16, flag_b_offset);
    qx_put_le32(header + 20, sizes.flag_b);
    qx_put_le32(header + 24, flag_b_offset + sizes.flag_b);
    qx_put_le32(header + 28, sizes.pixels);
    if (code >= 0)
        code = qx_file_write(file, header, sizeof header);
    for (unsigned i = 0; code >= 0 && i < colours; ++i) {
        qx_color_value rgb[3] = {0, 0, 0};
        code = pdev->procs.map_color_rgb(pdev, i, rgb);
        // Palette entries are stored green, red, blue, each cut to its high byte.
        const byte grb[3] = {(byte)(rgb[1] >> 8), (byte)(rgb[0] >> 8), (byte)(rgb[2] >> 8)};
        if (code >= 0)
            code = qx_file_write(file, grb, 3);
    }
    for (mag_pass pass : {MAG_FLAG_A, MAG_FLAG_B, MAG_PIXELS})
        if (code >= 0)
            code = mag_pass_over_page(pdev, file, pass, &sizes, raster_row, rows, flags, prev_flags,
                                      out);
    if (code >= 0 && std::fflush(file) != 0)
        code = qm_error_here(qm_error_ioerror);
    return code < 0 ? code : 0;
}

int qdev_mag_4bit_open(qx_device *dev)
{
    // Rounds up to whole flag bytes before the base opens the device with that width: 636 becomes
    // 640. A width already rounded does not change on a second open.
    dev->width = (dev->width + 7) / 8 * 8;
    return qdev_prn_open(dev);
}

int qdev_mag_8bit_open(qx_device *dev)
{
    // With one byte per pixel a flag byte covers 4 pixels, so 636 stays as it is.
    dev->width = (dev->width + 3) / 4 * 4;
    return qdev_prn_open(dev);
}

constexpr qx_device_procs mag_table(qx_proc_open_device *open, qx_proc_map_rgb_color *map_rgb,
                                    qx_proc_map_color_rgb *map_color)
{
    qx_device_procs p = qdev_prn_procs(map_rgb, map_color);
    p.open_device = open;
    p.get_page_device = qx_page_device_get_page_device;
    return p;
}
constexpr qx_device_procs mag16_procs =
    mag_table(qdev_mag_4bit_open, pc_4bit_map_rgb_color, pc_4bit_map_color_rgb);
constexpr qx_device_procs mag256_procs =
    mag_table(qdev_mag_8bit_open, pc_8bit_map_rgb_color, pc_8bit_map_color_rgb);

// An A4 height in 800 lines: 68.376068 dpi, 636 x 800 pixels.
constexpr qx_device_printer mag_device(const qx_device_procs *procs, const char *name,
                                       const qx_device_color_info &ci)
{
    constexpr float dpi = 68.376068f;
    qx_device_printer d = qdev_prn_device_body(sizeof(qx_device_printer), procs, name, 93, 117, dpi,
                                               dpi, 0, 0, 0, 0, ci, mag_print_page);
    d.width = 636;
    d.height = 800;
    // The media size in points agrees with the pixels: 842.4 / 72 x 68.376068 is 800 and 669.708 /
    // 72 x 68.376068 is 636.
    d.MediaSize[0] = 669.708f;
    d.MediaSize[1] = 842.4f;
    return d;
}

}  // namespace

constexpr qx_device_printer qdev_mag16_device =
    mag_device(&mag16_procs, "mag16",
               qx_dci_values(3, 8, 1, 1, 2, 2, QX_CINFO_POLARITY_ADDITIVE, QX_CINFO_NO_GRAY_INDEX,
                             "DeviceRGB"));
constexpr qx_device_printer qdev_mag256_device =
    mag_device(&mag256_procs, "mag256",
               qx_dci_values(3, 8, 3, 3, 4, 4, QX_CINFO_POLARITY_ADDITIVE, QX_CINFO_NO_GRAY_INDEX,
                             "DeviceRGB"));

QM_DEVICE(mag16, qdev_mag16_device, st_device_printer);
QM_DEVICE(mag256, qdev_mag256_device, st_device_printer);
