/*
 * Runs the pixel-difference and PNG predictor filters as encoder and decoder, and compares the
 * bytes with worked rows or with the original input. The two fixture helpers build a fresh state
 * for each run, so an encode and the decode after it share nothing but the bytes handed from one
 * to the other. filter_run then feeds the input in pieces, and the small piece and room sizes of
 * the round trips make rows straddle calls.
 */
#include <gtest/gtest.h>

#include <random>

#include "filter_test_util.h"
#include "stream/filter_pred.h"

namespace {

class Predictor : public filter_fixture {
  protected:
    filter_result pdiff(bool decode, int colors, int bpc, int columns, const bytes_t &in,
                        size_t chunk = 4096, size_t room = 4096)
    {
        auto *ss = make<stream_PDiff_state>(decode ? &s_PDiffD_template : &s_PDiffE_template);
        // Parameters go in after make, which zeroes the state and applies defaults, and before
        // open, which runs the filter's init.
        ss->Colors = colors;
        ss->BitsPerComponent = bpc;
        ss->Columns = columns;
        EXPECT_EQ(open(&ss->common), 0);
        return filter_run(&ss->common, in, chunk, room);
    }
    filter_result png(bool decode, int predictor, int colors, int bpc, uint columns,
                      const bytes_t &in, size_t chunk = 4096, size_t room = 4096)
    {
        auto *ss = make<stream_PNGP_state>(decode ? &s_PNGPD_template : &s_PNGPE_template);
        ss->Colors = colors;
        ss->BitsPerComponent = bpc;
        ss->Columns = columns;
        ss->Predictor = predictor;
        EXPECT_EQ(open(&ss->common), 0);
        return filter_run(&ss->common, in, chunk, room);
    }
};

TEST_F(Predictor, PixelDifferenceExamples)
{
    // Every row starts again from 0.
    bytes_t row = {10, 20, 30, 15, 25, 35, 10, 20, 30, 15, 25, 35};
    filter_result e = pdiff(false, 3, 8, 2, row);
    EXPECT_EQ(e.out, (bytes_t{10, 20, 30, 5, 5, 5, 10, 20, 30, 5, 5, 5}));
    // 16 bits: the carry goes from the low byte into the high byte.
    e = pdiff(false, 1, 16, 2, {0x01, 0xFF, 0x02, 0x01});
    // 0x0201 - 0x01FF is 0x0002: the low byte 0x01 - 0xFF borrows one from the high byte.
    EXPECT_EQ(e.out, (bytes_t{0x01, 0xFF, 0x00, 0x02}));
    // One colour of 1 bit, 3 columns: the five padding bits pass unchanged.
    e = pdiff(false, 1, 1, 3, {0xB5, 0x4A});
    // 101 -> 1,1,1 ; 010 -> 0,1,1
    EXPECT_EQ(e.out, (bytes_t{0xF5, 0x6A}));
}

TEST_F(Predictor, PixelDifferenceRoundTrips)
{
    std::mt19937 rng(3);
    for (int bpc : {1, 2, 4, 8, 16}) {
        for (int colors : {1, 2, 3, 4, 5, 60}) {
            int columns = 7;
            // Rows are padded to whole bytes: 3 colours of 4 bits in 7 columns are 84 bits, and
            // (84 + 7) / 8 gives 11 bytes. The padding bits are random too and must survive the
            // round trip.
            size_t row = (static_cast<size_t>(colors) * bpc * columns + 7) / 8;
            bytes_t in(row * 5);
            for (auto &b : in)
                b = static_cast<byte>(rng());
            filter_result e = pdiff(false, colors, bpc, columns, in, 5, 3);
            ASSERT_EQ(e.out.size(), in.size());
            filter_result d = pdiff(true, colors, bpc, columns, e.out, 3, 7);
            ASSERT_EQ(d.out, in) << bpc << " " << colors;
        }
    }
}

TEST_F(Predictor, PngRoundTripsEveryAlgorithm)
{
    std::mt19937 rng(5);
    for (int predictor = 10; predictor <= 15; ++predictor) {
        for (auto [colors, bpc] : {std::pair{1, 8}, {3, 8}, {2, 16}, {1, 1}, {3, 4}}) {
            uint columns = 9;
            size_t row = (static_cast<size_t>(colors) * bpc * columns + 7) / 8;
            bytes_t in(row * 4);
            for (auto &b : in)
                b = static_cast<byte>(rng() % 40);
            filter_result e = png(false, predictor, colors, bpc, columns, in, 7, 5);
            ASSERT_EQ(e.out.size(), in.size() + 4);
            // Predictors 10 to 14 give tags 0 to 4; for 15 the encoder is expected to tag each row
            // 1, Sub.
            byte tag = predictor == 15 ? 1 : static_cast<byte>(predictor - 10);
            for (size_t r = 0; r < 4; ++r)
                EXPECT_EQ(e.out[r * (row + 1)], tag);
            // Decoding passes 15 whatever the encoder used, so the algorithm has to come from the
            // tag in front of each row.
            filter_result d = png(true, 15, colors, bpc, columns, e.out, 5, 3);
            ASSERT_EQ(d.status, -1);
            ASSERT_EQ(d.out, in) << predictor << " " << colors << " " << bpc;
        }
    }
}

TEST_F(Predictor, PngKnownRows)
{
    // Two rows of 3 bytes: Up on the second row, Paeth on the first.
    bytes_t coded = {4, 10, 20, 30, 2, 1, 1, 1};
    filter_result d = png(true, 15, 1, 8, 3, coded);
    // Paeth with nothing above is Sub: 10, 30, 60; Up adds the row above.
    EXPECT_EQ(d.out, (bytes_t{10, 30, 60, 11, 31, 61}));
}

TEST_F(Predictor, PngTagAboveFourIsAnError)
{
    filter_result d = png(true, 15, 1, 8, 2, {0, 1, 2, 5, 1, 2});
    EXPECT_EQ(d.status, -2);
    // The row before the bad tag is still delivered, because filter_run keeps the bytes a call
    // wrote before it looks at the status.
    EXPECT_EQ(d.out, (bytes_t{1, 2}));
}

}  // namespace
