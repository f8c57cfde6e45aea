// What the parts of the collector share: the full collector state, the chunk
// locator, object-header fields and the ref-block walkers.
#pragma once

#include <cstdint>
#include <vector>

#include "base/memory_chunked.h"
#include "psi/igc.h"
#include "psi/ivm.h"
#include "psi/ref.h"

// Procedures of objects that hold refs (only st_refs has them).
struct struct_shared_procs_s {
    // Relocation 0 for a block that is only traced.
    void (*clear_reloc)(obj_header_t *pre, uint size);
    // Internal relocation of a block whose own relocation is reloc; false
    // when the whole block is free. *kept_whole tells whether no element of
    // a live block is freed (nothing in it moves within it).
    bool (*set_reloc)(obj_header_t *pre, uint32_t reloc, uint size, bool *kept_whole);
    // Moves the block's live elements from pre to dpre.
    void (*compact)(const qm_memory_t *mem, obj_header_t *pre, obj_header_t *dpre, uint size);
};

// ---- Object header fields ------------------------------------------------------

inline constexpr uint32_t o_untraced = o_unmarked - 1;
inline constexpr uint32_t o_marked = 0;
inline constexpr unsigned o_back_shift = 3;  // back distances count 8-byte units
inline uint32_t o_mark_field(const obj_header_t *pre) { return pre->flags >> 1; }
inline void o_set_mark_field(obj_header_t *pre, uint32_t v)
{
    pre->flags = (pre->flags & o_alone) | (v << 1);
}
inline bool o_is_untraced(const obj_header_t *pre) { return o_mark_field(pre) == o_untraced; }
inline uint32_t o_back_to(const void *from, const void *to)
{
    return uint32_t((reinterpret_cast<uintptr_t>(from) - reinterpret_cast<uintptr_t>(to)) >>
                    o_back_shift);
}
// The freed total kept in a free object's type word during relocation.
inline uintptr_t o_freed_total(const obj_header_t *pre)
{
    return reinterpret_cast<uintptr_t>(pre->type);
}
inline void o_set_freed_total(obj_header_t *pre, uintptr_t v)
{
    pre->type = reinterpret_cast<qm_memory_type_ptr_t>(v);
}

inline obj_header_t *obj_next(const obj_header_t *pre)
{
    return reinterpret_cast<obj_header_t *>(
        const_cast<byte *>(reinterpret_cast<const byte *>(pre + 1)) + obj_size_round(pre->size));
}

// ---- The collector state -----------------------------------------------------

// What the collector knows of each chunk (chunk_t::gc_data points here).
struct gc_chunk_info {
    chunk_t *cp;
    qm_ref_memory *owner;  // the allocator record (live or saved level) whose list holds it
    qm_ref_memory *mem;    // the live allocator
    bool collected;
    // Only-traced chunks: dirty when it holds objects other than ref blocks
    // (their marks are cleared and their pointers relocated object by
    // object); reached when the marking marked refs in it or it holds refs
    // of a collected space (the lists of the collector state take care of
    // those refs). A chunk that is neither is left alone after marking.
    bool dirty;
    bool reached;
    // Collected chunks: whether the marking marked any string bytes. A chunk
    // with none (a dead large string) gets its relocation and compaction
    // without its mark table being read.
    bool strings_marked;
    // Collected chunks, once their relocation is set: objects whose headers
    // lie below objects_still and string bytes from strings_still up keep
    // their addresses, so pointers to them are relocated without reading
    // the objects' relocation.
    uintptr_t objects_still;
    uintptr_t strings_still;
};

// One non-overlapping address range of a chunk, for locating pointers.
struct gc_chunk_range {
    uintptr_t lo, hi;
    chunk_t *cp;
};

struct gc_mark_entry {
    const void *ptr;  // refs: the next element; structure: the object
    uint32_t index;   // refs: elements left; structure: next pointer index
    bool is_refs;
};

struct gc_mark_segment {
    gc_mark_segment *prev;
    gc_mark_segment *next;
    unsigned count;  // entries, the bottom sentinel included
    bool on_heap;
    gc_mark_entry *entries;
    gc_mark_entry *saved_sp;  // the top while a later segment is in use
};

