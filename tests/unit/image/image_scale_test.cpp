// The image scaling filters: kernel choice and weight slots, constancy and
// range through the 8-bit middle stage in every sample format, rows given
// and taken in pieces, the special downscaler keeping thin dark lines, and
// the replication filter's conversions and byte order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/image_scale.h"
#include "stream/filter_test_util.h"

namespace {

// The braces fill qx_image_scale_params by position, so this order must follow the struct's
// fields. The four sizes are given twice, the second set equal to the first.
qx_image_scale_params params(int comps, int bin, int maxin, int win, int hin, int bout, int maxout,
                             int wout, int hout, bool additive = true)
{
    return {comps, bin, maxin, win,  hin, bout, maxout, wout, hout, additive ? 1 : 0,
            0,     win, hin,   wout, hout};
}

// Samples of a format as bytes (16-bit native, as the image code stages them).
bytes_t samples(const std::vector<uint> &v, int bits)
{
    bytes_t b;
    for (uint s : v) {
        if (bits == 8) {
            b.push_back((byte)s);
        } else {
            // Copying the two bytes with memcpy keeps the machine's own order: 32760 is 0x7ff8,
            // stored as f8 7f on a little-endian machine.
            std::uint16_t w = (std::uint16_t)s;
            byte t[2];
            std::memcpy(t, &w, 2);
            b.insert(b.end(), t, t + 2);
        }
    }
    return b;
}

// The inverse of samples for native-order output. A trailing odd byte is dropped, so five bytes
// read as 16-bit give two values; tests therefore check the size as well. Output with a fixed byte
// order has to be compared as raw bytes instead.
std::vector<uint> values(const bytes_t &b, int bits)
{
    std::vector<uint> v;
    for (size_t i = 0; i + bits / 8 <= b.size(); i += (size_t)bits / 8) {
        if (bits == 8) {
            v.push_back(b[i]);
        } else {
            std::uint16_t w;
            std::memcpy(&w, &b[i], 2);
            v.push_back(w);
        }
    }
    return v;
}

class ImageScale : public filter_fixture {
  protected:
    // The parameters must be in place before open, because the filter's init reads them to choose
    // kernels and to refuse bad formats. A caller that expects an error gets nullptr and has no
    // state to run.
    template <class T>
    T *opened(const stream_template *t, const qx_image_scale_params &p, int expect = 0)
    {
        T *ss = make<T>(t);
        ss->params = p;
        EXPECT_EQ(open(&ss->common), expect);
        return expect == 0 ? ss : nullptr;
    }
};

TEST_F(ImageScale, KernelsAndWeightSlots)
{
    // Enlarging by 2: the Mitchell kernel, 5 taps each way.
    auto *up =
        opened<stream_IScale_state>(&s_IScale_template, params(1, 8, 255, 4, 4, 16, 32760, 8, 8));
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->src_kernel, &Mitchell_defn);
    EXPECT_EQ(up->dst_kernel, &Mitchell_defn);
    EXPECT_EQ(up->dst_taps, 5);
    EXPECT_EQ(up->src_taps, 5);
    // There is one entry per output column, and no entry may use more weights than the 5 slots set
    // aside for it.
    for (int x = 0; x < 8; ++x)
        EXPECT_LE(up->contrib[x].n, 5) << x;
    // Reducing by 4: the interpolation kernel with trunc(2 / 0.25 + 1.5) = 9 slots.
    auto *down =
        opened<stream_IScale_state>(&s_IScale_template, params(1, 8, 255, 16, 16, 16, 32760, 4, 4));
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down->src_kernel, &Interp_defn);
    EXPECT_EQ(down->dst_kernel, &Interp_defn);
    EXPECT_EQ(down->dst_taps, 9);
    EXPECT_EQ(down->src_taps, 9);
    EXPECT_EQ(down->contrib[1].index, 9);  // entries are 9 slots apart
    // The tap counts of the kernels over their scale ranges.
    EXPECT_EQ(Interp_contrib_pixels(1.0), 3);
    // The same formula as above at scale 0.5: trunc(2 / 0.5 + 1.5) = 5; at scale 1 it gives
    // trunc(3.5) = 3.
    EXPECT_EQ(Interp_contrib_pixels(0.5), 5);
    EXPECT_EQ(Mitchell_contrib_pixels(3.0), 5);
    EXPECT_EQ(Mitchell_contrib_pixels(0.8), 6);
    EXPECT_EQ(Mitchell_contrib_pixels(0.5), 8);
    EXPECT_DOUBLE_EQ(Mitchell_filter(0), 16.0 / 3 / 6);
    // The Mitchell kernel reaches zero at distance 2, the edge of its support, so a pixel enters
    // or leaves the sum without a jump.
    EXPECT_DOUBLE_EQ(Mitchell_filter(2), 0);
    // Weight 1 at the centre and 0 one pixel away mean that a sample lying exactly on a source
    // pixel takes that pixel's value alone.
    EXPECT_DOUBLE_EQ(Interp_filter(0), 1);
    EXPECT_DOUBLE_EQ(Interp_filter(1), 0);
}

