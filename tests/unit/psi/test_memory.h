// A malloc-backed allocator for the object-layer tests: every block is
// listed, so the fixture frees whatever a test leaves behind.
#pragma once

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <set>

#include "base/memory.h"

// The allocator passes out a qm_memory_t pointer, and its procedures find their way back to this
// object through the wrapper around it.
struct test_memory {
    struct wrapped {
        // Must stay the first member: self() casts a pointer to mem into a pointer to the wrapper.
        qm_memory_t mem;
        test_memory *owner;
    } w{};
    // Holds the addresses given to callers, not those malloc returned; hdr() converts between
    // them.
    std::set<void *> live;
    // ~0u means no limit and is not counted down. With 2, two allocations succeed and the later
    // ones return null.
    unsigned fail_after = ~0u;   // allocations left before they start failing

    // Sits directly before each block and remembers what resize, size_of and type_of need. With
    // 8-byte pointers and 4-byte uints it takes 16 bytes, so the block behind it stays aligned to
    // 16.
    struct header {
        qm_memory_type_ptr_t type;
        uint size;
        uint pad;
    };
    static test_memory *self(qm_memory_t *m) { return reinterpret_cast<wrapped *>(m)->owner; }
    static header *hdr(const void *p) { return static_cast<header *>(const_cast<void *>(p)) - 1; }

    static void *alloc(qm_memory_t *m, uint size, qm_memory_type_ptr_t t)
    {
        test_memory *tm = self(m);
        if (tm->fail_after == 0)
            return nullptr;
        if (tm->fail_after != ~0u)
            --tm->fail_after;
        // An empty request still gets one byte, so its address lies inside the malloc block. The
        // header records the size asked for, 0.
        auto *h = static_cast<header *>(std::malloc(sizeof(header) + (size ? size : 1)));
        h->type = t;
        h->size = size;
        tm->live.insert(h + 1);
        return h + 1;
    }
    static void release(qm_memory_t *m, void *p)
    {
        if (p == nullptr)
            return;
        // Without this the destructor would free the block a second time.
        self(m)->live.erase(p);
        std::free(hdr(p));
    }
    static byte *bytes(qm_memory_t *m, uint n, client_name_t) { return static_cast<byte *>(alloc(m, n, &st_bytes)); }
    static void *strct(qm_memory_t *m, qm_memory_type_ptr_t t, client_name_t) { return alloc(m, t->ssize, t); }
    static byte *byte_array(qm_memory_t *m, uint n, uint e, client_name_t) { return static_cast<byte *>(alloc(m, n * e, &st_bytes)); }
    static void *strct_array(qm_memory_t *m, uint n, qm_memory_type_ptr_t t, client_name_t) { return alloc(m, n * t->ssize, t); }
    // Here n counts elements of the type in the header, not bytes. The block always moves, so old
    // pointers into it die; if the allocation fails, the old block stays valid and listed.
    static void *resize(qm_memory_t *m, void *p, uint n, client_name_t)
    {
        header *h = hdr(p);
        void *q = alloc(m, n * h->type->ssize, h->type);
        if (q == nullptr)
            return nullptr;
        // Copies the smaller of both sizes. When the block grows, the new tail is left
        // uninitialised.
        std::memcpy(q, p, std::min<uint>(h->size, n * h->type->ssize));
        release(m, p);
        return q;
    }
    static void free_obj(qm_memory_t *m, void *p, client_name_t) { release(m, p); }
    static qm_memory_t *stable(qm_memory_t *m) { return m; }
    static void status(qm_memory_t *, qm_memory_status_t *s) { *s = {}; }
    // Does nothing: blocks stay listed until they are freed one by one or the destructor runs.
    static void free_all(qm_memory_t *, uint, client_name_t) {}
    static void consolidate(qm_memory_t *) {}
    static uint size_of(qm_memory_t *, const void *p) { return hdr(p)->size; }
    static qm_memory_type_ptr_t type_of(const qm_memory_t *, const void *p) { return hdr(p)->type; }
    static byte *resize_str(qm_memory_t *m, byte *p, uint, uint n, client_name_t c) { return static_cast<byte *>(resize(m, p, n, c)); }
    static void free_str(qm_memory_t *m, byte *p, uint, client_name_t) { release(m, p); }
    // Reports success without recording the root, as nothing here moves or collects blocks.
    static int reg(qm_memory_t *, qm_gc_root_t *, qm_ptr_type_t, void **, client_name_t) { return 0; }
    static void unreg(qm_memory_t *, qm_gc_root_t *, client_name_t) {}
    static void enable(qm_memory_t *, bool) {}

    test_memory()
    {
        w.owner = this;
        qm_memory_t &mem = w.mem;
        mem.stable_memory = &mem;
        mem.non_gc_memory = &mem;
        // Filled by position, so the order must match the members of the procedure table. The same
        // function may serve several slots; bytes fills four.
        mem.procs = {bytes, resize, free_obj, stable, status, free_all, consolidate, bytes, strct, strct,
                     byte_array, byte_array, strct_array, strct_array, size_of, type_of, bytes, bytes,
                     resize_str, free_str, reg, unreg, enable};
    }
    ~test_memory()
    {
        // Frees directly instead of calling release(), which would erase from the set while the
        // loop walks it.
        for (void *p : live)
            std::free(hdr(p));
    }
    // A copy would share the listed blocks and free them twice, and its owner pointer would still
    // name the first object.
    test_memory(const test_memory &) = delete;
    test_memory &operator=(const test_memory &) = delete;
    qm_memory_t *get() { return &w.mem; }
};
