// The CIE-based colour-space families: CIEBasedA, CIEBasedABC, CIEBasedDEF
// and CIEBasedDEFG, built by the CIE builders, and CalGray, CalRGB and Lab,
// built on ICC profiles. Their dictionaries are checked key by key before
// anything is installed, and compared key by key to recognise an unchanged
// space.
#include <cstring>

#include "color/color_space.h"
#include "color/icc_profile.h"
#include "color/icc_space.h"
#include "pscolor/cie_builders.h"
#include "pscolor/color_operators.h"
#include "psi/idict.h"
#include "psi/idparam.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/iutil.h"

namespace {

// The order carries meaning. The values index cie_ncomps, family_checks and compare_keys, and the
// first four also index CIESpaces, cie_builders and range_keys. Tests such as kind <= KIND_DEFG
// separate the PostScript families from CalGray, CalRGB and Lab, and set_cal_space subtracts
// KIND_CALGRAY to choose its error texts.
enum cie_kind : int { KIND_A, KIND_ABC, KIND_DEF, KIND_DEFG, KIND_CALGRAY, KIND_CALRGB, KIND_LAB };

// CIESpaces: the PostScript CIE families in this order.
const char *const CIESpaces[4] = {"CIEBasedA", "CIEBasedABC", "CIEBasedDEF", "CIEBasedDEFG"};
constexpr int cie_ncomps[7] = {1, 3, 3, 4, 1, 3, 3};

// ---- Key checks -------------------------------------------------------------------

enum check_kind : int { WHITE, NUMS, RANGE, PROC, PROCS, GAMMA1, GAMMA3, TABLE_DEF, TABLE_DEFG };
// One dictionary key and the test its value must pass. check_key uses count for NUMS, RANGE and
// PROCS as the exact array length; the other kinds have their size built in, and a Table takes it
// from its own dimensions, hence the 0 there.
struct key_check {
    const char *key;
    check_kind kind;
    int count;
};

// Leaves *v untouched when the object is not a number, so a caller must test the result before
// using the value.
bool get_float(const ref *r, float *v)
{
    double d = 0;
    if (!number_value(r, &d))
        return false;
    *v = float(d);
    return true;
}

// A readable array of count elements (at least count unless exact):
// typecheck, invalidaccess, rangecheck.
int check_array(const ref *pv, unsigned count, bool exact)
{
    if (!r_is_array(pv))
        qm_return_error(qm_error_typecheck);
    if (!r_has_attr(pv, a_read))
        qm_return_error(qm_error_invalidaccess);
    if (exact ? r_size(pv) != count : r_size(pv) < count)
        qm_return_error(qm_error_rangecheck);
    return 0;
}

// An array of exactly count numbers.
int check_numbers(i_ctx_t *i_ctx_p, const ref *pv, int count, float *out)
{
    int code = check_array(pv, unsigned(count), true);
    if (code < 0)
        return code;
    // out needs room for count floats. It is filled as the elements are read, so after a typecheck
    // on the third element the first two have already been written; read_floats overwrites such a
    // partial result with its defaults.
    for (int i = 0; i < count; ++i) {
        ref elt;
        if ((code = array_get(imemory, pv, i, &elt)) < 0)
            return code;
        if (!get_float(&elt, &out[i]))
            qm_return_error(qm_error_typecheck);
    }
    return 0;
}

// An executable array passes; for anything else check_proc_failed supplies the error code.
int check_one_proc(const ref *pv)
{
    if (!r_is_xproc(pv))
        return check_proc_failed(pv);
    return 0;
}

// The strings of one Table level: a readable array of at least count
// (exactly, with exact) strings of size bytes.
int check_table_strings(i_ctx_t *i_ctx_p, const ref *parray, unsigned count, bool exact,
                        long long size)
{
    int code = check_array(parray, count, exact);
    if (code < 0)
        return code;
    for (unsigned i = 0; i < count; ++i) {
        ref s;
        if ((code = array_get(imemory, parray, i, &s)) < 0)
            return code;
        if (!r_has_type(&s, t_string))
            qm_return_error(qm_error_typecheck);
        if ((long long)r_size(&s) != size)
            qm_return_error(qm_error_rangecheck);
    }
    return 0;
}

// [NA NB NC strings] or [NH NI NJ NK arrays-of-strings].
int check_table(i_ctx_t *i_ctx_p, const ref *pv, bool defg)
{
    const int ndims = defg ? 4 : 3;
    int code = check_array(pv, unsigned(ndims + 1), true);
    if (code < 0)
        return code;
    int dims[4] = {0, 0, 0, 0};
    for (int i = 0; i < ndims; ++i) {
        ref d;
        code = array_get(imemory, pv, i, &d);
        if (code < 0)
            return code;
        if (!r_has_type(&d, t_integer))
            qm_return_error(qm_error_typecheck);
        // A dimension must be at least 2, so that there are two grid points to interpolate between
        // along each axis.
        if (d.value.intval <= 1)
            qm_return_error(qm_error_rangecheck);
        dims[i] = d.value.intval;
    }
    // No string is 64K long: larger dimensions cannot match, and capping
    // them keeps the product in range.
    auto capped = [](int d) { return d > 65536 ? 65536LL : (long long)d; };
    // Each string holds three bytes for every point of the last two dimensions. For [5 4 3
    // strings] that is 3 * 4 * 3 = 36 bytes in each of 5 strings; for [6 5 4 3 arrays] it is again
    // 36 bytes, in 6 arrays of 5 strings.
    const long long size = 3LL * capped(dims[ndims - 2]) * capped(dims[ndims - 1]);
    ref strings;
    if ((code = array_get(imemory, pv, ndims, &strings)) < 0)
        return code;
    if (!defg)
        return check_table_strings(i_ctx_p, &strings, unsigned(dims[0]), true, size);
    if ((code = check_array(&strings, unsigned(dims[0]), true)) < 0)
        return code;
    for (int i = 0; i < dims[0]; ++i) {
        ref sub;
        if ((code = array_get(imemory, &strings, i, &sub)) < 0)
            return code;
        // The outer array must have exactly the first dimension's length, but an inner one may be
        // longer than the second; strings past that count are not examined.
        if ((code = check_table_strings(i_ctx_p, &sub, unsigned(dims[1]), false, size)) < 0)
            return code;
    }
    return 0;
}

// An absent key, or one whose value is null, passes unless it is a Table or a WhitePoint that the
// family requires; those give rangecheck. CalGray, CalRGB and Lab do not require WhitePoint at
// this point: set_cal_space refuses its absence when the space is installed.
int check_key(i_ctx_t *i_ctx_p, const ref *pdict, const key_check &k, bool white_required)
{
    ref *pv = dict_value(pdict, k.key);
    if (pv == nullptr) {
        if ((k.kind == WHITE && white_required) || k.kind == TABLE_DEF || k.kind == TABLE_DEFG)
            qm_return_error(qm_error_rangecheck);
        return 0;
    }
    // Nine floats are enough for the longest NUMS entry, a 3 by 3 matrix, and for the eight of
    // RangeDEFG. A check with a larger count would write past the end.
    float v[9];
    int code = 0;
    switch (k.kind) {
    case WHITE:
        if ((code = check_numbers(i_ctx_p, pv, 3, v)) < 0)
            return code;
        // Y must be exactly 1, while X and Z may be 0. Writing the tests as negated comparisons
        // makes a NaN fail them too, which v[0] < 0 would let through.
        if (!(v[0] >= 0) || v[1] != 1 || !(v[2] >= 0))
            qm_return_error(qm_error_rangecheck);
        return 0;
    case NUMS:
        return check_numbers(i_ctx_p, pv, k.count, v);
    case RANGE:
        if ((code = check_numbers(i_ctx_p, pv, k.count, v)) < 0)
            return code;
        // The values are minimum and maximum pairs. Equal limits are accepted, so [0 0] passes and
        // [1 0] gives rangecheck.
        for (int i = 0; i < k.count; i += 2)
            if (!(v[i] <= v[i + 1]))
                qm_return_error(qm_error_rangecheck);
        return 0;
    case PROC:
        return check_one_proc(pv);
    case PROCS:
        if ((code = check_array(pv, unsigned(k.count), true)) < 0)
            return code;
        for (int i = 0; i < k.count; ++i) {
            ref elt;
            if ((code = array_get(imemory, pv, i, &elt)) < 0 || (code = check_one_proc(&elt)) < 0)
                return code;
        }
        return 0;
    // CalGray's Gamma is a single number; CalRGB's, in the next case, is an array of three. Zero
    // and negative values are refused in both.
    case GAMMA1:
        if (!get_float(pv, v))
            qm_return_error(qm_error_typecheck);
        if (!(v[0] > 0))
            qm_return_error(qm_error_rangecheck);
        return 0;
    case GAMMA3:
        if ((code = check_numbers(i_ctx_p, pv, 3, v)) < 0)
            return code;
        for (int i = 0; i < 3; ++i)
            if (!(v[i] > 0))
                qm_return_error(qm_error_rangecheck);
        return 0;
    case TABLE_DEF:
        return check_table(i_ctx_p, pv, false);
    case TABLE_DEFG:
        return check_table(i_ctx_p, pv, true);
    }
    return 0;
}

// The checks that the ABC, DEF and DEFG families share, kept as a macro so that they can be
// spliced into each table ahead of the family's own keys. Keys are tested in table order, which
// decides the error reported when several are wrong.
#define ABC_CHECKS                                                                                 \
    {"WhitePoint", WHITE, 3}, {"RangeABC", RANGE, 6}, {"DecodeABC", PROCS, 3},                     \
        {"MatrixABC", NUMS, 9}, {"RangeLMN", RANGE, 6}, {"DecodeLMN", PROCS, 3},                   \
        {"MatrixLMN", NUMS, 9},                                                                    \
    {                                                                                              \
        "BlackPoint", NUMS, 3                                                                      \
    }

const key_check checks_a[] = {{"WhitePoint", WHITE, 3}, {"RangeA", RANGE, 2},
                              {"DecodeA", PROC, 1},     {"MatrixA", NUMS, 3},
                              {"RangeLMN", RANGE, 6},   {"DecodeLMN", PROCS, 3},
                              {"MatrixLMN", NUMS, 9},   {"BlackPoint", NUMS, 3}};
const key_check checks_abc[] = {ABC_CHECKS};
const key_check checks_def[] = {ABC_CHECKS,
                                {"Table", TABLE_DEF, 0},
                                {"RangeDEF", RANGE, 6},
                                {"DecodeDEF", PROCS, 3},
                                {"RangeHIJ", RANGE, 6}};
const key_check checks_defg[] = {ABC_CHECKS,
                                 {"Table", TABLE_DEFG, 0},
                                 {"RangeDEFG", RANGE, 8},
                                 {"DecodeDEFG", PROCS, 4},
                                 {"RangeHIJK", RANGE, 8}};
const key_check checks_calgray[] = {
    {"WhitePoint", WHITE, 3}, {"BlackPoint", NUMS, 3}, {"Gamma", GAMMA1, 1}};
const key_check checks_calrgb[] = {
    {"WhitePoint", WHITE, 3}, {"BlackPoint", NUMS, 3}, {"Gamma", GAMMA3, 3}, {"Matrix", NUMS, 9}};
const key_check checks_lab[] = {
    {"WhitePoint", WHITE, 3}, {"BlackPoint", NUMS, 3}, {"Range", RANGE, 4}};

struct check_list {
    const key_check *checks;
    int count;
};
// The length is deduced from the array itself, so adding a row to a check table needs no count to
// be changed.
template <std::size_t N>
constexpr check_list list_of(const key_check (&a)[N])
{
    return {a, int(N)};
}
// One list for each cie_kind, in the order of that enumeration.
const check_list family_checks[7] = {
    list_of(checks_a),       list_of(checks_abc),    list_of(checks_def), list_of(checks_defg),
    list_of(checks_calgray), list_of(checks_calrgb), list_of(checks_lab)};

// The dictionary of a CIE-based space array.
int space_dict(i_ctx_t *i_ctx_p, const ref *space, ref *pdict)
{
    if (!r_is_array(space))
        qm_return_error(qm_error_typecheck);
    if (r_size(space) < 2)
        qm_return_error(qm_error_rangecheck);
    const int code = array_get(imemory, space, 1, pdict);
    if (code < 0)
        return code;
    if (!r_has_type(pdict, t_dictionary))
        qm_return_error(qm_error_typecheck);
    return 0;
}

// Common body of the validateprocs. No CIE-based space has a further level to validate, so *more
// is cleared at once. A PostScript family must be an array of exactly two elements with a readable
// dictionary; CalGray, CalRGB and Lab may carry extra elements, which are ignored, and their
// dictionary's read access is not tested here.
int validate_cie(i_ctx_t *i_ctx_p, ref *space, bool *more, cie_kind kind)
{
    *more = false;
    if (!r_is_array(space))
        qm_return_error(qm_error_typecheck);
    const bool ps_family = kind <= KIND_DEFG;
    if (ps_family ? r_size(space) != 2 : r_size(space) < 2)
        qm_return_error(qm_error_rangecheck);
    ref dict;
    int code = array_get(imemory, space, 1, &dict);
    if (code < 0)
        return code;
    if (!r_has_type(&dict, t_dictionary))
        qm_return_error(qm_error_typecheck);
    if (ps_family && !r_has_attr(&dict.value.pdict->values, a_read))
        qm_return_error(qm_error_invalidaccess);
    const check_list &l = family_checks[kind];
    for (int i = 0; i < l.count; ++i)
        if ((code = check_key(i_ctx_p, &dict, l.checks[i], ps_family)) < 0)
            return code;
    return 0;
}

// ---- Set procedures ------------------------------------------------------------------------

using builder_t = int (*)(i_ctx_t *, const ref *);
const builder_t cie_builders[4] = {cieaspace, cieabcspace, ciedefspace, ciedefgspace};

// The colour with every component 0 (restricted by the library to the
// space's range).
int set_zero_color(i_ctx_t *i_ctx_p)
{
    qm_client_color cc{};
    return qm_setcolor(igs, &cc);
}

// Installs a PostScript CIE space in two calls, told apart by *stage. CIEBasedA and CIEBasedABC
// need language level 2, the DEF and DEFG families level 3; below that the answer is undefined.
// NOCIE is read before the dictionary, so with it set the CIE data plays no part.
int set_cie_space(i_ctx_t *i_ctx_p, ref *space, int *stage, int *cont, cie_kind kind)
{
    if (i_ctx_p->language_level < (kind <= KIND_ABC ? 2 : 3))
        qm_return_error(qm_error_undefined);
    bool nocie = false;
    int code = get_nocie(i_ctx_p, &nocie);
    if (code < 0)
        return code;
    if (nocie) {
        // The device space stands in, installed without Default substitution.
        switch (kind) {
        // Each substitute has as many components as the space it replaces, 1, 3 or 4, so the
        // operands of a later setcolor still fit.
        case KIND_A:
            return setgrayspace(i_ctx_p, space, stage, cont, 1);
        case KIND_DEFG:
            return setcmykspace(i_ctx_p, space, stage, cont, 1);
        default:
            return setrgbspace(i_ctx_p, space, stage, cont, 1);
        }
    }
    *cont = 0;
    ref dict;
    if ((code = space_dict(i_ctx_p, space, &dict)) < 0)
        return code;
    // The first call, with stage 0, runs the builder, moves the stage to 1 and sets *cont to ask
    // for another call. The second resets the stage and sets the initial colour, which must wait
    // until the builder has installed the space it belongs to.
    if (*stage <= 0) {
        code = cie_builders[kind](i_ctx_p, &dict);
        ++*stage;
        *cont = 1;
        return code;
    }
    *stage = 0;
    return set_zero_color(i_ctx_p);
}

// Floats of a key, the defaults when the key is absent or unreadable.
void read_floats(i_ctx_t *i_ctx_p, const ref *pdict, const char *key, int count, float *out,
                 const float *dflt)
{
    // A wrong type, length or element is not reported here; the whole default replaces the value.
    // A Range of three numbers, for instance, gives -100 100 -100 100, with no mixture of read and
    // default elements.
    const ref *pv = dict_value(pdict, key);
    if (pv == nullptr || check_numbers(i_ctx_p, pv, count, out) < 0)
        std::memcpy(out, dflt, sizeof(float) * std::size_t(count));
}

constexpr float zeros3[3] = {0, 0, 0};

// Installs CalGray, CalRGB or Lab through the ICC builders. It finishes in one call, so it clears
// *cont and has no use for a stage, and unlike set_cie_space it consults neither the language
// level nor NOCIE.
int set_cal_space(i_ctx_t *i_ctx_p, ref *space, int *cont, cie_kind kind)
{
    *cont = 0;
    ref dict;
    int code = space_dict(i_ctx_p, space, &dict);
    if (code < 0)
        return code;
    static const float ones3[3] = {1, 1, 1};
    static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    static const float dflt_range[4] = {-100, 100, -100, 100};
    // matrix is filled for CalRGB and range for Lab, and each is read for that kind alone. gamma
    // starts at 1 because Lab does not set it but still goes through the gamma test below, which
    // looks at its first element.
    float white[3], black[3], gamma[3] = {1, 1, 1}, matrix[9], range[4];
    read_floats(i_ctx_p, &dict, "BlackPoint", 3, black, zeros3);
    read_floats(i_ctx_p, &dict, "WhitePoint", 3, white, zeros3);
    switch (kind) {
    case KIND_LAB:
        read_floats(i_ctx_p, &dict, "Range", 4, range, dflt_range);
        if (!(range[0] <= range[1]) || !(range[2] <= range[3]))
            qm_return_error(qm_error_rangecheck);
        break;
    case KIND_CALGRAY:
        if (const ref *pg = dict_value(&dict, "Gamma"); pg != nullptr && !get_float(pg, &gamma[0]))
            gamma[0] = 1;
        break;
    default:
        read_floats(i_ctx_p, &dict, "Gamma", 3, gamma, ones3);
        read_floats(i_ctx_p, &dict, "Matrix", 9, matrix, identity);
        break;
    }
    for (int i = 0; i < (kind == KIND_CALRGB ? 3 : 1); ++i)
        if (!(gamma[i] > 0))
            qm_return_error(qm_error_rangecheck);
    // Stricter than the check in validate_cie, which lets X and Z be 0: [0 1 1] passes there and
    // gives rangecheck here. An absent or unreadable WhitePoint was read as 0 0 0 and so fails
    // here as well.
    if (!(white[0] > 0) || white[1] != 1 || !(white[2] > 0))
        qm_return_error(qm_error_rangecheck);
    switch (kind) {
    case KIND_LAB:
        code = seticc_lab(igs, white, black, range);
        break;
    case KIND_CALGRAY:
        code = seticc_cal(igs, white, black, gamma, nullptr, 1);
        break;
    default:
        code = seticc_cal(igs, white, black, gamma, matrix, 3);
        break;
    }
    if (code < 0) {
        static const char *const procs[3] = {"setcalgrayspace", "setcalrgbspace", "setlabspace"};
        static const char *const texts[3] = {"setting CalGray  color space",
                                             "setting CalRGB  color space",
                                             "setting PDF lab color space"};
        // CalGray, CalRGB and Lab give 0, 1 and 2, the order of both text tables.
        const int k = kind - KIND_CALGRAY;
        return qm_throw_imp(procs[k], __FILE__, __LINE__, 1, code, "%s", texts[k]);
    }
    return set_zero_color(i_ctx_p);
}

// ---- Range, components, base colour, comparison ---------------------------------------------

const char *const range_keys[4] = {"RangeA", "RangeABC", "RangeDEF", "RangeDEFG"};

// Fills ptr with a minimum and maximum per component, so it needs 2 * n floats: 2 for CIEBasedA, 8
// for CIEBasedDEFG. The default 0 to 1 is written first and stands when the key is absent; a
// malformed value is returned as an error. kind must be one of the first four, since range_keys
// has no other rows.
int family_range(i_ctx_t *i_ctx_p, ref *space, float *ptr, cie_kind kind)
{
    const int n = cie_ncomps[kind];
    for (int i = 0; i < n; ++i) {
        ptr[2 * i] = 0;
        ptr[2 * i + 1] = 1;
    }
    ref dict;
    int code = space_dict(i_ctx_p, space, &dict);
    if (code < 0)
        return code;
    const ref *pv = dict_value(&dict, range_keys[kind]);
    if (pv == nullptr)
        return 0;
    return check_numbers(i_ctx_p, pv, 2 * n, ptr);
}

// The first component's range is fixed at 0 to 100, and Range supplies the other two pairs in
// ptr[2] to ptr[5]. In contrast to family_range, an unusable Range quietly becomes the default.
int lab_range(i_ctx_t *i_ctx_p, ref *space, float *ptr)
{
    static const float dflt[4] = {-100, 100, -100, 100};
    ptr[0] = 0;
    ptr[1] = 100;
    ref dict;
    int code = space_dict(i_ctx_p, space, &dict);
    if (code < 0)
        return code;
    read_floats(i_ctx_p, &dict, "Range", 4, ptr + 2, dflt);
    return 0;
}

const char *const compare_a[] = {"WhitePoint", "BlackPoint", "RangeA",    "DecodeA",
                                 "MatrixA",    "RangeLMN",   "DecodeLMN", "MatrixLMN"};
#define ABC_KEYS                                                                                   \
    "WhitePoint", "BlackPoint", "RangeABC", "DecodeABC", "MatrixABC", "RangeLMN", "DecodeLMN",     \
        "MatrixLMN"
const char *const compare_abc[] = {ABC_KEYS};
const char *const compare_def[] = {ABC_KEYS, "RangeDEF", "DecodeDEF", "RangeHIJ", "Table"};
const char *const compare_defg[] = {ABC_KEYS, "RangeDEFG", "DecodeDEFG", "RangeHIJK", "Table"};
// One list serves CalGray, CalRGB and Lab. A key absent from both dictionaries counts as agreeing,
// so Range makes no difference between two CalGray spaces that lack it.
const char *const compare_cal[] = {"WhitePoint", "BlackPoint", "Gamma", "Matrix", "Range"};

struct key_list {
    const char *const *keys;
    int count;
};
template <std::size_t N>
constexpr key_list keys_of(const char *const (&a)[N])
{
    return {a, int(N)};
}
const key_list compare_keys[7] = {keys_of(compare_a),    keys_of(compare_abc), keys_of(compare_def),
                                  keys_of(compare_defg), keys_of(compare_cal), keys_of(compare_cal),
                                  keys_of(compare_cal)};

// Answers true only when both spaces are arrays with a dictionary at element 1 and those
// dictionaries agree on each listed key. Anything malformed counts as different and is not
// reported as an error. Keys outside the list are ignored, and the family names are not compared
// here.
bool cie_compare(i_ctx_t *i_ctx_p, ref *space, ref *testspace, cie_kind kind)
{
    ref d1, d2;
    if (!r_is_array(space) || !r_is_array(testspace) || array_get(imemory, space, 1, &d1) < 0 ||
        array_get(imemory, testspace, 1, &d2) < 0 || !r_has_type(&d1, t_dictionary) ||
        !r_has_type(&d2, t_dictionary))
        return false;
    const key_list &l = compare_keys[kind];
    for (int i = 0; i < l.count; ++i)
        if (!comparedictkey(i_ctx_p, &d1, &d2, l.keys[i]))
            return false;
    return true;
}

}  // namespace

