// The PCL XL stream writer: tagged values and their encodings, reals rounded
// toward zero, the job prelude, media selection and the trailer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "printers/pclxl/pclxl_write.h"
#include "stream/stream.h"

namespace {

using Bytes = std::vector<byte>;

// What f writes to a string stream.
Bytes written(const std::function<void(stream *)> &f)
{
    // One static buffer serves each call, so the bytes are copied into a vector before returning.
    // A nested call to written() would overwrite the outer one's output, and what f writes has to
    // fit in 4096 bytes.
    static byte buf[4096];
    stream s;
    s_init(&s, nullptr);
    swrite_string(&s, buf, sizeof buf);
    f(&s);
    // stell() gives the number of bytes put so far, which cuts off whatever an earlier, longer
    // call left further on in buf.
    return Bytes(buf, buf + stell(&s));
}

Bytes hex(const char *text)
{
    Bytes b;
    unsigned v;
    int n;
    // The leading blank in the format skips separators, %2x takes at most two digits, and %n
    // stores the characters used without adding to the return value, so success is 1. For "C0 FF"
    // the first round reads 0xC0 with n = 2, the second reads 0xFF with n = 3, and the end of the
    // text returns EOF.
    while (std::sscanf(text, " %2x%n", &v, &n) == 1) {
        b.push_back((byte)v);
        text += n;
    }
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes &p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

Bytes text(const std::string &t) { return Bytes(t.begin(), t.end()); }

// One component gives a black-and-white device; another count gives 24-bit RGB, which the header
// test uses to get the colour mode. The procedure table is static so that its address outlives the
// call, since the device itself is returned by value.
qx_device device(int width, int height, float xdpi, float ydpi, int components = 1)
{
    static const qx_device_procs procs{};
    return qx_device_std_body(sizeof(qx_device), &procs, "testdev", width, height, xdpi, ydpi,
                              components == 1 ? qx_dci_black_and_white()
                                              : qx_dci_rgb(24, 255, 256));
}

TEST(PxWriter, TaggedValues)
{
    // Multi-byte values are low byte first except in px_put_us_be. 40000 is 0x9C40, hence 40 9C.
    // For -40000 the low 16 bits are 0x63C0, and the sign bit is forced on to give 0xE3C0. The box
    // -128, 0, 256, 0x1ff is in 1/256 pixel: -0.5 floors to -1 and 511/256 floors to 1. The
    // nearest single to 0.1 ends in CD, so CC shows truncation. The wide string's count of 2 is in
    // characters, with four bytes behind it.
    struct Case {
        const char *what;
        std::function<void(stream *)> put;
        const char *bytes;
    } cases[] = {
        {"u 255", [](stream *s) { px_put_u(s, 255); }, "C0 FF"},
        {"u 256", [](stream *s) { px_put_u(s, 256); }, "C1 00 01"},
        {"data length 255", [](stream *s) { px_put_data_length(s, 255); }, "FB FF"},
        {"data length 256", [](stream *s) { px_put_data_length(s, 256); }, "FA 00 01 00 00"},
        {"s -1", [](stream *s) { px_put_s(s, -1); }, "FF FF"},
        {"s 40000", [](stream *s) { px_put_s(s, 40000); }, "40 9C"},
        {"s -40000 stays negative", [](stream *s) { px_put_s(s, -40000); }, "C0 E3"},
        {"sint16 -2", [](stream *s) { px_put_sint16(s, -2); }, "C3 FE FF"},
        {"l", [](stream *s) { px_put_l(s, 0x12345678); }, "78 56 34 12"},
        {"us big-endian", [](stream *s) { px_put_us_be(s, 0x1234); }, "12 34"},
        {"usq_fixed floors -0.5 px", [](stream *s) { px_put_usq_fixed(s, -128, 0, 256, 0x1ff); },
         "E1 FF FF 00 00 01 00 01 00"},
        {"usp", [](stream *s) { px_put_usp(s, 300, 600); }, "D1 2C 01 58 02"},
        {"sint16_xy", [](stream *s) { px_put_sint16_xy(s, -1, 2); }, "D3 FF FF 02 00"},
        {"real32_xy 1 2", [](stream *s) { px_put_real32_xy(s, 1.0, 2.0); },
         "D5 00 00 80 3F 00 00 00 40"},
        {"real32 0.1 truncated", [](stream *s) { px_put_real32(s, 0.1); }, "C5 CC CC CC 3D"},
        {"real32 -2", [](stream *s) { px_put_real32(s, -2.0); }, "C5 00 00 00 C0"},
        {"real32 1e-39 is zero", [](stream *s) { px_put_real32(s, 1e-39); }, "C5 00 00 00 00"},
        {"real32 -0 is zero", [](stream *s) { px_put_real32(s, -0.0); }, "C5 00 00 00 00"},
        {"real32 beyond single precision", [](stream *s) { px_put_real32(s, -1e39); },
         "C5 FF FF 7F FF"},
        {"narrow string", [](stream *s) { px_put_string(s, (const byte *)"ab", 2, false); },
         "C8 C0 02 61 62"},
        {"wide string", [](stream *s) { px_put_string(s, (const byte *)"a\0b\0", 2, true); },
         "C9 C0 02 61 00 62 00"},
        {"attribute", [](stream *s) { px_put_a(s, pxaPoint); }, "F8 4C"},
        {"attribute and operator", [](stream *s) { px_put_ac(s, pxaPoint, pxtSetCursor); },
         "F8 4C 6B"},
        {"uba", [](stream *s) { px_put_uba(s, 3, pxaErrorReport); }, "C0 03 F8 8F"},
        {"usa", [](stream *s) { px_put_usa(s, 16, pxaSourceWidth); }, "C1 10 00 F8 6C"},
        {"rpa", [](stream *s) { px_put_rpa(s, 0.5, 0, pxaPageScale); },
         "D5 00 00 00 3F 00 00 00 00 F8 2B"},
        {"np", [](stream *s) { px_put_np(s, 5, eSInt16); }, "C0 05 F8 4D C0 03 F8 50"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(written(c.put), hex(c.bytes)) << c.what;
}

// Every real is the single-precision number next to it toward zero.
TEST(PxWriter, RealsRoundTowardZero)
{
    // The list mixes signs, fractions with no exact binary form, the exact 8.5, and two tiny
    // values on either side of the smallest normal single, about 1.18e-38: 3.3e-38 must survive
    // and 1e-45 must become zero.
    const double values[] = {1.0 / 3, -1.0 / 3, 0.1,     2.0 / 3,    8.5,
                             1e30,    -7.0001,  3.3e-38, 16.0 / 300, 1e-45};
    for (const double v : values) {
        const Bytes b = written([v](stream *s) { px_put_r(s, v); });
        ASSERT_EQ(b.size(), 4u);
        // px_put_r writes no tag, only four bytes, low byte first. The top byte is cast to
        // unsigned before the shift because a byte promotes to int, and 0xC0 shifted by 24 would
        // not fit in one.
        const std::uint32_t bits = b[0] | b[1] << 8 | b[2] << 16 | (std::uint32_t)b[3] << 24;
        float f;
        std::memcpy(&f, &bits, 4);
        // 0x1p-126 is the smallest normal single. Below it the writer gives plain zero bits, not a
        // denormal, so the neighbour checks further down would not hold.
        if (std::fabs(v) < 0x1p-126) {
            EXPECT_EQ(bits, 0u) << v;
            continue;
        }
        EXPECT_EQ(std::signbit(f), std::signbit(v)) << v;
        // Together with the next check this pins the result to one number: it is not above |v|,
        // and the next single away from zero is. For 8.5, which is exact, the first check holds
        // with equality.
        EXPECT_LE(std::fabs((double)f), std::fabs(v)) << v;
        EXPECT_GT((double)std::nextafter(std::fabs(f), INFINITY), std::fabs(v)) << v;
    }
}

TEST(PxWriter, ResolutionRounding)
{
    // Fractions go to the nearest integer, so 299.6 becomes 300 and 72.4 becomes 72. Results
    // outside the unsigned 32-bit range are clamped to its ends: -5 gives 0 and 1e10 gives
    // 0xffffffff.
    EXPECT_EQ(px_round_resolution(299.6f), 300u);
    EXPECT_EQ(px_round_resolution(72.4f), 72u);
    EXPECT_EQ(px_round_resolution(-5.0f), 0u);
    EXPECT_EQ(px_round_resolution(1e10f), 0xffffffffu);
}

// What follows the resolution in each expected header is the same for the five devices, so only
// the mode and the resolution vary between cases. F8 introduces an attribute after its value, as
// in TaggedValues: C0 03 F8 8F is the value 3 for pxaErrorReport.
const Bytes session_tail = hex("C0 00 F8 86 C0 03 F8 8F 41 C0 00 F8 88 C0 01 F8 82 48");

Bytes prelude(const char *mode, const char *res)
{
    // The closing zero byte and line feed are appended from hex() because text() receives a string
    // joined from C literals, and a zero inside a literal would end it early.
    return cat({text(std::string("\x1b%-12345X@PJL SET RENDERMODE=") + mode +
                     "\n@PJL SET RESOLUTION=" + res +
                     "\n@PJL ENTER LANGUAGE = PCLXL\n) HP-PCL XL;1;1;Comment Quillmarker 9.02"),
                hex("00 0A")});
}

TEST(PxWriter, FileHeader)
{
    // The job prelude and the binary session can name different resolutions. At 72 dpi the prelude
    // asks for 600 while the session keeps 72 (48 00). Unequal axes give "300x600". The comparison
    // is made after rounding, so 150.2 by 149.9 counts as equal and gives the single number 150
    // (96 00).
    struct Case {
        qx_device dev;
        Bytes expected;
    } cases[] = {
        {device(5100, 6600, 600, 600),
         cat({prelude("GRAYSCALE", "600"), hex("D1 58 02 58 02 F8 89"), session_tail})},
        {device(100, 100, 300, 600),
         cat({prelude("GRAYSCALE", "300x600"), hex("D1 2C 01 58 02 F8 89"), session_tail})},
        {device(612, 792, 72, 72),
         cat({prelude("GRAYSCALE", "600"), hex("D1 48 00 48 00 F8 89"), session_tail})},
        {device(100, 100, 1200, 1200, 3),
         cat({prelude("COLOR", "1200"), hex("D1 B0 04 B0 04 F8 89"), session_tail})},
        {device(100, 100, 150.2f, 149.9f),
         cat({prelude("GRAYSCALE", "150"), hex("D1 96 00 96 00 F8 89"), session_tail})},
    };
    for (const Case &c : cases)
        EXPECT_EQ(written([&](stream *s) { EXPECT_EQ(px_write_file_header(s, &c.dev), 0); }),
                  c.expected)
            << c.dev.HWResolution[0] << "x" << c.dev.HWResolution[1];
}

TEST(PxWriter, PageHeaderAndTrailer)
{
    EXPECT_EQ(written([](stream *s) { px_write_page_header(s); }), hex("C0 00 F8 28"));
    // The trailer goes to a FILE and not to a stream, so written() can't capture it. The rewind is
    // needed between writing and reading the same FILE, and the 32-byte buffer is larger than the
    // 11 bytes expected, so surplus output would show up.
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(px_write_file_trailer(f), 0);
    std::rewind(f);
    byte buf[32];
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    EXPECT_EQ(Bytes(buf, buf + n), hex("49 42 1B 25 2D 31 32 33 34 35 58"));
}

TEST(PxWriter, MediaTable)
{
    // Rows 0 and 25 are special entries, with codes 96 and 97 and, for the last, a width of zero.
    // The ordering loop starts by comparing row 2 with row 1 and stops at row 24, which leaves
    // both of them out.
    EXPECT_EQ(px_media_count, 26);
    EXPECT_EQ(media_sizes[0].code, 96);
    EXPECT_STREQ(media_sizes[0].name, "defaultpaper");
    EXPECT_EQ(media_sizes[25].code, 97);
    EXPECT_EQ(media_sizes[25].width, 0.0f);
    EXPECT_STREQ(media_sizes[16].name, "b5paper");
    EXPECT_EQ(media_sizes[24].code, 21);
    // Codes rise with the rows, the two spellings of the JIS sizes sharing one.
    for (int i = 2; i <= 24; ++i)
        EXPECT_GE(media_sizes[i].code, media_sizes[i - 1].code) << i;
}

TEST(PxWriter, SelectMedia)
{
    const Bytes simplex = hex("C0 01 F8 26 C0 00 F8 34");
    // 5100/600 is 8.5 exactly, but 6636/600 is 11.06, which has no exact single. The expected
    // bytes therefore come from the same real writer, whose encoding TaggedValues checks on its
    // own.
    const Bytes custom =
        written([](stream *s) { px_put_real32_xy(s, 5100.0f / 600, 6636.0f / 600); });
    // Sizes are in pixels at 600 dpi. Letter is 6600 high, 11 inches: 6624 is 11.04 inches and
    // still matches, while 6636 is 11.06, more than 0.05 away, and goes out as a custom size with
    // code 96. In the last case 600 by 600 is 1 by 1 inch, and 00 00 80 3F is 1.0.
    struct Case {
        const char *what;
        int width, height;
        std::int32_t code;
        Bytes expected;
    } cases[] = {
        {"a4", 4960, 7014, 2, cat({hex("C0 02 F8 25"), simplex})},
        {"b5paper before jisb5", 4300, 6070, 13, cat({hex("C0 0D F8 25"), simplex})},
        {"letter within 0.05 in", 5100, 6624, 0, cat({hex("C0 00 F8 25"), simplex})},
        {"letter", 5100, 6600, 0, cat({hex("C0 00 F8 25"), simplex})},
        {"custom", 5100, 6636, 96, cat({custom, hex("F8 2F C0 00 F8 30"), simplex})},
        {"defaultpaper is never matched", 600, 600, 96,
         cat({hex("D5 00 00 80 3F 00 00 80 3F F8 2F C0 00 F8 30"), simplex})},
    };
    for (const Case &c : cases) {
        const qx_device dev = device(c.width, c.height, 600, 600);
        // No case expects -1, so a call that failed to store the chosen code would be caught by
        // the comparison after it.
        std::int32_t code = -1;
        EXPECT_EQ(written([&](stream *s) {
                      px_write_select_media(s, &dev, &code, nullptr, 0, false, false);
                  }),
                  c.expected)
            << c.what;
        EXPECT_EQ(code, c.code) << c.what;
    }
    // The custom case compares against bytes made by the writer itself, so this checks that they
    // at least begin with the tag of a pair of reals.
    ASSERT_EQ(custom[0], 0xd5);
}

TEST(PxWriter, SelectMediaSourceAndDuplex)
{
    const qx_device dev = device(5100, 6600, 600, 600);
    const byte tray = 4;
    // A given source replaces the default value 1 in front of F8 26. Simplex writes one attribute,
    // F8 34. Duplex writes two: F8 35 is 0 with tumble and 1 without, and F8 36 is 0 for page 1
    // and 1 for page 2. A null code pointer is passed throughout, as the caller need not want the
    // code back.
    struct Case {
        const char *what;
        const byte *source;
        int page;
        bool duplex, tumble;
        const char *bytes;
    } cases[] = {
        {"tray", &tray, 1, false, false, "C0 00 F8 25 C0 04 F8 26 C0 00 F8 34"},
        {"tumble, page 2", nullptr, 2, true, true,
         "C0 00 F8 25 C0 01 F8 26 C0 00 F8 35 C0 01 F8 36"},
        {"long edge, page 1", nullptr, 1, true, false,
         "C0 00 F8 25 C0 01 F8 26 C0 01 F8 35 C0 00 F8 36"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(written([&](stream *s) {
                      px_write_select_media(s, &dev, nullptr, c.source, c.page, c.duplex, c.tumble);
                  }),
                  hex(c.bytes))
            << c.what;
}

}  // namespace
