// The chunk allocator: first-fit carving of shared blocks, address-ordered
// free lists with merging, one block per large object.
#include "base/memory_chunk.h"

#include "base/errors.h"
#include "base/lib_ctx.h"

#include <climits>
#include <cstring>
#include <initializer_list>
#include <new>

namespace {

// Serves allocations by carving them out of blocks taken from a target allocator and gives each
// block back once nothing in it is in use. The allocating procedures of the table all end in
// chunk_obj_alloc, which puts small objects into shared blocks and gives a large one a block of
// its own. Freeing goes through chunk_free_unfinalized, which finds the owning block again by
// address. Both sides depend on the header in front of each object and on the two block lists and
// the byte total in qm_memory_chunk_t. qm_memory_chunk_wrap must run first, and after
// qm_memory_chunk_release the allocator record no longer exists.
constexpr uint hdr = chunk_obj_header_size;
constexpr uint node_size = sizeof(chunk_mem_node_t);

qm_memory_chunk_t *chunk_of(qm_memory_t *mem) { return static_cast<qm_memory_chunk_t *>(mem); }

inline chunk_obj_node_t *obj_node(const void *obj)
{
    // Undoes the obj + 1 that chunk_obj_alloc returns, so it is valid only for pointers handed out
    // by this allocator, and not for null.
    return const_cast<chunk_obj_node_t *>(static_cast<const chunk_obj_node_t *>(obj) - 1);
}
inline byte *bytes(void *p) { return static_cast<byte *>(p); }
inline uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }
inline chunk_obj_node_t *first_obj(chunk_mem_node_t *node)
{
    return reinterpret_cast<chunk_obj_node_t *>(bytes(node) + node_size);
}

// Takes a block from the target and pushes its node on the list it belongs to.
chunk_mem_node_t *chunk_mem_node_add(qm_memory_chunk_t *cmem, uint block_size, bool is_multiple)
{
    auto *node = reinterpret_cast<chunk_mem_node_t *>(
        qm_alloc_bytes_immovable(cmem->target, block_size, "chunk_mem_node_add"));
    if (node == nullptr)
        return nullptr;
    // The count covers the whole block including its node record; chunk_mem_node_remove and
    // chunk_free_all subtract the same node->size.
    cmem->used += block_size;
    node->size = block_size;
    node->largest_free = block_size - node_size;
    node->is_multiple_object_chunk = is_multiple;
    node->objlist = nullptr;
    // A new block starts as one free block spanning everything after the node record.
    node->freelist = first_obj(node);
    node->freelist->next = nullptr;
    node->freelist->type = nullptr;
    node->freelist->size = block_size - node_size;
    chunk_mem_node_t **head = is_multiple ? &cmem->head_mo_chunk : &cmem->head_so_chunk;
    node->next = *head;
    *head = node;
    return node;
}

int chunk_mem_node_remove(qm_memory_chunk_t *cmem, chunk_mem_node_t *node)
{
    // The flag set when the block was added names its list, so it must not change during the
    // block's life.
    chunk_mem_node_t **head = node->is_multiple_object_chunk ? &cmem->head_mo_chunk
                                                             : &cmem->head_so_chunk;
    if (*head == nullptr) {
        errprintf(cmem, "FAIL - no nodes to be removed\n");
        return -1;
    }
    // Walking the links themselves rather than the nodes lets the head be unlinked by the same
    // assignment as a later node.
    chunk_mem_node_t **pp = head;
    while (*pp != nullptr && *pp != node)
        pp = &(*pp)->next;
    if (*pp == nullptr) {
        errprintf(cmem, "FAIL freeing wild pointer: freed address%s not found\n",
                  qm_debug_address(node).text);
        return -1;
    }
    *pp = node->next;
    cmem->used -= node->size;
    qm_free_object(cmem->target, node, "chunk_mem_node_remove");
    return 0;
}

