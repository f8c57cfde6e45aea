// MGR bitmaps: an 8-byte header, the rows, and for the gray and colour
// depths a colour map after the rows. mgrmono 1 bit; mgrgray2/4/8 gray
// through MGR's gray orders; mgr4 and mgr8 colour indexes.
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/device_color.h"
#include "devices/raster_file.h"

// MGR bitmaps: the depth written (1, 2, 4 or 8) and the colour-map tables.
struct qx_device_mgr : qx_device_printer {
    // Bits per pixel in the file, which for the gray and colour devices can be less than the 8
    // bits the device renders with. The page printers read it through mgr_depth_of.
    int mgr_depth;
};
// mgr8's colours: 249 + level for grays, else 32 r + 4 g + b of a 7 x 7 x 4
// cube.
qx_proc_map_rgb_color mgr_8bit_map_rgb_color;
qx_proc_map_color_rgb mgr_8bit_map_color_rgb;

// mgr_depth is a plain integer, so the printer base's pointer routines are enough for this
// structure.
const qm_memory_struct_type_t st_device_mgr = {
    sizeof(qx_device_mgr), "qx_device_mgr",    nullptr, nullptr, qdev_prn_enum_ptrs,
    qdev_prn_reloc_ptrs,   qx_device_finalize, nullptr};

qx_color_index mgr_8bit_map_rgb_color(qx_device *, const qx_color_value cv[])
{
    // Dividing by 9363 gives levels 0 to 6, as 65535 / 9363 is just under 7.
    const unsigned r = cv[0] / 9363u, g = cv[1] / 9363u, b = cv[2] / 9363u;
    // Equal levels take the gray range 249 to 255. The cube ends at 32 x 6 + 4 x 6 + 3 = 219, so
    // the two ranges cannot collide.
    if (r == g && g == b)
        return 249 + b;
    // Blue has only four levels here, 0 to 3, to fit in two bits. Pure red gives 32 x 6 = 192.
    return 32 * r + 4 * g + cv[2] / 18726u;
}

namespace {

// Levels 0 to 6 are the ones in use; the eighth entry repeats full intensity so that a 3-bit index
// stays inside the table.
constexpr qx_color_value mgr_ramp[8] = {0, 10922, 21845, 32767, 43690, 54610, 65535, 65535};
// Gray level of each 4-bit index.
constexpr int mgr_lut[16] = {1, 0, 2, 8, 4, 3, 13, 11, 7, 6, 10, 12, 14, 5, 9, 15};

}  // namespace

// Inverse of mgr_8bit_map_rgb_color for the map entries. Index 192 splits into red 6, green 0,
// blue 0 and comes back as full red.
int mgr_8bit_map_color_rgb(qx_device *, qx_color_index color, qx_color_value rgb[3])
{
    if (color <= 248) {
        rgb[0] = mgr_ramp[(color >> 5) & 7];
        rgb[1] = mgr_ramp[(color >> 2) & 7];
        // Blue's four levels are spread over the ramp at 0, 2, 4 and 6, so level 3 reaches full
        // intensity.
        rgb[2] = mgr_ramp[2 * (color & 3)];
    } else {
        rgb[0] = rgb[1] = rgb[2] = mgr_ramp[(color - 249) & 7];
    }
    return 0;
}

