// The contone TIFF devices: tiffgray, tiffscaled (1 bit from a 600 dpi gray
// page), tiff12nc, tiff24nc, tiff48nc (RGB at 4, 8, 16 bits) and tiff32nc,
// tiff64nc (CMYK at 8, 16 bits).
#include <climits>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "color/icc_cms.h"
#include "color/icc_profile.h"
#include "devices/tiff_device.h"

// Prints contone pages to TIFF, each device pairing a rendering format with a page procedure. The
// page procedure gives with_page a body; with_page begins the writer and common tags, runs the
// body, which sets the sample tags and writes the rows, and then ends the page whatever the
// result. The writer is shared through the device's tif field, and put_params leaves its accepted
// values in the device for the next page to read. Only tiffscaled uses the downscale variants of
// the parameter procedures, so on the other devices DownScaleFactor stays at its initial 1.
const qm_memory_struct_type_t st_device_tiff = {
    sizeof(qx_device_tiff), "qx_device_tiff",   nullptr, nullptr, qdev_prn_enum_ptrs,
    qdev_prn_reloc_ptrs,    qx_device_finalize, nullptr};

namespace {

qx_device_tiff *tiffdev(qx_device *dev) { return static_cast<qx_device_tiff *>(dev); }

// downscale decides whether DownScaleFactor is reported at all. A failed write doesn't end the
// call; the last failure is what the caller gets.
int get_params(qx_device *dev, qm_param_list *plist, bool downscale)
{
    qx_device_tiff *tfdev = tiffdev(dev);
    int code = qdev_prn_get_params(dev, plist);
    int ecode = code;
    if ((code = param_write_bool(plist, "BigEndian", &tfdev->BigEndian)) < 0)
        ecode = code;
    qm_param_string comp{};
    // The order matters: if no name could be made for the scheme, the || skips writing it.
    if ((code = tiff_compression_param_string(&comp, tfdev->Compression)) < 0 ||
        (code = param_write_string(plist, "Compression", &comp)) < 0)
        ecode = code;
    if (downscale &&
        (code = param_write_long(plist, "DownScaleFactor", &tfdev->DownScaleFactor)) < 0)
        ecode = code;
    if ((code = param_write_long(plist, "MaxStripSize", &tfdev->MaxStripSize)) < 0)
        ecode = code;
    if ((code = param_write_long(plist, "AdjustWidth", &tfdev->AdjustWidth)) < 0)
        ecode = code;
    if ((code = param_write_long(plist, "MinFeatureSize", &tfdev->MinFeatureSize)) < 0)
        ecode = code;
    return ecode;
}

// Nothing is stored until the whole list and qdev_prn_put_params have been accepted, so a refused
// list changes none of the six fields. The copies begin as the current values and keep them for
// keys that are not given.
int put_params(qx_device *dev, qm_param_list *plist, bool downscale)
{
    qx_device_tiff *tfdev = tiffdev(dev);
    int ecode = 0, code;
    bool big_endian = tfdev->BigEndian;
    std::uint16_t compression = tfdev->Compression;
    long factor = tfdev->DownScaleFactor, strip = tfdev->MaxStripSize;
    long adjust = tfdev->AdjustWidth, mfs = tfdev->MinFeatureSize;
    code = param_read_bool(plist, "BigEndian", &big_endian);
    if (code < 0)
        ecode = param_signal_error(plist, "BigEndian", code);
    // A downscaling device renders 8-bit gray but writes 1-bit rows, so the scheme is judged for
    // depth 1 and not for the rendering depth.
    if ((code = tiff_read_compression(plist, downscale ? 1 : dev->color_info.depth, dev->memory,
                                      &compression)) < 0)
        ecode = code;
    if (downscale) {
        // A factor below 1 is raised and not refused: 0 or -3 becomes 1, which means no scaling.
        // This is done only when the read returned 0.
        code = param_read_long(plist, "DownScaleFactor", &factor);
        if (code < 0)
            ecode = param_signal_error(plist, "DownScaleFactor", code);
        else if (code == 0 && factor < 1)
            factor = 1;
    }
    if ((code = qdev_param_read_in_range(plist, "MaxStripSize", 0L, LONG_MAX, &strip)) < 0)
        ecode = code;
    // AdjustWidth acts as a switch: any non-zero value given, say 7, is stored as 1.
    code = param_read_long(plist, "AdjustWidth", &adjust);
    if (code < 0)
        ecode = param_signal_error(plist, "AdjustWidth", code);
    else if (code == 0 && adjust != 0)
        adjust = 1;
    // Here a value outside 0 .. 4 is an error, unlike DownScaleFactor, which is corrected
    // silently.
    if ((code = qdev_param_read_in_range(plist, "MinFeatureSize", 0L, 4L, &mfs)) < 0)
        ecode = code;
    if (ecode < 0)
        return ecode;
    code = qdev_prn_put_params(dev, plist);
    if (code < 0)
        return code;
    tfdev->BigEndian = big_endian;
    tfdev->Compression = compression;
    tfdev->DownScaleFactor = factor;
    tfdev->MaxStripSize = strip;
    tfdev->AdjustWidth = adjust;
    tfdev->MinFeatureSize = mfs;
    return code;
}

// Starts a page: the writer for the file and the common tags.
int begin_page(qx_device_tiff *tfdev, FILE *file)
{
    const int code = tiff_begin_file(tfdev, file, tfdev->BigEndian, &tfdev->tif);
    if (code < 0)
        return code;
    // The size tags have to describe the image as written and not as rendered, so the scale factor
    // and the width adjustment go in here too.
    return tiff_set_fields_for_printer(tfdev, tfdev->tif, (int)tfdev->DownScaleFactor,
                                       (int)tfdev->AdjustWidth);
}

// bits and samples describe the file, which can differ from the rendering: tiff12nc renders 8 bits
// a component but passes 4. Call it after begin_page, which provides tif, and before the first
// row, since the tags fix the row layout.
int set_sample_fields(qx_device_tiff *tfdev, unsigned bits, unsigned photometric, unsigned samples)
{
    qx_tiff *tif = tfdev->tif;
    int code = qx_tiff_set_u16(tif, QX_TIFFTAG_BITSPERSAMPLE, bits);
    if (code >= 0)
        code = qx_tiff_set_u16(tif, QX_TIFFTAG_PHOTOMETRIC, photometric);
    // High bit first in each byte; these devices have no FillOrder parameter.
    if (code >= 0)
        code = qx_tiff_set_u16(tif, QX_TIFFTAG_FILLORDER, 1);
    if (code >= 0)
        code = qx_tiff_set_u16(tif, QX_TIFFTAG_SAMPLESPERPIXEL, samples);
    if (code >= 0)
        code = tiff_set_compression(tfdev, tif, tfdev->Compression, tfdev->MaxStripSize);
    return code;
}

// RGB, or ICC L*a*b* when the output profile's data space is L*a*b*.
unsigned rgb_photometric(const qx_device *dev)
{
    // In TIFF's photometric codes 9 is ICC L*a*b* and 2 is RGB. A device with no output profile
    // counts as RGB.
    const qmicc_profile_t *p = dev->device_icc_profile;
    return p != nullptr && qmicc_prof(p)->s.data_cs == qmicc_lab ? 9 : 2;
}

// A page whose bytes would take the file past 2 GiB is refused.
int check_file_size(qx_device_printer *pdev, FILE *file, long bytes_per_row)
{
    const long pos = std::ftell(file);
    // A position that can't be told, or a row of no bytes, switches the check off. This also keeps
    // the division below from dividing by zero.
    if (pos < 0 || bytes_per_row <= 0)
        return 0;
    // Dividing the room left, instead of multiplying rows by bytes, means no product can overflow.
    // At 1000 bytes a row from position 0, 2147483647 / 1000 allows 2147483 rows.
    if ((0x7fffffffL - pos) / bytes_per_row < pdev->height)
        qm_return_error(qm_error_rangecheck);
    return 0;
}

// Runs one page and drops the writer when the base closes the file next.
template <class F>
int with_page(qx_device_tiff *tfdev, FILE *file, F &&body)
{
    // body runs only when the writer and the common tags are in place, so it may rely on
    // tfdev->tif. The page is ended in either case, and the result of begin_page or body is what
    // comes back.
    int code = begin_page(tfdev, file);
    if (code >= 0)
        code = body();
    tiff_end_page(tfdev, &tfdev->tif);
    return code;
}

int tiffgray_print_page(qx_device_printer *pdev, FILE *file)
{
    qx_device_tiff *tfdev = tiffdev(pdev);
    // Tested ahead of with_page, so an oversized page is refused before a writer is made.
    const int code = check_file_size(pdev, file, pdev->width);
    if (code < 0)
        return code;
    return with_page(tfdev, file, [&] {
        // One 8-bit sample with photometric 1, black-is-zero in TIFF: 0 is black and 255 white.
        const int c = set_sample_fields(tfdev, 8, 1, 1);
        return c < 0 ? c : tiff_print_page(pdev, tfdev->tif, 0);
    });
}

int tiffscaled_print_page(qx_device_printer *pdev, FILE *file)
{
    qx_device_tiff *tfdev = tiffdev(pdev);
    return with_page(tfdev, file, [&] {
        // The tags announce 1 bit although the page is rendered at 8; the downscaling call makes
        // the bits. It must get the same factor and AdjustWidth that begin_page used for the tags,
        // or the rows would not match the declared width.
        const int c = set_sample_fields(tfdev, 1, 1, 1);
        return c < 0 ? c
                     : tiff_downscale_and_print_page(pdev, tfdev->tif, (int)tfdev->DownScaleFactor,
                                                     (int)tfdev->MinFeatureSize,
                                                     (int)tfdev->AdjustWidth);
    });
}

int tiff_rgb_print_page(qx_device_printer *pdev, FILE *file)
{
    qx_device_tiff *tfdev = tiffdev(pdev);
    return with_page(tfdev, file, [&] {
        // Depth 24 gives 8 bits a sample and 48 gives 16, so one procedure serves both tiff24nc
        // and tiff48nc.
        const int c = set_sample_fields(tfdev, (unsigned)pdev->color_info.depth / 3,
                                        rgb_photometric(pdev), 3);
        return c < 0 ? c : tiff_print_page(pdev, tfdev->tif, 0);
    });
}

// Rendered at 8 bits a component, written at 4: the high nibbles in order.
int tiff12_print_page(qx_device_printer *pdev, FILE *file)
{
    qx_device_tiff *tfdev = tiffdev(pdev);
    return with_page(tfdev, file, [&]() -> int {
        int c = set_sample_fields(tfdev, 4, rgb_photometric(pdev), 3);
        // The directory is checkpointed after the last tag and before the first row;
        // qx_tiff_write_directory completes it once the rows are in.
        if (c >= 0)
            c = qx_tiff_checkpoint_directory(tfdev->tif);
        if (c < 0)
            return c;
        // Falls back to the device's own allocator when that has no separate non-collected one.
        qm_memory_t *mem = pdev->memory->non_gc_memory ? pdev->memory->non_gc_memory : pdev->memory;
        const uint raster = qx_device_raster(pdev, false);
        byte *row = qm_alloc_bytes(mem, raster, "tiff12_print_page");
        if (row == nullptr)
            qm_return_error(qm_error_VMerror);
        const std::size_t samples = (std::size_t)pdev->width * 3;
        for (int y = 0; c >= 0 && y < pdev->height; ++y) {
            c = qdev_prn_copy_scan_lines(pdev, y, row, raster);
            if (c < 0)
                break;
            // In place: sample i goes to byte i / 2, which is never ahead of i.
            for (std::size_t i = 0; i < samples; ++i) {
                // v is taken before the store, because for i = 0 the source and target are the
                // same byte. An even sample sets the high half and clears the low one, which the
                // next sample fills. Hex samples AB, CD, EF, 12 become AC, E1. With an odd number
                // of samples the last low half stays 0.
                const byte v = row[i] >> 4;
                row[i / 2] = i % 2 == 0 ? (byte)(v << 4) : (byte)(row[i / 2] | v);
            }
            c = qx_tiff_write_scanline(tfdev->tif, row, (std::uint32_t)y);
        }
        // Reached after a row error as well, since the loop breaks out and doesn't return: the
        // directory is then left unwritten, but row is still freed.
        if (c >= 0)
            c = qx_tiff_write_directory(tfdev->tif);
        qm_free_object(mem, row, "tiff12_print_page");
        return c;
    });
}

int tiffcmyk_print_page(qx_device_printer *pdev, FILE *file)
{
    qx_device_tiff *tfdev = tiffdev(pdev);
    const int code = check_file_size(pdev, file, pdev->width);
    if (code < 0)
        return code;
    return with_page(tfdev, file, [&] {
        // Photometric 5 is TIFF's code for ink data, here with four samples. Depth 32 gives 8 bits
        // for each and depth 64 gives 16.
        const int c = set_sample_fields(tfdev, (unsigned)pdev->color_info.depth / 4, 5, 4);
        return c < 0 ? c : tiff_print_page(pdev, tfdev->tif, 0);
    });
}

// The 16-bit CMYK colour shown as RGB (the page device's map_color_rgb
// takes three values; the CMYK decoder gives four).
int cmyk_16bit_map_color_rgb(qx_device *dev, qx_color_index color, qx_color_value rgb[3])
{
    qx_color_value cmyk[4];
    cmyk_16bit_map_color_cmyk(dev, color, cmyk);
    // Each result is (max - ink) * (max - black) / max. Full cyan without black gives red 0 and
    // the other two at full, and full black gives 0 in all three. For 16-bit values the largest
    // product, 65535 * 65535 = 4294836225, still fits 32 unsigned bits.
    const unsigned not_k = qx_max_color_value - cmyk[3];
    for (int i = 0; i < 3; ++i)
        rgb[i] = (qx_color_value)((qx_max_color_value - cmyk[i]) * not_k / qx_max_color_value);
    return 0;
}

// A null mapper means the device isn't given colours in that form: the gray and RGB tables have no
// CMYK mapper, the CMYK tables no RGB one. downscale switches the get and put procedures together,
// so that whatever is reported can also be set.
constexpr qx_device_procs tiff_table(qx_proc_map_rgb_color *rgb, qx_proc_map_color_rgb *back,
                                     qx_proc_map_cmyk_color *cmyk, qx_proc_decode_color *decode,
                                     bool downscale)
{
    qx_device_procs p = qdev_prn_procs(rgb, back);
    p.map_cmyk_color = cmyk;
    p.decode_color = decode;  // null: filled in from the colour information
    p.open_device = tiff_open;
    p.output_page = tiff_output_page;
    p.close_device = tiff_close;
    p.get_params = downscale ? tiff_get_params_downscale : tiff_get_params;
    p.put_params = downscale ? tiff_put_params_downscale : tiff_put_params;
    return p;
}

constexpr qx_device_procs tiffgray_procs = tiff_table(
    qx_default_gray_map_rgb_color, qx_default_gray_map_color_rgb, nullptr, nullptr, false);
constexpr qx_device_procs tiffscaled_procs = tiff_table(
    qx_default_gray_map_rgb_color, qx_default_gray_map_color_rgb, nullptr, nullptr, true);
constexpr qx_device_procs tiffrgb_procs =
    tiff_table(qx_default_rgb_map_rgb_color, qx_default_rgb_map_color_rgb, nullptr, nullptr, false);
constexpr qx_device_procs tiff32_procs = tiff_table(
    nullptr, cmyk_8bit_map_color_rgb, cmyk_8bit_map_cmyk_color, cmyk_8bit_map_color_cmyk, false);
constexpr qx_device_procs tiff64_procs = tiff_table(
    nullptr, cmyk_16bit_map_color_rgb, cmyk_16bit_map_cmyk_color, cmyk_16bit_map_color_cmyk, false);

// ci fixes how a page is rendered and print_page how it is written, so the two must suit each
// other. tiff12nc and tiff24nc share the same ci and procedures and differ in print_page alone.
constexpr qx_device_tiff tiff_device(const qx_device_procs *procs, const char *name,
                                     const qx_device_color_info &ci, float dpi,
                                     int (*print_page)(qx_device_printer *, FILE *))
{
    qx_device_tiff d{};
    static_cast<qx_device_printer &>(d) = qdev_prn_device_body(
        sizeof(qx_device_tiff), procs, name, 85, 110, dpi, dpi, 0, 0, 0, 0, ci, print_page);
    d.stype = &st_device_tiff;
    d.BigEndian = false;
    d.Compression = QX_TIFF_COMPRESSION_NONE;
    d.MaxStripSize = 1048576;
    // Has to start at 1, since begin_page uses the factor for all these devices but only
    // tiffscaled can change it.
    d.DownScaleFactor = 1;
    d.AdjustWidth = 0;
    d.MinFeatureSize = 1;
    d.tif = nullptr;
    return d;
}

}  // namespace

