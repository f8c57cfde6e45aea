// 1-bit TIFF files at fax resolution: tiffcrle, tiffg3, tiffg32d, tiffg4
// (CCITT coded, width rounded to a fax width) and tifflzw, tiffpack.
#include <climits>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "devices/fax_device.h"
#include "devices/tiff_device.h"

// Writes pages as 1-bit TIFF images through six devices that differ in compression, width
// adjustment, bit order and one optional tag. The print procedures are thin calls into tfax_page,
// which begins a writer, sets the tags, prints the rows and ends the page. The writer sits in the
// device's tif field, which tfax_open and tfax_close hand to the common TIFF code. Parameters
// travel through the device as well: tfax_put_params stores them and tfax_page reads them when a
// page is printed.
const qm_memory_struct_type_t st_device_tfax = {
    sizeof(qx_device_tfax), "qx_device_tfax",   nullptr, nullptr, qdev_prn_enum_ptrs,
    qdev_prn_reloc_ptrs,    qx_device_finalize, nullptr};

namespace {

qx_device_tfax *tfaxdev(qx_device *dev) { return static_cast<qx_device_tfax *>(dev); }

int tfax_open(qx_device *dev) { return tiff_open_device(dev, &tfaxdev(dev)->tif); }

int tfax_close(qx_device *dev) { return tiff_close_device(dev, &tfaxdev(dev)->tif); }

// A failed write doesn't stop the others, so the remaining parameters are still reported; the last
// failure is returned.
int tfax_get_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_tfax *tdev = tfaxdev(dev);
    int code = qdev_fax_get_params(dev, plist);
    int ecode = code;
    if ((code = param_write_long(plist, "MaxStripSize", &tdev->MaxStripSize)) < 0)
        ecode = code;
    if ((code = param_write_int(plist, "FillOrder", &tdev->FillOrder)) < 0)
        ecode = code;
    if ((code = param_write_bool(plist, "BigEndian", &tdev->BigEndian)) < 0)
        ecode = code;
    qm_param_string comp{};
    // Returns at once, unlike the other failures, because comp then holds no name to write.
    if ((code = tiff_compression_param_string(&comp, tdev->Compression)) < 0)
        return code;
    if ((code = param_write_string(plist, "Compression", &comp)) < 0)
        ecode = code;
    return ecode;
}

// Reads into copies and stores them only once this list and the base's own parameters have been
// accepted, so a refused list leaves these four fields as they were. The copies start at the
// current values, which then stand for keys that are not given.
int tfax_put_params(qx_device *dev, qm_param_list *plist)
{
    qx_device_tfax *tdev = tfaxdev(dev);
    int ecode = 0, code;
    long strip = tdev->MaxStripSize;
    int fill = tdev->FillOrder;
    bool big_endian = tdev->BigEndian;
    std::uint16_t compression = tdev->Compression;
    if ((code = qdev_param_read_in_range(plist, "MaxStripSize", 0L, LONG_MAX, &strip)) < 0)
        ecode = code;
    // TIFF defines two fill orders: 1 puts the first pixel in the highest bit of a byte, 2 in the
    // lowest.
    if ((code = qdev_param_read_in_range(plist, "FillOrder", 1, 2, &fill)) < 0)
        ecode = code;
    code = param_read_bool(plist, "BigEndian", &big_endian);
    if (code < 0)
        ecode = param_signal_error(plist, "BigEndian", code);
    if ((code = tiff_read_compression(plist, dev->color_info.depth, nullptr, &compression)) < 0)
        ecode = code;
    // Errors are gathered up to this point, so one bad key doesn't keep the others from being
    // checked.
    if (ecode < 0)
        return ecode;
    code = qdev_fax_put_params(dev, plist);
    if (code < 0)
        return code;
    tdev->MaxStripSize = strip;
    tdev->FillOrder = fill;
    tdev->BigEndian = big_endian;
    tdev->Compression = compression;
    return code;
}

// One page: writer and common tags, the 1-bit tags, the device's own tag
// (extra_tag 0 for none; FillOrder forced to 1 when force_msb_first), rows.
int tfax_page(qx_device_printer *pdev, FILE *file, unsigned extra_tag, unsigned extra_value,
              std::uint16_t extra_when, bool force_msb_first)
{
    qx_device_tfax *tdev = tfaxdev(pdev);
    // Each later step runs only if those before it succeeded, since tif can be used only once the
    // writer has been made.
    int code = tiff_begin_file(pdev, file, tdev->BigEndian, &tdev->tif);
    if (code >= 0)
        code = tiff_set_fields_for_printer(pdev, tdev->tif, 1, tdev->AdjustWidth);
    qx_tiff *tif = tdev->tif;
    if (code >= 0)
        code = qx_tiff_set_u16(tif, QX_TIFFTAG_BITSPERSAMPLE, 1);
    // Photometric 0 is white-is-zero in TIFF, so a 1 bit in the file is black.
    if (code >= 0)
        code = qx_tiff_set_u16(tif, QX_TIFFTAG_PHOTOMETRIC, 0);
    // With the FillOrder parameter at 2, tiffg3 writes 2 here while tifflzw, which forces high bit
    // first, still writes 1.
    if (code >= 0)
        code = qx_tiff_set_u16(tif, QX_TIFFTAG_FILLORDER,
                               tdev->FillOrder == 1 || force_msb_first ? 1 : 2);
    if (code >= 0)
        code = qx_tiff_set_u16(tif, QX_TIFFTAG_SAMPLESPERPIXEL, 1);
    if (code >= 0)
        code = tiff_set_compression(pdev, tif, tdev->Compression, tdev->MaxStripSize);
    // Compression can be changed by parameter, so the tag is tied to the scheme it belongs to:
    // tiffg4 switched to LZW writes no Group 4 options.
    if (code >= 0 && extra_tag != 0 && tdev->Compression == extra_when)
        code = qx_tiff_set_u32(tif, extra_tag, extra_value);
    if (code >= 0)
        code = tiff_print_page(pdev, tif, tdev->MinFeatureSize);
    // Runs after a failure as well, so that a failed page also gives up its writer.
    tiff_end_page(pdev, &tdev->tif);
    return code;
}

