// PNG devices: each page as one PNG image through libpng.
#include <png.h>

#include <csetjmp>
#include <cstdio>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/param_list.h"
#include "device/device_color.h"
#include "devices/raster_file.h"

namespace {

// libpng writes through this, so that a short write is told apart from the
// library's other errors.
struct png_sink {
    FILE *file;
    // Set before png_error, which does not return. png_print_page reads it after the jump to
    // choose between an I/O error and a memory error.
    bool failed;
};

// A libpng callback has no return code, so the only way to report a short write is png_error,
// which jumps back to the setjmp in png_print_page.
void png_sink_write(png_structp png, png_bytep data, png_size_t n)
{
    png_sink *sink = static_cast<png_sink *>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, n, sink->file) != n) {
        sink->failed = true;
        png_error(png, "write error");
    }
}
void png_sink_flush(png_structp png)
{
    png_sink *sink = static_cast<png_sink *>(png_get_io_ptr(png));
    if (std::fflush(sink->file) != 0) {
        sink->failed = true;
        png_error(png, "write error");
    }
}

// Everything libpng's error return may reach, kept out of the frame that
// calls setjmp so that nothing changed after it needs to be volatile.
struct png_page {
    qx_device_printer *pdev;
    qm_memory_t *mem;
    byte *row;
    // Stays null for images without a palette; otherwise it has room for 256 entries of 3 bytes.
    png_color *palette;
    png_sink sink;
    char software[64];
};

// Runs only under the setjmp in png_print_page, because every failure here leaves through
// png_error. It therefore owns nothing that needs freeing, and it should hold no local object with
// a destructor, since the jump would skip it.
void png_write_all(png_structp png, png_infop info, png_page *p)
{
    qx_device_printer *pdev = p->pdev;
    const int depth = pdev->color_info.depth;
    int bit_depth = 8, color_type = PNG_COLOR_TYPE_GRAY;
    switch (depth) {
    case 1:
        bit_depth = 1;
        png_set_invert_mono(png);  // the device stores black as 1
        break;
    case 4:
        bit_depth = 4;
        color_type = PNG_COLOR_TYPE_PALETTE;
        break;
    case 8:
        // png_print_page decides by the same condition whether to allocate the palette. The two
        // tests must agree, or the palette would be filled through a null pointer.
        if (pdev->color_info.num_components > 1 || pdev->color_info.gray_index == 255)
            color_type = PNG_COLOR_TYPE_PALETTE;
        break;
    case 24:
        color_type = PNG_COLOR_TYPE_RGB;
        break;
    case 32:
        color_type = PNG_COLOR_TYPE_RGB_ALPHA;
        // The low byte of a pngalpha pixel is transparency, with 0 for opaque, while PNG stores
        // opacity.
        png_set_invert_alpha(png);
        break;
    case 48:
        bit_depth = 16;
        color_type = PNG_COLOR_TYPE_RGB;
        break;
    default:
        // Does not return, so the header below is never written with the default values for an
        // unknown depth.
        png_error(png, "unsupported depth");
    }
    png_set_IHDR(png, info, (png_uint_32)pdev->width, (png_uint_32)pdev->height, bit_depth,
                 color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, qx_pixels_per_metre(pdev->HWResolution[0], false),
                 qx_pixels_per_metre(pdev->HWResolution[1], false), PNG_RESOLUTION_METER);
    if (depth == 32) {
        // The cast relies on a 32-bit device being a qx_device_pngalpha, as qdev_pngalpha_device
        // is. The colour is packed as red, green, blue from the top: 0xff8000 gives 255, 128, 0.
        const int bg = static_cast<qx_device_pngalpha *>(pdev)->BackgroundColor;
        png_color_16 background{};
        background.red = (png_uint_16)((bg >> 16) & 0xff);
        background.green = (png_uint_16)((bg >> 8) & 0xff);
        background.blue = (png_uint_16)(bg & 0xff);
        png_set_bKGD(png, info, &background);
    }
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        // Every possible pixel value gets an entry, 16 at depth 4 and 256 at depth 8, so no pixel
        // can point outside the palette. The device's own reverse mapping supplies the colours,
        // which keeps the palette in step with how pixels were encoded.
        const int n = 1 << depth;
        for (int i = 0; i < n; ++i) {
            qx_color_value rgb[3];
            pdev->procs.map_color_rgb(pdev, (qx_color_index)i, rgb);
            p->palette[i] = {(png_byte)(rgb[0] >> 8), (png_byte)(rgb[1] >> 8),
                             (png_byte)(rgb[2] >> 8)};
        }
        png_set_PLTE(png, info, p->palette, n);
    }
    // The revision number holds two decimal places: 905 is printed as 9.05.
    std::snprintf(p->software, sizeof p->software, "%s %ld.%02ld", qm_program_name(),
                  qm_revision_number() / 100, qm_revision_number() % 100);
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char *>("Software");
    text.text = p->software;
    png_set_text(png, info, &text, 1);
    png_write_info(png, info);
    png_free_data(png, info, PNG_FREE_TEXT, -1);  // written once, not again at the end

    for (int y = 0; y < pdev->height; ++y) {
        byte *data = nullptr;
        // The row may come back in p->row or as a pointer to storage elsewhere, so only data is
        // passed on.
        const int code = qdev_prn_get_bits(pdev, y, p->row, &data);
        if (code < 0)
            png_error(png, "scan line");
        png_write_row(png, data);
    }
    png_write_end(png, info);
}

}  // namespace

