// The name table.
#include "psi/iname.h"

#include <array>
#include <cstring>

#include "base/errors.h"
#include "base/memory_chunked.h"
#include "psi/igc_internal.h"
#include "psi/isave.h"
#include "psi/ivm.h"

namespace {

using names_detail::recent_matches;
using names_detail::recent_slot;
using names_detail::same_text;

// A permutation of the 256 byte values: the first eight are fixed, the rest
// follow a full-period linear congruential walk over the bytes not yet used.
constexpr std::array<byte, 256> make_permutation()
{
    std::array<byte, 256> p{};
    std::array<bool, 256> used{};
    const byte head[8] = {1, 87, 49, 12, 176, 178, 102, 166};
    unsigned n = 0;
    for (byte b : head) {
        p[n++] = b;
        used[b] = true;
    }
    // The multiplier minus one is divisible by 4 and the increment is odd, so 256 steps visit each
    // byte value once, whatever the start. The walk begins 59, 206, and with the eight head values
    // skipped it fills the other 248 places exactly.
    unsigned x = 0;
    for (unsigned step = 0; step < 256; ++step) {
        x = (x * 137 + 59) & 0xff;
        if (!used[x]) {
            used[x] = true;
            p[n++] = static_cast<byte>(x);
        }
    }
    return p;
}
constexpr std::array<byte, 256> permutation = make_permutation();

// The characters of the permanent one-byte names: the bytes 0..127.
constexpr std::array<byte, 128> make_chars()
{
    std::array<byte, 128> c{};
    for (unsigned i = 0; i < 128; ++i)
        c[i] = static_cast<byte>(i);
    return c;
}
constexpr std::array<byte, 128> nt_1char_names = make_chars();

// The high bits of an index choose the sub-table and the low bits the position in it. Nothing is
// checked here, so the sub-table must be present.
inline name_string_t *string_of(const name_table *nt, unsigned index)
{
    return &nt->sub[index >> nt_log2_sub_size].strings->strings[index & nt_sub_index_mask];
}

// The hash keeps its last two permuted bytes, each from the one before and
// the next character: only the newest byte feeds the next step, so the loop
// carries that byte alone and joins the last two at the end.
unsigned name_hash(const byte *ptr, unsigned size)
{
    // The text must hold at least one byte: the first is read at once, and a size of 0 would wrap
    // the end index. For a one-byte text the previous byte stays 0, so the hash is just that
    // byte's permutation, masked to the table size.
    unsigned prev = 0, last = permutation[ptr[0]];
    const unsigned end = size - 1;
    for (unsigned i = 1; i < end; ++i)
        last = permutation[last ^ ptr[i]];
    if (end > 0) {
        prev = last;
        last = permutation[last ^ ptr[end]];
    }
    return ((prev << 8) | last) & (nt_hash_size - 1);
}

// Scans a sub-table's counts from the top down, pushing every unmarked name
// on the free list (which thus stays in increasing count order). Without a
// live name and with free_empty, the sub-table is given back instead.
void name_scan_sub(name_table *nt, unsigned sub, bool free_empty, gc_state_t *gcst)
{
    name_string_sub_table_t *ssub = nt->sub[sub].strings;
    const unsigned nbase = sub << nt_log2_sub_size;
    // Index 0 stands for the end of a chain and for an empty free list, so the first count of
    // sub-table 0 is never pushed.
    const unsigned low = sub == 0 ? 1 : 0;
    // The list is built in a local head and stored only if the sub-table is kept. When it is given
    // back, the links written into it are simply dropped and the table's free list is as it was
    // before.
    unsigned free = nt->free;
    bool keep = !free_empty || sub == 0;
    // The exit test sits at the bottom because the count is unsigned: a condition of count >= 0
    // would never fail.
    for (unsigned count = nt_sub_size - 1;; --count) {
        const unsigned pos = name_count_to_position(count);
        name_string_t *pnstr = &ssub->strings[pos];
        if (pnstr->mark()) {
            keep = true;
        } else {
            pnstr->set_next_index(free);
            free = nbase + pos;
        }
        if (count == low)
            break;
    }
    if (keep) {
        nt->free = free;
        return;
    }
    if (gcst != nullptr) {
        // During a collection the collector frees them: unmark their headers.
        o_set_unmarked(obj_header_of(nt->sub[sub].strings));
        o_set_unmarked(obj_header_of(nt->sub[sub].names));
    } else {
        qm_free_object(nt->memory, nt->sub[sub].strings, "name_free_sub(string sub-table)");
        qm_free_object(nt->memory, nt->sub[sub].names, "name_free_sub(sub-table)");
    }
    nt->sub[sub].names = nullptr;
    nt->sub[sub].strings = nullptr;
    // Lowers the sub-table count past absent sub-tables at the top. With a count of 4 and slot 2
    // already absent, giving back slot 3 leaves a count of 2. Giving back a slot lower down leaves
    // a hole, which name_alloc_sub can fill later.
    if (sub + 1 == nt->sub_count) {
        unsigned top = sub;
        while (top > 0 && nt->sub[top - 1].names == nullptr)
            --top;
        nt->sub_count = top;
    }
}

int name_alloc_sub(name_table *nt)
{
    // The search starts at the hint left by the last allocation and takes the first absent slot.
    // The limit is the highest slot number allowed, not a count, hence the inclusive comparison.
    unsigned slot = nt->sub_next;
    while (slot <= nt->max_sub_count && nt->sub[slot].names != nullptr)
        ++slot;
    if (slot > nt->max_sub_count)
        qm_return_error(qm_error_limitcheck);
    qm_memory_t *mem = nt->memory;
    auto *sub = static_cast<name_sub_table *>(
        qm_alloc_struct(mem, &st_name_sub_table, "name_alloc_sub(sub-table)"));
    auto *ssub = static_cast<name_string_sub_table_t *>(
        qm_alloc_struct(mem, &st_name_string_sub_table, "name_alloc_sub(string sub-table)"));
    // Nothing has been entered in the table yet, so a failure of either allocation leaves the
    // table unchanged.
    if (sub == nullptr || ssub == nullptr) {
        qm_free_object(mem, ssub, "name_alloc_sub(string sub-table)");
        qm_free_object(mem, sub, "name_alloc_sub(sub-table)");
        qm_return_error(qm_error_VMerror);
    }
    // Zeroed entries have no mark and a null text pointer, which is how the scan below and the
    // other routines recognize a free entry.
    std::memset(sub, 0, sizeof(*sub));
    std::memset(ssub, 0, sizeof(*ssub));
    // The slot number without its low seven bits, moved up to bit 16: slots 0..127 give 0, slot
    // 300 gives 2 << 16 = 131072.
    sub->high_index = (slot >> 7) << 16;
    nt->sub[slot].names = sub;
    nt->sub[slot].strings = ssub;
    nt->sub_next = slot + 1;
    if (nt->sub_count < slot + 1)
        nt->sub_count = slot + 1;
    // A new sub-table has no marked name, so the scan must be told not to give back empty ones, or
    // it would release this one at once.
    name_scan_sub(nt, slot, false, nullptr);
    return 0;
}

}  // namespace

