// Collector support for ref blocks: marks, relocation codes, pointer
// relocation and compaction.
//
// Relocation codes (written by refs_set_reloc, read by the pointer search):
// every full ref carries in its padding word the number of bytes freed before
// it in its chunk (its block's own relocation plus what the block loses in
// front of it); an unmarked full ref also becomes a mark ref. Packed elements
// are handled in aligned groups: a group with a marked element is kept whole
// (all its elements marked); a group without one is garbage, and its first
// word becomes 0x6fff with the 32-bit relocation in its second half.
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "psi/igc_internal.h"
#include "psi/iname.h"

namespace {

constexpr ref_packed reloc_group_marker = 0x6fff;

inline ref_packed *body_of(obj_header_t *pre) { return reinterpret_cast<ref_packed *>(pre + 1); }
inline ref_packed *end_of(obj_header_t *pre, uint size)
{
    return reinterpret_cast<ref_packed *>(reinterpret_cast<byte *>(pre + 1) + size);
}

inline uint32_t group_reloc(const ref_packed *rp)
{
    uint32_t v;
    std::memcpy(&v, rp + 2, sizeof v);
    return v;
}
inline void set_group_reloc(ref_packed *rp, uint32_t v)
{
    rp[0] = reloc_group_marker;
    std::memcpy(rp + 2, &v, sizeof v);
}

// Number of packed words of a group that lie before end.
inline unsigned group_len(const ref_packed *rp, const ref_packed *end)
{
    return unsigned(end - rp) < packed_group ? unsigned(end - rp) : packed_group;
}

// A whole group (all its words before end) is read and written as one
// 64-bit word: the mark bit of each of its elements is the same bit of its
// 16-bit lane, whatever the byte order.
static_assert(packed_group * sizeof(ref_packed) == sizeof(uint64_t));
constexpr uint64_t group_marks = uint64_t(lp_mark) * 0x0001000100010001ULL;
inline bool group_whole(const ref_packed *rp, const ref_packed *end)
{
    return end - rp >= packed_group;
}
inline uint64_t load_group(const ref_packed *rp)
{
    uint64_t w;
    std::memcpy(&w, rp, sizeof w);
    return w;
}
inline void store_group(ref_packed *rp, uint64_t w) { std::memcpy(rp, &w, sizeof w); }

void refs_clear_reloc(obj_header_t *pre, uint size)
{
    ref_packed *rp = body_of(pre), *end = end_of(pre, size);
    while (rp < end) {
        if (r_is_packed(rp)) {
            rp += packed_group;
        } else {
            reinterpret_cast<ref *>(rp)->pad_ = 0;
            rp += packed_per_ref;
        }
    }
}

bool refs_set_reloc(obj_header_t *pre, uint32_t reloc, uint size, bool *kept_whole)
{
    ref_packed *rp = body_of(pre), *end = end_of(pre, size);
    uint32_t freed = 0;
    while (rp < end) {
        if (r_is_packed(rp) && group_whole(rp, end)) {
            // A group with a marked element is kept whole.
            const uint64_t w = load_group(rp);
            if ((w & group_marks) == 0) {
                set_group_reloc(rp, reloc + freed);
                freed += packed_group * sizeof(ref_packed);
            } else if ((w & group_marks) != group_marks) {
                store_group(rp, w | group_marks);
            }
            rp += packed_group;
        } else if (r_is_packed(rp)) {
            const unsigned n = group_len(rp, end);
            bool any = false;
            for (unsigned i = 0; i < n; ++i)
                any |= (rp[i] & lp_mark) != 0;
            if (any) {
                for (unsigned i = 0; i < n; ++i)
                    rp[i] = ref_packed(rp[i] | lp_mark);
            } else if (n == packed_group) {
                set_group_reloc(rp, reloc + freed);
                freed += packed_group * sizeof(ref_packed);
            } else {
                freed += n * sizeof(ref_packed);
            }
            rp += packed_group;
        } else {
            ref *pref = reinterpret_cast<ref *>(rp);
            if (!(pref->type_attrs & l_mark)) {
                pref->type_attrs = uint16_t(t_mark << r_type_shift);
                pref->rsize = 0;
                pref->pad_ = reloc + freed;
                freed += sizeof(ref);
            } else {
                pref->pad_ = reloc + freed;
            }
            rp += packed_per_ref;
        }
    }
    *kept_whole = freed == 0;
    return freed != size;
}

void refs_compact(const qm_memory_t *, obj_header_t *pre, obj_header_t *dpre, uint size)
{
    ref_packed *src = body_of(pre), *end = end_of(pre, size);
    ref_packed *last = end - packed_per_ref;  // the block's final full ref
    ref_packed *dest;
    if (dpre == pre) {
        // Step over the leading live elements in place.
        while (src < last) {
            if (r_is_packed(src)) {
                if (!(*src & lp_mark))
                    break;
                if (group_whole(src, last)) {
                    store_group(src, load_group(src) & ~group_marks);
                    src += packed_group;
                    continue;
                }
                const unsigned n = group_len(src, last);
                for (unsigned i = 0; i < n; ++i)
                    src[i] = ref_packed(src[i] & ~lp_mark);
                src += packed_group;
            } else {
                ref *pref = reinterpret_cast<ref *>(src);
                if (!(pref->type_attrs & l_mark))
                    break;
                r_clear_attrs(pref, l_mark);
                pref->pad_ = 0;
                src += packed_per_ref;
            }
        }
        dest = src;
    } else {
        std::memmove(static_cast<void *>(dpre), pre, sizeof(obj_header_t));
        dest = body_of(dpre);
    }
    while (src < last) {
        if (r_is_packed(src)) {
            if (group_whole(src, last)) {
                // Read before written: dest may be src itself.
                const uint64_t w = load_group(src);
                if (*src & lp_mark) {
                    store_group(dest, w & ~group_marks);
                    dest += packed_group;
                }
                src += packed_group;
                continue;
            }
            const unsigned n = group_len(src, last);
            if (*src & lp_mark) {
                for (unsigned i = 0; i < n; ++i)
                    dest[i] = ref_packed(src[i] & ~lp_mark);
                dest += n;
            }
            src += packed_group;
        } else {
            ref *pref = reinterpret_cast<ref *>(src);
            if (pref->type_attrs & l_mark) {
                ref r;
                std::memcpy(static_cast<void *>(&r), pref, sizeof(ref));
                r_clear_attrs(&r, l_mark);
                r.pad_ = 0;
                std::memcpy(static_cast<void *>(dest), &r, sizeof(ref));
                dest += packed_per_ref;
            }
            src += packed_per_ref;
        }
    }
    // Pad to a full-ref boundary.
    while ((reinterpret_cast<uintptr_t>(dest) - reinterpret_cast<uintptr_t>(body_of(dpre))) %
               alignof(ref) !=
           0)
        *dest++ = packed_integer_filler;
    uint new_size = uint(reinterpret_cast<byte *>(dest) - reinterpret_cast<byte *>(body_of(dpre)));
    const uint old_total = obj_size_round(size);
    // The freed tail becomes a free object when there is room for a header;
    // otherwise filler words pad the block to its old size.
    if (old_total - (new_size + sizeof(ref)) < sizeof(obj_header_t)) {
        while (new_size + sizeof(ref) < old_total) {
            *dest++ = packed_integer_filler;
            new_size += sizeof(ref_packed);
        }
    } else {
        auto *pfree =
            reinterpret_cast<obj_header_t *>(reinterpret_cast<byte *>(dest) + sizeof(ref));
        pfree->flags = o_unmarked << 1;
        pfree->size = uint32_t(old_total - (new_size + sizeof(ref)) - sizeof(obj_header_t));
        pfree->type = &st_bytes;
    }
    ref final_ref;
    make_int(&final_ref, 0);
    std::memcpy(static_cast<void *>(dest), &final_ref, sizeof(ref));
    dpre->size = new_size + uint(sizeof(ref));
}

}  // namespace

