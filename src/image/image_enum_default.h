// The default device image enumerator of ImageType 1 images and masks: its
// record, the position DDAs that step rows and samples exactly, the sample
// maps, the unpacker and render procedure forms and the rendering classes.
#pragma once

#include <cstdint>

#include "device/dcolor.h"
#include "device/image_enum.h"
#include "image/image_type1.h"

struct qx_image_enum;
struct qx_image_color_cache;
struct qmiccmanage_link;
struct qm_color_space;

// ---- Position DDAs ---------------------------------------------------------------

// Q + floor(k D / N) exactly after k steps: a whole part and a remainder.
struct qx_dda_step {
    fixed dQ;
    std::uint32_t dR, NdR;
};
struct qx_dda {
    fixed Q;
    std::uint32_t R;
    std::uint32_t N;
    qx_dda_step step;
};
struct qx_dda_point {
    qx_dda x, y;
};

// Starts at Q0 with D spread over N steps (N = 0: no movement).
void qx_dda_init(qx_dda *d, fixed Q0, std::int64_t D, std::uint32_t N);
inline void qx_dda_next(qx_dda *d)
{
    if (d->R > d->step.dR) {
        d->R -= d->step.dR;
        d->Q += d->step.dQ;
    } else {
        d->R += d->step.NdR;
        d->Q += d->step.dQ + 1;
    }
}
inline void qx_dda_prev(qx_dda *d)
{
    if (d->R > d->step.NdR) {
        d->R -= d->step.NdR;
        d->Q -= d->step.dQ + 1;
    } else {
        d->R += d->step.dR;
        d->Q -= d->step.dQ;
    }
}
// n steps at once.
void qx_dda_advance(qx_dda *d, std::int64_t n);
// The sum of two steps of the same divisor.
qx_dda_step qx_dda_step_add(const qx_dda_step &a, const qx_dda_step &b, std::uint32_t N);
// One step of a DDA with a given step record.
inline void qx_dda_next_with(fixed *Q, std::uint32_t *R, const qx_dda_step &s)
{
    if (*R > s.dR) {
        *R -= s.dR;
        *Q += s.dQ;
    } else {
        *R += s.NdR;
        *Q += s.dQ + 1;
    }
}

// Pixel rounding of a fixed: halfway between pixel centres rounds toward zero.
inline int qx_pixround(fixed v)
{
    if (v < 0 && (v & 0xff) == 0x80)
        return (v >> 8) + 1;
    return (v + 127) >> 8;
}
inline int qx_fixed_rounded(fixed v) { return (v + 128) >> 8; }

// ---- Sample maps, clues, procedure forms -------------------------------------------

enum qx_sample_decoding : int { sd_none = 0, sd_lookup = 1, sd_compute = 2 };

// One component's expansion: 256 byte entries, 16 four-byte entries (1-bit
// chunky data) or 16 two-byte entries (2-bit chunky data).
struct qx_sample_map {
    union {
        byte lookup8[256];
        std::uint32_t lookup4x1to32[16];
        std::uint16_t lookup2x2to16[16];
    } table;
    float decode_lookup[16];  // [0] the decode base, [15] the decode maximum
    float decode_factor;
    int decoding;
    bool inverted;
};
inline float qx_decode_base(const qx_sample_map &m) { return m.decode_lookup[0]; }
inline float qx_decode_max(const qx_sample_map &m) { return m.decode_lookup[15]; }

// A device colour per 8-bit sample value, with a key the classes own.
struct qx_image_clue {
    qx_device_color dev_color;
    std::uint32_t key;
};

// Unpacks one plane's row into bptr (or returns data itself when no copy is
// needed); *pdata_x gets the index of the sample data_x named.
using sample_unpack_proc = const byte *(byte *bptr, int *pdata_x, const byte *data, int data_x,
                                        uint dsize, const qx_sample_map *smap, int spread,
                                        int num_components_per_plane);
// Draws one row (h 1) or flushes (h 0, no buffer); negative on error.
using image_render_proc = int(qx_image_enum *penum, const byte *buffer, int data_x, uint w, int h,
                              qx_device *dev);
// A rendering class: a render procedure for the enumerator, or none.
using qx_image_class_proc = image_render_proc *(qx_image_enum *penum);

// Threshold halftoning's landscape columns.
struct qx_ht_landscape_info_t {
    int count;         // device columns buffered
    int widths[16];    // device width of the source column in each buffer column
    int xstart;        // device x of the block's starting column
    int curr_pos;      // buffer column of the next source column
    int index;         // +1 rightwards, -1 leftwards
    int num_contones;  // source columns buffered
    int offset_set;    // the block being filled is the first, partial one
    int flipped;       // columns stored bottom to top
    int y_pos;         // device y of the columns' top row
};

// Image posture.
enum : int { image_portrait = 0, image_landscape = 1, image_skewed = 2 };

// ---- The enumerator ----------------------------------------------------------------

