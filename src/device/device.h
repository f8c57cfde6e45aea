// The device object: every output target of the graphics library is a
// qx_device record followed by its type's own fields, reached only through the
// 65 procedures of its table. A device type is a read-only prototype; an
// instance is a copy of one. Empty slots are filled with defaults before use.
#pragma once

#include <cstdint>

#include "base/fixed.h"
#include "base/matrix.h"
#include "base/memory.h"
#include "base/param_list.h"
#include "base/refcount.h"
#include "device/device_color.h"
#include "device/device_profile.h"

struct qx_device;
struct qx_device_holder;

// Types of other subsystems that the procedure table passes through.
struct qm_imager_state;
struct qm_state;
struct qx_path;
struct qx_clip_path;
struct qx_fill_params;
struct qx_stroke_params;
struct qx_device_color;
struct qm_image_common_t;
struct qx_image_enum_common_t;
struct qm_text_params_t;
struct qm_font;
struct qm_text_enum_t;
struct qm_tile_bitmap;
struct qx_strip_bitmap;
struct qx_get_bits_params;
struct qm_int_rect;
struct qm_fill_attributes;
struct qm_color_space;
struct qm_pattern_instance_t;
struct qx_xfont_procs;
struct qx_devn_params;
struct qm_transparency_group_params_t;
struct qm_transparency_mask_params_t;
struct qm_composite_t;

typedef unsigned long qx_bitmap_id;
inline constexpr qx_bitmap_id qx_no_bitmap_id = 0;
// The RasterOp logical operation: rop3 code in bits 0-7, flags above.
typedef unsigned int qm_logical_op_t;
// A 31-bit colour fraction of the linear-colour fills.
typedef std::int32_t frac31;
// Image data formats: 0 chunky, 1 component-planar, 2 bit-planar.
typedef int qm_image_format_t;

// The edge of a trapezoid passed to fill_trapezoid.
struct qm_fixed_edge {
    qm_fixed_point start;
    qm_fixed_point end;
};

// The stroker's memo of the last stroked piece, kept on the device.
struct qx_stroke_piece_memo {
    qm_fixed_point p, q, width, vector;
};
struct qx_stroke_memo {
    int stored;
    qx_stroke_piece_memo orig;      // unadjusted
    qx_stroke_piece_memo adjusted;  // after stroke adjustment
};

// Polarity of the colour components.
enum : int {
    QX_CINFO_POLARITY_UNKNOWN = -1,
    QX_CINFO_POLARITY_SUBTRACTIVE = 0,
    QX_CINFO_POLARITY_ADDITIVE = 1,
};
// Separable-and-linear state.
enum : int {
    QX_CINFO_SEP_LIN_UNKNOWN = -1,
    QX_CINFO_SEP_LIN_NONE = 0,
    QX_CINFO_SEP_LIN = 1,
};
inline constexpr std::uint8_t QX_CINFO_NO_GRAY_INDEX = 255;
inline constexpr int QX_OUTPUT_PROFILE_NAME_SIZE = 260;

struct qx_device_anti_alias_info {
    int text_bits;      // TextAlphaBits
    int graphics_bits;  // GraphicsAlphaBits
};

struct qx_device_color_info {
    int max_components;
    int num_components;
    int polarity;
    std::uint8_t depth;       // bits per pixel
    std::uint8_t gray_index;  // component that carries gray, 255 none
    std::uint32_t max_gray;   // gray levels - 1
    std::uint32_t max_color;  // colour levels - 1
    std::uint32_t dither_grays;
    std::uint32_t dither_colors;
    qx_device_anti_alias_info anti_alias;
    int separable_and_linear;
    std::uint8_t comp_shift[QX_DEVICE_COLOR_MAX_COMPONENTS];
    std::uint8_t comp_bits[QX_DEVICE_COLOR_MAX_COMPONENTS];
    qx_color_index comp_mask[QX_DEVICE_COLOR_MAX_COMPONENTS];
    const char *cm_name;  // ProcessColorModel, or null
    int opmode;           // overprint mode state, -1 undetermined
    qx_color_index process_comps;
    int black_component;
    char icc_profile[QX_OUTPUT_PROFILE_NAME_SIZE];  // OutputICCProfile
};

// Colour information of the common models: components, polarity, depth,
// levels (max gray, max colour, dither grays, dither colours), gray index.
constexpr qx_device_color_info qx_dci_values(int ncomp, int depth, std::uint32_t max_gray,
                                             std::uint32_t max_color, std::uint32_t dither_grays,
                                             std::uint32_t dither_colors, int polarity,
                                             std::uint8_t gray_index, const char *cm_name)
{
    qx_device_color_info ci{};
    ci.max_components = ncomp;
    ci.num_components = ncomp;
    ci.polarity = polarity;
    ci.depth = (std::uint8_t)depth;
    ci.gray_index = gray_index;
    ci.max_gray = max_gray;
    ci.max_color = max_color;
    ci.dither_grays = dither_grays;
    ci.dither_colors = dither_colors;
    ci.anti_alias = {1, 1};
    ci.separable_and_linear = QX_CINFO_SEP_LIN_UNKNOWN;
    ci.cm_name = cm_name;
    ci.opmode = -1;
    ci.black_component = 0;
    return ci;
}
constexpr qx_device_color_info qx_dci_black_and_white()
{
    return qx_dci_values(1, 1, 1, 0, 2, 0, QX_CINFO_POLARITY_ADDITIVE, 0, "DeviceGray");
}
constexpr qx_device_color_info qx_dci_gray(int depth)
{
    const std::uint32_t levels = 1u << depth;
    return qx_dci_values(1, depth, levels - 1, 0, levels, 0, QX_CINFO_POLARITY_ADDITIVE, 0,
                         "DeviceGray");
}
constexpr qx_device_color_info qx_dci_rgb(int depth, std::uint32_t max_value, std::uint32_t dither)
{
    return qx_dci_values(3, depth, max_value, max_value, dither, dither, QX_CINFO_POLARITY_ADDITIVE,
                         QX_CINFO_NO_GRAY_INDEX, "DeviceRGB");
}
constexpr qx_device_color_info qx_dci_cmyk(int depth, std::uint32_t max_value, std::uint32_t dither)
{
    return qx_dci_values(4, depth, max_value, max_value, dither, dither,
                         QX_CINFO_POLARITY_SUBTRACTIVE, 3, "DeviceCMYK");
}

// The slot types, in slot order: every default, forwarding and device procedure is
// declared through one of them (qx_proc_fill_rectangle qx_default_fill_rectangle;).
// The arguments follow the device; the contracts are at the tables below.
using qx_proc_install = int(qx_device *, qm_state *pgs);
using qx_proc_begin_page = int(qx_device *, qm_state *pgs);
using qx_proc_end_page = int(qx_device *, int reason, qm_state *pgs);
using qx_proc_open_device = int(qx_device *);
using qx_proc_get_initial_matrix = void(qx_device *, qm_matrix *pmat);
using qx_proc_sync_output = int(qx_device *);
using qx_proc_output_page = int(qx_device *, int num_copies, int flush);
using qx_proc_close_device = int(qx_device *);
using qx_proc_map_rgb_color = qx_color_index(qx_device *, const qx_color_value cv[]);
using qx_proc_map_color_rgb = int(qx_device *, qx_color_index color, qx_color_value rgb[3]);
using qx_proc_fill_rectangle = int(qx_device *, int x, int y, int w, int h, qx_color_index color);
using qx_proc_tile_rectangle = int(qx_device *, const qm_tile_bitmap *tile, int x, int y, int w,
                                   int h, qx_color_index color0, qx_color_index color1, int phase_x,
                                   int phase_y);
