// The graphics library's transparency calls: the transparency values of the
// graphics state, the calls that fill a compositor record and send it to the
// current device, and the device-side calls that turn a record back into
// the device's transparency procedures.
#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "base/utils.h"
#include "color/color_space.h"
#include "color/devicen_params.h"
#include "color/icc_link.h"
#include "color/icc_profile.h"
#include "halftone/pattern.h"
#include "halftone/pattern_cache.h"
#include "transparency/pdf14trans.h"

// An entry of the transparency layer stack.
struct qm_transparency_state_t {
    // Links to the entry beneath, null for the lowest one; qm_discard_transparency_layer makes it
    // the top of the stack again.
    qm_transparency_state_t *saved;
    int type;  // 1 group, 2 soft mask
};

// Besides copying its input, this function serves as a marker: qm_begin_transparency_mask sets
// function_is_identity by comparing pointers with it. Another function with the same results is
// sampled correctly but not flagged as the identity.
int mask_transfer_identity(double in, float *pout, void *)
{
    *pout = (float)in;
    return 0;
}

void qm_trans_group_params_init(qm_transparency_group_params_t *p) { *p = {}; }

// TransferFunction must point to a function before the record reaches qm_begin_transparency_mask,
// which calls it 256 times without testing it. This default meets that rule for callers that set
// no function of their own.
void qm_trans_mask_params_init(qm_transparency_mask_params_t *p, int subtype)
{
    *p = {};
    p->subtype = subtype;
    p->TransferFunction = mask_transfer_identity;
}

// ---- graphics-state values ----------------------------------------------------------

int qm_setblendmode(qm_state *pgs, int mode)
{
    // Accepts 0 to 16; a refused mode leaves the state's present one in place.
    if (mode < 0 || mode > 16)
        qm_return_error(qm_error_rangecheck);
    // 16 is a second number for mode 0, so the stored value lies between 0 and 15.
    pgs->blend_mode = mode == 16 ? 0 : mode;
    return 0;
}
int qm_currentblendmode(const qm_state *pgs) { return pgs->blend_mode; }

int qm_setopacityalpha(qm_state *pgs, double value)
{
    // The value goes through qm_clamp_unit instead of a range check, so this call reports no
    // error, unlike qm_setblendmode.
    pgs->opacity_alpha = qm_clamp_unit(value);
    return 0;
}
float qm_currentopacityalpha(const qm_state *pgs) { return pgs->opacity_alpha; }
int qm_setshapealpha(qm_state *pgs, double value)
{
    pgs->shape_alpha = qm_clamp_unit(value);
    return 0;
}
float qm_currentshapealpha(const qm_state *pgs) { return pgs->shape_alpha; }
int qm_settextknockout(qm_state *pgs, bool knockout)
{
    pgs->text_knockout = knockout;
    return 0;
}
bool qm_currenttextknockout(const qm_state *pgs) { return pgs->text_knockout != 0; }

int qm_current_transparency_type(const qm_state *pgs)
{
    // An empty stack reads as 0, which differs from both entry types, 1 and 2.
    return pgs->transparency_stack != nullptr ? pgs->transparency_stack->type : 0;
}

// Drops the top entry from the graphics state's own stack. No record is sent, so the device is not
// told; an empty stack is a range error.
int qm_discard_transparency_layer(qm_state *pgs)
{
    qm_transparency_state_t *top = pgs->transparency_stack;
    if (top == nullptr)
        qm_return_error(qm_error_rangecheck);
    // The link is read before the entry is freed, since top->saved is gone afterwards.
    pgs->transparency_stack = top->saved;
    qm_free_object(pgs->memory, top, "qm_discard_transparency_layer");
    return 0;
}

// ---- sending ----------------------------------------------------------------------------

