// The filterdict operators of the DCT filters.
#include <cstring>

#include "psi/ioper.h"
#include "psi/iparam.h"
#include "psops/zfilter.h"
#include "stream/filter_dct.h"
#include "stream/jpeg_glue.h"

namespace {

unsigned larger_space(unsigned a, unsigned b) { return a > b ? a : b; }

// Reads the dictionary (or none) as a parameter list and sets the filter up
// through setup, then opens it; on failure the library object and its record
// are freed again.
int dct_filter(i_ctx_t *i_ctx_p, const ref *dop, qm_memory_t *mem, unsigned space, bool writing)
{
    stream_DCT_state state;
    std::memset(static_cast<void *>(&state), 0, sizeof(state));
    state.common.memory = mem;
    if (writing)
        s_DCTE_set_defaults(&state.common);
    else
        s_DCTD_set_defaults(&state.common);
    state.common.report_error = filter_report_error;
    dict_param_list list;
    int code = dict_param_list_read(&list, dop, nullptr, false, iimemory);
    if (code < 0)
        return code;
    code = writing ? qx_DCTE_setup(&state, mem, iparam_as_list(&list))
                   : qx_DCTD_setup(&state, mem, iparam_as_list(&list));
    iparam_list_release(&list);
    if (code < 0)
        return code;
    code = writing ? filter_write(i_ctx_p, 0, state.common.templat, &state.common, space)
                   : filter_read(i_ctx_p, 0, state.common.templat, &state.common, space);
    if (code < 0) {
        qm_jpeg_destroy(&state);
        qm_free_object(mem, state.data.common, writing ? "zDCTE fail" : "zDCTD fail");
    }
    return code;
}

// <target> <dict> DCTEncode/filter <file>
int zDCTE(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    const ref *dop = nullptr;
    unsigned space = 0;
    if (r_has_type(op, t_dictionary)) {
        dop = op;
        space = r_space(op);
    }
    return dct_filter(i_ctx_p, dop, qm_memory_stable(imemory), space, true);
}

// <source> [<dict>] DCTDecode/filter <file>
int zDCTD(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    const ref *dop = nullptr;
    unsigned space = avm_global;
    if (r_has_type(op, t_dictionary)) {
        dop = op;
        space = larger_space(space, r_space(op));
    }
    space = larger_space(space, r_space(dop ? op - 1 : op));
    qm_memory_t *mem = idmemory->spaces.memories.indexed[space >> r_space_shift];
    return dct_filter(i_ctx_p, dop, mem, space, false);
}

}  // namespace

extern const op_def zfdcte_op_defs[] = {
    {"filterdict", nullptr},
    {"2DCTEncode", zDCTE},
    {nullptr, nullptr},
};

extern const op_def zfdctd_op_defs[] = {
    {"filterdict", nullptr},
    {"2DCTDecode", zDCTD},
    {nullptr, nullptr},
};
