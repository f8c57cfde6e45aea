// Passwords: reading them from parameter lists and keeping them in
// dictionaries as strings without access.
#include <cstdio>
#include <cstring>

#include "base/errors.h"
#include "base/param_list.h"
#include "psi/idict.h"
#include "psops/zusparam.h"

int param_read_password(qm_param_list *plist, const char *kstr, qm_password *ppass)
{
    qm_param_string ps;
    int code = param_read_string(plist, kstr, &ps);
    switch (code) {
    case 0:
        if (ps.size > max_password)
            qm_return_error(qm_error_limitcheck);
        ppass->size = ps.size;
        if (ps.size > 0)
            std::memcpy(ppass->data, ps.data, ps.size);
        return 0;
    case 1:
        return 1;
    default:
        if (code != qm_error_typecheck)
            return code;
    }
    // A number stands for its decimal text.
    long ipass = 0;
    code = param_read_long(plist, kstr, &ipass);
    if (code != 0)
        return code;
    char text[max_password + 1];
    const int n = std::snprintf(text, sizeof(text), "%ld", ipass);
    ppass->size = unsigned(n);
    std::memcpy(ppass->data, text, ppass->size);
    return 0;
}

int param_write_password(qm_param_list *plist, const char *kstr, const qm_password *ppass)
{
    if (ppass->size > max_password)
        qm_return_error(qm_error_limitcheck);
    qm_param_string ps;
    ps.data = ppass->data;
    ps.size = ppass->size;
    ps.persistent = false;
    return param_write_string(plist, kstr, &ps);
}

int param_check_password(qm_param_list *plist, const qm_password *ppass)
{
    if (ppass->size == 0)
        return 0;
    qm_password pass;
    const int code = param_read_password(plist, "Password", &pass);
    if (code != 0)
        return code;
    if (pass.size != ppass->size || std::memcmp(pass.data, ppass->data, pass.size) != 0)
        return 1;
    return 0;
}

int dict_find_password(ref **ppvalue, const ref *pdref, const char *kstr)
{
    ref *pvalue = nullptr;
    if (dict_find_string(pdref, kstr, &pvalue) <= 0)
        qm_return_error(qm_error_undefined);
    if (!r_has_type(pvalue, t_string) || r_has_attr(pvalue, a_read) || r_size(pvalue) == 0 ||
        pvalue->value.const_bytes[0] >= r_size(pvalue))
        qm_return_error(qm_error_rangecheck);
    *ppvalue = pvalue;
    return 0;
}

int dict_read_password(qm_password *ppass, const ref *pdref, const char *kstr)
{
    ref *pvalue = nullptr;
    int code = dict_find_password(&pvalue, pdref, kstr);
    if (code < 0)
        return code;
    const unsigned size = pvalue->value.const_bytes[0];
    if (size > max_password)
        qm_return_error(qm_error_rangecheck);
    ppass->size = size;
    if (size > 0)
        std::memcpy(ppass->data, pvalue->value.const_bytes + 1, size);
    return 0;
}

int dict_write_password(const qm_password *ppass, ref *pdref, const char *kstr, bool change_allowed)
{
    ref *pvalue = nullptr;
    int code = dict_find_password(&pvalue, pdref, kstr);
    if (code < 0)
        return code;
    if (ppass->size >= r_size(pvalue))
        qm_return_error(qm_error_rangecheck);
    byte *bytes = pvalue->value.bytes;
    if (!change_allowed &&
        (bytes[0] != ppass->size || std::memcmp(bytes + 1, ppass->data, ppass->size) != 0))
        qm_return_error(qm_error_invalidaccess);
    bytes[0] = byte(ppass->size);
    if (ppass->size > 0)
        std::memcpy(bytes + 1, ppass->data, ppass->size);
    return 0;
}