// Generates a family's validateproc and compareproc, which differ in nothing but the kind they
// pass on. The first argument is pasted into the names: ciea gives validatecieaspace and
// cieacompareproc, which must match the declarations in color_operators.h.
#define CIE_FAMILY_PROCS(fam, kind)                                                                \
    int validate##fam##space(i_ctx_t *i_ctx_p, ref *space, bool *more)                             \
    {                                                                                              \
        return validate_cie(i_ctx_p, space, more, kind);                                           \
    }                                                                                              \
    bool fam##compareproc(i_ctx_t *i_ctx_p, ref *space, ref *testspace)                            \
    {                                                                                              \
        return cie_compare(i_ctx_p, space, testspace, kind);                                       \
    }

CIE_FAMILY_PROCS(ciea, KIND_A)
CIE_FAMILY_PROCS(cieabc, KIND_ABC)
CIE_FAMILY_PROCS(ciedef, KIND_DEF)
CIE_FAMILY_PROCS(ciedefg, KIND_DEFG)
CIE_FAMILY_PROCS(calgray, KIND_CALGRAY)
CIE_FAMILY_PROCS(calrgb, KIND_CALRGB)
CIE_FAMILY_PROCS(lab, KIND_LAB)

int setcieaspace(i_ctx_t *i_ctx_p, ref *space, int *stage, int *cont, int)
{
    return set_cie_space(i_ctx_p, space, stage, cont, KIND_A);
}
// The unnamed last parameter is CIESubst, which none of the set procedures here uses.
int setcieabcspace(i_ctx_t *i_ctx_p, ref *space, int *stage, int *cont, int)
{
    return set_cie_space(i_ctx_p, space, stage, cont, KIND_ABC);
}
int setciedefspace(i_ctx_t *i_ctx_p, ref *space, int *stage, int *cont, int)
{
    return set_cie_space(i_ctx_p, space, stage, cont, KIND_DEF);
}
int setciedefgspace(i_ctx_t *i_ctx_p, ref *space, int *stage, int *cont, int)
{
    return set_cie_space(i_ctx_p, space, stage, cont, KIND_DEFG);
}
// The stage is left unnamed too, since set_cal_space completes in a single call.
int setcalgrayspace(i_ctx_t *i_ctx_p, ref *space, int *, int *cont, int)
{
    return set_cal_space(i_ctx_p, space, cont, KIND_CALGRAY);
}
int setcalrgbspace(i_ctx_t *i_ctx_p, ref *space, int *, int *cont, int)
{
    return set_cal_space(i_ctx_p, space, cont, KIND_CALRGB);
}
int setlabspace(i_ctx_t *i_ctx_p, ref *space, int *, int *cont, int)
{
    return set_cal_space(i_ctx_p, space, cont, KIND_LAB);
}

