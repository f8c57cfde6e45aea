// The binary CGM encoder: element headers in the short and long forms,
// partitions of long elements, integer, real, string and colour encodings,
// precision changes and cell-array rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "devices/cgm_encoder.h"

namespace {

// The first argument is the private pointer from the cgm_allocator, which is null in these tests,
// so both callbacks ignore it.
void *test_alloc(void *, unsigned size) { return std::malloc(size); }
void test_free(void *, void *obj) { std::free(obj); }

// An encoder over a scratch file; bytes() is what it has written.
struct Encoder {
    // Members are initialised in declaration order, and st is built from both f and cal, so it has
    // to stay last.
    FILE *f = std::tmpfile();
    cgm_allocator cal = {nullptr, test_alloc, test_free};
    cgm_state *st = cgm_initialize(f, &cal);
    ~Encoder()
    {
        // The encoder was given f, so it is ended before the stream is closed.
        cgm_terminate(st);
        std::fclose(f);
    }
    // Returns everything since the start of the file, so a second call repeats the earlier bytes.
    // Reading up to EOF also leaves the stream at its end, where C allows a switch back to
    // writing, so a test can encode more afterwards.
    std::vector<unsigned> bytes()
    {
        std::fflush(f);
        std::rewind(f);
        std::vector<unsigned> out;
        // c is an int so that a 0xff byte stays distinct from EOF.
        for (int c; (c = std::fgetc(f)) != EOF;)
            out.push_back((unsigned)c);
        return out;
    }
};

cgm_point pt(long x, long y)
{
    cgm_point p;
    p.x.integer = x;
    p.y.integer = y;
    return p;
}

TEST(CgmEncoder, AnElementWithoutParametersIsItsHeader)
{
    Encoder e;
    ASSERT_NE(e.st, nullptr);
    EXPECT_EQ(cgm_END_PICTURE(e.st), cgm_result_ok);
    // The header word packs class, id and length as class << 12 | id << 5 | length: class 0, id 5,
    // length 0 gives 0x00a0.
    EXPECT_EQ(e.bytes(), (std::vector<unsigned>{0x00, 0xa0}));
}

TEST(CgmEncoder, MoreThanThirtyParameterBytesTakeTheLongForm)
{
    Encoder e;
    std::vector<cgm_point> points;
    // Two 16-bit coordinates make 4 bytes a point, so eight points give 32 bytes. A length field
    // of 31 marks the long form rather than a real length.
    for (int i = 0; i < 8; ++i)
        points.push_back(pt(i, i));
    EXPECT_EQ(cgm_POLYLINE(e.st, points.data(), 8), cgm_result_ok);
    const auto b = e.bytes();
    ASSERT_EQ(b.size(), 4u + 32);
    EXPECT_EQ(b[0] << 8 | b[1], (4u << 12 | 1u << 5 | 31u)) << "class 4, id 1, length 31";
    EXPECT_EQ(b[2] << 8 | b[3], 32u) << "the length word, no more partitions";
    // Seven points (28 bytes) still fit the short form.
    Encoder s;
    cgm_POLYLINE(s.st, points.data(), 7);
    const auto sb = s.bytes();
    EXPECT_EQ(sb.size(), 2u + 28);
    EXPECT_EQ(sb[1] & 31u, 28u);
}

TEST(CgmEncoder, LongElementsArePartitioned)
{
    Encoder e;
    cgm_VDC_INTEGER_PRECISION(e.st, 32);
    // The precision change is itself an element in the file; its size is kept so that the polyline
    // can be examined alone.
    const size_t precision_bytes = e.bytes().size();
    std::vector<cgm_point> points;
    for (int i = 0; i < 100; ++i)
        points.push_back(pt(i, -i));
    EXPECT_EQ(cgm_POLYLINE(e.st, points.data(), 100), cgm_result_ok);
    const auto all = e.bytes();
    std::vector<unsigned> b(all.begin() + (long)precision_bytes, all.end());
    // 800 bytes: partitions of 396, 398 and 6, the first two marked as continued.
    ASSERT_EQ(b.size(), 4u + 396 + 2 + 398 + 2 + 6);
    EXPECT_EQ(b[1] & 31u, 31u);
    EXPECT_EQ(b[2] << 8 | b[3], 0x8000u | 396);
    EXPECT_EQ(b[4 + 396] << 8 | b[5 + 396], 0x8000u | 398);
    EXPECT_EQ(b[6 + 396 + 398] << 8 | b[7 + 396 + 398], 6u);
    // The first point's coordinates, 32-bit big-endian.
    EXPECT_EQ((std::vector<unsigned>(b.begin() + 4, b.begin() + 12)),
              (std::vector<unsigned>{0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ((std::vector<unsigned>(b.end() - 4, b.end())),
              (std::vector<unsigned>{0xff, 0xff, 0xff, 0x9d}))
        << "the last y, -99";
}

TEST(CgmEncoder, RealsAreFixedPointWithASixteenBitFraction)
{
    struct Case {
        double value;
        std::vector<unsigned> bytes;
    } cases[] = {
        {2.5, {0x00, 0x02, 0x80, 0x00}}, {-0.25, {0xff, 0xff, 0xc0, 0x00}}, {0.0, {0, 0, 0, 0}}};
    for (const Case &c : cases) {
        Encoder e;
        cgm_CHARACTER_SPACING(e.st, c.value);
        const auto b = e.bytes();
        ASSERT_EQ(b.size(), 6u) << c.value;
        EXPECT_EQ(std::vector<unsigned>(b.begin() + 2, b.end()), c.bytes) << c.value;
    }
}

TEST(CgmEncoder, StringsOverTwoHundredFiftyFourBytesCarryALengthWord)
{
    Encoder e;
    const std::string s(300, 'x');
    EXPECT_EQ(cgm_BEGIN_PICTURE(e.st, s.data(), (unsigned)s.size()), cgm_result_ok);
    const auto b = e.bytes();
    // Long form header, then 255, the word 300 and the bytes (303 bytes, padded).
    ASSERT_EQ(b.size(), 4u + 303 + 1);
    // The length counts 1 + 2 + 300 bytes and leaves out the pad byte.
    EXPECT_EQ(b[2] << 8 | b[3], 303u);
    EXPECT_EQ((std::vector<unsigned>(b.begin() + 4, b.begin() + 8)),
              (std::vector<unsigned>{0xff, 0x01, 0x2c, 'x'}));
    EXPECT_EQ(b.back(), 0u) << "an odd parameter length is padded";
}

TEST(CgmEncoder, VdcIntegerPrecisionIsWrittenOnlyWhenItChanges)
{
    Encoder e;
    EXPECT_EQ(cgm_VDC_INTEGER_PRECISION(e.st, 16), cgm_result_ok);
    // An encoder starts at 16 bits, so this request changes nothing.
    EXPECT_TRUE(e.bytes().empty());
    cgm_VDC_INTEGER_PRECISION(e.st, 32);
    EXPECT_EQ(e.bytes(), (std::vector<unsigned>{0x30, 0x22, 0x00, 0x20}));
    // Points now take 32 bits a coordinate.
    const cgm_point p = pt(1, 2);
    cgm_RECTANGLE(e.st, &p, &p);
    EXPECT_EQ(e.bytes().size(), 4u + 2 + 16);
}

TEST(CgmEncoder, ColoursFollowTheSelectionMode)
{
    Encoder e;
    cgm_color c;
    c.index = 7;
    cgm_FILL_COLOR(e.st, &c);
    EXPECT_EQ(e.bytes(), (std::vector<unsigned>{0x52, 0xe1, 0x07, 0x00}));
    Encoder d;
    cgm_picture_elements pic{};
    pic.color_selection_mode = cgm_color_selection_direct;
    cgm_set_picture_elements(d.st, &pic, cgm_set_COLOR_SELECTION_MODE);
    c.rgb = {0x12, 0x34, 0x56};
    cgm_FILL_COLOR(d.st, &c);
    const auto b = d.bytes();
    // Only the tail is compared, since setting the mode may put bytes of its own in front.
    EXPECT_EQ((std::vector<unsigned>(b.end() - 6, b.end())),
              (std::vector<unsigned>{0x52, 0xe3, 0x12, 0x34, 0x56, 0x00}));
}

TEST(CgmEncoder, CellArrayRowsAreRealignedAndPadded)
{
    Encoder e;
    // Two rows of 9 one-bit cells starting at bit 3: each row is 2 bytes.
    const cgm_byte values[] = {0x1f, 0xf0, 0x00, 0x0a, 0xa8, 0x00};
    const cgm_point pqr[3] = {pt(0, 0), pt(9, 2), pt(9, 0)};
    EXPECT_EQ(cgm_CELL_ARRAY(e.st, pqr, 9, 2, 1, values, 3, 3), cgm_result_ok);
    const auto b = e.bytes();
    // 3 points (12 bytes), nx, ny, precision (2 each), mode (2), rows (4):
    // 24 bytes, the short form.
    ASSERT_EQ(b.size(), 2u + 12 + 6 + 2 + 4);
    EXPECT_EQ((std::vector<unsigned>(b.end() - 4, b.end())),
              (std::vector<unsigned>{0xff, 0x80, 0x55, 0x40}));
}

TEST(CgmEncoder, CellArrayRowsOfOddLengthArePadded)
{
    Encoder e;
    // Two rows of three 8-bit colour indexes: each row 3 bytes and a pad.
    const cgm_byte values[] = {1, 2, 3, 4, 5, 6};
    const cgm_point pqr[3] = {pt(0, 0), pt(3, 2), pt(3, 0)};
    cgm_CELL_ARRAY(e.st, pqr, 3, 2, 0, values, 0, 3);
    const auto b = e.bytes();
    EXPECT_EQ((std::vector<unsigned>(b.end() - 8, b.end())),
              (std::vector<unsigned>{1, 2, 3, 0, 4, 5, 6, 0}));
}

TEST(CgmEncoder, AWriteErrorIsReported)
{
    FILE *full = std::fopen("/dev/full", "wb");
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full";
    // Without a buffer the write reaches the device at once and fails inside the call under test,
    // instead of at a later flush.
    std::setvbuf(full, nullptr, _IONBF, 0);
    cgm_allocator cal = {nullptr, test_alloc, test_free};
    cgm_state *st = cgm_initialize(full, &cal);
    EXPECT_EQ(cgm_END_METAFILE(st), cgm_result_io_error);
    cgm_terminate(st);
    std::fclose(full);
}

}  // namespace
