// The chunked allocator under the interpreter's garbage-collected VM.
//
// A qm_ref_memory takes large blocks (chunks) from its parent, carves typed
// objects upwards from the bottom of each chunk and strings downwards from its
// top, keeps free lists of freed objects by rounded size, and signals the
// collector when the space taken since the last collection passes its limit.
// The collector and save/restore work directly on the layouts below.
#pragma once

#include "base/memory.h"

#include <cstdint>

// ---- Objects -----------------------------------------------------------------

// The header in front of every object.
struct obj_header_t {
    uint32_t flags;             // bit 0: alone (a chunk of its own); bits 1-31: the collector's
    uint32_t size;              // size requested, not rounded
    qm_memory_type_ptr_t type;  // descriptor; st_free for a free block; reused by the collector
};

inline constexpr uint32_t o_alone = 1;
inline constexpr uint32_t o_unmarked = 0x7fffffff;  // the collector's 31 bits when unmarked
inline void o_set_unmarked(obj_header_t *pre)
{
    pre->flags = (pre->flags & o_alone) | (o_unmarked << 1);
}
inline bool o_is_unmarked(const obj_header_t *pre) { return (pre->flags >> 1) == o_unmarked; }
inline bool o_is_alone(const obj_header_t *pre) { return (pre->flags & o_alone) != 0; }

// Object sizes are rounded up to the alignment of pointers and doubles, so that
// every header and body stays aligned.
inline constexpr uint obj_align_mod = alignof(obj_header_t) > alignof(double)
                                          ? alignof(obj_header_t)
                                          : alignof(double);
inline constexpr uint obj_align_mask = obj_align_mod - 1;
inline constexpr uint obj_align_log2 = obj_align_mod == 8 ? 3 : obj_align_mod == 16 ? 4 : 2;
static_assert((1u << obj_align_log2) == obj_align_mod);
static_assert(sizeof(obj_header_t) % obj_align_mod == 0);
inline constexpr uint obj_size_round(uint size)
{
    return (size + obj_align_mask) & ~obj_align_mask;
}

inline obj_header_t *obj_header_of(const void *obj)
{
    return const_cast<obj_header_t *>(static_cast<const obj_header_t *>(obj) - 1);
}

// Free lists: list i holds free objects of rounded size i x obj_align_mod up to
// max_freelist_size bytes; the last list holds every larger free object.
inline constexpr uint max_freelist_size = 800;
inline constexpr int num_small_freelists = int(max_freelist_size / obj_align_mod) + 1;
inline constexpr int LARGE_FREELIST_INDEX = num_small_freelists;
inline constexpr int num_freelists = num_small_freelists + 1;
inline constexpr int freelist_index(uint size)
{
    return size > max_freelist_size ? LARGE_FREELIST_INDEX
                                    : int(obj_size_round(size) >> obj_align_log2);
}

// ---- Chunks ------------------------------------------------------------------

// The start of every chunk block.
struct chunk_head_t {
    byte *dest;         // the collector's relocation destination
    obj_header_t free;  // an object header for the collector
};

// String areas: every 64-byte quantum of string space carries 8 bytes of mark
// bits and one 32-bit relocation entry.
inline constexpr uint string_data_quantum = 64;
inline constexpr uint string_quanta_mark_size = string_data_quantum / 8;
inline constexpr uint string_quanta_size = string_data_quantum + string_quanta_mark_size +
                                           sizeof(uint32_t);
inline constexpr uint string_space_quanta(unsigned long space)
{
    return uint(space / string_quanta_size);
}
inline constexpr unsigned long string_chunk_space(unsigned long nbytes)
{
    return (nbytes + string_data_quantum - 1) / string_data_quantum * string_quanta_size;
}
// A chunk holds string tables only when its data area has at least this much.
inline constexpr uint string_tables_min_space = 79;
// The largest string a chunk can describe.
inline constexpr unsigned long max_string_size =
    (unsigned long)string_space_quanta(0xffffffffUL - sizeof(chunk_head_t)) * string_data_quantum;

