// The layer the PostScript and PDF writers share above the vector device
// base: the writer record qx_device_psdf with its distiller parameters, the
// vector procedures that write path and line-state operators in the common
// PostScript/PDF syntax, the colour writer, the binary data writer that
// carries image data through a chain of encoding filters, the string writer,
// a byte-counting stream and a parameter list that prints what is written to
// it as dictionary entries. Also the small typed-parameter routines the
// writers share.
#pragma once

#include "base/param_list.h"
#include "base/param_list_c.h"
#include "stream/filter_cf.h"
#include "stream/filter_dct.h"
#include "stream/filter_zlib.h"
#include "stream/stream.h"
#include "vector/vector_device.h"

// ---- Distiller parameters -----------------------------------------------------

// One kind of image (colour, gray, mono).
struct psdf_image_params {
    qm_c_param_list *ACSDict;  // or none
    bool AntiAlias;
    bool AutoFilter;
    int Depth;              // -1 keep, 1, 2, 4, 8
    qm_c_param_list *Dict;  // or none
    bool Downsample;
    float DownsampleThreshold;
    int DownsampleType;  // Average, Bicubic, Subsample
    bool Encode;
    const char *Filter;  // a filter name, or none
    int Resolution;
    const char *AutoFilterStrategy;
    const stream_template *filter_template;
};

enum { ds_Average, ds_Bicubic, ds_Subsample };

struct psdf_distiller_params {
    bool ASCII85EncodePages;
    int AutoRotatePages;  // None, All, PageByPage
    int Binding;          // Left, Right
    bool CompressPages;
    int DefaultRenderingIntent;
    bool DetectBlends;
    bool DoThumbnails;
    long ImageMemory;
    bool LockDistillerParams;
    bool LZWEncodePages;
    int OPM;
    bool PreserveOPIComments;
    bool UseFlateCompression;
    qm_param_string CalCMYKProfile;  // bytes owned by the device, or empty
    qm_param_string CalGrayProfile;
    qm_param_string CalRGBProfile;
    qm_param_string sRGBProfile;
    int ColorConversionStrategy;
    bool PreserveHalftoneInfo;
    bool PreserveOverprintSettings;
    int TransferFunctionInfo;  // Preserve, Apply, Remove
    int UCRandBGInfo;          // Preserve, Remove
    psdf_image_params ColorImage;
    bool ConvertCMYKImagesToRGB;
    bool ConvertImagesToIndexed;
    psdf_image_params GrayImage;
    psdf_image_params MonoImage;
    qm_param_string_array AlwaysEmbed;  // strings owned by the device
    qm_param_string_array NeverEmbed;
    int CannotEmbedFontPolicy;  // OK, Warning, Error
    bool EmbedAllFonts;
    int MaxSubsetPct;
    bool SubsetFonts;
};

// The defaults of one kind of image.
constexpr psdf_image_params psdf_image_params_default(bool mono)
{
    psdf_image_params p{};
    p.Depth = -1;
    p.DownsampleThreshold = mono ? 2.0f : 1.5f;
    p.DownsampleType = ds_Subsample;
    p.Encode = true;
    p.Filter = mono ? "CCITTFaxEncode" : nullptr;
    p.Resolution = mono ? 300 : 150;
    p.AutoFilterStrategy = mono ? nullptr : "JPEG2000";
    p.filter_template = mono ? &s_CFE_template : &s_zlibE_template;
    return p;
}

// The prototypes' defaults (ASCII85EncodePages aside).
constexpr psdf_distiller_params psdf_default_distiller_params(bool ascii85)
{
    psdf_distiller_params p{};
    p.ASCII85EncodePages = ascii85;
    p.CompressPages = true;
    p.DetectBlends = true;
    p.ImageMemory = 500000;
    p.OPM = 1;
    p.UseFlateCompression = true;
    p.UCRandBGInfo = 1;  // Remove
    p.ColorImage = psdf_image_params_default(false);
    p.ConvertImagesToIndexed = true;
    p.GrayImage = psdf_image_params_default(false);
    p.MonoImage = psdf_image_params_default(true);
    p.AlwaysEmbed = p.NeverEmbed = {nullptr, 0, true};
    p.CannotEmbedFontPolicy = 1;  // Warning
    p.EmbedAllFonts = true;
    p.MaxSubsetPct = 100;
    p.SubsetFonts = true;
    return p;
}

// ---- The writer record --------------------------------------------------------

enum : int {
    psdf_version_level1 = 1000,
    psdf_version_level1_color = 1100,
    psdf_version_level2 = 2000,
    psdf_version_level2_with_TT = 2010,
    psdf_version_ll3 = 3010,
};

struct qx_device_psdf : qx_device_vector {
    int version;
    bool binary_ok;
    bool HaveCFF;
    bool HaveTrueTypes;
    bool HaveCIDSystem;
    double ParamCompatibilityLevel;
    psdf_distiller_params params;
};

extern const qm_memory_struct_type_t st_device_psdf;

// Device parameters: the vector base's, then the distiller parameters.
qx_proc_get_params qdev_psdf_get_params;
// Replaces the distiller parameters as a whole or not at all.
qx_proc_put_params qdev_psdf_put_params;
// Frees the strings, font lists and dictionaries the parameters own.
void psdf_release_distiller_params(qx_device_psdf *pdev);

