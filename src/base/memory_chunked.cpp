// The chunked allocator: chunk management, objects, strings, status and roots.
//
// Allocation works on `cc`, a working copy of the current chunk's record; the
// copy is written back (alloc_close_chunk) before anything walks the chunk list.
#include "base/memory_chunked.h"

#include "base/errors.h"

#include <climits>
#include <cstring>
#include <new>

namespace {

// Added to an object's rounded body size wherever space is reckoned. The body starts directly
// behind the header, so this is also the distance between the two addresses.
constexpr uint hdr_size = sizeof(obj_header_t);

// ALLOC_IMMOVABLE forces a chunk of its own at any size. ALLOC_DIRECT marks callers that did not
// come through alloc_fast: for them alloc_obj searches the large free list itself, while
// alloc_fast has already done so and passes 0.
enum : uint { ALLOC_IMMOVABLE = 1, ALLOC_DIRECT = 2 };

// When the current chunk is full, at most this many chunks are tried before a
// new one is taken, so that a slow-path allocation costs the same however
// many chunks there are; the current chunk moves along with the search, so
// later searches go on where this one stopped.
constexpr unsigned max_chunks_scanned = 16;

// Addresses of different blocks are compared as integers.
inline uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }
inline bool ptr_ge(const void *a, const void *b) { return addr(a) >= addr(b); }
inline bool ptr_lt(const void *a, const void *b) { return addr(a) < addr(b); }
// The range is half open: lo belongs to it and hi does not, so the end address of a chunk is not
// taken for part of it.
inline bool ptr_between(const void *p, const void *lo, const void *hi)
{
    return ptr_ge(p, lo) && ptr_lt(p, hi);
}

inline qm_ref_memory *ref_of(qm_memory_t *mem) { return static_cast<qm_ref_memory *>(mem); }

// The link of a free object is the first word of its body.
inline byte *&free_link(byte *body) { return *reinterpret_cast<byte **>(body); }

// The gap between the objects, which grow up from cbase, and the strings, which grow down from
// climit. For the current chunk pass the working copy: its record is out of date until
// alloc_close_chunk. The result is signed, so compare it with long values.
inline long free_area(const chunk_t *cp) { return long(cp->ctop - cp->cbot); }

// Steps over the header and the rounded body. This works only where headers follow each other
// without a gap from cbase to cbot, so whoever splits an object must write a header for the
// remainder, however small.
inline obj_header_t *next_obj(obj_header_t *pre)
{
    return reinterpret_cast<obj_header_t *>(reinterpret_cast<byte *>(pre + 1) +
                                            obj_size_round(pre->size));
}

// The mark shares the flags word with the alone bit, one position above it. A new object starts
// unmarked.
void set_header(obj_header_t *pre, bool alone, uint size, qm_memory_type_ptr_t type)
{
    pre->flags = (alone ? o_alone : 0) | (o_unmarked << 1);
    pre->size = size;
    pre->type = type;
}

// Raises the working copy's free-top hint when the free bytes lie in the current chunk.
void raise_int_freed_top(qm_ref_memory *mem, byte *bottom, byte *top)
{
    // int_freed_top records how high freed space reaches in the current chunk. free_unfinalized
    // compares it with the new cbot to learn whether a consolidation could lower cbot further, so
    // frees in other chunks must not touch it.
    if (mem->pcc != nullptr && ptr_between(bottom, mem->cc.cbase, mem->cc.cend) &&
        ptr_ge(bottom, mem->cc.int_freed_top))
        mem->cc.int_freed_top = top;
}

// The body must be large enough for a pointer, since its first word becomes the link. The header
// has to carry the true size, because later searches and the status count read it from there. The
// type is left to the caller.
void push_free(qm_ref_memory *mem, byte *body, uint size)
{
    int i = freelist_index(size);
    // largest_free_size is an upper bound, not an exact value: it rises here and falls only when a
    // complete search of the large list fails or the lists are reset.
    if (i == LARGE_FREELIST_INDEX && obj_size_round(size) > mem->largest_free_size)
        mem->largest_free_size = obj_size_round(size);
    free_link(body) = mem->freelists[i];
    mem->freelists[i] = body;
}

bool ptr_is_within_chunk(const void *p, const chunk_t *cp)
{
    return ptr_between(p, cp->cbase, cp->cend);
}

// Whether the object's chunk belongs to this allocator, through the hint first.
bool locate_freed(qm_ref_memory *mem, const void *p)
{
    // The locator keeps the chunk of the last hit, so a series of frees in one chunk does not
    // search the address index each time.
    mem->cfreed.memory = mem;
    if (mem->cfreed.cp != nullptr && ptr_is_within_chunk(p, mem->cfreed.cp))
        return true;
    return chunk_locate_ptr(p, &mem->cfreed);
}

// Cuts an object down to size; the excess becomes a free object (or lost space).
void trim_obj(qm_ref_memory *mem, byte *obj, uint size, chunk_t *cp)
{
    obj_header_t *pre = obj_header_of(obj);
    uint old_rounded = obj_size_round(pre->size);
    uint rounded = obj_size_round(size);
    // The new size is recorded even when the rounded size stays the same, because the header holds
    // the size requested and not the space occupied.
    pre->size = size;
    if (old_rounded == rounded)
        return;
    // An object alone in its chunk gives the excess back by lowering cbot, so no free object is
    // made. The bytes join the chunk's free area, where later objects or strings can use them.
    if (o_is_alone(pre)) {
        if (cp == nullptr) {
            mem->cfreed.memory = mem;
            if (chunk_locate_ptr(obj, &mem->cfreed))
                cp = mem->cfreed.cp;
        }
        if (cp != nullptr) {
            // For the current chunk the change must go into the working copy; written to the
            // record, it would be overwritten when the copy is stored back.
            chunk_t &view = cp == mem->pcc ? mem->cc : *cp;
            view.cbot = obj + rounded;
            // The current chunk needs no such note, since its free area is tested directly before
            // any search of the others.
            if (cp != mem->pcc)
                ialloc_note_free_area(mem, (unsigned long)free_area(&view));
            return;
        }
        pre->flags &= ~o_alone;  // its chunk is unknown: treat it as an ordinary object
    }
    uint excess = old_rounded - rounded;  // at least one header
    auto *excess_pre = reinterpret_cast<obj_header_t *>(obj + rounded);
    uint body_size = excess - hdr_size;
    // The remainder gets a header even when its body is too small for a list, or next_obj would
    // lose its way there. The type st_free lets a later consolidation absorb it.
    set_header(excess_pre, false, body_size, &st_free);
    byte *body = reinterpret_cast<byte *>(excess_pre + 1);
    if (body_size >= obj_align_mod) {
        push_free(mem, body, body_size);
        raise_int_freed_top(mem, reinterpret_cast<byte *>(excess_pre), body + body_size);
    } else {
        // The header is counted too, as none of these bytes can be found through a list.
        // remove_range_from_freelist takes them off the count when the range is reclaimed.
        mem->lost.objects += excess;
    }
}

