// Collector support for strings: the mark bitmap of each chunk's string area
// (one bit per byte from the string base up, bit i % 8 of byte i / 8), the
// relocation table (one entry per 64-byte quantum: the marked bytes from the
// start of the quantum to the top of the string area) and compaction, which
// packs the marked bytes against the top in their order.
#include <cstdint>
#include <cstring>

#include "psi/igc_internal.h"

namespace {

// Bit counts without a library call: the build does not assume a popcount
// instruction, and std::popcount then calls out for every word.
inline unsigned popcount64(uint64_t w)
{
    w = w - ((w >> 1) & 0x5555555555555555ULL);
    w = (w & 0x3333333333333333ULL) + ((w >> 2) & 0x3333333333333333ULL);
    w = (w + (w >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
    return unsigned((w * 0x0101010101010101ULL) >> 56);
}

// A word of the mark table as bits 0-63 for the 64 string bytes it covers.
inline uint64_t load_mark_word(const byte *p)
{
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
}
inline void store_mark_word(byte *p, uint64_t w)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    std::memcpy(p, &w, sizeof w);
}

// Dead strings leave long runs of unmarked quanta: they are passed over
// eight quanta (512 bytes) at a time.
constexpr unsigned unmarked_run = 8;
bool quanta_unmarked(const byte *smark, uintptr_t first)
{
    uint64_t any = 0;
    for (unsigned k = 0; k < unmarked_run; ++k) {
        uint64_t w;
        std::memcpy(&w, smark + (first + k) * string_quanta_mark_size, sizeof w);
        any |= w;
    }
    return any == 0;
}

// Marked bits of the quantum that holds offset o, below o.
unsigned marked_before_in_quantum(const chunk_t *cp, uintptr_t o)
{
    static_assert(string_quanta_mark_size == sizeof(uint64_t), "a quantum's marks are one word");
    const unsigned rem = unsigned(o % string_data_quantum);
    if (rem == 0)
        return 0;
    const uint64_t w =
        load_mark_word(cp->smark + (o / string_data_quantum) * string_quanta_mark_size);
    return popcount64(w & ((uint64_t(1) << rem) - 1));
}

inline bool mark_string_bits(const byte *ptr, uint size, bool set, chunk_t *cp)
{
    // Bit i % 64 of word i / 64; the table is a whole number of quanta, so
    // every word lies inside it.
    const uintptr_t first = uintptr_t(ptr - cp->sbase);
    const uintptr_t end = first + size;
    byte *bits = cp->smark;
    const uintptr_t wlast = (end - 1) / 64;
    if (first / 64 == wlast) {
        // Within one word, as most strings and names are.
        const uint64_t mask = (size == 64 ? ~uint64_t(0) : (uint64_t(1) << size) - 1)
                              << (first % 64);
        const uint64_t w = load_mark_word(bits + wlast * 8);
        store_mark_word(bits + wlast * 8, set ? w | mask : w & ~mask);
        return set && (w & mask) != mask;
    }
    bool marks = false;
    for (uintptr_t k = first / 64; k <= wlast; ++k) {
        const unsigned lo = k == first / 64 ? unsigned(first % 64) : 0;
        const unsigned hi = k == wlast ? unsigned((end - 1) % 64) + 1 : 64;
        const uint64_t mask = hi - lo == 64 ? ~uint64_t(0) : ((uint64_t(1) << (hi - lo)) - 1) << lo;
        uint64_t w = load_mark_word(bits + k * 8);
        if (set) {
            marks |= (w & mask) != mask;
            w |= mask;
        } else {
            w &= ~mask;
        }
        store_mark_word(bits + k * 8, w);
    }
    return marks;
}

}  // namespace

bool gc_mark_string(const byte *ptr, uint size, bool set, chunk_t *cp)
{
    return mark_string_bits(ptr, size, set, cp);
}

bool gc_string_mark(const byte *ptr, uint size, bool set, igc_state_t *st)
{
    if (size == 0 || ptr == nullptr)
        return false;
    chunk_t *cp = gc_locate_collected(ptr, st);
    if (cp == nullptr || cp->smark == nullptr)
        return false;
    // A string must lie inside the chunk's string area.
    if (ptr < cp->sbase || uintptr_t(cp->climit - ptr) < size)
        return false;
    // A chunk's mark table is cleared when the marking first marks a string
    // in it: tables of chunks whose strings are all dead are never touched.
    auto *ci = static_cast<gc_chunk_info *>(cp->gc_data);
    if (ci != nullptr && !ci->strings_marked) {
        if (!set)
            return false;
        std::memset(cp->smark, 0, cp->smark_size);
        ci->strings_marked = true;
    }
    return mark_string_bits(ptr, size, set, cp);
}

void gc_strings_set_marks(chunk_t *cp, bool mark_all)
{
    if (cp->smark != nullptr)
        std::memset(cp->smark, mark_all ? 0xff : 0, cp->smark_size);
}

void gc_strings_set_reloc(chunk_t *cp, bool any_marked)
{
    if (cp->sreloc == nullptr || cp->smark == nullptr)
        return;
    const uintptr_t nquanta = uintptr_t(cp->climit - cp->sbase) / string_data_quantum;
    const uintptr_t bottom = uintptr_t(cp->ctop - cp->sbase) / string_data_quantum;
    cp->sdest = cp->climit;
    auto *ci = static_cast<gc_chunk_info *>(cp->gc_data);
    if (ci != nullptr)
        ci->strings_still = UINTPTR_MAX;
    // Nothing is kept: the table is not read (every string of the chunk
    // relocates to its top).
    if (!any_marked)
        return;
    uint32_t rel = 0;
    uintptr_t q = nquanta;
    // The quanta wholly marked from the top down keep their bytes where
    // they are (the area must end on a quantum for their count to hold).
    if (ci != nullptr && uintptr_t(cp->climit - cp->sbase) % string_data_quantum == 0) {
        for (; q > bottom &&
               load_mark_word(cp->smark + (q - 1) * string_quanta_mark_size) == ~uint64_t(0);
             --q) {
            rel += string_data_quantum;
            cp->sreloc[q - 1] = rel;
        }
        ci->strings_still = uintptr_t(cp->sbase + q * string_data_quantum);
    }
    while (q-- > bottom) {
        // A run of unmarked quanta keeps the running total.
        if (q + 1 - bottom >= unmarked_run && quanta_unmarked(cp->smark, q + 1 - unmarked_run)) {
            for (unsigned k = 0; k < unmarked_run; ++k)
                cp->sreloc[q - k] = rel;
            q -= unmarked_run - 1;
            continue;
        }
        const byte *bits = cp->smark + q * string_quanta_mark_size;
        uint64_t w;
        std::memcpy(&w, bits, sizeof w);
        rel += w == ~uint64_t(0) ? string_data_quantum : w == 0 ? 0 : popcount64(w);
        cp->sreloc[q] = rel;
    }
}

void gc_strings_clear_reloc(chunk_t *cp)
{
    if (cp->sreloc == nullptr)
        return;
    gc_strings_set_marks(cp, true);
    gc_strings_set_reloc(cp);
}

void igc_reloc_string(qm_string *sptr, gc_state_t *gcst)
{
    if (sptr->size == 0) {
        sptr->data = nullptr;
        return;
    }
    chunk_t *cp = gc_locate_collected(sptr->data, igc_state(gcst));
    if (cp == nullptr || cp->sreloc == nullptr || cp->smark == nullptr || sptr->data < cp->ctop ||
        sptr->data >= cp->climit)
        return;
    if (!gc_info(cp)->strings_marked) {
        sptr->data = cp->sdest;
        return;
    }
    // Bytes in the wholly marked quanta at the top stay where they are.
    if (uintptr_t(sptr->data) >= gc_info(cp)->strings_still)
        return;
    const uintptr_t o = uintptr_t(sptr->data - cp->sbase);
    const uint32_t m = cp->sreloc[o / string_data_quantum] - marked_before_in_quantum(cp, o);
    sptr->data = cp->sdest - m;
}

void igc_reloc_const_string(qm_const_string *sptr, gc_state_t *gcst)
{
    qm_string s{const_cast<byte *>(sptr->data), sptr->size};
    igc_reloc_string(&s, gcst);
    sptr->data = s.data;
}

void igc_reloc_param_string(qm_string *sptr, bool persistent, gc_state_t *gcst)
{
    if (!persistent)
        igc_reloc_string(sptr, gcst);
}

void gc_strings_compact(chunk_t *cp, bool any_marked)
{
    if (cp->smark == nullptr || cp->sreloc == nullptr)
        return;
    if (!any_marked) {
        cp->ctop = cp->sdest;
        return;
    }
    const byte *bits = cp->smark;
    byte *const base = cp->sbase;
    uintptr_t hi = uintptr_t(cp->climit - base);  // one past the byte being examined
    const uintptr_t lo = uintptr_t(cp->ctop - base);
    byte *dest = cp->sdest;  // one past the next place to fill
    // Skip whole 64-byte quanta that are fully marked and do not move.
    while (hi > lo && hi % string_data_quantum == 0 && hi - lo >= string_data_quantum &&
           dest == base + hi) {
        uint64_t w;
        std::memcpy(&w, bits + (hi / string_data_quantum - 1) * string_quanta_mark_size, sizeof w);
        if (w != ~uint64_t(0))
            break;
        hi -= string_data_quantum;
        dest -= string_data_quantum;
    }
    while (hi > lo) {
        // Whole quanta at once: skipped when unmarked, moved when all marked.
        if (hi % string_data_quantum == 0 && hi - lo >= string_data_quantum) {
            if (hi - lo >= unmarked_run * string_data_quantum &&
                quanta_unmarked(bits, hi / string_data_quantum - unmarked_run)) {
                hi -= unmarked_run * string_data_quantum;
                continue;
            }
            uint64_t w;
            std::memcpy(&w, bits + (hi / string_data_quantum - 1) * string_quanta_mark_size,
                        sizeof w);
            if (w == 0) {
                hi -= string_data_quantum;
                continue;
            }
            if (w == ~uint64_t(0)) {
                dest -= string_data_quantum;
                hi -= string_data_quantum;
                std::memmove(dest, base + hi, string_data_quantum);
                continue;
            }
        }
        const uintptr_t i = hi - 1;
        if (bits[i >> 3] & (1u << (i & 7)))
            *--dest = base[i];
        hi = i;
    }
    cp->ctop = dest;
}
