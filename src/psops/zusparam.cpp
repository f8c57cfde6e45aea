// The user- and system-parameter operators: reading and setting the
// interpreter's parameter tables (psi/iuserparam.h) through parameter lists,
// the passwords that guard them, and .checkpassword.
#include "psops/zusparam.h"

#include <cstring>

#include "base/param_list.h"
#include "psi/idict.h"
#include "psi/iname.h"
#include "psi/ioper.h"
#include "psi/iparam.h"
#include "psi/itoken.h"
#include "psi/iuserparam.h"
#include "psi/iutil.h"
#include "psops/zfilter.h"

namespace {

// - .currentsystemparams <name1> <value1> ...
int zcurrentsystemparams(i_ctx_t *i_ctx_p)
{
    // No name is passed, so the whole set is asked for. The call has to be given a place for the
    // count, but the value is not used here.
    unsigned n;
    return current_param_list(i_ctx_p, &system_param_set, nullptr, 0, &n, true);
}

// - .currentuserparams <name1> <value1> ...
int zcurrentuserparams(i_ctx_t *i_ctx_p)
{
    unsigned n;
    return current_param_list(i_ctx_p, &user_param_set, nullptr, 0, &n, true);
}

// Replaces the name on top of the stack by its value from pset. With scanner_options true, a name
// the set does not have is tried as a file-permission list and then as a scanner option; a name
// found nowhere is undefined and stays on the stack.
int get_one_param(i_ctx_t *i_ctx_p, const param_set *pset, bool scanner_options)
{
    os_ptr op = osp;
    check_type(*op, t_name);
    // A lookup can push a name and its value, so two free slots are needed above the operand.
    check_ostack(2);
    const byte *chars;
    unsigned len;
    name_string_of(the_name_table(imemory), op, &chars, &len);
    unsigned n = 0;
    int code = current_param_list(i_ctx_p, pset, chars, len, &n, false);
    if (code < 0)
        return code;
    // The value is on top after a hit. It is copied down into the slot of the requested name, and
    // resetting osp drops what was pushed above it.
    if (n > 0) {
        ref_assign(op, osp);
        osp = op;
        return 0;
    }
    if (scanner_options) {
        // The file-permission lists: the interpreter's record.
        const int pi = permit_index(chars, len);
        // Only a list marked as present is answered from the record; otherwise the name goes on to
        // the scanner options.
        if (pi >= 0 && i_ctx_p->permit[pi].present)
            return current_permit_list(i_ctx_p, i_ctx_p->permit[pi], op);
        const char *ptext = nullptr;
        const int set = ztoken_get_scanner_option(imemory, op, i_ctx_p->scanner_options, &ptext);
        // A negative result means the name is no scanner option. An option that is on reads as
        // true, and one that is off reads as null, not false.
        if (set >= 0) {
            if (set > 0)
                make_true(op);
            else
                make_null(op);
            return 0;
        }
    }
    qm_return_error(qm_error_undefined);
}

// <name> .getsystemparam <value>
int zgetsystemparam(i_ctx_t *i_ctx_p) { return get_one_param(i_ctx_p, &system_param_set, false); }
// <name> .getuserparam <value>
int zgetuserparam(i_ctx_t *i_ctx_p) { return get_one_param(i_ctx_p, &user_param_set, true); }

// Reads a password from the list into a systemdict password: absent is
// nothing to do.
int store_password(i_ctx_t *i_ctx_p, qm_param_list *plist, const char *key)
{
    qm_password pass;
    // A positive code means that the key is absent, which becomes success; a negative one is an
    // error and is returned.
    const int code = param_read_password(plist, key, &pass);
    if (code != 0)
        return code > 0 ? 0 : code;
    // The same key names the entry in the list and in systemdict. The last argument is true only
    // while LockFilePermissions is not set.
    return dict_write_password(&pass, systemdict, key, !i_ctx_p->LockFilePermissions);
}

// <dict> .setsystemparams -
int zsetsystemparams(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    int code = filter_check_dict_read(op);
    if (code < 0)
        return code;
    qm_password system_params_password;
    // The current password is read before anything is stored, so a list that also brings a new
    // SystemParamsPassword is checked against the old one.
    if ((code = dict_read_password(&system_params_password, systemdict, "SystemParamsPassword")) <
        0)
        return code;
    dict_param_list list;
    if ((code = dict_param_list_read(&list, op, nullptr, false, iimemory)) < 0)
        return code;
    qm_param_list *plist = iparam_as_list(&list);
    // 0 means that the password was accepted and a positive code that it was not, which becomes
    // invalidaccess. Each later step runs only if those before it succeeded, so a refused password
    // stores nothing, and every outcome still reaches the release of the list.
    code = param_check_password(plist, &system_params_password);
    if (code > 0)
        code = qm_error_here(qm_error_invalidaccess);
    if (code >= 0)
        code = store_password(i_ctx_p, plist, "StartJobPassword");
    if (code >= 0)
        code = store_password(i_ctx_p, plist, "SystemParamsPassword");
    if (code >= 0)
        code = setparams(i_ctx_p, plist, &system_param_set);
    iparam_list_release(&list);
    if (code < 0)
        return code;
    // The dictionary is popped only on success, so a failed call leaves its operand in place.
    pop(1);
    return 0;
}

// <dict> .setuserparams -
int zsetuserparams(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    int code = set_user_params(i_ctx_p, op);
    if (code < 0)
        return code;
    // The scanner options are taken from the same dictionary, but only after the parameters were
    // accepted; the current options are passed in as the starting point.
    i_ctx_p->scanner_options = ztoken_scanner_options(op, i_ctx_p->scanner_options);
    pop(1);
    return 0;
}

// <password> .checkpassword <0|1|2>
int zcheckpassword(i_ctx_t *i_ctx_p)
{
    os_ptr op = osp;
    // The operand is wrapped as a list of one pair, the name Password (8 characters) and its
    // value, so that param_check_password can be used here as in .setsystemparams.
    ref params[2];
    int code = names_ref(the_name_table(imemory), reinterpret_cast<const byte *>("Password"), 8,
                         &params[0], 0);
    if (code < 0)
        return code;
    ref_assign(&params[1], op);
    array_param_list list;
    if ((code = array_param_list_read(&list, params, 2, nullptr, false, iimemory)) < 0)
        return code;
    qm_param_list *plist = iparam_as_list(&list);
    qm_password pass;
    int result = 0;
    // A password that cannot be read counts as no match and is not reported as an error. The
    // system password is tried last, so an operand that matches both gives 2 and not 1; one that
    // matches neither gives 0.
    if (dict_read_password(&pass, systemdict, "StartJobPassword") >= 0 &&
        param_check_password(plist, &pass) == 0)
        result = 1;
    if (dict_read_password(&pass, systemdict, "SystemParamsPassword") >= 0 &&
        param_check_password(plist, &pass) == 0)
        result = 2;
    iparam_list_release(&list);
    make_int(op, result);
    return 0;
}

}  // namespace

// The level2dict row has a name but no procedure, so the end of the table is marked by a null
// name; stopping at the first null procedure would lose .checkpassword.
const op_def zusparam_op_defs[] = {
    {"0.currentsystemparams", zcurrentsystemparams},
    {"0.currentuserparams", zcurrentuserparams},
    {"1.getsystemparam", zgetsystemparam},
    {"1.getuserparam", zgetuserparam},
    {"1.setsystemparams", zsetsystemparams},
    {"1.setuserparams", zsetuserparams},
    {"level2dict", nullptr},
    {"1.checkpassword", zcheckpassword},
    {nullptr, nullptr},
};
