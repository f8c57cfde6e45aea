// The chunk allocator: one per render thread, carving its objects out of
// 64 KB blocks taken from a shared target so that small allocations do not
// contend on the target's lock. Used by one thread only; takes no lock itself.
#pragma once

#include "base/memory.h"

// The header in front of every object. A free block uses `next` to link the
// chunk's free list and `size` for its own size, header included.
struct chunk_obj_node_t {
    chunk_obj_node_t *next;     // the chunk's object list, or its free list
    qm_memory_type_ptr_t type;  // st_bytes for untyped blocks
    uint size;                  // size requested (a free block: its whole size)
};

// The start of every block taken from the target.
struct chunk_mem_node_t {
    uint size;          // the whole block
    uint largest_free;  // the largest free block in the chunk
    bool is_multiple_object_chunk;
    chunk_mem_node_t *next;      // next chunk of the same list
    chunk_obj_node_t *objlist;   // allocated objects
    chunk_obj_node_t *freelist;  // free blocks, in address order
};

inline constexpr uint chunk_obj_header_size = sizeof(chunk_obj_node_t);
// An object's size plus its header, rounded up to a multiple of the header.
inline constexpr unsigned long chunk_occupied_size(unsigned long size)
{
    return (size + 2 * chunk_obj_header_size - 1) / chunk_obj_header_size * chunk_obj_header_size;
}
// Objects occupying less than this share blocks; larger ones get a block each.
inline constexpr uint chunk_single_object_limit = 32768;
// The object space of a shared block: the most header-sized units in 64 KB, so
// that every free block is a whole number of units and a chunk empties exactly.
inline constexpr uint chunk_shared_space = 65536 / chunk_obj_header_size * chunk_obj_header_size;
inline constexpr uint chunk_shared_block_size = chunk_shared_space + sizeof(chunk_mem_node_t);

struct qm_memory_chunk_t : qm_memory_t {
    qm_memory_t *target;
    chunk_mem_node_t *head_mo_chunk;  // shared blocks
    chunk_mem_node_t *head_so_chunk;  // single-object blocks
    unsigned long used;               // bytes taken from the target, nodes included
};

extern const qm_memory_procs chunk_procs;

// Makes a chunk allocator over target's non-GC memory, allocated from it.
// 0, or VMerror when there is no non-GC memory or no room for the record.
int qm_memory_chunk_wrap(qm_memory_chunk_t **wrapped, qm_memory_t *target);
qm_memory_t *qm_memory_chunk_target(const qm_memory_chunk_t *cmem);
// Gives every block back to the target and frees the record.
void qm_memory_chunk_release(qm_memory_chunk_t *cmem);
