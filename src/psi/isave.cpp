// Save and restore.
#include "psi/isave.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "psi/idstack.h"
#include "psi/igc.h"
#include "psi/igc_internal.h"
#include "psi/igstate.h"
#include "psi/iname.h"

namespace {

inline qm_ref_memory *local_of(const qm_dual_memory_t *dmem)
{
    return dmem->spaces.memories.named.local;
}
inline qm_ref_memory *global_of(const qm_dual_memory_t *dmem)
{
    return dmem->spaces.memories.named.global;
}

inline bool slot_is_packed(const ref_packed *where) { return r_is_packed(where); }
// The saved value has the same shape as its slot: a packed slot leaves a ref_packed in the first
// bytes of contents, a full slot leaves a whole ref. Testing those first bytes tells restore and
// the collector which form to copy or unmark.
inline bool contents_is_packed(const alloc_change_t *cp)
{
    return r_is_packed(reinterpret_cast<const ref_packed *>(&cp->contents));
}

// Walks the full refs of a ref block.
template <class F>
void for_block_refs(const obj_header_t *pre, F f)
{
    // The size in the header bounds the walk. Packed refs are stepped over a whole packed_group at
    // a time, which relies on their filling complete groups; stepping by single elements could
    // stop at a position where no full ref may start.
    auto *rp = reinterpret_cast<ref_packed *>(const_cast<obj_header_t *>(pre) + 1);
    auto *end = reinterpret_cast<ref_packed *>(reinterpret_cast<byte *>(rp) + pre->size);
    while (rp < end) {
        if (r_is_packed(rp)) {
            rp += packed_group;
        } else {
            f(reinterpret_cast<ref *>(rp));
            rp += packed_per_ref;
        }
    }
}

// Visits the objects between cbase and cbot in address order. The bounds come from the chunk
// record itself, so an allocator that is still allocating must have its working copy closed first,
// or its newest objects are missed.
template <class F>
void for_chunk_objects(const chunk_t *cp, F f)
{
    auto *pre = reinterpret_cast<obj_header_t *>(cp->cbase);
    auto *end = reinterpret_cast<obj_header_t *>(cp->cbot);
    while (pre < end) {
        // The successor is computed before the callback runs, so the walk does not depend on what
        // the callback does to this header.
        obj_header_t *next = obj_next(pre);
        f(pre);
        pre = next;
    }
}

// ---- Descriptors -------------------------------------------------------------------

void change_clear_marks(const qm_memory_t *, void *obj, uint, qm_memory_type_ptr_t)
{
    auto *cp = static_cast<alloc_change_t *>(obj);
    if (contents_is_packed(cp)) {
        auto *w = reinterpret_cast<ref_packed *>(&cp->contents);
        *w = ref_packed(*w & ~lp_mark);
    } else {
        r_clear_attrs(&cp->contents, l_mark);
    }
}

// Reports three pointers: the next record, the changed place and the saved value. The saved value
// must be traced even when nothing else refers to it any more, because a later restore puts it
// back into the slot.
qm_ptr_type_t change_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                               enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    auto *cp = static_cast<const alloc_change_t *>(obj);
    switch (index) {
    case 0:
        pep->ptr = cp->next;
        return &ptr_struct_procs;
    case 1:
        // A nonnegative offset means that where points inside a structure. The collector needs the
        // start of the object, so the offset is subtracted: where at 1024 with offset 24 reports
        // the structure at 1000.
        if (cp->offset >= 0) {
            pep->ptr = reinterpret_cast<const byte *>(cp->where) - cp->offset;
            return &ptr_struct_procs;
        }
        if (cp->offset == AC_OFFSET_ALLOCATED) {
            pep->ptr = nullptr;  // the block must not be kept alive by its record
            return &ptr_struct_procs;
        }
        pep->ptr = cp->where;
        return &ptr_ref_procs;
    case 2:
        pep->ptr = &cp->contents;
        return &ptr_ref_procs;
    default:
        return nullptr;
    }
}

void change_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    auto *cp = static_cast<alloc_change_t *>(obj);
    // The new address of the next record is taken first; the switch then adjusts where according
    // to the kind of container the offset stands for.
    cp->next = static_cast<alloc_change_t *>(igc_reloc_struct_ptr_of(cp->next, gcst));
    switch (cp->offset) {
    case AC_OFFSET_STATIC:
        // A static slot belongs to no container, so where keeps its address. Just the mark left on
        // the slot's value during tracing has to be taken off here.
        if (cp->where != nullptr) {
            if (r_is_packed(cp->where))
                *cp->where = ref_packed(*cp->where & ~lp_mark);
            else
                r_clear_attrs(reinterpret_cast<ref *>(cp->where), l_mark);
        }
        break;
    case AC_OFFSET_REF:
        cp->where = igc_reloc_ref_ptr_of(cp->where, gcst);
        break;
    case AC_OFFSET_ALLOCATED:
        if (cp->where != nullptr && !igc_state(gcst)->relocating_untraced)
            cp->where = static_cast<ref_packed *>(igc_reloc_struct_ptr_of(cp->where, gcst));
        break;
    default: {
        // The enclosing structure is what moves, so its start is relocated and the offset added
        // again. With offset 24, a structure moving from 1000 to 800 takes where from 1024 to 824.
        byte *base = reinterpret_cast<byte *>(cp->where) - cp->offset;
        base = static_cast<byte *>(igc_reloc_struct_ptr_of(base, gcst));
        cp->where = reinterpret_cast<ref_packed *>(base + cp->offset);
        break;
    }
    }
    // A packed value holds no address to relocate and loses just its mark. Treating it as a full
    // ref would read the rest of contents as part of the value.
    if (contents_is_packed(cp)) {
        auto *w = reinterpret_cast<ref_packed *>(&cp->contents);
        *w = ref_packed(*w & ~lp_mark);
    } else {
        igc_reloc_one_ref(&cp->contents, gcst);
        r_clear_attrs(&cp->contents, l_mark);
    }
}

