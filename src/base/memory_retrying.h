// The retrying allocator: wraps a target and, when an allocation fails, calls a
// recovery procedure (which may free caches) and tries again.
#pragma once

#include "base/memory.h"

struct qm_memory_retrying_t;

// Recovery answers: try again, or give up after one more attempt.
enum qm_memory_recover_status_t : int {
    RECOVER_STATUS_NO_RETRY = 0,
    RECOVER_STATUS_RETRY_OK = 1,
};
typedef qm_memory_recover_status_t (*qm_memory_recover_proc_t)(qm_memory_retrying_t *rmem,
                                                               void *proc_data);

struct qm_memory_retrying_t : qm_memory_t {
    qm_memory_t *target;
    qm_memory_recover_proc_t recover_proc;
    void *recover_proc_data;
};

extern const qm_memory_procs retrying_procs;

// The default recovery: never retry.
qm_memory_recover_status_t no_recover_proc(qm_memory_retrying_t *rmem, void *proc_data);

// Initialises a retrying allocator in place over target, with no_recover_proc. 0.
int qm_memory_retrying_init(qm_memory_retrying_t *rmem, qm_memory_t *target);
void qm_memory_retrying_set_recover(qm_memory_retrying_t *rmem,
                                    qm_memory_recover_proc_t recover_proc, void *recover_proc_data);
qm_memory_t *qm_memory_retrying_target(const qm_memory_retrying_t *rmem);
// Forgets the target; the record stays with its owner.
void qm_memory_retrying_release(qm_memory_retrying_t *rmem);

// Plain forwarding to the target of a wrapper whose first field after the
// header is the target.
void qm_forward_free_object(qm_memory_t *mem, void *obj, client_name_t cname);
void qm_forward_free_string(qm_memory_t *mem, byte *data, uint nbytes, client_name_t cname);
void qm_forward_consolidate_free(qm_memory_t *mem);
uint qm_forward_object_size(qm_memory_t *mem, const void *obj);
qm_memory_type_ptr_t qm_forward_object_type(const qm_memory_t *mem, const void *obj);
void qm_forward_unregister_root(qm_memory_t *mem, qm_gc_root_t *root, client_name_t cname);
void qm_forward_enable_free(qm_memory_t *mem, bool enable);