// Best fit on the large free list, stopping at a block within an eighth of the request.
byte *large_freelist_alloc(qm_ref_memory *mem, uint size)
{
    uint aligned = obj_size_round(size);
    // No block on the list is larger than this bound, so a hopeless request is refused without
    // walking the list.
    if (aligned > mem->largest_free_size)
        return nullptr;
    // A block that is not an exact match must have room for the header of its remainder. Blocks
    // larger by less than that are passed over, which is what lets trim_obj rely on an excess of
    // at least one header.
    uint aligned_min = aligned + hdr_size;
    // With aligned_min at 800, an eighth is 100, so a block of up to 800 plus the rounded 100 ends
    // the search. Accepting a small surplus saves walking the rest of a long list.
    uint aligned_max = aligned_min + obj_size_round(aligned_min / 8);
    // ppfprev is the address of the link that leads to pfree. Saved together with best, it allows
    // the block to be unlinked at the end without a second walk.
    byte **ppfprev = &mem->freelists[LARGE_FREELIST_INDEX];
    byte **ppbest = nullptr;
    byte *best = nullptr;
    uint best_size = UINT_MAX;
    uint largest = 0;
    for (byte *pfree = *ppfprev; pfree != nullptr; ppfprev = &free_link(pfree), pfree = *ppfprev) {
        uint free_size = obj_size_round(obj_header_of(pfree)->size);
        // An exact match always ends the search, since it also lies below aligned_max. Other
        // blocks only replace a larger candidate.
        if (free_size == aligned || (free_size >= aligned_min && free_size < best_size)) {
            best = pfree;
            ppbest = ppfprev;
            best_size = free_size;
            if (best_size <= aligned_max)
                break;
        }
        if (free_size > largest)
            largest = free_size;
    }
    if (best == nullptr) {
        // The loop breaks only with a best block in hand, so here the whole list was seen and
        // largest is exact. Larger requests are then refused at once until a bigger block is
        // freed.
        mem->largest_free_size = largest;
        return nullptr;
    }
    *ppbest = free_link(best);
    // The part kept still carries the type it had on the free list; both callers set the new type
    // as soon as the block is returned.
    trim_obj(mem, best, size, nullptr);
    return best;
}

// Makes the next chunk of the list (the first after the last) current,
// noting the free area of the one left behind.
void step_to_next_chunk(qm_ref_memory *mem, unsigned long *most_free)
{
    // most_free gathers the largest free area seen on a search. The caller stores it in
    // others_free, but only after a full circle.
    if ((unsigned long)free_area(&mem->cc) > *most_free)
        *most_free = (unsigned long)free_area(&mem->cc);
    // The link is read from the working copy, which alloc_link_chunk and alloc_unlink_chunk keep
    // in step with the record. The copy must be closed before pcc changes, or the chunk left
    // behind would lose its new cbot and ctop.
    chunk_t *next = mem->cc.cnext;
    alloc_close_chunk(mem);
    mem->pcc = next != nullptr ? next : mem->cfirst;
    alloc_open_chunk(mem);
}

// The general object allocation: a chunk of its own, a large free block, or the
// end of some chunk's object area.
byte *alloc_obj(qm_ref_memory *mem, unsigned long lsize, qm_memory_type_ptr_t pstype, uint flags,
                client_name_t cname)
{
    (void)cname;
    // The array callers multiply in unsigned long, while the header stores a uint. A product that
    // does not fit is refused here instead of being cut short.
    if (lsize > UINT_MAX)
        return nullptr;
    obj_header_t *ptr;
    // An object with a chunk of its own never moves for the sake of its neighbours, and freeing it
    // can return the whole block at once.
    if (lsize >= mem->large_size || (flags & ALLOC_IMMOVABLE)) {
        unsigned long asize = ((lsize + obj_align_mask) & ~(unsigned long)obj_align_mask) +
                              hdr_size;
        if (asize + sizeof(chunk_head_t) > UINT_MAX)
            return nullptr;
        // The chunk is acquired without string tables and does not become current, so the search
        // position for small objects stays where it was.
        chunk_t *cp =
            alloc_acquire_chunk(mem, asize + sizeof(chunk_head_t), false, "large object chunk");
        if (cp == nullptr)
            return nullptr;
        ptr = reinterpret_cast<obj_header_t *>(cp->cbase);
        // The record is changed directly because this chunk has no working copy. The block was
        // sized for exactly this object, so its free area is now zero.
        cp->cbot += asize;
        ialloc_note_free_area(mem, (unsigned long)free_area(cp));
        set_header(ptr, true, uint(lsize), pstype);
        return reinterpret_cast<byte *>(ptr + 1);
    }
    uint size = uint(lsize);
    if (size > max_freelist_size && (flags & ALLOC_DIRECT)) {
        byte *obj = large_freelist_alloc(mem, size);
        if (obj != nullptr) {
            obj_header_of(obj)->type = pstype;
            return obj;
        }
    }
    uint asize = obj_size_round(size) + hdr_size;
    // The test asks for more than one spare header beyond the object. With a 16-byte header and an
    // asize of 48, a free area of 64 is refused and one of 65 is accepted.
    auto fits = [&](const chunk_t *cp) { return free_area(cp) > long(asize + hdr_size); };
    // There is no current chunk in a new allocator, or after the current one was unlinked. The
    // working copy then has cbot equal to ctop, so the fast path fails and control arrives here.
    if (mem->pcc == nullptr && mem->cfirst != nullptr) {
        mem->pcc = mem->cfirst;
        alloc_open_chunk(mem);
    }
    bool found = false;
    if (mem->pcc != nullptr) {
        found = fits(&mem->cc);
        // Cycling through the other chunks is worth it only when one may fit.
        if (!found && (mem->is_controlled || asize + hdr_size < mem->others_free)) {
            // Marks where the circle began. A list of one chunk steps back to itself, which ends
            // the loop after one round.
            chunk_t *cp_orig = mem->pcc;
            unsigned long most_free = 0;
            unsigned scanned = 0;
            do {
                if (fits(&mem->cc)) {
                    found = true;
                    break;
                }
                if (mem->is_controlled) {
                    // Consolidation may lower cbot by dropping free objects at the top of the
                    // chunk. It works on the working copy, and the next step writes the result
                    // back to the record.
                    consolidate_chunk_free(&mem->cc, mem);
                    if (fits(&mem->cc)) {
                        found = true;
                        break;
                    }
                } else if (++scanned >= max_chunks_scanned) {
                    break;  // an allocator that can take new chunks looks at a few only
                }
                step_to_next_chunk(mem, &most_free);
            } while (mem->pcc != cp_orig);
            // Only a full circle has seen all the chunks, so only then is most_free a valid bound.
            // After a search cut short the old value has to stand, as an unvisited chunk may have
            // more room.
            if (!found && mem->pcc == cp_orig)
                mem->others_free = most_free;
        }
    }
    // On success the new chunk is the current one, so the test looks at its free area and not at
    // that of the chunk before it.
    if (!found && alloc_add_chunk(mem, mem->chunk_size, "chunk") != nullptr)
        found = fits(&mem->cc);
    if (!found) {
        if (!mem->is_controlled)
            return nullptr;
        // A controlled allocator looks for a run of adjacent free objects.
        alloc_close_chunk(mem);
        // The walk takes cbot from the records, which is why the working copy is closed before it
        // and opened again on both ways out.
        for (chunk_t *cp = mem->cfirst; cp != nullptr; cp = cp->cnext) {
            obj_header_t *begin = nullptr;
            unsigned long run = 0;
            for (auto *pre = reinterpret_cast<obj_header_t *>(cp->cbase); ptr_lt(pre, cp->cbot);
                 pre = next_obj(pre)) {
                if (pre->type != &st_free) {
                    begin = nullptr;
                    run = 0;
                    continue;
                }
                if (begin == nullptr)
                    begin = pre;
                run += hdr_size + obj_size_round(pre->size);
                // One header more than asize is needed for the remainder that trim_obj splits off.
                // With 16-byte headers, two free bodies of 32 make a run of 96; a request of 64
                // has an asize of 80 and just fits, leaving 16 bytes for the remainder's header.
                if (run >= asize + hdr_size) {
                    byte *top = reinterpret_cast<byte *>(pre) + hdr_size +
                                obj_size_round(pre->size);
                    byte *bottom = reinterpret_cast<byte *>(begin);
                    // The pieces must leave their lists while their headers are intact, since the
                    // removal steps from header to header. Only afterwards may the first header be
                    // rewritten to cover the whole run.
                    remove_range_from_freelist(mem, bottom, top);
                    set_header(begin, false, uint(run - hdr_size), pstype);
                    // The working copy must be open again before the trim, because
                    // raise_int_freed_top compares the remainder with the current chunk's bounds
                    // there.
                    alloc_open_chunk(mem);
                    trim_obj(mem, reinterpret_cast<byte *>(begin + 1), size, cp);
                    begin->type = pstype;
                    return reinterpret_cast<byte *>(begin + 1);
                }
            }
        }
        alloc_open_chunk(mem);
        return nullptr;
    }
    // Objects are taken from the low end of the free area by raising cbot, strings from the high
    // end by lowering ctop. The chunk is full when the two come close.
    ptr = reinterpret_cast<obj_header_t *>(mem->cc.cbot);
    mem->cc.cbot += asize;
    set_header(ptr, false, size, pstype);
    return reinterpret_cast<byte *>(ptr + 1);
}

