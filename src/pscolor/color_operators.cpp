// The colour operator framework: the family table, validation of nested
// spaces, setcolorspace and setcolor with their continuations. Installing a
// space can need PostScript work (Default resources, tint transforms), so
// the operators never recurse natively: they push a continuation with its
// working data on the execution stack and are called again after the work.
#include <cstring>

#include "color/color_space.h"
#include "color/icc_space.h"
#include "pscolor/color_operators.h"
#include "pscolor/pattern_operators.h"
#include "psi/idict.h"
#include "psi/iestack.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/iutil.h"

// The functions below reach a family's procedures through this table, which they search by name.
// The first three entries must stay the Device families, because is_same_colorspace recognises a
// device space by an index of at most 2. Null procedures carry meaning: without a validateproc or
// alternateproc a walk through nested spaces ends at that level, without a runtransformproc
// setcolor has no transform to run there, and without an initialcolorproc the shortcut for an
// unchanged space leaves the current colour alone.
const ps_colorspace_family colorProcs[colorProcs_count] = {
    {"DeviceGray", setgrayspace, nullptr, nullptr, onecomponent, grayrange, grayrange,
     graybasecolor, nullptr, grayvalidate, truecompareproc, grayinitialproc},
    {"DeviceRGB", setrgbspace, nullptr, nullptr, threecomponent, rgbrange, rgbrange, rgbbasecolor,
     nullptr, rgbvalidate, truecompareproc, rgbinitialproc},
    {"DeviceCMYK", setcmykspace, nullptr, nullptr, fourcomponent, cmykrange, cmykrange,
     cmykbasecolor, nullptr, cmykvalidate, truecompareproc, cmykinitialproc},
    {"CIEBasedA", setcieaspace, validatecieaspace, nullptr, onecomponent, ciearange, ciearange,
     ciebasecolor, nullptr, cieavalidate, cieacompareproc, cieinitialproc},
    {"CIEBasedABC", setcieabcspace, validatecieabcspace, nullptr, threecomponent, cieabcrange,
     cieabcrange, ciebasecolor, nullptr, cieabcvalidate, cieabccompareproc, cieinitialproc},
    {"CIEBasedDEF", setciedefspace, validateciedefspace, nullptr, threecomponent, ciedefrange,
     ciedefrange, ciebasecolor, nullptr, ciedefvalidate, ciedefcompareproc, cieinitialproc},
    {"CIEBasedDEFG", setciedefgspace, validateciedefgspace, nullptr, fourcomponent, ciedefgrange,
     ciedefgrange, ciebasecolor, nullptr, ciedefgvalidate, ciedefgcompareproc, cieinitialproc},
    {"Separation", setseparationspace, validateseparationspace, separationalternatespace,
     onecomponent, seprange, seprange, sepbasecolor, septransform, sepvalidate, sepcompareproc,
     sepinitialproc},
    {"DeviceN", setdevicenspace, validatedevicenspace, separationalternatespace, devicencomponents,
     devicenrange, devicenrange, devicenbasecolor, devicentransform, devicenvalidate,
     devicencompareproc, deviceninitialproc},
    {"Indexed", setindexedspace, validateindexedspace, indexedalternatespace, onecomponent,
     indexedrange, indexedrange, indexedbasecolor, nullptr, indexedvalidate, falsecompareproc,
     nullptr},
    {"Pattern", setpatternspace, validatepatternspace, patternalternatespace, patterncomponent,
     dummyrange, dummyrange, patternbasecolor, nullptr, patternvalidate, falsecompareproc, nullptr},
    {"DevicePixel", setdevicepspace, validatedevicepspace, nullptr, onecomponent, deviceprange,
     deviceprange, devicepbasecolor, nullptr, devicepvalidate, falsecompareproc, nullptr},
    {"ICCBased", seticcspace, validateiccspace, iccalternatespace, icccomponents, iccrange,
     iccrange, iccbasecolor, nullptr, iccvalidate, falsecompareproc, nullptr},
    {"Lab", setlabspace, validatelabspace, nullptr, threecomponent, labrange, labrange,
     labbasecolor, nullptr, labvalidate, labcompareproc, nullptr},
    {"CalGray", setcalgrayspace, validatecalgrayspace, nullptr, onecomponent, grayrange, grayrange,
     graybasecolor, nullptr, grayvalidate, calgraycompareproc, grayinitialproc},
    {"CalRGB", setcalrgbspace, validatecalrgbspace, nullptr, threecomponent, rgbrange, rgbrange,
     rgbbasecolor, nullptr, rgbvalidate, calrgbcompareproc, rgbinitialproc},
};

