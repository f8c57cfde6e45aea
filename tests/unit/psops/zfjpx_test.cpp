// JPXDecode through PostScript: JP2 files made from a PPM and a 16-bit PGM
// decode to their source samples; the dictionary's ColorSpace and Alpha
// choose the components; truncated data fails the read with its message.
#include "file_fixture.h"

#include "stream/jpx_fixtures.h"

namespace {

template <size_t N> std::string hex(const byte (&b)[N], size_t n = N)
{
    static const char digits[] = "0123456789abcdef";
    std::string s = "<";
    for (size_t i = 0; i < n; ++i) {
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s + ">";
}

// The samples of the source images.
byte rgb(int x, int y, int c) { return byte((x * 40 + y * 7 + c * 90) % 256); }
uint gray16(int x, int y) { return uint(x * 16411 + y * 5003 + 1) % 65536; }
byte rgba(int x, int y, int c)
{
    const int v[4] = {x * 80 % 256, y * 100 % 256, 50, (x * 60 + y * 30 + 10) % 256};
    return byte(v[c]);
}

class JpxOps : public FileOps {
protected:
    void SetUp() override
    {
        FileOps::SetUp();
        h.capture_errors(&errors);
    }
    void TearDown() override
    {
        h.capture_errors(nullptr);
        FileOps::TearDown();
    }
    // Everything the filter delivers over the source with the dictionary text.
    std::string decode(const std::string &source, const std::string &dict, int expect_code = 0)
    {
        h.clear_stack();
        EXPECT_EQ(h.run_raw(source + " " + dict + " JPXDecode 1000 string readstring pop"), expect_code) << dict;
        std::vector<ref> st = h.stack();
        if (expect_code != 0 || st.empty() || !r_has_type(&st.back(), t_string))
            return "";
        return std::string(reinterpret_cast<const char *>(st.back().value.const_bytes), r_size(&st.back()));
    }
    std::string errors;
};

TEST_F(JpxOps, RgbSamplesAsTheColourSpaceAsks)
{
    std::string all, first;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            for (int c = 0; c < 3; ++c)
                all += char(rgb(x, y, c));
            first += char(rgb(x, y, 0));
        }
    const std::string src = hex(jpx_rgb_5x3);
    EXPECT_EQ(decode(src, ""), all);
    EXPECT_EQ(decode(src, "<< >>"), all);
    EXPECT_EQ(decode(src, "<< /ColorSpace /DeviceRGB >>"), all);
    EXPECT_EQ(decode(src, "<< /ColorSpace /DeviceGray >>"), first);
    EXPECT_EQ(decode(src, "<< /ColorSpace [/DeviceGray] >>"), first);
    EXPECT_EQ(decode(src, "<< /ColorSpace [/ICCBased << /N 3 >>] >>"), all);
    EXPECT_EQ(decode(src, "<< /ColorSpace [/ICCBased << /N 3 /Alternate /DeviceGray >>] >>"), first);
    EXPECT_EQ(decode(src, "<< /ColorSpace [/ICCBased << /N 1 >>] >>"), first);
    EXPECT_EQ(decode(src, "<< /ColorSpace [] >>"), all);
    EXPECT_EQ(errors, "");
    // A value of another type is warned about and left out.
    EXPECT_EQ(decode(src, "<< /ColorSpace 5 >>"), all);
    EXPECT_EQ(errors, "warning: JPX ColorSpace value is an unhandled type!\n");
}

TEST_F(JpxOps, SixteenBitGrayIsDeliveredBigEndian)
{
    std::string want;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            want += char(gray16(x, y) >> 8);
            want += char(gray16(x, y) & 255);
        }
    EXPECT_EQ(decode(hex(jpx_gray16_4x3), ""), want);
}

TEST_F(JpxOps, AlphaDeliversTheOpacityChannelAlone)
{
    std::string colour, opacity;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            for (int c = 0; c < 3; ++c)
                colour += char(rgba(x, y, c));
            opacity += char(rgba(x, y, 3));
        }
    EXPECT_EQ(decode(hex(jpx_rgba_3x2), "<< /Alpha false >>"), colour);
    EXPECT_EQ(decode(hex(jpx_rgba_3x2), "<< /Alpha true >>"), opacity);
    // An image without opacity: 255 everywhere.
    EXPECT_EQ(decode(hex(jpx_rgb_5x3), "<< /Alpha true >>"), std::string(15, '\377'));
}

TEST_F(JpxOps, DictionaryAndDataErrors)
{
    const std::string src = hex(jpx_rgb_5x3);
    decode(src, "<< /Alpha 1 >>", qm_error_typecheck);
    decode(src, "<< >> noaccess", qm_error_invalidaccess);
    decode(src, "<< /ColorSpace [/ICCBased << /N 3 >> noaccess] >>", qm_error_invalidaccess);
    errors.clear();
    decode(hex(jpx_rgb_5x3, sizeof jpx_rgb_5x3 / 2), "", qm_error_ioerror);
    EXPECT_EQ(errors, "unable to decode JPX image data.\n");
}

} // namespace
