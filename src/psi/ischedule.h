// Cooperative contexts in one interpreter: each context is a context state
// with its scheduling fields, and the scheduler keeps the running one, the
// list of those ready to run and the detached ones that ended. Switches
// happen only in the time-slice and reschedule procedures the interpreter
// loop calls; each switch stores the old context and loads the new one.
//
// Lists are chains of context indices, not pointers, so that they survive
// relocation by the collector; the scheduler's table finds a context from
// its index.
#pragma once

#include <cstdint>

#include "psi/icontext.h"

struct qm_scheduler;

struct qm_context_t {
    qm_context_state_t state;  // first: a context is the record every operator receives
    qm_scheduler *scheduler;
    int status;                // context_active or context_done
    uint32_t index;            // the identifier PostScript sees, above 0
    bool detach;               // detach was executed for it
    bool saved_local_vm;       // the local VM's current save was made by this context
    bool visible;              // false during a collection of another local VM
    uint32_t next_index;       // next on the same list, 0 at the end
    uint32_t joiner_index;     // the context waiting in join for this one, 0 none
    qm_context_t *table_next;  // next in the same bucket of the scheduler's table
};
enum : int { context_active = 0, context_done = 1 };

struct qm_context_list {
    uint32_t head_index = 0, tail_index = 0;
};

inline constexpr int context_table_size = 19;

struct qm_scheduler {
    qm_context_t *current;
    int32_t usertime_initial;  // ms: when the current context started running
    qm_context_list active;
    int (*save_reclaim)(qm_dual_memory_t *, int);
    uint32_t dead_index;     // detached contexts that ended
    uint32_t initial_index;  // the instance's first context, which never ends
    qm_context_t *table[context_table_size];
};

inline constexpr int reschedule_interval = 100;

extern const qm_memory_struct_type_t st_context;
extern const qm_memory_struct_type_t st_scheduler;

// The context of an index, or null (index 0 gives none).
qm_context_t *index_context(const qm_scheduler *psched, uint32_t index);
// Appends the context at the tail of the list.
void add_last(const qm_scheduler *psched, qm_context_list *pl, qm_context_t *pc);
// Makes a context over the dual memory: the first context copies the given
// state, any other gets a new one. 0 or VMerror.
int context_create(qm_scheduler *psched, qm_context_t **ppctx, const qm_dual_memory_t *dmem,
                   const qm_context_state_t *i_ctx_p, bool copy_state);
void context_destroy(qm_context_t *pctx);
// At the end of the instance: every context but the running one is
// destroyed, each local VM of a context's own with it, so that the final
// restore finds the running context the last user of the global VM.
void ctx_end_others(qm_context_state_t *i_ctx_p);
// Stores the context for a switch, adding its running time when it keeps one.
int context_store(qm_scheduler *psched, qm_context_t *pctx);
// Whether the local VM of the dual memory has a save in effect.
bool local_vm_in_save(const qm_dual_memory_t *dmem);
// The scheduler's procedures the interpreter loop calls.
int ctx_initialize(qm_context_state_t **pi_ctx_p);
int ctx_reschedule(qm_context_state_t **pi_ctx_p);
int ctx_time_slice(qm_context_state_t **pi_ctx_p);
// The context's own accumulated user time in ms (starting to keep it).
int32_t context_usertime(qm_context_t *pctx);
// ms of user time now.
int32_t context_now_ms();