qm_ptr_type_t save_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index, enum_ptr_t *pep,
                             qm_memory_type_ptr_t, gc_state_t *)
{
    // The embedded allocator state is not an object of its own, so the save record reports the
    // state's pointers on its behalf, together with the client data. Index 5 and above end the
    // enumeration.
    auto *sp = static_cast<const alloc_save_t *>(obj);
    switch (index) {
    case 0:
        pep->ptr = sp->state.streams;
        break;
    case 1:
        pep->ptr = sp->state.changes;
        break;
    case 2:
        pep->ptr = sp->state.saved;
        break;
    case 3:
        pep->ptr = sp->state.scan_limit;
        break;
    case 4:
        pep->ptr = sp->client_data;
        break;
    default:
        return nullptr;
    }
    return &ptr_struct_procs;
}

void save_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    auto *sp = static_cast<alloc_save_t *>(obj);
    sp->state.streams = static_cast<stream *>(igc_reloc_struct_ptr_of(sp->state.streams, gcst));
    sp->state.changes =
        static_cast<alloc_change_t *>(igc_reloc_struct_ptr_of(sp->state.changes, gcst));
    sp->state.scan_limit =
        static_cast<alloc_change_t *>(igc_reloc_struct_ptr_of(sp->state.scan_limit, gcst));
    // The chain itself is switched over after compaction.
    sp->state.reloc_saved =
        static_cast<alloc_save_t *>(igc_reloc_struct_ptr_of(sp->state.saved, gcst));
    sp->client_data = igc_reloc_struct_ptr_of(sp->client_data, gcst);
}

}  // namespace

const qm_memory_struct_type_t st_alloc_change = {
    sizeof(alloc_change_t), "alloc_change",    nullptr, change_clear_marks,
    change_enum_ptrs,       change_reloc_ptrs, nullptr, nullptr};
const qm_memory_struct_type_t st_alloc_save = {
    sizeof(alloc_save_t), "alloc_save",    nullptr, nullptr,
    save_enum_ptrs,       save_reloc_ptrs, nullptr, nullptr};

void print_save(const char *, unsigned, const alloc_save_t *) {}

// ---- Masks ---------------------------------------------------------------------------

namespace {

// Copies the two masks into the dual memory, into the allocators of the spaces and into their
// stable companions. Stores consult the dual memory's copy while recording consults the
// allocator's copy, so the two must agree. Null spaces are skipped, and so is a companion that is
// the allocator itself.
void alloc_set_masks(qm_dual_memory_t *dmem, unsigned new_mask, unsigned test_mask)
{
    dmem->new_mask = new_mask;
    dmem->test_mask = test_mask;
    for (qm_ref_memory *mem : dmem->spaces.memories.indexed) {
        if (mem == nullptr)
            continue;
        mem->new_mask = new_mask;
        mem->test_mask = test_mask;
        auto *stable = static_cast<qm_ref_memory *>(mem->stable_memory);
        if (stable != nullptr && stable != mem) {
            stable->new_mask = new_mask;
            stable->test_mask = test_mask;
        }
    }
}

}  // namespace

// Inside a save a slot without l_new needs a change record, and new values get the bit.
void alloc_set_in_save(qm_dual_memory_t *dmem) { alloc_set_masks(dmem, l_new, l_new); }
// Outside a save no bit is added, and the all-ones test mask lets a slot with a nonzero type or
// attribute field pass without a call. A slot whose field is zero still reaches alloc_save_change,
// which then returns 0 because new_mask is 0.
void alloc_set_not_in_save(qm_dual_memory_t *dmem) { alloc_set_masks(dmem, 0, ~0u); }

// ---- Change records --------------------------------------------------------------------

int alloc_save_change_in(qm_memory_t *mem, const ref *pcont, ref_packed *where, client_name_t cname)
{
    qm_ref_memory *imem = imemory_as_ref_memory(mem);
    // Only a space with a save level can undo a store.
    if (imem == nullptr || imem->new_mask == 0 || imem->saved == nullptr)
        return 0;
    // The offset does two jobs: a value of 0 or more is the distance of the slot from the start of
    // its structure, and the special codes say that where is a static slot, a ref in an array or
    // dictionary, or an allocated block.
    int16_t offset;
    if (pcont == nullptr) {
        offset = AC_OFFSET_STATIC;
    } else if (r_is_array(pcont) || r_has_type(pcont, t_dictionary)) {
        offset = AC_OFFSET_REF;
    } else if (r_has_type(pcont, t_struct) || r_has_type(pcont, t_astruct)) {
        const ptrdiff_t d = reinterpret_cast<const byte *>(where) -
                            static_cast<const byte *>(pcont->value.pstruct);
        // The distance has to fit the 16-bit field without colliding with the special codes. A
        // slot 32767 bytes into the structure is accepted; one at 32768, or before its start,
        // gives Fatal and nothing is recorded.
        if (d < 0 || d > INT16_MAX)
            qm_return_error(qm_error_Fatal);
        offset = int16_t(d);
    } else {
        // No offset rule exists for a container of another type, so the process stops here instead
        // of letting a store go ahead that restore could not undo.
        errprintf(mem, "Bad type %u for save!%s%s\n", r_type(pcont), qm_debug_address(pcont).text,
                  qm_debug_address(where).text);
        std::abort();
    }
    // The record comes first: without it the store must not happen.
    auto *cp = static_cast<alloc_change_t *>(qm_alloc_struct(imem, &st_alloc_change, cname));
    // Returning the error before the list or the slot is touched leaves both as they were, so the
    // caller can abandon its store.
    if (cp == nullptr)
        qm_return_error(qm_error_VMerror);
    cp->where = where;
    cp->offset = offset;
    // The null ref gives the collector a well-formed contents field, and the packed element is
    // then laid over its start. The slot gets no new bit, so repeated stores into one packed slot
    // can each leave a record.
    if (slot_is_packed(where)) {
        make_null(&cp->contents);
        std::memcpy(static_cast<void *>(&cp->contents), where, sizeof(ref_packed));
    } else {
        // The old value is copied before l_new is set, so the record keeps the attributes the slot
        // had. The bit then tells later stores at this level that the slot is already covered.
        ref_assign(&cp->contents, reinterpret_cast<const ref *>(where));
        r_set_attrs(reinterpret_cast<ref *>(where), l_new);
    }
    // Records are pushed at the head, so the list runs from newest to oldest. Restore, the merging
    // of levels and the dropping of duplicates depend on that order.
    cp->next = imem->changes;
    imem->changes = cp;
    return 0;
}

