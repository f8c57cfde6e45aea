// CMap decoding beside a flat table. First the two texts of old: 1 MB of
// 90ms-RKSJ-H text (one- and two-byte Shift-JIS codes) and 1 MB of
// UniJIS-UTF16-H text (UTF-16 code units of the BMP below the surrogates).
// Then every ROM CMap on 128 KB of text made of its own defined codes (a
// random lookup range, entry and code in it, as a page of that script reads).
// Each text is decoded with qm_cmap_decode_next through the CMap that
// .buildcmap makes (the decoding table: "table"), the same way through the
// lookup ranges alone (qm_cmap_decode_ranges, the path without the table:
// "ranges"), and its codes are looked up in a flat 65536-entry table of
// their glyphs keyed by the code's last two bytes, in the same run (the flat
// table is given each code's place; the decoders find it from the bytes, so
// for CMaps of mixed lengths the flat table skips that work). For those the
// flat table is also timed walking the text by itself, each code's length
// looked up by its first byte in a table of 256 lengths, or by its first two
// bytes in one of 65,536 where the first byte does not tell ("flat, lengths
// found": the work the flat table skips; "-" when the lengths do not follow
// from the first two bytes, or are all one). Prints
// nanoseconds a code and the ratios of both paths to the flat table, with
// the bytes of the decoding table, the share of codes it does not hold, the
// time of the first decode of the text, which makes the table, and the
// shares of codes of one to four bytes (a random definition range each, so
// lengths mix code by code as their ranges' entries do).
// Each figure is the best of several runs (see run).
//
//   cmap_decode_bench [CMap name ...]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/lib_ctx.h"
#include "base/memory_heap.h"
#include "bench_timing.h"
#include "config/iconf.h"
#include "font/cmap.h"
#include "psfont/psfont.h"
#include "psi/imain.h"
#include "psi/imainarg.h"
#include "psi/interp.h"

