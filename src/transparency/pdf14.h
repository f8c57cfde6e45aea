// The transparency folder, the transparency model's library layer: the
// blend modes and compositing arithmetic (transparency/blend.h); colour
// conversion of group buffers without profiles; the group and soft-mask
// buffers with their stacks, the colour encoding of each model, the
// compositor's DeviceN parameters and the put of the blended page onto a
// target (this header); the compositing device in front of the output
// device, the transparency compositor record (compositor 3) and the graphics
// library's transparency calls (transparency/pdf14trans.h). The operators
// are psgfx's (ztrans.cpp).
//
// Colour: a group blends in the colours of its colour space's ICC profile
// and is converted to its parent's profile at its end; a soft mask's group
// blends in gray through the soft-mask gray profile. Over a Lab output
// profile the page blends in RGB, converted to Lab when put onto the target.
//
// Banded pages: each band composites through its own compositing device.
// The compositing device for the command list (pdf14_clist.cpp) keeps the
// command list's colours in step with the groups and sends the blend values,
// reaching the writer through qx_band_storage_procs, which also holds the
// page's ICC table, where the bands find a group's profile by its hash. In
// CMYK and spots it records compressed colours of the output device's
// compositor list and hands the list and its spot names to the output device
// at the pop; custom colours are recorded in the output device's own
// encoding. A fill in a transparent tile goes to the bands with its tile
// when the command list records the fill; otherwise the device paints the
// tile's copies into the bands itself.
//
// The transparency buffers under the compositing device: 8-bit planar
// buffers on a stack whose bottom is the page, one pushed for each group and
// each soft-mask definition; the reference-counted soft masks on their own
// stack, which groups save and restore; the composition of a finished group
// onto its parent; and the colour set-up a group or mask saves in its parent.
//
// A buffer's planes are, in order: the colour planes (device values: ink for
// subtractive models, light for additive ones), alpha, then shape, alpha_g
// and tag when present, planestride bytes each, rows rowstride bytes apart.
// The arithmetic is blend.h's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "base/refcount.h"
#include "base/utils.h"
#include "color/devicen_params.h"
#include "device/device.h"
#include "device/device_forward.h"
#include "device/imager_head.h"
#include "halftone/pattern_cache.h"
#include "transparency/blend.h"

struct qm_imager_state;
struct qmicc_profile;
struct qmicc_smask;
struct pdf14_buf_s;
struct pdf14_device_s;
typedef pdf14_buf_s pdf14_buf;
typedef pdf14_device_s pdf14_device;

// Colour channels plus alpha: at most 64 colours (the pixel work arrays).
inline constexpr int PDF14_MAX_CHAN = ART_MAX_CHAN + 1;
// Buffers above this many bytes are refused.
inline constexpr double PDF14_MAX_BUF_BYTES = 4294967295.0;
// A tag plane byte that nothing has painted.
inline constexpr byte PDF14_TAG_UNTOUCHED = 16;

// ---- Per-model procedures --------------------------------------------------------------

// Writes the num_comp additive bytes of a colour index.
typedef void (*pdf14_unpack_proc_t)(int num_comp, qx_color_index color, pdf14_device *p14dev,
                                    byte *out);
// Puts the composited page buffer onto the target: 0 or an error.
typedef int (*pdf14_put_image_proc_t)(qx_device *dev, qm_imager_state *pis, qx_device *target);

struct pdf14_procs_s {
    pdf14_unpack_proc_t unpack_color;
    pdf14_put_image_proc_t put_image;
};
typedef pdf14_procs_s pdf14_procs_t;

extern const pdf14_procs_t gray_pdf14_procs;
extern const pdf14_procs_t rgb_pdf14_procs;
extern const pdf14_procs_t cmyk_pdf14_procs;
extern const pdf14_procs_t cmykspot_pdf14_procs;
extern const pdf14_procs_t custom_pdf14_procs;

// ---- Records -----------------------------------------------------------------------------

