// Dictionary operators and the operators on the dictionary stack. "def"
// itself, begin and end are the language core's (psi/core_def.cpp,
// psi/core_operators.cpp).
#include "base/lib_ctx.h"
#include "psi/icontext.h"
#include "psi/idict.h"
#include "psi/idstack.h"
#include "psi/iname.h"
#include "psi/istack.h"
#include "psi/iutil.h"
#include "psops/zlang_ops.h"
#include "psops/zoperators.h"

namespace {

inline dict_stack_t *pdstack(i_ctx_t *i_ctx_p) { return &i_ctx_p->dict_stack; }
inline bool dict_auto_expand(i_ctx_t *i_ctx_p) { return imemory->lib_ctx->dict_auto_expand; }
// The number of dictionary-stack entries PostScript sees: in language level
// 1 the global-dictionary slot holds a second systemdict and is left out.
inline unsigned visible_dstack_count(i_ctx_t *i_ctx_p)
{
    const unsigned count = ref_stack_count(&d_stack);
    return i_ctx_p->language_level < 2 && count > 0 ? count - 1 : count;
}

// ---- zdict1 ---------------------------------------------------------------------

}  // namespace

namespace {

// - cleardictstack -
int zcleardictstack(i_ctx_t *i_ctx_p)
{
    while (ref_stack_count(&d_stack) > i_ctx_p->dict_stack.min_size) {
        if (zend(i_ctx_p) < 0)
            break;
    }
    return 0;
}

// - countdictstack int
int zcountdictstack(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    push(1);
    make_int(op, int32_t(visible_dstack_count(i_ctx_p)));
    return 0;
}

// - currentdict dict
int zcurrentdict(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    push(1);
    ref_assign(op, dsp);
    return 0;
}

// array dictstack subarray
int zdictstack(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    const unsigned count = visible_dstack_count(i_ctx_p);
    check_array_family(*op);
    if (r_size(op) < count)
        qm_return_error(qm_error_rangecheck);
    if (!r_has_type(op, t_array) || !r_has_attr(op, a_write))
        qm_return_error(qm_error_invalidaccess);
    return ref_stack_store(&d_stack, op, count, 0, 0, true, idmemory, "dictstack");
}

// dict key known bool
int zknown(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    os_ptr op1 = op - 1;
    check_type(*op1, t_dictionary);
    check_dict_read(*op1);
    ref *pvalue = nullptr;
    int code = dict_find(op1, op, &pvalue);
    switch (code) {
    case qm_error_dictfull:
        code = 0;
        break;
    case 0:
    case 1:
        break;
    default:
        return code;
    }
    make_bool(op1, code == 1);
    pop(1);
    return 0;
}

// key load value
int zload(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    switch (r_type(op)) {
    case t_name: {
        const ref *pvalue = dstack_find_name_by_index(pdstack(i_ctx_p), names_index(nullptr, op));
        if (pvalue == nullptr)
            qm_return_error(qm_error_undefined);
        ref_assign(op, pvalue);
        return 0;
    }
    case t_null:
        qm_return_error(qm_error_typecheck);
    case t_invalid:
        qm_return_error(qm_error_stackunderflow);
    default: {
        const unsigned size = ref_stack_count(&d_stack);
        for (unsigned i = 0; i < size; ++i) {
            const ref *dp = ref_stack_index(&d_stack, long(i));
            check_dict_read(*dp);
            ref *pvalue = nullptr;
            if (dict_find(dp, op, &pvalue) > 0) {
                ref_assign(op, pvalue);
                return 0;
            }
        }
        qm_return_error(qm_error_undefined);
    }
    }
}

// dict maxlength int
int zmaxlength(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_dictionary);
    check_dict_read(*op);
    make_int(op, int32_t(dict_maxlength(op)));
    return 0;
}

// dict key .undef -   and   dict key undef -
int zundef(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(op[-1], t_dictionary);
    if (i_ctx_p->in_superexec == 0)
        check_dict_write(op[-1]);
    const int code = dict_undef(op - 1, op);
    if (code < 0 && code != qm_error_undefined)
        return code;
    pop(2);
    return 0;
}

// key where dict true   or   key where false
int zwhere(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    ref_stack_enum_t rsenum;
    ref_stack_enum_begin(&rsenum, &d_stack);
    do {
        const ref *const bot = rsenum.ptr;
        for (const ref *pdref = bot + rsenum.size; pdref-- > bot;) {
            check_dict_read(*pdref);
            ref *pvalue = nullptr;
            const int code = dict_find(pdref, op, &pvalue);
            if (code < 0 && code != qm_error_dictfull)
                return code;
            if (code > 0) {
                push(1);
                ref_assign(op - 1, pdref);
                make_true(op);
                return 0;
            }
        }
    } while (ref_stack_enum_next(&rsenum));
    make_false(op);
    return 0;
}

// ---- zdict2 ------------------------------------------------------------------------

