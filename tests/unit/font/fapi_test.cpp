// The FreeType server's scaling decomposition and the serialisers of the
// font API: CFF number encodings, the Subrs operand, and the Type 1 program
// written from a font record whose callbacks answer fixed values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "font/fapi.h"

namespace {

TEST(FapiScaling, SmallSizesAreRaisedAndLargeOnesHalveTheResolution)
{
    struct Case {
        double points;
        unsigned res;
        long width;
        unsigned xres;
        long xx;
    } cases[] = {
        {5, 72, 641, 72, 32715},              // raised to 10.016 pt, compensated in the transform
        {1000, 600, 64000, 18, 1000 * 65 * 32},  // 5 halvings: factor 32
        {100, 72, 6400, 72, 100 * 655},       // only the transform: 65536 / 100 truncated
    };
    for (const Case &c : cases) {
        fapi_ft_size z{};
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

TEST(FapiScaling, UnequalResolutionsAreReplacedByTheTransformedVectors)
{
    fapi_ft_size z{};
    fapi_ft_decompose(12 * 65536, 0, 0, 12 * 65536, 600, 300, &z);
    EXPECT_EQ(z.xres, 600u);
    EXPECT_EQ(z.yres, 300u);
}

std::vector<int> bytes(int (*enc)(double, std::uint8_t *), double v)
{
    std::uint8_t b[32];
    const int n = enc(v, b);
    return std::vector<int>(b, b + n);
}

TEST(FapiCff, NumberEncodings)
{
    EXPECT_EQ(bytes(fapi_cff_encode_real, 0.5), (std::vector<int>{0x1E, 0x0A, 0x50, 0x00, 0x00, 0xFF}));
    struct {
        long v;
        std::vector<int> want;
    } ints[] = {{100, {0xEF}}, {1000, {0xFA, 0x7C}}, {-1000, {0xFE, 0x7C}}, {10000, {0x1C, 0x27, 0x10}},
                {0, {0x8B}}, {100000, {0x1D, 0x00, 0x01, 0x86, 0xA0}}};
    for (const auto &c : ints) {
        std::uint8_t b[8];
        const int n = fapi_cff_encode_int(c.v, b);
        EXPECT_EQ(std::vector<int>(b, b + n), c.want) << c.v;
    }
    EXPECT_EQ(fapi_cff_subrs_offset(40), 42);
    EXPECT_EQ(fapi_cff_subrs_offset(104), 106);   // still one byte: 106 <= 107
    EXPECT_EQ(fapi_cff_subrs_offset(106), 109);   // two bytes from 108 on
}

// A font record whose items are fixed: no subroutines unless asked.
int g_subrs = 0;
unsigned short word(FAPI_font *, fapi_item_code c, int i)
{
    switch ((int)c) {
    case FAPI_FONT_FEATURE_FontBBox:
        return (unsigned short)(i < 2 ? -10 : 900);
    case FAPI_FONT_FEATURE_Subrs_count:
        return (unsigned short)g_subrs;
    case FAPI_FONT_FEATURE_BlueValues_count:
        return 2;
    case FAPI_FONT_FEATURE_BlueValues:
        return (unsigned short)(i == 0 ? -20 * 16 : 0);
    case FAPI_FONT_FEATURE_GlobalSubrs_count:
        return 0;
    default:
        return 0;
    }
}
std::uint32_t longv(FAPI_font *, fapi_item_code c, int) { return c == FAPI_FONT_FEATURE_BlueScale ? 65536 / 25 : 0; }
float floatv(FAPI_font *, fapi_item_code, int i) { return i == 0 || i == 3 ? 1.0f : 0.0f; }
unsigned short subr(FAPI_font *, int i, std::uint8_t *buf, unsigned short len)
{
    const std::uint8_t s[3] = {(std::uint8_t)(139 + i), 10, 11};
    if (buf)
        std::memcpy(buf, s, std::min<unsigned>(len, 3));
    return 3;
}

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

std::string decrypt_eexec(const std::string &s)
{
    const size_t at = s.find("eexec\n");
    std::string out;
    unsigned short r = 55665;
    for (size_t i = at + 6; i < s.size(); i++) {
        const auto c = (std::uint8_t)s[i];
        out += (char)(c ^ (r >> 8));
        r = (unsigned short)((c + r) * 52845u + 22719u);
    }
    return out;
}

TEST(FapiType1, ProgramWithAndWithoutSubroutines)
{
    for (int n : {0, 3}) {
        g_subrs = n;
        FAPI_font ff = record();
        const long size = FF_serialize_type1_font(&ff, nullptr, 0);
        std::vector<std::uint8_t> buf((size_t)size);
        EXPECT_EQ(FF_serialize_type1_font(&ff, buf.data(), (int)size), size) << n;
        const std::string text(buf.begin(), buf.end());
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
            EXPECT_NE(priv.find("/Subrs 3 array\ndup 0 3 RD \x8b\x0a\x0b NP\n"), std::string::npos);
            EXPECT_EQ(priv.substr(priv.size() - 3), "ND\n");
        }
    }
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
        EXPECT_EQ(std::vector<int>(buf.begin(), buf.begin() + 4), (std::vector<int>{1, 0, 4, 1}));
    }
    g_subrs = 0;
}

}  // namespace
