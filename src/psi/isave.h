// Save and restore of the interpreter's VM.
//
// A save level copies the allocator record aside and starts the allocator
// afresh: every chunk's free area becomes an inner chunk of the new level, so
// that whatever is allocated after the save lies only in the new level's
// chunks. Before a ref (or packed element) in older storage is overwritten,
// its old contents go into a change record; a full ref slot then gets the new
// bit, so that further stores at the same level are not recorded again.
// restore applies the records newest first and frees the level's chunks;
// forget merges a level into the one below.
#pragma once

#include "base/memory.h"
#include "base/memory_chunked.h"
#include "psi/ivm.h"
#include "psi/ref.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Stores of a whole ref in one 16-byte store. An element that reads a ref
// back at once (exch after a for step pushed the control, a name looked up
// right after its def) gets it forwarded from one store; from the halves
// and an attribute word stored apart it waits for them to reach the cache.
// from's attributes plus the allocator's new bit (ref_assign_new_in):
inline void ref_assign_whole_new(ref *to, const ref *from, unsigned new_mask)
{
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to),
                     _mm_or_si128(v, _mm_cvtsi32_si128(int(new_mask & 0xffff))));
#else
    ref_assign(to, from);
    r_set_attrs(to, new_mask);
#endif
}
// An integer with no attributes (make_int):
inline void make_int_whole(ref *r, int32_t v)
{
#if defined(__SSE2__)
    const auto head = int64_t(unsigned(t_integer) << r_type_shift);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(r), _mm_set_epi64x(int64_t(uint32_t(v)), head));
#else
    make_int(r, v);
#endif
}

// put's usual case, shared by the operator and the interpreter loop: the
// operands (op on top) are a writable array, an index within it and a value
// it may hold, and the slot needs no save record. Then the value is stored
// and true returned; the operands stay where they are.
inline bool put_array_fast(const qm_dual_memory_t *dmem, const ref *op)
{
    const ref *const op1 = op - 1;
    const ref *const op2 = op - 2;
    constexpr unsigned array_write = (unsigned(t_array) << r_type_shift) |
                                     a_write;  // type and access at once
    if ((r_type_attrs(op2) & (r_type_mask | a_write)) == array_write &&
        r_has_type(op1, t_integer) && uint32_t(op1->value.intval) < r_size(op2) &&
        r_space_ok(op, r_space(op2))) {
        ref *const slot = op2->value.refs + uint32_t(op1->value.intval);
        if ((r_type_attrs(slot) & dmem->test_mask) != 0) {
            ref_assign_whole_new(slot, op, dmem->new_mask);
            return true;
        }
    }
    return false;
}

typedef struct alloc_save_s alloc_save_t;

// One change record.
struct alloc_change_s {
    alloc_change_s *next;  // next older record of the same allocator
    ref_packed *where;     // the changed slot, or the ref block of an allocation record
    ref contents;          // old contents (a packed slot's word in the first half)
    int16_t offset;        // AC_OFFSET_* or the slot's offset inside its structure
};
typedef struct alloc_change_s alloc_change_t;
inline constexpr int16_t AC_OFFSET_REF = -1;        // slot inside a ref block
inline constexpr int16_t AC_OFFSET_STATIC = -2;     // no container
inline constexpr int16_t AC_OFFSET_ALLOCATED = -3;  // ref block allocated since the save

// One save level of one allocator.
struct alloc_save_s {
    qm_ref_memory state;  // the allocator record as it was at the save; first, so
                          // that the level's record and the save share an address
    vm_spaces spaces;
    bool restore_names;  // names may have been created since the save
    bool is_current;     // this allocator was the current one at the save
    uint32_t id;         // 0: an internal level that restore passes through
    void *client_data;   // the caller's data; none for a global save
};

extern const qm_memory_struct_type_t st_alloc_change;
extern const qm_memory_struct_type_t st_alloc_save;