const struct_shared_procs_t refs_shared_procs = {refs_clear_reloc, refs_set_reloc, refs_compact};

void refs_clear_marks(const qm_memory_t *, void *obj, uint size, qm_memory_type_ptr_t)
{
    auto *rp = static_cast<ref_packed *>(obj);
    auto *end = reinterpret_cast<ref_packed *>(static_cast<byte *>(obj) + size);
    while (rp < end) {
        if (r_is_packed(rp)) {
            if (group_whole(rp, end)) {
                store_group(rp, load_group(rp) & ~group_marks);
                rp += packed_group;
                continue;
            }
            const unsigned n = group_len(rp, end);
            for (unsigned i = 0; i < n; ++i)
                rp[i] = ref_packed(rp[i] & ~lp_mark);
            rp += packed_group;
        } else {
            r_clear_attrs(reinterpret_cast<ref *>(rp), l_mark);
            rp += packed_per_ref;
        }
    }
}

// Whether a ref block may hold a full ref of a collected space (global or
// local). Every element begins on an 8-byte boundary and a full ref's
// space is in its first word, so the test looks at the first word of every
// 8-byte unit without telling elements apart: a packed group begins with a
// packed word and never matches; the second half of a full ref (its value)
// may match, and only then is the block walked element by element. The
// tests do not depend on each other, so the block streams through instead
// of being read one element after another.
bool block_may_hold_collected_refs(const obj_header_t *pre, unsigned min_collect)
{
    static_assert(packed_min_packed == 0x4000 && avm_mask == 0x0c && avm_global == 0x08 &&
                  avm_local == 0x0c);
    static_assert(sizeof(ref) == 16 && align_packed_per_ref == 4);
    // A first word not packed (its top two bits clear) of a collected space.
    const uint16_t want = uint16_t(min_collect == avm_local ? avm_local : avm_global);
    const uint16_t mask = uint16_t(0xc000 | want);
    const byte *p = reinterpret_cast<const byte *>(pre + 1);
    const size_t units = (size_t(pre->size) + 7) / 8;
    size_t i = 0;
#if defined(__SSE2__)
    // Two units per vector: words 0 and 4 are first words; the other lanes
    // are masked to 0 and compared with 1, which never matches.
    const __m128i vmask = _mm_setr_epi16(short(mask), 0, 0, 0, short(mask), 0, 0, 0);
    const __m128i vwant = _mm_setr_epi16(short(want), 1, 1, 1, short(want), 1, 1, 1);
    auto test = [&](size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8 * at));
        return _mm_cmpeq_epi16(_mm_and_si128(v, vmask), vwant);
    };
    __m128i any = _mm_setzero_si128();
    for (; i + 8 <= units; i += 8)
        any = _mm_or_si128(_mm_or_si128(any, _mm_or_si128(test(i), test(i + 2))),
                           _mm_or_si128(test(i + 4), test(i + 6)));
    for (; i + 2 <= units; i += 2)
        any = _mm_or_si128(any, test(i));
    if (_mm_movemask_epi8(any) != 0)
        return true;