// Accepts both forms of a space, a bare name or an array whose element 0 is the name. An empty
// array gives rangecheck, anything but a name typecheck, and a name outside the table undefined;
// *pfamily is written only on success.
int get_space_object(i_ctx_t *i_ctx_p, const ref *space, const ps_colorspace_family **pfamily)
{
    ref nref;
    if (r_is_array(space)) {
        if (r_size(space) == 0)
            qm_return_error(qm_error_rangecheck);
        const int code = array_get(imemory, space, 0, &nref);
        if (code < 0)
            return code;
    } else
        nref = *space;
    if (!r_has_type(&nref, t_name))
        qm_return_error(qm_error_typecheck);
    ref sref;
    names_string_ref(the_name_table(imemory), &nref, &sref);
    for (const ps_colorspace_family &f : colorProcs) {
        // The lengths must agree as well as the bytes: CIEBasedDEF (11 characters) is a prefix of
        // CIEBasedDEFG (12), and a comparison over the shorter length would confuse the two.
        const std::size_t len = std::strlen(f.name);
        if (r_size(&sref) == len && std::memcmp(sref.value.const_bytes, f.name, len) == 0) {
            *pfamily = &f;
            return 0;
        }
    }
    qm_return_error(qm_error_undefined);
}

// Walks from the outermost space inwards and counts the levels, so a plain DeviceGray gives 1 and
// an Indexed space whose validator asks for its DeviceRGB base to be checked gives 2. The count
// tells setcolorspace_cont how far in to start. *depth is left untouched on error.
int validate_spaces(i_ctx_t *i_ctx_p, const ref *space, int *depth)
{
    ref work = *space;
    int d = 0;
    for (;;) {
        const ps_colorspace_family *f = nullptr;
        int code = get_space_object(i_ctx_p, &work, &f);
        if (code < 0)
            return code;
        ++d;
        if (f->validateproc == nullptr)
            break;
        bool more = false;
        // The validator checks its own level only; when a further space needs checking it sets
        // more and replaces work with that space for the next round.
        if ((code = f->validateproc(i_ctx_p, &work, &more)) < 0)
            return code;
        if (!more)
            break;
    }
    *depth = d;
    return 0;
}

// Integers and reals both become doubles, so callers can compare them by value. *v is left alone
// when the object is not a number.
bool number_value(const ref *r, double *v)
{
    if (r_has_type(r, t_integer))
        *v = double(r->value.intval);
    else if (r_has_type(r, t_real))
        *v = r->value.realval;
    else
        return false;
    return true;
}

namespace {

// Arrays nest at most this deep in a comparison; deeper (or circular)
// arrays count as different.
constexpr int compare_depth_max = 32;

bool compare_elements(i_ctx_t *i_ctx_p, const ref *a, const ref *b, int depth)
{
    double x = 0, y = 0;
    // Numbers are compared before types, so an integer 1 equals a real 1.0 inside arrays such as a
    // matrix or range.
    if (number_value(a, &x) && number_value(b, &y))
        return x == y;
    if (r_is_array(a) && r_is_array(b)) {
        // The outermost arrays are at depth 0, so arrays nested 32 deep are still compared and a
        // 33rd level counts as different. This bound is what ends the recursion on an array that
        // contains itself.
        if (depth >= compare_depth_max || r_size(a) != r_size(b))
            return false;
        for (unsigned i = 0; i < r_size(a); ++i) {
            ref ea, eb;
            // An element that cannot be fetched makes the arrays different instead of raising an
            // error, since the callers only want a yes or no.
            if (array_get(imemory, a, i, &ea) < 0 || array_get(imemory, b, i, &eb) < 0 ||
                !compare_elements(i_ctx_p, &ea, &eb, depth + 1))
                return false;
        }
        return true;
    }
    return r_type(a) == r_type(b) && obj_eq(imemory, a, b);
}

}  // namespace