namespace {

struct codes {
    std::vector<byte> text;    // the encoded text
    std::vector<uint> starts;  // each code's offset
};

unsigned next(unsigned &seed)
{
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
}

// Shift-JIS: single bytes 0x20-0x7E and pairs with lead 0x81-0x9F.
codes shift_jis(std::size_t bytes)
{
    codes c;
    unsigned seed = 1;
    while (c.text.size() + 2 <= bytes) {
        seed = seed * 1103515245u + 12345u;
        c.starts.push_back(uint(c.text.size()));
        if ((seed >> 16) % 3 == 0) {
            c.text.push_back(byte(0x20 + (seed >> 8) % 0x5f));
        } else {
            c.text.push_back(byte(0x81 + (seed >> 10) % 0x1f));
            c.text.push_back(byte(0x40 + (seed >> 4) % 0xbd));
        }
    }
    return c;
}

// UTF-16 code units of the Basic Multilingual Plane below the surrogates.
codes utf16(std::size_t bytes)
{
    codes c;
    unsigned seed = 7;
    while (c.text.size() + 2 <= bytes) {
        seed = seed * 1103515245u + 12345u;
        const unsigned u = 0x20 + (seed >> 8) % 0x9fe0;
        c.starts.push_back(uint(c.text.size()));
        c.text.push_back(byte(u >> 8));
        c.text.push_back(byte(u));
    }
    return c;
}

// Defined codes of the CMap: a random definition range (by its entries), a
// random entry and a random code within the entry's keys.
codes defined(const qm_cmap_adobe1_t *pcmap, std::size_t bytes)
{
    codes c;
    const qx_code_map_t &map = pcmap->def;
    std::vector<int> entries_before;
    int total = 0;
    for (int i = 0; i < map.num_lookup; ++i) {
        entries_before.push_back(total);
        const qx_cmap_lookup_range_t &r = map.lookup[i];
        if (r.key_prefix_size + r.key_size <= 4)
            total += r.num_entries;
    }
    if (total == 0)
        return c;
    unsigned seed = 11;
    while (c.text.size() + 4 <= bytes) {
        const int pick = int(next(seed) % unsigned(total));
        const int i = int(std::upper_bound(entries_before.begin(), entries_before.end(), pick) -
                          entries_before.begin()) -
                      1;
        const qx_cmap_lookup_range_t &r = map.lookup[i];
        const int e = pick - entries_before[i];
        const int p = r.key_prefix_size, k = r.key_size;
        const byte *key = r.keys.data + std::size_t(e) * (r.key_is_range ? 2 * k : k);
        c.starts.push_back(uint(c.text.size()));
        c.text.insert(c.text.end(), r.key_prefix, r.key_prefix + p);
        for (int j = 0; j < k; ++j) {
            const byte lo = key[j], hi = r.key_is_range ? key[k + j] : key[j];
            c.text.push_back(byte(lo + next(seed) % (hi - lo + 1u)));
        }
    }
    return c;
}

// Keeps the sums of the timed loops alive.
volatile std::uint64_t sink;

// QM_CMAP_TABLE_ONLY set: the ranges are not timed (their column is then
// meaningless), for quick runs of the table against the flat table.
const bool table_only = std::getenv("QM_CMAP_TABLE_ONLY") != nullptr;

struct row {
    double ns_table, ns_ranges, ns_flat;
    double ns_flat_found;  // 0: not timed
    double off_table;      // the share of codes the decoding table does not hold
    double ms_first;       // the first decode, which makes the table
    double share[4];       // the shares of codes of 1..4 bytes
};

// Each timed loop is a function of its own, so that the code of one does
// not change how another is compiled, aligned to a cache line, so that a
// change in the size of one does not move the others' loops.

// The text decoded times over through qm_cmap_decode_next; the sum of the
// glyphs.
[[gnu::noinline, gnu::aligned(64)]] std::uint64_t
decode_through_table(const qm_cmap_t *pcmap, const qm_const_string &str, int times)
{
    std::uint64_t sum = 0;
    for (int r = 0; r < times; ++r) {
        uint index = 0, fidx = 0;
        qm_char chr = 0;
        qm_glyph glyph = 0;
        while (index < str.size) {
            if (qm_cmap_decode_next(pcmap, &str, &index, &fidx, &chr, &glyph) < 0)
                break;
            sum += glyph;
        }
    }
    return sum;
}

// The same through the lookup ranges alone.
[[gnu::noinline, gnu::aligned(64)]] std::uint64_t
decode_through_ranges(const qm_cmap_adobe1_t *pa, const qm_const_string &str, int times)
{
    std::uint64_t sum = 0;
    for (int r = 0; r < times; ++r) {
        uint index = 0, fidx = 0;
        qm_char chr = 0;
        qm_glyph glyph = 0;
        while (index < str.size) {
            if (qm_cmap_decode_ranges(pa, &str, &index, &fidx, &chr, &glyph) < 0)
                break;
            sum += glyph;
        }
    }
    return sum;
}

// The flat table given each code's place (its start and end).
[[gnu::noinline, gnu::aligned(64)]] std::uint64_t flat_at_places(const std::vector<qm_glyph> &table,
                                                                 const codes &c,
                                                                 const std::vector<uint> &ends,
                                                                 int times)
{
    std::uint64_t sum = 0;
    for (int r = 0; r < times; ++r) {
        for (std::size_t i = 0; i < c.starts.size(); ++i) {
            const uint start = c.starts[i], end = ends[i];
            sum += table[end - start >= 2 ? (uint(c.text[end - 2]) << 8) | c.text[end - 1]
                                          : uint(c.text[start])];
        }
    }
    return sum;
}

// The flat table walking the text by the lengths of its codes, by their
// first byte or their first two bytes.
[[gnu::noinline, gnu::aligned(64)]] std::uint64_t
flat_by_lengths(const std::vector<qm_glyph> &table, const std::vector<byte> &bytes,
                const std::vector<byte> &lengths, bool by_first, int times)
{
    std::uint64_t sum = 0;
    const byte *text = bytes.data();
    const std::size_t size = bytes.size();
    for (int r = 0; r < times; ++r) {
        for (std::size_t i = 0; i + 4 <= size;) {
            const uint len = by_first ? lengths[text[i]]
                                      : lengths[uint(text[i]) << 8 | text[i + 1]];
            const std::size_t last = i + len - 1;
            sum += table[(len >= 2 ? uint(text[last - 1]) << 8 : 0u) | text[last]];
            i += len;
        }
    }
    return sum;
}

row run(const qm_cmap_t *pcmap, const codes &c, int rounds)
{
    const auto *pa = static_cast<const qm_cmap_adobe1_t *>(pcmap);
    const qm_const_string str = {c.text.data(), uint(c.text.size())};
    std::vector<uint> ends(c.starts.begin() + 1, c.starts.end());
    ends.push_back(uint(c.text.size()));
    std::vector<qm_glyph> table(65536, qm_min_cid_glyph);
    auto key_of = [&](std::size_t i) {
        const uint start = c.starts[i], end = ends[i];
        return end - start >= 2 ? (uint(c.text[end - 2]) << 8) | c.text[end - 1]
                                : uint(c.text[start]);
    };
    // The lengths by the first byte or, where that does not tell, the first
    // two bytes, when they follow from them and differ.
    std::vector<byte> lengths(65536, 0), lengths1(256, 0);
    bool found = true, by_first = true, mixed = false;
    for (std::size_t i = 0; i < c.starts.size() && found; ++i) {
        const uint start = c.starts[i], len = ends[i] - start;
        if (start + 2 > c.text.size())
            continue;
        byte &l = lengths[uint(c.text[start]) << 8 | c.text[start + 1]];
        found = l == 0 || l == len;
        l = byte(len);
        byte &l1 = lengths1[c.text[start]];
        by_first = by_first && (l1 == 0 || l1 == len);
        l1 = byte(len);
        mixed = mixed || len != ends[0] - c.starts[0];
    }
    const bool time_found = found && mixed;
    // The codes the walk by lengths decodes: those with four bytes from
    // their start.
    std::size_t n_found = 0;
    for (std::size_t i = 0; i < c.starts.size(); ++i)
        n_found += c.starts[i] + 4 <= c.text.size();
    // The flat table holds what the CMap gives; this first decode of the
    // text makes the decoding table's nodes, and its time is given.
    const double t0 = benchtiming::now();
    {
        uint index = 0, fidx = 0;
        qm_char chr = 0;
        qm_glyph glyph = 0;
        for (std::size_t i = 0; i < c.starts.size(); ++i) {
            index = c.starts[i];
            qm_cmap_decode_next(pcmap, &str, &index, &fidx, &chr, &glyph);
            table[key_of(i)] = glyph;
        }
    }
    const double t_first = benchtiming::now() - t0;
    std::uint64_t sum = 0;
    // The table and the flat table decode the text often enough for a run
    // of some milliseconds (a run of a fraction of one is the plaything of
    // every interruption on a busy machine), and take the best of seven
    // runs; the ranges, slower by far, the best of three of the given
    // rounds. The paths take turns, so that a change of load touches all.
    const int fast_rounds =
        std::max(rounds, int(2000000 / std::max<std::size_t>(c.starts.size(), 1)));
    double t_table = 1e30, t_ranges = 1e30, t_flat = 1e30, t_found = 1e30;
    for (int k = 0; k < 7; ++k) {
        t_table = std::min(t_table, benchtiming::timed([&] {
                               sum += decode_through_table(pcmap, str, fast_rounds);
                           }));
        if (k < 3 && !table_only)
            t_ranges = std::min(t_ranges, benchtiming::timed([&] {
                                    sum += decode_through_ranges(pa, str, rounds);
                                }));
        t_flat = std::min(t_flat, benchtiming::timed(
                                      [&] { sum += flat_at_places(table, c, ends, fast_rounds); }));
        if (time_found)
            t_found = std::min(t_found, benchtiming::timed([&] {
                                   sum += flat_by_lengths(table, c.text,
                                                          by_first ? lengths1 : lengths, by_first,
                                                          fast_rounds);
                               }));
    }
    // The codes that decode through the ranges although the table is made.
    std::size_t off = 0;
    {
        const auto *t = pa->decode_table;
        uint index = 0, fidx = 0;
        qm_char chr = 0;
        qm_glyph glyph = 0;
        for (std::size_t i = 0; i < c.starts.size(); ++i) {
            index = c.starts[i];
            if (qx_cmap_table_decode(t, &str, &index, &fidx, &chr, &glyph) < 0)
                ++off;
        }
    }
    const double n = double(c.starts.size()), nf = n * fast_rounds, nr = n * rounds;
    sink = sink + sum;
    row out{t_table / nf * 1e9,
            t_ranges / nr * 1e9,
            t_flat / nf * 1e9,
            time_found ? t_found / (double(n_found) * fast_rounds) * 1e9 : 0,
            double(off) / n,
            t_first * 1e3,
            {}};
    for (std::size_t i = 0; i < c.starts.size(); ++i)
        out.share[std::min<uint>(ends[i] - c.starts[i], 4) - 1] += 1 / n;
    return out;
}

void print(const char *name, const qm_cmap_t *pcmap, const row &r)
{
    const auto *pa = static_cast<const qm_cmap_adobe1_t *>(pcmap);
    char found[48] = "flat, lengths found    -   ";
    if (r.ns_flat_found > 0)
        std::snprintf(found, sizeof found, "flat, lengths found %4.1f ns %4.1f", r.ns_flat_found,
                      r.ns_table / r.ns_flat_found);
    std::printf(
        "%-22s %7.1f ns table %8.1f ns ranges %5.1f ns flat   ratio before %7.1f  after %4.1f  %s  "
        "table %7zu bytes, %.3f%% off it, made in %.1f ms, codes of 1-4 bytes "
        "%.0f/%.0f/%.0f/%.0f%%\n",
        name, r.ns_table, r.ns_ranges, r.ns_flat, r.ns_ranges / r.ns_flat, r.ns_table / r.ns_flat,
        found, qm_cmap_decode_table_size(pa), 100 * r.off_table, r.ms_first, 100 * r.share[0],
        100 * r.share[1], 100 * r.share[2], 100 * r.share[3]);
}

const qm_cmap_t *load(qm_main_instance *minst, const std::string &name)
{
    i_ctx_t *i_ctx_p = minst->i_ctx_p;
    const std::string program = "/" + name + " /CMap findresource /CodeMap get";
    int ec = 0;
    ref eo;
    if (qm_main_run_string(minst, program.c_str(), 0, &ec, &eo) < 0)
        return nullptr;
    const qm_cmap_t *pcmap = zfcmap_codemap_cmap(i_ctx_p, i_ctx_p->op_stack.stack.p);
    --i_ctx_p->op_stack.stack.p;
    return pcmap != nullptr && pcmap->kind == CMAP_KIND_ADOBE1 ? pcmap : nullptr;
}

std::vector<std::string> rom_cmaps(qm_main_instance *minst)
{
    std::vector<std::string> names;
    int ec = 0;
    ref eo;
    if (qm_main_run_string(minst, "/cmapnames [ (*) { cvn } 256 string /CMap resourceforall ] def",
                           0, &ec, &eo) < 0 ||
        qm_main_run_string(minst, "cmapnames length", 0, &ec, &eo) < 0)
        return names;
    i_ctx_t *i_ctx_p = minst->i_ctx_p;
    const long count = i_ctx_p->op_stack.stack.p->value.intval;
    --i_ctx_p->op_stack.stack.p;
    for (long n = 0; n < count; ++n) {
        const std::string program = "cmapnames " + std::to_string(n) + " get 100 string cvs";
        if (qm_main_run_string(minst, program.c_str(), 0, &ec, &eo) < 0)
            break;
        const ref *op = i_ctx_p->op_stack.stack.p;
        names.emplace_back(reinterpret_cast<const char *>(op->value.const_bytes), r_size(op));
        --i_ctx_p->op_stack.stack.p;
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

int main(int argc, char **argv)
{
    qm_malloc_memory_t *heap = qm_malloc_init();
    if (heap == nullptr || qm_config_lib_init(heap) < 0)
        return 1;
    qm_main_instance *minst = qm_main_alloc_instance(heap);
    const char *args[] = {"cmap_decode_bench", "-q", "-dNODISPLAY", "-dNOPAUSE", nullptr};
    if (minst == nullptr || qm_main_init_with_args(minst, 4, const_cast<char **>(args)) < 0) {
        std::fprintf(stderr, "interpreter set-up failed\n");
        return 1;
    }
    const struct {
        const char *cmap;
        codes (*make)(std::size_t);
    } cases[] = {{"90ms-RKSJ-H", shift_jis}, {"UniJIS-UTF16-H", utf16}};
    // QM_CMAP_ROM_ONLY set: only the ROM CMaps (for counts of instructions
    // by CMap).
    for (const auto &k : cases) {
        if (std::getenv("QM_CMAP_ROM_ONLY") != nullptr)
            break;
        const qm_cmap_t *pcmap = load(minst, k.cmap);
        if (pcmap == nullptr) {
            std::fprintf(stderr, "%s: no CMap\n", k.cmap);
            return 1;
        }
        print(k.cmap, pcmap, run(pcmap, k.make(1 << 20), 5));
    }
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i)
        names.emplace_back(argv[i]);
    if (names.empty())
        names = rom_cmaps(minst);
    std::printf("\nEvery ROM CMap on its own defined codes:\n");
    double worst = 0, worst_before = 0, worst_found = 0;
    std::string worst_name, worst_found_name;
    std::size_t total_bytes = 0;
    int count = 0;
    std::size_t largest = 0;
    for (const auto &name : names) {
        const qm_cmap_t *pcmap = load(minst, name);
        if (pcmap == nullptr)
            continue;
        const codes c = defined(static_cast<const qm_cmap_adobe1_t *>(pcmap), 1 << 17);
        if (c.starts.empty())
            continue;
        const row r = run(pcmap, c, 2);
        print(name.c_str(), pcmap, r);
        ++count;
        largest = std::max(largest,
                           qm_cmap_decode_table_size(static_cast<const qm_cmap_adobe1_t *>(pcmap)));
        total_bytes += qm_cmap_decode_table_size(static_cast<const qm_cmap_adobe1_t *>(pcmap));
        // The worst ratio with the lengths found where the flat table finds
        // them, else with the places given.
        const double found = r.ns_table / (r.ns_flat_found > 0 ? r.ns_flat_found : r.ns_flat);
        if (found > worst_found) {
            worst_found = found;
            worst_found_name = name;
        }
        worst_before = std::max(worst_before, r.ns_ranges / r.ns_flat);
        if (r.ns_table / r.ns_flat > worst) {
            worst = r.ns_table / r.ns_flat;
            worst_name = name;
        }
    }
    std::printf("\n%d CMaps: worst ratio before %.1f, after %.1f (%s); with the lengths found by "
                "the flat table "
                "where they mix, %.1f (%s); largest table %zu bytes, all %zu bytes\n",
                count, worst_before, worst, worst_name.c_str(), worst_found,
                worst_found_name.c_str(), largest, total_bytes);
    qm_to_exit(heap, 0);
    qm_malloc_release(heap);
    return 0;
}
