// CMap objects: decoding through code maps, identity, ToUnicode and
// TrueType format 4 CMaps, their enumeration and construction failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "font/cmap.h"
#include "gfx/clip_fixture.h"

namespace fonttest {
namespace {

std::vector<byte> hex(const std::string &s)
{
    std::vector<byte> v;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
        while (i < s.size() && s[i] == ' ')
            ++i;
        if (i + 1 >= s.size())
            break;
        v.push_back(byte(std::stoi(s.substr(i, 2), nullptr, 16)));
    }
    return v;
}

// One lookup range written as hex strings.
struct lookup_spec {
    std::string prefix;
    int key_size;
    bool range;
    int value_type;
    int value_size;
    std::string keys;
    std::string values;
    int font_index;
};

struct CMapTest : gfxtest::GfxTest {
    std::vector<qm_cmap_t *> made;
    void TearDown() override
    {
        for (qm_cmap_t *p : made)
            qm_cmap_free(p);
        GfxTest::TearDown();
    }

    // spaces: code space ranges as pairs of hex strings (first, last).
    qm_cmap_adobe1_t *build(const std::vector<lookup_spec> &defs,
                            const std::vector<lookup_spec> &notdefs = {},
                            const std::vector<std::pair<std::string, std::string>> &spaces = {})
    {
        qm_cmap_adobe1_t *pcmap = nullptr;
        const byte name[] = "Test";
        EXPECT_EQ(
            qm_cmap_adobe1_alloc(&pcmap, 0, name, 4, 1, int(spaces.size()), 0, 0, 0, nullptr, mem),
            0);
        if (!pcmap)
            return nullptr;
        made.push_back(pcmap);
        for (std::size_t i = 0; i < spaces.size(); ++i) {
            qx_code_space_range_t &r = pcmap->code_space_ranges[i];
            const auto first = hex(spaces[i].first), last = hex(spaces[i].second);
            std::memcpy(r.first, first.data(), first.size());
            std::memcpy(r.last, last.data(), last.size());
            r.size = int(first.size());
        }
        fill(pcmap, &pcmap->def, defs);
        fill(pcmap, &pcmap->notdef, notdefs);
        return pcmap;
    }
    void fill(qm_cmap_adobe1_t *pcmap, qx_code_map_t *map, const std::vector<lookup_spec> &specs)
    {
        if (specs.empty())
            return;
        map->lookup = reinterpret_cast<qx_cmap_lookup_range_t *>(static_cast<void *>(
            qm_alloc_bytes(mem, uint(sizeof(qx_cmap_lookup_range_t) * specs.size()), "test")));
        map->num_lookup = int(specs.size());
        for (std::size_t i = 0; i < specs.size(); ++i) {
            const lookup_spec &s = specs[i];
            qx_cmap_lookup_range_t *r = &map->lookup[i];
            std::memset(static_cast<void *>(r), 0, sizeof *r);
            r->cmap = pcmap;
            const auto prefix = hex(s.prefix), keys = hex(s.keys), values = hex(s.values);
            if (!prefix.empty())
                std::memcpy(r->key_prefix, prefix.data(), prefix.size());
            r->key_prefix_size = int(prefix.size());
            r->key_size = s.key_size;
            r->key_is_range = s.range;
            r->value_type = s.value_type;
            r->value_size = s.value_size;
            r->font_index = s.font_index;
            r->owns_data = true;
            r->keys.data = qm_alloc_bytes(mem, uint(keys.size() + 1), "test");
            r->keys.size = uint(keys.size());
            if (!keys.empty())
                std::memcpy(r->keys.data, keys.data(), keys.size());
            r->values.data = qm_alloc_bytes(mem, uint(values.size() + 1), "test");
            r->values.size = uint(values.size());
            if (!values.empty())
                std::memcpy(r->values.data, values.data(), values.size());
            const int step = s.key_size * (s.range ? 2 : 1);
            r->num_entries = step ? int(keys.size()) / step : 1;
        }
    }

