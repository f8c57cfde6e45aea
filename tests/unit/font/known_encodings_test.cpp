// The known encodings and the packed glyph-name table: lookups, the table's
// structure and, where python3-fonttools is installed, its standard tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "font/known_encodings.h"

namespace {

// Builds the string from pointer and size, because the names lie packed together in one character
// table with no terminator between them.
std::string name_of(qm_glyph g)
{
    qm_const_string s;
    qm_c_glyph_name(g, &s);
    return std::string(reinterpret_cast<const char *>(s.data), s.size);
}

// The code a binary search of the encoding's reverse table meets first for
// the glyph (the glyph values are 0x7FFF0000 + the packed values).
qm_char search_met(qm_glyph g, int index)
{
    const std::uint16_t *rev = qm_c_known_encodings_reverse[index];
    // The range is half open, [lo, hi). A name held at several codes forms a run of equal values,
    // and the search returns whichever of them a midpoint hits first, not the first or last of the
    // run. The answer therefore depends on the length of the whole table: adding or removing an
    // unrelated entry can change it.
    uint lo = 0, hi = qm_c_known_encoding_reverse_lengths[index];
    while (lo < hi) {
        const uint mid = (lo + hi) / 2;
        // rev holds codes, so the value to compare comes from the encoding itself, lifted into the
        // range of glyph values.
        const qm_glyph v = (qm_glyph)(0x7FFF0000u + qm_c_known_encodings[index][rev[mid]]);
        if (g < v)
            hi = mid;
        else if (g == v)
            return rev[mid];
        else
            lo = mid + 1;
    }
    return qm_no_char;
}

// The reverse of name_of(): looks a name up in the packed table and gives qm_no_glyph when it is
// not there.
qm_glyph named(const char *n)
{
    return qm_c_name_glyph(reinterpret_cast<const byte *>(n), uint(std::strlen(n)));
}

TEST(KnownEncodings, EncodeAndDecode)
{
    const qm_glyph a = qm_c_known_encode(65, qm_known_encoding_Standard);
    EXPECT_EQ(name_of(a), "A");
    EXPECT_EQ(qm_c_decode(a, qm_known_encoding_Standard), 65u);
    // Code 256 is valid for the Macintosh glyph order, which has 258 entries, but is one past the
    // end of a 256-entry encoding. An encoding index of -1 or of the count itself is refused in
    // the same way.
    EXPECT_NE(qm_c_known_encode(256, qm_known_encoding_MacGlyph), qm_no_glyph);
    EXPECT_EQ(qm_c_known_encode(256, qm_known_encoding_Standard), qm_no_glyph);
    EXPECT_EQ(qm_c_known_encode(0, -1), qm_no_glyph);
    EXPECT_EQ(qm_c_known_encode(0, qm_c_known_encoding_count), qm_no_glyph);
    // .notdef has no single code worth returning, so decoding it reports no character even though
    // it does have a glyph.
    EXPECT_EQ(qm_c_decode(named(".notdef"), qm_known_encoding_Standard), qm_no_char);
    EXPECT_EQ(name_of(qm_c_known_encode(250, qm_known_encoding_MacGlyph)), "Idotaccent");
    EXPECT_EQ(name_of(qm_c_known_encode(2, qm_known_encoding_MacGlyph)), "CR");
}

TEST(KnownEncodings, NamesAtSeveralCodesDecodeToTheCodeTheSearchMeets)
{
    struct Case {
        int index;
        const char *name;
        std::vector<qm_char> codes;  // every code of the name
        qm_char met;                 // the one the binary search meets first
    } cases[] = {
        {qm_known_encoding_ISOLatin1, "space", {32, 160}, 32},
        {qm_known_encoding_ISOLatin1, "acute", {146, 180}, 146},
        {qm_known_encoding_ISOLatin1, "macron", {149, 175}, 149},
        {qm_known_encoding_ISOLatin1, "dieresis", {152, 168}, 168},
        {qm_known_encoding_ISOLatin1, "cedilla", {155, 184}, 155},
        {qm_known_encoding_WinAnsi, "space", {32, 160}, 32},
        {qm_known_encoding_WinAnsi, "hyphen", {45, 173}, 45},
        {qm_known_encoding_WinAnsi, "bullet", {127, 129, 141, 143, 144, 149, 157}, 127},
        {qm_known_encoding_MacRoman, "space", {32, 202}, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qm_glyph g = named(c.name);
        ASSERT_NE(g, qm_no_glyph);
        // Codes are visited in ascending order, so the collected list can be compared directly
        // with the expected one.
        std::vector<qm_char> at;
        for (qm_char code = 0; code < qm_c_known_encoding_lengths[c.index]; ++code)
            if (qm_c_known_encode(code, c.index) == g)
                at.push_back(code);
        EXPECT_EQ(at, c.codes);
        const qm_char d = qm_c_decode(g, c.index);
        // Two checks tell two failures apart: a code outside the list is a wrong decode, while a
        // listed code other than met means that the search now lands elsewhere in the run.
        EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), d), c.codes.end()) << d;
        EXPECT_EQ(d, c.met);
    }
}