int ciearange(i_ctx_t *i_ctx_p, ref *space, float *ptr)
{
    return family_range(i_ctx_p, space, ptr, KIND_A);
}
int cieabcrange(i_ctx_t *i_ctx_p, ref *space, float *ptr)
{
    return family_range(i_ctx_p, space, ptr, KIND_ABC);
}
int ciedefrange(i_ctx_t *i_ctx_p, ref *space, float *ptr)
{
    return family_range(i_ctx_p, space, ptr, KIND_DEF);
}
int ciedefgrange(i_ctx_t *i_ctx_p, ref *space, float *ptr)
{
    return family_range(i_ctx_p, space, ptr, KIND_DEFG);
}
int labrange(i_ctx_t *i_ctx_p, ref *space, float *ptr) { return lab_range(i_ctx_p, space, ptr); }

// This and the four validateprocs below test the operand stack for enough numbers and ignore the
// values already read. Nothing is clamped, so a component outside the space's range passes here
// unchanged.
int cieavalidate(i_ctx_t *i_ctx_p, ref *, float *, int)
{
    return check_number_operands(i_ctx_p, 1);
}
int cieabcvalidate(i_ctx_t *i_ctx_p, ref *, float *, int)
{
    return check_number_operands(i_ctx_p, 3);
}
int ciedefvalidate(i_ctx_t *i_ctx_p, ref *, float *, int)
{
    return check_number_operands(i_ctx_p, 3);
}
int ciedefgvalidate(i_ctx_t *i_ctx_p, ref *, float *, int)
{
    return check_number_operands(i_ctx_p, 4);
}
int labvalidate(i_ctx_t *i_ctx_p, ref *, float *, int) { return check_number_operands(i_ctx_p, 3); }

