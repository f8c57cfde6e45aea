#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/platform_threads.h"

#include <atomic>

namespace {

struct SemaphoreTest : ::testing::Test {
    qp_semaphore sema;
    void SetUp() override { ASSERT_EQ(qp_semaphore_open(&sema), 0); }
    void TearDown() override { EXPECT_EQ(qp_semaphore_close(&sema), 0); }
};

struct MonitorTest : ::testing::Test {
    qp_monitor mon;
    void SetUp() override { ASSERT_EQ(qp_monitor_open(&mon), 0); }
    void TearDown() override { EXPECT_EQ(qp_monitor_close(&mon), 0); }
};

// Runs proc(arg) on a new thread and waits for it.
void run_on_thread(qp_thread_proc proc, void *arg)
{
    qp_thread_id t = nullptr;
    ASSERT_EQ(qp_thread_start(proc, arg, &t), 0);
    ASSERT_NE(t, nullptr);
    qp_thread_finish(t);
}

// Whether another thread could take the monitor's mutex right now.
bool free_for_another_thread(qp_monitor *mon)
{
    struct probe { qp_monitor *mon; bool got; } p{mon, false};
    run_on_thread([](void *a) {
        auto *p = static_cast<probe *>(a);
        if (pthread_mutex_trylock(&p->mon->mutex) == 0) {
            p->got = true;
            pthread_mutex_unlock(&p->mon->mutex);
        }
    }, &p);
    return p.got;
}

} // namespace

TEST(PlatformRecords, OpenOfNullTellsThatRecordsMustNotMove)
{
    EXPECT_EQ(qp_semaphore_open(nullptr), -1);
    EXPECT_EQ(qp_monitor_open(nullptr), -1);
    EXPECT_EQ(qp_semaphore_sizeof(), sizeof(qp_semaphore));
    EXPECT_EQ(qp_monitor_sizeof(), sizeof(qp_monitor));
}

TEST_F(SemaphoreTest, TwoSignalsBeforeAnyWaitLetTwoWaitsPass)
{
    ASSERT_EQ(qp_semaphore_signal(&sema), 0);
    ASSERT_EQ(qp_semaphore_signal(&sema), 0);
    EXPECT_EQ(qp_semaphore_wait(&sema), 0);
    EXPECT_EQ(qp_semaphore_wait(&sema), 0);
    EXPECT_EQ(sema.count, 0);
}

TEST_F(SemaphoreTest, EverySignalReleasesOneOfManyWaiters)
{
    constexpr int n = 8;
    struct shared { qp_semaphore *sema; std::atomic<int> passed{0}; } s{&sema};
    qp_thread_id threads[n];
    for (auto &t : threads)
        ASSERT_EQ(qp_thread_start([](void *a) {
            auto *s = static_cast<shared *>(a);
            if (qp_semaphore_wait(s->sema) == 0)
                ++s->passed;
        }, &s, &t), 0);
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
    ASSERT_EQ(qp_monitor_enter(&mon), 0); // returns at once for the owner
    ASSERT_EQ(qp_monitor_leave(&mon), 0);
    EXPECT_FALSE(free_for_another_thread(&mon)) << "inner leave released the outer section";
    ASSERT_EQ(qp_monitor_leave(&mon), 0);
    EXPECT_TRUE(free_for_another_thread(&mon));
}

TEST_F(MonitorTest, LeaveByAThreadThatDoesNotHoldItFails)
{
    EXPECT_EQ(qp_monitor_leave(&mon), qm_error_ioerror);
    ASSERT_EQ(qp_monitor_enter(&mon), 0);
    struct arg { qp_monitor *mon; int code; } a{&mon, 0};
    run_on_thread([](void *p) {
        auto *a = static_cast<arg *>(p);
        a->code = qp_monitor_leave(a->mon);
    }, &a);
    EXPECT_EQ(a.code, qm_error_ioerror);
    EXPECT_FALSE(free_for_another_thread(&mon));
    EXPECT_EQ(qp_monitor_leave(&mon), 0);
}

TEST_F(MonitorTest, ExcludesOtherThreads)
{
    constexpr int n = 4, rounds = 2000;
    struct shared { qp_monitor *mon; long counter = 0; } s{&mon};
    qp_thread_id threads[n];
    for (auto &t : threads)
        ASSERT_EQ(qp_thread_start([](void *a) {
            auto *s = static_cast<shared *>(a);
            for (int i = 0; i < rounds; ++i) {
                qp_monitor_enter(s->mon);
                qp_monitor_enter(s->mon);
                long v = s->counter;
                qp_monitor_leave(s->mon);
                s->counter = v + 1; // still inside the outer section
                qp_monitor_leave(s->mon);
            }
        }, &s, &t), 0);
    for (auto t : threads)
        qp_thread_finish(t);
    EXPECT_EQ(s.counter, long(n) * rounds);
}

TEST(Threads, DetachedThreadRunsItsProcedure)
{
    qp_semaphore done;
    ASSERT_EQ(qp_semaphore_open(&done), 0);
    ASSERT_EQ(qp_create_thread([](void *a) { qp_semaphore_signal(static_cast<qp_semaphore *>(a)); },
                               &done), 0);
    EXPECT_EQ(qp_semaphore_wait(&done), 0);
    EXPECT_EQ(qp_semaphore_close(&done), 0);
    qp_thread_finish(nullptr); // nothing for a NULL handle
}