struct qx_image_enum : qx_image_enum_common_t {
    int Width, Height;
    byte bps;          // BitsPerComponent
    byte unpack_bps;   // bits per unpacked sample
    byte log2_xbytes;  // 0: one byte per unpacked sample, 1: two (a frac)
    byte spp;          // samples per pixel
    int alpha;
    struct {
        std::uint32_t values[QM_IMAGE_MAX_COMPONENTS * 2];
        std::uint32_t mask, test;
        bool exact;
    } mask_color;
    byte use_mask_color;
    byte spread;  // bytes from one sample of a component to its next
    byte masked;  // drawn as a mask: the zero colour paints nothing
    byte interpolate;
    qm_matrix matrix;  // image space to device space
    struct {
        int x, y, w, h;
    } rect;                             // the part of the image drawn
    fixed dst_height, dst_width;        // full height and full width (device)
    qm_fixed_point x_extent, y_extent;  // of rect: one row, all rows
    sample_unpack_proc *unpack;
    image_render_proc *render;
    const qm_imager_state *pis;
    const qm_color_space *pcs;
    byte *buffer;
    uint buffer_size;
    byte *line;
    uint line_size;
    uint line_width;
    int posture;
    byte use_rop;
    byte clip_image;  // edge bits, or 0x10 for a clip that is not one rectangle
    byte slow_loop;
    byte device_color;  // sample colours are device colours
    qm_fixed_rect clip_outer, clip_inner;
    qm_logical_op_t log_op;
    fixed adjust;
    fixed dxx, dxy;
    qx_device *clip_dev;
    qx_device *rop_dev;
    void *scaler;
    int y;                     // rows of rect consumed
    int used_x, used_y;        // progress left by a renderer that failed part way
    qm_fixed_point cur, prev;  // current and previous row origin
    struct {
        qx_dda_point row, strip, pixel0;
    } dda;
    int line_xy;  // block start x of the simple 1-bit class
    int xi_next;
    qm_int_point xyi;  // interpolation origin
    int yi0;           // device row of the image origin
    int yci, hci;      // device rows of the current row (portrait)
    int xci, wci;      // device columns of the current row (landscape)
    qx_sample_map map[QM_IMAGE_MAX_COMPONENTS];
    qx_image_clue *clues;
    qx_device_color icolor0_val, icolor1_val;
    qx_device_color *icolor0, *icolor1;  // the zero and one colours
    qmiccmanage_link *icc_link;          // one reference
    qx_image_color_cache *color_cache;
    byte *ht_buffer;
    int ht_stride;
    int ht_offset_bits;
    byte *thresh_buffer;
    int image_parent_type;
    qx_ht_landscape_info_t ht_landscape;
    int icc_setup_need_decode, icc_setup_is_lab, icc_setup_must_halftone, icc_setup_has_transfer;
    void *cie_range;
    // The mono class's last looked-up sample value, and the rows the
    // threshold strip and halftone buffer hold (portrait thresholding).
    int mono_last_value;
    int ht_rows;
    // An error a rendering class met while accepting the image (a buffer it
    // could not allocate); the set-up ends with it.
    int setup_error;
};

extern const qm_memory_struct_type_t st_qx_image_enum;
extern const qx_image_enum_procs_t image1_enum_procs;

// Validates the description and allocates the enumerator; rect set.
int qx_image_enum_alloc(const qm_data_image_t *pim, const qm_int_rect *prect, qm_memory_t *mem,
                        qx_image_enum **ppenum);
// Everything before the first row: matrix, extents, maps, unpacker, class,
// clip and RasterOp devices. On failure the enumerator is gone.
int qx_image_enum_begin(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                        const qm_image_common_t *pic, const qx_device_color *pdcolor,
                        const qx_clip_path *pcpath, qm_memory_t *mem, qx_image_enum *penum);
// The unpacker for the enumerator's planes, bits and Decode pairs; none
// when the depth has no unpacker.
sample_unpack_proc *qx_image_select_unpack(const qx_image_enum *penum, const float *decode);
// Builds map entries 0 .. n-1 for the decode pair.
void image_init_map(byte *map, int map_size, const float *decode);
// 0 black, 1 white, -1 other or not pure.
int color_draws_b_w(qx_device *dev, const qx_device_color *pdcolor);

// The ImageType 1 enumerator procedures.
int qx_image1_plane_data(qx_image_enum_common_t *info, const qx_image_plane_t *planes, int height,
                         int *rows_used);
int qx_image1_end_image(qx_image_enum_common_t *info, bool draw_last);
int qx_image1_flush(qx_image_enum_common_t *info);
void update_strip(qx_image_enum *penum);
qx_device *setup_image_device(const qx_image_enum *penum);

// The rendering classes, asked in this order.
inline constexpr int qx_image_class_table_count = 5;
extern qx_image_class_proc *const qx_image_class_table[qx_image_class_table_count];
qx_image_class_proc qm_image_class_0_interpolate;
qx_image_class_proc qm_image_class_1_simple;
qx_image_class_proc qm_image_class_2_fracs;
qx_image_class_proc qm_image_class_3_mono;
qx_image_class_proc qm_image_class_4_color;
// The two renderers of class 0 (through the space's remap, through the ICC
// link) and the release of its scaling state at the end of the image.
image_render_proc image_render_interpolate;
image_render_proc image_render_interpolate_icc;
void qx_image_interp_release(qx_image_enum *penum);
// The two renderers of class 3: runs of equal samples, and thresholding.
image_render_proc image_render_mono;
image_render_proc image_render_mono_ht;
