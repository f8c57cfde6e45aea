/*
 * Checks threads, semaphores and monitors by running real threads against them and looking at
 * return codes, counts and who can take a lock. Two fixtures open a record in place before each
 * test and close it afterwards; the later tests run the same operations on objects that come from
 * a recording allocator. Threads report through a record on the test's stack, and the test
 * finishes them before it reads the result. That order matters, because it keeps the record alive
 * while they run and lets plain members be read without a lock.
 */
#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/platform_threads.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace {

struct SemaphoreTest : ::testing::Test {
    qp_semaphore sema;
    void SetUp() override { ASSERT_EQ(qp_semaphore_open(&sema), 0); }
    void TearDown() override { EXPECT_EQ(qp_semaphore_close(&sema), 0); }
};

// Each test leaves the monitor as often as it enters, so that it is not held when TearDown closes
// it.
struct MonitorTest : ::testing::Test {
    qp_monitor mon;
    void SetUp() override { ASSERT_EQ(qp_monitor_open(&mon), 0); }
    void TearDown() override { EXPECT_EQ(qp_monitor_close(&mon), 0); }
};

// Runs proc(arg) on a new thread and waits for it.
void run_on_thread(qp_thread_proc proc, void *arg)
{
    qp_thread_id t = nullptr;
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_EQ(qp_thread_start(proc, arg, &t), 0);
    ASSERT_NE(t, nullptr);
    qp_thread_finish(t);
}

// Whether another thread could take the monitor's mutex right now.
bool free_for_another_thread(qp_monitor *mon)
{
    struct probe {
        qp_monitor *mon;
        bool got;
    } p{mon, false};
    run_on_thread(
        [](void *a) {
            auto *p = static_cast<probe *>(a);
            // The probe tries the mutex directly, because qp_monitor_enter would wait as long as
            // another thread holds it. After a success it unlocks at once and leaves the monitor
            // as it was found.
            if (pthread_mutex_trylock(&p->mon->mutex) == 0) {
                p->got = true;
                pthread_mutex_unlock(&p->mon->mutex);
            }
        },
        &p);
    // The thread has finished by now, so got needs no protection.
    return p.got;
}

}  // namespace

TEST(PlatformRecords, OpenOfNullTellsThatRecordsMustNotMove)
{
    // An opened record has to stay at its address, and -1 for a null pointer is how a caller
    // learns this.
    EXPECT_EQ(qp_semaphore_open(nullptr), -1);
    EXPECT_EQ(qp_monitor_open(nullptr), -1);
    EXPECT_EQ(qp_semaphore_sizeof(), sizeof(qp_semaphore));
    EXPECT_EQ(qp_monitor_sizeof(), sizeof(qp_monitor));
}

TEST_F(SemaphoreTest, TwoSignalsBeforeAnyWaitLetTwoWaitsPass)
{
    // Signals that find no waiter are kept in the count: it rises to 2, and each wait takes one
    // off until it is 0 again.
    ASSERT_EQ(qp_semaphore_signal(&sema), 0);
    ASSERT_EQ(qp_semaphore_signal(&sema), 0);
    EXPECT_EQ(qp_semaphore_wait(&sema), 0);
    EXPECT_EQ(qp_semaphore_wait(&sema), 0);
    EXPECT_EQ(sema.count, 0);
}

TEST_F(SemaphoreTest, EverySignalReleasesOneOfManyWaiters)
{
    constexpr int n = 8;
    struct shared {
        qp_semaphore *sema;
        // Atomic because up to eight threads add to it with no lock held.
        std::atomic<int> passed{0};
    } s{&sema};
    qp_thread_id threads[n];
    for (auto &t : threads)
        ASSERT_EQ(qp_thread_start(
                      [](void *a) {
                          auto *s = static_cast<shared *>(a);
                          if (qp_semaphore_wait(s->sema) == 0)
                              ++s->passed;
                      },
                      &s, &t),
                  0);
    // It does not matter whether a thread already waits or arrives later, since a signal is kept
    // either way. If one were lost, a thread would never pass and the loop below would not return.
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(qp_semaphore_signal(&sema), 0);
    for (auto t : threads)
        qp_thread_finish(t);
    EXPECT_EQ(s.passed.load(), n);
    EXPECT_EQ(sema.count, 0);
}

