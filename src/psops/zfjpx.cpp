// The JPXDecode filter operator: the colour space and Alpha entries of its
// dictionary decide which components of the decoded image are delivered.
#include <algorithm>
#include <cstring>

#include "base/lib_ctx.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/iname.h"
#include "psi/ioper.h"
#include "psi/iutil.h"
#include "psops/zfilter.h"
#include "stream/filter_jpx.h"

namespace {

// The text of a name ref.
void name_text(i_ctx_t *i_ctx_p, const ref *pname, const char **pstr, uint *plen)
{
    ref sref;
    names_string_ref(the_name_table(imemory), pname, &sref);
    *pstr = reinterpret_cast<const char *>(sref.value.const_bytes);
    *plen = r_size(&sref);
}

// Texts that agree over the length of the shorter.
bool prefix_match(const char *str, uint len, const char *with)
{
    const size_t n = std::min<size_t>(len, std::strlen(with));
    return std::memcmp(str, with, n) == 0;
}

// An ICCBased space [/ICCBased dict]: its Alternate device space, else its
// component count.
int icc_colorspace(i_ctx_t *i_ctx_p, const ref *csp, int *pcs)
{
    if (!r_is_array(csp) || r_size(csp) < 2)
        return 0;
    ref dict;
    int code = array_get(imemory, csp, 1, &dict);
    if (code < 0)
        return code;
    if (!r_has_type(&dict, t_dictionary))
        return 0;
    if (!r_has_attr(&dict.value.pdict->values, a_read))
        qm_return_error(qm_error_invalidaccess);
    const char *alt = nullptr;
    uint alt_len = 0;
    ref *palt = nullptr;
    if (dict_find_string(&dict, "Alternate", &palt) > 0 && r_has_type(palt, t_name))
        name_text(i_ctx_p, palt, &alt, &alt_len);
    int ncomps = 0;
    ref *pn = nullptr;
    if (dict_find_string(&dict, "N", &pn) > 0 && r_has_type(pn, t_integer))
        ncomps = int(pn->value.intval);
    *pcs = s_jpxd_colorspace_from_icc(alt, alt_len, ncomps);
    return 0;
}

// The colour space a ColorSpace value stands for.
int jpx_colorspace(i_ctx_t *i_ctx_p, const ref *csp, int *pcs)
{
    ref first;
    const ref *value = csp;
    if (r_is_array(csp)) {
        if (r_size(csp) == 0)
            return 0;
        int code = array_get(imemory, csp, 0, &first);
        if (code < 0)
            return code;
        value = &first;
    }
    if (!r_has_type(value, t_name)) {
        errprintf(imemory, "warning: JPX ColorSpace value is an unhandled type!\n");
        return 0;
    }
    const char *str = nullptr;
    uint len = 0;
    name_text(i_ctx_p, value, &str, &len);
    *pcs = s_jpxd_colorspace_from_name(str, len);
    if (*pcs == qx_jpxd_cs_none && prefix_match(str, len, "ICCBased"))
        return icc_colorspace(i_ctx_p, csp, pcs);
    return 0;
}

// <source> [<dict>] JPXDecode/filter <file>
int zJPXDecode(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    stream_jpxd_state state;
    std::memset(static_cast<void *>(&state), 0, sizeof(state));
    s_jpxd_set_defaults(&state.common);
    // The collected input and the decoded image live outside the collected VM.
    state.jpx_memory = imemory->non_gc_memory != nullptr ? imemory->non_gc_memory : imemory;
    if (r_has_type(op, t_dictionary)) {
        int code = filter_check_dict_read(op);
        if (code < 0)
            return code;
        code = dict_bool_param(op, "Alpha", false, &state.alpha);
        if (code < 0)
            return code;
        ref *csp = nullptr;
        if (dict_find_string(op, "ColorSpace", &csp) > 0) {
            code = jpx_colorspace(i_ctx_p, csp, &state.colorspace);
            if (code < 0)
                return code;
        }
    }
    return filter_read(i_ctx_p, 0, &s_jpxd_template, &state.common, 0);
}

}  // namespace

extern const op_def zfjpx_op_defs[] = {
    {"filterdict", nullptr},
    {"1JPXDecode", zJPXDecode},
    {nullptr, nullptr},
};
