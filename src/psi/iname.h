// The name table: every distinct byte sequence used as a name exists once,
// has a 20-bit index and a one-slot cache of where it is defined.
//
// Index = (sub-table << 9) + position. Within a sub-table names are handed out
// by count k (0..511) at position (23 k) mod 512; count 0 of sub-table 0 is
// never used, counts 1..129 of sub-table 0 are the permanent names (the empty
// name and the one-byte names of 0..127), which never enter the hash chains.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/memory.h"
#include "psi/ref.h"

struct alloc_save_s;
typedef struct alloc_save_s alloc_save_t;

inline constexpr unsigned nt_log2_sub_size = 9;
inline constexpr unsigned nt_sub_size = 1u << nt_log2_sub_size;  // 512
inline constexpr unsigned nt_sub_index_mask = nt_sub_size - 1;
inline constexpr unsigned nt_hash_size = 4096;
inline constexpr unsigned max_name_count = 0x100000;
inline constexpr unsigned max_name_string = 1023;
inline constexpr unsigned nt_max_sub_count = max_name_count >> nt_log2_sub_size;  // 2048
inline constexpr unsigned nt_permanent_count = 130;
inline constexpr unsigned name_index_empty = 23;

// Position of count k, and count of position p (423 = 23^-1 mod 512).
constexpr unsigned name_count_to_position(unsigned k) { return (k * 23) & nt_sub_index_mask; }
constexpr unsigned name_position_to_count(unsigned p) { return (p * 423) & nt_sub_index_mask; }
// Fixed index of the one-byte name of c (c < 128).
constexpr unsigned name_char_index(unsigned c) { return name_count_to_position(c + 2); }

// Contents of a name's value cell.
inline constexpr uintptr_t pv_no_defn = 0;  // defined nowhere
inline constexpr uintptr_t pv_other = 1;    // defined somewhere, not cached
// Otherwise a value slot. An untagged slot is the name's only definition.
// A tagged one (bit 1 set, a cell epoch in the top 16 bits) is the
// definition that a search of the permanent entries of one dictionary stack
// found, and holds only for the stack whose epoch it carries while that
// stack holds nothing else: other dictionaries may define the name too.
// Every new entry and every removal of the name makes the cell pv_other.
inline constexpr uintptr_t pv_stack_tag = 2;
inline constexpr unsigned pv_epoch_shift = 48;
inline constexpr uintptr_t pv_slot_mask = (uintptr_t(1) << pv_epoch_shift) - 1 - pv_stack_tag;
inline bool pv_valid(uintptr_t v) { return v > pv_other && (v & pv_stack_tag) == 0; }
inline ref *pv_value(uintptr_t v) { return reinterpret_cast<ref *>(v); }
inline bool pv_is_stack(uintptr_t v) { return (v & pv_stack_tag) != 0; }
// A tagged cell for the slot, or pv_other when the address does not fit.
inline uintptr_t pv_make_stack(const ref *slot, unsigned epoch)
{
    const auto a = reinterpret_cast<uintptr_t>(slot);
    if ((a & ~pv_slot_mask) != 0)
        return pv_other;
    return a | pv_stack_tag | (uintptr_t(epoch) << pv_epoch_shift);
}
inline uintptr_t pv_stack_key(unsigned epoch)
{
    return pv_stack_tag | (uintptr_t(epoch) << pv_epoch_shift);
}

// Value sub-table: 512 value cells by position, then the part of the index
// that does not fit in a ref's 16-bit size field.
struct name_sub_table {
    uintptr_t values[nt_sub_size];
    uint32_t high_index;  // (sub-table number / 128) << 16
};

// A name's characters: word bits 0-19 next index (bucket chain or free
// list), bit 20 foreign (static characters), bit 21 mark, bits 22-31 length.
struct name_string_t {
    uint32_t word;
    const byte *string_bytes;  // null for a free name

    unsigned next_index() const { return word & 0xfffff; }
    void set_next_index(unsigned i) { word = (word & ~0xfffffu) | (i & 0xfffff); }
    bool foreign() const { return (word >> 20) & 1; }
    void set_foreign(bool f) { word = (word & ~(1u << 20)) | (unsigned(f) << 20); }
    bool mark() const { return (word >> 21) & 1; }
    void set_mark(bool m) { word = (word & ~(1u << 21)) | (unsigned(m) << 21); }
    unsigned size() const { return word >> 22; }
    void set_size(unsigned s) { word = (word & 0x3fffff) | (s << 22); }
};

struct name_string_sub_table_t {
    name_string_t strings[nt_sub_size];
};