// mark key1 value1 ... keyn valuen .dicttomark dict
int zdicttomark(i_ctx_t *i_ctx_p)
{
    unsigned count2 = ref_stack_counttomark(&o_stack);
    if (count2 == 0)
        qm_return_error(qm_error_unmatchedmark);
    --count2;
    if ((count2 & 1) != 0)
        qm_return_error(qm_error_rangecheck);
    ref rdict;
    int code = dict_alloc(imemory, count2 >> 1, &rdict);
    if (code < 0)
        return code;
    // From the top down, so that of two equal keys the one nearer the mark
    // is stored last and wins.
    // The stack is walked block by block (a long list spans several).
    ref_stack_enum_t rsenum;
    ref_stack_enum_begin(&rsenum, &o_stack);
    const ref *value = nullptr;
    unsigned done = 0;
    do {
        for (unsigned i = rsenum.size; i-- > 0 && done < count2; ++done) {
            const ref *elt = rsenum.ptr + i;
            if ((done & 1) == 0) {
                value = elt;
                continue;
            }
            code = dict_put(&rdict, elt, value, pdstack(i_ctx_p));
            if (code < 0)
                return code;  // the half-built dictionary is left to the collector
        }
    } while (done < count2 && ref_stack_enum_next(&rsenum));
    ref_stack_pop(&o_stack, count2);
    ref_assign(osp, &rdict);
    return 0;
}

// dict1 dict2 .forcecopynew dict2
int zforcecopynew(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    os_ptr op1 = op - 1;
    check_type(*op1, t_dictionary);
    check_dict_read(*op1);
    check_type(*op, t_dictionary);
    if (!dict_auto_expand(i_ctx_p))
        qm_return_error(qm_error_undefined);
    const int code = dict_copy_entries(op1, op, true, pdstack(i_ctx_p));
    if (code < 0)
        return code;
    ref_assign(op1, op);
    pop(1);
    return 0;
}

// dict key .forceundef -
int zforceundef(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(op[-1], t_dictionary);
    dict_undef(op - 1, op);
    pop(2);
    return 0;
}

// dict key .knownget value true   or   dict key .knownget false
int zknownget(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    os_ptr op1 = op - 1;
    check_type(*op1, t_dictionary);
    check_dict_read(*op1);
    ref *pvalue = nullptr;
    if (dict_find(op1, op, &pvalue) <= 0) {
        make_false(op1);
        pop(1);
    } else {
        ref_assign(op1, pvalue);
        make_true(op);
    }
    return 0;
}

// dict key .knownundef bool
int zknownundef(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    os_ptr op1 = op - 1;
    check_type(*op1, t_dictionary);
    check_dict_write(*op1);
    const int code = dict_undef(op1, op);
    make_bool(op1, code == 0);
    pop(1);
    return 0;
}

// dict int .setmaxlength -
int zsetmaxlength(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    os_ptr op1 = op - 1;
    check_type(*op1, t_dictionary);
    if (i_ctx_p->in_superexec == 0)
        check_dict_write(*op1);
    check_type(*op, t_integer);
    if (op->value.intval < 0)
        qm_return_error(qm_error_rangecheck);
    const unsigned new_size = unsigned(op->value.intval);
    if (dict_length(op1) > new_size)
        qm_return_error(qm_error_dictfull);
    const int code = dict_resize(op1, new_size, pdstack(i_ctx_p));
    if (code >= 0)
        pop(2);
    return code < 0 ? code : 0;
}

}  // namespace

// int dict dict
int zdict(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(*op, t_integer);
    if (op->value.intval < 0)
        qm_return_error(qm_error_rangecheck);
    ref d;
    const int code = dict_alloc(imemory, unsigned(op->value.intval), &d);
    if (code < 0)
        return code;
    ref_assign(op, &d);
    return 0;
}

// dict1 dict2 copy dict2
int zcopy_dict(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    os_ptr op1 = op - 1;
    check_type(*op1, t_dictionary);
    check_dict_read(*op1);
    check_dict_write(*op);
    if (!dict_auto_expand(i_ctx_p) &&
        (dict_length(op) != 0 || dict_maxlength(op) < dict_length(op1)))
        qm_return_error(qm_error_rangecheck);
    const int code = dict_copy_entries(op1, op, false, pdstack(i_ctx_p));
    if (code < 0)
        return code;
    // Level 1 copies the write access too: a copy of a read-only
    // dictionary is read-only.
    if (i_ctx_p->language_level < 2)
        r_copy_attrs(dict_access_ref(op), a_write, dict_access_ref(op1));
    ref_assign(op1, op);
    pop(1);
    return 0;
}

extern const op_def zdict1_op_defs[] = {
    {"0cleardictstack", zcleardictstack},
    {"1begin", zbegin},
    {"0countdictstack", zcountdictstack},
    {"0currentdict", zcurrentdict},
    {"2def", zdef},
    {"1dict", zdict},
    {"0dictstack", zdictstack},
    {"0end", zend},
    {"2known", zknown},
    {"1load", zload},
    {"1maxlength", zmaxlength},
    {"2.undef", zundef},
    {"1where", zwhere},
    {nullptr, nullptr},
};

extern const op_def zdict2_op_defs[] = {
    {"1.dicttomark", zdicttomark},
    {"2.forcecopynew", zforcecopynew},
    {"2.forceundef", zforceundef},
    {"2.knownget", zknownget},
    {"1.knownundef", zknownundef},
    {"2.setmaxlength", zsetmaxlength},
    {"level2dict", nullptr},
    {"1>>", zdicttomark},
    {"2undef", zundef},
    {nullptr, nullptr},
};
