// CMaps: maps from the bytes of a string to CIDs, glyph names or character
// codes. Every CMap is a qm_cmap_t with four procedures, in four kinds: CMap
// resources read from CMap files (qm_cmap_adobe1_t), identity CMaps,
// ToUnicode CMaps (for writing only) and CMaps over a TrueType format 4
// cmap subtable. Composite fonts of FMapType 9 decode through them; writers
// enumerate their code space and lookup ranges.
//
// CMaps live in heap memory and are freed by qm_cmap_free; the interpreter
// holds a CMap resource's CMap in a VM box whose finaliser frees it.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/memory.h"
#include "base/utils.h"
#include "font/glyph.h"

struct qm_cid_system_info_t {
    qm_const_string Registry;
    qm_const_string Ordering;
    int Supplement;
};
// The null CIDSystemInfo: empty strings, Supplement 0.
void cid_system_info_set_null(qm_cid_system_info_t *pcidsi);
bool cid_system_info_is_null(const qm_cid_system_info_t *pcidsi);

struct qm_cmap_t;
struct qm_cmap_ranges_enum_t;
struct qm_cmap_lookups_enum_t;

// Value types of lookup ranges.
enum : int {
    CODE_VALUE_CID = 0,
    CODE_VALUE_GLYPH = 1,
    CODE_VALUE_CHARS = 2,
    CODE_VALUE_NOTDEF = 3,
};

struct qm_cmap_procs_t {
    // One code from str at *pindex: see qm_cmap_decode_next.
    int (*decode_next)(const qm_cmap_t *pcmap, const qm_const_string *str, uint *pindex,
                       uint *pfidx, qm_char *pchr, qm_glyph *pglyph);
    void (*enum_ranges)(const qm_cmap_t *pcmap, qm_cmap_ranges_enum_t *penum);
    void (*enum_lookups)(const qm_cmap_t *pcmap, int which, qm_cmap_lookups_enum_t *penum);
    int (*is_identity)(const qm_cmap_t *pcmap, int font_index_only);
};

// Kinds, for qm_cmap_free.
enum : int {
    CMAP_KIND_GENERIC = 0,
    CMAP_KIND_ADOBE1,
    CMAP_KIND_IDENTITY,
    CMAP_KIND_TOUNICODE,
    CMAP_KIND_TT_FORMAT4
};

struct qm_cmap_t {
    int CMapType;      // 1 as allocated; 0 or 1 for resources; 2 ToUnicode
    unsigned long id;  // first of num_fonts consecutive ids
    qm_const_string CMapName;
    qm_cid_system_info_t *CIDSystemInfo;  // num_fonts entries
    int num_fonts;
    float CMapVersion;
    qm_uid uid;
    int UIDOffset;
    int WMode;
    bool from_Unicode;
    bool ToUnicode;
    int (*glyph_name)(qm_glyph glyph, qm_const_string *pstr, void *proc_data);
    void *glyph_name_data;  // a ToUnicode CMap keeps its table here
    qm_cmap_procs_t procs;
    // Bookkeeping of this implementation.
    int kind;
    qm_memory_t *memory;
    byte *owned_strings;  // CMapName and CIDSystemInfo copies, or null
};

// A code space range.
struct qx_code_space_range_t {
    byte first[4];
    byte last[4];
    int size;  // 1..4
};

// One lookup range of a code map.
struct qx_cmap_lookup_range_t {
    const qm_cmap_t *cmap;
    int num_entries;
    byte key_prefix[4];
    int key_prefix_size;  // 0..4
    int key_size;         // bytes after the prefix; prefix + key <= 4
    bool key_is_range;    // keys are (low, high) pairs
    qm_string keys;
    int value_type;  // CODE_VALUE_*
    int value_size;
    qm_string values;  // big-endian values; name indexes for glyph names
    int font_index;
    bool owns_data;  // keys and values belong to this range
};

