/*
 * Builds counting semaphores, re-entrant monitors and threads on pthreads. The qp_ functions work
 * on storage the caller provides, while the qx_ functions allocate an object, open the native part
 * inside it and remember the allocator for the later free. A semaphore or monitor must be opened
 * before use, and a thread must leave a monitor as often as it entered it. New threads go through
 * start_thread, which hands procedure and argument to thread_body in a heap record. Failing
 * pthread calls are mostly reported as qm_error_ioerror.
 */
#include "base/platform_threads.h"

#include "base/errors.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>

static_assert(sizeof(pthread_t) == sizeof(void *), "thread handles are carried as pointers");

namespace {

// glibc's pthread_t is the address of the thread's descriptor, never 0, so 0
// can stand for "no owner".
constexpr pthread_t no_owner = 0;

// qp_monitor_enter reads owner before it holds the mutex, while another thread may be writing it.
// The atomic access keeps that from being a data race.
pthread_t load_owner(qp_monitor *mon)
{
    return std::atomic_ref<pthread_t>(mon->owner).load(std::memory_order_acquire);
}

void store_owner(qp_monitor *mon, pthread_t owner)
{
    std::atomic_ref<pthread_t>(mon->owner).store(owner, std::memory_order_release);
}

// Folds any nonzero result, including the -1 of a full semaphore, into one error code; the pthread
// cause is dropped.
int check(int pthread_result)
{
    if (pthread_result != 0)
        qm_return_error(qm_error_ioerror);
    return 0;
}

// What a new thread runs first: take the procedure and argument out of the
// start record, free it, then run the procedure.
struct thread_start_record {
    qp_thread_proc proc;
    void *arg;
};

// The record is copied out and freed before proc runs, so it does not leak even if proc never
// returns.
void *thread_body(void *p)
{
    auto *rec = static_cast<thread_start_record *>(p);
    qp_thread_proc proc = rec->proc;
    void *arg = rec->arg;
    std::free(rec);
    proc(arg);
    return nullptr;
}

// Until pthread_create succeeds the record belongs to this function, which frees it on each
// failure path. Afterwards it belongs to the new thread, which may already have freed it, so it
// must not be touched here.
int start_thread(qp_thread_proc proc, void *arg, bool detached, pthread_t *out)
{
    auto *rec = static_cast<thread_start_record *>(std::malloc(sizeof(thread_start_record)));
    if (rec == nullptr)
        qm_return_error(qm_error_VMerror);
    rec->proc = proc;
    rec->arg = arg;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        std::free(rec);
        qm_return_error(qm_error_ioerror);
    }
    int code = pthread_attr_setdetachstate(&attr, detached ? PTHREAD_CREATE_DETACHED
                                                           : PTHREAD_CREATE_JOINABLE);
    pthread_t thread{};
    if (code == 0)
        code = pthread_create(&thread, &attr, thread_body, rec);
    pthread_attr_destroy(&attr);
    if (code != 0) {
        std::free(rec);
        qm_return_error(qm_error_ioerror);
    }
    *out = thread;
    return 0;
}

}  // namespace

std::size_t qp_semaphore_sizeof() { return sizeof(qp_semaphore); }
std::size_t qp_monitor_sizeof() { return sizeof(qp_monitor); }

// A null sema opens nothing and returns -1; the allocating functions below use that nonzero answer
// to ask for immovable memory.
int qp_semaphore_open(qp_semaphore *sema)
{
    if (sema == nullptr)
        return -1;
    sema->count = 0;
    if (pthread_mutex_init(&sema->mutex, nullptr) != 0)
        qm_return_error(qm_error_ioerror);
    if (pthread_cond_init(&sema->cond, nullptr) != 0) {
        pthread_mutex_destroy(&sema->mutex);
        qm_return_error(qm_error_ioerror);
    }
    return 0;
}

int qp_semaphore_close(qp_semaphore *sema)
{
    // Both objects are destroyed even if the first call fails; the condition's error is reported
    // first.
    int c1 = pthread_cond_destroy(&sema->cond);
    int c2 = pthread_mutex_destroy(&sema->mutex);
    return check(c1 != 0 ? c1 : c2);
}

int qp_semaphore_wait(qp_semaphore *sema)
{
    if (pthread_mutex_lock(&sema->mutex) != 0)
        qm_return_error(qm_error_ioerror);
    int code = 0;
    // The count is tested again after each wakeup, since pthread_cond_wait can return spuriously
    // or another waiter may have taken the unit. Signals are remembered: after two of them, two
    // waits pass without blocking.
    while (sema->count == 0 && code == 0)
        code = pthread_cond_wait(&sema->cond, &sema->mutex);
    if (code == 0)
        --sema->count;
    int unlock = pthread_mutex_unlock(&sema->mutex);
    return check(code != 0 ? code : unlock);
}

int qp_semaphore_signal(qp_semaphore *sema)
{
    if (pthread_mutex_lock(&sema->mutex) != 0)
        qm_return_error(qm_error_ioerror);
    int code = 0;
    if (sema->count == INT_MAX)
        code = -1;  // the count cannot grow any further
    else {
        ++sema->count;
        // One unit was added, so waking one waiter is enough.
        code = pthread_cond_signal(&sema->cond);
    }
    int unlock = pthread_mutex_unlock(&sema->mutex);
    return check(code != 0 ? code : unlock);
}