// A saved colour set-up of the compositing device (pdf14_clr): what a group
// or mask changed, restored when it ends. get_color_mapping_procs set means
// something was saved.
struct pdf14_parent_color_s {
    int num_components;
    bool isadditive;
    int polarity;
    byte comp_shift[QX_DEVICE_COLOR_MAX_COMPONENTS];
    byte comp_bits[QX_DEVICE_COLOR_MAX_COMPONENTS];
    byte depth;
    std::uint32_t max_gray;
    std::uint32_t max_color;
    const qx_cmap_procs *(*get_cmap_procs)(const qm_imager_state *pis, const qx_device *dev);
    qx_proc_get_color_mapping_procs *parent_color_mapping_procs;
    qx_proc_encode_color *encode;
    qx_proc_decode_color *decode;
    qx_proc_get_color_comp_index *parent_color_comp_index;
    const pdf14_procs_t *unpack_procs;
    const pdf14_blending_procs_t *parent_blending_procs;
    qmicc_profile *icc_profile;  // one reference, or none
    bool profile_saved;          // icc_profile is the device's profile before the switch
    pdf14_parent_color_s *previous;
};
typedef pdf14_parent_color_s pdf14_parent_color_t;
typedef pdf14_parent_color_s pdf14_clr;

// A soft mask shared by reference count: the buffer of the finished mask.
struct pdf14_rcmask_s {
    pdf14_buf *mask_buf;  // owned, or none
    rc_header rc;
    qm_memory_t *memory;
};
typedef pdf14_rcmask_s pdf14_rcmask_t;
typedef pdf14_rcmask_s pdf_rcmask;

// An element of the mask stack.
struct pdf14_mask_s {
    pdf14_rcmask_t *rc_mask;  // one reference, or none
    pdf14_mask_s *previous;
    qm_memory_t *memory;
};
typedef pdf14_mask_s pdf14_mask_t;
typedef pdf14_mask_s pdf_mask;

struct pdf14_buf_s {
    pdf14_buf *saved;  // the parent; none for the page
    int isolated;
    int knockout;
    byte alpha;  // opacity; a soft mask's value outside its data
    byte shape;
    qm_blend_mode_t blend_mode;
    int has_alpha_g;
    int has_shape;
    int has_tags;
    qm_int_rect rect;       // device pixels, q exclusive
    int rowstride;          // width rounded up to 4
    int planestride;        // rowstride * height
    int n_chan;             // colours + alpha
    int n_planes;           // n_chan + has_shape + has_alpha_g + has_tags
    byte *data;             // none when the rectangle has no height
    byte *transfer_fn;      // a soft mask's 256-byte table, or none
    qm_int_rect dirty;      // painted area; empty: p = rect.q, q = rect.p
    pdf14_mask_t *maskbuf;  // the mask element current when pushed
    int idle;
    int SMask_SubType;  // TRANSPARENCY_MASK_Alpha or _Luminosity
    // A soft mask whose box lies wholly outside the device (a band the
    // box does not reach): nothing it masks shows there.
    bool mask_outside;
    uint mask_id;
    pdf14_parent_color_t *parent_color_info_procs;
    // A non-isolated knockout group: its colour and alpha planes as it began
    // (the backdrop each object is painted over), in the layout of data; none
    // otherwise (an isolated knockout group's backdrop is clear).
    byte *backdrop;
};

// The context of one compositing device.
struct pdf14_ctx_s {
    pdf14_buf *stack;          // the top buffer
    pdf14_mask_t *mask_stack;  // the current mask element, or none
    qm_memory_t *memory;
    qm_int_rect rect;  // 0, 0, width, height
    bool additive;
    int n_chan;       // the device's colour components
    int smask_depth;  // soft-mask definitions open
};
typedef pdf14_ctx_s pdf14_ctx;

// The saved default profiles while soft-mask colour is on.
struct pdf14_smaskcolor_s {
    qmicc_smask *profiles;
    int ref_count;
};
typedef pdf14_smaskcolor_s pdf14_smaskcolor_t;

