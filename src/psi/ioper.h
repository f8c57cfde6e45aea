// What every operator procedure uses: the context's stacks through short
// names, the operand checks and the push protocol.
//
// An operator receives the context as i_ctx_p. Its operands are reached
// from osp down (op[0] the top, op[-1] the one below). The operand stack's
// bottom guard slots hold refs of type 0, so a type test of a missing
// operand fails, and check_type_failed turns that into stackunderflow.
#pragma once

#include "base/errors.h"
#include "psi/icontext.h"
#include "psi/iutil.h"
#include "psi/ref.h"

typedef qm_context_state_t i_ctx_t;
typedef ref *os_ptr;
typedef ref *es_ptr;
typedef ref *ds_ptr;

// Operand stack.
#define o_stack (i_ctx_p->op_stack.stack)
#define osp (o_stack.p)
#define osbot (o_stack.bot)
#define ostop (o_stack.top)
// Execution stack and its current-file cache.
#define e_stack (i_ctx_p->exec_stack.stack)
#define esp (e_stack.p)
#define esbot (e_stack.bot)
#define estop (e_stack.top)
#define esfile (i_ctx_p->exec_stack.current_file)
// Dictionary stack.
#define d_stack (i_ctx_p->dict_stack.stack)
#define dsp (d_stack.p)
#define dsbot (d_stack.bot)
#define dstop (d_stack.top)
#define systemdict (&i_ctx_p->dict_stack.system_dict)
// VM.
#define idmemory (&i_ctx_p->memory)
#define iimemory (i_ctx_p->memory.current)
#define imemory (static_cast<qm_memory_t *>(i_ctx_p->memory.current))
#define iimemory_local (i_ctx_p->memory.spaces.memories.named.local)
#define iimemory_global (i_ctx_p->memory.spaces.memories.named.global)
#define iimemory_system (i_ctx_p->memory.spaces.memories.named.system)
#define icurrent_space (i_ctx_p->memory.current_space)

// ---- Operand checks (op is the local copy of osp) ----------------------------

// At least n operands in the top block; a lower block is reached by the
// interpreter's stackunderflow recovery.
#define check_op(n)                                                                                \
    do {                                                                                           \
        if (op < osbot + ((n)-1))                                                                  \
            qm_return_error(qm_error_stackunderflow);                                              \
    } while (0)
#define check_type(orf, typ)                                                                       \
    do {                                                                                           \
        if (!r_has_type(&(orf), typ))                                                              \
            return check_type_failed(&(orf));                                                      \
    } while (0)
#define check_int(orf) check_type(orf, t_integer)
// A procedure: an array-family object, executable, with execute access.
inline bool r_is_xproc(const ref *r) { return r_is_proc(r) && r_has_attr(r, a_execute); }
#define check_proc(orf)                                                                            \
    do {                                                                                           \
        if (!r_is_xproc(&(orf)))                                                                   \
            return check_proc_failed(&(orf));                                                      \
    } while (0)

// ---- Pushing and popping the operand stack -------------------------------------

// Makes room for n more operands in the top block, or records n as the
// stack's requested count and fails with stackoverflow, changing nothing.
#define push(n)                                                                                    \
    do {                                                                                           \
        if (ostop - op < (n)) {                                                                    \
            o_stack.requested = (n);                                                               \
            qm_return_error(qm_error_stackoverflow);                                               \
        }                                                                                          \
        op += (n);                                                                                 \
        osp = op;                                                                                  \
    } while (0)
// Fails like push when n more operands would not fit; moves nothing.
#define check_ostack(n)                                                                            \
    do {                                                                                           \
        if (ostop - osp < (n)) {                                                                   \
            o_stack.requested = (n);                                                               \
            qm_return_error(qm_error_stackoverflow);                                               \
        }                                                                                          \
    } while (0)
#define pop(n) (osp -= (n))