// Built from the compile-time array, so this table and the one name_hash uses cannot differ. Eight
// runs of 32 elements cover the 256 entries.
const byte hash_permutation[256] = {
#define P8(i)                                                                                      \
    permutation[i], permutation[i + 1], permutation[i + 2], permutation[i + 3],                    \
        permutation[i + 4], permutation[i + 5], permutation[i + 6], permutation[i + 7]
#define P32(i) P8(i), P8(i + 8), P8(i + 16), P8(i + 24)
    P32(0), P32(32), P32(64), P32(96), P32(128), P32(160), P32(192), P32(224),
#undef P32
#undef P8
};

// ---- Descriptors -------------------------------------------------------------

namespace {

qm_ptr_type_t name_table_enum_ptrs(const qm_memory_t *, const void *obj, uint, int index,
                                   enum_ptr_t *pep, qm_memory_type_ptr_t, gc_state_t *)
{
    // Each sub-table takes two enumeration indexes, even for the names and odd for the strings:
    // index 5 is the strings of sub-table 2. An absent sub-table yields a null pointer but still a
    // pointer type, so it is not confused with the end of the enumeration.
    auto *nt = static_cast<const name_table *>(obj);
    if (index < 0 || unsigned(index) >= nt->sub_count * 2)
        return nullptr;
    const unsigned sub = unsigned(index) >> 1;
    pep->ptr = (index & 1) ? static_cast<const void *>(nt->sub[sub].strings)
                           : static_cast<const void *>(nt->sub[sub].names);
    pep->size = 0;
    return &ptr_struct_procs;
}

void name_table_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    auto *nt = static_cast<name_table *>(obj);
    // Only the sub-table pointers are updated here. The hash heads and the free list hold indexes,
    // which stay valid when the sub-tables move.
    for (unsigned i = 0; i < nt->sub_count; ++i) {
        if (nt->sub[i].names != nullptr)
            nt->sub[i].names = static_cast<name_sub_table *>(
                gcst->procs->reloc_struct_ptr(nt->sub[i].names, gcst));
        if (nt->sub[i].strings != nullptr)
            nt->sub[i].strings = static_cast<name_string_sub_table_t *>(
                gcst->procs->reloc_struct_ptr(nt->sub[i].strings, gcst));
    }
}