// The fast paths of object allocation: an exact free list or the current chunk's top.
byte *alloc_fast(qm_ref_memory *mem, unsigned long lsize, qm_memory_type_ptr_t pstype,
                 client_name_t cname)
{
    if (lsize <= max_freelist_size) {
        byte **pfl = &mem->freelists[freelist_index(uint(lsize))];
        if (*pfl != nullptr) {
            byte *obj = *pfl;
            *pfl = free_link(obj);
            obj_header_t *pre = obj_header_of(obj);
            // Only size and type are set. The flags were left unmarked when the block was freed or
            // split off.
            pre->size = uint(lsize);
            pre->type = pstype;
            return obj;
        }
    } else if (lsize <= UINT_MAX) {
        byte *obj = large_freelist_alloc(mem, uint(lsize));
        if (obj != nullptr) {
            obj_header_of(obj)->type = pstype;
            return obj;
        }
    }
    // The allowance covers the worst rounding, the object's header and one spare header, so
    // whatever passes here would also pass the test in alloc_obj. Without a current chunk the free
    // area is zero and the test fails.
    if (lsize < mem->large_size &&
        free_area(&mem->cc) > long(lsize + obj_align_mask + 2 * hdr_size)) {
        auto *pre = reinterpret_cast<obj_header_t *>(mem->cc.cbot);
        mem->cc.cbot += hdr_size + obj_size_round(uint(lsize));
        set_header(pre, false, uint(lsize), pstype);
        return reinterpret_cast<byte *>(pre + 1);
    }
    return alloc_obj(mem, lsize, pstype, 0, cname);
}

// Frees an object without finalizing it.
void free_unfinalized(qm_ref_memory *mem, byte *ptr)
{
    obj_header_t *pp = obj_header_of(ptr);
    uint rounded = obj_size_round(pp->size);
    // The topmost object of the current chunk is freed by lowering cbot and never enters a list.
    if (ptr + rounded == mem->cc.cbot && mem->pcc != nullptr) {
        mem->cc.cbot = reinterpret_cast<byte *>(pp);
        // Say A, B and C lie in this order. Freeing B sets the hint to the end of B, which is C's
        // header. Freeing C then lowers cbot to that same address, the test succeeds, and
        // consolidation takes B off its list and lowers cbot to B's header.
        if (ptr_ge(mem->cc.int_freed_top, pp))
            consolidate_chunk_free(&mem->cc, mem);
        return;
    }
    // The object is all its chunk holds, so the chunk goes as a whole. A controlled allocator
    // keeps its chunks. If the chunk cannot be located, the object is counted as lost further
    // down.
    if (o_is_alone(pp)) {
        chunk_locator_t cl = {mem, nullptr};
        if (chunk_locate_ptr(ptr, &cl)) {
            if (!mem->is_controlled)
                alloc_free_chunk(cl.cp, mem);
            return;
        }
    }
    // Both conditions protect the lists: the body must hold a link, and the memory must belong to
    // this allocator, or a later allocation would hand out foreign storage. They are tested before
    // anything is written to the body.
    if (rounded >= sizeof(byte *) && locate_freed(mem, ptr)) {
        push_free(mem, ptr, pp->size);
        raise_int_freed_top(mem, reinterpret_cast<byte *>(pp), ptr + rounded);
        pp->type = &st_free;
        o_set_unmarked(pp);
        return;
    }
    // An object of size zero has no body to put on a list, but marked free it can still be
    // absorbed when its surroundings are consolidated.
    if (pp->size == 0)
        pp->type = &st_free;
    mem->lost.objects += rounded + hdr_size;
}

// ---- The procedures of the table ----------------------------------------------

byte *i_alloc_bytes(qm_memory_t *mem, uint size, client_name_t cname)
{
    return alloc_fast(ref_of(mem), size, &st_bytes, cname);
}

// The immovable variants skip alloc_fast, since a block from a free list or from the shared top
// would not have a chunk of its own.
byte *i_alloc_bytes_immovable(qm_memory_t *mem, uint size, client_name_t cname)
{
    return alloc_obj(ref_of(mem), size, &st_bytes, ALLOC_IMMOVABLE | ALLOC_DIRECT, cname);
}

void *i_alloc_struct(qm_memory_t *mem, qm_memory_type_ptr_t pstype, client_name_t cname)
{
    return alloc_fast(ref_of(mem), pstype->ssize, pstype, cname);
}

void *i_alloc_struct_immovable(qm_memory_t *mem, qm_memory_type_ptr_t pstype, client_name_t cname)
{
    return alloc_obj(ref_of(mem), pstype->ssize, pstype, ALLOC_IMMOVABLE | ALLOC_DIRECT, cname);
}

// The product is formed in unsigned long and checked against UINT_MAX in alloc_obj. A small array
// does not look at the exact free lists; it is cut from a chunk's free area.
byte *i_alloc_byte_array(qm_memory_t *mem, uint num_elements, uint elt_size, client_name_t cname)
{
    return alloc_obj(ref_of(mem), (unsigned long)num_elements * elt_size, &st_bytes, ALLOC_DIRECT,
                     cname);
}

byte *i_alloc_byte_array_immovable(qm_memory_t *mem, uint num_elements, uint elt_size,
                                   client_name_t cname)
{
    return alloc_obj(ref_of(mem), (unsigned long)num_elements * elt_size, &st_bytes,
                     ALLOC_IMMOVABLE | ALLOC_DIRECT, cname);
}

void *i_alloc_struct_array(qm_memory_t *mem, uint num_elements, qm_memory_type_ptr_t pstype,
                           client_name_t cname)
{
    return alloc_obj(ref_of(mem), (unsigned long)num_elements * pstype->ssize, pstype, ALLOC_DIRECT,
                     cname);
}

void *i_alloc_struct_array_immovable(qm_memory_t *mem, uint num_elements,
                                     qm_memory_type_ptr_t pstype, client_name_t cname)
{
    return alloc_obj(ref_of(mem), (unsigned long)num_elements * pstype->ssize, pstype,
                     ALLOC_IMMOVABLE | ALLOC_DIRECT, cname);
}

void *i_resize_object(qm_memory_t *mem, void *obj, uint new_num_elements, client_name_t cname)
{
    qm_ref_memory *imem = ref_of(mem);
    obj_header_t *pp = obj_header_of(obj);
    qm_memory_type_ptr_t pstype = pp->type;
    uint old_size = pp->size;
    // The count is in elements of the object's own type: 10 elements of a 24-byte structure ask
    // for 240 bytes.
    unsigned long new_lsize = (unsigned long)new_num_elements * pstype->ssize;
    // The margin keeps the rounding below from wrapping past UINT_MAX to a tiny size.
    if (new_lsize > UINT_MAX - obj_align_mask)
        return nullptr;
    uint new_size = uint(new_lsize);
    uint old_rounded = obj_size_round(old_size);
    uint new_rounded = obj_size_round(new_size);
    byte *p = static_cast<byte *>(obj);
    if (old_rounded == new_rounded) {
        pp->size = new_size;
        return obj;
    }
    // The topmost object of the current chunk grows or shrinks where it is by moving cbot,
    // provided its new end does not pass the strings at ctop.
    if (p + old_rounded == imem->cc.cbot && imem->pcc != nullptr &&
        imem->cc.ctop - p >= long(new_rounded)) {
        imem->cc.cbot = p + new_rounded;
        pp->size = new_size;
        return obj;
    }
    // Shrinking in place needs room for the remainder's header. An object that shrinks by less
    // than that is moved like a growing one.
    if (new_rounded + hdr_size <= old_rounded) {
        trim_obj(imem, p, new_size, nullptr);
        return obj;
    }
    // On failure the old object is untouched and still belongs to the caller.
    void *new_obj = qm_alloc_struct_array(mem, new_num_elements, pstype, cname);
    if (new_obj == nullptr)
        return nullptr;
    // The smaller size governs the copy because a slight shrink also comes this way.
    std::memcpy(new_obj, obj, old_size < new_size ? old_size : new_size);
    // The contents live on in the new object: the old one is not finalized.
    free_unfinalized(imem, p);
    return new_obj;
}

