// Charstring font dictionaries: refs, Private values and data procedures.
#include "psfont/charstring_font.h"

#include <climits>
#include <cstring>

#include "base/errors.h"
#include "font/known_encodings.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/iname.h"
#include "psi/ioper.h"
#include "psi/iutil.h"
#include "stream/filter_eexec.h"

namespace {

// The largest zone height of a blue array, at least h.
float zone_height(float h, int count, const float *values)
{
    // Values are taken in bottom and top pairs, so an unpaired last value is ignored and a count
    // of 0 returns h unchanged. With h = 1, the values -15, 0, 450, 470 give heights 15 and 20,
    // and 20 is returned.
    for (int i = 0; i + 1 < count; i += 2) {
        const float zh = values[i + 1] - values[i];
        if (zh > h)
            h = zh;
    }
    return h;
}

// A blue or stem array of at most maxlen numbers: limitcheck when longer.
int float_array(const qm_memory_t *mem, const ref *pdict, const char *key, unsigned maxlen,
                float *values, int *pcount)
{
    int code = dict_float_array_param(mem, pdict, key, maxlen, values, nullptr);
    // A result of zero or more is the number of elements read. It moves to *pcount and 0 is
    // returned, so callers can chain calls and test only for negative codes.
    if (code < 0)
        return code;
    *pcount = code;
    return 0;
}

// The name form of {pop 0 0 setcharwidth}.
bool is_name(const qm_memory_t *mem, const ref *r, const char *text)
{
    if (!r_has_type(r, t_name))
        return false;
    ref sref;
    names_string_ref(the_name_table(mem), r, &sref);
    // The lengths are compared first: a longer name that merely starts with text does not match,
    // and memcmp stays within both strings.
    const size_t len = std::strlen(text);
    return r_size(&sref) == len && std::memcmp(sref.value.const_bytes, text, len) == 0;
}

bool is_notdef_proc(const qm_memory_t *mem, const ref *pcs)
{
    if (!r_is_array(pcs) || r_size(pcs) != 4)
        return false;
    ref elts[4];
    for (long i = 0; i < 4; ++i)
        if (array_get(mem, pcs, i, &elts[i]) < 0)
            return false;
    return is_name(mem, &elts[0], "pop") && r_has_type(&elts[1], t_integer) &&
           elts[1].value.intval == 0 && r_has_type(&elts[2], t_integer) &&
           elts[2].value.intval == 0 && is_name(mem, &elts[3], "setcharwidth");
}

}  // namespace

int charstring_font_get_refs(const ref *op, charstring_font_refs_t *pfr)
{
    if (!r_has_type(op, t_dictionary))
        return check_type_failed(op);
    // The defaults set below point at this member of *pfr itself, so a plain copy of the structure
    // would still refer to the original's empty array.
    make_array(&pfr->no_subrs, a_readonly, 0, nullptr);
    ref *pprivate = nullptr;
    if (dict_find_string(op, "Private", &pprivate) <= 0 || !r_has_type(pprivate, t_dictionary))
        qm_return_error(qm_error_invalidfont);
    pfr->Private = pprivate;
    pfr->OtherSubrs = &pfr->no_subrs;
    pfr->Subrs = &pfr->no_subrs;
    pfr->GlobalSubrs = &pfr->no_subrs;
    ref *p = nullptr;
    // Only a positive lookup result counts as found. Anything else keeps the empty array, whereas
    // the same result for Private is an error.
    if (dict_find_string(pprivate, "OtherSubrs", &p) > 0) {
        if (!r_is_array(p))
            qm_return_error(qm_error_typecheck);
        pfr->OtherSubrs = p;
    }
    if (dict_find_string(pprivate, "Subrs", &p) > 0) {
        if (!r_is_array(p))
            qm_return_error(qm_error_typecheck);
        pfr->Subrs = p;
    }
    return 0;
}

