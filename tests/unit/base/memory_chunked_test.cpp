#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/lib_ctx.h"
#include "base/memory_chunked.h"
#include "base/memory_heap.h"

namespace {

constexpr uint H = sizeof(obj_header_t);

// A chunked allocator with 20,000-byte chunks over a heap.
class Chunked : public ::testing::Test {
  protected:
    void SetUp() override
    {
        heap = qm_malloc_init();
        ASSERT_NE(heap, nullptr);
        heap_used_at_start = heap->used;
        mem = ialloc_alloc_state(heap, 20000);
        ASSERT_NE(mem, nullptr);
    }
    void TearDown() override
    {
        qm_free_all(mem, FREE_ALL_EVERYTHING, "test");
        // Everything the allocator took from the heap went back.
        EXPECT_EQ(heap->used, heap_used_at_start);
        qm_malloc_release(heap);
    }
    int chunk_count() const
    {
        int n = 0;
        for (chunk_t *cp = mem->cfirst; cp; cp = cp->cnext)
            ++n;
        return n;
    }
    byte *alloc(uint n) { return qm_alloc_bytes(mem, n, "test"); }

    qm_malloc_memory_t *heap = nullptr;
    qm_ref_memory *mem = nullptr;
    long heap_used_at_start = 0;
};

int finalized;
void count_finalize(void *) { ++finalized; }
struct Rec {
    void *p;
    double d;
};
const qm_memory_struct_type_t st_rec = qm_st_simple(sizeof(Rec), "rec", count_finalize);

}  // namespace

TEST_F(Chunked, CreationState)
{
    EXPECT_EQ(mem->large_size, 5001u);
    EXPECT_EQ(mem->stable_memory, mem);
    EXPECT_EQ(mem->non_gc_memory, heap);
    EXPECT_EQ(mem->lib_ctx, heap->lib_ctx);
    EXPECT_EQ(mem->gc_status.vm_threshold, 60000);
    EXPECT_EQ(mem->test_mask, ~0u);
    EXPECT_EQ(mem->pcc, nullptr);
    ASSERT_EQ(chunk_count(), 1);
    // The record is an alone object in a full chunk of its own.
    EXPECT_EQ(mem->cfirst->cbase + H, reinterpret_cast<byte *>(static_cast<qm_memory_t *>(mem)));
    EXPECT_EQ(mem->cfirst->cbot, mem->cfirst->ctop);
    EXPECT_TRUE(o_is_alone(obj_header_of(static_cast<qm_memory_t *>(mem))));
    EXPECT_EQ(qm_object_type(mem, static_cast<qm_memory_t *>(mem)), &st_ref_memory);
}

TEST_F(Chunked, LargeObjectsGetAChunkOfTheirOwn)
{
    struct {
        uint size;
        bool immovable;
        bool alone;
    } cases[] = {
        {5000, false, false},
        {5001, false, true},
        {100, true, true},
        {30000, false, true},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.size);
        int before = chunk_count();
        byte *p = c.immovable ? qm_alloc_bytes_immovable(mem, c.size, "t") : alloc(c.size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % obj_align_mod, 0u);
        EXPECT_EQ(o_is_alone(obj_header_of(p)), c.alone);
        EXPECT_EQ(qm_object_size(mem, p), c.size);
        if (c.alone) {
            EXPECT_EQ(chunk_count(), before + 1);
            qm_free_object(mem, p, "t");  // frees the whole chunk
            EXPECT_EQ(chunk_count(), before);
        }
    }
}

TEST_F(Chunked, FreeingTheNewestObjectLowersTheObjectTop)
{
    alloc(24);
    byte *top = mem->cc.cbot;
    byte *p = alloc(100);
    EXPECT_EQ(mem->cc.cbot, top + H + obj_size_round(100));
    qm_free_object(mem, p, "t");
    EXPECT_EQ(mem->cc.cbot, top);
    EXPECT_EQ(alloc(100), p);
}