int tiff_open(qx_device *dev) { return tiff_open_device(dev, &tiffdev(dev)->tif); }

int tiff_close(qx_device *dev) { return tiff_close_device(dev, &tiffdev(dev)->tif); }

// A TIFF writer goes back in the file to fill in offsets, so the output has to be seekable.
int tiff_output_page(qx_device *dev, int num_copies, int flush)
{
    return qdev_prn_output_page_seekable(dev, num_copies, flush);
}

int tiff_get_params(qx_device *dev, qm_param_list *plist) { return get_params(dev, plist, false); }
int tiff_get_params_downscale(qx_device *dev, qm_param_list *plist)
{
    return get_params(dev, plist, true);
}
int tiff_put_params(qx_device *dev, qm_param_list *plist) { return put_params(dev, plist, false); }
int tiff_put_params_downscale(qx_device *dev, qm_param_list *plist)
{
    return put_params(dev, plist, true);
}

constexpr qx_device_tiff qdev_tiffgray_device =
    tiff_device(&tiffgray_procs, "tiffgray", qx_dci_gray(8), 72, tiffgray_print_page);
constexpr qx_device_tiff qdev_tiffscaled_device =
    tiff_device(&tiffscaled_procs, "tiffscaled", qx_dci_gray(8), 600, tiffscaled_print_page);