int qp_monitor_open(qp_monitor *mon)
{
    if (mon == nullptr)
        return -1;
    mon->owner = no_owner;
    mon->depth = 0;
    return check(pthread_mutex_init(&mon->mutex, nullptr));
}

int qp_monitor_close(qp_monitor *mon) { return check(pthread_mutex_destroy(&mon->mutex)); }

int qp_monitor_enter(qp_monitor *mon)
{
    pthread_t self = pthread_self();
    // Only this thread ever stores its own id as owner, so seeing it means
    // this thread holds the mutex already.
    if (pthread_equal(load_owner(mon), self)) {
        // One more entry would wrap depth to 0 and lose track of the nesting.
        if (mon->depth == UINT_MAX)
            qm_return_error(qm_error_ioerror);
        ++mon->depth;
        return 0;
    }
    if (pthread_mutex_lock(&mon->mutex) != 0)
        qm_return_error(qm_error_ioerror);
    // From here until the matching leave, depth is touched by this thread alone, so it needs no
    // atomic access.
    store_owner(mon, self);
    mon->depth = 1;
    return 0;
}

int qp_monitor_leave(qp_monitor *mon)
{
    if (!pthread_equal(load_owner(mon), pthread_self()))
        qm_return_error(qm_error_ioerror);
    // After two enters depth is 2: the first leave lowers it to 1 and keeps the mutex, the second
    // releases it.
    if (mon->depth > 1) {
        --mon->depth;
        return 0;
    }
    mon->depth = 0;
    // The owner is cleared while the mutex is still held. After the unlock, this store could erase
    // the id of the next thread to enter.
    store_owner(mon, no_owner);
    return check(pthread_mutex_unlock(&mon->mutex));
}

// The thread is joinable, so a successful start needs one qp_thread_finish to release its
// resources.
int qp_thread_start(qp_thread_proc proc, void *arg, qp_thread_id *handle)
{
    pthread_t thread{};
    int code = start_thread(proc, arg, false, &thread);
    *handle = code < 0 ? nullptr : reinterpret_cast<qp_thread_id>(thread);
    return code;
}

// Blocks until the thread ends. The null handle left by a failed start is ignored.
void qp_thread_finish(qp_thread_id handle)
{
    if (handle == nullptr)
        return;
    pthread_join(reinterpret_cast<pthread_t>(handle), nullptr);
}

// The thread is detached: no handle is returned, it cannot be joined, and its resources go when it
// ends.
int qp_create_thread(qp_thread_proc proc, void *arg)
{
    pthread_t thread{};
    return start_thread(proc, arg, true, &thread);
}

// ---- Allocated forms ------------------------------------------------------------

namespace {

// The platform records hold pthread objects, so they are allocated immovable
// whenever opening NULL says they must not move (always, here).
template <class T>
T *alloc_sync_object(qm_memory_t *mem, int must_not_move, client_name_t cname)
{
    byte *p = must_not_move != 0 ? qm_alloc_bytes_immovable(mem, sizeof(T), cname)
                                 : qm_alloc_bytes(mem, sizeof(T), cname);
    // These are raw bytes with no constructor run; the caller sets memory and opens native before
    // use.
    return reinterpret_cast<T *>(p);
}

}  // namespace

qx_semaphore *qx_semaphore_alloc(qm_memory_t *mem)
{
    auto *sema =
        alloc_sync_object<qx_semaphore>(mem, qp_semaphore_open(nullptr), "qx_semaphore (create)");
    if (sema == nullptr)
        return nullptr;
    sema->memory = mem;
    if (qp_semaphore_open(&sema->native) < 0) {
        // A failed open has already undone its own work, so only the memory is released, without a
        // close.
        qm_free_object(mem, sema, "qx_semaphore (alloc)");
        return nullptr;
    }
    return sema;
}

void qx_semaphore_free(qx_semaphore *sema)
{
    if (sema == nullptr)
        return;
    // The pthread objects must be destroyed while their storage still exists, hence before the
    // free.
    qp_semaphore_close(&sema->native);
    qm_free_object(sema->memory, sema, "qx_semaphore (free)");
}

int qx_semaphore_wait(qx_semaphore *sema) { return qp_semaphore_wait(&sema->native); }
int qx_semaphore_signal(qx_semaphore *sema) { return qp_semaphore_signal(&sema->native); }

qx_monitor *qx_monitor_alloc(qm_memory_t *mem)
{
    auto *mon = alloc_sync_object<qx_monitor>(mem, qp_monitor_open(nullptr), "qx_monitor (create)");
    if (mon == nullptr)
        return nullptr;
    mon->memory = mem;
    // As with the semaphore, native is opened in its final place, because an initialized mutex
    // must not be copied or moved.
    if (qp_monitor_open(&mon->native) < 0) {
        qm_free_object(mem, mon, "qx_monitor (alloc)");
        return nullptr;
    }
    return mon;
}

int qx_monitor_free(qx_monitor *mon)
{
    if (mon == nullptr)
        return 0;
    qp_monitor_close(&mon->native);
    qm_free_object(mon->memory, mon, "qx_monitor (free)");
    return 0;
}

int qx_monitor_enter(qx_monitor *mon) { return qp_monitor_enter(&mon->native); }
int qx_monitor_leave(qx_monitor *mon) { return qp_monitor_leave(&mon->native); }
