// A heap allocator with its library context and a name table: what the
// object layer needs to run.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/lib_ctx.h"
#include "base/memory_heap.h"
#include "config/iconf.h"
#include "psi/iname.h"
#include "psi/ref.h"

struct PsiFixture : ::testing::Test {
    qm_malloc_memory_t *heap = nullptr;
    qm_memory_t *mem = nullptr;
    name_table *nt = nullptr;

    void SetUp() override
    {
        heap = qm_malloc_init();
        ASSERT_NE(heap, nullptr);
        ASSERT_EQ(qm_config_lib_init(heap), 0);
        mem = heap;
        nt = names_init(0, mem);
        ASSERT_NE(nt, nullptr);
        mem->lib_ctx->qm_name_table = nt;
    }
    void TearDown() override { qm_malloc_release(heap); }

    ref name(const std::string &s)
    {
        ref r;
        EXPECT_EQ(
            names_ref(nt, reinterpret_cast<const byte *>(s.data()), unsigned(s.size()), &r, 1), 0);
        return r;
    }
    unsigned index_of(const std::string &s)
    {
        ref r = name(s);
        return names_index(nt, &r);
    }
    static ref integer(int v)
    {
        ref r;
        make_int(&r, v);
        return r;
    }
    static ref real(float v)
    {
        ref r;
        make_real(&r, v);
        return r;
    }
    static ref cstring(const char *s, unsigned attrs = a_all)
    {
        ref r;
        make_const_string(&r, attrs, unsigned(std::strlen(s)), reinterpret_cast<const byte *>(s));
        return r;
    }
};