struct qx_code_map_t {
    qx_cmap_lookup_range_t *lookup;
    int num_lookup;
    // Optional index by a code's first byte: by_byte[by_start[b]] up to
    // by_byte[by_start[b + 1]] are, in order, the lookup ranges that can
    // match a code starting with b (no prefix, or a prefix starting with b).
    uint *by_byte;
    uint *by_start;
};

// Builds the first-byte index of a code map (decoding gives the same
// results with or without it). VMerror leaves the map without one.
int qx_code_map_index(qx_code_map_t *pmap, qm_memory_t *mem);

// ---- The decoding table of a CMap resource's CMap -----------------------------
//
// A trie on a code's bytes whose leaves are what the lookup ranges give (how
// it is made: cmap.cpp). Its layout is here for the decoding of the codes
// it holds, which is inline.

// One byte's result: a leaf, the next byte's node, a node not made yet, or
// "decode through the ranges". A leaf's kind is odd: 1 + the right shift
// that takes the four bytes at a code, big-endian, to its character code
// (33 - 8 x its length), or 33 for the character code 0.
enum : std::uint8_t {
    qx_cmap_entry_ranges = 0,
    qx_cmap_entry_node = 2,
    qx_cmap_entry_unmade = 4,
    qx_cmap_entry_leaf_zero = 33
};
[[gnu::always_inline]] inline bool qx_cmap_entry_is_leaf(std::uint8_t kind) { return kind & 1; }
// The kind of a leaf of a code of length bytes that gives its bytes as the
// character code.
constexpr std::uint8_t qx_cmap_entry_leaf_code(uint length)
{
    return std::uint8_t(33 - 8 * length);
}
struct qx_cmap_decode_entry {
    std::uint32_t glyph;  // the glyph; where a node starts in the arena
    std::uint8_t kind;
    std::uint8_t length;  // bytes of the code; a node's lowest byte
    std::uint8_t fidx;    // font index; a node's highest byte
    std::uint8_t result;  // the decode result: 0, or a character code's byte count
};
static_assert(sizeof(qx_cmap_decode_entry) == 8);

struct qx_cmap_range_bytes;

// A node is a run of entries in the table's arena: the one of the bytes
// outside lo..hi (the span its parent entry gives), then those of lo..hi.
// The nodes before a code's last byte, down to depth full_depth, span all
// 256 bytes (those no range or code space has there decode through the
// ranges), so that a code steps into them by its byte alone: the entry it
// steps from is a node or an entry of offset 0, which leads to the arena's
// first node, 257 entries that decode through the ranges.
struct qx_cmap_decode_table {
    std::uint8_t need[256];     // L for each first byte (the code bytes the result depends on)
    std::uint8_t uniform_need;  // L when every first byte has the same, else 0
    std::uint8_t full_depth;    // 0..2: the depths whose nodes span all 256 bytes
    qx_cmap_decode_entry root[256];
    qx_cmap_decode_entry *arena;  // the nodes, one after another
    uint arena_used, arena_size;  // entries
    bool full;                    // no more nodes
    qx_cmap_range_bytes *ranges;  // def.num_lookup + notdef.num_lookup
    // Tables with codes of two bytes, or of one or two bytes beside longer
    // ones: by a code's first two bytes, the leaf of a code of one or two
    // bytes (a row of 256 made when a code with its first byte first needs
    // it: row_made), or a copy of the entry a longer code's first two bytes
    // lead to (kind ranges until it is made); or null, and the trie alone
    // holds them.
    qx_cmap_decode_entry *flat;
    std::uint8_t row_made[256];
    std::uint8_t max_need;  // the largest L
    std::size_t bytes;      // everything allocated for the table
    // The flat table as the inline decoding takes it: hot_flat for the
    // branches on L, select_flat (and hot_flat null) where codes of two and
    // four bytes mix evenly (select_steps): every code takes the steps down
    // a code of four bytes without branches (a leaf stays as it is), the
    // nodes of its second and third bytes spanning all 256 bytes, and
    // its length is guessed by its first byte (guess; a wrong guess costs
    // a branch).
    qx_cmap_decode_entry *hot_flat;
    qx_cmap_decode_entry *select_flat;
    bool select_steps;
    std::uint8_t guess[256];
    // Tables of four-byte codes, most of them of one first byte (or null):
    // the codes whose first three bytes, less window_lo, are below
    // window_count find the entry of their third byte at window[that
    // difference] and step down from it by their last byte; the others
    // decode out of line (such tables have full_depth 0). The window is in
    // the arena, at window_at (window follows the arena when it moves): the
    // nodes of the second bytes one after another, each of all 256 bytes,
    // the first entry of each overlapping the one before it (never read).
    qx_cmap_decode_entry *window;
    std::uint32_t window_lo, window_count, window_at;
    // The arena until nodes are allocated (never read: no entry leads to
    // it), so that the arena is never null. With full_depth > 0 and no flat
    // table the arena is allocated with the table and begins with its node
    // of 257 entries.
    qx_cmap_decode_entry first[1];
};

