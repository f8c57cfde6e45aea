// The transparency compositor record (compositor 3), the group and soft-mask
// parameters the graphics state sends with it, and the graphics library's
// transparency calls: the state values, the sending calls and, on the device
// side, the qx_ calls that turn a received record into device procedures.
#pragma once

#include <cstdint>

#include "device/device.h"
#include "gfx/gstate.h"

struct qmicc_profile;

// Operations of a record.
enum qm_pdf14trans_op : int {
    PDF14_PUSH_DEVICE = 0,
    PDF14_POP_DEVICE = 1,
    PDF14_BEGIN_TRANS_GROUP = 2,
    PDF14_END_TRANS_GROUP = 3,
    PDF14_BEGIN_TRANS_MASK = 4,
    PDF14_END_TRANS_MASK = 5,
    PDF14_SET_BLEND_PARAMS = 6,
    PDF14_PUSH_TRANS_STATE = 7,
    PDF14_POP_TRANS_STATE = 8,
    PDF14_PUSH_SMASK_COLOR = 9,
    PDF14_POP_SMASK_COLOR = 10,
};

// Group colour types.
enum : int {
    PDF14_GROUP_GRAY = 0,
    PDF14_GROUP_RGB = 1,
    PDF14_GROUP_CMYK = 2,
    PDF14_GROUP_CUSTOM = 4,
    PDF14_GROUP_ICC = 5,
    PDF14_GROUP_UNKNOWN = 6
};

inline constexpr int PDF14_MAX_BACKGROUND = 14;

struct qm_transparency_group_params_t {
    bool has_color_space;  // the current colour space is the group's
    bool Isolated;
    bool Knockout;
    bool image_with_SMask;
    // Filled by the device side.
    bool idle;
    uint mask_id;
    int group_color_type;
    int group_color_numcomps;
    qmicc_profile *iccprofile;
    std::int64_t icc_hashcode;
};

// A soft mask's transfer: input 0..1, output through pout.
typedef int (*qm_mask_transfer_proc)(double in, float *pout, void *proc_data);
int mask_transfer_identity(double in, float *pout, void *proc_data);

struct qm_transparency_mask_params_t {
    bool has_color_space;
    int subtype;  // 0 Alpha, 1 Luminosity
    int Background_components;
    float Background[PDF14_MAX_BACKGROUND];
    float GrayBackground;
    qm_mask_transfer_proc TransferFunction;
    void *TransferFunction_data;
    bool replacing;
    // Filled by the device side.
    bool function_is_identity;
    bool idle;
    uint mask_id;
    int group_color_type;
    int group_color_numcomps;
    byte transfer_fn[256];
    qmicc_profile *iccprofile;
    std::int64_t icc_hashcode;
};

void qm_trans_group_params_init(qm_transparency_group_params_t *p);
void qm_trans_mask_params_init(qm_transparency_mask_params_t *p, int subtype);

// The blend parameters a set-blend-parameters record carries.
enum : int {
    PDF14_SET_BLEND_MODE = 1,
    PDF14_SET_TEXT_KNOCKOUT = 2,
    PDF14_SET_SHAPE_ALPHA = 4,
    PDF14_SET_OPACITY_ALPHA = 8,
    PDF14_SET_OVERPRINT = 16,
    PDF14_SET_OVERPRINT_MODE = 32
};

// The values a record carries.
struct qm_pdf14trans_params_t {
    int pdf14_op;
    int num_spot_colors;
    int changed;  // set-blend-parameters: which of the values below it carries
    qm_matrix ctm;
    qm_rect bbox;
    bool Isolated, Knockout, image_with_SMask;
    int blend_mode;
    float opacity, shape;
    bool text_knockout;
    int group_color_type;
    int group_color_numcomps;
    std::int64_t icc_hash;
    qmicc_profile *iccprofile;
    int subtype;
    int Background_components;
    float Background[PDF14_MAX_BACKGROUND];
    float GrayBackground;
    bool function_is_identity;
    bool mask_is_image;
    bool replacing;
    bool idle;
    uint mask_id;
    int csel;
    byte transfer_fn[256];
    bool overprint;
    int overprint_mode;
    bool crop_blend_params;  // set-blend-parameters sent for a group: its bbox and ctm
};

// A record (the header's prev and next link it into the band reader's
// compositor queue).
struct qm_pdf14trans_t : qm_composite_t {
    qm_pdf14trans_params_t params;
};

// The band form of a record: the record's bytes after the command list's
// own header of this many bytes may make at most qm_pdf14trans_max_size.
inline constexpr uint qm_pdf14trans_header_size = 3;
inline constexpr uint qm_pdf14trans_max_size = 417;
// Writes the record into data (size in: the space, out: the bytes needed):
// 0, or rangecheck when they do not fit or exceed the largest record.
int c_pdf14trans_write(const qm_composite_t *pct, byte *data, uint *psize, qx_device *cdev);
// Reads a record from size bytes: the bytes used, or rangecheck for a
// record that is empty, short, of an unknown operation or too large.
int c_pdf14trans_read(qm_composite_t **ppct, const byte *data, uint size, qm_memory_t *mem);
// The band reader's queue code for a record whose queue ends at *ppct
// (none when empty): 0 keep, 2 none opened, 4 replaces the earlier
// set-blend-parameters record put in *ppct, 5 or 6 closes the record
// put in *ppct, -28 for an unknown operation.
int c_pdf14trans_is_closing(const qm_composite_t *pct, qm_composite_t **ppct, qx_device *dev);
int c_pdf14trans_is_friendly(const qm_composite_t *pct, byte cmd0, byte cmd1);
int c_pdf14trans_adjust_ctm(qm_composite_t *pct, int x0, int y0, qm_imager_state *pis);

