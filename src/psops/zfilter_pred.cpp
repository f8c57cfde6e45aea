// The predictor filters' parameters, and predictors stacked on data filters.
#include "psops/zfilter_pred.h"

#include <cstring>

#include "psi/idparam.h"
#include "psi/ioper.h"
#include "psops/zfilter.h"

namespace {

// v & (v - 1) clears the lowest set bit, so only a power of two leaves nothing: 8 & 7 is 0, but 6
// & 5 is 4. Zero would pass that test too, hence v > 0.
bool power_of_two(int v) { return v > 0 && (v & (v - 1)) == 0; }

// Which predictor the dictionary on top asks for, with its state filled.
struct predictor_choice {
    const stream_template *templat = nullptr;  // none
    // Points into pds or pps of this same object, so a copy of the struct would still refer to the
    // original's state.
    stream_state *st = nullptr;
    stream_PDiff_state pds;
    stream_PNGP_state pps;
};

// templat and st are set only after the parameters have been accepted, so a null templat with a
// result of 0 means that no predictor is wanted.
int predictor_setup(const ref *op, predictor_choice *pc, bool writing)
{
    if (!r_has_type(op, t_dictionary))
        return 0;
    int code = filter_check_dict_read(op);
    if (code < 0)
        return code;
    int predictor;
    // An absent key gives 1, which takes the no-predictor path below.
    if ((code = dict_int_param(op, "Predictor", 0, 15, 1, &predictor)) < 0)
        return code;
    switch (predictor) {
    case 0:
    case 1:
        return 0;
    case 2:
        std::memset(static_cast<void *>(&pc->pds), 0, sizeof(pc->pds));
        s_PDiff_set_defaults(&pc->pds.common);
        if ((code = zpd_setup(op, &pc->pds)) < 0)
            return code;
        pc->templat = writing ? &s_PDiffE_template : &s_PDiffD_template;
        pc->st = &pc->pds.common;
        return 0;
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        std::memset(static_cast<void *>(&pc->pps), 0, sizeof(pc->pps));
        s_PNGP_set_defaults(&pc->pps.common);
        // Reads "Predictor" a second time, now to store the exact value from 10 to 15 in the
        // state.
        if ((code = zpp_setup(op, &pc->pps)) < 0)
            return code;
        pc->templat = writing ? &s_PNGPE_template : &s_PNGPD_template;
        pc->st = &pc->pps.common;
        return 0;
    // Reached by 3 to 9, which pass the 0 to 15 range check above.
    default:
        qm_return_error(qm_error_rangecheck);
    }
}

int filter_predictor(i_ctx_t *i_ctx_p, int npop, const stream_template *templat, stream_state *st,
                     bool writing)
{
    os_ptr op = osp;
    predictor_choice pc;
    // The dictionary lies just below the npop parameters, so with npop 0 it is the top operand
    // itself.
    int code = predictor_setup(op - npop, &pc, writing);
    if (code < 0)
        return code;
    auto make = writing ? filter_write : filter_read;
    if (pc.templat == nullptr)
        return make(i_ctx_p, npop, templat, st, 0);
    // The source or target, the dictionary and the parameters above it, put
    // back when the predictor cannot be made.
    const int nsave = npop + 2;
    ref saved[8];
    // The array limits npop to 6, and the lowest operand to be saved must not lie below the
    // stack's bottom.
    if (nsave > 8 || op - (nsave - 1) < osbot)
        qm_return_error(qm_error_stackunderflow);
    // Saved from the bottom up: saved[0] is the source or target, saved[1] the dictionary, then
    // the parameters. With npop 0 these are op[-1] and op[0].
    for (int i = 0; i < nsave; ++i)
        saved[i] = op[i - (nsave - 1)];
    code = make(i_ctx_p, npop, templat, st, 0);
    // Nothing has to be restored here, since a failing filter_read or filter_write leaves its
    // operands in place.
    if (code < 0)
        return code;
    // The data filter's file is on top; the dictionary goes back above it.
    op = osp;
    // The first call replaced at least two operands with one file, so this slot was in use before
    // and is free now.
    op[1] = saved[1];
    osp = op + 1;
    // The data filter's file is the source or target of this second filter. On reading, the
    // predictor works on decoded data; on writing, data passes through the predictor before it is
    // encoded.
    code = make(i_ctx_p, 0, pc.templat, pc.st, 0);
    if (code < 0) {
        // The failed call left the file and the dictionary, so osp - 1 is the slot that first held
        // the source or target. Writing saved from there upward rebuilds the operands as the
        // caller had them.
        op = osp - 1;
        for (int i = 0; i < nsave; ++i)
            op[i] = saved[i];
        osp = op + (nsave - 1);
        return code;
    }
    // The data filter is closed and freed with the predictor filter.
    filter_mark_strm_temp(osp, 2);
    return 0;
}

}  // namespace

int zpd_setup(const ref *pdict, stream_PDiff_state *ppds)
{
    int code = filter_check_dict_read(pdict);
    if (code < 0)
        return code;
    int bpc;
    if ((code = dict_int_param(pdict, "Colors", 1, 60, 1, &ppds->Colors)) < 0 ||
        (code = dict_int_param(pdict, "BitsPerComponent", 1, 16, 8, &bpc)) < 0 ||
        (code = dict_int_param(pdict, "Columns", 1, INT32_MAX, 1, &ppds->Columns)) < 0)
        return code;
    // The range check alone would let through values such as 3 or 12; this leaves 1, 2, 4, 8 and
    // 16. The state's field is written only after the test.
    if (!power_of_two(bpc))
        qm_return_error(qm_error_rangecheck);
    ppds->BitsPerComponent = bpc;
    return 0;
}

int zpp_setup(const ref *pdict, stream_PNGP_state *ppps)
{
    int code = filter_check_dict_read(pdict);
    if (code < 0)
        return code;
    int bpc;
    // Columns is unsigned here and may reach UINT32_MAX, while zpd_setup stops at INT32_MAX;
    // Colors goes to 256 instead of 60.
    if ((code = dict_int_param(pdict, "Colors", 1, 256, 1, &ppps->Colors)) < 0 ||
        (code = dict_int_param(pdict, "BitsPerComponent", 1, 16, 8, &bpc)) < 0 ||
        (code = dict_uint_param(pdict, "Columns", 1, UINT32_MAX, 1, &ppps->Columns)) < 0 ||
        (code = dict_int_param(pdict, "Predictor", 10, 15, 15, &ppps->Predictor)) < 0)
        return code;
    if (!power_of_two(bpc))
        qm_return_error(qm_error_rangecheck);
    ppps->BitsPerComponent = bpc;
    return 0;
}

int filter_read_predictor(i_ctx_t *i_ctx_p, int npop, const stream_template *templat,
                          stream_state *st)
{
    return filter_predictor(i_ctx_p, npop, templat, st, false);
}

int filter_write_predictor(i_ctx_t *i_ctx_p, int npop, const stream_template *templat,
                           stream_state *st)
{
    return filter_predictor(i_ctx_p, npop, templat, st, true);
}