bool comparearrays(i_ctx_t *i_ctx_p, const ref *a, const ref *b)
{
    return r_is_array(a) && r_is_array(b) && compare_elements(i_ctx_p, a, b, 0);
}

// Compares the entry under one key in two dictionaries. A key present in only one of them makes
// them differ, even if its value there is null.
bool comparedictkey(i_ctx_t *i_ctx_p, const ref *d1, const ref *d2, const char *key)
{
    // Absent keys (a lookup that finds nothing) agree with absent ones.
    ref *v1 = nullptr, *v2 = nullptr;
    const bool p1 = dict_find_string(d1, key, &v1) > 0, p2 = dict_find_string(d2, key, &v2) > 0;
    if (p1 != p2)
        return false;
    if (!p1)
        return true;
    // At this top level the types must match, unless both values are arrays of some kind. An
    // integer 1 and a real 1.0 stored directly under the key therefore differ, although they would
    // agree as array elements.
    if (r_type(v1) != r_type(v2) && !(r_is_array(v1) && r_is_array(v2)))
        return false;
    if (r_has_type(v1, t_null))
        return true;
    return compare_elements(i_ctx_p, v1, v2, 0);
}

// Folds an absent key, a failed lookup and an explicit null into one null result, so callers need
// a single test for a missing parameter.
ref *dict_value(const ref *pdict, const char *key)
{
    ref *pv = nullptr;
    if (dict_find_string(pdict, key, &pv) <= 0 || r_has_type(pv, t_null))
        return nullptr;
    return pv;
}

// A missing NOCIE entry in systemdict reads as false; an entry that is not a boolean gives
// typecheck and leaves *pb unset.
int get_nocie(i_ctx_t *i_ctx_p, bool *pb)
{
    ref *pv = nullptr;
    if (dict_find_string(systemdict, "NOCIE", &pv) <= 0) {
        *pb = false;
        return 0;
    }
    if (!r_has_type(pv, t_boolean))
        qm_return_error(qm_error_typecheck);
    *pb = pv->value.boolval;
    return 0;
}