int charstring_font_params(const qm_memory_t *mem, const ref *op, const charstring_font_refs_t *pfr,
                           qm_type1_data *pdata1)
{
    const ref *pprivate = pfr->Private;
    int code;
    // These locals supply the font type's defaults and receive the values read. They are stored in
    // pdata1 only after every read has succeeded, while the other fields are written as the reads
    // proceed and may be partly updated on failure.
    int lenIV = pdata1->lenIV;
    unsigned bias = pdata1->subroutineNumberBias;
    int language_group = 0;
    if ((code = dict_int_param(pprivate, "lenIV", -1, 255, lenIV, &lenIV)) < 0 ||
        (code = dict_uint_param(pprivate, "subroutineNumberBias", 0, UINT_MAX, bias, &bias)) < 0 ||
        (code = dict_int_param(pprivate, "BlueFuzz", 0, 1999, 1, &pdata1->BlueFuzz)) < 0 ||
        (code = dict_float_param(pprivate, "BlueScale", 0.039625f, &pdata1->BlueScale)) < 0 ||
        (code = dict_float_param(pprivate, "BlueShift", 7, &pdata1->BlueShift)) < 0 ||
        (code = float_array(mem, pprivate, "BlueValues", 14, pdata1->BlueValues.values,
                            &pdata1->BlueValues.count)) < 0 ||
        (code = dict_float_param(pprivate, "ExpansionFactor", 0.06f, &pdata1->ExpansionFactor)) <
            0 ||
        (code = float_array(mem, pprivate, "FamilyBlues", 14, pdata1->FamilyBlues.values,
                            &pdata1->FamilyBlues.count)) < 0 ||
        (code = float_array(mem, pprivate, "FamilyOtherBlues", 10, pdata1->FamilyOtherBlues.values,
                            &pdata1->FamilyOtherBlues.count)) < 0 ||
        (code = dict_bool_param(pprivate, "ForceBold", false, &pdata1->ForceBold)) < 0 ||
        (code = dict_int_param(pprivate, "LanguageGroup", INT_MIN, INT_MAX, 0, &language_group)) <
            0 ||
        (code = float_array(mem, pprivate, "OtherBlues", 10, pdata1->OtherBlues.values,
                            &pdata1->OtherBlues.count)) < 0 ||
        (code = dict_bool_param(pprivate, "RndStemUp", true, &pdata1->RndStemUp)) < 0)
        return code;
    // The standard widths hold one value; more is a rangecheck.
    if ((code = dict_float_array_check_param(mem, pprivate, "StdHW", 1, pdata1->StdHW.values,
                                             nullptr, 0, qm_error_rangecheck)) < 0)
        return code;
    pdata1->StdHW.count = code;
    if ((code = dict_float_array_check_param(mem, pprivate, "StdVW", 1, pdata1->StdVW.values,
                                             nullptr, 0, qm_error_rangecheck)) < 0)
        return code;
    pdata1->StdVW.count = code;
    // The WeightVector count stored here also fixes the array length that .setweightvector accepts
    // later.
    if ((code = float_array(mem, pprivate, "StemSnapH", 12, pdata1->StemSnapH.values,
                            &pdata1->StemSnapH.count)) < 0 ||
        (code = float_array(mem, pprivate, "StemSnapV", 12, pdata1->StemSnapV.values,
                            &pdata1->StemSnapV.count)) < 0 ||
        (code = float_array(mem, op, "WeightVector", 16, pdata1->WeightVector.values,
                            &pdata1->WeightVector.count)) < 0)
        return code;
    pdata1->lenIV = lenIV;
    pdata1->subroutineNumberBias = bias;
    // Groups above 1 are treated as group 0; other values are stored unchanged.
    pdata1->LanguageGroup = language_group > 1 ? 0 : language_group;
    // No zone may be taller than 1 / BlueScale.
    float h = 1;
    // The running maximum passes through all four arrays, so the order does not matter. Starting
    // at 1 keeps the divisor below nonzero. If the tallest zone is 30 and BlueScale is 0.039625,
    // the product is 1.18875 and BlueScale becomes 1/30; at height 25 the product is 0.990625 and
    // it stays.
    h = zone_height(h, pdata1->BlueValues.count, pdata1->BlueValues.values);
    h = zone_height(h, pdata1->OtherBlues.count, pdata1->OtherBlues.values);
    h = zone_height(h, pdata1->FamilyBlues.count, pdata1->FamilyBlues.values);
    h = zone_height(h, pdata1->FamilyOtherBlues.count, pdata1->FamilyOtherBlues.values);
    if (h * pdata1->BlueScale > 1.0f)
        pdata1->BlueScale = 1.0f / h;
    return 0;
}

int charstring_subr_data(const qm_memory_t *mem, const ref *psubrs, int index, qm_glyph_data_t *pgd)
{
    ref subr;
    int code = array_get(mem, psubrs, index, &subr);
    if (code < 0)
        return code;
    if (!r_has_type(&subr, t_string))
        qm_return_error(qm_error_typecheck);
    // The glyph data refers to the string's own bytes and gets no owning font, so the string must
    // outlive its use.
    qm_glyph_data_from_string(pgd, subr.value.const_bytes, r_size(&subr), nullptr);
    return 0;
}

