// Ref stacks: blocks, guards, limits, spilling, indexing, storing, collection.
#include "vm_fixture.h"

#include "psi/istack.h"

namespace {

// Puts a ref stack through filling, overflow, spilling, margins, copying out and garbage
// collection, inside a VM started by the fixture. make() has to run first in the tests that use
// stk: it starts the VM, allocates the first block and sets the stack up over it, and push_int and
// at then work on that stack. Elements that outgrow the block spill to further blocks, so several
// tests push more than one block holds and check that depths still count across the joins. The
// collection test builds its own stack record in VM instead.
struct Stack : VmFixture {
    ref_stack_t stk{};
    ref block{};
    qm_gc_root_t block_root;
    ref *block_ptr = &block;

    // A stack of data slots in one block, with 2 bottom and 1 top guards.
    void make(unsigned data, bool expand = true, long max_count = -1)
    {
        start();
        qm_memory_t *smem = local()->stable_memory;
        // Two refs of block overhead, two bottom guards, the data slots and one top guard, so
        // make(10) allocates 15 refs.
        ASSERT_EQ(qm_alloc_ref_array(smem, &block, 0, 2 + 2 + data + 1, "test"), 0);
        ref guard;
        make_int(&guard, -1);
        ASSERT_EQ(ref_stack_init(&stk, &block, 2, 1, &guard, smem, nullptr), 0);
        ref_stack_set_error_codes(&stk, qm_error_stackunderflow, qm_error_stackoverflow);
        ref_stack_allow_expansion(&stk, expand);
        // A negative max_count keeps the limit set by ref_stack_init, which equals the data size.
        if (max_count >= 0)
            ref_stack_set_max_count(&stk, max_count);
    }
    void push_int(int v)
    {
        // The push only makes room; the slot is filled afterwards. stk.p must be read after the
        // push, since a spill can change it.
        ASSERT_EQ(ref_stack_push(&stk, 1), 0);
        make_int(stk.p, v);
    }
    // Depth 0 is the top. The depth must be below the count, because ref_stack_index returns null
    // beyond it and the result is dereferenced here.
    int at(long depth) { return ref_stack_index(&stk, depth)->value.intval; }
};

}  // namespace

TEST_F(Stack, EmptyStackAndGuards)
{
    make(10);
    // stk.p points at the top element, not at the next free slot, so an empty stack has it one
    // below bot.
    EXPECT_EQ(stk.p, stk.bot - 1);
    EXPECT_EQ(ref_stack_count(&stk), 0u);
    EXPECT_EQ(ref_stack_index(&stk, 0), nullptr);
    EXPECT_EQ(ref_stack_index(&stk, -1), nullptr);
    // The guard value sits right below the body; nulls above it.
    EXPECT_EQ(stk.bot[-1].value.intval, -1);
    EXPECT_EQ(stk.bot[-2].value.intval, -1);
    EXPECT_TRUE(r_has_type(stk.top + 1, t_null));
    EXPECT_EQ(ref_stack_pop_block(&stk), qm_error_stackunderflow);
}

TEST_F(Stack, PushPastTheMaximumFailsAndChangesNothing)
{
    struct Case {
        unsigned data;
        bool expand;
        long max;
        unsigned fill;
        unsigned push;
    } cases[] = {
        {10, false, -1, 10, 1},  // may not grow: the block is the limit
        {10, true, -1, 10, 1},   // maximum = data size
        {10, true, 25, 20, 6},   // grown to a second block, then past 25
        {10, true, 25, 0, 26},   // one push bigger than the maximum
    };
    for (const Case &c : cases) {
        make(c.data, c.expand, c.max);
        for (unsigned i = 0; i < c.fill; ++i)
            push_int(int(i));
        const unsigned before = ref_stack_count(&stk);
        EXPECT_EQ(ref_stack_push(&stk, c.push), qm_error_stackoverflow) << c.data << " " << c.fill;
        EXPECT_EQ(ref_stack_count(&stk), before);
        // A refused push still records how many slots were asked for, while count and contents
        // stay as they were.
        EXPECT_EQ(stk.requested, c.push);
        for (unsigned i = 0; i < c.fill; ++i)
            EXPECT_EQ(at(long(i)), int(c.fill - 1 - i));
        // Each case starts a new VM, so the old heap goes first; the null keeps a released pointer
        // from lingering in the fixture.
        qm_malloc_release(heap);
        heap = nullptr;
    }
}

TEST_F(Stack, SpillIndexAndPopBack)
{
    make(9, true, 100);
    for (int i = 0; i < 40; ++i)
        push_int(i);
    EXPECT_EQ(ref_stack_count(&stk), 40u);
    EXPECT_GT(stk.extension_used, 0u);
    for (int d = 0; d < 40; ++d)
        ASSERT_EQ(at(d), 39 - d) << d;
    EXPECT_EQ(ref_stack_index(&stk, 40), nullptr);
    ref_stack_pop(&stk, 35);
    EXPECT_EQ(ref_stack_count(&stk), 5u);
    // With 5 elements left, one block of 9 is enough: the extension count is back to 0 and the
    // current block is the first one again.
    EXPECT_EQ(stk.extension_used, 0u);
    EXPECT_EQ(stk.current.value.refs, block.value.refs);
    for (int d = 0; d < 5; ++d)
        EXPECT_EQ(at(d), 4 - d);
}

