// The transparency operators: blend mode, opacity, shape and text knockout
// in the graphics state; groups and soft masks; the compositing device
// filter. Each pops its operands only when the graphics library succeeded.
#include <cstring>

#include "color/color_space.h"
#include "function/function.h"
#include "image/image_type3x.h"
#include "pscolor/pscolor.h"
#include "psgfx/image_operators.h"
#include "psgfx/psgfx.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/iname.h"
#include "psi/iutil.h"
#include "transparency/pdf14trans.h"

namespace {

// The position in this list is the mode number exchanged with the graphics library in both
// directions, so Multiply is 1 and Compatible is 16. Reordering would change what the modes mean,
// and a new name also needs the count of 17 in zsetblendmode raised.
const char *const blend_mode_names[] = {
    "Normal",     "Multiply",  "Screen",     "Difference", "Darken",    "Lighten",
    "ColorDodge", "ColorBurn", "Exclusion",  "HardLight",  "Overlay",   "SoftLight",
    "Luminosity", "Hue",       "Saturation", "Color",      "Compatible"};
// The position is the subtype number for the mask parameters; zbegintransparencymaskimage passes 1
// directly.
const char *const subtype_names[] = {"Alpha", "Luminosity"};

// A soft mask's transfer through a function of one input and one output.
int tf_using_function(double in, float *pout, void *proc_data)
{
    // The function reads one float and writes one float, which is why zbegintransparencymaskgroup
    // accepts only functions with m and n of 1. With more, the evaluation would run past both
    // variables.
    const float fin = (float)in;
    return function_evaluate(static_cast<const qm_function_t *>(proc_data), &fin, pout);
}

// The index of a name operand's text among names: typecheck for a non-name, rangecheck.
int name_index(i_ctx_t *i_ctx_p, const ref *op, const char *const *names, int count, int *pindex)
{
    if (!r_has_type(op, t_name))
        qm_return_error(qm_error_typecheck);
    ref str;
    names_string_ref(the_name_table(imemory), op, &str);
    // The length is compared first, because the name's text carries its own size and a prefix must
    // not match: Color does not find ColorDodge. *pindex is written only on a match.
    for (int i = 0; i < count; ++i)
        if (r_size(&str) == std::strlen(names[i]) &&
            std::memcmp(str.value.const_bytes, names[i], r_size(&str)) == 0) {
            *pindex = i;
            return 0;
        }
    qm_return_error(qm_error_rangecheck);
}

int zsetblendmode(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    int mode;
    // An unknown name ends here with rangecheck, before the graphics state is changed.
    int code = name_index(i_ctx_p, op, blend_mode_names, 17, &mode);
    if (code < 0 || (code = qm_setblendmode(igs, mode)) < 0)
        return code;
    pop(1);
    return 0;
}

int zcurrentblendmode(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    // The mode indexes the list directly, so the value in the graphics state must stay within 0 to
    // 16.
    const char *name = blend_mode_names[qm_currentblendmode(igs)];
    push(1);
    return names_enter_string(the_name_table(imemory), name, op);
}

// Common body of the opacity and shape setters: set is the library call that stores the number,
// and its refusal leaves the operand on the stack.
int set_float(i_ctx_t *i_ctx_p, int (*set)(qm_state *, double))
{
    os_ptr op = osp;
    double v;
    int code = real_param(op, &v);
    if (code < 0 || (code = set(igs, v)) < 0)
        return code;
    pop(1);
    return 0;
}

int zsetopacityalpha(i_ctx_t *i_ctx_p) { return set_float(i_ctx_p, qm_setopacityalpha); }
int zsetshapealpha(i_ctx_t *i_ctx_p) { return set_float(i_ctx_p, qm_setshapealpha); }
int zcurrentopacityalpha(i_ctx_t *i_ctx_p)
{
    return push_real(i_ctx_p, qm_currentopacityalpha(igs));
}
int zcurrentshapealpha(i_ctx_t *i_ctx_p) { return push_real(i_ctx_p, qm_currentshapealpha(igs)); }

int zsettextknockout(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_boolean);
    qm_settextknockout(igs, op->value.boolval != 0);
    pop(1);
    return 0;
}

int zcurrenttextknockout(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    push(1);
    make_bool(op, qm_currenttextknockout(igs));
    return 0;
}