// The compositing device's record (its procedures are the device's own).
struct pdf14_device_s : qx_device_forward {
    qx_devn_params devn_params;
    const pdf14_procs_t *pdf14_procs;
    const pdf14_blending_procs_t *blend_procs;
    pdf14_ctx *ctx;
    pdf14_smaskcolor_t *smaskcolor;
    float opacity, shape, alpha;
    qm_blend_mode_t blend_mode;
    bool text_knockout;
    bool overprint;
    int overprint_mode;
    qx_color_index drawn_comps;
    qx_device *pclist_device;
    bool free_devicen;
    const qx_cmap_procs *(*save_get_cmap_procs)(const qm_imager_state *pis, const qx_device *dev);
    qx_device_color_info saved_target_color_info;
    qx_proc_encode_color *saved_target_encode_color;
    qx_proc_decode_color *saved_target_decode_color;
    qx_proc_get_color_mapping_procs *saved_target_get_color_mapping_procs;
    qx_proc_get_color_comp_index *saved_target_get_color_comp_index;
    qx_proc_encode_color *my_encode_color;
    qx_proc_decode_color *my_decode_color;
    qx_proc_get_color_mapping_procs *my_get_color_mapping_procs;
    qx_proc_get_color_comp_index *my_get_color_comp_index;
    pdf14_parent_color_t *trans_group_parent_cmap_procs;  // the colour model stack
    // The state that pushed the device: rectangles filled without a state
    // take the marking parameters from it, except while a fill, stroke,
    // text or image call that set them itself is in progress (marking_depth).
    qm_imager_state *marking_pis;
    int marking_depth;
    // In front of a command list: whether the blend values above were sent
    // to the bands (opacity, shape, blend_mode, text_knockout, overprint
    // and overprint_mode then are the values last sent).
    bool blend_params_sent;
    int clist_open_masks;   // soft-mask definitions sent and not ended
    int clist_open_groups;  // groups sent and not ended
};

// A compositing-device prototype: its procedures, name, colours and
// structure type (the full-page and the command-list devices differ in it).
constexpr pdf14_device qm_pdf14_make_proto(const qx_device_procs *procs, const char *name,
                                           const qx_device_color_info &ci,
                                           const qm_memory_struct_type_t *stype)
{
    pdf14_device d{};
    static_cast<qx_device &>(d) =
        qx_device_std_body(sizeof(pdf14_device), procs, name, 612, 792, 72, 72, ci);
    d.stype = stype;
    return d;
}

// Groups and soft-mask definitions open at once in front of a command list
// beyond this many are a VMerror: every band would hold a buffer for each.
inline constexpr int PDF14_CLIST_MAX_NESTING = 1000;

// ---- Buffers and the context ---------------------------------------------------------------

// A buffer over rect (alpha_g zeroed, tag filled with 16, other planes left
// to the caller), or none when memory runs out, n_chan is not 1 to 65 or the
// data would exceed 4294967295 bytes. options names the planes it has besides
// the n_chan colour and alpha ones, and whether it is idle.
struct pdf14_buf_options {
    bool has_tags = false;
    bool has_alpha_g = false;
    bool has_shape = false;
    bool idle = false;
};
pdf14_buf *pdf14_buf_new(const qm_int_rect *rect, const pdf14_buf_options &options, int n_chan,
                         qm_memory_t *memory);
// Frees the buffer, its saved mask element (not the mask), table, data and
// colour record.
void pdf14_buf_free(pdf14_buf *buf, qm_memory_t *memory);
pdf14_rcmask_t *pdf14_rcmask_new(qm_memory_t *memory);
pdf14_mask_t *pdf14_mask_element_new(qm_memory_t *memory);
// Drops the element's mask reference and frees it, with the elements below.
void pdf14_free_mask_stack(pdf14_mask_t *element);

// A context whose page buffer covers rect with n_chan colour components
// (all planes cleared, tags 16) and a current element without mask; none
// when memory runs out. options: whether it blends additively and whether
// its buffers have a tag plane.
struct pdf14_ctx_options {
    bool additive = false;
    bool has_tags = false;
};
pdf14_ctx *pdf14_ctx_new(const qm_int_rect *rect, int n_chan, const pdf14_ctx_options &options,
                         qm_memory_t *memory);
// Frees the masks held, every buffer and the context.
void pdf14_ctx_free(pdf14_ctx *ctx);

// ---- Groups -----------------------------------------------------------------------------

// Whether a group of this colour type makes the device blend in other
// colours: a gray, RGB or CMYK group (an ICC or custom one of 1, 3 or 4
// components) on a device of the gray, RGB or CMYK model.
bool pdf14_group_switches_colors(const pdf14_device *pdev, int type, int numcomps);
// Whether a soft mask of this colour type does so; a mask of no colour
// type (*type none) takes the device's current colours, the type and count
// of which replace it.
bool pdf14_mask_switches_colors(const pdf14_device *pdev, int *type, int *numcomps);
// Switches the device's colour information and colour procedures to those
// of the group's colours, saving its own in clr (additive is the blending
// polarity, updated); with a profile the device's output profile becomes it
// (the old one saved in clr). 1, 0 when it already blends in as many
// components of the same polarity and (given a profile) in that profile, or
// rangecheck for a type it cannot blend in or a clr that holds a set-up
// already.
int pdf14_switch_group_colors(pdf14_device *pdev, pdf14_parent_color_t *clr, bool *additive,
                              int type, int numcomps, qmicc_profile *prof = nullptr);