using qx_proc_copy_mono = int(qx_device *, const byte *data, int data_x, int raster,
                              qx_bitmap_id id, int x, int y, int w, int h, qx_color_index zero,
                              qx_color_index one);
using qx_proc_copy_color = int(qx_device *, const byte *data, int data_x, int raster,
                               qx_bitmap_id id, int x, int y, int w, int h);
using qx_proc_draw_line = int(qx_device *, int x0, int y0, int x1, int y1, qx_color_index color);
using qx_proc_get_bits = int(qx_device *, int y, byte *data, byte **actual_data);
using qx_proc_get_params = int(qx_device *, qm_param_list *plist);
using qx_proc_put_params = int(qx_device *, qm_param_list *plist);
using qx_proc_map_cmyk_color = qx_color_index(qx_device *, const qx_color_value cv[]);
using qx_proc_get_xfont_procs = const qx_xfont_procs *(qx_device *);
using qx_proc_get_xfont_device = qx_device *(qx_device *);
using qx_proc_map_rgb_alpha_color = qx_color_index(qx_device *, qx_color_value r, qx_color_value g,
                                                   qx_color_value b, qx_color_value alpha);
using qx_proc_get_page_device = qx_device *(qx_device *);
using qx_proc_get_alpha_bits = int(qx_device *, int kind);
using qx_proc_copy_alpha = int(qx_device *, const byte *data, int data_x, int raster,
                               qx_bitmap_id id, int x, int y, int w, int h, qx_color_index color,
                               int depth);
using qx_proc_get_band = int(qx_device *, int y, int *band_start);
using qx_proc_copy_rop = int(qx_device *, const byte *sdata, int sourcex, uint sraster,
                             qx_bitmap_id id, const qx_color_index *scolors,
                             const qm_tile_bitmap *texture, const qx_color_index *tcolors, int x,
                             int y, int width, int height, int phase_x, int phase_y,
                             qm_logical_op_t lop);
using qx_proc_fill_path = int(qx_device *, const qm_imager_state *pis, qx_path *ppath,
                              const qx_fill_params *params, const qx_device_color *pdcolor,
                              const qx_clip_path *pcpath);
using qx_proc_stroke_path = int(qx_device *, const qm_imager_state *pis, qx_path *ppath,
                                const qx_stroke_params *params, const qx_device_color *pdcolor,
                                const qx_clip_path *pcpath);
using qx_proc_fill_mask = int(qx_device *, const byte *data, int data_x, int raster,
                              qx_bitmap_id id, int x, int y, int w, int h,
                              const qx_device_color *pdcolor, int depth, qm_logical_op_t lop,
                              const qx_clip_path *pcpath);
using qx_proc_fill_trapezoid = int(qx_device *, const qm_fixed_edge *left,
                                   const qm_fixed_edge *right, fixed ybot, fixed ytop,
                                   bool swap_axes, const qx_device_color *pdcolor,
                                   qm_logical_op_t lop);
using qx_proc_fill_parallelogram = int(qx_device *, fixed px, fixed py, fixed ax, fixed ay,
                                       fixed bx, fixed by, const qx_device_color *pdcolor,
                                       qm_logical_op_t lop);
using qx_proc_fill_triangle = int(qx_device *, fixed px, fixed py, fixed ax, fixed ay, fixed bx,
                                  fixed by, const qx_device_color *pdcolor, qm_logical_op_t lop);
using qx_proc_draw_thin_line = int(qx_device *, fixed fx0, fixed fy0, fixed fx1, fixed fy1,
                                   const qx_device_color *pdcolor, qm_logical_op_t lop,
                                   fixed adjustx, fixed adjusty);
using qx_proc_begin_image = int(qx_device *, const qm_imager_state *pis,
                                const qm_image_common_t *pim, qm_image_format_t format,
                                const qm_int_rect *prect, const qx_device_color *pdcolor,
                                const qx_clip_path *pcpath, qm_memory_t *memory,
                                qx_image_enum_common_t **pinfo);
using qx_proc_image_data = int(qx_device *, qx_image_enum_common_t *info, const byte **planes,
                               int data_x, uint raster, int height);
using qx_proc_end_image = int(qx_device *, qx_image_enum_common_t *info, bool draw_last);
using qx_proc_strip_tile_rectangle = int(qx_device *, const qx_strip_bitmap *tiles, int x, int y,
                                         int w, int h, qx_color_index color0, qx_color_index color1,
                                         int phase_x, int phase_y);
using qx_proc_strip_copy_rop = int(qx_device *, const byte *sdata, int sourcex, uint sraster,
                                   qx_bitmap_id id, const qx_color_index *scolors,
                                   const qx_strip_bitmap *textures, const qx_color_index *tcolors,
                                   int x, int y, int width, int height, int phase_x, int phase_y,
                                   qm_logical_op_t lop);
using qx_proc_get_clipping_box = void(qx_device *, qm_fixed_rect *pbox);
using qx_proc_begin_typed_image = int(qx_device *, const qm_imager_state *pis,
                                      const qm_matrix *pmat, const qm_image_common_t *pim,
                                      const qm_int_rect *prect, const qx_device_color *pdcolor,
                                      const qx_clip_path *pcpath, qm_memory_t *memory,
                                      qx_image_enum_common_t **pinfo);
using qx_proc_get_bits_rectangle = int(qx_device *, const qm_int_rect *prect,
                                       qx_get_bits_params *params, qm_int_rect **unread);
using qx_proc_map_color_rgb_alpha = int(qx_device *, qx_color_index color, qx_color_value rgba[4]);
using qx_proc_create_compositor = int(qx_device *, qx_device **pcdev, const qm_composite_t *pcte,
                                      qm_imager_state *pis, qm_memory_t *memory, qx_device *cdev);
using qx_proc_get_hardware_params = int(qx_device *, qm_param_list *plist);
using qx_proc_text_begin = int(qx_device *, qm_imager_state *pis, const qm_text_params_t *text,
                               qm_font *font, qx_path *path, const qx_device_color *pdcolor,
                               const qx_clip_path *pcpath, qm_memory_t *memory,
                               qm_text_enum_t **ppenum);
using qx_proc_finish_copydevice = int(qx_device *, const qx_device *from_dev);
using qx_proc_begin_transparency_group = int(qx_device *,
                                             const qm_transparency_group_params_t *ptgp,
                                             const qm_rect *pbbox, qm_imager_state *pis,
                                             qm_memory_t *mem);