TEST(KnownEncodings, NameLookups)
{
    EXPECT_EQ(qm_c_name_glyph(reinterpret_cast<const byte *>(""), 0), qm_no_glyph);
    EXPECT_EQ(named("abcdefghijklmnopqrst"), qm_no_glyph) << "20 characters";
    EXPECT_EQ(named("notaglyphname"), qm_no_glyph);
    const qm_glyph g = named("Ydieresissmall");
    ASSERT_NE(g, qm_no_glyph);
    EXPECT_EQ(name_of(g), "Ydieresissmall");
    qm_const_string s;
    qm_c_glyph_name(g, &s);
    EXPECT_TRUE(qm_is_c_glyph_name(s.data));
    // "A" is a known name, but the test goes by address: only a pointer into the packed table
    // counts.
    const char elsewhere[] = "A";
    EXPECT_FALSE(qm_is_c_glyph_name(elsewhere));
}

TEST(KnownEncodings, TableStructure)
{
    // A group of length len runs from offsets[len] to offsets[len + 1], so the longest group needs
    // one more offset as its end, and that must be the total.
    EXPECT_EQ(qm_c_known_encoding_offsets[qm_c_known_encoding_max_length + 1],
              qm_c_known_encoding_total_chars);
    EXPECT_EQ(std::strlen(qm_c_known_encoding_chars), qm_c_known_encoding_total_chars);
    // Each group holds whole names of its length, in byte order, each once.
    for (int len = 1; len <= qm_c_known_encoding_max_length; ++len) {
        const uint start = qm_c_known_encoding_offsets[len];
        const uint end = qm_c_known_encoding_offsets[len + 1];
        ASSERT_EQ((end - start) % uint(len), 0u) << len;
        // Strictly ascending neighbours prove order and uniqueness together, both of which a
        // search within the group relies on.
        for (uint p = start; p + len < end; p += uint(len))
            EXPECT_LT(std::memcmp(qm_c_known_encoding_chars + p,
                                  qm_c_known_encoding_chars + p + len, len),
                      0)
                << "length " << len << " at " << p;
        for (uint p = start; p < end; p += uint(len)) {
            const qm_glyph g = qm_c_name_glyph(
                reinterpret_cast<const byte *>(qm_c_known_encoding_chars) + p, uint(len));
            ASSERT_NE(g, qm_no_glyph);
            // Above its low five bits a glyph value holds the character offset within the group,
            // not the name's ordinal. The second name of length 3 starts 3 characters in, so the
            // shift gives 3.
            EXPECT_EQ(qm_c_known_encoding_offsets[len] + ((g - qm_c_min_known_glyph) >> 5), p);
        }
    }
    const std::vector<uint> lengths = {256, 256, 256, 256, 256, 256, 256, 258, 229, 86, 379};
    // The reverse tables leave out .notdef, so they are no longer than the encodings: 258 codes
    // become 257, while the one with 86 keeps them all.
    const std::vector<uint> reverse = {149, 205, 189, 188, 224, 208, 165, 257, 228, 86, 378};
    for (int i = 0; i < qm_c_known_encoding_count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(qm_c_known_encoding_lengths[i], lengths[size_t(i)]);
        EXPECT_EQ(qm_c_known_encoding_reverse_lengths[i], reverse[size_t(i)]);
        // Every entry but .notdef decodes to a code holding the same name:
        // the code a binary search of the reverse table meets first.
        const qm_glyph notdef = named(".notdef");
        for (qm_char c = 0; c < qm_c_known_encoding_lengths[i]; ++c) {
            const qm_glyph g = qm_c_known_encode(c, i);
            if (g == notdef)
                continue;
            // With repeated names d need not equal c. What must hold is that d encodes back to the
            // same glyph and is the code the search finds.
            const qm_char d = qm_c_decode(g, i);
            ASSERT_NE(d, qm_no_char) << c;
            EXPECT_EQ(qm_c_known_encode(d, i), g);
            EXPECT_EQ(d, search_met(g, i)) << c;
        }
        // The reverse table runs by packed value, the higher code first within a name.
        const std::uint16_t *rev = qm_c_known_encodings_reverse[i];
        for (uint k = 1; k < qm_c_known_encoding_reverse_lengths[i]; ++k) {
            const uint a = qm_c_known_encodings[i][rev[k - 1]], b = qm_c_known_encodings[i][rev[k]];
            // For a name at 32 and 160, the entry for 160 comes directly before the one for 32.
            EXPECT_TRUE(a < b || (a == b && rev[k - 1] > rev[k])) << k;
        }
    }
}