// Masks: outside a save new 0 and test all ones; inside both the new bit.
void alloc_set_in_save(qm_dual_memory_t *dmem);
void alloc_set_not_in_save(qm_dual_memory_t *dmem);
inline void alloc_save_init(qm_dual_memory_t *dmem) { alloc_set_not_in_save(dmem); }

// Makes a save level (global first when the local level is 0, global VM is
// separate and used by one context) and returns its id in *pid: 0, or
// VMerror with nothing changed.
int alloc_save_state(qm_dual_memory_t *dmem, void *client_data, uint32_t *pid);
// One save level of one allocator, or null when out of memory.
alloc_save_t *alloc_save_space(qm_ref_memory *mem, qm_dual_memory_t *dmem, uint32_t sid);
// Undoes one level: 1 when the given save has been restored, 0 when more
// steps are needed, or an error (from releasing resources; the level stays).
int alloc_restore_step_in(qm_dual_memory_t *dmem, alloc_save_t *save);
// Restores every save and releases all VM (at exit).
int alloc_restore_all(qm_dual_memory_t *dmem);
// Finalises the objects of a local VM of a context's own and its stable
// memory, then releases both (the context ends with the instance).
void alloc_end_local(qm_ref_memory *lmem);
// Discards levels down to and including the given one, undoing nothing.
int alloc_forget_save_in(qm_dual_memory_t *dmem, alloc_save_t *save);

// Records a slot (a full ref or a packed element) before it is overwritten,
// in the allocator of the container's space (local with no container).
// Callers test first: a full ref only when (attributes AND test mask) is 0.
// 0, or VMerror when the record cannot be allocated: the caller must then
// leave the slot as it is.
int alloc_save_change(qm_dual_memory_t *dmem, const ref *pcont, ref_packed *where,
                      client_name_t cname);
int alloc_save_change_in(qm_memory_t *mem, const ref *pcont, ref_packed *where,
                         client_name_t cname);
// Stores value into slot of the container pcont (null: a slot outside VM
// containers, such as the context's own), recording the old contents for
// restore when the slot predates the current save and giving the stored ref
// the new mask. VMerror, with the slot unchanged.
int ref_assign_old(qm_dual_memory_t *dmem, const ref *pcont, ref *slot, const ref *value,
                   client_name_t cname);
// Outside a save: 0. Inside one: a new allocation record (not yet linked) in
// *pcp and 1; VMerror.
int alloc_save_change_alloc(qm_ref_memory *mem, client_name_t cname, alloc_change_s **pcp);
// Links a record made by alloc_save_change_alloc for the ref block at where.
void alloc_save_link_alloc(qm_ref_memory *mem, alloc_change_s *cp, void *where);
// Unlinks and frees the allocation records of a block.
void alloc_save_remove(qm_ref_memory *mem, void *obj, client_name_t cname);
// After marking: drops the allocation records whose blocks are garbage.
void alloc_save__filter_changes(qm_ref_memory *mem);

// The newest local save level with a non-zero id, and its id (callers use
// it only while such a level exists).
alloc_save_t *alloc_save_current(const qm_dual_memory_t *dmem);
uint32_t alloc_save_current_id(const qm_dual_memory_t *dmem);
// The local save level with that id; none for 0 or when absent.
alloc_save_t *alloc_find_save(const qm_dual_memory_t *dmem, uint32_t sid);

// Whether the address lies in storage allocated since the save.
bool alloc_is_since_save(const void *vptr, const alloc_save_t *save);
bool alloc_name_is_since_save(const qm_memory_t *mem, const ref *pnref, const alloc_save_t *save);
bool alloc_name_index_is_since_save(const qm_memory_t *mem, unsigned nidx,
                                    const alloc_save_t *save);
inline bool alloc_any_names_since_save(const alloc_save_t *save) { return save->restore_names; }
inline void *alloc_save_client_data(const alloc_save_t *save) { return save->client_data; }
inline qm_ref_memory *qm_save_any_memory(const alloc_save_t *save)
{
    return save->spaces.memories.named.local;
}
// A trace hook; does nothing.
void print_save(const char *str, unsigned spacen, const alloc_save_t *sav);
