// CMap objects: decoding through code maps, the identity, ToUnicode and
// TrueType format 4 kinds, enumeration of ranges and lookups, construction.
#include "font/cmap.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "base/errors.h"
#include "base/lib_ctx.h"
#include "font/font.h"

namespace {

std::uint32_t bytes2int(const byte *p, int n)
{
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// ---- Decoding through one code map ----------------------------------------------

// The partial match of a code map: the longest code that matched a prefix.
struct partial_match {
    int best;
    uint index;
    uint fidx;
    qm_char chr;
};

int code_map_decode_next_multidim_regime(const qx_code_map_t *pcmap, const qm_const_string *pstr,
                                         uint *pindex, uint *pfidx, qm_char *pchr, qm_glyph *pglyph,
                                         partial_match *pm)
{
    const byte *s = pstr->data + *pindex;
    const uint n = pstr->size - *pindex;
    pm->best = 0;
    pm->index = *pindex;
    pm->fidx = *pfidx;
    pm->chr = *pchr;
    *pchr = 0;
    auto note_partial = [&](int c, const qx_cmap_lookup_range_t *r) {
        pm->chr = bytes2int(s, c);
        pm->index = *pindex + uint(c);
        pm->fidx = uint(r->font_index);
        pm->best = c;
    };
    // With the index, only the ranges that can match this first byte.
    const uint *list = nullptr;
    int count = pcmap->num_lookup;
    if (pcmap->by_byte != nullptr && n > 0) {
        list = pcmap->by_byte + pcmap->by_start[s[0]];
        count = int(pcmap->by_start[s[0] + 1] - pcmap->by_start[s[0]]);
    }
    for (int j = count - 1; j >= 0; --j) {
        const qx_cmap_lookup_range_t *r = &pcmap->lookup[list ? list[j] : uint(j)];
        const int p = r->key_prefix_size, k = r->key_size, c = p + k;
        if (n < uint(c))
            continue;
        if (p > 0) {
            int same = 0;
            while (same < p && s[same] == r->key_prefix[same])
                ++same;
            if (same == 0)
                continue;
            if (same < p) {
                if (same > pm->best)
                    note_partial(c, r);
                continue;
            }
        }
        const int step = r->key_is_range ? 2 * k : k;
        for (int e = 0; e < r->num_entries; ++e) {
            const byte *key = r->keys.data + std::size_t(e) * step;
            int m = 0;
            while (m < k) {
                const byte lo = key[m], hi = r->key_is_range ? key[k + m] : key[m];
                if (s[p + m] < lo || s[p + m] > hi)
                    break;
                ++m;
            }
            if (p + m > pm->best)
                note_partial(c, r);
            if (m < k)
                continue;
            // This entry decodes the code.
            *pchr = bytes2int(s, c);
            *pindex += uint(c);
            *pfidx = uint(r->font_index);
            const std::uint32_t v =
                bytes2int(r->values.data + std::size_t(e) * r->value_size, r->value_size);
            switch (r->value_type) {
            case CODE_VALUE_CID: {
                std::uint32_t offset = 0;
                for (int j = 0; j < k; ++j) {
                    const byte lo = key[j], hi = r->key_is_range ? key[k + j] : key[j];
                    offset = offset * (hi - lo + 1u) + (s[p + j] - lo);
                }
                *pglyph = qm_min_cid_glyph + v + offset;
                return 0;
            }
            case CODE_VALUE_GLYPH:
                *pglyph = v;
                return 0;
            case CODE_VALUE_CHARS:
                *pglyph = v + bytes2int(s + p, k) - bytes2int(key, k);
                return r->value_size;
            case CODE_VALUE_NOTDEF:
                *pglyph = qm_min_cid_glyph + v;
                return 0;
            default:
                qm_return_error(qm_error_rangecheck);
            }
        }
    }
    *pindex = pm->index;
    *pfidx = pm->fidx;
    *pchr = pm->chr;
    *pglyph = qm_no_glyph;
    return 0;
}

[[gnu::noinline]] int adobe1_decode_ranges(const qm_cmap_adobe1_t *pcmap,
                                           const qm_const_string *pstr, uint *pindex, uint *pfidx,
                                           qm_char *pchr, qm_glyph *pglyph)
{
    const uint start = *pindex;
    partial_match pm;
    int code =
        code_map_decode_next_multidim_regime(&pcmap->def, pstr, pindex, pfidx, pchr, pglyph, &pm);
    if (code != 0 || *pglyph != qm_no_glyph)
        return code;
    const uint pm_index = *pindex, pm_fidx = *pfidx;
    *pindex = start;
    partial_match pm2;
    code = code_map_decode_next_multidim_regime(&pcmap->notdef, pstr, pindex, pfidx, pchr, pglyph,
                                                &pm2);
    if (code != 0 || *pglyph != qm_no_glyph)
        return code;
    if (pm_index > start) {
        *pglyph = qm_min_cid_glyph;
        *pindex = pm_index;
        *pfidx = pm_fidx;
        *pchr = 0;
        return 0;
    }
    // An undefined code takes as many bytes as the shortest code.
    int shortest = 4;
    uint fidx = 0;
    bool any = false;
    for (int i = pcmap->def.num_lookup - 1; i >= 0; --i) {
        const qx_cmap_lookup_range_t *r = &pcmap->def.lookup[i];
        int len = r->key_prefix_size + r->key_size;
        if (len > 4)
            len = 4;
        if (!any || len <= shortest) {
            shortest = len;
            fidx = uint(r->font_index);
            any = true;
        }
    }
    if (!any || shortest < 1)
        shortest = 1;
    *pfidx = fidx;
    if (pstr->size - start >= uint(shortest)) {
        *pglyph = qm_min_cid_glyph;
        *pindex = start + uint(shortest);
        *pchr = 0;
    } else {
        *pglyph = qm_no_glyph;
        *pindex = pstr->size;
    }
    return 0;
}

// ---- The decoding table ---------------------------------------------------------
//
// Decoding through the lookup ranges scans every range that can start with
// a code's first byte and every entry in it. The table holds the result for
// each code instead: a trie on the code's bytes whose leaves are what the
// ranges give. What the ranges give depends only on the first L bytes, L
// being the longest code of the ranges that can start with the first byte
// (or the shortest code of all, which an undefined code takes), as long as
// at least L bytes remain: then no range is passed over for want of bytes
// and no byte past L is read. The table is used only then; shorter tails
// and the bytes no node holds go through the ranges. The root is made on
// the first decode, each node when a code first needs it, until the table
// reaches qx_cmap_decode_table_limit. Codes of one and two bytes of tables
// with two-byte codes are held instead in a flat table by their first two
// bytes, a row of 256 made when a code first needs it; the trie holds the
// longer codes after their first two bytes.

using decode_entry = qx_cmap_decode_entry;
constexpr std::uint8_t entry_ranges = qx_cmap_entry_ranges,
                       entry_leaf_zero = qx_cmap_entry_leaf_zero, entry_node = qx_cmap_entry_node,
                       entry_unmade = qx_cmap_entry_unmade;

// The layout of the table and its nodes: cmap.h.

}  // namespace

// Per lookup range (definitions, then notdef mappings): the lowest and
// highest byte each position of its codes can have.
struct qx_cmap_range_bytes {
    std::uint8_t lo[4], hi[4];
    std::uint8_t length;  // prefix and key bytes
};

namespace {

// The lookup ranges of map that can start with b: those of the first-byte
// index, or all of them.
template <class F>
void for_candidates(const qx_code_map_t *map, uint b, F f)
{
    if (map->by_byte != nullptr) {
        for (uint i = map->by_start[b]; i < map->by_start[b + 1]; ++i)
            f(map->by_byte[i]);
    } else {
        for (int i = 0; i < map->num_lookup; ++i)
            f(uint(i));
    }
}

qx_cmap_range_bytes bytes_of_range(const qx_cmap_lookup_range_t &r)
{
    qx_cmap_range_bytes rb{};
    const int p = r.key_prefix_size, k = r.key_size;
    rb.length = std::uint8_t(p + k > 4 ? 4 : p + k);
    for (int j = 0; j < p && j < 4; ++j)
        rb.lo[j] = rb.hi[j] = r.key_prefix[j];
    const int step = r.key_is_range ? 2 * k : k;
    for (int j = 0; j < k && p + j < 4; ++j) {
        std::uint8_t lo = 0xff, hi = 0;
        for (int e = 0; e < r.num_entries; ++e) {
            const byte *key = r.keys.data + std::size_t(e) * step;
            const byte l = key[j], h = r.key_is_range ? key[k + j] : key[j];
            lo = l < lo ? l : lo;
            hi = h > hi ? h : hi;
        }
        rb.lo[p + j] = lo;
        rb.hi[p + j] = hi;
    }
    return rb;
}

void free_table(qm_memory_t *mem, qx_cmap_decode_table *t)
{
    if (t->arena != nullptr && t->arena != t->first)
        qm_free_object(mem, t->arena, "cmap decode table(nodes)");
    if (t->ranges != nullptr)
        qm_free_object(mem, t->ranges, "cmap decode table(ranges)");
    if (t->flat != nullptr)
        qm_free_object(mem, t->flat, "cmap decode table(flat)");
    qm_free_object(mem, t, "cmap decode table");
}

// The flat table: 65,536 entries, one for each first two bytes of a code:
// the leaf of a code of one or two bytes (its row made when first needed),
// or a copy of the entry a longer code's first two bytes lead to in the trie
// (the node of its next byte) once that is made, else decoding through the
// slow path. Codes of up to two bytes take one look-up, longer ones save
// the first step down.
constexpr std::size_t flat_bytes = sizeof(decode_entry) * 65536;

// Room for count more entries in the arena, which grows by doubling (nodes
// are found by their place in it, so it may move). False, with the table
// full, when that would pass the limit or there is no memory.
bool arena_room(qm_memory_t *mem, qx_cmap_decode_table *t, uint count)
{
    if (t->full)
        return false;
    if (t->arena_used + count <= t->arena_size)
        return true;
    const std::size_t owned = t->arena == t->first ? 0 : t->arena_size;
    // The next power of two, at most up to the limit.
    uint size = 1024;
    while (size <= t->arena_size || size < t->arena_used + count)
        size *= 2;
    const std::size_t limit_entries =
        (qx_cmap_decode_table_limit - (t->bytes - sizeof(decode_entry) * owned)) /
        sizeof(decode_entry);
    if (size > limit_entries)
        size = uint(limit_entries);
    if (size < t->arena_used + count) {
        t->full = true;
        return false;
    }
    auto *arena = reinterpret_cast<decode_entry *>(static_cast<void *>(
        qm_alloc_bytes(mem, uint(sizeof(decode_entry) * size), "cmap decode table(nodes)")));
    if (arena == nullptr) {
        t->full = true;
        return false;
    }
    std::memcpy(static_cast<void *>(arena), t->arena, sizeof(decode_entry) * t->arena_used);
    if (owned)
        qm_free_object(mem, t->arena, "cmap decode table(nodes)");
    t->bytes += sizeof(decode_entry) * (size - owned);
    t->arena = arena;
    t->arena_size = size;
    if (t->window != nullptr)
        t->window = arena + t->window_at;
    return true;
}

// Makes *pe a node of count entries at the end of the arena (room for them
// made) spanning lo..hi, and returns its first entry.
decode_entry *add_node(qx_cmap_decode_table *t, decode_entry *pe, uint lo, uint hi)
{
    decode_entry *node = t->arena + t->arena_used;
    pe->glyph = t->arena_used;
    t->arena_used += hi - lo + 2;
    pe->length = std::uint8_t(lo);
    pe->fidx = std::uint8_t(hi);
    pe->kind = entry_node;
    pe->result = 0;
    return node;
}

// The leaf of a decode result of the code held in s (exactly L bytes), or
// entry_ranges when that does not fit a leaf.
decode_entry leaf_from(int code, uint index, uint fidx, qm_char chr, qm_glyph glyph, const byte *s,
                       uint len)
{
    decode_entry e{};
    if (code < 0 || code > 127 || index == 0 || index > len || fidx > 255 || glyph == qm_no_glyph)
        return e;
    e.glyph = glyph;
    e.length = std::uint8_t(index);
    e.fidx = std::uint8_t(fidx);
    e.result = std::uint8_t(code);
    if (chr == bytes2int(s, int(index)))
        e.kind = qx_cmap_entry_leaf_code(index);
    else if (chr == 0)
        e.kind = entry_leaf_zero;
    return e;
}

// The leaf of the code held in s (exactly L bytes): what the ranges give, or
// entry_ranges when that does not fit a leaf.
decode_entry leaf_of(const qm_cmap_adobe1_t *pcmap, const byte *s, uint len)
{
    const qm_const_string str = {s, len};
    uint index = 0, fidx = 0;
    qm_char chr = 0;
    qm_glyph glyph = qm_no_glyph;
    const int code = adobe1_decode_ranges(pcmap, &str, &index, &fidx, &chr, &glyph);
    return leaf_from(code, index, fidx, chr, glyph, s, len);
}

// ---- The leaves of a node of the last byte, all at once ----------------------
//
// The 256 codes of L bytes that share their first L - 1 bytes decode through
// the ranges alike except where an entry matches those bytes and looks at
// the last one: one walk over the ranges gives all 256 results, each as
// code_map_decode_next_multidim_regime and adobe1_decode_ranges give it.
// Until a code is decoded its partial match is the one all undecoded codes
// share (an entry that decodes some of them leaves the same update to the
// others). A partial match's character code never reaches a leaf (its
// glyph is qm_min_cid_glyph and its character code 0, or it is undefined).

struct all_results {
    bool done[256];
    int code[256];
    uint index[256], fidx[256];
    qm_char chr[256];
    qm_glyph glyph[256];
    // The partial match of the codes not decoded.
    int best;
    uint pm_fidx;
};

// One code map for the 256 codes s[0..n-2] b, from the same incoming font
// index.
void map_decode_all(const qx_code_map_t *map, const byte *s, uint n, uint fidx_in, all_results *out)
{
    std::memset(out->done, 0, sizeof out->done);
    out->best = 0;
    out->pm_fidx = fidx_in;
    uint left = 256;
    auto note_partial = [&](int c, const qx_cmap_lookup_range_t *r) {
        out->best = c;
        out->pm_fidx = uint(r->font_index);
    };
    auto finish = [&](uint b, const qx_cmap_lookup_range_t *r, int e, const byte *key) {
        const int p = r->key_prefix_size, k = r->key_size, c = p + k;
        byte code[4];
        std::memcpy(code, s, n - 1);
        code[n - 1] = byte(b);
        out->done[b] = true;
        --left;
        out->chr[b] = bytes2int(code, c);
        out->index[b] = uint(c);
        out->fidx[b] = uint(r->font_index);
        const std::uint32_t v =
            bytes2int(r->values.data + std::size_t(e) * r->value_size, r->value_size);
        out->code[b] = 0;
        switch (r->value_type) {
        case CODE_VALUE_CID: {
            std::uint32_t offset = 0;
            for (int j = 0; j < k; ++j) {
                const byte lo = key[j], hi = r->key_is_range ? key[k + j] : key[j];
                offset = offset * (hi - lo + 1u) + (code[p + j] - lo);
            }
            out->glyph[b] = qm_min_cid_glyph + v + offset;
            break;
        }
        case CODE_VALUE_GLYPH:
            out->glyph[b] = v;
            break;
        case CODE_VALUE_CHARS:
            out->glyph[b] = v + bytes2int(code + p, k) - bytes2int(key, k);
            out->code[b] = r->value_size;
            break;
        case CODE_VALUE_NOTDEF:
            out->glyph[b] = qm_min_cid_glyph + v;
            break;
        default:
            out->code[b] = qm_error_rangecheck;
            break;
        }
    };
    const uint *list = nullptr;
    int count = map->num_lookup;
    if (map->by_byte != nullptr) {
        list = map->by_byte + map->by_start[s[0]];
        count = int(map->by_start[s[0] + 1] - map->by_start[s[0]]);
    }
    for (int j = count - 1; j >= 0 && left > 0; --j) {
        const qx_cmap_lookup_range_t *r = &map->lookup[list ? list[j] : uint(j)];
        const int p = r->key_prefix_size, k = r->key_size, c = p + k;
        if (n < uint(c))
            continue;
        // Whether the range's last byte is the code's last byte.
        const bool varying = uint(c) == n;
        if (p > 0) {
            // A range of whole codes in its prefix: its last prefix byte
            // is the code's last byte.
            const int fixed_p = varying && k == 0 ? p - 1 : p;
            int same = 0;
            while (same < fixed_p && s[same] == r->key_prefix[same])
                ++same;
            if (same == 0)
                continue;
            if (same < fixed_p) {
                if (same > out->best)
                    note_partial(c, r);
                continue;
            }
            if (fixed_p < p) {
                // That code goes on to the entries, which its first one
                // decodes; the others matched all but the last byte.
                const uint b = r->key_prefix[p - 1];
                if (!out->done[b] && r->num_entries > 0)
                    finish(b, r, 0, r->keys.data);
                if (p - 1 > out->best)
                    note_partial(c, r);
                continue;
            }
        }
        const int step = r->key_is_range ? 2 * k : k;
        const int fixed = varying ? k - 1 : k;
        for (int e = 0; e < r->num_entries && left > 0; ++e) {
            const byte *key = r->keys.data + std::size_t(e) * step;
            int m = 0;
            while (m < fixed) {
                const byte lo = key[m], hi = r->key_is_range ? key[k + m] : key[m];
                if (s[p + m] < lo || s[p + m] > hi)
                    break;
                ++m;
            }
            if (m < fixed || !varying) {
                // The same for every code.
                if (p + m > out->best)
                    note_partial(c, r);
                if (m < k)
                    continue;
                for (uint b = 0; b < 256; ++b)
                    if (!out->done[b])
                        finish(b, r, e, key);
                break;
            }
            // The last byte decides: those in the entry's span are decoded,
            // the others matched all but it.
            const byte lo = key[k - 1], hi = r->key_is_range ? key[2 * k - 1] : key[k - 1];
            for (uint b = lo; b <= hi; ++b)
                if (!out->done[b])
                    finish(b, r, e, key);
            if (p + k - 1 > out->best)
                note_partial(c, r);
        }
    }
}

// The leaves of the 256 codes s[0..len-2] b (len 2 to 4), as leaf_of gives
// each. False when they have to be made code by code.
bool leaves_of_all(const qm_cmap_adobe1_t *pcmap, const byte *s, uint len, decode_entry leaves[256])
{
    all_results def, notdef;
    map_decode_all(&pcmap->def, s, len, 0, &def);
    // The codes the definitions leave undecoded go on to the notdef
    // mappings with the definitions' partial match; a decoded code whose
    // glyph is qm_no_glyph would go on with its own, which is left to the
    // code-by-code path.
    bool any_left = false;
    for (uint b = 0; b < 256; ++b) {
        if (def.done[b] && def.code[b] == 0 && def.glyph[b] == qm_no_glyph)
            return false;
        any_left = any_left || !def.done[b];
    }
    if (any_left)
        map_decode_all(&pcmap->notdef, s, len, def.pm_fidx, &notdef);
    else
        std::memset(notdef.done, 0, sizeof notdef.done);
    // An undefined code takes as many bytes as the shortest code.
    int shortest = 4;
    uint short_fidx = 0;
    bool any = false;
    for (int i = pcmap->def.num_lookup - 1; i >= 0; --i) {
        const qx_cmap_lookup_range_t *r = &pcmap->def.lookup[i];
        int l = r->key_prefix_size + r->key_size;
        if (l > 4)
            l = 4;
        if (!any || l <= shortest) {
            shortest = l;
            short_fidx = uint(r->font_index);
            any = true;
        }
    }
    if (!any || shortest < 1)
        shortest = 1;
    byte code[4];
    std::memcpy(code, s, len - 1);
    for (uint b = 0; b < 256; ++b) {
        code[len - 1] = byte(b);
        int rc = 0;
        uint index = 0, fidx = 0;
        qm_char chr = 0;
        qm_glyph glyph = qm_no_glyph;
        if (def.done[b]) {
            rc = def.code[b], index = def.index[b], fidx = def.fidx[b], chr = def.chr[b],
            glyph = def.glyph[b];
        } else if (notdef.done[b] && (notdef.code[b] != 0 || notdef.glyph[b] != qm_no_glyph)) {
            rc = notdef.code[b], index = notdef.index[b], fidx = notdef.fidx[b],
            chr = notdef.chr[b], glyph = notdef.glyph[b];
        } else if (notdef.done[b]) {
            // A notdef mapping to qm_no_glyph: left to the code-by-code path.
            return false;
        } else if (def.best > 0) {
            glyph = qm_min_cid_glyph, index = uint(def.best), fidx = def.pm_fidx, chr = 0;
        } else {
            fidx = short_fidx;
            if (len >= uint(shortest)) {
                glyph = qm_min_cid_glyph, index = uint(shortest), chr = 0;
            } else {
                glyph = qm_no_glyph, index = len;
            }
        }
        leaves[b] = leaf_from(rc, index, fidx, chr, glyph, code, len);
    }
    return true;
}

// The bytes some lookup range or code space range of codes starting with b
// can have at depth d (1..3): lo..hi, empty when lo > hi.
void span_at(const qm_cmap_adobe1_t *pcmap, const qx_cmap_decode_table *t, uint b, uint d, uint &lo,
             uint &hi)
{
    lo = 255, hi = 0;
    const uint nd = uint(pcmap->def.num_lookup);
    auto widen = [&](const qx_cmap_range_bytes &rb) {
        if (rb.length > d) {
            lo = rb.lo[d] < lo ? rb.lo[d] : lo;
            hi = rb.hi[d] > hi ? rb.hi[d] : hi;
        }
    };
    for_candidates(&pcmap->def, b, [&](uint i) { widen(t->ranges[i]); });
    for_candidates(&pcmap->notdef, b, [&](uint i) { widen(t->ranges[nd + i]); });
    for (int i = 0; i < pcmap->num_code_ranges; ++i) {
        const qx_code_space_range_t &r = pcmap->code_space_ranges[i];
        if (r.size > int(d) && r.first[0] <= b && b <= r.last[0] && d < 4) {
            lo = r.first[d] < lo ? r.first[d] : lo;
            hi = r.last[d] > hi ? r.last[d] : hi;
        }
    }
}

// The most bytes the nodes before a code's last byte may take beyond their
// spans, for steps without checks (see full_depth).
constexpr std::size_t full_nodes_limit = qx_cmap_decode_table_limit / 8;

// The depths whose nodes can span all 256 bytes within full_nodes_limit:
// their most entries past the spans, depth by depth.
std::uint8_t full_depth_of(const qm_cmap_adobe1_t *pcmap, const qx_cmap_decode_table *t)
{
    std::size_t extra1 = 0, extra2 = 0;
    for (uint b = 0; b < 256; ++b) {
        if (t->need[b] < 3)
            continue;
        uint lo1, hi1;
        span_at(pcmap, t, b, 1, lo1, hi1);
        if (lo1 > hi1)
            continue;
        extra1 += 256 - (hi1 - lo1 + 1);
        if (t->need[b] == 4) {
            uint lo2, hi2;
            span_at(pcmap, t, b, 2, lo2, hi2);
            if (lo2 <= hi2)
                extra2 += std::size_t(hi1 - lo1 + 1) * (256 - (hi2 - lo2 + 1));
        }
    }
    if (sizeof(decode_entry) * (extra1 + extra2) <= full_nodes_limit)
        return 2;
    return sizeof(decode_entry) * extra1 <= full_nodes_limit ? 1 : 0;
}

// guess of select_steps: by a first byte, the length of the definitions
// that can start with it when they have one, else L.
void guess_lengths(const qm_cmap_adobe1_t *pcmap, qx_cmap_decode_table *t)
{
    for (uint b = 0; b < 256; ++b) {
        uint lengths = 0;
        for_candidates(&pcmap->def, b, [&](uint i) {
            const qx_cmap_range_bytes &rb = t->ranges[i];
            if (rb.length > 0 && rb.lo[0] <= b && b <= rb.hi[0])
                lengths |= 1u << rb.length;
        });
        t->guess[b] = t->need[b];
        for (uint len = 1; len <= 4; ++len)
            if (lengths == 1u << len)
                t->guess[b] = std::uint8_t(len);
    }
}

// Whether codes of two and four bytes (and no others of three) mix evenly
// among the definitions: the less common length has 30% of their entries
// or more (a page of their codes takes either length as often as not).
bool lengths_mix(const qm_cmap_adobe1_t *pcmap, const qx_cmap_decode_table *t)
{
    for (uint b = 0; b < 256; ++b)
        if (t->need[b] == 3)
            return false;
    double entries[5] = {};
    for (int i = 0; i < pcmap->def.num_lookup; ++i)
        entries[t->ranges[i].length] += pcmap->def.lookup[i].num_entries;
    const double two = entries[2], four = entries[4];
    return two + four > 0 &&
           (two < four ? two : four) >= 0.3 * (entries[1] + two + entries[3] + four);
}

// The window of a table of four-byte codes stepping without checks (see
// window in the table): the first byte with the most definitions, its node,
// and the nodes of the second bytes its lookup ranges have there, one after
// another at a stride of 256 entries, all in the arena, made at once. No
// window when they would take more than full_nodes_limit, or without room
// for them (the table works as before).
void make_window(const qm_cmap_adobe1_t *pcmap, qx_cmap_decode_table *t)
{
    const uint nd = uint(pcmap->def.num_lookup);
    double best = 0;
    uint b0 = 256;
    for (uint b = 0; b < 256; ++b) {
        double entries = 0;
        for_candidates(&pcmap->def, b, [&](uint i) {
            const qx_cmap_range_bytes &rb = t->ranges[i];
            if (rb.length == 4 && rb.lo[0] <= b && b <= rb.hi[0])
                entries += pcmap->def.lookup[i].num_entries;
        });
        if (entries > best)
            best = entries, b0 = b;
    }
    if (b0 == 256 || t->need[b0] != 4 || t->root[b0].kind != entry_unmade)
        return;
    // The second bytes of the lookup ranges (the window) and of the code
    // space as well (the nodes that may be made).
    uint lo = 255, hi = 0;
    auto widen = [&](const qx_cmap_range_bytes &rb) {
        if (rb.length > 1 && rb.lo[0] <= b0 && b0 <= rb.hi[0]) {
            lo = rb.lo[1] < lo ? rb.lo[1] : lo;
            hi = rb.hi[1] > hi ? rb.hi[1] : hi;
        }
    };
    for_candidates(&pcmap->def, b0, [&](uint i) { widen(t->ranges[i]); });
    for_candidates(&pcmap->notdef, b0, [&](uint i) { widen(t->ranges[nd + i]); });
    uint made_lo1, made_hi1, made_lo2, made_hi2;
    span_at(pcmap, t, b0, 1, made_lo1, made_hi1);
    span_at(pcmap, t, b0, 2, made_lo2, made_hi2);
    if (lo > hi || made_lo1 > lo || hi > made_hi1 || made_lo2 > made_hi2)
        return;
    const uint rows = hi - lo + 1, count = 257 + 1 + 256 * rows;
    if (sizeof(decode_entry) * count > full_nodes_limit)
        return;
    if (!arena_room(pcmap->memory, t, count)) {
        t->full = false;
        return;
    }
    decode_entry *node = add_node(t, &t->root[b0], 0, 255);
    const uint window = t->arena_used;
    t->arena_used += 1 + 256 * rows;
    node[0] = decode_entry{};
    for (uint b = 0; b < 256; ++b) {
        decode_entry &e = node[1 + b];
        e = decode_entry{};
        if (lo <= b && b <= hi) {
            e.glyph = window + 256 * (b - lo);
            e.kind = entry_node;
            e.length = 0;
            e.fidx = 255;
        } else if (made_lo1 <= b && b <= made_hi1) {
            e.kind = entry_unmade;
        }
    }
    decode_entry *entries = t->arena + window;
    entries[0] = decode_entry{};
    for (uint r = 0; r < rows; ++r)
        for (uint b = 0; b < 256; ++b) {
            decode_entry &e = entries[1 + 256 * r + b];
            e = decode_entry{};
            if (made_lo2 <= b && b <= made_hi2)
                e.kind = entry_unmade;
        }
    t->window_lo = b0 << 16 | lo << 8;
    t->window_count = 256 * rows;
    t->window_at = window + 1;
    t->window = t->arena + t->window_at;
    // The other codes decode out of line, through nodes that need not span
    // all 256 bytes.
    t->full_depth = 0;
}

qx_cmap_decode_table *make_table(const qm_cmap_adobe1_t *pcmap)
{
    qm_memory_t *mem = pcmap->memory;
    auto *t = reinterpret_cast<qx_cmap_decode_table *>(static_cast<void *>(
        qm_alloc_bytes(mem, uint(sizeof(qx_cmap_decode_table)), "cmap decode table")));
    if (t == nullptr)
        return nullptr;
    std::memset(static_cast<void *>(t), 0, sizeof(*t));
    t->bytes = sizeof(*t);
    t->arena = t->first;
    const uint nd = uint(pcmap->def.num_lookup), nn = uint(pcmap->notdef.num_lookup);
    if (nd + nn > 0) {
        const std::size_t size = sizeof(qx_cmap_range_bytes) * (nd + nn);
        if (size > qx_cmap_decode_table_limit / 2) {
            free_table(mem, t);
            return nullptr;
        }
        t->ranges = reinterpret_cast<qx_cmap_range_bytes *>(
            static_cast<void *>(qm_alloc_bytes(mem, uint(size), "cmap decode table(ranges)")));
        if (t->ranges == nullptr) {
            free_table(mem, t);
            return nullptr;
        }
        t->bytes += size;
        for (uint i = 0; i < nd; ++i)
            t->ranges[i] = bytes_of_range(pcmap->def.lookup[i]);
        for (uint i = 0; i < nn; ++i)
            t->ranges[nd + i] = bytes_of_range(pcmap->notdef.lookup[i]);
    }
    // The shortest code, which an undefined code takes.
    uint shortest = 4;
    for (uint i = 0; i < nd; ++i)
        shortest = t->ranges[i].length < shortest ? t->ranges[i].length : shortest;
    if (nd == 0 || shortest < 1)
        shortest = 1;
    for (uint b = 0; b < 256; ++b) {
        uint need = shortest;
        auto longer = [&](uint i) {
            need = t->ranges[i].length > need ? t->ranges[i].length : need;
        };
        for_candidates(&pcmap->def, b, longer);
        for_candidates(&pcmap->notdef, b, [&](uint i) { longer(nd + i); });
        t->need[b] = std::uint8_t(need);
        if (need == 1) {
            const byte s[1] = {byte(b)};
            t->root[b] = leaf_of(pcmap, s, 1);
        } else {
            t->root[b].kind = entry_unmade;
        }
    }
    t->uniform_need = t->need[0];
    t->max_need = t->need[0];
    for (uint b = 1; b < 256; ++b) {
        if (t->need[b] != t->need[0])
            t->uniform_need = 0;
        t->max_need = t->need[b] > t->max_need ? t->need[b] : t->max_need;
    }
    // Tables of two-byte codes and tables of mixed lengths take the flat
    // table while it fits (without memory for it, the trie alone).
    if ((t->uniform_need == 2 || (t->uniform_need == 0 && t->max_need >= 2)) &&
        t->bytes + flat_bytes <= qx_cmap_decode_table_limit) {
        t->flat = reinterpret_cast<decode_entry *>(
            static_cast<void *>(qm_alloc_bytes(mem, uint(flat_bytes), "cmap decode table(flat)")));
        if (t->flat != nullptr) {
            std::memset(static_cast<void *>(t->flat), 0, flat_bytes);
            t->bytes += flat_bytes;
        }
    }
    t->hot_flat = t->flat;
    if (t->flat != nullptr && t->uniform_need == 0 && t->max_need == 4 && lengths_mix(pcmap, t) &&
        full_depth_of(pcmap, t) == 2) {
        guess_lengths(pcmap, t);
        t->select_steps = true;
        t->hot_flat = nullptr;
        t->select_flat = t->flat;
    }
    // Only tables of one L of three or four bytes step without checks, from
    // an arena that begins with the node of entries that decode through the
    // ranges (without memory for it, by checks).
    if (t->uniform_need > 2) {
        const uint count = 257;
        const std::uint8_t depth = full_depth_of(pcmap, t);
        if (depth != 0 && arena_room(mem, t, count)) {
            std::memset(static_cast<void *>(t->arena), 0, sizeof(decode_entry) * count);
            t->arena_used = count;
            t->full_depth = depth;
        }
        t->full = false;
        if (t->full_depth != 0 && t->uniform_need == 4)
            make_window(pcmap, t);
    }
    return t;
}

// The entry of the code at s (at least L bytes), through the nodes made so
// far, and its depth; an entry of kind entry_unmade when a node is missing.
inline decode_entry *table_entry(const qx_cmap_decode_table *t, const byte *s,
                                 uint *pdepth = nullptr)
{
    const uint last = t->need[s[0]] - 1u;
    decode_entry *e = const_cast<decode_entry *>(&t->root[s[0]]);
    uint d = 1;
    for (; e->kind == entry_node; ++d) {
        decode_entry *node = t->arena + e->glyph;
        const uint b = s[d < last ? d : last], lo = e->length, hi = e->fidx;
        e = b - lo <= hi - lo ? &node[1 + b - lo] : &node[0];
    }
    if (pdepth != nullptr)
        *pdepth = d;
    return e;
}

// Makes the node of the byte at depth d after the prefix s[0..d-1], which *pe
// (the prefix's entry) will lead to. A node of the code's last byte holds
// the leaves of all 256 bytes: those at both ends that equal the leaf of
// byte 0 or of byte 255 are kept once as its other entry, and a node whose
// bytes all have the same leaf becomes that leaf in *pe. A node before the
// last byte holds the bytes some code space or lookup range has there (all
// 256 down to full_depth, or to depth 2 with select_steps, those beyond
// decoding through the ranges); the
// others decode through the ranges. Without memory, or with the table full,
// *pe decodes through the ranges.
void make_node(const qm_cmap_adobe1_t *pcmap, qx_cmap_decode_table *t, decode_entry *pe,
               const byte *s, uint d)
{
    *pe = decode_entry{};
    if (t->full)
        return;
    const uint need = t->need[s[0]];
    const bool last = d + 1 == need;
    decode_entry leaves[256];
    decode_entry other{};
    uint lo = 255, hi = 0;
    uint made_lo = 0, made_hi = 255;  // before the last byte: the bytes whose nodes may be made
    if (last) {
        if (!leaves_of_all(pcmap, s, need, leaves)) {
            byte code[4];
            std::memcpy(code, s, d);
            for (uint b = 0; b < 256; ++b) {
                code[d] = byte(b);
                leaves[b] = leaf_of(pcmap, code, need);
            }
        }
        auto same = [](const decode_entry &a, const decode_entry &b) {
            return std::memcmp(&a, &b, sizeof a) == 0;
        };
        // The shorter span of the two choices of the other entry.
        uint best_lo = 0, best_hi = 255;
        bool first = true;
        for (const decode_entry &cand : {leaves[0], leaves[255]}) {
            uint l = 0, h = 255;
            while (l < 256 && same(leaves[l], cand))
                ++l;
            if (l == 256) {
                *pe = cand;
                return;
            }
            while (same(leaves[h], cand))
                --h;
            if (first || h - l < best_hi - best_lo) {
                best_lo = l, best_hi = h;
                other = cand;
                first = false;
            }
        }
        lo = best_lo, hi = best_hi;
    } else {
        // The bytes that some range can have at depth d; a node of all 256
        // bytes down to full_depth, the others decoding through the ranges.
        span_at(pcmap, t, s[0], d, lo, hi);
        if (lo > hi)
            return;
        made_lo = lo, made_hi = hi;
        if (d <= t->full_depth || (t->select_steps && d <= 2))
            lo = 0, hi = 255;
    }
    if (!arena_room(pcmap->memory, t, hi - lo + 2))
        return;
    // pe may have pointed into the old arena.
    pe = table_entry(t, s);
    decode_entry *node = add_node(t, pe, lo, hi);
    node[0] = other;
    for (uint b = lo; b <= hi; ++b) {
        decode_entry &e = node[1 + b - lo];
        if (last) {
            e = leaves[b];
        } else {
            e = decode_entry{};
            if (made_lo <= b && b <= made_hi)
                e.kind = entry_unmade;
        }
    }
}

// Makes the row of first byte b (L one or two) of the flat table: the
// leaves of its 256 codes, or the one-byte code's leaf 256 times.
void make_row(const qm_cmap_adobe1_t *pcmap, qx_cmap_decode_table *t, uint b)
{
    decode_entry *row = t->flat + (b << 8);
    byte code[2] = {byte(b), 0};
    if (t->need[b] == 1) {
        for (uint c = 0; c < 256; ++c)
            row[c] = t->root[b];
    } else if (!leaves_of_all(pcmap, code, 2, row)) {
        for (uint c = 0; c < 256; ++c) {
            code[1] = byte(c);
            row[c] = leaf_of(pcmap, code, 2);
        }
    }
    t->row_made[b] = 1;
}

// The outputs of a leaf. Most codes take L bytes: the next index is given on
// that guess first, so that the next code's decoding need not wait for this
// code's leaf to be read.
inline int leaf_result(const decode_entry *e, const byte *s, uint start, uint need, uint *pindex,
                       uint *pfidx, qm_char *pchr, qm_glyph *pglyph)
{
    *pindex = start + need;
    if (__builtin_expect(e->length != need, 0)) {
        // A branch, not a conditional move, that the guess does not wait for.
        __asm__ volatile("" ::: "memory");
        *pindex = start + e->length;
    }
    *pfidx = e->fidx;
    // The code's bytes without a branch (codes of mixed lengths and defined
    // and undefined codes alternate unpredictably): bytes past the code read
    // its last byte again and are shifted out.
    const uint last = e->length - 1u;
    const qm_char v = qm_char(s[0]) << 24 | qm_char(s[last < 1 ? last : 1]) << 16 |
                      qm_char(s[last < 2 ? last : 2]) << 8 | s[last < 3 ? last : 3];
    *pchr = (v >> (8 * (3 - last))) & -qm_char(e->kind != entry_leaf_zero);
    *pglyph = e->glyph;
    return e->result;
}

// Everything but a leaf found at once: makes the table and the nodes the code
// needs, or decodes through the ranges.
[[gnu::noinline]] int adobe1_decode_slow(const qm_cmap_adobe1_t *pcmap, const qm_const_string *pstr,
                                         uint *pindex, uint *pfidx, qm_char *pchr, qm_glyph *pglyph)
{
    qx_cmap_decode_table *t = pcmap->decode_table;
    if (t == nullptr && pcmap->table_state == 0) {
        t = make_table(pcmap);
        pcmap->decode_table = t;
        pcmap->table_state = t != nullptr ? 1 : -1;
    }
    const uint start = *pindex;
    if (t != nullptr && t->flat != nullptr && start < pstr->size &&
        t->need[pstr->data[start]] <= 2) {
        // A code of one or two bytes: its row of the flat table.
        const byte *s = pstr->data + start;
        const uint need = t->need[s[0]];
        if (pstr->size - start >= need) {
            if (!t->row_made[s[0]])
                make_row(pcmap, t, s[0]);
            const decode_entry *e = pstr->size - start >= 2 ? &t->flat[uint(s[0]) << 8 | s[1]]
                                                            : &t->root[s[0]];
            if (qx_cmap_entry_is_leaf(e->kind))
                return leaf_result(e, s, start, need, pindex, pfidx, pchr, pglyph);
        }
    } else if (t != nullptr && start < pstr->size) {
        const byte *s = pstr->data + start;
        const uint need = t->need[s[0]];
        if (pstr->size - start >= need) {
            decode_entry *e;
            uint d;
            while ((e = table_entry(t, s, &d))->kind == entry_unmade)
                make_node(pcmap, t, e, s, d);
            // The entry after the first two bytes, into the flat table when
            // it will not change (a leaf or a node made).
            if (t->flat != nullptr && pstr->size - start >= 2) {
                const decode_entry *p = &t->root[s[0]];
                if (p->kind == entry_node && need > 1) {
                    const uint b = s[1], lo = p->length, hi = p->fidx;
                    p = b - lo <= hi - lo ? &t->arena[p->glyph + 1 + b - lo] : &t->arena[p->glyph];
                }
                if (qx_cmap_entry_is_leaf(p->kind) || p->kind == entry_node)
                    t->flat[uint(s[0]) << 8 | s[1]] = *p;
            }
            if (qx_cmap_entry_is_leaf(e->kind))
                return leaf_result(e, s, start, need, pindex, pfidx, pchr, pglyph);
        }
    }
    return adobe1_decode_ranges(pcmap, pstr, pindex, pfidx, pchr, pglyph);
}

}  // namespace

int qx_cmap_adobe1_decode_next(const qm_cmap_t *pcmap, const qm_const_string *pstr, uint *pindex,
                               uint *pfidx, qm_char *pchr, qm_glyph *pglyph)
{
    const auto *pa = static_cast<const qm_cmap_adobe1_t *>(pcmap);
    const int code = qx_cmap_table_decode(pa->decode_table, pstr, pindex, pfidx, pchr, pglyph);
    return code >= 0 ? code : adobe1_decode_slow(pa, pstr, pindex, pfidx, pchr, pglyph);
}

namespace {

// ---- Enumeration of CMap resources -------------------------------------------

int adobe1_next_range(qm_cmap_ranges_enum_t *penum)
{
    const auto *pcmap = static_cast<const qm_cmap_adobe1_t *>(penum->cmap);
    if (penum->index >= uint(pcmap->num_code_ranges))
        return 1;
    penum->range = pcmap->code_space_ranges[penum->index++];
    return 0;
}
const qm_cmap_ranges_enum_procs_t adobe1_range_procs = {adobe1_next_range};

const qx_code_map_t *adobe1_map(const qm_cmap_lookups_enum_t *penum)
{
    const auto *pcmap = static_cast<const qm_cmap_adobe1_t *>(penum->cmap);
    return penum->which ? &pcmap->notdef : &pcmap->def;
}

int adobe1_next_lookup(qm_cmap_lookups_enum_t *penum)
{
    const qx_code_map_t *map = adobe1_map(penum);
    if (penum->index[0] >= uint(map->num_lookup))
        return 1;
    const qx_cmap_lookup_range_t *r = &map->lookup[penum->index[0]++];
    penum->entry.key_size = r->key_prefix_size + r->key_size;
    penum->entry.key_is_range = r->key_is_range;
    penum->entry.value_type = r->value_type;
    penum->entry.value.size = uint(r->value_size);
    penum->entry.value.data = nullptr;
    penum->entry.font_index = r->font_index;
    penum->index[1] = 0;
    return 0;
}

int adobe1_next_entry(qm_cmap_lookups_enum_t *penum)
{
    const qx_code_map_t *map = adobe1_map(penum);
    if (penum->index[0] == 0)
        return 1;
    const qx_cmap_lookup_range_t *r = &map->lookup[penum->index[0] - 1];
    if (penum->index[1] >= uint(r->num_entries))
        return 1;
    const int p = r->key_prefix_size, k = r->key_size;
    if (p + k > 4)
        qm_return_error(qm_error_rangecheck);
    const uint e = penum->index[1]++;
    const byte *key = r->keys.data + std::size_t(e) * (r->key_is_range ? 2 * k : k);
    std::memcpy(penum->entry.key[0], r->key_prefix, std::size_t(p));
    std::memcpy(penum->entry.key[0] + p, key, std::size_t(k));
    if (r->key_is_range) {
        std::memcpy(penum->entry.key[1], r->key_prefix, std::size_t(p));
        std::memcpy(penum->entry.key[1] + p, key + k, std::size_t(k));
    } else {
        std::memcpy(penum->entry.key[1], penum->entry.key[0], 4);
    }
    penum->entry.value.data = r->values.data + std::size_t(e) * r->value_size;
    penum->entry.value.size = uint(r->value_size);
    return 0;
}
const qm_cmap_lookups_enum_procs_t adobe1_lookup_procs = {adobe1_next_lookup, adobe1_next_entry};

void adobe1_enum_ranges(const qm_cmap_t *pcmap, qm_cmap_ranges_enum_t *penum)
{
    qm_cmap_ranges_enum_setup(penum, pcmap, &adobe1_range_procs);
}
void adobe1_enum_lookups(const qm_cmap_t *pcmap, int which, qm_cmap_lookups_enum_t *penum)
{
    qm_cmap_lookups_enum_setup(penum, pcmap, &adobe1_lookup_procs);
    penum->which = which ? 1 : 0;
}

const qm_cmap_procs_t adobe1_procs = {qx_cmap_adobe1_decode_next, adobe1_enum_ranges,
                                      adobe1_enum_lookups, qm_cmap_compute_identity};

// ---- Identity CMaps ------------------------------------------------------------

// Fewer than two bytes: 2 exactly at the end, else -1 (a lone byte).
int two_byte_end(const qm_const_string *pstr, uint *pindex, qm_glyph *pglyph)
{
    *pglyph = qm_no_glyph;
    return *pindex == pstr->size ? 2 : -1;
}

int identity_decode_next(const qm_cmap_t *pcmap, const qm_const_string *pstr, uint *pindex,
                         uint *pfidx, qm_char *pchr, qm_glyph *pglyph)
{
    const auto *pim = static_cast<const qm_cmap_identity_t *>(pcmap);
    if (pstr->size < *pindex + 2)
        return two_byte_end(pstr, pindex, pglyph);
    const std::uint32_t value = bytes2int(pstr->data + *pindex, 2);
    *pchr = value;
    *pglyph = qm_min_cid_glyph + value;
    *pindex += 2;
    *pfidx = 0;
    return pim->return_code;
}

int identity_next_range(qm_cmap_ranges_enum_t *penum)
{
    if (penum->index > 0)
        return 1;
    const auto *pim = static_cast<const qm_cmap_identity_t *>(penum->cmap);
    penum->index = 1;
    std::memset(penum->range.first, 0, 4);
    std::memset(penum->range.last, 0, 4);
    std::memset(penum->range.last, 0xff, std::size_t(pim->code_size));
    penum->range.size = pim->code_size;
    return 0;
}
const qm_cmap_ranges_enum_procs_t identity_range_procs = {identity_next_range};

int identity_next_lookup(qm_cmap_lookups_enum_t *penum)
{
    if (penum->index[0] > 0)
        return 1;
    const auto *pim = static_cast<const qm_cmap_identity_t *>(penum->cmap);
    const int fixed = pim->code_size - pim->varying_bytes;
    penum->index[0] = 1;
    penum->index[1] = 0;
    std::memset(penum->entry.key, 0, sizeof penum->entry.key);
    std::memset(penum->entry.key[1] + fixed, 0xff, std::size_t(pim->varying_bytes));
    penum->entry.key_size = pim->code_size;
    penum->entry.key_is_range = true;
    penum->entry.value_type = pim->return_code ? CODE_VALUE_CHARS : CODE_VALUE_CID;
    penum->entry.value.size = uint(pim->code_size);
    penum->entry.value.data = nullptr;
    penum->entry.font_index = 0;
    return 0;
}

// Entries that match the decoding: one per value of the fixed high bytes,
// running over the varying low bytes, valued by its first code.
int identity_next_entry(qm_cmap_lookups_enum_t *penum)
{
    const auto *pim = static_cast<const qm_cmap_identity_t *>(penum->cmap);
    const int size = pim->code_size, fixed = size - pim->varying_bytes;
    const std::uint32_t blocks = fixed > 0 ? (1u << (8 * fixed)) : 1u;
    if (penum->index[0] == 0 || penum->index[1] >= blocks)
        return 1;
    const std::uint32_t block = penum->index[1]++;
    for (int i = 0; i < size; ++i) {
        const int shift = 8 * (fixed - 1 - i);
        const byte hi = i < fixed ? byte(block >> shift) : 0;
        penum->entry.key[0][i] = hi;
        penum->entry.key[1][i] = i < fixed ? hi : 0xff;
    }
    std::memcpy(penum->temp_value, penum->entry.key[0], std::size_t(size));
    penum->entry.value.data = penum->temp_value;
    penum->entry.value.size = uint(size);
    return 0;
}
const qm_cmap_lookups_enum_procs_t identity_lookup_procs = {identity_next_lookup,
                                                            identity_next_entry};

void identity_enum_ranges(const qm_cmap_t *pcmap, qm_cmap_ranges_enum_t *penum)
{
    qm_cmap_ranges_enum_setup(penum, pcmap, &identity_range_procs);
}
void identity_enum_lookups(const qm_cmap_t *pcmap, int which, qm_cmap_lookups_enum_t *penum)
{
    qm_cmap_lookups_enum_setup(penum, pcmap,
                               which ? &qm_cmap_no_lookups_procs : &identity_lookup_procs);
    penum->which = which ? 1 : 0;
}
int identity_is_identity(const qm_cmap_t *, int) { return 1; }

const qm_cmap_procs_t identity_procs = {identity_decode_next, identity_enum_ranges,
                                        identity_enum_lookups, identity_is_identity};

// ---- ToUnicode CMaps -------------------------------------------------------------

int ToUnicode_decode_next(const qm_cmap_t *, const qm_const_string *, uint *, uint *, qm_char *,
                          qm_glyph *)
{
    qm_return_error(qm_error_unregistered);
}

int ToUnicode_next_range(qm_cmap_ranges_enum_t *penum)
{
    if (penum->index > 0)
        return 1;
    const auto *ptu = static_cast<const qm_cmap_ToUnicode_t *>(penum->cmap);
    penum->index = 1;
    std::memset(penum->range.first, 0, 4);
    std::memset(penum->range.last, 0, 4);
    std::memset(penum->range.last, 0xff, std::size_t(ptu->key_size));
    penum->range.size = ptu->key_size;
    return 0;
}
const qm_cmap_ranges_enum_procs_t ToUnicode_range_procs = {ToUnicode_next_range};

int ToUnicode_next_lookup(qm_cmap_lookups_enum_t *penum)
{
    if (penum->index[0] > 0)
        return 1;
    const auto *ptu = static_cast<const qm_cmap_ToUnicode_t *>(penum->cmap);
    penum->index[0] = 1;
    penum->index[1] = 0;
    penum->entry.key_size = ptu->key_size;
    penum->entry.key_is_range = true;
    penum->entry.value_type = CODE_VALUE_CHARS;
    penum->entry.value.size = 2;
    penum->entry.value.data = nullptr;
    penum->entry.font_index = 0;
    return 0;
}

int ToUnicode_next_entry(qm_cmap_lookups_enum_t *penum)
{
    const auto *ptu = static_cast<const qm_cmap_ToUnicode_t *>(penum->cmap);
    const byte *table = static_cast<const byte *>(ptu->glyph_name_data);
    const uint n = uint(ptu->num_codes);
    uint i = penum->index[1];
    auto value_at = [&](uint c) { return uint(table[2 * c] << 8) | table[2 * c + 1]; };
    while (i < n && value_at(i) == 0)
        ++i;
    if (i >= n || penum->index[0] == 0)
        return 1;
    const uint first = i;
    uint last = i;
    while (last + 1 < n && (last + 1) % 256 != 0 && (value_at(last) & 0xff) != 0xff &&
           value_at(last + 1) == value_at(last) + 1)
        ++last;
    penum->index[1] = last + 1;
    std::memset(penum->entry.key, 0, sizeof penum->entry.key);
    if (ptu->key_size == 1) {
        penum->entry.key[0][0] = byte(first);
        penum->entry.key[1][0] = byte(last);
    } else {
        penum->entry.key[0][0] = byte(first >> 8);
        penum->entry.key[0][1] = byte(first);
        penum->entry.key[1][0] = byte(last >> 8);
        penum->entry.key[1][1] = byte(last);
    }
    penum->temp_value[0] = table[2 * first];
    penum->temp_value[1] = table[2 * first + 1];
    penum->entry.value.data = penum->temp_value;
    penum->entry.value.size = 2;
    return 0;
}
const qm_cmap_lookups_enum_procs_t ToUnicode_lookup_procs = {ToUnicode_next_lookup,
                                                             ToUnicode_next_entry};

void ToUnicode_enum_ranges(const qm_cmap_t *pcmap, qm_cmap_ranges_enum_t *penum)
{
    qm_cmap_ranges_enum_setup(penum, pcmap, &ToUnicode_range_procs);
}
void ToUnicode_enum_lookups(const qm_cmap_t *pcmap, int which, qm_cmap_lookups_enum_t *penum)
{
    qm_cmap_lookups_enum_setup(penum, pcmap,
                               which ? &qm_cmap_no_lookups_procs : &ToUnicode_lookup_procs);
    penum->which = which ? 1 : 0;
}
int ToUnicode_is_identity(const qm_cmap_t *pcmap, int)
{
    return static_cast<const qm_cmap_ToUnicode_t *>(pcmap)->is_identity ? 1 : 0;
}

const qm_cmap_procs_t ToUnicode_procs = {ToUnicode_decode_next, ToUnicode_enum_ranges,
                                         ToUnicode_enum_lookups, ToUnicode_is_identity};

// ---- TrueType format 4 CMaps ---------------------------------------------------

int tt_u16(const qm_cmap_tt_16bit_format4_t *pt, std::uint32_t offset, uint *pv)
{
    const byte *p = nullptr;
    int code = pt->read_data(pt->font, offset, 2, &p);
    if (code < 0)
        return code;
    *pv = uint(p[0] << 8) | p[1];
    return 0;
}

// The segment's fields at segment offset i (0, 2, 4 ...).
struct tt_segment {
    uint end, start, delta, range_offset;
};
int tt_segment_at(const qm_cmap_tt_16bit_format4_t *pt, uint i, tt_segment *seg)
{
    int code;
    if ((code = tt_u16(pt, pt->endCount + i, &seg->end)) < 0 ||
        (code = tt_u16(pt, pt->startCount + i, &seg->start)) < 0 ||
        (code = tt_u16(pt, pt->idDelta + i, &seg->delta)) < 0 ||
        (code = tt_u16(pt, pt->idRangeOffset + i, &seg->range_offset)) < 0)
        return code;
    return 0;
}

// The glyph index of code in a segment with a non-zero idRangeOffset.
int tt_ranged_glyph(const qm_cmap_tt_16bit_format4_t *pt, uint i, const tt_segment &seg, uint code,
                    uint *pgid)
{
    uint v = 0;
    const int ecode =
        tt_u16(pt, pt->idRangeOffset + i + seg.range_offset + 2 * (code - seg.start), &v);
    if (ecode < 0)
        return ecode;
    *pgid = v == 0 ? 0 : (v + seg.delta) & 0xffff;
    return 0;
}

int tt_16bit_format4_decode_next(const qm_cmap_t *pcmap, const qm_const_string *pstr, uint *pindex,
                                 uint *pfidx, qm_char *pchr, qm_glyph *pglyph)
{
    const auto *pt = static_cast<const qm_cmap_tt_16bit_format4_t *>(pcmap);
    if (pstr->size < *pindex + 2)
        return two_byte_end(pstr, pindex, pglyph);
    const uint c = bytes2int(pstr->data + *pindex, 2);
    uint gid = 0;
    for (uint i = 0; i < pt->segCountX2; i += 2) {
        tt_segment seg;
        int code = tt_segment_at(pt, i, &seg);
        if (code < 0)
            return code;
        if (seg.end < c || seg.start > c)
            continue;
        if (seg.range_offset == 0)
            gid = (c + seg.delta) & 0xffff;
        else if ((code = tt_ranged_glyph(pt, i, seg, c, &gid)) < 0)
            return code;
        break;
    }
    *pglyph = qm_min_cid_glyph + gid;
    *pchr = c;
    *pindex += 2;
    *pfidx = 0;
    return 0;
}

int tt_next_range(qm_cmap_ranges_enum_t *penum)
{
    if (penum->index > 0)
        return 1;
    penum->index = 1;
    std::memset(penum->range.first, 0, 4);
    std::memset(penum->range.last, 0, 4);
    penum->range.last[0] = penum->range.last[1] = 0xff;
    penum->range.size = 2;
    return 0;
}
const qm_cmap_ranges_enum_procs_t tt_range_procs = {tt_next_range};

// index[0]: 1 + the segment position once the lookup began; index[1]: the
// next code (0x10000 when done).
int tt_next_lookup(qm_cmap_lookups_enum_t *penum)
{
    if (penum->index[0] > 0)
        return 1;
    penum->index[0] = 1;
    penum->index[1] = 0;
    penum->entry.key_size = 2;
    penum->entry.key_is_range = true;
    penum->entry.value_type = CODE_VALUE_CID;
    penum->entry.value.size = 2;
    penum->entry.value.data = nullptr;
    penum->entry.font_index = 0;
    return 0;
}

int tt_next_entry(qm_cmap_lookups_enum_t *penum)
{
    const auto *pt = static_cast<const qm_cmap_tt_16bit_format4_t *>(penum->cmap);
    if (penum->index[0] == 0 || penum->index[1] > 0xffff)
        return 1;
    const uint next = penum->index[1];
    for (uint i = (penum->index[0] - 1) * 2; i < pt->segCountX2; i += 2) {
        tt_segment seg;
        int code = tt_segment_at(pt, i, &seg);
        if (code < 0)
            return code;
        if (seg.end < next)
            continue;
        const uint first = next > seg.start ? next : seg.start;
        uint last, value;
        if (seg.range_offset != 0) {
            last = first;
            if ((code = tt_ranged_glyph(pt, i, seg, first, &value)) < 0)
                return code;
        } else {
            last = seg.end < (first | 0xff) ? seg.end : (first | 0xff);
            value = (first + seg.delta) & 0xffff;
        }
        penum->index[0] = i / 2 + 1;
        penum->index[1] = last + 1;
        penum->entry.key[0][0] = byte(first >> 8);
        penum->entry.key[0][1] = byte(first);
        penum->entry.key[1][0] = byte(last >> 8);
        penum->entry.key[1][1] = byte(last);
        penum->temp_value[0] = byte(value >> 8);
        penum->temp_value[1] = byte(value);
        penum->entry.value.data = penum->temp_value;
        penum->entry.value.size = 2;
        return 0;
    }
    penum->index[1] = 0x10000;
    return 1;
}
const qm_cmap_lookups_enum_procs_t tt_lookup_procs = {tt_next_lookup, tt_next_entry};

void tt_enum_ranges(const qm_cmap_t *pcmap, qm_cmap_ranges_enum_t *penum)
{
    qm_cmap_ranges_enum_setup(penum, pcmap, &tt_range_procs);
}
void tt_enum_lookups(const qm_cmap_t *pcmap, int which, qm_cmap_lookups_enum_t *penum)
{
    qm_cmap_lookups_enum_setup(penum, pcmap, which ? &qm_cmap_no_lookups_procs : &tt_lookup_procs);
    penum->which = which ? 1 : 0;
}

const qm_cmap_procs_t tt_16bit_format4_procs = {tt_16bit_format4_decode_next, tt_enum_ranges,
                                                tt_enum_lookups, qm_cmap_compute_identity};

int no_next_lookup(qm_cmap_lookups_enum_t *) { return 1; }

const byte none_str[] = "none";
const byte adobe_str[] = "Adobe";
const byte identity_str[] = "Identity";

int identity_alloc(qm_cmap_t **ppcmap, int num_bytes, int varying_bytes, int return_code,
                   const char *name, int wmode, qm_memory_t *mem)
{
    if (num_bytes != 2)
        qm_return_error(qm_error_rangecheck);
    const qm_cid_system_info_t cidsi = {{adobe_str, 5}, {identity_str, 8}, 0};
    qm_cmap_t *pcmap = nullptr;
    int code = qm_cmap_alloc(&pcmap, sizeof(qm_cmap_identity_t), wmode,
                             reinterpret_cast<const byte *>(name), uint(std::strlen(name)), &cidsi,
                             1, &identity_procs, mem);
    if (code < 0)
        return code;
    auto *pim = static_cast<qm_cmap_identity_t *>(pcmap);
    pim->kind = CMAP_KIND_IDENTITY;
    pim->code_size = num_bytes;
    pim->num_bytes = num_bytes;
    pim->varying_bytes = varying_bytes;
    pim->return_code = return_code;
    *ppcmap = pim;
    return 0;
}

}  // namespace

const qm_cmap_lookups_enum_procs_t qm_cmap_no_lookups_procs = {no_next_lookup, no_next_lookup};

void cid_system_info_set_null(qm_cid_system_info_t *pcidsi)
{
    pcidsi->Registry = {nullptr, 0};
    pcidsi->Ordering = {nullptr, 0};
    pcidsi->Supplement = 0;
}

bool cid_system_info_is_null(const qm_cid_system_info_t *pcidsi)
{
    return pcidsi->Registry.size == 0 && pcidsi->Ordering.size == 0 && pcidsi->Supplement == 0;
}

int qx_cmap_decode_next_call(const qm_cmap_t *pcmap, const qm_const_string *str, uint *pindex,
                             uint *pfidx, qm_char *pchr, qm_glyph *pglyph)
{
    if (*pindex > str->size)
        qm_return_error(qm_error_rangecheck);
    // CMap resources decode here, without the call through the procedure.
    if (pcmap->procs.decode_next == qx_cmap_adobe1_decode_next)
        return adobe1_decode_slow(static_cast<const qm_cmap_adobe1_t *>(pcmap), str, pindex, pfidx,
                                  pchr, pglyph);
    return pcmap->procs.decode_next(pcmap, str, pindex, pfidx, pchr, pglyph);
}

int qm_cmap_decode_ranges(const qm_cmap_adobe1_t *pcmap, const qm_const_string *str, uint *pindex,
                          uint *pfidx, qm_char *pchr, qm_glyph *pglyph)
{
    if (*pindex > str->size)
        qm_return_error(qm_error_rangecheck);
    return adobe1_decode_ranges(pcmap, str, pindex, pfidx, pchr, pglyph);
}

std::size_t qm_cmap_decode_table_size(const qm_cmap_adobe1_t *pcmap)
{
    return pcmap->decode_table != nullptr ? pcmap->decode_table->bytes : 0;
}

int qm_cmap_is_identity(const qm_cmap_t *pcmap, int font_index_only)
{
    return pcmap->procs.is_identity(pcmap, font_index_only);
}

void qm_cmap_ranges_enum_init(const qm_cmap_t *pcmap, qm_cmap_ranges_enum_t *penum)
{
    pcmap->procs.enum_ranges(pcmap, penum);
}
int qm_cmap_enum_next_range(qm_cmap_ranges_enum_t *penum)
{
    return penum->procs->next_range(penum);
}

void qm_cmap_lookups_enum_init(const qm_cmap_t *pcmap, int which, qm_cmap_lookups_enum_t *penum)
{
    pcmap->procs.enum_lookups(pcmap, which, penum);
}
int qm_cmap_enum_next_lookup(qm_cmap_lookups_enum_t *penum)
{
    return penum->procs->next_lookup(penum);
}
int qm_cmap_enum_next_entry(qm_cmap_lookups_enum_t *penum)
{
    return penum->procs->next_entry(penum);
}

void qm_cmap_ranges_enum_setup(qm_cmap_ranges_enum_t *penum, const qm_cmap_t *pcmap,
                               const qm_cmap_ranges_enum_procs_t *procs)
{
    std::memset(static_cast<void *>(penum), 0, sizeof *penum);
    penum->cmap = pcmap;
    penum->procs = procs;
    penum->index = 0;
}

void qm_cmap_lookups_enum_setup(qm_cmap_lookups_enum_t *penum, const qm_cmap_t *pcmap,
                                const qm_cmap_lookups_enum_procs_t *procs)
{
    std::memset(static_cast<void *>(penum), 0, sizeof *penum);
    penum->cmap = pcmap;
    penum->procs = procs;
    penum->index[0] = penum->index[1] = 0;
}

int qm_cmap_compute_identity(const qm_cmap_t *pcmap, int font_index_only)
{
    if (pcmap->num_fonts > 0) {
        const qm_const_string &reg = pcmap->CIDSystemInfo[0].Registry;
        if (reg.size == 7 && std::memcmp(reg.data, "Morvane", 7) == 0)
            return 0;
    }
    qm_cmap_lookups_enum_t lenum;
    qm_cmap_lookups_enum_init(pcmap, 0, &lenum);
    int code;
    while ((code = qm_cmap_enum_next_lookup(&lenum)) == 0) {
        if (font_index_only >= 0 && lenum.entry.font_index != font_index_only)
            continue;
        if (font_index_only < 0 && lenum.entry.font_index > 0)
            return 0;
        while ((code = qm_cmap_enum_next_entry(&lenum)) == 0) {
            if (lenum.entry.value_type != CODE_VALUE_CID ||
                uint(lenum.entry.key_size) != lenum.entry.value.size ||
                std::memcmp(lenum.entry.key[0], lenum.entry.value.data, lenum.entry.value.size) !=
                    0)
                return 0;
        }
        if (code < 0)
            return code;
    }
    return code < 0 ? code : 1;
}

void qm_cmap_init(const qm_memory_t *mem, qm_cmap_t *pcmap, int num_fonts)
{
    pcmap->CMapType = 0;
    pcmap->CMapName = {nullptr, 0};
    pcmap->CIDSystemInfo = nullptr;
    pcmap->CMapVersion = 0;
    pcmap->UIDOffset = 0;
    pcmap->WMode = 0;
    pcmap->from_Unicode = false;
    pcmap->ToUnicode = false;
    pcmap->glyph_name = nullptr;
    pcmap->glyph_name_data = nullptr;
    pcmap->id = qm_next_ids(mem, uint(num_fonts > 0 ? num_fonts : 1));
    pcmap->num_fonts = num_fonts;
    qm_uid_set_invalid(&pcmap->uid);
}

int qm_cmap_alloc(qm_cmap_t **ppcmap, std::size_t size, int wmode, const byte *map_name,
                  uint name_size, const qm_cid_system_info_t *pcidsi, int num_fonts,
                  const qm_cmap_procs_t *procs, qm_memory_t *mem)
{
    if (size < sizeof(qm_cmap_t) || num_fonts < 0)
        qm_return_error(qm_error_rangecheck);
    void *block = qm_alloc_bytes(mem, uint(size), "qm_cmap_alloc(CMap)");
    qm_cid_system_info_t *cidsi = nullptr;
    if (block != nullptr && num_fonts > 0)
        cidsi = reinterpret_cast<qm_cid_system_info_t *>(static_cast<void *>(
            qm_alloc_bytes(mem, uint(sizeof(qm_cid_system_info_t) * uint(num_fonts)),
                           "qm_cmap_alloc(CIDSystemInfo)")));
    if (block == nullptr || (num_fonts > 0 && cidsi == nullptr)) {
        if (block)
            qm_free_object(mem, block, "qm_cmap_alloc(CMap)");
        qm_return_error(qm_error_VMerror);
    }
    std::memset(block, 0, size);
    qm_cmap_t *pcmap = static_cast<qm_cmap_t *>(block);
    qm_cmap_init(mem, pcmap, num_fonts);
    pcmap->CMapType = 1;
    pcmap->CMapName = {map_name, name_size};
    for (int i = 0; i < num_fonts; ++i) {
        if (pcidsi)
            cidsi[i] = pcidsi[i];
        else
            cid_system_info_set_null(&cidsi[i]);
    }
    pcmap->CIDSystemInfo = cidsi;
    pcmap->CMapVersion = 1.0f;
    pcmap->WMode = wmode;
    pcmap->procs = *procs;
    pcmap->kind = CMAP_KIND_GENERIC;
    pcmap->memory = mem;
    pcmap->owned_strings = nullptr;
    *ppcmap = pcmap;
    return 0;
}

int qm_cmap_adobe1_alloc(qm_cmap_adobe1_t **ppcmap, int wmode, const byte *map_name, uint name_size,
                         int num_fonts, int num_ranges, int num_lookups, uint keys_size,
                         uint values_size, const qm_cid_system_info_t *pcidsi, qm_memory_t *mem)
{
    if (num_ranges < 0 || num_lookups < 0)
        qm_return_error(qm_error_rangecheck);
    qm_cmap_t *pcmap = nullptr;
    int code = qm_cmap_alloc(&pcmap, sizeof(qm_cmap_adobe1_t), wmode, map_name, name_size, pcidsi,
                             num_fonts, &adobe1_procs, mem);
    if (code < 0)
        return code;
    auto *pa = static_cast<qm_cmap_adobe1_t *>(pcmap);
    pa->kind = CMAP_KIND_ADOBE1;
    bool failed = false;
    if (num_ranges > 0) {
        pa->code_space_ranges = reinterpret_cast<qx_code_space_range_t *>(static_cast<void *>(
            qm_alloc_bytes(mem, uint(sizeof(qx_code_space_range_t) * uint(num_ranges)),
                           "qm_cmap_alloc(code space ranges)")));
        failed = pa->code_space_ranges == nullptr;
        if (!failed) {
            std::memset(static_cast<void *>(pa->code_space_ranges), 0,
                        sizeof(qx_code_space_range_t) * uint(num_ranges));
            pa->num_code_ranges = num_ranges;
        }
    }
    if (!failed && num_lookups > 0) {
        pa->def.lookup = reinterpret_cast<qx_cmap_lookup_range_t *>(static_cast<void *>(
            qm_alloc_bytes(mem, uint(sizeof(qx_cmap_lookup_range_t) * uint(num_lookups)),
                           "qm_cmap_alloc(lookup ranges)")));
        failed = pa->def.lookup == nullptr;
        if (!failed) {
            std::memset(static_cast<void *>(pa->def.lookup), 0,
                        sizeof(qx_cmap_lookup_range_t) * uint(num_lookups));
            pa->def.num_lookup = num_lookups;
            for (int i = 0; i < num_lookups; ++i)
                pa->def.lookup[i].cmap = pa;
        }
    }
    if (!failed && keys_size > 0) {
        pa->keys_buf = qm_alloc_bytes(mem, keys_size, "qm_cmap_alloc(keys)");
        failed = pa->keys_buf == nullptr;
    }
    if (!failed && values_size > 0) {
        pa->values_buf = qm_alloc_bytes(mem, values_size, "qm_cmap_alloc(values)");
        failed = pa->values_buf == nullptr;
    }
    if (failed) {
        qm_cmap_free(pa);
        qm_return_error(qm_error_VMerror);
    }
    if (num_lookups > 0) {
        pa->def.lookup[0].keys = {pa->keys_buf, keys_size};
        pa->def.lookup[0].values = {pa->values_buf, values_size};
    }
    *ppcmap = pa;
    return 0;
}

int qm_cmap_create_identity(qm_cmap_t **ppcmap, int num_bytes, int wmode, qm_memory_t *mem)
{
    return identity_alloc(ppcmap, num_bytes, num_bytes, 0, wmode ? "Identity-V" : "Identity-H",
                          wmode, mem);
}

int qm_cmap_create_char_identity(qm_cmap_t **ppcmap, int num_bytes, int wmode, qm_memory_t *mem)
{
    return identity_alloc(ppcmap, num_bytes, 1, num_bytes,
                          wmode ? "Identity-BF-V" : "Identity-BF-H", wmode, mem);
}

int qm_cmap_ToUnicode_alloc(qm_memory_t *mem, int, int num_codes, int key_size, qm_cmap_t **ppcmap)
{
    if (num_codes < 0 || num_codes > 0x10000 || (key_size != 1 && key_size != 2))
        qm_return_error(qm_error_rangecheck);
    qm_cmap_t *pcmap = nullptr;
    int code = qm_cmap_alloc(&pcmap, sizeof(qm_cmap_ToUnicode_t), 0, nullptr, 0, nullptr, 1,
                             &ToUnicode_procs, mem);
    if (code < 0)
        return code;
    const uint tsize = uint(num_codes) * 2;
    byte *table = qm_alloc_bytes(mem, tsize ? tsize : 1, "qm_cmap_ToUnicode_alloc");
    if (table == nullptr) {
        qm_cmap_free(pcmap);
        qm_return_error(qm_error_VMerror);
    }
    std::memset(table, 0, tsize ? tsize : 1);
    auto *ptu = static_cast<qm_cmap_ToUnicode_t *>(pcmap);
    ptu->kind = CMAP_KIND_TOUNICODE;
    ptu->CMapType = 2;
    ptu->ToUnicode = true;
    ptu->glyph_name_data = table;
    ptu->num_codes = num_codes;
    ptu->key_size = key_size;
    ptu->is_identity = true;
    *ppcmap = ptu;
    return 0;
}

void qm_cmap_ToUnicode_add_pair(qm_cmap_t *pcmap, int code, uint value)
{
    auto *ptu = static_cast<qm_cmap_ToUnicode_t *>(pcmap);
    if (code < 0 || code >= ptu->num_codes)
        return;
    byte *table = static_cast<byte *>(ptu->glyph_name_data);
    table[2 * code] = byte(value >> 8);
    table[2 * code + 1] = byte(value);
    if (uint(code) != value)
        ptu->is_identity = false;
}

int qm_cmap_tt_format4_alloc(qm_cmap_t **ppcmap, void *font, qm_cmap_tt_read_proc_t read_data,
                             std::uint32_t subtable_offset, int wmode, qm_memory_t *mem)
{
    const byte *p = nullptr;
    int code = read_data(font, subtable_offset + 6, 2, &p);
    if (code < 0)
        return code;
    const uint segCountX2 = uint(p[0] << 8) | p[1];
    const qm_cid_system_info_t cidsi = {{none_str, 4}, {none_str, 4}, 0};
    qm_cmap_t *pcmap = nullptr;
    code = qm_cmap_alloc(&pcmap, sizeof(qm_cmap_tt_16bit_format4_t), wmode, none_str, 4, &cidsi, 1,
                         &tt_16bit_format4_procs, mem);
    if (code < 0)
        return code;
    auto *pt = static_cast<qm_cmap_tt_16bit_format4_t *>(pcmap);
    pt->kind = CMAP_KIND_TT_FORMAT4;
    pt->from_Unicode = true;
    pt->font = font;
    pt->read_data = read_data;
    pt->segCountX2 = segCountX2 & ~1u;
    pt->endCount = subtable_offset + 14;
    pt->startCount = pt->endCount + segCountX2 + 2;
    pt->idDelta = pt->startCount + segCountX2;
    pt->idRangeOffset = pt->idDelta + segCountX2;
    pt->glyphIdArray = pt->idRangeOffset + segCountX2;
    *ppcmap = pt;
    return 0;
}

int qm_cmap_from_tt_cmap_table(qm_cmap_t **ppcmap, void *font, qm_cmap_tt_read_proc_t read_data,
                               std::uint32_t cmap_offset, int wmode, qm_memory_t *mem)
{
    const byte *p = nullptr;
    int code = read_data(font, cmap_offset, 4, &p);
    if (code < 0)
        return code;
    const uint count = uint(p[2] << 8) | p[3];
    if (count == 0)
        qm_return_error(qm_error_invalidfont);
    for (uint i = 0; i < count; ++i) {
        if ((code = read_data(font, cmap_offset + 4 + 8 * i, 8, &p)) < 0)
            return code;
        const uint platform = uint(p[0] << 8) | p[1], encoding = uint(p[2] << 8) | p[3];
        const std::uint32_t offset = bytes2int(p + 4, 4);
        if (platform != 3 || encoding != 1)
            continue;
        if ((code = read_data(font, cmap_offset + offset, 2, &p)) < 0)
            return code;
        if ((uint(p[0] << 8) | p[1]) == 4)
            return qm_cmap_tt_format4_alloc(ppcmap, font, read_data, cmap_offset + offset, wmode,
                                            mem);
    }
    qm_return_error(qm_error_invalidfont);
}

int qx_code_map_index(qx_code_map_t *pmap, qm_memory_t *mem)
{
    auto can_start = [](const qx_cmap_lookup_range_t &r, uint b) {
        return r.key_prefix_size == 0 || r.key_prefix[0] == b;
    };
    uint total = 0;
    for (uint b = 0; b < 256; ++b)
        for (int i = 0; i < pmap->num_lookup; ++i)
            total += can_start(pmap->lookup[i], b) ? 1 : 0;
    uint *start = reinterpret_cast<uint *>(
        static_cast<void *>(qm_alloc_bytes(mem, 257 * sizeof(uint), "qx_code_map_index")));
    uint *list = reinterpret_cast<uint *>(static_cast<void *>(
        qm_alloc_bytes(mem, uint((total ? total : 1) * sizeof(uint)), "qx_code_map_index")));
    if (start == nullptr || list == nullptr) {
        if (start)
            qm_free_object(mem, start, "qx_code_map_index");
        if (list)
            qm_free_object(mem, list, "qx_code_map_index");
        qm_return_error(qm_error_VMerror);
    }
    uint n = 0;
    for (uint b = 0; b < 256; ++b) {
        start[b] = n;
        for (int i = 0; i < pmap->num_lookup; ++i)
            if (can_start(pmap->lookup[i], b))
                list[n++] = uint(i);
    }
    start[256] = n;
    pmap->by_start = start;
    pmap->by_byte = list;
    return 0;
}

void qm_cmap_free(qm_cmap_t *pcmap)
{
    if (pcmap == nullptr)
        return;
    qm_memory_t *mem = pcmap->memory;
    if (pcmap->kind == CMAP_KIND_ADOBE1) {
        auto *pa = static_cast<qm_cmap_adobe1_t *>(pcmap);
        for (qx_code_map_t *map : {&pa->def, &pa->notdef}) {
            for (int i = 0; i < map->num_lookup; ++i) {
                qx_cmap_lookup_range_t *r = &map->lookup[i];
                if (!r->owns_data)
                    continue;
                if (r->keys.data)
                    qm_free_object(mem, r->keys.data, "free_code_map(keys)");
                if (r->values.data)
                    qm_free_object(mem, r->values.data, "free_code_map(values)");
            }
            if (map->lookup)
                qm_free_object(mem, map->lookup, "free_code_map(map)");
            if (map->by_byte)
                qm_free_object(mem, map->by_byte, "qx_code_map_index");
            if (map->by_start)
                qm_free_object(mem, map->by_start, "qx_code_map_index");
        }
        if (pa->code_space_ranges)
            qm_free_object(mem, pa->code_space_ranges, "qm_cmap_alloc(code space ranges)");
        if (pa->keys_buf)
            qm_free_object(mem, pa->keys_buf, "qm_cmap_alloc(keys)");
        if (pa->values_buf)
            qm_free_object(mem, pa->values_buf, "qm_cmap_alloc(values)");
        if (pa->decode_table)
            free_table(mem, pa->decode_table);
    } else if (pcmap->kind == CMAP_KIND_TOUNICODE && pcmap->glyph_name_data) {
        qm_free_object(mem, pcmap->glyph_name_data, "qm_cmap_ToUnicode_alloc");
    }
    qm_uid_free(&pcmap->uid, mem, "zbuildcmap(cmap)");
    if (pcmap->owned_strings)
        qm_free_object(mem, pcmap->owned_strings, "qm_cmap_alloc(strings)");
    if (pcmap->CIDSystemInfo)
        qm_free_object(mem, pcmap->CIDSystemInfo, "qm_cmap_alloc(CIDSystemInfo)");
    qm_free_object(mem, pcmap, "qm_cmap_alloc(CMap)");
}
