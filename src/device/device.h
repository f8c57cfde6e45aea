// The device object: every output target of the graphics library is a
// qx_device record followed by its type's own fields, reached only through the
// 65 procedures of its table. A device type is a read-only prototype; an
// instance is a copy of one. Empty slots are filled with defaults before use.
#pragma once

#include <cstdint>

#include "base/memory.h"
#include "device/device_color.h"
#include "base/fixed.h"
#include "base/matrix.h"
#include "base/param_list.h"
#include "base/refcount.h"

struct qx_device;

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

// STAND-IN: the colour subsystem's device profile record replaces this; the
// device layer only shares it and counts its references.
struct qx_device_profile {
    rc_header rc;
};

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
                                             std::uint8_t gray_index, const char *cm_name) {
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
constexpr qx_device_color_info qx_dci_black_and_white() {
    return qx_dci_values(1, 1, 1, 0, 2, 0, QX_CINFO_POLARITY_ADDITIVE, 0, "DeviceGray");
}
constexpr qx_device_color_info qx_dci_gray(int depth) {
    const std::uint32_t levels = 1u << depth;
    return qx_dci_values(1, depth, levels - 1, 0, levels, 0, QX_CINFO_POLARITY_ADDITIVE, 0,
                         "DeviceGray");
}
constexpr qx_device_color_info qx_dci_rgb(int depth, std::uint32_t max_value,
                                          std::uint32_t dither) {
    return qx_dci_values(3, depth, max_value, max_value, dither, dither,
                         QX_CINFO_POLARITY_ADDITIVE, QX_CINFO_NO_GRAY_INDEX, "DeviceRGB");
}
constexpr qx_device_color_info qx_dci_cmyk(int depth, std::uint32_t max_value,
                                           std::uint32_t dither) {
    return qx_dci_values(4, depth, max_value, max_value, dither, dither,
                         QX_CINFO_POLARITY_SUBTRACTIVE, 3, "DeviceCMYK");
}

// The three page procedures that precede the procedure table.
struct qx_page_procs {
    int (*install)(qx_device *dev, qm_state *pgs);
    int (*begin_page)(qx_device *dev, qm_state *pgs);
    // 1 when the page is to be transmitted; reason 0 showpage, 1 copypage, 2 deactivation.
    int (*end_page)(qx_device *dev, int reason, qm_state *pgs);
};

// end_page reasons.
enum : int { QX_END_PAGE_SHOWPAGE = 0, QX_END_PAGE_COPYPAGE = 1, QX_END_PAGE_DEACTIVATION = 2 };
// get_alpha_bits kinds.
enum : int { QX_GO_TEXT = 0, QX_GO_GRAPHICS = 1 };

// The 65 procedure slots, in slot order.
struct qx_device_procs {
    int (*open_device)(qx_device *dev);
    void (*get_initial_matrix)(qx_device *dev, qm_matrix *pmat);
    int (*sync_output)(qx_device *dev);
    int (*output_page)(qx_device *dev, int num_copies, int flush);
    int (*close_device)(qx_device *dev);
    qx_color_index (*map_rgb_color)(qx_device *dev, const qx_color_value cv[]);
    int (*map_color_rgb)(qx_device *dev, qx_color_index color, qx_color_value rgb[3]);
    int (*fill_rectangle)(qx_device *dev, int x, int y, int w, int h, qx_color_index color);
    int (*tile_rectangle)(qx_device *dev, const qm_tile_bitmap *tile, int x, int y, int w, int h,
                          qx_color_index color0, qx_color_index color1, int phase_x, int phase_y);
    int (*copy_mono)(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                     int x, int y, int w, int h, qx_color_index zero, qx_color_index one);
    int (*copy_color)(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                      int x, int y, int w, int h);
    int (*draw_line)(qx_device *dev, int x0, int y0, int x1, int y1, qx_color_index color);
    int (*get_bits)(qx_device *dev, int y, byte *data, byte **actual_data);
    int (*get_params)(qx_device *dev, qm_param_list *plist);
    int (*put_params)(qx_device *dev, qm_param_list *plist);
    qx_color_index (*map_cmyk_color)(qx_device *dev, const qx_color_value cv[]);
    const qx_xfont_procs *(*get_xfont_procs)(qx_device *dev);
    qx_device *(*get_xfont_device)(qx_device *dev);
    qx_color_index (*map_rgb_alpha_color)(qx_device *dev, qx_color_value r, qx_color_value g,
                                          qx_color_value b, qx_color_value alpha);
    qx_device *(*get_page_device)(qx_device *dev);
    int (*get_alpha_bits)(qx_device *dev, int kind);
    int (*copy_alpha)(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                      int x, int y, int w, int h, qx_color_index color, int depth);
    int (*get_band)(qx_device *dev, int y, int *band_start);
    int (*copy_rop)(qx_device *dev, const byte *sdata, int sourcex, uint sraster, qx_bitmap_id id,
                    const qx_color_index *scolors, const qm_tile_bitmap *texture,
                    const qx_color_index *tcolors, int x, int y, int width, int height,
                    int phase_x, int phase_y, qm_logical_op_t lop);
    int (*fill_path)(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                     const qx_fill_params *params, const qx_device_color *pdcolor,
                     const qx_clip_path *pcpath);
    int (*stroke_path)(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                       const qx_stroke_params *params, const qx_device_color *pdcolor,
                       const qx_clip_path *pcpath);
    int (*fill_mask)(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                     int x, int y, int w, int h, const qx_device_color *pdcolor, int depth,
                     qm_logical_op_t lop, const qx_clip_path *pcpath);
    int (*fill_trapezoid)(qx_device *dev, const qm_fixed_edge *left, const qm_fixed_edge *right,
                          fixed ybot, fixed ytop, bool swap_axes, const qx_device_color *pdcolor,
                          qm_logical_op_t lop);
    int (*fill_parallelogram)(qx_device *dev, fixed px, fixed py, fixed ax, fixed ay, fixed bx,
                              fixed by, const qx_device_color *pdcolor, qm_logical_op_t lop);
    int (*fill_triangle)(qx_device *dev, fixed px, fixed py, fixed ax, fixed ay, fixed bx,
                         fixed by, const qx_device_color *pdcolor, qm_logical_op_t lop);
    int (*draw_thin_line)(qx_device *dev, fixed fx0, fixed fy0, fixed fx1, fixed fy1,
                          const qx_device_color *pdcolor, qm_logical_op_t lop, fixed adjustx,
                          fixed adjusty);
    int (*begin_image)(qx_device *dev, const qm_imager_state *pis, const qm_image_common_t *pim,
                       qm_image_format_t format, const qm_int_rect *prect,
                       const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                       qm_memory_t *memory, qx_image_enum_common_t **pinfo);
    int (*image_data)(qx_device *dev, qx_image_enum_common_t *info, const byte **planes,
                      int data_x, uint raster, int height);
    int (*end_image)(qx_device *dev, qx_image_enum_common_t *info, bool draw_last);
    int (*strip_tile_rectangle)(qx_device *dev, const qx_strip_bitmap *tiles, int x, int y, int w,
                                int h, qx_color_index color0, qx_color_index color1, int phase_x,
                                int phase_y);
    int (*strip_copy_rop)(qx_device *dev, const byte *sdata, int sourcex, uint sraster,
                          qx_bitmap_id id, const qx_color_index *scolors,
                          const qx_strip_bitmap *textures, const qx_color_index *tcolors, int x,
                          int y, int width, int height, int phase_x, int phase_y,
                          qm_logical_op_t lop);
    void (*get_clipping_box)(qx_device *dev, qm_fixed_rect *pbox);
    int (*begin_typed_image)(qx_device *dev, const qm_imager_state *pis, const qm_matrix *pmat,
                             const qm_image_common_t *pim, const qm_int_rect *prect,
                             const qx_device_color *pdcolor, const qx_clip_path *pcpath,
                             qm_memory_t *memory, qx_image_enum_common_t **pinfo);
    int (*get_bits_rectangle)(qx_device *dev, const qm_int_rect *prect, qx_get_bits_params *params,
                              qm_int_rect **unread);
    int (*map_color_rgb_alpha)(qx_device *dev, qx_color_index color, qx_color_value rgba[4]);
    int (*create_compositor)(qx_device *dev, qx_device **pcdev, const qm_composite_t *pcte,
                             qm_imager_state *pis, qm_memory_t *memory, qx_device *cdev);
    int (*get_hardware_params)(qx_device *dev, qm_param_list *plist);
    int (*text_begin)(qx_device *dev, qm_imager_state *pis, const qm_text_params_t *text,
                      qm_font *font, qx_path *path, const qx_device_color *pdcolor,
                      const qx_clip_path *pcpath, qm_memory_t *memory, qm_text_enum_t **ppenum);
    int (*finish_copydevice)(qx_device *dev, const qx_device *from_dev);
    int (*begin_transparency_group)(qx_device *dev, const qm_transparency_group_params_t *ptgp,
                                    const qm_rect *pbbox, qm_imager_state *pis, qm_memory_t *mem);
    int (*end_transparency_group)(qx_device *dev, qm_imager_state *pis);
    int (*begin_transparency_mask)(qx_device *dev, const qm_transparency_mask_params_t *ptmp,
                                   const qm_rect *pbbox, qm_imager_state *pis, qm_memory_t *mem);
    int (*end_transparency_mask)(qx_device *dev, qm_imager_state *pis);
    int (*discard_transparency_layer)(qx_device *dev, qm_imager_state *pis);
    const qx_cm_map_procs *(*get_color_mapping_procs)(const qx_device *dev);
    int (*get_color_comp_index)(qx_device *dev, const char *pname, int name_size,
                                int component_type);
    qx_color_index (*encode_color)(qx_device *dev, const qx_color_value colors[]);
    int (*decode_color)(qx_device *dev, qx_color_index cindex, qx_color_value colors[]);
    int (*pattern_manage)(qx_device *dev, qx_bitmap_id id, qm_pattern_instance_t *pinst,
                          int function);
    int (*fill_rectangle_hl_color)(qx_device *dev, const qm_fixed_rect *rect,
                                   const qm_imager_state *pis, const qx_device_color *pdcolor,
                                   const qx_clip_path *pcpath);
    int (*include_color_space)(qx_device *dev, qm_color_space *cspace, const byte *res_name,
                               int name_length);
    int (*fill_linear_color_scanline)(qx_device *dev, const qm_fill_attributes *fa, int x, int y,
                                      int w, const frac31 *c, const std::int32_t *f,
                                      const std::int32_t *num, std::int32_t den);
    int (*fill_linear_color_trapezoid)(qx_device *dev, const qm_fill_attributes *fa,
                                       const qm_fixed_point *p0, const qm_fixed_point *p1,
                                       const qm_fixed_point *p2, const qm_fixed_point *p3,
                                       const frac31 *c0, const frac31 *c1, const frac31 *c2,
                                       const frac31 *c3);
    int (*fill_linear_color_triangle)(qx_device *dev, const qm_fill_attributes *fa,
                                      const qm_fixed_point *p0, const qm_fixed_point *p1,
                                      const qm_fixed_point *p2, const frac31 *c0,
                                      const frac31 *c1, const frac31 *c2);
    int (*update_spot_equivalent_colors)(qx_device *dev, const qm_state *pgs);
    qx_devn_params *(*ret_devn_params)(qx_device *dev);
    int (*fillpage)(qx_device *dev, qm_imager_state *pis, qx_device_color *pdevc);
    int (*push_transparency_state)(qx_device *dev, qm_imager_state *pis, qm_memory_t *mem);
    int (*pop_transparency_state)(qx_device *dev, qm_imager_state *pis, qm_memory_t *mem);
    int (*put_image)(qx_device *dev, const byte **buffers, int num_chan, int x, int y, int width,
                     int height, int row_stride, int plane_stride, int alpha_plane_index,
                     int tag_plane_index);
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
    bool retained;   // holds a reference to itself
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
    qx_device_profile *device_icc_profile;
    qx_page_procs page_procs;
    qx_device_procs procs;
};

extern const qm_memory_struct_type_t st_device;

// A prototype's common fields: size of the type's record, its table, name,
// pixel size, resolution and colour information. Media size follows from
// the pixel size and resolution.
qx_device qx_device_std_body(int params_size, const qx_device_procs *procs, const char *dname,
                             int width, int height, float xdpi, float ydpi,
                             const qx_device_color_info &color_info);

#define dev_proc(dev, p) ((dev)->procs.p)
#define set_dev_proc(dev, p, proc) ((dev)->procs.p = (proc))
#define fill_dev_proc(dev, p, dflt) \
    do { \
        if ((dev)->procs.p == nullptr) \
            (dev)->procs.p = (dflt); \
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
};

// Shared compositor defaults.
int qx_default_composite_adjust_ctm(qm_composite_t *pcte, int x0, int y0, qm_imager_state *pis);
int qx_default_composite_is_closing(const qm_composite_t *pcte, qm_composite_t **ppcte,
                                    qx_device *dev);
int qx_default_composite_is_friendly(const qm_composite_t *pcte, byte cmd0, byte cmd1);
int qx_default_composite_clist_write_update(const qm_composite_t *pcte, qx_device *dev,
                                            qx_device **pcdev, qm_imager_state *pis,
                                            qm_memory_t *mem);
int qx_default_composite_clist_read_update(qm_composite_t *pcte, qx_device *cdev,
                                           qx_device *tdev, qm_imager_state *pis,
                                           qm_memory_t *mem);
int qx_default_composite_get_cropping(const qm_composite_t *pcte, int *ry, int *rheight);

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

int qx_default_install(qx_device *dev, qm_state *pgs);
int qx_default_begin_page(qx_device *dev, qm_state *pgs);
int qx_default_end_page(qx_device *dev, int reason, qm_state *pgs);

int qx_default_open_device(qx_device *dev);
void qx_default_get_initial_matrix(qx_device *dev, qm_matrix *pmat);
void qx_upright_get_initial_matrix(qx_device *dev, qm_matrix *pmat);
int qx_default_sync_output(qx_device *dev);
int qx_default_output_page(qx_device *dev, int num_copies, int flush);
int qx_default_close_device(qx_device *dev);
const qx_xfont_procs *qx_default_get_xfont_procs(qx_device *dev);
qx_device *qx_default_get_xfont_device(qx_device *dev);
qx_device *qx_default_get_page_device(qx_device *dev);
qx_device *qx_page_device_get_page_device(qx_device *dev);
int qx_default_get_alpha_bits(qx_device *dev, int kind);
int qx_default_get_band(qx_device *dev, int y, int *band_start);
void qx_default_get_clipping_box(qx_device *dev, qm_fixed_rect *pbox);
void qx_get_largest_clipping_box(qx_device *dev, qm_fixed_rect *pbox);
int qx_default_create_compositor(qx_device *dev, qx_device **pcdev, const qm_composite_t *pcte,
                                 qm_imager_state *pis, qm_memory_t *memory, qx_device *cdev);
int qx_no_create_compositor(qx_device *dev, qx_device **pcdev, const qm_composite_t *pcte,
                            qm_imager_state *pis, qm_memory_t *memory, qx_device *cdev);
int qx_null_create_compositor(qx_device *dev, qx_device **pcdev, const qm_composite_t *pcte,
                              qm_imager_state *pis, qm_memory_t *memory, qx_device *cdev);
int qx_default_get_hardware_params(qx_device *dev, qm_param_list *plist);
int qx_default_finish_copydevice(qx_device *dev, const qx_device *from_dev);
int qx_default_pattern_manage(qx_device *dev, qx_bitmap_id id, qm_pattern_instance_t *pinst,
                              int function);
int qx_default_fill_rectangle_hl_color(qx_device *dev, const qm_fixed_rect *rect,
                                       const qm_imager_state *pis, const qx_device_color *pdcolor,
                                       const qx_clip_path *pcpath);
int qx_default_include_color_space(qx_device *dev, qm_color_space *cspace, const byte *res_name,
                                   int name_length);
int qx_default_update_spot_equivalent_colors(qx_device *dev, const qm_state *pgs);
qx_devn_params *qx_default_ret_devn_params(qx_device *dev);
int qx_default_1_add_decode_color(qx_device *dev, qx_color_index color, qx_color_value out[]);
int qx_default_1_sub_decode_color(qx_device *dev, qx_color_index color, qx_color_value out[]);
int qx_default_cmyk_decode_color(qx_device *dev, qx_color_index color, qx_color_value out[]);
int qx_1bit_cmyk_decode_color(qx_device *dev, qx_color_index color, qx_color_value out[]);

// pattern_manage operations the defaults answer.
enum : int { QX_PATTERN_MANAGE_SHFILL_DOESNT_NEED_PATH = 6, QX_PATTERN_MANAGE_HANDLES_CLIP_PATH = 7 };

// Defaults specified with the drawing, bitmap, image, RasterOp, read-back,
// path and linear-colour code.
int qx_default_tile_rectangle(qx_device *dev, const qm_tile_bitmap *tile, int x, int y, int w,
                              int h, qx_color_index color0, qx_color_index color1, int phase_x,
                              int phase_y);
int qx_default_copy_mono(qx_device *dev, const byte *data, int data_x, int raster, qx_bitmap_id id,
                         int x, int y, int w, int h, qx_color_index zero, qx_color_index one);
int qx_default_copy_color(qx_device *dev, const byte *data, int data_x, int raster,
                          qx_bitmap_id id, int x, int y, int w, int h);
int qx_default_draw_line(qx_device *dev, int x0, int y0, int x1, int y1, qx_color_index color);
int qx_default_get_bits(qx_device *dev, int y, byte *data, byte **actual_data);
int qx_default_copy_alpha(qx_device *dev, const byte *data, int data_x, int raster,
                          qx_bitmap_id id, int x, int y, int w, int h, qx_color_index color,
                          int depth);
int qx_default_copy_rop(qx_device *dev, const byte *sdata, int sourcex, uint sraster,
                        qx_bitmap_id id, const qx_color_index *scolors,
                        const qm_tile_bitmap *texture, const qx_color_index *tcolors, int x,
                        int y, int width, int height, int phase_x, int phase_y,
                        qm_logical_op_t lop);
int qx_default_fill_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                         const qx_fill_params *params, const qx_device_color *pdcolor,
                         const qx_clip_path *pcpath);
