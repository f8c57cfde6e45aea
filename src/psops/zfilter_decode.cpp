// The filterdict operators of the ASCII85 filters. The operators of the
// other decoding filters of this table come with their own filters.
#include <cstring>

#include "psi/idparam.h"
#include "psi/ioper.h"
#include "psops/zfilter.h"
#include "stream/filter_a85d.h"
#include "stream/filter_a85e.h"

namespace {

// <target> ASCII85Encode/filter <file>
int zA85E(i_ctx_t *i_ctx_p) { return filter_write_simple(i_ctx_p, &s_A85E_template); }

// <source> [<dict>] ASCII85Decode/filter <file>
int zA85D(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    stream_A85D_state state;
    std::memset(static_cast<void *>(&state), 0, sizeof(state));
    if (r_has_type(op, t_dictionary)) {
        int code = filter_check_dict_read(op);
        if (code < 0)
            return code;
        code = dict_bool_param(op, "PDFRules", false, &state.pdf_rules);
        if (code < 0)
            return code;
    }
    return filter_read(i_ctx_p, 0, &s_A85D_template, &state.common, 0);
}

} // namespace

const op_def zfdecode_op_defs[] = {
    {"filterdict", nullptr},
    {"1ASCII85Encode", zA85E},
    {"1ASCII85Decode", zA85D},
    {nullptr, nullptr},
};
