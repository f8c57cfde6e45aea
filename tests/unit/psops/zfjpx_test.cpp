// JPXDecode through PostScript: JP2 files made from a PPM and a 16-bit PGM
// decode to their source samples; the dictionary's ColorSpace and Alpha
// choose the components; truncated data fails the read with its message.
#include "file_fixture.h"

#include <cstring>

#include "base/memory_heap.h"
#include "psi/icontext.h"
#include "stream/jpx_fixtures.h"

namespace {

template <size_t N>
std::string hex(const byte (&b)[N], size_t n = N)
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
        EXPECT_EQ(h.run_raw(source + " " + dict + " JPXDecode 1000 string readstring pop"),
                  expect_code)
            << dict;
        std::vector<ref> st = h.stack();
        if (expect_code != 0 || st.empty() || !r_has_type(&st.back(), t_string))
            return "";
        return std::string(reinterpret_cast<const char *>(st.back().value.const_bytes),
                           r_size(&st.back()));
    }
    // Blocks of the filter's collected input and decoded images alive in the heap.
    int jpx_blocks() const
    {
        auto *heap = static_cast<qm_malloc_memory_t *>(h.memory()->non_gc_memory);
        int n = 0;
        for (auto *b = heap->allocated; b; b = b->next)
            n += std::strcmp(b->cname, "JPXDecode temp buffer") == 0 ||
                 std::strcmp(b->cname, "qx_jpx_decode(image)") == 0;
        return n;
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
    EXPECT_EQ(decode(src, "<< /ColorSpace [/ICCBased << /N 3 /Alternate /DeviceGray >>] >>"),
              first);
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

// A filter given up without closefile, whether it failed, was partly read or
// never read, gives its memory outside VM back at restore and to the collector.
TEST_F(JpxOps, FilterDroppedUnclosedFreesItsBuffers)
{
    const std::string src = hex(jpx_rgb_5x3), bad = hex(jpx_rgb_5x3, sizeof jpx_rgb_5x3 / 2);
    const int before = jpx_blocks();
    for (const std::string &use : {src + " JPXDecode", src + " JPXDecode dup read pop pop"}) {
        EXPECT_EQ(run("save /sv exch def " + use + " clear sv restore"), "") << use;
        EXPECT_EQ(jpx_blocks(), before) << use;
    }
    run("save /sv exch def");
    run(bad + " JPXDecode dup read", qm_error_ioerror);
    EXPECT_EQ(run("clear sv restore"), "");
    EXPECT_EQ(jpx_blocks(), before);
    EXPECT_EQ(run("/F " + src + " JPXDecode def F read pop pop"), "");
    EXPECT_EQ(jpx_blocks(), before + 2);
    EXPECT_EQ(run("/F null def 2 .vmreclaim"), "");
    EXPECT_EQ(jpx_blocks(), before);
}

}  // namespace