qm_ptr_type_t name_string_sub_enum_ptrs(const qm_memory_t *, const void *, uint, int, enum_ptr_t *,
                                        qm_memory_type_ptr_t, gc_state_t *)
{
    // Reports no pointers, so tracing a string sub-table does not reach the name texts; the
    // relocation procedure below still updates their addresses when strings move.
    return nullptr;
}

void name_string_sub_reloc_ptrs(void *obj, uint, qm_memory_type_ptr_t, gc_state_t *gcst)
{
    if (!igc_state(gcst)->name_strings_move)
        return;
    auto *ssub = static_cast<name_string_sub_table_t *>(obj);
    for (name_string_t &ns : ssub->strings) {
        // Free entries have no text, and foreign texts are not the table's own strings, so neither
        // may be handed to the string relocation.
        if (ns.string_bytes == nullptr || ns.foreign())
            continue;
        qm_const_string s{ns.string_bytes, ns.size()};
        gcst->procs->reloc_const_string(&s, gcst);
        ns.string_bytes = s.data;
    }
}

}  // namespace

const qm_memory_struct_type_t st_name_table = {
    sizeof(name_table),   "name_table",          nullptr, nullptr,
    name_table_enum_ptrs, name_table_reloc_ptrs, nullptr, nullptr};
const qm_memory_struct_type_t st_name_sub_table =
    qm_st_simple(sizeof(name_sub_table), "name_sub_table");
const qm_memory_struct_type_t st_name_string_sub_table = {
    sizeof(name_string_sub_table_t), "name_string_sub_table_t",  nullptr, nullptr,
    name_string_sub_enum_ptrs,       name_string_sub_reloc_ptrs, nullptr, nullptr};

// ---- Creation ----------------------------------------------------------------

