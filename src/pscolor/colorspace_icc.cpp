// The ICCBased colour-space family: [/ICCBased dict]. The dictionary's
// Alternate (a device space for N when absent) is always validated and
// installed as the level below; the profile-based space is then built over
// it, and when profiles are disabled or the profile fails the Alternate
// simply stays.
#include <cstring>

#include "color/color_space.h"
#include "pscolor/color_operators.h"
#include "pscolor/icc_builder.h"
#include "psi/idict.h"
#include "psi/ifile.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/iutil.h"

namespace {

const char *const device_names[5] = {nullptr, "DeviceGray", nullptr, "DeviceRGB", "DeviceCMYK"};

// The dictionary of [/ICCBased dict]: typecheck, rangecheck.
int icc_dict(i_ctx_t *i_ctx_p, const ref *space, ref *pdict)
{
    if (!r_is_array(space))
        qm_return_error(qm_error_typecheck);
    if (r_size(space) != 2)
        qm_return_error(qm_error_rangecheck);
    const int code = array_get(imemory, space, 1, pdict);
    if (code < 0)
        return code;
    if (!r_has_type(pdict, t_dictionary))
        qm_return_error(qm_error_typecheck);
    return 0;
}

// N: present and an integer (typecheck), from 1 to the most components a
// colour has (rangecheck).
int icc_n(const ref *pdict, int *pn)
{
    ref *pv = nullptr;
    if (dict_find_string(pdict, "N", &pv) <= 0 || !r_has_type(pv, t_integer))
        qm_return_error(qm_error_typecheck);
    if (pv->value.intval < 1 || pv->value.intval > QM_CLIENT_COLOR_MAX_COMPONENTS)
        qm_return_error(qm_error_rangecheck);
    *pn = int(pv->value.intval);
    return 0;
}

// The dictionary and its N.
int icc_dict_n(i_ctx_t *i_ctx_p, const ref *space, ref *pdict, int *pn)
{
    const int code = icc_dict(i_ctx_p, space, pdict);
    return code < 0 ? code : icc_n(pdict, pn);
}

// The device space name for N components into *r: rangecheck for other N.
int device_space_for(i_ctx_t *i_ctx_p, int n, ref *r)
{
    if (n < 0 || n > 4 || device_names[n] == nullptr)
        qm_return_error(qm_error_rangecheck);
    return names_enter_string(the_name_table(imemory), device_names[n], r);
}

// Stores into the dictionary itself: invalidaccess when it is read-only.
int put_entry(i_ctx_t *i_ctx_p, ref *pdict, const char *key, const ref *value)
{
    if (!r_has_attr(&pdict->value.pdict->values, a_write))
        qm_return_error(qm_error_invalidaccess);
    return dict_put_string(pdict, key, value, &i_ctx_p->dict_stack);
}

}  // namespace

int validateiccspace(i_ctx_t *i_ctx_p, ref *space, bool *more)
{
    *more = false;
    ref dict;
    int n = 0;
    int code = icc_dict_n(i_ctx_p, space, &dict, &n);
    if (code < 0)
        return code;
    ref *pv = nullptr;
    if (dict_find_string(&dict, "DataSource", &pv) <= 0 ||
        !(r_has_type(pv, t_file) || r_has_type(pv, t_string)))
        qm_return_error(qm_error_typecheck);
    if (const ref *range = dict_value(&dict, "Range")) {
        if (!r_is_array(range))
            qm_return_error(qm_error_typecheck);
        if (r_size(range) < unsigned(2 * n))
            qm_return_error(qm_error_rangecheck);
        for (int i = 0; i < 2 * n; ++i) {
            ref elt;
            if ((code = array_get(imemory, range, i, &elt)) < 0)
                return code;
            if (!r_is_number(&elt))
                qm_return_error(qm_error_typecheck);
        }
    }
    const ref *alt = dict_value(&dict, "Alternate");
    if (alt == nullptr) {
        // The device space for N is entered as the Alternate and validated
        // as the next level.
        ref name;
        if ((code = device_space_for(i_ctx_p, n, &name)) < 0)
            return code;
        if ((code = put_entry(i_ctx_p, &dict, "Alternate", &name)) < 0)
            return code;
        *space = name;
        *more = true;
        return 0;
    }
    ref family = *alt;
    if (r_is_array(alt)) {
        if (r_size(alt) == 0)
            qm_return_error(qm_error_rangecheck);
        if ((code = array_get(imemory, alt, 0, &family)) < 0)
            return code;
    }
    const byte *chars = nullptr;
    unsigned len = 0;
    if (r_has_type(&family, t_name)) {
        ref sref;
        names_string_ref(the_name_table(imemory), &family, &sref);
        chars = sref.value.const_bytes;
        len = r_size(&sref);
    } else if (r_is_array(alt) && r_has_type(&family, t_string)) {
        chars = family.value.const_bytes;
        len = r_size(&family);
    } else {
        qm_return_error(qm_error_typecheck);
    }
    if (len >= 7 && std::memcmp(chars, "Pattern", 7) == 0)
        qm_return_error(qm_error_typecheck);
    *space = *alt;
    *more = true;
    return 0;
}