    struct decoded {
        int code;
        uint index;
        uint fidx;
        qm_char chr;
        qm_glyph glyph;
    };
    decoded decode(const qm_cmap_t *pcmap, const std::string &text, uint start = 0)
    {
        const auto bytes = hex(text);
        qm_const_string str = {bytes.data(), uint(bytes.size())};
        decoded d{0, start, 0, 0, 0};
        d.code = qm_cmap_decode_next(pcmap, &str, &d.index, &d.fidx, &d.chr, &d.glyph);
        return d;
    }
    // The code at the start of bytes through the table (when it holds it)
    // or through the ranges, from outputs set to values no decoding gives.
    static decoded run(const qm_cmap_adobe1_t *pcmap, const std::vector<byte> &bytes,
                       bool through_table)
    {
        qm_const_string str = {bytes.data(), uint(bytes.size())};
        decoded d{0, 0, 9, 0x77, 0};
        d.code = through_table
                     ? qm_cmap_decode_next(pcmap, &str, &d.index, &d.fidx, &d.chr, &d.glyph)
                     : qm_cmap_decode_ranges(pcmap, &str, &d.index, &d.fidx, &d.chr, &d.glyph);
        return d;
    }
    static bool same(const decoded &a, const decoded &b)
    {
        return a.code == b.code && a.index == b.index && a.fidx == b.fidx && a.chr == b.chr &&
               a.glyph == b.glyph;
    }
    // Indexes pcmap, lets fail() set up how the memory fails, decodes every
    // text twice through the table and through the ranges, and makes the
    // memory well again. The first text that decodes otherwise fails the
    // test, named with label and the text's bytes.
    template <class Fail>
    void decodes_as_the_ranges(qm_cmap_adobe1_t *pcmap, Fail fail,
                               const std::vector<std::vector<byte>> &texts,
                               const std::string &label)
    {
        ASSERT_NE(pcmap, nullptr);
        ASSERT_EQ(qx_code_map_index(&pcmap->def, mem), 0);
        ASSERT_EQ(qx_code_map_index(&pcmap->notdef, mem), 0);
        fail();
        for (int pass = 0; pass < 2; ++pass)
            for (const auto &text : texts)
                if (!same(run(pcmap, text, true), run(pcmap, text, false))) {
                    memory.fail_all(false);
                    std::string hex;
                    for (const byte b : text) {
                        char h[3];
                        std::snprintf(h, sizeof h, "%02X", b);
                        hex += h;
                    }
                    FAIL() << label << ": <" << hex << ">";
                }
        memory.fail_all(false);
    }
    // The same with the usual cases: 0, the memory never fails; 1, every
    // allocation fails; 2 and up, that allocation and every later one.
    void decodes_as_the_ranges(qm_cmap_adobe1_t *pcmap, int failing,
                               const std::vector<std::vector<byte>> &texts,
                               const std::string &label)
    {
        decodes_as_the_ranges(
            pcmap,
            [&] {
                if (failing == 1)
                    memory.fail_all(true);
                else if (failing >= 2)
                    memory.fail_at(failing, true);
            },
            texts, label);
    }
};

constexpr qm_glyph cid(uint n) { return qm_min_cid_glyph + n; }

TEST_F(CMapTest, CidRangesDecodeByOffsetAndRows)
{
    // <8140>-<9FFC> value 1 has no common prefix: it decodes by rows.
    auto *rows = build({{"", 2, true, CODE_VALUE_CID, 2, "8140 9FFC", "0001", 0}});
    auto d = decode(rows, "8241");
    EXPECT_EQ(d.code, 0);
    EXPECT_EQ(d.glyph, cid(191));
    EXPECT_EQ(d.index, 2u);
    EXPECT_EQ(d.chr, 0x8241u);
    // 8220: the second byte is outside the range: a partial match, CID 0 over 2 bytes.
    d = decode(rows, "8220");
    EXPECT_EQ(d.code, 0);
    EXPECT_EQ(d.glyph, cid(0));
    EXPECT_EQ(d.index, 2u);
    EXPECT_EQ(d.chr, 0u);

    auto *one_row = build({{"81", 1, true, CODE_VALUE_CID, 2, "40 7E", "0279", 0}});
    d = decode(one_row, "8141");
    EXPECT_EQ(d.glyph, cid(634));
    EXPECT_EQ(d.index, 2u);
}

TEST_F(CMapTest, CharacterRangesReturnTheValueSize)
{
    auto *pcmap = build({{"00", 1, true, CODE_VALUE_CHARS, 2, "20 7E", "0041", 0}});
    auto d = decode(pcmap, "0021");
    EXPECT_EQ(d.code, 2);
    EXPECT_EQ(d.glyph, 0x0042u);
    EXPECT_EQ(d.index, 2u);
}

TEST_F(CMapTest, PartialMatchesAndShortCodes)
{
    // 1-byte 00-80 and 2-byte 8140-9FFC, the latter in font 3.
    auto *pcmap = build({{"", 1, true, CODE_VALUE_CID, 2, "00 80", "0000", 0},
                         {"", 2, true, CODE_VALUE_CID, 2, "8140 9FFC", "0100", 3}});
    auto d = decode(pcmap, "8120");
    EXPECT_EQ(d.code, 0);
    EXPECT_EQ(d.glyph, cid(0));
    EXPECT_EQ(d.index, 2u);
    EXPECT_EQ(d.fidx, 3u);
    d = decode(pcmap, "41");
    EXPECT_EQ(d.glyph, cid(0x41));
    EXPECT_EQ(d.index, 1u);

    // Only 2-byte codes and 1 byte left: undefined, the index at the end.
    auto *two = build({{"", 2, true, CODE_VALUE_CID, 2, "8140 9FFC", "0001", 0}});
    d = decode(two, "41");
    EXPECT_EQ(d.code, 0);
    EXPECT_EQ(d.glyph, qm_no_glyph);
    EXPECT_EQ(d.index, 1u);
    // Two bytes in no range: CID 0 over the shortest code length.
    d = decode(two, "4141");
    EXPECT_EQ(d.glyph, cid(0));
    EXPECT_EQ(d.index, 2u);
}

TEST_F(CMapTest, LaterRangesWinAndNotdefsAreSingleCids)
{
    auto *pcmap = build({{"", 1, true, CODE_VALUE_CID, 2, "00 FF", "0000", 0},
                         {"", 1, true, CODE_VALUE_CID, 2, "41 42", "0064", 0}},
                        {{"", 1, true, CODE_VALUE_NOTDEF, 2, "00 FF", "0007", 0}});
    EXPECT_EQ(decode(pcmap, "42").glyph, cid(101));
    EXPECT_EQ(decode(pcmap, "43").glyph, cid(0x43));
    auto *notdef = build({{"", 1, true, CODE_VALUE_CID, 2, "41 42", "0064", 0}},
                         {{"", 1, true, CODE_VALUE_NOTDEF, 2, "00 FF", "0007", 0}});
    EXPECT_EQ(decode(notdef, "50").glyph, cid(7));
    // A single 1-byte code (cidchar) and a glyph name value.
    auto *single = build({{"20", 0, false, CODE_VALUE_CID, 2, "", "0011", 0},
                          {"21", 0, false, CODE_VALUE_GLYPH, 4, "", "00000123", 0}});
    EXPECT_EQ(decode(single, "20").glyph, cid(17));
    EXPECT_EQ(decode(single, "21").glyph, 0x123u);
}

TEST_F(CMapTest, TheFirstByteIndexDecodesTheSame)
{
    auto *pcmap = build({{"", 1, true, CODE_VALUE_CID, 2, "00 80", "0000", 0},
                         {"", 2, true, CODE_VALUE_CID, 2, "8140 9FFC", "0100", 3},
                         {"81", 1, true, CODE_VALUE_CID, 2, "40 7E", "0279", 1},
                         {"8283", 0, false, CODE_VALUE_CID, 2, "", "0007", 2},
                         {"A0", 1, true, CODE_VALUE_CHARS, 2, "20 7E", "0041", 0}},
                        {{"", 1, true, CODE_VALUE_NOTDEF, 2, "E0 EF", "0005", 0}});
    std::vector<decoded> plain;
    for (uint code = 0; code < 0x10000; ++code) {
        char text[5];
        std::snprintf(text, sizeof text, "%04X", code);
        plain.push_back(decode(pcmap, text));
    }
    ASSERT_EQ(qx_code_map_index(&pcmap->def, mem), 0);
    ASSERT_EQ(qx_code_map_index(&pcmap->notdef, mem), 0);
    for (uint code = 0; code < 0x10000; ++code) {
        char text[5];
        std::snprintf(text, sizeof text, "%04X", code);
        const decoded d = decode(pcmap, text);
        ASSERT_EQ(d.code, plain[code].code) << code;
        ASSERT_EQ(d.glyph, plain[code].glyph) << code;
        ASSERT_EQ(d.index, plain[code].index) << code;
        ASSERT_EQ(d.fidx, plain[code].fidx) << code;
        ASSERT_EQ(d.chr, plain[code].chr) << code;
    }
    EXPECT_EQ(decode(pcmap, "8283").glyph, cid(7));
    EXPECT_EQ(decode(pcmap, "8141").fidx, 1u);
}

// The decoding table gives what the lookup ranges give; a table that cannot
// be allocated (or only its root) leaves decoding to the ranges, with the
// same results, and a full table stops making nodes.
TEST_F(CMapTest, TheDecodingTableDecodesAsTheRanges)
{
    const std::vector<lookup_spec> defs = {
        {"", 1, true, CODE_VALUE_CID, 2, "00 80", "0000", 0},
        {"", 2, true, CODE_VALUE_CID, 2, "8140 9FFC", "0100", 3},
        {"81", 1, true, CODE_VALUE_CID, 2, "40 7E", "0279", 1},
        {"8283", 0, false, CODE_VALUE_CID, 2, "", "0007", 2},
        {"A0", 1, true, CODE_VALUE_CHARS, 2, "20 7E", "0041", 0},
        {"E1", 2, true, CODE_VALUE_CID, 2, "8080 BFBF", "0200", 0}};
    const std::vector<lookup_spec> notdefs = {
        {"", 1, true, CODE_VALUE_NOTDEF, 2, "E0 EF", "0005", 0}};
    // Every string of 1 and 2 bytes, and of 3 bytes after E1.
    std::vector<std::vector<byte>> texts;
    for (uint b = 0; b < 256; ++b)
        texts.push_back({byte(b)});
    for (uint b = 0; b < 0x10000; ++b)
        texts.push_back({byte(b >> 8), byte(b)});
    for (uint b = 0; b < 0x10000; ++b)
        texts.push_back({0xE1, byte(b >> 8), byte(b)});
    // Codes with bytes after them (four or more left take the inline way).
    for (uint b = 0; b < 0x10000; ++b)
        texts.push_back({byte(b >> 8), byte(b), 0xE1, 0x80, 0x81});
    for (uint b = 0; b < 0x10000; ++b)
        texts.push_back({0xE1, byte(b >> 8), byte(b), 0x81, 0x40});
    // 0: the whole table; 1: no table; 2: the root but no flat table and no
    // node; 3: the flat table but no node.
    for (int failing = 0; failing < 4; ++failing) {
        auto *pcmap = build(defs, notdefs);
        decodes_as_the_ranges(pcmap, failing, texts, "failing " + std::to_string(failing));
        if (HasFatalFailure())
            return;
        if (failing == 1) {
            EXPECT_EQ(pcmap->table_state, -1);
            EXPECT_EQ(qm_cmap_decode_table_size(pcmap), 0u);
        } else {
            EXPECT_EQ(pcmap->table_state, 1);
            EXPECT_GT(qm_cmap_decode_table_size(pcmap), 0u);
            EXPECT_LE(qm_cmap_decode_table_size(pcmap), qx_cmap_decode_table_limit);
            EXPECT_EQ(pcmap->decode_table->flat != nullptr, failing == 0 || failing == 3)
                << failing;
            EXPECT_EQ(pcmap->decode_table->full, failing != 0) << failing;
        }
    }
    EXPECT_EQ(decode(made.back(), "E18081").glyph, cid(0x201));
}

// Tables of two-byte codes look their codes up in the flat table, made row
// by row; without memory for it they step down the trie, and without memory
// for anything they decode through the ranges: every two-byte code, alone
// and with bytes after it (the inline way), decodes as through the ranges
// each time, twice (the rows or nodes made, then read). Tables of one- and
// two-byte codes take the flat table as well, tables of one-byte codes
// neither.
TEST_F(CMapTest, TwoByteTablesDecodeThroughTheFlatTableOrTheTrieAsTheRanges)
{
    const std::vector<lookup_spec> two = {
        {"", 2, true, CODE_VALUE_CID, 2, "8140 9FFC", "0100", 3},
        {"81", 1, true, CODE_VALUE_CID, 2, "40 7E", "0279", 1},
        {"8283", 0, false, CODE_VALUE_CID, 2, "", "0007", 2},
        {"A0", 1, true, CODE_VALUE_CHARS, 2, "20 7E", "0041", 0},
        {"", 2, false, CODE_VALUE_CID, 2, "0000 00FF", "0065 0066", 4},
        {"", 2, true, CODE_VALUE_CHARS, 1, "0001 005F", "20", 1}};
    const std::vector<lookup_spec> two_notdefs = {
        {"", 2, true, CODE_VALUE_NOTDEF, 2, "E0E0 EFEF", "0005", 0}};
    const std::vector<lookup_spec> one = {{"", 1, true, CODE_VALUE_CID, 2, "20 7E", "00E7", 0},
                                          {"", 1, false, CODE_VALUE_CHARS, 2, "A1", "3042", 2}};
    // Two-byte codes by their lead bytes (without a prefix, a two-byte range
    // can start with any byte and every code takes two).
    const std::vector<lookup_spec> one_two = {
        {"", 1, true, CODE_VALUE_CID, 2, "00 80", "0000", 0},
        {"81", 1, true, CODE_VALUE_CID, 2, "40 7E", "0279", 1},
        {"8283", 0, false, CODE_VALUE_CID, 2, "", "0007", 2},
        {"A0", 1, true, CODE_VALUE_CHARS, 2, "20 7E", "0041", 0},
        {"E0", 1, true, CODE_VALUE_CID, 2, "40 FC", "0400", 3},
        {"", 1, false, CODE_VALUE_CHARS, 2, "A1", "3042", 2}};
    // 0: the whole table; 1: no table; 2: no flat table (the trie's nodes);
    // 3: no flat table and no node.
    for (int failing = 0; failing < 4; ++failing) {
        // Codes of two bytes, of one, of one and two.
        for (const int lengths : {2, 1, 12}) {
            const bool of_two = lengths != 1;
            auto *pcmap = lengths == 2   ? build(two, two_notdefs)
                          : lengths == 1 ? build(one)
                                         : build(one_two);
            ASSERT_NE(pcmap, nullptr);
            ASSERT_EQ(qx_code_map_index(&pcmap->def, mem), 0);
            if (failing == 1)
                memory.fail_all(true);
            else if (failing >= 2)
                memory.fail_at(2, failing == 3);
            const long flats = memory.allocations_named("cmap decode table(flat)");
            for (int pass = 0; pass < 2; ++pass) {
                for (uint b = 0; b < 0x10000; ++b) {
                    for (const auto &text :
                         {std::vector<byte>{byte(b >> 8), byte(b)},
                          std::vector<byte>{byte(b >> 8), byte(b), 0xA0, 0x41, 0x81}}) {
                        const decoded ranges = run(pcmap, text, false);
                        ASSERT_TRUE(same(run(pcmap, text, true), ranges))
                            << failing << " " << lengths << " " << b << " " << text.size();
                    }
                }
            }
            memory.fail_all(false);
            const long flat_made = memory.allocations_named("cmap decode table(flat)") - flats;
            if (failing == 1) {
                EXPECT_EQ(pcmap->table_state, -1);
                continue;
            }
            const qx_cmap_decode_table *t = pcmap->decode_table;
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->flat != nullptr, of_two && failing == 0) << failing;
            EXPECT_EQ(flat_made, of_two && failing == 0 ? 1 : 0) << failing;
            EXPECT_EQ(t->uniform_need, lengths == 12 ? 0 : lengths);
            EXPECT_EQ(t->max_need, of_two ? 2 : 1);
            if (lengths == 2) {
                // The flat table holds every row; the trie only what memory
                // allowed.
                EXPECT_EQ(t->arena_used > 0, failing == 2) << failing;
                EXPECT_LE(qm_cmap_decode_table_size(pcmap), qx_cmap_decode_table_limit);
            }
        }
    }
    auto *pcmap = build(two, two_notdefs);
    EXPECT_EQ(decode(pcmap, "0000").glyph, cid(0x65));
    EXPECT_EQ(decode(pcmap, "0000").fidx, 4u);
    EXPECT_EQ(decode(pcmap, "0021").code, 1);
    EXPECT_EQ(decode(pcmap, "0021").glyph, 0x40u);
    EXPECT_EQ(decode(pcmap, "E5E5").glyph, cid(5));
    EXPECT_EQ(decode(pcmap, "8241").glyph, cid(0x100 + 0xbd + 1));
}