TEST_F(MonitorTest, OwnerReentryIsCountedAndReleasedAtTheOutermostLeave)
{
    ASSERT_EQ(qp_monitor_enter(&mon), 0);
    ASSERT_EQ(qp_monitor_enter(&mon), 0);  // returns at once for the owner
    // Two enters need two leaves, so this one still leaves the section held.
    ASSERT_EQ(qp_monitor_leave(&mon), 0);
    EXPECT_FALSE(free_for_another_thread(&mon)) << "inner leave released the outer section";
    ASSERT_EQ(qp_monitor_leave(&mon), 0);
    EXPECT_TRUE(free_for_another_thread(&mon));
}

TEST_F(MonitorTest, LeaveByAThreadThatDoesNotHoldItFails)
{
    // Nobody has entered yet, so there is no owner that could leave.
    EXPECT_EQ(qp_monitor_leave(&mon), qm_error_ioerror);
    ASSERT_EQ(qp_monitor_enter(&mon), 0);
    struct arg {
        qp_monitor *mon;
        int code;
    } a{&mon, 0};
    run_on_thread(
        [](void *p) {
            auto *a = static_cast<arg *>(p);
            a->code = qp_monitor_leave(a->mon);
        },
        &a);
    EXPECT_EQ(a.code, qm_error_ioerror);
    // The refused leave on the other thread must not have given up the hold of this one.
    EXPECT_FALSE(free_for_another_thread(&mon));
    EXPECT_EQ(qp_monitor_leave(&mon), 0);
}

TEST_F(MonitorTest, ExcludesOtherThreads)
{
    constexpr int n = 4, rounds = 2000;
    struct shared {
        qp_monitor *mon;
        // A plain long, guarded by the monitor alone.
        long counter = 0;
    } s{&mon};
    qp_thread_id threads[n];
    for (auto &t : threads)
        ASSERT_EQ(qp_thread_start(
                      [](void *a) {
                          auto *s = static_cast<shared *>(a);
                          for (int i = 0; i < rounds; ++i) {
                              qp_monitor_enter(s->mon);
                              qp_monitor_enter(s->mon);
                              // The read and the store lie on either side of the inner leave. If
                              // that leave let another thread in, both could read the same v and
                              // store the same v + 1, and the total would fall short of 4 * 2000 =
                              // 8000.
                              long v = s->counter;
                              qp_monitor_leave(s->mon);
                              s->counter = v + 1;  // still inside the outer section
                              qp_monitor_leave(s->mon);
                          }
                      },
                      &s, &t),
                  0);
    for (auto t : threads)
        qp_thread_finish(t);
    EXPECT_EQ(s.counter, long(n) * rounds);
}

TEST(Threads, DetachedThreadRunsItsProcedure)
{
    qp_semaphore done;
    ASSERT_EQ(qp_semaphore_open(&done), 0);
    ASSERT_EQ(qp_create_thread([](void *a) { qp_semaphore_signal(static_cast<qp_semaphore *>(a)); },
                               &done),
              0);
    // There is no handle to finish, so the semaphore is how the test learns that the procedure
    // ran.
    EXPECT_EQ(qp_semaphore_wait(&done), 0);
    EXPECT_EQ(qp_semaphore_close(&done), 0);
    qp_thread_finish(nullptr);  // nothing for a NULL handle
}

namespace {

// A stand-in allocator over malloc that records how it was called; it can be
// told to fail the next allocation.
struct recording_memory {
    // Has to stay the first member: the procedures receive a pointer to mem, and of() casts it
    // back to the whole record.
    qm_memory_t mem{};
    int immovable_allocs = 0, movable_allocs = 0, frees = 0;
    bool fail_next = false;
    const char *last_cname = nullptr;

