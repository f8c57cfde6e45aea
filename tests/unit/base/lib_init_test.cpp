// Start of the graphics library.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/lib_init.h"
#include "base/memory_heap.h"

namespace {

// Log of the init procs that ran, one letter each and in call order; the table test clears it
// before each run.
std::string calls;
int first(qm_memory_t *mem)
{
    // A "?" here would mean the procs ran before the heap had its context.
    calls += qm_lib_ctx_get_interp_instance(mem) != nullptr ? "a" : "?";
    return 0;
}
int second(qm_memory_t *)
{
    calls += "b";
    // A positive result is not an error: with this as the last proc, qm_lib_init1 still returns 0.
    return 1;
}
int failing(qm_memory_t *)
{
    calls += "x";
    return qm_error_VMerror;
}

}  // namespace

TEST(LibInit, HeapWithContextAndClearDebugFlags)
{
    // Nonzero flags beforehand, so the zeros checked below must come from qm_lib_init0.
    memset(qm_debug, 1, sizeof qm_debug);
    qm_memory_t *mem = qm_lib_init0();
    ASSERT_NE(mem, nullptr);
    EXPECT_NE(qm_lib_ctx_get_interp_instance(mem), nullptr);
    for (char flag : qm_debug)
        EXPECT_EQ(flag, 0);
    qm_lib_set_init_table(nullptr);
    EXPECT_EQ(qm_lib_init1(mem), 0);
    qm_malloc_release(static_cast<qm_malloc_memory_t *>(mem));
    qm_lib_finit();
}

// The table runs in order; the first negative result ends it and is returned.
TEST(LibInit, TableRunsInOrderUntilAnError)
{
    qm_memory_t *mem = qm_lib_init0();
    ASSERT_NE(mem, nullptr);
    const qx_init_proc ok[] = {first, second, nullptr};
    const qx_init_proc bad[] = {first, failing, second, nullptr};
    calls.clear();
    qm_lib_set_init_table(ok);
    EXPECT_EQ(qm_lib_init1(mem), 0);
    EXPECT_EQ(calls, "ab");
    calls.clear();
    qm_lib_set_init_table(bad);
    EXPECT_EQ(qm_lib_init1(mem), qm_error_VMerror);
    EXPECT_EQ(calls, "ax");
    // ok and bad are locals, so the table is unset before they go out of scope.
    qm_lib_set_init_table(nullptr);
    qm_malloc_release(static_cast<qm_malloc_memory_t *>(mem));
    qm_lib_finit();
}
