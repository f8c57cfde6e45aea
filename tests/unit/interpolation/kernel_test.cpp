// The kernels on hand-built and built tables: the output stage, the 16-bit
// linear case, a worked 3 -> 3 example, empty runs and unaligned data.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "interpolation/imdi.h"
#include "interpolation/imdi_desc.h"
#include "interpolation/imdi_kernels.h"
#include "interpolation/imdi_reference.h"
#include "interpolation/imdi_tab.h"

using namespace qx_interp;
using imdi_test::identity_curve;

namespace {

// Runs kernels on small pixel buffers and compares the output with values worked out by hand or
// known from the grid function. Most tests build an interpolator with new_imdi, call its kernel
// with one-element arrays of input and output pointers and a pixel count, then release it with
// imdi_free; one packs its own tables to pin down the entry format. The descriptor filled by a
// kernel's gen call tells the run helper the channel counts and widths, so it has to describe the
// same kernel as the object. The constant grid below sets 8 outputs whatever the kernel's count.
void one_grid(void *, double *out, const double *)
{
    for (int i = 0; i < 8; ++i)
        out[i] = 1.0;
}
double falling_curve(void *, int, double x) { return 1.0 - x; }

// An interpolator for kernel k's counts over a constant 1.0 grid. (A small res
// would give the 8-bit 4-input members a large simplex table.)
imdi *make_member(int k, imdi_gen_desc *g, imdi_curve_fn output_curve)
{
    // g is filled for the caller as well, who needs it for run. The returned object is the
    // caller's to free and may be null.
    ktable[k - 1].gen(g);
    // Grid points grow as res to the power of the input count: 3^8 = 6561 for 8 inputs, while 17
    // would already give 17^5 = 1419857 for 5.
    const int res = g->n_in >= 5 ? 3 : 17;
    return new_imdi(g->n_in, g->n_out, g->in_rep, 0, g->out_rep, 0, res, identity_curve, one_grid,
                    output_curve, nullptr);
}

// Converts pixels given as channel values of 8 or 16 bits.
std::vector<uint32_t> run(imdi *s, const imdi_gen_desc &g, const std::vector<uint32_t> &in)
{
    // The input has to hold whole pixels; a remainder would be dropped by this division.
    const size_t npix = in.size() / g.n_in;
    // Buffers of both widths are made and the descriptor picks one; 16-bit values cut down to fit
    // in8 are not used. The 0xa5 fill keeps an output the kernel skipped from passing as 0.
    std::vector<uint8_t> in8(in.begin(), in.end()), out8(npix * g.n_out, 0xa5);
    std::vector<uint16_t> in16(in.begin(), in.end()), out16(npix * g.n_out, 0xa5a5);
    const void *inp[1] = {g.in_rep == imdi_rep_16 ? static_cast<const void *>(in16.data())
                                                  : in8.data()};
    void *outp[1] = {g.out_rep == imdi_rep_16 ? static_cast<void *>(out16.data()) : out8.data()};
    s->kernel(s, outp, inp, unsigned(npix));
    if (g.out_rep == imdi_rep_16)
        return std::vector<uint32_t>(out16.begin(), out16.end());
    return std::vector<uint32_t>(out8.begin(), out8.end());
}

TEST(ImdiKernel, ConstantOneGridGivesTheLastOutputEntry)
{
    // Every lane sum is 2^p (2^p - 1), so every index is the last entry, the
    // only one the falling output curve maps to 0.
    std::mt19937 rng(5);
    for (int k : {1,  2,  3,  4,  7,  9,   16,  17,  21,  44,  49, 50,
                  51, 52, 53, 98, 99, 100, 101, 114, 136, 141, 147}) {
        SCOPED_TRACE(k);
        imdi_gen_desc g;
        imdi *s = make_member(k, &g, falling_curve);
        ASSERT_NE(s, nullptr);
        // Without this check a different kernel with the same counts could pass in place of k.
        ASSERT_EQ(s->kernel, ktable[k - 1].kernel);
        const uint32_t top = g.in_rep == imdi_rep_16 ? 65535 : 255;
        std::vector<uint32_t> in(64 * g.n_in);
        for (auto &v : in)
            v = rng() % (top + 1);
        // At 8 bits the sum is 256 * 255 = 65280, which over 256 gives index 255, and the curve
        // turns 255 / 255 into 0. An index one too low would give 1.
        for (uint32_t v : run(s, g, in))
            ASSERT_EQ(v, 0u);
        imdi_free(s);
    }
}

TEST(ImdiKernel, SixteenBitOneInputInterpolatesBetweenNeighbours)
{
    // Entry word: grid index 5, weight 32768, offset 1; grid values 1000 and
    // 3000 at points 5 and 6; an identity output table.
    std::vector<unsigned char> in(65536 * 4), grid(2 * 8), out(65536 * 2);
    // The index starts at bit 20, the weight at bit 3 and the offset fills the low 3 bits. That
    // leaves 17 bits for the weight, so a full 65536 still fits.
    const uint32_t word = (5u << 20) + 32768u * 8 + 1;
    // All input values share this word, so the three pixels below must give the same result,
    // including those at both ends of the table.
    for (size_t j = 0; j < 65536; ++j)
        std::memcpy(&in[4 * j], &word, 4);
    // The other six grid points stay 0, so a wrong index or offset pulls the result away from
    // 2000.
    const uint16_t g5 = 1000, g6 = 3000;
    std::memcpy(&grid[2 * 5], &g5, 2);
    std::memcpy(&grid[2 * 6], &g6, 2);
    for (uint32_t k = 0; k < 65536; ++k) {
        const uint16_t v = uint16_t(k);
        std::memcpy(&out[2 * k], &v, 2);
    }
    imdi_tables t{};
    t.in_tables[0] = in.data();
    t.grid = grid.data();
    t.out_tables[0] = out.data();
    t.n_in_tables = t.n_out_tables = 1;
    // The tables are local vectors, so the object has no free function and must not be passed to
    // imdi_free.
    imdi obj{&t, imdi_k99, nullptr};
    const uint16_t px[3] = {0, 12345, 65535};
    uint16_t res[3] = {};
    const void *inp[1] = {px};
    void *outp[1] = {res};
    imdi_k99(&obj, outp, inp, 3);
    for (uint16_t r : res)
        EXPECT_EQ(r, 2000);  // (32768 * 1000 + 32768 * 3000) / 65536
}

// Writes three outputs even when a test asks for one, so the builder's output buffer must have
// room for them. The square is the only output that is not linear.
void worked_grid(void *, double *out, const double *in)
{
    out[0] = 1.0 - in[0];
    out[1] = in[1] * in[1];
    out[2] = (in[0] + in[2]) / 2.0;
}

TEST(ImdiKernel, WorkedThreeToThreeExample)
{
    imdi *s = new_imdi(3, 3, imdi_rep_8, 0, imdi_rep_8, 0, 17, identity_curve, worked_grid,
                       identity_curve, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kernel, imdi_k9);
    const uint8_t in[6] = {37, 201, 99, 255, 255, 255};
    uint8_t out[6] = {};
    const void *inp[1] = {in};
    void *outp[1] = {out};
    s->kernel(s, outp, inp, 2);
    // 255 - 37 = 218 and (37 + 99) / 2 = 68. For the square, 201 * 16 / 255 = 12.61 lies between
    // points 12 and 13, stored as 143 and 168: 143 + 0.61 * 25 = 158.
    EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{218, 158, 68}));
    EXPECT_EQ(std::vector<int>(out + 3, out + 6), (std::vector<int>{0, 255, 255}));
    imdi_free(s);
}