// Everything is allocated before setjmp, and all paths, including libpng's jump, meet at one
// cleanup at the end. The pointers that cleanup uses are not changed after setjmp, so their values
// are still defined after a jump.
int png_print_page(qx_device_printer *pdev, FILE *file)
{
    qdev_prn_warn_one_page_format(pdev, "PNG");
    // Zeroed so that the cleanup can tell which buffers were obtained.
    png_page page{};
    page.pdev = pdev;
    page.mem = pdev->memory->non_gc_memory;
    page.sink = {file, false};
    const uint raster = qx_device_raster(pdev, false);
    page.row = qm_alloc_bytes(page.mem, raster, "png raster buffer");
    // With null handlers libpng uses its default error handling, which jumps through png_jmpbuf.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    const bool palette = pdev->color_info.depth <= 8 && (pdev->color_info.num_components > 1 ||
                                                         pdev->color_info.gray_index == 255);
    if (palette)
        page.palette = (png_color *)qm_alloc_bytes(page.mem, 768, "png palette");
    int code = 0;
    if (page.row == nullptr || png == nullptr || info == nullptr ||
        (palette && page.palette == nullptr)) {
        code = qm_error_here(qm_error_VMerror);
    } else if (setjmp(png_jmpbuf(png)) != 0) {
        // Reached only by a jump out of libpng or its callbacks.
        code = qm_error_here(page.sink.failed ? qm_error_ioerror : qm_error_VMerror);
    } else {
        // libpng keeps the address of page.sink, so page has to outlive the write structure.
        png_set_write_fn(png, &page.sink, png_sink_write, png_sink_flush);
        png_write_all(png, info, &page);
    }
    // The info structure may be missing even though png exists, hence the separate test.
    if (png != nullptr)
        png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (page.palette != nullptr)
        qm_free_object(page.mem, page.palette, "png palette");
    if (page.row != nullptr)
        qm_free_object(page.mem, page.row, "png raster buffer");
    return code;
}

namespace {

constexpr qx_device_procs pngmono_procs =
    qdev_prn_procs(qx_default_b_w_map_rgb_color, qx_default_b_w_map_color_rgb);
constexpr qx_device_procs pnggray_procs =
    qdev_prn_procs(qx_default_gray_map_rgb_color, qx_default_gray_map_color_rgb);
constexpr qx_device_procs png16_procs =
    qdev_prn_procs(pc_4bit_map_rgb_color, pc_4bit_map_color_rgb);
constexpr qx_device_procs png256_procs =
    qdev_prn_procs(pc_8bit_map_rgb_color, pc_8bit_map_color_rgb);
constexpr qx_device_procs png16m_procs =
    qdev_prn_procs(qx_default_rgb_map_rgb_color, qx_default_rgb_map_color_rgb);

// The devices made here share png_print_page, which tells them apart by their colour info alone.
constexpr qx_device_printer png_device(const qx_device_procs *procs, const char *name,
                                       const qx_device_color_info &ci)
{
    return qx_letter_prn_device(procs, name, ci, png_print_page);
}
// max is the highest component value and max + 1 the number of levels: 255 gives 256, and 65535
// gives 65536, which still fits the 32-bit type.
constexpr qx_device_color_info rgb_true(int depth, std::uint32_t max)
{
    return qx_dci_values(3, depth, 0, max, 1, max + 1, QX_CINFO_POLARITY_ADDITIVE,
                         QX_CINFO_NO_GRAY_INDEX, "DeviceRGB");
}

}  // namespace

