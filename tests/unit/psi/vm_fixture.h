// The interpreter's VM over the heap, with a name table, a set of C-side ref
// roots the collector marks and relocates, and helpers to make objects.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "base/memory_heap.h"
#include "config/iconf.h"
#include "psi/igc.h"
#include "psi/iname.h"
#include "psi/isave.h"
#include "psi/ivm.h"
#include "psi/ref.h"

// A test calls start() first, since the helpers that allocate, save or collect rely on the heap
// and the spaces it sets up.
struct VmFixture : ::testing::Test {
    static constexpr unsigned nroots = 64;

    qm_malloc_memory_t *heap = nullptr;
    qm_dual_memory_t dmem{};
    name_table *nt = nullptr;
    ref slots[nroots];
    // Each root is registered by the address of a pointer to its ref, so these pointers need
    // storage that lasts as long as the registration.
    ref *slot_ptrs[nroots];
    qm_gc_root_t roots[nroots];

    // Names live in system VM, or with names_local in local VM.
    void start(unsigned chunk_size = 20000, bool level2 = true, bool names_local = false)
    {
        heap = qm_malloc_init();
        ASSERT_NE(heap, nullptr);
        ASSERT_EQ(qm_config_lib_init(heap), 0);
        ASSERT_EQ(ialloc_init(&dmem, heap, chunk_size, level2), 0);
        nt = names_init(0, names_local ? local() : system());
        ASSERT_NE(nt, nullptr);
        // The library context holds the pointer that is registered as a root below. After a
        // collection use names(), which reads it from there; nt keeps the address from start().
        heap->lib_ctx->qm_name_table = nt;
        for (unsigned i = 0; i < nroots; ++i) {
            // Cleared before registration, so that a collection finds a valid ref in every slot,
            // used or not.
            make_null(&slots[i]);
            slot_ptrs[i] = &slots[i];
            ASSERT_EQ(qm_register_ref_root(system(), &roots[i],
                                           reinterpret_cast<void **>(&slot_ptrs[i]), "test"),
                      0);
        }
        // The name table is a root of its own.
        ASSERT_EQ(qm_register_struct_root(system(), &nt_root,
                                          reinterpret_cast<void **>(&heap->lib_ctx->qm_name_table),
                                          "the_qm_name_table"),
                  0);
        local()->num_contexts = global()->num_contexts = system()->num_contexts = 1;
        ialloc_set_space(&dmem, avm_local);
    }
    void TearDown() override
    {
        // Still null when a test ends without start() or the heap could not be made.
        if (heap != nullptr)
            qm_malloc_release(heap);
    }

    qm_ref_memory *local() { return dmem.spaces.memories.named.local; }
    qm_ref_memory *global() { return dmem.spaces.memories.named.global; }
    qm_ref_memory *system() { return dmem.spaces.memories.named.system; }
    name_table *names() { return static_cast<name_table *>(heap->lib_ctx->qm_name_table); }

    // Refs held only in C++ variables are not roots. Put an object in slots[] before collecting
    // and read it back from there, as it may have moved.
    void collect(bool global_gc = false,
                 const gc_mark_stack_limits *limits = &gc_default_mark_stack_limits)
    {
        qm_gc_reclaim_with(&dmem.spaces, global_gc, limits);
    }

    ref array(qm_ref_memory *mem, unsigned n)
    {
        ref a;
        EXPECT_EQ(qm_alloc_ref_array(mem, &a, a_all, n, "test"), 0);
        // Fresh elements need a value before a collection can scan them. They also get the space's
        // new mask, which store() tests to decide whether a change must be recorded.
        for (unsigned i = 0; i < n; ++i)
            make_null_new(a.value.refs + i, mem->new_mask);
        return a;
    }
    ref string(qm_ref_memory *mem, const std::string &s)
    {
        ref r;
        EXPECT_EQ(qm_alloc_string_ref(mem, &r, a_all, unsigned(s.size()), "test"), 0);
        std::memcpy(r.value.bytes, s.data(), s.size());
        return r;
    }
    static std::string text(const ref &r)
    {
        return std::string(reinterpret_cast<const char *>(r.value.bytes), r_size(&r));
    }
    static ref integer(int v)
    {
        ref r;
        make_int(&r, v);
        return r;
    }
    // Stores into an element as the interpreter does: record, then store.
    int store(const ref &arr, unsigned i, const ref &v)
    {
        // The index is not checked; it must be below the array's size.
        ref *slot = arr.value.refs + i;
        // An element without the tested bits may hold a value that a restore has to bring back, so
        // it is recorded before it is overwritten. On failure the element is left as it was.
        if ((r_type_attrs(slot) & dmem.test_mask) == 0) {
            int code = alloc_save_change(&dmem, &arr, reinterpret_cast<ref_packed *>(slot), "test");
            if (code < 0)
                return code;
        }
        ref_assign(slot, &v);
        // The assignment replaced the element's attributes with those of v, so the mask is set
        // again. Without it a later store could record the element once more.
        r_set_attrs(slot, dmem.new_mask);
        return 0;
    }
    uint32_t save()
    {
        uint32_t id = 0;
        EXPECT_EQ(alloc_save_state(&dmem, nullptr, &id), 0);
        return id;
    }
    void restore(uint32_t id)
    {
        alloc_save_t *sp = alloc_find_save(&dmem, id);
        ASSERT_NE(sp, nullptr);
        int code;
        // Each step that returns 0 leaves more to undo, so restoring an outer save can take
        // several. The loop ends with 1 when sp has been restored; a negative code also ends it
        // and fails the assertion.
        while ((code = alloc_restore_step_in(&dmem, sp)) == 0) {
        }
        ASSERT_EQ(code, 1);
    }
    void forget(uint32_t id)
    {
        alloc_save_t *sp = alloc_find_save(&dmem, id);
        ASSERT_NE(sp, nullptr);
        ASSERT_EQ(alloc_forget_save_in(&dmem, sp), 0);
    }

  private:
    qm_gc_root_t nt_root;
};