int zpushextendedgstate(i_ctx_t *i_ctx_p) { return qm_push_transparency_state(igs); }
int zpopextendedgstate(i_ctx_t *i_ctx_p) { return qm_pop_transparency_state(igs); }

// The bounding box in the four operands ending at op.
int bbox_param(const ref *op, qm_rect *pbbox)
{
    // The four numbers are llx lly urx ury, with ury on top, and become the lower left and upper
    // right corners in that order.
    double v[4];
    int code = num_params(op, 4, v);
    if (code < 0)
        return code;
    *pbbox = {{v[0], v[1]}, {v[2], v[3]}};
    return 0;
}

// dict llx lly urx ury .begintransparencygroup -
int zbegintransparencygroup(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    // The dictionary lies below the four numbers of the box.
    os_ptr dop = op - 4;
    check_type(*dop, t_dictionary);
    check_dict_read(*dop);
    qm_transparency_group_params_t params;
    qm_trans_group_params_init(&params);
    int code;
    // The three flags are false when absent. The chain stops at the first entry that is not a
    // boolean, before any group has been begun.
    if ((code = dict_bool_param(dop, "Isolated", false, &params.Isolated)) < 0 ||
        (code = dict_bool_param(dop, "Knockout", false, &params.Knockout)) < 0 ||
        (code = dict_bool_param(dop, ".image_with_SMask", false, &params.image_with_SMask)) < 0)
        return code;
    // Only the presence of CS is noted; its value is not read here.
    ref *cs;
    params.has_color_space = dict_find_string(dop, "CS", &cs) > 0;
    qm_rect bbox;
    if ((code = bbox_param(op, &bbox)) < 0 ||
        (code = qm_begin_transparency_group(igs, &params, &bbox)) < 0)
        return code;
    // Five operands: the dictionary and the four numbers.
    pop(5);
    return 0;
}

int zendtransparencygroup(i_ctx_t *i_ctx_p) { return qm_end_transparency_group(igs); }

// Discards the innermost layer only if it is of the expected kind, 1 for a group and 2 for a mask.
// Asking for a mask while a group is innermost gives rangecheck and leaves the layer in place.
int discard_layer(i_ctx_t *i_ctx_p, int type)
{
    if (qm_current_transparency_type(igs) != type)
        qm_return_error(qm_error_rangecheck);
    return qm_discard_transparency_layer(igs);
}
int zdiscardtransparencygroup(i_ctx_t *i_ctx_p) { return discard_layer(i_ctx_p, 1); }
int zdiscardtransparencymask(i_ctx_t *i_ctx_p) { return discard_layer(i_ctx_p, 2); }

// bool dict llx lly urx ury .begintransparencymaskgroup -
int zbegintransparencymaskgroup(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    os_ptr dop = op - 4;
    // The boolean is the deepest of the six operands. It says whether the mask group has a colour
    // space, and is used only once the parameters are complete.
    check_type(op[-5], t_boolean);
    check_type(*dop, t_dictionary);
    check_dict_read(*dop);
    ref *pv;
    // Subtype has no default: a missing one is a rangecheck, as is a name other than Alpha or
    // Luminosity.
    if (dict_find_string(dop, "Subtype", &pv) <= 0)
        qm_return_error(qm_error_rangecheck);
    int subtype;
    int code = name_index(i_ctx_p, pv, subtype_names, 2, &subtype);
    if (code < 0)
        return code;
    qm_transparency_mask_params_t params;
    qm_trans_mask_params_init(&params, subtype);
    params.replacing = true;
    if (dict_find_string(dop, "Background", &pv) > 0) {
        if (!r_is_array(pv))
            qm_return_error(qm_error_typecheck);
        // The count must be the colour space's; the record holds at most 14.
        const int n = qm_color_space_num_components(igs->color[0].color_space);
        // In a DeviceCMYK space the array must have exactly 4 numbers. The second test protects
        // the fixed Background array when the space has more components than it can hold.
        if ((int)r_size(pv) != n || n > PDF14_MAX_BACKGROUND)
            qm_return_error(qm_error_rangecheck);
        code = dict_float_array_param(imemory, dop, "Background", PDF14_MAX_BACKGROUND,
                                      params.Background, nullptr);
        if (code < 0)
            return code;
        // The count is stored only with a Background that was read in full.
        params.Background_components = n;
    }
    if (dict_find_string(dop, "GrayBackground", &pv) > 0) {
        code = dict_float_array_param(imemory, dop, "GrayBackground", 1, &params.GrayBackground,
                                      nullptr);
        if (code < 0)
            return code;
    }
    if (dict_find_string(dop, "TransferFunction", &pv) > 0) {
        qm_function_t *pfn = ref_function(pv);
        // A null result means that the entry is not a function. The test of m and n has to stay
        // with tf_using_function, which passes single floats.
        if (pfn == nullptr || pfn->params.m != 1 || pfn->params.n != 1)
            qm_return_error(qm_error_rangecheck);
        params.TransferFunction = tf_using_function;
        // The function is passed as a pointer, not a copy, and comes back to tf_using_function as
        // proc_data.
        params.TransferFunction_data = pfn;
    }
    params.has_color_space = op[-5].value.boolval != 0;
    qm_rect bbox;
    if ((code = bbox_param(op, &bbox)) < 0 ||
        (code = qm_begin_transparency_mask(igs, &params, &bbox, false)) < 0)
        return code;
    pop(6);
    return 0;
}

