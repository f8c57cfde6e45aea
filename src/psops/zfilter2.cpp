// The filterdict operators of the CCITTFax and LZW encoders, and the
// parameter set-up they share with the decoders.
#include <cstring>

#include "psi/idparam.h"
#include "psi/ioper.h"
#include "psi/iparam.h"
#include "psops/zfilter.h"
#include "psops/zfilter_codec.h"
#include "psops/zfilter_pred.h"

// The caller sets the defaults first, because this only lays the dictionary's values over what
// pcfs already holds. It does not check that pdict is readable; zCFE and zCFD do that before
// calling.
int zcf_setup(i_ctx_t *i_ctx_p, const ref *pdict, stream_CF_state *pcfs)
{
    dict_param_list list;
    int code = dict_param_list_read(&list, pdict, nullptr, false, iimemory);
    if (code < 0)
        return code;
    code = s_CF_put_params(iparam_as_list(&list), pcfs);
    // The list is released before the result is looked at, so a rejected parameter takes the same
    // path as success.
    iparam_list_release(&list);
    return code < 0 ? code : 0;
}

int zlz_setup(const ref *op, stream_LZW_state *plzs)
{
    // Defaults come before the type test, so when the top operand is the source or target itself,
    // the 0 returned still leaves a complete state.
    s_LZW_set_defaults(&plzs->common);
    if (!r_has_type(op, t_dictionary))
        return 0;
    int code = filter_check_dict_read(op);
    if (code < 0)
        return code;
    // The numbers are minimum, maximum and default: EarlyChange takes 0 or 1 and falls back to 1,
    // InitialCodeLength takes 2 to 11 and falls back to 8. The first negative code ends the chain.
    if ((code = dict_int_param(op, "EarlyChange", 0, 1, 1, &plzs->EarlyChange)) < 0 ||
        (code = dict_int_param(op, "InitialCodeLength", 2, 11, 8, &plzs->InitialCodeLength)) < 0 ||
        (code = dict_bool_param(op, "FirstBitLowOrder", false, &plzs->FirstBitLowOrder)) < 0 ||
        (code = dict_bool_param(op, "BlockData", false, &plzs->BlockData)) < 0)
        return code;
    return 0;
}

namespace {

// <target> <dict> CCITTFaxEncode/filter <file>
int zCFE(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    int code = filter_check_dict_read(op);
    if (code < 0)
        return code;
    stream_CFE_state state;
    // Clearing comes first, since it would wipe out the defaults if it ran after them.
    std::memset(static_cast<void *>(&state), 0, sizeof(state));
    s_CFE_set_defaults(&state.cf.common);
    if ((code = zcf_setup(i_ctx_p, op, &state.cf)) < 0)
        return code;
    return filter_write(i_ctx_p, 0, &s_CFE_template, &state.cf.common, 0);
}

// <target> [<dict>] LZWEncode/filter <file>
int zLZWE(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    stream_LZW_state state;
    std::memset(static_cast<void *>(&state), 0, sizeof(state));
    int code = zlz_setup(op, &state);
    if (code < 0)
        return code;
    // The same dictionary is read again there for "Predictor", so it must still be on the stack at
    // this point.
    return filter_write_predictor(i_ctx_p, 0, &s_LZWE_template, &state.common);
}

}  // namespace

extern const op_def zfilter2_op_defs[] = {
    {"filterdict", nullptr},
    {"2CCITTFaxEncode", zCFE},
    {"1LZWEncode", zLZWE},
    {nullptr, nullptr},
};