void i_free_object(qm_memory_t *mem, void *ptr, client_name_t)
{
    if (ptr == nullptr)
        return;
    // The type is read and the finalizer run before the memory is released: freeing may overwrite
    // the first word of the body with a list link and the type with st_free.
    qm_memory_type_ptr_t pstype = obj_header_of(ptr)->type;
    if (pstype->finalize != nullptr)
        pstype->finalize(ptr);
    free_unfinalized(ref_of(mem), static_cast<byte *>(ptr));
}

qm_memory_t *i_stable(qm_memory_t *mem) { return mem->stable_memory; }

// Lost space plus the bodies of every object on the free lists.
unsigned long compute_free_objects(const qm_ref_memory *mem)
{
    unsigned long unused = mem->lost.objects;
    for (int i = 0; i < num_freelists; ++i)
        for (byte *p = mem->freelists[i]; p != nullptr; p = free_link(p))
            unused += obj_size_round(obj_header_of(p)->size);
    return unused;
}

void i_status(qm_memory_t *mem, qm_memory_status_t *pstat)
{
    qm_ref_memory *imem = ref_of(mem);
    // Brings the current chunk's record up to date, as the loop reads only records.
    alloc_close_chunk(imem);
    unsigned long unused = imem->lost.refs + imem->lost.strings;
    unsigned long inner = 0;
    for (const chunk_t *cp = imem->cfirst; cp != nullptr; cp = cp->cnext) {
        unused += (unsigned long)free_area(cp);
        // An inner chunk lies in the free area of its outer chunk, which is counted as unused in
        // full. Its bytes are added to the total here so that they do not vanish from the used
        // figure.
        if (cp->outer != nullptr)
            inner += (unsigned long)(cp->cend - reinterpret_cast<byte *>(cp->chead));
    }
    unused += compute_free_objects(imem);
    unsigned long total = imem->allocated + inner;
    // The difference is held at zero, since an unsigned subtraction would wrap. The figures of
    // previous_status are then added to both results.
    pstat->used = (total > unused ? total - unused : 0) + imem->previous_status.used;
    pstat->allocated = imem->allocated + imem->previous_status.allocated;
    pstat->is_thread_safe = false;
}

void i_free_all(qm_memory_t *mem, uint free_mask, client_name_t)
{
    qm_ref_memory *imem = ref_of(mem);
    alloc_close_chunk(imem);
    chunk_t *own = nullptr;
    if (free_mask & FREE_ALL_DATA) {
        // The previous link is read first because alloc_free_chunk frees the record that holds it.
        for (chunk_t *cp = imem->clast, *prev; cp != nullptr; cp = prev) {
            prev = cp->cprev;
            // ialloc_solo puts the allocator's record directly behind the first header of its
            // chunk, so this comparison recognises that chunk. It must be spared here, as the loop
            // and the reset after it still use the record.
            if (cp->cbase + hdr_size != reinterpret_cast<byte *>(imem))
                alloc_free_chunk(cp, imem);
        }
        // Nothing on the free lists survives its chunk.
        ialloc_reset_free(imem);
    }
    if (free_mask & FREE_ALL_ALLOCATOR) {
        for (chunk_t *cp = imem->cfirst; cp != nullptr; cp = cp->cnext)
            if (cp->cbase + hdr_size == reinterpret_cast<byte *>(imem))
                own = cp;
        if (own != nullptr) {
            // The record lives in this chunk: nothing of it may be touched after the block goes.
            qm_memory_t *parent = imem->non_gc_memory;
            // Taken out before the next line frees the chunk record that holds it. The data block
            // goes last because it contains the allocator itself.
            byte *cdata = reinterpret_cast<byte *>(own->chead);
            qm_free_object(parent, own, "alloc_free_chunk(chunk struct)");
            qm_free_object(parent, cdata, "alloc_free_chunk(data)");
        }
    }
}

void i_consolidate_free(qm_memory_t *mem) { ialloc_consolidate_free(ref_of(mem)); }

uint i_object_size(qm_memory_t *, const void *obj) { return obj_header_of(obj)->size; }

qm_memory_type_ptr_t i_object_type(const qm_memory_t *, const void *obj)
{
    return obj_header_of(obj)->type;
}

byte *i_alloc_string_immovable(qm_memory_t *mem, uint nbytes, client_name_t)
{
    qm_ref_memory *imem = ref_of(mem);
    unsigned long asize = string_chunk_space(nbytes) + sizeof(chunk_head_t);
    if (asize > UINT_MAX)
        return nullptr;
    chunk_t *cp = alloc_acquire_chunk(imem, asize, true, "large string chunk");
    if (cp == nullptr)
        return nullptr;
    // The string ends at climit, as the first string of a shared chunk does. The chunk is not
    // current, so its record is changed directly.
    cp->ctop = cp->climit - nbytes;
    ialloc_note_free_area(imem, (unsigned long)free_area(cp));
    return cp->ctop;
}

// Strings carry no header. The caller has to remember the length and pass it to i_resize_string
// and i_free_string.
byte *i_alloc_string(qm_memory_t *mem, uint nbytes, client_name_t cname)
{
    qm_ref_memory *imem = ref_of(mem);
    if (imem->pcc == nullptr && imem->cfirst != nullptr) {
        imem->pcc = imem->cfirst;
        alloc_open_chunk(imem);
    }
    // There are at most two rounds. The second starts only when a new current chunk has been found
    // large enough, so its first test succeeds.
    for (;;) {
        // The comparison is strict: with 100 bytes free, a string of 99 fits and one of 100 does
        // not. At least one byte stays between objects and strings.
        if (imem->pcc != nullptr && free_area(&imem->cc) > long(nbytes)) {
            imem->cc.ctop -= nbytes;
            return imem->cc.ctop;
        }
        // Cycling through the other chunks is worth it only when one may fit.
        if (imem->pcc != nullptr && nbytes < imem->others_free) {
            chunk_t *cp_orig = imem->pcc;
            unsigned long most_free = 0;
            unsigned scanned = 0;
            do {
                if (free_area(&imem->cc) > long(nbytes)) {
                    imem->cc.ctop -= nbytes;
                    return imem->cc.ctop;
                }
                if (++scanned >= max_chunks_scanned)
                    break;
                step_to_next_chunk(imem, &most_free);
            } while (imem->pcc != cp_orig);
            // As with objects, the bound is replaced only after a full circle, when every chunk
            // has been looked at.
            if (imem->pcc == cp_orig)
                imem->others_free = most_free;
        }
        if (nbytes > max_string_size)
            return nullptr;
        if (nbytes >= imem->large_size)
            return i_alloc_string_immovable(mem, nbytes, cname);
        if (alloc_add_chunk(imem, imem->chunk_size, "chunk") == nullptr)
            return nullptr;
        if (free_area(&imem->cc) <= long(nbytes))
            return nullptr;  // chunks too small for this string
    }
}