#endif
    unsigned hit = 0;
    for (; i < units; ++i) {
        uint16_t w;
        std::memcpy(&w, p + 8 * i, sizeof w);
        hit |= unsigned((w & mask) == want);
    }
    return hit != 0;
}

bool refs_any_marked(const obj_header_t *pre)
{
    auto *rp = reinterpret_cast<const ref_packed *>(pre + 1);
    auto *end =
        reinterpret_cast<const ref_packed *>(reinterpret_cast<const byte *>(pre + 1) + pre->size);
    while (rp < end) {
        if (r_is_packed(rp)) {
            if (group_whole(rp, end)) {
                if (load_group(rp) & group_marks)
                    return true;
                rp += packed_group;
                continue;
            }
            const unsigned n = group_len(rp, end);
            for (unsigned i = 0; i < n; ++i)
                if (rp[i] & lp_mark)
                    return true;
            rp += packed_group;
        } else {
            if (reinterpret_cast<const ref *>(rp)->type_attrs & l_mark)
                return true;
            rp += packed_per_ref;
        }
    }
    return false;
}

void refs_do_reloc(void *obj, uint size, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    igc_reloc_refs_impl(static_cast<ref_packed *>(obj),
                        reinterpret_cast<ref_packed *>(static_cast<byte *>(obj) + size), gcst);
}

