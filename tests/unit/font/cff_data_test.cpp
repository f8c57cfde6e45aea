// Reading CFF data: blocks and cards, INDEXes, DICT tokens, charsets and
// FDSelect on hand-written bytes, and a font set that python3-fonttools
// writes at test time read whole, its glyph run through the Type 2
// interpreter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "charstring_fixture.h"
#include "font/cff_data.h"
#include "font/type2_interp.h"

namespace {

using bytes = std::vector<byte>;

// Data over one string or blocks of blk bytes cut from the same bytes.
struct test_data {
    // The entries of blocks point into this copy, so it must stay unchanged while d is in use. A
    // new init replaces the bytes and the blocks together.
    bytes all;
    std::vector<qm_const_string> blocks;
    cff_data_t d{};
    // With blk 0 all bytes form one string. Otherwise they are cut every blk bytes and the last
    // block takes what is left: 7 bytes with blk 4 give blocks of 4 and 3.
    int init(const bytes &b, uint blk = 0)
    {
        all = b;
        blocks.clear();
        if (blk == 0)
            blocks.push_back({all.data(), uint(all.size())});
        // The test of blk also stops this loop from running forever with a step of 0.
        for (uint at = 0; blk != 0 && at < all.size(); at += blk)
            blocks.push_back({all.data() + at, uint(std::min<size_t>(blk, all.size() - at))});
        return cff_data_init(&d, blocks.data(), uint(blocks.size()));
    }
    // The readers take the end of the permitted range as an argument; this is the widest one, the
    // whole data.
    uint end() const { return d.length; }
};

TEST(CffData, BlocksOfOneLengthAPowerOfTwo)
{
    std::vector<bytes> strings(3, bytes(1024, 1));
    strings[2].resize(100);
    struct tcase {
        const char *what;
        std::vector<uint> sizes;
        int code;
    };
    // Blocks before the last must share one length that is a power of two, and the last may be
    // shorter but not longer. A single string is free of the power-of-two rule, so 1000 bytes pass
    // alone but fail as two blocks.
    const std::vector<tcase> cases = {
        {"one string", {1000}, 0},
        {"1024-byte blocks and a shorter last", {1024, 1024, 100}, 0},
        {"1000-byte blocks", {1000, 1000}, qm_error_rangecheck},
        {"a last block longer than the first", {1024, 2048}, qm_error_rangecheck},
        {"a middle block shorter", {1024, 512, 1024}, qm_error_rangecheck},
        {"no bytes", {0}, qm_error_rangecheck},
        {"no blocks", {}, qm_error_rangecheck},
    };
    // The blocks may all start at the same bytes, because these cases check lengths and not
    // contents; the longest, 2048, fits the pool.
    const bytes pool(8192, 7);
    for (const tcase &t : cases) {
        std::vector<qm_const_string> blocks;
        for (uint s : t.sizes)
            blocks.push_back({pool.data(), s});
        cff_data_t d;
        EXPECT_EQ(cff_data_init(&d, blocks.data(), uint(blocks.size())), t.code) << t.what;
    }
}

TEST(CffData, CardsReadAcrossBlocksAndStopAtTheEnd)
{
    test_data t;
    ASSERT_EQ(t.init({1, 2, 3, 4, 5, 6, 7}, 4), 0);
    std::uint32_t u = 0;
    // The blocks are 1 2 3 4 and 5 6 7, so this card takes two bytes from each, high byte first.
    EXPECT_EQ(card32(&u, &t.d, 2, t.end()), 0);
    EXPECT_EQ(u, 0x03040506u);
    // Bytes 4 to 6 end exactly at the end, 7, which is still allowed.
    EXPECT_EQ(card24(&u, &t.d, 4, t.end()), 0);
    EXPECT_EQ(u, 0x050607u);
    EXPECT_EQ(card16(&u, &t.d, 6, t.end()), qm_error_rangecheck) << "one byte left";
    // Byte 3 exists, but the end passed in is exclusive and wins over the length of the data.
    EXPECT_EQ(card8(&u, &t.d, 3, 3), qm_error_rangecheck) << "at the end named";
    EXPECT_EQ(card8(&u, &t.d, 0, 8), qm_error_rangecheck) << "an end beyond the data";
    // The table is indexed by offset size, so entry 2 reads a two-byte offset.
    EXPECT_EQ(offset_procs[2](&u, &t.d, 0, t.end()), 0);
    EXPECT_EQ(u, 0x0102u);
}

TEST(CffData, IndexElementsAndBadIndexes)
{
    // count 2, offSize 1, offsets 1 3 6, then "abcde" and a trailing byte.
    const bytes good = {0xee, 0, 2, 1, 1, 3, 6, 'a', 'b', 'c', 'd', 'e', 0xff};
    test_data t;
    ASSERT_EQ(t.init(good), 0);
    cff_index_t x;
    // The INDEX starts at 1 behind a filler byte, because offset 0 stands for an absent INDEX.
    ASSERT_EQ(parse_index(&x, &t.d, 1, t.end()), 0);
    EXPECT_EQ(x.count, 2u);
    // The count takes bytes 1 and 2, offSize byte 3, the offsets bytes 4 to 6 and the data bytes 7
    // to 11, so the next structure would begin at 12.
    EXPECT_EQ(x.end, 12u);
    uint start, len;
    ASSERT_EQ(peek_index(&start, &len, &x, &t.d, 1, t.end()), 0);
    // Offsets count from the byte before the data, here 6. Element 1 has offsets 3 and 6, so it
    // starts at 6 + 3 = 9 and is 3 bytes long, "cde".
    EXPECT_EQ(start, 9u);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(peek_index(&start, &len, &x, &t.d, 2, t.end()), qm_error_rangecheck);
    ASSERT_EQ(parse_index(&x, &t.d, 0, t.end()), 0);
    EXPECT_EQ(x.count, 0u) << "offset 0: absent";

    struct tcase {
        const char *what;
        bytes b;
        // The expected code of parse_index, and that of peeking at element 0, which is consulted
        // when the parsed INDEX is empty.
        int parse, peek0;
    };
    // Parsing checks offSize, the presence of the offsets and that the last one stays inside the
    // data. Offsets 1 3 2 4 pass that, so the step back from 3 to 2 is found when element 1 is
    // peeked at.
    const std::vector<tcase> cases = {
        {"offSize 0: empty", {0xee, 0, 2, 0}, 0, qm_error_rangecheck},
        {"offSize 5", {0xee, 0, 1, 5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 'a'}, qm_error_rangecheck, 0},
        {"decreasing offsets", {0xee, 0, 3, 1, 1, 3, 2, 4, 'a', 'b', 'c'}, 0, 0},
        {"the last element past the data", {0xee, 0, 1, 1, 1, 9, 'a'}, qm_error_rangecheck, 0},
        {"offsets cut short", {0xee, 0, 3, 1, 1}, qm_error_rangecheck, 0},
    };
    for (const tcase &c : cases) {
        ASSERT_EQ(t.init(c.b), 0);
        EXPECT_EQ(parse_index(&x, &t.d, 1, t.end()), c.parse) << c.what;
        if (c.parse == 0 && x.count > 0) {
            EXPECT_EQ(peek_index(&start, &len, &x, &t.d, 0, t.end()), 0) << c.what;
            EXPECT_EQ(peek_index(&start, &len, &x, &t.d, 1, t.end()), qm_error_rangecheck)
                << c.what;
        } else if (c.parse == 0) {
            EXPECT_EQ(peek_index(&start, &len, &x, &t.d, 0, t.end()), c.peek0) << c.what;
        }
    }
}

// The DICT operators seen, with their operand values.
struct dict_log {
    // Operators stay in the order they were read, and values are copied, so a log outlives the
    // data it was parsed from.
    std::vector<std::pair<std::string, std::vector<double>>> ops;
    // The callback for cff_parse_dict: client is the dict_log, passed as a plain pointer because a
    // static member has no object of its own.
    static int record(void *client, const cff_dict_op_def *def, const cff_operand *args, int count)
    {
        std::vector<double> v;
        for (int i = 0; i < count; ++i)
            v.push_back(args[i].value());
        // Delta operands each hold the difference from the one before, so they are summed here and
        // the tests can name absolute values.
        if (def->kind == cff_delta)
            cff_undelta(v.data(), int(v.size()));
        static_cast<dict_log *>(client)->ops.push_back({def->key, v});
        return 0;
    }
};

int parse(const bytes &b, dict_log *log)
{
    test_data t;
    int code = t.init(b);
    // A failure to set up the data is returned like a parse error, so a case expecting 0 catches
    // both.
    if (code < 0)
        return code;
    return cff_parse_dict(&t.d, 0, t.end(), dict_log::record, log);
}

TEST(CffDict, OperandsAndOperators)
{
    using ops = std::vector<std::pair<std::string, std::vector<double>>>;
    struct tcase {
        const char *what;
        bytes b;
        ops want;
    };
    // A byte from 32 to 246 stands for itself minus 139. The pair 248, 36 is (248 - 247) * 256 +
    // 36 + 108 = 400, so the deltas -20, 20, 400, 20 add up to -20, 0, 400, 420. In a real, nibble
    // a is the point, c is E-, e is minus and f the end: 1 c 3 f reads 1E-3. StdHW takes the top
    // operand, 2, and leaves 1 for StdVW.
    const std::vector<tcase> cases = {
        {"real 1 c 3 f is 0.001", {30, 0x1c, 0x3f, 12, 9}, {{"BlueScale", {0.001}}}},
        {"real -2.25", {30, 0xe2, 0xa2, 0x5f, 12, 2}, {{"ItalicAngle", {-2.25}}}},
        {"BlueValues deltas",
         {139 - 20, 139 + 20, 248, 36, 139 + 20, 6},
         {{"BlueValues", {-20, 0, 400, 420}}}},
        {"28, 29 and the two-byte forms",
         {28, 0xff, 0x38, 29, 0, 1, 0, 0, 251, 0, 247, 0, 5},
         {{"FontBBox", {-200, 65536, -108, 108}}}},
        {"operands below stay for the next operator",
         {139 + 1, 139 + 2, 10, 11},
         {{"StdHW", {2}}, {"StdVW", {1}}}},
        {"bytes and escapes not listed are passed over",
         {139 + 5, 22, 27, 31, 255, 12, 99, 12, 15, 13},
         {{"UniqueID", {5}}}},
        {"CIDSystemInfo", {139 + 1, 139 + 2, 139, 12, 30}, {{"CIDSystemInfo", {1, 2, 0}}}},
    };
    for (const tcase &t : cases) {
        dict_log log;
        EXPECT_EQ(parse(t.b, &log), 0) << t.what;
        EXPECT_EQ(log.ops, t.want) << t.what;
    }
}

TEST(CffDict, Errors)
{
    // Byte 139 encodes 0, so 51 zeros pile up before the operator 14 could take them.
    bytes many(51, 139);
    many.push_back(14);
    // Byte 30 opens a real. Forty bytes of 0x11 give 80 digits, and 0x1f adds one more digit and
    // the end nibble: 81 characters.
    bytes long_real = {30};
    long_real.insert(long_real.end(), 40, 0x11);
    long_real.push_back(0x1f);
    struct tcase {
        const char *what;
        bytes b;
        int code;
    };
    // The real in the typecheck cases is 1, a whole number: operands that are SIDs or offsets are
    // judged by how they were encoded, not by value. The nibbles a a f spell two points, which is
    // no number.
    const std::vector<tcase> cases = {
        {"51 operands", many, qm_error_limitcheck},
        {"FontBBox with 3", {139, 139, 139, 5}, qm_error_stackunderflow},
        {"Weight without its operand", {4}, qm_error_stackunderflow},
        {"a real SID", {30, 0x1f, 4}, qm_error_typecheck},
        {"a real CharStrings offset", {30, 0x1f, 17}, qm_error_typecheck},
        {"a real Registry", {30, 0x1f, 139, 139, 12, 30}, qm_error_typecheck},
        {"a real of 81 characters", long_real, qm_error_rangecheck},
        {"a real that is no number", {30, 0xaa, 0xff, 12, 9}, qm_error_rangecheck},
        {"a real without its end", {30, 0x12}, qm_error_rangecheck},
        {"28 cut short", {28, 1}, qm_error_rangecheck},
        {"an escape cut short", {12}, qm_error_rangecheck},
    };
    for (const tcase &t : cases) {
        dict_log log;
        EXPECT_EQ(parse(t.b, &log), t.code) << t.what;
    }
}

TEST(CffCharset, FormatsAndPredefined)
{
    struct glyph_sid {
        uint glyph;
        int sid;
    };  // sid < 0: the error
    struct tcase {
        const char *what;
        bytes b;
        // Offsets 0, 1 and 2 select the predefined charsets, so a custom table can begin at 3 at
        // the earliest; three filler bytes put it there.
        uint offset;
        std::vector<glyph_sid> want;
    };
    // Custom tables start with glyph 1, since glyph 0 is .notdef and is not stored. In format 1
    // the range (10, 2) gives glyphs 1 to 3 the SIDs 10 to 12. Format 2 has a two-byte count:
    // 0x00ff more after the first makes 256 glyphs, so glyph 256 is 10 + 255 = 265 and glyph 257
    // opens the next range at 50.
    const std::vector<tcase> cases = {
        {"ISOAdobe", {}, 0, {{0, 0}, {1, 1}, {228, 228}, {229, qm_error_rangecheck}}},
        {"Expert", {}, 1, {{1, 1}, {2, 229}, {165, 378}, {166, qm_error_rangecheck}}},
        {"ExpertSubset", {}, 2, {{1, 1}, {2, 231}, {86, 346}, {87, qm_error_rangecheck}}},
        {"format 0",
         {0xee, 0xee, 0xee, 0, 0, 34, 1, 0},
         3,
         {{1, 34}, {2, 256}, {3, qm_error_rangecheck}}},
        // Format 1 ranges (first, left): (10, 2), (50, 0); the last ends the data.
        {"format 1",
         {0xee, 0xee, 0xee, 1, 0, 10, 2, 0, 50, 0},
         3,
         {{1, 10}, {3, 12}, {4, 50}, {5, qm_error_rangecheck}}},
        {"format 2",
         {0xee, 0xee, 0xee, 2, 0, 10, 0, 0xff, 0, 50, 0, 0},
         3,
         {{1, 10}, {256, 265}, {257, 50}, {258, qm_error_rangecheck}}},
        {"format 3", {0xee, 0xee, 0xee, 3, 0, 10}, 3, {{1, qm_error_rangecheck}}},
    };
    for (const tcase &t : cases) {
        test_data td;
        // Predefined charsets need no bytes, but cff_data_init refuses empty data, so they get one
        // dummy byte.
        ASSERT_EQ(td.init(t.b.empty() ? bytes{0} : t.b), 0);
        for (const glyph_sid &g : t.want) {
            // No case expects 9999, so a lookup that leaves sid unset cannot pass for a right
            // answer.
            std::uint32_t sid = 9999;
            // No glyph count is passed, so for custom tables a glyph too many is noticed by
            // running into the end of the data.
            const int code = cff_charset_sid(&sid, &td.d, t.offset, g.glyph, td.end());
            if (g.sid < 0)
                EXPECT_EQ(code, g.sid) << t.what << " glyph " << g.glyph;
            else
                EXPECT_EQ(sid, std::uint32_t(g.sid))
                    << t.what << " glyph " << g.glyph << " code " << code;
        }
    }
}

TEST(CffFdselect, Formats0And3)
{
    test_data td;
    // Format 0 is the format byte and then one FD per glyph, so this table covers glyphs 0 to 2
    // and glyph 3 lies past the end.
    ASSERT_EQ(td.init({0, 1, 0, 1}), 0);
    std::uint32_t fd = 99;
    EXPECT_EQ(cff_fdselect(&fd, &td.d, 0, 1, td.end()), 0);
    EXPECT_EQ(fd, 0u);
    EXPECT_EQ(cff_fdselect(&fd, &td.d, 0, 2, td.end()), 0);
    EXPECT_EQ(fd, 1u);
    EXPECT_EQ(cff_fdselect(&fd, &td.d, 0, 3, td.end()), qm_error_rangecheck);
    // Format 3: glyphs 0-1 FD 1, 2-4 FD 0, sentinel 5.
    ASSERT_EQ(td.init({3, 0, 2, 0, 0, 1, 0, 2, 0, 0, 5}), 0);
    // A range runs up to the first glyph of the next one, and the sentinel closes the last, so 5
    // is the first glyph without an FD.
    const int want[] = {1, 1, 0, 0, 0};
    for (uint g = 0; g < 5; ++g) {
        ASSERT_EQ(cff_fdselect(&fd, &td.d, 0, g, td.end()), 0) << g;
        EXPECT_EQ(fd, std::uint32_t(want[g])) << g;
    }
    EXPECT_EQ(cff_fdselect(&fd, &td.d, 0, 5, td.end()), qm_error_rangecheck) << "at the sentinel";
    ASSERT_EQ(td.init({1, 0}), 0);
    EXPECT_EQ(cff_fdselect(&fd, &td.d, 0, 0, td.end()), qm_error_rangecheck) << "format 1";
}

// ---- A font set made by python3-fonttools ---------------------------------

// The folder of this file's test scripts.
std::string tests_dir() { return std::string(QM_SOURCE_DIR) + "/tests"; }

// Runs the font-making script into a fresh folder; empty when it cannot run.
std::string make_fonts()
{
    char tmpl[] = "/tmp/qm_cff_XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return "";
    const std::string dir = tmpl;
    const std::string cmd = "/usr/bin/python3 '" + tests_dir() + "/make_cff_fonts.py' '" + dir +
                            "' 2>&1";
    // The caller gets the folder and has to remove it. A script that fails counts as missing
    // fonttools, which makes the tests skip.
    return std::system(cmd.c_str()) == 0 ? dir : "";
}

bytes read_file(const std::string &path)
{
    // A file that cannot be opened reads as no bytes, so callers notice it by the size or by a
    // failing parse.
    std::ifstream f(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// What the Top and Private DICTs of font 0 hold.
struct font_values {
    dict_log top, priv;
    // One entry per glyph from glyph 1 on, so sids[0] belongs to glyph 1.
    std::vector<std::uint32_t> sids;
    bytes glyph_a;
    uint charstrings_count = 0;
};

// Walks the font set as a font loader would: header, then the Name, Top DICT, String and Global
// Subr INDEXes, then the parts that the Top DICT gives offsets for. It returns the first negative
// code and may leave v partly filled, so v counts after success alone.
int read_font(const cff_data_t *d, font_values *v)
{
    const uint end = d->length;
    std::uint32_t hdrsize;
    // Byte 2 of the header is its own size, and the Name INDEX starts right after the header.
    int code = card8(&hdrsize, d, 2, end);
    cff_index_t names, tops, strings, gsubrs, chars;
    // These four INDEXes lie back to back with no offsets to them, so each must be parsed to learn
    // where the next one starts.
    if (code < 0 || (code = parse_index(&names, d, hdrsize, end)) < 0 ||
        (code = parse_index(&tops, d, names.end, end)) < 0 ||
        (code = parse_index(&strings, d, tops.end, end)) < 0 ||
        (code = parse_index(&gsubrs, d, strings.end, end)) < 0)
        return code;
    uint start, len;
    if ((code = peek_index(&start, &len, &tops, d, 0, end)) < 0 ||
        (code = cff_parse_dict(d, start, start + len, dict_log::record, &v->top)) < 0)
        return code;
    // The zeros are what remains when an operator is absent. For charset that selects ISOAdobe;
    // for CharStrings it is an absent INDEX, which makes the peek at glyph 1 fail.
    uint charset = 0, charstrings = 0, psize = 0, poffset = 0;
    for (const auto &op : v->top.ops) {
        if (op.first == "charset")
            charset = uint(op.second[0]);
        else if (op.first == "CharStrings")
            charstrings = uint(op.second[0]);
        else if (op.first == "Private") {
            // Private holds the size first and the offset second.
            psize = uint(op.second[0]);
            poffset = uint(op.second[1]);
        }
    }
    if ((code = cff_parse_dict(d, poffset, poffset + psize, dict_log::record, &v->priv)) < 0 ||
        (code = parse_index(&chars, d, charstrings, end)) < 0)
        return code;
    v->charstrings_count = chars.count;
    for (uint g = 1; g < chars.count; ++g) {
        std::uint32_t sid;
        if ((code = cff_charset_sid(&sid, d, charset, g, end)) < 0)
            return code;
        v->sids.push_back(sid);
    }
    if ((code = peek_index(&start, &len, &chars, d, 1, end)) < 0)
        return code;
    // The buffer needs its full size first, because cff_read_bytes copies len bytes into it,
    // joining blocks where the glyph spans them.
    v->glyph_a.resize(len);
    return cff_read_bytes(v->glyph_a.data(), d, start, len, end);
}

TEST(CffFontSet, MadeByFonttoolsReadsWholeAndTheSameInBlocks)
{
    const std::string dir = make_fonts();
    if (dir.empty())
        GTEST_SKIP() << "python3-fonttools is not installed";
    const bytes file = read_file(dir + "/Sq.cff");
    // The folder goes as soon as the file is in memory, before any assertion can end the test
    // early.
    std::system(("rm -rf '" + dir + "'").c_str());
    ASSERT_GT(file.size(), 4u);
    EXPECT_EQ(file[0], 1) << "major version";

    test_data one;
    ASSERT_EQ(one.init(file), 0);
    font_values v;
    ASSERT_EQ(read_font(&one.d, &v), 0);
    using op = std::pair<std::string, std::vector<double>>;
    // Key and operands must both match exactly; BlueValues are compared after their deltas have
    // been summed.
    const auto has = [](const dict_log &log, const op &want) {
        return std::find(log.ops.begin(), log.ops.end(), want) != log.ops.end();
    };
    EXPECT_TRUE(has(v.top, op{"FontBBox", {0, 0, 500, 500}}));
    EXPECT_TRUE(has(v.priv, op{"BlueValues", {-20, 0, 400, 420}}));
    EXPECT_TRUE(has(v.priv, op{"defaultWidthX", {500}}));
    EXPECT_TRUE(has(v.priv, op{"nominalWidthX", {300}}));
    EXPECT_TRUE(has(v.priv, op{"StdVW", {80}}));
    // .notdef and the three letters A, B and C.
    EXPECT_EQ(v.charstrings_count, 4u);
    EXPECT_EQ(v.sids, std::vector<std::uint32_t>({34, 35, 36})) << "A B C are standard strings";

    // The same bytes in 16-byte blocks.
    test_data blocks;
    // Sixteen is a power of two, as cff_data_init demands, and small enough that tables and glyphs
    // spread over many blocks.
    ASSERT_EQ(blocks.init(file, 16), 0);
    font_values w;
    ASSERT_EQ(read_font(&blocks.d, &w), 0);
    EXPECT_EQ(w.top.ops, v.top.ops);
    EXPECT_EQ(w.priv.ops, v.priv.ops);
    EXPECT_EQ(w.sids, v.sids);
    EXPECT_EQ(w.glyph_a, v.glyph_a);
}

// A DICT's offsets operator's operands.
std::vector<double> dict_value(const dict_log &log, const std::string &key)
{
    // The first match wins, and an absent key gives an empty vector. Callers that use at(0) then
    // get an exception and a failed test instead of a stray read.
    for (const auto &op : log.ops)
        if (op.first == key)
            return op.second;
    return {};
}

TEST(CffFontSet, CidKeyedFontSetByFonttools)
{
    const std::string dir = make_fonts();
    if (dir.empty())
        GTEST_SKIP() << "python3-fonttools is not installed";
    const bytes file = read_file(dir + "/CidSq.cff");
    std::system(("rm -rf '" + dir + "'").c_str());
    test_data td;
    ASSERT_EQ(td.init(file), 0);
    const cff_data_t *d = &td.d;
    const uint end = td.end();
    std::uint32_t hdrsize;
    ASSERT_EQ(card8(&hdrsize, d, 2, end), 0);
    cff_index_t names, tops, strings, fdarray, chars;
    ASSERT_EQ(parse_index(&names, d, hdrsize, end), 0);
    ASSERT_EQ(parse_index(&tops, d, names.end, end), 0);
    ASSERT_EQ(parse_index(&strings, d, tops.end, end), 0);
    uint start, len;
    ASSERT_EQ(peek_index(&start, &len, &tops, d, 0, end), 0);
    dict_log top;
    ASSERT_EQ(cff_parse_dict(d, start, start + len, dict_log::record, &top), 0);
    // The first two operands, Registry and Ordering, are SIDs to be looked up in the String INDEX;
    // the third, the supplement, is a plain number.
    const std::vector<double> ros = dict_value(top, "CIDSystemInfo");
    ASSERT_EQ(ros.size(), 3u);
    char buf[CFF_MAX_NAME];
    ASSERT_EQ(cff_sid_name(buf, &len, d, &strings, uint(ros[0]), end), 0);
    EXPECT_EQ(std::string(buf, len), "Adobe");
    ASSERT_EQ(cff_sid_name(buf, &len, d, &strings, uint(ros[1]), end), 0);
    EXPECT_EQ(std::string(buf, len), "Identity");
    EXPECT_EQ(ros[2], 0);

    // Two FDArray entries, each with its own Private.
    ASSERT_EQ(parse_index(&fdarray, d, uint(dict_value(top, "FDArray").at(0)), end), 0);
    ASSERT_EQ(fdarray.count, 2u);
    for (uint i = 0; i < 2; ++i) {
        ASSERT_EQ(peek_index(&start, &len, &fdarray, d, i, end), 0);
        dict_log fd, priv;
        ASSERT_EQ(cff_parse_dict(d, start, start + len, dict_log::record, &fd), 0);
        const std::vector<double> p = dict_value(fd, "Private");
        ASSERT_EQ(p.size(), 2u);
        // p is size, then offset, so the Private DICT runs from p[1] to p[1] + p[0].
        ASSERT_EQ(cff_parse_dict(d, uint(p[1]), uint(p[1] + p[0]), dict_log::record, &priv), 0);
        // The widths differ, 500 for entry 0 and 501 for entry 1, so reading the same Private
        // twice would fail.
        EXPECT_EQ(dict_value(priv, "defaultWidthX"), std::vector<double>({500.0 + i}));
    }
    // FDSelect format 3 and the charset's CIDs.
    ASSERT_EQ(parse_index(&chars, d, uint(dict_value(top, "CharStrings").at(0)), end), 0);
    ASSERT_EQ(chars.count, 4u);
    const uint fdselect = uint(dict_value(top, "FDSelect").at(0));
    const uint charset = uint(dict_value(top, "charset").at(0));
    std::uint32_t format;
    // The format byte is checked by itself, so that the lookups below are known to exercise the
    // range form.
    ASSERT_EQ(card8(&format, d, fdselect, end), 0);
    EXPECT_EQ(format, 3u);
    for (uint g = 0; g < 4; ++g) {
        std::uint32_t fd = 99, cid = 99;
        ASSERT_EQ(cff_fdselect(&fd, d, fdselect, g, end), 0) << g;
        EXPECT_EQ(fd, g < 2 ? 0u : 1u) << g;
        // In a CID-keyed font the charset gives CIDs instead of SIDs; this font numbers them like
        // its glyphs.
        ASSERT_EQ(cff_charset_sid(&cid, d, charset, g, end), 0) << g;
        EXPECT_EQ(cid, g) << g;
    }
}

class CffGlyphTest : public cs_fixture::CharstringTest {
  protected:
    // The base fixture runs whichever interpreter it is given, so run and resume execute Type 2
    // charstrings here.
    CffGlyphTest() : CharstringTest(qm_type2_interpret) {}
};

TEST_F(CffGlyphTest, TheSquareGlyphHasWidth600)
{
    const std::string dir = make_fonts();
    if (dir.empty())
        GTEST_SKIP() << "python3-fonttools is not installed";
    const bytes file = read_file(dir + "/Sq.cff");
    std::system(("rm -rf '" + dir + "'").c_str());
    test_data one;
    ASSERT_EQ(one.init(file), 0);
    font_values v;
    ASSERT_EQ(read_font(&one.d, &v), 0);
    font.FontType = 2;
    // Widths are set with 8 fraction bits, so 500 is stored as 128000. The test sets them by hand
    // to the values in the font's Private DICT.
    font.data.defaultWidthX = 500 * 256;
    font.data.nominalWidthX = 300 * 256;
    start();
    // The interpreter stops with 1 once the metrics are known, and resume then carries on to the
    // end of the glyph, which returns 0.
    ASSERT_EQ(run(v.glyph_a), 1);
    double sbw[4];
    type1_cis_get_metrics(&st, sbw);
    // A width in a Type 2 charstring is relative to nominalWidthX: 300 + 300 = 600. Without one
    // the result would be the default, 500.
    EXPECT_EQ(sbw[2], 600);
    EXPECT_EQ(resume(), 0);
    // Coordinates have 8 fraction bits too: 128000 is 500, and the last move goes to the advance
    // width, 600 * 256 = 153600.
    EXPECT_EQ(out->text(), "m 0 0\nl 128000 0\nl 128000 128000\nl 0 128000\nz\nm 153600 0\n");
}

}  // namespace

namespace {

TEST(CffEncoding, CustomFormatsAndSupplements)
{
    struct code_glyph {
        int code, glyph;
    };
    struct tcase {
        const char *what;
        bytes b;
        uint glyphs;
        int code;
        std::vector<code_glyph> coded;
    };
    // Each table sits at 1 behind a filler byte. Codes are given to glyphs from 1 on: the format 1
    // ranges (65, 1) and (97, 0) code glyphs 1 and 2 as 65 and 66, and glyph 3 as 97. The high
    // bit, 0x80, says that supplements follow, here code 200 with SID 150.
    const std::vector<tcase> cases = {
        {"format 0 codes glyphs 1 to 3",
         {0xee, 0, 3, 65, 66, 67},
         4,
         0,
         {{65, 1}, {66, 2}, {67, 3}}},
        {"codes past the glyphs are dropped", {0xee, 0, 3, 65, 66, 67}, 3, 0, {{65, 1}, {66, 2}}},
        {"format 1 ranges", {0xee, 1, 2, 65, 1, 97, 0}, 4, 0, {{65, 1}, {66, 2}, {97, 3}}},
        {"supplements", {0xee, 0x80, 1, 65, 1, 200, 0, 150}, 2, 0, {{65, 1}}},
        {"format 2", {0xee, 2, 0}, 2, qm_error_rangecheck, {}},
        {"codes cut short", {0xee, 0, 3, 65}, 4, qm_error_rangecheck, {}},
        {"a supplement cut short", {0xee, 0x80, 0, 1, 200, 0}, 1, qm_error_rangecheck, {}},
    };
    for (const tcase &t : cases) {
        test_data td;
        ASSERT_EQ(td.init(t.b), 0);
        cff_encoding_t e;
        ASSERT_EQ(cff_read_encoding(&e, &td.d, 1, t.glyphs, td.end()), t.code) << t.what;
        if (t.code < 0)
            continue;
        int coded = 0;
        // Counting the coded entries catches strays that checking the listed codes alone would
        // miss.
        for (int c = 0; c < 256; ++c)
            coded += e.glyph[c] != 0;
        EXPECT_EQ(coded, int(t.coded.size())) << t.what << ": every other code is .notdef";
        for (const code_glyph &cg : t.coded)
            EXPECT_EQ(e.glyph[cg.code], cg.glyph) << t.what << " code " << cg.code;
    }
    test_data td;
    ASSERT_EQ(td.init({0xee, 0x80, 1, 65, 1, 200, 0, 150}), 0);
    cff_encoding_t e;
    ASSERT_EQ(cff_read_encoding(&e, &td.d, 1, 2, td.end()), 0);
    // A supplement is kept as a code and a SID, not as a glyph: the call is given no charset to
    // find the glyph with. That is why 200 was not counted as coded above.
    ASSERT_EQ(e.supplement_count, 1);
    EXPECT_EQ(e.supplements[0].code, 200);
    EXPECT_EQ(e.supplements[0].sid, 150);
}

}  // namespace

namespace {

// The names a python3-fonttools table holds, one per line; none without it.
std::vector<std::string> fonttools_names(const std::string &table,
                                         const std::string &module = "fontTools.cffLib")
{
    // chr(10) avoids quoting a newline through the shell and Python. Error output is discarded, so
    // a failed import shows up as no names at all.
    const std::string cmd = "/usr/bin/python3 -c \"import sys; "
                            "sys.path.insert(0, '/usr/lib/python3/dist-packages'); "
                            "from " +
                            module + " import " + table +
                            " as e; print(*e, sep=chr(10))\" 2>/dev/null";
    std::vector<std::string> names;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return names;
    char line[256];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        names.push_back(s);
    }
    pclose(p);
    return names;
}

std::string standard_name(uint sid)
{
    qm_const_string str{};
    // No standard string is called "error", so a SID that is refused shows up as a mismatch in the
    // comparison.
    if (cff_standard_string(&str, sid) < 0)
        return "error";
    return std::string(reinterpret_cast<const char *>(str.data), str.size);
}

TEST(CffStrings, PredefinedCharsetsAgreeWithFonttools)
{
    struct tcase {
        uint offset;
        const char *table;
    };
    for (const tcase &t : {tcase{1, "cffIExpertStrings"}, tcase{2, "cffExpertSubsetStrings"}}) {
        const std::vector<std::string> want = fonttools_names(t.table);
        if (want.empty())
            GTEST_SKIP() << "python3-fonttools is not installed";
        test_data td;
        ASSERT_EQ(td.init({0}), 0);
        // The fonttools tables include .notdef, so the glyph numbers match from 0 and the size of
        // the table is the first glyph refused.
        for (uint g = 0; g < want.size(); ++g) {
            std::uint32_t sid = 0;
            ASSERT_EQ(cff_charset_sid(&sid, &td.d, t.offset, g, td.end()), 0)
                << t.table << " " << g;
            EXPECT_EQ(standard_name(sid), want[g]) << t.table << " " << g;
        }
        std::uint32_t sid;
        EXPECT_EQ(cff_charset_sid(&sid, &td.d, t.offset, uint(want.size()), td.end()),
                  qm_error_rangecheck)
            << t.table;
    }
}

TEST(CffStrings, StandardStringsAgreeWithFonttools)
{
    const std::vector<std::string> want = fonttools_names("cffStandardStrings");
    if (want.empty())
        GTEST_SKIP() << "python3-fonttools is not installed";
    // With equal sizes the loop below covers both tables completely.
    ASSERT_EQ(want.size(), size_t(CFF_STANDARD_STRINGS));
    for (uint sid = 0; sid < CFF_STANDARD_STRINGS; ++sid)
        EXPECT_EQ(standard_name(sid), want[sid]) << sid;
    qm_const_string str;
    EXPECT_EQ(cff_standard_string(&str, CFF_STANDARD_STRINGS), qm_error_rangecheck);
}

TEST(CffStrings, PredefinedEncodings)
{
    // Standard: the published StandardEncoding, code by code.
    const std::vector<std::string> std_names =
        fonttools_names("StandardEncoding", "fontTools.encodings.StandardEncoding");
    const std::vector<std::string> expert = fonttools_names("cffIExpertStrings");
    if (std_names.empty() || expert.empty())
        GTEST_SKIP() << "python3-fonttools is not installed";
    ASSERT_EQ(std_names.size(), 256u);
    for (uint c = 0; c < 256; ++c)
        EXPECT_EQ(standard_name(standard_encoding[c]), std_names[c]) << c;
    // Expert: every glyph of the Expert charset but .notdef has one code.
    std::map<std::string, int> codes;
    // Code 0 entries are .notdef and are left out; the map counts how many codes lead to each
    // name.
    for (uint c = 0; c < 256; ++c)
        if (expert_encoding[c] != 0)
            ++codes[standard_name(expert_encoding[c])];
    for (uint g = 1; g < expert.size(); ++g)
        EXPECT_EQ(codes[expert[g]], 1) << expert[g];
    // Together with the loop this rules out coded names from outside the charset, since an extra
    // name would make the map larger.
    EXPECT_EQ(codes.size(), expert.size() - 1);
    EXPECT_EQ(standard_name(expert_encoding[32]), "space");
    EXPECT_EQ(standard_name(expert_encoding[65]), "asuperior");
    EXPECT_EQ(standard_name(expert_encoding[255]), "Ydieresissmall");
    EXPECT_EQ(expert_encoding[64], 0);
}

TEST(CffStrings, CustomSidsComeFromTheStringIndex)
{
    // A String INDEX at 1 of "Sq Test" and a 201-byte string.
    bytes b = {0xee, 0, 2, 2, 0, 1, 0, 8, 0, 209};
    const std::string name = "Sq Test";
    // The two-byte offsets are 1, 8 and 209, so the strings are 8 - 1 = 7 and 209 - 8 = 201 bytes
    // long.
    b.insert(b.end(), name.begin(), name.end());
    b.insert(b.end(), 201, 'x');
    test_data td;
    ASSERT_EQ(td.init(b), 0);
    cff_index_t strings;
    ASSERT_EQ(parse_index(&strings, &td.d, 1, td.end()), 0);
    char buf[CFF_MAX_NAME];
    uint len = 0;
    // The standard strings take SIDs 0 to 390, so 391 is element 0 of the String INDEX.
    ASSERT_EQ(cff_sid_name(buf, &len, &td.d, &strings, 391, td.end()), 0);
    EXPECT_EQ(std::string(buf, len), name);
    ASSERT_EQ(cff_sid_name(buf, &len, &td.d, &strings, 34, td.end()), 0);
    EXPECT_EQ(std::string(buf, len), "A");
    // Element 1 exists, but its 201 bytes are over the limit for a name, hence limitcheck; 393
    // would be element 2, which does not exist, hence rangecheck.
    EXPECT_EQ(cff_sid_name(buf, &len, &td.d, &strings, 392, td.end()), qm_error_limitcheck);
    EXPECT_EQ(cff_sid_name(buf, &len, &td.d, &strings, 393, td.end()), qm_error_rangecheck);
}

}  // namespace