int qx_default_stroke_path(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                           const qx_stroke_params *params, const qx_device_color *pdcolor,
                           const qx_clip_path *pcpath);
int qx_default_fill_mask(qx_device *dev, const byte *data, int data_x, int raster,
                         qx_bitmap_id id, int x, int y, int w, int h,
                         const qx_device_color *pdcolor, int depth, qm_logical_op_t lop,
                         const qx_clip_path *pcpath);
int qx_default_fill_trapezoid(qx_device *dev, const qm_fixed_edge *left,
                              const qm_fixed_edge *right, fixed ybot, fixed ytop, bool swap_axes,
                              const qx_device_color *pdcolor, qm_logical_op_t lop);
int qx_default_fill_parallelogram(qx_device *dev, fixed px, fixed py, fixed ax, fixed ay, fixed bx,
                                  fixed by, const qx_device_color *pdcolor, qm_logical_op_t lop);
int qx_default_fill_triangle(qx_device *dev, fixed px, fixed py, fixed ax, fixed ay, fixed bx,
                             fixed by, const qx_device_color *pdcolor, qm_logical_op_t lop);
int qx_default_draw_thin_line(qx_device *dev, fixed fx0, fixed fy0, fixed fx1, fixed fy1,
                              const qx_device_color *pdcolor, qm_logical_op_t lop, fixed adjustx,
                              fixed adjusty);