int iccalternatespace(i_ctx_t *i_ctx_p, ref *space, ref *r, int *CIESubst)
{
    ref dict;
    int n = 0;
    int code = icc_dict_n(i_ctx_p, space, &dict, &n);
    if (code < 0)
        return code;
    // The Alternate below an ICCBased space is installed without Default
    // substitution.
    *CIESubst = 1;
    if (const ref *alt = dict_value(&dict, "Alternate")) {
        *r = *alt;
        return 0;
    }
    return device_space_for(i_ctx_p, n, r);
}

int icccomponents(i_ctx_t *i_ctx_p, ref *space, int *pn)
{
    ref dict;
    return icc_dict_n(i_ctx_p, space, &dict, pn);
}

int iccrange(i_ctx_t *i_ctx_p, ref *space, float *ptr)
{
    ref dict;
    int n = 0;
    int code = icc_dict_n(i_ctx_p, space, &dict, &n);
    if (code < 0)
        return code;
    const ref *range = dict_value(&dict, "Range");
    if (range != nullptr && r_is_array(range) && r_size(range) >= unsigned(2 * n))
        return process_float_array(imemory, range, 2 * n, ptr);
    for (int i = 0; i < n; ++i) {
        ptr[2 * i] = 0;
        ptr[2 * i + 1] = 1;
    }
    return 0;
}

// The components are the Alternate's: its level converts them.
int iccbasecolor(i_ctx_t *, ref *, int, int *stage, int *cont, int *)
{
    *stage = 0;
    *cont = 1;
    return 0;
}

int iccvalidate(i_ctx_t *, ref *, float *, int) { return 0; }

int seticcspace(i_ctx_t *i_ctx_p, ref *space, int *stage, int *cont, int CIESubst)
{
    bool nocie = false;
    int code = get_nocie(i_ctx_p, &nocie);
    if (code < 0)
        return code;
    *cont = 0;
    if (*stage == 1) {
        // The substitute scheduled at stage 0 has been installed.
        *stage = 0;
        return 0;
    }
    if (*stage != 0)
        qm_return_error(qm_error_rangecheck);
    ref dict;
    int n = 0;
    if ((code = icc_dict_n(i_ctx_p, space, &dict, &n)) < 0)
        return code;
    const ref *alt = dict_value(&dict, "Alternate");
    if (nocie) {
        if (alt != nullptr) {
            check_ostack(1);
            os_ptr op = osp;
            push(1);
            ref_assign(op, alt);
            // Called again at stage 1 once the Alternate is installed.
            *stage = 1;
            *cont = 1;
            return setcolorspace_nosubst(i_ctx_p);
        }
        return set_dev_space(i_ctx_p, n);
    }
    float range[2 * QM_CLIENT_COLOR_MAX_COMPONENTS];
    if ((code = iccrange(i_ctx_p, space, range)) < 0)
        return code;
    ref *source = nullptr;
    if (dict_find_string(&dict, "DataSource", &source) > 0 && r_has_type(source, t_string)) {
        // A string becomes a reusable stream, kept in the dictionary for
        // later installations.
        ref file;
        if ((code = make_rss(i_ctx_p, &file, source->value.const_bytes, r_size(source),
                             r_space(source), 0, r_size(source), false)) < 0)
            return code;
        if ((code = put_entry(i_ctx_p, &dict, "DataSource", &file)) < 0)
            return code;
    }
    if (dict_find_string(&dict, "DataSource", &source) > 0 && r_has_type(source, t_file)) {
        // Every installation reads the profile from its start.
        stream *s = nullptr;
        if (file_check_read(i_ctx_p, source, &s) >= 0 && s_can_seek(s))
            (void)spseek(s, 0);
    }
    check_ostack(1);
    os_ptr op = osp;
    push(1);
    ref_assign(op, &dict);
    code = seticc(i_ctx_p, n, op, range);
    if (code >= 0) {
        pop(1);
        return 0;
    }
    // The profile failed: the Alternate (or the device space for N) stands.
    if (alt != nullptr) {
        ref_assign(osp, alt);
        *stage = 1;
        *cont = 1;
        return CIESubst ? setcolorspace_nosubst(i_ctx_p) : zsetcolorspace(i_ctx_p);
    }
    pop(1);
    return set_dev_space(i_ctx_p, n);
}
