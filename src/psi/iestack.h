// The execution stack as operators use it: marks, continuations and the
// room checks made before pushing.
//
// A mark is an executable null whose size is its kind and whose value is a
// cleanup procedure; the interpreter passes over a mark it executes, and
// pop_estack runs the cleanup of every mark it unwinds. A continuation is an
// executable operator entry of index 0: the interpreter pops it before
// calling it, so a continuation that runs again moves the stack top back over
// its own slot.
#pragma once

#include "psi/iopdef.h"
#include "psi/ioper.h"

// Mark kinds.
enum : unsigned {
    es_other = 0,    // plain ("superexec", ".runandhide", ".sort", operator arrays, ".errorexec")
    es_for = 2,      // loop: "exit" ends here
    es_stopped = 3,  // stopped context: "stop" ends here, "exit" may not cross it
};

inline void make_mark_estack(ref *ep, unsigned kind, op_proc_t cleanup)
{
    make_tasv(ep, t_null, a_executable, kind);
    ep->value.opproc = cleanup;
}
// An execution-stack mark: the type and executable bits alone decide.
inline bool r_is_estack_mark(const ref *ep)
{
    return (r_type_attrs(ep) & (r_type_mask | a_executable)) ==
           ((unsigned(t_null) << r_type_shift) | a_executable);
}
inline unsigned estack_mark_index(const ref *ep) { return r_size(ep); }
inline op_proc_t estack_mark_cleanup(const ref *ep) { return ep->value.opproc; }

// An executable operator entry of index 0 (a continuation).
inline void make_op_estack(ref *ep, op_proc_t proc) { make_oper(ep, 0, proc); }

// Room for n more execution-stack entries, else execstackoverflow (the
// execution stack never grows).
#define check_estack(n)                                                                            \
    do {                                                                                           \
        if (estop - esp < (n))                                                                     \
            qm_return_error(qm_error_execstackoverflow);                                           \
    } while (0)
#define push_mark_estack(kind, cleanup) (++esp, make_mark_estack(esp, kind, cleanup))
#define push_op_estack(proc) (++esp, make_op_estack(esp, proc))

// After pushing: caches the top entry when it is an executable file.
inline void esfile_check_cache(i_ctx_t *i_ctx_p)
{
    if (r_has_type(esp, t_file) && r_is_executable(esp))
        esfile = esp;
}
inline void esfile_clear_cache(i_ctx_t *i_ctx_p) { esfile = nullptr; }

// Pops count entries, running the cleanup of every mark passed. 0 or the
// error of making room (cleanups' results are ignored).
int pop_estack(i_ctx_t *i_ctx_p, unsigned count);
// Cleanup procedure of marks that need none.
int no_cleanup(i_ctx_t *i_ctx_p);

// An execution-stack entry as execstack shows it, into out (which may be
// ep): internal continuations literal, structures as their type names,
// privileged operators and procedures without read access as names.
void execstack_entry(i_ctx_t *i_ctx_p, const ref *ep, ref *out);
// The operators that bypass access checks (.forceput, .forceundef,
// .forcecopynew, superexec) and .needinput, which only the string-run
// protocol's own procedure may run: start-up removes them from systemdict
// and no job may reach one.
bool op_def_is_privileged(const op_def *def);
bool ref_is_privileged_op(const ref *pref);