int charstring_make_notdef(qm_glyph_data_t *pgd, qm_font_type1 *pfont)
{
    const int lenIV = pfont->data.lenIV;
    // A negative lenIV means no lead bytes and no encryption. For lenIV 4 the string has 8 bytes,
    // four zeros and then the four charstring bytes; for -1 it has just the last four.
    const uint len = uint(lenIV < 0 ? 0 : lenIV) + 4;
    byte *chars = qm_alloc_string(pfont->memory, len, "charstring_make_notdef");
    if (chars == nullptr)
        qm_return_error(qm_error_VMerror);
    std::memset(chars, 0, len);
    static const byte notdef[4] = {139, 139, 13, 14};  // 0 0 hsbw endchar
    std::memcpy(chars + len - 4, notdef, 4);
    if (lenIV >= 0) {
        // Encryption runs in place from the first lead byte, because the cipher state carries
        // through those bytes into the charstring. A lenIV of 0 adds no lead bytes but still
        // encrypts.
        std::uint16_t state = crypt_charstring_seed;
        qm_type1_encrypt(chars, chars, len, &state);
    }
    // Passing the font makes it the owner of the new string, unlike the borrowed strings
    // elsewhere.
    qm_glyph_data_from_string(pgd, chars, len, pfont);
    return 0;
}

int charstring_dict_data(qm_font_type1 *pfont, const ref *pcharstrings, const ref *pgref,
                         qm_glyph_data_t *pgd)
{
    ref *pcstr = nullptr;
    if (dict_find(pcharstrings, pgref, &pcstr) <= 0)
        qm_return_error(qm_error_undefined);
    if (r_has_type(pcstr, t_string)) {
        qm_glyph_data_from_string(pgd, pcstr->value.const_bytes, r_size(pcstr), nullptr);
        return 0;
    }
    // The test looks at the value and not at the glyph's name, so any glyph with this procedure
    // gets the empty charstring. In other font types the procedure falls through to typecheck.
    if (pfont->FontType == ft_encrypted && is_notdef_proc(pfont->memory, pcstr))
        return charstring_make_notdef(pgd, pfont);
    qm_return_error(qm_error_typecheck);
}

int charstring_seac_name(const qm_memory_t *mem, int ccode, ref *pname)
{
    // The range is tested before the conversion to qm_char, so an out-of-range code never reaches
    // the encoding lookup.
    const qm_glyph glyph = ccode < 0 || ccode > 255 ? qm_no_glyph
                                                    : qm_c_known_encode(qm_char(ccode), 0);
    qm_const_string gstr;
    // The unused codes of the encoding name .notdef: no glyph either.
    if (glyph == qm_no_glyph || qm_c_glyph_name(glyph, &gstr) < 0 ||
        (gstr.size == 7 && std::memcmp(gstr.data, ".notdef", 7) == 0))
        qm_return_error(qm_error_rangecheck);
    return names_ref(the_name_table(mem), gstr.data, gstr.size, pname, 0);
}

int z1_push(void *callback_data, const fixed *values, int count)
{
    // Without an interpreter context no PostScript OtherSubr can run.
    if (callback_data == nullptr)
        qm_return_error(qm_error_rangecheck);
    // The stack macros take no context argument, so the variable must be in scope under exactly
    // this name.
    i_ctx_t *i_ctx_p = static_cast<i_ctx_t *>(callback_data);
    os_ptr op = osp;
    push(count);
    // Fixed values carry 8 fraction bits, so 384 is pushed as 1.5. With a count of 3, values[2]
    // lies two below the top.
    for (int i = 0; i < count; ++i)
        make_real(op - i, float(values[i]) / 256);  // values[0] ends on top
    return 0;
}

int z1_pop(void *callback_data, fixed *value)
{
    if (callback_data == nullptr)
        qm_return_error(qm_error_rangecheck);
    i_ctx_t *i_ctx_p = static_cast<i_ctx_t *>(callback_data);
    os_ptr op = osp;
    check_op(1);
    double v;
    int code = real_param(op, &v);
    if (code < 0)
        return code;
    // The limits are applied before the cast, since converting an out-of-range double to an
    // integer is undefined. 1.5 gives 384, while 10000000 gives 2560000000 and becomes max_fixed.
    const double f = v * 256;
    *value = f >= 2147483647.0 ? max_fixed : f <= -2147483648.0 ? min_fixed : fixed(f);
    // The operand is removed only after a successful conversion, so a non-number stays on the
    // stack when the error is returned.
    pop(1);
    return 0;
}