byte *i_resize_string(qm_memory_t *mem, byte *data, uint old_num, uint new_num, client_name_t cname)
{
    qm_ref_memory *imem = ref_of(mem);
    if (old_num == new_num)
        return data;
    // The string at ctop is the lowest one in the current chunk, so its start can move while its
    // end stays. From 10 to 14 bytes at address 1000, the result is 996: the old 10 bytes move
    // there and 1006 to 1009 are new. From 10 to 6 bytes the result is 1004. The caller must use
    // the returned address.
    if (imem->pcc != nullptr && data == imem->cc.ctop &&
        (new_num < old_num || free_area(&imem->cc) > long(new_num - old_num))) {
        byte *ptr = data + old_num - new_num;  // the end stays put
        // The old and new places overlap, so memcpy would not do.
        std::memmove(ptr, data, old_num < new_num ? old_num : new_num);
        imem->cc.ctop = ptr;
        return ptr;
    }
    if (new_num < old_num) {
        // Elsewhere a string shrinks without moving. The bytes cut off its end are only counted,
        // as there is no free list for strings here.
        imem->lost.strings += old_num - new_num;
        return data;
    }
    byte *ptr = qm_alloc_string(mem, new_num, cname);
    if (ptr == nullptr)
        return nullptr;
    std::memcpy(ptr, data, old_num);
    qm_free_string(mem, data, old_num, cname);
    return ptr;
}

void i_free_string(qm_memory_t *mem, byte *data, uint nbytes, client_name_t)
{
    qm_ref_memory *imem = ref_of(mem);
    if (data == nullptr)
        return;
    // Only the lowest string can be given back at once. If A is allocated and then B below it,
    // freeing B and then A returns both, while freeing A first leaves A's bytes lost.
    if (imem->pcc != nullptr && data == imem->cc.ctop)
        imem->cc.ctop += nbytes;
    else
        imem->lost.strings += nbytes;
}

int i_register_root(qm_memory_t *mem, qm_gc_root_t *rp, qm_ptr_type_t ptype, void **up,
                    client_name_t)
{
    qm_ref_memory *imem = ref_of(mem);
    bool owned = false;
    if (rp == nullptr) {
        rp = static_cast<qm_gc_root_t *>(
            qm_raw_alloc_struct_immovable(imem->non_gc_memory, &st_gc_root_t, "i_register_root"));
        if (rp == nullptr)
            qm_return_error(qm_error_VMerror);
        owned = true;
    }
    rp->ptype = ptype;
    // The address of the caller's pointer is stored, not its value, so the pointer variable must
    // stay in place until the root is unregistered.
    rp->p = up;
    // Remembers whether the record was allocated here, so that i_unregister_root does not free one
    // supplied by the caller.
    rp->free_on_unregister = owned;
    rp->next = imem->roots;
    imem->roots = rp;
    return 0;
}

void i_unregister_root(qm_memory_t *mem, qm_gc_root_t *rp, client_name_t)
{
    qm_ref_memory *imem = ref_of(mem);
    // Walking by the address of each link lets the first root and a later one be unlinked in the
    // same way. A root that is not on the list is ignored.
    for (qm_gc_root_t **rpp = &imem->roots; *rpp != nullptr; rpp = &(*rpp)->next) {
        if (*rpp == rp) {
            *rpp = rp->next;
            if (rp->free_on_unregister)
                qm_free_object(imem->non_gc_memory, rp, "i_unregister_root");
            return;
        }
    }
}

void i_enable_free(qm_memory_t *mem, bool enable)
{
    // The table is this allocator's own copy, so others are not affected. i_resize_object calls
    // free_unfinalized directly and therefore still releases the old object while freeing is
    // disabled.
    mem->procs.free_object = enable ? i_free_object : qm_ignore_free_object;
    mem->procs.free_string = enable ? i_free_string : qm_ignore_free_string;
}

// The descriptors' pointer enumeration: chunks enumerate their neighbours.
const qm_ptr_element_t chunk_ptrs[] = {
    {qm_ptr_kind_struct, offsetof(chunk_t, cprev)},
    {qm_ptr_kind_struct, offsetof(chunk_t, cnext)},
};
const qm_struct_ptr_table_t chunk_table = {2, 0, nullptr, chunk_ptrs};

// The allocator record enumerates its streams, change records, save chain and
// scan limit; the names-array slot is traced through the root its owner
// registers (a ref is not a pointer kind of this floor).
qm_ptr_type_t ref_memory_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                   enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    auto *m = static_cast<const qm_ref_memory *>(static_cast<const qm_memory_t *>(obj));
    // Each pointer enumerated here has its counterpart in ref_memory_reloc_ptrs. A field added to
    // one must be added to the other, or it would keep the old address after its object moves. The
    // null result for higher indexes ends the enumeration.
    switch (index) {
    case 0:
        pep->ptr = m->streams;
        break;
    case 1:
        pep->ptr = m->changes;
        break;
    case 2:
        pep->ptr = m->saved;
        break;
    case 3:
        pep->ptr = m->scan_limit;
        break;
    default:
        return nullptr;
    }
    return &ptr_struct_procs;
}

void ref_memory_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    auto *m = static_cast<qm_ref_memory *>(static_cast<qm_memory_t *>(obj));
    auto reloc = [gcst](void *p) { return gcst->procs->reloc_struct_ptr(p, gcst); };
    m->streams = static_cast<stream *>(reloc(m->streams));
    m->changes = static_cast<alloc_change_s *>(reloc(m->changes));
    m->scan_limit = static_cast<alloc_change_s *>(reloc(m->scan_limit));
    // The save chain itself is relocated by the collector later.
    m->reloc_saved = static_cast<alloc_save_s *>(reloc(m->saved));
}

// Allocates an object in a chunk of its own that is full and has no strings.
void *ialloc_solo(qm_memory_t *parent, qm_memory_type_ptr_t pstype, chunk_t **pcp)
{
    auto *cp = static_cast<chunk_t *>(
        qm_raw_alloc_struct_immovable(parent, &st_chunk, "ialloc_solo(chunk)"));
    // The size leaves no byte over: chunk head, one object header and the rounded object.
    uint csize = obj_size_round(pstype->ssize) + hdr_size + uint(sizeof(chunk_head_t));
    byte *cdata = qm_alloc_bytes_immovable(parent, csize, "ialloc_solo");
    // Both allocations are tried before either is tested, so one branch cleans up whichever of
    // them succeeded.
    if (cp == nullptr || cdata == nullptr) {
        qm_free_object(parent, cp, "ialloc_solo(allocation failure)");
        qm_free_object(parent, cdata, "ialloc_solo(allocation failure)");
        return nullptr;
    }
    auto *obj = reinterpret_cast<obj_header_t *>(cdata + sizeof(chunk_head_t));
    alloc_init_chunk(cp, cdata, cdata + csize, false, nullptr);
    // With cbot at ctop the chunk counts as full, so no search places anything beside the object,
    // while a walk from cbase to cbot still finds it.
    cp->cbot = cp->ctop;
    cp->cprev = cp->cnext = nullptr;
    set_header(obj, true, pstype->ssize, pstype);
    *pcp = cp;
    return obj + 1;
}

}  // namespace

const qm_memory_struct_type_t st_chunk = qm_st_basic(sizeof(chunk_t), "chunk_t", &chunk_table);
const qm_memory_struct_type_t st_ref_memory = {
    sizeof(qm_ref_memory), "qm_ref_memory",       nullptr, nullptr,
    ref_memory_enum_ptrs,  ref_memory_reloc_ptrs, nullptr, nullptr};

// The entries are positional and must keep the order of the members of qm_memory_procs.
// ialloc_alloc_state copies the table into each allocator, where i_enable_free and
// ialloc_add_chunk replace single entries.
const qm_memory_procs qm_ref_memory_procs = {
    i_alloc_bytes_immovable,
    i_resize_object,
    i_free_object,
    i_stable,
    i_status,
    i_free_all,
    i_consolidate_free,
    i_alloc_bytes,
    i_alloc_struct,
    i_alloc_struct_immovable,
    i_alloc_byte_array,
    i_alloc_byte_array_immovable,
    i_alloc_struct_array,
    i_alloc_struct_array_immovable,
    i_object_size,
    i_object_type,
    i_alloc_string,
    i_alloc_string_immovable,
    i_resize_string,
    i_free_string,
    i_register_root,
    i_unregister_root,
    i_enable_free,
};