chunk_mem_node_t *find_chunk(chunk_mem_node_t *head, const void *obj)
{
    // The comparison with the start is strict because an object header can never sit where the
    // block's own node record is.
    for (chunk_mem_node_t *n = head; n != nullptr; n = n->next)
        if (addr(obj) > addr(n) && addr(obj) < addr(n) + n->size)
            return n;
    return nullptr;
}

uint largest_free_block(const chunk_mem_node_t *node)
{
    uint largest = 0;
    for (const chunk_obj_node_t *f = node->freelist; f != nullptr; f = f->next)
        if (f->size > largest)
            largest = f->size;
    return largest;
}

void *chunk_obj_alloc(qm_memory_t *mem, unsigned long size, qm_memory_type_ptr_t type)
{
    qm_memory_chunk_t *cmem = chunk_of(mem);
    unsigned long occ = chunk_occupied_size(size);
    // Beyond this test both the occupied size and the occupied size plus a node record fit in a
    // uint, which the narrowing below and the block size request rely on.
    if (size > UINT_MAX || occ + node_size > UINT_MAX)
        return nullptr;
    uint u = uint(occ);
    // chunk_free_unfinalized repeats this test on the recomputed size to choose which list to
    // search first, so the two must stay the same.
    bool is_multiple = u < chunk_single_object_limit;
    chunk_mem_node_t *current = nullptr;
    if (is_multiple)
        for (current = cmem->head_mo_chunk; current != nullptr; current = current->next)
            if (current->largest_free >= u)
                break;
    if (current == nullptr) {
        current = chunk_mem_node_add(cmem, is_multiple ? chunk_shared_block_size : u + node_size,
                                     is_multiple);
        if (current == nullptr)
            return nullptr;
    }
    // First fit.
    chunk_obj_node_t **pp = &current->freelist;
    // Free blocks are kept by address, so this takes the lowest one that is large enough, not the
    // tightest.
    while (*pp != nullptr && (*pp)->size < u)
        pp = &(*pp)->next;
    chunk_obj_node_t *obj = *pp;
    if (obj == nullptr) {
        errprintf(cmem, "largest_free value = %d is too large, cannot find room for size = %d\n",
                  int(current->largest_free), int(u));
        return nullptr;
    }
    // Saved now because obj->size is overwritten below, while the largest_free test still needs
    // the old value.
    uint taken = obj->size;
    // A remainder can become a free block only if it has room for a header. With taken 200 and u
    // 120, the 80 bytes left form a new free block at offset 120, provided hdr is at most 80. It
    // takes the old block's place in the list, which keeps the address order.
    if (taken - u >= hdr) {
        auto *rest = reinterpret_cast<chunk_obj_node_t *>(bytes(obj) + u);
        rest->next = obj->next;
        rest->type = nullptr;
        rest->size = taken - u;
        *pp = rest;
    } else {
        *pp = obj->next;  // the few extra bytes stay idle until the chunk empties
    }
    obj->next = current->objlist;
    current->objlist = obj;
    obj->type = type;
    // The size field has two meanings: the client's byte count while the object is in use, and the
    // full extent including the header while the block is free.
    obj->size = uint(size);
    // Only using up a block as large as the maximum can lower it, so other allocations skip the
    // rescan. Blocks with a single object are never searched for room, so their value is left
    // alone.
    if (current->is_multiple_object_chunk && taken == current->largest_free)
        current->largest_free = largest_free_block(current);
    return obj + 1;
}

