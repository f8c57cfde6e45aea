// .seticcspace: an ICCBased colour space from its dictionary, with the
// profile read from DataSource or, for /Name (srgb) and (sgray), the
// built-in one.
#include "pscolor/icc_builder.h"

#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "color/color_space.h"
#include "color/icc_space.h"
#include "psi/graphics_operands.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/ifile.h"
#include "psi/imain.h"
#include "psi/iopdef.h"

namespace {

// The current space may stand as the alternate: one that can, and not an
// ICCBased space unless it is a Device space on a default profile.
bool alternate_ok(const qm_color_space *pcs)
{
    if (pcs == nullptr || !pcs->type->can_be_alt_space)
        return false;
    if (pcs->type->index != qm_color_space_index_ICC)
        return true;
    // A space without profile data counts as match type 0. Otherwise the profile's default_match
    // must lie between the gray and cmyk defaults, so an ICCBased space set from any other profile
    // is refused.
    const qmicc_profile_t *p = pcs->cmm_icc_profile_data;
    const int type = p ? qmicc_prof(p)->s.default_match : 0;
    return type >= qmicc_default_gray && type <= qmicc_default_cmyk;
}

}  // namespace

// Picks the profile, then hands it to qmicc_install_icc_space with the component count and ranges.
// range_buff holds a low and a high value per component, checked by the caller.
int seticc(i_ctx_t *i_ctx_p, int ncomps, ref *picc_info, const float *range_buff)
{
    ref *pstrmval = nullptr;
    if (dict_find_string(picc_info, "DataSource", &pstrmval) <= 0)
        qm_return_error(qm_error_undefined);
    stream *s = nullptr;
    // The stream is checked before Name is looked at, so even a built-in profile needs a readable
    // DataSource.
    int code = file_check_read(i_ctx_p, pstrmval, &s);
    if (code < 0)
        return code;
    qmicc_profile *prof = nullptr;
    ref *pname = nullptr;
    // A Name that isn't a string is ignored and the stream is used; a string other than the two
    // known ones is an error, with no fallback to the stream.
    if (dict_find_string(picc_info, "Name", &pname) > 0 && r_has_type(pname, t_string)) {
        const char *file = nullptr;
        // PostScript strings carry their length and no terminator, so the size is compared before
        // memcmp reads that many bytes.
        const unsigned n = r_size(pname);
        if (n == 4 && std::memcmp(pname->value.const_bytes, "srgb", 4) == 0)
            file = "srgb.icc";
        else if (n == 5 && std::memcmp(pname->value.const_bytes, "sgray", 5) == 0)
            file = "sgray.icc";
        else
            qm_return_error(qm_error_unknownerror);
        prof = qmicc_get_profile_handle_file(file, (int)std::strlen(file), igs->memory);
    } else {
        prof = qmicc_profile_new(s, igs->memory, nullptr, 0);
    }
    if (prof == nullptr)
        qm_return_error(qm_error_unknownerror);
    return qmicc_install_icc_space(igs, prof, ncomps, range_buff);
}

// <dict> .seticcspace -
static int zseticcspace(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    check_type(*op, t_dictionary);
    ref *pnval = nullptr;
    if (dict_find_string(op, "N", &pnval) <= 0)
        qm_return_error(qm_error_undefined);
    if (!r_has_type(pnval, t_integer))
        qm_return_error(qm_error_typecheck);
    // The upper limit keeps 2 * ncomps within the eight floats of range and dflt_range.
    if (pnval->value.intval < 0 || pnval->value.intval > 4)
        qm_return_error(qm_error_rangecheck);
    const int ncomps = (int)pnval->value.intval;
    ref *pstrmval = nullptr;
    if (dict_find_string(op, "DataSource", &pstrmval) <= 0)
        qm_return_error(qm_error_undefined);
    if (!r_has_type(pstrmval, t_file))
        qm_return_error(qm_error_typecheck);
    if (!alternate_ok(qm_currentcolorspace(igs)))
        qm_return_error(qm_error_rangecheck);
    static const float dflt_range[8] = {0, 1, 0, 1, 0, 1, 0, 1};
    float range[8];
    int code = dict_floats_param(imemory, op, "Range", 2 * (unsigned)ncomps, range, dflt_range);
    if (code < 0)
        return code;
    // Component i has its low at 2 * i and its high at 2 * i + 1: for N = 3 the last pair is
    // range[4], range[5]. Equal bounds pass.
    for (int i = 0; i < ncomps; ++i)
        if (range[2 * i + 1] < range[2 * i])
            qm_return_error(qm_error_rangecheck);
    code = seticc(i_ctx_p, ncomps, op, range);
    // On failure the dictionary stays on the operand stack.
    if (code >= 0)
        pop(1);
    return code;
}

extern const op_def zicc_ll3_op_defs[] = {
    {"ll3dict", nullptr}, {"1.seticcspace", zseticcspace}, {nullptr, nullptr}};
