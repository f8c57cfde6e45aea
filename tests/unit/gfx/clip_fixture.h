// Set-up for the clip-path and graphics-state tests: a failure-injecting
// allocator that lists every live block, with a library context (for ids and
// the error output) borrowed from a heap allocator.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/lib_ctx.h"
#include "base/memory_heap.h"
#include "config/iconf.h"
#include "support/failing_memory.h"

namespace gfxtest {

struct GfxTest : ::testing::Test {
    qm_malloc_memory_t *heap = nullptr;
    qm_test_failing_memory memory;
    qm_memory_t *mem = memory.mem();
    std::string err;  // the error output

    static int capture_err(void *handle, const char *str, int len)
    {
        static_cast<GfxTest *>(handle)->err.append(str, (size_t)len);
        return len;
    }
    void SetUp() override
    {
        heap = qm_malloc_init();
        ASSERT_NE(heap, nullptr);
        // The folders above register their parts of the graphics state.
        ASSERT_EQ(qm_config_lib_init(heap), 0);
        mem->lib_ctx = heap->lib_ctx;
        qm_lib_ctx *ctx = heap->lib_ctx;
        ctx->caller_handle = this;
        ctx->std_err_fn = capture_err;
    }
    void TearDown() override
    {
        EXPECT_EQ(memory.live(), 0) << memory.live_names();
        EXPECT_EQ(memory.bad_frees(), 0);
        qm_malloc_release(heap);
    }
};

}  // namespace gfxtest