// Removes every free object of [bottom, top) from the free lists.
void remove_range_from_freelist(qm_ref_memory *mem, void *bottom, void *top)
{
    // A first pass counts the objects of the range by list, so that each list is walked only until
    // its share has been found and lists without a share are skipped. The range must start at a
    // header and consist of free objects without a gap.
    int num_free[num_freelists] = {};
    int smallest = num_freelists, largest = -1;
    for (auto *pre = static_cast<obj_header_t *>(bottom); ptr_lt(pre, top); pre = next_obj(pre)) {
        if (obj_size_round(pre->size) < sizeof(byte *))
            continue;  // never on a list
        int i = freelist_index(pre->size);
        ++num_free[i];
        if (i < smallest)
            smallest = i;
        if (i > largest)
            largest = i;
    }
    unsigned long removed = 0;
    for (int i = smallest; i <= largest; ++i) {
        int count = num_free[i];
        for (byte **ppf = &mem->freelists[i]; count > 0 && *ppf != nullptr;) {
            byte *pf = *ppf;
            if (ptr_between(pf, bottom, top)) {
                *ppf = free_link(pf);
                removed += obj_size_round(obj_header_of(pf)->size);
                --count;
            } else {
                ppf = &free_link(pf);
            }
        }
    }
    unsigned long range = (unsigned long)(static_cast<byte *>(top) - static_cast<byte *>(bottom));
    // These are the bytes of the range that no list accounted for. They are no longer lost, and
    // the count stops at zero instead of wrapping.
    unsigned long drop = range - removed;
    mem->lost.objects = mem->lost.objects > drop ? mem->lost.objects - drop : 0;
}

void consolidate_chunk_free(chunk_t *cp, qm_ref_memory *mem)
{
    // Finds the run of free objects that reaches up to cbot and returns it to the chunk's free
    // area. Runs lower down stay on their lists. For the current chunk, pass the working copy or
    // close it first, since the walk depends on cbot.
    obj_header_t *begin_free = nullptr;
    cp->int_freed_top = cp->cbase;
    for (auto *pre = reinterpret_cast<obj_header_t *>(cp->cbase); ptr_lt(pre, cp->cbot);
         pre = next_obj(pre)) {
        if (pre->type == &st_free) {
            if (begin_free == nullptr)
                begin_free = pre;
        } else {
            // The run just ended lies below an object in use, so it stays. Its end becomes the
            // hint, and the last such run, the highest, wins.
            if (begin_free != nullptr)
                cp->int_freed_top = reinterpret_cast<byte *>(pre);
            begin_free = nullptr;
        }
    }
    if (begin_free != nullptr) {
        // The objects must leave the lists before cbot drops below them, or the same memory could
        // be handed out both from a list and from the chunk's top.
        remove_range_from_freelist(mem, begin_free, cp->cbot);
        cp->cbot = reinterpret_cast<byte *>(begin_free);
    }
}

// ---- Chunk management ------------------------------------------------------------

void alloc_init_free_strings(chunk_t *cp)
{
    // A null table means the chunk has no string tables. Otherwise there is one entry for each 256
    // bytes from chead to climit, rounded up: 1000 bytes need 4 entries.
    if (cp->sfree1 != nullptr)
        std::memset(cp->sfree1, 0,
                    size_t((cp->climit - reinterpret_cast<byte *>(cp->chead) + 255) / 256) *
                        sizeof(uint32_t));
    cp->sfree = 0;
}

void alloc_init_chunk(chunk_t *cp, byte *bot, byte *top, bool has_strings, chunk_t *outer)
{
    // Clearing the record also sets the table pointers, table size and inner count to zero, which
    // the branch without strings relies on.
    std::memset(static_cast<void *>(cp), 0, sizeof *cp);
    if (outer != nullptr)
        outer->inner_count++;
    cp->chead = reinterpret_cast<chunk_head_t *>(bot);
    std::memset(static_cast<void *>(cp->chead), 0, sizeof(chunk_head_t));
    byte *base = bot + sizeof(chunk_head_t);
    // The three addresses coincide in an empty chunk; ialloc_consolidate_free recognises an empty
    // object area by cbot being equal to cbase.
    cp->cbase = cp->int_freed_top = cp->cbot = base;
    cp->cend = top;
    cp->outer = outer;
    cp->sbase = base;
    // With strings, the block is laid out as data up to climit, then the mark table, then the
    // relocation table. A block too small for this simply goes without tables.
    if (has_strings && top - base >= long(string_tables_min_space)) {
        uint nquanta = string_space_quanta((unsigned long)(top - base));
        cp->climit = base + (unsigned long)nquanta * string_data_quantum;
        cp->smark = cp->climit;
        cp->smark_size = nquanta * string_quanta_mark_size;
        cp->sreloc = reinterpret_cast<uint32_t *>(cp->smark + cp->smark_size);
        // This table shares its storage with the relocation table, so writing one destroys the
        // contents of the other.
        cp->sfree1 = cp->sreloc;
    } else {
        cp->climit = top;
    }
    cp->ctop = cp->climit;
    alloc_init_free_strings(cp);
}

// ---- The address index ----------------------------------------------------------

namespace {

// The index is a treap: ordered by cbase, and by priority from parent to child. Deriving the
// priority from the record's address scatters it without any random state, which keeps the tree
// shallow in the usual case even when chunks arrive in address order.
uint32_t tree_priority(const chunk_t *cp)
{
    uint64_t h = uint64_t(addr(cp)) * 0x9e3779b97f4a7c15ULL;
    return uint32_t(h >> 32);
}

// Inserts cp below *root; keys (cbase) are distinct.
void tree_insert(chunk_t **root, chunk_t *cp)
{
    chunk_t *t = *root;
    if (t == nullptr) {
        *root = cp;
        return;
    }
    if (ptr_lt(cp->cbase, t->cbase)) {
        tree_insert(&t->tleft, cp);
        // The recursion may have put a node of higher priority below t. If t has 5 and its left
        // child 9, the child moves up and t becomes its right child. The child's former right
        // subtree holds keys between the two, so it goes to the left of t.
        if (t->tleft->tpriority > t->tpriority) {  // rotate right
            chunk_t *l = t->tleft;
            t->tleft = l->tright;
            l->tright = t;
            *root = l;
        }
    } else {
        tree_insert(&t->tright, cp);
        if (t->tright->tpriority > t->tpriority) {  // rotate left
            chunk_t *r = t->tright;
            t->tright = r->tleft;
            r->tleft = t;
            *root = r;
        }
    }
}

// Joins two treaps whose keys are all below, respectively above, each other.
chunk_t *tree_join(chunk_t *a, chunk_t *b)
{
    if (a == nullptr)
        return b;
    if (b == nullptr)
        return a;
    // The root with the higher priority stays on top, which keeps the heap order. The other tree
    // descends on the side facing it, which keeps the key order.
    if (a->tpriority > b->tpriority) {
        a->tright = tree_join(a->tright, b);
        return a;
    }
    b->tleft = tree_join(a, b->tleft);
    return b;
}

void tree_erase(chunk_t **root, const chunk_t *cp)
{
    // Descends by cbase until the link that leads to cp is found. If cp is not in the tree, the
    // walk ends at a null link and nothing changes.
    while (*root != nullptr && *root != cp)
        root = ptr_lt(cp->cbase, (*root)->cbase) ? &(*root)->tleft : &(*root)->tright;
    if (*root != nullptr)
        *root = tree_join(cp->tleft, cp->tright);
}

// The chunk with the highest base at or below p (above false), or the one
// with the lowest base above p (above true); NULL when there is none.
chunk_t *tree_neighbour(chunk_t *t, const void *p, bool above)
{
    chunk_t *best = nullptr;
    while (t != nullptr) {
        // With bases 100, 200 and 300 and p at 250, the result is 200 for below and 300 for above.
        // With p at 200 it is 200 and 300 as well, since an equal base counts as below.
        const bool p_below = ptr_lt(p, t->cbase);
        if (p_below == above)
            best = t;
        t = p_below ? t->tleft : t->tright;
    }
    return best;
}

}  // namespace