// Frees an object without finalizing it.
void chunk_free_unfinalized(qm_memory_chunk_t *cmem, void *ptr)
{
    chunk_obj_node_t *obj = obj_node(ptr);
    // The header holds the client's size, so the extent carved at allocation is computed again in
    // the same way.
    uint u = uint(chunk_occupied_size(obj->size));
    bool is_multiple = u < chunk_single_object_limit;
    chunk_mem_node_t *node =
        find_chunk(is_multiple ? cmem->head_mo_chunk : cmem->head_so_chunk, obj);
    // An object found on the other list is reported but still freed, by the rules of the block
    // that holds it.
    if (node == nullptr) {
        node = find_chunk(is_multiple ? cmem->head_so_chunk : cmem->head_mo_chunk, obj);
        if (node == nullptr) {
            errprintf(cmem, "chunk_free_obj failed, object%s not in any chunk, size=%d\n",
                      qm_debug_address(ptr).text, int(obj->size));
            return;
        }
        errprintf(cmem,
                  is_multiple
                      ? "chunk_free_obj: OOPS! found it on the single_object list, size=%d\n"
                      : "chunk_free_obj: OOPS! found it on the multiple_object list, size=%d\n",
                  int(obj->size));
    }
    // A block of this kind holds nothing else, so it goes back whole without any work on its
    // lists.
    if (!node->is_multiple_object_chunk) {
        chunk_mem_node_remove(cmem, node);
        return;
    }
    // This search is linear in the number of live objects in the block. A pointer that lies inside
    // the block but is not on the list is reported and left alone.
    chunk_obj_node_t **pp = &node->objlist;
    while (*pp != nullptr && *pp != obj)
        pp = &(*pp)->next;
    if (*pp == nullptr) {
        errprintf(cmem, "chunk_free_obj failed, object%s not in chunk%s, size = %d\n",
                  qm_debug_address(ptr).text, qm_debug_address(node).text, int(obj->size));
        return;
    }
    *pp = obj->next;
    // Insert as a free block in address order, merging with touching neighbours.
    obj->size = u;
    obj->type = nullptr;
    chunk_obj_node_t *prev = nullptr;
    chunk_obj_node_t **fp = &node->freelist;
    // Stops at the first free block above obj, with prev as the one below it; these are the only
    // two that can touch it.
    while (*fp != nullptr && addr(*fp) < addr(obj)) {
        prev = *fp;
        fp = &(*fp)->next;
    }
    obj->next = *fp;
    *fp = obj;
    // The upper neighbour is absorbed first, so that the lower one can then take both. With free
    // blocks at 1000 (size 100) and 1150 (size 30), freeing 50 bytes at 1100 first makes 80 at
    // 1100, then 180 at 1000.
    if (obj->next != nullptr && addr(obj) + obj->size == addr(obj->next)) {
        obj->size += obj->next->size;
        obj->next = obj->next->next;
    }
    chunk_obj_node_t *merged = obj;
    if (prev != nullptr && addr(prev) + prev->size == addr(obj)) {
        prev->size += obj->size;
        prev->next = obj->next;
        merged = prev;
    }
    // Freeing can only raise the maximum, and only through the merged block, so no rescan is
    // needed.
    if (merged->size > node->largest_free)
        node->largest_free = merged->size;
    // With no live object left the block goes back to the target at once. The comparison with the
    // full size only reports a mismatch and does not stop the removal.
    if (node->objlist == nullptr) {
        uint whole = node->size - node_size;
        if (node->freelist == nullptr || node->freelist->size != whole ||
            node->freelist->next != nullptr)
            errprintf(cmem, "chunk freelist size not correct, is: %d, should be: %d\n",
                      int(node->freelist ? node->freelist->size : 0), int(whole));
        chunk_mem_node_remove(cmem, node);
    }
}

// ---- The procedures of the table ----------------------------------------------

byte *chunk_alloc_bytes(qm_memory_t *mem, uint size, client_name_t)
{
    return static_cast<byte *>(chunk_obj_alloc(mem, size, &st_bytes));
}

void *chunk_alloc_struct(qm_memory_t *mem, qm_memory_type_ptr_t pstype, client_name_t)
{
    return chunk_obj_alloc(mem, pstype->ssize, pstype);
}

