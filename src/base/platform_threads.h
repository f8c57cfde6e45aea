// Threads, counting semaphores and monitors over POSIX threads.
//
// The platform records (qp_semaphore, qp_monitor) must not move once opened:
// they hold a pthread mutex and condition variable. Results: 0 success,
// qm_error_ioerror when the thread library fails, qm_error_VMerror when a
// thread's start record cannot be allocated.
#pragma once

#include "base/memory.h"

#include <pthread.h>

#include <cstddef>

// A counting semaphore. The count is only touched under the mutex.
struct qp_semaphore {
    int count;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

// A mutex that its owner may enter again without blocking. Re-entry is
// counted: the monitor is released by the leave matching the outermost enter.
// owner is read without the mutex (the re-entry test), so it is only accessed
// atomically; 0 means no owner. depth is only touched by the owner.
struct qp_monitor {
    pthread_mutex_t mutex;
    pthread_t owner;
    unsigned depth;
};

// Size of the platform records.
std::size_t qp_semaphore_sizeof();
std::size_t qp_monitor_sizeof();

// Opens a semaphore with count 0. Called with NULL it returns -1: the record
// must not move once opened, so callers allocate it immovable.
int qp_semaphore_open(qp_semaphore *sema);
// Destroys the semaphore's mutex and condition variable.
int qp_semaphore_close(qp_semaphore *sema);
// Waits until the count is positive, then takes one unit.
int qp_semaphore_wait(qp_semaphore *sema);
// Adds one unit and wakes one waiter.
int qp_semaphore_signal(qp_semaphore *sema);

// Opens a monitor with no owner; NULL gives -1 (must not move), as above.
int qp_monitor_open(qp_monitor *mon);
// Destroys the monitor's mutex.
int qp_monitor_close(qp_monitor *mon);
// Takes the monitor, waiting while another thread holds it. The owner's
// re-entry returns at once and deepens the hold by one.
int qp_monitor_enter(qp_monitor *mon);
// Undoes one enter; the outermost leave releases the monitor. A thread that
// does not hold the monitor gets qm_error_ioerror and changes nothing.
int qp_monitor_leave(qp_monitor *mon);

// A thread's procedure and the handle of a joinable thread.
typedef void (*qp_thread_proc)(void *arg);
typedef void *qp_thread_id;

// Starts a joinable thread running proc(arg); *handle receives its handle, or
// NULL on failure.
int qp_thread_start(qp_thread_proc proc, void *arg, qp_thread_id *handle);
// Waits for a thread started by qp_thread_start to end; nothing for NULL.
void qp_thread_finish(qp_thread_id handle);
// Starts a detached thread running proc(arg).
int qp_create_thread(qp_thread_proc proc, void *arg);

// The library's semaphores and monitors: the platform record behind a pointer
// to the allocator that holds it, so that the object can free itself.
struct qx_semaphore {
    qm_memory_t *memory;
    qp_semaphore native;
};
struct qx_monitor {
    qm_memory_t *memory;
    qp_monitor native;
};

// Allocates (immovable) and opens a semaphore; NULL when either fails.
qx_semaphore *qx_semaphore_alloc(qm_memory_t *mem);
// Closes and frees a semaphore through its allocator; nothing for NULL.
void qx_semaphore_free(qx_semaphore *sema);
int qx_semaphore_wait(qx_semaphore *sema);
int qx_semaphore_signal(qx_semaphore *sema);

// Allocates (immovable) and opens a monitor; NULL when either fails.
qx_monitor *qx_monitor_alloc(qm_memory_t *mem);
// Closes and frees a monitor through its allocator; 0, and nothing for NULL.
int qx_monitor_free(qx_monitor *mon);
int qx_monitor_enter(qx_monitor *mon);
int qx_monitor_leave(qx_monitor *mon);