constexpr qx_device_printer qdev_pngmono_device =
    png_device(&pngmono_procs, "pngmono", qx_dci_black_and_white());
constexpr qx_device_printer qdev_pnggray_device =
    png_device(&pnggray_procs, "pnggray", qx_dci_gray(8));
constexpr qx_device_printer qdev_png16_device =
    png_device(&png16_procs, "png16", qx_dci_rgb(4, 1, 2));
constexpr qx_device_printer qdev_png256_device =
    png_device(&png256_procs, "png256", qx_dci_rgb(8, 5, 6));
constexpr qx_device_printer qdev_png16m_device =
    png_device(&png16m_procs, "png16m", rgb_true(24, 255));
constexpr qx_device_printer qdev_png48_device =
    png_device(&png16m_procs, "png48", rgb_true(48, 65535));

// ------------------------------------------------------------ pngalpha

namespace {

qx_device_pngalpha *alphadev(qx_device *dev) { return static_cast<qx_device_pngalpha *>(dev); }

// Saves the current fill procedure and puts pngalpha_fill_rectangle in its place. The second test
// makes repeated calls harmless: saving the hook as its own original would make it call itself
// without end.
void install_fill_hook(qx_device *dev)
{
    qx_device_pngalpha *adev = alphadev(dev);
    if (dev->procs.fill_rectangle != nullptr &&
        dev->procs.fill_rectangle != pngalpha_fill_rectangle) {
        adev->orig_fill_rectangle = dev->procs.fill_rectangle;
        dev->procs.fill_rectangle = pngalpha_fill_rectangle;
    }
}

// Pages drawn through a buffer device need the same blending, so its copy_alpha is replaced too.
// This works because pngalpha_copy_alpha uses only general device members and never casts to
// qx_device_pngalpha.
int pngalpha_create_buf_device(qx_device **pbdev, qx_device *target, int y,
                               const qx_render_plane_t *render_plane, qm_memory_t *mem,
                               qx_colors_used_t *color_usage)
{
    const int code = qx_default_create_buf_device(pbdev, target, y, render_plane, mem, color_usage);
    if (code >= 0 && *pbdev != nullptr)
        (*pbdev)->procs.copy_alpha = pngalpha_copy_alpha;
    return code;
}

}  // namespace

// The buffer device procedure is set before the printer is opened, so that it is in place for
// anything the opening creates. The fill hook has to wait until afterwards, since it wraps
// whichever fill procedure the opening leaves behind.
int pngalpha_open(qx_device *dev)
{
    qx_device_pngalpha *adev = alphadev(dev);
    adev->printer_procs.create_buf_device = pngalpha_create_buf_device;
    const int code = qdev_prn_open(dev);
    if (code >= 0)
        install_fill_hook(dev);
    return code;
}

int pngalpha_put_params(qx_device *dev, qm_param_list *plist)
{
    int bg = alphadev(dev)->BackgroundColor;
    int code = param_read_int(plist, "BackgroundColor", &bg);
    if (code < 0)
        return param_signal_error(plist, "BackgroundColor", code);
    // Only a value that was actually read is stored, cut to 24 bits; an absent parameter leaves
    // the colour alone.
    if (code == 0)
        alphadev(dev)->BackgroundColor = bg & 0xffffff;
    code = qdev_prn_put_params(dev, plist);
    // Setting printer parameters can replace the fill procedure of an open device, so the hook is
    // put back, even after an error. A closed device gets it in pngalpha_open.
    if (dev->is_open)
        install_fill_hook(dev);
    return code;
}

int pngalpha_get_params(qx_device *dev, qm_param_list *plist)
{
    int code = qdev_prn_get_params(dev, plist);
    if (code >= 0)
        code = param_write_int(plist, "BackgroundColor", &alphadev(dev)->BackgroundColor);
    return code;
}

// Keeps the top 8 bits of each component and leaves the low byte 0, meaning opaque. Components
// 0xffff, 0x8000 and 0 give 0xff800000.
qx_color_index pngalpha_encode_color(qx_device *, const qx_color_value cv[])
{
    return (qx_color_index)(cv[0] >> 8) << 24 | (qx_color_index)(cv[1] >> 8) << 16 |
           (qx_color_index)(cv[2] >> 8) << 8;
}