// Whether the device's output profile is prof (by hash).
// The colour model of a compositing device blending in blend_cs (0 gray, 1
// RGB, 2 CMYK, 3 CMYK and num_spot_colors spots, 4 the target's own colours a
// byte each), from its prototype and its target.
void pdf14_set_blend_colors(pdf14_device *dev, const qx_device *proto, const qx_device *target,
                            int blend_cs, int num_spot_colors);
bool pdf14_device_has_profile(const pdf14_device *pdev, qmicc_profile *prof);
// Over a target whose output profile has Lab data the page blends in RGB:
// the device's profile becomes prof (one more reference). Whether it did.
bool pdf14_blend_rgb_over_lab(qx_device *dev, qmicc_profile *prof);
// Drops what clr holds of a profile.
void pdf14_release_parent_profile(pdf14_parent_color_t *clr);
// Puts back the set-up clr saved, if it holds one.
void pdf14_restore_group_colors(pdf14_device *pdev, pdf14_parent_color_t *clr, bool *additive);

// A group as it is pushed: isolated, knockout, its constant opacity and
// shape, its blend mode, whether it is idle (its planes left unprepared),
// and the id of the soft mask it was pushed with (0 none).
struct pdf14_group_options {
    bool isolated = false;
    bool knockout = false;
    byte alpha = 255;
    byte shape = 255;
    qm_blend_mode_t blend_mode = BLEND_MODE_Normal;
    bool idle = false;
    uint mask_id = 0;
};
// Pushes a group of numcomps colours (a non-isolated knockout group keeps
// a copy of its backdrop; with no buffer below, a group is isolated): 0,
// VMerror or rangecheck; a failure leaves the stacks as they were.
int pdf14_push_transparency_group(pdf14_ctx *ctx, const qm_int_rect *rect,
                                  const pdf14_group_options &group, int numcomps);
// Pops the top group and composes it onto its parent, converting its colour
// first when its parent's saved set-up differs (an ICC link through dev when
// both profiles are known, else the fixed formulas). 0, rangecheck with only
// the page buffer, or VMerror (the stacks then unchanged).
int pdf14_pop_transparency_group(qm_imager_state *pis, pdf14_ctx *ctx,
                                 const pdf14_blending_procs_t *pblend_procs, int tos_num_color_comp,
                                 qmicc_profile *curr_icc_profile, qx_device *dev);
// Copies the parent's colour, alpha, shape and tag planes over the common
// rectangle; with has_shape and a parent without shape the shape is cleared.
void pdf14_preserve_backdrop(pdf14_buf *buf, pdf14_buf *tos, bool has_shape);
// Composes tos onto nos over x0..x1, y0..y1 with the soft mask (or none).
void pdf14_compose_group(pdf14_buf *tos, pdf14_buf *nos, pdf14_buf *maskbuf, int x0, int x1, int y0,
                         int y1, int n_chan, bool additive,
                         const pdf14_blending_procs_t *pblend_procs);

// ---- Soft masks ---------------------------------------------------------------------------

// Opens a soft-mask definition of numcomps colours over rect: the mask
// buffer (alpha: the background, from GrayBackground when Background
// components were given, else 255), its copy of the 256-byte transfer table,
// and the current element shared with one more reference. 0 or VMerror (the
// stacks then unchanged).
int pdf14_push_transparency_mask(pdf14_ctx *ctx, const qm_int_rect *rect, const byte *transfer_fn,
                                 bool idle, uint mask_id, int SMask_SubType, int numcomps,
                                 int Background_components, float GrayBackground);
// Closes the definition: the mask buffer becomes the current mask (one plane
// of values; a data-less buffer with a background below 255 is a constant
// mask, one of 255 no mask), replacing the current element. The luminosity
// conversion compares the profile saved in the parent's colour record with
// curr_icc_profile. 0, rangecheck when no definition is open, or VMerror
// (the stacks then unchanged).
int pdf14_pop_transparency_mask(pdf14_ctx *ctx, qm_imager_state *pis, qx_device *dev,
                                qmicc_profile *curr_icc_profile);

// The transparency-state push and pop of the device's context: always 0.
int pdf14_push_transparency_state(qx_device *dev, qm_imager_state *pis, qm_memory_t *mem);
int pdf14_pop_transparency_state(qx_device *dev, qm_imager_state *pis, qm_memory_t *mem);