using qx_proc_end_transparency_group = int(qx_device *, qm_imager_state *pis);
using qx_proc_begin_transparency_mask = int(qx_device *, const qm_transparency_mask_params_t *ptmp,
                                            const qm_rect *pbbox, qm_imager_state *pis,
                                            qm_memory_t *mem);
using qx_proc_end_transparency_mask = int(qx_device *, qm_imager_state *pis);
using qx_proc_discard_transparency_layer = int(qx_device *, qm_imager_state *pis);
using qx_proc_get_color_mapping_procs = const qx_cm_map_procs *(const qx_device *);
using qx_proc_get_color_comp_index = int(qx_device *, const char *pname, int name_size,
                                         int component_type);
using qx_proc_encode_color = qx_color_index(qx_device *, const qx_color_value colors[]);
using qx_proc_decode_color = int(qx_device *, qx_color_index cindex, qx_color_value colors[]);
using qx_proc_pattern_manage = int(qx_device *, qx_bitmap_id id, qm_pattern_instance_t *pinst,
                                   int function);
using qx_proc_fill_rectangle_hl_color = int(qx_device *, const qm_fixed_rect *rect,
                                            const qm_imager_state *pis,
                                            const qx_device_color *pdcolor,
                                            const qx_clip_path *pcpath);
using qx_proc_include_color_space = int(qx_device *, qm_color_space *cspace, const byte *res_name,
                                        int name_length);
using qx_proc_fill_linear_color_scanline = int(qx_device *, const qm_fill_attributes *fa, int x,
                                               int y, int w, const frac31 *c, const std::int32_t *f,
                                               const std::int32_t *num, std::int32_t den);
using qx_proc_fill_linear_color_trapezoid = int(qx_device *, const qm_fill_attributes *fa,
                                                const qm_fixed_point *p0, const qm_fixed_point *p1,
                                                const qm_fixed_point *p2, const qm_fixed_point *p3,
                                                const frac31 *c0, const frac31 *c1,
                                                const frac31 *c2, const frac31 *c3);
using qx_proc_fill_linear_color_triangle = int(qx_device *, const qm_fill_attributes *fa,
                                               const qm_fixed_point *p0, const qm_fixed_point *p1,
                                               const qm_fixed_point *p2, const frac31 *c0,
                                               const frac31 *c1, const frac31 *c2);
using qx_proc_update_spot_equivalent_colors = int(qx_device *, const qm_state *pgs);
using qx_proc_ret_devn_params = qx_devn_params *(qx_device *);
using qx_proc_fillpage = int(qx_device *, qm_imager_state *pis, qx_device_color *pdevc);
using qx_proc_push_transparency_state = int(qx_device *, qm_imager_state *pis, qm_memory_t *mem);
using qx_proc_pop_transparency_state = int(qx_device *, qm_imager_state *pis, qm_memory_t *mem);
using qx_proc_put_image = int(qx_device *, const byte **buffers, int num_chan, int x, int y,
                              int width, int height, int row_stride, int plane_stride,
                              int alpha_plane_index, int tag_plane_index);

// The three page procedures that precede the procedure table; the page-device
// operators call them on the page device.
struct qx_page_procs {
    // Called when the page-device operators install dev as the page device. 0 or error.
    // Default qx_default_install (0).
    qx_proc_install *install;
    // A page begins on the page device. 0 or error. Default qx_default_begin_page (0).
    qx_proc_begin_page *begin_page;
    // 1 when the page is to be transmitted, 0 when not; reason is a QX_END_PAGE_ value.
    // Default qx_default_end_page: 0 for deactivation, else 1.
    qx_proc_end_page *end_page;
};

// end_page reasons.
enum : int { QX_END_PAGE_SHOWPAGE = 0, QX_END_PAGE_COPYPAGE = 1, QX_END_PAGE_DEACTIVATION = 2 };
// get_alpha_bits kinds.
enum : int { QX_GO_TEXT = 0, QX_GO_GRAPHICS = 1 };