namespace {

// Scales a value of the given number of bits to 16 bits by repeating its bit pattern: 1 in 2 bits
// gives 0x5555, 255 in 8 bits gives 0xffff. v must be below 1 << bits, or the 32-bit product
// overflows.
std::uint32_t clut2mgr(std::uint32_t v, int bits)
{
    const std::uint32_t scale = 0xffffffffu / ((1u << bits) - 1);
    return (std::uint32_t)(v * scale) >> 16;
}

// The byte value that 8-bit gray index i stands for: the 4-bit order scaled,
// then the other 240 values in increasing order.
void mgr_gray8_table(byte value_of[256], byte index_of[256])
{
    bool used[256] = {};
    // The first 16 indexes take the multiples of 16 in MGR's order: index 0 stands for 16, index 1
    // for 0, index 15 for 240.
    for (int i = 0; i < 16; ++i) {
        value_of[i] = (byte)(mgr_lut[i] * 16);
        used[mgr_lut[i] * 16] = true;
    }
    // The 240 values not yet used fill indexes 16 to 255, beginning with value 1. Each value thus
    // appears once, which makes index_of a true inverse.
    int i = 16;
    for (int v = 0; v < 256; ++v)
        if (!used[v])
            value_of[i++] = (byte)v;
    for (int k = 0; k < 256; ++k)
        index_of[value_of[k]] = (byte)k;
}

// The indexes mgr_8bit_map_rgb_color can produce, in increasing order.
std::vector<int> mgr8_producible()
{
    // Found by running the mapper itself over sample colours, so the list follows any change to
    // its formula. At present there are 202 indexes: 195 from the cube and 7 grays. Index 219 is
    // missing because its only source, white, maps to a gray.
    bool can[256] = {};
    std::vector<qx_color_value> bs;
    // A 32-bit counter is needed: the step after 56178 is 65541, which would wrap in 16 bits and
    // keep the loop going.
    for (std::uint32_t v = 0; v <= 65535; v += 9363)
        bs.push_back((qx_color_value)v);
    for (std::uint32_t v = 0; v <= 65535; v += 18726)
        bs.push_back((qx_color_value)v);
    for (int r = 0; r < 7; ++r)
        for (int g = 0; g < 7; ++g)
            for (qx_color_value b : bs) {
                const qx_color_value cv[3] = {(qx_color_value)(r * 9363),
                                              (qx_color_value)(g * 9363), b};
                can[mgr_8bit_map_rgb_color(nullptr, cv) & 0xff] = true;
            }
    std::vector<int> out;
    for (int i = 0; i < 256; ++i)
        if (can[i])
            out.push_back(i);
    return out;
}

int mgr_write_header(qx_device_printer *pdev, FILE *file, int depth)
{
    // Width and height are split into two 6-bit halves, each offset by 32 to stay printable: 612
    // is 9 x 64 + 36 and is written as 41 and 68. Twelve bits hold sizes up to 4095.
    const int w = pdev->width, h = pdev->height;
    const byte head[8] = {'y',
                          'z',
                          (byte)(32 + ((w >> 6) & 63)),
                          (byte)(32 + (w & 63)),
                          (byte)(32 + ((h >> 6) & 63)),
                          (byte)(32 + (h & 63)),
                          (byte)(32 + (depth & 63)),
                          ' '};
    int code = qx_file_write(file, head, 8);
    if (code >= 0 && std::fflush(file) != 0)
        code = qm_error_here(qm_error_ioerror);
    return code;
}

// Each entry is four big-endian 16-bit numbers, the index first, then red, green and blue.
int mgr_write_map_entry(FILE *file, unsigned index, unsigned r, unsigned g, unsigned b)
{
    byte e[8];
    qx_put_be16(e, index);
    qx_put_be16(e + 2, r);
    qx_put_be16(e + 4, g);
    qx_put_be16(e + 6, b);
    return qx_file_write(file, e, 8);
}

int mgr_depth_of(const qx_device_printer *pdev)
{
    // The cast relies on the device having been built by mgr_device.
    return static_cast<const qx_device_mgr *>(pdev)->mgr_depth;
}

// mgrmono: the 1-bit raster as it is.
int mgr_print_page(qx_device_printer *pdev, FILE *file)
{
    const uint raster = qx_device_raster(pdev, false);
    std::vector<byte> line(raster + 3);
    int code = mgr_write_header(pdev, file, 1);
    for (int y = 0; code >= 0 && y < pdev->height; ++y) {
        code = qdev_prn_copy_scan_lines(pdev, y, line.data(), raster);
        if (code >= 0)
            code = qx_file_write(file, line.data(), raster);
    }
    return code < 0 ? code : 0;
}

// The gray devices.
int mgrN_print_page(qx_device_printer *pdev, FILE *file)
{
    const int depth = mgr_depth_of(pdev), width = pdev->width;
    const uint raster = qx_device_raster(pdev, false);
    std::vector<byte> line(raster + 3);
    byte value_of[256], index_of[256], index4[16];
    mgr_gray8_table(value_of, index_of);
    // Inverts mgr_lut, which holds each level from 0 to 15 once, so every element of index4 is
    // set. Level 8 gets index 3.
    for (int i = 0; i < 16; ++i)
        index4[mgr_lut[i]] = (byte)i;
    const int per_byte = 8 / depth;
    // Rounds the row up to whole bytes: 613 pixels at depth 2 become 616, or 154 bytes.
    const int padded = (width + per_byte - 1) / per_byte * per_byte;
    std::vector<byte> out((std::size_t)padded / per_byte);
    int code = mgr_write_header(pdev, file, depth);
    for (int y = 0; code >= 0 && y < pdev->height; ++y) {
        code = qdev_prn_copy_scan_lines(pdev, y, line.data(), raster);
        if (code < 0)
            break;
        // Pixels are ORed in below, so bits of the previous row must be cleared first; padding
        // pixels stay 0.
        std::fill(out.begin(), out.end(), 0);
        for (int x = 0; x < width; ++x) {
            const byte gray = line[(std::size_t)x];
            // Depth 2 uses the top two bits directly, while depths 4 and 8 go through the inverse
            // tables. Gray 0x80 at depth 4 is level 8 and is written as index 3.
            unsigned pix = depth == 2 ? gray >> 6 : depth == 4 ? index4[gray >> 4] : index_of[gray];
            // The leftmost pixel takes the highest bits: at depth 2, pixel 1 is shifted by 4.
            const int shift = depth * (per_byte - 1 - x % per_byte);
            out[(std::size_t)x / per_byte] |= (byte)(pix << shift);
        }
        code = qx_file_write(file, out.data(), out.size());
    }
    const int entries = 1 << depth;
    for (int i = 0; code >= 0 && i < entries; ++i) {
        // Gives each index the gray it was used for above, so these choices must mirror the pixel
        // mapping: at depth 4 index 3 has level 8 and is written as 0x8888.
        const std::uint32_t v = depth == 2   ? clut2mgr((std::uint32_t)i, 2)
                                : depth == 4 ? clut2mgr((std::uint32_t)mgr_lut[i], 4)
                                             : clut2mgr(value_of[i], 8);
        code = mgr_write_map_entry(file, (unsigned)i, v, v, v);
    }
    return code < 0 ? code : 0;
}

// The colour devices.
int cmgrN_print_page(qx_device_printer *pdev, FILE *file)
{
    const int depth = mgr_depth_of(pdev), width = pdev->width;
    const uint raster = qx_device_raster(pdev, false);
    std::vector<byte> line(raster + 3);
    const std::vector<int> producible = mgr8_producible();
    byte rank[256] = {};
    // rank turns a device index into its place in the list, closing the gaps between the indexes
    // that can occur.
    for (std::size_t k = 0; k < producible.size(); ++k)
        rank[producible[k]] = (byte)k;
    const std::size_t out_bytes = depth == 4 ? (std::size_t)(width + 1) / 2 : (std::size_t)width;
    std::vector<byte> out(out_bytes);
    int code = mgr_write_header(pdev, file, depth);
    for (int y = 0; code >= 0 && y < pdev->height; ++y) {
        code = qdev_prn_copy_scan_lines(pdev, y, line.data(), raster);
        if (code < 0)
            break;
        if (depth == 4) {
            // The row buffer holds 3 spare bytes, so an odd last pixel pairs
            // with a zero.
            line[(std::size_t)width] = 0;
            for (std::size_t i = 0; i < out_bytes; ++i)
                out[i] = (byte)(line[2 * i] << 4 | (line[2 * i + 1] & 15));
        } else {
            // File indexes start at 16, so the 202 colours take 16 to 217 and fit in a byte.
            for (int x = 0; x < width; ++x)
                out[(std::size_t)x] = (byte)(16 + rank[line[(std::size_t)x]]);
        }
        code = qx_file_write(file, out.data(), out.size());
    }
    if (depth == 4) {
        // At depth 4 pixels are written unchanged, so the entries follow the device's own 16
        // indexes.
        for (unsigned i = 0; code >= 0 && i < 16; ++i) {
            qx_color_value rgb[3];
            pc_4bit_map_color_rgb(pdev, i, rgb);
            code = mgr_write_map_entry(file, i, rgb[0], rgb[1], rgb[2]);
        }
    } else {
        // Walks the list in the order that defined rank, so entry 16 + k describes the pixels
        // written as 16 + k.
        for (std::size_t k = 0; code >= 0 && k < producible.size(); ++k) {
            qx_color_value rgb[3];
            mgr_8bit_map_color_rgb(pdev, (qx_color_index)producible[k], rgb);
            code = mgr_write_map_entry(file, (unsigned)(16 + k), rgb[0], rgb[1], rgb[2]);
        }
    }
    return code < 0 ? code : 0;
}

constexpr qx_device_procs mgrmono_procs =
    qdev_prn_procs(qx_default_b_w_map_rgb_color, qx_default_b_w_map_color_rgb);
// Shared by the three gray devices, which differ in mgr_depth and in the dither argument of their
// colour info.
constexpr qx_device_procs mgrgray_procs =
    qdev_prn_procs(qx_default_gray_map_rgb_color, qx_default_gray_map_color_rgb);
constexpr qx_device_procs mgr4_procs = qdev_prn_procs(pc_4bit_map_rgb_color, pc_4bit_map_color_rgb);
constexpr qx_device_procs mgr8_procs =
    qdev_prn_procs(mgr_8bit_map_rgb_color, mgr_8bit_map_color_rgb);

constexpr qx_device_mgr mgr_device(const qx_device_procs *procs, const char *name,
                                   const qx_device_color_info &ci, int depth,
                                   int (*print_page)(qx_device_printer *, FILE *))
{
    qx_device_mgr d{};
    // Assigns just the printer part, then adds the depth and the descriptor for the larger
    // structure.
    static_cast<qx_device_printer &>(d) =
        qx_letter_prn_device(sizeof(qx_device_mgr), procs, name, ci, print_page);
    d.stype = &st_device_mgr;
    d.mgr_depth = depth;
    return d;
}

constexpr qx_device_color_info mgr_gray(std::uint32_t dither)
{
    // Pixels are rendered with 8 bits and a maximum of 255 whatever depth is written;
    // mgrN_print_page relies on one byte per pixel and does the reduction.
    return qx_dci_values(1, 8, 255, 0, dither, 0, QX_CINFO_POLARITY_ADDITIVE, 0, "DeviceGray");
}
constexpr qx_device_color_info mgr_rgb(std::uint32_t max, std::uint32_t dg, std::uint32_t dc)
{
    return qx_dci_values(3, 8, max, max, dg, dc, QX_CINFO_POLARITY_ADDITIVE, QX_CINFO_NO_GRAY_INDEX,
                         "DeviceRGB");
}

}  // namespace

