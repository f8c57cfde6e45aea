/*
 * Tests two allocator wrappers: one carves objects out of blocks taken from a heap, the other puts
 * a lock around another allocator. The fixture builds the heap, then the wrapper, and on teardown
 * requires the heap's usage to be back at its starting value, so a block that is not returned
 * fails the test. Block accounting is read from the used count and the two list heads, error text
 * from a captured string. The last test stacks both wrappers under several threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/lib_ctx.h"
#include "base/memory_chunk.h"
#include "base/memory_chunked.h"
#include "base/memory_heap.h"
#include "base/memory_locked.h"

namespace {

// H is both the size of the header before an object and the unit to which bodies are rounded;
// node_size is the cost of a block's own record.
constexpr uint H = chunk_obj_header_size;
constexpr uint node_size = sizeof(chunk_mem_node_t);

// A chunk allocator over a heap whose error output is captured.
class Chunk : public ::testing::Test {
  protected:
    void SetUp() override
    {
        heap = qm_malloc_init();
        ASSERT_NE(heap, nullptr);
        heap->lib_ctx->caller_handle = &err;
        heap->lib_ctx->std_err_fn = [](void *h, const char *s, int n) {
            static_cast<std::string *>(h)->append(s, size_t(n));
            return n;
        };
        // Taken before the wrap, so the teardown check covers the wrapper's own memory as well.
        heap_used = heap->used;
        ASSERT_EQ(qm_memory_chunk_wrap(&mem, heap), 0);
    }
    void TearDown() override
    {
        // The wrapper goes first, since its blocks belong to the heap. Objects a test left
        // allocated go back with it.
        qm_memory_chunk_release(mem);
        EXPECT_EQ(heap->used, heap_used);
        qm_malloc_release(heap);
    }
    byte *alloc(uint n) { return qm_alloc_bytes(mem, n, "t"); }

    qm_malloc_memory_t *heap = nullptr;
    qm_memory_chunk_t *mem = nullptr;
    long heap_used = 0;
    std::string err;
};

int finalized;
void count_finalize(void *) { ++finalized; }
struct Rec {
    void *p;
    long n;
};
const qm_memory_struct_type_t st_rec = qm_st_simple(sizeof(Rec), "rec", count_finalize);

}  // namespace

TEST_F(Chunk, WrapState)
{
    EXPECT_EQ(qm_memory_chunk_target(mem), heap);
    EXPECT_EQ(mem->stable_memory, mem);
    EXPECT_EQ(qm_memory_stable(mem), mem);
    EXPECT_EQ(mem->non_gc_memory, mem);
    EXPECT_EQ(mem->lib_ctx, heap->lib_ctx);
    EXPECT_EQ(mem->used, 0u);
    qm_memory_t nothing = {};
    // A copy of the pointer: a failed wrap sets its output to null, and the fixture still needs
    // mem for teardown.
    qm_memory_chunk_t *out = mem;
    EXPECT_EQ(qm_memory_chunk_wrap(&out, &nothing), -25);
    EXPECT_EQ(out, nullptr);
}

TEST_F(Chunk, ObjectsOccupyWholeHeaderUnits)
{
    // occupied is the size rounded up to a multiple of H, plus H for the header: H + 1 rounds to 2
    // * H and occupies 3 * H, while size 0 still takes one header.
    struct {
        uint size;
        uint occupied;
    } cases[] = {
        {1, 2 * H}, {H, 2 * H}, {H + 1, 3 * H}, {0, H}, {10 * H, 11 * H},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(chunk_occupied_size(c.size), c.occupied);
        byte *a = alloc(c.size);
        byte *b = alloc(8);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(size_t(b - a), c.occupied);  // first fit carves the chunk in order
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(void *), 0u);
        EXPECT_EQ(qm_object_size(mem, a), c.size);
        EXPECT_EQ(qm_object_type(mem, a), &st_bytes);
        qm_free_object(mem, b, "t");
        qm_free_object(mem, a, "t");
        EXPECT_EQ(mem->used, 0u);
    }
    EXPECT_EQ(err, "");
}

TEST_F(Chunk, OnlySmallObjectsShareBlocks)
{
    // The largest occupied size below the limit shares; the next unit does not.
    const uint shared = (chunk_single_object_limit - 1) / H * H;
    // shared is a multiple of H strictly below the limit; with H = 16 and a limit of 100, for
    // instance, it would be 99 / 16 * 16 = 96. A body of shared - H plus its header occupies
    // exactly that.
    byte *a = alloc(shared - H);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(mem->head_mo_chunk, nullptr);
    EXPECT_EQ(mem->head_so_chunk, nullptr);
    EXPECT_EQ(mem->used, chunk_shared_block_size);
    byte *b = alloc(shared);  // occupies shared + H
    ASSERT_NE(b, nullptr);
    EXPECT_NE(mem->head_so_chunk, nullptr);
    // A block of its own is charged at the exact occupied size plus node_size, whereas a shared
    // block is charged in full from its first object.
    EXPECT_EQ(mem->used, chunk_shared_block_size + shared + H + node_size);
    std::memset(b, 1, shared);
    qm_free_object(mem, b, "t");
    EXPECT_EQ(mem->head_so_chunk, nullptr);
    EXPECT_EQ(mem->used, chunk_shared_block_size);
    qm_free_object(mem, a, "t");
    EXPECT_EQ(mem->used, 0u);
    EXPECT_EQ(err, "");
}

TEST_F(Chunk, StatusCountsTheSharedBlock)
{
    alloc(100);
    qm_memory_status_t st;
    qm_memory_status(mem, &st);
    EXPECT_EQ(st.allocated, chunk_shared_block_size);
    EXPECT_EQ(st.used, node_size + chunk_occupied_size(100));
    EXPECT_FALSE(st.is_thread_safe);
}

TEST_F(Chunk, FreeingEveryObjectInAnyOrderGivesTheBlockBack)
{
    int order[] = {0, 1, 2, 3};
    // next_permutation needs the sorted start to reach all 24 orders. Each order must empty the
    // block, whichever neighbours of an object are already free.
    do {
        byte *p[4];
        for (int i = 0; i < 4; ++i)
            p[i] = alloc(uint(50 + 100 * i));
        ASSERT_EQ(mem->used, chunk_shared_block_size);
        for (int i : order)
            qm_free_object(mem, p[i], "t");
        ASSERT_EQ(mem->used, 0u);
    } while (std::next_permutation(order, order + 4));
    EXPECT_EQ(err, "");
}

TEST_F(Chunk, FreedSpaceMergesAndIsReused)
{
    byte *a = alloc(100);
    byte *b = alloc(100);
    byte *c = alloc(100);
    // Keeps the free space after c from joining in, so the merged size is exactly three, and keeps
    // the block in use once a, b and c are freed.
    alloc(8);
    qm_free_object(mem, a, "t");
    qm_free_object(mem, c, "t");
    qm_free_object(mem, b, "t");  // joins a and c into one block
    const uint three = 3 * uint(chunk_occupied_size(100));
    EXPECT_EQ(mem->head_mo_chunk->freelist, reinterpret_cast<chunk_obj_node_t *>(a) - 1);
    EXPECT_EQ(mem->head_mo_chunk->freelist->size, three);
    // A body of three - H plus its header fills the merged block exactly.
    EXPECT_EQ(alloc(three - H), a);
}

TEST_F(Chunk, ForeignObjectIsReportedAndLeftAlone)
{
    alloc(10);
    byte *foreign = qm_alloc_bytes(heap, 64, "t");
    std::memset(foreign, 0, 64);
    reinterpret_cast<chunk_obj_node_t *>(foreign)[1].size = 5;  // a plausible header
    reinterpret_cast<chunk_obj_node_t *>(foreign)[1].type = &st_bytes;
    // The header written in slot 1 lies right before obj, where an object's size and type are
    // kept.
    byte *obj = foreign + 2 * H;
    qm_free_object(mem, obj, "t");
    EXPECT_NE(err.find("chunk_free_obj failed, object not in any chunk"), std::string::npos) << err;
    EXPECT_EQ(err.find("0x"), std::string::npos) << err;
    EXPECT_NE(err.find("not in any chunk, size=5"), std::string::npos) << err;
    EXPECT_EQ(mem->used, chunk_shared_block_size);
    qm_free_object(heap, foreign, "t");
}

TEST_F(Chunk, ResizeCopiesAndFinalizesOnlyOnFree)
{
    byte *p = alloc(10);
    std::memcpy(p, "abcdefghij", 10);
    EXPECT_EQ(qm_resize_object(mem, p, 10, "t"), p);
    auto *q = static_cast<byte *>(qm_resize_object(mem, p, 40000, "t"));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::memcmp(q, "abcdefghij", 10), 0);
    q = qm_resize_string(mem, q, 40000, 4, "t");
    EXPECT_EQ(std::memcmp(q, "abcd", 4), 0);
    qm_free_string(mem, q, 4, "t");

    auto *r = static_cast<Rec *>(qm_alloc_struct_array(mem, 2, &st_rec, "t"));
    r[1].n = 42;
    finalized = 0;
    // For a struct array the new size counts elements, not bytes. Moving it must not finalize the
    // old copy, and the free below finalizes once for the object, not once per element.
    r = static_cast<Rec *>(qm_resize_object(mem, r, 3, "t"));
    EXPECT_EQ(r[1].n, 42);
    EXPECT_EQ(finalized, 0);
    qm_free_object(mem, r, "t");
    EXPECT_EQ(finalized, 1);
    // 0x20000000 elements of 16 bytes make 2^33, too much for a 32-bit size; a byte count of
    // 0xffffffff leaves no room for a header.
    EXPECT_EQ(qm_alloc_struct_array(mem, 0x20000000u, &st_rec, "t"), nullptr);
    EXPECT_EQ(qm_alloc_bytes(mem, 0xffffffffu, "t"), nullptr);
}

TEST_F(Chunk, FreeAllReturnsEveryBlock)
{
    for (uint i = 0; i < 300; ++i)
        alloc(1 + i * 250);
    EXPECT_GT(mem->used, 0u);
    qm_free_all(mem, FREE_ALL_DATA, "t");
    EXPECT_EQ(mem->used, 0u);
    EXPECT_EQ(mem->head_mo_chunk, nullptr);
    EXPECT_EQ(mem->head_so_chunk, nullptr);
}

// ---- The locked allocator ------------------------------------------------------

TEST(Locked, ForwardsToTheTargetAndReportsThreadSafe)
{
    qm_malloc_memory_t *heap = qm_malloc_init();
    ASSERT_NE(heap, nullptr);
    long used0 = heap->used;
    qm_memory_locked_t lmem;
    ASSERT_EQ(qm_memory_locked_init(&lmem, heap), 0);
    EXPECT_EQ(qm_memory_locked_target(&lmem), heap);
    EXPECT_EQ(lmem.lib_ctx, heap->lib_ctx);
    EXPECT_EQ(lmem.non_gc_memory, &lmem);
    byte *p = qm_alloc_bytes(&lmem, 100, "t");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(qm_object_size(&lmem, p), 100u);
    // Asked of the heap directly: the locked allocator hands out the target's own pointers, with
    // no header added.
    EXPECT_EQ(qm_object_type(heap, p), &st_bytes);
    qm_memory_status_t st;
    qm_memory_status(&lmem, &st);
    EXPECT_TRUE(st.is_thread_safe);
    EXPECT_EQ(qm_memory_stable(&lmem), &lmem);  // the heap is its own stable memory
    qm_free_object(&lmem, p, "t");
    qm_memory_locked_release(&lmem);
    EXPECT_EQ(lmem.monitor, nullptr);
    EXPECT_EQ(heap->used, used0);
    qm_malloc_release(heap);
}

TEST(Locked, StableCompanionWrapsTheTargetsStableMemory)
{
    qm_malloc_memory_t *heap = qm_malloc_init();
    ASSERT_NE(heap, nullptr);
    long used0 = heap->used;
    qm_ref_memory *a = ialloc_alloc_state(heap, 20000);
    qm_ref_memory *b = ialloc_alloc_state(heap, 20000);
    a->stable_memory = b;
    // lmem lives in memory taken from a, so a must be freed after lmem; the order of the
    // qm_free_all calls below depends on this.
    auto *lmem = new (qm_alloc_bytes_immovable(a, sizeof(qm_memory_locked_t), "t"))
        qm_memory_locked_t();
    ASSERT_EQ(qm_memory_locked_init(lmem, a), 0);
    auto *stable = static_cast<qm_memory_locked_t *>(qm_memory_stable(lmem));
    ASSERT_NE(stable, nullptr);
    EXPECT_NE(static_cast<qm_memory_t *>(stable), lmem);
    EXPECT_EQ(stable->target, b);
    EXPECT_EQ(qm_memory_stable(lmem), stable);  // made once
    qm_free_all(lmem, FREE_ALL_EVERYTHING, "t");
    qm_free_all(a, FREE_ALL_EVERYTHING, "t");
    qm_free_all(b, FREE_ALL_EVERYTHING, "t");
    EXPECT_EQ(heap->used, used0);
    qm_malloc_release(heap);
}

// Render threads: a chunk allocator each, over one locked allocator around an
// allocator that is not thread-safe.
TEST(Locked, ThreadsShareAChunkedTargetSafely)
{
    qm_malloc_memory_t *heap = qm_malloc_init();
    ASSERT_NE(heap, nullptr);
    qm_ref_memory *base = ialloc_alloc_state(heap, 20000);
    ASSERT_NE(base, nullptr);
    qm_memory_locked_t lmem;
    ASSERT_EQ(qm_memory_locked_init(&lmem, base), 0);
    std::vector<std::thread> threads;
    // One int per thread: distinct elements can be written without a lock, and they are read only
    // after the threads are joined.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            qm_memory_chunk_t *cmem = nullptr;
            bool own = t % 2 == 0;  // half go straight to the locked allocator
            if (own && qm_memory_chunk_wrap(&cmem, &lmem) != 0) {
                ++failures[size_t(t)];
                return;
            }
            qm_memory_t *m = own ? static_cast<qm_memory_t *>(cmem) : &lmem;
            std::vector<std::pair<byte *, uint>> live;
            for (uint i = 0; i < 1500; ++i) {
                uint n = 1 + (i * 131 + uint(t) * 17) % (i % 50 == 0 ? 40000 : 600);
                byte *p = qm_alloc_bytes(m, n, "stress");
                if (p == nullptr) {
                    ++failures[size_t(t)];
                    continue;
                }
                // The thread number as filler lets the check before a free notice memory handed to
                // two threads at once; it samples every 97th byte.
                std::memset(p, t, n);
                live.push_back({p, n});
                // Two rounds in three free one object, so without failures 500 of the 1500 stay
                // live until the final loop.
                if (i % 3 != 0) {
                    size_t k = (i * 7) % live.size();
                    auto [q, len] = live[k];
                    for (uint j = 0; j < len; j += 97)
                        if (q[j] != byte(t))
                            ++failures[size_t(t)];
                    qm_free_object(m, q, "stress");
                    // The last entry fills the gap, so nothing is shifted; this also works when k
                    // is the last one.
                    live[k] = live.back();
                    live.pop_back();
                }
            }
            for (auto [q, len] : live)
                qm_free_object(m, q, "stress");
            // Must happen before lmem is released, as this wrapper returns its blocks through
            // lmem.
            if (own)
                qm_memory_chunk_release(cmem);
        });
    for (auto &th : threads)
        th.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
    // Torn down from the outside in: lock, base allocator, heap.
    qm_memory_locked_release(&lmem);
    qm_free_all(base, FREE_ALL_EVERYTHING, "t");
    qm_malloc_release(heap);
}