// The 65 procedure slots, in slot order. Coordinates are device pixels unless marked
// fixed; results are 0 or more for success and a negative error code unless given.
// "Default" is what qx_device_fill_in_procs puts in an empty slot; "forwarded" slots
// are filled with the qx_forward_ procedure by qx_device_forward_fill_in_procs.
struct qx_device_procs {
    // Sets dev up for drawing; the caller keeps is_open. 0 or error.
    // Default qx_default_open_device (separable test, 0); not forwarded.
    qx_proc_open_device *open_device;
    // The default CTM from user space (1/72 inch) to device pixels.
    // Default from HWResolution and LeadingEdge; forwarded.
    qx_proc_get_initial_matrix *get_initial_matrix;
    // Makes what was drawn visible (window devices). 0 or error. Default 0; forwarded.
    qx_proc_sync_output *sync_output;
    // Emits the page, num_copies times; flush 0 is copypage (the page is kept). Ends with
    // qx_finish_output_page. Default: sync_output, then that; forwarded (PageCount copied).
    qx_proc_output_page *output_page;
    // Releases what open_device set up. 0 or error. Default 0; not forwarded unless a
    // forwarding type names qx_forward_close_device.
    qx_proc_close_device *close_device;
    // Index of the RGB values cv[0..2] (0..65535), the no-colour index when it has none.
    // Filled from encode_color on 3-component devices; forwarded.
    qx_proc_map_rgb_color *map_rgb_color;
    // RGB values of color into rgb[3]. 0 or error. Default qx_default_w_b_map_color_rgb;
    // forwarded.
    qx_proc_map_color_rgb *map_color_rgb;
    // Fills pixels x..x+w-1, y..y+h-1 with color. Not clipped by the caller: the device cuts
    // to itself, w or h <= 0 draws nothing. Mandatory: never filled in; not forwarded.
    qx_proc_fill_rectangle *fill_rectangle;
    // Tiles the rectangle, tile origin at (phase_x, phase_y): a 1-bit tile in color0/color1,
    // both no-colour: dev's depth. Device clips. Default qx_default_tile_rectangle; not forwarded.
    qx_proc_tile_rectangle *tile_rectangle;
    // Paints a 1-bit bitmap (bit data_x of rows raster bytes apart) at x, y: 0s in zero, 1s in
    // one; no-colour leaves pixels. Device clips. Default qx_default_copy_mono; not forwarded.
    qx_proc_copy_mono *copy_mono;
    // Copies pixels of dev's own depth (pixel data_x of rows raster bytes apart) to x, y.
    // Device clips. Default qx_default_copy_color; not forwarded.
    qx_proc_copy_color *copy_color;
    // Obsolete: a thin line between pixel centres in color. Default qx_default_draw_line;
    // not forwarded.
    qx_proc_draw_line *draw_line;
    // Reads row y into data, or points *actual_data at the stored row (null: always a copy).
    // 0 or error (rangecheck outside the device). Default qx_default_get_bits; forwarded.
    qx_proc_get_bits *get_bits;
    // Writes the device parameters into plist. 0 or error. Default qx_default_get_params;
    // forwarded.
    qx_proc_get_params *get_params;
    // Reads and applies device parameters; a geometry change closes an open device. 0 or error
    // (forwarded: 1 when it closed the target). Default qx_default_put_params; forwarded.
    qx_proc_put_params *put_params;
    // Index of the CMYK values cv[0..3], the no-colour index when it has none. Filled from
    // encode_color on 4-component devices; forwarded.
    qx_proc_map_cmyk_color *map_cmyk_color;
    // Platform font procedures: none in this system. Default null; forwarded.
    qx_proc_get_xfont_procs *get_xfont_procs;
    // The device that renders platform fonts. Default dev itself; forwarded.
    qx_proc_get_xfont_device *get_xfont_device;
    // Index of an RGB colour with alpha (0..65535 each). Default
    // qx_default_map_rgb_alpha_color; forwarded.
    qx_proc_map_rgb_alpha_color *map_rgb_alpha_color;
    // The page device behind dev, or null. Default null (page devices name
    // qx_page_device_get_page_device: themselves); forwarded.
    qx_proc_get_page_device *get_page_device;
    // Anti-alias bits (1, 2 or 4) for kind QX_GO_TEXT or QX_GO_GRAPHICS. Always
    // qx_default_get_alpha_bits, whatever the device names; not forwarded.
    qx_proc_get_alpha_bits *get_alpha_bits;
    // Paints color through an alpha bitmap of depth bits per pixel (0 leaves the pixel).
    // Device clips. Default qx_default_copy_alpha; not forwarded.
    qx_proc_copy_alpha *copy_alpha;
    // Height of the band holding row y, its first row in *band_start; 0 when not banded.
    // Default 0; forwarded.
    qx_proc_get_band *get_band;
    // RasterOp lop of source (sdata, or scolors[2]), texture (or tcolors[2]) and the pixels.
    // Device clips. Default qx_default_copy_rop; forwarded.
    qx_proc_copy_rop *copy_rop;
    // Fills ppath (device space) with pdcolor, clipped by pcpath (null: none). 0 or error.
    // Default qx_default_fill_path, the filler; forwarded.
    qx_proc_fill_path *fill_path;
    // Strokes ppath with pdcolor, clipped by pcpath (null: none). 0 or error.
    // Default qx_default_stroke_path, the stroker; forwarded.
    qx_proc_stroke_path *stroke_path;
    // Paints pdcolor with lop through a mask (1 bit, or depth-bit alpha), clipped by pcpath.
    // Default qx_default_fill_mask; forwarded.
    qx_proc_fill_mask *fill_mask;
    // Fills between the fixed edges left and right from ybot to ytop, x and y exchanged when
    // swap_axes. Unclipped; default qx_default_fill_trapezoid (cut per pixel); forwarded.
    qx_proc_fill_trapezoid *fill_trapezoid;
    // Fills the parallelogram at (px, py) with sides (ax, ay) and (bx, by), fixed.
    // Default qx_default_fill_parallelogram; forwarded.
    qx_proc_fill_parallelogram *fill_parallelogram;
    // Fills the triangle at (px, py) with sides (ax, ay) and (bx, by), fixed.
    // Default qx_default_fill_triangle; forwarded.
    qx_proc_fill_triangle *fill_triangle;
    // A line at most one pixel wide from (fx0, fy0) to (fx1, fy1), fixed, widened by the
    // adjust values. Default qx_default_draw_thin_line; forwarded.
    qx_proc_draw_thin_line *draw_thin_line;
    // Obsolete ImageType 1 entry (the state's CTM, format given); the enumerator in *pinfo.
    // Default qx_default_begin_image; forwarded.
    qx_proc_begin_image *begin_image;
    // Obsolete: passes height rows of planes to info; 1 when the image is complete, 0 more,
    // or error. Always qx_default_image_data; not forwarded.
    qx_proc_image_data *image_data;
    // Obsolete: ends info, drawing what is buffered when draw_last. Always
    // qx_default_end_image; not forwarded.
    qx_proc_end_image *end_image;
    // tile_rectangle with a strip tile (rows shifted per strip). Device clips.
    // Default qx_default_strip_tile_rectangle; not forwarded.
    qx_proc_strip_tile_rectangle *strip_tile_rectangle;
    // copy_rop with a strip texture. Device clips. Default qx_default_strip_copy_rop;
    // forwarded.
    qx_proc_strip_copy_rop *strip_copy_rop;
    // The box (fixed) outside which drawing is discarded. Default the page, (0, 0) to (width,
    // height) in pixels; forwarded.
    qx_proc_get_clipping_box *get_clipping_box;
    // Begins an image of any type (pmat null: the state's CTM) over prect (null: all), clipped
    // by pcpath; the enumerator in *pinfo. Default qx_default_begin_typed_image; forwarded.
    qx_proc_begin_typed_image *begin_typed_image;
    // Reads prect in the form params asks for (or a pointer into storage); unread may be null.
    // 0 or error. Default qx_default_get_bits_rectangle; forwarded.
    qx_proc_get_bits_rectangle *get_bits_rectangle;
    // RGB and alpha of color into rgba[4]. Default qx_default_map_color_rgb_alpha;
    // forwarded.
    qx_proc_map_color_rgb_alpha *map_color_rgb_alpha;
    // Puts compositor pcte in front of dev: *pcdev is the device to draw on next (dev
    // when ignored); cdev the band reader or null. Default calls the type's; forwarders: none.
    qx_proc_create_compositor *create_compositor;
    // Writes parameters read from the hardware into plist. Default 0; forwarded.
    qx_proc_get_hardware_params *get_hardware_params;
    // Begins showing text with font; the enumerator in *ppenum. Default qx_default_text_begin;
    // forwarded.
    qx_proc_text_begin *text_begin;
    // Completes a copy of from_dev made by qm_copydevice2. Default rangecheck unless
    // from_dev is a static prototype; not forwarded.
    qx_proc_finish_copydevice *finish_copydevice;
    // Opens a transparency group inside pbbox. Optional: never filled in, callers
    // skip an empty slot; not forwarded.
    qx_proc_begin_transparency_group *begin_transparency_group;
    // Composites the open group onto the one below. Optional; not forwarded.
    qx_proc_end_transparency_group *end_transparency_group;
    // Opens a soft mask inside pbbox. Optional; not forwarded.
    qx_proc_begin_transparency_mask *begin_transparency_mask;
    // Closes the soft mask. Optional; not forwarded.
    qx_proc_end_transparency_mask *end_transparency_mask;
    // Drops the open group or mask unpainted. Optional; not forwarded.
    qx_proc_discard_transparency_layer *discard_transparency_layer;
    // Maps of the gray, RGB and CMYK models to dev's components. Filled in by
    // num_components and polarity; forwarded.
    qx_proc_get_color_mapping_procs *get_color_mapping_procs;
    // Index of the component named pname (name_size bytes), negative when dev has
    // none. Filled in by colour model; forwarded.
    qx_proc_get_color_comp_index *get_color_comp_index;
    // Index of colors[num_components] (0..65535), the no-colour index when it has none.
    // Filled in from the colour information; forwarded.
    qx_proc_encode_color *encode_color;
    // Component values of cindex into colors[num_components]. 0 or error. Filled in from
    // the colour information; forwarded.
    qx_proc_decode_color *decode_color;
    // Answers a pattern or shading query (QX_PATTERN_MANAGE_): 1 yes, 0 no, or error.
    // Default qx_default_pattern_manage; forwarded.
    qx_proc_pattern_manage *pattern_manage;
    // Fills a fixed rectangle with a high-level colour, clipped by pcpath. Default
    // rangecheck (not supported: the caller falls back); forwarded.
    qx_proc_fill_rectangle_hl_color *fill_rectangle_hl_color;
    // Tells a vector writer about a colour space and its resource name. Default 0;
    // forwarded.
    qx_proc_include_color_space *include_color_space;
    // Fills w pixels of row y from x, colour c + (f + k * num) / den at pixel k, inside fa's
    // clip. 0 or error. Default qx_default_fill_linear_color_scanline; forwarded.
    qx_proc_fill_linear_color_scanline *fill_linear_color_scanline;
    // Fills p0-p1 to p2-p3 (fixed) with c0..c3 at the corners, inside fa's clip: 1 done, 0
    // declined (the caller subdivides), or error. Default the qx_default_ one; forwarded.
    qx_proc_fill_linear_color_trapezoid *fill_linear_color_trapezoid;
    // Fills p0 p1 p2 (fixed) with c0 c1 c2 at the corners, inside fa's clip: 1 done, 0
    // declined (the caller subdivides), or error. Default the qx_default_ one; forwarded.
    qx_proc_fill_linear_color_triangle *fill_linear_color_triangle;
    // Lets dev record spot colour equivalents from pgs. Default 0; forwarded.
    qx_proc_update_spot_equivalent_colors *update_spot_equivalent_colors;
    // dev's DeviceN parameters, or null. Default null; forwarded.
    qx_proc_ret_devn_params *ret_devn_params;
    // Fills the whole page with pdevc (erasepage). 0 or error. Default qx_default_fillpage;
    // forwarded.
    qx_proc_fillpage *fillpage;
    // Saves the transparency state of pis. Optional: never filled in, callers
    // skip an empty slot; not forwarded.
    qx_proc_push_transparency_state *push_transparency_state;
    // Restores the saved transparency state. Optional; not forwarded.
    qx_proc_pop_transparency_state *pop_transparency_state;
    // Takes finished rows (buffers per channel) directly: rows taken, 0 when not supported,
    // or error. Optional: never filled in; not forwarded.
    qx_proc_put_image *put_image;
};