// Codes of two and four bytes in even numbers take the steps down the trie
// without branches, every code, their lengths guessed by their first byte:
// every code of one and two bytes, every four-byte code of two planes, the
// three-byte strings a four-byte code would start (too short: the slow
// path), codes with bytes after them (the inline path), codes whose guess
// is wrong (8EA5: two bytes where 8E also starts four-byte codes; undefined
// and partly matching codes) decode as through the ranges, with the whole
// table, without one, without the flat table (the branching steps) and
// without nodes.
TEST_F(CMapTest, EvenlyMixedLengthsStepWithoutBranchesAsTheRanges)
{
    const std::vector<lookup_spec> defs = {
        {"", 1, true, CODE_VALUE_CID, 2, "00 80", "0000", 0},
        {"", 2, true, CODE_VALUE_CID, 2, "A1A1 A1FE B0A1 FEFE", "0100 0200", 1},
        {"8EA1", 2, true, CODE_VALUE_CID, 2, "A1A1 FEFE", "1000", 2},
        {"8EA2", 2, true, CODE_VALUE_CID, 2, "A1A1 C0FE", "3000", 3},
        {"8EA3", 2, false, CODE_VALUE_CHARS, 2, "A1A1", "4E00", 0},
        {"8E", 1, true, CODE_VALUE_CID, 2, "A4 A6", "5000", 4}};
    const std::vector<lookup_spec> notdefs = {
        {"8EA2", 2, true, CODE_VALUE_NOTDEF, 2, "C1A1 FEFE", "0007", 0}};
    std::vector<std::vector<byte>> texts;
    for (uint b = 0; b < 256; ++b)
        texts.push_back({byte(b)});
    for (uint b = 0; b < 0x10000; ++b) {
        texts.push_back({byte(b >> 8), byte(b)});
        texts.push_back({0x8E, byte(b >> 8), byte(b)});
        texts.push_back({0x8E, 0xA1, byte(b >> 8), byte(b)});
        texts.push_back({0x8E, 0xA2, byte(b >> 8), byte(b), 0x8E});
        texts.push_back({byte(b >> 8), byte(b), 0x8E, 0xA1, 0xA1});
        texts.push_back({0x8E, byte(b >> 8), byte(b), 0xA1, 0xA1, 0xA1});
    }
    // 0: the whole table; 1: no table; 2: no flat table and no node; 3: the
    // flat table but no node.
    for (int failing = 0; failing < 4; ++failing) {
        auto *pcmap = build(defs, notdefs);
        decodes_as_the_ranges(pcmap, failing, texts, "failing " + std::to_string(failing));
        if (HasFatalFailure())
            return;
        if (failing == 1) {
            EXPECT_EQ(pcmap->table_state, -1);
            continue;
        }
        const qx_cmap_decode_table *t = pcmap->decode_table;
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->select_steps, failing != 2) << failing;
        EXPECT_EQ(t->flat != nullptr, failing != 2) << failing;
        EXPECT_EQ(t->arena_used > 0, failing == 0) << failing;
        EXPECT_LE(qm_cmap_decode_table_size(pcmap), qx_cmap_decode_table_limit);
    }
    auto *pcmap = build(defs, notdefs);
    ASSERT_EQ(qx_code_map_index(&pcmap->def, mem), 0);
    ASSERT_EQ(qx_code_map_index(&pcmap->notdef, mem), 0);
    EXPECT_EQ(decode(pcmap, "8EA1A1A2 41").glyph, cid(0x1001));
    EXPECT_EQ(decode(pcmap, "8EA1A1A2 41").index, 4u);
    EXPECT_EQ(decode(pcmap, "8EA5 8EA1A1A1").glyph, cid(0x5001));
    EXPECT_EQ(decode(pcmap, "8EA5 8EA1A1A1").index, 2u);
    EXPECT_EQ(decode(pcmap, "8EA3A1A1 41").code, 2);
    EXPECT_EQ(decode(pcmap, "8EA3A1A1 41").glyph, 0x4E00u);
    EXPECT_EQ(decode(pcmap, "8EA2C1A1 41").glyph, cid(7));
    EXPECT_EQ(decode(pcmap, "B0A2 8EA1").glyph, cid(0x201));
    EXPECT_TRUE(pcmap->decode_table->select_steps);
}