void alloc_link_chunk(chunk_t *cp, qm_ref_memory *mem)
{
    // Chunks of one list do not overlap: the first chunk whose string bottom
    // lies above the new base is the first one above it.
    chunk_t *icp;
    // A block above everything in the last chunk is appended without a search.
    if (mem->clast != nullptr && ptr_ge(cp->cbase, mem->clast->ctop))
        icp = nullptr;
    else
        icp = tree_neighbour(mem->ctree, cp->cbase, true);
    cp->tleft = cp->tright = nullptr;
    cp->tpriority = tree_priority(cp);
    tree_insert(&mem->ctree, cp);
    chunk_t *prev;
    cp->cnext = icp;
    if (icp == nullptr) {
        prev = mem->clast;
        mem->clast = cp;
    } else {
        prev = icp->cprev;
        icp->cprev = cp;
    }
    cp->cprev = prev;
    if (prev == nullptr)
        mem->cfirst = cp;
    else
        prev->cnext = cp;
    // Linking may have changed the neighbours in the current chunk's record. The working copy must
    // follow, or the next alloc_close_chunk would write the old links back and damage the list.
    if (mem->pcc != nullptr) {
        mem->cc.cnext = mem->pcc->cnext;
        mem->cc.cprev = mem->pcc->cprev;
    }
}

void alloc_unlink_chunk(chunk_t *cp, qm_ref_memory *mem)
{
    tree_erase(&mem->ctree, cp);
    if (cp->cprev == nullptr)
        mem->cfirst = cp->cnext;
    else
        cp->cprev->cnext = cp->cnext;
    if (cp->cnext == nullptr)
        mem->clast = cp->cprev;
    else
        cp->cnext->cprev = cp->cprev;
    if (mem->pcc != nullptr) {
        // The working copy is given up with its chunk. Its empty free area makes the fast paths
        // fail, and the next allocation picks a new current chunk.
        if (mem->pcc == cp) {
            mem->pcc = nullptr;
            mem->cc.cbot = mem->cc.ctop = nullptr;
        } else {
            mem->cc.cnext = mem->pcc->cnext;
            mem->cc.cprev = mem->pcc->cprev;
        }
    }
}

chunk_t *alloc_acquire_chunk(qm_ref_memory *mem, unsigned long csize, bool has_strings,
                             client_name_t cname)
{
    qm_memory_t *parent = mem->non_gc_memory;
    if (csize > UINT_MAX)
        return nullptr;
    auto *cp = static_cast<chunk_t *>(qm_raw_alloc_struct_immovable(parent, &st_chunk, cname));
    // The limit counts only while a signal address is set. At the limit there are two outcomes: if
    // it already equals max_vm the request is refused, otherwise a collection is signalled and the
    // chunk is taken all the same.
    if (mem->gc_status.psignal != nullptr && mem->allocated >= mem->limit) {
        mem->gc_status.requested += long(csize);
        if (mem->limit >= (unsigned long)mem->gc_status.max_vm) {
            qm_free_object(parent, cp, cname);
            return nullptr;
        }
        // Collection is requested, not run: the interpreter collects at its next tick.
        *mem->gc_status.psignal = mem->gc_status.signal_value;
    }
    byte *cdata = qm_alloc_bytes_immovable(parent, uint(csize), cname);
    if (cp == nullptr || cdata == nullptr) {
        qm_free_object(parent, cdata, cname);
        qm_free_object(parent, cp, cname);
        mem->gc_status.requested = long(csize);
        return nullptr;
    }
    alloc_init_chunk(cp, cdata, cdata + csize, has_strings, nullptr);
    alloc_link_chunk(cp, mem);
    // Block and record are counted together; alloc_free_chunk subtracts the same two amounts.
    mem->allocated += csize + sizeof(chunk_t);
    return cp;
}

chunk_t *alloc_add_chunk(qm_ref_memory *mem, unsigned long csize, client_name_t cname)
{
    chunk_t *cp = alloc_acquire_chunk(mem, csize, true, cname);
    if (cp != nullptr) {
        // The chunk that was current now becomes one of the others, so its free area has to be
        // noted for their bound.
        if (mem->pcc != nullptr)
            ialloc_note_free_area(mem, (unsigned long)free_area(&mem->cc));
        alloc_close_chunk(mem);
        // Must come after the close, which would otherwise store the old working copy in the new
        // chunk's record. If no chunk was acquired, the current one stays as it is.
        mem->pcc = cp;
        mem->cc = *cp;
    }
    return cp;
}

void alloc_free_chunk(chunk_t *cp, qm_ref_memory *mem)
{
    // Everything needed later is read out before the record is freed. The free lists are not
    // touched here, so callers must see to it that no block of this chunk remains on one.
    chunk_t *outer = cp->outer;
    byte *cdata = reinterpret_cast<byte *>(cp->chead);
    unsigned long csize = (unsigned long)(cp->cend - cdata);
    qm_memory_t *parent = mem->non_gc_memory;
    alloc_unlink_chunk(cp, mem);
    mem->allocated -= sizeof(chunk_t);
    // A hint left behind would make the next locate_freed read a freed record.
    if (mem->cfreed.cp == cp)
        mem->cfreed.cp = nullptr;
    if (outer == nullptr) {
        mem->allocated -= csize;
        qm_free_object(parent, cdata, "alloc_free_chunk(data)");
    } else {
        // An inner chunk's storage belongs to the outer one, so only its record is freed and its
        // size is not subtracted.
        outer->inner_count--;
    }
    qm_free_object(parent, cp, "alloc_free_chunk(chunk struct)");
}

bool chunk_locate_ptr(const void *p, chunk_locator_t *clp)
{
    chunk_t *cp = clp->cp;
    // The hint first, then the address index.
    if (cp == nullptr || !ptr_between(p, cp->cbase, cp->cend)) {
        // The nearest base at or below p names the only candidate. The check against its end
        // rejects addresses in the gaps between chunks.
        cp = tree_neighbour(clp->memory->ctree, p, false);
        if (cp == nullptr || ptr_ge(p, cp->cend))
            return false;
    }
    clp->cp = cp;
    if (cp->inner_count == 0)
        return true;
    // In a chunk with inner chunks, the free area belongs to them.
    const chunk_t *view = clp->memory->pcc == cp ? &clp->memory->cc : cp;
    // cbot and ctop come from the working copy when the chunk is current, since the record's
    // values may be old.
    return !ptr_between(p, view->cbot, view->ctop);
}

// ---- The allocator's life --------------------------------------------------------

void ialloc_reset_free(qm_ref_memory *mem)
{
    mem->lost.objects = mem->lost.refs = mem->lost.strings = 0;
    mem->cfreed.cp = nullptr;
    for (byte *&fl : mem->freelists)
        fl = nullptr;
    mem->largest_free_size = 0;
    // The largest value stands for an unknown bound: the next search does not skip the other
    // chunks and sets a true value once it completes a circle.
    mem->others_free = ULONG_MAX;
}

void ialloc_reset(qm_ref_memory *mem)
{
    // The list and the index are only dropped; no block goes back to the parent. A caller that
    // wants to keep a chunk must link it after this call, as ialloc_alloc_state does.
    mem->cfirst = mem->clast = nullptr;
    mem->ctree = nullptr;
    mem->cc.rcur = nullptr;
    mem->cc.rtop = nullptr;
    mem->cc.has_refs = false;
    mem->allocated = 0;
    mem->changes = nullptr;
    mem->scan_limit = nullptr;
    mem->total_scanned = 0;
    mem->total_scanned_after_compacting = 0;
    ialloc_reset_free(mem);
}