// The fields stand in the order of the first nine arguments of params, and the test passes them on
// in that order.
struct scale_case {
    int comps, bin, maxin, win, hin, bout, maxout, wout, hout;
};
const scale_case scale_cases[] = {
    {1, 8, 255, 4, 4, 16, 32760, 8, 8},       // x2
    {1, 8, 255, 16, 16, 16, 32760, 4, 4},     // /4
    {3, 8, 255, 5, 3, 16, 65535, 15, 9},      // x3, 16-bit ICC output
    {3, 16, 32760, 10, 10, 16, 32760, 5, 5},  // /2 from fracs
    {4, 8, 255, 7, 9, 8, 255, 3, 20},         // reduced across, enlarged down
    {1, 8, 255, 1, 1, 16, 32760, 3, 3},       // a single pixel
    {2, 16, 32760, 6, 2, 8, 255, 13, 1},
};

TEST_F(ImageScale, ConstantStaysConstantAndMaximumGivesMaximum)
{
    for (const auto &c : scale_cases) {
        for (uint level : {0u, 100u, 255u}) {
            // Levels are on a 0 to 255 scale and are brought to the input's own maximum: level 100
            // becomes 100 x 32760 / 255 = 12847 for fracs, and 255 becomes exactly 32760.
            const uint in_v = c.maxin == 255 ? level : level * (uint)c.maxin / 255;
            auto *ss = opened<stream_IScale_state>(
                &s_IScale_template,
                params(c.comps, c.bin, c.maxin, c.win, c.hin, c.bout, c.maxout, c.wout, c.hout));
            ASSERT_NE(ss, nullptr);
            std::vector<uint> in((size_t)c.win * c.hin * c.comps, in_v);
            auto r = filter_run(&ss->common, samples(in, c.bin), 1000000, 1000000);
            EXPECT_EQ(r.status, -1);
            auto out = values(r.out, c.bout);
            // The size is asserted first, since a short output would otherwise let the loop below
            // pass on too few samples.
            ASSERT_EQ(out.size(), (size_t)c.wout * c.hout * c.comps) << c.win << "->" << c.wout;
            const double want = (double)level * c.maxout / 255;
            for (size_t i = 0; i < out.size(); ++i) {
                // Full level has to come out as exactly the maximum, with no tolerance, so that
                // white does not turn slightly grey.
                if (level == 255)
                    ASSERT_EQ(out[i], (uint)c.maxout) << i;
                else
                    ASSERT_NEAR((double)out[i], want, (double)c.maxout / 255 + 1) << i;
            }
        }
    }
}

