/*
 * Checks the allocator that wraps another and repeats failed requests after asking a recovery
 * procedure. The fixture puts a hook in the heap's byte allocation that counts attempts and fails
 * a chosen number of them, so a test can compare attempts with the recovery answers it scripted.
 * Two further tests use a chunked allocator over a plain heap, one for root registration through
 * the wrapper and one for string handling after the switch to running without collection.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/memory_chunked.h"
#include "base/memory_heap.h"
#include "base/memory_nogc.h"
#include "base/memory_retrying.h"

namespace {

// A heap whose allocations are counted and fail while `fail_left` is positive.
struct FailingHeap {
    qm_malloc_memory_t *heap;
    int attempts = 0;
    int fail_left = 0;
};
// The hook receives only the allocator pointer, so the counters have to be reached through a
// global. The fixture points it at its own record before any request is made through the wrapper.
FailingHeap *current;

byte *counting_alloc_bytes(qm_memory_t *mem, uint size, client_name_t cname)
{
    ++current->attempts;
    if (current->fail_left > 0) {
        --current->fail_left;
        return nullptr;
    }
    return qm_heap_alloc_bytes(mem, size, cname);
}

class Retrying : public ::testing::Test {
  protected:
    void SetUp() override
    {
        fh.heap = qm_malloc_init();
        ASSERT_NE(fh.heap, nullptr);
        // Replaces the entry in this heap's own table, so only byte allocations of this heap are
        // counted or made to fail.
        fh.heap->procs.alloc_bytes = counting_alloc_bytes;
        current = &fh;
        ASSERT_EQ(qm_memory_retrying_init(&rmem, fh.heap), 0);
    }
    void TearDown() override
    {
        // The wrapper goes first, while its target still exists, and drops its reference to it;
        // the heap is then released separately.
        qm_memory_retrying_release(&rmem);
        EXPECT_EQ(rmem.target, nullptr);
        qm_malloc_release(fh.heap);
    }
    FailingHeap fh;
    qm_memory_retrying_t rmem;
};

struct Script {
    std::vector<qm_memory_recover_status_t> answers;
    size_t calls = 0;
};
qm_memory_recover_status_t scripted_recover(qm_memory_retrying_t *, void *data)
{
    auto *s = static_cast<Script *>(data);
    // Gives the answers in order, then refuses for good, so a script that is too short cannot
    // cause an endless retry.
    return s->calls < s->answers.size() ? s->answers[s->calls++] : RECOVER_STATUS_NO_RETRY;
}

}  // namespace

TEST_F(Retrying, InitState)
{
    EXPECT_EQ(qm_memory_retrying_target(&rmem), fh.heap);
    EXPECT_EQ(rmem.recover_proc, no_recover_proc);
    EXPECT_EQ(rmem.recover_proc_data, nullptr);
    EXPECT_EQ(rmem.non_gc_memory, &rmem);
    EXPECT_EQ(rmem.lib_ctx, fh.heap->lib_ctx);
    EXPECT_EQ(qm_memory_stable(&rmem), &rmem);  // the heap is its own stable memory
    qm_memory_status_t st;
    qm_memory_status(&rmem, &st);
    // The heap beneath reports itself thread safe, but the wrapper does not pass that on.
    EXPECT_FALSE(st.is_thread_safe);
}

TEST_F(Retrying, DefaultRecoveryTriesExactlyTwice)
{
    fh.fail_left = 100;
    EXPECT_EQ(qm_alloc_bytes(&rmem, 10, "t"), nullptr);
    EXPECT_EQ(fh.attempts, 2);
}

// A failed attempt asks for an answer, and a refusal still allows one last attempt. So R, R, N
// gives 1 + 3 = 4 attempts, and N alone gives 2. With three failures the fourth attempt succeeds
// and no further answer is asked for.
TEST_F(Retrying, RecoveryAnswersDecideTheAttempts)
{
    using S = qm_memory_recover_status_t;
    const S R = RECOVER_STATUS_RETRY_OK, N = RECOVER_STATUS_NO_RETRY;
    struct {
        std::vector<S> answers;
        int failures;  // allocations that fail before one succeeds
        int attempts;
        bool succeeds;
    } cases[] = {
        {{R, R, N}, 100, 4, false}, {{N}, 100, 2, false}, {{R, R, R, R}, 3, 4, true},
        {{N}, 1, 2, true},  // the attempt after the last answer can still succeed
        {{}, 0, 1, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.attempts);
        // A new script for each case starts again at its first answer.
        Script script{c.answers};
        qm_memory_retrying_set_recover(&rmem, scripted_recover, &script);
        fh.attempts = 0;
        fh.fail_left = c.failures;
        byte *p = qm_alloc_bytes(&rmem, 10, "t");
        EXPECT_EQ(p != nullptr, c.succeeds);
        EXPECT_EQ(fh.attempts, c.attempts);
        qm_free_object(&rmem, p, "t");
    }
}

TEST_F(Retrying, FreesAndQueriesGoStraightToTheTarget)
{
    byte *p = qm_alloc_bytes(&rmem, 33, "t");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(qm_object_size(&rmem, p), 33u);
    EXPECT_EQ(qm_object_type(&rmem, p), &st_bytes);
    long used = fh.heap->used;
    qm_free_object(&rmem, p, "t");
    EXPECT_LT(fh.heap->used, used);
}

// Registration reports success as 0, while an allocation reports it as a non-null pointer. A retry
// loop that mistook 0 for failure would register the root again, and the list would then hold a
// second entry.
TEST(RetryingRoots, ASuccessfulRegistrationHappensOnce)
{
    qm_malloc_memory_t *heap = qm_malloc_init();
    qm_ref_memory *imem = ialloc_alloc_state(heap, 20000);
    ASSERT_NE(imem, nullptr);
    qm_memory_retrying_t rmem;
    qm_memory_retrying_init(&rmem, imem);
    void *loc = nullptr;
    EXPECT_EQ(qm_register_struct_root(&rmem, nullptr, &loc, "t"), 0);
    ASSERT_NE(imem->roots, nullptr);
    EXPECT_EQ(imem->roots->next, nullptr);
    qm_unregister_root(&rmem, imem->roots, "t");
    EXPECT_EQ(imem->roots, nullptr);
    qm_memory_retrying_release(&rmem);
    qm_free_all(imem, FREE_ALL_EVERYTHING, "t");
    qm_malloc_release(heap);
}

TEST(NoGc, FreedStringsGoOnTheObjectFreeLists)
{
    qm_malloc_memory_t *heap = qm_malloc_init();
    qm_ref_memory *imem = ialloc_alloc_state(heap, 20000);
    ASSERT_NE(imem, nullptr);
    // Both middle entries name the same allocator, which must cope with being switched once for
    // two spaces.
    qm_ref_memory *spaces[4] = {nullptr, imem, imem, nullptr};
    qm_nogc_reclaim(spaces, true);
    EXPECT_NE(imem->procs.alloc_string, qm_ref_memory_procs.alloc_string);
    byte *s = qm_alloc_string(imem, 100, "t");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(qm_object_size(imem, s), 100u);  // an object now, with a header
    // A second string keeps s from being the newest allocation when it is freed.
    qm_alloc_string(imem, 10, "t");
    qm_free_string(imem, s, 100, "t");
    // The freed string heads the list for its size and can be reused, so nothing is added to the
    // lost bytes.
    EXPECT_EQ(imem->freelists[freelist_index(100)], s);
    EXPECT_EQ(imem->lost.strings, 0u);
    qm_free_all(imem, FREE_ALL_EVERYTHING, "t");
    qm_malloc_release(heap);
}