extern const qm_compositor_type qm_composite_pdf14trans_type;
// The same but for the command list's writer update, which leaves the
// device as it is: records the device in front of a command list sends on.
extern const qm_compositor_type qm_composite_pdf14trans_no_clist_writer_type;
bool qm_is_pdf14trans_compositor(const qm_composite_t *pct);
// A record holding params: 0 or VMerror.
int qm_create_pdf14trans(qm_composite_t **ppct, const qm_pdf14trans_params_t *params,
                         qm_memory_t *mem);
// The blending space for a target: 0 gray, 1 RGB, 2 CMYK, 3 CMYK and spots, 4 custom.
int pdf14_determine_default_blend_cs(qx_device *target);
// Puts a compositing device in front of target: 0 or an error. A target
// with spots blends CMYK and num_spot_colors spots (every component a
// device can have when negative).
int qm_pdf14_device_push(qm_memory_t *mem, qm_imager_state *pis, qx_device **pdev,
                         qx_device *target, int num_spot_colors = -1);

// The same with the blending colours chosen from model instead of target.
int pdf14_device_push_for(qm_memory_t *mem, qm_imager_state *pis, qx_device **pdev,
                          qx_device *target, int num_spot_colors, qx_device *model);

// ---- in front of a command list ----
// The command list's writer update of a record: a push puts a compositing
// device for the command list in front of the command-list device cdev
// (its result, with 0) when the page blends in gray, RGB or CMYK, else a
// compositing device that the page is put onto at the pop (its result,
// with 1: the record is not recorded); other records leave cdev (0).
int c_pdf14trans_clist_write_update(const qm_composite_t *pct, qx_device *cdev, qx_device **pcdev,
                                    qm_imager_state *pis, qm_memory_t *mem);
// The band reader's update after a push made a compositing device pdev in
// front of a band of the command-list device cdev: a CMYK-and-spot device
// takes the compressed colour list and the spot names the page was written
// with (cdev's). 0.
int c_pdf14trans_clist_read_update(qm_composite_t *pct, qx_device *cdev, qx_device *pdev,
                                   qm_imager_state *pis, qm_memory_t *mem);
// The command list's cropping code of a record and the page lines it
// concerns (*ry, *rheight): 0 every band, 1 push the lines onto the
// cropping stack and use them, 2 use the current lines then pop them, 3 use
// the current lines.
int c_pdf14trans_get_cropping(const qm_composite_t *pct, int *ry, int *rheight);
// The device lines of a record's box through its matrix, rounded outward.
void pdf14trans_device_lines(const qm_pdf14trans_params_t &pp, int *ry, int *rheight);

// ---- graphics-state values (no device traffic) ----
int qm_setblendmode(qm_state *pgs, int mode);
int qm_currentblendmode(const qm_state *pgs);
int qm_setopacityalpha(qm_state *pgs, double value);
float qm_currentopacityalpha(const qm_state *pgs);
int qm_setshapealpha(qm_state *pgs, double value);
float qm_currentshapealpha(const qm_state *pgs);
int qm_settextknockout(qm_state *pgs, bool knockout);
bool qm_currenttextknockout(const qm_state *pgs);
int qm_current_transparency_type(const qm_state *pgs);
int qm_discard_transparency_layer(qm_state *pgs);

// ---- sending calls: 0 or the device's error ----
int qm_state_update_pdf14trans(qm_state *pgs, qm_pdf14trans_params_t *params);
int qm_begin_transparency_group(qm_state *pgs, const qm_transparency_group_params_t *ptgp,
                                const qm_rect *pbbox);
int qm_end_transparency_group(qm_state *pgs);
int qm_begin_transparency_mask(qm_state *pgs, const qm_transparency_mask_params_t *ptmp,
                               const qm_rect *pbbox, bool mask_is_image);
int qm_end_transparency_mask(qm_state *pgs, int csel);
int qm_push_transparency_state(qm_state *pgs);
int qm_pop_transparency_state(qm_state *pgs);
int qm_push_pdf14trans_device(qm_state *pgs);
int qm_pop_pdf14trans_device(qm_state *pgs);
// Whether the current device accumulates a tiling pattern without transparency.
bool check_for_nontrans_pattern(qm_state *pgs, const char *cname);

// ---- device side ----
int qx_begin_transparency_group(qm_imager_state *pis, qx_device *dev,
                                const qm_pdf14trans_params_t *pparams);
int qx_end_transparency_group(qm_imager_state *pis, qx_device *dev);
int qx_begin_transparency_mask(qm_imager_state *pis, qx_device *dev,
                               const qm_pdf14trans_params_t *pparams);
int qx_end_transparency_mask(qm_imager_state *pis, qx_device *dev,
                             const qm_pdf14trans_params_t *pparams);
int qx_push_transparency_state(qm_imager_state *pis, qx_device *dev);
int qx_pop_transparency_state(qm_imager_state *pis, qx_device *dev);