struct qm_cmap_adobe1_t : qm_cmap_t {
    qx_code_space_range_t *code_space_ranges;
    int num_code_ranges;
    qx_code_map_t def;     // definitions
    qx_code_map_t notdef;  // notdef mappings
    bool (*mark_glyph)(const qm_memory_t *mem, qm_glyph glyph, void *proc_data);
    void *mark_glyph_data;
    byte *keys_buf, *values_buf;  // shared buffers of qm_cmap_adobe1_alloc
    // The decoding table, made on the first decode from what the lookup
    // ranges give (see qm_cmap_decode_ranges); decoding goes through the
    // ranges for the codes it does not hold, and for every code when it
    // could not be allocated (table_state -1).
    mutable qx_cmap_decode_table *decode_table;
    mutable int table_state;  // 0 not made yet, 1 made, -1 not made (no memory)
};

// The most memory the decoding table of one CMap takes, in bytes: the
// character cache's default bitmap limit. Codes whose table nodes would go
// past it decode through the lookup ranges.
inline constexpr std::size_t qx_cmap_decode_table_limit = 1000000;

struct qm_cmap_identity_t : qm_cmap_t {
    int code_size;  // 2
    int num_bytes;  // low bytes that vary within one entry
    int varying_bytes;
    int return_code;  // 0 CIDs; the code size for characters
};

struct qm_cmap_ToUnicode_t : qm_cmap_t {
    int num_codes;
    int key_size;  // 1 or 2
    bool is_identity;
};

// Reads length bytes at offset of a TrueType font's data; *pdata points to
// them until the next read. 0 or an error.
typedef int (*qm_cmap_tt_read_proc_t)(void *font, std::uint32_t offset, uint length,
                                      const byte **pdata);

struct qm_cmap_tt_16bit_format4_t : qm_cmap_t {
    void *font;
    qm_cmap_tt_read_proc_t read_data;
    uint segCountX2;
    std::uint32_t endCount, startCount, idDelta, idRangeOffset, glyphIdArray;
};

// ---- Enumerators ----------------------------------------------------------

struct qm_cmap_ranges_enum_procs_t {
    int (*next_range)(qm_cmap_ranges_enum_t *penum);
};
struct qm_cmap_ranges_enum_t {
    qx_code_space_range_t range;
    const qm_cmap_t *cmap;
    const qm_cmap_ranges_enum_procs_t *procs;
    uint index;
};

struct qm_cmap_lookups_enum_procs_t {
    int (*next_lookup)(qm_cmap_lookups_enum_t *penum);
    int (*next_entry)(qm_cmap_lookups_enum_t *penum);
};
struct qm_cmap_lookups_enum_t {
    struct {
        byte key[2][4];
        int key_size;
        bool key_is_range;
        int value_type;
        qm_const_string value;
        int font_index;
    } entry;
    const qm_cmap_t *cmap;
    int which;
    const qm_cmap_lookups_enum_procs_t *procs;
    uint index[2];
    byte temp_value[4];
};

