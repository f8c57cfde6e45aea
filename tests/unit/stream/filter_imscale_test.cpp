// ImscaleDecode: the enlarged rows, their end, the smoothing of a notch, and
// the parameters.
#include <gtest/gtest.h>

#include <random>

#include "base/errors.h"
#include "filter_test_util.h"
#include "stream/filter_imscale.h"

namespace {

class Imscale : public filter_fixture {
  protected:
    filter_result run(int width, int height, const bytes_t &in, size_t chunk = 4096,
                      size_t room = 4096)
    {
        auto *ss = make<stream_imscale_state>(&s_imscale_template);
        EXPECT_EQ(s_imscale_set_params(ss, width, height), 0);
        EXPECT_EQ(open(&ss->common), 0);
        return filter_run(&ss->common, in, chunk, room);
    }
    // Plain 4x replication of a 1-bit image, for comparison.
    static bytes_t replicate(int width, int height, const bytes_t &in)
    {
        size_t irb = (size_t(width) + 7) / 8, orb = (size_t(width) + 1) / 2;
        bytes_t out(orb * 4 * size_t(height), 0);
        for (int y = 0; y < 4 * height; ++y)
            for (int x = 0; x < 4 * width; ++x) {
                int bit = (in[size_t(y / 4) * irb + size_t(x / 4) / 8] >> (7 - (x / 4) % 8)) & 1;
                out[size_t(y) * orb + size_t(x) / 8] |= byte(bit << (7 - x % 8));
            }
        return out;
    }
};

TEST_F(Imscale, AllOnesGivesWhiteRowsThenEndOfData)
{
    // With and without padding bits set.
    for (const bytes_t &in : {bytes_t{0xFF, 0xFF}, bytes_t{0xE0, 0xE0}}) {
        filter_result r = run(3, 2, in);
        EXPECT_EQ(r.status, EOFC);
        EXPECT_EQ(r.out, bytes_t(8 * 2, 0xFF));
    }
    // Reading in small pieces ends the same way.
    filter_result r = run(3, 2, {0xFF, 0xFF}, 1, 1);
    EXPECT_EQ(r.status, EOFC);
    EXPECT_EQ(r.out, bytes_t(16, 0xFF));
}

TEST_F(Imscale, SolidBlackStaysBlackInsideTheImage)
{
    filter_result r = run(8, 3, bytes_t(3, 0x00));
    EXPECT_EQ(r.status, EOFC);
    EXPECT_EQ(r.out, bytes_t(4 * 12, 0x00));
}

TEST_F(Imscale, NotchInACornerIsSmoothedSquareShapesAreNot)
{
    struct {
        int width, height;
        bytes_t in, out;
    } cases[] = {
        // A white pixel in the corner of black makes a one-step staircase:
        // the output pixel at its inner corner turns black, those at the two
        // outer corners of the step turn white.
        {2, 2, {0xBF, 0x3F}, {0xF8, 0xF0, 0xF0, 0xE0, 0x80, 0x00, 0x00, 0x00}},
        // The same shape in black against the white border is a square corner.
        {2, 2, {0x40, 0xC0}, {0x0F, 0x0F, 0x0F, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto &c : cases) {
        filter_result r = run(c.width, c.height, c.in);
        EXPECT_EQ(r.status, EOFC);
        EXPECT_EQ(r.out, c.out);
    }
    // A black square in white: plain replication.
    bytes_t square = {0xFF, 0xE7, 0xE7, 0xFF};
    EXPECT_EQ(run(8, 4, square).out, replicate(8, 4, square));
}

TEST_F(Imscale, DiagonalEdgeChangesOnlyPixelsAtTheSteps)
{
    // Black below a 45 degree line: row y is black from column y on.
    const int n = 8;
    bytes_t in(n);
    for (int y = 0; y < n; ++y)
        in[size_t(y)] = byte(0xFF << (8 - y) & 0xFF);
    filter_result r = run(n, n, in);
    ASSERT_EQ(r.status, EOFC);
    bytes_t plain = replicate(n, n, in);
    ASSERT_EQ(r.out.size(), plain.size());
    int changed = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        byte diff = r.out[i] ^ plain[i];
        for (; diff; diff &= byte(diff - 1))
            ++changed;
    }
    // One output pixel on each side of every inner step corner.
    EXPECT_GT(changed, 0);
    EXPECT_LE(changed, 2 * n);
}

TEST_F(Imscale, PiecesGiveTheSameResult)
{
    std::mt19937 rng(7);
    for (int width : {1, 5, 8, 13, 17}) {
        int height = 5;
        bytes_t in(size_t((width + 7) / 8 * height));
        for (auto &b : in)
            b = byte(rng());
        filter_result whole = run(width, height, in);
        ASSERT_EQ(whole.status, EOFC);
        EXPECT_EQ(whole.out.size(), size_t((width + 1) / 2 * 4 * height));
        for (auto [chunk, room] : {std::pair<size_t, size_t>{1, 1}, {3, 7}, {2, 1000}}) {
            filter_result part = run(width, height, in, chunk, room);
            EXPECT_EQ(part.status, EOFC);
            EXPECT_EQ(part.out, whole.out) << width << " " << chunk << " " << room;
        }
    }
}

TEST_F(Imscale, ParametersAndEmptyImages)
{
    auto *ss = make<stream_imscale_state>(&s_imscale_template);
    EXPECT_EQ(s_imscale_set_params(ss, -1, 2), qm_error_rangecheck);
    EXPECT_EQ(s_imscale_set_params(ss, 2, 16777217), qm_error_rangecheck);
    EXPECT_EQ(s_imscale_set_params(ss, 16777216, 0), 0);
    EXPECT_EQ(ss->params.WidthOut, 4 * 16777216);
    qm_free_object(mem, ss, "test state");
    filter_result r = run(5, 0, {});
    EXPECT_EQ(r.status, EOFC);
    EXPECT_TRUE(r.out.empty());
    // No width: nothing, at once, whatever the height.
    for (int height : {3, 16777216}) {
        r = run(0, height, {});
        EXPECT_EQ(r.status, EOFC);
        EXPECT_TRUE(r.out.empty());
    }
}

}  // namespace