int qx_default_begin_image(qx_device *dev, const qm_imager_state *pis,
                           const qm_image_common_t *pim, qm_image_format_t format,
                           const qm_int_rect *prect, const qx_device_color *pdcolor,
                           const qx_clip_path *pcpath, qm_memory_t *memory,
                           qx_image_enum_common_t **pinfo);
int qx_default_image_data(qx_device *dev, qx_image_enum_common_t *info, const byte **planes,
                          int data_x, uint raster, int height);
int qx_default_end_image(qx_device *dev, qx_image_enum_common_t *info, bool draw_last);
int qx_default_strip_tile_rectangle(qx_device *dev, const qx_strip_bitmap *tiles, int x, int y,
                                    int w, int h, qx_color_index color0, qx_color_index color1,
                                    int phase_x, int phase_y);
int qx_default_strip_copy_rop(qx_device *dev, const byte *sdata, int sourcex, uint sraster,
                              qx_bitmap_id id, const qx_color_index *scolors,
                              const qx_strip_bitmap *textures, const qx_color_index *tcolors,
                              int x, int y, int width, int height, int phase_x, int phase_y,
                              qm_logical_op_t lop);
int qx_default_begin_typed_image(qx_device *dev, const qm_imager_state *pis,
                                 const qm_matrix *pmat, const qm_image_common_t *pim,
                                 const qm_int_rect *prect, const qx_device_color *pdcolor,
                                 const qx_clip_path *pcpath, qm_memory_t *memory,
                                 qx_image_enum_common_t **pinfo);