// Soft-mask colour: the first increment saves the ICC manager's default gray,
// RGB and CMYK profiles and installs its soft-mask profiles (0, or -1 when
// memory runs out); the last decrement puts the defaults back.
int pdf14_increment_smask_color(qm_imager_state *pis, qx_device *dev);
int pdf14_decrement_smask_color(qm_imager_state *pis, qx_device *dev);

// ---- Colour encoding --------------------------------------------------------------------

// The high byte of each value, the first component in the top used byte.
qx_color_index pdf14_encode_color(qx_device *dev, const qx_color_value colors[]);
// The same with the current object tag above the components.
qx_color_index pdf14_encode_color_tag(qx_device *dev, const qx_color_value colors[]);
// Each byte times 257.
int pdf14_decode_color(qx_device *dev, qx_color_index color, qx_color_value out[]);
qx_color_index pdf14_compressed_encode_color(qx_device *dev, const qx_color_value colors[]);
int pdf14_compressed_decode_color(qx_device *dev, qx_color_index color, qx_color_value out[]);

void pdf14_unpack_additive(int num_comp, qx_color_index color, pdf14_device *p14dev, byte *out);
void pdf14_unpack_subtractive(int num_comp, qx_color_index color, pdf14_device *p14dev, byte *out);
void pdf14_unpack_custom(int num_comp, qx_color_index color, pdf14_device *p14dev, byte *out);
void pdf14_unpack_compressed(int num_comp, qx_color_index color, pdf14_device *p14dev, byte *out);

// The CMYK-and-spot model's maps (spots 0).
void pdf14_gray_cs_to_cmyk_cm(qx_device *dev, frac gray, frac out[]);
void pdf14_rgb_cs_to_cmyk_cm(qx_device *dev, const qm_imager_state *pis, frac r, frac g, frac b,
                             frac out[]);
void pdf14_cmyk_cs_to_cmyk_cm(qx_device *dev, frac c, frac m, frac y, frac k, frac out[]);
extern const qx_cm_map_procs pdf14_DeviceCMYKspot_procs;
const qx_cm_map_procs *pdf14_cmykspot_get_color_mapping_procs(const qx_device *dev);
// The CMYK-and-spot model's component of a colorant (a spot the device does
// not know yet becomes one of its separations while it has room).
int pdf14_cmykspot_get_color_comp_index(qx_device *dev, const char *pname, int name_size,
                                        int component_type);
// The compositing device's own DeviceN parameters.
devn_params_t *pdf14_ret_devn_params(qx_device *dev);

// ---- The five colour models of the compositing devices ----------------------------------

// The models a compositing device blends in, by the blend_cs of
// pdf14_determine_default_blend_cs: gray, RGB, CMYK, CMYK and spots, and the
// target's own colours (custom, also any other blend_cs). The full-page
// device and the one in front of a command list each build their tables and
// prototypes of the five from here.
inline constexpr int PDF14_MODEL_COUNT = 5;
using pdf14_model_procs_t = std::array<qx_device_procs, PDF14_MODEL_COUNT>;
using pdf14_model_protos_t = std::array<pdf14_device, PDF14_MODEL_COUNT>;

// The model of blend_cs, an index of the arrays here.
constexpr int pdf14_model_index(int blend_cs)
{
    return blend_cs >= 0 && blend_cs < PDF14_MODEL_COUNT ? blend_cs : PDF14_MODEL_COUNT - 1;
}

// Each model's unpacking and put-image procedures and blending arithmetic.
inline constexpr const pdf14_procs_t *pdf14_model_pdf14_procs[PDF14_MODEL_COUNT] = {
    &gray_pdf14_procs, &rgb_pdf14_procs, &cmyk_pdf14_procs, &cmykspot_pdf14_procs,
    &custom_pdf14_procs};
inline constexpr const pdf14_blending_procs_t *pdf14_model_blending_procs[PDF14_MODEL_COUNT] = {
    &gray_blending_procs, &rgb_blending_procs, &cmyk_blending_procs, &cmyk_blending_procs,
    &custom_blending_procs};

// How a device's CMYK-and-spots model encodes its colours and finds its
// DeviceN parameters (the two devices compress colours differently).
struct pdf14_spot_encoding {
    qx_proc_encode_color *encode;
    qx_proc_decode_color *decode;
    qx_proc_ret_devn_params *ret_devn_params;
};