name_table *names_init(unsigned long count, qm_memory_t *mem)
{
    if (count == 0)
        count = max_name_count;
    else if (count > max_name_count)
        return nullptr;
    auto *nt = static_cast<name_table *>(qm_alloc_struct(mem, &st_name_table, "name_init(nt)"));
    if (nt == nullptr)
        return nullptr;
    std::memset(static_cast<void *>(nt), 0, sizeof(*nt));
    // The highest slot number needed for the count, not the number of slots: a count of
    // nt_sub_size gives 0, one more gives 1.
    nt->max_sub_count = static_cast<uint32_t>((count - 1) >> nt_log2_sub_size);
    nt->name_string_attrs = a_readonly | imemory_space_of(mem);
    nt->memory = mem;
    // name_alloc_sub releases its own allocations when it fails, so only the table itself is left
    // to free.
    if (name_alloc_sub(nt) < 0) {
        qm_free_object(mem, nt, "name_init(nt)");
        return nullptr;
    }
    // The permanent names: the empty name (count 1), then bytes 0..127.
    for (unsigned c = 1; c < nt_permanent_count; ++c) {
        name_string_t *pnstr = &nt->sub[0].strings->strings[name_count_to_position(c)];
        // The empty name gets a non-null pointer with size 0, since a null pointer would make the
        // entry look free. Count 2 is byte 0, and count 67 is byte 65, the letter A.
        pnstr->string_bytes = nt_1char_names.data() + (c == 1 ? 0 : c - 2);
        pnstr->set_size(c == 1 ? 0 : 1);
        // The characters are static data: the foreign flag keeps them from being relocated and
        // makes names_restore keep the names.
        pnstr->set_foreign(true);
        pnstr->set_mark(true);
        // The permanent names are in no hash chain; names_ref answers them directly from the text.
        pnstr->set_next_index(0);
    }
    nt->perm_count = nt_permanent_count;
    // name_alloc_sub put the permanent entries on the free list too, as they were unmarked then.
    // This call rebuilds the list without them, now that they are marked.
    names_trace_finish(nt, nullptr);
    return nt;
}

// ---- Lookup and entry -----------------------------------------------------------

namespace {

// The rest of names_ref after names_ref_recent: the recent table for the
// texts that it does not try, the bucket chain, then a new entry. Out of
// line so that a hit in the recent table needs no stack frame; it finds
// the recent-table entry again rather than keep it live across the hit path.
[[gnu::noinline]] int names_ref_chain(name_table *nt, const byte *ptr, unsigned size, ref *pref,
                                      int enterflag)
{
    // A reference into the table, so the assignments below record the name found or entered as the
    // latest one for this slot.
    uint32_t &recent = nt->recent[recent_slot(ptr, size)];
    if (!names_recent_inline(size) && recent_matches(nt, recent, ptr, size)) {
        names_index_ref(nt, recent, pref);
        return 0;
    }
    const unsigned bucket = name_hash(ptr, size);
    for (unsigned nidx = nt->hash[bucket]; nidx != 0;) {
        const name_string_t *pnstr = string_of(nt, nidx);
        if (pnstr->size() == size && same_text(ptr, pnstr->string_bytes, size)) {
            recent = nidx;
            names_index_ref(nt, nidx, pref);
            return 0;
        }
        nidx = pnstr->next_index();
    }
    if (enterflag < 0)
        qm_return_error(qm_error_undefined);
    // Checked only once the lookup has failed and a new name is wanted: a lookup of an overlong
    // text alone gives undefined, not limitcheck.
    if (size > max_name_string)
        qm_return_error(qm_error_limitcheck);
    if (nt->free == 0) {
        int code = name_alloc_sub(nt);
        if (code < 0)
            return code;
    }
    // The entry stays at the head of the free list until the text is secured, so a failed string
    // allocation leaves the list and the chains intact.
    const unsigned nidx = nt->free;
    name_string_t *pnstr = string_of(nt, nidx);
    const byte *chars = ptr;
    bool foreign = false;
    // With 1 the text is copied into the table's memory; with 0 it is used in place and flagged
    // foreign; with a larger value it is used in place but counts as the table's own string.
    if (enterflag == 1) {
        byte *copy = qm_alloc_string(nt->memory, size, "names_ref(string)");
        if (copy == nullptr)
            qm_return_error(qm_error_VMerror);
        std::memcpy(copy, ptr, size);
        chars = copy;
    } else if (enterflag == 0) {
        foreign = true;
    }
    pnstr->string_bytes = chars;
    pnstr->set_size(size);
    pnstr->set_foreign(foreign);
    *names_index_ptr(nt, nidx) = pv_no_defn;
    // One link field serves both lists, so the next free index must be read out before the bucket
    // link overwrites it.
    nt->free = pnstr->next_index();
    pnstr->set_next_index(nt->hash[bucket]);
    nt->hash[bucket] = nidx;
    recent = nidx;
    names_index_ref(nt, nidx, pref);
    return 0;
}

}  // namespace

