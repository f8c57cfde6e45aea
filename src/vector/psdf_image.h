// Images in the PostScript and PDF writers: the filters that transform
// samples on their way to the output (bit-depth changes, CMYK to RGB,
// subsampling and averaging, samples to device colours or to a mask, and the
// compression chooser, which writes nothing and only gathers the statistics
// on which the PDF writer picks one of two encodings), and the image filter
// chains built from the distiller parameters on a binary writer.
#pragma once

#include "device/image_enum.h"
#include "stream/stream.h"
#include "vector/psdf.h"

struct qm_color_space;
struct qm_imager_state;

// ---- Bit-depth changes ----------------------------------------------------------
// The narrow side has 1, 2, 4, 12 or 16 bits; rows are byte-aligned there.
struct stream_1248_state {
    stream_state common;
    int samples_per_row;
    int bits_per_sample;
    int left;  // samples left in the current row
};
extern const qm_memory_struct_type_t st_1248_state;
extern const stream_template s_1_8_template, s_2_8_template, s_4_8_template, s_12_8_template,
    s_16_8_template, s_8_1_template, s_8_2_template, s_8_4_template;
// Samples per row = Columns x samples per pixel, then the template's init.
int s_1248_init(stream_1248_state *ss, int Columns, int samples_per_pixel);

// ---- CMYK to RGB ------------------------------------------------------------------
struct stream_C2R_state {
    stream_state common;
    const qm_imager_state *pis;  // or none
};
extern const qm_memory_struct_type_t st_C2R_state;
extern const stream_template s_C2R_template;
void s_C2R_init(stream_C2R_state *ss, const qm_imager_state *pis);

// ---- Downsampling -------------------------------------------------------------------
struct stream_Downsample_state {
    stream_state common;
    int Colors;
    int WidthIn, HeightIn;
    int XFactor, YFactor;
    bool AntiAlias;  // kept, used by neither filter
    bool padX, padY;
    int x, y;
};
typedef stream_Downsample_state stream_Subsample_state;
struct stream_Average_state : stream_Downsample_state {
    uint sum_size;   // sums per output row
    uint copy_size;  // sums written per output row
    uint *sums;
    int rows_summed;
    uint copied;  // of the sums being written, the number written; copy_size when none
};
extern const qm_memory_struct_type_t st_Subsample_state, st_Average_state;
extern const stream_template s_Subsample_template, s_Average_template;
void s_Downsample_set_defaults(stream_state *st);
int s_Downsample_size_out(int size, int factor, bool pad);

// ---- The compression chooser ----------------------------------------------------------
struct stream_compr_chooser_state {
    stream_state common;
    int choice;  // 0 none yet, 1 the lossy alternative, 2 the lossless one
    int width, height, depth, bits_per_sample;
    int samples_count;  // samples received in the current row
    int bits_left;      // bits held in the accumulator
    uint32_t packed_data;
    byte *sample;  // width x depth bytes, one line per component
    uint32_t upper_plateaus, lower_plateaus, gradients;
};
extern const qm_memory_struct_type_t st_compr_chooser_state;
extern const stream_template s_compr_chooser_template;
int s_compr_chooser_set_dimensions(stream_compr_chooser_state *ss, int width, int height, int depth,
                                   int bits_per_sample);
int s_compr_chooser__get_choice(stream_compr_chooser_state *ss, bool force);

// ---- Samples to device colours or to a mask ---------------------------------------------
inline constexpr int s_image_colors_max = 14;
struct stream_image_colors_state {
    stream_state common;
    int width, height, depth, bits_per_sample;
    uint output_bits_buffer;
    int output_bits_buffered;
    int output_component_bits_written;
    int output_component_index;
    int output_depth;  // output components
    int output_bits_per_sample;
    int raster;  // an input row rounded up to 4 bytes (kept)
    int row_bits;
    int row_bits_passed;
    int row_alignment_bytes;  // pad bytes after each input row (0)
    int row_alignment_bytes_left;
    int input_component_index;
    uint input_bits_buffer;
    int input_bits_buffered;
    uint input_color[s_image_colors_max];
    uint output_color[s_image_colors_max];
    uint MaskColor[s_image_colors_max * 2];
    float Decode[s_image_colors_max * 2];
    const qm_color_space *pcs;
    qx_device *pdev;
    const qm_imager_state *pis;
    int (*convert_color)(stream_image_colors_state *ss);
};
extern const qm_memory_struct_type_t st_image_colors_state;
extern const stream_template s__image_colors_template;
void s_image_colors_set_dimensions(stream_image_colors_state *ss, int width, int height, int depth,
                                   int bits_per_sample);