int tiffcrle_print_page(qx_device_printer *pdev, FILE *file)
{
    return tfax_page(pdev, file, 0, 0, 0, false);
}
int tiffg3_print_page(qx_device_printer *pdev, FILE *file)
{
    // In the Group 3 options, 4 says that fill bits make each end-of-line code end on a byte
    // boundary; bit 0 is clear, which means one-dimensional coding.
    return tfax_page(pdev, file, QX_TIFFTAG_GROUP3OPTIONS, 4, QX_TIFF_COMPRESSION_G3, false);
}
int tiffg32d_print_page(qx_device_printer *pdev, FILE *file)
{
    // 5 is 4 + 1: the same byte alignment, with bit 0 added for two-dimensional coding.
    return tfax_page(pdev, file, QX_TIFFTAG_GROUP3OPTIONS, 5, QX_TIFF_COMPRESSION_G3, false);
}
int tiffg4_print_page(qx_device_printer *pdev, FILE *file)
{
    // The 0 is still written as a tag, because tfax_page tests the tag number and not the value.
    return tfax_page(pdev, file, QX_TIFFTAG_GROUP4OPTIONS, 0, QX_TIFF_COMPRESSION_G4, false);
}
int tifflzw_print_page(qx_device_printer *pdev, FILE *file)
{
    return tfax_page(pdev, file, 0, 0, 0, true);
}
int tiffpack_print_page(qx_device_printer *pdev, FILE *file)
{
    return tfax_page(pdev, file, 0, 0, 0, true);
}

constexpr qx_device_procs tfax_std_procs()
{
    qx_device_procs p = qdev_prn_procs(qx_default_b_w_map_rgb_color, qx_default_b_w_map_color_rgb);
    p.open_device = tfax_open;
    p.output_page = tiff_output_page;
    p.close_device = tfax_close;
    p.get_params = tfax_get_params;
    p.put_params = tfax_put_params;
    return p;
}
constexpr qx_device_procs qdev_tfax_std_procs = tfax_std_procs();

// print_page is fixed for the device, whereas compression is just the starting value of a
// parameter. That is why the print procedures name the scheme their extra tag needs.
constexpr qx_device_tfax tfax_device(const char *name, std::uint16_t compression, int adjust_width,
                                     int (*print_page)(qx_device_printer *, FILE *))
{
    qx_device_tfax d{};
    static_cast<qx_device_printer &>(d) =
        qdev_fax_prn_body(sizeof(qx_device_tfax), &qdev_tfax_std_procs, name, 196, print_page);
    d.stype = &st_device_tfax;
    d.AdjustWidth = adjust_width;
    d.MinFeatureSize = 0;
    d.MaxStripSize = 1048576;
    d.FillOrder = 1;
    d.BigEndian = false;
    d.Compression = compression;
    d.tif = nullptr;
    return d;
}

}  // namespace

constexpr qx_device_tfax qdev_tiffcrle_device =
    tfax_device("tiffcrle", QX_TIFF_COMPRESSION_CRLE, 1, tiffcrle_print_page);
constexpr qx_device_tfax qdev_tiffg3_device =
    tfax_device("tiffg3", QX_TIFF_COMPRESSION_G3, 1, tiffg3_print_page);
constexpr qx_device_tfax qdev_tiffg32d_device =
    tfax_device("tiffg32d", QX_TIFF_COMPRESSION_G3, 1, tiffg32d_print_page);
constexpr qx_device_tfax qdev_tiffg4_device =
    tfax_device("tiffg4", QX_TIFF_COMPRESSION_G4, 1, tiffg4_print_page);
constexpr qx_device_tfax qdev_tifflzw_device =
    tfax_device("tifflzw", QX_TIFF_COMPRESSION_LZW, 0, tifflzw_print_page);
constexpr qx_device_tfax qdev_tiffpack_device =
    tfax_device("tiffpack", QX_TIFF_COMPRESSION_PACK, 0, tiffpack_print_page);

QM_DEVICE(tiffcrle, qdev_tiffcrle_device, st_device_tfax);
QM_DEVICE(tiffg3, qdev_tiffg3_device, st_device_tfax);
QM_DEVICE(tiffg32d, qdev_tiffg32d_device, st_device_tfax);
QM_DEVICE(tiffg4, qdev_tiffg4_device, st_device_tfax);
QM_DEVICE(tifflzw, qdev_tifflzw_device, st_device_tfax);
QM_DEVICE(tiffpack, qdev_tiffpack_device, st_device_tfax);