// A device's five tables from base, its table for every model: each model's
// colour mapping and component index; the spot model encodes by spot, the
// custom model in the target's encoding with the target's DeviceN
// parameters; both of these forward the spot equivalent colours.
constexpr pdf14_model_procs_t pdf14_model_procs(const qx_device_procs &base,
                                                const pdf14_spot_encoding &spot)
{
    pdf14_model_procs_t m{base, base, base, base, base};
    m[0].get_color_mapping_procs = qx_default_DevGray_get_color_mapping_procs;
    m[0].get_color_comp_index = qx_default_DevGray_get_color_comp_index;
    m[1].get_color_mapping_procs = qx_default_DevRGB_get_color_mapping_procs;
    m[1].get_color_comp_index = qx_default_DevRGB_get_color_comp_index;
    m[2].get_color_mapping_procs = qx_default_DevCMYK_get_color_mapping_procs;
    m[2].get_color_comp_index = qx_default_DevCMYK_get_color_comp_index;
    qx_device_procs &spots = m[3];
    spots.get_color_mapping_procs = pdf14_cmykspot_get_color_mapping_procs;
    spots.get_color_comp_index = pdf14_cmykspot_get_color_comp_index;
    spots.encode_color = spots.map_rgb_color = spot.encode;
    spots.decode_color = spots.map_color_rgb = spot.decode;
    spots.ret_devn_params = spot.ret_devn_params;
    spots.update_spot_equivalent_colors = qx_forward_update_spot_equivalent_colors;
    qx_device_procs &custom = m[4];
    custom.get_color_mapping_procs = qx_forward_get_color_mapping_procs;
    custom.get_color_comp_index = qx_forward_get_color_comp_index;
    custom.encode_color = custom.map_rgb_color = qx_forward_encode_color;
    custom.decode_color = custom.map_color_rgb = qx_forward_decode_color;
    custom.ret_devn_params = qx_forward_ret_devn_params;
    custom.update_spot_equivalent_colors = qx_forward_update_spot_equivalent_colors;
    return m;
}

// A device's five prototypes over its tables procs (constant, of static
// storage), named names, of structure type stype. The spot and custom models
// start with every component a device can have; the push sets their count.
constexpr pdf14_model_protos_t pdf14_model_protos(const pdf14_model_procs_t &procs,
                                                  const char *const (&names)[PDF14_MODEL_COUNT],
                                                  const qm_memory_struct_type_t *stype)
{
    const qx_device_color_info many = qx_dci_values(QX_DEVICE_COLOR_MAX_COMPONENTS, 64, 255, 255,
                                                    256, 256, QX_CINFO_POLARITY_SUBTRACTIVE,
                                                    QX_CINFO_NO_GRAY_INDEX, "DeviceCMYK");
    const qx_device_color_info ci[PDF14_MODEL_COUNT] = {qx_dci_gray(8), qx_dci_rgb(24, 255, 256),
                                                        qx_dci_cmyk(32, 255, 256), many, many};
    pdf14_model_protos_t protos{};
    for (int i = 0; i < PDF14_MODEL_COUNT; ++i)
        protos[i] = qm_pdf14_make_proto(&procs[i], names[i], ci[i], stype);
    return protos;
}

// The head of a push: a device of the model of blend_cs made from that
// model's prototype among protos (allocated immovable as the prototype's
// structure type, under cname), with the model's compositing and blending
// procedures and pis as its marking state, target's parameters, and the
// model's colours over them (num_spot_colors spots); no context, and not yet
// in front of target. None when memory runs out.
pdf14_device *pdf14_model_device_new(qm_memory_t *mem, qm_imager_state *pis,
                                     const pdf14_model_protos_t &protos, int blend_cs,
                                     int num_spot_colors, qx_device *target, client_name_t cname);

// ---- DeviceN parameters -------------------------------------------------------------------

// Reads "PDF14CompressedColorList" (with its "%s_%d" sub-levels) and the
// spot names into the parameters: 0 or an error (rangecheck for a bad
// serialisation or spot count; the parameters then unchanged).
int pdf14_put_devn_params(qx_device *pdev, devn_params_t *pdevn_params, qm_param_list *plist);
// The names written for the sub-levels, freed by the caller after use.
struct keyname_link_list_s {
    keyname_link_list_s *next;
    char *key_name;
};
typedef keyname_link_list_s keyname_link_list_t;
void free_temp_keyname_list(qm_memory_t *mem, keyname_link_list_t *list);
// Writes the node as the string parameter keyname and its sub-levels as
// keyname_0, keyname_1, ...: 0 or an error.
int get_param_compressed_color_list_elem(qx_device *pdev, qm_param_list *plist,
                                         compressed_color_list_t *pcomp_list, const char *keyname,
                                         keyname_link_list_t **pkeyname_list);