int names_ref(name_table *nt, const byte *ptr, unsigned size, ref *pref, int enterflag)
{
    if (size == 0) {
        names_index_ref(nt, name_index_empty, pref);
        return 0;
    }
    // Bytes 128..255 are not permanent names and go through the hash like longer texts.
    if (size == 1 && ptr[0] < 128) {
        names_index_ref(nt, name_char_index(ptr[0]), pref);
        return 0;
    }
    if (names_ref_recent(nt, ptr, size, pref))
        return 0;
    return names_ref_chain(nt, ptr, size, pref, enterflag);
}

int names_enter_string(name_table *nt, const char *str, ref *pref)
{
    // Entered with flag 0: the characters are not copied, so a string that becomes a new name must
    // outlive it.
    return names_ref(nt, reinterpret_cast<const byte *>(str),
                     static_cast<unsigned>(std::strlen(str)), pref, 0);
}

int names_from_string(name_table *nt, const ref *psref, ref *pnref)
{
    int code = names_ref(nt, psref->value.const_bytes, r_size(psref), pnref, 1);
    if (code < 0)
        return code;
    if (r_is_executable(psref))
        r_set_attrs(pnref, a_executable);
    return code;
}

void names_string_ref(const name_table *nt, const ref *pnref, ref *psref)
{
    const name_string_t *pnstr = string_of(nt, names_index(nt, pnref));
    const unsigned attrs = pnstr->foreign() ? (a_readonly | avm_foreign) : nt->name_string_attrs;
    make_const_string(psref, attrs, pnstr->size(), pnstr->string_bytes);
}

void name_string_of(const name_table *nt, const ref *pnref, const byte **pchars, unsigned *psize)
{
    const name_string_t *pnstr = string_of(nt, names_index(nt, pnref));
    *pchars = pnstr->string_bytes;
    *psize = pnstr->size();
}

// ---- Indexes and sub-tables ------------------------------------------------------

name_sub_table *names_ref_sub_table(const name_table *, const ref *pnref)
{
    // The ref points at the name's own cell, and the low bits of its size field give the cell's
    // position. Stepping back by that many cells reaches the start of the sub-table without using
    // the table.
    return reinterpret_cast<name_sub_table *>(pnref->value.pname -
                                              (r_size(pnref) & nt_sub_index_mask));
}

name_sub_table *names_index_sub_table(const name_table *nt, unsigned index)
{
    return nt->sub[index >> nt_log2_sub_size].names;
}

name_string_sub_table_t *names_index_string_sub_table(const name_table *nt, unsigned index)
{
    return nt->sub[index >> nt_log2_sub_size].strings;
}

const name_string_t *names_index_string(const name_table *nt, unsigned index)
{
    return string_of(nt, index);
}

qm_memory_t *names_memory(const name_table *nt) { return nt->memory; }

void names_invalidate_value_cache(name_table *, const ref *pnref)
{
    *pnref->value.pname = pv_other;
}

bool names_note_save_cell(name_table *nt, const ref *pnref)
{
    return names_note_save_cell_index(nt, names_index(nt, pnref));
}

bool names_note_save_cell_index(name_table *nt, unsigned nidx)
{
    // False means that the list is full and the name was not recorded, so names_restore_cells will
    // not reset its cell. An index noted twice does no harm, as the second reset finds nothing to
    // change.
    if (nt->save_cell_count >= nt_save_cells_max)
        return false;
    nt->save_cells[nt->save_cell_count++] = nidx;
    return true;
}

