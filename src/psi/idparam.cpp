// Dictionary parameter readers.
#include "psi/idparam.h"

#include <cmath>
#include <cstring>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/matrix.h"
#include "psi/icontext.h"
#include "psi/idict.h"
#include "psi/iname.h"
#include "psi/iutil.h"
#include "psi/ivm.h"

namespace {

// The value of a key, or null when the dictionary or the key is absent.
const ref *lookup(const ref *pdict, const char *kstr)
{
    ref *pv = nullptr;
    // A negative result from the find, such as undefined for a name that is not known at all, is
    // folded into "absent" along with 0, so the readers below never report look-up errors. The
    // pointer returned is the value slot inside the dictionary, not a copy.
    if (pdict == nullptr || dict_find_string(pdict, kstr, &pv) <= 0)
        return nullptr;
    return pv;
}

// NaN fails both comparisons and is refused. The bounds are tested before the callers cast to int,
// because converting an out-of-range floating value to int is undefined in C++.
bool is_integral_in(double v, double lo, double hi)
{
    return v >= lo && v <= hi && std::floor(v) == v;
}

// Shared body of the two int readers. Returns 0 when the key was read, 1 when the default was used
// and 2 for an accepted null. With a range of 0 to 10, a real 3.0 gives 3, while 3.5 and 11 both
// give rangecheck.
int int_or_null_param(const ref *pdict, const char *kstr, int minval, int maxval, int defaultval,
                      int *pvalue, bool allow_null)
{
    const ref *pv = lookup(pdict, kstr);
    int value;
    if (pv == nullptr) {
        // A default outside the range makes the key mandatory: with minval 1, maxval 10 and
        // defaultval 0, a missing key gives undefined instead of a value.
        if (defaultval < minval || defaultval > maxval)
            qm_return_error(qm_error_undefined);
        *pvalue = defaultval;
        return 1;
    }
    switch (r_type(pv)) {
    case t_integer:
        value = pv->value.intval;
        break;
    case t_real:
        if (!is_integral_in(pv->value.realval, minval, maxval))
            qm_return_error(qm_error_rangecheck);
        value = static_cast<int>(pv->value.realval);
        break;
    case t_null:
        // *pvalue is left untouched here, so a caller that allows null must test for 2 before
        // using it.
        if (allow_null)
            return 2;
        qm_return_error(qm_error_typecheck);
    default:
        qm_return_error(qm_error_typecheck);
    }
    // Reals were already held to the range above; this test is the one that bounds integers.
    if (value < minval || value > maxval)
        qm_return_error(qm_error_rangecheck);
    *pvalue = value;
    return 0;
}

// The UID entries of a language level 2 context: the context's language level.
bool level2_enabled(const qm_context_state_t *i_ctx_p)
{
    // Without a context the level counts as below 2, so dict_uid_param then ignores XUID and looks
    // only at UniqueID.
    return i_ctx_p != nullptr && i_ctx_p->language_level >= 2;
}

}  // namespace

int dict_bool_param(const ref *pdict, const char *kstr, bool defaultval, bool *pvalue)
{
    const ref *pv = lookup(pdict, kstr);
    if (pv == nullptr) {
        *pvalue = defaultval;
        return 1;
    }
    // There is no conversion from numbers: an integer 1 is a typecheck, not true.
    if (!r_has_type(pv, t_boolean))
        qm_return_error(qm_error_typecheck);
    *pvalue = pv->value.boolval != 0;
    return 0;
}

int dict_int_null_param(const ref *pdict, const char *kstr, int minval, int maxval, int defaultval,
                        int *pvalue)
{
    return int_or_null_param(pdict, kstr, minval, maxval, defaultval, pvalue, true);
}

int dict_int_param(const ref *pdict, const char *kstr, int minval, int maxval, int defaultval,
                   int *pvalue)
{
    return int_or_null_param(pdict, kstr, minval, maxval, defaultval, pvalue, false);
}

// Unlike the int readers, this one takes no reals, not even integral ones. An out-of-range default
// makes the key mandatory in the same way.
int dict_uint_param(const ref *pdict, const char *kstr, unsigned minval, unsigned maxval,
                    unsigned defaultval, unsigned *pvalue)
{
    const ref *pv = lookup(pdict, kstr);
    if (pv == nullptr) {
        if (defaultval < minval || defaultval > maxval)
            qm_return_error(qm_error_undefined);
        *pvalue = defaultval;
        return 1;
    }
    if (!r_has_type(pv, t_integer))
        qm_return_error(qm_error_typecheck);
    // Must come before the cast: -1 would turn into 4294967295 and could pass a large maxval.
    if (pv->value.intval < 0)
        qm_return_error(qm_error_rangecheck);
    const unsigned value = static_cast<unsigned>(pv->value.intval);
    if (value < minval || value > maxval)
        qm_return_error(qm_error_rangecheck);
    *pvalue = value;
    return 0;
}

