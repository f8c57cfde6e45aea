// User and system parameters held by the interpreter: the two tables of
// parameters with their ranges and access procedures, how a parameter list
// sets them and how they are listed, and the file-permission lists that the
// user parameters carry into the interpreter's own record.
#pragma once

#include "base/memory.h"
#include "psi/ref.h"

struct qm_context_state_t;
typedef qm_context_state_t i_ctx_t;
struct qm_param_list;
struct file_permit_list;

// A table of parameters (integer, boolean and string ones).
struct param_set;
extern const param_set system_param_set;
extern const param_set user_param_set;

// Sets every settable parameter of the set that the list holds: rangecheck
// for an integer out of its range; the first error stops.
int setparams(i_ctx_t *i_ctx_p, qm_param_list *plist, const param_set *pset);
// Pushes the parameters of the set (the one named, when name is given) as
// key-value pairs; *pcount receives the number of pairs. listing leaves out
// the parameters that are not listed with the others (DefaultJobPassword).
int current_param_list(i_ctx_t *i_ctx_p, const param_set *pset, const byte *name, unsigned len,
                       unsigned *pcount, bool listing);

// Applies a user-parameter dictionary to the context: the file-permission
// lists, then the table (also used when a context's user parameters are
// re-established).
int set_user_params(i_ctx_t *i_ctx_p, const ref *paramdict);

// The index of the file-permission list named (PermitFileReading,
// PermitFileWriting, PermitFileControl), or -1.
int permit_index(const byte *name, unsigned len);
// The recorded list as a new read-only array of read-only strings.
int current_permit_list(i_ctx_t *i_ctx_p, const file_permit_list &pl, ref *pres);

// The user parameters VMThreshold and VMReclaim. rangecheck.
int set_vm_threshold(i_ctx_t *i_ctx_p, long val);
int set_vm_reclaim(i_ctx_t *i_ctx_p, long val);

// The Level 1 job password's initial value, the system parameter
// DefaultJobPassword (0 unless the command line sets it).
void zusparam_set_default_job_password(i_ctx_t *i_ctx_p, long password);