// The glyph names python3-fonttools gives for a table, one per line.
std::vector<std::string> fonttools_names(const char *expr)
{
    std::string cmd =
        "/usr/bin/python3 -c \"import sys; sys.path.insert(0, '/usr/lib/python3/dist-packages'); ";
    cmd += expr;
    // Error output is discarded, so a missing Python or a failed import shows up as an empty list.
    cmd += "\" 2>/dev/null";
    std::vector<std::string> names;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return names;
    char line[256];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        // The newline has to go before the comparison with names from the table, which have none.
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        names.push_back(s);
    }
    pclose(p);
    return names;
}

TEST(KnownEncodings, AgreeWithFonttools)
{
    struct Case {
        const char *name;
        int index;
        const char *expr;
    } cases[] = {
        {"StandardEncoding", qm_known_encoding_Standard,
         "from fontTools.encodings.StandardEncoding import StandardEncoding as e; print(*e, "
         "sep=chr(10))"},
        {"Macintosh glyph order", qm_known_encoding_MacGlyph,
         "from fontTools.ttLib.standardGlyphOrder import standardGlyphOrder as e; print(*e, "
         "sep=chr(10))"},
        {"CFF standard strings", qm_known_encoding_CFFStandardStrings,
         "from fontTools.cffLib import cffStandardStrings as e; print(*e[:379], sep=chr(10))"},
        {"CFF charset 0", qm_known_encoding_CFFCharset0,
         "from fontTools.cffLib import cffISOAdobeStrings as e; "
         "print(*([e[0]] + sorted(e[1:], key=lambda s: s.encode())), sep=chr(10))"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // GTEST_SKIP leaves the whole test, so one empty result also ends the cases after it.
        std::vector<std::string> want = fonttools_names(c.expr);
        if (want.empty())
            GTEST_SKIP() << "python3-fonttools is not installed";
        // The sizes must agree before the loop, which uses every position of the list as a code.
        ASSERT_EQ(want.size(), qm_c_known_encoding_lengths[c.index]);
        for (size_t code = 0; code < want.size(); ++code) {
            std::string w = want[code];
            // The third Macintosh glyph is named CR here.
            if (c.index == qm_known_encoding_MacGlyph && code == 2)
                w = "CR";
            EXPECT_EQ(name_of(qm_c_known_encode(qm_char(code), c.index)), w) << code;
        }
    }
}

}  // namespace