// Names whose value cell was pointed at a value slot inside a save: the
// restore that can take the definition away sets them back to "defined,
// not cached". When the list is full such definitions are not cached.
inline constexpr unsigned nt_save_cells_max = 4096;

// The names found or entered lately, by a hash of a few of their bytes: a
// look-up that finds its text there skips the chain walk. An entry is only
// a hint, checked against the name it gives (which may since have gone).
inline constexpr unsigned nt_recent_size = 4096;

struct name_table {
    uint32_t free;               // first free index, free list in increasing count order
    uint32_t sub_next;           // first sub-table slot to try when allocating
    uint32_t perm_count;         // names of a count below this are permanent
    uint32_t sub_count;          // one more than the highest allocated sub-table
    uint32_t max_sub_count;      // highest sub-table number allowed
    uint32_t name_string_attrs;  // read-only + the table allocator's space
    qm_memory_t *memory;
    uint32_t hash[nt_hash_size];
    uint32_t recent[nt_recent_size];  // name indexes, 0 for none
    uint32_t save_cell_count;
    uint32_t save_cells[nt_save_cells_max];  // name indexes
    struct {
        name_sub_table *names;
        name_string_sub_table_t *strings;
    } sub[nt_max_sub_count];
};

extern const qm_memory_struct_type_t st_name_table;
extern const qm_memory_struct_type_t st_name_sub_table;
extern const qm_memory_struct_type_t st_name_string_sub_table;
// The fixed permutation of byte values used by the name hash.
extern const byte hash_permutation[256];

// Makes the table for at most count names (0: 0x100000); null when count is
// above 0x100000 or memory runs out. The VM space of mem gives the
// attributes of string refs made from copied names.
name_table *names_init(unsigned long count, qm_memory_t *mem);

// Finds or enters a name and stores a literal name ref. enterflag: -1 look
// up only, 0 enter with static characters, 1 enter with a copy, other: enter
// using the caller's characters in place as a VM string. 0, undefined (-1 and
// absent), limitcheck (1024 bytes or more; no sub-table slot), VMerror.
int names_ref(name_table *nt, const byte *ptr, unsigned size, ref *pref, int enterflag);
// names_ref on a NUL-terminated static text, entering it.
int names_enter_string(name_table *nt, const char *str, ref *pref);
// names_ref on a string's bytes with a copy; executable when the string was.
int names_from_string(name_table *nt, const ref *psref, ref *pnref);
// Read-only string ref for a name's characters.
void names_string_ref(const name_table *nt, const ref *pnref, ref *psref);

// The index of a name ref: its size plus the high index of its sub-table,
// found (size mod 512) cells back from its value cell. Inline: the
// interpreter and every dictionary probe by name ask for it.
inline unsigned names_index(const name_table *, const ref *pnref)
{
    const unsigned size = r_size(pnref);
    const auto *sub =
        reinterpret_cast<const name_sub_table *>(pnref->value.pname - (size & nt_sub_index_mask));
    return size + sub->high_index;
}
// The value cell of an index, and a literal name ref from an index. Inline:
// every look-up of a name by index (the dictionary stack, bind) asks.
inline uintptr_t *names_index_ptr(const name_table *nt, unsigned index)
{
    return &nt->sub[index >> nt_log2_sub_size].names->values[index & nt_sub_index_mask];
}
inline void names_index_ref(const name_table *nt, unsigned index, ref *pref)
{
    make_tasv(pref, t_name, avm_system, index & 0xffff);
    pref->value.pname = names_index_ptr(nt, index);
}

