// The garbage collector: phases, marking, object relocation and compaction.
#include "psi/igc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/lib_ctx.h"
#include "psi/idict.h"
#include "psi/idstack.h"
#include "psi/igc_internal.h"
#include "psi/iname.h"
#include "psi/iopdef.h"
#include "psi/isave.h"

namespace {

const gc_procs_with_refs_t igc_procs = {
    {igc_reloc_struct_ptr, igc_reloc_string, igc_reloc_const_string, igc_unmark_struct,
     igc_mark_struct, igc_unmark_string, igc_mark_string},
    igc_reloc_param_string,
    igc_reloc_ref_ptr,
    igc_reloc_refs_impl,
};

// ---- Chunks and their ranges ------------------------------------------------------------

// Every chunk of an allocator and of its older save levels, in list order.
template <class F>
void for_each_level(qm_ref_memory *mem, F f)
{
    f(mem);
    for (alloc_save_t *sp = mem->saved; sp != nullptr; sp = sp->state.saved)
        f(&sp->state);
}

bool build_chunk_table(igc_state_t *st, qm_ref_memory *const *mems, unsigned nmems,
                       unsigned first_collected)
{
    unsigned n = 0;
    for (unsigned i = 0; i < nmems; ++i)
        for_each_level(mems[i], [&](qm_ref_memory *m) {
            for (chunk_t *cp = m->cfirst; cp != nullptr; cp = cp->cnext)
                ++n;
        });
    st->chunks = reinterpret_cast<gc_chunk_info *>(
        qm_alloc_byte_array(st->heap, n == 0 ? 1 : n, sizeof(gc_chunk_info), "gc chunk table"));
    st->ranges = reinterpret_cast<gc_chunk_range *>(qm_alloc_byte_array(
        st->heap, n == 0 ? 2 : 2 * n, sizeof(gc_chunk_range), "gc chunk ranges"));
    if (st->chunks == nullptr || st->ranges == nullptr)
        return false;
    unsigned k = 0;
    for (unsigned i = 0; i < nmems; ++i)
        for_each_level(mems[i], [&](qm_ref_memory *m) {
            for (chunk_t *cp = m->cfirst; cp != nullptr; cp = cp->cnext)
                st->chunks[k++] = {cp,    m,     mems[i], i >= first_collected, false,
                                   false, false, 0,       UINTPTR_MAX};
        });
    st->nchunks = k;
    unsigned r = 0;
    for (unsigned i = 0; i < k; ++i) {
        chunk_t *cp = st->chunks[i].cp;
        cp->gc_data = &st->chunks[i];
        if (cp->inner_count == 0) {
            st->ranges[r++] = {uaddr(cp->cbase), uaddr(cp->cend), cp};
        } else {
            // The free area of a host belongs to its inner chunks.
            st->ranges[r++] = {uaddr(cp->cbase), uaddr(cp->cbot), cp};
            st->ranges[r++] = {uaddr(cp->ctop), uaddr(cp->cend), cp};
        }
    }
    st->nranges = r;
    return gc_build_locator(st);
}

template <class F>
void for_collected_chunks(igc_state_t *st, F f)
{
    for (unsigned i = 0; i < st->nchunks; ++i)
        if (st->chunks[i].collected)
            f(st->chunks[i]);
}

template <class F>
void for_traced_chunks(igc_state_t *st, F f)
{
    for (unsigned i = 0; i < st->nchunks; ++i)
        if (!st->chunks[i].collected)
            f(st->chunks[i]);
}

template <class F>
void for_chunk_objects(chunk_t *cp, F f)
{
    auto *pre = reinterpret_cast<obj_header_t *>(cp->cbase);
    auto *end = reinterpret_cast<obj_header_t *>(cp->cbot);
    while (pre < end) {
        obj_header_t *next = obj_next(pre);
        f(pre);
        pre = next;
    }
}

// ---- The mark stack -------------------------------------------------------------------

constexpr unsigned ms_heap_entries = 5448;
constexpr unsigned ms_heap_min_entries = 85;
constexpr unsigned ms_chunk_min_entries = 50;

void init_segment(gc_mark_segment *seg, gc_mark_entry *entries, unsigned count, bool on_heap)
{
    seg->prev = seg->next = nullptr;
    seg->count = count;
    seg->on_heap = on_heap;
    seg->entries = entries;
    seg->saved_sp = entries;
    entries[0] = {nullptr, 0, false};  // the bottom sentinel
}

void append_segment(igc_state_t *st, gc_mark_segment *seg)
{
    gc_mark_segment *last = st->ms_last;
    last->next = seg;
    seg->prev = last;
    st->ms_last = seg;
}

// Chains in the free areas of chunks that host no inner chunks.
void add_chunk_segments(igc_state_t *st)
{
    const size_t need = sizeof(gc_mark_segment) + ms_chunk_min_entries * sizeof(gc_mark_entry);
    for (unsigned i = 0; i < st->nchunks; ++i) {
        chunk_t *cp = st->chunks[i].cp;
        if (cp->inner_count != 0)
            continue;
        const uintptr_t lo = (uaddr(cp->cbot) + alignof(gc_mark_segment) - 1) &
                             ~uintptr_t(alignof(gc_mark_segment) - 1);
        const uintptr_t hi = uaddr(cp->ctop);
        if (hi <= lo || hi - lo < need)
            continue;
        auto *seg = reinterpret_cast<gc_mark_segment *>(lo);
        auto *entries = reinterpret_cast<gc_mark_entry *>(seg + 1);
        const unsigned count =
            unsigned((hi - lo - sizeof(gc_mark_segment)) / sizeof(gc_mark_entry));
        init_segment(seg, entries, count, false);
        append_segment(st, seg);
    }
}

bool add_heap_segment(igc_state_t *st)
{
    if (!st->limits.use_heap)
        return false;
    for (unsigned count = ms_heap_entries; count >= ms_heap_min_entries; count /= 2) {
        byte *p = qm_alloc_bytes(st->heap,
                                 uint(sizeof(gc_mark_segment) + count * sizeof(gc_mark_entry)),
                                 "gc mark stack");
        if (p != nullptr) {
            auto *seg = reinterpret_cast<gc_mark_segment *>(p);
            init_segment(seg, reinterpret_cast<gc_mark_entry *>(seg + 1), count, true);
            append_segment(st, seg);
            return true;
        }
    }
    return false;
}

void free_heap_segments(igc_state_t *st)
{
    for (gc_mark_segment *seg = st->ms_first->next, *next; seg != nullptr; seg = next) {
        next = seg->next;
        if (seg->on_heap) {
            seg->prev->next = seg->next;
            if (seg->next != nullptr)
                seg->next->prev = seg->prev;
            else
                st->ms_last = seg->prev;
            qm_free_object(st->heap, seg, "gc mark stack");
        }
    }
}

[[noreturn]] void mark_stack_fatal(igc_state_t *st, const void *ptr)
{
    errprintf(st->heap, "mark stack overflowed while outside collectible space%s!\n",
              qm_debug_address(ptr).text);
    std::abort();
}

// Notes that the marking reached refs in the chunk.
inline void note_reached(chunk_t *cp)
{
    if (cp != nullptr && cp->gc_data != nullptr) {
        auto *ci = static_cast<gc_chunk_info *>(cp->gc_data);
        if (!ci->collected)
            ci->reached = true;
    }
}

// Notes refs the marking reaches: in an only-traced chunk they are
// remembered, so that their marks can be cleared afterwards.
void note_reached_refs(igc_state_t *st, const void *ptr, uint32_t count)
{
    chunk_t *cp = gc_locate(ptr, st);
    if (cp == nullptr || cp->gc_data == nullptr ||
        static_cast<gc_chunk_info *>(cp->gc_data)->collected)
        return;
    note_reached(cp);
    if (st->traced_lists_lost)
        return;
    try {
        st->traced_marked.push_back({static_cast<ref_packed *>(const_cast<void *>(ptr)), count});
    } catch (const std::bad_alloc &) {
        st->traced_lists_lost = true;
    }
}

// Widens the rescan range of the chunk that holds [lo, hi).
void widen_rescan(igc_state_t *st, const void *lo, const void *hi)
{
    chunk_t *cp = gc_locate(lo, st);
    if (cp == nullptr)
        mark_stack_fatal(st, lo);
    note_reached(cp);
    if (uaddr(lo) < uaddr(cp->rescan_bot))
        cp->rescan_bot = static_cast<byte *>(const_cast<void *>(lo));
    if (uaddr(hi) > uaddr(cp->rescan_top))
        cp->rescan_top = static_cast<byte *>(const_cast<void *>(hi));
    st->overflowed = true;
}

inline void mark_name_index(igc_state_t *st, unsigned index)
{
    if (st->ntable != nullptr && index != 0)
        names_mark_index(st->ntable, index);
}

// A refs entry that cannot be pushed: its elements are marked without being
// followed, and rescanning their block traces them later.
void overflow_refs(igc_state_t *st, const ref_packed *rp, uint32_t count)
{
    const ref_packed *p = rp;
    for (uint32_t i = 0; i < count; ++i) {
        if (r_is_packed(p) && r_packed_is_name(p))
            mark_name_index(st, packed_name_index(p));
        ptr_ref_mark_elt(const_cast<ref_packed *>(p));
        p = packed_next(p);
    }
    if (st->min_collect > avm_system)
        note_reached_refs(st, rp, count);
    widen_rescan(st, rp, p);
}

// A push that finds the current segment full: the next one, or overflow.
void ms_push_next_segment(igc_state_t *st, const void *ptr, uint32_t index, bool is_refs)
{
    gc_mark_segment *seg = st->ms_cur;
    if (seg->next == nullptr && !add_heap_segment(st)) {
        // Overflow: the object stays marked but untraced.
        if (is_refs) {
            overflow_refs(st, static_cast<const ref_packed *>(ptr), index);
        } else {
            const obj_header_t *pre = obj_header_of(ptr);
            widen_rescan(st, pre, obj_next(pre));
        }
        return;
    }
    seg->saved_sp = st->sp;
    seg = seg->next;
    st->ms_cur = seg;
    st->sp = seg->entries;
    *++st->sp = {ptr, index, is_refs};
}

inline void ms_push(igc_state_t *st, const void *ptr, uint32_t index, bool is_refs)
{
    // Refs get marked where they lie: a local collection notes the
    // only-traced chunks it marks refs in. Most refs lie in the collected
    // chunk last located, which is checked here without the call.
    if (is_refs && st->min_collect > avm_system &&
        !(gc_chunk_holds(st->cache, uaddr(ptr)) && st->cache->gc_data != nullptr &&
          gc_info(st->cache)->collected))
        note_reached_refs(st, ptr, index);
    if (st->sp + 1 >= st->ms_cur->entries + st->ms_cur->count) {
        ms_push_next_segment(st, ptr, index, is_refs);
        return;
    }
    *++st->sp = {ptr, index, is_refs};
}

void ms_pop(igc_state_t *st)
{
    --st->sp;
    if (st->sp == st->ms_cur->entries && st->ms_cur->prev != nullptr) {
        st->ms_cur = st->ms_cur->prev;
        st->sp = st->ms_cur->saved_sp;
    }
}

inline bool ms_empty(const igc_state_t *st)
{
    return st->sp == st->ms_cur->entries && st->ms_cur->prev == nullptr;
}

// ---- Marking --------------------------------------------------------------------------

// Follows one full ref that was just marked.
void trace_full_ref(igc_state_t *st, ref *pref)
{
    const unsigned type = r_type(pref);
    if (type == t_name) {
        if (st->ntable != nullptr)
            mark_name_index(st, names_index(st->ntable, pref));
        return;
    }
    if (r_space(pref) < st->min_collect)
        return;
    switch (type) {
    case t_dictionary:
        if (pref->value.pdict != nullptr)
            ms_push(st, pref->value.pdict, sizeof(dict) / sizeof(ref), true);
        break;
    case t_file:
    case t_struct:
    case t_astruct:
    case t_fontID:
    case t_device: {
        enum_ptr_t ep{pref->value.pstruct, 0};
        if (ptr_struct_procs.mark(&ep, st))
            ms_push(st, ep.ptr, 0, false);
        break;
    }
    case t_array:
    case t_mixedarray:
    case t_shortarray:
        if (r_size(pref) == 0) {
            pref->value.bits = 0;
            break;
        }
        ms_push(st, pref->value.packed, r_size(pref), true);
        break;
    case t_string:
        gc_string_mark(pref->value.bytes, r_size(pref), true, st);
        break;
    case t_oparray:
        if (pref->value.const_refs != nullptr)
            ms_push(st, pref->value.const_refs, 1, true);
        break;
    default:
        break;
    }
}

// Runs the mark stack empty; 1 when anything was newly marked.
int ms_run(igc_state_t *st)
{
    int result = 0;
    while (!ms_empty(st)) {
        gc_mark_entry *e = st->sp;
        if (e->is_refs) {
            // The elements of the range in order, without going back to the
            // stack for those that push nothing; one that pushes hands over
            // to the outer loop, which goes on with what it pushed (the
            // order is that of taking one element per turn).
            auto *rp = static_cast<ref_packed *>(const_cast<void *>(e->ptr));
            uint32_t left = e->index;
            bool popped = false;
            while (left != 0) {
                ref_packed *cur = rp;
                --left;
                rp = packed_next(cur);
                if (r_is_packed(cur)) {
                    if (!(*cur & lp_mark)) {
                        *cur = ref_packed(*cur | lp_mark);
                        result = 1;
                        if (r_packed_is_name(cur))
                            mark_name_index(st, packed_name_index(cur));
                    }
                    continue;
                }
                ref *pref = reinterpret_cast<ref *>(cur);
                if (pref->type_attrs & l_mark)
                    continue;
                r_set_attrs(pref, l_mark);
                result = 1;
                // What the tracing pushes goes above the rest of the range,
                // or in its place when nothing is left. Nothing reads the
                // entry meanwhile: the rest of the range is written back
                // only when the tracing pushed.
                if (left == 0) {
                    ms_pop(st);
                    popped = true;
                }
                const gc_mark_entry *const top = st->sp;
                trace_full_ref(st, pref);
                if (popped)
                    break;
                if (st->sp != top) {
                    e->index = left;
                    e->ptr = rp;
                    break;
                }
            }
            if (!popped && left == 0)
                ms_pop(st);
            continue;
        }
        const void *obj = e->ptr;
        const obj_header_t *pre = obj_header_of(obj);
        qm_memory_type_ptr_t t = pre->type;
        enum_ptr_t ep{nullptr, 0};
        qm_ptr_type_t kind =
            t->enum_ptrs != nullptr
                ? t->enum_ptrs(st->struct_memory, obj, pre->size, int(e->index), &ep, t, st)
                : nullptr;
        if (kind == nullptr) {
            ms_pop(st);
            continue;
        }
        ++e->index;
        if (kind == &ptr_struct_procs) {
            if (ptr_struct_procs.mark(&ep, st)) {
                result = 1;
                ms_push(st, ep.ptr, 0, false);
            }
        } else if (kind == &ptr_ref_procs) {
            if (ep.ptr != nullptr)
                ms_push(st, ep.ptr, 1, true);
        } else if (kind->mark(&ep, st)) {
            result = 1;
        }
    }
    return result;
}

// Marks everything reachable from one root pointer of the given kind.
int gc_trace_from(igc_state_t *st, qm_ptr_type_t ptype, const void *ptr)
{
    if (ptr == nullptr)
        return 0;
    int result = 0;
    if (ptype == &ptr_ref_procs) {
        ms_push(st, ptr, 1, true);
    } else if (ptype == &ptr_struct_procs) {
        enum_ptr_t ep{ptr, 0};
        if (ptr_struct_procs.mark(&ep, st))
            result = 1;
        // Only objects of VM have a descriptor the collector can read.
        if (gc_locate(ptr, st) == nullptr)
            return result;
        ms_push(st, ptr, 0, false);
    } else {
        enum_ptr_t ep{ptr, 0};
        return ptype->mark(&ep, st) ? 1 : 0;
    }
    return ms_run(st) | result;
}

// A type with no pointers and no marks of its own (qm_st_simple): the
// collector has nothing to do in its objects but set their header marks.
inline bool type_is_pointer_free(qm_memory_type_ptr_t t)
{
    return t->clear_marks == nullptr && t->shared == nullptr &&
           (t->enum_ptrs == nullptr || t->enum_ptrs == qm_no_struct_enum_ptrs) &&
           (t->reloc_ptrs == nullptr || t->reloc_ptrs == qm_no_struct_reloc_ptrs);
}

// The refs of an only-traced ref block that belong to a collected space:
// each is noted for relocation and traced. Everything else in the block is
// skipped, since most blocks hold none.
bool trace_block_collected_refs(igc_state_t *st, obj_header_t *pre)
{
    auto *rp = reinterpret_cast<ref_packed *>(pre + 1);
    auto *end = reinterpret_cast<ref_packed *>(reinterpret_cast<byte *>(pre + 1) + pre->size);
    const unsigned min_collect = st->min_collect;
    if ((min_collect == avm_local || min_collect == avm_global) &&
        !block_may_hold_collected_refs(pre, min_collect))
        return false;
    bool reached = false;
    while (rp < end) {
        const ref_packed head = *rp;
        if (head >= packed_min_packed) {
            rp += packed_group;
            continue;
        }
        if ((head & avm_mask) >= min_collect) {
            ref *pref = reinterpret_cast<ref *>(rp);
            reached = true;
            if (!st->traced_lists_lost) {
                try {
                    st->traced_collected.push_back(pref);
                } catch (const std::bad_alloc &) {
                    st->traced_lists_lost = true;
                }
            }
            r_clear_attrs(pref, l_mark);
            gc_trace_from(st, &ptr_ref_procs, pref);
        }
        rp += packed_per_ref;
    }
    return reached;
}

// Traces the objects of a chunk as roots. For an only-traced chunk (all
// set): every full ref of a collected space in its ref blocks and every
// other object. For a rescan: the objects overlapping [lo, hi) that were
// reached, ref blocks element by element.
void trace_chunk_objects(igc_state_t *st, chunk_t *cp, bool all, const byte *lo, const byte *hi)
{
    bool dirty = false, reached = false;
    for_chunk_objects(cp, [&](obj_header_t *pre) {
        // The walk of an only-traced chunk is also where its objects become
        // untraced (one pass over the headers instead of two). The marking
        // never marks an object outside the collected spaces, so nothing
        // reached from an earlier chunk has changed one of them.
        if (all)
            o_set_mark_field(pre, o_untraced);
        if (all && pre->type == &st_refs) {
            if (trace_block_collected_refs(st, pre))
                reached = true;
            return;
        }
        const byte *start = reinterpret_cast<const byte *>(pre);
        const byte *body = reinterpret_cast<const byte *>(pre + 1);
        if (!all && (body + pre->size <= lo || start >= hi))
            return;
        if (pre->type == &st_free)
            return;
        if (pre->type == &st_refs) {
            // A rescan (only-traced blocks took the branch above): the
            // elements marked as reached.
            auto *rp = reinterpret_cast<ref_packed *>(pre + 1);
            auto *end =
                reinterpret_cast<ref_packed *>(reinterpret_cast<byte *>(pre + 1) + pre->size);
            while (rp < end) {
                if (r_is_packed(rp)) {
                    for (unsigned i = 0; i < packed_group && rp + i < end; ++i)
                        if (rp[i] & lp_mark) {
                            rp[i] = ref_packed(rp[i] & ~lp_mark);
                            gc_trace_from(st, &ptr_ref_procs, rp + i);
                        }
                    rp += packed_group;
                    continue;
                }
                ref *pref = reinterpret_cast<ref *>(rp);
                if ((pref->type_attrs & l_mark) != 0) {
                    reached = true;
                    r_clear_attrs(pref, l_mark);
                    gc_trace_from(st, &ptr_ref_procs, pref);
                }
                rp += packed_per_ref;
            }
            return;
        }
        if (!all && o_is_unmarked(pre))
            return;
        dirty = true;
        if (pre->type->clear_marks != nullptr)
            pre->type->clear_marks(st->struct_memory, pre + 1, pre->size, pre->type);
        if (all) {
            // Nothing to follow, clear or relocate later (most are byte
            // blocks): the walk has made it untraced, which is all it needs.
            if (type_is_pointer_free(pre->type))
                return;
            if ((pre->type->clear_marks != nullptr || pre->type->reloc_ptrs != nullptr) &&
                !st->traced_lists_lost) {
                try {
                    st->traced_objects.push_back(pre);
                } catch (const std::bad_alloc &) {
                    st->traced_lists_lost = true;
                }
            }
            // Only-traced objects stay untraced; their pointers are followed.
            ms_push(st, pre + 1, 0, false);
            ms_run(st);
        } else {
            // An object of a space not collected stays untraced: unmarked,
            // a second rescan of its range would skip it and leave what its
            // overflowed refs reach unmarked.
            if (!o_is_untraced(pre))
                o_set_unmarked(pre);
            gc_trace_from(st, &ptr_struct_procs, pre + 1);
        }
    });
    if (cp->gc_data != nullptr && !static_cast<gc_chunk_info *>(cp->gc_data)->collected) {
        auto *ci = static_cast<gc_chunk_info *>(cp->gc_data);
        ci->dirty = ci->dirty || dirty;
        ci->reached = ci->reached || reached;
    }
}

void rescan_all(igc_state_t *st)
{
    while (st->overflowed) {
        st->overflowed = false;
        for (unsigned i = 0; i < st->nchunks; ++i) {
            chunk_t *cp = st->chunks[i].cp;
            if (uaddr(cp->rescan_bot) >= uaddr(cp->rescan_top))
                continue;
            const byte *lo = cp->rescan_bot, *hi = cp->rescan_top;
            cp->rescan_bot = cp->cend;
            cp->rescan_top = cp->cbase;
            trace_chunk_objects(st, cp, false, lo, hi);
        }
    }
}

// ---- Relocation and compaction -----------------------------------------------------------

inline bool obj_is_free_after_reloc(const chunk_t *cp, const obj_header_t *pre)
{
    return o_mark_field(pre) == o_back_to(pre, cp->chead);
}

void gc_init_reloc(chunk_t *cp)
{
    chunk_head_t *chead = cp->chead;
    chead->dest = cp->cbase;
    o_set_mark_field(&chead->free, o_back_to(&chead->free, chead));
    chead->free.size = sizeof(obj_header_t);
    o_set_freed_total(&chead->free, 0);
}

// Computes every object's relocation; frees objects are finalized here.
// Notes where the chunk's unmoved objects end: at the first object that is
// freed or loses elements.
void gc_objects_set_reloc(gc_chunk_info &ci)
{
    chunk_t *cp = ci.cp;
    gc_init_reloc(cp);
    const obj_header_t *pfree = &cp->chead->free;
    uintptr_t freed = 0;
    uintptr_t still = 0;
    bool moving = false;
    for_chunk_objects(cp, [&](obj_header_t *pre) {
        qm_memory_type_ptr_t t = pre->type;
        bool is_free;
        bool whole = true;
        if (t != &st_free && t->shared != nullptr)
            is_free = !t->shared->set_reloc(pre, uint32_t(freed), pre->size, &whole);
        else
            is_free = o_is_unmarked(pre) || t == &st_free;
        if ((is_free || !whole) && !moving) {
            moving = true;
            still = uaddr(pre);
        }
        if (is_free) {
            freed += sizeof(obj_header_t) + obj_size_round(pre->size);
            if (t != &st_free && t->finalize != nullptr)
                t->finalize(pre + 1);
            o_set_mark_field(pre, o_back_to(pre, cp->chead));
            o_set_freed_total(pre, freed);
            pfree = pre;
        } else {
            o_set_mark_field(pre, o_back_to(pre, pfree));
        }
    });
    ci.objects_still = moving ? still : uaddr(cp->cbot);
}

// Relocates the pointers of a chunk's objects; ref blocks of an only-traced
// chunk only when asked (with_refs).
void gc_do_reloc(igc_state_t *st, chunk_t *cp, bool collected, bool with_refs = true)
{
    for_chunk_objects(cp, [&](obj_header_t *pre) {
        if (collected ? obj_is_free_after_reloc(cp, pre) : pre->type == &st_free)
            return;
        if (!with_refs && pre->type == &st_refs)
            return;
        qm_memory_type_ptr_t t = pre->type;
        if (t->reloc_ptrs != nullptr)
            t->reloc_ptrs(pre + 1, pre->size, t, st);
    });
}

void gc_objects_compact(igc_state_t *st, chunk_t *cp)
{
    byte *dest = cp->cbase;
    for_chunk_objects(cp, [&](obj_header_t *pre) {
        if (obj_is_free_after_reloc(cp, pre))
            return;
        const uint size = pre->size;
        const uint total = uint(sizeof(obj_header_t)) + obj_size_round(size);
        qm_memory_type_ptr_t t = pre->type;
        auto *dpre = reinterpret_cast<obj_header_t *>(dest);
        if (t->shared != nullptr)
            t->shared->compact(st->struct_memory, pre, dpre, size);
        else if (dpre != pre)
            std::memmove(static_cast<void *>(dpre), pre, total);
        o_set_unmarked(dpre);
        dest += total;
    });
    cp->cbot = dest;
    cp->int_freed_top = cp->cbase;
    cp->rcur = nullptr;
    cp->rtop = nullptr;
}

// Objects of an only-traced chunk: marks cleared and relocation 0; ref
// blocks only when asked (with_refs).
void gc_objects_clear_reloc(igc_state_t *st, chunk_t *cp, bool with_refs)
{
    for_chunk_objects(cp, [&](obj_header_t *pre) {
        if (pre->type == &st_free || (!with_refs && pre->type == &st_refs))
            return;
        if (pre->type->clear_marks != nullptr)
            pre->type->clear_marks(st->struct_memory, pre + 1, pre->size, pre->type);
        if (pre->type->shared != nullptr)
            pre->type->shared->clear_reloc(pre, pre->size);
        o_set_mark_field(pre, o_untraced);
    });
}

// Unmarks every object of a collected chunk. Its string marks are cleared
// when the marking first reaches one of its strings (gc_string_mark).
void gc_objects_clear_marks(igc_state_t *st, chunk_t *cp)
{
    for_chunk_objects(cp, [&](obj_header_t *pre) {
        o_set_unmarked(pre);
        if (pre->type != &st_free && pre->type->clear_marks != nullptr)
            pre->type->clear_marks(st->struct_memory, pre + 1, pre->size, pre->type);
    });
}

// Marks what the name table keeps: the characters of every marked name (or
// of every name, when names are not being swept) and both sub-tables of
// every sub-table that holds one.
void mark_names(igc_state_t *st, bool all)
{
    name_table *nt = st->ntable;
    enum_ptr_t ep{nt, 0};
    ptr_struct_procs.mark(&ep, st);
    // The collected chunk whose string marks the last name's characters
    // set (its mark table is in use): the next name's characters mostly lie
    // in it too and are marked there directly.
    chunk_t *last = nullptr;
    for (unsigned si = 0; si < nt->sub_count; ++si) {
        name_string_sub_table_t *ssub = nt->sub[si].strings;
        if (ssub == nullptr)
            continue;
        bool any = false;
        for (name_string_t &ns : ssub->strings) {
            if (ns.string_bytes == nullptr || !(all || ns.mark()))
                continue;
            any = true;
            if (ns.foreign())
                continue;
            const byte *p = ns.string_bytes;
            const uint n = ns.size();
            if (last != nullptr && n != 0 && gc_chunk_holds(last, uaddr(p)) && p >= last->sbase &&
                uintptr_t(last->climit - p) >= n) {
                gc_mark_string(p, n, true, last);
                continue;
            }
            gc_string_mark(p, n, true, st);
            chunk_t *cp = st->cache;
            last = gc_chunk_holds(cp, uaddr(p)) && cp->gc_data != nullptr &&
                           gc_info(cp)->collected && cp->smark != nullptr &&
                           gc_info(cp)->strings_marked
                       ? cp
                       : nullptr;
        }
        if (any || si == 0) {
            enum_ptr_t a{nt->sub[si].names, 0}, b{ssub, 0};
            ptr_struct_procs.mark(&a, st);
            ptr_struct_procs.mark(&b, st);
        }
    }
}

// The status of one level, from its own record (the working copy of a saved
// level is stale, so nothing is closed).
void level_status(const qm_ref_memory *m, qm_memory_status_t *pstat)
{
    unsigned long unused = m->lost.refs + m->lost.strings + m->lost.objects;
    unsigned long inner = 0;
    for (const chunk_t *cp = m->cfirst; cp != nullptr; cp = cp->cnext) {
        const chunk_t *view = cp == m->pcc ? &m->cc : cp;
        unused += (unsigned long)(view->ctop - view->cbot);
        if (cp->outer != nullptr)
            inner += (unsigned long)(cp->cend - reinterpret_cast<byte *>(cp->chead));
    }
    const unsigned long total = m->allocated + inner;
    pstat->used = (total > unused ? total - unused : 0) + m->previous_status.used;
    pstat->allocated = m->allocated + m->previous_status.allocated;
    pstat->is_thread_safe = false;
}

}  // namespace

