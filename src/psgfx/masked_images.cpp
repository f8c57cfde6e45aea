// ImageType 3 and 4 operators: .image3 paints an image through a separate
// mask image, .image4 leaves out the pixels whose colour lies in MaskColor.
#include "color/color_space.h"
#include "image/image_type3.h"
#include "image/image_type4.h"
#include "psgfx/image_operators.h"
#include "psgfx/psgfx.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/iutil.h"

namespace {

// Reads the dictionaries of the two masked image types, builds one list of sources from them and
// passes it to zimage_setup, which does the feeding. The first type has separate data and mask
// dictionaries whose sources are merged when the mask is a plane of its own. The second is a
// single pixel image whose MaskColor array is brought to one form, a range per component. Both
// read their pixel part with pixel_image_params, in the current colour space, and pop the operand
// only through zimage_setup.
constexpr int max_bpc = 12;

// dict .image3 -
int zimage3(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    check_type(*op, t_dictionary);
    if (!r_has_attr(&op->value.pdict->values, a_read))
        qm_return_error(qm_error_invalidaccess);
    int interleave;
    int code = dict_int_param(op, "InterleaveType", 1, 3, -1, &interleave);
    if (code < 0)
        return code;
    ref *pdata, *pmask;
    // Both dictionaries are required; a missing one is a rangecheck.
    if (dict_find_string(op, "DataDict", &pdata) <= 0 ||
        dict_find_string(op, "MaskDict", &pmask) <= 0)
        qm_return_error(qm_error_rangecheck);
    qm_color_space *pcs = qm_currentcolorspace(igs);
    qm_image3_t image;
    qm_image3_t_init(&image, pcs, interleave);
    image_sources data_sources{}, mask_sources{};
    if ((code = pixel_image_params(i_ctx_p, pdata, &image, &data_sources, max_bpc, pcs)) < 0)
        return code;
    // The mask is read as one component with an optional source. The result is kept apart from
    // code because 1, no DataSource, matters below.
    const int mcode =
        data_image_params(imemory, pmask, &image.MaskDict, &mask_sources, false, 1, max_bpc);
    if (mcode < 0)
        return mcode;
    int type;
    // The value read into type is not used again; the calls serve to hold both inner dictionaries
    // to ImageType 1.
    if ((code = dict_int_param(pdata, "ImageType", 1, 1, 0, &type)) < 0 ||
        (code = dict_int_param(pmask, "ImageType", 1, 1, 0, &type)) < 0)
        return code;
    if ((data_sources.multi && interleave != 3) || mask_sources.multi)
        qm_return_error(qm_error_rangecheck);
    // Only separate planes take a mask source of their own, ahead of the data.
    if ((interleave == 3) != (mcode == 0))
        qm_return_error(qm_error_rangecheck);
    image_sources sources{};
    if (interleave == 3) {
        // The mask adds a plane, so the limit is tested before the copy can run past the end of
        // sources.
        if (data_sources.count + 1 > QX_IMAGE_MAX_PLANES)
            qm_return_error(qm_error_rangecheck);
        sources.multi = true;
        sources.count = data_sources.count + 1;
        // Three colour planes give a count of 4, with the mask at index 0 and the colours at 1 to
        // 3. A single data source is allowed as well and gives a count of 2.
        sources.sources[0] = mask_sources.sources[0];
        for (int i = 0; i < data_sources.count; ++i)
            sources.sources[i + 1] = data_sources.sources[i];
    } else {
        sources = data_sources;
    }
    return zimage_setup(i_ctx_p, &image, &sources, image.CombineWithColor, 1);
}

// An integer, or a real with an integral value.
int integral_value(const ref *pv, long *pvalue)
{
    if (r_has_type(pv, t_integer)) {
        *pvalue = pv->value.intval;
        return 0;
    }
    if (r_has_type(pv, t_real)) {
        const double v = pv->value.realval;
        // 3.0 is taken as 3, while 3.5 differs from its truncated value and falls through to the
        // typecheck.
        if (v == double(long(v)) && v >= -2147483648.0 && v <= 2147483647.0) {
            *pvalue = long(v);
            return 0;
        }
    }
    qm_return_error(qm_error_typecheck);
}

// dict .image4 -
int zimage4(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    qm_color_space *pcs = qm_currentcolorspace(igs);
    qm_image4_t image;
    qm_image4_t_init(&image, pcs);
    image_sources sources{};
    int code = pixel_image_params(i_ctx_p, op, &image, &sources, max_bpc, pcs);
    if (code < 0)
        return code;
    const int ncomp = qm_color_space_num_components(pcs);
    ref *pmc;
    if (dict_find_string(op, "MaskColor", &pmc) <= 0)
        qm_return_error(qm_error_rangecheck);
    if (!r_is_array(pmc))
        qm_return_error(qm_error_typecheck);
    const int size = int(r_size(pmc));
    // The length tells the two forms apart: with three components, 3 entries are exact values and
    // 6 are ranges. The test also keeps the loop below within values.
    if (ncomp > QM_IMAGE_MAX_COMPONENTS || (size != ncomp && size != 2 * ncomp))
        qm_return_error(qm_error_rangecheck);
    long values[QM_IMAGE_MAX_COMPONENTS * 2];
    for (int i = 0; i < size; ++i) {
        ref elt;
        if ((code = array_get(imemory, pmc, i, &elt)) < 0 ||
            (code = integral_value(&elt, &values[i])) < 0)
            return code;
    }
    // Held as ranges: an exact value v is (v, v), and what never matches is
    // the empty range (1, 0).
    image.MaskColor_is_range = 1;
    for (int i = 0; i < ncomp; ++i) {
        long lo, hi;
        // Negative bounds are dealt with before the conversion to unsigned, where they would turn
        // into huge values. An exact -1 becomes (1, 0), as does the range -5 to -1, while -5 to 10
        // is cut to 0 to 10.
        if (size == ncomp) {
            lo = hi = values[i];
            if (lo < 0)
                lo = 1, hi = 0;
        } else {
            lo = values[2 * i];
            hi = values[2 * i + 1];
            if (hi < 0)
                lo = 1, hi = 0;
            else if (lo < 0)
                lo = 0;
        }
        image.MaskColor[2 * i] = uint(lo);
        image.MaskColor[2 * i + 1] = uint(hi);
    }
    // As in zimage3, CombineWithColor from the dictionary decides whether the image counts as
    // using the current colour.
    return zimage_setup(i_ctx_p, &image, &sources, image.CombineWithColor, 1);
}

}  // namespace

extern const op_def zimage3_op_defs[] = {
    {"ll3dict", nullptr}, {"1.image3", zimage3}, {"1.image4", zimage4}, {nullptr, nullptr}};