// ---- Decoding and enumeration ------------------------------------------------

// Decodes one code of str at *pindex (which advances past the bytes used;
// *pchr receives them big-endian). 0 with a glyph (CID glyph or name glyph),
// 0 with qm_no_glyph for an undefined code, N > 0 when the code maps to a
// character code of N bytes (in *pglyph), 2 at the end of the string (the
// 2-byte kinds), or an error.
[[gnu::always_inline]] inline int qm_cmap_decode_next(const qm_cmap_t *pcmap,
                                                      const qm_const_string *str, uint *pindex,
                                                      uint *pfidx, qm_char *pchr, qm_glyph *pglyph);
// The same for a CMap resource's CMap decoded through its lookup ranges
// alone, without the decoding table (what the table is made of; tests and
// benchmarks compare the two).
int qm_cmap_decode_ranges(const qm_cmap_adobe1_t *pcmap, const qm_const_string *str, uint *pindex,
                          uint *pfidx, qm_char *pchr, qm_glyph *pglyph);
// The bytes the decoding table of a CMap resource's CMap holds now (0 before
// the first decode and when it could not be allocated).
std::size_t qm_cmap_decode_table_size(const qm_cmap_adobe1_t *pcmap);
// 1 when every code maps to the equal CID, for that font index (or all: -1).
int qm_cmap_is_identity(const qm_cmap_t *pcmap, int font_index_only);

void qm_cmap_ranges_enum_init(const qm_cmap_t *pcmap, qm_cmap_ranges_enum_t *penum);
// 0 with the next code space range, 1 when there are no more.
int qm_cmap_enum_next_range(qm_cmap_ranges_enum_t *penum);
// which: 0 definitions, 1 notdef mappings.
void qm_cmap_lookups_enum_init(const qm_cmap_t *pcmap, int which, qm_cmap_lookups_enum_t *penum);
// 0 with the next lookup range's key size, key_is_range, value type and
// size, font index; 1 at the end; or an error.
int qm_cmap_enum_next_lookup(qm_cmap_lookups_enum_t *penum);
// 0 with the next entry's keys and value; 1 at the end of the lookup range.
int qm_cmap_enum_next_entry(qm_cmap_lookups_enum_t *penum);

void qm_cmap_ranges_enum_setup(qm_cmap_ranges_enum_t *penum, const qm_cmap_t *pcmap,
                               const qm_cmap_ranges_enum_procs_t *procs);
void qm_cmap_lookups_enum_setup(qm_cmap_lookups_enum_t *penum, const qm_cmap_t *pcmap,
                                const qm_cmap_lookups_enum_procs_t *procs);
extern const qm_cmap_lookups_enum_procs_t qm_cmap_no_lookups_procs;

// The is_identity procedure of the CMap-resource and TrueType kinds.
int qm_cmap_compute_identity(const qm_cmap_t *pcmap, int font_index_only);

// ---- Construction -------------------------------------------------------------

// Zeroes the common fields, reserves the id block, sets num_fonts, no UID.
void qm_cmap_init(const qm_memory_t *mem, qm_cmap_t *pcmap, int num_fonts);
// Allocates a CMap of size bytes (at least sizeof(qm_cmap_t)) with its
// CIDSystemInfo array (a copy of pcidsi's entries, or nulls). VMerror frees
// everything.
int qm_cmap_alloc(qm_cmap_t **ppcmap, std::size_t size, int wmode, const byte *map_name,
                  uint name_size, const qm_cid_system_info_t *pcidsi, int num_fonts,
                  const qm_cmap_procs_t *procs, qm_memory_t *mem);