// - .begintransparencymaskimage - (five operands, none read): begins the
// soft mask that an image in DeviceGray luminosity draws over the unit square.
int zbegintransparencymaskimage(i_ctx_t *i_ctx_p)
{
    qm_color_space *pgray = qm_cspace_new_DeviceGray(imemory);
    if (pgray == nullptr)
        qm_return_error(qm_error_VMerror);
    qm_transparency_mask_params_t params;
    // Subtype 1 is Luminosity in subtype_names.
    qm_trans_mask_params_init(&params, 1);
    params.has_color_space = true;
    params.replacing = false;
    const qm_rect bbox{{0, 0}, {1, 1}};
    const int code = qm_begin_transparency_mask(igs, &params, &bbox, true);
    rc_decrement_only_cs(pgray, "zbegintransparencymaskimage");
    return code;
}

// Reads a mask dictionary of an ImageType 103 image into pmask; the mask's
// source (InterleaveType 3) goes in front of those in psources.
int image3x_mask(i_ctx_t *i_ctx_p, const ref *op, const char *key, qm_image3x_mask_t *pmask,
                 image_sources *psources, int ncomp)
{
    ref *pmd;
    if (dict_find_string(op, key, &pmd) <= 0)
        return 0;
    // The mask's source is collected in a record of its own, so it can be checked before it joins
    // those of the image.
    image_sources ms{};
    const int mcode = data_image_params(imemory, pmd, &pmask->MaskDict, &ms, false, 1, 16);
    if (mcode < 0)
        return mcode;
    int code, type;
    if ((code = dict_int_param(pmd, "ImageType", 1, 1, 1, &type)) < 0 ||
        (code = dict_int_param(pmd, "InterleaveType", 1, 3, -1, &pmask->InterleaveType)) < 0)
        return code;
    ref *pmatte;
    if (dict_find_string(op, "Matte", &pmatte) > 0) {
        // The limit is checked before the read because Matte is a fixed array in the mask record,
        // and ncomp comes from the current colour space.
        if (ncomp > QM_IMAGE3X_MAX_MATTE)
            qm_return_error(qm_error_rangecheck);
        code = dict_floats_param(imemory, op, "Matte", (uint)ncomp, pmask->Matte, nullptr);
        if (code < 0)
            return code;
        pmask->has_Matte = true;
    }
    const bool separate = pmask->InterleaveType == 3;
    // Three cases are refused: interleaved mask samples when the image data comes from several
    // sources, a mask with several sources itself, and a mask whose own source does not agree with
    // its InterleaveType. A source is required for type 3 and not allowed for types 1 and 2.
    if ((psources->multi && !separate) || ms.multi || separate != (mcode == 0))
        qm_return_error(qm_error_rangecheck);
    if (separate) {
        // Every source keeps its place: one more than the planes hold is refused.
        if (psources->count + 1 > QX_IMAGE_MAX_PLANES)
            qm_return_error(qm_error_limitcheck);
        // The shift runs from the top down so that no entry is overwritten before it has moved.
        // With the image data D and a shape mask S already in place as S D, an opacity mask O
        // gives O S D.
        for (int i = psources->count; i > 0; --i)
            psources->sources[i] = psources->sources[i - 1];
        psources->sources[0] = ms.sources[0];
        ++psources->count;
        psources->multi = true;
    }
    return 0;
}

