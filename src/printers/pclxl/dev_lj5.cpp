// lj5mono and lj5gray: raster printers that send the rendered page to a PCL
// XL printer as one image per page, each scan line in a ReadImage block of its
// own compressed with method 2. The prelude and session header are written
// when the device opens, the trailer when it closes.
#include <cstring>

#include "base/errors.h"
#include "device/prn_device.h"
#include "printers/pclxl/pcl_compress.h"
#include "printers/pclxl/pclxl_write.h"
#include "stream/stream_file.h"

namespace {

// The largest page side PCL XL's 16-bit fields can state.
constexpr int max_side = 65535;

bool too_large(const qx_device *dev) { return dev->width > max_side || dev->height > max_side; }

int ljet5_open(qx_device *dev)
{
    if (too_large(dev))
        qm_return_error(qm_error_rangecheck);
    int code = qdev_prn_open(dev);
    if (code < 0)
        return code;
    qx_device_printer *pdev = static_cast<qx_device_printer *>(dev);
    code = qdev_prn_open_printer(dev, true);
    if (code < 0) {
        qdev_prn_close(dev);
        return code;
    }
    // A failed write shows at the end of the first page.
    byte buf[50];
    stream s;
    s_init(&s, nullptr);
    swrite_file(&s, pdev->file, buf, sizeof buf);
    px_write_file_header(&s, dev);
    sflush(&s);
    return 0;
}

int ljet5_close(qx_device *dev)
{
    qx_device_printer *pdev = static_cast<qx_device_printer *>(dev);
    // A file per page got its trailer with its page.
    int code = 0;
    if (pdev->file != nullptr || !qdev_prn_file_closes_after_page(pdev)) {
        code = qdev_prn_open_printer(dev, true);
        if (code >= 0)
            px_write_file_trailer(pdev->file);
    }
    const int close_code = qdev_prn_close(dev);
    return code < 0 ? code : close_code;
}

const byte page_start[] = {pxtBeginPage,   pxt_uint16_xy, 0,           0, 0, 0,
                           pxt_attr_ubyte, pxaPoint,      pxtSetCursor};
// Gray with a two-entry palette: index 0 white, 1 black.
const byte mono_color_space[] = {
    pxt_ubyte,      eGray,           pxt_attr_ubyte,  pxaColorSpace,   pxt_ubyte, e8Bit,
    pxt_attr_ubyte, pxaPaletteDepth, pxt_ubyte_array, pxt_ubyte,       2,         0xff,
    0x00,           pxt_attr_ubyte,  pxaPaletteData,  pxtSetColorSpace};
const byte gray_color_space[] = {pxt_ubyte, eGray, pxt_attr_ubyte, pxaColorSpace, pxtSetColorSpace};
// What follows the value of DestinationSize.
const byte mono_image_start[] = {pxt_attr_ubyte, pxaDestinationSize, pxt_ubyte,    eIndexedPixel,
                                 pxt_attr_ubyte, pxaColorMapping,    pxt_ubyte,    e1Bit,
                                 pxt_attr_ubyte, pxaColorDepth,      pxtBeginImage};
const byte gray_image_start[] = {pxt_attr_ubyte, pxaDestinationSize, pxt_ubyte,    eDirectPixel,
                                 pxt_attr_ubyte, pxaColorMapping,    pxt_ubyte,    e8Bit,
                                 pxt_attr_ubyte, pxaColorDepth,      pxtBeginImage};
// What follows the value of StartLine.
const byte row_header[] = {pxt_attr_ubyte,
                           pxaStartLine,
                           pxt_uint16,
                           1,
                           0,
                           pxt_attr_ubyte,
                           pxaBlockHeight,
                           pxt_ubyte,
                           eRLECompression,
                           pxt_attr_ubyte,
                           pxaCompressMode,
                           pxtReadImage};

int ljet5_print_page(qx_device_printer *pdev, FILE *file)
{
    // A page that grew past the limit after the open is refused the same way.
    if (too_large(pdev))
        qm_return_error(qm_error_rangecheck);
    qm_memory_t *mem = pdev->memory->non_gc_memory;
    const uint line_size = qx_device_raster(pdev, false);
    const uint padded = (line_size + 3) & ~3u;
    const uint out_size = padded + padded / 127 + 1;
    byte *line = qm_alloc_bytes(mem, padded, "ljet5(line)");
    byte *out = qm_alloc_bytes(mem, out_size, "ljet5(out)");
    auto release = [&] {
        if (line != nullptr)
            qm_free_object(mem, line, "ljet5(line)");
        if (out != nullptr)
            qm_free_object(mem, out, "ljet5(out)");
    };
    if (line == nullptr || out == nullptr) {
        release();
        qm_return_error(qm_error_VMerror);
    }
    // The pad bytes stay clear: only the line's own bytes are copied in.
    std::memset(line, 0, padded);
    const bool mono = pdev->color_info.depth == 1;
    byte buf[200];
    stream s;
    s_init(&s, nullptr);
    swrite_file(&s, file, buf, sizeof buf);
    // A file per page is a job of its own: the file the device opened has
    // its prelude already, a later one gets it here and each its trailer.
    const bool own_job = qdev_prn_file_closes_after_page(pdev);
    if (own_job && qdev_prn_file_is_new(pdev))
        px_write_file_header(&s, pdev);
    px_write_page_header(&s);
    px_write_select_media(&s, pdev, nullptr, nullptr, 0, false, false);
    px_put_bytes(&s, page_start, sizeof page_start);
    if (mono)
        px_put_bytes(&s, mono_color_space, sizeof mono_color_space);
    else
        px_put_bytes(&s, gray_color_space, sizeof gray_color_space);
    px_put_usa(&s, (uint)pdev->width, pxaSourceWidth);
    px_put_usa(&s, (uint)pdev->height, pxaSourceHeight);
    px_put_usp(&s, (uint)pdev->width, (uint)pdev->height);
    if (mono)
        px_put_bytes(&s, mono_image_start, sizeof mono_image_start);
    else
        px_put_bytes(&s, gray_image_start, sizeof gray_image_start);
    int code = 0;
    const std::uint32_t *words = reinterpret_cast<const std::uint32_t *>(line);
    for (int y = 0; y < pdev->height; ++y) {
        code = qdev_prn_copy_scan_lines(pdev, y, line, line_size);
        if (code < 0)
            break;
        px_put_us(&s, (uint)y);
        px_put_bytes(&s, row_header, sizeof row_header);
        const int n = qdev_pcl_mode2compress_padded(words, words + padded / 4, out, true);
        px_put_data_length(&s, (uint)n);
        px_put_bytes(&s, out, (uint)n);
    }
    sputc(&s, pxtEndImage);
    sputc(&s, pxtEndPage);
    const int fcode = sflush(&s);
    if (own_job)
        px_write_file_trailer(file);
    release();
    if (code < 0)
        return code;
    if (fcode < 0 || s.end_status == ERRC || std::ferror(file))
        qm_return_error(qm_error_ioerror);
    return code;
}

constexpr qx_device_procs ljet5_procs(qx_proc_map_rgb_color *map, qx_proc_map_color_rgb *unmap)
{
    qx_device_procs procs = qdev_prn_procs(map, unmap);
    procs.open_device = ljet5_open;
    procs.close_device = ljet5_close;
    return procs;
}

constexpr qx_device_procs lj5mono_procs =
    ljet5_procs(qx_default_b_w_map_rgb_color, qx_default_b_w_map_color_rgb);
constexpr qx_device_procs lj5gray_procs =
    ljet5_procs(qx_default_gray_map_rgb_color, qx_default_gray_map_color_rgb);

}  // namespace

constexpr qx_device_printer qdev_lj5mono_device =
    qdev_prn_device_body(sizeof(qx_device_printer), &lj5mono_procs, "lj5mono", 85, 110, 600, 600, 0,
                         0, 0, 0, qx_dci_black_and_white(), ljet5_print_page);
constexpr qx_device_printer qdev_lj5gray_device =
    qdev_prn_device_body(sizeof(qx_device_printer), &lj5gray_procs, "lj5gray", 85, 110, 600, 600, 0,
                         0, 0, 0, qx_dci_gray(8), ljet5_print_page);

QM_DEVICE(lj5mono, qdev_lj5mono_device, st_device_printer);
QM_DEVICE(lj5gray, qdev_lj5gray_device, st_device_printer);