int qx_default_get_bits_rectangle(qx_device *dev, const qm_int_rect *prect,
                                  qx_get_bits_params *params, qm_int_rect **unread);
int qx_default_text_begin(qx_device *dev, qm_imager_state *pis, const qm_text_params_t *text,
                          qm_font *font, qx_path *path, const qx_device_color *pdcolor,
                          const qx_clip_path *pcpath, qm_memory_t *memory,
                          qm_text_enum_t **ppenum);
int qx_default_fill_linear_color_scanline(qx_device *dev, const qm_fill_attributes *fa, int x,
                                          int y, int w, const frac31 *c, const std::int32_t *f,
                                          const std::int32_t *num, std::int32_t den);
int qx_default_fill_linear_color_trapezoid(qx_device *dev, const qm_fill_attributes *fa,
                                           const qm_fixed_point *p0, const qm_fixed_point *p1,
                                           const qm_fixed_point *p2, const qm_fixed_point *p3,
                                           const frac31 *c0, const frac31 *c1, const frac31 *c2,
                                           const frac31 *c3);
int qx_default_fill_linear_color_triangle(qx_device *dev, const qm_fill_attributes *fa,
                                          const qm_fixed_point *p0, const qm_fixed_point *p1,
                                          const qm_fixed_point *p2, const frac31 *c0,
                                          const frac31 *c1, const frac31 *c2);