// The chunk record, allocated apart from its block.
struct chunk_t {
    chunk_head_t *chead;  // start of the block
    byte *cbase;          // start of the data area
    byte *int_freed_top;  // end of the last free run followed by a live object (a hint)
    byte *cbot;           // object top: bottom of the free area
    obj_header_t *rcur;   // the ref-array run being extended, or NULL
    byte *rtop;           // its top
    byte *ctop;           // string bottom: top of the free area
    byte *climit;         // top of the string area
    byte *cend;           // end of the block
    chunk_t *cprev;       // chunk list, in address order
    chunk_t *cnext;
    chunk_t *outer;    // the chunk holding this inner chunk, or NULL
    uint inner_count;  // inner chunks of this chunk
    bool has_refs;     // any refs in the chunk
    uint32_t *sfree1;  // free-string table (the relocation table), or NULL
    uint sfree;        // free-string count
    void *gc_data;     // for the collector
    byte *smark;       // string mark table, one bit per string byte
    uint smark_size;   // its size in bytes
    byte *sbase;       // where string marks are counted from
    uint32_t *sreloc;  // string relocation table, one entry per quantum
    byte *sdest;       // for the collector
    byte *rescan_bot;
    byte *rescan_top;
    // The allocator's address index of its chunks: a treap over cbase, so
    // that linking and locating take logarithmic time. Only the chunk record
    // itself holds valid links, never the working copy.
    chunk_t *tleft;
    chunk_t *tright;
    uint32_t tpriority;
};
extern const qm_memory_struct_type_t st_chunk;

// ---- The allocator -------------------------------------------------------------

struct qm_memory_gc_status_t {
    long vm_threshold;  // collect after this many bytes
    long max_vm;        // never take more than this
    int *psignal;       // where to signal the collector, or NULL
    int signal_value;   // what to store there
    bool enabled;       // collection enabled
    long requested;     // bytes requested since the last collection
};

// Locates the chunk of an address; the chunk is a hint kept between calls.
struct qm_ref_memory;
struct chunk_locator_t {
    qm_ref_memory *memory;
    chunk_t *cp;
};

// The storage of one ref (the names array): ref belongs to the object model
// above this floor, which reads and writes the slot as its own type.
struct qm_ref_slot_t {
    void *words[2];
};

struct stream;
struct alloc_change_s;
struct alloc_save_s;

struct qm_ref_memory : qm_memory_t {
    uint chunk_size;  // size of an ordinary chunk
    uint large_size;  // objects at least this big get a chunk of their own
    uint space;       // VM space code
    qm_memory_gc_status_t gc_status;
    bool is_controlled;   // the allocator does not manage its own chunks
    unsigned long limit;  // allocated amount at which acquisition signals
    chunk_t *cfirst;      // chunk list
    chunk_t *clast;
    chunk_t *ctree;              // root of the chunks' address index
    chunk_t cc;                  // working copy of the current chunk
    chunk_t *pcc;                // the current chunk, or NULL
    chunk_locator_t cfreed;      // chunk where the last object was freed (a hint)
    unsigned long allocated;     // bytes taken from the parent at this save level
    unsigned long gc_allocated;  // allocated after the last collection
    unsigned long gc_walked;     // bytes the last collection walked (the spaces it
                                 // collected and traced): the next one waits at
                                 // least twice this long, so collection work stays
                                 // proportional to allocation
    struct {
        unsigned long objects, refs, strings;
    } lost;  // freed but not reusable until collection
    int save_level;
    uint new_mask;
    uint test_mask;
    stream *streams;            // streams allocated at this level
    qm_ref_slot_t names_array;  // global: the system names; local: the user names
    qm_gc_root_t *roots;
    int num_contexts;         // contexts sharing this VM
    alloc_change_s *changes;  // save/restore change records
    alloc_change_s *scan_limit;
    alloc_save_s *saved;  // the save chain
    long total_scanned;
    long total_scanned_after_compacting;
    alloc_save_s *reloc_saved;           // relocated save chain during a collection
    qm_memory_status_t previous_status;  // of the outer save levels
    uint largest_free_size;              // upper bound of rounded sizes on the large list
    unsigned long others_free;           // upper bound of the free area of every chunk but the
                                         // current one, ULONG_MAX when not known: a request that
                                         // needs more goes to a new chunk without cycling
    byte *freelists[num_freelists];      // object bodies; the first word links them
};
extern const qm_memory_struct_type_t st_ref_memory;
extern const qm_memory_procs qm_ref_memory_procs;

