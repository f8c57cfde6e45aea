// CMap resources built by .buildcmap, read back as library CMaps: the ROM
// CMaps decode their codes, Identity-UTF16-H is marked from_Unicode, and
// every ROM CMap decodes through its decoding table exactly as through its
// lookup ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "font/cmap.h"
#include "psfont/psfont.h"
#include "psi/idict.h"
#include "psi/interp.h"
#include "support/started_fixture.h"

namespace {

class CMapResources : public StartedFixture {
  protected:
    // The names of every CMap resource, as resourceforall gives them.
    std::vector<std::string> rom_cmap_names()
    {
        int ec = 0;
        ref eo;
        std::vector<std::string> names;
        if (qm_main_run_string(minst,
                               "/cmapnames [ (*) { cvn } 256 string /CMap resourceforall ] def "
                               "cmapnames length",
                               0, &ec, &eo) != 0) {
            ADD_FAILURE() << err;
            return names;
        }
        const int count = int(i_ctx_p->op_stack.stack.p->value.intval);
        --i_ctx_p->op_stack.stack.p;
        for (int n = 0; n < count; ++n) {
            const std::string program = "cmapnames " + std::to_string(n) + " get 100 string cvs";
            if (qm_main_run_string(minst, program.c_str(), 0, &ec, &eo) != 0) {
                ADD_FAILURE() << err;
                break;
            }
            const ref *op = i_ctx_p->op_stack.stack.p;
            names.emplace_back(reinterpret_cast<const char *>(op->value.const_bytes), r_size(op));
            --i_ctx_p->op_stack.stack.p;
        }
        return names;
    }
    // The CMap object of a CMap resource.
    const qm_cmap_t *cmap(const std::string &name)
    {
        int ec = 0;
        ref eo;
        const std::string program = "/" + name + " /CMap findresource /CodeMap get";
        EXPECT_EQ(qm_main_run_string(minst, program.c_str(), 0, &ec, &eo), 0) << err;
        const ref *op = i_ctx_p->op_stack.stack.p;
        const qm_cmap_t *pcmap = zfcmap_codemap_cmap(i_ctx_p, op);
        --i_ctx_p->op_stack.stack.p;
        return pcmap;
    }
    static qm_glyph decode(const qm_cmap_t *pcmap, const std::string &bytes, uint *pindex = nullptr)
    {
        qm_const_string str = {reinterpret_cast<const byte *>(bytes.data()), uint(bytes.size())};
        uint index = 0, fidx = 0;
        qm_char chr = 0;
        qm_glyph glyph = 0;
        EXPECT_GE(qm_cmap_decode_next(pcmap, &str, &index, &fidx, &chr, &glyph), 0);
        if (pindex)
            *pindex = index;
        return glyph;
    }
};

TEST_F(CMapResources, IdentityUtf16IsFromUnicode)
{
    const qm_cmap_t *pcmap = cmap("Identity-UTF16-H");
    ASSERT_NE(pcmap, nullptr);
    EXPECT_TRUE(pcmap->from_Unicode);
    EXPECT_EQ(decode(pcmap, std::string("\x00\x41", 2)), qm_min_cid_glyph + 65);
    // Registry Morvane: never an identity CMap.
    EXPECT_EQ(qm_cmap_is_identity(pcmap, -1), 0);
    const qm_cmap_t *identity = cmap("Identity-H");
    ASSERT_NE(identity, nullptr);
    EXPECT_FALSE(identity->from_Unicode);
    EXPECT_EQ(qm_cmap_is_identity(identity, -1), 1);
}

TEST_F(CMapResources, ShiftJisDecodesByItsRanges)
{
    const qm_cmap_t *pcmap = cmap("90ms-RKSJ-H");
    ASSERT_NE(pcmap, nullptr);
    uint index = 0;
    EXPECT_EQ(decode(pcmap, "\x81\x40", &index), qm_min_cid_glyph + 633);
    EXPECT_EQ(index, 2u);
    // <20> <7d> 231: A is 231 + 0x21.
    EXPECT_EQ(decode(pcmap, "A", &index), qm_min_cid_glyph + 264);
    EXPECT_EQ(index, 1u);
    // A lead byte whose second byte is in no range: CID 0 over two bytes.
    EXPECT_EQ(decode(pcmap, "\x81\x20", &index), qm_min_cid_glyph);
    EXPECT_EQ(index, 2u);
    // The vertical CMap takes the horizontal one's ranges first.
    const qm_cmap_t *vertical = cmap("90ms-RKSJ-V");
    ASSERT_NE(vertical, nullptr);
    EXPECT_EQ(vertical->WMode, 1);
    EXPECT_EQ(decode(vertical, "A"), qm_min_cid_glyph + 264);
}

// One decode through the table (the CMap's procedure) and through the lookup
// ranges alone, from the same index and the same incoming values; every
// output must agree.
struct decode_result {
    int code;
    uint index, fidx;
    qm_char chr;
    qm_glyph glyph;
    bool operator==(const decode_result &) const = default;
};

decode_result decode_both(const qm_cmap_adobe1_t *pcmap, const std::vector<byte> &bytes, uint index,
                          bool through_table)
{
    const qm_const_string str = {bytes.data(), uint(bytes.size())};
    decode_result r{0, index, 7, 0x1234, 0};
    r.code = through_table
                 ? qm_cmap_decode_next(pcmap, &str, &r.index, &r.fidx, &r.chr, &r.glyph)
                 : qm_cmap_decode_ranges(pcmap, &str, &r.index, &r.fidx, &r.chr, &r.glyph);
    return r;
}

std::string hex_of(const std::vector<byte> &bytes)
{
    std::ostringstream os;
    os << std::hex;
    for (byte b : bytes)
        os << (b < 16 ? "0" : "") << int(b);
    return os.str();
}

// The codes to try beyond the one- and two-byte strings: for each lookup
// range of three- and four-byte codes, the low, middle and high code of
// eight of its entries (with the prefix), each also cut short by a byte and
// with a byte after it, and a fixed run of pseudo-random three- and
// four-byte strings (the test takes a spread of them).
std::vector<std::vector<byte>> long_codes(const qm_cmap_adobe1_t *pcmap)
{
    std::vector<std::vector<byte>> out;
    for (const qx_code_map_t *map : {&pcmap->def, &pcmap->notdef}) {
        for (int i = 0; i < map->num_lookup; ++i) {
            const qx_cmap_lookup_range_t &r = map->lookup[i];
            const int p = r.key_prefix_size, k = r.key_size;
            if (p + k < 3 || p + k > 4)
                continue;
            const int step = r.key_is_range ? 2 * k : k;
            const int stride = r.num_entries > 8 ? r.num_entries / 8 : 1;
            for (int e = 0; e < r.num_entries; e += stride) {
                const byte *key = r.keys.data + std::size_t(e) * step;
                for (int which = 0; which < 3; ++which) {
                    std::vector<byte> code(r.key_prefix, r.key_prefix + p);
                    for (int j = 0; j < k; ++j) {
                        const byte lo = key[j], hi = r.key_is_range ? key[k + j] : key[j];
                        code.push_back(which == 0 ? lo : which == 2 ? hi : byte((lo + hi) / 2));
                    }
                    out.push_back(code);
                    out.push_back(std::vector<byte>(code.begin(), code.end() - 1));
                    code.push_back(0x41);
                    out.push_back(code);
                }
            }
        }
    }
    std::uint32_t seed = 12345;
    for (int i = 0; i < 60; ++i) {
        std::vector<byte> code;
        for (int j = 0; j < 3 + (i & 1); ++j) {
            seed = seed * 1103515245u + 12345u;
            code.push_back(byte(seed >> 16));
        }
        out.push_back(code);
    }
    return out;
}

TEST_F(CMapResources, EveryRomCMapDecodesThroughItsTableAsThroughItsRanges)
{
    const std::vector<std::string> names = rom_cmap_names();
    const int count = int(names.size());
    ASSERT_GT(count, 100);
    int compared = 0;
    std::size_t largest = 0;
    for (int n = 0; n < count; ++n) {
        const std::string &name = names[n];
        const qm_cmap_t *base = cmap(name);
        ASSERT_NE(base, nullptr) << name;
        if (base->kind != CMAP_KIND_ADOBE1)
            continue;
        const auto *pcmap = static_cast<const qm_cmap_adobe1_t *>(base);
        auto same = [&](const std::vector<byte> &bytes, uint index) {
            const decode_result ranges = decode_both(pcmap, bytes, index, false);
            const decode_result table = decode_both(pcmap, bytes, index, true);
            return ranges == table;
        };
        std::vector<byte> one(1), two(2);
        for (uint b = 0; b < 256; ++b) {
            one[0] = byte(b);
            ASSERT_TRUE(same(one, 0)) << name << " " << hex_of(one);
        }
        // Every two-byte string for the CMaps that documents use most; for
        // the others, first and second bytes at the edges of the usual
        // ranges and a few in between (each first byte makes a table node
        // from 256 decodes through the ranges, which takes long under the
        // sanitizers).
        const bool every_pair = name == "90ms-RKSJ-H" || name == "UniJIS-UTF16-H" ||
                                name == "GBK-EUC-H";
        static const byte edges[] = {0x00, 0x01, 0x1f, 0x20, 0x21, 0x30, 0x39, 0x3f, 0x40,
                                     0x41, 0x5a, 0x7e, 0x7f, 0x80, 0x81, 0x8e, 0x8f, 0x9f,
                                     0xa0, 0xa1, 0xa4, 0xb0, 0xbf, 0xc0, 0xd8, 0xdf, 0xe0,
                                     0xe3, 0xef, 0xf0, 0xfc, 0xfd, 0xfe, 0xff};
        static const byte leads[] = {0x00, 0x20, 0x41, 0x7f, 0x80, 0x81, 0x8e, 0x8f,
                                     0xa1, 0xb0, 0xd8, 0xe0, 0xe3, 0xf0, 0xfe, 0xff};
        const uint n0 = every_pair ? 256 : uint(sizeof leads),
                   n1 = every_pair ? 256 : uint(sizeof edges);
        for (uint i = 0; i < n0; ++i) {
            two[0] = every_pair ? byte(i) : leads[i];
            for (uint j = 0; j < n1; ++j) {
                two[1] = every_pair ? byte(j) : edges[j];
                ASSERT_TRUE(same(two, 0)) << name << " " << hex_of(two);
            }
        }
        std::vector<byte> text;
        const auto codes = long_codes(pcmap);
        // At most 120 of them, spread over the list.
        const std::size_t stride = codes.size() > 120 ? codes.size() / 120 : 1;
        for (std::size_t c = 0; c < codes.size(); c += stride) {
            const auto &code = codes[c];
            ASSERT_TRUE(same(code, 0)) << name << " " << hex_of(code);
            text.insert(text.end(), code.begin(), code.end());
        }
        // The codes one after another in one string, as a show decodes them.
        for (uint index = 0; index < text.size();) {
            const decode_result ranges = decode_both(pcmap, text, index, false);
            const decode_result table = decode_both(pcmap, text, index, true);
            ASSERT_EQ(ranges, table) << name << " at " << index;
            if (ranges.code < 0 || ranges.index <= index)
                break;
            index = ranges.index;
        }
        EXPECT_LE(qm_cmap_decode_table_size(pcmap), qx_cmap_decode_table_limit) << name;
        largest = std::max(largest, qm_cmap_decode_table_size(pcmap));
        ++compared;
    }
    EXPECT_GT(compared, 100);
    std::printf("%d CMaps compared, largest table %zu bytes\n", compared, largest);
}

// A page of defined codes: a random lookup range of at most four bytes (by
// its entries), a random entry and a random code in it, count of them one
// after another, then four bytes of an undefined code's worth of zeros so
// that every code has four bytes after its start.
std::vector<byte> defined_text(const qm_cmap_adobe1_t *pcmap, std::size_t count, unsigned seed)
{
    std::vector<byte> text;
    const qx_code_map_t &map = pcmap->def;
    std::vector<int> before;
    int total = 0;
    for (int i = 0; i < map.num_lookup; ++i) {
        before.push_back(total);
        const qx_cmap_lookup_range_t &r = map.lookup[i];
        if (r.key_prefix_size + r.key_size <= 4)
            total += r.num_entries;
    }
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (std::size_t n = 0; total > 0 && n < count; ++n) {
        const int pick = int(next() % unsigned(total));
        const int i = int(std::upper_bound(before.begin(), before.end(), pick) - before.begin()) -
                      1;
        const qx_cmap_lookup_range_t &r = map.lookup[i];
        const int k = r.key_size;
        const byte *key = r.keys.data +
                          std::size_t(pick - before[i]) * (r.key_is_range ? 2 * k : k);
        text.insert(text.end(), r.key_prefix, r.key_prefix + r.key_prefix_size);
        for (int j = 0; j < k; ++j) {
            const byte lo = key[j], hi = r.key_is_range ? key[k + j] : key[j];
            text.push_back(byte(lo + next() % (hi - lo + 1u)));
        }
    }
    text.insert(text.end(), 4, 0);
    return text;
}

// Every ROM CMap decodes a page of its own defined codes, twice (the first
// time making the table's nodes and rows and the flat table's entries of
// longer codes; the second through them), code after code as a
// show does, as through its lookup ranges; and the tables of mixed lengths
// decode every first two bytes, followed by bytes of a third in the usual
// ranges, likewise.
TEST_F(CMapResources, PagesOfDefinedCodesDecodeThroughTheTableAsThroughTheRanges)
{
    const std::vector<std::string> names = rom_cmap_names();
    const int count = int(names.size());
    int paged = 0, with_flat = 0;
    for (int n = 0; n < count; ++n) {
        const std::string &name = names[n];
        const qm_cmap_t *base = cmap(name);
        ASSERT_NE(base, nullptr) << name;
        if (base->kind != CMAP_KIND_ADOBE1)
            continue;
        const auto *pcmap = static_cast<const qm_cmap_adobe1_t *>(base);
        const std::vector<byte> text = defined_text(pcmap, 300, 11u + unsigned(n));
        for (int pass = 0; pass < 2; ++pass) {
            for (uint index = 0; index + 4 < text.size();) {
                const decode_result ranges = decode_both(pcmap, text, index, false);
                ASSERT_EQ(decode_both(pcmap, text, index, true), ranges)
                    << name << " pass " << pass << " at " << index;
                ASSERT_GT(ranges.index, index) << name;
                index = ranges.index;
            }
        }
        ++paged;
        const qx_cmap_decode_table *t = pcmap->decode_table;
        ASSERT_NE(t, nullptr) << name;
        EXPECT_LE(qm_cmap_decode_table_size(pcmap), qx_cmap_decode_table_limit) << name;
        // The tables of two-byte codes and of mixed lengths have the flat
        // table, those of one length of one, three or four bytes not.
        EXPECT_EQ(t->flat != nullptr, t->uniform_need == 0 || t->uniform_need == 2) << name;
        if (t->flat != nullptr)
            ++with_flat;
    }
    EXPECT_GT(paged, 100);
    EXPECT_GT(with_flat, 150);
    // Every first two bytes: a CMap of one- and two-byte codes, one of one
    // to four bytes, one whose four-byte codes share lead bytes with its
    // two-byte ones, two of two- and four-byte codes.
    for (const char *name :
         {"GBK-EUC-H", "UniJIS-UTF8-H", "GBK2K-H", "CNS-EUC-H", "UniCNS-UTF16-H"}) {
        const auto *pcmap = static_cast<const qm_cmap_adobe1_t *>(cmap(name));
        ASSERT_NE(pcmap, nullptr);
        // Third and fourth bytes of four-byte codes of GBK2K, CNS-EUC, UTF-8.
        static const byte tails[][2] = {{0x81, 0x39}, {0xa1, 0xa1}, {0x81, 0x81}};
        std::vector<decode_result> ranges(0x10000);
        for (const auto &tail : tails) {
            auto code_of = [&](uint b) {
                return std::vector<byte>{byte(b >> 8), byte(b), tail[0], tail[1], 0};
            };
            for (uint b = 0; b < 0x10000; ++b)
                ranges[b] = decode_both(pcmap, code_of(b), 0, false);
            for (int pass = 0; pass < 2; ++pass)
                for (uint b = 0; b < 0x10000; ++b)
                    ASSERT_EQ(decode_both(pcmap, code_of(b), 0, true), ranges[b])
                        << name << " pass " << pass << " " << hex_of(code_of(b));
        }
        EXPECT_LE(qm_cmap_decode_table_size(pcmap), qx_cmap_decode_table_limit) << name;
        EXPECT_NE(pcmap->decode_table->flat, nullptr) << name;
        std::printf("%s: table %zu bytes\n", name, qm_cmap_decode_table_size(pcmap));
    }
}

// The tables of one code length of three or four bytes step into the nodes
// before a code's last byte without checks (full_depth), or those of four
// bytes, most of one first byte, go to their third byte's entry through the
// window: a dense sample of four-byte strings decodes through the table,
// once making its nodes and once through them, as through the lookup
// ranges.
TEST_F(CMapResources, TablesOfLongCodesStepThroughTheirNodesAsTheRangesDecode)
{
    const std::vector<std::string> names = rom_cmap_names();
    const int count = int(names.size());
    static const byte leads[] = {0x00, 0x01, 0xff};
    static const byte thirds[] = {0x00, 0x20, 0x7f, 0x80, 0xa1, 0xff};
    static const byte lasts[] = {0x41, 0xff};
    int stepped = 0, windows = 0, deepest = 0;
    for (int n = 0; n < count; ++n) {
        const std::string &name = names[n];
        const qm_cmap_t *base = cmap(name);
        ASSERT_NE(base, nullptr) << name;
        if (base->kind != CMAP_KIND_ADOBE1)
            continue;
        const auto *pcmap = static_cast<const qm_cmap_adobe1_t *>(base);
        std::vector<byte> code(4);
        decode_both(pcmap, code, 0, true);  // makes the table
        const qx_cmap_decode_table *t = pcmap->decode_table;
        if (t == nullptr || (t->full_depth == 0 && t->window == nullptr))
            continue;
        ++stepped;
        windows += t->window != nullptr;
        deepest = std::max(deepest, int(t->full_depth));
        for (byte b0 : leads) {
            code[0] = b0;
            for (uint b1 = 0; b1 < 256; ++b1) {
                code[1] = byte(b1);
                for (byte b2 : thirds) {
                    code[2] = b2;
                    for (byte b3 : lasts) {
                        code[3] = b3;
                        const decode_result ranges = decode_both(pcmap, code, 0, false);
                        ASSERT_EQ(decode_both(pcmap, code, 0, true), ranges)
                            << name << " " << hex_of(code);
                        ASSERT_EQ(decode_both(pcmap, code, 0, true), ranges)
                            << name << " " << hex_of(code);
                    }
                }
            }
        }
        EXPECT_LE(qm_cmap_decode_table_size(pcmap), qx_cmap_decode_table_limit) << name;
    }
    // The UTF-32 CMaps, through their windows.
    EXPECT_GT(stepped, 10);
    EXPECT_GT(windows, 10);
    EXPECT_EQ(deepest, 2);
    std::printf("%d CMaps step without checks, %d through a window\n", stepped, windows);
}

}  // namespace