TEST_F(Chunked, FreedObjectIsReusedForRequestsOfTheSameRoundedSize)
{
    const uint r = obj_size_round(100);
    struct {
        uint size;
        bool reused;
    } cases[] = {
        {97, true}, {100, true}, {r - obj_align_mod + 1, true}, {r, true}, {r + 1, false},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.size);
        byte *a = alloc(100);
        byte *b = alloc(8);  // a is not the last object
        qm_free_object(mem, a, "t");
        byte *p = alloc(c.size);
        EXPECT_EQ(p == a, c.reused);
        qm_free_object(mem, p, "t");
        qm_free_object(mem, b, "t");
    }
}

TEST_F(Chunked, ShrinkingLeavesTheExcessOnItsFreeList)
{
    byte *p = alloc(800);
    alloc(8);
    ASSERT_EQ(qm_resize_object(mem, p, 700, "t"), p);
    EXPECT_EQ(qm_object_size(mem, p), 700u);
    const uint body = obj_size_round(800) - obj_size_round(700) - H;
    byte *excess = p + obj_size_round(700) + H;
    EXPECT_EQ(mem->freelists[body / obj_align_mod], excess);
    EXPECT_EQ(obj_header_of(excess)->size, body);
    EXPECT_EQ(obj_header_of(excess)->type, &st_free);
    // The excess serves the next request of its size.
    EXPECT_EQ(alloc(body), excess);
}

TEST_F(Chunked, ResizeMovesOnlyWhenItMust)
{
    byte *last = alloc(40);
    std::memcpy(last, "abcdef", 6);
    // The newest object grows in place.
    EXPECT_EQ(qm_resize_object(mem, last, 400, "t"), last);
    byte *other = alloc(16);
    // Now it must move; contents survive, the old object is not finalized.
    auto *r = static_cast<Rec *>(qm_alloc_struct_array(mem, 2, &st_rec, "t"));
    alloc(8);
    r[0].d = 2.5;
    finalized = 0;
    auto *r2 = static_cast<Rec *>(qm_resize_object(mem, r, 5, "t"));
    ASSERT_NE(r2, nullptr);
    EXPECT_NE(r2, r);
    EXPECT_EQ(r2[0].d, 2.5);
    EXPECT_EQ(qm_object_size(mem, r2), 5 * sizeof(Rec));
    EXPECT_EQ(finalized, 0);
    qm_free_object(mem, r2, "t");
    EXPECT_EQ(finalized, 1);
    auto *moved = static_cast<byte *>(qm_resize_object(mem, last, 3000, "t"));
    EXPECT_EQ(std::memcmp(moved, "abcdef", 6), 0);
    EXPECT_EQ(qm_alloc_struct_array(mem, 0x20000000u, &st_rec, "t"), nullptr);
    EXPECT_EQ(qm_resize_object(mem, other, 0xffffffffu, "t"), nullptr);
}

TEST_F(Chunked, LargeFreeListIsBestFit)
{
    byte *a = alloc(2000);
    alloc(8);
    byte *b = alloc(3000);
    alloc(8);
    qm_free_object(mem, a, "t");
    qm_free_object(mem, b, "t");
    EXPECT_EQ(mem->largest_free_size, obj_size_round(3000));
    // 1900 fits both; the smaller block wins, trimmed to size.
    EXPECT_EQ(qm_alloc_byte_array(mem, 1900, 1, "t"), a);
    EXPECT_EQ(qm_object_size(mem, a), 1900u);
    // Too big for any free block.
    byte *c = alloc(3001);
    EXPECT_NE(c, b);
    EXPECT_EQ(mem->largest_free_size, obj_size_round(3000));
    EXPECT_EQ(alloc(3000), b);
}

TEST_F(Chunked, StringsGiveBackOnlyTheLowest)
{
    byte *s1 = qm_alloc_string(mem, 10, "t");
    ASSERT_NE(s1, nullptr);
    byte *bottom = mem->cc.ctop;
    EXPECT_EQ(s1, bottom);
    qm_free_string(mem, s1, 10, "t");
    EXPECT_EQ(mem->cc.ctop, bottom + 10);
    EXPECT_EQ(mem->lost.strings, 0u);

    s1 = qm_alloc_string(mem, 10, "t");
    byte *s2 = qm_alloc_string(mem, 20, "t");
    EXPECT_EQ(s2 + 20, s1);
    qm_free_string(mem, s1, 10, "t");
    EXPECT_EQ(mem->lost.strings, 10u);
    EXPECT_EQ(mem->cc.ctop, s2);

    // The lowest string grows and shrinks in place, keeping its end.
    std::memcpy(s2, "0123456789", 10);
    byte *g = qm_resize_string(mem, s2, 20, 30, "t");
    EXPECT_EQ(g, s2 - 10);
    EXPECT_EQ(std::memcmp(g, "0123456789", 10), 0);
    byte *sh = qm_resize_string(mem, g, 30, 5, "t");
    EXPECT_EQ(sh, g + 25);
    EXPECT_EQ(std::memcmp(sh, "01234", 5), 0);
    qm_free_string(mem, nullptr, 0, "t");
}