    static recording_memory *of(qm_memory_t *m) { return reinterpret_cast<recording_memory *>(m); }
    static byte *alloc(qm_memory_t *m, uint size, client_name_t cname, bool immovable)
    {
        auto *r = of(m);
        // Noted ahead of the failure check, so a refused request leaves its name too.
        r->last_cname = cname;
        if (r->fail_next) {
            // Cleared at once, so each setting refuses a single request and a test has to set it
            // again for the next.
            r->fail_next = false;
            return nullptr;
        }
        // The conditional picks the counter itself, not a copy, so the increment lands on one of
        // the two members.
        ++(immovable ? r->immovable_allocs : r->movable_allocs);
        return static_cast<byte *>(std::malloc(size));
    }
    recording_memory()
    {
        // The lambdas capture nothing and reach the counters through m alone.
        mem.procs.alloc_bytes_immovable = [](qm_memory_t *m, uint size, client_name_t cname) {
            return alloc(m, size, cname, true);
        };
        mem.procs.alloc_bytes = [](qm_memory_t *m, uint size, client_name_t cname) {
            return alloc(m, size, cname, false);
        };
        mem.procs.free_object = [](qm_memory_t *m, void *obj, client_name_t cname) {
            of(m)->last_cname = cname;
            // std::free accepts null, but such a call is not counted, so frees matches the number
            // of blocks given back.
            if (obj != nullptr)
                ++of(m)->frees;
            std::free(obj);
        };
    }
};
static_assert(offsetof(recording_memory, mem) == 0);

}  // namespace

TEST(AllocatedSyncObjects, AreImmovableAndFreedThroughTheirAllocator)
{
    recording_memory rm;
    qx_semaphore *sema = qx_semaphore_alloc(&rm.mem);
    ASSERT_NE(sema, nullptr);
    // The object remembers its allocator, which is why the free call below takes no memory
    // argument.
    EXPECT_EQ(sema->memory, &rm.mem);
    EXPECT_STREQ(rm.last_cname, "qx_semaphore (create)");
    ASSERT_EQ(qx_semaphore_signal(sema), 0);
    EXPECT_EQ(qx_semaphore_wait(sema), 0);
    qx_semaphore_free(sema);
    EXPECT_STREQ(rm.last_cname, "qx_semaphore (free)");

    qx_monitor *mon = qx_monitor_alloc(&rm.mem);
    ASSERT_NE(mon, nullptr);
    EXPECT_STREQ(rm.last_cname, "qx_monitor (create)");
    ASSERT_EQ(qx_monitor_enter(mon), 0);
    ASSERT_EQ(qx_monitor_enter(mon), 0);
    EXPECT_EQ(qx_monitor_leave(mon), 0);
    EXPECT_EQ(qx_monitor_leave(mon), 0);
    EXPECT_EQ(qx_monitor_leave(mon), qm_error_ioerror);  // no longer held
    EXPECT_EQ(qx_monitor_free(mon), 0);
    EXPECT_STREQ(rm.last_cname, "qx_monitor (free)");

    // One block for the semaphore and one for the monitor. Both must come from the immovable
    // procedure, since an opened record may not change its address.
    EXPECT_EQ(rm.immovable_allocs, 2);
    EXPECT_EQ(rm.movable_allocs, 0);
    EXPECT_EQ(rm.frees, 2);
}

TEST(AllocatedSyncObjects, FailedAllocationGivesNullAndFreeOfNullDoesNothing)
{
    recording_memory rm;
    rm.fail_next = true;
    EXPECT_EQ(qx_semaphore_alloc(&rm.mem), nullptr);
    rm.fail_next = true;
    EXPECT_EQ(qx_monitor_alloc(&rm.mem), nullptr);
    // Without an object there is no allocator to turn to, so freeing null has to return early and
    // frees stays 0.
    qx_semaphore_free(nullptr);
    EXPECT_EQ(qx_monitor_free(nullptr), 0);
    EXPECT_EQ(rm.frees, 0);
}