ref_packed *igc_reloc_ref_ptr_nocheck(const ref_packed *prp, gc_state_t *)
{
    const ref_packed *rp = prp;
    for (;;) {
        if (r_is_packed(rp)) {
            if (*rp & lp_mark) {
                // A kept group is marked in all its elements: from its start
                // it is stepped over whole.
                if ((reinterpret_cast<uintptr_t>(rp) & (sizeof(uint64_t) - 1)) == 0 &&
                    (load_group(rp) & group_marks) == group_marks) {
                    rp += packed_group;
                    continue;
                }
                ++rp;
                continue;
            }
            if (*rp == reloc_group_marker) {
                const uint32_t v = group_reloc(rp);
                return reinterpret_cast<ref_packed *>(
                    const_cast<byte *>(reinterpret_cast<const byte *>(prp)) - v);
            }
            // Not a relocation code: step over the rest of the group.
            rp = reinterpret_cast<const ref_packed *>(
                (reinterpret_cast<uintptr_t>(rp) + alignof(ref)) & ~uintptr_t(alignof(ref) - 1));
            continue;
        }
        const uint32_t v = reinterpret_cast<const ref *>(rp)->pad_;
        return reinterpret_cast<ref_packed *>(
            const_cast<byte *>(reinterpret_cast<const byte *>(prp)) - v);
    }
}

ref_packed *igc_reloc_ref_ptr(const ref_packed *prp, gc_state_t *gcst)
{
    return gc_reloc_ref_ptr(prp, igc_state(gcst));
}

void igc_reloc_refs_impl(ref_packed *from, ref_packed *to, gc_state_t *gcst)
{
    igc_state_t *st = igc_state(gcst);
    const unsigned min_trace = st->min_collect;
    ref_packed *rp = from;
    while (rp < to) {
        if (r_is_packed(rp)) {
            // Packed elements hold no pointers; step to the next full-ref boundary.
            rp = reinterpret_cast<ref_packed *>((reinterpret_cast<uintptr_t>(rp) + alignof(ref)) &
                                                ~uintptr_t(alignof(ref) - 1));
            continue;
        }
        ref *pref = reinterpret_cast<ref *>(rp);
        rp += packed_per_ref;
        if (!((pref->type_attrs & l_mark) || st->relocating_untraced) || r_space(pref) < min_trace)
            continue;
        switch (r_type(pref)) {
        case t_file:
        case t_struct:
        case t_astruct:
        case t_fontID:
        case t_device:
            pref->value.pstruct = gc_reloc_struct_ptr(pref->value.pstruct, st);
            break;
        case t_dictionary:
            pref->value.pdict = reinterpret_cast<dict *>(
                gc_reloc_ref_ptr(reinterpret_cast<const ref_packed *>(pref->value.pdict), st));
            break;
        case t_oparray:
            pref->value.const_refs = reinterpret_cast<const ref *>(
                gc_reloc_ref_ptr(reinterpret_cast<const ref_packed *>(pref->value.const_refs), st));
            break;
        case t_array:
            if (r_size(pref) != 0)
                pref->value.refs = reinterpret_cast<ref *>(
                    gc_reloc_ref_ptr(reinterpret_cast<const ref_packed *>(pref->value.refs), st));
            break;
        case t_mixedarray:
            if (r_size(pref) != 0)
                pref->value.packed = gc_reloc_ref_ptr(pref->value.packed, st);
            break;
        case t_shortarray:
            if (r_size(pref) != 0) {
                const unsigned n = r_size(pref) - 1;
                pref->value.packed = gc_reloc_ref_ptr(pref->value.packed + n, st) - n;
            }
            break;
        case t_name: {
            const unsigned pos = r_size(pref) & nt_sub_index_mask;
            auto *sub = reinterpret_cast<name_sub_table *>(pref->value.pname - pos);
            igc_state_t::reloc_memo &memo =
                st->name_subs[(reinterpret_cast<uintptr_t>(sub) >> 12) % std::size(st->name_subs)];
            if (memo.from != sub)
                memo = {sub, gc_reloc_struct_ptr(sub, st)};
            pref->value.pname = static_cast<name_sub_table *>(memo.to)->values + pos;
            break;
        }
        case t_string: {
            qm_string s{pref->value.bytes, r_size(pref)};
            igc_reloc_string(&s, gcst);
            pref->value.bytes = s.data;
            break;
        }
        default:
            break;
        }
    }
}

