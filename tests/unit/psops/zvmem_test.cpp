// save, restore, .forgetsave, vmstatus, the allocation space, .gcheck,
// .vmreclaim and the VM parameter setters.
#include "lang_fixture.h"

#include "psi/icontext.h"
#include "psi/istack.h"
#include "psi/iuserparam.h"
#include "psi/ivm.h"
#include "psops/zlang.h"

using namespace lang;

namespace {
int save_level(const ps_harness &h)
{
    return imemory_save_level(h.ctx()->memory.spaces.memories.named.local);
}
}  // namespace

TEST(VmOps, SaveAndRestore)
{
    ps_harness h;
    prepare(h);
    const ps_case cases[] = {
        {"save (x) pop restore", "", ok},
        {"[1 2 3] save exch dup 0 99 put exch restore aload pop", "1 2 3", ok},
        {"/v 1 def save /v 2 def restore v", "1", ok},
        {"save dup restore restore", "-save-", invalidrestore},
        {"save dup restore .forgetsave", "-save-", ok},
        {"5 .forgetsave", "5", ok},
        {"5 restore", "5", typecheck},
        // At level 2 a newer save object on the stack does not hold the save.
        {"save save exch restore restore", nullptr, invalidrestore},
        {"clear save save restore restore vmstatus pop pop", "0", ok},
        {"save vmstatus pop pop exch restore", "1", ok},
        {"save dup .forgetsave vmstatus pop pop exch pop", "0", ok},
        // A forgotten save keeps its changes.
        {"/w 1 def save /w 2 def .forgetsave w", "2", ok},
        {"vmstatus pop pop", "0", ok},
    };
    run_ps_cases(h, cases);
    EXPECT_EQ(save_level(h), 0);
    // An object made since the save holds it; the save object is back.
    h.clear_stack();
    EXPECT_EQ(h.run_raw("save (x) exch restore"), invalidrestore);
    EXPECT_EQ(h.stack_text(), "(x) -save-");
    h.clear_stack();
    // Through the handler, in a program older than the save, which can then
    // be restored.
    EXPECT_EQ(h.run("save /sv exch def mark (x) sv {restore} stopped cleartomark sv restore "
                    "vmstatus pop pop"),
              0);
    EXPECT_EQ(h.stack_text(), "1");  // the first save is still active
}

TEST(VmOps, AllocationSpace)
{
    ps_harness h;
    prepare(h);
    const ps_case cases[] = {
        {"true .setglobal 10 array .gcheck false .setglobal", "true", ok},
        {"10 array .gcheck", "false", ok},
        {"5 .gcheck", "true", ok},
        {".gcheck", "", underflow},
        {".currentglobal", "false", ok},
        {"true .setglobal .currentglobal false .setglobal", "true", ok},
        {"5 .setglobal", "5", typecheck},
        {"3 .globalvmarray .gcheck .currentglobal", "true false", ok},
        {"3 .localvmdict .gcheck", "false", ok},
        {"3 .systemvmstring .systemvmcheck", "true", ok},
        {"3 .globalvmstring .systemvmcheck", "false", ok},
        {"1 2 2 .globalvmpackedarray .gcheck", "true", ok},
        {"-1 .globalvmarray", "-1", rangecheck},
        {".currentglobal", "false", ok},  // the space comes back after an error
        {"0 .vmreclaim", "0", rangecheck},
        {"3 .vmreclaim", "3", rangecheck},
        {"(x) .vmreclaim", nullptr, typecheck},
    };
    run_ps_cases(h, cases);
}

// A save that finds the operand stack full makes no save level: the
// interpreter grows the stack, and the retried save makes exactly one.
TEST(VmOps, SaveChecksForRoomFirst)
{
    ps_harness h;
    prepare(h);
    ref_stack_t *os = &h.ctx()->op_stack.stack;
    ref_stack_set_max_count(os, 5000);
    const long room = os->top - os->p;
    ASSERT_GT(room, 2);
    const std::string program = std::to_string(room) + " {0} repeat save";
    ASSERT_EQ(h.run_raw(program), 0);
    EXPECT_EQ(save_level(h), 1);
    const std::vector<ref> st = h.stack();
    ASSERT_EQ(st.size(), size_t(room) + 1);
    EXPECT_TRUE(r_has_type(&st.back(), t_save));
    h.clear_stack();
}

// Once locked, file permissions stay locked across a restore.
TEST(VmOps, RestoreKeepsTheFilePermissionLock)
{
    ps_harness h;
    prepare(h);
    ASSERT_EQ(h.run_raw("save"), 0);
    h.ctx()->LockFilePermissions = true;
    ASSERT_EQ(h.run_raw("restore"), 0);
    EXPECT_TRUE(h.ctx()->LockFilePermissions);
}

TEST(VmOps, ParameterSetters)
{
    ps_harness h;
    prepare(h);
    i_ctx_t *ctx = h.ctx();
    qm_ref_memory *local = ctx->memory.spaces.memories.named.local;
    qm_ref_memory *global = ctx->memory.spaces.memories.named.global;
    qm_ref_memory *sys = ctx->memory.spaces.memories.named.system;
    EXPECT_EQ(set_vm_threshold(ctx, -2), qm_error_rangecheck);
    EXPECT_EQ(set_vm_reclaim(ctx, 1), qm_error_rangecheck);
    EXPECT_EQ(set_vm_reclaim(ctx, -3), qm_error_rangecheck);
    // VMReclaim -1 turns collection off for local VM only.
    ASSERT_EQ(set_vm_reclaim(ctx, -1), 0);
    EXPECT_FALSE(local->gc_status.enabled);
    EXPECT_TRUE(global->gc_status.enabled);
    EXPECT_TRUE(sys->gc_status.enabled);
    ASSERT_EQ(set_vm_reclaim(ctx, -2), 0);
    EXPECT_FALSE(global->gc_status.enabled);
    ASSERT_EQ(set_vm_reclaim(ctx, 0), 0);
    EXPECT_TRUE(local->gc_status.enabled);
    const long sys_threshold = sys->gc_status.vm_threshold;
    ASSERT_EQ(set_vm_threshold(ctx, -1), 0);
    EXPECT_EQ(local->gc_status.vm_threshold, 1000000);
    EXPECT_EQ(global->gc_status.vm_threshold, 1000000);
    ASSERT_EQ(set_vm_threshold(ctx, 0), 0);
    EXPECT_EQ(local->gc_status.vm_threshold, 1);
    EXPECT_EQ(sys->gc_status.vm_threshold, sys_threshold);  // not the system space
}
