// ASCII85Encode: groups, 'z', line length, the comment-line rule and the
// final partial group; decoding gives the input back.
#include <gtest/gtest.h>

#include <string>

#include "filter_test_util.h"
#include "stream/filter_a85d.h"
#include "stream/filter_a85e.h"

namespace {

std::string str(const bytes_t &v) { return std::string(v.begin(), v.end()); }

// Each call to encode or decode makes a fresh state, so runs within one test do not affect each
// other.
struct A85E : filter_fixture {
    filter_result encode(const bytes_t &in, size_t chunk = 100000, size_t room = 100000)
    {
        auto *st = make<stream_A85E_state>(&s_A85E_template);
        EXPECT_EQ(open(&st->common), 0);
        return filter_run(&st->common, in, chunk, room);
    }
    bytes_t decode(const bytes_t &in)
    {
        auto *st = make<stream_A85D_state>(&s_A85D_template);
        EXPECT_EQ(open(&st->common), 0);
        filter_result r = filter_run(&st->common, in, 100000, 100000);
        // The encoded text ends in "~>", so decoding must finish with the end-of-data status, -1,
        // and not merely run out of input.
        EXPECT_EQ(r.status, -1);
        return r.out;
    }
};

TEST_F(A85E, Table)
{
    // A final group of n bytes becomes n + 1 characters, so 'A', 'B', 'C' gives the four
    // characters "5sdp". The short form 'z' stands only for four whole zero bytes: a single zero
    // gives "!!", and in the last case 'z' covers the first four bytes while the remaining 1
    // becomes "!<".
    struct {
        bytes_t in;
        const char *out;
    } cases[] = {
        {{0, 0, 0, 0}, "z~>"},
        {{0}, "!!~>"},
        {{}, "~>"},
        {{0xff, 0xff, 0xff, 0xff}, "s8W-!~>"},
        {{'A', 'B', 'C'}, "5sdp~>"},
        {{0, 0, 0, 0, 1}, "z!<~>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(str(encode(c.in).out), c.out);
}

TEST_F(A85E, LinesHoldAtMost79Characters)
{
    const std::string out = str(encode(bytes_t(64, 0xff)).out);
    // 64 bytes make 16 groups of 5 characters. Fifteen groups fill 75 columns and a sixteenth
    // would reach 80, so the newline comes after 75; then follow the last group and the
    // two-character end mark.
    ASSERT_EQ(out.size(), 75 + 1 + 5 + 2u);
    EXPECT_EQ(out[75], '\n');
    EXPECT_EQ(out.substr(76), "s8W-!~>");
}

TEST_F(A85E, NoLineBeginsAComment)
{
    // Groups beginning with "%%" and "%!" (found by search) at the start of
    // the output, one after another.
    bytes_t in;
    for (uint32_t w : {0x0a3f3cbfu, 0x0a3f3cbfu, 0x0a3e49ecu, 0x0a3f3cbfu}) {
        // The bytes go in from the most significant down, because the encoder reads each group of
        // four as a big-endian number.
        for (int i = 3; i >= 0; --i)
            in.push_back(byte(w >> (8 * i)));
    }
    const std::string out = str(encode(in).out);
    size_t start = 0;
    for (;;) {
        // Each pass looks at the first two characters of one line, then moves to just after the
        // next newline.
        EXPECT_FALSE(out.compare(start, 2, "%%") == 0 || out.compare(start, 2, "%!") == 0) << out;
        const size_t nl = out.find('\n', start);
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    // Whatever the encoder does to lay out its lines must leave the decoded data unchanged.
    EXPECT_EQ(decode(encode(in).out), in);
}

TEST_F(A85E, RoundTripInPieces)
{
    bytes_t in;
    // 999 bytes are 249 whole groups and 3 bytes over, so the partial final group is covered too.
    for (int i = 0; i < 999; ++i)
        in.push_back(byte(i % 13 == 0 ? 0 : (i * 151) & 0xff));
    const filter_result whole = encode(in);
    // Splitting the work must not alter the text. Six characters are just enough for one group of
    // five and a newline.
    for (size_t room : {size_t(6), size_t(7), size_t(100)}) {
        filter_result r = encode(in, 4, room);
        EXPECT_EQ(str(r.out), str(whole.out)) << room;
    }
    EXPECT_EQ(decode(whole.out), in);
}

}  // namespace