int qm_state_update_pdf14trans(qm_state *pgs, qm_pdf14trans_params_t *params)
{
    // All the qm_ calls that send a record end here. Without a device there is nothing to send to,
    // and that counts as success.
    qx_device *dev = pgs->device;
    if (dev == nullptr)
        return 0;
    // The matrix is filled in here for every operation, so callers need not set it, and a value
    // they did set is replaced.
    params->ctm = pgs->ctm;
    qm_composite_t *pct = nullptr;
    int code = qm_create_pdf14trans(&pct, params, pgs->memory);
    if (code < 0)
        return code;
    qx_device *pdf14dev = nullptr;
    // The device may answer with a different device that does the compositing. pdf14dev starts as
    // null, so a device that leaves it alone changes nothing below.
    code = dev->procs.create_compositor(dev, &pdf14dev, pct, pgs, pgs->memory, nullptr);
    // Gives up this function's own reference, on failure as well as on success, so the record is
    // not leaked when the device refuses it.
    rc_decrement(pct, "qm_state_update_pdf14trans");
    // The state switches device only after a success that produced a new one; setting the same
    // device again is avoided.
    if (code >= 0 && pdf14dev != nullptr && pdf14dev != dev)
        qx_set_device_only(pgs, pdf14dev);
    return code;
}

namespace {

// A group may change the colours the compositing device blends in: the
// current colours are mapped again for the next marks.
int forget_colors(qm_state *pgs, int code)
{
    // A failed operation keeps its colours, and the code is passed through so that callers can
    // wrap their return value in this call.
    if (code >= 0)
        for (qm_state_color &c : pgs->color)
            if (c.device_color != nullptr)
                color_unset(c.device_color);
    return code;
}

// Whether a profile's colours can be blended: gray, RGB or CMYK data.
bool blendable(const qmicc_profile *prof)
{
    // The kind of data and the component count must agree: a profile marked RGB but with four
    // components is refused.
    const int n = prof->s.num_comps;
    return (prof->s.data_cs == qmicc_gray && n == 1) || (prof->s.data_cs == qmicc_rgb && n == 3) ||
           (prof->s.data_cs == qmicc_cmyk && n == 4);
}

// The group's colours: an ICC-based space gives its profile; any other
// space of 1, 3 or 4 components (and an ICC-based one whose data are not
// gray, RGB or CMYK, such as Lab) the manager's default profile of that
// count (the plain model when it has none); other counts a custom group.
void set_group_color(qm_state *pgs, qm_pdf14trans_params_t *params)
{
    // Only the first of the state's colours is looked at. With no space set, n is 0, no default
    // profile matches, and the group ends up custom with 0 components.
    qm_color_space *pcs = pgs->color[0].color_space;
    const int n = pcs != nullptr ? qm_color_space_num_components(pcs) : 0;
    qmicc_profile *prof = nullptr;
    if (pcs != nullptr && pcs->type->index == qm_color_space_index_ICC &&
        pcs->cmm_icc_profile_data != nullptr && blendable(qmicc_prof(pcs->cmm_icc_profile_data))) {
        prof = qmicc_prof(pcs->cmm_icc_profile_data);
    } else if (const qmicc_manager *m = pgs->icc_manager; m != nullptr) {
        qmicc_profile_t *def = n == 1   ? m->default_gray
                               : n == 3 ? m->default_rgb
                               : n == 4 ? m->default_cmyk
                                        : nullptr;
        prof = def != nullptr ? qmicc_prof(def) : nullptr;
    }
    // The chosen profile is tested again because a default from the manager has not been through
    // blendable yet. For a three-component Lab space the branch above picks default_rgb, which
    // passes here and makes an ICC group of 3.
    if (prof != nullptr && blendable(prof)) {
        std::uint64_t hash = 0;
        qmicc_get_cspace_hash(nullptr, prof, &hash);
        params->group_color_type = PDF14_GROUP_ICC;
        params->group_color_numcomps = prof->s.num_comps;
        params->iccprofile = prof;
        params->icc_hash = (std::int64_t)hash;
        return;
    }
    // Reached when no usable profile was found. The plain models need exactly 1, 3 or 4
    // components; a space of 2 becomes a custom group with 2.
    params->group_color_type = n == 1   ? PDF14_GROUP_GRAY
                               : n == 3 ? PDF14_GROUP_RGB
                               : n == 4 ? PDF14_GROUP_CMYK
                                        : PDF14_GROUP_CUSTOM;
    params->group_color_numcomps = n;
}

}  // namespace

// True when the marks are being collected for a pattern that does not use transparency. The group
// and mask calls then return 0 without sending anything, and their begin and end make the same
// test, so the pairs stay balanced.
bool check_for_nontrans_pattern(qm_state *pgs, const char *)
{
    qx_device *dev = pgs->device;
    if (dev == nullptr || !qx_device_is_pattern_accum(dev))
        return false;
    const auto *padev = static_cast<const qx_device_pattern_accum *>(dev);
    // A pattern accumulator without an instance is treated like a pattern that uses no
    // transparency.
    return padev->instance == nullptr || !padev->instance->templat.uses_transparency;
}

