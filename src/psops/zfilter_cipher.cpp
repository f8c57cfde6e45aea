// The filterdict operators of the cipher filters: ArcfourDecode and
// ArcfourEncode (RC4), and AESDecode (AES-CBC with the vector in front).
#include <cstring>

#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/ioper.h"
#include "psops/zfilter.h"
#include "stream/filter_aes.h"
#include "stream/filter_rc4.h"

namespace {

// The "Key" string of a readable dictionary on top: typecheck or
// invalidaccess for the dictionary, rangecheck when absent, typecheck when
// not a string, invalidaccess when the string cannot be read.
int cipher_key(const ref *op, const ref **pkey)
{
    int code = filter_check_dict_read(op);
    if (code < 0)
        return code;
    ref *sop = nullptr;
    if (dict_find_string(op, "Key", &sop) <= 0)
        qm_return_error(qm_error_rangecheck);
    if (!r_has_type(sop, t_string))
        return check_type_failed(sop);
    if (!r_has_attr(sop, a_read))
        qm_return_error(qm_error_invalidaccess);
    *pkey = sop;
    return 0;
}

int arcfour(i_ctx_t *i_ctx_p, bool writing)
{
    os_ptr op = osp;
    const ref *key = nullptr;
    int code = cipher_key(op, &key);
    if (code < 0)
        return code;
    stream_arcfour_state state;
    std::memset(static_cast<void *>(&state), 0, sizeof(state));
    code = s_arcfour_set_key(&state, key->value.const_bytes, int(r_size(key)));
    if (code < 0)
        return code;
    return writing ? filter_write(i_ctx_p, 0, &s_arcfour_template, &state.common, 0)
                   : filter_read(i_ctx_p, 0, &s_arcfour_template, &state.common, 0);
}

// <source> <dict> ArcfourDecode/filter <file>
int z_arcfour_d(i_ctx_t *i_ctx_p) { return arcfour(i_ctx_p, false); }
// <target> <dict> ArcfourEncode/filter <file>
int z_arcfour_e(i_ctx_t *i_ctx_p) { return arcfour(i_ctx_p, true); }

// <source> <dict> AESDecode/filter <file>
int z_aes_d(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    const ref *key = nullptr;
    int code = cipher_key(op, &key);
    if (code < 0)
        return code;
    stream_aes_state state;
    std::memset(static_cast<void *>(&state), 0, sizeof(state));
    code = s_aes_set_key(&state, key->value.const_bytes, int(r_size(key)));
    if (code < 0)
        return code;
    bool padding = true;
    if (dict_bool_param(op, "Padding", true, &padding) < 0)
        qm_return_error(qm_error_rangecheck);
    s_aes_set_padding(&state, padding ? 1 : 0);
    return filter_read(i_ctx_p, 0, &s_aes_template, &state.common, 0);
}

}  // namespace

extern const op_def zfarc4_op_defs[] = {
    {"filterdict", nullptr},
    {"2ArcfourDecode", z_arcfour_d},
    {"2ArcfourEncode", z_arcfour_e},
    {nullptr, nullptr},
};

extern const op_def zfaes_op_defs[] = {
    {"filterdict", nullptr},
    {"2AESDecode", z_aes_d},
    {nullptr, nullptr},
};
