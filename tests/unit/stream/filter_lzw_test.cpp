/*
 * Runs the LZW encoder and decoder filters on whole buffers and on small pieces, and compares
 * status and bytes. The fixture's helpers set EarlyChange on a new state before opening it, since
 * both directions must agree on when codes widen. Round trips feed the encoder's output to the
 * decoder, while fixed byte strings pin the bit layout. Status -1 is the normal end of data and -2
 * an error.
 */
#include <gtest/gtest.h>

#include <random>

#include "filter_fixtures.h"
#include "filter_test_util.h"
#include "stream/filter_lzw.h"

namespace {

class LZWFilter : public filter_fixture {
  protected:
    stream_LZW_state *make_lzw(const stream_template *t, int early = 1)
    {
        auto *ss = make<stream_LZW_state>(t);
        ss->EarlyChange = early;
        EXPECT_EQ(open(&ss->common), 0);
        return ss;
    }
    filter_result encode(const bytes_t &in, int early = 1, size_t chunk = 4096, size_t room = 4096)
    {
        return filter_run(&make_lzw(&s_LZWE_template, early)->common, in, chunk, room);
    }
    filter_result decode(const bytes_t &in, int early = 1, size_t chunk = 4096, size_t room = 4096)
    {
        return filter_run(&make_lzw(&s_LZWD_template, early)->common, in, chunk, room);
    }
};

TEST_F(LZWFilter, EmptyInputIsClearThenEndOfData)
{
    filter_result r = encode({});
    EXPECT_EQ(r.status, -1);
    // The 9-bit codes 256 (clear) and 257 (end), high bit first, make 18 bits, padded with zeros
    // to three bytes.
    EXPECT_EQ(r.out, (bytes_t{0x80, 0x40, 0x40}));
}

TEST_F(LZWFilter, DecodesTiffStrip)
{
    filter_result r =
        decode(bytes_t(std::begin(fixture_lzw_strip), std::end(fixture_lzw_strip)), 1, 7, 5);
    ASSERT_EQ(r.status, -1);
    bytes_t want;
    for (int y = 0; y < fixture_gray_height; ++y)
        for (int x = 0; x < fixture_gray_width; ++x)
            want.push_back(fixture_gray_pixel(x, y));
    EXPECT_EQ(r.out, want);
}

TEST_F(LZWFilter, RoundTripsThroughCodeWidthsAndClears)
{
    std::mt19937 rng(7);
    // Lengths around the points where codes widen; a long low-entropy input
    // fills the table several times over.
    for (int early : {0, 1}) {
        // New codes start at 258, and random bytes give nearly one code per byte. About 253 bytes
        // bring the next code to 511 and 254 to 512, around the change from 9 to 10 bits.
        for (size_t len : {1u, 2u, 250u, 253u, 254u, 255u, 256u, 700u, 1790u, 3000u, 60000u}) {
            bytes_t in(len);
            for (auto &b : in)
                b = static_cast<byte>(len > 10000 ? rng() % 7 : rng());
            filter_result e = encode(in, early, len % 3 ? 100 : 4096, 64);
            ASSERT_EQ(e.status, -1);
            filter_result d = decode(e.out, early, 33, len % 2 ? 3 : 4096);
            ASSERT_EQ(d.status, -1) << early << " " << len;
            ASSERT_EQ(d.out, in) << early << " " << len;
        }
    }
}

TEST_F(LZWFilter, CodeAboveNextCodeIsAnError)
{
    // clear, 'A' (65), then 300 while the next code is 258.
    bytes_t data = {0x80, 0x10, 0x65, 0x80};
    filter_result r = decode(data);
    EXPECT_EQ(r.status, -2);
    // The byte decoded before the bad code is still delivered.
    EXPECT_EQ(r.out, bytes_t{65});
}

TEST_F(LZWFilter, BlockDataEndsAtZeroCount)
{
    // Low-bit-first 3-bit codes (InitialCodeLength 2) in counted blocks: one
    // block holding clear (4) and 1, then a zero count and more bytes.
    auto *ss = make<stream_LZW_state>(&s_LZWD_template);
    ss->InitialCodeLength = 2;
    ss->FirstBitLowOrder = true;
    ss->BlockData = true;
    ASSERT_EQ(open(&ss->common), 0);
    // The byte is 12: its low three bits are 4, the next three are 1, and the last two are too few
    // for a code. No end code follows, so the zero count alone ends the data and the 0x55 bytes
    // must not be decoded.
    bytes_t data = {1, static_cast<byte>(4 | 1 << 3), 0, 0x55, 0x55};
    filter_result r = filter_run(&ss->common, data, 4096, 4096);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, bytes_t{1});
}

}  // namespace