int qm_begin_transparency_group(qm_state *pgs, const qm_transparency_group_params_t *ptgp,
                                const qm_rect *pbbox)
{
    if (check_for_nontrans_pattern(pgs, "qm_begin_transparency_group"))
        return 0;
    // Starting from zeros matters: Background_components stays 0, which
    // qx_begin_transparency_group accepts on a device of any component count.
    qm_pdf14trans_params_t params{};
    params.pdf14_op = PDF14_BEGIN_TRANS_GROUP;
    params.Isolated = ptgp->Isolated;
    params.Knockout = ptgp->Knockout;
    params.image_with_SMask = ptgp->image_with_SMask;
    params.bbox = *pbbox;
    // The blend mode and both alphas are taken as they stand when the group begins;
    // qx_begin_transparency_group later writes them into the imager state.
    params.blend_mode = pgs->blend_mode;
    params.opacity = pgs->opacity_alpha;
    params.shape = pgs->shape_alpha;
    if (!ptgp->has_color_space) {
        // A group without a colour space of its own sends no profile and a count of 0, with the
        // type marked unknown.
        params.group_color_type = PDF14_GROUP_UNKNOWN;
        params.group_color_numcomps = 0;
    } else {
        set_group_color(pgs, &params);
    }
    return forget_colors(pgs, qm_state_update_pdf14trans(pgs, &params));
}

int qm_end_transparency_group(qm_state *pgs)
{
    if (check_for_nontrans_pattern(pgs, "qm_end_transparency_group"))
        return 0;
    // The end record carries only the operation and the matrix. Colours are forgotten here too,
    // because the marks that follow are blended outside the group.
    qm_pdf14trans_params_t params{};
    params.pdf14_op = PDF14_END_TRANS_GROUP;
    return forget_colors(pgs, qm_state_update_pdf14trans(pgs, &params));
}

