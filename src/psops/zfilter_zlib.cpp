// The filterdict operators of the zlib and Flate filters.
#include <cstring>

#include "psi/idparam.h"
#include "psi/ioper.h"
#include "psops/zfilter.h"
#include "psops/zfilter_pred.h"
#include "stream/filter_zlib.h"

namespace {

// The defaults, and the compression level from "Effort" (-1..9) when op is
// a dictionary.
int zlib_setup(const ref *op, stream_zlib_state *pzs, bool effort)
{
    std::memset(static_cast<void *>(pzs), 0, sizeof(*pzs));
    s_zlib_set_defaults(&pzs->common);
    if (!effort || !r_has_type(op, t_dictionary))
        return 0;
    int code = filter_check_dict_read(op);
    if (code < 0)
        return code;
    code = dict_int_param(op, "Effort", -1, 9, -1, &pzs->level);
    return code < 0 ? code : 0;
}

// <target> [<dict>] zlibEncode/filter <file>
int zzlibE(i_ctx_t *i_ctx_p)
{
    stream_zlib_state state;
    int code = zlib_setup(osp, &state, true);
    if (code < 0)
        return code;
    return filter_write(i_ctx_p, 0, &s_zlibE_template, &state.common, 0);
}

// <source> zlibDecode/filter <file>
int zzlibD(i_ctx_t *i_ctx_p)
{
    stream_zlib_state state;
    zlib_setup(osp, &state, false);
    return filter_read(i_ctx_p, 0, &s_zlibD_template, &state.common, 0);
}

// <target> [<dict>] FlateEncode/filter <file>
int zFlateE(i_ctx_t *i_ctx_p)
{
    stream_zlib_state state;
    int code = zlib_setup(osp, &state, true);
    if (code < 0)
        return code;
    return filter_write_predictor(i_ctx_p, 0, &s_zlibE_template, &state.common);
}

// <source> [<dict>] FlateDecode/filter <file>
int zFlateD(i_ctx_t *i_ctx_p)
{
    stream_zlib_state state;
    zlib_setup(osp, &state, false);
    return filter_read_predictor(i_ctx_p, 0, &s_zlibD_template, &state.common);
}

}  // namespace

extern const op_def zfzlib_op_defs[] = {
    {"filterdict", nullptr},   {"1zlibEncode", zzlibE},   {"1zlibDecode", zzlibD},
    {"1FlateEncode", zFlateE}, {"1FlateDecode", zFlateD}, {nullptr, nullptr},
};
