// A heap allocator with its library context and the instance's device table.
#pragma once

#include <gtest/gtest.h>

#include "base/memory_heap.h"
#include "config/iconf.h"
#include "stream/iodev.h"

class IodevFixture : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The order matters: the library context is set up on the heap, and the device table is
        // then built with both in place.
        heap_ = qm_malloc_init();
        ASSERT_NE(heap_, nullptr);
        ASSERT_EQ(qm_config_lib_init(heap_), 0);
        mem_ = heap_;
        ASSERT_EQ(qm_iodev_init(mem_), 0);
    }
    void TearDown() override { qm_malloc_release(heap_); }

    qx_io_device *device(const char *name)
    {
        // The length excludes the terminating zero. An unknown name gives null, which the tests
        // rely on.
        return qm_findiodevice(mem_, reinterpret_cast<const byte *>(name), uint(strlen(name)));
    }

    qm_malloc_memory_t *heap_ = nullptr;
    qm_memory_t *mem_ = nullptr;
};