constexpr qx_device_mgr qdev_mgrmono_device =
    mgr_device(&mgrmono_procs, "mgrmono", qx_dci_black_and_white(), 1, mgr_print_page);
constexpr qx_device_mgr qdev_mgrgray2_device =
    mgr_device(&mgrgray_procs, "mgrgray2", mgr_gray(4), 2, mgrN_print_page);
constexpr qx_device_mgr qdev_mgrgray4_device =
    mgr_device(&mgrgray_procs, "mgrgray4", mgr_gray(16), 4, mgrN_print_page);
constexpr qx_device_mgr qdev_mgrgray8_device =
    mgr_device(&mgrgray_procs, "mgrgray8", mgr_gray(0), 8, mgrN_print_page);
// The depth passed here also selects the branch in cmgrN_print_page: 4 packs two pixels per byte,
// any other value takes the mgr8 path.
constexpr qx_device_mgr qdev_mgr4_device =
    mgr_device(&mgr4_procs, "mgr4", mgr_rgb(1, 2, 2), 4, cmgrN_print_page);
constexpr qx_device_mgr qdev_mgr8_device =
    mgr_device(&mgr8_procs, "mgr8", mgr_rgb(255, 6, 5), 8, cmgrN_print_page);

QM_DEVICE(mgrmono, qdev_mgrmono_device, st_device_mgr);
QM_DEVICE(mgrgray2, qdev_mgrgray2_device, st_device_mgr);
QM_DEVICE(mgrgray4, qdev_mgrgray4_device, st_device_mgr);
QM_DEVICE(mgrgray8, qdev_mgrgray8_device, st_device_mgr);
QM_DEVICE(mgr4, qdev_mgr4_device, st_device_mgr);
QM_DEVICE(mgr8, qdev_mgr8_device, st_device_mgr);