TEST_F(Chunked, LargeStringsGetAChunkOfTheirOwn)
{
    int before = chunk_count();
    byte *s = qm_alloc_string(mem, 6000, "t");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(chunk_count(), before + 1);
    // No ordinary chunk was opened for it: the current one is still the allocator's own.
    EXPECT_EQ(mem->pcc->cbase + H, reinterpret_cast<byte *>(static_cast<qm_memory_t *>(mem)));
    std::memset(s, 'x', 6000);
    EXPECT_EQ(qm_alloc_string(mem, uint(max_string_size + 1), "t"), nullptr);
}

TEST_F(Chunked, ConsolidationGivesEmptyChunksBack)
{
    std::vector<byte *> objs;
    while (chunk_count() < 3)
        objs.push_back(alloc(1000));
    ASSERT_GE(objs.size(), 2u);
    objs.pop_back();  // leave the object in the third chunk
    for (byte *p : objs)
        qm_free_object(mem, p, "t");
    qm_consolidate_free(mem);
    EXPECT_EQ(chunk_count(), 2);
    for (int i = 0; i < num_freelists; ++i)
        EXPECT_EQ(mem->freelists[i], nullptr) << i;
    // The allocator's own chunk always stays.
    EXPECT_EQ(mem->cfirst->cbase + H == reinterpret_cast<byte *>(static_cast<qm_memory_t *>(mem)) ||
                  mem->clast->cbase + H ==
                      reinterpret_cast<byte *>(static_cast<qm_memory_t *>(mem)),
              true);
}

TEST_F(Chunked, StatusCountsObjectsAndFreeSpace)
{
    alloc(8);
    qm_memory_status_t st0, st1, st2;
    qm_memory_status(mem, &st0);
    EXPECT_FALSE(st0.is_thread_safe);
    EXPECT_EQ(st0.allocated, 20000 + sizeof(chunk_t));
    byte *p = alloc(40);
    alloc(8);
    qm_memory_status(mem, &st1);
    EXPECT_EQ(st1.used, st0.used + H + 40 + H + 8);
    qm_free_object(mem, p, "t");
    qm_memory_status(mem, &st2);
    EXPECT_EQ(st2.used, st1.used - 40);
    EXPECT_EQ(st2.allocated, st0.allocated);
}

TEST_F(Chunked, ReachingTheLimitSignalsTheCollector)
{
    int signal = 0;
    qm_memory_gc_status_t gs;
    qm_memory_gc_status(mem, &gs);
    gs.psignal = &signal;
    gs.signal_value = 7;
    gs.enabled = true;
    gs.vm_threshold = 1;
    qm_memory_set_gc_status(mem, &gs);
    EXPECT_EQ(mem->limit, 1u);
    ASSERT_NE(alloc(100), nullptr);  // the first chunk: nothing allocated yet
    EXPECT_EQ(signal, 0);
    ASSERT_NE(alloc(5500), nullptr);  // another chunk, past the limit: signal, still allocate
    EXPECT_EQ(signal, 7);
    EXPECT_EQ(mem->gc_status.requested, long(obj_size_round(5500) + H + sizeof(chunk_head_t)));
    // With the limit at the maximum VM the acquisition fails.
    gs.max_vm = 1;
    qm_memory_set_gc_status(mem, &gs);
    EXPECT_EQ(alloc(5500), nullptr);
}