int dict_float_param(const ref *pdict, const char *kstr, float defaultval, float *pvalue)
{
    const ref *pv = lookup(pdict, kstr);
    if (pv == nullptr) {
        *pvalue = defaultval;
        return 1;
    }
    switch (r_type(pv)) {
    // Integers are accepted and rounded to float precision, so 16777217 is stored as 16777216.
    case t_integer:
        *pvalue = static_cast<float>(pv->value.intval);
        return 0;
    case t_real:
        *pvalue = pv->value.realval;
        return 0;
    default:
        qm_return_error(qm_error_typecheck);
    }
}

// Returns the number of elements stored. An absent key gives 0, the same as an empty array when
// under_error is 0. On an error part-way through, the elements already converted remain in ivec.
int dict_int_array_check_param(const qm_memory_t *mem, const ref *pdict, const char *kstr,
                               unsigned maxlen, int *ivec, int under_error, int over_error)
{
    const ref *pv = lookup(pdict, kstr);
    if (pv == nullptr)
        return 0;
    if (!r_is_array(pv))
        qm_return_error(qm_error_typecheck);
    const unsigned size = r_size(pv);
    // Checked before the loop, since ivec has room for only maxlen elements.
    if (size > maxlen)
        return qm_error_here(over_error);
    for (unsigned i = 0; i < size; ++i) {
        // Elements are fetched through array_get rather than by indexing refs, because r_is_array
        // may admit arrays that are not stored as plain refs.
        ref elt;
        int code = array_get(mem, pv, i, &elt);
        if (code < 0)
            return code;
        switch (r_type(&elt)) {
        case t_integer:
            ivec[i] = elt.value.intval;
            break;
        case t_real:
            if (!is_integral_in(elt.value.realval, -2147483648.0, 2147483647.0))
                qm_return_error(qm_error_rangecheck);
            ivec[i] = static_cast<int>(elt.value.realval);
            break;
        default:
            qm_return_error(qm_error_typecheck);
        }
    }
    // Only a negative under_error demands the full length; 0 lets shorter arrays through. The
    // elements have been stored by this point.
    if (under_error < 0 && size < maxlen)
        return qm_error_here(under_error);
    return static_cast<int>(size);
}

int dict_int_array_param(const qm_memory_t *mem, const ref *pdict, const char *kstr,
                         unsigned maxlen, int *ivec)
{
    return dict_int_array_check_param(mem, pdict, kstr, maxlen, ivec, 0, qm_error_limitcheck);
}

// Exact-length form: with len 4, an array of 3 or 5 elements is a rangecheck, one of 4 returns 4,
// and an absent key still returns 0.
int dict_ints_param(const qm_memory_t *mem, const ref *pdict, const char *kstr, unsigned len,
                    int *ivec)
{
    return dict_int_array_check_param(mem, pdict, kstr, len, ivec, qm_error_rangecheck,
                                      qm_error_rangecheck);
}

int dict_float_array_check_param(const qm_memory_t *mem, const ref *pdict, const char *kstr,
                                 unsigned maxlen, float *fvec, const float *defaultvec,
                                 int under_error, int over_error)
{
    const ref *pv = lookup(pdict, kstr);
    if (pv == nullptr) {
        if (defaultvec == nullptr)
            return 0;
        // The default must supply maxlen floats, as that many are copied and reported. Without a
        // default, fvec stays unchanged and the result is 0.
        std::memcpy(fvec, defaultvec, maxlen * sizeof(float));
        return static_cast<int>(maxlen);
    }
    if (!r_is_array(pv))
        qm_return_error(qm_error_typecheck);
    const unsigned size = r_size(pv);
    if (size > maxlen)
        return qm_error_here(over_error);
    int code = process_float_array(mem, pv, static_cast<int>(size), fvec);
    if (code < 0)
        return code;
    if (under_error < 0 && size < maxlen)
        return qm_error_here(under_error);
    return static_cast<int>(size);
}

int dict_float_array_param(const qm_memory_t *mem, const ref *pdict, const char *kstr,
                           unsigned maxlen, float *fvec, const float *defaultvec)
{
    return dict_float_array_check_param(mem, pdict, kstr, maxlen, fvec, defaultvec, 0,
                                        qm_error_limitcheck);
}

int dict_floats_param(const qm_memory_t *mem, const ref *pdict, const char *kstr, unsigned len,
                      float *fvec, const float *defaultvec)
{
    return dict_float_array_check_param(mem, pdict, kstr, len, fvec, defaultvec,
                                        qm_error_rangecheck, qm_error_rangecheck);
}

int dict_proc_param(const ref *pdict, const char *kstr, ref *pproc, bool defaultval)
{
    const ref *pv = lookup(pdict, kstr);
    if (pv == nullptr) {
        // Both cases return 1. The default is an empty executable array, which does nothing when
        // run; otherwise the invalid type marks that there is no procedure.
        if (defaultval)
            make_tasv(pproc, t_array, a_executable | a_readonly, 0);  // attribute word 0x04e0
        else
            make_t(pproc, t_invalid);
        return 1;
    }
    if (!r_is_proc(pv) || !r_has_attr(pv, a_execute))
        return check_proc_failed(pv);
    ref_assign(pproc, pv);
    return 0;
}