void s_image_colors_set_mask_colors(stream_image_colors_state *ss, const uint *MaskColor);
void s_image_colors_set_color_space(stream_image_colors_state *ss, qx_device *pdev,
                                    const qm_color_space *pcs, const qm_imager_state *pis,
                                    const float *Decode);

// ---- Samples to palette indexes ----------------------------------------------------------
// Each pixel's colour (components scaled by Decode to bytes) is looked up in
// Table, added when new, and its index written with BitsPerIndex bits; rows
// of Width pixels are byte-aligned on both sides. Table (TableSize bytes,
// the caller's) holds NumComponents x 2^BitsPerIndex palette bytes, one
// scratch colour and, last, the number of colours minus 1. A full palette is
// the stream error.
inline constexpr uint s_IE_hash_size = 400;
struct stream_IE_state {
    stream_state common;
    int BitsPerComponent, NumComponents, Width, BitsPerIndex;
    float Decode[s_image_colors_max * 2];
    byte *Table;
    uint TableSize;
    uint hash_table[s_IE_hash_size];  // offsets into Table; the scratch colour when free
    uint next_index;                  // the next free palette offset
    uint byte_in;                     // input bits not yet used
    int in_bits_left;
    int next_component;
    uint byte_out;  // from a marker bit 1
    int x;          // pixels done in the row
};
extern const qm_memory_struct_type_t st_IE_state;
extern const stream_template s_IE_template;

// ---- Image filter chains ------------------------------------------------------------------
// Builds the chain for one image on pbw and changes the image description to
// what the chain delivers. pctm none: no downsampling. lossless false lets the
// chain use lossy compression; rangecheck when that is asked of an image
// whose kind has AutoFilter false and lossy compression is the only choice.
int psdf_setup_image_filters(qx_device_psdf *pdev, psdf_binary_writer *pbw, qm_pixel_image_t *pim,
                             const qm_matrix *pctm, const qm_imager_state *pis, bool lossless,
                             bool in_line);
// The lossless chain: Flate (or LZW), no downsampling, no conversion.
int psdf_setup_lossless_filters(qx_device_psdf *pdev, psdf_binary_writer *pbw,
                                qm_pixel_image_t *pim, bool in_line);
bool psdf_is_converting_image_to_RGB(const qx_device_psdf *pdev, const qm_imager_state *pis,
                                     const qm_pixel_image_t *pim);
// The colour transform the DCT encoder is given for a three-component
// image: 1 RGB-like, 0 lightness first, -1 neither (or no imager state).
int psdf_dct_color_transform(qx_device_psdf *pdev, const qm_pixel_image_t *pim,
                             const qm_imager_state *pis);
// The chooser writes straight into the device's output stream and nothing
// reaches it.
int psdf_setup_compression_chooser(psdf_binary_writer *pbw, qx_device_psdf *pdev, int width,
                                   int height, int depth, int bits_per_sample);
// MaskColor as a low and a high value per component.
int psdf_setup_image_to_mask_filter(psdf_binary_writer *pbw, qx_device_psdf *pdev, int width,
                                    int height, int depth, int bits_per_sample,
                                    const uint *MaskColor);
// Converts the samples to the device's colours; the image gets the device's
// depth and Decode; the caller replaces its colour space.
int psdf_setup_image_colors_filter(psdf_binary_writer *pbw, qx_device_psdf *pdev,
                                   qm_pixel_image_t *pim, const qm_imager_state *pis);