byte *chunk_alloc_byte_array(qm_memory_t *mem, uint num_elements, uint elt_size, client_name_t)
{
    // The product is formed in unsigned long, so that where this type has 64 bits, 65536 elements
    // of 65536 bytes give 4294967296 and are refused by chunk_obj_alloc instead of wrapping to 0.
    return static_cast<byte *>(
        chunk_obj_alloc(mem, (unsigned long)num_elements * elt_size, &st_bytes));
}

void *chunk_alloc_struct_array(qm_memory_t *mem, uint num_elements, qm_memory_type_ptr_t pstype,
                               client_name_t)
{
    return chunk_obj_alloc(mem, (unsigned long)num_elements * pstype->ssize, pstype);
}

void *chunk_resize_object(qm_memory_t *mem, void *obj, uint new_num_elements, client_name_t)
{
    // The element size comes from the stored type, so obj must be a live, non-null object. A
    // change of size in either direction moves the object, and callers must use the returned
    // pointer.
    chunk_obj_node_t *node = obj_node(obj);
    unsigned long new_size = (unsigned long)new_num_elements * node->type->ssize;
    uint old_size = node->size;
    if (new_size == old_size)
        return obj;
    void *new_obj = chunk_obj_alloc(mem, new_size, node->type);
    // On failure the old object is untouched and still belongs to the caller.
    if (new_obj == nullptr)
        return nullptr;
    std::memcpy(new_obj, obj, old_size < new_size ? old_size : size_t(new_size));
    // The contents live on in the new object: the old one is not finalized.
    chunk_free_unfinalized(chunk_of(mem), obj);
    return new_obj;
}

byte *chunk_resize_string(qm_memory_t *mem, byte *data, uint, uint new_num, client_name_t cname)
{
    // The old count passed in is ignored, since the header already records the length.
    return static_cast<byte *>(chunk_resize_object(mem, data, new_num, cname));
}

void chunk_free_object(qm_memory_t *mem, void *ptr, client_name_t)
{
    if (ptr == nullptr)
        return;
    // The type must be read and the finalizer run before the storage is released, because freeing
    // clears the type and may return the whole block.
    qm_memory_type_ptr_t type = obj_node(ptr)->type;
    if (type->finalize != nullptr)
        type->finalize(ptr);
    chunk_free_unfinalized(chunk_of(mem), ptr);
}

void chunk_free_string(qm_memory_t *mem, byte *data, uint, client_name_t cname)
{
    chunk_free_object(mem, data, cname);
}

qm_memory_t *chunk_stable(qm_memory_t *mem) { return mem; }

void chunk_status(qm_memory_t *mem, qm_memory_status_t *pstat)
{
    qm_memory_chunk_t *cmem = chunk_of(mem);
    // Only shared blocks are searched, as a block with one object is fitted to it exactly and has
    // an empty free list. Headers and node records therefore count as used.
    unsigned long idle = 0;
    for (chunk_mem_node_t *n = cmem->head_mo_chunk; n != nullptr; n = n->next)
        for (chunk_obj_node_t *f = n->freelist; f != nullptr; f = f->next)
            idle += f->size;
    pstat->allocated = cmem->used;
    pstat->used = cmem->used - idle;
    pstat->is_thread_safe = false;
}

void chunk_free_all(qm_memory_t *mem, uint free_mask, client_name_t cname)
{
    qm_memory_chunk_t *cmem = chunk_of(mem);
    // Kept in a local because the structures step clears cmem->target before the allocator step
    // frees the record through it.
    qm_memory_t *target = cmem->target;
    // A wrapped allocator is its own stable companion, and without the second test this call would
    // recurse forever.
    if (cmem->stable_memory != nullptr && cmem->stable_memory != mem)
        qm_free_all(cmem->stable_memory, free_mask, cname);
    if (free_mask & FREE_ALL_ALLOCATOR)
        cmem->stable_memory = nullptr;
    if (free_mask & FREE_ALL_DATA) {
        // Whole blocks are dropped without visiting their objects, so no finalizers run here.
        for (chunk_mem_node_t **head : {&cmem->head_mo_chunk, &cmem->head_so_chunk}) {
            while (*head != nullptr) {
                // The link lies inside the block being freed, so the head has to move on first.
                chunk_mem_node_t *n = *head;
                *head = n->next;
                cmem->used -= n->size;
                qm_free_object(target, n, "chunk_mem_node_remove");
            }
        }
    }
    if (free_mask & FREE_ALL_STRUCTURES)
        cmem->target = nullptr;
    if (free_mask & FREE_ALL_ALLOCATOR)
        qm_free_object(target, cmem, cname);
}

