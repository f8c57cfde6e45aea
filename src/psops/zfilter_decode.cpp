// The filterdict operators of the ASCII85 filters, the CCITTFax and LZW
// decoders and the four predictor filters.
#include <cstring>

#include "psi/idparam.h"
#include "psi/ioper.h"
#include "psops/zfilter.h"
#include "psops/zfilter_codec.h"
#include "psops/zfilter_pred.h"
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
    // No defaults routine is called for this state, so the zeroing is what makes pdf_rules false
    // when no dictionary is given.
    std::memset(static_cast<void *>(&state), 0, sizeof(state));
    if (r_has_type(op, t_dictionary)) {
        int code = filter_check_dict_read(op);
        if (code < 0)
            return code;
        code = dict_bool_param(op, "PDFRules", false, &state.pdf_rules);
        if (code < 0)
            return code;
    }
    // npop is 0 even with a dictionary on top, because filter_read takes the optional dictionary
    // itself and npop counts only the parameters above it.
    return filter_read(i_ctx_p, 0, &s_A85D_template, &state.common, 0);
}

// <source> [<dict>] CCITTFaxDecode/filter <file>
int zCFD(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    const ref *dop = nullptr;
    // Without a dictionary the top operand is the source, and dop stays null so that zcf_setup
    // reads no keys. The access check is made here because zcf_setup has none.
    if (r_has_type(op, t_dictionary)) {
        int code = filter_check_dict_read(op);
        if (code < 0)
            return code;
        dop = op;
    }
    stream_CFD_state state;
    std::memset(static_cast<void *>(&state), 0, sizeof(state));
    // These must be in place before zcf_setup, which overlays the dictionary's values on them.
    s_CFD_set_defaults(&state.cf.common);
    int code = zcf_setup(i_ctx_p, dop, &state.cf);
    if (code < 0)
        return code;
    return filter_read(i_ctx_p, 0, &s_CFD_template, &state.cf.common, 0);
}

// <source> [<dict>] LZWDecode/filter <file>
int zLZWD(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    stream_LZW_state state;
    std::memset(static_cast<void *>(&state), 0, sizeof(state));
    int code = zlz_setup(op, &state);
    if (code < 0)
        return code;
    // Below language level 3 both keys are ignored. The dictionary needs no second access check,
    // as zlz_setup has already made it.
    if (i_ctx_p->language_level >= 3 && r_has_type(op, t_dictionary)) {
        // The GIF-like variants: bit order and data unit size.
        int unit_size;
        // The value just read from "FirstBitLowOrder" serves as the default, so "LowBitFirst"
        // overrides it only when present. With the first true and the second absent the result
        // stays true; with the second present and false it becomes false.
        if ((code = dict_bool_param(op, "LowBitFirst", state.FirstBitLowOrder,
                                    &state.FirstBitLowOrder)) < 0 ||
            (code = dict_int_param(op, "UnitSize", 3, 8, 8, &unit_size)) < 0)
            return code;
        // Here code holds the result of the "UnitSize" lookup, the last one in the chain. Only a
        // result of 0 replaces the length: InitialCodeLength 5 with UnitSize 4 ends as 4, while a
        // positive result keeps the 5 and discards unit_size.
        if (code == 0)
            state.InitialCodeLength = unit_size;
    }
    return filter_read_predictor(i_ctx_p, 0, &s_LZWD_template, &state.common);
}

// The predictor filters take a dictionary, which must be on top.
template <typename S>
int predictor_op(i_ctx_t *i_ctx_p, const stream_template *templat,
                 void (*set_defaults)(stream_state *), int (*setup)(const ref *, S *), bool writing)
{
    os_ptr op = osp;
    // Unlike zlz_setup, which accepts a missing dictionary, this fails with typecheck when the top
    // operand is not one.
    int code = filter_check_dict_read(op);
    if (code < 0)
        return code;
    // S must be the state type that templat describes, because filter_open allocates the stream's
    // state from the template's descriptor and copies this one into it. It can live on the stack
    // for the same reason.
    S state;
    std::memset(static_cast<void *>(&state), 0, sizeof(state));
    set_defaults(&state.common);
    // The set-up routine fills S from the same dictionary that stays on the stack for filter_read
    // or filter_write.
    if ((code = setup(op, &state)) < 0)
        return code;
    return writing ? filter_write(i_ctx_p, 0, templat, &state.common, 0)
                   : filter_read(i_ctx_p, 0, templat, &state.common, 0);
}

// <target> <dict> PixelDifferenceEncode/filter <file>
int zPDiffE(i_ctx_t *i_ctx_p)
{
    // zpd_setup never looks at "Predictor", so the key has no effect when this filter is named
    // directly.
    return predictor_op<stream_PDiff_state>(i_ctx_p, &s_PDiffE_template, s_PDiff_set_defaults,
                                            zpd_setup, true);
}
// <source> <dict> PixelDifferenceDecode/filter <file>
int zPDiffD(i_ctx_t *i_ctx_p)
{
    return predictor_op<stream_PDiff_state>(i_ctx_p, &s_PDiffD_template, s_PDiff_set_defaults,
                                            zpd_setup, false);
}
// <target> <dict> PNGPredictorEncode/filter <file>
int zPNGPE(i_ctx_t *i_ctx_p)
{
    // zpp_setup does read "Predictor" here, accepting 10 to 15 and using 15 when it is absent.
    return predictor_op<stream_PNGP_state>(i_ctx_p, &s_PNGPE_template, s_PNGP_set_defaults,
                                           zpp_setup, true);
}
// <source> <dict> PNGPredictorDecode/filter <file>
int zPNGPD(i_ctx_t *i_ctx_p)
{
    return predictor_op<stream_PNGP_state>(i_ctx_p, &s_PNGPD_template, s_PNGP_set_defaults,
                                           zpp_setup, false);
}

}  // namespace

// The external linkage comes from the declaration in zfilter.h, which has to stay included for
// this const table to be visible elsewhere.
const op_def zfdecode_op_defs[] = {
    {"filterdict", nullptr},
    {"1ASCII85Encode", zA85E},
    {"1ASCII85Decode", zA85D},
    {"2CCITTFaxDecode", zCFD},
    {"1LZWDecode", zLZWD},
    {"2PixelDifferenceDecode", zPDiffD},
    {"2PixelDifferenceEncode", zPDiffE},
    {"2PNGPredictorDecode", zPNGPD},
    {"2PNGPredictorEncode", zPNGPE},
    {nullptr, nullptr},
};
