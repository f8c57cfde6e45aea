// Every kernel of the catalogue against a double-precision reference, one
// test per kernel: a linear grid function on a small grid whose points fall on
// input values, identity curves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "interpolation/imdi.h"
#include "interpolation/imdi_desc.h"
#include "interpolation/imdi_reference.h"

using namespace qx_interp;
using imdi_test::identity_curve;

namespace {

struct mean_ctx {
    int n_in, n_out;
};
// Output i: the mean of inputs i mod n_in and (i + 1) mod n_in.
void mean_grid(void *ctx, double *out, const double *in)
{
    const auto *m = static_cast<const mean_ctx *>(ctx);
    for (int i = 0; i < m->n_out; ++i)
        out[i] = (in[i % m->n_in] + in[(i + 1) % m->n_in]) / 2.0;
}

class ImdiMember : public ::testing::TestWithParam<int> {};

TEST_P(ImdiMember, MatchesKuhnReference)
{
    const int k = GetParam();
    imdi_gen_desc g;
    imdi_tab_desc t;
    ktable[k - 1].gen(&g);
    ktable[k - 1].tab(&t);
    const int n_in = g.n_in, n_out = g.n_out, p = g.precision;
    const int res = n_in <= 5 ? 18 : 6;
    mean_ctx ctx{n_in, n_out};
    imdi *s = new_imdi(n_in, n_out, g.in_rep, 0, g.out_rep, 0, res, identity_curve, mean_grid,
                       identity_curve, &ctx);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->kernel, ktable[k - 1].kernel);

    const bool in16 = g.in_rep == imdi_rep_16, out16 = g.out_rep == imdi_rep_16;
    const uint32_t in_top = in16 ? 65535 : 255;
    const uint32_t node_step = in_top / uint32_t(res - 1);
    const double levels = double((1 << p) - 1);
    // Output levels per interpolation level: 257 at 16-bit output of 8 bits.
    const uint32_t scale = out16 && p == 8 ? 257 : 1;

    // Pixels: grid nodes, random values, and random values with channels
    // repeated (equal weights), then the two corners.
    std::mt19937 rng(uint32_t(k) * 7919u);
    std::vector<uint32_t> px;
    std::vector<bool> node;
    auto add = [&](const std::vector<uint32_t> &v, bool on_node) {
        px.insert(px.end(), v.begin(), v.end());
        node.push_back(on_node);
    };
    std::vector<uint32_t> v(n_in);
    for (int q = 0; q < 400; ++q) {
        for (auto &c : v)
            c = (rng() % uint32_t(res)) * node_step;
        add(v, true);
    }
    for (int q = 0; q < 1500; ++q) {
        for (auto &c : v)
            c = rng() % (in_top + 1);
        add(v, false);
    }
    for (int q = 0; q < 300; ++q) {
        for (auto &c : v)
            c = rng() % (in_top + 1);
        v[rng() % n_in] = v[rng() % n_in];
        if (n_in > 2)
            v[rng() % n_in] = v[rng() % n_in];
        add(v, false);
    }
    add(std::vector<uint32_t>(n_in, 0), true);
    add(std::vector<uint32_t>(n_in, in_top), true);
    const size_t npix = node.size();

    // One run over all pixels.
    std::vector<uint8_t> in8(px.begin(), px.end());
    std::vector<uint16_t> in16v(px.begin(), px.end());
    std::vector<uint8_t> out8(npix * n_out);
    std::vector<uint16_t> out16v(npix * n_out);
    const void *inp[1] = {in16 ? static_cast<const void *>(in16v.data()) : in8.data()};
    void *outp[1] = {out16 ? static_cast<void *>(out16v.data()) : out8.data()};
    s->kernel(s, outp, inp, unsigned(npix));

    double x[8], ref[8], in[8], val[8];
    long checked = 0;
    for (size_t q = 0; q < npix; ++q) {
        for (int e = 0; e < n_in; ++e)
            x[e] = double(px[q * n_in + e]) / double(in_top);
        imdi_test::kuhn_reference(n_in, n_out, res, mean_grid, &ctx, x, ref);
        for (int i = 0; i < n_out; ++i) {
            const long got = out16 ? out16v[q * n_out + i] : out8[q * n_out + i];
            SCOPED_TRACE(::testing::Message() << "pixel " << q << " output " << i);
            if (t.sort == 0 && n_in == 1) {
                // Nearest grid point, as the input table rounds.
                int gi;
                double f;
                imdi_test::grid_cell(x[0], res, &gi, &f);
                in[0] = double(gi + (imdi_test::rnd(f) ? 1 : 0)) / double(res - 1);
                mean_grid(&ctx, val, in);
                ASSERT_EQ(got, imdi_test::rnd(imdi_test::clamp01(val[i]) * levels) * scale);
            } else if (node[q]) {
                // Every weight on one point: its quantised value exactly.
                for (int e = 0; e < n_in; ++e)
                    in[e] = double(px[q * n_in + e] / node_step) / double(res - 1);
                mean_grid(&ctx, val, in);
                ASSERT_EQ(got, imdi_test::rnd(imdi_test::clamp01(val[i]) * levels) * scale);
            } else {
                ASSERT_LE(std::fabs(double(got) - ref[i] * levels * scale), 2.0 * scale)
                    << "reference " << ref[i] * levels * scale;
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, long(npix) * n_out);
    imdi_free(s);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, ImdiMember, ::testing::Range(1, no_kfuncs + 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return "imdi_k" + std::to_string(info.param);
                         });

}  // namespace