// Creates an allocator over parent with ordinary chunks of chunk_size bytes; its
// own record lives in a chunk of its own. NULL when the parent fails.
qm_ref_memory *ialloc_alloc_state(qm_memory_t *parent, uint chunk_size);
// No chunks, no change records; then ialloc_reset_free.
void ialloc_reset(qm_ref_memory *mem);
// Empty free lists, lost counters 0, no freed-chunk hint, free areas of the
// chunks not known.
void ialloc_reset_free(qm_ref_memory *mem);
// Recomputes the limit from the collection status: the next collection falls
// due after max(VM threshold, twice the bytes the last collection walked) of new
// allocation (8,000,000 in place of the threshold while collection is off).
void ialloc_set_limit(qm_ref_memory *mem);
// Lets the allocator take exactly one chunk of `space` bytes and no others.
int ialloc_add_chunk(qm_ref_memory *mem, unsigned long space, client_name_t cname);
void ialloc_consolidate_free(qm_ref_memory *mem);
// Notes that a chunk other than the current one may have gained free area.
inline void ialloc_note_free_area(qm_ref_memory *mem, unsigned long free)
{
    if (mem->others_free < free)
        mem->others_free = free;
}

void qm_memory_gc_status(const qm_ref_memory *mem, qm_memory_gc_status_t *pstat);
void qm_memory_set_gc_status(qm_ref_memory *mem, const qm_memory_gc_status_t *pstat);
// Set the VM threshold, or whether collection is enabled, here and in the stable memory.
void qm_memory_set_vm_threshold(qm_ref_memory *mem, long val);
void qm_memory_set_vm_reclaim(qm_ref_memory *mem, bool enabled);

// True when addr lies in one of the allocator's chunks (outside the free area of
// a chunk with inner chunks); the locator's hint becomes that chunk.
bool chunk_locate_ptr(const void *addr, chunk_locator_t *clp);

// Chunk management, also used by save/restore for inner chunks.
void alloc_init_chunk(chunk_t *cp, byte *bot, byte *top, bool has_strings, chunk_t *outer);
void alloc_init_free_strings(chunk_t *cp);
void alloc_link_chunk(chunk_t *cp, qm_ref_memory *mem);
void alloc_unlink_chunk(chunk_t *cp, qm_ref_memory *mem);
chunk_t *alloc_acquire_chunk(qm_ref_memory *mem, unsigned long csize, bool has_strings,
                             client_name_t cname);
chunk_t *alloc_add_chunk(qm_ref_memory *mem, unsigned long csize, client_name_t cname);
void alloc_free_chunk(chunk_t *cp, qm_ref_memory *mem);
inline void alloc_open_chunk(qm_ref_memory *mem)
{
    if (mem->pcc != nullptr)
        mem->cc = *mem->pcc;
}
inline void alloc_close_chunk(qm_ref_memory *mem)
{
    if (mem->pcc != nullptr) {
        chunk_t *left = mem->pcc->tleft, *right = mem->pcc->tright;
        *mem->pcc = mem->cc;
        mem->pcc->tleft = left;
        mem->pcc->tright = right;
    }
}
// Takes every free object of [bottom, top) off the free lists.
void remove_range_from_freelist(qm_ref_memory *mem, void *bottom, void *top);
// Gives the free objects at the top of a chunk back to its free area.
void consolidate_chunk_free(chunk_t *cp, qm_ref_memory *mem);