inline constexpr int QX_DEVICE_PROC_COUNT = 65;
static_assert(sizeof(qx_device_procs) == QX_DEVICE_PROC_COUNT * sizeof(void (*)()),
              "65 procedure slots");

// LeadingEdge bits.
inline constexpr int QX_LEADINGEDGE_MASK = 3;
inline constexpr int QX_LEADINGEDGE_SET_MASK = 4;
inline constexpr int QX_LEADINGEDGE_REQ_BIT = 8;
inline constexpr int QX_LEADINGEDGE_REQ_VAL_SHIFT = 4;
inline constexpr int QX_LEADINGEDGE_REQ_VAL = 3 << QX_LEADINGEDGE_REQ_VAL_SHIFT;

// The largest page size in pixels either way.
inline constexpr int QX_MAX_PAGE_PIXELS = 0x7fffff;

struct qx_device {
    int params_size;                      // bytes of the whole record of this type
    const qx_device_procs *static_procs;  // prototype's table, or null once copied
    const char *dname;                    // the device name
    qm_memory_t *memory;                  // null exactly in a static prototype
    qm_memory_type_ptr_t stype;           // descriptor of the instance, or null
    bool stype_is_dynamic;                // stype allocated for this instance
    void (*finalize)(qx_device *dev);     // run before closing at finalisation
    rc_header rc;
    bool retained;             // holds a reference to itself
    qx_device_holder *holder;  // the PostScript objects' holder, or null (device_holder.h)
    bool is_open;
    int max_fill_band;  // 0 no limit
    qx_device_color_info color_info;
    struct {
        qx_color_index black, white;
    } cached_colors;
    int width, height;  // pixels
    int LeadingEdge;
    float MediaSize[2];  // points
    float ImagingBBox[4];
    bool ImagingBBox_set;
    float HWResolution[2];
    float MarginsHWResolution[2];
    float Margins[2];
    float HWMargins[4];  // left, bottom, right, top, points
    int PageCount;
    int ShowpageCount;
    int NumCopies;
    int NumCopies_set;  // -1 not supported, 0 null, 1 set
    bool IgnoreNumCopies;
    bool UseCIEColor;
    bool LockSafetyParams;
    struct {
        int x, y;
    } band_offset;
    qx_stroke_memo sgr;
    int MaxPatternBitmap;
    qmicc_profile_t *device_icc_profile;  // the output profile, counted
    qx_page_procs page_procs;
    qx_device_procs procs;
};

extern const qm_memory_struct_type_t st_device;

qx_proc_install qx_default_install;
qx_proc_begin_page qx_default_begin_page;
qx_proc_end_page qx_default_end_page;

// A prototype's common fields: size of the type's record, its table, name,
// pixel size, resolution and colour information. Media size follows from
// the pixel size and resolution.
constexpr qx_device qx_device_std_body(int params_size, const qx_device_procs *procs,
                                       const char *dname, int width, int height, float xdpi,
                                       float ydpi, const qx_device_color_info &color_info)
{
    qx_device d{};
    d.params_size = params_size;
    d.static_procs = procs;
    d.dname = dname;
    d.color_info = color_info;
    d.cached_colors = {qx_no_color_index, qx_no_color_index};
    d.width = width;
    d.height = height;
    d.MediaSize[0] = xdpi > 0 ? (float)(width * 72.0 / xdpi) : 0.0f;
    d.MediaSize[1] = ydpi > 0 ? (float)(height * 72.0 / ydpi) : 0.0f;
    d.HWResolution[0] = xdpi;
    d.HWResolution[1] = ydpi;
    d.MarginsHWResolution[0] = xdpi;
    d.MarginsHWResolution[1] = ydpi;
    d.NumCopies = 1;
    d.NumCopies_set = -1;
    d.page_procs = {qx_default_install, qx_default_begin_page, qx_default_end_page};
    return d;
}

// Whether a prototype's name is name (its registration line says so).
constexpr bool qx_device_named(const qx_device &dev, const char *name)
{
    const char *a = dev.dname;
    if (a == nullptr)
        return false;
    while (*a != 0 && *a == *name)
        ++a, ++name;
    return *a == *name;
}

#define dev_proc(dev, p) ((dev)->procs.p)
#define set_dev_proc(dev, p, proc) ((dev)->procs.p = (proc))
#define fill_dev_proc(dev, p, dflt)                                                                \
    do {                                                                                           \
        if ((dev)->procs.p == nullptr)                                                             \
            (dev)->procs.p = (dflt);                                                               \
    } while (0)