// ---- Vector procedures ----------------------------------------------------------
int psdf_setlinewidth(qx_device_vector *vdev, double width);
int psdf_setlinecap(qx_device_vector *vdev, int cap);
int psdf_setlinejoin(qx_device_vector *vdev, int join);
int psdf_setmiterlimit(qx_device_vector *vdev, double limit);
int psdf_setdash(qx_device_vector *vdev, const float *pattern, uint count, double offset);
int psdf_setflat(qx_device_vector *vdev, double flatness);
int psdf_dorect(qx_device_vector *vdev, fixed x0, fixed y0, fixed x1, fixed y1,
                qx_path_type_t type);
int psdf_beginpath(qx_device_vector *vdev, qx_path_type_t type);
int psdf_moveto(qx_device_vector *vdev, double x0, double y0, double x, double y,
                qx_path_type_t type);
int psdf_lineto(qx_device_vector *vdev, double x0, double y0, double x, double y,
                qx_path_type_t type);
int psdf_curveto(qx_device_vector *vdev, double x0, double y0, double x1, double y1, double x2,
                 double y2, double x3, double y3, qx_path_type_t type);
int psdf_closepath(qx_device_vector *vdev, double x0, double y0, double x_start, double y_start,
                   qx_path_type_t type);

// ---- Colours and numbers ---------------------------------------------------------
// Operator names for gray, RGB and CMYK.
struct psdf_set_color_commands_t {
    const char *setgray, *setrgbcolor, *setcmykcolor;
};
// Writes a pure colour with the operator of the device's component count
// (rangecheck for another colour or count); ppscc none writes the numbers alone.
int psdf_set_color(qx_device_vector *vdev, const qx_device_color *pdc,
                   const psdf_set_color_commands_t *ppscc);
qx_color_index psdf_adjust_color_index(qx_device_vector *vdev, qx_color_index color);
double psdf_round(double v, int precision, int radix);

// ---- Binary data ------------------------------------------------------------------
struct psdf_binary_writer {
    qm_memory_t *memory;
    stream *target;  // the device's output stream when the writer began
    stream *strm;    // the head: the target or the last filter pushed
    qx_device_psdf *dev;
};

// ASCII85 in front of the target unless binary output is allowed.
int psdf_begin_binary(qx_device_psdf *pdev, psdf_binary_writer *pbw);
// Pushes one more filter in front of the head (it sees the data first).
int psdf_encode_binary(psdf_binary_writer *pbw, const stream_template *templat, stream_state *ss);
// A Group 4 fax encoder for width columns.
int psdf_CFE_binary(psdf_binary_writer *pbw, int w, int h, bool invert);
// Builds a DCT encoder from the DCT entries of plist (or none) for an image
// of the given size; with pbw, pushes it.
int psdf_DCT_filter(qm_param_list *plist, stream_DCT_state *ss, int Columns, int Rows, int Colors,
                    psdf_binary_writer *pbw);
// Closes the filters down to the target; ioerror on a failure.
int psdf_end_binary(psdf_binary_writer *pbw);

// ---- Strings and streams -----------------------------------------------------------
enum : int {
    PRINT_BINARY_OK = 1,
    PRINT_ASCII85_OK = 2,
    PRINT_HEX_NOT_OK = 4,
};
void s_write_ps_string(stream *s, const byte *str, uint size, int print_ok);
// A stream that counts the bytes written to it and stores none.
int s_alloc_position_stream(stream **ps, qm_memory_t *mem);

// ---- The parameter printer -----------------------------------------------------------
struct printer_param_list_options {
    const char *prefix;       // before the first parameter, or none
    const char *suffix;       // at the end when something was printed, or none
    const char *item_prefix;  // before each parameter, or none
    const char *item_suffix;  // after each, or none
    int print_ok;             // options for strings (s_write_ps_string)
};
extern const printer_param_list_options param_printer_params_default;

struct printer_param_list_t : qm_param_list {
    stream *strm;
    printer_param_list_options params;
    bool any;
};

int s_init_param_printer(printer_param_list_t *prlist, const printer_param_list_options *ppp,
                         stream *s);
int s_alloc_param_printer(qm_param_list **pplist, const printer_param_list_options *ppp, stream *s,
                          qm_memory_t *mem);
void s_release_param_printer(printer_param_list_t *prlist);
void s_free_param_printer(qm_param_list *plist);

// ---- Typed-parameter helpers -----------------------------------------------------------
// Each reads one value into *pvalue and returns ecode when the key is absent
// or read, or the reading error, signalled on the list.
int param_put_enum(qm_param_list *plist, qm_param_name key, int *pvalue, const char *const names[],
                   int ecode);
int param_put_bool(qm_param_list *plist, qm_param_name key, bool *pvalue, int ecode);
int param_put_int(qm_param_list *plist, qm_param_name key, int *pvalue, int ecode);
int param_put_long(qm_param_list *plist, qm_param_name key, long *pvalue, int ecode);
bool qm_param_string_eq(const qm_param_string *pcs, const char *str);
// Copies every parameter of plfrom into plto.
int param_list_copy(qm_param_list *plto, qm_param_list *plfrom);

// ---- Device procedures of the writers --------------------------------------------------
// Reading pixels back is impossible (unregistered).
qx_proc_get_bits psdf_get_bits;
qx_proc_get_bits_rectangle psdf_get_bits_rectangle;
// An overprint compositor is absorbed; others go to the default.
qx_proc_create_compositor psdf_create_compositor;