// dict .image3x -
int zimage3x(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_dictionary);
    check_dict_read(*op);
    qm_color_space *pcs = qm_currentcolorspace(igs);
    qm_image3x_t image;
    qm_image3x_t_init(&image, pcs);
    ref *pdd;
    if (dict_find_string(op, "DataDict", &pdd) <= 0)
        qm_return_error(qm_error_rangecheck);
    // The list starts with the sources of the image data. The masks are added afterwards, each in
    // front, so the opacity mask must be read last to come first.
    image_sources sources{};
    int code = pixel_image_params(i_ctx_p, pdd, &image, &sources, 16, pcs);
    if (code < 0)
        return code;
    int type;
    if ((code = dict_int_param(pdd, "ImageType", 1, 1, 1, &type)) < 0)
        return code;
    const int ncomp = qm_color_space_num_components(pcs);
    // Remembers whether the image data itself has several sources, since a separate shape mask
    // also sets multi.
    const bool data_multi = sources.multi;
    if ((code = image3x_mask(i_ctx_p, op, "ShapeMaskDict", &image.Shape, &sources, ncomp)) < 0)
        return code;
    // Without this the opacity mask would be tested against the flag set by the shape mask, and an
    // interleaved opacity mask beside a separate shape mask would be refused.
    sources.multi = data_multi;
    if ((code = image3x_mask(i_ctx_p, op, "OpacityMaskDict", &image.Opacity, &sources, ncomp)) < 0)
        return code;
    // The reset above may have lost the mark of a separate shape mask, so the final value is
    // worked out from both masks.
    if (image.Shape.InterleaveType == 3 || image.Opacity.InterleaveType == 3)
        sources.multi = true;
    return zimage_setup(i_ctx_p, &image, &sources, image.CombineWithColor, 1);
}

int zendtransparencymask(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_integer);
    // The range is checked on the full integer before it is narrowed to int for the call.
    if (op->value.intval < 0 || op->value.intval > 1)
        qm_return_error(qm_error_rangecheck);
    int code = qm_end_transparency_mask(igs, (int)op->value.intval);
    if (code < 0)
        return code;
    pop(1);
    return 0;
}

int zpushpdf14devicefilter(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_integer);
    // The operand is popped only once the device has been pushed, so a failure leaves the stack as
    // it was.
    int code = qm_push_pdf14trans_device(igs);
    if (code < 0)
        return code;
    pop(1);
    return 0;
}

int zpoppdf14devicefilter(i_ctx_t *i_ctx_p) { return qm_pop_pdf14trans_device(igs); }

}  // namespace

// The digits are the operand counts: the setters take 1 and the queries 0. The null pair ends the
// table.
extern const op_def ztrans1_op_defs[] = {{"1.setblendmode", zsetblendmode},
                                         {"0.currentblendmode", zcurrentblendmode},
                                         {"1.setopacityalpha", zsetopacityalpha},
                                         {"0.currentopacityalpha", zcurrentopacityalpha},
                                         {"1.setshapealpha", zsetshapealpha},
                                         {"0.currentshapealpha", zcurrentshapealpha},
                                         {"1.settextknockout", zsettextknockout},
                                         {"0.currenttextknockout", zcurrenttextknockout},
                                         {"0.pushextendedgstate", zpushextendedgstate},
                                         {"0.popextendedgstate", zpopextendedgstate},
                                         {nullptr, nullptr}};

// The counts here have to cover the deepest operand a procedure touches:
// zbegintransparencymaskgroup reads op[-5] and so needs 6, zbegintransparencygroup reads op - 4
// and needs 5.
extern const op_def ztrans2_op_defs[] = {
    {"5.begintransparencygroup", zbegintransparencygroup},
    {"0.discardtransparencygroup", zdiscardtransparencygroup},
    {"0.endtransparencygroup", zendtransparencygroup},
    {"6.begintransparencymaskgroup", zbegintransparencymaskgroup},
    {"5.begintransparencymaskimage", zbegintransparencymaskimage},
    {"0.discardtransparencymask", zdiscardtransparencymask},
    {"1.endtransparencymask", zendtransparencymask},
    {"1.image3x", zimage3x},
    {"1.pushpdf14devicefilter", zpushpdf14devicefilter},
    {"0.poppdf14devicefilter", zpoppdf14devicefilter},
    {nullptr, nullptr}};