int alloc_save_change(qm_dual_memory_t *dmem, const ref *pcont, ref_packed *where,
                      client_name_t cname)
{
    // The record goes to the allocator of the container's space, whose level decides when the
    // store is undone. A slot without a container is charged to local VM.
    qm_ref_memory *mem = pcont == nullptr ? local_of(dmem)
                                          : dmem->spaces.memories.indexed[r_space_index(pcont)];
    if (mem == nullptr)
        return 0;
    return alloc_save_change_in(mem, pcont, where, cname);
}

int ref_assign_old(qm_dual_memory_t *dmem, const ref *pcont, ref *slot, const ref *value,
                   client_name_t cname)
{
    // A slot carrying l_new was created or already recorded at the current level, so a second
    // record would add nothing. For a slot going from 1 to 2 to 3 within one save, the first store
    // records 1 and the second goes straight to the assignment.
    if ((r_type_attrs(slot) & dmem->test_mask) == 0) {
        const int code =
            alloc_save_change(dmem, pcont, reinterpret_cast<ref_packed *>(slot), cname);
        if (code < 0)
            return code;
    }
    // The assignment brings the attributes of the new value with it, so the new bit has to be set
    // again afterwards; otherwise the next store would record the slot once more.
    ref_assign(slot, value);
    r_set_attrs(slot, dmem->new_mask);
    return 0;
}

// First half of recording a new block. It returns 0 with a null record when there is no level to
// undo, 1 with a record that is not yet on the list, or an error. Making the record before the
// block means a later allocation failure has no list entry to take back; alloc_save_link_alloc
// completes the work.
int alloc_save_change_alloc(qm_ref_memory *mem, client_name_t cname, alloc_change_s **pcp)
{
    *pcp = nullptr;
    if (mem->new_mask == 0 || mem->saved == nullptr)
        return 0;
    auto *cp = static_cast<alloc_change_t *>(qm_alloc_struct(mem, &st_alloc_change, cname));
    if (cp == nullptr)
        qm_return_error(qm_error_VMerror);
    cp->next = mem->changes;
    cp->where = nullptr;
    cp->offset = AC_OFFSET_ALLOCATED;
    // The collector traces contents in records of this kind too, so the field must hold a valid
    // ref although restore does not use it.
    make_null(&cp->contents);
    *pcp = cp;
    return 1;
}

// Second half, called once the block exists. The list head is read again because other records may
// have been pushed since the record was made; keeping the earlier next pointer would drop them
// from the list.
void alloc_save_link_alloc(qm_ref_memory *mem, alloc_change_s *cp, void *where)
{
    cp->where = static_cast<ref_packed *>(where);
    cp->next = mem->changes;
    mem->changes = cp;
}

// Takes out the allocation records of a block, which would otherwise go on naming it. After an
// unlink pcp stays put, because it now refers to the following record; it advances just when a
// record is kept.
void alloc_save_remove(qm_ref_memory *mem, void *obj, client_name_t cname)
{
    for (alloc_change_t **pcp = &mem->changes; *pcp != nullptr;) {
        alloc_change_t *cp = *pcp;
        if (cp->offset == AC_OFFSET_ALLOCATED && cp->where == obj) {
            if (mem->scan_limit == cp)
                mem->scan_limit = cp->next;
            *pcp = cp->next;
            qm_free_object(mem, cp, cname);
        } else {
            pcp = &cp->next;
        }
    }
}

// Works on mark bits, so it belongs between the collector's tracing and its reclaiming. The
// records do not keep their blocks alive, and one whose block has no marked ref is unlinked here,
// at the current level and in the saved states below it.
void alloc_save__filter_changes(qm_ref_memory *mem)
{
    auto filter = [](qm_ref_memory *m) {
        for (alloc_change_t **pcp = &m->changes; *pcp != nullptr;) {
            alloc_change_t *cp = *pcp;
            if (cp->offset == AC_OFFSET_ALLOCATED && cp->where != nullptr &&
                !refs_any_marked(obj_header_of(cp->where))) {
                if (m->scan_limit == cp)
                    m->scan_limit = cp->next;
                *pcp = cp->next;
                // The record is not freed directly: it loses its mark, so the collection in
                // progress can reclaim it like other garbage, and its stale block address is
                // cleared.
                cp->where = nullptr;
                o_set_unmarked(obj_header_of(cp));
            } else {
                pcp = &cp->next;
            }
        }
    };
    filter(mem);
    for (alloc_save_t *sp = mem->saved; sp != nullptr; sp = sp->state.saved)
        filter(&sp->state);
}

// ---- New bits ----------------------------------------------------------------------------