struct igc_state_t : gc_state_t {
    vm_spaces spaces;
    unsigned min_collect;  // lowest collected space code
    bool relocating_untraced;
    qm_memory_t *heap;  // where extra mark-stack segments come from
    name_table *ntable;
    bool name_strings_move;      // the names' characters are in a collected space
    qm_memory_t *struct_memory;  // the memory argument of descriptor procedures
    // Chunks of every allocator and save level.
    gc_chunk_info *chunks;
    unsigned nchunks;
    gc_chunk_range *ranges;
    unsigned nranges;
    chunk_t *cache;  // the last chunk located
    // The locator: a hash table keyed by address >> bucket_shift. Each
    // range is entered under every bucket it overlaps, so a pointer's chunk
    // is among the entries of its own bucket's chain and a lookup costs the
    // same however many chunks there are. The shift grows with the ranges'
    // sizes so that the entries stay a small multiple of the ranges.
    struct locate_entry {
        uint32_t range;  // index in ranges
        uint32_t next;   // next entry of the chain, 0 at the end
    };
    unsigned bucket_shift;
    unsigned head_bits;     // the table has 1 << head_bits chains
    uint32_t *heads;        // first entry of each chain, 0 when empty
    locate_entry *entries;  // from 1
    // Mark stack.
    gc_mark_segment *ms_first;
    gc_mark_segment *ms_cur;
    gc_mark_segment *ms_last;
    gc_mark_entry *sp;
    gc_mark_stack_limits limits;
    bool overflowed;
    // A local collection's work on only-traced ref blocks: the refs the
    // marking reached there (their marks are cleared afterwards) and the
    // refs of a collected space found there (they are relocated). When a
    // list cannot grow, every reached chunk is cleared and relocated whole.
    struct ref_range {
        ref_packed *ptr;
        uint32_t count;
    };
    std::vector<ref_range> traced_marked;
    std::vector<ref *> traced_collected;
    // The other objects of only-traced chunks that have marks to clear or
    // pointers to relocate, in address order: later phases visit them
    // instead of walking those chunks again.
    std::vector<obj_header_t *> traced_objects;
    bool traced_lists_lost;
    // Name sub-tables already relocated in this collection: every name ref
    // points into one of a few dozen of them, and a pointer's new address
    // does not change while pointers are being relocated.
    struct reloc_memo {
        const void *from;
        void *to;
    };
    reloc_memo name_subs[32] = {};
};

inline igc_state_t *igc_state(gc_state_t *gcst) { return static_cast<igc_state_t *>(gcst); }

// An address as a number, for comparisons with chunk bounds.
inline uintptr_t uaddr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// Whether p lies in the part of cp that is cp's own (not an inner chunk's).
inline bool gc_chunk_holds(const chunk_t *cp, uintptr_t p)
{
    return cp != nullptr && p >= uaddr(cp->cbase) && p < uaddr(cp->cend) &&
           (cp->inner_count == 0 || p < uaddr(cp->cbot) || p >= uaddr(cp->ctop));
}
// Builds the locator over st->ranges (non-overlapping; empty ones are left
// out). False when its tables cannot be allocated.
bool gc_build_locator(igc_state_t *st);
// The chunk that holds a pointer, or null; the last chunk located is tried
// here, the rest out of line.
chunk_t *gc_locate_uncached(const void *ptr, igc_state_t *st);
inline chunk_t *gc_locate(const void *ptr, igc_state_t *st)
{
    if (gc_chunk_holds(st->cache, uaddr(ptr)))
        return st->cache;
    return gc_locate_uncached(ptr, st);
}
inline const gc_chunk_info *gc_info(const chunk_t *cp)
{
    return static_cast<const gc_chunk_info *>(cp->gc_data);
}
// The chunk holding ptr when it is one being collected, else null.
inline chunk_t *gc_locate_collected(const void *ptr, igc_state_t *st)
{
    chunk_t *cp = gc_locate(ptr, st);
    return cp != nullptr && gc_info(cp)->collected ? cp : nullptr;
}

// ---- Ref blocks ------------------------------------------------------------------

// Walks a ref block: packed elements come in aligned groups of
// align_packed_per_ref (8 bytes); full refs are 16 bytes.
inline bool refs_at_group(const ref_packed *rp) { return r_is_packed(rp); }
inline constexpr unsigned packed_group = align_packed_per_ref;
inline ref_packed *refs_next_unit(ref_packed *rp)
{
    return r_is_packed(rp) ? rp + packed_group : rp + packed_per_ref;
}