// Codes of one, two and four bytes where the second byte tells two from
// four (four bytes with a second byte of 30-39, as in GB 18030) and some
// first bytes start both: every one- and two-byte string, every four-byte
// string of four prefixes (with ranges, a later range over an earlier one,
// character codes, notdef ranges, and only the code space), the three-byte
// strings a four-byte code would start (the slow path), and codes with
// bytes after them (the inline path) decode as through the ranges, twice,
// with the whole table, without one, without the flat table and without
// nodes; so does a table where a two-byte code shares its first two bytes
// with four-byte codes.
TEST_F(CMapTest, LengthsByTheSecondByteDecodeAsTheRanges)
{
    const std::vector<lookup_spec> defs = {
        {"", 1, true, CODE_VALUE_CID, 2, "00 7F", "0001", 0},
        {"", 2, true, CODE_VALUE_CID, 2, "8140 FEFE", "0100", 1},
        {"81", 1, true, CODE_VALUE_CID, 2, "40 4F 50 5F 60 7E", "0279 0300 0400", 2},
        {"", 2, false, CODE_VALUE_CID, 2, "A1A1 A1A2 A1A3 A1A4 A1A5 A1A6 A1A7 A1A8 A1A9 A1AA",
         "0011 0012 0013 0014 0015 0016 0017 0018 0019 001A", 3},
        {"8130", 2, true, CODE_VALUE_CID, 2, "8130 FE39", "2000", 3},
        {"8431", 2, true, CODE_VALUE_CID, 2, "8130 A439", "3000", 0},
        {"8139", 2, false, CODE_VALUE_CHARS, 2, "EE39", "4E00", 1}};
    const std::vector<lookup_spec> notdefs = {
        {"", 1, true, CODE_VALUE_NOTDEF, 2, "00 1F", "0001", 0},
        {"8232", 2, true, CODE_VALUE_NOTDEF, 2, "8130 FE39", "0007", 0}};
    const std::vector<std::pair<std::string, std::string>> spaces = {
        {"00", "7F"}, {"81308130", "FE39FE39"}, {"8140", "FEFE"}};
    // A two-byte code of 81 30, which four-byte codes start as well.
    std::vector<lookup_spec> shared = defs;
    shared.push_back({"81", 1, false, CODE_VALUE_CID, 2, "30", "0500", 2});
    std::vector<std::vector<byte>> texts;
    for (uint b = 0; b < 256; ++b)
        texts.push_back({byte(b)});
    for (uint b = 0; b < 0x10000; ++b) {
        texts.push_back({byte(b >> 8), byte(b)});
        texts.push_back({byte(b >> 8), byte(b), 0x81, 0x30, 0x81});
        texts.push_back({0x81, 0x30, byte(b >> 8), byte(b)});
        texts.push_back({0x81, 0x39, byte(b >> 8), byte(b), 0x41});
        texts.push_back({0x82, 0x32, byte(b >> 8), byte(b)});
        texts.push_back({0x90, 0x35, byte(b >> 8), byte(b), 0x81, 0x40});
    }
    for (uint b = 0; b < 256; ++b) {
        texts.push_back({0x81, 0x30, byte(b)});
        texts.push_back({0x84, 0x31, byte(b), 0x30});
        texts.push_back({0x84, byte(b), 0xA4, 0x39});
        texts.push_back({byte(b), 0x39, 0xEE, 0x39});
    }
    for (const bool with_shared : {false, true}) {
        // 0: the whole table; 1: no table; 2: no flat table and no node; 3:
        // the flat table but no node.
        for (int failing = 0; failing < 4; ++failing) {
            auto *pcmap = build(with_shared ? shared : defs, notdefs, spaces);
            decodes_as_the_ranges(pcmap, failing, texts,
                                  (with_shared ? "shared, failing " : "failing ") +
                                      std::to_string(failing));
            if (HasFatalFailure())
                return;
            if (failing == 1) {
                EXPECT_EQ(pcmap->table_state, -1);
                continue;
            }
            const qx_cmap_decode_table *t = pcmap->decode_table;
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->uniform_need, 0) << with_shared << " " << failing;
            EXPECT_EQ(t->max_need, 4) << with_shared << " " << failing;
            EXPECT_FALSE(t->select_steps) << with_shared << " " << failing;
            EXPECT_EQ(t->flat != nullptr, failing != 2) << with_shared << " " << failing;
            EXPECT_EQ(t->arena_used > 0, failing == 0) << with_shared << " " << failing;
            EXPECT_LE(qm_cmap_decode_table_size(pcmap), qx_cmap_decode_table_limit);
        }
    }
    auto *pcmap = build(defs, notdefs, spaces);
    ASSERT_EQ(qx_code_map_index(&pcmap->def, mem), 0);
    ASSERT_EQ(qx_code_map_index(&pcmap->notdef, mem), 0);
    EXPECT_EQ(decode(pcmap, "81308131 41").glyph, cid(0x2001));
    EXPECT_EQ(decode(pcmap, "81308131 41").index, 4u);
    EXPECT_EQ(decode(pcmap, "8141 81308130").glyph, cid(0x279 + 1));
    EXPECT_EQ(decode(pcmap, "8141 81308130").index, 2u);
    EXPECT_EQ(decode(pcmap, "8139EE39 41").code, 2);
    EXPECT_EQ(decode(pcmap, "8139EE39 41").glyph, 0x4E00u);
    EXPECT_EQ(decode(pcmap, "82328130 41").glyph, cid(7));
    EXPECT_EQ(decode(pcmap, "A1A3 8140").glyph, cid(0x13));
    EXPECT_EQ(decode(pcmap, "41 8140 8140").index, 1u);
}

