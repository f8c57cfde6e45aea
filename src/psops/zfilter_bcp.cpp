// The filterdict operators of the BCP and TBCP filters.
#include <cstring>

#include "psi/ioper.h"
#include "psops/zfilter.h"
#include "stream/filter_bcp.h"

namespace {

// Unquoted interrupts and status requests are not acted on.
int bcp_signal_interrupt(stream_state *) { return 0; }
int bcp_request_status(stream_state *) { return 0; }

int bcpd(i_ctx_t *i_ctx_p, const stream_template *templat)
{
    stream_BCPD_state state;
    std::memset(static_cast<void *>(&state), 0, sizeof(state));
    state.signal_interrupt = bcp_signal_interrupt;
    state.request_status = bcp_request_status;
    return filter_read(i_ctx_p, 0, templat, &state.common, 0);
}

// <target> BCPEncode/filter <file>
int zBCPE(i_ctx_t *i_ctx_p) { return filter_write_simple(i_ctx_p, &s_BCPE_template); }
// <source> BCPDecode/filter <file>
int zBCPD(i_ctx_t *i_ctx_p) { return bcpd(i_ctx_p, &s_BCPD_template); }
// <target> TBCPEncode/filter <file>
int zTBCPE(i_ctx_t *i_ctx_p) { return filter_write_simple(i_ctx_p, &s_TBCPE_template); }
// <source> TBCPDecode/filter <file>
int zTBCPD(i_ctx_t *i_ctx_p) { return bcpd(i_ctx_p, &s_TBCPD_template); }

}  // namespace

const op_def zfbcp_op_defs[] = {
    {"filterdict", nullptr}, {"1BCPEncode", zBCPE},   {"1BCPDecode", zBCPD},
    {"1TBCPEncode", zTBCPE}, {"1TBCPDecode", zTBCPD}, {nullptr, nullptr},
};