// Ref-block procedures (igcref.cpp).
void refs_clear_marks(const qm_memory_t *mem, void *obj, uint size, qm_memory_type_ptr_t pstype);
void refs_do_reloc(void *obj, uint size, qm_memory_type_ptr_t pstype, gc_state_t *gcst);
extern const struct_shared_procs_t refs_shared_procs;
ref_packed *igc_reloc_ref_ptr(const ref_packed *prp, gc_state_t *gcst);
ref_packed *igc_reloc_ref_ptr_nocheck(const ref_packed *prp, gc_state_t *gcst);
void igc_reloc_refs_impl(ref_packed *from, ref_packed *to, gc_state_t *gcst);
// Whether any element of a ref block is marked.
bool refs_any_marked(const obj_header_t *pre);
// False only when no full ref of the block has a space at least
// min_collect (avm_global or avm_local); true may be a false alarm.
bool block_may_hold_collected_refs(const obj_header_t *pre, unsigned min_collect);
bool ptr_ref_mark_elt(ref_packed *rp);

// Strings (igcstr.cpp).
bool gc_mark_string(const byte *ptr, uint size, bool set, chunk_t *cp);
bool gc_string_mark(const byte *ptr, uint size, bool set, igc_state_t *st);
void gc_strings_set_marks(chunk_t *cp, bool mark_all);
// Relocation of the string area; any_marked false: no mark is set.
void gc_strings_set_reloc(chunk_t *cp, bool any_marked = true);
void gc_strings_clear_reloc(chunk_t *cp);
void igc_reloc_string(qm_string *sptr, gc_state_t *gcst);
// The marking that the pointer kinds reach through the collector's procedures.
void igc_unmark_struct(enum_ptr_t *pep, gc_state_t *gcst);
bool igc_mark_struct(enum_ptr_t *pep, gc_state_t *gcst);
void igc_unmark_string(enum_ptr_t *pep, gc_state_t *gcst);
bool igc_mark_string(enum_ptr_t *pep, gc_state_t *gcst);
void igc_reloc_const_string(qm_const_string *sptr, gc_state_t *gcst);
void igc_reloc_param_string(qm_string *sptr, bool persistent, gc_state_t *gcst);
void gc_strings_compact(chunk_t *cp, bool any_marked = true);

// Structures (igc_ptrs.cpp).
void *igc_reloc_struct_ptr(const void *obj, gc_state_t *gcst);
// The new address of an object of VM or of a ref in a ref block (pointers
// outside collected chunks stay): the relocation codes are read only above
// a chunk's unmoved part.
inline void *gc_reloc_struct_ptr(const void *obj, igc_state_t *st)
{
    if (obj == nullptr)
        return nullptr;
    const chunk_t *cp = gc_locate_collected(obj, st);
    const obj_header_t *pre = obj_header_of(obj);
    if (cp == nullptr || uaddr(pre) < gc_info(cp)->objects_still)
        return const_cast<void *>(obj);
    const uint32_t back = o_mark_field(pre);
    if (back == o_untraced || back == o_unmarked)
        return const_cast<void *>(obj);
    auto *pfree = reinterpret_cast<const obj_header_t *>(reinterpret_cast<const byte *>(pre) -
                                                         (uintptr_t(back) << o_back_shift));
    return const_cast<byte *>(static_cast<const byte *>(obj)) - o_freed_total(pfree);
}
inline ref_packed *gc_reloc_ref_ptr(const ref_packed *prp, igc_state_t *st)
{
    if (prp == nullptr)
        return nullptr;
    const chunk_t *cp = gc_locate_collected(prp, st);
    if (cp == nullptr || uaddr(prp) < gc_info(cp)->objects_still)
        return const_cast<ref_packed *>(prp);
    const bool marked = r_is_packed(prp)
                            ? (*prp & lp_mark) != 0
                            : (reinterpret_cast<const ref *>(prp)->type_attrs & l_mark) != 0;
    return marked ? igc_reloc_ref_ptr_nocheck(prp, st) : const_cast<ref_packed *>(prp);
}