TEST(ImdiKernel, EmptyRunWritesNothingAndReadsNoInput)
{
    for (int k : {1, 2, 3, 4, 49, 50, 56, 99, 100, 136, 147}) {
        imdi_gen_desc g;
        imdi *s = make_member(k, &g, identity_curve);
        ASSERT_NE(s, nullptr);
        // 32 bytes hold more than one pixel of the widest output, 8 channels of 2 bytes, so a
        // stray pixel would show up in the pattern.
        unsigned char out[32];
        std::memset(out, 0x5a, sizeof out);
        // The channel pointer is null, so a kernel that loads a pixel before testing the count
        // would crash here.
        const void *inp[1] = {nullptr};
        void *outp[1] = {out};
        s->kernel(s, outp, inp, 0);
        for (unsigned char b : out)
            ASSERT_EQ(b, 0x5a) << k;
        imdi_free(s);
    }
}

TEST(ImdiKernel, OneInputEightBitTakesTheNearestGridPoint)
{
    imdi *s = new_imdi(
        1, 1, imdi_rep_8, 0, imdi_rep_8, 0, 17, identity_curve,
        [](void *, double *out, const double *in) { out[0] = in[0]; }, identity_curve, nullptr);
    ASSERT_NE(s, nullptr);
    imdi_gen_desc g;
    imdi_k1_gen(&g);
    std::vector<uint32_t> in;
    for (uint32_t v = 0; v < 256; ++v)
        in.push_back(v);
    const auto out = run(s, g, in);
    // Grid points lie 255 / 16 = 15.94 input steps apart, so 7 (0.44 of a step) rounds down to
    // point 0 and 8 (0.502) rounds up to point 1.
    for (uint32_t v = 0; v < 8; ++v)
        EXPECT_EQ(out[v], 0u) << v;
    EXPECT_EQ(out[8], 16u);  // point 1: rnd(255 / 16)
    EXPECT_EQ(out[255], 255u);
    imdi_free(s);
}

