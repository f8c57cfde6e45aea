// RunLengthEncode and RunLengthDecode: the byte-exact table, records, the
// EndOfData switch, and the same output for every piece size.
#include <gtest/gtest.h>

#include "filter_test_util.h"
#include "stream/filter_rl.h"

namespace {

struct RunLength : filter_fixture {
    filter_result encode(const bytes_t &in, size_t chunk, size_t room, long record = 0,
                         bool eod = true)
    {
        auto *st = make<stream_RLE_state>(&s_RLE_template);
        // Both fields are set after make, whose set_defaults call could overwrite them, and before
        // open runs init.
        st->record_size = record;
        st->EndOfData = eod;
        EXPECT_EQ(open(&st->common), 0);
        return filter_run(&st->common, in, chunk, room);
    }
    filter_result decode(const bytes_t &in, size_t chunk, size_t room, bool eod = true)
    {
        auto *st = make<stream_RLD_state>(&s_RLD_template);
        st->EndOfData = eod;
        EXPECT_EQ(open(&st->common), 0);
        return filter_run(&st->common, in, chunk, room);
    }
};

// One row of the encoder table: the input, the record size at which runs are cut (0 for no
// cutting) and the exact output.
struct rl_case {
    bytes_t in;
    long record;
    bytes_t out;
};

TEST_F(RunLength, EncodeTable)
{
    // A code n below 128 announces n + 1 literal bytes, a code above 128 repeats the next byte 257
    // - n times, and 128 ends the data. Five equal bytes thus give 257 - 5 = 252, or 0xFC.
    const rl_case cases[] = {
        {bytes_t(5, 0x41), 0, {0xFC, 0x41, 0x80}},
        {{0x41, 0x42}, 0, {0x01, 0x41, 0x42, 0x80}},
        {{0x41, 0x41}, 0, {0xFF, 0x41, 0x80}},
        {{0x41}, 0, {0x00, 0x41, 0x80}},
        {{}, 0, {0x80}},
        {bytes_t(6, 0x41), 3, {0xFE, 0x41, 0xFE, 0x41, 0x80}},
        // A literal run stops where three equal bytes begin.
        {{1, 2, 3, 3, 3, 4}, 0, {0x01, 1, 2, 0xFE, 3, 0x00, 4, 0x80}},
        // Two equal bytes inside a literal stay literal.
        {{1, 2, 2, 3}, 0, {0x03, 1, 2, 2, 3, 0x80}},
        // A record of 4 cuts a repeat run and the literal after it.
        {{7, 7, 7, 7, 7, 1, 2}, 4, {0xFD, 7, 0x02, 7, 1, 2, 0x80}},
    };
    for (const rl_case &c : cases) {
        // No input here is longer than 7 bytes, so both chunk sizes deliver it whole in the first
        // call. The room is what varies: with 2, a literal of 4 bytes and its code must be spread
        // over several calls.
        for (size_t chunk : {size_t(129), size_t(200)}) {
            for (size_t room : {size_t(2), size_t(3), size_t(1000)}) {
                filter_result r = encode(c.in, chunk, room, c.record);
                EXPECT_EQ(r.status, -1);
                EXPECT_EQ(r.out, c.out) << "record " << c.record << " room " << room;
            }
        }
    }
}

TEST_F(RunLength, LongRunsSplitAt128)
{
    bytes_t in(300, 9);
    filter_result r = encode(in, 129, 1000);
    // 300 is 128 + 128 + 44, and a full run of 128 has the code 257 - 128 = 0x81.
    EXPECT_EQ(r.out, (bytes_t{0x81, 9, 0x81, 9, byte(257 - 44), 9, 0x80}));

    bytes_t lit;
    for (int i = 0; i < 200; ++i)
        lit.push_back(byte(i));
    filter_result l = encode(lit, 129, 7);
    // 200 bytes with no equal neighbours split into literals of 128 and 72, coded 127 and 71. The
    // second code follows the first code and its 128 bytes, at index 129.
    ASSERT_EQ(l.out.size(), 1 + 128 + 1 + 72 + 1u);
    EXPECT_EQ(l.out[0], 127);
    EXPECT_EQ(l.out[129], 71);
    EXPECT_EQ(l.out.back(), 0x80);
}

TEST_F(RunLength, EncodeWithoutEndOfData)
{
    EXPECT_EQ(encode({0x41, 0x42}, 129, 100, 0, false).out, (bytes_t{0x01, 0x41, 0x42}));
}

TEST_F(RunLength, RoundTripAnyPieces)
{
    bytes_t in;
    // Seven 5s alternate with 14 bytes that step by 37 and so never repeat their neighbour, which
    // makes the encoder switch between both kinds of run.
    for (int i = 0; i < 1000; ++i)
        in.push_back(byte((i / 7) % 3 == 0 ? 5 : (i * 37) & 0xff));
    // Piece and room exceed the data, so this single pass is the reference for the runs below.
    const filter_result whole = encode(in, 100000, 100000);
    for (size_t room : {size_t(2), size_t(5), size_t(64)}) {
        filter_result e = encode(in, 129, room);
        EXPECT_EQ(e.out, whole.out) << room;
    }
    for (size_t chunk : {size_t(2), size_t(3), size_t(5)}) {
        for (size_t room : {size_t(1), size_t(3), size_t(1000)}) {
            filter_result d = decode(whole.out, chunk, room);
            EXPECT_EQ(d.status, -1);
            EXPECT_EQ(d.out, in) << chunk << " " << room;
        }
    }
}

TEST_F(RunLength, DecodeTable)
{
    // Three literals, then 257 - 0xFE = 3 times 'D', then the end code. The literal 'E' behind it
    // is reached only when EndOfData is off.
    const bytes_t in = {0x02, 0x41, 0x42, 0x43, 0xFE, 0x44, 0x80, 0x00, 0x45};
    for (size_t chunk : {size_t(2), size_t(3), size_t(100)}) {
        for (size_t room : {size_t(1), size_t(2), size_t(100)}) {
            filter_result r = decode(in, chunk, room);
            EXPECT_EQ(r.status, -1);
            EXPECT_EQ(r.out, (bytes_t{'A', 'B', 'C', 'D', 'D', 'D'}));
            // Without EndOfData the 128 is skipped.
            filter_result n = decode(in, chunk, room, false);
            EXPECT_EQ(n.out, (bytes_t{'A', 'B', 'C', 'D', 'D', 'D', 'E'}));
        }
    }
}

TEST_F(RunLength, DecodeTruncatedRunEndsWithInput)
{
    // A literal run promising 4 bytes with only 2 there, and a repeat code
    // with no byte after it: nothing is invented.
    EXPECT_EQ(decode({0x03, 1, 2}, 10, 10).out, (bytes_t{1, 2}));
    EXPECT_EQ(decode({0x00, 1, 0xFE}, 10, 10).out, (bytes_t{1}));
}

}  // namespace

namespace {

// Arbitrary input never makes the decoders read or write out of bounds.
TEST_F(RunLength, DecodeArbitraryBytes)
{
    uint32_t seed = 12345;
    for (int round = 0; round < 50; ++round) {
        bytes_t in;
        for (int i = 0; i < 300; ++i) {
            // The unsigned product wraps modulo 2^32. The byte is taken from the upper half
            // because the low bits of such a generator repeat after short periods.
            seed = seed * 1103515245u + 12345u;
            in.push_back(byte(seed >> 16));
        }
        for (bool eod : {true, false}) {
            filter_result r = decode(in, 2 + size_t(round % 5), 1 + size_t(round % 7), eod);
            // 99 is filter_run's result for a filter that stops making progress.
            EXPECT_NE(r.status, 99);
            // The densest code is a repeat, 128 bytes from 2, so this limit is twice what can be
            // reached.
            EXPECT_LE(r.out.size(), in.size() * 128);
        }
    }
}

}  // namespace