// The table of recent names, inline for names_ref_recent.
namespace names_detail {

// Whether n bytes (n > 0) at a and b are equal. Names are short: up to 16
// bytes are compared in two overlapping words (or bytes) inside both texts,
// longer ones by memcmp.
inline bool same_text(const byte *a, const byte *b, unsigned n)
{
    if (n >= 8) {
        if (n > 16)
            return std::memcmp(a, b, n) == 0;
        uint64_t a0, b0, a1, b1;
        std::memcpy(&a0, a, 8);
        std::memcpy(&b0, b, 8);
        std::memcpy(&a1, a + n - 8, 8);
        std::memcpy(&b1, b + n - 8, 8);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    if (n >= 4) {
        uint32_t a0, b0, a1, b1;
        std::memcpy(&a0, a, 4);
        std::memcpy(&b0, b, 4);
        std::memcpy(&a1, a + n - 4, 4);
        std::memcpy(&b1, b + n - 4, 4);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    // 1 to 3 bytes: the first, the middle and the last (some the same).
    return a[0] == b[0] && a[n >> 1] == b[n >> 1] && a[n - 1] == b[n - 1];
}

// The slot of a text (not empty) in the table of recent names:
// its length and its first and last four bytes (or all of a shorter text),
// mixed by one multiplication.
inline unsigned recent_slot(const byte *p, unsigned n)
{
    uint64_t v;
    if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        v = (uint64_t(a) << 32 | b) ^ n;
    } else {
        v = uint64_t(p[0]) << 16 | uint64_t(p[n >> 1]) << 8 | p[n - 1] | uint64_t(n) << 24;
    }
    return unsigned((v * 0x9e3779b97f4a7c15ull) >> 52) & (nt_recent_size - 1);
}

// Whether the recent-table entry r names the n bytes at ptr. A name freed
// since has no length, one whose index was handed out again other
// characters, and a sub-table given back no strings.
inline bool recent_matches(const name_table *nt, uint32_t r, const byte *ptr, unsigned n)
{
    if (r == 0)
        return false;
    const name_string_sub_table_t *ssub = nt->sub[r >> nt_log2_sub_size].strings;
    if (ssub == nullptr)
        return false;
    const name_string_t *pnstr = &ssub->strings[r & nt_sub_index_mask];
    return pnstr->size() == n && same_text(ptr, pnstr->string_bytes, n);
}

}  // namespace names_detail

// Whether names_ref_recent tries a text of this size: 2 to 16 bytes (the
// empty and one-byte names have their own indexes, longer texts are
// compared out of line).
inline bool names_recent_inline(unsigned size) { return size - 2 <= 16 - 2; }

// names_ref's hit in the table of recent names, for a text of 2 to 16 bytes:
// true with *pref set as names_ref sets it, false when names_ref must decide.
// Inline: the scanner asks for nearly every name it reads.
inline bool names_ref_recent(const name_table *nt, const byte *ptr, unsigned size, ref *pref)
{
    if (!names_recent_inline(size))
        return false;
    uint32_t recent = nt->recent[names_detail::recent_slot(ptr, size)];
    if (!names_detail::recent_matches(nt, recent, ptr, size))
        return false;
    // Find the cell from the index again instead of keeping the sub-table
    // and position live through the comparison: that keeps the path within
    // the call-clobbered registers.
    __asm__("" : "+r"(recent));
    names_index_ref(nt, recent, pref);
    return true;
}

name_sub_table *names_ref_sub_table(const name_table *nt, const ref *pnref);
name_sub_table *names_index_sub_table(const name_table *nt, unsigned index);
name_string_sub_table_t *names_index_string_sub_table(const name_table *nt, unsigned index);
const name_string_t *names_index_string(const name_table *nt, unsigned index);
qm_memory_t *names_memory(const name_table *nt);

// Sets the name's value cell to "defined, not cached".
void names_invalidate_value_cache(name_table *nt, const ref *pnref);
// Records that the name's value cell caches a definition made inside a
// save; false (and nothing recorded) when the list is full.
bool names_note_save_cell(name_table *nt, const ref *pnref);
bool names_note_save_cell_index(name_table *nt, unsigned nidx);
// At a restore: every recorded cell that still caches a slot becomes
// "defined, not cached", and the list is emptied.
void names_restore_cells(name_table *nt);
// Next index above the given one whose name has characters; 0 when none.
unsigned names_next_valid_index(const name_table *nt, unsigned index);

// Collection support.
void names_unmark_all(name_table *nt);
// Sets the mark; 1 when it was clear. Inline: the collector's marking
// comes here for every name ref it meets.
inline int names_mark_index(name_table *nt, unsigned index)
{
    name_string_t &s =
        nt->sub[index >> nt_log2_sub_size].strings->strings[index & nt_sub_index_mask];
    const bool was_marked = s.mark();
    s.set_mark(true);
    return was_marked ? 0 : 1;
}
// Sweep: unlinks unmarked names, rebuilds the free list, frees empty sub-tables.
void names_trace_finish(name_table *nt, gc_state_t *gcst);
// Frees the names entered since the save.
void names_restore(name_table *nt, alloc_save_t *save);

// Name refs.
inline constexpr unsigned name_ref_type_attrs = (unsigned(t_name) << r_type_shift) |
                                                avm_system;  // 0x0d04
inline bool r_name_index_fits_packed(unsigned index) { return index <= packed_name_max_index; }
// Characters and length of a name ref.
void name_string_of(const name_table *nt, const ref *pnref, const byte **pchars, unsigned *psize);
