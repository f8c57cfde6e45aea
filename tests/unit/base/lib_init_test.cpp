// Start of the graphics library.
#include <cstring>
#include <gtest/gtest.h>

#include "base/lib_ctx.h"
#include "base/lib_init.h"
#include "base/memory_heap.h"

TEST(LibInit, HeapWithContextAndClearDebugFlags)
{
    memset(qm_debug, 1, sizeof qm_debug);
    qm_memory_t *mem = qm_lib_init0();
    ASSERT_NE(mem, nullptr);
    EXPECT_NE(qm_lib_ctx_get_interp_instance(mem), nullptr);
    for (char flag : qm_debug)
        EXPECT_EQ(flag, 0);
    EXPECT_EQ(qm_lib_init1(mem), 0);
    qm_malloc_release(static_cast<qm_malloc_memory_t *>(mem));
    qm_lib_finit();
}