// A CMap-resource CMap with its code space ranges and definition lookup
// ranges (zeroed, each pointing to the CMap) and one keys and one values
// buffer attached to the first lookup range; no notdef mappings.
int qm_cmap_adobe1_alloc(qm_cmap_adobe1_t **ppcmap, int wmode, const byte *map_name, uint name_size,
                         int num_fonts, int num_ranges, int num_lookups, uint keys_size,
                         uint values_size, const qm_cid_system_info_t *pcidsi, qm_memory_t *mem);
// "Identity-H"/"Identity-V": every 2-byte code to the equal CID. Only code
// size 2 (else rangecheck).
int qm_cmap_create_identity(qm_cmap_t **ppcmap, int num_bytes, int wmode, qm_memory_t *mem);
// "Identity-BF-H"/"-V": every 2-byte code to the equal character code.
int qm_cmap_create_char_identity(qm_cmap_t **ppcmap, int num_bytes, int wmode, qm_memory_t *mem);
// A ToUnicode CMap of num_codes codes of key_size bytes, all unmapped.
int qm_cmap_ToUnicode_alloc(qm_memory_t *mem, int id, int num_codes, int key_size,
                            qm_cmap_t **ppcmap);
// Maps code (below the number of codes; others are ignored) to a 2-byte value.
void qm_cmap_ToUnicode_add_pair(qm_cmap_t *pcmap, int code, uint value);
// A CMap over the format 4 subtable at subtable_offset of a TrueType font's
// data, read through read_data: 2-byte Unicode codes to glyph indexes.
int qm_cmap_tt_format4_alloc(qm_cmap_t **ppcmap, void *font, qm_cmap_tt_read_proc_t read_data,
                             std::uint32_t subtable_offset, int wmode, qm_memory_t *mem);
// The first platform 3, encoding 1, format 4 subtable of the cmap table at
// cmap_offset makes the CMap; invalidfont without one.
int qm_cmap_from_tt_cmap_table(qm_cmap_t **ppcmap, void *font, qm_cmap_tt_read_proc_t read_data,
                               std::uint32_t cmap_offset, int wmode, qm_memory_t *mem);

// The same over a Type 42 font's own cmap table (qm_font_type42).
struct qm_font;
int qm_cmap_from_type42_cmap(qm_cmap_t **ppcmap, qm_font *pfont, int wmode, qm_memory_t *mem);

// Frees a CMap made by any of the above, with everything it owns.
void qm_cmap_free(qm_cmap_t *pcmap);

// ---- Inline decoding ----------------------------------------------------------
//
// Always inlined: in a caller's loop the outputs stay in registers (out of
// line, or with only a part inlined, a code costs about half as much again).

// The decode_next procedure of CMap resources.
int qx_cmap_adobe1_decode_next(const qm_cmap_t *pcmap, const qm_const_string *str, uint *pindex,
                               uint *pfidx, qm_char *pchr, qm_glyph *pglyph);
// qm_cmap_decode_next for what the table does not hold.
int qx_cmap_decode_next_call(const qm_cmap_t *pcmap, const qm_const_string *str, uint *pindex,
                             uint *pfidx, qm_char *pchr, qm_glyph *pglyph);

// The entry one byte down from e: its node's entry of byte b (the node's
// first entry for a byte outside its span), or e itself when e is not a
// node. Branches, not selections: a predicted branch lets the next load
// start from the guessed address, where a selection waits for the entry's
// fields, and a page's codes are mostly of one length and in their spans.
[[gnu::always_inline]] inline const qx_cmap_decode_entry *
qx_cmap_step_down(const qx_cmap_decode_entry *arena, const qx_cmap_decode_entry *e, uint b)
{
    if (e->kind != qx_cmap_entry_node)
        return e;
    const qx_cmap_decode_entry *node = arena + e->glyph;
    if (__builtin_expect(b - e->length > uint(e->fidx - e->length), 0)) {
        __asm__ volatile("");
        return node;
    }
    return node + 1 + (b - e->length);
}

