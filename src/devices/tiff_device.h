// TIFF devices: one libtiff writer per output file, one directory per page
// (a file without a page-number format becomes a multi-page TIFF). The
// contone devices (tiffgray, tiffscaled, tiff12nc, tiff24nc, tiff48nc,
// tiff32nc, tiff64nc) and the 1-bit fax-resolution devices (tiffcrle,
// tiffg3, tiffg32d, tiffg4, tifflzw, tiffpack).
#pragma once

#include <cstdint>

#include "color/devicen_params.h"
#include "device/prn_device.h"
#include "devices/fax_device.h"
#include "devices/tiff_glue.h"

// TIFF compression codes of the Compression parameter's names.
enum : std::uint16_t {
    QX_TIFF_COMPRESSION_NONE = 1,
    QX_TIFF_COMPRESSION_CRLE = 2,
    QX_TIFF_COMPRESSION_G3 = 3,
    QX_TIFF_COMPRESSION_G4 = 4,
    QX_TIFF_COMPRESSION_LZW = 5,
    QX_TIFF_COMPRESSION_PACK = 32773,
};

// The contone record. DownScaleFactor is tiffscaled's alone; AdjustWidth
// rounds the image width to a fax width; MinFeatureSize (0 to 4) grows
// small black features of 1-bit output from 2 on.
struct qx_device_tiff : qx_device_printer {
    bool BigEndian;
    std::uint16_t Compression;
    long MaxStripSize;  // bytes a strip, 0: the page is one strip
    long DownScaleFactor;
    long AdjustWidth;
    long MinFeatureSize;
    qx_tiff *tif;  // the writer on the current output file, or none
};
extern const qm_memory_struct_type_t st_device_tiff;

// The fax-resolution record: the fax record (AdjustWidth, MinFeatureSize)
// and the TIFF fields; FillOrder 1 is most significant bit first.
struct qx_device_tfax : qx_device_fax {
    long MaxStripSize;
    int FillOrder;
    bool BigEndian;
    std::uint16_t Compression;
    qx_tiff *tif;
};
extern const qm_memory_struct_type_t st_device_tfax;

// ------------------------------------------------------------ compression names

// "none", "crle", "g3", "g4", "lzw", "pack": 0 and the code, or undefined.
int tiff_compression_id(std::uint16_t *code, const qm_param_string *name);
// The name of a code, or undefined.
int tiff_compression_param_string(qm_param_string *name, std::uint16_t code);
// The fax codes only at depth 1.
bool tiff_compression_allowed(std::uint16_t code, int depth);

// Reads "Compression" for a device whose files are depth bits deep: 1 when
// absent, 0 with *code set, or the error signalled on the key (undefined for
// an unknown name, rangecheck for a fax code deeper than 1 bit); with a
// report memory the two refusals are also printed to its error output.
int tiff_read_compression(qm_param_list *plist, int depth, const qm_memory_t *report,
                          std::uint16_t *code);

// ------------------------------------------------------------ page steps

// Opening (the page buffer, and the output file at once when
// OpenOutputFile is set, positionable) and closing (the writer first) of
// both records, whose writer field is *ptif.
int tiff_open_device(qx_device *dev, qx_tiff **ptif);
int tiff_close_device(qx_device *dev, qx_tiff **ptif);

// Makes a new writer when the output file has just been opened (the old
// one, if any, is freed first): invalidfileaccess when libtiff refuses.
int tiff_begin_file(qx_device_printer *pdev, FILE *file, bool big_endian, qx_tiff **ptif);
// Frees the writer when the printer base will close the file after this
// page, since the writer must not outlive the file.
void tiff_end_page(qx_device_printer *pdev, qx_tiff **ptif);
// The tags of every page: size and resolution divided by factor (width
// rounded to a fax width when adjust_width), orientation, software, date,
// page number.
int tiff_set_fields_for_printer(qx_device_printer *pdev, qx_tiff *tif, int factor,
                                int adjust_width);
// Compression and RowsPerStrip for strips of about max_strip_size bytes.
int tiff_set_compression(qx_device_printer *pdev, qx_tiff *tif, unsigned compression,
                         long max_strip_size);
// Writes the page's rows (through the minimum-feature filter for 1-bit
// pages when min_feature_size is 2 or more) and its directory.
int tiff_print_page(qx_device_printer *pdev, qx_tiff *tif, int min_feature_size);
// An 8-bit gray page (255 white) shrunk factor times each way and
// error-diffused to 1 bit (1 white).
int tiff_downscale_and_print_page(qx_device_printer *pdev, qx_tiff *tif, int factor,
                                  int min_feature_size, int adjust_width);

qx_proc_open_device tiff_open;
qx_proc_close_device tiff_close;
// The printer base's output_page on a file that can be positioned.
qx_proc_output_page tiff_output_page;
qx_proc_get_params tiff_get_params;
qx_proc_get_params tiff_get_params_downscale;
qx_proc_put_params tiff_put_params;
qx_proc_put_params tiff_put_params_downscale;

extern const qx_device_tiff qdev_tiffgray_device, qdev_tiffscaled_device, qdev_tiff12nc_device,
    qdev_tiff24nc_device, qdev_tiff48nc_device, qdev_tiff32nc_device, qdev_tiff64nc_device;
extern const qx_device_tfax qdev_tiffcrle_device, qdev_tiffg3_device, qdev_tiffg32d_device,
    qdev_tiffg4_device, qdev_tifflzw_device, qdev_tiffpack_device;

// ------------------------------------------------------------ separations

// tiffsep and tiffsep1: a file per output separation (by output position)
// beside the main output file, and the DeviceN parameters with the CMYK
// equivalents of the spots.
struct qx_device_tiffsep : qx_device_printer {
    FILE *sep_file[QX_DEVN_MAX_SEPARATIONS];
    qx_tiff *tiff[QX_DEVN_MAX_SEPARATIONS];
    bool BigEndian;
    std::uint16_t Compression;
    long MaxStripSize;
    qx_devn_params devn_params;
    qx_equivalent_cmyk_color_params equiv_cmyk_colors;
    qx_tiff *tiff_comp;  // tiffsep: the composite's writer on the main file
    // tiffsep1: a threshold array per halftone component, built at the first
    // fill; the fill procedure sep1_fill_path stands in front of; the main
    // file this run made, deleted when the next page has its own.
    struct threshold {
        int height, width;
        byte *data;
    } thresholds[QX_DEVN_MAX_SEPARATIONS + 1];
    qx_proc_fill_path *fill_path;
    char made_main_file[QX_OUTPUT_FILE_NAME_SIZE];
};
extern const qm_memory_struct_type_t st_device_tiffsep;
extern const qx_device_tiffsep qdev_tiffsep_device, qdev_tiffsep1_device;
// The file name of separation sep_num (a component number): OutputFile
// (with the page number, less a final ".tif") then ".Cyan" or ".s0" for
// tiffsep, "(Cyan)" or "(Silver)" (/, \\ and : made _) for tiffsep1, then
// ".tif"; rangecheck when it does not fit or OutputFile is no plain file.
int create_separation_file_name(qx_device_tiffsep *pdev, char *buffer, uint max_size, int sep_num,
                                bool use_sep_name);
int tiffsep_print_page(qx_device_printer *pdev, FILE *file);
int tiffsep1_print_page(qx_device_printer *pdev, FILE *file);
// tiffsep1's fill: builds the threshold arrays from the state's halftone on
// the first call (rangecheck without one), then fills as before.
qx_proc_fill_path sep1_fill_path;