// Tables of four-byte codes, most of one first byte: the codes of that
// byte and of the second bytes its lookup ranges have go straight to their
// third byte's entry (the window); those of other second bytes (within the
// code space) and of other first bytes step down from the root out of line.
// Every code decodes as through the ranges, twice (the nodes made, then
// read), with the window, without the table, and without room for the
// window (the table as before, with its nodes and without).
TEST_F(CMapTest, FourByteCodesOfOneFirstByteDecodeThroughTheWindowAsTheRanges)
{
    const std::vector<lookup_spec> defs = {
        {"0000", 2, true, CODE_VALUE_CID, 2, "0020 007E 4E00 9FFF", "0001 0100", 0},
        {"0001", 2, false, CODE_VALUE_CHARS, 2, "F300", "3042", 1},
        {"0002", 2, true, CODE_VALUE_CID, 2, "0000 A6DF", "5000", 2},
        {"00", 3, true, CODE_VALUE_CID, 2, "020080 0201FF", "7000", 3},
        {"0100", 2, true, CODE_VALUE_CID, 2, "3000 30FF", "6000", 4}};
    const std::vector<lookup_spec> notdefs = {
        {"0002", 2, true, CODE_VALUE_NOTDEF, 2, "F000 FFFF", "0009", 0}};
    const std::vector<std::pair<std::string, std::string>> spaces = {{"00000000", "0010FFFF"},
                                                                     {"01000000", "0100FFFF"}};
    std::vector<std::vector<byte>> texts;
    for (const byte b1 : {0x00, 0x02, 0x05, 0x10})
        for (uint b = 0; b < 0x10000; ++b)
            texts.push_back({0x00, b1, byte(b >> 8), byte(b)});
    for (uint b = 0; b < 0x10000; ++b)
        texts.push_back({0x01, 0x00, byte(b >> 8), byte(b), 0x00});
    for (uint b = 0; b < 256; ++b) {
        texts.push_back({0x00, 0x01, 0xF3, byte(b)});
        texts.push_back({0x01, byte(b), 0x30, 0x00});
        texts.push_back({byte(b), 0x00, 0x4E, 0x00});
        texts.push_back({0x00, 0x00, byte(b)});
    }
    // 0: the whole table; 1: no table; 2: no room for the window, nodes
    // made after; 3: no room for the window or any node.
    for (int failing = 0; failing < 4; ++failing) {
        auto *pcmap = build(defs, notdefs, spaces);
        // The table, its ranges and its first node, then the window.
        decodes_as_the_ranges(
            pcmap,
            [&] {
                if (failing == 1)
                    memory.fail_all(true);
                else if (failing >= 2)
                    memory.fail_at(3, failing == 3);
            },
            texts, "failing " + std::to_string(failing));
        if (HasFatalFailure())
            return;
        if (failing == 1) {
            EXPECT_EQ(pcmap->table_state, -1);
            continue;
        }
        const qx_cmap_decode_table *t = pcmap->decode_table;
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->full_depth, failing == 0 ? 0 : 2) << failing;
        EXPECT_EQ(t->window != nullptr, failing == 0) << failing;
        EXPECT_EQ(t->window_count, failing == 0 ? 3u * 256 : 0u) << failing;
        EXPECT_EQ(t->window_lo, 0u) << failing;
        EXPECT_EQ(t->full, failing == 3) << failing;
        EXPECT_LE(qm_cmap_decode_table_size(pcmap), qx_cmap_decode_table_limit);
    }
    auto *pcmap = build(defs, notdefs, spaces);
    ASSERT_EQ(qx_code_map_index(&pcmap->def, mem), 0);
    ASSERT_EQ(qx_code_map_index(&pcmap->notdef, mem), 0);
    EXPECT_EQ(decode(pcmap, "00004E01 00").glyph, cid(0x101));
    EXPECT_EQ(decode(pcmap, "00004E01 00").index, 4u);
    EXPECT_EQ(decode(pcmap, "0001F300").code, 2);
    EXPECT_EQ(decode(pcmap, "0001F300").glyph, 0x3042u);
    EXPECT_EQ(decode(pcmap, "00020081").glyph, cid(0x7001));
    EXPECT_EQ(decode(pcmap, "0002F001").glyph, cid(9));
    EXPECT_EQ(decode(pcmap, "01003001").glyph, cid(0x6001));
    EXPECT_EQ(pcmap->decode_table->window_count, 3u * 256);
}