// Multiplying by 257 repeats the byte, so 0x80 becomes 0x8080 and 255 reaches the full 65535. The
// transparency byte is ignored.
int pngalpha_decode_color(qx_device *, qx_color_index color, qx_color_value rgb[])
{
    rgb[0] = (qx_color_value)(((color >> 24) & 0xff) * 257);
    rgb[1] = (qx_color_value)(((color >> 16) & 0xff) * 257);
    rgb[2] = (qx_color_value)(((color >> 8) & 0xff) * 257);
    return 0;
}

int pngalpha_fill_rectangle(qx_device *dev, int x, int y, int w, int h, qx_color_index color)
{
    // Erasing the page to opaque white makes it transparent instead.
    if (x == 0 && y == 0 && w == dev->width && h == dev->height && color == 0xffffff00u)
        color = 0xffffffffu;
    // Forwards to the procedure saved by install_fill_hook.
    qx_proc_fill_rectangle *fill = alphadev(dev)->orig_fill_rectangle;
    if (fill == nullptr)  // only an open device has its page's fill to forward to
        qm_return_error(qm_error_undefined);
    return fill(dev, x, y, w, h, color);
}

// Blends one colour into the page through a mask of 2 or 4 bits per pixel, keeping transparency as
// well as colour. Each row is read back from the device, mixed in lout and written with
// copy_color.
int pngalpha_copy_alpha(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                        int x, int y, int w, int h, qx_color_index color, int depth)
{
    // A 1-bit mask has no partial coverage, so no blending is needed; clear bits leave the page
    // untouched.
    if (depth == 1)
        return dev->procs.copy_mono(dev, data, data_x, raster, id, x, y, w, h, qx_no_color_index,
                                    color);
    // The mask offset and width are adjusted before x is reset, as both need its old value: x = -3
    // with w = 10 becomes x = 0, w = 7 and starts 3 samples further into the mask.
    if (x < 0) {
        data_x -= x;
        w += x;
        x = 0;
    }
    if (y < 0) {
        data -= (std::ptrdiff_t)y * raster;
        h += y;
        y = 0;
    }
    // Compares with the remaining space rather than adding x and w, and needs x already clipped to
    // 0 or more.
    if (w > dev->width - x)
        w = dev->width - x;
    if (h > dev->height - y)
        h = dev->height - y;
    if (w <= 0 || h <= 0)
        return 0;
    qm_memory_t *mem = dev->memory->non_gc_memory;
    const uint in_size = qx_device_raster(dev, false);
    const uint out_size = (uint)(((std::size_t)w * 32 + 31) / 32 * 4);
    byte *lin = qm_alloc_bytes(mem, in_size, "copy_alpha(lin)");
    byte *lout = qm_alloc_bytes(mem, out_size, "copy_alpha(lout)");
    int code = 0;
    if (lin == nullptr || lout == nullptr) {
        code = qm_error_here(qm_error_VMerror);
    } else {
        qx_color_value cv[3];
        dev->procs.map_color_rgb(dev, color, cv);
        for (int r = 0; code >= 0 && r < h; ++r) {
            const byte *row = data + (std::ptrdiff_t)r * raster;
            byte *line = nullptr;
            code = dev->procs.get_bits(dev, y + r, lin, &line);
            if (code < 0)
                break;
            for (int i = 0; i < w; ++i) {
                const int sx = data_x + i;
                // Both depths end up on a scale of 0 to 15. Two-bit samples 0 to 3 become 0, 5, 10
                // and 15; four-bit samples are used as they are, with the even one in the high
                // half of the byte.
                const int a = depth == 2 ? ((row[sx >> 2] >> ((3 - (sx & 3)) * 2)) & 3) * 5
                                         : (row[sx >> 1] >> (sx & 1 ? 0 : 4)) & 15;
                const byte *old = line + 4 * (std::size_t)(x + i);
                const qx_color_index prev = (qx_color_index)old[0] << 24 |
                                            (qx_color_index)old[1] << 16 |
                                            (qx_color_index)old[2] << 8 | old[3];
                qx_color_index result;
                if (a == 15) {
                    result = color;
                } else if (a == 0) {
                    result = prev;
                } else {
                    // c0 is the old pixel's opacity, w0 its weight beneath the new colour, and n
                    // the resulting opacity. With a = 5 over a fully transparent pixel, w0 is 0
                    // and n is 85, so the new colour is kept unmixed and the low byte becomes 170.
                    // Over an opaque pixel w0 is 2550 and n is 255, a mix of one third new and two
                    // thirds old.
                    const unsigned c0 = 255 - (unsigned)(prev & 0xff);
                    const unsigned w0 = (15 - (unsigned)a) * c0;
                    const unsigned n = ((unsigned)a * 255 + w0) / 15;
                    qx_color_value oc[3], nc[3];
                    dev->procs.map_color_rgb(dev, prev, oc);
                    for (int k = 0; k < 3; ++k) {
                        const std::uint64_t v = n == 0 ? 0
                                                       : ((std::uint64_t)cv[k] * (unsigned)a * 255 +
                                                          (std::uint64_t)oc[k] * w0) /
                                                             ((std::uint64_t)n * 15);
                        // n is rounded down, so the quotient can exceed the range. White on white
                        // with a = 1 and c0 = 1 gives n = 17 and v = 69133, which would wrap
                        // without the limit.
                        nc[k] = (qx_color_value)(v > 65535 ? 65535 : v);
                    }
                    // The encoded colour has a zero low byte, leaving room for the transparency.
                    result = pngalpha_encode_color(dev, nc) | (255 - n);
                }
                byte *out = lout + 4 * (std::size_t)i;
                out[0] = (byte)(result >> 24);
                out[1] = (byte)(result >> 16);
                out[2] = (byte)(result >> 8);
                out[3] = (byte)result;
            }
            code =
                dev->procs.copy_color(dev, lout, 0, (int)out_size, qx_no_bitmap_id, x, y + r, w, 1);
        }
    }
    if (lout != nullptr)
        qm_free_object(mem, lout, "copy_alpha(lout)");
    if (lin != nullptr)
        qm_free_object(mem, lin, "copy_alpha(lin)");
    return code < 0 ? code : 0;
}