// A compositor type: an id and ten procedures.
enum : int { QX_COMPOSITOR_ALPHA = 1, QX_COMPOSITOR_OVERPRINT = 2, QX_COMPOSITOR_PDF14 = 3 };
struct qm_compositor_procs {
    int (*create_default_compositor)(const qm_composite_t *pcte, qx_device **pcdev, qx_device *dev,
                                     qm_imager_state *pis, qm_memory_t *mem, qx_device *cdev);
    bool (*equal)(const qm_composite_t *pcte, const qm_composite_t *pcte2);
    int (*write)(const qm_composite_t *pcte, byte *data, uint *psize, qx_device *cdev);
    int (*read)(qm_composite_t **ppcte, const byte *data, uint size, qm_memory_t *mem);
    int (*adjust_ctm)(qm_composite_t *pcte, int x0, int y0, qm_imager_state *pis);
    int (*is_closing)(const qm_composite_t *pcte, qm_composite_t **ppcte, qx_device *dev);
    int (*is_friendly)(const qm_composite_t *pcte, byte cmd0, byte cmd1);
    int (*clist_write_update)(const qm_composite_t *pcte, qx_device *dev, qx_device **pcdev,
                              qm_imager_state *pis, qm_memory_t *mem);
    int (*clist_read_update)(qm_composite_t *pcte, qx_device *cdev, qx_device *tdev,
                             qm_imager_state *pis, qm_memory_t *mem);
    int (*get_cropping)(const qm_composite_t *pcte, int *ry, int *rheight);
};
struct qm_compositor_type {
    int comp_id;
    qm_compositor_procs procs;
};
// The common head of every compositor object; each type appends its parameters.
struct qm_composite_t {
    const qm_compositor_type *type;
    unsigned long id;
    rc_header rc;
    // The band reader's compositor queue: its neighbours, and whether the
    // compositor runs idle (its effect known to be undone before any drawing).
    qm_composite_t *prev, *next;
    bool idle;
};

// Shared compositor defaults.
int qx_default_composite_adjust_ctm(qm_composite_t *pcte, int x0, int y0, qm_imager_state *pis);
int qx_default_composite_is_closing(const qm_composite_t *pcte, qm_composite_t **ppcte,
                                    qx_device *dev);
int qx_default_composite_is_friendly(const qm_composite_t *pcte, byte cmd0, byte cmd1);
int qx_default_composite_clist_write_update(const qm_composite_t *pcte, qx_device *dev,
                                            qx_device **pcdev, qm_imager_state *pis,
                                            qm_memory_t *mem);
int qx_default_composite_clist_read_update(qm_composite_t *pcte, qx_device *cdev, qx_device *tdev,
                                           qm_imager_state *pis, qm_memory_t *mem);
int qx_default_composite_get_cropping(const qm_composite_t *pcte, int *ry, int *rheight);

// A constant compositor table by the rule of the device table: named(p) names
// the slots the type gives a procedure; each slot it leaves out holds the
// shared default above. create_default_compositor, equal, write and read have
// no default and stay null unless named (the band writer records no type
// without write). The table starts full rather than testing slots for null,
// as the device table does.
template <class Named>
constexpr qm_compositor_procs qm_compositor_procs_with_defaults(Named named)
{
    qm_compositor_procs p{};
    p.adjust_ctm = qx_default_composite_adjust_ctm;
    p.is_closing = qx_default_composite_is_closing;
    p.is_friendly = qx_default_composite_is_friendly;
    p.clist_write_update = qx_default_composite_clist_write_update;
    p.clist_read_update = qx_default_composite_clist_read_update;
    p.get_cropping = qx_default_composite_get_cropping;
    named(p);
    return p;
}

// ------------------------------------------------------------ the record

// Copies a present static table into the record's own and clears the pointer.
void qx_device_set_procs(qx_device *dev);
// Bytes of one scan line, padded to 32 bits or to a byte.
unsigned qx_device_raster(const qx_device *dev, bool pad_to_word);
// The finalisation of every device descriptor; _local for a device in its
// owner's storage that is not freed.
void qx_device_finalize(void *vdev);
void qx_device_free_local(qx_device *dev);
// The collector's view of a pointer to a device: a static prototype is
// neither traced nor relocated.
qx_device *qx_device_enum_ptr(qx_device *dev);
qx_device *qx_device_reloc_ptr(qx_device *dev, gc_state_t *gcst);

// ------------------------------------------------------- fill-in and defaults

void qx_device_fill_in_procs(qx_device *dev);
void check_device_separable(qx_device *dev);
void set_linear_color_bits_mask_shift(qx_device *dev);
void set_cinfo_polarity(qx_device *dev, int polarity);

qx_proc_open_device qx_default_open_device;
qx_proc_get_initial_matrix qx_default_get_initial_matrix;
qx_proc_get_initial_matrix qx_upright_get_initial_matrix;
qx_proc_sync_output qx_default_sync_output;
qx_proc_output_page qx_default_output_page;
qx_proc_close_device qx_default_close_device;
qx_proc_get_xfont_procs qx_default_get_xfont_procs;
qx_proc_get_xfont_device qx_default_get_xfont_device;
qx_proc_get_page_device qx_default_get_page_device;
qx_proc_get_page_device qx_page_device_get_page_device;
qx_proc_get_alpha_bits qx_default_get_alpha_bits;
qx_proc_get_band qx_default_get_band;
qx_proc_get_clipping_box qx_default_get_clipping_box;
qx_proc_get_clipping_box qx_get_largest_clipping_box;
qx_proc_create_compositor qx_default_create_compositor;
qx_proc_create_compositor qx_no_create_compositor;
qx_proc_create_compositor qx_null_create_compositor;
qx_proc_get_hardware_params qx_default_get_hardware_params;
qx_proc_finish_copydevice qx_default_finish_copydevice;
qx_proc_pattern_manage qx_default_pattern_manage;
qx_proc_fill_rectangle_hl_color qx_default_fill_rectangle_hl_color;
qx_proc_include_color_space qx_default_include_color_space;
qx_proc_update_spot_equivalent_colors qx_default_update_spot_equivalent_colors;
qx_proc_ret_devn_params qx_default_ret_devn_params;
qx_proc_decode_color qx_default_1_add_decode_color;
qx_proc_decode_color qx_default_1_sub_decode_color;
qx_proc_decode_color qx_default_cmyk_decode_color;
qx_proc_decode_color qx_1bit_cmyk_decode_color;

// The standard colour procedures (the vocabulary is device/device_color.h).
// get_color_mapping_procs defaults.
qx_proc_get_color_mapping_procs qx_default_DevGray_get_color_mapping_procs;
qx_proc_get_color_mapping_procs qx_default_DevRGB_get_color_mapping_procs;
qx_proc_get_color_mapping_procs qx_default_DevCMYK_get_color_mapping_procs;
qx_proc_get_color_mapping_procs qx_default_DevRGBK_get_color_mapping_procs;
// For devices that supply none: prints a message, then the map for the count.
qx_proc_get_color_mapping_procs qx_error_get_color_mapping_procs;