constexpr qx_device_tiff qdev_tiff12nc_device =
    tiff_device(&tiffrgb_procs, "tiff12nc", qx_dci_rgb(24, 255, 256), 72, tiff12_print_page);
constexpr qx_device_tiff qdev_tiff24nc_device =
    tiff_device(&tiffrgb_procs, "tiff24nc", qx_dci_rgb(24, 255, 256), 72, tiff_rgb_print_page);
constexpr qx_device_tiff qdev_tiff48nc_device =
    tiff_device(&tiffrgb_procs, "tiff48nc", qx_dci_rgb(48, 65535, 65536), 72, tiff_rgb_print_page);
constexpr qx_device_tiff qdev_tiff32nc_device =
    tiff_device(&tiff32_procs, "tiff32nc", qx_dci_cmyk(32, 255, 256), 72, tiffcmyk_print_page);
constexpr qx_device_tiff qdev_tiff64nc_device =
    tiff_device(&tiff64_procs, "tiff64nc", qx_dci_cmyk(64, 255, 256), 72, tiffcmyk_print_page);

QM_DEVICE(tiffgray, qdev_tiffgray_device, st_device_tiff);
QM_DEVICE(tiffscaled, qdev_tiffscaled_device, st_device_tiff);
QM_DEVICE(tiff12nc, qdev_tiff12nc_device, st_device_tiff);
QM_DEVICE(tiff24nc, qdev_tiff24nc_device, st_device_tiff);
QM_DEVICE(tiff48nc, qdev_tiff48nc_device, st_device_tiff);
QM_DEVICE(tiff32nc, qdev_tiff32nc_device, st_device_tiff);
QM_DEVICE(tiff64nc, qdev_tiff64nc_device, st_device_tiff);
