// Function objects built directly through the kinds' constructors: data
// sources, sampled interpolation and monotonicity, the data-free kinds,
// scaling and the serialised record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "base/memory_heap.h"
#include "function/function.h"
#include "stream/stream.h"

namespace {

// Holds the heap and the functions that TearDown frees. A function belongs in made unless another
// one has taken it over: the stitching and arrayed output kinds free their sub-functions, so
// listing those as well would free them twice.
struct Functions : ::testing::Test {
    qm_malloc_memory_t *heap = nullptr;
    qm_memory_t *mem = nullptr;
    std::vector<qm_function_t *> made;
    void SetUp() override
    {
        heap = qm_malloc_init();
        ASSERT_NE(heap, nullptr);
        mem = heap;
    }
    void TearDown() override
    {
        // The functions go first, since their memory lies in the heap that is released next.
        for (auto *f : made)
            function_free(f, true, mem);
        qm_malloc_release(heap);
    }
    // The element type follows the list, so floats({grid}) with an int makes the int array that
    // Size needs.
    template <class T>
    const T *floats(std::initializer_list<T> v)
    {
        auto *p =
            reinterpret_cast<T *>(qm_alloc_byte_array(mem, uint(v.size()), sizeof(T), "test"));
        std::copy(v.begin(), v.end(), p);
        return p;
    }
    // A sampled function of one input over (0, 1) with one output.
    qm_function_t *sampled(const byte *data, uint size, int bps, int grid, int order = 1,
                           const float *range = nullptr, const float *encode = nullptr,
                           const float *decode = nullptr, int n = 1)
    {
        qm_function_sampled_params p = {};
        p.m = 1;
        p.Domain = floats({0.0f, 1.0f});
        p.n = n;
        p.Range = range;
        p.Order = order;
        data_source_init_string(&p.DataSource, data, size);
        p.BitsPerSample = bps;
        p.Encode = encode;
        p.Decode = decode;
        p.Size = floats({grid});
        qm_function_t *f = nullptr;
        EXPECT_EQ(qm_function_sampled_init(&f, &p, mem), 0);
        if (f != nullptr)
            made.push_back(f);
        return f;
    }
    // Unlike sampled(), this leaves the result out of made. Many of these functions become pieces
    // of another one, and the caller lists those that stay on their own.
    qm_function_t *expo(float d0, float d1, float N, const float *C0 = nullptr,
                        const float *C1 = nullptr)
    {
        qm_function_exponential_params p = {};
        p.m = 1;
        p.Domain = floats({d0, d1});
        p.n = 1;
        p.C0 = C0;
        p.C1 = C1;
        p.N = N;
        qm_function_t *f = nullptr;
        EXPECT_EQ(qm_function_exponential_init(&f, &p, mem), 0);
        return f;
    }
    float eval1(const qm_function_t *f, float x)
    {
        float out[16] = {};
        EXPECT_EQ(function_evaluate(f, &x, out), 0);
        return out[0];
    }
    // The serialised record of a function.
    int serialize(const qm_function_t *f, std::vector<byte> &out)
    {
        // The 0xEE filling makes zero bytes in a record count as written ones. The vector is then
        // cut to the stream position, so its size is the record's length.
        out.assign(4096, 0xEE);
        stream s;
        s_init(&s, nullptr);
        swrite_string(&s, out.data(), uint(out.size()));
        int code = function_serialize(f, &s);
        out.resize(size_t(stell(&s)));
        return code;
    }
};

TEST_F(Functions, StringSourceReadsZerosPastItsEnd)
{
    byte data[12];
    for (int i = 0; i < 12; ++i)
        data[i] = byte(0xA0 + i);
    qm_data_source_t src;
    data_source_init_string(&src, data, sizeof data);
    byte buf[8];
    std::memset(buf, 0x55, sizeof buf);
    const byte *ptr = nullptr;
    // At offset 10 of 12 two bytes are left and six zeros must follow. Such a block does not exist
    // in the data, so it is put together in buf and ptr points there; the 0x55 filling shows that
    // the zeros were written.
    ASSERT_EQ(src.access(&src, 10, 8, buf, &ptr), 0);
    EXPECT_EQ(ptr, buf);
    const byte want[8] = {0xAA, 0xAB, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(buf, want, 8), 0);
    // Inside the string the caller gets a pointer into the data, or a copy.
    ASSERT_EQ(src.access(&src, 2, 4, buf, &ptr), 0);
    EXPECT_EQ(ptr, data + 2);
    ASSERT_EQ(src.access(&src, 20, 2, buf, nullptr), 0);
    EXPECT_EQ(buf[0], 0);
}

TEST_F(Functions, CommonChecksAndPairScaling)
{
    // A Domain whose two ends are equal is accepted; one whose lower end lies above the upper is
    // not.
    qm_function_params p = {1, floats({0.0f, 0.0f}), 1, nullptr};
    EXPECT_EQ(fn_check_mnDR(&p, 1, 1), 0);
    p.Domain = floats({1.0f, 0.0f});
    EXPECT_EQ(fn_check_mnDR(&p, 1, 1), qm_error_rangecheck);
    EXPECT_EQ(fn_check_mnDR(&p, 0, 1), qm_error_rangecheck);
    qm_function_t **fns = nullptr;
    EXPECT_EQ(alloc_function_array(0, &fns, mem), qm_error_rangecheck);
    const float *scaled = nullptr;
    const qm_range r1[] = {{0.25f, 0.75f}}, r2[] = {{10, 20}};
    // A value v of a pair becomes lo + v * (hi - lo): 0.5 in the range 10 to 20 gives 10 + 0.5 *
    // 10 = 15.
    ASSERT_EQ(fn_scale_pairs(&scaled, floats({0.0f, 1.0f}), 1, r1, mem), 0);
    EXPECT_FLOAT_EQ(scaled[0], 0.25f);
    EXPECT_FLOAT_EQ(scaled[1], 0.75f);
    ASSERT_EQ(fn_scale_pairs(&scaled, floats({0.5f, 0.5f}), 1, r2, mem), 0);
    EXPECT_FLOAT_EQ(scaled[0], 15);
    EXPECT_FLOAT_EQ(scaled[1], 15);
}

TEST_F(Functions, SampleFetchersUnpackEveryWidth)
{
    static const byte abcdef[] = {0xAB, 0xCD, 0xEF};
    const auto *f12 = reinterpret_cast<const qm_function_sampled_t *>(sampled(abcdef, 3, 12, 2));
    uint32_t s[16];
    ASSERT_EQ(fn_sampled_get_samples(f12, 0, s), 0);
    EXPECT_EQ(s[0], 0xABCu);
    ASSERT_EQ(fn_sampled_get_samples(f12, 12, s), 0);
    EXPECT_EQ(s[0], 0xDEFu);
    // Offsets count bits from the high end of the first byte. 0xAB is 1010 1011, so two bits at
    // offset 2 are 10, the value 2, and two bits at offset 6 are 11, the value 3.
    struct {
        int bps;
        unsigned long offset;
        uint32_t want;
    } cases[] = {
        {1, 0, 1},   {1, 1, 0},   {1, 7, 1},    {2, 2, 2},       {2, 6, 3},         {4, 0, 0xA},
        {4, 4, 0xB}, {4, 8, 0xC}, {8, 8, 0xCD}, {16, 8, 0xCDEF}, {24, 0, 0xABCDEF},
    };
    for (auto &c : cases) {
        const auto *f =
            reinterpret_cast<const qm_function_sampled_t *>(sampled(abcdef, 3, c.bps, 2));
        ASSERT_EQ(fn_sampled_get_samples(f, c.offset, s), 0);
        EXPECT_EQ(s[0], c.want) << c.bps << " bits at " << c.offset;
    }
    static const byte ones[] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    const float *dec = floats({0.0f, 1.0f});
    // The first sample has its 32 bits set, the largest value there is, and Decode must map it to
    // 1. A maximum computed with signed or overflowing arithmetic would miss that.
    qm_function_t *f32 = sampled(ones, 8, 32, 2, 1, nullptr, nullptr, dec);
    EXPECT_FLOAT_EQ(eval1(f32, 0), 1.0f);
}

TEST_F(Functions, SampledInterpolation)
{
    static const byte ramp[] = {0, 255, 0, 128};
    // Each function owns its Range.
    auto unit = [&] { return floats({0.0f, 1.0f}); };
    // Linear between nodes; the upper end of the Domain is the last node.
    qm_function_t *lin = sampled(ramp, 2, 8, 2, 1, unit());
    EXPECT_FLOAT_EQ(eval1(lin, 0.25f), 0.25f);
    EXPECT_FLOAT_EQ(eval1(lin, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(eval1(lin, 7.0f), 1.0f);  // clamped into the Domain
    // Order 0 behaves as Order 1.
    EXPECT_FLOAT_EQ(eval1(sampled(ramp, 2, 8, 2, 0, unit()), 0.25f), 0.25f);
    // Encode (0, 1) on four nodes keeps to the first cell.
    qm_function_t *enc = sampled(ramp, 4, 8, 4, 1, unit(), floats({0.0f, 1.0f}));
    // With Encode (0, 1) the end of the Domain lands on node 1, whose sample 255 gives 1. Spread
    // over the four nodes, it would reach the last sample, 128, and give about 0.5.
    EXPECT_FLOAT_EQ(eval1(enc, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(eval1(enc, 0.5f), 0.5f);
    // Cubic: Size 3 with samples 0, 255, 0 over (0, 2) at 0.5.
    qm_function_sampled_params p = {};
    p.m = 1;
    p.Domain = floats({0.0f, 2.0f});
    p.n = 1;
    p.Range = unit();
    p.Order = 3;
    data_source_init_string(&p.DataSource, ramp, 3);
    p.BitsPerSample = 8;
    p.Size = floats({3});
    qm_function_t *cubic = nullptr;
    ASSERT_EQ(qm_function_sampled_init(&cubic, &p, mem), 0);
    made.push_back(cubic);
    // Both expected values in the first cell lie on 0.5t + 2t^2 - 1.5t^3, which passes through 0
    // and 1 and is level at the middle node. At 0.5 that is 0.25 + 0.5 - 0.1875 = 0.5625, and at
    // 0.4 it is 0.2 + 0.32 - 0.096 = 0.424; linear interpolation would give 0.5 and 0.4.
    EXPECT_NEAR(eval1(cubic, 0.5f), 0.5625f, 1e-6);
    EXPECT_NEAR(eval1(cubic, 0.4f), 0.424f, 1e-6);
    EXPECT_NEAR(eval1(cubic, 2.0f), 0.0f, 1e-6);
    // Size 2 with Order 3 interpolates linearly.
    EXPECT_NEAR(eval1(sampled(ramp, 2, 8, 2, 3, unit()), 0.3f), 0.3f, 1e-6);
}

TEST_F(Functions, SampledCubicOfTwoInputs)
{
    // Samples g(x) h(y): at a node of y the cubic along x is g's cubic.
    const double gx[3] = {0, 1, 0}, hy[3] = {0.2, 1, 0.6};
    byte data[9];
    // The first input varies fastest in the sample order, so sample (i, j) is stored at i + 3 * j.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            data[i + 3 * j] = byte(std::lround(255 * gx[i] * hy[j]));
    qm_function_sampled_params p = {};
    p.m = 2;
    p.Domain = floats({0.0f, 2.0f, 0.0f, 2.0f});
    p.n = 1;
    p.Range = floats({0.0f, 1.0f});
    p.Order = 3;
    data_source_init_string(&p.DataSource, data, 9);
    p.BitsPerSample = 8;
    p.Size = floats({3, 3});
    qm_function_t *f = nullptr;
    ASSERT_EQ(qm_function_sampled_init(&f, &p, mem), 0);
    made.push_back(f);
    const float at_node[2] = {1.0f, 1.0f};
    float out = 0;
    ASSERT_EQ(function_evaluate(f, at_node, &out), 0);
    EXPECT_NEAR(out, 1.0f, 1e-6);
    // y = 1 is the middle node, where the factor hy is 1. What remains is the one-input cubic
    // through 0, 1, 0, and it gives the same 0.5625 at x = 0.5.
    const float inner[2] = {0.5f, 1.0f};
    ASSERT_EQ(function_evaluate(f, inner, &out), 0);
    EXPECT_NEAR(out, 0.5625f, 1e-6);
    // Evaluating again reads the cached net.
    ASSERT_EQ(function_evaluate(f, inner, &out), 0);
    EXPECT_NEAR(out, 0.5625f, 1e-6);
}

TEST_F(Functions, SampledConstructionErrors)
{
    static const byte d[] = {0, 0, 0, 0};
    qm_function_sampled_params p = {};
    p.m = 1;
    p.Domain = floats({0.0f, 1.0f});
    p.n = 1;
    p.Order = 1;
    data_source_init_string(&p.DataSource, d, 4);
    p.BitsPerSample = 8;
    p.Size = floats({2});
    qm_function_t *f = nullptr;
    // Each row breaks one rule and keeps the other values valid: Order 2, 7 bits a sample, an
    // empty grid, and 17 outputs where 16 is the limit.
    struct {
        int order, bps, size, n;
        int code;
    } cases[] = {
        {2, 8, 2, 1, qm_error_rangecheck},
        {1, 7, 2, 1, qm_error_rangecheck},
        {1, 8, 0, 1, qm_error_rangecheck},
        {1, 8, 2, 17, qm_error_limitcheck},
    };
    for (auto &c : cases) {
        p.Order = c.order;
        p.BitsPerSample = c.bps;
        p.Size = floats({c.size});
        p.n = c.n;
        EXPECT_EQ(qm_function_sampled_init(&f, &p, mem), c.code)
            << c.order << " " << c.bps << " " << c.size;
        EXPECT_EQ(f, nullptr);
    }
    // A pole cache too large to address.
    p.m = 2;
    p.Domain = floats({0.0f, 1.0f, 0.0f, 1.0f});
    p.Order = 3;
    p.BitsPerSample = 8;
    p.n = 16;
    // 65536 * 65536 is already 2^32 nodes before the 16 outputs are counted, so the size must be
    // checked without overflow. The source holds just four bytes.
    p.Size = floats({65536, 65536});
    EXPECT_EQ(qm_function_sampled_init(&f, &p, mem), qm_error_limitcheck);
}

TEST_F(Functions, SampledMonotonicity)
{
    static const byte up_down[] = {0, 10, 5};
    qm_function_t *f = sampled(up_down, 3, 8, 3);
    // Bit i of the mask marks input i as not monotonic, and the 7 shows that the call overwrites
    // what was there. Node 1 lies at 0.5: up to it the samples rise from 0 to 10, after it they
    // fall to 5. A bound outside the Domain is an error here, whereas evaluation clamps it.
    uint32_t mask = 7;
    const float lo = 0, hi = 1, mid = 0.5f, below = -1;
    EXPECT_EQ(function_is_monotonic(f, &lo, &hi, &mask), 0);
    EXPECT_EQ(mask, 1u);
    EXPECT_EQ(function_is_monotonic(f, &lo, &mid, &mask), 1);
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(function_is_monotonic(f, &below, &hi, &mask), qm_error_rangecheck);
    // Cubic: monotone samples give a monotone spline; 0, 10, 5 turns in the
    // second cell, but not in the first quarter of the Domain.
    static const byte rising[] = {0, 10, 20};
    const float quarter = 0.25f;
    EXPECT_EQ(function_is_monotonic(sampled(rising, 3, 8, 3, 3), &lo, &hi, &mask), 1);
    qm_function_t *turn = sampled(up_down, 3, 8, 3, 3);
    EXPECT_EQ(function_is_monotonic(turn, &lo, &hi, &mask), 0);
    EXPECT_EQ(mask, 1u);
    EXPECT_EQ(function_is_monotonic(turn, &lo, &quarter, &mask), 1);
}

TEST_F(Functions, SampledMonotonicityOfTwoInputs)
{
    // Rising along x everywhere; along y up then down.
    static const byte grid[] = {0, 10, 5, 20, 0, 10};
    for (int order : {1, 3}) {
        qm_function_sampled_params p = {};
        p.m = 2;
        p.Domain = floats({0.0f, 1.0f, 0.0f, 1.0f});
        p.n = 1;
        p.Order = order;
        data_source_init_string(&p.DataSource, grid, 6);
        p.BitsPerSample = 8;
        p.Size = floats({2, 3});
        qm_function_t *f = nullptr;
        ASSERT_EQ(qm_function_sampled_init(&f, &p, mem), 0);
        made.push_back(f);
        uint32_t mask = 0;
        // Along y the samples run 0, 5, 0 at x = 0 and 10, 20, 10 at x = 1, so mask 2 names the
        // second input. The box up to half ends at the turning node, and the last box has a single
        // y, which cannot turn.
        const float lo[2] = {0, 0}, hi[2] = {1, 1}, half[2] = {1, 0.5f}, line_lo[2] = {0, 0.25f},
                    line_hi[2] = {1, 0.25f};
        EXPECT_EQ(function_is_monotonic(f, lo, hi, &mask), 0) << order;
        EXPECT_EQ(mask, 2u) << order;
        EXPECT_EQ(function_is_monotonic(f, lo, half, &mask), 1) << order;
        EXPECT_EQ(function_is_monotonic(f, line_lo, line_hi, &mask), 1) << order;
    }
}

TEST_F(Functions, ExponentialConstructionAndEvaluation)
{
    qm_function_t *id = expo(0, 1, 1);
    made.push_back(id);
    EXPECT_FLOAT_EQ(eval1(id, 0.3f), 0.3f);
    // The result is C0 + x^N * (C1 - C0), here 5 + 0.5 * 2 = 6. When C0 and C1 are left out they
    // count as 0 and 1.
    qm_function_t *f = expo(0, 1, 1, floats({5.0f}), floats({7.0f}));
    made.push_back(f);
    EXPECT_FLOAT_EQ(eval1(f, 0.5f), 6.0f);
    qm_function_t *sq = expo(0, 1, 2);
    made.push_back(sq);
    EXPECT_FLOAT_EQ(eval1(sq, 0.5f), 0.25f);
    qm_function_exponential_params p = {};
    p.m = 1;
    p.n = 1;
    qm_function_t *bad = nullptr;
    // A fractional N has no real result for negative inputs, and a negative N has none at 0, so
    // the Domain decides: -1 is refused over (0, 1) but accepted over (0.5, 1). The last row fails
    // because the missing C0 and C1 stand for one output, not two.
    struct {
        float d0, d1, N;
        int n;
        int code;
    } cases[] = {
        {-1, 1, 0.5f, 1, qm_error_rangecheck},
        {0, 1, -1, 1, qm_error_rangecheck},
        {0.5f, 1, -1, 1, 0},
        {0, 1, 1, 2, qm_error_rangecheck},
    };
    for (auto &c : cases) {
        p.Domain = floats({c.d0, c.d1});
        p.N = c.N;
        p.n = c.n;
        EXPECT_EQ(qm_function_exponential_init(&bad, &p, mem), c.code) << c.d0 << " " << c.N;
        if (bad != nullptr)
            made.push_back(bad);
        // Cleared so that a function made in one round cannot be listed again in the next.
        bad = nullptr;
    }
}

TEST_F(Functions, StitchingPiecesAndMonotonicity)
{
    qm_function_stitching_params p = {};
    p.m = 1;
    p.Domain = floats({0.0f, 1.0f});
    p.k = 2;
    ASSERT_EQ(alloc_function_array(2, &p.Functions, mem), 0);
    p.Functions[0] = expo(0, 1, 1, floats({0.0f}), floats({1.0f}));
    p.Functions[1] = expo(0, 1, 1, floats({10.0f}), floats({11.0f}));
    p.Bounds = floats({0.5f});
    p.Encode = floats({0.0f, 1.0f, 0.0f, 1.0f});
    qm_function_t *f = nullptr;
    ASSERT_EQ(qm_function_stitching_init(&f, &p, mem), 0);
    made.push_back(f);
    EXPECT_FLOAT_EQ(eval1(f, 0.5f), 1.0f);         // piece 0 at its upper end
    EXPECT_NEAR(eval1(f, 0.50001f), 10.0f, 1e-3);  // piece 1
    EXPECT_FLOAT_EQ(eval1(f, -3.0f), 0.0f);
    uint32_t mask = 0;
    const float a = 0.2f, b = 0.8f, c = 0.5f;
    // The values rise from 0.4 at 0.2 to 10.6 at 0.8, yet an interval that crosses a bound is not
    // reported as monotonic. An interval that ends on the bound still belongs to piece 0 and
    // passes.
    EXPECT_EQ(function_is_monotonic(f, &a, &b, &mask), 0);
    EXPECT_EQ(mask, 1u);
    EXPECT_EQ(function_is_monotonic(f, &a, &c, &mask), 1);
    // Two equal bounds: the zero-width piece is never chosen.
    qm_function_stitching_params q = {};
    q.m = 1;
    q.Domain = floats({0.0f, 1.0f});
    q.k = 3;
    ASSERT_EQ(alloc_function_array(3, &q.Functions, mem), 0);
    for (int i = 0; i < 3; ++i)
        q.Functions[i] = expo(0, 1, 1, floats({float(10 * i)}), floats({float(10 * i + 1)}));
    // Piece 1 covers 0.3 to 0.3. The input 0.3 goes to piece 0 at its upper end and gives 1, and
    // 0.31 goes to piece 2, where 0.01 / 0.7 gives about 20.014.
    q.Bounds = floats({0.3f, 0.3f});
    q.Encode = floats({0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f});
    ASSERT_EQ(qm_function_stitching_init(&f, &q, mem), 0);
    made.push_back(f);
    EXPECT_FLOAT_EQ(eval1(f, 0.3f), 1.0f);
    EXPECT_NEAR(eval1(f, 0.31f), 20.0f, 0.1);
}

TEST_F(Functions, ArrayedOutputDomainAndInPlaceEvaluation)
{
    qm_function_arrayed_output_params p = {};
    p.m = 1;
    p.n = 2;
    ASSERT_EQ(alloc_function_array(2, &p.Functions, mem), 0);
    p.Functions[0] = expo(0, 1, 1, floats({0.0f}), floats({2.0f}));
    p.Functions[1] = expo(0.2f, 2, 1, floats({1.0f}), floats({1.0f}));
    qm_function_t *f = nullptr;
    ASSERT_EQ(qm_function_arrayed_output_init(&f, &p, mem), 0);
    made.push_back(f);
    // The Domain is the overlap of the pieces' Domains: (0, 1) and (0.2, 2) leave (0.2, 1).
    EXPECT_FLOAT_EQ(f->params.Domain[0], 0.2f);
    EXPECT_FLOAT_EQ(f->params.Domain[1], 1.0f);
    float io[2] = {0.5f, -9};
    ASSERT_EQ(function_evaluate(f, io, io), 0);  // the input is read before outputs land
    EXPECT_FLOAT_EQ(io[0], 1.0f);
    EXPECT_FLOAT_EQ(io[1], 1.0f);
}

TEST_F(Functions, ScaledFunctionsFollowTheRanges)
{
    const qm_range r[] = {{10, 20}};
    qm_function_t *e = expo(0, 1, 1);
    made.push_back(e);
    qm_function_t *se = nullptr;
    // Scaling makes a new function and leaves the original in place, so both go into made. The
    // output 0.25 becomes 10 + 0.25 * 10 = 12.5.
    ASSERT_EQ(function_make_scaled(e, &se, r, mem), 0);
    made.push_back(se);
    EXPECT_FLOAT_EQ(eval1(se, 0.25f), 12.5f);
    static const byte ramp[] = {0, 255};
    qm_function_t *s = sampled(ramp, 2, 8, 2, 1, floats({0.0f, 1.0f}));
    qm_function_t *ss = nullptr;
    ASSERT_EQ(function_make_scaled(s, &ss, r, mem), 0);
    made.push_back(ss);
    EXPECT_FLOAT_EQ(eval1(ss, 0.5f), 15.0f);
}

TEST_F(Functions, SerialisedRecords)
{
    // No Range with 3 outputs: 6 zero floats stand for it.
    qm_function_exponential_params p = {};
    p.m = 1;
    p.Domain = floats({0.0f, 1.0f});
    p.n = 3;
    p.C0 = floats({0.0f, 0.0f, 0.0f});
    p.C1 = floats({1.0f, 1.0f, 1.0f});
    p.N = 2;
    qm_function_t *f = nullptr;
    ASSERT_EQ(qm_function_exponential_init(&f, &p, mem), 0);
    made.push_back(f);
    std::vector<byte> rec;
    ASSERT_EQ(serialize(f, rec), 0);
    // The parts are the type, m, the Domain of two floats, n, the Range of six floats, C0 and C1
    // of three floats each, and N: 72 bytes. So n stands at 4 + 4 + 8 = 16 and the Range starts at
    // 20.
    ASSERT_EQ(rec.size(), size_t(4 + 4 + 8 + 4 + 24 + 12 + 12 + 4));
    int32_t type, m, n;
    std::memcpy(&type, rec.data(), 4);
    std::memcpy(&m, rec.data() + 4, 4);
    std::memcpy(&n, rec.data() + 16, 4);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(n, 3);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(rec[20 + size_t(i)], 0) << i;
    float N;
    std::memcpy(&N, rec.data() + rec.size() - 4, 4);
    EXPECT_EQ(N, 2.0f);
    // Five outputs without Range cannot be written.
    p.Domain = floats({0.0f, 1.0f});
    p.n = 5;
    p.C0 = floats({0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    p.C1 = floats({1.0f, 1.0f, 1.0f, 1.0f, 1.0f});
    // C0, C1 and the Domain are new arrays, because the first function owns the earlier ones.
    // Construction succeeds with five outputs; the missing Range matters when the record is
    // written.
    ASSERT_EQ(qm_function_exponential_init(&f, &p, mem), 0);
    made.push_back(f);
    EXPECT_EQ(serialize(f, rec), qm_error_unregistered);
    // A sampled record ends with the data size and the samples.
    static const byte ramp[] = {1, 2, 3};
    qm_function_t *s = sampled(ramp, 3, 8, 3, 1, floats({0.0f, 1.0f}));
    ASSERT_EQ(serialize(s, rec), 0);
    // The sum is 59 bytes, and the last three are the samples 1, 2 and 3 themselves.
    ASSERT_EQ(rec.size(), size_t(4 + 4 + 8 + 4 + 8 + 4 + 4 + 8 + 8 + 4 + 3));
    EXPECT_EQ(rec[rec.size() - 3], 1);
    EXPECT_EQ(rec[rec.size() - 1], 3);
}

}  // namespace