namespace {

inline void set_new_bit(ref *pref, bool to_new)
{
    if (to_new)
        r_set_attrs(pref, l_new);
    else
        r_clear_attrs(pref, l_new);
}

// Of several records of one full-ref slot only the oldest matters.
void drop_redundant_changes(qm_ref_memory *mem)
{
    // Restore writes old values from newest to oldest, so for one slot the oldest record has the
    // last word. If a slot went from 1 to 2 to 3 and left records of 2 and 1, dropping the record
    // of 2 still brings back 1.
    unsigned n = 0;
    for (alloc_change_t *cp = mem->changes; cp != nullptr; cp = cp->next)
        ++n;
    if (n < 2)
        return;
    struct entry {
        const ref_packed *where;
        unsigned pos;
        alloc_change_t *cp;
    };
    // The scratch array comes from memory outside the collected heap. If it can't be had the
    // function simply returns, since dropping duplicates saves scanning time and changes no
    // result.
    qm_memory_t *heap = mem->non_gc_memory;
    auto *v = reinterpret_cast<entry *>(
        qm_alloc_byte_array(heap, n, sizeof(entry), "drop_redundant_changes"));
    if (v == nullptr)
        return;
    unsigned k = 0;
    // Positions count from the newest record, so a larger one is older. Allocation records and
    // packed slots get a null key and are left out of the comparison; the allocation test comes
    // first because such a record may have a null where, which must not be read.
    for (alloc_change_t *cp = mem->changes; cp != nullptr; cp = cp->next, ++k)
        v[k] = {cp->offset == AC_OFFSET_ALLOCATED || slot_is_packed(cp->where) ? nullptr
                                                                               : cp->where,
                k, cp};
    std::sort(v, v + n, [](const entry &a, const entry &b) {
        return a.where != b.where ? std::less<const ref_packed *>()(a.where, b.where)
                                  : a.pos > b.pos;
    });
    // Within a run of equal slots the oldest (largest position) comes first and stays.
    for (unsigned i = 1; i < n; ++i)
        if (v[i].where != nullptr && v[i].where == v[i - 1].where)
            v[i].cp->offset = INT16_MIN;  // to be dropped
    // Unlinking is done in a separate pass over the list because the sorted array no longer says
    // which record precedes which. A scan limit resting on a dropped record moves to the next
    // older one.
    for (alloc_change_t **pcp = &mem->changes; *pcp != nullptr;) {
        alloc_change_t *cp = *pcp;
        if (cp->offset == INT16_MIN) {
            if (mem->scan_limit == cp)
                mem->scan_limit = cp->next;
            *pcp = cp->next;
            qm_free_object(mem, cp, "drop_redundant_changes");
        } else {
            pcp = &cp->next;
        }
    }
    qm_free_object(heap, v, "drop_redundant_changes");
}

// Sets or clears the new bit of everything recorded at one level (its change
// records and the ref blocks allocated at it). Returns the amount scanned,
// or Fatal for an allocation record whose block is not a ref block.
long save_set_new(qm_ref_memory *mem, bool to_new, bool set_limit)
{
    long scanned = 0;
    // Duplicates are dropped just before a clearing pass, and then only after more than 1600000
    // bytes of scanning have accumulated, so the cost of the sort is spread over many saves.
    if (!to_new && mem->total_scanned > 1600000) {
        mem->total_scanned = 0;
        drop_redundant_changes(mem);
    }
    for (alloc_change_t *cp = mem->changes; cp != nullptr; cp = cp->next) {
        if (cp->offset == AC_OFFSET_ALLOCATED) {
            if (cp->where != nullptr) {
                const obj_header_t *pre = obj_header_of(cp->where);
                // The walk below reads the block as a row of refs. For an object of another type
                // that would change arbitrary bytes, hence the error.
                if (pre->type != &st_refs)
                    return qm_error_here(qm_error_Fatal);
                for_block_refs(pre, [&](ref *pref) { set_new_bit(pref, to_new); });
                scanned += long(pre->size);
            }
        } else if (!slot_is_packed(cp->where)) {
            set_new_bit(reinterpret_cast<ref *>(cp->where), to_new);
        }
        // The test follows the work, so the limit record itself is still handled and the older
        // ones behind it are skipped. With a null limit the loop runs to the end of the list.
        if (cp == mem->scan_limit)
            break;
    }
    // After 100000 bytes the newest record becomes the limit, so that later passes don't walk the
    // same long tail again. Two passes of 60000 reach 120000: the second sets the limit and the
    // count restarts at 0. The larger total runs on separately until duplicates are dropped.
    if (set_limit) {
        mem->total_scanned += scanned;
        mem->total_scanned_after_compacting += scanned;
        if (mem->total_scanned_after_compacting >= 100000) {
            mem->scan_limit = mem->changes;
            mem->total_scanned_after_compacting = 0;
        }
    }
    // Chunks that got ref blocks since they were last scanned. The caller has
    // closed a live allocator's working copy.
    for (chunk_t *cp = mem->cfirst; cp != nullptr; cp = cp->cnext) {
        if (!cp->has_refs)
            continue;
        for_chunk_objects(cp, [&](obj_header_t *pre) {
            if (pre->type == &st_refs) {
                for_block_refs(pre, [&](ref *pref) { set_new_bit(pref, to_new); });
                scanned += long(pre->size);
            } else {
                scanned += long(sizeof(obj_header_t));
            }
        });
        // The chunk is skipped by later passes until the flag is set again, which keeps repeated
        // saves from rescanning chunks that gained no ref blocks.
        cp->has_refs = false;
    }
    return scanned;
}

}  // namespace

// ---- Making a save level ------------------------------------------------------------------

namespace {

// Inner chunks need room for a chunk head and a little more.
constexpr long min_inner_chunk_space = 516;

// Gives back what alloc_save_space made before it failed, or an unused level.
void unsave_space(qm_ref_memory *mem, const qm_ref_memory *saved_state)
{
    // The inner chunks are released while mem still lists them, and then the old record is copied
    // back over mem. The saved state must therefore lie outside those chunks. The context count is
    // carried across as it is now instead of being taken from the copy.
    alloc_close_chunk(mem);
    for (chunk_t *cp = mem->cfirst, *next; cp != nullptr; cp = next) {
        next = cp->cnext;
        alloc_free_chunk(cp, mem);
    }
    const int contexts = mem->num_contexts;
    std::memcpy(static_cast<void *>(mem), saved_state, sizeof(qm_ref_memory));
    mem->num_contexts = contexts;
    alloc_open_chunk(mem);
}

}  // namespace