int qm_begin_transparency_mask(qm_state *pgs, const qm_transparency_mask_params_t *ptmp,
                               const qm_rect *pbbox, bool mask_is_image)
{
    if (check_for_nontrans_pattern(pgs, "qm_begin_transparency_mask"))
        return 0;
    // Checked before anything is sent, so a bad count leaves the device without a half-started
    // mask.
    if (ptmp->Background_components < 0 || ptmp->Background_components > PDF14_MAX_BACKGROUND)
        qm_return_error(qm_error_rangecheck);
    // The mask is drawn with the soft-mask profiles as the defaults: loaded
    // once, installed by the device for the time of the definition.
    qmicc_manager *m = pgs->icc_manager;
    int code = 0;
    // The assignment inside the condition runs only when a manager exists and has no soft-mask
    // profiles yet; otherwise code stays 0.
    if (m != nullptr && m->smask_profiles == nullptr && (code = qmicc_initialize_iccsmask(m)) < 0)
        return code;
    qm_pdf14trans_params_t params{};
    params.pdf14_op = PDF14_PUSH_SMASK_COLOR;
    // This first record must go out before the mask itself, because default_gray is read further
    // down and has to be the soft-mask profile by then.
    code = qm_state_update_pdf14trans(pgs, &params);
    if (code < 0)
        return code;
    // The record is used again, so it is cleared to keep fields of the first operation out of the
    // second.
    params = {};
    params.pdf14_op = PDF14_BEGIN_TRANS_MASK;
    params.bbox = *pbbox;
    params.subtype = ptmp->subtype;
    params.Background_components = ptmp->Background_components;
    std::memcpy(params.Background, ptmp->Background, sizeof(params.Background));
    params.GrayBackground = ptmp->GrayBackground;
    params.function_is_identity = ptmp->TransferFunction == mask_transfer_identity;
    params.mask_is_image = mask_is_image;
    params.replacing = ptmp->replacing;
    // The function is sampled at i / 255 for each byte value, so the device needs a table lookup
    // rather than a call.
    for (int i = 0; i < 256; ++i) {
        float out = 0;
        ptmp->TransferFunction((float)i / 255.0f, &out, ptmp->TransferFunction_data);
        // Rounds to the nearest byte and then clamps: an output of 0.5 gives floor(127.5 + 0.5) =
        // 128, while 1.2 gives 306 and is stored as 255.
        const double v = std::floor(out * 255.0 + 0.5);
        params.transfer_fn[i] = (byte)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    // The mask group blends in gray through the manager's default gray
    // profile (the soft-mask gray one now); plain gray without a profile.
    qmicc_profile *gray = m != nullptr && m->default_gray != nullptr ? qmicc_prof(m->default_gray)
                                                                     : nullptr;
    if (gray != nullptr) {
        std::uint64_t hash = 0;
        qmicc_get_cspace_hash(nullptr, gray, &hash);
        params.group_color_type = PDF14_GROUP_ICC;
        params.group_color_numcomps = gray->s.num_comps;
        params.iccprofile = gray;
        params.icc_hash = (std::int64_t)hash;
    } else {
        params.group_color_type = PDF14_GROUP_GRAY;
        params.group_color_numcomps = 1;
    }
    return forget_colors(pgs, qm_state_update_pdf14trans(pgs, &params));
}

int qm_end_transparency_mask(qm_state *pgs, int csel)
{
    if (check_for_nontrans_pattern(pgs, "qm_end_transparency_mask"))
        return 0;
    // Lets send_state_op pass push and pop records from now on. It is set before sending, so it
    // stays set even if one of the two records below fails.
    pgs->transparency_state_changed = 1;
    qm_pdf14trans_params_t params{};
    // The normal colour profiles come back first, then the mask is closed; if the first step fails
    // the second is not sent.
    params.pdf14_op = PDF14_POP_SMASK_COLOR;
    int code = qm_state_update_pdf14trans(pgs, &params);
    if (code < 0)
        return code;
    params = {};
    params.pdf14_op = PDF14_END_TRANS_MASK;
    params.csel = csel;
    return forget_colors(pgs, qm_state_update_pdf14trans(pgs, &params));
}

namespace {
int send_state_op(qm_state *pgs, int op, const char *cname)
{
    // State pushes and pops stay silent until a mask has ended in this state, which spares the
    // device records that would have nothing to save.
    if (check_for_nontrans_pattern(pgs, cname) || !pgs->transparency_state_changed)
        return 0;
    qm_pdf14trans_params_t params{};
    params.pdf14_op = op;
    return qm_state_update_pdf14trans(pgs, &params);
}
}  // namespace

int qm_push_transparency_state(qm_state *pgs)
{
    return send_state_op(pgs, PDF14_PUSH_TRANS_STATE, "qm_push_transparency_state");
}
int qm_pop_transparency_state(qm_state *pgs)
{
    return send_state_op(pgs, PDF14_POP_TRANS_STATE, "qm_pop_transparency_state");
}

int qm_push_pdf14trans_device(qm_state *pgs)
{
    qm_pdf14trans_params_t params{};
    params.pdf14_op = PDF14_PUSH_DEVICE;
    // The spots a separation device images: those of its separation order,
    // else the page's; when the page's count is unknown, those the device
    // knows (its SeparationColorNames and the spots met so far), rather than
    // a buffer of every component a device can have.
    params.num_spot_colors = 0;
    qx_device *dev = pgs->device;
    // For example, a page count of 3 with no separation order gives 3 spots; a page count of -1,
    // or any separation order, gives separations.num_separations. A device without these
    // parameters keeps 0.
    if (dev != nullptr && dev->procs.ret_devn_params != nullptr)
        if (const devn_params_t *dp = dev->procs.ret_devn_params(dev))
            params.num_spot_colors = dp->num_separation_order_names > 0 || dp->page_spot_colors < 0
                                         ? dp->separations.num_separations
                                         : dp->page_spot_colors;
    // Over a Lab output profile the page blends in RGB, the default profile's.
    if (dev != nullptr && pgs->icc_manager != nullptr && pgs->icc_manager->default_rgb != nullptr &&
        dev->device_icc_profile != nullptr &&
        qmicc_prof(dev->device_icc_profile)->s.data_cs == qmicc_lab) {
        params.iccprofile = qmicc_prof(pgs->icc_manager->default_rgb);
        std::uint64_t hash = 0;
        qmicc_get_cspace_hash(nullptr, params.iccprofile, &hash);
        params.icc_hash = (std::int64_t)hash;
    }
    return qm_state_update_pdf14trans(pgs, &params);
}

int qm_pop_pdf14trans_device(qm_state *pgs)
{
    qm_pdf14trans_params_t params{};
    params.pdf14_op = PDF14_POP_DEVICE;
    return qm_state_update_pdf14trans(pgs, &params);
}

// ---- device side ----------------------------------------------------------------------------

int qx_begin_transparency_group(qm_imager_state *pis, qx_device *dev,
                                const qm_pdf14trans_params_t *pparams)
{
    // A background must have one value for each device component; 0 means there is no background.
    if (pparams->Background_components != 0 &&
        pparams->Background_components != dev->color_info.num_components)
        qm_return_error(qm_error_rangecheck);
    qm_transparency_group_params_t tgp{};
    tgp.Isolated = pparams->Isolated;
    tgp.Knockout = pparams->Knockout;
    tgp.image_with_SMask = pparams->image_with_SMask;
    tgp.idle = pparams->idle;
    tgp.mask_id = pparams->mask_id;
    tgp.group_color_type = pparams->group_color_type;
    tgp.group_color_numcomps = pparams->group_color_numcomps;
    tgp.iccprofile = pparams->iccprofile;
    tgp.icc_hashcode = pparams->icc_hash;
    // The state is updated before the procedure is tested, so the alphas and blend mode take
    // effect even on a device that has no group procedure.
    pis->opacity_alpha = pparams->opacity;
    pis->shape_alpha = pparams->shape;
    pis->blend_mode = pparams->blend_mode;
    // A device without the procedure is not an error: the group is ignored and its content is
    // drawn directly. The other device-side calls below follow the same rule.
    if (dev->procs.begin_transparency_group == nullptr)
        return 0;
    return dev->procs.begin_transparency_group(dev, &tgp, &pparams->bbox, pis, nullptr);
}

int qx_end_transparency_group(qm_imager_state *pis, qx_device *dev)
{
    if (dev->procs.end_transparency_group == nullptr)
        return 0;
    return dev->procs.end_transparency_group(dev, pis);
}

int qx_begin_transparency_mask(qm_imager_state *pis, qx_device *dev,
                               const qm_pdf14trans_params_t *pparams)
{
    // TransferFunction stays null in this record. The sampled transfer_fn table and
    // function_is_identity are what the device gets in its place.
    qm_transparency_mask_params_t tmp{};
    tmp.group_color_type = pparams->group_color_type;
    tmp.subtype = pparams->subtype;
    tmp.group_color_numcomps = pparams->group_color_numcomps;
    tmp.Background_components = pparams->Background_components;
    std::memcpy(tmp.Background, pparams->Background, sizeof(tmp.Background));
    tmp.GrayBackground = pparams->GrayBackground;
    tmp.function_is_identity = pparams->function_is_identity;
    tmp.idle = pparams->idle;
    tmp.replacing = pparams->replacing;
    tmp.mask_id = pparams->mask_id;
    std::memcpy(tmp.transfer_fn, pparams->transfer_fn, 256);
    // The profile and its hash are passed on only for an ICC group; otherwise they remain null and
    // zero.
    if (pparams->group_color_type == PDF14_GROUP_ICC) {
        tmp.iccprofile = pparams->iccprofile;
        tmp.icc_hashcode = pparams->icc_hash;
    }
    if (dev->procs.begin_transparency_mask == nullptr)
        return 0;
    return dev->procs.begin_transparency_mask(dev, &tmp, &pparams->bbox, pis, nullptr);
}

int qx_end_transparency_mask(qm_imager_state *pis, qx_device *dev, const qm_pdf14trans_params_t *)
{
    if (dev->procs.end_transparency_mask == nullptr)
        return 0;
    return dev->procs.end_transparency_mask(dev, pis);
}

int qx_push_transparency_state(qm_imager_state *pis, qx_device *dev)
{
    if (dev->procs.push_transparency_state == nullptr)
        return 0;
    return dev->procs.push_transparency_state(dev, pis, nullptr);
}

int qx_pop_transparency_state(qm_imager_state *pis, qx_device *dev)
{
    if (dev->procs.pop_transparency_state == nullptr)
        return 0;
    return dev->procs.pop_transparency_state(dev, pis, nullptr);
}