void ialloc_set_limit(qm_ref_memory *mem)
{
    unsigned long prev = mem->previous_status.allocated;
    // What previous_status already holds counts against max_vm. If nothing is left, the result is
    // zero instead of a wrapped difference.
    unsigned long max_allocated =
        mem->gc_status.max_vm > long(prev) ? (unsigned long)mem->gc_status.max_vm - prev : 0;
    // A collection costs about what it walks; waiting for twice that between
    // collections keeps their total work linear in the allocation and at
    // most half of it (the memory held stays within three times what is live).
    auto paced = [&](unsigned long minimum) {
        unsigned long twice = mem->gc_walked > ULONG_MAX / 2 ? ULONG_MAX : 2 * mem->gc_walked;
        unsigned long allowance = twice > minimum ? twice : minimum;
        unsigned long limit = mem->gc_allocated + allowance;
        // An unsigned sum smaller than one of its terms has wrapped, and then the limit is as good
        // as none.
        return limit < mem->gc_allocated ? ULONG_MAX : limit;
    };
    if (mem->gc_status.enabled) {
        unsigned long limit = paced((unsigned long)mem->gc_status.vm_threshold);
        // With gc_allocated at 10000000, gc_walked at 4000000 and a threshold of 5000000, the
        // allowance is 8000000 and the limit 18000000. A previous amount of 2000000 leaves
        // 16000000, unless max_allocated is lower.
        if (limit < prev)
            mem->limit = 0;
        else
            mem->limit = limit - prev < max_allocated ? limit - prev : max_allocated;
    } else {
        // With collection disabled there is still a limit, and alloc_acquire_chunk still signals
        // when it is reached. Only the minimum differs: it is fixed and does not follow
        // vm_threshold.
        unsigned long limit = paced(8000000UL);
        mem->limit = max_allocated < limit ? max_allocated : limit;
    }
}

qm_ref_memory *ialloc_alloc_state(qm_memory_t *parent, uint chunk_size)
{
    chunk_t *cp;
    void *obj = ialloc_solo(parent, &st_ref_memory, &cp);
    if (obj == nullptr)
        return nullptr;
    auto *imem = new (obj) qm_ref_memory();
    imem->stable_memory = imem;
    imem->procs = qm_ref_memory_procs;
    imem->lib_ctx = parent->lib_ctx;
    imem->non_gc_memory = parent;
    imem->chunk_size = chunk_size;
    // With a chunk_size of 65536 this gives 16385, so an object of 16384 bytes still shares a
    // chunk and the next larger one gets its own.
    imem->large_size = ((chunk_size / 4) & ~obj_align_mask) + 1;
    imem->is_controlled = false;
    imem->gc_status.vm_threshold = long(chunk_size) * 3;
    imem->gc_status.max_vm = LONG_MAX;
    imem->gc_status.psignal = nullptr;
    imem->gc_status.signal_value = 0;
    imem->gc_status.enabled = false;
    imem->gc_status.requested = 0;
    imem->gc_allocated = 0;
    imem->gc_walked = 0;
    imem->previous_status = {0, 0, false};
    ialloc_reset(imem);
    // Has to follow ialloc_reset, which clears the list and the index. The allocator's own chunk
    // is entered by hand and is not counted in allocated.
    imem->cfirst = imem->clast = cp;
    cp->tleft = cp->tright = nullptr;
    cp->tpriority = tree_priority(cp);
    imem->ctree = cp;
    ialloc_set_limit(imem);
    // An empty working copy sends the first allocation to alloc_obj, which opens the full chunk of
    // the record, finds no room there and adds a proper chunk.
    imem->cc.cbot = imem->cc.ctop = nullptr;
    imem->pcc = nullptr;
    imem->save_level = 0;
    imem->new_mask = 0;
    imem->test_mask = ~0u;
    imem->streams = nullptr;
    imem->names_array = {};
    imem->roots = nullptr;
    imem->num_contexts = 0;
    imem->saved = nullptr;
    return imem;
}

int ialloc_add_chunk(qm_ref_memory *mem, unsigned long space, client_name_t cname)
{
    // Allow exactly one chunk acquisition of this size.
    mem->is_controlled = false;
    // Raised from about a quarter of chunk_size, so that larger objects too are carved from the
    // shared chunk instead of asking for one each.
    mem->large_size = mem->chunk_size;
    // Lifted for the one acquisition below, which would otherwise be subject to the earlier limit
    // and maximum.
    mem->limit = ULONG_MAX;
    mem->gc_status.max_vm = LONG_MAX;
    chunk_t *cp = alloc_add_chunk(mem, space, cname);
    // From now on immovable allocations are ordinary ones.
    mem->procs.alloc_bytes_immovable = mem->procs.alloc_bytes;
    mem->procs.alloc_struct_immovable = mem->procs.alloc_struct;
    mem->procs.alloc_byte_array_immovable = mem->procs.alloc_byte_array;
    mem->procs.alloc_struct_array_immovable = mem->procs.alloc_struct_array;
    mem->procs.alloc_string_immovable = mem->procs.alloc_string;
    // Set whether or not the chunk was obtained. From here on chunks are not given back, searches
    // consolidate as they go, and alloc_obj also looks for runs of adjacent free objects.
    mem->is_controlled = true;
    mem->limit = 0;
    return cp != nullptr ? 0 : qm_error_here(qm_error_VMerror);
}

void ialloc_consolidate_free(qm_ref_memory *mem)
{
    // The loop works on the records, so the current chunk's must be up to date first; the working
    // copy is loaded again at the end.
    alloc_close_chunk(mem);
    mem->others_free = ULONG_MAX;
    for (chunk_t *cp = mem->clast, *prev; cp != nullptr; cp = prev) {
        prev = cp->cprev;
        consolidate_chunk_free(cp, mem);
        // A chunk is empty when it has neither objects nor strings. The chunk with the allocator's
        // own record holds a live object and so never qualifies.
        if (cp->cbot == cp->cbase && cp->ctop == cp->climit && !mem->is_controlled) {
            // The current chunk must be changed before this one is freed, so that the final open
            // reads a record that still exists.
            if (mem->pcc == cp) {
                chunk_t *p = cp->cprev, *n = cp->cnext;
                mem->pcc = n == nullptr                  ? p
                           : p == nullptr                ? n
                           : free_area(p) < free_area(n) ? p
                                                         : n;
            }
            alloc_free_chunk(cp, mem);
        }
    }
    alloc_open_chunk(mem);
}

void qm_memory_gc_status(const qm_ref_memory *mem, qm_memory_gc_status_t *pstat)
{
    *pstat = mem->gc_status;
}

void qm_memory_set_gc_status(qm_ref_memory *mem, const qm_memory_gc_status_t *pstat)
{
    mem->gc_status = *pstat;
    // The limit is derived from the threshold, the maximum and the enabled flag, so it has to be
    // worked out again after any change to them.
    ialloc_set_limit(mem);
}

void qm_memory_set_vm_threshold(qm_ref_memory *mem, long val)
{
    qm_memory_gc_status_t stat;
    // A new allocator is its own stable memory; the second half then repeats the same change
    // without further effect.
    auto *stable = static_cast<qm_ref_memory *>(mem->stable_memory);
    qm_memory_gc_status(mem, &stat);
    stat.vm_threshold = val;
    qm_memory_set_gc_status(mem, &stat);
    // Read afresh from the stable allocator, so that only the threshold changes there and its
    // other settings are not replaced by those of mem.
    qm_memory_gc_status(stable, &stat);
    stat.vm_threshold = val;
    qm_memory_set_gc_status(stable, &stat);
}

void qm_memory_set_vm_reclaim(qm_ref_memory *mem, bool enabled)
{
    qm_memory_gc_status_t stat;
    auto *stable = static_cast<qm_ref_memory *>(mem->stable_memory);
    qm_memory_gc_status(mem, &stat);
    // The flag decides which minimum ialloc_set_limit uses, so the new limit takes effect together
    // with it. The stable allocator gets the same setting below, with its other values kept.
    stat.enabled = enabled;
    qm_memory_set_gc_status(mem, &stat);
    qm_memory_gc_status(stable, &stat);
    stat.enabled = enabled;
    qm_memory_set_gc_status(stable, &stat);
}