// Opens a new level in one allocator. The old record moves into the save, and the free middle of
// the older chunks is lent to the new level as inner chunks, so that objects of the two levels
// never share a chunk record. Null means that the allocator has been put back as it was.
alloc_save_t *alloc_save_space(qm_ref_memory *mem, qm_dual_memory_t *dmem, uint32_t sid)
{
    // Closing writes the working chunk back to its list entry; the copy below would otherwise hold
    // outdated allocation limits.
    alloc_close_chunk(mem);
    qm_memory_status_t status;
    qm_memory_status(mem, &status);
    // The record as it is now goes into the save; the allocator starts afresh.
    qm_ref_memory save_copy;
    qm_ref_memory *save_mem = &save_copy;
    std::memcpy(static_cast<void *>(save_mem), mem, sizeof(qm_ref_memory));
    ialloc_reset(mem);
    mem->pcc = nullptr;
    mem->cc = chunk_t{};
    mem->previous_status = status;
    // The limit counts what the new level allocates: what the outer levels
    // hold comes off it, so that the next collection still falls where the
    // pacing put it.
    ialloc_set_limit(mem);
    chunk_t *new_pcc = nullptr;
    for (chunk_t *cp = save_mem->clast; cp != nullptr; cp = cp->cprev) {
        // An inner chunk would span cbot to ctop. With cbot at 3000 and ctop at 3516 the free
        // space is 516 and the chunk is passed over; one byte more and it is used.
        if (cp->ctop - cp->cbot <= min_inner_chunk_space)
            continue;
        auto *inner = static_cast<chunk_t *>(qm_raw_alloc_struct_immovable(
            mem->non_gc_memory, &st_chunk, "alloc_save_space(inner)"));
        // Running out of chunk heads is not yet a failure: the level goes on with the inner chunks
        // made so far, and the allocation of the save record decides the outcome.
        if (inner == nullptr)
            break;
        alloc_init_chunk(inner, cp->cbot, cp->ctop, cp->sreloc != nullptr, cp);
        alloc_link_chunk(inner, mem);
        mem->allocated += sizeof(chunk_t);
        // Allocation continues in the same place as before, in the inner chunk of the formerly
        // current chunk. If that one was too full, new_pcc stays null and the level starts without
        // a current chunk.
        if (cp == save_mem->pcc)
            new_pcc = inner;
    }
    mem->pcc = new_pcc;
    alloc_open_chunk(mem);
    // The record is allocated after the inner chunks are opened, so it lies in the new level and
    // disappears with it. Restore must copy what it needs out of it before freeing the level.
    auto *save =
        static_cast<alloc_save_t *>(qm_alloc_struct(mem, &st_alloc_save, "alloc_save_space(save)"));
    if (save == nullptr) {
        unsave_space(mem, save_mem);
        return nullptr;
    }
    std::memcpy(static_cast<void *>(&save->state), save_mem, sizeof(qm_ref_memory));
    save->spaces = dmem->spaces;
    const name_table *nt = mem->lib_ctx != nullptr
                               ? static_cast<const name_table *>(mem->lib_ctx->qm_name_table)
                               : nullptr;
    // Names have to be restored with this level only if the name table allocates from this very
    // allocator.
    save->restore_names = nt != nullptr && names_memory(nt) == mem;
    save->is_current = dmem->current == mem;
    save->id = sid;
    save->client_data = nullptr;
    mem->saved = save;
    mem->streams = nullptr;
    mem->total_scanned = 0;
    mem->total_scanned_after_compacting = 0;
    // An id of 0 denotes an internal level, which is not counted in save_level. The state kept in
    // the record still has the older count, which is how the outermost save is recognised later.
    if (sid != 0)
        mem->save_level++;
    return save;
}

int alloc_save_state(qm_dual_memory_t *dmem, void *client_data, uint32_t *pid)
{
    qm_ref_memory *lmem = local_of(dmem);
    qm_ref_memory *gmem = global_of(dmem);
    // Two consecutive ids are taken, one per space: if the call returns 40, the local save is 40
    // and the global one 41.
    const uint32_t sid = uint32_t(qm_next_ids(lmem->stable_memory, 2));
    // Global VM gets a level just with the outermost local save, and not when it is the same
    // allocator as local VM or is shared by several contexts, since undoing it would then affect
    // the others.
    const bool global_too = lmem->save_level == 0 && gmem != lmem && gmem->num_contexts == 1;
    alloc_save_t *gsave = nullptr;
    if (global_too) {
        gsave = alloc_save_space(gmem, dmem, sid + 1);
        if (gsave == nullptr)
            qm_return_error(qm_error_VMerror);
    }
    alloc_save_t *lsave = alloc_save_space(lmem, dmem, sid);
    if (lsave == nullptr) {
        if (gsave != nullptr) {
            // The state is copied out first because gsave lies in the global level that
            // unsave_space is about to release.
            qm_ref_memory state;
            std::memcpy(static_cast<void *>(&state), &gsave->state, sizeof state);
            gmem->save_level--;
            unsave_space(gmem, &state);
        }
        qm_return_error(qm_error_VMerror);
    }
    if (gsave != nullptr) {
        // The duty to restore names passes to the local save, which is undone first. Clearing it
        // in the global save keeps the names from being processed a second time.
        lsave->restore_names = lsave->restore_names || gsave->restore_names;
        gsave->restore_names = false;
        gsave->client_data = nullptr;
    }
    lsave->id = sid;
    lsave->client_data = client_data;
    // Slots of the older level still carry l_new from their own time and would pass as already
    // recorded. Clearing the bit makes the first store of the new level save the old value. At
    // save_level 1 the older level is 0, where stores add no new bit, so the pass is not needed.
    if (lmem->save_level > 1) {
        int code = int(save_set_new(&lsave->state, false, true));
        if (code < 0)
            return code;
    }
    alloc_set_in_save(dmem);
    *pid = sid;
    return 0;
}

// ---- Finding saves -------------------------------------------------------------------------

alloc_save_t *alloc_save_current(const qm_dual_memory_t *dmem)
{
    // Levels with id 0 are internal and are passed over, so the result is the newest save that was
    // given an id.
    for (alloc_save_t *sp = local_of(dmem)->saved; sp != nullptr; sp = sp->state.saved)
        if (sp->id != 0)
            return sp;
    return nullptr;
}

uint32_t alloc_save_current_id(const qm_dual_memory_t *dmem)
{
    const alloc_save_t *sp = alloc_save_current(dmem);
    return sp != nullptr ? sp->id : 0;
}

alloc_save_t *alloc_find_save(const qm_dual_memory_t *dmem, uint32_t sid)
{
    // Several internal levels may share the id 0, so it identifies no save and is refused before
    // the search.
    if (sid == 0)
        return nullptr;
    for (alloc_save_t *sp = local_of(dmem)->saved; sp != nullptr; sp = sp->state.saved)
        if (sp->id == sid)
            return sp;
    return nullptr;
}

namespace {

bool in_level_chunks(const void *ptr, qm_ref_memory *level)
{
    chunk_locator_t loc = {level, nullptr};
    return chunk_locate_ptr(ptr, &loc);
}

}  // namespace