TEST_F(CMapTest, BadValueTypeIsRangecheck)
{
    auto *pcmap = build({{"", 1, true, 7, 2, "00 FF", "0000", 0}});
    EXPECT_EQ(decode(pcmap, "41").code, qm_error_rangecheck);
}

TEST_F(CMapTest, ResourceEnumerationAndIdentity)
{
    auto *pcmap = build({{"81", 1, true, CODE_VALUE_CID, 2, "40 7E", "8140", 0},
                         {"", 2, false, CODE_VALUE_CID, 2, "8240", "8240", 0}});
    qm_cmap_lookups_enum_t e;
    qm_cmap_lookups_enum_init(pcmap, 0, &e);
    ASSERT_EQ(qm_cmap_enum_next_lookup(&e), 0);
    EXPECT_EQ(e.entry.key_size, 2);
    EXPECT_TRUE(e.entry.key_is_range);
    ASSERT_EQ(qm_cmap_enum_next_entry(&e), 0);
    EXPECT_EQ(e.entry.key[0][0], 0x81);
    EXPECT_EQ(e.entry.key[0][1], 0x40);
    EXPECT_EQ(e.entry.key[1][1], 0x7e);
    EXPECT_EQ(qm_cmap_enum_next_entry(&e), 1);
    ASSERT_EQ(qm_cmap_enum_next_lookup(&e), 0);
    EXPECT_FALSE(e.entry.key_is_range);
    EXPECT_EQ(qm_cmap_enum_next_lookup(&e), 1);
    EXPECT_EQ(qm_cmap_is_identity(pcmap, -1), 1);

    auto *shifted = build({{"", 1, true, CODE_VALUE_CID, 2, "00 FF", "0001", 0}});
    EXPECT_EQ(qm_cmap_is_identity(shifted, -1), 0);
    auto *other_font = build({{"", 2, true, CODE_VALUE_CID, 2, "0000 FFFF", "0000", 1}});
    EXPECT_EQ(qm_cmap_is_identity(other_font, -1), 0);
    EXPECT_EQ(qm_cmap_is_identity(other_font, 1), 1);
}