// Reads the node written under keyname (level num_comps, 7 at the top):
// 0 with *ppcomp_list none when absent, 0, or an error.
int put_param_compressed_color_list_elem(qx_device *pdev, qm_param_list *plist,
                                         compressed_color_list_t **ppcomp_list, const char *keyname,
                                         int num_comps);
int put_param_pdf14_spot_names(qx_device *pdev, qx_devn_separations *pseparations,
                               qm_param_list *plist);

// ---- Putting the page onto the target -----------------------------------------------------

int pdf14_put_image(qx_device *dev, qm_imager_state *pis, qx_device *target);
int pdf14_cmykspot_put_image(qx_device *dev, qm_imager_state *pis, qx_device *target);
int pdf14_custom_put_image(qx_device *dev, qm_imager_state *pis, qx_device *target);
// One row of width pixels (planes planestride apart, alpha after num_comp
// colours) composited over bg into chunky bytes.
void qx_build_blended_image_row(const byte *buf_ptr, int planestride, int width, int num_comp,
                                byte bg, byte *linebuf);
// The same in place on the planes.
void qx_blend_image_buffer(byte *buf_ptr, int width, int height, int rowstride, int planestride,
                           int num_comp, byte bg);
// Pixel by pixel through the target's encode_color and fill_rectangle:
// process colours and separations mapped by name to the target's components.
int qx_put_blended_image_cmykspot(qx_device *target, const byte *buf_ptr, int planestride,
                                  int rowstride, int x0, int y0, int width, int height,
                                  int num_comp, byte bg, const qx_devn_separations *pseparations);
// The same with plane i as target component i.
int qx_put_blended_image_custom(qx_device *target, const byte *buf_ptr, int planestride,
                                int rowstride, int x0, int y0, int width, int height, int num_comp,
                                byte bg);

// ---- Tiling patterns whose PaintProc uses transparency -----------------------------------

struct qx_pattern_trans;
struct qx_color_tile;
struct qx_device_color;
struct qx_fill_params;
struct qx_clip_path;
struct qx_path;
// Describes the top buffer of the compositing device dev in transbuff (the
// device, the buffer's bytes, strides, channels, shape flag, size and
// rectangle): 0; nothing is filled when nothing was painted in it.
int pdf14_get_buffer_information(qx_device *dev, qx_pattern_trans *transbuff);
// At the pop of dev in front of the pattern accumulator accum: a copy of
// dev's painted buffer (colours and alpha, the tile's size) becomes the
// accumulator's transparency record's own. 0 or VMerror.
int pdf14_pattern_tile_capture(qx_device *dev, qx_device *accum);
// Whether the colour is a tiling-pattern colour whose tile is a transparency buffer.
bool pdf14_is_transparent_tile_color(const qx_device_color *pdcolor);
// Whether the colour is an uncoloured pattern's (a masked colour) whose
// tile is a transparency buffer.
bool pdf14_is_uncoloured_transparent_tile(const qx_device_color *pdcolor);
// Fills the path through the clip (the device's clipping box when none)
// with the colour's transparent tile: one isolated group of alpha 1 over
// the area with the state's blend mode, the tile copied into it (blended
// where the tile's copies overlap) rectangle by rectangle of the clip, and
// the group popped. 0 or an error.
int pdf14_tile_pattern_fill(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                            const qx_fill_params *params, const qx_device_color *pdcolor,
                            const qx_clip_path *pcpath);
// The area of a fill with a transparent tile: the clip (the device's
// clipping box when none) intersected with the path under the fill rule,
// in *clip, and its outer box cut to the device in *prect. 1 when there is
// something to fill (the caller frees *clip), else 0 or an error.
int pdf14_pattern_fill_area(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                            const qx_fill_params *params, const qx_clip_path *pcpath,
                            qx_clip_path *clip, qm_int_rect *prect);
// Calls fn(x0, y0, x1, y1) for each rectangle of the clip cut to r, up to
// the first error.
int pdf14_for_each_clip_rect(const qx_clip_path *clip, const qm_int_rect &r,
                             const std::function<int(int, int, int, int)> &fn);