TEST_F(ImageScale, RowsInPiecesGiveTheSameOutput)
{
    const auto p = params(3, 8, 255, 5, 4, 16, 32760, 11, 7);
    std::vector<uint> in;
    // 37 is odd, so the 60 products modulo 256 all differ, and a swapped or repeated sample
    // changes the input.
    for (int i = 0; i < 5 * 4 * 3; ++i)
        in.push_back((uint)(i * 37 % 256));
    // Each run uses up its filter's state, so the comparison needs two filters opened with the
    // same parameters.
    auto *whole = opened<stream_IScale_state>(&s_IScale_template, p);
    auto *bits = opened<stream_IScale_state>(&s_IScale_template, p);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(bits, nullptr);
    auto a = filter_run(&whole->common, samples(in, 8), 1000, 1000);
    // Pieces of 1 and 3 bytes end inside pixels and inside 16-bit output samples, so the filter
    // must resume from any point of a row.
    auto b = filter_run(&bits->common, samples(in, 8), 1, 3);
    EXPECT_EQ(a.status, -1);
    EXPECT_EQ(b.status, -1);
    EXPECT_EQ(a.out.size(), (size_t)11 * 7 * 3 * 2);
    EXPECT_EQ(a.out, b.out);
    // A varying image really varies through the filter.
    auto v = values(a.out, 16);
    // Without this check, a filter that gave one constant value in both runs would pass the
    // comparison.
    EXPECT_NE(*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
}

TEST_F(ImageScale, UnusableParametersFailTheInit)
{
    auto bad = params(1, 8, 255, 4, 4, 16, 32760, 8, 8);
    // 12 bits is neither of the two sample sizes the filters are run with here, 8 and 16, and must
    // be refused at init rather than during the run.
    bad.BitsPerComponentIn = 12;
    opened<stream_IScale_state>(&s_IScale_template, bad, ERRC);
    auto empty = params(1, 8, 255, 0, 4, 16, 32760, 8, 8);
    opened<stream_IScale_state>(&s_IScale_template, empty, ERRC);
    opened<stream_ISpecialDownScale_state>(&s_ISpecialDownScale_template, empty, ERRC);
    opened<stream_IIEncode_state>(&s_IIEncode_template, empty, ERRC);
}

TEST_F(ImageScale, SpecialDownscalerKeepsThinLines)
{
    struct line_case {
        bool additive;
        uint paper, ink;
    };
    // The additive flag says which end of the range is dark: 0 in the first case, 255 in the
    // second. The line has to survive in both.
    for (const auto &lc : {line_case{true, 255, 0}, line_case{false, 0, 255}}) {
        // 8 x 8 with a one-pixel line down column 5 and along row 2, reduced to 2 x 2.
        std::vector<uint> in(64, lc.paper);
        for (int y = 0; y < 8; ++y)
            in[(size_t)y * 8 + 5] = lc.ink;
        auto *ss = opened<stream_ISpecialDownScale_state>(
            &s_ISpecialDownScale_template, params(1, 8, 255, 8, 8, 8, 255, 2, 2, lc.additive));
        ASSERT_NE(ss, nullptr);
        auto r = filter_run(&ss->common, samples(in, 8), 3, 1);
        EXPECT_EQ(r.status, -1);
        // Each output pixel stands for a 4 x 4 block. Column 5 falls in the right-hand blocks and
        // fills 4 of their 16 pixels; a mean would give about 191 in the additive case, but the
        // filter must give full ink.
        EXPECT_EQ(values(r.out, 8), (std::vector<uint>{lc.paper, lc.ink, lc.paper, lc.ink}));

        std::vector<uint> row_line(64, lc.paper);
        // Offset 16 is the start of row 2, which lies in the upper blocks, so this time the first
        // output row is all ink.
        for (int x = 0; x < 8; ++x)
            row_line[16 + (size_t)x] = lc.ink;
        auto *rs = opened<stream_ISpecialDownScale_state>(
            &s_ISpecialDownScale_template, params(1, 8, 255, 8, 8, 8, 255, 2, 2, lc.additive));
        auto rr = filter_run(&rs->common, samples(row_line, 8), 100, 100);
        EXPECT_EQ(values(rr.out, 8), (std::vector<uint>{lc.ink, lc.ink, lc.paper, lc.paper}));
    }
}

TEST_F(ImageScale, SpecialDownscalerConvertsFormats)
{
    // Fracs to bytes: 32760 -> 255, 16380 -> 127; bytes to 16 bits by the output maximum.
    auto *f = opened<stream_ISpecialDownScale_state>(&s_ISpecialDownScale_template,
                                                     params(1, 16, 32760, 4, 2, 8, 255, 2, 1));
    auto r = filter_run(&f->common,
                        samples({32760, 32760, 16380, 32760, 32760, 32760, 32760, 32760}, 16), 100,
                        100);
    EXPECT_EQ(r.status, -1);
    // The second 2 x 2 block holds 16380 once and 32760 three times. The darkest value wins, and
    // 16380 x 255 / 32760 = 127.5 is cut to 127.
    EXPECT_EQ(values(r.out, 8), (std::vector<uint>{255, 127}));
    auto *b = opened<stream_ISpecialDownScale_state>(&s_ISpecialDownScale_template,
                                                     params(2, 8, 255, 2, 2, 16, 65535, 1, 1));
    auto rb = filter_run(&b->common, samples({255, 51, 255, 255, 255, 255, 255, 255}, 8), 100, 100);
    // Components are reduced separately: the first is 255 throughout, while the second has a
    // single 51, which becomes 51 x 65535 / 255 = 13107.
    EXPECT_EQ(values(rb.out, 16), (std::vector<uint>{65535, 13107}));
}

TEST_F(ImageScale, ReplicationRepeatsAndWritesHighByteFirst)
{
    // 2 x 1 gray bytes to 4 x 2 fracs: 255 -> 32760 (0x7FF8), 0 -> 0.
    auto *ss = opened<stream_IIEncode_state>(&s_IIEncode_template,
                                             params(1, 8, 255, 2, 1, 16, 32760, 4, 2));
    ASSERT_NE(ss, nullptr);
    auto r = filter_run(&ss->common, bytes_t{255, 0}, 1, 1);
    EXPECT_EQ(r.status, -1);
    const bytes_t row = {0x7f, 0xf8, 0x7f, 0xf8, 0, 0, 0, 0};
    bytes_t want = row;
    // The height doubles too, so the whole output row is written twice.
    want.insert(want.end(), row.begin(), row.end());
    EXPECT_EQ(r.out, want);
    // Three components, other maxima: v x 1000 / 255, still high byte first.
    auto *rgb = opened<stream_IIEncode_state>(&s_IIEncode_template,
                                              params(3, 8, 255, 1, 1, 16, 1000, 1, 1));
    auto rr = filter_run(&rgb->common, bytes_t{255, 51, 0}, 100, 100);
    // 255 gives 1000, or 0x03e8, and 51 gives 51 x 1000 / 255 = 200, or 0x00c8.
    EXPECT_EQ(rr.out, (bytes_t{0x03, 0xe8, 0x00, 0xc8, 0, 0}));
    // Same format: copied.
    auto *same =
        opened<stream_IIEncode_state>(&s_IIEncode_template, params(1, 8, 255, 3, 1, 8, 255, 3, 1));
    auto rs = filter_run(&same->common, bytes_t{1, 2, 3}, 100, 100);
    EXPECT_EQ(rs.out, (bytes_t{1, 2, 3}));
}

}  // namespace
