// The VM: spaces, ref-array runs, freeing, and the store check across spaces.
#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/memory_heap.h"
#include "config/iconf.h"
#include "psi/idict.h"
#include "psi/iname.h"
#include "psi/ivm.h"

namespace {

// Checks the VM allocator: which space is current, how small ref arrays are packed into shared
// runs, what freeing gives back, and which references may be stored across spaces. start() builds
// a heap, configures the library on it and then opens the spaces in dmem, so it has to come before
// the accessors are used. Everything lives in that one heap, which TearDown releases unless a test
// has done so and nulled the pointer.
struct Vm : ::testing::Test {
    qm_malloc_memory_t *heap = nullptr;
    qm_dual_memory_t dmem{};

    void start(bool level2)
    {
        heap = qm_malloc_init();
        ASSERT_NE(heap, nullptr);
        ASSERT_EQ(qm_config_lib_init(heap), 0);
        ASSERT_EQ(ialloc_init(&dmem, heap, 20000, level2), 0);
    }
    void TearDown() override
    {
        if (heap != nullptr)
            qm_malloc_release(heap);
    }
    qm_ref_memory *local() { return dmem.spaces.memories.named.local; }
    qm_ref_memory *global() { return dmem.spaces.memories.named.global; }
    qm_ref_memory *system() { return dmem.spaces.memories.named.system; }
};

}  // namespace

TEST_F(Vm, SpacesAtLevel2And1)
{
    start(true);
    EXPECT_EQ(dmem.current, global());
    EXPECT_EQ(dmem.current_space, avm_global);
    EXPECT_EQ(local()->space, avm_local);
    EXPECT_EQ(system()->space, avm_system);
    // Local space has two allocators, the ordinary one and a stable one, and both report the same
    // space.
    EXPECT_NE(local()->stable_memory, local());
    EXPECT_EQ(static_cast<qm_ref_memory *>(local()->stable_memory)->space, avm_local);
    ialloc_set_space(&dmem, avm_local);
    EXPECT_EQ(dmem.current, local());
    EXPECT_EQ(dmem.test_mask, ~0u);
    EXPECT_EQ(dmem.new_mask, 0u);
    qm_malloc_release(heap);
    heap = nullptr;

    start(false);
    // At level 1 there is no separate global space: both names lead to one allocator, which calls
    // itself local.
    EXPECT_EQ(global(), local());
    EXPECT_EQ(global()->space, avm_local);
    EXPECT_EQ(dmem.current_space, avm_local);
}

TEST_F(Vm, SmallArraysShareOneRun)
{
    start(true);
    qm_memory_t *mem = local();
    ref a, b;
    ASSERT_EQ(qm_alloc_ref_array(mem, &a, a_all, 3, "test"), 0);
    ASSERT_EQ(qm_alloc_ref_array(mem, &b, a_all, 3, "test"), 0);
    EXPECT_EQ(r_space(&a), avm_local);
    EXPECT_EQ(r_size(&a), 3u);
    EXPECT_EQ(b.value.refs, a.value.refs + 3);  // the first terminator starts the second
    // Two arrays of 3 share one object with a single closing mark: 3 + 3 + 1 = 7 refs.
    EXPECT_EQ(obj_header_of(a.value.refs)->size, 7 * sizeof(ref));
    EXPECT_EQ(qm_object_type(mem, a.value.refs), &st_refs);
    EXPECT_TRUE(r_has_type(b.value.refs + 3, t_mark));

    // Freeing the last array of the run gives its space back...
    byte *top = local()->cc.cbot;
    qm_free_ref_array(mem, &b, "test");
    // The end of the run moves back by b's 3 refs, and the closing mark goes back to where b
    // began.
    EXPECT_EQ(local()->cc.cbot, top - 3 * sizeof(ref));
    EXPECT_TRUE(r_has_type(a.value.refs + 3, t_mark));
    // ...freeing one in the middle only nulls it.
    ref c;
    // Puts c behind a, so that a is no longer last and can't be cut off the run. Its 3 refs are
    // nulled and counted as lost instead.
    ASSERT_EQ(qm_alloc_ref_array(mem, &c, a_all, 2, "test"), 0);
    for (unsigned i = 0; i < 3; ++i)
        make_int(a.value.refs + i, 1);
    qm_free_ref_array(mem, &a, "test");
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_TRUE(r_has_type(a.value.refs + i, t_null)) << i;
    EXPECT_EQ(local()->lost.refs, 3 * sizeof(ref));

    // A run stops growing at 50 refs.
    ref big1, big2;
    ASSERT_EQ(qm_alloc_ref_array(mem, &big1, a_all, 45, "test"), 0);
    // 45 + 10 would pass the limit of 50, so the second array can't follow the first directly.
    ASSERT_EQ(qm_alloc_ref_array(mem, &big2, a_all, 10, "test"), 0);
    EXPECT_NE(big2.value.refs, big1.value.refs + 45);
}