// get_color_comp_index defaults: the component of a colorant name, or -1.
qx_proc_get_color_comp_index qx_default_DevGray_get_color_comp_index;
qx_proc_get_color_comp_index qx_default_DevRGB_get_color_comp_index;
qx_proc_get_color_comp_index qx_default_DevCMYK_get_color_comp_index;
qx_proc_get_color_comp_index qx_default_DevRGBK_get_color_comp_index;
qx_proc_get_color_comp_index qx_error_get_color_comp_index;

// Encoders and decoders.
qx_proc_encode_color qx_default_encode_color;
qx_proc_decode_color qx_default_decode_color;
qx_proc_encode_color qx_default_gray_fast_encode;
qx_proc_encode_color qx_default_gray_encode;
qx_proc_encode_color qx_backwards_compatible_gray_encode;
qx_proc_encode_color qx_error_encode_color;
qx_proc_decode_color qx_error_decode_color;

// The older single-purpose procedures.
qx_proc_map_rgb_color qx_default_w_b_map_rgb_color;
qx_proc_map_color_rgb qx_default_w_b_map_color_rgb;
qx_proc_map_rgb_color qx_default_rgb_map_rgb_color;
qx_proc_map_color_rgb qx_default_rgb_map_color_rgb;
qx_proc_map_cmyk_color qx_default_map_cmyk_color;
qx_proc_map_rgb_alpha_color qx_default_map_rgb_alpha_color;
qx_proc_map_color_rgb_alpha qx_default_map_color_rgb_alpha;
qx_proc_map_cmyk_color cmyk_1bit_map_cmyk_color;
qx_proc_map_color_rgb cmyk_1bit_map_color_rgb;
qx_proc_map_cmyk_color cmyk_8bit_map_cmyk_color;
qx_proc_map_color_rgb cmyk_8bit_map_color_rgb;
qx_proc_map_cmyk_color cmyk_16bit_map_cmyk_color;
qx_proc_map_rgb_color qx_default_b_w_map_rgb_color;
qx_proc_map_color_rgb qx_default_b_w_map_color_rgb;
qx_proc_map_rgb_color qx_default_gray_map_rgb_color;
qx_proc_map_color_rgb qx_default_gray_map_color_rgb;
// Decoders to CMYK values, and the 8-bit gray pair no device uses.
qx_proc_decode_color cmyk_1bit_map_color_cmyk;
qx_proc_decode_color cmyk_8bit_map_color_cmyk;
qx_proc_decode_color cmyk_16bit_map_color_cmyk;
qx_proc_encode_color qx_default_8bit_map_gray_color;
qx_proc_decode_color qx_default_8bit_map_color_gray;

// pattern_manage operations the defaults answer.
enum : int {
    QX_PATTERN_MANAGE_SHFILL_DOESNT_NEED_PATH = 6,
    QX_PATTERN_MANAGE_HANDLES_CLIP_PATH = 7
};

// Defaults specified with the drawing, bitmap, image, RasterOp, read-back,
// path and linear-colour code.
qx_proc_tile_rectangle qx_default_tile_rectangle;
qx_proc_copy_mono qx_default_copy_mono;
qx_proc_copy_color qx_default_copy_color;
qx_proc_draw_line qx_default_draw_line;
qx_proc_get_bits qx_default_get_bits;
qx_proc_copy_alpha qx_default_copy_alpha;
qx_proc_copy_rop qx_default_copy_rop;
qx_proc_fill_path qx_default_fill_path;
qx_proc_stroke_path qx_default_stroke_path;
qx_proc_fill_mask qx_default_fill_mask;
qx_proc_fill_trapezoid qx_default_fill_trapezoid;
qx_proc_fill_parallelogram qx_default_fill_parallelogram;
qx_proc_fill_triangle qx_default_fill_triangle;
qx_proc_draw_thin_line qx_default_draw_thin_line;
qx_proc_begin_image qx_default_begin_image;
qx_proc_image_data qx_default_image_data;
qx_proc_end_image qx_default_end_image;
qx_proc_strip_tile_rectangle qx_default_strip_tile_rectangle;
qx_proc_strip_copy_rop qx_default_strip_copy_rop;
qx_proc_begin_typed_image qx_default_begin_typed_image;
qx_proc_get_bits_rectangle qx_default_get_bits_rectangle;
qx_proc_text_begin qx_default_text_begin;
qx_proc_fill_linear_color_scanline qx_default_fill_linear_color_scanline;
qx_proc_fill_linear_color_trapezoid qx_default_fill_linear_color_trapezoid;
qx_proc_fill_linear_color_triangle qx_default_fill_linear_color_triangle;
qx_proc_fillpage qx_default_fillpage;
qx_proc_get_params qx_default_get_params;
qx_proc_put_params qx_default_put_params;

// ----------------------------------------------- constant procedure tables

// The slots that qx_device_fill_in_procs fills whatever the colour
// information, each holding the default it puts in an empty one.
constexpr void qx_device_procs_set_defaults(qx_device_procs &p)
{
    p.open_device = qx_default_open_device;
    p.get_initial_matrix = qx_default_get_initial_matrix;
    p.sync_output = qx_default_sync_output;
    p.output_page = qx_default_output_page;
    p.close_device = qx_default_close_device;
    p.map_color_rgb = qx_default_w_b_map_color_rgb;
    p.tile_rectangle = qx_default_tile_rectangle;
    p.copy_mono = qx_default_copy_mono;
    p.copy_color = qx_default_copy_color;
    p.draw_line = qx_default_draw_line;
    p.get_bits = qx_default_get_bits;
    p.get_params = qx_default_get_params;
    p.put_params = qx_default_put_params;
    p.get_xfont_procs = qx_default_get_xfont_procs;
    p.get_xfont_device = qx_default_get_xfont_device;
    p.map_rgb_alpha_color = qx_default_map_rgb_alpha_color;
    p.get_page_device = qx_default_get_page_device;
    p.copy_alpha = qx_default_copy_alpha;
    p.get_band = qx_default_get_band;
    p.copy_rop = qx_default_copy_rop;
    p.fill_path = qx_default_fill_path;
    p.stroke_path = qx_default_stroke_path;
    p.fill_mask = qx_default_fill_mask;
    p.fill_trapezoid = qx_default_fill_trapezoid;
    p.fill_parallelogram = qx_default_fill_parallelogram;
    p.fill_triangle = qx_default_fill_triangle;
    p.draw_thin_line = qx_default_draw_thin_line;
    p.begin_image = qx_default_begin_image;
    p.strip_tile_rectangle = qx_default_strip_tile_rectangle;
    p.strip_copy_rop = qx_default_strip_copy_rop;
    p.get_clipping_box = qx_default_get_clipping_box;
    p.begin_typed_image = qx_default_begin_typed_image;
    p.get_bits_rectangle = qx_default_get_bits_rectangle;
    p.map_color_rgb_alpha = qx_default_map_color_rgb_alpha;
    p.create_compositor = qx_default_create_compositor;
    p.get_hardware_params = qx_default_get_hardware_params;
    p.text_begin = qx_default_text_begin;
    p.finish_copydevice = qx_default_finish_copydevice;
    p.pattern_manage = qx_default_pattern_manage;
    p.fill_rectangle_hl_color = qx_default_fill_rectangle_hl_color;
    p.include_color_space = qx_default_include_color_space;
    p.fill_linear_color_scanline = qx_default_fill_linear_color_scanline;
    p.fill_linear_color_trapezoid = qx_default_fill_linear_color_trapezoid;
    p.fill_linear_color_triangle = qx_default_fill_linear_color_triangle;
    p.update_spot_equivalent_colors = qx_default_update_spot_equivalent_colors;
    p.ret_devn_params = qx_default_ret_devn_params;
    p.fillpage = qx_default_fillpage;
}