TEST_F(Stack, MaxCountLimits)
{
    make(10, true);
    for (int i = 0; i < 5; ++i)
        push_int(i);
    ref_stack_set_max_count(&stk, 2);
    // The maximum cannot drop below what is already on the stack: asking for 2 with 5 elements
    // gives 5.
    EXPECT_EQ(ref_stack_max_count(&stk), 5);
    ref_stack_set_max_count(&stk, 0x7fffffffL);
    EXPECT_EQ(ref_stack_max_count(&stk), 0x1fffffff);
    ref_stack_allow_expansion(&stk, false);
    ref_stack_set_max_count(&stk, 1000);
    // Without expansion the single block is the ceiling, so 1000 is cut to its 10 data slots.
    EXPECT_EQ(ref_stack_max_count(&stk), 10);
}

TEST_F(Stack, CountToMarkAcrossBlocks)
{
    make(6, true, 100);
    // Zero means that no mark was found; the mark itself is counted, so a mark on top gives 1.
    EXPECT_EQ(ref_stack_counttomark(&stk), 0u);
    ASSERT_EQ(ref_stack_push(&stk, 1), 0);
    make_mark(stk.p);
    EXPECT_EQ(ref_stack_counttomark(&stk), 1u);
    for (int i = 0; i < 20; ++i)
        push_int(i);
    EXPECT_EQ(ref_stack_counttomark(&stk), 21u);
}

TEST_F(Stack, StoreIntoArrays)
{
    make(6, true, 100);
    for (int i = 0; i < 15; ++i)
        push_int(i);
    ref arr = array(local(), 8);
    // The 8 elements below the top 2: 5..12, deepest first.
    ASSERT_EQ(ref_stack_store(&stk, &arr, 8, 2, 1, true, &dmem, "test"), 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(arr.value.refs[i].value.intval, 5 + i);
    // Storing nothing also sets the array's size, from 8 to 0.
    EXPECT_EQ(ref_stack_store(&stk, &arr, 0, 0, 1, true, &dmem, "test"), 0);
    EXPECT_EQ(r_size(&arr), 0u);
    ref small = array(local(), 2);
    EXPECT_EQ(ref_stack_store(&stk, &small, 3, 0, 1, true, &dmem, "test"), qm_error_rangecheck);
    EXPECT_EQ(ref_stack_store(&stk, &arr, 16, 0, 1, true, &dmem, "test"), qm_error_rangecheck);
    // A local string into a global array.
    ref g = array(global(), 2);
    ASSERT_EQ(ref_stack_push(&stk, 1), 0);
    *stk.p = string(local(), "x");
    EXPECT_EQ(ref_stack_store(&stk, &g, 2, 0, 1, true, &dmem, "test"), qm_error_invalidaccess);
    // The integer below the string would have gone here first. It is still null, so the elements
    // are checked before any is written.
    EXPECT_TRUE(r_has_type(g.value.refs, t_null));
}

TEST_F(Stack, MarginAndExtend)
{
    make(12, true, 100);
    for (int i = 0; i < 10; ++i)
        push_int(i);
    EXPECT_EQ(ref_stack_set_margin(&stk, 7), qm_error_rangecheck);
    ASSERT_EQ(ref_stack_set_margin(&stk, 4), 0);
    // Four slots of the body are held back above the limit.
    EXPECT_EQ(stk.top, stk.bot + (12 - 4) - 1);
    // Ten elements no longer fit in the 8 slots left, so some must have moved to another block,
    // yet all ten depths below read as before.
    EXPECT_LE(stk.p, stk.top);
    for (int d = 0; d < 10; ++d)
        EXPECT_EQ(at(d), 9 - d);
    ASSERT_EQ(ref_stack_set_margin(&stk, 0), 0);
    // Free slots must lie together in one block, so 13 can't be met by a body of 12, although the
    // maximum is 100.
    EXPECT_EQ(ref_stack_extend(&stk, 13), qm_error_stackoverflow);
    ASSERT_EQ(ref_stack_extend(&stk, 5), 0);
    EXPECT_GE(stk.top - stk.p, 5);
    for (int d = 0; d < 10; ++d)
        EXPECT_EQ(at(d), 9 - d);
}

TEST_F(Stack, CollectionRelocatesEveryBlock)
{
    start();
    qm_memory_t *smem = local()->stable_memory;
    // The stack record in VM, a root of its own, over a block of 6 slots.
    auto *ps = static_cast<ref_stack_t *>(qm_alloc_struct(smem, &st_ref_stack, "test"));
    ASSERT_NE(ps, nullptr);
    void *ps_root_ptr = ps;
    ASSERT_EQ(qm_register_struct_root(system(), &block_root, &ps_root_ptr, "test"), 0);
    ASSERT_EQ(qm_alloc_ref_array(smem, &block, 0, 2 + 6, "test"), 0);
    ASSERT_EQ(ref_stack_init(ps, &block, 0, 0, nullptr, smem, nullptr), 0);
    ref_stack_set_error_codes(ps, qm_error_stackunderflow, qm_error_stackoverflow);
    ref_stack_set_max_count(ps, 200);
    for (int i = 0; i < 30; ++i) {
        array(static_cast<qm_ref_memory *>(smem), 4);  // garbage between the blocks
        ASSERT_EQ(ref_stack_push(ps, 1), 0);
        *ps->p = string(local(), "e" + std::to_string(i));
    }
    ref_stack_cleanup(ps);
    collect();
    // The collector may move the record and updates only the registered root pointer, so ps has to
    // be read again from there.
    ps = static_cast<ref_stack_t *>(ps_root_ptr);
    ASSERT_EQ(ref_stack_count(ps), 30u);
    for (int d = 0; d < 30; ++d)
        ASSERT_EQ(text(*ref_stack_index(ps, d)), "e" + std::to_string(29 - d)) << d;
    ref_stack_pop(ps, 30);
    EXPECT_EQ(ref_stack_count(ps), 0u);
}