// The printer's pointers; the added fields hold none.
const qm_memory_struct_type_t st_device_pngalpha = {
    sizeof(qx_device_pngalpha), "qx_device_pngalpha", nullptr, nullptr, qdev_prn_enum_ptrs,
    qdev_prn_reloc_ptrs,        qx_device_finalize,   nullptr};

namespace {

// fill_rectangle is left out on purpose of this table's overrides: the hook needs an original to
// forward to, which exists only once the device is open.
constexpr qx_device_procs pngalpha_table()
{
    qx_device_procs p = qdev_prn_procs(pngalpha_encode_color, pngalpha_decode_color);
    p.open_device = pngalpha_open;
    p.copy_alpha = pngalpha_copy_alpha;
    p.get_params = pngalpha_get_params;
    p.put_params = pngalpha_put_params;
    p.encode_color = pngalpha_encode_color;
    p.decode_color = pngalpha_decode_color;
    p.get_color_mapping_procs = qx_default_DevRGB_get_color_mapping_procs;
    p.get_color_comp_index = qx_default_DevRGB_get_color_comp_index;
    return p;
}
constexpr qx_device_procs pngalpha_procs = pngalpha_table();

constexpr qx_device_pngalpha pngalpha_device()
{
    qx_device_color_info ci = rgb_true(32, 255);
    ci.max_gray = 255;
    ci.dither_grays = 256;
    ci.anti_alias = {4, 4};
    // The pixel's low byte is transparency rather than a colour component.
    ci.separable_and_linear = QX_CINFO_SEP_LIN_NONE;
    qx_device_pngalpha d{};
    // Assigns just the printer part of the structure, so stype must be set after it or it would be
    // overwritten. The size passed is that of the whole derived type.
    static_cast<qx_device_printer &>(d) = qx_letter_prn_device(
        sizeof(qx_device_pngalpha), &pngalpha_procs, "pngalpha", ci, png_print_page);
    d.stype = &st_device_pngalpha;
    d.BackgroundColor = 0xffffff;
    return d;
}

}  // namespace

constexpr qx_device_pngalpha qdev_pngalpha_device = pngalpha_device();

QM_DEVICE(pngmono, qdev_pngmono_device, st_device_printer);
QM_DEVICE(pnggray, qdev_pnggray_device, st_device_printer);
QM_DEVICE(png16, qdev_png16_device, st_device_printer);
QM_DEVICE(png256, qdev_png256_device, st_device_printer);
QM_DEVICE(png16m, qdev_png16m_device, st_device_printer);
QM_DEVICE(png48, qdev_png48_device, st_device_printer);
// Registered with its own structure type, whose size covers the fields added to the printer.
QM_DEVICE(pngalpha, qdev_pngalpha_device, st_device_pngalpha);
