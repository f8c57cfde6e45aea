/*
 * Checks the heap allocator's byte accounting, limit, resizing, freeing and messages through its
 * calls and its visible fields. The fixture builds a fresh heap for a test and sends its messages
 * into a string, so a test can demand silence or a particular report. The recurring measure is
 * mem->used: a block adds its size plus one header, so a test that notes the value first must see
 * it again once its blocks are freed. The last two tests build their own heap, since one takes it
 * apart in stages and the other shares it among threads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/lib_ctx.h"
#include "base/memory_heap.h"
#include "base/platform_threads.h"
#include "config/iconf.h"

namespace {

// Every block costs its requested size plus this many bytes in mem->used, so a 100-byte request
// raises it by 100 + H. It is a long so that it mixes with the signed counters without conversion.
constexpr long H = qm_heap_header_size;

// A heap allocator whose error output is captured.
class Heap : public ::testing::Test {
  protected:
    void SetUp() override
    {
        mem = qm_malloc_init();
        ASSERT_NE(mem, nullptr);
        // The build's identification heads the heap's messages.
        ASSERT_EQ(qm_config_lib_init(mem), 0);
        // The handle comes back as the first argument of std_err_fn. The lambda can capture
        // nothing, because it has to convert to a plain function pointer, so this is its only way
        // to reach err.
        mem->lib_ctx->caller_handle = &err;
        mem->lib_ctx->std_err_fn = [](void *h, const char *s, int n) {
            static_cast<std::string *>(h)->append(s, size_t(n));
            // Returning n reports the whole text as written.
            return n;
        };
    }
    void TearDown() override { qm_malloc_release(mem); }

    qm_malloc_memory_t *mem = nullptr;
    std::string err;
};

// Shared by the whole test program and never reset by the fixture, so a test must zero it before
// the frees it wants to count.
int finalized;
void count_finalize(void *) { ++finalized; }
struct Rec {
    long a, b;
};
// The finalizer makes the release of a Rec block observable, and the address of this descriptor is
// what qm_object_type is compared with.
const qm_memory_struct_type_t st_rec = qm_st_simple(sizeof(Rec), "rec", count_finalize);

}  // namespace

TEST_F(Heap, CreationState)
{
    EXPECT_EQ(mem->stable_memory, mem);
    EXPECT_EQ(qm_memory_stable(mem), mem);
    EXPECT_EQ(mem->non_gc_memory, mem);
    EXPECT_EQ(mem->limit, 2147483647L);
    EXPECT_NE(mem->monitor, nullptr);
    // The monitor and the library context are the allocator's first blocks.
    EXPECT_EQ(mem->used, long(sizeof(qx_monitor) + sizeof(qm_lib_ctx)) + 2 * H);
    // The status must agree with the live counter, and allocated may exceed used but not fall
    // below it.
    qm_memory_status_t st;
    qm_memory_status(mem, &st);
    EXPECT_TRUE(st.is_thread_safe);
    EXPECT_EQ(st.used, (unsigned long)mem->used);
    EXPECT_GE(st.allocated, st.used);
}

TEST_F(Heap, BlocksAreAlignedAndTyped)
{
    byte *b = qm_alloc_bytes(mem, 3, "t");
    auto *r = static_cast<Rec *>(qm_alloc_struct(mem, &st_rec, "t"));
    auto *a = static_cast<Rec *>(qm_alloc_struct_array(mem, 4, &st_rec, "t"));
    ASSERT_TRUE(b && r && a);
    for (const void *p : {(const void *)b, (const void *)r, (const void *)a})
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
    EXPECT_EQ(qm_object_size(mem, b), 3u);
    EXPECT_EQ(qm_object_type(mem, b), &st_bytes);
    EXPECT_EQ(qm_object_size(mem, r), sizeof(Rec));
    EXPECT_EQ(qm_object_type(mem, r), &st_rec);
    // An array is one block: its size covers the four elements together, while its type stays that
    // of a single element.
    EXPECT_EQ(qm_object_size(mem, a), 4 * sizeof(Rec));
    EXPECT_EQ(qm_object_type(mem, a), &st_rec);
    finalized = 0;
    qm_free_object(mem, a, "t");
    qm_free_object(mem, r, "t");
    qm_free_object(mem, b, "t");
    // The finalizer runs once for a block, not once for an element: the array of four gives 1, the
    // single struct gives 1 and the byte block gives 0.
    EXPECT_EQ(finalized, 2);
    // Null is accepted by both ways of freeing, for a string together with length 0.
    qm_free_object(mem, nullptr, "t");
    qm_free_string(mem, nullptr, 0, "t");
}

// A request passes when used + size + H is at most the limit. With limit base + H + 100, a size of
// 100 lands exactly on it and passes, while 101 is one byte over. With limit base, even size 0 is
// refused, because its header no longer fits.
TEST_F(Heap, LimitRefusesAtLimitMinusHeaderPlusOne)
{
    long base = mem->used;
    struct {
        long limit;
        long size;
        bool ok;
    } cases[] = {
        {base + H + 100, 100, true},
        {base + H + 100, 101, false},
        {1000000, 1000000 - H + 1, false},
        {1000000, 1000000 - H - base, true},
        {1000000, 1000000 - H - base + 1, false},
        {base, 0, false},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.size);
        mem->limit = c.limit;
        // A refused request must leave the high-water mark alone as well as used, so the mark is
        // taken before the attempt.
        long max_before = mem->max_used;
        byte *p = qm_alloc_bytes(mem, uint(c.size), "t");
        EXPECT_EQ(p != nullptr, c.ok);
        if (p) {
            EXPECT_EQ(mem->used, base + c.size + H);
            // The expected mark equals the current use only because the accepted sizes grow from
            // case to case: the later one, near 1000000, exceeds what came before it.
            EXPECT_EQ(mem->max_used, base + c.size + H);
            qm_free_object(mem, p, "t");
        } else {
            EXPECT_EQ(mem->max_used, max_before);
        }
        EXPECT_EQ(mem->used, base);
    }
}

TEST_F(Heap, ArraysWhoseSizeOverflowsAreRefused)
{
    // 0x10000 * 0x10000 is 2^32, which becomes 0 in 32 bits. An unchecked product would therefore
    // yield a tiny block for a huge array.
    EXPECT_EQ(qm_alloc_byte_array(mem, 0x10000, 0x10000, "t"), nullptr);
    EXPECT_EQ(qm_alloc_struct_array(mem, 0x40000000, &st_rec, "t"), nullptr);
    void *r = qm_alloc_struct(mem, &st_rec, "t");
    // A count that overflows on resize is refused in the same way, and the old block keeps its
    // size and remains the caller's to free.
    EXPECT_EQ(qm_resize_object(mem, r, 0x20000000u, "t"), nullptr);
    EXPECT_EQ(qm_object_size(mem, r), sizeof(Rec));
    qm_free_object(mem, r, "t");
}

TEST_F(Heap, ResizeKeepsContentsAndCountsBytes)
{
    long base = mem->used;
    byte *p = qm_alloc_bytes(mem, 10, "t");
    std::memcpy(p, "0123456789", 10);
    // Resizing to the present size returns the same pointer and leaves the count unchanged.
    EXPECT_EQ(qm_resize_object(mem, p, 10, "t"), p);
    EXPECT_EQ(mem->used, base + 10 + H);

    byte *older = qm_alloc_bytes(mem, 1, "t");  // p is no longer the list head
    auto *q = static_cast<byte *>(qm_resize_object(mem, p, 5000, "t"));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::memcmp(q, "0123456789", 10), 0);
    EXPECT_EQ(qm_object_size(mem, q), 5000u);
    // Two blocks are live here, of 5000 and 1 bytes, hence two headers. The resize replaces the
    // old 10 bytes in the count and adds no header of its own.
    EXPECT_EQ(mem->used, base + 5000 + 1 + 2 * H);
    q = static_cast<byte *>(qm_resize_string(mem, q, 5000, 4, "t"));
    EXPECT_EQ(std::memcmp(q, "0123", 4), 0);
    EXPECT_EQ(mem->used, base + 4 + 1 + 2 * H);
    // Resizing a byte block as a string is legitimate and prints nothing, unlike the same call on
    // a typed block.
    EXPECT_EQ(err, "");
    // The list links still hold after the moves: free in allocation order.
    qm_free_object(mem, q, "t");
    qm_free_object(mem, older, "t");
    EXPECT_EQ(mem->used, base);
}

TEST_F(Heap, ResizeGrowthRespectsTheLimitAndRaisesMaxUsed)
{
    long base = mem->used;
    byte *p = qm_alloc_bytes(mem, 100, "t");
    // Leaves room for p to grow to exactly 200 bytes. The limit is measured against the size after
    // the resize: 201 would reach base + H + 201 and fails, while 200 meets the limit. The old and
    // new blocks are not charged together.
    mem->limit = base + H + 200;
    EXPECT_EQ(qm_resize_object(mem, p, 201, "t"), nullptr);
    EXPECT_EQ(qm_object_size(mem, p), 100u);
    EXPECT_EQ(mem->used, base + H + 100);
    p[99] = 7;  // the old block stays valid
    auto *q = static_cast<byte *>(qm_resize_object(mem, p, 200, "t"));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q[99], 7);
    EXPECT_EQ(mem->used, base + H + 200);
    EXPECT_EQ(mem->max_used, base + H + 200);
    // Shrinking is always allowed and leaves the high-water mark.
    mem->limit = 0;
    // Even a limit of 0, far below what is in use, does not stop a resize that lowers the use.
    q = static_cast<byte *>(qm_resize_object(mem, q, 50, "t"));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(mem->max_used, base + H + 200);
    mem->limit = 2147483647L;
    qm_free_object(mem, q, "t");
}

// Removes the two ends of the list first and the remaining middle block last, so unlinking is
// tried with neighbours on either side and with none of the three left.
TEST_F(Heap, FreeingInEitherOrderRestoresUsed)
{
    long base = mem->used;
    byte *a = qm_alloc_bytes(mem, 40, "a");
    byte *b = qm_alloc_bytes(mem, 50, "b");
    byte *c = qm_alloc_bytes(mem, 60, "c");
    qm_free_object(mem, c, "c");  // newest
    qm_free_object(mem, a, "a");  // oldest
    qm_free_object(mem, b, "b");
    EXPECT_EQ(mem->used, base);
    EXPECT_EQ(err, "");
}

TEST_F(Heap, ForeignBlockIsReportedAndNotFreed)
{
    qm_malloc_memory_t *other = qm_malloc_memory_init();
    ASSERT_NE(other, nullptr);
    // Borrows the context so that messages from either heap end up in err. It still belongs to
    // mem.
    other->lib_ctx = mem->lib_ctx;
    byte *p = qm_alloc_bytes(other, 16, "other");
    long used = mem->used;
    qm_free_object(mem, p, "stray");
    EXPECT_EQ(err, "Quillmarker 9.02: stray: free not found!\n");
    // The address and the source position only under debug flag '/'.
    err.clear();
    // The flag table is global, so the flag is cleared right after the call; otherwise later
    // reports in this program would change their form.
    qm_debug['/'] = 1;
    qm_free_object(mem, p, "stray");
    qm_debug['/'] = 0;
    char addr[32];
    std::snprintf(addr, sizeof addr, "0x%lx", reinterpret_cast<unsigned long>(p));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(err.rfind("Quillmarker 9.02: ", 0), 0u) << err;
    EXPECT_NE(err.find("memory_heap.cpp("), std::string::npos) << err;
    EXPECT_NE(err.find(std::string("stray: free ") + addr + " not found!\n"), std::string::npos)
        << err;
    EXPECT_EQ(mem->used, used);
    // Still owned by its allocator, which frees it normally.
    p[15] = 1;
    err.clear();
    qm_free_object(other, p, "other");
    EXPECT_EQ(err, "");
    // Takes the borrowed context away before the release, leaving it to mem.
    other->lib_ctx = nullptr;
    qm_malloc_release(other);
}

// Freeing many blocks in random order, some of them moved by a resize in
// between: each is found, the counters come back and a second free of any
// is reported without touching the list.
TEST_F(Heap, RandomOrderFreesOfManyBlocksFindEveryBlock)
{
    const long base = mem->used;
    std::vector<byte *> blocks;
    unsigned seed = 12345;
    // Steps a linear congruential generator, whose unsigned arithmetic wraps by definition, and
    // drops the low 8 bits, which are its least random. The fixed seed repeats the same sizes and
    // order in every run.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int i = 0; i < 5000; ++i) {
        byte *p = qm_alloc_bytes(mem, 1 + next() % 300, "many");
        ASSERT_NE(p, nullptr);
        // Marks the block with the low byte of its index, so a resize that loses or mixes up
        // contents shows below.
        p[0] = byte(i);
        blocks.push_back(p);
    }
    // Moves every seventh block before the shuffle. The returned pointer must replace the old one,
    // which is no longer valid to free.
    for (size_t i = 0; i < blocks.size(); i += 7) {
        blocks[i] = static_cast<byte *>(qm_resize_object(mem, blocks[i], 4000, "grow"));
        ASSERT_NE(blocks[i], nullptr);
        EXPECT_EQ(blocks[i][0], byte(i));
    }
    for (size_t i = blocks.size(); i > 1; --i)
        std::swap(blocks[i - 1], blocks[next() % i]);
    // Nothing is allocated between the frees and the second free of this pointer, so its address
    // cannot have been given to a new block.
    byte *twice = blocks.back();
    for (byte *p : blocks)
        qm_free_object(mem, p, "many");
    EXPECT_EQ(err, "");
    EXPECT_EQ(mem->used, base);
    // The fixture's own two blocks are in the live table too, so an emptied heap counts 2, not 0.
    EXPECT_EQ(mem->live.count, 2u);  // the monitor and the library context
    qm_free_object(mem, twice, "again");
    EXPECT_NE(err.find("again: free not found!"), std::string::npos) << err;
    EXPECT_EQ(mem->used, base);
    // The list is whole: new blocks come and go as before.
    byte *q = qm_alloc_bytes(mem, 8, "after");
    ASSERT_NE(q, nullptr);
    qm_free_object(mem, q, "after");
    EXPECT_EQ(mem->used, base);
}

// Enough blocks for a live-block table of more than 2 MB (mapped apart):
// every block is still found as the table grows, and stray frees are not.
TEST_F(Heap, ALiveSetMappedApartFindsEveryBlock)
{
    const long base = mem->used;
    std::vector<byte *> blocks;
    for (int i = 0; i < 150000; ++i) {
        byte *p = qm_alloc_bytes(mem, 8, "many");
        ASSERT_NE(p, nullptr);
        blocks.push_back(p);
    }
    // mask + 1 is the number of slots. With 8-byte pointers, 2 MB means at least 262144 slots.
    EXPECT_GE((mem->live.mask + 1) * sizeof(void *), size_t(2) << 20);
    // Frees the even indices first, so the odd ones must still be found in a table with many
    // entries removed.
    for (size_t i = 0; i < blocks.size(); i += 2)
        qm_free_object(mem, blocks[i], "many");
    EXPECT_EQ(err, "");
    qm_free_object(mem, blocks[0], "again");
    EXPECT_NE(err.find("again: free not found!"), std::string::npos) << err;
    for (size_t i = 1; i < blocks.size(); i += 2)
        qm_free_object(mem, blocks[i], "many");
    EXPECT_EQ(mem->used, base);
    EXPECT_EQ(mem->live.count, 2u);
}

TEST_F(Heap, ResizingATypedBlockAsAStringIsReported)
{
    auto *r = static_cast<byte *>(qm_alloc_struct(mem, &st_rec, "t"));
    // The message does not stop the resize. The new length counts elements of the block's own
    // type, so 2 gives 2 * sizeof(Rec) bytes.
    r = static_cast<byte *>(qm_resize_string(mem, r, sizeof(Rec), 2, "rs"));
    ASSERT_NE(r, nullptr);
    EXPECT_NE(err.find("rs: resizing non-string!"), std::string::npos) << err;
    EXPECT_EQ(qm_object_size(mem, r), 2 * sizeof(Rec));
    qm_free_object(mem, r, "t");
}

TEST_F(Heap, DisabledFreesAreIgnored)
{
    long base = mem->used;
    byte *p = qm_alloc_bytes(mem, 10, "t");
    qm_enable_free(mem, false);
    // While frees are disabled, both calls return without touching the block, so p is still valid
    // and counted and can be freed after the switch goes back.
    qm_free_object(mem, p, "t");
    qm_free_string(mem, p, 10, "t");
    EXPECT_EQ(mem->used, base + 10 + H);
    qm_enable_free(mem, true);
    qm_free_string(mem, p, 10, "t");
    EXPECT_EQ(mem->used, base);
}

TEST_F(Heap, RootsAreAcceptedAndIgnored)
{
    void *loc = nullptr;
    EXPECT_EQ(qm_register_struct_root(mem, nullptr, &loc, "t"), 0);
    qm_unregister_root(mem, nullptr, "t");
    qm_memory_t *w = nullptr;
    EXPECT_EQ(qm_malloc_wrap(&w, mem), 0);
    // The heap acts as its own wrapper: unwrapping it and asking for its contents both answer mem.
    EXPECT_EQ(qm_malloc_unwrap(mem), mem);
    EXPECT_EQ(qm_malloc_wrapped_contents(mem), mem);
}

TEST(HeapRelease, FreeAllDataFreesEveryBlock)
{
    qm_malloc_memory_t *mem = qm_malloc_init();
    ASSERT_NE(mem, nullptr);
    for (int i = 0; i < 10; ++i)
        qm_alloc_bytes(mem, uint(100 * i), "t");
    // The monitor and library context are blocks of this heap and go with the data. The allocator
    // structure itself survives, which is why its fields can still be read and a second call is
    // needed to free it.
    qm_free_all(mem, FREE_ALL_DATA, "t");
    EXPECT_EQ(mem->allocated, nullptr);
    EXPECT_EQ(mem->monitor, nullptr);
    EXPECT_EQ(mem->lib_ctx, nullptr);
    qm_free_all(mem, FREE_ALL_ALLOCATOR, "t");
}

// A thread frees only blocks it allocated, so the heap's own bookkeeping is the only thing shared.
// The count is read after the joins, when no thread can still change it.
TEST(HeapThreads, ConcurrentAllocateAndFree)
{
    qm_malloc_memory_t *mem = qm_malloc_init();
    ASSERT_NE(mem, nullptr);
    long base = mem->used;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([mem, t] {
            std::vector<byte *> live;
            for (int i = 0; i < 500; ++i) {
                live.push_back(qm_alloc_bytes(mem, uint(1 + (i * 7 + t) % 300), "thread"));
                if (i % 3 == 2) {
                    // The index stays the same in both lines because the vector shrinks only at
                    // pop_back. At i = 5 five blocks are held, so slot 0 is freed and takes over
                    // the pointer from slot 4.
                    qm_free_object(mem, live[size_t(i) % live.size()], "thread");
                    live[size_t(i) % live.size()] = live.back();
                    live.pop_back();
                }
            }
            for (byte *p : live)
                qm_free_object(mem, p, "thread");
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(mem->used, base);
    qm_malloc_release(mem);
}
