/*
 * Runs the zlib encode and decode filters on whole buffers and compares the results with data
 * computed here. make_zlib sets a filter state's options and opens it, and filter_run then drives
 * the state over the input and returns the output with a final status. The tests expect -1 when
 * the data ended properly and -2 when it was damaged. Encoder output is checked against the zlib
 * format itself as well as decoded again, so matching mistakes in both filters cannot hide each
 * other.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "filter_test_util.h"
#include "stream/filter_zlib.h"

namespace {

class ZlibFilter : public filter_fixture {
  protected:
    // The level and wrapper flag are stored before open, so that the filter starts with them.
    // Level -1 is zlib's own default.
    stream_zlib_state *make_zlib(const stream_template *t, int level = -1, bool raw = false)
    {
        auto *ss = make<stream_zlib_state>(t);
        ss->level = level;
        ss->no_wrapper = raw;
        EXPECT_EQ(open(&ss->common), 0);
        return ss;
    }
};

// Adler-32 with a starting at 1, so empty input gives 1. The single byte 'a' (97) gives a = 98 and
// b = 98, thus 0x00620062.
uint32_t adler32_of(const bytes_t &d)
{
    uint32_t a = 1, b = 0;
    for (byte c : d) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

// "Quillmarker " eight times and "end", compressed by another zlib user.
const bytes_t foreign_stream = {0x78, 0x9c, 0x0b, 0x2c, 0xcd, 0xcc, 0xc9, 0xc9, 0x4d,
                                0x2c, 0xca, 0x4e, 0x2d, 0x52, 0x08, 0xa4, 0x01, 0x3b,
                                0x35, 0x2f, 0x05, 0x00, 0x8c, 0x7b, 0x26, 0x80};
bytes_t foreign_text()
{
    std::string s;
    for (int i = 0; i < 8; ++i)
        s += "Quillmarker ";
    s += "end";
    return bytes_t(s.begin(), s.end());
}

TEST_F(ZlibFilter, EncodesAZlibStream)
{
    std::mt19937 rng(11);
    bytes_t data(20000);
    // Only 13 byte values occur, so the data is random yet still compressible.
    for (auto &b : data)
        b = static_cast<byte>(rng() % 13);
    for (int level : {-1, 0, 9}) {
        filter_result e = filter_run(&make_zlib(&s_zlibE_template, level)->common, data, 999, 77);
        ASSERT_EQ(e.status, -1);
        ASSERT_GT(e.out.size(), 6u);
        EXPECT_EQ(e.out[0], 0x78);
        // A zlib header read as a big-endian number is a multiple of 31: 0x789c is 30876 = 31 *
        // 996.
        EXPECT_EQ((e.out[0] << 8 | e.out[1]) % 31, 0);
        size_t n = e.out.size();
        uint32_t trailer = uint32_t(e.out[n - 4]) << 24 | uint32_t(e.out[n - 3]) << 16 |
                           uint32_t(e.out[n - 2]) << 8 | e.out[n - 1];
        EXPECT_EQ(trailer, adler32_of(data));
        if (level == 0) {
            EXPECT_GT(e.out.size(), data.size());  // stored, not compressed
        }
        filter_result d = filter_run(&make_zlib(&s_zlibD_template)->common, e.out, 50, 333);
        EXPECT_EQ(d.status, -1);
        EXPECT_EQ(d.out, data);
    }
}

TEST_F(ZlibFilter, DecodesOtherStreamsAndRaw)
{
    filter_result d = filter_run(&make_zlib(&s_zlibD_template)->common, foreign_stream, 3, 5);
    EXPECT_EQ(d.status, -1);
    EXPECT_EQ(d.out, foreign_text());
    // Raw deflate data: the same stream without its header and trailer.
    bytes_t raw(foreign_stream.begin() + 2, foreign_stream.end() - 4);
    // Without the wrapper there is no checksum to verify, so only the output is compared.
    d = filter_run(&make_zlib(&s_zlibD_template, -1, true)->common, raw, 4096, 4096);
    EXPECT_EQ(d.out, foreign_text());
}

TEST_F(ZlibFilter, BadChecksumDeliversAllDataAndWarnsOnce)
{
    bytes_t bad = foreign_stream;
    // The last byte belongs to the Adler-32 trailer, so the deflate data before it still decodes
    // in full.
    bad.back() ^= 0x01;
    testing::internal::CaptureStderr();
    filter_result d = filter_run(&make_zlib(&s_zlibD_template)->common, bad, 4096, 4096);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(d.status, -1);
    EXPECT_EQ(d.out, foreign_text());
    EXPECT_EQ(err, "warning: ignoring zlib error: incorrect data check\n");
}

TEST_F(ZlibFilter, DamagedDataIsAnErrorAndEmptyMarkerIsEmpty)
{
    bytes_t bad = foreign_stream;
    // Byte 2 is the first after the header. Its low bit marks the last block, and the next two
    // bits, both set, are the reserved type.
    bad[2] = 0xFF;  // an invalid block type
    filter_result d = filter_run(&make_zlib(&s_zlibD_template)->common, bad, 4096, 4096);
    EXPECT_EQ(d.status, -2);
    bytes_t jaws(std::begin(jaws_empty), std::end(jaws_empty));
    jaws.push_back(0x33);
    d = filter_run(&make_zlib(&s_zlibD_template)->common, jaws, 4096, 4096);
    EXPECT_EQ(d.status, -1);
    EXPECT_TRUE(d.out.empty());
}

}  // namespace
