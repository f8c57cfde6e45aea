// The garbage collector: mark and compact over the chunks of the VM allocators.
//
// A local collection collects local VM (and its stable twin) and treats
// system and global VM as extra roots; a global collection collects every
// space and sweeps the name table. Phases: clear marks (a chunk's string
// marks only once the marking reaches one of its strings), mark from the roots
// (with a segmented mark stack and rescanning on overflow), compute new
// addresses (object back fields and freed totals, ref-block relocation codes,
// string relocation tables), rewrite every pointer, slide objects and strings
// down or up inside their chunks, free empty chunks.
//
// Object header mark field (bits 1-31 of the flags word) during a collection:
//   o_unmarked   not reached
//   o_untraced   in a space not being collected: never moves, never traced
//   0            marked
//   other        after relocation: the distance back (in 8-byte units) to
//                the last free object before it, or to the chunk head
// A free object's type word holds the running total of bytes freed in its
// chunk up to and including it.
#pragma once

#include "base/memory.h"
#include "base/memory_chunked.h"
#include "psi/ivm.h"
#include "psi/ref.h"

struct name_table;

// Pointer kind of a pointer to a ref (a full ref or a packed element).
extern const qm_ptr_procs_t ptr_ref_procs;

// The collector's relocation procedures; the first three are the common ones
// that descriptor procedures reach through gc_state_t.
struct gc_procs_with_refs_t {
    gc_procs_common_t common;
    void (*reloc_param_string)(qm_string *sptr, bool persistent, gc_state_t *gcst);
    ref_packed *(*reloc_ref_ptr)(const ref_packed *prp, gc_state_t *gcst);
    void (*reloc_refs)(ref_packed *from, ref_packed *to, gc_state_t *gcst);
};

inline const gc_procs_with_refs_t *igc_procs_of(const gc_state_t *gcst)
{
    return reinterpret_cast<const gc_procs_with_refs_t *>(gcst->procs);
}

// Relocation through the state's procedures (usable from any descriptor).
inline void *igc_reloc_struct_ptr_of(const void *ptr, gc_state_t *gcst)
{
    return gcst->procs->reloc_struct_ptr(ptr, gcst);
}
inline ref_packed *igc_reloc_ref_ptr_of(const ref_packed *prp, gc_state_t *gcst)
{
    return igc_procs_of(gcst)->reloc_ref_ptr(prp, gcst);
}
// Relocates the pointers held in the refs of [from, to).
inline void igc_reloc_refs(ref_packed *from, ref_packed *to, gc_state_t *gcst)
{
    igc_procs_of(gcst)->reloc_refs(from, to, gcst);
}
inline void igc_reloc_one_ref(ref *pref, gc_state_t *gcst)
{
    igc_reloc_refs(reinterpret_cast<ref_packed *>(pref), reinterpret_cast<ref_packed *>(pref + 1),
                   gcst);
}

// Descriptor procedures of structures that consist only of refs.
void ref_struct_clear_marks(const qm_memory_t *mem, void *obj, uint size,
                            qm_memory_type_ptr_t pstype);
qm_ptr_type_t ref_struct_enum_ptrs(const qm_memory_t *mem, const void *obj, uint size, int index,
                                   enum_ptr_t *pep, qm_memory_type_ptr_t pstype, gc_state_t *gcst);
void ref_struct_reloc_ptrs(void *obj, uint size, qm_memory_type_ptr_t pstype, gc_state_t *gcst);

// Runs one collection: the local spaces, or every space when global is set.
void qm_gc_reclaim(vm_spaces *pspaces, bool global);

// Mark-stack settings: the entries of the first segment (at most 100), and
// whether free chunk space and the heap may add segments. Tests shrink them
// to force overflow and rescanning.
struct gc_mark_stack_limits {
    unsigned first_segment_entries;
    bool use_chunk_space;
    bool use_heap;
};
inline constexpr gc_mark_stack_limits gc_default_mark_stack_limits = {100, true, true};
void qm_gc_reclaim_with(vm_spaces *pspaces, bool global, const gc_mark_stack_limits *limits);
