// The FreeType server's scaling decomposition and the serialisers of the
// font API: CFF number encodings, the Subrs operand, and the Type 1 program
// written from a font record whose callbacks answer fixed values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "font/fapi.h"

namespace {

TEST(FapiScaling, SmallSizesAreRaisedAndLargeOnesHalveTheResolution)
{
    // Inputs are a size in points and a resolution; the rest is expected output. The width is in
    // 1/64 point, so 1000 points give 64000. The transform term is 16.16 and compensates in two
    // truncated steps: for 1000 points, 65536 / 1000 gives 65, then 65 * 1000 * 32 makes up for
    // five halvings that took 600 dpi to 18.
    struct Case {
        double points;
        unsigned res;
        long width;
        unsigned xres;
        long xx;
    } cases[] = {
        {5, 72, 641, 72, 32715},  // raised to 10.016 pt, compensated in the transform
        {1000, 600, 64000, 18, 1000 * 65 * 32},   // 5 halvings: factor 32
        {100, 72, 6400, 72, 100 * 655},           // only the transform: 65536 / 100 truncated
        {30000, 72, 1920000, 1, 30000 * 2 * 64},  // the resolutions stop at 1, not 0
    };
    for (const Case &c : cases) {
        fapi_ft_size z{};
        // Sizes go in as 16.16 fixed point. Both diagonal terms get the same value and the
        // off-diagonal ones 0, so height, yres and yy must equal their x counterparts and xy must
        // stay 0.
        const long v = (long)(c.points * 65536);
        fapi_ft_decompose(v, 0, 0, v, c.res, c.res, &z);
        EXPECT_EQ(z.width, c.width) << c.points;
        EXPECT_EQ(z.height, c.width) << c.points;
        EXPECT_EQ(z.xres, c.xres) << c.points;
        EXPECT_EQ(z.yres, c.xres) << c.points;
        EXPECT_EQ(z.xx, c.xx) << c.points;
        EXPECT_EQ(z.yy, c.xx) << c.points;
        EXPECT_EQ(z.xy, 0);
    }
}

// At 12 points neither the raising of small sizes nor the halving for large ones shows in the
// resolutions: 600 and 300 come back as given, each on its own axis.
TEST(FapiScaling, UnequalResolutionsAreReplacedByTheTransformedVectors)
{
    fapi_ft_size z{};
    fapi_ft_decompose(12 * 65536, 0, 0, 12 * 65536, 600, 300, &z);
    EXPECT_EQ(z.xres, 600u);
    EXPECT_EQ(z.yres, 300u);
}

// Runs an encoder into a scratch buffer and keeps just the bytes it reports as written, so a wrong
// length fails the comparison as surely as a wrong byte. An encoding must fit in 32 bytes.
std::vector<int> bytes(int (*enc)(double, std::uint8_t *), double v)
{
    std::uint8_t b[32];
    const int n = enc(v, b);
    return std::vector<int>(b, b + n);
}

TEST(FapiCff, NumberEncodings)
{
    // 0x1E introduces a real, and the nibbles after it spell the decimal text: 0, A for the point,
    // then 500000, which is six decimals. F ends the number and a second F fills the last byte.
    EXPECT_EQ(bytes(fapi_cff_encode_real, 0.5),
              (std::vector<int>{0x1E, 0x0A, 0x50, 0x00, 0x00, 0xFF}));
    // The cases cover each integer form of a CFF DICT. 100 is the single byte 139 + 100 = 0xEF.
    // 1000 leaves 892 = 3 * 256 + 124 after subtracting 108, giving 247 + 3 and 124; -1000 has the
    // same remainder with 251 + 3 as lead byte. 10000 takes prefix 0x1C and two bytes, 100000
    // prefix 0x1D and four.
    struct {
        long v;
        std::vector<int> want;
    } ints[] = {{100, {0xEF}},         {1000, {0xFA, 0x7C}},
                {-1000, {0xFE, 0x7C}}, {10000, {0x1C, 0x27, 0x10}},
                {0, {0x8B}},           {100000, {0x1D, 0x00, 0x01, 0x86, 0xA0}}};
    for (const auto &c : ints) {
        std::uint8_t b[8];
        const int n = fapi_cff_encode_int(c.v, b);
        EXPECT_EQ(std::vector<int>(b, b + n), c.want) << c.v;
    }
    // The offset counts its own operand and the one-byte operator after it, so its value depends
    // on its encoded length. 40 + 1 + 1 gives 42. From 106 the one-byte guess would give 108,
    // which no longer fits one byte, so the operand grows to two and the result is 109.
    EXPECT_EQ(fapi_cff_subrs_offset(40), 42);
    EXPECT_EQ(fapi_cff_subrs_offset(104), 106);  // still one byte: 106 <= 107
    EXPECT_EQ(fapi_cff_subrs_offset(106), 109);  // two bytes from 108 on
}

// A font record whose items are fixed: no subroutines unless asked.
int g_subrs = 0;
// Answers the 16-bit items. The subroutine count comes from g_subrs at the time of the call, so a
// test sets that global before serialising and puts it back to 0 afterwards for the tests that
// follow.
unsigned short word(FAPI_font *, fapi_item_code c, int i)
{
    switch ((int)c) {
    case FAPI_FONT_FEATURE_FontBBox:
        // Negative values travel as their 16-bit pattern, -10 as 65526, and the expected "{-10 -10
        // 900 900}" holds only if the serialiser reads them back as signed.
        return (unsigned short)(i < 2 ? -10 : 900);
    case FAPI_FONT_FEATURE_Subrs_count:
        return (unsigned short)g_subrs;
    case FAPI_FONT_FEATURE_BlueValues_count:
        return 2;
    case FAPI_FONT_FEATURE_BlueValues:
        // Blue values are given in sixteenths: -320 here must appear as -20 in the program.
        return (unsigned short)(i == 0 ? -20 * 16 : 0);
    case FAPI_FONT_FEATURE_GlobalSubrs_count:
        return 0;
    default:
        return 0;
    }
}
std::uint32_t longv(FAPI_font *, fapi_item_code c, int)
{
    // 65536 / 25 truncates to 2621 in 16.16, and 2621 / 65536 prints as 0.039993 rather than 0.04,
    // which is the text the Type 1 test looks for.
    return c == FAPI_FONT_FEATURE_BlueScale ? 65536 / 25 : 0;
}
// Ignores the item asked for; read as a six-element matrix the answers are the identity, 1 0 0 1 0
// 0.
float floatv(FAPI_font *, fapi_item_code, int i) { return i == 0 || i == 3 ? 1.0f : 0.0f; }
// Follows the length protocol of the data callbacks here: a null buffer only asks for the length,
// a short one receives a prefix, and the full length is returned in both cases. The first byte
// varies with the index, so output shows which subroutine was fetched.
unsigned short subr(FAPI_font *, int i, std::uint8_t *buf, unsigned short len)
{
    const std::uint8_t s[3] = {(std::uint8_t)(139 + i), 10, 11};
    if (buf)
        std::memcpy(buf, s, std::min<unsigned>(len, 3));
    return 3;
}

// Callbacks not set here are zeroed by the value initialisation, so a test that needs raw
// subroutines or glyphs has to add them itself.
FAPI_font record()
{
    FAPI_font ff{};
    ff.get_word = word;
    ff.get_long = longv;
    ff.get_float = floatv;
    ff.get_subr = subr;
    ff.get_gsubr = subr;
    return ff;
}

// Undoes the eexec cipher on everything after the "eexec" line, which the text must contain. The
// four lead-in bytes are kept, which is why callers see "XXXX" in front of the private dictionary.
std::string decrypt_eexec(const std::string &s)
{
    const size_t at = s.find("eexec\n");
    std::string out;
    unsigned short r = 55665;
    for (size_t i = at + 6; i < s.size(); i++) {
        const auto c = (std::uint8_t)s[i];
        out += (char)(c ^ (r >> 8));
        // The key advances on the cipher byte, not on the decrypted one, and wraps at 16 bits. The
        // unsigned constants matter: 65790 * 52845 would overflow a signed int.
        r = (unsigned short)((c + r) * 52845u + 22719u);
    }
    return out;
}

TEST(FapiType1, ProgramWithAndWithoutSubroutines)
{
    for (int n : {0, 3}) {
        g_subrs = n;
        FAPI_font ff = record();
        // The first call has no buffer and only counts; the second gets exactly that many bytes
        // and must report the same size.
        const long size = FF_serialize_type1_font(&ff, nullptr, 0);
        std::vector<std::uint8_t> buf((size_t)size);
        EXPECT_EQ(FF_serialize_type1_font(&ff, buf.data(), (int)size), size) << n;
        const std::string text(buf.begin(), buf.end());
        // rfind with position 0 can match at the start only, so this tests a prefix.
        EXPECT_EQ(text.rfind("%!PS-AdobeFont-1\n5 dict begin\n/FontType 1 def\n", 0), 0u);
        EXPECT_NE(text.find("/FontBBox {-10 -10 900 900}\n"), std::string::npos);
        const std::string priv = decrypt_eexec(text);
        EXPECT_EQ(priv.rfind("XXXXdup /Private 8 dict dup begin\n", 0), 0u);
        EXPECT_NE(priv.find("/lenIV -1 def\n"), std::string::npos);
        EXPECT_NE(priv.find("/BlueValues [-20 0] def\n"), std::string::npos);
        EXPECT_NE(priv.find("/BlueScale 0.039993 def\n"), std::string::npos);
        if (n == 0) {
            EXPECT_EQ(priv.find("/Subrs"), std::string::npos);
            EXPECT_EQ(priv.substr(priv.size() - 15), "/StdVW [0] def\n");
        } else {
            // With lenIV -1 the subroutine bytes stand unencrypted in the private part: 0x8b is
            // 139 + 0, followed by 10 and 11 as subr() returned them.
            EXPECT_NE(priv.find("/Subrs 3 array\ndup 0 3 RD \x8b\x0a\x0b NP\n"), std::string::npos);
            EXPECT_EQ(priv.substr(priv.size() - 3), "ND\n");
        }
    }
    g_subrs = 0;
}

// The complete variant: the font's lenIV, its raw subroutines and the
// glyph programs by name; an entry without a name is skipped.
unsigned short raw_subr(FAPI_font *, int i, std::uint8_t *buf, unsigned short len)
{
    // These bytes differ from those of subr(), so the output tells which of the two callbacks a
    // serialiser used.
    const std::uint8_t s[4] = {0xA0, 0xA1, 0xA2, (std::uint8_t)(0xB0 + i)};
    if (buf)
        std::memcpy(buf, s, std::min<unsigned>(len, 4));
    return 4;
}
unsigned short glyph_name(FAPI_font *, int i, std::uint8_t *buf, unsigned short len)
{
    // Valid indices are 0 to 2, matching the CharStrings count of 3 in complete_word(). The empty
    // name has length 0 and marks the entry to be skipped.
    static const char *names[] = {"A", "", "bullet"};
    const unsigned short n = (unsigned short)std::strlen(names[i]);
    if (buf)
        std::memcpy(buf, names[i], std::min<unsigned>(len, n));
    return n;
}
unsigned short glyph(FAPI_font *, int i, std::uint8_t *buf, unsigned short len)
{
    const std::uint8_t s[5] = {(std::uint8_t)(0xC0 + i), 1, 2, 3, 4};
    if (buf)
        std::memcpy(buf, s, std::min<unsigned>(len, 5));
    return 5;
}
// Overrides two items and passes the rest to word(), so g_subrs still decides the number of
// subroutines.
unsigned short complete_word(FAPI_font *ff, fapi_item_code c, int i)
{
    if (c == FAPI_FONT_FEATURE_lenIV)
        return 4;
    if (c == FAPI_FONT_FEATURE_CharStrings_count)
        return 3;
    return word(ff, c, i);
}

TEST(FapiType1, CompleteProgramCarriesLenIVSubroutinesAndGlyphs)
{
    g_subrs = 2;
    FAPI_font ff = record();
    ff.get_word = complete_word;
    ff.get_raw_subr = raw_subr;
    ff.get_charstring_name = glyph_name;
    ff.get_charstring = glyph;
    const long size = FF_serialize_type1_font_complete(&ff, nullptr, 0);
    std::vector<std::uint8_t> buf((size_t)size);
    ASSERT_EQ(FF_serialize_type1_font_complete(&ff, buf.data(), (int)size), size);
    const std::string priv = decrypt_eexec(std::string(buf.begin(), buf.end()));
    EXPECT_NE(priv.find("/lenIV 4 def\n"), std::string::npos);
    EXPECT_NE(
        priv.find(
            "/Subrs 2 array\ndup 0 4 RD \xa0\xa1\xa2\xb0 NP\ndup 1 4 RD \xa0\xa1\xa2\xb1 NP\nND\n"),
        std::string::npos);
    // The dictionary is sized for all 3 entries although two are written. The skipped entry does
    // not shift the others: "bullet" keeps index 2, hence its first byte 0xC0 + 2.
    const std::string glyphs =
        "2 index /CharStrings 3 dict dup begin\n/A 5 RD \xc0\x01\x02\x03\x04 ND\n"
        "/bullet 5 RD \xc2\x01\x02\x03\x04 ND\n end";
    ASSERT_GE(priv.size(), glyphs.size());
    EXPECT_EQ(priv.substr(priv.size() - glyphs.size()), glyphs);
    // A buffer one byte short stores a prefix and still counts the whole.
    std::vector<std::uint8_t> small((size_t)size - 1);
    EXPECT_EQ(FF_serialize_type1_font_complete(&ff, small.data(), (int)small.size()), size);
    // The server's variant is unchanged: lenIV -1, decrypted subroutines, no glyphs.
    const long plain = FF_serialize_type1_font(&ff, nullptr, 0);
    std::vector<std::uint8_t> pbuf((size_t)plain);
    FF_serialize_type1_font(&ff, pbuf.data(), (int)plain);
    const std::string ppriv = decrypt_eexec(std::string(pbuf.begin(), pbuf.end()));
    EXPECT_NE(ppriv.find("/lenIV -1 def\n"), std::string::npos);
    EXPECT_EQ(ppriv.find("/CharStrings"), std::string::npos);
    EXPECT_NE(ppriv.find("dup 1 3 RD \x8c\x0a\x0b NP\n"), std::string::npos);
    g_subrs = 0;
}

TEST(FapiCff, CountingAndWritingAgree)
{
    for (int n : {0, 2}) {
        g_subrs = n;
        FAPI_font ff = record();
        const long size = FF_serialize_type2_font(&ff, nullptr, 0);
        std::vector<std::uint8_t> buf((size_t)size);
        EXPECT_EQ(FF_serialize_type2_font(&ff, buf.data(), (int)size), size);
        // The CFF header: major version 1, minor 0, a header size of 4 and an offset size of 1.
        EXPECT_EQ(std::vector<int>(buf.begin(), buf.begin() + 4), (std::vector<int>{1, 0, 4, 1}));
    }
    g_subrs = 0;
}

}  // namespace