TEST(ImdiKernel, ThreeInputCellZeroHasTheBasePointLast)
{
    imdi *s = new_imdi(3, 1, imdi_rep_8, 0, imdi_rep_8, 0, 17, identity_curve, worked_grid,
                       identity_curve, nullptr);
    ASSERT_NE(s, nullptr);
    // Each cell has four entries of 4 bytes, a 16-bit weight followed by a 16-bit offset, one
    // entry per simplex corner.
    const unsigned char *cell = s->tables->simplex_table;
    for (int k = 0; k < 4; ++k) {
        uint16_t w, o;
        std::memcpy(&w, cell + 4 * k, 2);
        std::memcpy(&o, cell + 4 * k + 2, 2);
        // Full weight is 256, not 255, so a grid value with all the weight comes back unchanged
        // after division by 256.
        EXPECT_EQ(w, k == 3 ? 256 : 0);
        EXPECT_EQ(o, 0);
    }
    // 0 and 255 on every channel use cell 0: the values 1 - c0 of the grid
    // points (0, 0, 0) and (16, 16, 16) exactly.
    imdi_gen_desc g;
    imdi_k2_gen(&g);
    const auto out = run(s, g, {0, 0, 0, 255, 255, 255});
    EXPECT_EQ(out[0], 255u);
    EXPECT_EQ(out[1], 0u);
    imdi_free(s);
}

TEST(ImdiKernel, SixteenBitDataNeedNoAlignment)
{
    imdi *s = new_imdi(
        3, 4, imdi_rep_16, 0, imdi_rep_16, 0, 17, identity_curve,
        [](void *, double *out, const double *in) {
            out[0] = 1 - in[0];
            out[1] = in[1] * in[2];
            out[2] = in[2];
            out[3] = (in[0] + in[1]) / 2;
        },
        identity_curve, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kernel, imdi_k114);
    std::mt19937 rng(9);
    const int npix = 50;
    std::vector<uint16_t> in(3 * npix), out(4 * npix);
    for (auto &v : in)
        v = uint16_t(rng());
    {
        // The aligned run supplies the expected output for the shifted one.
        const void *inp[1] = {in.data()};
        void *outp[1] = {out.data()};
        s->kernel(s, outp, inp, npix);
    }
    // The same pixels one byte off their alignment.
    std::vector<unsigned char> ibuf(6 * npix + 1), obuf(8 * npix + 1);
    // 3 inputs and 4 outputs of 2 bytes make 6 and 8 bytes per pixel; the extra byte in each
    // buffer makes room for the shift.
    std::memcpy(ibuf.data() + 1, in.data(), 6 * npix);
    const void *inp[1] = {ibuf.data() + 1};
    void *outp[1] = {obuf.data() + 1};
    s->kernel(s, outp, inp, npix);
    // Both runs use the same object and pixels, so the outputs have to agree byte for byte, with
    // no tolerance.
    EXPECT_EQ(std::memcmp(obuf.data() + 1, out.data(), 8 * npix), 0);
    imdi_free(s);
}

}  // namespace
