// The locked allocator: passes every call to a target allocator inside a
// monitor, so that threads can share a target that is not thread-safe.
#pragma once

#include "base/memory.h"

struct qx_monitor;

struct qm_memory_locked_t : qm_memory_t {
    qm_memory_t *target;
    qx_monitor *monitor;  // allocated from the target
};

extern const qm_memory_procs locked_procs;

// Initialises a locked allocator in place over target. 0, or VMerror when the
// monitor cannot be allocated.
int qm_memory_locked_init(qm_memory_locked_t *lmem, qm_memory_t *target);
qm_memory_t *qm_memory_locked_target(const qm_memory_locked_t *lmem);
// Frees the monitor and forgets the target; the record stays with its owner.
void qm_memory_locked_release(qm_memory_locked_t *lmem);