// The entry of byte b in the node that e, a node spanning all 256 bytes or
// an entry of offset 0, leads to.
[[gnu::always_inline]] inline const qx_cmap_decode_entry *
qx_cmap_step_full(const qx_cmap_decode_entry *arena, const qx_cmap_decode_entry *e, uint b)
{
    return arena + e->glyph + 1 + b;
}

// Entry off of the node e leads to when e is a node, else e itself, by a
// selection (which the compiler would otherwise make a branch). As
// integers: for a leaf the node's place is not an entry.
[[gnu::always_inline]] inline const qx_cmap_decode_entry *
qx_cmap_select_down(const qx_cmap_decode_entry *arena, const qx_cmap_decode_entry *e,
                    std::uintptr_t off)
{
    std::uintptr_t down = std::uintptr_t(arena) +
                          (std::uintptr_t(e->glyph) + off) * sizeof(qx_cmap_decode_entry);
    const std::uintptr_t self = std::uintptr_t(e);
    __asm__("cmpb %[node], %[kind]\n\tcmovne %[self], %[down]"
            : [down] "+r"(down)
            : [self] "r"(self), [kind] "m"(e->kind), [node] "i"(qx_cmap_entry_node)
            : "cc");
    return reinterpret_cast<const qx_cmap_decode_entry *>(down);
}

// The entry one byte down from e without branches: its node's entry of
// byte b (the node's first entry for a byte outside its span), or e itself
// when e is not a node. For codes of lengths that mix at random, where the
// branches of qx_cmap_step_down would be mispredicted as often as not.
[[gnu::always_inline]] inline const qx_cmap_decode_entry *
qx_cmap_step_select(const qx_cmap_decode_entry *arena, const qx_cmap_decode_entry *e, uint b)
{
    const uint lo = e->length, span = uint(e->fidx - e->length);
    uint off = b - lo + 1;
    off = b - lo <= span ? off : 0;
    return qx_cmap_select_down(arena, e, off);
}

// The same for a node spanning all 256 bytes.
[[gnu::always_inline]] inline const qx_cmap_decode_entry *
qx_cmap_step_select_full(const qx_cmap_decode_entry *arena, const qx_cmap_decode_entry *e, uint b)
{
    return qx_cmap_select_down(arena, e, 1 + b);
}

// n, which the compiler may not take for a constant.
[[gnu::always_inline]] inline uint qx_cmap_opaque(uint n)
{
    __asm__("" : "+r"(n));
    return n;
}