int qx_default_fillpage(qx_device *dev, qm_imager_state *pis, qx_device_color *pdevc);

// -------------------------------------------------------- device management

// The configured device list: its prototypes and their number (0 until the
// build configuration registers it).
int qm_lib_device_list(const qx_device *const **plist, const qm_memory_struct_type_t *const **pst);
// Makes the count prototypes of list, with their descriptors, the process's
// device list (the same constant list for every instance).
void qm_register_device_list(const qx_device *const *list, const qm_memory_struct_type_t *const *types,
                             int count);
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

int qx_default_get_params(qx_device *dev, qm_param_list *plist);
int qx_default_put_params(qx_device *dev, qm_param_list *plist);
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

// ------------------------------------------- the current device of a state

qx_device *qm_currentdevice(const qm_state *pgs);
void qx_set_device_only(qm_state *pgs, qx_device *dev);
int qm_setdevice_no_init(qm_state *pgs, qx_device *dev);
// 1 when the device was opened here, else 0, or an error.
int qm_setdevice_no_erase(qm_state *pgs, qx_device *dev);
int qm_setdevice(qm_state *pgs, qx_device *dev);
void qm_state_update_device(qm_state *pgs);
int qm_nulldevice(qm_state *pgs);
int qm_imager_putdeviceparams(qm_imager_state *pis, qx_device *dev, qm_param_list *plist);
int qm_state_putdeviceparams(qm_state *pgs, qm_param_list *plist);
int qm_output_page(qm_state *pgs, int num_copies, int flush);
int qm_copypage(qm_state *pgs);
int qm_flushpage(qm_state *pgs);