// Tells whether a pointer refers to storage that restoring the save would release. It searches the
// chunks of the current level and then those of the levels down to the one opened by the save;
// storage of older levels is not reported.
bool alloc_is_since_save(const void *vptr, const alloc_save_t *save)
{
    qm_ref_memory *lmem = save->spaces.memories.named.local;
    if (lmem->saved == nullptr)
        return true;
    // The current level, then every saved level newer than the save.
    qm_ref_memory *level = lmem;
    for (alloc_save_t *sp = lmem->saved;; sp = sp->state.saved) {
        if (in_level_chunks(vptr, level))
            return true;
        if (sp == save || sp == nullptr)
            break;
        // The state inside a save describes the level that was current before it. It is therefore
        // searched after moving past that save, and not at all once the target save has been
        // reached.
        level = &sp->state;
    }
    // Global VM is undone together with the outermost save alone, whose stored save_level is 0.
    // For an inner save a global pointer outlives the restore and gives false.
    qm_ref_memory *gmem = save->spaces.memories.named.global;
    if (save->state.save_level == 0 && gmem != lmem && gmem->num_contexts == 1 &&
        in_level_chunks(vptr, gmem))
        return true;
    return false;
}

bool alloc_name_index_is_since_save(const qm_memory_t *mem, unsigned nidx, const alloc_save_t *save)
{
    if (!save->restore_names)
        return false;
    const name_table *nt = static_cast<const name_table *>(mem->lib_ctx->qm_name_table);
    const name_string_t *pnstr = names_index_string(nt, nidx);
    // A foreign string, or a name without string bytes, has no storage here that a restore could
    // take away.
    if (pnstr->foreign() || pnstr->string_bytes == nullptr)
        return false;
    return alloc_is_since_save(pnstr->string_bytes, save);
}

bool alloc_name_is_since_save(const qm_memory_t *mem, const ref *pnref, const alloc_save_t *save)
{
    if (!save->restore_names)
        return false;
    const name_table *nt = static_cast<const name_table *>(mem->lib_ctx->qm_name_table);
    return alloc_name_index_is_since_save(mem, names_index(nt, pnref), save);
}

// ---- Restore ------------------------------------------------------------------------------

namespace {

// Runs the finalizer of every object of one level's chunks, freeing disabled.
void finalize_level(qm_ref_memory *mem, qm_ref_memory *level)
{
    // Finalizers may try to free objects, which would alter the chunks under the walk. The storage
    // goes in one piece later, so ignoring single frees meanwhile loses nothing.
    qm_enable_free(mem, false);
    for (chunk_t *cp = level->cfirst; cp != nullptr; cp = cp->cnext)
        for_chunk_objects(cp, [](obj_header_t *pre) {
            qm_memory_type_ptr_t t = pre->type;
            if (t != &st_free && t->finalize != nullptr)
                t->finalize(pre + 1);
        });
    qm_enable_free(mem, true);
}

// Undoes the newest level of one allocator.
void restore_space(qm_ref_memory *mem, qm_dual_memory_t *dmem)
{
    alloc_save_t *save = mem->saved;
    // Going from newest to oldest lets the oldest saved value win where a slot was recorded more
    // than once. Allocation records need no undoing because their blocks go with the level.
    for (alloc_change_t *cp = mem->changes; cp != nullptr; cp = cp->next) {
        if (cp->offset == AC_OFFSET_ALLOCATED || cp->where == nullptr)
            continue;
        if (contents_is_packed(cp))
            std::memcpy(cp->where, &cp->contents, sizeof(ref_packed));
        else
            ref_assign(reinterpret_cast<ref *>(cp->where), &cp->contents);
    }
    // The save record lives at this level: take what is needed first.
    const bool was_current = save->is_current;
    qm_ref_memory state;
    qm_ref_memory *copy = &state;
    std::memcpy(static_cast<void *>(copy), &save->state, sizeof(qm_ref_memory));
    qm_free_all(mem, FREE_ALL_DATA, "(free_all)");
    // What the allocator record holds for its clients outside VM stays as it
    // is now: the root list (roots come and go with C frames, whatever the
    // save level) and the names-array slot, which a collection inside the
    // level may have relocated.
    const int contexts = mem->num_contexts;
    qm_gc_root_t *const roots = mem->roots;
    const qm_ref_slot_t names_array = mem->names_array;
    // The old record comes back whole, with its chunks, free lists, changes and next older save;
    // fields that must keep their present value are put back right after it.
    std::memcpy(static_cast<void *>(mem), copy, sizeof(qm_ref_memory));
    mem->num_contexts = contexts;
    mem->roots = roots;
    mem->names_array = names_array;
    mem->others_free = ULONG_MAX;  // the older level's chunks are back
    alloc_open_chunk(mem);
    if (was_current) {
        dmem->current = mem;
        dmem->current_space = mem->space;
    }
}

// Releases what the level holds beyond its storage: fonts, then names.
int restore_resources(alloc_save_t *save, qm_ref_memory *mem)
{
    // Both steps consult the save record and objects of the level, so they must run before
    // restore_space releases that storage.
    int code = font_restore(mem, save);
    if (code < 0)
        return code;
    if (save->restore_names && mem->lib_ctx != nullptr && mem->lib_ctx->qm_name_table != nullptr)
        names_restore(static_cast<name_table *>(mem->lib_ctx->qm_name_table), save);
    return 0;
}

}  // namespace