TEST_F(CMapTest, IdentityCMaps)
{
    qm_cmap_t *pcmap = nullptr;
    EXPECT_EQ(qm_cmap_create_identity(&pcmap, 1, 0, mem), qm_error_rangecheck);
    ASSERT_EQ(qm_cmap_create_identity(&pcmap, 2, 1, mem), 0);
    made.push_back(pcmap);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char *>(pcmap->CMapName.data), pcmap->CMapName.size),
        "Identity-V");
    auto d = decode(pcmap, "1234");
    EXPECT_EQ(d.code, 0);
    EXPECT_EQ(d.glyph, cid(0x1234));
    EXPECT_EQ(decode(pcmap, "12").code, -1);
    EXPECT_EQ(decode(pcmap, "1234", 2).code, 2);
    EXPECT_EQ(qm_cmap_is_identity(pcmap, -1), 1);
    // One entry 0000-FFFF onto CID 0.
    qm_cmap_lookups_enum_t e;
    qm_cmap_lookups_enum_init(pcmap, 0, &e);
    ASSERT_EQ(qm_cmap_enum_next_lookup(&e), 0);
    ASSERT_EQ(qm_cmap_enum_next_entry(&e), 0);
    EXPECT_EQ(e.entry.key[0][0] | e.entry.key[0][1], 0);
    EXPECT_EQ(e.entry.key[1][0] & e.entry.key[1][1], 0xff);
    EXPECT_EQ(e.entry.value.data[0] | e.entry.value.data[1], 0);
    EXPECT_EQ(qm_cmap_enum_next_entry(&e), 1);
    qm_cmap_lookups_enum_init(pcmap, 1, &e);
    EXPECT_EQ(qm_cmap_enum_next_lookup(&e), 1);

    qm_cmap_t *chars = nullptr;
    ASSERT_EQ(qm_cmap_create_char_identity(&chars, 2, 0, mem), 0);
    made.push_back(chars);
    EXPECT_EQ(decode(chars, "0041").code, 2);
    // 256 entries xx00-xxFF valued xx00.
    qm_cmap_lookups_enum_init(chars, 0, &e);
    ASSERT_EQ(qm_cmap_enum_next_lookup(&e), 0);
    EXPECT_EQ(e.entry.value_type, CODE_VALUE_CHARS);
    int n = 0;
    while (qm_cmap_enum_next_entry(&e) == 0) {
        EXPECT_EQ(e.entry.key[0][0], n);
        EXPECT_EQ(e.entry.key[1][0], n);
        EXPECT_EQ(e.entry.key[0][1], 0);
        EXPECT_EQ(e.entry.key[1][1], 0xff);
        EXPECT_EQ(e.entry.value.data[0], n);
        EXPECT_EQ(e.entry.value.data[1], 0);
        ++n;
    }
    EXPECT_EQ(n, 256);
}