TEST_F(Vm, ShrinkAndLargeArrays)
{
    start(true);
    qm_memory_t *mem = local();
    ref a;
    ASSERT_EQ(qm_alloc_ref_array(mem, &a, a_all, 10, "test"), 0);
    byte *top = local()->cc.cbot;
    // Going from 10 to 4 returns 6 refs, because the array ends its run, and a new mark closes it
    // at slot 4. Growing is refused.
    ASSERT_EQ(qm_resize_ref_array(mem, &a, 4), 0);
    EXPECT_EQ(r_size(&a), 4u);
    EXPECT_EQ(local()->cc.cbot, top - 6 * sizeof(ref));
    EXPECT_TRUE(r_has_type(a.value.refs + 4, t_mark));
    EXPECT_EQ(qm_resize_ref_array(mem, &a, 5), qm_error_Fatal);

    // An array in a chunk of its own gives the chunk back when freed.
    const unsigned long before = local()->allocated;
    ref big;
    ASSERT_EQ(qm_alloc_ref_array(mem, &big, a_all, 1000, "test"), 0);
    EXPECT_GT(local()->allocated, before);
    qm_free_ref_array(mem, &big, "test");
    EXPECT_EQ(local()->allocated, before);
}

TEST_F(Vm, StringsAndStoreCheckAcrossSpaces)
{
    start(true);
    ref gstr, lstr;
    ASSERT_EQ(qm_alloc_string_ref(global(), &gstr, a_all, 5, "test"), 0);
    ASSERT_EQ(qm_alloc_string_ref(local(), &lstr, a_all, 5, "test"), 0);
    EXPECT_EQ(r_space(&gstr), avm_global);
    EXPECT_EQ(r_space(&lstr), avm_local);
    // One more than 16 bits can hold. lstr serves again below as the local string made above, so
    // the test relies on the failed call leaving it alone.
    EXPECT_EQ(qm_alloc_string_ref(local(), &lstr, a_all, 65536, "test"), qm_error_limitcheck);

    name_table *nt = names_init(0, system());
    ASSERT_NE(nt, nullptr);
    heap->lib_ctx->qm_name_table = nt;
    EXPECT_EQ(nt->name_string_attrs, a_readonly | avm_system);

    ref gd, ld, key;
    ASSERT_EQ(dict_alloc(global(), 4, &gd), 0);
    ASSERT_EQ(dict_alloc(local(), 4, &ld), 0);
    EXPECT_EQ(r_space(&gd), avm_global);
    ASSERT_EQ(names_enter_string(nt, "k", &key), 0);
    // A global dictionary must not point into local space, and the refusal leaves no half-made
    // entry: the length stays 0.
    EXPECT_EQ(dict_put(&gd, &key, &lstr, nullptr), qm_error_invalidaccess);
    EXPECT_EQ(dict_length(&gd), 0u);
    // 1 reports a new key and 0 a replaced value, as when gd takes the place of gstr in ld below.
    // Local may refer to global.
    EXPECT_EQ(dict_put(&gd, &key, &gstr, nullptr), 1);
    EXPECT_EQ(dict_put(&ld, &key, &gstr, nullptr), 1);
    EXPECT_EQ(dict_put(&ld, &key, &gd, nullptr), 0);
    // The rule also holds for a key that already exists, and for dictionaries as well as strings.
    EXPECT_EQ(dict_put(&gd, &key, &ld, nullptr), qm_error_invalidaccess);
}
