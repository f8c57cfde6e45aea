// The filterdict operator of ImscaleDecode, which enlarges a 1-bit image
// four times in each direction with smoothing.
#include <cstring>

#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/ioper.h"
#include "psops/zfilter.h"
#include "stream/filter_imscale.h"

namespace {

// A required dimension: rangecheck when absent or out of range.
int imscale_dimension(const ref *dop, const char *key, int *pvalue)
{
    ref *pv = nullptr;
    if (dict_find_string(dop, key, &pv) <= 0)
        qm_return_error(qm_error_rangecheck);
    int code = dict_int_param(dop, key, 0, 16777216, 0, pvalue);
    return code < 0 ? code : 0;
}

// <source> <dict> ImscaleDecode/filter <file>
int zImscaleDecode(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    int code = filter_check_dict_read(op);
    if (code < 0)
        return code;
    int width = 0, height = 0;
    if ((code = imscale_dimension(op, "Width", &width)) < 0 ||
        (code = imscale_dimension(op, "Height", &height)) < 0)
        return code;
    stream_imscale_state state;
    std::memset(static_cast<void *>(&state), 0, sizeof(state));
    code = s_imscale_set_params(&state, width, height);
    if (code < 0)
        return code;
    return filter_read(i_ctx_p, 0, &s_imscale_template, &state.common, 0);
}

}  // namespace

extern const op_def zfimscale_op_defs[] = {
    {"filterdict", nullptr},
    {"2ImscaleDecode", zImscaleDecode},
    {nullptr, nullptr},
};