namespace {

// The family index of a table entry.
int family_index(const ps_colorspace_family *f) { return int(f - colorProcs); }

// Whether two space objects are the same, level by level; any failure means
// they are not.
bool is_same_colorspace(i_ctx_t *i_ctx_p, const ref *a, const ref *b)
{
    ref s1 = *a, s2 = *b;
    for (;;) {
        // Both objects must have the same form at each level, so the name DeviceRGB and the array
        // [/DeviceRGB] count as different here.
        if (r_is_array(&s1) != r_is_array(&s2) ||
            r_has_type(&s1, t_name) != r_has_type(&s2, t_name))
            return false;
        const ps_colorspace_family *f1 = nullptr, *f2 = nullptr;
        if (get_space_object(i_ctx_p, &s1, &f1) < 0 || get_space_object(i_ctx_p, &s2, &f2) < 0)
            return false;
        // The compareproc judges this level; nested spaces are compared by the next round of the
        // loop, after both sides have stepped to their alternates.
        if (f1 != f2 || f1->compareproc == nullptr || !f1->compareproc(i_ctx_p, &s1, &s2))
            return false;
        if (family_index(f1) <= 2) {
            // A device space that UseCIEColor replaced is set again once the
            // switch changed, and conversely.
            const ref *use_cie = &istate->use_cie_color;
            const bool cie = r_has_type(use_cie, t_boolean) && use_cie->value.boolval;
            // Installed Device spaces are ICC-based on the default profiles and
            // do not count as CIE-based here.
            const qm_color_space *cur = qm_currentcolorspace(igs);
            // With UseCIEColor true the current library space must be CIE-based and not an
            // installed Device space. If it is, say, the installed DeviceRGB, the left side is
            // false against true, so the spaces count as different and the space is installed
            // again.
            if ((qm_color_space_is_CIE(cur) && !qm_cspace_is_installed_device(cur)) != cie)
                return false;
        }
        // The innermost level has been reached and no level differed.
        if (f1->alternateproc == nullptr)
            return true;
        ref n1, n2;
        int subst = 0;
        if (f1->alternateproc(i_ctx_p, &s1, &n1, &subst) < 0 ||
            f2->alternateproc(i_ctx_p, &s2, &n2, &subst) < 0)
            return false;
        s1 = n1;
        s2 = n2;
    }
}

int setcolorspace_cont(i_ctx_t *i_ctx_p);

// Whether the library's current space still has the components of the
// current space object: an installation that failed at an outer level
// leaves its base levels installed under the previous object.
bool library_in_step(i_ctx_t *i_ctx_p)
{
    ref *cur = &istate->colorspace[0];
    const ps_colorspace_family *f = nullptr;
    int n = 0;
    if (get_space_object(i_ctx_p, cur, &f) < 0 || f->numcomponents == nullptr ||
        f->numcomponents(i_ctx_p, cur, &n) < 0)
        return false;
    // Example: replacing DeviceGray by a Separation over DeviceCMYK fails after the CMYK base was
    // set. The current object still says DeviceGray with 1 component while the library has 4, so
    // the shortcut in push_setcolorspace is refused and even DeviceGray is installed afresh.
    return qm_color_space_num_components(qm_currentcolorspace(igs)) == n;
}

// Checks and pushes the installation of the space on the operand stack.
int push_setcolorspace(i_ctx_t *i_ctx_p, bool test_same, int CIESubst)
{
    os_ptr op = osp;
    check_op(1);
    if (!r_has_type(op, t_name) && !r_is_array(op))
        return check_type_failed(op);
    int depth = 0;
    int code = validate_spaces(i_ctx_p, op, &depth);
    if (code < 0)
        return code;
    // library_in_step has to hold as well, because the comparison looks mainly at the PostScript
    // objects, which can agree with the request while the library holds something else.
    if (test_same && library_in_step(i_ctx_p) &&
        is_same_colorspace(i_ctx_p, op, &istate->colorspace[0])) {
        const ps_colorspace_family *f = nullptr;
        if (get_space_object(i_ctx_p, &istate->colorspace[0], &f) >= 0 && f->initialcolorproc) {
            // Setting a space also resets the colour to its initial value, so this must happen
            // even though the space itself stays.
            code = f->initialcolorproc(i_ctx_p, &istate->colorspace[0]);
            if (code < 0)
                return code;
        }
        pop(1);
        return 0;
    }
    // Room for all five entries is secured before the first is written. The operator goes on top,
    // so when the interpreter takes it off to run it, the space object is at esp and the three
    // integers lie below it. The operand stays on the operand stack until setcolorspace_cont has
    // finished.
    check_estack(5);
    es_ptr ep = esp;
    make_int(ep + 1, CIESubst);
    make_int(ep + 2, depth);
    make_int(ep + 3, 0);
    ref_assign(ep + 4, op);
    make_op_estack(ep + 5, setcolorspace_cont);
    esp = ep + 5;
    return o_push_estack;
}

// Descends levels from the space (alternateproc at each); the family
// reached goes to *pf. typecheck when a level has no further space.
int descend(i_ctx_t *i_ctx_p, ref *space, int levels, int *CIESubst,
            const ps_colorspace_family **pf)
{
    // With levels 0 the space itself is looked up and left unchanged; with 1 it is replaced by its
    // alternate, and so on. Since *space is overwritten on the way, callers pass a copy of the
    // object on the execution stack.
    for (;;) {
        int code = get_space_object(i_ctx_p, space, pf);
        if (code < 0)
            return code;
        if (levels-- <= 0)
            return 0;
        if ((*pf)->alternateproc == nullptr)
            qm_return_error(qm_error_typecheck);
        ref next;
        if ((code = (*pf)->alternateproc(i_ctx_p, space, &next, CIESubst)) < 0)
            return code;
        *space = next;
    }
}

// Entries below the operator: CIESubst, depth, stage, the space object.
int setcolorspace_cont(i_ctx_t *i_ctx_p)
{
    es_ptr ep = esp;
    int CIESubst = ep[-3].value.intval;
    int depth = ep[-2].value.intval;
    int stage = ep[-1].value.intval;
    check_estack(1);
    // The operator puts itself back above its data before doing anything else. Whatever a setproc
    // then pushes lies above it and runs first, after which the interpreter comes back here with
    // the same four entries.
    push_op_estack(setcolorspace_cont);
    while (depth > 0) {
        ref space = ep[0];
        const ps_colorspace_family *f = nullptr;
        // Installation goes from the innermost space outwards. With depth 2 the first round
        // descends one level and sets the base; the second descends none and sets the outer space
        // on top of it.
        int code = descend(i_ctx_p, &space, depth - 1, &CIESubst, &f);
        if (code < 0)
            return code;
        if (f->setproc == nullptr)
            qm_return_error(qm_error_undefined);
        int cont = 0;
        code = f->setproc(i_ctx_p, &space, &stage, &cont, CIESubst);
        // The stage is stored before any return, so the next call resumes this setproc where it
        // stopped. It is not reset between levels: the next setproc starts with the stage this one
        // left.
        ep[-1].value.intval = stage;
        // A nonzero code is either an error or a request to run pushed work. In both cases depth
        // is unchanged, so a resumed call returns to the same level.
        if (code != 0)
            return code;
        if (!cont)
            ep[-2].value.intval = --depth;
    }
    // Drops the four data entries together with the operator pushed again above them.
    esp = ep - 4;
    os_ptr op = osp;
    // PostScript procedures may have run since the operand was checked, so its presence is tested
    // again.
    if (op < osbot)
        qm_return_error(qm_error_stackunderflow);
    // The object is recorded only once every level is installed; after a failure the graphics
    // state still names the previous space.
    ref_assign(&istate->colorspace[0], op);
    pop(1);
    return o_pop_estack;
}

// Entries below the operator: stack depth, depth, stage, the space object.
int setcolor_cont(i_ctx_t *i_ctx_p)
{
    es_ptr ep = esp;
    int stack_depth = ep[-3].value.intval;
    int depth = ep[-2].value.intval;
    int stage = ep[-1].value.intval;
    check_estack(1);
    push_op_estack(setcolor_cont);
    ref space;
    const ps_colorspace_family *f = nullptr;
    for (;;) {
        space = ep[0];
        int subst = 0;
        int code = descend(i_ctx_p, &space, depth, &subst, &f);
        if (code < 0)
            return code;
        // A level without a transform ends the descent, and its components are the ones on the
        // operand stack.
        if (f->runtransformproc == nullptr)
            break;
        int usealternate = 0;
        ref whole = ep[0];
        code = f->runtransformproc(i_ctx_p, &whole, &usealternate, &stage, &stack_depth);
        // Both values are written back before a possible return, since the locals are lost when
        // the transform procedure runs and this operator is called again.
        ep[-3].value.intval = stack_depth;
        ep[-1].value.intval = stage;
        if (code != 0)
            return code;
        // The new depth is saved for a later call, while space and f still describe the level just
        // handled. If the alternate is not used, the count below is therefore taken from that
        // level.
        ep[-2].value.intval = ++depth;
        if (!usealternate)
            break;
    }
    int n = 0;
    // Example: a Separation colour that stops at its own level pops 1 operand; one that went on to
    // a DeviceCMYK alternate pops the 4 components found there.
    const int code = f->numcomponents(i_ctx_p, &space, &n);
    if (code < 0)
        return code;
    if (osp - osbot + 1 < n)
        qm_return_error(qm_error_stackunderflow);
    pop(n);
    esp = ep - 4;
    return o_pop_estack;
}

}  // namespace