// The colours of these spaces are not converted: the current-colour
// operators answer black of the family asked for.
int ciebasecolor(i_ctx_t *i_ctx_p, ref *space, int base, int *stage, int *cont, int *)
{
    *stage = 0;
    *cont = 0;
    // The space may be an array headed by the family name or the bare name itself; the comma
    // expression copies the latter and yields 0 as the code.
    ref nref;
    int code = r_is_array(space) ? array_get(imemory, space, 0, &nref) : (nref = *space, 0);
    if (code < 0)
        return code;
    if (!r_has_type(&nref, t_name))
        qm_return_error(qm_error_typecheck);
    ref sref;
    names_string_ref(the_name_table(imemory), &nref, &sref);
    int n = 1;
    // n is the number of operands to be replaced, so it has to match the family: four for
    // CIEBasedDEFG, or a component would be left under the result. Comparing lengths before bytes
    // keeps CIEBasedA from matching the start of CIEBasedABC.
    for (int i = 0; i < 4; ++i)
        if (r_size(&sref) == std::strlen(CIESpaces[i]) &&
            std::memcmp(sref.value.const_bytes, CIESpaces[i], r_size(&sref)) == 0)
            n = cie_ncomps[i];
    // The final 1 is the black component, used when CMYK is asked for: the answer is then 0 0 0 1,
    // while gray gives 0 and RGB or HSB 0 0 0. With *cont cleared above, currentbasecolor_cont
    // stops after this level.
    return replace_with_zeros(i_ctx_p, n, base, 1);
}

// Lab colours are not converted either; black of the family asked for.
int labbasecolor(i_ctx_t *i_ctx_p, ref *, int base, int *stage, int *cont, int *)
{
    *stage = 0;
    *cont = 0;
    // A Lab colour has three operands whatever the dictionary says, so the space need not be
    // looked at.
    return replace_with_zeros(i_ctx_p, 3, base, 1);
}

// The colour of a PostScript CIE space after a same-space setcolorspace:
// every component 0.
int cieinitialproc(i_ctx_t *i_ctx_p, ref *) { return set_zero_color(i_ctx_p); }