// Chooses the tile's fill procedure, blend mode and blending procedures for
// a fill in the state.
void pdf14_pattern_tile_prepare(const qx_color_tile *ptile, qm_blend_mode_t blend_mode);
// Whether the tile has a buffer of n_chan channels to fill with.
bool pdf14_pattern_tile_fits(const qx_color_tile *ptile, int n_chan);
struct qx_stroke_params;
// Strokes with a transparent tile: the stroke's outline filled once
// through the device's fill_path, so that the tile is composited once
// where the stroke's pieces overlap (joins, crossings).
int pdf14_tile_pattern_stroke(qx_device *dev, const qm_imager_state *pis, qx_path *ppath,
                              const qx_stroke_params *params, const qx_device_color *pdcolor,
                              const qx_clip_path *pcpath);
// Calls fn(x0, y0, x1, y1) for each run of set bits of a 1-bit mask at
// (x, y) cut to r, and to each rectangle of the clip when one is given, up
// to the first error.
int pdf14_for_each_mask_run(const byte *data, int data_x, int raster, int x, int y, int w, int h,
                            const qx_clip_path *pcpath, const qm_int_rect &r,
                            const std::function<int(int, int, int, int)> &fn);
// Calls fn(x0, y0, x1, y1, alpha) for each run of equal non-zero values of
// a mask of depth bits a pixel (2, 4 or 8) at (x, y) cut to r, and to each
// rectangle of the clip when one is given, alpha the value scaled to 255;
// up to the first error.
int pdf14_for_each_alpha_run(const byte *data, int data_x, int raster, int depth, int x, int y,
                             int w, int h, const qx_clip_path *pcpath, const qm_int_rect &r,
                             const std::function<int(int, int, int, int, int)> &fn);
// Multiplies the alpha plane (the last of n_chan) and the shape plane after
// it, when there is one, by alpha / 255 over [x0, x1) x [y0, y1) of planar
// data whose first pixel is at at.p.
void pdf14_scale_alpha(byte *data, int rowstride, std::size_t planestride, int n_chan,
                       bool has_shape, const qm_int_rect &at, int x0, int y0, int x1, int y1,
                       int alpha);
// fill_mask with a transparent tile: as a path fill with the mask's set
// pixels for the area (the marking state's blend mode); a mask of more
// than 1 bit a pixel (an alpha mask) covers each pixel with the tile at
// the tile's alpha times the pixel's coverage.
int pdf14_tile_pattern_fill_mask(qx_device *dev, const byte *data, int data_x, int raster, int x,
                                 int y, int w, int h, const qx_device_color *pdcolor, int depth,
                                 const qx_clip_path *pcpath);
// The tile fill procedure for tiles whose copies overlap: each tile pixel
// is composited over the destination's with the tile record's blend mode.
int tile_rect_trans_blend(int xmin, int ymin, int xmax, int ymax, int px, int py,
                          const qx_color_tile *ptile, qx_pattern_trans *fill_trans_buffer);
// An uncoloured tile painted with transparency, seen as a coloured one: a
// masked colour whose tile is a transparency buffer becomes, for the life
// of this object, a transparent tile of the buffer's alpha with the
// colour's components in every pixel. color is that tile colour, or the
// colour given for any other colour (and for a tile that painted nothing
// or was made for a buffer of other channels); code is 0 or VMerror.
// banded: dev stands in front of a command list (its colours decoded by
// decode_color), else a compositing device.
struct pdf14_uncoloured_tile {
    pdf14_uncoloured_tile(qx_device *dev, const qx_device_color *pdcolor, bool banded);
    ~pdf14_uncoloured_tile();
    pdf14_uncoloured_tile(const pdf14_uncoloured_tile &) = delete;
    pdf14_uncoloured_tile &operator=(const pdf14_uncoloured_tile &) = delete;
    const qx_device_color *color;
    int code = 0;

  private:
    qx_color_tile tile{};
    qx_pattern_trans trans{};
    qx_device_color coloured{};
    byte *data = nullptr;
    qm_memory_t *mem = nullptr;
};
// Registers the push and pop of pattern_cache.h's qx_pattern_trans_procs.
int pdf14_pattern_init(qm_memory_t *mem);

// Registers the compositor's DeviceN parameter reader for the separation
// printer base, the band reader's compositor and the pattern loader's push and pop.
int qm_transparency_init(qm_memory_t *mem);