// space setcolorspace -
int zsetcolorspace(i_ctx_t *i_ctx_p) { return push_setcolorspace(i_ctx_p, true, 0); }
// Skips the comparison with the current space, so the installation is always pushed, and hands the
// setprocs a CIESubst of 1 where zsetcolorspace starts with 0.
int setcolorspace_nosubst(i_ctx_t *i_ctx_p) { return push_setcolorspace(i_ctx_p, false, 1); }

// comp1 ... compn setcolor -
int zsetcolor(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    const qm_color_space *pcs = qm_currentcolorspace(igs);
    int n = qm_color_space_num_components(pcs);
    int code = 0;
    // A negative component count marks a Pattern space, whose operands include a dictionary and
    // cannot be read as plain numbers.
    if (n < 0) {
        // The pattern dictionary on top, then the base-space components.
        if ((code = pattern_setcolor(i_ctx_p)) < 0)
            return code;
    } else {
        // Tested before the operands are read, because paint_values has a fixed size.
        if (n > QM_CLIENT_COLOR_MAX_COMPONENTS)
            qm_return_error(qm_error_limitcheck);
        if (op - osbot + 1 < n)
            qm_return_error(qm_error_stackunderflow);
        qm_client_color cc{};
        code = float_params(op, n, cc.paint_values);
        if (code < 0)
            return code;
        const ps_colorspace_family *f = nullptr;
        if ((code = get_space_object(i_ctx_p, &istate->colorspace[0], &f)) < 0)
            return code;
        // The family checks the values before qm_setcolor, so a rejected colour leaves the current
        // one in place.
        if (f->validatecomponents != nullptr &&
            (code = f->validatecomponents(i_ctx_p, &istate->colorspace[0], cc.paint_values, n)) < 0)
            return code;
        (void)qm_setcolor(igs, &cc);
    }
    int depth = 0;
    if ((code = validate_spaces(i_ctx_p, &istate->colorspace[0], &depth)) < 0)
        return code;
    // The operands are still on the stack here; setcolor_cont needs them for the transforms and
    // pops them itself. Stack depth, depth and stage all start at 0, with depth 0 meaning the
    // outermost space.
    check_estack(5);
    es_ptr ep = esp;
    make_int(ep + 1, 0);
    make_int(ep + 2, 0);
    make_int(ep + 3, 0);
    ref_assign(ep + 4, &istate->colorspace[0]);
    make_op_estack(ep + 5, setcolor_cont);
    esp = ep + 5;
    return o_push_estack;
}

// The digit before a name is the operand count: setcolorspace needs 1, while setcolor has 0
// because its count depends on the current space and is checked in the operator. The null pair
// ends the table.
extern const op_def zcolor_op_defs[] = {
    {"1setcolorspace", zsetcolorspace},
    {"0setcolor", zsetcolor},
    {"0%setcolorspace_cont", setcolorspace_cont},
    {"0%setcolor_cont", setcolor_cont},
    {"0currentcolorspace", zcurrentcolorspace},
    {"0currentcolor", zcurrentcolor},
    {"1settransfer", zsettransfer},
    {"0currenttransfer", zcurrenttransfer},
    {"0%zcolor_remap_one_finish", zcolor_remap_one_finish},
    {"0%zcolor_remap_one_signed_finish", zcolor_remap_one_signed_finish},
    {"0%zcolor_reset_transfer", zcolor_reset_transfer},
    {"0%zcolor_remap_color", zcolor_remap_color},
    {"0.color_test", zcolor_test},
    {"1.color_test_all", zcolor_test_all},
    {"0%indexed_cont", zindexed_cont},
    {"0%devicencolorants_cont", zdevicencolorants_cont},
    {nullptr, nullptr}};