// Undoes internal levels up to and including the first one with an id, or up to the target. It
// returns 1 once the target itself is undone and 0 if the caller has to call again: with saves 10
// and 20 open, restoring 10 takes two calls, returning 0 and then 1.
int alloc_restore_step_in(qm_dual_memory_t *dmem, alloc_save_t *save)
{
    qm_ref_memory *lmem = local_of(dmem);
    qm_ref_memory *gmem = global_of(dmem);
    if (lmem->saved == nullptr)
        qm_return_error(qm_error_invalidrestore);
    // 1. Finalize the levels to be undone: internal levels, then one with an id.
    alloc_close_chunk(lmem);
    {
        qm_ref_memory *level = lmem;
        // The level being finalized is the storage allocated after sp was made, so level trails
        // the chain by one step. The loop stops where the undoing loop below will stop.
        for (alloc_save_t *sp = lmem->saved; sp != nullptr; sp = sp->state.saved) {
            finalize_level(lmem, level);
            if (sp->id != 0 || sp == save) {
                // A stored save_level of 0 announces that the undoing will reach level 0 and take
                // global VM along, so its finalizers have to run now, while the local objects
                // still exist.
                if (sp->state.save_level == 0 && gmem != lmem && gmem->saved != nullptr) {
                    alloc_close_chunk(gmem);
                    finalize_level(gmem, gmem);
                    alloc_open_chunk(gmem);
                }
                break;
            }
            level = &sp->state;
        }
    }
    alloc_open_chunk(lmem);
    // Slots of dictionaries change back: name lookups are searched afresh,
    // and no value cell keeps a definition made inside a save.
    dstack_lookup_invalidate();
    if (lmem->lib_ctx != nullptr && lmem->lib_ctx->qm_name_table != nullptr)
        names_restore_cells(static_cast<name_table *>(lmem->lib_ctx->qm_name_table));
    // 2. Undo them in the same order.
    // The save record goes with its level: only its identity is kept.
    bool restored_target, internal;
    do {
        // The record vanishes inside restore_space, so the comparison with the target and the id
        // test are made beforehand and kept in the two flags.
        alloc_save_t *sprr = lmem->saved;
        restored_target = sprr == save;
        internal = sprr->id == 0;
        int code = restore_resources(sprr, lmem);
        if (code < 0)
            return code;
        restore_space(lmem, dmem);
    } while (internal && !restored_target && lmem->saved != nullptr);
    // 3.
    if (lmem->save_level == 0) {
        // Back at level 0 the companion global level is undone too, and the masks go back to their
        // state outside a save.
        if (gmem != lmem && gmem->saved != nullptr) {
            int code = restore_resources(gmem->saved, gmem);
            if (code < 0)
                return code;
            restore_space(gmem, dmem);
        }
        alloc_set_not_in_save(dmem);
    } else {
        alloc_close_chunk(lmem);
        // The older level is current again, so its own slots count as new once more. Without this
        // pass each of them would be recorded again at its next store, although its old value is
        // already covered.
        int code = int(save_set_new(lmem, true, false));
        alloc_open_chunk(lmem);
        if (code < 0)
            return code;
    }
    return restored_target ? 1 : 0;
}

// Ends the whole VM: it undoes the open saves, runs the remaining finalizers and then releases the
// spaces. An error along the way is remembered and returned, but the release still takes place.
int alloc_restore_all(qm_dual_memory_t *dmem)
{
    qm_ref_memory *lmem = local_of(dmem);
    qm_ref_memory *gmem = global_of(dmem);
    qm_ref_memory *smem = dmem->spaces.memories.named.system;
    int first_error = 0;
    while (lmem->save_level > 0 && lmem->saved != nullptr) {
        // The target is the newest save itself, so a call undoes a single level, and the loop goes
        // on until the count is down to 0.
        int code = alloc_restore_step_in(dmem, lmem->saved);
        if (code < 0) {
            first_error = code;
            break;
        }
    }
    auto finalize_all = [](qm_ref_memory *m) {
        if (m == nullptr)
            return;
        alloc_close_chunk(m);
        finalize_level(m, m);
        alloc_open_chunk(m);
    };
    auto stable_of = [](qm_ref_memory *m) {
        auto *s = static_cast<qm_ref_memory *>(m->stable_memory);
        return s != m ? s : nullptr;
    };
    // The finalizers of all these spaces run before the first release, because an object in one
    // space may refer to another. Global VM is left out while other contexts still use it.
    finalize_all(lmem);
    finalize_all(stable_of(lmem));
    const bool separate_global = gmem != lmem;
    if (separate_global && gmem->num_contexts <= 1) {
        finalize_all(gmem);
        finalize_all(stable_of(gmem));
    }
    finalize_all(smem);
    int code = font_restore(lmem, nullptr);
    if (code < 0 && first_error == 0)
        first_error = code;
    auto release = [](qm_ref_memory *m) {
        if (m != nullptr)
            qm_free_all(m, FREE_ALL_EVERYTHING, "alloc_restore_all");
    };
    // A stable companion is looked up through its owner, so it has to be released before the owner
    // is.
    release(stable_of(lmem));
    release(lmem);
    if (separate_global) {
        if (gmem->num_contexts <= 1) {
            release(stable_of(gmem));
            release(gmem);
        } else {
            // Shared global VM stays in place for the other contexts, and this one merely gives up
            // its place in the count.
            gmem->num_contexts--;
        }
    }
    release(smem);
    return first_error;
}

void alloc_end_local(qm_ref_memory *lmem)
{
    auto *stable = static_cast<qm_ref_memory *>(lmem->stable_memory);
    if (stable == lmem)
        stable = nullptr;
    // The chunks are closed so that the walk sees the newest objects, and they are not reopened
    // because both allocators are released right afterwards. Both are finalized before either is
    // freed.
    for (qm_ref_memory *m : {lmem, stable})
        if (m != nullptr) {
            alloc_close_chunk(m);
            finalize_level(m, m);
        }
    for (qm_ref_memory *m : {stable, lmem})
        if (m != nullptr)
            qm_free_all(m, FREE_ALL_EVERYTHING, "alloc_end_local");
}

// ---- Forget -------------------------------------------------------------------------------