// ---- The collection ------------------------------------------------------------------------

namespace {

// One collection: the allocators it visits and what its phases share.
struct gc_collection {
    igc_state_t st{};
    bool global = false;
    bool sweep_names = false;
    // The allocators, numbered system, global, global stable, local, local
    // stable; those from first_collected on are collected.
    qm_ref_memory *mems[5] = {};
    unsigned nmems = 0;
    unsigned first_collected = 0;
    bool separate_local = false;
    // Every allocator is a root of itself for the collection.
    qm_gc_root_t top_roots[5];
    void *top_ptrs[5] = {};
    // The first mark-stack segment.
    gc_mark_entry first_entries[100];
    gc_mark_segment first{};
};

// Numbers the allocators and picks the collected ones; false when there are none.
bool gc_number_spaces(gc_collection &gc, const vm_spaces *pspaces)
{
    auto add = [&](qm_ref_memory *m) {
        if (m == nullptr)
            return;
        for (unsigned i = 0; i < gc.nmems; ++i)
            if (gc.mems[i] == m)
                return;
        gc.mems[gc.nmems++] = m;
    };
    qm_ref_memory *sys = pspaces->memories.named.system;
    qm_ref_memory *glob = pspaces->memories.named.global;
    qm_ref_memory *loc = pspaces->memories.named.local;
    add(sys);
    add(glob);
    if (glob != nullptr)
        add(static_cast<qm_ref_memory *>(glob->stable_memory));
    gc.separate_local = loc != glob;
    if (!gc.global) {
        gc.first_collected = gc.nmems;
        if (!gc.separate_local) {
            // Global and local are one allocator: it and its stable twin are collected.
            for (unsigned i = 0; i < gc.nmems; ++i)
                if (gc.mems[i] == glob)
                    gc.first_collected = i;
        }
    }
    add(loc);
    if (loc != nullptr)
        add(static_cast<qm_ref_memory *>(loc->stable_memory));
    return gc.nmems != 0;
}

void gc_init_state(gc_collection &gc, const vm_spaces *pspaces, const gc_mark_stack_limits *limits)
{
    igc_state_t *st = &gc.st;
    qm_ref_memory *sys = pspaces->memories.named.system;
    st->procs = &igc_procs.common;
    st->spaces = *pspaces;
    st->min_collect = gc.global ? avm_system : gc.separate_local ? avm_local : avm_global;
    st->relocating_untraced = false;
    st->heap = gc.mems[0]->non_gc_memory;
    st->ntable = gc.mems[0]->lib_ctx != nullptr
                     ? static_cast<name_table *>(gc.mems[0]->lib_ctx->qm_name_table)
                     : nullptr;
    // Names copy their characters into the table's own allocator (or keep
    // static ones): unless this collection moves that allocator's strings,
    // no name's characters move.
    st->name_strings_move = false;
    if (st->ntable != nullptr) {
        qm_ref_memory *nmem = imemory_as_ref_memory(names_memory(st->ntable));
        st->name_strings_move = nmem != nullptr && imemory_space(nmem) >= st->min_collect;
    }
    st->struct_memory = sys != nullptr ? sys->stable_memory : gc.mems[0];
    st->limits = *limits;
    if (st->limits.first_segment_entries > 100)
        st->limits.first_segment_entries = 100;
    // Rescanning a structure needs room for it and for one of its refs (the
    // bottom sentinel takes an entry too): with less, nothing would progress.
    if (st->limits.first_segment_entries < 3)
        st->limits.first_segment_entries = 3;
}

void gc_free_chunk_table(igc_state_t *st)
{
    qm_free_object(st->heap, st->entries, "gc locator entries");
    qm_free_object(st->heap, st->heads, "gc locator heads");
    st->entries = nullptr;
    st->heads = nullptr;
    qm_free_object(st->heap, st->ranges, "gc chunk ranges");
    qm_free_object(st->heap, st->chunks, "gc chunk table");
}

// 1. Every allocator becomes a root of itself; the working copies are
// closed and the chunk table is built. False when the table cannot be had:
// nothing could be located, so the collection is skipped.
bool gc_begin(gc_collection &gc)
{
    for (unsigned i = 0; i < gc.nmems; ++i) {
        gc.top_ptrs[i] = gc.mems[i];
        qm_register_root(gc.mems[i], &gc.top_roots[i], &ptr_struct_procs, &gc.top_ptrs[i],
                         "gc_top_level");
        alloc_close_chunk(gc.mems[i]);
    }
    if (build_chunk_table(&gc.st, gc.mems, gc.nmems, gc.first_collected))
        return true;
    gc_free_chunk_table(&gc.st);
    for (unsigned i = 0; i < gc.nmems; ++i) {
        qm_unregister_root(gc.mems[i], &gc.top_roots[i], "gc_top_level");
        alloc_open_chunk(gc.mems[i]);
    }
    return false;
}

// 2-4. Clears the marks of the collected chunks and of the roots; a global
// collection also unmarks the names and keeps those of the operator arrays.
void gc_clear_all_marks(gc_collection &gc)
{
    igc_state_t *st = &gc.st;
    // Only-traced chunks get their objects untraced in the walk that traces
    // them (gc_mark), before any root is marked.
    for (unsigned i = 0; i < st->nchunks; ++i)
        if (st->chunks[i].collected)
            gc_objects_clear_marks(st, st->chunks[i].cp);
    for (unsigned i = 0; i < gc.nmems; ++i)
        for (qm_gc_root_t *rp = gc.mems[i]->roots; rp != nullptr; rp = rp->next) {
            if (rp->p == nullptr || *rp->p == nullptr)
                continue;
            enum_ptr_t ep{*rp->p, 0};
            rp->ptype->unmark(&ep, st);
        }
    gc.sweep_names = gc.global && st->ntable != nullptr;
    if (gc.sweep_names) {
        names_unmark_all(st->ntable);
        for (unsigned base : {op_def_count, op_def_count + op_array_table_global_size}) {
            op_array_table *opt = get_op_array(gc.mems[0], base);
            if (opt == nullptr || opt->nx_table == nullptr)
                continue;
            for (unsigned k = 0; k < opt->count; ++k)
                mark_name_index(st, opt->nx_table[k]);
        }
    }
}

// 5. The mark stack: the first segment, then free chunk space; every
// chunk's rescan range starts empty.
void gc_prepare_mark_stack(gc_collection &gc)
{
    igc_state_t *st = &gc.st;
    init_segment(&gc.first, gc.first_entries, st->limits.first_segment_entries, false);
    st->ms_first = st->ms_cur = st->ms_last = &gc.first;
    st->sp = gc.first.entries;
    if (st->limits.use_chunk_space)
        add_chunk_segments(st);
    for (unsigned i = 0; i < st->nchunks; ++i) {
        chunk_t *cp = st->chunks[i].cp;
        cp->rescan_bot = cp->cend;
        cp->rescan_top = cp->cbase;
    }
}

// 6-9. Marks, in a local collection, from the spaces it does not collect
// (their objects become untraced on the way), then from the roots; rescans
// what overflowed; frees the heap segments. The marks are the same in
// either order: marking follows what is reachable until nothing is new.
void gc_mark(gc_collection &gc)
{
    igc_state_t *st = &gc.st;
    // The spaces not collected first: their walk makes their objects
    // untraced, which the marking from the roots relies on.
    for_traced_chunks(
        st, [&](gc_chunk_info &ci) { trace_chunk_objects(st, ci.cp, true, nullptr, nullptr); });
    for (unsigned i = 0; i < gc.nmems; ++i)
        for (qm_gc_root_t *rp = gc.mems[i]->roots; rp != nullptr; rp = rp->next)
            if (rp->p != nullptr)
                gc_trace_from(st, rp->ptype, *rp->p);
    rescan_all(st);
    free_heap_segments(st);
}

// 10-11. Names: their characters and sub-tables, then the sweep; the
// allocation records of blocks that are now garbage are dropped.
void gc_finish_marking(gc_collection &gc)
{
    igc_state_t *st = &gc.st;
    if (gc.sweep_names) {
        mark_names(st, false);
        // Sub-tables in VM are freed by this collection; others at once.
        names_trace_finish(
            st->ntable, imemory_as_ref_memory(names_memory(st->ntable)) != nullptr ? st : nullptr);
    } else if (st->ntable != nullptr) {
        // Names are swept only by a global collection; while their table
        // lives in a collected space, keep all of them.
        for (unsigned i = gc.first_collected; i < gc.nmems; ++i)
            if (names_memory(st->ntable) == gc.mems[i])
                mark_names(st, true);
    }
    for (unsigned i = gc.first_collected; i < gc.nmems; ++i)
        alloc_save__filter_changes(gc.mems[i]);
}

// 12-13. New addresses: nothing moves in only-traced chunks; the collected
// chunks get their relocation with freeing off, so that the finalizers of
// freed objects cannot free under the collector.
void gc_set_relocation(gc_collection &gc)
{
    igc_state_t *st = &gc.st;
    // Only-traced strings never move and their tables are not read: a
    // local collection locates only collected chunks for strings.
    if (st->traced_lists_lost) {
        for_traced_chunks(st, [&](gc_chunk_info &ci) {
            if (ci.dirty || ci.reached)
                gc_objects_clear_reloc(st, ci.cp, true);
        });
    } else {
        // What gc_objects_clear_reloc does to objects other than ref blocks;
        // the rest of those chunks' objects are untraced since their walk
        // and nothing marks them.
        for (obj_header_t *pre : st->traced_objects) {
            if (pre->type == &st_free)
                continue;
            if (pre->type->clear_marks != nullptr)
                pre->type->clear_marks(st->struct_memory, pre + 1, pre->size, pre->type);
            o_set_mark_field(pre, o_untraced);
        }
    }
    // The marks the marking left in only-traced ref blocks.
    if (!st->traced_lists_lost)
        for (const igc_state_t::ref_range &r : st->traced_marked) {
            ref_packed *p = r.ptr;
            for (uint32_t i = 0; i < r.count; ++i, p = const_cast<ref_packed *>(packed_next(p))) {
                if (r_is_packed(p))
                    *p = ref_packed(*p & ~lp_mark);
                else
                    r_clear_attrs(reinterpret_cast<ref *>(p), l_mark);
            }
        }
    for (unsigned i = gc.first_collected; i < gc.nmems; ++i)
        qm_enable_free(gc.mems[i], false);
    for_collected_chunks(st, [&](gc_chunk_info &ci) {
        gc_objects_set_reloc(ci);
        gc_strings_set_reloc(ci.cp, ci.strings_marked);
    });
    for (unsigned i = gc.first_collected; i < gc.nmems; ++i)
        qm_enable_free(gc.mems[i], true);
}

// 14-15. Rewrites every pointer: in only-traced objects first, then in the
// collected ones, then in the roots.
void gc_relocate_pointers(gc_collection &gc)
{
    igc_state_t *st = &gc.st;
    st->relocating_untraced = true;
    if (st->traced_lists_lost) {
        for_traced_chunks(st, [&](gc_chunk_info &ci) {
            if (ci.dirty || ci.reached)
                gc_do_reloc(st, ci.cp, false, true);
        });
    } else {
        // An object freed since its walk (by a finalizer) is skipped as the
        // chunk walk would skip it.
        for (obj_header_t *pre : st->traced_objects)
            if (pre->type != &st_free && pre->type->reloc_ptrs != nullptr)
                pre->type->reloc_ptrs(pre + 1, pre->size, pre->type, st);
    }
    // Refs of a collected space in only-traced ref blocks, each once.
    if (!st->traced_lists_lost)
        for (ref *pref : st->traced_collected) {
            auto *rp = reinterpret_cast<ref_packed *>(pref);
            igc_reloc_refs(rp, rp + packed_per_ref, st);
        }
    st->relocating_untraced = false;
    for_collected_chunks(st, [&](gc_chunk_info &ci) { gc_do_reloc(st, ci.cp, true); });
    for (unsigned i = 0; i < gc.nmems; ++i)
        for (qm_gc_root_t *rp = gc.mems[i]->roots; rp != nullptr; rp = rp->next) {
            if (rp->p == nullptr || *rp->p == nullptr)
                continue;
            if (rp->ptype == &ptr_ref_procs) {
                ref *pref = static_cast<ref *>(*rp->p);
                igc_reloc_one_ref(pref, st);
                r_clear_attrs(pref, l_mark);
            } else {
                *rp->p = rp->ptype->reloc(*rp->p, st);
            }
        }
    // The records of saved levels move with their save records: note where.
    for (unsigned i = 0; i < st->nchunks; ++i)
        st->chunks[i].owner =
            static_cast<qm_ref_memory *>(igc_reloc_struct_ptr(st->chunks[i].owner, st));
}

// 16. Slides objects and strings together; refreshes the working copies,
// the save chains and the free lists.
void gc_compact(gc_collection &gc)
{
    igc_state_t *st = &gc.st;
    for_collected_chunks(st, [&](gc_chunk_info &ci) {
        gc_objects_compact(st, ci.cp);
        gc_strings_compact(ci.cp, ci.strings_marked);
    });
    for (unsigned i = gc.first_collected; i < gc.nmems; ++i) {
        qm_ref_memory *m = gc.mems[i];
        m->saved = m->reloc_saved;
        for (alloc_save_t *sp = m->saved; sp != nullptr; sp = sp->state.saved)
            sp->state.saved = sp->state.reloc_saved;
        for_each_level(m, [](qm_ref_memory *lm) {
            ialloc_reset_free(lm);
            if (lm->pcc != nullptr)
                lm->cc = *lm->pcc;
        });
    }
}

// 17. Frees the collected chunks left empty; reopens the working copies.
void gc_free_empty_chunks(gc_collection &gc)
{
    igc_state_t *st = &gc.st;
    for_collected_chunks(st, [&](gc_chunk_info &ci) {
        chunk_t *cp = ci.cp;
        if (cp->cbot == cp->cbase && cp->ctop == cp->climit && cp->outer == nullptr &&
            cp->inner_count == 0) {
            cp->gc_data = nullptr;
            alloc_free_chunk(cp, ci.owner);
            ci.cp = nullptr;
        }
    });
    for (unsigned i = 0; i < st->nchunks; ++i)
        if (st->chunks[i].cp != nullptr)
            st->chunks[i].cp->gc_data = nullptr;
    for (unsigned i = 0; i < gc.nmems; ++i)
        alloc_open_chunk(gc.mems[i]);
}

// 18. Allocation statistics along each save chain, oldest level first; then
// the pacing of the next collection.
void gc_update_statistics(gc_collection &gc)
{
    for (unsigned i = gc.first_collected; i < gc.nmems; ++i) {
        qm_ref_memory *m = gc.mems[i];
        // However deep the chain: reverse it so that it runs oldest first,
        // and put each link back while walking it.
        alloc_save_t *oldest = nullptr;
        for (alloc_save_t *sp = m->saved, *older; sp != nullptr; sp = older) {
            older = sp->state.saved;
            sp->state.saved = oldest;
            oldest = sp;
        }
        qm_memory_status_t total{0, 0, false};
        for (alloc_save_t *sp = oldest, *older = nullptr, *newer; sp != nullptr;
             older = sp, sp = newer) {
            newer = sp->state.saved;
            sp->state.saved = older;
            qm_ref_memory *lm = &sp->state;
            lm->previous_status = total;
            lm->gc_allocated = lm->allocated + total.allocated;
            level_status(lm, &total);
        }
        m->previous_status = total;
        m->gc_allocated = m->allocated + total.allocated;
    }
    // Pacing: the next collection waits for twice as much new allocation as this
    // one walked.
    unsigned long walked = 0;
    for (unsigned i = 0; i < gc.nmems; ++i)
        walked += gc.mems[i]->allocated + gc.mems[i]->previous_status.allocated;
    for (unsigned i = gc.first_collected; i < gc.nmems; ++i) {
        gc.mems[i]->gc_walked = walked;
        ialloc_set_limit(gc.mems[i]);
    }
}

// 19. The allocators stop being roots; the chunk table goes.
void gc_end(gc_collection &gc)
{
    for (unsigned i = 0; i < gc.nmems; ++i)
        qm_unregister_root(gc.mems[i], &gc.top_roots[i], "gc_top_level");
    gc_free_chunk_table(&gc.st);
}

}  // namespace

void qm_gc_reclaim(vm_spaces *pspaces, bool global)
{
    qm_gc_reclaim_with(pspaces, global, &gc_default_mark_stack_limits);
}

void qm_gc_reclaim_with(vm_spaces *pspaces, bool global, const gc_mark_stack_limits *limits)
{
    // Dictionaries move: name lookups are searched afresh.
    dstack_lookup_invalidate();
    gc_collection gc;
    gc.global = global;
    if (!gc_number_spaces(gc, pspaces))
        return;
    gc_init_state(gc, pspaces, limits);
    if (!gc_begin(gc))
        return;
    gc_clear_all_marks(gc);
    gc_prepare_mark_stack(gc);
    gc_mark(gc);
    gc_finish_marking(gc);
    gc_set_relocation(gc);
    gc_relocate_pointers(gc);
    gc_compact(gc);
    gc_free_empty_chunks(gc);
    gc_update_statistics(gc);
    gc_end(gc);
}
