// Shared set-up for the device tests: a heap allocator with a library
// context whose error output is captured, and small device prototypes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/memory_heap.h"
#include "base/param_list_c.h"
#include "config/iconf.h"
#include "device/device.h"
#include "device/device_forward.h"
#include "gfx/gstate.h"
#include "support/recording_device.h"

namespace devtest {

struct DeviceTest : ::testing::Test {
    qm_malloc_memory_t *heap = nullptr;
    std::string err;    // the error output
    long baseline = 0;  // bytes in use before the test
    std::vector<std::string> log;

    static int capture_err(void *handle, const char *str, int len)
    {
        static_cast<DeviceTest *>(handle)->err.append(str, (size_t)len);
        return len;
    }
    void SetUp() override
    {
        heap = qm_malloc_init();
        ASSERT_NE(heap, nullptr);
        // The folders above register their parts of the graphics state.
        ASSERT_EQ(qm_config_lib_init(heap), 0);
        qm_lib_ctx *ctx = qm_lib_ctx_get_interp_instance(mem());
        ctx->caller_handle = this;
        ctx->std_err_fn = capture_err;
        baseline = heap->used;
    }
    void TearDown() override { qm_malloc_release(heap); }
    qm_memory_t *mem() { return heap; }
    long used() const { return heap->used; }

    qmtest::RecordingDevice *recorder(int w, int h, const qx_device_color_info &ci)
    {
        return qmtest::make_recording_device(mem(), &log, w, h, ci);
    }
};

// An in-memory list written by the test, then switched to reading.
struct Params {
    qm_c_param_list list;
    explicit Params(qm_memory_t *mem) { qm_c_param_list_write(&list, mem); }
    ~Params() { qm_c_param_list_release(&list); }
    qm_param_list *pl() { return &list; }
    Params &i(const char *k, int v)
    {
        EXPECT_EQ(param_write_int(pl(), k, &v), 0);
        return *this;
    }
    Params &b(const char *k, bool v)
    {
        EXPECT_EQ(param_write_bool(pl(), k, &v), 0);
        return *this;
    }
    Params &f(const char *k, float v)
    {
        EXPECT_EQ(param_write_float(pl(), k, &v), 0);
        return *this;
    }
    Params &ints(const char *k, std::vector<int> v)
    {
        EXPECT_EQ(param_write_int_values(pl(), k, v.data(), (unsigned)v.size(), false), 0);
        return *this;
    }
    Params &floats(const char *k, std::vector<float> v)
    {
        EXPECT_EQ(param_write_float_values(pl(), k, v.data(), (unsigned)v.size(), false), 0);
        return *this;
    }
    Params &s(const char *k, const std::string &v)
    {
        qm_param_string ps{(const uint8_t *)v.data(), (unsigned)v.size(), false};
        EXPECT_EQ(param_write_string(pl(), k, &ps), 0);
        return *this;
    }
    Params &null(const char *k)
    {
        EXPECT_EQ(param_write_null(pl(), k), 0);
        return *this;
    }
    qm_param_list *read()
    {
        qm_c_param_list_read(&list);
        return pl();
    }
};

}  // namespace devtest