namespace {

// Frees the level's change records, clearing the new bit of each recorded slot.
void forget_changes(qm_ref_memory *mem)
{
    for (alloc_change_t *cp = mem->changes, *next; cp != nullptr; cp = next) {
        next = cp->next;
        // Only full slots carry the new bit. Allocation records are skipped because their where
        // names a block and not a slot; the refs in such blocks are handled by save_set_new
        // beforehand.
        if (cp->offset != AC_OFFSET_ALLOCATED && cp->where != nullptr && !slot_is_packed(cp->where))
            r_clear_attrs(reinterpret_cast<ref *>(cp->where), l_new);
        qm_free_object(mem, cp, "forget_changes");
    }
    mem->changes = nullptr;
    mem->scan_limit = nullptr;
}

// Merges the newest level of an allocator into the one below.
void combine_space(qm_ref_memory *mem)
{
    alloc_save_t *saved = mem->saved;
    qm_ref_memory *omem = &saved->state;
    // The merge keeps the allocator record in place and folds the older state into it, so pointers
    // to mem stay valid while the level below disappears.
    alloc_close_chunk(mem);
    for (chunk_t *cp = mem->cfirst, *next; cp != nullptr; cp = next) {
        next = cp->cnext;
        chunk_t *outer = cp->outer;
        // A chunk without an outer one was obtained by the newer level itself; it just changes
        // lists.
        if (outer == nullptr) {
            alloc_link_chunk(cp, omem);
            continue;
        }
        // Fold the inner chunk back into its outer chunk.
        outer->inner_count--;
        // The inner objects may start a little above the point where the outer ones ended. A byte
        // object is made to fill the gap, so that a walk by object sizes gets across: with 48
        // bytes between and a header of 16, its size is 32.
        if (cp->cbase > outer->cbot) {
            auto *gap = reinterpret_cast<obj_header_t *>(outer->cbot);
            gap->flags = o_unmarked << 1;
            gap->size = uint32_t(cp->cbase - outer->cbot - sizeof(obj_header_t));
            gap->type = &st_bytes;
        }
        // The outer chunk takes over the inner limits and so covers the objects of both levels;
        // without them the next allocation would overwrite those of the newer one.
        outer->cbot = cp->cbot;
        outer->rcur = cp->rcur;
        outer->rtop = cp->rtop;
        outer->ctop = cp->ctop;
        outer->has_refs |= cp->has_refs;
        // The current chunk and the chunk of the cached free block may be the inner one, whose
        // head is freed next, so both are redirected first.
        if (mem->pcc == cp)
            mem->pcc = outer;
        if (mem->cfreed.cp == cp)
            mem->cfreed.cp = outer;
        qm_free_object(mem->non_gc_memory, cp, "combine_space(inner)");
        // This takes back the amount alloc_save_space added for the chunk head.
        mem->allocated -= sizeof(chunk_t);
    }
    // The older level's lists and figures.
    mem->cfirst = omem->cfirst;
    mem->clast = omem->clast;
    mem->ctree = omem->ctree;
    mem->saved = omem->saved;
    mem->scan_limit = omem->scan_limit;
    mem->total_scanned = omem->total_scanned;
    mem->total_scanned_after_compacting = omem->total_scanned_after_compacting;
    // The newer level counted from its own start, so the sums are added: 300 bytes on top of 1000
    // make 1300.
    mem->allocated += omem->allocated;
    mem->lost.objects += omem->lost.objects;
    mem->lost.refs += omem->lost.refs;
    mem->lost.strings += omem->lost.strings;
    mem->previous_status = omem->previous_status;
    for (int i = 0; i < num_freelists; ++i) {
        if (omem->freelists[i] == nullptr)
            continue;
        // The first word of a free block links to the next one. The older list is hung onto the
        // end of the newer, so no free block of either level is lost.
        byte **pfl = &mem->freelists[i];
        while (*pfl != nullptr)
            pfl = reinterpret_cast<byte **>(*pfl);
        *pfl = omem->freelists[i];
    }
    if (omem->largest_free_size > mem->largest_free_size)
        mem->largest_free_size = omem->largest_free_size;
    if (mem->pcc == nullptr)
        mem->pcc = omem->pcc;
    mem->others_free = ULONG_MAX;  // the older level's chunks join the list
    alloc_open_chunk(mem);
    // This comes last because omem points into the record. By now its chunk belongs to the merged
    // allocator, which can free it as an ordinary object.
    qm_free_object(mem, saved, "combine_space(saved)");
}

// Appends the older level's change records to the current list.
void append_older_changes(qm_ref_memory *mem)
{
    alloc_change_t *older = mem->saved->state.changes;
    if (older == nullptr)
        return;
    // Older records go behind the newer ones, which keeps the list newest first. A slot recorded
    // at both levels is then restored to the value from before the older one.
    alloc_change_t **pcp = &mem->changes;
    while (*pcp != nullptr)
        pcp = &(*pcp)->next;
    *pcp = older;
}

void forget_to_level0(qm_ref_memory *mem)
{
    // New bits first, while the allocation records still name their blocks.
    alloc_close_chunk(mem);
    // The bits go first because forget_changes frees the records through which the blocks are
    // found. At level 0 nothing can be undone, so no records need to survive the merge.
    save_set_new(mem, false, false);
    alloc_open_chunk(mem);
    forget_changes(mem);
    combine_space(mem);
}

}  // namespace

int alloc_forget_save_in(qm_dual_memory_t *dmem, alloc_save_t *save)
{
    qm_ref_memory *lmem = local_of(dmem);
    qm_ref_memory *gmem = global_of(dmem);
    if (save == nullptr)
        return 0;
    // Merges from the newest level down to the given save. Current values are kept, and what was
    // allocated since becomes part of the level below.
    for (;;) {
        alloc_save_t *sprr = lmem->saved;
        if (sprr == nullptr)
            break;
        const bool last = sprr == save;  // the record is freed by the merge
        // Internal levels were not counted when they were made, so they are not subtracted here.
        if (sprr->id != 0)
            lmem->save_level--;
        if (lmem->save_level > 0) {
            // The older level's records and blocks join the current level.
            long code = save_set_new(&sprr->state, true, false);
            if (code < 0)
                return int(code);
            // The older records are joined on before the merge, which frees the save record that
            // holds their list head.
            append_older_changes(lmem);
            combine_space(lmem);
        } else {
            forget_to_level0(lmem);
            // Global VM received its level with the outermost local save, so it gives it up at the
            // same moment. After that no level is left to record for, and the masks are switched
            // off.
            if (gmem != lmem && gmem->saved != nullptr) {
                gmem->save_level = gmem->save_level > 0 ? gmem->save_level - 1 : 0;
                forget_to_level0(gmem);
            }
            alloc_set_not_in_save(dmem);
            break;
        }
        if (last)
            break;
    }
    return 0;
}