uint chunk_object_size(qm_memory_t *, const void *obj) { return obj_node(obj)->size; }
qm_memory_type_ptr_t chunk_object_type(const qm_memory_t *, const void *obj)
{
    return obj_node(obj)->type;
}
int chunk_register_root(qm_memory_t *, qm_gc_root_t *, qm_ptr_type_t, void **, client_name_t)
{
    // Reports success without recording the root; nothing in this allocator traces pointers.
    return 0;
}
void chunk_unregister_root(qm_memory_t *, qm_gc_root_t *, client_name_t) {}
void chunk_enable_free(qm_memory_t *, bool) {}

}  // namespace

// The entries are positional and must follow the member order of qm_memory_procs. Movable and
// immovable requests share procedures because an object stays where it is unless it is resized.
const qm_memory_procs chunk_procs = {
    chunk_alloc_bytes,  // alloc_bytes_immovable
    chunk_resize_object,
    chunk_free_object,
    chunk_stable,
    chunk_status,
    chunk_free_all,
    qm_ignore_consolidate_free,
    chunk_alloc_bytes,
    chunk_alloc_struct,
    chunk_alloc_struct,  // alloc_struct_immovable
    chunk_alloc_byte_array,
    chunk_alloc_byte_array,  // alloc_byte_array_immovable
    chunk_alloc_struct_array,
    chunk_alloc_struct_array,  // alloc_struct_array_immovable
    chunk_object_size,
    chunk_object_type,
    chunk_alloc_bytes,  // alloc_string
    chunk_alloc_bytes,  // alloc_string_immovable
    chunk_resize_string,
    chunk_free_string,
    chunk_register_root,
    chunk_unregister_root,
    chunk_enable_free,
};

int qm_memory_chunk_wrap(qm_memory_chunk_t **wrapped, qm_memory_t *target)
{
    // Blocks and the allocator record are taken from the target's non_gc_memory, not from the
    // target itself.
    qm_memory_t *non_gc = target->non_gc_memory;
    *wrapped = nullptr;
    if (non_gc == nullptr)
        qm_return_error(qm_error_VMerror);
    void *p = qm_alloc_bytes_immovable(non_gc, sizeof(qm_memory_chunk_t), "qm_malloc_wrap(chunk)");
    if (p == nullptr)
        qm_return_error(qm_error_VMerror);
    auto *cmem = new (p) qm_memory_chunk_t();
    // Naming itself here and as non_gc_memory makes chunk_stable agree with the field, and means
    // that wrapping this allocator again draws from it directly.
    cmem->stable_memory = cmem;
    cmem->procs = chunk_procs;
    cmem->lib_ctx = target->lib_ctx;
    cmem->non_gc_memory = cmem;
    cmem->target = non_gc;
    cmem->head_mo_chunk = nullptr;
    cmem->head_so_chunk = nullptr;
    cmem->used = 0;
    *wrapped = cmem;
    return 0;
}

qm_memory_t *qm_memory_chunk_target(const qm_memory_chunk_t *cmem) { return cmem->target; }

void qm_memory_chunk_release(qm_memory_chunk_t *cmem)
{
    // The mask includes the allocator record, so cmem is dangling afterwards, as are all objects
    // allocated from it.
    qm_free_all(cmem, FREE_ALL_EVERYTHING, "qm_memory_chunk_release");
}
