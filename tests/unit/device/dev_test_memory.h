// A small allocator over malloc for the parameter-list and device tests: it
// counts live blocks, can refuse the n-th allocation, and finalises typed
// objects on free as every allocator must.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/memory.h"

namespace devtest {

// Blocks all come from raw(), which puts a Block header in front of the bytes handed out;
// resizing, freeing and the size and type queries find it again through block_of(). A TestMemory
// must stay where it was built and not be copied, because its header points to itself as stable
// and non-collected memory.
struct TestMemory {
    qm_memory_t header;  // first: the record is passed as a qm_memory_t
    long live = 0;       // blocks not yet freed
    // Refused allocations and resizes count as well. Numbers run from construction, so setting
    // fail_at to the current allocs refuses the next one.
    long allocs = 0;     // allocations made
    long fail_at = -1;   // refuse the allocation with this number (0-based), -1 never

    // The alignment makes the header's size a multiple of 16, so the object behind it stays
    // aligned to 16 when malloc's block is.
    struct alignas(16) Block {
        uint size;
        qm_memory_type_ptr_t type;
    };

    static TestMemory *self(qm_memory_t *m) { return reinterpret_cast<TestMemory *>(m); }
    // p must be exactly a pointer that raw() returned; null or a pointer into the middle of an
    // object leads to a false header.
    static Block *block_of(const void *p)
    {
        return reinterpret_cast<Block *>((unsigned char *)p - sizeof(Block));
    }

    static byte *raw(qm_memory_t *m, uint size, qm_memory_type_ptr_t type)
    {
        TestMemory *t = self(m);
        // The count goes up in exactly one of the two tests, whichever way fail_at is set. With
        // fail_at 2, the third call returns null and moves allocs to 3, so later calls succeed
        // again.
        if (t->fail_at >= 0 && t->allocs++ == t->fail_at)
            return nullptr;
        if (t->fail_at < 0)
            t->allocs++;
        // An empty object still gets one byte, so its address lies inside the block and not just
        // past its end.
        Block *b = (Block *)std::malloc(sizeof(Block) + (size ? size : 1));
        if (!b)
            return nullptr;
        b->size = size;
        b->type = type;
        t->live++;
        return (byte *)b + sizeof(Block);
    }
    static byte *alloc_bytes(qm_memory_t *m, uint size, client_name_t)
    {
        return raw(m, size, &st_bytes);
    }
    // n counts elements of the type recorded in the header, not bytes. The object moves to a new
    // block, so old pointers to it end here; if the new block is refused, the old object stays
    // valid and live.
    static void *resize_object(qm_memory_t *m, void *obj, uint n, client_name_t)
    {
        Block *b = block_of(obj);
        uint esize = b->type->ssize;
        byte *p = raw(m, n * esize, b->type);
        if (!p)
            return nullptr;
        std::memcpy(p, obj, b->size < n * esize ? b->size : n * esize);
        // Freed without finalising, because the contents live on in the new block.
        free_raw(m, obj);
        return p;
    }
    static void free_raw(qm_memory_t *m, void *obj)
    {
        self(m)->live--;
        std::free(block_of(obj));
    }
    static void free_object(qm_memory_t *m, void *obj, client_name_t)
    {
        if (!obj)
            return;
        Block *b = block_of(obj);
        // The finaliser needs the object intact, so it runs before the memory goes.
        if (b->type && b->type->finalize)
            b->type->finalize(obj);
        free_raw(m, obj);
    }
    static qm_memory_t *stable(qm_memory_t *m) { return m; }
    static void status(qm_memory_t *, qm_memory_status_t *s) { *s = {0, 0, false}; }
    // Nothing is released in bulk: a block not freed one by one stays counted in live.
    static void free_all(qm_memory_t *, uint, client_name_t) {}
    static void consolidate(qm_memory_t *) {}
    static void *alloc_struct(qm_memory_t *m, qm_memory_type_ptr_t t, client_name_t)
    {
        return raw(m, t->ssize, t);
    }
    static byte *alloc_byte_array(qm_memory_t *m, uint n, uint es, client_name_t)
    {
        return raw(m, n * es, &st_bytes);
    }
    static void *alloc_struct_array(qm_memory_t *m, uint n, qm_memory_type_ptr_t t, client_name_t)
    {
        return raw(m, n * t->ssize, t);
    }
    static uint object_size(qm_memory_t *, const void *obj) { return block_of(obj)->size; }
    static qm_memory_type_ptr_t object_type(const qm_memory_t *, const void *obj)
    {
        return block_of(obj)->type;
    }
    static byte *alloc_string(qm_memory_t *m, uint n, client_name_t)
    {
        return raw(m, n, &st_bytes);
    }
    static byte *resize_string(qm_memory_t *m, byte *data, uint, uint n, client_name_t c)
    {
        return (byte *)resize_object(m, data, n, c);
    }
    static void free_string(qm_memory_t *m, byte *data, uint, client_name_t)
    {
        if (data)
            free_raw(m, data);
    }
    static int register_root(qm_memory_t *, qm_gc_root_t *, qm_ptr_type_t, void **, client_name_t)
    {
        return 0;
    }
    static void unregister_root(qm_memory_t *, qm_gc_root_t *, client_name_t) {}
    static void enable_free(qm_memory_t *, bool) {}

    TestMemory()
    {
        std::memset(&header, 0, sizeof(header));
        header.stable_memory = &header;
        header.non_gc_memory = &header;
        // The list is positional and must follow the order of the procedure record's fields.
        // Several entries share a signature, so a swap of those would still compile. A function
        // listed twice fills two slots.
        header.procs = {alloc_bytes,
                        resize_object,
                        free_object,
                        stable,
                        status,
                        free_all,
                        consolidate,
                        alloc_bytes,
                        alloc_struct,
                        alloc_struct,
                        alloc_byte_array,
                        alloc_byte_array,
                        alloc_struct_array,
                        alloc_struct_array,
                        object_size,
                        object_type,
                        alloc_string,
                        alloc_string,
                        resize_string,
                        free_string,
                        register_root,
                        unregister_root,
                        enable_free};
    }
    qm_memory_t *mem() { return &header; }
};

}  // namespace devtest