TEST_F(CMapTest, ToUnicodeRunsAndRefusal)
{
    qm_cmap_t *pcmap = nullptr;
    ASSERT_EQ(qm_cmap_ToUnicode_alloc(mem, 0, 256, 1, &pcmap), 0);
    made.push_back(pcmap);
    EXPECT_EQ(qm_cmap_is_identity(pcmap, -1), 1);
    for (int c = 0x41; c <= 0x43; ++c)
        qm_cmap_ToUnicode_add_pair(pcmap, c, uint(c + 0x20));
    qm_cmap_ToUnicode_add_pair(pcmap, 0x50, 0x50);
    qm_cmap_ToUnicode_add_pair(pcmap, 300, 0x1234);  // beyond the codes: ignored
    EXPECT_EQ(qm_cmap_is_identity(pcmap, -1), 0);
    EXPECT_EQ(decode(pcmap, "41").code, qm_error_unregistered);
    qm_cmap_lookups_enum_t e;
    qm_cmap_lookups_enum_init(pcmap, 0, &e);
    ASSERT_EQ(qm_cmap_enum_next_lookup(&e), 0);
    ASSERT_EQ(qm_cmap_enum_next_entry(&e), 0);
    EXPECT_EQ(e.entry.key[0][0], 0x41);
    EXPECT_EQ(e.entry.key[1][0], 0x43);
    EXPECT_EQ(e.entry.value.data[1], 0x61);
    ASSERT_EQ(qm_cmap_enum_next_entry(&e), 0);
    EXPECT_EQ(e.entry.key[0][0], 0x50);
    EXPECT_EQ(qm_cmap_enum_next_entry(&e), 1);
}

// A cmap table with one format 4 subtable, read through a byte vector.
struct tt_font {
    std::vector<byte> data;
    static int read(void *font, std::uint32_t offset, uint length, const byte **pdata)
    {
        auto *t = static_cast<tt_font *>(font);
        if (std::size_t(offset) + length > t->data.size())
            qm_return_error(qm_error_invalidfont);
        *pdata = t->data.data() + offset;
        return 0;
    }
    void u16(uint v)
    {
        data.push_back(byte(v >> 8));
        data.push_back(byte(v));
    }
};

TEST_F(CMapTest, TrueTypeFormat4DecodesAndEnumerates)
{
    tt_font f;
    f.u16(0);  // cmap version
    f.u16(1);  // one record
    f.u16(3);
    f.u16(1);
    f.u16(0);
    f.u16(12);  // subtable at 12
    // Format 4 with 3 segments.
    const uint segs[3][4] = {
        {0x0043, 0x0041, 0, 1}, {0x02ff, 0x0100, 5, 0}, {0xffff, 0xffff, 1, 0}};
    f.u16(4);
    f.u16(0);
    f.u16(0);
    f.u16(6);                    // segCountX2
    for (int i = 0; i < 3; ++i)  // searchRange, entrySelector, rangeShift
        f.u16(0);
    for (auto &s : segs)
        f.u16(s[0]);
    f.u16(0);
    for (auto &s : segs)
        f.u16(s[1]);
    for (auto &s : segs)
        f.u16(s[2]);
    // Segment 0's idRangeOffset points at the glyph array (6 bytes on).
    f.u16(6);
    f.u16(0);
    f.u16(0);
    for (uint g : {10u, 0u, 12u})
        f.u16(g);

    qm_cmap_t *pcmap = nullptr;
    ASSERT_EQ(qm_cmap_from_tt_cmap_table(&pcmap, &f, tt_font::read, 0, 0, mem), 0);
    made.push_back(pcmap);
    EXPECT_TRUE(pcmap->from_Unicode);
    EXPECT_EQ(decode(pcmap, "0043").glyph, cid(12));
    EXPECT_EQ(decode(pcmap, "0150").glyph, cid(0x155));
    EXPECT_EQ(decode(pcmap, "0050").glyph, cid(0));

    struct entry {
        uint lo, hi, value;
    };
    const std::vector<entry> want = {{0x41, 0x41, 10},      {0x42, 0x42, 0},
                                     {0x43, 0x43, 12},      {0x100, 0x1ff, 0x105},
                                     {0x200, 0x2ff, 0x205}, {0xffff, 0xffff, 0}};
    std::vector<entry> got;
    qm_cmap_lookups_enum_t e;
    qm_cmap_lookups_enum_init(pcmap, 0, &e);
    ASSERT_EQ(qm_cmap_enum_next_lookup(&e), 0);
    int code;
    while ((code = qm_cmap_enum_next_entry(&e)) == 0) {
        got.push_back({uint(e.entry.key[0][0] << 8) | e.entry.key[0][1],
                       uint(e.entry.key[1][0] << 8) | e.entry.key[1][1],
                       uint(e.entry.value.data[0] << 8) | e.entry.value.data[1]});
        ASSERT_LE(got.size(), 10u);
    }
    EXPECT_EQ(code, 1);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].lo, want[i].lo) << i;
        EXPECT_EQ(got[i].hi, want[i].hi) << i;
        EXPECT_EQ(got[i].value, want[i].value) << i;
    }

    // No platform 3 encoding 1 format 4 subtable: invalidfont.
    f.data[5] = 0;  // encoding 0
    qm_cmap_t *none = nullptr;
    EXPECT_EQ(qm_cmap_from_tt_cmap_table(&none, &f, tt_font::read, 0, 0, mem),
              qm_error_invalidfont);
}

TEST_F(CMapTest, AllocationFailuresLeaveNothing)
{
    for (int fail = 0; fail < 6; ++fail) {
        memory.fail_at(fail);
        qm_cmap_adobe1_t *pcmap = nullptr;
        const int code = qm_cmap_adobe1_alloc(&pcmap, 0, nullptr, 0, 1, 2, 3, 10, 10, nullptr, mem);
        memory.fail_at(-1);
        if (code == 0) {
            EXPECT_EQ(pcmap->def.lookup[0].keys.size, 10u);
            qm_cmap_free(pcmap);
            break;
        }
        EXPECT_EQ(code, qm_error_VMerror);
    }
}

}  // namespace
}  // namespace fonttest
