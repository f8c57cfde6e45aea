// The collector's marking of the pointer kinds, object-pointer relocation and
// the chunk locator: what every descriptor procedure reaches during a collection.
#include "psi/igc_internal.h"

// ---- Marking for the pointer kinds ---------------------------------------------------

void igc_unmark_struct(enum_ptr_t *pep, gc_state_t *gcst)
{
    if (pep->ptr == nullptr || gc_locate_collected(pep->ptr, igc_state(gcst)) == nullptr)
        return;
    o_set_unmarked(obj_header_of(pep->ptr));
}

bool igc_mark_struct(enum_ptr_t *pep, gc_state_t *gcst)
{
    if (pep->ptr == nullptr || gc_locate_collected(pep->ptr, igc_state(gcst)) == nullptr)
        return false;
    obj_header_t *pre = obj_header_of(pep->ptr);
    if (!o_is_unmarked(pre))
        return false;
    o_set_mark_field(pre, o_marked);
    return true;
}

void igc_unmark_string(enum_ptr_t *pep, gc_state_t *gcst)
{
    gc_string_mark(static_cast<const byte *>(pep->ptr), pep->size, false, igc_state(gcst));
}

bool igc_mark_string(enum_ptr_t *pep, gc_state_t *gcst)
{
    return gc_string_mark(static_cast<const byte *>(pep->ptr), pep->size, true, igc_state(gcst));
}

// ---- Relocation of object pointers ---------------------------------------------------

void *igc_reloc_struct_ptr(const void *obj, gc_state_t *gcst)
{
    if (obj == nullptr)
        return nullptr;
    chunk_t *cp = gc_locate_collected(obj, igc_state(gcst));
    if (cp == nullptr)
        return const_cast<void *>(obj);
    const obj_header_t *pre = obj_header_of(obj);
    const uint32_t back = o_mark_field(pre);
    if (back == o_untraced || back == o_unmarked)
        return const_cast<void *>(obj);
    auto *pfree = reinterpret_cast<const obj_header_t *>(reinterpret_cast<const byte *>(pre) -
                                                         (uintptr_t(back) << o_back_shift));
    return const_cast<byte *>(static_cast<const byte *>(obj)) - o_freed_total(pfree);
}

namespace {
inline uintptr_t uaddr(const void *p) { return reinterpret_cast<uintptr_t>(p); }
}  // namespace

chunk_t *gc_locate_uncached(const void *ptr, igc_state_t *st)
{
    const uintptr_t p = uaddr(ptr);
    chunk_t *&page_entry = st->page_cache[(p >> igc_state_t::page_shift) & (igc_state_t::page_cache_size - 1)];
    if (gc_chunk_holds(page_entry, p)) {
        st->cache = page_entry;
        return page_entry;
    }
    // The last range whose start lies at or below p.
    unsigned lo = 0, hi = st->nranges;
    while (lo < hi) {
        const unsigned mid = (lo + hi) / 2;
        if (st->ranges[mid].lo <= p)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0)
        return nullptr;
    const gc_chunk_range &r = st->ranges[lo - 1];
    if (p >= r.hi)
        return nullptr;
    st->cache = r.cp;
    page_entry = r.cp;
    return r.cp;
}