TEST_F(Chunked, RootsAllocatedByTheAllocatorAreFreedOnRemoval)
{
    void *loc = nullptr;
    long heap_before = heap->used;
    EXPECT_EQ(qm_register_struct_root(mem, nullptr, &loc, "t"), 0);
    ASSERT_NE(mem->roots, nullptr);
    qm_gc_root_t *own = mem->roots;
    EXPECT_TRUE(own->free_on_unregister);
    EXPECT_EQ(own->p, &loc);
    EXPECT_EQ(own->ptype, &ptr_struct_procs);
    qm_gc_root_t mine;
    EXPECT_EQ(qm_register_root(mem, &mine, &ptr_string_procs, &loc, "t"), 0);
    EXPECT_EQ(mem->roots, &mine);
    EXPECT_FALSE(mine.free_on_unregister);
    qm_unregister_root(mem, own, "t");
    EXPECT_EQ(mem->roots, &mine);
    EXPECT_EQ(heap->used, heap_before);
    qm_unregister_root(mem, &mine, "t");
    EXPECT_EQ(mem->roots, nullptr);
}

TEST_F(Chunked, DisabledFreesAreIgnoredUntilEnabled)
{
    alloc(8);
    byte *p = alloc(50);
    byte *top = mem->cc.cbot;
    qm_enable_free(mem, false);
    qm_free_object(mem, p, "t");
    EXPECT_EQ(mem->cc.cbot, top);
    qm_enable_free(mem, true);
    qm_free_object(mem, p, "t");
    EXPECT_LT(mem->cc.cbot, top);
}

TEST_F(Chunked, ManyMixedAllocationsSurviveFreeAll)
{
    std::vector<std::pair<byte *, uint>> objs, strs;
    for (uint i = 0; i < 2000; ++i) {
        uint n = 1 + (i * 37) % 1500;
        byte *p = alloc(n);
        ASSERT_NE(p, nullptr);
        std::memset(p, int(i), n);
        objs.push_back({p, n});
        byte *s = qm_alloc_string(mem, n / 3 + 1, "t");
        ASSERT_NE(s, nullptr);
        strs.push_back({s, n / 3 + 1});
        if (i % 3 == 0) {
            auto [q, m] = objs[i / 2];
            if (q) {
                for (uint k = 0; k < m; ++k)
                    ASSERT_EQ(q[k], byte(i / 2)) << i;
                qm_free_object(mem, q, "t");
                objs[i / 2].first = nullptr;
            }
        }
    }
    qm_consolidate_free(mem);
    for (auto [q, m] : objs) {
        if (q) {
            EXPECT_EQ(qm_object_size(mem, q), m);
        }
    }
}

TEST_F(Chunked, ControlledAllocatorKeepsItsChunk)
{
    ASSERT_EQ(ialloc_add_chunk(mem, 10000, "t"), 0);
    EXPECT_TRUE(mem->is_controlled);
    EXPECT_EQ(mem->limit, 0u);
    ASSERT_EQ(chunk_count(), 2);
    // Immovable requests are ordinary ones now: no chunk of their own.
    byte *p = qm_alloc_bytes_immovable(mem, 6000, "t");
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(o_is_alone(obj_header_of(p)));
    EXPECT_EQ(chunk_count(), 2);
    byte *q = alloc(100);
    qm_free_object(mem, p, "t");
    qm_free_object(mem, q, "t");
    qm_consolidate_free(mem);
    EXPECT_EQ(chunk_count(), 2);  // empty, but not given back
    EXPECT_EQ(mem->pcc->cbot, mem->pcc->cbase);
}

// Pacing: the limit is the collected amount plus the larger of the VM
// threshold (8,000,000 while collection is off) and twice what the last
// collection walked.
TEST_F(Chunked, LimitWaitsForTheLargerOfThresholdAndTwiceTheWalkedBytes)
{
    struct pacing_case {
        bool enabled;
        long threshold;
        unsigned long walked, collected, expected;
    };
    const pacing_case cases[] = {
        {true, 1000000, 0, 0, 1000000},
        {true, 1000000, 300000, 500000, 1500000},
        {true, 1000000, 700000, 0, 1400000},
        {true, 1000000, 5000000, 5000000, 15000000},
        {true, 1, 70000, 70000, 210000},
        {false, 1000000, 0, 0, 8000000},
        {false, 1000000, 20000000, 20000000, 60000000},
    };
    for (const pacing_case &c : cases) {
        qm_memory_gc_status_t gs;
        qm_memory_gc_status(mem, &gs);
        gs.enabled = c.enabled;
        gs.vm_threshold = c.threshold;
        mem->gc_walked = c.walked;
        mem->gc_allocated = c.collected;
        qm_memory_set_gc_status(mem, &gs);
        EXPECT_EQ(mem->limit, c.expected) << c.enabled << " " << c.threshold << " " << c.walked;
    }
}

