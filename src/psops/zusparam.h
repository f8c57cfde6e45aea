// The passwords that guard system parameters, device parameters and job
// control, and the parameter operators' table. The parameters themselves are
// the interpreter's (psi/iuserparam.h).
#pragma once

#include "base/memory.h"
#include "psi/iopdef.h"
#include "psi/ref.h"

struct qm_context_state_t;
typedef qm_context_state_t i_ctx_t;
struct qm_param_list;

// A password: up to 64 bytes. An empty password requires nothing.
inline constexpr unsigned max_password = 64;
struct qm_password {
    unsigned size;
    byte data[max_password];
};

// Reads key as a string (limitcheck beyond 64 bytes) or, when it is not a
// string, as an integer written in decimal. 0 found, 1 absent, or an error.
int param_read_password(qm_param_list *plist, const char *kstr, qm_password *ppass);
// limitcheck beyond 64 bytes.
int param_write_password(qm_param_list *plist, const char *kstr, const qm_password *ppass);
// 0 when the expected password is empty or the list's "Password" matches
// it; 1 when it is absent or differs; or the error of reading it.
int param_check_password(qm_param_list *plist, const qm_password *ppass);

// Passwords in a dictionary (systemdict's StartJobPassword and
// SystemParamsPassword): a string without access whose first byte is the
// length. undefined when missing, rangecheck when malformed.
int dict_find_password(ref **ppvalue, const ref *pdref, const char *kstr);
int dict_read_password(qm_password *ppass, const ref *pdref, const char *kstr);
// rangecheck when the stored string cannot hold it; invalidaccess when
// change is not allowed and it differs from the stored one.
int dict_write_password(const qm_password *ppass, ref *pdref, const char *kstr,
                        bool change_allowed);

extern const op_def zusparam_op_defs[];
