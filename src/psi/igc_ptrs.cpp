// The collector's marking of the pointer kinds, object-pointer relocation and
// the chunk locator: what every descriptor procedure reaches during a collection.
#include "psi/igc_internal.h"

#include <algorithm>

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
    return gc_reloc_struct_ptr(obj, igc_state(gcst));
}

namespace {

// The chain a bucket number falls in (Fibonacci hashing: neighbouring
// buckets spread over the table).
inline uint32_t locate_chain(uintptr_t bucket, unsigned head_bits)
{
    return uint32_t((uint64_t(bucket) * 0x9E3779B97F4A7C15ull) >> (64 - head_bits));
}
}  // namespace

bool gc_build_locator(igc_state_t *st)
{
    // The smallest shift that keeps the entries within four per range: a
    // job of many small chunks gets small buckets, a few huge chunks do not
    // fill the table with their pages.
    const unsigned n = st->nranges;
    const uint64_t limit = 4 * uint64_t(n) + 16;
    // A range has an entry for every bucket it overlaps, so a shift whose
    // buckets the bytes alone outnumber the limit with is too small.
    uint64_t bytes = 0;
    for (unsigned i = 0; i < n; ++i)
        if (st->ranges[i].hi > st->ranges[i].lo)
            bytes += st->ranges[i].hi - st->ranges[i].lo;
    unsigned shift = 6;
    while (shift < 8 * sizeof(uintptr_t) - 1 && (bytes >> shift) > limit)
        ++shift;
    uint64_t total = 0;
    for (;; ++shift) {
        total = 0;
        for (unsigned i = 0; i < n; ++i) {
            const gc_chunk_range &r = st->ranges[i];
            if (r.hi > r.lo)
                total += ((r.hi - 1) >> shift) - (r.lo >> shift) + 1;
        }
        if (total <= limit || shift >= 8 * sizeof(uintptr_t) - 1)
            break;
    }
    unsigned bits = 4;
    while ((uint64_t(1) << bits) < 2 * total)
        ++bits;
    st->bucket_shift = shift;
    st->head_bits = bits;
    st->heads = reinterpret_cast<uint32_t *>(
        qm_alloc_byte_array(st->heap, 1u << bits, sizeof(uint32_t), "gc locator heads"));
    st->entries = reinterpret_cast<igc_state_t::locate_entry *>(qm_alloc_byte_array(
        st->heap, unsigned(total) + 1, sizeof(igc_state_t::locate_entry), "gc locator entries"));
    if (st->heads == nullptr || st->entries == nullptr)
        return false;
    std::fill_n(st->heads, size_t(1) << bits, 0u);
    uint32_t e = 1;
    for (unsigned i = 0; i < n; ++i) {
        const gc_chunk_range &r = st->ranges[i];
        if (r.hi <= r.lo)
            continue;
        for (uintptr_t b = r.lo >> shift, last = (r.hi - 1) >> shift;; ++b) {
            uint32_t &head = st->heads[locate_chain(b, bits)];
            st->entries[e] = {i, head};
            head = e++;
            if (b == last)
                break;
        }
    }
    return true;
}

chunk_t *gc_locate_uncached(const void *ptr, igc_state_t *st)
{
    const uintptr_t p = uaddr(ptr);
    // Ranges do not overlap: the first one of the chain that holds p is
    // p's (other buckets' ranges in the chain cannot hold it).
    for (uint32_t e = st->heads[locate_chain(p >> st->bucket_shift, st->head_bits)]; e != 0;) {
        const igc_state_t::locate_entry &le = st->entries[e];
        const gc_chunk_range &r = st->ranges[le.range];
        if (p - r.lo < r.hi - r.lo) {
            st->cache = r.cp;
            return r.cp;
        }
        e = le.next;
    }
    return nullptr;
}