// Chunks taken in any address order stay linked in address order, and every
// object is located in its own chunk, however many chunks there are.
TEST_F(Chunked, ManyChunksStayInAddressOrderAndAreLocated)
{
    std::vector<byte *> objs;
    for (int i = 0; i < 600; ++i) {
        // Large objects get chunks of their own, small ones share.
        byte *p = alloc(i % 3 == 0 ? 6000 + 8 * uint(i) : 900);
        ASSERT_NE(p, nullptr);
        objs.push_back(p);
    }
    alloc_close_chunk(mem);
    int n = 0;
    for (chunk_t *cp = mem->cfirst; cp != nullptr; cp = cp->cnext, ++n) {
        if (cp->cnext != nullptr) {
            EXPECT_LT(cp->cend, cp->cnext->cbase);
        }
        EXPECT_EQ(cp->cprev == nullptr ? mem->cfirst : cp->cprev->cnext, cp);
    }
    EXPECT_GT(n, 200);
    EXPECT_EQ(mem->clast->cnext, nullptr);
    alloc_open_chunk(mem);
    for (byte *p : objs) {
        chunk_locator_t loc = {mem, nullptr};
        ASSERT_TRUE(chunk_locate_ptr(p, &loc));
        EXPECT_GE(p, loc.cp->cbase);
        EXPECT_LT(p, loc.cp->cend);
        // A stale hint is no obstacle.
        loc.cp = mem->cfirst;
        ASSERT_TRUE(chunk_locate_ptr(p, &loc));
        EXPECT_GE(p, loc.cp->cbase);
    }
    byte outside[16];
    chunk_locator_t loc = {mem, nullptr};
    EXPECT_FALSE(chunk_locate_ptr(outside, &loc));
    // Freeing in an order unrelated to the addresses unlinks the right chunks.
    for (size_t i = 0; i < objs.size(); i += 2)
        qm_free_object(mem, objs[i], "test");
    for (size_t i = 1; i < objs.size(); i += 2) {
        chunk_locator_t l = {mem, nullptr};
        ASSERT_TRUE(chunk_locate_ptr(objs[i], &l));
    }
    for (size_t i = 1; i < objs.size(); i += 2)
        qm_free_object(mem, objs[i], "test");
}

// Once every other chunk is known to be too full, requests go to new chunks
// without cycling; space that appears later in another chunk (a large
// object cut down) is still found.
TEST_F(Chunked, SpaceFreedInAnotherChunkIsFoundAfterACycleFailed)
{
    byte *large = alloc(6000);  // a chunk of its own
    ASSERT_NE(large, nullptr);
    ASSERT_NE(alloc(100), nullptr);
    const int chunks_before = chunk_count();
    // Fill ordinary chunks until a new one had to be added: a full cycle failed.
    while (chunk_count() == chunks_before)
        ASSERT_NE(alloc(1000), nullptr);
    // Fill the current chunk too.
    while (mem->cc.ctop - mem->cc.cbot > long(1100 + 2 * H))
        ASSERT_NE(alloc(1000), nullptr);
    EXPECT_LT(mem->others_free, 3000u);
    // The large object's chunk gains almost 6000 free bytes.
    ASSERT_EQ(qm_resize_object(mem, large, 16, "test"), large);
    EXPECT_GE(mem->others_free, 5000u);
    const int chunks = chunk_count();
    byte *p = alloc(3000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(chunk_count(), chunks);
    EXPECT_GT(p, large);
    EXPECT_LT(p, large + 6000);
    // A request that no chunk can hold takes a new chunk.
    ASSERT_NE(alloc(4000), nullptr);
    EXPECT_EQ(chunk_count(), chunks + 1);
}