int dict_matrix_param(const qm_memory_t *mem, const ref *pdict, const char *kstr, qm_matrix *pmat)
{
    const ref *pv = lookup(pdict, kstr);
    // There is no default matrix: an absent key is an error here, not a result of 1.
    if (pv == nullptr)
        qm_return_error(qm_error_typecheck);
    return read_matrix(mem, pv, pmat);
}

// Returns 1 for an XUID, 0 for a UniqueID, and defaultval when neither is given; defaultval is a
// return code, not an identifier. XUID wins when both are present.
int dict_uid_param(const ref *pdict, qm_uid *puid, int defaultval, qm_memory_t *mem,
                   const qm_context_state_t *i_ctx_p)
{
    // Reset first, so that errors and the defaultval returns leave puid without an identifier or a
    // dangling array.
    puid->id = no_UniqueID;
    puid->xvalues = nullptr;
    if (pdict == nullptr)
        return defaultval;
    const ref *pv;
    if (level2_enabled(i_ctx_p) && (pv = lookup(pdict, "XUID")) != nullptr) {
        if (!r_has_type(pv, t_array))
            qm_return_error(qm_error_typecheck);
        const unsigned size = r_size(pv);
        if (size == 0)
            qm_return_error(qm_error_rangecheck);
        auto *values = reinterpret_cast<uint32_t *>(
            qm_alloc_byte_array(mem, size, sizeof(uint32_t), "get XUID"));
        if (values == nullptr)
            qm_return_error(qm_error_VMerror);
        for (unsigned i = 0; i < size; ++i) {
            const ref *elt = pv->value.refs + i;
            if (!r_has_type(elt, t_integer)) {
                qm_free_object(mem, values, "get XUID");
                qm_return_error(qm_error_typecheck);
            }
            values[i] = static_cast<uint32_t>(elt->value.intval);
        }
        // The negated length marks an XUID and records its size: three elements give id -3. The
        // array from mem now belongs to puid.
        puid->id = -static_cast<long>(size);
        puid->xvalues = values;
        return 1;
    }
    pv = lookup(pdict, "UniqueID");
    if (pv == nullptr)
        return defaultval;
    if (!r_has_type(pv, t_integer))
        qm_return_error(qm_error_typecheck);
    if (pv->value.intval < 0 || pv->value.intval > 0xffffff)
        qm_return_error(qm_error_rangecheck);
    // Zero is treated like a missing UniqueID, so accepted values run from 1 to 16777215.
    if (pv->value.intval == 0)
        return defaultval;
    puid->id = pv->value.intval;
    return 0;
}

int dict_check_uid_param(const ref *pdict, const qm_uid *puid)
{
    // The sign of id selects the key to compare, following dict_uid_param. The length must match
    // before the elements are compared, which keeps the index within xvalues.
    if (puid->id < 0) {
        const ref *pv = lookup(pdict, "XUID");
        if (pv == nullptr || !r_has_type(pv, t_array) || static_cast<long>(r_size(pv)) != -puid->id)
            return 0;
        for (unsigned i = 0; i < r_size(pv); ++i) {
            const ref *elt = pv->value.refs + i;
            // The same cast as when the values were stored, so a negative element compares equal
            // to its stored form.
            if (!r_has_type(elt, t_integer) ||
                static_cast<uint32_t>(elt->value.intval) != puid->xvalues[i])
                return 0;
        }
        return 1;
    }
    const ref *pv = lookup(pdict, "UniqueID");
    return pv != nullptr && r_has_type(pv, t_integer) && pv->value.intval == puid->id ? 1 : 0;
}

// Builds a two-element read-only array of key name and value, and stores it as errorinfo in the
// $error dictionary. Name and allocation errors are returned as they are.
int errorinfo_put_pair_in(ref *psystemdict, qm_memory_t *local_mem, dict_stack_t *pds,
                          const char *key, unsigned len, const ref *pvalue)
{
    ref pair, kname;
    int code =
        names_ref(the_name_table(local_mem), reinterpret_cast<const byte *>(key), len, &kname, 0);
    if (code < 0)
        return code;
    code = qm_alloc_ref_array(local_mem, &pair, a_readonly, 2, "qm_errorinfo_put_pair");
    if (code < 0)
        return code;
    ref_assign_new_in(local_mem, pair.value.refs, &kname);
    ref_assign_new_in(local_mem, pair.value.refs + 1, pvalue);
    ref *perror;
    // The order matters: perror is set only once the find succeeds, and its type is checked before
    // the put. Failure of any of the three becomes Fatal, hiding the code of the put.
    if (dict_find_string(psystemdict, "$error", &perror) <= 0 ||
        !r_has_type(perror, t_dictionary) || dict_put_string(perror, "errorinfo", &pair, pds) < 0)
        qm_return_error(qm_error_Fatal);
    return 0;
}
