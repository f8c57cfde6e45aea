// The heap allocator over malloc: the root allocator of an instance.
//
// Every block is one malloc, kept on a doubly linked list (newest first) so that
// the allocator can release everything at once, and in a hash set so that
// freeing checks in constant time that a block is its own. An optional byte limit caps the
// bytes in use (headers included). A monitor serialises the list and counters so
// that any thread may allocate and free.
#pragma once

#include "base/memory.h"

#include <cstddef>

struct qx_monitor;

// The header in front of every heap block, padded so that the block after it is
// aligned for any type.
struct alignas(alignof(std::max_align_t)) qm_malloc_block_t {
    qm_malloc_block_t *next;    // older block
    qm_malloc_block_t *prev;    // newer block
    uint size;                  // size requested
    qm_memory_type_ptr_t type;  // st_bytes for untyped blocks
    client_name_t cname;
};

// Bytes each block costs beyond its size.
inline constexpr long qm_heap_header_size = long(sizeof(qm_malloc_block_t));

// The set of live blocks, so that a free can tell its own blocks from others
// in constant time: open addressing with linear probing, at most half full.
struct qm_malloc_live_set_t {
    qm_malloc_block_t **slots;  // NULL or a live block; malloc'ed apart
    unsigned long mask;         // capacity - 1 (capacity a power of 2), 0 when none
    unsigned long count;        // live blocks
};

struct qm_malloc_memory_t : qm_memory_t {
    qm_malloc_block_t *allocated;  // newest block, or NULL
    long limit;                    // byte limit on used
    long used;                     // bytes in use, headers included
    long max_used;                 // high-water mark of used
    qx_monitor *monitor;           // NULL: no locking
    qm_malloc_live_set_t live;     // every block on the list
};

extern const qm_memory_procs qm_malloc_memory_procs;

// Creates the record with malloc and allocates its monitor from itself (no
// monitor when that fails); no library context yet. NULL when malloc fails.
qm_malloc_memory_t *qm_malloc_memory_init();
// qm_malloc_memory_init, then the library context; the allocator becomes its
// own stable memory. NULL when either fails.
qm_malloc_memory_t *qm_malloc_init();
// Frees every block, the monitor and the record.
void qm_malloc_release(qm_malloc_memory_t *mem);

// No wrapper is put around the heap: these build nothing and hand back the heap.
int qm_malloc_wrap(qm_memory_t **wrapped, qm_malloc_memory_t *contents);
qm_malloc_memory_t *qm_malloc_wrapped_contents(qm_malloc_memory_t *wrapped);
qm_malloc_memory_t *qm_malloc_unwrap(qm_malloc_memory_t *wrapped);

// The procedures of the table, for allocators that reuse some of them.
byte *qm_heap_alloc_bytes(qm_memory_t *mem, uint size, client_name_t cname);
void *qm_heap_resize_object(qm_memory_t *mem, void *obj, uint new_num_elements,
                            client_name_t cname);
void qm_heap_free_object(qm_memory_t *mem, void *obj, client_name_t cname);
void qm_heap_status(qm_memory_t *mem, qm_memory_status_t *pstat);
void qm_heap_free_all(qm_memory_t *mem, uint free_mask, client_name_t cname);
