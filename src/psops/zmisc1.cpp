// The Type 1 cipher from PostScript: .type1encrypt and .type1decrypt over
// strings, and the eexecEncode and eexecDecode filters.
#include <cstring>

#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/ioper.h"
#include "psops/zfile.h"
#include "psops/zfilter.h"
#include "stream/filter_eexec.h"
#include "stream/filter_pfbd.h"

namespace {

// A string operand with the given access: typecheck, invalidaccess.
int check_string_access(const ref *op, unsigned access)
{
    if (!r_has_type(op, t_string))
        return check_type_failed(op);
    if (!r_has_attr(op, access))
        qm_return_error(qm_error_invalidaccess);
    return 0;
}

// A cipher state or seed: an integer of 0 to 65535.
int crypt_state_param(const ref *op, std::uint16_t *pstate)
{
    if (!r_has_type(op, t_integer))
        return check_type_failed(op);
    if (op->value.intval < 0 || op->value.intval > 0xffff)
        qm_return_error(qm_error_rangecheck);
    *pstate = std::uint16_t(op->value.intval);
    return 0;
}

// <state> <from_string> <to_string> .type1encrypt <new_state> <substring>
// <state> <from_string> <to_string> .type1decrypt <new_state> <substring>
int type1crypt(i_ctx_t *i_ctx_p, int (*proc)(byte *, const byte *, uint, std::uint16_t *))
{
    os_ptr op = osp;
    check_op(3);
    std::uint16_t state;
    int code = crypt_state_param(op - 2, &state);
    if (code < 0)
        return code;
    if ((code = check_string_access(op - 1, a_read)) < 0 ||
        (code = check_string_access(op, a_write)) < 0)
        return code;
    const uint ssize = r_size(op - 1);
    if (r_size(op) < ssize)
        qm_return_error(qm_error_rangecheck);
    proc(op->value.bytes, op[-1].value.const_bytes, ssize, &state);
    op[-2].value.intval = state;
    op[-1] = *op;
    r_set_size(op - 1, ssize);
    pop(1);
    return 0;
}

int ztype1encrypt(i_ctx_t *i_ctx_p) { return type1crypt(i_ctx_p, qm_type1_encrypt); }
int ztype1decrypt(i_ctx_t *i_ctx_p) { return type1crypt(i_ctx_p, qm_type1_decrypt); }

// <target> <seed> eexecEncode/filter <file>
// <target> <seed> <dict> eexecEncode/filter <file>
int zexE(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    int npop = 1;
    if (r_has_type(op, t_dictionary)) {
        check_op(3);
        int code = filter_check_dict_read(op);
        if (code < 0)
            return code;
        npop = 2;
    }
    stream_exE_state state;
    std::memset(static_cast<void *>(&state), 0, sizeof(state));
    int code = crypt_state_param(op - (npop - 1), &state.cstate);
    if (code < 0)
        return code;
    return filter_write(i_ctx_p, npop, &s_exE_template, &state.common, 0);
}

// <source> <seed> eexecDecode/filter <file>
// <source> <dict> eexecDecode/filter <file>
int zexD(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(2);
    stream_exD_state state;
    std::memset(static_cast<void *>(&state), 0, sizeof(state));
    s_exD_set_defaults(&state.common);
    int npop;
    if (r_has_type(op, t_dictionary)) {
        int code = filter_check_dict_read(op);
        if (code < 0)
            return code;
        int seed = 0;
        bool eexec = false;
        if ((code = dict_int_param(op, "seed", 0, 0xffff, -1, &seed)) < 0 ||
            (code = dict_int_param(op, "lenIV", 0, 0x7fffffff, 4, &state.lenIV)) < 0 ||
            (code = dict_bool_param(op, "eexec", false, &eexec)) < 0 ||
            (code = dict_bool_param(op, "keep_spaces", false, &state.keep_spaces)) < 0)
            return code;
        state.cstate = std::uint16_t(seed);
        state.binary = eexec ? -1 : 1;
        npop = 0;
    } else {
        int code = crypt_state_param(op, &state.cstate);
        if (code < 0)
            return code;
        state.binary = 1;
        npop = 1;
    }
    // A PFB source: a binary record is read as binary, except the part that
    // the PFB filter has already turned into hexadecimal.
    const ref *sop = op - 1;
    if (r_has_type(sop, t_file)) {
        stream *s = file_read_stream(sop);
        if (s != nullptr && s->state != nullptr && s->state->templat == &s_PFBD_template) {
            stream_PFBD_state *pss = s_state_as<stream_PFBD_state>(s->state);
            state.pfb_source = true;
            if (pss->record_type == 2) {
                if (pss->binary_to_hex && sbufavailable(s) > 0) {
                    state.binary = 0;
                    state.hex_left = long(sbufavailable(s));
                } else {
                    state.binary = 1;
                }
                pss->binary_to_hex = false;
            }
        }
    }
    return filter_read(i_ctx_p, npop, &s_exD_template, &state.common, 0);
}

}  // namespace

extern const op_def zmisc1_op_defs[] = {
    {"3.type1encrypt", ztype1encrypt},
    {"3.type1decrypt", ztype1decrypt},
    {"filterdict", nullptr},
    {"2eexecEncode", zexE},
    {"2eexecDecode", zexD},
    {nullptr, nullptr},
};