void names_restore_cells(name_table *nt)
{
    for (unsigned i = 0; i < nt->save_cell_count; ++i) {
        // A collection may have freed the name (and its sub-table) since;
        // a reused index only loses its cache.
        const unsigned nidx = nt->save_cells[i];
        if ((nidx >> nt_log2_sub_size) >= nt->sub_count ||
            nt->sub[nidx >> nt_log2_sub_size].names == nullptr)
            continue;
        uintptr_t *cell = names_index_ptr(nt, nidx);
        if (*cell > pv_other)  // a slot, tagged or not
            *cell = pv_other;
    }
    nt->save_cell_count = 0;
}

unsigned names_next_valid_index(const name_table *nt, unsigned index)
{
    // The search starts after the given index, so passing 0 begins at index 1, and a result of 0
    // means that no name is left. Setting all position bits lets the loop's increment land on the
    // first entry of the next sub-table.
    for (++index; (index >> nt_log2_sub_size) < nt->sub_count; ++index) {
        const unsigned sub = index >> nt_log2_sub_size;
        if (nt->sub[sub].strings == nullptr) {
            index |= nt_sub_index_mask;  // skip the rest of an absent sub-table
            continue;
        }
        if (string_of(nt, index)->string_bytes != nullptr)
            return index;
    }
    return 0;
}

// ---- Collection and restore --------------------------------------------------------

void names_unmark_all(name_table *nt)
{
    for (unsigned si = 0; si < nt->sub_count; ++si) {
        name_string_sub_table_t *ssub = nt->sub[si].strings;
        if (ssub == nullptr)
            continue;
        for (unsigned pos = 0; pos < nt_sub_size; ++pos)
            if (si != 0 || name_position_to_count(pos) >= nt->perm_count)
                ssub->strings[pos].set_mark(false);
    }
}

void names_trace_finish(name_table *nt, gc_state_t *gcst)
{
    // Unmarked names are unlinked from all chains before any free list is built, because
    // name_scan_sub reuses the same link field and would destroy chains still to be walked.
    for (uint32_t &head : nt->hash) {
        uint32_t *prev = &head;
        for (unsigned nidx = head; nidx != 0;) {
            name_string_t *pnstr = string_of(nt, nidx);
            const unsigned next = pnstr->next_index();
            if (pnstr->mark()) {
                prev = &pnstr->word;  // next_index lives in the low bits of word
            } else {
                // A bucket head is a plain index and is replaced whole. In an entry only the low
                // 20 bits are the link, so the rest of the word must survive: 0xABC00012 with next
                // 0x34 becomes 0xABC00034.
                if (prev == &head)
                    head = next;
                else
                    *prev = (*prev & ~0xfffffu) | next;
                pnstr->string_bytes = nullptr;
                pnstr->set_size(0);
            }
            nidx = next;
        }
    }
    nt->free = 0;
    // Going from the top down leaves the lowest sub-table's entries at the front of the free list,
    // so they are reused first. It also lets the sub-table count shrink during the loop without
    // upsetting it.
    for (unsigned si = nt->sub_count; si-- > 0;)
        if (nt->sub[si].strings != nullptr)
            name_scan_sub(nt, si, true, gcst);
    // Slots given back may lie below the old hint, so the next search starts from the bottom
    // again.
    nt->sub_next = 0;
}

void names_restore(name_table *nt, alloc_save_t *save)
{
    for (unsigned si = 0; si < nt->sub_count; ++si) {
        name_string_sub_table_t *ssub = nt->sub[si].strings;
        if (ssub == nullptr)
            continue;
        // Sets the marks as a collection would: a name survives if its text is foreign or was
        // allocated before the save. Names whose own text is newer are then unlinked and freed by
        // names_trace_finish, which releases empty sub-tables directly as no collector is passed.
        for (name_string_t &ns : ssub->strings) {
            if (ns.string_bytes == nullptr)
                ns.set_mark(false);
            else if (ns.foreign())
                ns.set_mark(true);
            else
                ns.set_mark(!alloc_is_since_save(ns.string_bytes, save));
        }
    }
    names_trace_finish(nt, nullptr);
}