// ---- Pointers to refs -------------------------------------------------------------

bool ptr_ref_mark_elt(ref_packed *rp)
{
    if (r_is_packed(rp)) {
        if (*rp & lp_mark)
            return false;
        *rp = ref_packed(*rp | lp_mark);
        return true;
    }
    ref *pref = reinterpret_cast<ref *>(rp);
    if (pref->type_attrs & l_mark)
        return false;
    r_set_attrs(pref, l_mark);
    return true;
}

namespace {

void ptr_ref_unmark(enum_ptr_t *pep, gc_state_t *)
{
    auto *rp = static_cast<ref_packed *>(const_cast<void *>(pep->ptr));
    if (rp == nullptr)
        return;
    if (r_is_packed(rp))
        *rp = ref_packed(*rp & ~lp_mark);
    else
        r_clear_attrs(reinterpret_cast<ref *>(rp), l_mark);
}

bool ptr_ref_mark(enum_ptr_t *pep, gc_state_t *)
{
    auto *rp = static_cast<ref_packed *>(const_cast<void *>(pep->ptr));
    return rp != nullptr && ptr_ref_mark_elt(rp);
}

void *ptr_ref_reloc(const void *ptr, gc_state_t *gcst)
{
    return igc_reloc_ref_ptr(static_cast<const ref_packed *>(ptr), gcst);
}

}  // namespace

const qm_ptr_procs_t ptr_ref_procs = {ptr_ref_unmark, ptr_ref_mark, ptr_ref_reloc};

// ---- Structures made of refs ---------------------------------------------------------

void ref_struct_clear_marks(const qm_memory_t *, void *obj, uint size, qm_memory_type_ptr_t)
{
    ref *p = static_cast<ref *>(obj);
    for (uint i = 0; i < size / sizeof(ref); ++i)
        r_clear_attrs(p + i, l_mark);
}

qm_ptr_type_t ref_struct_enum_ptrs(const qm_memory_t *, const void *obj, uint size, int index,
                                   enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    if (index < 0 || unsigned(index) >= size / sizeof(ref))
        return nullptr;
    pep->ptr = static_cast<const ref *>(obj) + index;
    return &ptr_ref_procs;
}

void ref_struct_reloc_ptrs(void *obj, uint size, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    ref *p = static_cast<ref *>(obj);
    const uint n = size / sizeof(ref);
    igc_reloc_refs(reinterpret_cast<ref_packed *>(p), reinterpret_cast<ref_packed *>(p + n), gcst);
    for (uint i = 0; i < n; ++i)
        r_clear_attrs(p + i, l_mark);
}