// The code at *pindex through table t (which may be null) when t holds its
// leaf and four bytes or more are left: the result and outputs of
// qm_cmap_decode_next. Else -1, nothing changed. With four bytes left (the
// longest code), the bytes past a shorter code are read and have no effect.
[[gnu::always_inline]] inline int qx_cmap_table_decode(const qx_cmap_decode_table *t,
                                                       const qm_const_string *str, uint *pindex,
                                                       uint *pfidx, qm_char *pchr, qm_glyph *pglyph)
{
    const uint start = *pindex;
    if (t == nullptr || std::uint64_t(start) + 4 > str->size)
        return -1;
    const byte *s = str->data + start;
    // The four bytes ahead, big-endian: the code's bytes, and its character
    // code once those past it are shifted out.
    std::uint32_t w;
    std::memcpy(&w, s, 4);
    w = __builtin_bswap32(w);
    // With the flat table, codes of one or two bytes take one look-up by
    // their first two bytes, longer codes step down from there by branches
    // on L (a page's codes are mostly of one length), or every code by
    // selections where codes of two and four bytes mix evenly. In tables of codes of
    // up to two bytes, the next code's place is guessed two bytes on, so
    // that it does not wait for this code's first byte to be read (a
    // one-byte code corrects it by a branch). With one L of three or four
    // bytes, the nodes down to full_depth span all 256 bytes and are stepped
    // into without checks. Tables with a window take it after the other
    // kinds, behind its own pointer, so that their branches compile as
    // before (with the window among them, the compiler keeps other values
    // in registers and spills a step's).
    uint need;
    const qx_cmap_decode_entry *pe;
    if (t->hot_flat != nullptr) {
        pe = &t->hot_flat[w >> 16];
        need = 2;
        if (t->max_need > 2) {
            __asm__ volatile("");
            need = t->need[w >> 24];
            if (need > 2) {
                // L by the branches, each with its own constant (hidden from
                // the compiler, which would otherwise use the L read): the
                // next code's place follows the predicted branch, not the
                // read.
                pe = qx_cmap_step_down(t->arena, pe, (w >> 8) & 0xff);
                if (need > 3) {
                    pe = qx_cmap_step_down(t->arena, pe, w & 0xff);
                    need = qx_cmap_opaque(4);
                } else {
                    need = qx_cmap_opaque(3);
                }
            }
        }
    } else if (t->full_depth != 0) {
        need = t->uniform_need;
        pe = qx_cmap_step_full(t->arena, &t->root[w >> 24], (w >> 16) & 0xff);
        if (need > 3)
            pe = t->full_depth > 1 ? qx_cmap_step_full(t->arena, pe, (w >> 8) & 0xff)
                                   : qx_cmap_step_down(t->arena, pe, (w >> 8) & 0xff);
        pe = qx_cmap_step_down(t->arena, pe, s[need - 1]);
    } else if (t->uniform_need == 1) {
        need = 1;
        pe = &t->root[w >> 24];
    } else if (t->select_flat != nullptr) {
        // The next code's place from the guessed length, which it need not
        // wait for the leaf to learn; a leaf stays as it is.
        need = t->guess[s[0]];
        pe = qx_cmap_step_select_full(t->arena, &t->select_flat[w >> 16], (w >> 8) & 0xff);
        pe = qx_cmap_step_select(t->arena, pe, w & 0xff);
    } else if (t->window != nullptr) {
        const std::uint32_t k = (w >> 8) - t->window_lo;
        if (k >= t->window_count)
            return -1;
        need = 4;
        pe = qx_cmap_step_down(t->arena, t->window + k, w & 0xff);
    } else {
        // Tables without the flat table or the steps without checks (no
        // memory for them) step down out of line.
        return -1;
    }
    const qx_cmap_decode_entry &e = *pe;
    const uint kind = e.kind;
    if (__builtin_expect(!qx_cmap_entry_is_leaf(kind), 0))
        return -1;
    // Most codes take L bytes: the next index is given on that guess first,
    // so that the next code's decoding need not wait for this code's leaf.
    *pindex = start + need;
    if (__builtin_expect(e.length != need, 0)) {
        // A branch, not a conditional move, that the guess does not wait for.
        __asm__ volatile("" ::: "memory");
        *pindex = start + e.length;
    }
    *pfidx = e.fidx;
    *pchr = qm_char((std::uint64_t(w) << 1) >> kind);
    *pglyph = e.glyph;
    return e.result;
}

[[gnu::always_inline]] inline int qm_cmap_decode_next(const qm_cmap_t *pcmap,
                                                      const qm_const_string *str, uint *pindex,
                                                      uint *pfidx, qm_char *pchr, qm_glyph *pglyph)
{
    if (pcmap->procs.decode_next == qx_cmap_adobe1_decode_next) {
        const int code =
            qx_cmap_table_decode(static_cast<const qm_cmap_adobe1_t *>(pcmap)->decode_table, str,
                                 pindex, pfidx, pchr, pglyph);
        if (code >= 0)
            return code;
    }
    return qx_cmap_decode_next_call(pcmap, str, pindex, pfidx, pchr, pglyph);
}
