// PNG devices: each page as one PNG image through libpng.
#include <png.h>

#include <csetjmp>
#include <cstdio>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "device/device_color.h"
#include "devices/raster_file.h"

namespace {

// libpng writes through this, so that a short write is told apart from the
// library's other errors.
struct png_sink {
    FILE *file;
    bool failed;
};

void png_sink_write(png_structp png, png_bytep data, png_size_t n) {
    png_sink *sink = static_cast<png_sink *>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, n, sink->file) != n) {
        sink->failed = true;
        png_error(png, "write error");
    }
}
void png_sink_flush(png_structp png) {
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
    png_color *palette;
    png_sink sink;
    char software[64];
};

void png_write_all(png_structp png, png_infop info, png_page *p) {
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
        if (pdev->color_info.num_components > 1 || pdev->color_info.gray_index == 255)
            color_type = PNG_COLOR_TYPE_PALETTE;
        break;
    case 24:
        color_type = PNG_COLOR_TYPE_RGB;
        break;
    case 32:
        color_type = PNG_COLOR_TYPE_RGB_ALPHA;
        png_set_invert_alpha(png);
        break;
    case 48:
        bit_depth = 16;
        color_type = PNG_COLOR_TYPE_RGB;
        break;
    default:
        png_error(png, "unsupported depth");
    }
    png_set_IHDR(png, info, (png_uint_32)pdev->width, (png_uint_32)pdev->height, bit_depth,
                 color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, qx_pixels_per_metre(pdev->HWResolution[0], false),
                 qx_pixels_per_metre(pdev->HWResolution[1], false), PNG_RESOLUTION_METER);
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        const int n = 1 << depth;
        for (int i = 0; i < n; ++i) {
            qx_color_value rgb[3];
            pdev->procs.map_color_rgb(pdev, (qx_color_index)i, rgb);
            p->palette[i] = {(png_byte)(rgb[0] >> 8), (png_byte)(rgb[1] >> 8),
                             (png_byte)(rgb[2] >> 8)};
        }
        png_set_PLTE(png, info, p->palette, n);
    }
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
        const int code = qdev_prn_get_bits(pdev, y, p->row, &data);
        if (code < 0)
            png_error(png, "scan line");
        png_write_row(png, data);
    }
    png_write_end(png, info);
}

}  // namespace

int png_print_page(qx_device_printer *pdev, FILE *file) {
    png_page page{};
    page.pdev = pdev;
    page.mem = pdev->memory->non_gc_memory;
    page.sink = {file, false};
    const uint raster = qx_device_raster(pdev, false);
    page.row = qm_alloc_bytes(page.mem, raster, "png raster buffer");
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
        code = qm_error_here(page.sink.failed ? qm_error_ioerror : qm_error_VMerror);
    } else {
        png_set_write_fn(png, &page.sink, png_sink_write, png_sink_flush);
        png_write_all(png, info, &page);
    }
    if (png != nullptr)
        png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (page.palette != nullptr)
        qm_free_object(page.mem, page.palette, "png palette");
    if (page.row != nullptr)
        qm_free_object(page.mem, page.row, "png raster buffer");
    return code;
}

namespace {

const qx_device_procs pngmono_procs =
    qdev_prn_procs(qx_default_b_w_map_rgb_color, qx_default_b_w_map_color_rgb);
const qx_device_procs pnggray_procs =
    qdev_prn_procs(qx_default_gray_map_rgb_color, qx_default_gray_map_color_rgb);
const qx_device_procs png16_procs = qdev_prn_procs(pc_4bit_map_rgb_color, pc_4bit_map_color_rgb);
const qx_device_procs png256_procs = qdev_prn_procs(pc_8bit_map_rgb_color, pc_8bit_map_color_rgb);
const qx_device_procs png16m_procs =
    qdev_prn_procs(qx_default_rgb_map_rgb_color, qx_default_rgb_map_color_rgb);

qx_device_printer png_device(const qx_device_procs *procs, const char *name,
                             const qx_device_color_info &ci) {
    return qx_letter_prn_device(sizeof(qx_device_printer), procs, name, ci, png_print_page);
}
constexpr qx_device_color_info rgb_true(int depth, std::uint32_t max) {
    return qx_dci_values(3, depth, 0, max, 1, max + 1, QX_CINFO_POLARITY_ADDITIVE,
                         QX_CINFO_NO_GRAY_INDEX, "DeviceRGB");
}

}  // namespace

const qx_device_printer qdev_pngmono_device =
    png_device(&pngmono_procs, "pngmono", qx_dci_black_and_white());
const qx_device_printer qdev_pnggray_device = png_device(&pnggray_procs, "pnggray", qx_dci_gray(8));
const qx_device_printer qdev_png16_device = png_device(&png16_procs, "png16", qx_dci_rgb(4, 1, 2));
const qx_device_printer qdev_png256_device =
    png_device(&png256_procs, "png256", qx_dci_rgb(8, 5, 6));
const qx_device_printer qdev_png16m_device = png_device(&png16m_procs, "png16m", rgb_true(24, 255));
const qx_device_printer qdev_png48_device = png_device(&png16m_procs, "png48", rgb_true(48, 65535));