namespace {

// Reads n bytes, at most 4, as a big-endian number; the caller keeps at + n inside the vector.
std::uint32_t be(const std::vector<std::uint8_t> &b, size_t at, int n)
{
    std::uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | b[at + i];
    return v;
}

// An sfnt of the given tags, table i holding i + 1 bytes of value i.
std::vector<std::uint8_t> make_sfnt(const std::vector<std::string> &tags)
{
    std::vector<std::uint8_t> b = {0, 1, 0, 0, 0, (std::uint8_t)tags.size(), 0, 0, 0, 0, 0, 0};
    size_t data = 12 + 16 * tags.size();
    std::vector<std::uint8_t> body;
    for (size_t i = 0; i < tags.size(); i++) {
        b.insert(b.end(), tags[i].begin(), tags[i].end());
        // Checksum, offset and length. The checksum is made up from the index rather than summed,
        // so finding it in the output proves it was carried over. The offset is taken before the
        // table's bytes are appended.
        const std::uint32_t vals[3] = {0x11111111u * (std::uint32_t)i,
                                       (std::uint32_t)(data + body.size()), (std::uint32_t)(i + 1)};
        for (std::uint32_t v : vals)
            for (int k = 3; k >= 0; k--)
                b.push_back((std::uint8_t)(v >> (8 * k)));
        for (size_t k = 0; k <= i; k++)
            body.push_back((std::uint8_t)i);
        // Tables start on 4-byte boundaries, but the directory length stays at i + 1 without the
        // padding.
        while (body.size() % 4)
            body.push_back(0);
    }
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

struct Copy {
    long size;
    std::vector<std::uint8_t> out;
};

// Sizes the copy without a writer, then writes it and checks that both passes agree. The source
// holds only pointers into the pieces, which therefore have to outlive both calls.
Copy copy_of(const std::vector<std::vector<std::uint8_t>> &pieces)
{
    std::vector<const std::uint8_t *> data;
    std::vector<unsigned> len;
    for (const auto &p : pieces)
        data.push_back(p.data()), len.push_back((unsigned)p.size());
    const fapi_sfnts src{data.data(), len.data(), (int)data.size()};
    Copy c{fapi_sfnts_copy(&src, nullptr), {}};
    // Keeps at least one byte allocated, so the writer gets a real buffer even when the size is 0.
    c.out.resize((size_t)std::max(c.size, 1L));
    sfnts_writer w{c.out.data(), c.out.data(), c.size};
    EXPECT_EQ(fapi_sfnts_copy(&src, &w), c.size);
    return c;
}

TEST(FapiSfnts, CopyLeavesOutGlyphLocationAndCmapTables)
{
    const std::vector<std::string> tags = {"OS/2", "cmap", "cvt ", "fpgm", "glyf",
                                           "head", "hhea", "hmtx", "loca", "maxp"};
    const auto font = make_sfnt(tags);
    // Whole, and split into pieces of odd length whose last byte is padding
    // that the reader skips.
    std::vector<std::vector<std::uint8_t>> split;
    // Six bytes divide neither the 12-byte header plus its 16-byte entries nor the tables evenly,
    // so directory entries and table data straddle pieces. Each piece ends up odd, 7 bytes or 5
    // for the last, and an 0xEE in the result would betray a padding byte that was not dropped.
    for (size_t at = 0; at < font.size(); at += 6) {
        std::vector<std::uint8_t> p(font.begin() + (long)at,
                                    font.begin() + (long)std::min(at + 6, font.size()));
        p.push_back(0xEE);
        split.push_back(p);
    }
    for (const Copy &c : {copy_of({font}), copy_of(split)}) {
        ASSERT_GT(c.size, 0);
        // Ten tables less three leave 7. The largest power of two within 7 is 4, so the search
        // range is 16 * 4 = 64, the selector 2 and the range shift 16 * 7 - 64 = 48.
        EXPECT_EQ(be(c.out, 4, 2), 7u);
        EXPECT_EQ(be(c.out, 6, 2), 64u);
        EXPECT_EQ(be(c.out, 8, 2), 2u);
        EXPECT_EQ(be(c.out, 10, 2), 48u);
        EXPECT_EQ(be(c.out, 12 + 8, 4), 124u);  // the first table's offset
        EXPECT_EQ(std::string(c.out.begin() + 12, c.out.begin() + 16), "OS/2");
        EXPECT_EQ(std::string(c.out.begin() + 28, c.out.begin() + 32), "cvt ");
        EXPECT_EQ(be(c.out, 28 + 4, 4), 0x22222222u);  // checksum copied
        EXPECT_EQ(c.out[124], 0);                      // OS/2: one byte 0, padded
        EXPECT_EQ(c.out[128], 2);                      // cvt : three bytes 2
    }
}

TEST(FapiSfnts, DejaVuSansCopiesAllButItsGlyphLocationAndCmapTables)
{
    std::FILE *f = std::fopen("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "rb");
    ASSERT_NE(f, nullptr);
    std::vector<std::uint8_t> font;
    // An int, so that a 0xFF byte in the font is not mistaken for EOF.
    int ch;
    while ((ch = std::fgetc(f)) != EOF)
        font.push_back((std::uint8_t)ch);
    std::fclose(f);
    const unsigned total = be(font, 4, 2);
    unsigned skipped = 0;
    for (unsigned i = 0; i < total; i++) {
        const std::string tag(font.begin() + 12 + 16 * i, font.begin() + 16 + 16 * i);
        skipped += tag == "glyf" || tag == "loca" || tag == "cmap";
    }
    ASSERT_EQ(skipped, 3u);
    const unsigned n = total - 3;
    unsigned power = 1, log2 = 0;
    // Finds the largest power of two not above n and its exponent, from which the expected search
    // fields follow.
    while (power * 2 <= n)
        power *= 2, log2++;
    const Copy c = copy_of({font});
    EXPECT_EQ(be(c.out, 4, 2), n);
    EXPECT_EQ(be(c.out, 6, 2), 16 * power);
    EXPECT_EQ(be(c.out, 8, 2), log2);
    EXPECT_EQ(be(c.out, 10, 2), 16 * n - 16 * power);
    // Byte 20 is the offset field of the first entry; table data must begin right after the
    // shortened directory.
    EXPECT_EQ(be(c.out, 20, 4), 12 + 16 * n);
}

TEST(FapiSfnts, TruncatedDataAndShortBuffersCopyNothing)
{
    auto font = make_sfnt({"head", "hhea"});
    // Two entries need 12 + 32 = 44 bytes, so the cut falls inside the second one.
    font.resize(30);  // the directory is cut
    std::vector<const std::uint8_t *> data = {font.data()};
    std::vector<unsigned> len = {(unsigned)font.size()};
    const fapi_sfnts src{data.data(), len.data(), 1};
    EXPECT_EQ(fapi_sfnts_copy(&src, nullptr), 0);
    const auto whole = make_sfnt({"head", "hhea"});
    data = {whole.data()};
    len = {(unsigned)whole.size()};
    const long size = fapi_sfnts_copy(&src, nullptr);
    ASSERT_GT(size, 0);
    // One byte short makes the copy return 0, unlike the Type 1 serialiser, which still reports
    // the full size.
    std::vector<std::uint8_t> small((size_t)size - 1);
    sfnts_writer w{small.data(), small.data(), size - 1};
    EXPECT_EQ(fapi_sfnts_copy(&src, &w), 0);
}

}  // namespace

namespace {

// Overwrites four existing bytes in big-endian order; the vector is not extended.
void put_be32(std::vector<std::uint8_t> *b, size_t at, std::uint32_t v)
{
    for (int k = 0; k < 4; k++)
        (*b)[at + (size_t)k] = (std::uint8_t)(v >> (8 * (3 - k)));
}

// A directory entry whose table reaches past the data makes the size query
// give 0 (nothing to copy), not the size the directory claims; a glyph table
// claiming as much is not copied, so it does not matter.
TEST(FapiSfnts, TablesPastTheDataGiveNoSize)
{
    struct Case {
        const char *what;
        size_t entry;         // directory entry changed (0 head, 1 glyf, 2 hhea)
        size_t field;         // 8 offset, 12 length
        std::uint32_t value;  // with to_end: added to what is left after the table's offset
        bool to_end, copies;
    };
    const Case cases[] = {
        {"a length of 2 GB", 0, 12, 0x7b7b7c94u, false, false},
        {"a length one byte past the end", 2, 12, 1, true, false},
        {"a length reaching the end exactly", 2, 12, 0, true, true},
        {"an offset past the end", 2, 8, 100000u, false, false},
        {"offset plus length wrapping 32 bits", 0, 8, 0xfffffff0u, false, false},
        {"a glyph table of 2 GB", 1, 12, 0x7b7b7c94u, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto font = make_sfnt({"head", "glyf", "hhea"});
        const size_t at = 12 + 16 * c.entry + c.field;
        std::uint32_t value = c.value;
        // The font is 72 bytes with hhea at offset 68, so 4 bytes are left: a length of 4 still
        // fits and 5 does not.
        if (c.to_end)
            value += (std::uint32_t)(font.size() - be(font, 12 + 16 * c.entry + 8, 4));
        put_be32(&font, at, value);
        std::vector<const std::uint8_t *> data = {font.data()};
        std::vector<unsigned> len = {(unsigned)font.size()};
        const fapi_sfnts src{data.data(), len.data(), 1};
        const long size = fapi_sfnts_copy(&src, nullptr);
        if (c.copies) {
            EXPECT_GT(size, 0);
            // The whole input is only 72 bytes, so the bound shows that the glyph table's claimed
            // length was not counted.
            EXPECT_LT(size, 200);
        } else {
            EXPECT_EQ(size, 0);
        }
    }
}

}  // namespace
