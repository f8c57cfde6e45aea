// Type, attribute and conversion operators.
#include <cstring>

#include "psi/idict.h"
#include "psi/idstack.h"
#include "psi/iname.h"
#include "psi/interp.h"
#include "psi/isave.h"
#include "psi/iscan.h"
#include "psi/iutil.h"
#include "psops/zlang_ops.h"

namespace {

// The type names by type code; null where the type is a structure, whose
// name comes from its descriptor.
const char *const tnames[21] = {
    nullptr,           "booleantype",     "dicttype",  "filetype",   "arraytype",
    "packedarraytype", "packedarraytype", "arraytype", nullptr,      nullptr,
    "fonttype",        "integertype",     "marktype",  "nametype",   "nulltype",
    "operatortype",    "realtype",        "savetype",  "stringtype", "devicetype",
    "operatortype",
};

// Tests (modify false: 1 when every bit of access is present, else 0) or
// reduces (modify true: invalidaccess when access holds a bit the object
// lacks) the access of the top operand.
int access_check(i_ctx_t *i_ctx_p, unsigned access, bool modify)
{
    // The operand is replaced by neither mode: testing only returns 0 or 1, and the callers turn
    // that into a boolean.
    os_ptr op = osp;
    ref *aop = op;
    switch (r_type(op)) {
    case t_dictionary:
        // A dictionary's access is kept with the dictionary and not in the operand, so a change
        // here is seen through every ref to it.
        aop = dict_access_ref(op);
        if (modify) {
            // Access can only shrink. An execute-only object, for example, cannot be made readonly
            // again, because the read bit asked for is missing. An access of 0 passes this test
            // for all objects.
            if (!r_has_attrs(aop, access))
                qm_return_error(qm_error_invalidaccess);
            // The old access ref must be saved before it is overwritten, so that a later restore
            // can bring it back.
            const int code =
                ref_save_in(dict_memory(op->value.pdict), op, aop, "access_check(modify)");
            if (code < 0)
                return code;
            r_store_attrs(aop, a_all, access);
            // The dictionary may be the one on top of the dictionary stack, so the stack's record
            // of its top is set again after the access has changed.
            dstack_set_top(&i_ctx_p->dict_stack);
            return 0;
        }
        break;
    case t_file:
    case t_array:
    case t_mixedarray:
    case t_shortarray:
    case t_astruct:
    case t_string:
    case t_device:
        if (modify) {
            if (!r_has_attrs(op, access))
                qm_return_error(qm_error_invalidaccess);
            // For these types the access belongs to the ref itself: only the operand changes, and
            // other refs to the same data keep their access.
            r_store_attrs(op, a_all, access);
            return 0;
        }
        break;
    default:
        return check_type_failed(op);
    }
    return r_has_attrs(aop, access) ? 1 : 0;
}

// The registered name of an operator or operator array, or null.
const byte *operator_name(const qm_memory_t *mem, const ref *op, unsigned *plen)
{
    const unsigned index = op_index(op);
    if (r_has_type(op, t_oparray)) {
        // Operator arrays are numbered from base_index in their table. With a base_index of 100
        // and a count of 10, index 103 is entry 3 and index 110 is out of range. The test for
        // index < base_index must precede the subtraction, which is unsigned.
        op_array_table *opt = get_op_array(mem, index);
        if (opt == nullptr || index < opt->base_index || index - opt->base_index >= opt->count)
            return nullptr;
        ref nref;
        names_index_ref(the_name_table(mem), opt->nx_table[index - opt->base_index], &nref);
        const byte *chars = nullptr;
        name_string_of(the_name_table(mem), &nref, &chars, plen);
        return chars;
    }
    // When null is returned, *plen is not written here, so a caller must set it beforehand or test
    // the pointer first.
    const op_def *def = op_index_def(index);
    if (def == nullptr)
        return nullptr;
    const char *name = op_def_name(def);
    *plen = unsigned(std::strlen(name));
    return reinterpret_cast<const byte *>(name);
}

// Writes the cvs text of op1 into the string op and makes op1 the string
// with its length set to the text's. An operator whose name begins with
// '%', '.' or '@' is cut to the string's length instead of failing.
int convert_to_string(i_ctx_t *i_ctx_p, ref *op1, ref *op)
{
    unsigned len = 0;
    const byte *pstr = nullptr;
    int code = obj_cvs(imemory, op1, op->value.bytes, r_size(op), &len, &pstr);
    // Only a rangecheck on an operator or operator array can be turned into a success; other
    // errors are returned with op1 unchanged.
    if (code < 0) {
        if (code != qm_error_rangecheck)
            return code;
        const unsigned bt = r_btype(op1);
        if (bt != t_operator && bt != t_oparray)
            return code;
        unsigned nlen = 0;
        const byte *name = operator_name(imemory, op1, &nlen);
        if (name == nullptr || nlen == 0 || (name[0] != '%' && name[0] != '.' && name[0] != '@'))
            return code;
        // The name .type has 5 characters, so a 3-byte string receives .ty and len is 3. A name
        // without one of the three prefixes keeps the rangecheck.
        len = r_size(op) < nlen ? r_size(op) : nlen;
        std::memmove(op->value.bytes, name, len);
    }
    // op1 now refers to the bytes of the caller's string, shortened to len. The string operand
    // itself is still on the stack, and the caller pops it.
    ref_assign(op1, op);
    r_set_size(op1, len);
    return 0;
}

// Scans the first token of the string operand: syntaxerror when there is
// none; the operand stack is left as it was on failure.
int scan_first_token(i_ctx_t *i_ctx_p, const ref *pstr, ref *ptoken)
{
    // The scan advances this copy, so the operand keeps its full text. What follows the first
    // token is ignored: (12 abc) yields 12.
    ref str;
    ref_assign(&str, pstr);
    qm_scan_context sctx;
    interp_scan_context(i_ctx_p, &sctx);
    const unsigned depth = ref_stack_count(&o_stack);
    int code = qm_scan_string_token_options(&sctx, &str, ptoken, 0);
    // Positive codes are scanner states such as the end of the string, which carry no token and so
    // count as a syntax error.
    if (code > 0)
        code = qm_error_syntaxerror;
    // The scanner can leave objects on the operand stack when it fails; those above the starting
    // depth are dropped.
    if (code < 0 && ref_stack_count(&o_stack) > depth)
        ref_stack_pop(&o_stack, ref_stack_count(&o_stack) - depth);
    return code;
}

// ---- Attributes -----------------------------------------------------------------

// obj cvlit obj
int zcvlit(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    // The ref to change is chosen by access_ref, and cvx and xcheck go through it too, so all
    // three agree on where the attribute lives.
    r_clear_attrs(access_ref(op), a_executable);
    return 0;
}

// obj cvx obj
int zcvx(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    // An internal continuation may exist in executable form only on the
    // execution stack.
    if (r_has_type(op, t_operator)) {
        // Index 0 is never looked up; it is refused in the same way as an index with no
        // definition. Operator arrays have another type and skip this test.
        const unsigned index = op_index(op);
        const op_def *def = index == 0 ? nullptr : op_index_def(index);
        if (def == nullptr || op_def_is_internal(def))
            qm_return_error(qm_error_rangecheck);
    }
    r_set_attrs(access_ref(op), a_executable);
    return 0;
}

// obj xcheck bool
int zxcheck(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    make_bool(op, r_has_attr(access_ref(op), a_executable));
    return 0;
}

// obj executeonly obj
int zexecuteonly(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    // access_check would accept a dictionary, so the type has to be refused before the call.
    if (r_has_type(op, t_dictionary))
        qm_return_error(qm_error_typecheck);
    return access_check(i_ctx_p, a_execute, true);
}

// obj noaccess obj
int znoaccess(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_op(1);
    if (r_has_type(op, t_dictionary)) {
        const ref *aop = dict_access_ref(op);
        // The write bit is tested here because access_check is called with 0, and a request for no
        // bits would pass even for a dictionary that is not writable.
        if (!r_has_attr(aop, a_write)) {
            // Already without any access: nothing to do.
            if (!r_has_attr(aop, a_read) && !r_has_attr(aop, a_execute))
                return 0;
            qm_return_error(qm_error_invalidaccess);
        }
        // The permanent dictionaries keep their read access.
        if (dstack_dict_is_permanent(&i_ctx_p->dict_stack, op))
            qm_return_error(qm_error_invalidaccess);
    }
    return access_check(i_ctx_p, 0, true);
}

// obj readonly obj
int zreadonly(i_ctx_t *i_ctx_p) { return access_check(i_ctx_p, a_readonly, true); }

// obj rcheck bool
int zrcheck(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    // The result is 0 or 1 on success. On an error the operand stays as it was and the code is
    // passed on.
    const int code = access_check(i_ctx_p, a_read, false);
    if (code >= 0)
        make_bool(op, code != 0);
    return code < 0 ? code : 0;
}

// obj wcheck bool
int zwcheck(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    const int code = access_check(i_ctx_p, a_write, false);
    if (code >= 0)
        make_bool(op, code != 0);
    return code < 0 ? code : 0;
}

// ---- Type names ---------------------------------------------------------------------

// obj typenames .type name
int ztype(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    ref tnref;
    // The type code is the index into the array operand, so its entries must be in the order that
    // .typenames pushes them.
    int code = array_get(imemory, op, long(r_btype(op - 1)), &tnref);
    if (code < 0)
        return code;
    if (r_has_type(&tnref, t_name)) {
        ref_assign(op - 1, &tnref);
    } else {
        // An entry that is not a name means either missing operands or a structure, so the operand
        // count is settled before op - 1 is tested as a structure.
        check_op(2);
        // A structure: the type name of its descriptor.
        if ((!r_has_type(op - 1, t_struct) && !r_has_type(op - 1, t_astruct)) ||
            op[-1].value.pstruct == nullptr)
            qm_return_error(qm_error_typecheck);
        const char *sname = qm_struct_type_name(qm_object_type(imemory, op[-1].value.pstruct));
        code = names_ref(the_name_table(imemory), reinterpret_cast<const byte *>(sname),
                         unsigned(std::strlen(sname)), op - 1, 0);
        if (code < 0)
            return code;
        // Names taken from the array were made executable by .typenames; one made from a
        // descriptor needs the same attribute to look alike.
        r_set_attrs(op - 1, a_executable);
    }
    pop(1);
    return 0;
}

// - .typenames name0 ... name20
int ztypenames(i_ctx_t *i_ctx_p)
{
    // The loop writes above osp, so room for all 21 slots must be certain before it starts.
    check_ostack(21);
    os_ptr op = osp;
    for (unsigned i = 0; i < 21; ++i) {
        ref *pref = op + 1 + i;
        if (tnames[i] == nullptr) {
            // A null holds the place of a structure type, so that the position of each later name
            // still equals its type code.
            make_null(pref);
            continue;
        }
        const int code = names_enter_string(the_name_table(imemory), tnames[i], pref);
        if (code < 0)
            return code;
        r_set_attrs(pref, a_executable);
    }
    // osp moves only after the last slot is filled; a failure on the way leaves the stack at its
    // old depth.
    osp = op + 21;
    return 0;
}

// ---- Conversions -------------------------------------------------------------------------

// num|string cvi int
int zcvi(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    double fval = 0;
    switch (r_type(op)) {
    case t_integer:
        return 0;
    case t_real:
        fval = op->value.realval;
        break;
    case t_string: {
        ref token;
        const int code = scan_first_token(i_ctx_p, op, &token);
        if (code < 0)
            return code;
        // The scanner works on the operand stack as well, so the top is read again and the old op
        // is not relied on.
        op = osp;
        switch (r_type(&token)) {
        case t_integer:
            ref_assign(op, &token);
            return 0;
        // A string holding a real falls through to the same range test and truncation as a real
        // operand, so (3.9) gives 3.
        case t_real:
            fval = token.value.realval;
            break;
        default:
            qm_return_error(qm_error_typecheck);
        }
        break;
    }
    default:
        return check_type_failed(op);
    }
    // The range must be tested before the cast, since converting a value that does not fit in an
    // int32_t is undefined. The cast drops the fraction towards zero: -3.7 becomes -3.
    if (!real_can_be_int(fval))
        qm_return_error(qm_error_rangecheck);
    make_int(op, int32_t(fval));
    return 0;
}

// num|string cvr real
int zcvr(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    switch (r_type(op)) {
    case t_integer:
        // A float has 24 bits of precision, so large integers may be rounded: 16777217 becomes
        // 16777216.
        make_real(op, float(op->value.intval));
        return 0;
    case t_real:
        return 0;
    case t_string: {
        ref token;
        const int code = scan_first_token(i_ctx_p, op, &token);
        if (code < 0)
            return code;
        op = osp;
        switch (r_type(&token)) {
        case t_integer:
            make_real(op, float(token.value.intval));
            return 0;
        case t_real:
            ref_assign(op, &token);
            return 0;
        default:
            qm_return_error(qm_error_typecheck);
        }
    }
    default:
        return check_type_failed(op);
    }
}

// string cvn name
int zcvn(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_read_type(*op, t_string);
    // The name is made in a local ref, and the string operand is replaced only once that has
    // succeeded.
    ref nref;
    const int code = names_from_string(the_name_table(imemory), op, &nref);
    if (code < 0)
        return code;
    ref_assign(op, &nref);
    return 0;
}

// obj string cvs substring
int zcvs(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_write_type(*op, t_string);
    check_op(2);
    // The result is written over obj, so popping the string leaves just the substring. On failure
    // both operands stay.
    const int code = convert_to_string(i_ctx_p, op - 1, op);
    if (code >= 0)
        pop(1);
    return code;
}

// num radix string cvrs substring
int zcvrs(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    check_type(op[-1], t_integer);
    if (op[-1].value.intval < 2 || op[-1].value.intval > 36)
        qm_return_error(qm_error_rangecheck);
    const uint32_t radix = uint32_t(op[-1].value.intval);
    check_write_type(*op, t_string);
    // Radix 10 gives the same text as cvs, with sign and fraction. The other radices treat the
    // number as an unsigned 32-bit integer.
    if (radix == 10) {
        switch (r_type(op - 2)) {
        case t_integer:
        case t_real: {
            const int code = convert_to_string(i_ctx_p, op - 2, op);
            if (code < 0)
                return code;
            pop(2);
            return 0;
        }
        // There is no earlier check for the third operand; an invalid type in its slot shows that
        // the stack was too short.
        case t_invalid:
            qm_return_error(qm_error_stackunderflow);
        default:
            qm_return_error(qm_error_rangecheck);
        }
    }
    uint32_t ival = 0;
    switch (r_type(op - 2)) {
    case t_integer:
        // A negative number appears as its two's complement: -1 in radix 16 is FFFFFFFF.
        ival = uint32_t(op[-2].value.intval);
        break;
    case t_real: {
        const double fval = op[-2].value.realval;
        if (!real_can_be_int(fval))
            qm_return_error(qm_error_rangecheck);
        ival = uint32_t(int32_t(fval));
        break;
    }
    case t_invalid:
        qm_return_error(qm_error_stackunderflow);
    default:
        qm_return_error(qm_error_rangecheck);
    }
    // Radix 2 needs the most digits, 32 for a 32-bit value, so the buffer cannot overflow.
    byte digits[32];
    byte *const endp = digits + sizeof(digits);
    byte *dp = endp;
    // Digits come out lowest first and are stored backwards from the end. For 254 in radix 16, 254
    // % 16 = 14 gives E, then 15 gives F, and dp points at FE. The test at the end of the loop
    // lets 0 produce one digit.
    do {
        const uint32_t dit = ival % radix;
        *--dp = byte(dit < 10 ? '0' + dit : 'A' + dit - 10);
        ival /= radix;
    } while (ival != 0);
    const unsigned n = unsigned(endp - dp);
    // Tested before the copy, so a string that is too short is left untouched.
    if (n > r_size(op))
        qm_return_error(qm_error_rangecheck);
    std::memcpy(op->value.bytes, dp, n);
    // The string is shortened before it is copied over num; popping two then removes the radix and
    // the spare ref.
    r_set_size(op, n);
    ref_assign(op - 2, op);
    pop(2);
    return 0;
}

}  // namespace

// The digit before each name is the operator's operand count, and the row of nulls ends the table.
extern const op_def ztype_op_defs[] = {
    {"1cvi", zcvi},
    {"1cvlit", zcvlit},
    {"1cvn", zcvn},
    {"1cvr", zcvr},
    {"3cvrs", zcvrs},
    {"2cvs", zcvs},
    {"1cvx", zcvx},
    {"1executeonly", zexecuteonly},
    {"1noaccess", znoaccess},
    {"1rcheck", zrcheck},
    {"1readonly", zreadonly},
    {"2.type", ztype},
    {"0.typenames", ztypenames},
    {"1wcheck", zwcheck},
    {"1xcheck", zxcheck},
    {nullptr, nullptr},
};