// The slots qx_device_fill_in_procs sets whatever the device names.
constexpr void qx_device_procs_set_fixed(qx_device_procs &p)
{
    p.get_alpha_bits = qx_default_get_alpha_bits;
    p.image_data = qx_default_image_data;
    p.end_image = qx_default_end_image;
}

// A constant table by the rule of qx_device_fill_in_procs: named(p) names
// the slots the device gives a procedure; every other slot that the rule
// fills whatever the colour information holds its default. The colour slots
// (map_rgb_color, map_cmyk_color, get_color_mapping_procs,
// get_color_comp_index, encode_color, decode_color) follow the instance's
// colour information and are left to qx_device_fill_in_procs, which changes
// nothing else in such a table. (The table starts full rather than testing
// slots for null: a sanitized build cannot compare a function's address
// with null in a constant expression.)
template <class Named>
constexpr qx_device_procs qx_device_procs_with_defaults(Named named)
{
    qx_device_procs p{};
    qx_device_procs_set_defaults(p);
    named(p);
    qx_device_procs_set_fixed(p);
    return p;
}

// -------------------------------------------------------- device management

// An entry of the device list: a prototype and the descriptor of its instances.
struct qx_device_registration {
    const qx_device *proto;
    const qm_memory_struct_type_t *stype;
};

// A device file registers each of its prototypes with one line at its end,
//     QM_DEVICE(name, prototype, descriptor);
// where name is the prototype's dname and the prototype a constexpr record.
// The build collects these lines from every folder's sources into the device
// list (src/config), in name order; nothing depends on that order.
#define QM_DEVICE(name, proto, st)                                                                 \
    static_assert(qx_device_named(proto, #name), "QM_DEVICE: the name is the prototype's");        \
    extern const qx_device_registration qx_device_registration_##name;                             \
    constinit const qx_device_registration qx_device_registration_##name = {&(proto), &(st)}

// The configured device list and its length (0 until the build configuration
// registers it).
int qm_lib_device_list(const qx_device_registration *const **plist);
// Makes the count entries of list the process's device list (the same
// constant list for every instance).
void qm_register_device_list(const qx_device_registration *const *list, int count);
const qx_device *qm_getdevice(int index);
const qx_device *qm_getdefaultdevice();
const char *qm_devicename(const qx_device *dev);

int qm_copydevice(qx_device **pnew_dev, const qx_device *dev, qm_memory_t *mem);
int qm_copydevice2(qx_device **pnew_dev, const qx_device *dev, bool keep_open, qm_memory_t *mem);
void qx_device_init(qx_device *dev, const qx_device *proto, qm_memory_t *mem, bool internal);
void qx_device_retain(qx_device *dev, bool retained);

// 0 when already open, 1 when opened here, or an error.
int qm_opendevice(qx_device *dev);
int qm_closedevice(qx_device *dev);

// Adds num_copies to PageCount; every output_page ends with it.
int qx_finish_output_page(qx_device *dev, int num_copies, int flush);
int qm_copyscanlines(qx_device *dev, int start_y, byte *data, uint size, int *plines_copied,
                     uint *pbytes_copied);
void qm_deviceinitialmatrix(qx_device *dev, qm_matrix *pmat);

// Geometry.
void qx_device_set_width_height(qx_device *dev, int width, int height);
void qx_device_set_hwsize_from_media(qx_device *dev);
void qx_device_set_resolution(qx_device *dev, float xres, float yres);
void qx_device_set_media_size(qx_device *dev, float media_width, float media_height);
void qx_device_adjust_resolution(qx_device *dev, int actual_width, int actual_height, bool fit);
void qx_device_set_margins(qx_device *dev, const float *margins, bool move_origin);
void qx_device_request_leadingedge(qx_device *dev, int le_req);

// Copying parameters between devices.
void qx_device_copy_params(qx_device *dev, const qx_device *target);
void qx_device_copy_color_params(qx_device *dev, const qx_device *target);
void qx_device_copy_color_procs(qx_device *dev, const qx_device *target);

// ---------------------------------------------------------- device parameters

// Whether a job may no longer change dev's parameters that name a file,
// pipe, directory, library or window (OutputFile, profiles, WindowID):
// while the interpreter's restricted mode is locked, on any device, or when
// the device itself is locked (.LockSafetyParams).
bool qx_device_names_locked(const qx_device *dev);
// Refuses a change of such a parameter: invalidaccess signalled on key and on
// ".LockSafetyParams" (so that setpagedevice reports it), and returned
// whatever the list's policies say.
int qx_device_refuse_locked(qm_param_list *plist, qm_param_name key);
// 1 when the change closed an open device (reopen it), else put_params's result.
int qm_putdeviceparams(qx_device *dev, qm_param_list *plist);
int qm_getdeviceparams(qx_device *dev, qm_param_list *plist);
int qm_get_device_or_hw_params(const qx_device *orig_dev, qm_param_list *plist, bool is_hardware);

int param_anti_alias_bits(qm_param_list *plist, qm_param_name param_name, int *pa);
int param_MediaSize(qm_param_list *plist, qm_param_name pname, const float *res,
                    qm_param_float_array *pa);
int param_check_long(qm_param_list *plist, qm_param_name pname, long current, bool defined);
int param_check_bytes(qm_param_list *plist, qm_param_name pname, const byte *str, uint size,
                      bool defined);
int param_normalize_anti_alias_bits(uint max_gray, int bits);

// Media dictionaries written by page devices.
struct qdev_media_info {
    float PageSize[4];  // low width, low height, high width, high height
    const char *MediaColor;
    float MediaWeight;
    const char *MediaType;
};
int qdev_begin_input_media(qm_param_list *plist, qm_param_dict *pdict, int count);
int qdev_write_input_media(int index, qm_param_dict *pdict, const qdev_media_info *pmi);
int qdev_write_input_page_size(int index, qm_param_dict *pdict, float width_points,
                               float height_points);
int qdev_end_input_media(qm_param_list *plist, qm_param_dict *pdict);
int qdev_begin_output_media(qm_param_list *plist, qm_param_dict *pdict, int count);
int qdev_write_output_media(int index, qm_param_dict *pdict, const char *output_type);
int qdev_end_output_media(qm_param_list *plist, qm_param_dict *pdict);
